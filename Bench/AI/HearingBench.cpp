// Hearing on the demo level as the data build lays it out: a stone in each
// room and in the yard, delivered to the NPCs that hear it through the
// rooms' openings, against the same number of path-distance queries, one
// for every sound and every NPC. The rounds count their allocations.
#include "AIDemoLevelBench.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIShared.h"
#include "AI/perception/SenseMachine.h"
#include "AI/StubBrain.h"
#include "BenchMain.h"
#include "Game/entity/BaseEntity.h"
#include "TerrainWorld/AllocationFreeRounds.h"
#include "World/Node.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// The brain of a demo NPC: it stands with its actor and counts what it hears.
class HearingBrain : public AITest::StubBrain {
public:
    explicit HearingBrain(BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }
    Vec3 GetPosition() const override
    {
        return m_pActor->GetNode() ? m_pActor->GetNode()->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    }
    void AddPerception(const PerceptionEvent&) override { ++heard; }
    int64_t heard = 0;

private:
    BaseEntity* m_pActor;
};

class HearingBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override { return new HearingBrain(actor); }
};

// The demo level whose NPCs count what they hear.
struct HearingDemo : AIBench::DemoLevel {
    HearingDemo()
    {
        g_AIBrainMaker.Install(&brains);
        if (!Load())
            manager = nullptr;
    }
    ~HearingDemo() { g_AIBrainMaker.Install(nullptr); }
    HearingBrains brains;
};

// A stone in each of the four rooms and two in the yard, heard up to 150.
const Vec3 HEARING_STONES[] = {{-40.0f, 5.0f, -10.0f}, {30.0f, 5.0f, 0.0f},   {-40.0f, 5.0f, 70.0f},
                               {30.0f, 5.0f, 70.0f},   {-120.0f, 5.0f, -30.0f}, {100.0f, 5.0f, 40.0f}};
constexpr float HEARING_RADIUS = 150.0f;
constexpr int32_t HEARING_STONE_TYPE = 10;
// The noise lists and the hearers' scratch settle over the first rounds.
constexpr int32_t HEARING_WARM_UP_ROUNDS = 10;

bool HearingPathStep(const Vec3* point, const Vec3* portalPoint, bool closed, float* remaining)
{
    return SpendPortalStep(*point, *portalPoint, closed, 0.5f, remaining);
}

template <typename Round>
void RunHearingRounds(benchmark::State& state, Round round)
{
    HearingDemo demo;
    if (!demo.manager) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    TerrainTest::RunAllocationFreeRounds(
        state, static_cast<int64_t>(std::size(HEARING_STONES)),
        [&] {
            round(demo);
            return int64_t{0};
        },
        HEARING_WARM_UP_ROUNDS);
}

void BM_HearingStones(benchmark::State& state)
{
    RunHearingRounds(state, [](HearingDemo& demo) {
        for (const Vec3& stone : HEARING_STONES)
            demo.manager->AddSound(stone, HEARING_RADIUS, HEARING_STONE_TYPE);
        demo.manager->GetSenseMachine()->UpdateHearing();
    });
}

void BM_PathDistancePerHearer(benchmark::State& state)
{
    RunHearingRounds(state, [](HearingDemo& demo) {
        float sum = 0.0f;
        for (const Vec3& stone : HEARING_STONES)
            for (int32_t i = 0; i < demo.manager->GetBrainCount(); ++i)
                sum += demo.manager->GetSoundDistance(stone, demo.manager->GetBrain(i)->GetPosition(), HEARING_RADIUS,
                                                      HearingPathStep);
        benchmark::DoNotOptimize(sum);
    });
}

const VaskBench::Comparison s_HearingAgainstPaths("hearing of six stones against a path distance per hearer",
                                                  "BM_HearingStones", "BM_PathDistancePerHearer");

}  // namespace

BENCHMARK(BM_HearingStones);
BENCHMARK(BM_PathDistancePerHearer);
