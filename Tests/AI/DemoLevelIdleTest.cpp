// The idle life on the demo level as the game runs it: the real Level on
// the real terrain world, the AI started through the application's link,
// the level's AI manager with its conference manager, and the actors'
// brains with their idle tasks.
#include "AI/ConferenceLogic.h"
#include "AI/ConferenceManager.h"
#include "AI/NPCBrain.h"
#include "AI/TaskIdle.h"
#include "DemoLevelFixture.h"
#include "Game/BaseActor.h"
#include "Game/CustomParams.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Vask;

class DemoLevelIdle : public AITest::DemoLevelFixture {
protected:
    // The floors are the terrain's, which a level gets only with a render
    // server: an NPC stands on the floor's height without gravity.
    static void StandAt(NPCBrain* brain, const Vec3& at)
    {
        auto* actor = static_cast<BaseActor*>(brain->GetGameEntity());
        actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        actor->SetPosition(at, nullptr);
    }
};

// The two soldiers of the demo, the yard's and the hall's guard, stand
// together in the yard with their hands free, on idle jobs that keep them
// there (no strolls, no smoking, no idle gestures), as a pair of guards
// posted to chat is given. The conference manager seats them and they take
// turns at the lines of the level's conversation logic.
TEST_F(DemoLevelIdle, TwoGuardsOfTheDemoTalk)
{
    level->SetPlayer(Object("Farmer"));
    manager->InitPlayer();
    NPCBrain* guard = Brain("Guard2");
    NPCBrain* other = Brain("Guard1");
    ASSERT_TRUE(guard && other);
    StandAt(guard, Vec3{-110.0f, 0.0f, -30.0f});
    StandAt(other, Vec3{-104.0f, 0.0f, -30.0f});
    CustomParams job;
    for (const char* key : {"Can Patrol Point", "Can Smoke", "Can idle animation"}) {
        CustomParam& p = job.Add();
        p.type = CUSTOM_PARAM_INT;
        p.name = key;
        p.value.i = 0;
    }
    for (NPCBrain* brain : {guard, other}) {
        brain->RemoveAll(true);
        ASSERT_TRUE(brain->RunIdleTask(&job));
    }
    Frames(3);
    auto* conferences = manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    ASSERT_NE(conferences, nullptr);
    EXPECT_EQ(conferences->GetLogicCount(), 1);
    std::set<std::string> lines;
    bool together = false;
    for (int second = 0; second < 60 && lines.size() < 2; ++second) {
        Frames(30);
        auto* a = dynamic_cast<TaskIdle*>(guard->GetTopTask());
        auto* b = dynamic_cast<TaskIdle*>(other->GetTopTask());
        ASSERT_TRUE(a && b) << second;
        if (a->GetState() == TaskIdle::STATE_CONFERENCE && b->GetState() == TaskIdle::STATE_CONFERENCE &&
            a->GetConferenceSlot() && a->GetConferenceSlot() == b->GetConferenceSlot())
            together = true;
        for (TaskIdle* task : {a, b}) {
            const ConferenceLogic* logic = task->GetConferenceLogic();
            if (logic && task->IsSpeakingLine() && task->GetReplicIndex() > 0)
                lines.insert(std::string(task->GetBrain()->GetName()) + " " +
                             logic->GetNode(task->GetReplicIndex()).name.c_str());
        }
    }
    EXPECT_TRUE(together);
    std::string said;
    for (const std::string& line : lines)
        said += line + "; ";
    EXPECT_GE(lines.size(), 2u) << said;
}
