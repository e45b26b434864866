// The game as a player meets it, built with AddressSanitizer and
// UndefinedBehaviorSanitizer and on the game's own allocator (the memory
// tracker's operators, filling what they hand out and take back as a
// debugging build does): the recorded playthrough of the demo mission
// replayed from a first start (a profile, the main menu, a new game) to its
// checkpoint. There the game is saved (F5); the agent walks into the yard
// guard and into a medikit lying before him, his moving body touching
// theirs; the save is loaded (F8), and loaded, every object of the level is
// as it was saved. The game then ends as a player quits it. Any report of
// the sanitizers ends the program and fails the run; the leaks are reported
// when it ends.
//
// A fatal error ends the game as it ends any program: the static
// destructors run, among them the object templates', with the mission as
// it was. The game started from a folder whose demo pond has a water
// script without its "SectorPosX" loads the mission and ends there, with
// the error's exit code and nothing the sanitizers report.
#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "Core/MemoryTracker.h"
#include "Game/actors/BaseActor.h"
#include "Game/items/BaseItem.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "Playthrough.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PlayedGameTest::ObjectRecords;
using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughPlayer;
using PlayedGameTest::PlaythroughStep;

const std::string SCRIPT = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/demo.play";

Vask::Level* DemoLevel(PlayedGame& game)
{
    return game.app ? dynamic_cast<Vask::Level*>(game.app->GetLevel()) : nullptr;
}

// The agent put a few units before the target (along his own facing) and
// walked forward for a while.
void WalkInto(PlayedGame& game, Vask::BaseActor* agent, const Vask::Vec3& target, float seconds)
{
    const float* w = agent->GetModelNode().GetWorldMatrix().m;
    const Vask::Vec3 forward = Vask::Normalized(Vask::Vec3{-w[8], 0.0f, -w[10]});
    agent->SetPosition(target - forward * 12.0f, nullptr);
    game.Frame();
    game.HoldKey(SDL_SCANCODE_W, SDLK_w);
    game.FramesFor(seconds);
    game.ReleaseKey(SDL_SCANCODE_W, SDLK_w);
    game.Frame();
}

// A quick load: the key goes down, the frame in which the game takes it
// runs (it loads as the frame starts, and a loaded level's first frame has
// no time step), and the key comes up in the next frame. What the level
// holds is taken between the two: as loaded, before its first step.
std::vector<std::string> QuickLoad(PlayedGame& game)
{
    game.HoldKey(SDL_SCANCODE_F8, SDLK_F8);
    game.Frame();
    std::vector<std::string> records = ObjectRecords(DemoLevel(game));
    game.ReleaseKey(SDL_SCANCODE_F8, SDLK_F8);
    game.Frame();
    return records;
}

TEST(SanitizedGame, ThePlaythroughToItsCheckpointWithAMeetingSavedAndLoaded)
{
    Vask::SetMemoryWipe(true);
    std::vector<PlaythroughStep> steps = PlayedGameTest::ReadPlaythrough(SCRIPT);
    size_t checkpoint = 0;
    while (checkpoint < steps.size() && steps[checkpoint].verb != "checkpoint")
        ++checkpoint;
    ASSERT_LT(checkpoint, steps.size()) << "the script has a checkpoint";
    steps.resize(checkpoint + 1);

    PlayedGame game;
    game.UseFixedClock();
    game.Start();
    PlaythroughPlayer player(game);
    bool reached = false;
    player.atCheckpoint = [&reached](PlayedGame& played) {
        reached = true;
        const std::filesystem::path save = played.GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
        Vask::Level* level = DemoLevel(played);
        ASSERT_NE(level, nullptr);
        // F5 saves as its frame starts, before the frame's update.
        const std::vector<std::string> saved = ObjectRecords(level);
        played.PressKey(SDL_SCANCODE_F5, SDLK_F5);
        ASSERT_TRUE(std::filesystem::exists(save)) << played.GameFiles();

        // The agent walks into the yard guard, then into a medikit lying
        // before him.
        auto* agent = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
        ASSERT_NE(agent, nullptr);
        auto* manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
        Vask::BaseEntity* guard = nullptr;
        for (int32_t i = 0; i < manager->GetBrainCount() && !guard; ++i)
            if (std::string(manager->GetBrain(i)->GetName()) == "Guard1")
                guard = manager->GetBrain(i)->GetGameEntity();
        ASSERT_NE(guard, nullptr);
        WalkInto(played, agent, guard->GetNode()->GetWorldPosition(), 2.0f);
        Vask::CreationParams lying = level->GetDefaultParams();
        lying.position = agent->GetModelNode().GetWorldPosition() + Vask::Vec3{0.0f, 1.0f, 0.0f};
        Vask::BaseItem* medikit = level->CreateItem("Medikit", "Equipment", &lying);
        ASSERT_NE(medikit, nullptr);
        played.FramesFor(1.0f);
        WalkInto(played, agent, medikit->GetNode()->GetWorldPosition(), 1.5f);
        ASSERT_NE(ObjectRecords(level), saved) << "the walks changed nothing";

        // F8: the save loaded, as it was saved.
        const std::vector<std::string> loaded = QuickLoad(played);
        ASSERT_NE(DemoLevel(played), level) << "F8 loaded nothing";
        EXPECT_EQ(loaded, saved);
        played.FramesFor(2.0f);
    };
    EXPECT_TRUE(player.Play(steps));
    EXPECT_TRUE(reached);
    // The game ends as a player quits it.
    game.Stop();
}

