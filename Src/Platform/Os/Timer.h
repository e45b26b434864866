#pragma once
// Time sources: the high-resolution counter and the millisecond timer, both
// read from the monotonic steady clock.
#include <cstdint>

namespace Vask::Os {

// Frequency of the high-resolution counter in ticks per second. The counter
// always exists on this platform; the global clock reads it through this.
int64_t GetPerformanceFrequency();

// The counter frequency, as the frame timer asks for it. False (and 0) when
// the high-resolution counter is reported as missing (see below).
bool QueryPerformanceFrequency(int64_t* frequency);

// The current value of the high-resolution counter.
int64_t GetPerformanceCounter();

// Milliseconds of the steady clock, wrapping modulo 2^32 like the classic
// multimedia timer.
uint32_t GetMilliseconds();

// Lets the calling thread sleep for at least the given milliseconds.
void Sleep(uint32_t milliseconds);

// Test controls. With the counter reported as missing,
// QueryPerformanceFrequency fails so that callers take their millisecond
// branch. With a test clock set, every reading above returns that clock
// (nanoseconds) instead of the steady clock, so that tests can place it
// anywhere (a millisecond wrap, for instance) and advance it by exact steps.
void SetHighResolutionCounterAvailable(bool available);
void SetTestClock(int64_t nanoseconds);
void AdvanceTestClock(int64_t nanoseconds);
void ClearTestClock();

}  // namespace Vask::Os
