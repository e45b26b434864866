// The alarm on the demo level as the game runs it: the level's script host
// with its tables, the real AI manager and the brains the game makes. A
// guard who sees the agent runs to the hall's alarm post (ALR1) and the
// level's "OnAlert" raises the group's alarm.
#include "AI/framework/AIManager.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/perception/SenseMachine.h"
#include "AI/brain/Task.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Physics/ActorPhysics.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The level's script host with its tables over the demo level (the script
// tables' fixture).
class DemoLevelAlarm : public AITest::DemoLevelScriptFixture {};

TEST_F(DemoLevelAlarm, AGuardWhoSeesTheAgentRunsToTheAlarmPostAndTheLevelRaisesTheAlarm)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    // As the other demo tests walk him: without the checks of a simple way
    // and of the world's obstacles, which the headless level answers badly.
    guard->SetCheckMask(30 & ~CHECK_SIMPLE_WAY & ~CHECK_WORLD_OBSTACLE);
    AIAnchorPoint* post = level->Markers().FindAnchorPointById(MakeFourCC("ALR1"));
    ASSERT_NE(post, nullptr);
    ASSERT_NE(post->GetAnchor(), nullptr);
    EXPECT_FALSE(manager->IsLocalAlert(guard->GetAlertGroup()));

    // The guard sees the agent; his brain's task service starts the call.
    PerceptionEvent seen;
    seen.kind = SENSE_SEE_PLAYER;
    guard->AddPerception(seen);
    Frames(2);
    ASSERT_TRUE(guard->GetTasks().StartTaskOfType(TASK_CALL_ALERT));
    Frames(2);
    auto* call = dynamic_cast<TaskCallAlert*>(guard->GetTopTask());
    ASSERT_NE(call, nullptr);
    // With no post of his own, the nearest free alarm post by the way.
    EXPECT_EQ(call->GetAnchor(), post);
    EXPECT_TRUE(manager->GetAnchorManager()->IsAnchorMarked(post));

    // On his way the call's record loads again on the level, its post found
    // by its id.
    Frames(10);
    ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_ARRIVE_POINT);
    MemoryStreamWriter writer;
    ASSERT_TRUE(call->Save(writer));
    // The animation the call notes is kept by its name.
    ASSERT_GT(call->GetAnimation(), 0);
    const std::string animation = "Relaxed_Talk_3";
    EXPECT_NE(std::search(writer.GetData().begin(), writer.GetData().end(), animation.begin(), animation.end()),
              writer.GetData().end());
    {
        Task* copy = CreateTask(TASK_CALL_ALERT, guard, call->GetTaskId());
        MemoryStreamReader reader(writer.GetData());
        ASSERT_TRUE(copy->Load(reader));
        EXPECT_EQ(dynamic_cast<TaskCallAlert*>(copy)->GetAnchor(), post);
        EXPECT_EQ(dynamic_cast<TaskCallAlert*>(copy)->GetState(), TaskCallAlert::STATE_ARRIVE_POINT);
        EXPECT_EQ(dynamic_cast<TaskCallAlert*>(copy)->GetAnimation(), call->GetAnimation());
        // The copy marks the post it holds and leaves it marked for the
        // guard who still calls.
        copy->Release();
        manager->GetAnchorManager()->MarkAnchor(post, true);
    }

    // He runs there (put on his way 8 short of the post, to keep the test
    // short), turns to the post and raises the alarm: the level's OnAlert
    // alarms his group.
    static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition({-58.0f, 0.0f, 22.0f}, nullptr);
    std::vector<int32_t> states;
    for (int second = 0; second < 25 && !manager->IsLocalAlert(guard->GetAlertGroup()); ++second) {
        Frames(30);
        if (auto* top = dynamic_cast<TaskCallAlert*>(guard->GetTopTask()))
            if (states.empty() || states.back() != top->GetState())
                states.push_back(top->GetState());
    }
    EXPECT_TRUE(manager->IsLocalAlert(guard->GetAlertGroup()));
    EXPECT_TRUE(log->Contains("demo: alert group 0 raises the alarm")) << log->Text();
    EXPECT_LT(Distance(guard->GetPosition(), post->GetPosition()), 5.0f);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), TaskCallAlert::STATE_CALL_ALERT);
    // The call ends after the post's use time and releases the post.
    Frames(30 * 8);
    EXPECT_NE(guard->GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(post));
}

// The yard guard on the house's north side runs to the hall's alarm post.
// The study's door to the hall is locked: his way goes round the house and
// in by the front door, not in by the study's back door to stand before the
// locked one, and he raises the alarm at the post.
TEST_F(DemoLevelAlarm, TheYardGuardRunsRoundToTheFrontDoorNotToTheStudysLockedDoor)
{
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    static_cast<BaseActor*>(guard->GetGameEntity())->SetPosition({-55.0f, 0.0f, 127.0f}, nullptr);
    AIAnchorPoint* post = level->Markers().FindAnchorPointById(MakeFourCC("ALR1"));
    ASSERT_NE(post, nullptr);
    const int32_t study = manager->GetRoomIdAt({-40.0f, 5.0f, 70.0f});
    ASSERT_NE(study, manager->GetRoomIdAt(post->GetPosition() + Vec3{0.0f, 5.0f, 0.0f}));
    PerceptionEvent seen;
    seen.kind = SENSE_SEE_PLAYER;
    guard->AddPerception(seen);
    Frames(2);
    ASSERT_TRUE(guard->GetTasks().StartTaskOfType(TASK_CALL_ALERT));
    bool inTheStudy = false;
    for (int second = 0; second < 40 && !manager->IsLocalAlert(guard->GetAlertGroup()); ++second) {
        Frames(30);
        inTheStudy = inTheStudy || guard->GetRoomId() == study;
    }
    EXPECT_FALSE(inTheStudy);
    EXPECT_TRUE(manager->IsLocalAlert(guard->GetAlertGroup()))
        << "he stands at " << guard->GetPosition().x << ", " << guard->GetPosition().z;
    EXPECT_LT(Distance(guard->GetPosition(), post->GetPosition()), 5.0f);
}

}  // namespace