// A program folder laid out as the build's (a link for each entry), but
// for one file of the data, which holds the text given; made in a folder
// of its own, which goes with it.
class ProgramFolderWith {
public:
    ProgramFolderWith(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& text)
        : m_Folder(folder)
    {
        namespace fs = std::filesystem;
        fs::remove_all(m_Folder);
        const fs::path build = VASK_TEST_BIN_DIR;
        // Every folder along the file's path is made, every other entry of
        // it linked.
        fs::path relative;
        for (const fs::path& part : file) {
            fs::create_directories(Program() / relative);
            for (const fs::directory_entry& entry : fs::directory_iterator(build / relative))
                if (entry.path().filename() != part)
                    fs::create_symlink(entry.path(), Program() / relative / entry.path().filename());
            relative /= part;
        }
        std::ofstream(Program() / file, std::ios::binary) << text;
    }
    ~ProgramFolderWith() { std::filesystem::remove_all(m_Folder); }
    ProgramFolderWith(const ProgramFolderWith&) = delete;
    ProgramFolderWith& operator=(const ProgramFolderWith&) = delete;

    std::filesystem::path Program() const { return m_Folder / "bin"; }

private:
    std::filesystem::path m_Folder;
};

TEST(SanitizedGameDeathTest, AFatalErrorInTheMissionsLoadEndsTheGameWithNothingFreedUsed)
{
    // The pond's water script without its line of "SectorPosX".
    std::string pond;
    {
        std::ifstream in(std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Pond.vask");
        std::ostringstream text;
        text << in.rdbuf();
        pond = text.str();
    }
    const size_t key = pond.find("SectorPosX");
    ASSERT_NE(key, std::string::npos);
    pond.erase(key, pond.find('\n', key) - key);
    // In the build's folder, where the child started afresh (which makes it
    // again) finds it too; the child's scratch folders, which its exit
    // leaves, go with it.
    const ProgramFolderWith folder(std::filesystem::current_path() / "fatal-exit", "Levels/Demo/Pond.vask", pond);
    const std::filesystem::path scratch = std::filesystem::current_path() / "fatal-exit" / "tmp";
    std::filesystem::create_directories(scratch);
    KeptEnvironment environment;
    environment.Keep("TMPDIR", scratch.c_str());

    // A program of its own for the child, its statics made in a program's
    // order.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PlayedGame game;
            game.UseFixedClock();
            game.Start(folder.Program().string());
            // The demo video skipped, a first profile, a new game of the
            // demo, whose load ends at the pond.
            game.Frame();
            game.PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
            game.WaitForWindow("CPRF", 10.0f);
            game.Type("Agent");
            game.Click(PlayedGame::Child("CPRF", "BTOK"));
            game.WaitUntilGone("CPRF");
            for (int i = 0; i < 8 && Vask::GameUI::GetMainMenuSelection() != 0; ++i)
                game.PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
            game.PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
            game.WindowReady("NEWG");
            game.NewGameOfTheDemo();
            std::fprintf(stderr, "The mission loaded with its pond\n");
        },
        ::testing::ExitedWithCode(255), "SectorPosX not defined for watersector");
}

}  // namespace
