/*
 * Keeps the look of sprites and the lists of live particles. A material pairs a frame table with a
 * texture that is loaded by name on demand: a new name only marks it dirty, and LoadTexture does
 * the work later. Live particles form a doubly linked list in order of linking. The pooled system
 * feeds that list from a free list threaded through one array, so SetCapacity must come before
 * Spawn can give anything; the plain list links particles owned elsewhere and never frees them.
 */
#include "EffectSystem/Particle.h"

#include "EffectSystem/EffectFileRead.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace Vask {

namespace {

constexpr SpriteFrame DEFAULT_FRAME = {{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f}};

// Stored mips values: 0 no mip levels, 255 the loader's own choice.
constexpr uint32_t MIPS_NONE = 0;
constexpr uint32_t MIPS_DEFAULT = 255;

}  // namespace

// ---------------------------------------------------------------------------

SpriteMaterial::SpriteMaterial() : m_pFrames(&m_InlineFrame), m_InlineFrame(DEFAULT_FRAME) {}

SpriteMaterial::~SpriteMaterial()
{
    ReleaseTexture();
    FreeFrames();
}

// Goes back to one frame covering the whole texture. m_pFrames is thus never null and m_nFrames
// never below 1, which GetFrame relies on when it clamps an index.
void SpriteMaterial::FreeFrames()
{
    m_pOwnedFrames.reset();
    m_InlineFrame = DEFAULT_FRAME;
    m_pFrames = &m_InlineFrame;
    m_nFrames = 1;
}

// The old table is freed before the copy, so the source must not point into this material's own
// frames. A count of zero or less leaves the single default frame.
void SpriteMaterial::SetFrames(const SpriteFrame* frames, int32_t count)
{
    FreeFrames();
    if (count <= 0)
        return;
    if (count == 1) {
        m_InlineFrame = frames[0];
    } else {
        m_pOwnedFrames = std::make_unique_for_overwrite<SpriteFrame[]>(count);
        std::memcpy(static_cast<void*>(m_pOwnedFrames.get()), frames, sizeof(SpriteFrame) * static_cast<size_t>(count));
        m_pFrames = m_pOwnedFrames.get();
    }
    m_nFrames = count;
}

void SpriteMaterial::SetFrameGrid(float cellWidth, float cellHeight)
{
    // A grid finer than 256 x 256 cells makes no sense.
    if (!(cellWidth >= 1.0f / 256.0f) || !(cellHeight >= 1.0f / 256.0f) || cellWidth > 1.0f || cellHeight > 1.0f)
        return;
    // Fractions are cut off: a width of 0.3 gives 3 columns and leaves the last tenth of the
    // texture unused. Cells of 0.25 by 0.5 give 4 columns and 2 rows; frame 5 is then row 1,
    // column 1, with u from 0.25 to 0.5 and v from 0.5 to 1.
    const int32_t columns = static_cast<int32_t>(1.0f / cellWidth);
    const int32_t rows = static_cast<int32_t>(1.0f / cellHeight);
    FreeFrames();
    const int32_t count = columns * rows;
    if (count > 1)
        m_pOwnedFrames = std::make_unique_for_overwrite<SpriteFrame[]>(count);
    SpriteFrame* frames = count > 1 ? m_pOwnedFrames.get() : &m_InlineFrame;
    const float w = cellWidth, h = cellHeight;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const float u0 = static_cast<float>(c) * w, u1 = static_cast<float>(c + 1) * w;
            const float v0 = static_cast<float>(r) * h, v1 = static_cast<float>(r + 1) * h;
            frames[r * columns + c] = SpriteFrame{{u0, v0, u1, v0, u1, v1, u0, v1}};
        }
    }
    m_pFrames = frames;
    m_nFrames = count;
}

bool SpriteMaterial::Load(IFileStream* stream)
{
    uint32_t loop = 0, blend = 0, count = 0, mips = 0;
    if (!ReadValue(stream, loop) || !ReadValue(stream, m_fAnimSpeed) || !ReadValue(stream, blend) ||
        !ReadValue(stream, count))
        return false;
    m_bLoop = loop != 0;
    m_iBlendMode = static_cast<int32_t>(blend);
    // The count comes from the file, so it is tested against the stream before it sizes an
    // allocation.
    if (!StreamHolds(stream, count, sizeof(SpriteFrame)))
        return false;
    FreeFrames();
    if (count > 0) {
        if (count > 1)
            m_pOwnedFrames = std::make_unique_for_overwrite<SpriteFrame[]>(count);
        SpriteFrame* frames = count > 1 ? m_pOwnedFrames.get() : &m_InlineFrame;
        if (!stream->Read(frames, count * static_cast<uint32_t>(sizeof(SpriteFrame)))) {
            FreeFrames();
            return false;
        }
        // Undoes the stored flip, so a v of 0.25 in the file becomes 0.75.
        for (uint32_t i = 0; i < count; ++i)
            for (int corner = 0; corner < 4; ++corner)
                frames[i].uv[2 * corner + 1] = 1.0f - frames[i].uv[2 * corner + 1];
        m_pFrames = frames;
        m_nFrames = static_cast<int32_t>(count);
    }
    char name[256], prefix[256];
    if (!ReadShortText(stream, name, sizeof(name)) || !ReadShortText(stream, prefix, sizeof(prefix)) ||
        !ReadValue(stream, mips))
        return false;
    // The old texture and name survive until the whole record has been read; a failure above
    // leaves both as they were.
    ReleaseTexture();
    m_TextureName.Clear();
    if (name[0]) {
        m_TextureName = prefix;
        m_TextureName += name;
        // The mips choice travels as a suffix of the name: 3 appends <mips=3>, 0 appends
        // <mips=none> and 255 appends nothing.
        if (mips == MIPS_NONE) {
            m_TextureName += "<mips=none>";
        } else if (mips != MIPS_DEFAULT) {
            char option[32];
            std::snprintf(option, sizeof(option), "<mips=%u>", mips);
            m_TextureName += option;
        }
        m_bDirty = true;
    }
    return true;
}

