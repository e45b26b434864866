#pragma once
// Rounds of a query benchmark that must not allocate: one round first, not
// counted (growing scratch storage is not a query's cost), then one round
// an iteration while the memory tracker counts the allocations.
#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace TerrainTest {

// round() runs perRound queries and returns how many found something; the
// first round's count is returned.
template <typename Round>
int64_t RunAllocationFreeRounds(benchmark::State& state, int64_t perRound, Round round)
{
    const int64_t first = round();
    int64_t found = first;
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
