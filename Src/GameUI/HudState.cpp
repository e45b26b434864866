// The HUD's state and the operations that set and read it.
#include "GameUI/HudState.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/HudLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIState.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundManager.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

const char* const ALERT_ICON_NAMES[HUD_ALERT_ICONS] = {nullptr,     "icon_man",  "hud_risk",  "icon_knife",
                                                       "icon_bwep", "icon_rup",  "icon_warn", "icon_attk"};
const char* const SPEEDOMETER_SPRITES[7] = {"sm_back",  "sm_front", "sm_strela", "sm_strela_s",
                                            "sm_nblack", "sm_nred",  "sm_uplayer"};

Sprite* FindHudSprite(Server* server, const char* name)
{
    Sprite* sprite = server->FindSprite(name);
    if (!sprite)
        LogMessage("WARNING: Failed to find %s sprite", name);
    return sprite;
}

}  // namespace

void HudState::LoadSprites(Server* server)
{
    weaponPanel = FindHudSprite(server, "hud_weapon");
    itemPanel = FindHudSprite(server, "hud_item");
    if (!itemPanel)
        itemPanel = weaponPanel;
    healthSprite = FindHudSprite(server, "hud_health");
    eyeSprite = FindHudSprite(server, "hud_eye");
    riskSprite = FindHudSprite(server, "hud_risk");
    for (int i = 1; i < HUD_ALERT_ICONS; ++i)
        alertIcons[i] = FindHudSprite(server, ALERT_ICON_NAMES[i]);
    actionProgressSprite = server->FindSprite("hud_act_prog");
    if (!actionProgressSprite)
        FatalError("WARNING: Failed to find hud_act_prog sprite");
    if (SoundManager* sound = SoundManager::Get())
        heartSound = sound->FindSound("heart", SOUND_CHANNEL_COUNT, -1);
}

void HudState::SetWeaponName(Server* server, const char* text)
{
    if (text == weaponName)
        return;
    weaponName = text;
    if (!text || !server)
        return;
    int32_t size[2] = {0, 0};
    MeasureHudText(server, hudFont, text, size);
    weaponNameX = 3 + (size[0] < 154 ? (154 - size[0]) / 2 : 0);
    weaponNameY = 115 + (size[1] < 10 ? (10 - size[1]) / 2 : 0);
}

void HudState::SetWeaponIcon(Server* server, const char* spriteName, bool centred)
{
    if (!spriteName) {
        weaponIcon = nullptr;
        weaponIconCentred = false;
        return;
    }
    weaponIconCentred = centred;
    SpriteSet* icons = GetGameUIState().weaponIconSet;
    weaponIcon = icons ? icons->FindSprite(spriteName) : nullptr;
    if (!weaponIcon && server)
        weaponIcon = server->FindSprite(spriteName);
}

void HudState::LayoutAmmoText(Server* server, int32_t screenWidth, int32_t screenHeight)
{
    if (ammoInClip == -1 && ammoAlt == -1) {
        ammoText[0] = 0;
        return;
    }
    if (weaponMode)
        std::snprintf(ammoText, sizeof(ammoText), "%02d/%02d", ammoInClip, ammoSpare);
    else
        std::snprintf(ammoText, sizeof(ammoText), "%d", ammoInClip);
    int32_t size[2] = {0, 0};
    MeasureHudText(server, hudFont, ammoText, size);
    if (size[0] < 41 || screenWidth <= 0 || screenHeight <= 0) {
        ammoTextScaleX = -1.0f;
    } else {
        const float fh = static_cast<float>(GetFontHeight(server, hudFont));
        ammoTextScaleX = fh / (static_cast<float>(screenWidth) * 1.25f);
        ammoTextScaleY = fh / static_cast<float>(screenHeight);
        server->SetTextScale(ammoTextScaleX, ammoTextScaleY);
        MeasureHudText(server, hudFont, ammoText, size, true);
    }
    if (weaponMode) {
        ammoTextX = (size[0] < 40 ? (40 - size[0]) >> 1 : 0) + 117;
        ammoTextY = (size[1] < 12 ? (12 - size[1]) >> 1 : 0) + 162;
    } else {
        ammoTextX = (size[0] < 36 ? 36 - size[0] : 0) + 117;
        ammoTextY = (size[1] < 8 ? 8 - size[1] : 0) + 160;
    }
}

