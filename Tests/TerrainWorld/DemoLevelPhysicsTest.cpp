// The world's physics on the demo level, in the game's unit, through a real
// terrain world: a column and a pile of crates in its rooms come to rest on
// the floor with the solver quiet after their landing, and the demo vehicle
// drives in its yard. The demo level has no floor geometry, so the level
// file is written from its text with floors (DemoLevelWithFloors); the
// bodies are placed by the room boxes the loaded level reports.
#include "DemoLevelData.h"
#include "GameLevel.h"

#include "WorldPhysics/DrivenVehicle.h"

#include <cmath>

namespace {

using namespace GameTest;


class DemoLevelPhysics : public GameLevel {
protected:
    void SetUp() override
    {
        GameLevel::SetUp();
        std::string text;
        std::string error;
        ASSERT_TRUE(DemoLevelWithFloors(VASK_SOURCE_DIR, text, error)) << error;
        Load(text.c_str());
        ASSERT_EQ(world.m_nVisAreas, 4);
        crate = Describe(CRATE_PHYSICS);
    }

    // A point of a room's floor by fractions of its box.
    Vec3 InRoom(int32_t room, float u, float v) const
    {
        const BoundingBox& b = world.m_aVisAreas[room].m_Bounds;
        return Vec3{b.min.x + u * (b.max.x - b.min.x), b.min.y, b.min.z + v * (b.max.z - b.min.z)};
    }

    PhysicsDesc crate;
};

TEST_F(DemoLevelPhysics, AColumnAndAPileInTheRoomsComeToRestWithTheSolverQuiet)
{
    const float side = crate.box.m_Sides.y;
    const BoundingBox& hall = world.m_aVisAreas[TerrainTest::DEMO_HALL].m_Bounds;
    // A column as high as the hall allows, away from its crate; a pile of
    // four columns of five in the kitchen, away from its crates.
    const int32_t height = static_cast<int32_t>((hall.max.y - hall.min.y) / (side + 0.05f));
    ASSERT_GE(height, 5);
    const Vec3 columnAt = InRoom(TerrainTest::DEMO_HALL, 0.25f, 0.5f);
    const Vec3 pileAt = InRoom(TerrainTest::DEMO_KITCHEN, 0.35f, 0.3f);
    const std::vector<Body> column = game.Pile(crate, columnAt.x, columnAt.z, 1, height, 0.0f);
    const std::vector<Body> pile = game.Pile(crate, pileAt.x, pileAt.z, 4, 5, 1.5f * side);
    for (const std::vector<Body>* bodies : {&column, &pile})
        for (const Body& b : *bodies)
            ASSERT_NE(b.node->m_pWorldData, nullptr);

    game.Run(1.0f);
    const int32_t landing = log.Count("LCP internal error");
    EXPECT_LE(landing, 5) << "at most one complaint as each column lands";
    game.Run(5.0f);
    EXPECT_EQ(log.Count("LCP internal error"), landing);
    struct Pile {
        const std::vector<Body>* bodies;
        int32_t height;
    };
    for (const Pile& p : {Pile{&column, height}, Pile{&pile, 5}}) {
        for (size_t i = 0; i < p.bodies->size(); ++i) {
            const Vec3 at = (*p.bodies)[i].object->m_Body.GetPosition();
            const float expected = 0.5f * side + side * static_cast<float>(i % p.height);
            EXPECT_NEAR(at.y, expected, 0.25f * side) << "crate " << i << " of a pile of " << p.bodies->size();
            EXPECT_TRUE((*p.bodies)[i].object->m_Body.IsDisabled()) << "at rest";
        }
    }
}

TEST_F(DemoLevelPhysics, TheDemoVehicleDrivesInTheYard)
{
    VehicleTemplatePhysics physics;
    ASSERT_TRUE(PhysicsTest::ReadDemoVehicle(physics));
    // West of the house, nose towards +Z, clear of the yard's crate.
    const BoundingBox& hall = world.m_aVisAreas[TerrainTest::DEMO_HALL].m_Bounds;
    const Vec3 start{hall.min.x - 120.0f, 6.0f, hall.min.z - 100.0f};
    ASSERT_EQ(world.FindVisAreaAtPoint(start), nullptr) << "on the open ground";
    PhysicsTest::VehicleOn<TerrainWorld> car(world, physics, start);
    car.SetDriver(true);
    game.Run(1.0f);
    EXPECT_EQ(car.WheelsOnGround(), 4);
    car.SetInput(VEHICLE_INPUT_FORWARD);
    game.Run(4.0f);
    EXPECT_GT(car.SpeedKmh(), 15.0f);
    const Vec3 at = car.vehicle.m_ChassisBody.GetPosition();
    EXPECT_GT(at.z - start.z, 50.0f) << "it drove ahead";
    EXPECT_NEAR(at.x, start.x, 10.0f);
    EXPECT_GT(car.vehicle.RotateByChassis(Vec3{0.0f, 1.0f, 0.0f}).y, 0.95f) << "upright";
    EXPECT_EQ(car.WheelsOnGround(), 4);
}

}  // namespace
