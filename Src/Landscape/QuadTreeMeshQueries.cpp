// The terrain mesh's collision data and queries: a collision mesh per leaf,
// the flat grid over the leaves, and the box, segment, ray and height
// queries of the world's physics, decals and lights.
#include "Landscape/QuadTreeMesh.h"

#include "Base/Log.h"
#include "Collision/CollisionMesh.h"
#include "Core/BoundingBox.h"
#include "Collision/RayCollider.h"
#include "RenderSystem/RenderServer.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Vask {

namespace {

// Compares closed ranges, so boxes that merely touch count as overlapping. A leaf whose edge lies
// on a cell border is therefore entered in the cells on both sides.
bool OverlapXZ(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.z <= b.max.z && a.max.z >= b.min.z;
}

bool Overlap(const BoundingBox& a, const BoundingBox& b)
{
    return OverlapXZ(a, b) && a.min.y <= b.max.y && a.max.y >= b.min.y;
}

// Whether the segment (centre m, half vector h) crosses the box: no box axis
// and no cross product of h with a box axis separates them.
bool SegmentCrosses(const Vec3& m, const Vec3& h, const BoundingBox& box)
{
    return SegmentMeetsBox(m, h, BoxCentre(box), (box.max - box.min) * 0.5f);
}

// A grid coordinate: floor(v * inverse) + offset, kept inside the integers
// (NaN lands far below the grid).
int32_t GridIndex(float v, float inverse, int32_t offset)
{
    // Flooring instead of truncating keeps negative coordinates in their own cells. With 4 columns
    // of width 10 the offset is 2: x = -20 gives 0, x = -5 gives 1, and x = 20 gives 4, just
    // outside the grid.
    const float f = std::floor(v * inverse);
    if (!(f > -1.0e6f))
        return -1000000;
    return static_cast<int32_t>(std::min(f, 1.0e6f)) + offset;
}

// The first time a limit of the grid or of the marks is met, once per mesh.
}  // namespace

// Builds a collision mesh from the level 0 record of each leaf that has one and links leaf and
// mesh both ways. Returns the bytes used, or 0 when the meshes exist already or no nodes are
// loaded. It must run after Load; until then the queries that need a collision mesh find nothing.
int32_t QuadTreeMesh::BuildCollision()
{
    if (m_aCollisionMeshes || m_iLeafCount == 0 || !m_aNodes)
        return 0;
    m_aCollisionMeshes = std::make_unique<CollisionMesh[]>(static_cast<size_t>(m_iLeafCount));
    m_iCollisionMeshesUsed = 0;
    int32_t bytes = 0;
    for (int32_t n = 0; n < m_iNodesUsed; ++n) {
        QuadTreeMeshNode& node = m_aNodes[n];
        QuadTreeLeafMesh* record = node.levels[0];
        if (!node.IsLeaf() || node.collision || !record || m_iCollisionMeshesUsed >= m_iLeafCount)
            continue;
        CollisionMesh* mesh = &m_aCollisionMeshes[m_iCollisionMeshesUsed];
        // A failed build doesn't advance the counter, so the next leaf reuses the slot and this
        // leaf keeps no collision mesh. The queries test for that.
        if (!mesh->Build(record->triangleCount, record->indices, record->vertexCount, &record->positions[0].x, false,
                         false, 0))
            continue;
        ++m_iCollisionMeshesUsed;
        mesh->BuildFaceNormals();
        mesh->AllocMaterials();
        // Triangles that no group covers keep material 0. The groups then overwrite their own
        // ranges, which ReadLevel has checked against the triangle count.
        std::fill(mesh->m_Materials, mesh->m_Materials + record->triangleCount, uint8_t{0});
        for (int32_t g = 0; g < record->groupCount; ++g) {
            const LeafMeshGroup& group = record->groups[g];
            if (group.materialIndex < 0 || group.materialIndex >= m_iMaterialCount)
                continue;
            std::fill(mesh->m_Materials + group.firstTriangle,
                      mesh->m_Materials + group.firstTriangle + group.triangleCount,
                      static_cast<uint8_t>(group.materialIndex));
        }
        // Leads from a collision mesh back to its leaf, for callers that are handed the mesh
        // alone.
        mesh->m_Spare = &node;
        node.collision = mesh;
        bytes += mesh->GetUsedBytes();
    }
    return bytes;
}

