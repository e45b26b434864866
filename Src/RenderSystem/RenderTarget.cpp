/*
 * Creates an off-screen colour surface, depth surface or both from one stored description, and
 * rebuilds them around a device reset. Create records size, formats and flags, and CreateSurfaces
 * works from those fields alone, so OnResetDevice can repeat the work without arguments. A format
 * of D3DFMT_UNKNOWN leaves out that half. Once created, the target is registered with the render
 * server until its destructor runs.
 */
#include "RenderSystem/RenderTarget.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/RenderServer.h"

namespace Vask {

namespace {

// Format of the device's current display mode, which format checks are made against.
D3DFORMAT DisplayFormat(IDirect3DDevice9* device)
{
    // Without a device, or if the query fails, X8R8G8B8 is assumed so that callers always have a
    // format to check against.
    D3DDISPLAYMODE mode{};
    if (device && SUCCEEDED(device->GetDisplayMode(0, &mode)))
        return mode.Format;
    return D3DFMT_X8R8G8B8;
}

}  // namespace

RenderTarget::~RenderTarget()
{
    ReleaseSurfaces();
    // The server may already be gone when the last targets are destroyed, hence the test.
    if (RenderServer* server = GetRenderServer())
        server->UnregisterDeviceResource(this);
}

int32_t RenderTarget::Release()
{
    // The count is of references beyond the first: releasing at 0 deletes the object and returns
    // -1. With a count of 1, the first call returns 0 and the second deletes.
    if (m_iRefCount < 1) {
        delete this;
        return -1;
    }
    return --m_iRefCount;
}

bool RenderTarget::Create(int32_t width, int32_t height, D3DFORMAT colour, D3DFORMAT depth, uint32_t flags,
                          uint32_t id)
{
    m_iWidth = width;
    m_iHeight = height;
    m_colourFormat = colour;
    m_depthFormat = depth;
    m_dwFlags = flags;
    m_dwId = id;
    HRESULT hr = CreateSurfaces();
    // Managed resources can be reloaded from their system memory copies, so evicting them may free
    // enough video memory. The creation is retried only once.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        RenderServer* server = GetRenderServer();
        if (server && server->GetDevice())
            server->GetDevice()->EvictManagedResources();
        hr = CreateSurfaces();
    }
    if (FAILED(hr))
        return false;
    RenderServer* server = GetRenderServer();
    // Create may be called again on a live target, so it registers only if that has not been done.
    if (server && !server->IsDeviceResourceRegistered(this))
        server->RegisterDeviceResource(this);
    return true;
}

bool RenderTarget::CheckFormat(D3DUSAGE usage, D3DFORMAT format)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetD3D() || !server->GetDevice())
        return false;
    VideoInfo* adapter = server->GetAdapterInfo(server->GetSelectedAdapter());
    if (!adapter)
        return false;
    return SUCCEEDED(server->GetD3D()->CheckDeviceFormat(adapter->GetAdapter(), D3DDEVTYPE_HAL,
                                                         DisplayFormat(server->GetDevice()), usage, D3DRTYPE_SURFACE,
                                                         format));
}

