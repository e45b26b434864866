/*
 * Shows a table of text and sprite cells with one selected row and an optional linked scroll bar.
 * The cells lie row after row in one flat array, so rows are added and removed whole, followed by
 * UpdateScroll. That takes the position from the bar and ends in UpdateVisibleRows, which sets
 * firstRow, endRow and pixelOffset; hit tests, drawing and dragging rely on these three.
 * ProcessInput links the bar, then turns a press into a selection and events for the handler.
 * Columns must be set up before rows, because changing their count discards all cells.
 */
#include "UI/ReportList.h"

#include "Base/Log.h"
#include "Core/VScript.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "UI/TemplateValues.h"

#include <algorithm>
#include <cmath>
#include <strings.h>
#include <vector>

namespace Vask {

namespace {

// A row whose first cell holds exactly this text is drawn as a bar across the list and cannot be
// selected by a click.
const char* const SEPARATOR_TEXT = "$sep";

}  // namespace

ReportList::~ReportList()
{
    UnlinkScrollTarget(this, scrollBar);
}

bool ReportList::Load(const VScriptNode& node)
{
    // Only the ID is kept here; LinkScrollBar looks for the bar later, once input arrives.
    ReadUInt(node, "ScrollID", &scrollId);
    return Window::Load(node);
}

void ReportList::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

// ---------------------------------------------------------------------------
// Columns, rows and cells

ReportListColumn* ReportList::Column(int32_t column) const
{
    return column >= 0 && column < columnCount ? &m_pColumns[column] : nullptr;
}

// The index is row * columnCount + column: with 3 columns, row 2 and column 1 give cell 7. The
// product is 64-bit so that a huge row number cannot overflow into a valid index. Out of range
// gives null, which the setters and getters rely on.
ReportListCell* ReportList::Cell(int32_t row, int32_t column) const
{
    if (column < 0 || column >= columnCount || row < 0)
        return nullptr;
    const int64_t first = static_cast<int64_t>(row) * columnCount;
    if (first >= cells.Count())
        return nullptr;
    return const_cast<ReportListCell*>(&cells[static_cast<int32_t>(first) + column]);
}

bool ReportList::IsSeparator(int32_t row) const
{
    const ReportListCell* cell = Cell(row, 0);
    return cell && cell->text == SEPARATOR_TEXT;
}

// Starts the table afresh: cells, selection and scroll position go, and all columns return to
// their defaults. m_pColumns points at the inline array for up to four columns and at heap storage
// beyond that, so column pointers taken earlier must not be used afterwards.
void ReportList::SetColumnCount(int32_t n)
{
    cells.Clear();
    m_pMoreColumns.reset();
    m_pColumns = m_InlineColumns;
    columnCount = 0;
    scrollPosition = 0;
    maxScroll = 0;
    selectedRow = -1;
    if (n > 0) {
        if (n > 4) {
            m_pMoreColumns = std::make_unique<ReportListColumn[]>(static_cast<size_t>(n));
            m_pColumns = m_pMoreColumns.get();
        }
        columnCount = n;
        for (int32_t i = 0; i < n; ++i) {
            m_pColumns[i] = ReportListColumn();
            // Whole pixels only: a width of 100 over 3 columns gives 33 each and leaves one pixel
            // over.
            m_pColumns[i].width = GetWidth() / n;
        }
    }
    UpdateScroll();
}

void ReportList::SetColumnWidth(int32_t column, int32_t value)
{
    if (ReportListColumn* c = Column(column))
        c->width = value;
}

void ReportList::SetColumnFormat(int32_t column, int32_t value)
{
    if (ReportListColumn* c = Column(column))
        c->format = value;
}

void ReportList::SetColumnSpriteMargin(int32_t column, int32_t value)
{
    if (ReportListColumn* c = Column(column))
        c->spriteMargin = value;
}

void ReportList::SetColumnSpriteScale(int32_t column, float value)
{
    if (ReportListColumn* c = Column(column))
        c->spriteScale = value;
}

// A height of 0 asks for the line height of the font. The result is at least 1, because scrolling
// and hit tests divide by it.
void ReportList::SetRowHeight(int32_t h)
{
    Server* s = GetUIServer();
    if (h == 0 && FontValid(s, this))
        h = s->GetFont(GetFont())->lineHeight;
    rowHeight = std::max(h, 1);
    UpdateScroll();
}

// The height is a fraction of the row height; start and end are fractions of the list's width,
// measured from its left edge.
void ReportList::SetSeparatorStyle(float heightFraction, float startFraction, float endFraction)
{
    separatorHeight = heightFraction;
    separatorStart = startFraction;
    separatorEnd = endFraction;
}

// Adds one cell for each column, all in the given colour, with the text in the first. Returns the
// new row's index, or -1 while there are no columns.
int32_t ReportList::AddRow(const char* text, uint32_t colour)
{
    if (columnCount <= 0)
        return -1;
    const int32_t row = cells.Count() / columnCount;
    for (int32_t c = 0; c < columnCount; ++c) {
        ReportListCell cell;
        cell.colour = static_cast<int32_t>(colour);
        if (c == 0 && text)
            cell.text = text;
        cells.Add(cell);
    }
    UpdateScroll();
    return row;
}

void ReportList::RemoveRow(int32_t row)
{
    if (!Cell(row, 0)) {
        LogMessage("WARNING: ReportList::RemoveRow() -> row %d of %d refused", row, GetRowCount());
        return;
    }
    const int32_t first = row * columnCount;
    // Each removal moves the following cells down by one, so the same index is removed again until
    // the whole row is gone.
    for (int32_t c = 0; c < columnCount; ++c)
        cells.RemoveAt(first);
    UpdateScroll();
    // Tested after the removal, when the row count is the new one; a selection past the end is
    // dropped.
    if (selectedRow >= GetRowCount())
        selectedRow = -1;
}

void ReportList::Clear()
{
    cells.Reset();
    UpdateScroll();
    selectedRow = -1;
}

void ReportList::SetCellText(int32_t row, int32_t column, const char* text, uint32_t colour)
{
    if (ReportListCell* cell = Cell(row, column)) {
        cell->text = text ? text : "";
        cell->colour = static_cast<int32_t>(colour);
    }
}

const char* ReportList::GetCellText(int32_t row, int32_t column) const
{
    const ReportListCell* cell = Cell(row, column);
    return cell ? cell->text.c_str() : "";
}

void ReportList::SetCellColor(int32_t row, int32_t column, uint32_t colour)
{
    if (ReportListCell* cell = Cell(row, column))
        cell->colour = static_cast<int32_t>(colour);
}

void ReportList::SetCellData(int32_t row, int32_t column, int32_t data)
{
    if (ReportListCell* cell = Cell(row, column))
        cell->data = data;
}

int32_t ReportList::GetCellData(int32_t row, int32_t column) const
{
    const ReportListCell* cell = Cell(row, column);
    return cell ? cell->data : 0;
}

void ReportList::SetCellValue(int32_t row, int32_t column, int32_t value)
{
    if (ReportListCell* cell = Cell(row, column))
        cell->value = value;
}

int32_t ReportList::GetCellValue(int32_t row, int32_t column) const
{
    const ReportListCell* cell = Cell(row, column);
    return cell ? cell->value : 0;
}

void ReportList::SetCellSprite(int32_t row, int32_t column, Sprite* sprite)
{
    if (ReportListCell* cell = Cell(row, column))
        cell->sprite = SharedRef<Sprite>::Share(sprite);
}

// A null name clears the sprite. The list's own sprites are searched before those of the UI
// server, and a name found in neither leaves the cell's present sprite in place.
void ReportList::SetCellSpriteByName(int32_t row, int32_t column, const char* spriteName)
{
    ReportListCell* cell = Cell(row, column);
    if (!cell)
        return;
    if (!spriteName) {
        cell->sprite.Reset();
        return;
    }
    Sprite* sprite = FindSprite(spriteName);
    if (!sprite) {
        Server* s = GetUIServer();
        sprite = s ? s->FindSprite(spriteName) : nullptr;
    }
    if (sprite)
        cell->sprite = SharedRef<Sprite>::Share(sprite);
}

// Row -1 clears the selection. Unlike a click, this sends no event and plays no sound, and it does
// not refuse separator rows.
void ReportList::SelectRow(int32_t row)
{
    if (row != -1 && !Cell(row, 0)) {
        LogMessage("WARNING: ReportList::SelectRow() -> row %d of %d refused", row, GetRowCount());
        return;
    }
    selectedRow = row;
}

// Sorts row numbers by the text of one column, ignoring case, and then builds a new cell array in
// that order. The sort is stable and the comparison strict both ways, so rows with equal texts
// keep their order even when descending.
void ReportList::SortRows(int32_t column, bool descending)
{
    const int32_t rows = GetRowCount();
    if (!Column(column) || rows < 2)
        return;
    std::vector<int32_t> order(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
        order[static_cast<size_t>(r)] = r;
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const int c = strcasecmp(Cell(a, column)->text.c_str(), Cell(b, column)->text.c_str());
        return descending ? c > 0 : c < 0;
    });
    GrowArray<ReportListCell> sorted(cells.GrowStep());
    sorted.Reserve(cells.Capacity());
    int32_t selected = -1;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t from = order[static_cast<size_t>(r)];
        // The selection follows its row: if the order is 2, 0, 1 and row 0 was selected, row 1 is
        // selected afterwards.
        if (from == selectedRow)
            selected = r;
        for (int32_t c = 0; c < columnCount; ++c)
            sorted.Add(cells[from * columnCount + c]);
    }
    cells = sorted;
    selectedRow = selected;
}

