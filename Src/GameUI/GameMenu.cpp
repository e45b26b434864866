// The game menu "gmenu": the pause menu of a running mission. Six buttons
// change their meaning with the page shown (main, options, controls,
// graphics); while it is open the game is paused, the HUD is off and the
// view is darkened by the post effects and the screen's lines and noise.
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "UI/Controls.h"
#include "UI/Server.h"

namespace Vask {

namespace {

constexpr int32_t GAME_MENU_MAIN_PAGE = 0;
// Bit tested in the level's player state flags when the menu opens; while it is set the menu opens
// with noSave, so Continue and Save are greyed.
constexpr uint32_t PLAYER_READY_FOR_RESPAWN = 0x20000u;
constexpr uint32_t GAME_MENU_GREY = 0x808080u;
// Local strings of the options, controls and graphics pages.
constexpr int32_t LOCAL_GRAPHICS = 54;
// These numbers are positions in the LOCAL_STRINGS table of GameUI.cpp: 54 is "mm_ographics", 61
// is "mm_grender". Moving a row there changes a caption here.
constexpr int32_t LOCAL_SOUND = 55;
constexpr int32_t LOCAL_CONTROLS = 56;
constexpr int32_t LOCAL_GAME = 57;
constexpr int32_t LOCAL_MOUSE = 58;
constexpr int32_t LOCAL_KEYBOARD = 59;
constexpr int32_t LOCAL_VIDEO = 60;
constexpr int32_t LOCAL_RENDER = 61;

// The screen effects the menu lays over the view: lines and noise.
constexpr int32_t SCREEN_EFFECT_LINES = 1;
constexpr int32_t SCREEN_EFFECT_NOISE = 0;

// Written when the menu opens and handed back to EnableHud when it closes, so a player who had the
// HUD off keeps it off.
bool g_bHudWasEnabled = true;
bool g_bGameMenuOpen = false;

// One handler object serves every opening of the window. The buttons keep their ids on all pages
// and only the captions and the branch in OnClick differ, so "BACK" means continue on the main
// page but graphics on the options page.
class GameMenuHandler : public MenuWindowHandler {
public:
    // Escape goes up one page. From the controls page the first press shows the options, the
    // second the main page and the third closes the menu.
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        Server* server = GetGameUIServer();
        // While another window is modal this returns before looking at the key, so Escape cannot
        // close the menu underneath it.
        if (server && server->GetModalWindow() && server->GetModalWindow() != window)
            return true;
        // With noSave the Continue button is disabled, so on the main page Escape has nothing to
        // press and is left unhandled.
        if (event.key != MENU_KEY_ESCAPE || (page == GAME_MENU_MAIN_PAGE && noSave))
            return false;
        // "QUIT" is the return button on the pages below the main one.
        Click(page == GAME_MENU_MAIN_PAGE ? "BACK" : "QUIT");
        // Click calls OnClick directly instead of going through a button press, so the click sound
        // is played here. The play pointer is tested because SetUpSounds leaves it unassigned
        // without a sound manager.
        if (UISoundSet* sounds = GameUI::GetUiSoundSet(); sounds && sounds->play)
            sounds->play(GameUI::FindUiSound("ui_click"), sounds->user);
        return true;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        if (event.code == UI_EVENT_CLICK)
            return OnClick(event.id);
        // The answer of the message box that OnClick opened comes back under the id given to the
        // box. An a of 1 is yes; with another answer the menu stays open and the event still
        // counts as handled.
        if (event.code == MenuWindowCode("QUIT")) {
            if (event.a == 1) {
                // The menu is closed before the level is replaced, because closing clears the post
                // effects on whichever level is current at that moment and also ends the pause.
                GameUI::ShowGameMenu(false, false);
                g_GameUIAppLink->LoadMenuLevel();
            }
            return true;
        }
        if (event.code == MenuWindowCode("RSTR")) {
            if (event.a == 1) {
                GameUI::ShowGameMenu(false, false);
                g_GameUIAppLink->RestartLevel();
            }
            return true;
        }
        // Closes the menu without a question and without the fade.
        if (event.code == MenuWindowCode("FSSC")) {
            GameUI::ShowGameMenu(false, false);
            return true;
        }
        return false;
    }

