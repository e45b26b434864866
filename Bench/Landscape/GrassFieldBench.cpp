// The grass field's frame step as the world takes it each main view: the
// window of 30 x 30 cells following a camera that walks over rolling
// ground (a new edge row every second frame), and the window grown anew
// each frame (the camera jumping three cells at a time), with the visible
// tufts listed and faded. The walk's frames must not allocate.
#include "RenderSystem/BenchDevice.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include "Core/Random.h"
#include "GrassWriter.h"
#include "Landscape/GrassField.h"
#include "Landscape/HeightMap.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "World/Camera.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t FRAMES = 64;
constexpr float CELL = 20.0f;
constexpr int32_t GROUND_SIDE = 65;
constexpr float GROUND_SIZE = 8192.0f;

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Put32(out, bits);
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
}

// Rolling hills, a stand-alone height map file.
std::vector<uint8_t> Hills()
{
    std::vector<uint8_t> out{'H', 'T', 'M', 'P'};
    Put32(out, 0);
    Put32(out, HEIGHT_MAP_VERSION);
    Put32(out, GROUND_SIDE);
    Put32(out, GROUND_SIDE);
    for (float f : {-GROUND_SIZE / 2, -GROUND_SIZE / 2, GROUND_SIZE / 2, GROUND_SIZE / 2})
        PutFloat(out, f);
    for (int32_t z = 0; z < GROUND_SIDE; ++z)
        for (int32_t x = 0; x < GROUND_SIDE; ++x)
            PutFloat(out, 40.0f * std::sin(static_cast<float>(x) * 0.4f) * std::cos(static_cast<float>(z) * 0.3f));
    return out;
}

// Grass everywhere but along every fourth map column: two brushes of the
// demo's grass and bush.
std::vector<uint8_t> Meadow()
{
    Tools::GrassDesc desc;
    desc.cellSize = CELL;
    desc.brushes.push_back({1.0f, 1.0f, 18.0f, 18.0f, 0.8f, 0.5f, {"Models\\grass.smf"}});
    desc.brushes.push_back({2.0f, 2.0f, 16.0f, 16.0f, 0.6f, 0.3f, {"Models\\grass.smf", "Models\\bush.smf"}});
    desc.columns = desc.rows = 64;
    desc.sizeX = desc.sizeZ = GROUND_SIZE;
    for (int32_t row = 0; row < desc.rows; ++row)
        for (int32_t column = 0; column < desc.columns; ++column)
            desc.map.push_back(column % 4 == 3 ? 255 : static_cast<uint8_t>((row + column) % 2));
    return Tools::BuildGrassFile(desc);
}

struct Meadowland {
    RenderBench::Device device;
    GrassField field;
    bool ready = false;

    Meadowland()
    {
        if (!device.OpenIn(VASK_TEST_BIN_DIR))
            return;
        char folder[] = "/tmp/vask-grass-bench-XXXXXX";
        if (!mkdtemp(folder))
            return;
        m_folder = folder;
        const std::filesystem::path grass = m_folder / "meadow.grass";
        const std::filesystem::path hills = m_folder / "hills.htmp";
        if (!VFS_AddUserFolder(folder) || !WriteFile(grass, Meadow()) || !WriteFile(hills, Hills()))
            return;
        SeedRandom(105);
        ready = field.Load(grass.c_str(), 0) && field.LoadHeightMap(hills.c_str());
        field.SetEnabled(true);
    }
    ~Meadowland()
    {
        field.Release();
        Model::ReleaseAll();
        device.Close();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    std::filesystem::path m_folder;
};

void Place(Camera& camera, float x, float z)
{
    camera.m_vPosition = Vec3{x, 60.0f, z};
    camera.m_fNear = 1.0f;
    camera.m_fFar = 2000.0f;
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 1.5f;
    camera.m_bProjectionDirty = 1;
    Vec3 forward{1.0f, -0.3f, 0.2f};
    forward.Normalize();
    camera.SetViewAxes(forward, Vec3{0.0f, 1.0f, 0.0f});
}

// step: how far the camera moves along x a frame.
void RunWalk(benchmark::State& state, float step, bool allocationFree)
{
    Meadowland& meadow = RenderBench::TheFixture<Meadowland>();
    if (!meadow.ready) {
        state.SkipWithError("no device, no tuft models or no scratch folder");
        return;
    }
    Camera camera;
    float x = -3000.0f;
    auto round = [&] {
        int64_t listed = 0;
        for (int32_t frame = 0; frame < FRAMES; ++frame) {
            x += step;
            if (x > 3000.0f)
                x = -3000.0f;
            Place(camera, x, 100.0f);
            meadow.field.Update(&camera);
            listed += meadow.field.GetVisibleCount();
        }
        return listed;
    };
    if (allocationFree) {
        TerrainTest::RunAllocationFreeRounds(state, FRAMES, round);
        return;
    }
    round();
    for (auto _ : state)
        benchmark::DoNotOptimize(round());
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

// Half a cell a frame: the window shifts every second frame.
void GrassFieldWalk(benchmark::State& state)
{
    RunWalk(state, CELL * 0.5f, true);
}

// Three cells a frame: every frame grows the whole window anew.
void GrassFieldRegrow(benchmark::State& state)
{
    RunWalk(state, CELL * 3.0f, true);
}

BENCHMARK(GrassFieldWalk)->Teardown(RenderBench::DropFixture<Meadowland>);
BENCHMARK(GrassFieldRegrow)->Teardown(RenderBench::DropFixture<Meadowland>);

}  // namespace
