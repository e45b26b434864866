// The shadow lights' passes: after the opaque scene has laid down its depth,
// each shadow light the view sees adds its light to the brushes it reaches,
// one additive pass per light drawn with the depth test EQUAL. With shadow
// volumes the light's casters first count their volumes into the stencil
// (from a stencil of 1), and the light is added only where the stencil is
// still 1; without them the light is added everywhere it reaches.
#include "TerrainWorld/ShadowLightPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/LitNodes.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/ShadowScissor.h"
#include "TerrainWorld/ShadowVolumeView.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/WorldFrame.h"

#include "MeshSystem/ShadowVolume.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/VertexPool.h"
#include "World/ModelNode.h"
#include "WorldPhysics/WorldPhysics.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <cmath>

namespace Vask {

ConVar r_shadowbias("r_shadowbias", 0.995f);
ConVar r_lscissor("r_lscissor", true);
ConVar r_shadowzfail("r_shadowzfail", false);

namespace {

constexpr uint32_t SHADOW_LIGHT_PASS_CONDITION = CONDITION_LIGHT_PASS | (1u << CONDITION_POINT_LIGHTS_SHIFT);
constexpr uint32_t SHADOW_LIGHT_COLOUR_WRITES =
    D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
constexpr float SHADOW_SELF_NEAR_SCALE = 1.005f;
// Brush option words a caster is skipped for, and the light then refreshed.
constexpr uint16_t SHADOW_CASTER_UNPLACED = BRUSH2_UNPLACED;

void SetStencilState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, DWORD value)
{
    device->SetRenderState(state, value);
}

// Whether the light passes clip their draws with the scissor test.
bool ScissorAllowed(RenderServer* server)
{
    return (server->GetCaps().RasterCaps & D3DPRASTERCAPS_SCISSORTEST) && r_lscissor.GetBool();
}

// A camera projection with its near distance moved: only the depth terms.
Matrix ProjectionWithNear(const Matrix& projection, float nearDistance, float farDistance)
{
    Matrix out = projection;
    const float q = farDistance / (farDistance - nearDistance);
    out.m[10] = q;
    out.m[14] = -q * nearDistance;
    return out;
}

}  // namespace

Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    Plane plane;
    plane.normal = Normalized((p1 - p0).Cross(p2 - p0));
    plane.d = -plane.normal.Dot(p0);
    return plane;
}

bool BoxInsideVolume(const Plane* planes, int32_t count, const BoundingBox& box)
{
    for (int32_t i = 0; i < count; ++i) {
        bool allBehind = true;
        for (int32_t c = 0; c < 8 && allBehind; ++c) {
            const Vec3 corner{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                              (c & 4) ? box.max.z : box.min.z};
            allBehind = planes[i].Distance(corner) < 0.0f;
        }
        if (allBehind)
            return false;
    }
    return true;
}

bool ComputeLightScissor(const Matrix& viewProjection, const Vec3& light, float radius, const Vec3& toCamera,
                         float distance, const Vec3& cameraRight, const D3DVIEWPORT9& viewport, RECT& out)
{
    if (radius > distance)
        return false;
    // Two radii across the view direction, seen from the camera: q up the
    // screen, p along it.
    const Vec3 across = cameraRight.Cross(toCamera);
    if (across.Length() < 1e-6f)
        return false;
    const Vec3 q = Normalized(across) * radius;
    const Vec3 pDirection = q.Cross(toCamera);
    if (pDirection.Length() < 1e-6f)
        return false;
    const Vec3 p = Normalized(pDirection) * radius;
    const Vec3 front = light + toCamera * radius;
    const Vec3 points[4] = {front - p, front + p, front - q, front + q};
    float x[4];
    float y[4];
    for (int32_t i = 0; i < 4; ++i) {
        const Vec3& v = points[i];
        const float* m = viewProjection.m;
        const float cx = v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12];
        const float cy = v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13];
        const float w = v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15];
        // A point at or behind the eye has no place on the screen.
        if (w <= 1e-6f)
            return false;
        x[i] = static_cast<float>(viewport.X) + (cx / w + 1.0f) * static_cast<float>(viewport.Width) * 0.5f;
        y[i] = static_cast<float>(viewport.Y) + (1.0f - cy / w) * static_cast<float>(viewport.Height) * 0.5f;
    }
    const auto clampX = [&](float v) {
        return static_cast<LONG>(std::clamp(v, static_cast<float>(viewport.X),
                                            static_cast<float>(viewport.X + viewport.Width)));
    };
    const auto clampY = [&](float v) {
        return static_cast<LONG>(std::clamp(v, static_cast<float>(viewport.Y),
                                            static_cast<float>(viewport.Y + viewport.Height)));
    };
    // Across the screen from the ±p points, up and down from the ±q points.
    out.left = clampX(std::min(x[0], x[1]));
    out.right = clampX(std::max(x[0], x[1]));
    out.top = clampY(std::min(y[2], y[3]));
    out.bottom = clampY(std::max(y[2], y[3]));
    return true;
}

namespace {

// A caster's box must lie this far (as the cosine of the widest angle to
// a corner) in front of the light for its pyramid to bound its shadow.
constexpr float CASTER_PYRAMID_NEAREST = 0.2f;

// The largest length the matrix gives a unit vector; keepsDirections when
// it is a rotation and one scale (its rows of one length and square to each
// other), so that a push away from the light stays one in the world.
float LargestScale(const Matrix& m, bool& keepsDirections)
{
    const Vec3 rows[3] = {{m.m[0], m.m[1], m.m[2]}, {m.m[4], m.m[5], m.m[6]}, {m.m[8], m.m[9], m.m[10]}};
    const float lengths[3] = {rows[0].Length(), rows[1].Length(), rows[2].Length()};
    const float longest = std::max({lengths[0], lengths[1], lengths[2]});
    const float shortest = std::min({lengths[0], lengths[1], lengths[2]});
    const float square = 1e-3f * longest * longest;
    keepsDirections = shortest >= longest * 0.99f && std::fabs(rows[0].Dot(rows[1])) <= square &&
                      std::fabs(rows[0].Dot(rows[2])) <= square && std::fabs(rows[1].Dot(rows[2])) <= square;
    // Otherwise the length of all nine entries bounds it.
    return keepsDirections ? longest
                           : std::sqrt(lengths[0] * lengths[0] + lengths[1] * lengths[1] + lengths[2] * lengths[2]);
}

// The world length of the volumes of a caster's instances: their extrusion
// under the largest scale of their world matrices; bothWays when a volume
// may be pushed otherwise than away from the light (pulled toward it, or
// bent by its matrix).
float VolumeLength(const ShadowVolumeInstance* instances, int32_t count, const Matrix* worlds, bool& bothWays)
{
    float length = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        if (!instances[i].m_pVolume)
            continue;
        bool keepsDirections = true;
        const float scale = LargestScale(worlds[i], keepsDirections);
        bothWays = bothWays || !keepsDirections || instances[i].m_fExtrusion < 0.0f;
        length = std::max(length, std::fabs(instances[i].m_fExtrusion) * scale);
    }
    return length;
}

