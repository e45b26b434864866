// The demo level's navigation on its real world: the level's AI manager
// gets every service of the game it works with where the game makes it,
// its navigation asks the level's world about walls, guards and the
// runabout, and the guards' ways bend round a guard standing in them and
// round a script's obstacle, keep off the waypoints under the runabout and
// take no waypoint behind a wall.
#include "AI/framework/AIHost.h"
#include "AI/level/LevelDoorQuery.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/actors/BaseActor.h"
#include "Game/fixtures/Door.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/vehicles/Vehicle.h"
#include "Physics/ActorPhysics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace Vask;

class DemoLevelNavigation : public AITest::DemoLevelFixture {
protected:
    void LoadMoreTemplates() override
    {
        RegisterTemplateFamilies();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Vehicles.vaskvs"));
    }
    void SetUp() override
    {
        AITest::DemoLevelFixture::SetUp();
        navigation = manager->GetNavigateService();
        paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
        ASSERT_NE(paths, nullptr);
    }
    // The level's waypoint at the point (within a unit), or null.
    Waypoint* WaypointAt(const Vec3& at) const
    {
        Waypoint* found[16];
        const BoundingBox box{at - Vec3{1.0f, 1.0f, 1.0f}, at + Vec3{1.0f, 1.0f, 1.0f}};
        const int32_t n = navigation->QueryWaypoints(box, found, 16, WAYPOINT_WALKABLE, false, false);
        return n > 0 ? found[0] : nullptr;
    }
    // A guard standing still at the point, his brain asleep.
    NPCBrain* StandingGuard(const char* name, const Vec3& at)
    {
        NPCBrain* guard = Brain(name);
        if (!guard)
            return nullptr;
        guard->Disable(true);
        auto* body = static_cast<BaseActor*>(guard->GetGameEntity());
        body->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        body->SetPosition(at, nullptr);
        return guard;
    }
    // The way the path manager finds for the guard, with the guard himself
    // out of the actors' test as his path requests have him.
    Route* RouteOf(NPCBrain* walker, const Vec3& from, const Vec3& to)
    {
        navigation->SetIgnoredEntity(walker->GetCharacter());
        Route* route = paths->WaypointRoute(from, to, 0);
        if (route)
            paths->BendAroundCharacters(route, 0);
        navigation->SetIgnoredEntity(nullptr);
        return route;
    }

    NavigateService* navigation = nullptr;
    PathManager* paths = nullptr;
};

