// The body contact passes: reports and impact sounds of physics objects,
// contact joints and their surfaces, moving ground, brush bodies breaking,
// touching actors and going to sleep, and the plate drag.
#include "PhysicsLevel.h"

#include "Physics/ExplosionObjectDef.h"
#include "Physics/VehiclePhysics.h"

#include <cmath>
#include <ode/ode.h>

namespace {

using namespace PhysicsTest;

// An invented address that stands for the floor's surface. The tests compare it with what the
// passes report and do not read through it, so it must not reach code that looks inside a surface.
SurfaceMaterial* const STONE = reinterpret_cast<SurfaceMaterial*>(0x5700);

class ObjectContactTest : public PhysicsLevel {
protected:
    // Every test of this fixture starts with one floor at y 0. A box of height 2 placed at y 0.99
    // therefore sinks 0.01 into it and has contacts at once, without any falling.
    void SetUp() override { AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f).surface = STONE; }
    // One physics-object pass of a new collision-event stamp.
    void Pass()
    {
        // Listeners are told once per stamp, so each pass needs a new one to be heard. The joints
        // are reset first because they would otherwise add up, and Joints() is meant to count
        // those of this pass.
        ++physics.m_dwEventStamp;
        physics.m_opDynamicsWorld->ResetContactJoints();
        physics.CollidePhysicsObjects(SUB_STEP);
    }
    int Joints() const { return physics.m_opDynamicsWorld->GetContactJointCount(); }
};

TEST_F(ObjectContactTest, ImpactSoundsOfBodiesWithoutListener)
{
    struct Case {
        Vec3 velocity;
        int sounds;
    };
    const Case cases[] = {
        {{0.0f, -12.0f, 0.0f}, 1},  // heard at 12: the fall speed is not scaled
        {{40.0f, 0.0f, 0.0f}, 0},   // sliding: the horizontal speed counts a fifth
        {{0.0f, -9.0f, 0.0f}, 0},
        {{0.0f, 0.0f, 0.0f}, 0},
    };
    // Of the falling boxes, the one at 12 is heard and the one at 9 is not. Sliding at 40 counts
    // as 40 / 5 = 8, which falls below both, so it stays silent.
    for (const Case& c : cases) {
        Box box = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
        box.object->m_Body.SetLinearVel(c.velocity);
        worldEvents.events.clear();
        Pass();
        ASSERT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), c.sounds) << c.velocity.x << " " << c.velocity.y;
        if (c.sounds) {
            const PhysicsImpactRecord& impact = worldEvents.events[0].impact;
            // The two sides of an impact are plain integers, and the flags tell how to read them:
            // here the first is the address of a node and the second that of a surface.
            EXPECT_EQ(impact.first, reinterpret_cast<intptr_t>(box.node));
            EXPECT_EQ(impact.second, reinterpret_cast<intptr_t>(STONE));
            EXPECT_EQ(impact.flags, IMPACT_FIRST_NODE | IMPACT_SECOND_SURFACE);
            EXPECT_NEAR(impact.speed, 12.0f, 1e-4f);
        }
        // Sound and contact are separate matters: the silent cases must still get their joints, or
        // the box would sink through the floor.
        EXPECT_GT(Joints(), 0);
        // The next case puts its box at the same spot, so this one has to leave first or the two
        // would collide with each other.
        UnregisterNode(box.node);
    }
}

TEST_F(ObjectContactTest, ContactJointsTakeTheBodysContactValues)
{
    Box box = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    box.object->m_Contact = ContactParams{CONTACT_SOFT_ERP | CONTACT_BOUNCE, 7.0f, 0.3f, 0.4f, 2.0f};
    // The length of this velocity is 50, twice the limit of 25. The cut scales the whole vector
    // and keeps its direction, so 30 becomes 15 and 40 becomes 20.
    box.object->m_Body.SetAngularVel(Vec3{0.0f, 30.0f, 40.0f});
    Pass();
    // The angular velocity is cut to 25 before the contacts are built.
    EXPECT_FLOAT_EQ(box.object->m_Body.GetAngularVel().y, 15.0f);
    EXPECT_FLOAT_EQ(box.object->m_Body.GetAngularVel().z, 20.0f);
    ASSERT_GT(Joints(), 0);
    const ContactJoint& joint = physics.m_opDynamicsWorld->GetContactJoint(0);
    EXPECT_EQ(joint.mode, CONTACT_SOFT_ERP | CONTACT_BOUNCE);
    EXPECT_EQ(joint.mu, 7.0f);
    EXPECT_EQ(joint.softErp, 0.3f);
    EXPECT_EQ(joint.bounce, 0.4f);
    EXPECT_EQ(joint.bounceVel, 2.0f);
    // For a box resting on the floor the normal points down, away from the body and into the
    // ground.
    EXPECT_NEAR(joint.normal.y, -1.0f, 1e-5f);
    // A disabled body makes no contacts.
    box.object->m_Body.SetDisabled(true);
    // Pass() drops the joints of the round before, so a count of zero means that none were made
    // for the sleeping body.
    Pass();
    EXPECT_EQ(Joints(), 0);
}