// Lays a grid centred on the origin over the terrain and lists in each cell the leaves that
// overlap it. Arguments out of range leave the mesh without a grid, and the grid queries then
// return nothing. Needs a loaded tree, and holds pointers into m_aNodes.
void QuadTreeMesh::BuildGrid(int32_t columns, int32_t rows, float width, float depth)
{
    m_aCells.reset();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (columns < 1 || rows < 1 || !(width > 0.0f) || !(depth > 0.0f))
        return;
    m_iColumns = columns;
    m_iRows = rows;
    m_fCellWidth = width / static_cast<float>(columns);
    m_fCellDepth = depth / static_cast<float>(rows);
    m_fGridX = -width * 0.5f;
    m_fGridZ = -depth * 0.5f;
    m_iColumnOffset = columns / 2;
    m_iRowOffset = rows / 2;
    m_fInvCellWidth = 1.0f / m_fCellWidth;
    m_fInvCellDepth = 1.0f / m_fCellDepth;
    m_aCells = std::make_unique<TerrainGridCell[]>(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            TerrainGridCell& cell = m_aCells[r * columns + c];
            const float x = m_fGridX + static_cast<float>(c) * m_fCellWidth;
            const float z = m_fGridZ + static_cast<float>(r) * m_fCellDepth;
            // The height range plays no part, as OverlapXZ compares x and z alone.
            const BoundingBox box{{x, -500.0f, z}, {x + m_fCellWidth, 500.0f, z + m_fCellDepth}};
            // Returning false keeps the walk from going below a node that lies apart from the
            // cell. A leaf that finds the cell full is left out of it, with a warning given once.
            Walk([&](QuadTreeMeshNode* node) {
                if (!OverlapXZ(node->box, box))
                    return false;
                if (node->IsLeaf()) {
                    if (cell.count < TERRAIN_GRID_CELL_LEAVES)
                        cell.leaves[cell.count++] = node;
                    else
                        LogOnce(m_bCellFullWarned, "WARNING: Terrain grid cell holds more than 8 leaves");
                }
                return true;
            });
        }
    }
}

// The result may lie outside the grid. Callers have to compare it with 0 and m_iColumns before
// indexing a cell.
int32_t QuadTreeMesh::CellColumn(float x) const
{
    return GridIndex(x, m_fInvCellWidth, m_iColumnOffset);
}

int32_t QuadTreeMesh::CellRow(float z) const
{
    return GridIndex(z, m_fInvCellDepth, m_iRowOffset);
}

