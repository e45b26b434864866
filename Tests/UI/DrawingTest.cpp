// 2-D drawing through the batch, read back from a real device: rectangles,
// sprites and text, the flushing rules, fonts and the text clip.
#include "UITestSupport.h"

#include "RenderSystem/Texture.h"
#include "UI/Font.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <fstream>

namespace {

using UITest::UIServerTest;

// The rectangle is half open, so x1 and y1 are not counted. The row stride of 64 is fixed and
// nothing checks bounds, so pixels must be a full 64 x 64 frame and the corners must lie within
// it.
int CountLit(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1)
{
    int lit = 0;
    // Alpha is masked off because the cleared background reads back as opaque black, 0xFF000000,
    // and would otherwise count as lit.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            lit += (pixels[y * 64 + x] & 0x00FFFFFF) != 0 ? 1 : 0;
    return lit;
}

TEST_F(UIServerTest, FilledRectangleCoversExactlyItsPixels)
{
    // Right and bottom are exclusive: a rectangle from 10 to 20 lights pixels 10 to 19, ten each
    // way.
    const std::vector<uint32_t> pixels = DrawFrame([&] { ui->FillRect({10, 10, 20, 20}, 0xFF00FF00); });
    // An assertion rather than an expectation, since the loop below would index past the end of a
    // shorter frame.
    ASSERT_EQ(pixels.size(), 64u * 64u);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
            EXPECT_EQ(Pixel(pixels, x, y) & 0x00FFFFFF, inside ? 0x00FF00u : 0u) << x << "," << y;
        }
}

TEST_F(UIServerTest, BatchDrawsOncePerTextureChange)
{
    Vask::Sprite a;
    Vask::Sprite b;
    // The two sprites need different textures, or the alternating case would have no texture
    // change to count.
    a.Create("ui:Sprites.dds", 8, 8, 1);
    b.Create("ui:Fonts/Sans14.dds", 8, 8, 1);
    ASSERT_NE(a.texture, nullptr);
    ASSERT_NE(b.texture, nullptr);
    a.SetLayer(0, nullptr, nullptr);
    b.SetLayer(0, nullptr, nullptr);
    struct Case {
        const char* what;
        std::vector<Vask::Sprite*> sprites;
        uint32_t draws;
    };
    // A run ends when the texture changes or the frame ends. a, b, a, b has three changes and the
    // final flush, hence 4 draws; a, a, a has the final flush alone.
    const Case cases[] = {
        {"same texture", {&a, &a, &a}, 1},
        {"alternating", {&a, &b, &a, &b}, 4},
    };
    for (const Case& c : cases) {
        *Calls() = {};
        DrawFrame([&] {
            for (size_t i = 0; i < c.sprites.size(); ++i) {
                ui->DrawSprite(c.sprites[i], 4, 4, 0xFFFFFFFF);
                // The first lock of the frame discards and starts at vertex 0.
                if (i == 0) {
                    EXPECT_EQ(ui->GetRunStart(), 0u) << c.what;
                }
            }
        });
        EXPECT_EQ(Calls()->draws, c.draws) << c.what;
        // Later runs are appended to the same vertex buffer, so even four draws need a single
        // discard.
        EXPECT_EQ(Calls()->discardLocks, 1u) << c.what;
    }
}

TEST_F(UIServerTest, FullBufferStartsOverWithADiscard)
{
    *Calls() = {};
    DrawFrame([&] {
        for (int i = 0; i < 1100; ++i)  // 6600 vertices: more than one buffer
            ui->FillRect({0, 0, 1, 1}, 0xFFFFFFFF);
        // One buffer holds 1024 rectangles of 6 vertices, 6144 in all. The remaining 76 rectangles
        // start again at vertex 0 and leave 456 used; the count is read before the frame ends.
        EXPECT_EQ(ui->GetUsedVertices(), (1100u - 1024u) * 6u);
    });
    EXPECT_EQ(Calls()->discardLocks, 2u);
    // The full buffer is drawn before it is discarded, and the 76 left over are drawn at the end
    // of the frame.
    EXPECT_EQ(Calls()->draws, 2u);
}

