// The smart fight's tick: 16 armed brains on characters of the scenario
// runner fight a player who stands in the demo level's yard, on its
// waypoints, ticked by the AI manager: they choose their states by the
// transition graph, shoot, reload, manoeuvre by the tactical service and
// test firing positions; the brain starts a new fight when one ends. After
// the warm-up a tick allocates nothing: the rounds count the memory
// tracker's allocations.

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskSmartFight.h"
#include "AI/framework/TaskTypeTable.h"
#include "AIBenchLevelHost.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryTracker.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"
#include "SwdWaypoints.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float FIGHT_BENCH_FRAME = 1.0f / 30.0f;

void BM_SmartFightTick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TaskTypeTable types;
    types.Init();
    g_opTaskTypeTable = &types;
    LogicManager logic;
    AIBench::LevelHost level;
    ScenarioPlayer player;
    player.position = Vec3{0.0f, 0.0f, -20.0f};
    ScenarioCharacter playerBody;
    playerBody.position = player.position;
    g_fAITime = level.time;
    std::vector<std::unique_ptr<ScenarioCharacter>> characters;
    {
        AIManager manager(&level);
        manager.SetPlayerModel(&player);
        manager.SetPlayerCharacter(&playerBody);
        const std::string file = std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Demo.swd";
        const std::vector<uint8_t> waypoints = Tools::ReadWaypointChunk(file);
        MemoryStreamReader reader(waypoints);
        if (waypoints.empty() || !manager.LoadWaypoints(reader)) {
            state.SkipWithError("the demo level's waypoints did not load");
            manager.SetPlayerCharacter(nullptr);
            manager.SetPlayerModel(nullptr);
            g_opTaskTypeTable = nullptr;
            return;
        }
        CustomParams params;
        CustomParam& always = params.Add();
        always.type = CUSTOM_PARAM_INT;
        always.name = "AI_EnableAlways";
        always.value.i = 1;
        std::vector<NPCBrain*> brains;
        for (int i = 0; i < count; ++i) {
            characters.push_back(std::make_unique<ScenarioCharacter>());
            ScenarioCharacter& ch = *characters.back();
            // A ring of soldiers 60 to 90 around the player, rifles up.
            const float angle = 6.2831855f * static_cast<float>(i) / static_cast<float>(count);
            const float radius = 60.0f + static_cast<float>(i % 4) * 10.0f;
            ch.position = player.position + Vec3{radius * std::sin(angle), 0.0f, radius * std::cos(angle)};
            ch.slotKind[0] = 2;
            ch.weaponInHands = 0;
            ch.raised = true;
            auto* brain = new NPCBrain(&ch, nullptr, "soldier");
            brain->Init(&manager, &params);
            manager.AddBrain(brain);
            brain->GetTasks().RunTask(TASK_SMART_FIGHT);
            brains.push_back(brain);
        }
        int32_t pulls = 0;
        auto tick = [&] {
            level.time += FIGHT_BENCH_FRAME;
            // Every soldier sees the player; every few bursts a magazine is empty.
            for (NPCBrain* brain : brains) {
                PerceptionEvent seen;
                seen.kind = SENSE_SEE_PLAYER;
                brain->AddPerception(seen);
            }
            manager.Update(FIGHT_BENCH_FRAME);
            for (auto& character : characters) {
                character->Step(FIGHT_BENCH_FRAME);
                if (character->triggerPulls > 0 && character->triggerPulls % 3 == 0)
                    character->loaded = false;
                pulls += character->triggerPulls;
                character->triggerPulls = 0;
            }
            benchmark::DoNotOptimize(manager.GetActiveCount());
        };
        TerrainTest::RunAllocationFreeRounds(
            state, count,
            [&] {
                tick();
                return int64_t{0};
            },
            1800);
        int fighting = 0;
        for (NPCBrain* brain : brains)
            fighting += brain->GetCurrentTaskType() == TASK_SMART_FIGHT;
        state.counters["fighting"] = fighting;
        state.counters["bursts"] = pulls;
        manager.SetPlayerCharacter(nullptr);
        manager.SetPlayerModel(nullptr);
    }
    g_opTaskTypeTable = nullptr;
    g_fAITime = 0.0f;
}

}  // namespace

BENCHMARK(BM_SmartFightTick)->Arg(16);
