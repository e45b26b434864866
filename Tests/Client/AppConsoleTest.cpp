// The application's console as a player sees it: over the rendered frame,
// with the interface's font, taking typed lines that run as commands.
#include "AllocationWatch.h"
#include "AppFixture.h"

#include "Client/Console.h"
#include "Client/ConsoleControls.h"
#include "Core/ConVar.h"
#include "GameUI/GameUIService.h"
#include "GameUI/Hud.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Input/DInput.h"
#include "UI/Controls.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class AppConsole : public AppFixture {
protected:
    // The program with the game interface, which loads the interface's
    // fonts.
    void StartWithInterfaceData(std::vector<std::string> args)
    {
        Vask::g_GameUILink.Install(Vask::GetGameUILink());
        Vask::g_HudLink.Install(&Vask::GameUI::GetHud());
        UseDemoData({"UI", "engine.vaskvs"});
        StartApp(std::move(args));
    }

    void Frame() { app->Tick(0.0f); }
    // One frame with a key pressed or a character typed.
    void Key(int16_t key)
    {
        Vask::GetInputServer()->pressedKeys.Push(key);
        Frame();
    }
    void Type(const char* text)
    {
        for (const char* c = text; *c; ++c) {
            Vask::GetInputServer()->typedChars.Push(*c);
            Frame();
        }
    }
    // The console key of the default input context.
    void ToggleConsole()
    {
        Vask::InputBinding binding;
        binding.action = 3;
        binding.state = 1;
        app->OnDefaultInput(&binding);
    }
    std::string LastListLine() const
    {
        const auto* list = static_cast<const Vask::ListBox*>(app->GetConsole()->GetControls()->GetList());
        const Vask::ListBoxLine* line = list->DisplayLine(list->LineCount() - 1);
        return line ? line->text.c_str() : "";
    }
};

TEST_F(AppConsole, OpensOverTheFrameAndRunsTypedLines)
{
    WriteVideo("red.avi", 255, 0, 0, 4.0f, 64, 48);
    StartWithInterfaceData({"-windowed", "-console"});
    Vask::Console* console = app->GetConsole();
    ASSERT_NE(console, nullptr);
    ASSERT_NE(console->GetControls(), nullptr);
    ASSERT_GT(Vask::GetUIServer()->GetFontCount(), 0);
    EXPECT_EQ(console->GetFontIndex(), 0);

    // A frame to draw on: the video, full screen.
    app->PlayVideo("red.avi", nullptr);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)] & 0xFFFFFF; };
    for (int i = 0; i < 50; ++i) {
        Frame();
        pixels = ReadScreen(width, height);
        if (!pixels.empty() && at(400, 300) == 0xFF0000)
            break;
    }
    ASSERT_FALSE(pixels.empty());
    ASSERT_EQ(at(400, 300), 0xFF0000u);

    // The console key opens it over the top 40 % of the screen: a dark
    // translucent box with a white frame over the video.
    ToggleConsole();
    ASSERT_TRUE(console->IsVisible());
    Type("setv d_fps 1");
    Key(DIK_RETURN);
    EXPECT_TRUE(Vask::GetConVarBool("d_fps", false));
    Type("getv d_fps");
    Key(DIK_RETURN);
    EXPECT_EQ(LastListLine(), "d_fps = true");

    pixels = ReadScreen(width, height);
    ASSERT_FALSE(pixels.empty());
    const uint32_t inside = at(782, 120);
    EXPECT_NEAR(static_cast<int>((inside >> 16) & 0xFF), 55, 3) << std::hex << inside;
    EXPECT_EQ(inside & 0xFFFF, 0u) << std::hex << inside;
    EXPECT_EQ(at(10, 150), 0xFFFFFFu);
    EXPECT_EQ(at(400, 300), 0xFF0000u);
    // Its lines are drawn in white with the interface's font, the glyphs'
    // edges blended into the box: one short line and the prompt light a
    // couple of hundred pixels, only a few of them pure white.
    int lit = 0;
    uint32_t brightest = 0;
    for (int y = 20; y < 220; ++y)
        for (int x = 20; x < 300; ++x) {
            const uint32_t colour = at(x, y);
            const uint32_t darkest = std::min({colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF});
            lit += darkest >= 0x80 ? 1 : 0;
            brightest = std::max(brightest, darkest);
        }
    EXPECT_GT(lit, 100);
    EXPECT_GE(brightest, 0xFEu);

    // Closed again, the frame is the video's alone.
    ToggleConsole();
    Frame();
    pixels = ReadScreen(width, height);
    EXPECT_EQ(at(400, 200), 0xFF0000u);
    Vask::SetConVarBool("d_fps", false);
}

TEST_F(AppConsole, ALineTypedWithinOneFrameReachesTheConsoleWhole)
{
    StartWithInterfaceData({"-windowed", "-console"});
    ToggleConsole();
    ASSERT_TRUE(app->GetConsole()->IsVisible());
    // The whole line arrives before one frame; each frame hands one
    // character to the console, in the order typed.
    const std::string line = "getv d_wf";
    for (char c : line)
        Vask::GetInputServer()->typedChars.Push(c);
    for (size_t i = 0; i < line.size(); ++i)
        Frame();
    EXPECT_EQ(std::string(app->GetConsole()->GetControls()->GetInput()->GetCaption()), line);
    Key(DIK_RETURN);
    EXPECT_EQ(LastListLine(), "d_wf = false");
}

TEST_F(AppConsole, ItsListTakesTheLinesItKeepsAndGoesRoundThemWithoutAllocating)
{
    StartWithInterfaceData({"-windowed", "-console"});
    Vask::Console* console = app->GetConsole();
    ASSERT_NE(console, nullptr);
    ASSERT_NE(console->GetControls(), nullptr);
    const auto* list = static_cast<const Vask::ListBox*>(console->GetControls()->GetList());
    ASSERT_GT(list->maxLines, 0);
    // Its first line, then enough to fill the ring and go round it again.
    console->Print("the first line");
    size_t allocations = 0;
    {
        const AllocationWatch::Watch watch;
        for (int32_t i = 0; i < 2 * list->maxLines; ++i)
            console->Print("a line");
        allocations = watch.Allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(LastListLine(), "a line");
}

TEST_F(AppConsole, WithoutTheOptionTheConsoleKeyDoesNothing)
{
    StartWithInterfaceData({"-windowed"});
    ASSERT_NE(app->GetConsole(), nullptr);
    ToggleConsole();
    EXPECT_FALSE(app->GetConsole()->IsVisible());
}

}  // namespace