// ---------------------------------------------------------------------------
// Scrolling

void ReportList::LinkScrollBar()
{
    // The search is made once: scrollId is set to 0 below whether or not a bar was found, so later
    // calls return here at once.
    if (scrollId == 0 || scrollBar)
        return;
    if (GetParent())
        scrollBar = LinkSiblingScrollBar(this, static_cast<int32_t>(scrollId));
    if (scrollBar)
        UpdateScroll();
    scrollId = 0;
}

// Checks the bar link again, then brings list and bar into step. Ten rows of 20 pixels in a list
// 150 high give maxScroll 50. The cell count is a multiple of columnCount, so dividing after the
// 64-bit product loses nothing.
void ReportList::UpdateScroll()
{
    ScrollBar* bar = LinkedScrollBar(this, scrollBar);
    scrollBar = bar;
    if (bar) {
        if (columnCount > 0 && cells.Count() > 0) {
            const int64_t total = static_cast<int64_t>(cells.Count()) * rowHeight / columnCount;
            maxScroll = static_cast<int32_t>(std::max<int64_t>(total - GetHeight(), 0));
            scrollPosition = bar->position;
        } else {
            maxScroll = 0;
            scrollPosition = 0;
        }
        SetScrolledRange(bar, maxScroll, GetHeight(), scrollPosition);
        // The bar is hidden while all rows fit and shown again as soon as they do not.
        bar->SetFlags(maxScroll == 0 ? (bar->GetFlags() | WINDOW_HIDDEN) : (bar->GetFlags() & ~WINDOW_HIDDEN));
    } else {
        // Without a bar the list stays at its top.
        scrollPosition = 0;
    }
    UpdateVisibleRows();
}

