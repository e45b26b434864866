// The save and load window "gload": the save games of the current profile,
// newest first, with their date and time; it loads, saves (anew or over a
// save) and deletes them. In save mode its first row stands for a new save.
#include "Core/FourCC.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/Server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace Vask {

namespace {

constexpr uint32_t SAVE_ROW_COLOUR = 0xFF000000u;
constexpr int32_t SAVE_COLUMN_TIME_FORMAT = 18;

// One handler serves both modes. Button clicks, double clicks and Enter all lead to ActivateRow,
// while questions and text entry are asynchronous: they are opened with an event code, and the
// answer comes back to OnEvent under that code. The list rows double as the data, since save names
// are read back from column 0 by RowName.
class SaveLoadHandler : public MenuWindowHandler {
public:
    // Returning true keeps the input from going any further; while input is blocked, everything is
    // swallowed.
    bool PreInput(Window* /*target*/, const InputEvent& event) override
    {
        if (IsInputBlocked())
            return true;
        if (event.key == MENU_KEY_ESCAPE) {
            GameUI::ShowSaveLoadWindow(false, loadMode);
            return true;
        }
        // Enter acts on the selected row only when no child has the focus; otherwise the key is
        // left to normal handling.
        if (event.key != MENU_KEY_ENTER || !window || window->GetFocusedChild() || !IsRow(Selected()))
            return false;
        // With the pointer over a button, Enter is not taken for the list either, so it cannot
        // load a save while the player is pointing at, say, the delete button.
        Window* under = MenuChildAtPointer(window, event);
        if (under && under->GetClassId() == UI_CLASS_BUTTON)
            return false;
        ActivateRow(Selected());
        return true;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BACK"))
                GameUI::ShowSaveLoadWindow(false, loadMode);
            else if (event.id == MenuWindowCode("DELT"))
                AskDelete();
            else if (event.id == MenuWindowCode("LOAD"))
                ActivateRow(Selected());
            else
                return false;
            return true;
        case REPORT_EVENT_SELECTED:
            UpdateButtons();
            return true;
        case REPORT_EVENT_DOUBLE_CLICK:
            ActivateRow(static_cast<int32_t>(event.a));
            return true;
        default:
            break;
        }
        // From here on the codes are answers to prompts opened by this handler. For the questions
        // a non-zero event.a means yes; for "SAVE" it is a pointer to the typed text, and null
        // means there is no name to save under.
        if (event.code == MenuWindowCode("DELT")) {
            if (event.a)
                DeleteRow(Selected());
        } else if (event.code == MenuWindowCode("OVRT")) {
            // The name is taken from the row selected now, not from the one selected when the
            // question was asked, so the row has to be checked again.
            if (event.a && IsRow(Selected()))
                SaveAs(RowName(Selected()).c_str());
        } else if (event.code == MenuWindowCode("OVT1")) {
            // This overwrite started from a typed name, which need not match the selected row,
            // hence the name stored in pendingName.
            if (event.a)
                SaveAs(pendingName.c_str());
        } else if (event.code == MenuWindowCode("SAVE")) {
            if (event.a)
                OnNameEntered(reinterpret_cast<const char*>(event.a));
        } else if (event.code == MenuWindowCode("FSSC")) {
            GameUI::ShowSaveLoadWindow(false, loadMode);
        } else {
            return false;
        }
        return true;
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillMenuScrollElement(server, window);
    }