// The pyramid from the light that holds a caster's box, cut to the depths
// (along its axis) its volumes span: every point of the volumes lies in
// it, so only a receiver's part inside it can be in the caster's shadow.
// Six planes, each keeping its positive side; false when the light stands
// in or at the box (the pyramid would open too wide to bound anything).
bool CasterShadowPyramid(const BoundingBox& caster, const Vec3& light, float extrusion, Plane (&planes)[6])
{
    const Vec3 axis = Normalized((caster.min + caster.max) * 0.5f - light);
    // Two directions across the axis.
    const Vec3 helper = std::fabs(axis.y) < 0.9f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
    const Vec3 u = Normalized(helper.Cross(axis));
    const Vec3 v = axis.Cross(u);
    float uMin = std::numeric_limits<float>::max(), uMax = -uMin, vMin = uMin, vMax = -uMin;
    float zMin = uMin, zMax = -uMin;
    for (int32_t c = 0; c < 8; ++c) {
        const Vec3 r = Vec3{(c & 1) ? caster.max.x : caster.min.x, (c & 2) ? caster.max.y : caster.min.y,
                            (c & 4) ? caster.max.z : caster.min.z} -
                       light;
        const float z = r.Dot(axis);
        if (z <= CASTER_PYRAMID_NEAREST * r.Length())
            return false;
        uMin = std::min(uMin, r.Dot(u) / z);
        uMax = std::max(uMax, r.Dot(u) / z);
        vMin = std::min(vMin, r.Dot(v) / z);
        vMax = std::max(vMax, r.Dot(v) / z);
        zMin = std::min(zMin, z);
        zMax = std::max(zMax, r.Length());
    }
    // A point p (r = p - light, z = r . axis) lies in the pyramid when
    // uMin <= r . u / z <= uMax, and so for v: four planes through the
    // light. Along the axis, from the box's nearest corner to its farthest
    // point pushed the whole length.
    const auto through = [&](const Vec3& normal) {
        const Vec3 n = Normalized(normal);
        return Plane{n, -n.Dot(light)};
    };
    planes[0] = through(u - axis * uMin);
    planes[1] = through(axis * uMax - u);
    planes[2] = through(v - axis * vMin);
    planes[3] = through(axis * vMax - v);
    planes[4] = Plane{axis, -axis.Dot(light) - zMin};
    planes[5] = Plane{-axis, axis.Dot(light) + zMax + extrusion};
    return true;
}

}  // namespace

void JoinProjectedBox(const Matrix& viewProjection, const D3DVIEWPORT9& viewport, float nearDepth,
                      const BoundingBox& box, RECT& out)
{
    struct ClipPoint {
        float x, y, w;
    };
    ClipPoint corners[8];
    const float* m = viewProjection.m;
    for (int32_t c = 0; c < 8; ++c) {
        const Vec3 v{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                     (c & 4) ? box.max.z : box.min.z};
        corners[c] = ClipPoint{v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
                               v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15]};
    }
    const auto join = [&](const ClipPoint& p) {
        const float sx = static_cast<float>(viewport.X) + (p.x / p.w + 1.0f) * static_cast<float>(viewport.Width) * 0.5f;
        const float sy = static_cast<float>(viewport.Y) + (1.0f - p.y / p.w) * static_cast<float>(viewport.Height) * 0.5f;
        // Far off the screen the rectangle is clamped anyway.
        const auto pixel = [](float v) { return static_cast<LONG>(std::clamp(v, -1.0e6f, 1.0e6f)); };
        out.left = std::min(out.left, pixel(std::floor(sx)) - SHADOW_SCISSOR_MARGIN);
        out.right = std::max(out.right, pixel(std::ceil(sx)) + SHADOW_SCISSOR_MARGIN);
        out.top = std::min(out.top, pixel(std::floor(sy)) - SHADOW_SCISSOR_MARGIN);
        out.bottom = std::max(out.bottom, pixel(std::ceil(sy)) + SHADOW_SCISSOR_MARGIN);
    };
    for (int32_t c = 0; c < 8; ++c) {
        if (corners[c].w >= nearDepth)
            join(corners[c]);
        // The three edges to the corners one bit above.
        for (int32_t bit = 1; bit < 8; bit <<= 1) {
            if (c & bit)
                continue;
            const ClipPoint& a = corners[c];
            const ClipPoint& b = corners[c | bit];
            if ((a.w >= nearDepth) == (b.w >= nearDepth))
                continue;
            const float t = (nearDepth - a.w) / (b.w - a.w);
            join(ClipPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), nearDepth});
        }
    }
}

