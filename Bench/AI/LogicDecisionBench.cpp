// The decision of the soldier's graph, as every brain asks it at its logic
// checks: the next task from the idle node, whose fifty transitions are
// tried in order, over a fixed spread of condition words (from the first
// row's fight to no match at all) with a task history and the player's
// conditions.

#include "AI/framework/AITimer.h"
#include "AI/brain/LogicManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

void BM_LogicNextNode(benchmark::State& state)
{
    std::unique_ptr<LogicFSM> logic(CreateLogic(1));
    TaskHistory history;
    for (int32_t i = 0; i < TaskHistory::CAPACITY; ++i)
        history.Add(i % TASK_TYPE_COUNT, 1.0f, (i % 3) != 0);
    std::vector<uint32_t> words;
    uint32_t seed = 12345;
    for (int i = 0; i < 256; ++i) {
        seed = seed * 214013u + 2531011u;
        const uint32_t low = (seed >> 16) & 0x7FFF;
        seed = seed * 214013u + 2531011u;
        words.push_back(low | (((seed >> 16) & 0x7FFF) << 15));
    }
    LogicConditions player{PLAYER_IN_FORM, 0};
    const float fuzzy[2] = {2.0f, 0.0f};
    size_t i = 0;
    int64_t stays = 0;
    for (auto _ : state) {
        LogicConditions actor{words[i++ & 255], 0};
        const int32_t next = logic->NextNode(TASK_IDLE, &actor, &player, &history, fuzzy, nullptr);
        stays += next == TASK_IDLE;
        benchmark::DoNotOptimize(next);
    }
    state.counters["stays"] = benchmark::Counter(static_cast<double>(stays), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_LogicNextNode);
