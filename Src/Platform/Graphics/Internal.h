#pragma once
// The graphics layer's own classes behind the Direct3D 9 interfaces.
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"

#include <SDL2/SDL_video.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace Vask::Gfx {

// A packed ARGB colour as four floats in the order red, green, blue, alpha.
inline void ColorToFloats(D3DCOLOR color, float out[4])
{
    out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(color & 0xFF) / 255.0f;
    out[3] = static_cast<float>(color >> 24) / 255.0f;
}

class Device;
class Direct3D;
class BaseTexture;
class Surface;
class BufferBase;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class VertexShader;
class PixelShader;
class StateBlock;

// ---------------------------------------------------------------------------
// Formats

enum : uint32_t {
    FMT_TEXTURE = 0x1,
    FMT_CUBE = 0x2,
    FMT_VOLUME = 0x4,
    FMT_RENDERTARGET = 0x8,
    FMT_DEPTHSTENCIL = 0x10,
    FMT_COMPRESSED = 0x20,
    FMT_FILTER = 0x40,
    FMT_BLEND = 0x80,
    FMT_DISPLAY = 0x100,     // full-screen display format
    FMT_BACKBUFFER = 0x200,  // back-buffer format
    FMT_VERTEXTEXTURE = 0x400,
    FMT_INDEX = 0x800,
};

struct FormatInfo {
    D3DFORMAT format;
    uint32_t flags;
    uint8_t blockBytes;  // bytes per pixel, or per 4x4 block of a compressed format
    uint8_t colorBits;   // bits per pixel of a display or back-buffer format
    uint8_t depthBits;
    uint8_t stencilBits;
    GLenum internalFormat;
    GLenum uploadFormat;
    GLenum uploadType;
    GLint swizzle[4];
};

const FormatInfo* FindFormat(D3DFORMAT format);
// Bytes per row of pixels (or of blocks), 4-byte aligned as OpenGL unpacks them.
UINT RowPitch(const FormatInfo& format, UINT width);
// Rows of pixels (or of 4x4 blocks) in a level of this height.
UINT RowCount(const FormatInfo& format, UINT height);
// Packs a D3DCOLOR into one pixel of the format; false for formats it cannot.
bool PackColor(const FormatInfo& format, D3DCOLOR color, uint8_t* out);

// ---------------------------------------------------------------------------
// Limits

constexpr int MAX_RENDER_STATES = 210;
constexpr int MAX_SAMPLERS = 20;  // 16 pixel samplers, then the 4 vertex samplers
constexpr int MAX_SAMPLER_STATES = 14;
constexpr int MAX_STAGES = 8;
constexpr int MAX_STAGE_STATES = 33;
constexpr int MAX_STREAMS = 16;
constexpr int MAX_RENDER_TARGETS = 4;
constexpr int MAX_CLIP_PLANES = 6;
constexpr int VS_FLOAT_REGISTERS = 256;
constexpr int PS_FLOAT_REGISTERS = 224;
constexpr int INT_REGISTERS = 16;
constexpr int BOOL_REGISTERS = 16;

enum TransformIndex {
    TI_WORLD = 0,
    TI_VIEW = 1,
    TI_PROJECTION = 2,
    TI_TEXTURE0 = 3,
    TI_COUNT = TI_TEXTURE0 + MAX_STAGES,
};
// Index into the transform table, -1 for a transform the layer does not keep.
int TransformIndexOf(D3DTRANSFORMSTATETYPE state);
// Sampler slot 0..19 of a Direct3D sampler number, -1 when none.
int SamplerSlot(DWORD sampler);

// ---------------------------------------------------------------------------
// Reference counting shared by every object a device makes. The public count
// is what AddRef and Release report; the device and state blocks hold binding
// references of their own, so an object that is still bound lives on after
// its last public release. While its public count is above 0 an object holds
// one reference on its device.

