#pragma once
// A local copy of the engine's 15-bit generator for the collision
// benchmarks' inputs, so runs are repeatable and apart from the game's.
#include "Core/Math.h"

#include <cstdint>

namespace CollisionBench {

struct BenchRandom {
    uint32_t state;
    float Unit()
    {
        state = state * 214013u + 2531011u;
        return static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f;
    }
    float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
    Vask::Vec3 Point(float half) { return Vask::Vec3{Range(-half, half), Range(-half, half), Range(-half, half)}; }
};

}  // namespace CollisionBench
