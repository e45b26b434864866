#include "BenchMain.h"

namespace VaskBench {

namespace {

std::vector<ProgramStep*>& Steps()
{
    static std::vector<ProgramStep*> steps;
    return steps;
}

// The report the options ask for (the console's by default), keeping every
// run for the steps' reports.
class RecordingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override { return m_pDisplay->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        m_aRuns.insert(m_aRuns.end(), runs.begin(), runs.end());
        m_pDisplay->ReportRuns(runs);
    }
    void Finalize() override { m_pDisplay->Finalize(); }
    const std::vector<Run>& GetRuns() const { return m_aRuns; }

private:
    benchmark::BenchmarkReporter* m_pDisplay = benchmark::CreateDefaultDisplayReporter();
    std::vector<Run> m_aRuns;
};

}  // namespace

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
        VaskBench::RecordingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (ProgramStep* step : Steps())
            step->Report(reporter.GetRuns());
    }
    while (ready > 0)
        Steps()[--ready]->TearDown();
    benchmark::Shutdown();
    return allReady ? 0 : 1;
}
