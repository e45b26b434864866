#pragma once
// The main of every benchmark program. There is one program per folder of
// Bench/, built from all the folder's files (`Bench<Folder>`, e.g.
// BenchTerrainWorld); each file registers its benchmarks with BENCHMARK as
// usual. What a file needs around its benchmarks it declares as a program
// step, an object at namespace scope:
//
//     struct DeviceStep : VaskBench::ProgramStep {
//         bool SetUp() override { return g_device.Open(); }
//         void TearDown() override { g_device.Close(); }
//     } s_DeviceStep;
//
// The main runs every step's SetUp before the first benchmark (one that fails
// ends the program with exit code 1, after the TearDown of those set up
// before it), then the benchmarks, then every step's Report with the times of
// the whole program, and the TearDowns in the reverse order.
//
// A comparison with a well-known library's run of the same work is a pair of
// benchmarks whose CPU-time ratio the program prints after the runs:
//
//     const VaskBench::Comparison s_Affine("Affine product against the full product",
//                                          "BM_MatrixMultiplyAffine", "BM_MatrixMultiply");
#include "CpuTimeRatios.h"

#include <benchmark/benchmark.h>

namespace VaskBench {

// The program's reporter: the console's report, the time of every run and
// the ratios of the comparisons.
CpuTimeRatios& ProgramTimes();

struct Comparison {
    Comparison(const char* label, const char* ours, const char* reference)
    {
        ProgramTimes().Compare(label, ours, reference);
    }
};

class ProgramStep {
public:
    ProgramStep();
    virtual ~ProgramStep() = default;
    ProgramStep(const ProgramStep&) = delete;
    ProgramStep& operator=(const ProgramStep&) = delete;

    // An option of the command line that the step runs itself instead of the
    // benchmarks (before the benchmark library reads the options): true when
    // it took the option, with the program's exit code.
    virtual bool RunOption(const char* /*argument*/, int* /*exitCode*/) { return false; }
    // False ends the program without running a benchmark. Benchmarks may
    // also be registered here.
    virtual bool SetUp() { return true; }
    // After the console report, with the CPU time of every run of the program.
    virtual void Report(const CpuTimeRatios& /*times*/) {}
    virtual void TearDown() {}
};

}  // namespace VaskBench