TEST_F(ObjectContactTest, CollisionListenerIsToldOncePerStamp)
{
    struct Case {
        uint32_t flags;
        float threshold;
        float speed;
        bool told;
    };
    const Case cases[] = {
        {COLLISION_TELL_ALWAYS, 0.0f, 0.0f, true},
        {COLLISION_TELL_ABOVE_THRESHOLD, 4.0f, 3.0f, true},   // 9 > 4
        {COLLISION_TELL_ABOVE_THRESHOLD, 16.0f, 3.0f, false},
        {0, 0.0f, 0.0f, true},                                // a surface was recorded
        {COLLISION_TELL_ALWAYS | COLLISION_KEEP_POINT, 0.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        Box box = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
        EventLog listener;
        // The threshold is compared with the square of the speed. A speed of 3 counts as 9, which
        // passes a threshold of 4 and fails one of 16; a listener that wants to hear from speed 4
        // upwards sets 16.
        box.object->SetCollisionListener(&listener, c.flags, c.threshold);
        box.object->m_Body.SetLinearVel(Vec3{0.0f, -c.speed, 0.0f});
        worldEvents.events.clear();
        Pass();
        EXPECT_EQ(listener.Count(EVENT_COLLISION_PHYSICS), c.told ? 1 : 0) << c.flags;
        // The surface and the stamp are recorded in the case where the listener is not told, too,
        // so they cannot be taken as proof that an event was sent.
        EXPECT_EQ(box.object->m_pToldSurface, STONE);
        EXPECT_EQ(box.object->m_dwLastEventStamp, physics.m_dwEventStamp);
        if (c.told) {
            EXPECT_EQ(listener.events[0].a, reinterpret_cast<intptr_t>(box.object));
            EXPECT_EQ(listener.events[0].b, reinterpret_cast<intptr_t>(STONE));
        }
        if (c.flags & COLLISION_KEEP_POINT) {
            EXPECT_EQ(box.object->m_vToldPoint.y, 0.0f);
        }
        // A body with a listener makes no impact sound; a second pass under
        // the same stamp tells nothing.
        EXPECT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), 0);
        // The pass is called directly instead of through Pass(), which would advance the stamp and
        // have the listener told again.
        physics.m_opDynamicsWorld->ResetContactJoints();
        physics.CollidePhysicsObjects(SUB_STEP);
        EXPECT_EQ(listener.Count(EVENT_COLLISION_PHYSICS), c.told ? 1 : 0);
        // The listener is a local of this round, and the body still points to it. The box has to
        // leave the passes before the listener goes out of scope.
        UnregisterNode(box.node);
    }
}

TEST_F(ObjectContactTest, SkipOnceFlagDropsOneRoundOfJoints)
{
    Box box = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    EventLog listener;
    box.object->SetCollisionListener(&listener, COLLISION_TELL_ALWAYS, 0.0f);
    // The flag is added after the listener is set and with |=, so that COLLISION_TELL_ALWAYS stays
    // in place beside it.
    box.object->m_dwListenerFlags |= COLLISION_SKIP_CONTACTS_ONCE;
    Pass();
    EXPECT_EQ(listener.Count(EVENT_COLLISION_PHYSICS), 1);
    // The skipped round still tells the listener; the joints alone are left out. The pass then
    // clears the flag itself, and the next one joins the box to the floor as usual.
    EXPECT_EQ(Joints(), 0);
    EXPECT_EQ(box.object->m_dwListenerFlags & COLLISION_SKIP_CONTACTS_ONCE, 0u);
    Pass();
    EXPECT_GT(Joints(), 0);
}