// Turns the scroll position into the rows to draw. Position 50 with rows of 20 in a height of 150
// gives firstRow 2, pixelOffset 10 and an endRow of at most 2 + 7 + 2 = 11. The extra 2 covers
// rows cut at the top and bottom; GetRowCount caps the result.
void ReportList::UpdateVisibleRows()
{
    if (columnCount <= 0) {
        firstRow = 0;
        endRow = 0;
        pixelOffset = 0;
        return;
    }
    scrollPosition = std::clamp(scrollPosition, 0, std::max(maxScroll, 0));
    firstRow = scrollPosition / rowHeight;
    pixelOffset = scrollPosition % rowHeight;
    endRow = std::min(firstRow + GetHeight() / rowHeight + 2, GetRowCount());
}

bool ReportList::HandleMessage(int code, intptr_t a, intptr_t b)
{
    switch (code) {
    case SCROLL_MSG_VERTICAL:
        if (cells.Count() > 0) {
            // The new position comes in the message itself, so the visible rows are updated
            // without asking the bar again.
            scrollPosition = static_cast<int32_t>(a);
            UpdateVisibleRows();
        }
        break;
    case REPORT_MSG_ADD_ROW: AddRow(reinterpret_cast<const char*>(a), static_cast<uint32_t>(b)); break;
    case REPORT_MSG_CLEAR: Clear(); break;
    case REPORT_MSG_SELECT: SelectRow(static_cast<int32_t>(a)); break;
    case REPORT_MSG_REMOVE_ROW: RemoveRow(static_cast<int32_t>(a)); break;
    default: break;
    }
    // The base class also gets the messages handled above.
    return Window::HandleMessage(code, a, b);
}

