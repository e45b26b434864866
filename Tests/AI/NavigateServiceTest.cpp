// The navigate service on small networks of the level writer: dynamic
// obstacles and the waypoints they block, the point and segment tests.
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/NavigateService.h"
#include "AI/WaypointNetwork.h"
#include "Core/MemoryStreamReader.h"
#include "NavTestSupport.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A row of waypoints 100 apart along x from 0; the one at x 100 lies on the
// border of the quad tree's leaves, so the tree holds it twice.
std::unique_ptr<WaypointNetwork> Row(int32_t count, float halfArea = 10.0f)
{
    Tools::SwdWaypoints text;
    std::string error;
    for (int32_t i = 0; i < count; ++i) {
        text.Add("w" + std::to_string(i), 0, Vec3{i * 100.0f, 0.0f, 0.0f}, halfArea, halfArea);
        if (i > 0) {
            EXPECT_TRUE(text.Link("w" + std::to_string(i - 1), "w" + std::to_string(i), error));
        }
    }
    auto network = std::make_unique<WaypointNetwork>(nullptr);
    MemoryStreamReader reader(text.Payload());
    EXPECT_TRUE(network->LoadLevel(reader));
    return network;
}

BoundingBox Around(const Vec3& p, float half)
{
    return BoundingBox{p - Vec3{half, half, half}, p + Vec3{half, half, half}};
}

TEST(DynamicObstaclesTest, CoverAndUncover)
{
    auto network = Row(3);
    Waypoint* border = network->GetById(1);
    Waypoint* last = network->GetById(2);
    Waypoint* found[8];
    // The border waypoint comes back from every leaf that touches it.
    ASSERT_GT(network->GetQuadTree().CollectInBox(Around(border->position, 1.0f), found, 8), 1);

    NavigateService navigation(nullptr, network.get());
    DynamicObstacles& obstacles = navigation.GetObstacles();
    obstacles.AddOrUpdate(1, Around(border->position, 5.0f), MATRIX_IDENTITY);
    obstacles.AddOrUpdate(2, Around(border->position, 8.0f), MATRIX_IDENTITY);
    EXPECT_TRUE(border->IsBlocked());
    EXPECT_EQ(obstacles.GetBlockedCount(), 1);
    // Two obstacles: blocked until both have moved off.
    Matrix away;
    away.SetTranslationXYZ(0.0f, 500.0f, 0.0f);
    obstacles.AddOrUpdate(1, Around(border->position, 5.0f), away);
    EXPECT_TRUE(border->IsBlocked());
    obstacles.AddOrUpdate(2, Around(border->position, 8.0f), away);
    EXPECT_FALSE(border->IsBlocked());
    EXPECT_EQ(obstacles.GetBlockedCount(), 0);
    // Moved onto another waypoint: exactly that one is blocked.
    Matrix onto;
    onto.SetTranslationXYZ(100.0f, 0.0f, 0.0f);
    obstacles.AddOrUpdate(1, Around(border->position, 5.0f), onto);
    EXPECT_FALSE(border->IsBlocked());
    EXPECT_TRUE(last->IsBlocked());
    // The network keeps the boxes that stand over it, not the one parked up.
    EXPECT_EQ(network->GetNetwork(0)->obstacles.Count(), 1);
    obstacles.ClearAll();
    EXPECT_FALSE(last->IsBlocked());
    EXPECT_EQ(network->GetNetwork(0)->obstacles.Count(), 0);
}

