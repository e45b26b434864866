#pragma once
// The terrain of a level: the quad-tree mesh and the height map of its
// terrain file, the landscape shaders of its two drivers, the buffers that
// hold its vertices, and the lists of the leaves visible in the frame with
// their draw batches.
//
// The terrain file is a sequence of chunks {u32 tag, u32 size, payload} to
// its end: "SLND" the mesh (QuadTreeMesh.h), "HTMP" the height map
// (HeightMap.h); other tags are skipped.
//
// Each frame the world sets the fog and detail ranges, the shader inputs and
// the condition key, lets SelectLevels pick every visible leaf's level of
// detail for the camera, and draws. A leaf at distance d from the camera is
// drawn at level floor(d^2 / land_loddist^2) (at most land_maxlod). Groups
// of one material in one buffer go out in one draw over the vertices they
// span; leaves with a key of their own, or with detail materials near the
// camera, are drawn group by group with their technique.
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Landscape/HeightMap.h"
#include "Landscape/QuadTreeMesh.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IndexBuffer;
class RenderStateBlock;
class ShaderFX;
class ShaderFXRenderPass;
class VertexBuffer;
class VertexFormat;

extern ConVar land_static;
extern ConVar land_maxlod;
extern ConVar land_loddist;
extern ConVar l_detailmap_optimize;

// Per-frame limits.
constexpr int32_t TERRAIN_MAX_VISIBLE = 512;
constexpr int32_t TERRAIN_MAX_ENTRIES = 1024;
constexpr int32_t TERRAIN_MAX_LINKS = 1024;
constexpr int32_t TERRAIN_MAX_LEAF_PASS = 256;
// The most vertices one buffer holds: 16-bit indices reach them all.
constexpr int32_t TERRAIN_STATIC_BUFFER_VERTICES = 65530;
constexpr int32_t TERRAIN_DYNAMIC_VERTICES = 65536;

// Flags of BuildDrawBuffers and Load.
constexpr int32_t TERRAIN_STATIC_BUFFERS = 0x1;
constexpr int32_t TERRAIN_STATIC_INDICES = 0x2;

// The detail technique's key bit; a key with low bits set falls back to
// the key with them cleared and this bit.
constexpr uint32_t TERRAIN_DETAIL_KEY = 0x80000000u;
constexpr uint32_t TERRAIN_FALLBACK_KEY = 0x10000000u;

// Writes a record's vertices in a terrain vertex format (position, normal,
// colour, then the texture-coordinate sets the stride holds; sets the mesh
// lacks are zero).
void FillTerrainVertices(const QuadTreeLeafMesh& record, int32_t stride, uint8_t* out);

// The technique of a key in an effect: the key's own, else (for a key with
// any of its low four bits) the key with those cleared and bit 28 set, else
// the effect's default.
ShaderFXRenderPass* FindTerrainTechnique(ShaderFX* shader, uint32_t key);

struct TerrainDriver {
    // Global texture slots of "diffuse", "detail", "lightmap", "shadowMap1"
    // and "shadowMap2" (-1 when the shader has none).
    int32_t slots[5] = {-1, -1, -1, -1, -1};
    ShaderFX* lightmapped = nullptr;  // the shader's variant of key 4, else the shader
    ShaderFX* shader = nullptr;       // one reference held
};

struct TerrainBatchLink {
    QuadTreeLeafMesh* record;
    LeafMeshGroup* group;
    TerrainVisibleLeaf* leaf;
    TerrainBatchLink* next;
};

// The groups of one material in one draw buffer this frame.
struct TerrainMaterialBatch {
    TerrainMaterial* material = nullptr;
    int32_t firstIndex = 0;
    int32_t triangleCount = 0;
    int32_t vertexSpan = 0;
    int32_t firstVertex = 1000000;
    TerrainBatchLink* head = nullptr;
    TerrainBatchLink** tail = &head;
};

struct TerrainDrawBuffer {
    VertexBuffer* vertices = nullptr;  // a static range, or the dynamic range (not owned)
    TerrainMaterialBatch* batches = nullptr;
    uint16_t* deferred = nullptr;
    int32_t deferredCount = 0;
    int32_t groups = 0;
};

struct TerrainDrawEntry {
    QuadTreeLeafMesh* record;
    LeafMeshGroup* group;
    TerrainVisibleLeaf* leaf;
    ShaderFXRenderPass* technique;
    TerrainDrawBuffer* buffer;
};

class LandscapeTerrain final : public Terrain {
public:
    LandscapeTerrain();
    ~LandscapeTerrain() override;