    // Set by ShowSaveLoadWindow before the window is opened, because OnCreated reads it to decide
    // on captions and on the extra first row.
    bool loadMode = true;
    // Handed to CloseMenuWindow on closing; it becomes true only after LoadSavedGame has
    // succeeded.
    bool gameLoaded = false;

private:
    ReportList* List() const
    {
        Window* child = window ? window->FindChild(MenuWindowCode("RPLS")) : nullptr;
        return child && child->GetClassId() == UI_CLASS_REPORTLIST ? static_cast<ReportList*>(child) : nullptr;
    }
    // Gives -1 when there is no list, which IsRow rejects, so callers can pass the result on
    // unchecked.
    int32_t Selected() const
    {
        const ReportList* list = List();
        return list ? list->selectedRow : -1;
    }
    bool IsRow(int32_t row) const
    {
        const ReportList* list = List();
        return list && row >= 0 && row < list->GetRowCount();
    }
    // A row's save name (its first column without the leading blank).
    std::string RowName(int32_t row) const
    {
        // A row outside the list or an empty cell gives an empty name. For a valid row, " Quest"
        // becomes "Quest"; the blank is the one ScanSaves puts in front.
        const ReportList* list = List();
        const char* text = IsRow(row) ? list->GetCellText(row, 0) : "";
        return std::string(text && *text ? text + 1 : "");
    }

    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_LIST, 1600.0f, 1200.0f});
        SetMenuTextReference(created, MenuWindowCode("TEXT"), 1600.0f, 1200.0f);
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        const MenuScale scale = ComputeMenuScale(width, height);
        // The left edge sits at 45% of the screen width, so 1024 pixels give 460 after truncation;
        // vertically the window is centred.
        created->SetPosition(static_cast<int32_t>(0.45f * static_cast<float>(width)),
                             (height - created->GetHeight()) / 2);
        ReportList* list = List();
        if (list) {
            if (width < 800 || height < 600)
                list->SetTextScale(true, 1200.0f, 900.0f);
            else if (width >= 1024 && height >= 720)
                list->SetTextScale(true, 1400.0f, 1050.0f);
            else
                list->SetTextScale(true, 1204.0f, 903.0f);
            const bool large = width >= 1024 && height >= 768;
            // Both sets of fractions add up to 1, so the columns fill the list. Widths are
            // truncated: a list 333 pixels wide on a large screen gets 213, 73 and 46, leaving one
            // pixel over.
            const float fractions[3] = {large ? 0.64f : 0.58f, large ? 0.22f : 0.27f, large ? 0.14f : 0.15f};
            list->SetColumnCount(3);
            for (int32_t column = 0; column < 3; ++column)
                list->SetColumnWidth(column,
                                     static_cast<int32_t>(fractions[column] * static_cast<float>(list->GetWidth())));
            list->SetColumnFormat(2, SAVE_COLUMN_TIME_FORMAT);
            list->SetRowHeight(static_cast<int32_t>(20.0f * scale.sx));
            // The order matters: the list is emptied first, then the new-save row is added so that
            // it becomes row 0, and only then come the saves. The row > 0 tests in save mode
            // depend on this.
            list->Clear();
            if (!loadMode)
                list->AddRow(GameUI::GetHud().GetUiText("SMES"), SAVE_ROW_COLOUR);
            ScanSaves(*list);
        }
        if (!loadMode) {
            if (Window* title = created->FindChild(MenuWindowCode("TEXT")))
                title->SetCaption(GameUI::GetHud().GetUiText("SMMN"));
            if (Window* button = created->FindChild(MenuWindowCode("LOAD")))
                button->SetCaption(GameUI::GetHud().GetUiText("LMSV"));
            if (list)
                list->SelectRow(0);
        }
        // Called directly so that the buttons are right from the start, even in load mode, where
        // no row is selected here.
        UpdateButtons();
    }

    void ScanSaves(ReportList& list)
    {
        std::vector<MenuSaveGame> saves;
        g_GameUIAppLink->ListSaveGames(saves);
        // Descending by write time; saves with equal times keep the order in which ListSaveGames
        // delivered them.
        std::stable_sort(saves.begin(), saves.end(),
                         [](const MenuSaveGame& a, const MenuSaveGame& b) { return a.lastWrite > b.lastWrite; });
        for (const MenuSaveGame& save : saves) {
            char name[272];
            std::snprintf(name, sizeof(name), " %s", save.name.c_str());
            const int32_t row = list.AddRow(name, SAVE_ROW_COLOUR);
            char date[32];
            char time[16];
            GameUI::FormatSaveTime(save.lastWrite, date, sizeof(date), time, sizeof(time));
            list.SetCellText(row, 1, date, SAVE_ROW_COLOUR);
            list.SetCellText(row, 2, time, SAVE_ROW_COLOUR);
        }
    }

    void UpdateButtons()
    {
        if (!window)
            return;
        const int32_t row = Selected();
        // In save mode row 0 is no save and cannot be deleted. With no row selected, nothing is
        // usable in either mode.
        const bool usable = IsRow(row) && (loadMode || row > 0);
        Window* erase = window->FindChild(MenuWindowCode("DELT"));
        SetMenuControlEnabled(erase, usable, MENU_GREY_LIST);
        // A greyed button must not keep its pressed look or the focus; a focused child would also
        // make PreInput ignore Enter for the list.
        if (!usable && erase) {
            if (erase->GetClassId() == UI_CLASS_BUTTON)
                static_cast<Button*>(erase)->ResetState();
            if (window->GetFocusedChild() == erase)
                window->SetFocusedChild(nullptr);
        }
        // In save mode this button stays enabled, since it also starts a new save from row 0.
        if (loadMode)
            SetMenuControlEnabled(window->FindChild(MenuWindowCode("LOAD")), usable, MENU_GREY_LIST);
    }

    // In load mode an invalid row does nothing. In save mode, row 0 and invalid rows alike open
    // the text entry, while rows from 1 up ask before overwriting.
    void ActivateRow(int32_t row)
    {
        if (loadMode) {
            if (!IsRow(row))
                return;
            if (g_GameUIAppLink->LoadSavedGame(RowName(row).c_str())) {
                // Must be set before the window is closed, because the close call reads it.
                gameLoaded = true;
                GameUI::ShowSaveLoadWindow(false, loadMode);
            } else {
                GameUI::ShowKeyPrompt(GameUI::GetHud().GetUiText("LMFL"), window, MenuWindowCode("FAIL"), true);
            }
            return;
        }
        if (IsRow(row) && row > 0) {
            AskOverwrite(RowName(row).c_str(), "OVRT");
            return;
        }
        GameUI::ShowTextEntry(true, window, MenuWindowCode("SAVE"), false, GameUI::GetHud().GetUiText("SMMS"));
    }

    // The id selects the answer's path in OnEvent: "OVRT" saves under the selected row's name,
    // "OVT1" under pendingName.
    void AskOverwrite(const char* name, const char* id)
    {
        char text[512];
        FormatChecked(text, sizeof(text), GameUI::GetHud().GetUiText("SMOV"), "s", name);
        GameUI::ShowMessageBox(text, window, MenuWindowCode(id), nullptr, false);
    }

    void AskDelete()
    {
        if (!IsRow(Selected()) || (!loadMode && Selected() == 0))
            return;
        char text[512];
        FormatChecked(text, sizeof(text), GameUI::GetHud().GetUiText("DELG"), "s", RowName(Selected()).c_str());
        GameUI::ShowMessageBox(text, window, MenuWindowCode("DELT"), nullptr, false);
    }

    // Receives the text from the entry opened in save mode. If no safe file name can be made from
    // it, nothing is saved. All later steps use the converted name, so the comparison sees the
    // name that would be saved.
    void OnNameEntered(const char* typed)
    {
        char name[260];
        if (!GameUI::MakeSafeFileName(typed, name, sizeof(name)))
            return;
        const ReportList* list = List();
        // Starts at 1 to skip the new-save row. Case is ignored, so typing "quest" when "Quest"
        // exists asks first, and a yes saves as "quest".
        for (int32_t row = 1; list && row < list->GetRowCount(); ++row)
            if (String(RowName(row).c_str()).EqualsNoCase(name)) {
                pendingName = name;
                AskOverwrite(name, "OVT1");
                return;
            }
        SaveAs(name);
    }

    void SaveAs(const char* name)
    {
        // On failure the window stays open under the notice, so the player can try again.
        if (!g_GameUIAppLink->SaveGameAs(name)) {
            GameUI::ShowKeyPrompt(GameUI::GetHud().GetUiText("SMFL"), window, MenuWindowCode("FAIL"), true);
            return;
        }
        // Closing the notice closes the game menu as well.
        Server* server = GetGameUIServer();
        Window* gameMenu = server ? server->FindWindow(MenuWindowCode("GMEN")) : nullptr;
        // The notice reports to the game menu rather than to this window, which is closed just
        // below. Notification is switched on only if the notice was really shown.
        if (GameUI::ShowKeyPrompt(GameUI::GetHud().GetUiText("SAVG"), gameMenu, MenuWindowCode("FSSC"), true))
            GameUI::SetNoticeNotifyOnClose(true);
        GameUI::ShowSaveLoadWindow(false, loadMode);
    }

    void DeleteRow(int32_t row)
    {
        // The file is deleted as the last part of the test, after the row checks, and the row is
        // removed only if that worked, so the list stays in step with the disk.
        if (!IsRow(row) || (!loadMode && row == 0) || !GameUI::DeleteSaveFile(RowName(row).c_str()))
            return;
        if (ReportList* list = List())
            list->RemoveRow(row);
        UpdateButtons();
    }

    // The converted name between the "OVT1" question and its answer; the buffer it came from is
    // gone by then.
    std::string pendingName;
};

