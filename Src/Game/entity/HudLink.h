#pragma once
// What the game's objects (the player's control, the level and its script,
// the AI) set on the head-up display. The game interface's HUD implements
// it (GameUI/Hud.h) and the program installs that in g_HudLink; the
// do-nothing one shows nothing.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class Door;
class EventListener;
class GameLevel;
struct Vec3;

// The detection level 0..1 that the AI writes every tick and the HUD's
// detection meter reads; 0: nobody suspects the player.
inline float g_fRiskValue = 0.0f;
// The map's grey rings where the game reports a noise to the AI.
constexpr uint32_t MAP_NOISE_COLOUR = 0x787878u;
constexpr float MAP_NOISE_LIFETIME = 2.0f;

// A vehicle as the speedometer reads it.
class HudVehicle {
public:
    virtual ~HudVehicle() = default;
    virtual float GetSpeedKmh() = 0;
    virtual bool IsEngineRunning() = 0;
    virtual float GetOdometer() = 0;
    // The second gauge, 0..1.
    virtual float GetGauge() = 0;
};

// An armed dynamite charge as the HUD shows it; it reports its end
// (0xAE000001 or 0xAE000002) to the listener it is given.
class DynamiteCharge {
public:
    virtual ~DynamiteCharge() = default;
    // The game time of the charge's level, in seconds.
    virtual float GetLevelTime() = 0;
    virtual float GetCountdown() = 0;
    virtual float GetArmTime() = 0;
    virtual void SetEventListener(EventListener* listener) = 0;
};

class HudLink {
public:
    virtual ~HudLink() = default;

    // The weapon panel, ammunition and health.
    virtual void SetHealthBar(float /*fraction*/) {}
    virtual void ShowWeaponPanel(bool /*shown*/) {}
    virtual void SnapWeaponPanel(bool /*snap*/) {}
    virtual void SetWeaponMode(bool /*weapon*/) {}
    virtual void ShowAmmoCounter(bool /*shown*/) {}
    virtual void SetWeaponIcon(const char* /*spriteName*/, bool /*centred*/) {}
    // The text is kept, not copied: it must outlive its use.
    virtual void SetWeaponName(const char* /*text*/) {}
    virtual void SetAmmoCounter(int32_t /*inClip*/, int32_t /*clipSize*/, int32_t /*spare*/) {}
    virtual void SetAmmoKind(int32_t /*value*/) {}
    virtual void SetActionProgress(bool /*shown*/, float /*progress*/) {}

    // The detection indicators, from the AI every tick.
    virtual void SetEyeIndicator(bool /*flag*/, float /*visibility*/) {}
    virtual void SetAlertIcon(int32_t /*kind*/, float /*level*/) {}
    virtual void SetAlertExtra(int32_t /*value*/) {}

    // The crosshair and the photo counter.
    virtual void ShowCrosshair(bool /*shown*/) {}
    virtual void SetCustomCrosshair(bool /*on*/) {}
    virtual void SetCrosshairOnTarget(bool /*on*/) {}
    virtual void SetHudCounter(int32_t /*value*/) {}
    virtual void StartBlink() {}

    // The action list and the choice list (items: texts, copied).
    virtual void ClearActions() {}
    virtual void AddAction(const char* /*spriteName*/, intptr_t /*value*/) {}
    virtual int32_t GetActionCount() { return 0; }
    virtual intptr_t GetAction(int32_t /*index*/) { return 0; }
    virtual void SetSelectedAction(int32_t /*index*/) {}
    virtual int32_t GetSelectedAction() { return -1; }
    virtual int32_t SetChoiceList(const char* const* /*items*/, int32_t /*count*/) { return 0; }
    virtual void SelectChoice(int32_t /*index*/) {}
    virtual int32_t GetChoiceCount() { return 0; }
    virtual void SelectPreviousChoice() {}
    virtual void SelectNextChoice() {}
    virtual int32_t GetSelectedChoice() { return -1; }

