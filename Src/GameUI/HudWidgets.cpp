// The HUD's widgets: the detection meter at the top, the choice list above
// the weapon panel and the speedometer of the player's vehicle.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/RootServer.h"
#include "Game/entity/HudLink.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundManager.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vask {

namespace {

// While the player's state flags have this bit, the meter stops the heartbeat and zeroes its
// phase, however high the risk value is.
constexpr uint32_t PLAYER_RAGDOLL_FLAG = 0x20000u;

// Post effect 3 on and post effect 4 with the pulse k.
void SetHeartPostEffects(float k)
{
    GameLevel* level = GetCurrentLevel();
    // Without a level there is nothing to apply the effects to, so the call does nothing.
    if (!level)
        return;
    const int32_t on = 1;
    const float pulse[5] = {1.0f, 1.0f, 1.0f, k, 100000.0f};
    level->SetPostEffect(3, &on);
    level->SetPostEffect(4, pulse);
}

// Number of item lines the scrolling window spans, besides one more line that makes room for the
// cancel entry. A single item still counts as 2. The clamp needs CHOICE_WINDOW_MAX to be at least
// 2.
int32_t ChoiceWindow(int32_t itemCount) { return std::clamp(itemCount, 2, CHOICE_WINDOW_MAX); }

// PrepareSpeedometer stores each sprite at the index of its name here, and DrawSpeedometer picks
// the parts by fixed index (0 the back, 1 the front, 2 and 3 the needles, 4 to 6 the odometer), so
// the order must not change.
const char* const SPEEDOMETER_SPRITES[7] = {"sm_back",  "sm_front", "sm_strela", "sm_strela_s",
                                            "sm_nblack", "sm_nred",  "sm_uplayer"};

// The choice list and the speedometer of the vehicle the player drives.
struct HudWidgetState {
    HudChoiceList choiceList;
    // The entries of speedometerParts are looked up in this set, so set and parts are replaced
    // together.
    std::unique_ptr<SpriteSet> speedometerSprites;
    Sprite* speedometerParts[7] = {};
    // Not deleted here. DrawSpeedometer reads it on each call, so SetSpeedometer(nullptr) has to
    // come before the vehicle is destroyed.
    HudVehicle* speedometerVehicle = nullptr;
};

HudWidgetState g_Widgets;

// The font of the HUD's panel, which the choice list shares.
int32_t ChoiceListFont()
{
    const HudState* hud = GameUI::GetHudState();
    // Falls back to font 0 while there is no HUD, so text can still be measured.
    return hud ? hud->GetFont() : 0;
}

}  // namespace

