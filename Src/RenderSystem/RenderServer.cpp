// The render server's working side: reference counting, the registry of
// device resources, the frame, the cache of device states, the immediate
// primitives, the vertex formats, the pools and the renderable buffers made
// from them, the post-processes and the names of state enumerators.
#include "RenderSystem/RenderServer.h"

#include "Core/BoundingBox.h"
#include "Base/Log.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/BlurPostProcess.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vask {

// Points at the live server: the constructor sets it and the destructor clears it as its last
// step, so code that runs during the teardown can still reach the server through it.
RenderServer* g_opRenderServer = nullptr;

namespace {

// Holds 0 until the first bump; after that BumpDeviceGeneration keeps it away from 0, so 0 can
// stand for "before any loss or restore".
uint32_t g_dwDeviceGeneration = 0;

}  // namespace

uint32_t GetDeviceGeneration() { return g_dwDeviceGeneration; }

void RenderServer::BumpDeviceGeneration()
{
    // The counter is unsigned, so 0xFFFFFFFF plus one wraps to 0; the wrap is moved on to 1 to
    // keep 0 for the initial state.
    if (++g_dwDeviceGeneration == 0)
        g_dwDeviceGeneration = 1;
}

RenderServer::RenderServer()
{
    std::memset(&m_caps, 0, sizeof(m_caps));
    std::memset(&m_backBufferDesc, 0, sizeof(m_backBufferDesc));
    std::memset(&m_presentParameters, 0, sizeof(m_presentParameters));
    std::memset(&m_identity, 0, sizeof(m_identity));
    // The memset above has zeroed the matrix, so setting the diagonal is enough to make it the
    // identity that SetTransform uses when it is given no matrix.
    m_identity._11 = m_identity._22 = m_identity._33 = m_identity._44 = 1.0f;
    g_opRenderServer = this;
}

// Tears down from users to owners: post-processes and buffers go first, then the formats that
// buffers point at, then shaders and textures, then the device and last the Direct3D object.
// Closing the device earlier would leave the later steps releasing things made from a device that
// is gone.
RenderServer::~RenderServer()
{
    ReleasePostProcesses();
    ReleaseBuffers();
    m_vertexFormats.clear();
    m_pCurrentFormat = nullptr;
    m_pImmediateFormat = nullptr;
    m_pRenderManager.reset();
    ReleaseShaders();
    ReleaseTextures();
    DeviceClose();
    m_vaInfo.reset();
    if (m_opD3D) {
        m_opD3D->Release();
        m_opD3D = nullptr;
    }
    g_opRenderServer = nullptr;
}

// The count is one less than the number of holders: at 0 one holder is left, and its Release
// deletes the server and returns -1. With a count of 2, three calls are needed, returning 1, 0 and
// -1.
int32_t RenderServer::Release()
{
    if (m_iRefCount < 0)
        FatalError("WARNING: RenderServer detected in loop release");
    if (m_iRefCount == 0) {
        // Marks the object as dying before the destructor runs, so a Release made from within the
        // teardown reaches the fatal error above instead of deleting the object a second time.
        m_iRefCount = -1;
        delete this;
        return -1;
    }
    return --m_iRefCount;
}

// ---------------------------------------------------------------------------
// Device resources

void RenderServer::RegisterDeviceResource(DeviceResource* resource) { m_deviceResources.push_back(resource); }

// Removes the first match and keeps the order of the rest, which matters because equal priorities
// are restored in list order. A resource that is not in the list is ignored.
void RenderServer::UnregisterDeviceResource(DeviceResource* resource)
{
    auto it = std::find(m_deviceResources.begin(), m_deviceResources.end(), resource);
    if (it != m_deviceResources.end())
        m_deviceResources.erase(it);
}

bool RenderServer::IsDeviceResourceRegistered(DeviceResource* resource) const
{
    return std::find(m_deviceResources.begin(), m_deviceResources.end(), resource) != m_deviceResources.end();
}

// Searches the general resource list in its current order, so if two targets share an id the one
// nearer the front is returned. Gives null when there is no match.
RenderTarget* RenderServer::FindRenderTarget(uint32_t id) const
{
    for (DeviceResource* resource : m_deviceResources) {
        // The type check is what makes the static_cast below valid, since the list mixes different
        // kinds of resource.
        if (resource->GetType() != RESOURCE_RENDER_TARGET)
            continue;
        auto* target = static_cast<RenderTarget*>(resource);
        if (target->GetId() == id)
            return target;
    }
    return nullptr;
}

void RenderServer::PrintRenderTargets(LogSink* sink) const
{
    // The total is printed ahead of the list, so the targets are counted in a pass of their own.
    int count = 0;
    for (DeviceResource* resource : m_deviceResources)
        count += resource->GetType() == RESOURCE_RENDER_TARGET ? 1 : 0;
    LogSink::Printf(sink, "Render targets: %d", count);
    int number = 0;
    for (DeviceResource* resource : m_deviceResources) {
        if (resource->GetType() != RESOURCE_RENDER_TARGET)
            continue;
        auto* target = static_cast<RenderTarget*>(resource);
        const uint32_t id = target->GetId();
        // The id is read as four characters, highest byte first, with a closing zero. For example
        // 0x4D41494E prints as MAIN.
        const char name[5] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                              static_cast<char>(id), 0};
        LogSink::Printf(sink, "%d. [%s] = %d x %d [%d,%d]", ++number, name, target->GetWidth(), target->GetHeight(),
                        static_cast<int>(target->GetColourFormat()), static_cast<int>(target->GetDepthFormat()));
    }
}

// Tells everything that holds device memory to let it go before a reset; Direct3D 9 refuses to
// reset a device while default-pool resources are still alive. The shader effects are told last
// and are handed the new generation number.
void RenderServer::LoseDeviceResources()
{
    for (PostProcess* postProcess : m_postProcesses)
        postProcess->OnLostDevice();
    // Walks by index and reads the size again on each turn, so a callback that registers another
    // resource can grow the vector without leaving a dangling iterator.
    for (size_t i = 0; i < m_deviceResources.size(); ++i)
        m_deviceResources[i]->OnLostDevice();
    if (m_pDynamicIndexPool)
        m_pDynamicIndexPool->OnLostDevice();
    if (m_pDynamicVertexPool)
        m_pDynamicVertexPool->OnLostDevice();
    BumpDeviceGeneration();
    LostDeviceShaderFX(static_cast<int32_t>(GetDeviceGeneration()));
}

