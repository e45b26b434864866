// The level script's random samples.
#include "AI/framework/AIRandomSamples.h"

#include "Base/Log.h"
#include "Core/Random.h"

namespace Vask {

std::optional<int32_t> AIRandomSamples::Draw(int32_t count, int32_t slot, bool reset)
{
    if (count == 0)
        return std::nullopt;
    if (count < 0 || count > 32 || slot < 1 || slot > AI_SAMPLE_SLOTS) {
        LogMessage("Script input error: AI.RandomSample(%d, %d): counts 1..32, slots 1..16", count, slot);
        return std::nullopt;
    }
    uint32_t mask = GetMask(slot);
    int32_t left[32];
    int32_t n = 0;
    // Gathers the undrawn values: count 3 with mask 0b010 gives left {0, 2} and n 2.
    for (int32_t v = 0; v < count; ++v)
        if (!(mask & (1u << v)))
            left[n++] = v;
    if (n == 0) {
        if (!reset)
            return std::nullopt;
        mask = 0;
        for (int32_t v = 0; v < count; ++v)
            left[n++] = v;
    }
    // The factor keeps the index below n even if RandomUnit gives 1: with n 32, 31.968 is cut to
    // 31. Here n is at least 1, since count is.
    const int32_t pick = left[static_cast<int32_t>(RandomUnit() * 0.999f * static_cast<float>(n))];
    SetMask(slot, mask | (1u << pick));
    return pick + 1;
}

}  // namespace Vask
