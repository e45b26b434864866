// ScrollBar and ProgressBar.
#include "Core/Clock.h"
#include "Core/VScript.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/Server.h"
#include "UI/TemplateValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vask {

namespace {

constexpr int32_t DEFAULT_THUMB_LENGTH = 40;
constexpr float TRACK_REPEAT_TIME = 0.1f;

}  // namespace

// Swaps the window's colour for white with the same alpha while the skin draws (0x80FF0000 becomes
// 0x80FFFFFF), then puts it back, because the callers go on to paint the thumb or the fill with
// the window's own colour.
void DrawSkinWhite(Server* s, Window* w)
{
    if (!w->GetSkin())
        return;
    const uint32_t saved = w->GetWindowColor();
    w->SetWindowColor((saved & 0xFF000000) | 0x00FFFFFF);
    w->GetSkin()->Draw(s, w);
    w->SetWindowColor(saved);
}

// ---------------------------------------------------------------------------
// ScrollBar

bool ScrollBar::Load(const VScriptNode& node)
{
    Window::Load(node);
    ReadUInt(node, "ExStyle", &exStyle);
    // Runs after Window::Load because the thumb takes the bar's width. The thumb is not placed
    // yet; that waits for the next UpdateThumb.
    SetThumbSize(GetWidth(), DEFAULT_THUMB_LENGTH, false);
    return true;
}

// Takes 64 bits so that callers can add a step, a page or a wheel movement to the position without
// overflowing before the clamp.
int32_t ScrollBar::ClampPosition(int64_t value) const
{
    // The lower bound wins should the range be reversed.
    return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(value, maximum), minimum));
}

void ScrollBar::SetScrollInfo(const ScrollInfo& info)
{
    // The mask picks the fields that are taken over. The range goes first, so that a position in
    // the same call is clamped to the new limits and not the old ones.
    if (info.mask & SCROLLINFO_RANGE) {
        minimum = info.minimum;
        maximum = info.maximum;
        // A range of a single value leaves nothing to scroll, so the bar is disabled until a later
        // range has two different ends.
        SetFlags(minimum == maximum ? (GetFlags() | WINDOW_DISABLED) : (GetFlags() & ~WINDOW_DISABLED));
    }
    if (info.mask & SCROLLINFO_POS)
        position = ClampPosition(info.position);
    if (info.mask & SCROLLINFO_PAGE)
        page = info.page;
    // A changed range keeps the position inside it.
    position = ClampPosition(position);
    // The target is not notified from here, so a control can set its bar while handling a scroll
    // message without being called back.
    UpdateThumb();
}

// Fills in every value whatever the mask says. The step is reported here although SetScrollInfo
// does not take one.
void ScrollBar::GetScrollInfo(ScrollInfo& info) const
{
    info.minimum = minimum;
    info.maximum = maximum;
    info.page = page;
    info.position = position;
    info.step = step;
}

void ScrollBar::SetThumbSize(int32_t w, int32_t h, bool update)
{
    thumbWidth = w;
    thumbHeight = h;
    if (update)
        UpdateThumb();
}

// Draw and OnThumb use the stored thumbX and thumbY, so this has to follow each change of
// position, range or size. On a vertical bar 240 high with a thumb of 40, position 50 in 0 to 200
// gives the fraction 0.25 and thumbY 0.25 * 200 = 50.
void ScrollBar::UpdateThumb()
{
    // The fraction counts from the minimum; an empty range has none.
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    fraction = range > 0 ? static_cast<float>(position - minimum) / static_cast<float>(range) : 0.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    if (IsHorizontal()) {
        thumbY = (GetHeight() - thumbHeight) / 2;
        thumbX = static_cast<int32_t>(fraction * static_cast<float>(GetWidth() - thumbWidth));
    } else {
        thumbX = (GetWidth() - thumbWidth) / 2;
        thumbY = static_cast<int32_t>(static_cast<float>(GetHeight() - thumbHeight) * fraction);
    }
}

