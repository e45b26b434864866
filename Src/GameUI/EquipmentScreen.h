#pragma once
// The equipment screen before a mission: the stock of the level's
// equipment file by category with a 3-D view of the chosen item ("equip_1",
// 'EQP1'), and what the agent carries with its weight and backpack
// ("equip_2", 'EQP2'). One handler serves both windows; the rules live in
// EquipmentChoice.
#include "Core/String.h"
#include "GameUI/EquipmentChoice.h"
#include "UI/Window.h"

#include <memory>
#include <vector>

namespace Vask {

class ComboBox;
class Image;
class ProgressBar;
class ReportList;
class ScrollBar;
class SmfView;
class VScript;

class EquipmentScreen : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }
    bool PreInput(Window* window, const InputEvent& event) override;
    bool OnEvent(const WindowEvent& event) override;
    void DrawItem(Server* server, Window* window, int item, int kind, int* rect) override;
    // The frames of the stock window behind its controls.
    void Draw(Server* server, Window* window) override;
    // The hint of a slot or of the stock's cell under the pointer: the
    // item's name; false when there is none.
    bool GetHint(Window* window, String* out);

    bool Open(const char* level);
    void Close();
    void Back();
    void Continue();

    // The place a window of the screen stands for; the stock list's place
    // carries the cell under the pointer.
    EquipSlot SlotOfWindow(const Window* window) const;
    Window* WindowOfSlot(EquipPlace place, int32_t index) const;
    // The stock list's row and column of an item, -1 when it is not shown.
    bool FindStockCell(const ItemTemplate* item, int32_t* row, int32_t* column) const;
    // Shows the choice: the slots' pictures, the weight and the backpack's
    // fill, the stock's counts.
    void Refresh();
    // Where the stock list draws a line of a row's name cell (0 the item's
    // name, 1 its weight line): the text's box on the screen, measured in
    // the font and at the scale it is drawn with; false when the row is not
    // shown or the line is empty.
    bool StockLineBox(int32_t row, int32_t line, WindowRect* box) const;

    EquipmentChoice choice;
    std::unique_ptr<VScript> file;
    String levelName;
    bool briefingWasOpen = false;
    Window* window1 = nullptr;
    Window* window2 = nullptr;
    ReportList* stockList = nullptr;
    ComboBox* categories = nullptr;
    SmfView* modelView = nullptr;
    float lastClickTime = -1.0f;
    int32_t lastClickedId = -1;

private:
    struct StockCell {
        int32_t row;
        int32_t column;
        const ItemTemplate* item;
    };

    void OnCreated(Window* window);
    void BuildStock();
    void FillCategories();
    void SelectCategoryIndex(int32_t index);
    void SelectCategoryByCode(uint32_t code);
    void SelectCategoryOf(const ItemTemplate* item);
    void ShowCategory(const VScriptNode* node);
    void AddRows(const VScriptNode* list, const char* familyName, bool magazined);
    void ShowModel(int32_t row);
    const ItemTemplate* CellItem(int32_t row, int32_t column) const;
    // The stock's cell at a point of the screen (the name column counts as
    // the item's).
    EquipSlot StockCellAt(int32_t x, int32_t y) const;
    void HighlightTargets(const ItemTemplate* item);
    void OnDragEnd(Window* source, Window* target);
    void ShowPendingFailure();
    void SetImage(Window* image, const char* sprite);
    // The font of a line of the name cell, where the line's text starts in
    // a cell, and its size there.
    struct StockLine {
        int32_t font;
        float x, y;
        int32_t size[2];
    };
    StockLine PlaceStockLine(Server* server, const WindowRect& cell, int32_t line, const char* text) const;

    std::vector<const VScriptNode*> m_aCategoryNodes;
    std::vector<StockCell> m_aCells;
    int32_t m_iCategory = -1;
    bool m_bMagazined = false;
    // The cells' texts drawn scaled with the screen (else at the fonts' own
    // size), the text scales of the name's font and of the weight line's,
    // and the weight line's scaled line height.
    bool m_bScaledText = false;
    float m_aNameScale[2] = {0.0f, 0.0f};
    float m_aWeightScale[2] = {0.0f, 0.0f};
    float m_fWeightLineHeight = 0.0f;
};

EquipmentScreen& GetEquipmentScreen();

}  // namespace Vask
