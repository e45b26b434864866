// Text, Image and Button.
#include "Core/VScript.h"
#include "UI/Controls.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "UI/TemplateValues.h"

#include <cstring>

namespace Vask {

// ---------------------------------------------------------------------------
// Text

void Text::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

void Text::GetTextExtent(int out[2]) { ControlTextExtent(this, textScale, out); }

void Text::Draw(Server* s)
{
    // The flag alone is not enough: without a handler to draw the text, the caption is drawn in
    // the usual way.
    if ((GetFlags() & WINDOW_OWNER_TEXT) && GetHandler()) {
        GetHandler()->DrawText(s, this);
        return;
    }
    DrawCaptionPlaced(s, this, textScale);
}

Window* Text::Clone()
{
    Text* copy = new Text();
    CopyTo(this, copy);
    // CopyTo knows only the members of Window, so a field added to Text must be copied here as
    // well.
    copy->textScale = textScale;
    return copy;
}

// ---------------------------------------------------------------------------
// Image

bool Image::Load(const VScriptNode& node)
{
    Window::Load(node);
    ReadUInt(node, "ExStyles", &exStyles);
    return true;
}

void Image::Scale(float sx, float sy)
{
    // The base call resizes only the window's box and its children. The sprite keeps its own size,
    // so the factors are remembered for DrawnSize and GetDragSprite to apply.
    Window::Scale(sx, sy);
    exStyles |= IMAGE_SCALED;
    scaleX = sx;
    scaleY = sy;
}

void Image::DrawnSize(int* w, int* h) const
{
    float fw = static_cast<float>(GetDrawSprite()->width);
    float fh = static_cast<float>(GetDrawSprite()->height);
    if (exStyles & IMAGE_SCALED) {
        fw *= scaleX;
        fh *= scaleY;
    }
    *w = static_cast<int>(fw);
    *h = static_cast<int>(fh);
}

// Each axis is centred on its own, and only where the sprite is smaller than the window: 40 pixels
// in a width of 100 give an offset of 30. A sprite that is too large keeps 0, so it starts at the
// window's corner and not before it.
void Image::GetCentringOffset(int* ox, int* oy) const
{
    *ox = 0;
    *oy = 0;
    if (!(exStyles & IMAGE_CENTRE) || !GetDrawSprite())
        return;
    int w;
    int h;
    DrawnSize(&w, &h);
    if (w < GetWidth())
        *ox = (GetWidth() - w) / 2;
    if (h < GetHeight())
        *oy = (GetHeight() - h) / 2;
}

// Sprites of this window and its parents come first, so a template can replace a server sprite by
// using the same name. A name found nowhere returns false and keeps the present sprite.
bool Image::SetSpriteByName(const char* spriteName)
{
    Sprite* found = FindSprite(spriteName);
    if (!found) {
        Server* s = GetUIServer();
        found = s ? s->FindSprite(spriteName) : nullptr;
    }
    if (!found)
        return false;
    SetDrawSprite(found);
    return true;
}

void Image::Draw(Server* s)
{
    // Later calls paint over earlier ones: skin, sprite, caption, then the handler if post-draw is
    // set. Window::Draw is not called, so neither a frame nor children are drawn for an image.
    if (GetSkin())
        GetSkin()->Draw(s, this);
    if (GetDrawSprite()) {
        // Rotation wins over natural size: a turned sprite takes the window's rectangle, and the
        // centring offset plays no part.
        if (rotation > 0.0f) {
            s->DrawSpriteRotated(GetDrawSprite(), RectOf(this), rotation, GetWindowColor(), 0.5f, 0.5f);
        } else if (exStyles & IMAGE_NATURAL_SIZE) {
            int ox;
            int oy;
            GetCentringOffset(&ox, &oy);
            const float x = static_cast<float>(GetAbsX() + ox);
            const float y = static_cast<float>(GetAbsY() + oy);
            // Only a scaled sprite needs a target rectangle; otherwise it is drawn at its own size
            // from the corner.
            if (exStyles & IMAGE_SCALED) {
                int w;
                int h;
                DrawnSize(&w, &h);
                s->DrawSpriteStretchedColor(
                    GetDrawSprite(), {x, y, x + static_cast<float>(w), y + static_cast<float>(h)}, GetWindowColor());
            } else {
                s->DrawSprite(GetDrawSprite(), x, y, GetWindowColor());
            }
        } else {
            s->DrawSpriteStretchedColor(GetDrawSprite(), RectOf(this), GetWindowColor());
        }
    }
    DrawCaptionPlaced(s, this, TextScale{}, textOffsetX, textOffsetY);
    if ((exStyles & IMAGE_POST_DRAW) && GetHandler())
        GetHandler()->Draw(s, this);
}

void Image::ProcessInput(InputEvent& e, Server* s)
{
    if (GetFlags() & WINDOW_DROP_TARGET)
        DetectDrag(e, s);
    bool doubleClicked = false;
    // One event can carry both the press and the double-click bit. The double click is reported
    // first and then holds back the press, so the handler gets only one of the two.
    if ((exStyles & IMAGE_REPORT_DOUBLE_CLICK) && (e.buttons & INPUT_DOUBLE_CLICK) && Contains(e.x, e.y)) {
        Notify(UI_EVENT_DOUBLE_CLICK, 0, 0);
        doubleClicked = true;
    }
    if ((exStyles & IMAGE_REPORT_PRESS) && (e.buttons & INPUT_LEFT_PRESSED) && Contains(e.x, e.y) && !doubleClicked)
        Notify(UI_EVENT_CLICK, 0, 0);
}

bool Image::HandleMessage(int code, intptr_t a, intptr_t b)
{
    if (code == IMAGE_MSG_SET_SPRITE) {
        // Here a is a pointer to the sprite's name, and zero takes the sprite away.
        if (!a) {
            SetDrawSprite(nullptr);
            return true;
        }
        return SetSpriteByName(reinterpret_cast<const char*>(a));
    }
    if (code == IMAGE_MSG_ROTATION) {
        // The float arrives as its bit pattern in the low 32 bits of a, so it is copied bytewise;
        // a numeric cast would turn it into a huge number. Bits 0x42B40000 are 90 degrees, stored
        // as about 1.5708 radians.
        const uint32_t bits = static_cast<uint32_t>(a);
        float degrees;
        std::memcpy(&degrees, &bits, sizeof degrees);
        rotation = degrees * 0.017453292f;
        return true;
    }
    return Window::HandleMessage(code, a, b);
}

Window* Image::Clone()
{
    Image* copy = new Image();
    CopyTo(this, copy);
    copy->exStyles = exStyles;
    copy->rotation = rotation;
    return copy;
}

Sprite* Image::GetDragSprite(int mouseX, int mouseY, int* outWidth, int* outHeight, int* packedOffset)
{
    // The base version returns the sprite without filling in a size or offset, which leaves both
    // to BeginDrag.
    if (!(exStyles & IMAGE_DRAG_DRAWN_SIZE))
        return Window::GetDragSprite(mouseX, mouseY, outWidth, outHeight, packedOffset);
    if (!GetDrawSprite())
        return nullptr;
    float w = static_cast<float>((exStyles & IMAGE_NATURAL_SIZE) ? GetDrawSprite()->width : GetWidth());
    float h = static_cast<float>((exStyles & IMAGE_NATURAL_SIZE) ? GetDrawSprite()->height : GetHeight());
    if (exStyles & IMAGE_SCALED) {
        w *= scaleX;
        h *= scaleY;
    }
    *outWidth = static_cast<int>(w);
    *outHeight = static_cast<int>(h);
    int ox;
    int oy;
    GetCentringOffset(&ox, &oy);
    // The offset runs from the pointer to the sprite's corner and is normally negative. It is
    // packed with top in the upper and left in the lower 16 bits: left -10 and top -4 give
    // 0xFFFCFFF6. The mask on left keeps its sign bits out of the upper half; BeginDrag restores
    // both signs.
    const int32_t left = GetAbsX() + ox - mouseX;
    const int32_t top = GetAbsY() + oy - mouseY;
    *packedOffset = static_cast<int>((static_cast<uint32_t>(top) << 16) | (static_cast<uint32_t>(left) & 0xFFFF));
    return GetDrawSprite();
}

// ---------------------------------------------------------------------------
// Button

Button::~Button()
{
}

bool Button::Load(const VScriptNode& node)
{
    ReadUInt(node, "ExStyles", &exStyles);
    LoadSpriteKey(node, "FocusedSprite", this, &focusedSprite);
    LoadSpriteKey(node, "PushedSprite", this, &pushedSprite);
    LoadSpriteKey(node, "DisabledSprite", this, &disabledSprite);
    return Window::Load(node);
}

void Button::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

void Button::GetTextExtent(int out[2]) { ControlTextExtent(this, textScale, out); }

namespace {

// The result may be the window itself. Null means that there is no parent or that nothing has the
// focus, and callers then go by the pointer instead.
Window* FocusedSibling(const Window* w)
{
    return w->GetParent() ? w->GetParent()->GetFocusedChild() : nullptr;
}

}  // namespace

// Focus beats the pointer: while a sibling has the focus, a button under the pointer is not
// highlighted, so at most one button of a group lights up through focus. The hot bit counts only
// when nothing is focused.
bool Button::IsHighlighted(const Server* s) const
{
    if (IsDisabled())
        return false;
    if (s->IsCapturedElsewhere(this))
        return false;
    const Window* focused = FocusedSibling(this);
    return focused ? focused == this : (state & BUTTON_HOT) != 0;
}

void Button::ProcessInput(InputEvent& e, Server* s)
{
    if (GetFlags() & WINDOW_CLOSING)
        return;
    // The sounds and the state report below compare against this copy, so they fire on changes and
    // not on every event.
    const uint32_t before = state;
    bool moved = false;
    if (e.x != lastPointerX || e.y != lastPointerY) {
        lastPointerX = static_cast<int16_t>(e.x);
        lastPointerY = static_cast<int16_t>(e.y);
        moved = true;
    }
    // Any capture, even by this button, ends the handling here. The hot bit goes without a sound
    // or report, while a pressed bit stays set.
    if (s->GetCapturedControl()) {
        state &= ~BUTTON_HOT;
        return;
    }
    const bool inside = Contains(e.x, e.y);
    if (inside) {
        state |= BUTTON_HOT;
        Window* focused = FocusedSibling(this);
        // Entering the button or moving on it takes the focus from a sibling. A pointer that
        // merely rests here does not, or focus moved by keyboard would be lost at the next event.
        if (focused && focused != this && (!(before & BUTTON_HOT) || moved))
            GetParent()->SetFocusedChild(nullptr);
    } else {
        // Outside, the hot bit follows the focus, so a button reached by keyboard gives the same
        // sounds and reports as one under the pointer.
        state = FocusedSibling(this) == this ? (state | BUTTON_HOT) : (state & ~BUTTON_HOT);
    }
    if ((e.buttons & INPUT_LEFT_PRESSED) && inside) {
        state |= BUTTON_PRESSED;
    } else if ((e.buttons & INPUT_LEFT_RELEASED) && (state & BUTTON_PRESSED)) {
        // A click needs both press and release inside; a release elsewhere only clears the pressed
        // bit. The button's members are used after Notify, so the handler must not destroy the
        // button during the call.
        if (inside && GetHandler()) {
            Notify(UI_EVENT_CLICK, 0, 0);
            PlayControlSound(this, UI_SOUND_CLICK);
        }
        state &= ~BUTTON_PRESSED;
    }
    if ((state ^ before) & BUTTON_HOT)
        PlayControlSound(this, (state & BUTTON_HOT) ? UI_SOUND_FOCUS : UI_SOUND_UNFOCUS);
    if ((exStyles & BUTTON_REPORT_STATE) && state != before)
        Notify(UI_EVENT_BUTTON_STATE, static_cast<intptr_t>(state), 0);
    if ((GetFlags() & WINDOW_ENTER_CLICKS) && e.key == KEY_ENTER) {
        Window* focused = FocusedSibling(this);
        if (focused ? focused == this : (state & BUTTON_HOT) != 0) {
            Notify(UI_EVENT_CLICK, 0, 0);
            // The event is shared with the controls that follow, so the key is cleared to keep one
            // Enter from clicking twice.
            e.key = 0;
            PlayControlSound(this, UI_SOUND_CLICK);
        }
    }
}

void Button::Draw(Server* s)
{
    if (GetSkin())
        GetSkin()->Draw(s, this);
    const bool highlighted = IsHighlighted(s);
    bool spriteDrawn = false;
    if (!GetSkin()) {
        Sprite* sprite = GetDrawSprite();
        // Disabled comes first, then pushed, then focused. A missing state sprite falls through: a
        // pressed button without a pushed sprite shows the focused one, or else the draw sprite.
        // Dragging a press off the button ends the highlight and with it the pushed look, unless
        // the button has the focus.
        if (IsDisabled())
            sprite = disabledSprite ? disabledSprite.Get() : GetDrawSprite();
        else if (highlighted && (state & BUTTON_PRESSED) && pushedSprite)
            sprite = pushedSprite.Get();
        else if (highlighted && focusedSprite)
            sprite = focusedSprite.Get();
        if (sprite) {
            s->DrawSpriteStretchedColor(sprite, RectOf(this), GetWindowColor());
            spriteDrawn = true;
        }
    }
    if ((exStyles & BUTTON_HIGHLIGHT_RECT) && highlighted) {
        UIRect rect = RectOf(this);
        if (!spriteDrawn)
            rect.bottom += 1.0f;
        // A highlight colour of 0 counts as not set and gives way to the window colour. Otherwise
        // the window's alpha is passed along with it.
        const uint32_t colour = highlightColor ? ScaleAlpha(highlightColor, GetWindowColor() >> 24) : GetWindowColor();
        s->FillRect(rect, colour);
    }
    int origin[2] = {GetAbsX(), GetAbsY()};
    DrawCaptionPlaced(s, this, textScale, 0, 0, origin);
    // The underline is one pixel high and as wide as the measured text: at y 100 with a text
    // height of 14 it covers 115 to 116.
    if ((exStyles & BUTTON_UNDERLINE) && highlighted && FontValid(s, this) && GetCaption()[0]) {
        int size[2];
        MeasureControlText(s, this, textScale, GetCaption(), size);
        const float x = static_cast<float>(origin[0]);
        const float y = static_cast<float>(origin[1] + size[1]);
        s->FillRect({x, y + 1.0f, x + static_cast<float>(size[0]), y + 2.0f}, GetTextColor());
    }
}

Window* Button::Clone()
{
    // The caller owns the new button. The hot and pressed bits are not taken over, as they belong
    // to the original's own input.
    Button* copy = new Button();
    CopyTo(this, copy);
    copy->exStyles = exStyles;
    copy->focusedSprite = focusedSprite;
    copy->pushedSprite = pushedSprite;
    copy->disabledSprite = disabledSprite;
    return copy;
}

}  // namespace Vask
