// The recorded playthrough of the demo mission, replayed on the real game
// with a fixed clock: once straight through to the mission's end, its score
// screen and the main menu, with a quick save at its checkpoint (the lock
// pick and the officer's uniform just taken); then, in the same game, that save loaded from the main
// menu's load window and the rest of the run played on it, which must end
// as the first run ended. In the straight run the script's compared grabs
// (the main menu, the yard, the score screen, the main menu again) must
// look like the small pictures kept beside it (VASK_UPDATE_PICTURES=1
// writes them again). The second run's grabs after its load must look the
// same: the loaded game looks where the saved one looked (the first run
// looks up at the sky at its save). From the save on, frame by frame, the
// loaded run's actors must be where the first run's were, doing what they
// did. Last, in the same game, a second recording wins the mission another
// way, loud, from a new game of the main menu.
#include "Core/Clock.h"
#include "Core/Random.h"
#include "Game/actors/BaseActor.h"
#include "Game/items/BaseItem.h"
#include "GameUI/GameUI.h"
#include "Platform/Os/Timer.h"
#include "Playthrough.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/QuadTree.h"
#include "UI/ReportList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using PlayedGameTest::FrameRecords;
using PlayedGameTest::ObjectRecords;
using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughEnd;
using PlayedGameTest::PlaythroughPlayer;
using PlayedGameTest::PlaythroughStep;

const std::string SCRIPT = std::getenv("VASK_PLAYTHROUGH") ? std::getenv("VASK_PLAYTHROUGH")
                                                           : std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/demo.play";
// The second way through the mission, played in the same game from the main
// menu the first runs end at.
const std::string LOUD_SCRIPT = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/loud.play";
// The random generator's seed once the loud run's level has loaded: its
// guards' rounds and hits fall the same whatever ran in the game before.
// VASK_LOUD_SEED=<n> plays it on another seed (the run must win on any).
const uint32_t LOUD_SEED = std::getenv("VASK_LOUD_SEED")
                               ? static_cast<uint32_t>(std::strtoul(std::getenv("VASK_LOUD_SEED"), nullptr, 10))
                               : 1;
// The small reference pictures of the script's compared grabs.
const std::string PICTURES = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough";

// A run's end with the mission won: on the demo level, both tasks done.
void ExpectWon(const PlaythroughEnd& end)
{
    EXPECT_EQ(end.level, "demo");
    EXPECT_TRUE(end.completed);
    EXPECT_FALSE(end.failed);
    EXPECT_EQ(end.tasks, (std::vector<std::string>{"PICK done", "EXIT done"}));
}

