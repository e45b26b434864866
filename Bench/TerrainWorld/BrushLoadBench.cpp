// Loading the brush store of a level of 2,000 brushes on an 8 x 8 grid of
// rooms (written by the level-geometry writer): each brush's record read,
// its model taken from the model cache, its transform, collision shapes and
// occluders set up, and the brush put into its room or the quad tree.
#include "Core/DataTestSupport.h"
#include "Core/Random.h"
#include "Core/VScriptMemoryStream.h"
#include "MeshSystem/Model.h"
#include "ModelWriter.h"
#include "SwdWriter.h"
#include "TerrainWorld/TerrainWorld.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t LOADED_BRUSHES = 2000;
constexpr int32_t LOAD_GRID_SIDE = 8;
constexpr float LOAD_ROOM_SIZE = 16.0f;

// The level's bytes, its brushes on a model in a scratch folder that is the
// file system's root while the benchmark runs.
std::vector<uint8_t> WriteLevel(const VaskTest::VfsFolder& folder)
{
    Tools::ModelSource model;
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string path = folder.Path("crate.smf");
    if (!Tools::ParseModelText("node body\nbox 1 1 1\ncollision\noccluder -0.5 -0.5 -0.5 0.5 0.5 0.5\n",
                               folder.Path(""), model, error) ||
        !Tools::WriteModelFile(model, bytes, error)) {
        std::fprintf(stderr, "brush bench: %s\n", error.c_str());
        return {};
    }
    VaskTest::WriteBytes(path, std::string(bytes.begin(), bytes.end()));

    Tools::SwdLevel level = Tools::MakeRoomGrid(LOAD_GRID_SIDE, LOAD_GRID_SIDE, LOAD_ROOM_SIZE, 4.0f);
    SeedRandom(11);
    const float extent = LOAD_GRID_SIDE * LOAD_ROOM_SIZE;
    for (int32_t i = 0; i < LOADED_BRUSHES; ++i) {
        Tools::SwdBrush brush;
        brush.saveId = i;
        brush.id = i + 1;
        brush.model = path;
        // One in ten stands outside the rooms, in the quad tree.
        const float x = Random() / 32767.0f * extent;
        const float z = Random() / 32767.0f * extent;
        brush.position = i % 10 == 0 ? Vec3{-x * 0.2f - 1.0f, 1.0f, z} : Vec3{x, 1.0f, z};
        brush.flags = i % 4 == 0 ? 0x100 : 0;
        brush.lightmaps = {{0, 1}};
        if (i % 50 == 0)
            brush.subChunks.push_back(Tools::SwdRoomProxy(i % (LOAD_GRID_SIDE * LOAD_GRID_SIDE)));
        level.brushes.push_back(brush);
    }
    return Tools::WriteSwd(level);
}

void LoadBrushes(benchmark::State& state)
{
    VaskTest::VfsFolder folder;
    const std::vector<uint8_t> bytes = folder.IsReady() ? WriteLevel(folder) : std::vector<uint8_t>{};
    if (bytes.empty()) {
        state.SkipWithError("the level could not be written");
        return;
    }
    TerrainWorld world;
    for (auto _ : state) {
        VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!world.LoadLevelStream(&stream, "bench.swd", nullptr) || world.m_nBrushes != LOADED_BRUSHES) {
            state.SkipWithError("the brushes did not load");
            break;
        }
        state.PauseTiming();
        world.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LOADED_BRUSHES);
    world.Clear();
    Model::ReleaseAll();
}
BENCHMARK(LoadBrushes)->Unit(benchmark::kMillisecond);

}  // namespace
