#pragma once
// The road-noise field: small bumps that vehicle wheels feel on rough
// surfaces. A separable two-dimensional field built from two profiles, each
// a sum of ten random sine waves with whole-number frequencies, so that it
// repeats seamlessly every period (200 world units) along x and along z. It
// is piecewise constant on cells of period / 1024 units.
//
// The one instance (g_RoadNoise) is built by a static initialiser from the
// engine's random generator (Core/Random.h).
#include <cstdint>

namespace Vask {

class RoadNoiseTable {
public:
    static constexpr int32_t SIZE = 1024;

    // Stores both, generates profile A, then profile B, then the range.
    void Init(float period, int32_t baseFrequency);
    void GenerateProfile(float out[SIZE]);
    // The noise at a world position. Negative coordinates fall into the
    // cells of their positive counterparts one period away; a coordinate
    // that is not finite samples cell 0.
    float Sample(float x, float z) const;
    float SampleIndex(int32_t i, int32_t j) const { return (m_afA[i & (SIZE - 1)] + m_afB[j & (SIZE - 1)]) * 0.5f; }
    // The cell of a coordinate along either axis.
    int32_t CellOf(float coordinate) const;

    float GetMaximum() const { return m_fMaximum; }
    float GetMinimum() const { return m_fMinimum; }
    float GetPeriod() const { return m_fPeriod; }
    const float* GetProfileA() const { return m_afA; }
    const float* GetProfileB() const { return m_afB; }

private:
    float m_afA[SIZE] = {};
    float m_afB[SIZE] = {};
    float m_fMaximum = 0.0f;
    float m_fMinimum = 0.0f;
    float m_fPeriod = 200.0f;
    int32_t m_iBaseFrequency = 35;
};

extern RoadNoiseTable g_RoadNoise;

}  // namespace Vask
