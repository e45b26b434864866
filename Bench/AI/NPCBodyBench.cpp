// The NPC body's frame for 64 characters: the snapshot, the policies and
// action kinds, the event queue, the path, follow and arrive steps with
// their checks, the body part's turn, the head part and the fire part, as
// the brain runs it every AI frame. A third walk paths along a corridor of
// waypoints, a third follows a leader who walks a circle with their heads
// swaying, a third stands and turns its torso and head towards a player who
// walks around them, firing at him and now and then holstering its weapon.
// And the NPC eye's sight of points around 64 NPCs. Rounds after the first
// must not allocate.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/AIActor.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/NPCEye.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "Core/MemoryStreamReader.h"
#include "ScenarioCharacter.h"
#include "SwdWaypoints.h"
#include "AIBenchLevelHost.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace Vask;

// This count sizes the character and NPC arrays and is also the item count of a round in both
// benchmarks. The roles go by i % 3, so 64 gives 22 walkers, 21 followers and 21 standing
// shooters.
constexpr int32_t BODY_BENCH_NPCS = 64;
constexpr float BODY_BENCH_FRAME = 1.0f / 30.0f;

// The model only reports a position. Update does nothing because Frame writes the position itself
// before the bodies run.
struct BodyBenchPlayer : AIPlayerModel {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// Member order matters here: the manager is built from the address of level, and members are
// destroyed in reverse order, so the NPCs go first, then the characters and the leader, then the
// manager, and the level last.
struct BodyBench {
    AIBench::LevelHost level;
    BodyBenchPlayer player;
    ScenarioCharacter playerCharacter;
    AIManager manager{&level};
    ScenarioCharacter leader;
    ScenarioCharacter characters[BODY_BENCH_NPCS];
    BaseNPC npcs[BODY_BENCH_NPCS];
    int64_t frame = 0;

