// The terrain's level-of-detail walk for a moving camera: each frame the
// camera takes a step along a circle over the ground, looking ahead and a
// little down, and the walk culls the tree's nodes against its view and
// picks every visible leaf's level. On the demo level's ground (8 x 8
// leaves of 16 cells, three levels) and on a larger one (32 x 32 leaves).
#include "RenderSystem/BenchDevice.h"

#include "Landscape/LandscapeTerrain.h"
#include "TerrainWriter.h"
#include "World/Camera.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace Vask;

// A rolling field of the extent, cells and leaves, three levels.
Tools::TerrainDesc Rolling(float extent, int32_t cells, int32_t leaves)
{
    Tools::TerrainDesc desc;
    desc.extent = extent;
    desc.cells = cells;
    desc.leaves = leaves;
    desc.levels = 3;
    desc.materials.resize(1);
    desc.heights.resize(static_cast<size_t>(desc.Samples()) * desc.Samples());
    for (int32_t r = 0; r < desc.Samples(); ++r)
        for (int32_t c = 0; c < desc.Samples(); ++c)
            desc.heights[static_cast<size_t>(r * desc.Samples() + c)] =
                40.0f * std::sin(desc.X(c) * 0.01f) * std::cos(desc.Z(r) * 0.013f);
    return desc;
}

void BM_SelectLevels(benchmark::State& state)
{
    const float extent = static_cast<float>(state.range(0));
    const int32_t leaves = static_cast<int32_t>(state.range(1));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vask-terrain-bench";
    std::filesystem::create_directories(folder);
    std::string error;
    const std::string file = (folder / "ground.sld").string();
    Tools::WriteFileBytes(file.c_str(), Tools::BuildTerrainFile(Rolling(extent, leaves * 16, leaves)), error);
    // The root server starts the file system in the working folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    RenderBench::Device device;
    const bool opened = device.Open() && device.server->CreatePools();
    std::filesystem::current_path(before);
    if (!opened) {
        state.SkipWithError("no device");
        std::filesystem::remove_all(folder);
        return;
    }

    auto* terrain = new LandscapeTerrain();
    if (!terrain->LoadFile("ground.sld", 0, TERRAIN_NO_FORMAT_OVERRIDE)) {
        state.SkipWithError("the terrain did not load");
    } else {
        Camera camera;
        camera.m_fFar = 4000.0f;
        camera.m_fNear = 1.0f;
        camera.m_fAspect = 0.75f;
        float angle = 0.0f;
        int64_t visible = 0;
        for (auto _ : state) {
            // A step along a circle of half the extent, 60 units up.
            angle += 0.01f;
            const float radius = extent * 0.3f;
            camera.m_vPosition = Vec3{radius * std::cos(angle), 60.0f, radius * std::sin(angle)};
            Vec3 ahead{-std::sin(angle), -0.2f, std::cos(angle)};
            ahead.Normalize();
            camera.m_bProjectionDirty = 1;
            camera.SetViewAxes(ahead, Vec3{0.0f, 1.0f, 0.0f});
            terrain->SelectLevels(&camera);
            visible += terrain->GetVisibleLeafCount();
        }
        state.counters["leaves"] = benchmark::Counter(static_cast<double>(visible), benchmark::Counter::kAvgIterations);
    }
    terrain->Release();
    device.Close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SelectLevels)->Args({1024, 8})->Args({4096, 32});

}  // namespace
