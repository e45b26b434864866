// Rich text: commands parsed (malformed ones shown as text with a warning),
// lines laid out and checked by the positions of their texts (breaks, word
// wrap, floating images, alignments), links given a rectangle per line when
// drawn, a page drawn and read back, and the RichText control's links,
// history, cross-fade and scrolling.
#include "ControlTestSupport.h"

#include "Core/ChunkPool.h"
#include "UI/Font.h"
#include "UI/RichText.h"
#include "UI/RichTextDocument.h"
#include "UI/Sprite.h"

#include <fstream>
#include <string>

namespace {

using namespace Vask;
using UITest::ControlTest;

struct Placed {
    std::string text;
    int32_t x;
    bool operator==(const Placed& o) const { return text == o.text && x == o.x; }
};

std::ostream& operator<<(std::ostream& out, const Placed& p) { return out << "'" << p.text << "'@" << p.x; }

class RichTextTest : public ControlTest {
protected:
    // Writes a page (lines joined by CR LF) to the scratch folder.
    std::string Page(const char* name, const std::vector<std::string>& lines)
    {
        const std::string path = scratch->File(name);
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
        return path;
    }
    RichTextDocument* Laid(const std::vector<std::string>& lines, int32_t width, int32_t alignment = RT_ALIGN_LEFT)
    {
        doc = new RichTextDocument();
        EXPECT_TRUE(doc->Load(Page("page.rtf", lines).c_str()));
        doc->Layout(width, alignment, 0);
        return doc;
    }
    void TearDown() override
    {
        if (doc)
            doc->Release();
        ControlTest::TearDown();
    }
    // Each line's texts with the x where they are drawn.
    static std::vector<std::vector<Placed>> Positions(const RichTextDocument* d)
    {
        std::vector<std::vector<Placed>> result;
        for (int32_t i = 0; i < d->GetLineCount(); ++i) {
            std::vector<Placed> line;
            int32_t x = 0;
            for (const RichTextElement* e = d->GetLine(i).Head(); e; e = e->m_pNext) {
                if (e->command == RT_OFFSET || e->command == RT_TAB)
                    x += e->value;
                if (e->command == RT_IMAGE && e->sprite)
                    x += static_cast<int32_t>(e->box & 0xFFFF);
                if (e->text && e->command != RT_LINE_HEAD) {
                    line.push_back({e->text, x});
                    x += e->width;
                }
            }
            result.push_back(line);
        }
        return result;
    }
    int W(const char* text)
    {
        int size[2];
        ui->MeasureText(0, text, size);
        return size[0];
    }
    int LineHeight() const { return ui->GetFont(0)->lineHeight; }

