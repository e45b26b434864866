// The main menu: the full-screen screen of kind 1 over the menu level. It
// multiplies picture layers onto the 3-D view, shows pages of text items
// with a moving highlight bar, opens the menu windows, makes sure that a
// profile exists, and runs the quit sequence.
#include "Core/FourCC.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuItemPages.h"
#include "GameUI/MenuWindows.h"
#include "GameUI/StripScroller.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "Script/ScriptHost.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

namespace Vask {

namespace {

// The menu does its work in two passes: the UI server's draw hook runs DrawBackground before the
// windows, and the HUD's frame runs Draw after them. Input read in Draw changes the selection held
// in m_Items, which DrawBackground draws. Activate turns the selected item into a page change, a
// window, a script call or the quit question. The quit countdown lives outside the class in
// g_MenuQuit: StartMenuQuit starts it, Draw runs it down, and menu input is ignored meanwhile. The
// functions at the end find the menu through the current overlay and fall back to neutral results
// when it is not a main menu.
constexpr int32_t ITEM_SUBMENU = MenuId("MENU");
constexpr int32_t ITEM_BACK = MenuId("BACK");
constexpr int32_t ITEM_SEPARATOR = MENU_ITEM_SEPARATOR;
// Activate switches on these ids. The page tables write several of them as plain numbers (12 and
// 13 in GRAPHICS_PAGE, 10 and 11 in CONTROLS_PAGE, 7 and 9 in OPTIONS_PAGE), so a changed value
// must be changed there too.
constexpr int32_t ITEM_NEW_GAME = 0;
constexpr int32_t ITEM_LOAD = 1;
constexpr int32_t ITEM_PROFILES = 2;
constexpr int32_t ITEM_CREDITS = 4;
constexpr int32_t ITEM_QUIT = 5;
constexpr int32_t ITEM_SOUND = 7;
constexpr int32_t ITEM_GAME_OPTIONS = 9;
constexpr int32_t ITEM_MOUSE = 10;
constexpr int32_t ITEM_KEYS = 11;
constexpr int32_t ITEM_VIDEO = 12;
constexpr int32_t ITEM_RENDER = 13;
constexpr int32_t MENU_FONT = MENU_ITEMS_FONT;
constexpr float QUIT_SECONDS = 3.0f;

// A row holds the text index, the id and, for a submenu, its table and row count. The counts are
// written by hand where a page is used, so a row added here also means raising the 4 in
// OPTIONS_PAGE.
const MenuItem GRAPHICS_PAGE[] = {
    {60, 12, nullptr, 0},
    {61, 13, nullptr, 0},
    {0, ITEM_SEPARATOR, nullptr, 0},
    {12, ITEM_BACK, nullptr, 0},
};
const MenuItem CONTROLS_PAGE[] = {
    {58, 10, nullptr, 0},
    {59, 11, nullptr, 0},
    {0, ITEM_SEPARATOR, nullptr, 0},
    {12, ITEM_BACK, nullptr, 0},
};
const MenuItem OPTIONS_PAGE[] = {
    {54, ITEM_SUBMENU, GRAPHICS_PAGE, 4},
    {55, 7, nullptr, 0},
    {56, ITEM_SUBMENU, CONTROLS_PAGE, 4},
    {57, 9, nullptr, 0},
    {0, ITEM_SEPARATOR, nullptr, 0},
    {12, ITEM_BACK, nullptr, 0},
};
// The row count 6 is repeated in MainMenu::Open and must follow a change here.
const MenuItem TOP_PAGE[] = {
    {48, ITEM_NEW_GAME, nullptr, 0},
    {49, ITEM_LOAD, nullptr, 0},
    {53, ITEM_PROFILES, nullptr, 0},
    {51, ITEM_SUBMENU, OPTIONS_PAGE, 6},
    {50, ITEM_CREDITS, nullptr, 0},
    {52, ITEM_QUIT, nullptr, 0},
};

// The quit sequence: black screen, the closing text, then the end.
struct QuitSequence {
    bool running = false;
    float timeLeft = 0.0f;
};
// Kept outside MainMenu so that it can be set and asked without a menu object, but the time runs
// down in MainMenu::DrawQuit alone.
QuitSequence g_MenuQuit;

// Calls a function of the "Level" table with one argument when the
// interpreter runs; checkExists: only when the function is there.
void CallLevelMenuFunction(const char* name, const ScriptCallValue& argument, bool checkExists)
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    // The selected table is the interpreter's own state, so the previous one is put back after the
    // call.
    const char* previous = host->GetTable();
    host->SetTable("Level");
    if (!checkExists || host->HasFunction(name))
        host->CallFunction(name, &argument, 1, nullptr, 0);
    host->SetTable(previous);
}

// A sprite whose texture did not load is released and reported as null, so callers need to test
// just the pointer.
Sprite* LoadMenuSprite(const char* texture, uint32_t width, uint32_t height)
{
    Sprite* sprite = CreateWholeTextureSprite(texture, width, height);
    if (sprite && !sprite->texture) {
        sprite->Release();
        return nullptr;
    }
    return sprite;
}

// Takes the pointer by reference and clears it, which makes a second call or a sprite that never
// loaded harmless.
void ReleaseMenuSprite(Sprite*& sprite)
{
    if (sprite)
        sprite->Release();
    sprite = nullptr;
}

class MainMenu : public GameOverlay {
public:
    MainMenu() : m_Hook(this) {}
    ~MainMenu() override
    {
        // The hook is a member of this object, so the server must not keep its address after
        // destruction. It is cleared only while it is still this one, which leaves a hook set by
        // someone else in place.
        if (Server* server = GetGameUIServer(); server && server->GetDrawHook() == &m_Hook)
            server->SetDrawHook(nullptr);
        GameUI::SetUiMode(false, false);
        ReleaseMenuSprite(m_pBack01);
        ReleaseMenuSprite(m_pBack02);
        ReleaseMenuSprite(m_pBar);
    }

