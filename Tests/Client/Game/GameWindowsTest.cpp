// The windows of play on the demo level, as a player drives them (and the
// yard's patrol seen walking in the window): the help
// on F1, the study door's lock picked with the arrow keys, a magazine
// dragged from a guard's inventory onto the agent's pistol, and a quick save
// and load that bring the open inventory and the HUD's messages back.
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "AI/framework/AIActor.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/Animator.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "GameUI/Hud.h"
#include "MeshSystem/Model.h"
#include "Physics/Ragdoll.h"
#include "TerrainWorld/TerrainWorld.h"
#include "GameUI/Credits.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Inventory.h"
#include "GameUI/LockPick.h"
#include "PlayedGame.h"
#include "Platform/Os/Timer.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "World/Node.h"
#include "World/WorldQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using PlayedGameTest::PlayedGame;
namespace GameUI = Vask::GameUI;

class GameWindows : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        game = PlayedGame::StartOnFixedClock();
        // The demo video skipped, a first profile, a new game of the demo.
        game->Frame();
        game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu"; }, 10.0f));
        ASSERT_TRUE(game->WaitForWindow("CPRF"));
        game->Type("Agent");
        game->Click(PlayedGame::Child("CPRF", "BTOK"));
        ASSERT_TRUE(game->WaitUntilGone("CPRF"));
        for (int i = 0; i < 8 && GameUI::GetMainMenuSelection() != 0; ++i)
            game->PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
        game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
        ASSERT_TRUE(game->WaitForWindow("NEWG"));
        game->FramesFor(0.5f);
        ASSERT_TRUE(game->NewGameOfTheDemo());
        // The guards would fight the agent once he is armed; the windows'
        // cases need him alive and undisturbed: the AI does not see him,
        // from the level's first frame on.
        Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
        ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 10.0f));
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
    }

    static std::string LevelName()
    {
        Vask::GameLevel* level = game->app->GetLevel();
        return level ? level->GetName() : "";
    }
    static bool WindowReady(const char* code) { return game->WindowReady(code); }
    static Vask::Level* DemoLevel() { return dynamic_cast<Vask::Level*>(game->app->GetLevel()); }
    static Vask::BaseCombatActor* Agent()
    {
        Vask::Level* level = DemoLevel();
        return level ? dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer()) : nullptr;
    }
    // An item of the template put into the actor's first free pouch.
    static Vask::BaseItem* GiveItem(Vask::BaseCombatActor* actor, const char* name, const char* family)
    {
        Vask::Level* level = DemoLevel();
        Vask::BaseItem* item = level->CreateItem(name, family, &level->GetDefaultParams());
        const int32_t pouch = actor->Inventory().FindFreeItemSlot();
        if (!item || pouch < 0)
            return nullptr;
        item->TakeOutOfWorld();
        item->SetOwner(actor);
        actor->Inventory().SetItemSlot(pouch, item);
        return item;
    }
    static void DragControl(Vask::Window* from, Vask::Window* to)
    {
        ASSERT_NE(from, nullptr);
        ASSERT_NE(to, nullptr);
        game->Drag(from->GetAbsX() + from->GetWidth() / 2, from->GetAbsY() + from->GetHeight() / 2,
                   to->GetAbsX() + to->GetWidth() / 2, to->GetAbsY() + to->GetHeight() / 2);
    }

    static PlayedGame* game;
};

PlayedGame* GameWindows::game = nullptr;

// The yard's guard walks his round ("YardRound", the rectangle x -100..90,
// z -70..130) in the played game: on his patrol task (TASK_PATROL, 14) he
// keeps on its sides and covers 20 units within 20 seconds (a stop at the
// look-out included).
TEST_F(GameWindows, TheYardGuardWalksHisRound)
{
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    Vask::BaseActor* guard = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !guard; ++i)
        if (auto* actor = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
            actor && std::string(actor->GetName()) == "Guard1")
            guard = actor;
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(guard->GetAIActor(), nullptr);
    // Away from the round's sides by at most this much.
    const auto offRound = [](const Vask::Vec3& at) {
        const float x = std::min(std::fabs(at.x + 100.0f), std::fabs(at.x - 90.0f));
        const float z = std::min(std::fabs(at.z + 70.0f), std::fabs(at.z - 130.0f));
        const bool alongX = at.z >= -75.0f && at.z <= 135.0f;
        const bool alongZ = at.x >= -105.0f && at.x <= 95.0f;
        return std::min(alongX ? x : 1e6f, alongZ ? z : 1e6f);
    };
    // The agent starts in the yard, where the guard may have seen him before
    // the AI was told not to: the guard ends his search and keeps to his
    // round again for three seconds.
    Vask::AIActor* brain = guard->GetAIActor();
    int steady = 0;
    ASSERT_TRUE(game->FramesUntil(
        [brain, &steady] {
            steady = brain->GetCurrentTaskType() == 14 ? steady + 1 : 0;
            return steady >= 75;
        },
        120.0f))
        << "task " << brain->GetCurrentTaskType();
    Vask::Vec3 last = guard->GetNode()->GetWorldPosition();
    float walked = 0.0f;
    std::string trail;
    for (int second = 0; second < 20 && walked < 20.0f; ++second) {
        game->FramesFor(1.0f);
        const Vask::Vec3 at = guard->GetNode()->GetWorldPosition();
        walked += std::sqrt((at.x - last.x) * (at.x - last.x) + (at.z - last.z) * (at.z - last.z));
        last = at;
        char line[96];
        std::snprintf(line, sizeof line, "%d: %.1f %.1f task %d; ", second + 1, at.x, at.z,
                      guard->GetAIActor()->GetCurrentTaskType());
        trail += line;
        EXPECT_LT(offRound(at), 12.0f) << trail;
    }
    EXPECT_GE(walked, 20.0f) << trail;
    EXPECT_EQ(guard->GetAIActor()->GetCurrentTaskType(), 14) << "TASK_PATROL; " << trail;
    game->Grab("patrol");
}

