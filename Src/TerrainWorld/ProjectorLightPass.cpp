// The projector lights' pass: after the opaque scene, each projector the
// view sees throws its texture (or its video's frame) onto its receivers,
// added with the depth test EQUAL. A projector that casts shadows is drawn
// by the shadow-volume pass instead: the stencil is reset to 1, its
// receivers that cast volumes count them in, and its light is added only
// where the stencil is still 1.
#include "TerrainWorld/ProjectorPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/LitNodes.h"
#include "TerrainWorld/ShadowLightPass.h"
#include "TerrainWorld/ShadowScissor.h"
#include "TerrainWorld/ShadowVolumeView.h"
#include "TerrainWorld/WorldFrame.h"

#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFXRenderPass.h"

#include "World/ModelNode.h"

#include <algorithm>
#include <vector>

namespace Vask {

// Filters the view's projectors, adds the light of the plain ones at once, and queues those with
// shadows to follow through a shadow map or stencil volumes. A light's brushes and terrain leaves
// stay on the light until the projector stamp moves on, while its model nodes are gathered again
// for each draw. The paths share m_ProjectorGather, m_aLitNodes and the shadow lights' render
// manager, so one light must be gathered and drawn before the next begins. DrawProjectorReceivers
// is where they meet; it leaves depth writing off, and the pass that called it turns it back on.
ConVar r_shadowmapsize("r_shadowmapsize", 1024);

namespace {

constexpr uint32_t PROJECTOR_PASS_CONDITION = CONDITION_LIGHT_PASS | (1u << CONDITION_PROJECTOR_LIGHTS_SHIFT);
constexpr uint32_t PROJECTOR_SHADOW_MAP_CONDITION = PROJECTOR_PASS_CONDITION | (1u << CONDITION_SHADOWS_SHIFT);
// Has to match the length of m_aShadowMapSampling, because it tells the shader constants how many
// rows to read from that array.
constexpr uint16_t SHADOW_MAP_SAMPLING_ROWS = 3;
// Flags of a projector light the pass reads.
constexpr uint32_t PROJECTOR_LIGHTS_NODES = 0x2;
constexpr uint32_t PROJECTOR_LIGHTS_TERRAIN = 0x4;
constexpr uint32_t PROJECTOR_NO_ROOM_GATE = 0x8;
constexpr uint32_t PROJECTOR_SHADOW_VOLUMES = 0x20;
// Wins over PROJECTOR_SHADOW_VOLUMES when a light carries both flags.
constexpr uint32_t PROJECTOR_SHADOW_MAP = 0x40;
constexpr uint32_t PROJECTOR_MAIN_VIEW_ONLY = 0x80;
// While the frame's interiors are hidden, such a light is still drawn but without its shadows.
constexpr uint32_t PROJECTOR_PLAIN_WHEN_HIDDEN = 0x200;
// The video options' lowest shadow qualities: no shadows at all.
constexpr int32_t SHADOW_MAP_SIZE_OFF = 1;
// Brush options that never cast a projector's volumes.
constexpr uint16_t PROJECTOR_CASTER_SKIPS = 0x1000 | BRUSH2_UNPLACED;
// With the frame stamp's low 24 bits added, the result lies between -0x40000000 and -0x3F000001,
// so it can't equal a leaf stamp of zero or more.
constexpr int32_t PROJECTOR_LEAF_STAMP_BASE = -0x40000000;

// The portal must be open, touch the light's box and show in both the camera's and the projector's
// frustum. A null portal counts as unseen, and the null test has to stay first because the others
// read the portal.
bool PortalSeenForProjector(Camera* camera, Portal* portal, ProjectorLight* light)
{
    return portal && portal->IsOpen() && BoxesTouch(portal->m_Bounds, light->m_Box) &&
           camera->IsBoxVisible(portal->m_Bounds, nullptr) && light->m_Camera.IsBoxVisible(portal->m_Bounds, nullptr);
}

}  // namespace

// Gathers without looking at the stamp: callers compare the light's stamp with the host's first,
// so that an unchanged light costs no query.
void ProjectorPass::RefreshProjectorReceivers(ProjectorLight* light)
{
    // This is the pass's one shared gatherer, which GatherProjectorNodes also fills. The results
    // are therefore copied into the light's own lists, where they outlast the next light's
    // gathering.
    GatherOwner& owner = m_ProjectorGather;
    owner.frustum = &light->m_Camera;
    owner.box = light->m_Box;
    owner.area = light->GetArea();
    owner.flags = ((light->m_dwFlags & PROJECTOR_LIGHTS_TERRAIN) ? GatherOwner::TERRAIN_LEAVES : 0u) |
                  ((light->m_dwFlags & ProjectorPlacement::NOT_PORTAL_SPANNING) ? GatherOwner::NO_WALK : 0u);
    m_pHost->GatherVisibleBrushes(&owner);
    light->m_aBrushReceivers.Reset();
    for (Brush* brush : owner.brushes)
        light->m_aBrushReceivers.Add(brush);
    light->m_aTerrainLeaves.Reset();
    for (TerrainLeaf* leaf : owner.leaves)
        light->m_aTerrainLeaves.Add(leaf);
    // Marks the lists as current. Without it the light would gather its receivers again on each
    // draw.
    light->m_dwStamp = m_pHost->ProjectorStamp();
}

bool ProjectorPass::ProjectorPassesRoomGate(Camera* camera, ProjectorLight* light, bool indoorOnly)
{
    VisArea* cameraRoom = m_pHost->ViewFrame().cameraVisArea;
    VisArea* home = light->GetArea();
    // A light with neither a room nor links passes, as nothing ties it to a place. The last test
    // also passes when both rooms are null, that is, when camera and light are both outside any
    // room.
    if ((light->m_dwFlags & PROJECTOR_NO_ROOM_GATE) || (light->m_nSeen == 0 && !home) || home == cameraRoom)
        return true;
    // A light in another room needs one suitable portal of that room. With no portals, or none
    // seen, it is dropped whatever indoorOnly says.
    if (home) {
        const uint16_t* portals = home->GetPortals();
        for (int32_t i = 0; i < home->GetPortalCount(); ++i)
            if (PortalSeenForProjector(camera, m_pHost->PortalAt(portals[i]), light))
                return true;
        return false;
    }
    // From here on the light has no room of its own but is linked to some. Only an indoor-only
    // view asks whether the camera's room is among them.
    if (!indoorOnly)
        return true;
    // The camera's room can't be null here: the light's is, and two nulls have already passed
    // above. A link without a room therefore never matches.
    for (int32_t i = 0; i < light->m_nSeen; ++i)
        if (light->m_aSeenLinks[i].m_pArea == cameraRoom)
            return true;
    return false;
}

// The list keeps pointers into the pass's own members, so it stays valid after the return, but
// binding another projector overwrites it.
void ProjectorPass::BindProjectorLight(ProjectorLight* light)
{
    RenderLight& out = m_ProjectorRenderLight;
    out.kind = LIGHT_DIRECTIONAL;
    out.color[0] = light->m_afColour[0];
    out.color[1] = light->m_afColour[1];
    out.color[2] = light->m_afColour[2];
    // Negated because the light vector points from the surface back to the light: a projector
    // facing (0, -1, 0) gives (0, 1, 0).
    const Vec3 towards = -light->m_Camera.m_vDirection;
    out.vector[0] = towards.x;
    out.vector[1] = towards.y;
    out.vector[2] = towards.z;
    m_aProjectorLightRows[0] = float4{light->m_afColour[0], light->m_afColour[1], light->m_afColour[2], 1.0f};
    m_aProjectorLightRows[1] = float4{1.0f, 0.0f, 0.0f, 0.0f};
    m_ProjectorLightList.lights[0] = &out;
    m_ProjectorLightList.count = 1;
    m_ProjectorLightList.colors = &m_aProjectorLightRows[0].x;
    m_ProjectorLightList.extra = &m_aProjectorLightRows[1].x;
}

void ProjectorPass::GatherProjectorNodes(ProjectorLight* light)
{
    // Emptied before the flag is tested, so a light that leaves model nodes alone can't inherit
    // those of the light before it.
    m_aLitNodes.Reset();
    if (!(light->m_dwFlags & PROJECTOR_LIGHTS_NODES))
        return;
    GatherOwner& owner = m_ProjectorGather;
    owner.frustum = &light->m_Camera;
    owner.box = light->m_Box;
    owner.area = light->GetArea();
    owner.flags = (light->m_dwFlags & ProjectorPlacement::NOT_PORTAL_SPANNING) ? GatherOwner::NO_WALK : 0u;
    const int32_t count = m_pHost->GatherLitObjects(&owner);
    for (int32_t i = 0; i < count; ++i) {
        Node* node = static_cast<Node*>(m_pHost->GetQueryResult(i)->m_pOwner);
        // The kind has to be checked before the cast below, since the query may return entries
        // owned by other nodes, or by none.
        if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden() || !node->m_pWorldData)
            continue;
        auto* model = static_cast<ModelNode*>(node);
        // Outside the projector's frustum a node neither casts nor takes
        // its light.
        if (model->m_Model.GetLoadedModel() && light->m_Camera.IsBoxVisible(model->m_Bounds, nullptr))
            m_aLitNodes.Add(model);
    }
}

