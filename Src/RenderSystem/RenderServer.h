#pragma once
// The render server: the one owner of the Direct3D 9 device. It creates the
// device on an adapter in a window or full screen, resets it when it is lost
// or the mode changes, drives the frame and a cache of device states, keeps
// the registry of device resources, the vertex formats, the vertex and index
// pools, the textures shared by name, the shaders and the post-processes.
#include "Core/Math.h"
#include "Core/String.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/DeviceResource.h"
#include "RenderSystem/RefObject.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/VideoInfo.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace Vask {

class LogSink;
class IndexBuffer;
class IndexPool;
class RenderTarget;
class RenderableBuffer;
class RenderManager;
class ShaderFX;
class Texture;
class VertexBuffer;
class VertexFormat;
class VertexPool;
struct BoundingBox;

// Display flags word (SetDisplayMode, ChangeResolution).
constexpr uint32_t DISPLAY_WINDOWED = 0x2;
constexpr uint32_t DISPLAY_PREFER_HIGH_REFRESH = 0x4;
constexpr uint32_t DISPLAY_REFRESH_NOT_GIVEN = 0x8;
constexpr uint32_t DISPLAY_VSYNC_OFF = 0x10;
constexpr uint32_t DISPLAY_MULTISAMPLE_2 = 0x20;
constexpr uint32_t DISPLAY_MULTISAMPLE_4 = 0x40;
constexpr uint32_t DISPLAY_KEEP_WINDOW = 0x80;
constexpr uint32_t DISPLAY_TRIPLE_BUFFER = 0x100;
constexpr uint32_t DISPLAY_MULTISAMPLE_QUALITY = 0x200;
constexpr uint32_t DISPLAY_DISCARD_DEPTH = 0x400;
constexpr uint32_t DISPLAY_MULTISAMPLE_6 = 0x800;

// Flags of the server.
constexpr uint32_t RENDER_SERVER_DESTROYING = 0x1;
constexpr uint32_t RENDER_SERVER_NO_SKINNING = 0x2;
constexpr uint32_t RENDER_SERVER_GAMMA_DIRTY = 0x4;

constexpr int32_t VASK_INVALID = -1;

// The keyed event of the render server: code 3 after a device is made, 4
// before it is closed.
constexpr int32_t RENDER_EVENT_KEY = 5;
constexpr int32_t RENDER_EVENT_DEVICE_CREATED = 3;
constexpr int32_t RENDER_EVENT_DEVICE_CLOSING = 4;

constexpr int32_t MAX_STREAMS = 16;
constexpr int32_t MAX_STAGE_TEXTURES = 16;
constexpr int32_t GLOBAL_TEXTURE_SLOTS = 32;

// Kinds of pool requests.
constexpr int32_t POOL_STATIC_EXISTING = 1;  // a static pool that exists already
constexpr int32_t POOL_DYNAMIC = 2;
constexpr int32_t POOL_STATIC = 3;  // a static pool; a new one when none has room

struct VertexRequest {
    int32_t kind;
    int32_t stride;
    int32_t count;
};

struct IndexRequest {
    int32_t kind;
    int32_t count;
};

// Changes that reached the device since BeginScene.
struct FrameStats {
    int32_t pixelShaders;
    int32_t vertexShaders;
    int32_t textures;
    int32_t vertexBuffers;
    int32_t indexBuffers;
    int32_t batches;
    int32_t faces;
    int32_t vertices;
};

// The vertex of the immediate primitives (vertex format 2).
struct ImmediateVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Indices of SetTextureOption and GetTextureOption read outside the server.
constexpr uint32_t TEXTURE_OPTION_MIPMAPS = 2;   // 0: one level; else a full chain
constexpr uint32_t TEXTURE_OPTION_MAX_SIZE = 4;  // the largest side loaded, 0 for any

struct TextureOptionState {
    bool reduce16;    // loads reduce 32-bit formats to 16-bit ones
    bool decompress;  // loads convert compressed formats
    uint16_t mipLevels;
    int32_t sizeLimit;
};

class RenderServer : public RefObject {
public:
    RenderServer();
    ~RenderServer() override;

