// Projectors that cast through a shadow map, one light at a time: the
// casters among the light's receivers are drawn from the light into the
// world's single-channel float target (the reciprocal of each texel's depth
// along the light's axis, 0 where nothing stands), then the light is added
// over its receivers, whose shaders compare their own depth with four taps
// of the map around their projected point.
#include "TerrainWorld/ProjectorPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/ShadowLightPass.h"
#include "TerrainWorld/WorldFrame.h"

#include "Base/Log.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"
#include "World/ModelNode.h"

namespace Vask {

ConVar r_shadowmaplimit("r_shadowmaplimit", 0);

namespace {

// The global texture slot the shadowed projector pass reads the map from
// ("shadowbuffer").
constexpr int32_t SHADOW_MAP_TEXTURE_SLOT = 9;
// Brush options that never cast into a projector's shadow map.
constexpr uint16_t SHADOW_MAP_CASTER_SKIPS = 0x1000 | BRUSH2_UNPLACED;
constexpr uint32_t SHADOW_MAP_CLEAR_COLOUR = 0xFF000000;

}  // namespace

ProjectorPass::ProjectorPass(ProjectorHost* host, ShadowLightPass* volumes) : m_pHost(host), m_pVolumes(volumes)
{
    m_aLitNodes.Reserve(LIT_NODES_ROOM);
}

ProjectorPass::~ProjectorPass() = default;

bool ProjectorPass::RenderShadowMappedLights(float /*dt*/, ProjectorLight* const* lights, int32_t count)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    if (!camera || !server || count <= 0)
        return false;
    int32_t side = r_shadowmapsize.GetInt();
    if (side <= 0)
        return false;
    const int32_t limit = r_shadowmaplimit.GetInt();
    if (limit > 0 && limit < side)
        side = limit;
    if (!m_opShadowMapTarget || m_opShadowMapTarget->GetWidth() != side) {
        m_opShadowMapTarget.Reset();
        auto* target = new RenderTarget;
        if (!target->Create(side, side, D3DFMT_R32F, D3DFMT_D24X8, 0, 0)) {
            LogMessage("WARNING: Failed to create shadow map r32f render target");
            target->Release();
            r_shadowmapsize.SetInt(0);
            return false;
        }
        m_opShadowMapTarget = SharedRef<RenderTarget>::Adopt(target);
    }

    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const bool terrainOn = r_terrain.GetBool() && m_pHost->LevelTerrain();
    // Four taps around the projected point, two thirds and one third of a
    // texel out; the light's own parameter in the third row.
    const float t = 1.0f / static_cast<float>(side);
    m_aShadowMapSampling[0] = float4{-0.66f * t, -0.33f * t, -0.33f * t, 0.66f * t};
    m_aShadowMapSampling[1] = float4{0.66f * t, 0.33f * t, 0.33f * t, -0.66f * t};
    Texture** globalTextures = server->GetGlobalTextures();
    RenderManager& manager = m_pVolumes->LightRenderManager();

    for (int32_t i = 0; i < count; ++i) {
        ProjectorLight* light = lights[i];
        if (light->m_dwStamp != m_pHost->ProjectorStamp())
            RefreshProjectorReceivers(light);
        m_aShadowMapSampling[2] = float4{light->m_afValues[0], 0.0f, 0.0f, 0.0f};
        const Vec3& position = light->m_vPosition;
        const bool lightVisible = camera->ArePointsVisible(&position, 1, nullptr);
        const bool lightBehindNear = !lightVisible && camera->PlaneDistance(CAMERA_PLANE_NEAR, position) < 0.0f;
        Plane facing;
        facing.normal = Normalized(camera->m_vPosition - position);
        facing.d = -facing.normal.Dot(position);
        const float range = light->m_Camera.m_fFar;

        // The casters' depth from the light.
        Camera& lightCamera = light->m_Camera;
        lightCamera.Update();
        lightCamera.UpdateProjection();
        manager.Reset();
        manager.SetForcedPass(SPECIAL_SHADOW_DEPTH_BUFFER);
        manager.SetTransforms(&lightCamera.m_View, &lightCamera.m_Projection, nullptr);
        RenderParams casterParams;
        for (Brush* brush : light->m_aBrushReceivers)
            if (!(brush->m_wFlags2 & SHADOW_MAP_CASTER_SKIPS) && brush->GetLoadedModel() &&
                m_pVolumes->IsBrushShadowVisible(camera, brush, lightVisible, lightBehindNear, range, position, facing))
                manager.AddMeshPart(brush, &casterParams, brush->m_pInverseNodes, 0);
        GatherProjectorNodes(light);
        for (ModelNode* node : m_aLitNodes)
            if ((node->m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES) &&
                m_pVolumes->IsModelNodeShadowVisible(camera, node, lightVisible, lightBehindNear, range, position,
                                                     facing))
                manager.AddMeshPart(&node->m_Model, &casterParams, nullptr, 0);
        manager.SetForcedPass(-1);
        const bool casts = manager.HasItems(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
        if (casts) {
            RenderTarget* previous = server->GetRenderTarget();
            server->SetRenderTarget(m_opShadowMapTarget.Get(), false);
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, SHADOW_MAP_CLEAR_COLOUR, 1.0f, 0);
            server->SetZWrite(true);
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_PASS_TEXTURE);
            manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
            server->SetRenderTarget(previous, false);
            server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
            server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
        }
        manager.SetTransforms(&camera->m_View, &camera->m_Projection, &f.viewProjection);
        if (!casts) {
            // Nothing casts: the map holds another light's casters (or an
            // earlier frame's), so the light is added plainly.
            DrawProjectorReceivers(light, light->GetTexture(), terrainOn, nullptr, true);
            continue;
        }

        // The light over its receivers through the map.
        if (globalTextures)
            globalTextures[SHADOW_MAP_TEXTURE_SLOT] = m_opShadowMapTarget->GetColourTexture();
        DrawProjectorReceivers(light, light->GetTexture(), terrainOn, m_aShadowMapSampling, true);
        if (globalTextures)
            globalTextures[SHADOW_MAP_TEXTURE_SLOT] = nullptr;
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    return true;
}

}  // namespace Vask