    // ---- The world's terrain -------------------------------------------
    int32_t CollectLeavesInBox(const BoundingBox& box, int32_t max, TerrainLeaf** out) override;
    int32_t CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentLeaf* out,
                                   int32_t max) override;
    CollisionMesh* GetLeafCollision(TerrainLeaf* leaf) override;
    uint32_t GetLeafFlags(const TerrainLeaf* leaf) const override;
    const BoundingBox& GetLeafBox(const TerrainLeaf* leaf) const override;
    SurfaceMaterial* GetLeafSurface(const CollisionMesh* mesh, int32_t triangle) override;
    DecalManagerList* GetLeafDecals(TerrainLeaf* leaf) override;
    void ResetDecalLists() override;
    void ReleaseDecals() override;

    // ---- Loading (TerrainFile.cpp) ------------------------------------
    // The "Terrain" block: "Textures" (the folder of the terrain's textures)
    // and "TerrainSLD" (the terrain file).
    bool Load(const VScriptNode* block, int32_t flags, int32_t formatOverride) override;
    bool LoadFile(const char* path, int32_t flags, int32_t formatOverride);
    void BuildDrawBuffers(int32_t flags);

    // ---- Drawing (TerrainDraw.cpp) --------------------------------------
    void SelectDriver(int32_t driver) override;
    void SetDriverShader(int32_t driver, const char* shaderName) override;
    void SetConditionKey(uint32_t key, bool lightmapped) override;
    void SetFogRange(float start, float end) override;
    void SetDetailRange(float start, float end) override;
    void SetShaderInput(int32_t kind, const void* value) override;
    const void* GetShaderInput(int32_t kind) const;
    void SelectLevels(Camera* camera) override;
    void Draw(Camera* camera, bool rebuild) override;
    void DrawWithTechnique(Camera* camera, int32_t techniqueIndex, bool rebuild) override;
    void DrawLeafPass(const TerrainLeafPass& pass) override;
    int32_t GetVisibleLeafCount() const override { return m_nVisible; }
    TerrainVisibleLeaf* GetVisibleLeaves() override { return m_aVisible; }
    void SetLeafStamp(TerrainLeaf* leaf, int32_t stamp) override;
    void ResetFrameStamps() override;
    // The collision meshes of up to 8 leaves near the point.
    int32_t CollectCollisionMeshesNearPoint(const Vec3& point, const BoundingBox& box, int32_t max,
                                            CollisionMesh** out);
    void DrawDebugBoxes(bool leavesOnly, uint32_t colour);
    void DrawNodeBoxes(uint32_t colour) override { DrawDebugBoxes(false, colour); }

    QuadTreeMesh* GetMesh() const { return m_pMesh.get(); }
    const HeightMap& GetHeightMap() const { return m_HeightMap; }
    const char* GetTextureFolder() const { return m_sTextureFolder.c_str(); }
    int32_t GetVertexFormat() const { return m_iVertexFormat; }
    int32_t GetDrawBufferCount() const { return m_nDrawBuffers; }
    // Whether the frame writes the visible leaves' vertices (the dynamic
    // range) or only its indices (the static ranges).
    bool WritesVerticesEachFrame() const { return m_pDynamicVertices != nullptr; }
    bool IsFrameReady() const { return m_bFrameReady; }
    int32_t GetCulledCount() const { return m_nCulled; }
    int32_t GetVisibleVertices() const { return m_nVisibleVertices; }
    int32_t GetVisibleTriangles() const { return m_nVisibleTriangles; }
    int32_t GetEntryCount() const { return m_nEntries; }
    int32_t GetLinkCount() const { return m_nLinks; }
    const TerrainDrawEntry& GetEntry(int32_t i) const { return m_aEntries[m_awEntryOrder[i]]; }
    const TerrainMaterialBatch* GetBatch(int32_t buffer, int32_t material) const;
    ShaderFXRenderPass* GetMainTechnique() const { return m_pMainTechnique; }
    ShaderFXRenderPass* GetDetailTechnique() const { return m_pDetailTechnique; }
    const TerrainDriver& GetDriver(int32_t i) const { return m_aDrivers[i]; }
    const float* GetFogVector() const { return m_afFog; }
    const float* GetDetailVector() const { return m_afDetail; }

