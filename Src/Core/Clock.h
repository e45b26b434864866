#pragma once
// The global clock: seconds since start-up, minus the spans it was frozen.
#include <cstdint>

namespace Vask {

// Starts the clock (the root server does this when it is built).
void InitTime();
// Seconds since InitTime minus paused spans, in steps of 1/10,000 s.
float GetTime();
// The same in units of 1/10,000 s.
int64_t GetTimeTicks();
// Freezes the clock; a second pause before the resume changes nothing.
void PauseTime();
// Unfreezes it; the time goes on from where it stood. Nothing when the clock
// is not frozen.
void ResumeTime();
bool IsTimePaused();

}  // namespace Vask
