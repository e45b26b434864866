// The two small windows of the template "message": the yes/no message box
// 'MESG' and the notice or key prompt 'ENTR'. The answer goes back to the
// asking window's handler as an event whose code is the id it gave.
#include "Core/FourCC.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/MenuWindows.h"
#include "UI/Controls.h"
#include "UI/Server.h"

namespace Vask {

namespace {

constexpr int32_t PROMPT_KEY_F1 = 59;
constexpr int32_t PROMPT_KEY_F11 = 87;
constexpr int32_t PROMPT_KEY_SYSRQ = 183;
// Mouse buttons travel in the same value as key codes. DirectInput's keyboard codes stay below
// 256, so these two cannot be taken for a key.
constexpr intptr_t ANSWER_LEFT_BUTTON = 257;
constexpr intptr_t ANSWER_RIGHT_BUTTON = 258;

// The class is checked before the cast, and the list is cleared first so that the text replaces
// what the template put there. Without the list box the window simply shows no new text.
void PutMessageText(Window* window, const char* text)
{
    Server* server = GetGameUIServer();
    Window* control = window ? window->FindChild(MenuWindowCode("MESG")) : nullptr;
    if (!server || !control || control->GetClassId() != UI_CLASS_LISTBOX)
        return;
    ListBox* list = static_cast<ListBox*>(control);
    list->Clear(server);
    list->AddText(text, list->GetTextColor(), server);
}

// The control Enter acts on: the focused child, else the one under the
// pointer.
int32_t EnterTarget(Window* window, const InputEvent& event)
{
    // The window must not be null, which PreInput ensures by testing IsInputBlocked first. With no
    // target the result is 0, which matches neither button's code.
    Window* target = window->GetFocusedChild() ? window->GetFocusedChild() : MenuChildAtPointer(window, event);
    return target ? target->GetUniqueId() : 0;
}

// One static instance serves the message box, so a single question can be open at a time.
// ShowMessageBox fills the fields, OnCreated places the window, and a button, Enter or Escape ends
// in Answer.
class MessageBoxHandler : public MenuWindowHandler {
public:
    bool PreInput(Window* target, const InputEvent& event) override
    {
        // The base class swallows blocked input and turns Escape into a "no". Enter on anything
        // but the two buttons is not consumed here and goes on to the controls.
        if (IsInputBlocked() || event.key != MENU_KEY_ENTER)
            return MenuWindowHandler::PreInput(target, event);
        const int32_t pointed = EnterTarget(window, event);
        if (pointed == MenuWindowCode("BTCL"))
            Answer(false);
        else if (pointed == MenuWindowCode("BTOK"))
            Answer(true);
        else
            return false;
        return true;
    }

    void OnEscape() override { Answer(false); }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTCL"))
                Answer(false);
            else if (event.id == MenuWindowCode("BTOK"))
                Answer(true);
            else
                return false;
            return true;
        default:
            return false;
        }
    }

    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, false, MENU_HIGHLIGHT_PAIR, 1600.0f, 1200.0f});
        SetMenuTextReference(created, MenuWindowCode("MESG"), 1600.0f, 1200.0f);
        if (parent) {
            PlaceMenuWindow(created, parent, false);
        } else {
            int32_t width = 0, height = 0;
            GetMenuScreenSize(width, height);
            // This call is used for the vertical centring; the left edge it sets at 0.45 of the
            // width is replaced by 0.35 on the next line, 280 on a screen 800 wide.
            PlaceMenuWindow(created, nullptr, false);
            created->SetPosition(static_cast<int32_t>(0.35f * static_cast<float>(width)), created->GetY());
            created->UpdatePosition();
        }
    }

    void Answer(bool yes)
    {
        // The answer goes out first because closing clears notify and id. The box therefore still
        // exists while the receiver runs, and a new ShowMessageBox called from there returns
        // false. A "no" fades the box out even when closeAtOnce is set.
        SendMenuAnswer(notify, id, yes ? 1 : 0);
        GameUI::ShowMessageBox(nullptr, nullptr, 0, nullptr, yes && closeAtOnce);
    }

    WindowHandler* notify = nullptr;
    Window* parent = nullptr;
    int32_t id = 0;
    bool closeAtOnce = false;
};

