// The briefing in play ("game_brief", 'GBRF'): the level's mission tasks,
// the page of the chosen one and the level's map with its zoom and floor
// buttons; the task, the floor and the zoom last chosen stay for the next
// opening.
#include "Base/Log.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "GameUI/MissionWindows.h"
#include "Input/InputServer.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// Runs one briefing window through a single static handler that outlives every window it serves.
// ShowGameBriefing stores the level in the handler before it creates the window; the created event
// then resets the screen state, fills the task list and selects a task, which sets the page, the
// marker code and the floor. Each PostDraw lays out the map and its buttons and records their
// rectangles, and PreInput tests the pointer against the rectangles of the last draw. The floor is
// settled in steps: the chosen task's floor, then a remembered one, then the player's.
constexpr int32_t GAME_BRIEFING_MAX_BINDINGS = 64;

// All four edges count as inside: {10, 20, 30, 40} holds the point 30, 40 but not 31, 40. A left
// edge of -1 marks a rectangle that has not been drawn yet and matches nothing.
bool InsideRect(const int32_t rect[4], int32_t x, int32_t y)
{
    return rect[0] != -1 && x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3];
}

class GameBriefingWindow final : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }

    // Null without a level or without a map, so callers test the result before they use it.
    LevelMap* Map() const { return level ? level->GetLevelMap() : nullptr; }

    // The handler still holds the values of the previous window, so the rectangles are set back to
    // -1 first; otherwise a click before the first draw could hit a button at its old place.
    void OnCreated(Window* created)
    {
        window = created;
        Server* server = GetGameUIServer();
        for (int32_t* rect : {mapRect, zoomInRect, zoomOutRect, floorUpRect, floorDownRect})
            std::fill(rect, rect + 4, -1);
        shownFloor = -1;
        shownCode = -1;
        const char* const names[4] = {"bc_plus", "bc_mins", "bc_upr", "bc_dnr"};
        // One missing sprite keeps PostDraw from drawing the map and all its buttons, because
        // DrawButton uses its sprite without a null test.
        spritesOk = true;
        for (int32_t i = 0; i < 4; ++i) {
            sprites[i] = server ? server->FindSprite(names[i]) : nullptr;
            if (!sprites[i]) {
                LogMessage("WARNING: Failed to find '%s' sprite", names[i]);
                spritesOk = false;
            }
        }
        if (Window* close = created->FindChild(MenuWindowCode("RBUT"))) {
            close->SetCaption(GameUI::GetHud().GetHudText(12));
            close->SetTextScale(true, 1840.0f, 1380.0f);
        }
        // Comes before FillTasks, which takes its column widths from the list's width at the time
        // it runs.
        const MenuScale scale = ComputeMenuScale(GameUI::GetScreenWidth(), GameUI::GetScreenHeight());
        if (scale.scaled)
            created->Scale(scale.sx, scale.sy);
        if (auto* page = FindMissionControl<RichText>(created, "TINF", UI_CLASS_RICHTEXT)) {
            const int32_t width = GameUI::GetScreenWidth(), height = GameUI::GetScreenHeight();
            // The page gets the large font from 1024 x 700 on, while the task list needs more than
            // 1024 x 768. At exactly 1024 x 768 the page is large and the list is plain.
            SetTextFont(page, width >= 1024 && height >= 700);
            if (width > 0 && (width != 800 || height != 600))
                page->SetImageScale(static_cast<float>(width) / 800.0f);
        }
        FillTasks();
        // Must follow FillTasks, whose SelectTask has just put the task's own floor into
        // shownFloor; a floor the player stepped to before takes precedence over it.
        if (rememberedFloor != -1)
            shownFloor = rememberedFloor;
        // Else the floor the player stands on.
        if (shownFloor == -1 && Map())
            shownFloor = GameUI::PlayerMapFloor(*Map());
    }

    // The page's and the task list's font: the large one on a large screen
    // (its size measured against 1536 x 1152, or 1536 x 1167.36 on a 16:10
    // one), else the plain one, scaled down with a screen smaller than
    // 800 x 600.
    static void SetTextFont(Window* control, bool large)
    {
        const int32_t width = GameUI::GetScreenWidth(), height = GameUI::GetScreenHeight();
        if (large) {
            // 1280 x 800 and 1920 x 1200 both give exactly 0.625. A height of 800 counts as wide
            // at any width.
            const bool wide = height == 800 || static_cast<float>(height) / static_cast<float>(width) == 0.625f;
            control->SetFont(5);
            control->SetTextScale(true, 1536.0f, wide ? 1167.36f : 1152.0f);
            return;
        }
        control->SetFont(0);
        control->SetTextScale(width > 0 && height > 0 && (width < 800 || height < 600), 800.0f, 600.0f);
    }

    // Lists the primary tasks first and the secondary ones below a separator, with one numbering
    // through both, then selects a row. Each row carries its task's index in the level, since row
    // and index differ: for primary, secondary, primary the rows hold 0, 2, -1 (the separator) and
    // 1.
    void FillTasks()
    {
        auto* list = FindMissionControl<ReportList>(window, "TASK", UI_CLASS_REPORTLIST);
        if (!list || !level)
            return;
        list->Clear();
        list->SetColumnCount(2);
        list->SetColumnWidth(0, list->GetWidth() * 3 / 4);
        // The second column takes what the integer division leaves, so no pixel is lost: a width
        // of 101 splits into 75 and 26.
        list->SetColumnWidth(1, list->GetWidth() - list->GetWidth() * 3 / 4);
        list->SetColumnFormat(1, 6);
        // The large font only above 1024 x 768; on a screen smaller than
        // 800 x 600 the names and their states shrink with it, so that a
        // state keeps clear of its task's name.
        SetTextFont(list, GameUI::GetScreenWidth() > 1024 && GameUI::GetScreenHeight() > 768);
        // 16 pixels at a height of 600, growing with the screen: 768 gives 20.48, cut to 20. The
        // lower bound keeps a row at least one pixel high.
        list->SetRowHeight(std::max(1, static_cast<int32_t>(static_cast<float>(GameUI::GetScreenHeight()) / 600.0f * 16.0f)));
        list->SetSeparatorStyle(0.0625f, 0.01f, 0.99f);
        list->selectionColor = 0x40000000u;
        const std::vector<MissionTask>& tasks = level->GetTasks();
        int32_t n = 1;
        int32_t rememberedRow = -1;
        int32_t firstOpenRow = -1;
        bool anySecondary = false;
        for (const MissionTask& task : tasks)
            anySecondary = anySecondary || task.secondary;
        for (int32_t pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                if (!anySecondary)
                    break;
                const int32_t row = list->AddRow("$sep", 0xFF404040u);
                // SelectTask turns down a negative index, so choosing the separator changes
                // nothing.
                list->SetCellValue(row, 0, -1);
            }
            for (size_t i = 0; i < tasks.size(); ++i) {
                const MissionTask& task = tasks[i];
                if (task.secondary != (pass == 1))
                    continue;
                char text[512];
                std::snprintf(text, sizeof(text), " %d.%s", n, task.name.c_str());
                const int32_t row = list->AddRow(text, 0xFF000000u);
                list->SetCellValue(row, 0, static_cast<int32_t>(i));
                // The map takes the number counted from 0, while the list shows it counted from 1.
                if (LevelMap* map = Map())
                    map->SetMarkerNumber(task.code, n - 1);
                list->SetCellText(row, 1, GameUI::GetHud().GetHudText(task.completed ? 43 : 44),
                                  task.completed ? 0x00000000u : 0xFF800000u);
                // A remembered task that has been completed since is passed over in favour of the
                // first open one.
                if (!task.completed && static_cast<int32_t>(i) == rememberedTask)
                    rememberedRow = row;
                if (!task.completed && firstOpenRow == -1)
                    firstOpenRow = row;
                ++n;
            }
        }
        // The remembered task if still open, else the first open task in list order, else the top
        // row.
        int32_t row = rememberedRow != -1 ? rememberedRow : (firstOpenRow != -1 ? firstOpenRow : 0);
        if (row >= list->GetRowCount())
            row = 0;
        if (list->GetRowCount() > 0) {
            list->SelectRow(row);
            // SelectTask forgets the remembered floor, as it should for a choice by the player.
            // This selection is automatic, so the floor is put back for OnCreated to apply.
            const int32_t floor = rememberedFloor;
            SelectTask(row);
            rememberedFloor = floor;
        }
    }

    // Makes a row's task the shown one; a row out of range or one without a task leaves everything
    // as it was.
    void SelectTask(int32_t row)
    {
        auto* list = FindMissionControl<ReportList>(window, "TASK", UI_CLASS_REPORTLIST);
        if (!list || !level || row < 0 || row >= list->GetRowCount())
            return;
        const int32_t index = list->GetCellValue(row, 0);
        const std::vector<MissionTask>& tasks = level->GetTasks();
        if (index < 0 || index >= static_cast<int32_t>(tasks.size()))
            return;
        const MissionTask& task = tasks[static_cast<size_t>(index)];
        auto* page = FindMissionControl<RichText>(window, "TINF", UI_CLASS_RICHTEXT);
        if (page)
            page->SetText(task.descriptionPage.c_str(), false);
        shownCode = static_cast<int32_t>(task.code);
        shownFloor = task.floor;
        rememberedTask = index;
        // A newly chosen task shows its own floor, so a floor stepped to by hand no longer counts.
        rememberedFloor = -1;
        // Event 2707 reads the count of this history, so each chosen task starts with an empty
        // one.
        if (page)
            page->ClearHistory();
    }

    // Wraps at both ends before the map helpers settle which floor to show: with 3 floors, up from
    // 2 tries 0 and down from 0 tries 2. From -1, up tries 0 and down tries the last floor.
    void StepFloor(bool up)
    {
        LevelMap* map = Map();
        if (!map || map->GetFloorCount() <= 0)
            return;
        const int32_t count = map->GetFloorCount();
        if (up)
            shownFloor = GameUI::NextShownFloor(*map, shownFloor + 1 >= count ? 0 : shownFloor + 1);
        else
            shownFloor = GameUI::PreviousShownFloor(*map, shownFloor - 1 < 0 ? count - 1 : shownFloor - 1);
        // Each step also returns the map to its smallest zoom.
        GameUI::SetBriefingMapZoom(1.0f);
        rememberedFloor = shownFloor;
    }

    // Key 1 closes the window whatever the bindings are, and zero or a negative key never does.
    // Otherwise the first binding listed under KKBF decides.
    bool IsBriefingKey(int16_t key) const
    {
        if (key == 1)
            return true;
        if (key <= 0)
            return false;
        int32_t ids[GAME_BRIEFING_MAX_BINDINGS];
        uint16_t keys[GAME_BRIEFING_MAX_BINDINGS];
        const int32_t count = g_GameUIAppLink->GetKeyBindings(ids, keys, GAME_BRIEFING_MAX_BINDINGS);
        for (int32_t i = 0; i < count; ++i)
            if (ids[i] == MenuWindowCode("KKBF"))
                return keys[i] == static_cast<uint16_t>(key);
        return false;
    }

    // Leaves the window pointer set, since the window still slides and draws; the destroyed event
    // clears it. The UI mode that ShowGameBriefing turned on ends at once, not after the slide.
    void CloseWithSlide()
    {
        if (window)
            window->Close(ANIM_SLIDE_LEFT, 0.25f);
        GameUI::SetUiMode(false, false);
    }

    // Returns true only when the input closes the window. Floor steps and zooming return false, so
    // the event goes on.
    bool PreInput(Window* target, const InputEvent& event) override
    {
        if (target != window)
            return false;
        if (IsBriefingKey(event.key)) {
            // Clears the key in the caller's own event, so that whatever reads the event next does
            // not act on the same key.
            const_cast<InputEvent&>(event).key = 0;
            CloseWithSlide();
            return true;
        }
        if (event.buttons & INPUT_RIGHT_RELEASED) {
            // Event 2707 sets this flag when the page had a history, and that right click then
            // belongs to the page. One release uses the flag up; the next one closes the window
            // unless 2707 has set it again.
            if (!hadPageHistory) {
                CloseWithSlide();
                return true;
            }
            hadPageHistory = false;
        }
        LevelMap* map = Map();
        if (!map)
            return false;
        if (map->GetFloorCount() > 1 && event.wheel != 0 && InsideRect(mapRect, event.x, event.y))
            StepFloor(event.wheel > 0);
        // These flags also pick the buttons' colours in the next PostDraw.
        overZoomIn = InsideRect(zoomInRect, event.x, event.y);
        overZoomOut = InsideRect(zoomOutRect, event.x, event.y);
        overFloorUp = InsideRect(floorUpRect, event.x, event.y);
        overFloorDown = InsideRect(floorDownRect, event.x, event.y);
        // Floors change once per press. The up button is tested first and wins where the two
        // rectangles share a point.
        if (event.buttons & INPUT_LEFT_PRESSED) {
            if (overFloorUp)
                StepFloor(true);
            else if (overFloorDown)
                StepFloor(false);
        }
        const InputServer* input = GetInputServer();
        Server* server = GetGameUIServer();
        // Asks for the held state rather than a press, so the zoom keeps moving while it lasts.
        // The step follows the frame time: with 0.05 the zoom goes from 1.0 to 1.1, and it stays
        // between 1 and 3.
        if (input && server && input->IsKeyDown(257)) {
            const float zoom = GameUI::GetBriefingMapZoom();
            const float dt = server->GetFrameTime();
            if (overZoomOut)
                GameUI::SetBriefingMapZoom(std::max(1.0f, zoom - 2.0f * dt));
            else if (overZoomIn)
                GameUI::SetBriefingMapZoom(std::min(3.0f, zoom + 2.0f * dt));
        }
        return false;
    }

    bool OnEvent(const WindowEvent& event) override
    {
        switch (event.code) {
        case WINDOW_EVENT_CREATED:
            // Only the briefing window itself sets up the handler; a created event with another id
            // is just reported as handled.
            if (event.window->GetUniqueId() == MenuWindowCode("GBRF"))
                OnCreated(event.window);
            return true;
        case WINDOW_EVENT_DESTROYED:
            if (event.window == window) {
                window = nullptr;
                // Without the level Map() is null, so the handler keeps no pointer to a level
                // between windows.
                level = nullptr;
            }
            return false;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("RBUT")) {
                CloseWithSlide();
                return true;
            }
            return false;
        case 2707:
            GameUI::PlayUiSound(3);
            if (auto* page = FindMissionControl<RichText>(window, "TINF", UI_CLASS_RICHTEXT)) {
                // Read before message 2701 reaches the page, so the flag tells whether there was a
                // history when the event came.
                hadPageHistory = page->history.Count() > 0;
                page->HandleMessage(2701, 0, 0);
            }
            return true;
        case REPORT_EVENT_SELECTED:
            SelectTask(static_cast<int32_t>(event.b));
            return true;
        default:
            return false;
        }
    }

    // Draws a button and stores its box, cut to whole pixels, for the pointer tests of PreInput.
    // The caller makes sure that the sprite exists.
    void DrawButton(Server* server, int32_t index, float x, float y, float k, bool over, int32_t rect[4])
    {
        Sprite* sprite = sprites[index];
        const float w = static_cast<float>(sprite->width) * k;
        const float h = static_cast<float>(sprite->height) * k;
        server->DrawSpriteStretchedColor(sprite, {x, y, x + w, y + h}, over ? 0xFFFFFFFFu : 0xC8FFFFFFu);
        rect[0] = static_cast<int32_t>(x);
        rect[1] = static_cast<int32_t>(y);
        rect[2] = static_cast<int32_t>(x + w);
        rect[3] = static_cast<int32_t>(y + h);
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn != window || !server)
            return;
        for (const char* code : {"TSCR", "TSKS"})
            FillScrollBacking(server, window, code, 0);
        LevelMap* map = Map();
        if (!map || !spritesOk)
            return;
        // How far the window is from its place, as a share of its width: 800 wide at -200 gives
        // 0.25. It is 0 when no animation runs.
        const float slide =
            window->GetAnimationType() != ANIM_NONE && window->GetWidth() > 0
                ? std::fabs(static_cast<float>(window->GetAbsX())) / static_cast<float>(window->GetWidth())
                : 0.0f;
        // Has to come before the buttons, which are placed from the left and bottom edges of
        // mapRect and drawn over the map. A map with fewer than two floors gets -1 as its floor.
        GameUI::DrawBriefingMap(map, server, slide, server->GetFrameTime(), shownCode,
                                map->GetFloorCount() >= 2 ? shownFloor : -1, mapRect, 255);
        const float W = static_cast<float>(std::max(1, GameUI::GetScreenWidth()));
        // Offsets are in units of an 800 wide screen, sprite sizes in units of a 1152 wide one. At
        // 1600 the offsets double, so the first button stands 372 right of the map's left edge and
        // 150 above its bottom.
        const float s = W / 800.0f;
        const float k = W / 1152.0f;
        const float left = static_cast<float>(mapRect[0]);
        const float bottom = static_cast<float>(mapRect[3]);
        DrawButton(server, 0, left + 186.0f * s, bottom - 75.0f * s, k, overZoomIn, zoomInRect);
        DrawButton(server, 1, left + 135.0f * s, bottom - 75.0f * s, k, overZoomOut, zoomOutRect);
        DrawFloorName(server, *map, left, bottom, s);
        // With a single floor these rectangles keep the -1 from OnCreated, so no press can hit
        // them.
        if (map->GetFloorCount() >= 2) {
            DrawButton(server, 2, left + 161.0f * s, bottom - 75.0f * s, k, overFloorUp, floorUpRect);
            DrawButton(server, 3, left + 161.0f * s, bottom - 55.0f * s, k, overFloorDown, floorDownRect);
        }
    }

    // The shown floor's name (the first floor's for a floor the map lacks)
    // in the map's title font, ending at the title's place left of the
    // buttons.
    void DrawFloorName(Server* server, const LevelMap& map, float left, float bottom, float s) const
    {
        const int32_t count = map.GetFloorCount();
        if (count <= 0)
            return;
        const String& name = map.GetFloor(shownFloor >= 0 && shownFloor < count ? shownFloor : 0).name;
        if (name.IsEmpty())
            return;
        const int32_t font = HasFont(server, LEVEL_MAP_TITLE_FONT) ? LEVEL_MAP_TITLE_FONT : 0;
        if (!HasFont(server, font))
            return;
        const float height = static_cast<float>(GetFontHeight(server, font));
        // Set before measuring, so that the size matches the text as drawn. A font height of 23
        // gives 0.0125 across and about 0.0167 down.
        server->SetTextScale(height / 1840.0f, height / 1380.0f);
        int32_t size[2] = {0, 0};
        server->MeasureTextScaled(font, name.c_str(), size);
        // Taking off the measured size makes the title's place the right and bottom end of the
        // text, so a longer name grows to the left.
        server->DrawTextScaled(font, left + static_cast<float>(LEVEL_MAP_TITLE_X) * s - static_cast<float>(size[0]),
                               bottom - static_cast<float>(LEVEL_MAP_TITLE_Y) * s - static_cast<float>(size[1]),
                               LEVEL_MAP_TITLE_COLOUR, name.c_str());
    }

    // Not owned. It is set only while a briefing window is being opened or exists.
    Level* level = nullptr;
    Window* window = nullptr;
    int32_t shownCode = -1;
    int32_t shownFloor = -1;
    int32_t mapRect[4] = {-1, -1, -1, -1};
    int32_t zoomInRect[4] = {-1, -1, -1, -1};
    int32_t zoomOutRect[4] = {-1, -1, -1, -1};
    int32_t floorUpRect[4] = {-1, -1, -1, -1};
    int32_t floorDownRect[4] = {-1, -1, -1, -1};
    bool overZoomIn = false;
    bool overZoomOut = false;
    bool overFloorUp = false;
    bool overFloorDown = false;
    Sprite* sprites[4] = {};
    bool spritesOk = false;
    bool hadPageHistory = false;
    // Kept over openings for the whole run.
    int32_t rememberedTask = -1;
    // Set by StepFloor and dropped when the player chooses a task; -1 means that no floor was
    // stepped to.
    int32_t rememberedFloor = -1;
};

