#pragma once
// Measures the seconds between two passes of a loop, on the high-resolution
// counter or, where there is none, on the millisecond timer.
#include <cstdint>

namespace Vask {

class FrameTimer {
public:
    FrameTimer() = default;

    // Stores the nominal rate, selects the counter and restarts the timer.
    void SetRate(float rate);
    // Seconds since the previous tick; 0 while paused.
    float Tick();
    void Pause();
    // The next tick measures from the moment of resumption. Nothing when the
    // timer is not paused.
    void Resume();
    // The next tick measures from now.
    void Restart();
    // Seconds since SetRate, minus paused spans.
    float Elapsed();
    // Time since the previous tick as a multiple of the period; seconds (may
    // be null) receives that time in seconds.
    float TickRatio(float* seconds);

    bool IsPaused() const { return m_bPaused != 0; }
    bool IsHighResolution() const { return m_bHighResolution != 0; }
    float GetRate() const { return m_fRate; }
    float GetPeriod() const { return m_fPeriod; }
    float GetScaledRate() const { return m_fRateScaled; }
    float GetRatio() const { return m_fRatio; }

private:
    int64_t m_iLastCount = 0;
    int64_t m_iFrequency = 1000;
    int64_t m_iCurrentCount = 0;
    int64_t m_iStartCount = 0;
    int64_t m_iPauseCount = 0;
    int32_t m_bPaused = 0;
    int32_t m_bHighResolution = 0;
    uint32_t m_dwLastMs = 0;
    uint32_t m_dwCurrentMs = 0;
    uint32_t m_dwStartMs = 0;
    uint32_t m_dwPauseMs = 0;
    float m_fRate = 85.0f;
    float m_fPeriod = 1.0f;
    float m_fRateScaled = 0.0f;
    float m_fRatio = 0.0f;
};

}  // namespace Vask
