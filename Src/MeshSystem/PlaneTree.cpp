/*
 * Loads a binary space partition from a byte payload, checks it once, then walks it from node 0 to
 * test a point or to find the cell to draw. Read copies the records into the tree's arrays and
 * hands them to Check; on failure the tree is left empty. The walks do no index checks of their
 * own and rely on what Check proved: indices lie in range and a child comes after its parent, so
 * each descent ends. Drawing sends the polygons to the render server as triangle fans.
 */
#include "MeshSystem/PlaneTree.h"

#include "Core/ByteCursor.h"
#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"

namespace Vask {

namespace {

bool ReadBox(ByteCursor& in, Vec3& min, Vec3& max)
{
    return in.Get(min) && in.Get(max);
}

inline bool Outside(const Vec3& p, const Vec3& min, const Vec3& max)
{
    return p.x < min.x || p.y < min.y || p.z < min.z || p.x > max.x || p.y > max.y || p.z > max.z;
}

}  // namespace

bool PlaneTree::Read(const uint8_t* payload, uint32_t size)
{
    // This also puts m_iNodeIndex back to 0, so a caller that sets it must do so after Read.
    Free();
    ByteCursor in(payload, size);
    int32_t counts[5] = {};
    if (!in.Read(counts, sizeof(counts))) {
        LogMessage("WARNING: Damaged plane tree: header cut short");
        return false;
    }
    for (int32_t c : counts) {
        if (c < 1) {
            LogMessage("WARNING: Damaged plane tree: counts %d, %d, %d, %d, %d", counts[0], counts[1], counts[2],
                       counts[3], counts[4]);
            return false;
        }
    }
    // Record sizes in the payload, e.g. 32 for a node: three u16, two u8 and six f32. The 64-bit
    // sum cannot overflow, and once it fits, the unchecked reads below cannot run out of bytes.
    const uint64_t bytes = 24ull * counts[0] + 32ull * counts[1] + 28ull * counts[2] + 16ull * counts[3] +
                           12ull * counts[4];
    if (bytes > in.Left()) {
        LogMessage("WARNING: Damaged plane tree: %llu bytes of records, %llu in the payload",
                   static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(in.Left()));
        return false;
    }
    m_iPlaneCount = counts[0];
    m_iNodeCount = counts[1];
    m_iCellCount = counts[2];
    m_iPolygonCount = counts[3];
    m_iVertexCount = counts[4];
    m_pPlanes = std::make_unique<PlaneTreePlane[]>(m_iPlaneCount);
    for (int32_t i = 0; i < m_iPlaneCount; ++i) {
        Vec3 point;
        in.Get(m_pPlanes[i].normal);
        in.Get(point);
        // With normal (0, 0, 1) and point (0, 0, 5), d is -5, and a point at z = 7 gets 7 - 5 = 2.
        m_pPlanes[i].d = -m_pPlanes[i].normal.Dot(point);
    }
    m_pNodes = std::make_unique<PlaneTreeNode[]>(m_iNodeCount);
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        PlaneTreeNode& node = m_pNodes[i];
        in.Get(node.front);
        in.Get(node.back);
        in.Get(node.plane);
        in.Get(node.frontIsLeaf);
        in.Get(node.noBox);
        ReadBox(in, node.min, node.max);
    }
    m_pCells = std::make_unique<PlaneTreeCell[]>(m_iCellCount);
    for (int32_t i = 0; i < m_iCellCount; ++i) {
        in.Get(m_pCells[i].firstPolygon);
        in.Get(m_pCells[i].endPolygon);
        ReadBox(in, m_pCells[i].min, m_pCells[i].max);
    }
    m_pVertices = std::make_unique<Vec3[]>(m_iVertexCount);
    in.Read(m_pVertices.get(), 12ull * m_iVertexCount);
    m_pPolygons = std::make_unique<PlaneTreePolygon[]>(m_iPolygonCount);
    for (int32_t i = 0; i < m_iPolygonCount; ++i) {
        in.Get(m_pPolygons[i].firstVertex);
        in.Get(m_pPolygons[i].vertexCount);
        in.Get(m_pPolygons[i].normal);
    }
    if (!Check()) {
        Free();
        return false;
    }
    return true;
}

