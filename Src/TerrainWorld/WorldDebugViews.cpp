// The world's debug views: what the frame render gathered, drawn over the
// main view under the d_ console variables (boxes, collision meshes,
// occluders, rooms, portals, the terrain's nodes, lights, the sun shadow
// texture), and the helpers that draw them.
#include "TerrainWorld/DebugViewPass.h"
#include "TerrainWorld/WorldDebugDraw.h"

#include "Collision/Collision.h"
#include "Collision/CollisionMesh.h"
#include "Core/DebugOverlay.h"
#include "MeshSystem/Model.h"
#include "Physics/ActorPhysics.h"
#include "Physics/PhysicsBody.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/BrushPhysics.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/ProjectedShadows.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "WorldPhysics/WorldPhysics.h"
#include "World/ModelNode.h"
#include "World/SkeletonCollider.h"
#include "RenderSystem/DebugDraw.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

// Draws what visibility, lighting and physics hold as boxes, lines and text on top of the main
// view. DrawDebugViews is the entry: a view that is switched on calls BeginDebugDraw, which sets
// the shared states on the first call and clears the world transform on later ones. A view that
// turns on blending or sets a matrix therefore has to put it back for the next. The physics view
// also fills m_DebugText. At the end the fog state, stage states and camera transforms are set
// again, but only if something was drawn.
ConVar d_view_static_physics("d_view_static_physics", true);
ConVar d_view_simple_ode("d_view_simple_ode", true);
ConVar d_view_actors_physics("d_view_actors_physics", true);
ConVar d_view_physics("d_view_physics", false);
ConVar d_view_bbox("d_view_bbox", false);
ConVar d_showsm("d_showsm", false);
ConVar d_showlights("d_showlights", false);
ConVar d_view_cshape("d_view_cshape", false);
ConVar d_view_ragdoll("d_view_ragdoll", false);
ConVar d_view_collision("d_view_collision", false);
ConVar d_view_occluders("d_view_occluders", false);
ConVar d_debugshadows("d_debugshadows", false);
ConVar d_view_bsp("d_view_bsp", false);
ConVar d_view_portals("d_view_portals", false);
ConVar d_view_land_bbox("d_view_land_bbox", false);