TEST_F(ObjectContactTest, ListenerThatDetachesItsBodyStopsOnlyThatBody)
{
    Box first = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    Box second = AddBox(Vec3{10.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    EventLog listener;
    // The callback takes the body out of the world while the pass is still working on it. The pass
    // must stop handling this body and yet keep its place in the walk over the others.
    listener.onEvent = [&](uint32_t, intptr_t, intptr_t) { first.node->SetAttachment(0, nullptr, true); };
    first.object->SetCollisionListener(&listener, COLLISION_TELL_ALWAYS, 0.0f);
    Pass();
    EXPECT_EQ(listener.Count(EVENT_COLLISION_PHYSICS), 1);
    EXPECT_FALSE(first.object->m_Body.IsRegistered());
    // The walk went on to the next body: its contacts were made.
    EXPECT_EQ(second.object->m_Body.m_LinearRing.count, 1);
    EXPECT_GT(Joints(), 0);
    // The first box spans x -1 to 1 and the second 9 to 11. A joint at x 5 or less would be one
    // left over from the detached body.
    for (int i = 0; i < Joints(); ++i)
        EXPECT_GT(physics.m_opDynamicsWorld->GetContactJoint(i).position.x, 5.0f);
}

TEST_F(ObjectContactTest, ABodyPastTheContactPoolsStartingSizeStillGetsItsFloorContacts)
{
    Box box = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    ++physics.m_dwEventStamp;
    physics.m_opDynamicsWorld->ResetContactJoints();
    // The pool is filled to its starting size before the pass, so each contact of the box has to
    // come from beyond it. Pass() cannot be used here, as it would reset the joints just taken.
    for (int32_t i = 0; i < PhysicsWorld::CONTACT_POOL_SIZE; ++i)
        physics.m_opDynamicsWorld->AllocContactJoint();
    box.object->m_Body.SetLinearVel(Vec3{0.0f, -12.0f, 0.0f});
    physics.CollidePhysicsObjects(SUB_STEP);
    ASSERT_GT(Joints(), PhysicsWorld::CONTACT_POOL_SIZE);
    // Indices start at 0, so this is the first joint made by the pass itself and not one of those
    // taken by the loop above.
    EXPECT_NEAR(physics.m_opDynamicsWorld->GetContactJoint(PhysicsWorld::CONTACT_POOL_SIZE).normal.y, -1.0f, 1e-5f);
    EXPECT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), 1);
}

// The library's joints between two bodies.
int32_t JointsBetween(const PhysicsBody& a, const PhysicsBody& b)
{
    int32_t n = 0;
    for (int i = 0; i < dBodyGetNumJoints(a.GetLibraryBody()); ++i) {
        dJointID joint = dBodyGetJoint(a.GetLibraryBody(), i);
        // The library may hold the pair in either order, so both ends of a joint are compared. The
        // result of the test adds 0 or 1 to the count.
        n += dJointGetBody(joint, 0) == b.GetLibraryBody() || dJointGetBody(joint, 1) == b.GetLibraryBody();
    }
    return n;
}

