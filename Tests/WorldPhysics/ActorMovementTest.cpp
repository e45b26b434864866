// The actor movement: walking, climbing and falling on the test level,
// walls and corners at large time steps, the frame limits, ground events,
// resting actors, push targets, the step-up probe, area triggers, the
// pushing of light brushes and of other actors.
#include "PhysicsLevel.h"

#include "Core/Random.h"

#include <cmath>

namespace {

using namespace PhysicsTest;

// The tests drive PhysicsLevel, either through Walk and Settle or with their own calls of
// ActorFrame and the passes of physics. A move request is a displacement for one frame, not a
// speed: 120 frames of 0.5 carry an actor about 60 units, whatever dt is. Tests that loop over
// cases with different geometry build a TestLevel per case, so nothing of one case stands in the
// way of the next.
class ActorMovementTest : public PhysicsLevel {
protected:
    // Runs frames at dt with the move request each frame.
    void Walk(const Actor& actor, const Vec3& perFrame, int frames, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < frames; ++i) {
            // The request is written again before each frame because a frame uses it up. Set once
            // ahead of the loop, it would move the actor for one frame and leave it standing for
            // the rest.
            actor.physics->m_vMoveRequest = perFrame;
            ActorFrame(dt);
        }
    }
    // Lets the actor fall and settle on whatever is below.
    void Settle(const Actor& actor, int frames = 120) { Walk(actor, Vec3{0.0f, 0.0f, 0.0f}, frames); }

    float Height(const Actor& actor) const { return actor.node->m_vPosition.y; }
    bool OnGround(const Actor& actor) const { return (actor.physics->m_dwFlags & ACTOR_ON_GROUND) != 0; }
};

TEST_F(ActorMovementTest, KeepsItsHeightOverTenThousandSteps)
{
    // One side of the square is 150 frames of 0.5, or 75 units, so the walk stays far from the
    // floor's edges at 1000 and cannot lose the ground there.
    AddFloor(0.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f);
    const Actor actor = AddActor(Vec3{0.0f, 2.0f, 0.0f});
    Settle(actor);
    ASSERT_TRUE(OnGround(actor));
    const float rest = Height(actor);
    EXPECT_NEAR(rest, 0.0f, 0.01f);
    // Walk a square, half a unit a step, with some frames standing still.
    const Vec3 directions[4] = {{0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, {-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.5f}};
    float lowest = rest, highest = rest;
    // A round is five legs of 150 frames, 750 in all, and 14 rounds make 10500 steps. The count
    // must stay a multiple of 750, or the walk stops partway round and the position checks at the
    // end fail.
    for (int step = 0; step < 14 * 750; ++step) {
        // Legs 0 to 3 are the sides of the square and leg 4 stands still. Step 160 gives leg 1,
        // towards +z; step 620 gives leg 4; step 750 starts again with leg 0.
        const int leg = (step / 150) % 5;
        actor.physics->m_vMoveRequest = leg < 4 ? directions[leg] : Vec3{0.0f, 0.0f, 0.0f};
        ActorFrame(1.0f / 60.0f);
        lowest = std::min(lowest, Height(actor));
        highest = std::max(highest, Height(actor));
        ASSERT_TRUE(OnGround(actor)) << step;
    }
    // Between resting on the floor and the move pass's clearance above it.
    EXPECT_GE(lowest, rest - 1e-4f);
    // The highest point may lie 0.0045 + 0.0001 = 0.0046 above the resting height. A climb that
    // added up over the steps would soon pass that.
    EXPECT_LE(highest, rest + 0.0005f * 9.0f + 1e-4f);
    // Whole rounds of the square end where they began.
    EXPECT_NEAR(actor.node->m_vPosition.x, 0.0f, 0.01f);
    EXPECT_NEAR(actor.node->m_vPosition.z, 0.0f, 0.01f);
}

TEST_F(ActorMovementTest, ClimbsStepsBelowItsStepHeightOnly)
{
    struct Case {
        float height;
        bool climbs;
    } const cases[] = {{3.0f, true}, {5.0f, false}};  // the step height is 4
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        TestLevel level;
        level.AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
        // The step covers x 0 to 40 and the actor starts at x -20. Its 120 requests of 0.5 add up
        // to 60 units, enough to take it well onto the top unless the edge holds it.
        level.AddStep(0.0f, -40.0f, 40.0f, 40.0f, c.height);
        const Actor actor = level.AddActor(Vec3{-20.0f, 0.5f, 0.0f});
        for (int i = 0; i < 120; ++i) {
            actor.physics->m_vMoveRequest = Vec3{0.5f, 0.0f, 0.0f};
            level.ActorFrame(1.0f / 60.0f);
        }
        const Vec3 at = actor.node->m_vPosition;
        if (c.climbs) {
            EXPECT_NEAR(at.y, c.height, 0.05f);
            EXPECT_GT(at.x, 20.0f);
        } else {
            // Held at the step's edge, 4 below its centre: where the
            // ellipsoid is 3 sqrt(1 - (4/9)^2) wide.
            EXPECT_NEAR(at.y, 0.0f, 0.05f);
            // The centre is 9 above the feet, so the edge of the step of 5 lies 4 below it. There
            // the half-width is 3 x sqrt(65/81), about 2.69, and the actor stops at x -2.69
            // instead of at its full radius of 3.
            EXPECT_NEAR(at.x, -3.0f * std::sqrt(1.0f - 16.0f / 81.0f), 0.01f);
        }
        EXPECT_TRUE(actor.physics->m_dwFlags & ACTOR_ON_GROUND);
    }
}