TEST(DynamicObstaclesTest, PointAndSegmentTests)
{
    auto network = Row(2);
    NavigateService navigation(nullptr, network.get());
    DynamicObstacles& obstacles = navigation.GetObstacles();
    Matrix turned;
    turned.SetRotationY(0.5f);
    turned.m[12] = 50.0f;
    obstacles.AddOrUpdate(4, BoundingBox{{-5.0f, 0.0f, -5.0f}, {5.0f, 10.0f, 5.0f}}, turned);
    int32_t id = -1;
    // A point on a face is inside.
    Matrix straight;
    straight.SetTranslationXYZ(150.0f, 0.0f, 0.0f);
    obstacles.AddOrUpdate(5, BoundingBox{{-5.0f, 0.0f, -5.0f}, {5.0f, 10.0f, 5.0f}}, straight);
    EXPECT_FALSE(obstacles.IsPointFree(Vec3{155.0f, 10.0f, 0.0f}, &id));
    EXPECT_EQ(id, 5);
    EXPECT_FALSE(obstacles.IsPointFree(Vec3{50.0f, 5.0f, 0.0f}, &id));
    EXPECT_EQ(id, 4);
    EXPECT_TRUE(obstacles.IsPointFree(Vec3{50.0f, 5.0f, 9.0f}, nullptr));
    EXPECT_FALSE(obstacles.IsSegmentFree(Vec3{0.0f, 5.0f, 0.0f}, Vec3{100.0f, 5.0f, 0.0f}, &id));
    EXPECT_TRUE(obstacles.IsSegmentFree(Vec3{0.0f, 5.0f, 20.0f}, Vec3{100.0f, 5.0f, 20.0f}, nullptr));
    EXPECT_TRUE(obstacles.IsSegmentFreeOf(9, Vec3{0.0f, 5.0f, 0.0f}, Vec3{100.0f, 5.0f, 0.0f}));
}

TEST(DynamicObstaclesTest, ScriptObstacles)
{
    auto network = Row(2);
    NavigateService navigation(nullptr, network.get());
    // Removing one never added parks a 2-unit box 1000 up.
    navigation.RemoveScriptObstacle("crate");
    const OrientedBox* parked = navigation.GetObstacleBox(0);
    ASSERT_NE(parked, nullptr);
    EXPECT_FLOAT_EQ(parked->bounds.min.y, 999.0f);
    EXPECT_FLOAT_EQ(parked->bounds.max.x, 1.0f);
    // The same name again moves that one obstacle.
    navigation.AddScriptObstacle("crate", Around(Vec3{0.0f, 0.0f, 0.0f}, 5.0f));
    EXPECT_EQ(navigation.GetObstacleBox(1), nullptr);
    EXPECT_TRUE(network->GetById(0)->IsBlocked());
    navigation.AddScriptObstacle("other", Around(Vec3{100.0f, 0.0f, 0.0f}, 5.0f));
    EXPECT_NE(navigation.GetObstacleBox(1), nullptr);
}

using NavTest::Level;
using NavTest::World;

TEST(DynamicObstaclesTest, VehicleThatLeavesIsParked)
{
    Level level;
    AIManager manager(&level);
    Tools::SwdWaypoints text;
    text.Add("a", 0, Vec3{0.0f, 0.0f, 0.0f}, 10.0f, 10.0f);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(manager.LoadWaypoints(reader));
    int vehicle = 0;
    Matrix at;
    at.SetTranslationXYZ(0.0f, 0.0f, 0.0f);
    manager.GetNavigateService()->UpdateVehicleObstacle(&vehicle, Around(Vec3{0.0f, 0.0f, 0.0f}, 6.0f), at);
    Waypoint* a = manager.GetWaypointNetwork()->GetById(0);
    EXPECT_TRUE(a->IsBlocked());
    // The vehicle leaves the level: its obstacle does not stay behind, and
    // the navigation keeps no pointer to it.
    manager.ForgetObject(&vehicle, 0);
    EXPECT_FALSE(a->IsBlocked());
    EXPECT_EQ(manager.GetNavigateService()->RegisterVehicleObstacle(&vehicle), 1);
}