// The counterpart of LoseDeviceResources, run on a working device. Resources come back first, then
// the cached states are brought in line with the device, then the dynamic pools, and the shader
// effects follow with a fresh generation number.
void RenderServer::RestoreDeviceResources()
{
    // Without a device, or before the default objects have been made, there is nothing to restore,
    // and the generation stays as it was.
    if (!m_bDefaultsCreated || !m_pDevice)
        return;
    for (PostProcess* postProcess : m_postProcesses)
        postProcess->OnResetDevice(m_pDevice);
    // Higher priorities are restored first, so a resource that others depend on can be given a
    // larger value. The stable sort keeps registration order among equals: priorities 1, 5, 5
    // become 5, 5, 1 with the two fives in their old order. The list itself stays sorted this way
    // afterwards.
    std::stable_sort(m_deviceResources.begin(), m_deviceResources.end(),
                     [](DeviceResource* a, DeviceResource* b) { return a->GetPriority() > b->GetPriority(); });
    for (size_t i = 0; i < m_deviceResources.size(); ++i)
        m_deviceResources[i]->OnResetDevice(m_pDevice);
    RestoreStates();
    // Linear minification support decides all three filters at once: with it, linear filtering and
    // the nearest mip level; without it, point sampling and no mip levels.
    const bool linear = (m_caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) != 0;
    for (DWORD stage = 0; stage < m_caps.MaxSimultaneousTextures; ++stage) {
        m_pDevice->SetSamplerState(stage, D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        m_pDevice->SetSamplerState(stage, D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        m_pDevice->SetSamplerState(stage, D3DSAMP_MIPFILTER, linear ? D3DTEXF_POINT : D3DTEXF_NONE);
    }
    if (m_pDynamicIndexPool)
        m_pDynamicIndexPool->OnResetDevice(m_pDevice);
    if (m_pDynamicVertexPool)
        m_pDynamicVertexPool->OnResetDevice(m_pDevice);
    BumpDeviceGeneration();
    ResetDeviceShaderFX(static_cast<int32_t>(GetDeviceGeneration()));
}

// ---------------------------------------------------------------------------
// Frame

HRESULT RenderServer::BeginScene()
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->BeginScene();
    // The dynamic pools start their new frame even when the device's BeginScene fails; the failure
    // is still passed to the caller in hr.
    if (m_pDynamicIndexPool)
        m_pDynamicIndexPool->BeginFrame();
    if (m_pDynamicVertexPool)
        m_pDynamicVertexPool->BeginFrame();
    m_stats = FrameStats{};
    // The device's counters keep running across frames, so their values are noted here and
    // GetFrameStats subtracts them. The state-change counts in m_stats start again from zero
    // instead.
    if (const Gfx::DeviceCallCounts* counts = Gfx::GetDeviceCallCounts(m_pDevice)) {
        m_uBatchesAtBegin = counts->batches;
        m_uFacesAtBegin = counts->primitives;
        m_uVerticesAtBegin = counts->vertices;
    }
    return hr;
}

// Brings the draw counts up to date at the moment of the call. If 1200 batches stood at BeginScene
// and the counter now reads 1350, the frame has 150. The returned pointer is to the server's own
// record, which the next BeginScene clears.
FrameStats* RenderServer::GetFrameStats()
{
    if (const Gfx::DeviceCallCounts* counts = m_pDevice ? Gfx::GetDeviceCallCounts(m_pDevice) : nullptr) {
        m_stats.batches = static_cast<int32_t>(counts->batches - m_uBatchesAtBegin);
        m_stats.faces = static_cast<int32_t>(counts->primitives - m_uFacesAtBegin);
        m_stats.vertices = static_cast<int32_t>(counts->vertices - m_uVerticesAtBegin);
    }
    return &m_stats;
}

HRESULT RenderServer::EndScene()
{
    return m_pDevice ? m_pDevice->EndScene() : D3DERR_INVALIDCALL;
}

// Shows the frame and handles a lost device. While the device is still lost nothing more can be
// done, so the call returns and a later frame tries again; once the device reports that it can be
// reset, the reset is attempted here.
void RenderServer::Present(HWND overrideWindow)
{
    if (!m_pDevice)
        return;
    if (FAILED(m_pDevice->Present(nullptr, nullptr, overrideWindow, nullptr))) {
        const HRESULT state = m_pDevice->TestCooperativeLevel();
        if (state == D3DERR_DEVICELOST)
            return;
        if (state == D3DERR_DEVICENOTRESET) {
            if (!ResetDevice()) {
                // Reported once; the next frames try again without a word.
                if (!m_bResetFailing)
                    LogMessage("WARNING: RenderServer::ResetDevice() failed");
                m_bResetFailing = true;
                return;
            }
        }
    }
    // The early returns above leave the dirty flag set, so a gamma change made while the device is
    // lost is applied after a later Present gets this far.
    if (m_dwFlags & RENDER_SERVER_GAMMA_DIRTY) {
        ApplyGammaRamp();
        m_dwFlags &= ~RENDER_SERVER_GAMMA_DIRTY;
    }
}

// ---------------------------------------------------------------------------
// Device states

void RenderServer::SetLighting(bool on)
{
    // The cached value saves a device call when nothing changes. Without a device the cache is
    // left alone too, so it does not claim a state that no device was given. The other setters
    // below follow the same rule.
    if (on == m_bLighting || !m_pDevice)
        return;
    m_bLighting = on;
    m_pDevice->SetRenderState(D3DRS_LIGHTING, on ? TRUE : FALSE);
}

void RenderServer::SetZWrite(bool on)
{
    if (on == m_bZWrite || !m_pDevice)
        return;
    m_bZWrite = on;
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, on ? TRUE : FALSE);
}

void RenderServer::SetZEnable(bool on)
{
    if (on == m_bZEnable || !m_pDevice)
        return;
    m_bZEnable = on;
    m_pDevice->SetRenderState(D3DRS_ZENABLE, on ? D3DZB_TRUE : D3DZB_FALSE);
}

