// The demo level's guards as a player meets them in the window: a new game
// of the demo with the AI awake and watching, and the agent who draws his
// pistol and fires it in the yard. A guard runs to the alarm post and the
// level raises the alarm; the guards fight him and their rounds strike him.
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "Core/DebugOverlay.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"
#include "PlayedGame.h"
#include "Playthrough.h"
#include "UI/ReportList.h"
#include "World/Node.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using PlayedGameTest::PlayedGame;
namespace GameUI = Vask::GameUI;

class GameFight : public testing::Test {
protected:
    void SetUp() override
    {
        game = std::make_unique<PlayedGame>();
        game->UseFixedClock();
        game->Start();
        // The demo video skipped, a first profile, a new game of the demo.
        game->Frame();
        game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        ASSERT_TRUE(game->FramesUntil([this] { return LevelName() == "gamemenu"; }, 10.0f));
        ASSERT_TRUE(game->WaitForWindow("CPRF"));
        game->Type("Agent");
        game->Click(PlayedGame::Child("CPRF", "BTOK"));
        ASSERT_TRUE(game->WaitUntilGone("CPRF"));
        for (int i = 0; i < 8 && GameUI::GetMainMenuSelection() != 0; ++i)
            game->PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
        game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
        ASSERT_TRUE(WindowReady("NEWG"));
        ASSERT_TRUE(game->NewGameOfTheDemo());
        ASSERT_TRUE(game->FramesUntil([this] { return !game->app->GetLevel()->IsCutSceneMode(); }, 30.0f));
    }
    void TearDown() override { game.reset(); }

    std::string LevelName() const
    {
        Vask::GameLevel* level = game->app->GetLevel();
        return level ? level->GetName() : "";
    }
    bool WindowReady(const char* code) { return game->WindowReady(code); }
    Vask::Level* DemoLevel() const { return dynamic_cast<Vask::Level*>(game->app->GetLevel()); }
    Vask::AIManager* Manager() const
    {
        Vask::Level* level = DemoLevel();
        return level ? dynamic_cast<Vask::AIManager*>(level->GetAIManager()) : nullptr;
    }
    Vask::NPCBrain* Brain(const char* name) const
    {
        Vask::AIManager* manager = Manager();
        for (int32_t i = 0; manager && i < manager->GetBrainCount(); ++i)
            if (auto* brain = dynamic_cast<Vask::NPCBrain*>(manager->GetBrain(i)))
                if (std::string(brain->GetName()) == name)
                    return brain;
        return nullptr;
    }

    static Vask::BaseCombatWeapon* Rifle(Vask::NPCBrain* guard)
    {
        auto* actor = dynamic_cast<Vask::BaseCombatActor*>(guard->GetGameEntity());
        if (!actor)
            return nullptr;
        return actor->GetWeaponInHands() ? actor->GetWeaponInHands() : actor->GetSlotWeapon(Vask::WEAPON_SLOT_SHOULDER);
    }

    std::unique_ptr<PlayedGame> game;
};

