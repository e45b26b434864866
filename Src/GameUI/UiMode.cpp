// The screen-wide states of the game interface: the UI mode, the fade, the
// eye blink, the full-screen overlay, the background picture and the
// switches of the HUD.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/EventListener.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIState.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Vask {

namespace {

GameOverlayMaker g_OverlayMakers[4] = {};

// A picture name from a level script stays inside the interface folder.
bool IsPlainPictureName(const char* name)
{
    return !std::strstr(name, "..") && !std::strchr(name, '/') && !std::strchr(name, '\\') &&
           !std::strchr(name, ':');
}

}  // namespace

namespace GameUI {

void SetUiMode(bool enter, bool tag)
{
    GameUIState& s = GetGameUIState();
    Server* ui = GetGameUIServer();
    InputServer* input = GetInputServer();
    InputControl* control = input ? input->FindControl("actorcontrol") : nullptr;
    if (enter) {
        if (!s.gameMode)
            return;
        RenderServer* render = GetRenderServer();
        if (input && render)
            input->SetCursorPosition(render->GetWidth() / 2, render->GetHeight() / 2);
        if (g_GameUIAppLink->IsWindowed())
            g_GameUIAppLink->CentreSystemCursor();
        if (ui)
            ui->SetCursor(0);
        s.gameMode = false;
        s.uiModeTag = tag;
        if (g_GameUIAppLink->IsConsoleOpen())
            g_GameUIAppLink->HideConsole();
        if (control) {
            s.savedActorControl = control->enabled;
            control->enabled = false;
        }
        if (g_GameUIAppLink->IsPlayerControlActive())
            g_GameUIAppLink->OnPlayerControlUiMode();
        return;
    }
    if (s.gameMode)
        return;
    if (ui)
        ui->SetCursor(-1);
    s.gameMode = true;
    s.uiModeTag = false;
    if (g_GameUIAppLink->IsConsoleOpen())
        g_GameUIAppLink->HideConsole();
    if (control)
        control->enabled = s.savedActorControl;
}

bool IsUiMode() { return !GetGameUIState().gameMode; }
bool GetUiModeTag() { return GetGameUIState().uiModeTag; }

void StartFadeIn(float seconds)
{
    GameUIState& s = GetGameUIState();
    s.fadeTime = 0.0f;
    s.fadeActive = true;
    s.fadeOut = false;
    s.fadeDuration = seconds;
    s.fadeDelay = 0.0f;
    s.fadeHold = false;
    s.fadeListener = nullptr;
}

bool StartFadeOut(bool hold, float seconds, float delay)
{
    GameUIState& s = GetGameUIState();
    s.fadeTime = seconds;
    s.fadeDuration = seconds;
    s.fadeActive = true;
    s.fadeOut = true;
    s.fadeDelay = delay;
    s.fadeHold = hold;
    s.fadeListener = nullptr;
    return true;
}

void ResetFade()
{
    GameUIState& s = GetGameUIState();
    s.fadeTime = 0.0f;
    s.fadeOut = false;
    s.fadeDuration = 1.0f;
    s.fadeHold = false;
    s.fadeListener = nullptr;
    s.fadeActive = false;
}

void SetFadeListener(EventListener* listener) { GetGameUIState().fadeListener = listener; }

void SetFadeColour(int32_t red, int32_t green, int32_t blue)
{
    GetGameUIState().fadeColour = (static_cast<uint32_t>(red & 0xFF) << 16) |
                                  (static_cast<uint32_t>(green & 0xFF) << 8) | static_cast<uint32_t>(blue & 0xFF);
}

bool IsFadeActive() { return GetGameUIState().fadeActive; }

FadeStep AdvanceFade(float dt)
{
    GameUIState& s = GetGameUIState();
    FadeStep step = {0, false};
    if (s.fadeOut) {
        if (s.fadeDelay > 0.0f) {
            s.fadeDelay -= dt;
            return step;
        }
        s.fadeTime -= dt;
        if (s.fadeTime < 0.0f) {
            s.fadeTime = 0.0f;
            if (!s.fadeHold) {
                s.fadeActive = false;
                step.ended = true;
            }
        }
    } else {
        s.fadeTime += dt;
        if (s.fadeTime > s.fadeDuration) {
            s.fadeTime = s.fadeDuration;
            s.fadeActive = false;
            step.ended = true;
        }
    }
    // A fade of no length is at its end at once: covered after a fade-out,
    // clear after a fade-in.
    const float covered = s.fadeDuration > 0.0f ? 1.0f - s.fadeTime / s.fadeDuration : (s.fadeOut ? 1.0f : 0.0f);
    step.alpha = static_cast<uint32_t>(std::max(0.0f, std::min(1.0f, covered)) * 255.0f);
    return step;
}

void DrawFade(float dt)
{
    GameUIState& s = GetGameUIState();
    Server* ui = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!s.fadeActive || !ui || !render)
        return;
    const FadeStep step = AdvanceFade(dt);
    ui->FillRect({0.0f, 0.0f, static_cast<float>(render->GetWidth()), static_cast<float>(render->GetHeight())},
                 step.alpha << 24);
}

