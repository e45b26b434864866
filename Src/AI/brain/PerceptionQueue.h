#pragma once
// What an NPC's senses and the game told its brain since the brain's last
// tick: sightings, sounds, hits, bullets, alarms, notices. The sense machine
// looks and listens for every brain at every pass, thinking or not, so the
// queue holds a sighting or a sound once (the newest at the back) and keeps
// at most PERCEPTION_QUEUE_MOST events, letting the oldest go. Its room is
// taken once, when it is made: play never grows it. The brain's tick reads
// it in order and empties it.
#include "AI/framework/AIShared.h"
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

// The most perception events a brain keeps for its next tick. A brain that
// does not think for a while (asleep, or not chosen) still sees and hears;
// past this many the oldest go.
constexpr int32_t PERCEPTION_QUEUE_MOST = 64;

class PerceptionQueue {
public:
    PerceptionQueue();

    // Queues the event at the back: the same sighting or sound already
    // queued leaves its place, and a full queue lets its oldest event go.
    void Add(const PerceptionEvent& event);
    // Forgets every event that names the object: as its object, or as the
    // anchor point of an anchor notice.
    void Forget(const void* object);
    // Empties the queue and keeps its room.
    void Clear() { m_aEvents.Reset(); }

    int32_t Count() const { return m_aEvents.Count(); }
    const PerceptionEvent& operator[](int32_t i) const { return m_aEvents[i]; }
    // The oldest event of the kind; null for none.
    const PerceptionEvent* FindFirst(int32_t kind) const;
    // The events, oldest first.
    const GrowArray<PerceptionEvent>& GetEvents() const { return m_aEvents; }
    int32_t Capacity() const { return m_aEvents.Capacity(); }

private:
    GrowArray<PerceptionEvent> m_aEvents{32};
};

}  // namespace Vask
