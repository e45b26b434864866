// The ray tests of the query service on the three-room level with a
// hand-made terrain: a one-triangle floor over the open ground (and a small
// triangle under it), and sphere nodes in the rooms and outdoors. Nearest
// hits, ties of vertical rays, masks, options, rooms behind closed doors,
// the area-aware forms; the segment-box test; the alpha look-up at the edges
// of its texture.
#include "QueryLevel.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace TerrainTest;

using RayTestTest = QueryLevel;

TEST_F(RayTestTest, NearestHitsAcrossRoomsPortalsAndTheOpenGround)
{
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float length;
        int32_t mask;
        uint32_t options;
        bool hit;
        Vec3 position;
        Node* node;
        Vec3 normal;
        bool doorOpen = true;
    };
    const uint32_t all = 0xFFFFFFFFu;
    const Vec3 up{0, 1, 0};
    const Case cases[] = {
        {"onto the floor outdoors", {300, 50, 200}, DOWN, 100, 0x3807, all, true, {300, 0, 200}, nullptr, up},
        {"short of the floor", {300, 50, 200}, DOWN, 40, 0x3807, all, false, {}, nullptr, {}},
        {"a node in the way", {400, 50, 250}, DOWN, 100, 0x3807, all, true, {400, 25, 250}, vehicle, up},
        {"the node's category left out", {400, 50, 250}, DOWN, 100, 0x3807 & ~0x800, all, true, {400, 0, 250},
         nullptr, up},
        {"level geometry left out", {300, 50, 200}, DOWN, 100, 0x2, all, false, {}, nullptr, {}},
        {"terrain only without objects", {400, 50, 250}, DOWN, 100, 0x3807, all & ~QUERY_OPTION_OBJECTS, true,
         {400, 0, 250}, nullptr, up},
        {"inside a room, the nearest node", {10, 50, 50}, EAST, 300, 0x3807, all, true, {45, 50, 50}, inA,
         {-1, 0, 0}},
        {"through the open door", {60, 50, 50}, EAST, 300, 0x3807, all, true, {145, 50, 50}, inB, {-1, 0, 0}},
        {"a closed door hides the next room", {60, 50, 50}, EAST, 300, 0x3807, all, false, {}, nullptr, {}, false},
        {"out through the exit", {150, 50, 80}, NORTH, 200, 0x3807, all, true, {150, 50, 125}, outdoors,
         {0, 0, -1}},
        {"from the open ground towards a room", {150, 50, 300}, Vec3{0, 0, -1}, 240, 0x3807, all, true,
         {150, 50, 135}, outdoors, {0, 0, 1}},
        // Room A has no exit: the floor beyond its wall is never listed.
        {"from a room without a way out", {20, 50, 20}, Vec3{0, -0.4472136f, 0.8944272f}, 300, 0x3807, all, false,
         {}, nullptr, {}},
    };
    for (const Case& c : cases) {
        world.SetPortalOpen(Door(PORTAL_AB), c.doorOpen);
        query->m_dwOptions = c.options;
        Vec3 normal{9, 9, 9};
        WorldRayHit hit;
        hit.normal = &normal;
        hit.node = vehicle;
        const bool found = query->RayTest(&c.origin, &c.direction, c.length, c.mask, &hit);
        query->m_dwOptions = all;
        ASSERT_EQ(found, c.hit) << c.name;
        EXPECT_EQ(hit.node, c.node) << c.name;
        EXPECT_EQ(hit.surface, nullptr) << c.name;
        if (!found)
            continue;
        EXPECT_NEAR(hit.position.x, c.position.x, 1e-3f) << c.name;
        EXPECT_NEAR(hit.position.y, c.position.y, 1e-3f) << c.name;
        EXPECT_NEAR(hit.position.z, c.position.z, 1e-3f) << c.name;
        EXPECT_NEAR(normal.x, c.normal.x, 1e-4f) << c.name;
        EXPECT_NEAR(normal.y, c.normal.y, 1e-4f) << c.name;
        EXPECT_NEAR(normal.z, c.normal.z, 1e-4f) << c.name;
        EXPECT_EQ(hit.brush, nullptr) << c.name;
        EXPECT_EQ(hit.brushFlags, 0u) << c.name;
    }
    // No visited mark is left on any room.
    for (int32_t i = 0; i < world.m_nVisAreas; ++i)
        EXPECT_FALSE(Room(i)->m_dwFlags & VISAREA_VISITED) << i;
}

