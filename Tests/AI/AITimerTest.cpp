/*
 * Checks how AI timers are written to a byte stream, read back and moved onto a different clock. A
 * save holds the elapsed time rather than the start stamp, so a loaded timer waits in a shared set
 * until RebaseLoadedTimers turns that time into a stamp on the current clock. The tests therefore
 * set g_fAITime, save, load, set g_fAITime again and rebase, in that order. They also follow the
 * set's count as timers are destroyed, assigned or moved in memory.
 */
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AITestSupport.h"
#include "Core/Containers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Vask;
using AITest::Bytes;

namespace {

// The counts checked below are absolute, which works because the base fixture empties the shared
// set around each test.
class AITimerTest : public AITest::AIClockTest {};

// The record depends on g_fAITime at the moment of the call, so set the clock first.
Bytes Saved(const AITimer& timer)
{
    MemoryStreamWriter writer;
    timer.Save(writer);
    return writer.GetData();
}

TEST_F(AITimerTest, RecordsOfEachTimerKind)
{
    g_fAITime = 10.0f;
    AITimer running;
    running.Start();
    AIIntervalTimer interval;
    interval.SetFlags(TIMER_SECOND_STAMP | TIMER_VALUE);  // not running
    AIDurationTimer duration;
    duration.m_fDuration = 4.0f;
    g_fAITime = 12.5f;

    // Started at 10 and saved at 12.5, hence 2.5 after the flag byte. A stopped timer writes no
    // elapsed time, only its flags and marker.
    EXPECT_EQ(Saved(running), AITest::Concat({{0x01}, AITest::FloatBytes(2.5f), {'t'}}));
    EXPECT_EQ(Saved(AITimer()), (Bytes{0x00, 't'}));
    // The flags for the value and second stamp are saved, but neither float follows while the
    // timer is stopped.
    EXPECT_EQ(Saved(interval), (Bytes{0x06, 't', 'b'}));
    // The duration is written even for a stopped timer.
    EXPECT_EQ(Saved(duration), AITest::Concat({{0x00, 't'}, AITest::FloatBytes(4.0f), {'l'}}));

    interval.Start();
    interval.m_fValue = 7.0f;
    interval.m_fSecondStamp = 11.5f;
    // Once running, both optional floats appear. The second stamp is stored as an age too: 12.5 -
    // 11.5 = 1.
    EXPECT_EQ(Saved(interval), AITest::Concat({{0x07}, AITest::FloatBytes(0.0f), {'t'}, AITest::FloatBytes(7.0f),
                                               AITest::FloatBytes(1.0f), {'b'}}));
}

TEST_F(AITimerTest, LoadedTimerKeepsItsElapsedTimeOnTheNewClock)
{
    g_fAITime = 10.0f;
    AIIntervalTimer saved;
    saved.Start();
    saved.SetFlags(TIMER_RUNNING | TIMER_SECOND_STAMP);
    saved.m_fSecondStamp = 11.0f;
    g_fAITime = 12.5f;
    MemoryStreamWriter writer;
    saved.Save(writer);

    AIIntervalTimer loaded;
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    EXPECT_EQ(AITimer::LoadedTimerCount(), 1);
    EXPECT_TRUE(loaded.GetFlags() & TIMER_LOADED);

    g_fAITime = 100.0f;
    AITimer::RebaseLoadedTimers();
    // 100 - 2.5 elapsed gives 97.5. The second stamp was 1.5 old at the save (12.5 - 11), so it
    // becomes 98.5.
    EXPECT_FLOAT_EQ(loaded.GetStamp(), 97.5f);
    EXPECT_FLOAT_EQ(loaded.Elapsed(), 2.5f);
    EXPECT_FLOAT_EQ(loaded.m_fSecondStamp, 98.5f);
    EXPECT_FALSE(loaded.GetFlags() & TIMER_LOADED);
    EXPECT_EQ(AITimer::LoadedTimerCount(), 0);
}

TEST_F(AITimerTest, WrongOrMissingMarkerFailsTheLoad)
{
    // In order: a wrong marker, no marker, a running flag with two of the four float bytes, and a
    // complete plain record.
    const Bytes cases[] = {{0x00, 'x'}, {0x00}, {0x01, 0, 0}, {0x00, 't'}};
    AITimer plain;
    for (int i = 0; i < 3; ++i) {
        MemoryStreamReader reader(cases[i]);
        EXPECT_FALSE(plain.Load(reader)) << i;
    }
    // A plain timer's record is not an interval timer's.
    AIIntervalTimer interval;
    MemoryStreamReader reader(cases[3]);
    EXPECT_FALSE(interval.Load(reader));
}

TEST_F(AITimerTest, DestroyedBeforeTheRebaseLeavesTheSet)
{
    g_fAITime = 5.0f;
    AITimer source;
    source.Start();
    g_fAITime = 6.0f;
    const Bytes record = Saved(source);

    // The optional lets the timer be destroyed mid-test, while the set can still be examined.
    std::optional<AITimer> doomed;
    doomed.emplace();
    MemoryStreamReader reader(record);
    ASSERT_TRUE(doomed->Load(reader));
    EXPECT_EQ(AITimer::LoadedTimerCount(), 1);
    doomed.reset();
    EXPECT_EQ(AITimer::LoadedTimerCount(), 0);
    AITimer::RebaseLoadedTimers();  // touches nothing freed (the sanitizer run checks)
}

TEST_F(AITimerTest, AssignedLoadedTimerIsRebasedAsWell)
{
    g_fAITime = 3.0f;
    AITimer source;
    source.Start();
    g_fAITime = 4.0f;
    AITimer loaded;
    MemoryStreamReader reader(Saved(source));
    ASSERT_TRUE(loaded.Load(reader));
    AITimer copy;
    copy = loaded;
    AITimer constructed(loaded);
    // Copying by assignment or construction enters the target in the set as well, beside the
    // loaded original.
    EXPECT_EQ(AITimer::LoadedTimerCount(), 3);

    g_fAITime = 50.0f;
    AITimer::RebaseLoadedTimers();
    for (const AITimer* timer : {&loaded, &copy, &constructed})
        EXPECT_FLOAT_EQ(timer->Elapsed(), 1.0f);

    // Assigning a plain timer over a loaded one takes it out of the set.
    MemoryStreamReader again(Saved(source));
    ASSERT_TRUE(loaded.Load(again));
    loaded = AITimer();
    EXPECT_EQ(AITimer::LoadedTimerCount(), 0);
}

// An array of timers that grows between the load and the rebase moves its
// elements to a new block: the set must follow them, or the rebase writes
// into freed memory and the moved timers keep their elapsed times as stamps.
TEST_F(AITimerTest, TimersMovedByAGrowingArrayAreRebasedWhereTheyAre)
{
    g_fAITime = 20.0f;
    AITimer source;
    source.Start();
    g_fAITime = 22.0f;
    const Bytes record = Saved(source);

    GrowArray<AITimer> timers(2);
    for (int i = 0; i < 2; ++i) {
        // Each timer is loaded in its array slot, so the set has to track the element itself.
        timers.Add(AITimer());
        MemoryStreamReader reader(record);
        ASSERT_TRUE(timers[i].Load(reader));
    }
    for (int i = 0; i < 7; ++i)
        timers.Add(AITimer());  // grows the block several times
    // Still two: the moved timers are not counted twice, and the added ones were never loaded.
    EXPECT_EQ(AITimer::LoadedTimerCount(), 2);

    g_fAITime = 70.0f;
    AITimer::RebaseLoadedTimers();
    EXPECT_FLOAT_EQ(timers[0].Elapsed(), 2.0f);
    EXPECT_FLOAT_EQ(timers[1].Elapsed(), 2.0f);
    EXPECT_FALSE(timers[2].IsRunning());
}

// The whole way of a save: timers written through an archive at one clock,
// read back into another level's clock and rebased on its first tick.
TEST_F(AITimerTest, TimersThroughAnArchiveAreRebasedAcrossASave)
{
    g_fAITime = 10.0f;
    AITimer timer;
    timer.Start();
    AIDurationTimer duration;
    duration.Start();
    duration.m_fDuration = 8.0f;
    AITimer timers[3];
    // Only the middle timer runs, so the array record mixes running and stopped entries.
    timers[1].Start();
    g_fAITime = 12.5f;

    MemoryStreamWriter writer;
    {
        Archive archive;
        ASSERT_TRUE(archive.Open(nullptr, &writer, 4101, 0));
        archive.WriteTimer(&timer);
        archive.WriteDurationTimer(&duration);
        archive.WriteTimerArray(timers, 3);
        archive.CheckByteCount();
        ASSERT_FALSE(archive.IsFailed());
    }

    g_fAITime = 0.0f;
    AITimer loadedTimer;
    AIDurationTimer loadedDuration;
    AITimer loadedTimers[3];
    MemoryStreamReader reader(writer.GetData());
    Archive archive;
    ASSERT_TRUE(archive.Open(&reader, nullptr, 4101, 0));
    // Reads must follow the order of the writes, with the byte count check at the same place.
    archive.ReadTimer(&loadedTimer);
    archive.ReadDurationTimer(&loadedDuration);
    archive.ReadTimerArray(loadedTimers, 3);
    archive.CheckByteCount();
    ASSERT_FALSE(archive.IsFailed()) << archive.GetErrorText();

    g_fAITime = 300.0f;
    AITimer::RebaseLoadedTimers();
    EXPECT_FLOAT_EQ(loadedTimer.Elapsed(), 2.5f);
    EXPECT_FLOAT_EQ(loadedDuration.Elapsed(), 2.5f);
    // The duration is a length, not a stamp, so the rebase leaves it alone.
    EXPECT_FLOAT_EQ(loadedDuration.m_fDuration, 8.0f);
    EXPECT_FALSE(loadedTimers[0].IsRunning());
    EXPECT_FLOAT_EQ(loadedTimers[1].Elapsed(), 2.5f);
}

}  // namespace