// F1 pauses the mission under the help's index page with the HUD off;
// Escape closes it and the mission goes on.
TEST_F(GameWindows, HelpOpensOnF1AndClosesOnEscape)
{
    ASSERT_EQ(LevelName(), "demo");
    game->PressKey(SDL_SCANCODE_F1, SDLK_F1);
    ASSERT_TRUE(WindowReady("HELP"));
    EXPECT_TRUE(GameUI::IsHelpOpen());
    EXPECT_TRUE(GameUI::IsUiMode());
    EXPECT_TRUE(game->app->IsPaused());
    EXPECT_FALSE(Vask::FindConVar("r_hud")->GetBool());
    game->Grab("help");
    // A second F1 only shows the page again.
    game->PressKey(SDL_SCANCODE_F1, SDLK_F1);
    EXPECT_NE(PlayedGame::FindWindow("HELP"), nullptr);

    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("HELP"));
    EXPECT_FALSE(GameUI::IsHelpOpen());
    EXPECT_FALSE(GameUI::IsUiMode());
    EXPECT_FALSE(game->app->IsPaused());
    EXPECT_TRUE(Vask::FindConVar("r_hud")->GetBool());
    EXPECT_EQ(PlayedGame::FindWindow("GMEN"), nullptr) << "Escape went to the help, not to the game menu";
}

// The agent opens the kitchen door with the action key: the hall guard,
// who cannot see him, hears the door, goes to see to the noise (he looks
// around or walks to the point) and then goes back to his work.
// In his own British clothes the agent is no one's friend: a guard who
// sees him fights. The scenes where a guard is to hear or to walk his watch
// let the agent pass for disguised (the "camouflage" cheat) while they run.
struct AgentPassesDisguised {
    AgentPassesDisguised() { Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_CAMOUFLAGE, "on"); }
    ~AgentPassesDisguised() { Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_CAMOUFLAGE, ""); }
};

TEST_F(GameWindows, TheHallGuardGoesToSeeToTheDoorTheAgentOpens)
{
    const AgentPassesDisguised disguised;
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent);
    auto* ai = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
    ASSERT_NE(ai, nullptr);
    Vask::NPCBrain* guard = nullptr;
    for (int32_t i = 0; i < ai->GetBrainCount(); ++i)
        if (std::string(ai->GetBrain(i)->GetName()) == "Guard2")
            guard = dynamic_cast<Vask::NPCBrain*>(ai->GetBrain(i));
    ASSERT_NE(guard, nullptr);
    Vask::Door* kitchen = level->Doors().FindDoorById(Vask::MakeFourCC("DKIT"));
    ASSERT_NE(kitchen, nullptr);
    ASSERT_EQ(kitchen->GetState(), Vask::DOOR_CLOSED);
    agent->SetPosition(Vask::Vec3{-4.0f, 0.0f, 2.0f}, nullptr);
    game->FramesFor(1.0f);
    ASSERT_FALSE(guard->GetKnowledgeFlags() & Vask::EI_KNOW_POSITION);
    const auto seesToIt = [guard] {
        const int32_t top = guard->GetCurrentTaskType();
        return top == Vask::TASK_INVESTIGATE_POINT || top == Vask::TASK_LOOK_AROUND;
    };
    EXPECT_FALSE(seesToIt());

    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    ASSERT_TRUE(game->FramesUntil([kitchen] { return kitchen->GetState() != Vask::DOOR_CLOSED; }, 2.0f));
    ASSERT_TRUE(game->FramesUntil(
        [guard] { return (guard->Senses().hearingFlags & Vask::HEARD_SOUND) && guard->Senses().hearingType == 9; },
        2.0f));
    EXPECT_LT(Vask::Distance(guard->Senses().hearingPosition, kitchen->GetCentre()), 20.0f);
    ASSERT_TRUE(game->FramesUntil(seesToIt, 5.0f)) << "the guard's task " << guard->GetCurrentTaskType();
    std::printf("the hall guard hears the door at (%.1f, %.1f) and takes task %d\n",
                static_cast<double>(guard->Senses().hearingPosition.x),
                static_cast<double>(guard->Senses().hearingPosition.z), guard->GetCurrentTaskType());
    game->Grab("guard_hears_door");
    EXPECT_TRUE(game->FramesUntil([&] { return !seesToIt(); }, 60.0f)) << "the guard's task " << guard->GetCurrentTaskType();
}

