// Edit and ListBox.
#include "Core/VScript.h"
#include "Platform/Os/Timer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/TemplateValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t CARET_BLINK_MS = 250;
constexpr int32_t WRAP_WORK_SIZE = 2048;

}  // namespace

// ---------------------------------------------------------------------------
// Edit

Edit::Edit()
{
    EnsureBuffer(maxTextLength + 4);
    caption[0] = '\0';
}

// Grows the caption buffer and keeps its text; it never shrinks one. The new storage is
// uninitialised, so its first byte becomes NUL in case there is no old caption to copy. Pointers
// into the old buffer are dead afterwards.
void Edit::EnsureBuffer(int32_t bytes)
{
    if (captionCapacity >= bytes)
        return;
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bytes));
    buffer[0] = '\0';
    if (caption)
        std::memcpy(buffer.get(), caption.get(), std::strlen(caption.get()) + 1);
    caption = std::move(buffer);
    captionCapacity = bytes;
}

int32_t Edit::TextLength() const { return caption ? static_cast<int32_t>(std::strlen(caption.get())) : 0; }

void Edit::SetMaxTextLength(int32_t n)
{
    maxTextLength = n > 0 ? n : 0;
    if (maxTextLength == 0)
        return;
    // Text, caret underscore and NUL need the limit plus 2 bytes. The text is cleared below
    // anyway, so the old buffer is dropped first and EnsureBuffer has nothing to copy.
    if (captionCapacity < maxTextLength + 2) {
        caption.reset();
        captionCapacity = 0;
        EnsureBuffer(maxTextLength + 4);
    }
    caption[0] = '\0';
}

// Keeps at most maxTextLength bytes and takes null as empty: with a limit of 5, "abcdefg" becomes
// "abcde". The buffer is sized for the full limit, so later typing needs no new allocation.
void Edit::SetText(const char* text)
{
    const int32_t length = std::min(text ? static_cast<int32_t>(std::strlen(text)) : 0, maxTextLength);
    EnsureBuffer(std::max(length, maxTextLength) + 2);
    if (length > 0)
        std::memcpy(caption.get(), text, static_cast<size_t>(length));
    caption[length] = '\0';
}

int32_t Edit::GetInt() const { return std::atoi(GetCaption()); }

bool Edit::Load(const VScriptNode& node)
{
    int32_t length;
    // The limit must be set first: SetMaxTextLength empties the text and would wipe the caption
    // that the template supplies.
    if (ReadInts(node, "maxTextLength", &length, 1))
        SetMaxTextLength(length);
    ReadBool(node, "numeric", &numeric);
    Window::Load(node);
    // A template caption is a text set from outside: it keeps to the
    // length, and the buffer keeps room for the caret.
    String text(GetCaption());
    SetText(text.c_str());
    return true;
}

void Edit::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

void Edit::ProcessInput(InputEvent& e, Server*)
{
    if (!caption)
        return;
    if (active) {
        // Text is single-byte: a character code beyond one byte is refused
        // rather than cut into another character.
        const int32_t c = e.character;
        const int32_t length = TextLength();
        // Control codes below 32 are refused, and a numeric box takes digits only, with no sign or
        // decimal point. New characters always go at the end.
        if (c > 31 && c < 256 && length < maxTextLength && (!numeric || (c >= '0' && c <= '9'))) {
            EnsureBuffer(length + 2);
            caption[length] = static_cast<char>(c);
            caption[length + 1] = '\0';
        }
        // One combined test, so an event that carries both the key and character 8 removes a
        // single character, not two.
        if (e.key == KEY_DELETE || e.key == KEY_BACKSPACE || e.character == 8) {
            const int32_t now = TextLength();
            if (now > 0)
                caption[now - 1] = '\0';
        }
    }
    if (e.buttons & INPUT_LEFT_PRESSED)
        active = Contains(e.x, e.y);
}

