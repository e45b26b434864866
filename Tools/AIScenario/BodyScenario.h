#pragma once
// The NPC body's scenarios of the headless AI run: one character driven by
// NPC actions on the level's waypoints, one line per frame.
#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "walk", "wait", "door", "strafe", "torso", "weapon". False for an
// unknown name.
bool IsBodyScenario(const std::string& name);
// Runs the scenario for frames frames; the manager has the level's
// waypoints. advance moves the level's clock by one frame.
bool RunBodyScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                     std::ostringstream& out);

}  // namespace Vask
