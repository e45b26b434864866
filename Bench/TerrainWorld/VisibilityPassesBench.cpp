// All visibility passes of a frame over a grid of 16 x 16 rooms written by
// the level-geometry writer and read by the level loader, one brush in every
// room, the eye walking round the grid looking along a row of doors.
#include "Core/VScriptMemoryStream.h"
#include "SwdWriter.h"
#include "TerrainWorld/TerrainWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t PASSES_GRID_SIDE = 16;
constexpr float PASSES_ROOM_SIZE = 16.0f;
constexpr float PASSES_ROOM_HEIGHT = 4.0f;
constexpr int32_t PASSES_EYES = 64;

void VisibilityPasses(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Tools::WriteSwd(Tools::MakeRoomGrid(PASSES_GRID_SIDE, PASSES_GRID_SIDE, PASSES_ROOM_SIZE, PASSES_ROOM_HEIGHT));
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TerrainWorld world;
    if (!world.LoadLevelStream(&stream, "bench.swd", nullptr) || world.m_nVisAreas != PASSES_GRID_SIDE * PASSES_GRID_SIDE) {
        state.SkipWithError("the grid did not load");
        return;
    }
    // Every room may see every other, so the walk follows the doors as far
    // as the eye planes let it.
    std::fill_n(world.m_pReachTable.get(), world.m_nVisAreas * world.m_nVisAreas, uint8_t{1});
    // The loader enters the rooms into the quad tree with the brush chunk,
    // which the grid lacks.
    for (int32_t i = 0; i < world.m_nVisAreas; ++i)
        if (!world.m_aVisAreas[i].m_Entry.m_pTree)
            world.m_aVisAreas[i].InsertIntoQuadTree(world.m_opQuadTree.get());
    // One brush in the middle of every room.
    Brush* brushes = new Brush[world.m_nVisAreas];
    for (int32_t i = 0; i < world.m_nVisAreas; ++i) {
        const Vec3 c = BoxCentre(world.m_aVisAreas[i].m_Bounds);
        brushes[i].SetWorldBox(BoundingBox{{c.x - 1.0f, 0.5f, c.z - 1.0f}, {c.x + 1.0f, 2.5f, c.z + 1.0f}});
        brushes[i].m_World.SetTranslation(brushes[i].m_vCentre);
    }
    world.m_aBrushes.reset(brushes);
    world.m_nBrushes = world.m_nVisAreas;
    for (int32_t i = 0; i < world.m_nBrushes; ++i)
        world.PlaceBrush(&brushes[i], false);

    std::vector<Vec3> eyes(PASSES_EYES);
    for (int32_t i = 0; i < PASSES_EYES; ++i)
        eyes[i] = Vec3{PASSES_ROOM_SIZE * 0.3f + PASSES_ROOM_SIZE * static_cast<float>(i % PASSES_GRID_SIDE), PASSES_ROOM_HEIGHT * 0.5f,
                       PASSES_ROOM_SIZE * 0.5f + PASSES_ROOM_SIZE * static_cast<float>((i * 5) % PASSES_GRID_SIDE)};
    Camera camera;
    camera.m_iAxisMode = 0;
    camera.m_vDirection = Vec3{0.96f, 0.0f, 0.28f};
    camera.m_fNear = 0.5f;
    camera.m_fFar = 1000.0f;
    int64_t visible = 0;
    int32_t i = 0;
    for (auto _ : state) {
        camera.m_vPosition = eyes[i++ % PASSES_EYES];
        camera.m_bViewDirty = 1;
        camera.m_bProjectionDirty = 1;
        world.RunVisibilityPasses(&camera);
        visible += world.m_vis.visible.brushes.Count();
    }
    benchmark::DoNotOptimize(visible);
    state.counters["brushes"] = benchmark::Counter(static_cast<double>(visible), benchmark::Counter::kAvgIterations);
    world.Clear();
}
BENCHMARK(VisibilityPasses)->Unit(benchmark::kMicrosecond);

}  // namespace
