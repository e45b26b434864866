#pragma once
// The build-time bounding-box tree from which the compact collision trees are
// made, and the builders that tell it what a primitive is.

#include "Core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

// Splitting rules of a builder; the first method bit set, in the order 0x1,
// 0x2, 0x8, 0x4, 0x10, chooses how a node is split.
enum : uint32_t {
    TREE_SPLIT_WIDEST_AXIS = 0x1,
    TREE_SPLIT_VARIANCE = 0x2,
    TREE_SPLIT_SORTED_AXES = 0x4,
    TREE_SPLIT_BALANCED = 0x8,
    TREE_SPLIT_HALF = 0x10,
    // Not a method: the triangle and point builders split at the mean of the
    // primitives' coordinates instead of the box centre.
    TREE_SPLIT_AT_MEAN = 0x20,
};

// The rules the collision meshes use unless told otherwise.
inline constexpr uint32_t TREE_SPLIT_DEFAULT_MESH_RULES = TREE_SPLIT_VARIANCE | TREE_SPLIT_AT_MEAN;

// A tree holds at most this many primitives (ids and run lengths are 16-bit).
inline constexpr int32_t BOX_TREE_MAX_PRIMS = 65535;

class BoxTreeNode;

// An axis-aligned box as minimum and maximum corners.
struct TreeBox {
    float min[3];
    float max[3];
};

class BoxTreeBuilder {
public:
    BoxTreeBuilder() = default;
    virtual ~BoxTreeBuilder() = default;

    // The box of the primitives of a run; false for an empty run.
    virtual bool ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const = 0;
    // The coordinate at which a run is split; the box centre by default.
    virtual float GetSplitValue(const uint16_t* prims, uint32_t count, const TreeBox& box, uint32_t axis) const;
    // The coordinate by which one primitive is sorted.
    virtual float GetPrimCenter(uint32_t index, uint32_t axis) const = 0;
    // Whether a node of that run may be split: more primitives than the limit.
    virtual bool CanSplit(const uint16_t* prims, uint32_t count, const TreeBox& box) const;

    int32_t m_Count = 0;       // nodes made so far, the root included
    int32_t m_BadSplits = 0;   // failed splits replaced by a half split
    int32_t m_Limit = 1;       // leaf limit; 1 also asks for a complete tree
    uint32_t m_Rules = 0x7FFFFFFF;
    int32_t m_NbPrims = 0;
    BoxTreeNode* m_Pool = nullptr;  // the tree's node pool while a complete tree is built
    // The tree's pairs of children while a tree of larger leaves is built.
    std::vector<std::unique_ptr<BoxTreeNode[]>>* m_pPairs = nullptr;
};

// Triangles given as 16-bit index triples into an array of float triples.
class TriangleTreeBuilder : public BoxTreeBuilder {
public:
    void SetData(const float* verts, const uint16_t* indices, int32_t nbTris)
    {
        m_Verts = verts;
        m_Indices = indices;
        m_NbPrims = nbTris;
    }
    void GetData(const float*& verts, const uint16_t*& indices, int32_t& nbTris) const
    {
        verts = m_Verts;
        indices = m_Indices;
        nbTris = m_NbPrims;
    }

    bool ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const override;
    float GetSplitValue(const uint16_t* prims, uint32_t count, const TreeBox& box, uint32_t axis) const override;
    float GetPrimCenter(uint32_t index, uint32_t axis) const override;

    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;
};

// Boxes given as min x, y, z, max x, y, z.
class BoxListTreeBuilder : public BoxTreeBuilder {
public:
    bool ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const override;
    float GetPrimCenter(uint32_t index, uint32_t axis) const override;

    const TreeBox* m_Boxes = nullptr;
};

// Points given as float triples.
class PointTreeBuilder : public BoxTreeBuilder {
public:
    bool ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const override;
    float GetSplitValue(const uint16_t* prims, uint32_t count, const TreeBox& box, uint32_t axis) const override;
    float GetPrimCenter(uint32_t index, uint32_t axis) const override;

    const float* m_Points = nullptr;
};

class BoxTreeNode {
public:
    BoxTreeNode() = default;
    virtual ~BoxTreeNode() = default;
    BoxTreeNode(const BoxTreeNode&) = delete;
    BoxTreeNode& operator=(const BoxTreeNode&) = delete;

    // Splits the node once (see BoxTree::Build); false when the rules name no
    // method, true otherwise (also when the node stays a leaf).
    bool Subdivide(BoxTreeBuilder* builder);
    // Moves the primitives whose centre lies above the split value to the
    // front of the run; returns how many moved.
    uint32_t Split(uint32_t axis, BoxTreeBuilder* builder);

    bool IsLeaf() const { return m_Children == nullptr; }
    const BoxTreeNode* GetPos() const { return m_Children; }
    const BoxTreeNode* GetNeg() const { return m_Children ? m_Children + 1 : nullptr; }
    void GetBox(TreeBox& box) const;
    void SetBox(const TreeBox& box);
    // The box as centre and half extents.
    void GetCenterExtents(Vec3& center, Vec3& extents) const
    {
        center = Vec3{(m_Min[0] + m_Max[0]) * 0.5f, (m_Min[1] + m_Max[1]) * 0.5f, (m_Min[2] + m_Max[2]) * 0.5f};
        extents = Vec3{(m_Max[0] - m_Min[0]) * 0.5f, (m_Max[1] - m_Min[1]) * 0.5f, (m_Max[2] - m_Min[2]) * 0.5f};
    }

    float m_Min[3] = {0.0f, 0.0f, 0.0f};
    float m_Max[3] = {0.0f, 0.0f, 0.0f};
    BoxTreeNode* m_Children = nullptr;  // positive child, negative child after it
    uint16_t* m_Prims = nullptr;        // the node's run inside the permutation
    uint16_t m_NbPrims = 0;
    uint16_t m_PooledChildren = 0;      // 1: the children lie in the tree's pool, 0: in a pair of the tree's
};

// Visitor of BoxTree::Walk; returning false keeps the walk out of the node's
// subtree.
using BoxTreeVisitor = bool (*)(const BoxTreeNode* node, uint32_t depth, void* user);

// Walk visitor that adds 1 to the int32 counter at user for every leaf.
bool CountLeavesVisitor(const BoxTreeNode* node, uint32_t depth, void* user);

class BoxTree : public BoxTreeNode {
public:
    BoxTree() = default;
    ~BoxTree() override;

    // Builds the tree over the builder's primitives. False for no primitives
    // or more than BOX_TREE_MAX_PRIMS; the tree is then left unchanged.
    bool Build(BoxTreeBuilder* builder);
    void Release();
    bool IsComplete() const;
    int32_t GetUsedBytes() const;
    // Visits every node (a node, its positive subtree, its negative subtree)
    // and returns the greatest depth reached; the root has depth 1.
    int32_t Walk(BoxTreeVisitor visitor, void* user) const;
    int32_t ComputeDepth() const;
    bool Refit(BoxTreeBuilder* builder);
    bool RefitBottomUp(BoxTreeBuilder* builder);

    std::unique_ptr<BoxTreeNode[]> m_Pool;
    int32_t m_NbNodes = 0;
    std::unique_ptr<uint16_t[]> m_Permutation;
    // The pairs of children of a tree built without a pool.
    std::vector<std::unique_ptr<BoxTreeNode[]>> m_Pairs;
};

}  // namespace Vask
