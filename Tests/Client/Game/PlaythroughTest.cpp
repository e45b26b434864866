// The recorded playthrough of the demo mission, replayed on the real game
// with a fixed clock: once straight through to the mission's end, its score
// screen and the main menu, once with a quick save and a quick load at its
// checkpoint (the lock pick just taken), which must end as the first run
// ended.
#include "Platform/Os/Timer.h"
#include "Playthrough.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    // With VASK_PLAYTHROUGH_LOG=<file>, the game's log of the run is kept
    // there (to write the next steps of a recording).
    if (const char* keep = std::getenv("VASK_PLAYTHROUGH_LOG")) {
        std::ofstream out(keep, std::ios::binary);
        out << game.LogText();
    }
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
    EXPECT_TRUE(g_FirstEnd.completed);
    EXPECT_FALSE(g_FirstEnd.failed);
    EXPECT_EQ(g_FirstEnd.tasks, (std::vector<std::string>{"PICK done", "EXIT done"}));
    // Nobody fired a shot.
    EXPECT_NE(g_FirstEnd.score.find("Shots fired: 0\nHits: 0"), std::string::npos) << g_FirstEnd.score;
}

// The score screen's lines but the mission time's, which the quick save's
// and load's own frames move on a little.
std::string ScoreWithoutTime(const std::string& score)
{
    return score.substr(score.find('\n') + 1);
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
    EXPECT_EQ(end.completed, g_FirstEnd.completed);
    EXPECT_EQ(ScoreWithoutTime(end.score), ScoreWithoutTime(g_FirstEnd.score));
    EXPECT_NEAR(end.playerX, g_FirstEnd.playerX, 0.5f);
    EXPECT_NEAR(end.playerZ, g_FirstEnd.playerZ, 0.5f);
}

}  // namespace
