#pragma once
// Stencil shadow volumes. For a light position a mesh's faces split into
// faces towards the light and dark faces; the edges between the two sets
// form the silhouette, each silhouette edge is pulled away from the light
// into a quad, and optional caps close the volume.
//
// ShadowVolume: the per-mesh edge data shared by every object of the mesh,
// loaded from a model's "SVOL" record or built from the mesh's triangles.
// ShadowVolumeInstance: one object's state: its last light, optional working
// arrays of its own, or (static mode) its geometry built once into pooled
// buffers. Skinned meshes are posed once per frame into a process-wide frame
// pool before their silhouette is computed.
//
// The "SVOL" payload, little-endian: u32 vertex count V, V x 3 f32, u32 face
// count F, F x 3 u16, u32 edge count E, E x {u16 first face, u16 second face
// (0xFFFF none), u16 start vertex, u16 end vertex}, u32 normal count N (at
// least F), N x 3 f32, u32 bones per vertex K, then when K > 0 V x K x {u16
// bone, f32 weight}.
#include "Animation/MeshGeometry.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IndexBuffer;
class MemoryChunk;
class SkeletonContext;
class VertexBuffer;

constexpr uint32_t SHADOW_NO_FACE = 0xFFFFFFFFu;
// The second face of a stored edge that has none.
constexpr uint16_t SHADOW_STORED_NO_FACE = 0xFFFF;

// Parts of a fill.
constexpr uint32_t SHADOW_SIDES = 0x1;
constexpr uint32_t SHADOW_NEAR_CAP = 0x2;
constexpr uint32_t SHADOW_FAR_CAP = 0x4;
constexpr uint32_t SHADOW_BOTH_CAPS = 0x8;  // every face once, in face order

// Instance flags.
constexpr int32_t SHADOW_INSTANCE_STATIC = 0x1;
constexpr int32_t SHADOW_INSTANCE_OWN_ARRAYS = 0x2;
constexpr int32_t SHADOW_INSTANCE_USE_OWN = 0x4;
constexpr int32_t SHADOW_INSTANCE_SHOWN = 0x8;
constexpr int32_t SHADOW_INSTANCE_FOLLOW_MASK = 0x10;

// Entries of one block of the frame pool.
constexpr int32_t SHADOW_POOL_BLOCK = 32768;

// An edge between two faces; start to end runs in its first face's winding.
// The faces are 32-bit in memory, so "none" never names a real face.
struct ShadowVolumeEdge {
    uint32_t face[2];
    uint32_t start;
    uint32_t end;
};

// Where a silhouette computation writes: the dark-face bits, the edge list
// (closed: silhouette edge indices; open: one crossing counter per edge) and
// the counts.
struct ShadowSilhouette {
    uint32_t* darkBits = nullptr;
    int32_t* edgeList = nullptr;
    int32_t silhouetteCount = 0;
    int32_t sideVertices = 0;
    int32_t sideIndices = 0;
    int32_t darkFaces = 0;
};

class ShadowVolumeInstance;

class ShadowVolume {
public:
    ShadowVolume();
    ~ShadowVolume();
    ShadowVolume(const ShadowVolume&) = delete;
    ShadowVolume& operator=(const ShadowVolume&) = delete;

    void Release();

    // Builds the edges over the mesh's triangles (borrowing its positions
    // and skin). False for no or more than 65535 vertices or faces, and for
    // a face whose edge cannot be found.
    bool BuildFromMesh(const MeshGeometry& mesh);
    // Reads an "SVOL" payload from the chunk's cursor to its end. A damaged
    // payload (a zero count, a count or an index beyond what it holds) is
    // refused with a warning.
    bool Read(MemoryChunk& chunk);

    void AddEdge(uint32_t a, uint32_t b, uint32_t face);
    // Index of the edge between the two vertices (either direction), -1
    // when there is none.
    int32_t FindEdge(uint32_t a, uint32_t b) const;

    // The silhouette for a light (mesh space) into the volume's own working
    // arrays; the work vertices end up extruded by extrusion away from the
    // light.
    void ComputeSilhouette(const Vec3& light, float extrusion, int32_t* sideVertices, int32_t* sideIndices,
                           int32_t* darkFaces);
    // Writes the parts of the last silhouette: vertices (3 floats each) and
    // 16-bit indices from 0. Returns the vertices written; 0 when there are
    // more than 16-bit indices can address.
    int32_t Fill(float* vertices, uint16_t* indices, uint32_t parts);

    bool InitInstance(ShadowVolumeInstance& instance, bool ownArrays, bool ownExtruded, bool isStatic);

    int32_t GetVertexCount() const { return m_iVertexCount; }
    int32_t GetFaceCount() const { return m_iFaceCount; }
    int32_t GetEdgeCount() const { return m_Edges.Count(); }
    const ShadowVolumeEdge& GetEdge(int32_t i) const { return m_Edges[i]; }
    const uint16_t* GetFaces() const { return m_pFaces; }
    const Vec3* GetPositions() const { return m_pPositions; }
    const Vec3* GetFaceNormals() const { return m_pFaceNormals.get(); }
    const Vec3* GetWorkVertices() const { return m_pWork.get(); }
    Vec3* GetWorkVertices() { return m_pWork.get(); }
    const int32_t* GetEdgeList() const { return m_pEdgeList.get(); }
    int32_t GetSilhouetteCount() const { return m_Silhouette.silhouetteCount; }
    bool IsDark(int32_t face) const
    {
        VASK_DEBUG_ASSERT(face >= 0 && face < m_iFaceCount);
        return (m_pDarkBits[face >> 5] >> (face & 31)) & 1u;
    }
    bool IsClosed() const { return m_bClosed; }
    const SkinRecord* GetSkin() const { return m_pSkin; }
    int32_t GetBonesPerVertex() const { return m_iBonesPerVertex; }
    bool IsSkinned() const { return m_pSkin && m_iBonesPerVertex > 0; }
    void SetPositionsOverride(const Vec3* positions) { m_pPositionsOverride = positions; }
    void SetNormalsOverride(const Vec3* normals) { m_pNormalsOverride = normals; }

