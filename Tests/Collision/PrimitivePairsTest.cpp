/*
 * Checks the Collide and Test calls for primitive pairs in two ways: hand-computed cases with
 * exact or tight expected values, and seeded random cases against formulas in double precision. A
 * random case builds placed shapes, reads their matrices and fields back into double, works out
 * the expected contact and compares it with what the call wrote. Cases too close to a decision
 * boundary, by the tolerance BAND, are not held to the reference, since float and double may fall
 * on different sides there. Counters at the end of the random tests make sure that enough cases
 * reached the contact checks.
 */
#include "Collision/PrimitivePairs.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace Vask;
using namespace CollisionTest;

using Sphere = Placed<CollisionSphere>;
using Box = Placed<CollisionBox>;
using Ray = Placed<CollisionRay>;
using Capsule = Placed<CollisionCapsule>;

Ray MakeRay(const D3& origin, const D3& direction, float length)
{
    return Ray(RayMatrix(origin, direction), CollisionRay(length));
}

// The reference computations take the direction from here rather than from the D3 given to
// MakeRay, so that they start from the same rounded floats as the tested call and rounding in the
// matrix does not count as an error.
Vec3 RayDirection(const Matrix& m) { return Vec3{m.m[2], m.m[6], m.m[10]}; }

// The box spans -1 to 1 on each axis and the plane lies at z = -0.9, so the four bottom corners
// are equally deep: -0.9 - (-1) = 0.1. Three of them are expected, in a fixed order, and positions
// and normals are compared with zero tolerance, so a changed order of corners fails here.
TEST(PrimitivePairs, BoxOnPlaneWorkedExample)
{
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    CollisionPlane plane(Vec3{0, 0, 1}, -0.9f);
    const D3 expected[] = {{1, 1, -1}, {1, -1, -1}, {-1, 1, -1}};
    // A limit of 8 still gives three contacts, the most a box and a plane yield. Limits of 1 and 2
    // must give the first entries of the same list, not another choice of corners.
    for (int32_t maxContacts : {3, 8, 1, 2}) {
        CollisionContact contacts[8];
        const int32_t n = CollideBoxPlane(&box.shape, &plane, maxContacts, contacts);
        ASSERT_EQ(n, std::min(maxContacts, 3));
        for (int i = 0; i < n; ++i) {
            ExpectNear3(contacts[i].position, expected[i].x, expected[i].y, expected[i].z, 0);
            ExpectNear3(contacts[i].normal, 0, 0, 1, 0);
            EXPECT_NEAR(contacts[i].depth, 0.1, 1e-6);
            EXPECT_EQ(contacts[i].shapeA, &box.shape);
            EXPECT_EQ(contacts[i].shapeB, &plane);
        }
    }
    EXPECT_TRUE(TestBoxPlane(&box.shape, &plane));
    // The plane now lies 0.01 below the lowest corners, so the depth would be -1.01 + 1 = -0.01
    // and there is no contact.
    plane.m_Distance = -1.01f;
    CollisionContact contact = Marker();
    EXPECT_EQ(CollideBoxPlane(&box.shape, &plane, 3, &contact), 0);
    EXPECT_FALSE(TestBoxPlane(&box.shape, &plane));
}

// Once the centre is inside, the exit axis is the one with the largest |offset|, not the one with
// the nearest face. With half sides 5, 2 and 1, a centre at the origin leaves through -x with
// depth 5 + 1 = 6, although the z faces are only 1 away. Each depth is the distance to the chosen
// face plus the radius.
TEST(PrimitivePairs, SphereInsideBoxLeavesThroughTheAxisOfLargestOffset)
{
    struct Case {
        D3 centre;
        D3 normal;
        double depth;
    };
    const Case cases[] = {
        {{0, 1.5, 0}, {0, 1, 0}, 2 - 1.5 + 1},
        // At the centre: axis 0, the negative side.
        {{0, 0, 0}, {-1, 0, 0}, 5 + 1},
        // Exactly on the surface: not clamped, still inside.
        {{0, -2, 0}, {0, -1, 0}, 0 + 1},
        // A tie of |t| goes to the first axis.
        {{0.5, 0.5, 0}, {1, 0, 0}, 5 - 0.5 + 1},
    };
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{10, 4, 2}));
    for (const Case& c : cases) {
        Sphere sphere(Translate(c.centre.x, c.centre.y, c.centre.z), CollisionSphere(1.0f));
        CollisionContact contact;
        ASSERT_EQ(CollideSphereBox(&sphere.shape, &box.shape, 1, &contact), 1);
        // With the centre inside or on the surface, the contact position is the sphere's centre
        // itself, not a point on the face it leaves through.
        ExpectNear3(contact.position, c.centre.x, c.centre.y, c.centre.z, 0);
        ExpectNear3(contact.normal, c.normal.x, c.normal.y, c.normal.z, 0);
        EXPECT_NEAR(contact.depth, c.depth, 1e-6);
        EXPECT_TRUE(TestSphereBox(&sphere.shape, &box.shape));
    }
}