// Starts from nothing by releasing what is held, then checks the formats before creating. Each
// failure is returned as an HRESULT, which Create needs to recognise the out of memory case.
HRESULT RenderTarget::CreateSurfaces()
{
    ReleaseSurfaces();
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!device)
        return D3DERR_INVALIDCALL;
    // The match test makes sense only when both halves are wanted; a colour-only or depth-only
    // target skips it.
    if (m_colourFormat != D3DFMT_UNKNOWN && m_depthFormat != D3DFMT_UNKNOWN) {
        VideoInfo* adapter = server->GetAdapterInfo(server->GetSelectedAdapter());
        const HRESULT hr = adapter ? server->GetD3D()->CheckDepthStencilMatch(adapter->GetAdapter(), D3DDEVTYPE_HAL,
                                                                              DisplayFormat(device), m_colourFormat,
                                                                              m_depthFormat)
                                   : D3DERR_INVALIDCALL;
        if (FAILED(hr)) {
            LogMessage("WARNING: Can't create render target, depth match failed, code(0x%X)",
                       static_cast<unsigned>(hr));
            return D3DERR_WRONGTEXTUREFORMAT;
        }
    }
    if (m_colourFormat != D3DFMT_UNKNOWN) {
        if (!CheckFormat(D3DUSAGE_RENDERTARGET, m_colourFormat)) {
            LogMessage("WARNING: Failed to initialize render target, colorformat(%d)",
                       static_cast<int>(m_colourFormat));
            return D3DERR_WRONGTEXTUREFORMAT;
        }
        HRESULT hr;
        IDirect3DTexture9* texture = nullptr;
        // A plain surface can be multisampled, its sample type being the upper 16 bits of the
        // flags (4 there means four samples), but it has no texture to read from. The other branch
        // makes a texture and renders to its top level.
        if (m_dwFlags & RENDER_TARGET_PLAIN_SURFACE) {
            hr = device->CreateRenderTarget(static_cast<UINT>(m_iWidth), static_cast<UINT>(m_iHeight), m_colourFormat,
                                            static_cast<D3DMULTISAMPLE_TYPE>(m_dwFlags >> 16), 0, FALSE,
                                            &m_pColourSurface, nullptr);
        } else {
            // Zero levels asks Direct3D for the full mip chain, one for the top level alone.
            const UINT levels = (m_dwFlags & RENDER_TARGET_MIPMAPS) ? 0 : 1;
            hr = device->CreateTexture(static_cast<UINT>(m_iWidth), static_cast<UINT>(m_iHeight), levels,
                                       D3DUSAGE_RENDERTARGET, m_colourFormat, D3DPOOL_DEFAULT, &texture, nullptr);
            if (SUCCEEDED(hr))
                hr = texture->GetSurfaceLevel(0, &m_pColourSurface);
        }
        if (FAILED(hr)) {
            // Covers the case where the texture was created but its surface could not be fetched;
            // the texture would leak otherwise.
            if (texture)
                texture->Release();
            m_pColourSurface = nullptr;
            LogMessage("WARNING: Failed to create render target, code(0x%X)", static_cast<unsigned>(hr));
            return hr;
        }
        m_colourTexture.SetTexture(texture, m_iWidth, m_iHeight);
    }
    if (m_depthFormat != D3DFMT_UNKNOWN) {
        if (!CheckFormat(D3DUSAGE_DEPTHSTENCIL, m_depthFormat)) {
            LogMessage("WARNING: Failed to initialize render target, depthformat(%d)",
                       static_cast<int>(m_depthFormat));
            return D3DERR_WRONGTEXTUREFORMAT;
        }
        const HRESULT hr = device->CreateDepthStencilSurface(static_cast<UINT>(m_iWidth), static_cast<UINT>(m_iHeight),
                                                             m_depthFormat, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                             &m_pDepthSurface, nullptr);
        if (FAILED(hr)) {
            m_pDepthSurface = nullptr;
            LogMessage("WARNING: Failed to create render target(depth), code(0x%X)", static_cast<unsigned>(hr));
            return hr;
        }
    }
    return D3D_OK;
}

void RenderTarget::ReleaseSurfaces()
{
    // A target still bound on the device is unbound first, so its surfaces are not released while
    // in use. The pointers are cleared afterwards, which makes repeated calls harmless.
    RenderServer* server = GetRenderServer();
    if (server && server->GetRenderTarget() == this)
        server->SetRenderTarget(nullptr, false);
    m_colourTexture.SetTexture(nullptr, 0, 0);
    if (m_pColourSurface) {
        m_pColourSurface->Release();
        m_pColourSurface = nullptr;
    }
    if (m_pDepthSurface) {
        m_pDepthSurface->Release();
        m_pDepthSurface = nullptr;
    }
    m_depthTexture.SetTexture(nullptr, 0, 0);
}

// Surfaces in the default pool must be gone before a Direct3D 9 device can be reset. The
// description fields are kept for OnResetDevice.
bool RenderTarget::OnLostDevice()
{
    ReleaseSurfaces();
    return true;
}

bool RenderTarget::OnResetDevice(IDirect3DDevice9*)
{
    return SUCCEEDED(CreateSurfaces());
}

}  // namespace Vask