TEST_F(ActorMovementTest, NeverLeavesARoomAtLargeTimeSteps)
{
    AddRoom(Vec3{-50.0f, 0.0f, -50.0f}, Vec3{50.0f, 40.0f, 50.0f});
    const Actor actor = AddActor(Vec3{0.0f, 1.0f, 0.0f});
    Settle(actor);
    // The walls stand at 50 and the actor's horizontal radius is 3, so its centre may come to 47;
    // the 0.01 is slack for the contact.
    const float limit = 50.0f - 3.0f + 0.01f;
    // Straight into a wall and diagonally into a corner, then seeded random
    // runs; every frame at the longest step.
    const Vec3 runs[] = {{300.0f, 0.0f, 0.0f}, {250.0f, 0.0f, 250.0f}, {-200.0f, 0.0f, 180.0f}};
    // A single request here is longer than the room is wide, so a move that tested just its end
    // point would land outside. The position carries over from run to run: the last one starts in
    // the +x, +z corner and slides along the wall to the -x side, which is why the checks below
    // expect -47 and 47.
    for (const Vec3& run : runs) {
        for (int i = 0; i < 20; ++i) {
            actor.physics->m_vMoveRequest = run;
            ActorFrame(0.4f);
            ASSERT_LE(std::fabs(actor.node->m_vPosition.x), limit);
            ASSERT_LE(std::fabs(actor.node->m_vPosition.z), limit);
        }
    }
    EXPECT_NEAR(actor.node->m_vPosition.x, -47.0f, 0.1f);
    EXPECT_NEAR(actor.node->m_vPosition.z, 47.0f, 0.1f);
    // The fixed seed repeats the same runs each time, so the frame number printed by a failing
    // check can be reached again.
    SeedRandom(7);
    for (int i = 0; i < 500; ++i) {
        const float angle = static_cast<float>(Random()) / RANDOM_MAX * 6.2831853f;
        const float length = static_cast<float>(Random()) / RANDOM_MAX * 400.0f;
        actor.physics->m_vMoveRequest = Vec3{std::cos(angle) * length, 0.0f, std::sin(angle) * length};
        // Each third frame asks for 1 s, beyond the longest step, so the limit on the frame time
        // is exercised together with the long requests.
        ActorFrame(i % 3 == 0 ? 1.0f : 0.4f);
        ASSERT_LE(std::fabs(actor.node->m_vPosition.x), limit) << i;
        ASSERT_LE(std::fabs(actor.node->m_vPosition.z), limit) << i;
        ASSERT_GE(actor.node->m_vPosition.y, -0.01f) << i;
    }
}

