#pragma once
// The NPC body's door check over the level's doors: the doors whose nodes
// the world finds in a box, with their state, lock and plane. A door is
// claimed while the AI lists it among its closed doors (the script's
// "AI.RegisterClosedDoor"): an NPC then does not open it.
#include "AI/framework/NPCCharacter.h"

#include <cstdint>

namespace Vask {

class Level;

class LevelDoorQuery : public NPCDoorQuery {
public:
    explicit LevelDoorQuery(Level* level) : m_pLevel(level) {}

    int32_t DoorsInBox(const BoundingBox& box, const NPCCharacter* excluded, NPCDoor* out, int32_t max) override;
    bool IsDoorClaimed(const void* door) const override;
    // Door::Open for the character's actor; false for what is no door of
    // the level.
    bool OpenDoor(void* door, const NPCCharacter* by) override;

private:
    Level* m_pLevel;
};

}  // namespace Vask
