// The tactical analyses on the demo level: the rooms' capacities from the
// real waypoints and rooms, the firing position at the kitchen window, a
// grenade planned from the hall into the kitchen through the door, and the
// tactical search on the level's network.
#include "AI/AIManager.h"
#include "AI/AIPlayer.h"
#include "AI/FiringPositionChecker.h"
#include "AI/GrenadeAnalyzer.h"
#include "AI/RoomAnalyzer.h"
#include "AI/TacticalService.h"
#include "AI/TacticalWorld.h"
#include "AI/WaypointNetwork.h"
#include "DemoLevelFixture.h"
#include "StubBrain.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/Random.h"
#include "Game/BaseActor.h"
#include "Game/BaseCombatActor.h"
#include "Game/Door.h"
#include "World/Node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The brain of a demo actor for these tests: it stands where its actor
// stands, in the actor's room.
class PlacedBrain : public AITest::StubBrain {
public:
    PlacedBrain(BaseActor* actor, AIManager* manager) : StubBrain(actor->GetName()), m_pActor(actor), m_pManager(manager)
    {
    }
    BaseEntity* GetGameEntity() const override { return m_pActor; }
    Vec3 GetPosition() const override { return m_pActor->GetModelNode().m_vPosition; }
    AIManager* GetManager() const override { return m_pManager; }
    int32_t GetRoomId() const override
    {
        Vec3 at{0.0f, 0.0f, 0.0f};
        int32_t room = -1;
        m_pManager->GetEntityPlace(m_pActor, at, room);
        return room;
    }

private:
    BaseActor* m_pActor;
    AIManager* m_pManager;
};

class PlacedBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager* manager, BaseEntity* actor, const void*) override
    {
        auto* brain = new PlacedBrain(static_cast<BaseActor*>(actor), manager);
        made.push_back(brain);
        return brain;
    }
    std::vector<PlacedBrain*> made;
};

class DemoTactics : public AITest::DemoLevelFixture {
protected:
    AIBrainMaker* BrainMaker() override { return &brains; }
    void SetUp() override
    {
        SeedRandom(1);
        DemoLevelFixture::SetUp();
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
        for (const char* name : {"Guard1", "Guard2", "Officer", "Farmer"})
            if (auto* actor = dynamic_cast<BaseCombatActor*>(Object(name)))
                actor->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    }
    PlacedBrain* Brain(const char* name) const
    {
        for (PlacedBrain* brain : brains.made)
            if (std::string(brain->GetName()) == name)
                return brain;
        return nullptr;
    }
    void Place(const char* name, const Vec3& at)
    {
        const float yaw = 0.0f;
        static_cast<BaseActor*>(Object(name))->SetPosition(at, &yaw);
    }
    int32_t Room(const Vec3& at) const { return TacticalRoomAt(manager, at); }

    PlacedBrains brains;
};

TEST_F(DemoTactics, RoomCapacitiesAndPlaceAsATable)
{
    auto* rooms = manager->GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER);
    ASSERT_NE(rooms, nullptr);
    // Everyone out in the yard first.
    Place("Guard1", {-150.0f, 0.0f, -60.0f});
    Place("Guard2", {-150.0f, 0.0f, -80.0f});
    Place("Officer", {-150.0f, 0.0f, -100.0f});
    Place("Farmer", {-160.0f, 0.0f, 120.0f});
    Frames(2);
    struct Case {
        const char* room;
        Vec3 at;
        int32_t capacity;
    };
    // The hall's five waypoints share one area of 76 x 76; the kitchen's four
    // cover about 1536 square units; the store's one 16 x 16.
    const Case cases[] = {{"Hall", {-40.0f, 1.0f, 0.0f}, 29},
                          {"Kitchen", {30.0f, 1.0f, 0.0f}, 8},
                          {"Study", {-40.0f, 1.0f, 70.0f}, 8},
                          {"Store", {30.0f, 1.0f, 70.0f}, 2},
                          {"the yard", {-150.0f, 1.0f, 0.0f}, ROOM_CAPACITY_OUTDOORS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const int32_t room = Room(c.at);
        EXPECT_EQ(room == -1, c.capacity == ROOM_CAPACITY_OUTDOORS);
        EXPECT_EQ(rooms->GetRoomCapacity(room), c.capacity);
        EXPECT_TRUE(rooms->HasRoomFor(room));
    }
    // The store takes two: with two guards in it there is place, with a
    // third there is none.
    const int32_t store = Room({30.0f, 1.0f, 70.0f});
    Place("Guard1", {25.0f, 0.0f, 50.0f});
    Place("Guard2", {35.0f, 0.0f, 50.0f});
    Frames(2);
    EXPECT_TRUE(rooms->HasRoomFor(store));
    Place("Officer", {30.0f, 0.0f, 80.0f});
    Frames(2);
    EXPECT_FALSE(rooms->HasRoomFor(store));
    // The capacity is kept until a load, and worked out again after it.
    EXPECT_EQ(rooms->GetCachedCount(), 4);
    std::vector<uint8_t> none;
    MemoryStreamReader reader(none);
    EXPECT_TRUE(rooms->Load(reader));
    EXPECT_EQ(rooms->GetCachedCount(), 0);
    EXPECT_EQ(rooms->GetRoomCapacity(store), 2);
}

