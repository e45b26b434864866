#pragma once
// Two small geometric records that travel with models.
//
// PlaneTree: a binary space partition of one model node's volume (the
// "BSPT" record): planes, nodes with boxes, cells and convex polygons. It
// answers whether a point lies in the node's solid space and draws its
// polygons for debugging.
//
// The payload (after the record's u32 node index), little-endian: i32 plane,
// node, cell, polygon and vertex counts (each at least 1); planes {normal,
// a point on the plane} (6 f32); nodes {u16 front, u16 back (0xFFFF: solid),
// u16 plane, u8 front-is-leaf (front names a cell), u8 no-box, box min,
// max}; cells {u16 first polygon, u16 end polygon, box min, max}; vertices
// (3 f32); polygons {u16 first vertex, u16 vertex count, normal}.
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

constexpr uint16_t PLANE_TREE_SOLID = 0xFFFF;

struct PlaneTreePlane {
    Vec3 normal;
    float d;  // -(normal . point)
};

struct PlaneTreeNode {
    uint16_t front;
    uint16_t back;
    uint16_t plane;
    uint8_t frontIsLeaf;
    uint8_t noBox;
    Vec3 min;
    Vec3 max;
};

struct PlaneTreeCell {
    uint16_t firstPolygon;
    uint16_t endPolygon;
    Vec3 min;
    Vec3 max;
};

struct PlaneTreePolygon {
    uint16_t firstVertex;
    uint16_t vertexCount;
    Vec3 normal;
};

class PlaneTree {
public:
    PlaneTree() = default;
    virtual ~PlaneTree() = default;
    PlaneTree(PlaneTree&&) = default;
    PlaneTree& operator=(PlaneTree&&) = default;

    // Reads a payload of size bytes. A count below 1, a record beyond the
    // payload, an index outside its array or a child that does not lie
    // after its parent (the walk could loop) is refused with a warning.
    bool Read(const uint8_t* payload, uint32_t size);
    // Empties the tree.
    void Free() { *this = PlaneTree(); }

    bool IsPointInside(const Vec3& p) const;
    void DrawPolygons(uint32_t colour) const;
    // Draws the polygons of one cell; returns its end polygon.
    int32_t DrawCell(int32_t cell, uint32_t colour) const;
    void DrawCellAtPoint(uint32_t colour, const Vec3& point) const;

    int32_t m_iNodeIndex = 0;
    int32_t m_iPlaneCount = 0;
    std::unique_ptr<PlaneTreePlane[]> m_pPlanes;
    std::unique_ptr<PlaneTreeNode[]> m_pNodes;
    int32_t m_iNodeCount = 0;
    std::unique_ptr<PlaneTreeCell[]> m_pCells;
    int32_t m_iCellCount = 0;
    std::unique_ptr<Vec3[]> m_pVertices;
    int32_t m_iVertexCount = 0;
    std::unique_ptr<PlaneTreePolygon[]> m_pPolygons;
    int32_t m_iPolygonCount = 0;

private:
    bool Check() const;
    void DrawPolygon(const PlaneTreePolygon& polygon, uint32_t colour) const;
};

}  // namespace Vask