void HudState::StopHeartbeat()
{
    if (heartVoice == -1)
        return;
    if (SoundManager* sound = SoundManager::Get())
        sound->StopSound(heartVoice);
    heartVoice = -1;
}

namespace GameUI {

namespace {

HudState* Hud() { return GetGameUIState().hudState.get(); }

}  // namespace

void SetHealthBar(float fraction)
{
    if (HudState* hud = Hud())
        hud->healthBar = static_cast<int32_t>(fraction * HUD_HEALTH_FULL);
}

void ShowWeaponPanel(bool shown)
{
    GameUIState& s = GetGameUIState();
    HudState* hud = Hud();
    if (!hud || hud->panelShown == static_cast<int32_t>(shown))
        return;
    hud->panelShown = shown;
    hud->panelOffsetTarget = shown ? 0.0f : HUD_PANEL_HIDDEN;
    if (s.panelSnap || !s.windowAnimations) {
        hud->panelOffset = hud->panelOffsetTarget;
        s.panelSnap = false;
    }
}

void SnapWeaponPanel(bool snap) { GetGameUIState().panelSnap = snap; }

void SetWeaponMode(bool weapon)
{
    if (HudState* hud = Hud())
        hud->weaponMode = hud->ammoVisible = weapon;
}

void ShowAmmoCounter(bool shown)
{
    if (HudState* hud = Hud())
        hud->ammoVisible = shown;
}

void SetWeaponIcon(const char* spriteName, bool centred)
{
    if (HudState* hud = Hud())
        hud->SetWeaponIcon(GetGameUIServer(), spriteName, centred);
}

void SetWeaponName(const char* text)
{
    if (HudState* hud = Hud())
        hud->SetWeaponName(GetGameUIServer(), text);
}

namespace {

void RelayAmmoText(HudState* hud)
{
    RenderServer* render = GetRenderServer();
    hud->LayoutAmmoText(GetGameUIServer(), render ? render->GetWidth() : 0, render ? render->GetHeight() : 0);
}

}  // namespace

void SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare)
{
    HudState* hud = Hud();
    if (!hud || (inClip == hud->ammoInClip && clipSize == hud->ammoClipSize && spare == hud->ammoSpare))
        return;
    hud->ammoInClip = inClip;
    hud->ammoClipSize = clipSize;
    hud->ammoSpare = spare;
    hud->ammoBar = clipSize > 0 ? 32 * inClip / clipSize : 0;
    RelayAmmoText(hud);
}

void SetAmmoKind(int32_t value)
{
    HudState* hud = Hud();
    if (!hud || hud->ammoAlt == value)
        return;
    hud->ammoAlt = value;
    RelayAmmoText(hud);
}

void SetActionProgress(bool shown, float progress)
{
    if (HudState* hud = Hud()) {
        hud->actionProgress = progress;
        hud->actionKind = shown;
    }
}

void SetHudFloat(float /*value*/) {}

void SetEyeIndicator(bool flag, float visibility)
{
    if (HudState* hud = Hud()) {
        hud->eyeVisible = flag;
        hud->eyeAlpha = static_cast<int32_t>(visibility * 255.0f);
    }
}

void SetAlertIcon(int32_t kind, float level)
{
    HudState* hud = Hud();
    // Kinds outside the icon table name no icon.
    if (!hud || kind < 0 || kind >= HUD_ALERT_ICONS)
        return;
    hud->alertLevel = static_cast<int32_t>(level * 255.0f);
    switch (kind) {
    case 1:
        hud->alertIcon = 0;
        hud->iconBlinks = false;
        break;
    case 3:
    case 4:
        hud->alertIcon = 6;
        hud->iconBlinks = true;
        break;
    case 7:
        hud->alertIcon = 7;
        hud->iconBlinks = false;
        break;
    default:
        hud->alertIcon = kind;
        hud->iconBlinks = false;
        hud->iconVisible = true;
        break;
    }
}

void SetAlertExtra(int32_t value)
{
    if (HudState* hud = Hud())
        hud->alertExtra = value;
}

void SetAlertLevel(float level)
{
    if (HudState* hud = Hud())
        hud->alertLevel = static_cast<int32_t>(level * 255.0f);
}

void StopHudSounds()
{
    if (HudState* hud = Hud())
        hud->StopHeartbeat();
}

