#pragma once
// The render manager collects what a camera sees during one frame into seven
// queues of items and draws them in a fixed order. A frame: Reset,
// SetTransforms, the eye position, ambient and lights, the items, SortQueues,
// Render. Items, instance records and scratch memory belong to the manager
// and are reused from frame to frame; what they point to belongs to the
// callers and must stay alive until the frame is drawn. Main thread only.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/D3D9.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class RenderMaterial;
class RenderModel;
class RenderModelInstance;
class RenderSkeletonContext;
class RenderSkinInfo;
struct LightList;
struct MeshGroup;
class RenderableBuffer;
class RenderManager;
class ShaderFX;
class ShaderFXRenderPass;
class Texture;

// Queue bits, in drawing-slot order.
constexpr uint32_t QUEUE_OPAQUE = 1;
constexpr uint32_t QUEUE_ALPHA_TEST = 2;
constexpr uint32_t QUEUE_ALPHA_BLEND = 4;
constexpr uint32_t QUEUE_GLOW = 8;
constexpr uint32_t QUEUE_GLOW_ALPHA = 16;
constexpr uint32_t QUEUE_ADDITIVE_BLUR = 32;
constexpr uint32_t QUEUE_REFRACT = 64;
constexpr int32_t QUEUE_COUNT = 7;
constexpr uint32_t QUEUE_ALL = 127;

// Sort modes.
constexpr int32_t SORT_NONE = 0;
constexpr int32_t SORT_SUBMISSION = 1;
constexpr int32_t SORT_DEPTH = 2;
constexpr int32_t SORT_PASS = 3;
constexpr int32_t SORT_PASS_TEXTURE = 4;
constexpr int32_t SORT_STATE = 5;

constexpr uint16_t NO_VIEWPORT = 0xFFFF;
constexpr int32_t MAX_RENDER_INSTANCES = 2048;
// Order arrays hold 16-bit indices.
constexpr int32_t MAX_QUEUE_ITEMS = 65536;
constexpr int32_t QUEUE_GROW_STEP = 256;
constexpr int32_t SCRATCH_BASE_UNITS = 1024;
constexpr int32_t SCRATCH_BLOCK_UNITS = 512;

struct float4 {
    float x, y, z, w;
};

// One submitted mesh node of this frame; the drawing completes its cached
// matrices lazily (validity bits).
struct RenderInstance {
    const Matrix* view = nullptr;
    const Matrix* projection = nullptr;
    const Matrix* viewProjection = nullptr;
    Matrix worldViewProjectionT;
    Matrix worldView;
    const Matrix* inverseWorld = nullptr;
    Matrix inverseWorldStorage;
    float4 cameraPosition{};
    Matrix shadowMap1T;
    Matrix shadowMap2T;
    Matrix projectionT;
    const Matrix* shadowMatrix1 = nullptr;
    const Matrix* shadowMatrix2 = nullptr;
    uint32_t valid = 0;
    const LightList* lights = nullptr;
    const float4* lightVectors = nullptr;
    const float4* lightColors = nullptr;
    Texture* ldirectmap = nullptr;
    const float4* ambientCube = nullptr;
    Texture* envmap = nullptr;
};

// One mesh group to draw.
struct RenderItem {
    uint32_t color = 0;
    ShaderFX* effect = nullptr;
    ShaderFXRenderPass* pass = nullptr;
    float depth = 0.0f;
    RenderMaterial* material = nullptr;
    uint16_t flags = 0;
    RenderSkeletonContext* skinBinding = nullptr;
    RenderSkinInfo* skinInfo = nullptr;
    uint16_t group = 0;
    uint16_t viewport = NO_VIEWPORT;
    RenderableBuffer* buffer = nullptr;
    const Matrix* world = nullptr;
    RenderInstance* instance = nullptr;
    Texture* lightmap = nullptr;
    const float4* vsData = nullptr;
    uint16_t vsCount = 0;
    const float4* psData = nullptr;
    uint16_t psCount = 0;
    const uint32_t* stateList = nullptr;
    ShaderFXRenderPass* savedPass = nullptr;
};

// Submission flags (the low 16 bits go into every item).
constexpr uint32_t SUBMIT_LIGHTMAP = 0x1;
constexpr uint32_t SUBMIT_SHADOW_MAP_1 = 0x2;
constexpr uint32_t SUBMIT_SHADOW_MAP_2 = 0x4;
constexpr uint32_t SUBMIT_FIXED_DEPTH = 0x8;
constexpr uint32_t SUBMIT_ALL_BLENDED = 0x10;
constexpr uint32_t SUBMIT_ENVMAP = 0x20;
constexpr uint32_t SUBMIT_AMBIENT_ALPHA = 0x40;