private:
    // The current driver's shader for lookups: its lightmapped variant while
    // lightmapped.
    ShaderFX* LookupShader() const;
    void PickTechniques();
    // Static vertex ranges for the records of the first `levels` levels,
    // written once: false when they cannot be made (fatal when `fatal`).
    bool FillStaticBuffers(int32_t levels, bool fatal);
    void BuildLists(Camera* camera);
    bool FillVertices();
    bool FillIndices();
    // The frame's lists and buffers: built anew, or, without rebuild, the
    // indices written again when a light pass wrote over them.
    bool PrepareFrame(Camera* camera, bool rebuild);
    // Binds a draw buffer's vertices when it is not the bound one.
    void BindBuffer(TerrainDrawBuffer* buffer);
    void SetMaterialTextures(const TerrainMaterial* material);
    // The constants a state block declares, for the main draw (main) or for a
    // technique draw.
    void SetPassConstants(RenderStateBlock* block, bool main);
    void DrawBatches(ShaderFXRenderPass* technique, bool main, bool deferredOnly);
    void DrawEntries(bool main, ShaderFXRenderPass* only);
    void DrawGroup(const QuadTreeLeafMesh* record, const LeafMeshGroup* group, TerrainDrawBuffer* buffer);
    void BeginDraw(Camera* camera);

    // The frame's lists.
    TerrainDrawEntry m_aEntries[TERRAIN_MAX_ENTRIES];
    uint16_t m_awEntryOrder[TERRAIN_MAX_ENTRIES];
    int32_t m_nEntries = 0;
    QuadTreeLeafMesh* m_apPassRecords[TERRAIN_MAX_LEAF_PASS];
    LeafMeshGroup* m_apPassGroups[TERRAIN_MAX_LEAF_PASS];
    uint16_t m_awPassOrder[TERRAIN_MAX_LEAF_PASS];
    ShaderFXRenderPass* m_pMainTechnique = nullptr;
    ShaderFXRenderPass* m_pDetailTechnique = nullptr;
    uint32_t m_dwConditionKey = 0;
    bool m_bLightmapped = false;
    const float* m_pVSConstants = nullptr;
    int32_t m_nVSConstants = 0;
    const float* m_pPSConstants = nullptr;
    int32_t m_nPSConstants = 0;
    int32_t m_nCulled = 0;
    float m_afFog[4] = {1100.0f, 1500.0f, 0.0025f, 0.0f};
    float m_afDetail[4] = {1100.0f, 1500.0f, 0.0025f, 1.0f};
    Texture* m_pShadowMap1 = nullptr;
    Texture* m_pShadowMap2 = nullptr;
    const Matrix* m_pProjection = nullptr;
    const Matrix* m_pProjection2 = nullptr;
    Matrix m_ProjectionT;   // the two above transposed for the shaders
    Matrix m_Projection2T;
    int32_t m_nVisibleVertices = 0;
    int32_t m_nVisibleTriangles = 0;
    TerrainVisibleLeaf m_aVisible[TERRAIN_MAX_VISIBLE];
    int32_t m_nVisible = 0;
    std::unique_ptr<QuadTreeMesh> m_pMesh;
    String m_sTextureFolder;
    TerrainDriver* m_pDriver = nullptr;
    TerrainDriver m_aDrivers[2];
    TerrainBatchLink m_aLinks[TERRAIN_MAX_LINKS];
    int32_t m_nLinks = 0;
    std::unique_ptr<uint16_t[]> m_pDeferredStorage;
    std::unique_ptr<TerrainMaterialBatch[]> m_aBatches;
    std::unique_ptr<TerrainDrawBuffer[]> m_aDrawBuffers;
    int32_t m_nDrawBuffers = 0;
    int32_t m_nMaterials = 0;
    VertexFormat* m_pVertexFormat = nullptr;
    int32_t m_iVertexFormat = 0;
    IndexBuffer* m_pIndexRange = nullptr;
    VertexBuffer* m_pDynamicVertices = nullptr;
    std::unique_ptr<VertexBuffer*[]> m_apStaticVertices;  // each range released by hand to its pool
    bool m_bStaticLevels = false;  // the static ranges hold every level, not the finest alone
    bool m_bIndexDataStale = true;
    int32_t m_iDriver = -1;
    bool m_bFrameReady = false;
    Texture* m_pLightmap = nullptr;
    HeightMap m_HeightMap;
    Matrix m_ZeroMatrix{};
    float m_afAmbient[4] = {1.0f, 1.0f, 1.0f, 1.0f};

    // Drawing state of one draw call.
    Camera* m_pCamera = nullptr;
    Matrix m_TransformT{};
    Matrix m_ViewT{};
    float m_afCamera[4] = {};
    TerrainDrawBuffer* m_pBoundBuffer = nullptr;
    bool m_bZeroProjection = false;
    RenderStateBlock* m_pBlock = nullptr;
    // Limits met this run, reported once each.
    bool m_bWarnedVisible = false;
    bool m_bWarnedEntries = false;
    bool m_bWarnedLinks = false;
    bool m_bWarnedVertices = false;
};

}  // namespace Vask