// Sets the filters of the first stageCount stages: mode 0 is point sampling without mip levels, 1
// is linear with the nearest mip level, 2 is linear between mip levels too, and 3 is anisotropic.
// Other modes leave the samplers as they are.
void RenderServer::SetTextureFilter(int32_t mode, uint32_t anisotropy, uint32_t stageCount)
{
    if (!m_pDevice)
        return;
    const uint32_t caps = m_caps.TextureFilterCaps;
    // Capping the count at what the device supports lets a caller pass 0xFFFFFFFF for every stage,
    // as RestoreStates does.
    const uint32_t stages = std::min<uint32_t>(stageCount, m_caps.MaxSimultaneousTextures);
    for (DWORD stage = 0; stage < stages; ++stage) {
        DWORD mag, min, mip;
        int32_t effective = mode;
        if (effective == 3) {
            min = (caps & D3DPTFILTERCAPS_MINFANISOTROPIC) ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
            mag = (caps & D3DPTFILTERCAPS_MAGFANISOTROPIC) ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
            mip = D3DTEXF_ANISOTROPIC;
            m_pDevice->SetSamplerState(stage, D3DSAMP_MINFILTER, min);
            m_pDevice->SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
            m_pDevice->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
            // Sent when the level is within the device's limit and differs from the last one
            // recorded; a level of 0 is raised to 1, the lowest that Direct3D accepts.
            if (anisotropy <= m_caps.MaxAnisotropy && static_cast<int32_t>(anisotropy) != m_iAnisotropy)
                m_pDevice->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, anisotropy < 1 ? 1 : anisotropy);
            continue;
        }
        // An unsupported mode steps down one at a time, and the order of the two tests matters: a
        // device with neither capability takes mode 2 to 1 here and then to 0 in the next test.
        if (effective == 2 && !(caps & D3DPTFILTERCAPS_MIPFLINEAR))
            effective = 1;
        if (effective == 1 && !(caps & D3DPTFILTERCAPS_MINFLINEAR))
            effective = 0;
        switch (effective) {
        case 2:
            mag = min = D3DTEXF_LINEAR;
            mip = D3DTEXF_LINEAR;
            break;
        case 1:
            mag = min = D3DTEXF_LINEAR;
            mip = D3DTEXF_POINT;
            break;
        case 0:
            mag = min = D3DTEXF_POINT;
            mip = D3DTEXF_NONE;
            break;
        default:
            continue;
        }
        m_pDevice->SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
        m_pDevice->SetSamplerState(stage, D3DSAMP_MINFILTER, min);
        m_pDevice->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
    }
    // Recorded after the loop because each stage compares against the old value; doing it inside
    // would send the new level to the first stage and skip the others.
    if (mode == 3)
        m_iAnisotropy = static_cast<int32_t>(anisotropy);
}

// Compares and copies position and size. The depth range is not taken from the caller: MinZ and
// MaxZ stay as they were last read from the device, and a change in them alone is treated as no
// change.
void RenderServer::SetViewport(const D3DVIEWPORT9* viewport)
{
    if (!viewport || !m_pDevice)
        return;
    if (viewport->X == m_viewport.X && viewport->Y == m_viewport.Y && viewport->Width == m_viewport.Width &&
        viewport->Height == m_viewport.Height)
        return;
    m_viewport.X = viewport->X;
    m_viewport.Y = viewport->Y;
    m_viewport.Width = viewport->Width;
    m_viewport.Height = viewport->Height;
    if (FAILED(m_pDevice->SetViewport(&m_viewport)))
        LogMessage("WARNING: Failed to SetViewport(%d,%d,%d,%d)", static_cast<int>(m_viewport.X),
                   static_cast<int>(m_viewport.Y), static_cast<int>(m_viewport.X + m_viewport.Width),
                   static_cast<int>(m_viewport.Y + m_viewport.Height));
}

// Null returns to the back buffer and its depth surface. For a target, each surface it has is
// bound; one without colour leaves the current colour target in place.
void RenderServer::SetRenderTarget(RenderTarget* target, bool unbindDepth)
{
    if (!m_pDevice)
        return;
    if (!target) {
        if (m_pBackBuffer)
            m_pDevice->SetRenderTarget(0, m_pBackBuffer);
        m_pDevice->SetDepthStencilSurface(m_pDepthSurface);
        m_pCurrentTarget = nullptr;
    } else {
        if (target->GetColourSurface())
            m_pDevice->SetRenderTarget(0, target->GetColourSurface());
        if (target->GetDepthSurface())
            m_pDevice->SetDepthStencilSurface(target->GetDepthSurface());
        else if (unbindDepth)
            m_pDevice->SetDepthStencilSurface(nullptr);
        m_pCurrentTarget = target;
    }
    // A new colour target puts the device's viewport over all of it.
    m_pDevice->GetViewport(&m_viewport);
}

void RenderServer::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    if (m_pDevice)
        m_pDevice->SetTransform(type, matrix ? matrix : &m_identity);
}

// Brings the cached states and the device back into agreement, either by setting both or by
// reading the device's value. If they differed, the setters would skip calls that are needed,
// because they compare against the cache alone.
void RenderServer::RestoreStates()
{
    if (!m_pDevice)
        return;
    // Clearing the cached streams makes the next SetStreamSource with a real buffer go through to
    // the device even if the same buffer was bound before.
    for (StreamSource& stream : m_streams)
        stream = StreamSource{};
    for (Texture*& slot : m_apGlobalTextures)
        slot = nullptr;
    for (DWORD stage = 0; stage < MAX_STAGE_TEXTURES; ++stage) {
        m_pDevice->SetTexture(stage, nullptr);
        m_apStageTextures[stage] = nullptr;
    }
    DWORD value = 0;
    m_pDevice->GetRenderState(D3DRS_LIGHTING, &value);
    m_bLighting = value != 0;
    // Any value other than D3DZB_FALSE counts as on, so a w-buffer setting also reads as enabled.
    m_pDevice->GetRenderState(D3DRS_ZENABLE, &value);
    m_bZEnable = value != 0;
    m_pDevice->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    m_bZWrite = value != 0;
    SetTextureFilter(m_iFilterMode, 4, 0xFFFFFFFFu);
    // The four device bindings are cleared together with the cached pointers below; clearing one
    // side alone would make a later set of the same object look redundant, or a set to null look
    // already done.
    m_pDevice->SetVertexDeclaration(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetIndices(nullptr);
    m_pCurrentFormat = nullptr;
    m_pCurrentPixelShader = nullptr;
    m_pCurrentVertexShader = nullptr;
    m_pCurrentIndices = nullptr;
    m_pDevice->GetViewport(&m_viewport);
    // A plain white material without glow, so that lit drawing shows light and texture colours
    // unchanged until another material is set.
    D3DMATERIAL9 material{};
    material.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    material.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    material.Specular = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    material.Emissive = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f};
    material.Power = 1.0f;
    m_pDevice->SetMaterial(&material);
}

void RenderServer::SetNoSkinning(bool off)
{
    if (off)
        m_dwFlags |= RENDER_SERVER_NO_SKINNING;
    else
        m_dwFlags &= ~RENDER_SERVER_NO_SKINNING;
}