TEST_F(ObjectContactTest, ATouchingPairIsJoinedOncePerSubStep)
{
    // A box on a box: the lower one's pass joins the pair; the upper one's
    // pass, awake or asleep, adds nothing between them.
    Box lower = AddBox(Vec3{0.0f, 0.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    // The lower box ends at y 1.99 and this one begins at 1.98, an overlap of 0.01.
    Box upper = AddBox(Vec3{0.0f, 2.98f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    // Asleep, the upper box makes no contacts of its own, so the number taken below comes from the
    // lower box's pass alone. If both passes joined the pair, the count with the two awake would
    // be higher.
    upper.object->m_Body.SetDisabled(true);
    Pass();
    const int32_t once = JointsBetween(lower.object->m_Body, upper.object->m_Body);
    ASSERT_GT(once, 0);
    upper.object->m_Body.SetDisabled(false);
    Pass();
    EXPECT_EQ(JointsBetween(lower.object->m_Body, upper.object->m_Body), once);
}

TEST_F(ObjectContactTest, MovingGroundCarriesWhatStandsOnIt)
{
    // A vehicle without wheels whose chassis moves at 150 units per second.
    VehiclePhysics& vehicle = AddVehicleDeck(Vec3{30.0f, 9.0f, 0.0f}, Vec3{10.0f, 2.0f, 10.0f}, 0x801);
    vehicle.m_ChassisBody.SetLinearVel(Vec3{150.0f, 0.0f, 0.0f});

    Box rider = AddBox(Vec3{30.0f, 10.99f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    // The rider's mask holds one bit, 0x800, which the deck's 0x801 contains. The deck's top is at
    // y 10 and the rider's underside at 9.99, so they touch.
    rider.object->m_iCollisionMask = 0x800;
    Pass();
    ASSERT_GT(Joints(), 0);
    const ContactJoint& joint = physics.m_opDynamicsWorld->GetContactJoint(0);
    EXPECT_NEAR(joint.mu, 50.8f, 1e-4f);
    EXPECT_EQ(joint.fdir1.x, 1.0f);
    // The first friction direction is +x, the way the deck moves, and the motion along it is the
    // deck's 150 with the sign turned. Across it nothing moves, so the second motion is zero.
    EXPECT_NEAR(joint.motion1, -150.0f, 1e-3f);
    EXPECT_NEAR(joint.motion2, 0.0f, 1e-5f);
    EXPECT_EQ(joint.mode & (CONTACT_MOTION1 | CONTACT_MOTION2), CONTACT_MOTION1 | CONTACT_MOTION2);

    // A brush body takes its own friction times the same factor, half of it.
    TestBrush& crate = AddStep(25.0f, -1.0f, 27.0f, 1.0f, 2.0f, 9.99f);
    crate.staticRef = true;
    TestBrushBody& body = AddBrushBody(crate, 10.0f);
    body.object.m_Contact = ContactParams{CONTACT_SOFT_ERP, 8.0f, 0.2f, 0.0f, 0.0f};
    physics.m_dwContactMask2 = 0x800;
    // The rider's joints are dropped here, so joint 0 below belongs to the crate. Its friction of
    // 8 times the factor of one half gives 4.
    physics.m_opDynamicsWorld->ResetContactJoints();
    physics.CollideBrushBodies(SUB_STEP);
    ASSERT_GT(Joints(), 0);
    EXPECT_NEAR(physics.m_opDynamicsWorld->GetContactJoint(0).mu, 4.0f, 1e-4f);
}

// ---------------------------------------------------------------------------
// Brush bodies

class BrushBodyTest : public PhysicsLevel {
protected:
    void SetUp() override { AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f).surface = STONE; }
    // A breakable crate lying on the floor.
    TestBrushBody& Crate(int32_t strength)
    {
        // The definition and the material are members of the fixture, and the crates keep their
        // addresses. A later call with another strength therefore changes the crates made before
        // it as well.
        explosion.m_iExplodeForce = strength;
        TestBrush& brush = AddStep(-1.0f, -1.0f, 1.0f, 1.0f, 2.0f, -0.01f);
        brush.staticRef = true;
        brush.hasTemplate = true;
        brush.templateWord = 0xFF;
        brush.flags = BRUSH_HAS_EXPLOSION;
        brush.explosion = &explosion;
        brush.material = &material;
        return AddBrushBody(brush, 10.0f);
    }
    void Pass()
    {
        // Unlike the pass for physics objects above, this one leaves the event stamp as it is.
        physics.m_opDynamicsWorld->ResetContactJoints();
        physics.CollideBrushBodies(SUB_STEP);
    }
    int Joints() const { return physics.m_opDynamicsWorld->GetContactJointCount(); }
    // Takes a crate out of the world and of the quad tree.
    void Drop(TestBrushBody& crate)
    {
        // A body may have left the world by itself, as the sleeping ones do, and then must not be
        // removed again. The entry in the quad tree is separate from that and has to be taken out
        // either way.
        if (crate.object.m_Body.IsRegistered())
            physics.RemoveWorldBody(&crate.link);
        tree.Remove(&crate.brush->entry);
    }
    ExplosionObjectDef explosion;
    PhysicsMaterial material;
};

TEST_F(BrushBodyTest, BreakingImpactsQueueDamage)
{
    struct Case {
        float speed;
        int32_t damage;  // 0: none
    };
    // The crate's strength is 3 throughout. Speeds of 140 and 210 give damage of 4 and 6, one
    // point for each 35 units of speed, while 105 breaks nothing and is heard as an ordinary
    // impact instead.
    for (const Case& c : {Case{140.0f, 4}, Case{105.0f, 0}, Case{210.0f, 6}}) {
        TestBrushBody& crate = Crate(3);
        crate.object.m_Body.SetLinearVel(Vec3{0.0f, -c.speed, 0.0f});
        world.damaged.clear();
        worldEvents.events.clear();
        // A whole step runs here, not the contact pass alone, because the queued damage is read
        // from the world after it.
        physics.StepPhysics(0.011f);
        if (c.damage) {
            ASSERT_EQ(world.damaged.size(), 1u) << c.speed;
            EXPECT_EQ(world.damaged[0].first, AsBrush(crate.brush));
            EXPECT_EQ(world.damaged[0].second, c.damage);
            // A breaking impact makes no impact sound.
            EXPECT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), 0);
        } else {
            EXPECT_TRUE(world.damaged.empty()) << c.speed;
            ASSERT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), 1);
            const PhysicsImpactRecord& impact = worldEvents.events[0].impact;
            EXPECT_EQ(impact.flags, IMPACT_FIRST_SURFACE_ID | IMPACT_SECOND_SURFACE);
            EXPECT_EQ(impact.first, material.surfaceId);
        }
        Drop(crate);
    }
}

TEST_F(BrushBodyTest, ImpactTagOfTheModelNamesTheSound)
{
    ModelExParameters model;
    model.impactTag = "crate";
    model.flags = MODEL_EX_IMPACT_TAG;
    // The strength of 100 keeps the crate whole at a speed of 20. A breaking impact makes no
    // sound, and there would be no record to look at.
    TestBrushBody& crate = Crate(100);
    crate.brush->model = &model;
    crate.object.m_Body.SetLinearVel(Vec3{0.0f, -20.0f, 0.0f});
    Pass();
    ASSERT_EQ(worldEvents.Count(EVENT_PHYSICS_SOUND), 1);
    const PhysicsImpactRecord& impact = worldEvents.events[0].impact;
    // With the tag present, its flag takes the place of the surface id, and the first value is the
    // address of the text instead of a number.
    EXPECT_EQ(impact.flags, IMPACT_FIRST_TAG | IMPACT_SECOND_SURFACE);
    EXPECT_STREQ(reinterpret_cast<const char*>(impact.first), "crate");
}

TEST_F(BrushBodyTest, ActorsWithoutStdCollideAreWalkedThrough)
{
    // The tree goes before the brushes because its entries are part of them; clearing the brushes
    // first would leave it pointing at freed memory.
    tree.Destroy();  // no floor: only the actor below
    brushes.clear();
    tree.CreateTree(1024.0f, 1024.0f, -500.0f, 500.0f, 32);
    auto actorNode = std::make_unique<Node>();
    CollisionBox actorShape(Vec3{10.0f, 4.0f, 10.0f});
    // The node takes the address of both the shape and this offset. The shape, 4 high and centred
    // at y 3, ends at y 5, and the brush below begins at 4.99, so the two overlap by 0.01.
    const Vec3 offset{0.0f, 3.0f, 0.0f};
    actorNode->m_pShape = &actorShape;
    actorNode->m_pShapeOffset = &offset;
    actorNode->m_dwCategoryMask = 0x2;
    actorNode->BuildLocalMatrix();
    RegisterNode(actorNode.get());
    ActorPhysics actor;
    EventLog actorEvents;
    actor.m_pListener = &actorEvents;
    actorNode->SetAttachment(0, &actor, true);
    physics.m_dwContactMask2 = 0x2;
    // The two words differ in the bit 0x80 alone. The event is expected with both, so the bit
    // decides whether the body gets joints and not whether the actor hears of it.
    for (uint32_t word : {0x7Fu, 0xFFu}) {
        TestBrush& brush = AddStep(-1.0f, -1.0f, 1.0f, 1.0f, 2.0f, 4.99f);
        brush.staticRef = true;
        brush.hasTemplate = true;
        brush.templateWord = word;
        TestBrushBody& body = AddBrushBody(brush, 10.0f);
        body.object.m_Body.SetLinearVel(Vec3{0.0f, -20.0f, 0.0f});
        actorEvents.events.clear();
        Pass();
        if (word & PHYSICS_TEMPLATE_STD_COLLIDE)
            EXPECT_GT(body.object.m_Body.GetJointCount(), 0);
        else
            EXPECT_EQ(body.object.m_Body.GetJointCount(), 0);
        // Faster than 15: the actor is told, with the body's mass and its speed.
        ASSERT_GT(actorEvents.Count(EVENT_WORLD_CONTACT), 0);
        const PhysicsImpactRecord& impact = actorEvents.events[0].impact;
        EXPECT_EQ(impact.flags, IMPACT_FIRST_MASS);
        // The record carries the address of the mass, not its value, so it can be read just as
        // long as that float exists.
        EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(impact.first), 10.0f);
        EXPECT_NEAR(impact.speed, 20.0f, 1e-3f);
        Drop(body);
    }
    // The attachment and the shape are locals declared after the node, so they are destroyed
    // before it. Both the attachment and the world have to let go of them here.
    actorNode->SetAttachment(0, nullptr, true);
    UnregisterNode(actorNode.get());
}

