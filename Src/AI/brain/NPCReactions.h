#pragma once
// What an NPC makes of what its senses and the game told it since its last
// tick: each event of its queue is taken in turn (a body seen, the player
// seen, a danger object, the sound it holds, hits, bullets, thrown things,
// custom actors), and it reacts to the sight of the player and to the
// sound it picked; it keeps the point it watches.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class NPCBrain;
struct PerceptionEvent;

class NPCReactions {
public:
    explicit NPCReactions(NPCBrain& brain) : m_Brain(brain) {}
    NPCReactions(const NPCReactions&) = delete;
    NPCReactions& operator=(const NPCReactions&) = delete;

    // The queued events of the tick, then the reactions to the sight and
    // the loudest sound among them.
    void ProcessPerception();
    void OnSeePlayer();
    void OnHit(const Vec3& direction, uint32_t bodyPart);
    void OnBullet(const Vec3& position);
    void OnThrownThing(void* thing, const Vec3& position);
    void OnDangerObject(int32_t code, void* object, const Vec3& position);
    // A custom object of the level's script in view: remembered a second;
    // with "decamouflage_watch_actor" an enemy NPC is alarmed by it.
    void OnSeeCustomActor(void* actor);
    void UpdateWatchPoint(bool force);
    // Whether this NPC, outdoors, stands where the player's vehicle will be
    // within three seconds (with the horn: ahead or behind, at any speed).
    bool IsInVehicleDanger(bool horn) const;

private:
    void ReactToSound(const PerceptionEvent& sound);
    void ReactToSight();
    void DangerPointFromRecent(bool dangerEvent);

    NPCBrain& m_Brain;
};

}  // namespace Vask
