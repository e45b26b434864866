#include "GameUI/GameUIService.h"

#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUILink.h"

namespace Vask {

namespace {

Level* PlayedLevel() { return dynamic_cast<Level*>(g_GameUIAppLink->GetLevel()); }
BaseCombatActor* PlayerActor()
{
    Level* level = PlayedLevel();
    return level ? dynamic_cast<BaseCombatActor*>(level->GetPlayer()) : nullptr;
}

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
        if (!show)
            GameUI::ShowDynamiteTimer(nullptr);
    }
    void ResetDynamiteTimer() override { GameUI::ResetDynamiteTimer(); }
    void SaveHudState(StreamWriter* writer) override
    {
        if (writer)
            GameUI::SaveHudState(*writer);
    }
    void LoadHudState(StreamReader* reader) override
    {
        if (reader)
            GameUI::LoadHudState(*reader);
    }
    void ShowHelp(const char* page) override { GameUI::ShowHelp(page); }
    // Closed at once: a level or a game loads.
    void ShowInventory(bool show) override
    {
        if (show)
            GameUI::TogglePlayerInventory(PlayerActor());
        else
            GameUI::ShowInventory(nullptr, nullptr, true);
    }
    void ShowLockPick(bool show) override
    {
        if (show)
            return;
        const bool animations = GameUI::AreWindowAnimationsOn();
        GameUI::EnableWindowAnimation(false);
        GameUI::ShowLockPick(nullptr, nullptr);
        GameUI::EnableWindowAnimation(animations);
    }
    void SetBackgroundPicture(const char* name) override { GameUI::SetBackgroundPicture(name); }
    void ClearScreenEffects() override { GameUI::ClearScreenEffects(); }
    void SetOverlay(int32_t kind, const char* argument) override { GameUI::SetOverlay(kind, argument); }
    void StartFadeIn(float seconds) override { GameUI::StartFadeIn(seconds); }
    void ResetFade() override { GameUI::ResetFade(); }
    void EnableWindowAnimation(bool on) override { GameUI::EnableWindowAnimation(on); }
    void EnableHud(bool on) override { GameUI::EnableHud(on); }
    void SetLargeFontMode(bool on) override { GameUI::SetLargeFontMode(on); }
    void SetUiMode(bool on, bool tag) override { GameUI::SetUiMode(on, tag); }
    bool IsUiMode() override { return GameUI::IsUiMode(); }
    void AddSmallMessage(const char* text, uint32_t colour, float seconds) override
    {
        GameUI::AddSmallMessage(text, colour, seconds);
    }
    void SetCrosshairScale(float scale) override { GameUI::SetCrosshairScale(scale); }
    void ShowMissionScore(GameLevel* level, int32_t a, int32_t b) override { GameUI::ShowMissionScore(level, a, b); }
    void ShowGameMenu(bool show) override { GameUI::ShowGameMenu(show, true); }
    void OpenGameMenu(int32_t mode) override { GameUI::OpenGameMenu(mode != 0); }
};

