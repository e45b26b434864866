// The NPC brains of the demo level, as the game makes them: the real Level
// on the real terrain world, the AI started through the application's link
// (which installs the brain maker), the real AI manager, and each actor's
// brain read from its custom parameters in the level file.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIHost.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/SoundSystem.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/brain/Task.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/WaypointNetwork.h"
#include "DemoLevelFixture.h"
#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/ActorTemplate.h"
#include "Physics/ActorPhysics.h"
#include "Game/GameTestSupport.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace Vask;


// The checks of an NPC body's movement, as a body starts with them.
constexpr int32_t DEMO_BRAIN_CHECKS = 30;

class DemoLevelBrains : public AITest::DemoLevelFixture {};

TEST_F(DemoLevelBrains, TheActorsBrainsComeFromTheirCustomParameters)
{
    EXPECT_FALSE(log->Contains("Can't initialize ai actor"));
    ASSERT_EQ(manager->GetBrainCount(), 3);
    NPCBrain* guard1 = Brain("Guard1");
    NPCBrain* guard2 = Brain("Guard2");
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(guard1 && guard2 && officer);
    EXPECT_EQ(Brain("Farmer"), nullptr);

    EXPECT_TRUE(guard1->GetModeFlags() & MODE_CAN_LOOK_PLAYER);
    EXPECT_FALSE(guard2->GetModeFlags() & MODE_CAN_LOOK_PLAYER);
    EXPECT_EQ(guard2->Decamouflage().GetLevel(), 2);
    EXPECT_FALSE(guard2->GetBrainFlags() & F_CAN_GO_ASIDE);
    EXPECT_EQ(officer->GetAlertGroup(), 2);
    EXPECT_FLOAT_EQ(officer->GetFireAccuracy(), 0.75f);
    // Each speaks with the voice his template names, which the AI's
    // settings hold.
    EXPECT_FALSE(log->Contains("voice template")) << log->Text();
    for (NPCBrain* brain : {guard1, guard2, officer}) {
        ASSERT_NE(brain->Voice().GetTemplate(), nullptr) << brain->GetName();
        EXPECT_STREQ(brain->Voice().GetTemplate()->name.c_str(), "Soldier");
        EXPECT_NE(brain->GetLogic(), nullptr) << brain->GetName();
        EXPECT_NE(brain->GetProperties(), nullptr) << brain->GetName();
        EXPECT_EQ(static_cast<BaseActor*>(brain->GetGameEntity())->GetAIActor(), static_cast<AIActor*>(brain));
    }
    // Every NPC starts asleep; a job pushed wakes it.
    EXPECT_FALSE(guard1->IsAsleep());
    EXPECT_FALSE(officer->IsAsleep());
    // The jobs of the level's jobs file wait on their stacks.
    EXPECT_EQ(guard1->GetTasks().GetQueuedCount(), 1);
    EXPECT_EQ(guard1->GetTasks().GetQueuedEntry(0).type, TASK_PATROL);
    EXPECT_EQ(guard2->GetTasks().GetQueuedEntry(0).type, TASK_IDLE);
    ASSERT_EQ(officer->GetTasks().GetQueuedCount(), 1);
    EXPECT_EQ(officer->GetTasks().GetQueuedEntry(0).type, TASK_IDLE);
}

TEST_F(DemoLevelBrains, ThePlayerWakesTheBrainsAndTheyRunTheirJobs)
{
    Frames(2);
    // No player: the AI does not run.
    EXPECT_FALSE(manager->IsActive(Brain("Officer")));
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    for (const char* name : {"Guard1", "Guard2", "Officer"}) {
        NPCBrain* brain = Brain(name);
        EXPECT_FALSE(brain->IsAsleep()) << name;
        EXPECT_TRUE(manager->IsActive(brain)) << name;
    }
    EXPECT_EQ(Brain("Guard1")->GetCurrentTaskType(), TASK_PATROL);
    EXPECT_EQ(Brain("Guard2")->GetCurrentTaskType(), TASK_IDLE);
    // The officer's job keeps him idle in his study.
    EXPECT_FALSE(log->Contains("have no job"));
    EXPECT_EQ(Brain("Officer")->GetCurrentTaskType(), TASK_IDLE);
}

