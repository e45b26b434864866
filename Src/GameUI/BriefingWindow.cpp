// The briefing before a mission ("briefing", 'TBRF'): the tasks of the
// level's briefing file, the page of the chosen task, the level's map and
// the difficulty; it goes on to the equipment screen or into the level, or
// back to the main menu.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/VScript.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/MissionWindows.h"
#include "Input/InputServer.h"
#include "Script/ScriptHost.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/Server.h"

#include <cstdio>
#include <memory>

namespace Vask {

namespace {

// A level name that would lead out of the levels' folder.
bool IsSafeBriefingLevelName(const char* name)
{
    // A level name has to be one plain folder name, because Load puts it between two backslashes
    // in a path. Slashes, backslashes and colons are refused wherever they stand. Null and empty
    // names are refused too.
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            return false;
    // Only the whole names "." and ".." are refused here; a longer name that merely begins with a
    // dot passes.
    return !(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)));
}

// Load fills the briefing and the map, OnCreated builds the task list from them once the window
// exists, and SelectTask then drives the page, the marked code and the floor that PostDraw hands
// to the map drawing. Continue and Cancel drop the loaded data before they close the window, so a
// window that is still fading out runs with a null briefing and map, and the methods called in
// that time must cope with both.
class BriefingWindow final : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }
    bool PreInput(Window*, const InputEvent&) override { return false; }

    // Loads the briefing and map of a level, or with null drops both. Refused names and a briefing
    // that doesn't load return false before any member is changed, so the earlier state stays as
    // it was. A map that doesn't load is only logged, and the call still succeeds.
    bool Load(const char* level)
    {
        if (!level) {
            briefing.reset();
            if (map)
                map->Release();
            map = nullptr;
            return true;
        }
        if (!IsSafeBriefingLevelName(level)) {
            LogMessage("WARNING: Briefing of level <%s> refused: not a level name", level);
            return false;
        }
        char path[512];
        // The fixed parts take 23 characters, so a level name of up to 488 fits with the
        // terminator; a longer one is refused rather than cut to another path.
        const int written = std::snprintf(path, sizeof(path), "Levels\\%s\\briefing.vaskvs", level);
        if (written < 0 || written >= static_cast<int>(sizeof(path))) {
            LogMessage("WARNING: Briefing of level <%s> refused: the name is too long", level);
            return false;
        }
        // Parsing goes into a local object that replaces the member only on success.
        auto loaded = std::make_unique<VScript>();
        if (!loaded->Load(path))
            return false;
        briefing = std::move(loaded);
        levelName = level;
        if (map)
            map->Release();
        map = new LevelMap();
        const char* mapPath = briefing->GetText("map");
        char defaultMap[512];
        // Needs no length check of its own: the buffer is as large as the one above and the file
        // name is shorter than the one already measured. The path is used only when the briefing
        // gives no "map" text or an empty one.
        std::snprintf(defaultMap, sizeof(defaultMap), "Levels\\%s\\map.vaskvs", level);
        if (!map->Load(mapPath && *mapPath ? mapPath : defaultMap))
            LogMessage("WARNING: Briefing of level <%s> has no map", level);
        return true;
    }

    // Gives null before the window is created, after it is destroyed, and when it has no such
    // child, so callers test the result.
    Window* Child(const char* code) const { return window ? window->FindChild(MenuWindowCode(code)) : nullptr; }

    // Runs on the created event and reads the tasks, title, sprites and floors, so Load must have
    // succeeded before the window is made.
    void OnCreated(Window* created)
    {
        window = created;
        Server* server = GetGameUIServer();
        const int32_t width = GameUI::GetScreenWidth();
        const int32_t height = GameUI::GetScreenHeight();
        created->SetFlags(created->GetFlags() | WINDOW_ARROW_FOCUS);
        selectedCode = -1;
        GameUI::PlaceWindowScaled(created, 400, 60);
        for (const char* code : {"TSCR", "RSCR"})
            if (auto* scroll = FindMissionControl<ScrollBar>(created, code, UI_CLASS_SCROLLBAR))
                scroll->SetThumbSize(scroll->GetWidth(), 40, true);
        if (auto* tasks = FindMissionControl<ReportList>(created, "TRPT", UI_CLASS_REPORTLIST)) {
            // Either measure is enough to count as small: 1280 by 600 takes font 5 and the smaller
            // text scale, while 1024 by 768 takes font 4 and the larger one.
            const bool small = width < 1024 || height < 700;
            tasks->SetFont(small ? 5 : 4);
            // Twenty units of an 800 wide layout, cut to whole pixels: a width of 1024 gives 25.6,
            // so rows are 25 high.
            tasks->SetRowHeight(static_cast<int32_t>(static_cast<float>(width) / 800.0f * 20.0f));
            tasks->SetTextScale(true, small ? 1228.8f : 1920.0f, small ? 921.6f : 1440.0f);
            tasks->SetColumnCount(1);
            tasks->SetColumnWidth(0, tasks->GetWidth());
            tasks->SetColumnFormat(0, COLUMN_CENTRE);
            tasks->selectionColor = 0x40000000u;
            // Each row added to the list gets its node pushed at the same index, which lets a row
            // number from the list index this vector directly. Children that are not tasks, or
            // have no name, are skipped in both, so a row number is not a child number.
            m_aRowNodes.clear();
            for (int32_t i = 0; briefing && i < briefing->childCount; ++i) {
                const VScriptNode* task = briefing->ChildAt(i);
                const char* name = task->GetText("name");
                if (!task->name.EqualsNoCase("Task") || !name)
                    continue;
                tasks->AddRow(name, 0xFF000000u);
                m_aRowNodes.push_back(task);
            }
        }
        if (Window* page = Child("RTXT")) {
            page->SetFont(3);
            page->SetTextScale(true, 1228.8f, 921.6f);
        }
        if (Window* next = Child("CBUT"))
            next->SetCaption(GameUI::GetHud().GetHudText(13));
        if (Window* back = Child("QBUT"))
            back->SetCaption(GameUI::GetHud().GetHudText(12));
        if (Window* title = Child("TITL")) {
            const char* caption = briefing ? briefing->GetText("mapDesc") : nullptr;
            title->SetCaption(caption ? caption : "");
        }
        if (const char* sprites = briefing ? briefing->GetText("sprites") : nullptr; sprites && server)
            server->LoadSpriteSet(MenuWindowCode("BRIF"), sprites);
        // With at most one floor there is nothing to step through, so the floor name and both
        // floor buttons are hidden and no floor is chosen.
        if (map && map->GetFloorCount() <= 1) {
            selectedFloor = -1;
            for (const char* code : {"TNAM", "UPBT", "DNBT"})
                ShowMenuChild(code, false);
        } else {
            selectedFloor = 0;
            ShowFloorName();
        }
        UpdateDifficultyCaption();
    }

    void ShowMenuChild(const char* code, bool shown)
    {
        if (Window* child = Child(code))
            child->SetFlags(shown ? child->GetFlags() & ~WINDOW_HIDDEN : child->GetFlags() | WINDOW_HIDDEN);
    }

    void ShowFloorName()
    {
        Window* name = Child("TNAM");
        if (name && map && selectedFloor >= 0 && selectedFloor < map->GetFloorCount())
            name->SetCaption(map->GetFloor(selectedFloor).name.c_str());
    }

    // A difficulty outside 0 to 3 shows the caption of "BNOR", so a value of 7 reads the same as
    // 1.
    void UpdateDifficultyCaption()
    {
        Window* difficulty = Child("DIFF");
        if (!difficulty)
            return;
        const char* const codes[4] = {"BEAS", "BNOR", "BHRD", "BEXP"};
        const int32_t level = g_GameUIAppLink->GetDifficulty();
        difficulty->SetCaption(GameUI::GetHud().GetUiText(codes[level >= 0 && level <= 3 ? level : 1]));
    }

    // Shows the page of a task and makes its code the marked one. Row nodes point into the tree
    // that briefing owns, so the null check comes first: after Load(nullptr) the vector still
    // holds the old pointers, and they must not be followed.
    void SelectTask(int32_t row)
    {
        if (!briefing || row < 0 || row >= static_cast<int32_t>(m_aRowNodes.size()))
            return;
        selectedCode = -1;
        const VScriptNode* task = m_aRowNodes[static_cast<size_t>(row)];
        if (auto* page = FindMissionControl<RichText>(window, "RTXT", UI_CLASS_RICHTEXT)) {
            page->SetText(task->GetText("desctext"), false);
            page->ClearHistory();
        }
        // The task's value, packed as a four character code, is what PostDraw passes to the map
        // drawing; -1 stands for no task.
        selectedCode = static_cast<int32_t>(MakeFourCC(task->value.c_str()));
        // A task without a floor, or with one the map does not have, leaves the shown floor
        // unchanged.
        int32_t floor = -1;
        if (task->GetInt("floor", floor) && map && floor >= 0 && floor < map->GetFloorCount()) {
            selectedFloor = floor;
            ShowFloorName();
        }
    }

    void SelectTaskRow(int32_t row)
    {
        auto* tasks = FindMissionControl<ReportList>(window, "TRPT", UI_CLASS_REPORTLIST);
        if (tasks && row < tasks->GetRowCount())
            tasks->SelectRow(row);
        // Called directly rather than left to the list's selection event, so the page is filled
        // even when the list control is missing. With no tasks, row 0 fails the range check and
        // nothing changes.
        SelectTask(row);
    }

    // The first row with the code wins when several tasks share it. False means that no selection
    // was made, which lets the caller fall back to another row.
    bool SelectTaskByCode(uint32_t code)
    {
        for (size_t row = 0; row < m_aRowNodes.size(); ++row)
            if (MakeFourCC(m_aRowNodes[row]->value.c_str()) == code) {
                SelectTaskRow(static_cast<int32_t>(row));
                return true;
            }
        return false;
    }

    void NextFloor()
    {
        if (!map || map->GetFloorCount() <= 0)
            return;
        const int32_t count = map->GetFloorCount();
        // Wraps from the last floor to the first before hidden floors are skipped. With three
        // floors and floor 2 shown, the search starts at 0, and if that one is hidden it gives 1.
        selectedFloor = GameUI::NextShownFloor(*map, selectedFloor + 1 >= count ? 0 : selectedFloor + 1);
        ShowFloorName();
    }

    void PreviousFloor()
    {
        if (!map || map->GetFloorCount() <= 0)
            return;
        const int32_t count = map->GetFloorCount();
        // Wraps the other way: from floor 0 of three the search starts at 2 and goes down.
        selectedFloor = GameUI::PreviousShownFloor(*map, selectedFloor - 1 < 0 ? count - 1 : selectedFloor - 1);
        ShowFloorName();
    }

    // The equipment flag lives in the briefing, so it is read before Load(nullptr) frees it. The
    // flag stays false when the briefing does not set it, and the level then starts at once, with
    // the window closed without a fade.
    void Continue()
    {
        const InputServer* input = GetInputServer();
        const int32_t x = input ? input->cursorX : 0;
        const int32_t y = input ? input->cursorY : 0;
        bool equipment = false;
        if (briefing)
            briefing->GetBool("Equipment", equipment);
        const String level = levelName;
        Load(nullptr);
        GameUI::SetUiMode(false, false);
        if (equipment) {
            if (window)
                window->Close(ANIM_FADE_OUT, 1.0f);
            GameUI::PlayUiSound(1);
            GameUI::ShowEquipment(level.c_str());
            GameUI::SetCursorPosition(x, y);
            return;
        }
        if (window)
            window->Close(ANIM_NONE, 0.0f);
        g_GameUIAppLink->StartLevelByName(level.c_str(), -1, 0);
    }

    void Cancel()
    {
        const InputServer* input = GetInputServer();
        const int32_t x = input ? input->cursorX : 0;
        const int32_t y = input ? input->cursorY : 0;
        // Drops the data while the window is still open; PostDraw skips the map from then on,
        // during the fade as well.
        Load(nullptr);
        GameUI::SetUiMode(false, false);
        if (window)
            window->Close(ANIM_FADE_OUT, 1.0f);
        GameUI::PlayUiSound(1);
        GameUI::GetHud().SetOverlay(1, nullptr);
        if (fromNewGame)
            GameUI::ShowNewGame(true, nullptr);
        GameUI::SetCursorPosition(x, y);
        if (ScriptHost* host = g_opScriptHost) {
            // The table is chosen for this one call and set back to null after it.
            host->SetTable("Level");
            host->CallFunction("OnCancelBriefing", nullptr, 0, nullptr, 0);
            host->SetTable(nullptr);
        }
    }

    bool OnEvent(const WindowEvent& event) override
    {
        switch (event.code) {
        case WINDOW_EVENT_CREATED:
            // The window member is not set yet at this point, so the window is recognised by its
            // code; the destroyed event can compare pointers instead.
            if (event.window->GetUniqueId() == MenuWindowCode("TBRF"))
                OnCreated(event.window);
            return true;
        case WINDOW_EVENT_DESTROYED:
            if (event.window == window) {
                // Matches the sprite set loaded in OnCreated. It is sent without asking whether
                // one was loaded, since the briefing that named it is usually gone by now.
                if (Server* server = GetGameUIServer())
                    server->UnloadSpriteSet(MenuWindowCode("BRIF"));
                window = nullptr;
            }
            return false;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("CBUT"))
                Continue();
            else if (event.id == MenuWindowCode("DIFF"))
                GameUI::ShowNewGame(true, this);
            else if (event.id == MenuWindowCode("DNBT"))
                NextFloor();
            else if (event.id == MenuWindowCode("QBUT"))
                Cancel();
            else if (event.id == MenuWindowCode("UPBT"))
                PreviousFloor();
            else
                return false;
            return true;
        case UI_EVENT_BUTTON_STATE:
            if (event.id == MenuWindowCode("DIFF"))
                event.window->SetBaseAlpha((event.a & 1) ? 200 : 164);
            return true;
        case REPORT_EVENT_SELECTED:
            SelectTask(static_cast<int32_t>(event.b));
            return true;
        default:
            // The difficulty comes back as an event whose code is "DIFF" with the level in its
            // first value; the click above hands this handler to the new game window. It is not a
            // fixed constant, so it is tested here and not as a case.
            if (event.code == MenuWindowCode("DIFF")) {
                g_GameUIAppLink->SetDifficulty(static_cast<int32_t>(event.a));
                UpdateDifficultyCaption();
                return true;
            }
            return false;
        }
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn != window || !server)
            return;
        for (const char* code : {"TSCR", "RSCR"})
            FillScrollBacking(server, window, code, 0x32000000u);
        // Passing the window's alpha makes the map fade together with the window.
        if (map)
            GameUI::DrawBriefingMap(map, server, 0.0f, server->GetFrameTime(), selectedCode, selectedFloor, nullptr,
                                    window->GetAlpha());
    }

    // A nonzero language tries its own key first, so 2 looks for "VchSound_2", and falls back to
    // the plain key when that is absent. The text belongs to the briefing and must not be kept
    // past the next Load; null means no briefing or no sound.
    const char* GetVoiceSound() const
    {
        if (!briefing)
            return nullptr;
        const int32_t language = GetConVarInt("cl_sound_loc", 0);
        if (language != 0) {
            char key[32];
            std::snprintf(key, sizeof(key), "VchSound_%d", language);
            if (const char* sound = briefing->GetText(key))
                return sound;
        }
        return briefing->GetText("VchSound");
    }

    Window* window = nullptr;
    std::unique_ptr<VScript> briefing;
    // Held as a raw pointer with one reference, which Load alone gives up when it replaces or
    // drops the map.
    LevelMap* map = nullptr;
    int32_t selectedCode = -1;
    int32_t selectedFloor = -1;
    String levelName;
    bool fromNewGame = false;

