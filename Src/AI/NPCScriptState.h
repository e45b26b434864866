#pragma once
// What level scripts set on an NPC beyond its tasks: the guard state, the
// custom guarder box, the decamouflage time coefficient, the view distance
// addition and the conversation logic's name.
#include "Core/BoundingBox.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

// Game flags of the guard state.
constexpr uint32_t NPC_GAME_FLAG_GUARD_STATE = 0x1000;
constexpr uint32_t NPC_GAME_FLAG_GUARD_OUTDOOR = 0x200000;
// The second flag word's bit of the custom guarder box.
constexpr uint32_t NPC_SCRIPT_FLAG_GUARDER_BOX = 0x1;

struct NPCScriptState {
    uint32_t flags = 0;
    BoundingBox guarderBox;
    // The guard state: four values and the room (a vis-area id, -1 outdoor
    // or none).
    float guard[4] = {};
    uint32_t guardRoomCode = 0;
    int32_t guardRoom = -1;
    float decamouflageTimeCoeff = 1.0f;
    float viewDistanceAddition = 0.0f;
    String conferenceLogic;
};

}  // namespace Vask