    // A release while the server is being destroyed is fatal.
    int32_t Release() override;

    // ---- Device, adapters and display modes -------------------------------
    bool Initialize(VideoFilter* filter);
    // Initialize with a Direct3D object made elsewhere; the server takes over
    // the caller's reference.
    bool InitializeWith(IDirect3D9* d3d, VideoFilter* filter);
    int32_t GetAdapterCount() const { return m_iAdapterCount; }
    VideoInfo* GetAdapterInfo(int32_t index) const;
    void SetSelectedAdapter(int32_t index);
    int32_t GetSelectedAdapter() const { return m_dwSelectedAdapter; }

    bool SetDisplayMode(const DisplayMode* mode, HWND window, uint32_t behaviourFlags, uint32_t displayFlags);
    HRESULT SetWindowed(const DisplayMode* mode, uint32_t displayFlags);
    HRESULT SetFullScreen(const DisplayMode* mode, uint32_t displayFlags);
    HRESULT InitializeDevice();
    // displayFlags -1 keeps antialiasing, synchronisation and buffering.
    bool ChangeResolution(int32_t width, int32_t height, uint32_t displayFlags);
    bool ResizeWindowedBackBuffer(int32_t width, int32_t height);
    void SetVSync(bool on);
    bool CheckMultiSampleType(uint32_t displayFlags);
    bool ResetDevice();
    HRESULT Reset();
    // The resets of the device tried so far (each loses what render targets
    // held).
    uint32_t GetResetCount() const { return m_dwResetCount; }
    void DeviceClose();

    void SetGamma(float gamma);
    void SetBrightness(float brightness);
    void ApplyGammaRamp();
    static void BuildGammaRamp(float gamma, float brightness, bool windowed, D3DGAMMARAMP* ramp);
    float GetGamma() const { return m_fGamma; }
    float GetBrightness() const { return m_fBrightness; }

    D3DFORMAT GetDepthStencilFormat();
    D3DFORMAT GetBackBufferFormat() const { return m_backBufferFormat; }
    bool SaveScreenshot(const char* path);