    // A one-pixel line under the title, in the title's colour.
    void PostDraw(Server* server, Window* drawn) override
    {
        // The line belongs to the menu window alone, so calls for other windows draw nothing.
        if (!server || drawn != window || !title)
            return;
        int32_t extent[2] = {0, 0};
        title->GetTextExtent(extent);
        // Two pixels below the text: a title at y 100 with text 24 high gets its line from 126 to
        // 127. The line runs over the width of the title control, not of the text.
        const float y = static_cast<float>(title->GetAbsY() + extent[1] + 2);
        server->FillRect({static_cast<float>(title->GetAbsX()), y,
                          static_cast<float>(title->GetAbsX() + title->GetWidth()), y + 1.0f},
                         title->GetTextColor());
    }

    // Used for a new window and for the way back from the options, so it has to undo whatever the
    // other pages changed.
    void ShowMainPage()
    {
        SetCaption("BACK", GameUI::GetHud().GetUiText("MMCT"));
        SetCaption("RSTR", GameUI::GetHud().GetUiText("MMRT"));
        SetCaption("LOAD", GameUI::GetHud().GetUiText("MMLD"));
        SetCaption("SAVE", GameUI::GetHud().GetUiText("MMSV"));
        SetCaption("QUIT", GameUI::GetHud().GetUiText("MMEX"));
        SetTitle("MMGM");
        for (const char* code : {"LOAD", "SAVE", "OPTS"})
            ShowMenuControl(Child(code), true);
        // The options page enabled BACK, LOAD and SAVE without conditions, so the locks must be
        // worked out again here.
        ApplyMainPageLocks();
        // After a return through QUIT the focus would still sit on that button, which now asks to
        // leave the mission; it moves to the first child instead.
        if (Child("QUIT") && window && window->GetFocusedChild() == Child("QUIT"))
            ResetFocus();
        page = GAME_MENU_MAIN_PAGE;
    }

    // Looked up in OnCreated; null when the template has no such child, in which case the caption
    // and the line are skipped.
    Window* title = nullptr;
    // Either 0 or the code 'OPTS', 'CTRL' or 'GRPH'; OnClick reads it to decide what a button
    // means.
    int32_t page = GAME_MENU_MAIN_PAGE;
    // ShowGameMenu sets this before it creates the window, since the main page's locks are built
    // from it during creation.
    bool noSave = false;

private:
    Window* Child(const char* code) const { return window ? window->FindChild(MenuWindowCode(code)) : nullptr; }
    void SetCaption(const char* code, const char* text)
    {
        if (Window* control = Child(code))
            control->SetCaption(text);
    }
    void SetTitle(const char* code)
    {
        if (title)
            title->SetCaption(GameUI::GetHud().GetUiText(code));
    }
    void ResetFocus()
    {
        if (!window)
            return;
        window->SetFocusedChild(nullptr);
        window->FocusFirstChild();
    }
    // Disabled and hidden buttons are passed over, so the keyboard obeys the same locks as the
    // mouse.
    void Click(const char* code)
    {
        if (Window* button = Child(code); button && !button->IsDisabled() && !button->IsHidden())
            OnClick(button->GetUniqueId());
    }
    // Continue and save need a living player; loading and saving need the
    // level's saving switched on.
    void ApplyMainPageLocks()
    {
        // Without a level, saving counts as off. After a failed mission on a level that allows
        // saving, LOAD stays usable while BACK and SAVE are greyed.
        GameLevel* level = g_GameUIAppLink->GetLevel();
        const bool saving = level && level->IsSavingEnabled();
        SetMenuControlEnabled(Child("BACK"), !noSave, GAME_MENU_GREY);
        SetMenuControlEnabled(Child("SAVE"), !noSave && saving, GAME_MENU_GREY);
        SetMenuControlEnabled(Child("LOAD"), saving, GAME_MENU_GREY);
    }

    // Reached from the main page and from both pages below it. Those hide LOAD and SAVE, which is
    // why they are shown again here.
    void ShowOptionsPage()
    {
        SetCaption("BACK", GameUI::GetHud().GetHudText(LOCAL_GRAPHICS));
        SetCaption("RSTR", GameUI::GetHud().GetHudText(LOCAL_SOUND));
        SetCaption("LOAD", GameUI::GetHud().GetHudText(LOCAL_CONTROLS));
        SetCaption("SAVE", GameUI::GetHud().GetHudText(LOCAL_GAME));
        SetCaption("QUIT", GameUI::GetHud().GetUiText("BACK"));
        for (const char* code : {"LOAD", "SAVE"})
            ShowMenuControl(Child(code), true);
        ShowMenuControl(Child("OPTS"), false);
        // Here the buttons open pages and windows: none is locked.
        for (const char* code : {"BACK", "LOAD", "SAVE"})
            SetMenuControlEnabled(Child(code), true, GAME_MENU_GREY);
        SetTitle("MMOS");
        // Focus moves only if some button had it; a menu used without focus stays that way.
        if (window && window->GetFocusedChild())
            ResetFocus();
        page = MenuWindowCode("OPTS");
    }