// ---------------------------------------------------------------------------
// Hit tests

int32_t ReportList::RowAt(int32_t py) const
{
    // Takes a screen coordinate and gives -1 below the last row. With the list at y 100, firstRow
    // 2, pixelOffset 10 and rows of 20, y 135 gives 2 + 45 / 20 = 4.
    if (firstRow == endRow)
        return -1;
    const int32_t row = firstRow + (pixelOffset + py - GetAbsY()) / rowHeight;
    return row >= 0 && row < GetRowCount() ? row : -1;
}

// A column owns its left edge but not its right, so neighbours never both match. The left edge is
// written only on a hit; a caller that needs a value regardless must preset it.
int32_t ReportList::ColumnAt(int32_t px, int32_t* left) const
{
    int32_t x = GetAbsX();
    for (int32_t c = 0; c < columnCount; ++c) {
        if (px >= x && px < x + m_pColumns[c].width) {
            if (left)
                *left = x;
            return c;
        }
        x += m_pColumns[c].width;
    }
    return -1;
}

// Gives the cell's place on screen and leaves out untouched on failure. The rectangle is not cut
// to the list: a first row that is partly scrolled away starts above the list's top.
bool ReportList::GetCellRect(int32_t row, int32_t column, WindowRect* out) const
{
    if (row < firstRow || row > endRow || !Column(column))
        return false;
    int32_t x = GetAbsX();
    for (int32_t c = 0; c < column; ++c)
        x += m_pColumns[c].width;
    const int32_t y = GetAbsY() + (row - firstRow) * rowHeight - pixelOffset;
    *out = {x, y, x + m_pColumns[column].width, y + rowHeight};
    return true;
}

// Outside the list both outputs stay untouched. Inside, either may be -1, and the result is then
// false.
bool ReportList::GetCellAtCursor(int32_t* row, int32_t* column) const
{
    const InputServer* input = GetInputServer();
    if (!input || !Contains(input->cursorX, input->cursorY))
        return false;
    *row = RowAt(input->cursorY);
    *column = ColumnAt(input->cursorX, nullptr);
    return *row >= 0 && *column >= 0;
}

// ---------------------------------------------------------------------------
// Input

