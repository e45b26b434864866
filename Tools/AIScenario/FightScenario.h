#pragma once
// The fights of the headless AI run: NPC brains on characters of the runner
// fight the player on the demo level's waypoints, with a line whenever a
// fighter's task, state, stance, gait or fire policy changes, and a line for
// every burst, reload and grenade.
#include "Core/Math.h"

#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "smart" (a soldier in smart fight against the player), "follow"
// (a soldier closes in on the player and fights), "aside" (an NPC steps
// out of the way of the player's vehicle). False for an unknown name.
bool IsFightScenario(const std::string& name);
// Whether a wall of the running fight stands between the points (on the
// ground plane); the level of the runs answers the AI's rays by it.
bool FightWallBetween(const Vec3& from, const Vec3& to);
bool RunFightScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                      std::ostringstream& out);

}  // namespace Vask
