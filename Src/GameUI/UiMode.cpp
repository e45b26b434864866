// The screen-wide states of the game interface: the UI mode, the fade, the
// eye blink, the full-screen overlay, the background picture and the
// switches of the HUD.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/EventListener.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace Vask {

namespace {

// Indexed directly by overlay kind. RegisterOverlay accepts only 1 to 3, so slot 0 stays empty.
GameOverlayMaker g_OverlayMakers[4] = {};

constexpr uint32_t COVER_BLACK = 0xFF000000u;

// The screen-wide states from GameUI::Initialize to GameUI::Shutdown.
struct UiModeState {
    bool gameMode = true;
    // The state of "actorcontrol" before the UI mode was entered, put back on leaving.
    bool savedActorControl = true;
    bool uiModeTag = false;
    bool fadeActive = false;
    bool fadeOut = false;
    // Runs up from 0 in a fade-in and down from fadeDuration in a fade-out, so in both a time of 0
    // means fully covered.
    float fadeTime = 0.0f;
    float fadeDuration = 1.0f;
    float fadeDelay = 0.0f;
    bool fadeHold = false;
    uint32_t fadeColour = 0;
    EventListener* fadeListener = nullptr;
    bool blinkActive = false;
    bool blinkClosing = false;
    // How far the eye is open: 0.15 is fully open, 0 is shut.
    float blinkTime = 0.0f;
    std::unique_ptr<GameOverlay> overlay;
    // While the overlay draws, a new overlay waits for the end of its frame.
    bool overlaysLocked = false;
    // -1 means that nothing waits. 0 is a real request, which closes the overlay.
    int32_t pendingOverlay = -1;
    Sprite* backgroundPicture = nullptr;
    bool largeFontMode = false;
    bool hudPanelVisible = true;
    bool windowAnimations = true;
};

UiModeState g_UiMode;

// A picture name from a level script stays inside the interface folder.
bool IsPlainPictureName(const char* name)
{
    // Separators, drive colons and ".." are refused, because the name is later joined into a "ui:"
    // path.
    return !std::strstr(name, "..") && !std::strchr(name, '/') && !std::strchr(name, '\\') &&
           !std::strchr(name, ':');
}

}  // namespace

