// The projected sun shadows of a frame. Every caster in view (a brush with
// a shadow record, a model node that casts one) gets a camera looking along
// the sun at it and a square slot of the shared atlas, by its size and
// distance; its silhouette is drawn into one colour channel of the slot in
// a grey as dark as its fade allows. After the scene, the triangles under
// each caster that face the sun (of the brushes and terrain leaves around
// it, collected when the caster leaves the region they were collected for)
// are drawn again with the slot projected onto them, darkening what lies
// there.
#include "TerrainWorld/ProjectedShadowPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/WorldFrame.h"
#include "TerrainWorld/WorldRecords.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/ShadowScissor.h"
#include "World/Camera.h"

#include "Base/Log.h"
#include "Collision/OBBCollider.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/TextureAtlas.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace Vask {

ConVar r_shadows("r_shadows", 1);
ConVar r_shadowdist("r_shadowdist", 50.0f);
ConVar r_shadowbrightness("r_shadowbrightness", 1.0f);
ConVar r_shadowsampledif("r_shadowsampledif", 0.5f);
ConVar r_shadowcc("r_shadowcc", 1.3f);
ConVar r_shadowzbias("r_shadowzbias", 1.002f);

namespace {

constexpr uint32_t SHADOW_ATLAS_CLEAR = 0xFFFFFFFF;
// How many brushes and terrain leaves one collection takes at most.
constexpr int32_t SHADOW_RECEIVER_BRUSHES = 96;
constexpr int32_t SHADOW_RECEIVER_LEAVES = 8;
// A neutral light sample of a model node (its tint's brightness).
constexpr float SHADOW_LIGHT_SAMPLE_UNIT = 128.0f;
// The registers of the receivers' shaders.
constexpr uint32_t RECEIVER_VS_WORLD_VIEW_PROJECTION = 0;
constexpr uint32_t RECEIVER_VS_SHADOW_TEXTURE = 4;
constexpr uint32_t RECEIVER_VS_PLANE = 8;
constexpr uint32_t RECEIVER_VS_SLOT = 9;
constexpr uint32_t RECEIVER_PS_WEIGHTS = 0;
// The world's axes, a box's own when it is not turned.
constexpr Vec3 WORLD_AXES[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
constexpr DWORD RECEIVER_COLOUR_WRITE = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;

bool IsBrushShadow(const ShadowData* record)
{
    return record->m_Entry.m_dwTypeMask == ENTRY_MASK_BRUSH_SHADOW;
}

// The brightness of the node's tint, 0 to 255 (128 neutral).
float NodeLightSample(const ModelNode* node)
{
    const uint32_t tint = node->m_dwTint;
    const uint32_t r = (tint >> 16) & 0xFF;
    const uint32_t g = (tint >> 8) & 0xFF;
    const uint32_t b = tint & 0xFF;
    return static_cast<float>(std::max(r, std::max(g, b)));
}

// The projection rebuilt with its near plane moved by the factor (a
// perspective projection; any other stays).
void MoveNearPlane(const Matrix& projection, float factor, Matrix& out)
{
    out = projection;
    if (projection.m[11] != 1.0f || projection.m[10] == 0.0f || projection.m[10] == 1.0f)
        return;
    const float q = projection.m[10];
    const float nearPlane = -projection.m[14] / q;
    const float farPlane = nearPlane * q / (q - 1.0f);
    const float moved = nearPlane * factor;
    if (!(farPlane > moved))
        return;
    out.m[10] = farPlane / (farPlane - moved);
    out.m[14] = -moved * out.m[10];
}

void SetTransposedConstants(IDirect3DDevice9* device, uint32_t reg, const Matrix& m)
{
    Matrix t;
    m.GetTranspose(t);
    device->SetVertexShaderConstantF(reg, t.m, 4);
}

// The plane where a column of the matrix (points taken as rows) is offset
// times its last column; its positive side where the column is larger.
Plane ColumnPlane(const Matrix& m, int32_t column, float offset)
{
    return Plane{Vec3{m.m[column] - offset * m.m[3], m.m[4 + column] - offset * m.m[7],
                      m.m[8 + column] - offset * m.m[11]},
                 m.m[12 + column] - offset * m.m[15]};
}

// The screen rectangle (within the viewport) over which the receiver
// shader can change a mesh part's pixels: the part of its box (in its own
// space) inside the shadow's square, which worldTexture takes to 0 to 1,
// and beyond the plane across the sun; false when no part is.
bool ReceiverScissor(const BoundingBox& bounds, const Matrix& worldViewProjection, const Matrix& worldTexture,
                     const float plane[4], const D3DVIEWPORT9& viewport, float nearDepth, RECT& out)
{
    // The square's sides, u and v each from 0 to 1 (the sun's camera has
    // no perspective: w stays 1), and the plane across the sun.
    const Plane uEnd = ColumnPlane(worldTexture, 0, 1.0f);
    const Plane vEnd = ColumnPlane(worldTexture, 1, 1.0f);
    const Plane within[5] = {ColumnPlane(worldTexture, 0, 0.0f), Plane{-uEnd.normal, -uEnd.d},
                             ColumnPlane(worldTexture, 1, 0.0f), Plane{-vEnd.normal, -vEnd.d},
                             Plane{Vec3{plane[0], plane[1], plane[2]}, plane[3]}};
    BoundingBox reach;
    if (!ClipBoxToPlanes(bounds, within, 5, reach))
        return false;
    constexpr LONG FAR_OUT = std::numeric_limits<LONG>::max();
    RECT joined{FAR_OUT, FAR_OUT, -FAR_OUT, -FAR_OUT};
    JoinProjectedBox(worldViewProjection, viewport, nearDepth, reach, joined);
    out.left = std::max(joined.left, static_cast<LONG>(viewport.X));
    out.top = std::max(joined.top, static_cast<LONG>(viewport.Y));
    out.right = std::min(joined.right, static_cast<LONG>(viewport.X + viewport.Width));
    out.bottom = std::min(joined.bottom, static_cast<LONG>(viewport.Y + viewport.Height));
    return out.left < out.right && out.top < out.bottom;
}

}  // namespace

// ---------------------------------------------------------------------------
// The atlas

ProjectedShadowPass::ProjectedShadowPass(ProjectedShadowHost* host) : m_pHost(host) {}

ProjectedShadowPass::~ProjectedShadowPass()
{
    ReleaseShader(m_opShadowReceiverVS);
    ReleaseShader(m_opShadowReceiverPS);
}

void ProjectedShadowPass::CreateShadowTexture()
{
    m_opShadowAtlas = SharedRef<TextureAtlas>::Adopt(new TextureAtlas);
    MakeShadowAtlas(*m_opShadowAtlas);
    // The receivers of the first shadows in play find their arrays ready.
    m_shadowIndexPools.MakeRoom();
}

// ---------------------------------------------------------------------------
// Casters

void ProjectedShadowPass::RenderShadowCasters(Camera* camera, float dt)
{
    m_aDrawnShadows.Reset();
    RenderServer* server = GetRenderServer();
    RenderManager* sceneManager = m_pHost->SceneRenderManager();
    if (r_shadows.GetInt() == 0 || !camera || !server || !sceneManager)
        return;

    // The casters in view: the model nodes' shadows, then the brushes'.
    GrowArray<ShadowData*>& casters = m_aShadowCasters;
    casters.Reset();
    const VisibleLists& visible = m_pHost->VisibleObjects();
    for (ShadowData* record : visible.shadows)
        if (casters.Count() < SHADOW_MAX_CASTERS)
            casters.Add(record);
    for (Brush* brush : visible.brushes)
        if (brush->m_pShadow && casters.Count() < SHADOW_MAX_CASTERS)
            casters.Add(brush->m_pShadow);
    const int32_t count = casters.Count();
    if (count == 0)
        return;

    // 1. The sun, the reach and the darkness.
    const Vec3 d = Normalized(m_pHost->SunDirection());
    const ShadowReach reach = ComputeShadowReach(r_shadowdist.GetFloat(), r_lodfactor.GetFloat(),
                                                 1.0f - m_pHost->Environment().shadowFactor,
                                                 r_shadowbrightness.GetFloat());
    const float sampleDifference = r_shadowsampledif.GetFloat();
    const float projFactor = r_shadowprojfactor.GetFloat();
    const Vec3 eye = camera->m_vPosition;
    m_afShadowKeys.Reset();
    m_awShadowOrder.Reset();

    // 2. Each caster's state of this frame.
    for (int32_t i = 0; i < count; ++i) {
        ShadowData* record = casters[i];
        ProjectedShadowState& state = record->m_Projected;
        m_afShadowKeys.Add(0.0f);
        m_awShadowOrder.Add(static_cast<uint16_t>(i));
        state.hidden = true;
        state.colour = 0;

        const bool isBrush = IsBrushShadow(record);
        Brush* brush = isBrush ? static_cast<Brush*>(record->m_Entry.m_pOwner) : nullptr;
        ModelNode* node = isBrush ? nullptr : static_cast<ModelNode*>(static_cast<Node*>(record->m_Entry.m_pOwner));
        NodeData* nodeData = node ? m_pHost->GetNodeData(node) : nullptr;
        if (!isBrush && (!nodeData || !nodeData->m_Entry.m_pBounds))
            continue;
        const BoundingBox& box = isBrush ? brush->m_WorldBox : *nodeData->m_Entry.m_pBounds;
        const Vec3 centre = isBrush ? brush->m_vCentre : BoxCentre(box);
        const float distanceSq = DistanceSq(eye, centre);
        if (distanceSq > reach.maxDist * reach.maxDist)
            continue;
        float fade = ShadowFadeOver(distanceSq, reach.fadeStart, reach.maxDist);
        if (isBrush && (brush->m_dwFlags & BRUSH_VIEW_FADE))
            fade = ShadowOwnFade(distanceSq, brush->m_fFadeFraction, reach.maxDist);
        if (node) {
            float target = 1.0f;
            if (nodeData->m_pArea)
                target = record->m_fAreaFactor;
            else if (sampleDifference > 0.0f)
                target = 2.0f * (NodeLightSample(node) / SHADOW_LIGHT_SAMPLE_UNIT - sampleDifference);
            // The first frame takes the target at once; later ones move
            // towards it by dt.
            if (state.intensity < 0.0f)
                state.intensity = std::max(target, 0.0f);
            else
                state.intensity = Approach(state.intensity, target, dt);
            fade *= state.intensity;
        }
        if (!(fade >= 0.05f))
            continue;
        state.colour = ShadowColour(fade, reach.darkness);

        const float distance = std::sqrt(distanceSq);
        m_afShadowKeys[i] = distance * 0.1f - (node ? static_cast<float>(std::max(record->m_iShadowParam, 0)) : 0.0f);
        const Vec3 size = box.max - box.min;
        if (state.baseLevel < 0)
            state.baseLevel = ShadowBaseLevel(std::max(size.x, std::max(size.y, size.z)));
        state.level = ShadowLevelAt(state.baseLevel, distance);

        const float width = ShadowProjectedWidth(WORLD_AXES, d, size);
        float length = record->m_fLength;
        if (node && projFactor > 1.0f)
            length *= projFactor;
        state.reference = centre;
        state.direction = d;
        state.width = width;
        state.length = length;
        ComputeShadowCamera(d, centre, width, state.camera);
        if (!IsShadowBoxVisible(state.camera, d, centre + d * (length * 0.5f), camera, width, length * 0.5f)) {
            state.colour = 0;
            continue;
        }
        state.hidden = false;
        if (state.receiversDirty || !ShadowRegionHolds(state, centre, d, width, length))
            CollectShadowReceivers(record, d, centre, width, length, brush);
    }

    // 3. Nearest first, so that the near casters take the large slots.
    SortByKey(m_afShadowKeys.Data(), m_awShadowOrder.Data(), count);

    // 4-5. The silhouettes into the atlas, when it has a target: without
    // one nothing is drawn (the bound target is the frame's) and no shadow
    // has a slot.
    TextureAtlas* atlas = m_opShadowAtlas.Get();
    RenderTarget* target = atlas ? atlas->GetRenderTarget() : nullptr;
    if (!target) {
        for (int32_t i = 0; i < count; ++i) {
            casters[i]->m_Projected.colour = 0;
            casters[i]->m_Projected.hidden = false;
        }
        return;
    }
    const float side = static_cast<float>(SHADOW_ATLAS_SIZE);
    DrawSilhouettes(*atlas, target, false, [&](RenderParams& params) {
        for (int32_t k = 0; k < count; ++k) {
            ShadowData* record = casters[m_awShadowOrder[k]];
            ProjectedShadowState& state = record->m_Projected;
            if (state.hidden) {
                state.hidden = false;
                state.colour = 0;
                continue;
            }
            TextureAtlasCell* slot = state.colour ? TakeShadowSlot(*atlas, state.level) : nullptr;
            if (!slot) {
                state.colour = 0;
                continue;
            }
            ShadowChannelWeights(slot->channel, state.weights);
            state.rect[0] = slot->width / side;
            state.rect[1] = slot->height / side;
            state.rect[2] = slot->x / side;
            state.rect[3] = slot->y / side;
            AddSilhouette(record, state.camera, state.colour, slot, params);
            m_aDrawnShadows.Add(record);
        }
    });
}

void ProjectedShadowPass::DrawCastersAhead(const GrowArray<NodeData*>& nodes)
{
    TextureAtlas* atlas = m_opShadowAtlas.Get();
    RenderTarget* target = atlas ? atlas->GetRenderTarget() : nullptr;
    RenderServer* server = GetRenderServer();
    if (r_shadows.GetInt() == 0 || !target || !server || !m_pHost->SceneRenderManager())
        return;
    // Each caster's own view of the sun, kept until the queues are drawn.
    std::vector<ShadowData*> casters;
    for (NodeData* record : nodes)
        if (record->m_pShadow && record->m_Entry.m_pBounds)
            casters.push_back(record->m_pShadow);
    if (casters.empty())
        return;
    std::vector<ShadowCamera> cameras(casters.size());
    const Vec3 d = Normalized(m_pHost->SunDirection());
    const ShadowReach reach = ComputeShadowReach(r_shadowdist.GetFloat(), r_lodfactor.GetFloat(),
                                                 1.0f - m_pHost->Environment().shadowFactor,
                                                 r_shadowbrightness.GetFloat());
    IDirect3DDevice9* device = server->GetDevice();
    // The states the frame sets again after its casters come back after.
    constexpr D3DRENDERSTATETYPE KEPT[] = {D3DRS_FOGENABLE, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE,
                                           D3DRS_COLORWRITEENABLE};
    const RenderStatesKept kept(device, KEPT);
    ViewportAndScissorKept keptView(server);
    DrawSilhouettes(*atlas, target, true, [&](RenderParams& params) {
        for (size_t i = 0; i < casters.size(); ++i) {
            const BoundingBox& box = *m_pHost->GetNodeData(static_cast<const Node*>(casters[i]->m_Entry.m_pOwner))
                                          ->m_Entry.m_pBounds;
            const Vec3 size = box.max - box.min;
            TextureAtlasCell* slot =
                TakeShadowSlot(*atlas, ShadowBaseLevel(std::max(size.x, std::max(size.y, size.z))));
            if (!slot)
                break;
            ComputeShadowCamera(d, BoxCentre(box), ShadowProjectedWidth(WORLD_AXES, d, size), cameras[i]);
            AddSilhouette(casters[i], cameras[i], ShadowColour(1.0f, reach.darkness), slot, params);
        }
    });
}

void ProjectedShadowPass::AddSilhouette(ShadowData* record, const ShadowCamera& camera, uint32_t colour,
                                        TextureAtlasCell* slot, const RenderParams& params)
{
    RenderManager& manager = *m_pHost->SceneRenderManager();
    m_aUsedShadowSlots.Add(slot);
    manager.stateList = ShadowChannelWrites(slot->channel);
    D3DVIEWPORT9 viewport{slot->x, slot->y, slot->width, slot->height, 0.0f, 1.0f};
    manager.currentViewport = static_cast<uint16_t>(manager.viewports.Count());
    manager.viewports.Add(viewport);
    manager.ambientPacked = colour;
    manager.SetTransforms(&camera.view, &camera.projection, &camera.viewProjection);
    if (IsBrushShadow(record)) {
        Brush* brush = static_cast<Brush*>(record->m_Entry.m_pOwner);
        manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
    } else {
        ModelNode* node = static_cast<ModelNode*>(static_cast<Node*>(record->m_Entry.m_pOwner));
        manager.AddMeshPart(&node->m_Model, &params, nullptr, 0);
        for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached())
            if (!child->IsHidden() && child->m_Model.GetLoadedModel())
                manager.AddMeshPart(&child->m_Model, &params, nullptr, 0);
    }
}