TEST(PrimitivePairs, RayWorkedExamples)
{
    Sphere sphere(Translate(0, 0, 0), CollisionSphere(1.0f));
    CollisionContact contact;

    // The ray starts at z = 5 and meets the unit sphere at z = 1, so the depth of a ray contact is
    // the distance travelled along the ray: 5 - 1 = 4.
    Ray down = MakeRay(D3{0, 0, 5}, D3{0, 0, -1}, 10.0f);
    ASSERT_EQ(CollideRaySphere(&down.shape, &sphere.shape, 1, &contact), 1);
    ExpectNear3(contact.position, 0, 0, 1, 1e-6);
    ExpectNear3(contact.normal, 0, 0, 1, 1e-6);
    EXPECT_NEAR(contact.depth, 4, 1e-6);
    EXPECT_EQ(contact.shapeA, &down.shape);
    EXPECT_EQ(contact.shapeB, &sphere.shape);
    // The shape is shortened in place, keeping its matrix. The hit at distance 4 is now beyond the
    // length of 3, so neither call may report it.
    down.shape.m_Length = 3.0f;
    EXPECT_EQ(CollideRaySphere(&down.shape, &sphere.shape, 1, &contact), 0);
    EXPECT_FALSE(TestRaySphere(&down.shape, &sphere.shape));

    // From the centre: the hit on the way out, the normal turned inwards.
    Ray fromCentre = MakeRay(D3{0, 0, 0}, D3{0, 0, -1}, 10.0f);
    ASSERT_EQ(CollideRaySphere(&fromCentre.shape, &sphere.shape, 1, &contact), 1);
    ExpectNear3(contact.position, 0, 0, -1, 1e-6);
    ExpectNear3(contact.normal, 0, 0, 1, 1e-6);
    EXPECT_NEAR(contact.depth, 1, 1e-6);

    CollisionPlane ground(Vec3{0, 0, 1}, 0.0f);
    // The length must be restored before the plane test: the plane is 5 away, and the 3 left from
    // the case above would turn the hit into a miss.
    down.shape.m_Length = 10.0f;
    ASSERT_EQ(CollideRayPlane(&down.shape, &ground, 1, &contact), 1);
    ExpectNear3(contact.position, 0, 0, 0, 1e-6);
    ExpectNear3(contact.normal, 0, 0, 1, 0);
    EXPECT_NEAR(contact.depth, 5, 1e-6);
    // From behind the plane the normal is turned.
    Ray up = MakeRay(D3{0, 0, -2}, D3{0, 0, 1}, 10.0f);
    ASSERT_EQ(CollideRayPlane(&up.shape, &ground, 1, &contact), 1);
    ExpectNear3(contact.normal, 0, 0, -1, 0);
    // This ray runs parallel to the plane, so its direction has no component along the normal and
    // there is no crossing distance to compute.
    Ray along = MakeRay(D3{0, 0, 5}, D3{1, 0, 0}, 10.0f);
    EXPECT_EQ(CollideRayPlane(&along.shape, &ground, 1, &contact), 0);
    EXPECT_FALSE(TestRayPlane(&along.shape, &ground));

    // A zero direction hits neither a box nor a plane.
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    Ray none = MakeRay(D3{0, 0, 5}, D3{0, 0, -1}, 10.0f);
    // Overwrites the three direction entries that RayDirection reads and leaves origin and length
    // as they were. The origin at z = 5 is outside the box and off the plane, so a ray that goes
    // nowhere must miss both.
    none.m.m[2] = none.m.m[6] = none.m.m[10] = 0.0f;
    EXPECT_EQ(CollideRayBox(&none.shape, &box.shape, 1, &contact), 0);
    EXPECT_EQ(CollideRayPlane(&none.shape, &ground, 1, &contact), 0);
}

