// Brush bodies: the shape and mass each shape kind builds from the model box,
// the centre offset and the shape matrix that follows it, bodies that never
// double, masses that are never zero, the pools, the riding effects, the
// bodies of explosion parts, and a movable brush that falls onto the floor
// under the world's physics step.
#include "BrushWorld.h"

#include "Core/Stream.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsMass.h"
#include "TestLogCapture.h"


#include <cmath>
#include <vector>

namespace {

using namespace Vask;
using BrushWorldTest::BrushWorld;
using BrushWorldTest::TestEffect;

float BoxMass(float density, const Vec3& sides)
{
    PhysicsMass m;
    MassSetBox(m, density, sides.x, sides.y, sides.z);
    return m.mass;
}

class BrushPhysicsTest : public BrushWorld {
protected:
    // Brush 1, 10 above the floor on a box model of the sides centred at
    // centre, dynamic with the shape kind.
    Brush& Dynamic(const std::string& model, const Vec3& sides, const Vec3& centre, uint8_t kind)
    {
        Brush& brush = world.m_aBrushes[1];
        Ready(brush, BoxModel(model, sides, centre), Vec3{0, 10, 0});
        MakeDynamic(brush, kind);
        return brush;
    }
};

TEST_F(BrushPhysicsTest, EachShapeKindBuildsItsShapeAndMassFromTheModelBox)
{
    struct Case {
        const char* what;
        uint8_t kind;
        Vec3 sides;   // of the model box
        Vec3 centre;  // of the model box
        int32_t shapeClass;
        Vec3 shapeSides;   // box sides, or (radius, length, axis) of a capsule, or radius of a sphere
        bool offset;
        float mass;  // at density 1 (the material's scales it)
    };
    const Case cases[] = {
        {"box at the origin", BRUSH_SHAPE_BOX, {2, 2, 2}, {0, 0, 0}, SHAPE_BOX, {2, 2, 2}, false,
         BoxMass(1, {1.8f, 1.8f, 1.8f})},
        {"thin box raised to half a unit", BRUSH_SHAPE_BOX, {0.2f, 2, 0.2f}, {0, 0, 0}, SHAPE_BOX, {0.5f, 2, 0.5f},
         false, BoxMass(1, {0.45f, 1.8f, 0.45f})},
        {"box centred 0.2 away", BRUSH_SHAPE_BOX, {2, 2, 2}, {0.2f, 0, 0}, SHAPE_BOX, {2, 2, 2}, true,
         BoxMass(1, {1.8f, 1.8f, 1.8f})},
        {"box centred 0.05 away", BRUSH_SHAPE_BOX, {2, 2, 2}, {0.05f, 0, 0}, SHAPE_BOX, {2, 2, 2}, false,
         BoxMass(1, {1.8f, 1.8f, 1.8f})},
        {"sphere", BRUSH_SHAPE_SPHERE, {4, 2, 6}, {0, 3, 0}, SHAPE_SPHERE, {1, 0, 0}, false, 0},
        {"capsule along z", BRUSH_SHAPE_CAPSULE_Z, {2, 4, 10}, {0, 0, 0}, SHAPE_CAPSULE, {1.01f, 10.1f, 2}, false,
         0},
        {"capsule along x", BRUSH_SHAPE_CAPSULE_X, {8, 3, 2}, {0, 0, 0}, SHAPE_CAPSULE, {1.01f, 8.08f, 0}, false,
         0},
        {"unknown kind falls back to a box", 9, {2, 3, 4}, {0, 0, 0}, SHAPE_BOX, {2, 3, 4}, false,
         BoxMass(1, {1.8f, 2.7f, 3.6f})},
    };
    Build(2);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brush& brush = Dynamic("kind" + std::to_string(n++) + ".smf", c.sides, c.centre, c.kind);
        VaskTest::LogCapture log;
        ASSERT_TRUE(brush.CreatePhysics());
        BrushPhysicsObject* body = brush.m_pPhysics;
        ASSERT_NE(body, nullptr);
        ASSERT_NE(body->m_pShape, nullptr);
        EXPECT_EQ(body->m_pShape, brush.m_pPhysicsShape);
        EXPECT_EQ(body->m_pShape->m_ClassId, c.shapeClass);
        EXPECT_EQ(body->m_pBrush, &brush);
        EXPECT_EQ(body->m_iCollisionMask, 1);
        if (c.shapeClass == SHAPE_BOX) {
            const Vec3& s = static_cast<CollisionBox*>(body->m_pShape)->m_Sides;
            EXPECT_NEAR(s.x, c.shapeSides.x, 1e-4f);
            EXPECT_NEAR(s.y, c.shapeSides.y, 1e-4f);
            EXPECT_NEAR(s.z, c.shapeSides.z, 1e-4f);
        } else if (c.shapeClass == SHAPE_SPHERE) {
            EXPECT_NEAR(static_cast<CollisionSphere*>(body->m_pShape)->m_Radius, c.shapeSides.x, 1e-4f);
        } else {
            const CollisionCapsule* capsule = static_cast<CollisionCapsule*>(body->m_pShape);
            EXPECT_NEAR(capsule->m_Radius, c.shapeSides.x, 1e-4f);
            EXPECT_NEAR(capsule->m_Length, c.shapeSides.y, 1e-4f);
            EXPECT_EQ(capsule->m_Axis, static_cast<int32_t>(c.shapeSides.z));
        }
        if (c.offset) {
            ASSERT_EQ(body->m_pCentreOffset, &brush.m_vBodyOffset);
            EXPECT_NEAR(brush.m_vBodyOffset.x, c.centre.x, 1e-5f);
        } else {
            EXPECT_EQ(body->m_pCentreOffset, nullptr);
        }
        if (c.mass > 0)
            EXPECT_NEAR(body->m_Body.GetMass().mass, c.mass * material.density, c.mass * 1e-4f);
        else
            EXPECT_GT(body->m_Body.GetMass().mass, 0.0f);
        EXPECT_EQ(log.Contains("Unknown physics shape kind"), c.kind > BRUSH_SHAPE_CYLINDER);
        brush.ReleasePhysics();
    }
}