template <typename AddSilhouettes>
void ProjectedShadowPass::DrawSilhouettes(TextureAtlas& atlas, RenderTarget* target, bool clippedToNothing,
                                          AddSilhouettes&& addSilhouettes)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    RenderTarget* previous = server->GetRenderTarget();
    // The atlas has no depth of its own and is drawn without depth: the
    // frame's depth surface, smaller than the atlas, stays out of it (bound,
    // it would bound the clear and the slots to its own size).
    IDirect3DSurface9* frameDepth = nullptr;
    if (FAILED(device->GetDepthStencilSurface(&frameDepth)))
        frameDepth = nullptr;
    server->SetRenderTarget(target, true);
    // A new target puts the scissor rectangle over all of it: the clipping
    // comes after.
    std::optional<DrawsClippedToNothing> clipped;
    if (clippedToNothing)
        clipped.emplace(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, SHADOW_ATLAS_CLEAR, 1.0f, 0);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    RenderManager& manager = *m_pHost->SceneRenderManager();
    manager.Reset();
    manager.SetForcedPass(SPECIAL_SHADOW_COLOR_BUFFER);
    manager.viewports.Reset();
    manager.lights = nullptr;
    RenderParams params;
    params.flags = 0;
    params.colorModulation = NEUTRAL_MODULATION;
    m_aUsedShadowSlots.Reset();
    addSilhouettes(params);

    // The slots back (they are assigned anew every frame); the queues
    // drawn without depth.
    if (m_aUsedShadowSlots.Count() > 0)
        atlas.GiveMany(m_aUsedShadowSlots.Data(), m_aUsedShadowSlots.Count());
    m_aUsedShadowSlots.Reset();
    manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_PASS);
    server->SetZWrite(false);
    server->SetZEnable(false);
    manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    server->SetZEnable(true);
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                       D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    manager.SetForcedPass(-1);
    manager.stateList = nullptr;
    manager.currentViewport = NO_VIEWPORT;
    manager.viewports.Reset();
    manager.Reset();
    clipped.reset();
    server->SetRenderTarget(previous, false);
    device->SetDepthStencilSurface(frameDepth);
    if (frameDepth)
        frameDepth->Release();
}

