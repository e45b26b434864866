// The water's rippling surface, stepped on the graphics card: a blur of the
// heights, the drops stamped in, the pull of the neighbours, the step of the
// speeds and heights, and the output map, each a pass over a full-target
// quad through the offsets vertex shader.
#include "Landscape/WaterSimulation.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "TerrainWorld/RenderPassResources.h"

#include <cmath>
#include <utility>

namespace Vask {

namespace {

// Keeps a small grid of wave heights and speeds in render targets and moves it on with drawn
// quads. Init makes two targets, the shaders and the tap offsets; the owner must then lend the
// other two, since a step does nothing until all four slots are filled. Drops wait in two fixed
// lists, filled by the owner or by chance, until a step stamps and empties them. Within a step the
// heights change roles by swapping slot indices, not by copying. Given a clipping object, the same
// step code runs as a rehearsal that leaves heights, lists and roles as they were.
constexpr uint32_t WATER_REST_COLOUR = 0x80808080u;
constexpr int32_t WATER_STAGES = 4;
constexpr int32_t WATER_OFFSET_REGISTER = 60;
// Each try can take up to four list slots with its edge copies, so five tries may ask for 20 of
// the 18 rain slots; Add then leaves out the drop that no longer fits.
constexpr int32_t WATER_RAIN_TRIES = 5;

// The device states a step changes, to give back afterwards.
struct WaterStepStates {
    // One row per stage, its columns in the order of WATER_SAMPLER_STATES; saving and restoring
    // both index by that order.
    DWORD samplers[WATER_STAGES][4];
    D3DMATRIX transforms[3];
    DWORD colourWrites;
};

constexpr D3DSAMPLERSTATETYPE WATER_SAMPLER_STATES[4] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MINFILTER,
                                                         D3DSAMP_MAGFILTER};
constexpr D3DTRANSFORMSTATETYPE WATER_TRANSFORMS[3] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};

// There is no upper bound: a chance above 1 passes, as the splash default of 25.175 would.
// Infinity and values that are no number are refused.
bool WaterChanceValid(float chance, const char* what)
{
    if (std::isfinite(chance) && chance >= 0.0f)
        return true;
    LogMessage("WARNING: Water simulation %s chance %f refused", what, static_cast<double>(chance));
    return false;
}

void SetWaterPixelConstant(IDirect3DDevice9* device, uint32_t reg, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    device->SetPixelShaderConstantF(reg, value, 1);
}

}  // namespace

// Starts by resetting the whole object, which also drops lent targets, the rain texture, the drift
// and waiting drops. Lend targets and set parameters after this call, not before.
bool WaterSimulation::Init(int32_t width, int32_t height, const char* displacementTexture, int32_t mode)
{
    *this = WaterSimulation();
    if (width < 1 || height < 1 || width > WATER_SIMULATION_MAX_SIZE || height > WATER_SIMULATION_MAX_SIZE) {
        LogMessage("WARNING: Water simulation size %d x %d refused (1 to %d)", width, height,
                   WATER_SIMULATION_MAX_SIZE);
        return false;
    }
    if (mode < WATER_OUTPUT_NONE || mode > WATER_OUTPUT_BUMP_OFFSETS) {
        LogMessage("WARNING: Water simulation output mode %d refused", mode);
        return false;
    }
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetDevice())
        return false;
    m_opServer = SharedRef<RenderServer>::Share(server);
    m_iWidth = width;
    m_iHeight = height;
    m_iMode = mode;
    m_opDisplacement = SharedRef<Texture>::Adopt(server->LoadTexture(displacementTexture));
    // The splash texture is required here, unlike the rain texture, which may be missing for good.
    if (!m_opDisplacement) {
        LogMessage("WARNING: Water simulation can't load its displacement texture <%s>",
                   displacementTexture ? displacementTexture : "");
        return false;
    }
    m_opOffsetsShader =
        SharedRef<VertexShader>::Adopt(server->CreateVertexShader("vshaders:Water_TcOffsets.vsh", nullptr));
    m_opBlurShader = SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:Water_Blur.psh", nullptr));
    m_opStep1Shader = SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:Water_Step1.psh", nullptr));
    m_opStep2Shader = SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:Water_Step2.psh", nullptr));
    if (mode == WATER_OUTPUT_BUMP_OFFSETS)
        m_opOutputShader =
            SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:Water_DotEMBM.psh", nullptr));
    else if (mode == WATER_OUTPUT_NORMAL_MAP)
        m_opOutputShader =
            SharedRef<PixelShader>::Adopt(server->CreatePixelShader("pshaders:Water_NormalMap.psh", nullptr));
    // An output shader is demanded only for a mode that draws a map; with WATER_OUTPUT_NONE it
    // stays null and the step skips its last pass.
    if (!m_opOffsetsShader || !m_opBlurShader || !m_opStep1Shader || !m_opStep2Shader ||
        (mode != WATER_OUTPUT_NONE && !m_opOutputShader)) {
        LogMessage("WARNING: Water simulation can't load its shaders");
        return false;
    }
    // Slots 0 and 1 are the simulation's own, at first the previous heights and the scratch
    // target. Slots 2 and 3, at first the current heights and the output map, stay empty until the
    // owner lends them.
    for (int32_t slot : {0, 1}) {
        auto* target = new RenderTarget;
        m_apTargets[slot] = SharedRef<RenderTarget>::Adopt(target);
        if (!target->Create(width, height, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0)) {
            LogMessage("WARNING: Water simulation can't create its %d x %d targets", width, height);
            return false;
        }
    }
    RebuildOffsets();
    return true;
}