TEST_F(BrushPhysicsTest, ChairAndCylinderAreTwoShapesInOneCompound)
{
    Build(2);
    // The chair's longest side is along z: z is its main axis, x the second.
    Brush& brush = Dynamic("chair.smf", Vec3{2, 3, 10}, Vec3{0, 0, 0}, BRUSH_SHAPE_CHAIR);
    ASSERT_TRUE(brush.CreatePhysics());
    const CollisionCompound* chair = static_cast<CollisionCompound*>(brush.m_pPhysics->m_pShape);
    ASSERT_EQ(chair->m_ClassId, SHAPE_COMPOUND);
    ASSERT_EQ(chair->m_ChildCount, 2);
    ASSERT_EQ(chair->m_Child[0]->m_ClassId, SHAPE_BOX);
    ASSERT_EQ(chair->m_Child[1]->m_ClassId, SHAPE_BOX);
    // p = 0.4 of L = 10: the seat keeps 4 along z and sits 3 back; the back
    // is the other 6 along z, 0.2 x 2 thick along x, 3 high.
    const Vec3& seat = static_cast<CollisionBox*>(chair->m_Child[0])->m_Sides;
    EXPECT_NEAR(seat.x, 2.0f, 1e-4f);
    EXPECT_NEAR(seat.y, 3.0f, 1e-4f);
    EXPECT_NEAR(seat.z, 4.0f, 1e-4f);
    EXPECT_NEAR(chair->m_ChildOffset[0].z, -3.0f, 1e-4f);
    const Vec3& back = static_cast<CollisionBox*>(chair->m_Child[1])->m_Sides;
    EXPECT_NEAR(back.x, 0.5f, 1e-4f);  // 0.4 raised to the least side
    EXPECT_NEAR(back.y, 3.0f, 1e-4f);
    EXPECT_NEAR(back.z, 6.0f, 1e-4f);
    EXPECT_NEAR(chair->m_ChildOffset[1].z, 2.0f, 1e-4f);
    EXPECT_NEAR(chair->m_ChildOffset[1].x, 0.8f, 1e-4f);
    brush.ReleasePhysics();

    // A cylinder wider than high is no tube: it is said, and made anyway.
    Dynamic("drum.smf", Vec3{2, 1, 2}, Vec3{0, 0, 0}, BRUSH_SHAPE_CYLINDER);
    VaskTest::LogCapture log;
    ASSERT_TRUE(brush.CreatePhysics());
    EXPECT_TRUE(log.Contains("Warning: Non-tube cylinder objects is not support. Model: <"));
    const CollisionCompound* drum = static_cast<CollisionCompound*>(brush.m_pPhysics->m_pShape);
    ASSERT_EQ(drum->m_ChildCount, 2);
    ASSERT_EQ(drum->m_Child[1]->m_ClassId, SHAPE_CAPSULE);
    const CollisionCapsule* tube = static_cast<CollisionCapsule*>(drum->m_Child[1]);
    EXPECT_EQ(tube->m_Axis, 1);
    EXPECT_NEAR(tube->m_Radius, 1.0f, 1e-4f);
    EXPECT_NEAR(tube->m_Length, 0.99f, 1e-4f);
    EXPECT_NEAR(static_cast<CollisionBox*>(drum->m_Child[0])->m_Sides.x, std::sqrt(2.0f), 1e-4f);
    EXPECT_GT(brush.m_pPhysics->m_Body.GetMass().mass, 0.0f);
}

