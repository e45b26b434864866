// The vehicle model off the level: its description, contact table and
// surfaces, record bytes, road noise, and degenerate descriptions.
#include "Physics/PhysicsLibrary.h"
#include "Physics/RoadNoise.h"
#include "Physics/VehiclePhysics.h"
#include "PhysicsTestSupport.h"
#include "VehicleTestSupport.h"
#include "TestLogCapture.h"

#include "Core/Random.h"

#include <cmath>
#include <cstring>
#include <ode/ode.h>

namespace {

using namespace Vask;

// Wheels 0 and 1 sit at z = 13 and steer, 2 and 3 sit at z = -13 and are driven, while Forward
// points along -Z. Tests below rely on these numbers: masses of 15 + 4 * 0.5 = 17, a steer limit
// of 0.6 and hubs 3.0 below the origin with radius 3.5. The last steering axis has length 2 on
// purpose of being unnormalised input.
constexpr const char* FOUR_WHEELS = R"(
root {
    Physics {
        Mass = 15.0; Forward = 0.0, 0.0, -1.0; SteerLimit = 0.6;
        AABB = -9.0, -2.0, -20.0, 9.0, 6.0, 20.0;
        Shapes = 1; Shape { Sides = 18.0, 5.0, 40.0; Offset = 0.0, 1.0, 0.0; }
        Wheels = 4;
        Wheel { Radius = 3.5; Mass = 0.5; Steer = true; Offset = -8.0, -3.0, 13.0; SteerPhysicsAxis = 0.0, 1.0, 0.0; }
        Wheel { Radius = 3.5; Mass = 0.5; Steer = true; Offset = 8.0, -3.0, 13.0; SteerPhysicsAxis = 0.0, 1.0, 0.0; }
        Wheel { Radius = 3.5; Mass = 0.5; Motor = true; Offset = -8.0, -3.0, -13.0; SteerPhysicsAxis = 0.0, 1.0, 0.0; }
        Wheel { Radius = 3.5; Mass = 0.5; Motor = true; Offset = 8.0, -3.0, -13.0; SteerPhysicsAxis = 0.0, 2.0, 0.0; }
    }
}
)";

class VehicleModel : public ::testing::Test {
protected:
    // Text that fails to load fails the test but still yields a default description, so the caller
    // goes on with it. Text that loads must contain a Physics block, because the node found is
    // dereferenced unchecked by this helper.
    VehiclePhysicsDesc Read(const std::string& text)
    {
        VehiclePhysicsDesc desc;
        auto tree = folder.Load(text);
        EXPECT_NE(tree, nullptr);
        if (tree)
            LoadVehiclePhysicsDesc(desc, *tree->GetNode("Physics"), "test");
        return desc;
    }

    VaskTest::TreeFolder folder;
};

TEST_F(VehicleModel, DescriptionBlocksAndDefaults)
{
    // The wheel count ends up as the smaller of the announced number and the blocks present: 4
    // announced with 3 blocks gives 3, 2 with 4 blocks gives 2, and -1 gives none without
    // disturbing the shapes. The number's spelling matters too: an integer Mass = 20 leaves the
    // default 100, and a float Wheels = 4.0 counts as no wheels.
    struct Case {
        const char* text;
        int wheels;
        int shapes;
        float mass;
    } cases[] = {
        {"root { Physics { Wheels = 4; Wheel { } Wheel { } Wheel { } } }", 3, 0, 100.0f},
        {"root { Physics { Wheels = 2; Wheel { } Wheel { } Wheel { } Wheel { } } }", 2, 0, 100.0f},
        {"root { Physics { Wheels = -1; Wheel { } Shapes = 1; Shape { } } }", 0, 1, 100.0f},
        {"root { Physics { Mass = 20; Wheels = 4.0; Wheel { } } }", 0, 0, 100.0f},
        {"root { Physics { Mass = 20.0; } }", 0, 0, 20.0f},
    };
    for (const Case& c : cases) {
        const VehiclePhysicsDesc desc = Read(c.text);
        EXPECT_EQ(desc.wheelCount, c.wheels) << c.text;
        EXPECT_EQ(desc.shapeCount, c.shapes) << c.text;
        EXPECT_EQ(desc.mass, c.mass) << c.text;
    }
    const VehiclePhysicsDesc desc =
        Read("root { Physics { Wheels = 2; Shapes = 1; Shape { Offset = 1.0, 2.0, 3.0; }"
             " Wheel { Offset = 1.0, 2.0, 3.0; SteerPhysicsAxis = 0.0, 3.0, 4.0; }"
             " Wheel { SteerGraphicAxis = 2.0, 0.0, 0.0; } } }");
    const VehicleWheelDesc& a = desc.wheels[0];
    // Axes are normalised on reading: 0, 3, 4 has length 5 and becomes 0, 0.6, 0.8.
    EXPECT_NEAR(a.steerPhysicsAxis.z, 0.8f, 1e-6f);
    EXPECT_NEAR(a.steerGraphicAxis.y, 0.6f, 1e-6f) << "the graphic axis takes the physics axis";
    const VehicleWheelDesc& b = desc.wheels[1];
    EXPECT_EQ(b.offset.y, 0.0f) << "no Offset: the chassis origin";
    // The fallback runs one way only: a graphic axis given alone does not fill in the physics
    // axis.
    EXPECT_EQ(b.steerPhysicsAxis.y, 0.0f) << "no steering axis: zero";
    EXPECT_EQ(b.steerGraphicAxis.x, 1.0f);
    EXPECT_EQ(desc.shapes[0].sides.x, 0.0f) << "a read box without Sides";
    EXPECT_EQ(desc.forward.z, 0.0f) << "no Forward";
    EXPECT_EQ(desc.snowdriftCoeff, 0.85f);
}

