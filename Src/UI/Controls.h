#pragma once
// The control classes the UI server's factory makes by class id: Text (1),
// Image (2), Edit (3), ListBox (4), ScrollBar (5), ProgressBar (6),
// Button (7) and ComboBox (11). ReportList (9), RichText (8) and SmfView (10)
// have headers of their own. A control's Draw and ProcessInput replace the
// window's entirely: no frame, no animation step, no children drawn or fed
// input, unless the class says otherwise.
#include "Core/Containers.h"
#include "Core/String.h"
#include "UI/ControlSupport.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

class Sprite;

// Class ids.
constexpr int UI_CLASS_WINDOW = 0;
constexpr int UI_CLASS_TEXT = 1;
constexpr int UI_CLASS_IMAGE = 2;
constexpr int UI_CLASS_EDIT = 3;
constexpr int UI_CLASS_LISTBOX = 4;
constexpr int UI_CLASS_SCROLLBAR = 5;
constexpr int UI_CLASS_PROGRESSBAR = 6;
constexpr int UI_CLASS_BUTTON = 7;
constexpr int UI_CLASS_RICHTEXT = 8;
constexpr int UI_CLASS_REPORTLIST = 9;
constexpr int UI_CLASS_SMFVIEW = 10;
constexpr int UI_CLASS_COMBOBOX = 11;

// Events of the controls.
constexpr int32_t UI_EVENT_CLICK = 1001;
constexpr int32_t UI_EVENT_BUTTON_STATE = 1006;
constexpr int32_t UI_EVENT_DOUBLE_CLICK = 2605;
constexpr int32_t UI_EVENT_COMBO_CHOSEN = 3900;
constexpr int32_t UI_EVENT_COMBO_OPENED = 3901;

// ---------------------------------------------------------------------------

// Shows its caption.
class Text : public Window {
public:
    int GetClassId() override { return UI_CLASS_TEXT; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void GetTextExtent(int out[2]) override;
    void Draw(Server* server) override;
    Window* Clone() override;

    TextScale textScale;
};

// Image ExStyles bits.
constexpr uint32_t IMAGE_REPORT_PRESS = 0x1;
constexpr uint32_t IMAGE_CENTRE = 0x2;
constexpr uint32_t IMAGE_NATURAL_SIZE = 0x4;
constexpr uint32_t IMAGE_DRAG_DRAWN_SIZE = 0x8;
constexpr uint32_t IMAGE_SCALED = 0x10;
constexpr uint32_t IMAGE_REPORT_DOUBLE_CLICK = 0x20;
constexpr uint32_t IMAGE_POST_DRAW = 0x40;

constexpr int32_t IMAGE_MSG_SET_SPRITE = 2601;  // a: sprite name or null
constexpr int32_t IMAGE_MSG_ROTATION = 2602;    // a: the bits of a float in degrees

// Shows a sprite (the window's draw sprite), optionally rotated, and reports
// clicks, double clicks and drags.
class Image : public Window {
public:
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_IMAGE; }
    void Scale(float sx, float sy) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    bool HandleMessage(int code, intptr_t a, intptr_t b) override;
    Window* Clone() override;
    Sprite* GetDragSprite(int mouseX, int mouseY, int* outWidth, int* outHeight, int* packedOffset) override;

    void SetSprite(Sprite* sprite) { SetDrawSprite(sprite); }
    bool SetSpriteByName(const char* spriteName);
    void SetTextOffset(int32_t ox, int32_t oy)
    {
        textOffsetX = ox;
        textOffsetY = oy;
    }
    void SetPostDrawNotify(bool on) { exStyles = on ? (exStyles | IMAGE_POST_DRAW) : (exStyles & ~IMAGE_POST_DRAW); }
    void GetCentringOffset(int* ox, int* oy) const;

    float rotation = 0.0f;
    uint32_t exStyles = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int32_t textOffsetX = 0;
    int32_t textOffsetY = 0;

private:
    // The sprite's natural size, times the remembered factors when scaled.
    void DrawnSize(int* w, int* h) const;
};

// Button ExStyles and state bits.
constexpr uint32_t BUTTON_HIGHLIGHT_RECT = 0x1;
constexpr uint32_t BUTTON_REPORT_STATE = 0x2;
constexpr uint32_t BUTTON_UNDERLINE = 0x4;
constexpr uint32_t BUTTON_HOT = 0x1;
constexpr uint32_t BUTTON_PRESSED = 0x2;

// A sprite per state, a highlight and an optional underline; clicks by the
// mouse and by Enter.
class Button : public Window {
public:
    ~Button() override;
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_BUTTON; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void GetTextExtent(int out[2]) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    Window* Clone() override;
    bool CanFocus() override { return true; }
    bool IsTabStop() override { return (state & BUTTON_HOT) != 0; }

    void SetUnderline(bool on) { exStyles = on ? (exStyles | BUTTON_UNDERLINE) : (exStyles & ~BUTTON_UNDERLINE); }
    void ResetState() { state = 0; }
    bool IsHighlighted(const Server* server) const;

