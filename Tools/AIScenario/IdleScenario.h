#pragma once
// The idle life's scenarios of the headless AI run: NPCs with idle jobs on
// characters of the runner, ticked by the level's AI manager, one line
// whenever an idle task changes its state or its line of talk.
#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "life" (smoking, idle animations, strolls), "talk" (two guards
// talk), "cascade" (a looping cascade of custom animations the level script
// hears of), "return" (a drifted NPC walks back and turns to its spawn
// direction). False for an unknown name.
bool IsIdleScenario(const std::string& name);
// Runs the scenario for frames frames. With save the AI's state of the NPCs
// (bodies, task stacks, conferences) is saved after the middle frame and
// loaded back into them; the run then goes on as if nothing happened, so its
// transcript equals the run without the save.
bool RunIdleScenario(const std::string& name, bool save, AIManager& manager, int frames, void (*advance)(void*),
                     void* level, std::ostringstream& out);

}  // namespace Vask