// The level script's watch for the hall guard, started from the console:
// his body walks the path to the post by the kitchen door, stands there,
// and walks back to the first post; the job says each arrival in the log
// and ends on the console's order.
TEST_F(GameWindows, TheHallGuardWalksHisWatchStartedFromTheConsole)
{
    const AgentPassesDisguised disguised;
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    auto* ai = dynamic_cast<Vask::AIManager*>(level->GetAIManager());
    ASSERT_NE(ai, nullptr);
    Vask::NPCBrain* guard = nullptr;
    for (int32_t i = 0; i < ai->GetBrainCount(); ++i)
        if (std::string(ai->GetBrain(i)->GetName()) == "Guard2")
            guard = dynamic_cast<Vask::NPCBrain*>(ai->GetBrain(i));
    ASSERT_NE(guard, nullptr);
    const Vask::Vec3 posts[2] = {{-50.0f, 0.0f, -20.0f}, {-20.0f, 0.0f, -20.0f}};
    const auto near = [guard](const Vask::Vec3& post) {
        const Vask::Vec3 at = guard->GetPosition();
        return Vask::Distance(Vask::Vec3{at.x, 0.0f, at.z}, post) < 8.0f;
    };

    const auto onWatch = [guard] {
        const int32_t top = guard->GetCurrentTaskType();
        return top == Vask::TASK_SCRIPT_DEFAULT || top == Vask::TASK_MOVE_PATH;
    };
    // A short word to end the watch with while the guard stands.
    game->ConsoleCommand("$ function EndWatch() Job.Stop(AI.GetScriptJob([[sentry]])) end");
    game->ConsoleCommand("$ Level.StartHallWatch()");
    ASSERT_TRUE(game->FramesUntil([guard] { return guard->GetCurrentTaskType() == Vask::TASK_MOVE_PATH; }, 2.0f))
        << "the guard's task " << guard->GetCurrentTaskType();
    // At each post he stands (the job's own task on top) for its pause.
    const auto standsAt = [&](const Vask::Vec3& post) {
        return guard->GetCurrentTaskType() == Vask::TASK_SCRIPT_DEFAULT && near(post);
    };
    ASSERT_TRUE(game->FramesUntil([&] { return standsAt(posts[1]); }, 15.0f))
        << guard->GetPosition().x << " " << guard->GetPosition().z << " task " << guard->GetCurrentTaskType();
    game->Grab("sentry_post2");
    game->FramesFor(1.0f);
    EXPECT_TRUE(standsAt(posts[1]));
    ASSERT_TRUE(game->FramesUntil([&] { return guard->GetCurrentTaskType() == Vask::TASK_MOVE_PATH; }, 5.0f));
    ASSERT_TRUE(game->FramesUntil([&] { return standsAt(posts[0]); }, 15.0f))
        << guard->GetPosition().x << " " << guard->GetPosition().z << " task " << guard->GetCurrentTaskType();

    // "Job.Stop" ends the brain's top task: the job's own while he stands
    // (a walk would end instead, and the job go on).
    for (int attempt = 0; attempt < 4 && onWatch(); ++attempt) {
        game->FramesUntil([guard] { return guard->GetCurrentTaskType() == Vask::TASK_SCRIPT_DEFAULT; }, 10.0f);
        game->ConsoleCommand("$ EndWatch()");
        game->FramesUntil([&] { return !onWatch(); }, 3.0f);
    }
    EXPECT_FALSE(onWatch()) << "the guard's task " << guard->GetCurrentTaskType();
    // The job said each arrival.
    const std::string log = game->LogText();
    EXPECT_NE(log.find("sentry: at post 2, round 1"), std::string::npos);
    EXPECT_NE(log.find("sentry: at post 1, round 2"), std::string::npos);
}

