/*
 * Checks the capsule collision functions against a sphere, another capsule, a plane and a box,
 * along with the two closest-point helpers beneath such tests. The first tests use placements
 * simple enough to work out by hand, and fix contact order, normals, depths and behaviour when
 * room runs short. The later ones draw random shapes and compare the float results with distances
 * computed in double, where SegmentOf supplies the reference segment for a capsule. In the
 * contacts tested here the capsule passed first is shape A, and the normal points from shape B
 * towards it, so moving A along the normal by the depth ends the overlap.
 */
#include "Collision/CapsulePairs.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace Vask;
using namespace CollisionTest;

using Sphere = Placed<CollisionSphere>;
using Box = Placed<CollisionBox>;
using Capsule = Placed<CollisionCapsule>;

// The segment between the cap centres of a capsule pair function: the caps
// come off the length when it is longer than both.
struct DSegment {
    // The end on the negative side of the capsule's axis; b is the positive one.
    D3 a;
    D3 b;
};

// Gives the reference segment for the sphere, capsule and box tests. The plane test must not use
// it, because there the full length field counts.
DSegment SegmentOf(const Capsule& capsule)
{
    const double r = capsule.shape.m_Radius;
    double length = capsule.shape.m_Length;
    // Radius 0.5 and length 3 leave a segment of 2, ending 1 either side of the centre. Radius 1
    // and length 1.5 keep all of 1.5. The rule jumps at the limit: with radius 1, length 2 stays 2
    // while 2.01 shrinks to 0.01.
    if (length > 2 * r) {
        length -= 2 * r;
    }
    const D3 c = TranslationOf(capsule.m);
    // The axis is a row of the placement matrix, chosen by m_Axis, so a rotated capsule turns its
    // segment with it.
    const D3 axis = RowAxesOf(capsule.m).a[capsule.shape.m_Axis];
    return DSegment{c - axis * (0.5 * length), c + axis * (0.5 * length)};
}

TEST(CapsulePairs, CapsuleAgainstSphere)
{
    struct Case {
        float radius;
        float length;
        D3 sphere;
        bool touch;
        // Position and depth are read only when touch is true; the misses leave them empty.
        D3 position;
        double depth;
    };
    // First row: the segment ends at y = 1, so the capsule's top is at 1.5, while the sphere's
    // bottom is at 1.8 - 0.5 = 1.3. The depth is 0.2 and the position lies halfway between the two
    // surfaces, at 1.4. In the third row the segment ends at 0.75, the surfaces are at 1.75 and
    // 1.7, and the midpoint is 1.725.
    const Case cases[] = {
        {0.5f, 3.0f, {0, 1.8, 0}, true, {0, 1.4, 0}, 0.2},
        {0.5f, 3.0f, {0, 2.2, 0}, false, {}, 0},
        // Shorter than both caps: the length itself is the segment.
        {1.0f, 1.5f, {0, 2.2, 0}, true, {0, 1.725, 0}, 0.05},
        {1.0f, 1.5f, {0, 2.5, 0}, false, {}, 0},
    };
    for (const Case& c : cases) {
        Capsule capsule(Translate(0, 0, 0), CollisionCapsule(c.radius, c.length, 1));
        Sphere sphere(Translate(c.sphere.x, c.sphere.y, c.sphere.z), CollisionSphere(0.5f));
        CollisionContact contact = Marker();
        const int32_t n = CollideCapsuleSphere(&capsule.shape, &sphere.shape, 1, &contact);
        ASSERT_EQ(n, c.touch ? 1 : 0);
        // Checked for the misses too: with room for a contact, the shape pointers are filled in
        // even when the count returned is 0.
        EXPECT_EQ(contact.shapeA, &capsule.shape);
        EXPECT_EQ(contact.shapeB, &sphere.shape);
        if (c.touch) {
            ExpectNear3(contact.position, c.position.x, c.position.y, c.position.z, 1e-6);
            ExpectNear3(contact.normal, 0, -1, 0, 1e-6);
            EXPECT_NEAR(contact.depth, c.depth, 1e-6);
        }
    }
}

