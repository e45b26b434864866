// The main menu's pages of items: moving the selection over separators,
// opening a page and going back to the item it was opened from.
#include "GameUI/MenuItemPages.h"

#include <gtest/gtest.h>

namespace {

using Vask::MENU_ITEM_SEPARATOR;
using Vask::MenuItem;
using Vask::MenuItemPages;

const MenuItem INNER[] = {
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
    {1, 21, nullptr, 0},
    {2, 22, nullptr, 0},
};
// Separators at the start, in the middle and at the end of the page.
const MenuItem OUTER[] = {
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
    {3, 10, nullptr, 0},
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
    {4, 11, INNER, 3},
    {5, 12, nullptr, 0},
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
};
const MenuItem ONLY_SEPARATORS[] = {
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
    {0, MENU_ITEM_SEPARATOR, nullptr, 0},
};

TEST(MenuItemPagesTest, StepsSkipSeparatorsAndWrapRoundTheEnds)
{
    struct Case {
        const char* what;
        const MenuItem* items;
        int32_t count;
        int32_t from;
        int32_t direction;
        int32_t expected;
    };
    const Case cases[] = {
        {"down over a separator", OUTER, 6, 1, 1, 3},
        {"up over a separator", OUTER, 6, 3, -1, 1},
        {"down over the last and the first", OUTER, 6, 4, 1, 1},
        {"up over the first and the last", OUTER, 6, 1, -1, 4},
        {"down to the next", OUTER, 6, 3, 1, 4},
        {"a page of separators keeps the selection", ONLY_SEPARATORS, 2, 0, 1, 0},
    };
    for (const Case& c : cases) {
        MenuItemPages pages;
        pages.Open(c.items, c.count);
        pages.SetSelected(c.from);
        pages.Step(c.direction);
        EXPECT_EQ(pages.GetSelected(), c.expected) << c.what;
    }
}

TEST(MenuItemPagesTest, APageOpenedAndLeftComesBackOnTheItemItWasOpenedFrom)
{
    MenuItemPages pages;
    pages.Open(OUTER, 6);
    pages.SelectItem(11);
    ASSERT_EQ(pages.GetSelected(), 3);
    pages.SelectItem(99);
    EXPECT_EQ(pages.GetSelected(), 3) << "an id the page lacks selects nothing";

    pages.PushPage(INNER, 3);
    EXPECT_EQ(pages.GetItems(), INNER);
    EXPECT_EQ(pages.GetDepth(), 1);
    // The first item is selected even when it is a separator; a step
    // leaves it.
    EXPECT_EQ(pages.GetSelected(), 0);
    pages.Step(1);
    EXPECT_EQ(pages.GetSelected(), 1);

    pages.PopPage();
    EXPECT_EQ(pages.GetItems(), OUTER);
    EXPECT_EQ(pages.GetDepth(), 0);
    EXPECT_EQ(pages.GetSelected(), 3);
    pages.PopPage();
    EXPECT_EQ(pages.GetItems(), OUTER) << "the first page has none to go back to";

    pages.SetItems(INNER, 0);
    EXPECT_EQ(pages.GetSelected(), -1) << "an empty page has no selection";
}

}  // namespace