void ReportList::ProcessInput(InputEvent& e, Server* s)
{
    if (GetFlags() & WINDOW_DROP_TARGET)
        DetectDrag(e, s);
    // Done before the press is looked at, so the link is made on whatever input comes first.
    LinkScrollBar();
    if (!(e.buttons & INPUT_LEFT_PRESSED) || !Contains(e.x, e.y))
        return;
    const int32_t previous = selectedRow;
    if (firstRow != endRow) {
        const int32_t row = RowAt(e.y);
        if (row >= 0)
            selectedRow = row;
    }
    bool separator = false;
    // A press on a separator puts the former selection back, so no selection event follows.
    if (selectedRow != previous && IsSeparator(selectedRow)) {
        selectedRow = previous;
        separator = true;
    }
    // True for a press on the row that was already selected. Comparing selectedRow alone would not
    // do, since a press below the last row leaves it unchanged too. The test for previous >= 0
    // rules out -1 matching -1.
    const bool again = !separator && selectedRow == previous && RowAt(e.y) == previous && previous >= 0;
    if (again && GetHandler() && (e.buttons & INPUT_DOUBLE_CLICK))
        Notify(REPORT_EVENT_DOUBLE_CLICK, selectedRow, ColumnAt(e.x, nullptr));
    if (again && GetHandler() && (styles & REPORT_REPEAT_CLICKS)) {
        Notify(REPORT_EVENT_CLICK_AGAIN, selectedRow, ColumnAt(e.x, nullptr));
        PlayControlSound(this, UI_SOUND_CLICK);
    }
    // The handler gets the old row first and the new one second.
    if (selectedRow != previous && GetHandler()) {
        Notify(REPORT_EVENT_SELECTED, previous, selectedRow);
        PlayControlSound(this, UI_SOUND_CLICK);
    }
}

// ---------------------------------------------------------------------------
// Drawing

void ReportList::SpriteBox(const ReportListColumn& column, const Sprite* sprite, int32_t box[4]) const
{
    // Fits the sprite to the row and keeps its proportions. A row of 24 with margin 2 leaves 20; a
    // sprite of 64 by 32 has aspect 2 and becomes 40 by 20, or 20 by 10 at scale 0.5. In a column
    // 60 wide, centring then gives dx = 20.
    const int32_t available = rowHeight - 2 * column.spriteMargin;
    const float aspect = sprite->height > 0 ? static_cast<float>(sprite->width) / static_cast<float>(sprite->height)
                                            : 0.0f;
    const int32_t w = static_cast<int32_t>(
        static_cast<float>(static_cast<int32_t>(static_cast<float>(available) * aspect)) * column.spriteScale);
    const int32_t h = static_cast<int32_t>(column.spriteScale * static_cast<float>(available));
    int32_t dx = 0;
    if ((column.format & COLUMN_CENTRE) && w < column.width)
        dx = (column.width - w) / 2;
    else if ((column.format & COLUMN_RIGHT) && w < column.width)
        dx = column.width - w;
    int32_t dy = column.spriteMargin;
    // Vertical centring replaces the margin as offset, though the margin has already reduced the
    // size: height 10 in a row of 24 gives dy = 7.
    if (column.format & COLUMN_SPRITE_CENTRE_Y)
        dy = h < rowHeight ? (rowHeight - h) / 2 : 0;
    box[0] = w;
    box[1] = h;
    box[2] = dx;
    box[3] = dy;
}

