// The world's physics against bare ODE on the same scenes. The layer's side
// is a terrain world on a level file of the game's scale (a yard floored by
// the ground model) with crates made from an item template's "Physics"
// block, stepped by the world's update; ODE's side is the same crates in a
// world of its own with the same gravity, ERP, CFM, step, solver (the exact
// one), masses and contact values, colliding in a hash space against a
// triangle mesh of the same two triangles the ground model has ("ode"), or
// against ODE's plane, its cheapest floor ("ode-plane"). Scenes:
//   awake50    50 crates resting on the floor that never go to sleep; one
//              sub-step an iteration
//   pile200    a pile of 200 crates in columns of 5 dropped and settling;
//              2 s an iteration
//   floor1000  1,000 crates side by side dropped onto the floor; 2 s an
//              iteration
// Bodies go to sleep in the last two by the game's rest test on both sides:
// in bare ODE the same test runs on each awake body's velocities after each
// step (ODE's own test would put bodies to sleep at other times, which
// would compare how long the bodies move instead of what a step costs).
// After the timed runs a table gives each side's CPU time (with
// --benchmark_repetitions, the fastest repetition), the ratio layer / ODE,
// the crates below the floor and the solver's complaints.
#include "BenchMain.h"
#include "TerrainWorld/GameWorld.h"

#include "Base/Log.h"
#include "Physics/PhysicsBody.h"
#include "Physics/PhysicsLibrary.h"

#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace GameTest;

constexpr float SUB_STEP = 1.0f / 95.0f;
constexpr float CRATE_SIDE = 4.0f;

// Open ground floored by the ground model (400 x 400), beside a shed.
const char* const YARD_LEVEL = "area 512 512 -64 128\n"
                               "room Shed 150 0 150 180 30 180\n"
                               "brush Models\\Props\\Ground.smf 0 0 0\n";

struct Scene {
    const char* name;
    int32_t columns;
    int32_t height;
    float spacing;
    bool sleeps;
    float seconds;  // 0: one sub-step an iteration, after a second to settle
};

const Scene SCENES[] = {
    {"awake50", 50, 1, 6.0f, false, 0.0f},
    {"pile200", 40, 5, 6.0f, true, 2.0f},
    {"floor1000", 1000, 1, 6.0f, true, 2.0f},
};

// Counts the physics library's complaints of the exact solver.
class SolverLog : public LogSink {
public:
    SolverLog() { SetMainLogSink(this); }
    ~SolverLog() override { ResetMainLogSink(); }
    void Write(const char* text) override
    {
        errors += std::string(text).find("LCP internal error") != std::string::npos;
    }
    int errors = 0;
};

struct Outcome {
    int fallen = 0;  // the most crates below the floor after a run
    int errors = 0;  // the solver's complaints per run (or in all for awake50)
};
std::map<std::string, Outcome> g_outcomes;

