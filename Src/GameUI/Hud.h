#pragma once
// The head-up display as the game's objects set it: the interface's own
// implementation of HudLink. Each operation does its work here, on the
// state of the part of the interface it belongs to (the weapon panel, the
// messages, the choice and action lists, the screen effects, the fades, the
// map, the dynamite charges, the windows of play). The program installs
// GetHud() in g_HudLink; the interface's own code calls it directly.
#include "Game/entity/HudLink.h"

#include <cstdint>

namespace Vask {

namespace GameUI {

class Hud final : public HudLink {
public:
    // The weapon panel, ammunition and health.
    void SetHealthBar(float fraction) override;
    void ShowWeaponPanel(bool shown) override;
    void SnapWeaponPanel(bool snap) override;
    void SetWeaponMode(bool weapon) override;
    void ShowAmmoCounter(bool shown) override;
    void SetWeaponIcon(const char* spriteName, bool centred) override;
    void SetWeaponName(const char* text) override;
    void SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare) override;
    void SetAmmoKind(int32_t value) override;
    void SetActionProgress(bool shown, float progress) override;

    // The detection indicators.
    void SetEyeIndicator(bool flag, float visibility) override;
    void SetAlertIcon(int32_t kind, float level) override;
    void SetAlertExtra(int32_t value) override;

    // The crosshair, the counter and the blink.
    void ShowCrosshair(bool shown) override;
    void SetCustomCrosshair(bool on) override;
    void SetCrosshairOnTarget(bool on) override;
    void SetHudCounter(int32_t value) override;
    void StartBlink() override;

    // The action list (0 outside it) and the choice list.
    void ClearActions() override;
    void AddAction(const char* spriteName, intptr_t value) override;
    int32_t GetActionCount() override;
    intptr_t GetAction(int32_t index) override;
    void SetSelectedAction(int32_t index) override;
    int32_t GetSelectedAction() override;
    int32_t SetChoiceList(const char* const* items, int32_t count) override;
    void SelectChoice(int32_t index) override;
    int32_t GetChoiceCount() override;
    void SelectPreviousChoice() override;
    void SelectNextChoice() override;
    int32_t GetSelectedChoice() override;

    // Messages and texts: the numbered texts of the description ("" outside
    // 0..71), the UI server's text of a four-letter code ("" when there is
    // none).
    void AddSmallMessage(const char* text, uint32_t colour, float seconds) override;
    const char* GetHudText(int32_t index) override;
    const char* GetUiText(const char* code) override;
    void SetLargeMessage(const char* text, uint32_t colour, float seconds) override;
    void AddLargeMessage(const char* text, uint32_t colour, float seconds) override;

    // The screen and the windows of play.
    void SetScreenEffect(int32_t kind, bool add) override;
    void CloseGameBriefing() override;
    void CloseInventory() override;
    void SearchBody(BaseCombatActor* actor, BaseCombatActor* body) override;
    void CloseLockPick() override;
    // Lock picking of the door by the actor ('LPCK'); null closes it (the
    // actor stops, the door is no longer being picked). False when a window
    // is open already, or when none is open to close.
    bool ShowLockPick(Door* door, BaseCombatActor* actor) override;
    void ResetHud() override;
    void LevelGone(GameLevel* level) override;
    // The end of a mission: the level's statistics in the message box,
    // whose OK goes back to the main menu; nothing opens without a level.
    void ShowMissionScore(GameLevel* level, int32_t a, int32_t b) override;
    bool OpenGameMenu() override;
    // The help window ('HELP') on the page; refused while the game menu is
    // open or a cut-scene runs.
    bool ShowHelp(const char* page) override;
    bool SetBackgroundPicture(const char* name) override;
    void StartFadeIn(float seconds) override;
    bool StartFadeOut(bool hold, float seconds, float delay) override;
    void SetFadeColour(int32_t red, int32_t green, int32_t blue) override;
    void SetFadeListener(EventListener* listener) override;
    // The full-screen overlay of the kind (0 none) opened with the argument.
    void SetOverlay(int32_t kind, const char* argument) override;
    void SetLargeFontMode(bool on) override;
    void ShowHudPanel(bool on) override;

    // The player's windows and the map.
    void ToggleInventory() override;
    void ToggleGameBriefing() override;
    void ToggleMap() override;
    void SwitchMapView() override;
    // A noise marker at the position (nothing while no map is shown).
    void AddMapMarker(const Vec3& position, uint32_t colour, float radius, float lifetime) override;

    // The speedometer and the dynamite charges.
    void SetSpeedometer(HudVehicle* vehicle) override;
    void PrepareSpeedometer() override;
    bool ShowDynamiteTimer(EventListener* listener) override;
    void ResetDynamiteTimer() override;
    void AddDynamiteCharge(DynamiteCharge* charge) override;
};

// The one HUD of the program.
Hud& GetHud();

}  // namespace GameUI

}  // namespace Vask
