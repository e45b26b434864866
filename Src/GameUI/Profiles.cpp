// Three windows of the main menu: the profile list "pfmenu", the one-line
// text entry "cprofile" (a new profile's name, or a save's) and the new-game
// window "newgame" with its mission list and difficulty page.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "Input/InputServer.h"
#include "Script/ScriptHost.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/Server.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Vask {

namespace {

// Runs three menu windows, each through one static handler object that outlives its window, so a
// field set during one opening is still there at the next. The Show functions at the end store the
// caller's settings in the handler and then open or close the window by its code; the handlers
// call the same functions to close themselves. A question goes out to a message box or to the text
// entry together with an id, and the answer comes back to OnEvent as an event whose code is that
// id. Answers are sent before closing, because closing clears the pointer to the receiver.
ReportList* FindReportList(Window* window, const char* code)
{
    Window* child = window ? window->FindChild(MenuWindowCode(code)) : nullptr;
    return child && child->GetClassId() == UI_CLASS_REPORTLIST ? static_cast<ReportList*>(child) : nullptr;
}

// The one-column list of a list window with its row height.
void SetUpListColumn(ReportList* list, int32_t base, float scale)
{
    if (!list)
        return;
    list->SetTextScale(true, 1600.0f, 1200.0f);
    list->SetColumnCount(1);
    list->SetColumnWidth(0, list->GetWidth());
    list->SetColumnFormat(0, 24);
    list->SetRowHeight(EvenRowHeight(scale, base));
}

// ---- the profile list ------------------------------------------------------

class ProfileMenuHandler : public MenuWindowHandler {
public:
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (!window || (window->GetFlags() & WINDOW_CLOSING) || IsMenuQuitting())
            return true;
        // Escape closes the window only when a profile is current. Without one the key is left
        // unhandled here, so the player can't leave this way with no profile chosen.
        if (event.key == MENU_KEY_ESCAPE && *g_GameUIAppLink->GetCurrentProfile()) {
            GameUI::ShowProfileMenu(false);
            return true;
        }
        return false;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        // During the quit every event is swallowed except creation, which still sets the window
        // up.
        if (IsMenuQuitting())
            return event.code != WINDOW_EVENT_CREATED ? true : OnCreatedEvent(event);
        if (event.code == WINDOW_EVENT_CREATED)
            return OnCreatedEvent(event);
        if (HandleWindowGone(event))
            return true;
        if (event.code == UI_EVENT_CLICK) {
            if (event.id == MenuWindowCode("BACK")) {
                // Leaving through this button makes the selected row the current profile. With no
                // valid row the current profile stays as it was.
                if (const char* name = SelectedName())
                    g_GameUIAppLink->SetCurrentProfile(name);
                GameUI::ShowProfileMenu(false);
            } else if (event.id == MenuWindowCode("DELT")) {
                AskDelete();
            } else if (event.id == MenuWindowCode("LOAD")) {
                // The typed name comes back below as an event with code CPRF, because this window
                // is passed as the parent and its handler becomes the receiver.
                GameUI::ShowTextEntry(true, window, MenuWindowCode("CPRF"), false, nullptr);
            } else {
                return false;
            }
            return true;
        }
        if (event.code == REPORT_EVENT_SELECTED) {
            UpdateSelectButton();
            return true;
        }
        if (event.code == REPORT_EVENT_DOUBLE_CLICK) {
            ReportList* list = FindReportList(window, "RPLS");
            // The row number comes from the event, so it is checked against the list before the
            // cell is read. A double click outside the rows changes no profile but still closes
            // the window.
            if (list && event.a >= 0 && event.a < list->GetRowCount())
                g_GameUIAppLink->SetCurrentProfile(list->GetCellText(static_cast<int32_t>(event.a), 0));
            GameUI::ShowProfileMenu(false);
            return true;
        }
        if (event.code == MenuWindowCode("CPRF")) {
            // event.a holds a pointer to the text, which belongs to a local string in
            // TextEntryHandler::Finish. It is valid only during this call and must be copied if it
            // is needed later.
            CreateOrSelect(reinterpret_cast<const char*>(event.a));
            return true;
        }
        if (event.code == MenuWindowCode("DELP")) {
            if (event.a == 1)
                if (const char* name = SelectedName()) {
                    // The name is copied because SelectedName returns the list's own cell text,
                    // and FillList clears that list.
                    const std::string doomed(name);
                    g_GameUIAppLink->DeleteProfile(doomed.c_str());
                    FillList();
                }
            return true;
        }
        if (event.code == MenuWindowCode("QUIT")) {
            if (event.a == 1)
                GameUI::StartMenuQuit();
            return true;
        }
        return false;
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillMenuScrollElement(server, window);
    }

