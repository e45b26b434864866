/*
 * Reads time in nanoseconds and hands it out as counter ticks or milliseconds. Both readings go
 * through Nanoseconds, which picks the steady clock or the test clock. The switches are atomics,
 * so threads may read the time while a test changes them.
 */
#include "Platform/Os/Timer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Vask::Os {

namespace {

constexpr int64_t COUNTER_FREQUENCY = 1000000000;  // nanoseconds

std::atomic<bool> g_bCounterAvailable{true};
std::atomic<bool> g_bTestClock{false};
std::atomic<int64_t> g_iTestClock{0};

int64_t Nanoseconds()
{
    if (g_bTestClock.load(std::memory_order_relaxed))
        return g_iTestClock.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int64_t GetPerformanceFrequency() { return COUNTER_FREQUENCY; }

bool QueryPerformanceFrequency(int64_t* frequency)
{
    bool available = g_bCounterAvailable.load(std::memory_order_relaxed);
    if (frequency)
        *frequency = available ? COUNTER_FREQUENCY : 0;
    return available;
}

int64_t GetPerformanceCounter() { return Nanoseconds(); }

uint32_t GetMilliseconds()
{
    // The cast keeps the low 32 bits: 4294967297 ms reads as 1.
    return static_cast<uint32_t>(static_cast<uint64_t>(Nanoseconds() / 1000000));
}

// Sleeps in real time even while a test clock is set, and does not advance that clock.
void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetHighResolutionCounterAvailable(bool available) { g_bCounterAvailable = available; }

void SetTestClock(int64_t nanoseconds)
{
    g_iTestClock = nanoseconds;
    g_bTestClock = true;
}

// Does not switch the test clock on; SetTestClock does that and replaces the stored time.
void AdvanceTestClock(int64_t nanoseconds) { g_iTestClock += nanoseconds; }

void ClearTestClock() { g_bTestClock = false; }

}  // namespace Vask::Os
