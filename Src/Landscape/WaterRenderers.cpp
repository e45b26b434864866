// The two ways the water grids are drawn: shaded by the water shaders over
// the rippling map of the surface simulation, stepped every 20 ms of system
// time; or blended with a flip-book of textures per grid.
#include "Landscape/LevelWater.h"
#include "Landscape/WaterRenderer.h"

#include "Base/Log.h"
#include "Core/TextScript.h"
#include "Platform/Os/Timer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "TerrainWorld/RenderPassResources.h"
#include "World/Camera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace Vask {

namespace {

// Init uses this as both width and height, for the simulation's map and for each of the two
// targets handed to it.
constexpr int32_t WATER_SURFACE_SIZE = 256;
constexpr const char* WATER_DISPLACEMENT_TEXTURE = "Textures\\Water\\WaterDisplacement.dds";
constexpr float WATER_ANIMATION_TIMER_RATE = 85.0f;
// One size for the pattern, the probe and the frame names, in bytes with the terminating null.
constexpr uint32_t WATER_NAME_SIZE = 512;

// Sets a single register of four floats; the count passed to Direct3D is in registers, not in
// floats.
void SetWaterVertexConstant(IDirect3DDevice9* device, uint32_t reg, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    device->SetVertexShaderConstantF(reg, value, 1);
}

// What the grids' drawing sets and leaves set, given back after the
// load's draw ahead: the render states, and the sampler states of the first
// stages (the depth states through the render server, which keeps them).
constexpr D3DRENDERSTATETYPE WATER_KEPT_STATES[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,       D3DRS_DESTBLEND,
                                                    D3DRS_FOGENABLE,        D3DRS_ALPHATESTENABLE, D3DRS_DITHERENABLE,
                                                    D3DRS_CULLMODE,         D3DRS_COLORWRITEENABLE};
// Stages 0 to 3, as many as Init asks of the device. DrawGrids and SetShaderState themselves touch
// samplers 0 to 2.
constexpr DWORD WATER_KEPT_STAGES = 4;
constexpr D3DSAMPLERSTATETYPE WATER_KEPT_SAMPLER_STATES[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MINFILTER,
                                                             D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER};

// Direct3D keeps the fog distances as float bits in a DWORD, so the bits are reinterpreted. A
// numeric cast would turn 1.0 (0x3F800000) into 1065353216.
float WaterRenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state)
{
    DWORD value = 0;
    device->GetRenderState(state, &value);
    return std::bit_cast<float>(static_cast<uint32_t>(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shaded grids

bool ShaderWaterRenderer::Init()
{
    // The simulation is made last and dropped again when its own Init fails. On a fresh renderer a
    // non-null m_pSimulation therefore means that the server, shaders and targets are there too,
    // and DrawGrids and DrawAhead test just that pointer.
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetDevice())
        return false;
    m_opServer = SharedRef<RenderServer>::Share(server);
    const D3DCAPS9& caps = server->GetCaps();
    if (caps.PixelShaderVersion < D3DPS_VERSION(1, 1) || caps.MaxSimultaneousTextures < 4) {
        LogMessage("WARNING: The water shaders need pixel shaders 1.1 and four texture stages");
        return false;
    }
    m_opVertexShader = SharedRef<VertexShader>::Adopt(server->CreateVertexShader("vshaders:WaterShaders.vsh", nullptr));
    m_opPixelShader = SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:WaterShaders.psh", nullptr));
    if (!m_opVertexShader || !m_opPixelShader) {
        LogMessage("WARNING: Failed to load the water shaders");
        return false;
    }
    for (SharedRef<RenderTarget>& target : m_aopTargets) {
        auto* made = new RenderTarget;
        // Handed to its SharedRef before Create runs, so the early return below does not leave the
        // new target without an owner.
        target = SharedRef<RenderTarget>::Adopt(made);
        if (!made->Create(WATER_SURFACE_SIZE, WATER_SURFACE_SIZE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0)) {
            LogMessage("WARNING: Failed to create the water surface targets");
            return false;
        }
    }
    m_pSimulation = std::make_unique<WaterSimulation>();
    if (!m_pSimulation->Init(WATER_SURFACE_SIZE, WATER_SURFACE_SIZE, WATER_DISPLACEMENT_TEXTURE,
                             WATER_OUTPUT_BUMP_OFFSETS)) {
        m_pSimulation.reset();
        return false;
    }
    m_pSimulation->SetTarget2(m_aopTargets[0].Get());
    m_pSimulation->SetTarget3(m_aopTargets[1].Get());
    m_pSimulation->SetSplashChance(0.9f);
    m_pSimulation->SetDrift(0.001f, 0.002f);
    m_pSimulation->RebuildOffsets();
    // With the last step at 0, the first Render that sees water steps at once, provided the system
    // clock is past 20 ms.
    m_dwLastStep = 0;
    m_dwInterval = 20;
    return true;
}

void ShaderWaterRenderer::SetShaderState(Camera* camera)
{
    // Fills vertex constants 2 to 13 and the states all the grids share. DrawGrids calls this once
    // per pass, after the simulation's step, so the output texture bound here is the one the step
    // left.
    RenderServer* server = m_opServer.Get();
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The blend runs the other way round from the usual: the water is weighted by one minus its
    // alpha. An alpha of 0.25 gives 0.75 of the water plus 0.25 of the picture behind it.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
    // Stage 0 wraps because tiling runs past 1: 24 cells at 0.2 units each already span 4.8. Stage
    // 2 clamps, so coordinates off the edge hold the edge texel instead of bringing in the
    // opposite side.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    server->SetVertexShader(m_opVertexShader.Get());
    server->SetPixelShader(m_opPixelShader.Get());
    server->SetTexture(0, m_pSimulation->GetOutputTexture());
    SetWaterVertexConstant(device, 11, 0.6f, 0.6f, 0.6f, 0.6f);
    SetWaterVertexConstant(device, 12, 0.1f, 0.1f, 0.1f, 0.1f);
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, camera->m_Projection);
    // Transposed so that each of registers 2 to 5 holds a column of the product, and the shader
    // can get each clip coordinate with one dot product.
    Matrix transposed = viewProjection;
    transposed.Transpose();
    device->SetVertexShaderConstantF(2, transposed.m, 4);
    const Vec3& eye = camera->m_vPosition;
    SetWaterVertexConstant(device, 6, eye.x, eye.y, eye.z, 1.0f);
    Matrix view = camera->m_View;
    view.Transpose();
    // Three registers, 7 to 9, are enough: the fourth column of a view matrix is the constant 0,
    // 0, 0, 1.
    device->SetVertexShaderConstantF(7, view.m, 3);
    const float fogStart = WaterRenderState(device, D3DRS_FOGSTART);
    const float fogEnd = WaterRenderState(device, D3DRS_FOGEND);
    const float range = fogEnd - fogStart;
    // The end and the reciprocal of the range are the terms of linear fog, (end - distance) / (end
    // - start). A start of 100 and an end of 300 give 300 and 0.005, so distance 200 comes out at
    // 0.5. Equal start and end give 0 instead of a division by zero.
    SetWaterVertexConstant(device, 13, fogEnd, range != 0.0f ? 1.0f / range : 0.0f, 0.1f, 0.1f);
    // The projection's x and y scales are halved to go with the 0.5 offset, which takes the range
    // -1 to 1 into 0 to 1. The y scale is negated because v runs downwards: y = 1 becomes -0.5 +
    // 0.5 = 0.
    SetWaterVertexConstant(device, 10, camera->m_Projection.m[0] * 0.5f, camera->m_Projection.m[5] * -0.5f, 0.5f,
                           0.0f);
}

void ShaderWaterRenderer::Render(Camera* camera) { DrawGrids(camera, nullptr); }

void ShaderWaterRenderer::DrawAhead(Camera* camera, const DrawsClippedToNothing& clipped)
{
    // This test also covers m_opServer, which is used right below: Init sets it before it makes
    // the simulation.
    if (!m_pSimulation || !camera)
        return;
    IDirect3DDevice9* device = m_opServer->GetDevice();
    DWORD kept[std::size(WATER_KEPT_STATES)] = {};
    for (size_t i = 0; i < std::size(WATER_KEPT_STATES); ++i)
        device->GetRenderState(WATER_KEPT_STATES[i], &kept[i]);
    DWORD keptSamplers[WATER_KEPT_STAGES][std::size(WATER_KEPT_SAMPLER_STATES)] = {};
    for (DWORD stage = 0; stage < WATER_KEPT_STAGES; ++stage)
        for (size_t i = 0; i < std::size(WATER_KEPT_SAMPLER_STATES); ++i)
            device->GetSamplerState(stage, WATER_KEPT_SAMPLER_STATES[i], &keptSamplers[stage][i]);
    // Both start as TRUE, so a query that writes nothing puts depth test and depth write back on.
    DWORD depth[2] = {TRUE, TRUE};
    device->GetRenderState(D3DRS_ZENABLE, &depth[0]);
    device->GetRenderState(D3DRS_ZWRITEENABLE, &depth[1]);
    DrawGrids(camera, &clipped);
    m_opServer->SetZEnable(depth[0] != FALSE);
    m_opServer->SetZWrite(depth[1] != FALSE);
    for (size_t i = 0; i < std::size(WATER_KEPT_STATES); ++i)
        device->SetRenderState(WATER_KEPT_STATES[i], kept[i]);
    for (DWORD stage = 0; stage < WATER_KEPT_STAGES; ++stage)
        for (size_t i = 0; i < std::size(WATER_KEPT_SAMPLER_STATES); ++i)
            device->SetSamplerState(stage, WATER_KEPT_SAMPLER_STATES[i], keptSamplers[stage][i]);
}

void ShaderWaterRenderer::DrawGrids(Camera* camera, const DrawsClippedToNothing* clipped)
{
    if (!m_pSimulation || !camera)
        return;
    RenderServer* server = m_opServer.Get();
    IDirect3DDevice9* device = server->GetDevice();
    // Setup waits for the first grid that yields a buffer. A frame that sees no water neither
    // steps the simulation nor changes the states set below, so the surface stands still while out
    // of view.
    bool first = true;
    for (const std::unique_ptr<WaterGrid>& grid : m_aGrids) {
        // The call also leaves the grid's patches in the renderer's one visible list, which
        // DrawVisiblePatches reads. Each grid must therefore be drawn before the next one's buffer
        // is fetched.
        RenderableBuffer* buffer = clipped ? GetFirstPatchBuffer(grid.get()) : GetVisibleBuffer(camera, grid.get());
        if (!buffer)
            continue;
        if (first) {
            first = false;
            // Read before the step and put back after it, so the grids are fogged like the scene
            // whatever the step leaves set.
            DWORD fog = FALSE;
            device->GetRenderState(D3DRS_FOGENABLE, &fog);
            const uint32_t now = Os::GetMilliseconds();
            // The unsigned difference stays right when the millisecond counter wraps: from
            // 0xFFFFFFF0 to 0x10 is 32 ms. The comparison is strict, so 20 ms does not step and 21
            // ms does. A long gap gives one step, not several, because the last time is then set
            // to now.
            if (clipped || now - m_dwLastStep > m_dwInterval) {
                if (clipped) {
                    m_pSimulation->DrawStepAhead(*clipped);
                } else {
                    m_pSimulation->Step();
                    m_dwLastStep = now;
                }
                server->SetZEnable(true);
                server->SetZWrite(true);
                device->SetRenderState(D3DRS_FOGENABLE, fog);
            }
            for (DWORD sampler = 0; sampler < 3; ++sampler)
                device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
            // Stages 1 and 2 divide their coordinates by the last component before the lookup. The
            // flags are cleared after the loop, as later draws using these stages would otherwise
            // be divided as well.
            device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
            device->SetTextureStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
            SetShaderState(camera);
        }
        DrawVisiblePatches(buffer);
    }
    // Still true when no grid had a buffer: nothing was set, so there is nothing to undo.
    if (first)
        return;
    device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    server->SetTexture(0, nullptr);
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
}

// ---------------------------------------------------------------------------
// Animated grids

bool AnimatedWaterRenderer::LoadSector(WaterGrid* grid, TextScript* script, const LineRange& range)
{
    // The base class reads the common keys and builds the geometry first. The flip-book is
    // attached only at the very end, so a sector refused on the way gets none, and Render passes
    // over grids without one.
    if (!WaterRenderer::LoadSector(grid, script, range))
        return false;
    const char* name = m_sScriptName.c_str();
    // A hit leaves the key's line tokenised in the script, with the value as token 1. Each value
    // must be read before the next find replaces that line.
    auto find = [&](const char* key) { return FindSectorKey(script, range, key); };
    if (!find("NumTextureFrames"))
        FatalError("WARNING: NumTextureFrames not defined in water sector, script <%s>", name);
    const int32_t frames = script->GetInt(1);
    if (!find("Textures"))
        FatalError("WARNING: Textures not defind in water sector, script <%s>", name);
    char pattern[WATER_NAME_SIZE];
    if (!script->GetQuoted(1, pattern, sizeof(pattern)))
        FatalError("WARNING: Syntax error in Textures token, script <%s>", name);
    if (!find("AlphaColor"))
        FatalError("WARNING: AlphaColor not defined in water sector, script <%s>", name);
    const float alphaColour = script->GetFloat(1);
    auto animation = std::make_unique<WaterTextureAnimation>();
    // The speed and the starting frame are optional; without their keys the defaults of 24 and 0
    // stay.
    if (find("AnimSpeed"))
        animation->animSpeed = script->GetFloat(1);
    if (find("CurrentFrame"))
        animation->currentFrame = script->GetFloat(1);
    // The frame count is a divisor for fmod and an array size, so it must be at least 1. A speed
    // or position that is not finite would spread into currentFrame and make its cast to an index
    // undefined.
    if (frames < 1 || frames > WATER_MAX_FRAMES || !std::isfinite(animation->animSpeed) ||
        !std::isfinite(animation->currentFrame) || !std::isfinite(alphaColour)) {
        LogMessage("WARNING: Water sector of %d frames at %g frames a second refused, script <%s>", frames,
                   static_cast<double>(animation->animSpeed), name);
        return false;
    }
    char probe[WATER_NAME_SIZE];
    // Tried with number 0 before any texture is loaded, so a pattern that FormatFrameName rejects
    // refuses the sector early.
    if (!FormatFrameName(pattern, 0, probe, sizeof(probe))) {
        LogMessage("WARNING: Water texture name <%s> must hold one integer conversion, script <%s>", pattern, name);
        return false;
    }
    const float scaled = alphaColour * 255.0f;
    const int32_t alpha = scaled >= 255.0f ? 255 : (scaled < 0.0f ? 255 : static_cast<int32_t>(scaled));
    // The multiplication copies the byte into all four: an AlphaColor of 0.5 scales to 127.5, is
    // cut to 127 and becomes 0x7F7F7F7F.
    animation->textureFactor = static_cast<uint32_t>(alpha) * 0x01010101u;
    const auto count = static_cast<float>(frames);
    // Brings the starting position into the book. With 10 frames, 12.5 becomes 2.5; fmod keeps the
    // sign, so -3 stays -3 and the addition makes it 7.
    animation->currentFrame = std::fmod(animation->currentFrame, count);
    if (animation->currentFrame < 0.0f)
        animation->currentFrame += count;
    animation->frameCount = frames;
    animation->frames = std::make_unique<Texture*[]>(static_cast<size_t>(frames));
    RenderServer* server = GetRenderServer();
    for (int32_t i = 0; i < frames; ++i) {
        char frame[WATER_NAME_SIZE];
        FormatFrameName(pattern, i, frame, sizeof(frame));
        // Frames are numbered from 0. One that cannot be loaded does not refuse the sector; its
        // slot stays null.
        animation->frames[static_cast<size_t>(i)] = server ? server->LoadTexture(frame) : nullptr;
    }
    grid->extra = std::move(animation);
    return true;
}

void AnimatedWaterRenderer::Render(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    if (!m_bTimerStarted) {
        m_timer.SetRate(WATER_ANIMATION_TIMER_RATE);
        m_bTimerStarted = true;
    }
    bool first = true;
    float seconds = 0.0f;
    for (const std::unique_ptr<WaterGrid>& grid : m_aGrids) {
        // The cast holds because this class's LoadSector attaches nothing but a
        // WaterTextureAnimation.
        auto* animation = static_cast<WaterTextureAnimation*>(grid->extra.get());
        RenderableBuffer* buffer = animation ? GetVisibleBuffer(camera, grid.get()) : nullptr;
        if (!buffer)
            continue;
        // Shared states are set once, at the first visible grid.
        if (first) {
            first = false;
            server->SetTransform(D3DTS_WORLD, nullptr);
            server->SetVertexShader(nullptr);
            server->SetPixelShader(nullptr);
            // The grid's normals are zero: unlit, the texture shows as it is.
            server->SetLighting(false);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            // The drawn alpha is the texture's alpha times the texture factor, which lets each
            // grid fade by its own AlphaColor without touching the vertices.
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
            // Ticked once per pass, so all the visible grids move on by the same time. A grid out
            // of view is skipped above, and its flip-book stands still.
            m_timer.TickRatio(&seconds);
        }
        // The frame moves on by the speed and wraps into the frames whichever
        // way it runs.
        const auto count = static_cast<float>(animation->frameCount);
        // With 10 frames at speed 24 and 0.05 s, 9.8 moves by 1.2 to 11 and wraps to 1. At speed
        // -24, 0.5 goes to -0.7 and then to 9.3.
        animation->currentFrame = std::fmod(animation->currentFrame + seconds * animation->animSpeed, count);
        if (animation->currentFrame < 0.0f)
            animation->currentFrame += count;
        // A tiny negative remainder plus the count can round to the count itself, which as an
        // index would lie one past the last frame; the minimum holds it inside.
        const int32_t frame = std::min(static_cast<int32_t>(animation->currentFrame), animation->frameCount - 1);
        server->SetTexture(0, animation->frames[static_cast<size_t>(frame)]);
        if (animation->textureFactor != 0)
            device->SetRenderState(D3DRS_TEXTUREFACTOR, animation->textureFactor);
        DrawVisiblePatches(buffer);
    }
    if (first)
        return;
    // The second alpha argument goes back to the vertex colour, so later draws that modulate in
    // stage 0 are not faded by the last grid's factor.
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// ---------------------------------------------------------------------------
// The level's grids

bool LevelWaterGrids::Load(const char* script)
{
    // Init comes first, and the script is not read without it. After a failed first Init the
    // renderer has no simulation, so Render and DrawAhead return without drawing.
    if (!m_renderer.Init()) {
        LogMessage("WARNING: Failed to initialize the water renderer for <%s>", script);
        return false;
    }
    return m_renderer.LoadScript(script);
}

}  // namespace Vask