// ---------------------------------------------------------------------------
// Receivers

bool ProjectedShadowPass::AddShadowReceiverPart(ProjectedShadowState& state, Brush* owner, const CollisionMesh* mesh,
                                         int32_t node, const Matrix& boxPlacement, const Vec3& localD)
{
    if (!mesh || mesh->m_NbTris <= 0 || !mesh->m_Indices || !mesh->m_Verts)
        return false;
    // The box's half extents are the placement's row lengths.
    const Vec3 halfExtents{Vec3{boxPlacement.m[0], boxPlacement.m[1], boxPlacement.m[2]}.Length(),
                           Vec3{boxPlacement.m[4], boxPlacement.m[5], boxPlacement.m[6]}.Length(),
                           Vec3{boxPlacement.m[8], boxPlacement.m[9], boxPlacement.m[10]}.Length()};
    Matrix unitPlacement = boxPlacement;
    const float lengths[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
    for (int32_t row = 0; row < 3; ++row)
        if (lengths[row] > 0.0f)
            for (int32_t c = 0; c < 3; ++c)
                unitPlacement.m[row * 4 + c] /= lengths[row];
    int32_t* touched = m_pShadowTouched.get();
    const int32_t n = std::min(CollideOBBMesh(&halfExtents, &unitPlacement, mesh, touched, ShadowIndexPools::MAX_TRIANGLES),
                               ShadowIndexPools::MAX_TRIANGLES);
    if (n <= 0)
        return false;
    const int32_t sizeClass = ShadowIndexPools::ClassFor(n);
    uint16_t* indices = m_shadowIndexPools.Take(sizeClass);
    int32_t triangles = 0;
    BoundingBox bounds;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t t = touched[i];
        if (t < 0 || t >= mesh->m_NbTris)
            continue;
        Vec3 normal;
        if (mesh->m_FaceNormals) {
            normal = mesh->m_FaceNormals[t];
        } else {
            const float* v = mesh->m_Verts;
            const uint16_t* f = mesh->m_Indices + 3 * t;
            const Vec3 a{v[3 * f[0]], v[3 * f[0] + 1], v[3 * f[0] + 2]};
            const Vec3 b{v[3 * f[1]], v[3 * f[1] + 1], v[3 * f[1] + 2]};
            const Vec3 c{v[3 * f[2]], v[3 * f[2] + 1], v[3 * f[2] + 2]};
            normal = (b - a).Cross(c - a);
        }
        if (!(normal.Dot(localD) < 0.0f))
            continue;
        const uint16_t* f = mesh->m_Indices + 3 * t;
        for (int32_t k = 0; k < 3; ++k) {
            indices[3 * triangles + k] = f[k];
            const float* v = mesh->m_Verts + 3 * f[k];
            const Vec3 p{v[0], v[1], v[2]};
            if (triangles == 0 && k == 0)
                bounds = BoundingBox{p, p};
            BoxTakeIn(bounds, p);
        }
        ++triangles;
    }
    if (triangles == 0) {
        m_shadowIndexPools.Give(indices, sizeClass);
        return false;
    }
    ShadowReceiverItem* item = m_shadowReceiverPool.Take();
    *item = ShadowReceiverItem{};
    item->owner = owner;
    item->model = owner ? owner->GetLoadedModel() : nullptr;
    item->mesh = mesh;
    item->node = node;
    item->indices = indices;
    item->triangles = triangles;
    item->sizeClass = sizeClass;
    item->bounds = bounds;
    item->next = state.receivers;
    state.receivers = item;
    return true;
}