void Edit::Draw(Server* s)
{
    if (!caption || !FontValid(s, this))
        return;
    s->FlushQuads();
    ViewportClip clip;
    if (!clip.Begin(s, GetAbsX(), GetAbsY(), GetAbsX() + GetWidth(), GetAbsY() + GetHeight()))
        return;
    const UIClipRect savedClip = s->GetTextClip();
    s->SetTextClip({clip.left, clip.top, clip.right, clip.bottom});

    const uint32_t now = Os::GetMilliseconds();
    // A stamp of -1 means that blinking has not started. The unsigned difference stays right when
    // the clock wraps. With a stamp of 1000 the caret holds at 1250 and flips from 1251 on.
    if (blinkStamp == -1) {
        caretVisible = true;
        blinkStamp = static_cast<int32_t>(now);
    } else if (static_cast<uint32_t>(std::abs(static_cast<int32_t>(now - static_cast<uint32_t>(blinkStamp)))) >
               CARET_BLINK_MS) {
        blinkStamp = static_cast<int32_t>(now);
        caretVisible = !caretVisible;
    }

    // The buffer always has room for the underscore, whatever set the text.
    const int32_t length = TextLength();
    EnsureBuffer(length + 2);
    // In style 0 the caret is an underscore written over the NUL. It is measured even while
    // hidden, so aligned text does not shift as it blinks. The caption must be whole again on
    // return: the hidden phase cuts the underscore before drawing, the visible phase after it.
    const bool underscore = active && caretStyle == 0;
    if (underscore) {
        caption[length] = '_';
        caption[length + 1] = '\0';
    }
    int size[2];
    MeasureControlText(s, this, textScale, caption.get(), size);
    // In a box 100 wide, a text of 130 gets dx = -30, which keeps its last characters in view; a
    // text of 80 gets 20 when right-aligned and 10 when centred.
    int dx = 0;
    int dy = 0;
    // A text wider than the box shows its end; here right wins over centred.
    if (size[0] > GetWidth() || (GetTextFormat() & TEXT_RIGHT))
        dx = GetWidth() - size[0];
    else if (GetTextFormat() & TEXT_CENTER_X)
        dx = (GetWidth() - size[0]) / 2;
    if (GetTextFormat() != 0) {
        int unused;
        AlignInArea(GetTextFormat() & (TEXT_BOTTOM | TEXT_CENTER_Y), size, GetWidth(), GetHeight(), &unused, &dy);
    }
    if (underscore && !caretVisible)
        caption[length] = '\0';
    DrawControlText(s, this, textScale, static_cast<float>(GetAbsX() + dx), static_cast<float>(GetAbsY() + dy),
                    GetTextColor(), caption.get());
    s->FlushQuads();
    if (active && caretVisible) {
        caption[length] = '\0';
        // A positive style is the thickness in pixels of a bar that begins where the text ends and
        // is as wide as an underscore.
        if (caretStyle > 0) {
            int text[2];
            int bar[2];
            MeasureControlText(s, this, textScale, caption.get(), text);
            MeasureControlText(s, this, textScale, "_", bar);
            const float x = static_cast<float>(GetAbsX() + dx + text[0]);
            const float bottom = static_cast<float>(GetAbsY() + text[1]);
            s->FillRect({x, bottom - static_cast<float>(caretStyle), x + static_cast<float>(bar[0]), bottom},
                        GetTextColor());
            s->FlushQuads();
        }
    }
    s->SetTextClip(savedClip);
    clip.End();
}

Window* Edit::Clone()
{
    Edit* copy = new Edit();
    CopyTo(this, copy);
    copy->maxTextLength = maxTextLength;
    copy->numeric = numeric;
    copy->caretStyle = caretStyle;
    copy->active = true;
    copy->textScale = textScale;
    copy->EnsureBuffer(std::max(copy->TextLength(), maxTextLength) + 2);
    return copy;
}

// ---------------------------------------------------------------------------
// ListBox