    int32_t GetKind() override { return 1; }

    // The argument "from_credits" starts the level's colour at the credits'
    // tint, which fades back to the menu's own.
    bool Open(const char* argument) override
    {
        m_pBack01 = LoadMenuSprite("ui:gamemenu_back01.dds", 1024, 768);
        m_pBack02 = LoadMenuSprite("ui:gamemenu_back02.dds", 512, 1024);
        // The highlight bar and the strips depend on the column picture: without it neither is
        // created, and the items are drawn without a bar.
        if (m_pBack02) {
            m_pBar = LoadMenuSprite("ui:gamemenu_back03.dds", 128, 64);
            m_pStrips = std::make_unique<StripScroller>();
            // A scroller that failed to open is dropped, so DrawBackground can take a non-null
            // pointer as ready to draw.
            if (!m_pStrips->Open(nullptr))
                m_pStrips.reset();
        }
        m_fCreditsBlend = argument && std::strcmp(argument, "from_credits") == 0 ? 1.0f : 0.0f;
        // Must come before EnsureProfile, which may move the selection to the profiles item;
        // opening the page afterwards would reset it to the first row.
        m_Items.Open(TOP_PAGE, 6);
        if (Server* server = GetGameUIServer())
            server->SetDrawHook(&m_Hook);
        GetMenuScreenSize(m_iKnownWidth, m_iKnownHeight);
        m_bColumnStarted = false;
        GameUI::SetUiMode(true, false);
        EnsureProfile();
        return true;
    }

