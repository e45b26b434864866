#include "Game/level/LevelScreenBlur.h"

#include "Base/Log.h"
#include "RenderSystem/BlurPostProcess.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "World/Camera.h"
#include "World/World.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// The world's glow targets the screen blur takes, and their sizes when the
// world has to make them.
constexpr uint32_t BLUR_SCRATCH_TARGET = MakeCode("GLW1");
constexpr uint32_t BLUR_SMALL_TARGET = MakeCode("GLW2");
constexpr int32_t BLUR_SCRATCH_SIZE = 512;
constexpr int32_t BLUR_SMALL_SIZE = 256;

}  // namespace

void LevelScreenBlur::Set(float strength, int32_t mode)
{
    // Targets the world could not give are asked for again at the next
    // start of the blur, not at every frame.
    if (strength > 0.0f && m_fStrength <= 0.0f)
        m_bTargetsAsked = false;
    if (strength != m_fStrength)
        m_kept.kept = false;
    m_fStrength = strength;
    m_iMode = mode;
}

void LevelScreenBlur::ReleaseTargets()
{
    m_opScratch.Reset();
    m_opSmall.Reset();
}

bool LevelScreenBlur::DrawKeptFrame(RenderServer* server, Camera* camera, bool paused, float dt)
{
    // (The controller marks its camera's view for a rebuild at every frame:
    // it is rebuilt here, as the world's render would first, to compare.)
    if (m_kept.kept && paused && camera->m_bViewDirty)
        camera->Update();
    m_bKeptFrameDrawn = server && CanDrawKeptFrame(camera, paused, dt);
    if (m_bKeptFrameDrawn)
        DrawBlurredFrame(server, true);
    return m_bKeptFrameDrawn;
}

void LevelScreenBlur::Draw(RenderServer* server, Camera* camera, World* world, bool paused)
{
    // Every mode draws the same blur: the frame copied into the world's
    // scratch target, blurred across into its small glow target, down back
    // into the scratch, both ways into the small target again, and drawn
    // from there over the frame through the blur's diagonal taps: opaque at
    // strength 1, mixed over the sharp frame by the strength below it.
    m_kept.kept = false;
    if (m_fStrength <= 0.0f || !server || !world)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    if (!device || !server->FindPostProcess(POST_PROCESS_BLUR) || !server->GetScreenQuad())
        return;
    if (!m_opScratch && !m_bTargetsAsked) {
        m_bTargetsAsked = true;
        m_opScratch = SharedRef<RenderTarget>::Adopt(
            world->GetGlowTarget(BLUR_SCRATCH_TARGET, BLUR_SCRATCH_SIZE, BLUR_SCRATCH_SIZE, D3DFMT_A8R8G8B8,
                                    D3DFMT_UNKNOWN, 0));
        m_opSmall = SharedRef<RenderTarget>::Adopt(world->GetGlowTarget(
            BLUR_SMALL_TARGET, BLUR_SMALL_SIZE, BLUR_SMALL_SIZE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0));
        if (!m_opScratch || !m_opSmall) {
            LogMessage("WARNING: No render targets for the screen blur");
            m_opScratch.Reset();
            m_opSmall.Reset();
        }
    }
    RenderTarget* scratch = m_opScratch.Get();
    RenderTarget* small = m_opSmall.Get();
    if (!scratch || !small || !scratch->GetColourSurface() || !small->GetColourSurface())
        return;

    RenderTarget* frameTarget = server->GetRenderTarget();
    IDirect3DSurface9* frame = frameTarget ? frameTarget->GetColourSurface() : server->GetBackBuffer();
    if (!frame)
        return;
    if (FAILED(device->StretchRect(frame, nullptr, scratch->GetColourSurface(), nullptr, D3DTEXF_LINEAR)) &&
        FAILED(device->StretchRect(frame, nullptr, scratch->GetColourSurface(), nullptr, D3DTEXF_NONE)))
        return;
    DrawBlurredFrame(server, false);

    // A paused level's frame hidden whole by the blur is kept for the frames
    // that would draw it again.
    if (paused && m_fStrength >= 1.0f && camera && !frameTarget) {
        m_kept.kept = true;
        m_kept.camera = camera;
        m_kept.view = camera->m_View;
        m_kept.projection = camera->m_Projection;
        m_kept.width = server->GetWidth();
        m_kept.height = server->GetHeight();
        m_kept.resetCount = server->GetResetCount();
    }
}

