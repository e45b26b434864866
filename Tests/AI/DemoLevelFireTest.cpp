// The yard's guard fighting the armed agent in the open on the demo level:
// the real Level on the real terrain world, the level's AI manager, the
// guard's real brain and actor, his rifle and magazines from his pack.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskSmartFight.h"
#include "Core/Random.h"
#include "DemoLevelFixture.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/items/Items.h"
#include "Physics/ActorPhysics.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace Vask;

class DemoLevelYardFire : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        DemoLevelFixture::SetUp();
        g_ActorCombatLink.Install(GetCombatActorLink());
    }
    void TearDown() override
    {
        g_ActorCombatLink.Install(nullptr);
        DemoLevelFixture::TearDown();
    }
    // The weapons' templates before the level: the guards' packs give them
    // their rifles and magazines.
    void LoadMoreTemplates() override { ASSERT_NO_FATAL_FAILURE(LoadWeaponTemplates()); }
    // The agent as the game makes him, here a British soldier out of
    // disguise with a rifle in his hands; the yard's guard with the rifle
    // of his pack in his. Both stand without gravity on the yard's height.
    void ArmAgentAndGuard()
    {
        level->CreatePlayer(nullptr, nullptr);
        agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
        ASSERT_NE(agent, nullptr);
        manager->InitPlayer();
        agent->SetActorKind(ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
        const uint8_t open = 0;
        manager->GetAIPlayer()->SetCamouflageState(&open);
        auto* rifle = dynamic_cast<BaseCombatWeapon*>(level->CreateItem("BritishRifle", "Weapon", nullptr));
        ASSERT_NE(rifle, nullptr);
        if (BaseCombatWeapon* old = agent->TakeWeaponFromSlot(WEAPON_SLOT_SHOULDER))
            old->Destroy();
        ASSERT_TRUE(agent->PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, rifle));
        agent->SelectWeapon(WEAPON_SLOT_SHOULDER, -1);
        guard = Brain("Guard1");
        ASSERT_NE(guard, nullptr);
        guardActor = dynamic_cast<BaseCombatActor*>(guard->GetGameEntity());
        ASSERT_NE(guardActor, nullptr);
        guardRifle = guardActor->GetWeaponInHands();
        ASSERT_NE(guardRifle, nullptr);
        for (BaseActor* actor : {static_cast<BaseActor*>(agent), static_cast<BaseActor*>(guardActor)})
            actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    BaseCombatActor* agent = nullptr;
    NPCBrain* guard = nullptr;
    BaseCombatActor* guardActor = nullptr;
    BaseCombatWeapon* guardRifle = nullptr;
};

