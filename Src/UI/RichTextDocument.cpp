/*
 * Turns a text file with commands in angle brackets into elements, breaks these into lines for a
 * given width and draws the lines. Load parses once; Layout may run again for another width, font
 * or scale, and must run before there are lines to render. Elements point into one shared
 * character buffer, which Layout cuts up with terminators and restores from a backup at its next
 * start. BuildHeads puts an element with height, width and colour before each line, on which
 * Justify and the rendering rely. Rendering also records the links' screen rectangles for hit
 * tests.
 */
#include "UI/RichTextDocument.h"

#include "Base/Log.h"
#include "Core/TextScript.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

struct CommandName {
    const char* name;
    int32_t id;
};

const CommandName COMMANDS[] = {
    {"br", RT_BREAK},          {"col", RT_COLOUR},     {"/col", RT_COLOUR_END}, {"\\col", RT_COLOUR_END},
    {"l", RT_LINK},            {"/l", RT_LINK_END},    {"\\l", RT_LINK_END},    {"sp", RT_KEEP_SPACES},
    {"tab", RT_TAB},           {"img", RT_IMAGE},      {"t", RT_T},             {"/t", RT_T_END},
    {"\\t", RT_T_END},
};

int32_t FindCommand(const char* name)
{
    for (const CommandName& command : COMMANDS)
        if (strcasecmp(command.name, name) == 0)
            return command.id;
    return -1;
}

// The word at p: leading spaces and the following other characters.
char* WordEnd(char* p)
{
    // Leading spaces count as part of the word, so "a bb" gives "a" and " bb", and the word widths
    // cover the gaps. A text that ends in spaces has a last word made of spaces alone.
    while (*p == ' ')
        ++p;
    while (*p && *p != ' ')
        ++p;
    return p;
}

// The end of the next gap at or after p: a run of spaces that follows a
// non-space character of the same text (seen carries that across calls);
// null when there is none.
char* NextGapEnd(char* p, bool& seen)
{
    while (*p) {
        if (*p != ' ') {
            seen = true;
            ++p;
            continue;
        }
        while (*p == ' ')
            ++p;
        // Spaces before the first other character are indentation, not a gap. In "ab  cd" the
        // result points at the c, in "ab " at the terminator.
        if (seen)
            return p;
    }
    return nullptr;
}

inline uint32_t PackPair(int32_t low, int32_t high)
{
    // Each half holds 0 to 65535: 40 and 25 pack to 1638440, and Low and High read them back
    // without a sign.
    return (static_cast<uint32_t>(low) & 0xFFFF) | (static_cast<uint32_t>(high) << 16);
}
inline int32_t Low(uint32_t v) { return static_cast<int32_t>(v & 0xFFFF); }
inline int32_t High(uint32_t v) { return static_cast<int32_t>(v >> 16); }

}  // namespace

RichTextDocument::RichTextDocument() = default;

RichTextDocument::~RichTextDocument()
{
    Clear();
    lineElements.FreeAll();
}

// ---------------------------------------------------------------------------
// Loading and parsing

bool RichTextDocument::Load(const char* path)
{
    TextScript script;
    if (!script.Load(path)) {
        LogMessage("WARNING: Failed to parse file %s", path ? path : "");
        return false;
    }
    filePath = path;
    Parse(script);
    return true;
}

void RichTextDocument::Clear()
{
    images.Clear();
    workingText.reset();
    backupText.reset();
    elements.Clear();
    lines.Clear();
    links.Clear();
    lineElements.Reset();
    textSize = 0;
    font = 0;
    defaultLineHeight = 0;
    hasImages = false;
}

