#pragma once
// The NPC brain's scenarios of the headless AI run: brains on characters of
// the runner, ticked by the level's AI manager, one line per change.
#include "Core/Math.h"

#include <sstream>
#include <string>

namespace Vask {

class AIComponentFactory;
class AIManager;

// Names: "sleep", "move", "aside", "noise", "sight". False for an unknown
// name.
bool IsBrainScenario(const std::string& name);
// Runs the scenario for frames frames; the manager has the level's
// waypoints. advance moves the level's clock by one frame.
// The components of the brains' runs for the manager that will be built at
// that address.
AIComponentFactory* MakeBrainScenarioFactory(AIManager* manager);
// Whether a wall of the running scenario stands between the two points
// (on the ground plane); the level of the runs answers the AI's rays by it.
bool ScenarioWallBetween(const Vec3& from, const Vec3& to);
// With save, the brains are saved and loaded back in the middle of the
// run; with dump, each tells of itself there (its log line, its debug page).
bool RunBrainScenario(const std::string& name, bool save, bool dump, AIManager& manager, int frames,
                      void (*advance)(void*), void* level, std::ostringstream& out);

}  // namespace Vask