    RichTextDocument* doc = nullptr;
};

TEST_F(RichTextTest, CommandsParseAndMalformedOnesShowAsText)
{
    const std::string longCommand = "<" + std::string(300, 'x');
    Laid({"one<br>two", "three <COL=ff0000>red</col> <x>text", "bad <l=\"open>end", longCommand,
          "<img=nothing,JST>after"},
         10000);
    const auto lines = Positions(doc);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[0][0].text, "one");
    // A file line goes on after one space; COL is the colour command; an
    // unknown name, an unclosed quote and an over-long command stay text.
    std::string second;
    for (const Placed& p : lines[1])
        second += p.text;
    EXPECT_EQ(second, "two three red <x>text bad <l=\"open>end " + longCommand + " after");
    bool red = false;
    for (const RichTextElement& e : doc->elements)
        red = red || (e.command == RT_COLOUR && e.value == static_cast<int32_t>(0xFFFF0000u));
    EXPECT_TRUE(red);
    EXPECT_EQ(doc->GetLinkCount(), 0);
    EXPECT_TRUE(capture->log.Contains("WARNING: Invalid richtext command argument '\"open'"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Invalid richtext command 'xxxx"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Rich text image 'nothing' not found"));
    // The missing image takes no space: "after" follows the long word at once.
    const Placed& after = lines[1].back();
    const Placed& before = lines[1][lines[1].size() - 2];
    EXPECT_EQ(after.text, "after");
    EXPECT_EQ(after.x, before.x + W(before.text.c_str()));

    // A file that cannot be read leaves the document as it was.
    EXPECT_FALSE(doc->Load(scratch->File("missing.rtf").c_str()));
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to parse file"));
    EXPECT_EQ(doc->GetLineCount(), 2);
}

TEST_F(RichTextTest, LinesBreakAndWrapAtTheWidth)
{
    const int width = W("delta epsilon") + 2;
    ASSERT_LE(W("alpha beta"), width);
    ASSERT_GT(W("alpha beta gamma"), width);
    Laid({"alpha beta gamma<br>", "Supercalifragilistic delta", "epsilon"}, width);
    // The space that ends a file line does not push "epsilon" onto a line
    // of its own.
    const std::vector<std::vector<Placed>> expected = {
        {{"alpha beta", 0}},
        {{"gamma", 0}},
        {{"Supercalifragilistic", 0}},  // wider than the width: alone on its line
        {{"delta epsilon", 0}},
    };
    EXPECT_EQ(Positions(doc), expected);
    EXPECT_GT(W("Supercalifragilistic"), width);
    EXPECT_EQ(doc->GetTotalHeight(), 4 * LineHeight());
    // The line ended by "br" says so; the others do not.
    EXPECT_TRUE(doc->GetLine(1).Head()->lineFlags & RT_LINE_BROKEN);
    EXPECT_FALSE(doc->GetLine(0).Head()->lineFlags & RT_LINE_BROKEN);
    doc->Release();

    // A tab is four spaces; sp keeps the leading spaces of a line's text.
    Laid({"<tab>in<br><sp>  kept<br>  dropped"}, 1000);
    const auto lines = Positions(doc);
    EXPECT_EQ(lines[0][0].x, 4 * W(" "));
    EXPECT_EQ(lines[1][0].text, "  kept");
    EXPECT_EQ(lines[2][0].text, "dropped");
}

TEST_F(RichTextTest, FloatingImageIndentsTheLinesBesideIt)
{
    // The star is 16 x 16; margins make its box 20 wide and as high as a
    // case asks. Every line the box reaches into starts after it, the
    // image's own line included; the lines below it start at 0.
    const int lh = LineHeight();
    ASSERT_GE(lh, 16);
    struct Case {
        const char* what;
        int boxHeight;
        size_t linesBeside;
    };
    const Case cases[] = {
        {"three lines", 3 * lh, 3},
        {"two and a half lines", 2 * lh + lh / 2, 3},
        {"just over one line", lh + 1, 2},
        {"one line", lh, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int bottom = c.boxHeight - 16;
        ASSERT_LT(bottom, 256);
        const std::string image = "<img=star,JST,0,0,4," + std::to_string(bottom) + ">";
        const int width = 20 + W("word word") + 2;
        Laid({image + "word word word word word word word word word word"}, width);
        const auto lines = Positions(doc);
        ASSERT_GE(lines.size(), c.linesBeside + 1);
        for (size_t i = 0; i <= c.linesBeside; ++i)
            EXPECT_EQ(lines[i][0].x, i < c.linesBeside ? 20 : 0) << "line " << i;
        // Every line keeps within the width, beside the image or not.
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto& last = lines[i].back();
            EXPECT_LE(last.x + W(last.text.c_str()), width) << "line " << i;
        }
        EXPECT_TRUE(doc->GetLine(0).Head()->lineFlags & RT_LINE_IMAGE);
        EXPECT_EQ(static_cast<int>(doc->GetLine(0).Head()->imageOffset), lh);  // a float does not raise its line
        doc->Release();
        doc = nullptr;
    }

    // A BOT image raises its line and moves the text down to its bottom.
    Laid({"x<img=star,BOT,0,0,0,20>y"}, 1000);
    const RichTextElement* head = doc->GetLine(0).Head();
    EXPECT_EQ(static_cast<int>(head->imageOffset), 36);
    EXPECT_EQ(static_cast<int>(head->box), 36 - lh);
}

TEST_F(RichTextTest, AlignmentsPlaceLinesByTheirSlack)
{
    const int width = W("aa bb cc") + 10;
    const std::vector<std::string> text = {"aa bb cc dd ee<br>ff"};
    struct Case {
        int32_t alignment;
        const char* what;
    };
    for (const Case c : {Case{RT_ALIGN_RIGHT, "right"}, Case{RT_ALIGN_CENTRE, "centred"}}) {
        Laid(text, width, c.alignment);
        const auto lines = Positions(doc);
        const int32_t lineWidth = doc->GetLine(0).Head()->width;
        const int32_t slack = width - lineWidth;
        EXPECT_EQ(lines[0][0].x, c.alignment == RT_ALIGN_RIGHT ? slack : slack / 2) << c.what;
        doc->Release();
        doc = nullptr;
    }

    // Justified: every full line ends exactly at the width; the line before
    // a break and the last line keep their spacing.
    Laid({"aa bb cc dd ee<br>ff gg hh ii jj kk ll mm nn"}, width, RT_ALIGN_JUSTIFY);
    const auto lines = Positions(doc);
    ASSERT_GE(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const RichTextElement* head = doc->GetLine(static_cast<int32_t>(i)).Head();
        const bool keeps = (head->lineFlags & RT_LINE_BROKEN) || i + 1 == lines.size();
        const Placed& end = lines[i].back();
        if (keeps) {
            EXPECT_EQ(lines[i].size(), 1u) << i;  // not split at its gaps
            EXPECT_LT(end.x + W(end.text.c_str()), width) << i;
        } else {
            EXPECT_GT(lines[i].size(), 1u) << i;
            EXPECT_EQ(end.x + W(end.text.c_str()), width) << i;
        }
    }
    EXPECT_TRUE(doc->GetLine(1).Head()->lineFlags & RT_LINE_BROKEN);
}

TEST_F(RichTextTest, PageDrawsColoursLinksAndImagesHeadless)
{
    // Over the 64 x 64 screen: a red word, a link that wraps onto a second
    // line and a star below.
    doc = new RichTextDocument();
    ASSERT_TRUE(doc->Load(Page("draw.rtf", {"<col=ff0000>MM</col> <l=next.rtf>link wraps</l><br>",
                                            "<img=star,NONE>"})
                              .c_str()));
    doc->defaultTextColor = 0xFFFFFFFF;
    doc->SetLinkColors(0xFF00FF00, 0xFFFFFF00);
    const int width = W("MM link") + 2;
    doc->Layout(width, RT_ALIGN_LEFT, 0);
    ASSERT_EQ(doc->GetLineCount(), 3);
    const std::vector<uint32_t> pixels = DrawFrame([&] { doc->Render(ui, 0, 0, 0, 64, 255); });
    auto count = [&](int x0, int y0, int x1, int y1, uint32_t rgb) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = Pixel(pixels, x, y) & 0xFFFFFF;
                const bool match = ((p >> 16) > 0x80) == ((rgb >> 16) > 0x80) &&
                                   (((p >> 8) & 0xFF) > 0x80) == (((rgb >> 8) & 0xFF) > 0x80) &&
                                   ((p & 0xFF) > 0x80) == ((rgb & 0xFF) > 0x80);
                n += match ? 1 : 0;
            }
        return n;
    };
    const int lh = LineHeight();
    const int mm = W("MM");
    EXPECT_GT(count(0, 0, mm, lh, 0xFF0000), 10);           // the red word
    EXPECT_EQ(count(0, 0, mm, lh, 0x00FF00), 0);
    EXPECT_GT(count(mm, 0, width, lh, 0x00FF00), 10);       // "link" in the link colour
    EXPECT_GT(count(0, lh, W("wraps"), 2 * lh, 0x00FF00), 10);
    EXPECT_GT(count(0, 2 * lh, 16, 2 * lh + 16, 0xFFFF00), 60);  // the star