void RenderServer::SetTexture(uint32_t stage, Texture* texture)
{
    // The cache compares Texture objects, not the Direct3D textures inside them, so binding the
    // same object again is skipped. A stage outside the cached range is ignored.
    if (stage >= MAX_STAGE_TEXTURES || !m_pDevice || m_apStageTextures[stage] == texture)
        return;
    m_pDevice->SetTexture(stage, texture ? texture->GetD3DTexture() : nullptr);
    m_apStageTextures[stage] = texture;
    // Unbinding a texture is not counted as a texture change in the frame statistics.
    if (texture)
        ++m_stats.textures;
}

// Clears the cached entries for a texture that is going away. Without this, a new Texture created
// at the same address would look already bound and SetTexture would skip it. The device's own
// binding is not touched.
void RenderServer::ForgetTexture(Texture* texture)
{
    for (Texture*& slot : m_apStageTextures)
        if (slot == texture)
            slot = nullptr;
}

void RenderServer::SetVertexShader(VertexShader* shader)
{
    if (shader == m_pCurrentVertexShader || !m_pDevice)
        return;
    m_pDevice->SetVertexShader(shader ? shader->GetShader() : nullptr);
    m_pCurrentVertexShader = shader;
    ++m_stats.vertexShaders;
}

void RenderServer::SetPixelShader(PixelShader* shader)
{
    if (shader == m_pCurrentPixelShader || !m_pDevice)
        return;
    m_pDevice->SetPixelShader(shader ? shader->GetShader() : nullptr);
    m_pCurrentPixelShader = shader;
    ++m_stats.pixelShaders;
}

void RenderServer::SetVertexFormat(VertexFormat* format)
{
    if (format == m_pCurrentFormat || !m_pDevice)
        return;
    m_pDevice->SetVertexDeclaration(format ? format->GetDeclaration() : nullptr);
    m_pCurrentFormat = format;
}

void RenderServer::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride)
{
    if (stream >= MAX_STREAMS || !m_pDevice)
        return;
    StreamSource& cached = m_streams[stream];
    // Buffer, offset and stride must all match to skip the call; the same buffer at another offset
    // is a different binding.
    if (cached.buffer == buffer && cached.offset == offset && cached.stride == stride)
        return;
    m_pDevice->SetStreamSource(stream, buffer, offset, stride);
    cached = StreamSource{buffer, offset, stride};
    ++m_stats.vertexBuffers;
}

void RenderServer::SetIndices(IDirect3DIndexBuffer9* indices)
{
    if (indices == m_pCurrentIndices || !m_pDevice)
        return;
    m_pDevice->SetIndices(indices);
    m_pCurrentIndices = indices;
    ++m_stats.indexBuffers;
}

// ---------------------------------------------------------------------------
// Immediate primitives

ImmediateVertex* RenderServer::BeginPrimitive(D3DPRIMITIVETYPE type, int32_t capacity)
{
    // A non-null vertex pointer means a primitive is already open, so one can be open at a time
    // and a nested call gets null.
    if (!m_pDevice || m_pImmediateVertices || capacity < 0)
        return nullptr;
    if (!m_pImmediateFormat)
        m_pImmediateFormat = FindVertexFormat(2);
    if (!m_pImmediateFormat)
        return nullptr;
    SetVertexFormat(m_pImmediateFormat);
    // Immediate primitives are drawn by the fixed-function pipeline, so shaders left from earlier
    // drawing are unbound.
    SetPixelShader(nullptr);
    SetVertexShader(nullptr);
    // The range is taken once and kept for later primitives; ReleaseBuffers gives it back.
    if (!m_pImmediateVertexRange) {
        if (!m_bPoolsCreated)
            CreatePools();
        if (m_pDynamicVertexPool)
            m_pImmediateVertexRange = m_pDynamicVertexPool->Alloc(1, 1);
    }
    if (!m_pImmediateVertexRange)
        return nullptr;
    VertexPool* pool = m_pImmediateVertexRange->GetVertexPool();
    // The range was allocated with a size of 1 by 1, so its real stride and count are filled in
    // here, before Lock reads the range.
    if (!pool->IsStatic()) {
        m_pImmediateVertexRange->m_iStride = static_cast<int32_t>(sizeof(ImmediateVertex));
        m_pImmediateVertexRange->m_iCount = capacity;
    }
    m_immediateType = type;
    m_iImmediateCount = 0;
    m_iImmediateCapacity = capacity;
    // If the lock gives null the primitive does not count as open: AddVertex then does nothing and
    // EndPrimitive returns D3DERR_INVALIDCALL.
    m_pImmediateVertices = static_cast<ImmediateVertex*>(pool->Lock(m_pImmediateVertexRange));
    return m_pImmediateVertices;
}

void RenderServer::AddVertex(float x, float y, float z, uint32_t colour, float u, float v)
{
    // Vertices beyond the capacity given to BeginPrimitive are dropped, which keeps writes inside
    // the locked range.
    if (!m_pImmediateVertices || m_iImmediateCount >= m_iImmediateCapacity)
        return;
    m_pImmediateVertices[m_iImmediateCount++] = ImmediateVertex{x, y, z, colour, u, v};
}

void RenderServer::AddVertexV(const Vec3* position, uint32_t colour, float u, float v)
{
    AddVertex(position->x, position->y, position->z, colour, u, v);
}

// Closes the primitive and draws it. A count of -1 means the vertices added through AddVertex; a
// caller that wrote straight through the pointer from BeginPrimitive passes its own count.
HRESULT RenderServer::EndPrimitive(int32_t count)
{
    if (!m_pImmediateVertices)
        return D3DERR_INVALIDCALL;
    VertexPool* pool = m_pImmediateVertexRange->GetVertexPool();
    // Direct3D cannot draw from a buffer that is still locked, so the unlock comes first. Clearing
    // the pointer also lets the next BeginPrimitive succeed, even when there turns out to be
    // nothing to draw.
    pool->Unlock(m_pImmediateVertexRange);
    m_pImmediateVertices = nullptr;
    if (count != -1)
        m_iImmediateCount = count;
    const int32_t n = m_iImmediateCount;
    m_iImmediateCount = 0;
    if (n <= 0)
        return D3D_OK;
    UINT primitives = 0;
    // Direct3D wants primitives, not vertices. A line list of 24 vertices gives 12 lines, a line
    // strip of 5 gives 4, a triangle list of 12 gives 4 and a strip or fan of 6 gives 4. Vertices
    // left over at the end of a list are not drawn.
    switch (m_immediateType) {
    case D3DPT_POINTLIST:
        primitives = static_cast<UINT>(n);
        break;
    case D3DPT_LINELIST:
        primitives = static_cast<UINT>(n / 2);
        break;
    case D3DPT_LINESTRIP:
        primitives = static_cast<UINT>(n - 1);
        break;
    case D3DPT_TRIANGLELIST:
        primitives = static_cast<UINT>(n / 3);
        break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        primitives = static_cast<UINT>(n - 2);
        break;
    default:
        VASK_ASSERT(0 && "Not implemented");
    }
    // The stream starts at byte 0 and the range's place in the buffer goes into the draw call as a
    // start vertex. A first vertex of 100 therefore means byte 2400 at 24 bytes a vertex.
    SetStreamSource(0, pool->GetBuffer(), 0, static_cast<uint32_t>(sizeof(ImmediateVertex)));
    return m_pDevice->DrawPrimitive(m_immediateType, static_cast<UINT>(m_pImmediateVertexRange->m_iFirstVertex),
                                    primitives);
}

