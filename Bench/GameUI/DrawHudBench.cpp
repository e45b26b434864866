// One head-up display frame of a level in play (the weapon panel with its
// ammunition, the health bar, the detection meter with the eye and an alert
// icon, a choice list, two small messages, one naming an action's key, and a
// large message, as in the HUD's picture test), drawn over a real 640 x 480
// device (headless where there is no display) from the interface data the
// build wrote (bin/UI). The frame loop allocates nothing once the first
// frame has laid its texts out: the memory tracker counts every allocation
// of the timed frames, and one fails the run.
//
// BM_TraceMapDoors: the vector map's traces that close the demo house's
// doors (both ways along each door from its middle and one step across),
// as the map view makes them every frame; no allocation either.
//
// BM_TraceMapVision: a guard's field of view in the demo hall clipped by
// the house's walls, at the map's default quality (19 rays), as the map view
// traces it for every guard it shows; no allocation.
//
// BM_MapVisionDrawing/0 and /1: the fields of view of one map drawing, eight
// guards spread through the demo house, their walls gathered for every field
// (0) or kept from one guard to the next (1, hud_mapvisionstorestate); no
// allocation once the first drawing has made room for the walls.
#include "../RenderSystem/BenchDevice.h"
#include "Core/FourCC.h"
#include "Core/MemoryTracker.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/HudInPlay.h"
#include "GameUI/MapVisionTrace.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "UI/Server.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Names the key of every action "E", as a bound key would.
class HudBenchApp : public Vask::GameUIAppLink {
public:
    int32_t FindAction(uint32_t code) override { return code == Vask::MakeFourCC("ACTN") ? 3 : -1; }
    const char* GetActionKeyName(int32_t index) override { return index == 3 ? "E" : "?"; }
};

// The render benchmarks' device at 640 x 480 with the input and UI servers
// and the game interface on the project's data.
struct HudBenchDevice {
    RenderBench::Device device;
    Vask::InputServer* input = nullptr;
    Vask::Server* ui = nullptr;
    HudBenchApp app;
    std::filesystem::path previousFolder;

    bool Open()
    {
        // Data names are looked up below the working directory, as the game
        // finds them below its own folder.
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(VASK_DATA_BIN_DIR);
        if (!device.Open(640, 480) || !device.server->CreatePools())
            return false;
        device.root->SetPathAlias("ui", (std::string(VASK_DATA_BIN_DIR) + "/UI/").c_str());
        input = new Vask::InputServer();
        input->keys = std::make_unique<uint8_t[]>(Vask::INPUT_KEY_COUNT);
        input->clipRect = {0, 0, 640, 480};
        input->CreateControl("ActorControl", 0)->enabled = true;
        ui = new Vask::Server();
        ui->Initialize();
        Vask::g_GameUIAppLink.Install(&app);
        return Vask::GameUI::Initialize("ui\\ui.vaskvs");
    }

    void Close()
    {
        Vask::GameUI::Shutdown();
        Vask::g_GameUIAppLink.Install(nullptr);
        Vask::g_fRiskValue = 0.0f;
        delete ui;
        delete input;
        device.Close();
        std::filesystem::current_path(previousFolder);
    }
};

void BM_DrawHud(benchmark::State& state)
{
    HudBenchDevice hud;
    if (!hud.Open()) {
        hud.Close();
        state.SkipWithError("no device or no interface data");
        return;
    }
    // Long enough that nothing times out while the benchmark runs.
    GameUITest::SetUpHudInPlay(1.0e6f, 1.0e6f);
    IDirect3DDevice9* dev = hud.device.server->GetDevice();
    auto frame = [&] {
        dev->BeginScene();
        hud.ui->BeginDraw();
        Vask::GameUI::DrawHud(1.0f / 60.0f);
        hud.ui->EndDraw();
        dev->EndScene();
    };
    // The first frame lays out the messages and fills the batches.
    frame();
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        frame();
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
    hud.Close();
    if (allocations != 0)
        state.SkipWithError("a HUD frame allocated");
}
BENCHMARK(BM_DrawHud)->Unit(benchmark::kMicrosecond);