    // Before the windows: the layers multiplied onto the level's view, the
    // items and the highlight bar.
    void DrawBackground(Server* server, float dt)
    {
        RenderServer* render = GetRenderServer();
        if (!render)
            return;
        const float W = static_cast<float>(render->GetWidth());
        const float H = static_cast<float>(render->GetHeight());
        if (m_pStrips)
            m_pStrips->Draw(dt);
        // The pictures are laid out for a width of 1024. At W = 1280, k is 1.25 and the 512 by
        // 1024 column covers 640 by 1280 pixels.
        const float k = W / 1024.0f;
        // The column positions are in pixels, so a new screen size starts the scroll afresh with
        // the second copy one picture height below the first.
        if (!m_bColumnStarted || render->GetWidth() != m_iKnownWidth || render->GetHeight() != m_iKnownHeight) {
            m_fColumnPos = 0.0f;
            m_fColumnNextPos = 1024.0f * k;
            m_iKnownWidth = render->GetWidth();
            m_iKnownHeight = render->GetHeight();
            m_bColumnStarted = true;
        }
        // Both copies climb 4 pixels per second, whatever the screen size.
        m_fColumnPos -= 4.0f * dt;
        m_fColumnNextPos -= 4.0f * dt;
        // Once the second copy's top has passed the screen's top it becomes the first, and the
        // other is set one picture height below it. At k = 1, a second copy at -0.5 gives the
        // positions -0.5 and 1023.5, so the seam does not show.
        if (m_fColumnNextPos < 0.0f) {
            m_fColumnPos = m_fColumnNextPos;
            m_fColumnNextPos += 1024.0f * k;
        }
        BeginMultiplyBlend(server);
        if (m_pBack02) {
            server->DrawSpriteStretchedColor(m_pBack02, {0.0f, m_fColumnPos, 512.0f * k, m_fColumnPos + 1024.0f * k},
                                             0xFFFFFFFF);
            if (m_fColumnNextPos < H)
                server->DrawSpriteStretchedColor(
                    m_pBack02, {0.0f, m_fColumnNextPos, 512.0f * k, m_fColumnNextPos + 1024.0f * k}, 0xFFFFFFFF);
        }
        if (m_pBack01)
            server->DrawSpriteStretchedColor(m_pBack01, {0.0f, 0.0f, W, H}, 0xFFFFFFFF);
        // The blend ends before the items are drawn, because text and bar are not to be multiplied
        // onto the view.
        EndBlend(server);
        SetMenuTextScale(server);
        if (HasFont(server, MENU_FONT))
            m_Items.Draw(server, dt, W, H, m_pBar, m_bItemsShown);
        server->FlushQuads();
    }

    // After the windows, from the HUD's frame: the input, the screen
    // effects, the quit sequence and the fade.
    void Draw(float dt) override
    {
        Server* server = GetGameUIServer();
        RenderServer* render = GetRenderServer();
        if (!server || !render)
            return;
        // The order of these calls is also the layering: the quit screen covers the screen
        // effects, and the fade goes over both.
        HandleInput(server);
        TintLevel(server, dt);
        GameUI::DrawScreenEffects(dt);
        if (g_MenuQuit.running)
            DrawQuit(server, dt, static_cast<float>(render->GetWidth()), static_cast<float>(render->GetHeight()));
        GameUI::DrawFade(dt);
        server->FlushQuads();
    }

    // The level behind the menu is dimmed, more so while a window is open,
    // and starts at the credits' tint when the menu comes back from them.
    void TintLevel(Server* server, float dt)
    {
        GameLevel* level = GetCurrentLevel();
        if (!level)
            return;
        const float target = server->GetTopWindows().IsEmpty() ? 0.0f : 1.0f;
        // A full change between the two tints takes half a second; the min and max below stop the
        // blend exactly on its target.
        const float step = 2.0f * dt;
        if (m_fWindowBlend < target)
            m_fWindowBlend = std::min(target, m_fWindowBlend + step);
        else
            m_fWindowBlend = std::max(target, m_fWindowBlend - step);
        const float v = m_fWindowBlend;
        // With no window open these settle at 0.8 and 0.5, with one open at 1.0 and 0.75.
        const float e = 0.8f + 0.2f * v;
        const float f = 0.5f + 0.25f * v;
        float colour[5] = {1.0f, 1.0f, e, f, 100000.0f};
        if (m_fCreditsBlend > 0.0f) {
            // The credits' tint runs out in about 1.3 seconds. At c = 1 the first four values are
            // 1, 0, 0 and 0.65; at c = 0 the formulas give 1, 1, e and f, so the change to the
            // menu's own tint has no jump.
            m_fCreditsBlend = std::max(0.0f, m_fCreditsBlend - 0.75f * dt);
            const float c = m_fCreditsBlend;
            colour[1] = 1.0f - c;
            colour[2] = e * (1.0f - c);
            colour[3] = f + c * (0.65f - f);
        }
        level->SetPostEffect(4, colour);
    }