TEST_F(ActorMovementTest, FrameStepLimits)
{
    const Actor actor = AddActor(Vec3{0.0f, 100.0f, 0.0f});
    const uint32_t subStep = physics.m_dwSubStep;
    // A frame this short is skipped whole: the sub-step counter, the height and the fall factor
    // all stay as they were, hence the exact comparisons.
    physics.MoveActors(0.0005f);
    EXPECT_EQ(physics.m_dwSubStep, subStep);
    EXPECT_EQ(actor.node->m_vPosition.y, 100.0f);
    EXPECT_EQ(actor.physics->m_fFallFactor, 1.0f);

    // A step of 1 s falls as far as one of 0.4 s.
    physics.MoveActors(1.0f);
    const float longDrop = 100.0f - actor.node->m_vPosition.y;
    // The second drop must start from the same state as the first. The fall factor grows while an
    // actor falls, so without setting it back to 1 the second drop would be the longer one. The
    // matrix is rebuilt because the position was written directly.
    actor.node->m_vPosition.y = 100.0f;
    actor.node->BuildLocalMatrix();
    actor.physics->m_fFallFactor = 1.0f;
    physics.MoveActors(0.4f);
    EXPECT_FLOAT_EQ(100.0f - actor.node->m_vPosition.y, longDrop);
    // The counter was read before the skipped frame, so the two frames that ran account for one
    // count each.
    EXPECT_EQ(physics.m_dwSubStep, subStep + 2);
}

TEST_F(ActorMovementTest, FallingLandingAndGroundEvents)
{
    // The upper floor ends at x 0 and the lower one lies 60 below it. The actor starts at x -20,
    // and 40 frames of one unit take it well past the edge.
    AddFloor(0.0f, -50.0f, -50.0f, 0.0f, 50.0f);
    AddFloor(-60.0f, -500.0f, -500.0f, 500.0f, 500.0f);
    const Actor actor = AddActor(Vec3{-20.0f, 30.0f, 0.0f});
    EventLog events;
    actor.physics->m_pListener = &events;

    physics.MoveActors(0.1f);
    // The factor starts at 1 and one step of 0.1 s in the air raises it to 1.2. Further steps
    // raise it up to a bound of 10, and landing sets it back to 1.
    EXPECT_FLOAT_EQ(actor.physics->m_fFallFactor, 1.2f);
    for (int i = 0; i < 10; ++i)
        physics.MoveActors(0.1f);
    EXPECT_LE(actor.physics->m_fFallFactor, 10.0f);
    Settle(actor);
    EXPECT_TRUE(OnGround(actor));
    EXPECT_FLOAT_EQ(actor.physics->m_fFallFactor, 1.0f);
    // The actor began in the air, and that start sends no event for leaving the ground. The
    // landing is the single event so far.
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].key, EVENT_ACTOR_GROUND);
    EXPECT_EQ(events.events[0].a, 1);

    // Off the edge: one event on leaving the ground, one on landing below.
    Walk(actor, Vec3{1.0f, 0.0f, 0.0f}, 40);
    Settle(actor, 300);
    ASSERT_EQ(events.events.size(), 3u);
    EXPECT_EQ(events.events[1].a, 0);
    EXPECT_EQ(events.events[2].a, 1);
    EXPECT_NEAR(Height(actor), -60.0f, 0.05f);
}

TEST_F(ActorMovementTest, RestingActorIsNotSwept)
{
    AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f);
    const Actor actor = AddActor(Vec3{0.0f, 1.0f, 0.0f});
    Settle(actor);
    // The marker is an invented address that is compared and not read through. Together with the
    // triangle count of 77 it shows whether a sweep ran, since a sweep would write its own results
    // over both.
    SurfaceMaterial* const marker = reinterpret_cast<SurfaceMaterial*>(0xabc0);
    actor.physics->m_pGroundSurface = marker;
    physics.m_ellipsoidCollider.m_nTriangles = 77;
    const Vec3 before = actor.node->m_vPosition;
    Settle(actor, 10);
    EXPECT_EQ(actor.physics->m_pGroundSurface, marker);
    EXPECT_EQ(physics.m_ellipsoidCollider.m_nTriangles, 77);
    // The comparison is exact on purpose: a resting actor may not drift even by rounding.
    EXPECT_EQ(actor.node->m_vPosition.y, before.y);
}