// Draws the risk bar, drives the heartbeat sound and post effects from the same risk value, then
// draws the eye and the alert icon below the bar. The heart phase is advanced in the bar's part
// and used in the later parts, so their order matters.
void HudState::DrawDetectionMeter(Server* server, float dt)
{
    const float W = static_cast<float>(GameUI::GetScreenWidth());
    const float H = static_cast<float>(GameUI::GetScreenHeight());
    const float L = g_fRiskValue;
    // These outer edges serve only to find the centre for the icons. At a width of 1024 they are
    // 303 and 720, which puts the centre at 511.5.
    const int32_t x0 = static_cast<int32_t>(0.3f * W - 4.0f);
    const int32_t x1 = static_cast<int32_t>(0.7f * W + 4.0f);
    // Top of the icon row, placed under the bar's frame. At a height of 768 it is 57 + 6.1 + 8,
    // cut to 71, while the frame ends at 69.
    const int32_t rowY = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(0.08f * H - 4.0f)) +
                                              0.008f * H + 8.0f);
    m_iAlertBar = static_cast<int32_t>(L * 73.0f);

    if (L > 0.0f) {
        // The bar fades in over the lower half of the range and is fully opaque from a risk of
        // 0.5.
        float a = std::min(1.0f, 2.0f * L);
        if (L > 0.65f) {
            // Makes the pulse quicken with the risk: just above 0.65 the phase runs at about 7.2
            // radians per second, at 1.0 at about 13.6.
            const float x = std::min(1.0f, (1.0f - L) / 0.55f);
            m_fHeartPhase += dt * 5.0f * std::exp(1.0f - x);
            a += 0.35f * std::cos(m_fHeartPhase);
        } else {
            // Below the pulsing range the phase runs back to 0 at 2 radians per second instead of
            // jumping there.
            m_fHeartPhase = std::max(0.0f, m_fHeartPhase - 2.0f * dt);
        }
        // The cosine can lift a to 1.35. Without the clamp that would be 344, and the shift would
        // drop the top bit and leave an alpha of 88.
        const uint32_t A = static_cast<uint32_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f) << 24;
        const int32_t bx = static_cast<int32_t>(0.3f * W);
        const int32_t by = static_cast<int32_t>(0.08f * H);
        const int32_t bw = static_cast<int32_t>(0.7f * W) - bx;
        // At least 4 pixels high, so the bar stays visible at low resolutions. At 768 lines,
        // 0.0055 of the height gives 4 as well.
        const int32_t bh = std::max(4, static_cast<int32_t>(0.0055f * H));
        DrawSkinFrame(server, bx - 4, by - 4, bw + 8, bh + 8, 0xFFFFFF | A);
        server->FillRect({static_cast<float>(bx), static_cast<float>(by), bx + bw * L, static_cast<float>(by + bh)},
                         0x370000 | A);
    }

    SoundManager* sound = SoundManager::Get();
    // Alert icon 7 switches the whole heartbeat off, as does the console variable.
    if (hud_heartbeat.GetBool() && m_iAlertIcon != 7) {
        GameLevel* level = GetCurrentLevel();
        float u = 0.0f;
        if (L > 0.35f && level && level->HasPlayer() && !(level->GetPlayerStateFlags() & PLAYER_RAGDOLL_FLAG)) {
            // Loudness of the heartbeat, from about 0.24 just above a risk of 0.35 up to 1 at full
            // risk.
            u = 1.0f - std::min(1.0f, (1.0f - L) / 0.85f);
            // This runs on each frame, so a voice is started only when none is held and a sound
            // was loaded.
            if (m_iHeartVoice == -1 && m_iHeartSound != -1 && sound) {
                // Applies to the next sound played, so nothing else may be played between this
                // call and PlaySound.
                sound->SetNextPlayOptions(true, 0.0f);
                m_iHeartVoice = sound->PlaySound(m_iHeartSound, nullptr);
            }
        } else {
            m_fHeartPhase = 0.0f;
            StopHeartbeat();
        }
        if (m_iHeartVoice != -1 && sound) {
            // Volume and pitch follow the risk on each frame. At full risk they are 0.95 and
            // 64100, just above 0.35 about 0.22 and 48800.
            sound->SetVolume(m_iHeartVoice, u * 0.95f);
            sound->SetFrequency(m_iHeartVoice, static_cast<uint32_t>(u * 20000.0f + 44100.0f));
        }
        // Sent on each frame, also with a pulse of 0, so the effect settles as soon as the risk
        // falls below 0.35. Above that the pulse swings between -0.75 and 0.75.
        SetHeartPostEffects(L < 0.35f ? 0.0f : 0.75f * std::sin(m_fHeartPhase));
    } else {
        StopHeartbeat();
        // A phase above 0 marks that a pulse may still be showing. Zeroing it keeps the reset from
        // being sent again until the bar's part advances the phase once more.
        if (m_fHeartPhase > 0.001f) {
            m_fHeartPhase = 0.0f;
            SetHeartPostEffects(0.0f);
        }
    }

    const int32_t backHeight = GameUI::GetScreenHeight();
    // Icon scale by screen height: 768 lines use 0.8, 1080 use 1.0625 and 1200 or more use 1.275.
    const float scale = backHeight < 1024 ? 0.8f : backHeight < 1200 ? 1.0625f : 1.2750001f;
    const float centre = static_cast<float>(x0 + x1) * 0.5f;
    // The range check keeps an icon number outside the array from being used as an index.
    Sprite* icon = m_iAlertIcon > 0 && m_iAlertIcon < HUD_ALERT_ICONS ? m_apAlertIcons[m_iAlertIcon] : nullptr;
    bool eyeDrawn = false;
    if (m_pEyeSprite && m_iEyeAlpha >= 1) {
        const float w = static_cast<float>(m_pEyeSprite->width) * scale;
        const float h = static_cast<float>(m_pEyeSprite->height) * scale;
        // With an alert icon present, the eye ends at the centre and the icon begins there; alone,
        // it is centred. The test looks at the icon and not at its blinking, so the eye does not
        // jump sideways at each flip.
        const float left = centre - (m_iAlertIcon != 0 && icon ? w : w * 0.5f);
        const float top = static_cast<float>(rowY + 2);
        server->DrawSpriteStretchedColor(m_pEyeSprite, {left, top, left + w, top + h},
                                         0xFFFFFF | (static_cast<uint32_t>(std::min(m_iEyeAlpha, 255)) << 24));
        eyeDrawn = true;
    }
    if (m_bIconBlinks) {
        // Blinking is held off, with the icon shown, at difficulty 2 and above or while the risk
        // is at most 0.3.
        if (g_GameUIAppLink->GetDifficulty() >= 2 || L <= 0.3f) {
            m_bIconVisible = true;
        } else {
            m_fBlinkTimer -= dt;
            if (m_fBlinkTimer < 0.0f) {
                m_bIconVisible = !m_bIconVisible;
                m_fBlinkTimer = 0.2f;
            }
        }
    }
    if (m_iAlertIcon != 0 && m_iAlertIcon != 7 && icon && m_bIconVisible) {
        const float w = static_cast<float>(icon->width) * scale;
        const float h = static_cast<float>(icon->height) * scale;
        // Takes the right half when the eye was drawn, otherwise the centre.
        const float left = eyeDrawn ? centre : centre - w * 0.5f;
        const float top = static_cast<float>(rowY + 2);
        server->DrawSpriteStretchedColor(icon, {left, top, left + w, top + h}, 0xFFFFFFFF);
    }
}

