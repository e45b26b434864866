#pragma once
// The world's weather: the base of the rain and the snow, and the particle
// systems they are made of. One weather effect of each kind lives in the
// world's weather list around a node; the world steps it every frame with
// the centre it follows, the frame time and the camera, and draws it.
//
// Weather particles count in world units and seconds. The falling kinds
// (rain drops, snow and smoke) are born in a ring around the weather's
// centre, 100 units above it, kept relative to the centre, and killed where
// the level has cover (the rooms of the world's quad tree) or inside a cancel
// box given by the level script.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "EffectSystem/Particle.h"
#include "EffectSystem/SceneObject.h"

#include <cstdint>

namespace Vask {

class Camera;
class Node;
class TerrainWorldServices;
class WeatherParameters;

constexpr uint32_t WEATHER_RAIN = 0x5241494E;  // 'RAIN'
constexpr uint32_t WEATHER_SNOW = 0x534E4F57;  // 'SNOW'
constexpr int32_t WEATHER_TABLE_SIZE = 1024;
// Frame times above this are stepped as this.
constexpr float WEATHER_MAX_STEP = 0.25f;

// Three values at a time from a table of random values, starting at a given
// place and starting over at 0 when the next three would run past the end.
class WeatherTableCursor {
public:
    WeatherTableCursor(const float* table, int32_t count, int32_t start) : m_pTable(table), m_nCount(count), m_iAt(start)
    {
    }
    void Next(float out[3])
    {
        if (m_iAt + 3 > m_nCount)
            m_iAt = 0;
        out[0] = m_pTable[m_iAt];
        out[1] = m_pTable[m_iAt + 1];
        out[2] = m_pTable[m_iAt + 2];
        m_iAt += 3;
    }

private:
    const float* m_pTable;
    int32_t m_nCount;
    int32_t m_iAt;
};

// A pooled particle system of the weather; its effect steps it directly.
class WeatherParticles : public PooledParticleSystem {
public:
    WeatherParticles() { m_pMaterial = &m_Material; }
    void Update(const Matrix*, float, float) override {}
    void Restart() override {}
    void Release() override {}

    SpriteMaterial& GetOwnMaterial() { return m_Material; }
    float m_fRate = 0.0f;  // births per second

protected:
    // The births of a step: the integer part of min (rate dt + carry,
    // limit); the rest is carried.
    int32_t CountBirths(float dt, float limit);
    // A new particle while one place stays free; null otherwise.
    Particle* Birth() { return m_nLive < m_nCapacity - 1 ? Spawn() : nullptr; }
    // Ages every particle by dt, in list order: one whose life falls below 0
    // goes, the others are handed to live.
    template <typename Live>
    void Age(float dt, Live live)
    {
        Particle* p = m_pLiveHead;
        while (p) {
            Particle* next = p->next;
            p->life -= dt;
            if (p->life < 0.0f)
                Kill(p);
            else
                live(*p);
            p = next;
        }
    }

    float m_fCarry = 0.0f;
    SpriteMaterial m_Material;
};

// The falling kinds (rain drops, snow flakes, smoke puffs): born in the ring
// of inner radius to inner radius + width around the centre, 100 above it,
// kept relative to the centre and killed (life 0, alpha 0) where their boxes
// (draw position +- size) touch a room of the world when one overlaps the
// box of the outer radius around the centre, else inside the cancel box.
class FallingParticles : public WeatherParticles {
public:
    void SetSize(float size)
    {
        m_fSize = size;
        m_fOuterRadius = m_fInnerRadius + m_fRingWidth + size;
    }
    float GetSize() const { return m_fSize; }
    float GetOuterRadius() const { return m_fOuterRadius; }
    // The parameters the falling kinds share ("Alpha", "Lifetime", "Size",
    // "Distortion", "EmitNumber"; "Velocity" sets velocity); false for any
    // other key.
    bool SetParameter(const char* key, WeatherParameters& args, Vec3& velocity);

    float m_fInnerRadius = 20.0f;
    float m_fRingWidth = 50.0f;
    float m_fLifetime = 1.0f;
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    uint8_t m_byAlpha = 64;
    Vec3 m_vDistortion{20.0f, 20.0f, 20.0f};

protected:
    // The births of a step, coloured (red, green, blue, alpha), with the
    // size and the lifetime.
    void Births(float dt, uint8_t red, uint8_t green, uint8_t blue);
    // Draw positions (position + centre), then the kills.
    void Place(TerrainWorldServices* world, const BoundingBox* cancel);

private:
    float m_fSize = 1.0f;
    float m_fOuterRadius = 71.0f;
};

// The base of the world's weather effects.
class WeatherEffect : public SceneObject {
public:
    WeatherEffect(TerrainWorldServices* world, Node* node) : m_pWorld(world), m_pNode(node) {}

    // The world unlinks it from its weather list and destroys it.
    void Release() override;
    Effect* GetEffect() override { return nullptr; }
    virtual uint32_t GetKind() const = 0;
    // Once per frame: follows the centre, then steps its systems by dt
    // (at most WEATHER_MAX_STEP); the camera may be null.
    virtual void Step(const Vec3* centre, float dt, Camera* camera) = 0;
    virtual bool Init() = 0;

    Node* GetNode() const { return m_pNode; }
    const Vec3& GetCentre() const { return m_vCentre; }
    const GrowArray<BoundingBox>& GetCancelBoxes() const { return m_CancelBoxes; }

    // Links in the world's weather list.
    WeatherEffect* m_pNext = nullptr;
    WeatherEffect* m_pPrev = nullptr;

protected:
    // The centre to use this step: taken at once when it moved at most 3
    // units or more than 50, else reached by a blend of about 1 / (2 dt)
    // steps.
    Vec3 FollowCentre(const Vec3& p, float dt);
    // Of the cancel boxes that overlap the box centre +- reach, the one whose
    // centre is nearest (the first on ties); null for none.
    const BoundingBox* FindCancelBox(const Vec3& centre, float reach) const;
    // "CancelArea" (6 numbers: minimum, then maximum) appends a cancel box;
    // false for any other key.
    bool AddCancelArea(const char* key, WeatherParameters& args);

    TerrainWorldServices* m_pWorld;
    Node* m_pNode;
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};  // the stored centre
    bool m_bStarted = false;
    float m_fBlend = 0.0f;
    bool m_bBlending = false;
    GrowArray<BoundingBox> m_CancelBoxes{8};
};

inline BoundingBox BoxAround(const Vec3& c, float r)
{
    return BoundingBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
}

}  // namespace Vask
