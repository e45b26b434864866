/*
 * Times nested named scopes and turns them into per-frame percentages. Begin finds or claims a row
 * by name, remembers the row that was current as its parent and makes itself current; End adds the
 * elapsed time to its row and to the parent's child time, then makes the parent current again.
 * ProfilerReport converts those sums into shares of the frame, updates the running statistics and
 * clears the sums for the next frame. All of it works on one shared table without locking.
 */
#include "Core/Profiler.h"

#include "Core/Clock.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr float UNSET = -1.0f;
// A report further than this from the running average (in percentage
// points) counts towards a restart of the average.
constexpr float DRIFT_TOLERANCE = 1.0f;
// Reports off the average raise a row's drift by one and the others lower it, so 17 is a net
// count, not a run of consecutive reports.
constexpr int32_t DRIFT_RESTART = 17;

struct ProfilerState {
    ProfilerRow rows[PROFILER_ROWS];
    int32_t currentRow;
    int32_t depth;
    bool enabled;
    float frameStart;
    float frameEnd;
    ProfilerOutput* output;
};

ProfilerState g_Profiler;

void ClearRow(ProfilerRow& row)
{
    std::memset(&row, 0, sizeof(row));
    row.average = UNSET;
    row.minimum = UNSET;
    row.maximum = UNSET;
}

// The average can stay as it is: with samples at 0 it has no weight, so the next report replaces
// it.
void ResetStatistics(ProfilerRow& row)
{
    row.minimum = UNSET;
    row.maximum = UNSET;
    row.samples = 0;
}

// The table starts cleared, before anything can open a scope.
struct ProfilerInit {
    ProfilerInit() { ProfilerClear(); }
} g_ProfilerInit;

}  // namespace

void ProfilerClear()
{
    for (ProfilerRow& row : g_Profiler.rows)
        ClearRow(row);
    // With -1 as current row, the next scope to open has no parent and counts as top level. The
    // output pointer is left untouched.
    g_Profiler.currentRow = -1;
    g_Profiler.depth = 0;
    g_Profiler.enabled = true;
    g_Profiler.frameStart = 0.0f;
    g_Profiler.frameEnd = 0.0f;
}

void ProfileScope::Begin(const char* name)
{
    if (!g_Profiler.enabled || !name)
        return;
    int32_t found = -1;
    int32_t freeRow = -1;
    for (int32_t i = 0; i < PROFILER_ROWS; ++i) {
        const ProfilerRow& row = g_Profiler.rows[i];
        if (row.used && std::strcmp(row.name, name) == 0) {
            found = i;
            break;
        }
        if (!row.used && freeRow < 0)
            freeRow = i;
    }
    if (found >= 0) {
        ++g_Profiler.rows[found].calls;
    } else {
        if (freeRow < 0) {
            m_iRow = -1;
            return;
        }
        found = freeRow;
        ProfilerRow& row = g_Profiler.rows[found];
        row.used = true;
        std::strncpy(row.name, name, PROFILER_NAME_SIZE - 1);
        row.name[PROFILER_NAME_SIZE - 1] = 0;
        row.calls = 1;
        row.totalTime = 0.0f;
        row.childTime = 0.0f;
        row.drift = 0;
    }
    m_iRow = found;
    m_iParent = g_Profiler.currentRow;
    ProfilerRow& row = g_Profiler.rows[found];
    row.depth = g_Profiler.depth;
    g_Profiler.currentRow = found;
    ++g_Profiler.depth;
    row.active = true;
    row.startTime = GetTime();
    if (m_iParent < 0)
        g_Profiler.frameStart = row.startTime;
}

void ProfileScope::End()
{
    if (!g_Profiler.enabled || m_iRow < 0)
        return;
    const float now = GetTime();
    ProfilerRow& row = g_Profiler.rows[m_iRow];
    const float elapsed = now - row.startTime;
    row.active = false;
    // Only the direct parent is charged. If A takes 10 ms around B's 6 ms, and B encloses C's 2
    // ms, the self times are 4, 4 and 2 ms, which add up to A's 10.
    if (m_iParent < 0)
        g_Profiler.frameEnd = now;
    else
        g_Profiler.rows[m_iParent].childTime += elapsed;
    row.totalTime += elapsed;
    --g_Profiler.depth;
    g_Profiler.currentRow = m_iParent;
    m_iRow = -1;
}

void ProfilerReport()
{
    if (!g_Profiler.enabled)
        return;
    const float frame = g_Profiler.frameEnd - g_Profiler.frameStart;
    ProfilerOutput* output = g_Profiler.output;
    if (output)
        output->BeginReport(frame);
    for (ProfilerRow& row : g_Profiler.rows) {
        if (!row.used)
            continue;
        const float selfSeconds = row.totalTime - row.childTime;
        const float self = selfSeconds / frame * 100.0f;
        // Multiplying by the old sample count rebuilds the sum: an average of 10 over 3 samples
        // and a new share of 14 give 44, and 44 / 4 = 11.
        float sum = row.average * static_cast<float>(row.samples) + self;
        ++row.samples;
        if (std::fabs(self - row.average) > DRIFT_TOLERANCE)
            ++row.drift;
        else
            --row.drift;
        // The floor at zero keeps a long steady stretch from delaying a later restart.
        if (row.drift < 0)
            row.drift = 0;
        if (row.drift >= DRIFT_RESTART) {
            row.samples = 1;
            sum = self;
            row.drift = 0;
        }
        row.average = sum / static_cast<float>(row.samples);
        if (row.minimum == UNSET || self < row.minimum)
            row.minimum = self;
        if (row.maximum == UNSET || self > row.maximum)
            row.maximum = self;
        if (output)
            output->ReportRow(row.minimum, row.average, row.maximum, selfSeconds, row.calls, row.name, row.depth);
        // The row stays in use, so a scope that does not run next frame is still reported, with 0
        // calls.
        row.calls = 0;
        row.totalTime = 0.0f;
        row.childTime = 0.0f;
    }
    if (output)
        output->EndReport();
}

void ProfilerResetAll()
{
    for (ProfilerRow& row : g_Profiler.rows)
        if (row.used)
            ResetStatistics(row);
}

void ProfilerResetByName(const std::string& name)
{
    for (ProfilerRow& row : g_Profiler.rows)
        if (row.used && name == row.name)
            ResetStatistics(row);
}

void ProfilerSetOutput(ProfilerOutput* output)
{
    // The pointer is kept and not owned, so the object must outlive its use here. With null,
    // reports still update the statistics.
    g_Profiler.output = output;
}

void ProfilerSetEnabled(bool enabled)
{
    g_Profiler.enabled = enabled;
}

const ProfilerRow* ProfilerGetRows()
{
    return g_Profiler.rows;
}

}  // namespace Vask