// With a lock pick in a pouch, the action key at the locked study door
// opens the lock; the arrow keys turn the pick to each mark and push it in
// until the three pins are set and the door is unlocked.
TEST_F(GameWindows, TheLockedStudyDoorOpensThroughLockPicking)
{
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent);
    Vask::Door* study = level->Doors().FindDoorById(Vask::MakeFourCC("DSTU"));
    ASSERT_NE(study, nullptr);
    ASSERT_TRUE(study->IsLocked());
    ASSERT_NE(GiveItem(agent, "LockPick", "Equipment"), nullptr);
    agent->SetPosition(Vask::Vec3{-40.0f, 0.0f, 32.0f}, nullptr);
    game->FramesFor(0.5f);

    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    ASSERT_TRUE(WindowReady("LPCK"));
    EXPECT_TRUE(GameUI::IsLockPickOpen());
    EXPECT_TRUE(study->GetFlags() & Vask::DOOR_BEING_PICKED);
    EXPECT_TRUE(agent->HandWork().IsPickingLock()) << "the agent's lock-picking animation plays";
    Vask::LockPickWindow& lock = Vask::GetLockPickWindow();
    EXPECT_EQ(lock.pinCount, 3);
    game->Grab("lockpick");

    for (int step = 0; step < 120 && study->IsLocked(); ++step) {
        if (lock.rising) {
            game->Frame();
            continue;
        }
        if (lock.pick != lock.target) {
            game->PressKey(SDL_SCANCODE_UP, SDLK_UP);
            continue;
        }
        // At the mark: pushed in until the pin is set, then let go.
        const int32_t pin = lock.currentPin;
        game->HoldKey(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
        game->FramesUntil([&] { return lock.rising || lock.currentPin != pin || !study->IsLocked(); }, 3.0f);
        game->ReleaseKey(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
        game->Frame();
    }
    EXPECT_FALSE(study->IsLocked());
    EXPECT_TRUE(study->GetFlags() & Vask::DOOR_PICKED);
    EXPECT_GE(lock.played[4], 3) << "a pin set three times";
    EXPECT_EQ(lock.played[5], 1) << "the lock opened once";
    ASSERT_TRUE(game->WaitUntilGone("LPCK"));
    EXPECT_FALSE(GameUI::IsUiMode());
    EXPECT_FALSE(agent->HandWork().IsPickingLock());

    // Unlocked, the action key opens the door: the agent's hand reaches for
    // it ("OpenDoor"), and it turns on the way.
    game->FramesFor(0.3f);
    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    EXPECT_EQ(agent->DoorsVehicles().GetPendingDoor(), study);
    EXPECT_TRUE(game->FramesUntil([study] { return study->GetState() != Vask::DOOR_CLOSED; }, 2.0f));
    EXPECT_TRUE(game->FramesUntil([agent] { return agent->GetAnimator().GetEventLock() == -1; }, 2.0f));
}

// The agent searches a killed guard with the action key: the guard's
// inventory beside the agent's; a pistol magazine dragged from the guard's
// pouch onto the pistol in the agent's hands reloads it, and that pistol
// dragged onto the guard's pistol slot is swapped for the guard's.
TEST_F(GameWindows, AMagazineDraggedFromABodyReloadsThePistol)
{
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent);
    Vask::BaseCombatActor* guard = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !guard; ++i)
        if (auto* actor = dynamic_cast<Vask::BaseCombatActor*>(level->GetObject(i)); actor && actor != agent)
            guard = actor;
    ASSERT_NE(guard, nullptr);
    auto* magazine = dynamic_cast<Vask::WeaponMagazine*>(GiveItem(guard, "PistolMagazine", "WeaponMagazine"));
    ASSERT_NE(magazine, nullptr);
    int32_t pouch = -1;
    for (int32_t p = 0; p < Vask::INVENTORY_SLOTS; ++p)
        if (guard->Inventory().GetInventoryItem(p) == magazine)
            pouch = p;
    ASSERT_GE(pouch, 0);
    magazine->m_wRounds = 8;

    game->PressKey(SDL_SCANCODE_3, SDLK_3);
    ASSERT_TRUE(game->FramesUntil([agent] { return agent->GetWeaponInHands() != nullptr; }, 3.0f));
    game->FramesFor(1.0f);
    Vask::BaseCombatWeapon* pistol = agent->GetWeaponInHands();
    pistol->SetAmmo(1);

    // The guard killed at his post in the open yard falls as a ragdoll and
    // comes to lie still on the ground; the agent beside him presses
    // the action key and searches him.
    // Facing north as he starts his round, whatever the cases before left
    // him doing: he falls the same way each time, his rifle not nearer to
    // the agent than he is.
    const float north = Vask::MATH_PI;
    guard->SetPosition(Vask::Vec3{-100.0f, 0.0f, -30.0f}, &north);
    game->FramesFor(0.2f);
    const float ground = guard->GetNode()->GetWorldPosition().y;
    guard->ReceiveHit(Vask::TAG_HEAD, Vask::HIT_KILL_ORDER, 1.0f, 6000.0f, nullptr, nullptr, Vask::HIT_BY_PLAYER);
    ASSERT_TRUE(guard->GetStateFlags() & Vask::ACTOR_KILLED);
    Vask::RagdollBase* ragdoll = guard->GetRagdoll();
    ASSERT_NE(ragdoll, nullptr);
    EXPECT_TRUE(game->FramesUntil([ragdoll] { return ragdoll->m_bActive; }, 1.0f)) << "he falls";
    EXPECT_TRUE(game->FramesUntil([ragdoll] { return !ragdoll->m_bActive; }, 20.0f)) << "the bodies lie still";
    // Down: his torso well below a standing man's (11 above his feet), a
    // part of him on the ground.
    ASSERT_TRUE(ragdoll->IsSimulated());
    const auto* bodies = static_cast<const Vask::Ragdoll*>(ragdoll);
    float lowest = bodies->GetBody(Vask::RAGDOLL_TORSO).GetPosition().y;
    for (int32_t b = 0; b < Vask::RAGDOLL_BODY_COUNT; ++b)
        lowest = std::min(lowest, bodies->GetBody(b).GetPosition().y);
    EXPECT_LT(bodies->GetBody(Vask::RAGDOLL_TORSO).GetPosition().y - ground, 8.0f);
    EXPECT_LT(lowest - ground, 2.5f);
    EXPECT_GT(lowest - ground, -0.5f) << "not through it";
    const Vask::Vec3 body = guard->GetNode()->GetWorldPosition();
    // Seen from a little way off first, then searched.
    const float yaw = -Vask::MATH_PI / 2.0f;
    agent->SetPosition(Vask::Vec3{body.x + 25.0f, body.y, body.z - 8.0f}, &yaw);
    game->FramesFor(0.3f);
    game->Grab("ragdoll");
    agent->SetPosition(Vask::Vec3{body.x + 10.0f, body.y, body.z}, nullptr);
    game->FramesFor(0.3f);
    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    ASSERT_TRUE(WindowReady("EINV"));
    Vask::BaseCombatActor* searcher = nullptr;
    Vask::BaseCombatActor* searched = nullptr;
    GameUI::GetInventoryActors(&searcher, &searched);
    EXPECT_EQ(searcher, agent);
    EXPECT_EQ(searched, guard);
    EXPECT_TRUE(GameUI::IsUiMode());
    ASSERT_NE(PlayedGame::FindWindow("PINV"), nullptr);
    // The slots are cells of the interface's "equip" skin; at 640 x 480 a
    // pouch's count sits 2 pixels in from its frame, the bars' fill too.
    for (const char* window : {"PINV", "EINV"}) {
        SCOPED_TRACE(window);
        for (const char* slot : {"PIST", "  P1", "BKPK"}) {
            Vask::Window* control = PlayedGame::Child(window, slot);
            ASSERT_NE(control, nullptr) << slot;
            ASSERT_NE(control->GetSkin(), nullptr) << slot;
            EXPECT_STREQ(control->GetSkin()->GetName(), "equip") << slot;
        }
        auto* pouch = dynamic_cast<Vask::Image*>(PlayedGame::Child(window, "  P1"));
        ASSERT_NE(pouch, nullptr);
        EXPECT_EQ(pouch->textOffsetX, -2);
        EXPECT_EQ(pouch->textOffsetY, 2);
        auto* weight = dynamic_cast<Vask::ProgressBar*>(PlayedGame::Child(window, "WPRG"));
        ASSERT_NE(weight, nullptr);
        EXPECT_EQ(weight->insetLeft, 2);
        EXPECT_EQ(weight->insetBottom, -2);
    }
    char code[5];
    std::snprintf(code, sizeof code, "%4s", ("P" + std::to_string(pouch + 1)).c_str());
    game->Grab("inventory");
    // The magazine's hint: its name, its rounds over the clip and its weight.
    Vask::String hint;
    ASSERT_TRUE(Vask::GetOtherInventoryView().GetHint(PlayedGame::Child("EINV", code), &hint));
    EXPECT_NE(std::string(hint.c_str()).find(" (8/"), std::string::npos) << hint.c_str();
    EXPECT_NE(std::string(hint.c_str()).find("Weight"), std::string::npos) << hint.c_str();
    DragControl(PlayedGame::Child("EINV", code), PlayedGame::Child("PINV", "PIST"));
    EXPECT_EQ(pistol->GetAmmo(), 8);
    EXPECT_EQ(guard->Inventory().GetInventoryItem(pouch), nullptr) << "the magazine went into the pistol";

    // The pistols change hands: the agent gives the one he holds and holds
    // the guard's; both windows show the change.
    Vask::BaseCombatWeapon* theirs = guard->GetSlotWeapon(Vask::WEAPON_SLOT_PISTOL);
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(agent->GetWeaponInHands(), pistol);
    DragControl(PlayedGame::Child("PINV", "PIST"), PlayedGame::Child("EINV", "PIST"));
    EXPECT_EQ(guard->GetSlotWeapon(Vask::WEAPON_SLOT_PISTOL), pistol);
    EXPECT_EQ(agent->GetSlotWeapon(Vask::WEAPON_SLOT_PISTOL), theirs);
    EXPECT_EQ(agent->GetWeaponInHands(), theirs);
    game->FramesFor(0.3f);
    game->Grab("swapped");

    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_TRUE(game->WaitUntilGone("EINV"));
    EXPECT_TRUE(game->WaitUntilGone("PINV"));
    EXPECT_FALSE(GameUI::IsUiMode());
}