bool ClipBoxToPlanes(BoundingBox box, const Plane* planes, int32_t count, BoundingBox& out)
{
    // A face cut six times has at most ten corners; one the rounding of its
    // cuts would leave with more than room for keeps the whole box.
    constexpr int32_t MAX_POINTS = 16;
    out = BoundingBox{Vec3{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()},
                      Vec3{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max()}};
    bool any = false;
    const auto corner = [&](int32_t c) {
        return Vec3{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y, (c & 4) ? box.max.z : box.min.z};
    };
    // The box's six faces, each by its corners in order round it.
    static constexpr int32_t FACES[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                            {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    for (const auto& face : FACES) {
        Vec3 points[MAX_POINTS];
        Vec3 clipped[MAX_POINTS];
        int32_t corners = 4;
        for (int32_t i = 0; i < 4; ++i)
            points[i] = corner(face[i]);
        for (int32_t p = 0; p < count; ++p) {
            const Plane& plane = planes[p];
            int32_t kept = 0;
            for (int32_t i = 0; i < corners; ++i) {
                const Vec3& a = points[i];
                const Vec3& b = points[(i + 1) % corners];
                const float da = plane.Distance(a);
                const float db = plane.Distance(b);
                if (kept + 2 > MAX_POINTS) {
                    out = box;
                    return true;
                }
                if (da >= 0.0f)
                    clipped[kept++] = a;
                if ((da >= 0.0f) != (db >= 0.0f))
                    clipped[kept++] = a + (b - a) * (da / (da - db));
            }
            corners = kept;
            std::copy(clipped, clipped + corners, points);
            if (corners == 0)
                break;
        }
        for (int32_t i = 0; i < corners; ++i) {
            BoxTakeIn(out, points[i]);
            any = true;
        }
    }
    return any;
}

BoundingBox LitNodeBox(const ModelNode& node, bool rides)
{
    if (!rides)
        return node.m_Bounds;
    BoundingBox box;
    TransformBox(node.m_LocalBounds, node.GetWorldMatrix(), box);
    return box;
}

CasterClip ComputeCasterScissor(const ShadowVolumeView& view, const BoundingBox& caster, const Vec3& light,
                                float extrusion, bool bothWays, RECT& out)
{
    if (!view.clipToReceivers)
        return CasterClip::LIGHT;
    // A silhouette point v goes to v + extrusion * unit(v - light). Along
    // an axis the unit's share is largest where the box lies farthest that
    // way from the light and nearest to it across (the two vary apart over
    // a box): the box grows by the extrusion times that share, each way.
    float across[3];
    for (int32_t axis = 0; axis < 3; ++axis) {
        const float gap = std::max({caster.min[axis] - light[axis], light[axis] - caster.max[axis], 0.0f});
        across[axis] = gap * gap;
    }
    const auto share = [&](int32_t axis, float farthest) {
        if (farthest <= 0.0f)
            return 0.0f;
        const float rest = across[(axis + 1) % 3] + across[(axis + 2) % 3];
        return farthest / std::sqrt(farthest * farthest + rest);
    };
    BoundingBox reach = caster;
    for (int32_t axis = 0; axis < 3; ++axis) {
        const float below = bothWays ? 1.0f : share(axis, light[axis] - caster.min[axis]);
        const float above = bothWays ? 1.0f : share(axis, caster.max[axis] - light[axis]);
        reach.min[axis] -= extrusion * below;
        reach.max[axis] += extrusion * above;
    }
    // Volumes that go only away from the light stay in the light's pyramid
    // round the box: a receiver's part outside it takes no shadow.
    Plane pyramid[6];
    const bool inPyramid = !bothWays && CasterShadowPyramid(caster, light, extrusion, pyramid);
    constexpr LONG FAR_OUT = std::numeric_limits<LONG>::max();
    RECT joined{FAR_OUT, FAR_OUT, -FAR_OUT, -FAR_OUT};
    for (int32_t i = 0; i < view.receiverBoxCount; ++i) {
        const BoundingBox& r = view.receiverBoxes[i];
        BoundingBox meet{Vec3{std::max(r.min.x, reach.min.x), std::max(r.min.y, reach.min.y),
                              std::max(r.min.z, reach.min.z)},
                         Vec3{std::min(r.max.x, reach.max.x), std::min(r.max.y, reach.max.y),
                              std::min(r.max.z, reach.max.z)}};
        if (meet.min.x > meet.max.x || meet.min.y > meet.max.y || meet.min.z > meet.max.z)
            continue;
        if (inPyramid && !ClipBoxToPlanes(meet, pyramid, 6, meet))
            continue;
        JoinProjectedBox(view.viewProjection, view.viewport, view.nearDepth, meet, joined);
    }
    if (joined.left > joined.right)
        return CasterClip::NONE;
    RECT bounds{static_cast<LONG>(view.viewport.X), static_cast<LONG>(view.viewport.Y),
                static_cast<LONG>(view.viewport.X + view.viewport.Width),
                static_cast<LONG>(view.viewport.Y + view.viewport.Height)};
    if (view.lightScissorOn)
        bounds = view.lightScissor;
    out.left = std::max(joined.left, bounds.left);
    out.top = std::max(joined.top, bounds.top);
    out.right = std::min(joined.right, bounds.right);
    out.bottom = std::min(joined.bottom, bounds.bottom);
    return out.left < out.right && out.top < out.bottom ? CasterClip::RECT : CasterClip::NONE;
}

// ---------------------------------------------------------------------------
// The pass's resources

ShadowLightPass::ShadowLightPass(ShadowLightHost* host) : m_pHost(host)
{
    m_aLitNodes.Reserve(WorldPhysics::MAX_QUERY_RESULTS);
}

ShadowLightPass::~ShadowLightPass()
{
    ReleaseDrawRange(m_opShadowVertices);
    ReleaseDrawRange(m_opShadowIndices);
}

void ShadowLightPass::MakeDrawRanges(RenderServer* server)
{
    MakeDrawRange(m_opShadowVertices, server, VertexRequest{2, 12, 32768},
                  "WARNING: Failed to initialize buffer for shadow volumes");
    MakeDrawRange(m_opShadowIndices, server, IndexRequest{2, 98304},
                  "WARNING: Failed to initialize index buffer for shadow volumes");
    if (server)
        m_pVolumeFormat = server->FindVertexFormat(20);
}

void ShadowLightPass::ReleaseLightManager()
{
    m_pLightManager.reset();
}

// ---------------------------------------------------------------------------
// The frame's shadow lights

void ShadowLightPass::CollectFrameShadowLights(Camera* camera)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    m_aFrameShadowLights.Reset();
    VisArea* cameraRoom = f.cameraVisArea;
    for (Light* light : m_pHost->LevelLights()) {
        if (light->m_Entry.m_iKind != ENTRY_KIND_LIGHT_ON_SHADOWED)
            continue;
        light->m_dwFlags &= ~LIGHT_FRAME_MARK;
        if (!camera->IsBoxVisible(light->m_Box, nullptr))
            continue;
        // A light in another room is seen through the rooms it reaches; a
        // light outdoors through the view's way out.
        bool seen = !cameraRoom || light->m_pArea == cameraRoom;
        if (!seen && !light->m_pArea)
            seen = m_pHost->Visibility().outerCount > 0;
        if (!seen && light->m_pArea)
            seen = cameraRoom->Reaches(light->m_pArea->m_iIndex);
        for (int32_t i = 0; !seen && i < light->m_aAreaLinks.Count(); ++i)
            seen = light->m_aAreaLinks[i]->m_pArea == cameraRoom;
        if (seen)
            m_aFrameShadowLights.Add(light);
    }
}

RenderManager& ShadowLightPass::LightRenderManager()
{
    if (!m_pLightManager) {
        m_pLightManager = std::make_unique<RenderManager>(true);
        m_pLightManager->LookupGlobalParams();
    }
    return *m_pLightManager;
}

void ShadowLightPass::BeginLightPass(Camera* camera)
{
    RenderManager& manager = LightRenderManager();
    manager.Reset();
    manager.CopyFogParams(*m_pHost->SceneRenderManager());
    manager.SetTransforms(&camera->m_View, &camera->m_Projection, &m_pHost->ViewFrame().viewProjection);
    manager.eyePosition = &camera->m_vPosition;
    manager.ambient[0] = manager.ambient[1] = manager.ambient[2] = 0.0f;
    manager.ambient[3] = 1.0f;
    manager.ambientPacked = 0xFF000000u;
    manager.lights = nullptr;
    GetRenderServer()->GetDevice()->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

template <typename BrushFn, typename ModelFn>
void ShadowLightPass::ForEachDrawnReceiver(Light* light, BrushFn&& onBrush, ModelFn&& onModel)
{
    const uint32_t frameStamp = m_pHost->ViewFrame().frameStamp;
    for (Brush* brush : light->m_aLitBrushes)
        if (brush->m_dwDrawnFrame == frameStamp)
            onBrush(brush);
    // The model nodes the light reaches that this view drew, with what
    // rides on them.
    ForEachDrawnLitNode(m_aLitNodes, frameStamp, onModel);
}

void ShadowLightPass::CollectReceiverBoxes(Light* light)
{
    m_aReceiverBoxes.Reset();
    ForEachDrawnReceiver(
        light, [&](Brush* brush) { m_aReceiverBoxes.Add(brush->m_WorldBox); },
        [&](ModelNode* node, ModelNode* owner, int32_t) { m_aReceiverBoxes.Add(LitNodeBox(*node, node != owner)); });
}

void ShadowLightPass::DrawShadowLightReceivers(Light* light)
{
    RenderManager& manager = LightRenderManager();
    manager.Reset();
    FillRenderLight(*light, m_ShadowRenderLight, m_aShadowLightRows[0], m_aShadowLightRows[1]);
    m_ShadowLightList.lights[0] = &m_ShadowRenderLight;
    m_ShadowLightList.count = 1;
    m_ShadowLightList.colors = &m_aShadowLightRows[0].x;
    m_ShadowLightList.extra = &m_aShadowLightRows[1].x;
    manager.lights = &m_ShadowLightList;
    ForEachDrawnReceiver(
        light,
        [&](Brush* brush) {
            RenderParams params;
            params.condition = SHADOW_LIGHT_PASS_CONDITION;
            params.colorModulation = brush->m_dwColour;
            manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
        },
        [&](ModelNode* node, ModelNode* owner, int32_t lod) {
            RenderParams params;
            params.condition = SHADOW_LIGHT_PASS_CONDITION;
            params.colorModulation = owner->m_dwTint;
            manager.AddMeshPart(&node->m_Model, &params, nullptr, lod);
        });
    if (manager.HasItems(QUEUE_OPAQUE | QUEUE_ALPHA_TEST)) {
        IDirect3DDevice9* device = GetRenderServer()->GetDevice();
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
        GetRenderServer()->SetZWrite(false);
        manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_STATE);
        manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
    manager.lights = nullptr;
}

void ShadowLightPass::RenderShadowLightsPlain(float /*time*/)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    if (!camera || !server)
        return;
    CollectFrameShadowLights(camera);
    if (m_aFrameShadowLights.Count() == 0)
        return;
    BeginLightPass(camera);
    for (Light* light : m_aFrameShadowLights) {
        if (!(light->m_dwFlags & LIGHT_ON) || ((light->m_dwFlags & LIGHT_HIDDEN_OUTSIDE) && f.interiorsHidden))
            continue;
        if ((light->m_dwFlags & LIGHT_HAS_VISIBLE_DISTANCE) &&
            DistanceSq(camera->m_vPosition, light->m_vPosition) > light->m_fVisibleDistance)
            continue;
        DrawRefreshedLightReceivers(light);
    }
    server->SetZWrite(true);
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    server->GetDevice()->SetRenderState(D3DRS_FOGENABLE, TRUE);
}

void ShadowLightPass::RenderShadowLightVolumes(float /*time*/, float /*dt*/)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    if (!camera || !server)
        return;
    CollectFrameShadowLights(camera);
    if (m_aFrameShadowLights.Count() == 0 || !m_opShadowVertices || !m_opShadowIndices)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    ShadowVolumeView view;
    BeginShadowVolumes(camera, view);
    const bool scissor = ScissorAllowed(server);
    AimReceiverClip(camera, view);
    const D3DVIEWPORT9& viewport = view.viewport;
    bool scissorOn = false;
    DWORD viewCulling = D3DCULL_CCW;
    device->GetRenderState(D3DRS_CULLMODE, &viewCulling);
    BeginLightPass(camera);

    m_aDeferredShadowLights.Reset();
    bool volumesInStencil = false;
    for (Light* light : m_aFrameShadowLights) {
        if (!(light->m_dwFlags & LIGHT_ON) || ((light->m_dwFlags & LIGHT_HIDDEN_OUTSIDE) && f.interiorsHidden))
            continue;
        const float distanceSq = DistanceSq(camera->m_vPosition, light->m_vPosition);
        if ((light->m_dwFlags & LIGHT_HAS_VISIBLE_DISTANCE) && distanceSq > light->m_fVisibleDistance)
            continue;
        if (light->m_dwFlags & LIGHT_ROOMS_OUT_OF_DATE) {
            RefreshShadowLight(light);
            light->m_dwFlags &= ~LIGHT_ROOMS_OUT_OF_DATE;
        }
        if (light->m_fSecondDistance > 0.01f && distanceSq > light->m_fSecondDistance) {
            m_aDeferredShadowLights.Add(light);
            continue;
        }
        AimShadowVolumes(camera, light->m_vPosition, view);
        if (volumesInStencil)
            device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);

        // The light's screen rectangle bounds the volumes and the light.
        if (scissor) {
            const float distance = std::sqrt(distanceSq);
            const Vec3 toCamera = distance > 0.0f ? (camera->m_vPosition - light->m_vPosition) * (1.0f / distance)
                                                  : Vec3{0.0f, 0.0f, 0.0f};
            RECT rect{};
            const bool on = ComputeLightScissor(f.viewProjection, light->m_vPosition, light->m_fRange, toCamera,
                                                distance, camera->m_vRight, viewport, rect);
            if (on != scissorOn) {
                device->SetRenderState(D3DRS_SCISSORTESTENABLE, on ? TRUE : FALSE);
                scissorOn = on;
            }
            if (on)
                device->SetScissorRect(&rect);
            view.lightScissorOn = on;
            view.lightScissor = rect;
        }

        // The volumes into the stencil, colour and depth untouched.
        if (f.viewMask == VIEW_MAIN)
            Gfx::MarkPass(device, "shadow volumes");
        SetShadowVolumeStates(view);
        m_pHost->GatherLitNodes(light, m_aLitNodes);
        if (view.clipToReceivers) {
            CollectReceiverBoxes(light);
            view.receiverBoxes = m_aReceiverBoxes.Data();
            view.receiverBoxCount = m_aReceiverBoxes.Count();
        }
        bool unplaced = false;
        const bool drawn = DrawShadowVolumes(camera, view, light->m_vPosition, light->m_fRange,
                                             light->m_aStaticCasters.Data(), light->m_aStaticCasters.Count(),
                                             (light->m_dwFlags & LIGHT_FULL_M) != 0, 0, &unplaced,
                                             m_aLitNodes.Data(), m_aLitNodes.Count());
        if (unplaced)
            light->m_dwFlags |= LIGHT_ROOMS_OUT_OF_DATE;
        EndShadowVolumeStates(view, viewCulling);

        // The light where the stencil is still 1.
        if (f.viewMask == VIEW_MAIN)
            Gfx::MarkPass(device, "shadow lights");
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
        DrawShadowLightReceivers(light);
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(view.volumeProjection.m));
        volumesInStencil = drawn;
    }
    if (scissorOn)
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    SetStencilState(device, D3DRS_STENCILENABLE, FALSE);

    // The lights beyond their shadow distance, unshadowed.
    for (Light* light : m_aDeferredShadowLights) {
        m_pHost->GatherLitNodes(light, m_aLitNodes);
        DrawShadowLightReceivers(light);
    }
    server->SetZWrite(true);
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
}

