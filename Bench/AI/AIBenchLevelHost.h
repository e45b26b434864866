#pragma once
// The level as the AI benchmarks without a level file see it: a clock the
// benchmark moves, no rooms, and nobody listening to the AI's notices.
#include "AI/framework/AIHost.h"

#include <cstdint>

namespace AIBench {

struct LevelHost : Vask::AILevelHost {
    float GetGameTime() const override { return time; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
    float time = 1.0f;
};

}  // namespace AIBench
