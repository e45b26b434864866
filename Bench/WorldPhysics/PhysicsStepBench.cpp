// The physics step on the test level: one dynamic sub-step with 50 and 200
// boxes resting on a floor (contacts gathered, generated and joined, the
// world stepped, the nodes moved), contact generation against 96
// candidates, and the same boxes stepped by the bare physics library with
// its own box-plane collision. The program prints how many times the
// library alone the layer's sub-step costs, from CPU time.
#include "BenchMain.h"
#include "WorldPhysics/TestLevel.h"

#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <memory>
#include <vector>

namespace {

using namespace PhysicsTest;


// The boxes of a scene: a grid of 2-unit boxes, 3 apart, resting on y = 0.
Vec3 BoxPosition(int i)
{
    const int row = 16;
    return Vec3{3.0f * (i % row) - 24.0f, 0.99f, 3.0f * (i / row) - 24.0f};
}

struct LayerScene {
    explicit LayerScene(int boxes)
    {
        level.AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
        for (int i = 0; i < boxes; ++i) {
            TestLevel::Box box = level.AddBox(BoxPosition(i), Vec3{2.0f, 2.0f, 2.0f});
            // They never come to rest, so every sub-step handles them all.
            box.object->m_Body.m_fLinearThreshold = -1.0f;
            box.object->m_Body.m_fAngularThreshold = -1.0f;
            bodies.push_back(&box.object->m_Body);
        }
        // Warm-up: the pools and the library's memory reach their size.
        for (int i = 0; i < 20; ++i)
            Step();
    }
    void Step()
    {
        level.Frame(SUB_STEP);
        // Not even the five-minute limit of the rest test puts them to sleep.
        if (++steps % 1000 == 0)
            for (PhysicsBody* body : bodies)
                body->m_fAutoDisableTime = 0.0f;
    }
    TestLevel level;
    std::vector<PhysicsBody*> bodies;
    int steps = 0;
};

struct BareScene {
    explicit BareScene(int boxes)
    {
        InitPhysicsLibrary();
        world = dWorldCreate();
        space = dSimpleSpaceCreate(nullptr);
        group = dJointGroupCreate(0);
        dWorldSetGravity(world, 0.0, -90.0, 0.0);
        dWorldSetERP(world, 0.2);
        dWorldSetCFM(world, 1e-5);
        dCreatePlane(space, 0.0, 1.0, 0.0, 0.0);
        for (int i = 0; i < boxes; ++i) {
            dBodyID body = dBodyCreate(world);
            dMass mass;
            dMassSetBox(&mass, 0.1, 2.0, 2.0, 2.0);
            dBodySetMass(body, &mass);
            const Vec3 p = BoxPosition(i);
            dBodySetPosition(body, p.x, p.y, p.z);
            dGeomID geom = dCreateBox(space, 2.0, 2.0, 2.0);
            dGeomSetBody(geom, body);
        }
        for (int i = 0; i < 20; ++i)
            Step();
    }
    ~BareScene()
    {
        dJointGroupDestroy(group);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }
    static void Near(void* data, dGeomID a, dGeomID b)
    {
        auto* scene = static_cast<BareScene*>(data);
        dContact contacts[32];
        const int n = dCollide(a, b, 32, &contacts[0].geom, sizeof(dContact));
        for (int k = 0; k < n; ++k) {
            contacts[k].surface.mode = dContactSoftERP | dContactBounce;
            contacts[k].surface.mu = 100.0;
            contacts[k].surface.soft_erp = 0.175;
            contacts[k].surface.bounce = 0.1;
            contacts[k].surface.bounce_vel = 1.0;
            dJointID joint = dJointCreateContact(scene->world, scene->group, &contacts[k]);
            dJointAttach(joint, dGeomGetBody(a), dGeomGetBody(b));
        }
    }
    void Step()
    {
        dJointGroupEmpty(group);
        dSpaceCollide(space, this, Near);
        dWorldStep(world, SUB_STEP);
    }
    dWorldID world;
    dSpaceID space;
    dJointGroupID group;
};

void BM_LayerSubStep(benchmark::State& state)
{
    LayerScene scene(static_cast<int>(state.range(0)));
    for (auto _ : state)
        scene.Step();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayerSubStep)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_BareLibrarySubStep(benchmark::State& state)
{
    BareScene scene(static_cast<int>(state.range(0)));
    for (auto _ : state)
        scene.Step();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareLibrarySubStep)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// A box probe over 48 floor pieces and 48 boxes: 96 candidates.
void BM_GenerateContacts96(benchmark::State& state)
{
    TestLevel level;
    for (int i = 0; i < 48; ++i) {
        const float x = static_cast<float>(i % 8) * 2.0f - 8.0f, z = static_cast<float>(i / 8) * 2.0f - 6.0f;
        level.AddFloor(0.0f, x, z, x + 2.0f, z + 2.0f);
        level.AddBox(Vec3{x + 1.0f, 2.0f, z + 1.0f}, Vec3{1.0f, 1.0f, 1.0f});
    }
    Matrix placed;
    placed.SetIdentity();
    placed.m[13] = 1.5f;
    CollisionBox probe(Vec3{17.0f, 3.0f, 13.0f});
    probe.m_World = &placed;
    static CollisionContact contacts[1024];
    static Node* nodes[1024];
    int32_t candidates = 0;
    int32_t made = 0;
    for (auto _ : state) {
        candidates = level.physics.GatherShapeCandidates(&probe, 0xFFFFFFFF, false, nullptr);
        made = level.physics.GenerateContacts(&probe, contacts, 1024, 1, false, nullptr, nodes, 0, nullptr);
        benchmark::DoNotOptimize(made);
    }
    state.counters["candidates"] = candidates;
    state.counters["contacts"] = made;
}
BENCHMARK(BM_GenerateContacts96)->Unit(benchmark::kMicrosecond);

const VaskBench::Comparison s_SubStep50("Sub-step with 50 boxes, the layer against the bare library",
                                        "BM_LayerSubStep/50", "BM_BareLibrarySubStep/50");
const VaskBench::Comparison s_SubStep200("Sub-step with 200 boxes, the layer against the bare library",
                                         "BM_LayerSubStep/200", "BM_BareLibrarySubStep/200");

}  // namespace
