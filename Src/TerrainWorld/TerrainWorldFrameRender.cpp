// The world's frame render: one view of the world drawn in a fixed order of
// passes. The visibility passes decide what is seen; the scene submission
// fills the render manager's queues; the opaque queues, the terrain, the
// light passes, the effects, the sky, the transparent queues and the
// particles follow; a main view ends with its post chain and the level's
// post effects. A secondary view (a mirror, a monitor) draws what its mask
// names and no post chain.
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/RenderPassResources.h"

#include "Base/Log.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/Graphics.h"
#include "EffectSystem/ParticleRenderer.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "World/CameraDesc.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <vector>

namespace Vask {

ConVar r_nearclip("r_nearclip", 1.0f);
ConVar r_tex_filter("r_tex_filter", 1);
ConVar r_fogfactor("r_fogfactor", 1.0f);
ConVar r_brushes("r_brushes", true);
ConVar r_dynamic("r_dynamic", true);
ConVar r_sky("r_sky", true);
ConVar r_decals("r_decals", true);
ConVar r_shadowvolumes("r_shadowvolumes", true);
ConVar r_additiveblur("r_additiveblur", true);
ConVar r_rimsunlightpower("r_rimsunlightpower", 10.0f);
ConVar r_rimsunlightfactor("r_rimsunlightfactor", 0.0f);
// Kept for the console and old configurations; nothing in the frame reads
// them.
ConVar r_animfoliage("r_animfoliage", true);
ConVar r_switchlod("r_switchlod", 150.0f);

namespace {

constexpr uint32_t COLOUR_WRITE_RGB = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
constexpr uint32_t COLOUR_WRITE_ALL = COLOUR_WRITE_RGB | D3DCOLORWRITEENABLE_ALPHA;
constexpr float PARTICLE_FOG_START = 0.3f;
constexpr float PARTICLE_FOG_END = 0.9f;
constexpr float PARTICLE_FOG_END_BELOW = 0.86f;
constexpr uint32_t FILTER_STAGES = 4;

// The sky's depth row: just beyond 1 (0x3F800022), so that the sky box lies
// at the far end of the depth range whatever its size.
const float SKY_DEPTH = 1.0000041f;

constexpr uint32_t GLOBAL_TEXTURE_REFRACTION = 6;  // "refractmap"
constexpr float TERRAIN_DETAIL_START = 0.05f;
constexpr float TERRAIN_DETAIL_END = 0.1f;
constexpr uint32_t TERRAIN_NO_AMBIENT = 0xFFFFFFFFu;
constexpr uint32_t TERRAIN_KEY_AMBIENT = 0x8000000;
constexpr uint32_t TERRAIN_KEY_SUN_SHADOW = 0x40001000;
constexpr uint32_t TERRAIN_KEY_SUN_SHADOW_AMBIENT = 0x48001000;

bool HasStencil(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D15S1 || format == D3DFMT_D24FS8;
}

bool ViewHas(int32_t viewMask, uint32_t bits)
{
    return (static_cast<uint32_t>(viewMask) & bits) != 0;
}

// What a view clears as it starts: its target and depth, and the stencil
// where the depth buffer has one (a clear of a stencil it lacks would fail
// whole).
DWORD ViewClearFlags(RenderServer* server)
{
    return D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (HasStencil(server->GetDepthStencilFormat()) ? D3DCLEAR_STENCIL : 0);
}

// A view whose scissor leaves part of its target clears that part through
// a program of the driver's own. For a draw ahead, which is clipped to
// nothing and so clears nothing: one texel of a small target of the bound
// target's formats is cleared, which builds it. The target, viewport and
// scissor come back as they were.
void ClearPartAhead(RenderServer* server, DWORD flags)
{
    IDirect3DDevice9* device = server->GetDevice();
    IDirect3DSurface9* colour = nullptr;
    if (FAILED(device->GetRenderTarget(0, &colour)) || !colour)
        return;
    D3DSURFACE_DESC colourDesc{};
    colour->GetDesc(&colourDesc);
    colour->Release();
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    IDirect3DSurface9* depth = nullptr;
    if (SUCCEEDED(device->GetDepthStencilSurface(&depth)) && depth) {
        D3DSURFACE_DESC depthDesc{};
        depth->GetDesc(&depthDesc);
        depthFormat = depthDesc.Format;
        depth->Release();
    }
    SharedRef<RenderTarget> part =
        SharedRef<RenderTarget>::Adopt(CreateTarget(2, 2, colourDesc.Format, depthFormat, 0, 0));
    if (!part)
        return;
    RenderTarget* previous = server->GetRenderTarget();
    ViewportAndScissorKept kept(server);
    DWORD scissorOn = FALSE;
    device->GetRenderState(D3DRS_SCISSORTESTENABLE, &scissorOn);
    server->SetRenderTarget(part.Get(), false);
    const RECT texel{0, 0, 1, 1};
    device->SetScissorRect(&texel);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->Clear(0, nullptr, depthFormat == D3DFMT_UNKNOWN ? D3DCLEAR_TARGET : flags, 0, 1.0f, 1);
    server->SetRenderTarget(previous, false);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorOn);
}

// Clip space to texture coordinates of the screen copy, a hair inside the
// half so that the copy's edge texels are never sampled.
const Matrix CLIP_TO_REFRACTION = {{0.49f, 0.0f, 0.0f, 0.0f, 0.0f, -0.49f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f,
                                    0.5f, 0.5f, 1.0f}};

void SetFloatState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, float value)
{
    device->SetRenderState(state, std::bit_cast<DWORD>(value));
}

}  // namespace