    IDirect3D9* GetD3D() const { return m_opD3D; }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    const D3DCAPS9& GetCaps() const { return m_caps; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return m_presentParameters; }
    IDirect3DSurface9* GetBackBuffer() const { return m_pBackBuffer; }
    IDirect3DSurface9* GetMainDepthSurface() const { return m_pDepthSurface; }
    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }
    uint32_t GetDisplayFlags() const { return m_dwDisplayFlags; }
    int32_t GetMultiSampleType() const { return m_iMultiSampleType; }
    int32_t GetBackBufferCount() const { return m_iBackBufferCount; }
    const DisplayMode* GetSelectedMode() const { return m_pSelectedMode; }
    HWND GetWindow() const { return m_hWindow; }
    bool AreDefaultsCreated() const { return m_bDefaultsCreated; }

    // ---- Device resources -------------------------------------------------
    void RegisterDeviceResource(DeviceResource* resource);
    void UnregisterDeviceResource(DeviceResource* resource);
    bool IsDeviceResourceRegistered(DeviceResource* resource) const;
    RenderTarget* FindRenderTarget(uint32_t id) const;
    void PrintRenderTargets(LogSink* sink) const;
    void LoseDeviceResources();
    void RestoreDeviceResources();

    // ---- Frame --------------------------------------------------------------
    HRESULT BeginScene();
    HRESULT EndScene();
    void Present(HWND overrideWindow);

    // ---- Device states ------------------------------------------------------
    void SetLighting(bool on);
    void SetZWrite(bool on);
    void SetZEnable(bool on);
    // stageCount -1 (all bits set) means every stage. An anisotropy above the
    // device's most, as KEEP_ANISOTROPY, leaves the stages' own.
    static constexpr uint32_t KEEP_ANISOTROPY = 0xFFFFFFFFu;
    void SetTextureFilter(int32_t mode, uint32_t anisotropy, uint32_t stageCount);
    void SetViewport(const D3DVIEWPORT9* viewport);
    const D3DVIEWPORT9& GetViewport() const { return m_viewport; }
    void SetRenderTarget(RenderTarget* target, bool unbindDepth);
    RenderTarget* GetRenderTarget() const { return m_pCurrentTarget; }
    void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
    void RestoreStates();
    void SetNoSkinning(bool off);
    bool IsSkinningOff() const { return (m_dwFlags & RENDER_SERVER_NO_SKINNING) != 0; }
    int32_t GetMaxBones() const { return m_iMaxBones; }
    // While the world draws a mirrored view every triangle reaches the
    // device wound the other way round: the cull mode an effect's pass sets
    // is then applied flipped (clockwise for counter-clockwise and back), so
    // a pass or its restore pass culls the faces it means to in the mirror.
    void SetWindingMirrored(bool mirrored) { m_bWindingMirrored = mirrored; }
    bool IsWindingMirrored() const { return m_bWindingMirrored; }
    void SetMaxBones(int32_t bones) { m_iMaxBones = bones; }
    // The frame's counts so far; the batches, faces and vertices are the
    // device's draws since BeginScene.
    FrameStats* GetFrameStats();
    uint32_t GetFlags() const { return m_dwFlags; }
    int32_t GetFilterMode() const { return m_iFilterMode; }
    void SetFilterMode(int32_t mode) { m_iFilterMode = mode; }

    // Cached bindings: a call that changes nothing sends nothing.
    void SetTexture(uint32_t stage, Texture* texture);
    Texture* GetStageTexture(uint32_t stage) const { return stage < MAX_STAGE_TEXTURES ? m_apStageTextures[stage] : nullptr; }
    Texture** GetGlobalTextures() { return m_apGlobalTextures; }
    // A texture being deleted leaves the stage cache.
    void ForgetTexture(Texture* texture);
    void SetVertexShader(VertexShader* shader);
    void SetPixelShader(PixelShader* shader);
    void SetVertexFormat(VertexFormat* format);
    VertexFormat* GetCurrentVertexFormat() const { return m_pCurrentFormat; }
    void SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride);
    void SetIndices(IDirect3DIndexBuffer9* indices);

    // ---- Immediate primitives -------------------------------------------
    ImmediateVertex* BeginPrimitive(D3DPRIMITIVETYPE type, int32_t capacity);
    void AddVertex(float x, float y, float z, uint32_t colour, float u, float v);
    void AddVertexV(const Vec3* position, uint32_t colour, float u, float v);
    HRESULT EndPrimitive(int32_t count);
    bool IsPrimitiveOpen() const { return m_pImmediateVertices != nullptr; }
    void DrawBox(const BoundingBox* box, uint32_t colour);
    void DrawBoxCorners(const Vec3 corners[8], uint32_t colour);

    // ---- Pools, formats and buffers -------------------------------------
    bool CreatePools();
    VertexBuffer* AllocVertices(const VertexRequest& request);
    IndexBuffer* AllocIndices(const IndexRequest& request);
    VertexFormat* FindVertexFormat(int32_t id) const;
    void CreateVertexFormats();
    VertexPool* GetDynamicVertexPool() const { return m_pDynamicVertexPool.get(); }
    IndexPool* GetDynamicIndexPool() const { return m_pDynamicIndexPool.get(); }
    const std::vector<std::unique_ptr<VertexPool>>& GetStaticVertexPools() const { return m_staticVertexPools; }
    const std::vector<std::unique_ptr<IndexPool>>& GetStaticIndexPools() const { return m_staticIndexPools; }
    RenderableBuffer* GetScreenQuad() const { return m_pScreenQuad; }
    // The manager of the user interface's model views; made with the first
    // display mode.
    RenderManager* GetRenderManager() const { return m_pRenderManager.get(); }

    // ---- Post-processes -------------------------------------------------
    void RegisterPostProcess(uint32_t id, PostProcess* postProcess);
    PostProcess* FindPostProcess(uint32_t id) const;
    void CreateBlurPostProcess();
    void ReleasePostProcesses();

    // ---- Textures -----------------------------------------------------
    Texture* LoadTexture(const char* name);
    void RemoveTexture(Texture* texture);
    void PrintTextures(LogSink* sink) const;
    void SetTextureOption(uint32_t index, uint32_t value);
    void GetTextureOption(uint32_t index, uint32_t* out) const;
    TextureOptionState GetTextureOptionState() const;

    // ---- Shaders -------------------------------------------------------
    PixelShader* CreatePixelShader(const char* name, const PixelShaderKey* key);
    VertexShader* CreateVertexShader(const char* name, const VertexShaderKey* key);
    void ReleaseShaders();
    // Called by a shader that leaves the table.
    void UnlinkShader(PixelShader* shader);
    void UnlinkShader(VertexShader* shader);
    // The ShaderFX effects (ShaderFX.h): the shared effect of a name, and all
    // effects compiled again after a shader switch changed.
    ShaderFX* LoadShaderFX(const char* name, bool compile = true);
    void RecompileShaderFX();

    // ---- State names --------------------------------------------------
    static const char* GetRenderStateName(uint32_t state);
    static const char* GetSamplerStateName(uint32_t state);
    static const char* GetTextureStageStateName(uint32_t state);