void ProjectorPass::AddLitNodes(RenderManager& manager, const RenderParams& params)
{
    const uint32_t frameStamp = m_pHost->ViewFrame().frameStamp;
    ForEachDrawnLitNode(m_aLitNodes, frameStamp, [&](ModelNode* model, ModelNode* owner, int32_t lod) {
        // A copy for each part, so that one owner's tint doesn't carry over to the next. What
        // rides on a node takes the tint of the owner passed with it.
        RenderParams own = params;
        own.colorModulation = owner->m_dwTint;
        manager.AddMeshPart(&model->m_Model, &own, nullptr, lod);
    });
}

// Uses the same drawn-this-frame tests as DrawProjectorReceivers, so the boxes cover what will
// take the light. GatherProjectorNodes must have run for this light first.
void ProjectorPass::CollectReceiverBoxes(ProjectorLight* light, bool terrainOn)
{
    GrowArray<BoundingBox>& boxes = m_pVolumes->m_aReceiverBoxes;
    boxes.Reset();
    const uint32_t frameStamp = m_pHost->ViewFrame().frameStamp;
    for (Brush* brush : light->m_aBrushReceivers)
        if (brush->m_dwDrawnFrame == frameStamp)
            boxes.Add(brush->m_WorldBox);
    ForEachDrawnLitNode(m_aLitNodes, frameStamp, [&](ModelNode* model, ModelNode* owner, int32_t) {
        boxes.Add(LitNodeBox(*model, model != owner));
    });
    const Terrain* terrain = m_pHost->LevelTerrain();
    if (terrainOn && terrain && light->m_aTerrainLeaves.Count() > 0) {
        // Starting from a real leaf's box avoids the need for an empty one. The loop takes the
        // first leaf in again, which changes nothing.
        BoundingBox ground = terrain->GetLeafBox(static_cast<const TerrainLeaf*>(light->m_aTerrainLeaves[0]));
        for (void* leaf : light->m_aTerrainLeaves)
            BoxTakeIn(ground, terrain->GetLeafBox(static_cast<const TerrainLeaf*>(leaf)));
        boxes.Add(ground);
    }
}