void TerrainWorld::Render(Camera* camera)
{
    Render(m_frame.clockTime, m_frame.clockDt, camera, 0);
}

void TerrainWorld::Render(float time, float dt, Camera* camera, int32_t flags)
{
    RenderServer* server = GetRenderServer();
    if (!m_opQuadTree || !camera || !server || !m_opRenderManager)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    const bool mainView = f.viewMask == VIEW_MAIN;
    const float storedFogEnd = m_levelFile.env.fogEnd;
    f.currentCamera = camera;
    // The work meter's stretches (Gfx::MarkPass) name the main view's passes.
    auto markPass = [&](const char* label) {
        if (mainView)
            Gfx::MarkPass(device, label);
    };

    // 1-2. The view: clip distances, texture filter, fog of this view.
    if (mainView) {
        const float farClip = r_farclip.GetFloat();
        const float nearClip = r_nearclip.GetFloat();
        if (camera->m_fFar != farClip || camera->m_fNear != nearClip) {
            camera->m_fFar = farClip;
            camera->m_fNear = nearClip;
            camera->m_bProjectionDirty = 1;
        }
        RefreshCamera(camera);
        f.mainCamera = camera;
        f.rimSunPower = r_rimsunlightpower.GetFloat();
        f.rimSunFactor = r_rimsunlightfactor.GetFloat();
        const float scale = std::max(f.fogScale * r_fogfactor.GetFloat(), f.fogScaleMin);
        if (scale > 0.0f)
            m_levelFile.env.fogEnd = storedFogEnd * scale;
    }
    f.textureFilter = ViewTextureFilter(mainView);
    server->SetTextureFilter(f.textureFilter, RenderServer::KEEP_ANISOTROPY, FILTER_STAGES);
    f.fogEnd = m_levelFile.env.fogEnd;
    const float fogStartFraction = m_levelFile.env.fogStart;
    const float fogStart = camera->m_fFar * fogStartFraction;
    const float fogEnd = camera->m_fFar * f.fogEnd;
    f.fogStartDistance = fogStart;
    f.fogEndDistance = fogEnd;

    markPass("reflection view");
    // 3. The mirrored view drawn before the main one.
    f.reflectionsDrawn = false;
    if (mainView && f.reflectingSurfaces.Count() > 0) {
        f.reflectionsDrawn = m_reflections.RenderReflections(f, time, dt, flags);
        f.textureFilter = ViewTextureFilter(true);
        server->SetTextureFilter(f.textureFilter, RenderServer::KEEP_ANISOTROPY, FILTER_STAGES);
    }

    // 4. The frame's bookkeeping.
    if (++f.frameStamp == FRAME_STAMP_WRAP)
        ResetFrameStamps();
    f.time = time;
    f.dt = dt;
    f.staticDecals.Reset();
    f.skinnedDecals.Reset();
    f.fogVolumes.Reset();
    f.sunShadowDrawn = false;
    f.sunShadowMarks = 0;
    f.fogVolumesDrawn = false;
    f.vegetationDrawn = false;
    f.needsSceneCopy = false;
    f.sceneCopyRead = false;
    f.arena.Rewind();
    f.submittedBrushes = 0;
    f.submittedNodes = 0;
    f.shadowVolumeNodes = 0;
    f.drawnEffects = 0;
    f.sceneCopies = 0;
    if (mainView)
        f.reflectingSurfaces.Reset();
    m_sunShadow.BindShaderParams(m_frame);

    // 5-10. What the camera sees: its room, the portal walk, the quad tree,
    // distance and occlusion culling.
    if (!mainView && f.mainVisArea)
        m_vis.cameraRoom = f.mainVisArea;
    RunVisibilityPasses(camera, f.viewMask);
    f.cameraVisArea = m_vis.cameraRoom;
    if (mainView)
        f.mainVisArea = f.cameraVisArea;
    f.interiorsHidden = !f.cameraVisArea && f.interiorHidingEnabled;
    f.indoorOnly = f.cameraVisArea && m_vis.outerCount == 0;
    const bool indoorOnly = f.indoorOnly;
    if (m_opTerrain && ViewHas(f.viewMask, VIEW_TERRAIN) && !indoorOnly)
        m_opTerrain->SelectLevels(camera);
    RenderVegetationVisibility(camera);

    markPass("shadow casters");
    // 11. Sun shadows (the main view's casters stay listed for its debug
    // views).
    if (mainView)
        m_sunShadow.m_aSunShadowCasters.Reset();
    if (ViewHas(f.viewMask, VIEW_SHADOWS) && m_sunShadow.m_bEnabled) {
        if (!indoorOnly && mainView)
            m_sunShadow.PlaceSunShadowCamera(camera, f);
        m_projectedShadows.RenderShadowCasters(camera, dt);
        manager.SetShadowMap(0, f.sunShadowDrawn ? m_sunShadow.m_opShadowBlendTarget->GetColourTexture() : nullptr);
    } else {
        manager.SetShadowMap(0, nullptr);
        manager.SetShadowMap(1, nullptr);
    }

    // 12. Fog.
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    SetFloatState(device, D3DRS_FOGEND, fogEnd);
    SetFloatState(device, D3DRS_FOGSTART, fogStart);
    device->SetRenderState(D3DRS_FOGCOLOR, m_levelFile.env.fogColour);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);

    // 13. Matrices and the render manager's frame.
    BeginManagerFrame(camera, fogStart, fogEnd);

    // 14. The brushes and model nodes go into the queues.
    if (r_brushes.GetBool() && ViewHas(f.viewMask, VIEW_BRUSHES))
        SubmitBrushes();
    if (r_dynamic.GetBool() && ViewHas(f.viewMask, VIEW_NODES))
        SubmitModelNodes(time, dt);
    // The level's further landscape object: its grass tufts, lit by the
    // sun.
    if (mainView && m_opLandscape && !indoorOnly && ViewHas(f.viewMask, VIEW_VEGETATION)) {
        PrepareSunLight();
        manager.lights = &f.sunLightSet;
        RenderParams sunLit;
        sunLit.condition = 1u << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
        m_opLandscape->Submit(camera, manager, sunLit);
        manager.lights = nullptr;
    }

    markPass("volume fog");
    // 15. Volume fog.
    if (mainView && f.fogVolumes.Count() > 0)
        f.fogVolumesDrawn = m_volumeFog.RenderFogVolumes();

    markPass("opaque");
    // What is recorded so far goes to the GPU before the view is, and the
    // cleared view with its opaque models before the terrain, so that it
    // draws them while the next passes are recorded (Gfx::SubmitWork).
    if (mainView)
        Gfx::SubmitWork(device);
    // 16. The target cleared to the fog colour; the opaque queues.
    device->Clear(0, nullptr, ViewClearFlags(server), m_levelFile.env.fogColour | 0xFF000000u, 1.0f, 1);
    manager.lights = nullptr;
    manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
    manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);

    markPass("terrain");
    if (mainView)
        Gfx::SubmitWork(device);
    // 17-18. The ground and the vegetation.
    if (r_terrain.GetBool() && !indoorOnly && ViewHas(f.viewMask, VIEW_TERRAIN))
        RenderTerrain(camera);
    markPass("vegetation");
    if (!indoorOnly && ViewHas(f.viewMask, VIEW_VEGETATION))
        f.vegetationDrawn = RenderVegetation(camera, dt);

    // 19. Scene drawing keeps the alpha channel for the glow mask.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_RGB);

    markPass("shadow lights");
    // 20. The light passes.
    if (ViewHas(f.viewMask, VIEW_SHADOWS) && r_shadowvolumes.GetBool())
        m_shadowLights.RenderShadowLightVolumes(time, dt);
    else
        m_shadowLights.RenderShadowLightsPlain(time);
    markPass("projector lights");
    m_projectorLights.RenderProjectorLights(dt, indoorOnly);

    // 21-22. What the water needs of the scene; projected shadows.
    if (mainView && f.reflectionsDrawn) {
        f.needsSceneCopy = m_reflections.ReflectingSurfacesNeedSceneCopy();
        f.sceneCopyRead = f.needsSceneCopy && m_reflections.ReflectingSurfacesReadSceneCopy();
    }
    markPass("shadow receivers");
    if (ViewHas(f.viewMask, VIEW_SHADOWS))
        m_projectedShadows.DrawShadowReceivers(camera);

    markPass("effects");
    // 23. Effects.
    if (mainView)
        UpdateAndDrawEffects(dt, time, camera, indoorOnly);
    else if (ViewHas(f.viewMask, VIEW_EFFECTS))
        DrawEffects(time, camera, indoorOnly);

    markPass("decals");
    // 24-25. Decals; the scene copy for the water.
    if (r_decals.GetBool() && ViewHas(f.viewMask, VIEW_DECALS))
        m_decals.RenderDecals(time, camera);
    // (A copy that no technique samples is not made: the surfaces refract
    // all the same, by techniques that do without it.)
    markPass("scene copy");
    if (f.needsSceneCopy && f.sceneCopyRead)
        f.needsSceneCopy = m_reflections.CopySceneToTexture(f);

    markPass("sky");
    // 26. The sky, behind everything drawn so far.
    if (r_sky.GetBool() && !indoorOnly && ViewHas(f.viewMask, VIEW_SKY))
        RenderSky(server, camera);

    markPass("water");
    // 27. The water surfaces.
    if (mainView && f.reflectionsDrawn) {
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        m_reflections.RenderReflectingSurfaces(dt, f.needsSceneCopy);
    }
    markPass("landscape water");
    // The level's further landscape object: its water grids.
    if (mainView && m_opLandscape && !indoorOnly) {
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        m_opLandscape->Render(camera, dt);
    }

    markPass("vegetation alpha");
    // 28. The vegetation's blended part; the level's effects.
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    if (f.vegetationDrawn)
        RenderVegetationAlpha(server);
    if (mainView && m_pRenderHooks)
        m_pRenderHooks->DrawEffects(dt, server, camera);

    markPass("particles");
    // 29. The effects' particles, with fog that starts further away.
    if (fogStartFraction < 0.0f)
        SetFloatState(device, D3DRS_FOGSTART, 0.0f);
    // A secondary view's particles face the other way; its own culling
    // comes back afterwards (a mirror's is turned, a monitor's is not).
    DWORD viewCulling = D3DCULL_CCW;
    device->GetRenderState(D3DRS_CULLMODE, &viewCulling);
    if (m_opParticleRender) {
        if (!mainView)
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        if (fogStartFraction < PARTICLE_FOG_START) {
            SetFloatState(device, D3DRS_FOGSTART, camera->m_fFar * PARTICLE_FOG_START);
            if (f.fogEnd < PARTICLE_FOG_END_BELOW)
                SetFloatState(device, D3DRS_FOGEND, camera->m_fFar * PARTICLE_FOG_END);
            m_opParticleRender->Render(camera);
            SetFloatState(device, D3DRS_FOGSTART, fogStart);
            if (f.fogEnd < PARTICLE_FOG_END_BELOW)
                SetFloatState(device, D3DRS_FOGEND, camera->m_fFar * f.fogEnd);
        } else {
            m_opParticleRender->Render(camera);
        }
        if (!mainView)
            device->SetRenderState(D3DRS_CULLMODE, viewCulling);
    }

    markPass("flares");
    // 30-31. Flares; the fog start back.
    if (ViewHas(f.viewMask, VIEW_FLARES))
        m_flares.Render(time, camera);
    if (fogStartFraction < 0.0f)
        SetFloatState(device, D3DRS_FOGSTART, fogStart);

    markPass("transparent");
    // 32. The transparent queues.
    manager.SortQueues(QUEUE_ALPHA_BLEND, SORT_DEPTH);
    manager.Render(QUEUE_ALPHA_BLEND);
    if (manager.HasItems(QUEUE_ADDITIVE_BLUR)) {
        manager.SortQueues(QUEUE_ADDITIVE_BLUR, SORT_STATE);
        if (!(mainView && r_additiveblur.GetBool() && m_post.ApplyAdditiveBlur()))
            manager.Render(QUEUE_ADDITIVE_BLUR);
    }

    markPass("particle systems");
    // 33. The world's particle systems.
    if (!indoorOnly && ViewHas(f.viewMask, VIEW_EFFECTS) && m_opParticleRender) {
        m_opParticleRender->Reset();
        DrawParticleSystems(dt, camera);
        if (m_opParticleRender->GetQueueCount() > 0 || m_opParticleRender->GetCustomCount() > 0) {
            if (!mainView)
                device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            m_opParticleRender->Render(camera);
            if (!mainView)
                device->SetRenderState(D3DRS_CULLMODE, viewCulling);
        }
    }

    markPass("refraction");
    // 34. The refracting queue over a copy of the scene (main view only).
    if (mainView && manager.HasItems(QUEUE_REFRACT) && m_reflections.CopySceneToTexture(f)) {
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        server->GetGlobalTextures()[GLOBAL_TEXTURE_REFRACTION] = m_reflections.m_opRefractionTarget->GetColourTexture();
        f.viewProjection.Multiply(f.refractionProjection, CLIP_TO_REFRACTION);
        manager.textureProjection = &f.refractionProjection;
        manager.SortQueues(QUEUE_REFRACT, SORT_STATE);
        manager.Render(QUEUE_REFRACT);
        manager.textureProjection = nullptr;
    }

    if (mainView) {
        markPass("fog volumes");
        // 36. The volume fog over the scene; the post chain of the main view.
        if (f.fogVolumesDrawn)
            m_volumeFog.CompositeFogVolumes(server);
        // The debug views, while the scratch target still holds the sun
        // shadow texture.
        m_debugViews.DrawDebugViews(camera);
        if (m_pRenderHooks)
            m_pRenderHooks->ForwardToAI();
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_ALL);
        markPass("post chain");
        m_post.CheckPostSceneTarget(server);
        m_post.ApplyPostChain(server, dt, indoorOnly);
        markPass("post hooks");
        if (m_pRenderHooks)
            m_pRenderHooks->DrawPostEffects(dt, server, camera);
        f.lastMainFrameStamp = f.frameStamp;
    } else {
        // 35. A secondary view ends with every channel written again.
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_ALL);
    }

    // 37. The frame's memory; the level's fog end.
    if (f.arena.Overflowed())
        f.arena.Consolidate();
    m_levelFile.env.fogEnd = storedFogEnd;
}

