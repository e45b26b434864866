#include "GameUI/CheckedFormat.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "GameUITestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using GameUITest::GameUIFixture;
namespace GameUI = Vask::GameUI;

using GameUILayerTest = GameUIFixture;

// The project's description loads whole: every font, the cursor, the sprite
// sets, the skins and the template, with no warning (no sprite missing).
TEST_F(GameUILayerTest, LoadsTheProjectsInterfaceWithoutAWarning)
{
    InitializeProjectInterface();
    EXPECT_FALSE(capture->log.Contains("WARNING")) << capture->log.Text();
    EXPECT_EQ(ui->GetFontCount(), 7);
    EXPECT_NE(ui->FindSkin("korvex"), nullptr);
    EXPECT_NE(ui->FindSkin("equip"), nullptr);
    EXPECT_STREQ(GameUI::GetHud().GetHudText(15), "OK");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(17), "TIMER");
    EXPECT_STREQ(GameUI::GetChoiceList().title.c_str(), "ACTION");
    EXPECT_EQ(GameUI::GetHudState()->GetHealthBar(), 56);
}

// Local strings: defaults where the description has none, the description's
// text where it has one; an index outside the table gives "".
TEST_F(GameUILayerTest, LocalStringsComeFromTheStringsNodeOrTheirDefaults)
{
    // One font and the one sprite the HUD cannot do without.
    const std::string sprites = WriteTree(
        "progress.vaskvs", "root { sprite \"hud_act_prog\" { width = 16; height = 16; texture = \"ui:Hud.dds\"; "
                           "layer { position = 0, 0; size = 16, 16; } } }");
    const std::string least = "fonts { font { face = \"UI\\\\Fonts\\\\Sans14.sfnt\"; texture = \"ui:Fonts\\\\Sans14.dds\"; } } "
                              "sprites { container = \"TEST\", \"" + sprites + "\"; }";
    const std::string bare = WriteTree("bare.vaskvs", "root { " + least + " }");
    const std::string onlyOk = WriteTree("ok.vaskvs", "root { " + least + " strings { ok = \"Fine\"; } }");

    ASSERT_TRUE(GameUI::Initialize(bare.c_str()));
    EXPECT_STREQ(GameUI::GetHud().GetHudText(0), "PICKUP");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(15), "OK");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(71), "Pistol");
    // The game's objects reach them through the HUD's link.
    EXPECT_STREQ(static_cast<Vask::HudLink&>(GameUI::GetHud()).GetHudText(39), "Attention! Enemy going to call alert");
    EXPECT_STREQ(GameUI::GetChoiceList().title.c_str(), "ACTION");
    EXPECT_STREQ(GameUI::GetChoiceList().cancelText.c_str(), "CANCEL");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(72), "");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(-1), "");
    // Without the project's sprite sets every missing sprite is named.
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to find icon_meye sprite"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to find sprite container HGUN"));
    GameUI::Shutdown();

    ASSERT_TRUE(GameUI::Initialize(onlyOk.c_str()));
    EXPECT_STREQ(GameUI::GetHud().GetHudText(15), "Fine");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(14), "RETURN");
    EXPECT_STREQ(GameUI::GetHud().GetHudText(16), "CANCEL");
}

TEST_F(GameUILayerTest, AnUnreadableDescriptionFailsAndOneWithoutFontsWarns)
{
    EXPECT_FALSE(GameUI::Initialize("ui\\missing.vaskvs"));
    EXPECT_FALSE(GameUI::IsInitialized());
    const std::string sprites = WriteTree("progress.vaskvs", "root { sprite \"hud_act_prog\" { width = 16; height = 16; } }");
    ASSERT_TRUE(
        GameUI::Initialize(WriteTree("nofont.vaskvs", "root { sprites { container = \"TEST\", \"" + sprites + "\"; } }").c_str()));
    EXPECT_TRUE(capture->log.Contains("WARNING: No fonts defined for ui."));
    // No sound manager: every UI sound is silent and playing one is harmless.
    EXPECT_EQ(GameUI::GetUiSoundId(0), -1);
    EXPECT_EQ(GameUI::GetUiSoundSet()->play, nullptr);
    GameUI::PlayUiSound(3);
}

TEST_F(GameUILayerTest, AFontWhoseFaceIsNoTextOrAMissingProgressBarEndsTheProgram)
{
    const std::string badFont = WriteTree("badfont.vaskvs", "root { fonts { font { face = 7; texture = \"x.dds\"; } } }");
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The message box of the fatal error goes to the standard error again.
    EXPECT_EXIT((Vask::ResetSecondaryLogSink(), GameUI::Initialize(badFont.c_str())), ::testing::ExitedWithCode(255),
                "GameUI::Font face not defined or incorrect parameters.");
    const std::string noSprites = WriteTree("nosprites.vaskvs", "root { }");
    EXPECT_EXIT((Vask::ResetSecondaryLogSink(), GameUI::Initialize(noSprites.c_str())), ::testing::ExitedWithCode(255),
                "WARNING: Failed to find hud_act_prog sprite");
}

// Texts from data used as formats: only the conversions the caller passes
// are taken; anything else is shown as it stands.
TEST(CheckedFormatTest, TakesOnlyTheConversionsItIsGiven)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool taken;
        const char* expected;
    };
    const Case cases[] = {
        {"Press %s to open", "s", true, "Press E to open"},
        {"No key named", "s", true, "No key named"},
        {"%s and %s", "s", false, "%s and %s"},
        {"%d%%", "d", true, "7%"},
        {"Weight: %5.2f kg  Bullets: %d", "fd", true, "Weight:  1.50 kg  Bullets: 7"},
        {", Weight: %5.2 kg", "f", false, ", Weight: %5.2 kg"},
        {"%n", "s", false, "%n"},
        {"%x", "d", false, "%x"},
        {"%ld", "d", false, "%ld"},
    };
    for (const Case& c : cases) {
        char out[64];
        bool taken = false;
        if (std::string(c.pattern) == "s")
            taken = Vask::FormatChecked(out, sizeof(out), c.text, c.pattern, "E");
        else if (std::string(c.pattern) == "d")
            taken = Vask::FormatChecked(out, sizeof(out), c.text, c.pattern, 7);
        else
            taken = Vask::FormatChecked(out, sizeof(out), c.text, c.pattern, 1.5, 7);
        EXPECT_EQ(taken, c.taken) << c.text;
        EXPECT_STREQ(out, c.expected) << c.text;
    }
    char small[6];
    EXPECT_TRUE(Vask::FormatChecked(small, sizeof(small), "Press %s now", "s", "E"));
    EXPECT_STREQ(small, "Press");
}

}  // namespace