void ScrollBar::NotifyPosition()
{
    const int32_t code = IsHorizontal() ? SCROLL_MSG_HORIZONTAL : SCROLL_MSG_VERTICAL;
    // An explicit target takes the parent's place as receiver. The bar passes its own address
    // along, so that a receiver with several bars can tell them apart.
    if (Window* target = targetWindow ? targetWindow : GetParent())
        target->HandleMessage(code, position, reinterpret_cast<intptr_t>(this));
    Notify(code, position, 0);
}

bool ScrollBar::OnThumb(int32_t px, int32_t py) const
{
    const int32_t l = GetAbsX() + thumbX;
    const int32_t t = GetAbsY() + thumbY;
    // The right and bottom edges are excluded: a thumb of 40 starting at 100 covers 100 to 139.
    return px >= l && px < l + thumbWidth && py >= t && py < t + thumbHeight;
}

bool ScrollBar::InBar(int32_t px, int32_t py) const
{
    return px >= GetAbsX() && px < GetAbsX() + GetWidth() && py >= GetAbsY() && py < GetAbsY() + GetHeight();
}

namespace {

// The step nearest offset / length of the range; an exact half goes down.
int64_t NearestStep(int64_t range, int64_t offset, int64_t length)
{
    // Needs a length above zero and an offset that is not negative. With range 3 and length 100,
    // offset 50 gives 150, so 1 with remainder 50, an exact half that stays at 1; offset 51 gives
    // remainder 53 and goes up to 2.
    const int64_t scaled = range * offset;
    int64_t steps = scaled / length;
    if ((scaled % length) * 2 > length)
        ++steps;
    return steps;
}

}  // namespace

// Turns a pointer position into a scroll position without changing the bar. When the bar has no
// length it returns the current position, which callers read as no movement.
int32_t ScrollBar::AimedPosition(int32_t px, int32_t py) const
{
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    if (IsHorizontal()) {
        // A slider: the value whose knob stands centred nearest the
        // pointer, along the knob's way (the width less the knob's). Cut
        // down to a whole step over the whole width instead, a slider of
        // few values would reach its last one only past its end, and a
        // click on the track beyond the knob would aim where it is.
        int64_t length = static_cast<int64_t>(GetWidth()) - thumbWidth;
        // Half the knob is taken off so that its centre is what follows the pointer. With width
        // 120, knob 20 and range 10, a pointer 60 from the left edge gives offset 50 of 100, which
        // is step 5.
        int64_t offset = px - GetAbsX() - thumbWidth / 2;
        if (length <= 0) {
            // A knob as wide as the bar: over the whole width.
            length = GetWidth();
            offset = px - GetAbsX();
        }
        if (length <= 0)
            return position;
        return ClampPosition(minimum + NearestStep(range, std::clamp<int64_t>(offset, 0, length), length));
    }
    if (GetHeight() <= 0)
        return position;
    // A vertical bar measures over its full height, thumb included: 120 down a bar of 240 with
    // range 0 to 200 aims at 100. Pointers beyond either end aim at that end.
    const int64_t offset = std::clamp<int64_t>(py - GetAbsY(), 0, GetHeight());
    return ClampPosition(minimum + NearestStep(range, offset, GetHeight()));
}

