// The screen post effects of a main view: the glow image built from the
// frame, the alpha-blended layer blurred over the scene, depth of field and
// motion blur. Each works on whole-surface copies of the frame, the blur
// post process and the render server's screen quad, in the world's
// scratch target (512 x 512) and glow target (256 x 256).
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "RenderSystem/BlurPostProcess.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <bit>

namespace Vask {

ConVar r_motionblurenabled("r_motionblurenabled", true);
ConVar r_dof("r_dof", true);
ConVar r_dofsky("r_dofsky", 255);

namespace {

constexpr uint32_t POST_WRITE_RGB = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
constexpr uint32_t POST_WRITE_ALL = POST_WRITE_RGB | D3DCOLORWRITEENABLE_ALPHA;
constexpr uint32_t POST_FILTER_STAGES = 4;
// The render-pass slot of the effects' depth pass, drawn for the depth term.
constexpr int32_t DEPTH_TERM_PASS = 6;
constexpr int32_t DEPTH_TERM_TERRAIN_TECHNIQUE = 6;
// The depth term is the fog factor of a black scene under a red fog.
constexpr uint32_t DEPTH_TERM_FOG_COLOUR = 0xFFFF0000u;
constexpr float MOTION_BLUR_MAX_AMOUNT = 0.5f;

template <typename T>
void ReleasePostShader(T*& shader)
{
    if (shader)
        shader->Release();
    shader = nullptr;
}

void SetPostFloatState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, float value)
{
    device->SetRenderState(state, std::bit_cast<DWORD>(value));
}

// The texel size of a surface as the simple post vertex shader takes it.
void SetTexelSizeConstant(IDirect3DDevice9* device, int32_t width, int32_t height)
{
    const float texel[4] = {1.0f / static_cast<float>(std::max(width, 1)),
                            1.0f / static_cast<float>(std::max(height, 1)), 0.0f, 0.0f};
    device->SetVertexShaderConstantF(0, texel, 1);
}

void SetPointSampling(IDirect3DDevice9* device, DWORD sampler)
{
    device->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
}

// The texture filter of the frame on every stage the quads used.
void RestorePostTextureFilter(RenderServer* server)
{
    server->SetTextureFilter(r_tex_filter.GetInt() + 1, 1, POST_FILTER_STAGES);
}

// The surface the frame is being drawn into.
IDirect3DSurface9* CurrentColourSurface(RenderServer* server)
{
    RenderTarget* bound = server->GetRenderTarget();
    return bound ? bound->GetColourSurface() : server->GetBackBuffer();
}

void DrawPostQuad(RenderServer* server)
{
    if (RenderableBuffer* quad = server->GetScreenQuad()) {
        IDirect3DDevice9* device = server->GetDevice();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        quad->Draw();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
}

}  // namespace

bool CopyWholeSurface(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9* target)
{
    if (!device || !source || !target)
        return false;
    if (SUCCEEDED(device->StretchRect(source, nullptr, target, nullptr, D3DTEXF_LINEAR)))
        return true;
    return SUCCEEDED(device->StretchRect(source, nullptr, target, nullptr, D3DTEXF_NONE));
}

ScreenPostState::~ScreenPostState()
{
    ReleasePostShader(additiveShader);
    ReleasePostShader(motionShader);
    if (tableCurrent)
        tableCurrent->Release();
    if (tableNext)
        tableNext->Release();
}

// ---------------------------------------------------------------------------
// Glow

bool TerrainWorld::PrepareGlow()
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    if (!m_bGlowReady || !server || !blur || !scratch || !glow)
        return false;
    IDirect3DDevice9* device = server->GetDevice();
    RenderTarget* previous = server->GetRenderTarget();
    IDirect3DSurface9* source = CurrentColourSurface(server);
    if (!source)
        return false;
    if (!CopyWholeSurface(device, source, scratch->GetColourSurface())) {
        // Off until the world makes its glow resources again.
        m_bGlowReady = false;
        return false;
    }
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    server->SetRenderTarget(glow, true);
    blur->Begin();
    blur->SetParams(0.5f, 0);
    blur->DrawPass(scratch->GetColourTexture(), static_cast<float>(scratch->GetWidth()),
                   static_cast<float>(scratch->GetHeight()));
    server->SetRenderTarget(scratch, false);
    server->SetPixelShader(m_opGlowLuminanceShader);
    const float shape[4] = {r_glow_r.GetFloat(), r_glow_g.GetFloat(), 1.0f, r_glowstrength.GetFloat()};
    device->SetPixelShaderConstantF(0, shape, 1);
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    blur->m_iDirection = 0;
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    server->SetRenderTarget(previous, false);
    return true;
}

