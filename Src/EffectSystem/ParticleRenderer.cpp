/*
 * Gathers particle systems for a frame and draws their particles as textured quads through one
 * shared vertex and index buffer. CreateBuffer and SetCapacity come first; then each frame calls
 * Reset, Add for each system, and Render. Render turns particles into view-space vertices on the
 * CPU, notes one batch per system, and draws the batches when the buffer has filled far enough or
 * the queue ends. Systems that draw themselves wait in a separate list and follow the batches. The
 * queues hold borrowed pointers, so a system must outlive the Render that uses it.
 */
#include "EffectSystem/ParticleRenderer.h"

#include "EffectSystem/Particle.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexPool.h"
#include "World/Camera.h"

#include <cmath>

namespace Vask {

namespace {

// A flush follows the quad that takes the triangles since the last flush
// beyond this.
constexpr int32_t FLUSH_TRIANGLES = 5998;

// Packs R, G, B, A bytes into Direct3D's ARGB order: {255, 128, 0, 64} becomes 0x40FF8000. The
// casts come before the shifts so that an alpha of 128 or more does not shift into the sign bit of
// an int.
uint32_t VertexColour(const uint8_t c[4])
{
    return static_cast<uint32_t>(c[3]) << 24 | static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
           static_cast<uint32_t>(c[2]);
}

// Row vector times matrix, with the translation in elements 12 to 14.
Vec3 ToView(const Matrix& v, const Vec3& p)
{
    return Vec3{p.x * v.m[0] + p.y * v.m[4] + p.z * v.m[8] + v.m[12],
                p.x * v.m[1] + p.y * v.m[5] + p.z * v.m[9] + v.m[13],
                p.x * v.m[2] + p.y * v.m[6] + p.z * v.m[10] + v.m[14]};
}

// Unit length times s; a length below 0.00001 gives a zero vector.
Vec3 ScaledUnit(const Vec3& v, float s)
{
    const float length = v.Length();
    if (length < 0.00001f)
        return Vec3{0.0f, 0.0f, 0.0f};
    const float k = s / length;
    return Vec3{v.x * k, v.y * k, v.z * k};
}

void PutVertex(ParticleVertex* out, const Vec3& p, uint32_t colour, const float* uv)
{
    out->x = p.x;
    out->y = p.y;
    out->z = p.z;
    out->colour = colour;
    out->u = uv[0];
    out->v = uv[1];
}

// Four corners in world space, in the order p - U - R, p - U + R, p + U + R,
// p + U - R, taken to view space.
void PutWorldQuad(ParticleVertex* out, const Matrix& view, const Vec3& p, const Vec3& r, const Vec3& u,
                  uint32_t colour, const SpriteFrame& frame)
{
    // The corner order must match the four (u, v) pairs of a SpriteFrame and the index pattern of
    // WriteIndices.
    const Vec3 corners[4] = {Vec3{p.x - u.x - r.x, p.y - u.y - r.y, p.z - u.z - r.z},
                             Vec3{p.x - u.x + r.x, p.y - u.y + r.y, p.z - u.z + r.z},
                             Vec3{p.x + u.x + r.x, p.y + u.y + r.y, p.z + u.z + r.z},
                             Vec3{p.x + u.x - r.x, p.y + u.y - r.y, p.z + u.z - r.z}};
    for (int k = 0; k < 4; ++k)
        PutVertex(out + k, ToView(view, corners[k]), colour, frame.uv + 2 * k);
}

}  // namespace

ParticleRenderer::ParticleRenderer() = default;

ParticleRenderer::~ParticleRenderer()
{
    FreeArrays();
    if (m_pBuffer)
        m_pBuffer->Release();
}

void ParticleRenderer::FreeArrays()
{
    m_ppQueue.reset();
    m_pBatches.reset();
    m_nCapacity = 0;
    m_nQueued = 0;
    m_nBatches = 0;
}

void ParticleRenderer::SetCapacity(int32_t n)
{
    FreeArrays();
    if (n <= 0)
        return;
    m_ppQueue = std::make_unique_for_overwrite<ParticleSystemInstance*[]>(n);
    // One slot per queued system is enough, because a system has at most one open batch between
    // two draws.
    m_pBatches = std::make_unique<Batch[]>(n + 1);
    m_nCapacity = n;
}

bool ParticleRenderer::CreateBuffer()
{
    if (m_pBuffer)
        m_pBuffer->Release();
    m_pBuffer = NewRenderBuffer(0x8, 2, PARTICLE_BUFFER_VERTICES, PARTICLE_BUFFER_INDICES);
    if (!m_pBuffer)
        return false;
    // Without indices the buffer is of no use, so it is given up again; Render then finds a null
    // buffer and returns early.
    if (!WriteIndices()) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
        return false;
    }
    return true;
}

