// 10,000 bullet rays a round against the demo level as the data build lays
// it out: fired from eye height at random points of its four rooms and of
// the yard around the house, level or slightly down, up to 500 units, among
// the crates and the door. The memory tracker counts the allocations of the
// ray tests: there must be none.
#include "AllocationFreeRounds.h"
#include "RoomGrid.h"

#include "Collision/Collision.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorld.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using namespace Vask;
using TerrainTest::Unit;

constexpr int32_t DEMO_RAYS = 10000;

struct RayDemoLevel {
    RayDemoLevel()
    {
        // The data folder is the loose-file root, as for the game.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        VFS_Init();
        std::filesystem::current_path(before);
        Collision::Init();
        loaded = world.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr);
        SeedRandom(29);
        // Three in four from inside the house (x -80 to 60, z -40 to 100),
        // the rest from the yard around it.
        for (int32_t i = 0; i < DEMO_RAYS; ++i) {
            const bool inside = Random() % 4 != 3;
            const Vec3 origin = inside ? Vec3{-78.0f + Unit() * 136.0f, 12.0f + Unit() * 5.0f, -38.0f + Unit() * 136.0f}
                                       : Vec3{-200.0f + Unit() * 400.0f, 12.0f + Unit() * 5.0f, -200.0f + Unit() * 100.0f};
            const float angle = Unit() * 6.2831853f;
            Vec3 d{std::cos(angle), -0.2f * Unit(), std::sin(angle)};
            d.Normalize();
            rays.push_back(Ray{origin, d});
        }
    }
    ~RayDemoLevel()
    {
        world.Clear();
        Model::ReleaseAll();
        VFS_Shutdown();
    }

    struct Ray {
        Vec3 origin;
        Vec3 direction;
    };
    TerrainWorld world;
    bool loaded = false;
    std::vector<Ray> rays;
};

void BM_DemoLevelBulletRays(benchmark::State& state)
{
    // Loaded and released within the run: other benchmarks of the program
    // release every model, which a level kept until the program's exit
    // would still point at.
    RayDemoLevel level;
    if (!level.loaded) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    WorldQuery* query = level.world.GetWorldQuery();
    auto round = [&] {
        int64_t hits = 0;
        for (const RayDemoLevel::Ray& ray : level.rays) {
            Vec3 normal;
            WorldRayHit hit;
            hit.normal = &normal;
            hits += query->RayTest(&ray.origin, &ray.direction, 500.0f, 0x3807, &hit) ? 1 : 0;
        }
        return hits;
    };
    state.counters["hits"] = static_cast<double>(TerrainTest::RunAllocationFreeRounds(state, DEMO_RAYS, round));
}
BENCHMARK(BM_DemoLevelBulletRays)->Unit(benchmark::kMillisecond);

}  // namespace
