// The help window "helptip" ('HELP'): rich-text pages over the paused game,
// the HUD off and the world and the screen dimmed.
#include "Core/ConVar.h"
#include "Game/level/Level.h"
#include "Game/level/LevelController.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MissionWindows.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/RichText.h"
#include "UI/Server.h"

namespace Vask {

namespace {

// Opens, drives and closes a modal help page. Hud::ShowHelp is the one entry: a page opens the
// window or replaces its text, while null or an empty string closes it and undoes the pause, the
// hidden HUD and the screen effects. g_Help receives the window's events, keeps borrowed pointers
// to the controls it finds by code, and sends Escape and the RBUT click back to ShowHelp(nullptr),
// so that each way out restores the same state. The HUD switch must be saved before it is turned
// off, and the page text is set after creation has filled pageText.
constexpr int32_t HELP_KEY_ESCAPE = 1;
constexpr int32_t HELP_EFFECT_NOISE = 0;
constexpr int32_t HELP_EFFECT_LINES = 1;
constexpr int32_t RICHTEXT_EVENT_RIGHT_CLICK = 2707;

class HelpWindow : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }
    // Takes Escape before the controls see it. Returning true marks the event as used; other keys
    // go on to the window.
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (event.key != HELP_KEY_ESCAPE)
            return false;
        GameUI::GetHud().ShowHelp(nullptr);
        return true;
    }
    bool OnEvent(const WindowEvent& event) override
    {
        switch (event.code) {
        case WINDOW_EVENT_CREATED:
            // The parent test keeps a creation event for a nested window from replacing the stored
            // top-level pointers.
            if (event.window && event.window->GetParent() == nullptr)
                OnCreated(event.window);
            break;
        case WINDOW_EVENT_DESTROYED:
            // The pointers are borrowed from the window tree, so they are dropped together.
            // PostDraw and ShowHelp test them before use.
            if (event.window == window) {
                window = nullptr;
                pageText = nullptr;
                backing = nullptr;
            }
            break;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("RBUT"))
                GameUI::GetHud().ShowHelp(nullptr);
            break;
        case RICHTEXT_EVENT_RIGHT_CLICK:
            GameUI::PlayUiSound(2);
            // A right click goes back a page inside the text control and leaves the window open.
            if (pageText)
                pageText->HandleMessage(RICHTEXT_MSG_BACK, 0, 0);
            break;
        default:
            break;
        }
        return false;
    }
    void PostDraw(Server* server, Window* drawn) override
    {
        // Only the help window's own draw passes, and a hidden or disabled backing paints nothing.
        if (!server || drawn != window || !backing || backing->IsHidden() || backing->IsDisabled())
            return;
        server->FillRect({static_cast<float>(backing->GetAbsX()), static_cast<float>(backing->GetAbsY()),
                          static_cast<float>(backing->GetAbsX() + backing->GetWidth()),
                          static_cast<float>(backing->GetAbsY() + backing->GetHeight())},
                         backing->GetWindowColor());
    }

    void OnCreated(Window* created)
    {
        window = created;
        RenderServer* render = GetRenderServer();
        const int32_t w = render ? render->GetWidth() : 800;
        const int32_t h = render ? render->GetHeight() : 600;
        if (Window* close = created->FindChild(MenuWindowCode("RBUT"))) {
            close->SetTextScale(true, 1840.0f, 1380.0f);
            if (auto* button = dynamic_cast<Button*>(close))
                button->exStyles |= BUTTON_HIGHLIGHT_RECT;
        }
        created->SetFlags(created->GetFlags() | WINDOW_ARROW_FOCUS);
        created->FocusFirstChild();
        backing = created->FindChild(MenuWindowCode("TSCR"));
        if (w != 800 || h != 600) {
            const float sx = static_cast<float>(w) / 800.0f;
            const float a = static_cast<float>(h) / static_cast<float>(w);
            // Near a 4:3 or 5:4 shape each axis gets its own scale; other shapes use the width's
            // scale for both, which keeps proportions. For 1280x1024 the ratio is 0.8, giving 1.6
            // across and about 1.71 down. For 1920x1080 it is 0.5625, giving 2.4 both ways.
            const float sy = a >= 0.74f && a <= 0.81f ? static_cast<float>(h) / 600.0f : sx;
            created->Scale(sx, sy);
        }
        pageText = dynamic_cast<RichText*>(created->FindChild(MenuWindowCode("TINF")));
        if (pageText) {
            if (w < 1024 || h < 768)
                pageText->SetTextScale(true, 1200.0f, 900.0f);
            else
                pageText->SetTextScale(true, 1440.0f, 1080.0f);
        }
        // Centring comes after Scale because it reads the window's final size.
        created->SetPosition((w - created->GetWidth()) / 2, (h - created->GetHeight()) / 2);
        created->UpdatePosition();
    }

    Window* window = nullptr;
    RichText* pageText = nullptr;
    Window* backing = nullptr;
};

