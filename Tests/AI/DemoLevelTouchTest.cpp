// Two guards of the demo level meet: one walks into the other standing in
// his way. The world's sweep of the walker's body reports the body it
// touched, the walker's actor hands the meeting to the level's real AI
// manager, and the manager keeps the pair (and may send the other aside).
#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "DemoLevelScriptFixture.h"
#include "Game/actors/BaseActor.h"

#include <gtest/gtest.h>

using namespace Vask;

namespace {

class DemoLevelTouch : public AITest::DemoLevelScriptFixture {
protected:
    // The guard sent walking east from 12 units west of the place: his path
    // bends north to z = -70 and runs east along it.
    void WalkThrough(NPCBrain* walker, const Vec3& through)
    {
        StandWithoutGravity(walker);
        walker->SetCheckMask(30 & ~CHECK_SIMPLE_WAY & ~CHECK_WORLD_OBSTACLE);
        static_cast<BaseActor*>(walker->GetGameEntity())->SetPosition(through + Vec3{-12.0f, 0.0f, 0.0f}, nullptr);
        Frames(2);
        ASSERT_TRUE(walker->RunMovePathTask(through + Vec3{20.0f, 0.0f, 0.0f}));
        Frames(4 * 30);
    }
};

TEST_F(DemoLevelTouch, AGuardWalkingIntoAnotherMeetsHim)
{
    NPCBrain* walker = Brain("Guard1");
    NPCBrain* standing = Brain("Guard2");
    ASSERT_TRUE(walker && standing);
    const Vec3 place{-90.0f, 0.0f, -80.0f};

    // The other guard stands on the walker's way.
    StandWithoutGravity(standing);
    static_cast<BaseActor*>(standing->GetGameEntity())->SetPosition(place + Vec3{5.0f, 0.0f, 10.0f}, nullptr);
    WalkThrough(walker, place);
    ASSERT_EQ(manager->GetLevelInfo().metPairs.size(), 1u) << log->Text();
    const MetPair& met = manager->GetLevelInfo().metPairs[0];
    EXPECT_EQ(met.a, static_cast<AIActor*>(walker));
    EXPECT_EQ(met.b, static_cast<AIActor*>(standing));
}

}  // namespace
