/*
 * Presents an OpenGL context to its callers as a Direct3D 9 device. Direct3D state lives in
 * m_state, with dirty bits beside it naming the groups that OpenGL has yet to receive; a draw
 * sends those groups, compares names with the record in m_gl to skip repeated binds, and then
 * issues the OpenGL call. Uniform blocks travel through m_ring, and vertices or indices passed by
 * pointer through two streaming buffers. The layer's own objects hold on to the device and use its
 * public helpers to adjust its counters and to have their OpenGL names dropped from its caches.
 */
#pragma once
// The device: an OpenGL 4.5 context in an SDL window behind IDirect3DDevice9.
#include "Platform/Graphics/Internal.h"

#include <SDL2/SDL.h>

#include <memory>

namespace Vask::Gfx {

// A declaration is enough for the unique_ptr member below because the constructor and destructor
// are defined out of line; both need the complete type where they are defined.
class WorkMeter;

// Final, so nothing can derive from it, and every IDirect3DDevice9 reference that the layer handed
// out itself can be cast back with ToDevice.
class Device final : public IDirect3DDevice9 {
public:
    Device(Direct3D* d3d, UINT adapter, HWND window);
    ~Device() override;
    // Separate from the constructor because it returns an HRESULT, which a constructor cannot do.
    // The parameters are passed as a mutable pointer.
    HRESULT Initialize(D3DPRESENT_PARAMETERS* parameters);

    // IUnknown
    ULONG AddRef() override;
    ULONG Release() override;

    // IDirect3DDevice9
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const void* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;

    // ---- used by the layer's own objects
    Direct3D* D3D() const { return m_pD3D; }
    // Returns a reference into the device, so it must not be kept beyond the device's life.
    // FillCommonBlock also reads MaxPointSize from these caps to limit point sizes.
    const D3DCAPS9& Caps() const { return m_caps; }
    const DeviceState& State() const { return m_state; }
    // True during a simulated loss and also after it until Reset has been done. The draw calls
    // test it and return D3D_OK without drawing, so a lost device does not look like a failed
    // draw.
    bool IsLost() const { return m_bLost || m_bNeedsReset; }
    void SetSimulatedLoss(bool lost);
    HRESULT SetPresentationInterval(UINT interval);
    // Hands out the live counters by mutable reference: a caller can read them or set them back,
    // and later draws go on adding to the same object.
    DeviceCallCounts& Calls() { return m_calls; }
    // The work meter (WorkMeter.cpp): null while it is off.
    bool SetWorkMeter(bool on);
    // A borrowed pointer, as the device keeps ownership. Test it before each use instead of
    // storing it, since switching the meter off makes it null.
    WorkMeter* Meter() const { return m_pWorkMeter.get(); }