// The agent's inventory open and a message on the HUD: the quick save
// keeps both, the quick load shows them again.
TEST_F(GameWindows, AQuickLoadRestoresTheOpenInventoryAndTheMessages)
{
    ASSERT_EQ(LevelName(), "demo");
    game->PressKey(SDL_SCANCODE_I, SDLK_i);
    ASSERT_TRUE(WindowReady("PINV"));
    // Beside the backpack's bar (the room taken) its line names the room
    // left, as its share shows it.
    Vask::Window* room = PlayedGame::Child("PINV", "RFCP");
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(std::string(room->GetCaption()).rfind("Free space: ", 0), 0u) << room->GetCaption();
    GameUI::GetHud().AddSmallMessage("Saved with the inventory open", 0xFFFFFF, 30.0f);
    game->PressKey(SDL_SCANCODE_F5, SDLK_F5);

    // Closed and forgotten before the load.
    game->PressKey(SDL_SCANCODE_I, SDLK_i);
    ASSERT_TRUE(game->WaitUntilGone("PINV"));
    GameUI::ClearSmallMessages();

    Vask::GameLevel* played = game->app->GetLevel();
    game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
    ASSERT_TRUE(game->FramesUntil([played] { return game->app->GetLevel() != played; }, 5.0f));
    game->Frame();
    ASSERT_NE(PlayedGame::FindWindow("PINV"), nullptr) << "the inventory opened again";
    Vask::BaseCombatActor* player = nullptr;
    GameUI::GetInventoryActors(&player, nullptr);
    EXPECT_EQ(player, Agent()) << "for the loaded level's agent";
    EXPECT_TRUE(GameUI::IsUiMode());
    Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
    bool found = false;
    for (int32_t k = 0; k < ring->count; ++k)
        found = found || std::string(ring->At(k).text.c_str()) == "Saved with the inventory open";
    EXPECT_TRUE(found);
    // The loaded HUD saved, loaded again and saved again: the same bytes.
    {
        Vask::MemoryStreamWriter first;
        GameUI::SaveHudState(first);
        Vask::MemoryStreamReader reader(first.GetData());
        ASSERT_TRUE(GameUI::LoadHudState(reader));
        Vask::MemoryStreamWriter second;
        GameUI::SaveHudState(second);
        EXPECT_EQ(first.GetData(), second.GetData());
    }
    game->Frame();
    ASSERT_NE(PlayedGame::FindWindow("PINV"), nullptr) << "the inventory is open after the second load";
    game->FramesFor(0.3f);
    game->Grab("loadedinventory");
    game->PressKey(SDL_SCANCODE_I, SDLK_i);
    EXPECT_TRUE(game->WaitUntilGone("PINV"));
}

