/*
 * Breaks one glass pane into falling triangles and draws them until they have faded. Init hands
 * the pane to Build, which drops bad triangles, cuts the rest finer and gives each shard its own
 * random motion. Each frame Update works out the time step, Animate moves the shards by it through
 * Step, and Render queues them for drawing by RenderCustom. Corners stay in pane space throughout;
 * m_Matrix takes them to the world for ray casts and drawing. The alpha scale, lowered in Step,
 * governs the drawing, the motion and the end of the effect.
 */
#include "EffectSystem/GlassBreakEffect.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleRenderer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexPool.h"
#include "World/Camera.h"
#include "World/TerrainWorldServices.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vask {


namespace {

GlassVertex Between(const GlassVertex& a, const GlassVertex& b, float t)
{
    return GlassVertex{(a.position + (b.position - a.position) * t), a.u + (b.u - a.u) * t,
                       a.v + (b.v - a.v) * t};
}

Vec3 Centroid(const Shard& s)
{
    return (((s.corner[0].position + s.corner[1].position) + s.corner[2].position) * (1.0f / 3.0f));
}

// 5 to 26, negative when a further draw is even.
float SidePush()
{
    const float amount = 5.0f + 21.0f * RandomUnit();
    return Random() % 2 == 0 ? -amount : amount;
}

}  // namespace

GlassShards::GlassShards()
{
    m_Matrix.SetIdentity();
    // The base reaches the material through a pointer to this object's own member, so the object
    // must stay at one address.
    m_pMaterial = &m_Material;
    m_Material.m_iBlendMode = SPRITE_BLEND_ALPHA;
}

GlassShards::~GlassShards() = default;

// P, Q and R lie on the edges AB, BC and CA; three pieces keep one old corner each and the fourth
// is the middle, all wound like the parent. The output needs room for 4 * count triangles and must
// not overlap the input, whose corners are still read by reference while the pieces are written.
void GlassShards::Subdivide(const GlassTriangle* in, int32_t count, GlassTriangle* out)
{
    for (int32_t i = 0; i < count; ++i) {
        const GlassVertex& A = in[i].corner[0];
        const GlassVertex& B = in[i].corner[1];
        const GlassVertex& C = in[i].corner[2];
        const float u = RandomUnit() * 0.6f + 0.2f;
        const float v = RandomUnit() * 0.6f + 0.2f;
        const float w = RandomUnit() * 0.6f + 0.2f;
        const GlassVertex P = Between(A, B, u), Q = Between(B, C, v), R = Between(C, A, w);
        GlassTriangle* o = out + 4 * i;
        o[0] = GlassTriangle{{A, P, R}};
        o[1] = GlassTriangle{{P, B, Q}};
        o[2] = GlassTriangle{{R, P, Q}};
        o[3] = GlassTriangle{{R, Q, C}};
    }
}

