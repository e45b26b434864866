/*
 * Runs the screen on which the player picks equipment before a level, as two windows sharing one
 * handler: the stock with its category box and model view, and the slots being filled. Opening
 * loads the level's script first, because the stock and categories are built from it while the
 * windows are created. Clicks, drags and double clicks change the loadout held in `choice`, and
 * Refresh then redraws both windows from it. Closing drops the script and the lists made from it.
 * An overlay behind the windows draws the picture and moving strips and times the briefing's
 * voice.
 */
#include "GameUI/EquipmentScreen.h"

#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/VScript.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/templates/ItemTemplates.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "GameUI/MissionWindows.h"
#include "GameUI/StripScroller.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundManager.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/Server.h"
#include "UI/SmfView.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Vask {

namespace {

// The single screen object. It is passed to CreateWindow as the handler of both windows, and
// GameUI::ShowEquipment opens and closes it.
EquipmentScreen g_EquipmentScreen;

// The top byte is the opacity and the rest is black. A cell with a count below 1 gets 0x70, or 112
// of 255, so what is sold out looks faded beside the full 0xFF.
constexpr uint32_t STOCK_CELL_EMPTY = 0x70000000u;
constexpr uint32_t STOCK_CELL_FULL = 0xFF000000u;
// The fonts of the stock's cells: the item's name, and its weight line and
// counts.
constexpr int32_t STOCK_NAME_FONT = 0;
constexpr int32_t STOCK_WEIGHT_FONT = 2;

// Index k is the k-th visible slot, not a position in the backpack's contents. BackpackIndex adds
// the scrolling when the slots are filled.
const char* const BACKPACK_SLOT_CODES[EQUIP_VISIBLE_BACKPACK_SLOTS] = {"BK01", "BK02", "BK03"};

// Gives the picture an unfilled weapon slot shows. Other places have none, and SetImage takes the
// null as an order to clear the picture.
const char* EmptySlotPicture(EquipPlace place)
{
    switch (place) {
    case EquipPlace::Pistol:
        return "hud_i_tt";
    case EquipPlace::Knife:
        return "hud_i_knf";
    case EquipPlace::MachineGun:
        return "hud_i_mp";
    default:
        return nullptr;
    }
}

// The category of the item's kind (pistols, rifles, machine guns, sniper
// rifles, explosives, the rest); 0 for magazines and containers.
uint32_t CategoryOfItem(const ItemTemplate* item)
{
    if (EquipItem::IsMagazine(item) || EquipItem::IsContainer(item) || !item)
        return 0;
    // These codes are compared with the category values in the level's script, so a code changed
    // here must also change there or the jump to that category finds nothing.
    switch (EquipItem::WeaponClass(item)) {
    case WEAPON_PISTOL:
        return MakeFourCC("EPIS");
    case WEAPON_RIFLE:
        return MakeFourCC("ERIF");
    case WEAPON_MACHINE_GUN:
        return MakeFourCC("EMGN");
    case WEAPON_SNIPER_RIFLE:
        return MakeFourCC("ECRF");
    case WEAPON_GRENADE:
    case WEAPON_EXPLOSIVE:
    case WEAPON_MINE:
        return MakeFourCC("EEXP");
    default:
        return MakeFourCC("EETC");
    }
}

// The template family of a category's list: "Weapons", "Equipment",
// "Backpack"; null for another list.
const char* StockListFamily(const String& list)
{
    // The result doubles as the family name for EquipItem::Find and as the key ShowCategory groups
    // by with an exact strcmp. The spelling must therefore stay the same in all three places.
    // Lists that give null are skipped by the callers.
    if (list.EqualsNoCase("Weapons"))
        return "Weapon";
    if (list.EqualsNoCase("Equipment"))
        return "Equipment";
    return list.EqualsNoCase("Backpack") ? "Container" : nullptr;
}

// The screen's size; 800 x 600, the size the windows are laid out for, while
// the interface has not been told it (as the windows are placed then).
float EquipScreenWidth()
{
    return static_cast<float>(GameUI::GetScreenWidth() > 0 ? GameUI::GetScreenWidth() : 800);
}
float EquipScreenHeight()
{
    return static_cast<float>(GameUI::GetScreenHeight() > 0 ? GameUI::GetScreenHeight() : 600);
}

}  // namespace

EquipmentScreen& GetEquipmentScreen() { return g_EquipmentScreen; }

// ---------------------------------------------------------------------------
// Opening and closing

bool EquipmentScreen::Open(const char* level)
{
    // Loads the script, resets the loadout, creates the windows, then applies the script's rules.
    // The order matters: OnCreated reads `file` and adds to `choice.stock` while the windows are
    // being made, so a later load or Reset would leave the stock empty.
    Server* server = GetGameUIServer();
    if (!server || !level)
        return false;
    // A screen that is already open counts as success and stays as it is, even when another level
    // is named.
    if (server->FindWindow(MenuWindowCode("EQP1")))
        return true;
    char path[512];
    // Difficulty 1 uses the plain file name and the others add their number, so difficulty 3 looks
    // for Equipment_3.vaskvs. If that does not load, the plain file is tried. When that fails too
    // it is only logged, and the screen still opens.
    const int32_t difficulty = g_GameUIAppLink->GetDifficulty();
    if (difficulty == 1)
        std::snprintf(path, sizeof(path), "Levels\\%s\\Equipment.vaskvs", level);
    else
        std::snprintf(path, sizeof(path), "Levels\\%s\\Equipment_%d.vaskvs", level, difficulty);
    file = std::make_unique<VScript>();
    if (!file->Load(path)) {
        std::snprintf(path, sizeof(path), "Levels\\%s\\Equipment.vaskvs", level);
        if (!file->Load(path))
            LogMessage("WARNING: No equipment file <%s>", path);
    }
    // Reset would lose the weight limit, so it is carried over as the starting value that the
    // script's MaxWeight may replace.
    const float previousMax = choice.maxWeight;
    choice.Reset();
    choice.maxWeight = previousMax;
    file->GetFloat("MaxWeight", choice.maxWeight);
    levelName = level;
    // Remembered for Back, which reopens the briefing if the player came from there.
    briefingWasOpen = server->FindWindow(MenuWindowCode("TBRF")) != nullptr;
    lastClickedId = -1;
    GameUI::SetUiMode(true, true);
    // The handler is `this`, so OnCreated has filled the stock and the first category by the time
    // these calls are done. The second window is not tried when the first one fails.
    window1 = server->CreateWindow("equip_1", MenuWindowCode("EQP1"), 0, this, nullptr);
    window2 = window1 ? server->CreateWindow("equip_2", MenuWindowCode("EQP2"), 0, this, nullptr) : nullptr;
    if (!window1 || !window2) {
        // Without its windows the screen gives the game back its input.
        LogMessage("WARNING: Failed to create the equipment windows");
        // Close leaves UI mode only if at least one window exists. The call after it covers the
        // case where not even the first was created.
        Close();
        GameUI::SetUiMode(false, false);
        return false;
    }
    window1->SetUISounds(GameUI::GetUiSoundSet(), true);
    window2->SetUISounds(GameUI::GetUiSoundSet(), true);
    GameUI::PlayUiSound(0);
    // The rows made during window creation predate the rules, so the shown category is built again
    // afterwards. Refresh then brings the slots, bars and counts into line.
    choice.ApplyRules(file.get());
    if (m_iCategory >= 0)
        ShowCategory(m_aCategoryNodes[static_cast<size_t>(m_iCategory)]);
    Refresh();
    return true;
}