TEST_F(VehicleModel, MoreWheelsOrBoxesThanFitAreCutWithAWarning)
{
    // Both announced counts and both block counts exceed the limit of 5, so the cut has to come
    // from the array sizes and not from a shortage of blocks.
    std::string text = "root { Physics { Wheels = 7; Shapes = 6;";
    for (int i = 0; i < 7; ++i)
        text += " Wheel { } Shape { }";
    text += " } }";
    VaskTest::LogCapture log;
    const VehiclePhysicsDesc desc = Read(text);
    EXPECT_EQ(desc.wheelCount, VEHICLE_MAX_WHEELS);
    EXPECT_EQ(desc.shapeCount, VEHICLE_MAX_SHAPES);
    // One warning is for the wheels and one for the boxes; both limits are 5, so the same text
    // matches twice.
    EXPECT_EQ(log.Count("WARNING: Vehicle <test> has more than 5"), 2);
}

// A vehicle in a world of its own (no level, no node).
class VehicleInWorld : public VehicleModel {
protected:
    // Leaves the vehicle awake, in the world and with a step begun, so a test can add contacts at
    // once. Tests that run several cases call BeginStep again to start from an empty contact
    // table.
    void SetUp() override
    {
        vehicle.Setup(Read(FOUR_WHEELS));
        vehicle.AddToWorld(&world);
        vehicle.Refresh();
        vehicle.Wake(0);
        vehicle.BeginStep();
    }
    // The index counts from the last ResetContactJoints, so a test resets the world's joints
    // before it looks at joint 0.
    const ContactJoint& Joint(int k) const { return world.GetContactJoint(k); }
    // Builds an upward contact that names no shapes; tests that depend on the shape fill in shapeA
    // themselves.
    CollisionContact Contact(const Vec3& at, float depth = 0.5f) const
    {
        return CollisionContact{at, Vec3{0.0f, 1.0f, 0.0f}, depth, nullptr, nullptr};
    }

    // Declared before the vehicle so that it is destroyed after it; the vehicle's bodies and
    // joints live in this world.
    PhysicsWorld world;
    VehiclePhysics vehicle;
};

// Two surfaces the tests' owner knows: ice and water (which vehicles skip).
SurfaceMaterial* Ice()
{
    // The address is only a key for the owner's surface table, which compares pointers and does
    // not read through them. It has to be non-null and differ from the other surface.
    return reinterpret_cast<SurfaceMaterial*>(0x1000);
}

SurfaceMaterial* Water()
{
    return reinterpret_cast<SurfaceMaterial*>(0x2000);
}