bool ParticleRenderer::WriteIndices()
{
    uint16_t* indices = m_pBuffer->LockIndices(PARTICLE_BUFFER_INDICES);
    if (!indices)
        return false;
    // Two triangles per quad, sharing the corners a and a + 2: quad 1 has a = 4 and gets 6, 5, 4
    // and 7, 6, 4. Corner numbers are 16 bits wide, so the buffer can describe at most 16384
    // quads.
    for (int32_t q = 0; q < PARTICLE_BUFFER_QUADS; ++q) {
        const uint16_t a = static_cast<uint16_t>(4 * q);
        uint16_t* t = indices + 6 * q;
        t[0] = a + 2;
        t[1] = a + 1;
        t[2] = a;
        t[3] = a + 3;
        t[4] = a + 2;
        t[5] = a;
    }
    m_pBuffer->UnlockIndices();
    // Stamped only after a successful write, so Render tries again as long as the generations
    // differ.
    m_dwIndexGeneration = GetDeviceGeneration();
    return true;
}

void ParticleRenderer::Reset()
{
    m_nQueued = 0;
    m_CustomItems.Reset();
}

void ParticleRenderer::Add(ParticleSystemInstance* system)
{
    if (!system)
        return;
    if (system->HasCustomRender()) {
        m_CustomItems.Add(system);
        return;
    }
    // Empty systems take no slot, and systems beyond the capacity are left out of the frame.
    // Custom systems above are subject to neither test.
    if (system->GetLiveHead() && m_nQueued < m_nCapacity)
        m_ppQueue[m_nQueued++] = system;
}

// Writes quads from the given particle on until the list or the room ends. It returns the first
// particle not written, or null at the end of the list, so that Render can flush and carry on from
// there.
Particle* ParticleRenderer::WriteQuads(const ParticleSystemInstance& system, const Camera& camera, Particle* from,
                                       ParticleVertex* out, int32_t maxQuads, int32_t* written)
{
    const Matrix& view = camera.m_View;
    const SpriteMaterial* material = system.GetMaterial();
    // Stands in for a missing material; its single default frame maps the whole texture onto each
    // quad.
    static const SpriteMaterial plain;
    if (!material)
        material = &plain;
    int32_t n = 0;
    Particle* p = from;
    if (system.IsBillboard()) {
        for (; p && n < maxQuads; p = p->next, ++n, out += 4) {
            // Only the centre is transformed, and the corners are offset in view space, so the
            // square always faces the screen. A size of 2 gives a square 4 units wide.
            const Vec3 q = ToView(view, p->draw);
            const float s = p->size;
            const uint32_t colour = VertexColour(p->colour);
            const float* uv = material->GetFrame(p->frameIndex).uv;
            PutVertex(out, Vec3{q.x - s, q.y - s, q.z}, colour, uv);
            PutVertex(out + 1, Vec3{q.x + s, q.y - s, q.z}, colour, uv + 2);
            PutVertex(out + 2, Vec3{q.x + s, q.y + s, q.z}, colour, uv + 4);
            PutVertex(out + 3, Vec3{q.x - s, q.y + s, q.z}, colour, uv + 6);
        }
    } else if (system.IsOriented()) {
        for (; p && n < maxQuads; p = p->next, ++n, out += 4) {
            const Vec3& d = p->spawn;
            // Both edges are perpendicular to d, so the quad lies across it: d = (0, 1, 0) gives r
            // along x and u along z, a quad flat on the ground. A d parallel to z makes both
            // products zero, and the quad shrinks to a point.
            const Vec3 r = d.Cross(Vec3{0.0f, 0.0f, 1.0f});
            const Vec3 u = d.Cross(r);
            PutWorldQuad(out, view, p->draw, ScaledUnit(r, p->size), ScaledUnit(u, p->size), VertexColour(p->colour),
                         material->GetFrame(p->frameIndex));
        }
    } else {
        const Vec3& c = camera.m_vPosition;
        for (; p && n < maxQuads; p = p->next, ++n, out += 4) {
            // These quads turn towards the camera position while r stays horizontal. For d = (0,
            // 0, 5), r is (5, 0, 0) and u is (0, 25, 0), which ScaledUnit cuts to the particle's
            // size. Straight above or below the camera both are zero and nothing visible is drawn.
            const Vec3 d{p->draw.x - c.x, p->draw.y - c.y, p->draw.z - c.z};
            const Vec3 r{d.z, 0.0f, -d.x};
            Vec3 u = d.Cross(r);
            PutWorldQuad(out, view, p->draw, ScaledUnit(r, p->size), ScaledUnit(u, p->size), VertexColour(p->colour),
                         material->GetFrame(p->frameIndex));
        }
    }
    *written = n;
    return p;
}