void RichTextDocument::Parse(const TextScript& script)
{
    Clear();
    const uint32_t count = script.GetLineCount();
    int64_t size = 0;
    for (uint32_t i = 0; i < count; ++i)
        size += static_cast<int64_t>(std::strlen(script.GetLine(i))) + 1;
    // The output needs at most one byte per input byte, a space per line and the final terminator,
    // since a command of several characters becomes a single terminator. The lines "ab" and "c"
    // give a size of 5 and a buffer of 12 bytes, of which 6 are used.
    textSize = static_cast<int32_t>(2 * size + 2);
    workingText = std::make_unique<char[]>(textSize);
    backupText = std::make_unique_for_overwrite<char[]>(textSize);

    RichTextElement start;
    start.text = workingText.get();
    elements.Add(start);
    char* out = workingText.get();
    for (uint32_t i = 0; i < count; ++i) {
        // Indentation is dropped and a line end in the file becomes a space, so a paragraph may
        // span several lines of the file.
        const char* p = script.GetLine(i);
        while (*p == ' ')
            ++p;
        while (*p) {
            RichTextElement element;
            const char* close = nullptr;
            // The terminator ends the previous element's text and the new text starts right behind
            // it: with a br between ab and cd the buffer holds ab, a zero byte, then cd and a
            // space.
            if (*p == '<' && ParseCommand(p, &close, &element)) {
                *out++ = '\0';
                element.text = out;
                elements.Add(element);
                p = close + 1;
                continue;
            }
            *out++ = *p++;
        }
        *out++ = ' ';
    }
    *out = '\0';
    // Done last, because an element's first character is written only after the element was added.
    // Null marks a command with no text behind it.
    for (RichTextElement& element : elements)
        if (element.text && !element.text[0])
            element.text = nullptr;
    std::memcpy(backupText.get(), workingText.get(), static_cast<size_t>(textSize));
}

// Reads the command whose '<' is at the given position. On success close points at its '>' and
// element is filled; false leaves the '<' to be stored as ordinary text, which also happens to
// unknown commands.
bool RichTextDocument::ParseCommand(const char* at, const char** close, RichTextElement* element)
{
    const char* gt = at + 1;
    int32_t length = 0;
    while (*gt && *gt != '>' && length < RT_COMMAND_LIMIT) {
        ++gt;
        ++length;
    }
    if (!*gt)
        return false;  // the line ends first: an ordinary '<'
    if (*gt != '>') {
        LogMessage("WARNING: Invalid richtext command '%.*s' in %s", RT_COMMAND_LIMIT, at + 1, filePath.c_str());
        return false;
    }
    char command[RT_COMMAND_LIMIT + 1];
    std::memcpy(command, at + 1, static_cast<size_t>(length));
    command[length] = '\0';

    char* name = command;
    char* argument = nullptr;
    if (char* equals = std::strchr(command, '=')) {
        *equals = '\0';
        argument = equals + 1;
        while (*argument == ' ')
            ++argument;
        if (char* quote = std::strchr(argument, '"')) {
            char* end = std::strchr(quote + 1, '"');
            if (!end) {
                LogMessage("WARNING: Invalid richtext command argument '%s' in %s", argument, filePath.c_str());
                return false;
            }
            *end = '\0';
            argument = quote + 1;
        } else if (char* space = std::strchr(argument, ' ')) {
            *space = '\0';
        }
    }
    while (*name == ' ')
        ++name;
    if (char* space = std::strchr(name, ' '))
        *space = '\0';
    const int32_t id = FindCommand(name);
    if (id < 0)
        return false;

    element->command = id;
    const char* arg = argument ? argument : "";
    switch (id) {
    case RT_COLOUR: {
        // A missing or unreadable number leaves 0, which becomes opaque black; ff0000 becomes
        // 0xFFFF0000.
        unsigned int colour = 0;
        std::sscanf(arg, "%x", &colour);
        element->value = static_cast<int32_t>(colour | 0xFF000000u);
        break;
    }
    case RT_LINK: {
        RichTextLink link;
        // Targets longer than RT_LINK_TARGET_SIZE - 1 characters are cut. The element keeps the
        // link's index, which stays right however the array grows.
        std::strncpy(link.target, arg, RT_LINK_TARGET_SIZE - 1);
        element->value = links.Count();
        links.Add(link);
        break;
    }
    case RT_IMAGE: {
        // Up to six fields: sprite name, alignment and four margins. A field cannot be longer than
        // the whole argument, so it fits its buffer.
        char fields[6][RT_COMMAND_LIMIT + 1] = {};
        int32_t fieldCount = 0;
        for (const char* p = arg; fieldCount < 6;) {
            const char* comma = std::strchr(p, ',');
            const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
            std::memcpy(fields[fieldCount], p, n);
            fields[fieldCount++][n] = '\0';
            if (!comma)
                break;
            p = comma + 1;
        }
        const char* align = fields[1];
        element->value = strcasecmp(align, "BOT") == 0   ? RT_IMAGE_BOTTOM
                         : strcasecmp(align, "MID") == 0 ? RT_IMAGE_MIDDLE
                         : strcasecmp(align, "JST") == 0 ? RT_IMAGE_FLOAT
                                                         : RT_IMAGE_NONE;
        int32_t margins[4] = {0, 0, 0, 0};
        // Margins count only from two upwards: with a name, an alignment and one number they stay
        // 0. The mask keeps each between 0 and 255.
        if (fieldCount >= 4) {
            for (int32_t m = 0; m < fieldCount - 2; ++m)
                margins[m] = std::atoi(fields[m + 2]) & 0xFF;
        }
        Server* server = GetUIServer();
        Sprite* sprite = server ? server->FindSprite(fields[0]) : nullptr;
        // The command is still consumed when the sprite is missing: the method returns true with a
        // null sprite, and BuildHeads later turns the element into a plain one.
        if (!sprite) {
            LogMessage("WARNING: Rich text image '%s' not found in %s", fields[0], filePath.c_str());
            break;
        }
        images.Add(SharedRef<Sprite>::Share(sprite));
        element->sprite = sprite;
        hasImages = true;
        // A 32 by 16 sprite with margins 4, 2, 4, 2 gets a box of 40 by 20. The unscaled copy
        // stays untouched so that each Layout can scale from it.
        const int32_t w = margins[0] + static_cast<int32_t>(sprite->width) + margins[2];
        const int32_t h = margins[1] + static_cast<int32_t>(sprite->height) + margins[3];
        element->box = PackPair(w, h);
        element->unscaledBox = element->box;
        element->imageOffset = PackPair(margins[0], margins[1]);
        break;
    }
    default:
        break;
    }
    *close = gt;
    return true;
}

