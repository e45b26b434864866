// The volume fog's passes. The solid objects near the fog write their
// depths, spread over red, green and blue by the lookup textures, into the
// occluder target; the fog volumes' front faces and then their back faces
// add up their depths (each cut short by the occluder in front of it) into
// two targets; the composite subtracts front from back and turns the
// thickness into fog over the scene.
#include "TerrainWorld/VolumeFogPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/WorldFrame.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/Camera.h"

#include "Base/Log.h"
#include "Animation/SkeletonContext.h"
#include "MeshSystem/Material.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/SkinInfo.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Skin.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "World/ModelNode.h"

#include <algorithm>

namespace Vask {

// Draws fog volumes in two steps that share the targets held by VolumeFog. MakeVolumeFog has to
// succeed first; RenderFogVolumes then fills the occluder, front and back targets in that order,
// because the face passes sample the occluder, and CompositeFogVolumes later reads front and back.
// The Begin methods lean on states and shader constants left by the one before, so they cannot be
// reordered or called alone. End sets the usual states again after the depth passes and once more
// after the composite.
ConVar r_vfog("r_vfog", true);
ConVar r_vfogdither("r_vfogdither", true);

namespace {

// Vertex constant 0 of the occluder pass. The skinned shader has its own register layout, so
// EndSkinnedOccluders uploads this again.
const float FOG_OCCLUDER_SCALES[4] = {0.0f, 0.5f, 1.0f, 2.0f};
const float FOG_DITHER_OFFSETS[4] = {9.0f, 23.7f, 33.3f, -3.0f};
// Uploaded in place of the offsets when dithering is off, so the same shaders serve both cases.
const float FOG_NO_DITHER[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr uint32_t FOG_TEXTURE_STAGES = 4;
// The stage of the occluder target in the face passes, of the fog colour
// in the composite.
constexpr uint32_t FOG_OCCLUDER_STAGE = 3;
constexpr uint32_t FOG_COLOUR_STAGE = 2;

// The world's set-up of its fog: depth scale, near, far, mode.
constexpr float WORLD_FOG_DEPTH_SCALE = 256.0f;
constexpr float WORLD_FOG_NEAR = 1.0f;
constexpr float WORLD_FOG_FAR = 4000.0f;
constexpr int32_t WORLD_FOG_MODE = 4;

// Accepts a null pointer and leaves null behind, which lets ReleaseShaders run on a half-loaded
// set or twice in a row.
template <typename Shader>
void ReleaseFogShader(Shader*& shader)
{
    if (shader)
        shader->Release();
    shader = nullptr;
}

// Clearing the stencil of a depth buffer that has none makes the Direct3D clear call fail, so
// CreateTargets asks this before it adds the stencil flag.
bool DepthHasStencil(D3DFORMAT format)
{
    return format == D3DFMT_D15S1 || format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

// A target of the fog's own, or the one given with a reference more.
SharedRef<RenderTarget> FogTarget(RenderTarget* given, int32_t width, int32_t height, D3DFORMAT depth)
{
    // Width, height and depth format are ignored for a given target, which is used as it stands.
    if (given)
        return SharedRef<RenderTarget>::Share(given);
    auto* target = new RenderTarget;
    // Adopt takes over the new object's own reference, while a failed Create drops it below and
    // returns an empty reference that CreateTargets tests for.
    if (target->Create(width, height, D3DFMT_A8R8G8B8, depth, 0, 0))
        return SharedRef<RenderTarget>::Adopt(target);
    target->Release();
    return SharedRef<RenderTarget>();
}

// Point sampling without mipmaps matters here: the texels hold depths split over colour channels,
// and a linear filter would blend neighbouring texels channel by channel into a depth that neither
// of them holds.
void SetFogSamplers(IDirect3DDevice9* device, uint32_t stages, D3DTEXTUREADDRESS address)
{
    for (uint32_t s = 0; s < stages; ++s) {
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, address);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, address);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
}

}  // namespace

// Stops at the first failing step, so the lookup textures are created only once the configuration
// and the shaders are in place.
bool VolumeFog::Setup(float depthScale, float nearDistance, float farDistance, int32_t mode, bool dither)
{
    if (!Configure(depthScale, nearDistance, farDistance, mode, dither))
        return false;
    if (!LoadShaders())
        return false;
    RenderServer* server = GetRenderServer();
    // The server can be null here when the shaders were loaded by an earlier call, since
    // LoadShaders then returns before it looks for a server.
    CreateTextures(server ? server->GetDevice() : nullptr);
    return true;
}

void VolumeFog::ReleaseShaders()
{
    ReleaseFogShader(m_pOccluderVS);
    ReleaseFogShader(m_pEncodePS);
    ReleaseFogShader(m_pSkinnedVS);
    ReleaseFogShader(m_pFaceVS);
    ReleaseFogShader(m_pComparePS);
    ReleaseFogShader(m_pSubtractPS);
    ReleaseFogShader(m_pCompositeVS);
    // With the flag cleared, the next LoadShaders creates the set anew instead of returning early.
    m_bShadersLoaded = false;
}

// Loads the set as a whole: either the seven shaders are present and the flag is set, or none is
// kept.
bool VolumeFog::LoadShaders()
{
    if (m_bShadersLoaded)
        return true;
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    // Drops leftovers first, because the assignments below would overwrite the pointers without
    // releasing what they hold.
    ReleaseShaders();
    m_pOccluderVS = server->CreateVertexShader("shaders:fog\\DepthToTexcrdForRGB.vsa", nullptr);
    m_pEncodePS = server->CreatePixelShader("shaders:fog\\DepthToRGBEncode.psa", nullptr);
    VertexShaderKey skinned;
    skinned.flags = VSKEY_SKINNED_2;
    m_pSkinnedVS = server->CreateVertexShader("shaders:fog\\DepthToTexcrd_Skinned2.vsh", &skinned);
    m_pFaceVS = server->CreateVertexShader("shaders:fog\\DepthToTexcrdForRGB_TC4Proj.vsa", nullptr);
    m_pComparePS = server->CreatePixelShader("shaders:fog\\DepthToRGBAndCompare_20.psa", nullptr);
    m_pSubtractPS = server->CreatePixelShader("shaders:fog\\SubtractRGBAndGetFogColor_20.psa", nullptr);
    m_pCompositeVS = server->CreateVertexShader("vs:PostProcessSimple.vsh", nullptr);
    // One missing shader discards the rest. The passes bind these pointers without testing them,
    // so a partial set must not be left behind.
    if (!m_pOccluderVS || !m_pEncodePS || !m_pSkinnedVS || !m_pFaceVS || !m_pComparePS || !m_pSubtractPS ||
        !m_pCompositeVS) {
        ReleaseShaders();
        return false;
    }
    // The register comes back unsigned with a special value for none. It is turned into -1 so that
    // RenderFogVolumes can test for a negative number and leave out the skinned objects.
    const uint16_t bones = m_pSkinnedVS->GetRegister(VSREG_BONES_PALETTE);
    m_iBoneRegister = bones == SHADER_NO_REGISTER ? -1 : bones;
    m_bShadersLoaded = true;
    return true;
}

// Replaces the three targets, making those that are not handed in. Width and height also set the
// half texel, so targets handed in must have that size.
bool VolumeFog::CreateTargets(int32_t width, int32_t height, RenderTarget* occluder, RenderTarget* front,
                              RenderTarget* back)
{
    // The old targets go before new ones are made, so two sets need not fit in video memory
    // together. After a failure the previous targets are gone.
    m_opOccluderTarget.Reset();
    m_opFrontTarget.Reset();
    m_opBackTarget.Reset();
    RenderServer* server = GetRenderServer();
    if (!server || width < 1 || height < 1)
        return false;
    const D3DFORMAT depth = server->GetDepthStencilFormat();
    m_opOccluderTarget = FogTarget(occluder, width, height, depth);
    // The face targets ask for no depth format, since the face passes run with depth test and
    // depth writes off.
    m_opFrontTarget = FogTarget(front, width, height, D3DFMT_UNKNOWN);
    m_opBackTarget = FogTarget(back, width, height, D3DFMT_UNKNOWN);
    if (!m_opOccluderTarget || !m_opFrontTarget || !m_opBackTarget)
        return false;
    // Kept for BeginOccluderPass, whose clear must match the depth format picked here.
    m_dwClearFlags = DepthHasStencil(depth) ? D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL : D3DCLEAR_ZBUFFER;
    // Half a texel in texture coordinates: a target 256 wide gives 0.5 / 256 = 0.00195. Direct3D 9
    // puts pixel centres half a texel away from texel centres, and the occluder lookup of the face
    // passes needs this shift to hit the matching texel.
    m_afHalfTexel[0] = 0.5f / static_cast<float>(width);
    m_afHalfTexel[1] = 0.5f / static_cast<float>(height);
    m_afHalfTexel[2] = m_afHalfTexel[3] = 0.0f;
    return true;
}

// Vectors are rows here, so the world matrix comes first in the product. The transpose then puts
// one column in each of the four registers, which lets a shader compute a clip coordinate with one
// dot product per register.
void VolumeFog::SetObjectMatrix(IDirect3DDevice9* device, const Matrix& world, const Matrix& viewProjection) const
{
    Matrix product;
    world.Multiply(product, viewProjection);
    product.Transpose();
    device->SetVertexShaderConstantF(static_cast<UINT>(m_iMatrixRegister), product.m, 4);
}

// The rigid and the skinned shaders keep the same three constants in different registers, so the
// caller passes the register numbers.
void VolumeFog::SetDitherAndRanges(IDirect3DDevice9* device, bool dither, int32_t densityRegister,
                                   int32_t ditherRegister, int32_t rangeRegister) const
{
    device->SetVertexShaderConstantF(static_cast<UINT>(densityRegister), m_afDensity, 1);
    device->SetVertexShaderConstantF(static_cast<UINT>(ditherRegister), dither ? FOG_DITHER_OFFSETS : FOG_NO_DITHER,
                                     1);
    device->SetVertexShaderConstantF(static_cast<UINT>(rangeRegister), m_afDepthRange, 1);
}

// Sets the full state for the solid objects. The skinned pass and the face passes change just
// parts of it, so this has to come first.
void VolumeFog::BeginOccluderPass(RenderServer* server, bool dither)
{
    IDirect3DDevice9* device = server->GetDevice();
    server->SetRenderTarget(m_opOccluderTarget.Get(), false);
    // White is the largest value a channel can hold and stays where no solid object is drawn, so
    // it stands for no occluder. The face targets are cleared to zero instead, because they add
    // up.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | m_dwClearFlags, 0xFFFFFFFFu, 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    server->SetZEnable(true);
    server->SetZWrite(true);
    SetFogSamplers(device, 3, D3DTADDRESS_WRAP);
    // The server's stages are emptied before the lookup textures are bound on the device directly.
    // From here on the server's record says empty while the device holds textures, which End has
    // to undo.
    for (uint32_t s = 0; s < FOG_TEXTURE_STAGES; ++s)
        server->SetTexture(s, nullptr);
    device->SetTexture(0, m_pGradient);
    device->SetTexture(1, m_pDithered);
    device->SetVertexShaderConstantF(0, FOG_OCCLUDER_SCALES, 1);
    SetDitherAndRanges(device, dither, FOG_VS_DENSITY, FOG_VS_DITHER, FOG_VS_DEPTH_RANGE);
    device->SetVertexShaderConstantF(FOG_VS_HALF_TEXEL, m_afHalfTexel, 1);
    server->SetVertexShader(m_pOccluderVS);
    server->SetPixelShader(m_pEncodePS);
}

// Changes the vertex shader and its constants and nothing else: target, states, lookup textures
// and pixel shader stay as BeginOccluderPass set them.
void VolumeFog::BeginSkinnedOccluders(RenderServer* server, bool dither)
{
    IDirect3DDevice9* device = server->GetDevice();
    server->SetVertexShader(m_pSkinnedVS);
    SetDitherAndRanges(device, dither, FOG_VS_SKINNED_DENSITY, FOG_VS_SKINNED_DITHER, FOG_VS_SKINNED_DEPTH_RANGE);
}

// Puts back the constants that the skinned layout may have overwritten. BeginFrontFaces does not
// upload density, dither, depth range or half texel itself, so without this the face shader would
// read skinning data. The rigid vertex shader is not bound again, as the face pass binds its own.
void VolumeFog::EndSkinnedOccluders(RenderServer* server, bool dither)
{
    IDirect3DDevice9* device = server->GetDevice();
    SetDitherAndRanges(device, dither, FOG_VS_DENSITY, FOG_VS_DITHER, FOG_VS_DEPTH_RANGE);
    device->SetVertexShaderConstantF(0, FOG_OCCLUDER_SCALES, 1);
    device->SetVertexShaderConstantF(FOG_VS_HALF_TEXEL, m_afHalfTexel, 1);
}

// Depths are summed with additive blending, so overlapping volumes need no sorting. With fronts at
// 10 and 30 and backs at 20 and 50, the sums are 40 and 70, and their difference of 30 is the
// thickness 10 + 20. Culling is still the one from BeginOccluderPass, which keeps front faces.
void VolumeFog::BeginFrontFaces(RenderServer* server)
{
    IDirect3DDevice9* device = server->GetDevice();
    // The occluder target must be unbound as a target before it is sampled as a texture further
    // down.
    server->SetRenderTarget(m_opFrontTarget.Get(), false);
    // A nearer face must not reject one behind it, or its depth would be missing from the sum.
    server->SetZEnable(false);
    server->SetZWrite(false);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    SetFogSamplers(device, FOG_TEXTURE_STAGES, D3DTADDRESS_WRAP);
    // Has to follow the call above, which sets wrapping on this stage too. Clamping keeps a lookup
    // at the screen's edge from reading the opposite side.
    device->SetSamplerState(FOG_OCCLUDER_STAGE, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(FOG_OCCLUDER_STAGE, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    server->SetTexture(FOG_OCCLUDER_STAGE, m_opOccluderTarget->GetColourTexture());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
    server->SetVertexShader(m_pFaceVS);
    server->SetPixelShader(m_pComparePS);
    device->SetPixelShaderConstantF(FOG_PS_ENCODE, m_afEncode, 1);
}

// Relies on the blending, shaders, textures and constants of BeginFrontFaces; the target and the
// culling are what changes.
void VolumeFog::BeginBackFaces(RenderServer* server)
{
    IDirect3DDevice9* device = server->GetDevice();
    server->SetRenderTarget(m_opBackTarget.Get(), false);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
}

// Returns the device to the states the rest of the renderer expects. These are fixed values, not
// ones saved earlier: fog, for example, ends up enabled whatever it was before.
void VolumeFog::End(RenderServer* server, int32_t filterMode, bool unbindTarget)
{
    IDirect3DDevice9* device = server->GetDevice();
    // Both callers here pass false: one binds the view's target itself right after, the other has
    // to keep the scene bound.
    if (unbindTarget)
        server->SetRenderTarget(nullptr, false);
    server->SetZEnable(true);
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (uint32_t s = 0; s < 3; ++s) {
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    device->SetSamplerState(FOG_OCCLUDER_STAGE, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(FOG_OCCLUDER_STAGE, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    server->SetTextureFilter(filterMode, RenderServer::KEEP_ANISOTROPY, 3);
    // The gradients went to the device past the server's cache.
    for (uint32_t s = 0; s < FOG_TEXTURE_STAGES; ++s) {
        // The first call brings the server's record to empty, and the second unbinds on the device
        // what that record does not know about.
        server->SetTexture(s, nullptr);
        device->SetTexture(s, nullptr);
    }
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
}

// Draws a screen quad into whatever target is bound. Depth, culling and blending stay changed
// afterwards, so the caller has to follow with End.
void VolumeFog::Composite(RenderServer* server, Texture* fogColour)
{
    IDirect3DDevice9* device = server->GetDevice();
    RenderableBuffer* quad = server->GetScreenQuad();
    if (!quad)
        return;
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The result is fog + scene * (1 - fog) for each channel. Fog of 0.25 over a scene value of
    // 0.8 gives 0.25 + 0.6 = 0.85, and where the fog is zero the scene stays as it was.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    SetFogSamplers(device, 2, D3DTADDRESS_WRAP);
    // The fog colour is an ordinary picture, not an encoded depth, so it can be filtered linearly.
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    server->SetTexture(0, m_opBackTarget->GetColourTexture());
    server->SetTexture(1, m_opFrontTarget->GetColourTexture());
    if (fogColour)
        server->SetTexture(FOG_COLOUR_STAGE, fogColour);
    device->SetPixelShaderConstantF(FOG_PS_ENCODE, m_afEncode, 1);
    server->SetPixelShader(m_pSubtractPS);
    // A pixel's size on the back buffer (none while a target is bound).
    float pixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // On a back buffer of 1024 x 768 this gives 1 / 1024 and 1 / 768. The size tests keep a zero
    // dimension from being divided by.
    if (!server->GetRenderTarget() && server->GetWidth() > 0 && server->GetHeight() > 0) {
        pixel[0] = 1.0f / static_cast<float>(server->GetWidth());
        pixel[1] = 1.0f / static_cast<float>(server->GetHeight());
    }
    device->SetVertexShaderConstantF(0, pixel, 1);
    server->SetVertexShader(m_pCompositeVS);
    quad->Draw();
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(FOG_COLOUR_STAGE, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

// ---------------------------------------------------------------------------
// The world's fog

bool VolumeFogPass::MakeVolumeFog()
{
    // Dropping the old fog first means a failure leaves none, and RenderFogVolumes then returns
    // false. The new one is built in a local and handed over only when complete.
    m_pVolumeFog.reset();
    RenderServer* server = GetRenderServer();
    if (!server || server->GetCaps().PixelShaderVersion < D3DPS_VERSION(2, 0))
        return false;
    auto fog = std::make_unique<VolumeFog>();
    // The depth scale is a starting value; RenderFogVolumes replaces it with that of the first
    // volume in view.
    if (!fog->Setup(WORLD_FOG_DEPTH_SCALE, WORLD_FOG_NEAR, WORLD_FOG_FAR, WORLD_FOG_MODE, true)) {
        LogMessage("WARNING: Volume fog shaders not found, volume fog off");
        return false;
    }
    // The targets are square and independent of the screen size. CreateTargets refuses a size
    // below 1.
    const int32_t size = r_vfogtexsize.GetInt();
    if (!fog->CreateTargets(size, size)) {
        LogMessage("WARNING: Failed to create volume fog targets of size <%d>", size);
        return false;
    }
    m_pVolumeFog = std::move(fog);
    return true;
}

// Tries the brush's own skin, then skin 0, and takes the first texture of that skin's first
// material. A missing link on the way gives null, which Composite accepts.
Texture* VolumeFogPass::FogVolumeColour(Brush* brush)
{
    Model* model = brush->GetLoadedModel();
    Skin* skin = model ? model->GetSkin(brush->GetSkin()) : nullptr;
    if (!skin)
        skin = model ? model->GetSkin(0) : nullptr;
    Material* material = skin ? skin->GetMaterial(0) : nullptr;
    return material ? material->GetFirstTexture() : nullptr;
}

// Walks the skeleton contexts rather than the nodes, since a context names the mesh it moves. The
// model must be loaded and the bone register must not be negative; RenderFogVolumes checks both
// before it calls.
void VolumeFogPass::DrawSkinnedFogObject(ModelInstance& instance, const Matrix& viewProjection)
{
    Model* model = instance.GetLoadedModel();
    IDirect3DDevice9* device = GetRenderServer()->GetDevice();
    const int32_t bones = m_pVolumeFog->GetBoneRegister();
    for (int32_t k = 0; k < instance.GetContextCount(); ++k) {
        SkeletonContext& context = instance.GetContext(k);
        const int32_t i = context.m_iMeshIndex;
        if (i < 0 || i >= instance.GetNodeCount() || !instance.IsNodeEnabled(i))
            continue;
        Mesh& mesh = *model->GetNode(0, i);
        SkinInfo* skin = mesh.m_pSkinInfo.get();
        if (!skin || mesh.m_iGroupCount <= 0)
            continue;
        m_pVolumeFog->SetObjectMatrix(device, instance.GetWorldMatrices()[i], viewProjection);
        for (int32_t g = 0; g < mesh.m_iGroupCount; ++g) {
            if (!mesh.m_pGroups[g].buffer)
                continue;
            // Has to come right before the draw, because the groups' palettes share the same
            // registers.
            skin->SetBoneConstants(static_cast<uint32_t>(bones), g, device, &context);
            mesh.m_pGroups[g].buffer->Draw();
        }
    }
}

// Sets nothing but the matrix and draws with the shaders of the last Begin call, so the same code
// serves occluders and both face passes. The instance must have a loaded model.
void VolumeFogPass::DrawFogObject(ModelInstance& instance, const Matrix& viewProjection)
{
    Model* model = instance.GetLoadedModel();
    IDirect3DDevice9* device = GetRenderServer()->GetDevice();
    for (int32_t i = 0; i < instance.GetNodeCount(); ++i) {
        Mesh& mesh = *model->GetNode(0, i);
        if (mesh.m_iGroupCount <= 0 || !instance.IsNodeEnabled(i))
            continue;
        m_pVolumeFog->SetObjectMatrix(device, instance.GetWorldMatrices()[i], viewProjection);
        mesh.DrawGroups();
    }
}

bool VolumeFogPass::RenderFogVolumes()
{
    VolumeFog* fog = m_pVolumeFog.get();
    RenderServer* server = GetRenderServer();
    const WorldFrame& f = m_pHost->ViewFrame();
    // False means that no target was touched, so the caller must not composite: the targets would
    // still hold an earlier view.
    if (!fog || !server || !r_vfog.GetBool() || f.fogVolumes.Count() == 0 || !f.currentCamera)
        return false;
    const Vec3 eye = f.currentCamera->m_vPosition;
    const Matrix& viewProjection = f.viewProjection;

    // 1-2. How far the fog reaches; the first volume's density and scale.
    float reach = 0.0f;
    // The reach is the distance to the farthest edge of a volume: a centre 100 away with radius 30
    // gives 130. An object 150 away with radius 15 begins at 135 and is skipped; with radius 25 it
    // begins at 125 and is drawn.
    for (Brush* volume : f.fogVolumes)
        reach = std::max(reach, Distance(eye, volume->m_vCentre) + volume->m_fRadius);
    Brush* first = f.fogVolumes[0];
    // One density serves the whole view, and it has to be set before BeginOccluderPass uploads the
    // constants.
    fog->SetDensity(first->m_afFade[1]);
    fog->SetDepthScale(first->m_afFade[0]);

    // 3-4. The solid objects within reach, drawn into the fog's targets
    // (the view's own target comes back at the end).
    RenderTarget* viewTarget = server->GetRenderTarget();
    const bool dither = r_vfogdither.GetBool();
    fog->BeginOccluderPass(server, dither);
    for (Brush* brush : m_pHost->VisibleObjects().brushes) {
        // The frame stamp limits this to brushes drawn in this frame. Fog volumes are left out, or
        // they would cut their own faces short.
        if ((brush->m_dwFlags & (BRUSH_CULLED | BRUSH_FOG_VOLUME)) || brush->m_dwDrawnFrame != f.frameStamp)
            continue;
        Model* model = brush->GetLoadedModel();
        Skin* skin = model ? model->GetSkin(brush->GetSkin()) : nullptr;
        // Only opaque skins hide fog. Unlike FogVolumeColour, there is no fallback to skin 0 here.
        if (!skin || !(skin->GetFlags() & SKIN_OPAQUE))
            continue;
        if (Distance(eye, brush->m_vCentre) - brush->m_fRadius > reach)
            continue;
        DrawFogObject(*brush, viewProjection);
    }
    // Model nodes: the unskinned ones first; the skinned ones after them
    // through the skinned shader, with their bones.
    int32_t skinned = 0;
    // The first pass draws and counts, the second draws what was counted, so the skinned shader is
    // bound at most once however the nodes are mixed.
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // Leaving here also passes over EndSkinnedOccluders, which is right because nothing
            // was begun.
            if (skinned == 0 || fog->GetBoneRegister() < 0)
                break;
            fog->BeginSkinnedOccluders(server, dither);
        }
        for (NodeData* record : m_pHost->VisibleObjects().nodes) {
            Node* node = static_cast<Node*>(record->m_Entry.m_pOwner);
            if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden() ||
                record->m_dwDrawnFrame != f.frameStamp)
                continue;
            const Vec3 centre = BoxCentre(node->m_Bounds);
            const Vec3 size = node->m_Bounds.max - node->m_Bounds.min;
            // Half the longest side: a box of 2 x 6 x 4 gives 3.
            const float radius = 0.5f * std::max({size.x, size.y, size.z});
            if (Distance(eye, centre) - radius > reach)
                continue;
            auto* model = static_cast<ModelNode*>(node);
            // An instance with skeleton contexts is left to the second pass entirely and merely
            // counted in the first.
            auto draw = [&](ModelInstance& instance) {
                if (!instance.GetLoadedModel())
                    return;
                const bool hasBones = instance.GetContextCount() > 0;
                if (pass == 0 && !hasBones)
                    DrawFogObject(instance, viewProjection);
                else if (pass == 0)
                    ++skinned;
                else if (hasBones)
                    DrawSkinnedFogObject(instance, viewProjection);
            };
            draw(model->m_Model);
            // Attached models go by the bounds and frame stamp of the model they hang on; of their
            // own, only the hidden flag is tested.
            for (ModelNode* child = model->GetFirstAttached(); child; child = child->GetNextAttached())
                if (!child->IsHidden())
                    draw(child->m_Model);
        }
        if (pass == 1)
            fog->EndSkinnedOccluders(server, dither);
    }

    // 6-7. The volumes' front faces, then their back faces.
    fog->BeginFrontFaces(server);
    IDirect3DDevice9* device = server->GetDevice();
    for (Brush* volume : f.fogVolumes) {
        fog->UpdateDepthScale(volume->m_afFade[0], device);
        DrawFogObject(*volume, viewProjection);
    }
    fog->BeginBackFaces(server);
    for (Brush* volume : f.fogVolumes)
        DrawFogObject(*volume, viewProjection);

    // 8. The states back.
    fog->End(server, ViewTextureFilter(true), false);
    // Comes last, since the passes bound targets of their own. A null target stands for the back
    // buffer.
    server->SetRenderTarget(viewTarget, false);
    return true;
}

// Call this only after RenderFogVolumes returned true for the same view. It tests for the fog and
// its volumes, but not for the console variable or the camera.
void VolumeFogPass::CompositeFogVolumes(RenderServer* server)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    if (!m_pVolumeFog || f.fogVolumes.Count() == 0)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // The colour comes from the first volume and covers the fog of the whole view, because the
    // depth sums no longer tell the volumes apart.
    m_pVolumeFog->Composite(server, FogVolumeColour(f.fogVolumes[0]));
    m_pVolumeFog->End(server, ViewTextureFilter(true), false);
}

}  // namespace Vask