    // Builds the waypoint net, hands it to the manager and gives each NPC its character and one
    // action, which Frame then carries on without renewing. It must succeed once before the first
    // Frame; a false return leaves the setup half done, fit only for destruction.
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
                // Each waypoint is linked to the same lane of the next row and, below, to the next
                // lane of its own row. The bounds checks leave out the links past the last row and
                // lane, which would name waypoints that were not added.
                if (i + 1 < 24 && !text.Link(here, "w" + std::to_string(i + 1) + "_" + std::to_string(lane), error))
                    return false;
                if (lane + 1 < 3 && !text.Link(here, "w" + std::to_string(i) + "_" + std::to_string(lane + 1), error))
                    return false;
            }
        }
        MemoryStreamReader reader(text.Payload());
        // The waypoints have to be loaded before the loop below asks for paths over them.
        if (!manager.LoadWaypoints(reader))
            return false;
        manager.SetPlayerModel(&player);
        manager.SetPlayerCharacter(&playerCharacter);
        PathManager* paths = manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        // The manager's own Update is not called in this benchmark, so the AI clock and step are
        // set by hand, before any NPC is initialised or given an action.
        g_fAITime = level.time;
        g_fAIStep = BODY_BENCH_FRAME;
        for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
            ScenarioCharacter& c = characters[i];
            BaseNPC& npc = npcs[i];
            const float lane = static_cast<float>(i % 3) * 40.0f;
            // For example, NPC 10 is in lane 40, shifted by 10 % 7 = 3, and so starts at x = 43, z
            // = -40. The last one starts at z = -252.
            c.position = Vec3{lane + static_cast<float>(i % 7), 0.0f, -static_cast<float>(i) * 4.0f};
            c.slotWeapon[0] = true;
            if (!npc.Init(&manager, &c))
                return false;
            NPCAction action;
            if (i % 3 == 0) {
                // With i % 3 == 0 the lane is 0 here, so every walker heads for x = 0, z = -900,
                // between the last two rows at -880 and -920.
                Path* path = paths->FindPath(c.position, Vec3{lane, 0.0f, -900.0f}, 0);
                if (!path)
                    return false;
                action = PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT);
                // This gives up the reference from FindPath. The action is still passed to
                // SetAction afterwards, so the code relies on the action keeping the path alive by
                // itself.
                Path::Release(path);
            } else if (i % 3 == 1) {
                action.m_iKind = ACTION_KIND_MOVE;
                action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
                action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_FOLLOW);
                action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
                // The action points at a member of this struct, which is why the destructor
                // releases the targets while the leader still exists.
                action.m_pFollowTarget = &leader;
                action.m_vFollowOffset = Vec3{static_cast<float>(i % 5) * 3.0f, 0.0f, 6.0f};
                action.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
            } else {
                c.slotKind[0] = 3;
                c.weaponValues.firePauseInterval = 1.0f;
                c.weaponValues.firePauseTime = 0.5f;
                action.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
                action.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_WATCH_PLAYER);
                action.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
                action.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_AGGRESIVE);
            }
            npc.SetAction(action);
        }
        return true;
    }

    // Advances one frame: first the clock, then the player and the leader, then the NPCs, so that
    // all bodies see the same moment. Within an NPC the snapshot precedes the update, and the
    // character steps only after the body's result has been applied to it.
    void Frame()
    {
        ++frame;
        level.time += BODY_BENCH_FRAME;
        g_fAITime = level.time;
        const float t = static_cast<float>(frame) * BODY_BENCH_FRAME;
        // The player circles (40, -120) at radius 60 and 0.3 radians a second, about 21 seconds or
        // 628 frames a lap.
        player.position = Vec3{40.0f + 60.0f * std::sin(t * 0.3f), 0.0f, -120.0f + 60.0f * std::cos(t * 0.3f)};
        playerCharacter.position = player.position;
        leader.position = Vec3{40.0f + 80.0f * std::sin(t * 0.1f), 0.0f, -200.0f + 80.0f * std::cos(t * 0.1f)};
        // The heading starts at three quarters of a turn and grows at the rate of the leader's
        // circle; fmod keeps it from 0 up to, but not including, a full turn.
        leader.yaw = std::fmod(t * 0.1f + 4.712389f, 6.2831855f);
        for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
            BaseNPC& npc = npcs[i];
            // Each shooter gets one event every 90 frames, on the frame matching its index, so the
            // events are spread out. NPC 2 raises its weapon at frame 2, hides it at frame 92 and
            // raises it again at frame 182.
            if (i % 3 == 2 && frame % 90 == i % 90)
                npc.StartEvent((frame / 90) % 2 == 0 ? EVENT_RAISE_WEAPON : EVENT_HIDE_WEAPON);
            npc.UpdateSnapshot(true, true);
            npc.Update(true, true, true);
            npc.ApplyBodyToCharacter();
            characters[i].Step(BODY_BENCH_FRAME);
        }
    }

    // Runs before the members are destroyed, so the targets and the manager are still there. It
    // also runs after a failed Start, so ReleaseTargets has to cope with NPCs that were not
    // initialised.
    ~BodyBench()
    {
        for (BaseNPC& npc : npcs)
            npc.ReleaseTargets();
        manager.SetPlayerCharacter(nullptr);
        manager.SetPlayerModel(nullptr);
    }
};

