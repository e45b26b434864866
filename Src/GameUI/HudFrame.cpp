// The head-up display's frame: the overlay or the HUD with its crosshair,
// weapon panel, widgets, messages, blink, screen effects and fade, or the
// letterboxed presentation of a cut-scene. Every HUD timer advances here
// only.
#include "Core/ConVar.h"
#include "Core/EventListener.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIState.h"
#include "GameUI/HudState.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr uint32_t HUD_RED = 0x370000u;

UIRect Rect(float left, float top, float right, float bottom) { return {left, top, right, bottom}; }

void DrawSpriteBox(Server* server, Sprite* sprite, float x, float y, float w, float h, uint32_t colour)
{
    server->DrawSpriteStretchedColor(sprite, Rect(x, y, x + w, y + h), colour);
}

void DrawCrosshair(Server* server, float W, float H)
{
    GameUIState& s = GetGameUIState();
    if (!s.crosshairSprites[0] || !s.crosshairVisible || s.helpOpen)
        return;
    int32_t style = hud_pricel.GetInt();
    if (style < 0 || style > 3 || !s.crosshairSprites[style] || !s.crosshairSprites[style]->texture)
        style = 0;
    const float k = hud_pricelusesize.GetBool() && !s.customCrosshair ? s.crosshairScale : 1.0f;
    const int32_t size = std::max(18, static_cast<int32_t>(W / 1024.0f * 24.0f * k * s.crosshairSize));
    const float x0 = static_cast<float>((static_cast<int32_t>(W) >> 1) - (size >> 1));
    const float y0 = static_cast<float>((static_cast<int32_t>(H) >> 1) - (size >> 1));
    const float fs = static_cast<float>(size);
    if (s.customCrosshair && s.badCrosshairSprite && s.badCrosshairSprite->texture)
        DrawSpriteBox(server, s.badCrosshairSprite.Get(), x0, y0, fs, fs, s.badCrosshairSprite->color);
    else
        DrawSpriteBox(server, s.crosshairSprites[style].Get(), x0, y0, fs, fs,
                      s.crosshairOnTarget ? 0xFFFF0000u : 0xFFFFFFFFu);
}

void DrawPicture(Server* server, float W, float H)
{
    Sprite* picture = GetGameUIState().backgroundPicture;
    const int32_t wp = static_cast<int32_t>(H / 0.75f);
    if (wp >= static_cast<int32_t>(W)) {
        DrawSpriteBox(server, picture, 0.0f, 0.0f, W, H, 0xFFFFFFFF);
        return;
    }
    const int32_t side = (static_cast<int32_t>(W) - wp) >> 1;
    if (side > 0) {
        server->FillRect(Rect(0.0f, 0.0f, static_cast<float>(side + 1), H), OPAQUE_BLACK);
        server->FillRect(Rect(W - static_cast<float>(side + 1), 0.0f, W, H), OPAQUE_BLACK);
    }
    DrawSpriteBox(server, picture, static_cast<float>(side), 0.0f, static_cast<float>(wp), H, 0xFFFFFFFF);
}

