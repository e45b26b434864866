// The search for a lost agent on the demo level as the game runs it: the
// level's script host with its tables, the real AI manager and the brains
// the game makes, the agent as the game makes him walking out of a guard's
// sight.
#include "AI/framework/AIManager.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/tasks/FindPlayerTask.h"
#include "DemoLevelScriptFixture.h"
#include "Game/actors/BaseCombatActor.h"
#include "Physics/ActorPhysics.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace Vask;

class DemoLevelSearch : public AITest::DemoLevelScriptFixture {
protected:
    void TearDown() override
    {
        GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "");
        DemoLevelScriptFixture::TearDown();
    }
};

// The yard guard sees the agent in the yard south of the house and the
// agent walks on south, out of the yard and out of his sight, and hides.
// What the guard knows of him follows him the few seconds he still knows
// where he is: the place he was last known lies out past the yard, beyond
// the reach of the yard's waypoints. The guard raises the alarm at the
// hall's post and then searches: he runs out of the house as near to that
// place as the waypoints reach, into the area of the yard's waypoint
// nearest to it, and searches on from there; the search does not end at
// the post where it begins.
TEST_F(DemoLevelSearch, AGuardWhoLostTheAgentPastTheYardSearchesAsNearAsTheWaypointsReach)
{
    BaseCombatActor* agent = MakeTheAgent();
    ASSERT_NE(agent, nullptr);
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    auto* guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
    ASSERT_NE(guardActor, nullptr);
    for (BaseActor* actor : {static_cast<BaseActor*>(agent), static_cast<BaseActor*>(guardActor)})
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    const Vec3 seen{20.0f, 0.0f, -110.0f};
    const Vec3 from{-40.0f, 0.0f, -70.0f};
    const float yaw = std::atan2(-(seen.x - from.x), -(seen.z - from.z));
    guardActor->SetPosition(from, &yaw);
    agent->SetPosition(seen, nullptr);
    ASSERT_TRUE(FramesUntil([&] { return (guard->GetEnemyInformation().GetFlags() & EI_SEE) != 0; }, 5.0f));

    // South at a walk for 15 s, then out of everyone's sight.
    Vec3 agentAt = seen;
    for (int frame = 0; frame < 15 * 30; ++frame) {
        agentAt = agentAt + Vec3{0.0f, 0.0f, -0.5f};
        agent->SetPosition(agentAt, nullptr);
        Frames(1);
    }
    GetGameAILink()->SetCheatFlag(AI_DEBUG_INVISIBLE, "1");

    std::string trace;  // the guard's tasks as they change
    int32_t shown = -1;
    float searched = 0.0f;
    Vec3 lastKnown{0.0f, 0.0f, 0.0f};
    const Waypoint* nearest = nullptr;
    bool reached = false;
    for (int frame = 0; frame < 120 * 30; ++frame) {
        Frames(1);
        const Vec3 at = guardActor->GetNode()->GetWorldPosition();
        const int32_t task = guard->GetCurrentTaskType();
        if (task != shown) {
            char line[160];
            std::snprintf(line, sizeof line, "t=%.1f %s at %.0f %.0f\n", frame / 30.0, guard->GetTasks().GetTaskName(task),
                          static_cast<double>(at.x), static_cast<double>(at.z));
            trace += line;
            shown = task;
        }
        if (task != TASK_FIND_PLAYER)
            continue;
        if (!nearest) {
            lastKnown = guard->GetEnemyInformation().GetLastPosition();
            nearest = manager->GetNavigateService()->FindNearestWaypoint(lastKnown);
            ASSERT_NE(nearest, nullptr);
        }
        searched += 1.0f / 30.0f;
        reached = reached || (at.x >= nearest->area.min.x && at.x <= nearest->area.max.x &&
                              at.z >= nearest->area.min.z && at.z <= nearest->area.max.z);
    }
    EXPECT_TRUE(log->Contains("demo: alert group 0 raises the alarm")) << trace;
    ASSERT_NE(nearest, nullptr) << "he searched\n" << trace;
    // Out past the yard, farther from every waypoint than a reachable point
    // is looked for.
    EXPECT_GT(std::hypot(lastKnown.x - nearest->position.x, lastKnown.z - nearest->position.z), 70.0f);
    EXPECT_TRUE(reached) << "he got to the waypoint's area about " << nearest->position.x << " "
                         << nearest->position.z << "\n" << trace;
    EXPECT_GT(searched, 20.0f) << trace;
}

}  // namespace