// The same window in two roles: as a notice it waits for OK or Escape, as a key prompt it reports
// the next key or mouse button as the answer. ShowKeyPrompt picks the role through noticeMode
// before the window is made, since OnCreated lays it out accordingly.
class KeyPromptHandler : public MenuWindowHandler {
public:
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (IsInputBlocked())
            return true;
        if (noticeMode) {
            if (event.key != MENU_KEY_ESCAPE)
                return false;
            CloseNotice();
            return true;
        }
        // The click that opened the prompt is not its answer.
        const Server* server = GetGameUIServer();
        const uint32_t buttons = server && server->IsClickConsumed()
                                     ? 0u
                                     : event.buttons & (INPUT_LEFT_PRESSED | INPUT_RIGHT_PRESSED);
        // Events with neither a fresh button nor a key, such as plain pointer movement, leave the
        // prompt open.
        if (!buttons && !event.key)
            return false;
        const int16_t key = event.key;
        const bool cancels =
            key == MENU_KEY_ESCAPE || key == PROMPT_KEY_F1 || key == PROMPT_KEY_F11 || key == PROMPT_KEY_SYSRQ;
        // Escape, F1, F11 and SysRq close the prompt without an answer, unless the same event
        // carries a button press. The left button goes before the right; otherwise the key code
        // itself is the value, so Enter answers 28.
        if (notify && (buttons || !cancels)) {
            const intptr_t answer = (buttons & INPUT_LEFT_PRESSED)    ? ANSWER_LEFT_BUTTON
                                    : (buttons & INPUT_RIGHT_PRESSED) ? ANSWER_RIGHT_BUTTON
                                                                      : event.key;
            SendMenuAnswer(notify, id, answer);
        }
        GameUI::ShowKeyPrompt(nullptr, nullptr, 0, false);
        return true;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (!noticeMode || event.id != MenuWindowCode("BTOK"))
                return false;
            CloseNotice();
            return true;
        default:
            return false;
        }
    }

    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, false, MENU_HIGHLIGHT_PAIR, 1600.0f, 1200.0f});
        // SetUpMenuWindow has switched arrow focus on. A key prompt shows no buttons to move
        // between, so it is taken off here and put back below for a notice.
        created->SetFlags(created->GetFlags() & ~WINDOW_ARROW_FOCUS);
        Window* ok = created->FindChild(MenuWindowCode("BTOK"));
        ShowMenuControl(ok, false);
        ShowMenuControl(created->FindChild(MenuWindowCode("BTCL")), false);
        SetMenuTextReference(created, MenuWindowCode("MESG"), 1400.0f, 1050.0f);
        PlaceMenuWindow(created, parent, true);
        if (noticeMode) {
            if (ok) {
                ShowMenuControl(ok, true);
                ok->SetPosition((created->GetWidth() - ok->GetWidth()) / 2, ok->GetY());
                if (ok->GetClassId() == UI_CLASS_BUTTON)
                    static_cast<Button*>(ok)->exStyles |= BUTTON_HIGHLIGHT_RECT;
            }
            created->SetFlags(created->GetFlags() | WINDOW_ARROW_FOCUS);
            created->FocusFirstChild();
        } else if (Window* text = created->FindChild(MenuWindowCode("MESG"))) {
            // With both buttons hidden the text takes the middle of the window: a text 120 high in
            // a window of 200 stands at 40.
            text->SetPosition(text->GetX(), (created->GetHeight() - text->GetHeight()) / 2);
        }
        created->UpdatePosition();
    }

    void CloseNotice()
    {
        // Sent before ShowKeyPrompt, which clears the receiver and the id.
        if (notifyOnClose)
            SendMenuAnswer(notify, id, 0);
        GameUI::ShowKeyPrompt(nullptr, nullptr, 0, false);
    }

    WindowHandler* notify = nullptr;
    Window* parent = nullptr;
    bool notifyOnClose = false;
    bool noticeMode = false;
    int32_t id = 0;
};

