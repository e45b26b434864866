// A guard's pace on the demo level as the game runs it: the level's real AI
// manager sends him along a path over a hundred units long, running to the
// hall's alarm post or walking to a point; he covers it at his run's or his
// walk's speed, not at a crawl broken by pauses.
#include "AI/framework/AIManager.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/navigation/Path.h"
#include "AI/perception/SenseMachine.h"
#include "AI/brain/Task.h"
#include "Core/FourCC.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vask;

namespace {

struct Pace {
    const char* name;
    bool runs;
};

class DemoLevelPace : public AITest::DemoLevelScriptFixture, public ::testing::WithParamInterface<Pace> {
protected:
    // Starts the move; gives the point where it ends.
    bool Start(NPCBrain* guard, Vec3& end)
    {
        if (GetParam().runs) {
            // Seen the agent, he runs to the alarm post.
            const AIAnchorPoint* post = level->Markers().FindAnchorPointById(MakeFourCC("ALR1"));
            if (!post)
                return false;
            PerceptionEvent seen;
            seen.kind = SENSE_SEE_PLAYER;
            guard->AddPerception(seen);
            end = post->GetPosition();
            return guard->GetTasks().StartTaskOfType(TASK_CALL_ALERT);
        }
        // Sent to a point in the hall by the study's door, he walks.
        end = Vec3{-40.0f, 0.0f, 35.0f};
        return guard->RunMovePathTask(end);
    }
};

// From the yard's south, round the hall's door.
TEST_P(DemoLevelPace, AGuardCoversALongPathAtTheSpeedOfHisGait)
{
    const Pace& c = GetParam();
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    StandWithoutGravity(guard);
    // As the other demo tests walk him: without the checks of a simple
    // way and of the world's obstacles, which the headless level answers
    // badly.
    guard->SetCheckMask(30 & ~CHECK_SIMPLE_WAY & ~CHECK_WORLD_OBSTACLE);
    auto* actor = static_cast<BaseActor*>(guard->GetGameEntity());
    actor->SetPosition({-90.0f, 0.0f, -80.0f}, nullptr);
    Frames(2);
    Vec3 end;
    ASSERT_TRUE(Start(guard, end));
    const NPCCharacter& body = *guard->GetCharacter();
    const float pace = c.runs ? body.GetRunSpeed() : body.GetWalkSpeed();
    ASSERT_GT(pace, 0.0f);

    // Frame by frame: the way covered, from his first step to his arrival.
    float covered = 0.0f, started = -1.0f, arrived = -1.0f, route = 0.0f;
    bool ranAtAll = false;
    Vec3 last = guard->GetPosition();
    for (int frame = 0; frame < 30 * 30 && arrived < 0.0f; ++frame) {
        Frames(1);
        const Vec3 at = guard->GetPosition();
        const float step = Distance(at, last);
        last = at;
        if (guard->GetPath())
            route = std::max(route, guard->GetPath()->GetLength());
        if (step > 0.01f && started < 0.0f)
            started = now - 1.0f / 30.0f;
        covered += step;
        ranAtAll = ranAtAll || (actor->GetStateFlags() & ACTOR_RUNNING) != 0;
        if (started >= 0.0f && Distance(Vec3{at.x, 0.0f, at.z}, Vec3{end.x, 0.0f, end.z}) < 4.0f)
            arrived = now;
    }
    ASSERT_GT(route, 100.0f) << "a long way";
    ASSERT_GT(arrived, 0.0f) << "he never got there; covered " << covered;
    EXPECT_EQ(ranAtAll, c.runs);
    // He sets off from a stand (half a second to full speed), turns and
    // slows at the hall's door: over the whole way at least three
    // quarters of his gait's speed, never faster than it.
    const float speed = covered / (arrived - started);
    EXPECT_GT(speed, 0.75f * pace) << covered << " in " << arrived - started << " s";
    EXPECT_LT(speed, 1.01f * pace);
    EXPECT_GT(covered, 0.9f * route);
}

INSTANTIATE_TEST_SUITE_P(Gaits, DemoLevelPace,
                         ::testing::Values(Pace{"Running", true}, Pace{"Walking", false}),
                         [](const ::testing::TestParamInfo<Pace>& info) { return info.param.name; });

}  // namespace
