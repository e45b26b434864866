// How the demo level's guards react to where the player is and what he does,
// on the real level with its real AI manager: the zones' reactions to the
// player's form, the player's vehicle bearing down on a guard, the body
// of a guard shot dead at close range, a fellow's shots, a stone thrown
// behind a guard's back, and the agent at his start, out of sight.
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/ZoneManager.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/vehicles/Vehicle.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;

class DemoLevelReactions : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        AITest::DemoLevelFixture::SetUp();
        farmer = FarmerAsPlayer();
        ASSERT_NE(farmer, nullptr);
        zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
        ASSERT_NE(zones, nullptr);
    }
    BaseActor* farmer = nullptr;
    ZoneManager* zones = nullptr;
};

// Guard2 wears the house guard's form. In the house an officer is to be
// stopped (his path blocked), anyone else alerts; in the yard, which is no
// zone of the house guard's, nothing is ruled.
TEST_F(DemoLevelReactions, TheHouseGuardStopsAnOfficerInTheHallAndIsAlertedByOthers)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    guard->SetForm(zones->FindForm("Guard"));
    ASSERT_NE(guard->GetForm(), -1);
    AIPlayer* player = manager->GetAIPlayer();
    ASSERT_NE(player, nullptr);
    const Vec3 inTheHall{-20.0f, 0.0f, 10.0f};
    const Vec3 inTheYard{-150.0f, 0.0f, 0.0f};
    const struct Case {
        const char* form;
        Vec3 at;
        int32_t reaction;
    } cases[] = {
        {"Officer", inTheHall, REACTION_STOPMOVE},
        {"Civil", inTheHall, REACTION_ALERT},
        {"Soldier", inTheHall, REACTION_ALERT},
        {"Officer", inTheYard, REACTION_DEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + (c.at.x > -80.0f ? " in the hall" : " in the yard"));
        player->SetForm(zones->FindForm(c.form));
        for (int frame = 0; frame < 10; ++frame) {
            farmer->SetPosition(c.at, nullptr);
            Frames(1);
        }
        EXPECT_EQ(guard->Guard().GetZoneReaction(), c.reaction);
        const bool stop = c.reaction == REACTION_STOPMOVE;
        EXPECT_EQ((guard->GetConditions() & MUST_BLOCK_PATH) != 0, stop);
        if (stop) {
            EXPECT_GE(guard->Decamouflage().GetTarget(), 0.1f);
        }
    }
    // The yard guard is a soldier, but the player has not entered the
    // yard's zone (the level script's to enter): no zone rules him.
    EXPECT_EQ(Brain("Guard1")->Guard().GetZoneReaction(), REACTION_DEFAULT);
}

class DemoLevelVehicle : public DemoLevelReactions {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Vehicles.vaskvs"));
    }
};