TEST_F(UIServerTest, SpritesAndTextDrawHeadless)
{
    ASSERT_TRUE(LoadFont());
    ASSERT_TRUE(ui->LoadSpriteSet(1, UITest::DataFile("UI/Sprites.vaskvs").c_str()));
    Vask::Sprite* white = ui->FindSprite("WHITE");
    ASSERT_NE(white, nullptr);
    const std::vector<uint32_t> pixels = DrawFrame([&] {
        ui->DrawSprite(white, 40, 40, 0xFFFF0000);  // 16 x 16 tinted red
        ui->DrawText(0, 2, 2, 0xFFFFFFFF, "Hi");
    });
    // The sprite covers 40 to 55 on both axes, so 48 is well inside, while 39 and 56 below are the
    // first pixels beyond its left and right edges.
    EXPECT_EQ(Pixel(pixels, 48, 48) & 0x00FFFFFF, 0xFF0000u);
    EXPECT_EQ(Pixel(pixels, 39, 48) & 0x00FFFFFF, 0u);
    EXPECT_EQ(Pixel(pixels, 56, 48) & 0x00FFFFFF, 0u);
    // The threshold is loose so that the check does not depend on exact glyph shapes; the next one
    // makes sure that no text strays past x = 30.
    EXPECT_GT(CountLit(pixels, 0, 0, 30, 20), 10);
    EXPECT_EQ(CountLit(pixels, 30, 0, 64, 20), 0);
}

TEST_F(UIServerTest, TextMeasuresByAdvancesAndLines)
{
    ASSERT_TRUE(LoadFont());
    const Vask::Font* font = ui->GetFont(0);
    int size[2];
    // An empty text has no width but still takes up one line.
    ui->MeasureText(0, "", size);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], font->lineHeight);
    // The width is that of the widest line, here "abc", not the sum of both lines. The trailing
    // byte 1 has no advance and adds nothing.
    ui->MeasureText(0, "ab\nabc\x01", size);
    // The cast matters where char is signed: a code above 127 would otherwise become a negative
    // index.
    const auto advance = [&](char c) { return font->glyphs[uint8_t(c)].advance; };
    EXPECT_EQ(size[0], advance('a') + advance('b') + advance('c'));
    EXPECT_EQ(size[1], 2 * font->lineHeight);
    EXPECT_EQ(font->glyphs[1].advance, 0);
    EXPECT_NE(font->glyphs[0xE9].width, 0);  // codes above 127 have their own glyphs
    // The path differs from the font file's in letter case alone and must still find font 0; an
    // unknown name gives -1.
    EXPECT_EQ(ui->FindFont(UITest::DataFile("UI/FONTS/sans14.SFNT").c_str()), 0);
    EXPECT_EQ(ui->FindFont("other.sfnt"), -1);
}

// Text drawn scaled down so far that a full stop is less than a pixel high
// and wide still shows it, at every place between two pixels, whether the
// glyphs are snapped to pixels or not.
TEST_F(UIServerTest, AGlyphScaledBelowAPixelStillShows)
{
    ASSERT_TRUE(LoadFont());
    const Vask::Font* font = ui->GetFont(0);
    const Vask::Glyph& stop = font->glyphs[static_cast<uint8_t>('.')];
    // These two checks also keep the division below from having a zero divisor.
    ASSERT_GT(stop.width, 0);
    ASSERT_GT(stop.height, 0);
    // The full stop drawn 0.6 pixels big.
    const float scale = 0.6f / static_cast<float>(std::max(stop.width, stop.height));
    const float size = static_cast<float>(WIDTH);
    // The scale is passed as the line height in pixels over the screen size. For a stop 3 pixels
    // big, a line height of 16 and a screen of 64, scale is 0.2, the line is 3.2 pixels high and
    // 0.05 is passed.
    ui->SetTextScale(scale * static_cast<float>(font->lineHeight) / size,
                     scale * static_cast<float>(font->lineHeight) / size);
    // A quad 0.6 pixels wide is narrower than the gap between pixel centres, so at some offsets
    // plain rasterising would light nothing. The quarter-pixel steps probe for that.
    for (const bool smooth : {false, true})
        for (const float at : {20.0f, 20.25f, 20.5f, 20.75f}) {
            SCOPED_TRACE(testing::Message() << (smooth ? "smooth" : "snapped") << " at " << at);
            const std::vector<uint32_t> pixels = DrawFrame([&] {
                if (smooth)
                    ui->DrawTextScaledSmooth(0, at / size, at / size, 0xFFFFFFFF, ".");
                else
                    ui->DrawTextScaled(0, at / size, at / size, 0xFFFFFFFF, ".");
            });
            EXPECT_GT(CountLit(pixels, 0, 0, 64, 64), 0);
        }
}