// ---------------------------------------------------------------------------
// Additive blur

bool TerrainWorld::ApplyAdditiveBlur()
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    ScreenPostState& post = m_screenPost;
    if (!server || !blur || !scratch || !glow || !m_opRenderManager)
        return false;
    if (!post.additiveShader && !(post.additiveShader = server->CreatePixelShader("ps:PostAdditive.psh", nullptr)))
        return false;
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

    if (!MakePostSceneTarget())
        return false;
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    RenderTarget* previous = server->GetRenderTarget();
    IDirect3DSurface9* frame = CurrentColourSurface(server);
    if (!CopyWholeSurface(device, frame, sceneCopy->GetColourSurface()))
        return false;

    // The blended layer alone on black.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    m_opRenderManager->Render(QUEUE_ADDITIVE_BLUR);
    if (!CopyWholeSurface(device, frame, scratch->GetColourSurface())) {
        // The scene comes back without the layer; the caller draws the
        // layer over it as it would have without the blur.
        CopyWholeSurface(device, sceneCopy->GetColourSurface(), frame);
        return false;
    }

    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float scratchWidth = static_cast<float>(scratch->GetWidth());
    const float scratchHeight = static_cast<float>(scratch->GetHeight());
    server->SetRenderTarget(glow, true);
    blur->Begin();
    blur->SetParams(1.0f, 0);
    blur->m_iDirection = 1;
    blur->DrawPass(scratch->GetColourTexture(), scratchWidth, scratchHeight);
    server->SetRenderTarget(scratch, false);
    blur->m_iDirection = 2;
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    blur->m_iDirection = 0;
    server->SetRenderTarget(previous, false);

    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_ALL);
    server->SetTexture(0, sceneCopy->GetColourTexture());
    server->SetTexture(1, scratch->GetColourTexture());
    server->SetPixelShader(post.additiveShader);
    SetTexelSizeConstant(device, server->GetWidth(), server->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    SetPointSampling(device, 0);
    DrawPostQuad(server);

    RestorePostTextureFilter(server);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    server->SetZWrite(true);
    server->SetZEnable(true);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_RGB);
    return true;
}

// ---------------------------------------------------------------------------
// Depth of field

