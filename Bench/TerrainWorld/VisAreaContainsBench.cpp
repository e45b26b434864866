// The room point test over 100,000 points spread over a grid of 4 x 4 rooms
// written by the level-geometry writer and read by the level loader: each
// point is tested against every room, as the search for the room of a point
// does in the worst case.
#include "Core/Random.h"
#include "Core/VScriptMemoryStream.h"
#include "SwdWriter.h"
#include "TerrainWorld/TerrainWorld.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

constexpr int32_t POINTS = 100000;
constexpr int32_t CONTAINS_GRID_SIDE = 4;
constexpr float CONTAINS_ROOM_SIZE = 16.0f;

void VisAreaContains(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Tools::WriteSwd(Tools::MakeRoomGrid(CONTAINS_GRID_SIDE, CONTAINS_GRID_SIDE, CONTAINS_ROOM_SIZE, 4.0f));
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TerrainWorld world;
    if (!world.LoadLevelStream(&stream, "bench.swd", nullptr) || world.m_nVisAreas != CONTAINS_GRID_SIDE * CONTAINS_GRID_SIDE) {
        state.SkipWithError("the grid did not load");
        return;
    }
    SeedRandom(7);
    std::vector<Vec3> points(POINTS);
    const float extent = CONTAINS_GRID_SIDE * CONTAINS_ROOM_SIZE + 8.0f;
    for (Vec3& p : points)
        p = Vec3{Random() / 32767.0f * extent - 4.0f, Random() / 32767.0f * 6.0f - 1.0f,
                 Random() / 32767.0f * extent - 4.0f};
    int64_t inside = 0;
    for (auto _ : state) {
        for (const Vec3& p : points)
            for (int32_t i = 0; i < world.m_nVisAreas; ++i)
                inside += world.m_aVisAreas[i].Contains(p) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * POINTS * world.m_nVisAreas);
    world.Clear();
}
BENCHMARK(VisAreaContains)->Unit(benchmark::kMillisecond);

}  // namespace
