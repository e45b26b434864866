// The application's side of the game interface, installed as the program
// installs it, under the interface's real UI-mode switch.
#include "AppFixture.h"
#include "Client/GameUIAppService.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"

#include <gtest/gtest.h>

namespace {

class GameUIAppService : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Vask::g_GameUIAppLink.Install(Vask::GetAppGameUILink());
    }
    void TearDown() override
    {
        Vask::GameUI::SetUiMode(false, false);
        Vask::g_GameUIAppLink.Install(nullptr);
        AppFixture::TearDown();
    }
};

// Entering the UI mode tells the level's player control, when it is the
// level's current controller, so that a key held as a window opens (fire,
// walk) is let go; leaving it, entering it again while in it, or another
// controller tell nobody.
TEST_F(GameUIAppService, EnteringTheUiModeTellsThePlayerControlWhenItIsActive)
{
    StartApp();
    // No level: nothing to tell.
    EXPECT_FALSE(Vask::GetAppGameUILink()->IsPlayerControlActive());
    Vask::GameUI::SetUiMode(true, false);
    EXPECT_TRUE(Vask::GameUI::IsUiMode());
    Vask::GameUI::SetUiMode(false, false);

    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
    ASSERT_NE(Level(), nullptr);
    const std::string told = Level()->Name("EnterPlayerControlUiMode");
    struct Case {
        const char* name;
        bool playerControl;
        bool enter;
        int told;
    };
    const Case cases[] = {
        {"the player control is active", true, true, 1},
        {"already in the UI mode", true, true, 0},
        {"leaving", true, false, 0},
        {"another controller", false, true, 0},
    };
    for (const Case& c : cases) {
        FakeLinks::Journal().clear();
        Level()->playerControl = c.playerControl;
        Vask::GameUI::SetUiMode(c.enter, false);
        EXPECT_EQ(FakeLinks::Count(told), c.told) << c.name;
        if (!c.playerControl)
            Vask::GameUI::SetUiMode(false, false);
    }
}

}  // namespace
