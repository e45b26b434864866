#pragma once
// Side-by-side figures in one benchmark program: a console reporter that keeps
// the time of every run and, after the last one, prints the ratio of each pair
// it was given (ours / the reference).
//
// Times are CPU times, which a busy machine disturbs far less than wall time.
// A run that times other programs puts their CPU time (seconds per iteration)
// in its counter "cpu", and that is taken instead. Of repeated runs the
// fastest is kept, the least disturbed one (or the median, where only the
// aggregates are reported).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace VaskBench {

class CpuTimeRatios : public benchmark::ConsoleReporter {
public:
    // Names are the benchmarks' names as the console shows them.
    void Compare(const char* label, const std::string& ours, const std::string& reference)
    {
        m_aPairs.push_back({label, ours, reference});
    }

    // Seconds of CPU time per iteration of the named run; 0 when it did not run.
    double Seconds(const std::string& name) const
    {
        const auto found = m_mSeconds.find(name);
        return found == m_mSeconds.end() ? 0.0 : found->second;
    }

    // The runs that failed their own checks (SkipWithError), by name.
    const std::vector<std::string>& Failures() const { return m_aFailures; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                m_aFailures.push_back(run.benchmark_name() + ": " + run.error_message);
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred || run.iterations <= 0)
                continue;
            const auto counter = run.counters.find("cpu");
            const double seconds = counter != run.counters.end()
                                       ? static_cast<double>(counter->second)
                                       : run.cpu_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.str();
            const auto kept = m_mSeconds.find(name);
            if (kept == m_mSeconds.end() || seconds < kept->second)
                m_mSeconds[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& pair : m_aPairs) {
            const double ours = Seconds(pair.ours), reference = Seconds(pair.reference);
            if (ours > 0.0 && reference > 0.0)
                std::printf("%s: %s against %s, ratio %.2f (CPU time)\n", pair.label, Text(ours).c_str(),
                            Text(reference).c_str(), ours / reference);
        }
        std::fflush(stdout);
    }

private:
    // Seconds in the unit that suits them.
    static std::string Text(double seconds)
    {
        const char* unit = "s";
        double value = seconds;
        for (const char* smaller : {"ms", "us", "ns"}) {
            if (value >= 1.0)
                break;
            value *= 1000.0;
            unit = smaller;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.3g %s", value, unit);
        return text;
    }

    struct Pair {
        const char* label;
        std::string ours;
        std::string reference;
    };
    std::vector<Pair> m_aPairs;
    std::vector<std::string> m_aFailures;
    std::map<std::string, double> m_mSeconds;
};

}  // namespace VaskBench
