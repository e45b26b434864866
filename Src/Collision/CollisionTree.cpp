/*
 * Packs a built BoxTree into one flat node array, walks it, and restores it from stored records.
 * Building and loading keep the same layout: the two children of a node sit side by side and after
 * their parent, and the node refers to the first. Loaded child numbers go through TreeShapeCheck,
 * while Build derives its own. The base class methods are fallbacks that refuse or report nothing.
 */
#include "Collision/CollisionTree.h"

#include "Collision/BoxTree.h"
#include "Collision/CollisionTreeCheck.h"
#include "Collision/RecordReader.h"
#include "Base/Log.h"

namespace Vask {

bool CollisionTreeBase::Build(const BoxTree*)
{
    return false;
}

bool CollisionTreeBase::Walk(CollisionTreeVisitor, void*) const
{
    return false;
}

int32_t CollisionTreeBase::GetUsedBytes() const
{
    return 0;
}

bool CollisionTreeBase::Load(const uint8_t*, uint32_t)
{
    return false;
}

// ---------------------------------------------------------------------------
// Shape checks of loaded trees

bool TreeShapeCheck::Begin(uint32_t nbNodes)
{
    m_Parents.assign(nbNodes, 0);
    m_Depth.assign(nbNodes, 0);
    if (nbNodes > 0) {
        m_Depth[0] = 1;
    }
    return true;
}

// Children must have higher numbers than their parent, which rules out cycles, and a node can be
// claimed only once. The parent's depth must already be known, so parents have to be added before
// their children.
bool TreeShapeCheck::AddChild(uint32_t parent, uint32_t child)
{
    const uint32_t count = static_cast<uint32_t>(m_Parents.size());
    if (child <= parent || child >= count || child == 0 || m_Parents[child] != 0) {
        return false;
    }
    m_Parents[child] = 1;
    m_Depth[child] = m_Depth[parent] + 1;
    return m_Depth[child] <= COLLISION_TREE_MAX_DEPTH;
}

bool TreeShapeCheck::End() const
{
    // Every node but the root has exactly one parent.
    for (size_t i = 1; i < m_Parents.size(); ++i) {
        if (m_Parents[i] == 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// CollisionTree

namespace {

// Reserves both child slots before descending, which keeps the pair adjacent. The root takes 0,
// its children 1 and 2, and the positive child's children 3 and 4. A leaf keeps only its first
// primitive, so the source tree must hold one per leaf.
void FillNode(CollisionTreeNode* linear, uint32_t boxID, const BoxTreeNode* b, uint32_t& next)
{
    b->GetCenterExtents(linear[boxID].m_Center, linear[boxID].m_Extents);
    if (b->m_Children) {
        const uint32_t k = next;
        next += 2;
        linear[boxID].m_Data = NodeReference(&linear[k]);
        FillNode(linear, k, b->GetPos(), next);
        FillNode(linear, k + 1, b->GetNeg(), next);
    } else {
        linear[boxID].m_Data = PrimitiveReference(b->m_Prims[0]);
    }
}

// A false from the visitor skips the subtree below that node, not the rest of the walk. Only the
// positive side recurses; the negative side continues in the loop.
void WalkNode(const CollisionTreeNode* node, CollisionTreeVisitor visitor, void* user)
{
    for (;;) {
        if (!visitor(node, user) || node->IsLeaf()) {
            return;
        }
        WalkNode(node->GetPos(), visitor, user);
        node = node->GetNeg();
    }
}

}  // namespace

CollisionTree::~CollisionTree() = default;

bool CollisionTree::Build(const BoxTree* tree)
{
    if (!tree->IsComplete()) {
        return false;
    }
    ResizeNodes(m_Nodes, m_NbNodes, tree->m_NbNodes);
    uint32_t next = 1;
    FillNode(m_Nodes.get(), 0, tree, next);
    return true;
}

bool CollisionTree::Walk(CollisionTreeVisitor visitor, void* user) const
{
    if (m_NbNodes > 0 && visitor) {
        WalkNode(m_Nodes.get(), visitor, user);
    }
    return true;
}

int32_t CollisionTree::GetUsedBytes() const
{
    return static_cast<int32_t>(sizeof(CollisionTreeNode)) * m_NbNodes;
}

bool CollisionTree::Load(const uint8_t* payload, uint32_t size)
{
    const auto readRecord = [](RecordReader& in, CollisionTreeNode* linear, uint32_t boxID, TreeShapeCheck& shape) {
        const uint32_t count = shape.GetNbNodes();
        CollisionTreeNode* node = &linear[boxID];
        ReadNodeBox(in, node->m_Center, node->m_Extents);
        const uint8_t leaf = in.U8();
        const uint32_t value = in.U32();
        if (leaf) {
            node->m_Data = PrimitiveReference(value);
            return true;
        }
        // Both value and value + 1 must be nodes: with 5 nodes, 3 is the last accepted value.
        // Testing against count - 1 also keeps value + 1 from wrapping.
        if (value >= count - 1 || !shape.AddChild(boxID, value) || !shape.AddChild(boxID, value + 1)) {
            return false;
        }
        // The reference is made from the node's address, so the array must stay where it is
        // afterwards.
        node->m_Data = NodeReference(&linear[value]);
        return true;
    };
    return LoadNodes(payload, size, COLLISION_TREE_RECORD_SIZE, m_Nodes, m_NbNodes, readRecord);
}

}  // namespace Vask
