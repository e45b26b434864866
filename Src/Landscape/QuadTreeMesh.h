#pragma once
// The terrain's geometry: a quad tree whose leaves carry the terrain
// triangles of their square at up to five levels of detail, the textures and
// materials those triangles use, a collision mesh per leaf and a flat grid
// over the leaves for box queries. It is read from the "SLND" chunk of a
// terrain file.
//
// The "SLND" payload, little-endian: i32 version (0x205 or 0x206), i32 node
// count (0: an empty mesh, nothing follows), i32 leaf count, i32 level
// count, i32 (not used), i32 vertex type (1 to 3: the texture-coordinate
// sets), i32 texture count and per texture {i32 n, n bytes of name}, i32
// material count and per material {i32 texture index x 3 (-1 none), i32 n,
// n bytes of surface name, i32 flags, f32 detail value (0x206 only)}, then
// the root node as a chunk {u32 "QNOD", u32 size, node}. A node: i32 level
// count e (0: interior), f32 min x, y, z, max x, y, z; an interior node then
// holds four child chunks {u32 tag, u32 size, node}; a leaf holds e level
// blocks, finest first: {u32 (not used), i32 triangles t, i32 vertices v,
// i32 groups g, g x {i32 first triangle, i32 triangles, u16 material}, t x
// 3 u16 indices, v x {f32 position x 3, f32 normal x 3, u32 colour, f32 u, v
// per texture-coordinate set}}. Triangles are kept reversed: the file's
// (i0, i1, i2) is (i2, i1, i0) in memory.
//
// Walks go without a stack: each node keeps the index of the child being
// visited, and every walk runs back past the root, so a finished walk leaves
// all of them idle. One query at a time (main thread).
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshSystem/DecalManager.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class MemoryChunk;
class Texture;
struct CollisionMesh;
struct SurfaceMaterial;

constexpr int32_t QUAD_TREE_MESH_VERSION_OLD = 0x205;
constexpr int32_t QUAD_TREE_MESH_VERSION = 0x206;
// The tags "SLND" and "QNOD" as they are stored.
constexpr uint32_t TERRAIN_MESH_TAG = 0x444E4C53;
constexpr uint32_t TERRAIN_NODE_TAG = 0x444F4E51;

constexpr int32_t TERRAIN_MAX_LEVELS = 5;
constexpr int32_t TERRAIN_GRID_CELL_LEAVES = 8;
constexpr int32_t TERRAIN_QUERY_MARKS = 512;
constexpr int32_t TERRAIN_RAY_LEAVES = 128;

// Material flags: bit 0 draws with a zero matrix in place of the projection
// input; bit 1 the detail value is above 0.01.
constexpr int32_t TERRAIN_MATERIAL_NO_PROJECTION = 0x1;
constexpr int32_t TERRAIN_MATERIAL_DETAIL = 0x2;

// Node flags: bit 0 a leaf, bit 1 marked by the running box query.
constexpr int16_t TERRAIN_NODE_LEAF = 0x1;
constexpr int16_t TERRAIN_NODE_MARKED = 0x2;

struct TerrainMaterial {
    Texture* textures[3] = {};  // diffuse, detail, lightmap (not owned)
    SurfaceMaterial* surface = nullptr;
    int32_t flags = 0;
    float detail = 0.0f;
};

struct LeafMeshGroup {
    int32_t triangleCount;
    int32_t firstTriangle;
    TerrainMaterial* material;
    int32_t materialIndex;
};

// The triangles of one leaf at one level of detail.
struct QuadTreeLeafMesh {
    int32_t groupCount = 0;
    LeafMeshGroup* groups = nullptr;
    uint16_t* indices = nullptr;  // 3 per triangle
    int32_t triangleCount = 0;
    Vec3* positions = nullptr;
    Vec3* normals = nullptr;
    uint32_t* colours = nullptr;
    float* texCoords[3] = {};  // (u, v) pairs per texture-coordinate set
    int32_t vertexCount = 0;
    int32_t firstVertexInPool = 0;    // set by the draw buffers
    int32_t firstVertexInBuffer = 0;  // set by the draw buffers
    int32_t firstIndex = -1;          // in this frame's index data
    uint16_t drawBuffer = 0;
    uint8_t special = 0;  // a group's material has TERRAIN_MATERIAL_DETAIL
    DecalManagerList decals;
    std::unique_ptr<uint8_t[]> storage;  // the arrays above, one block
};