TEST_F(BrushBodyTest, BodiesAsleepForMoreThanAHundredPassesLeave)
{
    for (bool queued : {false, true}) {
        TestBrushBody& crate = Crate(3);
        crate.object.m_Body.SetDisabled(true);
        if (queued)
            crate.marks |= BRUSH_BODY_QUEUED;
        released.clear();
        // After exactly 100 passes asleep the body is still there; the next pass takes it out.
        // Changing the limit's comparison from more than to at least would fail the first check
        // below.
        for (int i = 0; i < 100; ++i)
            Pass();
        EXPECT_TRUE(crate.object.m_Body.IsRegistered());
        Pass();
        EXPECT_FALSE(crate.object.m_Body.IsRegistered());
        EXPECT_EQ(physics.m_lWorldBodies.Head(), nullptr);
        if (queued) {
            EXPECT_TRUE(released.empty());
            EXPECT_NE(crate.marks & BRUSH_BODY_RELEASE, 0u);
            // The step's post-pass releases it.
            physics.m_aMovedBrushes.Add(&crate.object);
            // A queued body leaves the world but is just marked for release, since the step still
            // has it on its list of moved brushes. The step that follows works through that list,
            // finishes the body and releases its brush, and a length of 0 is enough for that.
            physics.StepPhysics(0.0f);
            EXPECT_EQ(finished.back(), &crate.object);
        }
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], AsBrush(crate.brush));
        Drop(crate);
    }
}

