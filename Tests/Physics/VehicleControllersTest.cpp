// The vehicle's companions on a vehicle at rest outside any world: the
// gearbox and its driver, the contact model's gates, the suspension points,
// the driver's steering frames, and their records.
#include "Core/DebugOverlay.h"
#include "Core/Stream.h"
#include "Physics/VehicleControllers.h"
#include "Physics/VehiclePhysics.h"
#include "Physics/VehicleSuspension.h"
#include "World/Node.h"
#include "PhysicsTestSupport.h"
#include "VehicleTestSupport.h"
#include "TestLogCapture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A four-wheeled vehicle whose wheel numbers the tests rely on: 0 and 1 at z = 13 steer, 2 and 3
// at z = -13 drive, with even numbers at x = -8 and odd ones at x = 8.
VehiclePhysicsDesc FourWheels()
{
    VehiclePhysicsDesc desc;
    desc.mass = 15.0f;
    desc.forward = Vec3{0.0f, 0.0f, -1.0f};
    desc.steerLimit = 0.6f;
    desc.wheelCount = 4;
    const float x[4] = {-8.0f, 8.0f, -8.0f, 8.0f};
    const float z[4] = {13.0f, 13.0f, -13.0f, -13.0f};
    for (int i = 0; i < 4; ++i) {
        desc.wheels[i].radius = 3.5f;
        desc.wheels[i].offset = Vec3{x[i], -3.0f, z[i]};
        desc.wheels[i].steer = i < 2;
        desc.wheels[i].motor = i >= 2;
    }
    return desc;
}

// Each test starts with a newly set-up vehicle that is in no world. Nothing steps it, so tests set
// flags, rotation and clocks by hand where they need them.
class Companions : public ::testing::Test {
protected:
    void SetUp() override { vehicle.Setup(FourWheels()); }
    // The suspension on the vehicle's four wheels after its first update.
    void SettleSuspension(SuspensionEmulator& suspension, const SuspensionSettings& settings)
    {
        suspension.Configure(settings);
        suspension.SetVehicle(&vehicle);
        vehicle.Refresh();
        // No world step runs to set this flag, so it is set by hand before the first Update, from
        // which the suspension gets its points.
        for (int i = 0; i < 4; ++i)
            vehicle.m_aWheels[i].flags |= WHEEL_AXES_READ;
        suspension.Update(0.01f, vehicle);
    }
    VehiclePhysics vehicle;
};

TEST_F(Companions, GearboxTablesAndShifting)
{
    GearboxSettings settings;
    settings.speeds[1] = 25.0f;
    settings.accelerations[2] = 0.7f;
    settings.backSpeed = 12.0f;
    GearboxDriver gearbox;
    gearbox.Configure(settings);
    // A gear's lower speed is the upper speed of the gear below. Gear 2 thus runs from the 25 set
    // above to 40, with the factor 0.7 set above. Reverse runs from 0 down to -12, the back speed
    // with its sign changed.
    struct Row {
        int32_t gear;
        float upper;
        float lower;
        float factor;
    } rows[] = {{-1, 0.0f, -12.0f, 1.0f}, {0, 0.0f, 0.0f, 1.0f}, {1, 25.0f, 0.0f, 1.0f},
                {2, 40.0f, 25.0f, 0.7f},  {3, 60.0f, 40.0f, 0.6f}, {4, 80.0f, 60.0f, 0.5f}};
    // With automatic shifting on, Update would leave the chosen gear at once, because the vehicle
    // stands still.
    gearbox.SetAutomatic(false);
    for (const Row& r : rows) {
        gearbox.SetGear(r.gear);
        gearbox.Update(vehicle, 0.01f);
        EXPECT_EQ(gearbox.m_fUpperSpeed, r.upper) << r.gear;
        EXPECT_EQ(gearbox.m_fLowerSpeed, r.lower) << r.gear;
        EXPECT_EQ(gearbox.m_fGearFactor, r.factor) << r.gear;
    }

    // Automatic from neutral: up at once, then not again for the interval
    // unless the hand brake is on; at a standstill gear 1 falls to neutral.
    GearboxDriver automatic;
    automatic.Configure(settings);
    automatic.m_dwInputFlags = VEHICLE_INPUT_FORWARD;
    automatic.Update(vehicle, 0.01f);
    EXPECT_EQ(automatic.m_iGear, 1);
    automatic.GearUp();
    EXPECT_EQ(automatic.m_iGear, 1) << "within the shift interval";
    // The hand brake lets the same GearUp through that the shift interval has just held back.
    automatic.m_dwInputFlags |= VEHICLE_INPUT_HAND_BRAKE;
    automatic.GearUp();
    EXPECT_EQ(automatic.m_iGear, 2);
    automatic.m_dwInputFlags = 0;
    // Moves the gearbox's clock past the shift interval. This is needed again after each shift
    // below, or the next one would be ignored.
    automatic.m_fClock += 5.0f;
    automatic.SetGear(1);
    automatic.Update(vehicle, 0.01f);
    EXPECT_EQ(automatic.m_iGear, 0) << "gear 1 below 1 km/h";
    automatic.m_fClock += 5.0f;
    automatic.GearDown();
    EXPECT_EQ(automatic.m_iGear, -1) << "down from neutral is reverse";
    automatic.m_fClock += 5.0f;
    automatic.Update(vehicle, 0.01f);
    EXPECT_EQ(automatic.m_iGear, 0) << "reverse above -1 km/h";
}

