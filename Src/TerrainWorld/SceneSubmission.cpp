// The scene submission of a view: the visible brushes and model nodes become
// items of the render manager's queues, each with the light it receives (a
// lightmap, or up to eight lights with the sun first), the ambient colour of
// its room and its tint. On the way the fog volumes and the water surfaces
// are set aside for their passes and the decal managers of what is drawn are
// collected for the decal pass.
#include "TerrainWorld/TerrainWorld.h"

#include "MeshSystem/Model.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace Vask {

// Turns a view's visible brushes and model nodes into AddMeshPart calls on the render manager.
// Both submission loops first rebuild the shared sun light, then for each object refresh its
// stored light list if it is flagged, let SetLightParams turn that list into condition bits and a
// light set, and queue the mesh. The manager's lights and ambient are shared state, so they are
// set before the mesh they belong to, and the world's ambient is put back after the loop. Light
// sets built in the frame's arena must stay there until the queues holding them are drawn.
ConVar r_detshadow("r_detshadow", true);
ConVar r_shadowrecieve("r_shadowrecieve", true);
ConVar r_rimlighting("r_rimlighting", true);

namespace {

constexpr uint32_t SET_LIGHTS_SUN_FIRST = 0x1;
constexpr uint32_t SET_LIGHTS_LIGHTMAP_ONLY = 0x8;

// Render flags of the condition effects (the shading of a submission).
constexpr uint32_t SHADING_LIGHTMAP = 4;
constexpr uint32_t SHADING_LIGHTMAP_ONLY = 16;
constexpr uint32_t SHADING_LIGHTMAP_DIRECT = 32;
constexpr uint32_t SHADING_RIM = 64;

// A brush outside the rooms that may take the sun's shadow (the same bit
// gives it its distance fade).
constexpr uint32_t BRUSH_SUN_SHADOW_RECEIVER = BRUSH_DISTANCE_FADE;

constexpr float NEAR_CAMERA_SQ = MODEL_NODE_NEAR_DISTANCE_SQ;
constexpr float NODE_TINT_INTERVAL = 0.1f;

// Only two different areas stop a light; a missing area on either side lets it pass. That is why
// GatherBrushLights needs a further test for a brush outside every room.
bool LightPassesEnvironment(const Light& light, const VisArea* area)
{
    return !light.m_pArea || !area || light.m_pArea == area;
}

}  // namespace

// The light's colour, position and attenuation rows as the render manager
// reads them.
void FillRenderLight(const Light& light, RenderLight& out, float4& colour, float4& extra)
{
    out.kind = LIGHT_POINT;
    out.color[0] = light.m_afColourB[0];
    out.color[1] = light.m_afColourB[1];
    out.color[2] = light.m_afColourB[2];
    out.vector[0] = light.m_vPosition.x;
    out.vector[1] = light.m_vPosition.y;
    out.vector[2] = light.m_vPosition.z;
    // The colour goes out twice, in the light and in its row, and the two must agree. For the
    // attenuation row, m_fFalloff 4 and m_fInvRange 0.1 give a third term of 4 * 0.1 * 0.1 = 0.04.
    colour = float4{light.m_afColourB[0], light.m_afColourB[1], light.m_afColourB[2], 1.0f};
    // Full strength at the light, falling off with the square of the
    // distance over its range.
    extra = float4{1.0f, 0.0f, light.m_fFalloff * light.m_fInvRange * light.m_fInvRange, 0.0f};
}

