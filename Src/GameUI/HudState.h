/*
 * Keeps the HUD's values as plain fields between game updates and drawing. The setters convert
 * fractions to whole bar units or to alpha from 0 to 255, and the draw calls read those numbers
 * later. DrawDetectionMeter also changes state: it advances the heart phase and the blink timer by
 * dt and starts or stops the heartbeat voice, so it should run once per frame. The sprites and the
 * weapon name are held as raw pointers, so whatever they point to has to outlive its use here.
 */
#pragma once
// The HUD's weapon panel, ammunition, health, detection and action-progress
// values, set between frames through the GameUI functions and drawn by the
// HUD frame. GameUI::GetHudState answers the one record while the interface
// is up.
#include <cstdint>

namespace Vask {

class Server;
class Sprite;
class SpriteSet;

constexpr int32_t HUD_HEALTH_FULL = 56;
constexpr float HUD_PANEL_HIDDEN = 77.0f;
constexpr int32_t HUD_ALERT_ICONS = 8;

class HudState {
public:
    void LoadSprites(Server* server);
    void SetFont(int32_t font) { m_iFont = font; }
    void SetWeaponName(Server* server, const char* text);
    void SetWeaponIcon(Server* server, SpriteSet* icons, const char* spriteName, bool centred);
    void LayoutAmmoText(Server* server, int32_t screenWidth, int32_t screenHeight);
    void StopHeartbeat();
    void ResetHeartPhase() { m_fHeartPhase = 0.0f; }
    void DrawPanel(Server* server, float dt);
    void DrawDetectionMeter(Server* server, float dt);

    // The product is cut to a whole number, not rounded: 0.5 gives 28 and 0.99 gives 55, so only a
    // full 1.0 fills all 56 units.
    void SetHealthBar(float fraction) { m_iHealthBar = static_cast<int32_t>(fraction * HUD_HEALTH_FULL); }
    // Slides the panel in or out; snap puts it there at once. False when it
    // already was.
    bool ShowPanel(bool shown, bool snap);
    // Overwrites the ammunition flag as well, so a ShowAmmoCounter call that should differ from
    // the mode has to come after this one.
    void SetWeaponMode(bool weapon) { m_bWeaponMode = m_bAmmoVisible = weapon; }
    void ShowAmmoCounter(bool shown) { m_bAmmoVisible = shown; }
    // False when the values are those shown already.
    bool SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare);
    bool SetAmmoKind(int32_t value);
    void SetActionProgress(bool shown, float progress)
    {
        m_fActionProgress = progress;
        m_bActionKind = shown;
    }
    void SetEyeIndicator(bool flag, float visibility)
    {
        m_bEyeVisible = flag;
        // Cut to a whole number, so a visibility below 1/255 becomes 0, and DrawDetectionMeter
        // then skips the eye.
        m_iEyeAlpha = static_cast<int32_t>(visibility * 255.0f);
    }
    void SetAlertIcon(int32_t kind, float level);
    void SetAlertExtra(int32_t value) { m_iAlertExtra = value; }
    void SetAlertLevel(float level) { m_iAlertLevel = static_cast<int32_t>(level * 255.0f); }
    // The panel as a new level starts: no weapon, no alert, slid out. True
    // when it was shown.
    bool ResetForLevel();

    int32_t GetFont() const { return m_iFont; }
    int32_t GetPanelX() const { return m_iPanelX; }
    int32_t GetPanelY() const { return m_iPanelY; }
    float GetPanelOffset() const { return m_fPanelOffset; }
    float GetPanelOffsetTarget() const { return m_fPanelOffsetTarget; }
    const Sprite* GetWeaponPanel() const { return m_pWeaponPanel; }
    const Sprite* GetHealthSprite() const { return m_pHealthSprite; }
    int32_t GetHealthBar() const { return m_iHealthBar; }
    int32_t GetWeaponNameX() const { return m_iWeaponNameX; }
    const char* GetAmmoText() const { return m_szAmmoText; }
    int32_t GetAlertIcon() const { return m_iAlertIcon; }
    int32_t GetAlertLevel() const { return m_iAlertLevel; }
    bool IsIconBlinking() const { return m_bIconBlinks; }
    bool IsIconVisible() const { return m_bIconVisible; }

private:
    Sprite* m_pWeaponPanel = nullptr;
    Sprite* m_pWeaponIcon = nullptr;
    Sprite* m_pItemPanel = nullptr;
    Sprite* m_pEyeSprite = nullptr;
    Sprite* m_pRiskSprite = nullptr;
    // Indexed by m_iAlertIcon. Index 0 stands for no icon, and DrawDetectionMeter treats 7
    // specially: it draws no icon for it and keeps the heartbeat off.
    Sprite* m_apAlertIcons[HUD_ALERT_ICONS] = {};
    int32_t m_iAlertIcon = 0;
    int32_t m_iWeaponNameX = 0;
    int32_t m_iWeaponNameY = 0;
    const char* m_szWeaponName = nullptr;
    bool m_bWeaponMode = true;
    int32_t m_iFont = 0;
    int32_t m_iAmmoAlt = 0;
    int32_t m_iAmmoClipSize = 0;
    int32_t m_iAmmoInClip = 0;
    int32_t m_iAmmoSpare = 0;
    int32_t m_iAmmoBar = 0;
    int32_t m_iHealthBar = HUD_HEALTH_FULL;
    int32_t m_iAlertBar = 0;
    bool m_bEyeVisible = true;
    int32_t m_iEyeAlpha = 0;
    int32_t m_iAlertLevel = 0;
    int32_t m_iAlertExtra = -1;
    // Seconds left until the blinking icon flips between shown and hidden; reloaded with 0.2 at
    // each flip.
    float m_fBlinkTimer = 0.0f;
    bool m_bIconVisible = true;
    bool m_bIconBlinks = false;
    char m_szAmmoText[66] = {};
    int32_t m_iAmmoTextX = 0;
    int32_t m_iAmmoTextY = 0;
    bool m_bAmmoVisible = true;
    float m_fAmmoTextScaleX = -1.0f;
    float m_fAmmoTextScaleY = 0.0f;
    float m_fPanelOffset = HUD_PANEL_HIDDEN;
    float m_fPanelOffsetTarget = HUD_PANEL_HIDDEN;
    int32_t m_iPanelShown = 0;
    int32_t m_iPanelX = 0;
    int32_t m_iPanelY = 0;
    float m_fActionProgress = 0.5f;
    Sprite* m_pActionProgressSprite = nullptr;
    bool m_bActionKind = false;
    Sprite* m_pHealthSprite = nullptr;
    bool m_bWeaponIconCentred = false;
    // An angle in radians. The detection meter takes its cosine for the bar's alpha and its sine
    // for the post effect.
    float m_fHeartPhase = 0.0f;
    int32_t m_iHeartSound = -1;
    // -1 while no heartbeat plays. The meter starts a voice only from that value, which keeps a
    // second one from being layered over the first.
    int32_t m_iHeartVoice = -1;
};

}  // namespace Vask