namespace GameUI {

// Only a real change of mode does anything. A second enter returns before control->enabled is
// saved again; otherwise the saved value would become false and leaving would not turn the control
// back on. It also leaves the first tag in place.
void SetUiMode(bool enter, bool tag)
{
    UiModeState& s = g_UiMode;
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
            // Must be read before the next line switches the control off.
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

bool IsUiMode() { return !g_UiMode.gameMode; }
bool GetUiModeTag() { return g_UiMode.uiModeTag; }

// Starting a fade drops the listener, so SetFadeListener has to be called after this or after
// StartFadeOut.
void Hud::StartFadeIn(float seconds)
{
    UiModeState& s = g_UiMode;
    s.fadeTime = 0.0f;
    s.fadeActive = true;
    s.fadeOut = false;
    s.fadeDuration = seconds;
    s.fadeDelay = 0.0f;
    s.fadeHold = false;
    s.fadeListener = nullptr;
}

// The time starts full and runs down once the delay is over. With hold set, the screen stays
// covered until another fade or ResetFade.
bool Hud::StartFadeOut(bool hold, float seconds, float delay)
{
    UiModeState& s = g_UiMode;
    s.fadeTime = seconds;
    s.fadeDuration = seconds;
    s.fadeActive = true;
    s.fadeOut = true;
    s.fadeDelay = delay;
    s.fadeHold = hold;
    s.fadeListener = nullptr;
    return true;
}

// Stops the fade at once. The listener is dropped without hearing FADE_END_EVENT, and the fade
// colour is kept.
void ResetFade()
{
    UiModeState& s = g_UiMode;
    s.fadeTime = 0.0f;
    s.fadeOut = false;
    s.fadeDuration = 1.0f;
    s.fadeHold = false;
    s.fadeListener = nullptr;
    s.fadeActive = false;
}

void Hud::SetFadeListener(EventListener* listener) { g_UiMode.fadeListener = listener; }

// Only the low byte of each part counts, so 256 becomes 0. The top byte stays zero for DrawHudFade
// to fill with the alpha.
void Hud::SetFadeColour(int32_t red, int32_t green, int32_t blue)
{
    g_UiMode.fadeColour = (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
                          static_cast<uint32_t>(blue & 0xFF);
}

bool IsFadeActive() { return g_UiMode.fadeActive; }

// Moves the one shared fade on by dt and returns the cover's alpha, with ended set in the step
// that finishes it. DrawFade and DrawHudFade both call it, so each of them advances the same
// clock.
FadeStep AdvanceFade(float dt)
{
    UiModeState& s = g_UiMode;
    FadeStep step = {0, false};
    if (s.fadeOut) {
        if (s.fadeDelay > 0.0f) {
            // Time beyond the delay is not carried over: a delay of 0.1 and a dt of 0.25 still
            // return a clear step, and the fade begins with the next call.
            s.fadeDelay -= dt;
            return step;
        }
        s.fadeTime -= dt;
        if (s.fadeTime < 0.0f) {
            s.fadeTime = 0.0f;
            // A held fade-out stays active at time 0 with alpha 255 and does not report an end, so
            // its listener is not called.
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
    // With 0.5 seconds left of a 2 second fade-out, covered is 0.75 and the alpha is 191, the
    // fraction being cut off.
    step.alpha = static_cast<uint32_t>(std::max(0.0f, std::min(1.0f, covered)) * 255.0f);
    return step;
}

// Covers with black whatever fadeColour holds, and does not tell the listener when the fade ends.
void DrawFade(float dt)
{
    UiModeState& s = g_UiMode;
    Server* ui = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!s.fadeActive || !ui || !render)
        return;
    const FadeStep step = AdvanceFade(dt);
    ui->FillRect({0.0f, 0.0f, static_cast<float>(render->GetWidth()), static_cast<float>(render->GetHeight())},
                 step.alpha << 24);
}

void Hud::StartBlink()
{
    UiModeState& s = g_UiMode;
    s.blinkActive = true;
    s.blinkClosing = true;
    s.blinkTime = 0.15f;
}

bool IsBlinking() { return g_UiMode.blinkActive; }

void RegisterOverlay(int32_t kind, GameOverlayMaker maker)
{
    if (kind >= 1 && kind <= 3)
        g_OverlayMakers[kind] = maker;
}

// Closes the present overlay and opens one of the given kind. A kind without a maker, such as 0,
// just closes it, and asking for the kind already shown leaves it running, even with another
// argument.
void Hud::SetOverlay(int32_t kind, const char* argument)
{
    UiModeState& s = g_UiMode;
    if (s.overlaysLocked) {
        // Only the kind is kept, not the argument, and a later request in the same frame replaces
        // an earlier one.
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
    // An overlay that fails to open is destroyed at once, so GetOverlayKind then gives 0.
    if (s.overlay && !s.overlay->Open(argument))
        s.overlay.reset();
}

int32_t GetOverlayKind()
{
    UiModeState& s = g_UiMode;
    return s.overlay ? s.overlay->GetKind() : 0;
}

GameOverlay* GetOverlay() { return g_UiMode.overlay.get(); }

// Null removes the picture and counts as success. An empty or refused name leaves the old picture,
// but a file that fails to load leaves none, since the old one is released before loading.
bool Hud::SetBackgroundPicture(const char* name)
{
    UiModeState& s = g_UiMode;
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

Sprite* GetBackgroundPicture() { return g_UiMode.backgroundPicture; }

// Switches both the console variable and the panel, whereas ShowHudPanel touches only the panel.
void EnableHud(bool on)
{
    r_hud.SetBool(on);
    g_UiMode.hudPanelVisible = on;
}

void Hud::ShowHudPanel(bool on) { g_UiMode.hudPanelVisible = on; }
bool IsHudPanelVisible() { return g_UiMode.hudPanelVisible; }
void EnableWindowAnimation(bool on) { g_UiMode.windowAnimations = on; }
bool AreWindowAnimationsOn() { return g_UiMode.windowAnimations; }
void Hud::SetLargeFontMode(bool on) { g_UiMode.largeFontMode = on; }
bool IsLargeFontMode() { return g_UiMode.largeFontMode; }

// True means that an overlay drew and stays; false means that there was none or that it was
// switched after drawing.
bool DrawOverlay(float dt)
{
    UiModeState& s = g_UiMode;
    if (!s.overlay)
        return false;
    // The overlay's own Draw may ask for another one. Without the lock SetOverlay would destroy
    // the object whose method is still running.
    s.overlaysLocked = true;
    s.overlay->Draw(dt);
    s.overlaysLocked = false;
    if (s.pendingOverlay == -1)
        return true;
    const int32_t kind = s.pendingOverlay;
    // Cleared, and the lock already lifted, before SetOverlay runs; otherwise the request would
    // only be queued again.
    s.pendingOverlay = -1;
    GetHud().SetOverlay(kind, nullptr);
    return false;
}

void DrawBlink(Server* server, float dt, float W, float H)
{
    UiModeState& s = g_UiMode;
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
            // The eye is fully open again, so the blink ends without drawing the bars.
            s.blinkActive = false;
            return;
        }
    }
    // f is 0 with the eye open and 1 with it shut. At a height of 600 and a blinkTime of 0.075 it
    // is 0.5, so each bar is 150 pixels high.
    const float f = 1.0f - s.blinkTime / 0.15f;
    const float h2 = static_cast<float>(static_cast<int32_t>(H) / 2);
    server->FillRect({0.0f, 0.0f, W, h2 * f}, COVER_BLACK);
    server->FillRect({0.0f, H - h2 * f, W, H}, COVER_BLACK);
}

void DrawHudFade(Server* server, float dt, float W, float H, float bar)
{
    UiModeState& s = g_UiMode;
    if (!s.fadeActive)
        return;
    // Read before the listener runs, because the listener may start a fade the other way.
    const bool fadeIn = !s.fadeOut;
    const FadeStep step = AdvanceFade(dt);
    if (step.ended && s.fadeListener) {
        EventListener* listener = s.fadeListener;
        // Cleared before the call, so a listener set from within OnEvent is not wiped afterwards.
        s.fadeListener = nullptr;
        listener->OnEvent(FADE_END_EVENT, fadeIn ? 1 : 0, 0);
    }
    const uint32_t colour = (s.fadeColour & 0xFFFFFF) | (step.alpha << 24);
    // In large font mode the bands at the top and bottom stay uncovered: a bar of 0.1 at a height
    // of 600 fills only from 60 to 540.
    if (s.largeFontMode && bar > 0.0f)
        server->FillRect({0.0f, bar * H, W, (1.0f - bar) * H}, colour);
    else
        server->FillRect({0.0f, 0.0f, W, H}, colour);
}


// The picture is a plain pointer, so it must be released by hand before the fresh state overwrites
// it. A running fade ends without calling its listener.
void ShutdownUiMode()
{
    UiModeState& s = g_UiMode;
    s.overlay.reset();
    if (s.backgroundPicture)
        s.backgroundPicture->Release();
    g_UiMode = UiModeState();
}

}  // namespace GameUI

}  // namespace Vask
