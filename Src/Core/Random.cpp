/*
 * Advances one shared state per draw, so equal seeds replay equal sequences.
 */
#include "Core/Random.h"

namespace Vask {

namespace {
uint32_t g_dwRandomState = 1;
}

void SeedRandom(uint32_t seed)
{
    g_dwRandomState = seed;
}

uint32_t GetRandomState()
{
    return g_dwRandomState;
}

int Random()
{
    g_dwRandomState = g_dwRandomState * 214013u + 2531011u;
    // State 1 becomes 2745024, which returns 41.
    return static_cast<int>((g_dwRandomState >> 16) & 0x7FFF);
}

}  // namespace Vask
