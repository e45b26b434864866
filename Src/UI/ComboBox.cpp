/*
 * A drop-down control: a box showing the chosen item, a button, and a list that unfolds under the
 * box. Changes to items, text scale or size set layoutDirty, and ProcessInput then has
 * UpdateLayout work out the line and list heights before it handles the mouse. ProcessInput owns
 * the open, hotItem and buttonState changes that Draw turns into pictures; Draw measures no list
 * itself, so it shows the heights of the last layout. While open, the control holds the server's
 * capture, and the owner hears of choices and of opening and closing through Notify.
 */
#include "Base/Log.h"
#include "Core/VScript.h"
#include "UI/Controls.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "UI/TemplateValues.h"

#include <algorithm>

namespace Vask {

ComboBox::~ComboBox()
{
    // The server may hold this control as its capture, so it must let go before the memory does.
    // At shutdown there may be no server left to tell.
    Server* s = GetUIServer();
    if (s)
        s->ReleaseCapture(this);
}

bool ComboBox::Load(const VScriptNode& node)
{
    // The window's own keys come first, because UpdateButtonPosition below needs the box's width
    // and height.
    Window::Load(node);
    LoadSpriteKey(node, "NormalBut", this, &normalSprite);
    LoadSpriteKey(node, "PushedBut", this, &pushedSprite);
    LoadSpriteKey(node, "FocusedBut", this, &focusedSprite);
    LoadSpriteKey(node, "DisabledBut", this, &disabledSprite);
    ReadInts(node, "DropSize", &dropSize, 1);
    ReadBool(node, "ButtonRight", &buttonRight);
    ReadInts(node, "ButtonSize", buttonSize, 2);
    ReadInts(node, "ButtonOffset", buttonOffset, 2);
    UpdateButtonPosition();
    return true;
}

void ComboBox::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
    // The line height depends on the text scale, so the list must be measured again.
    layoutDirty = true;
}

void ComboBox::AddItem(const char* text, int32_t data)
{
    ComboBoxItem item;
    item.text = text ? text : "";
    item.data = data;
    items.Add(item);
    layoutDirty = true;
}

void ComboBox::RemoveItem(int32_t index)
{
    if (index < 0 || index >= items.Count())
        return;
    items.RemoveAt(index);
    // An index that now lies past the end becomes -1, no item. With three items and the last one
    // selected, removing any item leaves two, and index 2 is dropped.
    if (selectedItem >= items.Count())
        selectedItem = -1;
    if (hotItem >= items.Count())
        hotItem = -1;
    layoutDirty = true;
}

namespace {

// Shared range check of the item accessors: a bad index is logged with the caller's name and
// refused, so the getters fall back to an empty string or 0 and the setters change nothing.
bool ItemIndexValid(int32_t index, int32_t count, const char* what)
{
    if (index >= 0 && index < count)
        return true;
    LogMessage("WARNING: ComboBox::%s() -> item %d of %d refused", what, index, count);
    return false;
}

}  // namespace

const char* ComboBox::GetItem(int32_t index) const
{
    return ItemIndexValid(index, items.Count(), "GetItem") ? items[index].text.c_str() : "";
}

int32_t ComboBox::GetItemData(int32_t index) const
{
    return ItemIndexValid(index, items.Count(), "GetItemData") ? items[index].data : 0;
}

void ComboBox::SetItemData(int32_t index, int32_t data)
{
    if (ItemIndexValid(index, items.Count(), "SetItemData"))
        items[index].data = data;
}

void ComboBox::SetSelection(int32_t index)
{
    // -1 is let through without a warning, since it clears the selection.
    if (index != -1 && !ItemIndexValid(index, items.Count(), "SetSelection"))
        return;
    selectedItem = index;
    // The highlight follows, so the list opens with the selected row marked.
    hotItem = index;
}

WindowRect ComboBox::GetButtonRect() const
{
    const int32_t l = GetAbsX() + buttonPosition[0];
    const int32_t t = GetAbsY() + buttonPosition[1];
    return {l, t, l + buttonSize[0], t + buttonSize[1]};
}

