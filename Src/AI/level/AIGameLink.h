#pragma once
// The AI behind the game's interfaces: the manager a level makes, and the
// application's AI link, which installs the game's AI manager link when the
// application starts the AI and puts the default back when it shuts the AI
// down.
namespace Vask {

class AILink;
class AIManagerBase;
class Level;

// A new AI manager with the level as its host.
AIManagerBase* CreateLevelAIManager(Level* level);
// The link the program installs (one for the program).
AILink* GetGameAILink();

}  // namespace Vask