// Where the game makes the level's AI manager it installs every service of
// the game that the AI works with: the level behind its host, the doors,
// the navigation's world and the brains' maker. A manager that lacks one
// names it.
TEST_F(DemoLevelNavigation, TheLevelsAIHasEveryServiceOfTheGame)
{
    EXPECT_EQ(manager->GetUnsetService(), nullptr);
    EXPECT_FALSE(log->Contains("has no")) << log->Text();

    struct BareHost : AILevelHost {
        float GetGameTime() const override { return 0.0f; }
        void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
        void FireActionHandlers(int32_t, int32_t) override {}
        bool HasVisArea(int32_t) const override { return false; }
        Level* GetLevel() const override { return level; }
        NPCDoorQuery* GetDoorQuery() override { return doors; }
        Level* level = nullptr;
        NPCDoorQuery* doors = nullptr;
    };
    LevelDoorQuery doors(level.get());
    const struct Case {
        const char* missing;
        bool level;
        bool doors;
        bool world;
    } cases[] = {
        {"level", false, true, true},
        {"door query", true, false, true},
        {"navigation world", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        BareHost host;
        host.level = c.level ? level.get() : nullptr;
        host.doors = c.doors ? &doors : nullptr;
        AIManager bare(&host);
        if (c.world)
            bare.GetNavigateService()->SetWorld(navigation->GetWorld());
        ASSERT_NE(bare.GetUnsetService(), nullptr);
        EXPECT_EQ(std::string(bare.GetUnsetService()), c.missing);
        bare.GetNavigateService()->SetWorld(nullptr);
    }
    // The brains' maker is the program's: the level's manager misses it
    // once the AI is shut down.
    GetGameAILink()->ShutdownAI();
    ASSERT_NE(manager->GetUnsetService(), nullptr);
    EXPECT_EQ(std::string(manager->GetUnsetService()), "brain maker");
    GetGameAILink()->StartupAI();
}

// A point inside the hall by its west wall lies nearer to the yard's
// waypoint outside the wall than to any of the hall's; the rays through
// the level's walls make the hall's waypoint the one in sight.
TEST_F(DemoLevelNavigation, AWaypointBehindAWallIsNotTheOneInSight)
{
    const Vec3 byTheWall{-77.0f, 0.0f, -30.0f};
    Waypoint* outside = WaypointAt(Vec3{-100.0f, 0.0f, -30.0f});
    Waypoint* inside = WaypointAt(Vec3{-50.0f, 0.0f, -25.0f});
    ASSERT_NE(outside, nullptr);
    ASSERT_NE(inside, nullptr);
    ASSERT_LT(Distance(byTheWall, outside->position), Distance(byTheWall, inside->position));
    EXPECT_EQ(navigation->FindVisibleWaypoint(byTheWall), inside);
    // In the open the nearest one is in sight.
    EXPECT_EQ(navigation->FindVisibleWaypoint(Vec3{-110.0f, 0.0f, -30.0f}), outside);
    // The straight ray of a segment test reports the wall.
    NavigationReason reason;
    EXPECT_FALSE(navigation->IsSimpleWay(byTheWall, outside->position, NAV_RAY, &reason));
    EXPECT_EQ(reason.code, NAV_REASON_RAY);
}

// The study's door to the hall is locked: no way leads through its
// doorway, neither from the yard's north side into the hall nor from the
// study out to the yard's south-west; once it is unlocked the ways through
// it are found again.
TEST_F(DemoLevelNavigation, NoWayLeadsThroughALockedDoorTillItIsUnlocked)
{
    NPCBrain* walker = StandingGuard("Guard1", Vec3{-100.0f, 0.0f, -60.0f});
    ASSERT_NE(walker, nullptr);
    Door* door = nullptr;
    for (int32_t i = 0; i < level->Doors().GetDoorCount(); ++i)
        door = level->Doors().GetDoor(i)->IsLocked() ? level->Doors().GetDoor(i) : door;
    ASSERT_NE(door, nullptr);
    Waypoint* doorway = WaypointAt(Vec3{-40.0f, 0.0f, 40.0f});
    ASSERT_NE(doorway, nullptr);
    // The level's AI runs with a player.
    ASSERT_NE(FarmerAsPlayer(), nullptr);
    ASSERT_TRUE(doorway->IsDoor());
    const struct Case {
        const char* name;
        Vec3 from;
        Vec3 to;
    } cases[] = {
        {"from the yard's north side into the hall", {-50.0f, 0.0f, 130.0f}, {-60.0f, 0.0f, 30.0f}},
        {"from the study to the yard's south-west", {-39.0f, 0.0f, 44.0f}, {-100.0f, 0.0f, -30.0f}},
    };
    const auto check = [&](bool locked) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Route* route = RouteOf(walker, c.from, c.to);
            ASSERT_NE(route, nullptr);
            bool through = false;
            for (int32_t i = 0; i < route->Count(); ++i)
                through = through || route->At(i) == doorway;
            EXPECT_EQ(through, !locked);
            Route::Release(route);
        }
    };
    Frames(1);
    {
        SCOPED_TRACE("locked");
        check(true);
    }
    door->Unlock(false);
    Frames(10);
    {
        SCOPED_TRACE("unlocked");
        check(false);
    }
}

// Guard1 walks north along the yard's west side; Guard2 stands in his way
// where two waypoints' areas meet. The straight way bends round Guard2 at
// the path manager's radius (9), on a free point beside him, and the legs
// round him are free of him.
TEST_F(DemoLevelNavigation, AWayThatAGuardBlocksBendsRoundHim)
{
    NPCBrain* walker = StandingGuard("Guard1", Vec3{-100.0f, 0.0f, -60.0f});
    NPCBrain* blocker = StandingGuard("Guard2", Vec3{-100.0f, 0.0f, 30.0f});
    ASSERT_NE(walker, nullptr);
    ASSERT_NE(blocker, nullptr);
    Frames(1);
    const Vec3 from{-100.0f, 0.0f, -60.0f};
    const Vec3 to{-100.0f, 0.0f, 80.0f};
    NavigationReason reason;
    navigation->SetIgnoredEntity(walker->GetCharacter());
    EXPECT_FALSE(navigation->IsSimpleWay(from, to, NAV_ACTORS | NAV_STANDING_ACTORS, &reason));
    navigation->SetIgnoredEntity(nullptr);
    EXPECT_EQ(reason.code, NAV_REASON_ACTOR);
    EXPECT_EQ(reason.actor, blocker->GetCharacter());

    Route* route = RouteOf(walker, from, to);
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->Count(), 5) << "from, three points round him, to";
    const Vec3 beside = route->At(2)->position;
    EXPECT_NEAR(std::fabs(beside.x - -100.0f), 9.0f, 0.01f);
    EXPECT_NEAR(beside.z, 30.0f, 0.01f);
    navigation->SetIgnoredEntity(walker->GetCharacter());
    for (int32_t i = 1; i < route->Count(); ++i) {
        SCOPED_TRACE(i);
        navigation->IsSimpleWay(route->At(i - 1)->position, route->At(i)->position, NAV_ACTORS | NAV_STANDING_ACTORS,
                                &reason);
        EXPECT_EQ(reason.code, 0);
    }
    navigation->SetIgnoredEntity(nullptr);
    Route::Release(route);

    // Out of the way, he is not walked round.
    StandingGuard("Guard2", Vec3{-160.0f, 0.0f, 30.0f});
    Frames(1);
    route = RouteOf(walker, from, to);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->Count(), 2);
    Route::Release(route);
}