void TerrainWorld::BeginManagerFrame(Camera* camera, float fogStart, float fogEnd)
{
    RenderServer* server = GetRenderServer();
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    RefreshCamera(camera);
    camera->m_View.Multiply(f.viewProjection, camera->m_Projection);
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    manager.Reset();
    manager.SetTransforms(&camera->m_View, &camera->m_Projection, &f.viewProjection);
    manager.SetFogRange(fogStart, fogEnd);
    manager.eyePosition = &camera->m_vPosition;
    manager.ambient[0] = m_sun.ambient[0];
    manager.ambient[1] = m_sun.ambient[1];
    manager.ambient[2] = m_sun.ambient[2];
    manager.ambient[3] = 1.0f;
    manager.ambientPacked = PackAmbient(m_sun.ambient);
    manager.lights = nullptr;
    manager.textureProjection = nullptr;
}

void RefreshCamera(Camera* camera)
{
    if (camera->m_bViewDirty) {
        camera->Update();
    } else if (camera->m_bProjectionDirty) {
        // A new projection alone: the view stays, the frustum follows.
        camera->UpdateProjection();
        camera->SetMatrices(camera->m_View, camera->m_Projection, true);
    }
}

uint32_t TerrainWorld::PackAmbient(const float rgb[3])
{
    uint32_t packed = 0xFF000000u;
    for (int32_t i = 0; i < 3; ++i)
        packed |= (static_cast<uint32_t>(static_cast<int32_t>(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f)) & 0xFF)
                  << (16 - 8 * i);
    return packed;
}