class GameHudService : public HudLink {
public:
    void SetHealthBar(float fraction) override { GameUI::SetHealthBar(fraction); }
    void ShowWeaponPanel(bool shown) override { GameUI::ShowWeaponPanel(shown); }
    void SnapWeaponPanel(bool snap) override { GameUI::SnapWeaponPanel(snap); }
    void SetWeaponMode(bool weapon) override { GameUI::SetWeaponMode(weapon); }
    void ShowAmmoCounter(bool shown) override { GameUI::ShowAmmoCounter(shown); }
    void SetWeaponIcon(const char* spriteName, bool centred) override { GameUI::SetWeaponIcon(spriteName, centred); }
    void SetWeaponName(const char* text) override { GameUI::SetWeaponName(text); }
    void SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare) override
    {
        GameUI::SetAmmoCounter(inClip, clipSize, spare);
    }
    void SetAmmoKind(int32_t value) override { GameUI::SetAmmoKind(value); }
    void SetActionProgress(bool shown, float progress) override { GameUI::SetActionProgress(shown, progress); }
    void SetEyeIndicator(bool flag, float visibility) override { GameUI::SetEyeIndicator(flag, visibility); }
    void SetAlertIcon(int32_t kind, float level) override { GameUI::SetAlertIcon(kind, level); }
    void SetAlertExtra(int32_t value) override { GameUI::SetAlertExtra(value); }
    void ShowCrosshair(bool shown) override { GameUI::ShowCrosshair(shown); }
    void SetCustomCrosshair(bool on) override { GameUI::SetCustomCrosshair(on); }
    void SetCrosshairOnTarget(bool on) override { GameUI::SetCrosshairOnTarget(on); }
    void SetHudCounter(int32_t value) override { GameUI::SetHudCounter(value); }
    void StartBlink() override { GameUI::StartBlink(); }
    void ClearActions() override { GameUI::ClearActions(); }
    void AddAction(const char* spriteName, intptr_t value) override { GameUI::AddAction(spriteName, value); }
    int32_t GetActionCount() override { return GameUI::GetActionCount(); }
    intptr_t GetAction(int32_t index) override { return GameUI::GetAction(index); }
    void SetSelectedAction(int32_t index) override { GameUI::SetSelectedAction(index); }
    int32_t GetSelectedAction() override { return GameUI::GetSelectedAction(); }
    int32_t SetChoiceList(const char* const* items, int32_t count) override
    {
        return GameUI::SetChoiceList(items, count);
    }
    void SelectChoice(int32_t index) override { GameUI::SelectChoice(index); }
    int32_t GetChoiceCount() override { return GameUI::GetChoiceCount(); }
    void SelectPreviousChoice() override { GameUI::SelectPreviousChoice(); }
    void SelectNextChoice() override { GameUI::SelectNextChoice(); }
    int32_t GetSelectedChoice() override { return GameUI::GetSelectedChoice(); }
    void AddSmallMessage(const char* text, uint32_t colour, float seconds) override
    {
        GameUI::AddSmallMessage(text, colour, seconds);
    }
    const char* GetHudText(int32_t index) override { return GameUI::GetLocalString(index); }
    const char* GetUiText(const char* code) override { return GameUI::GetUiText(code); }
    void SetLargeMessage(const char* text, uint32_t colour, float seconds) override
    {
        GameUI::SetLargeMessage(text, colour, seconds);
    }
    void AddLargeMessage(const char* text, uint32_t colour, float seconds) override
    {
        GameUI::AddLargeMessage(text, colour, seconds);
    }
    void SetScreenEffect(int32_t kind, bool add) override { GameUI::SetScreenEffect(kind, add); }
    bool SetBackgroundPicture(const char* name) override { return GameUI::SetBackgroundPicture(name); }
    void StartFadeIn(float seconds) override { GameUI::StartFadeIn(seconds); }
    bool StartFadeOut(bool hold, float seconds, float delay) override
    {
        return GameUI::StartFadeOut(hold, seconds, delay);
    }
    void SetFadeColour(int32_t red, int32_t green, int32_t blue) override { GameUI::SetFadeColour(red, green, blue); }
    void SetFadeListener(EventListener* listener) override { GameUI::SetFadeListener(listener); }
    void SetOverlay(int32_t kind, const char* argument) override { GameUI::SetOverlay(kind, argument); }
    void SetLargeFontMode(bool on) override { GameUI::SetLargeFontMode(on); }
    void ShowHudPanel(bool on) override { GameUI::ShowHudPanel(on); }
    void CloseGameBriefing() override { GameUI::ShowGameBriefing(nullptr, false); }
    void CloseInventory() override { GameUI::ShowInventory(nullptr, nullptr, false); }
    void SearchBody(BaseCombatActor* actor, BaseCombatActor* body) override { GameUI::SearchBody(actor, body); }
    void CloseLockPick() override { GameUI::ShowLockPick(nullptr, nullptr); }
    bool ShowLockPick(Door* door, BaseCombatActor* actor) override { return GameUI::ShowLockPick(door, actor); }
    bool ShowHelp(const char* page) override { return GameUI::ShowHelp(page); }
    void ResetHud() override { GameUI::ResetHud(); }
    void LevelGone(GameLevel* level) override
    {
        GameLevel* running = g_GameUIAppLink->GetLevel();
        if (!running || running == level)
            GameUI::ResetHud();
    }
    void ToggleInventory() override { GameUI::TogglePlayerInventory(PlayerActor()); }
    void ToggleGameBriefing() override { GameUI::ToggleGameBriefing(PlayedLevel()); }
    void ToggleMap() override { GameUI::ToggleMap(); }
    void SwitchMapView() override { GameUI::SwitchMapView(); }
    void AddMapMarker(const Vec3& position, uint32_t colour, float radius, float lifetime) override
    {
        GameUI::AddMapMarker(position, colour, radius, lifetime);
    }
    void SetSpeedometer(HudVehicle* vehicle) override { GameUI::SetSpeedometer(vehicle); }
    void PrepareSpeedometer() override { GameUI::PrepareSpeedometer(); }
    bool ShowDynamiteTimer(EventListener* listener) override { return GameUI::ShowDynamiteTimer(listener); }
    void ResetDynamiteTimer() override { GameUI::ResetDynamiteTimer(); }
    void AddDynamiteCharge(DynamiteCharge* charge) override { GameUI::AddDynamiteCharge(charge); }
    void ShowMissionScore(GameLevel* level, int32_t a, int32_t b) override { GameUI::ShowMissionScore(level, a, b); }
    bool OpenGameMenu() override { return GameUI::OpenGameMenu(true) || GameUI::IsGameMenuOpen(); }
};

GameUIService g_Service;
GameHudService g_HudService;

}  // namespace

GameUILink* GetGameUILink() { return &g_Service; }
HudLink* GetGameHudLink() { return &g_HudService; }

}  // namespace Vask