// One game start serves the cases: each goes on from the main menu the run
// before it ends at.
class Playthrough : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        steps = PlayedGameTest::ReadPlaythrough(SCRIPT);
        game = PlayedGame::StartOnFixedClock();
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
    }

    static std::filesystem::path QuickSave()
    {
        return game->GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
    }

    // The whole run, with a quick save (F5) at its checkpoint.
    static void PlayTheWholeRun()
    {
        PlaythroughPlayer player(*game);
        player.pictureFolder = PICTURES;
        player.atCheckpoint = [&player](PlayedGame& played) {
            checkpointPointer = {player.PointerX(), player.PointerY()};
            // As saved, and from the save on every frame, the actors are
            // kept for the loaded run to compare with.
            straightFrames.Take(CurrentLevel(played));
            savedObjects = ObjectRecords(CurrentLevel(played));
            checkpointTicks = Vask::GetTimeTicks();
            played.afterFrame = [&played] { straightFrames.Take(CurrentLevel(played)); };
            played.PressKey(SDL_SCANCODE_F5, SDLK_F5);
            ASSERT_TRUE(std::filesystem::exists(QuickSave())) << played.GameFiles();
        };
        // The places of the world's tree lists from the end of the opening
        // shot (the level's first frames long done) to the mission's end:
        // the room the moving actors need was made as the level came up.
        game->beforeFrame = [] {
            Vask::Level* level = CurrentLevel(*game);
            auto* world = level ? dynamic_cast<Vask::TerrainWorld*>(level->GetWorld()) : nullptr;
            if (!world || !world->m_opQuadTree || level->IsCutSceneMode() || level->GetName() != std::string("demo"))
                return;
            int64_t places = 0;
            for (int32_t i = 0; i < Vask::QUADTREE_LEVELS; ++i)
                places += world->m_opQuadTree->GetCapacity(i);
            if (treePlacesInPlay.first == 0)
                treePlacesInPlay.first = places;
            treePlacesInPlay.second = places;
        };
        EXPECT_TRUE(player.Play(steps));
        game->afterFrame = nullptr;
        game->beforeFrame = nullptr;
        // With VASK_PLAYTHROUGH_LOG=<file>, the game's log of the run is
        // kept there (to write the next steps of a recording); the loaded
        // run's log goes on in <file>.loaded. The actors' frames from the
        // save on go to <file>.frames and <file>.loaded.frames, with the
        // first frame in which the two runs differ in <file>.difference.
        if (const char* keep = std::getenv("VASK_PLAYTHROUGH_LOG")) {
            std::ofstream out(keep, std::ios::binary);
            out << game->LogText();
            straightFrames.Write(std::string(keep) + ".frames");
        }
        firstEnd = player.End();
        firstRan = true;
    }

    static Vask::Level* CurrentLevel(PlayedGame& played)
    {
        return played.app ? dynamic_cast<Vask::Level*>(played.app->GetLevel()) : nullptr;
    }

    static PlayedGame* game;
    static std::vector<PlaythroughStep> steps;
    // The first run's actors as saved and in every frame after.
    static FrameRecords straightFrames;
    // The first run's objects as saved.
    static std::vector<std::string> savedObjects;
    // The game clock's ticks in the frame before the save's.
    static int64_t checkpointTicks;
    // Where the script's pointer was at the save.
    static std::pair<int, int> checkpointPointer;
    // The first run's end, for the second to compare with.
    static PlaythroughEnd firstEnd;
    static bool firstRan;
    // The world's tree places at the first and the last frame in play.
    static std::pair<int64_t, int64_t> treePlacesInPlay;
};

PlayedGame* Playthrough::game = nullptr;
std::vector<PlaythroughStep> Playthrough::steps;
FrameRecords Playthrough::straightFrames;
std::vector<std::string> Playthrough::savedObjects;
int64_t Playthrough::checkpointTicks = 0;
std::pair<int, int> Playthrough::checkpointPointer;
PlaythroughEnd Playthrough::firstEnd;
bool Playthrough::firstRan = false;
std::pair<int64_t, int64_t> Playthrough::treePlacesInPlay;

