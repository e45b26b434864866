// The application's side of the game interface, installed as the program
// installs it, under the interface's real UI-mode switch.
#include "AppFixture.h"
#include "Client/GameOptions.h"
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

namespace {

// The keys of the options' action table by index, as the HUD's map reads
// walking forward and back: the defaults W and S, a key bound anew, and
// nothing for an index out of the table.
TEST_F(GameUIAppService, TheKeysOfTheActionTableByIndex)
{
    StartApp();
    Vask::g_opGameOptions = &app->GetOptions();
    app->GetOptions().SetDefaultKeys();
    Vask::GameUIAppLink* link = Vask::GetAppGameUILink();
    EXPECT_EQ(link->GetActionKeyCode(0), 17);
    EXPECT_EQ(link->GetActionKeyCode(1), 31);
    *app->GetOptions().actions[0].key = 200;
    EXPECT_EQ(link->GetActionKeyCode(0), 200);
    for (const int32_t index : {-1, Vask::ACTION_TABLE_SIZE})
        EXPECT_EQ(link->GetActionKeyCode(index), 0) << index;
}

}  // namespace