// The agent stands armed in the yard 30 in front of the yard's guard, in
// his clear view. The guard fights him and his rifle's rounds go: at once
// from where he stands when his fight chooses to shoot; and when it sends
// him to a firing position, that of the kitchen window across the house
// (the only one of the level that covers the yard), a way on which he
// makes no headway does not hold him for good (with the kitchen door open,
// its line runs across the kitchen and the hall and out of the front door).
// The position's test answers from the waypoint's memory while the agent
// stays where he is, so the way alone kept the fight in that state: a guard
// who did not get there in twice the time of a run along the way stood in
// it, his rifle silent. He gives the way up then (here held where he stands
// while he is on it), and the fight chooses again; it may walk him about
// for a while, or send him round the house to the window again, and a
// rifleman fires only standing still. Free to get there, he runs round the
// house's south-east corner on the way he was sent on: there his path cuts
// inside the corner's waypoint, and the link's corridor on to the next one
// holds him, as the open yard does: a way reported blocked there threw the
// fight back to its choice behind the house, where by the draw he stood to
// shoot, knelt or manoeuvred with no line to the agent. He fires from the
// window: the position's line is clear only 15 beside it, on the side away
// from the waypoint's fixed side, and he steps out that way, not 2 into the
// cover, where neither his eyes nor his leaning rifle see the agent. The
// window's waypoint holds the step as the yard does, so his way out is
// open, and he fires from the step in the fight's firing from the point,
// not in a shooting state the fight falls back to. Told there to stand, he
// stands: the run he was on carries him no further while his body waits to
// change from moving to standing.
TEST_F(DemoLevelYardFire, TheYardGuardWhoSeesTheArmedAgentFires)
{
    struct Case {
        const char* what;
        bool sentToTheWindow;  // the fight put into taking the window's firing position
        bool heldOnTheWay;     // held where he stands while he is on his way there
        float within;          // seconds
    };
    const Case cases[] = {
        {"the fight's own choice", false, false, 30.0f},
        {"sent to the firing position at the kitchen window and making no headway", true, true, 60.0f},
        {"sent to the firing position at the kitchen window and free to get there", true, false, 30.0f},
    };
    const Vec3 window{75.0f, 0.0f, 8.0f};
    // The fight draws its choices: each case holds over a dozen draws.
    constexpr int SEEDS = 12;
    for (int run = 0; run < static_cast<int>(sizeof cases / sizeof cases[0]) * SEEDS; ++run) {
        const Case& c = cases[run / SEEDS];
        const int seed = 1 + run % SEEDS;
        SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
        if (run > 0)
            StartAgain();
        ASSERT_NO_FATAL_FAILURE(ArmAgentAndGuard());
        // The kitchen door open: the window's line runs across the kitchen
        // and the hall and out of the front door.
        Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
        ASSERT_NE(kitchen, nullptr);
        ASSERT_TRUE(Door::Open(kitchen, nullptr));
        Frames(90);
        ASSERT_EQ(kitchen->GetState(), DOOR_OPEN);
        const Vec3 post{-100.0f, 0.0f, -30.0f};
        const Vec3 yard{-100.0f, 0.0f, 0.0f};
        const float yaw = std::atan2(-(yard.x - post.x), -(yard.z - post.z));
        guardActor->SetPosition(post, &yaw);
        agent->SetPosition(yard, nullptr);
        const int32_t rounds = guardRifle->GetAmmo();
        ASSERT_GT(rounds, 0);
        // The hall's guard, within the agent's reach, is awake and fights him
        // from the hall (a brain put to sleep wakes at the next pass that
        // finds him near): his draws take turns with the yard guard's.
        SeedRandom(seed);
        std::string trace;  // the fight's states as they change
        int32_t shown = -1;
        int32_t fired = 0;
        bool sent = false;
        bool leftTheWay = false;
        int32_t wayStamp = -1;          // the fight's state stamp on the way it was sent
        Vec3 leftAt{0.0f, 0.0f, 0.0f};  // where the fight first left that way
        Vec3 firedFrom{0.0f, 0.0f, 0.0f};
        int32_t firedIn = -1;  // the fight's state when the first round went
        int32_t firstChoice = -1;  // the fight's first state after its ready stance
        int firedAt = -1;          // the frame of the first round
        bool toldToStand = false;
        Vec3 toldAt{0.0f, 0.0f, 0.0f};
        float drift = 0.0f;  // the farthest he went from where he was told to stand
        for (int frame = 0; frame < static_cast<int>(c.within * 30.0f) && fired == 0; ++frame) {
            const int32_t before = guardRifle->GetAmmo();
            Frames(1);
            fired += std::max(0, before - guardRifle->GetAmmo());
            if (fired > 0)
                firedFrom = guardActor->GetNode()->GetWorldPosition();
            agent->SetHealth(100);
            auto* fight = dynamic_cast<TaskSmartFight*>(guard->GetTopTask());
            if (!fight)
                continue;
            if (c.sentToTheWindow && !sent) {
                sent = true;
                int32_t next = -1;
                ASSERT_TRUE(fight->FindFirePosition(&next));
                EXPECT_LT(Distance(fight->GetFirePosition().position, window), 1.0f);
                ASSERT_TRUE(fight->SetState(TaskCombat::STATE_OCCUPY_FIRE_POSITION));
                wayStamp = fight->GetStateStamp();
            }
            const int32_t state = fight->GetState();
            if (fired > 0 && firedIn < 0) {
                firedIn = state;
                firedAt = frame;
            }
            if (firstChoice < 0 && state != TaskSmartFight::STATE_READY_STANCE)
                firstChoice = state;
            // A choice within the frame that takes the way anew leaves it too.
            if (sent && !leftTheWay &&
                (state != TaskCombat::STATE_OCCUPY_FIRE_POSITION || fight->GetStateStamp() != wayStamp)) {
                leftTheWay = true;
                leftAt = guardActor->GetNode()->GetWorldPosition();
            }
            if (c.heldOnTheWay && sent && !leftTheWay)
                guardActor->SetPosition(post, nullptr);
            if (state == TaskCombat::STATE_FIRE_FROM_POINT && guard->GetRequestedKind() == ACTION_KIND_STAND) {
                const Vec3 at = guardActor->GetNode()->GetWorldPosition();
                if (!toldToStand)
                    toldAt = at;
                toldToStand = true;
                drift = std::max(drift, std::hypot(at.x - toldAt.x, at.z - toldAt.z));
            } else {
                toldToStand = false;
            }
            if (state != shown) {
                const Vec3 at = guardActor->GetNode()->GetWorldPosition();
                char line[128];
                std::snprintf(line, sizeof line, "t=%.2f %s, the guard at %.0f %.0f\n", frame / 30.0,
                              TaskSmartFight::SmartStateName(state), static_cast<double>(at.x),
                              static_cast<double>(at.z));
                trace += line;
                shown = state;
            }
        }
        EXPECT_EQ(guard->GetCurrentTaskType(), TASK_SMART_FIGHT) << trace;
        EXPECT_GT(fired, 0) << "the guard's rifle fired\n" << trace;
        if (c.sentToTheWindow) {
            EXPECT_TRUE(sent);
        } else if (firstChoice == TaskSmartFight::STATE_SHOOT) {
            EXPECT_LE(firedAt, 5 * 30) << "he fired at once where he stood\n" << trace;
        }
        if (c.heldOnTheWay) {
            EXPECT_TRUE(leftTheWay) << trace;
        } else if (c.sentToTheWindow) {
            EXPECT_LT(Distance(Vec3{leftAt.x, 0.0f, leftAt.z}, window), 10.0f)
                << "the way he was sent on took him to the window\n" << trace;
        }
        if (!c.heldOnTheWay && c.sentToTheWindow && fired > 0) {
            EXPECT_LT(Distance(Vec3{firedFrom.x, 0.0f, firedFrom.z}, window), 35.0f)
                << "he fired from the window\n" << trace;
            EXPECT_EQ(firedIn, TaskCombat::STATE_FIRE_FROM_POINT) << "he fired from beside the cover\n" << trace;
            EXPECT_LT(drift, 0.5f) << "told to stand, he stands\n" << trace;
        }
    }
}

}  // namespace