// ---------------------------------------------------------------------------
// Layout

// A floating image stands at the start of its line; the lines below it that
// its box still reaches start after it. Both passes keep the float's width
// and the height of it left below the line being built (0 once passed).
struct RichTextDocument::LayoutState {
    int32_t width = 0;
    int32_t x = 0;
    int32_t floatWidth = 0;
    int32_t floatRemaining = 0;
    bool besideFloat = false;  // the line being built starts after a float
    int32_t spaceWidth = 0;
};

int32_t RichTextDocument::Measure(Server* s, const char* text) const
{
    int size[2];
    if (scaled) {
        s->SetTextScale(textScaleX, textScaleY);
        s->MeasureTextScaled(font, text, size);
    } else {
        s->MeasureText(font, text, size);
    }
    return size[0];
}

int32_t RichTextDocument::MeasureSpan(Server* s, char* begin, char* end) const
{
    // The text is cut at end for the measuring and put back at once, so end must lie in the
    // writable buffer.
    const char saved = *end;
    *end = '\0';
    const int32_t w = Measure(s, begin);
    *end = saved;
    return w;
}

// Adds a copy of source to the last line, so a line must exist. The copy's list pointers are
// cleared before it joins that line, and an empty text becomes null.
RichTextElement* RichTextDocument::Append(LayoutState&, const RichTextElement& source, char* text)
{
    RichTextElement* element = lineElements.Take();
    *element = source;
    element->m_pNext = nullptr;
    element->m_pPrev = nullptr;
    element->text = text && text[0] ? text : nullptr;
    lines[lines.Count() - 1].PushBack(element);
    return element;
}

