// The tasks of the demo level's guards on the real level: the real Level on
// the real terrain world, the AI started through the application's link, the
// level's AI manager and the jobs of its jobs file.
#include "AI/framework/AIManager.h"
#include "AI/framework/AnchorManager.h"
#include "AI/tasks/DynamicObstacleTask.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/tasks/PatrolTask.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vask;

namespace {

class DemoLevelTasks : public AITest::DemoLevelFixture {
protected:
    void Start()
    {
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        Frames(3);
    }
    static TaskPatrol* PatrolOf(NPCBrain* brain) { return dynamic_cast<TaskPatrol*>(brain->GetTopTask()); }
};

// Guard1's job is the patrol of YardRound: he walks its first leg north,
// and when he comes by the look-out on the round's east side he stops to use
// it.
TEST_F(DemoLevelTasks, TheYardGuardWalksHisRoundAndUsesTheLookOut)
{
    Start();
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    TaskPatrol* patrol = PatrolOf(guard);
    ASSERT_NE(patrol, nullptr);
    EXPECT_TRUE(patrol->GetFlags() & TaskPatrol::F_ANCHORS);
    const Vec3 start = guard->GetPosition();
    Frames(30 * 4);
    EXPECT_EQ(patrol->GetState(), TaskPatrol::STATE_PATROL_PATH);
    EXPECT_EQ(guard->GetRequestedKind(), ACTION_KIND_MOVE);
    Frames(30 * 4);
    const Vec3 walked = guard->GetPosition();
    EXPECT_GT(Distance(walked, start), 10.0f);
    // Along the round's west side: x stays, z grows.
    EXPECT_NEAR(walked.x, -100.0f, 6.0f);
    EXPECT_GT(walked.z, start.z + 10.0f);

    // Put by the east side, facing along it, he notices the look-out and
    // goes to use it.
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    actor->SetPosition({90.0f, 0.0f, 10.0f}, nullptr);
    Frames(2);
    patrol->Resume();
    AIAnchorPoint* lookout = level->Markers().FindAnchorPointById(MakeFourCC("LKO1"));
    ASSERT_NE(lookout, nullptr);
    // At the look-out he looks about: the animation its text names.
    const int32_t look = guard->FindAnimation("Look_Around");
    ASSERT_GT(look, 0);
    bool used = false;
    bool looked = false;
    for (int tick = 0; tick < 30 * 12 && !looked; ++tick) {
        // Standing on the ground, as in the game (the actor, held without
        // gravity here, stands on nothing): only an actor on the ground
        // plays a custom animation.
        actor->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
        Frames(1);
        used = used || patrol->GetState() == TaskPatrol::STATE_USE_ANCHOR;
        looked = used && actor->CustomAnim().IsPlaying() && actor->CustomAnim().GetAnimation() == look;
    }
    ASSERT_TRUE(used);
    EXPECT_TRUE(looked) << "the look-out's animation: " << lookout->GetText(1);
    EXPECT_EQ(patrol->GetLastAnchor(), lookout);
    EXPECT_TRUE(manager->GetAnchorManager()->IsAnchorMarked(lookout));
    EXPECT_TRUE(patrol->IsScheduleRunning());
}

// An obstacle dropped on Guard2's way across the hall: the detour task
// finds the first free point beyond it and gives the walk a time limit from
// the detour's length and the guard's pace.
TEST_F(DemoLevelTasks, ADetourLeadsRoundAnObstacleOnTheWay)
{
    Start();
    NPCBrain* guard = Brain("Guard2");
    StandWithoutGravity(guard);
    // Standing, there is no path to go round.
    EXPECT_EQ(guard->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE), -1);
    guard->SetCheckMask(30 & ~CHECK_SIMPLE_WAY & ~CHECK_WORLD_OBSTACLE);
    ASSERT_TRUE(guard->RunMovePathTask({-50.0f, 0.0f, 40.0f}));
    Frames(15);
    ASSERT_NE(guard->GetPath(), nullptr);
    BoundingBox box;
    box.min = Vec3{-3.0f, 0.0f, -3.0f};
    box.max = Vec3{3.0f, 6.0f, 3.0f};
    // On a point of the path some way ahead.
    Vec3 points[TaskDynamicObstacle::LOOK_AHEAD];
    ASSERT_GT(guard->GetPath()->SamplePoints(points, TaskDynamicObstacle::LOOK_AHEAD), 12);
    Matrix at;
    at.SetIdentity();
    at.m[12] = points[8].x;
    at.m[14] = points[8].z;
    manager->GetNavigateService()->GetObstacles().AddOrUpdate(11, box, at);
    const int32_t id = guard->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE);
    ASSERT_NE(id, -1);
    guard->GetTasks().UpdateSchedule();
    auto* detour = dynamic_cast<TaskDynamicObstacle*>(guard->GetTopTask());
    ASSERT_NE(detour, nullptr);
    ASSERT_NE(detour->GetDetour(), nullptr);
    const float speed = guard->GetCharacter()->GetWalkSpeed();
    ASSERT_GT(speed, 0.0f);
    EXPECT_NEAR(detour->GetTimeLimit(), detour->GetDetour()->GetLength() / speed * 1.3f + 6.0f, 1e-3f);
    EXPECT_EQ(guard->GetPath(), detour->GetDetour());
}