void EquipmentScreen::Close()
{
    // Also used by Open to clean up after a failure, so it must cope with one or both windows
    // missing. `open` is taken before the pointers are cleared, and UI mode is left only if there
    // was something to close.
    Server* server = GetGameUIServer();
    const bool open = window1 || window2;
    file.reset();
    if (open)
        GameUI::SetUiMode(false, false);
    // The loop runs over copies of the two pointers, so it does not matter that the destroy event
    // clears the members while a window is closing.
    for (Window* window : {window1, window2})
        if (window && server)
            window->Close(ANIM_NONE, 0.0f);
    window1 = window2 = nullptr;
    stockList = nullptr;
    categories = nullptr;
    modelView = nullptr;
    // These nodes belong to the script tree released above, so the list and the index into it must
    // not outlive this call.
    m_aCategoryNodes.clear();
    m_aCells.clear();
    m_iCategory = -1;
    // The weight limit is left in `choice` on purpose of reuse: the next Open reads it as its
    // fallback.
    choice.backpackItems.clear();
    choice.stock.clear();
}

void EquipmentScreen::Back()
{
    // Leaves without starting the level. The pointer's position is read first and set again at the
    // end, so that it stays put while the windows are exchanged.
    const InputServer* input = GetInputServer();
    const int32_t x = input ? input->cursorX : 0;
    const int32_t y = input ? input->cursorY : 0;
    const String level = levelName;
    const bool reopen = briefingWasOpen;
    GameUI::ShowEquipment(nullptr);
    if (reopen) {
        // The flag is read before the briefing is shown and written back after, so reopening it
        // does not change whether it counts as coming from a new game.
        const bool fromNewGame = GameUI::IsBriefingFromNewGame();
        GameUI::ShowBriefing(level.c_str(), true);
        GameUI::SetBriefingFromNewGame(fromNewGame);
        // Asks for the voice again after one second. The overlay ignores this while the voice is
        // still playing.
        GameUI::ReplayEquipmentVoice(1.0f);
    } else {
        GameUI::GetHud().SetOverlay(1, nullptr);
    }
    GameUI::SetCursorPosition(x, y);
}

void EquipmentScreen::Continue()
{
    // Starts the level with the chosen equipment, or does nothing if no level was ever opened. The
    // pack has to be filled before the screen closes, because Close empties the backpack's list,
    // and it is made current before the level starts.
    if (levelName.IsEmpty())
        return;
    EquipmentPack pack;
    pack.name = "Player";
    choice.FillPack(pack);
    SetCurrentEquipmentPack(&pack);
    const String level = levelName;
    GameUI::ShowEquipment(nullptr);
    g_GameUIAppLink->StartLevelByName(level.c_str(), -1, 0);
}

// ---------------------------------------------------------------------------
// The windows

void EquipmentScreen::OnCreated(Window* window)
{
    // Sets up whichever window was just created. EQP1 is the stock side, and a window with another
    // id is taken as the slot side. s and t are the screen's size against the 800 x 600 layout, so
    // 1600 x 1200 gives 2 for both.
    Server* server = GetGameUIServer();
    const float s = EquipScreenWidth() / 800.0f;
    const float t = EquipScreenHeight() / 600.0f;
    if (window->GetUniqueId() == MenuWindowCode("EQP1")) {
        // Set here as well as in Open, so that the member is valid for the rest of the setup,
        // which runs before CreateWindow hands its result back.
        window1 = window;
        window->SetFlags(window->GetFlags() | WINDOW_ARROW_FOCUS);
        stockList = FindMissionControl<ReportList>(window, "RPLS", UI_CLASS_REPORTLIST);
        modelView = FindMissionControl<SmfView>(window, "SMFV", UI_CLASS_SMFVIEW);
        categories = FindMissionControl<ComboBox>(window, "CBOX", UI_CLASS_COMBOBOX);
        if (auto* scroll = FindMissionControl<ScrollBar>(window, "RSCR", UI_CLASS_SCROLLBAR))
            scroll->SetThumbSize(scroll->GetWidth(), 40, true);
        if (categories) {
            categories->textInset = 6;
            categories->highlightColor = 0x40000000u;
            categories->backgroundColor = 0x6437312Bu;
            categories->borderColor = 0x80000000u;
            categories->SetTextScale(true, 1920.0f, 1440.0f);
        }
        const struct {
            const char* code;
            int32_t text;
        } buttons[] = {{"CBUT", 13}, {"BBUT", 12}, {"RBUT", 24}};
        for (const auto& button : buttons)
            if (Window* control = window->FindChild(MenuWindowCode(button.code))) {
                control->SetCaption(GameUI::GetHud().GetHudText(button.text));
                control->SetTextScale(true, 1600.0f, 1200.0f);
            }
        GameUI::PlaceWindowScaled(window, 440, 50);
        // The stock comes first, then the category nodes, then the first category's rows, since
        // each step reads what the one before it made. A script without categories leaves the list
        // empty and m_iCategory at -1.
        BuildStock();
        FillCategories();
        if (categories && categories->GetItemCount() > 0) {
            categories->SetSelection(0);
            SelectCategoryIndex(0);
        }
        return;
    }
    window2 = window;
    // Pouches and the other slots need the double click style, because OnEvent empties a slot on a
    // double click and plain images would not report one.
    for (int32_t i = 0; i < EQUIP_POUCHES; ++i)
        if (auto* pouch = dynamic_cast<Image*>(window->FindChild(PouchCode(i))))
            pouch->exStyles |= IMAGE_DRAG_DRAWN_SIZE | IMAGE_REPORT_DOUBLE_CLICK;
    for (const char* code : {"BK01", "BK02", "BK03", "RUKZ", "MGUN", "PIST", "KNIF"})
        if (auto* image = dynamic_cast<Image*>(window->FindChild(MenuWindowCode(code))))
            image->exStyles |= IMAGE_DRAG_DRAWN_SIZE | IMAGE_REPORT_DOUBLE_CLICK;
    const struct {
        const char* code;
        int32_t text;
    } captions[] = {{"TMGN", 62}, {"TPIS", 63}, {"TKNF", 64}, {"TPOD", 25}, {"TBAK", 26}};
    for (const auto& caption : captions)
        if (Window* control = window->FindChild(MenuWindowCode(caption.code)))
            control->SetCaption(GameUI::GetHud().GetHudText(caption.text));
    // The bars' inset is a 2 pixel edge at 800 x 600, scaled and cut to whole pixels but at least
    // 1, plus one more. At 1600 x 1200 that is 4 + 1 = 5; at 640 x 480 it is 1.6, cut to 1, plus 1
    // = 2. Right and bottom take the same amounts as negatives.
    const int32_t c = std::max(1, static_cast<int32_t>(2.0f * s));
    const int32_t d = std::max(1, static_cast<int32_t>(2.0f * t));
    for (const char* code : {"WGHT", "RUPG"})
        if (auto* bar = FindMissionControl<ProgressBar>(window, code, UI_CLASS_PROGRESSBAR)) {
            bar->insetLeft = c + 1;
            bar->insetTop = d + 1;
            bar->insetRight = -(c + 1);
            bar->insetBottom = -(d + 1);
        }
    if (auto* scroll = FindMissionControl<ScrollBar>(window, "RKSC", UI_CLASS_SCROLLBAR))
        scroll->SetThumbSize(scroll->GetWidth(), 40, true);
    GameUI::PlaceWindowScaled(window, 70, 50);
    (void)server;
}

