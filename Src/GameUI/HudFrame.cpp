// The head-up display's frame: the overlay or the HUD with its crosshair,
// weapon panel, widgets, messages, blink, screen effects and fade, or the
// letterboxed presentation of a cut-scene. Every HUD timer advances here
// only.
#include "Core/ConVar.h"
#include "Core/SharedRef.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cstdio>

namespace Vask {

namespace {

// Draws one HUD frame from state that the setters and other HUD parts have stored. DrawHud
// refreshes the screen size, lets an overlay replace the whole frame, then chooses between the
// cut-scene layout and the normal HUD, and lays the fade over either. Elapsed time is handed down
// as dt, so a part that is not drawn in a frame does not advance through these calls. The
// crosshair state lives in g_Crosshair: the setters only write it and the next frame reads it.
// Coordinates are pixels unless a scaled text call takes fractions of the screen.
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr uint32_t HUD_RED = 0x370000u;

const char* const CROSSHAIR_TEXTURES[4] = {"ui\\pricel.dds", "ui\\pricel_4.dds", "ui\\pricel_2.dds",
                                           "ui\\pricel_3.dds"};

UIRect Rect(float left, float top, float right, float bottom) { return {left, top, right, bottom}; }

// The crosshair's sprites and switches, and the counter drawn beside it.
struct HudCrosshair {
    // Slot 0 is the fallback style, and without its sprite no crosshair is drawn at all.
    SharedRef<Sprite> crosshairSprites[4];
    SharedRef<Sprite> badCrosshairSprite;
    bool crosshairVisible = true;
    bool customCrosshair = false;
    bool crosshairOnTarget = false;
    float crosshairScale = 1.0f;
    // -1 means no counter is drawn.
    int32_t hudCounter = -1;
};

HudCrosshair g_Crosshair;

void DrawCrosshair(Server* server, float W, float H)
{
    const HudCrosshair& s = g_Crosshair;
    if (!s.crosshairSprites[0] || !s.crosshairVisible || GameUI::IsHelpOpen())
        return;
    int32_t style = hud_pricel.GetInt();
    // A style out of range, or one whose sprite or texture is absent, falls back to style 0, so
    // the variable can hold any number.
    if (style < 0 || style > 3 || !s.crosshairSprites[style] || !s.crosshairSprites[style]->texture)
        style = 0;
    const float k = hud_pricelusesize.GetBool() && !s.customCrosshair ? s.crosshairScale : 1.0f;
    // 24 pixels at a width of 1024, growing with the width and never below 18. A width of 1920
    // gives 45 at scale 1, and 800 gives 18.75, cut to 18.
    const int32_t size = std::max(18, static_cast<int32_t>(W / 1024.0f * 24.0f * k));
    const float x0 = static_cast<float>((static_cast<int32_t>(W) >> 1) - (size >> 1));
    const float y0 = static_cast<float>((static_cast<int32_t>(H) >> 1) - (size >> 1));
    const float fs = static_cast<float>(size);
    // The custom crosshair keeps its sprite's own colour. If its texture is absent the normal
    // style is drawn instead, red on a target and white otherwise.
    if (s.customCrosshair && s.badCrosshairSprite && s.badCrosshairSprite->texture)
        DrawSpriteBox(server, s.badCrosshairSprite.Get(), x0, y0, fs, fs, s.badCrosshairSprite->color);
    else
        DrawSpriteBox(server, s.crosshairSprites[style].Get(), x0, y0, fs, fs,
                      s.crosshairOnTarget ? 0xFFFF0000u : 0xFFFFFFFFu);
}

void DrawPicture(Server* server, float W, float H)
{
    Sprite* picture = GameUI::GetBackgroundPicture();
    // The width of a 4:3 picture at full height. On 1920x1080 it is 1440, which leaves 240 pixels
    // at each side. A screen no wider than 4:3 gets the picture stretched over all of it.
    const int32_t wp = static_cast<int32_t>(H / 0.75f);
    if (wp >= static_cast<int32_t>(W)) {
        DrawSpriteBox(server, picture, 0.0f, 0.0f, W, H, 0xFFFFFFFF);
        return;
    }
    const int32_t side = (static_cast<int32_t>(W) - wp) >> 1;
    if (side > 0) {
        // Each bar reaches one pixel under the picture, so an odd remainder halved downwards
        // leaves no uncovered column. The picture is drawn afterwards and covers the overlap.
        server->FillRect(Rect(0.0f, 0.0f, static_cast<float>(side + 1), H), OPAQUE_BLACK);
        server->FillRect(Rect(W - static_cast<float>(side + 1), 0.0f, W, H), OPAQUE_BLACK);
    }
    DrawSpriteBox(server, picture, static_cast<float>(side), 0.0f, static_cast<float>(wp), H, 0xFFFFFFFF);
}

void DrawCutScene(Server* server, float dt, float W, float H, float* bar)
{
    // The screen's height-to-width ratio relative to 4:3: 1 on a 4:3 screen, 0.75 on 16:9. Wider
    // screens therefore get thinner bars for the same r_hudcsf. The result also goes back to
    // DrawHud for the fade.
    const float r = (H / W) / 0.75f;
    *bar = r * r_hudcsf.GetFloat();
    if (*bar > 0.0f) {
        server->FillRect(Rect(0.0f, 0.0f, W, *bar * H), OPAQUE_BLACK);
        server->FillRect(Rect(0.0f, (1.0f - *bar) * H, W, H), OPAQUE_BLACK);
    }
    if (Sprite* picture = GameUI::GetBackgroundPicture())
        DrawSpriteBox(server, picture, 0.0f, H * *bar * 0.5f, W, H * (1.0f - *bar * 0.5f) - H * *bar * 0.5f,
                      0xFFFFFFFF);
    // The subtitles are placed in units of a 600-high screen, inside the lower bar less 10 units.
    // With a bar of 0.2, b is 110; text 40 high gives o = 35 and a start of 515, which is 35 below
    // the bar's top at 480 and ends 35 above 590. Text that does not fit starts 5 units below the
    // bar's top.
    const int32_t b = static_cast<int32_t>(*bar * 600.0f - 10.0f);
    const int32_t t = static_cast<int32_t>(static_cast<float>(GameUI::GetLargeMessagesHeight(server)) / H * 600.0f);
    const int32_t o = t < b ? (b - t) / 2 : 5;
    GameUI::DrawLargeMessages(server, dt, o - b + 590);
    GameUI::DrawScreenEffects(dt);
}

}  // namespace

void DrawSpriteBox(Server* server, Sprite* sprite, float x, float y, float w, float h, uint32_t colour)
{
    server->DrawSpriteStretchedColor(sprite, Rect(x, y, x + w, y + h), colour);
}

void HudState::DrawPanel(Server* server, float dt)
{
    const float W = static_cast<float>(GameUI::GetScreenWidth());
    const float H = static_cast<float>(GameUI::GetScreenHeight());
    // The panel slides at 200 pixels a second. The min and max stop it exactly at the target, so a
    // long frame cannot carry it past.
    const float move = dt * 200.0f;
    if (m_fPanelOffset < m_fPanelOffsetTarget)
        m_fPanelOffset = std::min(m_fPanelOffsetTarget, m_fPanelOffset + move);
    else
        m_fPanelOffset = std::max(m_fPanelOffsetTarget, m_fPanelOffset - move);
    // The weapon panel's height places both panels, so switching the mode does not move the top
    // edge.
    const float panelHeight = m_pWeaponPanel ? static_cast<float>(m_pWeaponPanel->height) : 0.0f;
    const int32_t y = static_cast<int32_t>(H - panelHeight - 10.0f + m_fPanelOffset);
    const float fy = static_cast<float>(y);
    Sprite* panel = m_bWeaponMode ? m_pWeaponPanel : m_pItemPanel;
    if (panel)
        server->DrawSpriteOwnColor(panel, 26.0f, fy);
    m_iPanelX = 26;
    m_iPanelY = y;
    if (m_pHealthSprite)
        server->DrawSpriteOwnColor(m_pHealthSprite, 26.0f - m_pHealthSprite->width - 4.0f,
                                   H - m_pHealthSprite->height - 10.0f);
    DrawDetectionMeter(server, dt);
    GameUI::GetChoiceList().Draw(server, dt);
    GameUI::DrawHudActions(server);
    if (m_szWeaponName && HasFont(server, m_iFont)) {
        // The clip keeps a long name inside its field. Each push needs its pop before the next
        // text is drawn.
        server->PushTextClip(26 + m_iWeaponNameX, y + m_iWeaponNameY, 180, 10);
        server->DrawText(m_iFont, 26.0f + m_iWeaponNameX, fy + m_iWeaponNameY, 0xFF000000, m_szWeaponName);
        server->PopTextClip();
    }
    if (m_szAmmoText[0] && m_bAmmoVisible && HasFont(server, m_iFont)) {
        server->PushTextClip(26 + m_iAmmoTextX, y + m_iAmmoTextY, 66, 12);
        // A negative horizontal scale selects plain pixel drawing. Otherwise the scale is set
        // first and the position is passed as a fraction of the screen.
        if (m_fAmmoTextScaleX >= 0.0f) {
            server->SetTextScale(m_fAmmoTextScaleX, m_fAmmoTextScaleY);
            server->DrawTextScaled(m_iFont, (26.0f + m_iAmmoTextX) / W, (fy + m_iAmmoTextY - 0.5f) / H, 0xFF101010,
                                   m_szAmmoText);
        } else {
            server->DrawText(m_iFont, 26.0f + m_iAmmoTextX, fy + m_iAmmoTextY, 0xFF101010, m_szAmmoText);
        }
        server->PopTextClip();
    }
    if (m_pWeaponIcon) {
        int32_t dx = 0, dy = 0;
        // Centres the icon in a field of 154 by 43. An icon of 100x30 is moved by 27 and 6; one
        // too large for the field stays at the corner, since centring would give it a negative
        // offset.
        if (m_bWeaponIconCentred && m_pWeaponIcon->width <= 153 && m_pWeaponIcon->height <= 42) {
            dx = (154 - static_cast<int32_t>(m_pWeaponIcon->width)) >> 1;
            dy = (43 - static_cast<int32_t>(m_pWeaponIcon->height)) >> 1;
        }
        server->DrawSprite(m_pWeaponIcon, 29.0f + dx, fy + 130.0f + dy, 0xC8FFFFFF);
    }
    if (m_iHealthBar > 0 && m_pHealthSprite) {
        const float x0 = 26.0f - m_pHealthSprite->width;
        const float hh = static_cast<float>(m_pHealthSprite->height);
        // The bottom edge is fixed and the top rises by one pixel for each unit of m_iHealthBar.
        server->FillRect(Rect(x0, H - hh - m_iHealthBar + 50.0f, x0 + 6.0f, H - hh + 50.0f), 0xFF000000 | HUD_RED);
    }
    if (m_bActionKind && m_fActionProgress > 0.0f) {
        // The progress bar spans 30% to 70% of the width. At 1024 it starts at 307 and is 409
        // wide, so a progress of 0.5 fills 204.5 pixels inside the frame drawn 4 pixels outside
        // it.
        const int32_t gx = static_cast<int32_t>(W * 0.3f);
        const int32_t gy = static_cast<int32_t>(H * 0.92f);
        const int32_t gw = static_cast<int32_t>(W * 0.7f) - gx;
        const int32_t gb = static_cast<int32_t>(H * 0.01f + gy);
        DrawSkinFrame(server, gx - 4, gy - 4, gw + 8, gb - gy + 8, 0xFFFFFFFF);
        server->FillRect(Rect(static_cast<float>(gx), static_cast<float>(gy), gx + gw * m_fActionProgress,
                              static_cast<float>(gb)),
                         0xFF000000 | HUD_RED);
    }
}

namespace GameUI {

void LoadCrosshairSprites()
{
    HudCrosshair& s = g_Crosshair;
    // Adopt hands each new sprite to the shared reference, which releases it when replaced or
    // cleared.
    for (int i = 0; i < 4; ++i)
        s.crosshairSprites[i] = SharedRef<Sprite>::Adopt(CreateWholeTextureSprite(CROSSHAIR_TEXTURES[i], 32, 32));
    s.badCrosshairSprite = SharedRef<Sprite>::Adopt(CreateWholeTextureSprite("ui\\pricel_bad.dds", 32, 32));
}

Sprite* GetCrosshairSprite(int32_t style)
{
    return style >= 0 && style < 4 ? g_Crosshair.crosshairSprites[style].Get() : nullptr;
}

void ResetCrosshair()
{
    // Only the switches and the counter go back to their defaults; the loaded sprites stay.
    HudCrosshair& s = g_Crosshair;
    s.customCrosshair = false;
    s.crosshairOnTarget = false;
    s.hudCounter = -1;
    s.crosshairVisible = true;
    s.crosshairScale = 1.0f;
}

// Assigning a fresh state releases the sprites as well as resetting the switches. DrawCrosshair
// then draws nothing until the sprites are loaded again.
void ShutdownCrosshair() { g_Crosshair = HudCrosshair(); }

void Hud::ShowCrosshair(bool shown) { g_Crosshair.crosshairVisible = shown; }
void Hud::SetCustomCrosshair(bool on) { g_Crosshair.customCrosshair = on; }
void Hud::SetCrosshairOnTarget(bool on) { g_Crosshair.crosshairOnTarget = on; }
void SetCrosshairScale(float scale) { g_Crosshair.crosshairScale = scale; }
void Hud::SetHudCounter(int32_t value) { g_Crosshair.hudCounter = value; }

void DrawHud(float dt)
{
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!r_hud.GetBool() || !server || !render || !IsInitialized())
        return;
    // Must come before the size is read here and in the drawing functions, so that a changed
    // resolution takes effect in the same frame.
    SetScreenSize(render->GetWidth(), render->GetHeight());
    const float W = static_cast<float>(GetScreenWidth());
    const float H = static_cast<float>(GetScreenHeight());