// The caps add the radius to the half segment, so the tips lie at y = -2 and 2. From y = 5 the
// distance is 5 - 2 = 3, and from x = 4 to the side at 0.5 it is 3.5. The ray at z = 0.6 passes
// outside the radius of 0.5 and misses.
TEST(PrimitivePairs, RayAgainstCapsule)
{
    // Radius 0.5, segment of the length field itself: from y = -1.5 to 1.5.
    Capsule capsule(Translate(0, 0, 0), CollisionCapsule(0.5f, 3.0f, 1));
    struct Case {
        D3 origin;
        D3 direction;
        bool hit;
        D3 position;
        D3 normal;
        double depth;
    };
    const Case cases[] = {
        // Along the axis from beyond an end: the cap.
        {{0, 5, 0}, {0, -1, 0}, true, {0, 2, 0}, {0, 1, 0}, 3},
        {{0, -5, 0}, {0, 1, 0}, true, {0, -2, 0}, {0, -1, 0}, 3},
        // Across the side.
        {{4, 1, 0}, {-1, 0, 0}, true, {0.5, 1, 0}, {1, 0, 0}, 3.5},
        // Past the side.
        {{4, 1, 0.6}, {-1, 0, 0}, false, {}, {}, 0},
        // From inside, along the axis either way: the cap it runs to, the
        // normal turned inwards.
        {{0, 0, 0}, {0, -1, 0}, true, {0, -2, 0}, {0, 1, 0}, 2},
        {{0, 0, 0}, {0, 1, 0}, true, {0, 2, 0}, {0, -1, 0}, 2},
        // From inside across the side.
        {{0, 1, 0}, {0, 0, 1}, true, {0, 1, 0.5}, {0, 0, -1}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.y);
        Ray ray = MakeRay(c.origin, c.direction, 10.0f);
        // Filled with a marker value first, so that the miss case can show that the contact was
        // left unwritten and not just that the count was 0.
        CollisionContact contact = Marker();
        const int32_t n = CollideRayCapsule(&ray.shape, &capsule.shape, 1, &contact);
        ASSERT_EQ(n, c.hit ? 1 : 0);
        if (!c.hit) {
            EXPECT_TRUE(IsMarker(contact));
            continue;
        }
        ExpectNear3(contact.position, c.position.x, c.position.y, c.position.z, 1e-6);
        ExpectNear3(contact.normal, c.normal.x, c.normal.y, c.normal.z, 1e-6);
        EXPECT_NEAR(contact.depth, c.depth, 1e-6);
        EXPECT_EQ(contact.shapeA, &ray.shape);
        EXPECT_EQ(contact.shapeB, &capsule.shape);
    }
}

// Each pair here overlaps or is hit, so with room each call would report a contact and the limit
// of 0 is the sole reason for the zero results. All eight calls share one marked contact, so the
// single check at the end covers every one of them.
TEST(PrimitivePairs, NoRoomWritesNothing)
{
    Sphere sphere(Translate(0, 0, 0), CollisionSphere(1.0f));
    Sphere other(Translate(0.5, 0, 0), CollisionSphere(1.0f));
    Box box(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    CollisionPlane plane(Vec3{0, 0, 1}, 0.0f);
    Ray ray = MakeRay(D3{0, 0, 5}, D3{0, 0, -1}, 10.0f);
    Capsule capsule(Translate(0, 0, 0), CollisionCapsule(0.5f, 3.0f, 2));
    CollisionContact contact = Marker();
    EXPECT_EQ(CollideSphereSphere(&sphere.shape, &other.shape, 0, &contact), 0);
    EXPECT_EQ(CollideSphereBox(&sphere.shape, &box.shape, 0, &contact), 0);
    EXPECT_EQ(CollideSpherePlane(&sphere.shape, &plane, 0, &contact), 0);
    EXPECT_EQ(CollideBoxPlane(&box.shape, &plane, 0, &contact), 0);
    EXPECT_EQ(CollideRaySphere(&ray.shape, &sphere.shape, 0, &contact), 0);
    EXPECT_EQ(CollideRayBox(&ray.shape, &box.shape, 0, &contact), 0);
    EXPECT_EQ(CollideRayPlane(&ray.shape, &plane, 0, &contact), 0);
    EXPECT_EQ(CollideRayCapsule(&ray.shape, &capsule.shape, 0, &contact), 0);
    EXPECT_TRUE(IsMarker(contact));
}

// The result is radius minus distance from the centre, and it is signed: 2 - 0 = 2 at the centre
// and 2 - 3 = -1 for a point 3 away. Points outside are not clamped to zero.
TEST(PrimitivePairs, SpherePointDepth)
{
    Sphere sphere(Translate(1, 0, 0), CollisionSphere(2.0f));
    EXPECT_FLOAT_EQ(SpherePointDepth(&sphere.shape, Vec3{1, 0, 0}), 2.0f);
    EXPECT_FLOAT_EQ(SpherePointDepth(&sphere.shape, Vec3{1, 3, 0}), -1.0f);
}

// --- Random cases against closed forms in double precision ---


TEST(PrimitivePairs, RandomSpherePairs)
{
    // The seed is fixed, so the index that SCOPED_TRACE prints for a failure leads to the same
    // pair on the next run.
    TestRandom rnd(5);
    int touching = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        Sphere a(MakeMatrixRows(RandomAxes(rnd), RandomPoint(rnd, 2)), CollisionSphere(rnd.RangeF(0.1f, 1.5f)));
        Sphere b(MakeMatrixRows(RandomAxes(rnd), RandomPoint(rnd, 2)), CollisionSphere(rnd.RangeF(0.1f, 1.5f)));
        const D3 ca = TranslationOf(a.m);
        const D3 cb = TranslationOf(b.m);
        const double ra = a.shape.m_Radius;
        const double rb = b.shape.m_Radius;
        const double d = Len(ca - cb);
        CollisionContact contact;
        const int32_t n = CollideSphereSphere(&a.shape, &b.shape, 1, &contact);
        // Within BAND of touching, rounding decides whether there is a contact, so neither answer
        // is held against the call.
        if (std::fabs(d - (ra + rb)) < BAND) {
            continue;
        }
        const bool expected = d < ra + rb;
        ASSERT_EQ(n == 1, expected);
        ASSERT_EQ(TestSphereSphere(&a.shape, &b.shape), expected);
        if (!expected) {
            continue;
        }
        ++touching;
        // The normal points from the second sphere to the first, so moving the first along it
        // separates the pair. The push check at the end of the loop relies on this direction.
        const D3 normal = (ca - cb) * (1.0 / d);
        ExpectNear3(contact.normal, normal.x, normal.y, normal.z, 1e-4);
        EXPECT_NEAR(contact.depth, ra + rb - d, 1e-5);
        // The middle of the overlap along the line of centres: inside both
        // unless one sphere holds the other.
        const D3 p = ToD(contact.position);
        if (d >= std::fabs(ra - rb)) {
            EXPECT_LE(Len(p - ca), ra + 1e-5);
            EXPECT_LE(Len(p - cb), rb + 1e-5);
        }
        // Pushed by the depth, the spheres just touch.
        EXPECT_NEAR(Len(ca + ToD(contact.normal) * contact.depth - cb), ra + rb, 1e-4);
    }
    // Without this lower bound the test could pass while nearly every pair missed and the contact
    // checks were skipped. It also guards changes to the ranges above: larger distances or smaller
    // radii lower the count.
    EXPECT_GT(touching, 300);
}