// Condition and render flags restart from zero here, so callers must add their own bits (rim,
// detail, shadows) after this call. The chosen set is left in manager.lights for the AddMeshPart
// that follows.
void TerrainWorld::SetLightParams(const ObjectLights& lights, RenderParams& params, Texture* lightmap, uint32_t flags)
{
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    params.condition = 0;
    params.renderFlags = 0;
    if (lightmap) {
        params.lightmap = lightmap;
        params.flags |= SUBMIT_LIGHTMAP;
        params.renderFlags = (flags & SET_LIGHTS_LIGHTMAP_ONLY) ? SHADING_LIGHTMAP_ONLY : SHADING_LIGHTMAP;
    }
    // A list gathered with the sun counts it as entry 0 but stores no Light there. Such a list
    // must come with SET_LIGHTS_SUN_FIRST, or the loop below would read entry 0 as a lamp.
    const bool sunFirst = (flags & SET_LIGHTS_SUN_FIRST) && lights.sunFirst;
    const int32_t n = std::min(lights.count, OBJECT_MAX_LIGHTS);
    // An empty list still gets the sun's set under a lightmap, but with no light counted in the
    // condition. Without a lightmap, SET_LIGHTS_SUN_FIRST makes it one directional light, even if
    // the list was gathered without the sun.
    if (n == 0) {
        if (lightmap) {
            manager.lights = &f.sunLightSet;
        } else if (flags & SET_LIGHTS_SUN_FIRST) {
            manager.lights = &f.sunLightSet;
            params.condition |= 1u << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
        } else {
            manager.lights = nullptr;
        }
        return;
    }
    // The sun alone reuses the frame's shared set and takes nothing from the arena.
    if (n == 1 && sunFirst) {
        manager.lights = &f.sunLightSet;
        params.condition |= 1u << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
        return;
    }

    // The set and its rows from the frame's arena: the set first, then the
    // colour and attenuation rows.
    constexpr int32_t SET_ROWS = static_cast<int32_t>((sizeof(FrameLightSet) + sizeof(float4) - 1) / sizeof(float4));
    // SET_ROWS rounds the set's size up to whole 16-byte rows: a set of 100 bytes would take (100
    // + 15) / 16 = 7 rows, and three lights would add three colour and three attenuation rows, 13
    // in all.
    float4* rows = f.arena.Take(SET_ROWS + 2 * n);
    // Built in place in arena memory, so it must not be deleted; it lasts until the arena is
    // rewound.
    auto* set = new (rows) FrameLightSet();
    float4* colours = rows + SET_ROWS;
    float4* extras = colours + n;
    for (int32_t i = 0; i < n; ++i) {
        if (i == 0 && sunFirst) {
            set->lights[0] = f.sunLight;
            colours[0] = float4{f.sunColour[0], f.sunColour[1], f.sunColour[2], 1.0f};
            extras[0] = float4{f.sunExtra[0], f.sunExtra[1], f.sunExtra[2], f.sunExtra[3]};
        } else {
            FillRenderLight(*lights.lights[i], set->lights[i], colours[i], extras[i]);
        }
        // The list points into the set that contains it, so the set must not be copied or moved
        // once filled.
        set->list.lights[i] = &set->lights[i];
    }
    set->list.count = n;
    set->list.colors = &colours[0].x;
    set->list.extra = &extras[0].x;
    // Three entries with the sun first count as two point lights and one directional light;
    // without the sun they count as three point lights.
    if (sunFirst) {
        params.condition |= static_cast<uint32_t>(n - 1) << CONDITION_POINT_LIGHTS_SHIFT;
        params.condition |= 1u << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
    } else {
        params.condition |= static_cast<uint32_t>(n) << CONDITION_POINT_LIGHTS_SHIFT;
    }
    manager.lights = &set->list;
}