// ---------------------------------------------------------------------------
// Plate drag

TEST(PlateDragTest, ThinBoxesFallingFlatAreSlowed)
{
    struct Case {
        Vec3 sides;
        float speed;
        bool dragged;
    };
    const Case cases[] = {
        {{1.0f, 0.1f, 2.0f}, 5.0f, true},   // a board: ratio 0.05
        {{1.0f, 0.3f, 1.0f}, 5.0f, false},  // ratio 0.3
        {{1.0f, 1.0f, 1.0f}, 5.0f, false},  // no thin side
        {{1.0f, 0.1f, 2.0f}, 0.5f, false},  // slower than 1
    };
    for (const Case& c : cases) {
        Matrix placed;
        placed.SetIdentity();
        CollisionBox board(c.sides);
        board.m_World = &placed;
        PhysicsBody body;
        PhysicsMass mass;
        MassSetBox(mass, 1.0f, c.sides.x, c.sides.y, c.sides.z);
        body.SetMass(mass);
        body.SetLinearVel(Vec3{0.0f, -c.speed, 0.0f});
        // The drag is worked out from the body, the shape and the matrix alone, so the physics
        // needs no world and the body is not registered.
        WorldPhysics physics(nullptr);
        // The board is 1 x 2 across its fall and falls at 5, so each corner gets 0.1 x 25 x 2 / 4
        // = 1.25 and the four together 5.
        physics.ApplyPlateDrag(body, &board, 0.1f, 0.0f);
        // Four corners of 0.1 x 25 x 2 / 4 each, straight up.
        EXPECT_NEAR(body.GetForce().y, c.dragged ? 5.0f : 0.0f, 1e-4f) << c.sides.y;
        // Equal forces at four corners around the centre cancel as torque, so a board that falls
        // flat is slowed without being tipped.
        EXPECT_NEAR(body.GetTorque().Length(), 0.0f, 1e-4f);
    }
}

TEST(PlateDragTest, QuadArea)
{
    // Each of the two triangles has an area of 0.5, which gives 1 together.
    const Vec3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    // The triangles (p0, p1, p2) and (p1, p2, p3).
    EXPECT_NEAR(QuadArea(square), 1.0f, 1e-6f);
    // Points on one line span triangles without area. The result must be exactly 0 and not some
    // small remainder or a value that is not a number.
    const Vec3 line[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(QuadArea(line), 0.0f);
}

}  // namespace