    // Rebuilds the list from the profiles on hand and selects the current one again, so call it
    // after each creation or deletion. Needs the window to be set; without the list it does
    // nothing.
    void FillList()
    {
        ReportList* list = FindReportList(window, "RPLS");
        if (!list)
            return;
        list->Clear();
        StringArray profiles(8);
        g_GameUIAppLink->ListProfiles(profiles);
        for (const String& name : profiles)
            list->AddRow(name.c_str(), 0xFF000000u);
        // Deleting is offered only with two or more profiles, so the last one can't be removed
        // from here.
        SetMenuControlEnabled(window->FindChild(MenuWindowCode("DELT")), profiles.Count() > 1, MENU_GREY_LIST);
        const char* current = g_GameUIAppLink->GetCurrentProfile();
        // Names are compared without case, so a current profile "Anna" selects a row "ANNA". With
        // an empty current name this step selects no row.
        if (*current)
            for (int32_t row = 0; row < list->GetRowCount(); ++row)
                if (String(list->GetCellText(row, 0)).EqualsNoCase(current)) {
                    list->SelectRow(row);
                    break;
                }
        UpdateSelectButton();
    }

    // Selects from outside the handler, then updates the button, which would otherwise keep the
    // state of the former selection.
    void SelectRow(int32_t row)
    {
        if (ReportList* list = FindReportList(window, "RPLS")) {
            list->SelectRow(row);
            UpdateSelectButton();
        }
    }

private:
    bool OnCreatedEvent(const WindowEvent& event)
    {
        // Only a top-level window is set up; creation events for child windows are accepted and
        // ignored.
        if (!event.window || event.window->GetParent())
            return true;
        Window* created = event.window;
        SetUpMenuWindow(*this, created, {false, true, MENU_HIGHLIGHT_LIST, 1592.0f, 1194.0f});
        SetMenuTextReference(created, MenuWindowCode("TEXT"), 1600.0f, 1200.0f);
        PlaceMenuWindow(created, nullptr, false);
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        // Done after placement, so that the column gets the list's placed width, and before
        // FillList adds the rows.
        SetUpListColumn(FindReportList(created, "RPLS"), 24, ComputeMenuScale(width, height).sy);
        FillList();
        return true;
    }

    // Returns the list's own text, or null when no valid row is selected. The pointer shouldn't be
    // kept across FillList, which clears the rows.
    const char* SelectedName()
    {
        ReportList* list = FindReportList(window, "RPLS");
        if (!list || list->selectedRow < 0 || list->selectedRow >= list->GetRowCount())
            return nullptr;
        return list->GetCellText(list->selectedRow, 0);
    }

    void UpdateSelectButton()
    {
        if (window)
            SetMenuControlEnabled(window->FindChild(MenuWindowCode("BACK")), SelectedName() != nullptr, MENU_GREY_LIST);
    }

    void AskDelete()
    {
        const char* name = SelectedName();
        if (!name)
            return;
        char text[384];
        FormatChecked(text, sizeof(text), GameUI::GetHud().GetUiText("DPRQ"), "s", name);
        // Only asks. The deletion happens in OnEvent when the answer DELP arrives with 1, and the
        // selection is read again at that point.
        GameUI::ShowMessageBox(text, window, MenuWindowCode("DELP"), nullptr, false);
    }

