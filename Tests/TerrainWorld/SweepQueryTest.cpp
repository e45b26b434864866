// The swept-sphere and swept-ellipsoid queries on the three-room level with
// its wall, floor and balls: where a body stops, what a closed room gathers,
// the portal crossing, the node filter's veto, and a tall body under a low
// ceiling.
#include "QueryLevel.h"

#include "Physics/NodeFilter.h"

namespace {

using namespace TerrainTest;

// An item's filter: its own node lets a sweep through, any other shape node
// in the swept box stops it.
class ItemFilter : public NodeFilter {
public:
    explicit ItemFilter(Node* own) : m_own(own) {}
    bool Accept(Node* node) override { return node != m_own; }
    bool TestSweep(Node* node, float, const Vec3&, const Vec3&, bool* passes) override
    {
        if (node != m_own)
            return true;
        *passes = true;
        return false;
    }

private:
    Node* m_own;
};

using SweepQueryTest = QueryLevel;

TEST_F(SweepQueryTest, SpheresStopShortOfWhatIsInTheirWay)
{
    struct Case {
        const char* name;
        float radius;
        Vec3 start, end;
        bool moved;
        Vec3 out;
    };
    const Case cases[] = {
        {"into the wall", 2, {60, 25, 50}, {100, 25, 50}, true, {78, 25, 50}},
        {"along the wall", 2, {60, 25, 30}, {60, 25, 70}, true, {60, 25, 70}},
        {"at rest against the wall", 2, {78.5f, 25, 50}, {78.5f, 25, 50}, false, {78.5f, 25, 50}},
        {"at rest in the open room", 2, {20, 25, 50}, {20, 25, 50}, true, {20, 25, 50}},
        {"onto the floor outdoors", 2, {300, 20, 300}, {300, -20, 300}, true, {300, 2, 300}},
        // The same fall at the edge of the floor: outdoors it lands, inside
        // the closed room A (whose box does not reach a portal) the terrain
        // is never gathered.
        {"the floor's edge outdoors", 4, {350, 5, 97}, {350, -5, 97}, true, {350, 2.6458f, 97}},
        {"the floor's edge from a closed room", 4, {50, 5, 97}, {50, -5, 97}, true, {50, -5, 97}},
    };
    for (const Case& c : cases) {
        Vec3 out{9, 9, 9};
        EXPECT_EQ(query->SweepSphere(c.radius, &c.start, &c.end, &out, 1, nullptr), c.moved) << c.name;
        EXPECT_NEAR(out.x, c.out.x, 0.01f) << c.name;
        EXPECT_NEAR(out.y, c.out.y, 0.01f) << c.name;
        EXPECT_NEAR(out.z, c.out.z, 0.01f) << c.name;
    }

    // The brush the physics step moves is not in its own way.
    const Vec3 start{60, 25, 50}, end{100, 25, 50};
    Vec3 out;
    world.SetIgnoredBrush(wall);
    EXPECT_TRUE(query->SweepSphere(2, &start, &end, &out, 1, nullptr));
    world.SetIgnoredBrush(nullptr);
    EXPECT_NEAR(out.x, 100.0f, 1e-4f);
}

TEST_F(SweepQueryTest, NoSweepPassesThroughTheWall)
{
    // Slow and fast sweeps, straight and slanted, of small and large
    // spheres from just in front of the wall: none ends beyond it.
    for (float radius : {0.5f, 2.0f, 5.0f})
        for (float z : {30.0f, 50.0f, 70.0f})
            for (float dz : {-8.0f, 0.0f, 8.0f})
                for (float endX : {80.0f, 81.0f, 120.0f, 190.0f}) {
                    const Vec3 start{80 - radius - 0.5f, 25, z}, end{endX, 25, z + dz};
                    Vec3 out;
                    query->SweepSphere(radius, &start, &end, &out, 1, nullptr);
                    EXPECT_LE(out.x, 80 - radius + 1e-3f) << radius << " " << z << " " << dz << " " << endX;
                }
}

TEST_F(SweepQueryTest, PortalCrossingsAreToldWhenAsked)
{
    const Vec3 a{90, 25, 50}, b{110, 25, 50}, c{20, 25, 30}, d{30, 25, 30};
    Vec3 out;
    query->m_bPortalTest = true;
    query->SweepSphere(2, &a, &b, &out, 1, nullptr);
    EXPECT_TRUE(query->m_bCrossedPortal);
    query->SweepSphere(2, &c, &d, &out, 1, nullptr);
    EXPECT_FALSE(query->m_bCrossedPortal);
    query->m_bPortalTest = false;
}

TEST_F(SweepQueryTest, TheFilterVetoesEveryShapeNodeButItsOwn)
{
    // A ball beside the path: its box overlaps the swept box, the sphere
    // passes 9.9 from its centre.
    ModelNode* ball = Ball({400, 50, 400}, QUERY_MASK_VEHICLES);
    const Vec3 start{390, 57, 407}, end{410, 57, 407};
    Vec3 out;
    ItemFilter others(vehicle);
    EXPECT_FALSE(query->SweepSphere(3, &start, &end, &out, 0x801, &others));
    ItemFilter own(ball);
    EXPECT_TRUE(query->SweepSphere(3, &start, &end, &out, 0x801, &own));
    EXPECT_NEAR(out.x, 410.0f, 1e-4f);
    // Without a filter shape nodes never stop a sweep.
    EXPECT_TRUE(query->SweepSphere(3, &start, &end, &out, 0x801, nullptr));
}

TEST_F(SweepQueryTest, ATallEllipsoidStopsEarlierUnderALowCeiling)
{
    // A ceiling falling from y 12 at x 0 to y 2 at x 100, facing down.
    ASSERT_TRUE(terrain->AddTriangle({0, 12, 200}, {100, 2, 200}, {0, 12, 400}));
    ASSERT_TRUE(terrain->AddTriangle({100, 2, 200}, {100, 2, 400}, {0, 12, 400}));
    const Vec3 start{0, 5, 300}, end{100, 5, 300}, radii{1, 2, 1};
    Vec3 sphereOut, ellipsoidOut;
    ASSERT_TRUE(query->SweepSphere(1, &start, &end, &sphereOut, 1, nullptr));
    ASSERT_TRUE(query->SweepEllipsoid(&radii, &start, &end, &ellipsoidOut, 1, 0));
    EXPECT_LT(sphereOut.x, 60.0f);
    EXPECT_LT(ellipsoidOut.x, sphereOut.x - 5.0f);
}

}  // namespace
