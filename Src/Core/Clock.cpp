/*
 * Turns the platform's performance counter into seconds since InitTime, which sets the divisor and
 * the origin that the reading functions use; a pause holds one counter reading, and the resume
 * moves the origin forward by the frozen span.
 */
#include "Core/Clock.h"

#include "Platform/Os/Timer.h"

namespace Vask {

namespace {

int64_t g_iTicksPerHundredth = 1;
int64_t g_iStartCount = 0;
int64_t g_iPausedCount = 0;
bool g_bPaused = false;

}  // namespace

void InitTime()
{
    g_iTicksPerHundredth = Os::GetPerformanceFrequency() / 100;
    if (g_iTicksPerHundredth < 1)
        g_iTicksPerHundredth = 1;
    g_iStartCount = Os::GetPerformanceCounter();
    g_iPausedCount = g_iStartCount;
    g_bPaused = false;
}

int64_t GetTimeTicks()
{
    int64_t now = g_bPaused ? g_iPausedCount : Os::GetPerformanceCounter();
    // At 10,000,000 counts a second the divisor is 100,000, so 25,000,000 elapsed counts give
    // 25,000 units, or 2.5 s.
    return (now - g_iStartCount) * 100 / g_iTicksPerHundredth;
}

float GetTime()
{
    return static_cast<float>(GetTimeTicks()) / 10000.0f;
}

void PauseTime()
{
    if (g_bPaused)
        return;
    g_iPausedCount = Os::GetPerformanceCounter();
    g_bPaused = true;
}

void ResumeTime()
{
    if (!g_bPaused)
        return;
    g_iStartCount += Os::GetPerformanceCounter() - g_iPausedCount;
    g_bPaused = false;
}

bool IsTimePaused()
{
    return g_bPaused;
}

}  // namespace Vask