void RichTextDocument::NewLine(LayoutState& st)
{
    lines.Add(RichTextLine());
    // With lines of 20 and a float 50 high, 30 is left below the float's own line: the next line
    // sees 30 and leaves 10, the one after sees 10 and leaves 0, and the third starts at the left
    // edge again.
    st.besideFloat = st.floatRemaining > 0;
    st.x = st.besideFloat ? st.floatWidth : 0;
    st.floatRemaining = std::max(0, st.floatRemaining - defaultLineHeight);
}

// Puts the element's text on the current line and carries what does not fit to new lines, one
// piece per turn of the outer loop. With a width of 100 and words of 30, 40 and 40 on an empty
// line, the first two stay (70) and the third, which would reach 110, moves down.
void RichTextDocument::Place(Server* s, LayoutState& st, const RichTextElement& element)
{
    RichTextElement piece = element;
    char* text = element.text;
    while (text) {
        const int32_t textWidth = Measure(s, text);
        if (st.x + textWidth <= st.width) {
            Append(st, piece, text);
            st.x += textWidth;
            return;
        }
        int32_t running = st.x;
        char* rest = nullptr;
        for (char* word = text;;) {
            char* end = WordEnd(word);
            const int32_t wordWidth = MeasureSpan(s, word, end);
            const bool first = word == text;
            const bool last = *end == '\0';
            if (last && !first && end[-1] == ' ') {
                // Only the spaces that end the text pass the width: they are
                // dropped at the line's end anyway, so the text stays whole.
                Append(st, piece, text);
                st.x += textWidth;
                return;
            }
            if (wordWidth >= st.width && first && (st.x == 0 || st.x == st.floatWidth)) {
                // Too wide for any line: alone on this one.
                if (!last)
                    *end = '\0';
                Append(st, piece, text);
                NewLine(st);
                rest = last ? nullptr : end + 1;
                break;
            }
            // The whole text is known not to fit, so its last word moves down even if the summed
            // word widths would still fit. Beside a float a word may move down several times,
            // until the float has ended and the full width is free.
            if (last || running + wordWidth > st.width) {
                if (first) {
                    // The command still acts on this line; its text moves on.
                    Append(st, piece, nullptr);
                    rest = text;
                } else {
                    *word = '\0';
                    Append(st, piece, text);
                    rest = word + 1;
                }
                NewLine(st);
                break;
            }
            running += wordWidth;
            word = end;
        }
        // Later pieces carry no command, so a tab, link or image acts once, on the line of the
        // first piece.
        piece = RichTextElement();
        text = rest && rest[0] ? rest : nullptr;
    }
}