void ProjectorPass::DrawProjectorReceivers(ProjectorLight* light, Texture* texture, bool terrainOn,
                                           const float4* shadowSampling, bool withNodes)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    RenderManager& manager = m_pVolumes->LightRenderManager();
    const WorldFrame& f = m_pHost->ViewFrame();
    // The manager is shared, so items left from the previous light or its caster draw must go
    // before this light's are added.
    manager.Reset();
    BindProjectorLight(light);
    manager.lights = &m_ProjectorLightList;
    // Held by reference: the manager and the terrain are given its address, so it has to stay put
    // until the draws below are done.
    const Matrix& textureMatrix = light->GetTextureMatrix(static_cast<int32_t>(f.frameStamp));
    manager.textureProjection = &textureMatrix;
    RenderParams params;
    params.flags = SUBMIT_LIGHTMAP;
    params.lightmap = texture;
    params.condition = shadowSampling ? PROJECTOR_SHADOW_MAP_CONDITION : PROJECTOR_PASS_CONDITION;
    params.psData = shadowSampling;
    params.psCount = shadowSampling ? SHADOW_MAP_SAMPLING_ROWS : 0;
    for (Brush* brush : light->m_aBrushReceivers) {
        // A brush not drawn this frame left no depth in the scene for the EQUAL test to match.
        if (brush->m_dwDrawnFrame != f.frameStamp)
            continue;
        params.colorModulation = brush->m_dwColour;
        manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
    }
    if (withNodes) {
        // The brush loop leaves the last brush's colour in the shared parameters, so the default
        // is put back before the nodes use them.
        params.colorModulation = RenderParams{}.colorModulation;
        AddLitNodes(manager, params);
    }
    // The source is scaled by its alpha and added to the scene: 0.5 at alpha 0.5 over 0.25 gives
    // 0.5.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    server->SetZWrite(false);
    if (manager.HasItems(QUEUE_OPAQUE | QUEUE_ALPHA_TEST)) {
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
        manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
        manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    }
    if (manager.HasItems(QUEUE_ALPHA_BLEND)) {
        // Blended surfaces may have left no depth of their own, in which case EQUAL would reject
        // them. LESSEQUAL still hides them behind nearer opaque ones.
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        manager.SortQueues(QUEUE_ALPHA_BLEND, SORT_PASS_TEXTURE);
        manager.blendOverride = true;
        manager.Render(QUEUE_ALPHA_BLEND);
        manager.blendOverride = false;
    }
    // The manager outlives this call, so it must not keep the addresses of this light's matrix and
    // list.
    manager.textureProjection = nullptr;
    manager.lights = nullptr;

    // The ground under the projector: its leaves marked for this light's
    // pass and drawn with the projector's technique.
    Terrain* terrain = m_pHost->LevelTerrain();
    if (terrainOn && terrain && light->m_aTerrainLeaves.Count() > 0) {
        // Frame stamp 0x01000005 keeps only its low 24 bits, 5, and gives -0x3FFFFFFB.
        const int32_t stamp = PROJECTOR_LEAF_STAMP_BASE + static_cast<int32_t>(f.frameStamp & 0xFFFFFF);
        for (void* leaf : light->m_aTerrainLeaves)
            terrain->SetLeafStamp(static_cast<TerrainLeaf*>(leaf), stamp);
        // Set again because the blended queue may have left LESSEQUAL, or both queues may have
        // been empty.
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
        terrain->SetShaderInput(TERRAIN_INPUT_PROJECTION_2, &textureMatrix);
        terrain->SetShaderInput(TERRAIN_INPUT_SHADOW_MAP_2, texture);
        TerrainLeafPass pass;
        pass.camera = f.currentCamera;
        pass.leaves = reinterpret_cast<TerrainLeaf* const*>(light->m_aTerrainLeaves.Data());
        pass.leafCount = light->m_aTerrainLeaves.Count();
        pass.stamp = stamp;
        pass.key = PROJECTOR_PASS_CONDITION;
        terrain->DrawLeafPass(pass);
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
}

