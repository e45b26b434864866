#pragma once
// Particles, the interface of every live particle system, and the sprite
// material that tells the batch renderer how particles look.
//
// Units of the standard systems: the system clock in seconds, a step is the
// frame time counted in 1/30 s frames; particle lifetimes, velocities and
// frame speeds are per step. The world's weather counts in seconds.
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Camera;
class IFileStream;
class RenderServer;
class RenderableBuffer;
class Texture;

struct Particle {
    Vec3 position;  // simulation space
    Vec3 spawn;     // position at birth; the rain's water rings keep their surface direction here
    Vec3 draw;      // world space, computed each update
    uint8_t colour[4];  // R, G, B, A
    float life;      // steps left (seconds for the weather)
    float lifetime;
    float size;      // half the width of the drawn square
    float frame;
    int32_t frameIndex;
    Particle* next;
    Particle* prev;
    float randomA;  // the particle's spread offsets, each in [0, 0.5]
    float randomB;
    int32_t randomRow;  // its row of the effect random table, 0 to 253
};

// The whole births of a step, with the fraction left carried to the next:
// x is the births due (rate x step + the carry). No births for x below 1; a
// count beyond any capacity, or a value that is no number, carries nothing.
inline int32_t TakeWholeBirths(float x, float& carry)
{
    if (!(x > -1.0e9f) || !(x < 1.0e9f)) {
        carry = 0.0f;
        return x >= 1.0e9f ? 1000000000 : 0;
    }
    const int32_t n = static_cast<int32_t>(x);
    carry = x - static_cast<float>(n);
    return n > 0 ? n : 0;
}

// Blend modes of a sprite material.
constexpr int32_t SPRITE_BLEND_OPAQUE = 0;
constexpr int32_t SPRITE_BLEND_ALPHA = 1;
constexpr int32_t SPRITE_BLEND_ADDITIVE = 2;
constexpr int32_t SPRITE_BLEND_MULTIPLY = 3;
constexpr int32_t SPRITE_BLEND_MULTIPLY2 = 4;

// The texture coordinates (u, v) of a quad's four corners in drawing order.
struct SpriteFrame {
    float uv[8];
};

class SpriteMaterial {
public:
    SpriteMaterial();
    ~SpriteMaterial();
    SpriteMaterial(const SpriteMaterial&) = delete;
    SpriteMaterial& operator=(const SpriteMaterial&) = delete;

    // u32 loop, f32 animation speed, u32 blend mode, u32 frame count n, n
    // frames of 8 floats (each v stored flipped), string name, string prefix,
    // u32 mips. False for a damaged or truncated record.
    bool Load(IFileStream* stream);
    // When dirty: releases the old texture and loads the named one through
    // the render server. An empty name loads nothing and gives true.
    bool LoadTexture();
    void ReleaseTexture();
    // Takes a loaded texture (one more reference); its name becomes the
    // material's.
    void SetTexture(Texture* texture);
    // A new name to load; the texture is loaded by the next LoadTexture.
    void SetTextureName(const char* name);
    // Frames of a grid of cells, row by row, left to right.
    void SetFrameGrid(float cellWidth, float cellHeight);
    void SetFrames(const SpriteFrame* frames, int32_t count);

    // Frame index clamped to the frames there are.
    const SpriteFrame& GetFrame(int32_t index) const
    {
        if (index < 0)
            index = 0;
        else if (index >= m_nFrames)
            index = m_nFrames - 1;
        return m_pFrames[index];
    }
    int32_t GetFrameCount() const { return m_nFrames; }
    Texture* GetTexture() const { return m_pTexture.Get(); }
    const String& GetTextureName() const { return m_TextureName; }

    float m_fAnimSpeed = 0.0f;  // frames per step
    int32_t m_iBlendMode = SPRITE_BLEND_OPAQUE;
    bool m_bLoop = false;        // frame indices wrap, else they stop at the last frame

private:
    void FreeFrames();

    SharedRef<Texture> m_pTexture;
    String m_TextureName;
    bool m_bDirty = false;
    SpriteFrame* m_pFrames;
    int32_t m_nFrames = 1;
    std::unique_ptr<SpriteFrame[]> m_pOwnedFrames;
    SpriteFrame m_InlineFrame;
};

// A live particle system: the emitters of effect instances, the world's own
// glass and weather, and lists of particles filled from outside.
class ParticleSystemInstance {
public:
    ParticleSystemInstance() = default;
    ParticleSystemInstance(const ParticleSystemInstance&) = delete;
    ParticleSystemInstance& operator=(const ParticleSystemInstance&) = delete;

    // Simulates one step: clock in seconds, step in 1/30 s frames.
    virtual void Update(const Matrix* transform, float clock, float step) = 0;
    // Room for n particles (n = 0 does nothing).
    virtual void SetCapacity(int32_t n) = 0;
    // Drops every particle and restarts emission.
    virtual void Restart() = 0;
    // Gives the instance back to its owner.
    virtual void Release() = 0;
    // True: particles are screen-aligned squares.
    virtual bool IsBillboard() const { return true; }
    // True: particles are quads across their second vector.
    virtual bool IsOriented() const { return false; }
    // True: drawn by RenderCustom instead of the batches.
    virtual bool HasCustomRender() const { return false; }
    virtual void RenderCustom(RenderServer* /*server*/, Camera* /*camera*/, RenderableBuffer* /*buffer*/) {}
    virtual ~ParticleSystemInstance() = default;

    Particle* GetLiveHead() const { return m_pLiveHead; }
    int32_t GetLiveCount() const { return m_nLive; }
    SpriteMaterial* GetMaterial() const { return m_pMaterial; }

    float m_fAlphaScale = 1.0f;  // an effect instance's fade writes it

protected:
    void LinkLive(Particle* p);
    void UnlinkLive(Particle* p);

    Particle* m_pLiveHead = nullptr;
    Particle* m_pLiveTail = nullptr;
    int32_t m_nLive = 0;
    SpriteMaterial* m_pMaterial = nullptr;
};

// A system whose particles live in one array of its own, live and free ones
// on two lists: nothing is allocated per particle.
class PooledParticleSystem : public ParticleSystemInstance {
public:
    ~PooledParticleSystem() override;
    // A new array of n particles, all free; n = 0 does nothing.
    void SetCapacity(int32_t n) override;
    int32_t GetCapacity() const { return m_nCapacity; }

protected:
    // The first free particle, appended to the live list; null when every
    // particle lives.
    Particle* Spawn();
    // Back to the free list.
    void Kill(Particle* p);
    void KillAll();

    std::unique_ptr<Particle[]> m_pParticles;
    int32_t m_nCapacity = 0;
    Particle* m_pFreeHead = nullptr;
};

// Particles owned elsewhere, linked in for drawing (the world's sprites).
class ParticleList : public ParticleSystemInstance {
public:
    ParticleList() { m_pMaterial = &m_OwnMaterial; }
    void Update(const Matrix*, float, float) override {}
    void SetCapacity(int32_t) override {}
    // Empties the list.
    void Restart() override;
    void Release() override {}
    bool IsBillboard() const override { return true; }

    // Links a particle at the tail; it must be in no list.
    void Append(Particle* p) { LinkLive(p); }
    // Sets the material's texture name with additive blending and loads it;
    // whether the texture loaded.
    bool SetTexture(const char* name);

private:
    SpriteMaterial m_OwnMaterial;
};

}  // namespace Vask