GameBriefingWindow g_GameBriefing;

}  // namespace

namespace GameUI {

int32_t GetBriefingRememberedTask() { return g_GameBriefing.rememberedTask; }
// Any value will do: one that matches no open task makes FillTasks fall back to the first open
// one.
void SetBriefingRememberedTask(int32_t task) { g_GameBriefing.rememberedTask = task; }

// Opens the briefing for a level, or closes it when the level is null. True means that a window
// was opened or was told to close; false that there is no server, nothing to close, a briefing
// already there, or no window could be created.
bool ShowGameBriefing(Level* level, bool closeAtOnce)
{
    Server* server = GetGameUIServer();
    if (!server)
        return false;
    Window* existing = server->FindWindow(MenuWindowCode("GBRF"));
    if (!level) {
        if (!existing)
            return false;
        if (closeAtOnce) {
            // Only the immediate close drops the level here. A sliding window still draws the map,
            // so its level stays until the destroyed event.
            g_GameBriefing.level = nullptr;
            existing->Close(ANIM_NONE, 0.0f);
        } else {
            existing->Close(ANIM_SLIDE_LEFT, 0.25f);
        }
        SetUiMode(false, false);
        return true;
    }
    if (existing)
        return false;
    // Set before the window is created, because OnCreated needs the level for its tasks and map.
    g_GameBriefing.level = level;
    Window* window = server->CreateWindow("game_brief", MenuWindowCode("GBRF"), 0, &g_GameBriefing, nullptr);
    if (!window) {
        g_GameBriefing.level = nullptr;
        return false;
    }
    if (AreWindowAnimationsOn()) {
        // Starts one window width to the left, so a window meant for 0 with a width of 800 slides
        // in from -800.
        window->SetPosition(window->GetX() - window->GetWidth(), window->GetY());
        window->UpdatePosition();
        window->StartAnimation(ANIM_SLIDE_RIGHT, 0.25f);
    } else {
        window->StopAnimation();
    }
    SetUiMode(true, true);
    window->SetUISounds(GetUiSoundSet(), true);
    // The key that opened the window does not close it again.
    DropPendingMenuInput();
    return true;
}

// The briefing of the level the application runs.
void Hud::ToggleGameBriefing()
{
    Server* server = GetGameUIServer();
    if (server && server->FindWindow(MenuWindowCode("GBRF"))) {
        g_GameBriefing.CloseWithSlide();
        return;
    }
    // When the current level is not a Level the cast gives null, and as no briefing is open at
    // this point the call then does nothing.
    ShowGameBriefing(dynamic_cast<Level*>(GetCurrentLevel()), false);
}

void Hud::CloseGameBriefing() { ShowGameBriefing(nullptr, false); }

bool IsGameBriefingOpen()
{
    Server* server = GetGameUIServer();
    return server && server->FindWindow(MenuWindowCode("GBRF")) != nullptr;
}

}  // namespace GameUI

}  // namespace Vask