constexpr uint32_t NEUTRAL_MODULATION = 0xFF808080;
constexpr uint32_t CONDITION_MULTIPLE_LIGHTS_BIT = 0x10000000;

// What a caller says about one submission.
struct RenderParams {
    uint32_t flags = 0;
    uint32_t renderFlags = 0;
    uint32_t condition = 0;
    const float4* vsData = nullptr;
    uint16_t vsCount = 0;
    const float4* psData = nullptr;
    uint16_t psCount = 0;
    float depth = 0.0f;
    Texture* lightmap = nullptr;
    Texture* ldirectmap = nullptr;
    Texture* envmap = nullptr;
    uint32_t colorModulation = NEUTRAL_MODULATION;  // bytes blue, green, red, alpha
    const float4* ambientCube = nullptr;
};

class RenderQueue {
public:
    RenderQueue() = default;
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // A new item at the end, the queue grown by 256 when full; null (with a
    // warning once per frame) when the queue already holds the most items
    // its 16-bit order can address.
    RenderItem* NewItem();
    // Grows until count + extra items fit (within the 16-bit limit).
    void Reserve(int32_t extra);
    void Sort(int32_t mode);
    // Draws the items in their sorted order with the queue's device.
    void Render(IDirect3DDevice9* device);

    int32_t GetCount() const { return m_iCount; }
    int32_t GetCapacity() const { return m_iCapacity; }
    RenderItem& GetItem(int32_t i)
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iCapacity);
        return m_pItems[i];
    }
    const RenderItem& GetItem(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iCapacity);
        return m_pItems[i];
    }
    // The item at drawing position i (after a sort).
    // The order lists every item once, by index below the count.
    RenderItem& GetOrdered(int32_t i)
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iCount && m_pOrder[i] < m_iCount);
        return m_pItems[m_pOrder[i]];
    }
    uint16_t GetOrder(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iCount);
        return m_pOrder[i];
    }
    RenderManager* GetOwner() const { return m_pOwner; }

private:
    friend class RenderManager;
    void Allocate(int32_t capacity);
    void Grow(int32_t capacity);

    std::unique_ptr<RenderItem[]> m_pItems;
    std::unique_ptr<uint16_t[]> m_pOrder;
    int32_t m_iCount = 0;
    int32_t m_iCapacity = 0;
    RenderManager* m_pOwner = nullptr;
    bool m_bWarned = false;
};

class RenderManager {
public:
    // Full or small queue capacities. The default effect, when given, is
    // referenced for the manager's life.
    // The render server's default effect is referenced for the manager's life.
    explicit RenderManager(bool small);
    ~RenderManager();
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;

    void Reset();
    void SetTransforms(const Matrix* view, const Matrix* projection, const Matrix* viewProjection);
    void SetShadowMap(int32_t which, Texture* texture);
    void SetForcedPass(int32_t slot);
    void SetFogRange(float start, float end);
    void CopyFogParams(const RenderManager& other);
    void SetColorScale(float scale);

    bool HasItems(uint32_t flags) const;
    RenderQueue* GetQueue(uint32_t bit);
    void ClearQueues(uint32_t flags);
    void SortQueues(uint32_t flags, int32_t mode);
    // Draws the selected queues in the fixed order with their states.
    void Render(uint32_t flags);
    void SavePasses(uint32_t flags);
    void RestorePasses(uint32_t flags);
    void LookupGlobalParams();
    void SwitchPasses(uint32_t flags, int32_t slot);

    // One model instance's enabled nodes of one level of detail become items.
    void AddMeshPart(const RenderModelInstance* instance, const RenderParams* params, const Matrix* inverseWorlds,
                     int32_t lod);
    // The same for a model drawn without an instance.
    void AddModel(const RenderModel* model, const Matrix* nodeMatrices, int32_t skin, const RenderParams* params,
                  const Matrix* inverseWorlds, int32_t lod);

    // A new instance record for this frame; null (with a warning once per
    // frame) past the table's end.
    RenderInstance* NewInstance();
    // count float4 units of this frame's scratch memory.
    float4* AllocScratch(int32_t count);