namespace {

// Keeps a single primitive call at 1500 vertices for filled triangles and 3000 for their edges.
constexpr int32_t DEBUG_MESH_BATCH = 500;
constexpr float DEBUG_SUN_TEXTURE_SIZE = 256.0f;
constexpr uint32_t DEBUG_BRUSH_BOX = 0xFFFF0000u;
constexpr uint32_t DEBUG_NODE_BOX = 0xFF0000FFu;
constexpr uint32_t DEBUG_OCCLUDER_BOX = 0xFF00FF00u;
constexpr uint32_t DEBUG_YELLOW = 0xFFFFFF00u;
// The alpha of 0x64 is 100 of 255, about 39 percent, so it shows as translucent only while the
// caller has blending on. The edge colour below is the same with full alpha.
constexpr uint32_t DEBUG_ROOM_FILL = 0x64F08C37u;
constexpr uint32_t DEBUG_ROOM_EDGE = 0xFFF08C37u;
constexpr uint32_t DEBUG_COLLISION = 0x6400FF00u;
constexpr uint32_t DEBUG_ACTOR_SHAPE = 0xFF00FF00u;
constexpr uint32_t DEBUG_SHADOW_BOX = 0xFFFFFFFFu;
constexpr uint32_t DEBUG_VELOCITY = 0xFF00FFFFu;
constexpr uint32_t DEBUG_BRUSH_BODY = 0xFF0000FFu;
constexpr uint32_t DEBUG_CENTRE_OF_MASS = 0xFFFF0000u;
constexpr float DEBUG_SPRING_POINT_RADIUS = 2.0f;
constexpr uint32_t DEBUG_TEXT = 0xFF000000u;

// Light colours may lie outside 0 to 1, and converting an out-of-range float to a byte is
// undefined, hence the clamp. 0.5 gives 127.5, cut to 127, and 2.0 gives 255.
uint8_t DebugChannel(float value)
{
    return static_cast<uint8_t>(std::clamp(value * 255.0f, 0.0f, 255.0f));
}

// The six faces of a box as two triangles each, in one list.
void DebugFillBox(const BoundingBox& box, uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    // Six faces of two triangles make 36 vertices. When the server refuses the batch, nothing has
    // been opened and EndPrimitive must not follow.
    if (!server->BeginPrimitive(D3DPT_TRIANGLELIST, 36))
        return;
    const Vec3& a = box.min;
    const Vec3& b = box.max;
    // Corners 0 to 3 go around the side at a.z, and 4 to 7 repeat them at b.z.
    const Vec3 c[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                       {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    // A row lists the corners around one face. The pattern 0, 1, 2, 0, 2, 3 below splits it along
    // a diagonal: the first row becomes the triangles 0 1 2 and 0 2 3.
    static const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    for (const auto& f : faces)
        for (int k : {0, 1, 2, 0, 2, 3})
            server->AddVertexV(&c[f[k]], colour, 0.0f, 0.0f);
    server->EndPrimitive(-1);
}

// The model node of a visible node record, when it shows a loaded model.
ModelNode* DebugModelNode(NodeData* record)
{
    auto* node = static_cast<Node*>(record->m_Entry.m_pOwner);
    // The kind has to be checked before the cast below, which does no check of its own.
    if (!node || node->m_iKind != NODE_KIND_MODEL || node->IsHidden())
        return nullptr;
    auto* model = static_cast<ModelNode*>(node);
    // Callers may use the instance's model without testing it again.
    return model->m_Model.GetLoadedModel() ? model : nullptr;
}

void DrawNodeSkeletons(ModelNode* model)
{
    RenderServer* server = GetRenderServer();
    if (model->m_Model.GetContextCount() > 0)
        model->m_Model.DrawSkeletons();
    // The bones are drawn over everything; the views after them test depth.
    server->SetZEnable(true);
    server->SetTransform(D3DTS_WORLD, nullptr);
}

void DrawSkeletonCollider(SkeletonCollider& collider)
{
    // The collider needs a part set, a context and a placed instance to be drawn. The node index
    // picks the matrix that places the parts, so a negative one leaves nothing to draw with.
    if (!collider.m_pPartSet || !collider.m_pContext || !collider.m_pInstance ||
        !collider.m_pInstance->GetLoadedModel() || collider.m_iNodeIndex < 0)
        return;
    collider.m_pPartSet->Draw(*collider.m_pContext, collider.m_pInstance->GetWorldMatrices()[collider.m_iNodeIndex],
                              DEBUG_YELLOW);
}

}  // namespace

void DebugDrawLightMarker(const Light& light)
{
    if (light.m_iKind != LIGHT_KIND_POINT)
        return;
    RenderServer* server = GetRenderServer();
    // Packs the colour as ARGB with full alpha: (1, 0.5, 0) becomes 0xFFFF7F00.
    const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(DebugChannel(light.m_afColourA[0])) << 16) |
                            (static_cast<uint32_t>(DebugChannel(light.m_afColourA[1])) << 8) |
                            DebugChannel(light.m_afColourA[2]);
    const Vec3& p = light.m_vPosition;
    const Vec3 square[4] = {{p.x - 1, p.y, p.z - 1}, {p.x + 1, p.y, p.z - 1}, {p.x + 1, p.y, p.z + 1},
                            {p.x - 1, p.y, p.z + 1}};
    const Vec3 apexes[2] = {{p.x, p.y + 2, p.z}, {p.x, p.y - 2, p.z}};
    // Two apexes with four sides of three vertices make 24. The index (i + 1) % 4 joins the last
    // corner of the square to the first.
    if (server->BeginPrimitive(D3DPT_TRIANGLELIST, 24)) {
        for (const Vec3& apex : apexes)
            for (int32_t i = 0; i < 4; ++i) {
                server->AddVertexV(&apex, colour, 0.0f, 0.0f);
                server->AddVertexV(&square[i], colour, 0.0f, 0.0f);
                server->AddVertexV(&square[(i + 1) % 4], colour, 0.0f, 0.0f);
            }
        server->EndPrimitive(-1);
    }
    // Does not depend on the batch above: the range is shown even if the pyramid was refused.
    DebugDrawSphere(p, colour, light.m_fRange);
}

void DebugDrawProjectorMarker(const ProjectorLight& projector)
{
    RenderServer* server = GetRenderServer();
    const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(DebugChannel(projector.m_afColour[0])) << 16) |
                            (static_cast<uint32_t>(DebugChannel(projector.m_afColour[1])) << 8) |
                            DebugChannel(projector.m_afColour[2]);
    // The corners run near (-1, 1), (1, 1), (-1, -1), (1, -1), then far.
    static const uint16_t edges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 2, 6, 3, 7};
    if (!server->BeginPrimitive(D3DPT_LINELIST, 24))
        return;
    // The corners are stored row by row, not around the rectangle, so the near loop goes 0, 1, 3,
    // 2 and the far loop 4, 5, 7, 6. The last four pairs join a near corner k to the far corner k
    // + 4.
    for (uint16_t corner : edges)
        server->AddVertexV(&projector.m_avCorners[corner], colour, 0.0f, 0.0f);
    server->EndPrimitive(-1);
}