TEST_F(RayTestTest, AVerticalRayKeepsTheFirstHitInKeyOrder)
{
    // Straight down at (300, 50, 300): the floor at y 0 and the small
    // triangle at y -30 are both hit at horizontal distance 0. The small
    // triangle's box centre is nearer the origin, so it is tested first and
    // the tie keeps it; ranked in 3-D the floor is nearer.
    const Vec3 origin{300, 50, 300};
    WorldRayHit hit;
    ASSERT_TRUE(query->RayTest(&origin, &DOWN, 200, QUERY_MASK_LEVEL, &hit));
    EXPECT_NEAR(hit.position.y, -30.0f, 1e-3f);

    query->m_dwOptions &= ~QUERY_OPTION_HORIZONTAL_RANKING;
    ASSERT_TRUE(query->RayTest(&origin, &DOWN, 200, QUERY_MASK_LEVEL, &hit));
    EXPECT_NEAR(hit.position.y, 0.0f, 1e-3f);

    // The area-aware form always ranks horizontally.
    ASSERT_TRUE(query->RayTestFromArea(&origin, &DOWN, 200, QUERY_MASK_LEVEL, &hit, nullptr, NoVisArea()));
    EXPECT_NEAR(hit.position.y, -30.0f, 1e-3f);
}

TEST_F(RayTestTest, EarlyRejectionNeverSkipsANearerHit)
{
    // Along x from (100, 50, 300): the ball at x 200 is tested first (its
    // box centre is nearer) and hit 95 along. The ball at x 130 has a box
    // reaching far along z, so its centre comes later in key order and both
    // its corners lie farther than 95 horizontally; but the box itself
    // passes 20 from the origin, and the ball is hit 25 along.
    Ball({200, 50, 300}, QUERY_MASK_VEHICLES);
    ModelNode* nearer = Ball({130, 50, 300}, QUERY_MASK_VEHICLES, Box(-10, -50, -150, 10, 50, 400));
    const Vec3 origin{100, 50, 300};
    WorldRayHit hit;
    ASSERT_TRUE(query->RayTest(&origin, &EAST, 300, QUERY_MASK_VEHICLES, &hit));
    EXPECT_EQ(hit.node, nearer);
    EXPECT_NEAR(hit.position.x, 125.0f, 1e-3f);
}

TEST_F(RayTestTest, AreaFormsStartWhereTheyAreTold)
{
    const Vec3 inRoomA{10, 50, 50};
    WorldRayHit hit;
    // No start room: the open ground is searched from a point in room A, so
    // its node is never listed.
    EXPECT_FALSE(query->RayTestFromArea(&inRoomA, &EAST, 60, 0x3807, &hit, NoVisArea(), NoVisArea()));
    // Room B as seed and start: only its contents.
    const Vec3 westOfB{110, 50, 50};
    ASSERT_TRUE(query->RayTestFromArea(&westOfB, &EAST, 100, 0x3807, &hit, Room(B), Room(B)));
    EXPECT_EQ(hit.node, inB);
    const Vec3 west{-50, 50, 50};
    ASSERT_TRUE(query->RayTestFromArea(&west, &EAST, 200, 0x3807, &hit, Room(A), NoVisArea()));
    EXPECT_EQ(hit.node, inA);
}

