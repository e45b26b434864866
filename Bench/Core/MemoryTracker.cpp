// The tracked global operators against the C runtime's malloc and free. After
// the runs a line per case gives the CPU time per iteration of each and the
// ratio tracked / malloc (with --benchmark_repetitions, the fastest
// repetition of each).
#include "Core/MemoryTracker.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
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

// Tracked / malloc, per size and thread count, and with many live blocks.
const VaskBench::Comparison s_Small("new+delete 16 B", "TrackedNewDelete/16/threads:1", "MallocFree/16/threads:1");
const VaskBench::Comparison s_Medium("new+delete 256 B", "TrackedNewDelete/256/threads:1", "MallocFree/256/threads:1");
const VaskBench::Comparison s_Large("new+delete 4 KiB", "TrackedNewDelete/4096/threads:1", "MallocFree/4096/threads:1");
const VaskBench::Comparison s_SmallThreads("new+delete 16 B, 4 threads", "TrackedNewDelete/16/threads:4",
                                           "MallocFree/16/threads:4");
const VaskBench::Comparison s_MediumThreads("new+delete 256 B, 4 threads", "TrackedNewDelete/256/threads:4",
                                            "MallocFree/256/threads:4");
const VaskBench::Comparison s_LargeThreads("new+delete 4 KiB, 4 threads", "TrackedNewDelete/4096/threads:4",
                                           "MallocFree/4096/threads:4");
const VaskBench::Comparison s_ManyLive("20000 live 48 B", "TrackedManyLive", "MallocManyLive");

}  // namespace