// A new game: the agent draws his pistol (key 3), walks towards the yard
// gate and fires three rounds over the yard. The yard guard, who hears and
// sees him, or the hall guard, runs to the hall's alarm post and raises the
// group's alarm; the guards fight him, and their rounds strike him. Their
// first rounds would kill him before the hall guard is at the post, and his
// death pauses the level under his game menu: while they fight, he is healed
// whenever he falls below half his health.
TEST_F(GameFight, TheGuardsRaiseTheAlarmAndShootTheArmedAgent)
{
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    Vask::AIManager* manager = Manager();
    ASSERT_NE(manager, nullptr);
    Vask::NPCBrain* yard = Brain("Guard1");
    Vask::NPCBrain* hall = Brain("Guard2");
    ASSERT_TRUE(yard && hall);
    ASSERT_EQ(Vask::g_AILink->GetCheatFlags() & (Vask::AI_DEBUG_INVISIBLE | Vask::AI_DEBUG_DISABLE_AI), 0u);
    // The guards' rifles and the rounds in them.
    std::map<Vask::NPCBrain*, int32_t> rounds;
    for (Vask::NPCBrain* guard : {yard, hall}) {
        Vask::BaseCombatWeapon* rifle = Rifle(guard);
        ASSERT_NE(rifle, nullptr) << guard->GetName();
        rounds[guard] = rifle->GetAmmo();
    }

    game->PressKey(SDL_SCANCODE_3, SDLK_3);
    ASSERT_TRUE(game->FramesUntil([agent] { return agent->GetWeaponInHands() != nullptr; }, 2.0f));
    const Vask::Vec3 start = agent->GetNode()->GetWorldPosition();
    game->HoldKey(SDL_SCANCODE_W, SDLK_w);
    game->FramesFor(1.0f);
    game->ReleaseKey(SDL_SCANCODE_W, SDLK_w);
    EXPECT_GT(Vask::Distance(agent->GetNode()->GetWorldPosition(), start), 3.0f) << "the agent walked";
    EXPECT_EQ(yard->GetCurrentTaskType(), Vask::TASK_PATROL) << "the yard guard is on his round";
    const uint8_t health = agent->GetHealth();
    for (int shot = 0; shot < 3; ++shot) {
        game->ClickMouse();
        game->FramesFor(0.5f);
    }

    // What the guards do from then on, second by second.
    std::set<int32_t> tasks;
    std::string trace;  // each guard's top task as it changes
    std::map<Vask::NPCBrain*, int32_t> shown;
    const auto raised = [&] { return manager->IsLocalAlert(yard->GetAlertGroup()); };
    bool struck = false;
    int32_t fired = 0;  // rounds seen leaving the guards' rifles, frame by frame (a reload fills them again)
    const auto heal = [&] {
        struck = struck || agent->GetHealth() < health;
        for (auto& [guard, before] : rounds)
            if (Vask::BaseCombatWeapon* rifle = Rifle(guard)) {
                fired += std::max(0, before - rifle->GetAmmo());
                before = rifle->GetAmmo();
            }
        if (agent->GetHealth() < health / 2)
            agent->SetHealth(health);
        return false;
    };
    for (int step = 0; step < 160 && !(raised() && struck); ++step) {
        game->FramesUntil(heal, 0.5f);
        for (Vask::NPCBrain* guard : {yard, hall}) {
            const int32_t type = guard->GetCurrentTaskType();
            tasks.insert(type);
            if (shown.count(guard) && shown[guard] == type)
                continue;
            shown[guard] = type;
            trace += std::to_string(step / 2.0f) + " " + guard->GetName() + " " + guard->GetTasks().GetTaskName(type) + "\n";
        }
    }
    game->Grab("fight");
    std::printf("%s", trace.c_str());
    EXPECT_TRUE(tasks.count(Vask::TASK_CALL_ALERT)) << "a guard ran to the alarm post\n" << trace;
    EXPECT_TRUE(raised()) << "the group's alarm is on\n" << trace;
    EXPECT_NE(game->LogText().find("demo: alert group 0 raises the alarm"), std::string::npos);
    EXPECT_TRUE(tasks.count(Vask::TASK_SMART_FIGHT) || tasks.count(Vask::TASK_FOLLOW_PLAYER))
        << "a guard fought\n" << trace;
    EXPECT_GT(fired, 0) << "the guards' rifles fired";
    EXPECT_TRUE(struck) << "their rounds struck the agent";

    // The AI's debug page over the game, from the console: the NPC nearest
    // the agent, his brain's lines and his top task's.
    ASSERT_FALSE(agent->GetStateFlags() & Vask::ACTOR_KILLED);
    game->ConsoleCommand("setv d_ai 1");
    game->Frame();
    const Vask::NPCBrain* nearest = manager->GetDebugPageBrain();
    ASSERT_NE(nearest, nullptr);
    std::string page;
    for (const Vask::DebugLine& line : game->app->GetAIDebugPage().GetLines())
        page += line.group + ": " + line.text + "\n";
    std::printf("%s", page.c_str());
    EXPECT_NE(page.find(std::string(nearest->GetName()) + ": active task: " +
                        nearest->GetTasks().GetTaskName(nearest->GetCurrentTaskType())),
              std::string::npos)
        << page;
    game->Grab("fight-ai-page");
    // Its lines on a half-white box in the picture's top left: under its
    // first two lines the box lightens most of the picture, whatever lies
    // behind it (sky, a wall or a tree trunk, as the fight left the camera).
    ASSERT_GE(game->app->GetAIDebugPage().GetLines().size(), 2u);
    const std::vector<uint32_t> withPage = game->ReadScreen();
    game->ConsoleCommand("setv d_ai 0");
    game->Frame();
    EXPECT_TRUE(game->app->GetAIDebugPage().GetLines().empty());
    const std::vector<uint32_t> withoutPage = game->ReadScreen();
    const int width = static_cast<int>(game->app->GetRenderServer()->GetWidth());
    const auto brightness = [](uint32_t p) {
        return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
    };
    int lightened = 0;
    int area = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = 12; x < 300; ++x) {
            const size_t i = static_cast<size_t>(y * width + x);
            ++area;
            lightened += brightness(withPage[i]) > brightness(withoutPage[i]) + 45 ? 1 : 0;
        }
    EXPECT_GT(lightened, area / 2) << "the page is drawn";

    // What a longer fight brings is in the demo's data: the grenade each
    // guard throws, and the marks the rounds and the blasts leave on every
    // surface that names one.
    for (Vask::NPCBrain* guard : {yard, hall}) {
        auto* body = dynamic_cast<Vask::BaseActor*>(guard->GetGameEntity());
        ASSERT_TRUE(body && body->GetActorTemplate()) << guard->GetName();
        const std::string grenade = body->GetActorTemplate()->m_Properties.grenadeName.c_str();
        Vask::CreationParams params = level->GetDefaultParams();
        params.position = body->GetNode()->GetWorldPosition() + Vask::Vec3{0.0f, 40.0f, 0.0f};
        Vask::BaseItem* made = level->CreateItem(grenade.c_str(), "weapon", &params);
        EXPECT_NE(made, nullptr) << guard->GetName() << "'s grenade " << grenade;
        if (made)
            level->RemoveObject(made);
    }
    for (const char* name : {"default", "concrete", "wood", "metal", "grate", "glass", "grass", "dirt", "water",
                             "flesh", "snow"}) {
        Vask::SurfaceMaterial* surface = Vask::FindSurfaceMaterial(name);
        ASSERT_NE(surface, nullptr) << name;
        for (int32_t which : {0, 1}) {
            const std::string texture = (which == 0 ? surface->bulletHitDecal : surface->grenadeDecal).c_str();
            if (!texture.empty()) {
                EXPECT_NE(surface->GetDecalTexture(which), nullptr) << name << ": " << texture;
            }
        }
    }
    EXPECT_EQ(game->LogText().find("WARNING: Can't"), std::string::npos) << game->LogText();
}