bool ListBox::Load(const VScriptNode& node)
{
    ReadBool(node, "FormatWin", &formatWin);
    ReadBool(node, "ChatLike", &chatLike);
    return Window::Load(node);
}

void ListBox::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

int32_t ListBox::MeasureWidth(Server* s, const char* text)
{
    int size[2];
    MeasureControlText(s, this, textScale, text, size);
    return size[0];
}

// The offset is worked out once, for the width the box has now. In a box 200 wide, a text of 150
// gets 25 when centred or 50 when right-aligned; centring wins if both flags are set. Null text is
// stored as one space.
void ListBox::AddLine(const char* text, uint32_t colour, Server* s)
{
    int32_t offset = 0;
    if (GetTextFormat() != 0 && text && FontValid(s, this)) {
        const int32_t spare = GetWidth() - MeasureWidth(s, text);
        offset = (GetTextFormat() & TEXT_CENTER_X) ? spare / 2 : (GetTextFormat() & TEXT_RIGHT) ? spare : 0;
    }
    ListBoxLine line;
    line.text = text ? text : " ";
    line.colour = static_cast<int32_t>(colour);
    line.offset = offset;
    // With a limit, the lines form a ring and ringPosition is the next slot to write. For maxLines
    // 3 it is back at 0 after the third line; the fourth replaces slot 0 and leaves ringPosition
    // at 1, which is then the oldest line.
    if (maxLines > 0) {
        if (lines.Count() >= maxLines)
            lines[ringPosition] = line;
        else
            lines.Add(line);
        ringPosition = (ringPosition + 1) % maxLines;
    } else {
        lines.Add(line);
    }
    UpdateLayout(s);
}

// Breaks text at spaces and passes each piece to AddLine. Measuring and splitting write NULs into
// the text, hence the local copy, which cuts wrapped text after 2047 bytes. Text that is not
// wrapped keeps its full length.
void ListBox::AddText(const char* text, uint32_t colour, Server* s)
{
    if (!formatWin || !text || !FontValid(s, this)) {
        AddLine(text, colour, s);
        return;
    }
    char work[WRAP_WORK_SIZE];
    std::strncpy(work, text, WRAP_WORK_SIZE - 1);
    work[WRAP_WORK_SIZE - 1] = '\0';
    char* rest = work;
    // Each pass ends one line and moves rest past it.
    while (*rest && GetWidth() < MeasureWidth(s, rest)) {
        char* end = nullptr;
        bool ranOut = false;
        int32_t sum = 0;
        // Each word is measured with the spaces before it. In a box 100 wide, words of 40, 45 and
        // 30 add up to 115 at the third, so the line ends before it and holds the first two.
        for (char* word = rest; *word;) {
            char* p = word;
            while (*p == ' ')
                ++p;
            while (*p && *p != ' ')
                ++p;
            const char saved = *p;
            *p = '\0';
            const int32_t wordWidth = MeasureWidth(s, word);
            *p = saved;
            const bool last = *p == '\0';
            if (wordWidth >= GetWidth() && word == rest) {
                end = p;
                ranOut = last;
                break;
            }
            sum += wordWidth;
            // The last word also ends the line: the whole rest was found too wide, even if the
            // widths of its separate words add up to less.
            if (sum > GetWidth() || last) {
                end = word;
                break;
            }
            word = p;
        }
        // A line that would come out empty takes its first word instead, so
        // that every pass moves on.
        if (!end || end == rest) {
            end = rest;
            while (*end == ' ')
                ++end;
            while (*end && *end != ' ')
                ++end;
            ranOut = *end == '\0';
        }
        // A NUL means the text is used up, and stepping past it would leave the string. A space is
        // swallowed by the break.
        const char separator = *end;
        *end = '\0';
        AddLine(rest, colour, s);
        if (ranOut || separator == '\0')
            return;
        rest = end + 1;
    }
    AddLine(rest, colour, s);
}

