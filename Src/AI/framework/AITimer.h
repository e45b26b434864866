#pragma once
// The AI clock and the timers that measure against it. A timer holds the
// clock value at which it started; a save stores the time elapsed since, and
// a load turns that back into a stamp once the loaded level's clock is known
// (RebaseLoadedTimers). Until then the loaded running timers wait in one
// process-wide set, each marked with TIMER_LOADED.
#include "AI/framework/Archive.h"

#include <cstdint>

namespace Vask {

// Seconds of level game time at the current AI tick, and its step. Written
// only by the AI manager's tick, its start and the rebase after a load.
extern float g_fAITime;
extern float g_fAIStep;

constexpr uint32_t TIMER_RUNNING = 0x1;
constexpr uint32_t TIMER_SECOND_STAMP = 0x2;   // interval timer: second stamp valid
constexpr uint32_t TIMER_VALUE = 0x4;          // interval timer: value present
constexpr uint32_t TIMER_LOADED = 0x1000000;   // waits in the loaded-timer set

class AITimer : public SavedRecord<AITimer> {
public:
    AITimer() = default;
    // A copy joins the loaded-timer set when the copied flags say so, and a
    // timer that dies leaves it, so arrays that move their elements keep the
    // set holding live addresses only.
    AITimer(const AITimer& other) { Assign(other); }
    AITimer& operator=(const AITimer& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    virtual ~AITimer();

    // Stamp and flags of the other; in the loaded-timer set exactly when the
    // copied flags carry TIMER_LOADED.
    void Assign(const AITimer& other);

    // The timer's record: its flag byte, the seconds run while it runs
    // (a loaded timer holds them in its stamp until the rebase) and a
    // marker. False when the marker read back differs.
    virtual bool Serialize(ArchiveStream& stream);
    virtual void Rebase();

    void Start()
    {
        m_fStamp = g_fAITime;
        m_dwFlags |= TIMER_RUNNING;
    }
    void Stop() { m_dwFlags &= ~TIMER_RUNNING; }
    bool IsRunning() const { return (m_dwFlags & TIMER_RUNNING) != 0; }
    // Seconds since the start; -1 for a timer that is not running.
    float Elapsed() const { return IsRunning() ? g_fAITime - m_fStamp : -1.0f; }
    // Running and more than the given seconds since the start.
    bool HasRunLongerThan(float seconds) const { return IsRunning() && g_fAITime - m_fStamp > seconds; }

    float GetStamp() const { return m_fStamp; }
    void SetStamp(float stamp) { m_fStamp = stamp; }
    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlags(uint32_t flags) { m_dwFlags = (flags & ~TIMER_LOADED) | (m_dwFlags & TIMER_LOADED); }

    // Rebases every timer of the loaded-timer set, in address order, and
    // empties it. Called once the AI clock holds the loaded level's time.
    static void RebaseLoadedTimers();
    // Empties the set without touching the timers.
    static void ClearLoadedTimers();
    static int32_t LoadedTimerCount();

protected:
    void JoinLoadedSet();
    void LeaveLoadedSet();

    float m_fStamp = -1.0f;
    uint32_t m_dwFlags = 0;
};

class AIIntervalTimer : public AITimer {
public:
    AIIntervalTimer() = default;
    AIIntervalTimer(const AIIntervalTimer&) = default;
    AIIntervalTimer& operator=(const AIIntervalTimer&) = default;

    bool Serialize(ArchiveStream& stream) override;
    void Rebase() override;

    float m_fValue = 0.0f;
    float m_fSecondStamp = 0.0f;
};

class AIDurationTimer : public AITimer {
public:
    AIDurationTimer() = default;
    AIDurationTimer(const AIDurationTimer&) = default;
    AIDurationTimer& operator=(const AIDurationTimer&) = default;

    bool Serialize(ArchiveStream& stream) override;

    float m_fDuration = -1.0f;
};

}  // namespace Vask
