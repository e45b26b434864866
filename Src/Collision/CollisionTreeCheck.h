#pragma once
// What the two compact trees share when they are made or refitted: the
// reference words, the shape check of a loaded tree (children after their
// parent and inside the array, every node but the root reached exactly once,
// bounded depth), the reading of a stored tree payload and the refit of a
// no-leaf tree.

#include "Collision/BoxTree.h"
#include "Collision/CollisionTree.h"
#include "Collision/RecordReader.h"
#include "Base/Log.h"
#include "Core/Math.h"

#include <cfloat>
#include <cstddef>

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class TreeShapeCheck {
public:
    bool Begin(uint32_t nbNodes);
    // Records that node child hangs below node parent; false when that
    // breaks the shape.
    bool AddChild(uint32_t parent, uint32_t child);
    // Whether every node but the root was reached.
    bool End() const;
    // The node count given to Begin.
    uint32_t GetNbNodes() const { return static_cast<uint32_t>(m_Parents.size()); }

private:
    std::vector<uint8_t> m_Parents;
    std::vector<int32_t> m_Depth;
};

// The reference word of a primitive (odd).
inline uintptr_t PrimitiveReference(uint32_t primitive)
{
    return (static_cast<uintptr_t>(primitive) << 1) | 1;
}

// The reference word of a child node: its address (even).
template <class Node>
uintptr_t NodeReference(const Node* node)
{
    const uintptr_t reference = reinterpret_cast<uintptr_t>(node);
    VASK_ASSERT((reference & 1) == 0);
    return reference;
}

// Makes room for count zeroed nodes, unless the tree has that many already.
template <class Node>
void ResizeNodes(std::unique_ptr<Node[]>& nodes, int32_t& nbNodes, int32_t count)
{
    if (count != nbNodes) {
        nbNodes = count;
        nodes = std::make_unique<Node[]>(nbNodes);
    }
}

// The box of a stored node record: centre, then half extents.
inline void ReadNodeBox(RecordReader& in, Vec3& center, Vec3& extents)
{
    center.x = in.F32();
    center.y = in.F32();
    center.z = in.F32();
    extents.x = in.F32();
    extents.y = in.F32();
    extents.z = in.F32();
}

// Reads a stored tree payload into the nodes: u32 node count, then that many
// records of recordSize bytes, record boxID read by readRecord(in, linear,
// boxID, shape), which returns false when the record breaks the tree's shape.
// The old nodes go first. False (and no nodes) when the payload does not hold
// the records it announces or they do not form a tree.
template <class Node, class ReadRecord>
bool LoadNodes(const uint8_t* payload, uint32_t size, uint32_t recordSize, std::unique_ptr<Node[]>& nodes,
               int32_t& nbNodes, ReadRecord readRecord)
{
    nodes.reset();
    nbNodes = 0;

    RecordReader in(payload, size);
    if (!in.Has(4)) {
        return false;
    }
    const uint32_t count = in.U32();
    if (count == 0) {
        return true;
    }
    if (!in.Has(static_cast<uint64_t>(count) * recordSize)) {
        return false;
    }

    TreeShapeCheck shape;
    shape.Begin(count);
    auto linear = std::make_unique<Node[]>(count);
    for (uint32_t boxID = 0; boxID < count; ++boxID) {
        if (!readRecord(in, linear.get(), boxID, shape)) {
            return false;
        }
    }
    if (!shape.End()) {
        return false;
    }
    nodes = std::move(linear);
    nbNodes = static_cast<int32_t>(count);
    return true;
}

// Grows the box by the three vertices of triangle tri.
inline void GrowByTriangle(TreeBox& box, const uint16_t* indices, const float* verts, uint32_t tri)
{
    const uint16_t* t = indices + 3u * tri;
    for (int k = 0; k < 3; ++k) {
        const float* v = verts + 3u * t[k];
        for (int i = 0; i < 3; ++i) {
            if (v[i] < box.min[i]) {
                box.min[i] = v[i];
            }
            if (v[i] > box.max[i]) {
                box.max[i] = v[i];
            }
        }
    }
}

// Recomputes every box of a no-leaf tree, children first (they follow their
// parent in the array). A child node gives its own box; for a primitive
// reference leafBox(box, primitive) grows an empty box by what it covers.
template <class LeafBox>
void RefitNoLeafNodes(CollisionTreeNoLeafNode* nodes, int32_t nbNodes, LeafBox leafBox)
{
    const auto referenceBox = [&leafBox](TreeBox& box, uintptr_t ref) {
        if (ref & 1) {
            for (int i = 0; i < 3; ++i) {
                box.min[i] = FLT_MAX;
                box.max[i] = -FLT_MAX;
            }
            leafBox(box, static_cast<uint32_t>(ref >> 1));
            return;
        }
        const auto* child = reinterpret_cast<const CollisionTreeNoLeafNode*>(ref);
        box.min[0] = child->m_Center.x - child->m_Extents.x;
        box.min[1] = child->m_Center.y - child->m_Extents.y;
        box.min[2] = child->m_Center.z - child->m_Extents.z;
        box.max[0] = child->m_Center.x + child->m_Extents.x;
        box.max[1] = child->m_Center.y + child->m_Extents.y;
        box.max[2] = child->m_Center.z + child->m_Extents.z;
    };
    for (int32_t i = nbNodes - 1; i >= 0; --i) {
        CollisionTreeNoLeafNode& node = nodes[i];
        TreeBox a;
        TreeBox b;
        referenceBox(a, node.m_PosData);
        referenceBox(b, node.m_NegData);
        float lo[3];
        float hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = a.min[k] < b.min[k] ? a.min[k] : b.min[k];
            hi[k] = a.max[k] > b.max[k] ? a.max[k] : b.max[k];
        }
        node.m_Center = Vec3{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
        node.m_Extents = Vec3{(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f};
    }
}

}  // namespace Vask