TEST_F(ActorMovementTest, PushTargetsPullHorizontallyAtThreeUnitsASecond)
{
    struct Case {
        Vec3 target;
        Vec3 moved;
    } const cases[] = {
        {{10.0f, 0.0f, 0.0f}, {0.03f, 0.0f, 0.0f}},
        {{0.02f, 0.0f, 0.0f}, {0.02f, 0.0f, 0.0f}},
        {{0.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // no gravity: never vertical
    };
    for (const Case& c : cases) {
        TestLevel level;
        const Actor actor = level.AddActor(Vec3{0.0f, 0.0f, 0.0f});
        // With gravity and collision off, the pull towards the target is the one thing that can
        // move the actor. In 0.01 s it covers at most 3 x 0.01 = 0.03; a target 0.02 away is
        // reached without overshooting.
        actor.physics->m_dwFlags &= ~(ACTOR_GRAVITY | ACTOR_COLLIDE);
        actor.physics->m_vPushTarget = c.target;
        actor.physics->m_dwFlags |= ACTOR_MOVE_TO_TARGET;
        level.physics.MoveActors(0.01f);
        const Vec3 at = actor.node->m_vPosition;
        EXPECT_NEAR(at.x, c.moved.x, 1e-6f);
        EXPECT_NEAR(at.y, c.moved.y, 1e-6f);
        EXPECT_NEAR(at.z, c.moved.z, 1e-6f);
        // The flag is cleared even when the target is still far off, as in the first case with
        // 9.97 left to go. Whoever wants the pull to last must set it again for the next frame.
        EXPECT_FALSE(actor.physics->m_dwFlags & ACTOR_MOVE_TO_TARGET);
    }
}

TEST_F(ActorMovementTest, FailedStepUpProbeKeepsThePlayerInPlace)
{
    AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f);
    const Actor actor = AddActor(Vec3{0.0f, 1.0f, 0.0f});
    Settle(actor);
    actor.physics->m_dwFlags |= ACTOR_ENLARGED;
    actor.physics->SetStepProbe(4.0f, 2.0f);
    // The probe passes: the player walks.
    Walk(actor, Vec3{1.0f, 0.0f, 0.0f}, 1);
    EXPECT_GT(actor.node->m_vPosition.x, 0.5f);
    EXPECT_EQ(registerFlags & WORLD_ACTOR_PROBE, 0u);
    // It fails: no move, though the request is used up.
    const Vec3 before = actor.node->m_vPosition;
    failSweeps = true;
    Walk(actor, Vec3{1.0f, 0.0f, 0.0f}, 1);
    EXPECT_EQ(actor.node->m_vPosition.x, before.x);
    EXPECT_EQ(actor.node->m_vPosition.y, before.y);
    // The blocked request is dropped, not saved. Otherwise the actor would make the old move as
    // soon as the probe passed again.
    EXPECT_EQ(actor.physics->m_vMoveRequest.x, 0.0f);
}

TEST_F(ActorMovementTest, AreaTriggersAreEnteredAndLeftOnceEach)
{
    AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
    TestTrigger& gate = AddTrigger(BoundingBox{{-5.0f, 0.0f, -5.0f}, {5.0f, 20.0f, 5.0f}}, 0x1);
    // Both triggers fill the same box and differ in their masks alone, so the empty list of this
    // one shows that the actor's trigger mask decides who is told.
    TestTrigger& other = AddTrigger(BoundingBox{{-5.0f, 0.0f, -5.0f}, {5.0f, 20.0f, 5.0f}}, 0x2);
    const Actor actor = AddActor(Vec3{-30.0f, 0.0f, 0.0f});
    actor.physics->m_dwTriggerMask = 0x1;
    Settle(actor, 10);
    // The walk runs from x -30 to about 30, in at one side of the box and out at the other, which
    // gives one call each way.
    Walk(actor, Vec3{0.5f, 0.0f, 0.0f}, 120);
    EXPECT_GT(actor.node->m_vPosition.x, 25.0f);
    EXPECT_EQ(gate.entered.size(), 1u);
    EXPECT_EQ(gate.left.size(), 1u);
    EXPECT_TRUE(other.entered.empty());
    EXPECT_EQ(actor.physics->m_nTriggers, 0);
    EXPECT_EQ(actor.physics->m_uTriggerSignature, 0u);

    // A trigger unregistered while the actor is inside goes without a call.
    Walk(actor, Vec3{-0.5f, 0.0f, 0.0f}, 60);
    ASSERT_EQ(gate.entered.size(), 2u);
    ASSERT_EQ(actor.physics->m_nTriggers, 1);
    RemoveTrigger(gate);
    // This short step leaves the actor inside the box. The trigger therefore drops out of its list
    // because it was removed, not because the actor walked away, and the count of leave calls
    // stays at the one from the first crossing.
    Walk(actor, Vec3{-0.1f, 0.0f, 0.0f}, 1);
    EXPECT_EQ(actor.physics->m_nTriggers, 0);
    EXPECT_EQ(gate.left.size(), 1u);
}

TEST_F(ActorMovementTest, ANinthOverlappingTriggerIsNeverEntered)
{
    AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
    std::vector<TestTrigger*> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(&AddTrigger(BoundingBox{{-5.0f - i, 0.0f, -5.0f}, {5.0f, 20.0f, 5.0f}}, 0x1));
    const Actor actor = AddActor(Vec3{0.0f, 0.0f, 0.0f});
    actor.physics->m_dwTriggerMask = 0x1;
    // Box i begins at x -5 - i and all nine hold the origin. Several frames give the ninth
    // repeated chances to be taken, and also show that the eight held ones are not entered again.
    Walk(actor, Vec3{0.1f, 0.0f, 0.0f}, 3);
    EXPECT_EQ(actor.physics->m_nTriggers, 8);
    int entered = 0;
    for (TestTrigger* t : nine)
        entered += static_cast<int>(t->entered.size());
    EXPECT_EQ(entered, 8);
}

TEST_F(ActorMovementTest, InactiveActorOnlyRunsItsPendingTriggerUpdate)
{
    AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
    TestTrigger& gate = AddTrigger(BoundingBox{{-5.0f, 0.0f, -5.0f}, {5.0f, 20.0f, 5.0f}}, 0x1);
    const Actor actor = AddActor(Vec3{0.0f, 0.0f, 0.0f});
    actor.physics->m_dwTriggerMask = 0x1;
    actor.physics->m_dwFlags &= ~ACTOR_ACTIVE;
    actor.physics->m_vMoveRequest = Vec3{1.0f, 0.0f, 0.0f};
    physics.MoveActors(0.1f);
    EXPECT_TRUE(gate.entered.empty());
    // The actor is still inactive here. The pending update alone makes the pass look for triggers,
    // and the move request waiting from above must still not be carried out.
    actor.physics->m_dwFlags |= ACTOR_TRIGGER_UPDATE | ACTOR_MOVE_TO_TARGET;
    physics.MoveActors(0.1f);
    EXPECT_EQ(gate.entered.size(), 1u);
    EXPECT_EQ(actor.physics->m_dwFlags & (ACTOR_TRIGGER_UPDATE | ACTOR_MOVE_TO_TARGET), 0u);
    EXPECT_EQ(actor.node->m_vPosition.x, 0.0f);
}

TEST_F(ActorMovementTest, TurnsAboutTheAxesInOrder)
{
    const Actor actor = AddActor(Vec3{0.0f, 0.0f, 0.0f});
    actor.physics->m_dwFlags &= ~(ACTOR_GRAVITY | ACTOR_COLLIDE);
    // The request is an angle in radians for the whole frame and is not scaled by the 0.1 s. A
    // quarter turn about y gives the quaternion (0, sin 45, 0, cos 45) in degrees, so y and w are
    // both about 0.707.
    actor.physics->m_vTurnRequest = Vec3{0.0f, MATH_PI * 0.5f, 0.0f};
    physics.MoveActors(0.1f);
    EXPECT_NEAR(actor.node->m_qRotation.y, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(actor.node->m_qRotation.w, std::sqrt(0.5f), 1e-6f);
    // The local matrix turns +x into -z.
    EXPECT_NEAR(actor.node->m_LocalMatrix.m[2], -1.0f, 1e-6f);
    EXPECT_EQ(actor.physics->m_vTurnRequest.y, 0.0f);
}

// A crate of 4 x 4 x 4 at x 2.5 to 6.5 that actors may push.
TestBrush& PushableCrate(TestLevel& level)
{
    // The last argument lifts the crate, so it spans y 1 to 5. The level holds the brush and the
    // caller gets a reference, which is good for as long as that level lives.
    TestBrush& crate = level.AddStep(2.5f, -2.0f, 6.5f, 2.0f, 4.0f, 1.0f);
    crate.staticRef = true;
    crate.hasTemplate = true;
    crate.templateWord = PHYSICS_TEMPLATE_ACTOR_DYNAMICS;
    return crate;
}

TEST_F(ActorMovementTest, WalkingActorPushesLightBrushesByTheirMass)
{
    struct Case {
        float mass;
        float factor;  // of the push a light brush gets
    } const cases[] = {{20.0f, 1.0f}, {50.0f, 0.5f}, {100.0f, 0.0f}};
    Vec3 light{0.0f, 0.0f, 0.0f};
    // The case of mass 20 must come first: its speed is stored in light, and the heavier cases are
    // measured against it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mass);
        TestLevel level;
        TestBrush& crate = PushableCrate(level);
        TestBrushBody& body = level.AddBrushBody(crate, c.mass);
        // The pushing capsule of an actor at the origin, touching the crate.
        CollisionCapsule capsule(3.0f, 10.0f, 1);
        Matrix at;
        at.SetTranslationXYZ(0.0f, 5.0f, 0.0f);
        // The capsule is given the matrix by address, so the matrix has to outlive the push. With
        // a radius of 3 at x 0 the capsule reaches half a unit past the crate's face at 2.5.
        capsule.m_World = &at;
        level.physics.PushBrushByActor(AsBrush(&crate), &capsule, Vec3{10.0f, 0.0f, 0.0f}, nullptr);
        const Vec3 v = body.object.m_Body.GetLinearVel();
        if (c.factor == 1.0f)
            light = v;
        // Without this check a push that did nothing at all would pass, since zero times any
        // factor is zero.
        EXPECT_GT(light.x, 1.0f);
        EXPECT_NEAR(v.x, light.x * c.factor, 1e-4f);
        EXPECT_NEAR(v.y, 0.0f, 1e-6f);
    }
}

TEST_F(ActorMovementTest, BrushPushesWithoutRadiusSizeOrMassLimitStayFinite)
{
    struct Case {
        const char* name;
        float radius;     // of the pushing capsule
        float x;          // where it stands (the crate's face is at 2.5)
        bool flat;        // the brush's box has no size
        float massLimit;  // ph_mass_limit
        bool pushed;
    } const cases[] = {
        {"a capsule without radius", 0.0f, 2.6f, false, 25.0f, false},
        {"a brush of no size", 3.0f, 0.0f, true, 25.0f, true},
        {"a mass limit of 0", 3.0f, 0.0f, false, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLevel level;
        TestBrush& crate = PushableCrate(level);
        TestBrushBody& body = level.AddBrushBody(crate, 20.0f);
        if (c.flat)
            crate.box.max = crate.box.min;
        // This variable is shared by the whole program, so it is set back to 25 after the loop.
        // The checks inside the loop are EXPECTs, which do not leave the test early and skip that.
        ph_mass_limit.SetFloat(c.massLimit);
        CollisionCapsule capsule(c.radius, 10.0f, 1);
        Matrix at;
        at.SetTranslationXYZ(c.x, 5.0f, 0.0f);
        capsule.m_World = &at;
        Vec3 move{1.0f, 0.0f, 0.5f};
        level.physics.PushBrushByActor(AsBrush(&crate), &capsule, Vec3{10.0f, 0.0f, 0.0f}, &move);
        const Vec3 v = body.object.m_Body.GetLinearVel();
        const Vec3 w = body.object.m_Body.GetAngularVel();
        for (float f : {v.x, v.y, v.z, w.x, w.y, w.z, move.x, move.y, move.z})
            EXPECT_TRUE(std::isfinite(f));
        // A speed that is not a number would also compare as not greater than 0 and look like no
        // push, so the check for finite values above is needed as well.
        EXPECT_EQ(v.x > 0.0f, c.pushed);
    }
    ph_mass_limit.SetFloat(25.0f);
}

TEST_F(ActorMovementTest, MovingActorsPushPushableNeighboursAside)
{
    AddFloor(0.0f, -100.0f, -100.0f, 100.0f, 100.0f);
    const Actor mover = AddActor(Vec3{0.0f, 0.0f, 0.0f});
    // Each actor has a horizontal radius of 3, so two of them touch when closer than 6. At 5.5
    // they overlap by half a unit.
    const Actor other = AddActor(Vec3{5.5f, 0.0f, 0.0f});
    mover.physics->m_iCollisionMask = 0x3;  // level geometry and actors
    Settle(mover, 5);
    mover.physics->m_vMoveRequest = Vec3{1.0f, 0.0f, 0.0f};
    // The neighbour pass is called on its own here. A whole MoveActors would follow the push
    // target and clear ACTOR_MOVE_TO_TARGET before the checks could see it.
    physics.PushNeighbourActors(1.0f / 60.0f);
    EXPECT_TRUE(mover.physics->m_dwFlags & ACTOR_NEIGHBOURS);
    EXPECT_EQ(mover.physics->m_nNeighbours, 1);
    EXPECT_EQ(mover.physics->m_apNeighbours[0], other.node);
    EXPECT_TRUE(other.physics->m_dwFlags & ACTOR_MOVE_TO_TARGET);
    EXPECT_GT(other.physics->m_vPushTarget.x, 5.5f);
}

}  // namespace