TEST_F(VehicleInWorld, ContactSurfaces)
{
    VaskTest::VehicleOwner owner;
    owner.surfaces[Ice()] = VehicleSurfaceInfo{0.2f, 3.0f, 0.0f, false};
    owner.surfaces[Water()] = VehicleSurfaceInfo{1.0f, 1.0f, 0.0f, true};
    vehicle.SetCallbacks(&owner);
    // On land a wheel gets mu2 = 2 * mu, with mu = 0.3 by default or the surface's own 0.2 on ice.
    // In water both drop to 0.1 and the mode loses bit 0x4, ODE's bounce flag. A slow chassis
    // contact has practically unlimited friction; at 125 units/s, which is 12.5 m/s or 45 km/h, it
    // falls to 0.45 and bounce appears.
    struct Case {
        const char* name;
        uint32_t tagFlags;
        bool wheel;
        SurfaceMaterial* surface;
        Vec3 chassisVelocity;
        uint32_t mode;
        float mu;
        float mu2;
        float bounce;
    } cases[] = {
        {"plain wheel", VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT, true, nullptr, {}, 0x319F, 0.3f, 0.6f, 0.5f},
        {"wheel on ice", VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT, true, Ice(), {}, 0x319F, 0.2f, 0.4f, 0.5f},
        {"wheel in water", VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT, true, Water(), {}, 0x319B, 0.1f, 0.1f,
         0.0f},
        {"chassis in water", VEHICLE_TAG_LEVEL, false, Water(), {}, 0x18, 0.0f, 0.0f, 0.0f},
        {"chassis sliding slowly", VEHICLE_TAG_LEVEL, false, nullptr, {10.0f, 0.0f, 0.0f}, 0x301C, 3.4028235e38f, 0.0f,
         0.0f},
        {"chassis at 45 km/h", VEHICLE_TAG_LEVEL, false, nullptr, {125.0f, 0.0f, 0.0f}, 0x301C, 0.45f, 0.0f, 0.5f},
        {"chassis at 85 km/h", VEHICLE_TAG_LEVEL, false, nullptr, {250.0f, 0.0f, 0.0f}, 0x301C, 0.45f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // Both resets are needed for each case: this one makes the next joint number 0 again, and
        // BeginStep empties the vehicle's own table, so exactly one joint is expected.
        world.ResetContactJoints();
        vehicle.BeginStep();
        vehicle.m_ChassisBody.SetLinearVel(c.chassisVelocity);
        VehicleContactTag tag;
        tag.flags = c.tagFlags;
        tag.surface = c.surface;
        // A wheel contact carries its wheel as the source, while a chassis contact has none; this
        // pairs with the body the joint is expected to hold.
        tag.source = c.wheel ? &vehicle.m_aWheels[2] : nullptr;
        CollisionContact contact = Contact(Vec3{0.0f, -3.0f, 0.0f});
        contact.shapeA = c.wheel ? static_cast<CollisionShape*>(&vehicle.m_aWheels[2].shape)
                                 : static_cast<CollisionShape*>(&vehicle.m_aBoxes[0].shape);
        vehicle.AddContacts(contact.shapeA, tag, 1, &contact);
        vehicle.CreateContactJoints(&world, 0.01f);
        ASSERT_EQ(vehicle.m_nContactJoints, 1) << c.name;
        EXPECT_EQ(Joint(0).mode, c.mode) << c.name;
        // The tolerance grows with mu because the expected values run from 0 to the largest float,
        // where a fixed 1e-5 would mean nothing.
        EXPECT_NEAR(Joint(0).mu, c.mu, 1e-5f * std::max(1.0f, c.mu)) << c.name;
        // The chassis modes lack bit 0x1, ODE's mu2 flag, so a second friction value has no effect
        // there and is not compared.
        if (c.wheel) {
            EXPECT_NEAR(Joint(0).mu2, c.mu2, 1e-6f) << c.name;
        }
        EXPECT_NEAR(Joint(0).bounce, c.bounce, 1e-5f) << c.name;
        // A wheel contact must act on the wheel's own body, not on the chassis it hangs from.
        EXPECT_EQ(vehicle.m_aContactJoints[0].body1, c.wheel ? &vehicle.m_aWheels[2].body : &vehicle.m_ChassisBody);
    }
    // The owner is a local and is gone before the fixture's vehicle is destroyed, so the vehicle
    // has to let go of it here.
    vehicle.SetCallbacks(nullptr);
}

TEST_F(VehicleInWorld, HandBrakeMultipliesWheelSlip)
{
    VaskTest::IdleDriveListener listener;
    vehicle.SetDriveListener(&listener);
    float slip[2];
    // The same moving wheel and the same contact are run twice with only the input flag changed,
    // so the ratio of the two slips comes from the hand brake alone.
    for (uint32_t flags : {0u, VEHICLE_INPUT_HAND_BRAKE}) {
        listener.m_dwInputFlags = flags;
        world.ResetContactJoints();
        vehicle.BeginStep();
        vehicle.m_aWheels[2].body.SetLinearVel(Vec3{3.0f, 0.0f, 40.0f});
        VehicleContactTag tag;
        tag.flags = VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT;
        tag.source = &vehicle.m_aWheels[2];
        CollisionContact contact = Contact(Vec3{0.0f, -3.0f, 0.0f});
        contact.shapeA = &vehicle.m_aWheels[2].shape;
        vehicle.AddContacts(contact.shapeA, tag, 1, &contact);
        vehicle.CreateContactJoints(&world, 0.01f);
        slip[flags ? 1 : 0] = Joint(0).slip1;
        // Without this check two zero slips would satisfy the tenfold comparison below.
        EXPECT_GT(Joint(0).slip1, 0.0f);
    }
    EXPECT_NEAR(slip[1], 10.0f * slip[0], 1e-6f);
}

TEST_F(VehicleInWorld, ContactTableMergesAndNeverOverruns)
{
    VehicleContactTag level;
    level.flags = VEHICLE_TAG_LEVEL;
    // The points are 3 apart, just under the merging distance of about 3.16. The merged entry
    // takes the mean position, (0 + 3) / 2 = 1.5, but the greater depth of 1 and 2.
    CollisionContact pair[2] = {Contact(Vec3{0.0f, 0.0f, 0.0f}, 1.0f), Contact(Vec3{3.0f, 0.0f, 0.0f}, 2.0f)};
    pair[1].normal = Vec3{0.0f, -1.0f, 0.0f};
    // The return value is 2 although a single entry is stored, so it must not be read as the
    // number of new table rows.
    EXPECT_EQ(vehicle.AddContacts(nullptr, level, 2, pair), 2);
    ASSERT_EQ(vehicle.m_nContacts, 1) << "within sqrt(10): merged";
    EXPECT_EQ(vehicle.m_aContacts[0].position.x, 1.5f);
    EXPECT_EQ(vehicle.m_aContacts[0].depth, 2.0f) << "opposite normals: the deeper one's";
    EXPECT_EQ(vehicle.m_aContacts[0].normal.y, -1.0f);
    EXPECT_EQ(vehicle.m_nLevelContacts, 1);

    // Neighbours are 10 apart and far from the merged entry at x = 1.5, so none of the twelve can
    // merge. Indices 0 to 7 are stored, which with the earlier entry makes 9.
    CollisionContact spread[12];
    for (int i = 0; i < 12; ++i)
        spread[i] = Contact(Vec3{100.0f + 10.0f * static_cast<float>(i), 0.0f, 0.0f});
    vehicle.AddContacts(nullptr, level, 12, spread);
    EXPECT_EQ(vehicle.m_nContacts, 9) << "unmerged contacts from index 8 on are dropped";

    VehicleContactTag wheel;
    wheel.flags = VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT;
    // The same twelve positions are offered four times to push the table to its end; the count
    // must stop there and not run past the array.
    for (int i = 0; i < 4; ++i)
        vehicle.AddContacts(nullptr, wheel, 12, spread);
    EXPECT_EQ(vehicle.m_nContacts, VEHICLE_MAX_CONTACTS) << "a full table drops what comes on top";
    world.ResetContactJoints();
    // These contacts name no shapes, yet a full table still has to produce one joint for each
    // entry.
    vehicle.CreateContactJoints(&world, 0.01f);
    EXPECT_EQ(vehicle.m_nContactJoints, VEHICLE_MAX_CONTACTS);
}

// A chassis box driving into a wall while its wheels turn: the contact as
// the kernel writes it (the wall first, its normal pointing into the wall)
// is stored from the vehicle's side, so a hard impact pushes the chassis
// back, stops the drive and is reported with its speed.
TEST_F(VehicleInWorld, BoxImpactsPushBackAndStopTheDrive)
{
    VaskTest::IdleDriveListener listener;
    VaskTest::VehicleOwner owner;
    vehicle.SetDriveListener(&listener);
    vehicle.SetCallbacks(&owner);
    // The speed at which an impact stops the drive lies between 25 and 40 km/h; the push back and
    // both events are expected below it as well.
    struct Case {
        float kmh;
        bool stops;
    } cases[] = {{70.0f, true}, {40.0f, true}, {25.0f, false}};
    for (const Case& c : cases) {
        // The contact model, the input flags and the events all outlive a case. Without these
        // resets a stop flag or an event from the previous impact would be taken for this one's.
        vehicle.m_ContactModel = VehicleContactModel{};
        listener.m_dwInputFlags = 0;
        owner.events.clear();
        vehicle.BeginStep();
        // Forces add up on a body until the world steps, and this test does not step it, so the
        // previous case's push would otherwise hide a missing one.
        vehicle.m_ChassisBody.SetForce(Vec3{0.0f, 0.0f, 0.0f});
        // World units are tenths of a metre: 70 km/h is 19.4 m/s, or 194 units/s along +Z.
        vehicle.m_ChassisBody.SetLinearVel(Vec3{0.0f, 0.0f, c.kmh / 3.6f * 10.0f});
        for (int i : {2, 3})
            vehicle.m_aWheels[i].body.SetAngularVel(vehicle.m_aWheels[i].axle * 10.0f);
        // Stopping the drive only means something if the driven wheels turn, so this is a
        // precondition and aborts the test.
        ASSERT_GT(vehicle.GetDriveWheelSpinRate(), 1.0f);
        VehicleContactTag level;
        level.flags = VEHICLE_TAG_LEVEL;
        CollisionShape* box = &vehicle.m_aBoxes[0].shape;
        // The point is the middle of the box's +Z face: half of 40 along z, at the box's offset of
        // 1 in y. The box comes second and the normal points along the motion, so storing it has
        // to swap the shapes and negate the normal.
        const CollisionContact wall{{0.0f, 1.0f, 20.0f}, {0.0f, 0.0f, 1.0f}, 0.5f, nullptr, box};
        vehicle.AddContacts(box, level, 1, &wall);
        ASSERT_EQ(vehicle.m_nContacts, 1);
        EXPECT_EQ(vehicle.m_aContacts[0].shapeA, box) << "the vehicle's shape first";
        EXPECT_EQ(vehicle.m_aContacts[0].normal.z, -1.0f) << "pointing towards the vehicle";
        // Works through the stored contacts, applying the force, setting the stop flag in the
        // listener's inputs and sending the events.
        vehicle.PostContacts(0.01f);
        EXPECT_LT(vehicle.m_ChassisBody.GetForce().z, 0.0f) << c.kmh << " km/h: pushed back";
        EXPECT_EQ((listener.m_dwInputFlags & VEHICLE_INPUT_STOP) != 0, c.stops) << c.kmh;
        ASSERT_EQ(owner.events.size(), 2u) << c.kmh;
        EXPECT_EQ(owner.events[0].first, EVENT_VEHICLE_HIT);
        EXPECT_EQ(owner.events[1].first, EVENT_VEHICLE_BODY_DAMAGE);
        // The event carries the speed as an integer in km/h, hence the tolerance of one.
        EXPECT_NEAR(static_cast<float>(owner.events[0].second), c.kmh, 1.0f);
    }
    vehicle.SetCallbacks(nullptr);
    vehicle.SetDriveListener(nullptr);
}

TEST_F(VehicleInWorld, DriveParameters)
{
    // Braked wheels at rest hold; a steer input beyond the limit aims at
    // the limit less pi/20 with the stops pi/10 beyond it.
    vehicle.SetSteer(3.0f);
    vehicle.ApplyDrive(0.01f);
    PhysicsJoint& front = *vehicle.m_aWheels[0].joint;
    EXPECT_NEAR(front.GetHinge2Param(dParamHiStop), 0.6f + 0.31415927f, 1e-6f);
    // The steering motor's speed is 2.5 times the remaining angle. The wheel stands at 0 and the
    // target is 0.6 - 0.157 = 0.443, which gives about 1.107.
    EXPECT_NEAR(front.GetHinge2Param(dParamVel), 2.5f * (0.6f - 0.15707963f), 1e-5f);
    PhysicsJoint& rear = *vehicle.m_aWheels[2].joint;
    EXPECT_EQ(rear.GetHinge2Param(dParamHiStop2), 0.0f);
    // The holding force scales with the chassis mass alone: 50 * 15 = 750, without the wheels'
    // 2.0.
    EXPECT_NEAR(rear.GetHinge2Param(dParamFMax2), 50.0f * 15.0f, 1e-3f);
    EXPECT_EQ(rear.GetHinge2Param(dParamVel2), 0.0f);
    // Any motor input replaces the hold: the driven wheels now aim at speed 5 instead of 0.
    vehicle.SetMotor(5.0f);
    vehicle.ApplyDrive(0.01f);
    // The sign is taken from the flag rather than written down, so the test does not depend on
    // which side counts as the far one.
    const float d2 = (vehicle.m_aWheels[2].flags & WHEEL_FAR_SIDE) ? 1.0f : -1.0f;
    const float d3 = (vehicle.m_aWheels[3].flags & WHEEL_FAR_SIDE) ? 1.0f : -1.0f;
    EXPECT_EQ(rear.GetHinge2Param(dParamVel2), 5.0f * d2);
    EXPECT_EQ(vehicle.m_aWheels[3].joint->GetHinge2Param(dParamVel2), 5.0f * d3);
    EXPECT_EQ(d2, -d3) << "the wheels of the two sides spin opposite ways about their axes";
    EXPECT_EQ(front.GetHinge2Param(dParamFMax2), 0.0f) << "not driven";
}

TEST_F(VehicleInWorld, QueriesAndSleepRules)
{
    EXPECT_EQ(vehicle.GetMass(VEHICLE_MASS_CHASSIS | VEHICLE_MASS_WHEELS), 17.0f);
    EXPECT_EQ(vehicle.GetMass(VEHICLE_MASS_FIRST_WHEEL), 0.5f);
    // The hub lies 3.0 below the chassis origin and the radius adds 3.5.
    EXPECT_NEAR(vehicle.m_fRideHeight, 6.5f, 1e-6f);
    vehicle.m_ChassisBody.SetLinearVel(Vec3{0.0f, 0.0f, 20.0f});
    EXPECT_NEAR(vehicle.GetSpeed(), 2.0f, 1e-6f) << "against Forward, a tenth of the world speed";
    // One unit per second is only 0.1 m/s, too slow for the velocity to give a usable direction,
    // so the sideways motion must not show up in the result.
    vehicle.m_ChassisBody.SetLinearVel(Vec3{1.0f, 0.0f, 0.0f});
    const Vec3 d = vehicle.GetMotionDirection();
    EXPECT_EQ(d.z, 1.0f) << "slow: the chassis's own +Z";

    vehicle.SetMotor(1.0f);
    EXPECT_EQ(vehicle.GetSleepStatus(), 16);
    // The checked form refuses while there is motor input and records the refusal in the state
    // flags. Sleep(0) below skips the check, clears that flag and drops the motor input too.
    EXPECT_FALSE(vehicle.Sleep(VEHICLE_CHECK_REMEMBER));
    EXPECT_TRUE(vehicle.m_dwStateFlags & VEHICLE_SLEEP_REFUSED);
    EXPECT_TRUE(vehicle.Sleep(0));
    EXPECT_EQ(vehicle.m_dwStateFlags & (VEHICLE_AWAKE | VEHICLE_SLEEP_REFUSED), 0u);
    EXPECT_EQ(vehicle.m_fMotorInput, 0.0f);
    // Asking uses up the pending update, so the order of these two calls matters and a caller has
    // to act on the first true.
    EXPECT_TRUE(vehicle.NeedsNodeUpdate()) << "once after falling asleep";
    EXPECT_FALSE(vehicle.NeedsNodeUpdate());
}

// The bytes of the record: size, tags, marks and counts where they belong.
TEST_F(VehicleInWorld, RecordLayout)
{
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(vehicle.Save(&s)); });
    // That is 4072 bytes for four wheels; any field added to the record changes this sum and the
    // offsets below.
    ASSERT_EQ(bytes.size(), 672u + 4u * 650u + 4u * 200u);
    // The length is passed separately because some expected strings contain zero bytes.
    const auto at = [&](size_t offset, const char* expected, size_t n) {
        return std::memcmp(bytes.data() + offset, expected, n) == 0;
    };
    EXPECT_TRUE(at(0, "\x4E\x56\x43\x54\x01\x10\x00\x00", 8)) << "start tag, version, reserved";
    EXPECT_TRUE(at(8, "\x44\x42\x48\x50", 4)) << "chassis body tag";
    for (size_t wheel = 0; wheel < 4; ++wheel) {
        // The chassis body takes 168 bytes from offset 8, so the wheels start at 176 and then at
        // 826, 1476 and 2126. A wheel is its mark, a body of the same 168 bytes and then the next
        // mark at 169.
        const size_t w = 176 + wheel * 650;
        EXPECT_EQ(bytes[w], 'w');
        EXPECT_TRUE(at(w + 1, "\x44\x42\x48\x50", 4));
        EXPECT_EQ(bytes[w + 169], 'm');
    }
    // Skips the wheels and the fixed blocks after them: 176 + 2600 + 264 = 3040, where the joint
    // count is stored.
    const size_t joints = 176 + 4 * 650 + 24 + 92 + 92 + 28 + 4 + 24;
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + joints, 4);
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(at(bytes.size() - 4, "\x56\x48\x45\x4E", 4)) << "end tag";

    // Each entry overwrites one field of a good record and states whether loading may still
    // succeed. The version is stored low byte first: 0x1000 is accepted beside the current 0x1001,
    // but 0x1002 is not.
    struct Damage {
        const char* name;
        size_t offset;
        std::string bytes;
        bool loads;
    } damages[] = {
        {"older version", 4, std::string("\x00\x10", 2), true},
        {"newer version", 4, std::string("\x02\x10", 2), false},
        {"body tag", 8, "XXXX", false},
        {"wheel mark", 176, "x", false},
        {"body end mark", 176 + 169, "x", false},
        {"six joints", joints, std::string("\x06\x00\x00\x00", 4), false},
        {"end tag", bytes.size() - 4, "NEHW", false},
    };
    for (const Damage& d : damages) {
        std::string changed = bytes;
        // The replacement is as long as what it replaces, so the later fields keep their offsets
        // and only the named one is wrong.
        changed.replace(d.offset, d.bytes.size(), d.bytes);
        VehiclePhysics copy;
        copy.Setup(Read(FOUR_WHEELS));
        VaskTest::LogCapture log;
        EXPECT_EQ(VaskTest::LoadFromBytes(changed, [&](StreamReader& s) { return copy.Load(&s); }), d.loads)
            << d.name;
        // The loaded flag has to agree with the return value, so a refused record does not leave
        // the vehicle marked as loaded.
        EXPECT_EQ((copy.m_dwStateFlags & VEHICLE_LOADED) != 0, d.loads) << d.name;
    }
    // Byte 1000 falls inside the second wheel, which spans 826 to 1475, so the data ends after a
    // valid start.
    EXPECT_FALSE(VaskTest::LoadFromBytes(bytes.substr(0, 1000), [&](StreamReader& s) {
        VehiclePhysics copy;
        copy.Setup(Read(FOUR_WHEELS));
        return copy.Load(&s);
    })) << "cut short";
}