TEST_F(BrushPhysicsTest, ABrushGetsOneBodyAndOnlyWithATemplate)
{
    Build(2);
    Brush& brush = world.m_aBrushes[1];
    Ready(brush, BoxModel("crate.smf", Vec3{4, 4, 4}, Vec3{0, 2, 0}), Vec3{0, 10, 0});

    // Not dynamic: no body, nothing taken.
    EXPECT_FALSE(brush.CreatePhysics());
    EXPECT_EQ(brush.m_pPhysics, nullptr);
    EXPECT_EQ(brush.m_pPhysicsShape, nullptr);
    world.EnableBrushPhysics(&brush, true);
    EXPECT_EQ(world.m_physics.m_lWorldBodies.Head(), nullptr);

    MakeDynamic(brush, BRUSH_SHAPE_BOX);
    world.EnableBrushPhysics(&brush, true);
    BrushPhysicsObject* body = brush.m_pPhysics;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->m_Body.IsRegistered());
    CollisionShape* shape = brush.m_pPhysicsShape;

    // Asked again by every route, the brush keeps its one body and shape,
    // listed once.
    world.EnableBrushPhysics(&brush, true);
    ASSERT_TRUE(brush.CreatePhysics());
    const Vec3 force{0, 1, 0};
    world.SetBrushForce(&brush, &force);
    EXPECT_EQ(brush.m_pPhysics, body);
    EXPECT_EQ(brush.m_pPhysicsShape, shape);
    int listed = 0;
    for (WorldBodyLink* link = world.m_physics.m_lWorldBodies.Head(); link; link = link->m_pNext)
        ++listed;
    EXPECT_EQ(listed, 1);

    // The material's rest test survives the registration.
    EXPECT_EQ(body->m_Body.m_iAutoDisableSteps, material.autoDisableSteps);
    EXPECT_EQ(body->m_Body.m_fLinearThreshold, material.autoDisableThreshold);
}