// A script's obstacle stands across the hall's way from west to east: the
// way goes round it over the hall's floor, which the rays down by its
// corners find, on two points beside it that clear it, and each leg round
// it is free of it.
TEST_F(DemoLevelNavigation, AScriptsObstacleInTheHallIsWalkedRound)
{
    const Vec3 from{-65.0f, 0.0f, 0.0f};
    const Vec3 to{-15.0f, 0.0f, 0.0f};
    const BoundingBox crate{{-45.0f, 0.0f, -6.0f}, {-35.0f, 15.0f, 6.0f}};
    DynamicObstacles& obstacles = navigation->GetObstacles();
    navigation->AddScriptObstacle("crate", crate);
    int32_t id = -1;
    ASSERT_FALSE(obstacles.IsSegmentFree(from, to, &id));
    ASSERT_NE(id, -1);
    GrowArray<Vec3> points(8);
    ASSERT_TRUE(paths->GoAroundObstacle(from, to, points, id));
    ASSERT_EQ(points.Count(), 4) << "from, two points beside it, to";
    const float side = points[1].z;
    EXPECT_GT(std::fabs(side), 6.0f) << "clear of its side";
    EXPECT_NEAR(points[2].z, side, 0.01f) << "both on one side";
    EXPECT_NEAR(points[1].y, 0.0f, 0.5f) << "on the hall's floor";
    for (int32_t i = 1; i < points.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(obstacles.IsSegmentFree(points[i - 1], points[i], nullptr));
    }
    navigation->RemoveScriptObstacle("crate");
    EXPECT_TRUE(obstacles.IsSegmentFree(from, to, nullptr));
}

// The agent drives the runabout onto the yard's west way and stops there:
// the runabout tells the AI where it stands, and the waypoints under it
// are blocked. Guard1's way from south to north of it goes round the
// house, not through it; the runabout moved away frees them. A game
// saved with the runabout there blocks them again when loaded.
TEST_F(DemoLevelNavigation, TheRunaboutOnTheYardsWaypointsIsWalkedRound)
{
    BaseActor* farmer = FarmerAsPlayer();
    ASSERT_NE(farmer, nullptr);
    ASSERT_EQ(level->GetVehicleCount(), 1);
    Vehicle* car = level->GetVehicle(0);
    Waypoint* under = WaypointAt(Vec3{-100.0f, 0.0f, 10.0f});
    ASSERT_NE(under, nullptr);
    EXPECT_FALSE(under->IsBlocked());
    ASSERT_TRUE(car->Enter(farmer));
    // Parked on the waypoint for more than the 2 s after which a driven
    // vehicle tells the AI where it is.
    const auto park = [&](const Vec3& at, int frames) {
        for (int i = 0; i < frames; ++i) {
            car->GetPhysics().m_ChassisBody.SetPosition(at);
            car->GetPhysics().m_ChassisBody.SetLinearVel(Vec3{0.0f, 0.0f, 0.0f});
            Frames(1);
        }
    };
    park(Vec3{-100.0f, 6.0f, 10.0f}, 75);
    ASSERT_TRUE(under->IsBlocked());

    NPCBrain* walker = StandingGuard("Guard1", Vec3{-100.0f, 0.0f, -60.0f});
    ASSERT_NE(walker, nullptr);
    const Vec3 from{-100.0f, 0.0f, -60.0f};
    const Vec3 to{-100.0f, 0.0f, 80.0f};
    Route* route = RouteOf(walker, from, to);
    ASSERT_NE(route, nullptr);
    bool east = false;
    for (int32_t i = 0; i < route->Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(route->At(i)->IsBlocked());
        east = east || route->At(i)->position.x > 0.0f;
        if (i > 0) {
            EXPECT_TRUE(navigation->GetObstacles().IsSegmentFree(route->At(i - 1)->position, route->At(i)->position,
                                                                 nullptr));
        }
    }
    EXPECT_TRUE(east) << "round the house";
    Route::Release(route);

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();

    park(Vec3{-200.0f, 6.0f, -140.0f}, 75);
    EXPECT_FALSE(under->IsBlocked());

    auto loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
    ASSERT_NE(again, nullptr);
    Waypoint* loadedUnder = nullptr;
    {
        Waypoint* found[16];
        const Vec3 at{-100.0f, 0.0f, 10.0f};
        const BoundingBox near{at - Vec3{1.0f, 1.0f, 1.0f}, at + Vec3{1.0f, 1.0f, 1.0f}};
        if (again->GetNavigateService()->QueryWaypoints(near, found, 16, WAYPOINT_WALKABLE, false, false) > 0)
            loadedUnder = found[0];
    }
    ASSERT_NE(loadedUnder, nullptr);
    EXPECT_TRUE(loadedUnder->IsBlocked()) << "the runabout where the save has it";
}

}  // namespace
