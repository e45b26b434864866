#pragma once
// The world's rain ('RAIN'): falling drops in a ring around the rain's
// centre, water rings on the ground in front of the camera and small splashes
// on the rings. Level scripts tune it through SetParameter (the level's
// "SetEffectParameter"); the values are the call's last arguments and keys
// are compared with case:
//
//   "Alpha" integer: the drops' alpha     "Lifetime" number: the drops' life
//   "Size" number: the drops' size         "Velocity" 3 numbers: base velocity
//   "Distortion" 3 numbers                 "EmitNumber" number: drops per second
//   "DropLimit" integer: rings and splashes per step at most (0: none)
//   "CancelArea" 6 numbers: a box without rain (minimum, then maximum)
//   "UseCamera" boolean: the world centres the rain on the camera
#include "EffectSystem/WeatherEffect.h"

#include <cstdint>

namespace Vask {

class RainRings;

class RainDrops : public FallingParticles {
public:
    bool IsBillboard() const override { return m_bBillboard; }

    void Init(const float* table, int32_t tableCount);
    void Step(float dt, TerrainWorldServices* world);

    Vec3 m_vVelocity{1.0f, -150.0f, 1.0f};
    const BoundingBox* m_pCancel = nullptr;
    bool m_bBillboard = true;

private:
    const float* m_pTable = nullptr;
    int32_t m_nTable = 0;
};

class RainRings : public WeatherParticles {
public:
    bool IsBillboard() const override { return false; }
    bool IsOriented() const override { return true; }

    void Init();
    // New rings fall in the angle range [lower, upper] (x = sin, z = cos).
    void Step(float dt, float lower, float upper, TerrainWorldServices* world);

    float m_fRadius = 100.0f;
    int32_t m_iDropLimit = 0;
    float m_fLifetime = 0.5f;
    float m_fMaxSize = 0.8f;
    float m_fExtent = 100.8f;
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    uint8_t m_byAlphaMax = 160;
    const BoundingBox* m_pCancel = nullptr;
};

class RainSplashes : public WeatherParticles {
public:
    void Init(const RainRings* rings, const float* table, int32_t tableCount);
    void Step(float dt);

    float m_fMaxSize = 0.5f;
    Vec3 m_vSpread{0.05f, 0.05f, 0.0f};

private:
    const RainRings* m_pRings = nullptr;
    const float* m_pTable = nullptr;
    int32_t m_nTable = 0;
};

class RainEffect : public WeatherEffect {
public:
    RainEffect(TerrainWorldServices* world, Node* node) : WeatherEffect(world, node) {}

    void Render(ParticleRenderer* renderer) override;
    uint32_t GetKind() const override { return WEATHER_RAIN; }
    void Step(const Vec3* centre, float dt, Camera* camera) override;
    bool Init() override;

    bool UsesCamera() const { return m_bUseCamera; }
    RainDrops& GetDrops() { return m_Drops; }
    RainRings& GetRings() { return m_Rings; }
    RainSplashes& GetSplashes() { return m_Splashes; }

protected:
    void ApplyParameter(const char* name, WeatherParameters& values) override;

private:
    bool m_bUseCamera = false;
    RainDrops m_Drops;
    RainRings m_Rings;
    RainSplashes m_Splashes;
    float m_afTable[WEATHER_TABLE_SIZE] = {};
};

}  // namespace Vask