TEST_F(BrushPhysicsTest, AMassOfNothingBecomesTheLeastMass)
{
    struct Case {
        const char* what;
        uint8_t kind;
        Vec3 sides;
        float density;
    };
    const Case cases[] = {
        {"density factor 0", BRUSH_SHAPE_BOX, {2, 2, 2}, 0.0f},
        {"flat sphere", BRUSH_SHAPE_SPHERE, {2, 0, 2}, 1.0f},
        {"flat capsule", BRUSH_SHAPE_CAPSULE_Y, {0, 4, 2}, 1.0f},
    };
    Build(2);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Brush& brush = Dynamic("flat" + std::to_string(n++) + ".smf", c.sides, Vec3{0, 0, 0}, c.kind);
        brush.m_fDensity = c.density;
        VaskTest::LogCapture log;
        ASSERT_TRUE(brush.CreatePhysics());
        EXPECT_TRUE(log.Contains("WARNING: Brush model <")) << log.Text();
        const PhysicsMass& mass = brush.m_pPhysics->m_Body.GetMass();
        EXPECT_NEAR(mass.mass, BRUSH_BODY_MIN_MASS, 1e-6f);
        EXPECT_TRUE(IsMassUsable(mass));
        brush.ReleasePhysics();
    }
}

TEST_F(BrushPhysicsTest, TheShapeFollowsTheBrushWithItsTurnedOffsetOncePerStamp)
{
    Build(2);
    Brush& brush = world.m_aBrushes[1];
    Ready(brush, BoxModel("crate.smf", Vec3{4, 4, 4}, Vec3{2, 0, 0}), Vec3{10, 5, 0});
    MakeDynamic(brush, BRUSH_SHAPE_BOX);
    ASSERT_TRUE(brush.CreatePhysics());
    BrushPhysicsObject* body = brush.m_pPhysics;
    ASSERT_NE(body->m_pCentreOffset, nullptr);

    const Matrix* m = body->UpdateTransform(1);
    EXPECT_EQ(body->m_pShape->m_World, m);
    EXPECT_NEAR(m->m[12], 12.0f, 1e-5f);
    // A quarter turn about y takes the offset (2, 0, 0) to (0, 0, -2).
    Quaternion q;
    q.FromAxisAngle(1.5707963f, Vec3{0, 1, 0});
    brush.SetTransform(Vec3{10, 5, 0}, Vec3{1, 1, 1}, q);
    EXPECT_NEAR(body->UpdateTransform(1)->m[12], 12.0f, 1e-5f);  // same stamp: not moved again
    m = body->UpdateTransform(2);
    EXPECT_NEAR(m->m[12], 10.0f, 1e-5f);
    EXPECT_NEAR(m->m[14], -2.0f, 1e-5f);

    // The body itself sits at the brush's origin, also when the world
    // moves an awake brush.
    EXPECT_NEAR(body->m_Body.GetPosition().x, 10.0f, 1e-5f);
    world.EnableBrushPhysics(&brush, true);
    const Vec3 there{-5, 5, 3};
    world.SetBrushTransform(&brush, &there, nullptr, nullptr);
    const Vec3 p = body->m_Body.GetPosition();
    EXPECT_NEAR(p.x, -5.0f, 1e-5f);
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
}

TEST_F(BrushPhysicsTest, TheBodyPoolGrowsByWholeBlocks)
{
    BlockPool<BrushPhysicsObject>& pool = BrushBodyPool();
    std::vector<BrushPhysicsObject*> taken;
    if (pool.FreeCount() == 0)
        taken.push_back(TakeBrushBody());
    while (pool.FreeCount() > 0)
        taken.push_back(TakeBrushBody());
    const int32_t capacity = pool.Capacity();
    taken.push_back(TakeBrushBody());
    EXPECT_EQ(pool.Capacity(), capacity + 128);
    EXPECT_EQ(pool.FreeCount(), 127);
    for (BrushPhysicsObject* body : taken)
        ReturnBrushBody(body);
    EXPECT_EQ(pool.FreeCount(), pool.Capacity());
}