// A node of the tree. The world sees the nodes as its terrain leaves.
struct TerrainLeaf {};

struct QuadTreeMeshNode : TerrainLeaf {
    QuadTreeMeshNode* children[4] = {};
    QuadTreeMeshNode* parent = nullptr;
    QuadTreeLeafMesh* levels[TERRAIN_MAX_LEVELS] = {};
    QuadTreeLeafMesh* current = nullptr;  // the level chosen for this frame
    CollisionMesh* collision = nullptr;
    int16_t iterator = -1;
    int16_t flags = 0;
    float sortKey = 0.0f;
    int32_t passStamp = 0;
    BoundingBox box{};

    bool IsLeaf() const { return (flags & TERRAIN_NODE_LEAF) != 0; }
};

struct TerrainGridCell {
    QuadTreeMeshNode* leaves[TERRAIN_GRID_CELL_LEAVES];
    int32_t count;
};

// A leaf a segment crosses: the caller's tag and the squared distance from
// the segment's start to the centre of the leaf's box.
struct TerrainSegmentHit {
    QuadTreeMeshNode* leaf;
    int32_t tag;
    float distanceSq;
};

class QuadTreeMesh {
public:
    QuadTreeMesh();
    ~QuadTreeMesh();
    QuadTreeMesh(const QuadTreeMesh&) = delete;
    QuadTreeMesh& operator=(const QuadTreeMesh&) = delete;

    // Reads the "SLND" payload from the chunk's cursor, with the texture
    // folder before every texture name and at most levelLimit levels. A
    // damaged payload is logged and refused; the caller releases the mesh.
    bool Load(MemoryChunk* chunk, const char* textureFolder, int32_t levelLimit);
    // A file whose content is one "SLND" chunk.
    bool LoadFile(const char* path, const char* textureFolder, int32_t levelLimit);
    // Vertex format 7, 8 or 9 for vertex type 1, 2 or 3; any other type is
    // fatal.
    void SetVertexType(int32_t type);
    void Release();

    // One collision mesh per leaf from its finest level, with a material
    // byte per triangle; the bytes built (0 when already built).
    int32_t BuildCollision();
    // The grid over the leaves, centred on the origin.
    void BuildGrid(int32_t columns, int32_t rows, float width, float depth);

    // The collision meshes (or the leaves) of the leaves whose boxes overlap
    // the box (touching counts), each once, at most max; 0 before the grid
    // is built.
    int32_t CollectLeavesInBox(const BoundingBox& box, int32_t max, CollisionMesh** out);
    int32_t CollectLeafNodesInBox(const BoundingBox& box, int32_t max, QuadTreeMeshNode** out);
    // The leaves with collision data whose boxes the segment crosses, at
    // most max, in walk order.
    int32_t CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentHit* out, int32_t max,
                                   int32_t tag);
    // The terrain height under the point; false outside the grid or with no
    // terrain below.
    bool GetGroundHeight(const Vec3& point, float* height);
    // The first terrain triangle along the segment: its leaf's collision
    // mesh (null when none), the triangle and the point hit.
    CollisionMesh* RayCast(const Vec3& start, const Vec3& end, int32_t* triangle, Vec3* hit);
    // Of the leaves with collision data the segment crosses, the one whose
    // box centre lies nearest the start; its box copied out when asked.
    CollisionMesh* FindNearestLeafOnSegment(const Vec3& start, const Vec3& end, BoundingBox* box);
    // The leaves of the point's grid cell, and of the cells around it when
    // the cell does not hold the box, whose boxes overlap the box in x and z.
    int32_t CollectLeavesNearPoint(const Vec3& point, const BoundingBox& box, int32_t max, QuadTreeMeshNode** out);

    void ResetDecalLists();
    void ReleaseDecals();
    void DrawBoxes(bool leavesOnly, uint32_t colour);

    QuadTreeMeshNode* GetRoot() const { return m_pRoot; }
    int32_t GetLevelCount() const { return m_iLevelCount; }
    int32_t GetLeafCount() const { return m_iLeafCount; }
    int32_t GetNodeCount() const { return m_iNodeCount; }
    int32_t GetNodesUsed() const { return m_iNodesUsed; }
    QuadTreeMeshNode* GetNode(int32_t i) const { return i >= 0 && i < m_iNodesUsed ? &m_aNodes[i] : nullptr; }
    // The records of a level in file order.
    QuadTreeLeafMesh* GetLevelRecords(int32_t level) const;
    int32_t GetLevelRecordCount(int32_t level) const;
    int32_t GetLevelTriangles(int32_t level) const;
    int32_t GetLevelVertices(int32_t level) const;
    int32_t GetMaterialCount() const { return m_iMaterialCount; }
    TerrainMaterial* GetMaterial(int32_t i) const
    {
        return i >= 0 && i < m_iMaterialCount ? &m_aMaterials[i] : nullptr;
    }
    int32_t GetTextureCount() const { return m_iTextureCount; }
    Texture* GetTexture(int32_t i) const { return i >= 0 && i < m_iTextureCount ? m_apTextures[i] : nullptr; }
    int32_t GetVertexFormat() const { return m_iVertexFormat; }
    int32_t GetVertexStride() const { return m_iVertexStride; }
    int32_t GetTexCoordSets() const { return m_iTexCoordSets; }
    bool HasGrid() const { return m_aCells != nullptr; }

    // Calls enter(node) for every node the walk reaches, the root first;
    // the walk goes below an interior node only when enter returns true.
    template <class Enter>
    void Walk(Enter&& enter);