TEST_F(DemoLevelBrains, AMoveOrderRunsTheMovePathTask)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    NPCBrain* guard = Brain("Guard2");
    StandWithoutGravity(guard);
    const Vec3 start = guard->GetPosition();
    ASSERT_TRUE(guard->RunMovePathTask({-20.0f, 0.0f, -20.0f}));
    Frames(2);
    EXPECT_EQ(guard->GetCurrentTaskType(), TASK_MOVE_PATH);
    // The path manager answered and the body walks the path.
    Frames(10);
    EXPECT_EQ(guard->GetRequestedKind(), ACTION_KIND_MOVE);
    EXPECT_NE(guard->GetPath(), nullptr);
    Frames(60);
    EXPECT_GT(Distance(guard->GetPosition(), start), 1.0f);
}

// Guard2's brain was given the level's doors when the level loaded: sent
// from his place in the hall into the kitchen, he opens the shut kitchen
// door on his way and walks through. (The body's test of a simple way to
// the path's far end, which fails between two rooms, is left out.)
TEST_F(DemoLevelBrains, AGuardOpensTheShutKitchenDoorOnHisWay)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    NPCBrain* guard = Brain("Guard2");
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_TRUE(guard && door);
    EXPECT_FALSE(guard->GetDoorQuery()->OpenDoor(nullptr, nullptr));
    guard->SetCheckMask(DEMO_BRAIN_CHECKS & ~CHECK_SIMPLE_WAY);
    ASSERT_TRUE(guard->RunMovePathTask({15.0f, 0.0f, -5.0f}));
    for (int second = 0; second < 20 && guard->GetPosition().x < 10.0f; ++second)
        Frames(30);
    EXPECT_NE(door->GetState(), DOOR_CLOSED);
    EXPECT_GT(guard->GetPosition().x, 10.0f);
}

// A door the AI lists among its closed doors is claimed: the guard sent
// through it stops before it and his move fails.
TEST_F(DemoLevelBrains, AClaimedDoorIsNotOpenedByTheGuard)
{
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    NPCDoorQuery* doors = Brain("Guard2")->GetDoorQuery();
    EXPECT_FALSE(doors->IsDoorClaimed(door));
    manager->RegisterClosedDoor(door, true);
    EXPECT_TRUE(doors->IsDoorClaimed(door));
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    NPCBrain* guard = Brain("Guard2");
    guard->SetCheckMask(DEMO_BRAIN_CHECKS & ~CHECK_SIMPLE_WAY);
    ASSERT_TRUE(guard->RunMovePathTask({15.0f, 0.0f, -5.0f}));
    Frames(30 * 8);
    EXPECT_EQ(door->GetState(), DOOR_CLOSED);
    EXPECT_LT(guard->GetPosition().x, -1.0f);
    EXPECT_NE(guard->GetCurrentTaskType(), TASK_MOVE_PATH);
    manager->RegisterClosedDoor(door, false);
    EXPECT_FALSE(doors->IsDoorClaimed(door));
}

TEST_F(DemoLevelBrains, TheAIsEndFreesTheTasksOfTheLevel)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    EXPECT_GE(GetLiveTaskCount(TASK_IDLE), 2);
    level.reset();
    EXPECT_EQ(GetLiveTaskCount(TASK_IDLE), 0);
    EXPECT_EQ(GetLiveTaskCount(TASK_PATROL), 0);
}

TEST_F(DemoLevelBrains, TheNPCTableSwitchesTheMoveFightTemplate)
{
    ScriptHost host;
    ScriptModule* module = GetNPCTemplateScriptModule();
    module->Register(&host);
    host.SetTable(nullptr);
    NPCBrain* guard = Brain("Guard1");
    host.SetPointer("guard", guard->GetGameEntity());
    host.SetPointer("farmer", Object("Farmer"));
    host.DoString("NPC.SetTemplate(guard, NPC.TEMPLATE_MOVE_FIGHT) NPC.SetTemplate(farmer, 1) NPC.SetTemplate(nil, 1)");
    EXPECT_EQ(guard->GetTemplates(), TEMPLATE_MOVE_FIGHT);
    EXPECT_TRUE(guard->GetFlags() & F_MOVE_FIGHT_TEMPLATE);
    host.DoString("NPC.CancelTemplate(guard, 1)");
    EXPECT_FALSE(guard->GetFlags() & F_MOVE_FIGHT_TEMPLATE);
    host.DoString("NPC.SetTemplate(guard, 1) NPC.ResetTemplates(guard)");
    EXPECT_EQ(guard->GetTemplates(), 0u);
    module->Unregister(&host);
}