void BM_NPCBodyFrame(benchmark::State& state)
{
    auto bench = std::make_unique<BodyBench>();
    if (!bench->Start()) {
        // SkipWithError only marks the run as failed; the return is what keeps the frames below
        // from running on a half-built setup.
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

// An NPC that looks along a heading from its eye, on a manager without a
// world (the sight rays meet nothing).
struct EyeBenchBrain : AIActor {
    const char* GetName() const override { return "eye"; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return eye; }
    // Position and eye are the same point, so the height of 18 counts for both.
    Vec3 GetEyePosition() const override { return eye; }
    float GetHeading() const override { return heading; }
    AIManager* GetManager() const override { return manager; }
    bool WasDrawnThisFrame() const override { return false; }
    void NoteActivationPass() override {}
    bool CanBeDisabled() const override { return false; }
    float GetDisableWeight() const override { return 1.0f; }
    void Disable(bool) override {}
    void Wake() override {}
    int32_t GetTeamId() const override { return 0; }
    void PreUpdate() override {}
    void Tick() override {}
    void BodyUpdate() override {}
    void UpdateDecamouflageValue() override {}
    void RestoreAfterLoad() override {}
    bool HasTasks() const override { return true; }
    void AssignDefaultJob() override {}
    bool IsCallingAlert() const override { return false; }
    int32_t GetAlertGroup() const override { return 0; }
    int32_t GetMood() const override { return 0; }
    void ForgetObject(void*, uint32_t) override {}
    int32_t GetStoreSize() const override { return 0; }

    AIManager* manager = nullptr;
    Vec3 eye{0.0f, 18.0f, 0.0f};
    float heading = 0.0f;
};

// 64 NPCs, each asking about 16 points around it with the flags the senses
// use (rays, near widening, the second range).
void BM_NPCEyeSight(benchmark::State& state)
{
    auto level = std::make_unique<AIBench::LevelHost>();
    // Declared after the level it points to, and so destroyed before it.
    auto manager = std::make_unique<AIManager>(level.get());
    EyeBenchBrain brains[BODY_BENCH_NPCS];
    NPCEye eyes[BODY_BENCH_NPCS];
    for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
        brains[i].manager = manager.get();
        // An 8 by 8 grid with 50 units between neighbours: NPC 10 stands at x = 100, z = 50. The
        // headings go up in steps of 0.1 radians to 6.3, about one full turn.
        brains[i].eye = Vec3{static_cast<float>(i % 8) * 50.0f, 18.0f, static_cast<float>(i / 8) * 50.0f};
        brains[i].heading = static_cast<float>(i) * 0.1f;
        eyes[i].SetOwner(&brains[i]);
        // The second range, 300 units and an angle of 60 degrees in radians, is set for the
        // queries that pass EYE_SECOND_RANGE.
        eyes[i].GetVision().secondDistance = 300.0f;
        eyes[i].GetVision().secondAngle = 1.0471976f;
    }
    Vec3 points[16];
    for (int32_t k = 0; k < 16; ++k) {
        const float a = static_cast<float>(k) * 0.39269908f;
        // The points are offsets from the eye on a widening spiral, 22.5 degrees and 20 units
        // further each time. Point 4 lies at 90 degrees, so x = 100, z is about 0 and y = 14. The
        // last has a radius of 320, beyond the second range.
        points[k] = Vec3{std::sin(a) * (20.0f + 20.0f * static_cast<float>(k)), 10.0f + static_cast<float>(k),
                         std::cos(a) * (20.0f + 20.0f * static_cast<float>(k))};
    }
    const int32_t flagSets[3] = {EYE_RAYS, EYE_RAYS | EYE_NEAR_WIDENING, EYE_SECOND_RANGE | EYE_HALF_DISTANCE};
    int64_t seen = 0;
    TerrainTest::RunAllocationFreeRounds(state, BODY_BENCH_NPCS * 16, [&] {
        for (int32_t i = 0; i < BODY_BENCH_NPCS; ++i) {
            for (int32_t k = 0; k < 16; ++k) {
                SightResult result;
                // Indexing by i + k mixes the three flag sets within each NPC's points and starts
                // neighbours on different sets.
                seen += eyes[i].CanSeePoint(brains[i].eye + points[k], flagSets[(i + k) % 3], &result, -1, 1.0f) ? 1
                                                                                                                  : 0;
            }
        }
        return static_cast<int64_t>(BODY_BENCH_NPCS * 16);
    });
    // Using the sum keeps the compiler from dropping the sight results as unused.
    benchmark::DoNotOptimize(seen);
}

}  // namespace

BENCHMARK(BM_NPCBodyFrame);
BENCHMARK(BM_NPCEyeSight);
