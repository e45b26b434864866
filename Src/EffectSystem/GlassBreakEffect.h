#pragma once
// Broken glass ('GLAS'): when a pane (one part of a placed model) breaks, the
// terrain world makes a GlassBreakEffect that cuts the pane's triangles into
// random shards, lets them fall, spin and stop against the level, fades them
// out over 5 seconds and then finishes. The shards draw themselves through
// the particle renderer's custom path, three vertices each in the renderer's
// buffer, so a pane gives at most 4,000 shards.
#include "Base/Log.h"
#include "EffectSystem/Particle.h"
#include "EffectSystem/SceneObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class TerrainWorldServices;
class Texture;
class WorldQuery;

constexpr int32_t GLASS_MAX_SHARDS = 4000;
// Ray casts and shard turns per update, whatever the number of shards.
constexpr int32_t GLASS_TESTS_PER_UPDATE = 8;
constexpr int32_t GLASS_SPINS_PER_UPDATE = 32;

struct GlassVertex {
    Vec3 position;
    float u, v;
};

// The triangles of the broken part, in the pane's own space: its vertices
// and three indices a triangle (the world gathers them from the part's index
// groups).
struct GlassPane {
    const GlassVertex* vertices = nullptr;
    int32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    int32_t triangleCount = 0;
};

struct GlassTriangle {
    GlassVertex corner[3];
};

struct Shard {
    GlassVertex corner[3];
    float gravity;  // units per second squared
    float fall;     // speed
    float angle;    // radians
    float spin;     // radians per second
    Vec3 push;      // direction (pane space)
    float pushAmount;
};

class GlassShards : public ParticleSystemInstance {
public:
    GlassShards();
    ~GlassShards() override;

    // Steps by the frame time in seconds (the step argument).
    void Update(const Matrix*, float, float step) override { Step(step); }
    void SetCapacity(int32_t) override {}
    void Restart() override {}
    // The shards live inside their effect and go with it.
    void Release() override {}
    bool HasCustomRender() const override { return true; }
    void RenderCustom(RenderServer* server, Camera* camera, RenderableBuffer* buffer) override;

    // Cuts every triangle into four at random points of its edges (each
    // between 0.2 and 0.8 of the way).
    static void Subdivide(const GlassTriangle* in, int32_t count, GlassTriangle* out);

    void Build(const GlassPane& pane, const Matrix& matrix, Texture* texture, WorldQuery* query,
               int32_t subdivisions, uint32_t colour);
    void Step(float dt);

    int32_t GetShardCount() const { return m_nShards; }
    const Shard& GetShard(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_nShards);
        return m_pShards[i];
    }
    int32_t GetRotateStart() const { return m_iRotateStart; }
    const Matrix& GetMatrix() const { return m_Matrix; }

private:
    Matrix m_Matrix;
    std::unique_ptr<Shard[]> m_pShards;
    int32_t m_nShards = 0;
    SpriteMaterial m_Material;
    Vec3 m_vGravity{0.0f, 0.0f, 0.0f};  // world down in the pane's space
    WorldQuery* m_pQuery = nullptr;
    int32_t m_iRotateStart = 0;
    uint8_t m_byAlphaMax = 255;
    uint32_t m_dwColour = 0xFFFFFF;  // R, G, B
};

class GlassBreakEffect : public SceneObject {
public:
    // False when the pane has no triangles.
    bool Init(const GlassPane& pane, const Matrix& matrix, Texture* texture, TerrainWorldServices* world,
              int32_t subdivisions, uint32_t colour);

    // The first update after creation gives a step of 0.
    void Update(float time) override;
    void Animate() override;
    void Render(ParticleRenderer* renderer) override;
    void Release() override { delete this; }
    // Kept for the owner; the shards keep the matrix given at creation.
    void SetTransform(const Matrix* m) override
    {
        if (m)
            m_Placement = *m;
    }
    Effect* GetEffect() override;

    GlassShards& GetShards() { return m_Shards; }
    float GetStep() const { return m_fStep; }

private:
    GlassShards m_Shards;
    float m_fStep = 0.0f;
    Matrix m_Placement{};
    TerrainWorldServices* m_pWorld = nullptr;
};

}  // namespace Vask