    // Messages: colour 0x00RRGGBB.
    virtual void AddSmallMessage(const char* /*text*/, uint32_t /*colour*/, float /*seconds*/) {}
    // One of the interface's numbered texts ("" when there is none).
    virtual const char* GetHudText(int32_t /*index*/) { return ""; }
    // The interface's text of a four-letter code ("" when there is none).
    virtual const char* GetUiText(const char* /*code*/) { return ""; }
    virtual void SetLargeMessage(const char* /*text*/, uint32_t /*colour*/, float /*seconds*/) {}
    virtual void AddLargeMessage(const char* /*text*/, uint32_t /*colour*/, float /*seconds*/) {}

    // The screen: effects, pictures, fades, overlays and the cut-scene look.
    virtual void SetScreenEffect(int32_t /*kind*/, bool /*add*/) {}
    // The in-game briefing window closes (a mission task was added, a
    // cut-scene starts).
    virtual void CloseGameBriefing() {}
    // The inventory and the lock-picking windows close (a cut-scene starts;
    // the lock-picking one also when it ends).
    virtual void CloseInventory() {}
    // The actor searches the body: the body's inventory window beside the
    // actor's.
    virtual void SearchBody(BaseCombatActor* /*actor*/, BaseCombatActor* /*body*/) {}
    virtual void CloseLockPick() {}
    // Lock picking of the door by the actor, whose picking has begun; false
    // when the window does not open.
    virtual bool ShowLockPick(Door* /*door*/, BaseCombatActor* /*actor*/) { return false; }
    // The HUD as a level starts or goes: no messages, markers, actions or
    // dynamite charges, the map and the windows of play closed.
    virtual void ResetHud() {}
    // The level goes: the HUD starts afresh when it shows that level. A
    // level the application never ran (one a failed load discards) leaves
    // the HUD of the running level as it is.
    virtual void LevelGone(GameLevel* /*level*/) {}
    // The end-of-mission screen of the level (level, 1, 1).
    virtual void ShowMissionScore(GameLevel* /*level*/, int32_t /*a*/, int32_t /*b*/) {}
    // The game menu over the running mission, as after the player's death;
    // true when it is open afterwards (opened now or open already).
    virtual bool OpenGameMenu() { return false; }
    // The help window on the page; null or empty closes it.
    virtual bool ShowHelp(const char* /*page*/) { return false; }
    virtual bool SetBackgroundPicture(const char* /*name*/) { return false; }
    virtual void StartFadeIn(float /*seconds*/) {}
    virtual bool StartFadeOut(bool /*hold*/, float /*seconds*/, float /*delay*/) { return false; }
    virtual void SetFadeColour(int32_t /*red*/, int32_t /*green*/, int32_t /*blue*/) {}
    virtual void SetFadeListener(EventListener* /*listener*/) {}
    virtual void SetOverlay(int32_t /*kind*/, const char* /*argument*/) {}
    virtual void SetLargeFontMode(bool /*on*/) {}
    virtual void ShowHudPanel(bool /*on*/) {}

    // The player's windows: the inventory, the mission briefing and the map,
    // opened or closed by their keys; the map's key for the middle of the
    // screen.
    virtual void ToggleInventory() {}
    virtual void ToggleGameBriefing() {}
    virtual void ToggleMap() {}
    virtual void SwitchMapView() {}
    // Rings on the level's map where something made a noise (colour
    // 0x00RRGGBB, the noise's radius, lifetime in seconds).
    virtual void AddMapMarker(const Vec3& /*position*/, uint32_t /*colour*/, float /*radius*/, float /*lifetime*/) {}

    // The speedometer (null hides it) and the dynamite charges. A level with
    // a vehicle has the speedometer's pictures read as it loads.
    virtual void SetSpeedometer(HudVehicle* /*vehicle*/) {}
    virtual void PrepareSpeedometer() {}
    virtual bool ShowDynamiteTimer(EventListener* /*listener*/) { return false; }
    virtual void ResetDynamiteTimer() {}
    virtual void AddDynamiteCharge(DynamiteCharge* /*charge*/) {}
};

inline constinit ServiceSlot<HudLink> g_HudLink;

}  // namespace Vask