void RichTextDocument::Layout(int32_t width, int32_t alignment, int32_t fontIndex)
{
    Server* s = GetUIServer();
    if (!workingText || elements.Count() == 0 || !s || fontIndex < 0 || fontIndex >= s->GetFontCount())
        return;
    lines.Reset();
    lineElements.Reset();
    // Undoes the terminators that the previous layout wrote into the text; the elements' pointers
    // into the buffer stay valid.
    std::memcpy(workingText.get(), backupText.get(), static_cast<size_t>(textSize));
    font = fontIndex;

    int size[2];
    if (scaled) {
        s->SetTextScale(textScaleX, textScaleY);
        s->MeasureTextScaled(font, " ", size);
    } else {
        s->MeasureText(font, " ", size);
    }
    LayoutState st;
    st.width = width;
    st.spaceWidth = size[0];
    defaultLineHeight = size[1];

    lines.Add(RichTextLine());
    for (RichTextElement& element : elements) {
        switch (element.command) {
        case RT_BREAK: {
            RichTextLine& line = lines[lines.Count() - 1];
            // Marks the line as ended by a break, in a width field that is not measured yet;
            // BuildHeads turns the mark into RT_LINE_BROKEN, which keeps Justify off the line.
            if (line.Head())
                line.Head()->width = -1;
            NewLine(st);
            if (!element.text)
                continue;
            break;
        }
        case RT_TAB:
            // A fixed step of four spaces, not a tab stop: with a space of 5 it is 20 wherever it
            // stands.
            element.value = 4 * st.spaceWidth;
            st.x += element.value;
            break;
        case RT_IMAGE: {
            // Starts from the unscaled size, or repeated layouts would scale the box again and
            // again.
            element.box = element.unscaledBox;
            if (!element.sprite)
                break;
            if (scaled)
                element.box = PackPair(static_cast<int32_t>(imageScale * static_cast<float>(Low(element.unscaledBox))),
                                       static_cast<int32_t>(imageScale * static_cast<float>(High(element.unscaledBox))));
            const int32_t boxWidth = Low(element.box);
            st.x += boxWidth;
            if (element.value == RT_IMAGE_FLOAT) {
                // Below its own line.
                if (boxWidth > st.floatWidth || !st.besideFloat)
                    st.floatWidth = boxWidth;
                st.floatRemaining = std::max(st.floatRemaining, High(element.box) - defaultLineHeight);
            }
            break;
        }
        default:
            break;
        }
        if (element.text)
            Place(s, st, element);
        else
            Append(st, element, nullptr);
    }
    BuildHeads(s, width, alignment);
    if (alignment == RT_ALIGN_JUSTIFY)
        Justify(s, width);
}

// Finishes each line: trims its outer spaces, measures its texts and puts a head element in front
// with the line's height, text drop, natural width and starting colour. Thanks to that colour,
// rendering can skip lines above the view without walking their elements.
void RichTextDocument::BuildHeads(Server* s, int32_t width, int32_t alignment)
{
    const int32_t lineHeight = defaultLineHeight;
    int32_t floatWidth = 0;
    int32_t floatRemaining = 0;
    uint32_t colour = defaultTextColor;
    for (RichTextLine& line : lines) {
        RichTextElement* firstText = nullptr;
        RichTextElement* lastText = nullptr;
        for (RichTextElement* e = line.Head(); e; e = e->m_pNext) {
            if (!e->text)
                continue;
            if (!firstText)
                firstText = e;
            lastText = e;
        }
        if (firstText && firstText->command != RT_KEEP_SPACES) {
            while (*firstText->text == ' ')
                ++firstText->text;
        }
        if (lastText) {
            char* end = lastText->text + std::strlen(lastText->text);
            while (end > lastText->text + 1 && end[-1] == ' ')
                --end;
            *end = '\0';
        }

        // floatRemaining: the float's height left from this line's top.
        const bool besideFloat = floatRemaining > 0;
        int32_t height = lineHeight;
        int32_t x = besideFloat ? floatWidth : 0;
        int32_t above = 0;
        const bool broken = line.Head() && line.Head()->width == -1;
        bool holdsImage = false;
        bool holdsFloat = false;
        const uint32_t startColour = colour;
        for (RichTextElement* e = line.Head(); e; e = e->m_pNext) {
            switch (e->command) {
            case RT_COLOUR: colour = static_cast<uint32_t>(e->value); break;
            case RT_COLOUR_END: colour = defaultTextColor; break;
            case RT_TAB: x += e->value; break;
            case RT_IMAGE: {
                if (!e->sprite) {
                    e->command = RT_NONE;
                    break;
                }
                const int32_t boxWidth = Low(e->box);
                const int32_t boxHeight = High(e->box);
                x += boxWidth;
                // How far the text is lowered next to the image: for a box of 50 and lines of 20,
                // BOT gives 30 and MID 15, so the text ends level with the box or sits at its
                // middle.
                if (e->value == RT_IMAGE_BOTTOM)
                    above = std::max(above, boxHeight - lineHeight);
                else if (e->value == RT_IMAGE_MIDDLE)
                    above = std::max(above, (boxHeight - lineHeight) / 2);
                if (e->value == RT_IMAGE_FLOAT) {
                    if (boxWidth > floatWidth || !besideFloat)
                        floatWidth = boxWidth;
                    floatRemaining = std::max(floatRemaining, boxHeight);
                    holdsFloat = true;
                } else {
                    height = std::max(height, boxHeight);
                }
                holdsImage = true;
                break;
            }
            default:
                break;
            }
            if (e->text) {
                e->width = Measure(s, e->text);
                x += e->width;
            } else if (e->command != RT_LINE_HEAD) {
                e->width = 0;
            }
        }

        RichTextElement* head = lineElements.Take();
        *head = RichTextElement();
        // The head reuses fields: value is the colour at the line's start, box the text drop and
        // imageOffset the line height, the last two as plain numbers and not as packed pairs.
        head->command = RT_LINE_HEAD;
        head->value = static_cast<int32_t>(startColour);
        head->box = static_cast<uint32_t>(above);
        head->imageOffset = static_cast<uint32_t>(height);
        head->width = x;
        head->lineFlags = (broken ? RT_LINE_BROKEN : 0) | (holdsImage ? RT_LINE_IMAGE : 0);
        line.PushFront(head);

        // Right and centred lines move by their slack; a line beside a float
        // (not its own) moves past it whatever its alignment.
        const int32_t slack = width - x;
        // In a width of 300 a line of 240 has a slack of 60: right alignment moves it by 60,
        // centring by 30.
        int32_t offset = 0;
        if (alignment == RT_ALIGN_RIGHT)
            offset = slack;
        else if (alignment == RT_ALIGN_CENTRE)
            offset = slack / 2;
        if (besideFloat && !holdsFloat)
            offset += floatWidth;
        if (offset != 0) {
            RichTextElement* shift = lineElements.Take();
            *shift = RichTextElement();
            shift->command = RT_OFFSET;
            shift->value = offset;
            line.InsertAfter(head, shift);
        }
        // Reduced by the default line height even when an image makes the line taller, as in
        // NewLine, so both passes agree on which lines stand beside the float.
        floatRemaining = std::max(0, floatRemaining - lineHeight);
    }
}

