// Physics objects: their save record, the body state record, the listener
// and the shape operations.
#include "Core/RecordArchive.h"
#include "Physics/PhysicsObject.h"

#include "ByteFixture.h"
#include "Collision/Collision.h"
#include "Core/EventListener.h"
#include "Physics/PhysicsLibrary.h"
#include "PhysicsTestSupport.h"

#include <cmath>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// Checks physics objects and bodies against byte records laid out by hand, and the shape helpers
// against worked numbers. Fill gives an object known values and Record writes the same values as
// bytes, so the two have to change together, along with the save order. The round-trip test
// compares the saved bytes, then loads them into a fresh object. A listener is stored as an id and
// resolved through pointer tables that outlive a test, so that test clears them before and after
// use.
class NullListener : public EventListener {
public:
    void OnEvent(uint32_t, intptr_t, intptr_t) override {}
};

// An object with a value in every saved field.
void Fill(PhysicsObject& object, EventListener* listener)
{
    object.m_Contact = ContactParams{12, 100.0f, 0.175f, 0.1f, 1.0f};
    object.m_Sweep = SweepParams{true, 2.0f, 0.5f, 64.0f};
    object.SetCollisionListener(listener, COLLISION_TELL_ALWAYS | COLLISION_KEEP_POINT, 4.0f);
    object.m_iCollisionMask = 0x21;
    object.m_vToldPoint = Vec3{1.0f, 2.0f, 3.0f};
    object.m_dwPhysicsFlags = PHYSICS_COLLISION_PLANE;
    object.m_Body.SetGravityOff(true);
    object.m_Body.SetLinearVel(Vec3{4.0f, 5.0f, 6.0f});
    object.m_Body.SetAngularVel(Vec3{0.5f, 0.0f, 0.0f});
    object.m_Body.SetForce(Vec3{0.0f, -9.0f, 0.0f});
    object.m_Body.SetTorque(Vec3{0.0f, 0.0f, 1.0f});
}

// The layout is a version byte, 20 bytes of contact values, 13 of sweep values, the listener id,
// mask, threshold, flags, told point and physics flags, then the body: two state bytes and four
// vectors. Fields are packed without padding, 116 bytes in total.
Bytes Record(uint32_t listenerId, bool enabled)
{
    Bytes b;
    b.U8(100).U32(12).Floats({100.0f, 0.175f, 0.1f, 1.0f});
    b.U8(1).Floats({2.0f, 0.5f, 64.0f});
    b.U32(listenerId).I32(0x21).F32(4.0f).U32(6).Floats({1.0f, 2.0f, 3.0f}).U32(1);
    // The second byte stores whether gravity is on, the reverse of the gravity-off flag, so
    // SetGravityOff(true) in Fill gives 0.
    b.U8(enabled ? 1 : 0).U8(0);
    b.Floats({4.0f, 5.0f, 6.0f, 0.5f, 0.0f, 0.0f, 0.0f, -9.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    return b;
}

TEST(PhysicsObjectTest, ConstructedValues)
{
    PhysicsObject object;
    EXPECT_EQ(object.m_iKind, ATTACHMENT_PHYSICS_OBJECT);
    EXPECT_EQ(object.m_pNode, nullptr);
    EXPECT_EQ(object.m_Contact.mode, 0u);
    EXPECT_TRUE(std::isinf(object.m_Contact.friction));
    EXPECT_FALSE(object.m_Sweep.enabled);
    EXPECT_EQ(object.m_Sweep.radius, 1.0f);
    EXPECT_EQ(object.m_Sweep.bounce, 0.3f);
    EXPECT_EQ(object.m_Sweep.velocitySquared, 100.0f);
    EXPECT_FALSE(object.m_Body.IsRegistered());
}

TEST(PhysicsObjectTest, RecordMatchesTheHandMadeBytesAndLoadsBack)
{
    ClearSaveIds();
    NullListener listener;
    PhysicsObject object;
    Fill(object, &listener);
    const uint32_t id = SaveIdOf(&listener);
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& w) { EXPECT_TRUE(object.Save(&w)); });
    EXPECT_EQ(bytes, Record(id, true).Str());

    ClearLoadedPointers();
    // Load turns the saved id back into a pointer through this table, so the registration has to
    // come first.
    RegisterLoadedPointer(static_cast<EventListener*>(&listener), id);
    PhysicsObject loaded;
    ASSERT_TRUE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& r) { return loaded.Load(&r); }));
    EXPECT_EQ(loaded.m_pListener, &listener);
    EXPECT_EQ(loaded.m_Contact.mode, 12u);
    EXPECT_EQ(loaded.m_Sweep.velocitySquared, 64.0f);
    EXPECT_EQ(loaded.m_dwListenerFlags, 6u);
    EXPECT_EQ(loaded.m_vToldPoint.z, 3.0f);
    EXPECT_TRUE(loaded.m_Body.IsGravityOff());
    EXPECT_EQ(loaded.m_Body.GetTorque().z, 1.0f);
    EXPECT_NE(loaded.m_Body.GetFlags() & BODY_KEEP_ONCE, 0u);
    ClearLoadedPointers();
    ClearSaveIds();
}

