// The HUD's panel: its record, the actions beside it and the operations
// that set and read them.
#include "GameUI/HudState.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundManager.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <cstdio>
#include <memory>

namespace Vask {

namespace {

// The index is the icon number that SetAlertIcon stores. Entry 0 has no name, so LoadSprites
// starts at 1; each entry after it must have a name, since that name goes straight to the sprite
// lookup.
const char* const ALERT_ICON_NAMES[HUD_ALERT_ICONS] = {nullptr,     "icon_man",  "hud_risk",  "icon_knife",
                                                       "icon_bwep", "icon_rup",  "icon_warn", "icon_attk"};

Sprite* FindHudSprite(Server* server, const char* name)
{
    Sprite* sprite = server->FindSprite(name);
    if (!sprite)
        LogMessage("WARNING: Failed to find %s sprite", name);
    return sprite;
}

// The HUD's record and what the panel's functions keep beside it, from
// GameUI::Initialize to GameUI::Shutdown.
struct HudPanelState {
    // Null until InitHudState and again after ShutdownHudState, so the setters reach it through
    // PanelState and do nothing while it is null.
    std::unique_ptr<HudState> hud;
    SpriteSet* weaponIconSet = nullptr;
    // The next change of the panel puts it in place at once.
    bool panelSnap = false;
    GrowArray<HudAction> actions{8};
    // -1 means no selection, and DrawHudActions then draws nothing even when the list has entries.
    int32_t selectedAction = -1;
    bool miniMapMode = true;
    Sprite* actionSlotSprite = nullptr;
};

HudPanelState g_HudPanel;

}  // namespace

// Missing sprites are mostly logged and left null. The two exceptions are the item panel, which
// borrows the weapon panel's sprite, and the action progress sprite, whose absence is a fatal
// error.
void HudState::LoadSprites(Server* server)
{
    m_pWeaponPanel = FindHudSprite(server, "hud_weapon");
    m_pItemPanel = FindHudSprite(server, "hud_item");
    if (!m_pItemPanel)
        m_pItemPanel = m_pWeaponPanel;
    m_pHealthSprite = FindHudSprite(server, "hud_health");
    m_pEyeSprite = FindHudSprite(server, "hud_eye");
    m_pRiskSprite = FindHudSprite(server, "hud_risk");
    for (int i = 1; i < HUD_ALERT_ICONS; ++i)
        m_apAlertIcons[i] = FindHudSprite(server, ALERT_ICON_NAMES[i]);
    // Looked up without FindHudSprite because its absence ends in FatalError and not just a
    // warning in the log.
    m_pActionProgressSprite = server->FindSprite("hud_act_prog");
    if (!m_pActionProgressSprite)
        FatalError("WARNING: Failed to find hud_act_prog sprite");
    if (SoundManager* sound = SoundManager::Get())
        m_iHeartSound = sound->FindSound("heart", SOUND_CHANNEL_COUNT, -1);
}

void HudState::SetWeaponName(Server* server, const char* text)
{
    if (text == m_szWeaponName)
        return;
    m_szWeaponName = text;
    if (!text || !server)
        return;
    int32_t size[2] = {0, 0};
    MeasureHudText(server, m_iFont, text, size);
    // Centres the name in a box 154 wide and 10 high whose corner is at 3, 115. A name 100 wide
    // starts at 3 + 27 = 30; one of 154 or more starts at the left edge and runs past the right
    // one.
    m_iWeaponNameX = 3 + (size[0] < 154 ? (154 - size[0]) / 2 : 0);
    m_iWeaponNameY = 115 + (size[1] < 10 ? (10 - size[1]) / 2 : 0);
}

// The weapon icon set is searched first and the server's own sprites second, so an icon may live
// in either and a missing set does no harm. A null name clears the icon.
void HudState::SetWeaponIcon(Server* server, SpriteSet* icons, const char* spriteName, bool centred)
{
    if (!spriteName) {
        m_pWeaponIcon = nullptr;
        m_bWeaponIconCentred = false;
        return;
    }
    m_bWeaponIconCentred = centred;
    m_pWeaponIcon = icons ? icons->FindSprite(spriteName) : nullptr;
    if (!m_pWeaponIcon && server)
        m_pWeaponIcon = server->FindSprite(spriteName);
}

// Chooses the counter's text, shrinks it if it is too wide and then places it. The result depends
// on the clip, the spare rounds, the ammo kind and the weapon mode, so it has to run again after a
// counter or kind changes.
void HudState::LayoutAmmoText(Server* server, int32_t screenWidth, int32_t screenHeight)
{
    // The text is emptied only when both values are -1; one of them alone still leaves a number to
    // show.
    if (m_iAmmoInClip == -1 && m_iAmmoAlt == -1) {
        m_szAmmoText[0] = 0;
        return;
    }
    if (m_bWeaponMode)
        std::snprintf(m_szAmmoText, sizeof(m_szAmmoText), "%02d/%02d", m_iAmmoInClip, m_iAmmoSpare);
    else
        std::snprintf(m_szAmmoText, sizeof(m_szAmmoText), "%d", m_iAmmoInClip);
    int32_t size[2] = {0, 0};
    MeasureHudText(server, m_iFont, m_szAmmoText, size);
    // Text up to 40 wide keeps its normal size, marked by a scale of -1. An unknown screen size,
    // passed as 0, takes the same path and so never reaches the divisions below.
    if (size[0] < 41 || screenWidth <= 0 || screenHeight <= 0) {
        m_fAmmoTextScaleX = -1.0f;
    } else {
        const float fh = static_cast<float>(GetFontHeight(server, m_iFont));
        m_fAmmoTextScaleX = fh / (static_cast<float>(screenWidth) * 1.25f);
        m_fAmmoTextScaleY = fh / static_cast<float>(screenHeight);
        server->SetTextScale(m_fAmmoTextScaleX, m_fAmmoTextScaleY);
        // The scaled text is measured again because the placement below works from size, which
        // still holds the unscaled measure.
        MeasureHudText(server, m_iFont, m_szAmmoText, size, true);
    }
    if (m_bWeaponMode) {
        // Weapon mode centres the text in a 40 by 12 box at 117, 162: text of 30 by 8 goes to 122,
        // 164.
        m_iAmmoTextX = (size[0] < 40 ? (40 - size[0]) >> 1 : 0) + 117;
        m_iAmmoTextY = (size[1] < 12 ? (12 - size[1]) >> 1 : 0) + 162;
    } else {
        // Otherwise the text is set against the right and bottom edges of a 36 by 8 box at 117,
        // 160: text 20 wide starts at 117 + 16 = 133.
        m_iAmmoTextX = (size[0] < 36 ? 36 - size[0] : 0) + 117;
        m_iAmmoTextY = (size[1] < 8 ? 8 - size[1] : 0) + 160;
    }
}

// May be called repeatedly: -1 means no voice is playing, and the id is forgotten even when there
// is no sound manager to stop it.
void HudState::StopHeartbeat()
{
    if (m_iHeartVoice == -1)
        return;
    if (SoundManager* sound = SoundManager::Get())
        sound->StopSound(m_iHeartVoice);
    m_iHeartVoice = -1;
}

// Returns true only when the shown state changes. Without snap only the target offset is set and
// the current offset stays where it was; a snap for a state already in force has no effect.
bool HudState::ShowPanel(bool shown, bool snap)
{
    if (m_iPanelShown == static_cast<int32_t>(shown))
        return false;
    m_iPanelShown = shown;
    m_fPanelOffsetTarget = shown ? 0.0f : HUD_PANEL_HIDDEN;
    if (snap)
        m_fPanelOffset = m_fPanelOffsetTarget;
    return true;
}

bool HudState::SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare)
{
    if (inClip == m_iAmmoInClip && clipSize == m_iAmmoClipSize && spare == m_iAmmoSpare)
        return false;
    m_iAmmoInClip = inClip;
    m_iAmmoClipSize = clipSize;
    m_iAmmoSpare = spare;
    // The bar's length is in 32nds of a full clip. Multiplying first keeps the integer division
    // from losing the fraction: 7 of 12 gives 224 / 12 = 18. A clip size of 0 gives an empty bar.
    m_iAmmoBar = clipSize > 0 ? 32 * inClip / clipSize : 0;
    return true;
}