    // Cleans the typed name first and compares the cleaned form, so typing "a/b" finds an existing
    // "a_b". A match in the list is made current with the list's spelling; otherwise a new profile
    // is created. If the name is refused or creation fails, the current profile and the list stay
    // unchanged.
    void CreateOrSelect(const char* typed)
    {
        char name[256];
        if (!typed || !GameUI::MakeSafeFileName(typed, name, sizeof(name)))
            return;
        bool known = false;
        if (ReportList* list = FindReportList(window, "RPLS"))
            for (int32_t row = 0; row < list->GetRowCount() && !known; ++row)
                if (String(list->GetCellText(row, 0)).EqualsNoCase(name)) {
                    g_GameUIAppLink->SetCurrentProfile(list->GetCellText(row, 0));
                    known = true;
                }
        if (!known) {
            if (!g_GameUIAppLink->CreateProfile(name))
                return;
            g_GameUIAppLink->SetCurrentProfile(name);
        }
        FillList();
    }
};

ProfileMenuHandler g_ProfileMenu;

// ---- the text entry --------------------------------------------------------

class TextEntryHandler : public MenuWindowHandler {
public:
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (IsInputBlocked())
            return true;
        if (event.key == MENU_KEY_ESCAPE) {
            // With the first profile there is no menu to fall back to, so Escape is not taken as a
            // cancel here.
            if (firstProfile)
                return false;
            Finish(false);
            return true;
        }
        if (event.key != MENU_KEY_ENTER)
            return false;
        Edit* edit = EditField();
        // Enter confirms directly while the player is typing: the field is active, has text, and
        // no child has the focus. Otherwise Enter acts on a button, the focused one or else the
        // one under the pointer.
        if (edit && *edit->GetText() && edit->active && !window->GetFocusedChild()) {
            Finish(true);
            return true;
        }
        Window* target = window->GetFocusedChild() ? window->GetFocusedChild() : MenuChildAtPointer(window, event);
        if (target && target->GetUniqueId() == MenuWindowCode("BTCL")) {
            Finish(false);
            return true;
        }
        // With an empty field the OK button is not taken here and the key passes on unhandled.
        if (target && target->GetUniqueId() == MenuWindowCode("BTOK") && edit && *edit->GetText()) {
            Finish(true);
            return true;
        }
        return false;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        if (event.code == UI_EVENT_CLICK && event.id == MenuWindowCode("BTCL")) {
            Finish(false);
            return true;
        }
        if (event.code == UI_EVENT_CLICK && event.id == MenuWindowCode("BTOK")) {
            Edit* edit = EditField();
            // OK on an empty field doesn't close the window but puts the player back into the
            // field.
            if (edit && *edit->GetText())
                Finish(true);
            else if (edit)
                edit->SetActive(true);
            return true;
        }
        // The answer to the question that Finish asks when the first profile's entry is cancelled;
        // 1 means yes.
        if (event.code == MenuWindowCode("QUIT")) {
            if (event.a == 1)
                g_GameUIAppLink->Quit();
            return true;
        }
        return false;
    }

    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, false, MENU_HIGHLIGHT_PAIR, 1600.0f, 1200.0f});
        // For the first profile the cancel button gets another caption, since pressing it leads to
        // the quit question and not back to a menu.
        if (firstProfile)
            if (Window* cancel = created->FindChild(MenuWindowCode("BTCL")))
                cancel->SetCaption(GameUI::GetHud().GetHudText(52));
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        if (Edit* edit = EditField()) {
            edit->SetTextScale(true, 960.0f, 720.0f);
            edit->SetActive(true);
        }
        if (Window* title = created->FindChild(MenuWindowCode("TEXT"))) {
            title->SetTextScale(true, 1600.0f, 1200.0f);
            // The caption is kept as a pointer and not copied, so the caller's text must stay
            // valid until this point. Null leaves the window's own title.
            if (caption)
                title->SetCaption(caption);
        }
        PlaceMenuWindow(created, parent, false);
    }

    Edit* EditField() const
    {
        Window* child = window ? window->FindChild(MenuWindowCode("EDIT")) : nullptr;
        return child && child->GetClassId() == UI_CLASS_EDIT ? static_cast<Edit*>(child) : nullptr;
    }

    // Ends the entry in one of two ways. For a first profile it creates the profile itself and
    // closes only on success; a cancel or an empty text asks whether to quit and leaves the window
    // open. For other uses it sends a non-empty confirmed text to the receiver and closes in
    // either case, so a cancel sends no answer.
    void Finish(bool ok)
    {
        Edit* edit = EditField();
        // Copied at the start, because the text has to outlast the edit field once the window
        // closes.
        const std::string text = edit ? edit->GetText() : "";
        if (firstProfile) {
            char name[256];
            if (ok && !text.empty()) {
                if (GameUI::MakeSafeFileName(text.c_str(), name, sizeof(name)) &&
                    g_GameUIAppLink->CreateProfile(name)) {
                    g_GameUIAppLink->SetCurrentProfile(name);
                    GameUI::ShowTextEntry(false, nullptr, 0, false, nullptr);
                } else {
                    // The window stays open after a failure, so the player can try another name.
                    LogMessage("WARNING: Failed to create profile <%s>", text.c_str());
                }
                return;
            }
            GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("QEXT"), window, MenuWindowCode("QUIT"), nullptr, false);
            return;
        }
        // Sent before closing, since ShowTextEntry(false) clears notify and id. The entry still
        // exists while the receiver runs, so a receiver that tries to open another entry at once
        // gets false.
        if (ok && !text.empty())
            SendMenuAnswer(notify, id, reinterpret_cast<intptr_t>(text.c_str()));
        GameUI::ShowTextEntry(false, nullptr, 0, false, nullptr);
    }

    WindowHandler* notify = nullptr;
    Window* parent = nullptr;
    bool firstProfile = false;
    const char* caption = nullptr;
    int32_t id = 0;
};