void GlassShards::Build(const GlassPane& pane, const Matrix& matrix, Texture* texture, WorldQuery* query,
                        int32_t subdivisions, uint32_t colour)
{
    m_Matrix = matrix;
    m_pQuery = query;
    std::vector<GlassTriangle> triangles;
    triangles.reserve(static_cast<size_t>(pane.triangleCount));
    for (int32_t t = 0; t < pane.triangleCount; ++t) {
        GlassTriangle triangle;
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            // Once an index is out of range, valid stays false, so no vertex is read past the end
            // and the whole triangle is dropped.
            const uint16_t index = pane.indices[3 * t + k];
            valid = valid && index < pane.vertexCount;
            if (valid)
                triangle.corner[k] = pane.vertices[index];
        }
        if (valid)
            triangles.push_back(triangle);
    }
    // Every shard takes three vertices of the renderer's buffer.
    int32_t count = static_cast<int32_t>(triangles.size());
    if (count > GLASS_MAX_SHARDS) {
        LogMessage("WARNING: Glass pane of %d triangles: only %d shards fit", count, GLASS_MAX_SHARDS);
        count = GLASS_MAX_SHARDS;
        triangles.resize(static_cast<size_t>(count));
    }
    int32_t cuts = subdivisions < 0 ? 0 : subdivisions;
    // Each cut multiplies the count by four, so cuts are given up until the result fits: 12
    // triangles cut 5 times would give 12,288 shards, cut 4 times they give 3,072. Capping the
    // shift keeps a huge request from overflowing the 64-bit product.
    while (cuts > 0 && static_cast<int64_t>(count) << (2 * std::min(cuts, 16)) > GLASS_MAX_SHARDS)
        --cuts;
    if (cuts != (subdivisions < 0 ? 0 : subdivisions))
        LogMessage("WARNING: Glass pane of %d triangles cut %d times instead of %d: only %d shards fit", count, cuts,
                   subdivisions, GLASS_MAX_SHARDS);
    for (int32_t pass = 0; pass < cuts; ++pass) {
        std::vector<GlassTriangle> finer(triangles.size() * 4);
        Subdivide(triangles.data(), static_cast<int32_t>(triangles.size()), finer.data());
        triangles.swap(finer);
    }

    const Vec3 up = [&] {
        Vec3 axis = matrix.GetColumn(1);
        axis.Normalize();
        return axis;
    }();
    const Vec3 worldX = matrix.GetColumn(0), worldZ = matrix.GetColumn(2);
    m_nShards = static_cast<int32_t>(triangles.size());
    m_pShards = m_nShards > 0 ? std::make_unique<Shard[]>(m_nShards) : nullptr;
    for (int32_t i = 0; i < m_nShards; ++i) {
        Shard& s = m_pShards[i];
        for (int k = 0; k < 3; ++k)
            s.corner[k] = triangles[static_cast<size_t>(i)].corner[k];
        // The fall starts at half the gravity figure, 20 to 45 units per second, against an upward
        // push of 60, so with an unscaled matrix the shards first jump up before they drop.
        s.gravity = 40.0f + 50.0f * RandomUnit();
        s.fall = s.gravity * 0.5f;
        s.angle = 0.0f;
        s.spin = (RandomUnit() - RandomUnit()) * MATH_PI;
        const float a = SidePush();
        const float b = SidePush();
        s.push = (((up * 60.0f) + (worldX * a)) + (worldZ * b));
        s.pushAmount = 1.0f;
    }
    m_Material.SetTexture(texture);
    m_Material.m_iBlendMode = SPRITE_BLEND_ALPHA;
    m_vGravity = (-matrix.GetColumn(1));
    m_fAlphaScale = 1.0f;
    // The top byte is the starting alpha; it is kept apart from the other three because only the
    // alpha changes as the shards fade.
    m_byAlphaMax = static_cast<uint8_t>(colour >> 24);
    m_dwColour = colour & 0xFFFFFF;
    m_iRotateStart = 0;
}

void GlassShards::Step(float dt)
{
    // Losing 0.2 per second from 1 takes 5 seconds; below zero the shards are neither moved nor
    // drawn.
    m_fAlphaScale -= 0.2f * dt;
    if (m_fAlphaScale < 0.0f)
        return;
    int32_t tests = 0, spun = 0;
    for (int32_t i = 0; i < m_nShards; ++i) {
        Shard& s = m_pShards[i];
        s.fall = std::min(80.0f, s.fall + s.gravity * dt);
        // The push dies out within half a second; from then on only the fall moves the shard.
        s.pushAmount = std::max(0.0f, s.pushAmount - 2.0f * dt);
        Vec3 d = (((m_vGravity * s.fall) + s.push * s.pushAmount) * dt);
        // The ray budget goes to the first shards, in index order, that still move. A shard at
        // rest has neither push nor gravity and costs nothing, so its place passes to a later one.
        // Shards beyond the budget move this step without a test.
        if (tests < GLASS_TESTS_PER_UPDATE && (s.pushAmount > 0.0f || s.gravity > 0.0f)) {
            ++tests;
            if (m_pQuery) {
                const Vec3 centre = (m_Matrix.TransformVector(Centroid(s)) + m_Matrix.GetTranslation());
                Vec3 direction = m_Matrix.TransformVector(d);
                float length;
                direction.NormalizeWithLength(length);
                // The query comes from the world, so its options are changed for this one cast and
                // then put back.
                const uint32_t options = m_pQuery->m_dwOptions;
                m_pQuery->m_dwOptions &= ~QUERY_OPTION_PHYSICS_BRUSHES;
                const bool hit = m_pQuery->TraceRay(&centre, &direction, length, QUERY_MASK_LEVEL, false, nullptr,
                                                    nullptr, nullptr);
                m_pQuery->m_dwOptions = options;
                if (hit) {
                    // The shard keeps its place from before the hit. With gravity, fall and push
                    // all zero, later steps can neither move nor spin it.
                    d = Vec3{0.0f, 0.0f, 0.0f};
                    s.pushAmount = s.gravity = s.fall = 0.0f;
                }
            }
        }
        // The turns start at m_iRotateStart and do not wrap round within a step. With 100 shards
        // the start runs 0, 32, 64, 96, 28, so the step at 96 turns four at most.
        if (i >= m_iRotateStart && spun < GLASS_SPINS_PER_UPDATE && s.gravity > 0.0f) {
            s.angle += dt * s.spin;
            Matrix turn;
            turn.SetRotationX(s.angle);
            // Turning about the centroid leaves the shard's centre in place; the move d is added
            // afterwards.
            const Vec3 c = Centroid(s);
            for (GlassVertex& corner : s.corner)
                corner.position = (c + turn.TransformVector((corner.position - c)));
            ++spun;
        }
        for (GlassVertex& corner : s.corner)
            corner.position = corner.position + d;
    }
    if (m_nShards > 0)
        m_iRotateStart = (m_iRotateStart + GLASS_SPINS_PER_UPDATE) % m_nShards;
}

