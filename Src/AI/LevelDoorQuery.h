#pragma once
// The NPC body's door check over the level's doors: the doors whose nodes
// the world finds in a box, with their state, lock and plane.
#include "AI/NPCCharacter.h"

#include <cstdint>

namespace Vask {

class Level;

class LevelDoorQuery : public NPCDoorQuery {
public:
    explicit LevelDoorQuery(Level* level) : m_pLevel(level) {}

    int32_t DoorsInBox(const BoundingBox& box, const NPCCharacter* excluded, NPCDoor* out, int32_t max) override;

private:
    Level* m_pLevel;
};

}  // namespace Vask