private:
    struct Level {
        std::unique_ptr<QuadTreeLeafMesh[]> records;
        int32_t used = 0;
        int32_t triangles = 0;
        int32_t vertices = 0;
    };
    class Reader;

    int32_t CellColumn(float x) const;
    int32_t CellRow(float z) const;
    // The leaves of the grid cells under the box's x and z, each once, that
    // pass the test, at most max; calls take(leaf, index) for each.
    template <class Test, class Take>
    int32_t CollectFromGrid(const BoundingBox& box, int32_t max, Test&& test, Take&& take);
    void ReleaseRecord(QuadTreeLeafMesh& record);

    // Scratch of RayCast.
    QuadTreeMeshNode* m_apRayLeaves[TERRAIN_RAY_LEAVES] = {};
    // The collision grid.
    std::unique_ptr<TerrainGridCell[]> m_aCells;
    int32_t m_iColumns = 0;
    int32_t m_iRows = 0;
    float m_fInvCellWidth = 0.0f;
    float m_fInvCellDepth = 0.0f;
    float m_fCellWidth = 0.0f;
    float m_fCellDepth = 0.0f;
    float m_fGridX = 0.0f;
    float m_fGridZ = 0.0f;
    int32_t m_iColumnOffset = 0;
    int32_t m_iRowOffset = 0;
    // The tree.
    QuadTreeMeshNode* m_pRoot = nullptr;
    std::unique_ptr<QuadTreeMeshNode[]> m_aNodes;
    int32_t m_iNodesUsed = 0;
    Level m_aLevels[TERRAIN_MAX_LEVELS];
    int32_t m_iLevelCount = 0;
    int32_t m_iLeafCount = 0;
    std::unique_ptr<CollisionMesh[]> m_aCollisionMeshes;
    int32_t m_iCollisionMeshesUsed = 0;
    int32_t m_iNodeCount = 0;
    std::unique_ptr<Texture*[]> m_apTextures;  // one reference each
    int32_t m_iTextureCount = 0;
    std::unique_ptr<TerrainMaterial[]> m_aMaterials;
    int32_t m_iMaterialCount = 0;
    int32_t m_iVertexFormat = TERRAIN_NO_FORMAT_OVERRIDE;
    int32_t m_iVertexStride = 0;
    int32_t m_iTexCoordSets = 0;
    // The box queries' marks.
    QuadTreeMeshNode* m_apMarked[TERRAIN_QUERY_MARKS] = {};
    // The limits of a grid cell and of a query's marks met (reported once).
    bool m_bCellFullWarned = false;
    bool m_bMarksFullWarned = false;
};

template <class Enter>
void QuadTreeMesh::Walk(Enter&& enter)
{
    QuadTreeMeshNode* node = m_pRoot;
    while (node) {
        if (node->iterator == -1) {
            if (!enter(node) || node->IsLeaf()) {
                node = node->parent;
                continue;
            }
            node->iterator = 0;
        }
        if (node->iterator < 4) {
            node = node->children[node->iterator++];
        } else {
            node->iterator = -1;
            node = node->parent;
        }
    }
}

}  // namespace Vask
