// The game as a player meets it, built with AddressSanitizer and
// UndefinedBehaviorSanitizer and on the game's own allocator (the memory
// tracker's operators): a first start in a fresh home, the main menu and a
// first profile, a new game of the demo, a few seconds in which the agent
// walks into a guard and into an item lying before him, a quick save and a
// quick load, and the end of the game. Any report of the sanitizers ends the
// program and fails the run; the leaks are reported when it ends.
#include "AI/AIManager.h"
#include "AI/NPCBrain.h"
#include "Client/Game/PlayedGame.h"
#include "Core/MemoryTracker.h"
#include "Game/BaseActor.h"
#include "Game/BaseItem.h"
#include "Game/Level.h"
#include "GameUI/GameUI.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using PlayedGameTest::PlayedGame;

std::string LevelName(PlayedGame& game)
{
    Vask::GameLevel* level = game.app ? game.app->GetLevel() : nullptr;
    return level && level->GetName() ? level->GetName() : "";
}

Vask::Level* DemoLevel(PlayedGame& game)
{
    return game.app ? dynamic_cast<Vask::Level*>(game.app->GetLevel()) : nullptr;
}

// The agent put a few units before the actor's body (along his own facing)
// and walked forward for a while.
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

TEST(SanitizedGame, AShortPlayedRun)
{
    // The game's allocator fills what it hands out and what it takes back,
    // as a debugging build does.
    Vask::SetMemoryWipe(true);
    PlayedGame game;
    game.UseFixedClock();
    game.Start();
    // The demo video skipped, the main menu and a first profile.
    game.Frame();
    game.PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game.FramesUntil([&game] { return LevelName(game) == "gamemenu"; }, 10.0f));
    ASSERT_TRUE(game.WaitForWindow("CPRF"));
    game.Type("Agent");
    game.Click(PlayedGame::Child("CPRF", "BTOK"));
    ASSERT_TRUE(game.WaitUntilGone("CPRF"));
    for (int i = 0; i < 8 && Vask::GameUI::GetMainMenuSelection() != 0; ++i)
        game.PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    game.PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    ASSERT_TRUE(game.WindowReady("NEWG"));
    ASSERT_TRUE(game.NewGameOfTheDemo());
    ASSERT_TRUE(game.FramesUntil([&game] { return !game.app->GetLevel()->IsCutSceneMode(); }, 30.0f));

    // The agent walks into the yard guard, then into a medikit lying before
    // him: his moving body touches theirs.
    Vask::Level* level = DemoLevel(game);
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    auto* manager = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
    ASSERT_NE(manager, nullptr);
    Vask::BaseEntity* guard = nullptr;
    for (int32_t i = 0; i < manager->GetBrainCount() && !guard; ++i)
        if (std::string(manager->GetBrain(i)->GetName()) == "Guard1")
            guard = manager->GetBrain(i)->GetGameEntity();
    ASSERT_NE(guard, nullptr);
    WalkInto(game, agent, guard->GetNode()->GetWorldPosition(), 2.0f);
    Vask::CreationParams lying = level->GetDefaultParams();
    lying.position = agent->GetModelNode().GetWorldPosition() + Vask::Vec3{0.0f, 1.0f, 0.0f};
    Vask::BaseItem* medikit = level->CreateItem("Medikit", "Equipment", &lying);
    ASSERT_NE(medikit, nullptr);
    game.FramesFor(1.0f);
    WalkInto(game, agent, medikit->GetNode()->GetWorldPosition(), 1.5f);

    // F5 and F8: the quick save, then the game loaded back from it.
    const std::filesystem::path save = game.GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
    game.PressKey(SDL_SCANCODE_F5, SDLK_F5);
    ASSERT_TRUE(std::filesystem::exists(save)) << game.GameFiles();
    Vask::GameLevel* played = game.app->GetLevel();
    game.PressKey(SDL_SCANCODE_F8, SDLK_F8);
    ASSERT_NE(game.app->GetLevel(), played);
    EXPECT_EQ(LevelName(game), "demo");
    game.FramesFor(2.0f);
    // The game ends as a player quits it.
    game.Stop();
}

}  // namespace

// The system's libraries that the game loads and unloads on the way (the GL
// driver, the sound library's backends) stay mapped to the end in this
// program: the leak check at exit scans their data for what their blocks
// point to, and a library unloaded before it left its blocks unreachable.
extern "C" int dlclose(void*)
{
    return 0;
}
