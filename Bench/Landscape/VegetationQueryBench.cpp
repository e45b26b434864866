// The vegetation's box query as the physics and the world's rays ask it:
// actor-sized boxes along a walk through a wood of 4000 trees (the demo's
// tree model) over a grid of 64 x 64 cells, against a Boost.Geometry R-tree
// over the same instance boxes. The query's rounds must not allocate.
#include "RenderSystem/BenchDevice.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include "BenchMain.h"
#include "BoostRTree.h"
#include "Landscape/LandscapeVegetation.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "VegetationWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Vask;
using VaskBench::BoostBox;
using Entry = std::pair<BoostBox, VegetationInstance*>;

constexpr int32_t TREES = 4000;
constexpr float AREA = 2048.0f;
constexpr int32_t QUERIES = 512;

// Both benchmarks of the wood get this fixture from TheFixture, so they query the same trees. The
// constructor returns early on failure and leaves ready false, which each benchmark checks before
// it touches the vegetation.
struct Wood {
    RenderBench::Device device;
    LandscapeVegetation vegetation;
    bool ready = false;

    Wood()
    {
        if (!device.OpenIn(VASK_TEST_BIN_DIR))
            return;
        Tools::VegetationDesc desc;
        desc.version = 262;
        desc.objects.push_back({"Models\\tree.smf", "", 0x10, 0.0f, 0.0f, 0.5f, 0.1f});
        uint32_t seed = 47;
        // A linear congruential generator whose unsigned state wraps modulo 2^32. The shift drops
        // the weak low bits and keeps 24, which a float holds exactly, so the result lies in [0,
        // 1) and never rounds up to 1. The fixed seed gives the same wood every run.
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int32_t i = 0; i < TREES; ++i) {
            Tools::VegetationInstanceDesc tree;
            // Centred on the origin: a draw of 0.75 gives 0.25 * 2048 = 512, and the range is
            // -1024 up to just below 1024, the extent handed to InitializeGrid below.
            tree.x = (next() - 0.5f) * AREA;
            tree.z = (next() - 0.5f) * AREA;
            tree.turn = next() * 360.0f;
            desc.instances.push_back(tree);
        }
        const std::vector<uint8_t> bytes = Tools::BuildVegetationMap(desc);
        ready = vegetation.ReadMap(bytes.data(), static_cast<uint32_t>(bytes.size()), "wood") &&
                vegetation.InitializeGrid(AREA, AREA, 64, nullptr, nullptr);
    }
    ~Wood()
    {
        // Runs before the members' own destructors, so the trees, meshes and models are let go
        // while the device is still open; Close has to stay last.
        vegetation.Free();
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        device.Close();
    }
};

// Boxes of a walker (10 x 20 x 10) stepping along a spiral through the wood.
std::vector<BoundingBox> Walk()
{
    std::vector<BoundingBox> boxes;
    // The radius grows from 50 to 50 + 511 * 1.5 = 816.5 over about four turns, so each box stays
    // inside the wood's half extent of 1024.
    for (int32_t i = 0; i < QUERIES; ++i) {
        const float t = static_cast<float>(i) * 0.05f;
        const float r = 50.0f + static_cast<float>(i) * 1.5f;
        const Vec3 c{r * std::cos(t), 10.0f, r * std::sin(t)};
        boxes.push_back(BoundingBox{{c.x - 5, c.y - 10, c.z - 5}, {c.x + 5, c.y + 10, c.z + 5}});
    }
    return boxes;
}

void VegetationBoxQuery(benchmark::State& state)
{
    Wood& wood = RenderBench::TheFixture<Wood>();
    if (!wood.ready) {
        state.SkipWithError("no device or no tree model");
        return;
    }
    const std::vector<BoundingBox> boxes = Walk();
    // A fixed array on the stack, as the measured rounds must not allocate. The 64 passed with it
    // has to match its length.
    VegetationInstance* found[64];
    TerrainTest::RunAllocationFreeRounds(state, QUERIES, [&] {
        int64_t n = 0;
        for (const BoundingBox& box : boxes)
            n += wood.vegetation.CollectInBox(box, found, 64);
        return n;
    });
}

void RTreeBoxQuery(benchmark::State& state)
{
    Wood& wood = RenderBench::TheFixture<Wood>();
    if (!wood.ready) {
        state.SkipWithError("no device or no tree model");
        return;
    }
    std::vector<Entry> entries;
    for (int32_t i = 0; i < wood.vegetation.GetInstanceCount(); ++i) {
        VegetationInstance* tree = wood.vegetation.GetInstance(i);
        const BoundingBox& b = tree->box;
        // Each box is stored by value beside its tree's pointer, so the R-tree searches the very
        // boxes of the instances the other benchmark queries.
        entries.push_back({VaskBench::ToBoostBox(b), tree});
    }
    boost::geometry::index::rtree<Entry, VaskBench::RTreeParameters> tree(entries.begin(), entries.end());
    const std::vector<BoundingBox> boxes = Walk();
    std::vector<Entry> found;
    // Room is made before the queries start, so the result vector need not grow for the first 64
    // hits.
    found.reserve(64);
    VaskBench::RunRTreeQueries(state, tree, boxes, found);
    state.SetItemsProcessed(state.iterations() * QUERIES);
}

BENCHMARK(VegetationBoxQuery)->Teardown(RenderBench::DropFixture<Wood>);
BENCHMARK(RTreeBoxQuery)->Teardown(RenderBench::DropFixture<Wood>);
// The two strings must spell the benchmark functions' names, since BENCHMARK registers them under
// those.
const VaskBench::Comparison s_RTree("vegetation box query against a Boost R-tree", "VegetationBoxQuery",
                                    "RTreeBoxQuery");

}  // namespace