TEST_F(Companions, GearIndicesAreChecked)
{
    GearboxSettings settings;
    // The count of 9 goes in by two ways, straight into Configure and through the text block, and
    // both must bring it down to 4.
    settings.gears = 9;
    VaskTest::LogCapture log;
    VaskTest::TreeFolder folder;
    auto tree = folder.Load("root { GearBox { Gears = 9; } }");
    ASSERT_NE(tree, nullptr);
    GearboxSettings read;
    ReadGearboxSettings(read, *tree->GetNode("GearBox"), "test");
    EXPECT_EQ(read.gears, 4);
    GearboxDriver gearbox;
    gearbox.Configure(settings);
    EXPECT_EQ(gearbox.m_iGearCount, 4);
    // Valid gears run from -1 to 4. Values outside are not clamped: the gear stays at 0 and a
    // warning is logged.
    for (int32_t gear : {-2, 5, 100}) {
        gearbox.SetGear(gear);
        EXPECT_EQ(gearbox.m_iGear, 0) << gear;
    }
    // The comma makes both calls the loop's body. Moving the clock lets all ten shifts past the
    // interval, so only the top gear can stop them at 4.
    for (int i = 0; i < 10; ++i)
        gearbox.GearUp(), gearbox.m_fClock += 5.0f;
    EXPECT_EQ(gearbox.m_iGear, 4);
    // Three warnings for the three refused gears; shifting up against the top gear adds none.
    EXPECT_EQ(log.Count("WARNING: Gear"), 3);

    gearbox.SetGear(3);
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(gearbox.Save(s)); });
    // 41 bytes in all.
    EXPECT_EQ(bytes.size(), 4u + 7u * 4u + 1u + 4u + 4u);
    GearboxDriver loaded;
    EXPECT_TRUE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& s) { return loaded.Load(s); }));
    EXPECT_EQ(loaded.m_iGear, 3);
    std::string bad = bytes;
    // Puts 7 into the lowest byte of the record's last four-byte value. That is above the 4 gears,
    // so Load must refuse it.
    bad[bad.size() - 4] = 7;
    EXPECT_FALSE(VaskTest::LoadFromBytes(bad, [&](StreamReader& s) { return loaded.Load(s); }));
}

TEST_F(Companions, SimpleDriverDecayAndSteering)
{
    SimpleDriver driver;
    driver.m_fMotor = 1.0f;
    // At rest the motor starts from the wheels' spin (none) each update.
    driver.Update(vehicle, 0.1f);
    // The 1.0 set above is replaced by a value taken from the wheels, which do not turn.
    EXPECT_EQ(driver.m_fMotor, 0.0f);
    EXPECT_EQ(vehicle.m_fMotorInput, 0.0f);

    driver.m_dwInputFlags = VEHICLE_INPUT_STEER_UP;
    // At 6 per second the first update of 0.1 s already reaches 0.6; the other nine show that the
    // steering stays at the limit.
    for (int i = 0; i < 10; ++i)
        driver.Update(vehicle, 0.1f);
    EXPECT_NEAR(driver.m_fSteer, 0.6f, 1e-6f) << "a second at rate 6 reaches the limit";
    EXPECT_EQ(vehicle.m_fSteerForceFactor, 50.0f);
    driver.m_dwInputFlags = 0;
    driver.Update(vehicle, 0.05f);
    // Without a steer flag it runs back at the same rate: 0.6 - 6 * 0.05 = 0.3.
    EXPECT_NEAR(driver.m_fSteer, 0.3f, 1e-6f);
    EXPECT_EQ(vehicle.m_fSteerForceFactor, 35.0f) << "70 % while no steer flag is set";
    driver.m_dwInputFlags = VEHICLE_INPUT_STOP;
    driver.Update(vehicle, 0.05f);
    EXPECT_EQ(vehicle.m_fMotorForceFactor, 10000.0f);

    // Not set up, so it has no wheels. A mean wheel radius would divide by zero here, and the
    // motor input must still be finite.
    VehiclePhysics bare;
    SimpleDriver forward;
    forward.m_dwInputFlags = VEHICLE_INPUT_FORWARD | VEHICLE_INPUT_BACKWARD;
    forward.Update(bare, 0.1f);
    EXPECT_TRUE(std::isfinite(bare.m_fMotorInput)) << "no wheels, no mean radius";
}