// The level script's agent scene, started from the console in the played
// game and stopped by the level's function: it takes the agent from the player's control, shoots at
// the hall's crate and reloads, and gives the agent back when stopped. (The
// whole scene plays headless in DemoScene.TheLevelScriptPlaysTheAgentsScene.)
TEST_F(GameWindows, TheAgentsSceneStartsAndStopsFromTheConsole)
{
    ASSERT_EQ(LevelName(), "demo");
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent && level->GetActorControl());
    const size_t impacts = level->Bullets().GetImpacts().size();

    const std::filesystem::path sceneLog = game->GameFolder() / "scene.log";
    Vask::GetStaticFileLog().Open(sceneLog.c_str(), false);
    game->ConsoleCommand("$ Level.PlayAgentScene()");
    EXPECT_TRUE(game->FramesUntil([&] { return level->GetActorControl()->IsScripted(); }, 2.0f))
        << "the scene holds the agent";
    EXPECT_TRUE(game->FramesUntil([&] { return level->Bullets().GetImpacts().size() > impacts; }, 5.0f)) << "the crate is hit";
    // Stopped once the pistol is full again (typing takes too long here).
    EXPECT_TRUE(game->FramesUntil(
        [&] { return agent->GetWeaponInHands() && agent->GetWeaponInHands()->GetAmmo() == 8; }, 5.0f));
    game->Grab("agentscene");
    int32_t stopped = 0;
    EXPECT_TRUE(level->CallLevelFunction("StopAgentScene", nullptr, 0, &stopped));
    EXPECT_EQ(stopped, 1);
    game->FramesFor(0.2f);
    Vask::GetStaticFileLog().Open(nullptr, false);
    EXPECT_FALSE(level->GetActorControl()->IsScripted()) << "the agent is the player's again";

    std::ifstream file(sceneLog);
    std::vector<std::string> said;
    for (std::string line; std::getline(file, line);)
        if (const size_t at = line.find("scene: "); at != std::string::npos)
            said.push_back(line.substr(at, line.find_last_not_of("\r\n") + 1 - at));
    // The lines that carry numbers are compared up to their colon.
    const std::vector<std::string> expected = {
        "scene: begins",
        "scene: the agent draws its pistol in the hall",
        "scene: the agent fires at the hall's crate:",
        "scene: the agent reloads its pistol:",
    };
    ASSERT_GE(said.size(), expected.size() + 1) << testing::PrintToString(said);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(said[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_EQ(said.back(), "scene: stopped");
}

// The demo's farmer from the console ("$ Level.ShowFarmer()"): he idles,
// walks his queued round of three points over the real ground, the east
// side along the shed wall, and lies down at its end; the log says each
// step.
TEST_F(GameWindows, TheFarmerIdlesWalksHisRoundAndLiesDownFromTheConsole)
{
    ASSERT_EQ(LevelName(), "demo");
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    Vask::BaseCombatActor* farmer = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !farmer; ++i) {
        Vask::BaseEntity* object = level->GetObject(i);
        if (std::string(object->GetName()) == "Farmer")
            farmer = dynamic_cast<Vask::BaseCombatActor*>(object);
    }
    ASSERT_NE(farmer, nullptr);
    const std::filesystem::path farmerLog = game->GameFolder() / "farmer.log";
    Vask::GetStaticFileLog().Open(farmerLog.c_str(), false);
    game->ConsoleCommand("$ Level.ShowFarmer()");
    float east = 0.0f;
    const bool down = game->FramesUntil(
        [&] {
            east = std::max(east, farmer->GetNode()->GetWorldPosition().x);
            return farmer->GetPosture() == Vask::POSTURE_PRONE;
        },
        25.0f);
    game->FramesFor(2.5f);
    Vask::GetStaticFileLog().Open(nullptr, false);
    ASSERT_TRUE(down);
    const Vask::Vec3 at = farmer->GetNode()->GetWorldPosition();
    EXPECT_NEAR(east, 112.0f, 3.0f) << "he walked the round's east side, along the shed wall";
    EXPECT_NEAR(at.x, 100.0f, 3.0f);
    EXPECT_NEAR(at.z, 70.0f, 3.0f);
    EXPECT_NEAR(at.y, 0.0f, 2.0f) << "lying on the ground";
    EXPECT_NE(farmer->GetLayHelper(), nullptr);

    std::ifstream file(farmerLog);
    std::vector<std::string> said;
    for (std::string line; std::getline(file, line);)
        if (const size_t from = line.find("farmer: "); from != std::string::npos)
            said.push_back(line.substr(from, line.find_last_not_of("\r\n") + 1 - from));
    const std::vector<std::string> expected = {"farmer: idles", "farmer: walks his round",
                                               "farmer: lies down at the end of his round", "farmer: lies prone"};
    EXPECT_EQ(said, expected);

    // On the hill's slope south-east of the yard ("$ Level.FarmerLiesOnTheSlope()",
    // facing up the hill) he lies along the ground: his body pitches as the
    // ground rises under him from his feet to his head, and rolls as it
    // falls from side to side.
    game->ConsoleCommand("$ Level.FarmerLiesOnTheSlope()");
    ASSERT_TRUE(game->FramesUntil(
        [&] { return farmer->GetPosture() == Vask::POSTURE_PRONE && farmer->GetLayHelper(); }, 5.0f));
    game->FramesFor(2.5f);
    Vask::WorldQuery* query = level->GetWorld()->GetWorldQuery();
    ASSERT_NE(query, nullptr);
    const auto ground = [query](float x, float z) {
        const Vask::Vec3 from{x, 200.0f, z};
        const Vask::Vec3 down{0.0f, -1.0f, 0.0f};
        Vask::WorldRayHit hit;
        EXPECT_TRUE(query->RayTest(&from, &down, 400.0f, Vask::QUERY_MASK_LEVEL, &hit)) << x << " " << z;
        return hit.position.y;
    };
    const Vask::Vec3 lies = farmer->GetNode()->GetWorldPosition();
    EXPECT_NEAR(lies.x, 260.0f, 3.0f);
    EXPECT_NEAR(lies.z, -290.0f, 3.0f);
    EXPECT_NEAR(lies.y, ground(lies.x, lies.z), 2.0f) << "on the ground";
    // He faces east: the ground 8 ahead and behind, and 8 to either side.
    const float pitch = std::atan2(ground(lies.x + 8.0f, lies.z) - ground(lies.x - 8.0f, lies.z), 16.0f);
    const float roll = std::atan2(ground(lies.x, lies.z + 8.0f) - ground(lies.x, lies.z - 8.0f), 16.0f);
    std::printf("The farmer on the slope: pitch %.3f (ground %.3f), roll %.3f (ground %.3f)\n",
                farmer->Movement().GetLayPitch(), pitch, farmer->Movement().GetLayRoll(), roll);
    EXPECT_GT(std::fabs(pitch), 0.3f) << "a slope";
    EXPECT_NEAR(std::fabs(farmer->Movement().GetLayPitch()), std::fabs(pitch), 0.08f);
    EXPECT_NEAR(std::fabs(farmer->Movement().GetLayRoll()), std::fabs(roll), 0.08f);
}