TEST(PhysicsObjectTest, DisabledBodyStaysDisabledThroughItsNextRegistration)
{
    PhysicsObject loaded;
    loaded.m_Body.m_fAutoDisableTime = 5.0f;
    VaskTest::LogCapture log;
    ASSERT_TRUE(VaskTest::LoadFromBytes(Record(77, false).Str(), [&](StreamReader& r) { return loaded.Load(&r); }));
    // The listener is not known yet: a warning, and the listener stays null.
    EXPECT_TRUE(log.Contains("WARNING: Failed to find collision listener pointer 0x4D"));
    EXPECT_EQ(loaded.m_pListener, nullptr);
    EXPECT_TRUE(loaded.m_Body.IsDisabled());
    EXPECT_EQ(loaded.m_Body.m_fAutoDisableTime, 0.0f);
    PhysicsWorld world;
    loaded.m_Body.Register(&world);
    EXPECT_TRUE(loaded.m_Body.IsDisabled());
    EXPECT_FLOAT_EQ(loaded.m_Body.GetLinearVel().y, 5.0f);
    EXPECT_TRUE(loaded.m_Body.IsGravityOff());
}

TEST(PhysicsObjectTest, DamagedRecords)
{
    Bytes wrongVersion = Record(0, true);
    wrongVersion.data[0] = 99;
    PhysicsObject object;
    EXPECT_FALSE(VaskTest::LoadFromBytes(wrongVersion.Str(), [&](StreamReader& r) { return object.Load(&r); }));
    // The version is checked before any field is stored, so the constructed mode is still there.
    EXPECT_EQ(object.m_Contact.mode, 0u);
    // Cut inside the told point: what was read stays.
    const Bytes cut = Record(0, true).Cut(1 + 4 * 5 + 1 + 4 * 3 + 4 * 4 + 6);
    // The cut leaves 56 bytes and the told point starts at byte 50, so reading fails in its second
    // float; the flags just before it are already set.
    EXPECT_FALSE(VaskTest::LoadFromBytes(cut.Str(), [&](StreamReader& r) { return object.Load(&r); }));
    EXPECT_EQ(object.m_Contact.mode, 12u);
    EXPECT_EQ(object.m_dwListenerFlags, 6u);
}

TEST(PhysicsObjectTest, SkipContactsOnceSurvivesANewListener)
{
    PhysicsObject object;
    object.m_dwListenerFlags = COLLISION_SKIP_CONTACTS_ONCE;
    NullListener listener;
    object.SetCollisionListener(&listener, COLLISION_TELL_ABOVE_THRESHOLD, 2.0f);
    // The new flags replace the old ones except the skip bit: 0x8 stays and is joined by the 0x1
    // of COLLISION_TELL_ABOVE_THRESHOLD.
    EXPECT_EQ(object.m_dwListenerFlags, 0x9u);
    object.SetCollisionListener(nullptr, 0, 0.0f);
    EXPECT_EQ(object.m_dwListenerFlags, 0x8u);
}

TEST(BodyStateRecordTest, SeventyEightBytesInTheirOrder)
{
    PhysicsBody body;
    body.SetPosition(Vec3{1.0f, 2.0f, 3.0f});
    body.SetRotation(Quaternion{0.0f, 0.6f, 0.0f, 0.8f});
    body.SetLinearVel(Vec3{4.0f, 0.0f, 0.0f});
    body.SetDisabled(true);
    Bytes expected;
    // A disabled body is stored as enabled = 0, and gravity on as 1. Two bytes and 19 floats make
    // 2 + 76 = 78.
    expected.U8(0).U8(1).Floats({1.0f, 2.0f, 3.0f, 0.0f, 0.6f, 0.0f, 0.8f, 4.0f});
    expected.Floats({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& w) {
        RecordArchive archive(&w);
        SerializeBodyState(archive, body);
        EXPECT_TRUE(archive.Ok());
    });
    EXPECT_EQ(bytes.size(), 78u);
    EXPECT_EQ(bytes, expected.Str());

    PhysicsWorld world;
    PhysicsBody loaded;
    loaded.Register(&world);
    const auto read = [&](StreamReader& r) {
        RecordArchive archive(&r);
        SerializeBodyState(archive, loaded);
        return archive.Ok();
    };
    ASSERT_TRUE(VaskTest::LoadFromBytes(bytes, read));
    EXPECT_TRUE(loaded.IsDisabled());
    EXPECT_NEAR(loaded.GetRotation().y, 0.6f, 1e-6f);
    // For y = 0.6 the first element is 1 - 2 * 0.36 = 0.28.
    EXPECT_NEAR(loaded.GetMatrix().m[0], 0.28f, 1e-5f);  // the rotation matrix follows
    EXPECT_FLOAT_EQ(loaded.GetPosition().z, 3.0f);
    // Byte 40 falls inside the linear velocity, which spans bytes 30 to 41.
    EXPECT_FALSE(VaskTest::LoadFromBytes(bytes.substr(0, 40), read));
}

