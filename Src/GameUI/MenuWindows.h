#pragma once
// What every menu window of the game interface shares: one static handler
// per window kind, opening and closing with the UI mode, the main menu's
// items and the window sounds, the look of the buttons, the scale to the
// back buffer (the windows are laid out for 800 x 600), the placement and
// the answers of the message boxes.
#include "Core/FourCC.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

class ReportList;
class Server;

// The id of a window or control from its four letters.
inline int32_t MenuWindowCode(const char* code) { return static_cast<int32_t>(MakeFourCC(code)); }

// DirectInput key codes the menus answer.
constexpr int16_t MENU_KEY_ESCAPE = 1;
constexpr int16_t MENU_KEY_ENTER = 28;
constexpr int16_t MENU_KEY_UP = 200;
constexpr int16_t MENU_KEY_LEFT = 203;
constexpr int16_t MENU_KEY_RIGHT = 205;
constexpr int16_t MENU_KEY_DOWN = 208;

// Button highlight colours and the greys of disabled controls.
constexpr uint32_t MENU_HIGHLIGHT_LIST = 0x4037312Bu;
constexpr uint32_t MENU_HIGHLIGHT_PAIR = 0x6037312Bu;
constexpr uint32_t MENU_GREY_LIST = 0x646464u;

// The scale of a menu window to the back buffer: none at 800 x 600; sy
// follows the height only for screens near 4:3.
struct MenuScale {
    bool scaled;
    float sx;
    float sy;
};
MenuScale ComputeMenuScale(int32_t width, int32_t height);
// The back buffer's size (800 x 600 without a render server).
void GetMenuScreenSize(int32_t& width, int32_t& height);
// A list row height of the base at the scale, made even.
int32_t EvenRowHeight(float scale, int32_t base);

// The handler of one kind of menu window; window is the one it serves.
class MenuWindowHandler : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }
    // Input of a modal window: consumed while it is blocked; Escape goes to
    // OnEscape; the rest is left to the controls.
    bool PreInput(Window* target, const InputEvent& event) override;
    // Input reaches a modal menu window only while it is the modal one and
    // not closing.
    bool IsInputBlocked() const;
    // The window-destroyed event of the window served: it leaves the modal
    // stack and the handler; false for any other event.
    bool HandleWindowGone(const WindowEvent& event);
    // The window's life: gone as above, or created (OnCreated for the
    // window itself, not for its controls); false for any other event.
    bool HandleWindowLife(const WindowEvent& event);

    Window* window = nullptr;

protected:
    virtual void OnCreated(Window* /*created*/) {}
    virtual void OnEscape() {}
};

// How a window set itself up when created.
struct MenuWindowStyle {
    bool modal;
    bool buttonHighlight;
    uint32_t highlightColour;
    float buttonReferenceWidth;
    float buttonReferenceHeight;
};

// Opening: the window from its template with the id; UI mode, the main
// menu's items hidden (hideItems), the opening sound (sounds) and the UI
// sound set. False when the window exists or could not be made.
bool OpenMenuWindow(const char* templateName, int32_t id, WindowHandler* handler, bool hideItems, bool sounds);
// Closing with the fade-out (or at once), the main menu's items shown again
// (showItems), the pending key and character dropped, the closing sound.
bool CloseMenuWindow(int32_t id, bool atOnce, bool showItems, bool sounds);
// A window just made: remembered, modal, arrow keys, its buttons' look and
// the scale to the back buffer.
void SetUpMenuWindow(MenuWindowHandler& handler, Window* created, const MenuWindowStyle& style);
// The text reference of a child (nothing when it is missing).
void SetMenuTextReference(Window* window, int32_t childId, float width, float height);
// Placement: at 0.45 of the width and centred in height; centred over the
// parent when there is one; centred on the screen when centred.
void PlaceMenuWindow(Window* window, Window* parent, bool centred);
void SetMenuControlEnabled(Window* control, bool enabled, uint32_t grey);
// The visible child of the window under the pointer of the event, or null.
Window* MenuChildAtPointer(Window* window, const InputEvent& event);
// The list windows' scroll element 'RSCR' filled with its window colour
// unless it is hidden.
void FillMenuScrollElement(Server* server, Window* window);
void ShowMenuControl(Window* control, bool shown);
// A list no higher than its whole rows, so that its last row is not cut at
// its start; its scroll bar (when given) as high as the list.
void FitListToRows(ReportList* list, Window* bar);
// The key press, typed character and click of this frame are not seen
// again.
void DropPendingMenuInput();
// The answer of a message box or another window to the one that asked.
void SendMenuAnswer(WindowHandler* notify, int32_t code, intptr_t value);
// Whether the windows of the profiles, the text entry and the message box
// play their sounds.
bool AreMenuWindowSoundsOn();
void SetMenuWindowSounds(bool on);
// Whether the main menu's quit sequence runs (the menus take no input).
bool IsMenuQuitting();

}  // namespace Vask
