/*
 * Forwards each call to the current render server, so shader and effect code need not deal with
 * its absence. The functions ask GetRenderServer() afresh and keep no pointer, so the server may
 * come or go between calls. Without one, binding does nothing, queries give null, false or a fixed
 * fallback, and shader creation returns null.
 */
#include "RenderSystem/ShaderServerLink.h"

#include "RenderSystem/RenderServer.h"

namespace Vask::ShaderServer {

IDirect3DDevice9* Device()
{
    RenderServer* server = GetRenderServer();
    return server ? server->GetDevice() : nullptr;
}

const D3DCAPS9& Caps()
{
    // Static, so the returned reference stays valid after the call. The device is tested too: a
    // server that has not opened one also yields these zeroed capabilities.
    static const D3DCAPS9 none{};
    RenderServer* server = GetRenderServer();
    return server && server->GetDevice() ? server->GetCaps() : none;
}

void BindPixelShader(PixelShader* shader)
{
    if (RenderServer* server = GetRenderServer())
        server->SetPixelShader(shader);
}

void BindVertexShader(VertexShader* shader)
{
    if (RenderServer* server = GetRenderServer())
        server->SetVertexShader(shader);
}

void BindTexture(int32_t stage, Texture* texture)
{
    if (RenderServer* server = GetRenderServer())
        server->SetTexture(static_cast<uint32_t>(stage), texture);
}

Texture** GlobalTextures()
{
    RenderServer* server = GetRenderServer();
    return server ? server->GetGlobalTextures() : nullptr;
}

bool IsSkinningOff()
{
    RenderServer* server = GetRenderServer();
    return server && server->IsSkinningOff();
}

bool IsWindingMirrored()
{
    RenderServer* server = GetRenderServer();
    return server && server->IsWindingMirrored();
}

int32_t GetMaxBones()
{
    RenderServer* server = GetRenderServer();
    return server ? server->GetMaxBones() : 24;
}

PixelShader* CreatePixelShader(const char* name, const PixelShaderKey* key)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreatePixelShader(name, key) : nullptr;
}

VertexShader* CreateVertexShader(const char* name, const VertexShaderKey* key)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreateVertexShader(name, key) : nullptr;
}

}  // namespace Vask::ShaderServer