bool PlaneTree::Check() const
{
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        const PlaneTreeNode& node = m_pNodes[i];
        // A child node must have a higher index than its parent, so a walk only moves forward and
        // ends. The front of a leaf is a cell index, to which that order does not apply.
        const bool front = node.frontIsLeaf ? node.front < m_iCellCount : (node.front > i && node.front < m_iNodeCount);
        const bool back = node.back == PLANE_TREE_SOLID || (node.back > i && node.back < m_iNodeCount);
        if (!front || !back || node.plane >= m_iPlaneCount) {
            LogMessage("WARNING: Damaged plane tree: node %d (front %d, back %d, plane %d)", i, node.front, node.back,
                       node.plane);
            return false;
        }
    }
    for (int32_t i = 0; i < m_iCellCount; ++i) {
        const PlaneTreeCell& cell = m_pCells[i];
        // The range is half-open: equal ends make an empty cell, which is accepted.
        if (cell.firstPolygon > cell.endPolygon || cell.endPolygon > m_iPolygonCount) {
            LogMessage("WARNING: Damaged plane tree: cell %d polygons %d to %d", i, cell.firstPolygon, cell.endPolygon);
            return false;
        }
    }
    for (int32_t i = 0; i < m_iPolygonCount; ++i) {
        const PlaneTreePolygon& polygon = m_pPolygons[i];
        // The two u16 values are added as int, so the sum does not wrap: 65535 + 1 compares as
        // 65536.
        if (polygon.firstVertex + polygon.vertexCount > m_iVertexCount) {
            LogMessage("WARNING: Damaged plane tree: polygon %d vertices %d + %d", i, polygon.firstVertex,
                       polygon.vertexCount);
            return false;
        }
    }
    return true;
}

// Follows one path down: at or above the plane goes to the front, below it to the back. A front
// leaf ends the walk outside, a solid back ends it inside. A point exactly on a plane counts as in
// front, and an empty tree contains no point.
bool PlaneTree::IsPointInside(const Vec3& p) const
{
    if (m_iNodeCount == 0)
        return false;
    int32_t index = 0;
    for (;;) {
        const PlaneTreeNode& node = m_pNodes[index];
        if (!node.noBox && Outside(p, node.min, node.max))
            return false;
        const PlaneTreePlane& plane = m_pPlanes[node.plane];
        if (plane.normal.Dot(p) + plane.d >= 0.0f) {
            if (node.frontIsLeaf)
                return false;
            index = node.front;
        } else {
            if (node.back == PLANE_TREE_SOLID)
                return true;
            index = node.back;
        }
    }
}

void PlaneTree::DrawPolygon(const PlaneTreePolygon& polygon, uint32_t colour) const
{
    RenderServer* server = GetRenderServer();
    if (!server || polygon.vertexCount == 0)
        return;
    server->BeginPrimitive(D3DPT_TRIANGLEFAN, polygon.vertexCount);
    // Last vertex first, which reverses the stored winding: 0, 1, 2, 3 is sent as 3, 2, 1, 0.
    for (int32_t k = polygon.vertexCount - 1; k >= 0; --k) {
        const Vec3& v = m_pVertices[polygon.firstVertex + k];
        server->AddVertex(v.x, v.y, v.z, colour, 0.0f, 0.0f);
    }
    server->EndPrimitive(-1);
}

void PlaneTree::DrawPolygons(uint32_t colour) const
{
    for (int32_t i = 0; i < m_iPolygonCount; ++i)
        DrawPolygon(m_pPolygons[i], colour);
}

int32_t PlaneTree::DrawCell(int32_t cell, uint32_t colour) const
{
    if (cell < 0 || cell >= m_iCellCount)
        return 0;
    const PlaneTreeCell& c = m_pCells[cell];
    for (int32_t i = c.firstPolygon; i < c.endPolygon; ++i)
        DrawPolygon(m_pPolygons[i], colour);
    // The end index of the range, not the number of polygons drawn; a cell out of range gives 0.
    return c.endPolygon;
}

void PlaneTree::DrawCellAtPoint(uint32_t colour, const Vec3& point) const
{
    if (m_iNodeCount == 0)
        return;
    int32_t index = 0;
    for (;;) {
        const PlaneTreeNode& node = m_pNodes[index];
        // Unlike in IsPointInside, a node whose front is a leaf skips the box test.
        if (!node.frontIsLeaf && !node.noBox && Outside(point, node.min, node.max))
            return;
        const PlaneTreePlane& plane = m_pPlanes[node.plane];
        const float s = plane.normal.Dot(point) + plane.d;
        if (s > 0.0f) {
            if (node.frontIsLeaf) {
                DrawCell(node.front, colour);
                return;
            }
            index = node.front;
        } else if (s == 0.0f && node.frontIsLeaf) {
            // On the plane of a leaf node nothing is drawn, while on an inner node's plane the
            // walk goes on to the front.
            return;
        } else if (s == 0.0f) {
            index = node.front;
        } else {
            if (node.back == PLANE_TREE_SOLID)
                return;
            index = node.back;
        }
    }
}

}  // namespace Vask