// Draws through the ordinary SubmitModelNodes, so the condition bits are made just as for a normal
// view. To do so it shortens the visible node list and overwrites the lights and flags of the
// records left in it, then restores both; nothing else may rely on that list while this runs.
void TerrainWorld::DrawModelNodesUnderEveryLighting(Camera* camera, Texture* sunShadow)
{
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    GrowArray<NodeData*>& nodes = m_vis.visible.nodes;
    // The lamps a node can stand in: those lit by the usual passes (a light
    // that casts shadows lights through the shadow lights' passes), on or
    // off now, as a script may switch one on.
    Light* lamps[ObjectLights::MAX];
    int32_t lampCount = 0;
    for (Light* light : m_apLights)
        if (light && !(light->m_dwFlags & LIGHT_CASTS) && lampCount < ObjectLights::MAX)
            lamps[lampCount++] = light;
    const bool sunReaches = m_levelFile.env.hasOutdoor && m_levelFile.env.sunDefined;

    // Nodes of one model in one skin draw with the same programs: one of
    // them stands for all (a node whose attachments bring another model
    // too). The list comes back whole after.
    const std::vector<NodeData*> all(nodes.begin(), nodes.end());
    std::vector<std::pair<const Model*, int32_t>> models;
    const auto firstOf = [&](const ModelNode& node) {
        const std::pair<const Model*, int32_t> key{node.m_Model.GetLoadedModel(), node.m_Model.GetSkin()};
        // A model that is not loaded is refused without being recorded; a pair already recorded is
        // refused as a duplicate.
        if (!key.first || std::find(models.begin(), models.end(), key) != models.end())
            return false;
        models.push_back(key);
        return true;
    };
    nodes.Reset();
    for (NodeData* record : all) {
        auto* node = static_cast<Node*>(record->m_Entry.m_pOwner);
        if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden())
            continue;
        auto* model = static_cast<ModelNode*>(node);
        bool stands = firstOf(*model);
        // The call to firstOf stands before the test of stands on purpose: the other way round,
        // the short circuit would skip it once the node qualifies, and the attached model would
        // not be recorded.
        for (ModelNode* child = model->GetFirstAttached(); child; child = child->GetNextAttached())
            stands = (!child->IsHidden() && firstOf(*child)) || stands;
        if (stands)
            nodes.Add(record);
    }
    std::vector<ObjectLights> ownLights;
    std::vector<uint32_t> ownFlags;
    ownLights.reserve(static_cast<size_t>(nodes.Count()));
    ownFlags.reserve(static_cast<size_t>(nodes.Count()));
    // Lights and flags are saved in list order and restored by the same index, so the shortened
    // list must not change in between.
    for (NodeData* record : nodes) {
        ownLights.push_back(record->m_Lights);
        ownFlags.push_back(record->m_dwFlags);
        // With this flag left set, SubmitModelNodes would gather the node's real lights over the
        // lighting assigned below. The saved flags bring it back, so a later submission still
        // gathers them.
        record->m_dwFlags &= ~NODE_DATA_PLACED;
    }
    // Each lighting the submission tells apart: the sun alone (also what a
    // node without lamps takes), the sun and one to all of the lamps
    // outdoors, one to all of the lamps without the sun.
    for (const bool sun : {true, false}) {
        // The sun takes one of the places. With three lamps and a sun that reaches, the first pass
        // draws with 0 to 3 lamps and the second with 1 to 3, seven lightings in all. Without such
        // a sun, the first pass still runs once with no lamps.
        const int32_t most = sun ? (sunReaches ? std::min(lampCount, ObjectLights::MAX - 1) : 0)
                                 : std::min(lampCount, ObjectLights::MAX);
        for (int32_t count = sun ? 0 : 1; count <= most && nodes.Count() > 0; ++count) {
            ObjectLights lighting;
            lighting.sunFirst = sun;
            lighting.count = count + (sun ? 1 : 0);
            // With the sun first, the lamps move up one place and entry 0 stays unset, as
            // SetLightParams expects.
            for (int32_t i = 0; i < count; ++i)
                lighting.lights[i + (sun ? 1 : 0)] = lamps[i];
            for (NodeData* record : nodes)
                record->m_Lights = lighting;
            BeginManagerFrame(camera, camera->m_fNear, camera->m_fFar);
            manager.SetShadowMap(0, sunShadow);
            // A zero time step adds nothing to the nodes' tint timers, however many lightings are
            // drawn.
            SubmitModelNodes(0.0f, 0.0f);
            manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
            manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
            // The light sets are drawn: their rows are free again.
            f.arena.Rewind();
        }
    }
    // The records are restored while the list still holds exactly those that were changed; only
    // then is the full list rebuilt in its old order.
    size_t k = 0;
    for (NodeData* record : nodes) {
        record->m_Lights = ownLights[k];
        record->m_dwFlags = ownFlags[k++];
    }
    nodes.Reset();
    for (NodeData* record : all)
        nodes.Add(record);
}

// Compacts the result in place: the write index cannot pass the read index, so no unread entry is
// lost. The caller's array must hold LIGHT_QUERY_MAX entries, as the query fills it before the
// filter runs. Without a quadtree the answer is zero.
int32_t TerrainWorld::QueryLights(const BoundingBox& box, QuadTreeObject** out)
{
    const int32_t count = m_opQuadTree ? m_opQuadTree->QueryBox(box, out, LIGHT_QUERY_MAX, TREE_LEVEL_LIGHTS) : 0;
    int32_t lights = 0;
    for (int32_t i = 0; i < count; ++i)
        if (out[i]->m_iKind == ENTRY_KIND_LIGHT || out[i]->m_iKind == ENTRY_KIND_LIGHT_ON_SHADOWED)
            out[lights++] = out[i];
    return lights;
}