// The agent sits in the runabout at the yard's west end. Standing still it
// endangers no one; its horn makes the road ahead and behind dangerous for
// three seconds of travel at the horn's speed; not beside it, and not
// indoors.
TEST_F(DemoLevelVehicle, TheHornedVehicleEndangersTheGuardsAheadAndBehindIt)
{
    ASSERT_EQ(level->GetVehicleCount(), 1);
    Vehicle* car = level->GetVehicle(0);
    ASSERT_TRUE(car->Enter(farmer));
    Frames(1);
    ASSERT_EQ(manager->GetPlayerModel()->GetVehicle(), car);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    auto* body = static_cast<BaseActor*>(guard->GetGameEntity());
    body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const Matrix& frame = car->GetModelNode().GetWorldMatrix();
    const Vec3 centre = frame.GetTranslation();
    const Vec3 forward = Normalized(frame.GetRow(2));
    const Vec3 side = Normalized(frame.GetRow(0));
    const struct Case {
        const char* name;
        Vec3 at;
        bool horn;
        bool danger;
    } cases[] = {
        {"ahead, still, no horn", centre + forward * 100.0f, false, false},
        {"ahead, horn", centre + forward * 100.0f, true, true},
        {"far ahead, horn", centre + forward * 600.0f, true, false},
        {"behind, horn", centre - forward * 100.0f, true, true},
        {"beside, horn", centre + side * 100.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body->SetPosition(Vec3{c.at.x, 0.0f, c.at.z}, nullptr);
        Frames(1);
        ASSERT_EQ(guard->GetRoomId(), -1);
        EXPECT_EQ(guard->Reactions().IsInVehicleDanger(c.horn), c.danger);
    }
    // Indoors no vehicle comes.
    body->SetPosition(Vec3{-20.0f, 0.0f, 10.0f}, nullptr);
    Frames(1);
    ASSERT_NE(guard->GetRoomId(), -1);
    EXPECT_FALSE(guard->Reactions().IsInVehicleDanger(true));
}

// The agent drives the runabout into Guard1 (the contact as the vehicle's
// physics reports it). Slower than 10 km/h the guard is pushed aside;
// at 30 km/h he is struck down, and the AI's model of the player keeps the
// guard as the one the vehicle hit while its timer runs (2 s); the guard's
// brain sleeps.
TEST_F(DemoLevelVehicle, TheRunaboutDrivenIntoAGuardStrikesHimDownAndTheAIKnowsWhom)
{
    ASSERT_EQ(level->GetVehicleCount(), 1);
    Vehicle* car = level->GetVehicle(0);
    ASSERT_TRUE(car->Enter(farmer));
    Frames(1);
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    auto* body = static_cast<BaseActor*>(guard->GetGameEntity());
    AIPlayer* model = manager->GetAIPlayer();
    ASSERT_NE(model, nullptr);
    const Vec3 forward = Normalized(car->GetModelNode().GetWorldMatrix().GetRow(2));
    // The chassis moving forward at that many km/h (a tenth of a metre a
    // unit).
    const auto drive = [&](float kmh) {
        car->GetPhysics().m_ChassisBody.SetLinearVel(forward * (-kmh / 3.6f * 10.0f));
        return std::fabs(car->GetSpeedKmh());
    };
    ASSERT_NEAR(drive(5.0f), 5.0f, 0.01f);
    EXPECT_TRUE(car->TestActorContact(&body->GetModelNode())) << "pushed aside";
    EXPECT_FALSE(body->GetStateFlags() & ACTOR_DOWN);
    EXPECT_FALSE(model->GetVehicleHitTimer().IsRunning());

    ASSERT_NEAR(drive(30.0f), 30.0f, 0.01f);
    car->OnActorContact(&body->GetModelNode(), nullptr, -1);
    EXPECT_TRUE(body->GetStateFlags() & ACTOR_DOWN);
    EXPECT_TRUE(model->GetVehicleHitTimer().IsRunning());
    EXPECT_EQ(model->GetLastHitActor(), body);
    Frames(3);
    EXPECT_TRUE(guard->IsAsleep());
    Frames(75);
    EXPECT_FALSE(model->GetVehicleHitTimer().IsRunning()) << "over after 2 s";
}

// A guard shot dead at once with the agent 20 away may leave the agent's
// place as his body's danger (here always, the chance set to 1); with the
// agent 60 away, farther than the 30 of the settings, he leaves none.
TEST_F(DemoLevelReactions, AGuardShotDeadAtCloseRangeLeavesTheShootersPlaceOnHisBody)
{
    ASSERT_NE(g_opAISettings, nullptr);
    ActorSettings& settings = *g_opAISettings->GetActor();
    const float probability = settings.headShotInfoProbability;
    settings.headShotInfoProbability = 1.0f;
    EXPECT_FLOAT_EQ(settings.headShotInfoPlayerDistance, 30.0f);
    const struct Case {
        const char* victim;
        float distance;
        bool danger;
    } cases[] = {{"Guard1", 20.0f, true}, {"Guard2", 60.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.victim);
        NPCBrain* victim = Brain(c.victim);
        ASSERT_NE(victim, nullptr);
        ASSERT_FALSE(victim->IsAsleep());
        auto* body = static_cast<BaseActor*>(victim->GetGameEntity());
        body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        const Vec3 place{-150.0f, 0.0f, -130.0f};
        const Vec3 agent = place + Vec3{c.distance, 0.0f, 0.0f};
        for (int frame = 0; frame < 5; ++frame) {
            body->SetPosition(place, nullptr);
            farmer->SetPosition(agent, nullptr);
            Frames(1);
        }
        // The agent's bullet through the head: hit and death reach the AI
        // together, before the guard's brain could take the hit in.
        const Vec3 west{-1.0f, 0.0f, 0.0f};
        body->ReceiveHit(TAG_HEAD, HIT_BULLET, 1000.0f, 0.0f, &west, nullptr, HIT_BY_PLAYER);
        ASSERT_TRUE(victim->IsDisabled());
        EXPECT_EQ(victim->Bodies().hasCorpseDanger, c.danger);
        if (c.danger) {
            EXPECT_LT(Distance(victim->Bodies().corpseDanger.source, agent), 2.0f);
        }
    }
    settings.headShotInfoProbability = probability;
}

class DemoLevelFellowFire : public DemoLevelReactions {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        for (const char* file : {"Scripts\\Templates\\Weapons.vaskvs", "Scripts\\Templates\\Magazines.vaskvs"})
            ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, file)) << file;
    }
};