bool LevelScreenBlur::CanDrawKeptFrame(const Camera* camera, bool paused, float dt) const
{
    const KeptFrame& kept = m_kept;
    const RenderServer* server = GetRenderServer();
    return kept.kept && paused && dt <= 0.0f && m_fStrength >= 1.0f && server && m_opSmall &&
           camera == kept.camera && !camera->m_bViewDirty &&
           !camera->m_bProjectionDirty && server->GetRenderTarget() == nullptr &&
           server->GetWidth() == kept.width && server->GetHeight() == kept.height &&
           server->GetResetCount() == kept.resetCount &&
           std::memcmp(camera->m_View.m, kept.view.m, sizeof(kept.view.m)) == 0 &&
           std::memcmp(camera->m_Projection.m, kept.projection.m, sizeof(kept.projection.m)) == 0;
}

void LevelScreenBlur::DrawBlurredFrame(RenderServer* server, bool kept)
{
    IDirect3DDevice9* device = server->GetDevice();
    auto* blur = static_cast<BlurPostProcess*>(server->FindPostProcess(POST_PROCESS_BLUR));
    RenderTarget* scratch = m_opScratch.Get();
    RenderTarget* small = m_opSmall.Get();
    if (!device || !blur || !scratch || !small)
        return;
    RenderTarget* frameTarget = server->GetRenderTarget();
    DWORD fog = FALSE;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                       D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    server->SetZWrite(false);
    server->SetZEnable(false);

    const float scratchWidth = static_cast<float>(scratch->GetWidth());
    const float scratchHeight = static_cast<float>(scratch->GetHeight());
    const float smallWidth = static_cast<float>(small->GetWidth());
    const float smallHeight = static_cast<float>(small->GetHeight());
    blur->Begin();
    blur->SetParams(1.0f, 0);
    if (!kept) {
        server->SetRenderTarget(small, true);
        blur->m_iDirection = 1;
        blur->DrawPass(scratch->GetColourTexture(), scratchWidth, scratchHeight);
        server->SetRenderTarget(scratch, true);
        blur->m_iDirection = 2;
        blur->DrawPass(small->GetColourTexture(), smallWidth, smallHeight);
        server->SetRenderTarget(small, true);
        blur->m_iDirection = 0;
        blur->DrawPass(scratch->GetColourTexture(), scratchWidth, scratchHeight);
    } else {
        // What the interface drew last left its own sampling: the blur's
        // taps read the small target as the frame's filter does.
        for (DWORD stage = 0; stage < 4; ++stage) {
            device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        }
    }
    // (Setting the target puts the viewport over all of it again, whatever
    // viewport the interface left.)
    server->SetRenderTarget(frameTarget, false);
    blur->m_iDirection = 0;
    const float strength = std::min(m_fStrength, 1.0f);
    if (strength < 1.0f) {
        const uint32_t weight = static_cast<uint32_t>(strength * 255.0f + 0.5f);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVBLENDFACTOR);
        device->SetRenderState(D3DRS_BLENDFACTOR, weight << 24 | weight << 16 | weight << 8 | weight);
    }
    blur->DrawPass(small->GetColourTexture(), smallWidth, smallHeight);
    blur->End();

    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_FOGENABLE, fog);
    server->SetZWrite(true);
    server->SetZEnable(true);
}

}  // namespace Vask
