// The NPC brains' tick: 64 brains on characters of the scenario runner,
// each with its default job, ticked by the AI manager while a player walks
// past them (some think, the others sleep and wake); with the second
// argument every brain hears a stone at the player's feet each second, and
// looks around at it. After the first ticks a tick allocates nothing: the
// rounds count the memory tracker's allocations.

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/MemoryTracker.h"
#include "ScenarioCharacter.h"
#include "AIBenchLevelHost.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

void BM_NPCBrainTick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool stones = state.range(1) != 0;
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    AIBench::LevelHost level;
    ScenarioPlayer player;
    g_fAITime = level.time;
    std::vector<std::unique_ptr<ScenarioCharacter>> characters;
    std::vector<NPCBrain*> brains;
    int ticks = 0;
    {
        AIManager manager(&level);
        manager.SetPlayerModel(&player);
        for (int i = 0; i < count; ++i) {
            characters.push_back(std::make_unique<ScenarioCharacter>());
            characters.back()->position = Vec3{static_cast<float>(i % 8) * 40.0f, 0.0f, static_cast<float>(i / 8) * 40.0f};
            characters.back()->drawn = false;
            auto* brain = new NPCBrain(characters.back().get(), nullptr, "bench");
            brain->Init(&manager, static_cast<const CustomParams*>(nullptr));
            manager.AddBrain(brain);
            brain->Disable(true);
            brains.push_back(brain);
        }
        auto tick = [&] {
            level.time += 1.0f / 30.0f;
            player.position.x += 1.0f;
            if (player.position.x > 320.0f)
                player.position.x = 0.0f;
            if (stones && ++ticks % 30 == 0) {
                PerceptionEvent stone;
                stone.kind = SENSE_SOUND;
                stone.code = 10;
                stone.position = player.position;
                const float loudness = 1.0f;
                std::memcpy(&stone.word2, &loudness, sizeof(loudness));
                // The level's hearing reaches only brains that are awake.
                for (NPCBrain* brain : brains)
                    if (!brain->IsAsleep())
                        brain->AddPerception(stone);
            }
            manager.Update(1.0f / 30.0f);
            for (auto& character : characters)
                character->Step(1.0f / 30.0f);
            benchmark::DoNotOptimize(manager.GetActiveCount());
        };
        // The first ticks fill the pools and the work lists; later ones must
        // not allocate.
        TerrainTest::RunAllocationFreeRounds(
            state, 1,
            [&] {
                tick();
                return int64_t{0};
            },
            stones ? 1200 : 120);
        state.counters["active"] = manager.GetActiveCount();
        manager.SetPlayerModel(nullptr);
    }
    g_opTaskTypeTable = nullptr;
    g_fAITime = 0.0f;
}

}  // namespace

BENCHMARK(BM_NPCBrainTick)->Args({64, 0})->Args({64, 1});
