// The main menu's pages of items and its highlight bar.
#include "GameUI/MenuItemPages.h"

#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <cmath>

namespace Vask {

// Keeps the current page of items, a stack of the pages above it, and a highlight that glides
// between rows. The selected index and the highlight are separate: Step changes the index alone,
// and StartMove must follow for the highlight to go there, while SelectItem and page changes put
// it in place at once. Draw advances the glide, so it needs to be called every frame. Rows lie in
// a layout 600 units high, row i at MENU_ITEMS_TOP plus i steps, and drawing and hit testing must
// use the same formula.
void SetMenuTextScale(Server* server, float grow)
{
    // Without the font a height of 20 is assumed, which gives scales of 0.025 across and about
    // 0.033 down at grow = 1.
    const float size = HasFont(server, 3) ? static_cast<float>(GetFontHeight(server, 3)) : 20.0f;
    server->SetTextScale(size / 800.0f * grow, size / 600.0f * grow);
}

// Needs at least one item, since the first row's text is read without looking at the count.
void MenuItemPages::Open(const MenuItem* items, int32_t count)
{
    m_fProgress = 0.0f;
    m_pNextText = nullptr;
    m_pItems = items;
    m_iCount = count;
    m_iSelected = 0;
    m_fCurrentY = MENU_ITEMS_TOP;
    m_pCurrentText = GameUI::GetHud().GetHudText(items[0].textIndex);
}

void MenuItemPages::Step(int32_t direction)
{
    if (m_iCount < 1)
        return;
    int32_t index = m_iSelected;
    for (int32_t tries = 0; tries < m_iCount; ++tries) {
        // Adding the count keeps the remainder from going negative: with 6 rows, a step of -1 from
        // row 0 gives 5. Separators are passed over in the same direction, and coming back to the
        // starting row ends the search unchanged.
        index = (index + direction + m_iCount) % m_iCount;
        if (index == m_iSelected)
            return;
        if (!IsSeparator(index)) {
            m_iSelected = index;
            return;
        }
    }
}

void MenuItemPages::SetItems(const MenuItem* items, int32_t count)
{
    m_pItems = items;
    m_iCount = count;
    // -1 marks a page without rows; code that indexes by the selection has to test for it.
    if (count < 1)
        m_iSelected = -1;
    else
        SelectItem(items[0].id);
}

void MenuItemPages::SelectItem(int32_t id)
{
    for (int32_t i = 0; i < m_iCount; ++i)
        if (m_pItems[i].id == id) {
            m_iSelected = i;
            m_pCurrentText = GameUI::GetHud().GetHudText(m_pItems[i].textIndex);
            // Setting all three heights and dropping the pending text ends a glide in progress, so
            // the highlight jumps. An id that no row has changes nothing.
            m_fCurrentY = m_fFromY = m_fToY = MENU_ITEMS_TOP + MENU_ITEM_STEP * static_cast<float>(i);
            m_pNextText = nullptr;
            m_fProgress = 0.0f;
            return;
        }
}

void MenuItemPages::PushPage(const MenuItem* items, int32_t count)
{
    // The selection is saved before SetItems overwrites it.
    m_Pages.push_back({m_iSelected, m_iCount, m_pItems});
    SetItems(items, count);
}

void MenuItemPages::PopPage()
{
    // The top page is not on the stack, so there it stays open.
    if (m_Pages.empty())
        return;
    const Page page = m_Pages.back();
    SetItems(page.items, page.count);
    if (page.selected >= 0 && page.selected < page.count)
        SelectItem(page.items[page.selected].id);
    m_Pages.pop_back();
}

void MenuItemPages::StartMove()
{
    // A pending text doubles as the sign of a glide in progress. In that case start height and
    // progress are kept and just the goal changes.
    const bool running = m_pNextText != nullptr;
    m_pNextText = GameUI::GetHud().GetHudText(m_pItems[m_iSelected].textIndex);
    m_fToY = MENU_ITEMS_TOP + MENU_ITEM_STEP * static_cast<float>(m_iSelected);
    if (!running)
        m_fFromY = m_fCurrentY;
}

int32_t MenuItemPages::HitTest(Server* server, int32_t mx, int32_t my) const
{
    if (!HasFont(server, MENU_ITEMS_FONT))
        return -1;
    int32_t width = 0, height = 0;
    GetMenuScreenSize(width, height);
    for (int32_t i = 0; i < m_iCount; ++i) {
        if (IsSeparator(i))
            continue;
        int32_t size[2];
        MeasureHudText(server, MENU_ITEMS_FONT, GameUI::GetHud().GetHudText(m_pItems[i].textIndex), size, true);
        // The box is the text's size with 2 pixels added on every side. At a width of 1024 its
        // left edge is 153.6 - 2, cut to 151.
        const int32_t x0 = static_cast<int32_t>(0.15f * static_cast<float>(width) - 2.0f);
        const int32_t y0 =
            static_cast<int32_t>((MENU_ITEMS_TOP + MENU_ITEM_STEP * static_cast<float>(i)) / 600.0f * height - 2.0f);
        if (mx >= x0 && mx <= x0 + size[0] + 4 && my >= y0 && my <= y0 + size[1] + 4)
            return i;
    }
    return -1;
}

void MenuItemPages::Draw(Server* server, float dt, float W, float H, Sprite* bar, bool shown)
{
    // Items that are not shown are still drawn, but fainter: alpha 100 instead of 164.
    const uint32_t itemColour = (shown ? 0xA4000000u : 0x64000000u) | 0xFFFFFFu;
    for (int32_t i = 0; i < m_iCount; ++i) {
        if (IsSeparator(i))
            continue;
        server->DrawTextScaled(MENU_ITEMS_FONT, MENU_ITEMS_X,
                               (MENU_ITEMS_TOP + MENU_ITEM_STEP * static_cast<float>(i) - 0.5f) / 600.0f, itemColour,
                               GameUI::GetHud().GetHudText(m_pItems[i].textIndex));
    }
    if (m_iCount < 1 || !m_pCurrentText)
        return;
    int32_t current[2];
    MeasureHudText(server, MENU_ITEMS_FONT, m_pCurrentText, current, true);
    float barWidth = static_cast<float>(current[0]);
    if (shown && m_pNextText) {
        // A glide takes a quarter of a second and stands still while the items are not shown.
        m_fProgress += 4.0f * dt;
        if (m_fProgress > 1.0f) {
            m_pCurrentText = m_pNextText;
            m_fCurrentY = m_fToY;
            m_fProgress = 0.0f;
            m_pNextText = nullptr;
            // The text has just changed, so the bar needs the new one's size.
            MeasureHudText(server, MENU_ITEMS_FONT, m_pCurrentText, current, true);
            barWidth = static_cast<float>(current[0]);
        }
    }
    if (shown && m_pNextText) {
        // The text swells to 1.25 times its size halfway and is back to normal at the end.
        SetMenuTextScale(server, 1.0f + std::sin(m_fProgress * 3.14159265f) / 4.0f);
        const float y = m_fFromY + (m_fToY - m_fFromY) * m_fProgress;
        m_fCurrentY = y;
        // The two texts cross-fade: at a progress of 0.25 the next has alpha 63 and the current
        // one 191.
        const uint32_t nextAlpha = static_cast<uint32_t>(m_fProgress * 255.0f);
        const uint32_t currentAlpha = static_cast<uint32_t>((1.0f - m_fProgress) * 255.0f);
        server->DrawTextScaled(MENU_ITEMS_FONT, MENU_ITEMS_X, y / 600.0f, (nextAlpha << 24) | 0xFFFFF4u, m_pNextText);
        server->DrawTextScaled(MENU_ITEMS_FONT, MENU_ITEMS_X, y / 600.0f, (currentAlpha << 24) | 0xFFFFF4u,
                               m_pCurrentText);
        int32_t next[2];
        MeasureHudText(server, MENU_ITEMS_FONT, m_pNextText, next, true);
        // The bar's width glides too: from 100 to 200 it is 125 at a progress of 0.25.
        barWidth = static_cast<float>(current[0]) + static_cast<float>(next[0] - current[0]) * m_fProgress;
        SetMenuTextScale(server);
    } else {
        server->DrawTextScaled(MENU_ITEMS_FONT, MENU_ITEMS_X, m_fCurrentY / 600.0f, 0xFFFFFFF4u, m_pCurrentText);
    }
    if (bar) {
        BeginAdditiveBlend(server);
        // Turns layout units into pixels: at H = 900 a height of 300 gives 450, less 5 for the
        // margin above the text.
        const float top = H * m_fCurrentY / 600.0f - 5.0f;
        server->DrawSpriteStretchedColor(bar, {-5.0f, top, barWidth + 0.15f * W, top + current[1] + 10.0f},
                                         shown ? 0x80FFFFFFu : 0x40FFFFFFu);
        EndBlend(server);
    }
}

}  // namespace Vask