bool HudState::SetAmmoKind(int32_t value)
{
    if (m_iAmmoAlt == value)
        return false;
    m_iAmmoAlt = value;
    return true;
}

void HudState::SetAlertIcon(int32_t kind, float level)
{
    // Kinds outside the icon table name no icon.
    if (kind < 0 || kind >= HUD_ALERT_ICONS)
        return;
    // Maps 0 to 1 onto 0 to 255, dropping the fraction, so 0.5 becomes 127. The value is not
    // clamped here.
    m_iAlertLevel = static_cast<int32_t>(level * 255.0f);
    switch (kind) {
    case 1:
        m_iAlertIcon = 0;
        m_bIconBlinks = false;
        break;
    // Both kinds share the blinking icon 6. Kind 6 itself falls to the default case and shows the
    // same icon steadily.
    case 3:
    case 4:
        m_iAlertIcon = 6;
        m_bIconBlinks = true;
        break;
    case 7:
        m_iAlertIcon = 7;
        m_bIconBlinks = false;
        break;
    default:
        m_iAlertIcon = kind;
        m_bIconBlinks = false;
        m_bIconVisible = true;
        break;
    }
}

// Hides the panel at once, with no slide, and reports whether it was showing. The ammo counts are
// left alone, so setting the same counts afterwards is still seen as no change.
bool HudState::ResetForLevel()
{
    m_pWeaponIcon = nullptr;
    m_bWeaponIconCentred = false;
    m_szWeaponName = nullptr;
    m_bWeaponMode = false;
    m_bAmmoVisible = false;
    m_fActionProgress = 0.0f;
    m_bActionKind = false;
    const bool wasShown = m_iPanelShown != 0;
    if (wasShown) {
        m_iPanelShown = 0;
        m_fPanelOffsetTarget = m_fPanelOffset = HUD_PANEL_HIDDEN;
    }
    m_bIconBlinks = false;
    m_bIconVisible = true;
    m_iAlertLevel = 0;
    m_iAlertIcon = 0;
    m_iEyeAlpha = 0;
    m_bEyeVisible = false;
    return wasShown;
}