MessageBoxHandler g_MessageBox;
KeyPromptHandler g_KeyPrompt;

}  // namespace

namespace GameUI {

// A null text closes the box, and closeAtOnce then chooses between no animation and the fade-out;
// with a text it is kept for a later "yes". With a parent the answer goes to the parent's handler
// and the notify argument is ignored.
bool ShowMessageBox(const char* text, Window* parent, int32_t id, WindowHandler* notify, bool closeAtOnce)
{
    MessageBoxHandler& box = g_MessageBox;
    const bool sounds = AreMenuWindowSoundsOn();
    if (!text) {
        Server* server = GetGameUIServer();
        Window* window = server ? server->FindWindow(MenuWindowCode("MESG")) : nullptr;
        if (!window)
            return false;
        window->Close(closeAtOnce ? ANIM_NONE : ANIM_FADE_OUT, 1.0f);
        // Must be read before the parent is cleared below. The main menu's items come back only
        // for a box without a parent, the case in which opening hid them.
        if (!box.parent)
            SetMainMenuItemsVisible(true);
        box.notify = nullptr;
        box.parent = nullptr;
        box.id = 0;
        DropPendingMenuInput();
        if (sounds)
            PlayUiSound(1);
        return true;
    }
    Server* server = GetGameUIServer();
    if (!server || server->FindWindow(MenuWindowCode("MESG")))
        return false;
    box.notify = parent ? parent->GetHandler() : notify;
    box.parent = parent;
    box.id = id;
    Window* window = server->CreateWindow("message", MenuWindowCode("MESG"), 0, &box, nullptr);
    if (!window)
        return false;
    box.closeAtOnce = closeAtOnce;
    SetUiMode(true, false);
    PutMessageText(window, text);
    if (sounds)
        PlayUiSound(0);
    if (!parent)
        SetMainMenuItemsVisible(false);
    window->SetUISounds(GetUiSoundSet(), true);
    return true;
}

bool ShowKeyPrompt(const char* text, Window* parent, int32_t id, bool noticeMode)
{
    KeyPromptHandler& prompt = g_KeyPrompt;
    Server* server = GetGameUIServer();
    if (!text) {
        Window* window = server ? server->FindWindow(MenuWindowCode("ENTR")) : nullptr;
        if (!window)
            return false;
        window->Close(ANIM_FADE_OUT, 1.0f);
        prompt.notify = nullptr;
        prompt.parent = nullptr;
        prompt.id = 0;
        DropPendingMenuInput();
        PlayUiSound(1);
        return true;
    }
    if (!server || server->FindWindow(MenuWindowCode("ENTR")))
        return false;
    // Without a parent there is no receiver, so the prompt or notice closes without telling
    // anyone.
    prompt.notify = parent ? parent->GetHandler() : nullptr;
    prompt.noticeMode = noticeMode;
    prompt.parent = parent;
    prompt.id = id;
    prompt.notifyOnClose = false;
    Window* window = server->CreateWindow("message", MenuWindowCode("ENTR"), 0, &prompt, nullptr);
    if (!window)
        return false;
    SetUiMode(true, false);
    PutMessageText(window, text);
    PlayUiSound(0);
    window->SetUISounds(GetUiSoundSet(), true);
    return true;
}

// ShowKeyPrompt resets this flag when it opens a window, so it has to be set after that call, not
// before.
void SetNoticeNotifyOnClose(bool on) { g_KeyPrompt.notifyOnClose = on; }

}  // namespace GameUI

}  // namespace Vask