// Handles the wheel, then a new press, then the release, and after that a drag, a wheel notice or
// track paging, whichever applies first. Each of these returns, so one call sends at most one
// position notice.
void ScrollBar::ProcessInput(InputEvent& e, Server* s)
{
    bool wheelMoved = false;
    if (e.wheel != 0 && (GetParent() || targetWindow)) {
        const bool self = (exStyle & SCROLL_WHEEL_SELF) != 0;
        // The wheel counts over the bar itself for a slider, otherwise over the scrolled target,
        // or over the parent when no target is linked.
        const Window* area = self ? this : targetWindow ? targetWindow : GetParent();
        if (area->Contains(e.x, e.y)) {
            // A bar that scrolls its target or parent moves by pixels of the
            // screen: one notch at 600 pixels of height and step 1 is 2. A
            // slider that takes the wheel over itself alone picks a value
            // and moves one step a notch, so that none of its values is
            // skipped.
            const float notches = static_cast<float>(std::abs(e.wheel)) * static_cast<float>(step);
            const float amount =
                self ? notches : 2.0f * (static_cast<float>(s->GetRenderer()->GetHeight()) / 600.0f) * notches;
            // A negative wheel value raises the position. At a screen height of 900 with step 4,
            // one notch is 2 * 1.5 * 4 = 12; fractions are cut off towards zero.
            const int64_t delta = static_cast<int64_t>(e.wheel < 0 ? amount : -amount);
            position = ClampPosition(static_cast<int64_t>(position) + delta);
            UpdateThumb();
            wheelMoved = true;
        }
    }
    if ((e.buttons & INPUT_LEFT_PRESSED) && !(exStyle & SCROLL_THUMB_DRAG)) {
        // The thumb is tested before the bar, since a press on the thumb lies inside the bar too
        // and has to start a drag rather than paging.
        if (OnThumb(e.x, e.y)) {
            exStyle |= SCROLL_THUMB_DRAG;
            pressX = e.x;
            pressY = e.y;
        } else if (Contains(e.x, e.y)) {
            exStyle |= SCROLL_TRACK_HELD;
        }
    }
    InputServer* input = s->GetInput();
    // The button is polled on each call, so letting go outside the bar also ends a drag or a held
    // track. This must come before the drag test below, or the thumb would move once more after
    // the release.
    if (!input || !input->IsKeyDown(INPUT_MOUSE_BUTTON_FIRST))
        exStyle &= ~(SCROLL_THUMB_DRAG | SCROLL_TRACK_HELD);
    // A drag goes on wherever the pointer is, even outside the bar, because AimedPosition clamps
    // it to the ends. Only a changed position is reported.
    if (exStyle & SCROLL_THUMB_DRAG) {
        const int32_t aimed = AimedPosition(e.x, e.y);
        if (aimed != position) {
            position = aimed;
            UpdateThumb();
            NotifyPosition();
        }
        return;
    }
    if (wheelMoved) {
        NotifyPosition();
        return;
    }
    if (!(exStyle & SCROLL_TRACK_HELD))
        return;
    const float now = GetTime();
    // Pages again only after the repeat time. The second condition lets paging continue if the
    // clock has gone back: with a last time of 50 and a present time of 3 it does not wait.
    if (now - lastRepeatTime < TRACK_REPEAT_TIME && now >= lastRepeatTime)
        return;
    // Leaving the bar pauses paging without ending it. The repeat time is not touched, so coming
    // back with the button still held can page at once.
    if (!InBar(e.x, e.y))
        return;
    lastRepeatTime = now;
    const int32_t aimed = AimedPosition(e.x, e.y);
    if (aimed == position)
        return;
    const int32_t thumbStart = IsHorizontal() ? GetAbsX() + thumbX : GetAbsY() + thumbY;
    const int32_t thumbEnd = thumbStart + (IsHorizontal() ? thumbWidth : thumbHeight);
    const int32_t along = IsHorizontal() ? e.x : e.y;
    // Moves one page towards the pointer but not past the aimed position. From 0 with page 50 and
    // aim 120, the repeats give 50, 100 and 120, and then the equality test above stops them.
    if (along < thumbStart)
        position = std::max(ClampPosition(static_cast<int64_t>(position) - page), aimed);
    else if (along >= thumbEnd)
        position = std::min(ClampPosition(static_cast<int64_t>(position) + page), aimed);
    else
        return;
    UpdateThumb();
    NotifyPosition();
}

void ScrollBar::Draw(Server* s)
{
    DrawSkinWhite(s, this);
    // With nothing to scroll, or no thumb size yet, only the skin is shown.
    if (minimum >= maximum || thumbWidth < 1 || thumbHeight < 1)
        return;
    const float l = static_cast<float>(GetAbsX() + thumbX);
    const float t = static_cast<float>(GetAbsY() + thumbY);
    const float r = l + static_cast<float>(thumbWidth);
    const float b = t + static_cast<float>(thumbHeight);
    // A sprite fills the whole thumb rectangle. The plain fill adds each inset to its edge, so the
    // right and bottom insets must be negative to shrink it.
    if (GetDrawSprite())
        s->DrawSpriteStretchedColor(GetDrawSprite(), {l, t, r, b}, GetWindowColor());
    else
        s->FillRect({l + static_cast<float>(insetLeft), t + static_cast<float>(insetTop),
                     r + static_cast<float>(insetRight), b + static_cast<float>(insetBottom)},
                    GetWindowColor());
}