// A recording's "shoot" step at a man the shots cannot reach: the officer in
// his study, fired at through the house's walls from where the agent
// starts. The step stops after the shots it was given and fails, telling
// where each went and that the man stands unhurt.
TEST_F(GameFight, AShootStepAtAManWhoNeverFallsFailsAndTellsWhereTheShotsWent)
{
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    game->PressKey(SDL_SCANCODE_3, SDLK_3);
    game->FramesFor(1.0f);
    PlayedGameTest::PlaythroughPlayer player(*game);
    const std::vector<PlayedGameTest::PlaythroughStep> steps = {{1, "shoot", {"Officer", "body", "2"}, "Officer body 2"}};
    bool played = true;
    EXPECT_NONFATAL_FAILURE(played = player.Play(steps),
                            "Officer still stands; shot 1 missed, into the level");
    EXPECT_FALSE(played);
    EXPECT_EQ(level->GetStatistics().shotsFired, 2);
}

// The recommended pack carries its grenade in a pouch, where the grenade key
// (5) takes it from: the agent throws it ahead, and it goes off there.
TEST_F(GameFight, TheGrenadeKeyThrowsTheRecommendedPacksGrenade)
{
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    const int32_t pouch = agent->Inventory().FindGrenadeSlot();
    ASSERT_GE(pouch, 0) << "a grenade in a pouch";
    Vask::BaseItem* grenade = agent->Inventory().GetInventoryItem(pouch);
    const size_t before = level->Bullets().GetExplosions().size();
    game->PressKey(SDL_SCANCODE_5, SDLK_5);
    ASSERT_TRUE(game->FramesUntil([&] { return agent->Inventory().GetInventoryItem(pouch) != grenade; }, 2.0f))
        << "5 threw nothing";
    EXPECT_EQ(agent->Inventory().FindGrenadeSlot(), -1);
    ASSERT_TRUE(game->FramesUntil([&] { return level->Bullets().GetExplosions().size() > before; }, 10.0f)) << "nothing went off";
    EXPECT_STREQ(level->Bullets().GetExplosions().back().weapon.c_str(), "F1");
    EXPECT_GT(Vask::Distance(level->Bullets().GetExplosions().back().point, agent->GetNode()->GetWorldPosition()), 20.0f)
        << "thrown ahead of him";
}