// Visits the cells under the box and passes to take the leaves that satisfy test and overlap the
// box in height too. A leaf can be listed in several cells, so it is marked when first met. The
// marks and m_apMarked belong to the mesh, so test and take must not start another such query on
// it, nor may two run at once.
template <class Test, class Take>
int32_t QuadTreeMesh::CollectFromGrid(const BoundingBox& box, int32_t max, Test&& test, Take&& take)
{
    if (!m_aCells || max <= 0)
        return 0;
    int32_t c0 = CellColumn(box.min.x);
    int32_t c1 = CellColumn(box.max.x);
    int32_t r0 = CellRow(box.min.z);
    int32_t r1 = CellRow(box.max.z);
    if (c1 < 0 || r1 < 0 || c0 >= m_iColumns || r0 >= m_iRows)
        return 0;
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, m_iColumns - 1);
    r1 = std::min(r1, m_iRows - 1);
    int32_t marked = 0;
    int32_t count = 0;
    bool full = false;
    for (int32_t r = r0; r <= r1 && !full; ++r) {
        for (int32_t c = c0; c <= c1 && !full; ++c) {
            const TerrainGridCell& cell = m_aCells[r * m_iColumns + c];
            for (int32_t i = 0; i < cell.count && !full; ++i) {
                QuadTreeMeshNode* leaf = cell.leaves[i];
                if (leaf->flags & TERRAIN_NODE_MARKED)
                    continue;
                // The limit counts leaves tested, not leaves taken, so the query can end here with
                // fewer than max results.
                if (marked == TERRAIN_QUERY_MARKS) {
                    LogOnce(m_bMarksFullWarned, "WARNING: Terrain box query tests more than 512 leaves");
                    full = true;
                    break;
                }
                // Marked before testing, so a leaf that fails isn't tested again from the next
                // cell.
                leaf->flags |= TERRAIN_NODE_MARKED;
                m_apMarked[marked++] = leaf;
                if (test(leaf) && Overlap(leaf->box, box)) {
                    take(leaf, count++);
                    full = count == max;
                }
            }
        }
    }
    // The loops above end through full and not by a return, so the marks are cleared here however
    // they stopped. A mark left behind would hide its leaf from later queries.
    for (int32_t i = 0; i < marked; ++i)
        m_apMarked[i]->flags &= ~TERRAIN_NODE_MARKED;
    return count;
}

// Gives the collision meshes of the leaves in the box, passing over leaves without one. The array
// out must have room for max entries.
int32_t QuadTreeMesh::CollectLeavesInBox(const BoundingBox& box, int32_t max, CollisionMesh** out)
{
    if (!m_aCollisionMeshes)
        return 0;
    return CollectFromGrid(
        box, max, [](QuadTreeMeshNode* leaf) { return leaf->collision != nullptr; },
        [&](QuadTreeMeshNode* leaf, int32_t i) {
            leaf->collision->m_Spare = leaf;
            out[i] = leaf->collision;
        });
}

// Unlike CollectLeavesInBox, this takes leaves without a collision mesh as well, so it needs the
// grid but not BuildCollision.
int32_t QuadTreeMesh::CollectLeafNodesInBox(const BoundingBox& box, int32_t max, QuadTreeMeshNode** out)
{
    return CollectFromGrid(
        box, max, [](QuadTreeMeshNode*) { return true; }, [&](QuadTreeMeshNode* leaf, int32_t i) { out[i] = leaf; });
}

// Walks the tree instead of the grid and tests boxes only, so a reported leaf need not have a
// triangle on the segment. The hits come in walk order with their squared distance from start to
// the box centre; sorting is left to the caller. Once max is reached, the walk goes no deeper.
int32_t QuadTreeMesh::CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentHit* out, int32_t max,
                                             int32_t tag)
{
    const Vec3 m = (start + end) * 0.5f;
    const Vec3 h = (end - start) * 0.5f;
    int32_t count = 0;
    Walk([&](QuadTreeMeshNode* node) {
        if (node->IsLeaf()) {
            if (node->collision && count < max && SegmentCrosses(m, h, node->box))
                out[count++] = TerrainSegmentHit{node, tag, DistanceSq(start, BoxCentre(node->box))};
            return false;
        }
        return count < max && SegmentCrosses(m, h, node->box);
    });
    return count;
}

