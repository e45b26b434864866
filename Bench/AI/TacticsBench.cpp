// The tactical cost field and position search on a 16 x 16 grid of
// waypoints (256, 10 units apart) with a wall across it: one evaluation a
// candidate with the terms that need no ray, the same with the sight terms
// (two rays a candidate), and FindPosition over all 256 candidates. The
// rounds must not allocate.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/StubBrain.h"
#include "AI/tactics/TacticalService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AIBenchLevelHost.h"
#include "BenchMain.h"
#include "Core/MemoryStreamReader.h"
#include "SwdWaypoints.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// FindPositionOver256 tests its candidates against a literal 256, so a change of the side must be
// carried over to that test, its name and its benchmark name.
constexpr int32_t TACTICS_SIDE = 16;
constexpr float TACTICS_SPACING = 10.0f;

// A wall on the ground plane at x = 75 from z 20 to 130.
struct TacticsWalledHost : AIBench::LevelHost {
    bool BlocksRayWithoutWorld(const Vec3& from, const Vec3& to) const override
    {
        // Ends on the same side of the plane give a positive product and cannot cross it. Equal x
        // is turned away too, because the division below would be by zero. An end exactly on the
        // plane gives a product of zero and goes on to the z test.
        if ((from.x - 75.0f) * (to.x - 75.0f) > 0.0f || from.x == to.x)
            return false;
        // t is the fraction of the way at which the ray meets the plane. From x 60, z 60 to x 90,
        // z 0 it is 15 / 30 = 0.5, so z is 30 and the wall blocks; a ray along z 140 passes beyond
        // its end.
        const float t = (75.0f - from.x) / (to.x - from.x);
        const float z = from.z + t * (to.z - from.z);
        return z >= 20.0f && z <= 130.0f;
    }
};

class TacticsBenchPlayer final : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    // West of the grid, whose x runs from 0 to 150. Rays to the columns up to x = 70 never reach
    // the wall's plane, those to the columns from x = 80 cross it.
    Vec3 GetPosition() const override { return Vec3{-40.0f, 0.0f, 75.0f}; }
    void Update() override {}
};

struct TacticsField {
    TacticsWalledHost host;
    // Declared after host, whose address it is given, so that it is destroyed before host.
    std::unique_ptr<AIManager> manager;
    TacticsBenchPlayer player;
    AITest::StubBrain brain{"bench", Vec3{70.0f, 0.0f, 75.0f}};
    // Borrowed from the manager's network and not deleted here.
    std::vector<Waypoint*> waypoints;

    TacticsField()
    {
        manager = std::make_unique<AIManager>(&host);
        Tools::SwdWaypoints text;
        std::string error;
        for (int32_t z = 0; z < TACTICS_SIDE; ++z) {
            for (int32_t x = 0; x < TACTICS_SIDE; ++x) {
                const std::string name = std::to_string(x) + "_" + std::to_string(z);
                text.Add(name, 0, Vec3{x * TACTICS_SPACING, 0.0f, z * TACTICS_SPACING}, 4.0f, 4.0f);
                // Links go only to the left neighbour and to the one in the row before. Both were
                // added earlier in the loops, and every adjacent pair is linked once: 2 x 15 x 16
                // = 480 links.
                if (x > 0)
                    text.Link(std::to_string(x - 1) + "_" + std::to_string(z), name, error);
                if (z > 0)
                    text.Link(std::to_string(x) + "_" + std::to_string(z - 1), name, error);
            }
        }
        MemoryStreamReader reader(text.Payload());
        manager->LoadWaypoints(reader);
        manager->SetPlayerModel(&player);
        const LocalNetwork* local = manager->GetWaypointNetwork()->GetNetwork(0);
        // Without a network 0 the list stays empty, and empty slots are left out, so the
        // benchmarks can use each pointer unchecked.
        for (int32_t i = 0; local && i < local->waypoints.Count(); ++i)
            if (local->waypoints[i])
                waypoints.push_back(local->waypoints[i]);
    }
    // player is declared after manager and so is destroyed before it; the manager has to let go of
    // the pointer first.
    ~TacticsField() { manager->SetPlayerModel(nullptr); }
    TacticalService& Tactics() { return *manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE); }
};

