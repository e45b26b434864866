// The terrain object: its lifetime and what the world asks of its leaves.
#include "Landscape/LandscapeTerrain.h"

#include "Collision/CollisionMesh.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/VertexPool.h"

namespace Vask {

ConVar land_static("land_static", false);
ConVar land_maxlod("land_maxlod", 5);
ConVar land_loddist("land_loddist", 1200.0f);
ConVar l_detailmap_optimize("l_detailmap_optimize", true);

namespace {

// An unchecked downcast, so a leaf must be one that this terrain's mesh handed out.
QuadTreeMeshNode* NodeOf(TerrainLeaf* leaf) { return static_cast<QuadTreeMeshNode*>(leaf); }
const QuadTreeMeshNode* NodeOf(const TerrainLeaf* leaf) { return static_cast<const QuadTreeMeshNode*>(leaf); }

}  // namespace

LandscapeTerrain::LandscapeTerrain()
{
    m_HeightMap.Clear();
}

LandscapeTerrain::~LandscapeTerrain()
{
    // Reset here, the mesh is destroyed before the shaders and buffer ranges are released; its
    // member destructor would run only after them.
    m_pMesh.reset();
    for (TerrainDriver& driver : m_aDrivers)
        if (driver.shader)
            driver.shader->Release();
    if (m_pIndexRange)
        m_pIndexRange->Release();
    if (m_pDynamicVertices)
        m_pDynamicVertices->Release();
    // The unique_ptr frees only the array of pointers. m_nDrawBuffers must match the array's
    // length, with a range in every slot.
    if (m_apStaticVertices)
        for (int32_t i = 0; i < m_nDrawBuffers; ++i)
            m_apStaticVertices[i]->Release();
    m_HeightMap.Free();
}

int32_t LandscapeTerrain::CollectLeavesInBox(const BoundingBox& box, int32_t max, TerrainLeaf** out)
{
    if (!m_pMesh || max <= 0)
        return 0;
    // The nodes are the world's leaves; the array of one is the array of
    // the other.
    static_assert(sizeof(QuadTreeMeshNode*) == sizeof(TerrainLeaf*));
    QuadTreeMeshNode* nodes[TERRAIN_QUERY_MARKS];
    // The local array limits the answer: a larger max is cut to TERRAIN_QUERY_MARKS, whatever room
    // out has.
    const int32_t n = m_pMesh->CollectLeafNodesInBox(box, max < TERRAIN_QUERY_MARKS ? max : TERRAIN_QUERY_MARKS, nodes);
    for (int32_t i = 0; i < n; ++i)
        out[i] = nodes[i];
    return n;
}

int32_t LandscapeTerrain::CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentLeaf* out,
                                                 int32_t max)
{
    if (!m_pMesh || max <= 0)
        return 0;
    TerrainSegmentHit hits[TERRAIN_RAY_LEAVES];
    // Limited in the same way by TERRAIN_RAY_LEAVES. The hits are then copied into the world's own
    // type, and their distances stay squared.
    const int32_t n =
        m_pMesh->CollectLeavesOnSegment(start, end, hits, max < TERRAIN_RAY_LEAVES ? max : TERRAIN_RAY_LEAVES, 0);
    for (int32_t i = 0; i < n; ++i)
        out[i] = TerrainSegmentLeaf{hits[i].leaf, hits[i].distanceSq};
    return n;
}

CollisionMesh* LandscapeTerrain::GetLeafCollision(TerrainLeaf* leaf)
{
    return leaf ? NodeOf(leaf)->collision : nullptr;
}

uint32_t LandscapeTerrain::GetLeafFlags(const TerrainLeaf* leaf) const
{
    return leaf ? static_cast<uint32_t>(NodeOf(leaf)->flags) & TERRAIN_NODE_LEAF : 0;
}

const BoundingBox& LandscapeTerrain::GetLeafBox(const TerrainLeaf* leaf) const
{
    // This returns a reference, so unlike the neighbouring getters it cannot answer for a null
    // leaf.
    return NodeOf(leaf)->box;
}

SurfaceMaterial* LandscapeTerrain::GetLeafSurface(const CollisionMesh* mesh, int32_t triangle)
{
    // The collision mesh holds one material index per triangle, which the quad-tree mesh turns
    // into a terrain material. A mesh without indices or a triangle outside it has no surface.
    if (!m_pMesh || !mesh || !mesh->m_Materials || triangle < 0 || triangle >= mesh->m_NbTris)
        return nullptr;
    const TerrainMaterial* material = m_pMesh->GetMaterial(mesh->m_Materials[triangle]);
    return material ? material->surface : nullptr;
}

DecalManagerList* LandscapeTerrain::GetLeafDecals(TerrainLeaf* leaf)
{
    // Decals hang on the level 0 record, whichever level is being drawn. A leaf without that
    // record has no list.
    QuadTreeLeafMesh* record = leaf ? NodeOf(leaf)->levels[0] : nullptr;
    return record ? &record->decals : nullptr;
}

void LandscapeTerrain::ResetDecalLists()
{
    if (m_pMesh)
        m_pMesh->ResetDecalLists();
}

void LandscapeTerrain::ReleaseDecals()
{
    if (m_pMesh)
        m_pMesh->ReleaseDecals();
}

void LandscapeTerrain::SetLeafStamp(TerrainLeaf* leaf, int32_t stamp)
{
    if (leaf)
        NodeOf(leaf)->passStamp = stamp;
}

void LandscapeTerrain::ResetFrameStamps()
{
    if (!m_pMesh)
        return;
    // The walk covers every node, not just the leaves, and ends at the first null from GetNode.
    for (int32_t i = 0; QuadTreeMeshNode* node = m_pMesh->GetNode(i); ++i)
        node->passStamp = 0;
}

int32_t LandscapeTerrain::CollectCollisionMeshesNearPoint(const Vec3& point, const BoundingBox& box, int32_t max,
                                                          CollisionMesh** out)
{
    if (!m_pMesh || max <= 0)
        return 0;
    QuadTreeMeshNode* leaves[TERRAIN_GRID_CELL_LEAVES];
    const int32_t n =
        m_pMesh->CollectLeavesNearPoint(point, box, max < TERRAIN_GRID_CELL_LEAVES ? max : TERRAIN_GRID_CELL_LEAVES,
                                        leaves);
    // Leaves without collision are passed over, so the result can be smaller than n and out is
    // filled without gaps.
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (leaves[i]->collision)
            out[count++] = leaves[i]->collision;
    return count;
}

void LandscapeTerrain::DrawDebugBoxes(bool leavesOnly, uint32_t colour)
{
    if (m_pMesh)
        m_pMesh->DrawBoxes(leavesOnly, colour);
}

const TerrainMaterialBatch* LandscapeTerrain::GetBatch(int32_t buffer, int32_t material) const
{
    // Both counts start at 0, so before the draw buffers are built each request ends here with
    // null.
    if (buffer < 0 || buffer >= m_nDrawBuffers || material < 0 || material >= m_nMaterials)
        return nullptr;
    return &m_aDrawBuffers[buffer].batches[material];
}

}  // namespace Vask