TEST(PrimitivePairs, RandomSphereAgainstBox)
{
    TestRandom rnd(6);
    int outside = 0;
    int inside = 0;
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        const Axes axes = RandomAxes(rnd);
        // The box axes are the columns of the matrix here, and the reference must read them with
        // ColumnAxesOf. The ray and box test further down uses rows for both, so the two set-ups
        // cannot be exchanged one half at a time.
        Box box(MakeMatrixColumns(axes, RandomPoint(rnd, 0.5)),
                CollisionBox(Vec3{rnd.RangeF(0.2f, 2.5f), rnd.RangeF(0.2f, 2.5f), rnd.RangeF(0.2f, 2.5f)}));
        Sphere sphere(Translate(rnd.Range(-2, 2), rnd.Range(-2, 2), rnd.Range(-2, 2)),
                      CollisionSphere(rnd.RangeF(0.05f, 1.0f)));
        const DBox db{TranslationOf(box.m), ColumnAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5};
        const D3 c = TranslationOf(sphere.m);
        const double r = sphere.shape.m_Radius;
        const D3 local = db.Local(c);
        // The largest excess over the half sides: positive outside, negative inside. It tells the
        // side, not the distance. With half sides of 1, the point (1.5, 1.5, 0) gives 0.5 while
        // its real distance is about 0.71, so the distance is computed separately.
        const double outsideBy = std::max({std::fabs(local.x) - db.h.x, std::fabs(local.y) - db.h.y,
                                           std::fabs(local.z) - db.h.z});
        const double distance = db.Distance(c);
        CollisionContact contact;
        const int32_t n = CollideSphereBox(&sphere.shape, &box.shape, 1, &contact);
        // Two boundaries are left out: distance near the radius decides whether there is a
        // contact, and outsideBy near zero decides which of the two rules for normal and depth
        // applies.
        if (std::fabs(distance - r) < BAND || std::fabs(outsideBy) < BAND) {
            continue;
        }
        const bool expected = distance < r;
        ASSERT_EQ(n == 1, expected);
        ASSERT_EQ(TestSphereBox(&sphere.shape, &box.shape), expected);
        if (!expected) {
            continue;
        }
        const D3 normal = ToD(contact.normal);
        const D3 p = ToD(contact.position);
        EXPECT_NEAR(Len(normal), 1.0, 1e-5);
        EXPECT_TRUE(db.Contains(p, 1e-4));
        EXPECT_LE(Len(p - c), r + 1e-4);
        // For a centre outside, the contact lies at the closest point of the box and the normal
        // runs from there to the centre. The normal's tolerance is wider because dividing by a
        // small distance magnifies rounding errors.
        if (outsideBy > 0) {
            ++outside;
            const D3 q = db.ClosestPoint(c);
            EXPECT_NEAR(contact.depth, r - distance, 1e-5);
            EXPECT_NEAR(Len(p - q), 0.0, 1e-5);
            const D3 expectedNormal = (c - q) * (1.0 / distance);
            ExpectNear3(contact.normal, expectedNormal.x, expectedNormal.y, expectedNormal.z, 2e-3);
        } else {
            ++inside;
            // The axis of the largest offset; its face's distance plus the
            // radius.
            const double t[3] = {local.x, local.y, local.z};
            int axis = 0;
            // The strict comparison keeps the earlier axis on a tie, in line with the worked
            // example for (0.5, 0.5, 0).
            for (int k = 1; k < 3; ++k) {
                if (std::fabs(t[k]) > std::fabs(t[axis])) {
                    axis = k;
                }
            }
            const double other = std::max(std::fabs(t[(axis + 1) % 3]), std::fabs(t[(axis + 2) % 3]));
            // When the two largest offsets are nearly equal, rounding may pick either axis, so
            // normal and depth are compared only if the leader is ahead by more than BAND.
            if (std::fabs(std::fabs(t[axis]) - other) > BAND) {
                const D3 expectedNormal = db.axes.a[axis] * (t[axis] > 0 ? 1.0 : -1.0);
                ExpectNear3(contact.normal, expectedNormal.x, expectedNormal.y, expectedNormal.z, 1e-5);
                EXPECT_NEAR(contact.depth, Get(db.h, axis) - std::fabs(t[axis]) + r, 1e-5);
            }
        }
        // Pushed by the depth, the sphere no longer overlaps the box.
        EXPECT_GE(db.Distance(c + normal * (contact.depth + 1e-3)), r);
    }
    EXPECT_GT(outside, 300);
    EXPECT_GT(inside, 100);
}

