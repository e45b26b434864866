// Vehicles on the test level: 8 vehicles driving circles on a floor mesh, one
// dynamic sub-step of the whole physics step each iteration (contacts,
// wheel rays, drive, the vehicle world's step, frames and nodes), and the
// wheel ray fans of one vehicle alone.
#include "WorldPhysics/TestVehicle.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace PhysicsTest;


// A car like the demo's: four wheels, the front ones steered, the rear ones
// driven, a four-gear automatic gearbox.
VehicleTemplatePhysics Car()
{
    VehicleTemplatePhysics t;
    VehiclePhysicsDesc& d = t.desc;
    d.mass = 15.0f;
    d.forward = Vec3{0.0f, 0.0f, -1.0f};
    d.steerLimit = 0.6f;
    const float box[6] = {-9.0f, -2.0f, -20.0f, 9.0f, 6.0f, 20.0f};
    for (int i = 0; i < 6; ++i)
        d.box[i] = box[i];
    d.shapeCount = 1;
    d.shapes[0] = VehicleShapeDesc{Vec3{18.0f, 5.0f, 40.0f}, Vec3{0.0f, 1.0f, 0.0f}};
    d.wheelCount = 4;
    for (int i = 0; i < 4; ++i) {
        VehicleWheelDesc& w = d.wheels[i];
        w.radius = 3.5f;
        w.depth = 2.2f;
        w.mass = 0.5f;
        w.steer = i < 2;
        w.motor = i >= 2;
        w.offset = Vec3{i % 2 ? 8.0f : -8.0f, -3.0f, i < 2 ? 13.0f : -13.0f};
    }
    return t;
}

// A floor of 4 x 4 quads, 200 units each. (The test level's ray test
// looks at every triangle, so a finer mesh would time the test level.)
void AddFloorMesh(TestLevel& level)
{
    auto mesh = std::make_unique<TestMesh>();
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float x = -400.0f + 200.0f * static_cast<float>(i);
            const float z = -400.0f + 200.0f * static_cast<float>(j);
            mesh->Quad(Vec3{x, 0.0f, z}, Vec3{x, 0.0f, z + 200.0f}, Vec3{x + 200.0f, 0.0f, z + 200.0f},
                       Vec3{x + 200.0f, 0.0f, z});
        }
    }
    level.AddBrush(std::move(mesh));
}

struct Traffic {
    explicit Traffic(int count)
    {
        AddFloorMesh(level);
        for (int i = 0; i < count; ++i) {
            // Two rows of four, each car on its own circle.
            const Vec3 at{-270.0f + 180.0f * static_cast<float>(i % 4), 6.0f, i < 4 ? -200.0f : 200.0f};
            cars.push_back(std::make_unique<TestVehicle>(level, Car(), at));
            cars.back()->SetDriver(true);
            cars.back()->SetInput(VEHICLE_INPUT_FORWARD | VEHICLE_INPUT_STEER_UP);
        }
        for (int i = 0; i < 60; ++i)
            level.Frame(SUB_STEP);
    }
    ~Traffic() { cars.clear(); }
    TestLevel level;
    std::vector<std::unique_ptr<TestVehicle>> cars;
};

void BM_EightVehiclesSubStep(benchmark::State& state)
{
    Traffic traffic(8);
    for (auto _ : state)
        traffic.level.Frame(SUB_STEP);
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_EightVehiclesSubStep);

void BM_WheelRayFans(benchmark::State& state)
{
    Traffic traffic(1);
    VehiclePhysics& v = traffic.cars[0]->vehicle;
    for (auto _ : state) {
        v.BeginStep();
        v.TraceWheels();
        benchmark::DoNotOptimize(v.m_nContacts);
    }
    state.SetItemsProcessed(state.iterations() * v.m_nWheels);
}
BENCHMARK(BM_WheelRayFans);

}  // namespace