// A sprite that is not found is logged and the search goes on with the next one.
void HudChoiceList::LoadSprites(Server* server)
{
    head = server->FindSprite("hud_act_head");
    if (!head)
        LogMessage("WARNING: Failed to find hud_act_head sprite");
    foot = server->FindSprite("hud_act_foot");
    if (!foot)
        LogMessage("WARNING: Failed to find hud_act_foot sprite");
    body = server->FindSprite("hud_act_body");
    if (!body)
        LogMessage("WARNING: Failed to find hud_act_body sprite");
}

// Measures the title once and keeps its offset, centred in a field of 200 by 10. A text 120 wide
// starts at 40 + 6 = 46; one wider than 200 starts at 6 and is clipped by Draw. The font is read
// here, so a font set later needs another call.
void HudChoiceList::SetTitle(const char* text)
{
    title = text ? text : "";
    int32_t size[2];
    MeasureHudText(GetGameUIServer(), ChoiceListFont(), title.c_str(), size);
    titleX = (size[0] < 200 ? (200 - size[0]) / 2 : 0) + 6;
    titleY = (size[1] < 10 ? (10 - size[1]) / 2 : 0) + 3;
}

void HudChoiceList::SetCancelText(const char* text) { cancelText = text ? text : ""; }

// Line -1 is the cancel entry, which lets the scrolling window treat it as the line above item 0.
// A line past the items gives an empty text. The pointer holds until the items or the cancel text
// change.
const char* HudChoiceList::GetLine(int32_t line) const
{
    if (line < 0)
        return cancelText.c_str();
    return line < static_cast<int32_t>(items.size()) ? items[line].c_str() : "";
}