class DeviceObject {
public:
    DeviceObject(Device* device, bool countsForReset);
    virtual ~DeviceObject();
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    ULONG PublicAddRef();
    ULONG PublicRelease();
    void BindAddRef() { ++m_uBinds; }
    void BindRelease();
    ULONG PublicRefs() const { return m_uRefs; }
    Device* Owner() const { return m_pDevice; }
    HRESULT GetOwner(IDirect3DDevice9** ppDevice);
    // Managed resources give up their OpenGL object; it is made again on use.
    virtual void Evict() {}

protected:
    Device* m_pDevice;
    ULONG m_uRefs = 0;
    ULONG m_uBinds = 0;
    bool m_bCountsForReset;  // a default-pool resource or state block: Reset refuses while it lives
    bool m_bImplicit = false;  // owned by the device (back buffer, automatic depth surface)

    friend class Device;
};

// Release of the device and the Direct3D object: drops one of the object's
// references (none below 0) and deletes it with its last.
template <typename T>
ULONG ReleaseRef(T* object, ULONG& refs)
{
    if (refs == 0)
        return 0;
    const ULONG left = --refs;
    if (left == 0)
        delete object;
    return left;
}

// The end of every Create* call: runs the new object's Create with the given
// arguments and deletes the object when that fails; otherwise hands it out
// with one public reference.
template <typename T, typename I, typename... Args>
HRESULT FinishCreate(T* object, I** out, const Args&... args)
{
    const HRESULT hr = object->Create(args...);
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    object->PublicAddRef();
    *out = object;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Textures and surfaces

struct SubresourceLock {
    bool locked = false;
    DWORD flags = 0;
    UINT x = 0, y = 0, z = 0, width = 0, height = 0, depth = 0;
};

class BaseTexture : public DeviceObject {
public:
    BaseTexture(Device* device, D3DRESOURCETYPE type, const FormatInfo* format, UINT width, UINT height, UINT depth,
                UINT levels, DWORD usage, D3DPOOL pool);
    ~BaseTexture() override;

    HRESULT Create();
    virtual IDirect3DBaseTexture9* Interface() = 0;

    D3DRESOURCETYPE Kind() const { return m_type; }
    const FormatInfo& Format() const { return *m_pFormat; }
    D3DPOOL Pool() const { return m_pool; }
    DWORD Usage() const { return m_dwUsage; }
    UINT Levels() const { return m_uLevels; }
    UINT Faces() const { return m_uFaces; }
    UINT LevelWidth(UINT level) const;
    UINT LevelHeight(UINT level) const;
    UINT LevelDepth(UINT level) const;
    GLenum GlTarget() const;
    // The OpenGL texture, restored first when it was evicted; 0 for textures
    // that live in system memory only.
    GLuint GlName();
    bool IsGpu() const { return m_pool == D3DPOOL_DEFAULT || m_pool == D3DPOOL_MANAGED; }
    bool IsLockable() const;
    void Evict() override;

    HRESULT LockSub(UINT face, UINT level, const D3DBOX* box, DWORD flags, INT* rowPitch, INT* slicePitch,
                    void** bits);
    HRESULT UnlockSub(UINT face, UINT level);
    Surface* SubSurface(UINT face, UINT level) { return m_surfaces[face * m_uLevels + level]; }
    uint8_t* SubMemory(UINT face, UINT level) { return m_pMemory.get() + m_offsets[face * m_uLevels + level]; }
    void GetSurfaceDesc(UINT level, D3DSURFACE_DESC* desc) const;
    // GetLevelDesc, the surface of a level and LockRect of the textures made of surfaces.
    HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
    HRESULT GetSubSurface(UINT face, UINT level, IDirect3DSurface9** out);
    HRESULT LockRectSub(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);

    // Uploads a region of the system copy of one subresource.
    void Upload(UINT face, UINT level, UINT x, UINT y, UINT z, UINT width, UINT height, UINT depth);

protected:
    D3DRESOURCETYPE m_type;
    const FormatInfo* m_pFormat;
    UINT m_uWidth, m_uHeight, m_uDepth, m_uLevels, m_uFaces;
    DWORD m_dwUsage;
    D3DPOOL m_pool;
    GLuint m_glName = 0;
    bool m_bEvicted = false;
    std::unique_ptr<uint8_t[]> m_pMemory;  // system copy of every subresource, when lockable
    std::vector<size_t> m_offsets;
    std::vector<SubresourceLock> m_locks;
    std::vector<Surface*> m_surfaces;
    UINT m_uBytes = 0;

    friend class Surface;
};

// The calls the texture interfaces I share.
template <typename I, D3DRESOURCETYPE Type>
class TypedTexture : public I, public BaseTexture {
public:
    TypedTexture(Device* device, const FormatInfo* format, UINT width, UINT height, UINT depth, UINT levels,
                 DWORD usage, D3DPOOL pool)
        : BaseTexture(device, Type, format, width, height, depth, levels, usage, pool)
    {
    }
    IDirect3DBaseTexture9* Interface() override { return this; }

    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    D3DRESOURCETYPE GetType() override { return Type; }
    DWORD GetLevelCount() override { return m_uLevels; }
};

class Texture2D final : public TypedTexture<IDirect3DTexture9, D3DRTYPE_TEXTURE> {
public:
    Texture2D(Device* device, const FormatInfo* format, UINT width, UINT height, UINT levels, DWORD usage,
              D3DPOOL pool);
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;
};

class CubeTexture final : public TypedTexture<IDirect3DCubeTexture9, D3DRTYPE_CUBETEXTURE> {
public:
    CubeTexture(Device* device, const FormatInfo* format, UINT edge, UINT levels, DWORD usage, D3DPOOL pool);
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
};

class VolumeTexture final : public TypedTexture<IDirect3DVolumeTexture9, D3DRTYPE_VOLUMETEXTURE> {
public:
    VolumeTexture(Device* device, const FormatInfo* format, UINT width, UINT height, UINT depth, UINT levels,
                  DWORD usage, D3DPOOL pool);
    HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox(UINT Level) override;
};

BaseTexture* ToTexture(IDirect3DBaseTexture9* texture);

enum class SurfaceKind {
    TextureLevel,    // a level (and face) of a texture
    RenderTarget,    // CreateRenderTarget, or the back buffer
    DepthStencil,    // CreateDepthStencilSurface, or the automatic depth surface
    OffscreenPlain,  // CreateOffscreenPlainSurface
};

class Surface final : public IDirect3DSurface9, public DeviceObject {
public:
    // A level of a texture.
    Surface(BaseTexture* container, UINT face, UINT level);
    // A surface of its own.
    Surface(Device* device, SurfaceKind kind, const FormatInfo* format, UINT width, UINT height, D3DPOOL pool,
            D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable, bool implicit);
    ~Surface() override;

    HRESULT Create();

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;

    void BindSurface();    // binding reference (forwarded to a container)
    void UnbindSurface();

    SurfaceKind Kind() const { return m_kind; }
    const D3DSURFACE_DESC& Desc() const { return m_desc; }
    const FormatInfo& Format() const { return *m_pFormat; }
    BaseTexture* Container() const { return m_pContainer; }
    bool IsGpu() const;
    bool IsDepth() const { return (m_pFormat->flags & FMT_DEPTHSTENCIL) != 0; }
    UINT Samples() const;
    // Attaches the surface's image to a framebuffer object.
    void AttachTo(GLuint framebuffer, GLenum attachment);
    // For a surface of its own with a single-sample image (a texture): a new
    // texture of the same size and format, and the exchange of the surface's
    // texture for such a one, which returns the old one.
    GLuint CreateTwinTexture() const;
    GLuint ExchangeTexture(GLuint texture);
    // System memory of a surface that lives there (or its copy), and its pitch.
    uint8_t* Memory();
    UINT Pitch() const;
    // A multisampled colour surface has a single-sample image of its own size
    // its samples are resolved into (made with it, so that no copy in play
    // makes one), and counts what is drawn, cleared or copied into it: the
    // copies and reads made between two writes resolve it once.
    GLuint ResolvedFramebuffer() const { return m_glResolvedFramebuffer; }
    void CountWrite() { ++m_uWrites; }
    bool IsResolved() const { return m_uResolvedWrites == m_uWrites; }
    void SetResolved() { m_uResolvedWrites = m_uWrites; }

    // Surfaces whose count was taken by CreateDevice or Reset.
    void SetImplicit(bool implicit) { m_bImplicit = implicit; }

private:
    SurfaceKind m_kind;
    D3DSURFACE_DESC m_desc{};
    const FormatInfo* m_pFormat;
    BaseTexture* m_pContainer = nullptr;
    UINT m_uFace = 0;
    UINT m_uLevel = 0;
    bool m_bLockable = false;
    int m_iSamples = 1;
    GLuint m_glRenderbuffer = 0;
    GLuint m_glTexture = 0;  // single-sample render targets and default-pool offscreen plain surfaces
    GLuint m_glResolved = 0;  // multisampled colour surfaces: the resolved image
    GLuint m_glResolvedFramebuffer = 0;
    uint64_t m_uWrites = 1;
    uint64_t m_uResolvedWrites = 0;
    std::unique_ptr<uint8_t[]> m_pMemory;
    UINT m_uPitch = 0;
    SubresourceLock m_lock;
};

Surface* ToSurface(IDirect3DSurface9* surface);

// ---------------------------------------------------------------------------
// Buffers

class BufferBase : public DeviceObject {
public:
    BufferBase(Device* device, UINT size, DWORD usage, D3DPOOL pool);
    ~BufferBase() override;

    HRESULT Create();
    HRESULT LockBuffer(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT UnlockBuffer();
    // The OpenGL buffer, restored first when it was evicted.
    GLuint GlName();
    void Evict() override;
    UINT Size() const { return m_uSize; }
    DWORD Usage() const { return m_dwUsage; }
    D3DPOOL Pool() const { return m_pool; }
    bool IsDynamic() const { return (m_dwUsage & D3DUSAGE_DYNAMIC) != 0; }

protected:
    UINT m_uSize;
    DWORD m_dwUsage;
    D3DPOOL m_pool;
    GLuint m_glName = 0;
    bool m_bEvicted = false;
    std::unique_ptr<uint8_t[]> m_pShadow;  // system copy of a buffer that is not dynamic
    int m_iLockCount = 0;
    UINT m_uLockBegin = 0;
    UINT m_uLockEnd = 0;
    DWORD m_dwLockFlags = 0;
    uint8_t* m_pMapped = nullptr;  // mapping of a dynamic buffer
    UINT m_uMapBegin = 0;
    UINT m_uMapEnd = 0;
};

// The calls a vertex and an index buffer's interface I share.
template <typename I, D3DRESOURCETYPE Type>
class TypedBuffer : public I, public BufferBase {
public:
    using BufferBase::BufferBase;
    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    D3DRESOURCETYPE GetType() override { return Type; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override
    {
        return LockBuffer(OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
};

class VertexBuffer final : public TypedBuffer<IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER> {
public:
    VertexBuffer(Device* device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
        : TypedBuffer(device, size, usage, pool), m_dwFvf(fvf)
    {
    }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

private:
    DWORD m_dwFvf;
};

class IndexBuffer final : public TypedBuffer<IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER> {
public:
    IndexBuffer(Device* device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TypedBuffer(device, size, usage, pool), m_format(format)
    {
    }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
    D3DFORMAT IndexFormat() const { return m_format; }

private:
    D3DFORMAT m_format;
};

// ---------------------------------------------------------------------------
// Vertex declarations

struct DeclarationSummary {
    bool positionT = false;
    bool hasPosition = false;
    bool hasNormal = false;
    bool hasColor0 = false;
    bool hasColor1 = false;
    bool hasPointSize = false;
    uint8_t texCoordSize[8] = {};  // components of each texture-coordinate set, 0 when absent
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public DeviceObject {
public:
    VertexDeclaration(Device* device);
    ~VertexDeclaration() override;
    HRESULT Create(const D3DVERTEXELEMENT9* elements);

    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    GLuint Vao() const { return m_vao; }
    uint32_t StreamMask() const { return m_uStreamMask; }
    // Bytes of a vertex that the elements of a stream reach.
    UINT StreamExtent(int stream) const { return m_streamExtent[stream]; }
    const DeclarationSummary& Summary() const { return m_summary; }

    // What the vertex array object has bound, so unchanged bindings cost no call.
    GLuint m_boundBuffer[MAX_STREAMS] = {};
    UINT m_boundOffset[MAX_STREAMS] = {};
    UINT m_boundStride[MAX_STREAMS] = {};
    GLuint m_boundIndices = 0;
    GLuint m_boundDivisor = 0;      // streams read with stride 0
    uint32_t m_uCacheGeneration = 0;  // the device's buffer generation these bindings belong to
    // Whether the vertex array has been taken through the buffer changes
    // after which the driver keeps one layout for it (Device::SettleVertexArray).
    bool m_bSettled = false;

private:
    std::vector<D3DVERTEXELEMENT9> m_elements;  // with the end marker
    GLuint m_vao = 0;
    uint32_t m_uStreamMask = 0;
    UINT m_streamExtent[MAX_STREAMS] = {};
    DeclarationSummary m_summary;
};

// ---------------------------------------------------------------------------
// Shaders

class VertexShader final : public IDirect3DVertexShader9, public DeviceObject {
public:
    VertexShader(Device* device) : DeviceObject(device, false) {}
    ~VertexShader() override;
    HRESULT Create(const DWORD* code);

    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;

    GLuint Program() const { return m_program; }
    UINT FloatRegisters() const { return m_uFloatRegisters; }

private:
    std::vector<DWORD> m_code;
    GLuint m_program = 0;
    UINT m_uFloatRegisters = 0;
};

class PixelShader final : public IDirect3DPixelShader9, public DeviceObject {
public:
    PixelShader(Device* device) : DeviceObject(device, false) {}
    ~PixelShader() override;
    HRESULT Create(const DWORD* code);

    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;

    // The program variant with or without the alpha test and fog.
    GLuint Program(bool alphaTest, bool fog);
    UINT FloatRegisters() const { return m_uFloatRegisters; }
    bool AppliesFog() const;

private:
    std::vector<DWORD> m_code;
    GLuint m_variants[4] = {};
    bool m_bFailed[4] = {};
    UINT m_uFloatRegisters = 0;
};

// GLSL shared by the programs: the uniform block VaskCommon with the fog
// factor, and the pixel stage's fog and alpha test.
const char* CommonBlockSource();
const char* PixelHelpersSource();

// Compiles one separable program from source strings; 0 with a log line on failure.
GLuint CompileProgram(GLenum stage, const char* const* sources, int count, const char* what);

// ---------------------------------------------------------------------------
// Device state

struct StreamSource {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
};

struct DeviceState {
    DWORD renderStates[MAX_RENDER_STATES];
    DWORD samplerStates[MAX_SAMPLERS][MAX_SAMPLER_STATES];
    DWORD stageStates[MAX_STAGES][MAX_STAGE_STATES];
    BaseTexture* textures[MAX_SAMPLERS];
    D3DMATRIX transforms[TI_COUNT];
    D3DVIEWPORT9 viewport;
    RECT scissor;
    D3DMATERIAL9 material;
    float clipPlanes[MAX_CLIP_PLANES][4];
    VertexDeclaration* declaration;
    StreamSource streams[MAX_STREAMS];
    IndexBuffer* indices;
    VertexShader* vertexShader;
    PixelShader* pixelShader;
    float vsFloat[VS_FLOAT_REGISTERS][4];
    int vsInt[INT_REGISTERS][4];
    BOOL vsBool[BOOL_REGISTERS];
    float psFloat[PS_FLOAT_REGISTERS][4];
    int psInt[INT_REGISTERS][4];
    BOOL psBool[BOOL_REGISTERS];
};

// Dirty groups, set when a state changes and cleared when the draw applies it.
enum : uint32_t {
    DIRTY_FRAMEBUFFER = 1u << 0,
    DIRTY_VIEWPORT = 1u << 1,
    DIRTY_SCISSOR = 1u << 2,
    DIRTY_BLEND = 1u << 3,
    DIRTY_DEPTH = 1u << 4,
    DIRTY_STENCIL = 1u << 5,
    DIRTY_RASTER = 1u << 6,
    DIRTY_VERTEX_INPUT = 1u << 7,
    DIRTY_FF_VERTEX = 1u << 8,    // fixed-function vertex program choice
    DIRTY_FF_PIXEL = 1u << 9,     // fixed-function pixel program choice
    DIRTY_COMMON = 1u << 10,      // uniform block VaskCommon
    DIRTY_FIXED = 1u << 11,       // uniform block of the fixed-function programs
    DIRTY_VS_FLOAT = 1u << 12,
    DIRTY_PS_FLOAT = 1u << 13,
    DIRTY_VS_INTBOOL = 1u << 14,
    DIRTY_PS_INTBOOL = 1u << 15,
    DIRTY_SHADERS = 1u << 16,
    DIRTY_TEXTURES = 1u << 17,
    DIRTY_SAMPLERS = 1u << 18,
    DIRTY_CLIP = 1u << 19,        // enabled clip distances
    DIRTY_TRANSFORMS = 1u << 20,  // derived matrices
    DIRTY_ALL = 0x1FFFFF,
};

// What a render state is: its name, default, dirty groups and whether the
// layer carries it out.
struct RenderStateInfo {
    const char* name;
    DWORD defaultValue;
    uint32_t dirty;
    bool supported;
};
const RenderStateInfo* FindRenderState(DWORD state);
DWORD DefaultSamplerState(DWORD state);
DWORD DefaultStageState(DWORD stage, DWORD state);

// ---------------------------------------------------------------------------
// State blocks

class StateBlock final : public IDirect3DStateBlock9, public DeviceObject {
public:
    StateBlock(Device* device);
    ~StateBlock() override;

    ULONG AddRef() override { return PublicAddRef(); }
    ULONG Release() override { return PublicRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return GetOwner(ppDevice); }
    HRESULT Capture() override;
    HRESULT Apply() override;

    // Recording (between BeginStateBlock and EndStateBlock).
    void RecordRenderState(DWORD state, DWORD value);
    void RecordSamplerState(int slot, DWORD state, DWORD value);
    void RecordStageState(DWORD stage, DWORD state, DWORD value);
    void RecordTexture(int slot, BaseTexture* texture);
    void RecordTransform(int index, const D3DMATRIX& matrix);
    void RecordViewport(const D3DVIEWPORT9& viewport);
    void RecordScissor(const RECT& rect);
    void RecordMaterial(const D3DMATERIAL9& material);
    void RecordClipPlane(DWORD index, const float* plane);
    void RecordDeclaration(VertexDeclaration* declaration);
    void RecordStream(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride);
    void RecordIndices(IndexBuffer* indices);
    void RecordVertexShader(VertexShader* shader);
    void RecordPixelShader(PixelShader* shader);
    void RecordVsFloat(UINT start, const float* data, UINT count);
    void RecordVsInt(UINT start, const int* data, UINT count);
    void RecordVsBool(UINT start, const BOOL* data, UINT count);
    void RecordPsFloat(UINT start, const float* data, UINT count);
    void RecordPsInt(UINT start, const int* data, UINT count);
    void RecordPsBool(UINT start, const BOOL* data, UINT count);

    struct StateValue {
        uint16_t slot;
        uint16_t state;
        DWORD value;
    };

private:
    std::vector<StateValue> m_renderStates;   // slot unused
    std::vector<StateValue> m_samplerStates;  // slot = sampler slot
    std::vector<StateValue> m_stageStates;    // slot = stage
    uint32_t m_uTextureMask = 0;
    BaseTexture* m_textures[MAX_SAMPLERS] = {};
    uint32_t m_uTransformMask = 0;
    D3DMATRIX m_transforms[TI_COUNT];
    bool m_bViewport = false;
    D3DVIEWPORT9 m_viewport{};
    bool m_bScissor = false;
    RECT m_scissor{};
    bool m_bMaterial = false;
    D3DMATERIAL9 m_material{};
    uint32_t m_uClipMask = 0;
    float m_clipPlanes[MAX_CLIP_PLANES][4] = {};
    bool m_bDeclaration = false;
    VertexDeclaration* m_pDeclaration = nullptr;
    uint32_t m_uStreamMask = 0;
    StreamSource m_streams[MAX_STREAMS];
    bool m_bIndices = false;
    IndexBuffer* m_pIndices = nullptr;
    bool m_bVertexShader = false;
    VertexShader* m_pVertexShader = nullptr;
    bool m_bPixelShader = false;
    PixelShader* m_pPixelShader = nullptr;
    // Constant registers: one bit per register, values kept in full-size files.
    std::vector<uint32_t> m_vsFloatMask;
    std::vector<float> m_vsFloat;
    std::vector<uint32_t> m_psFloatMask;
    std::vector<float> m_psFloat;
    uint32_t m_uVsIntMask = 0, m_uVsBoolMask = 0, m_uPsIntMask = 0, m_uPsBoolMask = 0;
    int m_vsInt[INT_REGISTERS][4] = {};
    BOOL m_vsBool[BOOL_REGISTERS] = {};
    int m_psInt[INT_REGISTERS][4] = {};
    BOOL m_psBool[BOOL_REGISTERS] = {};

    template <typename T>
    static void SetBound(T*& slot, T* object);
};

// ---------------------------------------------------------------------------
// Fixed-function programs

struct FixedVertexKey {
    uint8_t positionT;
    uint8_t hasNormal;
    uint8_t hasColor0;
    uint8_t hasColor1;
    uint8_t hasPointSize;
    uint8_t lighting;
    uint8_t colorVertex;
    uint8_t diffuseSource;
    uint8_t ambientSource;
    uint8_t specularSource;
    uint8_t emissiveSource;
    uint8_t normalize;
    uint8_t fogVertexMode;  // D3DFOGMODE computed per vertex, 0 when none
    uint8_t rangeFog;
    uint8_t clipMask;
    uint8_t pointScale;
    uint8_t flatShade;
    uint8_t outputs;  // texture-coordinate outputs, one per stage
    uint8_t texCoordSize[8];
    struct Stage {
        uint8_t index;      // texture-coordinate set
        uint8_t generate;   // D3DTSS_TCI_ value >> 16
        uint8_t transform;  // D3DTTFF count, 0 = no transform
        uint8_t pad;
    } stage[MAX_STAGES];
};

struct FixedPixelKey {
    uint8_t stages;  // stages in use (before the first disabled one)
    uint8_t alphaTest;
    uint8_t fog;
    uint8_t specular;
    uint8_t flatShade;
    uint8_t pad[3];
    struct Stage {
        uint8_t colorOp, colorArg0, colorArg1, colorArg2;
        uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
        uint8_t resultTemp;
        uint8_t textureType;  // 0 none, 1 2-D, 2 cube, 3 volume
        uint8_t projected;    // component that divides (1-4), 0 = none
        uint8_t pad;
    } stage[MAX_STAGES];
};

template <typename Key>
struct KeyHash {
    size_t operator()(const Key& key) const
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&key);
        uint64_t hash = 1469598103934665603ull;
        for (size_t i = 0; i < sizeof(Key); ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        return static_cast<size_t>(hash);
    }
};
template <typename Key>
struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
};

GLuint BuildFixedVertexProgram(const FixedVertexKey& key);
GLuint BuildFixedPixelProgram(const FixedPixelKey& key);
// Clears what the program built from the key does not read: the arguments
// an operation leaves unused, the alpha arguments of a stage whose alpha is
// off, the texture of a stage that samples none. Two keys that differ only
// there build the same program, so what earlier draws left in those states
// does not build and compile it again.
void TrimFixedPixelKey(FixedPixelKey& key);

// ---------------------------------------------------------------------------
// Uniform blocks (std140: every member a vec4 or mat4)

// The shift from Direct3D's pixel grid to OpenGL's, in pixels.
constexpr float HALF_PIXEL = 0.5f - 1.0f / 256.0f;

struct CommonBlock {
    float viewport[4];    // x, y, 1 / width, 1 / height
    float halfPixel[4];   // Direct3D's pixel-centre offset: in clip space x, y; in pixels z
    float fogColor[4];
    float fogParams[4];   // start, end, density, 1 / (end - start)
    int fogMode[4];       // table mode, vertex mode, 1 = table fog uses w, fog enabled
    float alphaRef[4];    // reference 0..255
    int alphaFunc[4];     // D3DCMPFUNC
    float clipPlanes[MAX_CLIP_PLANES][4];
    int clipMask[4];
    float pointSize[4];   // size, minimum, maximum
    float pointScale[4];  // A, B, C, viewport height
};

struct FixedBlock {
    float worldViewProjection[16];
    float worldView[16];
    float world[16];
    float normalMatrix[16];
    float textureMatrix[MAX_STAGES][16];
    float materialDiffuse[4];
    float materialAmbient[4];
    float materialSpecular[4];
    float materialEmissive[4];
    float ambient[4];
    float textureFactor[4];
    float stageConstant[MAX_STAGES][4];
};

// A persistently mapped buffer that uniform blocks are written into, a new
// range for every change, fenced so the CPU never overwrites data in flight.
class UniformRing {
public:
    bool Create(UINT size, UINT alignment);
    void Destroy();
    // Copies the data into the ring and binds it to the uniform binding point.
    void Upload(GLuint binding, const void* data, UINT size);
    // Counts the segments begun; data written in epoch e is overwritten in
    // epoch e + SEGMENTS.
    uint32_t Epoch() const { return m_uEpoch; }

    static constexpr uint32_t SEGMENTS = 4;

private:
    GLuint m_buffer = 0;
    uint8_t* m_pMapped = nullptr;
    UINT m_uSize = 0;
    UINT m_uAlignment = 16;
    UINT m_uOffset = 0;
    int m_iSegment = 0;
    uint32_t m_uEpoch = SEGMENTS;
    GLsync m_fences[SEGMENTS] = {};
};

// ---------------------------------------------------------------------------
// The Direct3D object

struct AdapterInfo {
    int display;  // SDL display index
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DDISPLAYMODE desktop;
    std::vector<D3DDISPLAYMODE> modes;
};

struct ProbeResult {
    bool ok = false;
    char renderer[256] = {};
    char vendor[128] = {};
    char version[128] = {};
    GLint maxTextureSize = 0;
    GLint max3dTextureSize = 0;
    GLint maxCubeSize = 0;
    float maxAnisotropy = 1.0f;
    float maxPointSize = 1.0f;
    bool s3tc = false;
    bool anisotropy = false;
    GLint maxSamples = 0;
    std::vector<int> sampleCounts;  // supported multisample counts above 1
    GLint uniformAlignment = 16;
    uint64_t memoryBytes = 0;
};

class Direct3D final : public IDirect3D9 {
public:
    Direct3D();
    ~Direct3D() override;
    bool Initialize();

    ULONG AddRef() override;
    ULONG Release() override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    const ProbeResult& Probe() const { return m_probe; }
    const AdapterInfo* Adapter(UINT adapter) const;
    // Sample count of a multisample type and quality, 0 when not available.
    int SampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality) const;
    bool IsDisplayFormat(UINT adapter, D3DFORMAT format) const;
    void FillCaps(UINT adapter, D3DCAPS9* caps) const;
    // The context the limits were read in, made current on a device's window
    // for the first device to keep (a new context and a second start of the
    // driver cost far more); null when it is taken or cannot be made current.
    SDL_GLContext TakeProbeContext(SDL_Window* window);

private:
    // The checks the Check* calls begin with: a known adapter, the HAL device
    // type, and a display format (else notDisplay).
    HRESULT CheckAdapterFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, HRESULT notDisplay) const;

    void ReleaseProbe();

    ULONG m_uRefs = 1;
    ProbeResult m_probe;
    std::vector<AdapterInfo> m_adapters;
    bool m_bVideoInitialized = false;
    SDL_Window* m_pProbeWindow = nullptr;  // hidden, while its context waits for a device
    SDL_GLContext m_pProbeContext = nullptr;
};

// One device at a time: its OpenGL context is the current one.
void NoteDeviceCreated();
void NoteDeviceDestroyed();

// Context attributes for OpenGL 4.5 core; debug output when VASK_GL_DEBUG is set.
void SetContextAttributes();
void InstallDebugOutput();

}  // namespace Vask::Gfx
