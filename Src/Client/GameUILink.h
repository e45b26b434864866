#pragma once
// What the application uses of the game interface: the HUD, its windows and
// menus. The game interface puts its implementation into g_opGameUILink when
// it is part of the program; without one the frame draws no HUD.
#include <cstdint>

namespace Vask {

class GameLevel;
class StreamReader;
class StreamWriter;

class GameUILink {
public:
    virtual ~GameUILink() = default;

    // Loads the interface description; false ends the start-up.
    virtual bool Initialize(const char* path) = 0;
    virtual void Shutdown() = 0;
    virtual void DrawHud(float dt) = 0;
    virtual void StopHudSounds() = 0;
    virtual void SaveHudState(StreamWriter* writer) = 0;
    virtual void LoadHudState(StreamReader* reader) = 0;

    // Windows: shown or closed. ShowHelp opens the page (null closes it).
    virtual void ShowGameBriefing(bool show) = 0;
    virtual void ShowHelp(const char* page) = 0;
    virtual void ShowInventory(bool show) = 0;
    virtual void ShowLockPick(bool show) = 0;
    virtual void ShowDynamiteTimer(bool show) = 0;
    virtual void ShowGameMenu(bool show) = 0;
    virtual void OpenGameMenu(int32_t mode) = 0;
    virtual void ResetDynamiteTimer() = 0;
    virtual void SetBackgroundPicture(const char* name) = 0;
    virtual void ClearScreenEffects() = 0;
    virtual void SetOverlay(int32_t overlay, int32_t value) = 0;
    virtual void StartFadeIn(float seconds) = 0;
    virtual void ResetFade() = 0;
    virtual void EnableWindowAnimation(bool on) = 0;
    virtual void EnableHud(bool on) = 0;
    virtual void SetLargeFontMode(bool on) = 0;
    // The UI mode: the interface has the input instead of the game.
    virtual void SetUiMode(bool on, bool flag) = 0;
    virtual bool IsUiMode() = 0;
    virtual void AddSmallMessage(const char* text, int32_t icon, int32_t seconds) = 0;
    virtual void SetCrosshairScale(float scale) = 0;
    // The end-of-mission screen of the level (ShowMissionScore (level, 1, 1)).
    virtual void ShowMissionScore(GameLevel* level, int32_t a, int32_t b) = 0;
};

inline GameUILink* g_opGameUILink = nullptr;

}  // namespace Vask