TEST(ShapeMeasureTest, RadiusAndDragArea)
{
    CollisionSphere sphere(2.0f);
    CollisionBox box(Vec3{1.0f, 2.0f, 4.0f});
    CollisionCapsule capsule(3.0f, 4.0f, 1);
    CollisionShape ray(SHAPE_RAY);
    struct Case {
        const CollisionShape* shape;
        float radius;
        float area;
    };
    // Sphere: the area is 2 * pi * 4 = 25.13. Box: the radius is the square root of 8, above the
    // half diagonal of 2.29. Capsule: radius 3 plus half the length 4 gives 5, while the area
    // equals 2 * pi * 9, the sphere formula for radius 3.
    const Case cases[] = {
        {&sphere, 2.0f, 25.132742f},
        {&box, 2.828427f, 8.0f},
        {&capsule, 5.0f, 18.0f * 3.14159265f},
        {&ray, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ShapeBoundingRadius(c.shape), c.radius, 1e-5f) << c.shape->m_ClassId;
        EXPECT_NEAR(ShapeDragArea(c.shape), c.area, 1e-4f) << c.shape->m_ClassId;
    }
}

TEST(ShapeMeasureTest, FractionOnTheNormalSide)
{
    CollisionSphere sphere(2.0f);
    CollisionSphere point(0.0f);
    PhysicsBody body;
    body.SetPosition(Vec3{0.0f, 5.0f, 0.0f});
    const Vec3 up{0.0f, 3.0f, 0.0f};  // not unit: it is normalised
    struct Case {
        const CollisionShape* shape;
        float planeY;
        float fraction;
    };
    // The sphere spans y from 3 to 7. With the plane at 6 its centre lies 1 below, so the fraction
    // is (2 - 1) / 4 = 0.25; beyond either end it is held at 1 or 0. The zero-radius sphere gives
    // 1 even below its plane, as it has no diameter to divide by.
    const Case cases[] = {
        {&sphere, 5.0f, 0.5f}, {&sphere, 2.0f, 1.0f}, {&sphere, 8.0f, 0.0f},
        {&sphere, 6.0f, 0.25f}, {&point, 9.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ShapeFractionOnNormalSide(c.shape, body, up, Vec3{0.0f, c.planeY, 0.0f}), c.fraction)
            << c.planeY;
}

TEST(ShapeMeasureTest, AngularClampAndDamping)
{
    PhysicsBody body;
    body.SetAngularVel(Vec3{0.0f, 18.0f, 24.0f});  // length 30
    ClampAngularVelocityAndDamp(body, 0.5f);
    EXPECT_FLOAT_EQ(body.GetAngularVel().y, 9.0f);
    EXPECT_FLOAT_EQ(body.GetAngularVel().z, 12.0f);
    // The speed of 30 is first cut to 15, which halves each component, and the damping torque uses
    // that clamped velocity: -0.5 * 12 = -6.
    EXPECT_FLOAT_EQ(body.GetTorque().z, -6.0f);
    body.SetAngularVel(Vec3{15.0f, 0.0f, 0.0f});
    ClampAngularVelocityAndDamp(body, 1.0f);
    EXPECT_EQ(body.GetAngularVel().x, 15.0f);
}

TEST(ShapeMeasureTest, CapsuleToBox)
{
    Matrix m;
    m.SetIdentity();
    CollisionCapsule capsule(0.5f, 4.0f, 1);
    capsule.m_World = &m;
    CollisionBox box;
    CapsuleToBox(&box, &capsule);
    EXPECT_EQ(box.m_World, &m);
    EXPECT_FLOAT_EQ(box.m_Sides.x, 1.0f);
    EXPECT_FLOAT_EQ(box.m_Sides.y, 3.6f);
    EXPECT_FLOAT_EQ(box.m_Sides.z, 1.0f);
    capsule.m_Axis = 7;
    CapsuleToBox(&box, &capsule);
    // An axis outside 0 to 2 gives the same y side as axis 1.
    EXPECT_FLOAT_EQ(box.m_Sides.y, 3.6f);
}

}  // namespace