TEST_F(Playthrough, TheDemoMissionFromTheMenu)
{
    PlayTheWholeRun();
    ExpectWon(firstEnd);
    // The agent fired no shot; the officer was killed quietly.
    EXPECT_NE(firstEnd.score.find("Shots fired: 0\nHits: 0"), std::string::npos) << firstEnd.score;
    EXPECT_NE(firstEnd.score.find("Kills: 0\nClose kills: 1\n"), std::string::npos) << firstEnd.score;
    EXPECT_GT(treePlacesInPlay.first, 0);
    EXPECT_EQ(treePlacesInPlay.second, treePlacesInPlay.first) << "the tree's lists grew in play";
    // A clean start of the mission: from the menu level to the end of the
    // demo's opening shot (the new game's windows, the demo level's load,
    // its people and their packs) the log has no warning and no error.
    const std::string log = game->LogText();
    const size_t from = log.find("gamemenu: the menu level is loaded");
    const size_t to = log.find("demo: the opening shot is over", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string unexpected;
    for (size_t at = from; at < to;) {
        const size_t end = std::min(log.find('\n', at), to);
        const std::string line = log.substr(at, end - at);
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
            line.find("Incorrect") != std::string::npos)
            unexpected += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(unexpected, "");
}

// The score screen's lines but the mission time's, which the quick save's
// own frames move on a little.
std::string ScoreWithoutTime(const std::string& score)
{
    return score.substr(score.find('\n') + 1);
}

// The checkpoint's quick save, loaded from the main menu's load window once
// the run has ended there, and the rest of the run played on it: the same
// level, tasks, result and score, the agent where he ended before.
TEST_F(Playthrough, SavedAndLoadedAtItsCheckpointItEndsTheSame)
{
    if (!firstRan)
        PlayTheWholeRun();
    ASSERT_TRUE(std::filesystem::exists(QuickSave()));
    size_t checkpoint = 0;
    while (checkpoint < steps.size() && steps[checkpoint].verb != "checkpoint")
        ++checkpoint;
    ASSERT_LT(checkpoint, steps.size()) << "the script has a checkpoint";

    PlaythroughPlayer player(*game);
    player.pictureFolder = PICTURES;
    player.grabPrefix = "loaded-";
    player.LogFromHere();
    player.PointerAt(checkpointPointer.first, checkpointPointer.second);
    // The main menu's second item, its load window, the quick save's row.
    Vask::GameLevel* menu = game->app->GetLevel();
    ASSERT_TRUE(menu && std::string(menu->GetName()) == "gamemenu");
    for (int i = 0; i < 8 && Vask::GameUI::GetMainMenuSelection() != 1; ++i)
        game->PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    ASSERT_EQ(Vask::GameUI::GetMainMenuSelection(), 1);
    game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    ASSERT_TRUE(game->WindowReady("LOAD"));
    auto* list = static_cast<Vask::ReportList*>(PlayedGame::Child("LOAD", "RPLS"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 1);
    EXPECT_STREQ(list->GetCellText(0, 0), " quicksave");
    game->MoveMouse(list->GetAbsX() + 8, list->GetAbsY() + list->rowHeight / 2);
    game->ClickMouse();
    // The game's time is its clock's seconds as a float, whose rounding
    // changes with the clock's size: the loaded game is put on the clock the
    // first run had from its save on, so that its times are the first run's
    // to the last bit. The clock stands, until the load, at the frame before
    // the save's.
    game->beforeFrame = [] {
        const int64_t frameTicks = int64_t{PlayedGameTest::FRAME_MILLISECONDS} * 10;
        const int64_t back = Vask::GetTimeTicks() - (checkpointTicks - frameTicks);
        Vask::Os::AdvanceTestClock(-back * 100000);
    };
    const size_t logBeforeLoad = game->LogText().size();
    game->Click(PlayedGame::Child("LOAD", "LOAD"));
    ASSERT_TRUE(game->FramesUntil([menu] { return game->app->GetLevel() != menu; }, 10.0f));
    game->beforeFrame = nullptr;
    ASSERT_EQ(std::string(game->app->GetLevel()->GetName()), "demo");
    // The save read back as it was written: nothing of it is read where
    // something else was written, and nothing is refused.
    const std::string loadLog = game->LogText().substr(logBeforeLoad);
    EXPECT_EQ(loadLog.find("WARNING: "), std::string::npos) << loadLog;
    // Loaded, before its first step, every object of the level is as it was
    // saved: the same objects, each where it was, an actor with his health
    // and state, an item with its owner.
    EXPECT_EQ(ObjectRecords(CurrentLevel(*game)), savedObjects);
    FrameRecords loadedFrames;
    game->afterFrame = [&loadedFrames] { loadedFrames.Take(CurrentLevel(*game)); };
    // The first run saved at F5's key-down, before that frame's update, and
    // played that frame and the key-up's before its next step; the loaded
    // game's first frame has no time step (its clock starts again). Three
    // frames, then, put the loaded game where the first run took its next
    // step.
    for (int frame = 0; frame < 3; ++frame)
        game->Frame();

    EXPECT_TRUE(player.Play(std::vector<PlaythroughStep>(steps.begin() + static_cast<long>(checkpoint) + 1, steps.end())));
    game->afterFrame = nullptr;
    // Frame by frame the loaded game goes on as the first run went on from
    // its save: its actors where they were, doing what they did.
    size_t compared = 0;
    EXPECT_EQ(straightFrames.FirstDifference(loadedFrames, &compared), "");
    EXPECT_GT(compared, straightFrames.Count() / 2) << "the runs' frames are the same frames";
    if (const char* keep = std::getenv("VASK_PLAYTHROUGH_LOG")) {
        std::ofstream out(std::string(keep) + ".loaded", std::ios::binary);
        out << game->LogText();
        loadedFrames.Write(std::string(keep) + ".loaded.frames");
        size_t common = 0;
        std::ofstream(std::string(keep) + ".difference", std::ios::binary)
            << straightFrames.FirstDifference(loadedFrames, &common) << "\n" << common << " frames in both\n";
    }
    const PlaythroughEnd end = player.End();
    EXPECT_EQ(end.level, firstEnd.level);
    EXPECT_EQ(end.tasks, firstEnd.tasks);
    EXPECT_EQ(end.failed, firstEnd.failed);
    EXPECT_EQ(end.completed, firstEnd.completed);
    EXPECT_EQ(ScoreWithoutTime(end.score), ScoreWithoutTime(firstEnd.score));
    EXPECT_NEAR(end.playerX, firstEnd.playerX, 0.5f);
    EXPECT_NEAR(end.playerZ, firstEnd.playerZ, 0.5f);
}

// A number the score screen's text gives after the label, -1 when none.
int ScoreNumber(const std::string& score, const std::string& label)
{
    const size_t at = score.find(label + ": ");
    return at == std::string::npos ? -1 : std::atoi(score.c_str() + at + label.size() + 2);
}

// The mission won another way, in the same game once the runs before have
// ended at the main menu: a new game, the yard guard shot with the pistol,
// the hall guard with the yard guard's rifle through the front door, the
// lock pick fetched by the study's outside door, and back to the gate. The
// script checks the guards along the way (one dead of the first shots, the
// other alerted by them, the officer looking into the fight); it ends with
// both tasks done and back at the main menu. The shots land where the
// random generator's draws put them: a miss is fired again.
TEST_F(Playthrough, TheDemoMissionWonLoud)
{
    if (!firstRan) {
        // Played alone, the first script's steps up to its main menu (the
        // video skipped, a first profile) bring the game there.
        const auto menu = std::find_if(steps.begin(), steps.end(), [](const PlaythroughStep& step) {
            return step.verb == "grab" && !step.words.empty() && step.words[0] == "mainmenu";
        });
        ASSERT_NE(menu, steps.end());
        PlaythroughPlayer first(*game);
        ASSERT_TRUE(first.Play(std::vector<PlaythroughStep>(steps.begin(), menu)));
    }
    ASSERT_EQ(std::string(game->app->GetLevel()->GetName()), "gamemenu");
    PlaythroughPlayer player(*game);
    player.LogFromHere();
    // The new game up to the demo level's load; there the random generator
    // starts from a seed of its own.
    const std::vector<PlaythroughStep> loud = PlayedGameTest::ReadPlaythrough(LOUD_SCRIPT);
    const auto loaded = std::find_if(loud.begin(), loud.end(), [](const PlaythroughStep& step) {
        return step.verb == "until" && !step.words.empty() && step.words[0] == "level";
    });
    ASSERT_NE(loaded, loud.end());
    ASSERT_TRUE(player.Play(std::vector<PlaythroughStep>(loud.begin(), loaded + 1)));
    Vask::SeedRandom(LOUD_SEED);
    EXPECT_TRUE(player.Play(std::vector<PlaythroughStep>(loaded + 1, loud.end())));
    const PlaythroughEnd end = player.End();
    ExpectWon(end);
    // Both guards killed by shots, at most the script's seven; no close
    // kill.
    const int fired = ScoreNumber(end.score, "Shots fired");
    const int hits = ScoreNumber(end.score, "Hits");
    EXPECT_GE(hits, 2) << end.score;
    EXPECT_GE(fired, hits) << end.score;
    EXPECT_LE(fired, 7) << end.score;
    EXPECT_NE(end.score.find("Kills: 2\nClose kills: 0\n"), std::string::npos) << end.score;
    std::printf("the loud run on seed %u: %d shots fired, %d hits\n", LOUD_SEED, fired, hits);
    EXPECT_EQ(std::string(game->app->GetLevel()->GetName()), "gamemenu");
}

}  // namespace