    // Asks for a new hit test because items may reappear under a mouse that is not moving.
    // HandleInput returns early while they are hidden, so the request waits until they are shown.
    void SetItemsShown(bool shown)
    {
        m_bItemsShown = shown;
        m_bRehitTest = true;
    }

    int32_t GetSelected() const { return m_Items.GetSelected(); }
    int32_t GetPageDepth() const { return m_Items.GetDepth(); }
    bool AreItemsShown() const { return m_bItemsShown; }

private:
    void EnsureProfile()
    {
        // An empty name means that no profile is current.
        if (*g_GameUIAppLink->GetCurrentProfile())
            return;
        // The window sounds are muted while a window is opened without the player's doing, then
        // set back to what they were rather than simply switched on.
        const bool sounds = AreMenuWindowSoundsOn();
        SetMenuWindowSounds(false);
        StringArray profiles(8);
        g_GameUIAppLink->ListProfiles(profiles);
        if (profiles.Count() > 0) {
            GameUI::ShowProfileMenu(true);
            GameUI::SelectProfileRow(0);
        } else {
            // With no profile to choose from, the highlight goes to the profiles item and a text
            // entry opens instead of the list.
            m_Items.SelectItem(ITEM_PROFILES);
            GameUI::ShowTextEntry(true, nullptr, MenuId("CPRF"), true, nullptr);
        }
        SetMenuWindowSounds(sounds);
    }

    // Takes the keys first, then the mouse, and compares the selection with its value at the
    // start, so one frame gives at most one move sound however many steps changed it.
    void HandleInput(Server* server)
    {
        InputServer* input = server->GetInput();
        if (!m_bItemsShown || g_MenuQuit.running || !input)
            return;
        const int32_t before = m_Items.GetSelected();
        switch (input->pressedKeys.Current()) {
        case MENU_KEY_ESCAPE:
            if (m_Items.GetDepth() == 0) {
                AskQuit();
            } else {
                m_Items.PopPage();
                if (UISoundSet* set = GameUI::GetUiSoundSet(); set && set->play)
                    set->play(GameUI::FindUiSound("ui_click"), set->user);
            }
            break;
        case MENU_KEY_ENTER:
            Activate();
            break;
        case MENU_KEY_UP:
        case MENU_KEY_LEFT:
            m_Items.Step(-1);
            break;
        case MENU_KEY_RIGHT:
        case MENU_KEY_DOWN:
            m_Items.Step(1);
            break;
        default:
            break;
        }
        // The cursor is tested when the mouse has moved or a test was asked for; otherwise a mouse
        // resting on an item would undo each step made with the keys.
        if (input->mouseDeltaX != 0.0f || input->mouseDeltaY != 0.0f || m_bRehitTest) {
            m_bRehitTest = false;
            const int32_t hit = m_Items.HitTest(server, input->cursorX, input->cursorY);
            if (hit >= 0)
                m_Items.SetSelected(hit);
        }
        // An empty page has the selection -1, which StartMove would use as an index. Changing the
        // page can alter the index too; the bar is then already on its row, and the move starts
        // and ends at the same height.
        if (m_Items.GetSelected() != before && m_Items.GetSelected() >= 0) {
            GameUI::PlayUiSound(2);
            m_Items.StartMove();
        }
        const bool down = input->IsKeyDown(INPUT_MOUSE_BUTTON_FIRST);
        // A click counts on release: the press must have begun on an item and the button must come
        // up over one. Letting go elsewhere cancels it.
        if (down) {
            if (m_Items.HitTest(server, input->cursorX, input->cursorY) >= 0)
                m_bPressed = true;
        } else if (m_bPressed) {
            m_bPressed = false;
            if (m_Items.HitTest(server, input->cursorX, input->cursorY) >= 0)
                Activate();
        }
    }