void EquipmentScreen::BuildStock()
{
    // Enters the items of all categories at once, so the stock also knows those whose category has
    // not been shown yet. They go in at row 0 and column 0; AddRows passes the real row when a
    // category is displayed. Magazines are not entered here.
    choice.stock.clear();
    const VScriptNode* list = file ? file->FindChild("EquipList") : nullptr;
    for (int32_t i = 0; list && i < list->childCount; ++i) {
        const VScriptNode* category = list->ChildAt(i);
        for (int32_t k = 0; k < category->childCount; ++k) {
            const VScriptNode* items = category->ChildAt(k);
            const char* family = StockListFamily(items->name);
            for (int32_t a = 0; family && a < items->attributeCount; ++a) {
                const VScriptAttribute* entry = items->AttributeAt(a);
                // An entry's first value is the item's name and the second its count. A missing
                // count means 0, and a name the family does not know is skipped.
                const VScriptValue* name = entry->GetValue(0);
                const VScriptValue* count = entry->GetValue(1);
                const ItemTemplate* item = name ? EquipItem::Find(family, name->text.c_str()) : nullptr;
                if (!item)
                    continue;
                choice.AddStockEntry(name->text.c_str(), item, count ? count->GetInt() : 0, 0, 0);
            }
        }
    }
}

void EquipmentScreen::FillCategories()
{
    // Keeps the combo box and m_aCategoryNodes in step: entry i of the box is node i of the
    // vector. SelectCategoryIndex depends on this when it uses the box's choice as an index.
    m_aCategoryNodes.clear();
    if (!categories)
        return;
    // Removing from the end keeps the positions of the remaining entries unchanged.
    while (categories->GetItemCount() > 0)
        categories->RemoveItem(categories->GetItemCount() - 1);
    const VScriptNode* list = file ? file->FindChild("EquipList") : nullptr;
    for (int32_t i = 0; list && i < list->childCount; ++i) {
        const VScriptNode* category = list->ChildAt(i);
        // The category's value is a short code that serves as the key of its caption here and is
        // compared as a four-character code in SelectCategoryByCode.
        categories->AddItem(GameUI::GetHud().GetUiText(category->value.c_str()), i);
        m_aCategoryNodes.push_back(category);
    }
}

void EquipmentScreen::SelectCategoryIndex(int32_t index)
{
    // Empties the model view and the list before looking at the index, so an index out of range,
    // such as -1, leaves a blank list with no current category.
    if (modelView)
        modelView->SetModel(nullptr, 0);
    if (stockList)
        stockList->Clear();
    m_aCells.clear();
    m_iCategory = -1;
    if (index >= 0 && index < static_cast<int32_t>(m_aCategoryNodes.size())) {
        m_iCategory = index;
        ShowCategory(m_aCategoryNodes[static_cast<size_t>(index)]);
    }
}

void EquipmentScreen::SelectCategoryByCode(uint32_t code)
{
    // Jumps to the first category whose value matches the code. Nothing happens if none matches,
    // and the one already shown is not rebuilt, so its selected row stays and no sound is played.
    for (int32_t i = 0; i < static_cast<int32_t>(m_aCategoryNodes.size()); ++i) {
        if (MakeFourCC(m_aCategoryNodes[static_cast<size_t>(i)]->value.c_str()) != code)
            continue;
        if (i != m_iCategory) {
            if (categories)
                categories->SetSelection(i);
            SelectCategoryIndex(i);
            GameUI::PlayUiSound(3);
        }
        return;
    }
}

void EquipmentScreen::SelectCategoryOf(const ItemTemplate* item)
{
    // A code of 0, as for magazines and containers, leaves the current category alone.
    if (const uint32_t code = CategoryOfItem(item))
        SelectCategoryByCode(code);
}

void EquipmentScreen::ShowCategory(const VScriptNode* node)
{
    // Rebuilds the list for one category: zoom, text scale, columns, then the rows. It clears the
    // list itself because Open and the RBUT button call it directly, without SelectCategoryIndex.
    if (!stockList || !node)
        return;
    stockList->Clear();
    m_aCells.clear();
    // Defaults to false, so a category that does not say otherwise has two columns and no
    // magazines.
    bool magazined = false;
    node->GetBool("Magazined", magazined);
    m_bMagazined = magazined;
    float zoom = 2.5f;
    node->GetFloat("ZoomFactor", zoom);
    if (modelView)
        modelView->SetZoom(zoom);
    // The cells' texts keep the fonts' own size on the screens from
    // 800 x 600 to 1024 x 768; on a smaller or larger one they, the columns
    // and the rows grow or shrink with the screen, measured against the
    // nearer of those two.
    Server* server = GetGameUIServer();
    const float screenWidth = EquipScreenWidth();
    const float screenHeight = EquipScreenHeight();
    float sx = 1.0f;
    float sy = 1.0f;
    // At 1280 x 960 the reference is 1024 x 768, so sx and sy are 1.25, the first column is 93
    // wide and the rows are 37 high. At 640 x 480 it is 800 x 600: the factor is 0.8, with 60 and
    // 24. The axes scale apart: 1280 x 720 gives sx 1.25 but sy 0.9375, and rows of 28.
    m_bScaledText = screenWidth < 800.0f || screenWidth > 1024.0f || screenHeight < 600.0f || screenHeight > 768.0f;
    if (m_bScaledText) {
        const bool small = screenWidth < 800.0f || screenHeight < 600.0f;
        const float r = small ? 800.0f : 1024.0f;
        const float q = small ? 600.0f : 768.0f;
        sx = screenWidth / r;
        sy = screenHeight / q;
        const auto height = [server](int32_t font) { return static_cast<float>(GetFontHeight(server, font)); };
        // The scale is the font's height as a share of the reference size. A font 16 high measured
        // against 800 x 600 gives 0.02 across and about 0.027 down. PlaceStockLine passes these
        // pairs to SetTextScale, and only when m_bScaledText is set, as they are not renewed
        // otherwise.
        m_aNameScale[0] = height(STOCK_NAME_FONT) / r;
        m_aNameScale[1] = height(STOCK_NAME_FONT) / q;
        m_aWeightScale[0] = height(STOCK_WEIGHT_FONT) / r;
        m_aWeightScale[1] = height(STOCK_WEIGHT_FONT) / q;
        // A single space is measured to learn the height of a scaled weight line. The scale must
        // be set on the server before measuring, or the height would be that of another scale.
        int32_t space[2] = {0, 0};
        if (server)
            server->SetTextScale(m_aWeightScale[0], m_aWeightScale[1]);
        MeasureHudText(server, STOCK_WEIGHT_FONT, " ", space, true);
        m_fWeightLineHeight = static_cast<float>(space[1]);
    }
    const int32_t width = stockList->GetWidth();
    // The outer columns have fixed widths and the name takes what is left. A list 300 wide at
    // scale 1 is split into 75, 190 and 35. Fractions are cut off, so at a scale of 1.25 the
    // columns come to 93, 162 and 43, two pixels short of the width.
    if (magazined) {
        stockList->SetColumnCount(3);
        stockList->SetColumnWidth(0, static_cast<int32_t>(75.0f * sx));
        stockList->SetColumnWidth(1, static_cast<int32_t>(static_cast<float>(width) - (35.0f * sx + 75.0f * sx)));
        stockList->SetColumnWidth(2, static_cast<int32_t>(35.0f * sx));
        stockList->SetColumnFormat(2, 0x18);
        stockList->SetColumnSpriteScale(2, 0.65f);
    } else {
        stockList->SetColumnCount(2);
        stockList->SetColumnWidth(0, static_cast<int32_t>(75.0f * sx));
        stockList->SetColumnWidth(1, static_cast<int32_t>(static_cast<float>(width) - 75.0f * sx));
    }
    stockList->SetColumnFormat(0, 0x18);
    stockList->SetColumnSpriteScale(0, 0.65f);
    stockList->SetRowHeight(static_cast<int32_t>(30.0f * sy));
    stockList->selectionColor = 0x40000000u;
    // With these styles the list leaves its cell texts and backgrounds to DrawItem, which puts two
    // lines in the name column and a count in the others.
    stockList->styles |= REPORT_OWNER_TEXTS | REPORT_OWNER_BACKGROUNDS;
    // Clears the marks left by rows shown earlier, before AddRows enters this category's rows.
    for (EquipmentStockEntry& entry : choice.stock)
        entry.multiRow = false;
    // One pass per family puts weapons first, then equipment, then containers, whatever their
    // order in the script. The exact strcmp works because StockListFamily returns these same
    // spellings.
    for (const char* family : {"Weapon", "Equipment", "Container"})
        for (int32_t i = 0; i < node->childCount; ++i)
            if (const char* listed = StockListFamily(node->ChildAt(i)->name); listed && !std::strcmp(listed, family))
                AddRows(node->ChildAt(i), family, magazined);
    // The model is shown by a direct call, so the view is filled without waiting for a selection
    // event.
    if (stockList->GetRowCount() > 0) {
        stockList->SelectRow(0);
        ShowModel(0);
    }
}