// Rebuilds the list from nothing, with the sun or the lightmap's own light in front and the lamps
// after it.
void TerrainWorld::GatherBrushLights(Brush* brush)
{
    ObjectLights& out = brush->m_Lights;
    out = ObjectLights{};
    QuadTreeObject* found[LIGHT_QUERY_MAX];
    const int32_t count = QueryLights(brush->m_WorldBox, found);
    const LightmapRecord* lightmap =
        brush->m_iLightmap >= 0 && brush->m_iLightmap < m_nLightmaps ? &m_aLightmaps[brush->m_iLightmap] : nullptr;
    if (!lightmap) {
        // The count is that of the lights found, before the tests below, so a lamp that is
        // switched off is enough to bring the sun into the list. With nothing found the list stays
        // empty, and the empty case of SetLightParams supplies the sun.
        if (count > 0 && !(brush->m_dwFlags & BRUSH_NO_SUN) && m_levelFile.env.sunDefined) {
            out.sunFirst = true;
            out.count = 1;
        }
    } else if (lightmap->m_apLights[0]) {
        // This light enters without the tests of the loop below, LIGHT_ON included. The loop
        // passes over it if the query finds it too, so it is not listed twice.
        out.lights[out.count++] = lightmap->m_apLights[0];
    }
    // Nothing sorts by distance: when more lights qualify than fit, those the query returned first
    // are kept.
    for (int32_t i = 0; i < count && out.count < ObjectLights::MAX; ++i) {
        Light* light = static_cast<Light*>(found[i]->m_pOwner);
        if (!(light->m_dwFlags & LIGHT_ON) || !LightPassesEnvironment(*light, brush->GetArea()))
            continue;
        // A lamp standing in a room lights nothing outside every room: the
        // house's outer walls reach its light only through their own.
        if (!brush->GetArea() && FindVisAreaAtPoint(light->m_vPosition))
            continue;
        if (lightmap && (!(light->m_dwFlags & LIGHT_LIGHTS_LIGHTMAPPED) || light == lightmap->m_apLights[0]))
            continue;
        // Shadow-casting lights reach the brush through their own passes; listed here they would
        // light it a second time.
        if (light->m_dwFlags & LIGHT_CASTS)
            continue;
        out.lights[out.count++] = light;
    }
}

// Unlike the brush version this makes no room tests: a lamp that is on and casts no shadow counts
// if the box query returns it. The caller settles beforehand whether the sun may apply.
void TerrainWorld::GatherNodeLights(ObjectLights& out, const BoundingBox& box, bool sunAllowed)
{
    out = ObjectLights{};
    QuadTreeObject* found[LIGHT_QUERY_MAX];
    const int32_t count = QueryLights(box, found);
    if (count > 0 && sunAllowed && m_levelFile.env.sunDefined) {
        out.sunFirst = true;
        out.count = 1;
    }
    for (int32_t i = 0; i < count && out.count < ObjectLights::MAX; ++i) {
        Light* light = static_cast<Light*>(found[i]->m_pOwner);
        if ((light->m_dwFlags & LIGHT_ON) && !(light->m_dwFlags & LIGHT_CASTS))
            out.lights[out.count++] = light;
    }
}

// ---------------------------------------------------------------------------
// Brushes