// The messages that set position, range or info change the bar silently; only the line messages
// notify, and only when the bar is not already at that end.
bool ScrollBar::HandleMessage(int code, intptr_t a, intptr_t b)
{
    switch (code) {
    case SCROLL_MSG_SET_POS:
        position = ClampPosition(a);
        UpdateThumb();
        return true;
    case SCROLL_MSG_SET_RANGE: {
        ScrollInfo info;
        info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
        info.minimum = static_cast<int32_t>(a);
        info.maximum = static_cast<int32_t>(b);
        // A new range sent this way also returns the bar to its start.
        info.position = info.minimum;
        SetScrollInfo(info);
        return true;
    }
    case SCROLL_MSG_GET_RANGE:
        // Both arguments are addresses of 32-bit integers, and a null one skips that value.
        if (a)
            *reinterpret_cast<int32_t*>(a) = minimum;
        if (b)
            *reinterpret_cast<int32_t*>(b) = maximum;
        return true;
    case SCROLL_MSG_SET_INFO:
        if (a)
            SetScrollInfo(*reinterpret_cast<const ScrollInfo*>(a));
        return true;
    case SCROLL_MSG_GET_INFO:
        if (a)
            GetScrollInfo(*reinterpret_cast<ScrollInfo*>(a));
        return true;
    case SCROLL_MSG_LINE_DOWN:
        if (position < maximum) {
            position = ClampPosition(static_cast<int64_t>(position) + step);
            UpdateThumb();
            NotifyPosition();
        }
        return true;
    case SCROLL_MSG_LINE_UP:
        if (position > minimum) {
            position = ClampPosition(static_cast<int64_t>(position) - step);
            UpdateThumb();
            NotifyPosition();
        }
        return true;
    case SCROLL_MSG_GET_POS:
        if (a)
            *reinterpret_cast<int32_t*>(a) = position;
        return true;
    default:
        return Window::HandleMessage(code, a, b);
    }
}

// Sizes the thumb afresh from the scaled window and the default length, so repeated scaling does
// not build up rounding errors. A size given earlier through SetThumbSize is replaced.
void ScrollBar::Scale(float sx, float sy)
{
    Window::Scale(sx, sy);
    thumbWidth = GetWidth();
    thumbHeight = static_cast<int32_t>(static_cast<float>(DEFAULT_THUMB_LENGTH) * sy);
    UpdateThumb();
}

// The caller receives a new bar with the same range, position and thumb. The target is not
// assigned here, so a copied control has to link its own bar.
Window* ScrollBar::Clone()
{
    ScrollBar* copy = new ScrollBar();
    CopyTo(this, copy);
    copy->exStyle = exStyle;
    copy->minimum = minimum;
    copy->maximum = maximum;
    copy->position = position;
    copy->step = step;
    copy->page = page;
    copy->thumbWidth = thumbWidth;
    copy->thumbHeight = thumbHeight;
    copy->thumbX = thumbX;
    copy->thumbY = thumbY;
    copy->fraction = fraction;
    copy->insetLeft = insetLeft;
    copy->insetRight = insetRight;
    copy->insetTop = insetTop;
    copy->insetBottom = insetBottom;
    return copy;
}

// ---------------------------------------------------------------------------
// Links of the scrolled controls

namespace {

// Compares addresses only and never reads through the other pointer, so a stored pointer to a
// window that has since gone can still be checked.
bool IsSiblingOf(const Window* control, const Window* other)
{
    if (!control->GetParent() || !other)
        return false;
    for (const Window* child = control->GetParent()->GetFirstChild(); child; child = child->GetNext())
        if (child == other)
            return true;
    return false;
}

}  // namespace