void EquipmentScreen::AddRows(const VScriptNode* list, const char* familyName, bool magazined)
{
    // Adds a row for each known item of one script list. Column 0 holds the picture and count,
    // column 1 the name, and column 2 the weapon's magazine if the category has them. A skipped
    // entry uses up no row.
    const bool weapons = !std::strcmp(familyName, "Weapon");
    for (int32_t a = 0; a < list->attributeCount; ++a) {
        const VScriptAttribute* entry = list->AttributeAt(a);
        const VScriptValue* name = entry->GetValue(0);
        const VScriptValue* count = entry->GetValue(1);
        const ItemTemplate* item = name ? EquipItem::Find(familyName, name->text.c_str()) : nullptr;
        if (!item)
            continue;
        const int32_t row = stockList->AddRow("", STOCK_CELL_FULL);
        // AddStockEntry's result is what the cell shows as its count, rather than the number in
        // the script, so what the player has already taken can be respected when the category is
        // rebuilt.
        const int32_t n = choice.AddStockEntry(name->text.c_str(), item, count ? count->GetInt() : 0, row, 0);
        stockList->SetCellSpriteByName(row, 0, EquipItem::ListIcon(item));
        stockList->SetCellValue(row, 0, n);
        stockList->SetCellText(row, 1, EquipItem::ListName(item), STOCK_CELL_FULL);
        // Only cells that hold an item are recorded. The name column has no record of its own,
        // which is why other methods turn column 1 into column 0 before looking an item up.
        m_aCells.push_back({row, 0, item});
        char weightLine[256] = "";
        if (weapons) {
            // The cast relies on the item having been found in the "Weapon" family. The letters
            // after the text are the types of the values passed: a weight alone, or a weight and a
            // clip size.
            const auto* weapon = static_cast<const WeaponTemplate*>(item);
            if (magazined)
                FormatChecked(weightLine, sizeof(weightLine), GameUI::GetHud().GetHudText(21), "fd",
                              static_cast<double>(weapon->m_fWeight), weapon->m_iClipSize);
            else
                FormatChecked(weightLine, sizeof(weightLine), GameUI::GetHud().GetHudText(22), "f",
                              static_cast<double>(weapon->m_fWeight));
        } else if (EquipItem::IsEquipment(item) && EquipItem::EquipmentClass(item) != EQUIPMENT_CLASS_WF) {
            FormatChecked(weightLine, sizeof(weightLine), GameUI::GetHud().GetHudText(22), "f",
                          static_cast<double>(item->m_fWeight));
        }
        // The weight line is stored as the text of column 0 but drawn under the name in column 1.
        // DrawItem and StockLineBox both fetch it from here. An item without a weight line stores
        // an empty text.
        stockList->SetCellText(row, 0, weightLine, n < 1 ? STOCK_CELL_EMPTY : STOCK_CELL_FULL);
        if (!weapons || !magazined)
            continue;
        const auto* weapon = static_cast<const WeaponTemplate*>(item);
        const ItemTemplate* magazine = EquipItem::Find("WeaponMagazine", weapon->m_sMagazineName.c_str());
        if (!magazine)
            continue;
        // The third value is the number of magazines, and 0 if absent. The fourth may name the
        // stock key for them; if it is missing or not text, they are entered under the weapon's
        // own name.
        const VScriptValue* magazines = entry->GetValue(2);
        const VScriptValue* key = entry->GetValue(3);
        const char* magazineKey = key && key->IsText() ? key->text.c_str() : name->text.c_str();
        const int32_t m =
            choice.AddStockEntry(magazineKey, magazine, magazines ? magazines->GetInt() : 0, row, 2);
        stockList->SetCellSpriteByName(row, 2, EquipItem::ListIcon(magazine));
        stockList->SetCellValue(row, 2, m);
        // The text stays empty, so this cell shows just the picture and the count.
        stockList->SetCellText(row, 2, "", m < 1 ? STOCK_CELL_EMPTY : STOCK_CELL_FULL);
        m_aCells.push_back({row, 2, magazine});
    }
}

void EquipmentScreen::ShowModel(int32_t row)
{
    // Shows the model of the row's item. A row without an item clears the view, while an item with
    // no model name leaves the previous model standing.
    if (!modelView)
        return;
    const ItemTemplate* item = CellItem(row, 0);
    if (!item) {
        modelView->SetModel(nullptr, 0);
        return;
    }
    const char* model = EquipItem::ModelName(item);
    if (*model)
        modelView->SetModel(model, 0);
}

EquipSlot EquipmentScreen::StockCellAt(int32_t x, int32_t y) const
{
    // Finds the stock cell at a point on the screen, which is needed for drags because the pointer
    // has moved on since they began. A miss still returns the Stock place, but with no item set.
    EquipSlot slot{EquipPlace::Stock, 0};
    for (const StockCell& cell : m_aCells)
        for (int32_t column : {cell.column, cell.column == 0 ? 1 : cell.column}) {
            WindowRect rect;
            if (stockList && stockList->GetCellRect(cell.row, column, &rect) && x >= rect.left && x < rect.right &&
                y >= rect.top && y < rect.bottom) {
                slot.item = cell.item;
                slot.row = cell.row;
                slot.column = cell.column;
                return slot;
            }
        }
    return slot;
}

const ItemTemplate* EquipmentScreen::CellItem(int32_t row, int32_t column) const
{
    // Expects column 0 or 2. The name column is not recorded, so passing 1 gives null, as does a
    // row that does not exist.
    for (const StockCell& cell : m_aCells)
        if (cell.row == row && cell.column == column)
            return cell.item;
    return nullptr;
}

