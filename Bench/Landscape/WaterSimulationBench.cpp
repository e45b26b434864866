// One step of the water's rippling surface at the water renderer's size
// (256 x 256) with a splash every step, as the renderer runs it: the passes
// and the stamped drops allocate nothing once the first steps are done.
#include "RenderSystem/BenchDevice.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include "BenchMain.h"
#include "Core/RootServer.h"
#include "Landscape/WaterSimulation.h"
#include "RenderSystem/RenderTarget.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Vask;

constexpr int32_t RIPPLE_SIDE = 256;
constexpr int64_t RIPPLE_STEPS = 16;

struct Pond {
    RenderBench::Device device;
    WaterSimulation simulation;
    SharedRef<RenderTarget> lent[2];
    bool ready = false;

    Pond()
    {
        // A return here or below still counts as a finished constructor, so the destructor runs on
        // a partly set up pond and ready stays false.
        if (!device.OpenIn(VASK_TEST_BIN_DIR))
            return;
        device.root->SetPathAlias("vshaders", "Shaders\\VS\\");
        device.root->SetPathAlias("pshaders", "Shaders\\PS\\");
        if (!simulation.Init(RIPPLE_SIDE, RIPPLE_SIDE, "Textures\\Water\\WaterDisplacement.dds",
                             WATER_OUTPUT_BUMP_OFFSETS))
            return;
        for (SharedRef<RenderTarget>& target : lent) {
            auto* made = new RenderTarget;
            // Handed to lent before Create is tried, so that when Create fails and the constructor
            // returns, the target still has an owner and the destructor's Reset drops it.
            target = SharedRef<RenderTarget>::Adopt(made);
            if (!made->Create(RIPPLE_SIDE, RIPPLE_SIDE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0))
                return;
        }
        simulation.SetTarget2(lent[0].Get());
        simulation.SetTarget3(lent[1].Get());
        simulation.SetSplashChance(0.9f);
        simulation.SetDrift(0.001f, 0.002f);
        simulation.RebuildOffsets();
        ready = true;
    }
    ~Pond()
    {
        // The simulation is a member and would otherwise be destroyed only after this body, when
        // the device is already closed. Assigning an empty one drops its resources now, ahead of
        // the lent targets it was given.
        simulation = WaterSimulation();
        for (SharedRef<RenderTarget>& target : lent)
            target.Reset();
        device.Close();
    }
};

void WaterSimulationStep(benchmark::State& state)
{
    Pond& pond = RenderBench::TheFixture<Pond>();
    if (!pond.ready) {
        state.SkipWithError("no device or no water shaders");
        return;
    }
    RenderServer* server = pond.device.server;
    TerrainTest::RunAllocationFreeRounds(
        state, RIPPLE_STEPS,
        [&] {
            // All 16 steps share one scene and one Present, so the cost of opening, closing and
            // presenting a frame is spread over them. The step count passed to the runner must
            // equal the number of loop turns here.
            server->BeginScene();
            for (int64_t i = 0; i < RIPPLE_STEPS; ++i)
                pond.simulation.Step();
            server->EndScene();
            server->Present(nullptr);
            return RIPPLE_STEPS;
        },
        4);
}

BENCHMARK(WaterSimulationStep)->Teardown(RenderBench::DropFixture<Pond>)->Unit(benchmark::kMillisecond);

}  // namespace