// Centres the line in its 200 by 10 cell; a line that is larger starts at 0.
void HudChoiceList::GetLineOffset(int32_t line, int32_t out[2])
{
    int32_t size[2];
    MeasureHudText(GetGameUIServer(), ChoiceListFont(), GetLine(line), size);
    out[0] = size[0] < 200 ? (200 - size[0]) / 2 : 0;
    out[1] = size[1] < 10 ? (10 - size[1]) / 2 : 0;
}

// Builds the list from the bottom up: the foot under the weapon panel, one body per further row,
// then the head. The text follows from the top down.
void HudChoiceList::Draw(Server* server, float dt)
{
    const HudState* hud = GameUI::GetHudState();
    if (!hud)
        return;
    if (visible) {
        // Fades in or out completely in a third of a second. A hidden list goes on being drawn
        // until its alpha is below 0.01.
        alpha = std::min(1.0f, alpha + 3.0f * dt);
    } else {
        if (alpha < 0.01f)
            return;
        alpha = std::max(0.0f, alpha - 3.0f * dt);
    }
    const uint32_t A = static_cast<uint32_t>(alpha * 255.0f) << 24;
    const int32_t n = std::min(itemCount, CHOICE_WINDOW_MAX);
    // A scrolling list has one row more for the cancel entry, so 2 items take 3 rows. Otherwise
    // only the items have rows.
    const int32_t lines = scrolling ? (itemCount <= 0 ? 2 : n + 1) : n;
    const int32_t x = hud->GetPanelX();
    // Kept 14 pixels above the screen's lower edge when the panel sits too low.
    const int32_t y = std::min(GameUI::GetScreenHeight() - 14, hud->GetPanelY() + 101);
    const float fx = static_cast<float>(x);
    server->DrawSprite(foot, fx, static_cast<float>(y), 0xFFFFFF | A);
    int32_t top = y;
    // Starts at 1 because the foot already serves as the last row. With a single row no body is
    // drawn and the head sits directly on the foot.
    for (int32_t i = 1; i < lines; ++i) {
        top = y - 14 * i;
        server->DrawSprite(body, fx, static_cast<float>(top), 0xFFFFFF | A);
    }
    const int32_t hy = top - 36;
    server->DrawSprite(head, fx - 3.0f, static_cast<float>(hy), 0xFFFFFF | A);
    const int32_t font = hud->GetFont();
    // Without the font the frame stays, but no text is drawn.
    if (!HasFont(server, font))
        return;
    if (!title.IsEmpty()) {
        server->PushTextClip(x + titleX - 3, hy + titleY, 200, 10);
        server->DrawText(font, static_cast<float>(x + titleX - 3), static_cast<float>(hy + titleY), A,
                         title.c_str());
        server->PopTextClip();
    }
    const int32_t ly = hy + 24;
    server->PushTextClip(x + 5, ly, 200, 14 * lines);
    int32_t firstLine = 0;
    int32_t lastLine = lines;
    if (scrolling) {
        // The selection bar sits on the row counted from the first shown line. With first at -1
        // and selected at 0 it is on the second row, under the cancel entry.
        const float barTop = static_cast<float>(hy + 23 + 14 * (selected - first));
        server->FillRect({fx + 7.0f, barTop, fx + 200.0f, barTop + 12.0f}, 0x64584C | A);
        // Written back into the list, so a window that reaches past the items is shortened before
        // its lines are read.
        end = std::min(end, itemCount);
        firstLine = first;
        lastLine = end;
    }
    // Here line is the entry and k the row it lands on. They differ as soon as the list scrolls:
    // entry -1 is drawn on row 0.
    for (int32_t line = firstLine, k = 0; line < lastLine; ++line, ++k) {
        int32_t offset[2];
        GetLineOffset(line, offset);
        server->DrawText(font, static_cast<float>(x + 5 + offset[0]), static_cast<float>(ly + 14 * k + offset[1]), A,
                         GetLine(line));
    }
    server->PopTextClip();
}