// Places the button relative to the box, so it must run again whenever the box, the button or the
// offset changes. With a box 200 by 30, a button 20 by 16 on the right and offsets -2 and 0, the
// result is 178 and 7. A button larger than the box starts at the edge, plus its offset.
void ComboBox::UpdateButtonPosition()
{
    buttonPosition[0] = (buttonRight ? std::max(GetWidth() - buttonSize[0], 0) : 0) + buttonOffset[0];
    buttonPosition[1] = (buttonSize[1] < GetHeight() ? (GetHeight() - buttonSize[1]) / 2 : 0) + buttonOffset[1];
}

void ComboBox::UpdateLayout(Server* s)
{
    // Without a font nothing can be measured; layoutDirty stays set, so the next input tries
    // again.
    if (!FontValid(s, this))
        return;
    if (HasScaledText(this)) {
        // Scaled text has no ready line height, so a single space is measured for it.
        int size[2];
        MeasureControlText(s, this, textScale, " ", size);
        lineHeight = size[1];
    } else {
        lineHeight = s->GetFont(GetFont())->lineHeight;
    }
    const int32_t count = items.Count();
    listHeight = count > 0 ? itemSpacing + count * ItemStep() + 2 * listMargin : 0;
    if (count == 0)
        open = false;
    layoutDirty = false;
}

bool ComboBox::InList(int32_t px, int32_t py) const
{
    const int32_t top = GetAbsY() + GetHeight() + listMargin;
    return px >= GetAbsX() && px <= GetAbsX() + GetWidth() && py >= top && py <= top + listHeight;
}

void ComboBox::ProcessInput(InputEvent& e, Server* s)
{
    // Another control took the capture, so an open list folds up. The capture is left alone, as it
    // is no longer this control's to give back.
    if (s->IsCapturedElsewhere(this)) {
        if (open) {
            open = false;
            Notify(UI_EVENT_COMBO_OPENED, 0, 0);
            PlayControlSound(this, UI_SOUND_CLICK);
        }
        return;
    }
    if (e.key == KEY_ESCAPE && open) {
        open = false;
        buttonState = 0;
        Notify(UI_EVENT_COMBO_OPENED, 0, 0);
        s->SetCapturedControl(nullptr);
        // The key is used up here, so that whatever handles this event next does not act on the
        // same Escape.
        e.key = 0;
        PlayControlSound(this, UI_SOUND_CLICK);
        return;
    }
    if (layoutDirty)
        UpdateLayout(s);
    const bool wasOpen = open;
    // Second half of a click: the press below has already opened the list, and the release keeps
    // it open and lets the button up. An empty list has height 0 and stays closed.
    if ((e.buttons & INPUT_LEFT_RELEASED) && buttonState == 2 && !s->IsClickConsumed()) {
        open = listHeight > 0;
        buttonState = 0;
        s->ConsumeClick();
    }
    const bool inside = Contains(e.x, e.y);
    // buttonState is 0 at rest, 1 under the mouse and 2 pressed. A pressed button keeps its state
    // until the release, even when the mouse leaves it.
    if (buttonState != 2) {
        const WindowRect b = GetButtonRect();
        buttonState = inside && e.x >= b.left && e.x <= b.right && e.y >= b.top && e.y <= b.bottom ? 1 : 0;
    }
    bool pressTaken = false;
    if ((e.buttons & INPUT_LEFT_PRESSED) && inside && !s->IsClickConsumed()) {
        // Opening presses the button; an empty list stays closed.
        buttonState = open ? 0 : 2;
        open = !open && listHeight > 0;
        s->ConsumeClick();
        // The list lies below the box, so the press that opens it would otherwise count as a press
        // outside the list and close it at once.
        pressTaken = true;
    }
    if (open) {
        // The step is the divisor below, so it must not be zero.
        if (InList(e.x, e.y) && FontValid(s, this) && ItemStep() > 0) {
            const int32_t before = hotItem;
            // The list is taller than its rows because of margins and spacing, so the row is
            // clamped. With three items and a step of 20, an offset of 65 gives 3, which becomes
            // 2.
            hotItem = std::min((e.y - (GetAbsY() + GetHeight() + listMargin)) / ItemStep(), items.Count() - 1);
            if (e.buttons & INPUT_LEFT_PRESSED) {
                // Picking the item already selected closes the list without a COMBO_CHOSEN event.
                if (hotItem != selectedItem) {
                    selectedItem = hotItem;
                    Notify(UI_EVENT_COMBO_CHOSEN, selectedItem, 0);
                }
                open = false;
                buttonState = 0;
                s->ConsumeClick();
            }
            if (hotItem != before)
                PlayControlSound(this, UI_SOUND_FOCUS);
        } else if ((e.buttons & INPUT_LEFT_PRESSED) && !pressTaken) {
            open = false;
            buttonState = 0;
        }
    }
    // Opening and closing by mouse meet here, so capture, event and sound follow once per change.
    // A choice is therefore announced before the closing.
    if (open != wasOpen) {
        s->SetCapturedControl(open ? this : nullptr);
        Notify(UI_EVENT_COMBO_OPENED, open ? 1 : 0, 0);
        PlayControlSound(this, UI_SOUND_CLICK);
    }
}