void ShadowLightPass::BeginShadowVolumes(Camera* camera, ShadowVolumeView& view)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    const WorldFrame& f = m_pHost->ViewFrame();
    // The posed shadow data of skinned casters lives for one frame: the
    // pool starts over once a frame.
    if (GetShadowFrame() != static_cast<int32_t>(f.frameStamp)) {
        ResetShadowSkinPool();
        SetShadowFrame(static_cast<int32_t>(f.frameStamp));
    }
    view.secondary = f.viewMask != VIEW_MAIN;
    view.forceClosed = view.secondary && (static_cast<uint32_t>(f.viewMask) & VIEW_OBLIQUE_CLIP);
    Matrix projection = camera->m_Projection;
    view.volumeProjection = ProjectionWithNear(projection, camera->m_fNear * r_shadowbias.GetFloat(), camera->m_fFar);
    view.selfProjection = ProjectionWithNear(projection, camera->m_fNear * SHADOW_SELF_NEAR_SCALE, camera->m_fFar);
    if (view.forceClosed) {
        Matrix clipped;
        view.volumeProjection.Multiply(clipped, f.obliqueClip);
        view.volumeProjection = clipped;
        view.selfProjection.Multiply(clipped, f.obliqueClip);
        view.selfProjection = clipped;
    }
    camera->m_View.Multiply(view.selfViewProjection, view.selfProjection);
    const D3DCAPS9& caps = server->GetCaps();
    view.twoSided = (caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED) != 0;
    if (view.secondary)
        view.MirrorFaces();
    camera->GetNearPlaneCorners(&view.nearCorners[0], &view.nearCorners[1], &view.nearCorners[2],
                                &view.nearCorners[3]);
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(view.volumeProjection.m));
    StartVolumeStencil(device);
}