private:
    std::vector<const VScriptNode*> m_aRowNodes;
};

BriefingWindow g_Briefing;

}  // namespace

namespace GameUI {

// Opens the briefing of a level, or closes the open one when level is null. When closing, the
// result tells whether there was a window, though the data is dropped and the interface mode reset
// either way.
bool ShowBriefing(const char* level, bool animated)
{
    Server* server = GetGameUIServer();
    if (!server)
        return false;
    Window* existing = server->FindWindow(MenuWindowCode("TBRF"));
    if (!level) {
        g_Briefing.Load(nullptr);
        SetUiMode(false, false);
        if (!existing)
            return false;
        if (animated) {
            existing->Close(ANIM_FADE_OUT, 1.0f);
            PlayUiSound(1);
        } else {
            existing->Close(ANIM_NONE, 0.0f);
        }
        return true;
    }
    // The order matters: an open briefing ends the call before Load could replace the data its
    // window is using.
    if (existing || !g_Briefing.Load(level))
        return false;
    SetUiMode(true, true);
    Window* window = server->CreateWindow("briefing", MenuWindowCode("TBRF"), 0, &g_Briefing, nullptr);
    if (!window) {
        // Without its window the briefing gives the game back its input.
        LogMessage("WARNING: Failed to create the briefing window of level <%s>", level);
        g_Briefing.Load(nullptr);
        SetUiMode(false, false);
        return false;
    }
    // The task coded "VCHS" is chosen first if there is one, otherwise the first row. Both need
    // the rows that OnCreated builds, so this follows the window's creation.
    if (!g_Briefing.SelectTaskByCode(MakeFourCC("VCHS")))
        g_Briefing.SelectTaskRow(0);
    g_Briefing.fromNewGame = false;
    window->SetUISounds(GetUiSoundSet(), true);
    return true;
}

const char* GetBriefingVoiceSound() { return g_Briefing.GetVoiceSound(); }

bool IsBriefingFromNewGame() { return g_Briefing.fromNewGame; }
// Has to be called after ShowBriefing, which clears the flag when it succeeds. Cancel reads it to
// decide whether to show the new game window again.
void SetBriefingFromNewGame(bool on) { g_Briefing.fromNewGame = on; }

int32_t GetBriefingSelectedCode() { return g_Briefing.selectedCode; }

// Takes a position in an 800 by 600 layout. At 1024 by 768, the point 400, 60 becomes 512, 76 and
// the window is scaled by 1.28 both ways. A screen size of zero or less counts as 800 or 600.
void PlaceWindowScaled(Window* window, int32_t x, int32_t y)
{
    if (!window)
        return;
    const int32_t width = GetScreenWidth() > 0 ? GetScreenWidth() : 800;
    const int32_t height = GetScreenHeight() > 0 ? GetScreenHeight() : 600;
    if (width == 800 && height == 600) {
        window->SetPosition(x, y);
    } else {
        window->SetPosition(static_cast<int32_t>(static_cast<float>(x) / 800.0f * static_cast<float>(width)),
                            static_cast<int32_t>(static_cast<float>(y) / 600.0f * static_cast<float>(height)));
        window->Scale(static_cast<float>(width) / 800.0f, static_cast<float>(height) / 600.0f);
    }
    window->UpdatePosition();
}

void SetCursorPosition(int32_t x, int32_t y)
{
    if (InputServer* input = GetInputServer())
        input->SetCursorPosition(x, y);
}

// Tries the index itself, then the floors above it, then those from 0 up to it. When all floors
// are hidden the index comes back unchanged, so the result is not certain to be a shown floor.
int32_t NextShownFloor(const LevelMap& map, int32_t index)
{
    const int32_t count = map.GetFloorCount();
    const auto shown = [&map, count](int32_t i) { return i >= 0 && i < count && !map.GetFloor(i).hidden; };
    if (shown(index))
        return index;
    for (int32_t j = index + 1; j < count; ++j)
        if (shown(j))
            return j;
    for (int32_t j = 0; j < index && j < count; ++j)
        if (shown(j))
            return j;
    return index;
}

int32_t PreviousShownFloor(const LevelMap& map, int32_t index)
{
    const int32_t count = map.GetFloorCount();
    const auto shown = [&map, count](int32_t i) { return i >= 0 && i < count && !map.GetFloor(i).hidden; };
    if (shown(index))
        return index;
    for (int32_t j = index - 1; j >= 0; --j)
        if (shown(j))
            return j;
    for (int32_t j = count - 1; j > index; --j)
        if (shown(j))
            return j;
    return index;
}

}  // namespace GameUI

}  // namespace Vask