void TerrainWorld::ResetFrameStamps()
{
    m_frame.frameStamp = 1;
    ForEachBrush([](Brush* brush) { brush->m_dwDrawnFrame = 0; });
    for (const std::unique_ptr<Brush>& brush : m_aDynamicBrushes)
        brush->m_dwDrawnFrame = FRAME_STAMP_WRAP;
    for (int32_t i = 0; i < m_nPortals; ++i)
        m_aPortals[i].m_adwRenderWords[0] = m_aPortals[i].m_adwRenderWords[1] = 0;
    for (int32_t i = 0; i < m_nVisAreas; ++i)
        m_aVisAreas[i].m_iFrameMark = 0;
    for (NodeData* record : m_vis.visible.nodes)
        record->m_dwDrawnFrame = 0;
    if (m_opTerrain)
        m_opTerrain->ResetFrameStamps();
}

void TerrainWorld::DrawFlaresAhead(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera)
        return;
    // A flare of each sprite material the level loaded, at the camera, in
    // each texture filter a view can draw flares with.
    std::vector<SpriteRecord> flares;
    for (NamedSpriteMaterial* named = m_lSpriteMaterials.Head(); named; named = named->m_pNext) {
        SpriteRecord& flare = flares.emplace_back();
        flare.m_pMaterial = named;
        flare.m_vPosition = camera->m_vPosition;
        flare.m_fSize = 1.0f;
        std::fill(std::begin(flare.m_abColour), std::end(flare.m_abColour), uint8_t{0xFF});
    }
    if (flares.empty())
        return;
    GrowArray<SpriteRecord*> list(static_cast<int32_t>(flares.size()));
    for (SpriteRecord& flare : flares)
        list.Add(&flare);
    // The main view's filter and a secondary view's (a mirror can show
    // flares).
    const int32_t viewFilter = m_frame.textureFilter;
    for (const bool mainView : {true, false}) {
        m_frame.textureFilter = ViewTextureFilter(mainView);
        m_flares.DrawAhead(server, camera, list);
    }
    m_frame.textureFilter = viewFilter;
}