void ShadowLightPass::StartVolumeStencil(IDirect3DDevice9* device)
{
    SetStencilState(device, D3DRS_STENCILMASK, 0xFFFFFFFFu);
    SetStencilState(device, D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    SetStencilState(device, D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    SetStencilState(device, D3DRS_STENCILENABLE, TRUE);
}

void ShadowLightPass::AimReceiverClip(Camera* camera, ShadowVolumeView& view)
{
    RenderServer* server = GetRenderServer();
    const WorldFrame& f = m_pHost->ViewFrame();
    // The main view's casters draw their volumes only where the light's
    // receivers can take their shadows.
    view.clipToReceivers = ScissorAllowed(server) && f.viewMask == VIEW_MAIN;
    view.viewProjection = f.viewProjection;
    view.viewport = D3DVIEWPORT9{0, 0, static_cast<DWORD>(server->GetWidth()), static_cast<DWORD>(server->GetHeight()),
                                 0.0f, 1.0f};
    view.nearDepth = camera->m_fNear * SHADOW_SCISSOR_NEAR_SHARE;
}

void ShadowLightPass::BindVolumeDrawing(RenderServer* server)
{
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    server->SetVertexFormat(m_pVolumeFormat);
    // No texture stage: the volumes write no colour, and what the frame left
    // bound would make the driver build the volumes' program again for each
    // kind of texture it meets.
    server->SetTexture(0, nullptr);
    server->GetDevice()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

void ShadowLightPass::EndVolumeDrawing(RenderServer* server, bool bound)
{
    if (bound)
        server->GetDevice()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(MATRIX_IDENTITY.m));
    server->SetStreamSource(0, nullptr, 0, 0);
    server->SetIndices(nullptr);
}

void ShadowLightPass::DrawVolumeCountingAhead()
{
    RenderServer* server = GetRenderServer();
    if (!server || !m_pVolumeFormat || !HasDrawRanges())
        return;
    VertexBuffer* vertices = m_opShadowVertices;
    IndexBuffer* indices = m_opShadowIndices;
    if (vertices->m_pPool->IsStatic() || indices->m_pPool->IsStatic())
        return;
    vertices->m_iStride = 12;
    vertices->m_iCount = 3;
    indices->m_iCount = 3;
    auto* corners = static_cast<float*>(vertices->m_pPool->Lock(vertices));
    if (!corners)
        return;
    uint16_t* order = indices->m_pPool->Lock(indices);
    if (!order) {
        vertices->m_pPool->Unlock(vertices);
        return;
    }
    const float triangle[9] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    std::copy(triangle, triangle + 9, corners);
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    indices->m_pPool->Unlock(indices);
    vertices->m_pPool->Unlock(vertices);
    IDirect3DDevice9* device = server->GetDevice();
    if (FAILED(server->BeginScene()))
        return;
    {
        DrawsClippedToNothing clipped(device);
        // The states the frame has when its lights draw their volumes; those
        // the frame does not set again come back after.
        constexpr D3DRENDERSTATETYPE KEPT[] = {D3DRS_FOGENABLE,        D3DRS_LIGHTING,         D3DRS_SPECULARENABLE,
                                               D3DRS_ALPHATESTENABLE,  D3DRS_ALPHABLENDENABLE, D3DRS_CLIPPLANEENABLE,
                                               D3DRS_ZFUNC,            D3DRS_CULLMODE,         D3DRS_COLORWRITEENABLE};
        const RenderStatesKept kept(device, KEPT);
        for (const D3DRENDERSTATETYPE state : KEPT)
            device->SetRenderState(state, state == D3DRS_ZFUNC ? static_cast<DWORD>(D3DCMP_LESSEQUAL) : FALSE);
        server->SetZEnable(true);
        ShadowVolumeView view;
        view.twoSided = (server->GetCaps().StencilCaps & D3DSTENCILCAPS_TWOSIDED) != 0;
        StartVolumeStencil(device);
        SetShadowVolumeStates(view);
        BindVolumeDrawing(server);
        server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(MATRIX_IDENTITY.m));
        for (const bool closed : {false, true}) {
            SetVolumeCounting(device, view, closed);
            DrawVolumeRange(device, 3, 1);
        }
        EndVolumeDrawing(server, true);
        EndShadowVolumeStates(view, D3DCULL_CCW);
        SetStencilState(device, D3DRS_STENCILENABLE, FALSE);
        server->SetZWrite(true);
    }
    server->EndScene();
}

void ShadowLightPass::DrawRefreshedLightReceivers(Light* light)
{
    if (light->m_dwFlags & LIGHT_ROOMS_OUT_OF_DATE) {
        RefreshShadowLight(light);
        light->m_dwFlags &= ~LIGHT_ROOMS_OUT_OF_DATE;
    }
    m_pHost->GatherLitNodes(light, m_aLitNodes);
    DrawShadowLightReceivers(light);
}

void ShadowLightPass::DrawReceiversAhead(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    BeginLightPass(camera);
    server->SetZWrite(false);
    for (const bool stencil : {true, false}) {
        if (stencil) {
            StartVolumeStencil(device);
            EndShadowVolumeStates(ShadowVolumeView{}, D3DCULL_CCW);
        } else {
            SetStencilState(device, D3DRS_STENCILENABLE, FALSE);
        }
        for (Light* light : m_pHost->LevelLights()) {
            if (light->m_Entry.m_iKind != ENTRY_KIND_LIGHT_ON_SHADOWED || !(light->m_dwFlags & LIGHT_ON))
                continue;
            DrawRefreshedLightReceivers(light);
        }
    }
    m_aLitNodes.Reset();
    LightRenderManager().Reset();
    server->SetZWrite(true);
}

void ShadowLightPass::SetVolumeCounting(IDirect3DDevice9* device, const ShadowVolumeView& view, bool closed)
{
    if (closed) {
        SetStencilState(device, view.firstPass, D3DSTENCILOP_KEEP);
        SetStencilState(device, view.secondPass, D3DSTENCILOP_KEEP);
        SetStencilState(device, view.firstZFail, D3DSTENCILOP_INCR);
        SetStencilState(device, view.secondZFail, D3DSTENCILOP_DECR);
    } else {
        SetStencilState(device, view.firstZFail, D3DSTENCILOP_KEEP);
        SetStencilState(device, view.secondZFail, D3DSTENCILOP_KEEP);
        SetStencilState(device, view.firstPass, D3DSTENCILOP_DECR);
        SetStencilState(device, view.secondPass, D3DSTENCILOP_INCR);
    }
}

void ShadowLightPass::DrawVolumeRange(IDirect3DDevice9* device, int32_t vertices, int32_t primitives)
{
    RenderServer* server = GetRenderServer();
    server->SetStreamSource(0, m_opShadowVertices->GetVertexPool()->GetBuffer(), 0, 12);
    server->SetIndices(m_opShadowIndices->GetIndexPool()->GetBuffer());
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, m_opShadowVertices->m_iFirstVertex, 0,
                                 static_cast<UINT>(vertices), static_cast<UINT>(m_opShadowIndices->m_iStart),
                                 static_cast<UINT>(primitives));
}