// A's segment runs from x = -1 to 1 and B's from -0.5 to 1.5, so they share -0.5 to 1. The axes
// are 0.8 apart against a reach of 1, which gives depth 0.2, and y = 0.4 is halfway between the
// surfaces at 0.5 and 0.3.
TEST(CapsulePairs, ParallelCapsulesTouchAtTheEndsOfTheirOverlap)
{
    Capsule a(Translate(0, 0, 0), CollisionCapsule(0.5f, 3.0f, 0));
    // B's axis row points the other way; its segment runs from x = -0.5 to 1.5.
    Matrix flipped = Translate(0.5, 0.8, 0);
    // Negating two diagonal entries is a half turn about z, so the matrix stays a proper rotation.
    // The contacts must come out in the same order whichever way B points.
    flipped.m[0] = -1.0f;
    flipped.m[5] = -1.0f;
    for (const Matrix& placement : {Translate(0.5, 0.8, 0), flipped}) {
        Capsule b(placement, CollisionCapsule(0.5f, 3.0f, 0));
        CollisionContact contacts[2] = {Marker(), Marker()};
        ASSERT_EQ(CollideCapsuleCapsule(&a.shape, &b.shape, 2, contacts), 2);
        ExpectNear3(contacts[0].position, -0.5, 0.4, 0, 1e-6);
        ExpectNear3(contacts[1].position, 1.0, 0.4, 0, 1e-6);
        for (const CollisionContact& c : contacts) {
            ExpectNear3(c.normal, 0, -1, 0, 1e-6);
            EXPECT_NEAR(c.depth, 0.2, 1e-6);
            EXPECT_EQ(c.shapeA, &a.shape);
            EXPECT_EQ(c.shapeB, &b.shape);
        }
        contacts[1] = Marker();
        // With room for one contact the answer is not the first of the pair but the middle of the
        // overlap, (-0.5 + 1) / 2 = 0.25.
        ASSERT_EQ(CollideCapsuleCapsule(&a.shape, &b.shape, 1, contacts), 1);
        ExpectNear3(contacts[0].position, 0.25, 0.4, 0, 1e-6);
        EXPECT_TRUE(IsMarker(contacts[1]));
    }

    // End to end along one line: the ranges do not overlap, the closest ends
    // touch.
    Capsule c(Translate(2.9, 0, 0), CollisionCapsule(0.5f, 3.0f, 0));
    CollisionContact contacts[2];
    // A ends at x = 1 and this segment starts at 2.9 - 1 = 1.9. The gap of 0.9 against a reach of
    // 1 leaves depth 0.1, and only one contact although there is room for two.
    ASSERT_EQ(CollideCapsuleCapsule(&a.shape, &c.shape, 2, contacts), 1);
    ExpectNear3(contacts[0].normal, -1, 0, 0, 1e-6);
    EXPECT_NEAR(contacts[0].depth, 0.1, 1e-6);
}

