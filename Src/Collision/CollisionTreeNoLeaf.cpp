/*
 * Makes, walks, loads and refits the flat tree that stores inner boxes only, each primitive being
 * an odd word in its parent. Build and Load both end with references that are addresses into the
 * node array, so the nodes cannot be copied elsewhere without rewriting them. Both also place a
 * child after its parent, and Refit relies on this when it runs from the last node to the first.
 */
#include "Collision/BoxTree.h"
#include "Collision/CollisionTree.h"
#include "Collision/CollisionTreeCheck.h"
#include "Collision/RecordReader.h"
#include "Base/Log.h"

namespace Vask {

namespace {

// Declared ahead because FillReference and FillNode call each other.
void FillNode(CollisionTreeNoLeafNode* linear, uint32_t boxID, const BoxTreeNode* b, uint32_t& next);

// The reference to one child of an inner box node: its primitive, or the next
// free node, filled from it.
void FillReference(CollisionTreeNoLeafNode* linear, uintptr_t& reference, const BoxTreeNode* child, uint32_t& next)
{
    if (!child->m_Children) {
        reference = PrimitiveReference(child->m_Prims[0]);
        return;
    }
    // The slot is taken before the recursion, so every descendant gets a higher index than this
    // child. Leaves take no slot.
    const uint32_t k = next++;
    reference = NodeReference(&linear[k]);
    FillNode(linear, k, child, next);
}

// Fills node boxID from the inner box node b: a pre-order layout, a node
// followed by its positive subtree and then its negative subtree.
void FillNode(CollisionTreeNoLeafNode* linear, uint32_t boxID, const BoxTreeNode* b, uint32_t& next)
{
    b->GetCenterExtents(linear[boxID].m_Center, linear[boxID].m_Extents);
    FillReference(linear, linear[boxID].m_PosData, b->GetPos(), next);
    FillReference(linear, linear[boxID].m_NegData, b->GetNeg(), next);
}

void WalkNode(const CollisionTreeNoLeafNode* node, CollisionTreeVisitor visitor, void* user)
{
    // Only positive children cost stack; the negative side is followed in the loop.
    for (;;) {
        // A false answer ends this branch only; the caller still goes on to the negative sibling.
        if (!visitor(node, user)) {
            return;
        }
        if (!node->HasPosLeaf()) {
            WalkNode(node->GetPos(), visitor, user);
        }
        if (node->HasNegLeaf()) {
            return;
        }
        node = node->GetNeg();
    }
}

}  // namespace

CollisionTreeNoLeaf::~CollisionTreeNoLeaf() = default;

bool CollisionTreeNoLeaf::Build(const BoxTree* tree)
{
    if (!tree->IsComplete() || tree->m_NbPrims < 2) {
        return false;
    }
    // A binary tree with one primitive per leaf has one inner node fewer than leaves: 5 primitives
    // give 4 nodes. A single primitive has no inner node, hence the refusal above.
    const int32_t count = static_cast<int32_t>(tree->m_NbPrims) - 1;
    ResizeNodes(m_Nodes, m_NbNodes, count);
    uint32_t next = 1;
    FillNode(m_Nodes.get(), 0, tree, next);
    return true;
}

bool CollisionTreeNoLeaf::Walk(CollisionTreeVisitor visitor, void* user) const
{
    if (m_NbNodes > 0 && visitor) {
        WalkNode(m_Nodes.get(), visitor, user);
    }
    return true;
}

int32_t CollisionTreeNoLeaf::GetUsedBytes() const
{
    return static_cast<int32_t>(sizeof(CollisionTreeNoLeafNode)) * m_NbNodes;
}

bool CollisionTreeNoLeaf::Load(const uint8_t* payload, uint32_t size)
{
    const auto readRecord = [](RecordReader& in, CollisionTreeNoLeafNode* linear, uint32_t boxID,
                               TreeShapeCheck& shape) {
        CollisionTreeNoLeafNode& node = linear[boxID];
        ReadNodeBox(in, node.m_Center, node.m_Extents);
        // Bit 0 marks the positive value as a primitive, bit 1 the negative one; a clear bit makes
        // it a node index.
        const uint8_t leafBits = in.U8();
        const uint32_t posValue = in.U32();
        const uint32_t negValue = in.U32();
        if (leafBits & 1) {
            node.m_PosData = PrimitiveReference(posValue);
        } else if (shape.AddChild(boxID, posValue)) {
            // This address stays good after loading, since LoadNodes hands over the same
            // allocation.
            node.m_PosData = NodeReference(&linear[posValue]);
        } else {
            return false;
        }
        if (leafBits & 2) {
            node.m_NegData = PrimitiveReference(negValue);
        } else if (shape.AddChild(boxID, negValue)) {
            node.m_NegData = NodeReference(&linear[negValue]);
        } else {
            return false;
        }
        return true;
    };
    return LoadNodes(payload, size, COLLISION_TREE_NO_LEAF_RECORD_SIZE, m_Nodes, m_NbNodes, readRecord);
}

bool CollisionTreeNoLeaf::Refit(const uint16_t* indices, const float* verts)
{
    RefitNoLeafNodes(m_Nodes.get(), m_NbNodes,
                     [indices, verts](TreeBox& box, uint32_t tri) { GrowByTriangle(box, indices, verts, tri); });
    return true;
}

}  // namespace Vask