void ParticleRenderer::SetBlendMode(IDirect3DDevice9* device, int32_t mode)
{
    // m_iBlendMode mirrors the device state, which lets repeated modes cost nothing. An unknown
    // mode keeps the current one.
    if (mode == m_iBlendMode || mode < 0 || mode > SPRITE_BLEND_MULTIPLY2)
        return;
    if (mode == SPRITE_BLEND_OPAQUE) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    } else {
        // Blending is already on in every mode but opaque, so it needs switching on only when
        // leaving that one.
        if (m_iBlendMode == SPRITE_BLEND_OPAQUE)
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // Both multiply modes use the same factors and yield target times source: 0.5 over 0.5
        // leaves 0.25. Alpha mode mixes by source alpha, and additive mode adds the alpha-weighted
        // source to the target.
        const bool multiply = mode >= SPRITE_BLEND_MULTIPLY;
        device->SetRenderState(D3DRS_SRCBLEND, multiply ? D3DBLEND_ZERO : D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, multiply                        ? D3DBLEND_SRCCOLOR
                                                : mode == SPRITE_BLEND_ALPHA ? D3DBLEND_INVSRCALPHA
                                                                                : D3DBLEND_ONE);
    }
    m_iBlendMode = mode;
}

void ParticleRenderer::SetMaterial(RenderServer* server, IDirect3DDevice9* device,
                                   const ParticleSystemInstance* system)
{
    const SpriteMaterial* material = system->GetMaterial();
    server->SetTexture(0, material ? material->GetTexture() : nullptr);
    SetBlendMode(device, material ? material->m_iBlendMode : SPRITE_BLEND_OPAQUE);
}

ParticleVertex* ParticleRenderer::Lock(RenderServer* server)
{
    auto* vertices = static_cast<ParticleVertex*>(m_pBuffer->LockVertices(PARTICLE_BUFFER_VERTICES));
    if (vertices) {
        VertexBuffer* range = m_pBuffer->m_pVertexRange;
        server->SetStreamSource(0, range->GetVertexPool()->GetBuffer(), 0, sizeof(ParticleVertex));
    }
    return vertices;
}

void ParticleRenderer::DrawBatches(RenderServer* server, IDirect3DDevice9* device)
{
    // Read at draw time, since the start of the range belongs to the latest lock. The device adds
    // base + firstVertex to each index, so every batch can reuse the index pattern from its
    // beginning: with base 1000 and firstVertex 40, index 2 fetches vertex 1042.
    const int32_t base = m_pBuffer->m_iVertexStart;
    const int32_t startIndex = m_pBuffer->m_pIndexRange->m_iStart;
    for (int32_t i = 0; i < m_nBatches; ++i) {
        const Batch& batch = m_pBatches[i];
        SetMaterial(server, device, batch.system);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base + batch.firstVertex, 0,
                                     static_cast<UINT>(batch.vertices), static_cast<UINT>(startIndex),
                                     static_cast<UINT>(batch.primitives));
        ++m_nDraws;
    }
    m_nBatches = 0;
}

