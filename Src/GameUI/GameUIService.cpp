/*
 * Carries the application's calls on GameUILink over to the functions of the GameUI namespace and
 * to the HUD object. Most calls pass straight through; the rest turn a show flag or a stream
 * pointer into what the interface's functions take. The service holds no state of its own, so what
 * a call changes lives behind those functions.
 */
#include "GameUI/GameUIService.h"

#include "Core/Stream.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUILink.h"
#include "GameUI/Hud.h"

namespace Vask {

namespace {

// Null when no level runs, and also when the running GameLevel is not a Level, since the cast is
// checked at run time.
Level* PlayedLevel() { return dynamic_cast<Level*>(g_GameUIAppLink->GetLevel()); }

class GameUIService : public GameUILink {
public:
    bool Initialize(const char* path) override { return GameUI::Initialize(path); }
    void Shutdown() override { GameUI::Shutdown(); }
    void DrawHud(float dt) override { GameUI::DrawHud(dt); }
    void StopHudSounds() override { GameUI::StopHudSounds(); }
    // The level's windows and its map on the HUD go when the level goes.
    void ShowGameBriefing(bool show) override
    {
        if (show) {
            GameUI::ShowGameBriefing(PlayedLevel(), false);
            return;
        }
        GameUI::ShowGameBriefing(nullptr, true);
        GameUI::SetLevelMap(nullptr, true);
    }
    void ShowDynamiteTimer(bool show) override
    {
        // Only closing is handled here; a request to show does nothing.
        if (!show)
            GameUI::GetHud().ShowDynamiteTimer(nullptr);
    }
    void SaveHudState(StreamWriter* writer) override
    {
        // SaveHudState takes a reference, so a null writer must stop here.
        if (writer)
            GameUI::SaveHudState(*writer);
    }
    void LoadHudState(StreamReader* reader) override
    {
        if (reader)
            GameUI::LoadHudState(*reader);
    }
    // Closed at once: a level or a game loads.
    void ShowInventory(bool show) override
    {
        if (show)
            GameUI::GetHud().ToggleInventory();
        else
            GameUI::ShowInventory(nullptr, nullptr, true);
    }
    void ShowLockPick(bool show) override
    {
        if (show)
            return;
        // The switch is saved and put back, not simply turned on, so animations that were already
        // off stay off after the close.
        const bool animations = GameUI::AreWindowAnimationsOn();
        GameUI::EnableWindowAnimation(false);
        GameUI::GetHud().CloseLockPick();
        GameUI::EnableWindowAnimation(animations);
    }
    void ClearScreenEffects() override { GameUI::ClearScreenEffects(); }
    void ResetFade() override { GameUI::ResetFade(); }
    void EnableWindowAnimation(bool on) override { GameUI::EnableWindowAnimation(on); }
    void EnableHud(bool on) override { GameUI::EnableHud(on); }
    void SetUiMode(bool on, bool tag) override { GameUI::SetUiMode(on, tag); }
    bool IsUiMode() override { return GameUI::IsUiMode(); }
    void SetCrosshairScale(float scale) override { GameUI::SetCrosshairScale(scale); }
    void ShowGameMenu(bool show) override { GameUI::ShowGameMenu(show, true); }
    // Any nonzero mode counts as true: 1 and 2 give the same call.
    void OpenGameMenu(int32_t mode) override { GameUI::OpenGameMenu(mode != 0); }
};

GameUIService g_Service;

}  // namespace

// The object has static storage; callers must not delete it.
GameUILink* GetGameUILink() { return &g_Service; }

}  // namespace Vask
