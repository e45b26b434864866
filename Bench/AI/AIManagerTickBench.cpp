// The AI manager's tick with many characters whose brains do nothing: the
// cost of the manager itself, above all the choice of the brains that think
// (at most 55 by distance to a player walking across the level) and the
// sleep and wake of the others, with a shot and a step heard every tick.
// After the first ticks a tick allocates nothing: the rounds count the
// memory tracker's allocations.

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/StubBrain.h"
#include "Core/MemoryTracker.h"
#include "AIBenchLevelHost.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Vask;

struct BenchPlayer : AIPlayerModel {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position = {0.0f, 0.0f, 0.0f};
};

void BM_AITick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    AIBench::LevelHost level;
    BenchPlayer player;
    AIManager manager(&level);
    manager.SetPlayerModel(&player);
    // A grid of characters 40 units apart; the player walks along it.
    uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 214013u + 2531011u;
        float jitter = static_cast<float>((seed >> 16) & 0x7FFF) / 32767.0f * 10.0f;
        manager.AddBrain(new AITest::StubBrain("idle", {static_cast<float>(i % 20) * 40.0f + jitter, 0.0f,
                                        static_cast<float>(i / 20) * 40.0f}));
    }
    auto tick = [&] {
        level.time += 1.0f / 30.0f;
        player.position.x += 2.0f;
        if (player.position.x > 800.0f)
            player.position.x = 0.0f;
        const TypedNoiseOptions shot{3, 0.0f};
        manager.AddTypedSound(player.position, 300.0f, SOUND_TYPE_SHOOTING, &shot);
        manager.AddSound(player.position, 40.0f, 2);
        manager.Update(1.0f / 30.0f);
        benchmark::DoNotOptimize(manager.GetActiveCount());
    };
    // The first ticks grow the work lists; later ones must not allocate.
    TerrainTest::RunAllocationFreeRounds(
        state, 1,
        [&] {
            tick();
            return int64_t{0};
        },
        60);
    state.counters["active"] = manager.GetActiveCount();
}

}  // namespace

BENCHMARK(BM_AITick)->Arg(64)->Arg(200)->Arg(1000);