// The two soldiers given the civilians' logic ("NearShootDangerPlace")
// stand together: once the hall guard fires, the yard guard's place is
// dangerous, and stays so for 5 s after; the time since the shots comes
// back from a save.
TEST_F(DemoLevelFellowFire, AFellowsShotsMakeThePlaceDangerousForFiveSeconds)
{
    const AIActorProperties* civilian = manager->GetActorPropertiesList().Find("Civilian");
    ASSERT_NE(civilian, nullptr);
    ASSERT_TRUE(civilian->Has(AP_NEAR_SHOOT_DANGER_PLACE));
    ASSERT_NE(g_LogicManager, nullptr);
    NPCBrain* yard = Brain("Guard1");
    NPCBrain* hall = Brain("Guard2");
    for (NPCBrain* brain : {yard, hall}) {
        brain->ChangeLogic(civilian, g_LogicManager->GetBuiltIn(2));
        StandWithoutGravity(brain);
    }
    Vec3 near = hall->GetPosition();
    near.x -= 6.0f;
    static_cast<BaseActor*>(yard->GetGameEntity())->SetPosition(near, nullptr);
    Frames(30);
    ASSERT_FALSE(yard->Alarm().GetFellowFireTimer().IsRunning());
    ASSERT_FALSE(yard->Alarm().IsDangerousPlace());
    auto* shooter = static_cast<BaseCombatActor*>(hall->GetGameEntity());
    ASSERT_NE(shooter->GetWeaponInHands(), nullptr);
    // The rifle comes up; the yard guard looks round while the trigger is
    // pulled.
    bool fired = false;
    for (int frame = 0; frame < 30 * 4 && !fired; ++frame) {
        shooter->SetWeaponRaised(true);
        fired = shooter->StartFiring() == 255;
        if (!fired)
            Frames(1);
    }
    ASSERT_TRUE(fired);
    EXPECT_TRUE(yard->Alarm().IsDangerousPlace());
    EXPECT_TRUE(yard->Alarm().GetFellowFireTimer().IsRunning());
    shooter->FinishFiring();
    Frames(15);
    // A save keeps the time since the shots.
    const float since = yard->Alarm().GetFellowFireTimer().Elapsed();
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game));
    auto loaded = LoadSavedLevel(game.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
    ASSERT_NE(again, nullptr);
    again->RebaseLoadedTimers();
    level = std::move(loaded);
    manager = again;
    yard = Brain("Guard1");
    ASSERT_NE(yard, nullptr);
    EXPECT_NEAR(yard->Alarm().GetFellowFireTimer().Elapsed(), since, 1e-3f);
    EXPECT_TRUE(yard->Alarm().IsDangerousPlace());
    // Some 5 s after the shots the place is safe again.
    for (int second = 0; second < 10 && yard->Alarm().GetFellowFireTimer().IsRunning(); ++second)
        Frames(30);
    EXPECT_FALSE(yard->Alarm().GetFellowFireTimer().IsRunning());
    EXPECT_FALSE(yard->Alarm().IsDangerousPlace());
}

