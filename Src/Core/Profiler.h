#pragma once
// A hierarchical frame profiler: named scopes timed with the global clock
// in a process-wide table of 50 rows, and a report per frame that hands each
// row's share of the frame (without the time of its nested scopes), with a
// running average, minimum and maximum, to an output object.
//
//     ProfileScope scope;
//     scope.Begin("Render");
//     ...
//     scope.End();
//     ProfilerReport();   // once per frame, after the top-level scopes closed
#include <cstdint>
#include <string>

namespace Vask {

constexpr int32_t PROFILER_ROWS = 50;
constexpr int32_t PROFILER_NAME_SIZE = 32;

struct ProfilerRow {
    bool used;
    bool active;
    int32_t calls;
    char name[PROFILER_NAME_SIZE];
    float startTime;
    float totalTime;
    float childTime;
    int32_t depth;
    int32_t drift;
    float average;  // percent of the frame; -1 before the first report
    float minimum;  // -1 while unset
    float maximum;  // -1 while unset
    uint32_t samples;
};

// Receives the report: one row per used name, in table order.
class ProfilerOutput {
public:
    virtual void BeginReport(float frameSeconds) = 0;
    virtual void ReportRow(float minimum, float average, float maximum, float selfSeconds, int32_t calls,
                           const char* name, int32_t depth) = 0;
    virtual void EndReport() = 0;

protected:
    ~ProfilerOutput() = default;
};

class ProfileScope {
public:
    // Opens a scope; names differ by letter case. With every row taken, a new
    // name is not timed (its End does nothing either).
    void Begin(const char* name);
    // Closes it; scopes close in the reverse order of their Begin.
    void End();

private:
    int32_t m_iRow = -1;
    int32_t m_iParent = -1;
};

void ProfilerReport();
void ProfilerResetAll();
void ProfilerResetByName(const std::string& name);
void ProfilerSetOutput(ProfilerOutput* output);
void ProfilerSetEnabled(bool enabled);
// The table as the profiler keeps it (for debug views and tests).
const ProfilerRow* ProfilerGetRows();
// Clears every row and the nesting, as at program start.
void ProfilerClear();

}  // namespace Vask