void GlassShards::RenderCustom(RenderServer* server, Camera* camera, RenderableBuffer* buffer)
{
    if (m_fAlphaScale < 0.0f || m_nShards == 0 || !server || !camera || !buffer)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const int32_t count = std::min(m_nShards, GLASS_MAX_SHARDS);
    auto* out = static_cast<ParticleVertex*>(buffer->LockVertices(3 * count));
    if (!device || !out)
        return;
    // The scale cannot be negative here, so the cast is well defined: 0.5 of an alpha of 255 gives
    // 127.
    const uint32_t alpha = static_cast<uint32_t>(m_fAlphaScale * static_cast<float>(m_byAlphaMax));
    const uint32_t colour = alpha << 24 | m_dwColour;
    for (int32_t i = 0; i < count; ++i) {
        for (const GlassVertex& corner : m_pShards[i].corner) {
            *out++ = ParticleVertex{corner.position.x, corner.position.y, corner.position.z, colour, corner.u,
                                    corner.v};
        }
    }
    buffer->UnlockVertices();
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&camera->m_View));
    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m_Matrix));
    server->SetVertexFormat(buffer->m_pFormat);
    server->SetStreamSource(0, buffer->m_pVertexRange->GetVertexPool()->GetBuffer(), 0, sizeof(ParticleVertex));
    // A tumbling shard can show either side, so culling is off for this draw and then set to
    // counter-clockwise again.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(buffer->m_iVertexStart), static_cast<UINT>(count));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// ---------------------------------------------------------------------------

bool GlassBreakEffect::Init(const GlassPane& pane, const Matrix& matrix, Texture* texture,
                            TerrainWorldServices* world, int32_t subdivisions, uint32_t colour)
{
    if (pane.triangleCount <= 0 || !pane.vertices || !pane.indices)
        return false;
    m_pWorld = world;
    m_Placement = matrix;
    // Without a world there is no query, and nothing stops the shards before they fade. Init also
    // fails when every triangle had an index out of range, since no shard is left.
    m_Shards.Build(pane, matrix, texture, world ? world->GetWorldQuery() : nullptr, subdivisions, colour);
    return m_Shards.GetShardCount() > 0;
}

void GlassBreakEffect::Update(float time)
{
    // A last time of 0 counts as no earlier update. First updates at 2.00 and 2.05 give steps of 0
    // and 0.05.
    m_fStep = m_fLastTime > 0.0f ? time - m_fLastTime : 0.0f;
    m_fLastTime = time;
}

void GlassBreakEffect::Animate()
{
    // Uses the step left by the latest Update; a second Animate without a new Update would move
    // the shards by the same step again.
    m_Shards.Step(m_fStep);
    if (m_Shards.m_fAlphaScale < 0.001f)
        m_dwFlags |= SCENE_FINISHED;
}

void GlassBreakEffect::Render(ParticleRenderer* renderer)
{
    // The renderer gets the address of a member, so this effect must outlive its use there.
    renderer->Add(&m_Shards);
}

Effect* GlassBreakEffect::GetEffect()
{
    return GetBuiltInEffectMarker();
}

}  // namespace Vask