void TerrainWorld::SubmitBrushes()
{
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    // The main view needs the exact mask, so VIEW_MAIN together with another bit does not count,
    // whereas decals need only their own bit.
    const bool mainView = f.viewMask == VIEW_MAIN;
    const bool decals = (static_cast<uint32_t>(f.viewMask) & VIEW_DECALS) != 0;
    PrepareSunLight();
    // The loop overwrites the manager's ambient room by room, so the world's values are kept here
    // for the end. Tracking the last packed colour spares the conversion for neighbours in the
    // list that share one.
    const float worldAmbient[4] = {manager.ambient[0], manager.ambient[1], manager.ambient[2], manager.ambient[3]};
    const uint32_t worldPacked = manager.ambientPacked;
    uint32_t lastPacked = worldPacked;
    // The receivers read the sun's shadow texture through its matrix.
    manager.shadowMatrix1 = &f.sunShadowMatrix;
    const bool sunShadow = f.sunShadowDrawn;

    for (Brush* brush : m_vis.visible.brushes) {
        if (brush->m_dwFlags & BRUSH_CULLED)
            continue;
        // Fog volumes leave before the view test and the frame stamp. A water surface further down
        // is stamped in whichever view reaches it, but set aside only in the main one.
        if (brush->m_dwFlags & BRUSH_FOG_VOLUME) {
            f.fogVolumes.Add(brush);
            continue;
        }
        if (!mainView && (brush->m_wStateWord & BRUSH_STATE_MAIN_VIEW_ONLY))
            continue;
        brush->m_dwDrawnFrame = f.frameStamp;
        if (brush->m_pWaterSector) {
            if (mainView)
                f.reflectingSurfaces.Add(brush);
            continue;
        }
        if (!brush->GetLoadedModel())
            continue;
        if (decals)
            CollectDecalManagers(brush->GetDecalManagers());
        // The stored list is reused from frame to frame, so a change in the lamps shows on this
        // path only after the flag is set again.
        if (brush->m_dwFlags & BRUSH_RENDER_OUT_OF_DATE) {
            GatherBrushLights(brush);
            brush->m_dwFlags &= ~BRUSH_RENDER_OUT_OF_DATE;
        }

        // The ambient of the brush's room (or of the world outside).
        const uint32_t packed = BrushAmbientColour(brush);
        if (packed != lastPacked) {
            SetManagerAmbient(packed);
            lastPacked = packed;
        }

        RenderParams params;
        params.colorModulation = brush->m_dwColour;
        const LightmapRecord* lightmap = brush->m_iLightmap >= 0 && brush->m_iLightmap < m_nLightmaps
                                             ? &m_aLightmaps[brush->m_iLightmap]
                                             : nullptr;
        // The sun flag follows BRUSH_NO_SUN exactly as GatherBrushLights does; the two must agree,
        // since a list holding the sun has no lamp in entry 0.
        if (!lightmap) {
            SetLightParams(brush->m_Lights, params, nullptr,
                           (brush->m_dwFlags & BRUSH_NO_SUN) ? 0 : SET_LIGHTS_SUN_FIRST);
        } else if (lightmap->m_pDirectmap) {
            SetLightParams(brush->m_Lights, params, lightmap->m_pLightmap, 0);
            // This replaces the shading that SetLightParams has just written, so it must come
            // after that call. The brush's own colour is dropped for the neutral one in this case.
            params.renderFlags = SHADING_LIGHTMAP_DIRECT;
            params.ldirectmap = lightmap->m_pDirectmap;
            params.colorModulation = NEUTRAL_MODULATION;
        } else {
            SetLightParams(brush->m_Lights, params, lightmap->m_pLightmap,
                           (brush->m_dwFlags & BRUSH_LIGHTMAP_ONLY) ? SET_LIGHTS_LIGHTMAP_ONLY : 0);
        }
        if (brush->m_pEnvironmentSample && brush->m_pEnvironmentSample->m_pTexture) {
            params.flags |= SUBMIT_ENVMAP;
            params.envmap = brush->m_pEnvironmentSample->m_pTexture;
        }
        // Outdoors, the sun's shadow falls on it where the shadow texture
        // covers it.
        if (brush->m_dwFlags & BRUSH_SUN_SHADOW_RECEIVER) {
            // The detail condition is set for each such brush, while the shadow bits also need a
            // shadow texture drawn this frame and a box that touches the area it covers.
            params.condition |= CONDITION_DETAIL;
            if (sunShadow && BoxesTouch(brush->m_WorldBox, f.sunShadowBox)) {
                params.flags |= SUBMIT_SHADOW_MAP_1;
                params.condition |= 1u << CONDITION_SHADOWS_SHIFT;
                params.psData = &m_sunShadow.m_afBrushShadowReceiver;
                params.psCount = 1;
            }
        }
        manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
        ++f.submittedBrushes;
    }
    // The saved floats are copied back instead of being unpacked from the packed colour, which has
    // only 8 bits a channel and would force the fourth component to 1.
    if (lastPacked != worldPacked) {
        std::copy(worldAmbient, worldAmbient + 4, manager.ambient);
        manager.ambientPacked = worldPacked;
    }
}

// ---------------------------------------------------------------------------
// Model nodes