    // The silhouette of positions and face normals into target; work gets
    // the light-to-vertex vectors.
    void Classify(const Vec3* positions, const Vec3* normals, const Vec3& light, Vec3* work,
                  ShadowSilhouette& target) const;
    // Every work vector becomes position + extrusion x its direction.
    void Extrude(const Vec3* positions, Vec3* work, float extrusion) const;
    // Writes caps and sides of a silhouette; capsFirst puts the caps first
    // and takes both caps as every face in order.
    int32_t WriteGeometry(const Vec3* positions, const Vec3* extruded, const ShadowSilhouette& silhouette,
                          uint32_t parts, bool capsFirst, float* vertices, uint16_t* indices) const;

private:
    bool AllocateWork();
    bool BuildFaceEdges();
    void ComputeFaceNormals();

    GrowArray<ShadowVolumeEdge> m_Edges{256};
    std::unique_ptr<Vec3[]> m_pFaceNormals;
    std::unique_ptr<Vec3[]> m_pWork;
    std::unique_ptr<uint32_t[]> m_pDarkBits;
    int32_t m_iDarkWords = 0;
    std::unique_ptr<int32_t[]> m_pEdgeList;
    ShadowSilhouette m_Silhouette;
    std::unique_ptr<uint32_t[]> m_pFaceEdges;
    bool m_bClosed = false;
    bool m_bManyFaceEdge = false;  // an edge of three or more faces
    const uint16_t* m_pFaces = nullptr;
    const Vec3* m_pPositions = nullptr;
    int32_t m_iFaceCount = 0;
    int32_t m_iVertexCount = 0;
    std::unique_ptr<uint16_t[]> m_pOwnedFaces;
    std::unique_ptr<Vec3[]> m_pOwnedPositions;
    const Vec3* m_pPositionsOverride = nullptr;
    const Vec3* m_pNormalsOverride = nullptr;
    const SkinRecord* m_pSkin = nullptr;
    std::unique_ptr<SkinRecord[]> m_pOwnedSkin;
    int32_t m_iBonesPerVertex = 0;
    // Build-time lookup of edges by their two vertices.
    struct EdgeIndex;
    std::unique_ptr<EdgeIndex> m_pEdgeIndex;
};

class ShadowVolumeInstance {
public:
    ShadowVolumeInstance() = default;
    ~ShadowVolumeInstance() { Release(); }
    ShadowVolumeInstance(const ShadowVolumeInstance&) = delete;
    ShadowVolumeInstance& operator=(const ShadowVolumeInstance&) = delete;

    void Release();
    void FreeBuffers();
    // Off clears bit 4; on sets it only with arrays of its own (bit 2).
    void SetUseOwnData(bool on);

    // The silhouette for a light in mesh space.
    void Update(const Vec3& light, float extrusion);
    // Fills the ranges with the chosen parts of the last update; returns the
    // primitive count (0 when there is nothing to draw or the ranges cannot
    // hold it) and the vertices written.
    int32_t Fill(VertexBuffer* vertexRange, IndexBuffer* indexRange, int32_t* written, bool sides, bool nearCap,
                 bool farCap);
    // Static mode: sides, far cap and near cap built once into static pool
    // ranges of its own.
    bool BuildStatic(const Vec3& light, float extrusion);
    // The primitives to draw from the static ranges.
    int32_t GetDrawCounts(int32_t* vertexCount, bool nearCap, bool farCap) const;
    // This frame's skinned positions and face normals from the context.
    void UpdateSkinned();

    std::unique_ptr<uint32_t[]> m_pDarkBits;
    int32_t m_iDarkWords = 0;
    ShadowVolume* m_pVolume = nullptr;
    std::unique_ptr<int32_t[]> m_pEdgeList;
    int32_t m_iSilhouetteCount = 0;
    int32_t m_iSideVertices = 0;
    int32_t m_iSideIndices = 0;
    int32_t m_iDarkFaces = 0;
    std::unique_ptr<Vec3[]> m_pExtruded;
    Vec3 m_Light = {0.0f, 0.0f, 0.0f};
    float m_fExtrusion = 0.0f;
    VertexBuffer* m_pStaticVertices = nullptr;
    IndexBuffer* m_pStaticIndices = nullptr;
    int32_t m_iFlags = 24;
    const Vec3* m_pPositionsOverride = nullptr;
    SkeletonContext* m_pContext = nullptr;
    Vec3* m_pSkinnedPositions = nullptr;
    Vec3* m_pSkinnedNormals = nullptr;
    int32_t m_iFrameStamp = -1;

private:
    bool IsSkinned() const;
    ShadowSilhouette OwnSilhouette() const;
};

// The frame pool of skinned shadow data.
void AddShadowPoolUser();
void RemoveShadowPoolUser();
// Once per frame: the pool starts over, as one block when the last frame
// needed more than one.
void ResetShadowSkinPool();
void SetShadowFrame(int32_t stamp);
int32_t GetShadowFrame();
// n entries for this frame; a request larger than a block gets a block of
// its own size.
Vec3* TakeShadowPoolEntries(int32_t n);
// Whether the pool exists, and its current block's size (tests).
bool HasShadowSkinPool();
int32_t GetShadowPoolBlockSize();

}  // namespace Vask
