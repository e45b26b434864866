#pragma once
// What level scripts set on an NPC that the brain itself does not hold:
// the conversation logic's name. The guard state, the guard box, the
// decamouflage time coefficient and the view distance addition are the
// brain's own fields.
#include "Core/String.h"

#include <cstdint>

namespace Vask {

// Game flags of the guard state.
constexpr uint32_t NPC_GAME_FLAG_GUARD_STATE = 0x1000;
constexpr uint32_t NPC_GAME_FLAG_GUARD_OUTDOOR = 0x200000;

struct NPCScriptState {
    String conferenceLogic;
};

}  // namespace Vask
