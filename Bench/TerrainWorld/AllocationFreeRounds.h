#pragma once
// Rounds of a query benchmark that must not allocate: warm-up rounds first
// (one unless asked for more), not counted (growing scratch storage is not
// a query's cost), then one round an iteration while the memory tracker
// counts the allocations.
#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace TerrainTest {

// round() runs perRound queries and returns how many found something; the
// first round's count is returned.
template <typename Round>
int64_t RunAllocationFreeRounds(benchmark::State& state, int64_t perRound, Round round, int32_t warmUps = 1)
{
    const int64_t first = round();
    int64_t found = first;
    for (int32_t i = 1; i < warmUps; ++i)
        found += round();
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        found += round();
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    benchmark::DoNotOptimize(found);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations() * perRound);
    if (allocations != 0)
        state.SkipWithError("a query allocated");
    return first;
}

}  // namespace TerrainTest