void ProjectedShadowPass::CollectShadowReceivers(ShadowData* record, const Vec3& d, const Vec3& reference, float width,
                                          float length, const Brush* exclude)
{
    ProjectedShadowState& state = record->m_Projected;
    // A new region, a little larger than the shadow, and what it holds.
    const float grow = std::max(r_shadowcc.GetFloat(), 1.0f);
    ReleaseShadowReceivers(state);
    state.regionStart = reference;
    state.regionEnd = reference + d * (grow * length);
    state.regionRadius = grow * width;
    state.regionValid = true;
    state.receiversDirty = false;

    // The box of the collection: across the sun its camera's side and up,
    // along it the region's axis.
    const Vec3 centre = (state.regionStart + state.regionEnd) * 0.5f;
    const Vec3& side = state.camera.side;
    const Vec3& up = state.camera.up;
    const float across = grow * width;
    const float along = grow * length * 0.5f;
    Matrix boxWorld = MATRIX_IDENTITY;
    boxWorld.m[0] = side.x * across;
    boxWorld.m[1] = side.y * across;
    boxWorld.m[2] = side.z * across;
    boxWorld.m[4] = up.x * across;
    boxWorld.m[5] = up.y * across;
    boxWorld.m[6] = up.z * across;
    boxWorld.m[8] = d.x * along;
    boxWorld.m[9] = d.y * along;
    boxWorld.m[10] = d.z * along;
    boxWorld.m[12] = centre.x;
    boxWorld.m[13] = centre.y;
    boxWorld.m[14] = centre.z;
    const BoundingBox& bounds = record->m_Box;

    // The brushes around it: those of the rooms the bounds reach, and of
    // the open ground when they reach it.
    Brush* found[SHADOW_RECEIVER_BRUSHES];
    bool outdoors = false;
    const int32_t brushCount =
        m_pHost->GatherBrushesInBox(bounds, state.reference, exclude, found, SHADOW_RECEIVER_BRUSHES, &outdoors, 0);
    for (int32_t b = 0; b < brushCount; ++b) {
        Brush* brush = found[b];
        Model* model = brush->GetLoadedModel();
        if (!model || (brush->m_dwFlags & BRUSH_FOG_VOLUME) || brush->m_pWaterSector ||
            model->GetCollisionSetCount() < 2)
            continue;
        const ModelCollisionSet& set = model->GetCollisionSet(1);
        const Matrix* nodes = brush->GetNodeMatrices();
        for (int32_t m = 0; m < set.count; ++m) {
            ModelCollisionMesh& mesh = set.meshes[m];
            const int32_t node = mesh.m_iNode;
            if (node < 0 || node >= model->GetNodeCount() || !nodes)
                continue;
            // The model's meshes are shared by all its brushes and keep the
            // place of whichever query used one last, maybe a brush of a
            // level since unloaded: the mesh is put at this brush's part
            // before the box is tested against it.
            mesh.m_World = &nodes[node];
            mesh.m_InverseWorld = &brush->m_pInverseNodes[node];
            AddShadowReceiverPart(state, brush, &mesh, node, boxWorld, brush->m_pInverseNodes[node].TransformVector(d));
        }
    }

    // The ground, when the shadow reaches the open.
    Terrain* terrain = m_pHost->LevelTerrain();
    if (outdoors && terrain) {
        TerrainLeaf* leaves[SHADOW_RECEIVER_LEAVES];
        const int32_t n = terrain->CollectLeavesInBox(bounds, SHADOW_RECEIVER_LEAVES, leaves);
        for (int32_t i = 0; i < n; ++i)
            AddShadowReceiverPart(state, nullptr, terrain->GetLeafCollision(leaves[i]), -1, boxWorld, d);
    }
}

