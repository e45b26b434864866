/*
 * Fills two profiles with random sine sums and answers lookups by averaging one entry from each.
 * Init stores the base frequency first because GenerateProfile reads it, and takes the range from
 * the finished profiles. Sample picks both entries through CellOf, which wraps a world coordinate
 * into the period.
 */
#include "Physics/RoadNoise.h"

#include "Core/Random.h"

#include <cmath>
#include <limits>

namespace Vask {

namespace {

float Draw()
{
    return static_cast<float>(Random()) / 32767.0f;
}

// Built before the program's entry, like the console variables.
struct RoadNoiseSetup {
    RoadNoiseSetup() { g_RoadNoise.Init(200.0f, 35); }
};

}  // namespace

RoadNoiseTable g_RoadNoise;

namespace {
// Defined below g_RoadNoise because objects in one source file are initialised in order of
// definition.
RoadNoiseSetup g_RoadNoiseSetup;
}

void RoadNoiseTable::Init(float period, int32_t baseFrequency)
{
    m_fPeriod = period;
    m_iBaseFrequency = baseFrequency;
    m_fMaximum = -std::numeric_limits<float>::infinity();
    m_fMinimum = std::numeric_limits<float>::infinity();
    GenerateProfile(m_afA);
    GenerateProfile(m_afB);
    // Rounding keeps the order of sums, so the extremes of (B[j] + A[i]) / 2
    // are those of the profiles' extremes.
    float maxA = m_afA[0], minA = m_afA[0], maxB = m_afB[0], minB = m_afB[0];
    for (int32_t i = 1; i < SIZE; ++i) {
        maxA = std::fmax(maxA, m_afA[i]);
        minA = std::fmin(minA, m_afA[i]);
        maxB = std::fmax(maxB, m_afB[i]);
        minB = std::fmin(minB, m_afB[i]);
    }
    m_fMaximum = (maxB + maxA) * 0.5f;
    m_fMinimum = (minB + minA) * 0.5f;
}

void RoadNoiseTable::GenerateProfile(float out[SIZE])
{
    const int32_t F = m_iBaseFrequency;
    float amplitude[10], phase[10], frequency[10];
    for (int k = 0; k < 10; ++k) {
        // The first draw gets its own statement because C++ leaves the order of two calls in one
        // subtraction open, and the random sequence would then vary.
        float a = Draw();
        amplitude[k] = (a - Draw()) * 0.3f;
        a = Draw();
        phase[k] = (a - Draw()) * 3.1415927f;
        a = Draw();
        // The cast drops the fraction: with F = 35 and a difference of 0.5, 8.75 becomes 8 and the
        // frequency 43.
        frequency[k] = static_cast<float>(F + static_cast<int32_t>((a - Draw()) * static_cast<float>(F) * 0.5f));
    }
    for (int32_t i = 0; i < SIZE; ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(SIZE);
        float sum = 0.0f;
        for (int k = 0; k < 10; ++k)
            sum += amplitude[k] * std::sin(u * (2.0f * frequency[k]) * 3.1415927f + phase[k]);
        out[i] = sum;
    }
}

int32_t RoadNoiseTable::CellOf(float coordinate) const
{
    const float c = m_fPeriod;
    if (!std::isfinite(coordinate) || !(c > 0.0f))
        return 0;
    // With a period of 200, -10 wraps to 190 and lands in cell 972. Rounding can lift a tiny
    // negative coordinate to the full period, hence the clamp below.
    const float wrapped = coordinate - c * std::floor(coordinate / c);
    const int32_t i = static_cast<int32_t>(std::floor(wrapped / (c / static_cast<float>(SIZE))));
    return i < 0 ? 0 : (i >= SIZE ? SIZE - 1 : i);
}

float RoadNoiseTable::Sample(float x, float z) const
{
    return (m_afB[CellOf(z)] + m_afA[CellOf(x)]) * 0.5f;
}

}  // namespace Vask