// The plane holds the points whose dot product with the normal equals m_Distance, and a shape
// touches when its lowest point lies below that. The reference depth is therefore the plane
// distance minus the centre's height, plus the shape's reach along the normal.
TEST(PrimitivePairs, RandomSphereAndBoxAgainstPlane)
{
    TestRandom rnd(7);
    int boxTouching = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const D3 n = RandomDirection(rnd);
        CollisionPlane plane(ToF(n), rnd.RangeF(-1.0f, 1.0f));
        const D3 nf = ToD(plane.m_Normal);
        const double d = plane.m_Distance;

        Sphere sphere(Translate(rnd.Range(-2, 2), rnd.Range(-2, 2), rnd.Range(-2, 2)),
                      CollisionSphere(rnd.RangeF(0.05f, 1.0f)));
        const D3 c = TranslationOf(sphere.m);
        const double sphereDepth = d - Dot(nf, c) + sphere.shape.m_Radius;
        CollisionContact contact;
        const int32_t sn = CollideSpherePlane(&sphere.shape, &plane, 1, &contact);
        // A condition around the sphere checks rather than a continue, because the box half of
        // this iteration must still run.
        if (std::fabs(sphereDepth) > BAND) {
            ASSERT_EQ(sn == 1, sphereDepth > 0);
            ASSERT_EQ(TestSpherePlane(&sphere.shape, &plane), sphereDepth > 0);
            if (sn == 1) {
                EXPECT_NEAR(contact.depth, sphereDepth, 1e-5);
                const D3 p = ToD(contact.position);
                // This and the next check together fix the position as the sphere's deepest point:
                // one radius from the centre and the full depth below the plane.
                EXPECT_NEAR(Len(p - c), sphere.shape.m_Radius, 1e-5);
                EXPECT_NEAR(d - Dot(nf, p), sphereDepth, 1e-5);
            }
        }

        Box box(MakeMatrixColumns(RandomAxes(rnd), RandomPoint(rnd, 1.5)),
                CollisionBox(Vec3{rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f)}));
        const DBox db{TranslationOf(box.m), ColumnAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5};
        double boxDepth = d - Dot(nf, db.c);
        // The reach of a turned box along the normal is the sum over its axes of half side times
        // |normal . axis|. For the worked example this adds 1 along z to -0.9 and gives the depth
        // of 0.1.
        for (int k = 0; k < 3; ++k) {
            boxDepth += Get(db.h, k) * std::fabs(Dot(nf, db.axes.a[k]));
        }
        // Draws 1 to 4, so that limits below, at and above the maximum of three contacts are all
        // exercised.
        const int32_t maxContacts = 1 + rnd.Next() % 4;
        CollisionContact contacts[4];
        const int32_t bn = CollideBoxPlane(&box.shape, &plane, maxContacts, contacts);
        if (std::fabs(boxDepth) < BAND) {
            continue;
        }
        ASSERT_EQ(bn > 0, boxDepth > 0);
        ASSERT_EQ(TestBoxPlane(&box.shape, &plane), boxDepth > 0);
        ASSERT_LE(bn, std::min(maxContacts, 3));
        if (bn == 0) {
            continue;
        }
        ++boxTouching;
        EXPECT_NEAR(contacts[0].depth, boxDepth, 1e-5);
        for (int k = 0; k < bn; ++k) {
            // Every contact is a corner of the box below the plane. The
            // corners after the first lie one edge from the first; their
            // depths are taken off cumulatively, so the third contact's
            // depth is less than its corner's by the second edge's rise.
            const D3 p = ToD(contacts[k].position);
            const D3 l = db.Local(p);
            EXPECT_NEAR(std::fabs(l.x), db.h.x, 1e-5);
            EXPECT_NEAR(std::fabs(l.y), db.h.y, 1e-5);
            EXPECT_NEAR(std::fabs(l.z), db.h.z, 1e-5);
            const double cornerDepth = d - Dot(nf, p);
            if (k < 2) {
                EXPECT_NEAR(cornerDepth, contacts[k].depth, 1e-5);
            } else {
                // Say the first corner is 0.5 deep and the two edges rise by 0.1 and 0.2. The
                // third corner is then really 0.3 deep, but its contact carries 0.5 - 0.1 - 0.2 =
                // 0.2, which is the corner's depth less the second contact's rise of 0.1.
                const double secondRise = contacts[0].depth - contacts[1].depth;
                EXPECT_NEAR(cornerDepth - secondRise, contacts[k].depth, 1e-5);
            }
            EXPECT_GE(contacts[k].depth, 0.0f);
            EXPECT_LE(contacts[k].depth, contacts[0].depth);
            EXPECT_EQ(contacts[k].normal.x, plane.m_Normal.x);
        }
    }
    EXPECT_GT(boxTouching, 300);
}