TEST_F(BrushPhysicsTest, EffectsRideOnTheBodyUntilTheyEndOrTheBodyGoes)
{
    Build(2);
    Brush& brush = Dynamic("crate.smf", Vec3{4, 4, 4}, Vec3{0, 0, 0}, BRUSH_SHAPE_BOX);
    ASSERT_TRUE(brush.CreatePhysics());
    BrushPhysicsObject* body = brush.m_pPhysics;

    TestEffect effects[4];
    effects[1].m_dwFlags |= SCENE_LOOPING;
    for (TestEffect& e : effects)
        body->Attach(&e);
    EXPECT_EQ(body->m_nAttachments, 3);  // the fourth is ignored
    body->UpdateAttachments();
    EXPECT_EQ(effects[0].moves, 1);
    EXPECT_EQ(effects[3].moves, 0);
    EXPECT_NEAR(effects[2].m_Transform.m[13], 10.0f, 1e-5f);

    // An effect that ends frees its slot for the next one.
    effects[0].NotifyListeners();
    EXPECT_EQ(body->m_nAttachments, 2);
    body->Attach(&effects[3]);
    EXPECT_EQ(body->m_nAttachments, 3);

    // The body goes back to its pool: a looping effect is asked to stop,
    // the others are only let go.
    brush.ReleasePhysics();
    EXPECT_TRUE(effects[1].stopped);
    EXPECT_FALSE(effects[2].stopped);
    effects[2].NotifyListeners();  // no longer heard
}

TEST_F(BrushPhysicsTest, ABodyLeavesAfterMoreThanAHundredDisabledPasses)
{
    BrushPhysicsObject body;
    EXPECT_FALSE(body.CountDisabledSteps());
    body.m_Body.SetDisabled(true);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(body.CountDisabledSteps()) << i;
    EXPECT_TRUE(body.CountDisabledSteps());
    body.m_Body.SetDisabled(false);
    EXPECT_FALSE(body.CountDisabledSteps());
    EXPECT_EQ(body.m_nSleepPasses, 0);
}

TEST_F(BrushPhysicsTest, APartBodyTakesThePartsShapeMassAndValues)
{
    Build(2);
    Brush& brush = world.m_aBrushes[1];
    Ready(brush, BoxModel("piece.smf", Vec3{2, 2, 2}, Vec3{0, 0, 0}), Vec3{0, 10, 0});
    ExplosionPart part;
    part.shape = &part.sphere;
    part.sphere.m_Radius = 1.5f;
    part.mass = 7.0f;
    part.erp = 0.0f;
    part.bounce = 0.4f;
    part.flags |= EXPLOSION_PART_OFFSET | EXPLOSION_PART_SWEEP;
    part.offset = Vec3{0, 1, 0};
    part.sweepRadius = 0.7f;
    part.sweepVelocity = 4.0f;
    part.planeCollider = true;
    part.disableSteps = 33;
    ASSERT_TRUE(brush.CreatePhysicsFromPart(part));
    BrushPhysicsObject* body = brush.m_pPhysics;
    EXPECT_EQ(body->m_pShape, &part.sphere);
    EXPECT_EQ(body->m_pCentreOffset, &part.offset);
    EXPECT_NEAR(body->m_Body.GetMass().mass, 7.0f, 1e-4f);
    EXPECT_EQ(body->m_Contact.mode, static_cast<uint32_t>(CONTACT_BOUNCE));
    EXPECT_TRUE(body->m_Sweep.enabled);
    EXPECT_EQ(body->m_Sweep.radius, 0.7f);
    EXPECT_EQ(body->m_Sweep.velocitySquared, 4.0f);
    EXPECT_TRUE(body->m_dwPhysicsFlags & PHYSICS_COLLISION_PLANE);
    EXPECT_EQ(body->m_Body.m_iAutoDisableSteps, 33);
    // The brush's pooled shape is not the part's.
    EXPECT_EQ(brush.m_pPhysicsShape, nullptr);

    // A second part on the same brush rebuilds the one body.
    ExplosionPart other;
    other.shape = nullptr;
    other.mass = 1.0f;
    ASSERT_TRUE(brush.CreatePhysicsFromPart(other));
    EXPECT_EQ(brush.m_pPhysics, body);
    EXPECT_EQ(body->m_pShape, nullptr);
    EXPECT_EQ(body->m_pCentreOffset, nullptr);
    EXPECT_NEAR(body->m_Body.GetMass().mass, 1.0f, 1e-5f);
    EXPECT_FALSE(body->m_dwPhysicsFlags & PHYSICS_COLLISION_PLANE);
}

