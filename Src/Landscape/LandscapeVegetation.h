#pragma once
// The vegetation of a level: placed copies (instances) of a few static
// models (trees, bushes, grass clumps) read from a vegetation map ("GEVS"),
// held in a grid of cells that matches the world's quad tree. Each cell
// lists the instances whose boxes touch it; a tree of nodes over the cells
// serves the visibility walk; a box query returns the collidable instances
// of a region, each once, through the query stamp. The wind moves the
// instances through a table of summed sines.
#include "Core/BoundingBox.h"
#include "Core/ChunkPool.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class BatchedMesh;
class QuadTreeMesh;
class RenderableBuffer;
class ShaderFX;
class ShaderFXRenderPass;
class Texture;
struct CollisionMesh;
struct VegetationMapCursor;

extern ConVar r_vegbatches_lod0;
extern ConVar r_vegbatches_lod1;
extern ConVar r_grassdist;
extern ConVar r_grassdetail;
extern ConVar r_veg;
extern ConVar r_sortveg;
extern ConVar r_vegalpha;
extern ConVar r_vegalphazw;
extern ConVar r_vegbendcameraview;
extern ConVar r_grass;

// Object flags.
constexpr uint32_t VEGETATION_CAST_SHADOW = 0x1;
constexpr uint32_t VEGETATION_LOADER_CLEARED = 0x8;
constexpr uint32_t VEGETATION_COLLIDE = 0x10;
constexpr uint32_t VEGETATION_ALPHA_SORTED = 0x100;
constexpr uint32_t VEGETATION_SKIPPABLE = 0x200;
constexpr uint32_t VEGETATION_HAS_FADE = 0x1000000;
constexpr uint32_t VEGETATION_HAS_LOD = 0x2000000;

// The map file: its tag (the bytes "GEVS"), its versions and the size of
// an instance record.
constexpr uint32_t VEGETATION_MAP_TAG = 0x53564547;
constexpr int32_t VEGETATION_VERSION_262 = 262;
constexpr int32_t VEGETATION_VERSION_263 = 263;
constexpr uint32_t VEGETATION_INSTANCE_BYTES = 55;
// A counted string keeps at most this many bytes (the terminator included).
constexpr uint32_t VEGETATION_NAME_SIZE = 512;
// Lists of a cell count in 16 bits.
constexpr int32_t VEGETATION_CELL_LIST_MAX = 0xFFFF;
// The copies of a batch: each takes four vertex registers (five in the
// shadow pass) beside the pass's own, within 256.
constexpr int32_t VEGETATION_MAX_COPIES = 40;
// The wind: 16 vectors over a table of 1024 samples.
constexpr int32_t VEGETATION_WIND_PHASES = 16;
constexpr int32_t VEGETATION_WIND_SAMPLES = 1024;
constexpr float VEGETATION_DEFAULT_VIEW = 300.0f;
// A model level keeps at most three material groups.
constexpr int32_t VEGETATION_MAX_GROUPS = 3;
// The frame's opaque and alpha-tested lists of draw items, and the copies
// of one run of alpha-sorted instances.
constexpr int32_t VEGETATION_MAX_DRAW_ITEMS = 512;
constexpr int32_t VEGETATION_MAX_ALPHA_RUN = 20;
// The alpha arrays are indexed in 16 bits.
constexpr int32_t VEGETATION_MAX_ALPHA_ENTRIES = 0xFFFF;

// The vertex registers of the vegetation's shaders: the pass's camera
// values (view, projection, camera world and view-projection transposed,
// four rows each, and the camera position), the fade block, then three
// rows of placement per copy and one wind row per copy.
constexpr uint32_t VEGETATION_VS_VIEW = 0;
constexpr uint32_t VEGETATION_VS_PROJECTION = 4;
constexpr uint32_t VEGETATION_VS_CAMERA_WORLD = 8;
constexpr uint32_t VEGETATION_VS_VIEW_PROJECTION = 12;
constexpr uint32_t VEGETATION_VS_CAMERA_POSITION = 16;
constexpr uint32_t VEGETATION_VS_FADE = 17;
constexpr uint32_t VEGETATION_VS_FOG = 18;
constexpr uint32_t VEGETATION_VS_ROWS = 20;
constexpr uint32_t VEGETATION_VS_WIND = VEGETATION_VS_ROWS + 3 * VEGETATION_MAX_COPIES;
// The technique keys of a batched effect.
constexpr uint32_t VEGETATION_KEY_PLAIN = 0;
constexpr uint32_t VEGETATION_KEY_BEND_CAMERA_VIEW = 48;
// The render flags of the batched variant of a material's effect.
constexpr uint32_t VEGETATION_BATCHED_VARIANT = 10;