void ShowCrosshair(bool shown) { GetGameUIState().crosshairVisible = shown; }
void SetCustomCrosshair(bool on) { GetGameUIState().customCrosshair = on; }
void SetCrosshairOnTarget(bool on) { GetGameUIState().crosshairOnTarget = on; }
void SetCrosshairScale(float scale) { GetGameUIState().crosshairScale = scale; }
void SetHudCounter(int32_t value) { GetGameUIState().hudCounter = value; }

void ClearActions()
{
    // The block is kept: the player's control refills the list as the
    // player walks about.
    GameUIState& s = GetGameUIState();
    s.hudActions.Reset();
    s.selectedAction = -1;
}

void AddAction(const char* spriteName, intptr_t value)
{
    Server* ui = GetGameUIServer();
    Sprite* icon = ui && spriteName ? ui->FindSprite(spriteName) : nullptr;
    if (icon)
        GetGameUIState().hudActions.Add({icon, value});
}

void SetSingleAction(const char* spriteName, intptr_t value)
{
    Server* ui = GetGameUIServer();
    Sprite* icon = ui && spriteName ? ui->FindSprite(spriteName) : nullptr;
    if (!icon)
        return;
    GameUIState& s = GetGameUIState();
    s.hudActions.Reset();
    s.hudActions.Add({icon, value});
    s.selectedAction = 0;
}

int32_t GetActionCount() { return GetGameUIState().hudActions.Count(); }

intptr_t GetAction(int32_t index)
{
    const GameUIState& s = GetGameUIState();
    return index >= 0 && index < s.hudActions.Count() ? s.hudActions[index].value : 0;
}

void SetSelectedAction(int32_t index) { GetGameUIState().selectedAction = index; }
int32_t GetSelectedAction() { return GetGameUIState().selectedAction; }

void AddSmallMessage(const char* text, uint32_t colour, float seconds)
{
    GameUIState& s = GetGameUIState();
    SmallMessageRing* ring = s.smallMessages.get();
    if (!ring || !text)
        return;
    if (ring->count == SMALL_MESSAGE_SLOTS) {
        ring->head = (ring->head + 1) % SMALL_MESSAGE_SLOTS;
        --ring->count;
    }
    if (ring->count > 0 && ring->At(0).timeLeft > seconds)
        seconds = ring->At(0).timeLeft + 0.1f;
    SmallMessage& message = ring->At(ring->count);
    ++ring->count;
    // "#" c AAAA c text: the code of the input action whose key the text
    // names. A text too short for the code has none.
    if (text[0] == '#' && std::strlen(text) >= 7) {
        char code[5] = {text[2], text[3], text[4], text[5], 0};
        message.actionIndex = g_GameUIAppLink->FindAction(MakeFourCC(code));
        message.text = text + 7;
    } else {
        message.actionIndex = -1;
        message.text = text;
    }
    message.timeLeft = message.duration = seconds;
    message.colour = colour;
    if (message.text.c_str()[0] == '!' && (colour == 0xFFFFFF || colour == 0xFFFFFFFF))
        message.colour = 0xFF9600;
    RenderServer* render = GetRenderServer();
    s.smallMessageScaled = !(render && render->GetWidth() == 800 && render->GetHeight() == 600);
}

void ClearSmallMessages()
{
    if (SmallMessageRing* ring = GetGameUIState().smallMessages.get())
        ring->head = ring->count = 0;
}

SmallMessageRing* GetSmallMessages() { return GetGameUIState().smallMessages.get(); }

void SetMiniMapMode(bool on) { GetGameUIState().miniMapMode = on; }
bool IsMiniMapMode() { return GetGameUIState().miniMapMode; }

void SetSpeedometer(HudVehicle* vehicle)
{
    GameUIState& s = GetGameUIState();
    s.speedometerVehicle = vehicle;
    if (!vehicle || s.speedometerSprites)
        return;
    SpriteSet* set = new SpriteSet();
    if (!set->Load("ui:hud_speedm.vaskvs")) {
        LogMessage("WARNING: Failed to intialize speedmeter sprites");
        delete set;
        return;
    }
    s.speedometerSprites = set;
    for (int i = 0; i < 7; ++i)
        s.speedometerParts[i] = set->FindSprite(SPEEDOMETER_SPRITES[i]);
}

}  // namespace GameUI

}  // namespace Vask
