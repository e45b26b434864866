#pragma once
// The two flat bounding-box hierarchies of a collision mesh. A child
// reference is a pointer-sized word: odd, it names a primitive (value >> 1);
// even, it is the address of the child node. Children always follow their
// parent in the node array; the root is node 0.

#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class BoxTree;

// Loaded trees deeper than this are refused: the descents recurse along the
// tree and a damaged record must not exhaust the stack.
inline constexpr int32_t COLLISION_TREE_MAX_DEPTH = 4096;

// Bytes of one stored node record.
inline constexpr uint32_t COLLISION_TREE_RECORD_SIZE = 29;
inline constexpr uint32_t COLLISION_TREE_NO_LEAF_RECORD_SIZE = 33;

struct CollisionTreeNode {
    uintptr_t m_Data;  // odd: leaf, primitive m_Data >> 1; even: positive child
    Vec3 m_Center;
    Vec3 m_Extents;

    bool IsLeaf() const { return (m_Data & 1) != 0; }
    uint32_t GetPrimitive() const { return static_cast<uint32_t>(m_Data >> 1); }
    const CollisionTreeNode* GetPos() const { return reinterpret_cast<const CollisionTreeNode*>(m_Data); }
    const CollisionTreeNode* GetNeg() const { return GetPos() + 1; }
};

struct CollisionTreeNoLeafNode {
    Vec3 m_Center;
    Vec3 m_Extents;
    uintptr_t m_PosData;
    uintptr_t m_NegData;

    bool HasPosLeaf() const { return (m_PosData & 1) != 0; }
    bool HasNegLeaf() const { return (m_NegData & 1) != 0; }
    uint32_t GetPosPrimitive() const { return static_cast<uint32_t>(m_PosData >> 1); }
    uint32_t GetNegPrimitive() const { return static_cast<uint32_t>(m_NegData >> 1); }
    const CollisionTreeNoLeafNode* GetPos() const
    {
        return reinterpret_cast<const CollisionTreeNoLeafNode*>(m_PosData);
    }
    const CollisionTreeNoLeafNode* GetNeg() const
    {
        return reinterpret_cast<const CollisionTreeNoLeafNode*>(m_NegData);
    }
};

static_assert(sizeof(CollisionTreeNode) % 2 == 0 && sizeof(CollisionTreeNoLeafNode) % 2 == 0);

// The descent every tree query shares: recursive on the positive child,
// iterative on the negative one, so references are met positive side first.
// The visitor's Enter(node) tells whether to go on below the node (its node
// test; a node the visitor settles by itself answers false as well),
// Leaf(primitive) takes each primitive reference met, and Stop(), asked after
// each positive subtree, ends the descent early (a full result list).
template <class Visitor>
void DescendNodes(const CollisionTreeNode* node, Visitor& visitor)
{
    for (;;) {
        if (!visitor.Enter(node)) {
            return;
        }
        if (node->IsLeaf()) {
            visitor.Leaf(node->GetPrimitive());
            return;
        }
        DescendNodes(node->GetPos(), visitor);
        if (visitor.Stop()) {
            return;
        }
        node = node->GetNeg();
    }
}

template <class Visitor>
void DescendNodes(const CollisionTreeNoLeafNode* node, Visitor& visitor)
{
    for (;;) {
        if (!visitor.Enter(node)) {
            return;
        }
        if (node->HasPosLeaf()) {
            visitor.Leaf(node->GetPosPrimitive());
        } else {
            DescendNodes(node->GetPos(), visitor);
        }
        if (visitor.Stop()) {
            return;
        }
        if (node->HasNegLeaf()) {
            visitor.Leaf(node->GetNegPrimitive());
            return;
        }
        node = node->GetNeg();
    }
}

// Visitor of CollisionTreeBase::Walk, called with a node of the tree's own
// type; returning false ends that branch.
using CollisionTreeVisitor = bool (*)(const void* node, void* user);

class CollisionTreeBase {
public:
    CollisionTreeBase() = default;
    virtual ~CollisionTreeBase() = default;
    CollisionTreeBase(const CollisionTreeBase&) = delete;
    CollisionTreeBase& operator=(const CollisionTreeBase&) = delete;

    // Makes the nodes from a complete box tree; false (nodes kept) otherwise.
    virtual bool Build(const BoxTree* tree);
    virtual bool Walk(CollisionTreeVisitor visitor, void* user) const;
    virtual int32_t GetUsedBytes() const;
    // Reads the tree payload of a stored collision-mesh record: u32 node
    // count, then the node records. False when the payload does not hold the
    // records it announces or they do not form a tree.
    virtual bool Load(const uint8_t* payload, uint32_t size);

    int32_t GetNbNodes() const { return m_NbNodes; }

    int32_t m_NbNodes = 0;
};

class CollisionTree : public CollisionTreeBase {
public:
    ~CollisionTree() override;

    bool Build(const BoxTree* tree) override;
    bool Walk(CollisionTreeVisitor visitor, void* user) const override;
    int32_t GetUsedBytes() const override;
    bool Load(const uint8_t* payload, uint32_t size) override;

    const CollisionTreeNode* GetNodes() const { return m_Nodes.get(); }

    std::unique_ptr<CollisionTreeNode[]> m_Nodes;
};

class CollisionTreeNoLeaf : public CollisionTreeBase {
public:
    ~CollisionTreeNoLeaf() override;

    bool Build(const BoxTree* tree) override;
    bool Walk(CollisionTreeVisitor visitor, void* user) const override;
    int32_t GetUsedBytes() const override;
    bool Load(const uint8_t* payload, uint32_t size) override;
    // Recomputes every box from the triangles' vertices, children first.
    bool Refit(const uint16_t* indices, const float* verts);

    const CollisionTreeNoLeafNode* GetNodes() const { return m_Nodes.get(); }

    std::unique_ptr<CollisionTreeNoLeafNode[]> m_Nodes;
};

}  // namespace Vask
