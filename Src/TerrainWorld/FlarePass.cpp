// The flare pass: the glow sprites at lamps, fires and windows that the
// visibility passes found in view. A flare whose light a ray must reach is
// tested against the world (at most 48 rays a pass, each flare at most
// every 0.05 s, keeping its last answer in between) and drawn over
// everything when seen; a range-only flare is drawn within its distance,
// behind what stands in front of it. Both are drawn as camera-facing
// quads of their sprite material, added to the scene, with the distance fog
// pushed back so that it does not swallow them.
#include "TerrainWorld/FlarePass.h"

#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/WorldFrame.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/Camera.h"

#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"

#include <bit>

namespace Vask {

ConVar r_flares("r_flares", true);

namespace {

constexpr int32_t FLARE_RAYS_PER_PASS = 48;
constexpr float FLARE_RETEST_SECONDS = 0.05f;
constexpr float FLARE_LARGE_SIZE = 15.0f;
constexpr float FLARE_LARGE_LIMIT = 1000.0f;
constexpr float FLARE_LIMIT = 500.0f;
constexpr float FLARE_SHORTEST_RAY = 0.0001f;
constexpr float FLARE_FOG_START = 0.3f;
constexpr float FLARE_FOG_START_FAR = 0.85f;
constexpr float FLARE_FOG_END = 0.86f;
constexpr float FLARE_FOG_END_FAR = 0.9f;

float FlareLimit(const SpriteRecord& flare)
{
    return flare.m_fSize > FLARE_LARGE_SIZE ? FLARE_LARGE_LIMIT : FLARE_LIMIT;
}

void SetFlareFog(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, float value)
{
    device->SetRenderState(state, std::bit_cast<DWORD>(value));
}

}  // namespace

bool FlarePass::TestFlare(SpriteRecord& flare, const Vec3& eye, float time, int32_t& rays)
{
    if (time - flare.m_fTestTime > FLARE_RETEST_SECONDS && rays < FLARE_RAYS_PER_PASS) {
        flare.m_fTestTime = time;
        bool seen = true;
        Vec3 toEye = eye - flare.m_vPosition;
        const float d = toEye.Length();
        if ((!(flare.m_dwFlags & FLARE_NO_LIMIT) && d > FlareLimit(flare)) || !(d > FLARE_SHORTEST_RAY)) {
            seen = false;
        } else {
            // Level geometry alone stands in the way: the flare's owner,
            // a node, is never met.
            toEye = toEye * (1.0f / d);
            seen = !m_pHost->LevelRayHits(flare.m_vPosition, toEye, d);
            ++rays;
        }
        if (seen)
            flare.m_dwFlags |= FLARE_SEEN;
        else
            flare.m_dwFlags &= ~FLARE_SEEN;
    }
    return (flare.m_dwFlags & FLARE_SEEN) != 0;
}

void FlarePass::Render(float time, Camera* camera)
{
    GrowArray<SpriteRecord*>& visible = m_pHost->VisibleFlares();
    RenderServer* server = GetRenderServer();
    if (visible.Count() == 0 || !r_flares.GetBool() || !server || !camera)
        return;
    m_bRunning = true;
    m_aSeenFlares.Reset();
    m_aRangeFlares.Reset();
    int32_t rays = 0;
    const Vec3 eye = camera->m_vPosition;
    for (SpriteRecord* flare : visible) {
        flare->m_dwFlags &= ~FLARE_PASSED;
        if (flare->m_dwFlags & SPRITE_HIDDEN)
            continue;
        if (!(flare->m_dwFlags & FLARE_RANGE_ONLY)) {
            if (TestFlare(*flare, eye, time, rays))
                m_aSeenFlares.Add(flare);
            continue;
        }
        const float limit = FlareLimit(*flare);
        if ((flare->m_dwFlags & FLARE_NO_LIMIT) || DistanceSq(eye, flare->m_vPosition) <= limit * limit)
            m_aRangeFlares.Add(flare);
    }
    m_bRunning = false;

    if (m_aSeenFlares.Count() > 0) {
        server->SetZEnable(false);
        DrawFlares(server, camera, m_aSeenFlares);
        server->SetZEnable(true);
    }
    if (m_aRangeFlares.Count() > 0)
        DrawFlares(server, camera, m_aRangeFlares);
}

void FlarePass::DrawAhead(RenderServer* server, Camera* camera, const GrowArray<SpriteRecord*>& flares)
{
    if (flares.Count() == 0 || !r_flares.GetBool() || !server || !camera)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    constexpr D3DRENDERSTATETYPE KEPT[] = {D3DRS_FOGSTART,         D3DRS_FOGEND,   D3DRS_LIGHTING,
                                           D3DRS_ALPHATESTENABLE,  D3DRS_SRCBLEND, D3DRS_DESTBLEND,
                                           D3DRS_ALPHABLENDENABLE};
    const RenderStatesKept kept(device, KEPT);
    // The server keeps its own record of the depth states: they come back
    // through it.
    DWORD zEnable = D3DZB_TRUE, zWrite = TRUE;
    device->GetRenderState(D3DRS_ZENABLE, &zEnable);
    device->GetRenderState(D3DRS_ZWRITEENABLE, &zWrite);
    for (const bool seen : {true, false}) {
        for (SpriteRecord* flare : flares)
            flare->m_dwFlags &= ~FLARE_PASSED;
        server->SetZEnable(!seen);
        DrawFlares(server, camera, flares);
    }
    server->SetZEnable(zEnable != D3DZB_FALSE);
    server->SetZWrite(zWrite != FALSE);
}

void FlarePass::DrawFlares(RenderServer* server, Camera* camera, const GrowArray<SpriteRecord*>& flares)
{
    IDirect3DDevice9* device = server->GetDevice();
    // The fog begins further out for the flares.
    const LevelEnvironment& env = m_pHost->Environment();
    const WorldFrame& frame = m_pHost->ViewFrame();
    const float far = camera->m_fFar;
    const bool nearFog = env.fogStart < FLARE_FOG_START;
    if (nearFog) {
        SetFlareFog(device, D3DRS_FOGSTART, far * FLARE_FOG_START_FAR);
        if (frame.fogEnd < FLARE_FOG_END)
            SetFlareFog(device, D3DRS_FOGEND, far * FLARE_FOG_END_FAR);
    }
    // Quads facing the camera: its right and up axes from the view.
    const Matrix& view = camera->m_View;
    const Vec3 right{view.m[0], view.m[4], view.m[8]};
    const Vec3 up{view.m[1], view.m[5], view.m[9]};
    server->SetTransform(D3DTS_WORLD, nullptr);
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(view.m));
    server->SetZWrite(false);
    DWORD culling = D3DCULL_CCW;
    device->GetRenderState(D3DRS_CULLMODE, &culling);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    SetStageTextureTimesDiffuse(device);
    // The sprites are sampled with the view's own filter, whatever the
    // passes before left on the stage; theirs comes back after.
    const SamplerFiltersKept keptFilters(device, 1);
    server->SetTextureFilter(frame.textureFilter, RenderServer::KEEP_ANISOTROPY, 1);
    for (SpriteRecord* flare : flares) {
        if (flare->m_dwFlags & FLARE_PASSED)
            continue;  // once a frame
        flare->m_dwFlags |= FLARE_PASSED;
        server->SetTexture(0, flare->m_pMaterial ? flare->m_pMaterial->m_Material.GetTexture() : nullptr);
        const uint32_t colour = static_cast<uint32_t>(flare->m_abColour[0]) |
                                static_cast<uint32_t>(flare->m_abColour[1]) << 8 |
                                static_cast<uint32_t>(flare->m_abColour[2]) << 16 |
                                static_cast<uint32_t>(flare->m_abColour[3]) << 24;
        const Vec3 r = right * flare->m_fSize;
        const Vec3 u = up * flare->m_fSize;
        const Vec3& c = flare->m_vPosition;
        const Vec3 corners[4] = {c - r + u, c + r + u, c + r - u, c - r - u};
        if (!server->BeginPrimitive(D3DPT_TRIANGLELIST, 6))
            break;
        const int32_t order[6] = {0, 1, 2, 0, 2, 3};
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int32_t k : order)
            server->AddVertexV(&corners[k], colour, uv[k][0], uv[k][1]);
        server->EndPrimitive(-1);
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, culling);
    server->SetZWrite(true);
    if (nearFog) {
        SetFlareFog(device, D3DRS_FOGSTART, far * env.fogStart);
        if (frame.fogEnd < FLARE_FOG_END)
            SetFlareFog(device, D3DRS_FOGEND, far * frame.fogEnd);
    }
}

}  // namespace Vask