void TerrainWorld::SubmitModelNodes(float time, float dt)
{
    RenderManager& manager = *m_opRenderManager;
    WorldFrame& f = m_frame;
    Camera* camera = f.currentCamera;
    const bool decals = (static_cast<uint32_t>(f.viewMask) & VIEW_DECALS) != 0;
    const bool rim = r_rimsunlightfactor.GetFloat() > 0.0f && r_rimlighting.GetBool();
    PrepareSunLight();
    const float worldAmbient[4] = {manager.ambient[0], manager.ambient[1], manager.ambient[2], manager.ambient[3]};
    const uint32_t worldPacked = manager.ambientPacked;
    uint32_t lastPacked = worldPacked;
    const float lodFactor = r_lodfactor.GetFloat();
    // The receivers of the sun's shadow read its texture through its matrix,
    // the model nodes' marks through the receivers' bias.
    manager.shadowMatrix1 = &f.sunShadowMatrix;
    const bool receive = r_shadowrecieve.GetBool() && r_detshadow.GetBool() && f.sunShadowDrawn;
    // One row serves all the receivers of this call: each passes a pointer to it as its pixel
    // shader data, so it must not vary from node to node.
    m_sunShadow.m_afNodeShadowReceiver = float4{1.0f, 0.0f, 0.0f, m_sunShadow.m_fShadowReceiverBias};

    for (NodeData* record : m_vis.visible.nodes) {
        if (record->m_dwFlags & NODE_DATA_CULLED)
            continue;
        Node* node = static_cast<Node*>(record->m_Entry.m_pOwner);
        if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden())
            continue;
        auto* model = static_cast<ModelNode*>(node);
        if (!model->m_Model.GetLoadedModel())
            continue;
        // The factor scales the squared distance, so its effect on distance is its square root:
        // with a factor of 4, a node 10 units away gives 100 * 4 = 400 and is treated as if it
        // stood 20 away. The view, near and far tests below all use this value.
        const float distanceSq = DistanceSq(camera->m_vPosition, BoxCentre(node->m_Bounds)) * lodFactor;
        if ((model->m_dwModelFlags & MODEL_NODE_VIEW_DISTANCE) && distanceSq > model->m_fViewDistanceSq)
            continue;
        if (model->m_dwModelFlags & MODEL_NODE_NEAR_TRACKING)
            model->SetNearCamera(distanceSq < NEAR_CAMERA_SQ);
        if (model->m_dwModelFlags & MODEL_NODE_FAR_DISTANCE)
            model->m_byFar = distanceSq > model->m_fFarDistanceSq;
        // Stamped only after the distance test, so a node beyond its view distance does not count
        // as drawn in this frame.
        record->m_dwDrawnFrame = f.frameStamp;
        if (decals)
            CollectDecalManagers(model->m_Model.GetDecalManagers(), model, time);

        // Lights are gathered again only for a node flagged as placed, then the flag is cleared.
        // The sun is allowed only if the level has an outdoors and the node is in no area.
        if (record->m_dwFlags & NODE_DATA_PLACED) {
            GatherNodeLights(record->m_Lights, node->m_Bounds, m_levelFile.env.hasOutdoor && !record->m_pArea);
            record->m_dwFlags &= ~NODE_DATA_PLACED;
        }
        RenderParams params;
        SetLightParams(record->m_Lights, params, nullptr, SET_LIGHTS_SUN_FIRST);
        // Added after SetLightParams, which clears the render flags.
        if (rim)
            params.renderFlags |= SHADING_RIM;

        // The tint follows the lighting at the node, sampled ten times a
        // second.
        record->m_fTintTimer += dt;
        // With a step of 0.03 the timer reads 0.03, 0.06, 0.09, then 0.12, so the fourth call
        // samples. The excess of 0.02 is dropped, which makes the real interval slightly longer
        // than the constant.
        if (record->m_fTintTimer > NODE_TINT_INTERVAL) {
            record->m_fTintTimer = 0.0f;
            model->m_dwTargetTint = (record->m_pArea ? record->m_pArea->m_dwAmbient : NEUTRAL_MODULATION) |
                                    (model->m_dwTint & 0xFF000000u);
        }
        if (model->m_dwTint != model->m_dwTargetTint)
            model->UpdateTint(dt * 2.0f);
        params.colorModulation = model->m_dwTint;
        // Receiving nodes give up their tint for the neutral modulation, so this block has to
        // follow the line that sets the tint.
        if (receive && (model->m_dwModelFlags & MODEL_NODE_STATE_01)) {
            params.flags |= SUBMIT_SHADOW_MAP_1;
            params.condition |= CONDITION_DETAIL | 1u << CONDITION_SHADOWS_SHIFT;
            params.colorModulation = NEUTRAL_MODULATION;
            params.psData = &m_sunShadow.m_afNodeShadowReceiver;
            params.psCount = 1;
        }

        // A node in no area takes the world's ambient. The manager is touched only when the colour
        // differs from that of the node queued before.
        const uint32_t packed = record->m_pArea ? record->m_pArea->m_dwAmbient : worldPacked;
        if (packed != lastPacked) {
            SetManagerAmbient(packed);
            lastPacked = packed;
        }
        manager.AddMeshPart(&model->m_Model, &params, nullptr, model->m_byFar ? 1 : 0);
        // Attached models share the parent's parameters, and so its lights, tint and shadow, but
        // pass 0 as the last argument even when the parent is far. Only the node's direct
        // attachments are walked, and they get no distance test of their own.
        for (ModelNode* child = model->GetFirstAttached(); child; child = child->GetNextAttached()) {
            if (child->IsHidden() || !child->m_Model.GetLoadedModel())
                continue;
            manager.AddMeshPart(&child->m_Model, &params, nullptr, 0);
            if (decals)
                CollectDecalManagers(child->m_Model.GetDecalManagers(), child, time);
        }
        ++f.submittedNodes;
    }
    if (lastPacked != worldPacked) {
        std::copy(worldAmbient, worldAmbient + 4, manager.ambient);
        manager.ambientPacked = worldPacked;
    }
}