void ListBox::Clear(Server* s)
{
    lines.Reset();
    ringPosition = 0;
    UpdateLayout(s);
}

// Ten lines of 16 in a box 100 high give visibleLineCount 7, which counts a partly shown line, and
// maxScroll 160 - 100 + 1 = 61. Without a valid font the earlier values stand.
void ListBox::UpdateLayout(Server* s)
{
    if (!FontValid(s, this))
        return;
    const int32_t fontLine = s->GetFont(GetFont())->lineHeight;
    if (lineHeight == 0 || lineHeight != fontLine)
        lineHeight = ControlLineHeight(s, this, textScale);
    if (lineHeight <= 0)
        lineHeight = 1;
    visibleLineCount = GetHeight() / lineHeight + 1;
    const int32_t total = lines.Count() * lineHeight;
    maxScroll = total < GetHeight() ? 0 : total - GetHeight() + 1;
    // Chat mode returns to the newest line at every layout, even when the user had scrolled up.
    if (chatLike)
        scrollOffset = maxScroll;
    UpdateVisibleLines();
}

// Clamps the scroll offset, so callers such as PageUp may overshoot, and turns it into a half-open
// range of lines. Offset 61 with lines of 16 gives firstLine 3 and pixelOffset 13.
void ListBox::UpdateVisibleLines()
{
    scrollOffset = std::clamp(scrollOffset, 0, std::max(maxScroll, 0));
    const int32_t step = std::max(lineHeight, 1);
    firstLine = scrollOffset / step;
    pixelOffset = scrollOffset % step;
    endLine = std::min(firstLine + visibleLineCount + 1, lines.Count());
}

void ListBox::ScrollToTop()
{
    scrollOffset = 0;
    UpdateVisibleLines();
}

void ListBox::ScrollToBottom()
{
    scrollOffset = maxScroll;
    UpdateVisibleLines();
}

void ListBox::PageUp()
{
    scrollOffset -= GetHeight();
    UpdateVisibleLines();
}

void ListBox::PageDown()
{
    scrollOffset += GetHeight();
    UpdateVisibleLines();
}

// Index 0 is the oldest line. While the ring is still filling, the modulo cancels ringPosition:
// with 2 lines and ringPosition 2, index 1 gives 3 % 2 = 1.
const ListBoxLine* ListBox::DisplayLine(int32_t index) const
{
    const int32_t count = lines.Count();
    if (index < 0 || index >= count)
        return nullptr;
    const int32_t ring = maxLines > 0 ? ringPosition : 0;
    return &lines[(ring + index) % count];
}

void ListBox::Draw(Server* s)
{
    const int32_t count = lines.Count();
    if (count == 0 || !FontValid(s, this))
        return;
    int32_t y = GetAbsY() - pixelOffset;
    // A chat with few lines sits at the bottom: three lines of 16 in a box 100 high start 52
    // pixels down.
    if (chatLike && count < visibleLineCount)
        y += GetHeight() - count * lineHeight;
    ViewportClip clip;
    if (!clip.BeginWindow(s, this))
        return;
    // Opacity comes from the window's text colour; the alpha byte stored with the line is ignored.
    const uint32_t alpha = GetTextColor() & 0xFF000000;
    for (int32_t i = firstLine; i < endLine; ++i) {
        const ListBoxLine* line = DisplayLine(i);
        DrawControlText(s, this, textScale, static_cast<float>(GetAbsX() + line->offset), static_cast<float>(y),
                        (static_cast<uint32_t>(line->colour) & 0x00FFFFFF) | alpha, line->text.c_str());
        y += lineHeight;
    }
    clip.EndWindow();
}

Window* ListBox::Clone()
{
    ListBox* copy = new ListBox();
    CopyTo(this, copy);
    copy->formatWin = formatWin;
    copy->chatLike = chatLike;
    copy->textScale = textScale;
    return copy;
}

}  // namespace Vask