// A target of the wrong size empties the slot rather than keeping the one before, and steps then
// stop until a fitting one is lent. Before Init the size is 0 x 0, so real targets are refused.
void WaterSimulation::SetLentTarget(int32_t slot, RenderTarget* target)
{
    if (target && (target->GetWidth() != m_iWidth || target->GetHeight() != m_iHeight)) {
        LogMessage("WARNING: Water simulation target of %d x %d refused, the simulation is %d x %d",
                   target->GetWidth(), target->GetHeight(), m_iWidth, m_iHeight);
        target = nullptr;
    }
    m_apTargets[slot] = SharedRef<RenderTarget>::Share(target);
}

void WaterSimulation::SetSplashChance(float chance)
{
    if (WaterChanceValid(chance, "splash"))
        m_fSplashChance = chance;
}

void WaterSimulation::SetRainChance(float chance)
{
    if (WaterChanceValid(chance, "rain"))
        m_fRainChance = chance;
}

// Follow this with RebuildOffsets before the next step: the output pass subtracts the stored drift
// from offsets that carry the drift of the last rebuild.
void WaterSimulation::SetDrift(float u, float v)
{
    if (!std::isfinite(u) || !std::isfinite(v)) {
        LogMessage("WARNING: Water simulation drift (%f, %f) refused", static_cast<double>(u), static_cast<double>(v));
        return;
    }
    m_fDriftU = u;
    m_fDriftV = v;
}

// All four values are taken or none: a single bad one leaves the earlier set in place. The slope
// must be above 0, while the other three may be exactly 0 or 1.
void WaterSimulation::SetPassConstants(float blur, float rest, float damping, float slope)
{
    if (!std::isfinite(blur) || blur < 0.0f || blur > 1.0f || !std::isfinite(rest) || rest < 0.0f || rest > 1.0f ||
        !std::isfinite(damping) || damping < 0.0f || damping > 1.0f || !std::isfinite(slope) || slope <= 0.0f) {
        LogMessage("WARNING: Water simulation constants %f %f %f %f refused", static_cast<double>(blur),
                   static_cast<double>(rest), static_cast<double>(damping), static_cast<double>(slope));
        return;
    }
    m_fBlurShare = blur;
    m_fRest = rest;
    m_fDamping = damping;
    m_fSlope = slope;
}