void DebugDrawEdges(const Matrix& world, const Vec3* points, const uint16_t* edges, int32_t edgeCount,
                    uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    // The points stay in their own space and the device moves them, unlike in
    // DebugDrawCollisionMesh, which transforms on the processor.
    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(world.m));
    if (edgeCount > 0 && server->BeginPrimitive(D3DPT_LINELIST, edgeCount * 2)) {
        for (int32_t i = 0; i < edgeCount * 2; ++i)
            server->AddVertexV(&points[edges[i]], colour, 0.0f, 0.0f);
        server->EndPrimitive(-1);
    }
    // Done even when no edge was drawn, since the other helpers expect world space.
    server->SetTransform(D3DTS_WORLD, nullptr);
}

void DebugDrawPolygon(int32_t count, const Vec3* points)
{
    if (count < 3)
        return;
    RenderServer* server = GetRenderServer();
    const uint32_t faces[2] = {0x649B9B9Bu, 0x640000FFu};
    for (int32_t side = 0; side < 2; ++side) {
        if (!server->BeginPrimitive(D3DPT_TRIANGLEFAN, count))
            return;
        // The second side runs backwards, for four points 3, 2, 1, 0. That reverses the winding,
        // so with culling on a viewer sees one fan from the front and the other from behind.
        for (int32_t i = 0; i < count; ++i)
            server->AddVertexV(&points[side == 0 ? i : count - 1 - i], faces[side], 0.0f, 0.0f);
        server->EndPrimitive(-1);
    }
    if (server->BeginPrimitive(D3DPT_LINESTRIP, count + 1)) {
        // One vertex more than there are points: the remainder brings the strip back to the first,
        // for four points 0, 1, 2, 3, 0.
        for (int32_t i = 0; i <= count; ++i)
            server->AddVertexV(&points[i % count], 0xFF000000u, 0.0f, 0.0f);
        server->EndPrimitive(-1);
    }
}

// Works in world space, so the world transform must be clear when this is called. Blending is up
// to the caller, who needs it on for a translucent colour.
void DebugDrawCollisionMesh(uint32_t colour, const CollisionMesh& mesh, const Matrix& world)
{
    if (!mesh.m_Verts || !mesh.m_Indices || mesh.m_NbTris <= 0)
        return;
    RenderServer* server = GetRenderServer();
    // Three indices a triangle and three floats a vertex: corner 1 of triangle 2 reads index 2 * 3
    // + 1 = 7, and if that holds 5, the position is floats 15 to 17.
    auto vertex = [&](int32_t triangle, int32_t corner) {
        const float* v = mesh.m_Verts + 3 * mesh.m_Indices[triangle * 3 + corner];
        return world.TransformPoint(Vec3{v[0], v[1], v[2]});
    };
    for (int32_t first = 0; first < mesh.m_NbTris; first += DEBUG_MESH_BATCH) {
        // The last batch takes what is left: 1200 triangles go out as 500, 500 and 200.
        const int32_t n = std::min(DEBUG_MESH_BATCH, mesh.m_NbTris - first);
        if (!server->BeginPrimitive(D3DPT_TRIANGLELIST, n * 3))
            return;
        for (int32_t t = first; t < first + n; ++t)
            for (int32_t k = 0; k < 3; ++k) {
                const Vec3 p = vertex(t, k);
                server->AddVertexV(&p, colour, 0.0f, 0.0f);
            }
        server->EndPrimitive(-1);
    }
    // Setting the alpha bits turns 0x6400FF00 into 0xFF00FF00. An edge shared by two triangles is
    // drawn twice, and being opaque it looks the same as one drawn once.
    const uint32_t edge = colour | 0xFF000000u;
    // A second run over the whole mesh, because a translucent fill drawn after an edge could tint
    // it.
    for (int32_t first = 0; first < mesh.m_NbTris; first += DEBUG_MESH_BATCH) {
        const int32_t n = std::min(DEBUG_MESH_BATCH, mesh.m_NbTris - first);
        if (!server->BeginPrimitive(D3DPT_LINELIST, n * 6))
            return;
        for (int32_t t = first; t < first + n; ++t)
            for (int32_t k = 0; k < 3; ++k) {
                const Vec3 a = vertex(t, k);
                const Vec3 b = vertex(t, (k + 1) % 3);
                server->AddVertexV(&a, edge, 0.0f, 0.0f);
                server->AddVertexV(&b, edge, 0.0f, 0.0f);
            }
        server->EndPrimitive(-1);
    }
}

