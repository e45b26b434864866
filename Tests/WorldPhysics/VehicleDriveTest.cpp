// The demo vehicle on a level floor: it drives straight, steers to its
// limit both ways, brakes, comes to rest, sleeps without a driver and wakes,
// and a saved vehicle comes back with its steering and wheel poses.
#include "Core/DataTestSupport.h"
#include "Physics/PhysicsTestSupport.h"
#include "PhysicsLevel.h"
#include "TestVehicle.h"

#include <cmath>
#include <memory>

namespace PhysicsTest {
namespace {

// Simulated seconds per frame; Run divides by it to turn a duration into a number of frames.
constexpr float FRAME = 1.0f / 60.0f;

// The demo's vehicle template, read once.
const VehicleTemplatePhysics& DemoVehicle()
{
    // Static storage keeps the returned reference valid for the whole test run, and the tests that
    // ask share this one copy.
    static VehicleTemplatePhysics physics;
    static bool loaded = false;
    if (!loaded) {
        // EXPECT is used because fatal assertions need a function that returns void. The file
        // system runs only for this one read and is shut down again below.
        EXPECT_TRUE(VaskTest::StartBinVfs());
        EXPECT_TRUE(ReadDemoVehicle(physics));
        VFS_Shutdown();
        loaded = true;
    }
    return physics;
}

// Each test starts with a level floor at height 0, reaching 400 units each way, and a driverless
// car placed at height 6 above its middle. Tests set a driver, input or state on the car and then
// move time on with Run.
class VehicleDrive : public PhysicsLevel {
protected:
    void SetUp() override
    {
        AddFloor(0.0f, -400.0f, -400.0f, 400.0f, 400.0f).surface = Concrete();
        car = std::make_unique<TestVehicle>(*this, DemoVehicle(), Vec3{0.0f, 6.0f, 0.0f});
        // The entry's key must be the same address the floor was given as its surface, which is
        // how the two are tied together.
        car->surfaces[Concrete()].info = VehicleSurfaceInfo{0.9f, 0.5f, 0.0f, false};
    }
    // The floor's surface: only its address matters to the vehicle.
    static SurfaceMaterial* Concrete()
    {
        // Static, so repeated calls give the same address and the floor and the car's surface
        // table agree.
        static int concrete;
        return reinterpret_cast<SurfaceMaterial*>(&concrete);
    }
    // The car is built on this level, so it is released while the level still stands.
    void TearDown() override { car.reset(); }

    void Run(float seconds)
    {
        // Adding a half rounds to the nearest frame: 2 seconds give 120 frames, and a quotient
        // that comes out just under a whole number does not lose a frame to truncation.
        for (int i = 0; i < static_cast<int>(seconds / FRAME + 0.5f); ++i)
            Frame(FRAME);
    }
    Vec3 Position() const { return car->vehicle.m_ChassisBody.GetPosition(); }
    // The chassis's heading in the ground plane, 0 along +Z.
    float Yaw() const
    {
        const Vec3 z = car->vehicle.RotateByChassis(Vec3{0.0f, 0.0f, 1.0f});
        // The angle is in radians, grows from +Z towards +X and lies between -pi and pi, so a
        // chassis facing +X reads pi / 2.
        return std::atan2(z.x, z.z);
    }
    float SteerAngle(int wheel) const { return car->vehicle.m_aWheels[wheel].joint->GetHinge2Angle1(); }