// Widens the gaps between words until the line fills the width, by splitting texts at the gaps and
// giving the piece before each gap a larger width; rendering advances by that width.
void RichTextDocument::Justify(Server* s, int32_t width)
{
    int spaceSize[2];
    if (scaled)
        s->MeasureTextScaled(font, " ", spaceSize);
    else
        s->MeasureText(font, " ", spaceSize);
    const int32_t spaceWidth = spaceSize[0];
    for (int32_t i = 0; i < lines.Count(); ++i) {
        RichTextLine& line = lines[i];
        RichTextElement* head = line.Head();
        // Lines that end a paragraph (at a break or at the end of the text)
        // keep their natural spacing.
        if (!head || head->width == 0 || (head->lineFlags & RT_LINE_BROKEN) || i == lines.Count() - 1)
            continue;
        // Counted first, as the share of a gap depends on their number; the second walk has to
        // find the same gaps for the last one to get the remainder.
        int32_t gaps = 0;
        for (RichTextElement* e = head->m_pNext; e; e = e->m_pNext) {
            bool seen = false;
            for (char* p = e->text; p && (p = NextGapEnd(p, seen));)
                ++gaps;
        }
        const int32_t slack = width - head->width;
        if (gaps == 0 || slack <= 0)
            continue;
        // A slack of 32 over 5 gaps gives 6 to each of the first four and the remaining 8 to the
        // last, so no pixel is lost to the division.
        const int32_t perGap = slack / gaps;
        int32_t given = 0;
        int32_t gap = 0;
        for (RichTextElement* e = head->m_pNext; e; e = e->m_pNext) {
            if (!e->text)
                continue;
            bool seen = false;
            for (char* p = e->text; (p = NextGapEnd(p, seen));) {
                ++gap;
                const int32_t extra = std::min(gap == gaps ? slack - given : perGap, slack - given);
                given += extra;
                // The gap's last space is cut off here, so its width is added back by hand
                // together with the extra.
                p[-1] = '\0';
                e->width = Measure(s, e->text) + spaceWidth + extra;
                if (!*p)
                    break;
                RichTextElement* next = lineElements.Take();
                *next = RichTextElement();
                // The new piece has no command, as that stays on the first piece; its width is
                // replaced if it contains a gap itself.
                next->text = p;
                next->width = Measure(s, p);
                line.InsertAfter(e, next);
                e = next;
                seen = false;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Rendering

int32_t RichTextDocument::GetTotalHeight() const
{
    int32_t total = 0;
    for (const RichTextLine& line : lines) {
        const RichTextElement* head = line.Head();
        total += head && head->command == RT_LINE_HEAD ? static_cast<int32_t>(head->imageOffset) : defaultLineHeight;
    }
    return total;
}

void RichTextDocument::ClearLinkStates()
{
    for (RichTextLink& link : links) {
        // The stored rectangles are merely switched off. The next render turns on those of the
        // links it reaches, so a link outside the view cannot be hit.
        link.hasRects = false;
        link.hovered = false;
    }
}

namespace {

void AddLinkRect(RichTextLink& link, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (link.rectCount < RT_LINK_RECTS)
        link.rects[link.rectCount++] = {x0, y0, x1, y1};
    link.hasRects = true;
}

}  // namespace

// Walks the lines from the top, draws those in view and collects link rectangles in screen
// positions. The pair x and y is the window's corner; scrollY is added to y, so it is negative
// when scrolled down. Pos is int32_t or float, which decides whether positions keep fractions.
template <class Pos>
void RichTextDocument::RenderLines(Server* s, Pos x, Pos y, Pos scrollY, Pos viewHeight, uint32_t alpha, bool smooth)
{
    if (lines.Count() == 0 || font >= s->GetFontCount())
        return;
    const float screenW = static_cast<float>(s->GetRenderer()->GetWidth());
    const float screenH = static_cast<float>(s->GetRenderer()->GetHeight());
    if (scaled) {
        s->SetTextScale(textScaleX, textScaleY);
    }
    const uint32_t a = alpha << 24;
    auto withAlpha = [a](uint32_t c) { return (c & 0x00FFFFFF) | a; };
    auto drawText = [&](Pos px, Pos py, uint32_t colour, const char* text) {
        if (!scaled)
            s->DrawText(font, static_cast<float>(px), static_cast<float>(py), colour, text);
        else if (smooth)
            s->DrawTextScaledSmooth(font, static_cast<float>(px) / screenW, static_cast<float>(py) / screenH, colour,
                                    text);
        else
            s->DrawTextScaled(font, static_cast<float>(px) / screenW, static_cast<float>(py) / screenH, colour, text);
    };
    const float images = scaled ? imageScale : 1.0f;

    uint32_t colour = withAlpha(defaultTextColor);
    // The colour to return to when a link ends; colour commands inside a link change this one, so
    // the link keeps its own.
    uint32_t savedColour = colour;
    RichTextLink* link = nullptr;
    Pos linkX = 0;
    Pos linkY = 0;
    Pos lineTop = y + scrollY;
    Pos relative = scrollY;
    const Pos lh = static_cast<Pos>(defaultLineHeight);
    for (const RichTextLine& line : lines) {
        const RichTextElement* head = line.Head();
        const bool hasHead = head && head->command == RT_LINE_HEAD;
        const Pos height = static_cast<Pos>(hasHead ? static_cast<int32_t>(head->imageOffset) : defaultLineHeight);
        // With an offset of -50 and lines of 20, the first two end at -30 and -10 and are skipped;
        // the third ends at 10 and is drawn. Lines with images are still walked, since a floating
        // image can reach down into the view from a line above it.
        const bool aboveView = relative + height <= 0;
        if (aboveView && !(hasHead && (head->lineFlags & RT_LINE_IMAGE))) {
            lineTop += height;
            relative += height;
            continue;
        }
        Pos vOffset = 0;
        Pos px = x;
        for (const RichTextElement* e = head; e; e = e->m_pNext) {
            switch (e->command) {
            case RT_LINE_HEAD:
            case RT_COLOUR:
            case RT_COLOUR_END: {
                if (e->command == RT_LINE_HEAD)
                    vOffset = static_cast<Pos>(static_cast<int32_t>(e->box));
                const uint32_t c =
                    withAlpha(e->command == RT_COLOUR_END ? defaultTextColor : static_cast<uint32_t>(e->value));
                if (link)
                    savedColour = c;
                else
                    colour = c;
                break;
            }
            case RT_LINK:
                if (e->value >= 0 && e->value < links.Count()) {
                    link = &links[e->value];
                    link->rectCount = 0;
                    linkX = px;
                    linkY = lineTop + vOffset;
                    savedColour = colour;
                    colour = withAlpha(link->hovered ? hoveredLinkColor : linkColor);
                }
                break;
            case RT_LINK_END:
                if (link) {
                    AddLinkRect(*link, static_cast<int32_t>(linkX), static_cast<int32_t>(linkY),
                                static_cast<int32_t>(px), static_cast<int32_t>(linkY + lh + vOffset));
                    colour = savedColour;
                    link = nullptr;
                }
                break;
            case RT_OFFSET:
            case RT_TAB: px += static_cast<Pos>(e->value); break;
            case RT_IMAGE:
                if (e->sprite) {
                    const Pos left = px + static_cast<Pos>(static_cast<int32_t>(images * static_cast<float>(Low(e->imageOffset))));
                    const Pos top =
                        lineTop + static_cast<Pos>(static_cast<int32_t>(images * static_cast<float>(High(e->imageOffset))));
                    const Pos w = static_cast<Pos>(static_cast<int32_t>(images * static_cast<float>(e->sprite->width)));
                    const Pos h = static_cast<Pos>(static_cast<int32_t>(images * static_cast<float>(e->sprite->height)));
                    if (!aboveView || top + h >= y)
                        s->DrawSpriteStretchedColor(e->sprite,
                                                    {static_cast<float>(left), static_cast<float>(top),
                                                     static_cast<float>(left + w), static_cast<float>(top + h)},
                                                    a | 0x00FFFFFF);
                    px += static_cast<Pos>(Low(e->box));
                }
                break;
            default:
                break;
            }
            if (e->text && e->command != RT_LINE_HEAD) {
                // Text above the view is not drawn but still moves px, so an image behind it lands
                // in the right place.
                if (!aboveView)
                    drawText(px, lineTop + vOffset, colour, e->text);
                px += static_cast<Pos>(e->width);
            }
        }
        if (link) {
            // A link still open at the line's end gets a rectangle for this line, unless it has no
            // width here.
            if (linkX < px && linkY + lh + vOffset >= y)
                AddLinkRect(*link, static_cast<int32_t>(linkX), static_cast<int32_t>(linkY),
                            static_cast<int32_t>(px), static_cast<int32_t>(linkY + lh + vOffset));
            // The link goes on at the next line's start, also when its text
            // only begins there (a link cut at the end of a line).
            linkX = x;
            linkY = lineTop + lh + vOffset;
        }
        // The line that crosses the lower edge has been drawn by now; the ones after it lie
        // outside the view.
        if (relative + height > viewHeight)
            break;
        lineTop += height;
        relative += height;
    }
}

void RichTextDocument::Render(Server* s, int32_t x, int32_t y, int32_t scrollY, int32_t viewHeight, uint32_t alpha)
{
    RenderLines<int32_t>(s, x, y, scrollY, viewHeight, alpha, false);
}

// Float positions keep fractions of a pixel through the whole walk; the smooth text call is used
// only when the document is scaled.
void RichTextDocument::RenderSmooth(Server* s, float x, float y, float scrollY, float viewHeight, uint32_t alpha)
{
    RenderLines<float>(s, x, y, scrollY, viewHeight, alpha, true);
}

}  // namespace Vask