// Order matters for shadowed lights: they are only queued in the loop, and their passes run once
// the plain ones are done. A shadowed light that may not cast in this view falls through and is
// drawn plainly.
void ProjectorPass::RenderProjectorLights(float dt, bool indoorOnly)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    const GrowArray<ProjectorPlacement*>& projectors = m_pHost->VisibleObjects().projectors;
    if (projectors.Count() == 0 || !camera || !server)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    m_pVolumes->BeginLightPass(camera);
    m_aShadowMapProjectors.Reset();
    m_aShadowVolumeProjectors.Reset();
    // A map size of 1 turns off both kinds of shadow. A size of 0 or less does not: the map pass
    // then returns false and its lights are drawn with volumes.
    const bool shadowsAllowed = (static_cast<uint32_t>(f.viewMask) & VIEW_SHADOWS) && r_shadowvolumes.GetBool() &&
                                r_shadowmapsize.GetInt() != SHADOW_MAP_SIZE_OFF;
    const bool terrainOn = r_terrain.GetBool() && m_pHost->LevelTerrain();

    for (ProjectorPlacement* placement : projectors) {
        // Asked before anything is read through the pointer, so an entry that has left the world's
        // list is skipped without being touched.
        if (!m_pHost->HoldsProjector(placement))
            continue;
        auto* light = static_cast<ProjectorLight*>(placement);
        if ((light->m_dwFlags & ProjectorLight::DISABLED) || (light->m_dwFlags & PROJECTOR_CULLED) ||
            (f.viewMask != VIEW_MAIN && (light->m_dwFlags & PROJECTOR_MAIN_VIEW_ONLY)))
            continue;
        if (!ProjectorPassesRoomGate(camera, light, indoorOnly))
            continue;
        if (!camera->ArePointsVisible(light->m_avCorners, 8, nullptr))
            continue;
        // Both limits are compared with the squared distance: a value of 2500 cuts off beyond 50
        // units. At 0.01 or less there is no limit. Past the second distance the light stays but
        // loses its shadows.
        const float distanceSq = DistanceSq(camera->m_vPosition, light->m_vPosition);
        if (light->m_fVisibleDistance > 0.01f && light->m_fVisibleDistance < distanceSq)
            continue;
        if (shadowsAllowed && !((light->m_dwFlags & PROJECTOR_PLAIN_WHEN_HIDDEN) && f.interiorsHidden) &&
            (light->m_dwFlags & (PROJECTOR_SHADOW_MAP | PROJECTOR_SHADOW_VOLUMES)) &&
            (light->m_fSecondDistance <= 0.01f || distanceSq < light->m_fSecondDistance)) {
            if (light->m_dwFlags & PROJECTOR_SHADOW_MAP)
                m_aShadowMapProjectors.Add(light);
            else
                m_aShadowVolumeProjectors.Add(light);
            // Queued lights must not reach the plain draw below, or their light would be added
            // twice.
            continue;
        }
        if (light->m_dwStamp != m_pHost->ProjectorStamp())
            RefreshProjectorReceivers(light);
        GatherProjectorNodes(light);
        DrawProjectorReceivers(light, light->GetTexture(), terrainOn, nullptr, true);
    }

    // The shadow-map projectors fall back to volumes when no map can be
    // drawn.
    if (m_aShadowMapProjectors.Count() > 0 &&
        !RenderShadowMappedLights(dt, m_aShadowMapProjectors.Data(), m_aShadowMapProjectors.Count()))
        RenderShadowVolumeLights(dt, m_aShadowMapProjectors.Data(), m_aShadowMapProjectors.Count());
    // Kept apart from the fallback above, so volume lights are drawn whether or not the maps
    // succeeded.
    if (m_aShadowVolumeProjectors.Count() > 0)
        RenderShadowVolumeLights(dt, m_aShadowVolumeProjectors.Data(), m_aShadowVolumeProjectors.Count());

    // Reached even when no projector passed the tests, because BeginLightPass has already run by
    // then.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
}

