// The sweep of fast bodies after a dynamics sub-step: which bodies are
// swept, where a blocked one stops and how it bounces, explosive brushes in
// its way, portal crossings, and brush bodies.
#include "PhysicsLevel.h"

namespace {

using namespace PhysicsTest;

// Puts a body ahead of its node, runs one sync and checks where both end up. The gap between the
// node and its body is the path of the sub-step, so a test sets the body's position directly and
// needs no dynamics step. The sync then sweeps that path, stops the body at what blocks it and
// brings the node along. Fixture counters such as sweeps, rays and relocations keep running
// through a test, so checks after a second sync compare against an earlier value.
class BodySweepTest : public PhysicsLevel {
protected:
    // A swept box body whose node stands at from, its body moved to to with
    // the velocity.
    Box SweptBody(const Vec3& from, const Vec3& to, const Vec3& velocity)
    {
        const Box box = AddBox(from, Vec3{1.0f, 1.0f, 1.0f});
        // As the results below show, 1 is the radius swept, 0.3 the share of the speed kept in a
        // bounce, and 100 the squared distance a body must exceed. A wall at x 20 therefore stops
        // the centre at 19.
        box.object->m_Sweep = SweepParams{true, 1.0f, 0.3f, 100.0f};
        box.object->m_iCollisionMask = 1;
        box.object->m_Body.SetPosition(to);
        box.object->m_Body.SetLinearVel(velocity);
        return box;
    }
};

TEST_F(BodySweepTest, OnlyBodiesMovedFartherThanTheThresholdAreSwept)
{
    const Box box = SweptBody(Vec3{0.0f, 10.0f, 0.0f}, Vec3{0.0f, 10.0f, 0.0f}, {});
    struct Case {
        float moved;  // in the sub-step
        bool swept;
    } const cases[] = {{9.0f, false}, {10.0f, false}, {11.0f, true}};  // threshold 100, squared
    float x = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved);
        const int before = sweeps;
        // The moves add up because the node catches up with the body in each sync: x runs 9, 19,
        // 30, and the squared gaps are 81, 100 and 121. A gap of exactly 100 is not swept.
        x += c.moved;
        box.object->m_Body.SetPosition(Vec3{x, 10.0f, 0.0f});
        EXPECT_EQ(physics.SyncPhysicsObjects(0.01f), 1);
        EXPECT_EQ(sweeps - before, c.swept ? 1 : 0);
        EXPECT_EQ(box.node->m_vPosition.x, x);
    }
}

