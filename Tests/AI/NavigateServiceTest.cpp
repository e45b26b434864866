// The navigate service on small networks of the level writer: dynamic
// obstacles and the waypoints they block, the point and segment tests.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Game/entity/BaseEntity.h"
#include "TestLogCapture.h"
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

std::string Text(const Vec3& v)
{
    return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z);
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
    World world;
    world.vehicles.push_back({&vehicle, Around(Vec3{0.0f, 0.0f, 0.0f}, 6.0f), at});
    manager.GetNavigateService()->SetWorld(&world);
    // A vehicle the world does not know blocks nothing.
    int unknown = 0;
    manager.GetNavigateService()->UpdateVehicleObstacle(&unknown);
    EXPECT_EQ(manager.GetNavigateService()->GetObstacleBox(0), nullptr);
    manager.GetNavigateService()->UpdateVehicleObstacle(&vehicle);
    Waypoint* a = manager.GetWaypointNetwork()->GetById(0);
    EXPECT_TRUE(a->IsBlocked());
    // The vehicle leaves the level: its obstacle does not stay behind, and
    // the navigation keeps no pointer to it.
    manager.ForgetObject(&vehicle, 0);
    EXPECT_FALSE(a->IsBlocked());
    EXPECT_EQ(manager.GetNavigateService()->RegisterVehicleObstacle(&vehicle), 1);
    manager.GetNavigateService()->SetWorld(nullptr);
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
    WaypointNetwork::SetBlocked(network->GetById(1), true);
    EXPECT_EQ(navigation.FindWaypoint(Vec3{60.0f, 0.0f, 0.0f}), nullptr);
    WaypointFilter filter;
    filter.waypoint = network->GetById(2);
    filter.flags = 0x1;
    EXPECT_EQ(navigation.FindWaypoint(Vec3{60.0f, 0.0f, 0.0f}, nullptr, &filter), network->GetById(2));
}

TEST(NavigateServiceTest, RandomPointsStayInTheWaypointsArea)
{
    auto network = Row(2, 20.0f);
    NavigateService navigation(nullptr, network.get());
    Waypoint* w1 = network->GetById(1);
    const Vec3 from{90.0f, 0.0f, 5.0f};
    Vec3 offset{1.0f, 1.0f, 1.0f};
    // Radius 0: the waypoint's own x and z.
    ASSERT_TRUE(navigation.GetRandomPoint(from, &offset, 0.0f, w1));
    EXPECT_FLOAT_EQ(offset.x, 10.0f);
    EXPECT_FLOAT_EQ(offset.y, 0.0f);
    EXPECT_FLOAT_EQ(offset.z, -5.0f);
    // A wide radius is held to the area; the waypoint serving the point is
    // found when none is given.
    SeedRandom(7);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(navigation.GetRandomPoint(from, &offset, 40.0f));
        const Vec3 spot = from + offset;
        EXPECT_TRUE(spot.x >= 80.0f && spot.x <= 120.0f && spot.z >= -20.0f && spot.z <= 20.0f) << spot.x << " " << spot.z;
    }
    // No waypoint serves a point far away.
    EXPECT_FALSE(navigation.GetRandomPoint(Vec3{5000.0f, 0.0f, 0.0f}, &offset, 40.0f));
    EXPECT_EQ(Text(offset), Text(Vec3{0.0f, 0.0f, 0.0f}));
}

