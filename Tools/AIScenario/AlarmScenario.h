#pragma once
// The alarm scenarios of the headless AI run: NPC brains on characters of
// the runner raise the alarm, investigate a body, panic and stop the
// player, with a line whenever one of them changes.
#include <sstream>
#include <string>

namespace Vask {

class AIManager;

// Names: "call", "body", "panic", "stopmove". False for an unknown name.
bool IsAlarmScenario(const std::string& name);
// Runs the scenario for frames frames on the level's waypoints; advance
// moves the level's clock by one frame.
bool RunAlarmScenario(const std::string& name, AIManager& manager, int frames, void (*advance)(void*), void* level,
                      std::ostringstream& out);

}  // namespace Vask