void ComboBox::Draw(Server* s)
{
    // An open list must cover the windows drawn after it, so the control queues itself and draws
    // nothing until it is called with the queued flag set.
    if (open && !(GetFlags() & WINDOW_ON_TOP_QUEUED)) {
        s->QueueOnTop(this);
        return;
    }
    if ((GetFlags() & WINDOW_OWNER_TEXT) && GetHandler()) {
        GetHandler()->DrawText(s, this);
        return;
    }
    const int fade = FadeOf(this);
    const UIRect box = RectOf(this);
    // A background colour rules out the sprite, but a skin still goes before the colour.
    if (GetDrawSprite() && !backgroundColor)
        s->DrawSpriteStretchedColor(GetDrawSprite(), box, GetWindowColor());
    else if (GetSkin())
        GetSkin()->Draw(s, this);
    else if (backgroundColor)
        s->FillRect(box, FadeColour(backgroundColor, fade));

    const bool fontValid = FontValid(s, this);
    if (selectedItem >= 0 && selectedItem < items.Count() && fontValid) {
        const char* text = items[selectedItem].text.c_str();
        int size[2];
        MeasureControlText(s, this, textScale, text, size);
        int dx = 0;
        if (GetTextFormat() != 0) {
            // Room left beside the text. A width of 200, text of 80 and an inset of 10 leave 110:
            // centred text moves by 55, right-aligned text by 110, ending at the box's edge. Text
            // too wide stays at the inset, so its beginning remains readable.
            const int spare = GetWidth() - (size[0] + textInset);
            if (spare > 0)
                dx = (GetTextFormat() & TEXT_CENTER_X) ? spare / 2 : (GetTextFormat() & TEXT_RIGHT) ? spare : 0;
        }
        const int dy = size[1] < GetHeight() ? (GetHeight() - size[1]) / 2 : 0;
        const int32_t x = GetAbsX() + textInset + dx;
        const int32_t y = GetAbsY() + dy;
        s->PushTextClip(x, y, GetWidth(), GetHeight());
        DrawControlText(s, this, textScale, static_cast<float>(x), static_cast<float>(y), GetTextColor(), text);
        s->PopTextClip();
    }

    Sprite* button = IsDisabled() ? disabledSprite.Get()
                     : buttonState == 1 ? focusedSprite.Get()
                     : buttonState == 2 ? pushedSprite.Get()
                                        : normalSprite.Get();
    // The state sprites are optional; the normal one stands in for a missing one.
    if (!button)
        button = normalSprite.Get();
    if (button) {
        const WindowRect b = GetButtonRect();
        s->DrawSpriteStretchedColor(button,
                                    {static_cast<float>(b.left), static_cast<float>(b.top), static_cast<float>(b.right),
                                     static_cast<float>(b.bottom)},
                                    GetWindowColor());
    }

    if (!open || listHeight < 1)
        return;
    const float l = box.left;
    const float r = box.right;
    const float top = box.bottom;
    const float bottom = top + static_cast<float>(listHeight);
    if (GetSkin()) {
        GetSkin()->DrawRect(s, GetAbsX(), GetAbsY() + GetHeight(), GetWidth(), listHeight, GetWindowColor(), 1);
    } else if (GetDrawSprite()) {
        s->DrawSpriteStretchedColor(GetDrawSprite(), {l, top, r, bottom}, GetWindowColor());
    } else {
        s->FillRect({l, top, r, bottom}, GetWindowColor());
        // Four strips one pixel thick, laid inside the rectangle so that the border does not
        // enlarge the list.
        if (borderColor) {
            const uint32_t border = FadeColour(borderColor, fade);
            s->FillRect({l, top, r, top + 1.0f}, border);
            s->FillRect({l, bottom - 1.0f, r, bottom}, border);
            s->FillRect({l, top, l + 1.0f, bottom}, border);
            s->FillRect({r - 1.0f, top, r, bottom}, border);
        }
    }
    if (!fontValid)
        return;
    const float step = static_cast<float>(ItemStep());
    if (hotItem >= 0 && hotItem < items.Count()) {
        const float hy = top + static_cast<float>(listMargin) + static_cast<float>(hotItem) * step;
        // The highlight's alpha is scaled by the window's, the top byte of its colour, so that it
        // fades along with the window.
        s->FillRect({l + static_cast<float>(highlightInset), hy, r - static_cast<float>(highlightInset), hy + step},
                    ScaleAlpha(highlightColor, GetWindowColor() >> 24));
    }
    s->PushTextClip(GetAbsX(), GetAbsY() + GetHeight(), GetWidth(), listMargin + listHeight);
    float y = top + static_cast<float>(listMargin);
    for (const ComboBoxItem& item : items) {
        // Spacing goes above and below each line. With a spacing of 1 and a line height of 16, the
        // texts start 1, 19 and 37 pixels below the margin.
        y += static_cast<float>(itemSpacing);
        DrawControlText(s, this, textScale, l + static_cast<float>(textInset), y, GetTextColor(), item.text.c_str());
        y += static_cast<float>(itemSpacing + lineHeight);
    }
    s->PopTextClip();
}