    // Leaves two entries and the return button. QUIT's caption is not set because this page is
    // entered from the options page, which has already made it "BACK".
    void ShowSubPage(int32_t newPage, int32_t first, int32_t second, const char* titleCode)
    {
        for (const char* code : {"LOAD", "SAVE", "OPTS"})
            ShowMenuControl(Child(code), false);
        SetCaption("BACK", GameUI::GetHud().GetHudText(first));
        SetCaption("RSTR", GameUI::GetHud().GetHudText(second));
        SetTitle(titleCode);
        if (window && window->GetFocusedChild())
            ResetFocus();
        page = newPage;
    }

    // Before a window opens over the menu, the button lets go and the
    // menu's focus goes.
    void LeaveForWindow(int32_t id)
    {
        // FindChild gives a plain Window, so the class id is checked before the cast to Button.
        if (Window* button = window ? window->FindChild(id) : nullptr; button && button->GetClassId() == UI_CLASS_BUTTON)
            static_cast<Button*>(button)->ResetState();
        if (window)
            window->SetFocusedChild(nullptr);
    }

    bool OnClick(int32_t id)
    {
        const auto is = [id](const char* code) { return id == MenuWindowCode(code); };
        if (page == GAME_MENU_MAIN_PAGE) {
            if (is("BACK")) {
                GameUI::ShowGameMenu(false, true);
            } else if (is("LOAD") || is("SAVE")) {
                LeaveForWindow(id);
                GameUI::ShowSaveLoadWindow(true, is("LOAD"));
            } else if (is("OPTS")) {
                ShowOptionsPage();
            } else if (is("QUIT")) {
                // Nothing happens to the mission yet: the box carries the button's own code as its
                // id, and OnEvent acts on the answer.
                GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("MMQM"), window, MenuWindowCode("QUIT"), nullptr,
                                       true);
            } else if (is("RSTR")) {
                GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("MMQR"), window, MenuWindowCode("RSTR"), nullptr,
                                       true);
            } else {
                return false;
            }
            return true;
        }
        if (page == MenuWindowCode("OPTS")) {
            if (is("BACK")) {
                ShowSubPage(MenuWindowCode("GRPH"), LOCAL_VIDEO, LOCAL_RENDER, "MMGO");
            } else if (is("LOAD")) {
                ShowSubPage(MenuWindowCode("CTRL"), LOCAL_MOUSE, LOCAL_KEYBOARD, "MMCO");
            } else if (is("QUIT")) {
                ShowMainPage();
            } else if (is("RSTR")) {
                LeaveForWindow(id);
                GameUI::ShowSoundConfig(true);
            } else if (is("SAVE")) {
                LeaveForWindow(id);
                GameUI::ShowGameOptions(true);
            } else {
                return false;
            }
            return true;
        }
        // The remaining pages are 'CTRL' and 'GRPH', so whatever is not controls is graphics.
        const bool controls = page == MenuWindowCode("CTRL");
        if (is("QUIT")) {
            ShowOptionsPage();
        } else if (is("BACK")) {
            LeaveForWindow(id);
            if (controls)
                GameUI::ShowMouseConfig(true);
            else
                GameUI::ShowVideoConfig(true, true);
        } else if (is("RSTR")) {
            LeaveForWindow(id);
            if (controls)
                GameUI::ShowKeyConfig(true);
            else
                GameUI::ShowRenderConfig(true);
        } else {
            return false;
        }
        return true;
    }

    void OnCreated(Window* created) override
    {
        window = created;
        SetUpMenuWindow(*this, created, {false, true, MENU_HIGHLIGHT_LIST, 1600.0f, 1200.0f});
        // The title must be found before ShowMainPage runs, because SetTitle silently does nothing
        // without it.
        title = created->FindChild(MenuWindowCode("TXT0"));
        SetMenuTextReference(created, MenuWindowCode("TXT0"), 1600.0f, 1200.0f);
        page = GAME_MENU_MAIN_PAGE;
        ShowMainPage();
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        // Centred by the window's size at this point: 800 x 600 on a 1920 x 1080 screen goes to
        // (560, 240).
        created->SetPosition((width - created->GetWidth()) / 2, (height - created->GetHeight()) / 2);
    }
};

// Outlives the window, so GetGameMenuPage still answers after a close, with the last page shown.
GameMenuHandler g_GameMenu;