    std::unique_ptr<TestVehicle> car;
};

TEST_F(VehicleDrive, EntersAsleepAndSettlesOnItsWheels)
{
    EXPECT_FALSE(car->vehicle.IsAwake());
    // The check refuses to wake a car without a driver; SetDriver(true) below wakes it by itself.
    EXPECT_FALSE(car->vehicle.Wake(VEHICLE_CHECK)) << "no driver";
    car->SetDriver(true);
    ASSERT_TRUE(car->vehicle.IsAwake());
    Run(2.0f);
    EXPECT_EQ(car->WheelsOnGround(), 4);
    const Vec3 p = Position();
    EXPECT_NEAR(p.x, 0.0f, 0.2f);
    EXPECT_NEAR(p.z, 0.0f, 0.5f) << "a parked vehicle does not creep";
    // A loose band around the starting height of 6: it catches a car that sinks into the floor or
    // is thrown off it.
    EXPECT_GT(p.y, 3.0f);
    EXPECT_LT(p.y, 8.0f);
}

TEST_F(VehicleDrive, DrivesStraightWithAConstantMotor)
{
    car->SetDriver(true);
    Run(1.0f);
    // The gear is fixed so that no automatic shift changes the drive during the run.
    car->gearbox.SetAutomatic(false);
    car->gearbox.SetGear(1);
    // A constant motor: the drive listener is taken off and the demand held.
    car->vehicle.SetDriveListener(nullptr);
    // 600 frames of 1/60 second are ten seconds. The demands are set again before each frame, so
    // they hold for the whole run.
    for (int i = 0; i < 600; ++i) {
        car->vehicle.SetMotor(9.0f);
        car->vehicle.SetMotorForce(900.0f);
        car->vehicle.SetSteer(0.0f);
        Frame(FRAME);
    }
    const Vec3 p = Position();
    EXPECT_GT(p.z, 150.0f) << "ten seconds of driving";
    // The allowed drift grows with the distance: 3 units at z = 150.
    EXPECT_LT(std::fabs(p.x), 0.02f * p.z) << "drift";
    EXPECT_LT(std::fabs(Yaw()), 0.02f);
    EXPECT_GT(car->vehicle.GetSpeed(), 1.0f) << "moving against \"Forward\" reads positive";
}

TEST_F(VehicleDrive, SteeringSettlesAtItsLimitBothWays)
{
    car->SetDriver(true);
    // The wheels settle about 0.157 short of the template's limit. The tolerance below is 0.01, so
    // a wheel standing at the full limit would fail.
    const float expected = DemoVehicle().desc.steerLimit - 0.15707963f;
    // The same car takes both directions in turn, so the second pass swings from one end of the
    // steering to the other within its five seconds.
    for (uint32_t flag : {VEHICLE_INPUT_STEER_UP, VEHICLE_INPUT_STEER_DOWN}) {
        car->SetInput(flag);
        Run(5.0f);
        const float sign = flag == VEHICLE_INPUT_STEER_UP ? 1.0f : -1.0f;
        // Wheels 0 and 1 steer; wheels 2 and 3 must stay straight.
        for (int wheel : {0, 1})
            EXPECT_NEAR(SteerAngle(wheel), sign * expected, 0.01f) << "flag " << flag << " wheel " << wheel;
        for (int wheel : {2, 3})
            EXPECT_NEAR(SteerAngle(wheel), 0.0f, 0.01f);
    }
}

TEST_F(VehicleDrive, DrivesTurnsBrakesAndComesToRest)
{
    car->SetDriver(true);
    car->SetInput(VEHICLE_INPUT_FORWARD);
    Run(4.0f);
    EXPECT_GT(car->SpeedKmh(), 15.0f);
    EXPECT_GE(car->gearbox.m_iGear, 1);
    // Taken while driving straight, so the turn is measured against the heading just before the
    // steering input.
    const float yaw = Yaw();
    car->SetInput(VEHICLE_INPUT_FORWARD | VEHICLE_INPUT_STEER_UP);
    Run(2.0f);
    EXPECT_GT(std::fabs(Yaw() - yaw), 0.2f) << "it turns";
    car->SetInput(VEHICLE_INPUT_HAND_BRAKE);
    Run(4.0f);
    EXPECT_LT(std::fabs(car->SpeedKmh()), 1.0f);
    car->SetInput(0);
    Run(1.0f);
    const Vec3 rest = Position();
    car->SetDriver(false);
    EXPECT_FALSE(car->vehicle.IsAwake());
    Run(2.0f);
    const Vec3 after = Position();
    // Exact equality is meant: a sleeping car is not moved at all, so even a tiny creep fails.
    EXPECT_EQ(rest.x, after.x);
    EXPECT_EQ(rest.z, after.z);
}

TEST_F(VehicleDrive, FallsAsleepWithoutDriverAndWakesForOne)
{
    car->SetDriver(true);
    Run(0.5f);
    // The driver is gone without the vehicle being told: the step's sleep
    // check puts it to sleep once the motor demand is gone.
    car->hasDriver = false;
    Run(0.5f);
    EXPECT_FALSE(car->vehicle.IsAwake());
    EXPECT_TRUE(car->vehicle.m_ChassisBody.IsDisabled());
    // Counted once the car is asleep, so the half second that follows must add nothing.
    const int updates = car->nodeUpdates;
    Run(0.5f);
    EXPECT_EQ(car->nodeUpdates, updates) << "an asleep vehicle's node had its last update";
    car->SetDriver(true);
    EXPECT_TRUE(car->vehicle.IsAwake());
    EXPECT_FALSE(car->vehicle.m_ChassisBody.IsDisabled());
    // A driver is present here, so false means there was nothing to wake, unlike the refusal of a
    // driverless car.
    EXPECT_FALSE(car->vehicle.Wake(VEHICLE_CHECK)) << "already awake";
}

// Zero, negative and very wide angles fall back to a single ray per wheel, and a vanishing angle
// stops at 129 instead of asking for an endless fan. For the four wheels that is 4 and 516 rays.
TEST_F(VehicleDrive, WheelRayFansStayBoundedForAnyTraceAngle)
{
    car->SetDriver(true);
    Run(0.5f);
    struct Case {
        float angle;
        int raysPerWheel;
    } cases[] = {{0.3926991f, 7}, {0.0f, 1}, {-1.0f, 1}, {1e-30f, 129}, {2.0f, 1}};
    for (const Case& c : cases) {
        car->vehicle.m_fWheelTraceAngle = c.angle;
        car->vehicle.BeginStep();
        // Reset after BeginStep and right before the trace, so only the rays of TraceWheels are
        // counted.
        query.rays = 0;
        car->vehicle.TraceWheels();
        EXPECT_EQ(query.rays, 4 * c.raysPerWheel) << c.angle;
        EXPECT_EQ(car->WheelsOnGround(), 4) << c.angle;
    }
}

TEST_F(VehicleDrive, RecordRestoresSteeringAndWheelPoses)
{
    car->SetDriver(true);
    car->SetInput(VEHICLE_INPUT_STEER_DOWN);
    Run(1.5f);
    const float angle = SteerAngle(0);
    // The wheels must be clearly turned before saving; near 0 a copy that restored no steering
    // would pass as well.
    ASSERT_LT(angle, -0.2f);
    const std::string bytes = VaskTest::SavedBytes([&](StreamWriter& s) { EXPECT_TRUE(car->vehicle.Save(&s)); });
    // Pins the record's layout: 672 + 2600 + 800 = 4072, so a field added or dropped shows up
    // here.
    EXPECT_EQ(bytes.size(), 4072u) << "672 + 4 x 650 + 4 x 200";

    // The copy stands 100 units away in x and z, so wheel positions equal to the first car's can
    // only come from the record. It enters the level after the load, through Enter.
    TestVehicle copy(*this, DemoVehicle(), Vec3{100.0f, 6.0f, 100.0f}, 1.0f, false);
    ASSERT_TRUE(VaskTest::LoadFromBytes(bytes, [&](StreamReader& s) { return copy.vehicle.Load(&s); }));
    EXPECT_TRUE(copy.vehicle.m_dwStateFlags & VEHICLE_LOADED);
    copy.Enter();
    EXPECT_FALSE(copy.vehicle.IsAwake()) << "a loaded vehicle enters asleep";
    for (int i = 0; i < 4; ++i) {
        const Vec3 a = car->vehicle.m_aWheels[i].body.GetPosition();
        const Vec3 b = copy.vehicle.m_aWheels[i].body.GetPosition();
        EXPECT_NEAR((a - b).Length(), 0.0f, 1e-4f) << "wheel " << i;
        // The ground surface under a wheel does not come back from the record; it is null after
        // the load.
        EXPECT_EQ(copy.vehicle.m_aWheels[i].groundSurface, nullptr);
    }
    EXPECT_NEAR(copy.vehicle.m_aWheels[0].joint->GetHinge2Angle1(), angle, 1e-3f);
    EXPECT_NEAR(copy.vehicle.m_aWheels[1].joint->GetHinge2Angle1(), SteerAngle(1), 1e-3f);
    EXPECT_EQ(copy.vehicle.m_fCalmTimer, 0.0f);
}

// A block in front of the settled car, reaching 3 units into the front of
// its chassis box; the car gathers the level's brushes. A push it weighs
// reaches the block's body (made on the push) as a horizontal force.
TEST_F(VehicleDrive, ChassisMeetsBrushesItMayPushOrHitOnly)
{
    constexpr float STEP = 1.0f / 60.0f;
    const uint32_t BLOCK = PHYSICS_TEMPLATE_VEHICLE_BLOCK;
    const uint32_t DYNAMICS = PHYSICS_TEMPLATE_VEHICLE_DYNAMICS;
    // pushed expects one recorded push on the block; stopped expects level contacts that move the
    // chassis back. The first case has the flags of the last but moves sideways, so it shows that
    // contact alone makes no push.
    struct Case {
        const char* name;
        uint32_t templateWord;
        Vec3 velocity;
        bool pushed;
        bool stopped;
    } cases[] = {
        {"driving along a movable block", BLOCK | DYNAMICS, {50.0f, 0.0f, 0.0f}, false, true},
        {"driving into a fixed block", BLOCK, {0.0f, 0.0f, 50.0f}, false, true},
        {"driving into a block vehicles pass", 0, {0.0f, 0.0f, 50.0f}, false, false},
        // Last: the push gives the block a body.
        {"driving into a movable block", BLOCK | DYNAMICS, {0.0f, 0.0f, 50.0f}, true, true},
    };
    // The block spans z = 17 to 30 and overlaps the chassis from the start, so a single collision
    // pass meets it without the car having to drive up.
    TestBrush& block = AddStep(-5.0f, 17.0f, 5.0f, 30.0f, 12.0f);
    block.staticRef = true;
    block.hasTemplate = true;
    block.movable = true;
    for (const Case& c : cases) {
        // A new car for each case, so no velocity or contacts carry over. The block is shared,
        // which is why the order of the cases matters.
        car = std::make_unique<TestVehicle>(*this, DemoVehicle(), Vec3{0.0f, 6.0f, 0.0f});
        car->SetDriver(true);
        Run(1.0f);
        block.templateWord = c.templateWord;
        VehiclePhysics& v = car->vehicle;
        v.m_dwCandidateMask = 1;
        v.m_ChassisBody.SetLinearVel(c.velocity);
        // Called directly instead of through Frame, so the pass weighs exactly the velocity set
        // above and its contacts and pushes can be read before the update that follows.
        physics.CollideVehicles(STEP);
        EXPECT_EQ(v.m_nLevelContacts > 0, c.stopped) << c.name;
        ASSERT_EQ(physics.m_nVehiclePushes, c.pushed ? 1 : 0) << c.name;
        if (c.pushed) {
            const VehicleBrushPush& push = physics.m_aVehiclePushes[0];
            EXPECT_EQ(push.brush, AsBrush(&block)) << c.name;
            EXPECT_EQ(push.velocity.y, 0.0f) << "horizontal only";
            EXPECT_GT(push.velocity.z, 50.0f) << "away from the car, faster than it comes";
            EXPECT_EQ(push.mass, 17.0f) << "the chassis and every wheel";
            EXPECT_GE(push.point.z, 16.0f);
            ASSERT_NE(block.body, nullptr) << c.name;
            const Vec3 force = block.body->object.m_Body.GetForce();
            EXPECT_GT(force.z, 0.0f) << c.name;
            EXPECT_EQ(force.y, 0.0f) << c.name;
        }
        // A car held by the block is pushed back from it, never into it.
        const float z = Position().z;
        // The position was read after the collision pass, so the comparison measures this update
        // alone. Without contacts it must leave z exactly as it was.
        physics.UpdateVehiclesAfterStep(STEP);
        if (c.stopped)
            EXPECT_LT(Position().z, z) << c.name;
        else
            EXPECT_EQ(Position().z, z) << c.name;
    }
}

// An actor beside the chassis is pushed clear of it; against a wall it
// cannot be, and the vehicle's owner is told.
TEST_F(VehicleDrive, ActorsBesideTheChassisArePushedAside)
{
    constexpr float STEP = 1.0f / 60.0f;
    car->SetDriver(true);
    Run(1.0f);
    // The settled height puts the actor level with the chassis.
    const float chassisY = Position().y;
    Node actorNode;
    CollisionBox actorShape(Vec3{4.0f, 4.0f, 4.0f});
    actorNode.m_pShape = &actorShape;
    actorNode.m_dwCategoryMask = VEHICLE_ACTOR_MASK;
    RegisterNode(&actorNode);
    ActorPhysics actor;
    actorNode.SetAttachment(0, &actor, true);
    // The actor's box reaches 1 unit into the side of the chassis box.
    const auto place = [&] {
        // Each step feeds the next: the position gives the matrix, the matrix the bounds, and the
        // bounds the tree entry. Without the last one the tree would still hold the actor's old
        // box.
        actorNode.m_vPosition = Vec3{10.0f, chassisY, 0.0f};
        actorNode.BuildLocalMatrix();
        RefreshBounds(&actorNode);
        tree.Update(&records[&actorNode].entry);
    };

    place();
    physics.CollideVehicles(STEP);
    EXPECT_GT(actorNode.m_vPosition.x, 10.0f) << "away from the car";
    // At 30 units a second one step moves the actor by at most 0.5, so it ends no further than x =
    // 10.5.
    EXPECT_LE(actorNode.m_vPosition.x, 10.0f + 30.0f * STEP + 1e-4f) << "at most 30 units a second";
    EXPECT_FLOAT_EQ(actorNode.m_vPosition.y, chassisY);
    EXPECT_EQ(actorNode.m_vPosition.z, 0.0f);
    EXPECT_TRUE(car->actorContacts.empty());

    AddWall(13.0f, -10.0f, 10.0f, 40.0f);
    // The first pass moved the actor, so it is put back to overlap the chassis again, now with the
    // wall on its far side.
    place();
    physics.CollideVehicles(STEP);
    EXPECT_EQ(actorNode.m_vPosition.x, 10.0f) << "the wall holds it";
    ASSERT_EQ(car->actorContacts.size(), 1u);
    EXPECT_EQ(car->actorContacts[0], -1);

    // The actor and its node are locals that die before the level, so both are detached here;
    // otherwise the level would keep pointing at them.
    actorNode.SetAttachment(0, nullptr, true);
    UnregisterNode(&actorNode);
}

}  // namespace
}  // namespace PhysicsTest