void ReportList::DrawTexts(Server* s, int32_t topY, int32_t lineHeight)
{
    const uint32_t rowAlpha = GetTextColor() >> 24;
    const int32_t textDy = lineHeight < rowHeight ? (rowHeight - lineHeight) / 2 : 0;
    // At least one pixel, so that a small fraction does not make the separator vanish.
    const int32_t sepHeight = std::max(static_cast<int32_t>(separatorHeight * static_cast<float>(rowHeight)), 1);
    for (int32_t row = firstRow; row < endRow; ++row) {
        const int32_t rowY = topY + (row - firstRow) * rowHeight;
        int32_t x = GetAbsX();
        for (int32_t c = 0; c < columnCount; ++c) {
            const ReportListColumn& column = m_pColumns[c];
            const ReportListCell& cell = *Cell(row, c);
            ViewportClip cellClip;
            bool clipped = true;
            // Each cell gets its own clip. The quads are flushed before it is set and again before
            // it is removed, so that each batch is drawn under the clip it was queued for.
            if (styles & REPORT_CLIP_CELLS) {
                s->FlushQuads();
                s->PushTextClip(x, rowY, column.width, rowHeight);
                clipped = cellClip.Begin(s, x, rowY, x + column.width, rowY + rowHeight);
            }
            // Cells with a sprite show no text; DrawSprites handles them later.
            if (!cell.sprite && clipped) {
                int32_t dx = 0;
                if (column.format & (COLUMN_RIGHT | COLUMN_CENTRE)) {
                    int size[2];
                    MeasureControlText(s, this, textScale, cell.text.c_str(), size);
                    const int32_t spare = column.width - size[0];
                    dx = (column.format & COLUMN_CENTRE) ? spare / 2 : spare;
                }
                const uint32_t colour = WithAlpha(static_cast<uint32_t>(cell.colour), rowAlpha);
                // The handler draws the text itself, separator rows included. The record lives on
                // the stack and is valid only during the call. The item number holds the column
                // above bit 16 and the row below: column 2 and row 5 give 0x20005.
                if ((styles & REPORT_OWNER_TEXTS) && GetHandler()) {
                    ReportCellRecord record{x, rowY, column.width, rowHeight, x + dx, rowY + textDy,
                                            cell.text.c_str(), colour};
                    GetHandler()->DrawItem(s, this, (c << 16) | row, REPORT_ITEM_TEXT, reinterpret_cast<int*>(&record));
                } else if (c == 0 && cell.text == SEPARATOR_TEXT) {
                    // The bar is measured against the whole list, not the first column: with a
                    // width of 200, fractions of 0.25 and 0.75 make it run from 50 to 150.
                    const float w = static_cast<float>(GetWidth());
                    const float y = static_cast<float>(rowY + (rowHeight - sepHeight) / 2);
                    s->FillRect({static_cast<float>(x) + w * separatorStart, y, static_cast<float>(x) + w * separatorEnd,
                                 y + static_cast<float>(sepHeight)},
                                colour);
                } else {
                    DrawControlText(s, this, textScale, static_cast<float>(x + dx), static_cast<float>(rowY + textDy),
                                    colour, cell.text.c_str());
                }
            }
            if (styles & REPORT_CLIP_CELLS) {
                s->FlushQuads();
                s->PopTextClip();
                cellClip.End();
            }
            x += column.width;
        }
    }
}

void ReportList::DrawSprites(Server* s, int32_t topY, uint32_t rowAlpha, uint32_t dim)
{
    for (int32_t row = firstRow; row < endRow; ++row) {
        const int32_t rowY = topY + (row - firstRow) * rowHeight;
        // Sprites in the selected row fade by dim: a row alpha of 255 with dim 200 gives 200,
        // while other rows keep theirs.
        const uint32_t alphaOfRow = row == selectedRow ? rowAlpha * dim / 255 : rowAlpha;
        int32_t x = GetAbsX();
        for (int32_t c = 0; c < columnCount; ++c) {
            const ReportListColumn& column = m_pColumns[c];
            const ReportListCell& cell = *Cell(row, c);
            if (cell.sprite) {
                int32_t box[4];
                SpriteBox(column, cell.sprite.Get(), box);
                // Only the alpha of the cell's colour counts for a sprite; the rest is set to
                // white. A cell alpha of 128 with a row alpha of 200 gives 100.
                const uint32_t alpha = (static_cast<uint32_t>(cell.colour) >> 24) * alphaOfRow / 255;
                const uint32_t colour = (alpha << 24) | 0x00FFFFFF;
                const int32_t sx = x + box[2];
                const int32_t sy = rowY + box[3];
                if ((styles & REPORT_OWNER_SPRITES) && GetHandler()) {
                    ReportSpriteRecord record{box[0], box[1], colour, sx, sy, cell.sprite.Get()};
                    GetHandler()->DrawItem(s, this, (c << 16) | row, REPORT_ITEM_SPRITE,
                                           reinterpret_cast<int*>(&record));
                } else {
                    s->DrawSpriteStretchedColor(cell.sprite.Get(),
                                                {static_cast<float>(sx), static_cast<float>(sy),
                                                 static_cast<float>(sx + box[0]), static_cast<float>(sy + box[1])},
                                                colour);
                }
            }
            x += column.width;
        }
    }
    s->FlushQuads();
}

