// The post chain of a main view: the glow added back over the frame, depth
// of field, the colour filter and the lookup-table filter (each of whose
// values moves smoothly towards its target), and motion blur. The filters
// draw a copy of the back buffer back over it with the screen quad.
#include "TerrainWorld/ScreenPostEffects.h"

#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/VisArea.h"
#include "TerrainWorld/WorldFrame.h"

#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <utility>

namespace Vask {

namespace {

// How fast the depth-of-field values follow their targets, per second.
constexpr float DOF_SPEED = 200.0f;
// The rate of the world's first main view: every value lands on its target.
constexpr float FILTER_SNAP_RATE = 1000.0f;
// Just under the snap rate, so the repeated call in ApplyTableFilter cannot pass the first-view
// test again, yet still large enough to run a fade out in one step: at a fade speed of 2 the blend
// falls from 1 to -1997.
constexpr float FILTER_SNAP_REPEAT_RATE = 999.0f;
constexpr float TABLE_OPAQUE_STRENGTH = 0.999f;
// The texture filter a frame sets on its first stages.
constexpr uint32_t FRAME_FILTER_STAGES = 4;

// Puts the size of one back-buffer pixel, as a fraction of the screen, in vertex shader constant
// 0. An 800 by 600 buffer gives 0.00125 and about 0.00167. A size of zero counts as 1, so nothing
// divides by zero.
void SetFilterTexelSize(IDirect3DDevice9* device, RenderServer* server)
{
    const float texel[4] = {1.0f / static_cast<float>(std::max(server->GetWidth(), 1)),
                            1.0f / static_cast<float>(std::max(server->GetHeight(), 1)), 0.0f, 0.0f};
    device->SetVertexShaderConstantF(0, texel, 1);
}

void SetFilterSampler(IDirect3DDevice9* device, DWORD sampler, DWORD filter, DWORD mip)
{
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(sampler, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, mip);
}

// Draws the screen quad with point sampling on stage 0, then stage 0 back
// to the frame's linear filter.
void DrawFilterQuad(RenderServer* server)
{
    IDirect3DDevice9* device = server->GetDevice();
    RenderableBuffer* quad = server->GetScreenQuad();
    if (!quad)
        return;
    SetFilterSampler(device, 0, D3DTEXF_POINT, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    quad->Draw();
    // Culling and the stage 0 filters go back to fixed values, not to what was set before the
    // call, so a caller that needs others must set them again afterwards.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    SetFilterSampler(device, 0, D3DTEXF_LINEAR, D3DTEXF_POINT);
}

// Moves the slot's reference from the old texture to the new one. Null empties the slot, and the
// same texture again leaves the count alone. What the slot holds must later be released, or handed
// on with its reference.
void HoldTexture(Texture*& slot, Texture* texture)
{
    if (slot == texture)
        return;
    if (slot)
        slot->Release();
    slot = texture;
    if (texture)
        ++texture->m_iRefCount;
}

// The states of a blended full-screen quad.
void SetScreenQuadStates(RenderServer* server)
{
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
}

// After the quads: the frame's blending, colour operation and depth back
// (when the quads' states were set), and none of their shaders or textures
// left for the next draw.
void EndScreenQuads(RenderServer* server, bool screenStatesSet)
{
    IDirect3DDevice9* device = server->GetDevice();
    if (screenStatesSet) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        server->SetZWrite(true);
        server->SetZEnable(true);
    }
    // Done whether or not the quad states were set, since a pass can bind shaders and textures and
    // still leave the flag false. The three stages cover the scene copy and the two tables of a
    // fade.
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    for (uint32_t stage = 0; stage < 3; ++stage)
        server->SetTexture(stage, nullptr);
}

}  // namespace

// Adds the scratch target's colour, scaled by its alpha, to the back buffer. Without a ready glow
// it returns before touching any state. Otherwise blending stays on and depth off afterwards,
// which ApplyPostChain relies on when it marks the quad states as set.
void ScreenPostPass::CompositeGlow()
{
    RenderServer* server = GetRenderServer();
    RenderTarget* scratch = ScratchTarget();
    if (!m_bGlowReady || !server || !scratch)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Pixels with zero alpha would add nothing, so the alpha test drops them before blending.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    // The destination is kept whole: a glow of 0.4 with alpha 0.5 over a frame value of 0.3 gives
    // 0.5.
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    server->SetTexture(0, scratch->GetColourTexture());
    // One level, read without mip filtering whatever the passes before
    // left on the stage.
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // With no pixel shader bound, the stage states above decide the colour: stage 0 passes the
    // texture through and stage 1 ends the chain.
    server->SetPixelShader(nullptr);
    SetFilterTexelSize(device, server);
    server->SetVertexShader(m_opGlowVertexShader);
    if (RenderableBuffer* quad = server->GetScreenQuad()) {
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        quad->Draw();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    // The blend and alpha test that SetScreenQuadStates would set. Later quads in the chain skip
    // that call after a glow, so leaving the additive blend here would make them add to the frame
    // instead of mixing with it.
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// Runs the glow and colour filter draws outside the post chain, in a scene of its own. Both early
// returns come before a scene is open, so neither needs an EndScene.
void ScreenPostPass::DrawQuadsAhead(RenderServer* server)
{
    if (!server || !MakeColourFilter())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    if (FAILED(server->BeginScene()))
        return;
    {
        // The glow's blurs bind their targets and the frame's again, which
        // puts the viewport over all of it.
        ViewportAndScissorKept kept(server);
        // Declared after the viewport guard and so destroyed before it. Both go at the end of this
        // block, while the scene is still open.
        DrawsClippedToNothing clipped(device);
        // As in a frame: its texture filter, every channel written.
        server->SetTextureFilter(ViewTextureFilter(true), RenderServer::KEEP_ANISOTROPY, FRAME_FILTER_STAGES);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                           D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
        BlurGlow(&clipped);
        CompositeGlow();
        bool screenStatesSet = false;
        // Draws with the current colour as it stands. ApplyColorFilter would also move it towards
        // a target and copy the back buffer.
        DrawColourFilterQuad(m_settings.startColour, &screenStatesSet);
        // True whatever the flag says: CompositeGlow changes the same blending and depth states,
        // even when the colour quad returns early and leaves the flag false.
        EndScreenQuads(server, true);
    }
    server->EndScene();
}

void ScreenPostPass::ApplyColorFilter(const float target[4], float rate, bool* screenStatesSet)
{
    RenderServer* server = GetRenderServer();
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    if (!server || !m_settings.cutSceneShader || !sceneCopy)
        return;
    // The strength first, then the colour.
    float* current = m_settings.startColour;
    // The step grows with the frame time: a rate of 0.02 seconds and a fadeTime of 2 give 0.04. On
    // the first main view the rate is 1000, giving 2000.
    const float step = rate * m_settings.fadeTime;
    current[3] = Approach(current[3], target[3], step);
    for (int32_t i = 0; i < 3; ++i)
        current[i] = Approach(current[i], target[i], step);
    // Tested after the values have moved, so a filter too weak to see still follows its target but
    // costs no copy or draw.
    if (current[3] < SCREEN_FILTER_MIN_STRENGTH)
        return;
    // The quad reads the frame while writing to the back buffer, so it needs a copy taken first.
    // If the copy fails the filter is left out for this frame.
    if (!CopyWholeSurface(server->GetDevice(), server->GetBackBuffer(), sceneCopy->GetColourSurface()))
        return;
    DrawColourFilterQuad(current, screenStatesSet);
}

// Expects the scene copy to be filled already. The fourth component of the colour is the strength.
// The flag is shared along the chain, so the first quad sets the states and later ones reuse them.
void ScreenPostPass::DrawColourFilterQuad(const float colour[4], bool* screenStatesSet)
{
    RenderServer* server = GetRenderServer();
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    if (!server || !m_settings.cutSceneShader || !sceneCopy)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    server->SetTexture(0, sceneCopy->GetColourTexture());
    if (RenderTarget* scratch = ScratchTarget())
        server->SetTexture(1, scratch->GetColourTexture());
    SetFilterTexelSize(device, server);
    server->SetVertexShader(m_opGlowVertexShader);
    server->SetPixelShader(m_settings.cutSceneShader);
    device->SetPixelShaderConstantF(0, colour, 1);
    if (!*screenStatesSet) {
        SetScreenQuadStates(server);
        *screenStatesSet = true;
    }
    DrawFilterQuad(server);
}

// Cross-fades between lookup tables. tableBlend is the weight of tableCurrent and runs from 1 down
// to 0, when tableNext takes its place. Null is a valid table and means no filter, so fades to and
// from nothing take the same path. The strength moves separately.
void ScreenPostPass::ApplyTableFilter(Texture* table, float factor, bool* screenStatesSet, float rate)
{
    RenderServer* server = GetRenderServer();
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    if (!server || !m_settings.filterShader || !m_settings.filterLerpShader || !sceneCopy)
        return;
    ScreenPostState& post = m_state;
    const float speed = m_settings.fade[2];
    post.tableStrength = Approach(post.tableStrength, factor, rate * speed);
    // Returning here also freezes a fade in progress; it goes on from the same blend once the
    // strength is back up.
    if (post.tableStrength < SCREEN_FILTER_MIN_STRENGTH)
        return;

    // A new fade starts only when none is running. A third table asked for during a fade is not
    // taken up until that fade ends, and the next call then starts towards it.
    if (!post.tableFading) {
        if (table == post.tableCurrent) {
            post.tableBlend = 0.0f;
        } else {
            post.tableBlend = 1.0f;
            post.tableFading = true;
            // The reference keeps the incoming table alive for the whole fade, even if the level
            // or room lets go of it.
            HoldTexture(post.tableNext, table);
            // The first main view shows the new table at once.
            if (rate >= FILTER_SNAP_RATE && m_pHost->ViewFrame().lastMainFrameStamp == 0) {
                // tableFading is now set, so the repeat goes straight to the fading branch, steps
                // the blend and does the drawing itself. Hence the return after it.
                ApplyTableFilter(table, factor, screenStatesSet, FILTER_SNAP_REPEAT_RATE);
                return;
            }
        }
    } else {
        // At a speed of 2 and a frame of 0.02 seconds the blend drops by 0.04, so a fade takes
        // about 25 frames.
        post.tableBlend -= rate * speed;
        if (table == post.tableCurrent) {
            // Back to the table faded from: the fade turns round where it
            // stands.
            std::swap(post.tableCurrent, post.tableNext);
            // With A at 0.7 and B at 0.3, the swap makes B current with 0.3 and the picture does
            // not jump. If the step above took the blend to -0.1, the result of 1.1 is held to 1.
            post.tableBlend = std::min(1.0f - post.tableBlend, 1.0f);
        }
        if (post.tableBlend < 0.0f) {
            if (post.tableCurrent)
                post.tableCurrent->Release();
            // The reference held by tableNext passes over with the pointer, so the count is not
            // touched. Only the outgoing table is released.
            post.tableCurrent = post.tableNext;
            post.tableNext = nullptr;
            post.tableBlend = 0.0f;
            post.tableFading = false;
        }
    }

    float strength = post.tableStrength;
    Texture* shown = post.tableCurrent;
    Texture* next = post.tableFading ? post.tableNext : nullptr;
    // Fading to no table: the current one is drawn alone and weakened instead. A strength of 0.8
    // at a blend of 0.25 gives 0.2.
    if (post.tableFading && !next)
        strength *= post.tableBlend;
    // Fading from no table is the mirror case: the incoming table is drawn alone, its strength
    // growing as the blend falls. The two-table shader is thus used only when both tables exist.
    if (post.tableFading && !shown) {
        shown = next;
        next = nullptr;
        strength *= 1.0f - post.tableBlend;
    }
    if (!shown)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    if (!CopyWholeSurface(device, server->GetBackBuffer(), sceneCopy->GetColourSurface()))
        return;
    server->SetTexture(0, sceneCopy->GetColourTexture());
    server->SetTexture(1, shown);
    SetFilterTexelSize(device, server);
    server->SetVertexShader(m_opGlowVertexShader);
    bool opaque = false;
    if (next) {
        server->SetPixelShader(m_settings.filterLerpShader);
        // The first component is the incoming table's weight, 0 as the fade starts and rising
        // towards 1.
        const float blend[4] = {1.0f - post.tableBlend, 1.0f, 1.0f, strength};
        device->SetPixelShaderConstantF(0, blend, 1);
        server->SetTexture(2, next);
        SetFilterSampler(device, 2, D3DTEXF_LINEAR, D3DTEXF_NONE);
        device->SetSamplerState(2, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
    } else {
        server->SetPixelShader(m_settings.filterShader);
        const float single[4] = {1.0f, 1.0f, 1.0f, strength};
        device->SetPixelShaderConstantF(0, single, 1);
        opaque = strength > TABLE_OPAQUE_STRENGTH;
    }
    if (!*screenStatesSet) {
        SetScreenQuadStates(server);
        *screenStatesSet = true;
    }
    // Must come after the shared states, which turn blending on. It is turned on again after the
    // draw because the flag tells later quads that it still is.
    if (opaque)
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetSamplerState(1, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
    SetFilterSampler(device, 1, D3DTEXF_LINEAR, D3DTEXF_NONE);
    DrawFilterQuad(server);
    if (opaque)
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

// Runs the effects in a fixed order on the back buffer. The table and colour filters each copy it
// afresh, so each works on the result of those before it. The server must not be null.
void ScreenPostPass::ApplyPostChain(RenderServer* server, float dt, bool indoorOnly)
{
    const WorldFrame& frame = m_pHost->ViewFrame();
    const LevelEnvironment& env = m_pHost->Environment();
    IDirect3DDevice9* device = server->GetDevice();
    ++m_state.postFrame;
    bool screenStatesSet = false;

    // Glow.
    Gfx::MarkPass(device, "glow");
    // With the glow switched off, PrepareGlow is not called at all.
    const bool glow = r_glow.GetBool() && PrepareGlow();
    if (glow) {
        CompositeGlow();
        screenStatesSet = true;
    }

    // Depth of field: the room's own setting, else the world's.
    Gfx::MarkPass(device, "depth of field");
    const VisArea* area = frame.cameraVisArea;
    if (r_dof.GetBool()) {
        // A room mode of 0 still counts as its own setting and turns the effect off there,
        // whatever the world asks for. A negative mode falls back to the world's.
        const bool roomOwn = area && area->m_iDofMode >= 0;
        // The world's array keeps its mode in element 0 and the three values after it, while a
        // room's array holds just the three values.
        const float* target = roomOwn ? area->m_afDof : &m_settings.dofTarget[1];
        const int32_t mode = roomOwn ? area->m_iDofMode : static_cast<int32_t>(m_settings.dofTarget[0]);
        // The values keep following their targets while the mode is 0. The mode itself switches at
        // once.
        for (int32_t i = 0; i < 3; ++i)
            m_settings.dof[i + 1] = Approach(m_settings.dof[i + 1], target[i], dt * DOF_SPEED);
        m_settings.dof[0] = static_cast<float>(mode);
        if (mode > 0) {
            // The glow left blending on and the colour operation changed. Depth of field gets the
            // frame's own settings for these, and the quad settings return afterwards so that
            // screenStatesSet stays true to the device.
            if (glow) {
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
                device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            }
            ApplyDepthOfField(indoorOnly, mode);
            if (glow) {
                device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            } else {
                // Without a glow the quad states are not set yet, so fog and depth go back to the
                // frame's and the first filter sets its own.
                device->SetRenderState(D3DRS_FOGENABLE, TRUE);
                server->SetZWrite(true);
                server->SetZEnable(true);
            }
        }
    }

    // The filters' targets: the level's, a room's own, the settings' colour.
    Gfx::MarkPass(device, "screen filters");
    Texture* table = m_settings.filterTexture;
    // With no table the factor is 1, so the strength is not pulled down as well and the blend
    // alone fades the old table out.
    float factor = table ? env.tableFactor[0] : 1.0f;
    const float* colour = env.colourFilter[0];
    if (area && (area->m_dwFlags & VISAREA_HAS_FOG) && m_settings.cutSceneOn)
        colour = area->m_afFog;
    if (area && (area->m_dwFlags & VISAREA_HAS_VOLUME_TEXTURE) && m_settings.filterOn) {
        table = area->m_pVolumeTexture;
        factor = table ? area->m_fVolumeTextureFactor : 1.0f;
    }
    // Checked last, so a settings colour with any strength wins over both the room's and the
    // level's.
    if (m_settings.colour[3] > 0.0f)
        colour = m_settings.colour;
    const float rate = frame.lastMainFrameStamp == 0 ? FILTER_SNAP_RATE : dt;
    // The table filter goes first, so the colour filter tints the picture it has already remapped.
    if (m_settings.filterOn)
        ApplyTableFilter(table, factor, &screenStatesSet, rate);
    if (m_settings.cutSceneOn)
        ApplyColorFilter(colour, rate, &screenStatesSet);

    // Motion blur.
    Gfx::MarkPass(device, "motion blur");
    if (r_motionblurenabled.GetBool() && r_motionblur.GetFloat() > 0.001f) {
        if (!screenStatesSet) {
            SetScreenQuadStates(server);
            screenStatesSet = true;
        }
        ApplyMotionBlur(dt);
    }

    EndScreenQuads(server, screenStatesSet);
}

}  // namespace Vask