void WaterSimulation::RebuildOffsets()
{
    // Without a size the divisions below would be by zero.
    if (m_iWidth < 1 || m_iHeight < 1)
        return;
    // For a width of 256, tu is 0.00390625. Without drift the left tap then lies at -0.00195 and
    // the right one at 0.00586, either side of the centre at 0.00195. Direct3D 9 puts pixel
    // centres half a texel off the texel centres, hence the half.
    const float tu = 1.0f / static_cast<float>(m_iWidth);
    const float tv = 1.0f / static_cast<float>(m_iHeight);
    // Half a texel onto the texel's centre; the taps one texel to each side.
    const float u = 0.5f * tu + m_fDriftU;
    const float v = 0.5f * tv + m_fDriftV;
    const float around[4][2] = {{u - tu, v}, {u + tu, v}, {u, v - tv}, {u, v + tv}};
    for (int32_t i = 0; i < 4; ++i) {
        m_afAround[i][0] = around[i][0];
        m_afAround[i][1] = around[i][1];
        m_afAround[i][2] = m_afAround[i][3] = 0.0f;
        // The centre offsets leave the drift out. It comes in through the blur and the neighbour
        // pass, which use the other set, and the speed pass then reads texel for texel.
        m_afCentre[i][0] = 0.5f * tu;
        m_afCentre[i][1] = 0.5f * tv;
        m_afCentre[i][2] = m_afCentre[i][3] = 0.0f;
    }
}

bool WaterSimulation::SetDropTexture(const char* name)
{
    // The old texture goes before the new one is loaded, so a failed load leaves no rain texture
    // at all.
    m_opRainTexture.Reset();
    if (!name)
        return true;
    RenderServer* server = GetRenderServer();
    m_opRainTexture = SharedRef<Texture>::Adopt(server ? server->LoadTexture(name) : nullptr);
    return static_cast<bool>(m_opRainTexture);
}

// Checks a drop, works out which edges it reaches over and appends it with its copies. The count
// belongs to the caller's list and grows by one to four, or not at all.
void WaterSimulation::Add(WaterDrop* list, int32_t& count, int32_t capacity, float x, float y, float size)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(size) || x < 0.0f || x > 1.0f || y < 0.0f ||
        y > 1.0f || size <= 0.0f) {
        LogMessage("WARNING: Water drop at (%f, %f) of size %f refused", static_cast<double>(x),
                   static_cast<double>(y), static_cast<double>(size));
        return;
    }
    const float h = size * 0.5f;
    // The copies shifted by a whole target where the drop reaches over an
    // edge: one along each axis it crosses, and the diagonal one when both.
    const float dx = h > x ? 1.0f : (x > 1.0f - h ? -1.0f : 0.0f);
    // With x 0.1, y 0.95 and size 0.3, h is 0.15: dx becomes 1 and dy -1, giving four entries at
    // (0.1, 0.95), (1.1, 0.95), (0.1, -0.05) and (1.1, -0.05). A drop that just touches an edge
    // gets no copy.
    const float dy = h > y ? 1.0f : (y > 1.0f - h ? -1.0f : 0.0f);
    const int32_t copies = 1 + (dx != 0.0f) + (dy != 0.0f) + (dx != 0.0f && dy != 0.0f);
    // Checked for all copies together before the first is written; a drop stored without some of
    // its copies would show a seam where the pattern tiles.
    if (count + copies > capacity)
        return;
    list[count++] = WaterDrop{x, y, size};
    if (dx != 0.0f)
        list[count++] = WaterDrop{x + dx, y, size};
    if (dy != 0.0f)
        list[count++] = WaterDrop{x, y + dy, size};
    if (dx != 0.0f && dy != 0.0f)
        list[count++] = WaterDrop{x + dx, y + dy, size};
}

float WaterSimulation::RandomBetween(float low, float high)
{
    return low + RandomUnit() * (high - low);
}

void WaterSimulation::FallingDrops()
{
    for (int32_t i = 0; i < WATER_RAIN_TRIES; ++i) {
        if (RandomUnit() < m_fRainChance) {
            // Size, x and y are drawn in separate statements because C++ leaves the order of
            // evaluating arguments open; drawn inside the call, the same random sequence could
            // give different drops.
            const float size = RandomBetween(m_fRainMin, m_fRainMax);
            const float x = RandomUnit();
            const float y = RandomUnit();
            AddDrop(x, y, size);
        }
    }
    if (RandomUnit() < m_fSplashChance) {
        const float size = RandomBetween(m_fSplashMin, m_fSplashMax);
        const float x = RandomUnit();
        const float y = RandomUnit();
        AddSplash(x, y, size);
    }
}