TEST(NavigateServiceTest, ReachablePoints)
{
    // Two waypoints with small areas at heights 0 and 3, 30 apart.
    Tools::SwdWaypoints text;
    text.Add("low", 0, Vec3{0.0f, 0.0f, 0.0f}, 8.0f, 8.0f);
    text.Add("high", 0, Vec3{30.0f, 3.0f, 0.0f}, 8.0f, 8.0f);
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    NavigateService navigation(nullptr, &network);
    World world;
    navigation.SetWorld(&world);

    struct Case {
        const char* what;
        Vec3 wanted;
        bool snap;
        bool wall;
        bool result;
        Vec3 out;
    };
    const Case cases[] = {
        {"in an area: itself", {32.0f, 0.5f, 2.0f}, false, false, true, {32.0f, 0.5f, 2.0f}},
        {"in an area, snapped to its waypoint's height", {32.0f, 0.5f, 2.0f}, true, false, true, {32.0f, 3.0f, 2.0f}},
        {"outside the areas: the nearest seen", {14.0f, 0.0f, 12.0f}, false, false, true, {0.0f, 0.0f, 0.0f}},
        {"every waypoint hidden: the nearest", {18.0f, 0.0f, 12.0f}, false, true, true, {30.0f, 3.0f, 0.0f}},
        {"nothing near: the wanted point", {500.0f, 0.0f, 0.0f}, false, false, false, {500.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        world.wall = c.wall;
        Vec3 out{};
        EXPECT_EQ(navigation.GetReachablePoint(&out, c.wanted, c.snap), c.result) << c.what;
        EXPECT_EQ(Text(out), Text(c.out)) << c.what;
    }
    // A waypoint under an obstacle is passed over.
    world.wall = false;
    navigation.AddScriptObstacle("SHED", Around(Vec3{0.0f, 0.0f, 0.0f}, 2.0f));
    Vec3 out{};
    EXPECT_TRUE(navigation.GetReachablePoint(&out, Vec3{14.0f, 0.0f, 12.0f}, false));
    EXPECT_EQ(Text(out), Text(Vec3{30.0f, 3.0f, 0.0f}));
}

// A save with a script obstacle and a vehicle's, loaded into a fresh manager
// of the same level.
class NavigateSaveTest : public ::testing::Test {
protected:
    static constexpr int32_t VEHICLE = 0x5648 | (1 << 16);

    void SetUp() override { ClearPointerRegistries(); }
    void TearDown() override { ClearPointerRegistries(); }

    // A manager on a row of three waypoints 100 apart.
    std::unique_ptr<AIManager> Manager(World& world)
    {
        auto manager = std::make_unique<AIManager>(&level);
        Tools::SwdWaypoints text;
        std::string error;
        for (int32_t i = 0; i < 3; ++i)
            text.Add("w" + std::to_string(i), 0, Vec3{i * 100.0f, 0.0f, 0.0f}, 10.0f, 10.0f);
        MemoryStreamReader reader(text.Payload());
        EXPECT_TRUE(manager->LoadWaypoints(reader));
        manager->GetNavigateService()->SetWorld(&world);
        return manager;
    }

    static Matrix At(float x)
    {
        Matrix m;
        m.SetTranslationXYZ(x, 0.0f, 0.0f);
        return m;
    }

    std::vector<uint8_t> Save(AIManager& manager)
    {
        ClearSaveIds();
        MemoryStreamWriter writer;
        EXPECT_TRUE(manager.GetNavigateService()->Save(writer));
        return writer.GetData();
    }

    Level level;
    BaseEntity car{VEHICLE};
};

TEST_F(NavigateSaveTest, ObstaclesComeBackAndAVehicleFromItsPlaceNow)
{
    World world;
    auto saved = Manager(world);
    NavigateService* navigation = saved->GetNavigateService();
    const BoundingBox carBox = Around(Vec3{0.0f, 0.0f, 0.0f}, 5.0f);
    world.vehicles.push_back({&car, carBox, At(0.0f)});
    navigation->UpdateVehicleObstacle(&car);
    navigation->AddScriptObstacle("CRAT", Around(Vec3{100.0f, 0.0f, 0.0f}, 5.0f));
    const std::vector<uint8_t> bytes = Save(*saved);
    const uint32_t carId = SaveIdOf(&car);

    // The car has moved on to w2 since the save.
    world.vehicles.back().transform = At(200.0f);
    RegisterPointerID(carId, &car);
    World fresh = world;
    auto loaded = Manager(fresh);
    MemoryStreamReader reader(bytes);
    ASSERT_TRUE(loaded->GetNavigateService()->Load(reader));
    WaypointNetwork* network = loaded->GetWaypointNetwork();
    EXPECT_FALSE(network->GetById(0)->IsBlocked());
    EXPECT_TRUE(network->GetById(1)->IsBlocked());
    EXPECT_TRUE(network->GetById(2)->IsBlocked());
    // The sources keep their ids: the same names find the same obstacles.
    EXPECT_EQ(loaded->GetNavigateService()->RegisterVehicleObstacle(&car), 0);
    loaded->GetNavigateService()->RemoveScriptObstacle("CRAT");
    EXPECT_FALSE(network->GetById(1)->IsBlocked());

    DebugOverlay overlay;
    loaded->GetNavigateService()->DrawDebug(overlay);
    std::vector<std::string> lines;
    for (const DebugLine& line : overlay.GetLines())
        lines.push_back(line.group + ": " + line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"DOD: objects: 2", "DOD: obb's: 2", "DOD: blocked waypoints: 1(1)"}));
}

TEST_F(NavigateSaveTest, AVehicleThatIsGoneOrNotAVehicle)
{
    World world;
    auto saved = Manager(world);
    world.vehicles.push_back({&car, Around(Vec3{0.0f, 0.0f, 0.0f}, 5.0f), At(0.0f)});
    saved->GetNavigateService()->UpdateVehicleObstacle(&car);
    world.vehicles.clear();
    const std::vector<uint8_t> bytes = Save(*saved);
    const uint32_t carId = SaveIdOf(&car);

    // Gone from the level: a warning, no obstacle.
    {
        VaskTest::LogCapture log;
        auto loaded = Manager(world);
        MemoryStreamReader reader(bytes);
        EXPECT_TRUE(loaded->GetNavigateService()->Load(reader));
        EXPECT_TRUE(log.Contains("Navigate service warning! Vehicle is not found during state loading"));
        EXPECT_FALSE(loaded->GetWaypointNetwork()->GetById(0)->IsBlocked());
    }
    // The save id now names an object of another class: the load fails.
    BaseEntity crate{0x4352};
    RegisterPointerID(carId, &crate);
    auto loaded = Manager(world);
    MemoryStreamReader reader(bytes);
    EXPECT_FALSE(loaded->GetNavigateService()->Load(reader));
}

}  // namespace
