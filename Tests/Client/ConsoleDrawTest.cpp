#include "Client/ConsoleTestSupport.h"
#include "UI/Font.h"
#include "UI/UITestSupport.h"

#include "Core/ConCommand.h"
#include "Core/ConsoleTestUtil.h"
#include "Core/DebugOverlay.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The console drawn on a real device (64 x 64, headless) with the
// interface's font, read back.
class ConsoleDraw : public UITest::UIServerTest {
protected:
    void TearDown() override
    {
        delete console;
        UIServerTest::TearDown();
    }
    Vask::Console* console = nullptr;
};

int Channel(uint32_t pixel, int shift)
{
    return static_cast<int>((pixel >> shift) & 0xFF);
}

TEST_F(ConsoleDraw, FramedTranslucentBoxWithThePrompt)
{
    ASSERT_TRUE(LoadFont());
    console = new Vask::Console(std::make_unique<ConsoleTest::FakeControls>());
    console->SetRect(4, 4, 60, 50);
    console->SetFont(0);
    console->SetTextColour(0xFFFFFFFF);
    const uint32_t blue = 0xFF0000FF;

    // Hidden: nothing is drawn.
    std::vector<uint32_t> pixels = DrawFrame([&] { console->Draw(); }, blue);
    EXPECT_EQ(Pixel(pixels, 30, 20) & 0xFFFFFF, blue & 0xFFFFFF);

    console->Show();
    pixels = DrawFrame([&] { console->Draw(); }, blue);
    // Inside: black at alpha 200 over blue leaves 55 of the blue.
    const uint32_t inside = Pixel(pixels, 40, 12);
    EXPECT_EQ(Channel(inside, 16), 0);
    EXPECT_EQ(Channel(inside, 8), 0);
    EXPECT_NEAR(Channel(inside, 0), 55, 2);
    // The one-pixel frame in the text colour, on all four sides.
    for (auto [x, y] : {std::pair{4, 20}, std::pair{59, 20}, std::pair{30, 4}, std::pair{30, 49}})
        EXPECT_EQ(Pixel(pixels, x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
    EXPECT_EQ(Pixel(pixels, 30, 3) & 0xFFFFFF, blue & 0xFFFFFF);
    EXPECT_EQ(Pixel(pixels, 61, 20) & 0xFFFFFF, blue & 0xFFFFFF);
    // The prompt ">" at (14, 50 - 5 - font height): some lit pixel there.
    const int fontHeight = ui->GetFont(0)->lineHeight;
    int lit = 0;
    for (int y = 45 - fontHeight; y < 45; ++y)
        for (int x = 14; x < 24; ++x)
            lit += Channel(Pixel(pixels, x, y), 8) > 128 ? 1 : 0;
    EXPECT_GT(lit, 3);

    // A font index the UI lacks is ignored.
    console->SetFont(3);
    EXPECT_EQ(console->GetFontIndex(), 0);
}

TEST_F(ConsoleDraw, ShowtexListsTheLoadedTexturesOnTheOutput)
{
    ASSERT_TRUE(LoadFont());
    VaskTest::RecordingSink output;
    Vask::ExecuteCommand("showtex", &output);
    ASSERT_GE(output.lines.size(), 3u);
    EXPECT_EQ(output.lines.front(), "Textures list:");
    bool font = false;
    for (const std::string& line : output.lines)
        font = font || line.find("Sans14.dds") != std::string::npos;
    EXPECT_TRUE(font);
}

TEST_F(ConsoleDraw, DebugOverlayGroupsItsLinesOnALightBox)
{
    ASSERT_TRUE(LoadFont());
    Vask::DebugOverlay overlay;
    overlay.AddText("b", "1", 0xFF000000);
    overlay.AddText("a", "2", 0xFF000000);
    overlay.AddText("b", "3", 0xFF000000);
    std::vector<uint32_t> pixels = DrawFrame([&] { overlay.Draw(); }, 0xFF000000);
    const auto& lines = overlay.GetLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "2");
    EXPECT_EQ(lines[1].text, "1");
    EXPECT_EQ(lines[2].text, "3");
    // White at alpha 125 over black, from (9, 9).
    EXPECT_NEAR(Channel(Pixel(pixels, 9, 9), 16), 125, 2);
    EXPECT_EQ(Pixel(pixels, 8, 9) & 0xFFFFFF, 0u);
    const int bottom = 3 * (ui->GetFont(0)->lineHeight + 2) + 9;
    EXPECT_NEAR(Channel(Pixel(pixels, 9, bottom - 1), 8), 125, 2);
    EXPECT_EQ(Pixel(pixels, 9, bottom) & 0xFFFFFF, 0u);
    overlay.Clear();
    EXPECT_TRUE(overlay.GetLines().empty());
}

}  // namespace
