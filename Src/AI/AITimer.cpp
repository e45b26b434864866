/*
 * Saves running timers as elapsed time and turns them back into stamps of the global AI clock
 * after loading. Between Load and RebaseLoadedTimers a running timer keeps the elapsed time in its
 * stamp and its address in a shared set. The clock must therefore have its restored value before
 * the rebase. The interval and duration timers add their fields after the base data, and each
 * layer ends with its own marker byte.
 */
#include "AI/AITimer.h"

#include "Core/Stream.h"

#include <set>

namespace Vask {

float g_fAITime = 0.0f;
float g_fAIStep = 0.0f;

namespace {

// Built on first use, so a timer that is itself a static object can't reach the set too early.
std::set<AITimer*>& LoadedTimers()
{
    static std::set<AITimer*> timers;
    return timers;
}

bool ReadMarker(StreamReader& reader, char marker)
{
    int8_t byte = 0;
    return reader.ReadInt8(byte) && byte == marker;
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
    // Read before the flags are overwritten: the loaded mark is copied with them, and the set must
    // follow it.
    bool wasIn = (m_dwFlags & TIMER_LOADED) != 0;
    m_dwFlags = other.m_dwFlags;
    if (m_dwFlags & TIMER_LOADED) {
        LoadedTimers().insert(this);
    } else if (wasIn) {
        LoadedTimers().erase(this);
    }
}

bool AITimer::Save(StreamWriter& writer) const
{
    writer.WriteInt8(static_cast<int8_t>(m_dwFlags & 0xFF));
    if (IsRunning())
        writer.WriteFloat(g_fAITime - m_fStamp);
    writer.WriteInt8('t');
    return true;
}

bool AITimer::Load(StreamReader& reader)
{
    // Must come first: the flags are replaced below, and without the mark this address would stay
    // in the set.
    LeaveLoadedSet();
    int8_t flags = 0;
    reader.ReadInt8(flags);
    m_dwFlags = static_cast<uint8_t>(flags);
    if (IsRunning()) {
        reader.ReadFloat(m_fStamp);
        JoinLoadedSet();
    }
    return ReadMarker(reader, 't');
}

void AITimer::Rebase()
{
    // With 10 seconds elapsed and the clock at 100, the stamp becomes 90.
    if (IsRunning())
        m_fStamp = g_fAITime - m_fStamp;
    m_dwFlags &= ~TIMER_LOADED;
}

void AITimer::RebaseLoadedTimers()
{
    // Rebase clears each timer's mark; the set is emptied after the walk.
    std::set<AITimer*>& timers = LoadedTimers();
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

bool AIIntervalTimer::Save(StreamWriter& writer) const
{
    AITimer::Save(writer);
    if (IsRunning()) {
        if (m_dwFlags & TIMER_VALUE)
            writer.WriteFloat(m_fValue);
        if (m_dwFlags & TIMER_SECOND_STAMP)
            writer.WriteFloat(g_fAITime - m_fSecondStamp);
    }
    writer.WriteInt8('b');
    return true;
}

bool AIIntervalTimer::Load(StreamReader& reader)
{
    // The base marker is checked first, so misplaced data stops the load before more fields are
    // read.
    if (!AITimer::Load(reader))
        return false;
    if (IsRunning()) {
        if (m_dwFlags & TIMER_VALUE)
            reader.ReadFloat(m_fValue);
        if (m_dwFlags & TIMER_SECOND_STAMP)
            reader.ReadFloat(m_fSecondStamp);
    }
    return ReadMarker(reader, 'b');
}

void AIIntervalTimer::Rebase()
{
    if (IsRunning() && (m_dwFlags & TIMER_SECOND_STAMP))
        m_fSecondStamp = g_fAITime - m_fSecondStamp;
    AITimer::Rebase();
}

bool AIDurationTimer::Save(StreamWriter& writer) const
{
    AITimer::Save(writer);
    bool ok = writer.WriteFloat(m_fDuration);
    // The marker is written even if the duration failed, because the write stands before the &&
    // test.
    return writer.WriteInt8('l') && ok;
}

bool AIDurationTimer::Load(StreamReader& reader)
{
    if (!AITimer::Load(reader))
        return false;
    reader.ReadFloat(m_fDuration);
    return ReadMarker(reader, 'l');
}

}  // namespace Vask