// By the yard guard's body the HUD's action slot offers to search it and,
// below, to carry it; the wheel turned back a notch selects the carrying
// and E lifts the body; on his shoulder the slot offers to put it down,
// which E does.
TEST_F(GameFight, ByABodyTheActionSlotOffersToCarryItAndEDoesWhatTheWheelChose)
{
    Vask::Level* level = DemoLevel();
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    auto* guard = dynamic_cast<Vask::BaseCombatActor*>(level->FindActorByUID(PlayedGameTest::Code("GRD1")));
    ASSERT_TRUE(agent && guard);
    const Vask::Vec3 back{0.0f, 0.0f, 1.0f};
    guard->ReceiveHit(Vask::TAG_HEAD, Vask::HIT_BULLET, 500.0f, 0.0f, &back, nullptr, 0);
    ASSERT_TRUE(guard->GetStateFlags() & Vask::ACTOR_KILLED);
    game->FramesFor(1.5f);
    // His rifle, fallen beside him, would be picked up first: it goes.
    for (int32_t i = 0; i < level->Items().GetWeaponCount(); ++i)
        if (Vask::BaseItem* weapon = level->Items().GetWeapon(i); weapon->IsInWorld() &&
            Vask::Distance(weapon->GetModelNode().GetWorldPosition(), guard->GetNode()->GetWorldPosition()) < 30.0f)
            weapon->TakeOutOfWorld();
    agent->SetPosition(guard->GetNode()->GetWorldPosition() + Vask::Vec3{-8.0f, 0.0f, 0.0f}, nullptr);
    game->FramesFor(0.3f);
    const auto listed = [] {
        std::vector<intptr_t> values;
        for (int32_t i = 0; i < GameUI::GetHud().GetActionCount(); ++i)
            values.push_back(GameUI::GetHud().GetAction(i));
        return values;
    };
    ASSERT_EQ(listed(), (std::vector<intptr_t>{Vask::ACTOR_USE_SEARCH_BODY, Vask::ACTOR_USE_PICK_UP_BODY}))
        << "each entry has its sprite";
    EXPECT_EQ(GameUI::GetHud().GetSelectedAction(), 0);
    game->TurnWheel(-1);
    EXPECT_EQ(GameUI::GetHud().GetSelectedAction(), 1);
    game->Grab("bodyactions");
    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    ASSERT_TRUE(game->FramesUntil([&] { return agent->GetCarriedActor() == guard; }, 3.0f)) << "E lifted nothing";
    ASSERT_TRUE(game->FramesUntil([&] { return !listed().empty(); }, 8.0f)) << "nothing offered on the shoulder";
    EXPECT_EQ(listed(), std::vector<intptr_t>{Vask::ACTOR_USE_PUT_DOWN_BODY});
    game->Grab("carrying");
    game->PressKey(SDL_SCANCODE_E, SDLK_e);
    ASSERT_TRUE(game->FramesUntil([&] { return agent->GetCarriedActor() == nullptr; }, 5.0f)) << "E put nothing down";
    EXPECT_NE(guard->GetNode()->GetWorld(), nullptr);
}

}  // namespace