void ReportList::Draw(Server* s)
{
    // The skin draws at the window's own place and size, so the window is grown by the margins for
    // that one call. Both must be put back before the rows are laid out.
    if (GetSkin()) {
        const int32_t savedWidth = GetWidth();
        const int32_t savedHeight = GetHeight();
        MoveOnScreen(-skinMarginX, -skinMarginY);
        SetSize(savedWidth + 2 * skinMarginX, savedHeight + 2 * skinMarginY);
        GetSkin()->Draw(s, this);
        MoveOnScreen(skinMarginX, skinMarginY);
        SetSize(savedWidth, savedHeight);
    }
    if (columnCount <= 0 || !FontValid(s, this))
        return;
    ViewportClip clip;
    if (!clip.BeginWindow(s, this))
        return;
    const uint32_t rowAlpha = GetTextColor() >> 24;
    const int32_t topY = GetAbsY() - pixelOffset;
    const int32_t visible = endRow - firstRow;
    const float l = static_cast<float>(GetAbsX());
    const float r = static_cast<float>(GetAbsX() + GetWidth());
    if (styles & REPORT_HORIZONTAL_GRID) {
        // One line more than there are visible rows, so that the last row is closed at its bottom
        // as well.
        for (int32_t k = 0; k <= visible; ++k) {
            const float y = static_cast<float>(topY + k * rowHeight);
            s->FillRect({l, y, r, y + 1.0f}, GetWindowColor());
        }
    }
    if (styles & REPORT_VERTICAL_GRID) {
        const float t = static_cast<float>(topY);
        const float b = static_cast<float>(topY + visible * rowHeight);
        float x = l;
        s->FillRect({x, t, x + 1.0f, b}, GetWindowColor());
        for (int32_t c = 0; c < columnCount; ++c) {
            // Columns may add up to more than the list is wide; their lines then gather at its
            // last pixel.
            x = std::min(x + static_cast<float>(m_pColumns[c].width), r - 1.0f);
            s->FillRect({x, t, x + 1.0f, b}, GetWindowColor());
        }
    }
    // Backgrounds come after the grid and before the selection, so the selection bar covers what
    // the handler drew.
    if ((styles & REPORT_OWNER_BACKGROUNDS) && GetHandler()) {
        for (int32_t row = firstRow; row < endRow; ++row) {
            const int32_t rowY = topY + (row - firstRow) * rowHeight;
            int32_t x = GetAbsX();
            for (int32_t c = 0; c < columnCount; ++c) {
                ReportCellRecord record{x, rowY, m_pColumns[c].width, rowHeight, x, rowY, nullptr,
                                        (rowAlpha << 24) | 0x00FFFFFF};
                GetHandler()->DrawItem(s, this, (c << 16) | row, REPORT_ITEM_BACKGROUND,
                                       reinterpret_cast<int*>(&record));
                x += m_pColumns[c].width;
            }
        }
    }
    uint32_t dim = 255;
    if (selectedRow >= firstRow && selectedRow < endRow) {
        const uint32_t selectionAlpha = selectionColor >> 24;
        const float rowY = static_cast<float>(topY + (selectedRow - firstRow) * rowHeight);
        // The insets are added to the edges, so positive values shrink the bar at left and top but
        // extend it at right and bottom. Insets 2, 1, -2, -1 make it smaller on all four sides.
        const UIRect rect = {l + static_cast<float>(selectionInsets[0]), rowY + static_cast<float>(selectionInsets[1]),
                             r + static_cast<float>(selectionInsets[2]),
                             rowY + static_cast<float>(rowHeight + selectionInsets[3])};
        // A bar that reaches past the list's sides would be cut by the window's clip, so the clip
        // is widened for it. The flushes keep the quads drawn before and after out of the wider
        // clip.
        const bool widen = selectionInsets[0] < 0 || selectionInsets[2] > 0;
        if (widen) {
            s->FlushQuads();
            clip.Set(GetAbsX() + selectionInsets[0], clip.top, GetAbsX() + GetWidth() + selectionInsets[2],
                     clip.bottom);
        }
        s->FillRect(rect, WithAlpha(selectionColor, rowAlpha * selectionAlpha / 255));
        if (widen) {
            s->FlushQuads();
            clip.Set(clip.left, clip.top, clip.right, clip.bottom);
        }
        // The more opaque the selection, the fainter the sprites on it: a selection alpha of 55
        // gives dim 200.
        if (!(styles & REPORT_SELECTED_NOT_DIMMED))
            dim = 255 - selectionAlpha;
    }
    // Texts are flushed before the sprites are queued, so that sprites end up on top.
    DrawTexts(s, topY, ControlLineHeight(s, this, textScale));
    s->FlushQuads();
    DrawSprites(s, topY, rowAlpha, dim);
    clip.EndWindow();
}

