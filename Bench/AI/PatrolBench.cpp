// The patrols' tick: 32 brains on characters of the scenario runner walk the
// demo level's DemoRoute on its waypoints, ticked by the AI manager (their choices, their
// chatter, the path restarts at its end); after the first ticks a tick
// allocates nothing: the rounds count the memory tracker's allocations. And
// the parse of action strings as scripts hand them to NPCs.

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/tasks/ActionBuilder.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/PathManager.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/framework/TaskTypeTable.h"
#include "AIBenchLevelHost.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryTracker.h"
#include "Core/VScriptMemoryStream.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"
#include "SwdWaypoints.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Sets up the global task table and AI time, then runs everything that depends on them in an inner
// block, so the manager is gone before the globals are reset.
void BM_PatrolTick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TaskTypeTable types;
    types.Init();
    // Points at a local, so both ways out of this function must clear it.
    g_opTaskTypeTable = &types;
    LogicManager logic;
    AIBench::LevelHost level;
    ScenarioPlayer player;
    // Almost 7,000 units away from the patrol's starting places.
    player.position = Vec3{-5000.0f, 0.0f, -5000.0f};
    g_fAITime = level.time;
    // Declared outside the block, so the characters outlive the manager and the brains that point
    // to them.
    std::vector<std::unique_ptr<ScenarioCharacter>> characters;
    {
        AIManager manager(&level);
        manager.SetPlayerModel(&player);
        // The demo level's waypoints and named paths, from the built data.
        const std::string file = std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Demo.swd";
        const std::vector<uint8_t> waypoints = Tools::ReadWaypointChunk(file);
        MemoryStreamReader reader(waypoints);
        const std::vector<uint8_t> paths = Tools::ReadLevelChunk(file, 0x50415448);
        VScriptMemoryStream stream(paths.data(), static_cast<uint32_t>(paths.size()));
        // The tests stop at the first failure, so an empty chunk is never handed to a loader.
        if (waypoints.empty() || paths.empty() || !manager.LoadWaypoints(reader) || !manager.LoadPaths(&stream, nullptr)) {
            // SkipWithError only marks the run as failed and does not leave the function, so the
            // clean-up and the return follow by hand.
            state.SkipWithError("the demo level's waypoints and paths did not load");
            manager.SetPlayerModel(nullptr);
            g_opTaskTypeTable = nullptr;
            return;
        }
        CustomParams job;
        CustomParam& always = job.Add();
        always.type = CUSTOM_PARAM_INT;
        always.name = "AI_EnableAlways";
        always.value.i = 1;
        for (int i = 0; i < count; ++i) {
            characters.push_back(std::make_unique<ScenarioCharacter>());
            // Two columns 10 apart in rows 7 apart: number 5 stands at x -95, z -36.
            characters.back()->position = Vec3{-105.0f + static_cast<float>(i % 2) * 10.0f, 0.0f,
                                               -50.0f + static_cast<float>(i / 2) * 7.0f};
            auto* brain = new NPCBrain(characters.back().get(), nullptr, "patrol");
            brain->Init(&manager, &job);
            manager.AddBrain(brain);
            brain->RunPatrolTask("DemoRoute", nullptr, false, 0, nullptr);
        }
        // Time moves on first, then the brains decide, then the characters step, so each body acts
        // on the orders of the same tick.
        auto tick = [&] {
            level.time += 1.0f / 30.0f;
            manager.Update(1.0f / 30.0f);
            for (auto& character : characters)
                character->Step(1.0f / 30.0f);
            benchmark::DoNotOptimize(manager.GetActiveCount());
        };
        // The 1,800 warm-up ticks are a minute of game time at 30 ticks a second.
        TerrainTest::RunAllocationFreeRounds(
            state, 1,
            [&] {
                tick();
                return int64_t{0};
            },
            1800);
        state.counters["active"] = manager.GetActiveCount();
        int walking = 0;
        for (int32_t i = 0; i < manager.GetBrainCount(); ++i) {
            // The static cast holds because the loop above adds nothing but NPCBrain objects. The
            // dynamic cast gives null for a brain that is busy with another kind of task, and that
            // brain is not counted.
            auto* patrol = dynamic_cast<TaskPatrol*>(static_cast<NPCBrain*>(manager.GetBrain(i))->GetTopTask());
            walking += patrol && patrol->GetState() == TaskPatrol::STATE_PATROL_PATH;
        }
        state.counters["walking"] = walking;
        manager.SetPlayerModel(nullptr);
    }
    g_opTaskTypeTable = nullptr;
    g_fAITime = 0.0f;
}

// Each iteration parses one text, and the three take turns, so the time shown is their average.
void BM_ActionStringParse(benchmark::State& state)
{
    static const char* const TEXTS[] = {
        "id{1} path{-100, 0, -60} p{MOVE_POLICY_RUN}",
        "id{2} s{STAND} p{BODY_POLICY_SIMPLE_ROTATION} ang{4.712389} f{F_STOP_ON_SET_DIRECTION}",
        "a{'Relaxed_Idle_GuardLook'} st{2.5}",
    };
    ActionBuilder& builder = GetActionBuilder();
    // One Action is used for all parses, so each parse starts with what the one before left in it.
    Action action;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.Parse(TEXTS[i++ % 3], action, nullptr));
        benchmark::DoNotOptimize(action.flags);
    }
}

}  // namespace

// The argument arrives as state.range(0): 32 brains, in 16 rows of two.
BENCHMARK(BM_PatrolTick)->Arg(32);
BENCHMARK(BM_ActionStringParse);