void DrawActions(Server* server)
{
    const GameUIState& s = GetGameUIState();
    const int32_t count = s.hudActions.Count();
    const int32_t k = s.selectedAction;
    if (count == 0 || k == -1)
        return;
    const int32_t start = count == 1 ? k - 2 : k - 1;
    float rowY = 260.0f;
    for (int32_t index = start; index < start + 3 && index < count; ++index, rowY += 45.0f) {
        if (index < 0)
            continue;
        Sprite* icon = s.hudActions[index].icon;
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
            DrawSpriteBox(server, icon, 10.0f + (67.0f - w) * 0.5f, rowY + (40.0f - h) * 0.5f, w, h, 0xFFFFFFFF);
            continue;
        }
        if (slot) {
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

void DrawBlink(Server* server, float dt, float W, float H)
{
    GameUIState& s = GetGameUIState();
    if (!s.blinkActive)
        return;
    if (s.blinkClosing) {
        s.blinkTime -= dt;
        if (s.blinkTime < 0.0f) {
            s.blinkTime = 0.0f;
            s.blinkClosing = false;
        }
    } else {
        s.blinkTime += dt;
        if (s.blinkTime > 0.15f) {
            s.blinkTime = 0.15f;
            s.blinkActive = false;
            return;
        }
    }
    const float f = 1.0f - s.blinkTime / 0.15f;
    const float h2 = static_cast<float>(static_cast<int32_t>(H) / 2);
    server->FillRect(Rect(0.0f, 0.0f, W, h2 * f), OPAQUE_BLACK);
    server->FillRect(Rect(0.0f, H - h2 * f, W, H), OPAQUE_BLACK);
}

// The band of the large message in the middle of the HUD.
void DrawLargeMessageBand(Server* server, float dt, float W, float H)
{
    GameUIState& s = GetGameUIState();
    if (s.largeMessageLines.Count() == 0)
        return;
    s.largeMessageTimeLeft -= dt;
    float a = s.largeMessageDuration > 0.0f ? std::min(1.0f, s.largeMessageTimeLeft / (s.largeMessageDuration * 0.6f))
                                            : 0.0f;
    const bool ended = s.largeMessageTimeLeft < 0.0f || s.largeMessageDuration <= 0.0f;
    if (ended) {
        GameUI::ClearLargeMessages();
        a = 0.0f;
    }
    server->FillRect(Rect(0.0f, 50.0f, W, static_cast<float>(s.largeMessageHeight + 70)),
                     static_cast<uint32_t>(a * 128.0f) << 24);
    if (ended)
        return;
    const uint32_t A = static_cast<uint32_t>(a * 255.0f) << 24;
    const int32_t font = s.largeMessageScaled ? 4 : 3;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    float y = 60.0f;
    if (s.largeMessageScaled)
        server->SetTextScale(fh / 1600.0f, fh / 1200.0f);
    for (int32_t i = 0; i < s.largeMessageLines.Count(); ++i) {
        const char* line = s.largeMessageLines[i].c_str();
        const uint32_t colour = (s.largeMessageLineColours[i] & 0xFFFFFF) | A;
        int32_t size[2];
        MeasureHudText(server, font, line, size, s.largeMessageScaled);
        const int32_t x = (static_cast<int32_t>(W) - size[0]) >> 1;
        if (s.largeMessageScaled) {
            server->DrawTextScaled(font, static_cast<float>(x) / W, y / H, colour, line);
            y = static_cast<float>(static_cast<int32_t>(y + H * fh / 1200.0f));
        } else {
            server->DrawText(font, static_cast<float>(x), y, colour, line);
            y += fh;
        }
    }
}

bool IsIconMark(char c) { return c == '!' || c == '?' || c == '@'; }

void DrawSmallMessages(Server* server, float dt, float W, float H)
{
    GameUIState& s = GetGameUIState();
    SmallMessageRing* ring = s.smallMessages.get();
    if (!ring || ring->count == 0 || s.helpOpen)
        return;
    const bool scaled = s.smallMessageScaled;
    const int32_t font = scaled ? 5 : 0;
    if (!HasFont(server, font))
        return;
    const float fh = static_cast<float>(GetFontHeight(server, font));
    float step = fh;
    if (scaled) {
        server->SetTextScale(fh / 1536.0f, fh / 1152.0f);
        step = std::ceil(H * fh / 1152.0f);
    }
    const float m = s.speedometerVehicle ? H / 600.0f : 1.0f;
    const float base = H - static_cast<float>(static_cast<int32_t>(m * 220.0f));
    int32_t iconSize = static_cast<int32_t>(H * 14.0f / 768.0f);
    if (iconSize & 1)
        ++iconSize;
    const float x = H >= 768.0f ? static_cast<float>(iconSize + 10) : 20.0f;

    int32_t live = 0;
    bool icons = false;
    bool expired = false;
    for (int32_t k = 0; k < ring->count; ++k) {
        SmallMessage& message = ring->At(k);
        message.timeLeft -= dt;
        if (message.timeLeft > 0.0f) {
            ++live;
            icons = icons || IsIconMark(message.text.c_str()[0]);
        } else {
            expired = true;
        }
    }
    if (expired)
        while (ring->count > 0 && ring->At(0).timeLeft <= 0.0f) {
            ring->head = (ring->head + 1) % SMALL_MESSAGE_SLOTS;
            --ring->count;
        }

    const float top = base - static_cast<float>(live) * step;
    const int32_t shadow = scaled ? std::max(1, static_cast<int32_t>(W / 1024.0f)) : 1;
    float y = top;
    for (int32_t k = 0; k < ring->count; ++k, y += step) {
        const SmallMessage& message = ring->At(k);
        // A message of no length is not shown.
        const float f = message.duration > 0.0f ? message.timeLeft / (message.duration * 0.6f) : 0.0f;
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(f * 255.0f), 0, 255));
        char buffer[384];
        const char* text = message.text.c_str();
        if (message.actionIndex != -1) {
            FormatChecked(buffer, sizeof(buffer), text, "s", g_GameUIAppLink->GetActionKeyName(message.actionIndex));
            text = buffer;
        }
        if (IsIconMark(*text))
            ++text;
        uint32_t colour = 0x00FFFFFF;
        if (*text == '&') {
            ++text;
            colour = message.colour & 0xFFFFFF;
        }
        colour |= alpha << 24;
        const uint32_t shade = (alpha / 2) << 24;
        if (scaled) {
            server->DrawTextScaled(font, (x + shadow) / W, (y + shadow) / H, shade, text);
            server->DrawTextScaled(font, x / W, y / H, colour, text);
        } else {
            server->DrawText(font, x + 1.0f, y + 1.0f, shade, text);
            server->DrawText(font, x, y, colour, text);
        }
    }
    if (!icons)
        return;
    y = static_cast<float>(static_cast<int32_t>(top));
    for (int32_t k = 0; k < ring->count; ++k, y += step) {
        const SmallMessage& message = ring->At(k);
        const char mark = message.text.c_str()[0];
        Sprite* icon = mark == '!' ? s.markerSpriteZ : mark == '?' ? s.markerSpriteV : mark == '@' ? s.markerSpriteF
                                                                                                  : nullptr;
        if (!icon)
            continue;
        const float f = message.duration > 0.0f ? message.timeLeft / (message.duration * 0.6f) : 0.0f;
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(f * 255.0f), 0, 255));
        const uint32_t colour = (message.colour & 0xFFFFFF) | (alpha << 24);
        if (scaled)
            server->DrawSpriteStretchedColor(icon, Rect(x - iconSize - 3.0f, y, x - 3.0f, y + iconSize), colour);
        else
            server->DrawSpriteStretchedColor(icon, Rect(x - 17.0f, y, x - 3.0f, y + 14.0f), colour);
    }
}

