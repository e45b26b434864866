// Eight ragdolls dropped side by side onto a floor of the test level and
// run at 60 frames a second until every one has fallen asleep: the ragdoll
// sub-steps with their contacts, self-collision, rest tests and node
// updates. The counters give the frames it took and the time per frame.
#include "Physics/RagdollTestSupport.h"
#include "WorldPhysics/TestLevel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace PhysicsTest;
using RagdollTest::Figure;

constexpr int RAGDOLLS = 8;
constexpr float FRAME = 1.0f / 60.0f;
// The rest timer puts a ragdoll to sleep after 60 s at the latest.
constexpr int MAX_FRAMES = 61 * 60;

struct RagdollScene {
    RagdollScene()
    {
        level.AddFloor(0.0f, -200.0f, -200.0f, 200.0f, 200.0f);
        for (int i = 0; i < RAGDOLLS; ++i) {
            auto figure = std::make_unique<Figure>();
            auto node = std::make_unique<Node>();
            auto ragdoll = std::make_unique<Ragdoll>();
            node->m_iKind = NODE_KIND_MODEL;
            node->m_vPosition = Vec3{30.0f * static_cast<float>(i) - 105.0f, 10.0f + static_cast<float>(i), 0.0f};
            node->BuildLocalMatrix();
            level.RegisterNode(node.get());
            if (!ragdoll->Setup(node.get(), figure.get(), &figure->info))
                std::abort();
            ragdoll->m_iWorldMask = 0x2000;
            ragdoll->m_iVehicleMask = 0x800;
            node->SetAttachment(0, ragdoll.get(), true);
            figures.push_back(std::move(figure));
            nodes.push_back(std::move(node));
            ragdolls.push_back(std::move(ragdoll));
        }
    }
    ~RagdollScene()
    {
        for (auto& node : nodes)
            level.UnregisterNode(node.get());
    }
    bool Awake() const
    {
        for (const auto& ragdoll : ragdolls)
            if (ragdoll->m_bActive)
                return true;
        return false;
    }

    TestLevel level;
    std::vector<std::unique_ptr<Figure>> figures;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Ragdoll>> ragdolls;
};

void BM_EightRagdollsSettling(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<RagdollScene>();
        state.ResumeTiming();
        int run = 0;
        while (scene->Awake() && run < MAX_FRAMES) {
            scene->level.Frame(FRAME);
            ++run;
        }
        frames += run;
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EightRagdollsSettling)->Unit(benchmark::kMillisecond);

}  // namespace