TEST_F(Companions, ContactModelGatesAndEvents)
{
    VaskTest::VehicleOwner owner;
    vehicle.SetCallbacks(&owner);
    VehicleContactModel& model = vehicle.m_ContactModel;
    // Upside down with no wheel on the ground: every evaluation reports.
    vehicle.m_qChassisRotation = Quaternion{0.0f, 0.0f, 1.0f, 0.0f};
    const CollisionContact contact{{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.1f, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        model.OnContacts(vehicle, &contact, 1, 0.01f, CONTACT_KIND_BOXES);
        model.Advance(0.01f);
    }
    EXPECT_EQ(owner.events.size(), 3u);
    EXPECT_EQ(owner.events[0], std::make_pair(EVENT_VEHICLE_HIT, intptr_t{10000}));
    // The hits reported while upside down do not set the box impact time, so that gate did not
    // hold back any of the three.
    EXPECT_EQ(model.m_fBoxImpactTime, 0.0f);
    // Wheel impacts: one evaluation per half second.
    model.OnContacts(vehicle, &contact, 1, 0.01f, CONTACT_KIND_WHEELS);
    const float first = model.m_fWheelImpactTime;
    model.Advance(0.3f);
    model.OnContacts(vehicle, &contact, 1, 0.01f, CONTACT_KIND_WHEELS);
    // Only 0.3 s have passed since the first evaluation, so this one is skipped. After the next
    // Advance it is 0.6 s, and the time is set anew.
    EXPECT_EQ(model.m_fWheelImpactTime, first);
    model.Advance(0.3f);
    model.OnContacts(vehicle, &contact, 1, 0.01f, CONTACT_KIND_WHEELS);
    EXPECT_GT(model.m_fWheelImpactTime, first);
}

TEST_F(Companions, SuspensionPointsAndBodyFrame)
{
    SuspensionEmulator suspension;
    SuspensionSettings settings;
    SettleSuspension(suspension, settings);
    ASSERT_EQ(suspension.m_nPoints, 4);
    EXPECT_TRUE(suspension.MatchesWheels(vehicle));
    // A point pushed past its upper limit goes back to it.
    SuspensionPoint& p = suspension.m_aPoints[0];
    // At 5000 units per second one update of 0.01 s would carry the point 50 units up, far past
    // the limit.
    p.velocity = Vec3{0.0f, 5000.0f, 0.0f};
    suspension.Update(0.01f, vehicle);
    const float height = p.position.y - vehicle.m_aWheels[0].body.GetPosition().y;
    EXPECT_NEAR(height, settings.hiLimit, 1e-4f);
    // The absolute velocity follows from the way really covered after the limit was applied, not
    // from the 5000 given.
    EXPECT_NEAR(p.absoluteVelocity.y, (p.position.y - p.previousPosition.y) / 0.01f, 1e-2f);

    suspension.Push(Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, 0.5f);
    EXPECT_EQ(suspension.m_fImpactTimer, 4.0f);
    // A larger last argument than before, and still the timer is not started again.
    suspension.Push(Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, 1.0f);
    EXPECT_EQ(suspension.m_fImpactTimer, 4.0f) << "a second push within the impact time is ignored";

    // Two points span no plane: the body keeps the chassis's orientation.
    vehicle.m_aWheels[2].flags &= ~WHEEL_SUSPENSION;
    vehicle.m_aWheels[3].flags &= ~WHEEL_SUSPENSION;
    suspension.Update(0.01f, vehicle);
    EXPECT_EQ(suspension.m_nPoints, 2);
    // A plane laid through two points would have a normal of zero length, and dividing by that
    // would fill the matrix with NaN.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(suspension.m_BodyMatrix.m[i])) << i;
    EXPECT_NEAR(suspension.m_BodyMatrix.m[5], 1.0f, 1e-5f);
}

// The suspension's record: the body frame of every controller, its own
// values, then its points with each one's wheel. A load takes the points
// back onto the vehicle's wheels; it refuses more points than the vehicle
// has wheels, a wheel it has not, and a damaged number.
TEST_F(Companions, TheSuspensionRecordPutsItsPointsBackOnTheWheels)
{
    SuspensionEmulator suspension;
    SettleSuspension(suspension, SuspensionSettings{});
    ASSERT_EQ(suspension.m_nPoints, 4);
    // A mark on the third point, checked after the load, to show that values return to the point
    // they came from.
    suspension.m_aPoints[2].force = Vec3{1.0f, 2.0f, 3.0f};
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(suspension.Save(s)); });
    // 99 bytes of the body frame, 14 of its own, the count, 69 per point.
    const size_t points = 99 + 14 + 4;
    ASSERT_EQ(bytes.size(), points + 4 * 69u);
    EXPECT_EQ(bytes[points - 4], 4);
    EXPECT_EQ(bytes[points + 2 * 69], 2) << "the third point's wheel";
    struct Case {
        const char* what;
        size_t at;
        char byte;
        bool loads;
    };
    // An offset of 0 means that nothing is changed. The bad wheel is 4, in the second point's
    // record, where 0 to 3 are valid.
    const Case cases[] = {
        {"as saved", 0, 0, true},
        {"five points", points - 4, 5, false},
        {"a fifth wheel", points + 69, 4, false},
        {"a mass of NaN", points + 1 + 3, static_cast<char>(0xFF), false},
    };
    for (const Case& c : cases) {
        std::string changed = bytes;
        if (c.at)
            changed[c.at] = c.byte;
        // One byte is not enough for a NaN, because the last bit of a float's exponent lies in the
        // byte below the top one. 0xFF and 0xC0 together give 0xFFC00000, with all exponent bits
        // and a fraction bit set.
        if (c.at == points + 1 + 3)
            changed[c.at - 1] = static_cast<char>(0xC0);
        SuspensionEmulator loaded;
        // Needed before Load, which checks the points against this vehicle's wheels.
        loaded.SetVehicle(&vehicle);
        EXPECT_EQ(VaskTest::LoadFromBytes(changed, [&](StreamReader& s) { return loaded.Load(s); }), c.loads)
            << c.what;
        if (!c.loads)
            continue;
        ASSERT_EQ(loaded.m_nPoints, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(loaded.m_aPoints[i].wheel, suspension.m_aPoints[i].wheel) << i;
        EXPECT_EQ(loaded.m_aPoints[2].force.z, 3.0f);
        EXPECT_EQ(loaded.m_BodyMatrix.m[13], suspension.m_BodyMatrix.m[13]);
    }
}