    // An overlay takes the whole frame: neither the HUD nor the fade below is drawn, and the
    // message timers wait.
    if (DrawOverlay(dt))
        return;

    // Stays 0 outside the cut-scene layout, so the fade gets no letterbox height.
    float bar = 0.0f;
    if (IsLargeFontMode()) {
        DrawCutScene(server, dt, W, H, &bar);
    } else {
        // A background picture takes the crosshair's place, while the rest of the HUD is still
        // drawn over it.
        if (GetBackgroundPicture())
            DrawPicture(server, W, H);
        else
            DrawCrosshair(server, W, H);
        if (HudState* hud = GetHudState()) {
            // The detection meter is drawn either way. DrawPanel calls it itself, so calling it
            // here as well would advance it twice in a frame.
            if (IsHudPanelVisible())
                hud->DrawPanel(server, dt);
            else
                hud->DrawDetectionMeter(server, dt);
        }
        DrawDynamiteCharges();
        if (GetLevelMap())
            DrawLevelMap(*server, dt);
        if (IsSpeedometerShown())
            DrawSpeedometer(server);
        const int32_t counter = g_Crosshair.hudCounter;
        if (counter != -1 && HasFont(server, 0)) {
            char text[16];
            // The counter is padded to two digits: 7 is shown as 07/36.
            std::snprintf(text, sizeof(text), "%02d/36", counter);
            server->DrawText(0, static_cast<float>(static_cast<int32_t>(W * 0.1513671875f)),
                             static_cast<float>(static_cast<int32_t>(H * 0.2083333283662796f)), 0xFF191919, text);
        }
        DrawBlink(server, dt, W, H);
        DrawLargeMessageBand(server, dt, W, H);
        DrawSmallMessages(server, dt, W, H);
        DrawScreenEffects(dt);
    }
    // Drawn last so that it covers everything beneath it.
    DrawHudFade(server, dt, W, H, bar);
}

}  // namespace GameUI

}  // namespace Vask