    // Puts the question only; the countdown does not start until StartMenuQuit is called.
    void AskQuit()
    {
        GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("QEXT"), nullptr, MenuId("QUIT"),
                               GameUI::GetProfileMenuHandler(), false);
    }

    void Activate()
    {
        const int32_t selected = m_Items.GetSelected();
        // Covers an empty page (-1) and separators, and keeps a running quit from being
        // interrupted by another window.
        if (selected < 0 || selected >= m_Items.GetCount() || m_Items.IsSeparator(selected) || g_MenuQuit.running)
            return;
        GameUI::PlayUiSound(3);
        const MenuItem& item = m_Items.GetItems()[selected];
        switch (item.id) {
        case ITEM_NEW_GAME:
            GameUI::ShowNewGame(true, nullptr);
            return;
        case ITEM_PROFILES:
            GameUI::ShowProfileMenu(true);
            return;
        case ITEM_CREDITS:
            CallLevelMenuFunction("OnCreditsMenu", ScriptCallValue::Float(1.0f), true);
            return;
        case ITEM_QUIT:
            AskQuit();
            return;
        case ITEM_KEYS:
            GameUI::ShowKeyConfig(true);
            return;
        case ITEM_MOUSE:
            GameUI::ShowMouseConfig(true);
            return;
        case ITEM_SOUND:
            GameUI::ShowSoundConfig(true);
            return;
        case ITEM_GAME_OPTIONS:
            GameUI::ShowGameOptions(true);
            return;
        case ITEM_VIDEO:
            GameUI::ShowVideoConfig(true, false);
            return;
        case ITEM_RENDER:
            GameUI::ShowRenderConfig(true);
            return;
        case ITEM_BACK:
            m_Items.PopPage();
            return;
        case ITEM_LOAD:
            GameUI::ShowSaveLoadWindow(true, true);
            return;
        // These ids stop here, after the click sound, so that they do not reach the script call at
        // the end.
        case 6:
        case 8:
            return;
        default:
            break;
        }
        if (item.id == ITEM_SUBMENU) {
            // The tables are constant arrays, so item stays valid while PushPage replaces the
            // current page. A page that names itself is not pushed again.
            if (item.subItems && item.subItems != m_Items.GetItems())
                m_Items.PushPage(item.subItems, item.subCount);
            return;
        }
        // The level's script hears of the ids no page names.
        if (item.id >= 7 && item.id <= 13)
            return;
        // An id without a case above, such as 3 or 14, is handed to the script as the argument,
        // without asking first whether the function exists.
        CallLevelMenuFunction("OnOverlayMenu", ScriptCallValue::Integer(item.id), false);
    }

    static void DrawQuit(Server* server, float dt, float W, float H)
    {
        server->FillRect({0.0f, 0.0f, W, H}, 0xFF000000u);
        SetMenuTextScale(server);
        if (HasFont(server, MENU_FONT)) {
            const char* text = server->GetLocalString(MenuId("DEMO"));
            if (!*text)
                text = "C O M I N G   S O O N";
            int32_t size[2];
            MeasureHudText(server, MENU_FONT, text, size, true);
            // Positions are fractions of the screen. A text 224 wide on a screen of 1024 starts at
            // 400 / 1024, which leaves 400 pixels on either side.
            server->DrawTextScaled(MENU_FONT, (W - size[0]) * 0.5f / W, (H - size[1]) * 0.5f / H, 0xFFFFFFFFu,
                                   text);
        }
        // Runs outside the font test, so the program also ends when the text cannot be drawn.
        g_MenuQuit.timeLeft -= dt;
        if (g_MenuQuit.timeLeft < 0.0f) {
            // Cleared before the call so that Quit is asked for once, even if more frames are
            // drawn afterwards.
            g_MenuQuit.running = false;
            g_GameUIAppLink->Quit();
        }
    }

