// The level's queries that run every frame or for every brain, on the demo
// level with 16, 64 and 256 soldiers and 1,000 medikits lying about: the
// player's offered use (the HUD's action slot: the nearest body, door,
// vehicle or item within reach), the nearest item within reach alone, the
// object of a node (asked for every actor a near query returns) and the AI
// manager's choice of the brains that think (every tick). Their cost should
// follow what is near and the number of people, not the number of objects
// in the level. The rounds count their allocations.
#include "AIDemoLevelBench.h"

#include "BenchMain.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t LOOSE_ITEMS = 1000;

// The demo level with soldiers, each with his brain, in rings round the
// player in the yard and medikits strewn over a square round them.
struct CrowdedDemo : AIBench::DemoLevel {
    explicit CrowdedDemo(int32_t soldiers)
    {
        RegisterTemplateFamilies();
        if (!LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Equipment.vaskvs") || !Load())
            return;
        const float yaw = 0.0f;
        player->SetPosition(PLAYER_SPOT, &yaw);
        level->Control().StartPlayerControl();
        for (int32_t i = 0; i < soldiers; ++i) {
            const float angle = static_cast<float>(i) * 2.399963f;
            const float radius = 40.0f + static_cast<float>(i % 8) * 15.0f;
            CreationParams at;
            at.flags = CREATE_AI_PROPERTIES;
            at.position = PLAYER_SPOT + Vec3{std::cos(angle) * radius, 0.0f, std::sin(angle) * radius};
            if (BaseEntity* soldier = level->CreateActor("GermanSoldier", &at))
                nodes.push_back(soldier->GetNode());
        }
        for (int32_t i = 0; i < LOOSE_ITEMS; ++i) {
            CreationParams at;
            at.flags = CREATE_PLACE_IN_WORLD;
            at.position = PLAYER_SPOT + Vec3{static_cast<float>(i % 40) * 12.0f - 240.0f, 1.0f,
                                             static_cast<float>(i / 40) * 12.0f - 150.0f};
            if (!level->CreateItem("Medikit", "Equipment", &at))
                return;
        }
        control = level->GetActorControl();
    }

    ~CrowdedDemo()
    {
        level.reset();
        UnregisterItemTemplateFamilies();
    }

    static constexpr Vec3 PLAYER_SPOT{-150.0f, 0.0f, 150.0f};
    std::vector<const Node*> nodes;
    ActorControl* control = nullptr;
};

void BM_OfferedUse(benchmark::State& state)
{
    CrowdedDemo demo(static_cast<int32_t>(state.range(0)));
    if (!demo.control) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    TerrainTest::RunAllocationFreeRounds(state, 1, [&] { return static_cast<int64_t>(demo.control->GetOfferedUse()); });
    state.counters["objects"] = demo.level->GetObjectCount();
}

void BM_EntityOfNode(benchmark::State& state)
{
    CrowdedDemo demo(static_cast<int32_t>(state.range(0)));
    if (demo.nodes.empty()) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    TerrainTest::RunAllocationFreeRounds(state, static_cast<int64_t>(demo.nodes.size()), [&] {
        int64_t found = 0;
        for (const Node* node : demo.nodes)
            found += demo.level->FindEntityByNode(node) ? 1 : 0;
        return found;
    });
}

void BM_NearestItem(benchmark::State& state)
{
    CrowdedDemo demo(static_cast<int32_t>(state.range(0)));
    if (!demo.control) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    const int64_t found = TerrainTest::RunAllocationFreeRounds(
        state, 1, [&] { return static_cast<int64_t>(demo.control->FindNearestItem(ACTOR_USE_REACH) != nullptr); });
    state.counters["objects"] = demo.level->GetObjectCount();
    state.counters["found"] = static_cast<double>(found);
}

void BM_ActiveBrainChoice(benchmark::State& state)
{
    CrowdedDemo demo(static_cast<int32_t>(state.range(0)));
    if (!demo.control) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    TerrainTest::RunAllocationFreeRounds(state, 1, [&] {
        demo.manager->SelectActiveActors();
        return static_cast<int64_t>(demo.manager->GetActiveCount());
    });
    state.counters["brains"] = demo.manager->GetBrainCount();
    state.counters["active"] = demo.manager->GetActiveCount();
}

}  // namespace

BENCHMARK(BM_OfferedUse)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_NearestItem)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_EntityOfNode)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_ActiveBrainChoice)->Arg(16)->Arg(64)->Arg(256);