// What the shaders fade a copy by: out between the two squared distances.
struct VegetationFade {
    float startSq = 0.0f;
    float endSq = 0.0f;
    float inverseRange = 0.0f;
    float zero = 0.0f;
};

class VegetationInstance;
struct VegetationObject;

// One material group of a model level: its buffer of copies, alpha
// reference (-1: no alpha test), texture, the size of one copy, the
// batched effect and its techniques.
struct VegetationBatchGroup {
    RenderableBuffer* buffer = nullptr;
    int32_t alphaRef = -1;
    Texture* texture = nullptr;
    int32_t primitivesPerCopy = 0;
    int32_t verticesPerCopy = 0;
    ShaderFX* effect = nullptr;
    ShaderFXRenderPass* technique = nullptr;
    ShaderFXRenderPass* shadowTechnique = nullptr;
};

// One model level of an object (0 near, 1 far).
struct VegetationBatchSet {
    BatchedMesh* model = nullptr;
    int32_t groupCount = 0;
    VegetationBatchGroup groups[VEGETATION_MAX_GROUPS];
};

// Up to a batch's copies of one object drawn by one call: their rows of
// placement (12 floats each) and wind (4 floats each) in the constants pool.
struct VegetationBatch {
    float* matrices = nullptr;
    float* wind = nullptr;
    int32_t count = 0;
    int32_t primitives = 0;
    int32_t vertices = 0;
    VegetationObject* object = nullptr;
    int32_t first = 0;
    VegetationBatch* next = nullptr;
};

// A group drawn this frame with the chain of its batches.
struct VegetationDrawItem {
    VegetationBatch* first = nullptr;
    VegetationBatch* last = nullptr;
    const VegetationFade* fade = nullptr;
    VegetationBatchGroup* group = nullptr;
    int32_t level = 0;
};

// An instance in an object's near, far or transition list of the frame.
struct VegetationListEntry {
    uint16_t index = 0;
    float depth = 0.0f;
    VegetationInstance* instance = nullptr;
};

// One instance of a shadow-casting object: its box grown to the ground
// along the sun, and the inverse of its placement.
class VegetationShadowBox {
public:
    BoundingBox box{};
    Matrix inverse = MATRIX_IDENTITY;
    VegetationInstance* instance = nullptr;
    VegetationObject* object = nullptr;
    int32_t stamp = 0;
};

class VegetationInstance {
public:
    uint16_t object = 0;
    uint8_t windPhase = 0;
    uint8_t modelLevel = 0;
    VegetationShadowBox* shadow = nullptr;
    // Alpha-sorted instances: whether the detail step keeps it.
    uint8_t kept = 1;
    float parameter = 0.0f;  // the file's byte / 128
    BoundingBox box{};
    Vec3 centre{};
    Matrix placement = MATRIX_IDENTITY;
    int32_t stamp = 0;
    float groundDepth = 0.0f;  // of a version-263 map, 0 when none
};

struct VegetationObject {
    uint32_t flags = 0;
    uint32_t fileFlags = 0;  // as the map gave them
    int32_t instanceCount = 0;
    BatchedMesh* nearModel = nullptr;
    BatchedMesh* farModel = nullptr;
    float radius = 0.0f;
    float fadeDistance = 0.0f;
    float fadeDistanceSq = 0.0f;
    float lodDistance = 0.0f;
    float lodDistanceSq = 0.0f;
    float lodInnerSq = 0.0f;  // (L - 1.1 R) squared
    float bend = 0.0f;
    float bendY = 0.0f;
    const VegetationFade* fade = nullptr;
    VegetationFade nearCross;
    VegetationFade farCross;
    VegetationFade ownFade;
    int32_t collisionValue = 0;
    CollisionMesh* collision = nullptr;
    // A near model with groups: only then are its instances placed.
    bool drawable = false;

    // The drawing: both levels' groups, and the frame's lists (room for
    // every instance, made once the map is read).
    VegetationBatchSet sets[2];
    std::vector<VegetationListEntry> nearList;
    std::vector<VegetationListEntry> farList;
    std::vector<VegetationListEntry> transitionList;
    int32_t nearCount = 0;
    int32_t farCount = 0;
    int32_t transitionCount = 0;
    bool visible = false;
    VegetationObject* nextVisible = nullptr;
};