TEST_F(Companions, DriverSteersTheWheelGraphics)
{
    VehicleDriver driver;
    VehicleTemplatePhysics physics;
    physics.desc = FourWheels();
    driver.Configure(physics, &vehicle);
    driver.m_afSteerAngles[0] = 0.5f;
    driver.SetInputDecay(true, 1.0f);
    for (int i = 0; i < 50; ++i)
        driver.SteerWheel(vehicle, 0.01f, 0);
    EXPECT_NEAR(driver.m_afSteerAngles[0], 0.0f, 1e-5f) << "0.5 rad back to 0 in 0.5 s at rate 1";
    // With decay off, the angle follows the vehicle's steering instead. The 500 updates make 5 s,
    // enough to reach the graphic limit.
    driver.SetInputDecay(false, 1.0f);
    vehicle.SetSteer(0.6f);
    for (int i = 0; i < 500; ++i)
        driver.SteerWheel(vehicle, 0.01f, 0);
    EXPECT_NEAR(driver.m_afSteerAngles[0], driver.m_fGraphicSteerLimit, 1e-3f);

    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(driver.Save(s)); });
    // 462 bytes, of which 108 belong to each wheel.
    EXPECT_EQ(bytes.size(), 4u + 1u + 4u * (92u + 4u + 12u) + 12u + 13u);
    VehiclePhysics five;
    VehiclePhysicsDesc desc = FourWheels();
    desc.wheelCount = 5;
    five.Setup(desc);
    VehicleDriver other;
    other.Configure(physics, &five);
    // The record holds four wheels and this vehicle has five, so the load is refused. The same
    // driver must accept the record once it is configured for a vehicle with four.
    EXPECT_FALSE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& s) { return other.Load(s); }));
    other.Configure(physics, &vehicle);
    EXPECT_TRUE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& s) { return other.Load(s); }));
    // The pointer must lead to the loaded driver's own member, not to the one that was saved.
    EXPECT_EQ(other.m_pGroundPoint, &other.m_vGroundPoint);
}