    // The delta is signed: an object adds its size and later passes the same amount negated, so
    // the two calls must agree on the byte count or the total drifts.
    void TrackBytes(int64_t delta) { m_iTrackedBytes += delta; }
    // Signed like TrackBytes, so each +1 needs a matching -1.
    void CountResetBlocker(int delta) { m_iResetBlockers += delta; }
    void AddManaged(DeviceObject* object);
    void RemoveManaged(DeviceObject* object);
    void ForgetSurface(Surface* surface);
    // Needed because the texture cache compares names alone and OpenGL may give a deleted name to
    // a new texture. With the old name still cached for a slot, ApplyTextures would see no change
    // and skip the bind.
    void ForgetGlTexture(GLuint name);
    // Buffer names are remembered per vertex declaration (m_boundBuffer and m_boundIndices), so a
    // deleted name can linger in many declarations at once. Raising m_uBufferGeneration is what
    // makes ApplyVertexInput discard them.
    void ForgetGlBuffer(GLuint name);
    // The same hazard as for textures: ApplyPrograms skips glUseProgramStages when the name equals
    // the one in m_gl, and a deleted program's name can come back for another program.
    void ForgetProgram(GLuint program);
    void ForgetDeclaration(VertexDeclaration* declaration);
    // Framebuffer object with just this surface attached (for copies).
    GLuint SurfaceFramebuffer(Surface* surface, int slot);
    // Reads a rectangle of a surface into memory laid out in the surface format.
    bool ReadSurface(Surface* surface, const RECT& rect, uint8_t* out, UINT pitch);
    // The framebuffer of a multisampled colour surface's resolved image,
    // resolved now unless nothing was written into the surface since.
    GLuint ResolvedFramebuffer(Surface* surface);
    // The format attribute counts the hidden this as argument 1, so format is argument 3 and the
    // variable ones start at 4. The key identifies the warning: a text that varies, such as one
    // per texture operation, needs a key that varies with it.
    void WarnOnce(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    // Device.cpp
    HRESULT ValidateParameters(D3DPRESENT_PARAMETERS* parameters);
    HRESULT CreateSwapChain();
    void DestroySwapChain();
    void ApplyPresentationMode();
    void ApplySwapInterval();
    static bool IsPresentationInterval(UINT interval);
    void ResetState();
    void ReleaseBindings();
    void InitGlState();
    // DeviceState.cpp
    void SetTextureSlot(int slot, BaseTexture* texture);
    // Set*ShaderConstant*: `count` registers of `width` values each into the
    // file of `limit` registers, or into the state block being recorded.
    template <typename T>
    HRESULT SetConstants(T* file, UINT limit, UINT width, UINT start, const T* data, UINT count,
                         void (StateBlock::*record)(UINT, const T*, UINT), uint32_t dirty);
    // DeviceDraw.cpp
    bool PrepareDraw(D3DPRIMITIVETYPE type, bool indexed, GLuint upBuffer, UINT upOffset, UINT upStride,
                     GLuint upIndices);
    // The Apply functions are steps of PrepareDraw and take their input from m_state. Some clear
    // their own dirty bits and others leave that to PrepareDraw, so calling one elsewhere needs a
    // look at which kind it is.
    void ApplyFramebuffer();
    void ApplyViewport();
    void ApplyScissor();
    void ApplyBlend();
    void ApplyDepth();
    void ApplyStencil();
    void ApplyRaster();
    void ApplyClip();
    // An upBuffer of 0 means that stream 0 comes from m_state like the other streams, and an
    // upIndices of 0 that the bound index buffer is used.
    bool ApplyVertexInput(bool indexed, GLuint upBuffer, UINT upOffset, UINT upStride, GLuint upIndices);
    void SettleVertexArray(VertexDeclaration& declaration);
    bool ApplyPrograms();
    void ApplyTextures();
    void ApplyUniforms();
    void FillCommonBlock();
    void FillFixedBlock();
    // Reads the current vertex declaration without a null test, so it must run after
    // ApplyVertexInput has accepted the draw.
    GLuint FixedVertexProgram();
    GLuint FixedPixelProgram();
    GLuint SamplerObject(int slot);
    HRESULT DrawChecks();
    // A draw that reaches the pipeline, in the call counts.
    void CountDrawn(UINT primitives, uint64_t vertices);
    bool VertexRangeFits(int64_t first, uint64_t count);
    // Size and cursor are references so that one function serves both the vertex and the index
    // streaming buffer, each with its own pair of fields.
    UINT UpAppend(GLuint buffer, UINT& size, UINT& cursor, const void* data, UINT bytes, UINT alignment);
    void ClearStreamZero();
    // Framebuffers.cpp
    GLuint FindFramebuffer(Surface* const* colors, Surface* depth);
    // Attaches a surface's image again wherever a cached framebuffer has it.
    void ReattachSurface(Surface* surface);
    void DestroyFramebuffers();
    bool FramebufferComplete(GLuint framebuffer);
    // A draw or clear reached the bound targets: the multisampled ones among
    // them count a write.
    void CountTargetWrites()
    {
        // The flag is worked out by ApplyFramebuffer and spares the loop in the usual
        // single-sample case. It must be up to date by the time this runs, or a multisampled
        // surface would miss a write and its resolved image would be taken as current.
        if (m_bTargetsMultisampled)
            for (Surface* target : m_renderTargets)
                if (target && target->Samples() > 1)
                    target->CountWrite();
    }

    // Starts at 1: the creator owns the first reference without calling AddRef.
    ULONG m_uRefs = 1;
    Direct3D* m_pD3D;
    UINT m_uAdapter;
    HWND m_pFocusWindow;
    SDL_GLContext m_glContext = nullptr;
    D3DPRESENT_PARAMETERS m_params{};
    D3DCAPS9 m_caps{};
    D3DGAMMARAMP m_gammaRamp{};
    bool m_bLost = false;        // simulated loss switched on
    bool m_bNeedsReset = false;  // loss over, waiting for Reset
    bool m_bInScene = false;
    DeviceCallCounts m_calls;
    std::unique_ptr<WorkMeter> m_pWorkMeter;  // goes with the device's context current
    StateBlock* m_pRecording = nullptr;

    // Swap chain. The front buffer holds the last presented frame: a texture
    // that trades places with a single-sample back buffer at every Present
    // (unless the swap effect is COPY), else a renderbuffer the back buffer
    // is resolved or copied into.
    Surface* m_pBackBuffer = nullptr;
    Surface* m_pAutoDepth = nullptr;
    GLuint m_glFrontBuffer = 0;
    GLuint m_glFrontTexture = 0;
    GLuint m_glFrontFramebuffer = 0;
    GLuint m_glBackFramebuffer = 0;

    // State.
    DeviceState m_state;
    // Entries may be null, and the loops over this array test for it.
    Surface* m_renderTargets[MAX_RENDER_TARGETS] = {};
    // Null when no depth surface is bound. ApplyRaster reads its depth bits to scale the depth
    // bias, so changing it concerns DIRTY_RASTER as well as DIRTY_FRAMEBUFFER.
    Surface* m_pDepthStencil = nullptr;
    // Every group starts dirty so that the first draw sends the whole state instead of relying on
    // OpenGL's defaults.
    uint32_t m_uDirty = DIRTY_ALL;
    // These two masks say which slots changed, while DIRTY_TEXTURES and DIRTY_SAMPLERS in m_uDirty
    // say whether ApplyTextures runs at all. Setting a bit here without raising one of those flags
    // has no effect until something else raises one.
    uint32_t m_uTextureDirty = 0xFFFFF;  // one bit per sampler slot
    uint32_t m_uSamplerDirty = 0xFFFFF;

    // OpenGL state as last sent.
    struct GlCache {
        // In this record ~0u stands for an unknown binding. It matches no name in use, so the
        // first comparison fails and the bind is sent.
        GLuint drawFramebuffer = ~0u;
        GLuint vao = ~0u;
        GLuint vertexProgram = ~0u;
        GLuint pixelProgram = ~0u;
        // Zero instead of ~0u, because a fresh context has no texture or sampler bound and 0
        // describes that exactly.
        GLuint textures[MAX_SAMPLERS] = {};
        GLenum textureTargets[MAX_SAMPLERS] = {};
        GLuint samplers[MAX_SAMPLERS] = {};
        // Holds the six-bit plane mask last sent. The starting ~0u lies outside 0 to 0x3F, so the
        // first ApplyClip sets every plane explicitly.
        GLuint clipEnabled = ~0u;
    } m_gl;
    // The program pipeline in which the vertex and the fragment program are exchanged
    // independently, so any vertex program can be paired with any pixel program without linking
    // them together.
    GLuint m_glPipeline = 0;
    // Streaming buffer for vertices passed by pointer. m_uUpSize is its capacity in bytes, and
    // m_uUpOffset the first byte after the last copy.
    GLuint m_glUpBuffer = 0;
    UINT m_uUpSize = 0;
    UINT m_uUpOffset = 0;
    GLuint m_glUpIndexBuffer = 0;
    UINT m_uUpIndexSize = 0;
    UINT m_uUpIndexOffset = 0;
    GLuint m_glCopyFramebuffers[2] = {};
    UniformRing m_ring;
    // The ring's epoch at the last upload of each block, indexed by UniformBinding. ApplyUniforms
    // uses it to tell when the ring is about to come round to a block still in use.
    uint32_t m_uUploadEpoch[6] = {};
    // Result of the last completeness check. While it is false PrepareDraw refuses every draw,
    // until a different framebuffer is bound and checked.
    bool m_bFramebufferOk = true;
    bool m_bTargetsMultisampled = false;  // a bound colour target has samples
    // Whether the last draw prepared was a point list. It is part of the fixed pixel program's
    // key, since point sprites need a program of their own.
    bool m_bDrawingPoints = false;
    CommonBlock m_common{};
    // Kept between draws because FillFixedBlock renews the matrices only when a transform changed;
    // otherwise the block is sent again with the matrices already here.
    FixedBlock m_fixed{};

    // Caches.
    struct FramebufferEntry {
        Surface* colors[MAX_RENDER_TARGETS];
        Surface* depth;
        GLuint framebuffer;
        uint32_t lastUse;
    };
    std::vector<FramebufferEntry> m_framebuffers;
    uint32_t m_uFramebufferClock = 0;
    // All the sampler states of one slot. Slots with identical states therefore share one sampler
    // object.
    struct SamplerKey {
        DWORD values[MAX_SAMPLER_STATES];
    };
    std::unordered_map<SamplerKey, GLuint, KeyHash<SamplerKey>, KeyEqual<SamplerKey>> m_samplers;
    std::unordered_map<FixedVertexKey, GLuint, KeyHash<FixedVertexKey>, KeyEqual<FixedVertexKey>> m_fixedVertex;
    std::unordered_map<FixedPixelKey, GLuint, KeyHash<FixedPixelKey>, KeyEqual<FixedPixelKey>> m_fixedPixel;
    // Outcome of the last program selection, returned by ApplyPrograms as long as no shader or
    // fixed-function flag is dirty.
    bool m_bProgramsValid = false;

    // Resources.
    std::vector<DeviceObject*> m_managed;
    // Compared with the number each declaration stored at its last draw. Raising it invalidates
    // the cached buffer bindings of all declarations at once, and each notices when it is next
    // drawn with.
    uint32_t m_uBufferGeneration = 1;
    int64_t m_iTrackedBytes = 0;
    int m_iResetBlockers = 0;
    std::vector<uint32_t> m_warned;  // hashes of the warnings already logged

    friend class StateBlock;
};

// An unchecked cast: the pointer must come from a Device of this layer, as any other
// implementation of the interface would give undefined behaviour.
inline Device* ToDevice(IDirect3DDevice9* device) { return static_cast<Device*>(device); }

}  // namespace Vask::Gfx