struct VegetationCell {
    BoundingBox box{};
    Vec3 centre{};
    float radius = 0.0f;
    float radiusSq = 0.0f;
    int32_t stamp = 0;
    // The main list with the collidable instances at its end, from
    // collisionStart on.
    std::vector<VegetationInstance*> main;
    int32_t collisionStart = 0;
    std::vector<VegetationInstance*> alpha;
    std::vector<VegetationShadowBox*> shadows;
};

// A node of the tree over the cells: bottom nodes hold four cells.
struct VegetationNode {
    VegetationNode* parent = nullptr;
    VegetationNode* children[4] = {};
    VegetationCell* cells[4] = {};
    uint16_t cursor = 0xFFFF;
    uint16_t bottom = 0;
    BoundingBox box{};
};

class LandscapeVegetation : public Vegetation {
public:
    LandscapeVegetation();
    ~LandscapeVegetation() override;

    // Vegetation
    bool LoadMap(const char* path) override;
    bool Initialize(float areaWidth, float areaLength, int32_t count, Terrain* ground,
                    const Vec3* sunDirection) override;
    int32_t CollectInBox(const BoundingBox& box, VegetationInstance** out, int32_t max) override;
    bool PlaceInstance(VegetationInstance* instance, VegetationPlacement& out) override;
    const BoundingBox& GetInstanceBox(const VegetationInstance* instance) const override { return instance->box; }
    Vec3 GetInstancePosition(const VegetationInstance* instance) const override { return instance->centre; }
    SurfaceMaterial* GetInstanceSurface(const VegetationInstance* instance, int32_t triangle) override;
    void ResetStamps() override;

    // The map from bytes in memory (the path names it in warnings).
    bool ReadMap(const uint8_t* data, uint32_t size, const char* path);
    // The grid over a ground mesh (null: none).
    bool InitializeGrid(float areaWidth, float areaLength, int32_t count, QuadTreeMesh* ground,
                        const Vec3* sunDirection);
    // Everything let go; counts 0, the stamp back to 1.
    void Free();

    // Model loading flags (tests without a device load no buffers).
    void SetModelLoadFlags(uint32_t flags) { m_dwModelLoadFlags = flags; }

    // The view distance of the alpha-sorted objects, clamped to 50..3000,
    // and its fade block and cell radii.
    void SetViewDistance(float distance);
    float GetViewDistance() const { return m_fViewDistance; }
    // Every n-th alpha-sorted instance kept (n at least 1).
    void SetDetailStep(int32_t step);
    int32_t GetDetailStep() const { return m_iDetailStep; }

    // The wind: the table built on the first update, the 16 vectors moved
    // towards their targets.
    void UpdateWind(float dt) override;
    void PrepareWind() override;
    bool IsWindTableBuilt() const { return m_bWindTableBuilt; }

    // The frame: what the camera sees gathered into the objects' lists, the
    // main pass (near, far and cross-fading copies in batches), the pass of
    // the alpha-sorted objects farthest first.
    void GatherVisible(Camera* camera, OcclusionCuller* culler, const ConvexVolume* volumes, int32_t volumeCount,
                       bool main, bool alpha, bool skipSkippable) override;
    bool Draw(Camera* camera, RenderServer* server, const Matrix* passViewProjection) override;
    void DrawAlpha(RenderServer* server) override;
    void DrawAlphaAhead(RenderServer* server) override;
    void DrawAhead(Camera* camera, RenderServer* server) override;
    // The sun's shadow pass: the near models of the shadow casters whose
    // shadow boxes touch the light's box and whose boxes the light sees,
    // drawn from the light with their groups' shadow technique in the
    // colour (alpha-tested groups cut by their textures).
    void RedrawForPass(Camera* camera, int32_t slot) override;
    void SetAlphaPassTexture(Texture* texture, int32_t value) override;
    Texture* GetAlphaPassTexture() const { return m_pAlphaPassTexture; }
    bool HasShadowCasters() const override;
    bool DrawShadows(Camera* light, const BoundingBox* lightBox, const Matrix* lightViewProjection,
                     const float* colour) override;
    void SetFogRange(float start, float end) override;
    // The groups of a model level from its batched effect variants.
    void LoadBatchSet(VegetationBatchSet& set, BatchedMesh* model, int32_t level);

