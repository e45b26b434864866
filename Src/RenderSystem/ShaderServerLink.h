#pragma once
// What the shaders and effects need of the render server: the device and its
// capabilities, the cached binding of shaders and stage textures, the global
// texture slots, the skinning flag and the palette size. Everything here
// works without a render server (no device, nothing bound).
#include "Platform/Graphics/D3D9Fwd.h"
#include "RenderSystem/Shader.h"

#include <cstdint>

namespace Vask {

class Texture;

namespace ShaderServer {

// Null while no render server or no device exists.
IDirect3DDevice9* Device();
// The capabilities of the open device (all zero without one).
const D3DCAPS9& Caps();

// Binding through the server's caches: nothing is sent when the object is
// already bound; what reaches the device is counted in the frame statistics.
void BindPixelShader(PixelShader* shader);
void BindVertexShader(VertexShader* shader);
void BindTexture(int32_t stage, Texture* texture);

// The engine-wide texture slots (null without a render server).
Texture** GlobalTextures();
constexpr int32_t GLOBAL_TEXTURE_COUNT = 32;

// Flag 0x2 of the server: meshes build no skinning data.
bool IsSkinningOff();
// True while the world draws a mirrored view: the cull modes that effect
// passes set are applied flipped.
bool IsWindingMirrored();
// Bone matrices per skinned batch ("BONES_PALETTE_SIZE").
int32_t GetMaxBones();

// The render server's shader requests.
PixelShader* CreatePixelShader(const char* name, const PixelShaderKey* key);
VertexShader* CreateVertexShader(const char* name, const VertexShaderKey* key);

}  // namespace ShaderServer
}  // namespace Vask