TacticsField& TheTacticsField()
{
    // Built by the first benchmark that asks and shared by the later ones, so the target and other
    // settings of the service carry over from one to the next.
    static TacticsField field;
    return field;
}

constexpr uint32_t TACTICS_WITHOUT_RAYS = TACTIC_DISTANCE | TACTIC_PLAYER_RING | TACTIC_PLAYER_FRONT | TACTIC_TARGET |
                                  TACTIC_DEAD_ENDS | TACTIC_AVOID_POINTS;
constexpr uint32_t TACTICS_WITH_RAYS = TACTICS_WITHOUT_RAYS | TACTIC_HIDE_FROM_PLAYER | TACTIC_SEE_TARGET;

void TacticsEvaluate(benchmark::State& state, uint32_t flags)
{
    TacticsField& f = TheTacticsField();
    TacticalService& tactics = f.Tactics();
    tactics.SetTarget(Vec3{120.0f, 0.0f, 75.0f}, 0.02f, 1.0f);
    const Vec3 avoid[3] = {{60.0f, 0.0f, 60.0f}, {90.0f, 0.0f, 90.0f}, {30.0f, 0.0f, 120.0f}};
    tactics.SetAvoidPoints(avoid, 3, 0.05f, 1.0f);
    // Done once before the rounds with the refresh flag, which the evaluations in the rounds leave
    // out.
    tactics.Prepare(&f.brain, flags | TACTIC_REFRESH);
    TerrainTest::RunAllocationFreeRounds(state, static_cast<int64_t>(f.waypoints.size()), [&] {
        float sum = 0.0f;
        for (const Waypoint* w : f.waypoints)
            sum += tactics.EvaluatePosition(&f.brain, w->position, flags, w);
        // Keeps the compiler from dropping evaluations whose results nothing else uses.
        benchmark::DoNotOptimize(sum);
        return static_cast<int64_t>(f.waypoints.size());
    });
}

void EvaluateWithoutRays(benchmark::State& state)
{
    TacticsEvaluate(state, TACTICS_WITHOUT_RAYS);
}

void EvaluateWithRays(benchmark::State& state)
{
    TacticsEvaluate(state, TACTICS_WITH_RAYS);
}

void FindPositionOver256(benchmark::State& state)
{
    TacticsField& f = TheTacticsField();
    TacticalService& tactics = f.Tactics();
    tactics.SetTarget(Vec3{120.0f, 0.0f, 75.0f}, 0.02f, 1.0f);
    const Vec3 centre{75.0f, 0.0f, 75.0f};
    TerrainTest::RunAllocationFreeRounds(state, 1, [&] {
        // The centre is the middle of the grid. The farthest waypoints, the corners, lie about 106
        // from it, well within 200.
        const Vec3 at = tactics.FindPosition(centre, &f.brain, TACTICS_WITH_RAYS, 0.0f, 200.0f, 0.0f, 200.0f, false);
        benchmark::DoNotOptimize(at);
        // A round counts as one item only if the search had exactly 256 candidates, so a search
        // over fewer cannot pass for a full one.
        return static_cast<int64_t>(tactics.GetCandidates().Count() == 256 ? 1 : 0);
    });
    state.counters["candidates"] = static_cast<double>(tactics.GetCandidates().Count());
}

}  // namespace

BENCHMARK(EvaluateWithoutRays)->Name("TacticalEvaluateWithoutRays");
BENCHMARK(EvaluateWithRays)->Name("TacticalEvaluateWithRays");
BENCHMARK(FindPositionOver256)->Name("TacticalFindPosition256");