Sprite* ReportList::GetDragSprite(int mouseX, int mouseY, int* outWidth, int* outHeight, int* packedOffset)
{
    if (firstRow == endRow || cells.Count() == 0 || columnCount <= 0)
        return nullptr;
    int32_t row = RowAt(mouseY);
    int32_t left = GetAbsX();
    int32_t column = ColumnAt(mouseX, &left);
    if (GetHandler()) {
        // The handler gets the addresses of row and column and may change both. They are therefore
        // checked again, and Cell refuses negative values.
        Notify(REPORT_EVENT_DRAG_CELL, reinterpret_cast<intptr_t>(&row), reinterpret_cast<intptr_t>(&column));
        if (column >= columnCount || row >= GetRowCount())
            return nullptr;
    }
    ReportListCell* cell = Cell(row, column);
    if (!cell || !cell->sprite)
        return nullptr;
    int32_t box[4];
    SpriteBox(m_pColumns[column], cell->sprite.Get(), box);
    // The offset runs from the mouse to the sprite's top left corner: a column at 100, the mouse
    // at 110 and an indent of 4 give -6.
    int32_t ox = left - mouseX + box[2];
    int32_t oy = GetAbsY() + (row - firstRow) * rowHeight - pixelOffset - mouseY + box[3];
    // The handler may shift the offset before it is packed, y in the upper 16 bits and x in the
    // lower. The mask on x is needed because the sign bits of a negative value would overwrite y.
    if (GetHandler())
        Notify(REPORT_EVENT_DRAG_OFFSET, reinterpret_cast<intptr_t>(&ox), reinterpret_cast<intptr_t>(&oy));
    *outWidth = box[0];
    *outHeight = box[1];
    *packedOffset = static_cast<int>((static_cast<uint32_t>(oy) << 16) | (static_cast<uint32_t>(ox) & 0xFFFF));
    // Noted only once a sprite is certain, so a refused drag leaves the earlier source cell in
    // place.
    draggedRow = row;
    draggedColumn = column;
    return cell->sprite.Get();
}

// Columns and cells are not copied here. The row height is taken from the font of the copy rather
// than from the source, again at least 1, and must be set before UpdateScroll works with it.
Window* ReportList::Clone()
{
    ReportList* copy = new ReportList();
    CopyTo(this, copy);
    copy->scrollId = scrollId;
    Server* s = GetUIServer();
    if (FontValid(s, copy))
        copy->rowHeight = std::max(s->GetFont(copy->GetFont())->lineHeight, 1);
    copy->UpdateScroll();
    return copy;
}

}  // namespace Vask