SaveLoadHandler g_SaveLoad;

}  // namespace

namespace GameUI {

// Both modes share one window id, so opening fails while either is open. Closing uses the state
// stored in the handler and ignores the loadMode argument.
bool ShowSaveLoadWindow(bool open, bool loadMode)
{
    const int32_t id = MenuWindowCode("LOAD");
    if (open) {
        Server* server = GetGameUIServer();
        if (!server || server->FindWindow(id))
            return false;
        g_SaveLoad.loadMode = loadMode;
        g_SaveLoad.gameLoaded = false;
        return OpenMenuWindow("gload", id, &g_SaveLoad, true, true);
    }
    return CloseMenuWindow(id, g_SaveLoad.gameLoaded, true, true);
}

// True only if the file was actually removed; a null name, an unresolved path or a failed removal
// gives false.
bool DeleteSaveFile(const char* name)
{
    String path;
    return name && g_GameUIAppLink->GetSaveFilePath(name, &path) && std::remove(path.c_str()) == 0;
}

// Writes local time, day first: 5 March 2024, 14:07 becomes "05.03.24" and "14:07". The month gets
// 1 added because tm_mon counts from 0.
void FormatSaveTime(int64_t lastWrite, char* date, size_t dateSize, char* time, size_t timeSize)
{
    const std::time_t when = static_cast<std::time_t>(lastWrite);
    std::tm local{};
    localtime_r(&when, &local);
    const int32_t year = local.tm_year + 1900;
    // Four-digit years are cut to their last two digits, 2024 to 24; years outside that range are
    // printed whole.
    std::snprintf(date, dateSize, "%02d.%02d.%02d", local.tm_mday, local.tm_mon + 1,
                  year >= 1000 && year <= 9999 ? year % 100 : year);
    std::snprintf(time, timeSize, "%02d:%02d", local.tm_hour, local.tm_min);
}

}  // namespace GameUI

}  // namespace Vask
