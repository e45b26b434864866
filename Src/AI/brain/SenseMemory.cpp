/*
 * Ages the recent dangers, keeps the ignored and noticed lists free of null and duplicates, and
 * times the pause between defensive reactions.
 */
#include "AI/brain/SenseMemory.h"

#include <algorithm>

namespace Vask {

void SenseMemory::AgeRecentDangers()
{
    for (int32_t k = 0; k < RECENT_DANGERS; ++k) {
        if ((recentMask & (1u << k)) && recentTimers[k].HasRunLongerThan(RECENT_DANGER_SECONDS)) {
            // The bit, the timer and the object share the index k and are cleared together.
            recentMask &= ~(1u << k);
            recentTimers[k].Stop();
            recentObjects[k] = nullptr;
        }
    }
}

bool SenseMemory::IsIgnored(const void* object) const
{
    for (const void* held : ignored)
        if (held == object)
            return true;
    return false;
}

void SenseMemory::AddIgnored(void* object)
{
    if (object && !IsIgnored(object))
        ignored.Add(object);
}

bool SenseMemory::DefendPauseOver() const
{
    return !defendTimer.IsRunning() || defendTimer.HasRunLongerThan(defendInterval);
}

void SenseMemory::StartDefendPause()
{
    // The remainder must be read before the timer restarts. One second into a 3 s pause, 2 s are
    // left and the new pause lasts 5 s; after an expired one it lasts 3 s.
    const float left = defendTimer.IsRunning() ? std::max(0.0f, defendInterval - defendTimer.Elapsed()) : 0.0f;
    defendInterval = left + DEFEND_PAUSE;
    defendTimer.Start();
}

void SenseMemory::AddCustomSeen(BaseEntity* object)
{
    if (!object)
        return;
    for (BaseEntity* seen : customSeen)
        if (seen == object)
            return;
    customSeen.Add(object);
}

}  // namespace Vask