private:
    struct TextureEntry {
        Texture* texture;
        String name;  // empty: found by no name
    };
    using TextureBucket = std::list<TextureEntry>;
    template <typename T>
    struct ShaderBucket {
        T* first = nullptr;
        T* last = nullptr;
    };

    // RenderServer_Init.cpp
    void ReleaseSurfaces();
    HRESULT TakeSurfaces();
    void PlaceWindowFullScreen();
    HRESULT CreateDeviceWithFallbacks();
    // RenderServer.cpp
    void ReleaseBuffers();
    void CreateScreenQuad();
    void BumpDeviceGeneration();
    // RenderServer_Textures.cpp
    void ReleaseTextures();
    static int32_t TextureBucketOf(const char* name);
    // RenderServer_Shaders.cpp
    template <typename T>
    void InsertShader(ShaderBucket<T>* buckets, T* shader);
    template <typename T>
    void UnlinkFromTable(ShaderBucket<T>* buckets, T* shader);
    // A new shader (null: the failure is logged) joins its table.
    template <typename T, typename Key>
    T* AddShader(ShaderBucket<T>* buckets, T* shader, const char* name, const String& path, const Key& key);

    // ---- device (RenderServer_Init.cpp)
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DSurface9* m_pBackBuffer = nullptr;
    IDirect3DSurface9* m_pDepthSurface = nullptr;
    bool m_bDefaultsCreated = false;
    bool m_bWindingMirrored = false;
    uint32_t m_dwDisplayFlags = 0;
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    D3DFORMAT m_backBufferFormat = D3DFMT_UNKNOWN;
    D3DCAPS9 m_caps;
    D3DSURFACE_DESC m_backBufferDesc;
    D3DPRESENT_PARAMETERS m_presentParameters;
    const DisplayMode* m_pSelectedMode = nullptr;
    int32_t m_iMultiSampleType = 0;
    int32_t m_iBackBufferCount = 1;
    uint32_t m_dwBehaviourFlags = 0;
    RECT m_clientRect = {0, 0, 0, 0};
    HWND m_hWindow = nullptr;
    IDirect3D9* m_opD3D = nullptr;
    int32_t m_iAdapterCount = 0;
    int32_t m_dwSelectedAdapter = VASK_INVALID;
    std::unique_ptr<std::unique_ptr<VideoInfo>[]> m_vaInfo;
    float m_fGamma = 1.0f;
    float m_fBrightness = 0.0f;
    bool m_bResetFailing = false;  // a failed reset was reported; later tries stay quiet
    uint32_t m_dwResetCount = 0;    // resets tried: what render targets held before one is gone

    // ---- frame, states and resources (RenderServer.cpp)
    RenderTarget* m_pCurrentTarget = nullptr;
    bool m_bLighting = false;
    bool m_bZEnable = false;
    bool m_bZWrite = false;
    int32_t m_iDynamicVertexBytes = 2048000;
    int32_t m_iDynamicIndices = 192000;
    int32_t m_iStaticVertexBytes = 2048000;
    int32_t m_iStaticIndices = 768000;
    Texture* m_apStageTextures[MAX_STAGE_TEXTURES] = {};
    int32_t m_iFilterMode = 0;
    int32_t m_iAnisotropy = 0;
    std::vector<DeviceResource*> m_deviceResources;
    std::vector<std::unique_ptr<VertexFormat>> m_vertexFormats;
    std::vector<std::unique_ptr<VertexPool>> m_staticVertexPools;
    std::vector<std::unique_ptr<IndexPool>> m_staticIndexPools;
    std::unique_ptr<IndexPool> m_pDynamicIndexPool;
    std::unique_ptr<VertexPool> m_pDynamicVertexPool;
    IndexBuffer* m_pImmediateIndices = nullptr;
    VertexBuffer* m_pImmediateVertexRange = nullptr;
    bool m_bPoolsCreated = false;
    VertexFormat* m_pCurrentFormat = nullptr;
    struct StreamSource {
        IDirect3DVertexBuffer9* buffer;
        uint32_t offset;
        uint32_t stride;
    };
    StreamSource m_streams[MAX_STREAMS] = {};
    Texture* m_apGlobalTextures[GLOBAL_TEXTURE_SLOTS] = {};
    PixelShader* m_pCurrentPixelShader = nullptr;
    VertexShader* m_pCurrentVertexShader = nullptr;
    IDirect3DIndexBuffer9* m_pCurrentIndices = nullptr;
    VertexFormat* m_pImmediateFormat = nullptr;
    int32_t m_iImmediateCount = 0;
    int32_t m_iImmediateCapacity = 0;
    D3DPRIMITIVETYPE m_immediateType = D3DPT_TRIANGLELIST;
    ImmediateVertex* m_pImmediateVertices = nullptr;
    D3DVIEWPORT9 m_viewport = {0, 0, 0, 0, 0.0f, 1.0f};
    TextureBucket m_textureTable[16];
    uint32_t m_dwFlags = 0;
    int32_t m_iMaxBones = DEFAULT_MAX_BONES;
    RenderableBuffer* m_pScreenQuad = nullptr;
    std::unique_ptr<RenderManager> m_pRenderManager;
    FrameStats m_stats = {};
    // The device's draw counts at BeginScene.
    uint32_t m_uBatchesAtBegin = 0;
    uint32_t m_uFacesAtBegin = 0;
    uint32_t m_uVerticesAtBegin = 0;
    D3DMATRIX m_identity;
    std::vector<PostProcess*> m_postProcesses;

    // ---- shaders (RenderServer_Shaders.cpp)
    ShaderBucket<PixelShader> m_pixelShaders[16];
    ShaderBucket<VertexShader> m_vertexShaders[16];

    // texture options
    bool m_bReduce16 = false;
    bool m_bDecompress = false;
    uint16_t m_wMipLevels = 1;
    int32_t m_iSizeLimit = 0;
    int32_t m_iReducedSize = 0;
};

extern RenderServer* g_opRenderServer;
inline RenderServer* GetRenderServer() { return g_opRenderServer; }

// The device generation: moves on at every device loss and reset (never 0).
uint32_t GetDeviceGeneration();

// Renderable buffers: flags 0x1 static vertices (0x4 a new static pool when
// full), 0x2 static indices (0x8 a new static pool when full).
RenderableBuffer* NewRenderBuffer(uint32_t flags, int32_t formatId, int32_t vertexCount, int32_t indexCount);
bool NewRenderBufferEx(uint32_t flags, int32_t formatId, int32_t vertexCount, int32_t indexCount,
                       RenderableBuffer* records, int32_t count);
bool NewRenderBufferEx(uint32_t flags, int32_t formatId, VertexBuffer* shared, int32_t streamValue,
                       int32_t vertexCount, int32_t indexCount, RenderableBuffer* records, int32_t count);

// Texture option parsers: the value after the option name's '='. False when
// the option has no value.
bool GetMipsParameter(const char* text, int32_t* out);
bool GetBoolParameter(const char* text, bool* out);

}  // namespace Vask