// The yard guard sent round each corner of the house, in by the front door
// and through the open kitchen door, by a move order: the straight line crosses the house, the way goes
// round it over the yard's waypoints, and the way on to the waypoint his
// path heads for is open wherever he is on it, as it is to the eye: the
// body's check of it, once a second, would end the move order. Rounding a
// corner's waypoint his path cuts inside it, off the straight line on to
// the next waypoint; the link's corridor holds him there.
TEST_F(DemoLevelBrains, AMoveOrderRoundEachOfTheHousesCornersArrives)
{
    const struct Case {
        const char* what;
        Vec3 from;
        Vec3 to;
    } cases[] = {
        {"round the south-west corner", {-100.0f, 0.0f, -30.0f}, {40.0f, 0.0f, -70.0f}},
        {"round the south-east corner", {40.0f, 0.0f, -70.0f}, {90.0f, 0.0f, 30.0f}},
        {"round the north-east corner", {90.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 130.0f}},
        {"round the north-west corner", {0.0f, 0.0f, 130.0f}, {-100.0f, 0.0f, 10.0f}},
        {"in by the front door from the south", {-100.0f, 0.0f, -60.0f}, {-50.0f, 0.0f, -25.0f}},
        {"from the hall into the kitchen", {-50.0f, 0.0f, -25.0f}, {15.0f, 0.0f, -5.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAgain();
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        // The kitchen door stands open.
        Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
        ASSERT_NE(kitchen, nullptr);
        ASSERT_TRUE(Door::Open(kitchen, nullptr));
        Frames(90);
        NPCBrain* guard = Brain("Guard1");
        StandWithoutGravity(guard);
        static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition(c.from, nullptr);
        Frames(1);
        ASSERT_TRUE(guard->RunMovePathTask(c.to));
        NavigateService* navigation = manager->GetNavigateService();
        std::string events;
        std::string blocked;  // where the way on was not open
        char line[256];
        int frames = 0;
        for (; frames < 900; ++frames) {
            Frames(1);
            guard->DescribeFrame(line, sizeof(line));
            if (const char* at = std::strchr(line, ';'))
                events += at;
            const Path* path = guard->GetPath();
            const Waypoint* ahead = path ? path->GetTargetWaypoint() : nullptr;
            if (guard->GetAppliedKind() == ACTION_KIND_MOVE && ahead && path->GetLength() > 10.0f) {
                const Vec3 at = guard->BaseNPC::GetPosition();
                navigation->SetIgnoredEntity(guard->GetCharacter());
                if (!navigation->IsSimpleWay(at, ahead->position, 61, nullptr)) {
                    std::snprintf(line, sizeof line, " (%.1f %.1f)", static_cast<double>(at.x),
                                  static_cast<double>(at.z));
                    blocked += line;
                }
            }
            if (frames > 5 && guard->GetCurrentTaskType() != TASK_MOVE_PATH)
                break;
        }
        EXPECT_EQ(blocked, "") << "the way on was not open at";
        EXPECT_LT(frames, 900) << events;
        EXPECT_EQ(events.find("fail"), std::string::npos) << events;
        EXPECT_LT(Distance(guard->GetPosition(), c.to), 4.0f) << events;
    }
}

TEST_F(DemoLevelBrains, TheOfficerAtItsPostGoesToSeeAStoneThatFellBehindTheWall)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    // The officer stands guard in the study; the stone falls in the hall,
    // beyond the study's wall and its door, unlocked: the way round the
    // house would be too long to go and see.
    UnlockTheStudyDoor();
    NPCBrain* officer = Brain("Officer");
    ASSERT_TRUE(officer->RunGuardPointTask(nullptr));
    Frames(2);
    ASSERT_EQ(officer->GetCurrentTaskType(), TASK_GUARD_POINT);
    const Vec3 stone{-40.0f, 1.0f, 20.0f};
    EXPECT_TRUE(manager->TraceRay(stone, officer->GetEyePosition(), 1));
    manager->AddTypedSound(stone, 250.0f, 10, nullptr);
    Frames(1);
    // The level's hearing found the officer through the rooms' portals.
    EXPECT_TRUE(officer->Senses().hearingFlags & HEARD_SOUND);
    EXPECT_FALSE(officer->Senses().hearingFlags & HEARD_RAY_FREE);
    EXPECT_EQ(officer->Senses().hearingType, 10);
    EXPECT_EQ(officer->Senses().dangerPoint.z, stone.z);
    // Its decision graph sends it to see what fell.
    Frames(6);
    EXPECT_EQ(officer->GetCurrentTaskType(), TASK_INVESTIGATE_POINT);
}

// The agent in the yard west of the house, where the level's grass layer is
// thin enough to hide him, and Guard1 looking at him from the west. The
// guard's view is worked out from its attention and the agent's posture,
// light and grass, but never below the settings' least distance (198 at the
// normal difficulty), so a relaxed guard's short view does not change.
// A guard's body lying in the store is seen as well as the light there
// lets it be; the body of a uniform marked always visible ("AlwaysVisible")
// has the full vision level wherever it lies, at once for a body already
// lying there.
TEST_F(DemoLevelBrains, ABodyInAUniformMarkedAlwaysVisibleIsSeenInAnyLight)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    Frames(3);
    NPCBrain* first = Brain("Guard1");
    NPCBrain* second = Brain("Guard2");
    ASSERT_TRUE(first && second);
    ActorTemplate* soldiers = static_cast<BaseActor*>(first->GetGameEntity())->GetActorTemplate();
    const int32_t uniform = soldiers->FindSkinIndex("Uniform");
    ASSERT_GE(uniform, 0);
    const auto killInTheStore = [&](NPCBrain* brain, float x) {
        auto* actor = dynamic_cast<BaseCombatActor*>(brain->GetGameEntity());
        ASSERT_NE(actor, nullptr);
        ASSERT_TRUE(actor->Clothes().ChangeSkin(uniform, nullptr, ~0u, 0));
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        actor->SetPosition(Vec3{x, 0.0f, 58.0f}, nullptr);
        Frames(2);
        const Vec3 north{0.0f, 0.0f, -1.0f};
        manager->ScheduleKill(brain, 1000.0f, nullptr, &north, 0.0f, 0);
        Frames(30);
        ASSERT_TRUE(brain->IsDisabled());
    };
    ASSERT_NO_FATAL_FAILURE(killInTheStore(first, 38.0f));
    const float dim = first->GetVisionLevel();
    std::printf("the body in the store: vision level %.2f\n", static_cast<double>(dim));
    EXPECT_LT(dim, 0.9f);
    EXPECT_EQ(static_cast<BaseCombatActor*>(first->GetGameEntity())->Clothes().GetModelVariantFlag(), 0);

    soldiers->GetSkin(uniform).flags |= ACTOR_SKIN_ALWAYS_VISIBLE;
    ASSERT_NO_FATAL_FAILURE(killInTheStore(second, 44.0f));
    EXPECT_FLOAT_EQ(second->GetVisionLevel(), 1.0f);
    // The body lying there already, unmoved, at its next update.
    first->UpdateVisionLevel(false);
    EXPECT_FLOAT_EQ(first->GetVisionLevel(), 1.0f);
    soldiers->GetSkin(uniform).flags = 0;
}