// Each light takes a full turn: stencil made ready, volumes counted, light added. Counting two
// lights together would let one's shadows darken the other.
void ProjectorPass::RenderShadowVolumeLights(float /*dt*/, ProjectorLight* const* lights, int32_t count)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    if (!camera || !server || count <= 0 || !m_pVolumes->HasDrawRanges())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    ShadowVolumeView view;
    m_pVolumes->BeginShadowVolumes(camera, view);
    // The casters draw their volumes only where the projector's receivers
    // can take their shadows.
    m_pVolumes->AimReceiverClip(camera, view);
    const auto markPass = [&](const char* label) {
        if (f.viewMask == VIEW_MAIN)
            Gfx::MarkPass(device, label);
    };
    // Read before the volume states change it. The starting value stands if the device can't
    // report its state.
    DWORD viewCulling = D3DCULL_CCW;
    device->GetRenderState(D3DRS_CULLMODE, &viewCulling);
    const bool terrainOn = r_terrain.GetBool() && m_pHost->LevelTerrain();
    // The first light can't rely on what the stencil holds. Later ones clear only if the previous
    // DrawShadowVolumes returned true.
    bool needClear = true;
    for (int32_t i = 0; i < count; ++i) {
        ProjectorLight* light = lights[i];
        if (light->m_dwStamp != m_pHost->ProjectorStamp())
            RefreshProjectorReceivers(light);
        // Clears the stencil alone. The scene's depth must survive, since the light is matched
        // against it with EQUAL.
        if (needClear)
            device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);

        // The receivers that cast volumes, and the model nodes in the
        // light's frustum that do, count them into the stencil.
        GatherProjectorNodes(light);
        // The boxes depend on the nodes just gathered. The view only points at the shared list, so
        // it is aimed again for each light.
        if (view.clipToReceivers) {
            CollectReceiverBoxes(light, terrainOn);
            view.receiverBoxes = m_pVolumes->m_aReceiverBoxes.Data();
            view.receiverBoxCount = m_pVolumes->m_aReceiverBoxes.Count();
        }
        markPass("projector volumes");
        m_pVolumes->AimShadowVolumes(camera, light->m_vPosition, view);
        m_pVolumes->SetShadowVolumeStates(view);
        bool unplaced = false;
        needClear =
            m_pVolumes->DrawShadowVolumes(camera, view, light->m_vPosition, light->m_Camera.m_fFar,
                                          light->m_aBrushReceivers.Data(), light->m_aBrushReceivers.Count(), false,
                                          PROJECTOR_CASTER_SKIPS, &unplaced, m_aLitNodes.Data(), m_aLitNodes.Count());
        // Must come between the volumes and the light: it ends the volume states and is handed the
        // culling mode saved above.
        m_pVolumes->EndShadowVolumeStates(view, viewCulling);

        // The light where the stencil is still 1.
        markPass("projector lights");
        // The volumes use a projection of their own. The light needs the camera's, or its depths
        // might not equal the scene's; the volume projection then returns for the next light.
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
        DrawProjectorReceivers(light, light->GetTexture(), terrainOn, nullptr, true);
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(view.volumeProjection.m));
    }
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
}

