// The world's dirty pass over 2,000 nodes: 200 parents with 9 children each,
// every parent moved each frame, and one child in ten moved on its own; as
// plain nodes and as model nodes (without a model), whose update rebuilds
// the world matrix from the parent and the world box.
#include "World/ModelNode.h"
#include "World/WorldTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int PARENTS = 200;
constexpr int CHILDREN = 9;

template <typename NodeType>
void BM_DirtyPass(benchmark::State& state)
{
    WorldTest::TestWorld world;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Node*> parents;
    std::vector<Node*> children;
    for (int p = 0; p < PARENTS; ++p) {
        nodes.push_back(std::make_unique<NodeType>());
        Node* parent = nodes.back().get();
        world.RegisterNode(parent);
        parents.push_back(parent);
        for (int c = 0; c < CHILDREN; ++c) {
            nodes.push_back(std::make_unique<NodeType>());
            Node* child = nodes.back().get();
            parent->AttachChild(child, -1);
            world.RegisterNode(child);
            children.push_back(child);
        }
    }
    world.placed.reserve(nodes.size() * 2);
    for (auto _ : state) {
        for (int i = 0; i < static_cast<int>(children.size()); i += 10)
            WorldTest::Move(*children[i]);
        for (Node* parent : parents) {
            parent->m_vPosition.x += 0.01f;
            parent->BuildLocalMatrixParts(NODE_MATRIX_TRANSLATION);
            WorldTest::Move(*parent);
        }
        world.placed.clear();
        world.UpdateDirtyNodes();
        // Plain nodes keep their changed flag; clear it as a model node would.
        for (auto& node : nodes)
            node->m_dwFlags &= ~NODE_CHANGED;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
    for (auto& node : nodes)
        world.UnregisterNode(node.get());
}
BENCHMARK(BM_DirtyPass<Node>);
BENCHMARK(BM_DirtyPass<ModelNode>);

}  // namespace