// First hit of a ray on a sphere in double: the entry, or the exit when the
// origin is inside; false when there is none within the length.
bool ReferenceRaySphere(const D3& o, const D3& r, double length, const D3& s, double radius, double& t,
                        bool& ambiguous)
{
    // Solves |q + r t| = radius for a unit direction r, which gives t = -b -+ sqrt(b * b - c). For
    // the worked ray from z = 5 down to the unit sphere, b = -5, c = 24 and k = 1, so t = 5 - 1 =
    // 4.
    const D3 q = o - s;
    const double b = Dot(q, r);
    const double c = Dot(q, q) - radius * radius;
    const double k = b * b - c;
    // c near zero means an origin on the surface, k near zero a grazing ray. This is set before
    // the early return so that a near miss is flagged too; t is left untouched in that case.
    ambiguous = std::fabs(c) < BAND || std::fabs(k) < BAND;
    if (k < 0) {
        return false;
    }
    const double root = std::sqrt(k);
    // c > 0 means that the origin is outside and the nearer root is the entry. Inside, that root
    // is negative, so the exit is taken. A sphere behind an outside origin gives a negative t,
    // which the last line rejects.
    t = c > 0 ? -b - root : -b + root;
    ambiguous = ambiguous || std::fabs(t) < BAND || std::fabs(t - length) < BAND;
    return t >= 0 && t <= length;
}

TEST(PrimitivePairs, RandomRaysAgainstSpheresAndPlanes)
{
    TestRandom rnd(8);
    int sphereHits = 0;
    int planeHits = 0;
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        // Drawn one by one so that every compiler tests the same rays.
        const float rayLength = rnd.RangeF(0.5f, 6.0f);
        const auto direction = RandomDirection(rnd);
        const auto origin = RandomPoint(rnd, 3);
        Ray ray = MakeRay(origin, direction, rayLength);
        const D3 o = TranslationOf(ray.m);
        const D3 r = ToD(RayDirection(ray.m));
        const double length = ray.shape.m_Length;

        const float radius = rnd.RangeF(0.2f, 2.0f);
        // Drawn z first and passed on as x, y, z. Reordering these lines would change every sphere
        // and ray that follows in the sequence.
        const auto sz = rnd.Range(-1, 1);
        const auto sy = rnd.Range(-1, 1);
        const auto sx = rnd.Range(-1, 1);
        Sphere sphere(Translate(sx, sy, sz), CollisionSphere(radius));
        const D3 s = TranslationOf(sphere.m);
        double t = 0;
        bool ambiguous = false;
        const bool expected = ReferenceRaySphere(o, r, length, s, sphere.shape.m_Radius, t, ambiguous);
        CollisionContact contact;
        const int32_t n = CollideRaySphere(&ray.shape, &sphere.shape, 1, &contact);
        // The two calls must agree even in ambiguous cases, since both see the same floats. Only
        // the comparison with the double reference needs the band.
        EXPECT_EQ(TestRaySphere(&ray.shape, &sphere.shape), n == 1);
        if (!ambiguous) {
            ASSERT_EQ(n == 1, expected);
            if (expected) {
                ++sphereHits;
                EXPECT_NEAR(contact.depth, t, 1e-4);
                const D3 p = o + r * t;
                ExpectNear3(contact.position, p.x, p.y, p.z, 1e-4);
                const bool inside = Len(o - s) < sphere.shape.m_Radius;
                const D3 normal = Unit(p - s) * (inside ? -1.0 : 1.0);
                ExpectNear3(contact.normal, normal.x, normal.y, normal.z, 1e-4);
            }
        }

        const D3 n0 = RandomDirection(rnd);
        CollisionPlane plane(ToF(n0), rnd.RangeF(-2.0f, 2.0f));
        const D3 nf = ToD(plane.m_Normal);
        // k is the ray's speed along the normal and a the signed way from the origin to the plane,
        // positive when the origin is behind it. The crossing is at a / k: with the plane at z = 0
        // and a ray from z = 5 straight down, -5 / -1 = 5.
        const double k = Dot(nf, r);
        const double a = plane.m_Distance - Dot(nf, o);
        const int32_t pn = CollideRayPlane(&ray.shape, &plane, 1, &contact);
        EXPECT_EQ(TestRayPlane(&ray.shape, &plane), pn == 1);
        // A small k magnifies any error in a / k, and a near zero leaves the side of the origin,
        // and with it the sign of the normal, to rounding.
        if (std::fabs(k) < 1e-3 || std::fabs(a) < BAND) {
            continue;
        }
        const double tp = a / k;
        if (std::fabs(tp - length) < BAND) {
            continue;
        }
        ASSERT_EQ(pn == 1, tp >= 0 && tp <= length);
        if (pn == 1) {
            ++planeHits;
            EXPECT_NEAR(contact.depth, tp, 1e-4);
            const D3 normal = nf * (a > 0 ? -1.0 : 1.0);
            ExpectNear3(contact.normal, normal.x, normal.y, normal.z, 0);
            // The normal faces the ray's origin.
            EXPECT_GT(Dot(ToD(contact.normal), o - ToD(contact.position)), 0.0);
        }
    }
    EXPECT_GT(sphereHits, 300);
    EXPECT_GT(planeHits, 300);
}