TEST_F(Companions, MostCommonWheelSurface)
{
    // Made-up addresses that stand for two surfaces. They may be compared but must not be read
    // through.
    auto* a = reinterpret_cast<SurfaceMaterial*>(0x10);
    auto* b = reinterpret_cast<SurfaceMaterial*>(0x20);
    EXPECT_EQ(GetMostCommonWheelSurface(vehicle), nullptr);
    // Both surfaces lie under two wheels. The third wheel brings b to two, and a only draws level
    // at the fourth, which is not enough to replace b.
    SurfaceMaterial* under[4] = {a, b, b, a};
    for (int i = 0; i < 4; ++i) {
        vehicle.m_aWheels[i].flags |= WHEEL_ON_GROUND;
        vehicle.m_aWheels[i].groundSurface = under[i];
    }
    EXPECT_EQ(GetMostCommonWheelSurface(vehicle), b) << "B reached two first";
}

// A follower names its node by a save id, never by its address, and finds
// the node registered under that id after a load.
TEST_F(Companions, FollowerSavesItsNodeBySerialId)
{
    // The id tables are shared beyond this test, so they are emptied here and again at the end.
    ClearSaveIds();
    ClearLoadedPointers();
    Node door;
    door.m_LocalMatrix = MATRIX_IDENTITY;
    door.m_LocalMatrix.m[12] = 3.0f;
    Matrix body = MATRIX_IDENTITY;
    body.m[12] = 1.0f;
    NodeFollower follower;
    // Attach fixes the offset between the two: the door at x = 3 is 2 away from the body at x = 1.
    follower.Attach(&door, &body);
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(follower.Save(s)); });
    ASSERT_EQ(bytes.size(), 4u + 64u + 4u);
    uint32_t saved = 0;
    std::memcpy(&saved, bytes.data(), 4);
    EXPECT_EQ(saved, SaveIdOf(&door));
    EXPECT_NE(saved, 0u);

    // A different object from the door, as after a real load, so an address taken from the record
    // could not lead to it.
    Node restored;
    NodeFollower loaded;
    ASSERT_TRUE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& s) { return loaded.Load(s); }));
    {
        VaskTest::LogCapture log;
        EXPECT_FALSE(loaded.ResolvePointer()) << "nothing registered yet";
        EXPECT_EQ(log.Count("WARNING: Failed to find followed node"), 1);
    }
    RegisterLoadedPointer(&restored, saved);
    EXPECT_TRUE(loaded.ResolvePointer());
    EXPECT_EQ(loaded.m_pNode, &restored);
    // The body is given by hand, as the id found above names only the node. Update then places the
    // node at 1 + 2 = 3.
    loaded.m_pBody = &body;
    loaded.Update();
    EXPECT_EQ(restored.m_LocalMatrix.m[12], 3.0f) << "kept at its offset from the body";
    ClearLoadedPointers();
    ClearSaveIds();
}

// Every line of a body's text is whole, however long its numbers print.
TEST(VehicleDebugText, BodyLinesAreNeverCut)
{
    DebugOverlay overlay;
    PhysicsBody body;
    // Numbers of this size print with more than 30 digits each, so a line with three of them
    // passes 80 characters.
    body.SetPosition(Vec3{-1e30f, 2e30f, -3e30f});
    body.SetLinearVel(Vec3{-4e30f, 5e30f, -6e30f});
    DrawBodyInfo(body, overlay);
    const std::vector<DebugLine>& lines = overlay.GetLines();
    ASSERT_EQ(lines.size(), 8u);
    for (const DebugLine& line : lines) {
        EXPECT_EQ(line.group, "Vehicle");
        EXPECT_EQ(line.colour, 0xFF000000u);
    }
    // rfind from position 0 only matches at the start of the line.
    EXPECT_EQ(lines[4].text.rfind("lin vel: [-4", 0), 0u);
    // The closing character is the last one written, so finding it shows that the end of the line
    // was not lost.
    EXPECT_EQ(lines[4].text.back(), '|') << lines[4].text;
    EXPECT_GT(lines[4].text.size(), 80u);
    EXPECT_EQ(lines[6].text.back(), ']') << lines[6].text;
}

}  // namespace
