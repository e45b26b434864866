#pragma once
// The main menu's pages of text items: the items of the page shown, the
// pages it was opened from, the selected item and the highlight bar that
// moves from the item it stood on to the one selected, the text growing and
// cross-fading on the way.
#include <cstdint>
#include <vector>

namespace Vask {

class Server;
class Sprite;

// The menu's four-letter codes as numbers: "MENU" is 0x4D454E55.
constexpr int32_t MenuId(const char (&text)[5])
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

// An item that only leaves room: never selected, never drawn.
constexpr int32_t MENU_ITEM_SEPARATOR = MenuId("SEPR");
constexpr int32_t MENU_ITEMS_FONT = 4;
// Where the items stand on the 800 x 600 grid: the first's top, the step
// down to the next and their left edge as a share of the width.
constexpr float MENU_ITEMS_TOP = 180.0f;
constexpr float MENU_ITEM_STEP = 30.0f;
constexpr float MENU_ITEMS_X = 0.149375f;

// An item: its text (an index of the local strings), its id, and the page
// it opens (its items and their count) or none.
struct MenuItem {
    int32_t textIndex;
    int32_t id;
    const MenuItem* subItems;
    int32_t subCount;
};

// The text scale of the menu: the size of font 3 on the 800 x 600 grid,
// grown by a factor.
void SetMenuTextScale(Server* server, float grow = 1.0f);

class MenuItemPages {
public:
    // The first page shown, its first item selected, the bar on it at rest.
    void Open(const MenuItem* items, int32_t count);

    int32_t GetSelected() const { return m_iSelected; }
    void SetSelected(int32_t index) { m_iSelected = index; }
    int32_t GetCount() const { return m_iCount; }
    const MenuItem* GetItems() const { return m_pItems; }
    bool IsSeparator(int32_t index) const { return m_pItems[index].id == MENU_ITEM_SEPARATOR; }
    // The pages the shown one was opened from.
    int32_t GetDepth() const { return static_cast<int32_t>(m_Pages.size()); }

    // The selection one item up (-1) or down (1), round the ends, over the
    // separators; unchanged on a page of separators only.
    void Step(int32_t direction);
    // The item of that id selected, the bar at rest on it; nothing when the
    // page has no such item.
    void SelectItem(int32_t id);
    // The page shown replaced (its first item selected; none on an empty
    // page).
    void SetItems(const MenuItem* items, int32_t count);
    // The page opened from the shown one, which is kept to go back to.
    void PushPage(const MenuItem* items, int32_t count);
    // Back to the page the shown one was opened from, on the item selected
    // there; nothing on the first page.
    void PopPage();
    // The bar sets off for the selected item from where it is now (a bar
    // under way goes on from where it set off).
    void StartMove();

    // The item under the cursor (in screen pixels); -1 for none.
    int32_t HitTest(Server* server, int32_t mx, int32_t my) const;
    // The items, dimmer while not shown as active, the selected one's text
    // over the bar (of the width W of the screen, H its height).
    void Draw(Server* server, float dt, float W, float H, Sprite* bar, bool shown);

private:
    struct Page {
        int32_t selected;
        int32_t count;
        const MenuItem* items;
    };

    const char* m_pCurrentText = nullptr;
    const char* m_pNextText = nullptr;
    float m_fProgress = 0.0f;
    float m_fFromY = MENU_ITEMS_TOP;
    float m_fToY = MENU_ITEMS_TOP;
    float m_fCurrentY = MENU_ITEMS_TOP;
    int32_t m_iCount = 0;
    const MenuItem* m_pItems = nullptr;
    int32_t m_iSelected = -1;
    std::vector<Page> m_Pages;
};

}  // namespace Vask