void ProjectorPass::DrawReceiversAhead(Camera* camera, const GrowArray<ProjectorLight*>& lights,
                                       const GrowArray<ModelNode*>& nodes)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera || lights.Count() == 0)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const bool terrainOn = r_terrain.GetBool() && m_pHost->LevelTerrain();
    // The draws below overwrite the nodes' level, so the present values are kept here in list
    // order and put back at the end.
    std::vector<uint8_t> far;
    far.reserve(static_cast<size_t>(nodes.Count()));
    for (ModelNode* node : nodes)
        far.push_back(node->m_byFar);
    m_pVolumes->BeginLightPass(camera);
    // Both stencil settings are run for the whole list of lights, the one with the test first.
    for (const bool stencil : {true, false}) {
        if (stencil) {
            ShadowLightPass::StartVolumeStencil(device);
            m_pVolumes->EndShadowVolumeStates(ShadowVolumeView{}, D3DCULL_CCW);
        } else {
            device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        }
        for (ProjectorLight* light : lights) {
            if (light->m_dwStamp != m_pHost->ProjectorStamp())
                RefreshProjectorReceivers(light);
            for (const uint8_t level : {uint8_t{0}, uint8_t{1}}) {
                // Filled by hand instead of by GatherProjectorNodes, so that nodes outside the
                // projector's frustum are drawn as well.
                m_aLitNodes.Reset();
                if (light->m_dwFlags & PROJECTOR_LIGHTS_NODES) {
                    for (ModelNode* node : nodes) {
                        // The level is stored on the node itself, so it has to be set before the
                        // draw that reads it.
                        node->m_byFar = level;
                        m_aLitNodes.Add(node);
                    }
                }
                // The brushes and the ground once; the nodes at both levels.
                if (level == 0 || m_aLitNodes.Count() > 0)
                    DrawProjectorReceivers(light, light->GetTexture(), terrainOn && level == 0, nullptr, true);
            }
        }
    }
    // Relies on the node list keeping its order since the values were saved.
    size_t k = 0;
    for (ModelNode* node : nodes)
        node->m_byFar = far[k++];
    // Leaves neither the node list nor the manager holding entries from this early draw.
    m_aLitNodes.Reset();
    m_pVolumes->LightRenderManager().Reset();
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    server->SetZWrite(true);
}

}  // namespace Vask
