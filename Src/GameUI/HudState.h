#pragma once
// The one record of the HUD's weapon panel, ammunition, health, detection
// and action-progress values, written between frames by the game and read by
// the HUD frame.
#include <cstdint>

namespace Vask {

class Server;
class Sprite;

constexpr int32_t HUD_HEALTH_FULL = 56;
constexpr float HUD_PANEL_HIDDEN = 77.0f;
constexpr int32_t HUD_ALERT_ICONS = 8;

struct HudState {
    void LoadSprites(Server* server);
    void SetWeaponName(Server* server, const char* text);
    void SetWeaponIcon(Server* server, const char* spriteName, bool centred);
    void LayoutAmmoText(Server* server, int32_t screenWidth, int32_t screenHeight);
    void StopHeartbeat();
    void ResetHeartPhase() { heartPhase = 0.0f; }
    void DrawPanel(Server* server, float dt);
    void DrawDetectionMeter(Server* server, float dt);

    Sprite* weaponPanel = nullptr;
    Sprite* weaponIcon = nullptr;
    Sprite* itemPanel = nullptr;
    Sprite* eyeSprite = nullptr;
    Sprite* riskSprite = nullptr;
    Sprite* alertIcons[HUD_ALERT_ICONS] = {};
    int32_t alertIcon = 0;
    int32_t weaponNameX = 0;
    int32_t weaponNameY = 0;
    const char* weaponName = nullptr;
    bool weaponMode = true;
    int32_t hudFont = 0;
    int32_t ammoAlt = 0;
    int32_t ammoClipSize = 0;
    int32_t ammoInClip = 0;
    int32_t ammoSpare = 0;
    int32_t ammoBar = 0;
    int32_t healthBar = 0;
    int32_t alertBar = 0;
    bool eyeVisible = true;
    int32_t eyeAlpha = 0;
    int32_t alertLevel = 0;
    int32_t alertExtra = -1;
    float blinkTimer = 0.0f;
    bool iconVisible = true;
    bool iconBlinks = false;
    char ammoText[66] = {};
    int32_t ammoTextX = 0;
    int32_t ammoTextY = 0;
    bool ammoVisible = true;
    float ammoTextScaleX = -1.0f;
    float ammoTextScaleY = 0.0f;
    float panelOffset = HUD_PANEL_HIDDEN;
    float panelOffsetTarget = HUD_PANEL_HIDDEN;
    int32_t panelShown = 0;
    int32_t panelX = 0;
    int32_t panelY = 0;
    float actionProgress = 0.5f;
    Sprite* actionProgressSprite = nullptr;
    bool actionKind = false;
    Sprite* healthSprite = nullptr;
    bool weaponIconCentred = false;
    float heartPhase = 0.0f;
    int32_t heartSound = -1;
    int32_t heartVoice = -1;
};

}  // namespace Vask
