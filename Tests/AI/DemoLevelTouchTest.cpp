// Two guards of the demo level meet: one walks into the other standing in
// his way. The world's sweep of the walker's body reports the body it
// touched, the walker's actor hands the meeting to the level's real AI
// manager, and the manager keeps the pair (and may send the other aside).
// A medikit lying in the walker's way is no body of an actor: no meeting.
#include "AI/AIManager.h"
#include "AI/NPCBrain.h"
#include "DemoLevelScriptFixture.h"
#include "Game/BaseActor.h"
#include "Game/BaseItem.h"

#include <gtest/gtest.h>

using namespace Vask;

namespace {

class DemoLevelTouch : public AITest::DemoLevelScriptFixture {
protected:
    // The demo's equipment, for the medikit in the guard's way.
    void LoadMoreTemplates() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates());
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Equipment.vaskvs"));
    }
    // The guard sent walking along the yard's south through the place.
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

TEST_F(DemoLevelTouch, AGuardWalkingIntoAnotherMeetsHimButNotAMedikit)
{
    NPCBrain* walker = Brain("Guard1");
    NPCBrain* standing = Brain("Guard2");
    ASSERT_TRUE(walker && standing);
    const Vec3 place{-90.0f, 0.0f, -80.0f};

    // A medikit in his way first.
    CreationParams lying = level->GetDefaultParams();
    lying.position = place + Vec3{0.0f, 1.0f, 0.0f};
    ASSERT_NE(level->CreateItem("Medikit", "Equipment", &lying), nullptr);
    WalkThrough(walker, place);
    EXPECT_TRUE(manager->GetLevelInfo().metPairs.empty());

    // Then the other guard standing there.
    StartAgain();
    walker = Brain("Guard1");
    standing = Brain("Guard2");
    StandWithoutGravity(standing);
    static_cast<BaseActor*>(standing->GetGameEntity())->SetPosition(place, nullptr);
    WalkThrough(walker, place);
    ASSERT_EQ(manager->GetLevelInfo().metPairs.size(), 1u) << log->Text();
    const MetPair& met = manager->GetLevelInfo().metPairs[0];
    EXPECT_EQ(met.a, static_cast<AIActor*>(walker));
    EXPECT_EQ(met.b, static_cast<AIActor*>(standing));
}

}  // namespace
