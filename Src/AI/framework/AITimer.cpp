/*
 * Holds the AI clock and carries running timers across a save and load, when that clock changes.
 * Saving writes the seconds elapsed; loading parks those seconds in the stamp and enters the timer
 * in a shared set. Once the clock has the loaded level's time, RebaseLoadedTimers turns the parked
 * seconds back into stamps, so it must not run earlier.
 */
#include "AI/framework/AITimer.h"

#include "Core/Stream.h"

#include <set>

namespace Vask {

float g_fAITime = 0.0f;
float g_fAIStep = 0.0f;

namespace {

std::set<AITimer*>& LoadedTimers()
{
    static std::set<AITimer*> timers;
    return timers;
}

}  // namespace

AITimer::~AITimer()
{
    LeaveLoadedSet();
}

void AITimer::JoinLoadedSet()
{
    m_dwFlags |= TIMER_LOADED;
    LoadedTimers().insert(this);
}

void AITimer::LeaveLoadedSet()
{
    if (m_dwFlags & TIMER_LOADED) {
        LoadedTimers().erase(this);
        m_dwFlags &= ~TIMER_LOADED;
    }
}

void AITimer::Assign(const AITimer& other)
{
    m_fStamp = other.m_fStamp;
    bool wasIn = (m_dwFlags & TIMER_LOADED) != 0;
    m_dwFlags = other.m_dwFlags;
    if (m_dwFlags & TIMER_LOADED) {
        LoadedTimers().insert(this);
    } else if (wasIn) {
        LoadedTimers().erase(this);
    }
}

bool AITimer::Serialize(ArchiveStream& stream)
{
    // The flags are about to be overwritten. A timer still waiting from an earlier load must leave
    // the set while its mark is there to say it is in it.
    if (stream.IsReading())
        LeaveLoadedSet();
    // Only the low byte is saved, so TIMER_LOADED, which lies above it, never reaches the archive.
    int8_t flags = static_cast<int8_t>(m_dwFlags & 0xFF);
    stream.Raw(flags);
    // Going through uint8_t stops a negative flag byte from extending its sign into the high bits,
    // TIMER_LOADED among them.
    if (stream.IsReading())
        m_dwFlags = static_cast<uint8_t>(flags);
    if (IsRunning()) {
        // A stamp of 88 at clock 100 saves 12. On reading, the archive's 12 replaces this
        // difference, and a rebase at clock 40 gives the stamp 28.
        float elapsed = g_fAITime - m_fStamp;
        stream.Raw(elapsed);
        if (stream.IsReading()) {
            m_fStamp = elapsed;
            JoinLoadedSet();
        }
    }
    return stream.Marker('t');
}

void AITimer::Rebase()
{
    if (IsRunning())
        m_fStamp = g_fAITime - m_fStamp;
    m_dwFlags &= ~TIMER_LOADED;
}

void AITimer::RebaseLoadedTimers()
{
    // Rebase clears each timer's mark; the set is emptied after the walk.
    std::set<AITimer*>& timers = LoadedTimers();
    // Rebase is virtual, so an interval timer also converts its second stamp here.
    for (AITimer* timer : timers)
        timer->Rebase();
    timers.clear();
}

void AITimer::ClearLoadedTimers()
{
    // The timers keep their mark: a later assignment or death must not find
    // them in a set they already left, and erasing an absent address is safe.
    LoadedTimers().clear();
}

int32_t AITimer::LoadedTimerCount()
{
    return static_cast<int32_t>(LoadedTimers().size());
}

bool AIIntervalTimer::Serialize(ArchiveStream& stream)
{
    if (!AITimer::Serialize(stream))
        return false;
    if (IsRunning()) {
        if (m_dwFlags & TIMER_VALUE)
            stream.Raw(m_fValue);
        if (m_dwFlags & TIMER_SECOND_STAMP) {
            // Like the first stamp, the seconds since; rebased with it.
            float since = g_fAITime - m_fSecondStamp;
            stream.Raw(since);
            if (stream.IsReading())
                m_fSecondStamp = since;
        }
    }
    return stream.Marker('b');
}

void AIIntervalTimer::Rebase()
{
    if (IsRunning() && (m_dwFlags & TIMER_SECOND_STAMP))
        m_fSecondStamp = g_fAITime - m_fSecondStamp;
    AITimer::Rebase();
}

bool AIDurationTimer::Serialize(ArchiveStream& stream)
{
    if (!AITimer::Serialize(stream))
        return false;
    // The duration is a length, not a clock value: it is stored even for a stopped timer and needs
    // no rebase.
    stream.Raw(m_fDuration);
    return stream.Marker('l');
}

}  // namespace Vask
