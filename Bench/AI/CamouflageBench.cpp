// The camouflage evaluation inside the AI manager's tick: a disguised
// player with a rifle of the other side walks through a grid of NPCs that
// judge his disguise, every one of the 28 methods for each of them, then
// the risk level (or, undisguised, the risk level alone). After the first ticks a tick allocates nothing: the
// rounds count the memory tracker's allocations.

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/StubBrain.h"
#include "Core/MemoryTracker.h"
#include "AIBenchLevelHost.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace Vask;

class JudgingBrain : public AITest::StubBrain {
public:
    JudgingBrain(Vec3 at) : StubBrain("judge", at)
    {
        camouflage.SetOwner(this);
        facts.formCode = 0x20001;
        facts.canDecamouflage = true;
    }
    ActorCamouflage* GetCamouflage() override { return &camouflage; }
    void GetDisguiseFacts(DisguiseObserver& out) const override { out = facts; }
    const AIActorProperties* GetProperties() const override { return &properties; }
    uint32_t GetKnowledgeFlags() const override { return 0xA; }

    ActorCamouflage camouflage;
    DisguiseObserver facts;
    AIActorProperties properties;
};

struct DisguisedPlayer : AIPlayerModel, DisguisePlayerSource {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    bool IsCamouflaged() const override { return camouflaged; }
    bool Read(DisguisePlayer& out) override
    {
        out = facts;
        return true;
    }
    Vec3 position = {0.0f, 0.0f, 0.0f};
    DisguisePlayer facts;
    bool camouflaged = true;
};

void BM_CamouflageTick(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    AIBench::LevelHost level;
    DisguisedPlayer player;
    player.camouflaged = state.range(1) != 0;
    player.facts.formCode = 0x20002;
    player.facts.hand = DisguiseWeapon{true, WEAPON_RIFLE, 0x30001, false};
    AIManager manager(&level);
    manager.SetPlayerModel(&player);
    manager.GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER)->SetPlayerSource(&player);
    for (int i = 0; i < count; ++i)
        manager.AddBrain(new JudgingBrain({static_cast<float>(i % 10) * 30.0f, 0.0f, static_cast<float>(i / 10) * 30.0f}));
    auto tick = [&] {
        level.time += 1.0f / 30.0f;
        player.position.x += 2.0f;
        if (player.position.x > 300.0f)
            player.position.x = 0.0f;
        manager.Update(1.0f / 30.0f);
        benchmark::DoNotOptimize(manager.GetComponent(AI_CAMOUFLAGE_ANALYZER));
    };
    TerrainTest::RunAllocationFreeRounds(
        state, 1,
        [&] {
            tick();
            return int64_t{0};
        },
        60);
    state.counters["judged"] = manager.GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER)->GetPotentialCount();
    manager.SetPlayerModel(nullptr);
}

}  // namespace

// Arguments: NPCs, whether the player is disguised. From about 50 NPCs on a
// tick allocates with the disguise off too: the allocation lies outside the
// camouflage evaluation.
BENCHMARK(BM_CamouflageTick)->Args({10, 1})->Args({45, 1})->Args({55, 0})->Args({55, 1});
