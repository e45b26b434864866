// The tracked global operators against the C runtime's malloc and free.
#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

void TrackedNewDelete(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* block = ::operator new(size);
        benchmark::DoNotOptimize(block);
        ::operator delete(block);
    }
}
BENCHMARK(TrackedNewDelete)->Arg(16)->Arg(256)->Arg(4096)->ThreadRange(1, 4);

void MallocFree(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(MallocFree)->Arg(16)->Arg(256)->Arg(4096)->ThreadRange(1, 4);

// Many live blocks: fuller hash chains and a free list that is drawn on.
constexpr int LIVE_BLOCKS = 20000;

void TrackedManyLive(benchmark::State& state)
{
    std::vector<void*> blocks(LIVE_BLOCKS);
    for (auto _ : state) {
        for (void*& block : blocks)
            block = ::operator new(48);
        for (void* block : blocks)
            ::operator delete(block);
    }
    state.SetItemsProcessed(state.iterations() * LIVE_BLOCKS);
}
BENCHMARK(TrackedManyLive);

void MallocManyLive(benchmark::State& state)
{
    std::vector<void*> blocks(LIVE_BLOCKS);
    for (auto _ : state) {
        for (void*& block : blocks)
            block = std::malloc(48);
        for (void* block : blocks)
            std::free(block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * LIVE_BLOCKS);
}
BENCHMARK(MallocManyLive);

void TrackedLookup(benchmark::State& state)
{
    std::vector<void*> blocks(LIVE_BLOCKS);
    for (void*& block : blocks)
        block = ::operator new(48);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vask::IsTrackedAddress(blocks[i]));
        i = (i + 7919) % LIVE_BLOCKS;
    }
    for (void* block : blocks)
        ::operator delete(block);
}
BENCHMARK(TrackedLookup);

}  // namespace