void ShadowLightPass::SetShadowVolumeStates(const ShadowVolumeView& view)
{
    IDirect3DDevice9* device = GetRenderServer()->GetDevice();
    SetStencilState(device, D3DRS_STENCILREF, 1);
    SetStencilState(device, D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    GetRenderServer()->SetZWrite(false);
    if (view.twoSided) {
        device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
}

void ShadowLightPass::EndShadowVolumeStates(const ShadowVolumeView& /*view*/, uint32_t viewCulling)
{
    IDirect3DDevice9* device = GetRenderServer()->GetDevice();
    device->SetRenderState(D3DRS_CULLMODE, viewCulling);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, SHADOW_LIGHT_COLOUR_WRITES);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    SetStencilState(device, D3DRS_STENCILREF, 1);
    SetStencilState(device, D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    SetStencilState(device, D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    SetStencilState(device, D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
}

void ShadowLightPass::AimShadowVolumes(Camera* camera, const Vec3& light, ShadowVolumeView& view)
{
    view.lightVisible = camera->ArePointsVisible(&light, 1, nullptr);
    view.lightBehindNear = !view.lightVisible && camera->PlaneDistance(CAMERA_PLANE_NEAR, light) < 0.0f;
    // The near-clip volume: the near rectangle's pyramid to the light,
    // closed by the near plane, and the plane through the light facing
    // the camera.
    const Vec3 toCamera = Normalized(camera->m_vPosition - light);
    const bool flip = view.secondary != (toCamera.Dot(camera->m_vDirection) > 0.0f);
    for (int32_t i = 0; i < 4; ++i)
        view.nearVolume[i] = PlaneFromPoints(light, view.nearCorners[i], view.nearCorners[(i + 1) & 3]);
    view.nearVolume[4] = PlaneFromPoints(view.nearCorners[0], view.nearCorners[1], view.nearCorners[2]);
    if (flip)
        for (int32_t i = 0; i < 5; ++i) {
            view.nearVolume[i].normal = -view.nearVolume[i].normal;
            view.nearVolume[i].d = -view.nearVolume[i].d;
        }
    view.nearVolume[5].normal = toCamera;
    view.nearVolume[5].d = -toCamera.Dot(light);
}

bool ShadowLightPass::DrawShadowVolumes(Camera* camera, const ShadowVolumeView& view, const Vec3& lightPosition,
                                        float range, Brush* const* casters, int32_t count, bool forcedClosed,
                                        uint16_t skippedOptions, bool* unplaced, ModelNode* const* nodes,
                                        int32_t nodeCount)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    const bool closedAlways = forcedClosed || view.forceClosed || r_shadowzfail.GetBool();
    bool drawn = false;
    bool bound = false;
    int32_t countingSet = -1;  // the two-sided operations loaded: 0 open, 1 closed

    // Before a caster's volumes: the volumes' declaration without shaders
    // (once), and with two-sided stencil the operations of its counting
    // (open or closed) when they change.
    const auto begin = [&](bool closed) {
        if (!bound) {
            BindVolumeDrawing(server);
            bound = true;
        }
        if (!view.twoSided || countingSet == (closed ? 1 : 0))
            return;
        countingSet = closed ? 1 : 0;
        SetVolumeCounting(device, view, closed);
    };
    // The instances of one caster, each under its world matrix; whether one
    // drew.
    const auto drawInstances = [&](ShadowVolumeInstance* instances, int32_t n, const Matrix* worlds, bool closed,
                                   bool shownOnly) {
        bool any = false;
        for (int32_t i = 0; i < n; ++i) {
            ShadowVolumeInstance& instance = instances[i];
            if (!instance.m_pVolume || (shownOnly && !(instance.m_iFlags & SHADOW_INSTANCE_SHOWN)))
                continue;
            int32_t vertices = 0;
            const int32_t primitives =
                instance.Fill(m_opShadowVertices, m_opShadowIndices, &vertices, true, closed, closed);
            if (primitives <= 0)
                continue;
            server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(worlds[i].m));
            const auto draw = [&]() { DrawVolumeRange(device, vertices, primitives); };
            // One-sided: the counted operation raises the stencil on the
            // first faces drawn and lowers it on the others.
            const auto drawTwice = [&](D3DRENDERSTATETYPE counted, D3DRENDERSTATETYPE kept, D3DCULL raising,
                                       D3DCULL lowering) {
                SetStencilState(device, kept, D3DSTENCILOP_KEEP);
                SetStencilState(device, counted, D3DSTENCILOP_INCR);
                device->SetRenderState(D3DRS_CULLMODE, raising);
                draw();
                SetStencilState(device, counted, D3DSTENCILOP_DECR);
                device->SetRenderState(D3DRS_CULLMODE, lowering);
                draw();
            };
            if (view.twoSided)
                draw();
            else if (closed)
                drawTwice(D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, view.firstCull, view.secondCull);
            else
                drawTwice(D3DRS_STENCILPASS, D3DRS_STENCILZFAIL, view.secondCull, view.firstCull);
            any = true;
        }
        return any;
    };

    // A caster that does not shadow itself: its own surfaces, drawn a
    // little nearer than the scene so that they pass the depth test on
    // themselves, set the stencil back to the reference where they are seen
    // (colour writes stay off). Then the volumes' states again.
    const auto unshadowSelf = [&](Brush* brush, ModelNode* node) {
        if (view.twoSided)
            device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, view.secondCull);
        SetStencilState(device, D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        SetStencilState(device, D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        if (brush)
            DrawBrushIntoStencil(camera, view, brush);
        if (node)
            DrawNodeIntoStencil(camera, view, node);
        server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(view.volumeProjection.m));
        if (view.twoSided) {
            device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        }
        // The next caster binds the volumes' declaration and loads its
        // counting operations again.
        bound = false;
        countingSet = -1;
    };

    // The scissor of the moment: the light's, or a caster's rectangle. A
    // caster that does not shadow itself resets the stencil on its own
    // surface wherever it is seen, so it keeps the light's.
    bool scissorOn = view.lightScissorOn;
    const auto setScissor = [&](bool on, const RECT& rect) {
        if (on != scissorOn) {
            device->SetRenderState(D3DRS_SCISSORTESTENABLE, on ? TRUE : FALSE);
            scissorOn = on;
        }
        if (on)
            device->SetScissorRect(&rect);
    };
    // Whether the caster's volumes can reach a receiver, its scissor set.
    const auto clipCaster = [&](const BoundingBox& box, float length, bool bothWays, bool ownSurfaceReset) {
        RECT rect{};
        const CasterClip clip = ownSurfaceReset ? CasterClip::LIGHT
                                                : ComputeCasterScissor(view, box, lightPosition, length, bothWays, rect);
        if (clip == CasterClip::NONE)
            return false;
        if (clip == CasterClip::RECT)
            setScissor(true, rect);
        else if (view.clipToReceivers)
            setScissor(view.lightScissorOn, view.lightScissor);
        return true;
    };

    for (int32_t c = 0; c < count; ++c) {
        Brush* brush = casters[c];
        if (brush->m_wFlags2 & SHADOW_CASTER_UNPLACED) {
            *unplaced = true;
            continue;
        }
        if ((brush->m_wFlags2 & skippedOptions) || !(brush->m_dwFlags & BRUSH_SHADOW_VOLUMES) ||
            !brush->m_pShadowVolumes || !brush->GetLoadedModel())
            continue;
        if (!IsBrushShadowVisible(camera, brush, view.lightVisible, view.lightBehindNear, range, lightPosition,
                                  view.nearVolume[5]))
            continue;

        const bool closed = closedAlways || (brush->m_dwFlags & BRUSH_SHADOW_ZFAIL) ||
                            BoxInsideVolume(view.nearVolume, 6, brush->m_WorldBox);
        begin(closed);
        if (brush->m_dwFlags & BRUSH_SHADOW_VOLUMES_CURRENT)
            brush->m_dwFlags &= ~BRUSH_SHADOW_VOLUMES_CURRENT;
        brush->UpdateShadowVolumes(lightPosition, range, nullptr);
        if (view.clipToReceivers) {
            bool bothWays = false;
            const float length =
                VolumeLength(brush->m_pShadowVolumes.get(), brush->GetNodeCount(), brush->GetNodeMatrices(), bothWays);
            if (!clipCaster(brush->m_WorldBox, length, bothWays, (brush->m_dwFlags & BRUSH_SHADOWS_NOT_ITSELF) != 0))
                continue;
        }
        if (drawInstances(brush->m_pShadowVolumes.get(), brush->GetNodeCount(), brush->GetNodeMatrices(), closed, false)) {
            drawn = true;
            if (brush->m_dwFlags & BRUSH_SHADOWS_NOT_ITSELF)
                unshadowSelf(brush, nullptr);
        }
    }

    for (int32_t c = 0; c < nodeCount; ++c) {
        ModelNode* node = nodes[c];
        if (!(node->m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES) || !node->m_Model.GetLoadedModel())
            continue;
        if (!IsModelNodeShadowVisible(camera, node, view.lightVisible, view.lightBehindNear, range, lightPosition,
                                      view.nearVolume[5]))
            continue;
        if (!node->GetShadowVolumes() && !node->EnableShadowVolumes(true)) {
            node->m_dwModelFlags &= ~MODEL_NODE_CASTS_VOLUMES;
            continue;
        }
        const bool closed = closedAlways || (node->m_dwModelFlags & MODEL_NODE_VOLUMES_CLOSED) ||
                            BoxInsideVolume(view.nearVolume, 6, node->m_Bounds);
        begin(closed);
        node->UpdateShadowVolumes(lightPosition, range, nullptr);
        // What it carries (an actor's weapon, a hat) casts with it while it
        // is near the camera (the player always), counted as the node is.
        const bool carries = (node->m_dwModelFlags & MODEL_NODE_NEAR_CAMERA) != 0;
        const auto castsWith = [](ModelNode* child) {
            return !child->IsHidden() && child->m_Model.GetLoadedModel() &&
                   (child->GetShadowVolumes() || child->EnableShadowVolumes(true));
        };
        if (carries)
            for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached())
                if (castsWith(child))
                    child->UpdateShadowVolumes(lightPosition, range, nullptr);
        if (view.clipToReceivers) {
            bool bothWays = false;
            BoundingBox box = node->m_Bounds;
            float length = VolumeLength(node->GetShadowVolumes(), node->GetShadowVolumeCount(),
                                        node->m_Model.GetWorldMatrices(), bothWays);
            if (carries)
                for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached()) {
                    if (child->IsHidden() || !child->m_Model.GetLoadedModel() || !child->GetShadowVolumes())
                        continue;
                    BoxTakeIn(box, LitNodeBox(*child, true));
                    length = std::max(length, VolumeLength(child->GetShadowVolumes(), child->GetShadowVolumeCount(),
                                                           child->m_Model.GetWorldMatrices(), bothWays));
                }
            if (!clipCaster(box, length, bothWays, (node->m_dwModelFlags & MODEL_NODE_NO_SELF_SHADOW) != 0))
                continue;
        }
        bool nodeDrawn = drawInstances(node->GetShadowVolumes(), node->GetShadowVolumeCount(),
                                       node->m_Model.GetWorldMatrices(), closed, true);
        if (nodeDrawn)
            ++m_pHost->ShadowVolumeNodeCount();
        if (carries)
            for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached()) {
                if (child->IsHidden() || !child->m_Model.GetLoadedModel() || !child->GetShadowVolumes())
                    continue;
                if (drawInstances(child->GetShadowVolumes(), child->GetShadowVolumeCount(),
                                  child->m_Model.GetWorldMatrices(), closed, true)) {
                    nodeDrawn = true;
                    ++m_pHost->ShadowVolumeNodeCount();
                }
            }
        if (nodeDrawn) {
            drawn = true;
            if (node->m_dwModelFlags & MODEL_NODE_NO_SELF_SHADOW)
                unshadowSelf(nullptr, node);
        }
    }
    if (view.clipToReceivers)
        setScissor(view.lightScissorOn, view.lightScissor);
    EndVolumeDrawing(server, bound);
    return drawn;
}