HelpWindow g_Help;
// The r_hud value from just before the help opened, put back on closing.
bool g_bSavedHud = true;
// Whether the help is shown, which the HUD frame asks.
bool g_bHelpOpen = false;

Window* HelpWindowOpen()
{
    Server* server = GetGameUIServer();
    return server ? server->FindWindow(MenuWindowCode("HELP")) : nullptr;
}

Level* HelpLevel() { return dynamic_cast<Level*>(g_GameUIAppLink->GetLevel()); }

}  // namespace

namespace GameUI {

bool IsHelpOpen() { return g_bHelpOpen; }
void SetHelpOpen(bool open) { g_bHelpOpen = open; }

bool Hud::ShowHelp(const char* page)
{
    Server* server = GetGameUIServer();
    GameLevel* level = g_GameUIAppLink->GetLevel();
    // The closing branch. It returns false when no help window is found, and then leaves pause,
    // HUD and effects as they are.
    if (!page || !*page) {
        SetUiMode(false, false);
        Window* window = HelpWindowOpen();
        if (!window)
            return false;
        window->Close(AreWindowAnimationsOn() ? ANIM_FADE_OUT : ANIM_NONE, 1.0f);
        PlayUiSound(1);
        SetHelpOpen(false);
        g_GameUIAppLink->SetGamePaused(false);
        EnableHud(g_bSavedHud);
        if (level) {
            const float tint[5] = {1.0f, 1.0f, 1.0f, 0.0f, 10000.0f};
            level->SetPostEffect(4, tint);
        }
        SetScreenEffect(HELP_EFFECT_LINES, false);
        SetScreenEffect(HELP_EFFECT_NOISE, false);
        // The hook is removed only while it is still the one installed on opening, so a hook set
        // by someone else since then survives.
        if (server && server->GetDrawHook() == GetGameMenuDrawHook())
            server->SetDrawHook(nullptr);
        return true;
    }
    if (!server || IsGameMenuOpen() || (level && level->IsCutSceneController()))
        return false;
    // With the window already open only the text changes. Running the opening steps again would
    // save the HUD switch as off, and closing would then leave the HUD hidden.
    if (HelpWindowOpen()) {
        if (g_Help.pageText)
            g_Help.pageText->SetText(page, false);
        return true;
    }
    // What could be in the way goes.
    ShowGameBriefing(nullptr, true);
    // Both inventory windows close: the body's window left open would stay
    // on screen outside the UI mode.
    ShowInventory(nullptr, nullptr, true);
    ClearActions();
    ShowDynamiteTimer(nullptr);
    if (Level* played = HelpLevel()) {
        if (played->Control().GetController() && played->Control().GetController()->GetKind() == CONTROLLER_KEYHOLE)
            played->Control().StopKeyholeLook();
        if (IsLockPickOpen()) {
            // Animation is off just for closing the lock-pick window, and the previous setting is
            // put back afterwards.
            const bool animations = AreWindowAnimationsOn();
            EnableWindowAnimation(false);
            ShowLockPick(nullptr, nullptr);
            EnableWindowAnimation(animations);
        }
    }
    SetUiMode(true, true);
    Window* window = server->CreateWindow("helptip", MenuWindowCode("HELP"), 0, &g_Help, nullptr);
    if (!window) {
        // The UI mode was entered before creation, so a failed creation has to leave it again.
        SetUiMode(false, false);
        return false;
    }
    if (g_Help.pageText)
        g_Help.pageText->SetText(page, false);
    PlayUiSound(0);
    window->SetUISounds(GetUiSoundSet(), true);
    SetHelpOpen(true);
    g_GameUIAppLink->SetGamePaused(true);
    g_bSavedHud = r_hud.GetBool();
    EnableHud(false);
    if (level) {
        const int32_t on = 1;
        level->SetPostEffect(3, &on);
        // The same five values as on closing except the fourth, which is 1 here and 0 there.
        const float tint[5] = {1.0f, 1.0f, 1.0f, 1.0f, 10000.0f};
        level->SetPostEffect(4, tint);
    }
    SetScreenEffect(HELP_EFFECT_LINES, true);
    SetScreenEffect(HELP_EFFECT_NOISE, true);
    server->SetDrawHook(GetGameMenuDrawHook());
    return true;
}

}  // namespace GameUI

}  // namespace Vask