class DemoLevelSight : public DemoLevelBrains {
protected:
    // The eye glides to a new view at 15 to 165 units a second.
    static constexpr int SETTLE_FRAMES = 300;
    void SetUp() override
    {
        DemoLevelBrains::SetUp();
        farmer = dynamic_cast<BaseActor*>(Object("Farmer"));
        ASSERT_NE(farmer, nullptr);
        level->SetPlayer(farmer);
        manager->InitPlayer();
        guard = Brain("Guard1");
        ASSERT_NE(guard, nullptr);
        body = static_cast<BaseActor*>(guard->GetGameEntity());
        body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        farmer->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    // Whether the guard, at the attention given, sees the agent at the
    // distance: he looks away while his view settles on the agent's posture
    // and place, then turns to him.
    bool Sees(const char* name, const Vec3& at, int32_t posture, float distance, int32_t attention)
    {
        farmer->Movement().SetStandType(posture);
        guard->SetAttention(attention, SOURCE_TASK);
        bool seen = false;
        for (int frame = 0; frame < SETTLE_FRAMES + 60; ++frame) {
            const float east = -0.5f * MATH_PI;
            const float west = 0.5f * MATH_PI;
            body->SetPosition(at - Vec3{distance, 0.0f, 0.0f}, frame < SETTLE_FRAMES ? &west : &east);
            farmer->SetPosition(at, &west);
            Frames(1);
            seen = seen || (frame >= SETTLE_FRAMES && (guard->GetKnowledgeFlags() & EI_IN_VIEW));
        }
        std::printf("%s at %.0f, attention %d: the guard's view %.1f, %s\n", name, static_cast<double>(distance),
                    attention, static_cast<double>(guard->GetEye()->GetVision().viewDistance),
                    seen ? "seen" : "not seen");
        return seen;
    }
    BaseActor* farmer = nullptr;
    BaseActor* body = nullptr;
    NPCBrain* guard = nullptr;
    const Vec3 inGrass{-75.0f, 0.0f, -75.0f};
    const Vec3 inTheOpen{-75.0f, 0.0f, -130.0f};
};

// A watchful guard sees 225 far: crouched in the grass the agent is unseen at
// 212, standing there he is seen.
TEST_F(DemoLevelSight, TheCrouchingAgentInTheGrassIsUnseenWhereStandingHeIsSeen)
{
    EXPECT_FALSE(Sees("crouched in the grass", inGrass, POSTURE_CROUCH, 212.0f, ATTENTION_GUARDER));
    EXPECT_TRUE(Sees("standing in the grass", inGrass, POSTURE_STAND, 212.0f, ATTENTION_GUARDER));
}

// A watchful guard's view of the agent in the open yard, settled on the
// agent's posture and gait as his actor moves (the light left out):
// crouched, walking or standing still, he is seen four fifths as far as
// upright, but never less far than the settings' least view (198 at the
// normal difficulty); a crouched run is seen as far as one standing
// upright. The gait is the actor's own, whatever his speed: a crouched run
// is slower than an upright walk.
TEST_F(DemoLevelSight, TheGuardsViewFollowsTheAgentsPostureAndGait)
{
    const struct Case {
        const char* what;
        int32_t posture;
        int32_t move;
        bool run;
        float share;  // of the view of the agent standing still upright
    } cases[] = {
        {"standing still upright", POSTURE_STAND, MOVE_IDLE, false, 1.0f},
        {"standing still crouched", POSTURE_CROUCH, MOVE_IDLE, false, 0.8f},
        {"walking crouched", POSTURE_CROUCH, MOVE_FORWARD, false, 0.8f},
        {"running crouched", POSTURE_CROUCH, MOVE_FORWARD, true, 1.0f},
        {"running upright", POSTURE_STAND, MOVE_FORWARD, true, 1.0f},
    };
    SetConVarBool("ai_use_vision_level", false);
    // The guard stands at a job of his own, watchful, looking away.
    ASSERT_TRUE(RunSmokersJob(guard));
    const float least = g_opAISettings->GetEye()->minDefaultDistance;
    ASSERT_GT(least, 150.0f);
    float upright = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        farmer->Movement().SetStandType(c.posture);
        farmer->Movement().SetRun(c.run);
        farmer->SetRequestedMoveMode(c.move);
        const float west = 0.5f * MATH_PI;
        for (int frame = 0; frame < SETTLE_FRAMES; ++frame) {
            guard->SetAttention(ATTENTION_GUARDER, SOURCE_TASK);
            body->SetPosition(inTheOpen - Vec3{100.0f, 0.0f, 0.0f}, &west);
            farmer->SetPosition(inTheOpen, &west);
            Frames(1);
        }
        ASSERT_EQ(farmer->GetMoveMode(), c.move);
        const float view = guard->GetEye()->GetVision().viewDistance;
        if (upright == 0.0f)
            upright = view;
        EXPECT_NEAR(view, std::max(least, c.share * upright), 1.0f) << "upright still " << upright;
    }
    SetConVarBool("ai_use_vision_level", true);
}

