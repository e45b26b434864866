// The world's physics as the game drives it, through a real terrain world on
// a level file of the game's scale: piles and rows of crates come to rest
// on the floor and stay there, the demo vehicle on a node of the world
// drives, and a ragdoll starts without a complaint from the physics library.
#include "GameLevel.h"

#include "Physics/RagdollTestSupport.h"
#include "WorldPhysics/DrivenVehicle.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace GameTest;

constexpr float SIDE = 4.0f;

class GamePhysics : public GameLevel {
protected:
    void SetUp() override
    {
        GameLevel::SetUp();
        Load(HALL_LEVEL);
        crate = Describe(CRATE_PHYSICS);
        ASSERT_EQ(crate.box.m_Sides.y, SIDE);
    }

    // Columns of crates about the hall's middle.
    std::vector<Body> Pile(int32_t columns, int32_t height, float spacing)
    {
        return game.Pile(crate, 0.0f, 0.0f, columns, height, spacing);
    }

    // The crates whose bottom lies more than a tenth of a side below the
    // floor.
    static int32_t BelowTheFloor(const std::vector<Body>& bodies)
    {
        return static_cast<int32_t>(std::count_if(bodies.begin(), bodies.end(), [](const Body& b) {
            return b.object->m_Body.GetPosition().y < 0.4f * SIDE;
        }));
    }

    PhysicsDesc crate;
};

TEST_F(GamePhysics, ACrateInTheHallTouchesTheFloorNotItself)
{
    game.AddBox(Vec3{10.0f, 0.5f * SIDE - 0.01f, 10.0f}, crate);
    world.Update(0.0f, 1.0f / 95.0f, WORLD_UPDATE_PHYSICS);
    const PhysicsWorld& dynamics = *world.GetPhysics().m_opDynamicsWorld;
    ASSERT_GT(dynamics.GetContactJointCount(), 0);
    for (int32_t i = 0; i < dynamics.GetContactJointCount(); ++i)
        EXPECT_NEAR(dynamics.GetContactJoint(i).normal.y, -1.0f, 1e-4f) << i;
}

TEST(GameFloors, ACrateRestsOnAFloorBrushOfAnyScale)
{
    for (const char* scale : {"1", "0.2", "2"}) {
        SCOPED_TRACE(scale);
        VaskTest::LogCapture log;
        GameWorld game;
        std::string error;
        ASSERT_TRUE(game.Start(VASK_TEST_BIN_DIR, error)) << error;
        const std::string level = std::string("area 512 512 -64 128\nroom Hall -40 0 -40 40 60 40\n"
                                              "brush Models\\Props\\Ground.smf 0 0.01 0 scale ") +
                                  scale + "\n";
        ASSERT_TRUE(game.Load(level.c_str(), error)) << error;
        PhysicsDesc crate;
        ASSERT_TRUE(game.Describe(CRATE_PHYSICS, crate, error)) << error;
        const GameWorld::Body box = game.AddBox(Vec3{5.0f, 0.5f * SIDE + 1.0f, 5.0f}, crate);
        game.Run(2.0f);
        EXPECT_NEAR(box.object->m_Body.GetPosition().y, 0.5f * SIDE + 0.01f, 0.05f);
    }
}

TEST_F(GamePhysics, PilesComeToRestOnTheFloorAndTheSolverStaysQuiet)
{
    struct Case {
        const char* name;
        int32_t columns, height;
        float spacing;
    };
    const Case cases[] = {
        {"a column of 10", 1, 10, 0.0f},
        {"100 in columns of 10", 10, 10, 8.0f},
        {"a pile of 200 in columns of 5", 40, 5, 6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Body> pile = Pile(c.columns, c.height, c.spacing);
        // The crates land within the first second. The library's exact
        // solver may complain once as a column lands with these contact
        // values (it does so without this layer too); never after.
        game.Run(1.0f);
        const int32_t landing = log.Count("LCP internal error");
        EXPECT_LE(landing, c.columns);
        game.Run(5.0f);
        EXPECT_EQ(log.Count("LCP internal error"), landing);
        EXPECT_EQ(BelowTheFloor(pile), 0);
        // Every column still stands: its top crate where the column puts it.
        const float top = 0.5f * SIDE + SIDE * static_cast<float>(c.height - 1);
        for (size_t i = c.height - 1; i < pile.size(); i += c.height)
            EXPECT_NEAR(pile[i].object->m_Body.GetPosition().y, top, 0.5f) << "column " << i / c.height;
        for (const Body& b : pile)
            world.UnregisterNode(b.node);
        log.lines.clear();
    }
}

TEST_F(GamePhysics, FourHundredCratesSideBySideStayOnTheFloorForTenSeconds)
{
    const std::vector<Body> row = Pile(400, 1, 6.0f);
    game.Run(10.0f);
    EXPECT_EQ(BelowTheFloor(row), 0);
    EXPECT_EQ(log.Count("WARNING: ODE"), 0);
}

TEST_F(GamePhysics, AVehicleOnANodeDrivesUnderThrottleAndStaysUpright)
{
    VehicleTemplatePhysics physics;
    ASSERT_TRUE(PhysicsTest::ReadDemoVehicle(physics));
    PhysicsTest::VehicleOn<TerrainWorld> car(world, physics, Vec3{0.0f, 6.0f, -20.0f});
    car.SetDriver(true);
    game.Run(1.0f);
    EXPECT_EQ(car.WheelsOnGround(), 4) << "it stands on the floor";
    car.SetInput(VEHICLE_INPUT_FORWARD);
    game.Run(4.0f);
    EXPECT_GT(car.SpeedKmh(), 15.0f);
    const Vec3 up = car.vehicle.RotateByChassis(Vec3{0.0f, 1.0f, 0.0f});
    EXPECT_GT(up.y, 0.95f) << "upright";
    EXPECT_EQ(car.WheelsOnGround(), 4);
    const Vec3 at = car.vehicle.m_ChassisBody.GetPosition();
    EXPECT_GT(at.y, 0.0f);
    EXPECT_LT(at.y, 10.0f);
}

TEST_F(GamePhysics, ARagdollStartsWithoutAWarningAndFallsOntoTheFloor)
{
    RagdollTest::Figure figure;
    ModelNode node;
    Ragdoll ragdoll;
    node.m_vPosition = Vec3{0.0f, 10.0f, 0.0f};
    node.BuildLocalMatrix();
    world.RegisterNode(&node);
    ASSERT_TRUE(ragdoll.Setup(&node, &figure, &figure.info));
    ragdoll.m_iWorldMask = QUERY_MASK_LEVEL;
    node.SetAttachment(0, &ragdoll, true);
    EXPECT_EQ(log.Count("WARNING"), 0) << log.Text();
    game.Run(3.0f);
    const Vec3 torso = ragdoll.GetBody(RAGDOLL_TORSO).GetPosition();
    EXPECT_GT(torso.y, 0.0f) << "it lies on the floor";
    EXPECT_LT(torso.y, 8.0f) << "it fell";
    EXPECT_EQ(log.Count("WARNING"), 0) << log.Text();
    world.UnregisterNode(&node);
}

}  // namespace