ScrollBar* LinkSiblingScrollBar(Window* control, int32_t id)
{
    Window* found = control->GetParent() ? control->GetParent()->FindChild(id) : nullptr;
    // The class is checked before the cast, because an id may belong to any kind of control. The
    // result is null when there is no parent, no such child or a child of another class.
    if (!found || found->GetClassId() != UI_CLASS_SCROLLBAR)
        return nullptr;
    ScrollBar* bar = static_cast<ScrollBar*>(found);
    // From here on the bar's scroll messages go to this control, and the wheel works over its area
    // unless the bar takes the wheel over itself alone.
    bar->targetWindow = control;
    return bar;
}

// Controls should fetch their stored bar through this before using it: it gives null once the bar
// is no longer a child of the same parent.
ScrollBar* LinkedScrollBar(const Window* control, ScrollBar* bar)
{
    return IsSiblingOf(control, bar) ? bar : nullptr;
}

void UnlinkScrollTarget(const Window* control, ScrollBar* bar)
{
    // The sibling test must come first, as it proves the bar exists before targetWindow is read. A
    // bar linked to another control since then keeps that link.
    if (IsSiblingOf(control, bar) && bar->targetWindow == control)
        bar->targetWindow = nullptr;
}

// Needs a bar that is not null. A maximum of 0 makes the range empty, which disables the bar and
// hides its thumb.
void SetScrolledRange(ScrollBar* bar, int32_t maximum, int32_t page, int32_t position)
{
    ScrollInfo info;
    info.mask = SCROLLINFO_RANGE | SCROLLINFO_PAGE | SCROLLINFO_POS;
    info.minimum = 0;
    info.maximum = maximum;
    info.page = page;
    info.position = position;
    bar->SetScrollInfo(info);
    // Set directly because SetScrollInfo does not take over a step. One wheel notch at a screen
    // height of 600 then moves 8.
    bar->step = 4;
}

// ---------------------------------------------------------------------------
// ProgressBar

void ProgressBar::SetRange(float minimumValue, float maximumValue)
{
    // The ends may come in either order; SetValue's clamp relies on their being sorted here. The
    // value and fraction stay as they were until one of the setters below is called.
    minimum = std::min(minimumValue, maximumValue);
    maximum = std::max(minimumValue, maximumValue);
}

void ProgressBar::SetValue(float v)
{
    // In a range of 50 to 150, the value 75 gives the fraction 0.25, and 200 is held at 150.
    value = std::clamp(v, minimum, maximum);
    // An empty range shows nothing rather than dividing by zero.
    fraction = maximum > minimum ? (value - minimum) / (maximum - minimum) : 0.0f;
}

void ProgressBar::SetFraction(float f)
{
    // The reverse of SetValue: the value is derived from the fraction, so the two stay in step.
    fraction = std::clamp(f, 0.0f, 1.0f);
    value = minimum + (maximum - minimum) * fraction;
}

void ProgressBar::Draw(Server* s)
{
    // A skin takes precedence over the background colour, and a background colour of 0 draws
    // nothing.
    if (GetSkin())
        DrawSkinWhite(s, this);
    else if (backgroundColor)
        s->FillRect(RectOf(this), FadeColour(backgroundColor, FadeOf(this)));
    if (fraction <= 0.0f)
        return;
    const int32_t x0 = GetAbsX() + insetLeft;
    // The fraction scales the width plus the right inset, counted from the window's left edge.
    // With width 204, right inset -4 and left inset 4, a half fills from 4 to 100, while 0.01 ends
    // at 2, before the left inset, and draws nothing.
    const int32_t x1 =
        static_cast<int32_t>(static_cast<float>(GetWidth() + insetRight) * fraction + static_cast<float>(GetAbsX()));
    if (x0 >= x1)
        return;
    const int32_t y0 = GetAbsY() + insetTop;
    const int32_t y1 = GetAbsY() + GetHeight() + insetBottom;
    if (y0 < y1)
        s->FillRect({static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)},
                    GetWindowColor());
}

Window* ProgressBar::Clone()
{
    ProgressBar* copy = new ProgressBar();
    CopyTo(this, copy);
    copy->minimum = minimum;
    copy->maximum = maximum;
    copy->value = value;
    // Draw reads the fraction and not the value, so it has to be copied along with it.
    copy->fraction = fraction;
    copy->backgroundColor = backgroundColor;
    return copy;
}

}  // namespace Vask