TEST(CapsulePairs, CapsuleLyingOnAPlane)
{
    // The plane takes the length field itself: ends at x = +-1.5.
    Capsule capsule(Translate(0, 0, 0.4), CollisionCapsule(0.5f, 3.0f, 0));
    CollisionPlane plane(Vec3{0, 0, 1}, 0.0f);
    CollisionContact contacts[2] = {Marker(), Marker()};
    ASSERT_EQ(CollideCapsulePlane(&capsule.shape, &plane, 2, contacts), 2);
    // The position is the lowest point of the cap, 0.4 - 0.5 = -0.1, not a midpoint as between two
    // round shapes. Both ends are equally deep here, and the one on the positive side of the axis
    // comes first.
    ExpectNear3(contacts[0].position, 1.5, 0, -0.1, 1e-6);
    ExpectNear3(contacts[1].position, -1.5, 0, -0.1, 1e-6);
    for (const CollisionContact& c : contacts) {
        ExpectNear3(c.normal, 0, 0, 1, 0);
        EXPECT_NEAR(c.depth, 0.1, 1e-6);
        EXPECT_EQ(c.shapeA, &capsule.shape);
        EXPECT_EQ(c.shapeB, &plane);
    }
    contacts[1] = Marker();
    // Unlike the parallel capsules, a single slot simply receives the first of the two contacts.
    ASSERT_EQ(CollideCapsulePlane(&capsule.shape, &plane, 1, contacts), 1);
    ExpectNear3(contacts[0].position, 1.5, 0, -0.1, 1e-6);
    EXPECT_TRUE(IsMarker(contacts[1]));

    // Tilted: the lower end first; the upper end clear of the plane.
    Matrix tilted = Translate(0, 0, 1.0);
    // Axis row 0 becomes (h, 0, h), so the positive end is raised to about z = 2.06 and the
    // negative end drops to about -0.06. Only the latter is within the radius of the plane, with
    // depth about 0.56.
    const float h = std::sqrt(0.5f);
    tilted.m[0] = h;
    tilted.m[2] = h;
    tilted.m[8] = -h;
    tilted.m[10] = h;
    Capsule leaning(tilted, CollisionCapsule(0.5f, 3.0f, 0));
    ASSERT_EQ(CollideCapsulePlane(&leaning.shape, &plane, 2, contacts), 1);
    EXPECT_NEAR(contacts[0].position.z, 1.0 - 1.5 * h - 0.5, 1e-6);
    EXPECT_NEAR(contacts[0].depth, 1.5 * h + 0.5 - 1.0, 1e-6);

    // Entry 14 is the z translation. At 0.6 the capsule's underside is at 0.1, clear of the plane.
    capsule.m.m[14] = 0.6f;
    EXPECT_EQ(CollideCapsulePlane(&capsule.shape, &plane, 2, contacts), 0);
}

// The segment spans z = -2.2 to 2.2 and the box only -1 to 1, so the distance is 0 and gives no
// direction. The expected answer is then a fixed +x normal with the radius as depth, which is not
// the distance needed to leave the box.
TEST(CapsulePairs, SegmentThroughABoxTakesTheZeroDistanceAnswer)
{
    Capsule capsule(Translate(0, 0, 0), CollisionCapsule(0.3f, 5.0f, 2));
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    CollisionContact contact;
    ASSERT_EQ(CollideCapsuleBox(&capsule.shape, &box.shape, 1, &contact), 1);
    ExpectNear3(contact.normal, 1, 0, 0, 0);
    EXPECT_FLOAT_EQ(contact.depth, 0.3f);
    EXPECT_EQ(contact.shapeA, &capsule.shape);
    EXPECT_EQ(contact.shapeB, &box.shape);
}

TEST(CapsulePairs, SegmentClosestPoints)
{
    struct Case {
        D3 a1, a2, b1, b2;
        D3 onA, onB;
    };
    const Case cases[] = {
        // Crossing at their middles.
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}},
        // Skew, crossing above one another.
        {{-1, 0, 0}, {1, 0, 0}, {0.5, -1, 2}, {0.5, 1, 2}, {0.5, 0, 0}, {0.5, 0, 2}},
        // End points closest.
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, {1, 0, 0}, {2, 1, 0}},
        // An end against the inside of the other.
        {{0, 0, 0}, {0, 0, 1}, {-1, 2, 0.5}, {1, 2, 0.5}, {0, 0, 0.5}, {0, 2, 0.5}},
        // A point segment.
        {{0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Vec3 onA;
        Vec3 onB;
        // The points come back through the last two arguments, onA on the first segment and onB on
        // the second.
        SegmentClosestPoints(ToF(c.a1), ToF(c.a2), ToF(c.b1), ToF(c.b2), onA, onB);
        ExpectNear3(onA, c.onA.x, c.onA.y, c.onA.z, 1e-6);
        ExpectNear3(onB, c.onB.x, c.onB.y, c.onB.z, 1e-6);
    }
}