void TerrainWorld::ApplyDepthOfField(bool indoorOnly, int32_t mode)
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    if (!server || server->GetRenderTarget() || !blur || !scratch || !glow || !m_opRenderManager)
        return;
    if (!MakeDepthOfFieldShaders()) {
        r_dof.SetBool(false);
        return;
    }
    if (!MakePostSceneTarget())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    IDirect3DSurface9* backBuffer = server->GetBackBuffer();
    if (!CopyWholeSurface(device, backBuffer, sceneCopy->GetColourSurface()))
        return;

    // The depth term into red: the effects' depth pass draws the scene
    // black under a red fog that starts at the focus distance and is whole
    // at the end of the focus range.
    RenderManager& manager = *m_opRenderManager;
    const float focus = m_post.dof[1];
    const float range = m_post.dof[2] > 0.0f ? m_post.dof[2] : 1.0f;
    const uint32_t sky = static_cast<uint32_t>(r_dofsky.GetInt()) & 0xFF;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                  sky << 24 | sky << 16 | sky << 8 | sky, 1.0f, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    server->SetZWrite(true);
    server->SetZEnable(true);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // Per pixel: the ground's large triangles would spread a vertex's term.
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGCOLOR, DEPTH_TERM_FOG_COLOUR);
    SetPostFloatState(device, D3DRS_FOGSTART, focus);
    SetPostFloatState(device, D3DRS_FOGEND, focus + range);
    manager.SetFogRange(focus, focus + range);
    manager.SavePasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    manager.SwitchPasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, DEPTH_TERM_PASS);
    manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    manager.RestorePasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    Camera* camera = m_frame.currentCamera;
    if (!indoorOnly && camera && m_opTerrain && r_terrain.GetBool())
        m_opTerrain->DrawWithTechnique(camera, DEPTH_TERM_TERRAIN_TECHNIQUE, false);
    if (!indoorOnly && camera && m_opVegetation && m_frame.vegetationDrawn)
        m_opVegetation->RedrawForPass(camera, DEPTH_TERM_PASS);
    manager.SetFogRange(m_frame.fogStartDistance, m_frame.fogEndDistance);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    device->SetRenderState(D3DRS_FOGCOLOR, m_levelFile.env.fogColour);
    SetPostFloatState(device, D3DRS_FOGSTART, m_frame.fogStartDistance);
    SetPostFloatState(device, D3DRS_FOGEND, m_frame.fogEndDistance);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);

    // Green, blue and the saved red (into alpha) back from the copy.
    device->SetRenderState(D3DRS_COLORWRITEENABLE,
                           D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetTexture(0, sceneCopy->GetColourTexture());
    SetTexelSizeConstant(device, sceneCopy->GetWidth(), sceneCopy->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    server->SetPixelShader(m_apDofShaders[0]);
    SetPointSampling(device, 0);
    DrawPostQuad(server);
    RestorePostTextureFilter(server);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_ALL);

    // The term and colour copied, a blurred copy made.
    if (!CopyWholeSurface(device, backBuffer, sceneCopy->GetColourSurface()) ||
        !CopyWholeSurface(device, backBuffer, scratch->GetColourSurface()))
        return;
    server->SetRenderTarget(glow, true);
    blur->Begin();
    blur->SetParams(0.5f, 0);
    blur->m_iDirection = 0;
    blur->DrawPass(scratch->GetColourTexture(), static_cast<float>(scratch->GetWidth()),
                   static_cast<float>(scratch->GetHeight()));
    server->SetRenderTarget(scratch, false);
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    server->SetRenderTarget(nullptr, false);

    // The mix of the sharp and the blurred frame by the term.
    server->SetZWrite(false);
    server->SetZEnable(false);
    server->SetTexture(0, sceneCopy->GetColourTexture());
    server->SetTexture(1, scratch->GetColourTexture());
    SetTexelSizeConstant(device, sceneCopy->GetWidth(), sceneCopy->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    if (mode == 1) {
        server->SetPixelShader(m_apDofShaders[2]);
    } else if (mode == 2) {
        server->SetPixelShader(m_apDofShaders[3]);
    } else {
        const float texels[8] = {1.0f / static_cast<float>(sceneCopy->GetWidth()),
                                 1.0f / static_cast<float>(sceneCopy->GetHeight()),
                                 0.0f,
                                 0.0f,
                                 1.0f / static_cast<float>(scratch->GetWidth()),
                                 1.0f / static_cast<float>(scratch->GetHeight()),
                                 0.0f,
                                 0.0f};
        server->SetPixelShader(m_apDofShaders[1]);
        device->SetPixelShaderConstantF(0, texels, 2);
    }
    SetPointSampling(device, 0);
    DrawPostQuad(server);
    RestorePostTextureFilter(server);
}

// ---------------------------------------------------------------------------
// Motion blur

void TerrainWorld::ApplyMotionBlur(float dt)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    ScreenPostState& post = m_screenPost;
    if (!post.motionShader && !(post.motionShader = server->CreatePixelShader("ps:SimpleMotion.psh", nullptr))) {
        LogMessage("WARNING: Failed to initialize motion blur pixel shader..");
        r_motionblurenabled.SetBool(false);
        return;
    }
    const int32_t width = server->GetWidth();
    const int32_t height = server->GetHeight();
    if (!post.history || post.history->GetWidth() != width || post.history->GetHeight() != height) {
        post.history.Reset();
        auto* target = new RenderTarget;
        if (!target->Create(width, height, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, MOTION_BLUR_TARGET_ID)) {
            target->Release();
            LogMessage("WARNING: Failed to initialize render target for motion blur effect..");
            r_motionblurenabled.SetBool(false);
            return;
        }
        post.history = SharedRef<RenderTarget>::Adopt(target);
        m_post.motionBlurState = -1;
    }
    IDirect3DDevice9* device = server->GetDevice();
    if (m_post.motionBlurState != -1) {
        server->SetTexture(0, post.history->GetColourTexture());
        SetTexelSizeConstant(device, width, height);
        server->SetVertexShader(m_opGlowVertexShader);
        server->SetPixelShader(post.motionShader);
        const float amount = std::clamp(r_motionblur.GetFloat() * dt, 0.0f, MOTION_BLUR_MAX_AMOUNT);
        const float blend[4] = {0.0f, 0.0f, 0.0f, amount};
        device->SetPixelShaderConstantF(0, blend, 1);
        if (server->GetScreenQuad()) {
            SetPointSampling(device, 0);
            device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            DrawPostQuad(server);
            device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        }
    }
    const uint32_t interval = dt <= 0.012f ? 3u : dt >= 0.03f ? 1u : 2u;
    if (post.postFrame - static_cast<uint32_t>(m_post.motionBlurState) >= interval)
        m_post.motionBlurState =
            CopyWholeSurface(device, server->GetBackBuffer(), post.history->GetColourSurface())
                ? static_cast<int32_t>(post.postFrame)
                : -1;
}

}  // namespace Vask