void RenderServer::DrawBoxCorners(const Vec3 corners[8], uint32_t colour)
{
    // The first four edges go round corners 0 to 3, the next four round corners 4 to 7, and the
    // last four join the two faces. The pairs 0-6, 1-5, 2-4 and 3-7 follow from the corner order
    // that DrawBox builds, so any caller has to use that order.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {6, 5}, {5, 4},
                                     {4, 7}, {7, 6}, {0, 6}, {1, 5}, {2, 4}, {3, 7}};
    if (m_pImmediateVertices)
        return;
    // Twelve edges of two vertices need 24 places, which fit in the 26 asked for.
    if (!BeginPrimitive(D3DPT_LINELIST, 26))
        return;
    for (const auto& edge : edges) {
        AddVertexV(&corners[edge[0]], colour, 0.0f, 0.0f);
        AddVertexV(&corners[edge[1]], colour, 0.0f, 0.0f);
    }
    EndPrimitive(-1);
}

void RenderServer::DrawBox(const BoundingBox* box, uint32_t colour)
{
    if (m_pImmediateVertices || !box)
        return;
    const Vec3& a = box->min;
    const Vec3& b = box->max;
    // Corners 0 to 3 go round the face at the smallest z. Corners 4 to 7 go round the opposite
    // face starting above corner 2, so corner 4 lies over 2, 5 over 1, 6 over 0 and 7 over 3.
    const Vec3 corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                             {b.x, b.y, b.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}};
    DrawBoxCorners(corners, colour);
}

// ---------------------------------------------------------------------------
// Vertex formats

void RenderServer::CreateVertexFormats()
{
    // Short names for the table; the switch below turns each into a declaration type, usage and
    // usage index.
    enum : uint8_t { N, C, C1, T0, T1, T2, I, W2, W3, W4, G, PT };
    struct Entry {
        uint8_t kind;
        uint8_t offset;
    };
    struct FormatDesc {
        int32_t id;
        int32_t stride;
        bool position;  // POSITION FLOAT3 at 0
        int count;
        // Room for six elements besides the position; count says how many of them a row uses.
        Entry entries[6];
    };
    // In each row the stride is where the last element ends. Format 19 runs normal 12 to 24,
    // tangent 24 to 40, texture coordinates 40 to 48, blend indices 48 to 52 and two weights 52 to
    // 60, hence 60. An edit to one offset has to be carried through the rest of its row.
    static const FormatDesc table[] = {
        {1, 32, true, 2, {{N, 12}, {T0, 24}}},
        {2, 24, true, 2, {{C, 12}, {T0, 16}}},
        {3, 40, true, 3, {{N, 12}, {T0, 24}, {T1, 32}}},
        {4, 48, true, 4, {{N, 12}, {T0, 24}, {T1, 32}, {T2, 40}}},
        {5, 32, true, 3, {{C, 12}, {T0, 16}, {T1, 24}}},
        {6, 32, false, 4, {{PT, 0}, {C, 16}, {C1, 20}, {T0, 24}}},
        {7, 36, true, 3, {{N, 12}, {C, 24}, {T0, 28}}},
        {8, 44, true, 4, {{N, 12}, {C, 24}, {T0, 28}, {T1, 36}}},
        {9, 52, true, 5, {{N, 12}, {C, 24}, {T0, 28}, {T1, 36}, {T2, 44}}},
        {10, 16, true, 1, {{C, 12}}},
        {11, 52, true, 4, {{N, 12}, {T0, 24}, {I, 32}, {W4, 36}}},
        {12, 48, true, 4, {{N, 12}, {T0, 24}, {I, 32}, {W3, 36}}},
        {13, 44, true, 4, {{N, 12}, {T0, 24}, {I, 32}, {W2, 36}}},
        {14, 36, true, 3, {{N, 12}, {T0, 24}, {I, 32}}},
        {15, 44, true, 4, {{N, 12}, {T0, 24}, {T1, 32}, {I, 40}}},
        {16, 20, true, 1, {{T0, 12}}},
        {17, 48, true, 3, {{N, 12}, {G, 24}, {T0, 40}}},
        {18, 56, true, 4, {{N, 12}, {G, 24}, {T0, 40}, {T1, 48}}},
        {19, 60, true, 5, {{N, 12}, {G, 24}, {T0, 40}, {I, 48}, {W2, 52}}},
        {20, 12, true, 0, {}},
        {21, 64, true, 5, {{N, 12}, {G, 24}, {T0, 40}, {I, 48}, {W3, 52}}},
        {22, 32, true, 3, {{T0, 12}, {I, 20}, {W2, 24}}},
        {23, 36, true, 3, {{T0, 12}, {I, 20}, {W3, 24}}},
    };
    for (const FormatDesc& desc : table) {
        auto format = std::make_unique<VertexFormat>();
        if (desc.position)
            format->AddElement(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0);
        for (int i = 0; i < desc.count; ++i) {
            const Entry& e = desc.entries[i];
            // Starts out as the first texture coordinate set, so T0 changes nothing and T1 and T2
            // change just the index.
            uint8_t type = D3DDECLTYPE_FLOAT2, usage = D3DDECLUSAGE_TEXCOORD, index = 0;
            switch (e.kind) {
            case N:
                type = D3DDECLTYPE_FLOAT3;
                usage = D3DDECLUSAGE_NORMAL;
                break;
            case C:
                type = D3DDECLTYPE_D3DCOLOR;
                usage = D3DDECLUSAGE_COLOR;
                break;
            case C1:
                type = D3DDECLTYPE_D3DCOLOR;
                usage = D3DDECLUSAGE_COLOR;
                index = 1;
                break;
            case T0:
                break;
            case T1:
                index = 1;
                break;
            case T2:
                index = 2;
                break;
            case I:
                // The four indices are packed into one D3DCOLOR, which a vertex shader receives as
                // values from 0 to 1, so the shader has to scale them back up before using them as
                // indices.
                type = D3DDECLTYPE_D3DCOLOR;
                usage = D3DDECLUSAGE_BLENDINDICES;
                break;
            case W2:
                type = D3DDECLTYPE_FLOAT2;
                usage = D3DDECLUSAGE_BLENDWEIGHT;
                break;
            case W3:
                type = D3DDECLTYPE_FLOAT3;
                usage = D3DDECLUSAGE_BLENDWEIGHT;
                break;
            case W4:
                type = D3DDECLTYPE_FLOAT4;
                usage = D3DDECLUSAGE_BLENDWEIGHT;
                break;
            case G:
                type = D3DDECLTYPE_FLOAT4;
                usage = D3DDECLUSAGE_TANGENT;
                break;
            case PT:
                type = D3DDECLTYPE_FLOAT4;
                // POSITIONT marks vertices already in screen space, which skip vertex processing.
                // This is why format 6 has no ordinary position element.
                usage = D3DDECLUSAGE_POSITIONT;
                break;
            default:
                break;
            }
            format->AddElement(0, e.offset, type, D3DDECLMETHOD_DEFAULT, usage, index);
        }
        // Stream 0xFF with an unused type is Direct3D's end marker; it has to be the last element
        // added before the declaration is created.
        format->AddElement(0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0);
        format->SetStride(desc.stride);
        format->SetId(desc.id);
        format->CreateDeclaration(m_pDevice);
        m_vertexFormats.push_back(std::move(format));
    }
}