namespace GameUI {

// The title is measured with the HUD's font, so the font should be set before this call.
void InitChoiceList(Server* server, const VScriptNode* strings)
{
    HudChoiceList& list = g_Widgets.choiceList;
    list.LoadSprites(server);
    list.SetTitle(ReadLocalString(strings, "menuAction", "ACTION"));
    list.SetCancelText(ReadLocalString(strings, "actionCancel", "CANCEL"));
}

// Sets alpha to 0 as well, so the list vanishes at once instead of fading out.
void ResetChoiceList()
{
    HudChoiceList& choices = g_Widgets.choiceList;
    choices.items.clear();
    choices.itemCount = 0;
    choices.visible = false;
    choices.scrolling = false;
    choices.alpha = 0.0f;
}

// Assigning a fresh state releases the sprite set and clears the part pointers and the vehicle
// with it.
void ShutdownHudWidgets() { g_Widgets = HudWidgetState(); }

HudChoiceList& GetChoiceList() { return g_Widgets.choiceList; }

int32_t Hud::GetChoiceCount()
{
    const HudChoiceList& list = g_Widgets.choiceList;
    // 0 as soon as the list is hidden, even while it is still fading out on screen.
    return list.visible ? list.itemCount : 0;
}

int32_t Hud::GetSelectedChoice() { return g_Widgets.choiceList.selected; }

// Moves up one entry, with the cancel entry at -1 as the upper stop. When the selection leaves the
// window, the window moves up by one. With n at 5 and both first and selected at 2, the result is
// selected 1, first 1 and end 7.
void Hud::SelectPreviousChoice()
{
    HudChoiceList& list = g_Widgets.choiceList;
    if (!list.visible || list.itemCount <= 0 || !list.scrolling)
        return;
    const int32_t n = ChoiceWindow(list.itemCount);
    const int32_t old = list.selected;
    list.selected = old - 1;
    if (list.selected < list.first) {
        // Already at the top: the step is undone by holding both selected and first at -1.
        if (list.first < 0) {
            list.selected = -1;
            list.first = -1;
            list.end = n;
        } else {
            list.end = old + n;
            list.first = list.selected;
        }
    }
    list.end = std::min(list.end, list.itemCount);
}

// Moves down one entry and stops at the last item. As end is exclusive, reaching it shifts the
// window. With n at 5 and 9 items, going from 4 to 5 at end 5 gives end 6 and first 0.
void Hud::SelectNextChoice()
{
    HudChoiceList& list = g_Widgets.choiceList;
    if (!list.visible || list.itemCount <= 0 || !list.scrolling)
        return;
    const int32_t n = ChoiceWindow(list.itemCount);
    ++list.selected;
    if (list.selected >= list.end) {
        list.selected = std::min(list.selected, list.itemCount - 1);
        list.end = list.selected + 1;
        list.first = std::max(-1, list.selected - n);
    }
    list.end = std::min(list.end, list.itemCount);
}

// Replaces the items and returns the former count. A null array or a count of 0 hides the list;
// with window animations on, Draw fades it out.
int32_t Hud::SetChoiceList(const char* const* items, int32_t count)
{
    HudChoiceList& list = g_Widgets.choiceList;
    const bool animations = AreWindowAnimationsOn();
    const int32_t previous = list.itemCount;
    if (count <= 0 || !items) {
        list.visible = false;
        list.scrolling = false;
        list.itemCount = 0;
        list.items.clear();
        if (!animations)
            list.alpha = 0.0f;
        return previous;
    }
    // The texts are copied into the list, so the caller's array is not needed afterwards.
    list.items.assign(items, items + count);
    list.itemCount = count;
    list.visible = true;
    if (!animations)
        list.alpha = 1.0f;
    // A changed count makes the old window bounds invalid. The selection is set back to 0 and
    // stepped to its old place, so first and end follow the same rules as by hand. If entry 4 was
    // selected and 3 items remain, two steps lead to entry 2.
    if (list.scrolling && count != previous) {
        const int32_t old = std::min(list.selected, count - 1);
        list.selected = 0;
        list.first = -1;
        list.end = ChoiceWindow(count);
        list.scrolling = true;
        if (old < 0)
            SelectPreviousChoice();
        for (int32_t i = 0; i < old; ++i)
            SelectNextChoice();
    }
    return previous;
}

// A negative index leaves scrolling mode, so only the items are listed and the step functions do
// nothing. Otherwise the window starts one line above the index: for index 0 that is the cancel
// entry, with end at the window's length.
void Hud::SelectChoice(int32_t index)
{
    HudChoiceList& list = g_Widgets.choiceList;
    if (!list.visible || index >= list.itemCount)
        return;
    if (index < 0) {
        list.scrolling = false;
        list.selected = -1;
        if (list.itemCount > 0) {
            int32_t offset[2];
            list.GetLineOffset(0, offset);
            list.cancelX = offset[0];
            list.cancelY = offset[1];
        }
        return;
    }
    list.selected = index;
    list.first = index - 1;
    list.end = index + ChoiceWindow(list.itemCount);
    list.scrolling = true;
}

// The sprites are loaded when the first vehicle is set, not earlier.
void Hud::SetSpeedometer(HudVehicle* vehicle)
{
    g_Widgets.speedometerVehicle = vehicle;
    if (vehicle)
        PrepareSpeedometer();
}

void Hud::PrepareSpeedometer()
{
    HudWidgetState& s = g_Widgets;
    // Loads only once. After a failure the set stays empty, so the next vehicle tries again.
    if (s.speedometerSprites)
        return;
    auto set = std::make_unique<SpriteSet>();
    // The sprite file is named by the interface's folder alias, which the
    // file system does not know.
    String resolved;
    if (!set->Load(ResolvePathString("ui:hud_speedm.vaskvs", &resolved))) {
        LogMessage("WARNING: Failed to intialize speedmeter sprites");
        return;
    }
    for (int i = 0; i < 7; ++i)
        s.speedometerParts[i] = set->FindSprite(SPEEDOMETER_SPRITES[i]);
    // Stored last, because DrawSpeedometer takes a present set as the sign that the parts are
    // filled in.
    s.speedometerSprites = std::move(set);
}

bool IsSpeedometerShown() { return g_Widgets.speedometerVehicle != nullptr; }

// Draws back to front: dial, odometer, needles, then the front sprite. All positions are pixels of
// the dial's picture, turned into screen positions by one scale.
void DrawSpeedometer(Server* server)
{
    const HudWidgetState& s = g_Widgets;
    Sprite* back = s.speedometerParts[0];
    if (!s.speedometerSprites || !back || !s.speedometerVehicle)
        return;
    HudVehicle* vehicle = s.speedometerVehicle;
    const float W = static_cast<float>(GetScreenWidth());
    const float H = static_cast<float>(GetScreenHeight());
    // Taken from the width alone for both directions, so the dial keeps its shape. A width of 800
    // gives 0.6 and 1024 gives 0.768.
    const float c = W * 0.6f / 800.0f;
    const float top = H - static_cast<float>(back->height) * c - 10.0f;
    server->DrawSpriteStretchedColor(back, {40.0f, top, 40.0f + back->width * c, H - 10.0f}, 0xFFFFFFFF);
    auto at = [&](float px, float py) { return std::pair<float, float>(40.0f + px * c, top + py * c); };
    auto draw = [&](Sprite* sprite, float px, float py) {
        if (!sprite)
            return;
        const auto [x, y] = at(px, py);
        server->DrawSpriteStretchedColor(sprite, {x, y, x + sprite->width * c, y + sprite->height * c}, 0xFFFFFFFF);
    };
    Sprite* black = s.speedometerParts[4];
    Sprite* red = s.speedometerParts[5];
    RenderServer* render = GetRenderServer();
    if (black && red && render) {
        // Quads queued so far must go out under the full viewport, or the dial itself would be cut
        // to the odometer's window.
        server->FlushQuads();
        const auto [vx0, vy0] = at(98.0f, 145.0f);
        const auto [vx1, vy1] = at(157.0f, 157.0f);
        // The digit strips are taller than the window they show through, so the viewport cuts
        // them. Its corners are clamped to the screen.
        D3DVIEWPORT9 viewport = {};
        viewport.X = static_cast<DWORD>(std::clamp(vx0, 0.0f, W));
        viewport.Y = static_cast<DWORD>(std::clamp(vy0, 0.0f, H));
        viewport.Width = static_cast<DWORD>(std::clamp(vx1, 0.0f, W)) - viewport.X;
        viewport.Height = static_cast<DWORD>(std::clamp(vy1, 0.0f, H)) - viewport.Y;
        // The structure starts zeroed, so the depth range has to be opened to 1 here.
        viewport.MaxZ = 1.0f;
        render->SetViewport(&viewport);
        const float value = vehicle->GetOdometer();
        const float divisors[5] = {10000.0f, 1000.0f, 100.0f, 10.0f, 1.0f};
        for (int i = 0; i < 5; ++i) {
            // Takes one decimal digit per strip. For 12345.6 the black strips get 1, 2, 3 and 4.
            // The last keeps its fraction, 5.6, so the red strip rolls smoothly between 5 and 6.
            float d = std::fmod(value / divisors[i], 10.0f);
            if (i < 4)
                d = std::trunc(d);
            Sprite* strip = i < 4 ? black : red;
            const float px = 98.0f + 12.0f * i;
            draw(strip, px, 159.0f - 15.0f * d);
            // The same as 159 - 15 * (d + 10): a second copy ten digits further up, which fills
            // the window while the strip rolls from 9 to 0.
            draw(strip, px, 144.0f - 15.0f * (d + 9.0f));
        }
        // The strips must be drawn before the viewport is reset, or they would show at full
        // length.
        server->FlushQuads();
        server->ResetViewport();
        draw(s.speedometerParts[6], 92.0f, 141.0f);
    }
    constexpr float DEGREE = 3.14159265f / 180.0f;
    if (Sprite* needle = s.speedometerParts[2]) {
        // A stopped engine reads 0 whatever the vehicle's motion, and reversing counts as a
        // positive speed.
        const float speed = vehicle->IsEngineRunning() ? std::clamp(std::fabs(vehicle->GetSpeedKmh()), 0.0f, 120.0f)
                                                      : 0.0f;
        const auto [x, y] = at(117.0f, 34.0f);
        // Maps 0 to 120 onto -136 to 136 degrees, so 60 leaves the needle unturned.
        server->DrawSpriteRotated(needle, {x, y, x + needle->width * c, y + needle->height * c},
                                  (speed / 120.0f - 0.5f) * 2.0f * 136.0f * DEGREE, 0xFFFFFFFF, 0.473684f, 0.8678f);
    }
    if (Sprite* small = s.speedometerParts[3]) {
        const auto [x, y] = at(122.0f, 177.0f);
        // The gauge's middle, 0.5, leaves this needle unturned; 0 and 1 turn it by 65 degrees to
        // either side.
        server->DrawSpriteRotated(small, {x, y, x + small->width * c, y + small->height * c},
                                  (vehicle->GetGauge() - 0.5f) * 2.0f * 65.0f * DEGREE, 0xFFFFFFFF, 0.5f, 0.7742f);
    }
    draw(s.speedometerParts[1], 11.0f, 4.0f);
}

}  // namespace GameUI

}  // namespace Vask