// Over the menu's windows: the HUD's screen effects.
class GameMenuDrawHook : public WindowHandler {
public:
    void PostDraw(Server* server, Window* drawn) override
    {
        // Draws only on the call that names no window, so the effects are not repeated for each
        // window.
        if (server && !drawn)
            GameUI::DrawScreenEffects(server->GetFrameTime());
    }
};

GameMenuDrawHook g_GameMenuDrawHook;

// Strength is 1 while the menu is open and 0 after it closes; the other four values stay the same.
void SetLevelPostEffects(GameLevel* level, float strength)
{
    const float tint[5] = {1.0f, 1.0f, 1.0f, strength, 10000.0f};
    level->SetPostEffect(4, tint);
}

}  // namespace

namespace GameUI {

WindowHandler* GetGameMenuDrawHook() { return &g_GameMenuDrawHook; }

// Returns true only when the menu really opened or closed. Each refusal comes before the pause,
// HUD and effects are touched, so a false result leaves nothing to undo.
bool ShowGameMenu(bool open, bool animate)
{
    Server* server = GetGameUIServer();
    if (!server)
        return false;
    const int32_t id = MenuWindowCode("GMEN");
    GameLevel* level = g_GameUIAppLink->GetLevel();
    if (open) {
        if (!level || server->FindWindow(MenuWindowCode("HELP")) || server->FindWindow(id))
            return false;
        // A level without a player opens the menu with Continue and Save locked. With a player,
        // the level may forbid the menu altogether; otherwise the lock depends on the respawn flag
        // and on a failed mission.
        bool noSave = true;
        if (level->HasPlayer()) {
            if (!level->IsGameMenuEnabled())
                return false;
            noSave = (level->GetPlayerStateFlags() & PLAYER_READY_FOR_RESPAWN) != 0 || level->IsMissionFailed();
        }
        g_GameMenu.noSave = noSave;
        if (!server->CreateWindow("gmenu", id, 0, &g_GameMenu, nullptr))
            return false;
        GameUI::SetUiMode(true, true);
        g_GameUIAppLink->SetGamePaused(true);
        GameUI::PlayUiSound(0);
        if (Window* window = server->FindWindow(id))
            window->SetUISounds(GameUI::GetUiSoundSet(), true);
        // Read before EnableHud(false), so that the value kept is the one from before the menu.
        g_bHudWasEnabled = r_hud.GetBool();
        GameUI::EnableHud(false);
        g_bGameMenuOpen = true;
        const int32_t on = 1;
        level->SetPostEffect(3, &on);
        SetLevelPostEffects(level, 1.0f);
        GameUI::GetHud().SetScreenEffect(SCREEN_EFFECT_LINES, true);
        GameUI::GetHud().SetScreenEffect(SCREEN_EFFECT_NOISE, true);
        server->SetDrawHook(&g_GameMenuDrawHook);
        return true;
    }
    // Closing works without a level too; just the post effect step is skipped then.
    Window* window = server->FindWindow(id);
    if (!window)
        return false;
    // Closed at once while window animations are off (a level loading).
    window->Close(animate && GameUI::AreWindowAnimationsOn() ? ANIM_FADE_OUT : ANIM_NONE, 1.0f);
    GameUI::SetUiMode(false, false);
    // Pending input is dropped while the game is still paused, before it runs again.
    DropPendingMenuInput();
    g_GameUIAppLink->SetGamePaused(false);
    GameUI::PlayUiSound(1);
    GameUI::EnableHud(g_bHudWasEnabled);
    g_bGameMenuOpen = false;
    if (level)
        SetLevelPostEffects(level, 0.0f);
    GameUI::GetHud().SetScreenEffect(SCREEN_EFFECT_LINES, false);
    GameUI::GetHud().SetScreenEffect(SCREEN_EFFECT_NOISE, false);
    // Another hook may have been installed meanwhile; only the menu's own is removed.
    if (server->GetDrawHook() == &g_GameMenuDrawHook)
        server->SetDrawHook(nullptr);
    return true;
}

bool OpenGameMenu(bool open) { return ShowGameMenu(open, true); }

// True also when the menu was open already, where ShowGameMenu itself would report false.
bool Hud::OpenGameMenu() { return GameUI::OpenGameMenu(true) || IsGameMenuOpen(); }

bool IsGameMenuOpen() { return g_bGameMenuOpen; }

int32_t GetGameMenuPage() { return g_GameMenu.page; }

}  // namespace GameUI

}  // namespace Vask
