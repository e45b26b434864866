/*
 * Turns readings of a monotonic counter, or of the millisecond timer as a fallback, into frame
 * times, a speed ratio and a running total. SetRate comes first, because it chooses the source
 * that the other methods then branch on. Tick and TickRatio both move the same last reading
 * forward, so a loop should use one of them: whichever is called second sees only the time since
 * the first. Pausing records a reading, and resuming shifts the start by the paused span.
 */
#include "Core/FrameTimer.h"

#include "Base/Log.h"
#include "Platform/Os/Timer.h"

namespace Vask {

namespace {

// Milliseconds between two readings of the wrapping millisecond timer. The
// difference is taken modulo 2^32, so a wrap between the readings still
// gives the true span, and made absolute, so it is never negative.
uint32_t MillisecondsBetween(uint32_t earlier, uint32_t later)
{
    // Readings must be less than 2^31 ms (about 24.8 days) apart. From 0xFFFFFFF0 to 0x00000010
    // the difference is 32.
    int32_t difference = static_cast<int32_t>(later - earlier);
    // Widened before negation, because -INT32_MIN does not fit in 32 bits.
    return difference < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(difference)) : static_cast<uint32_t>(difference);
}

}  // namespace

void FrameTimer::SetRate(float rate)
{
    m_fRate = rate;
    m_fPeriod = 1.0f / rate;
    m_bHighResolution = 1;
    // The frequency is later a divisor, so zero counts as unsupported too.
    if (Os::QueryPerformanceFrequency(&m_iFrequency) && m_iFrequency > 0) {
        m_iStartCount = Os::GetPerformanceCounter();
    } else {
        m_bHighResolution = 0;
        m_iFrequency = 1000;
        m_dwStartMs = Os::GetMilliseconds();
        LogMessage("WARNING: High resoulution timer not supported!");
    }
    // Must follow the choice of source, since Restart reads m_bHighResolution to decide which last
    // reading to set.
    Restart();
}

void FrameTimer::Restart()
{
    if (m_bHighResolution)
        m_iLastCount = Os::GetPerformanceCounter();
    else
        m_dwLastMs = Os::GetMilliseconds();
}

float FrameTimer::Tick()
{
    if (m_bPaused)
        return 0.0f;
    if (m_bHighResolution) {
        m_iCurrentCount = Os::GetPerformanceCounter();
        float seconds = static_cast<float>(static_cast<double>(m_iCurrentCount - m_iLastCount) /
                                           static_cast<double>(m_iFrequency));
        m_iLastCount = m_iCurrentCount;
        return seconds;
    }
    m_dwCurrentMs = Os::GetMilliseconds();
    float seconds = static_cast<float>(MillisecondsBetween(m_dwLastMs, m_dwCurrentMs)) * 0.001f;
    m_dwLastMs = m_dwCurrentMs;
    return seconds;
}

void FrameTimer::Pause()
{
    if (m_bPaused)
        return;
    if (m_bHighResolution)
        m_iPauseCount = Os::GetPerformanceCounter();
    else
        m_dwPauseMs = Os::GetMilliseconds();
    m_bPaused = 1;
}

void FrameTimer::Resume()
{
    if (!m_bPaused)
        return;
    if (m_bHighResolution)
        m_iStartCount += Os::GetPerformanceCounter() - m_iPauseCount;
    else
        m_dwStartMs += MillisecondsBetween(m_dwPauseMs, Os::GetMilliseconds());
    m_bPaused = 0;
    // Without this the next tick would include the paused span.
    Restart();
}

float FrameTimer::Elapsed()
{
    if (m_bHighResolution)
        return static_cast<float>(static_cast<double>(Os::GetPerformanceCounter() - m_iStartCount) /
                                  static_cast<double>(m_iFrequency));
    return static_cast<float>(MillisecondsBetween(m_dwStartMs, Os::GetMilliseconds())) * 0.001f;
}

float FrameTimer::TickRatio(float* seconds)
{
    if (m_bPaused) {
        if (seconds)
            *seconds = 0.0f;
        return 1.0f;
    }
    double elapsedSeconds;
    double ratio;
    if (m_bHighResolution) {
        int64_t now = Os::GetPerformanceCounter();
        int64_t elapsed = now - m_iLastCount;
        m_iLastCount = now;
        elapsedSeconds = static_cast<double>(elapsed) / static_cast<double>(m_iFrequency);
        // At a rate of 50 the period is 0.02 s, so a pass of 40 ms gives a ratio of 2 and a scaled
        // rate of 25.
        ratio = static_cast<double>(elapsed) / (static_cast<double>(m_fPeriod) * static_cast<double>(m_iFrequency));
    } else {
        uint32_t now = Os::GetMilliseconds();
        uint32_t elapsed = MillisecondsBetween(m_dwLastMs, now);
        m_dwLastMs = now;
        elapsedSeconds = elapsed * 0.001;
        ratio = static_cast<double>(elapsed) / (static_cast<double>(m_fPeriod) * 1000.0);
    }
    if (seconds)
        *seconds = static_cast<float>(elapsedSeconds);
    m_fRatio = static_cast<float>(ratio);
    // Two calls within one timer step give 0, which would make the division below fail; such a
    // pass counts as one full period.
    if (m_fRatio <= 0.0f)
        m_fRatio = 1.0f;
    m_fRateScaled = m_fRate / m_fRatio;
    return m_fRatio;
}

}  // namespace Vask
