// ReportList: rows and cells with refused indices, selection by clicks with
// its reports, separator rows, the linked scroll bar, sorting by a column,
// drag sprites and the selected row drawn.
#include "ControlTestSupport.h"

#include "UI/ReportList.h"
#include "UI/Sprite.h"

#include <algorithm>

namespace {

using namespace Vask;
using UITest::ControlTest;

class ReportTest : public ControlTest {
protected:
    // A list 60 x 48 at (0, 0), rows 12 high, two columns of 30.
    ReportList* MakeList(int rows)
    {
        ReportList* list = Make<ReportList>(0, 0, 60, 48);
        list->SetColumnCount(2);
        list->SetRowHeight(12);
        for (int r = 0; r < rows; ++r) {
            const std::string text = "row" + std::to_string(r);
            list->AddRow(text.c_str(), 0xFFFFFFFF);
        }
        return list;
    }
    // A left press in the middle of a row (optionally a double click).
    void ClickRow(ReportList* list, int row, uint32_t extra = 0)
    {
        Feed(list, At(10, row * 12 + 6, INPUT_LEFT_PRESSED | extra));
    }
};

TEST_F(ReportTest, CellsOutsideTheRowsAndColumnsAreNeverTouched)
{
    ReportList* none = Make<ReportList>(0, 0, 60, 48);
    EXPECT_EQ(none->AddRow("x", 0xFFFFFFFF), -1);

    ReportList* list = MakeList(2);
    struct Case {
        int32_t row, column;
        bool valid;
    };
    const Case cases[] = {{0, 0, true}, {1, 1, true}, {2, 0, false}, {-1, 0, false},
                          {0, 2, false}, {0, -1, false}, {1 << 30, 1, false}};
    for (const Case& c : cases) {
        list->SetCellText(c.row, c.column, "set", 0xFF00FF00);
        list->SetCellData(c.row, c.column, 5);
        list->SetCellValue(c.row, c.column, 6);
        list->SetCellSpriteByName(c.row, c.column, "icon");
        EXPECT_STREQ(list->GetCellText(c.row, c.column), c.valid ? "set" : "") << c.row << "," << c.column;
        EXPECT_EQ(list->GetCellData(c.row, c.column), c.valid ? 5 : 0) << c.row << "," << c.column;
        EXPECT_EQ(list->GetCellValue(c.row, c.column), c.valid ? 6 : 0) << c.row << "," << c.column;
    }
    EXPECT_EQ(list->cells.Count(), 4);

    // Selections and removals of rows that do not exist are refused.
    list->SelectRow(1);
    list->SelectRow(-5);
    list->SelectRow(2);
    EXPECT_EQ(list->selectedRow, 1);
    EXPECT_TRUE(capture->log.Contains("WARNING: ReportList::SelectRow() -> row 2 of 2 refused"));
    list->RemoveRow(7);
    list->HandleMessage(REPORT_MSG_REMOVE_ROW, -1, 0);
    EXPECT_EQ(list->GetRowCount(), 2);
    list->HandleMessage(REPORT_MSG_SELECT, -1, 0);
    EXPECT_EQ(list->selectedRow, -1);
    list->SelectRow(1);
    list->RemoveRow(1);
    EXPECT_EQ(list->selectedRow, -1);  // the selection went with its row
    EXPECT_EQ(list->GetRowCount(), 1);
}

TEST_F(ReportTest, ClicksSelectRowsAndReportToTheHandler)
{
    ReportList* list = MakeList(3);
    list->SetCellText(1, 0, "$sep", 0xFFFFFFFF);
    struct Step {
        const char* what;
        uint32_t styles;
        int row;
        uint32_t extra;
        int32_t selected;
        std::vector<int32_t> codes;
        bool click;
    };
    const Step steps[] = {
        {"first row", 0, 0, 0, 0, {6503}, true},
        {"separator", 0, 1, 0, 0, {}, false},
        {"same row again", 0, 0, 0, 0, {}, false},
        {"same row, repeat clicks", REPORT_REPEAT_CLICKS, 0, 0, 0, {6509}, true},
        {"double click on it", 0, 0, INPUT_DOUBLE_CLICK, 0, {6508}, false},
        {"third row", REPORT_REPEAT_CLICKS, 2, 0, 2, {6503}, true},
    };
    for (const Step& step : steps) {
        recorder.events.clear();
        played.clear();
        list->styles = step.styles;
        ClickRow(list, step.row, step.extra);
        EXPECT_EQ(list->selectedRow, step.selected) << step.what;
        EXPECT_EQ(recorder.Codes(), step.codes) << step.what;
        EXPECT_EQ(!played.empty(), step.click) << step.what;
    }
    EXPECT_EQ(recorder.events[0].a, 0);  // previous row
    EXPECT_EQ(recorder.events[0].b, 2);  // new row
    // A click below the last row selects nothing new.
    recorder.events.clear();
    Feed(list, At(10, 45, INPUT_LEFT_PRESSED));
    EXPECT_EQ(list->selectedRow, 2);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ReportTest, LinkedScrollBarShowsOnlyWhenTheRowsOverflow)
{
    // The list and its bar as a template places them: the link is made on
    // the first input pass.
    Window* window = CreateControlsWindow();
    ReportList* list = static_cast<ReportList*>(window->FindChild(18));
    ScrollBar* bar = static_cast<ScrollBar*>(window->FindChild(19));
    list->SetColumnCount(2);
    list->SetRowHeight(16);
    list->AddRow("one", 0xFFFFFFFF);
    InputEvent e = At(0, 0);
    list->ProcessInput(e, ui);
    EXPECT_EQ(list->scrollBar, bar);
    EXPECT_EQ(list->scrollId, 0u);
    EXPECT_EQ(bar->targetWindow, list);
    EXPECT_TRUE(bar->IsHidden());

    for (int i = 0; i < 9; ++i)
        list->AddRow("more", 0xFFFFFFFF);
    EXPECT_FALSE(bar->IsHidden());
    EXPECT_EQ(list->maxScroll, 10 * 16 - 80);
    EXPECT_EQ(bar->maximum, 80);
    EXPECT_EQ(bar->page, 80);
    EXPECT_EQ(bar->step, 4);
    // The bar moves the list: 40 pixels are two and a half rows.
    bar->HandleMessage(SCROLL_MSG_SET_POS, 40, 0);
    bar->NotifyPosition();
    EXPECT_EQ(list->scrollPosition, 40);
    EXPECT_EQ(list->firstRow, 2);
    EXPECT_EQ(list->pixelOffset, 8);
    EXPECT_EQ(list->endRow, std::min(2 + 80 / 16 + 2, 10));
    list->Clear();
    EXPECT_TRUE(bar->IsHidden());
    EXPECT_EQ(list->selectedRow, -1);

    // Once the bar is gone the list no longer uses it.
    window->DeleteChildrenById(19);
    list->AddRow("after", 0xFFFFFFFF);
    EXPECT_EQ(list->scrollBar, nullptr);
}

TEST_F(ReportTest, SortingByAColumnKeepsRowsTogetherAndTheSelection)
{
    ReportList* list = MakeList(0);
    const char* names[] = {"delta", "Alpha", "charlie", "bravo"};
    const char* codes[] = {"4", "1", "3", "2"};
    for (int r = 0; r < 4; ++r) {
        list->AddRow(names[r], 0xFFFFFFFF);
        list->SetCellText(r, 1, codes[r], 0xFFFFFFFF);
    }
    list->SelectRow(2);  // "charlie"
    struct Case {
        int32_t column;
        bool descending;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {0, false, {"Alpha", "bravo", "charlie", "delta"}},
        {0, true, {"delta", "charlie", "bravo", "Alpha"}},
        {1, false, {"Alpha", "bravo", "charlie", "delta"}},
    };
    for (const Case& c : cases) {
        list->SortRows(c.column, c.descending);
        std::vector<std::string> order;
        for (int r = 0; r < list->GetRowCount(); ++r) {
            order.emplace_back(list->GetCellText(r, 0));
            // The second cell moved with its row.
            const int index = static_cast<int>(std::find(names, names + 4, order.back()) - names);
            EXPECT_STREQ(list->GetCellText(r, 1), codes[index]);
        }
        EXPECT_EQ(order, c.order) << c.column << c.descending;
        EXPECT_STREQ(list->GetCellText(list->selectedRow, 0), "charlie");
    }
    list->SortRows(5, false);  // no such column: nothing moves
    EXPECT_STREQ(list->GetCellText(0, 0), "Alpha");
}

TEST_F(ReportTest, DragTakesTheSpriteOfTheCellUnderThePointer)
{
    ReportList* list = MakeList(2);
    list->SetCellSpriteByName(1, 1, "icon");  // 32 x 32, drawn 10 x 10 in a 12-pixel row
    int w = 0;
    int h = 0;
    int packed = -1;
    EXPECT_EQ(list->GetDragSprite(5, 5, &w, &h, &packed), nullptr);  // a cell without sprite
    Sprite* sprite = list->GetDragSprite(40, 15, &w, &h, &packed);
    ASSERT_NE(sprite, nullptr);
    EXPECT_STREQ(sprite->name, "icon");
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(static_cast<int16_t>(packed & 0xFFFF), 30 - 40);       // column left - pointer x
    EXPECT_EQ(static_cast<int16_t>(packed >> 16), 12 + 1 - 15);      // row top + margin - pointer y
    EXPECT_EQ(list->draggedRow, 1);
    EXPECT_EQ(list->draggedColumn, 1);
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>({6510, 6510, 6511}));
}

TEST_F(ReportTest, SelectedRowAndTextsAreDrawn)
{
    ReportList* list = MakeList(3);
    list->selectionColor = 0xFF0000FF;
    list->SetCellText(2, 0, "$sep", 0xFFFF0000);
    list->SetSeparatorStyle(0.25f, 0.0f, 1.0f);
    list->SelectRow(1);
    const std::vector<uint32_t> pixels = DrawFrame([&] { list->Draw(ui); });
    // The selected row is filled from its top to the next row's.
    EXPECT_EQ(Pixel(pixels, 58, 13) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Pixel(pixels, 58, 23) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Pixel(pixels, 58, 11) & 0xFFFFFF, 0u);
    // The separator row is a red line across the middle of its row.
    EXPECT_EQ(Pixel(pixels, 40, 24 + 5) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(pixels, 40, 24 + 1) & 0xFFFFFF, 0u);
    // Row texts are drawn in the first column.
    int lit = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x)
            lit += (Pixel(pixels, x, y) & 0xFF) > 0x80 ? 1 : 0;
    EXPECT_GT(lit, 10);
}

}  // namespace