Texture* WaterSimulation::GetOutputTexture() const
{
    RenderTarget* output = m_apTargets[m_iOutput].Get();
    return output ? output->GetColourTexture() : nullptr;
}

void WaterSimulation::BindStages(int32_t first, int32_t count, RenderTarget* source)
{
    for (int32_t stage = first; stage < first + count; ++stage)
        m_opServer->SetTexture(static_cast<uint32_t>(stage), source->GetColourTexture());
}

// In Direct3D 9 setting a render target resets the viewport to the full target, so the clipping
// has to be applied again after each binding.
void WaterSimulation::BindTarget(RenderTarget* target, const DrawsClippedToNothing* clipped)
{
    m_opServer->SetRenderTarget(target, true);
    if (clipped)
        clipped->AfterTargetBound();
}

void WaterSimulation::DrawPass(RenderTarget* target, PixelShader* shader, const float offsets[4][4],
                               const DrawsClippedToNothing* clipped)
{
    RenderServer* server = m_opServer.Get();
    IDirect3DDevice9* device = server->GetDevice();
    BindTarget(target, clipped);
    // Four registers, 60 to 63, one for each tap offset.
    device->SetVertexShaderConstantF(WATER_OFFSET_REGISTER, &offsets[0][0], 4);
    if (!server->BeginPrimitive(D3DPT_TRIANGLEFAN, 4))
        return;
    // The corners are in clip space and v runs against y: the top edge, y = 1, carries v = 0.
    server->AddVertex(-1.0f, -1.0f, 0.0f, 0xFFFFFFFF, 0.0f, 1.0f);
    server->AddVertex(1.0f, -1.0f, 0.0f, 0xFFFFFFFF, 1.0f, 1.0f);
    server->AddVertex(1.0f, 1.0f, 0.0f, 0xFFFFFFFF, 1.0f, 0.0f);
    server->AddVertex(-1.0f, 1.0f, 0.0f, 0xFFFFFFFF, 0.0f, 0.0f);
    server->SetVertexShader(m_opOffsetsShader.Get());
    server->SetPixelShader(shader);
    server->EndPrimitive(-1);
}

