#pragma once
// What the game interface uses of the application: the running level, the
// console, the display and the options' action table. The application
// installs its implementation in g_GameUIAppLink; the do-nothing one has no
// level, no console and no actions.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class GameLevel;

class GameUIAppLink {
public:
    virtual ~GameUIAppLink() = default;

    virtual GameLevel* GetLevel() { return nullptr; }
    // Whether the level's active controller is its own player control; its
    // UI-mode hook empties the action list and ends the action in progress.
    virtual bool IsPlayerControlActive() { return false; }
    virtual void OnPlayerControlUiMode() {}
    virtual bool IsConsoleOpen() { return false; }
    virtual void HideConsole() {}
    virtual bool IsWindowed() { return false; }
    // Moves the system pointer to the centre of the window's client area.
    virtual void CentreSystemCursor() {}
    virtual int32_t GetDifficulty() { return 0; }
    // The index of the input action with the code in the options' table of
    // 40 actions, -1 when none; the name of the key bound to an index.
    virtual int32_t FindAction(uint32_t /*code*/) { return -1; }
    virtual const char* GetActionKeyName(int32_t /*index*/) { return ""; }
};

inline constinit ServiceSlot<GameUIAppLink> g_GameUIAppLink;

}  // namespace Vask