// Casts a ray down from the point through the leaves of its one grid cell, so ground above the
// point isn't found. The first leaf that reports a hit decides. A null height asks just whether
// there is ground, and on failure height is left as it was.
bool QuadTreeMesh::GetGroundHeight(const Vec3& point, float* height)
{
    if (!m_aCells)
        return false;
    const int32_t c = CellColumn(point.x);
    const int32_t r = CellRow(point.z);
    if (c < 0 || r < 0 || c >= m_iColumns || r >= m_iRows)
        return false;
    const TerrainGridCell& cell = m_aCells[r * m_iColumns + c];
    static const Vec3 DOWN{0.0f, -1.0f, 0.0f};
    for (int32_t i = 0; i < cell.count; ++i) {
        const CollisionMesh* mesh = cell.leaves[i]->collision;
        RayHit hit;
        if (!mesh || !RayTestMesh(point, DOWN, 1.0e8f, mesh, &hit))
            continue;
        const uint16_t* tri = mesh->m_Indices + 3 * hit.m_FaceId;
        const float* v = mesh->m_Verts;
        // The hit's two weights belong to the second and third corners, and the first gets the
        // rest. With 0.25 and 0.5 the first weighs 0.25, so corner heights 10, 20 and 30 give 2.5
        // + 5 + 15 = 22.5.
        const float w = 1.0f - hit.m_U - hit.m_V;
        if (height)
            *height = w * v[3 * tri[0] + 1] + hit.m_U * v[3 * tri[1] + 1] + hit.m_V * v[3 * tri[2] + 1];
        return true;
    }
    return false;
}

// Gathers the leaves whose boxes the segment crosses, sorts them by distance and tests their
// triangles until one mesh is hit. The order goes by box centres, not by the hits themselves. On a
// miss it returns null and leaves triangle and hitPoint untouched. It works in m_apRayLeaves and
// sortKey, so two casts on one mesh must not overlap.
CollisionMesh* QuadTreeMesh::RayCast(const Vec3& start, const Vec3& end, int32_t* triangle, Vec3* hitPoint)
{
    const Vec3 m = (start + end) * 0.5f;
    const Vec3 h = (end - start) * 0.5f;
    int32_t count = 0;
    Walk([&](QuadTreeMeshNode* node) {
        if (node->IsLeaf()) {
            if (node->collision && count < TERRAIN_RAY_LEAVES && SegmentCrosses(m, h, node->box)) {
                // The factor scales all keys alike and doesn't change their order.
                node->sortKey = 0.001f * DistanceSq(start, BoxCentre(node->box));
                m_apRayLeaves[count++] = node;
            }
            return false;
        }
        return count < TERRAIN_RAY_LEAVES && SegmentCrosses(m, h, node->box);
    });
    // A stable sort keeps leaves at equal distance in walk order, so the same ray gives the same
    // answer each time.
    std::stable_sort(m_apRayLeaves, m_apRayLeaves + count,
                     [](const QuadTreeMeshNode* a, const QuadTreeMeshNode* b) { return a->sortKey < b->sortKey; });
    Vec3 direction = end - start;
    const float length = direction.Length();
    // A segment with hardly any length isn't normalised, which would otherwise divide by zero when
    // start and end coincide.
    if (length > 1.0e-6f)
        direction = direction * (1.0f / length);
    for (int32_t i = 0; i < count; ++i) {
        CollisionMesh* mesh = m_apRayLeaves[i]->collision;
        RayHit hit;
        if (!RayTestMesh(start, direction, length, mesh, &hit))
            continue;
        if (triangle)
            *triangle = hit.m_FaceId;
        if (hitPoint) {
            const uint16_t* tri = mesh->m_Indices + 3 * hit.m_FaceId;
            const Vec3* v = reinterpret_cast<const Vec3*>(mesh->m_Verts);
            const float w = 1.0f - hit.m_U - hit.m_V;
            *hitPoint = v[tri[0]] * w + v[tri[1]] * hit.m_U + v[tri[2]] * hit.m_V;
        }
        return mesh;
    }
    return nullptr;
}

// Picks the leaf by its box alone: the segment must cross it, and its centre must lie nearest to
// start. No triangle is tested, so the mesh returned may not be hit; RayCast is the one that tests
// triangles.
CollisionMesh* QuadTreeMesh::FindNearestLeafOnSegment(const Vec3& start, const Vec3& end, BoundingBox* box)
{
    const Vec3 m = (start + end) * 0.5f;
    const Vec3 h = (end - start) * 0.5f;
    QuadTreeMeshNode* nearest = nullptr;
    float best = 0.0f;
    Walk([&](QuadTreeMeshNode* node) {
        if (!SegmentCrosses(m, h, node->box))
            return false;
        if (node->IsLeaf() && node->collision) {
            const float d = DistanceSq(start, BoxCentre(node->box));
            // The strict comparison lets the first leaf met win a tie.
            if (!nearest || d < best) {
                nearest = node;
                best = d;
            }
        }
        return true;
    });
    if (!nearest)
        return nullptr;
    if (box)
        *box = nearest->box;
    return nearest->collision;
}