TEST_F(VehicleModel, DegenerateDescriptionsStayFinite)
{
    VaskTest::LogCapture log;
    PhysicsWorld world;
    world.SetGravity(Vec3{0.0f, -92.0f, 0.0f});
    // These aim at divisions by zero and at vectors that cannot be normalised: no mass, a wheel
    // without radius or depth, zero steer and trace angles, missing steering axes and one lying
    // along X.
    const char* texts[] = {
        "root { Physics { Mass = 0.0; } }",
        "root { Physics { Wheels = 1; Wheel { Radius = 0.0; Depth = 0.0; Mass = 0.0; Offset = 0.0, -3.0, 0.0; } } }",
        "root { Physics { Forward = 0.0, 0.0, 1.0; SteerLimit = 0.0; WheelTraceAngle = 0.0; Wheels = 2;"
        " Wheel { Steer = true; Motor = true; } Wheel { Motor = true; Offset = 4.0, 0.0, 0.0;"
        " SteerPhysicsAxis = 1.0, 0.0, 0.0; } } }",
    };
    for (const char* text : texts) {
        VehiclePhysics vehicle;
        vehicle.Setup(Read(text));
        vehicle.AddToWorld(&world);
        vehicle.Refresh();
        vehicle.Wake(0);
        // Half a simulated second in the order a step needs: old joints go first, contacts are
        // gathered and answered, the drive is set before the world moves, and the transforms are
        // read back afterwards. A NaN from any stage would spread into the values checked below.
        for (int i = 0; i < 50; ++i) {
            world.ResetContactJoints();
            vehicle.BeginStep();
            vehicle.TraceWheels();
            vehicle.PostContacts(0.01f);
            vehicle.SetMotor(3.0f);
            vehicle.SetSteer(1.0f);
            vehicle.ApplyDrive(0.01f);
            world.Step(0.01f);
            vehicle.PostStep(0.01f);
            vehicle.SyncTransforms(0.01f);
        }
        const Vec3 p = vehicle.m_ChassisBody.GetPosition();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << text;
        EXPECT_TRUE(std::isfinite(vehicle.GetSpeed())) << text;
        EXPECT_TRUE(std::isfinite(vehicle.GetDriveWheelSpinRate())) << text;
        EXPECT_TRUE(std::isfinite(vehicle.m_fRideHeight)) << text;
        // All descriptions share one world, so each vehicle leaves before the next one arrives.
        vehicle.RemoveFromWorld(&world);
    }
    // Without wheels the mean radius has nothing to divide by and there is no first wheel to
    // weigh; each query must answer 0.
    VehiclePhysics none;
    none.Setup(Read("root { Physics { } }"));
    EXPECT_EQ(none.m_fRideHeight, 0.0f);
    EXPECT_EQ(none.m_fMeanWheelRadius, 0.0f);
    EXPECT_EQ(none.GetMass(VEHICLE_MASS_FIRST_WHEEL), 0.0f);
}