TextEntryHandler g_TextEntry;

// ---- the new game ------------------------------------------------------------

const char* const DIFFICULTY_BUTTONS[4] = {"EASY", "NORM", "HARD", "EXPR"};

// Works in two modes. Without notify it shows the mission list, then the difficulty page, and
// starts the game. With notify it skips the list, asks only for the difficulty and hands the
// number to that handler.
class NewGameHandler : public MenuWindowHandler {
public:
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (IsInputBlocked())
            return true;
        Server* server = GetGameUIServer();
        // While a control outside this window holds the capture, Escape is left for it and doesn't
        // go back a page.
        if ((server && server->GetCapturedControl() && !server->GetCapturedControl()->IsInside(window)) ||
            event.key != MENU_KEY_ESCAPE)
            return false;
        Back();
        return true;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BACK")) {
                Back();
                return true;
            }
            if (event.id == MenuWindowCode("STRT")) {
                ShowDifficultyPage();
                return true;
            }
            for (int32_t difficulty = 0; difficulty < 4; ++difficulty)
                if (event.id == MenuWindowCode(DIFFICULTY_BUTTONS[difficulty])) {
                    ChooseDifficulty(difficulty);
                    return true;
                }
            return false;
        case UI_EVENT_BUTTON_STATE:
            for (const char* button : DIFFICULTY_BUTTONS)
                if (event.id == MenuWindowCode(button)) {
                    // Bit 0 of event.a decides: set shows the button's description, clear hides
                    // it.
                    ShowDescription((event.a & 1) ? button : nullptr);
                    return true;
                }
            return false;
        case UI_EVENT_COMBO_OPENED:
            for (const char* button : {"STRT", "BACK"})
                if (Window* control = window ? window->FindChild(MenuWindowCode(button)) : nullptr)
                    control->SetTextColor((control->GetTextColor() & 0xFFFFFFu) |
                                          (event.a ? 0x40000000u : 0xFF000000u));
            return true;
        case REPORT_EVENT_SELECTED:
            UpdateStartButton();
            return true;
        case REPORT_EVENT_DOUBLE_CLICK:
            ShowDifficultyPage();
            return true;
        default:
            return false;
        }
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillMenuScrollElement(server, window);
    }

    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_LIST, 1600.0f, 1200.0f});
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        if (Window* description = created->FindChild(MenuWindowCode("DDES"))) {
            description->SetFont(5);
            description->SetTextScale(true, 1280.0f, 960.0f);
            if (width >= 1024 && height >= 700) {
                description->SetFont(3);
                // True for a height of 800 or a height to width ratio of exactly 0.625, which 1440
                // by 900 and 1680 by 1050 give. 1366 by 768 gives about 0.562 and takes the other
                // scale.
                const bool wide = height == 800 || static_cast<float>(height) / width == 0.625f;
                description->SetTextScale(true, wide ? 1408.0f : 1420.8f, wide ? 1056.0f : 1065.6f);
            }
        }
        // The handler is reused, so the value from the last game start must be reset.
        closeAtOnce = false;
        SetMenuTextReference(created, MenuWindowCode("TEXT"), 1600.0f, 1200.0f);
        // Centred when only the difficulty is asked for.
        PlaceMenuWindow(created, nullptr, notify != nullptr);
        SetUpListColumn(FindReportList(created, "RPLS"), 20, ComputeMenuScale(width, height).sx);
        if (notify) {
            ShowDifficultyPage();
        } else {
            FillList();
            ShowListPage();
        }
    }

    void FillList()
    {
        ReportList* list = FindReportList(window, "RPLS");
        if (!list || !*g_GameUIAppLink->GetCurrentProfile())
            return;
        list->Clear();
        for (int32_t i = 0; i < g_GameUIAppLink->GetLevelDescCount(); ++i)
            if (g_GameUIAppLink->IsLevelDescOpened(i)) {
                const int32_t row = list->AddRow(g_GameUIAppLink->GetLevelDescTitle(i), 0xFF000000u);
                // Closed missions get no row, so row numbers and mission indexes differ. If
                // mission 1 of 0 to 2 is closed, row 1 holds mission 2; the index is stored in the
                // cell for SelectedMission.
                list->SetCellValue(row, 0, i);
            }
    }

    // Returns the mission index stored in the selected row, not the row number, or -1 without a
    // valid selection.
    int32_t SelectedMission()
    {
        ReportList* list = FindReportList(window, "RPLS");
        if (!list || list->selectedRow < 0 || list->selectedRow >= list->GetRowCount())
            return -1;
        return list->GetCellValue(list->selectedRow, 0);
    }

    void ShowListPage()
    {
        for (const char* button : DIFFICULTY_BUTTONS)
            ShowControl(button, false);
        ShowControl("RPLS", true);
        ShowControl("RSCR", true);
        if (ReportList* list = FindReportList(window, "RPLS"))
            list->UpdateScroll();
        if (Window* title = window->FindChild(MenuWindowCode("TEXT")))
            title->SetCaption(GameUI::GetHud().GetUiText("SLMS"));
        ShowControl("STRT", true);
        difficultyPage = false;
        // Must follow ShowControl for STRT, which clears the disabled flag even when no mission is
        // selected.
        UpdateStartButton();
        // The focus may be on a difficulty button that has just been hidden. It moves to the first
        // child only if something had it before.
        if (window->GetFocusedChild()) {
            window->SetFocusedChild(nullptr);
            window->FocusFirstChild();
        }
        ShowDescription(nullptr);
    }

    // Also the way to start a mission without a difficulty choice: such a mission starts at once
    // with difficulty 1, the "NORM" entry. Without a selected mission it does nothing, which
    // covers a double click beside the rows. With notify set no mission is needed.
    void ShowDifficultyPage()
    {
        if (!notify) {
            const int32_t mission = SelectedMission();
            if (mission < 0)
                return;
            if (!g_GameUIAppLink->LevelDescOffersDifficulty(mission)) {
                StartGame(1);
                return;
            }
        }
        ShowControl("RPLS", false);
        ShowControl("RSCR", false);
        if (Window* title = window->FindChild(MenuWindowCode("TEXT")))
            title->SetCaption(GameUI::GetHud().GetUiText("SLDF"));
        ShowControl("STRT", false);
        for (const char* button : DIFFICULTY_BUTTONS)
            ShowControl(button, true);
        difficultyPage = true;
        // Drops the focus, which could still be on the start button or the list, both hidden now.
        window->SetFocusedChild(nullptr);
    }

    void UpdateStartButton()
    {
        Window* start = window ? window->FindChild(MenuWindowCode("STRT")) : nullptr;
        if (!start)
            return;
        const bool valid = SelectedMission() >= 0;
        SetMenuControlEnabled(start, valid, MENU_GREY_LIST);
        // A button disabled while pressed or focused would keep that state, so both are taken
        // away.
        if (!valid) {
            if (start->GetClassId() == UI_CLASS_BUTTON)
                static_cast<Button*>(start)->ResetState();
            if (window->GetFocusedChild() == start)
                window->SetFocusedChild(nullptr);
        }
    }

    // Loads the text named after the button, for example "ui:desc_HARD.txt". Null, a missing
    // button or a text that fails to load empties the control and hides it.
    void ShowDescription(const char* button)
    {
        Window* control = window ? window->FindChild(MenuWindowCode("DDES")) : nullptr;
        if (!control || control->GetClassId() != UI_CLASS_RICHTEXT)
            return;
        RichText* description = static_cast<RichText*>(control);
        char path[64];
        bool shown = false;
        if (button && window->FindChild(MenuWindowCode(button))) {
            std::snprintf(path, sizeof(path), "ui:desc_%s.txt", button);
            shown = description->SetText(path, false);
        }
        if (!shown)
            description->SetText(nullptr, false);
        ShowMenuControl(description, shown);
    }

    void ChooseDifficulty(int32_t difficulty)
    {
        if (notify) {
            // The receiver is called before the window closes, because ShowNewGame(false) sets
            // notify to null.
            notify->OnEvent({window, MenuWindowCode("NEWG"), MenuWindowCode("DIFF"), difficulty, 0});
            GameUI::ShowNewGame(false, nullptr);
            return;
        }
        StartGame(difficulty);
    }

    // Tries three ways in order: a level named by the script, the mission's briefing, then the
    // mission itself. The mission is read first, while the list still exists. Without a selection
    // nothing happens.
    void StartGame(int32_t difficulty)
    {
        const int32_t mission = SelectedMission();
        if (mission < 0)
            return;
        const std::string name = g_GameUIAppLink->GetLevelDescName(mission);
        std::string level;
        int32_t mode = 0;
        if (ScriptHost* host = g_opScriptHost) {
            const char* previous = host->GetTable();
            host->SetTable("Level");
            const ScriptCallValue argument = ScriptCallValue::String(name.c_str());
            // The defaults, an empty name and 0, stand when the script host is absent, the call
            // fails or a result has another type. An empty name leads on to the briefing.
            ScriptCallValue results[2] = {ScriptCallValue::String(""), ScriptCallValue::Integer(0)};
            if (host->CallFunction("OnNewGame", &argument, 1, results, 2)) {
                if (results[0].type == ScriptCallValue::STRING && results[0].value.s)
                    level = results[0].value.s;
                if (results[1].type == ScriptCallValue::INTEGER)
                    mode = results[1].value.i;
            }
            // Puts the earlier table back whether or not the call succeeded, so other script calls
            // aren't left working in "Level".
            host->SetTable(previous);
        }
        if (!level.empty()) {
            closeAtOnce = true;
            GameUI::ShowNewGame(false, nullptr);
            g_GameUIAppLink->StartLevelByName(level.c_str(), difficulty, mode);
            return;
        }
        // The mission's briefing over the equipment screen's background; a
        // mission without a briefing starts at once.
        const InputServer* input = GetInputServer();
        // The cursor position is read before the windows change and set again after SetUiMode, so
        // the pointer stays where the player had it.
        const int32_t cursorX = input ? input->cursorX : 0;
        const int32_t cursorY = input ? input->cursorY : 0;
        // Set before the briefing, because that path returns without a StartLevel call to pass the
        // difficulty on.
        g_GameUIAppLink->SetDifficulty(difficulty);
        if (GameUI::ShowBriefing(name.c_str(), true)) {
            closeAtOnce = false;
            GameUI::ShowNewGame(false, nullptr);
            GameUI::GetHud().SetOverlay(2, name.c_str());
            GameUI::SetUiMode(true, true);
            GameUI::SetCursorPosition(cursorX, cursorY);
            GameUI::SetBriefingFromNewGame(true);
            return;
        }
        closeAtOnce = true;
        GameUI::ShowNewGame(false, nullptr);
        g_GameUIAppLink->StartLevel(mission, difficulty);
    }

    // Returns from the difficulty page to the list. On the list page, or when only the difficulty
    // was asked for, it closes the window, and a waiting notify handler gets no answer.
    void Back()
    {
        if (difficultyPage && !notify)
            ShowListPage();
        else
            GameUI::ShowNewGame(false, nullptr);
    }

    // Changes the disabled flag along with visibility, so a hidden control is disabled too.
    // Showing clears the flag, so any greying has to be applied afterwards.
    void ShowControl(const char* code, bool shown)
    {
        Window* control = window ? window->FindChild(MenuWindowCode(code)) : nullptr;
        ShowMenuControl(control, shown);
        if (control) {
            if (shown)
                control->SetFlags(control->GetFlags() & ~WINDOW_DISABLED);
            else
                control->SetFlags(control->GetFlags() | WINDOW_DISABLED);
        }
    }

    WindowHandler* notify = nullptr;
    bool difficultyPage = false;
    // Read by ShowNewGame when closing, so it must be set before that call.
    bool closeAtOnce = false;
};

