// The layer over the physics library: worlds and their contact pool, mode
// names, masses, bodies kept by their owners, the rest test and joints.
#include "Physics/PhysicsBody.h"
#include "Physics/PhysicsLibrary.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ode/ode.h>
#include <vector>

namespace {

using namespace Vask;

// Runs the wrapper over ODE with worlds, bodies and joints that live on the test's stack. A body
// keeps its own state and lends it to a world from Register until Unregister or the end of that
// world; contacts come from a pool of the world and last until the next reset. Most tests set up a
// state, step the world and compare positions, velocities or counts with values worked out by
// hand. The rest tests step nothing: they set velocities and call the body's test directly.
Vec3 Sub(const Vec3& a, const Vec3& b)
{
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}

// ---------------------------------------------------------------------------
// Worlds and contacts

TEST(PhysicsWorldTest, NewWorldHasTheGameDefaults)
{
    PhysicsWorld world;
    EXPECT_FLOAT_EQ(world.GetERP(), 0.2f);
    EXPECT_FLOAT_EQ(world.GetCFM(), 1e-5f);
    EXPECT_EQ(world.GetQuickStepIterations(), 25);
    EXPECT_EQ(world.GetContactMaxCorrectingVel(), FLT_MAX);
    EXPECT_EQ(world.GetContactSurfaceLayer(), 0.0f);
    const Vec3 g = world.GetGravity();
    EXPECT_EQ(g.x, 0.0f);
    EXPECT_EQ(g.y, 0.0f);
    EXPECT_EQ(g.z, 0.0f);
}

TEST(PhysicsWorldTest, ContactPoolGrowsPastItsStartingSizeKeepsItsRecordsAndResets)
{
    // Two full blocks and one record more force the pool to grow twice, to three blocks.
    constexpr int32_t BLOCK = PhysicsWorld::CONTACT_POOL_SIZE;
    PhysicsWorld world;
    PhysicsBody body;
    body.Register(&world);
    EXPECT_EQ(world.GetContactPoolCapacity(), BLOCK);
    std::vector<ContactJoint*> handed;
    for (int i = 0; i < 2 * BLOCK + 1; ++i) {
        ContactJoint* contact = world.AllocContactJoint();
        ASSERT_NE(contact, nullptr) << i;
        EXPECT_EQ(contact->mode, 0u);
        contact->normal = Vec3{0.0f, 1.0f, 0.0f};
        // The index stored as depth marks each record, so that a record overwritten or moved
        // during growth shows up below.
        contact->depth = static_cast<float>(i);
        contact->Attach(&body, nullptr);
        handed.push_back(contact);
    }
    EXPECT_EQ(world.GetContactJointCount(), 2 * BLOCK + 1);
    EXPECT_EQ(world.GetContactPoolCapacity(), 3 * BLOCK);
    // No record moved as the pool grew.
    for (int i = 0; i < 2 * BLOCK + 1; ++i) {
        EXPECT_EQ(&world.GetContactJoint(i), handed[i]) << i;
        EXPECT_EQ(handed[i]->depth, static_cast<float>(i));
    }
    world.ResetContactJoints();
    EXPECT_EQ(world.GetContactJointCount(), 0);
    // After a reset the pool hands out its records from the first again, so pointers from before
    // the reset must not be used any more.
    EXPECT_EQ(world.AllocContactJoint(), handed[0]);
    EXPECT_EQ(world.GetContactJointCount(), 1);
    EXPECT_EQ(world.GetContactPoolCapacity(), 3 * BLOCK) << "the blocks stay for the next sub-steps";
}

TEST(PhysicsWorldTest, ContactJointsJoinBodiesForOneSubStep)
{
    PhysicsWorld world;
    PhysicsBody a, b, stranger;
    a.Register(&world);
    b.Register(&world);
    // This world is declared after the body registered with it and so is destroyed first; that is
    // allowed, since a world hands its bodies back.
    PhysicsWorld other;
    stranger.Register(&other);
    ContactJoint* contact = world.AllocContactJoint();
    contact->normal = Vec3{0.0f, 1.0f, 0.0f};
    contact->Attach(&a, &b);
    EXPECT_TRUE(AreBodiesConnected(&a, &b));
    // A body of another world counts as none.
    world.AllocContactJoint()->Attach(&a, &stranger);
    EXPECT_FALSE(AreBodiesConnected(&a, &stranger));
    world.ResetContactJoints();
    EXPECT_FALSE(AreBodiesConnected(&a, &b));
}

TEST(PhysicsWorldTest, ModesMapToTheLibraryByName)
{
    struct Case {
        uint32_t game;
        uint32_t library;
    };
    // The expected values are the library's own constants, so the test holds whatever bits they
    // have. In the last mixed case 0x319D is 0x301C plus 0x181: the two slip bits 0x80 and 0x100,
    // and 0x1 for mu2. A bit without a counterpart, 0x800, is dropped.
    const Case cases[] = {
        {CONTACT_MU2, dContactMu2},
        {CONTACT_FDIR1, dContactFDir1},
        {CONTACT_BOUNCE, dContactBounce},
        {CONTACT_SOFT_ERP, dContactSoftERP},
        {CONTACT_SOFT_CFM, dContactSoftCFM},
        {CONTACT_MOTION1 | CONTACT_MOTION2, dContactMotion1 | dContactMotion2},
        {0x80, dContactSlip1},
        {0x100, dContactSlip2},
        {0x3000, dContactApprox1},
        {0x1000, dContactApprox1_1},
        {0x301C, dContactApprox1 | dContactSoftCFM | dContactSoftERP | dContactBounce},
        {0x319D, dContactApprox1 | dContactSlip1 | dContactSlip2 | dContactSoftCFM | dContactSoftERP |
                     dContactBounce | dContactMu2},
        {0x800, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToLibraryContactMode(c.game), c.library) << std::hex << c.game;
}

// Counts the library's allocations.
long g_LibraryAllocations = 0;
// Memory from here is released by CountingFree, so the two must stay in the same malloc family.
void* CountingAlloc(dsizeint size)
{
    ++g_LibraryAllocations;
    return std::malloc(size);
}
// Growing a block counts as an allocation too, as it would cost time in a sub-step. The old size
// is not needed by realloc.
void* CountingRealloc(void* p, dsizeint, dsizeint size)
{
    ++g_LibraryAllocations;
    return std::realloc(p, size);
}
void CountingFree(void* p, dsizeint)
{
    std::free(p);
}

TEST(PhysicsWorldTest, SubStepsAllocateNothingAfterTheFirst)
{
    // 150 bodies with 4 contacts each: more than the pool's starting size.
    constexpr int BODIES = 150;
    // The handlers go in before the world exists and come out after the inner block has destroyed
    // it, so that no memory is taken by one set of handlers and freed by another.
    dSetAllocHandler(CountingAlloc);
    dSetReallocHandler(CountingRealloc);
    dSetFreeHandler(CountingFree);
    {
        PhysicsWorld world;
        world.SetGravity(Vec3{0.0f, -90.0f, 0.0f});
        PhysicsMass mass;
        MassSetBox(mass, 1.0f, 1.0f, 1.0f, 1.0f);
        // Declared after the world, so the bodies are destroyed while it is still alive.
        std::unique_ptr<PhysicsBody[]> bodies(new PhysicsBody[BODIES]);
        for (int i = 0; i < BODIES; ++i) {
            bodies[i].SetMass(mass);
            bodies[i].SetPosition(Vec3{2.0f * i, 0.5f, 0.0f});
            bodies[i].Register(&world);
        }
        long steady = 0;
        int32_t capacity = 0;
        for (int step = 0; step < 40; ++step) {
            // Taken before the reset, so the count covers the whole sub-step: reset, contacts and
            // solver.
            const long before = g_LibraryAllocations;
            // The first four steps may allocate. By then both solvers have run twice and the pool
            // has its full size for 600 contacts.
            if (step == 4)
                capacity = world.GetContactPoolCapacity();
            world.ResetContactJoints();
            for (int i = 0; i < BODIES; ++i) {
                for (int k = 0; k < 4; ++k) {
                    ContactJoint* contact = world.AllocContactJoint();
                    contact->mode = CONTACT_SOFT_ERP | CONTACT_BOUNCE;
                    contact->mu = 100.0f;
                    contact->softErp = 0.2f;
                    // The two bits of k choose the corner under the box: k = 1 gives x + 0.5 and z
                    // - 0.5, k = 2 gives x - 0.5 and z + 0.5.
                    contact->position = Vec3{2.0f * i + (k & 1) - 0.5f, 0.0f, (k >> 1) - 0.5f};
                    contact->normal = Vec3{0.0f, 1.0f, 0.0f};
                    contact->depth = 0.01f;
                    contact->Attach(&bodies[i], nullptr);
                }
            }
            // Alternating the solvers makes sure that neither allocates once warmed up.
            if (step % 2)
                world.QuickStep(1.0f / 95.0f, 7);
            else
                world.Step(1.0f / 95.0f);
            if (step >= 4)
                steady += g_LibraryAllocations - before;
        }
        EXPECT_EQ(steady, 0);
        EXPECT_EQ(world.GetContactPoolCapacity(), capacity);
        EXPECT_GT(capacity, PhysicsWorld::CONTACT_POOL_SIZE);
    }
    dSetAllocHandler(nullptr);
    dSetReallocHandler(nullptr);
    dSetFreeHandler(nullptr);
}

TEST(PhysicsWorldTest, DestroyingAWorldHandsEveryBodyBackToItsOwner)
{
    // The body is declared outside the block so that it outlives the world.
    PhysicsBody body;
    body.SetPosition(Vec3{0.0f, 10.0f, 0.0f});
    {
        PhysicsWorld world;
        world.SetGravity(Vec3{0.0f, -10.0f, 0.0f});
        body.Register(&world);
        for (int i = 0; i < 10; ++i)
            world.Step(0.1f);
        EXPECT_EQ(world.GetBodyCount(), 1);
    }
    EXPECT_FALSE(body.IsRegistered());
    // Ten steps of 0.1 s at -10 give a speed of -10. The speed is updated before the position, so
    // the fall is 0.1 x (1 + 2 + ... + 10) = 5.5 and the body ends near 4.5, below the exact 5.
    EXPECT_NEAR(body.GetLinearVel().y, -10.0f, 1e-4f);
    EXPECT_LT(body.GetPosition().y, 5.0f);
}

// ---------------------------------------------------------------------------
// Masses

TEST(PhysicsMassTest, BadMassesBecomeAUnitMassWithAWarningNeverAnAbort)
{
    struct Case {
        const char* name;
        void (*make)(PhysicsMass&);
        bool usable;
    };
    // The cases cover what a mass can get wrong: zero, negative and NaN sizes, a bad axis, and an
    // inertia that is flat along one axis. An off-centre mass is fine, because the body handles
    // the offset itself.
    const Case cases[] = {
        {"box", [](PhysicsMass& m) { MassSetBox(m, 1.0f, 1.0f, 2.0f, 3.0f); }, true},
        {"box without sides", [](PhysicsMass& m) { MassSetBox(m, 1.0f, 0.0f, 0.0f, 0.0f); }, false},
        {"zero density", [](PhysicsMass& m) { MassSetBox(m, 0.0f, 1.0f, 1.0f, 1.0f); }, false},
        {"negative side", [](PhysicsMass& m) { MassSetBox(m, 1.0f, -1.0f, 1.0f, 1.0f); }, false},
        {"NaN radius", [](PhysicsMass& m) { MassSetSphere(m, 1.0f, std::nanf("")); }, false},
        {"bad capsule axis", [](PhysicsMass& m) { MassSetCappedCylinder(m, 1.0f, 5, 1.0f, 2.0f); }, false},
        {"zero box adjusted to 1",
         [](PhysicsMass& m) {
             MassSetBox(m, 1.0f, 0.0f, 0.0f, 0.0f);
             // Scaling cannot repair a mass of zero, so this one stays unusable.
             MassAdjust(m, 1.0f);
         },
         false},
        {"off centre", [](PhysicsMass& m) {
             MassSetBox(m, 1.0f, 1.0f, 1.0f, 1.0f);
             MassTranslate(m, 2.0f, 0.0f, 0.0f);
         },
         true},
        {"flat inertia", [](PhysicsMass& m) {
             MassSetUnit(m);
             // The inertia is stored in rows of four, so index 5 is row 1, column 1: the moment
             // about y.
             m.I[5] = 0.0f;
         },
         false},
    };
    PhysicsWorld world;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsMass mass;
        c.make(mass);
        EXPECT_EQ(IsMassUsable(mass), c.usable);
        PhysicsBody body;
        body.Register(&world);
        VaskTest::LogCapture log;
        body.SetMass(mass);
        // The warning has to come for the unusable masses and stay away for the good ones.
        EXPECT_EQ(log.Contains("WARNING: Unusable body mass"), !c.usable);
        EXPECT_GT(body.GetMass().mass, 0.0f);
        if (!c.usable) {
            EXPECT_EQ(body.GetMass().mass, 1.0f);
        }
        // A bad mass that got through to the library would show here, as an abort or as a position
        // that is not finite.
        world.Step(0.01f);
        EXPECT_TRUE(std::isfinite(body.GetPosition().y));
    }
}

TEST(PhysicsMassTest, AdjustScalesTheInertiaWithTheMass)
{
    PhysicsMass m;
    MassSetBox(m, 1.0f, 2.0f, 2.0f, 2.0f);
    // Density 1 times 2 x 2 x 2 gives 8; adjusting to 5 scales each moment by 5/8.
    EXPECT_FLOAT_EQ(m.mass, 8.0f);
    const float inertia = m.I[0];
    MassAdjust(m, 5.0f);
    EXPECT_FLOAT_EQ(m.mass, 5.0f);
    EXPECT_FLOAT_EQ(m.I[0], inertia * 5.0f / 8.0f);
    // A target of zero is ignored and leaves the mass as it was.
    MassAdjust(m, 0.0f);
    EXPECT_FLOAT_EQ(m.mass, 5.0f);
}

// ---------------------------------------------------------------------------
// Bodies

TEST(PhysicsBodyTest, OffCentreBodyTurnsAboutItsCentreOfMass)
{
    PhysicsWorld world;
    PhysicsMass mass;
    MassSetSphere(mass, 1.0f, 0.5f);
    // This moves the centre of mass 1 along x from the body's origin. Positions and velocities of
    // the body are still those of the origin, so it reports x = 5 while the centre is at 6.
    MassTranslate(mass, 1.0f, 0.0f, 0.0f);
    PhysicsBody body;
    body.SetMass(mass);
    body.SetPosition(Vec3{5.0f, 0.0f, 0.0f});
    body.Register(&world);
    EXPECT_FLOAT_EQ(body.GetMassOffset().x, 1.0f);
    EXPECT_FLOAT_EQ(body.GetPosition().x, 5.0f);
    // Spinning about y, the origin circles the centre (6, 0, 0) at radius 1.
    body.SetAngularVel(Vec3{0.0f, 2.0f, 0.0f});
    // The origin lies at (-1, 0, 0) from the centre, and a spin of 2 about y moves it at (0, 0,
    // 2). Given exactly that velocity the centre stands still; with another it would drift and the
    // circle would not hold.
    body.SetLinearVel(Vec3{0.0f, 0.0f, 2.0f});
    const Vec3 centre{6.0f, 0.0f, 0.0f};
    // 200 steps of 0.01 s at 2 radians per second turn the body by 4 radians, more than half a
    // circle.
    for (int i = 0; i < 200; ++i) {
        world.Step(0.01f);
        const Vec3 origin = body.GetPosition();
        const Vec3 r = Sub(origin, centre);
        ASSERT_NEAR(r.Length(), 1.0f, 1e-3f) << i;
        ASSERT_NEAR(origin.y, 0.0f, 1e-5f);
        // The origin's velocity is tangent to its circle.
        ASSERT_NEAR(body.GetLinearVel().Dot(r), 0.0f, 1e-3f);
    }
    // Leaving the world keeps the pose of the origin.
    const Vec3 before = body.GetPosition();
    body.Unregister();
    EXPECT_NEAR(body.GetPosition().x, before.x, 1e-5f);
    EXPECT_NEAR(body.GetPosition().z, before.z, 1e-5f);
}

TEST(PhysicsBodyTest, SpinningFreeBodyNeverGainsEnergy)
{
    PhysicsWorld world;
    PhysicsMass mass;
    // Three different sides give three different moments, so the spin axis wanders and the
    // gyroscopic term matters; a careless integration of that term gains energy.
    MassSetBox(mass, 1.0f, 1.0f, 2.0f, 4.0f);
    PhysicsBody body;
    body.SetMass(mass);
    body.Register(&world);
    body.SetAngularVel(Vec3{3.0f, 0.2f, 1.0f});
    // Kinetic energy of the rotation, 1/2 w . I w with I in world axes.
    auto energy = [&]() {
        // Three rows of four with an unused fourth column. Reading it down the columns gives the
        // transpose, which takes world axes to body axes, where mass.I is given.
        float R[12];
        body.GetRotationMatrix(R);
        const Vec3 w = body.GetAngularVel();
        // Body-axis angular velocity: R^T w.
        const float b[3] = {R[0] * w.x + R[4] * w.y + R[8] * w.z, R[1] * w.x + R[5] * w.y + R[9] * w.z,
                            R[2] * w.x + R[6] * w.y + R[10] * w.z};
        float e = 0.0f;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                e += 0.5f * b[i] * mass.I[i * 4 + j] * b[j];
        return e;
    };
    const float start = energy();
    float previous = start;
    for (int i = 0; i < 2000; ++i) {
        world.Step(1.0f / 95.0f);
        const float now = energy();
        // The slack is for rounding in a single step. The comparison with the start after the loop
        // has none, so small gains cannot add up unseen.
        ASSERT_LE(now, previous * (1.0f + 1e-4f)) << i;
        previous = now;
    }
    EXPECT_LE(previous, start);
}

TEST(PhysicsBodyTest, KeepOnceSurvivesOneRegistration)
{
    PhysicsWorld world;
    PhysicsBody body;
    body.SetLinearVel(Vec3{1.0f, 2.0f, 3.0f});
    // The flag makes the next registration keep the disabled state and the velocities, and is used
    // up by it.
    body.SetFlags(BODY_DISABLED | BODY_KEEP_ONCE);
    body.Register(&world);
    EXPECT_TRUE(body.IsDisabled());
    EXPECT_EQ(body.GetFlags() & BODY_KEEP_ONCE, 0u);
    EXPECT_FLOAT_EQ(body.GetLinearVel().z, 3.0f);
    // Registering again with the same world does not add the body twice, but without the flag it
    // wakes the body and clears its velocities.
    body.Register(&world);
    EXPECT_FALSE(body.IsDisabled());
    EXPECT_EQ(body.GetLinearVel().z, 0.0f);
    EXPECT_EQ(world.GetBodyCount(), 1);
}

TEST(PhysicsBodyTest, MatrixRoundTrip)
{
    Matrix m;
    Quaternion q;
    // The axis has unit length: 0.36 + 0.64 = 1.
    q.FromAxisAngle(0.7f, 0.0f, 0.6f, 0.8f);
    q.ToMatrix(m);
    m.m[12] = 1.0f;
    m.m[13] = 2.0f;
    m.m[14] = 3.0f;
    PhysicsWorld world;
    // Both states are tried because a registered body has to pass its pose through the library and
    // back.
    for (bool registered : {false, true}) {
        PhysicsBody body;
        if (registered)
            body.Register(&world);
        body.SetFromMatrix(m);
        const Matrix back = body.GetMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(back.m[i], m.m[i], 1e-5f) << i;
    }
}

// The rest test on a body whose velocities the test sets.
class RestTest : public ::testing::Test {
protected:
    void SetUp() override { body.Register(&world); }
    // Runs the test n times; the number of the first test that says "at
    // rest" (from 1), or 0.
    int FirstRest(int n, float dt)
    {
        // Stops at the first rest, so later tests of the same body go on from the state that one
        // left.
        for (int i = 1; i <= n; ++i)
            if (body.AutoDisableTest(dt))
                return i;
        return 0;
    }
    PhysicsWorld world;
    PhysicsBody body;
};

TEST_F(RestTest, BodyAtRestFromItsRegistrationRestsAtItsTwentiethTest)
{
    // The test needs 20 samples before it can judge. It only reports and restarts the timer; the
    // body stays enabled.
    EXPECT_EQ(FirstRest(40, 0.01f), 20);
    EXPECT_EQ(body.m_fAutoDisableTime, 0.0f);
    EXPECT_FALSE(body.IsDisabled());
    // The samples are kept after a rest, so the very next test says so again. AutoDisable is the
    // call that acts on the answer.
    EXPECT_EQ(FirstRest(40, 0.01f), 1);
    EXPECT_TRUE(body.AutoDisable(0.01f));
    EXPECT_TRUE(body.IsDisabled());
}

TEST_F(RestTest, SteadyMoverRestsOnlyAfterFiveMinutes)
{
    body.SetLinearVel(Vec3{2.0f, 0.0f, 0.0f});
    // 100 x 0.01 = 1 < 2: the linear ring never fills.
    const int first = FirstRest(31000, 0.01f);
    // 300 s of 0.01 s tests, give or take the rounding of the float timer.
    EXPECT_GT(first, 29800);
    EXPECT_LT(first, 30200);
    EXPECT_EQ(body.m_fAutoDisableTime, 0.0f);
}

TEST_F(RestTest, ThresholdsOfAngularSpeedAndTime)
{
    struct Case {
        const char* name;
        float angularThreshold;
        float angularSpeed;
        float startTime;
        int rest;          // test number of the first rest within 40, 0 for none
        int32_t samples;   // angular samples held after the last test
    };
    // The ring takes squared angular speeds up to max(threshold, 0.05); the
    // mean then decides against the threshold, loosened after a minute.
    const Case cases[] = {
        {"0.04 passes a threshold of 0.01 into the ring", 0.01f, 0.2f, 0.0f, 0, 20},
        {"0.0625 does not", 0.01f, 0.25f, 0.0f, 0, 0},
        {"mean below the threshold", 0.05f, 0.2f, 0.0f, 20, 20},
        {"after 120 s the threshold counts twice", 0.03f, 0.2f, 120.0f, 20, 20},
        {"before 60 s it does not", 0.03f, 0.2f, 50.0f, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering again empties the rings; otherwise the samples of the first case would still
        // be there in the second, which expects none. The case's values are set after it.
        body.Register(&world);
        body.m_fAngularThreshold = c.angularThreshold;
        body.m_fAutoDisableTime = c.startTime;
        body.SetAngularVel(Vec3{c.angularSpeed, 0.0f, 0.0f});
        EXPECT_EQ(FirstRest(40, 0.01f), c.rest);
        if (c.rest == 0) {
            EXPECT_EQ(body.m_AngularRing.count, c.samples);
        }
    }
}

// ---------------------------------------------------------------------------
// Joints in the owner's storage

TEST(PhysicsJointTest, JointsEnterAndLeaveTheWorldWithoutTheirOwners)
{
    PhysicsWorld world;
    PhysicsBody a, b;
    a.Register(&world);
    b.SetPosition(Vec3{2.0f, 0.0f, 0.0f});
    b.Register(&world);
    PhysicsJoint hinge;
    hinge.Create(&world, PhysicsJoint::HINGE);
    // Attached before the anchor and axis are set, because the library stores both relative to the
    // bodies the joint has at that moment.
    hinge.Attach(&a, &b);
    hinge.SetHingeAnchor(Vec3{1.0f, 0.0f, 0.0f});
    hinge.SetHingeAxis(Vec3{0.0f, 0.0f, 1.0f});
    // A call of the other joint type is ignored, not fatal.
    hinge.SetUniversalAxis1(Vec3{1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(AreBodiesConnected(&a, &b));
    EXPECT_NEAR(hinge.GetHingeAnchor().x, 1.0f, 1e-6f);
    EXPECT_EQ(world.GetJointCount(), 1);
    // Removal takes the joint out of the world, while the object stays with its owner.
    hinge.Remove();
    EXPECT_FALSE(AreBodiesConnected(&a, &b));
    EXPECT_EQ(world.GetJointCount(), 0);

    PhysicsJoint universal;
    universal.Create(&world, PhysicsJoint::UNIVERSAL);
    universal.Attach(&a, &b);
    universal.SetUniversalAnchor(Vec3{1.0f, 0.0f, 0.0f});
    // The two axes of a universal joint have to be perpendicular.
    universal.SetUniversalAxis1(Vec3{0.0f, 1.0f, 0.0f});
    universal.SetUniversalAxis2(Vec3{0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(universal.GetUniversalAxis2().z, 1.0f, 1e-6f);
    // Unregistering a body detaches the joint from it.
    b.Unregister();
    EXPECT_FALSE(AreBodiesConnected(&a, &b));
}

}  // namespace