// Collects leaves around the point that overlap the box in x and z. It reads at most the point's
// cell and the eight around it, so a box reaching further isn't fully covered. It finds duplicates
// by searching out, and so leaves the shared marks alone.
int32_t QuadTreeMesh::CollectLeavesNearPoint(const Vec3& point, const BoundingBox& box, int32_t max,
                                             QuadTreeMeshNode** out)
{
    if (!m_aCells || max <= 0)
        return 0;
    const int32_t c = CellColumn(point.x);
    const int32_t r = CellRow(point.z);
    if (c < 0 || r < 0 || c >= m_iColumns || r >= m_iRows)
        return 0;
    const float x0 = m_fGridX + static_cast<float>(c) * m_fCellWidth;
    const float z0 = m_fGridZ + static_cast<float>(r) * m_fCellDepth;
    const bool inside = box.min.x >= x0 && box.max.x <= x0 + m_fCellWidth && box.min.z >= z0 &&
                        box.max.z <= z0 + m_fCellDepth;
    // A box wholly inside the point's cell needs that cell alone. With cells of width 10, a box
    // from 2 to 8 stays within the cell 0 to 10, while one from 8 to 12 brings in the neighbours.
    const int32_t reach = inside ? 0 : 1;
    int32_t count = 0;
    for (int32_t rr = std::max(r - reach, 0); rr <= std::min(r + reach, m_iRows - 1); ++rr) {
        for (int32_t cc = std::max(c - reach, 0); cc <= std::min(c + reach, m_iColumns - 1); ++cc) {
            const TerrainGridCell& cell = m_aCells[rr * m_iColumns + cc];
            for (int32_t i = 0; i < cell.count && count < max; ++i) {
                QuadTreeMeshNode* leaf = cell.leaves[i];
                if (!OverlapXZ(leaf->box, box) || std::find(out, out + count, leaf) != out + count)
                    continue;
                out[count++] = leaf;
            }
        }
    }
    return count;
}

// For use when the decals themselves are already gone; ReleaseDecals is for those that still exist
// and have to be released.
void QuadTreeMesh::ResetDecalLists()
{
    for (int32_t l = 0; l < m_iLevelCount; ++l)
        for (int32_t r = 0; r < m_aLevels[l].used; ++r) {
            // The world has forgotten these decals: the list lets go of them
            // without touching them.
            DecalManagerList& list = m_aLevels[l].records[r].decals;
            list.~DecalManagerList();
            // Builds an empty list in the same place, because the record still owns it and Release
            // will call ReleaseAll on it later.
            new (&list) DecalManagerList();
        }
}

// Empties the decals of the used records and keeps the geometry, whereas Release drops both.
void QuadTreeMesh::ReleaseDecals()
{
    for (int32_t l = 0; l < m_iLevelCount; ++l)
        for (int32_t r = 0; r < m_aLevels[l].used; ++r)
            m_aLevels[l].records[r].decals.ReleaseAll();
}

// Draws the node boxes without a texture, either of the leaves alone or of inner nodes too. The
// callback returns true even for nodes it doesn't draw, since the leaves are reached through them.
void QuadTreeMesh::DrawBoxes(bool leavesOnly, uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    if (!m_pRoot || !server)
        return;
    server->SetTexture(0, nullptr);
    Walk([&](QuadTreeMeshNode* node) {
        if (!leavesOnly || node->IsLeaf())
            server->DrawBox(&node->box, colour);
        return true;
    });
}

}  // namespace Vask
