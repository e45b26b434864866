/*
 * Exercises events, threads, a re-entrant lock and the clock, for the most part on one thread with
 * short or zero timeouts. One test hands work to a second thread and uses two events to fix the
 * order of steps. The timer test replaces the clock, then returns to the real one before it
 * measures a sleep.
 */
#include "Platform/Os/Thread.h"
#include "Platform/Os/Timer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Event, AutoResetLetsOneWaiterThroughPerSet)
{
    Vask::Os::Event event;  // auto-reset, not signalled
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // consumed

    Vask::Os::Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // stays signalled
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WaitForEventsNamesTheFirstSignalledEvent)
{
    Vask::Os::Event exitEvent, changeEvent, streamEvent;
    Vask::Os::Event* table[] = {&exitEvent, &changeEvent, &streamEvent};
    EXPECT_EQ(Vask::Os::WaitForEvents(table, 3, 5), Vask::Os::WAIT_TIMEOUT);
    streamEvent.Set();
    changeEvent.Set();
    // streamEvent was set first, yet index 1 comes back: table order decides, not the order of
    // Set. The call uses up just that event, so the next one returns 2.
    EXPECT_EQ(Vask::Os::WaitForEvents(table, 3, 0), 1);
    EXPECT_EQ(Vask::Os::WaitForEvents(table, 3, 0), 2);
    EXPECT_EQ(Vask::Os::WaitForEvents(table, 0, 0), Vask::Os::WAIT_TIMEOUT);
    // The table holds three entries, so a count this large has to be refused before the table is
    // read.
    EXPECT_EQ(Vask::Os::WaitForEvents(table, Vask::Os::MAX_WAIT_EVENTS + 1, 0), Vask::Os::WAIT_TIMEOUT);
}

// Shared by the test and its thread, so it must outlive the thread's routine.
struct Worker {
    Vask::Os::Event start;
    Vask::Os::Event done;
    Vask::Os::CriticalSection lock;
    std::atomic<int> value{0};
};

TEST(Thread, RunsItsRoutineAndSignalsAcrossThreads)
{
    Worker worker;
    Vask::Os::Thread thread;
    EXPECT_FALSE(thread.IsStarted());
    ASSERT_TRUE(thread.Start(
        [](void* argument) {
            Worker* w = static_cast<Worker*>(argument);
            w->start.Wait();
            {
                Vask::Os::ScopedLock outer(w->lock);
                Vask::Os::ScopedLock inner(w->lock);  // the owner may enter again
                w->value = 42;
            }
            w->done.Set();
        },
        &worker));
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.Start([](void*) {}, nullptr));  // one routine per thread
    // The routine is still held at start, so done cannot be set yet.
    EXPECT_FALSE(worker.done.Wait(20));
    worker.start.Set();
    EXPECT_TRUE(worker.done.Wait(5000));
    thread.Join();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(worker.value, 42);
    // Succeeds only if the thread has released both of its nested locks.
    EXPECT_TRUE(worker.lock.TryEnter());
    worker.lock.Leave();
}

TEST(Timer, MillisecondsFollowTheCounter)
{
    Vask::Os::SetTestClock(int64_t{7} * 1000000000 + 999999);
    // The clock stands at 7,000,999,999 ns, or 7000.999999 ms: the fraction is cut off, not
    // rounded up to 7001.
    EXPECT_EQ(Vask::Os::GetMilliseconds(), 7000u);
    EXPECT_EQ(Vask::Os::GetPerformanceCounter(), int64_t{7} * 1000000000 + 999999);
    Vask::Os::ClearTestClock();
    int64_t frequency = 0;
    EXPECT_TRUE(Vask::Os::QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, Vask::Os::GetPerformanceFrequency());
    Vask::Os::SetHighResolutionCounterAvailable(false);
    EXPECT_FALSE(Vask::Os::QueryPerformanceFrequency(&frequency));
    // Failure also overwrites the output, which held the frequency from the earlier call.
    EXPECT_EQ(frequency, 0);
    Vask::Os::SetHighResolutionCounterAvailable(true);
    int64_t before = Vask::Os::GetPerformanceCounter();
    Vask::Os::Sleep(2);
    EXPECT_GE(Vask::Os::GetPerformanceCounter() - before, 2000000);
}

}  // namespace