TEST_F(DemoTactics, TheFiringPositionAtTheKitchenWindowIsFoundForThePlayerInTheKitchen)
{
    auto* checker = manager->GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER);
    ASSERT_NE(checker, nullptr);
    // Where the player stands in the kitchen. The shot's rays take actors
    // in, and the player's own body would stop them: the body stands aside.
    const Vec3 player{30.0f, 0.0f, 25.0f};
    Place("Farmer", {-160.0f, 0.0f, 120.0f});
    Frames(2);
    GrowArray<FiringPosition> found;
    ASSERT_TRUE(checker->FindPositions(found, player, &player, FIRING_FIND, nullptr));
    ASSERT_EQ(found.Count(), 1);
    const Waypoint* w = found[0].waypoint;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->position.x, 75.0f);
    EXPECT_EQ(w->position.z, -10.0f);
    // Its side is fixed (+z): it steps out to the other side, toward the
    // window, and remembers the shot.
    EXPECT_GT(found[0].side.z, 0.5f);
    EXPECT_TRUE(w->runtimeFlags & WAYPOINT_FIRING_STATE);
    // Options without bit 0 find nothing.
    EXPECT_TRUE(checker->FindPositions(found, player, &player, 2, nullptr));
    EXPECT_EQ(found.Count(), 0);
    // Out in the yard east of the house the player stands at the window
    // position's back, and the kitchen's own position looks at him through
    // the open window, without cover: none.
    const Vec3 yard{120.0f, 0.0f, -10.0f};
    ASSERT_TRUE(checker->FindPositions(found, yard, &yard, FIRING_FIND, nullptr));
    EXPECT_EQ(found.Count(), 0);
}

TEST_F(DemoTactics, AGrenadeFromTheHallLandsInTheKitchenThroughTheDoorUnlessAFriendIsThere)
{
    auto* grenades = manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER);
    ASSERT_NE(grenades, nullptr);
    Door* door = level->FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(Door::Open(door, nullptr));
    Place("Guard1", {-150.0f, 0.0f, -60.0f});
    Place("Officer", {-40.0f, 0.0f, 70.0f});
    Place("Guard2", {-35.0f, 0.0f, 0.0f});
    // The player comes into the kitchen and stays there.
    Place("Farmer", {-150.0f, 0.0f, 120.0f});
    Frames(5);
    Place("Farmer", {40.0f, 0.0f, 10.0f});
    Frames(75);
    PlacedBrain* thrower = Brain("Guard2");
    ASSERT_NE(thrower, nullptr);
    const int32_t hall = Room({-40.0f, 1.0f, 0.0f});
    const int32_t kitchen = Room({30.0f, 1.0f, 0.0f});
    ASSERT_EQ(thrower->GetRoomId(), hall);
    ASSERT_EQ(manager->GetPlayerModel()->GetRoomWaypoint(), kitchen);

    ThrowRoute route;
    ASSERT_TRUE(grenades->FindThrowRoute(thrower->GetPosition(), {40.0f, 0.0f, 10.0f}, hall, kitchen, &route));
    // Through the doorway's centre.
    EXPECT_NEAR(route.apex.x, 0.0f, 1.0f);
    EXPECT_NEAR(route.apex.z, 0.0f, 1.0f);

    GrenadeThrowPlan plan;
    ASSERT_TRUE(grenades->CanThrowGrenade(thrower, &plan, false, true))
        << ThrowRefusalName(grenades->GetLastRefusal());
    EXPECT_FLOAT_EQ(plan.launch.y, plan.from.y + 13.0f);
    Vec3 landing;
    grenades->SimulateFlight(plan.launch, plan.velocity, &landing, nullptr, nullptr);
    EXPECT_EQ(Room(landing + Vec3{0.0f, 5.0f, 0.0f}), kitchen);
    const float speed = plan.velocity.Length();
    EXPECT_GE(speed, 5.0f);
    EXPECT_LE(speed, 150.0f);

    // After the throw the next one waits for the indoor interval.
    grenades->StartThrowTimer();
    EXPECT_FALSE(grenades->CanThrowGrenade(thrower, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::THROW_TIMER);
    Frames(80);

    // A friend in the kitchen: no grenade.
    Place("Guard1", {20.0f, 0.0f, -25.0f});
    Frames(2);
    EXPECT_FALSE(grenades->CanThrowGrenade(thrower, &plan, false, true));
    EXPECT_EQ(grenades->GetLastRefusal(), ThrowRefusal::FRIEND_TOO_CLOSE);
}

TEST_F(DemoTactics, TheTacticalSearchFindsAPlaceHiddenFromThePlayerOnTheLevelsNetwork)
{
    TacticalService* tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    ASSERT_NE(tactics, nullptr);
    // The player in the yard west of the house; the guard beside the front
    // door. The house hides the yard east of it.
    Place("Farmer", {-190.0f, 0.0f, 0.0f});
    Place("Guard1", {-100.0f, 0.0f, -30.0f});
    Frames(3);
    PlacedBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    const uint32_t flags = TACTIC_HIDE_FROM_PLAYER | TACTIC_DISTANCE;
    const Vec3 place = tactics->FindPosition(guard->GetPosition(), guard, flags, 0.0f, 150.0f, 0.0f, 150.0f, true);
    ASSERT_GT(tactics->GetCandidates().Count(), 3);
    const Vec3 eye{0.0f, 18.0f, 0.0f};
    const Vec3 player = manager->GetPlayerModel()->GetPosition();
    EXPECT_TRUE(TacticalRayBlocked(manager, place + eye, player + eye, 0)) << place.x << " " << place.z;
    EXPECT_GT(Distance(place, guard->GetPosition()), 10.0f);
    EXPECT_LT(tactics->EvaluatePosition(guard, place, flags, nullptr), 20.0f);
}

}  // namespace
