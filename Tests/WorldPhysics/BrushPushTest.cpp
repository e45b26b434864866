// Brush pushes: the split of a push into moving and turning, the pusher's
// strength, pushes that do nothing, bodies made on the first push, and the
// force form of a push over one step.
#include "PhysicsLevel.h"

namespace {

using namespace PhysicsTest;

class BrushPushTest : public PhysicsLevel {
protected:
    // A brush 4 wide (x), 2 high and 2 deep (z) with a body of the mass at
    // rest, its centre at (0, 1, 0).
    TestBrushBody& Crate(float mass)
    {
        TestBrush& brush = AddStep(-2.0f, -1.0f, 2.0f, 1.0f, 2.0f);
        brush.staticRef = true;
        return AddBrushBody(brush, mass);
    }
};

void ExpectVec(const Vec3& v, const Vec3& expected)
{
    EXPECT_NEAR(v.x, expected.x, 1e-5f);
    EXPECT_NEAR(v.y, expected.y, 1e-5f);
    EXPECT_NEAR(v.z, expected.z, 1e-5f);
}

TEST_F(BrushPushTest, PushesSplitIntoMovingAndTurning)
{
    const float none = -1.0f;
    struct Case {
        const char* name;
        Vec3 point;
        Vec3 push;
        float strength;  // none: no pusher strength
        Vec3 velocity;   // of the body before the push
        bool ok;
        Vec3 linear;
        Vec3 angular;
    } const cases[] = {
        {"through the centre", {0.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, none, {}, true, {2.0f, 0.0f, 0.0f}, {}},
        {"one off the centre", {0.0f, 1.0f, 1.0f}, {2.0f, 0.0f, 0.0f}, none, {}, true, {1.5f, 0.0f, 0.0f},
         {0.0f, 0.5f, 0.0f}},
        {"at the edge", {0.0f, 1.0f, 4.0f}, {2.0f, 0.0f, 0.0f}, none, {}, true, {0.0f, 0.0f, 0.0f},
         {0.0f, 0.5f, 0.0f}},
        {"downward", {0.0f, 1.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, none, {}, true, {0.0f, 0.0f, 0.0f}, {}},
        {"strength 30", {0.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 30.0f, {}, true, {2.6f, 0.0f, 0.0f}, {}},
        {"strength 300", {0.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 300.0f, {}, true, {4.0f, 0.0f, 0.0f}, {}},
        {"strength 5", {0.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 5.0f, {}, true, {2.0f, 0.0f, 0.0f}, {}},
        {"too short", {0.0f, 1.0f, 0.0f}, {0.0005f, 0.0f, 0.0f}, none, {}, false, {}, {}},
        {"outrun", {0.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, none, {5.0f, 0.0f, 0.0f}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLevel level;
        TestBrush& brush = level.AddStep(-2.0f, -1.0f, 2.0f, 1.0f, 2.0f);
        TestBrushBody& body = level.AddBrushBody(brush, 10.0f);
        body.object.m_Body.SetLinearVel(c.velocity);
        Vec3 linear{9.0f, 9.0f, 9.0f}, angular{9.0f, 9.0f, 9.0f};
        const float* strength = c.strength == none ? nullptr : &c.strength;
        ASSERT_EQ(level.physics.ComputeBrushPush(AsBrush(&brush), c.point, c.push, strength, linear, angular), c.ok);
        if (!c.ok)
            continue;
        ExpectVec(linear, c.linear);
        ExpectVec(angular, c.angular);
    }
}

TEST_F(BrushPushTest, FirstPushMakesTheBodyAndSetsItsVelocities)
{
    TestBrush& fixed = AddStep(10.0f, -1.0f, 14.0f, 1.0f, 2.0f);
    EXPECT_FALSE(physics.PushBrush(AsBrush(&fixed), Vec3{12.0f, 1.0f, 0.0f}, Vec3{2.0f, 0.0f, 0.0f}, nullptr));
    TestBrush& movable = AddStep(-2.0f, -1.0f, 2.0f, 1.0f, 2.0f);
    movable.movable = true;
    ASSERT_TRUE(physics.PushBrush(AsBrush(&movable), Vec3{0.0f, 1.0f, 1.0f}, Vec3{2.0f, 0.0f, 0.0f}, nullptr));
    ASSERT_NE(movable.body, nullptr);
    ExpectVec(movable.body->object.m_Body.GetLinearVel(), Vec3{1.5f, 0.0f, 0.0f});
    ExpectVec(movable.body->object.m_Body.GetAngularVel(), Vec3{0.0f, 0.5f, 0.0f});
}

TEST_F(BrushPushTest, ForceFormReachesThePushWithinOneStep)
{
    TestBrushBody& body = Crate(10.0f);
    physics.PushBrushByForce(AsBrush(body.brush), Vec3{0.0f, 1.0f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f}, nullptr, 0.01f);
    ExpectVec(body.object.m_Body.GetForce(), Vec3{1000.0f, 0.0f, 0.0f});
    ExpectVec(body.object.m_Body.GetTorque(), Vec3{0.0f, 0.0f, 0.0f});
    // Turning: the torque gives the angular velocity in one step through
    // the inertia about the turning axis.
    TestBrushBody& other = Crate(10.0f);
    physics.PushBrushByForce(AsBrush(other.brush), Vec3{0.0f, 1.0f, 1.0f}, Vec3{2.0f, 0.0f, 0.0f}, nullptr, 0.01f);
    const float inertiaY = other.object.m_Body.GetMass().I[5];
    ExpectVec(other.object.m_Body.GetTorque(), Vec3{0.0f, 0.5f / 0.01f * inertiaY, 0.0f});
    // A step of 0 does nothing.
    TestBrushBody& third = Crate(10.0f);
    physics.PushBrushByForce(AsBrush(third.brush), Vec3{0.0f, 1.0f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f}, nullptr, 0.0f);
    ExpectVec(third.object.m_Body.GetForce(), Vec3{0.0f, 0.0f, 0.0f});
}

}  // namespace