TEST_F(UIServerTest, TextClipRemovesWholeGlyphsAndTexts)
{
    ASSERT_TRUE(LoadFont());
    struct Case {
        const char* what;
        float x;
        const char* text;
        // Six per glyph that is drawn, so 12 means two glyphs.
        uint32_t vertices;  // written by the text
    };
    const Case cases[] = {
        {"inside", 22, "ab", 12},
        {"right of the clip, later lines too", 41, "a\nb", 0},
        {"partly over the left edge: drawn whole", 14, "a", 6},
        {"left of the clip: skipped", -30, "aaa", 0},
        {"from left of the clip: the pen moves on into it", 0, "aaaa", 12},
        {"bytes below 32 draw nothing", 10, "\x01\x02", 0},
    };
    for (const Case& c : cases) {
        DrawFrame([&] {
            // Position and size, not corners: the clip spans x from 20 to 40. Text at 41 is
            // therefore outside, and so is its second line, which starts at the same x.
            ui->PushTextClip(20, 0, 20, 64);
            // Without this the text itself could take the frame's first lock, which restarts at
            // vertex 0, and the difference from the earlier count would be meaningless.
            ui->FillRect({0, 0, 1, 1}, 0);  // opens the batch
            const uint32_t before = ui->GetUsedVertices();
            ui->DrawText(0, c.x, 10, 0xFFFFFFFF, c.text);
            EXPECT_EQ(ui->GetUsedVertices() - before, c.vertices) << c.what;
            ui->PopTextClip();
        });
    }
}

TEST_F(UIServerTest, TextClipStackIntersectsAndRestores)
{
    ui->SetTextClip({0, 0, 64, 64});
    ui->PushTextClip(10, 10, 40, 40);
    // This clip spans 30 to 130 by 0 to 20. Cut by the 10 to 50 square already in force, it leaves
    // 30 to 50 by 10 to 20.
    ui->PushTextClip(30, 0, 100, 20);
    EXPECT_EQ(ui->GetTextClip().left, 30);
    EXPECT_EQ(ui->GetTextClip().top, 10);
    EXPECT_EQ(ui->GetTextClip().right, 50);
    EXPECT_EQ(ui->GetTextClip().bottom, 20);
    ui->PopTextClip();
    EXPECT_EQ(ui->GetTextClip().left, 10);
    EXPECT_EQ(ui->GetTextClip().bottom, 50);
    ui->PopTextClip();
    EXPECT_EQ(ui->GetTextClip().right, 64);
    // The statement runs in a child process, so deleting the capture there leaves this process's
    // own capture in place. Both pushes above have been popped, so the 33 start from the base
    // clip.
    EXPECT_EXIT(
        {
            delete capture;  // the message goes to standard error
            for (int i = 0; i < 33; ++i)
                ui->PushTextClip(0, 0, 1, 1);
        },
        ::testing::ExitedWithCode(255), "Server::PushTextClip\\(\\) -> Stack overflow.");
}

// A hand-made font: magic, two texts, line height 16, baseline 12, glyphs
// 32 to 255 of which 'A' is 5 x 7 with its top 12 above the baseline.
std::vector<uint8_t> HandMadeFont(int32_t lineHeight = 16, int32_t baseline = 12)
{
    // The texts are zero-terminated: "x" and an empty one.
    std::vector<uint8_t> bytes = {'S', 'F', 'N', 'T', 'x', 0, 0};
    // Little-endian, low byte first. The conversion to unsigned keeps the bit pattern of negative
    // values, so -1 is written as four 0xFF bytes.
    for (uint32_t value : {static_cast<uint32_t>(lineHeight), static_cast<uint32_t>(baseline)})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    // 224 records of 28 bytes follow the 15 bytes of header; apart from the one for 'A' they are
    // all zero.
    for (int code = 32; code < 256; ++code) {
        uint8_t glyph[28] = {};
        if (code == 'A') {
            glyph[0] = 5;   // width
            glyph[2] = 7;   // height
            glyph[6] = 12;  // top above the baseline
            glyph[8] = 6;   // advance
        }
        bytes.insert(bytes.end(), glyph, glyph + 28);
    }
    return bytes;
}