// A ray from a random origin, mostly aimed near the target.
Ray AimedRay(TestRandom& rnd, const D3& target)
{
    const D3 origin = RandomPoint(rnd, 3);
    // The random direction is drawn whether or not it is kept, so the choice below does not change
    // how many draws a ray takes. It stays in use when the aim point is within 0.1 of the origin,
    // too short a vector to normalise well.
    D3 direction = RandomDirection(rnd);
    const D3 aim = target + RandomPoint(rnd, 1.0) - origin;
    if (rnd.Chance(70) && Len(aim) > 0.1) {
        direction = Unit(aim);
    }
    return MakeRay(origin, direction, rnd.RangeF(0.5f, 6.0f));
}

TEST(PrimitivePairs, RandomRaysAgainstBoxes)
{
    TestRandom rnd(9);
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        Box box(MakeMatrixRows(RandomAxes(rnd), RandomPoint(rnd, 0.5)),
                CollisionBox(Vec3{rnd.RangeF(0.2f, 2.5f), rnd.RangeF(0.2f, 2.5f), rnd.RangeF(0.2f, 2.5f)}));
        Ray ray = AimedRay(rnd, TranslationOf(box.m));
        const DBox db{TranslationOf(box.m), RowAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5};
        const D3 o = TranslationOf(ray.m);
        const D3 r = ToD(RayDirection(ray.m));
        const double length = ray.shape.m_Length;

        // Slabs in double.
        const D3 lo = db.Local(o);
        // The ray is inside the box from the latest entry into a slab to the earliest exit from
        // one. The second latest entry and second earliest exit are kept as well, to tell hits
        // near an edge, where two faces compete.
        double enter = -1e300;
        double leave = 1e300;
        int enterAxis = -1;
        int leaveAxis = -1;
        double secondEnter = -1e300;
        double secondLeave = 1e300;
        bool miss = false;
        for (int k = 0; k < 3; ++k) {
            const double s = Get(lo, k);
            const double v = Dot(r, db.axes.a[k]);
            const double h = Get(db.h, k);
            // Parallel to this pair of faces, the ray either lies between them all the way, which
            // sets no limit, or never gets between them, which is a miss. Skipping the rest also
            // avoids dividing by zero.
            if (std::fabs(v) < 1e-12) {
                miss = miss || std::fabs(s) > h;
                continue;
            }
            // Taking the minimum and maximum handles both signs of v. With h = 1, s = 5 and v = -1
            // the quotients are 6 and 4, so the slab is entered at 4 and left at 6.
            const double t1 = std::min((-h - s) / v, (h - s) / v);
            const double t2 = std::max((-h - s) / v, (h - s) / v);
            if (t1 > enter) {
                secondEnter = enter;
                enter = t1;
                enterAxis = k;
            } else {
                secondEnter = std::max(secondEnter, t1);
            }
            if (t2 < leave) {
                secondLeave = leave;
                leave = t2;
                leaveAxis = k;
            } else {
                secondLeave = std::min(secondLeave, t2);
            }
        }
        const bool inside = db.Contains(o, 0);
        // From outside the hit is the entry face, from inside the exit face, because the entry
        // then lies behind the origin.
        const double t = inside ? leave : enter;
        const int axis = inside ? leaveAxis : enterAxis;
        const bool expected = !miss && enter <= leave && t >= 0 && t <= length;
        CollisionContact contact;
        const int32_t n = CollideRayBox(&ray.shape, &box.shape, 1, &contact);
        EXPECT_EQ(TestRayBox(&ray.shape, &box.shape), n == 1);
        // Nearly zero only for an origin on the surface. The face term alone would not do: with
        // half sides of 1, the point (1, 3, 0) lies in the plane of a face but 2 away from the
        // box, and the distance keeps it in the test.
        const double toSurface = std::fabs(db.Distance(o)) +
                                 std::min({std::fabs(std::fabs(lo.x) - db.h.x), std::fabs(std::fabs(lo.y) - db.h.y),
                                           std::fabs(std::fabs(lo.z) - db.h.z)});
        if (std::fabs(leave - enter) < BAND || std::fabs(t - length) < BAND || std::fabs(t) < BAND ||
            toSurface < BAND) {
            continue;
        }
        ASSERT_EQ(n == 1, expected);
        if (!expected) {
            continue;
        }
        ++hits;
        EXPECT_NEAR(contact.depth, t, 1e-4);
        const D3 p = o + r * t;
        ExpectNear3(contact.position, p.x, p.y, p.z, 1e-4);
        EXPECT_TRUE(db.Contains(ToD(contact.position), 1e-4));
        const double runnerUp = inside ? secondLeave : secondEnter;
        // Close to an edge either face may win by rounding, so the normal is left unchecked there;
        // depth and position are the same for both faces and have been compared already.
        if (std::fabs(runnerUp - t) > BAND) {
            const double v = Dot(r, db.axes.a[axis]);
            // The normal runs against the ray in both cases: outwards at an entry face and inwards
            // at an exit face.
            const D3 normal = db.axes.a[axis] * (v < 0 ? 1.0 : -1.0);
            ExpectNear3(contact.normal, normal.x, normal.y, normal.z, 1e-6);
        }
    }
    EXPECT_GT(hits, 300);
}