bool TerrainWorld::LevelRayHits(const Vec3& origin, const Vec3& direction, float length)
{
    // Level geometry alone: a flare's owner, a node, is never met.
    WorldRayHit hit;
    return m_worldQuery.RayTest(&origin, &direction, length, QUERY_MASK_LEVEL, &hit);
}

void TerrainWorld::RedrawOutdoors(Camera* camera, int32_t terrainTechnique, int32_t vegetationPass)
{
    if (m_opTerrain && r_terrain.GetBool())
        m_opTerrain->DrawWithTechnique(camera, terrainTechnique, false);
    if (m_opVegetation && m_frame.vegetationDrawn)
        m_opVegetation->RedrawForPass(camera, vegetationPass);
}

// ---------------------------------------------------------------------------
// The terrain and the sky

void TerrainWorld::DrawViewAhead(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera || !m_opRenderManager)
        return;
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    const bool mainView = f.viewMask == VIEW_MAIN;
    IDirect3DDevice9* device = server->GetDevice();
    f.currentCamera = camera;
    // A secondary view's texture filter, fog and shadows, as Render sets
    // them.
    if (!mainView)
        server->SetTextureFilter(ViewTextureFilter(false), RenderServer::KEEP_ANISOTROPY, FILTER_STAGES);
    const float fogStart = camera->m_fFar * m_levelFile.env.fogStart;
    const float fogEnd = camera->m_fFar * f.fogEnd;
    f.fogStartDistance = fogStart;
    f.fogEndDistance = fogEnd;
    const bool sunShadowDrawn = f.sunShadowDrawn;
    manager.SetShadowMap(1, nullptr);
    // The fog and the colour channels as the view's scene draws with them:
    // the driver's programs depend on both.
    DWORD fog = TRUE, fogMode = D3DFOG_NONE, colourWrite = COLOUR_WRITE_ALL;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    device->GetRenderState(D3DRS_FOGVERTEXMODE, &fogMode);
    device->GetRenderState(D3DRS_COLORWRITEENABLE, &colourWrite);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_ALL);
    // Without and, where the view draws shadows, with the sun's: a view
    // into a target of another sample count than the frame's has programs
    // of its own (the caller has marked every model node a receiver).
    RenderTarget* sunShadow = m_sunShadow.m_opShadowBlendTarget.Get();
    const bool shadows = ViewHas(f.viewMask, VIEW_SHADOWS) && m_sunShadow.m_bEnabled && sunShadow;
    for (const bool shadowed : {false, true}) {
        if (shadowed && !shadows)
            break;
        f.sunShadowDrawn = shadowed;
        manager.SetShadowMap(0, shadowed ? sunShadow->GetColourTexture() : nullptr);
        BeginManagerFrame(camera, fogStart, fogEnd);
        if (!shadowed)
            ClearPartAhead(server, ViewClearFlags(server));
        if (ViewHas(f.viewMask, VIEW_BRUSHES))
            SubmitBrushes();
        if (ViewHas(f.viewMask, VIEW_NODES))
            SubmitModelNodes(0.0f, 0.0f);
        manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
        manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
        manager.Reset();
    }
    manager.SetShadowMap(0, nullptr);
    f.sunShadowDrawn = sunShadowDrawn;
    if (m_opTerrain && ViewHas(f.viewMask, VIEW_TERRAIN)) {
        m_opTerrain->SelectLevels(camera);
        RenderTerrain(camera);
    }
    if (m_opVegetation && ViewHas(f.viewMask, VIEW_VEGETATION))
        m_opVegetation->DrawAhead(camera, server);
    // The shadowed lights' passes over what the view drew, and the sky
    // after its scene: the alpha kept for the glow's mask.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_RGB);
    if (ViewHas(f.viewMask, VIEW_NODES | VIEW_BRUSHES))
        m_shadowLights.DrawReceiversAhead(camera);
    BeginManagerFrame(camera, fogStart, fogEnd);
    if (r_sky.GetBool() && ViewHas(f.viewMask, VIEW_SKY))
        RenderSky(server, camera);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, colourWrite);
    device->SetRenderState(D3DRS_FOGENABLE, fog);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, fogMode);
    if (!mainView)
        server->SetTextureFilter(ViewTextureFilter(true), RenderServer::KEEP_ANISOTROPY, FILTER_STAGES);
}