TEST_F(BrushPhysicsTest, AMovableBrushFallsOntoTheFloorAndComesToRest)
{
    Build(2);
    Brush& crate = world.m_aBrushes[1];
    // The model's box stands on its origin: the shape is 2 above the body.
    Ready(crate, BoxModel("crate.smf", Vec3{4, 4, 4}, Vec3{0, 2, 0}), Vec3{0, 20, 0});
    MakeDynamic(crate, BRUSH_SHAPE_BOX);
    world.EnableBrushPhysics(&crate, true);
    ASSERT_NE(crate.m_pPhysics, nullptr);
    ASSERT_GT(world.m_aBrushes[0].m_nShapes, 0);

    float lowest = 1e9f;
    for (int frame = 0; frame < 60 * 4; ++frame) {
        world.Update(frame * BrushWorldTest::FRAME, BrushWorldTest::FRAME, WORLD_UPDATE_PHYSICS);
        lowest = std::min(lowest, crate.m_World.m[13]);
    }
    const Vec3 at = crate.m_World.GetTranslation();
    std::printf("crate fell from 20 to %.2f (lowest %.2f)\n", at.y, lowest);
    // On the floor (its box's bottom at 0), never through it.
    EXPECT_NEAR(at.y, 0.0f, 0.3f);
    EXPECT_GT(lowest, -0.5f);
    EXPECT_NEAR(at.x, 0.0f, 0.5f);
    EXPECT_NEAR(crate.m_WorldBox.min.y, at.y, 1e-4f);
    EXPECT_TRUE(crate.m_wFlags2 & BRUSH2_MOVED);
}

// A moved brush is saved with its body; loading finds it by its save
// identifier, puts it back where it was and builds its body again, which
// goes on falling from there.
TEST_F(BrushPhysicsTest, AMovedBrushComesBackFromASaveWithItsBody)
{
    Build(2);
    Brush& crate = world.m_aBrushes[1];
    crate.m_iTag = 7;
    Ready(crate, BoxModel("crate.smf", Vec3{4, 4, 4}, Vec3{0, 2, 0}), Vec3{0, 20, 0});
    MakeDynamic(crate, BRUSH_SHAPE_BOX);
    world.EnableBrushPhysics(&crate, true);
    ASSERT_NE(crate.m_pPhysics, nullptr);
    Run(0.5f);
    ASSERT_TRUE(crate.m_wFlags2 & BRUSH2_MOVED);
    const float savedAt = crate.m_World.m[13];
    ASSERT_LT(savedAt, 19.0f);

    const std::string path = folder.Path("world.sav");
    {
        FileStreamWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(world.Save(&writer));
        ASSERT_TRUE(writer.Close());
    }
    // Back to the level's state: no body, at its first place.
    world.m_physics.RemoveWorldBody(&crate.m_pPhysics->m_Link);
    crate.ReleasePhysics();
    crate.SetTransform(Vec3{0, 20, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    world.PlaceBrush(&crate, false);
    ASSERT_EQ(crate.m_pPhysics, nullptr);

    FileStreamReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    ASSERT_TRUE(world.Load(&reader));
    ASSERT_NE(crate.m_pPhysics, nullptr);
    EXPECT_NEAR(crate.m_World.m[13], savedAt, 1e-3f);
    Run(4.0f);
    EXPECT_NEAR(crate.m_World.m[13], 0.0f, 0.3f);
}

}  // namespace
