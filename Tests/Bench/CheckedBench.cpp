// A benchmark program for the check of the run of every benchmark: one
// benchmark that passes and, built with VASK_BENCH_FAILS, one that fails its
// own check as a benchmark's failed check does (SkipWithError).
#include <benchmark/benchmark.h>

namespace {

void BM_PassesItsCheck(benchmark::State& state)
{
    int64_t sum = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sum += 1);
}

#ifdef VASK_BENCH_FAILS
void BM_FailsItsCheck(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
    state.SkipWithError("a round allocated");
}
#endif

}  // namespace

BENCHMARK(BM_PassesItsCheck);
#ifdef VASK_BENCH_FAILS
BENCHMARK(BM_FailsItsCheck);
#endif
