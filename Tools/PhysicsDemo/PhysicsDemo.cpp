// Piles of crates and a car in the demo level: the demo level's geometry
// (its text from Data/Levels/Demo, written with a floor brush in each room
// and in the yard, which the level itself lacks) in a terrain world, a
// column of crates as high as the hall allows, a pile of four columns in the
// kitchen and the demo vehicle in the yard, driven ahead at full throttle,
// all under the world's physics as the game steps it. It prints where every
// crate and the car are when they start, after the landing and at the end,
// and fails unless every crate came to rest where its pile puts it, none
// below the floor, and the car drove ahead on its four wheels, upright.
//
//   physicsdemo [--seconds S]
//
// It runs in the build's bin folder (the data) and needs no display.
#include "../Common/StderrLog.h"

#include "TerrainWorld/GameWorld.h"
#include "WorldPhysics/DrivenVehicle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace GameTest;

constexpr int32_t HALL = 0;
constexpr int32_t KITCHEN = 1;

struct Pile {
    const char* name;
    std::vector<GameWorld::Body> bodies;
    int32_t height;
};

void Print(const char* when, const std::vector<Pile>& piles, const PhysicsTest::VehicleOn<TerrainWorld>& car)
{
    std::printf("%s\n", when);
    for (const Pile& pile : piles) {
        for (size_t i = 0; i < pile.bodies.size(); ++i) {
            const PhysicsBody& body = pile.bodies[i].object->m_Body;
            const Vec3 at = body.GetPosition();
            std::printf("  %s crate %2zu: at (%7.2f %6.2f %7.2f) %s\n", pile.name, i, at.x, at.y, at.z,
                        body.IsDisabled() ? "at rest" : "moving");
        }
    }
    const Vec3 at = car.vehicle.m_ChassisBody.GetPosition();
    std::printf("  car: at (%7.2f %6.2f %7.2f), %5.1f km/h, %d wheels on the ground\n", at.x, at.y, at.z,
                car.SpeedKmh(), car.WheelsOnGround());
}

// A point of a room's floor by fractions of its box.
Vec3 InRoom(const TerrainWorld& world, int32_t room, float u, float v)
{
    const BoundingBox& b = world.m_aVisAreas[room].m_Bounds;
    return Vec3{b.min.x + u * (b.max.x - b.min.x), b.min.y, b.min.z + v * (b.max.z - b.min.z)};
}

}  // namespace

int main(int argc, char** argv)
{
    float seconds = 6.0f;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = static_cast<float>(std::atof(argv[++i]));

    Tools::StderrLog log;
    GameWorld game;
    std::string text;
    std::string error;
    PhysicsDesc crate;
    VehicleTemplatePhysics physics;
    if (!game.Start(".", error) || !DemoLevelWithFloors(VASK_SOURCE_DIR, text, error) ||
        !game.Load(text.c_str(), error) || !game.Describe(CRATE_PHYSICS, crate, error)) {
        std::fprintf(stderr, "physicsdemo: %s (run it in the build's bin folder)\n", error.c_str());
        return 1;
    }
    if (game.world.m_nVisAreas < 2 || !PhysicsTest::ReadDemoVehicle(physics)) {
        std::fprintf(stderr, "physicsdemo: the demo level has not its rooms, or the demo vehicle is missing\n");
        return 1;
    }
    TerrainWorld& world = game.world;
    const float side = crate.box.m_Sides.y;
    const BoundingBox& hall = world.m_aVisAreas[HALL].m_Bounds;
    const int32_t height = static_cast<int32_t>((hall.max.y - hall.min.y) / (side + 0.05f));
    const Vec3 columnAt = InRoom(world, HALL, 0.25f, 0.5f);
    const Vec3 pileAt = InRoom(world, KITCHEN, 0.35f, 0.3f);
    std::vector<Pile> piles;
    piles.push_back({"hall column", game.Pile(crate, columnAt.x, columnAt.z, 1, height, 0.0f), height});
    piles.push_back({"kitchen pile", game.Pile(crate, pileAt.x, pileAt.z, 4, 5, 1.5f * side), 5});
    // West of the house, nose towards +Z.
    const Vec3 start{hall.min.x - 120.0f, 6.0f, hall.min.z - 100.0f};
    PhysicsTest::VehicleOn<TerrainWorld> car(world, physics, start);
    car.SetDriver(true);

    Print("at the start:", piles, car);
    game.Run(1.0f);
    Print("landed:", piles, car);
    car.SetInput(VEHICLE_INPUT_FORWARD);
    game.Run(seconds);
    Print("at the end:", piles, car);

    int result = 0;
    for (const Pile& pile : piles) {
        for (size_t i = 0; i < pile.bodies.size(); ++i) {
            const PhysicsBody& body = pile.bodies[i].object->m_Body;
            const float expected = 0.5f * side + side * static_cast<float>(static_cast<int32_t>(i) % pile.height);
            if (std::fabs(body.GetPosition().y - expected) > 0.25f * side || !body.IsDisabled()) {
                std::fprintf(stderr, "physicsdemo: %s crate %zu is at height %.2f, not resting at %.2f\n", pile.name, i,
                             body.GetPosition().y, expected);
                result = 1;
            }
        }
    }
    const Vec3 at = car.vehicle.m_ChassisBody.GetPosition();
    const float up = car.vehicle.RotateByChassis(Vec3{0.0f, 1.0f, 0.0f}).y;
    if (at.z - start.z < 50.0f || up < 0.95f || car.WheelsOnGround() != 4) {
        std::fprintf(stderr, "physicsdemo: the car went %.2f ahead, its up axis at %.2f, %d wheels on the ground\n",
                     at.z - start.z, up, car.WheelsOnGround());
        result = 1;
    }
    std::printf(result == 0 ? "physicsdemo: the piles came to rest and the car drove ahead\n"
                            : "physicsdemo: FAILED\n");
    return result;
}
