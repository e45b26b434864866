#pragma once
// ReportList (class 9): a grid of rows and columns of cells, each with a
// text, a colour, two user integers and an optional sprite, scrolled by
// pixels through a linked ScrollBar, with row selection, click, double click
// and drag reports, owner drawing by the handler and separator rows (a cell
// "$sep" in column 0).
#include "Core/Containers.h"
#include "Core/String.h"
#include "UI/Controls.h"

#include <cstdint>
#include <memory>

namespace Vask {

// Column format bits.
constexpr int32_t COLUMN_RIGHT = 0x2;
constexpr int32_t COLUMN_CENTRE = 0x8;
constexpr int32_t COLUMN_SPRITE_CENTRE_Y = 0x10;

// Styles.
constexpr uint32_t REPORT_HORIZONTAL_GRID = 0x1;
constexpr uint32_t REPORT_VERTICAL_GRID = 0x2;
constexpr uint32_t REPORT_SELECTED_NOT_DIMMED = 0x4;
constexpr uint32_t REPORT_OWNER_SPRITES = 0x8;
constexpr uint32_t REPORT_OWNER_TEXTS = 0x10;
constexpr uint32_t REPORT_OWNER_BACKGROUNDS = 0x20;
constexpr uint32_t REPORT_REPEAT_CLICKS = 0x40;
constexpr uint32_t REPORT_CLIP_CELLS = 0x80;

constexpr int32_t REPORT_MSG_ADD_ROW = 6501;
constexpr int32_t REPORT_MSG_CLEAR = 6502;
constexpr int32_t REPORT_MSG_SELECT = 6506;
constexpr int32_t REPORT_MSG_REMOVE_ROW = 6507;

constexpr int32_t REPORT_EVENT_SELECTED = 6503;
constexpr int32_t REPORT_EVENT_DOUBLE_CLICK = 6508;
constexpr int32_t REPORT_EVENT_CLICK_AGAIN = 6509;
constexpr int32_t REPORT_EVENT_DRAG_CELL = 6510;
constexpr int32_t REPORT_EVENT_DRAG_OFFSET = 6511;

// Kinds of the handler's DrawItem.
constexpr int REPORT_ITEM_SPRITE = 8;
constexpr int REPORT_ITEM_TEXT = 16;
constexpr int REPORT_ITEM_BACKGROUND = 32;

struct ReportListColumn {
    int32_t width = 0;
    int32_t format = 0;
    int32_t spriteMargin = 1;
    float spriteScale = 1.0f;
};

struct ReportListCell {
    int32_t colour = 0;
    int32_t data = 0;
    int32_t value = 0;
    String text;
    SharedRef<Sprite> sprite;
};

// What DrawItem gets (its int pointer points at one of these) for a cell's
// background (kind 32) or text (kind 16)...
struct ReportCellRecord {
    int32_t x, y, width, height;
    int32_t textX, textY;
    const char* text;
    uint32_t colour;
};

// ...and for its sprite (kind 8).
struct ReportSpriteRecord {
    int32_t width, height;
    uint32_t colour;
    int32_t x, y;
    Sprite* sprite;
};

class ReportList : public Window {
public:
    ReportList() = default;
    ~ReportList() override;
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_REPORTLIST; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    bool HandleMessage(int code, intptr_t a, intptr_t b) override;
    Window* Clone() override;
    Sprite* GetDragSprite(int mouseX, int mouseY, int* outWidth, int* outHeight, int* packedOffset) override;

    void SetColumnCount(int32_t n);
    int32_t GetColumnCount() const { return columnCount; }
    void SetColumnWidth(int32_t column, int32_t value);
    void SetColumnFormat(int32_t column, int32_t value);
    void SetColumnSpriteMargin(int32_t column, int32_t value);
    void SetColumnSpriteScale(int32_t column, float value);
    void SetRowHeight(int32_t h);
    void SetSeparatorStyle(float heightFraction, float startFraction, float endFraction);
    int32_t AddRow(const char* text, uint32_t colour);
    void RemoveRow(int32_t row);
    void Clear();
    int32_t GetRowCount() const { return columnCount > 0 ? cells.Count() / columnCount : 0; }

    // Cell accessors: a cell outside the rows or columns reads "" or 0 and is
    // never written.
    void SetCellText(int32_t row, int32_t column, const char* text, uint32_t colour);
    const char* GetCellText(int32_t row, int32_t column) const;
    void SetCellColor(int32_t row, int32_t column, uint32_t colour);
    void SetCellData(int32_t row, int32_t column, int32_t data);
    int32_t GetCellData(int32_t row, int32_t column) const;
    void SetCellValue(int32_t row, int32_t column, int32_t value);
    int32_t GetCellValue(int32_t row, int32_t column) const;
    void SetCellSprite(int32_t row, int32_t column, Sprite* sprite);
    void SetCellSpriteByName(int32_t row, int32_t column, const char* spriteName);

    // -1 clears the selection; rows that do not exist are refused.
    void SelectRow(int32_t row);
    bool GetCellRect(int32_t row, int32_t column, WindowRect* out) const;
    bool GetCellAtCursor(int32_t* row, int32_t* column) const;
    // Orders the rows by the texts of a column (letter case ignored, equal
    // texts keep their order); the selected row stays selected.
    void SortRows(int32_t column, bool descending);

    void UpdateScroll();
    void UpdateVisibleRows();

    uint32_t scrollId = 0;
    ScrollBar* scrollBar = nullptr;
    int32_t rowHeight = 16;
    int32_t maxScroll = 0;
    int32_t scrollPosition = 0;
    int32_t pixelOffset = 0;
    int32_t firstRow = 0;
    int32_t endRow = 0;
    int32_t skinMarginX = 0;
    int32_t skinMarginY = 0;
    GrowArray<ReportListCell> cells{64};
    int32_t selectedRow = -1;
    uint32_t selectionColor = 0x80000000;
    int32_t selectionInsets[4] = {0, 0, 0, 0};
    TextScale textScale;
    uint32_t styles = 0;
    float separatorHeight = 0.0625f;
    float separatorStart = 0.0f;
    float separatorEnd = 1.0f;
    int32_t draggedRow = -1;
    int32_t draggedColumn = -1;

private:
    ReportListColumn* Column(int32_t column) const;
    ReportListCell* Cell(int32_t row, int32_t column) const;
    bool IsSeparator(int32_t row) const;
    // The row and column under a point; -1 where there is none.
    int32_t RowAt(int32_t py) const;
    int32_t ColumnAt(int32_t px, int32_t* left) const;
    void LinkScrollBar();
    // The size of a cell's sprite as drawn and its offset in the cell.
    void SpriteBox(const ReportListColumn& column, const Sprite* sprite, int32_t box[4]) const;
    void DrawTexts(Server* s, int32_t topY, int32_t lineHeight);
    void DrawSprites(Server* s, int32_t topY, uint32_t rowAlpha, uint32_t dim);

    ReportListColumn m_InlineColumns[4];
    std::unique_ptr<ReportListColumn[]> m_pMoreColumns;  // more than four columns
    ReportListColumn* m_pColumns = m_InlineColumns;
    int32_t columnCount = 0;
};

}  // namespace Vask