    // The link has one rectangle per line it covers.
    RichTextLink& link = doc->GetLink(0);
    EXPECT_STREQ(link.target, "next.rtf");
    ASSERT_TRUE(link.hasRects);
    ASSERT_EQ(link.rectCount, 2);
    EXPECT_EQ(link.rects[0].x0, mm + W(" "));
    EXPECT_EQ(link.rects[0].y0, 0);
    EXPECT_EQ(link.rects[1].x0, 0);
    EXPECT_EQ(link.rects[1].y0, lh);
    EXPECT_EQ(link.rects[1].x1, W("wraps"));

    // A link cut off at the end of a line, its text all on the next one,
    // still gets that line's rectangle.
    doc->Release();
    doc = new RichTextDocument();
    ASSERT_TRUE(doc->Load(Page("cut.rtf", {"MM <l=x>wraps</l>"}).c_str()));
    doc->Layout(W("MM wrap"), RT_ALIGN_LEFT, 0);
    ASSERT_EQ(doc->GetLineCount(), 2);
    DrawFrame([&] { doc->Render(ui, 0, 0, 0, 64, 255); });
    RichTextLink& cut = doc->GetLink(0);
    ASSERT_EQ(cut.rectCount, 1);
    EXPECT_EQ(cut.rects[0].x0, 0);
    EXPECT_EQ(cut.rects[0].y0, lh);
    EXPECT_EQ(cut.rects[0].x1, W("wraps"));
}