// The demo's data has no stone: a stone of the equipment's throwable
// kind, and a thrower of the agent's kind whose stone throw is the
// agent's grenade throw. The thrower stands on the boards east of the
// house, the yard guard 70 north of him, his back to him, doing nothing
// but smoke.
class DemoLevelStone : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        const std::string stone = data.Put("Stone.vaskvs", R"(root { templateClass = "Equipment";
            Equipment "Stone" { class = "TE"; model = "Models\\Items\\magazine.smf"; Weight = 0.5; Capacity = 1;
                Tessellate = false;
                Physics { collision { class = "box"; sides = 1.0, 1.0, 1.0; } weight = 2.0; } } })");
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, stone.c_str()));
        const std::string thrower = data.Put("Thrower.vaskvs", R"(root { templateClass = "Actor";
            Actor "Thrower" {
                Class = "Combat";
                Render { model = "Models\\agent.smf"; }
                Tags { Torso = "spine01"; Head = "head"; Hand = "hand"; }
                Animation { StateMachine = "Models\\agent.statemachine.vaskvs"; Events { ThrowStone = "Throw_Bomb"; } }
                Properties { Type = "Soldier"; Nation = "British"; PlayerFriend = true; }
                Physics { Collision { default { offset = 0.0, 9.0, 0.0; radius = 4.0, 9.0, 4.0; } } gravity = 1.0; }
            } })");
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, thrower.c_str()));
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    // The thrower, the player, with a stone in a pouch; the yard guard in
    // his place.
    void SetTheScene(bool disguised)
    {
        g_ActorCombatLink.Install(GetCombatActorLink());
        CreationParams params = level->GetDefaultParams();
        params.position = Vec3{232.0f, 0.02f, 25.0f};
        params.yaw = 0.0f;
        thrower = dynamic_cast<BaseCombatActor*>(level->CreateActor("Thrower", &params, "Thrower"));
        ASSERT_NE(thrower, nullptr);
        level->SetPlayer(thrower);
        manager->InitPlayer();
        if (disguised)
            thrower->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
        stone = dynamic_cast<Equipment*>(level->CreateItem("Stone", "Equipment", &params));
        ASSERT_NE(stone, nullptr);
        pouch = thrower->Inventory().FindFreeItemSlot();
        ASSERT_TRUE(thrower->Inventory().SetItemSlot(pouch, stone));
        guard = Brain("Guard1");
        ASSERT_NE(guard, nullptr);
        const float north = MATH_PI;
        static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition(Vec3{232.0f, 0.02f, 95.0f}, &north);
        ASSERT_TRUE(RunSmokersJob(guard));
    }

    BaseCombatActor* thrower = nullptr;
    Equipment* stone = nullptr;
    int32_t pouch = -1;
    NPCBrain* guard = nullptr;
};

// A stone thrown behind the guard's back strikes the boards short of him:
// he hears a stone where it struck, keeps it in mind, and turns to it, so
// that he sees the thrower. The agent in his own clothes he knows for an
// enemy: the stone does not make him wary (a stone in the open turns only
// those who do not know the player), the sight of the agent alarms him.
// In a German officer's uniform the stone makes him wary of a strange
// sound, and the sight of the officer gives nothing away.
TEST_F(DemoLevelStone, AStoneBehindTheYardGuardsBackIsHeardWhereItStruckAndTurnsHim)
{
    const struct {
        const char* what;
        bool disguised;
        int32_t heard;
        int32_t turned;
    } cases[] = {
        {"in his own clothes", false, ATTENTION_RELAX, ATTENTION_ALARM},
        {"in an officer's uniform", true, ATTENTION_GUARDER, ATTENTION_GUARDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.disguised)
            StartAgain();
        SetTheScene(c.disguised);
        ASSERT_FALSE(HasFatalFailure());
        Frames(60);
        ASSERT_EQ(guard->GetKnowledgeFlags() & (EI_SEE | EI_IN_VIEW), 0u) << "the thrower unseen";
        ASSERT_EQ(guard->GetAttention(), ATTENTION_RELAX);
        ASSERT_EQ(manager->GetAIPlayer()->IsCamouflaged(), c.disguised);

        const Vec3 from = thrower->GetModelNode().GetWorldPosition() + Vec3{0.0f, 16.0f, 0.0f};
        Vec3 aim = Vec3{232.0f, 0.0f, 55.0f} - from;
        aim.Normalize();
        thrower->SetAimPoint(&from);
        thrower->SetAimDirection(aim);
        ASSERT_TRUE(thrower->HandWork().ThrowEquipmentFromSlot(pouch, 0.35f));
        bool flew = false;
        for (int frame = 0; frame < 60 && !(flew && !stone->m_bThrown); ++frame) {
            flew |= stone->m_bThrown;
            Frames(1);
        }
        ASSERT_TRUE(flew && !stone->m_bThrown) << "struck";
        const Vec3 struck = stone->GetModelNode().GetWorldPosition();
        EXPECT_LT(struck.z, 70.0f) << "short of him";
        Frames(1);
        // The sound of the AI's settings for stones.
        const auto typeName = [](int32_t type) {
            return type >= 1 && type <= AI_SOUND_TYPES ? std::string(AI_SOUND_TYPE_NAMES[type - 1]) : std::string();
        };
        EXPECT_EQ(typeName(guard->Senses().hearingType), "Stone");
        EXPECT_NE(guard->Senses().hearingFlags & 1u, 0u) << "a sound held";
        EXPECT_LT(Distance(guard->Senses().hearingPosition, struck), 5.0f);
        EXPECT_LT(Distance(guard->Senses().dangerPoint, struck), 5.0f);
        AIMemoryRecord sound;
        ASSERT_TRUE(guard->GetMemory()->GetLastSound(&sound));
        EXPECT_EQ(typeName(sound.data), "Stone");
        EXPECT_LT(Distance(sound.position, struck), 5.0f);
        EXPECT_EQ(guard->GetAttention(), c.heard);
        if (c.disguised) {
            EXPECT_EQ(guard->Attention().GetSource(), SOURCE_STRANGE_SOUND);
        }

        Frames(60);
        EXPECT_NE(guard->GetKnowledgeFlags() & EI_SEE, 0u) << "turned to the stone";
        EXPECT_EQ(guard->GetAttention(), c.turned);
        EXPECT_EQ(guard->KnowsPlayer(), !c.disguised);
    }
}