NewGameHandler g_NewGame;

}  // namespace

namespace GameUI {

// Makes a name usable as a file name by replacing each reserved character with an underscore:
// "a:b?" becomes "a_b_". Longer names are cut to size - 1 bytes. Returns false with an empty out
// for a null or empty name, for a control character in the part read, and for names of only dots
// and blanks such as "..". Bytes from 0x80 up pass unchanged.
bool MakeSafeFileName(const char* name, char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = 0;
    if (!name)
        return false;
    size_t n = 0;
    bool onlyDotsAndBlanks = true;
    for (const char* p = name; *p && n + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            out[0] = 0;
            return false;
        }
        out[n++] = std::strchr("/\\:*?|<>\"", c) ? '_' : static_cast<char>(c);
        // Tests the original character, so "/" alone is accepted as "_", while ". ." is refused.
        onlyDotsAndBlanks = onlyDotsAndBlanks && (c == '.' || c == ' ');
    }
    out[n] = 0;
    if (n == 0 || onlyDotsAndBlanks) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool ShowProfileMenu(bool open)
{
    const bool sounds = AreMenuWindowSoundsOn();
    if (open)
        return OpenMenuWindow("pfmenu", MenuWindowCode("PFMN"), &g_ProfileMenu, true, sounds);
    if (!CloseMenuWindow(MenuWindowCode("PFMN"), false, true, sounds))
        return false;
    // Leaves UI mode after a successful close, except while overlay kind 1 is up.
    if (GetOverlayKind() != 1)
        SetUiMode(false, false);
    return true;
}

void SelectProfileRow(int32_t row) { g_ProfileMenu.SelectRow(row); }

WindowHandler* GetProfileMenuHandler() { return &g_ProfileMenu; }

bool ShowTextEntry(bool open, Window* parent, int32_t id, bool firstProfile, const char* caption)
{
    TextEntryHandler& entry = g_TextEntry;
    const bool sounds = AreMenuWindowSoundsOn();
    if (open) {
        Server* server = GetGameUIServer();
        // Refuses a second opening, which would overwrite the settings of the entry already on
        // screen in the shared handler.
        if (!server || server->FindWindow(MenuWindowCode("CPRF")))
            return false;
        // The settings are stored before opening because OnCreated reads them. Without a parent
        // there is no receiver for the answer.
        entry.notify = parent ? parent->GetHandler() : nullptr;
        entry.parent = parent;
        entry.id = id;
        entry.firstProfile = firstProfile;
        entry.caption = caption;
        return OpenMenuWindow("cprofile", MenuWindowCode("CPRF"), &entry, firstProfile, sounds);
    }
    // Closing uses the stored firstProfile, so it gets the same value as the opening did. The
    // receiver, parent and id are cleared afterwards to leave no pointer to a window that may be
    // gone.
    const bool closed = CloseMenuWindow(MenuWindowCode("CPRF"), false, entry.firstProfile, sounds);
    entry.notify = nullptr;
    entry.parent = nullptr;
    entry.id = 0;
    return closed;
}

bool ShowNewGame(bool open, WindowHandler* notify)
{
    NewGameHandler& newGame = g_NewGame;
    if (open) {
        Server* server = GetGameUIServer();
        if (!server || server->FindWindow(MenuWindowCode("NEWG")))
            return false;
        // Stored before opening, since OnCreated chooses the first page by it.
        newGame.notify = notify;
        return OpenMenuWindow("newgame", MenuWindowCode("NEWG"), &newGame, true, true);
    }
    const bool closed = CloseMenuWindow(MenuWindowCode("NEWG"), newGame.closeAtOnce, true, true);
    newGame.notify = nullptr;
    return closed;
}

}  // namespace GameUI

}  // namespace Vask
