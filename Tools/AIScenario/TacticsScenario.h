#pragma once
// The tactics' scenarios of the headless AI run: NPC brains on characters
// of the runner ask the level's tactical service where to go, and the
// transcript shows the costs, the candidates and the choice, with a top
// view of the cost field.
#include "Core/Math.h"

#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "cover" (an NPC under fire finds the waypoint behind a wall),
// "grenade" (an NPC steps away from where a grenade will land), "alarm"
// (one NPC of a group takes the alarm). False for an unknown name.
bool IsTacticsScenario(const std::string& name);
// Whether a wall of the running tactics scenario stands between the points
// (on the ground plane); the level of the runs answers the AI's rays by it.
bool TacticsWallBetween(const Vec3& from, const Vec3& to);
// Runs the scenario; the manager has the level's waypoints and the
// standard components. advance moves the level's clock by one frame.
bool RunTacticsScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                        std::ostringstream& out);

}  // namespace Vask