// The demo's breakable crate north-east of the yard: the agent lays a
// dynamite charge by it with a 3-second fuse and walks off; the charge
// breaks the crate through the real world and its physics: the crate shows
// its first plank, its other planks and its lid fly off as dynamic brushes
// with bodies, and the blast moves them. (It runs after the farmer's case,
// which leaves him on the hill, out of the blast's reach.)
TEST_F(GameWindows, TheAgentsChargeBreaksTheYardCrateIntoItsPlanks)
{
    ASSERT_EQ(LevelName(), "demo");
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent);
    auto* world = dynamic_cast<Vask::TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    Vask::Brush* crate = nullptr;
    world->ForEachBrush([&](Vask::Brush* brush) {
        const Vask::Model* model = brush->GetLoadedModel();
        if (model && std::string(model->GetName()).find("Props\\YardCrate") != std::string::npos)
            crate = brush;
    });
    ASSERT_NE(crate, nullptr) << "the level's breakable crate";
    ASSERT_NE(crate->m_pExplosion, nullptr) << "it loads as breakable";
    EXPECT_EQ(crate->m_iExplosionPart, -1);
    EXPECT_NEAR(crate->m_vCentre.x, 140.0f, 1.0f);
    EXPECT_NEAR(crate->m_vCentre.z, 110.0f, 1.0f);
    const int32_t dynamicBefore = world->m_aDynamicBrushes.Count();

    // One charge in the agent's backpack; the agent west of the crate.
    Vask::BaseItemContainer* pack = agent->GetBackPack();
    if (!pack) {
        pack = static_cast<Vask::BaseItemContainer*>(
            level->CreateItem("Backpack", "Container", &level->GetDefaultParams()));
        ASSERT_NE(pack, nullptr);
        pack->TakeOutOfWorld();
        ASSERT_TRUE(agent->PutBackPack(pack));
    }
    Vask::BaseItem* charge = level->CreateItem("Dynamite", "Weapon", &level->GetDefaultParams());
    ASSERT_NE(charge, nullptr);
    charge->TakeOutOfWorld();
    ASSERT_TRUE(pack->AddItem(charge));
    if (agent->GetWeaponInHands())
        agent->StowWeaponNow();
    const float east = 3.0f * 3.14159265f / 2.0f;
    agent->SetPosition(Vask::Vec3{122.0f, 1.0f, 110.0f}, &east);
    game->FramesFor(1.0f);
    ASSERT_TRUE(agent->HandWork().SetupDynamite(pack->FindItem(charge), 3.0f));
    auto* weapon = static_cast<Vask::BaseCombatWeapon*>(charge);
    ASSERT_TRUE(game->FramesUntil([&] { return weapon->IsArmed(); }, 3.0f));
    EXPECT_TRUE(charge->IsInWorld());
    EXPECT_EQ(crate->m_iExplosionPart, -1) << "whole until it goes off";
    const size_t explosions = level->Bullets().GetExplosions().size();
    const float west = 3.14159265f / 2.0f;
    agent->SetPosition(Vask::Vec3{-150.0f, 1.0f, 0.0f}, &west);

    ASSERT_TRUE(game->FramesUntil([&] { return level->Bullets().GetExplosions().size() > explosions; }, 4.0f));
    EXPECT_EQ(level->Bullets().GetExplosions().back().weapon, "Dynamite");
    EXPECT_EQ(crate->m_iExplosionPart, 0) << "the crate shows its first plank";
    std::vector<Vask::Brush*> parts;
    for (const std::unique_ptr<Vask::Brush>& brush : world->m_aDynamicBrushes)
        if (brush.get() != crate)
            parts.push_back(brush.get());
    ASSERT_GE(static_cast<int32_t>(parts.size()), dynamicBefore + 4) << "three planks and the lid";
    std::vector<Vask::Vec3> placed;
    for (Vask::Brush* part : parts) {
        EXPECT_NE(part->m_pPhysics, nullptr);
        placed.push_back(Vask::Vec3{part->m_World.m[12], part->m_World.m[13], part->m_World.m[14]});
    }
    game->FramesFor(0.5f);
    int32_t moved = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        moved += (Vask::Vec3{parts[i]->m_World.m[12], parts[i]->m_World.m[13], parts[i]->m_World.m[14]} - placed[i])
                             .Length() > 0.5f
                     ? 1
                     : 0;
    EXPECT_GE(moved, 1) << "the blast threw the parts";
    // The lid, a board one unit thick, comes down from the crate's top at
    // about 60 a second: it sweeps its path and lies on the ground.
    game->FramesFor(1.0f);
    for (Vask::Brush* part : parts)
        EXPECT_GT(part->m_World.m[13], -1.0f) << part->GetLoadedModel()->GetName() << " fell through the ground";
    EXPECT_FALSE(agent->GetStateFlags() & Vask::ACTOR_KILLED) << "the agent walked off";
}