    uint32_t exStyles = 0;
    uint32_t state = 0;
    SharedRef<Sprite> focusedSprite;
    SharedRef<Sprite> pushedSprite;
    SharedRef<Sprite> disabledSprite;
    TextScale textScale{0.0f, 0.0f};
    int16_t lastPointerX = -1;
    int16_t lastPointerY = -1;
    uint32_t highlightColor = 0;
};

// ---------------------------------------------------------------------------

// A one-line text entry: typed characters go at the end, Backspace and
// Delete take the last one, a blinking caret shows while it is active. The
// text is the caption buffer, which always has room for the text, the caret
// underscore and the terminator.
class Edit : public Window {
public:
    Edit();
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_EDIT; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    Window* Clone() override;

    void SetActive(bool on) { active = on; }
    void SetCaretStyle(uint8_t style) { caretStyle = style; }
    void SetMaxTextLength(int32_t n);
    // Replaces the text; only the first maxTextLength characters are kept.
    void SetText(const char* text);
    const char* GetText() const { return GetCaption(); }
    int32_t GetInt() const;

    int32_t maxTextLength = 255;
    bool active = false;
    bool numeric = false;
    TextScale textScale;
    int32_t blinkStamp = -1;
    bool caretVisible = false;
    uint8_t caretStyle = 0;

private:
    void EnsureBuffer(int32_t bytes);
    int32_t TextLength() const;
};

struct ListBoxLine {
    String text;
    int32_t colour = 0;
    int32_t offset = 0;
};

// Coloured text lines, word-wrapped to the width, optionally a ring of a
// fixed number of lines, scrolled by pixels. It keeps the window's input
// handling.
class ListBox : public Window {
public:
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_LISTBOX; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void Draw(Server* server) override;
    Window* Clone() override;

    void AddText(const char* text, uint32_t colour, Server* server);
    void AddLine(const char* text, uint32_t colour, Server* server);
    void Clear(Server* server);
    // 0: unlimited; otherwise the lines become a ring of that many.
    void SetMaxLines(int32_t n) { maxLines = n > 0 ? n : 0; }
    void ScrollToTop();
    void ScrollToBottom();
    void PageUp();
    void PageDown();
    void UpdateLayout(Server* server);
    void UpdateVisibleLines();
    int32_t LineCount() const { return lines.Count(); }
    // The line shown at a place in display order (0 the oldest).
    const ListBoxLine* DisplayLine(int32_t index) const;

    GrowArray<ListBoxLine> lines{32};
    int32_t maxLines = 0;
    int32_t ringPosition = 0;
    bool formatWin = true;
    int32_t visibleLineCount = 0;
    int32_t maxScroll = 0;
    int32_t scrollOffset = 0;
    int32_t lineHeight = 1;
    int32_t firstLine = 0;
    int32_t endLine = 0;
    int32_t pixelOffset = 0;
    bool chatLike = false;
    TextScale textScale;

private:
    int32_t MeasureWidth(Server* server, const char* text);
};

// ---------------------------------------------------------------------------

constexpr uint32_t SCROLL_HORIZONTAL = 0x1;
constexpr uint32_t SCROLL_THUMB_DRAG = 0x10000;
constexpr uint32_t SCROLL_TRACK_HELD = 0x20000;
constexpr uint32_t SCROLL_WHEEL_SELF = 0x40000;

constexpr uint32_t SCROLLINFO_RANGE = 0x1;
constexpr uint32_t SCROLLINFO_PAGE = 0x2;
constexpr uint32_t SCROLLINFO_POS = 0x4;

constexpr int32_t SCROLL_MSG_HORIZONTAL = 101;
constexpr int32_t SCROLL_MSG_VERTICAL = 102;
constexpr int32_t SCROLL_MSG_SET_POS = 2501;
constexpr int32_t SCROLL_MSG_SET_RANGE = 2502;
constexpr int32_t SCROLL_MSG_GET_RANGE = 2503;
constexpr int32_t SCROLL_MSG_SET_INFO = 2504;
constexpr int32_t SCROLL_MSG_GET_INFO = 2505;
constexpr int32_t SCROLL_MSG_LINE_DOWN = 2506;
constexpr int32_t SCROLL_MSG_LINE_UP = 2507;
constexpr int32_t SCROLL_MSG_GET_POS = 2600;

struct ScrollInfo {
    uint32_t size = 0;
    uint32_t mask = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t page = 0;
    int32_t position = 0;
    int32_t step = 0;
};