TEST(NavigateServiceTest, PointAndSegmentFlags)
{
    // Two waypoints 30 apart with areas of 20 each way: their areas overlap.
    Tools::SwdWaypoints text;
    std::string error;
    text.Add("a", 0, Vec3{0.0f, 0.0f, 0.0f}, 20.0f, 20.0f);
    text.Add("b", 0, Vec3{30.0f, 0.0f, 0.0f}, 20.0f, 20.0f);
    ASSERT_TRUE(text.Link("a", "b", error));
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    NavigateService navigation(nullptr, &network);
    World world;
    world.wall = true;
    navigation.SetWorld(&world);

    // A wall between two points of one area: the area test says yes, no ray
    // is cast; the ray alone never says yes.
    NavigationReason reason;
    EXPECT_TRUE(navigation.IsSimpleWay(Vec3{-5.0f, 0.0f, 0.0f}, Vec3{10.0f, 0.0f, 0.0f}, NAV_AREA | NAV_RAY, &reason));
    EXPECT_FALSE(navigation.IsSimpleWay(Vec3{-5.0f, 0.0f, 0.0f}, Vec3{10.0f, 0.0f, 0.0f}, NAV_RAY, &reason));
    EXPECT_EQ(reason.code, NAV_REASON_RAY);
    world.wall = false;
    EXPECT_FALSE(navigation.IsSimpleWay(Vec3{-5.0f, 0.0f, 0.0f}, Vec3{10.0f, 0.0f, 0.0f}, NAV_RAY, &reason));
    EXPECT_EQ(reason.code, 0);
    // In the link's corridor (3 to each side) and outside it.
    EXPECT_TRUE(navigation.CheckPoint(Vec3{15.0f, 0.0f, 2.0f}, NAV_CORRIDOR, nullptr));
    EXPECT_FALSE(navigation.CheckPoint(Vec3{15.0f, 0.0f, 22.0f}, NAV_CORRIDOR | NAV_AREA, nullptr));

    // An actor 0.5 beyond its radius blocks a segment, not a point.
    int guard = 0;
    world.actors.push_back(NavActor{&guard, Vec3{15.0f, 4.5f, 0.0f}, 2.0f, 18.0f, true});
    const Vec3 side{15.0f, 0.0f, 2.5f};
    EXPECT_FALSE(navigation.IsSimpleWay(Vec3{10.0f, 0.0f, 2.5f}, Vec3{20.0f, 0.0f, 2.5f}, NAV_ACTORS, &reason));
    EXPECT_EQ(reason.code, NAV_REASON_ACTOR);
    EXPECT_EQ(reason.actor, &guard);
    EXPECT_FALSE(navigation.CheckPoint(side, NAV_ACTORS, &reason));
    EXPECT_EQ(reason.code, 0);
    // The ignored actor is not in the way.
    navigation.SetIgnoredEntity(&guard);
    EXPECT_FALSE(navigation.IsSimpleWay(Vec3{10.0f, 0.0f, 2.5f}, Vec3{20.0f, 0.0f, 2.5f}, NAV_ACTORS, &reason));
    EXPECT_EQ(reason.code, 0);
    navigation.SetIgnoredEntity(nullptr);

    // A path area of one point spans no corridor.
    const Vec3 lone{500.0f, 0.0f, 500.0f};
    navigation.AddPathArea(&lone, 1, true);
    EXPECT_FALSE(navigation.CheckPoint(lone, NAV_PATH_AREAS, nullptr));
    const Vec3 walk[2] = {{500.0f, 0.0f, 500.0f}, {600.0f, 0.0f, 500.0f}};
    navigation.AddPathArea(walk, 2, false);
    EXPECT_TRUE(navigation.CheckPoint(Vec3{550.0f, 0.0f, 500.0f}, NAV_PATH_AREAS, nullptr));
}

TEST(NavigateServiceTest, FindWaypoint)
{
    auto network = Row(3, 40.0f);
    NavigateService navigation(nullptr, network.get());
    // Areas of 40 each way: the point at x 60 lies in the area of w1 only.
    EXPECT_EQ(navigation.FindWaypoint(Vec3{60.0f, 0.0f, 0.0f}), network->GetById(1));
    // A blocked waypoint is left out.
    network->GetById(1)->runtimeFlags |= WAYPOINT_BLOCKED;
    EXPECT_EQ(navigation.FindWaypoint(Vec3{60.0f, 0.0f, 0.0f}), nullptr);
    WaypointFilter filter;
    filter.waypoint = network->GetById(2);
    filter.flags = 0x1;
    EXPECT_EQ(navigation.FindWaypoint(Vec3{60.0f, 0.0f, 0.0f}, nullptr, &filter), network->GetById(2));
}

}  // namespace