void ComboBox::Scale(float sx, float sy)
{
    Window::Scale(sx, sy);
    // Results are cut to whole pixels, so scaling does not reverse exactly: 5 halved is 2, and
    // doubled again 4.
    auto by = [](int32_t v, float f) { return static_cast<int32_t>(static_cast<float>(v) * f); };
    buttonOffset[0] = by(buttonOffset[0], sx);
    buttonSize[0] = by(buttonSize[0], sx);
    highlightInset = by(highlightInset, sx);
    textInset = by(textInset, sx);
    buttonOffset[1] = by(buttonOffset[1], sy);
    buttonSize[1] = by(buttonSize[1], sy);
    listMargin = by(listMargin, sy);
    UpdateButtonPosition();
    layoutDirty = true;
}

Window* ComboBox::Clone()
{
    ComboBox* copy = new ComboBox();
    CopyTo(this, copy);
    copy->normalSprite = normalSprite;
    copy->focusedSprite = focusedSprite;
    copy->pushedSprite = pushedSprite;
    copy->disabledSprite = disabledSprite;
    copy->buttonSize[0] = buttonSize[0];
    copy->buttonSize[1] = buttonSize[1];
    copy->buttonOffset[0] = buttonOffset[0];
    copy->buttonOffset[1] = buttonOffset[1];
    copy->buttonRight = buttonRight;
    copy->dropSize = dropSize;
    copy->itemSpacing = itemSpacing;
    copy->textInset = textInset;
    copy->listMargin = listMargin;
    copy->highlightInset = highlightInset;
    copy->highlightColor = highlightColor;
    copy->backgroundColor = backgroundColor;
    copy->borderColor = borderColor;
    copy->textScale = textScale;
    // Worked out from the copied size and offsets, so those must be set first.
    copy->UpdateButtonPosition();
    return copy;
}

}  // namespace Vask
