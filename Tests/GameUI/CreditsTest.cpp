// The credits screen's parts: its argument, its sync files and the size of
// its flares.
#include "GameUI/Credits.h"
#include "GameUITestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
using CreditsTest = GameUIFixture;

TEST(CreditsArgument, AFileAndASpeedFactor)
{
    struct Case {
        const char* argument;
        std::string path;
        float factor;
    };
    const Case cases[] = {
        {nullptr, "game:Levels\\Credits\\credits.txt", 1.0f},
        {"ui:Help\\index.txt", "ui:Help\\index.txt", 1.0f},
        {"ui:names.txt<1.5>", "ui:names.txt", 1.5f},
        {"ui:names.txt<0>", "ui:names.txt", 1.0f},
        {"ui:names.txt<-2>", "ui:names.txt", 1.0f},
        {"<3>", "", 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument ? c.argument : "(none)");
        std::string path;
        float factor = 0.0f;
        Vask::CreditsScreen::ParseArgument(c.argument, &path, &factor);
        EXPECT_EQ(path, c.path);
        EXPECT_FLOAT_EQ(factor, c.factor);
    }
    // A name longer than 511 characters is cut there.
    const std::string longName(600, 'a');
    std::string path;
    float factor = 0.0f;
    Vask::CreditsScreen::ParseArgument(longName.c_str(), &path, &factor);
    EXPECT_EQ(path.size(), 511u);
}

TEST(CreditsLights, AFlareIsLargerTheCloserItIs)
{
    struct Case {
        float distance;
        float scale;
        int32_t size;
    };
    for (const Case& c : {Case{0.0f, 1.0f, 64}, Case{24.0f, 1.0f, 64}, Case{39.0f, 1.0f, 44},
                          Case{54.0f, 1.0f, 24}, Case{500.0f, 1.0f, 24}, Case{10.0f, 0.5f, 44}})
        EXPECT_EQ(Vask::CreditsScreen::LightSize(c.distance, c.scale), c.size) << c.distance << " " << c.scale;
}

// A sync file is raw floats (a trailing part of one ignored); a time of 0
// fires on the first update and two close times fire in one; a missing file
// is a warning and an empty track.
TEST_F(CreditsTest, SyncTracksFireEachTimeOnce)
{
    const std::string file = scratch->File("sync.dat");
    {
        const float times[3] = {0.0f, 1.0f, 1.01f};
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(times), sizeof times);
        out.write("\x01\x02", 2);
    }
    Vask::CreditsSyncTrack track;
    ASSERT_TRUE(track.Load(file.c_str(), 2));
    ASSERT_EQ(track.times.size(), 3u);
    EXPECT_EQ(track.kind, 2);
    EXPECT_EQ(track.Advance(0.0f), 1);
    EXPECT_EQ(track.Advance(0.5f), 0);
    EXPECT_EQ(track.Advance(1.02f), 2);
    EXPECT_EQ(track.Advance(100.0f), 0);

    VaskTest::LogCapture log;
    Vask::CreditsSyncTrack missing;
    EXPECT_FALSE(missing.Load("nothing.dat", 0));
    EXPECT_TRUE(missing.times.empty());
    EXPECT_TRUE(log.Contains("WARNING: Failed to initialize sync data <nothing.dat>")) << log.Text();
}

// Opened without a level: the text of the credits laid out to scroll past in
// 210 seconds; nothing is drawn.
TEST_F(CreditsTest, TheTextScrollsPastIn210Seconds)
{
    InitializeProjectInterface();
    Vask::CreditsScreen credits;
    ASSERT_TRUE(credits.Open(nullptr));
    ASSERT_NE(credits.text, nullptr) << "the credits' text";
    EXPECT_EQ(credits.textX, 80);
    EXPECT_EQ(credits.textY, 30);
    EXPECT_EQ(credits.textWidth, 480);
    EXPECT_EQ(credits.textHeight, 420);
    EXPECT_FLOAT_EQ(credits.scrollPos, -420.0f);
    EXPECT_GT(credits.scrollSpeed, 0.0f);
    EXPECT_EQ(credits.tracks[0].times.size(), 421u);
    EXPECT_EQ(credits.tracks[1].times.size(), 13u);
    EXPECT_FLOAT_EQ(credits.lights[3].scale, 0.5f);
    credits.Draw(0.1f);
}

}  // namespace
