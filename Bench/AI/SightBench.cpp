// The sense machine's sight pass on the demo level as the data build lays
// it out: 16, 64 and 128 NPCs around the player in the yard, each looking
// for the player through its eye every tick, against the same number of raw
// sight rays from their eyes to the player. The pass's cost beyond its rays
// should be small. The rounds count their allocations.
#include "AIDemoLevelBench.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIShared.h"
#include "AI/body/BodyControl.h"
#include "AI/body/NPCEye.h"
#include "AI/perception/SenseMachine.h"
#include "AI/StubBrain.h"
#include "BenchMain.h"
#include "Game/actors/BaseActor.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

// The sense machine's rings and the eyes' rooms settle over the first rounds.
constexpr int32_t SIGHT_WARM_UP_ROUNDS = 10;

// An NPC standing in the yard with an eye turned to the player.
class LookingBrain : public AITest::StubBrain {
public:
    LookingBrain(AIManager* manager, const Vec3& position, const Vec3& player)
        : StubBrain("looking", position), m_pManager(manager)
    {
        m_Eye.SetOwner(this);
        m_fHeading = YawOfDirection(player - position);
    }
    NPCEye* GetEye() override { return &m_Eye; }
    Vec3 GetEyePosition() const override { return m_Position + Vec3{0.0f, 18.0f, 0.0f}; }
    float GetHeading() const override { return m_fHeading; }
    AIManager* GetManager() const override { return m_pManager; }
    void AddPerception(const PerceptionEvent&) override { ++sightings; }
    int64_t sightings = 0;

private:
    AIManager* m_pManager;
    NPCEye m_Eye;
    float m_fHeading;
};

// The demo level with NPCs in a ring around the player in the yard.
struct SightDemo : AIBench::DemoLevel {
    explicit SightDemo(int32_t count)
    {
        if (!Load())
            return;
        const float yaw = 0.0f;
        player->SetPosition(PLAYER_SPOT, &yaw);
        manager->GetAIPlayer()->Update();
        // Rings 40 to 145 units around the player, in the open yard.
        for (int32_t i = 0; i < count; ++i) {
            const float angle = static_cast<float>(i) * 2.399963f;
            const float radius = 40.0f + static_cast<float>(i % 8) * 15.0f;
            const Vec3 at = PLAYER_SPOT + Vec3{std::cos(angle) * radius, 0.0f, std::sin(angle) * radius};
            auto* brain = new LookingBrain(manager, at, PLAYER_SPOT);
            brains.push_back(brain);
            manager->AddBrain(brain);
        }
    }

    static constexpr Vec3 PLAYER_SPOT{-150.0f, 0.0f, 150.0f};
    std::vector<LookingBrain*> brains;
};

template <typename Round>
void RunSightRounds(benchmark::State& state, Round round)
{
    SightDemo demo(static_cast<int32_t>(state.range(0)));
    if (!demo.manager || demo.brains.empty()) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    TerrainTest::RunAllocationFreeRounds(
        state, static_cast<int64_t>(demo.brains.size()),
        [&] {
            round(demo);
            return int64_t{0};
        },
        SIGHT_WARM_UP_ROUNDS);
    int64_t sightings = 0;
    for (const LookingBrain* brain : demo.brains)
        sightings += brain->sightings;
    state.counters["seen"] = static_cast<double>(sightings > 0);
}

void BM_SightPass(benchmark::State& state)
{
    RunSightRounds(state, [](SightDemo& demo) { demo.manager->GetSenseMachine()->UpdateSight(); });
}

void BM_RawSightRays(benchmark::State& state)
{
    RunSightRounds(state, [](SightDemo& demo) {
        const Vec3 target = SightDemo::PLAYER_SPOT + Vec3{0.0f, 18.0f, 0.0f};
        int32_t free = 0;
        for (const LookingBrain* brain : demo.brains)
            free += demo.manager->TraceRayRooms(brain->GetEyePosition(), target, AI_RAY_ACTORS, -1, -1, nullptr) ? 0 : 1;
        benchmark::DoNotOptimize(free);
    });
}

const VaskBench::Comparison s_Sight16("sight pass against raw sight rays, 16 NPCs", "BM_SightPass/16",
                                      "BM_RawSightRays/16");
const VaskBench::Comparison s_Sight64("sight pass against raw sight rays, 64 NPCs", "BM_SightPass/64",
                                      "BM_RawSightRays/64");
const VaskBench::Comparison s_Sight128("sight pass against raw sight rays, 128 NPCs", "BM_SightPass/128",
                                       "BM_RawSightRays/128");

}  // namespace

BENCHMARK(BM_SightPass)->Arg(16)->Arg(64)->Arg(128);
BENCHMARK(BM_RawSightRays)->Arg(16)->Arg(64)->Arg(128);
