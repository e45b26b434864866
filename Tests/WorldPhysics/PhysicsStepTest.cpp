// The physics step: sub-step counts, world settings, stamps and clocks, and
// bodies that fall, bounce and come to rest on the test level.
#include "PhysicsLevel.h"

#include <cmath>

namespace {

using namespace PhysicsTest;

// Keeps the console variables the tests change.
class StepTest : public PhysicsLevel {
protected:
    void SetUp() override { SaveConVars(); }
    void TearDown() override { RestoreConVars(); }

    // Dynamic and ragdoll sub-steps of one call, from the clocks.
    std::pair<int, int> SubSteps(float dt)
    {
        const float a = 1.0f / ph_fps.GetFloat();
        const float b = 1.0f / ph_ragdoll_fps.GetFloat();
        const float d0 = physics.m_fDynamicsClock, r0 = physics.m_fRagdollClock;
        physics.StepPhysics(dt);
        return {static_cast<int>(std::lround((physics.m_fDynamicsClock - d0) / a)),
                static_cast<int>(std::lround((physics.m_fRagdollClock - r0) / b))};
    }
};

TEST_F(StepTest, SubStepCountsForFrameTimes)
{
    physics.EnsureDynamicsWorld();
    struct Case {
        float dt;
        int frames;
        int dynamic;  // over all frames
        int ragdoll;
    };
    const Case cases[] = {
        {0.39f, 1, 37, 19}, {0.4f, 1, 0, 0},   {0.5f, 1, 0, 0},     {0.005f, 2, 0, 0},
        {0.005f, 3, 1, 0},  {0.01f, 5, 4, 2}, {1.0f / 60.0f, 60, 95, 50},
    };
    for (const Case& c : cases) {
        physics.DestroyWorlds();
        physics.EnsureDynamicsWorld();
        int dynamic = 0, ragdoll = 0;
        for (int f = 0; f < c.frames; ++f) {
            const auto [a, b] = SubSteps(c.dt);
            dynamic += a;
            ragdoll += b;
        }
        EXPECT_NEAR(dynamic, c.dynamic, c.frames > 10 ? 1 : 0) << c.dt << " x " << c.frames;
        EXPECT_NEAR(ragdoll, c.ragdoll, c.frames > 10 ? 1 : 0) << c.dt << " x " << c.frames;
    }
}

TEST_F(StepTest, LongFrameRestartsTheClocks)
{
    physics.EnsureDynamicsWorld();
    physics.StepPhysics(0.1f);
    EXPECT_GT(physics.m_fTotalClock, 0.0f);
    physics.StepPhysics(0.4f);
    EXPECT_EQ(physics.m_fTotalClock, 0.0f);
    EXPECT_EQ(physics.m_fDynamicsClock, 0.0f);
    EXPECT_EQ(physics.m_fRagdollClock, 0.0f);
}

TEST_F(StepTest, StoppedRatesNeverLoopForever)
{
    physics.EnsureDynamicsWorld();
    struct Case {
        float fps;
        float ragdollFps;
        int dynamic;
        int ragdoll;
    };
    // A rate of 0, below 0 or undefined stops its worlds; the other goes on.
    const Case cases[] = {{0.0f, 50.0f, 0, 5}, {-95.0f, 50.0f, 0, 5}, {95.0f, -1.0f, 10, 0}, {std::nanf(""), 50.0f, 0, 5}};
    for (const Case& c : cases) {
        physics.DestroyWorlds();
        physics.EnsureDynamicsWorld();
        ph_fps.SetFloat(c.fps);
        ph_ragdoll_fps.SetFloat(c.ragdollFps);
        const uint32_t before = physics.m_dwSubStep;
        physics.StepPhysics(0.11f);
        EXPECT_EQ(static_cast<int>(physics.m_dwSubStep - before), std::max(c.dynamic, c.ragdoll)) << c.fps;
        // A stopped world's clock follows the time offered.
        EXPECT_NEAR(physics.m_fDynamicsClock, c.dynamic ? c.dynamic / 95.0f : 0.11f, 1e-5f) << c.fps;
    }
}

TEST_F(StepTest, NothingRunsWithoutADynamicsWorld)
{
    physics.StepPhysics(0.1f);
    EXPECT_EQ(physics.m_fTotalClock, 0.0f);
    EXPECT_EQ(physics.m_dwEventStamp, 0u);
    EXPECT_EQ(physics.m_dwSubStep, 0u);
}

TEST_F(StepTest, WorldsAreConfiguredAtEveryCall)
{
    physics.EnsureVehicleWorld();
    physics.EnsureRagdollWorld();
    ph_gravity.SetFloat(-50.0f);
    ph_ragdoll_cfm.SetFloat(2e-5f);
    physics.StepPhysics(0.0f);
    EXPECT_EQ(physics.m_opDynamicsWorld->GetGravity().y, -50.0f);
    EXPECT_FLOAT_EQ(physics.m_opDynamicsWorld->GetCFM(), 1e-5f);
    EXPECT_EQ(physics.m_opRagdollWorld->GetGravity().y, -50.0f);
    EXPECT_FLOAT_EQ(physics.m_opRagdollWorld->GetCFM(), 2e-5f);
    EXPECT_EQ(physics.m_opVehicleWorld->GetGravity().y, -92.0f);
    EXPECT_FLOAT_EQ(physics.m_opVehicleWorld->GetContactSurfaceLayer(), 0.2f);
    EXPECT_EQ(physics.m_opDynamicsWorld->GetContactSurfaceLayer(), 0.0f);
    EXPECT_EQ(physics.m_opRagdollWorld->GetContactSurfaceLayer(), 0.0f);
}

TEST_F(StepTest, StampsWrapWithoutReachingTheirEnd)
{
    Box box = AddBox(Vec3{0.0f, 50.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    box.object->m_dwLastEventStamp = 77;
    physics.m_dwEventStamp = 0xFFFFFFFEu;
    physics.StepPhysics(0.0f);
    EXPECT_EQ(physics.m_dwEventStamp, 1u);
    EXPECT_EQ(box.object->m_dwLastEventStamp, 0u);
    // The sub-step counter never holds the value a node's shape stamp starts at.
    physics.m_dwSubStep = 0xFFFFFFFEu;
    physics.StepPhysics(0.012f);
    EXPECT_EQ(physics.m_dwSubStep, 0u);
    EXPECT_EQ(physics.GetSubStepStamp(), 0);
}

TEST_F(StepTest, UndefinedFrameTimeLeavesTheClocksUsable)
{
    physics.EnsureDynamicsWorld();
    physics.StepPhysics(std::nanf(""));
    physics.StepPhysics(-1.0f);
    EXPECT_EQ(physics.m_fTotalClock, 0.0f);
    EXPECT_EQ(SubSteps(0.05f).first, 4);
}

TEST_F(StepTest, ClocksStayPreciseForTheLifeOfTheWorld)
{
    // Equal rates: every pass of the sub-step loop is one sub-step of each.
    ph_ragdoll_fps.SetFloat(95.0f);
    physics.EnsureDynamicsWorld();
    auto passes = [&](float dt, int frames) {
        const uint32_t before = physics.m_dwSubStep;
        for (int f = 0; f < frames; ++f)
            physics.StepPhysics(dt);
        return static_cast<int>(physics.m_dwSubStep - before);
    };
    // A world that has run for well over an hour: its clocks come back below
    // an hour and its frames still run their sub-steps.
    physics.m_fTotalClock = physics.m_fDynamicsClock = physics.m_fRagdollClock = 5000.0f;
    EXPECT_EQ(passes(0.05f, 1), 4);
    EXPECT_LT(physics.m_fTotalClock, 1000.0f);
    EXPECT_NEAR(passes(1.0f / 60.0f, 600), 950, 2);
    // A stopped world piles up no backlog: when its rate comes back it runs
    // the sub-steps of one frame, not of the whole pause.
    ph_fps.SetFloat(0.0f);
    ph_ragdoll_fps.SetFloat(0.0f);
    EXPECT_EQ(passes(0.1f, 600), 0);
    ph_fps.SetFloat(95.0f);
    ph_ragdoll_fps.SetFloat(95.0f);
    EXPECT_EQ(passes(0.05f, 1), 4);
}

// ---------------------------------------------------------------------------
// Bodies on the test level

class FallTest : public PhysicsLevel {
protected:
    void SetUp() override { AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f); }
};

TEST_F(FallTest, DroppedBoxComesToRestAndNeverSinks)
{
    Box box = AddBox(Vec3{0.0f, 10.0f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    float lowest = 10.0f;
    int frames = 0;
    for (; frames < 60 * 30 && !box.object->m_Body.IsDisabled(); ++frames) {
        Frame(1.0f / 60.0f);
        lowest = std::min(lowest, box.object->m_Body.GetPosition().y);
    }
    EXPECT_TRUE(box.object->m_Body.IsDisabled());
    EXPECT_LT(frames, 60 * 10);
    // Resting on its face: the centre one half-side above the floor.
    EXPECT_NEAR(box.object->m_Body.GetPosition().y, 1.0f, 0.05f);
    EXPECT_GT(lowest, 0.9f);
    // The node follows its body.
    EXPECT_NEAR(box.node->GetWorldPosition().y, box.object->m_Body.GetPosition().y, 1e-4f);
    // At rest it stays where it is.
    const float rest = box.object->m_Body.GetPosition().y;
    for (int f = 0; f < 120; ++f)
        Frame(1.0f / 60.0f);
    EXPECT_EQ(box.object->m_Body.GetPosition().y, rest);
}

TEST_F(FallTest, EnergyNeverGrowsOverBounces)
{
    Box box = AddBox(Vec3{0.0f, 20.0f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    box.object->m_Contact = ContactParams{CONTACT_SOFT_ERP | CONTACT_BOUNCE, 100.0f, 0.175f, 0.6f, 1.0f};
    const float g = -ph_gravity.GetFloat();
    auto energy = [&]() {
        const PhysicsBody& body = box.object->m_Body;
        const float v = body.GetLinearVel().Length();
        return 0.5f * v * v + g * (body.GetPosition().y - 1.0f);
    };
    const float start = energy();
    float peak = start;
    int bounces = 0;
    float previousVy = 0.0f;
    for (int f = 0; f < 60 * 5; ++f) {
        Frame(1.0f / 60.0f);
        peak = std::max(peak, energy());
        const float vy = box.object->m_Body.GetLinearVel().y;
        if (previousVy < -1.0f && vy > 1.0f)
            ++bounces;
        previousVy = vy;
    }
    EXPECT_GE(bounces, 2);
    // Per unit mass; a little slack for the penetration correction.
    EXPECT_LE(peak, start * 1.01f);
}

TEST_F(FallTest, BoxSlidingIntoAWallStaysOnItsSide)
{
    AddWall(10.0f, -20.0f, 20.0f, 20.0f);
    AddStep(-20.0f, -5.0f, -12.0f, 5.0f, 3.0f);
    Box box = AddBox(Vec3{0.0f, 1.0f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    box.object->m_Body.SetLinearVel(Vec3{60.0f, 0.0f, 0.0f});
    Box onStep = AddBox(Vec3{-16.0f, 8.0f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    for (int f = 0; f < 60 * 3; ++f) {
        Frame(1.0f / 60.0f);
        ASSERT_LT(box.object->m_Body.GetPosition().x, 10.0f) << f;
    }
    // The second box stands on the step.
    EXPECT_NEAR(onStep.object->m_Body.GetPosition().y, 4.0f, 0.1f);
}

}  // namespace