const PhysicsDesc& Crate(GameWorld& game)
{
    static PhysicsDesc crate;
    static bool read = false;
    if (!read) {
        std::string error;
        read = game.Describe(CRATE_PHYSICS, crate, error);
        if (!read)
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    return crate;
}

// The start positions of a scene's crates: GameWorld::Pile's.
std::vector<Vec3> StartPositions(const Scene& scene)
{
    std::vector<Vec3> at;
    int32_t perRow = 1;
    while (perRow * perRow < scene.columns)
        ++perRow;
    const float start = -0.5f * scene.spacing * static_cast<float>(perRow - 1);
    for (int32_t c = 0; c < scene.columns; ++c)
        for (int32_t k = 0; k < scene.height; ++k)
            at.push_back(Vec3{start + scene.spacing * static_cast<float>(c % perRow),
                              0.5f * CRATE_SIDE + (CRATE_SIDE + 0.05f) * static_cast<float>(k),
                              start + scene.spacing * static_cast<float>(c / perRow)});
    return at;
}

int Fallen(const std::vector<Vec3>& positions)
{
    int n = 0;
    for (const Vec3& p : positions)
        n += p.y < 0.4f * CRATE_SIDE;
    return n;
}

// Sub-steps, and the awake bodies and their joints summed over them.
struct Tally {
    long steps = 0;
    long awake = 0;
    long joints = 0;
};

// The library's contact joints of a world: each counted at both its bodies.
long libraryJoints(PhysicsWorld* world)
{
    long n = 0;
    for (PhysicsBody* body = world ? world->GetFirstBody() : nullptr; body; body = body->m_pNextInWorld)
        n += body->GetJointCount();
    return n;
}

// --- the layer

struct LayerScene {
    GameWorld game;
    std::vector<GameWorld::Body> bodies;

    bool Make(const Scene& scene)
    {
        std::string error;
        if (!game.Start(VASK_TEST_BIN_DIR, error) || !game.Load(YARD_LEVEL, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        const PhysicsDesc& crate = Crate(game);
        bodies = game.Pile(crate, 0.0f, 0.0f, scene.columns, scene.height, scene.spacing);
        if (!scene.sleeps) {
            // Averages below 0 never come.
            for (const GameWorld::Body& b : bodies)
                b.object->m_Body.m_fLinearThreshold = b.object->m_Body.m_fAngularThreshold = -1.0f;
        }
        return true;
    }
    void Step(float seconds)
    {
        const int steps = static_cast<int>(seconds / SUB_STEP + 0.5f);
        for (int i = 0; i < steps; ++i) {
            m_fTime += SUB_STEP;
            game.world.Update(m_fTime, SUB_STEP, WORLD_UPDATE_PHYSICS | WORLD_UPDATE_NODES);
            ++tally.steps;
            tally.joints += libraryJoints(game.world.GetPhysics().m_opDynamicsWorld.get());
            for (const GameWorld::Body& b : bodies)
                tally.awake += !b.object->m_Body.IsDisabled();
        }
    }
    Tally tally;
    std::vector<Vec3> Positions() const
    {
        std::vector<Vec3> at;
        for (const GameWorld::Body& b : bodies)
            at.push_back(b.object->m_Body.GetPosition());
        return at;
    }

private:
    float m_fTime = 0.0f;
};

// --- bare ODE

const float GROUND_VERTICES[12] = {-200.0f, 0.0f, -200.0f, -200.0f, 0.0f, 200.0f,
                                   200.0f,  0.0f, 200.0f,  200.0f,  0.0f, -200.0f};
const dTriIndex GROUND_INDICES[6] = {0, 1, 2, 0, 2, 3};

// The floor a triangle mesh of the ground's two triangles, or with
// OdePlaneScene ODE's plane, the cheapest floor it has.
struct OdeScene {
    explicit OdeScene(bool floorIsPlane = false) : plane(floorIsPlane) {}

    bool plane;
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID contacts = nullptr;
    dTriMeshDataID meshData = nullptr;
    dGeomID floor = nullptr;
    std::vector<dBodyID> bodies;
    std::unique_ptr<PhysicsBody[]> rests;
    bool sleeps = false;
    dSurfaceParameters surface{};

    ~OdeScene()
    {
        if (space)
            dSpaceDestroy(space);
        if (meshData)
            dGeomTriMeshDataDestroy(meshData);
        if (contacts)
            dJointGroupDestroy(contacts);
        if (world)
            dWorldDestroy(world);
    }

    void Make(const Scene& scene, const PhysicsDesc& crate)
    {
        InitPhysicsLibrary();
        world = dWorldCreate();
        dWorldSetGravity(world, 0.0, ph_gravity.GetFloat(), 0.0);
        dWorldSetERP(world, ph_erp.GetFloat());
        dWorldSetCFM(world, 1e-5);
        dWorldSetContactMaxCorrectingVel(world, FLT_MAX);
        dWorldSetContactSurfaceLayer(world, 0.0);
        space = dHashSpaceCreate(nullptr);
        contacts = dJointGroupCreate(0);
        if (plane) {
            floor = dCreatePlane(space, 0.0, 1.0, 0.0, 0.0);
        } else {
            // The ground model's two triangles, faces up.
            meshData = dGeomTriMeshDataCreate();
            dGeomTriMeshDataBuildSingle(meshData, GROUND_VERTICES, 3 * sizeof(float), 4, GROUND_INDICES, 6,
                                        3 * sizeof(dTriIndex));
            floor = dCreateTriMesh(space, meshData, nullptr, nullptr, nullptr);
        }
        surface.mode = static_cast<int>(ToLibraryContactMode(crate.contact.mode));
        surface.mu = crate.contact.friction;
        surface.soft_erp = crate.contact.softErp;
        surface.bounce = crate.contact.bounce;
        surface.bounce_vel = crate.contact.bounceVelocity;
        dMass mass;
        ToLibraryMass(crate.mass, mass);
        sleeps = scene.sleeps;
        const std::vector<Vec3> positions = StartPositions(scene);
        rests.reset(new PhysicsBody[positions.size()]);
        for (size_t i = 0; i < positions.size(); ++i) {
            const Vec3& at = positions[i];
            dBodyID body = dBodyCreate(world);
            dBodySetMass(body, &mass);
            dBodySetPosition(body, at.x, at.y, at.z);
            rests[i].m_fLinearThreshold = crate.disableVelocity;
            rests[i].m_fAngularThreshold = crate.disableAngularVelocity;
            dGeomID box = dCreateBox(space, crate.box.m_Sides.x, crate.box.m_Sides.y, crate.box.m_Sides.z);
            dGeomSetBody(box, body);
            bodies.push_back(body);
        }
    }

    static void Near(void* data, dGeomID a, dGeomID b)
    {
        OdeScene& s = *static_cast<OdeScene*>(data);
        dBodyID first = dGeomGetBody(a);
        dBodyID second = dGeomGetBody(b);
        // Resting bodies are left alone, as the layer leaves them.
        if ((!first || !dBodyIsEnabled(first)) && (!second || !dBodyIsEnabled(second)))
            return;
        dContactGeom found[8];
        const int n = dCollide(a, b, 8, found, sizeof(dContactGeom));
        for (int i = 0; i < n; ++i) {
            dContact contact{};
            contact.surface = s.surface;
            contact.geom = found[i];
            dJointAttach(dJointCreateContact(s.world, s.contacts, &contact), first, second);
        }
    }

    void Step(float seconds)
    {
        const int steps = static_cast<int>(seconds / SUB_STEP + 0.5f);
        for (int i = 0; i < steps; ++i) {
            dJointGroupEmpty(contacts);
            dSpaceCollide(space, this, Near);
            dWorldStep(world, SUB_STEP);
            if (sleeps)
                RestTest();
            ++tally.steps;
            for (dBodyID body : bodies) {
                tally.awake += dBodyIsEnabled(body) != 0;
                tally.joints += dBodyGetNumJoints(body);
            }
        }
    }
    Tally tally;
    // The game's rest test (PhysicsBody::AutoDisableTest) on the awake
    // bodies' velocities, kept in a body of the layer that stays out of any
    // world.
    void RestTest()
    {
        for (size_t i = 0; i < bodies.size(); ++i) {
            if (!dBodyIsEnabled(bodies[i]))
                continue;
            const dReal* v = dBodyGetLinearVel(bodies[i]);
            const dReal* w = dBodyGetAngularVel(bodies[i]);
            PhysicsBody& rest = rests[i];
            rest.SetLinearVel(Vec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
            rest.SetAngularVel(Vec3{static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])});
            if (rest.AutoDisableTest(SUB_STEP))
                dBodyDisable(bodies[i]);
        }
    }
    std::vector<Vec3> Positions() const
    {
        std::vector<Vec3> at;
        for (dBodyID body : bodies) {
            const dReal* p = dBodyGetPosition(body);
            at.push_back(Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        }
        return at;
    }
};

struct OdePlaneScene : OdeScene {
    OdePlaneScene() : OdeScene(true) {}
};

template <typename Side>
void RunScene(benchmark::State& state, const Scene& scene, const std::string& key)
{
    SolverLog log;
    Outcome outcome;
    Tally tally;
    int runs = 0;
    if (scene.seconds == 0.0f) {
        Side side;
        if constexpr (std::is_same_v<Side, LayerScene>) {
            if (!side.Make(scene)) {
                state.SkipWithError("no scene");
                return;
            }
        } else {
            GameWorld game;
            std::string error;
            if (!game.Start(VASK_TEST_BIN_DIR, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            side.Make(scene, Crate(game));
        }
        side.Step(1.0f);
        side.tally = Tally{};
        for (auto _ : state)
            side.Step(SUB_STEP);
        outcome.fallen = Fallen(side.Positions());
        tally = side.tally;
    } else {
        for (auto _ : state) {
            state.PauseTiming();
            {
                Side side;
                bool made = true;
                if constexpr (std::is_same_v<Side, LayerScene>) {
                    made = side.Make(scene);
                } else {
                    GameWorld game;
                    std::string error;
                    made = game.Start(VASK_TEST_BIN_DIR, error);
                    if (made)
                        side.Make(scene, Crate(game));
                }
                if (!made) {
                    state.SkipWithError("no scene");
                    state.ResumeTiming();
                    break;
                }
                state.ResumeTiming();
                side.Step(scene.seconds);
                state.PauseTiming();
                ++runs;
                outcome.fallen = std::max(outcome.fallen, Fallen(side.Positions()));
                tally = side.tally;
            }
            state.ResumeTiming();
        }
    }
    outcome.errors = log.errors / std::max(runs, 1);
    state.counters["fallen"] = outcome.fallen;
    if (tally.steps > 0) {
        state.counters["awake"] = static_cast<double>(tally.awake) / static_cast<double>(tally.steps);
        state.counters["joints"] = static_cast<double>(tally.joints) / static_cast<double>(tally.steps);
    }
    g_outcomes[key] = outcome;
}

// The closing table: CPU time per iteration of each side, the ratio, and what
// fell or made the solver complain.
void PrintComparison(const VaskBench::CpuTimeRatios& times)
{
    std::printf("\n%-10s %-9s %10s %10s %7s  %s\n", "scene", "ode floor", "layer ms", "ode ms", "ratio",
                "fallen / solver errors: layer, ode");
    for (const Scene& scene : SCENES) {
        const std::string layer = std::string("layer/") + scene.name;
        const double a = times.Seconds(layer) * 1000.0;
        for (const char* side : {"ode", "ode-plane"}) {
            const std::string ode = std::string(side) + "/" + scene.name;
            const double b = times.Seconds(ode) * 1000.0;
            if (a <= 0.0 || b <= 0.0)
                continue;
            std::printf("%-10s %-9s %10.3f %10.3f %7.2f  %d / %d, %d / %d\n", scene.name,
                        side == std::string("ode") ? "mesh" : "plane", a, b, a / b, g_outcomes[layer].fallen,
                        g_outcomes[layer].errors, g_outcomes[ode].fallen, g_outcomes[ode].errors);
        }
    }
}

// The three sides of every scene registered, the closing table after the runs.
class OdeComparison : public VaskBench::ProgramStep {
public:
    bool SetUp() override
    {
        for (const Scene& scene : SCENES) {
            const std::string layer = std::string("layer/") + scene.name;
            const std::string ode = std::string("ode/") + scene.name;
            benchmark::RegisterBenchmark(layer.c_str(), [&scene, layer](benchmark::State& state) {
                RunScene<LayerScene>(state, scene, layer);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(ode.c_str(), [&scene, ode](benchmark::State& state) {
                RunScene<OdeScene>(state, scene, ode);
            })->Unit(benchmark::kMillisecond);
            const std::string plane = std::string("ode-plane/") + scene.name;
            benchmark::RegisterBenchmark(plane.c_str(), [&scene, plane](benchmark::State& state) {
                RunScene<OdePlaneScene>(state, scene, plane);
            })->Unit(benchmark::kMillisecond);
        }
        return true;
    }
    void Report(const VaskBench::CpuTimeRatios& times) override { PrintComparison(times); }
} s_OdeComparison;

}  // namespace
