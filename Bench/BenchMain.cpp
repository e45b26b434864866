/*
 * Runs a benchmark program from its command line to its exit code. The steps come from a list that
 * the ProgramStep constructor fills, and main walks it forwards to set up and report and backwards
 * to tear down. The shared reporter collects the times during the runs, and its failures help to
 * decide the exit code.
 */
#include "BenchMain.h"

#include <cstdio>
#include <string>
#include <vector>

namespace VaskBench {

namespace {

std::vector<ProgramStep*>& Steps()
{
    // Local to the function so that it exists for the first step to register, whatever order the
    // files' objects are constructed in.
    static std::vector<ProgramStep*> steps;
    return steps;
}

}  // namespace

CpuTimeRatios& ProgramTimes()
{
    static CpuTimeRatios times;
    return times;
}

ProgramStep::ProgramStep()
{
    Steps().push_back(this);
}

}  // namespace VaskBench

int main(int argc, char** argv)
{
    using VaskBench::ProgramStep;
    using VaskBench::Steps;
    for (int i = 1; i < argc; ++i) {
        int exitCode = 0;
        for (ProgramStep* step : Steps())
            if (step->RunOption(argv[i], &exitCode))
                return exitCode;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    size_t ready = 0;
    while (ready < Steps().size() && Steps()[ready]->SetUp())
        ++ready;
    const bool allReady = ready == Steps().size();
    if (allReady) {
        benchmark::RunSpecifiedBenchmarks(&VaskBench::ProgramTimes());
        for (ProgramStep* step : Steps())
            step->Report(VaskBench::ProgramTimes());
    }
    // ready counts the steps whose SetUp succeeded, so the one that failed gets no TearDown.
    while (ready > 0)
        Steps()[--ready]->TearDown();
    benchmark::Shutdown();
    // A benchmark that fails its own checks fails the program, so that a
    // run of every benchmark cannot pass over it.
    const std::vector<std::string>& failures = VaskBench::ProgramTimes().Failures();
    for (const std::string& failure : failures)
        std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return allReady && failures.empty() ? 0 : 1;
}
