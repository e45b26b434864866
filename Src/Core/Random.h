#pragma once
#include <cstdint>

namespace Vask {

// The system's one random generator, with the classic 15-bit range:
// x = x * 214013 + 2531011, result (x >> 16) & 0x7FFF.
constexpr int RANDOM_MAX = 0x7FFF;

void SeedRandom(uint32_t seed);
int Random();  // 0 .. RANDOM_MAX
// The generator's state, which SeedRandom takes back.
uint32_t GetRandomState();

// A random value from 0 to 1, both included.
inline float RandomUnit() { return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX); }

}  // namespace Vask