// Distance from a point to the capsule's segment.
struct DCapsule {
    D3 a;
    D3 b;
    // Not included in Distance, which measures to the segment; callers subtract it to get the gap
    // to the surface.
    double radius;
    double Distance(const D3& p) const { return PointSegmentDistance(p, a, b); }
};

// Finds the first hit numerically instead of repeating a closed form: it minimises the gap along
// the ray, then bisects for the point where the gap reaches zero.
TEST(PrimitivePairs, RandomRaysAgainstCapsules)
{
    TestRandom rnd(10);
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        // Picks which row of the matrix the capsule lies along; the same index must go to the
        // shape and to RowAxesOf below.
        const int32_t axisRow = rnd.Next() % 3;
        Capsule capsule(MakeMatrixRows(RandomAxes(rnd), RandomPoint(rnd, 0.5)),
                        CollisionCapsule(rnd.RangeF(0.1f, 1.0f), rnd.RangeF(0.0f, 3.0f), axisRow));
        Ray ray = AimedRay(rnd, TranslationOf(capsule.m));
        const D3 c = TranslationOf(capsule.m);
        const D3 axis = RowAxesOf(capsule.m).a[axisRow];
        // The segment of a ray test is the length field itself.
        const double half = capsule.shape.m_Length * 0.5;
        const DCapsule dc{c - axis * half, c + axis * half, capsule.shape.m_Radius};
        const D3 o = TranslationOf(ray.m);
        const D3 r = ToD(RayDirection(ray.m));
        const double length = ray.shape.m_Length;

        // Only rays from outside: the first point within the radius.
        const double startGap = dc.Distance(o) - dc.radius;
        // Skipped after all draws of this iteration, so the random sequence does not depend on it.
        // A positive gap at the origin is also what the bisection needs at its lower end.
        if (startGap < BAND) {
            continue;
        }
        auto gap = [&](double t) { return dc.Distance(o + r * t) - dc.radius; };
        double closestT;
        // The distance to a segment is convex along a line, so there is a single minimum to find.
        // The range of 20 exceeds the longest ray of 6: whether the line of the ray meets the
        // capsule is settled first, and the length is applied afterwards.
        const double closest = MinimizeConvex(gap, 0.0, 20.0, &closestT);
        CollisionContact contact;
        const int32_t n = CollideRayCapsule(&ray.shape, &capsule.shape, 1, &contact);
        if (std::fabs(closest) < BAND) {
            continue;
        }
        double t = 0;
        bool expected = false;
        if (closest < 0) {
            double lo = 0;
            double hi = closestT;
            // The gap is positive at lo and not positive at hi, and by convexity it crosses zero
            // once between them, so the bisection ends at the entry and not at the exit. A hundred
            // halvings take the interval down to the limit of double precision.
            for (int k = 0; k < 100; ++k) {
                const double mid = 0.5 * (lo + hi);
                (gap(mid) > 0 ? lo : hi) = mid;
            }
            t = 0.5 * (lo + hi);
            if (std::fabs(t - length) < BAND) {
                continue;
            }
            expected = t <= length;
        }
        ASSERT_EQ(n == 1, expected);
        if (!expected) {
            continue;
        }
        ++hits;
        EXPECT_NEAR(contact.depth, t, 2e-4);
        const D3 p = o + r * t;
        ExpectNear3(contact.position, p.x, p.y, p.z, 2e-4);
        // The normal is the surface normal at the hit.
        const D3 surface = p - (dc.a + (dc.b - dc.a) * Clamp(Dot(p - dc.a, dc.b - dc.a) /
                                                                  std::max(Dot(dc.b - dc.a, dc.b - dc.a), 1e-30),
                                                              0.0, 1.0));
        // The offset from the nearest point of the segment covers side and caps alike. A length
        // near 0 is drawn too, and the small floor in the divisor keeps that case from dividing by
        // zero. At the smallest radius of 0.1, a position error of 2e-4 turns the normal by about
        // 2e-3, which is the tolerance below.
        const D3 normal = Unit(surface);
        ExpectNear3(contact.normal, normal.x, normal.y, normal.z, 2e-3);
    }
    EXPECT_GT(hits, 300);
}

}  // namespace