// An alarmed guard sees a lying agent 240 far in the open; the grass hides
// him at 225.
TEST_F(DemoLevelSight, TheGrassHidesALyingAgentWhereTheOpenDoesNot)
{
    EXPECT_FALSE(Sees("lying in the grass", inGrass, POSTURE_PRONE, 225.0f, ATTENTION_ALARM));
    EXPECT_TRUE(Sees("lying in the open", inTheOpen, POSTURE_PRONE, 225.0f, ATTENTION_ALARM));
}

// What hides the agent from the guard, each while its switch is on: the
// grass a lying agent lies in ("ai_use_grass_vision_level") keeps him
// unseen; the dark of the store ("ai_use_vision_level") shortens the view
// of the guard looking at him from the kitchen, where the light of the open
// yard does not.
TEST_F(DemoLevelSight, GrassAndDarkHideTheAgentOnlyWhileTheirSwitchesAreOn)
{
    for (bool on : {true, false}) {
        SetConVarBool("ai_use_grass_vision_level", on);
        const bool seen = Sees("lying in the grass", inGrass, POSTURE_PRONE, 225.0f, ATTENTION_ALARM);
        SetConVarBool("ai_use_grass_vision_level", true);
        EXPECT_EQ(seen, !on) << "grass vision " << on;
    }

    struct Case {
        const char* name;
        Vec3 at;
        bool dark;
    };
    const Case cases[] = {{"in the dark store", {30.0f, 0.0f, 61.0f}, true}, {"in the open", inTheOpen, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float view[2] = {};  // off, on
        for (bool on : {false, true}) {
            SetConVarBool("ai_use_vision_level", on);
            farmer->Movement().SetStandType(POSTURE_STAND);
            guard->SetAttention(ATTENTION_RELAX, SOURCE_TASK);
            // The light level follows the agent within half a second; the
            // view is computed again once a second.
            for (int frame = 0; frame < 150; ++frame) {
                const float yaw = 0.0f;
                body->SetPosition(c.at - Vec3{0.0f, 0.0f, 40.0f}, &yaw);
                farmer->SetPosition(c.at, &yaw);
                Frames(1);
            }
            SetConVarBool("ai_use_vision_level", true);
            view[on] = guard->Sight().GetField().GetTarget().viewDistance;
            std::printf("%s, vision level %s: light %.2f, the guard's view %.1f\n", c.name, on ? "on" : "off",
                        static_cast<double>(manager->GetAIPlayer()->GetLightVisionLevel()),
                        static_cast<double>(view[on]));
        }
        if (c.dark)
            EXPECT_LT(view[1], view[0] * 0.95f);
        else
            EXPECT_FLOAT_EQ(view[1], view[0]);
    }
}

// Guard2 is shot dead in the yard before Guard1's eyes: the level's sense
// machine shows Guard1 the body, which he remembers, speaks of and takes as
// a danger while it is fresh; his condition word says so to his decision
// graph and his alert has the body as its reason.
TEST_F(DemoLevelSight, AGuardWhoSeesAComradeFallKnowsTheBodyAndItsDanger)
{
    NPCBrain* victim = Brain("Guard2");
    ASSERT_NE(victim, nullptr);
    auto* fallen = static_cast<BaseActor*>(victim->GetGameEntity());
    fallen->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    // The agent stays far off, behind the guard.
    const Vec3 agent{-400.0f, 0.0f, -130.0f};
    const Vec3 place = inTheOpen;
    const float east = -0.5f * MATH_PI;
    auto hold = [&]() {
        body->SetPosition(place - Vec3{80.0f, 0.0f, 0.0f}, &east);
        farmer->SetPosition(agent, &east);
    };
    for (int frame = 0; frame < 10; ++frame) {
        hold();
        fallen->SetPosition(place, &east);
        Frames(1);
    }
    const Vec3 north{0.0f, 0.0f, -1.0f};
    manager->ScheduleKill(victim, 1000.0f, nullptr, &north, 0.0f, 0);
    bool seen = false;
    for (int frame = 0; frame < 90 && !seen; ++frame) {
        hold();
        Frames(1);
        seen = guard->GetMemory()->Contains(TYPE_INFO_BODY, fallen, false);
    }
    ASSERT_TRUE(victim->IsDisabled());
    ASSERT_TRUE(seen);
    // The body lies in the open daylight: plainly visible.
    EXPECT_GT(victim->GetVisionLevel(), 0.8f);
    EXPECT_EQ(guard->Voice().GetLastAsked(), 29);
    EXPECT_TRUE(guard->Senses().recentMask & 0x4);
    EXPECT_TRUE(victim->IsBodyDangerous(guard, 6, nullptr));
    EXPECT_GE(guard->GetAttention(), ATTENTION_GUARDER);
    int32_t reason = 0;
    EXPECT_TRUE(guard->Alarm().GetAlertReason(&reason));
    for (int frame = 0; frame < 6; ++frame) {
        hold();
        Frames(1);
    }
    const uint32_t conditions = guard->GetConditions();
    EXPECT_TRUE(conditions & SEE_BODY);
    EXPECT_TRUE(conditions & BODY_IS_DANGEROUS);
    EXPECT_TRUE(conditions & HAS_UNINVESTIGATED_BODY);
    // Once visited, the body is no longer a sight to react to.
    guard->BodyWatch().MarkBodyVisited(fallen, 1);
    EXPECT_TRUE(guard->BodyWatch().IsBodyVisited(fallen));
    EXPECT_TRUE(manager->IsBodyVisited(fallen));
    for (int frame = 0; frame < 6; ++frame) {
        hold();
        Frames(1);
    }
    EXPECT_FALSE(guard->GetConditions() & SEE_BODY);
}

// Bodies are kept in address order, once each; a neighbour learns the
// bodies another visited, and a body that leaves the level leaves every
// list.
TEST_F(DemoLevelSight, VisitedBodiesPassToNeighboursAndLeaveWithTheirBody)
{
    NPCBrain& a = *guard;
    NPCBrain& b = *Brain("Guard2");
    BaseActor bodies[3];
    for (BaseActor* body : {&bodies[2], &bodies[0], &bodies[1], &bodies[0]})
        a.BodyWatch().MarkBodyVisited(body, 1);
    ASSERT_EQ(a.Bodies().visitedBodies.Count(), 3);
    EXPECT_TRUE(std::is_sorted(a.Bodies().visitedBodies.begin(), a.Bodies().visitedBodies.end()));
    EXPECT_TRUE(a.GetMemory()->Contains(TYPE_INFO_INVESTIGATED_BODY, &bodies[1], false));
    EXPECT_FALSE(b.BodyWatch().IsBodyVisited(&bodies[1]));
    EXPECT_TRUE(NPCBodyWatch::ExchangeInformation(a, b));
    EXPECT_EQ(b.Bodies().visitedBodies.Count(), 3);
    EXPECT_TRUE(b.BodyWatch().IsBodyVisited(&bodies[1]));
    // Taking a visit back forgets it.
    a.BodyWatch().MarkBodyVisited(&bodies[1], 0);
    EXPECT_FALSE(a.BodyWatch().IsBodyVisited(&bodies[1]));
    EXPECT_FALSE(a.GetMemory()->Contains(TYPE_INFO_INVESTIGATED_BODY, &bodies[1], false));
    // A body seen and then removed leaves the recent dangers too.
    ASSERT_TRUE(b.GetMemory());
    b.BodyWatch().OnSeeBody(&bodies[2]);
    EXPECT_TRUE(b.Senses().recentMask & 0x4);
    b.ForgetObject(&bodies[2], 0x30002);
    EXPECT_FALSE(b.BodyWatch().IsBodyVisited(&bodies[2]));
    EXPECT_FALSE(b.Senses().recentMask & 0x4);
    EXPECT_FALSE(b.GetMemory()->Contains(TYPE_INFO_BODY, &bodies[2], false));
}

// The danger one NPC met passes to the other when the two records differ by
// half a second or more and the newer is younger than 200 s; the copy is
// marked as told.
TEST_F(DemoLevelSight, TheNewerDangerPassesBetweenNeighbours)
{
    NPCBrain& a = *guard;
    NPCBrain& b = *Brain("Guard2");
    EXPECT_FALSE(NPCBodyWatch::ExchangeDangers(a, b));
    a.Reactions().OnHit(Vec3{0.0f, 0.0f, -1.0f}, 0);
    ASSERT_TRUE(a.Bodies().hasDanger);
    ASSERT_FALSE(b.Bodies().hasDanger);
    EXPECT_TRUE(NPCBodyWatch::ExchangeDangers(a, b));
    EXPECT_TRUE(b.Bodies().hasDanger);
    EXPECT_EQ(b.Bodies().danger.source.z, a.Bodies().danger.source.z);
    // Now both hold the same record: nothing passes.
    EXPECT_FALSE(NPCBodyWatch::ExchangeDangers(a, b));
    // A record older than 200 s passes no more.
    NPCBrain& c = *Brain("Officer");
    g_fAITime += 201.0f;
    EXPECT_FALSE(NPCBodyWatch::ExchangeDangers(a, c));
    EXPECT_FALSE(c.Bodies().hasDanger);
}

// The radius at which a guard sees through the agent's disguise glides to
// its target at 40 units a second and reaches it exactly; a guard that knows
// and sees the agent shows no threat on the HUD whatever its channels hold.
TEST_F(DemoLevelSight, TheDecamouflageRadiusGlidesToItsTarget)
{
    const float east = -0.5f * MATH_PI;
    body->SetPosition(inTheOpen - Vec3{80.0f, 0.0f, 0.0f}, &east);
    farmer->SetPosition(inTheOpen, &east);
    Frames(1);
    float before = guard->Decamouflage().GetValue();
    float target = guard->Decamouflage().GetTarget();
    ASSERT_GT(std::fabs(target - before), 40.0f / 30.0f) << "the guard's radius starts at its target";
    int frames = 0;
    while (guard->Decamouflage().GetValue() != guard->Decamouflage().GetTarget() && frames < 600) {
        body->SetPosition(inTheOpen - Vec3{80.0f, 0.0f, 0.0f}, &east);
        Frames(1);
        ++frames;
        const float now = guard->Decamouflage().GetValue();
        EXPECT_LE(std::fabs(now - before), 40.0f / 30.0f + 1e-3f);
        before = now;
    }
    EXPECT_EQ(guard->Decamouflage().GetValue(), guard->Decamouflage().GetTarget());
    std::printf("the radius reached %.2f in %d frames\n", static_cast<double>(guard->Decamouflage().GetValue()),
                frames);
    EnemyInformation& knows = guard->GetEnemyInformation();
    knows.AddCurrentForm();
    knows.SetSee();
    knows.SetKnowPosition(false);
    ASSERT_TRUE(guard->KnowsPlayer());
    guard->GetThreats().SetThreat(THREAT_VISION, 1.0f, true);
    guard->GetThreats().SetThreat(THREAT_DECAMOUFLAGE, 1.0f, true);
    EXPECT_FALSE(guard->Decamouflage().HasHudThreat(0.0f));
}

// The manager's own world queries on the demo level: the store's box holds
// the store's middle and not the hall's; the ray from the hall into the
// store stops at the wall between them, the ray across the open yard does
// not; the box search over the yard finds the guard standing there; a
// game actor's character knows no animation by name.
TEST_F(DemoLevelSight, TheManagersWorldQueriesAnswerFromTheDemosWorld)
{
    constexpr int32_t ACTOR_QUERY_MASK = 2;  // the actors' category in the world's searches
    const Vec3 storeMiddle{30.0f, 1.0f, 70.0f};
    const int32_t store = TacticalRoomAt(manager, storeMiddle);
    ASSERT_NE(store, -1);
    BoundingBox box;
    ASSERT_TRUE(manager->GetRoomBounds(store, box));
    auto inside = [&box](const Vec3& p) {
        return p.x >= box.min.x && p.x <= box.max.x && p.z >= box.min.z && p.z <= box.max.z;
    };
    EXPECT_TRUE(inside(storeMiddle));
    EXPECT_FALSE(inside(Vec3{-40.0f, 1.0f, 0.0f}));
    EXPECT_FALSE(manager->GetRoomBounds(-1, box));

    Vec3 hit{0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(manager->TraceRayEx(Vec3{-40.0f, 10.0f, 40.0f}, storeMiddle + Vec3{0.0f, 9.0f, 0.0f}, 0, nullptr,
                                    nullptr, &hit));
    EXPECT_LT(Distance(hit, storeMiddle), Distance(Vec3{-40.0f, 10.0f, 40.0f}, storeMiddle));
    EXPECT_FALSE(manager->TraceRayEx(Vec3{-190.0f, 10.0f, -60.0f}, Vec3{-120.0f, 10.0f, -60.0f}, 0, nullptr, nullptr,
                                     nullptr));

    const float east = -0.5f * MATH_PI;
    body->SetPosition(Vec3{-150.0f, 0.0f, -60.0f}, &east);
    Frames(1);
    Node* found[16];
    const BoundingBox yard{{-170.0f, -10.0f, -80.0f}, {-130.0f, 40.0f, -40.0f}};
    const int32_t n = manager->QueryObjectsInBox(yard, found, 16, ACTOR_QUERY_MASK, nullptr, false);
    EXPECT_NE(std::find(found, found + n, body->GetNode()), found + n);
    EXPECT_EQ(AIManager::FindActorAnimation(guard, "no such animation"), -1);
    EXPECT_EQ(AIManager::FindActorAnimation(nullptr, "idle"), -1);
}