TEST_F(UIServerTest, FontFilesAreCheckedBeforeTheyReplaceAnything)
{
    const std::vector<uint8_t> good = HandMadeFont();
    const std::string path = scratch->File("hand.sfnt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                static_cast<std::streamsize>(good.size()));
    Vask::Font font;
    ASSERT_TRUE(font.Load(path.c_str(), "ui:Fonts/Sans14.dds"));
    EXPECT_EQ(font.lineHeight, 16);
    EXPECT_EQ(font.glyphs[uint8_t('A')].width, 5);
    // The offset is the baseline less the glyph's top: 12 - 12 = 0.
    EXPECT_EQ(font.glyphs[uint8_t('A')].yOffset, 0);  // top on the line's top
    EXPECT_EQ(font.glyphs[uint8_t('A')].advance, 6);

    // Glyph tops are lowered by the baseline in 16 bits and text is measured
    // in lines of the line height: both must fit 16 bits.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;  // null: refused without a message
    };
    // Cutting 30 bytes removes the last 28-byte record and 2 bytes of the one before. 32768 is one
    // more than a signed 16-bit value can hold.
    const Case cases[] = {
        {"cut glyph table", std::vector<uint8_t>(good.begin(), good.end() - 30), "is damaged"},
        {"text without end", {'S', 'F', 'N', 'T', 'x', 'y'}, "is damaged"},
        {"wrong magic", {'X', 'F', 'N', 'T', 0, 0}, nullptr},
        {"line height 2^31 - 1", HandMadeFont(INT32_MAX, 12), "has line height 2147483647 and baseline 12, beyond 16 bits"},
        {"negative line height", HandMadeFont(-1, 12), "has line height -1"},
        {"line height 32768", HandMadeFont(32768, 12), "has line height 32768"},
        {"baseline -2^31", HandMadeFont(16, INT32_MIN), "baseline -2147483648, beyond 16 bits"},
        {"baseline 40000", HandMadeFont(16, 40000), "baseline 40000"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a message left by an earlier one cannot satisfy the
        // check.
        capture->log.lines.clear();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        // Each case loads over the same font object, so the checks after it show that a refused
        // file leaves the earlier glyphs and texture untouched.
        EXPECT_FALSE(font.Load(path.c_str(), "ui:Fonts/Sans14.dds")) << c.what;
        EXPECT_EQ(font.glyphs[uint8_t('A')].width, 5) << c.what;  // the loaded font stays
        EXPECT_NE(font.texture, nullptr) << c.what;
        if (c.message)
            EXPECT_TRUE(capture->log.Contains(c.message)) << c.what;
        else
            EXPECT_TRUE(capture->log.lines.empty()) << c.what;
    }
    EXPECT_FALSE(ui->LoadFont(scratch->File("missing.sfnt").c_str(), "ui:Fonts/Sans14.dds"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Can't load font"));
    // Here the font file is good and the texture is missing, so the load fails at a later stage
    // than above. Neither failure may take up a font slot.
    EXPECT_FALSE(ui->LoadFont(UITest::DataFile("UI/Fonts/Sans14.sfnt").c_str(), "ui:none.dds"));
    EXPECT_TRUE(capture->log.Contains("Can't load texture ui:none.dds"));
    EXPECT_EQ(ui->GetFontCount(), 0);
}

TEST_F(UIServerTest, CursorAndDeviceLossKeepTheBatchWorking)
{
    ASSERT_TRUE(ui->LoadCursor(0, 0, 8, 8, "ui:Sprites.dds"));
    ui->SetCursor(0);
    ui->SetCursorColor(0xFF0000FF);
    input->cursorX = 30;
    input->cursorY = 30;
    ui->OnLostDevice();
    ui->OnResetDevice(dev);
    // The frame body is empty, so whatever is lit comes from the cursor that the frame draws by
    // itself.
    const std::vector<uint32_t> pixels = DrawFrame([] {});
    // One pixel left of the cursor position, still background.
    EXPECT_EQ(Pixel(pixels, 29, 33), 0xFF000000u);
    EXPECT_GT(CountLit(pixels, 30, 30, 38, 38), 0);
}

}  // namespace