TEST_F(RayTestTest, TracesStopAtTheFirstBlockerAndMindTheTargetRoom)
{
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float length;
        bool doorOpen;
        VisArea* start;
        VisArea* target;
        bool blocked;
        Vec3 point;
    };
    const Vec3 fromA{10, 50, 50};
    const Vec3 westOfA{-50, 50, 50};
    VisArea* const lookUp = nullptr;
    const Case cases[] = {
        {"the floor", {300, 50, 200}, DOWN, 100, true, lookUp, NoVisArea(), true, {300, 0, 200}},
        {"nothing in the way", {300, 50, 200}, DOWN, 40, true, lookUp, NoVisArea(), false, {}},
        {"the node of room B", {60, 50, 50}, EAST, 200, true, lookUp, NoVisArea(), true, {}},
        {"a closed door", {60, 50, 50}, EAST, 200, false, lookUp, NoVisArea(), false, {}},
        // Room C cannot be entered along the ray: blocked at once, a
        // hundredth along the ray.
        {"a target the ray cannot enter", fromA, EAST, 80, true, lookUp, Room(C), true, {10.01f, 50, 50}},
        {"a target the ray enters", fromA, {0, 0, 1}, 40, true, lookUp, Room(A), false, {}},
        // From outside every room into room A through its door: the room's
        // node blocks.
        {"into a room from outside", westOfA, EAST, 200, true, NoVisArea(), Room(A), true, {}},
    };
    for (const Case& c : cases) {
        world.SetPortalOpen(Door(PORTAL_AB), c.doorOpen);
        SurfaceMaterial* surface = reinterpret_cast<SurfaceMaterial*>(0x10);
        Vec3 point{9, 9, 9};
        const bool blocked = c.target == NoVisArea()
                                 ? query->TraceRay(&c.origin, &c.direction, c.length, 0x3807, false, &surface,
                                                   &point, nullptr)
                                 : query->TraceRayToArea(&c.origin, &c.direction, c.length, 0x3807, false, &surface,
                                                         &point, nullptr, c.start, c.target);
        EXPECT_EQ(blocked, c.blocked) << c.name;
        EXPECT_EQ(surface, nullptr) << c.name;
        if (blocked && c.point.x != 0.0f) {
            EXPECT_NEAR(point.x, c.point.x, 1e-3f) << c.name;
            EXPECT_NEAR(point.y, c.point.y, 1e-3f) << c.name;
            EXPECT_NEAR(point.z, c.point.z, 1e-3f) << c.name;
        }
    }
}

TEST_F(RayTestTest, ANullTargetRoomIsRefused)
{
    const Vec3 origin{300, 50, 200};
    Vec3 point{9, 9, 9};
    EXPECT_TRUE(query->TraceRayToArea(&origin, &DOWN, 10, 1, false, nullptr, &point, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.Contains("WARNING: TraceRayToArea"));
    EXPECT_NEAR(point.y, 50.0f, 1e-6f);
}

TEST(RaySegment, CrossesBoxesTouchingIncluded)
{
    const BoundingBox box{{0, 0, 0}, {10, 10, 10}};
    struct Case {
        const char* name;
        Vec3 origin, direction;
        float length;
        bool crosses;
    };
    const Case cases[] = {
        {"through the middle", {-5, 5, 5}, EAST, 20, true},
        {"starting inside", {5, 5, 5}, EAST, 1, true},
        {"ending short", {-5, 5, 5}, EAST, 4, false},
        {"touching a face", {-5, 10, 5}, EAST, 20, true},
        {"passing beside", {-5, 10.5f, 5}, EAST, 20, false},
        // The segment's box overlaps the box, the segment does not: only the
        // cross-axis tests separate them.
        {"past a corner diagonally", {-3, 9, 5}, Vec3{0.70710678f, 0.70710678f, 0}, 5.657f, false},
        {"into a corner diagonally", {-3, 6.5f, 5}, Vec3{0.70710678f, 0.70710678f, 0}, 5.657f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RaySegment(c.origin, c.direction, c.length).Crosses(box), c.crosses) << c.name;
}

TEST(AlphaLookUp, ReadsWithinTheTextureAtEveryEdge)
{
    // A 2 x 2 texture: column 0 transparent, column 1 opaque, row 1 of
    // column 1 half transparent (0x40 counts as transparent). The array is
    // exactly 16 bytes: a read past the end would show under the sanitizers.
    const uint32_t texels[4] = {0x00FFFFFFu, 0xFF000000u, 0x00000000u, 0x40FFFFFFu};
    std::vector<uint8_t> pixels(sizeof(texels));
    std::memcpy(pixels.data(), texels, sizeof(texels));
    struct Case {
        const char* name;
        float s, t;
        bool kept;
    };
    const Case cases[] = {
        {"first texel", 0.0f, 0.0f, false},
        {"opaque texel", 0.75f, 0.25f, true},
        {"s of exactly 1: the last column", 1.0f, 0.0f, true},
        {"t of exactly 1: the last row", 0.75f, 1.0f, false},
        {"both exactly 1", 1.0f, 1.0f, false},
        {"wrapped above 1", 1.75f, 0.25f, true},
        {"wrapped below 0", -0.25f, 0.25f, true},
        {"a whole negative number", -1.0f, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlphaKeepsHit(pixels.data(), 2, 2, c.s, c.t), c.kept) << c.name;
}

}  // namespace