// These placements all overlap, so a count of 0 can only come from the capacity. Here even the
// shape pointers must stay untouched, unlike on a miss with room.
TEST(CapsulePairs, NoRoomWritesNothing)
{
    Capsule capsule(Translate(0, 0, 0), CollisionCapsule(0.5f, 3.0f, 1));
    Capsule other(Translate(0.2, 0, 0), CollisionCapsule(0.5f, 3.0f, 1));
    Sphere sphere(Translate(0, 0, 0), CollisionSphere(1.0f));
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{1, 1, 1}));
    CollisionPlane plane(Vec3{0, 1, 0}, 0.0f);
    CollisionContact contact = Marker();
    EXPECT_EQ(CollideCapsuleSphere(&capsule.shape, &sphere.shape, 0, &contact), 0);
    EXPECT_EQ(CollideCapsuleBox(&capsule.shape, &box.shape, 0, &contact), 0);
    EXPECT_EQ(CollideCapsuleCapsule(&capsule.shape, &other.shape, 0, &contact), 0);
    EXPECT_EQ(CollideCapsulePlane(&capsule.shape, &plane, 0, &contact), 0);
    EXPECT_TRUE(IsMarker(contact));
}

// --- Random cases against brute-force closest points in double ---


Capsule RandomCapsule(TestRandom& rnd, const Axes& axes)
{
    // Twice the radius lies between 0.2 and 1.6 and the length between 0 and 3.5, so both branches
    // of SegmentOf get used.
    return Capsule(MakeMatrixRows(axes, RandomPoint(rnd, 1.0)),
                   CollisionCapsule(rnd.RangeF(0.1f, 0.8f), rnd.RangeF(0.0f, 3.5f), rnd.Next() % 3));
}

TEST(CapsulePairs, RandomCapsuleAgainstSphere)
{
    TestRandom rnd(31);
    int touching = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        Capsule capsule = RandomCapsule(rnd, RandomAxes(rnd));
        Sphere sphere(Translate(rnd.Range(-2, 2), rnd.Range(-2, 2), rnd.Range(-2, 2)),
                      CollisionSphere(rnd.RangeF(0.1f, 1.0f)));
        const DSegment seg = SegmentOf(capsule);
        const D3 s = TranslationOf(sphere.m);
        const double reach = capsule.shape.m_Radius + sphere.shape.m_Radius;
        const double distance = PointSegmentDistance(s, seg.a, seg.b);
        CollisionContact contact;
        const int32_t n = CollideCapsuleSphere(&capsule.shape, &sphere.shape, 1, &contact);
        // Within BAND of just touching, float rounding may decide either way, so neither answer is
        // held against the function.
        if (std::fabs(distance - reach) < BAND) {
            continue;
        }
        ASSERT_EQ(n == 1, distance < reach);
        // When the centre is almost on the segment the direction between them is not reliable, so
        // the normal and push checks are left out.
        if (n == 0 || distance < BAND) {
            continue;
        }
        ++touching;
        EXPECT_NEAR(contact.depth, reach - distance, 1e-5);
        EXPECT_NEAR(Len(ToD(contact.normal)), 1.0, 1e-5);
        // Moved along the normal by the depth, the capsule just touches.
        const D3 push = ToD(contact.normal) * contact.depth;
        EXPECT_NEAR(PointSegmentDistance(s, seg.a + push, seg.b + push), reach, 2e-4);
    }
    // Guards against a run in which nearly every case was skipped and little was checked.
    EXPECT_GT(touching, 300);
}