    // The UI server's draw hook while the menu exists.
    class BackgroundHook : public WindowHandler {
    public:
        explicit BackgroundHook(MainMenu* menu) : m_pMenu(menu) {}
        void Draw(Server* server, Window* /*window*/) override
        {
            // The hook is given no time step, so it takes the server's frame time.
            m_pMenu->DrawBackground(server, server->GetFrameTime());
        }

    private:
        MainMenu* m_pMenu;
    };

    BackgroundHook m_Hook;
    Sprite* m_pBack01 = nullptr;
    Sprite* m_pBack02 = nullptr;
    std::unique_ptr<StripScroller> m_pStrips;
    Sprite* m_pBar = nullptr;
    // Starts at the value for an open window, so a menu without windows eases into its own tint
    // during the first half second.
    float m_fWindowBlend = 1.0f;
    float m_fCreditsBlend = 0.0f;
    // The tops of the two column copies, in pixels.
    float m_fColumnPos = 0.0f;
    float m_fColumnNextPos = 0.0f;
    bool m_bColumnStarted = false;
    // The screen size for which the column positions were worked out.
    int32_t m_iKnownWidth = 0;
    int32_t m_iKnownHeight = 0;
    // The pages of items and the highlight bar.
    MenuItemPages m_Items;
    // The button went down on an item and has not been released yet.
    bool m_bPressed = false;
    bool m_bItemsShown = true;
    bool m_bRehitTest = false;
};

MainMenu* CurrentMainMenu()
{
    GameOverlay* overlay = GameUI::GetOverlay();
    // The kind is what makes the cast valid: no other overlay class may report 1.
    return overlay && overlay->GetKind() == 1 ? static_cast<MainMenu*>(overlay) : nullptr;
}

}  // namespace

bool IsMenuQuitting() { return g_MenuQuit.running; }

namespace GameUI {

// Constructs the object only; pictures, draw hook and first page come with Open. The caller takes
// over the raw pointer.
GameOverlay* CreateMainMenu() { return new MainMenu(); }

void SetMainMenuItemsVisible(bool shown)
{
    if (MainMenu* menu = CurrentMainMenu())
        menu->SetItemsShown(shown);
}

int32_t GetMainMenuSelection()
{
    MainMenu* menu = CurrentMainMenu();
    // -1 stands for no main menu as well as for a page without items.
    return menu ? menu->GetSelected() : -1;
}

int32_t GetMainMenuPageDepth()
{
    MainMenu* menu = CurrentMainMenu();
    // 0 is also the depth of the top page, so it does not tell whether a menu is up.
    return menu ? menu->GetPageDepth() : 0;
}

bool AreMainMenuItemsShown()
{
    MainMenu* menu = CurrentMainMenu();
    return menu && menu->AreItemsShown();
}

// The fade lasts as long as the countdown, so both end together. A second call starts the three
// seconds again.
void StartMenuQuit()
{
    g_MenuQuit.running = true;
    g_MenuQuit.timeLeft = QUIT_SECONDS;
    GetHud().StartFadeOut(true, QUIT_SECONDS, 0.0f);
    SetUiMode(false, false);
}

// Stops a running countdown before it reaches Quit.
void ResetMenuQuit() { g_MenuQuit = QuitSequence(); }

const char* Hud::GetUiText(const char* code)
{
    Server* server = GetGameUIServer();
    // The text is looked up by its four-character code; without a UI server the result is an empty
    // string, not null.
    return server ? server->GetLocalString(static_cast<int32_t>(MakeFourCC(code))) : "";
}

}  // namespace GameUI

}  // namespace Vask
