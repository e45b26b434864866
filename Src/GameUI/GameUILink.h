#pragma once
// What the application uses of the game interface: its start and end, the
// HUD's frame and save, the windows and menus. What it sets on the HUD
// itself (messages, overlay, fades, help) goes through g_HudLink like the
// game's. The game interface's implementation is installed in g_GameUILink
// when it is part of the program; the do-nothing one draws no HUD, opens no
// window and is never in the UI mode.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class StreamReader;
class StreamWriter;

class GameUILink {
public:
    virtual ~GameUILink() = default;

    // Loads the interface description; false ends the start-up (the
    // do-nothing interface has nothing to load).
    virtual bool Initialize(const char* /*path*/) { return true; }
    virtual void Shutdown() {}
    virtual void DrawHud(float /*dt*/) {}
    virtual void StopHudSounds() {}
    virtual void SaveHudState(StreamWriter* /*writer*/) {}
    virtual void LoadHudState(StreamReader* /*reader*/) {}

    // Windows: shown or closed. ShowHelp opens the page (null closes it).
    virtual void ShowGameBriefing(bool /*show*/) {}
    virtual void ShowInventory(bool /*show*/) {}
    virtual void ShowLockPick(bool /*show*/) {}
    virtual void ShowDynamiteTimer(bool /*show*/) {}
    virtual void ShowGameMenu(bool /*show*/) {}
    virtual void OpenGameMenu(int32_t /*mode*/) {}
    virtual void ClearScreenEffects() {}
    virtual void ResetFade() {}
    virtual void EnableWindowAnimation(bool /*on*/) {}
    virtual void EnableHud(bool /*on*/) {}
    // The UI mode: the interface has the input instead of the game.
    virtual void SetUiMode(bool /*on*/, bool /*flag*/) {}
    virtual bool IsUiMode() { return false; }
    virtual void SetCrosshairScale(float /*scale*/) {}
};

inline constinit ServiceSlot<GameUILink> g_GameUILink;

}  // namespace Vask