TEST(CapsulePairs, RandomCapsulePairs)
{
    TestRandom rnd(32);
    int touching = 0;
    int twoContacts = 0;
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        const Axes axesA = RandomAxes(rnd);
        Capsule a = RandomCapsule(rnd, axesA);
        // A quarter of the pairs lie parallel, some of them the other way.
        Axes axesB = RandomAxes(rnd);
        const bool parallel = rnd.Chance(25);
        if (parallel) {
            axesB = axesA;
            if (rnd.Chance(50)) {
                for (D3& axis : axesB.a) {
                    axis = -axis;
                }
            }
        }
        Capsule b = RandomCapsule(rnd, axesB);
        // RandomCapsule picks an axis index for each capsule separately. Sharing the axes makes
        // the pair parallel only if both also use the same index.
        b.shape.m_Axis = a.shape.m_Axis;
        const DSegment sa = SegmentOf(a);
        const DSegment sb = SegmentOf(b);
        const double reach = a.shape.m_Radius + b.shape.m_Radius;
        const double distance = SegmentSegmentDistance(sa.a, sa.b, sb.a, sb.b);
        const int32_t maxContacts = 1 + rnd.Next() % 2;
        CollisionContact contacts[2];
        const int32_t n = CollideCapsuleCapsule(&a.shape, &b.shape, maxContacts, contacts);
        if (std::fabs(distance - reach) < BAND) {
            continue;
        }
        ASSERT_EQ(n > 0, distance < reach) << "distance " << distance << " reach " << reach;
        ASSERT_LE(n, maxContacts);
        if (n == 0 || distance < BAND) {
            continue;
        }
        ++touching;
        twoContacts += n == 2;
        double deepest = 0;
        for (int k = 0; k < n; ++k) {
            const CollisionContact& c = contacts[k];
            EXPECT_EQ(c.shapeA, &a.shape);
            EXPECT_EQ(c.shapeB, &b.shape);
            EXPECT_NEAR(Len(ToD(c.normal)), 1.0, 1e-5);
            EXPECT_LE(c.depth, reach - distance + 1e-5);
            deepest = std::max(deepest, static_cast<double>(c.depth));
            // Inside both capsules, unless one holds the other's closest
            // sphere.
            const D3 p = ToD(c.position);
            // The position is midway between the facing surfaces, which can fall outside a small
            // capsule. With radii 0.8 and 0.1 and distance 0.2, the surfaces lie 0.8 and 0.1 from
            // A's segment and the midpoint at 0.45, which is 0.25 from B's segment and so outside
            // its radius.
            if (distance >= std::fabs(a.shape.m_Radius - b.shape.m_Radius)) {
                EXPECT_LE(PointSegmentDistance(p, sa.a, sa.b), a.shape.m_Radius + 1e-4);
                EXPECT_LE(PointSegmentDistance(p, sb.a, sb.b), b.shape.m_Radius + 1e-4);
            }
        }
        // No contact may be deeper than the true overlap, and at least one has to reach it; the
        // second of a pair may be shallower.
        EXPECT_NEAR(deepest, reach - distance, 1e-4);
        // The extra 1e-3 outweighs the rounding in normal and depth, so the check after it can
        // demand the full reach without a tolerance.
        const D3 push = ToD(contacts[0].normal) * (deepest + 1e-3);
        EXPECT_GE(SegmentSegmentDistance(sa.a + push, sa.b + push, sb.a, sb.b), reach);
    }
    EXPECT_GT(touching, 600);
    EXPECT_GT(twoContacts, 50);
}