// A new game: the agent at his start west of the yard, out of every NPC's
// sight, for the first half minute. In his own clothes every NPC takes him
// for an enemy the moment he meets him, but none learns where he stands
// before he is perceived, and what they do is what they do when his
// clothes fool them: the same tasks, attention and places, second by
// second.
class DemoLevelAgentAtTheStart : public DemoLevelStone {
protected:
    struct Frame {
        int32_t task;
        int32_t attention;
        Vec3 at;
    };
    // Each NPC's task, attention and place, once a second.
    std::vector<Frame> Watch(bool disguised)
    {
        CreationParams params = level->GetDefaultParams();
        params.position = Vec3{-150.0f, 0.02f, -65.0f};
        params.yaw = 0.0f;
        auto* agent = dynamic_cast<BaseCombatActor*>(level->CreateActor("Thrower", &params, "Agent"));
        EXPECT_NE(agent, nullptr);
        if (!agent)
            return {};
        agent->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        level->SetPlayer(agent);
        manager->InitPlayer();
        if (disguised)
            agent->SetActorKind(ACTOR_NATION_GERMAN | ACTOR_TYPE_OFFICER);
        for (const char* name : {"Guard1", "Guard2", "Officer"})
            if (NPCBrain* brain = Brain(name))
                StandWithoutGravity(brain);
        std::vector<Frame> seen;
        for (int second = 0; second < 30; ++second) {
            Frames(30);
            for (const char* name : {"Guard1", "Guard2", "Officer"}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(second + 1) + " s");
                NPCBrain* brain = Brain(name);
                EXPECT_NE(brain, nullptr);
                if (!brain)
                    return {};
                EXPECT_EQ(brain->KnowsPlayer(), !disguised);
                EXPECT_EQ(brain->GetKnowledgeFlags(), 0u) << "nothing seen, missed or told";
                const Vec3 last = brain->GetEnemyInformation().GetLastPosition();
                EXPECT_EQ(last.x * last.x + last.y * last.y + last.z * last.z, 0.0f) << "no place of his";
                EXPECT_NE(brain->GetAttention(), ATTENTION_ALARM);
                seen.push_back({brain->GetCurrentTaskType(), brain->GetAttention(), brain->GetPosition()});
            }
        }
        return seen;
    }
};

TEST_F(DemoLevelAgentAtTheStart, TheNPCsKnowHimForAnEnemyButNothingOfWhereHeIsAndDoAsIfFooled)
{
    const std::vector<Frame> own = Watch(false);
    ASSERT_FALSE(HasFatalFailure());
    StartAgain();
    const std::vector<Frame> fooled = Watch(true);
    ASSERT_EQ(own.size(), fooled.size());
    ASSERT_FALSE(own.empty());
    for (size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(own[i].task, fooled[i].task);
        EXPECT_EQ(own[i].attention, fooled[i].attention);
        EXPECT_LT(Distance(own[i].at, fooled[i].at), 0.01f);
    }
}

}  // namespace