void DebugDrawShape(const CollisionShape* shape, uint32_t colour)
{
    // A shape without a placement matrix has nowhere to be drawn.
    if (!shape || !shape->m_World)
        return;
    if (shape->m_ClassId != SHAPE_COMPOUND) {
        DrawShape(shape, colour);
        return;
    }
    // Each child with the compound's matrix moved by its offset (in the
    // compound's frame); the child's own placement is put back after.
    const auto* compound = static_cast<const CollisionCompound*>(shape);
    const Matrix& m = *compound->m_World;
    // Keeps the loop inside the fixed child array even if the count is larger.
    const int32_t count = std::min<int32_t>(compound->m_ChildCount, CollisionCompound::MAX_CHILDREN);
    for (int32_t i = 0; i < count; ++i) {
        CollisionShape* child = compound->m_Child[i];
        // Compounds inside a compound are left out, so the drawing goes one level deep.
        if (!child || child->m_ClassId == SHAPE_COMPOUND)
            continue;
        const Vec3& o = compound->m_ChildOffset[i];
        Matrix moved = m;
        // The rows of the matrix are the compound's axes, so the offset is turned by them before
        // it is added to the translation. With a first row of (0, 0, -1), an offset of (2, 0, 0)
        // moves the child by (0, 0, -2). The child takes its rotation from the compound.
        moved.m[12] += o.x * m.m[0] + o.y * m.m[4] + o.z * m.m[8];
        moved.m[13] += o.x * m.m[1] + o.y * m.m[5] + o.z * m.m[9];
        moved.m[14] += o.x * m.m[2] + o.y * m.m[6] + o.z * m.m[10];
        const Matrix* own = child->m_World;
        // Although the shape is const, its child is changed for the length of the draw. The old
        // pointer must go back before the local matrix goes out of scope, or the child would point
        // at dead stack memory.
        child->m_World = &moved;
        DrawShape(child, colour);
        child->m_World = own;
    }
}

void DebugDrawUnitSquare(uint32_t colour)
{
    const Vec3 corners[4] = {{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}};
    for (int32_t i = 0; i < 4; ++i)
        DebugDrawLine(corners[i], corners[(i + 1) % 4], colour);
}

void DebugDrawVelocityArrow(const Vec3& velocity, const Vec3& position)
{
    const Vec3 from = position + Vec3{0.0f, 5.0f, 0.0f};
    // A velocity of (0, 0, 2) at the origin gives a line from (0, 5, 0) to (0, 5, 20).
    const Vec3 tip = from + velocity * 10.0f;
    DebugDrawLine(from, tip, DEBUG_VELOCITY);
    const float length = velocity.Length();
    // Without a direction there is no frame to build, and the division below would be by zero.
    // Written this way round, the test also stops a length that is not a number.
    if (!(length > 0.0f))
        return;
    // The square at the tip faces along the velocity: its frame's z axis.
    const Vec3 z = velocity * (1.0f / length);
    // The cross product with an up vector almost parallel to the velocity would be close to zero
    // and useless as an axis. Above 0.99, within about 8 degrees of the vertical, the x axis takes
    // its place.
    const Vec3 up = std::fabs(z.y) > 0.99f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    // Needs normalizing because up and z are in general not at right angles. The y axis does not,
    // as the cross product of two perpendicular unit vectors.
    const Vec3 x = Normalized(up.Cross(z));
    const Vec3 y = z.Cross(x);
    Matrix frame = MATRIX_IDENTITY;
    const Vec3 axes[3] = {x, y, z};
    // Axes go into the rows and the position into elements 12 to 14, matching row vectors.
    for (int32_t a = 0; a < 3; ++a) {
        frame.m[a * 4 + 0] = axes[a].x;
        frame.m[a * 4 + 1] = axes[a].y;
        frame.m[a * 4 + 2] = axes[a].z;
    }
    frame.m[12] = tip.x;
    frame.m[13] = tip.y;
    frame.m[14] = tip.z;
    RenderServer* server = GetRenderServer();
    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(frame.m));
    DebugDrawUnitSquare(DEBUG_VELOCITY);
    server->SetTransform(D3DTS_WORLD, nullptr);
}

// The flag belongs to one DrawDebugViews call and is shared by its views. The world transform is
// cleared on each call, as an earlier view may have left one set; the remaining states are set
// just once.
void DebugViewPass::BeginDebugDraw(Camera* camera, bool& begun)
{
    RenderServer* server = GetRenderServer();
    server->SetTransform(D3DTS_WORLD, nullptr);
    if (begun)
        return;
    begun = true;
    IDirect3DDevice9* device = server->GetDevice();
    server->SetLighting(false);
    server->SetTexture(0, nullptr);
    // Without shaders the fixed pipeline runs, which is what makes the view and projection
    // transforms below take effect.
    server->SetPixelShader(nullptr);
    server->SetVertexShader(nullptr);
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The stage passes the vertex colour and alpha through and ignores the texture, so the shapes
    // show in exactly the colour they are given.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // The shapes are tested against the depth of the scene, so walls hide what is behind them.
    server->SetZEnable(true);
}