void ShadowLightPass::DrawIntoStencil(Camera* camera, const ShadowVolumeView& view, Brush* brush, ModelNode* node)
{
    // The casters' own surfaces through their materials' silhouette pass
    // (skinned meshes posed), with the camera's view and the projection a
    // little nearer; the stencil states stay as the caller set them.
    RenderManager& manager = LightRenderManager();
    manager.Reset();
    manager.SetTransforms(&camera->m_View, &view.selfProjection, &view.selfViewProjection);
    manager.SetForcedPass(SPECIAL_SHADOW_COLOR_BUFFER);
    RenderParams params;
    if (brush)
        manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
    if (node) {
        manager.AddMeshPart(&node->m_Model, &params, nullptr, 0);
        for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached())
            if (!child->IsHidden() && child->m_Model.GetLoadedModel())
                manager.AddMeshPart(&child->m_Model, &params, nullptr, 0);
    }
    if (manager.HasItems(QUEUE_OPAQUE | QUEUE_ALPHA_TEST)) {
        manager.SortQueues(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, SORT_PASS_TEXTURE);
        manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    }
    manager.SetForcedPass(-1);
    manager.Reset();
    manager.SetTransforms(&camera->m_View, &camera->m_Projection, &m_pHost->ViewFrame().viewProjection);
}