// The server keeps ownership of the result. The formats are held by pointer, so the address stays
// good while the list grows and until the list is cleared. An unknown id gives null.
VertexFormat* RenderServer::FindVertexFormat(int32_t id) const
{
    for (const std::unique_ptr<VertexFormat>& format : m_vertexFormats)
        if (format->GetId() == id)
            return format.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pools

namespace {

// A new pool with its device buffer; null when the buffer cannot be made.
template <class Pool>
std::unique_ptr<Pool> NewCreatedPool(int32_t type, int32_t size)
{
    auto pool = std::make_unique<Pool>(type, size);
    if (!pool->Create())
        return nullptr;
    return pool;
}

}  // namespace

bool RenderServer::CreatePools()
{
    // A second call keeps the pools of the first (making them again lost
    // them).
    if (m_bPoolsCreated)
        return m_pDynamicVertexPool && m_pDynamicIndexPool && !m_staticVertexPools.empty() &&
               !m_staticIndexPools.empty();
    // Set before any pool exists because CreateScreenQuad below allocates through AllocVertices
    // and AllocIndices, which call CreatePools while this flag is false. It also means that after
    // a failure further calls report false rather than trying again, until ReleaseBuffers clears
    // it.
    m_bPoolsCreated = true;
    // With less than 32,000,000 bytes of texture memory free, the static pools use fixed sizes:
    // 1,024,000 bytes of vertices and 384,000 indices, which at two bytes each take 768,000 bytes.
    if (m_pDevice && m_pDevice->GetAvailableTextureMem() < 32000000u) {
        m_iStaticVertexBytes = 1024000;
        m_iStaticIndices = 384000;
    }
    LogMessage("RenderServer: Creating dynamic vertex buffer of %d bytes.", m_iDynamicVertexBytes);
    m_pDynamicVertexPool = NewCreatedPool<VertexPool>(RESOURCE_TYPE_DYNAMIC, m_iDynamicVertexBytes);
    if (!m_pDynamicVertexPool)
        return false;
    LogMessage("RenderServer: Creating dynamic index buffer of %d bytes.", m_iDynamicIndices * 2);
    m_pDynamicIndexPool = NewCreatedPool<IndexPool>(RESOURCE_TYPE_DYNAMIC, m_iDynamicIndices);
    if (!m_pDynamicIndexPool)
        return false;
    LogMessage("RenderServer: Creating static vertex buffer of %d bytes.", m_iStaticVertexBytes);
    auto vertices = NewCreatedPool<VertexPool>(RESOURCE_TYPE_STATIC, m_iStaticVertexBytes);
    if (!vertices)
        return false;
    m_staticVertexPools.push_back(std::move(vertices));
    LogMessage("RenderServer: Creating static index buffer of %d bytes.", m_iStaticIndices * 2);
    auto indices = NewCreatedPool<IndexPool>(RESOURCE_TYPE_STATIC, m_iStaticIndices);
    if (!indices)
        return false;
    m_staticIndexPools.push_back(std::move(indices));
    CreateScreenQuad();
    return true;
}

// A static request goes to the first existing pool with room. POOL_STATIC may add another pool
// when none has any, while POOL_STATIC_EXISTING gives null so that the caller can fall back. Other
// kinds use the dynamic pool.
VertexBuffer* RenderServer::AllocVertices(const VertexRequest& request)
{
    if (!m_bPoolsCreated)
        CreatePools();
    if (request.stride <= 0 || request.count < 0)
        return nullptr;
    if (request.kind == POOL_STATIC_EXISTING || request.kind == POOL_STATIC) {
        for (const std::unique_ptr<VertexPool>& pool : m_staticVertexPools)
            if (VertexBuffer* range = pool->Alloc(request.stride, request.count))
                return range;
        if (request.kind == POOL_STATIC_EXISTING)
            return nullptr;
        const int64_t need = static_cast<int64_t>(request.stride) * request.count;
        // A new pool has the usual size unless this one request needs more; the larger size then
        // goes to this pool alone.
        const int32_t size = need > m_iStaticVertexBytes ? static_cast<int32_t>(need) : m_iStaticVertexBytes;
        LogMessage("Allocating static vertex buffer: %d", size);
        auto pool = NewCreatedPool<VertexPool>(RESOURCE_TYPE_STATIC, size);
        if (!pool)
            return nullptr;
        // The pool joins the list before the range is taken, so the server owns it and later
        // requests can use the space that is left.
        return m_staticVertexPools.emplace_back(std::move(pool))->Alloc(request.stride, request.count);
    }
    // Multiplied in 64 bits because the product can pass the 32-bit limit: a stride of 64 with
    // 40,000,000 vertices is 2,560,000,000 bytes, above 2,147,483,647, and is refused.
    const int64_t need64 = static_cast<int64_t>(request.stride) * request.count;
    if (need64 > 0x7FFFFFFF)
        return nullptr;
    const auto need = static_cast<int32_t>(need64);
    if (!m_pDynamicVertexPool) {
        m_pDynamicVertexPool = NewCreatedPool<VertexPool>(RESOURCE_TYPE_DYNAMIC, need);
        if (!m_pDynamicVertexPool)
            return nullptr;
    } else if (m_pDynamicVertexPool->GetSize() < need) {
        // The dynamic pool grows to the largest request seen and is not made smaller here.
        m_pDynamicVertexPool->Resize(need);
    }
    if (!m_pImmediateVertexRange)
        m_pImmediateVertexRange = m_pDynamicVertexPool->Alloc(1, 1);
    // The request's size has served to make the pool large enough; the range itself is taken as 1
    // by 1, like the immediate one.
    return m_pDynamicVertexPool->Alloc(1, 1);
}

IndexBuffer* RenderServer::AllocIndices(const IndexRequest& request)
{
    if (!m_bPoolsCreated)
        CreatePools();
    if (request.count < 0)
        return nullptr;
    if (request.kind == POOL_STATIC_EXISTING || request.kind == POOL_STATIC) {
        for (const std::unique_ptr<IndexPool>& pool : m_staticIndexPools)
            if (IndexBuffer* range = pool->Alloc(request.count))
                return range;
        if (request.kind == POOL_STATIC_EXISTING)
            return nullptr;
        auto pool = NewCreatedPool<IndexPool>(RESOURCE_TYPE_STATIC, m_iStaticIndices);
        if (!pool)
            return nullptr;
        return m_staticIndexPools.emplace_back(std::move(pool))->Alloc(request.count);
    }
    if (!m_pDynamicIndexPool)
        return nullptr;
    // Unlike the dynamic vertex pool, this one is not enlarged for a big request: the request is
    // logged and refused.
    if (request.count > m_pDynamicIndexPool->GetSize()) {
        LogMessage("WARNING: Dynamic index request of %d indices is larger than the dynamic index pool (%d)",
                   request.count, m_pDynamicIndexPool->GetSize());
        return nullptr;
    }
    if (!m_pImmediateIndices)
        m_pImmediateIndices = m_pDynamicIndexPool->Alloc(1);
    return m_pDynamicIndexPool->Alloc(1);
}

void RenderServer::CreateScreenQuad()
{
    // Flags 0x3 ask for both vertices and indices from the existing static pools, with the dynamic
    // pools as a fallback. Format 16 is a position and one set of texture coordinates, 20 bytes,
    // which QuadVertex has to match.
    RenderableBuffer* quad = NewRenderBuffer(0x3, 16, 4, 6);
    if (!quad)
        return;
    quad->m_primitiveType = D3DPT_TRIANGLELIST;
    quad->m_iPrimitiveCount = 2;
    struct QuadVertex {
        float x, y, z, u, v;
    };
    // Covers clip space from -1 to 1. The v coordinate runs against y, so the top edge at y = 1
    // samples row 0 of the texture.
    static const QuadVertex vertices[4] = {
        {-1.0f, -1.0f, 0.0f, 0.0f, 1.0f},
        {1.0f, -1.0f, 0.0f, 1.0f, 1.0f},
        {1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    };
    // Both triangles run clockwise as seen on screen, the winding Direct3D treats as front-facing
    // by default.
    static const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
    void* vertexData = quad->LockVertices(4);
    if (!vertexData) {
        quad->Release();
        return;
    }
    std::memcpy(vertexData, vertices, sizeof(vertices));
    quad->UnlockVertices();
    uint16_t* indexData = quad->LockIndices(6);
    if (!indexData) {
        quad->Release();
        return;
    }
    std::memcpy(indexData, indices, sizeof(indices));
    quad->UnlockIndices();
    m_pScreenQuad = quad;
}

// The ranges are given back before the pools they were cut from are destroyed. Clearing the
// created flag lets a later request build the pools again.
void RenderServer::ReleaseBuffers()
{
    if (m_pScreenQuad) {
        m_pScreenQuad->Release();
        m_pScreenQuad = nullptr;
    }
    if (m_pImmediateIndices) {
        m_pImmediateIndices->Release();
        m_pImmediateIndices = nullptr;
    }
    if (m_pImmediateVertexRange) {
        m_pImmediateVertexRange->Release();
        m_pImmediateVertexRange = nullptr;
    }
    m_staticVertexPools.clear();
    m_staticIndexPools.clear();
    m_pDynamicIndexPool.reset();
    m_pDynamicVertexPool.reset();
    m_bPoolsCreated = false;
    // The cached stream and index pointers refer to buffers that have just gone; a new buffer at
    // the same address would otherwise look already bound.
    for (StreamSource& stream : m_streams)
        stream = StreamSource{};
    m_pCurrentIndices = nullptr;
}

// ---------------------------------------------------------------------------
// Renderable buffers

namespace {

// Takes the vertex and index ranges of one buffer; false (with its log line)
// when either cannot be had.
bool AllocateRanges(RenderServer* server, RenderableBuffer* buffer, uint32_t flags, int32_t vertexCount,
                    int32_t indexCount, bool vertices)
{
    if (vertices) {
        // Bit 0x4 takes precedence over 0x1, and neither means dynamic. Bits 0x8 and 0x2 do the
        // same for the indices further down, so flags 0x6 mean static vertices, with a new pool if
        // needed, and indices from the existing static pools.
        const int32_t kind = (flags & 0x4) ? POOL_STATIC : (flags & 0x1) ? POOL_STATIC_EXISTING : POOL_DYNAMIC;
        const int32_t stride = buffer->m_pFormat->GetStride();
        VertexBuffer* range = server->AllocVertices(VertexRequest{kind, stride, vertexCount});
        // Only a request limited to the existing static pools falls back to the dynamic one; a
        // failed POOL_STATIC request is reported as a failure.
        if (!range && kind == POOL_STATIC_EXISTING)
            range = server->AllocVertices(VertexRequest{POOL_DYNAMIC, stride, vertexCount});
        if (!range) {
            LogMessage("Failed to create vertex bubble, vsize(%d),num(%d)", stride, vertexCount);
            return false;
        }
        buffer->m_pVertexRange = range;
        // The range is new, so whatever was written for an earlier one no longer counts.
        buffer->m_dwFlags &= ~RB_VERTICES_WRITTEN;
        buffer->m_iVertexCount = vertexCount;
        buffer->m_iDrawVertexCount = vertexCount;
    }
    // A buffer without indices is complete at this point and counts as a success.
    if (indexCount < 1)
        return true;
    const int32_t kind = (flags & 0x8) ? POOL_STATIC : (flags & 0x2) ? POOL_STATIC_EXISTING : POOL_DYNAMIC;
    IndexBuffer* range = server->AllocIndices(IndexRequest{kind, indexCount});
    if (!range && kind == POOL_STATIC_EXISTING)
        range = server->AllocIndices(IndexRequest{POOL_DYNAMIC, indexCount});
    if (!range) {
        LogMessage("Failed to create index bubble, numIndicies(%d)", indexCount);
        return false;
    }
    buffer->m_pIndexRange = range;
    buffer->m_dwFlags &= ~RB_INDICES_WRITTEN;
    buffer->m_iIndexCount = indexCount;
    return true;
}

}  // namespace

// Makes a buffer on the heap and fills in its format and ranges. The caller owns the reference it
// gets back. A vertex count of 0, no server, an unknown format or a failed allocation gives null,
// and a half-made buffer is released first.
RenderableBuffer* NewRenderBuffer(uint32_t flags, int32_t formatId, int32_t vertexCount, int32_t indexCount)
{
    RenderServer* server = GetRenderServer();
    if (vertexCount == 0 || !server)
        return nullptr;
    auto* buffer = new RenderableBuffer();
    buffer->m_pFormat = server->FindVertexFormat(formatId);
    buffer->m_iFormatId = formatId;
    if (!buffer->m_pFormat) {
        LogMessage("WARNING: NewRenderBuffer() - Failed to find vertex format %d", formatId);
        buffer->Release();
        return nullptr;
    }
    if (!AllocateRanges(server, buffer, flags, vertexCount, indexCount, true)) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

// Fills an array of records the caller already owns, each with its own vertex and index ranges. On
// a failure it stops at once: records before that point stay filled and are the caller's to
// release.
bool NewRenderBufferEx(uint32_t flags, int32_t formatId, int32_t vertexCount, int32_t indexCount,
                       RenderableBuffer* records, int32_t count)
{
    RenderServer* server = GetRenderServer();
    if (vertexCount == 0 || count == 0 || !server || !records)
        return false;
    VertexFormat* format = server->FindVertexFormat(formatId);
    if (!format) {
        LogMessage("WARNING: NewRenderBufferEx() - Failed to find vertex format %d", formatId);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        records[i].m_pFormat = format;
        records[i].m_iFormatId = formatId;
        if (!AllocateRanges(server, &records[i], flags, vertexCount, indexCount, true))
            return false;
    }
    return true;
}

// As above, but the records share one vertex buffer and each gets just its own index range.
bool NewRenderBufferEx(uint32_t flags, int32_t formatId, VertexBuffer* shared, int32_t streamValue,
                       int32_t vertexCount, int32_t indexCount, RenderableBuffer* records, int32_t count)
{
    RenderServer* server = GetRenderServer();
    if (vertexCount == 0 || count == 0 || !server || !records || !shared)
        return false;
    VertexFormat* format = server->FindVertexFormat(formatId);
    if (!format) {
        LogMessage("WARNING: NewRenderBufferEx() - Failed to find vertex format %d", formatId);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        RenderableBuffer& record = records[i];
        // The shared vertices are not written through this record, so they are marked as written
        // from the start. AllocateRanges, which would clear the mark, is told to leave the
        // vertices alone.
        record.m_dwFlags |= RB_VERTICES_WRITTEN;
        record.m_pFormat = format;
        record.m_iFormatId = formatId;
        record.m_iVertexCount = vertexCount;
        record.m_iDrawVertexCount = vertexCount;
        record.SetSharedVertices(streamValue, shared);
        if (!AllocateRanges(server, &record, flags, vertexCount, indexCount, false))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Post-processes

void RenderServer::RegisterPostProcess(uint32_t id, PostProcess* postProcess)
{
    // An id appears at most once: a new post-process takes the place, and so the turn, of the old
    // one with the same id, and null removes it. The list takes over the caller's reference
    // without adding one, and releases the one it held.
    for (size_t i = 0; i < m_postProcesses.size(); ++i) {
        PostProcess* old = m_postProcesses[i];
        if (old->GetId() != id)
            continue;
        static_cast<RefObject*>(old)->Release();
        if (postProcess)
            m_postProcesses[i] = postProcess;
        else
            m_postProcesses.erase(m_postProcesses.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    if (postProcess)
        m_postProcesses.push_back(postProcess);
}

PostProcess* RenderServer::FindPostProcess(uint32_t id) const
{
    for (PostProcess* postProcess : m_postProcesses)
        if (postProcess->GetId() == id)
            return postProcess;
    return nullptr;
}

void RenderServer::CreateBlurPostProcess()
{
    auto* blur = new BlurPostProcess();
    // The new object's reference passes to the list on success, where it replaces any post-process
    // with the same id; on failure it is released here.
    if (!blur->Init()) {
        LogMessage("WARNING: Failed to initialize blur post process interface");
        static_cast<RefObject*>(blur)->Release();
        return;
    }
    RegisterPostProcess(blur->GetId(), blur);
}

void RenderServer::ReleasePostProcesses()
{
    // Release may let other post-processes go; take the list first.
    std::vector<PostProcess*> list;
    list.swap(m_postProcesses);
    for (PostProcess* postProcess : list) {
        // Release returns -1 when the object is deleted, so the loop drops every remaining
        // reference, including those held elsewhere. Pointers kept to a post-process are dead
        // after this.
        while (static_cast<RefObject*>(postProcess)->Release() != -1) {
        }
    }
}

// ---------------------------------------------------------------------------
// State names

namespace {

// Gives the known name, or the number as text in the caller's buffer, so the result is never null.
// Sixteen bytes hold even the longest 32-bit value with its sign and closing zero.
const char* NameOr(const char* name, char* buffer, size_t size, uint32_t value)
{
    if (name)
        return name;
    std::snprintf(buffer, size, "%d", static_cast<int>(value));
    return buffer;
}

}  // namespace

const char* RenderServer::GetRenderStateName(uint32_t state)
{
    // Static so that the pointer outlives the call. The next unnamed render state overwrites it,
    // so a caller that needs two such names at once has to copy the first. The two functions below
    // have buffers of their own.
    static char buffer[16];
    return NameOr(Gfx::RenderStateName(state), buffer, sizeof(buffer), state);
}

const char* RenderServer::GetSamplerStateName(uint32_t state)
{
    static char buffer[16];
    return NameOr(Gfx::SamplerStateName(state), buffer, sizeof(buffer), state);
}

const char* RenderServer::GetTextureStageStateName(uint32_t state)
{
    static char buffer[16];
    return NameOr(Gfx::TextureStageStateName(state), buffer, sizeof(buffer), state);
}

}  // namespace Vask