void BM_TraceMapDoors(benchmark::State& state)
{
    HudBenchDevice hud;
    auto* map = new Vask::LevelMap();
    if (!hud.Open() || !map->Load("Levels\\Demo\\map.vaskvs") || !map->HasVectorData()) {
        map->Release();
        hud.Close();
        state.SkipWithError("no device, no interface data or no demo map");
        return;
    }
    Vask::GameUI::SetLevelMap(map, false);
    map->Release();
    int64_t hits = 0;
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state) {
        for (int32_t i = 0; i < map->GetAreaCount(); ++i) {
            const Vask::LevelMapShape& door = map->GetArea(i);
            if (!(door.flags & Vask::LEVEL_MAP_OPENING))
                continue;
            const Vask::Vec3 middle = (door.boxMin + door.boxMax) * 0.5f;
            const Vask::Vec3 across{door.direction.z, 0.0f, -door.direction.x};
            float out[6];
            for (const float step : {0.0f, 1.0f, -1.0f})
                hits += Vask::GameUI::TraceMapLine(door.direction, door, middle + across * step, out, false) ? 1 : 0;
        }
    }
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    benchmark::DoNotOptimize(hits);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
    Vask::GameUI::SetLevelMap(nullptr, false);
    hud.Close();
    if (allocations != 0)
        state.SkipWithError("a trace allocated");
}
BENCHMARK(BM_TraceMapDoors)->Unit(benchmark::kMicrosecond);

// The device open and the demo's map with its vector data loaded; else the
// benchmark is skipped.
bool OpenWithTheDemoMap(HudBenchDevice& hud, Vask::LevelMap& map, benchmark::State& state)
{
    if (hud.Open() && map.Load("Levels\\Demo\\map.vaskvs") && map.HasVectorData())
        return true;
    hud.Close();
    state.SkipWithError("no device, no interface data or no demo map");
    return false;
}

void BM_TraceMapVision(benchmark::State& state)
{
    // The device's set-up finds the built data.
    HudBenchDevice hud;
    Vask::LevelMap map;
    if (!OpenWithTheDemoMap(hud, map, state))
        return;
    Vask::Vec3 fan[Vask::LEVEL_MAP_VISION_POINTS];
    int64_t points = 0;
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        points += map.TraceVision(Vask::Vec3{-40.0f, 0.0f, -25.0f}, Vask::Vec3{-1.0f, 0.0f, 0.0f}, 300.0f, 1.6f, 0.5f,
                                  fan, Vask::LEVEL_MAP_VISION_POINTS);
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    benchmark::DoNotOptimize(points);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
    hud.Close();
    if (allocations != 0)
        state.SkipWithError("a trace allocated");
}
BENCHMARK(BM_TraceMapVision)->Unit(benchmark::kMicrosecond);

void BM_MapVisionDrawing(benchmark::State& state)
{
    HudBenchDevice hud;
    Vask::LevelMap map;
    if (!OpenWithTheDemoMap(hud, map, state))
        return;
    const bool keep = state.range(0) != 0;
    Vask::MapVisionTrace trace;
    Vask::Vec3 fan[Vask::LEVEL_MAP_VISION_POINTS];
    int64_t points = 0;
    const auto drawing = [&] {
        trace.Reset();
        for (int32_t i = 0; i < 8; ++i) {
            const float x = -70.0f + 15.0f * static_cast<float>(i);
            const float z = -30.0f + 7.0f * static_cast<float>(i % 4);
            const Vask::Vec3 facing{i % 2 ? 1.0f : -1.0f, 0.0f, 0.0f};
            points += trace.Trace(map, keep, Vask::Vec3{x, 0.0f, z}, facing, 50.0f, 1.6f, 0.5f, fan,
                                  Vask::LEVEL_MAP_VISION_POINTS);
            points += trace.Trace(map, keep, Vask::Vec3{x, 0.0f, z}, facing, 300.0f, 1.6f, 0.5f, fan,
                                  Vask::LEVEL_MAP_VISION_POINTS);
        }
    };
    drawing();
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        drawing();
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    benchmark::DoNotOptimize(points);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
    hud.Close();
    if (allocations != 0)
        state.SkipWithError("a drawing allocated");
}
BENCHMARK(BM_MapVisionDrawing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