void ShadowLightPass::DrawBrushIntoStencil(Camera* camera, const ShadowVolumeView& view, Brush* brush)
{
    DrawIntoStencil(camera, view, brush, nullptr);
}

void ShadowLightPass::DrawNodeIntoStencil(Camera* camera, const ShadowVolumeView& view, ModelNode* node)
{
    DrawIntoStencil(camera, view, nullptr, node);
}

// ---------------------------------------------------------------------------
// Whether a caster's shadow may fall in the view

bool ShadowLightPass::IsCasterShadowVisible(Camera* camera, const BoundingBox& box, bool drawn, const VisArea* area,
                                            float length, bool lightVisible, bool lightBehindNear, const Vec3& light,
                                            const Plane& facing)
{
    if (!lightVisible && drawn)
        return true;
    if (lightVisible && !drawn && !area)
        return false;
    if (!lightVisible && lightBehindNear && !BoxInsideVolume(&facing, 1, box))
        return false;
    // The box and its shadow's far end: the volume's extent.
    Vec3 points[16];
    for (int32_t c = 0; c < 8; ++c) {
        points[c] =
            Vec3{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y, (c & 4) ? box.max.z : box.min.z};
        points[8 + c] = points[c] + Normalized(points[c] - light) * length;
    }
    if (!lightVisible && !camera->ArePointsVisible(points, 16, nullptr))
        return false;
    // From another room the shadow is seen only through the portals the
    // camera's room is seen out through.
    const VisArea* cameraRoom = m_pHost->ViewFrame().cameraVisArea;
    const VisibilityFrame& vis = m_pHost->Visibility();
    if (!cameraRoom || !area || area == cameraRoom || vis.portalUnbounded)
        return true;
    int32_t first = 0;
    for (const int32_t end : vis.portalVolumeEnds) {
        if (ArePointsInsidePlanes(vis.portalPlanes.Data() + first, end - first, points, 16))
            return true;
        first = end;
    }
    return false;
}

bool ShadowLightPass::IsBrushShadowVisible(Camera* camera, Brush* brush, bool lightVisible, bool lightBehindNear,
                                           float range, const Vec3& light, const Plane& facing)
{
    return IsCasterShadowVisible(camera, brush->m_WorldBox, brush->m_dwDrawnFrame == m_pHost->ViewFrame().frameStamp,
                                 brush->GetArea(), range * brush->m_fShadowExtrusion, lightVisible, lightBehindNear,
                                 light, facing);
}

bool ShadowLightPass::IsModelNodeShadowVisible(Camera* camera, ModelNode* node, bool lightVisible, bool lightBehindNear,
                                               float range, const Vec3& light, const Plane& facing)
{
    const auto* record = static_cast<const NodeData*>(node->m_pWorldData);
    if (!record)
        return false;
    return IsCasterShadowVisible(camera, node->m_Bounds, record->m_dwDrawnFrame == m_pHost->ViewFrame().frameStamp,
                                 record->m_pArea, range, lightVisible, lightBehindNear, light, facing);
}

}  // namespace Vask