void TerrainWorld::DrawOutdoorsAhead()
{
    RenderServer* server = GetRenderServer();
    if (!server || (!m_opLandscape && !m_opVegetation))
        return;
    IDirect3DDevice9* device = server->GetDevice();
    // The draws are clipped: any camera will do.
    Camera camera;
    camera.m_fNear = r_nearclip.GetFloat();
    camera.m_fFar = r_farclip.GetFloat();
    camera.m_bProjectionDirty = 1;
    camera.SetViewAxes(Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
    RefreshCamera(&camera);
    constexpr D3DRENDERSTATETYPE KEPT[] = {D3DRS_FOGENABLE, D3DRS_COLORWRITEENABLE, D3DRS_SRCBLEND,
                                           D3DRS_DESTBLEND, D3DRS_ALPHAREF,         D3DRS_ALPHAFUNC};
    const RenderStatesKept kept(device, KEPT);
    const SamplerFiltersKept keptFilters(device, FILTER_STAGES);
    if (FAILED(server->BeginScene()))
        return;
    {
        // The water's step binds its targets and the frame's again.
        ViewportAndScissorKept keptView(server);
        DrawsClippedToNothing clipped(device);
        // The vegetation as the main view draws it after its ground: its
        // texture filter, fog on, every channel written.
        server->SetTextureFilter(ViewTextureFilter(true), RenderServer::KEEP_ANISOTROPY, FILTER_STAGES);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_ALL);
        if (m_opVegetation)
            m_opVegetation->DrawAhead(&camera, server);
        // What the main view draws after its water surfaces: the alpha kept
        // for the glow's mask.
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_RGB);
        if (m_opLandscape)
            m_opLandscape->DrawAhead(&camera, clipped);
        if (m_opVegetation)
            m_opVegetation->DrawAlphaAhead(server);
    }
    server->EndScene();
}

