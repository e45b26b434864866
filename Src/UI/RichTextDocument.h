#pragma once
// A rich-text document: a text file whose lines flow together, with commands
// in angle brackets for line breaks, colours, links, tabs and inline
// sprites. It is parsed once into elements, laid out into lines for a width,
// alignment and font (word wrap, floating images, left, right, centred or
// justified lines) and rendered each frame into a view, recording the screen
// rectangles of its links for the RichText control.
//
//   <br>                 line break
//   <col=ff0000> </col>  text colour from here on, back to the default
//   <l=target> </l>      a link; the target "$back" goes back
//   <sp>                 the following text keeps its leading spaces
//   <tab>                four space widths
//   <img=name,ALIGN,left,top,right,bottom>  a sprite; ALIGN is BOT (the
//                        line grows upwards), MID (centred on the line), JST
//                        (floats at the line's start) or anything else (the
//                        line grows to the image's height)
//   <t> </t>             accepted, no effect
#include "Core/ChunkPool.h"
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Server;
class Sprite;
class TextScript;

enum RichTextCommand : int32_t {
    RT_NONE = 0,
    RT_BREAK = 1,
    RT_COLOUR = 2,
    RT_LINK = 3,
    RT_LINK_END = 4,
    RT_KEEP_SPACES = 5,
    RT_LINE_HEAD = 6,  // layout only
    RT_OFFSET = 7,     // layout only
    RT_TAB = 8,
    RT_IMAGE = 9,
    RT_T = 10,
    RT_T_END = 11,
    RT_COLOUR_END = 12,
};

enum RichTextAlign : int32_t {
    RT_ALIGN_LEFT = 0,
    RT_ALIGN_RIGHT = 1,
    RT_ALIGN_CENTRE = 2,
    RT_ALIGN_JUSTIFY = 3,
};

enum RichTextImageAlign : int32_t {
    RT_IMAGE_NONE = 0,
    RT_IMAGE_BOTTOM = 1,
    RT_IMAGE_MIDDLE = 2,
    RT_IMAGE_FLOAT = 3,
};

// Line-head flags.
constexpr uint32_t RT_LINE_BROKEN = 0x1;
constexpr uint32_t RT_LINE_IMAGE = 0x2;

constexpr int32_t RT_LINK_TARGET_SIZE = 128;
constexpr int32_t RT_LINK_RECTS = 10;
constexpr int32_t RT_COMMAND_LIMIT = 255;

// One parsed element, or its copy in a laid-out line.
struct RichTextElement {
    RichTextElement* m_pNext = nullptr;
    RichTextElement* m_pPrev = nullptr;
    int32_t command = RT_NONE;
    // col: colour; l: link index; img: alignment; tab and offset: pixels;
    // line head: the colour at the line's start.
    int32_t value = 0;
    // img: box width (low 16 bits) and height (high 16 bits), scaled by the
    // layout; line head: the vertical text offset.
    uint32_t box = 0;
    // img: left (low 16 bits) and top (high 16 bits) margins; line head: the
    // line height.
    uint32_t imageOffset = 0;
    uint32_t unscaledBox = 0;
    // The text after the command, in the working text; null when empty.
    char* text = nullptr;
    // The measured text width; -1 on a line's first element while the line
    // is known to end at a "br"; line head: the line width.
    int32_t width = 0;
    Sprite* sprite = nullptr;  // img: held by the document's image list
    uint32_t lineFlags = 0;    // line head
};

struct RichTextLinkRect {
    int32_t x0, y0, x1, y1;
};

struct RichTextLink {
    char target[RT_LINK_TARGET_SIZE] = {};
    RichTextLinkRect rects[RT_LINK_RECTS] = {};
    int32_t rectCount = 0;
    bool hasRects = false;
    bool hovered = false;
};

using RichTextLine = IntrusiveChain<RichTextElement>;

class RichTextDocument : public RefObject {
public:
    RichTextDocument();
    ~RichTextDocument() override;

    // Reads the file as a text script; false (and the document as it was)
    // when it cannot be read.
    bool Load(const char* path);
    // Replaces the document by the text of a script's lines (what Load does
    // with a file).
    void Parse(const TextScript& script);
    void Clear();
    void Layout(int32_t width, int32_t alignment, int32_t font);
    void Render(Server* server, int32_t x, int32_t y, int32_t scrollY, int32_t viewHeight, uint32_t alpha);
    void RenderSmooth(Server* server, float x, float y, float scrollY, float viewHeight, uint32_t alpha);
    int32_t GetTotalHeight() const;
    void SetLinkColors(uint32_t link, uint32_t hovered)
    {
        linkColor = link;
        hoveredLinkColor = hovered;
    }
    void SetScale(bool on, float sx, float sy, float images)
    {
        scaled = on;
        textScaleX = sx;
        textScaleY = sy;
        imageScale = images;
    }
    void ClearLinkStates();
    const char* GetPath() const { return filePath.c_str(); }
    int32_t GetLineCount() const { return lines.Count(); }
    const RichTextLine& GetLine(int32_t i) const { return lines[i]; }
    int32_t GetLinkCount() const { return links.Count(); }
    RichTextLink& GetLink(int32_t i) { return links[i]; }

    std::unique_ptr<char[]> workingText;
    std::unique_ptr<char[]> backupText;
    int32_t textSize = 0;
    int32_t font = 0;
    int32_t defaultLineHeight = 0;
    bool hasImages = false;
    GrowArray<RichTextElement> elements{32};
    GrowArray<RichTextLine> lines{256};
    ChunkPool<RichTextElement> lineElements{128};
    GrowArray<RichTextLink> links{24};
    GrowArray<SharedRef<Sprite>> images{8};  // one reference per img element
    uint32_t hoveredLinkColor = 0xFFFF0000;
    uint32_t linkColor = 0xFFFFFFFF;
    uint32_t defaultTextColor = 0xFFFFFFFF;
    String filePath;
    bool scaled = false;
    float textScaleX = 1.0f;
    float textScaleY = 1.0f;
    float imageScale = 1.0f;

private:
    struct LayoutState;
    struct RenderState;

    // Reads one command at '<'; false when the '<' is ordinary text. end
    // receives the '>' that closes it.
    bool ParseCommand(const char* at, const char** end, RichTextElement* element);
    int32_t Measure(Server* server, const char* text) const;
    int32_t MeasureSpan(Server* server, char* begin, char* end) const;
    RichTextElement* Append(LayoutState& st, const RichTextElement& source, char* text);
    void NewLine(LayoutState& st);
    void Place(Server* server, LayoutState& st, const RichTextElement& element);
    void BuildHeads(Server* server, int32_t width, int32_t alignment);
    void Justify(Server* server, int32_t width);
    template <class Pos>
    void RenderLines(Server* server, Pos x, Pos y, Pos scrollY, Pos viewHeight, uint32_t alpha, bool smooth);
};

}  // namespace Vask