TEST_F(BodySweepTest, BlockedBodiesStopAndBounce)
{
    AddWall(20.0f, -50.0f, 50.0f, 50.0f);  // facing -x
    struct Case {
        float speed;  // towards the wall
        float after;  // the x velocity after the sweep
    } const cases[] = {{150.0f, -45.0f}, {80.0f, -24.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // The path of 25 leads past the wall at 20, so without the sweep the body would end up
        // behind it. Speed 150 comes back as -0.3 * 150 = -45.
        const Box box = SweptBody(Vec3{0.0f, 10.0f, 0.0f}, Vec3{25.0f, 10.0f, 0.0f}, Vec3{c.speed, 0.0f, 0.0f});
        physics.SyncPhysicsObjects(0.01f);
        EXPECT_NEAR(box.node->m_vPosition.x, 19.0f, 0.01f);
        EXPECT_NEAR(box.object->m_Body.GetPosition().x, 19.0f, 0.01f);
        EXPECT_NEAR(box.object->m_Body.GetLinearVel().x, c.after, 1e-3f);
        // Takes the stopped box out, since the next case starts a new one on the same path.
        UnregisterNode(box.node);
    }
}

TEST_F(BodySweepTest, BlockedSweepWithoutARayHitTurnsBack)
{
    // The sphere reaches the floor on its way down; the ray along the
    // path stays above it.
    AddFloor(0.0f, -50.0f, -50.0f, 50.0f, 50.0f);
    // The squared path is 121 + 6.25 = 127.25, over the threshold. The sphere of radius 1 touches
    // the floor once its centre is down to y 1, while the centre's own line ends at 0.5. With no
    // hit normal from the ray, both velocity components are turned round and scaled by 0.3.
    const Box box = SweptBody(Vec3{0.0f, 3.0f, 0.0f}, Vec3{11.0f, 0.5f, 0.0f}, Vec3{100.0f, -20.0f, 0.0f});
    physics.SyncPhysicsObjects(0.01f);
    EXPECT_NEAR(box.node->m_vPosition.y, 1.0f, 0.01f);
    EXPECT_EQ(rays, 1);
    EXPECT_NEAR(box.object->m_Body.GetLinearVel().x, -30.0f, 1e-3f);
    EXPECT_NEAR(box.object->m_Body.GetLinearVel().y, 6.0f, 1e-3f);
}

TEST_F(BodySweepTest, ExplosiveBrushInThePathIsReported)
{
    struct Case {
        uint32_t flags2;
        float after;
    } const cases[] = {{0, -45.0f}, {BRUSH2_KEEP_VELOCITY, 150.0f}};
    for (const Case& c : cases) {
        // A level of its own for each case keeps the event log empty at the start, so the count of
        // 1 and events[0] belong to this case.
        TestLevel level;
        TestBrush& wall = level.AddWall(20.0f, -50.0f, 50.0f, 50.0f);
        wall.flags = BRUSH_HAS_EXPLOSION;
        wall.flags2 = c.flags2;
        const Box box = level.AddBox(Vec3{0.0f, 10.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
        box.object->m_Sweep = SweepParams{true, 1.0f, 0.3f, 100.0f};
        box.object->m_iCollisionMask = 1;
        box.object->m_Body.SetPosition(Vec3{25.0f, 10.0f, 0.0f});
        box.object->m_Body.SetLinearVel(Vec3{150.0f, 0.0f, 0.0f});
        level.physics.SyncPhysicsObjects(0.01f);
        ASSERT_EQ(level.worldEvents.Count(EVENT_EXPLOSIVE_HIT), 1);
        EXPECT_EQ(level.worldEvents.events[0].a, reinterpret_cast<intptr_t>(&wall));
        EXPECT_EQ(level.worldEvents.events[0].b, reinterpret_cast<intptr_t>(box.node));
        EXPECT_NEAR(box.object->m_Body.GetLinearVel().x, c.after, 1e-3f);
    }
}

TEST_F(BodySweepTest, PortalCrossingMarksTheNodeForANewArea)
{
    portalCrossing = true;
    const Box box = SweptBody(Vec3{0.0f, 10.0f, 0.0f}, Vec3{25.0f, 10.0f, 0.0f}, {});
    physics.SyncPhysicsObjects(0.01f);
    EXPECT_EQ(relocations, 1);
    EXPECT_FALSE(records[box.node].newArea);
    portalCrossing = false;
    box.object->m_Body.SetPosition(Vec3{50.0f, 10.0f, 0.0f});
    // This move is swept as well, 25 units from the node's last place, but crosses no portal, so
    // the running count stays at 1.
    physics.SyncPhysicsObjects(0.01f);
    EXPECT_EQ(relocations, 1);
}

TEST_F(BodySweepTest, BrushBodiesKeepSlowVelocitiesWhenStopped)
{
    AddWall(20.0f, -50.0f, 50.0f, 50.0f);
    struct Case {
        float speed;
        float after;
    } const cases[] = {{150.0f, -45.0f}, {80.0f, 80.0f}};
    // Unlike the boxes above, a brush body stopped at speed 80 keeps its velocity whole; at 150 it
    // bounces by the same factor of 0.3. Its position is held at 19 in both cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        TestBrush& crate = AddStep(-200.0f, -1.0f, -198.0f, 1.0f, 2.0f);
        crate.world.SetTranslationXYZ(0.0f, 10.0f, 0.0f);
        TestBrushBody& body = AddBrushBody(crate, 10.0f);
        body.object.m_Sweep = SweepParams{true, 1.0f, 0.3f, 100.0f};
        body.object.m_Body.SetPosition(Vec3{25.0f, 10.0f, 0.0f});
        body.object.m_Body.SetLinearVel(Vec3{c.speed, 0.0f, 0.0f});
        physics.SyncBrushBodies(0.01f);
        EXPECT_NEAR(body.object.m_Body.GetPosition().x, 19.0f, 0.01f);
        EXPECT_NEAR(body.object.m_Body.GetLinearVel().x, c.after, 1e-3f);
        // Unlinks the body before the next case adds its own, so that the next sync does not
        // handle this one again.
        physics.RemoveWorldBody(&body.link);
    }
}

}  // namespace