void TerrainWorld::RenderTerrain(Camera* camera)
{
    Terrain* terrain = m_opTerrain;
    if (!terrain)
        return;
    WorldFrame& f = m_frame;
    const LevelEnvironment& env = m_levelFile.env;
    const float farClip = r_farclip.GetFloat();
    terrain->SetFogRange(farClip * env.fogStart, farClip * f.fogEnd);
    terrain->SetDetailRange(farClip * TERRAIN_DETAIL_START, farClip * TERRAIN_DETAIL_END);

    const bool ambient = env.terrainAmbient != TERRAIN_NO_AMBIENT;
    const uint32_t key = ambient ? TERRAIN_KEY_AMBIENT : 0;
    const uint32_t shadowKey = ambient ? TERRAIN_KEY_SUN_SHADOW_AMBIENT : TERRAIN_KEY_SUN_SHADOW;
    terrain->SetShaderInput(TERRAIN_INPUT_VS_CONSTANTS, env.terrainConstants);
    static const int32_t ONE_REGISTER = 1;
    terrain->SetShaderInput(TERRAIN_INPUT_VS_COUNT, &ONE_REGISTER);
    terrain->SetConditionKey(key, env.terrainLightmap != nullptr);

    const bool sunShadow = r_detshadow.GetBool() && f.sunShadowDrawn;
    const int32_t leafCount = terrain->GetVisibleLeafCount();
    TerrainVisibleLeaf* leaves = terrain->GetVisibleLeaves();
    for (int32_t i = 0; i < leafCount; ++i) {
        TerrainVisibleLeaf& leaf = leaves[i];
        if (leaf.ownKeyFlag == 0)
            continue;
        if (DecalManagerList* decals = terrain->GetLeafDecals(leaf.leaf))
            for (DecalManager* manager = decals->GetFirst(); manager; manager = manager->Next) {
                if (f.staticDecals.Count() >= FRAME_MAX_STATIC_DECALS)
                    break;
                f.staticDecals.Add(manager);
            }
        if (sunShadow && BoxesTouch(terrain->GetLeafBox(leaf.leaf), m_frame.sunShadowBox)) {
            leaf.ownKeyFlag = 1;
            leaf.ownKey = shadowKey;
            leaf.constantCount = 1;
            leaf.constants = env.terrainConstants;
            terrain->SetLeafStamp(leaf.leaf, static_cast<int32_t>(f.frameStamp));
        }
    }
    if (m_sunShadow.m_bEnabled) {
        terrain->SetShaderInput(TERRAIN_INPUT_PROJECTION, &m_frame.sunShadowMatrix);
        if (m_sunShadow.m_opShadowBlendTarget)
            terrain->SetShaderInput(TERRAIN_INPUT_SHADOW_MAP_1, m_sunShadow.m_opShadowBlendTarget->GetColourTexture());
    }
    terrain->Draw(camera, true);
}

void TerrainWorld::RenderSky(RenderServer* server, Camera* camera)
{
    SkyObject* sky = m_opSkybox.get();
    if (!sky)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const bool oblique = ViewHas(m_frame.viewMask, VIEW_OBLIQUE_CLIP) && m_frame.viewMask != VIEW_MAIN;
    // The sky lies at the far plane: depth 1 whatever its distance. A
    // mirrored view folds its clip plane in after that.
    Matrix projection = oblique ? m_frame.mirroredProjection : camera->m_Projection;
    projection.m[10] = SKY_DEPTH;
    projection.m[14] = -SKY_DEPTH;
    if (oblique) {
        Matrix clipped;
        projection.Multiply(clipped, m_frame.obliqueClip);
        projection = clipped;
    }
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(projection.m));
    const int32_t glow = r_glow.GetBool() ? r_glow_b.GetInt() : 255;
    if (glow != 255)
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_ALL);
    sky->Draw(camera->m_View, glow);
    if (glow != 255)
        device->SetRenderState(D3DRS_COLORWRITEENABLE, COLOUR_WRITE_RGB);
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
}

}  // namespace Vask