// Guard2 follows Guard1 and tells him of his pauses; when Guard1 leaves the
// level, both references go.
TEST_F(DemoLevelTasks, AFollowerForgetsTheActorItToldWhenThatActorLeaves)
{
    Start();
    NPCBrain* leader = Brain("Guard1");
    NPCBrain* follower = Brain("Guard2");
    auto* follow = dynamic_cast<TaskFollowActor*>(follower->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
    ASSERT_NE(follow, nullptr);
    CustomParams params;
    CustomParam& notify = params.Add();
    notify.type = CUSTOM_PARAM_STRING;
    notify.name = "NotifyActor";
    notify.text = "GRD1";
    CustomParam& unknown = params.Add();
    unknown.type = CUSTOM_PARAM_STRING;
    unknown.name = "ThinkAnimationName";
    unknown.text = "Relaxed_Talk_Scratch1";
    follow->Setup(leader->GetCharacter(), 0.0f, 0.0f, -20.0f);
    follow->ReadParams(&params);
    EXPECT_EQ(follow->GetNotifyActor(), static_cast<AIActor*>(leader));
    EXPECT_TRUE(log->Contains("Warning! Task follow actor has think animation name value, but have no critic path "
                              "distance flag. Actor <Guard2>"));
    ASSERT_NE(follower->GetTasks().PushTask(TASK_FOLLOW_ACTOR, follow), -1);
    Frames(5);
    EXPECT_EQ(follower->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);
    // Paused under an order to move, the task keeps its place on the stack.
    StandWithoutGravity(follower);
    ASSERT_TRUE(follower->RunMovePathTask({-20.0f, 0.0f, -20.0f}));
    Frames(2);
    ASSERT_EQ(follower->GetCurrentTaskType(), TASK_MOVE_PATH);
    manager->ForgetObject(leader->GetGameEntity(), 0);
    EXPECT_EQ(follow->GetNotifyActor(), nullptr);
    EXPECT_EQ(follow->GetTarget(), nullptr);
    // Back on top without a target, it ends as failed.
    follower->GetTasks().FinishTask(FINISH_DONE);
    Frames(3);
    EXPECT_NE(follower->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);
}

// Each moving task on top of its NPC's stack shows its state on the NPC's
// debug page (the page "d_ai 1" draws over the game), after the brain's own
// lines; looking draws no random number. Guard1 on his round, Guard2
// following him, the officer searching for the player.
TEST_F(DemoLevelTasks, EachMovingTaskOnTopShowsItsStateOnTheNPCsDebugPage)
{
    Start();
    NPCBrain* leader = Brain("Guard1");
    NPCBrain* follower = Brain("Guard2");
    NPCBrain* searcher = Brain("Officer");
    ASSERT_TRUE(leader && follower && searcher);
    auto* follow = dynamic_cast<TaskFollowActor*>(follower->CreateTaskOfType(TASK_FOLLOW_ACTOR, -1));
    ASSERT_NE(follow, nullptr);
    follow->Setup(leader->GetCharacter(), 0.0f, 0.0f, -20.0f);
    ASSERT_NE(follower->GetTasks().PushTask(TASK_FOLLOW_ACTOR, follow), -1);
    ASSERT_NE(searcher->GetTasks().RunTask(TASK_FIND_PLAYER), -1);
    Frames(30 * 2);
    struct Case {
        NPCBrain* brain;
        int32_t type;
        std::vector<std::string> lines;  // "group: text", each found on the page
    };
    const Case cases[] = {
        {leader,
         TASK_PATROL,
         {"TaskPatrol: TaskPatrol is active", "TaskPatrol: Guard1", "TaskPatrol: STATE_", "TaskPatrol: time: ",
          "TaskPatrol: Can use anchor", "TaskPatrol: last use anchor time: ", "TaskPatrol: Need to patrol path",
          "Guard1: Guard1 ACTION_TASK"}},
        {follower, TASK_FOLLOW_ACTOR, {"Guard2: TASK_FOLLOW_ACTOR: STATE_"}},
        {searcher,
         TASK_FIND_PLAYER,
         {"TASK_FIND_PLAYER: State: STATE_", "TASK_FIND_PLAYER: try numbers: ", "TASK_FIND_PLAYER: find critic time: ",
          "TASK_FIND_PLAYER: find time: ", "TASK_FIND_PLAYER: investigated anchors: ",
          "TASK_FIND_PLAYER: investigated points: ", "TASK_FIND_PLAYER: near anchors: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brain->GetName());
        ASSERT_EQ(c.brain->GetCurrentTaskType(), c.type) << c.brain->GetTasks().GetTaskName(c.brain->GetCurrentTaskType());
        const uint32_t random = GetRandomState();
        DebugOverlay overlay;
        c.brain->Report().DrawDebugInfo(overlay);
        EXPECT_EQ(GetRandomState(), random);
        std::string page;
        for (const DebugLine& l : overlay.GetLines())
            page += l.group + ": " + l.text + "\n";
        EXPECT_NE(page.find(std::string(c.brain->GetName()) + ": active task: " + c.brain->GetTasks().GetTaskName(c.type)),
                  std::string::npos)
            << page;
        for (const std::string& line : c.lines)
            EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
    }
}

}  // namespace