    int32_t GetInstanceCount() const { return m_iInstanceCount; }
    int32_t GetMeshCount() const { return m_iMeshCount; }
    const float* GetFog() const { return m_afFog; }
    float GetColorScale() const { return m_fColorScale; }
    int32_t GetForcedPass() const { return m_iForcedPass; }
    int32_t GetScratchCapacity() const { return m_iScratchCapacity; }
    int32_t GetScratchBaseCapacity() const { return m_iScratchBaseCapacity; }
    int32_t GetScratchOverflowCount() const { return static_cast<int32_t>(m_aOverflow.size()); }
    ShaderFX* GetDefaultEffect() const { return m_pDefaultEffect.Get(); }
    Texture* GetShadowTexture(int32_t which) const { return which == 0 ? m_pShadowTexture1 : m_pShadowTexture2; }

    GrowArray<D3DVIEWPORT9> viewports{32};
    uint16_t currentViewport = NO_VIEWPORT;
    float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t ambientPacked = 0xFF000000;
    const Matrix* shadowMatrix1 = nullptr;
    const Matrix* shadowMatrix2 = nullptr;
    // World to projected texture coordinates for the items' projection
    // registers (the refraction queue's screen copy); null: the view's
    // screen, biased by a half.
    const Matrix* textureProjection = nullptr;
    bool glowSplit = false;
    const uint32_t* stateList = nullptr;
    const Matrix* view = nullptr;
    const Matrix* projection = nullptr;
    const Matrix* viewProjection = nullptr;
    const Vec3* eyePosition = nullptr;
    const LightList* lights = nullptr;
    bool blendOverride = false;

    // Light colours per light with the material's specular strength and gloss.
    float4 specularTable[8] = {};

    // Counts a submission (mesh part).
    void CountMesh() { ++m_iMeshCount; }
    const D3DVIEWPORT9* GetViewport(uint16_t index) const
    {
        return index < viewports.Count() ? &viewports[index] : nullptr;
    }

private:
    void Submit(const RenderModel* model, const Matrix* nodeMatrices, int32_t skin, const RenderModelInstance* instance,
                const RenderParams* params, const Matrix* inverseWorlds, int32_t lod);
    // The stages of Submit.
    struct SubmitNode;
    void ModulateLightColors(const LightList* list, int32_t lightCount, uint32_t modulation,
                             const float4*& lightColors, uint32_t& itemColor);
    void KeepPassCache(const RenderParams* params, int32_t lod);
    RenderInstance* NewNodeInstance(const Matrix* inverseWorld, const RenderParams* params);
    void AddGroupItem(const SubmitNode& node, const MeshGroup& group, int32_t g, RenderMaterial* material);
    void ResolvePass(ShaderFX* candidate, const RenderParams* params, int32_t lod, ShaderFX*& effect,
                     ShaderFXRenderPass*& pass);
    void AddScratchBlock(int32_t count);
    void CompactScratch();
    void BindFogParams();

    RenderQueue m_aQueues[QUEUE_COUNT];
    std::unique_ptr<RenderInstance[]> m_pInstances;
    int32_t m_iInstanceCount = 0;
    bool m_bInstancesWarned = false;
    int32_t m_iMeshCount = 0;
    int32_t m_iShadowmap1Index = -1;
    int32_t m_iShadowmap2Index = -1;
    Texture* m_pShadowTexture1 = nullptr;
    Texture* m_pShadowTexture2 = nullptr;
    SharedRef<ShaderFX> m_pDefaultEffect;
    float m_afFog[4] = {1100.0f, 1500.0f, 1.0f / 400.0f, 0.0f};
    int32_t m_iForcedPass = -1;
    bool m_bGlobalsLookedUp = false;
    Matrix m_ViewProjectionStorage;
    std::unique_ptr<float4[]> m_pScratchMain;
    float4* m_pScratchCursor = nullptr;
    int32_t m_iScratchUsed = 0;
    int32_t m_iScratchCapacity = SCRATCH_BASE_UNITS;
    int32_t m_iScratchBaseCapacity = SCRATCH_BASE_UNITS;
    std::vector<std::unique_ptr<float4[]>> m_aOverflow;
    ShaderFX* m_pCachedEffect = nullptr;  // the candidate the cache was resolved for
    ShaderFX* m_pCachedResolved = nullptr;
    ShaderFXRenderPass* m_pCachedPass = nullptr;
    int32_t m_iCachedLod = 0;
    uint32_t m_dwCachedRenderFlags = 0;
    uint32_t m_dwCachedCondition = 0;
    uint32_t m_dwLastModulation = 0;
    uint32_t m_dwLastAmbient = 0;
    uint32_t m_dwLastColor = 0;
    bool m_bColorCached = false;
    const LightList* m_pLastLightList = nullptr;
    const float* m_pLastListColors = nullptr;
    const float4* m_pLastLightColors = nullptr;
    int32_t m_iFogParamsIndex = -1;
    float m_fColorScale = 1.0f / 255.0f;
};

}  // namespace Vask