namespace GameUI {

namespace {

HudState* PanelState() { return g_HudPanel.hud.get(); }

}  // namespace

void InitHudState(Server* server, const VScriptNode* root)
{
    HudPanelState& s = g_HudPanel;
    // A missing set is only logged, since SetWeaponIcon falls back to the server's sprites.
    s.weaponIconSet = server->FindSpriteSet(static_cast<int32_t>(MakeFourCC("HGUN")));
    if (!s.weaponIconSet)
        LogMessage("WARNING: Failed to find sprite container HGUN");
    s.hud = std::make_unique<HudState>();
    s.hud->LoadSprites(server);
    // The list's block is made with the panel, not when the player first
    // comes upon something to use.
    s.actions.Reserve(s.actions.GrowStep());
    // The font is optional: with no entry in the script, or a name the server does not know, the
    // panel keeps the font it was made with.
    if (const char* fontName = root->GetText("Hud_WeaponFont")) {
        const int font = server->FindFont(fontName);
        if (font >= 0)
            s.hud->SetFont(font);
    }
}

void LoadActionSlotSprite(Server* server)
{
    g_HudPanel.actionSlotSprite = server->FindSprite("hud_slot");
    if (!g_HudPanel.actionSlotSprite)
        LogMessage("WARNING: Failed to find '%s' sprite", "hud_slot");
}

void ShutdownHudState()
{
    // The heartbeat must stop first, because its voice id is lost with the record that the next
    // line destroys.
    if (HudState* hud = PanelState())
        hud->StopHeartbeat();
    g_HudPanel = HudPanelState();
}

void ResetHudPanel()
{
    HudPanelState& s = g_HudPanel;
    // A pending snap is dropped only if the panel was showing. If it was already hidden, the
    // request stays for the next change.
    if (HudState* hud = PanelState())
        if (hud->ResetForLevel())
            s.panelSnap = false;
    s.actions.Reset();
    s.selectedAction = -1;
    s.miniMapMode = true;
    if (HudState* hud = PanelState())
        hud->ResetHeartPhase();
}

HudState* GetHudState() { return PanelState(); }

void Hud::SetHealthBar(float fraction)
{
    if (HudState* hud = PanelState())
        hud->SetHealthBar(fraction);
}

void Hud::ShowWeaponPanel(bool shown)
{
    HudState* hud = PanelState();
    if (!hud)
        return;
    // The panel jumps into place either on a pending request or while window animations are off,
    // as they are during a HUD reset.
    const bool snap = g_HudPanel.panelSnap || !AreWindowAnimationsOn();
    // The request is used up only by a real change, so a repeated call with the same state leaves
    // it waiting.
    if (hud->ShowPanel(shown, snap) && snap)
        g_HudPanel.panelSnap = false;
}

void Hud::SnapWeaponPanel(bool snap) { g_HudPanel.panelSnap = snap; }

void Hud::SetWeaponMode(bool weapon)
{
    if (HudState* hud = PanelState())
        hud->SetWeaponMode(weapon);
}

void Hud::ShowAmmoCounter(bool shown)
{
    if (HudState* hud = PanelState())
        hud->ShowAmmoCounter(shown);
}

void Hud::SetWeaponIcon(const char* spriteName, bool centred)
{
    if (HudState* hud = PanelState())
        hud->SetWeaponIcon(GetGameUIServer(), g_HudPanel.weaponIconSet, spriteName, centred);
}

void Hud::SetWeaponName(const char* text)
{
    if (HudState* hud = PanelState())
        hud->SetWeaponName(GetGameUIServer(), text);
}

namespace {

// Without a renderer the size is passed as 0, which makes the layout skip its scaling.
void RelayAmmoText(HudState* hud)
{
    RenderServer* render = GetRenderServer();
    hud->LayoutAmmoText(GetGameUIServer(), render ? render->GetWidth() : 0, render ? render->GetHeight() : 0);
}

}  // namespace

void Hud::SetAmmoCounter(int32_t inClip, int32_t clipSize, int32_t spare)
{
    HudState* hud = PanelState();
    if (hud && hud->SetAmmoCounter(inClip, clipSize, spare))
        RelayAmmoText(hud);
}

void Hud::SetAmmoKind(int32_t value)
{
    HudState* hud = PanelState();
    if (hud && hud->SetAmmoKind(value))
        RelayAmmoText(hud);
}

void Hud::SetActionProgress(bool shown, float progress)
{
    if (HudState* hud = PanelState())
        hud->SetActionProgress(shown, progress);
}

void SetHudFloat(float /*value*/) {}

void Hud::SetEyeIndicator(bool flag, float visibility)
{
    if (HudState* hud = PanelState())
        hud->SetEyeIndicator(flag, visibility);
}

void Hud::SetAlertIcon(int32_t kind, float level)
{
    if (HudState* hud = PanelState())
        hud->SetAlertIcon(kind, level);
}

void Hud::SetAlertExtra(int32_t value)
{
    if (HudState* hud = PanelState())
        hud->SetAlertExtra(value);
}

void SetAlertLevel(float level)
{
    if (HudState* hud = PanelState())
        hud->SetAlertLevel(level);
}

void StopHudSounds()
{
    if (HudState* hud = PanelState())
        hud->StopHeartbeat();
}

void Hud::ClearActions()
{
    // The block is kept: the player's control refills the list as the
    // player walks about.
    g_HudPanel.actions.Reset();
    g_HudPanel.selectedAction = -1;
}

// An action whose sprite is not found is left out, so later entries move up and the count can be
// lower than the number of calls. The selection is not changed.
void Hud::AddAction(const char* spriteName, intptr_t value)
{
    Server* ui = GetGameUIServer();
    Sprite* icon = ui && spriteName ? ui->FindSprite(spriteName) : nullptr;
    if (icon)
        g_HudPanel.actions.Add({icon, value});
}

// The sprite is found before the list is emptied, so a bad name leaves the old list and selection
// as they were.
void SetSingleAction(const char* spriteName, intptr_t value)
{
    Server* ui = GetGameUIServer();
    Sprite* icon = ui && spriteName ? ui->FindSprite(spriteName) : nullptr;
    if (!icon)
        return;
    g_HudPanel.actions.Reset();
    g_HudPanel.actions.Add({icon, value});
    g_HudPanel.selectedAction = 0;
}

int32_t Hud::GetActionCount() { return g_HudPanel.actions.Count(); }

// An index outside the list gives 0, which a caller cannot tell from a stored value of 0.
intptr_t Hud::GetAction(int32_t index)
{
    const GrowArray<HudAction>& actions = g_HudPanel.actions;
    return index >= 0 && index < actions.Count() ? actions[index].value : 0;
}

// The index is not checked against the list; GetAction and DrawHudActions do their own range
// checks.
void Hud::SetSelectedAction(int32_t index) { g_HudPanel.selectedAction = index; }
int32_t Hud::GetSelectedAction() { return g_HudPanel.selectedAction; }

void SetMiniMapMode(bool on) { g_HudPanel.miniMapMode = on; }
bool IsMiniMapMode() { return g_HudPanel.miniMapMode; }

void DrawHudActions(Server* server)
{
    const HudPanelState& s = g_HudPanel;
    const int32_t count = s.actions.Count();
    const int32_t k = s.selectedAction;
    if (count == 0 || k == -1)
        return;
    // Three rows are drawn, at 260, 305 and 350, with the selected action in the middle one: with
    // 1 selected of three, the rows hold 0, 1 and 2. A lone action starts at -2 and so lands in
    // the bottom row.
    const int32_t start = count == 1 ? k - 2 : k - 1;
    float rowY = 260.0f;
    for (int32_t index = start; index < start + 3 && index < count; ++index, rowY += 45.0f) {
        // A row before the start of the list stays empty but still takes its height, since the
        // loop header advances rowY. This keeps the selection in place when the first action is
        // chosen.
        if (index < 0)
            continue;
        Sprite* icon = s.actions[index].icon;
        Sprite* slot = s.actionSlotSprite;
        if (index == k) {
            if (slot)
                server->DrawSprite(slot, 10.0f, rowY, 0xFFFFFFFF);
            if (!icon)
                continue;
            float w = static_cast<float>(icon->width), h = static_cast<float>(icon->height);
            if (w > 67.0f || h > 40.0f) {
                h *= 67.0f / w;
                w = 67.0f;
            }
            // Centres the icon in the slot's 67 by 40 area: one of 47 by 30 is drawn 10 right of
            // the slot's left edge and 5 below its top.
            DrawSpriteBox(server, icon, 10.0f + (67.0f - w) * 0.5f, rowY + (40.0f - h) * 0.5f, w, h, 0xFFFFFFFF);
            continue;
        }
        if (slot) {
            // Slots beside the selected one are drawn at 85%, cut to whole pixels, and centred on
            // the full-size slot's place: a width of 80 becomes 68 and moves in by 6.
            const float w = static_cast<float>(static_cast<int32_t>(0.85f * slot->width));
            const float h = static_cast<float>(static_cast<int32_t>(0.85f * slot->height));
            DrawSpriteBox(server, slot, 10.0f + (slot->width - w) * 0.5f, rowY + (slot->height - h) * 0.5f, w, h,
                          0x80FFFFFF);
        }
        if (icon) {
            const float w = static_cast<float>(static_cast<int32_t>(0.85f * icon->width));
            const float h = static_cast<float>(static_cast<int32_t>(0.85f * icon->height));
            DrawSpriteBox(server, icon, 10.0f + (67.0f - w) * 0.5f, rowY + (40.0f - h) * 0.5f, w, h, 0x80FFFFFF);
        }
    }
}

}  // namespace GameUI

}  // namespace Vask
