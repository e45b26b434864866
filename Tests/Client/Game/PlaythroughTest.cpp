// The recorded playthrough of the demo mission, replayed on the real game
// with a fixed clock: once straight through, once with a quick save and a
// quick load at its checkpoint, which must end where the first run ended.
#include "Platform/Os/Timer.h"
#include "Playthrough.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughEnd;
using PlayedGameTest::PlaythroughPlayer;

const std::string SCRIPT = std::getenv("VASK_PLAYTHROUGH") ? std::getenv("VASK_PLAYTHROUGH")
                                                           : std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/demo.play";

PlaythroughEnd Replay(const std::function<void(PlayedGame&)>& atCheckpoint)
{
    PlayedGame game;
    game.UseFixedClock();
    game.Start();
    PlaythroughPlayer player(game);
    player.atCheckpoint = atCheckpoint;
    EXPECT_TRUE(player.Play(PlayedGameTest::ReadPlaythrough(SCRIPT)));
    return player.End();
}

// The first run's end, for the second to compare with.
PlaythroughEnd g_FirstEnd;
bool g_bFirstRan = false;

TEST(Playthrough, TheDemoMissionFromTheMenu)
{
    g_FirstEnd = Replay(nullptr);
    g_bFirstRan = true;
    EXPECT_EQ(g_FirstEnd.level, "demo");
    EXPECT_FALSE(g_FirstEnd.failed);
}

TEST(Playthrough, SavedAndLoadedAtItsCheckpointItEndsTheSame)
{
    if (!g_bFirstRan)
        g_FirstEnd = Replay(nullptr);
    bool saved = false;
    const PlaythroughEnd end = Replay([&saved](PlayedGame& game) {
        const std::filesystem::path save = game.GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
        game.PressKey(SDL_SCANCODE_F5, SDLK_F5);
        ASSERT_TRUE(std::filesystem::exists(save)) << game.GameFiles();
        Vask::GameLevel* played = game.app->GetLevel();
        game.PressKey(SDL_SCANCODE_F8, SDLK_F8);
        ASSERT_NE(game.app->GetLevel(), played) << "the quick load made a new level";
        saved = true;
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(end.level, g_FirstEnd.level);
    EXPECT_EQ(end.tasks, g_FirstEnd.tasks);
    EXPECT_EQ(end.failed, g_FirstEnd.failed);
    EXPECT_NEAR(end.playerX, g_FirstEnd.playerX, 0.5f);
    EXPECT_NEAR(end.playerZ, g_FirstEnd.playerZ, 0.5f);
}

}  // namespace