TEST_F(RichTextTest, ControlFollowsLinksAndGoesBackAndHome)
{
    const std::string second = Page("second.rtf", {"Second page <l=$back>back</l>"});
    const std::string third = Page("third.rtf", {"Third page"});
    const std::string first = Page("first.rtf", {"<l=" + second + ">next</l> <l=" + third + ">third</l> "
                                                 "<l=" + scratch->File("gone.rtf") + ">gone</l>"});
    RichText* view = Make<RichText>(0, 0, 64, 64);
    ASSERT_TRUE(view->SetText(first.c_str(), false));
    ASSERT_EQ(view->GetDocument()->GetLinkCount(), 3);
    EXPECT_EQ(view->maxScroll, 0);  // shorter than the window
    view->ScrollTo(50.0f);
    EXPECT_EQ(view->scrollPosition, 0);

    auto draw = [&](float dt) {
        DrawFrame([&] {
            ui->SetFrameTime(dt);
            view->Draw(ui);
        });
    };
    auto clickLink = [&](int index) {
        draw(0.016f);
        const RichTextLinkRect r = view->GetDocument()->GetLink(index).rects[0];
        Feed(view, At(r.x0 + 1, r.y0 + 1, INPUT_LEFT_PRESSED));
    };
    // Hovering lights the link up.
    draw(0.016f);
    const RichTextLinkRect r = view->GetDocument()->GetLink(0).rects[0];
    played.clear();
    Feed(view, At(r.x0 + 1, r.y0 + 1));
    EXPECT_EQ(view->hoveredLink, 0);
    EXPECT_TRUE(view->GetDocument()->GetLink(0).hovered);
    EXPECT_EQ(played, std::vector<int32_t>({UITest::SOUND_FOCUS}));

    // A link whose file is missing changes nothing.
    RichTextDocument* shown = view->GetDocument();
    clickLink(2);
    EXPECT_EQ(view->GetDocument(), shown);
    EXPECT_EQ(view->history.Count(), 0);
    EXPECT_FALSE(view->IsFading());

    // Following a link records the page and cross-fades for half a second;
    // clicks meanwhile are not link clicks.
    recorder.events.clear();
    clickLink(0);
    EXPECT_STREQ(view->GetDocument()->GetPath(), second.c_str());
    ASSERT_EQ(view->history.Count(), 1);
    EXPECT_STREQ(view->history[0].c_str(), first.c_str());
    EXPECT_TRUE(view->IsFading());
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>({RICHTEXT_EVENT_REPLACED}));
    draw(0.1f);
    Feed(view, At(2, 2, INPUT_LEFT_PRESSED));
    EXPECT_STREQ(view->GetDocument()->GetPath(), second.c_str());
    EXPECT_FALSE(view->HandleMessage(RICHTEXT_MSG_LOAD, reinterpret_cast<intptr_t>(third.c_str()), 1));
    draw(0.5f);
    EXPECT_FALSE(view->IsFading());

    // The back link returns and drops the entry.
    clickLink(0);
    EXPECT_STREQ(view->GetDocument()->GetPath(), first.c_str());
    EXPECT_EQ(view->history.Count(), 0);
    draw(1.0f);
    // With an empty history back does nothing.
    view->HandleMessage(RICHTEXT_MSG_BACK, 0, 0);
    EXPECT_STREQ(view->GetDocument()->GetPath(), first.c_str());

    // Two steps forward, then home: the first page, an empty history.
    clickLink(0);
    draw(1.0f);
    EXPECT_TRUE(view->HandleMessage(RICHTEXT_MSG_LOAD, reinterpret_cast<intptr_t>(third.c_str()), 1));
    draw(1.0f);
    EXPECT_EQ(view->history.Count(), 2);
    view->HandleMessage(RICHTEXT_MSG_HOME, 0, 0);
    EXPECT_STREQ(view->GetDocument()->GetPath(), first.c_str());
    EXPECT_EQ(view->history.Count(), 0);

    // A right press inside is reported.
    recorder.events.clear();
    Feed(view, At(10, 10, INPUT_RIGHT_PRESSED));
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>({RICHTEXT_EVENT_RIGHT_PRESS}));
}

TEST(ChunkPoolTest, ResetKeepsTheWholeCapacityInOneChunk)
{
    ChunkPool<int> pool(4);
    std::vector<int*> items;
    for (int i = 0; i < 10; ++i)
        items.push_back(pool.Take());
    EXPECT_EQ(pool.Total(), 12);
    EXPECT_EQ(pool.FullChunkCount(), 2);
    EXPECT_NE(items[3] + 1, items[4]);  // a new chunk began
    pool.Reset();
    EXPECT_EQ(pool.FullChunkCount(), 0);
    EXPECT_EQ(pool.Capacity(), 12);
    int* first = pool.Take();
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(pool.Take(), first + i);
    EXPECT_EQ(pool.FullChunkCount(), 0);
}

}  // namespace