TEST(CapsulePairs, RandomCapsuleAgainstBox)
{
    TestRandom rnd(33);
    int touching = 0;
    int through = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        Capsule capsule = RandomCapsule(rnd, RandomAxes(rnd));
        Box box(MakeMatrixRows(RandomAxes(rnd), RandomPoint(rnd, 0.5)),
                CollisionBox(Vec3{rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f)}));
        const DSegment seg = SegmentOf(capsule);
        // The reference box holds half extents, while m_Sides holds full side lengths.
        const DBox db{TranslationOf(box.m), RowAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5};
        const double r = capsule.shape.m_Radius;
        const double distance = SegmentBoxDistance(seg.a, seg.b, db);
        CollisionContact contact;
        const int32_t n = CollideCapsuleBox(&capsule.shape, &box.shape, 1, &contact);
        if (std::fabs(distance - r) < BAND) {
            continue;
        }
        ASSERT_EQ(n == 1, distance < r);
        if (n == 0) {
            continue;
        }
        // Tested before the through case is split off, since the depth is still defined there: at
        // distance 0 it is the whole radius.
        EXPECT_NEAR(contact.depth, r - distance, 2e-5);
        if (distance < BAND) {
            // Through the box: the normal is not defined.
            ++through;
            continue;
        }
        ++touching;
        const D3 normal = ToD(contact.normal);
        EXPECT_NEAR(Len(normal), 1.0, 1e-5);
        const D3 push = normal * (contact.depth + 1e-3);
        EXPECT_GE(SegmentBoxDistance(seg.a + push, seg.b + push, db), r);
        const D3 p = ToD(contact.position);
        EXPECT_LE(PointSegmentDistance(p, seg.a, seg.b), r + 1e-4);
        // Moving inwards from the closest surface point by less than the smallest half extent
        // cannot leave through the opposite face. A deeper contact has no such bound, so its
        // position is not checked against the box.
        if (contact.depth < std::min({db.h.x, db.h.y, db.h.z})) {
            EXPECT_TRUE(db.Contains(p, 1e-4));
        }
    }
    EXPECT_GT(touching, 300);
    EXPECT_GT(through, 100);
}

TEST(CapsulePairs, RandomClosestPoints)
{
    TestRandom rnd(34);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const D3 a1 = RandomPoint(rnd, 2);
        // Some segments are points, some parallel to the other.
        const D3 a2 = rnd.Chance(10) ? a1 : RandomPoint(rnd, 2);
        const D3 b1 = RandomPoint(rnd, 2);
        // The factor makes the parallel segment shorter or longer than the first, or reversed. If
        // the first is a point, this one becomes a point as well.
        const D3 b2 = rnd.Chance(10) ? b1 + (a2 - a1) * rnd.Range(-1.5, 1.5) : RandomPoint(rnd, 2);
        Vec3 onA;
        Vec3 onB;
        SegmentClosestPoints(ToF(a1), ToF(a2), ToF(b1), ToF(b2), onA, onB);
        const double expected = SegmentSegmentDistance(a1, a2, b1, b2);
        // Only the distance is compared, because parallel segments can have many equally close
        // pairs of points. The next two checks make sure the points really lie on their segments,
        // which the distance alone would not show.
        EXPECT_NEAR(Len(ToD(onA) - ToD(onB)), expected, 1e-4);
        EXPECT_NEAR(PointSegmentDistance(ToD(onA), a1, a2), 0.0, 1e-5);
        EXPECT_NEAR(PointSegmentDistance(ToD(onB), b1, b2), 0.0, 1e-5);

        const Axes axes = RandomAxes(rnd);
        const DBox db{RandomPoint(rnd, 0.5), axes, D3{rnd.Range(0.1, 1), rnd.Range(0.1, 1), rnd.Range(0.1, 1)}};
        float rotation[9];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // This array holds the box axes as columns, entry 3 * r + c being component r of
                // axis c, whereas the placement matrices in these tests keep their axes in rows.
                rotation[3 * r + c] = static_cast<float>(Get(axes.a[c], r));
            }
        }
        // The function takes full side lengths, so the half extents are doubled.
        const D3 sides = db.h * 2.0;
        SegmentBoxClosestPoints(ToF(a1), ToF(a2), ToF(db.c), rotation, ToF(sides), onA, onB);
        EXPECT_NEAR(Len(ToD(onA) - ToD(onB)), SegmentBoxDistance(a1, a2, db), 1e-4);
        EXPECT_NEAR(PointSegmentDistance(ToD(onA), a1, a2), 0.0, 1e-5);
        EXPECT_TRUE(db.Contains(ToD(onB), 1e-5));
    }
}

}  // namespace