bool EquipmentScreen::FindStockCell(const ItemTemplate* item, int32_t* row, int32_t* column) const
{
    // Returns the first cell showing this item in the current category. The outputs are written
    // only when the result is true.
    for (const StockCell& cell : m_aCells)
        if (cell.item == item) {
            *row = cell.row;
            *column = cell.column;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Places

EquipSlot EquipmentScreen::SlotOfWindow(const Window* window) const
{
    // Translates a window into a place of the loadout. The default place is None, which callers
    // read as "not a slot". For the stock it takes the cell under the pointer at this moment, so
    // drags use StockCellAt with their starting point instead.
    EquipSlot slot;
    if (!window)
        return slot;
    const int32_t id = window->GetUniqueId();
    if (window == stockList) {
        slot.place = EquipPlace::Stock;
        int32_t row = -1, column = -1;
        if (stockList->GetCellAtCursor(&row, &column)) {
            slot.row = row;
            // The name column counts as the item's own cell.
            slot.column = column == 1 ? 0 : column;
            slot.item = CellItem(slot.row, slot.column);
        }
        return slot;
    }
    const struct {
        const char* code;
        EquipPlace place;
    } places[] = {{"PIST", EquipPlace::Pistol},
                  {"KNIF", EquipPlace::Knife},
                  {"MGUN", EquipPlace::MachineGun},
                  {"RUKZ", EquipPlace::Backpack}};
    for (const auto& entry : places)
        if (id == MenuWindowCode(entry.code)) {
            slot.place = entry.place;
            return slot;
        }
    for (int32_t k = 0; k < EQUIP_VISIBLE_BACKPACK_SLOTS; ++k)
        if (id == MenuWindowCode(BACKPACK_SLOT_CODES[k]))
            return EquipSlot{EquipPlace::BackpackItem, k};
    for (int32_t i = 0; i < EQUIP_POUCHES; ++i)
        if (id == PouchCode(i))
            return EquipSlot{EquipPlace::Pouch, i};
    return slot;
}

Window* EquipmentScreen::WindowOfSlot(EquipPlace place, int32_t index) const
{
    // The reverse of SlotOfWindow. It gives null while the slot window is missing or for a
    // backpack index outside the visible ones, so callers have to check, or pass the result to
    // SetImage, which does.
    switch (place) {
    case EquipPlace::Stock:
        return stockList;
    case EquipPlace::Pistol:
        return window2 ? window2->FindChild(MenuWindowCode("PIST")) : nullptr;
    case EquipPlace::Knife:
        return window2 ? window2->FindChild(MenuWindowCode("KNIF")) : nullptr;
    case EquipPlace::MachineGun:
        return window2 ? window2->FindChild(MenuWindowCode("MGUN")) : nullptr;
    case EquipPlace::Backpack:
        return window2 ? window2->FindChild(MenuWindowCode("RUKZ")) : nullptr;
    case EquipPlace::BackpackItem:
        return window2 && index >= 0 && index < EQUIP_VISIBLE_BACKPACK_SLOTS
                   ? window2->FindChild(MenuWindowCode(BACKPACK_SLOT_CODES[index]))
                   : nullptr;
    case EquipPlace::Pouch:
        return window2 ? window2->FindChild(PouchCode(index)) : nullptr;
    default:
        return nullptr;
    }
}

void EquipmentScreen::SetImage(Window* image, const char* sprite)
{
    // A null or empty name is sent as null, which takes the picture away. A missing window is
    // ignored, so callers need not test for it.
    if (image)
        image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>(sprite && *sprite ? sprite : nullptr),
                             0);
}

void EquipmentScreen::Refresh()
{
    // Redraws from `choice` and changes nothing in it but the backpack's scroll position. It has
    // to be called after a change to the loadout. The two windows are handled apart, as one can be
    // gone while the other is still there.
    if (window2) {
        const struct {
            EquipPlace place;
            const ItemTemplate* item;
        } weapons[] = {{EquipPlace::Pistol, choice.pistol},
                       {EquipPlace::Knife, choice.knife},
                       {EquipPlace::MachineGun, choice.machinegun}};
        for (const auto& weapon : weapons)
            SetImage(WindowOfSlot(weapon.place, 0),
                     weapon.item ? EquipItem::SlotPicture(weapon.item) : EmptySlotPicture(weapon.place));
        for (int32_t i = 0; i < EQUIP_POUCHES; ++i)
            SetImage(WindowOfSlot(EquipPlace::Pouch, i), EquipItem::PouchPicture(choice.pouches[i]));
        // Must come before BackpackIndex is used below, because removing items can leave the
        // scroll position past the end of the list.
        choice.ClampBackpackScroll();
        for (int32_t k = 0; k < EQUIP_VISIBLE_BACKPACK_SLOTS; ++k) {
            // An index below 0 means there is no item for this visible slot, and its picture is
            // cleared.
            const int32_t i = choice.BackpackIndex(k);
            Window* slot = WindowOfSlot(EquipPlace::BackpackItem, k);
            SetImage(slot, i >= 0 ? EquipItem::ListIcon(choice.backpackItems[static_cast<size_t>(i)]) : nullptr);
            // Without a backpack the slots are disabled, and HighlightTargets then passes over
            // them.
            if (slot)
                slot->SetFlags(choice.backpack ? slot->GetFlags() & ~WINDOW_DISABLED
                                               : slot->GetFlags() | WINDOW_DISABLED);
        }
        SetImage(WindowOfSlot(EquipPlace::Backpack, 0), EquipItem::ListIcon(choice.backpack));
        if (auto* bar = FindMissionControl<ProgressBar>(window2, "WGHT", UI_CLASS_PROGRESSBAR)) {
            bar->SetRange(0.0f, choice.maxWeight);
            bar->SetValue(choice.totalWeight);
        }
        if (auto* fill = FindMissionControl<ProgressBar>(window2, "RUPG", UI_CLASS_PROGRESSBAR)) {
            fill->SetRange(0.0f, static_cast<float>(choice.backpackCapacity));
            fill->SetValue(static_cast<float>(choice.backpackUsed));
        }
        char text[512];
        if (Window* weight = window2->FindChild(MenuWindowCode("MWGT"))) {
            // Two decimals for the load and one for the limit, for example "12.50 / 30.0", between
            // two texts of the interface.
            std::snprintf(text, sizeof(text), "%s %-.2f / %-.1f %s", GameUI::GetHud().GetHudText(8),
                          static_cast<double>(choice.totalWeight), static_cast<double>(choice.maxWeight),
                          GameUI::GetHud().GetHudText(9));
            weight->SetCaption(text);
        }
        if (Window* free = window2->FindChild(MenuWindowCode("RFCP"))) {
            // GetBackpackFree returns a fraction, so 0.25 is shown as 25.0%. The doubled percent
            // sign prints one.
            std::snprintf(text, sizeof(text), "%s %-.1f%%", GameUI::GetHud().GetHudText(23),
                          static_cast<double>(choice.GetBackpackFree() * 100.0f));
            free->SetCaption(text);
            // Keeps the text's opacity and swaps its colour: black with a backpack, grey without
            // one.
            free->SetTextColor((free->GetTextColor() & 0xFF000000u) | (choice.backpack ? 0u : 0x808080u));
        }
        if (auto* scroll = FindMissionControl<ScrollBar>(window2, "RKSC", UI_CLASS_SCROLLBAR)) {
            const int32_t n = static_cast<int32_t>(choice.backpackItems.size());
            // The range is the number of items that do not fit. With five items and three visible
            // slots it is 2; with three or fewer it is 0.
            SetScrolledRange(scroll, std::max(0, n - EQUIP_VISIBLE_BACKPACK_SLOTS), EQUIP_VISIBLE_BACKPACK_SLOTS,
                             choice.backpackScroll);
        }
    }
    if (stockList) {
        // Updates counts and fading in place, so the list keeps its rows and selection. A cell
        // whose entry is not found counts as 0 and is shown faded.
        for (const StockCell& cell : m_aCells) {
            const int32_t entry = choice.FindStockEntry(cell.item, cell.row, cell.column);
            const int32_t count = entry >= 0 ? choice.stock[static_cast<size_t>(entry)].count : 0;
            stockList->SetCellValue(cell.row, cell.column, count);
            stockList->SetCellColor(cell.row, cell.column, count < 1 ? STOCK_CELL_EMPTY : STOCK_CELL_FULL);
        }
    }
}

void EquipmentScreen::HighlightTargets(const ItemTemplate* item)
{
    // Dims to half opacity the slots that cannot take the dragged item. Null brings them back to
    // full, which OnDragEnd does first, so an early return there cannot leave slots dimmed.
    const EquipPlace places[] = {EquipPlace::Pistol, EquipPlace::Knife, EquipPlace::MachineGun};
    for (EquipPlace place : places)
        if (Window* slot = WindowOfSlot(place, 0))
            slot->SetAlpha(!item || choice.IsTargetFor(EquipSlot{place, 0}, item) ? 255 : 128);
    for (int32_t i = 0; i < EQUIP_POUCHES; ++i)
        if (Window* slot = WindowOfSlot(EquipPlace::Pouch, i))
            slot->SetAlpha(!item || choice.IsTargetFor(EquipSlot{EquipPlace::Pouch, i}, item) ? 255 : 128);
    for (int32_t k = 0; k < EQUIP_VISIBLE_BACKPACK_SLOTS; ++k)
        if (Window* slot = WindowOfSlot(EquipPlace::BackpackItem, k); slot && !slot->IsDisabled())
            slot->SetAlpha(!item || choice.IsTargetFor(EquipSlot{EquipPlace::BackpackItem, k}, item) ? 255 : 128);
}

void EquipmentScreen::OnDragEnd(Window* source, Window* target)
{
    // Ends a drag by handing source and target to choice.Drop. Nothing is changed when a slot is
    // dropped on itself, the stock on the stock, or an item on a window that is not a slot.
    HighlightTargets(nullptr);
    if (source == target && source != stockList)
        return;
    const EquipSlot from = SlotOfWindow(source);
    EquipSlot to = SlotOfWindow(target);
    // A drop on no window at all is let through with the place None, and choice.Drop decides what
    // becomes of it.
    if (target && to.place == EquipPlace::None)
        return;
    if (from.place == EquipPlace::Stock) {
        if (to.place == EquipPlace::Stock)
            return;
        // SlotOfWindow would give the cell under the pointer now, at the end of the drag, so the
        // source is looked up again at the point where the drag began.
        choice.Drop(StockCellAt(source->GetDragStartX(), source->GetDragStartY()), to);
    } else {
        choice.Drop(from, to);
    }
    Refresh();
}

void EquipmentScreen::ShowPendingFailure()
{
    // The failure is a four-character code that is also the key of its message; the buffer holds
    // the four characters and the closing zero. The code is cleared after use so the message
    // appears once.
    if (!choice.pendingFailure)
        return;
    char code[5];
    FourCCToString(choice.pendingFailure, code);
    GameUI::ShowKeyPrompt(GameUI::GetHud().GetUiText(code), nullptr, MenuWindowCode("FAIL"), true);
    choice.pendingFailure = 0;
}

bool EquipmentScreen::PreInput(Window* window, const InputEvent& event)
{
    // Handles input for the first window only, so one event is not acted on again for the second.
    if (window != window1)
        return false;
    auto& mutableEvent = const_cast<InputEvent&>(event);
    // The key is zeroed and the pending menu input dropped before going back, so the same press
    // does not also reach the menu that opens next.
    if (event.key == 1) {
        mutableEvent.key = 0;
        DropPendingMenuInput();
        Back();
        return true;
    }
    // A single click waits 0.2 seconds, so that a double click can cancel it first by setting the
    // id to -1. A click at 10.0 takes effect with the first event at 10.2 or later. The id is
    // cleared before acting, so it acts once.
    if (lastClickedId != -1 && GetTime() - lastClickTime >= 0.2f) {
        const int32_t id = lastClickedId;
        lastClickedId = -1;
        // The weapon in the slot decides the category, since its class need not be machine gun. An
        // empty slot leads to the machine guns.
        if (id == MenuWindowCode("MGUN"))
            SelectCategoryByCode(choice.machinegun ? CategoryOfItem(choice.machinegun) : MakeFourCC("EMGN"));
        else if (id == MenuWindowCode("KNIF"))
            SelectCategoryByCode(MakeFourCC("EETC"));
        else if (id == MenuWindowCode("PIST"))
            SelectCategoryByCode(MakeFourCC("EPIS"));
        else if (id == MenuWindowCode("RUKZ"))
            SelectCategoryByCode(MakeFourCC("ERUK"));
        else if (Window* slot = window2 ? window2->FindChild(id) : nullptr)
            SelectCategoryOf(choice.ItemAt(SlotOfWindow(slot)));
    }
    ShowPendingFailure();
    return false;
}

bool EquipmentScreen::OnEvent(const WindowEvent& event)
{
    // Routes the events of both windows. Several of them carry pointers in `a` and `b`, through
    // which an answer is written back to the sender.
    switch (event.code) {
    case WINDOW_EVENT_CREATED:
        OnCreated(event.window);
        return true;
    case WINDOW_EVENT_DESTROYED:
        // The controls go with their window, so the pointers to them are cleared together with it.
        // StockCellAt, Refresh and ShowCategory check them for this reason.
        if (event.window == window1) {
            window1 = nullptr;
            stockList = nullptr;
            categories = nullptr;
            modelView = nullptr;
        }
        if (event.window == window2)
            window2 = nullptr;
        return false;
    case SCROLL_MSG_VERTICAL:
        if (event.id == MenuWindowCode("RKSC")) {
            // The position is stored as it comes, and Refresh clamps it before using it.
            choice.backpackScroll = static_cast<int32_t>(event.a);
            Refresh();
        }
        return false;
    case WINDOW_EVENT_DRAG_BEGIN: {
        auto* answer = reinterpret_cast<int32_t*>(event.a);
        EquipSlot source = SlotOfWindow(event.window);
        // The stock's cell is the one the drag started on.
        if (source.place == EquipPlace::Stock)
            source = StockCellAt(event.window->GetDragStartX(), event.window->GetDragStartY());
        // The refusal is added to the answer's bits, so flags already set there are kept. An
        // allowed drag dims the unsuitable slots until OnDragEnd.
        if (!choice.CanDrag(source)) {
            *answer |= DRAG_REFUSE;
            return true;
        }
        HighlightTargets(choice.ItemAt(source));
        return true;
    }
    case WINDOW_EVENT_DRAG_END:
        OnDragEnd(reinterpret_cast<Window*>(event.a), reinterpret_cast<Window*>(event.b));
        return true;
    case UI_EVENT_CLICK:
        if (event.id == MenuWindowCode("BBUT")) {
            Back();
            return true;
        }
        if (event.id == MenuWindowCode("CBUT")) {
            Continue();
            return true;
        }
        if (event.id == MenuWindowCode("RBUT")) {
            // The stock's rows are built again because the recommended set changes the loadout as
            // a whole, and Refresh then updates the slots. This also puts the selection back on
            // the first row.
            choice.ApplyRecommended(file.get());
            if (m_iCategory >= 0)
                ShowCategory(m_aCategoryNodes[static_cast<size_t>(m_iCategory)]);
            Refresh();
            return true;
        }
        // Other clicks are merely noted here. PreInput acts on them later, once it is clear that
        // no double click followed.
        lastClickedId = event.id;
        lastClickTime = GetTime();
        return false;
    case UI_EVENT_DOUBLE_CLICK:
        // A double click on a slot takes its item out. Forgetting the noted click keeps its first
        // half from also switching the category.
        choice.RemoveFromSlot(SlotOfWindow(event.window));
        lastClickedId = -1;
        Refresh();
        return true;
    case UI_EVENT_COMBO_CHOSEN:
        if (event.id == MenuWindowCode("CBOX"))
            SelectCategoryIndex(static_cast<int32_t>(event.a));
        return true;
    case REPORT_EVENT_SELECTED:
        if (event.id == MenuWindowCode("RPLS"))
            ShowModel(static_cast<int32_t>(event.b));
        return true;
    case REPORT_EVENT_DOUBLE_CLICK: {
        // `a` is the row and `b` the column. A double click on the name counts as one on the item,
        // because CellItem knows no column 1.
        const int32_t column = event.b == 1 ? 0 : static_cast<int32_t>(event.b);
        choice.AutoPlace(CellItem(static_cast<int32_t>(event.a), column), static_cast<int32_t>(event.a), column);
        Refresh();
        return true;
    }
    case REPORT_EVENT_DRAG_CELL:
        // Writes the column back through the event, so a drag begun on the name carries the item's
        // cell instead.
        if (int32_t* column = reinterpret_cast<int32_t*>(event.b); *column == 1)
            *column = 0;
        return true;
    case WINDOW_EVENT_HINT_TEXT:
        return GetHint(event.window, reinterpret_cast<String*>(event.a));
    case REPORT_EVENT_DRAG_OFFSET:
        *reinterpret_cast<int32_t*>(event.a) = -10;
        *reinterpret_cast<int32_t*>(event.b) = -10;
        return true;
    default:
        return false;
    }
}

bool EquipmentScreen::GetHint(Window* window, String* out)
{
    // Writes the hint's text to `out` and returns true, or returns false when there is nothing to
    // say: no window, no slot, or an item without a hint name.
    if (!window || !out)
        return false;
    if (window == stockList) {
        // The cell under the pointer, not the name column; the hint stands
        // over it.
        int32_t row = -1, column = -1;
        if (!stockList->GetCellAtCursor(&row, &column) || column == 1)
            return false;
        const char* name = EquipItem::HintName(CellItem(row, column));
        if (!*name)
            return false;
        *out = name;
        WindowRect cell;
        // Placing the hint is optional. Without the cell's rectangle the text is still returned,
        // just not moved over the cell.
        if (Server* server = GetGameUIServer(); server && stockList->GetCellRect(row, column, &cell))
            server->PlaceHintOver({cell.left, cell.top, cell.right, cell.bottom});
        return true;
    }
    const EquipSlot slot = SlotOfWindow(window);
    if (slot.place == EquipPlace::None)
        return false;
    const char* name = EquipItem::HintName(choice.ItemAt(slot));
    if (!*name)
        return false;
    *out = name;
    return true;
}

void EquipmentScreen::Draw(Server* server, Window* window)
{
    // Draws the frames around the controls of the stock window. The slot window shares this
    // handler but is left out here.
    if (!server || !window || window != window1)
        return;
    // The margin widens the frame on all four sides: a list of 200 x 100 with margin 6 gets a
    // frame of 212 x 112, starting 6 pixels further left and up.
    const auto frame = [server](const Window* control, int32_t margin, uint32_t colour) {
        if (control && !control->IsHidden())
            DrawSkinFrame(server, control->GetAbsX() - margin, control->GetAbsY() - margin,
                          control->GetWidth() + 2 * margin, control->GetHeight() + 2 * margin, colour);
    };
    // Builds white with the control's opacity in the top byte, so 128 gives 0x80FFFFFF. A missing
    // control gives opacity 0.
    const auto white = [](const Window* control) {
        return (control ? static_cast<uint32_t>(std::clamp(control->GetAlpha(), 0, 255)) << 24 : 0u) | 0xFFFFFFu;
    };
    frame(modelView, 0, window->GetWindowColor());
    frame(stockList, 6, window->GetWindowColor());
    frame(window->FindChild(MenuWindowCode("RSCR")), 2, white(window));
    for (const char* button : {"CBUT", "BBUT", "RBUT"})
        frame(window->FindChild(MenuWindowCode(button)), 0, white(stockList));
}

EquipmentScreen::StockLine EquipmentScreen::PlaceStockLine(Server* server, const WindowRect& cell, int32_t line,
                                                           const char* text) const
{
    StockLine out{line == 0 ? STOCK_NAME_FONT : STOCK_WEIGHT_FONT, static_cast<float>(cell.left + 6),
                  static_cast<float>(cell.top + (line == 0 ? 3 : 16)), {0, 0}};
    if (!m_bScaledText) {
        MeasureHudText(server, out.font, text, out.size);
        return out;
    }
    const float* scale = line == 0 ? m_aNameScale : m_aWeightScale;
    // The scale stays set on the server after the return. DrawItem relies on that, since its
    // scaled draw call is given no scale of its own.
    server->SetTextScale(scale[0], scale[1]);
    // The fixed offset of 16 fits unscaled fonts only. Here the second line starts 1.2 line
    // heights below the first, so a height of 20 puts it 3 + 24 = 27 pixels under the cell's top.
    if (line != 0)
        out.y = static_cast<float>(cell.top + 3) + 1.2f * m_fWeightLineHeight;
    MeasureHudText(server, out.font, text, out.size, true);
    return out;
}

bool EquipmentScreen::StockLineBox(int32_t row, int32_t line, WindowRect* box) const
{
    // Gives the screen box of one drawn line. It returns false, with the box untouched, if a font,
    // the cell or the text is missing.
    Server* server = GetGameUIServer();
    WindowRect cell;
    if (!stockList || !box || !HasFont(server, STOCK_NAME_FONT) || !HasFont(server, STOCK_WEIGHT_FONT) ||
        !stockList->GetCellRect(row, 1, &cell))
        return false;
    // The name is the text of column 1, the weight line that of column 0.
    const char* text = stockList->GetCellText(row, line == 0 ? 1 : 0);
    if (!*text)
        return false;
    const StockLine place = PlaceStockLine(server, cell, line, text);
    // The start is rounded down and the end up, so the box covers text at a fractional position: x
    // = 10.3 with width 50 gives 10 to 61.
    box->left = static_cast<int32_t>(std::floor(place.x));
    box->top = static_cast<int32_t>(std::floor(place.y));
    box->right = static_cast<int32_t>(std::ceil(place.x)) + place.size[0];
    box->bottom = static_cast<int32_t>(std::ceil(place.y)) + place.size[1];
    return true;
}

void EquipmentScreen::DrawItem(Server* server, Window* window, int item, int kind, int* rect)
{
    // Called for the cells the list leaves to its owner. The count is drawn in the background pass
    // of the picture columns, and the name and weight in the text pass of column 1.
    if (window != stockList || !server || !HasFont(server, STOCK_NAME_FONT) || !HasFont(server, STOCK_WEIGHT_FONT))
        return;
    // The row is in the low 16 bits and the column above them: 0x00020003 is row 3, column 2. The
    // `rect` pointer actually refers to a whole cell record.
    const int32_t row = item & 0xFFFF;
    const int32_t column = item >> 16;
    const auto* cell = reinterpret_cast<const ReportCellRecord*>(rect);
    if (kind == REPORT_ITEM_BACKGROUND && column != 1) {
        char count[16];
        // The count is measured first so it can end 6 pixels from the cell's right edge whatever
        // its number of digits. Only the cell's opacity is used, giving black that fades for an
        // empty stock.
        std::snprintf(count, sizeof(count), "%d", stockList->GetCellValue(row, column));
        int32_t size[2];
        MeasureHudText(server, STOCK_WEIGHT_FONT, count, size);
        server->DrawText(STOCK_WEIGHT_FONT, static_cast<float>(cell->x + cell->width - 6 - size[0]),
                         static_cast<float>(cell->y + 4), (cell->colour & 0xFF000000u), count);
    } else if (kind == REPORT_ITEM_TEXT && column == 1) {
        const WindowRect box{cell->x, cell->y, cell->x + cell->width, cell->y + cell->height};
        for (int32_t line = 0; line < 2; ++line) {
            const char* text = line == 0 ? cell->text : stockList->GetCellText(row, 0);
            const uint32_t colour = line == 0 ? cell->colour : (cell->colour & 0xFF000000u);
            const StockLine place = PlaceStockLine(server, box, line, text);
            // Scaled glyphs are not snapped to whole pixels: at a small
            // scale snapping thins some of their strokes away.
            const RenderServer* renderer = server->GetRenderer();
            // Unscaled text is placed in pixels, scaled text in fractions of the picture's size.
            // The size checks also keep the divisions below from dividing by zero.
            if (!m_bScaledText || !renderer || renderer->GetWidth() <= 0 || renderer->GetHeight() <= 0)
                server->DrawText(place.font, place.x, place.y, colour, text);
            else
                server->DrawTextScaledSmooth(place.font, place.x / static_cast<float>(renderer->GetWidth()),
                                             place.y / static_cast<float>(renderer->GetHeight()), colour, text);
        }
    }
}

// ---------------------------------------------------------------------------
// The overlay: the background picture and the briefing's voice

namespace {

// The layer behind the equipment windows. It owns the picture, the strips and the voice for as
// long as it exists. Its Draw paints the picture and runs the voice's timer, while the strips are
// drawn through the hook.
class EquipmentOverlay final : public GameOverlay {
public:
    EquipmentOverlay() : m_Hook(this) {}
    ~EquipmentOverlay() override
    {
        // The UI server holds a plain pointer to m_Hook, so it must be taken back before the
        // member is gone. A hook set by someone else in the meantime is left in place.
        if (Server* server = GetGameUIServer(); server && server->GetDrawHook() == &m_Hook)
            server->SetDrawHook(nullptr);
        if (m_pPicture)
            m_pPicture->Release();
        if (m_pVoice) {
            // The voice is stopped and its lock lifted before it is given back, undoing what
            // PlayVoice did.
            m_pVoice->Stop();
            m_pVoice->m_bLocked = false;
            if (SoundManager* sounds = SoundManager::Get())
                sounds->FreeSound(m_pVoice);
        }
    }
    int32_t GetKind() override { return 2; }
    bool Open(const char* level) override
    {
        m_pPicture = CreateWholeTextureSprite("ui:gamemenu_back04.dds", 1024, 768);
        // A sprite without a texture is dropped at once, and Draw then leaves the picture out.
        if (!m_pPicture->texture) {
            m_pPicture->Release();
            m_pPicture = nullptr;
        }
        m_sLevel = level ? level : "";
        if (!m_sLevel.IsEmpty())
            GameUI::ShowBriefing(m_sLevel.c_str(), true);
        // The scrolling strips behind all windows.
        if (Server* server = GetGameUIServer())
            server->SetDrawHook(&m_Hook);
        m_pScroller = std::make_unique<StripScroller>();
        // If the strips cannot be opened the pointer is reset. The hook tests for that, and
        // HasScroller reports it.
        if (!m_pScroller->Open(level))
            m_pScroller.reset();
        // The voice starts two seconds after opening, counted down in Draw.
        m_fVoiceDelay = 2.0f;
        return true;
    }
    bool HasScroller() const { return m_pScroller != nullptr; }
    void Draw(float dt) override
    {
        Server* server = GetGameUIServer();
        if (server && m_pPicture) {
            BeginMultiplyBlend(server);
            server->DrawSpriteStretchedColor(m_pPicture, {0.0f, 0.0f, EquipScreenWidth(), EquipScreenHeight()},
                                             0xFFFFFFFFu);
            EndBlend(server);
        }
        GameUI::DrawScreenEffects(dt);
        GameUI::DrawFade(dt);
        // Values of 1000 and above mean that no voice is waiting. Once the countdown passes zero
        // the timer is set to 10000, so the voice is played once and not on each frame, until
        // ReplayVoice sets a new delay.
        if (m_fVoiceDelay < 1000.0f) {
            m_fVoiceDelay -= dt;
            if (m_fVoiceDelay < 0.0f) {
                PlayVoice();
                m_fVoiceDelay = 10000.0f;
            }
        }
    }
    void PlayVoice()
    {
        const char* name = GameUI::GetBriefingVoiceSound();
        SoundManager* sounds = SoundManager::Get();
        if (!name || !*name || !sounds)
            return;
        // The sound is fetched on the first call, then kept and locked until the overlay is
        // destroyed. Later calls start the same sound again, and leave it alone while it is
        // playing.
        if (!m_pVoice) {
            m_pVoice = sounds->AcquireSound(name, false, false, 5.0f, 1.0f, true);
            if (m_pVoice) {
                m_pVoice->m_bLocked = true;
                m_pVoice->Play(false);
            }
        } else if (!m_pVoice->IsPlaying()) {
            m_pVoice->Play(false);
        }
    }
    void ReplayVoice(float delay)
    {
        // Restarts the countdown unless the voice can still be heard. The delay has to be below
        // 1000, or Draw takes it as switched off.
        if (!m_pVoice || !m_pVoice->IsPlaying())
            m_fVoiceDelay = delay;
    }

private:
    // Drawn by the UI server before its windows.
    class BackgroundHook : public WindowHandler {
    public:
        explicit BackgroundHook(EquipmentOverlay* overlay) : m_pOverlay(overlay) {}
        void Draw(Server* server, Window* /*window*/) override
        {
            if (m_pOverlay->m_pScroller)
                m_pOverlay->m_pScroller->Draw(server->GetFrameTime());
        }

    private:
        // Not owned. The hook is a member of the overlay it points to, so the pointer stays valid
        // for the hook's whole life.
        EquipmentOverlay* m_pOverlay;
    };

    BackgroundHook m_Hook;
    std::unique_ptr<StripScroller> m_pScroller;
    Sprite* m_pPicture = nullptr;
    String m_sLevel;
    CachedSound* m_pVoice = nullptr;
    // Starts in the "nothing waiting" range, so no voice is due before Open sets the delay.
    float m_fVoiceDelay = 10000.0f;
};

GameOverlay* CreateEquipmentOverlay() { return new EquipmentOverlay(); }

}  // namespace

namespace GameUI {

// The 2 must be the same number that EquipmentOverlay::GetKind returns.
void RegisterEquipmentOverlay() { RegisterOverlay(2, &CreateEquipmentOverlay); }

bool IsEquipmentScrollerOpen()
{
    // The cast gives null when another kind of overlay is current or there is none, so the answer
    // is then false.
    const auto* overlay = dynamic_cast<const EquipmentOverlay*>(GetOverlay());
    return overlay && overlay->HasScroller();
}

void ReplayEquipmentVoice(float delay)
{
    // Does nothing unless the equipment overlay is the current one.
    if (auto* overlay = dynamic_cast<EquipmentOverlay*>(GetOverlay()))
        overlay->ReplayVoice(delay);
}

bool ShowEquipment(const char* level)
{
    // A level name opens the screen and null closes it, which is how Back and Continue leave.
    // Closing returns false when the screen was not open, so the result tells whether there was
    // something to close.
    Server* server = GetGameUIServer();
    if (level)
        return g_EquipmentScreen.Open(level);
    if (!server || !server->FindWindow(MenuWindowCode("EQP1")))
        return false;
    g_EquipmentScreen.Close();
    return true;
}

}  // namespace GameUI

}  // namespace Vask