void DrawCutScene(Server* server, float dt, float W, float H, float* bar)
{
    GameUIState& s = GetGameUIState();
    const float r = (H / W) / 0.75f;
    *bar = r * r_hudcsf.GetFloat();
    if (*bar > 0.0f) {
        server->FillRect(Rect(0.0f, 0.0f, W, *bar * H), OPAQUE_BLACK);
        server->FillRect(Rect(0.0f, (1.0f - *bar) * H, W, H), OPAQUE_BLACK);
    }
    if (s.backgroundPicture)
        DrawSpriteBox(server, s.backgroundPicture, 0.0f, H * *bar * 0.5f, W, H * (1.0f - *bar * 0.5f) - H * *bar * 0.5f,
                      0xFFFFFFFF);
    const int32_t b = static_cast<int32_t>(*bar * 600.0f - 10.0f);
    const int32_t t = static_cast<int32_t>(static_cast<float>(GameUI::GetLargeMessagesHeight(server)) / H * 600.0f);
    const int32_t o = t < b ? (b - t) / 2 : 5;
    GameUI::DrawLargeMessages(server, dt, o - b + 590);
    GameUI::DrawScreenEffects(dt);
}

void DrawHudFade(Server* server, float dt, float W, float H, float bar)
{
    GameUIState& s = GetGameUIState();
    if (!s.fadeActive)
        return;
    const bool fadeIn = !s.fadeOut;
    const GameUI::FadeStep step = GameUI::AdvanceFade(dt);
    if (step.ended && s.fadeListener) {
        EventListener* listener = s.fadeListener;
        s.fadeListener = nullptr;
        listener->OnEvent(FADE_END_EVENT, fadeIn ? 1 : 0, 0);
    }
    const uint32_t colour = (s.fadeColour & 0xFFFFFF) | (step.alpha << 24);
    if (s.largeFontMode && bar > 0.0f)
        server->FillRect(Rect(0.0f, bar * H, W, (1.0f - bar) * H), colour);
    else
        server->FillRect(Rect(0.0f, 0.0f, W, H), colour);
}

}  // namespace

