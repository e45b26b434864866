// The tracked global operators against the C runtime's malloc and free. After
// the runs a table gives the CPU time per allocation and release of each, and
// the ratio tracked / malloc (with --benchmark_repetitions, the fastest
// repetition of each).
#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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

// Keeps the CPU time per iteration of every run for the closing table: the
// fastest repetition, or the median where only the aggregates are reported.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // "function|arguments|threads" -> CPU ns per iteration

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string key = Key(run.run_name.function_name, run.run_name.args, run.threads);
            const double time = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    times[key] = time;
                continue;
            }
            auto found = times.find(key);
            if (found == times.end() || time < found->second)
                times[key] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    static std::string Key(const std::string& function, const std::string& args, int64_t threads)
    {
        return function + "|" + args + "|" + std::to_string(threads);
    }
};

void PrintComparison(const RecordingReporter& reporter)
{
    struct Row {
        const char* label;
        const char* tracked;
        const char* malloc;
        const char* args;
        int threads;
        double perIteration;  // allocations and releases in one iteration
    };
    const Row rows[] = {
        {"new+delete 16 B", "TrackedNewDelete", "MallocFree", "16", 1, 1},
        {"new+delete 256 B", "TrackedNewDelete", "MallocFree", "256", 1, 1},
        {"new+delete 4 KiB", "TrackedNewDelete", "MallocFree", "4096", 1, 1},
        {"new+delete 16 B, 4 threads", "TrackedNewDelete", "MallocFree", "16", 4, 1},
        {"new+delete 256 B, 4 threads", "TrackedNewDelete", "MallocFree", "256", 4, 1},
        {"new+delete 4 KiB, 4 threads", "TrackedNewDelete", "MallocFree", "4096", 4, 1},
        {"20000 live 48 B", "TrackedManyLive", "MallocManyLive", "", 1, LIVE_BLOCKS},
    };
    std::printf("\n%-30s %12s %12s %8s\n", "allocation and release", "tracked ns", "malloc ns", "ratio");
    for (const Row& row : rows) {
        auto tracked = reporter.times.find(RecordingReporter::Key(row.tracked, row.args, row.threads));
        auto plain = reporter.times.find(RecordingReporter::Key(row.malloc, row.args, row.threads));
        if (tracked == reporter.times.end() || plain == reporter.times.end())
            continue;
        std::printf("%-30s %12.1f %12.1f %8.2f\n", row.label, tracked->second / row.perIteration,
                    plain->second / row.perIteration, tracked->second / plain->second);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintComparison(reporter);
    benchmark::Shutdown();
    return 0;
}