void StartBlink()
{
    GameUIState& s = GetGameUIState();
    s.blinkActive = true;
    s.blinkClosing = true;
    s.blinkTime = 0.15f;
}

bool IsBlinking() { return GetGameUIState().blinkActive; }

void RegisterOverlay(int32_t kind, GameOverlayMaker maker)
{
    if (kind >= 1 && kind <= 3)
        g_OverlayMakers[kind] = maker;
}

void SetOverlay(int32_t kind, const char* argument)
{
    GameUIState& s = GetGameUIState();
    if (s.overlaysLocked) {
        s.pendingOverlay = kind;
        return;
    }
    if (s.overlay && s.overlay->GetKind() == kind)
        return;
    s.overlay.reset();
    GameOverlayMaker maker = kind >= 1 && kind <= 3 ? g_OverlayMakers[kind] : nullptr;
    if (!maker)
        return;
    s.overlay.reset(maker());
    if (s.overlay && !s.overlay->Open(argument))
        s.overlay.reset();
}

int32_t GetOverlayKind()
{
    GameUIState& s = GetGameUIState();
    return s.overlay ? s.overlay->GetKind() : 0;
}

GameOverlay* GetOverlay() { return GetGameUIState().overlay.get(); }

bool SetBackgroundPicture(const char* name)
{
    GameUIState& s = GetGameUIState();
    if (!name) {
        if (s.backgroundPicture)
            s.backgroundPicture->Release();
        s.backgroundPicture = nullptr;
        return true;
    }
    if (!*name)
        return false;
    if (!IsPlainPictureName(name)) {
        LogMessage("WARNING: Refused background picture <%s>", name);
        return false;
    }
    if (s.backgroundPicture)
        s.backgroundPicture->Release();
    s.backgroundPicture = nullptr;
    const std::string texture = std::string("ui:") + name + ".dds";
    Sprite* picture = new Sprite();
    picture->Create(texture.c_str(), 1024, 768, 1);
    if (!picture->texture) {
        picture->Release();
        return false;
    }
    const SpriteRect rect = {0, 0, 1024, 768};
    picture->SetLayer(0, nullptr, &rect);
    s.backgroundPicture = picture;
    return true;
}

Sprite* GetBackgroundPicture() { return GetGameUIState().backgroundPicture; }

void EnableHud(bool on)
{
    r_hud.SetBool(on);
    GetGameUIState().hudPanelVisible = on;
}

void ShowHudPanel(bool on) { GetGameUIState().hudPanelVisible = on; }
bool IsHudPanelVisible() { return GetGameUIState().hudPanelVisible; }
void EnableWindowAnimation(bool on) { GetGameUIState().windowAnimations = on; }
bool AreWindowAnimationsOn() { return GetGameUIState().windowAnimations; }
void SetLargeFontMode(bool on) { GetGameUIState().largeFontMode = on; }
bool IsLargeFontMode() { return GetGameUIState().largeFontMode; }
void SetHelpOpen(bool open) { GetGameUIState().helpOpen = open; }

}  // namespace GameUI

}  // namespace Vask