void HudState::DrawPanel(Server* server, float dt)
{
    const GameUIState& s = GetGameUIState();
    const float W = static_cast<float>(s.screenWidth);
    const float H = static_cast<float>(s.screenHeight);
    const float move = dt * 200.0f;
    if (panelOffset < panelOffsetTarget)
        panelOffset = std::min(panelOffsetTarget, panelOffset + move);
    else
        panelOffset = std::max(panelOffsetTarget, panelOffset - move);
    const float panelHeight = weaponPanel ? static_cast<float>(weaponPanel->height) : 0.0f;
    const int32_t y = static_cast<int32_t>(H - panelHeight - 10.0f + panelOffset);
    const float fy = static_cast<float>(y);
    Sprite* panel = weaponMode ? weaponPanel : itemPanel;
    if (panel)
        server->DrawSpriteOwnColor(panel, 26.0f, fy);
    panelX = 26;
    panelY = y;
    if (healthSprite)
        server->DrawSpriteOwnColor(healthSprite, 26.0f - healthSprite->width - 4.0f, H - healthSprite->height - 10.0f);
    DrawDetectionMeter(server, dt);
    GetGameUIState().choiceList.Draw(server, dt);
    DrawActions(server);
    if (weaponName && HasFont(server, hudFont)) {
        server->PushTextClip(26 + weaponNameX, y + weaponNameY, 180, 10);
        server->DrawText(hudFont, 26.0f + weaponNameX, fy + weaponNameY, 0xFF000000, weaponName);
        server->PopTextClip();
    }
    if (ammoText[0] && ammoVisible && HasFont(server, hudFont)) {
        server->PushTextClip(26 + ammoTextX, y + ammoTextY, 66, 12);
        if (ammoTextScaleX >= 0.0f) {
            server->SetTextScale(ammoTextScaleX, ammoTextScaleY);
            server->DrawTextScaled(hudFont, (26.0f + ammoTextX) / W, (fy + ammoTextY - 0.5f) / H, 0xFF101010,
                                   ammoText);
        } else {
            server->DrawText(hudFont, 26.0f + ammoTextX, fy + ammoTextY, 0xFF101010, ammoText);
        }
        server->PopTextClip();
    }
    if (weaponIcon) {
        int32_t dx = 0, dy = 0;
        if (weaponIconCentred && weaponIcon->width <= 153 && weaponIcon->height <= 42) {
            dx = (154 - static_cast<int32_t>(weaponIcon->width)) >> 1;
            dy = (43 - static_cast<int32_t>(weaponIcon->height)) >> 1;
        }
        server->DrawSprite(weaponIcon, 29.0f + dx, fy + 130.0f + dy, 0xC8FFFFFF);
    }
    if (healthBar > 0 && healthSprite) {
        const float x0 = 26.0f - healthSprite->width;
        const float hh = static_cast<float>(healthSprite->height);
        server->FillRect(Rect(x0, H - hh - healthBar + 50.0f, x0 + 6.0f, H - hh + 50.0f), 0xFF000000 | HUD_RED);
    }
    if (actionKind && actionProgress > 0.0f) {
        const int32_t gx = static_cast<int32_t>(W * 0.3f);
        const int32_t gy = static_cast<int32_t>(H * 0.92f);
        const int32_t gw = static_cast<int32_t>(W * 0.7f) - gx;
        const int32_t gb = static_cast<int32_t>(H * 0.01f + gy);
        DrawSkinFrame(server, gx - 4, gy - 4, gw + 8, gb - gy + 8, 0xFFFFFFFF);
        server->FillRect(Rect(static_cast<float>(gx), static_cast<float>(gy), gx + gw * actionProgress,
                              static_cast<float>(gb)),
                         0xFF000000 | HUD_RED);
    }
}

namespace GameUI {

void DrawHud(float dt)
{
    GameUIState& s = GetGameUIState();
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!r_hud.GetBool() || !server || !render || !s.initialized)
        return;
    s.screenWidth = render->GetWidth();
    s.screenHeight = render->GetHeight();
    const float W = static_cast<float>(s.screenWidth);
    const float H = static_cast<float>(s.screenHeight);

    if (s.overlay) {
        s.overlaysLocked = true;
        s.overlay->Draw(dt);
        s.overlaysLocked = false;
        if (s.pendingOverlay == -1)
            return;
        const int32_t kind = s.pendingOverlay;
        s.pendingOverlay = -1;
        SetOverlay(kind, nullptr);
    }

    float bar = 0.0f;
    if (s.largeFontMode) {
        DrawCutScene(server, dt, W, H, &bar);
    } else {
        if (s.backgroundPicture)
            DrawPicture(server, W, H);
        else
            DrawCrosshair(server, W, H);
        if (HudState* hud = s.hudState.get()) {
            if (s.hudPanelVisible)
                hud->DrawPanel(server, dt);
            else
                hud->DrawDetectionMeter(server, dt);
        }
        DrawDynamiteCharges();
        if (s.levelMap)
            DrawLevelMap(*server, dt);
        if (s.speedometerVehicle)
            DrawSpeedometer(server);
        if (s.hudCounter != -1 && HasFont(server, 0)) {
            char text[16];
            std::snprintf(text, sizeof(text), "%02d/36", s.hudCounter);
            server->DrawText(0, static_cast<float>(static_cast<int32_t>(W * 0.1513671875f)),
                             static_cast<float>(static_cast<int32_t>(H * 0.2083333283662796f)), 0xFF191919, text);
        }
        DrawBlink(server, dt, W, H);
        DrawLargeMessageBand(server, dt, W, H);
        DrawSmallMessages(server, dt, W, H);
        DrawScreenEffects(dt);
    }
    DrawHudFade(server, dt, W, H, bar);
}

}  // namespace GameUI

}  // namespace Vask