    // What the last frame gathered and drew.
    VegetationObject* GetFirstVisible() const { return m_pFirstVisible; }
    int32_t GetOpaqueItemCount() const { return m_nOpaque; }
    VegetationDrawItem* GetOpaqueItem(int32_t i) const { return m_apOpaque[i]; }
    int32_t GetAlphaTestedItemCount() const { return m_nAlphaTested; }
    VegetationDrawItem* GetAlphaTestedItem(int32_t i) const { return m_apAlphaTested[i]; }
    int32_t GetAlphaCount() const { return m_nAlpha; }
    VegetationInstance* GetAlphaEntry(int32_t i) const { return m_apAlpha[i]; }
    int32_t GetDrawCalls() const { return m_nDrawCalls; }
    // What the last shadow pass drew: its casters and its draw calls.
    int32_t GetShadowCasterCount() const { return m_nShadowCasters; }
    int32_t GetShadowDrawCalls() const { return m_nShadowDrawCalls; }
    const Vec3* GetWindVectors() const { return m_aWind; }
    const float* GetWindTable() const { return m_afWindTable; }
    float GetWindTime() const { return m_fWindTime; }

    int32_t GetObjectCount() const { return static_cast<int32_t>(m_aObjects.size()); }
    VegetationObject* GetObject(int32_t i) { return &m_aObjects[static_cast<size_t>(i)]; }
    int32_t GetInstanceCount() const { return static_cast<int32_t>(m_aInstances.size()); }
    VegetationInstance* GetInstance(int32_t i) { return &m_aInstances[static_cast<size_t>(i)]; }
    int32_t GetShadowBoxCount() const { return static_cast<int32_t>(m_aShadowBoxes.size()); }
    int32_t GetCellCount() const { return m_iCount; }
    VegetationCell* GetCell(int32_t column, int32_t row)
    {
        return &m_aCells[static_cast<size_t>(row) * static_cast<size_t>(m_iCount) + static_cast<size_t>(column)];
    }
    VegetationNode* GetRoot() const { return m_pRoot; }
    int32_t GetNodeCount() const { return static_cast<int32_t>(m_aNodes.size()); }
    int32_t GetQueryStamp() const { return m_iQueryStamp; }
    void SetQueryStamp(int32_t stamp) { m_iQueryStamp = stamp; }
    int32_t GetAlphaInstanceCount() const { return m_iAlphaInstances; }
    const VegetationFade& GetGlobalFade() const { return m_GlobalFade; }
    int32_t GetColumnRadius() const { return m_iColumnRadius; }
    int32_t GetRowRadius() const { return m_iRowRadius; }

    // The column (or row) of a coordinate: the floor of the coordinate in
    // cells, shifted by the half count.
    int32_t ColumnOf(float x) const;
    int32_t RowOf(float z) const;

private:
    bool ReadObject(VegetationMapCursor& in, VegetationObject& object);
    void LoadCollision(VegetationObject& object);
    void BuildShadowBoxes(QuadTreeMesh* ground, const Vec3& sun);
    void FillCells();
    void BuildNodes();
    int32_t AdvanceStamp();
    void BuildWindTable();
    void PrepareFrameLists();
    void ResetPools();
    void GatherNode(VegetationNode* node);
    bool CellPasses(VegetationCell* cell, bool& crossing);
    bool BoxPasses(const BoundingBox& box) const;
    void GatherCell(VegetationCell* cell, bool crossing, float cellDistanceSq);
    void GatherAlpha();
    void ShowObject(VegetationObject* object);
    void WriteInstance(const VegetationInstance& instance, const VegetationObject& object, float* rows,
                       float* bend) const;
    void WriteConstants(const VegetationListEntry* entries, int32_t count, VegetationObject& object, float*& matrices,
                        float*& wind);
    void AddRuns(VegetationObject& object, VegetationBatchSet& set, const VegetationFade* fade, int32_t level,
                 const VegetationListEntry* entries, int32_t count, bool transition, float* matrices, float* wind);
    void AppendItem(VegetationDrawItem* item, bool alphaTested);
    void BuildBatches();
    void SetPassConstants(RenderServer* server) const;
    // A list drawn with its groups' techniques, or with their special pass
    // of the slot (slot -1: the groups' own).
    void DrawList(VegetationDrawItem** items, int32_t count, int32_t slot = -1);
    // The main pass's two lists: the opaque one, then the alpha-tested one
    // with the alpha test on.
    void DrawMainLists(RenderServer* server, VegetationDrawItem** opaque, int32_t opaqueCount,
                       VegetationDrawItem** tested, int32_t testedCount);
    void SetCameraConstants(Camera* camera, const Matrix& viewProjection);
    // A list with its groups' shadow techniques and the colour in the
    // pixel shader's first register; the groups' textures bound when asked.
    void DrawShadowList(VegetationDrawItem** items, int32_t count, const float* colour, bool textures);

