// The NPC body's frame for 64 characters: the snapshot, the policies and
// action kinds, the event queue, the path, follow and arrive steps with
// their checks, and the body part's turn, as the brain runs it every AI
// frame. A third walk paths along a corridor of waypoints, a third follows
// a leader who walks a circle, a third stands and turns its torso towards a
// player who walks around them, raising and holstering its weapon. Rounds
// after the first must not allocate.
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/AITimer.h"
#include "AI/BaseNPC.h"
#include "AI/NavigateService.h"
#include "AI/Path.h"
#include "AI/PathManager.h"
#include "Core/MemoryStreamReader.h"
#include "ScenarioCharacter.h"
#include "SwdWaypoints.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace Vask;

constexpr int32_t BODY_BENCH_NPCS = 64;
constexpr float BODY_BENCH_FRAME = 1.0f / 30.0f;

struct BodyBenchLevel : AILevelHost {
    float GetGameTime() const override { return time; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
    float time = 1.0f;
};

struct BodyBenchPlayer : AIPlayerModel {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position{0.0f, 0.0f, 0.0f};
};

struct BodyBench {
    BodyBenchLevel level;
    BodyBenchPlayer player;
    AIManager manager{&level};
    ScenarioCharacter leader;
    ScenarioCharacter characters[BODY_BENCH_NPCS];
    BaseNPC npcs[BODY_BENCH_NPCS];
    int64_t frame = 0;

    bool Start()
    {
        // A corridor of 24 waypoints 40 units apart along -z, three wide.
        Tools::SwdWaypoints text;
        std::string error;
        for (int i = 0; i < 24; ++i) {
            for (int lane = 0; lane < 3; ++lane)
                text.Add("w" + std::to_string(i) + "_" + std::to_string(lane), 0,
                         Vec3{40.0f * static_cast<float>(lane), 0.0f, -40.0f * static_cast<float>(i)}, 25.0f, 25.0f);
        }
        for (int i = 0; i < 24; ++i) {
            for (int lane = 0; lane < 3; ++lane) {
                const std::string here = "w" + std::to_string(i) + "_" + std::to_string(lane);
                if (i + 1 < 24 && !text.Link(here, "w" + std::to_string(i + 1) + "_" + std::to_string(lane), error))
                    return false;
                if (lane + 1 < 3 && !text.Link(here, "w" + std::to_string(i) + "_" + std::to_string(lane + 1), error))
                    return false;
            }
        }
        MemoryStreamReader reader(text.Payload());
        if (!manager.LoadWaypoints(reader))
            return false;
        manager.SetPlayerModel(&player);
        PathManager* paths = manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        g_fAITime = level.time;
        g_fAIStep = BODY_BENCH_FRAME;
        for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
            ScenarioCharacter& c = characters[i];
            BaseNPC& npc = npcs[i];
            const float lane = static_cast<float>(i % 3) * 40.0f;
            c.position = Vec3{lane + static_cast<float>(i % 7), 0.0f, -static_cast<float>(i) * 4.0f};
            c.slotWeapon[0] = true;
            if (!npc.Init(&manager, &c))
                return false;
            NPCAction action;
            if (i % 3 == 0) {
                Path* path = paths->FindPath(c.position, Vec3{lane, 0.0f, -900.0f}, 0);
                if (!path)
                    return false;
                action = PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT);
                Path::Release(path);
            } else if (i % 3 == 1) {
                action.m_iKind = ACTION_KIND_MOVE;
                action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
                action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_FOLLOW);
                action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
                action.m_pFollowTarget = &leader;
                action.m_vFollowOffset = Vec3{static_cast<float>(i % 5) * 3.0f, 0.0f, 6.0f};
            } else {
                action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
                action.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_WATCH_PLAYER);
            }
            npc.SetAction(action);
        }
        return true;
    }

    void Frame()
    {
        ++frame;
        level.time += BODY_BENCH_FRAME;
        g_fAITime = level.time;
        const float t = static_cast<float>(frame) * BODY_BENCH_FRAME;
        player.position = Vec3{40.0f + 60.0f * std::sin(t * 0.3f), 0.0f, -120.0f + 60.0f * std::cos(t * 0.3f)};
        leader.position = Vec3{40.0f + 80.0f * std::sin(t * 0.1f), 0.0f, -200.0f + 80.0f * std::cos(t * 0.1f)};
        leader.yaw = std::fmod(t * 0.1f + 4.712389f, 6.2831855f);
        for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
            BaseNPC& npc = npcs[i];
            if (i % 3 == 2 && frame % 90 == i % 90)
                npc.StartEvent((frame / 90) % 2 == 0 ? EVENT_RAISE_WEAPON : EVENT_HIDE_WEAPON);
            npc.UpdateSnapshot(true, true);
            npc.Update(true, true, true);
            npc.ApplyBodyToCharacter();
            characters[i].Step(BODY_BENCH_FRAME);
        }
    }

    ~BodyBench()
    {
        for (BaseNPC& npc : npcs)
            npc.ReleaseTargets();
        manager.SetPlayerModel(nullptr);
    }
};

void BM_NPCBodyFrame(benchmark::State& state)
{
    auto bench = std::make_unique<BodyBench>();
    if (!bench->Start()) {
        state.SkipWithError("the bodies could not start");
        return;
    }
    // The kinds settle and every queue has held an event before the rounds
    // are counted.
    for (int i = 0; i < 120; ++i)
        bench->Frame();
    TerrainTest::RunAllocationFreeRounds(state, BODY_BENCH_NPCS, [&bench] {
        bench->Frame();
        return static_cast<int64_t>(BODY_BENCH_NPCS);
    });
}

}  // namespace

BENCHMARK(BM_NPCBodyFrame);