TEST(RoadNoise, RepeatsAndIsReproducible)
{
    RoadNoiseTable a, b;
    // The table draws from the shared random generator, so the seed has to be set again before
    // each Init for the two to match.
    SeedRandom(1234);
    a.Init(200.0f, 35);
    SeedRandom(1234);
    b.Init(200.0f, 35);
    EXPECT_EQ(std::memcmp(a.GetProfileA(), b.GetProfileA(), sizeof(float) * RoadNoiseTable::SIZE), 0);
    EXPECT_EQ(std::memcmp(a.GetProfileB(), b.GetProfileB(), sizeof(float) * RoadNoiseTable::SIZE), 0);
    EXPECT_NE(std::memcmp(a.GetProfileA(), a.GetProfileB(), sizeof(float) * RoadNoiseTable::SIZE), 0);

    float top = -10.0f, bottom = 10.0f;
    // The range of 500 covers more than two periods of 200 and both signs. Equality is exact, so a
    // point and its shifted copy must land in the same cell; the 0.01 keeps samples off round
    // coordinates, where rounding could pick a neighbour.
    for (float x = -250.0f; x < 250.0f; x += 7.3f) {
        for (float z = -250.0f; z < 250.0f; z += 11.1f) {
            const float v = a.Sample(x + 0.01f, z + 0.01f);
            EXPECT_EQ(v, a.Sample(x + 200.01f, z + 0.01f));
            EXPECT_EQ(v, a.Sample(x + 0.01f, z - 199.99f));
            top = std::max(top, v);
            bottom = std::min(bottom, v);
        }
    }
    EXPECT_LE(top, a.GetMaximum());
    EXPECT_GE(bottom, a.GetMinimum());
    EXPECT_LE(a.GetMaximum(), 3.0f);
    // Negative coordinates fall into the cells one period up, floor-wise.
    EXPECT_EQ(a.CellOf(-0.05f), RoadNoiseTable::SIZE - 1);
    // Truncating towards zero would put -0.05 in cell 0 beside 0.05; rounding down wraps it to
    // 199.95, the last cell, and -200.05 lands there too.
    EXPECT_EQ(a.CellOf(-200.05f), RoadNoiseTable::SIZE - 1);
    EXPECT_EQ(a.CellOf(0.05f), 0);
    EXPECT_EQ(a.Sample(-0.05f, -0.05f), a.Sample(199.95f, 199.95f));
    // Converting NaN to an integer is undefined in C++, so it needs a defined cell of its own
    // before any conversion.
    EXPECT_EQ(a.CellOf(std::nanf("")), 0);
    EXPECT_EQ(a.CellOf(1e30f), a.CellOf(1e30f));
    // The program's own field was built before the entry.
    EXPECT_GT(g_RoadNoise.GetMaximum(), g_RoadNoise.GetMinimum());
}

