#pragma once
// What the application uses of the game interface: the HUD, its windows and
// menus. The game interface's implementation is installed in g_GameUILink
// when it is part of the program; the do-nothing one draws no HUD, opens no
// window and is never in the UI mode.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class GameLevel;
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
    virtual void ShowHelp(const char* /*page*/) {}
    virtual void ShowInventory(bool /*show*/) {}
    virtual void ShowLockPick(bool /*show*/) {}
    virtual void ShowDynamiteTimer(bool /*show*/) {}
    virtual void ShowGameMenu(bool /*show*/) {}
    virtual void OpenGameMenu(int32_t /*mode*/) {}
    virtual void ResetDynamiteTimer() {}
    virtual void SetBackgroundPicture(const char* /*name*/) {}
    virtual void ClearScreenEffects() {}
    // The full-screen overlay of the kind (0 none) opened with the argument.
    virtual void SetOverlay(int32_t /*kind*/, const char* /*argument*/) {}
    virtual void StartFadeIn(float /*seconds*/) {}
    virtual void ResetFade() {}
    virtual void EnableWindowAnimation(bool /*on*/) {}
    virtual void EnableHud(bool /*on*/) {}
    virtual void SetLargeFontMode(bool /*on*/) {}
    // The UI mode: the interface has the input instead of the game.
    virtual void SetUiMode(bool /*on*/, bool /*flag*/) {}
    virtual bool IsUiMode() { return false; }
    // colour: 0x00RRGGBB.
    virtual void AddSmallMessage(const char* /*text*/, uint32_t /*colour*/, float /*seconds*/) {}
    virtual void SetCrosshairScale(float /*scale*/) {}
    // The end-of-mission screen of the level (ShowMissionScore (level, 1, 1)).
    virtual void ShowMissionScore(GameLevel* /*level*/, int32_t /*a*/, int32_t /*b*/) {}
};

inline constinit ServiceSlot<GameUILink> g_GameUILink;

}  // namespace Vask