bool SpriteMaterial::LoadTexture()
{
    if (!m_bDirty)
        return m_pTexture != nullptr || m_TextureName.IsEmpty();
    // ReleaseTexture may set the dirty flag again, so the flag is cleared after it. Clearing it
    // before the attempt also means a failed load is not retried by later calls, which just return
    // false until a new name is set.
    ReleaseTexture();
    m_bDirty = false;
    if (m_TextureName.IsEmpty())
        return true;
    RenderServer* server = GetRenderServer();
    m_pTexture = SharedRef<Texture>::Adopt(server ? server->LoadTexture(m_TextureName.c_str()) : nullptr);
    return m_pTexture != nullptr;
}

void SpriteMaterial::ReleaseTexture()
{
    if (m_pTexture) {
        m_pTexture.Reset();
        // What was loaded once can be loaded again.
        m_bDirty = !m_TextureName.IsEmpty();
    }
}

void SpriteMaterial::SetTexture(Texture* texture)
{
    // The new reference is taken before the old one is dropped, since both may be the same texture
    // and the release could otherwise destroy it.
    SharedRef<Texture> held = SharedRef<Texture>::Share(texture);
    ReleaseTexture();
    m_pTexture = std::move(held);
    m_TextureName = texture ? texture->GetName().c_str() : "";
    m_bDirty = false;
}

void SpriteMaterial::SetTextureName(const char* name)
{
    ReleaseTexture();
    m_TextureName = name ? name : "";
    m_bDirty = !m_TextureName.IsEmpty();
}

// ---------------------------------------------------------------------------

void ParticleSystemInstance::LinkLive(Particle* p)
{
    // Overwrites p->next, so a particle must be off the free list before it comes here; Spawn
    // advances m_pFreeHead first for that reason.
    p->next = nullptr;
    p->prev = m_pLiveTail;
    if (m_pLiveTail)
        m_pLiveTail->next = p;
    else
        m_pLiveHead = p;
    m_pLiveTail = p;
    ++m_nLive;
}

void ParticleSystemInstance::UnlinkLive(Particle* p)
{
    if (p->prev)
        p->prev->next = p->next;
    else
        m_pLiveHead = p->next;
    if (p->next)
        p->next->prev = p->prev;
    else
        m_pLiveTail = p->prev;
    // Both links are cleared, so a loop that removes particles while walking must fetch p->next
    // beforehand.
    p->next = p->prev = nullptr;
    --m_nLive;
}

PooledParticleSystem::~PooledParticleSystem() = default;

void PooledParticleSystem::SetCapacity(int32_t n)
{
    if (n <= 0)
        return;
    // Replaces the array and with it every particle, so pointers handed out earlier become
    // invalid.
    m_pParticles = std::make_unique_for_overwrite<Particle[]>(n);
    std::memset(static_cast<void*>(m_pParticles.get()), 0, sizeof(Particle) * static_cast<size_t>(n));
    m_nCapacity = n;
    m_pLiveHead = m_pLiveTail = nullptr;
    m_nLive = 0;
    // The free list keeps the array's order.
    for (int32_t i = 0; i < n; ++i)
        m_pParticles[i].next = i + 1 < n ? &m_pParticles[i + 1] : nullptr;
    m_pFreeHead = m_pParticles.get();
}

Particle* PooledParticleSystem::Spawn()
{
    Particle* p = m_pFreeHead;
    if (!p)
        return nullptr;
    // Only the links are reset here; a reused particle still holds the values of its former life,
    // and the caller must fill it in.
    m_pFreeHead = p->next;
    LinkLive(p);
    return p;
}

void PooledParticleSystem::Kill(Particle* p)
{
    UnlinkLive(p);
    // UnlinkLive needs the live links, so next is reused for the free list only afterwards. The
    // particle killed last is the first to be spawned again.
    p->next = m_pFreeHead;
    m_pFreeHead = p;
}

void PooledParticleSystem::KillAll()
{
    while (m_pLiveHead)
        Kill(m_pLiveHead);
}

// ---------------------------------------------------------------------------

void ParticleList::Restart()
{
    // Each pass moves the head on by one. The particles are only unlinked and stay with their
    // owner, who may append them again.
    while (m_pLiveHead)
        UnlinkLive(m_pLiveHead);
}

bool ParticleList::SetTexture(const char* name)
{
    m_OwnMaterial.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    m_OwnMaterial.SetTextureName(name);
    return m_OwnMaterial.LoadTexture();
}

}  // namespace Vask
