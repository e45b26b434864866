// The end-of-mission screen through the real UI server: the level's
// statistics in the message box, whose OK takes the player to the main menu.
#include "Core/FourCC.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"
#include "GameUITestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets a level's counters by hand, checks the text made from them, then follows the message box
// from opening to the OK click and the single menu load.
class MissionScoreScreen : public GameUITest::GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        InitializeMenus();
    }
};

TEST_F(MissionScoreScreen, ShowsTheLevelsStatisticsAndGoesToTheMenuOnOk)
{
    Vask::Level level;
    // 75 seconds are one full minute and 15 over, hence the 1:15 expected below.
    level.SetMissionTime(75.0f);
    level.CountCloseKill();
    level.CountKnifeThrow();
    level.CountKnifeThrow();
    const std::string text = Vask::GameUI::MissionScoreText(&level);
    EXPECT_NE(text.find("Mission time: 1:15"), std::string::npos) << text;
    EXPECT_NE(text.find("Close kills: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Knives thrown: 2"), std::string::npos) << text;
    const int32_t box = static_cast<int32_t>(Vask::MakeFourCC("MESG"));
    // A null level must open no box; tried before the real call, while no earlier box could be
    // found instead.
    Vask::GameUI::GetHud().ShowMissionScore(nullptr, 1, 1);
    EXPECT_EQ(ui->FindWindow(box), nullptr);

    Vask::GameUI::GetHud().ShowMissionScore(&level, 1, 1);
    Vask::Window* window = ui->FindWindow(box);
    // Stops the test here, as the click below dereferences the window.
    ASSERT_NE(window, nullptr);
    Click(window->FindChild(static_cast<int32_t>(Vask::MakeFourCC("BTOK"))));
    EXPECT_TRUE(WaitUntilGone(box));
    // Counted once the box has gone; exactly one load, so a repeated one fails too.
    EXPECT_EQ(app.menuLoads, 1);
}

}  // namespace