void DebugViewPass::ShowSunShadowTexture()
{
    RenderServer* server = GetRenderServer();
    RenderTarget* scratch = m_pHost->SunShadowTexture();
    if (!server || !scratch)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    // A 256 x 256 square in the top-right corner, in clip space.
    const float w = static_cast<float>(std::max(server->GetWidth(), 1));
    // At least 1, so that a window without a size does not divide by zero.
    const float h = static_cast<float>(std::max(server->GetHeight(), 1));
    // Clip space is 2 units across, hence the factor 2. On a screen of 1024 x 768 the left edge is
    // 1 - 512 / 1024 = 0.5 and the lower edge 1 - 512 / 768 = 0.33.
    const float x0 = 1.0f - 2.0f * DEBUG_SUN_TEXTURE_SIZE / w;
    const float y0 = 1.0f - 2.0f * DEBUG_SUN_TEXTURE_SIZE / h;
    // With the three transforms cleared, the vertex positions below count as clip coordinates
    // directly.
    for (D3DTRANSFORMSTATETYPE transform : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        server->SetTransform(transform, nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    server->SetZEnable(false);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    if (!server->BeginPrimitive(D3DPT_TRIANGLEFAN, 4))
        return;
    // The texture's v runs downwards while clip y runs upwards, so the lower corners get v = 1.
    server->AddVertex(x0, y0, 0.0f, 0xFFFFFFFF, 0.0f, 1.0f);
    server->AddVertex(1.0f, y0, 0.0f, 0xFFFFFFFF, 1.0f, 1.0f);
    server->AddVertex(1.0f, 1.0f, 0.0f, 0xFFFFFFFF, 1.0f, 0.0f);
    server->AddVertex(x0, 1.0f, 0.0f, 0xFFFFFFFF, 0.0f, 0.0f);
    server->SetTexture(0, scratch->GetColourTexture());
    server->EndPrimitive(-1);
    // The texture is also a render target, and it must not stay bound as a texture when it is next
    // drawn into.
    server->SetTexture(0, nullptr);
    server->SetZEnable(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Runs the views in a fixed order after the scene is drawn. Views that are off cost a test of
// their variable and leave the device untouched.
void DebugViewPass::DrawDebugViews(Camera* camera)
{
    RenderServer* server = GetRenderServer();
    if (!server || !camera)
        return;
    const VisibilityFrame& vis = m_pHost->Visibility();
    const VisibleLists& visible = vis.visible;
    GrowArray<Light*>& lights = m_pHost->LevelLights();
    // The counters are refreshed even when no view is switched on.
    g_aiDebugCounters[0] = visible.nodes.Count();
    g_aiDebugCounters[1] = visible.brushes.Count();
    g_aiDebugCounters[2] = lights.Count();
    IDirect3DDevice9* device = server->GetDevice();
    // BeginDebugDraw turns fog off, so the current state is read here and set again at the end. It
    // stays FALSE if the device does not answer the query.
    DWORD fog = FALSE;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    bool begun = false;

    if (d_view_bbox.GetBool()) {
        BeginDebugDraw(camera, begun);
        for (Brush* brush : visible.brushes)
            server->DrawBox(&brush->m_WorldBox, DEBUG_BRUSH_BOX);
        for (NodeData* record : visible.nodes) {
            // A record without bounds gets no box, but its skeletons are still drawn below.
            if (record->m_Entry.m_pBounds)
                server->DrawBox(record->m_Entry.m_pBounds, DEBUG_NODE_BOX);
            if (ModelNode* model = DebugModelNode(record))
                DrawNodeSkeletons(model);
        }
    }
    if (d_view_cshape.GetBool()) {
        BeginDebugDraw(camera, begun);
        for (NodeData* record : visible.nodes) {
            ModelNode* model = DebugModelNode(record);
            if (!model)
                continue;
            for (int32_t slot = 0; slot < NODE_ATTACHMENT_SLOTS; ++slot) {
                NodeAttachment* attachment = model->GetAttachment(slot);
                if (!attachment)
                    continue;
                // The kind decides the cast, which is unchecked, so a new kind of attachment needs
                // a branch of its own.
                if (attachment->m_iKind == ATTACHMENT_ACTOR_PHYSICS)
                    static_cast<ActorPhysics*>(attachment)->DebugDraw(DEBUG_ACTOR_SHAPE);
                else if (attachment->m_iKind == ATTACHMENT_SKELETON_COLLIDER)
                    DrawSkeletonCollider(*static_cast<SkeletonCollider*>(attachment));
            }
        }
    }
    if (d_view_ragdoll.GetBool()) {
        BeginDebugDraw(camera, begun);
        for (NodeData* record : visible.nodes) {
            ModelNode* model = DebugModelNode(record);
            if (!model)
                continue;
            for (int32_t slot = 0; slot < NODE_ATTACHMENT_SLOTS; ++slot) {
                NodeAttachment* attachment = model->GetAttachment(slot);
                if (attachment && attachment->m_iKind == ATTACHMENT_RAGDOLL) {
                    static_cast<Ragdoll*>(attachment)->DebugDraw(DEBUG_YELLOW);
                    // Follows the ragdoll's own shapes, and also brings the depth test and world
                    // transform back for the next node.
                    DrawNodeSkeletons(model);
                }
            }
        }
    }
    if (d_debugshadows.GetBool()) {
        BeginDebugDraw(camera, begun);
        for (const Brush* brush : m_pHost->SunShadowCasters())
            server->DrawBox(&brush->m_WorldBox, DEBUG_YELLOW);
        for (const ShadowData* record : m_pHost->ProjectedShadowCasters()) {
            const ProjectedShadowState& state = record->m_Projected;
            // A hidden shadow, or one without length, has no box to show.
            if (state.hidden || state.length <= 0.0f)
                continue;
            // The shadow's box: across the sun camera's side and up, along
            // the shadow's direction from the caster.
            Matrix frame = MATRIX_IDENTITY;
            const Vec3 axes[3] = {state.camera.side, state.camera.up, state.direction};
            // The rows of the frame are side, up and shadow direction, so the box's third
            // dimension runs along the shadow.
            for (int32_t a = 0; a < 3; ++a) {
                frame.m[a * 4 + 0] = axes[a].x;
                frame.m[a * 4 + 1] = axes[a].y;
                frame.m[a * 4 + 2] = axes[a].z;
            }
            // The centre lies half the length along the shadow: from (0, 10, 0) straight down with
            // length 8 it is (0, 6, 0).
            const Vec3 centre = state.reference + state.direction * (state.length * 0.5f);
            frame.m[12] = centre.x;
            frame.m[13] = centre.y;
            frame.m[14] = centre.z;
            DebugDrawTransformedBox(frame, Vec3{state.width, state.width, state.length}, DEBUG_SHADOW_BOX);
        }
    }
    if (d_view_collision.GetBool()) {
        BeginDebugDraw(camera, begun);
        // The collision colour is translucent. Blending is switched off again after the loop
        // because the views that follow count on BeginDebugDraw's opaque state.
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (Brush* brush : visible.brushes) {
            const Model* model = brush->GetLoadedModel();
            const Matrix* nodes = brush->GetWorldMatrices();
            // A mesh is placed by one of the brush's node matrices, so a brush without them is
            // passed over, like one without collision sets.
            if (!model || !nodes || model->GetCollisionSetCount() == 0)
                continue;
            const ModelCollisionSet& set = model->GetCollisionSet(0);
            for (int32_t i = 0; i < set.count; ++i) {
                const ModelCollisionMesh& mesh = set.meshes[i];
                // A node index outside the brush's nodes falls back to node 0, so -1 places the
                // mesh by the first matrix.
                const int32_t node = mesh.m_iNode >= 0 && mesh.m_iNode < brush->GetNodeCount() ? mesh.m_iNode : 0;
                DebugDrawCollisionMesh(DEBUG_COLLISION, mesh, nodes[node]);
            }
        }
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    if (d_view_occluders.GetBool()) {
        BeginDebugDraw(camera, begun);
        // Occluders come from two places: boxes carried by the visible brushes, and the occluders
        // of the level itself.
        for (Brush* brush : visible.brushes)
            for (int32_t i = 0; i < brush->GetOccluderCount(); ++i)
                server->DrawBox(&brush->m_pOccluderBoxes[i], DEBUG_OCCLUDER_BOX);
        for (LevelOccluder* occluder : visible.occluders)
            server->DrawBox(&occluder->m_Box, DEBUG_OCCLUDER_BOX);
    }
    if (d_view_bsp.GetBool() || d_view_portals.GetBool()) {
        BeginDebugDraw(camera, begun);
        // The rooms seen: the camera's and those seen from outside.
        VisArea* rooms[VIS_MAX_OUTER_PORTALS + 1];
        // The array has one place more than VIS_MAX_OUTER_PORTALS for the camera's room, which is
        // put in first and is absent when the camera is in none.
        int32_t roomCount = 0;
        if (vis.cameraRoom)
            rooms[roomCount++] = vis.cameraRoom;
        // The camera's room may be listed again here. Taking it twice would blend its translucent
        // fill twice and make it look denser. Rooms beyond the array's size are dropped.
        for (VisArea* room : visible.rooms)
            if (room != vis.cameraRoom && roomCount < static_cast<int32_t>(std::size(rooms)))
                rooms[roomCount++] = room;
        if (d_view_bsp.GetBool()) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            // A translucent box that wrote depth would hide rooms drawn after it that lie behind.
            // The depth test itself stays on.
            server->SetZWrite(false);
            for (int32_t i = 0; i < roomCount; ++i) {
                DebugFillBox(rooms[i]->m_Bounds, DEBUG_ROOM_FILL);
                server->DrawBox(&rooms[i]->m_Bounds, DEBUG_ROOM_EDGE);
            }
            server->SetZWrite(true);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        }
        if (d_view_portals.GetBool()) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            for (int32_t i = 0; i < roomCount; ++i) {
                const uint16_t* portals = rooms[i]->GetPortals();
                // Rooms hold portal indices, which the host resolves; an index it has no portal
                // for is passed over. A portal listed by two of the rooms is drawn once for each,
                // so it looks denser.
                for (int32_t p = 0; p < rooms[i]->GetPortalCount(); ++p)
                    if (const Portal* portal = m_pHost->PortalAt(portals[p]))
                        DebugDrawPolygon(portal->m_nVertices, portal->m_pVertices);
            }
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        }
    }
    Terrain* terrain = m_pHost->LevelTerrain();
    if (d_view_land_bbox.GetBool() && terrain) {
        BeginDebugDraw(camera, begun);
        terrain->DrawNodeBoxes(DEBUG_YELLOW);
    }
    if (d_showlights.GetBool()) {
        BeginDebugDraw(camera, begun);
        // Limited to lights that are switched on and whose box the camera sees;
        // DebugDrawLightMarker then leaves out those that are not point lights.
        for (const Light* light : lights)
            if ((light->m_dwFlags & LIGHT_ON) && camera->IsBoxVisible(light->m_Box, nullptr))
                DebugDrawLightMarker(*light);
        // The shadow lights this view sees also show their reach.
        for (const Light* light : m_pHost->FrameShadowLights())
            if (light->m_dwFlags & LIGHT_ON)
                server->DrawBox(&light->m_Box, DEBUG_YELLOW);
        for (ProjectorPlacement* placement : visible.projectors) {
            // Asked before the placement is read: the host must confirm that it still holds it
            // before the cast and the flags are touched.
            if (!m_pHost->HoldsProjector(placement))
                continue;
            const auto* projector = static_cast<const ProjectorLight*>(placement);
            // The eight corners are the ones DebugDrawProjectorMarker draws, so a projector is
            // passed over when the camera sees none of its frustum.
            if ((projector->m_dwFlags & ProjectorLight::DISABLED) ||
                !camera->ArePointsVisible(projector->m_avCorners, 8, nullptr))
                continue;
            DebugDrawProjectorMarker(*projector);
        }
    }
    // The physics view, whose own switches are on by default, under a switch
    // of its own.
    m_DebugText.Clear();
    // The text was cleared just before this test, so switching the view off also removes its old
    // lines.
    if (d_view_physics.GetBool()) {
        BeginDebugDraw(camera, begun);
        DrawPhysicsDebug(server, m_DebugText);
    }
    // Comes after the other views because it replaces the view and projection transforms they draw
    // with.
    if (d_showsm.GetBool())
        ShowSunShadowTexture();
    // ShowSunShadowTexture changes states without setting the flag, so its variable has to be
    // tested as well.
    if (begun || d_showsm.GetBool()) {
        device->SetRenderState(D3DRS_FOGENABLE, fog);
        // Back to texture times vertex colour, in place of the single argument the debug shapes
        // used.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        // Needed after the shadow texture was shown, which cleared both transforms.
        server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    }
}

// Draws with the states of BeginDebugDraw, so that has to run first. The three parts have switches
// of their own and can be shown in any combination.
void DebugViewPass::DrawPhysicsDebug(RenderServer* server, DebugOverlay& overlay)
{
    if (!server)
        return;
    WorldPhysics& physics = m_pHost->GetPhysics();
    server->SetTransform(D3DTS_WORLD, nullptr);
    if (d_view_static_physics.GetBool()) {
        // The node bodies: their mass and speeds (a node's physics object
        // keeps no shape of its own to draw).
        int32_t index = 0;
        char group[32];
        char line[96];
        for (NodeLink* link = physics.m_lPhysicsObjects.Head(); link; link = link->m_pNext) {
            const PhysicsObject* object = PhysicsObjectOf(link->m_pOwner);
            if (!object)
                continue;
            // The number counts the bodies listed in this call, starting at 0, and does not
            // identify an object: if one leaves the list, those after it move up.
            std::snprintf(group, sizeof(group), "TWorld Physics [%d]", index++);
            std::snprintf(line, sizeof(line), "mass: %f", object->m_Body.GetMass().mass);
            overlay.AddText(group, line, DEBUG_TEXT);
            std::snprintf(line, sizeof(line), "velocity: %f", object->m_Body.GetLinearVel().Length());
            overlay.AddText(group, line, DEBUG_TEXT);
            std::snprintf(line, sizeof(line), "angular: %f", object->m_Body.GetAngularVel().Length());
            overlay.AddText(group, line, DEBUG_TEXT);
        }
        for (WorldBodyLink* link = physics.m_lWorldBodies.Head(); link; link = link->m_pNext) {
            const auto* body = static_cast<const BrushPhysicsObject*>(link->m_pOwner);
            if (!body)
                continue;
            // The brush gives the box and the body gives the shape; either may be missing, and
            // DebugDrawShape accepts a null shape.
            if (body->m_pBrush)
                server->DrawBox(&body->m_pBrush->m_WorldBox, DEBUG_BRUSH_BODY);
            DebugDrawShape(body->m_pShape, DEBUG_BRUSH_BODY);
        }
    }
    if (d_view_simple_ode.GetBool()) {
        for (WorldBodyLink* link = physics.m_lWorldBodies.Head(); link; link = link->m_pNext) {
            const auto* body = static_cast<const BrushPhysicsObject*>(link->m_pOwner);
            if (!body)
                continue;
            DebugDrawShape(body->m_pShape, DEBUG_ACTOR_SHAPE);
            // An off-centre mass: a sphere of the shape's reach at the
            // centre of mass.
            const Vec3 offset = body->m_Body.GetMassOffset();
            // With the mass at the body's origin there is nothing to mark, and the loop goes on to
            // the next body.
            if (offset.x == 0.0f && offset.y == 0.0f && offset.z == 0.0f)
                continue;
            // Three rows of four floats, of which the fourth column is not used. A row times the
            // offset gives one coordinate, so a quarter turn with rows (0, 0, 1), (0, 1, 0), (-1,
            // 0, 0) takes (1, 0, 0) to (0, 0, -1).
            float r[12];
            body->m_Body.GetRotationMatrix(r);
            const Vec3 turned{r[0] * offset.x + r[1] * offset.y + r[2] * offset.z,
                              r[4] * offset.x + r[5] * offset.y + r[6] * offset.z,
                              r[8] * offset.x + r[9] * offset.y + r[10] * offset.z};
            // A body without a shape gets a sphere of radius 1, so that its centre of mass still
            // shows.
            const float radius = body->m_pShape ? ShapeBoundingRadius(body->m_pShape) : 1.0f;
            DebugDrawSphere(body->m_Body.GetPosition() + turned, DEBUG_CENTRE_OF_MASS, radius);
        }
    }
    if (d_view_actors_physics.GetBool()) {
        // The actors whose body carries a visual offset: the virtual spring
        // pulls the node back to the point where its body stands.
        int32_t index = 0;
        char group[32];
        char line[128];
        for (NodeLink* link = physics.m_lActorPhysics.Head(); link; link = link->m_pNext) {
            const Node* node = link->m_pOwner;
            const ActorPhysics* actor = ActorPhysicsOf(node);
            if (!actor || !(actor->m_dwFlags & ACTOR_VISUAL_OFFSET))
                continue;
            const Vec3& position = node->m_vPosition;
            // The body stands where the node would be without its visual offset. At position (10,
            // 0, 0) with offset (0, 2, 0) the spring point is (10, -2, 0) and the force (0, -2,
            // 0), which is the offset reversed.
            const Vec3 springPoint = position - actor->m_vVisualOffset;
            const Vec3 force = springPoint - position;
            const float length = force.Length();
            std::snprintf(group, sizeof(group), "Actor [%d]", index++);
            std::snprintf(line, sizeof(line), "Has virtual spring [%f %f %f].. %f", force.x, force.y, force.z,
                          length);
            overlay.AddText(group, line, DEBUG_TEXT);
            // This is the offset itself, (0, 2, 0) in the example above, so the text shows a
            // vector relative to the spring point and not a place in the world.
            const Vec3 centre = position - springPoint;
            std::snprintf(line, sizeof(line), "VS Center: %f %f %f", centre.x, centre.y, centre.z);
            overlay.AddText(group, line, DEBUG_TEXT);
            std::snprintf(line, sizeof(line), "Node position: %f %f %f", position.x, position.y, position.z);
            overlay.AddText(group, line, DEBUG_TEXT);
            // The force is cut to unit length, so the arrow is 10 units long however strong the
            // pull is and shows direction alone. A zero force is passed on as it is, and the arrow
            // then has no square.
            DebugDrawVelocityArrow(length > 0.0f ? force * (1.0f / length) : force, position);
            DebugDrawSphere(springPoint, DEBUG_CENTRE_OF_MASS, DEBUG_SPRING_POINT_RADIUS);
        }
    }
}

}  // namespace Vask