TEST(BodyEnergy, PotentialAndKinetic)
{
    PhysicsBody body;
    PhysicsMass mass;
    MassSetSphere(mass, 1.0f, 1.0f);
    // Scales the sphere to a total mass of 2, inertia included, whatever its density gave before.
    MassAdjust(mass, 2.0f);
    body.SetMass(mass);
    EXPECT_EQ(BodyEnergy(body, 0x4, nullptr), 100.0f) << "at rest at height 0";
    body.SetPosition(Vec3{0.0f, 10.0f, 0.0f});
    // Mass 2 * gravity 98.1 * height 10 = 1962, plus the constant 100 already present at height 0.
    EXPECT_NEAR(BodyEnergy(body, 0x4, nullptr), 2.0f * 98.1f * 10.0f + 100.0f, 1e-2f);
    body.SetGravityOff(true);
    // Switching gravity off removes the whole potential term, the constant 100 included.
    EXPECT_EQ(BodyEnergy(body, 0x4, nullptr), 0.0f);
    body.SetLinearVel(Vec3{3.0f, 0.0f, 4.0f});
    // Half of 2 * (9 + 16) is 25; the flag selects the linear part alone.
    EXPECT_NEAR(BodyEnergy(body, 0x1, nullptr), 25.0f, 1e-4f);
    body.SetAngularVel(Vec3{0.0f, 2.0f, 0.0f});
    // Rows of the inertia matrix are four floats wide, so index 5 is the Y diagonal. For this
    // sphere it is 0.4 * 2 = 0.8, and 0.5 * 0.8 * 2 * 2 gives 1.6.
    EXPECT_NEAR(BodyEnergy(body, 0x2, nullptr), 0.5f * mass.I[5] * 4.0f, 1e-4f);
}

}  // namespace