void ParticleRenderer::Render(Camera* camera)
{
    m_nDraws = 0;
    m_nQuads = 0;
    if ((m_nQueued == 0 && m_CustomItems.Count() == 0) || !m_pBuffer || !camera)
        return;
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!device)
        return;
    // Must precede WriteQuads, which reads the camera's view matrix and position.
    camera->Update();
    if (m_dwIndexGeneration != GetDeviceGeneration() && !WriteIndices())
        return;

    // Particles do not write depth, so they cannot hide one another by their order of drawing. The
    // vertices are already in view space, so the view and world transforms have nothing left to
    // do.
    server->SetZWrite(false);
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    server->SetTransform(D3DTS_VIEW, nullptr);
    server->SetTransform(D3DTS_WORLD, nullptr);
    server->SetIndices(m_pBuffer->m_pIndexRange->GetIndexPool()->GetBuffer());
    server->SetVertexFormat(m_pBuffer->m_pFormat);
    // Unlit quads whose texture is modulated by their colour, alpha included.
    server->SetLighting(false);
    SetStageTextureTimesDiffuse(device);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Must agree with the three states set directly above, because SetBlendMode skips a mode it
    // believes is active.
    m_iBlendMode = SPRITE_BLEND_ADDITIVE;

    ParticleVertex* vertices = m_nQueued > 0 ? Lock(server) : nullptr;
    if (vertices) {
        int32_t used = 0;  // quads written since the lock
        for (int32_t s = 0; s < m_nQueued && vertices; ++s) {
            ParticleSystemInstance* system = m_ppQueue[s];
            Batch* batch = &m_pBatches[m_nBatches];
            *batch = Batch{system, 4 * used, 0, 0};
            Particle* p = system->GetLiveHead();
            while (p) {
                int32_t written = 0;
                p = WriteQuads(*system, *camera, p, vertices + 4 * used, PARTICLE_BUFFER_QUADS - used, &written);
                used += written;
                m_nQuads += written;
                batch->primitives += 2 * written;
                batch->vertices += 4 * written;
                // First true at 3000 quads, as 2 * 3000 exceeds 5998. PARTICLE_BUFFER_QUADS must
                // be at least that: a smaller buffer would fill without a flush, and the loop
                // would go on writing zero quads without end.
                if (2 * used > FLUSH_TRIANGLES) {
                    // The vertices must be unlocked before they are drawn. The open batch is
                    // counted first so that DrawBatches includes it; the rest of this system then
                    // starts a new batch at vertex 0 of a fresh lock.
                    m_pBuffer->UnlockVertices();
                    ++m_nBatches;
                    DrawBatches(server, device);
                    vertices = Lock(server);
                    used = 0;
                    if (!vertices)
                        break;
                    batch = &m_pBatches[0];
                    *batch = Batch{system, 0, 0, 0};
                }
            }
            // A system that ended exactly at a flush leaves an empty batch here; it is not
            // counted, and the next system overwrites its slot.
            if (vertices && batch->primitives > 0)
                ++m_nBatches;
        }
        // After a failed relock there is nothing to unlock, and the batch count is already zero,
        // so the draw below does nothing.
        if (vertices)
            m_pBuffer->UnlockVertices();
        DrawBatches(server, device);
    }

    for (int32_t i = 0; i < m_CustomItems.Count(); ++i) {
        auto* system = static_cast<ParticleSystemInstance*>(m_CustomItems[i]);
        // Texture and blend mode are set up front, so RenderCustom starts from its material's
        // state just as a batch does.
        SetMaterial(server, device, system);
        system->RenderCustom(server, camera, m_pBuffer);
    }
    // Leaves blending off and depth writes on for whatever is drawn next. The queues stay filled
    // until Reset.
    if (m_iBlendMode != SPRITE_BLEND_OPAQUE) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        m_iBlendMode = SPRITE_BLEND_OPAQUE;
    }
    server->SetZWrite(true);
}

}  // namespace Vask