// The yard's ladder in the played game: the agent, walked by his control
// from south of its foot, climbs to the look-out floor and stands on it.
// (A tree of the yard's east row stands through the floor beside the
// ladder's head: its crown once caught the agent's head on the last move up
// and he hung under the floor at 14.)
TEST_F(GameWindows, TheAgentClimbsTheYardLadderOntoTheLookOut)
{
    ASSERT_EQ(LevelName(), "demo");
    Vask::Level* level = DemoLevel();
    Vask::BaseCombatActor* agent = Agent();
    ASSERT_TRUE(level && agent && level->GetActorControl());
    Vask::ActorControl* control = level->GetActorControl();
    if (agent->GetWeaponInHands())
        agent->StowWeaponNow();
    const float facingNorth = 3.14159265f;
    agent->SetPosition(Vask::Vec3{200.0f, 0.5f, 22.0f}, &facingNorth);
    game->FramesFor(0.5f);
    const auto flags = [agent] { return agent->GetStateFlags(); };
    control->OnAction(Vask::ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(game->FramesUntil([&] { return (flags() & Vask::ACTOR_ON_STAIRS) != 0; }, 8.0f));
    control->OnAction(Vask::ACTOR_ACTION_MFRD, false);
    ASSERT_TRUE(game->FramesUntil(
        [&] { return !(flags() & (Vask::ACTOR_MOVING_TO | Vask::ACTOR_INPUT_LOCKED)); }, 4.0f));
    control->OnAction(Vask::ACTOR_ACTION_MFRD, true);
    ASSERT_TRUE(game->FramesUntil([&] { return (flags() & Vask::ACTOR_LEFT_STAIRS_TOP) != 0; }, 8.0f));
    control->OnAction(Vask::ACTOR_ACTION_MFRD, false);
    ASSERT_TRUE(game->FramesUntil(
        [&] { return !(flags() & (Vask::ACTOR_MOVING_TO | Vask::ACTOR_INPUT_LOCKED)); }, 5.0f));
    game->FramesFor(0.5f);
    const Vask::Vec3 at = agent->GetNode()->GetWorldPosition();
    std::printf("The agent on the look-out: %.1f %.1f %.1f\n", at.x, at.y, at.z);
    EXPECT_NEAR(at.y, 30.0f, 1.0f) << "on the look-out floor";
    EXPECT_NEAR(at.x, 200.0f, 2.0f);
    EXPECT_NEAR(at.z, 45.0f, 2.0f);
    EXPECT_TRUE(agent->GetActorPhysics().m_dwFlags & Vask::ACTOR_COLLIDE);
    game->Grab("lookout");
}

// Back in the menu level, the menu's Credits item starts the credits level
// under the credits screen, cleanly, however long the game has run before
// (here a quarter of an hour): the names scroll up into the screen from its
// foot, and at the end of its 211 seconds (the music's time moved on to 209)
// the credits fade out and the menu comes back.
TEST_F(GameWindows, TheCreditsPlayAndReturnToTheMenu)
{
    game->ConsoleCommand("L_LoadLevel \"gamemenu\" 1");
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu" && GameUI::AreMainMenuItemsShown(); }, 20.0f))
        << LevelName();
    // The console's closing key may have come while the level loaded.
    if (game->app->GetConsole()->IsVisible())
        game->PressKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    ASSERT_FALSE(game->app->GetConsole()->IsVisible());
    // The pointer out of the way of the menu's items.
    game->MoveMouse(PlayedGameTest::SCREEN_W - 4, PlayedGameTest::SCREEN_H - 4);
    game->FramesFor(1.0f);
    for (int i = 0; i < 8 && GameUI::GetMainMenuSelection() != 4; ++i)
        game->PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    ASSERT_EQ(GameUI::GetMainMenuSelection(), 4);
    Vask::Os::AdvanceTestClock(int64_t{900} * 1000000000);
    const size_t logBefore = game->LogText().size();
    game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "Credits"; }, 20.0f))
        << LevelName() << game->LogText().substr(game->LogText().size() > 3000 ? game->LogText().size() - 3000 : 0);
    ASSERT_TRUE(game->FramesUntil([] { return GameUI::GetOverlayKind() == 3; }, 5.0f));
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(level->IsCutSceneMode());
    EXPECT_FALSE(level->HasPlayer()) << "the credits are no mission";
    const std::string startLog = game->LogText().substr(logBefore);
    EXPECT_EQ(startLog.find("WARNING: "), std::string::npos) << startLog;
    // Ten seconds on the credits still run, and their first names have
    // come up over the screen's lower edge.
    auto* credits = dynamic_cast<Vask::CreditsScreen*>(GameUI::GetOverlay());
    ASSERT_NE(credits, nullptr);
    ASSERT_NE(credits->text, nullptr);
    game->FramesFor(10.0f);
    EXPECT_EQ(LevelName(), "Credits");
    EXPECT_EQ(GameUI::GetOverlayKind(), 3);
    const float shown = credits->scrollPos + static_cast<float>(credits->textHeight);
    EXPECT_GT(shown, 20.0f) << "the text came into the box";
    EXPECT_LT(shown, static_cast<float>(credits->textHeight)) << "and is not through it";
    // The title, in its yellow, within the text's box (nothing else there is
    // yellow: the vault is seen red).
    const std::vector<uint32_t> frame = game->ReadScreen();
    game->Grab("credits");
    int title = 0;
    for (int y = credits->textY; y < credits->textY + credits->textHeight; ++y)
        for (int x = credits->textX; x < credits->textX + credits->textWidth; ++x) {
            const uint32_t c = frame[static_cast<size_t>(y) * PlayedGameTest::SCREEN_W + x];
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            title += g > r - 30 && g > b + 40 ? 1 : 0;
        }
    EXPECT_GT(title, 20) << "the title is drawn";

    level->StartMusicAt(0, 209.0f);
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu"; }, 20.0f)) << LevelName();
    EXPECT_TRUE(game->FramesUntil([] { return GameUI::GetOverlayKind() == 1; }, 5.0f));
}

}  // namespace