// Splits an object's decal managers by owner kind. Skinned ones need the node and are passed over
// when there is none; the others join the frame's static list until it holds
// FRAME_MAX_STATIC_DECALS, and any beyond that are left out of this frame.
void TerrainWorld::CollectDecalManagers(DecalManagerList& managers, ModelNode* node, float time)
{
    GrowArray<DecalManager*>& list = m_frame.staticDecals;
    // Kept outside the loop and handed over by pointer, so a distance worked out for one manager
    // can serve the node's others.
    bool distanceKnown = false;
    float distanceSq = 0.0f;
    for (DecalManager* manager = managers.GetFirst(); manager;) {
        // Admission may release the manager: the next one first.
        DecalManager* next = manager->Next;
        if (manager->ownerKind == SKINNED_DECAL_TAG) {
            if (node)
                m_decals.AdmitSkinnedDecalManager(m_frame.skinnedDecals, manager, &distanceKnown, &distanceSq, node,
                                                  time, m_frame.currentCamera->m_vPosition, r_lodfactor.GetFloat());
        } else if (list.Count() < FRAME_MAX_STATIC_DECALS) {
            list.Add(manager);
        }
        manager = next;
    }
}

// Unpacks red, green and blue from the high to the low byte: 0x00FF8000 gives 1.0, 128 / 255
// (about 0.502) and 0.0. The top byte is ignored. The packed value is stored too, so that it
// matches the floats.
void TerrainWorld::SetManagerAmbient(uint32_t packed)
{
    RenderManager& manager = *m_opRenderManager;
    manager.ambient[0] = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
    manager.ambient[1] = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
    manager.ambient[2] = static_cast<float>(packed & 0xFF) / 255.0f;
    manager.ambient[3] = 1.0f;
    manager.ambientPacked = packed;
}

// Both submissions call this before their loops, because SetLightParams hands out or copies what
// is filled here. Repeating it is harmless, as it only writes the same values from the level's
// environment.
void TerrainWorld::PrepareSunLight()
{
    WorldFrame& f = m_frame;
    const LevelEnvironment& env = m_levelFile.env;
    f.sunLight.kind = LIGHT_DIRECTIONAL;
    for (int32_t c = 0; c < 3; ++c) {
        f.sunLight.color[c] = env.sunDiffuse[1][c];
        f.sunLight.vector[c] = env.sunVector[c];
        f.sunColour[c] = env.sunDiffuse[1][c];
    }
    f.sunColour[3] = 1.0f;
    // The shared set points at other members of the frame, so it holds good only while m_frame
    // stays where it is. The attenuation row is only pointed at here; its values must have been
    // set elsewhere.
    f.sunLightSet.lights[0] = &f.sunLight;
    f.sunLightSet.count = 1;
    f.sunLightSet.colors = f.sunColour;
    f.sunLightSet.extra = f.sunExtra;
}

}  // namespace Vask
