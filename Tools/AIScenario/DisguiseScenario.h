#pragma once
// The disguise scenarios of the headless AI run: the player in an enemy
// officer's uniform among NPC brains on characters of the runner, the
// camouflage analyzer judging them, one block per change.
#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "officer" (walking past two soldiers and an officer), "weapon"
// (drawing a weapon of the other side), "disable" (the same with that
// method switched off for 5 s). False for an unknown name.
bool IsDisguiseScenario(const std::string& name);
bool RunDisguiseScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                         std::ostringstream& out);

}  // namespace Vask
