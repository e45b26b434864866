#pragma once
// The world's snow ('SNOW'): falling flakes and a drifting haze of large soft
// smoke puffs, both born in a ring around the effect's centre and killed
// under cover or in a cancel box like the rain drops. The world runs 59
// steps of 0.05 s right after making it, so that the snow is already falling
// when it first shows.
//
// Parameters (SetParameter; the values are the call's last arguments): the
// key is a system part, a full stop and a name. The part selects the snow
// when its first character is 's' or its second is 'S', else the smoke.
// Names, with case: "Alpha" (integer; 0 switches the system off),
// "Lifetime", "Size", "Velocity" (sway x amplitude, fall speed, sway z
// amplitude), "Distortion" (3 numbers), "EmitNumber" (per second),
// "CancelArea" (6 numbers: a box of the effect, minimum then maximum).
#include "EffectSystem/WeatherEffect.h"

#include <cstdint>

namespace Vask {

class SnowParticles : public FallingParticles {
public:
    // The defaults of the snow or of the smoke; capacity 10,000.
    void Init(TerrainWorldServices* world, bool isSnow, const float* sines, const float* cosines,
              const float* random, int32_t tableCount);
    void Step(float dt);
    // Used from the next step on; null for none.
    void SetCancelBox(const BoundingBox* box)
    {
        m_bHasCancel = box != nullptr;
        if (box)
            m_Cancel = *box;
    }

    bool m_bSwayByTable = false;
    Vec3 m_vSway{10.0f, -25.0f, 10.0f};  // x amplitude, fall speed, z amplitude

private:
    TerrainWorldServices* m_pWorld = nullptr;
    const float* m_pSines = nullptr;
    const float* m_pCosines = nullptr;
    const float* m_pRandom = nullptr;
    int32_t m_nTable = 0;
    float m_fSwayAngle = 0.0f;
    // A copy: the effect's list of boxes may grow before the next step.
    BoundingBox m_Cancel{};
    bool m_bHasCancel = false;
};

class SnowEffect : public WeatherEffect {
public:
    SnowEffect(TerrainWorldServices* world, Node* node) : WeatherEffect(world, node) {}

    void Render(ParticleRenderer* renderer) override;
    uint32_t GetKind() const override { return WEATHER_SNOW; }
    void Step(const Vec3* centre, float dt, Camera* camera) override;
    bool Init() override;

    SnowParticles& GetSnow() { return m_Snow; }
    SnowParticles& GetSmoke() { return m_Smoke; }

protected:
    void ApplyParameter(const char* name, WeatherParameters& values) override;

private:
    SnowParticles m_Smoke;
    SnowParticles m_Snow;
    float m_afSines[WEATHER_TABLE_SIZE] = {};
    float m_afCosines[WEATHER_TABLE_SIZE] = {};
    float m_afRandom[WEATHER_TABLE_SIZE] = {};
};

}  // namespace Vask