void ProjectedShadowPass::ReleaseShadowReceivers(ProjectedShadowState& state)
{
    for (ShadowReceiverItem* item = state.receivers; item;) {
        ShadowReceiverItem* next = item->next;
        m_shadowIndexPools.Give(item->indices, item->sizeClass);
        m_shadowReceiverPool.Return(item);
        item = next;
    }
    state.receivers = nullptr;
    state.regionValid = false;
    state.receiversDirty = true;
}

void ProjectedShadowPass::ForgetShadow(ShadowData* record)
{
    ReleaseShadowReceivers(record->m_Projected);
    for (int32_t i = m_aDrawnShadows.Count() - 1; i >= 0; --i)
        if (m_aDrawnShadows[i] == record)
            m_aDrawnShadows.RemoveAt(i);
}

bool ProjectedShadowPass::MakeShadowReceiverShaders()
{
    if (m_opShadowReceiverVS && m_opShadowReceiverPS)
        return true;
    if (m_bShadowReceiverShadersMissing)
        return false;
    RenderServer* server = GetRenderServer();
    if (!m_opShadowReceiverVS)
        m_opShadowReceiverVS = server->CreateVertexShader("vs:ShadowReceiver.vsh", nullptr);
    if (!m_opShadowReceiverPS)
        m_opShadowReceiverPS = server->CreatePixelShader("ps:ShadowReceiver.psh", nullptr);
    if (!m_opShadowReceiverVS || !m_opShadowReceiverPS) {
        LogMessage("WARNING: Failed to load the shadow receiver shaders; projected shadows are not drawn");
        m_bShadowReceiverShadersMissing = true;
        return false;
    }
    return true;
}