// Adds the waiting splashes and rain to the heights already in the target, using the texture
// stages. It changes the sampler states of stage 0, so the caller must set those for the passes
// again.
void WaterSimulation::StampDrops(RenderTarget* target, const DrawsClippedToNothing* clipped)
{
    RenderServer* server = m_opServer.Get();
    IDirect3DDevice9* device = server->GetDevice();
    BindTarget(target, clipped);
    // Only green, the heights, is written; the speeds in red stay untouched. With both blend
    // factors at one, the drop's texture is added to what is there.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // The corners below are worked out directly in clip space, so the frame's transforms must not
    // move them; RunStep puts those back at the end.
    for (D3DTRANSFORMSTATETYPE transform : WATER_TRANSFORMS)
        server->SetTransform(transform, nullptr);
    // Clamped even when the passes wrap, since linear filtering would otherwise blend in texels
    // from the opposite edge of the drop's texture.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Ahead: one of each in the middle; the drops waiting stay for the
    // next step.
    static constexpr WaterDrop AHEAD_DROP{0.5f, 0.5f, 0.25f};
    const std::pair<const WaterDrop*, int32_t> lists[2] = {
        {clipped ? &AHEAD_DROP : m_aSplashes, clipped ? 1 : m_nSplashes},
        {clipped ? &AHEAD_DROP : m_aRain, clipped ? 1 : m_nRain}};
    // Runs parallel to the lists above: splashes use the displacement texture, rain its own.
    Texture* textures[2] = {m_opDisplacement.Get(), m_opRainTexture.Get()};
    for (int32_t l = 0; l < 2; ++l) {
        // Rain without a texture is skipped here but still emptied below, so it doesn't pile up
        // over the steps.
        if (!textures[l] || lists[l].second == 0)
            continue;
        server->SetTexture(0, textures[l]);
        for (int32_t i = 0; i < lists[l].second; ++i) {
            const WaterDrop& drop = lists[l].first[i];
            // Clip space is two units wide, so the size serves as half the side: a drop at x 0.5
            // of size 0.3 spans -0.3 to 0.3, which is 0.3 of the target. The sign of y turns over,
            // so y 0.25 becomes 0.5.
            const float cx = (drop.x - 0.5f) * 2.0f;
            const float cy = -(drop.y - 0.5f) * 2.0f;
            const float r = drop.size;
            if (!server->BeginPrimitive(D3DPT_TRIANGLEFAN, 4))
                break;
            server->AddVertex(cx - r, cy - r, 0.0f, 0xFFFFFFFF, 0.0f, 1.0f);
            server->AddVertex(cx + r, cy - r, 0.0f, 0xFFFFFFFF, 1.0f, 1.0f);
            server->AddVertex(cx + r, cy + r, 0.0f, 0xFFFFFFFF, 1.0f, 0.0f);
            server->AddVertex(cx - r, cy + r, 0.0f, 0xFFFFFFFF, 0.0f, 0.0f);
            server->EndPrimitive(-1);
        }
    }
    // Emptied once stamped, so that a drop falls in one step only.
    if (!clipped) {
        m_nSplashes = 0;
        m_nRain = 0;
    }
    // The passes that follow write speeds as well as heights and must replace what their target
    // holds, so all channels come back on and blending goes off.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                       D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

void WaterSimulation::RunStep(const DrawsClippedToNothing* clipped)
{
    RenderServer* server = m_opServer.Get();
    // Leaves before any device state is touched if a slot is empty, such as a target not lent yet.
    for (const SharedRef<RenderTarget>& target : m_apTargets)
        if (!target)
            return;
    if (!server || !server->GetDevice())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    RenderTarget* savedTarget = server->GetRenderTarget();
    WaterStepStates saved{};
    for (int32_t stage = 0; stage < WATER_STAGES; ++stage)
        for (int32_t s = 0; s < 4; ++s)
            device->GetSamplerState(static_cast<DWORD>(stage), WATER_SAMPLER_STATES[s], &saved.samplers[stage][s]);
    for (int32_t t = 0; t < 3; ++t)
        device->GetTransform(WATER_TRANSFORMS[t], &saved.transforms[t]);
    device->GetRenderState(D3DRS_COLORWRITEENABLE, &saved.colourWrites);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                       D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);

    // 1. The first step starts both height targets at rest; later steps
    // take the last step's heights as the previous ones. Ahead, nothing is
    // cleared and the targets take their roles back at the end.
    const int32_t roles[2] = {m_iCurrent, m_iPrevious};
    // On the first step current is slot 2 and previous slot 0. The blur reads 0 and writes 2, the
    // swap after it makes 2 the previous, slot 1 takes the pull and slot 0 the new heights. The
    // swap here at the next step makes slot 0 the previous again, so the blur once more starts
    // from the newest heights.
    if (!clipped) {
        if (m_bFirstStep) {
            for (int32_t slot : {0, 2}) {
                server->SetRenderTarget(m_apTargets[slot].Get(), true);
                // Each channel is cleared to 128, the same level as the default rest constant of
                // 128/255, so a fresh surface has no pull on it. The scratch target needs no
                // clearing, being drawn before it is read.
                device->Clear(0, nullptr, D3DCLEAR_TARGET, WATER_REST_COLOUR, 1.0f, 0);
            }
            m_bFirstStep = false;
        } else {
            std::swap(m_iCurrent, m_iPrevious);
        }
    }
    server->SetZEnable(false);
    server->SetZWrite(false);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The quads run bottom left, bottom right, top right, which is counter-clockwise on screen;
    // the D3DCULL_CCW set at the end of a step would discard them.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    // 2. Addressing and filtering of the four stages.
    const DWORD address = m_bWrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    // Kept as a lambda because stamping changes stage 0 and the states must then be set a second
    // time. Point filtering makes each tap read a single texel.
    auto samplers = [&]() {
        for (DWORD stage = 0; stage < WATER_STAGES; ++stage) {
            device->SetSamplerState(stage, D3DSAMP_ADDRESSU, address);
            device->SetSamplerState(stage, D3DSAMP_ADDRESSV, address);
            device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
    };
    samplers();

    // 3-4. The heights drawn a little towards their neighbours' mean.
    SetWaterPixelConstant(device, 2, m_fBlurShare, m_fBlurShare, m_fBlurShare, m_fBlurShare);
    BindStages(0, WATER_STAGES, m_apTargets[m_iPrevious].Get());
    DrawPass(m_apTargets[m_iCurrent].Get(), m_opBlurShader.Get(), m_afAround, clipped);
    // The blurred heights become the previous ones, which the drops and the next two passes work
    // on. The unblurred ones are now current and get overwritten by the speed pass.
    std::swap(m_iCurrent, m_iPrevious);

    // 5. The drops of this step stamped into the blurred heights.
    if (!clipped)
        FallingDrops();
    // The rehearsal draws no random numbers and stamps even with empty lists, so that the stamping
    // states are used too.
    if (clipped || m_nSplashes > 0 || m_nRain > 0) {
        StampDrops(m_apTargets[m_iPrevious].Get(), clipped);
        samplers();
    }

    // 6. The pull of the neighbours into the scratch target.
    SetWaterPixelConstant(device, 3, m_fRest, 0.0f, 0.0f, 0.0f);
    // Bound again because stamping may have left a drop texture on stage 0, and because the blur
    // had the other height target on all four stages.
    BindStages(0, WATER_STAGES, m_apTargets[m_iPrevious].Get());
    DrawPass(m_apTargets[m_iScratch].Get(), m_opStep1Shader.Get(), m_afAround, clipped);

    // 7. The speeds and heights of the step.
    SetWaterPixelConstant(device, 4, m_fRest, 0.0f, m_fDamping, 1.0f);
    // The pull goes on stage 0 and the heights it was worked out from on stage 1; the centre
    // offsets line both up with the texel being written.
    BindStages(0, 1, m_apTargets[m_iScratch].Get());
    BindStages(1, 1, m_apTargets[m_iPrevious].Get());
    DrawPass(m_apTargets[m_iCurrent].Get(), m_opStep2Shader.Get(), m_afCentre, clipped);

    // 8. The output map from the new heights.
    if (m_opOutputShader) {
        // The slope sits in x of one register and in y of the next.
        SetWaterPixelConstant(device, 5, m_fSlope, 0.0f, 0.0f, 0.0f);
        SetWaterPixelConstant(device, 6, 0.0f, m_fSlope, 0.0f, 0.0f);
        BindStages(0, WATER_STAGES, m_apTargets[m_iCurrent].Get());
        // Onto the texel centres without the drift.
        float output[4][4];
        // Only u and v carry drift. At a width of 256 and a drift of 0.01, the right tap goes from
        // 0.01586 back to 0.00586, so the map lines up with the heights just drawn instead of
        // being shifted once more.
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t c = 0; c < 4; ++c)
                output[i][c] = m_afAround[i][c] - (c == 0 ? m_fDriftU : c == 1 ? m_fDriftV : 0.0f);
        DrawPass(m_apTargets[m_iOutput].Get(), m_opOutputShader.Get(), output, clipped);
    }

    // 9. What the frame had.
    for (uint32_t stage = 0; stage < WATER_STAGES; ++stage)
        server->SetTexture(stage, nullptr);
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    server->SetRenderTarget(savedTarget, false);
    // Binding the frame's target reset its viewport, so it is clipped again. The roles go back
    // because the blur's swap happened in the rehearsal too, though no heights were really drawn.
    if (clipped) {
        clipped->AfterTargetBound();
        m_iCurrent = roles[0];
        m_iPrevious = roles[1];
    }
    // Culling and the first stage's colour setup return to fixed values, not to saved ones; a
    // caller that had something else must set it again.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Only the four sampler states listed in WATER_SAMPLER_STATES are restored here, from the
    // values read at the start.
    for (int32_t stage = 0; stage < WATER_STAGES; ++stage)
        for (int32_t s = 0; s < 4; ++s)
            device->SetSamplerState(static_cast<DWORD>(stage), WATER_SAMPLER_STATES[s], saved.samplers[stage][s]);
    for (int32_t t = 0; t < 3; ++t)
        server->SetTransform(WATER_TRANSFORMS[t], &saved.transforms[t]);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, saved.colourWrites);
}

}  // namespace Vask