// A bar with a thumb over an integer range; moves by the wheel, by dragging
// the thumb and by holding the track, and reports its position to a target
// window (or its parent) and to its handler.
class ScrollBar : public Window {
public:
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_SCROLLBAR; }
    void Scale(float sx, float sy) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    bool HandleMessage(int code, intptr_t a, intptr_t b) override;
    Window* Clone() override;

    void SetScrollInfo(const ScrollInfo& info);
    void GetScrollInfo(ScrollInfo& info) const;
    void SetThumbSize(int32_t w, int32_t h, bool update);
    void SetWheelTargetSelf(bool on)
    {
        exStyle = on ? (exStyle | SCROLL_WHEEL_SELF) : (exStyle & ~SCROLL_WHEEL_SELF);
    }
    bool HasRange() const { return maximum - minimum > 0; }
    void UpdateThumb();
    void NotifyPosition();
    bool IsHorizontal() const { return (exStyle & SCROLL_HORIZONTAL) != 0; }

    uint32_t exStyle = 0;
    int32_t insetLeft = 0;
    int32_t insetRight = 0;
    int32_t insetTop = 0;
    int32_t insetBottom = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t position = 0;
    int32_t step = 1;
    int32_t page = 20;
    int32_t thumbWidth = 0;
    int32_t thumbHeight = 0;
    int32_t thumbX = 0;
    int32_t thumbY = 0;
    float fraction = 0.0f;
    float lastRepeatTime = 0.0f;
    Window* targetWindow = nullptr;
    int32_t pressX = 0;
    int32_t pressY = 0;

private:
    int32_t ClampPosition(int64_t value) const;
    // The position that the pointer aims at along the bar.
    int32_t AimedPosition(int32_t px, int32_t py) const;
    bool OnThumb(int32_t px, int32_t py) const;
    bool InBar(int32_t px, int32_t py) const;
};

// The links of a ReportList or RichText to a sibling ScrollBar. Linking
// finds the parent's child of that id that is a ScrollBar and makes it
// report to the control; null when there is none. A linked bar is used only
// while it is still the control's sibling, and a control that goes away
// stops its bar from reporting to it.
ScrollBar* LinkSiblingScrollBar(Window* control, int32_t id);
ScrollBar* LinkedScrollBar(const Window* control, ScrollBar* bar);
void UnlinkScrollTarget(const Window* control, ScrollBar* bar);
// The bar set to a range of 0..maximum with a page and a position, stepping
// by 4, as the scrolled controls keep it.
void SetScrolledRange(ScrollBar* bar, int32_t maximum, int32_t page, int32_t position);

struct ComboBoxItem {
    String text;
    int32_t data = 0;
};

// Shows the selected item and a button; a click opens a drop list, drawn
// over every other window, in which an item is chosen.
class ComboBox : public Window {
public:
    ~ComboBox() override;
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_COMBOBOX; }
    void Scale(float sx, float sy) override;
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    Window* Clone() override;

    void AddItem(const char* text, int32_t data);
    void RemoveItem(int32_t index);
    int32_t GetItemCount() const { return items.Count(); }
    // Indices outside the items are refused: an empty text, 0, no change.
    const char* GetItem(int32_t index) const;
    int32_t GetItemData(int32_t index) const;
    void SetItemData(int32_t index, int32_t data);
    // -1 clears the selection; other indices outside the items are refused.
    void SetSelection(int32_t index);
    WindowRect GetButtonRect() const;
    void UpdateButtonPosition();
    void UpdateLayout(Server* server);

    SharedRef<Sprite> normalSprite;
    SharedRef<Sprite> focusedSprite;
    SharedRef<Sprite> pushedSprite;
    SharedRef<Sprite> disabledSprite;
    int32_t buttonState = 0;
    int32_t buttonSize[2] = {16, 16};
    int32_t buttonOffset[2] = {0, 0};
    int32_t buttonPosition[2] = {0, 0};
    bool buttonRight = true;
    int32_t dropSize = 0;
    int32_t listHeight = 0;
    int32_t itemSpacing = 1;
    int32_t textInset = 3;
    int32_t listMargin = 3;
    GrowArray<ComboBoxItem> items{8};
    bool open = false;
    bool layoutDirty = true;
    int32_t highlightInset = 0;
    int32_t hotItem = -1;
    uint32_t highlightColor = 0x80000000;
    int32_t selectedItem = -1;
    TextScale textScale;
    uint32_t backgroundColor = 0;
    uint32_t borderColor = 0;
    int32_t lineHeight = 0;

private:
    bool InList(int32_t px, int32_t py) const;
    int32_t ItemStep() const { return lineHeight + 2 * itemSpacing; }
};

// ---------------------------------------------------------------------------

// Fills a part of its rectangle proportional to a value in a float range.
class ProgressBar : public Window {
public:
    int GetClassId() override { return UI_CLASS_PROGRESSBAR; }
    void Draw(Server* server) override;
    Window* Clone() override;

    void SetRange(float minimumValue, float maximumValue);
    void SetValue(float v);
    void SetFraction(float f);

    float minimum = 0.0f;
    float maximum = 0.0f;
    float value = 0.0f;
    float fraction = 0.0f;
    int32_t insetLeft = 0;
    int32_t insetTop = 0;
    int32_t insetRight = 0;
    int32_t insetBottom = 0;
    uint32_t backgroundColor = 0;
};

// Draws the window's skin with the window colour's red, green and blue set
// to white for the call (the track of a scroll bar, a progress bar).
void DrawSkinWhite(Server* server, Window* window);

}  // namespace Vask