    std::vector<VegetationObject> m_aObjects;
    std::vector<VegetationInstance> m_aInstances;
    std::vector<VegetationShadowBox> m_aShadowBoxes;
    std::unique_ptr<VegetationCell[]> m_aCells;
    std::vector<VegetationNode> m_aNodes;
    VegetationNode* m_pRoot = nullptr;
    int32_t m_iCount = 0;
    int32_t m_iHalfCount = 0;
    float m_fColumnScale = 0.0f;
    float m_fRowScale = 0.0f;
    int32_t m_iQueryStamp = 1;
    int32_t m_iAlphaInstances = 0;
    int32_t m_iDetailStep = 1;
    uint32_t m_dwModelLoadFlags = 0;

    float m_fViewDistance = VEGETATION_DEFAULT_VIEW;
    float m_fViewDistanceSq = VEGETATION_DEFAULT_VIEW * VEGETATION_DEFAULT_VIEW;
    VegetationFade m_GlobalFade;
    VegetationFade m_NoFade;
    int32_t m_iColumnRadius = 0;
    int32_t m_iRowRadius = 0;

    bool m_bWindValid = false;
    bool m_bWindTableBuilt = false;
    float m_fWindTime = 0.0f;
    float m_afWindTable[VEGETATION_WIND_SAMPLES] = {};
    Vec3 m_aWind[VEGETATION_WIND_PHASES] = {};

    // The frame's gathering.
    Camera* m_pCamera = nullptr;
    OcclusionCuller* m_pCuller = nullptr;
    const ConvexVolume* m_pVolumes = nullptr;
    int32_t m_nVolumes = 0;
    bool m_bSkipSkippable = false;
    int32_t m_iFrameStamp = 0;
    Vec3 m_vEye{};
    Vec3 m_vViewAxis{};
    VegetationObject* m_pFirstVisible = nullptr;
    VegetationObject* m_pLastVisible = nullptr;
    std::unique_ptr<VegetationInstance*[]> m_apAlpha;
    std::unique_ptr<float[]> m_afAlphaDepth;
    std::unique_ptr<uint16_t[]> m_awAlphaOrder;
    int32_t m_nAlpha = 0;
    int32_t m_nAlphaCapacity = 0;

    // The frame's drawing: the pools, the two lists and the pass's camera.
    ChunkPool<VegetationDrawItem> m_DrawItems{256};
    ChunkPool<VegetationBatch> m_Batches{1024};
    ChunkPool<float> m_Constants{4096};
    VegetationDrawItem* m_apOpaque[VEGETATION_MAX_DRAW_ITEMS] = {};
    VegetationDrawItem* m_apAlphaTested[VEGETATION_MAX_DRAW_ITEMS] = {};
    int32_t m_nOpaque = 0;
    int32_t m_nAlphaTested = 0;
    Matrix m_ViewT = MATRIX_IDENTITY;
    Matrix m_ProjectionT = MATRIX_IDENTITY;
    Matrix m_CameraWorldT = MATRIX_IDENTITY;
    Matrix m_ViewProjectionT = MATRIX_IDENTITY;
    float m_afCameraPosition[4] = {};
    float m_afFog[4] = {};
    float m_afAlphaRows[VEGETATION_MAX_ALPHA_RUN * 12] = {};
    float m_afAlphaWind[VEGETATION_MAX_ALPHA_RUN * 4] = {};
    int32_t m_nDrawCalls = 0;
    // The shadow pass's casters of a frame (room for every shadow box).
    std::vector<VegetationListEntry> m_aShadowEntries;
    int32_t m_nShadowCasters = 0;
    Texture* m_pAlphaPassTexture = nullptr;
    int32_t m_iAlphaPassValue = 0;
    int32_t m_nShadowDrawCalls = 0;
};

}  // namespace Vask
