#pragma once
// An off-screen colour and depth surface pair in default-pool memory, rebuilt
// after every device reset before any other device resource.
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/DeviceResource.h"
#include "RenderSystem/Texture.h"

#include <cstdint>

namespace Vask {

// flags
constexpr uint32_t RENDER_TARGET_MIPMAPS = 0x2;        // full mip chain on the colour texture
constexpr uint32_t RENDER_TARGET_PLAIN_SURFACE = 0x4;  // a plain render-target surface, no texture
// bits 16-31: multisample type of a plain surface

class RenderTarget : public DeviceResource {
public:
    RenderTarget() = default;
    ~RenderTarget() override;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    bool Create(int32_t width, int32_t height, D3DFORMAT colour, D3DFORMAT depth, uint32_t flags, uint32_t id);
    // As Texture::Release, returning -1 when the target is deleted.
    int32_t Release();
    void ReleaseSurfaces();
    HRESULT CreateSurfaces();
    bool CheckFormat(D3DUSAGE usage, D3DFORMAT format);

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    int32_t GetPriority() override { return 255; }
    uint32_t GetType() override { return RESOURCE_RENDER_TARGET; }

    TextureRT* GetColourTexture() { return &m_colourTexture; }
    TextureRT* GetDepthTexture() { return &m_depthTexture; }
    IDirect3DSurface9* GetColourSurface() const { return m_pColourSurface; }
    IDirect3DSurface9* GetDepthSurface() const { return m_pDepthSurface; }
    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }
    D3DFORMAT GetColourFormat() const { return m_colourFormat; }
    D3DFORMAT GetDepthFormat() const { return m_depthFormat; }
    uint32_t GetFlags() const { return m_dwFlags; }
    uint32_t GetId() const { return m_dwId; }

    int32_t m_iRefCount = 0;

private:
    TextureRT m_colourTexture;
    TextureRT m_depthTexture;
    IDirect3DSurface9* m_pColourSurface = nullptr;
    IDirect3DSurface9* m_pDepthSurface = nullptr;
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    D3DFORMAT m_colourFormat = D3DFMT_UNKNOWN;
    D3DFORMAT m_depthFormat = D3DFMT_UNKNOWN;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwId = 0;
};

}  // namespace Vask
