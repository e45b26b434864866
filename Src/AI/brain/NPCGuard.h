#pragma once
// The guard duty of one NPC: the room (or outdoor zone) it guards with the
// area round its centre or a box of the script's, whether the level's script
// has it stop whoever comes by, and how its form reacts to the player's form
// in the player's zone. From these the brain learns each tick whether the
// player stands where this NPC has to stop him.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class CustomParams;
class NPCBrain;

class NPCGuard {
public:
    explicit NPCGuard(NPCBrain& brain) : m_Brain(brain) {}
    NPCGuard(const NPCGuard&) = delete;
    NPCGuard& operator=(const NPCGuard&) = delete;

    // "AI_GuardRoom" (a room's four letters; outdoors a zone's) and
    // "AI_GuardRadius": the NPC guards the room from where it stands. A bad
    // name or a room the level lacks is logged and leaves it unguarded.
    void ReadRoom(const CustomParams& params);
    // The guarded place a script gives: the room (a vis-area id, or the
    // zone's code outdoors), the radius and the centre of the area.
    void SetPlace(int32_t room, float radius, const Vec3& centre);
    // The custom guard box: while on, the player is inside the guarded area
    // when he is inside the box.
    void SetBox(bool on, const BoundingBox& box);

    // Asks the level's script again whether this NPC stops whoever comes by
    // (yes without a level or an actor; no without a guard room).
    void UpdateStop();
    // Whether the player is in the guarded area, out of the guarded room,
    // and the NPC near its centre: the brain's BRAIN_PLAYER_IN_GUARD_AREA.
    void UpdateArea();
    // The reaction of this NPC's form to the player's form in his zone (a
    // ReactionValue), taken every tick.
    void UpdateZoneReaction();
    // Whether the NPC guards the territory the player is in: in the guarded
    // area, or in a zone where he is to be stopped, while the NPC sees him
    // where it knows him to be.
    void UpdateTerritory();

    int32_t GetRoom() const { return m_iRoom; }
    float GetRadius() const { return m_fRadius; }
    const Vec3& GetCentre() const { return m_vCentre; }
    const BoundingBox& GetBox() const { return m_Box; }
    bool GetStop() const { return m_bStop; }
    int32_t GetZoneReaction() const { return m_iZoneReaction; }

private:
    // The brain's record carries the guard's fields in their places.
    friend class NPCBrain;

    NPCBrain& m_Brain;
    bool m_bStop = false;
    BoundingBox m_Box{};
    int32_t m_iRoom = 0;
    float m_fRadius = 50.0f;
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    int32_t m_iZoneReaction = 0;
};

}  // namespace Vask