void ProjectedShadowPass::DrawShadowReceivers(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    TextureAtlas* atlas = m_opShadowAtlas.Get();
    RenderTarget* target = atlas ? atlas->GetRenderTarget() : nullptr;
    if (r_shadows.GetInt() == 0 || m_aDrawnShadows.Count() == 0 || !camera || !server || !target ||
        !MakeShadowReceiverShaders())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const WorldFrame& f = m_pHost->ViewFrame();

    // Pulled a little towards the eye, so that the receivers win over the
    // surfaces they lie on.
    Matrix projection;
    MoveNearPlane(camera->m_Projection, r_shadowzbias.GetFloat(), projection);
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, projection);

    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, RECEIVER_COLOUR_WRITE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    server->SetZWrite(false);
    server->SetVertexShader(m_opShadowReceiverVS);
    server->SetPixelShader(m_opShadowReceiverPS);
    server->SetVertexFormat(server->FindVertexFormat(20));
    server->SetTexture(0, target->GetColourTexture());
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // Outside a shadow's square and before the plane across the sun the
    // shader multiplies by 1: each part is drawn only over the rectangle
    // where its box meets the rest, and not at all when it misses it.
    // (In the main view through a perspective camera: a box's rectangle is
    // taken in front of the eye, which a mirrored view's clip plane may
    // move.)
    const bool clip = m_bScissorReceivers && f.viewMask == VIEW_MAIN && camera->m_Projection.m[11] == 1.0f &&
                      camera->m_Projection.m[15] == 0.0f;
    const bool scissor = clip && (server->GetCaps().RasterCaps & D3DPRASTERCAPS_SCISSORTEST);
    DWORD scissorWas = FALSE;
    RECT rectWas{};
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    if (scissor) {
        device->GetRenderState(D3DRS_SCISSORTESTENABLE, &scissorWas);
        device->GetScissorRect(&rectWas);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    }
    const float nearDepth = camera->m_fNear * SHADOW_SCISSOR_NEAR_SHARE;

    for (ShadowData* record : m_aDrawnShadows) {
        ProjectedShadowState& state = record->m_Projected;
        if (state.colour == 0)
            continue;
        device->SetPixelShaderConstantF(RECEIVER_PS_WEIGHTS, state.weights, 1);
        device->SetVertexShaderConstantF(RECEIVER_VS_SLOT, state.rect, 1);
        for (ShadowReceiverItem* item = state.receivers; item; item = item->next) {
            Brush* owner = item->owner;
            if (owner) {
                // A brush that changed its model collects again next frame;
                // one not drawn in this view receives nothing.
                if (owner->GetLoadedModel() != item->model) {
                    state.receiversDirty = true;
                    continue;
                }
                if (owner->m_dwDrawnFrame != f.frameStamp)
                    continue;
            }
            const Matrix* world = nullptr;
            if (owner) {
                const Matrix* nodes = owner->GetNodeMatrices();
                if (!nodes || item->node < 0 || item->node >= item->model->GetNodeCount())
                    continue;
                world = &nodes[item->node];
            }
            Matrix worldViewProjection;
            Matrix worldTexture;
            float plane[4];
            const Vec3& d = state.direction;
            if (world) {
                world->Multiply(worldViewProjection, viewProjection);
                world->Multiply(worldTexture, state.camera.texture);
                // The plane through the reference point across the sun, in
                // the part's own space.
                const Matrix& inverse = item->model->GetNodeCount() > 1 ? owner->m_pInverseNodes[item->node]
                                                                         : *owner->m_pInverseNodes;
                const Vec3 localD = Normalized(inverse.TransformVector(d));
                const Vec3 localReference = inverse.TransformPoint(state.reference);
                plane[0] = localD.x;
                plane[1] = localD.y;
                plane[2] = localD.z;
                plane[3] = -localD.Dot(localReference);
            } else {
                worldViewProjection = viewProjection;
                worldTexture = state.camera.texture;
                plane[0] = d.x;
                plane[1] = d.y;
                plane[2] = d.z;
                plane[3] = -d.Dot(state.reference);
            }
            if (clip) {
                RECT rect;
                if (!ReceiverScissor(item->bounds, worldViewProjection, worldTexture, plane, viewport, nearDepth, rect))
                    continue;
                if (scissor)
                    device->SetScissorRect(&rect);
            }
            SetTransposedConstants(device, RECEIVER_VS_WORLD_VIEW_PROJECTION, worldViewProjection);
            SetTransposedConstants(device, RECEIVER_VS_SHADOW_TEXTURE, worldTexture);
            device->SetVertexShaderConstantF(RECEIVER_VS_PLANE, plane, 1);
            const CollisionMesh* mesh = item->mesh;
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(mesh->m_NbVerts),
                                           static_cast<UINT>(item->triangles), item->indices, D3DFMT_INDEX16,
                                           mesh->m_Verts, 3 * sizeof(float));
        }
    }

    if (scissor) {
        device->SetScissorRect(&rectWas);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorWas);
    }
    // The draws leave the device without an index buffer and stream 0: the
    // server's bindings follow.
    server->SetIndices(nullptr);
    server->SetStreamSource(0, nullptr, 0, 0);
    server->SetTexture(0, nullptr);
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    server->SetZWrite(true);
}

}  // namespace Vask
