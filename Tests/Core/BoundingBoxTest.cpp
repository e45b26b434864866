/*
 * Checks an oriented box, its overlap tests, two segment queries and the copying of an
 * axis-aligned box against independently worked values. Matrices hold their axes in rows and the
 * translation in elements 12 to 14, so points multiply from the left as row vectors, and helpers
 * and tests share that layout. The first box tests establish that size, transform, inverse and
 * bounds agree; later ones run one table of box pairs through both the face-axis test and the
 * exact test. The segment tables pin which touching cases count as hits.
 */
#include "Core/BoundingBox.h"
#include "Core/OrientedBox.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Vask::BoundingBox;
using Vask::Matrix;
using Vask::OrientedBox;
using Vask::Vec3;

namespace {

using MathTest::ExpectVecNear;
using MathTest::PI;


// Rotation in radians first, then translation: t is written straight into the fourth row after the
// rotation is set, so it is not rotated itself.
Matrix RotationXYZ(double a, double b, double c, Vec3 t)
{
    Matrix m;
    m.SetRotationXYZ(float(a), float(b), float(c));
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

// The world position of a box-space point, in double.
void LocalToWorld(const Matrix& m, double x, double y, double z, double out[3])
{
    for (int j = 0; j < 3; ++j) {
        // Row vector times matrix: x, y and z scale rows 0, 1 and 2, and the fourth row is added
        // unscaled. World y (j = 1) reads elements 1, 5, 9 and 13.
        out[j] = x * m.m[j] + y * m.m[4 + j] + z * m.m[8 + j] + m.m[12 + j];
    }
}

// Whether p lies in the oriented box (closed), computed from the transform's
// rows in double: the coordinates of p - origin along orthogonal rows.
bool ContainsRigid(const OrientedBox& box, const Vec3& p, double slack)
{
    const double d[3] = {p.x - box.transform.m[12], p.y - box.transform.m[13], p.z - box.transform.m[14]};
    const double half[3] = {box.size.x / 2.0, box.size.y / 2.0, box.size.z / 2.0};
    for (int axis = 0; axis < 3; ++axis) {
        const float* row = box.transform.m + 4 * axis;
        const double len2 = double(row[0]) * row[0] + double(row[1]) * row[1] + double(row[2]) * row[2];
        // Dividing by the squared row length gives a box-space coordinate even for a scaled row:
        // row (2, 0, 0) and offset 4 give 8 / 4 = 2. A zero row would divide by zero, so the
        // transform must not be singular.
        const double coord = (d[0] * row[0] + d[1] * row[1] + d[2] * row[2]) / len2;
        if (std::fabs(coord) > half[axis] + slack) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Oriented box state

TEST(OrientedBox, IdentityBoxCornersAndBounds)
{
    OrientedBox box;
    // A null transform means identity, which the element loop below confirms for both matrices.
    // Halves of 2 are exact in float, so the tolerance can be 0.
    box.Set(2, 2, 2, nullptr);
    ExpectVecNear(box.bounds.min, -1, -1, -1, 0);
    ExpectVecNear(box.bounds.max, 1, 1, 1, 0);

    // Bottom face then top face, each walked the same way.
    const float expected[8][3] = {
        {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
    };
    Vec3 corners[8];
    box.GetCorners(corners);
    for (int i = 0; i < 8; ++i) {
        ExpectVecNear(corners[i], expected[i][0], expected[i][1], expected[i][2], 0, "corner " + std::to_string(i));
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(box.transform.m[i], i % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(box.inverse.m[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
}

// Works out the corners in double from the matrix alone and compares the box's corners, bounds and
// inverse with them. It then reaches the same state through SetTransform, SetSize and CopyFrom and
// demands equal floats, so derived data left stale by a setter would show.
TEST(OrientedBox, TransformKeepsInverseAndBoundsCurrent)
{
    struct Case {
        const char* name;
        Vec3 size;
        double a, b, c;
        Vec3 t;
    };
    const Case cases[] = {
        {"rotated", {2, 4, 6}, 0.3, -0.8, 1.9, {10, -5, 2}},
        {"turned about y", {1, 1, 10}, 0, PI / 4, 0, {0, 0, 0}},
        {"flat", {3, 0, 5}, 1.2, 0.4, -0.3, {-7, 1, 1}},
    };
    for (const Case& c : cases) {
        const Matrix m = RotationXYZ(c.a, c.b, c.c, c.t);
        OrientedBox box;
        box.Set(c.size, &m);

        // Corners in double, and their bounds.
        double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
        Vec3 corners[8];
        box.GetCorners(corners);
        // Signs in the corner order fixed by the identity test, with y negative for the first
        // four. Corner 2 of the 2 x 4 x 6 box is thus (-1, -2, 3) before the transform.
        const double sx[8] = {1, -1, -1, 1, 1, -1, -1, 1};
        const double sz[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
        for (int i = 0; i < 8; ++i) {
            double w[3];
            LocalToWorld(m, sx[i] * c.size.x / 2, (i < 4 ? -1 : 1) * c.size.y / 2.0, sz[i] * c.size.z / 2, w);
            ExpectVecNear(corners[i], w[0], w[1], w[2], 1e-5, c.name);
            for (int j = 0; j < 3; ++j) {
                lo[j] = std::min(lo[j], w[j]);
                hi[j] = std::max(hi[j], w[j]);
            }
        }
        ExpectVecNear(box.bounds.min, lo[0], lo[1], lo[2], 1e-5, c.name);
        ExpectVecNear(box.bounds.max, hi[0], hi[1], hi[2], 1e-5, c.name);

        // The inverse brings the corners back to box space.
        for (int i = 0; i < 8; ++i) {
            const Vec3& p = corners[i];
            const Vec3 local{p.x * box.inverse.m[0] + p.y * box.inverse.m[4] + p.z * box.inverse.m[8] + box.inverse.m[12],
                             p.x * box.inverse.m[1] + p.y * box.inverse.m[5] + p.z * box.inverse.m[9] + box.inverse.m[13],
                             p.x * box.inverse.m[2] + p.y * box.inverse.m[6] + p.z * box.inverse.m[10] + box.inverse.m[14]};
            ExpectVecNear(local, sx[i] * c.size.x / 2, (i < 4 ? -1 : 1) * c.size.y / 2.0, sz[i] * c.size.z / 2, 1e-5,
                          c.name);
        }

        // Every change refreshes the other two.
        OrientedBox moved;
        moved.Set(c.size, nullptr);
        moved.SetTransform(m);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(moved.inverse.m[i], box.inverse.m[i]) << c.name;
        }
        EXPECT_EQ(moved.bounds.min.x, box.bounds.min.x);
        EXPECT_EQ(moved.bounds.max.z, box.bounds.max.z);

        OrientedBox resized;
        // Here the transform is right from the start and the size is wrong, so the bounds must
        // follow SetSize alone.
        resized.Set(1, 1, 1, &m);
        resized.SetSize(c.size.x, c.size.y, c.size.z);
        EXPECT_EQ(resized.bounds.min.x, box.bounds.min.x);
        EXPECT_EQ(resized.bounds.min.y, box.bounds.min.y);
        EXPECT_EQ(resized.bounds.max.y, box.bounds.max.y);
        EXPECT_EQ(resized.bounds.max.z, box.bounds.max.z);

        OrientedBox copy;
        copy.CopyFrom(box);
        EXPECT_EQ(copy.size.z, box.size.z);
        EXPECT_EQ(copy.inverse.m[13], box.inverse.m[13]);
        EXPECT_EQ(copy.bounds.max.x, box.bounds.max.x);
    }
}

TEST(OrientedBox, SingularTransformIsKeptAsItsOwnInverse)
{
    Matrix flat;
    // A zero y scale leaves the second row zero, so no inverse exists and the box stores the
    // transform in its place. The bounds still hold: x is 3 plus or minus 1, y collapses to 0, z
    // is plus or minus 1.
    flat.SetScale(1, 0, 1);
    flat.m[12] = 3;
    OrientedBox box;
    box.Set(2, 2, 2, &flat);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(box.inverse.m[i], flat.m[i]);
    }
    ExpectVecNear(box.bounds.min, 2, 0, -1, 0);
    ExpectVecNear(box.bounds.max, 4, 0, 1, 0);
}

TEST(OrientedBox, AlongSegmentCoversTheSegment)
{
    struct Case {
        const char* name;
        Vec3 from, to;
        float height, width;
        Vec3 centre;  // expected, where simple
    };
    // The box is not centred on the segment in height. The centre is lifted by (height - 5) / 2
    // and the half height is (height + 2) / 2, so the bottom stays 3.5 below the segment and the
    // top is height - 1.5 above it. The low box, height 2, is lifted by -1.5 and spans -3.5 to
    // 0.5. A zero centre means that no simple value is given and skips that check.
    const Case cases[] = {
        {"along z", {0, 0, 0}, {0, 0, 10}, 7, 2, {0, 1, 5}},
        {"along x", {-4, 2, 1}, {6, 2, 1}, 5, 1, {1, 2, 1}},
        {"low box", {0, 0, 0}, {0, 0, -4}, 2, 3, {0, -1.5f, -2}},
        {"slanted", {1, 2, 3}, {9, 5, -4}, 8, 1.5f, {0, 0, 0}},
        {"straight up", {0, 0, 0}, {0, 10, 0}, 5, 2, {0, 5, 0}},
    };
    for (const Case& c : cases) {
        OrientedBox box;
        box.SetAlongSegment(c.from, c.to, c.height, c.width);
        Vec3 d;
        c.to.Subtract(d, c.from);
        const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
        ExpectVecNear(box.size, c.width, c.height + 2.0, length + 0.9 * c.width, 1e-5, c.name);

        // Local z runs along the segment; the rows are orthonormal.
        const float* z = box.transform.m + 8;
        ExpectVecNear(Vec3{z[0], z[1], z[2]}, d.x / length, d.y / length, d.z / length, 1e-6, c.name);
        // The lift follows the box's own y row, not world y, which matters once the segment
        // slants. Taking the row from the result leaves its direction unchecked here; the cases
        // with a stated centre and a nonzero lift pin it.
        const float* y = box.transform.m + 4;
        const double mid[3] = {(c.from.x + c.to.x) / 2.0, (c.from.y + c.to.y) / 2.0, (c.from.z + c.to.z) / 2.0};
        const double lift = (c.height - 5) / 2.0;
        ExpectVecNear(Vec3{box.transform.m[12], box.transform.m[13], box.transform.m[14]}, mid[0] + lift * y[0],
                      mid[1] + lift * y[1], mid[2] + lift * y[2], 1e-5, c.name);
        if (c.centre.x != 0 || c.centre.y != 0 || c.centre.z != 0) {
            ExpectVecNear(Vec3{box.transform.m[12], box.transform.m[13], box.transform.m[14]}, c.centre.x, c.centre.y,
                          c.centre.z, 1e-6, c.name);
        }

        // Both ends lie inside, at 0.45 width from the end faces.
        EXPECT_TRUE(ContainsRigid(box, c.from, 1e-5)) << c.name;
        EXPECT_TRUE(ContainsRigid(box, c.to, 1e-5)) << c.name;
        // The inverse is current.
        Matrix product;
        box.transform.Multiply(product, box.inverse);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-6) << c.name;
        }
    }

    OrientedBox vertical;
    // The direction is parallel to world y, so a cross product with y would be zero and give no x
    // axis. The expected row equals Z cross direction: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    vertical.SetAlongSegment(Vec3{0, 0, 0}, Vec3{0, 10, 0}, 5, 2);
    // Up the world's y axis the box's x axis comes from the Z reference.
    ExpectVecNear(Vec3{vertical.transform.m[0], vertical.transform.m[1], vertical.transform.m[2]}, -1, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Box against box

struct BoxCase {
    const char* name;
    Vec3 size;
    double a, b, c;  // rotation about x, then y, then z
    Vec3 t;
    BoundingBox other;
    // Must be true wherever overlap is true: the face axes can miss a gap but cannot invent one.
    // The two answers differ only in the edge against edge row.
    bool facesOverlap;  // IntersectsBox: the six face axes only
    bool overlap;       // exact
};

// Shared by both box tests, so a pair gets both answers from the same numbers. Beside the bounds
// corner, the point (1.2, 1.2) lies 2.4 / 1.414 = 1.70 along the box's z axis, past its half size
// of 1. Against a face, the turned box's edge reaches x = 1.414, past 1.3. Touching counts as
// overlap; a gap of 0.0001 does not.
const BoxCase BOX_CASES[] = {
    {"corner inside", {2, 2, 2}, 0, 0, 0, {0, 0, 0}, {{0.5f, 0.5f, 0.5f}, {3, 3, 3}}, true, true},
    {"apart in world bounds", {2, 2, 2}, 0, 0, 0, {0, 0, 0}, {{1.5f, 0, 0}, {3, 1, 1}}, false, false},
    {"faces touching", {2, 2, 2}, 0, 0, 0, {0, 0, 0}, {{1, -5, -5}, {4, 5, 5}}, true, true},
    {"just apart", {2, 2, 2}, 0, 0, 0, {0, 0, 0}, {{1.0001f, -5, -5}, {4, 5, 5}}, false, false},
    {"enclosing", {2, 2, 2}, 0.3, 0.2, 0.1, {0, 0, 0}, {{-9, -9, -9}, {9, 9, 9}}, true, true},
    {"enclosed", {20, 20, 20}, 0.3, 0.2, 0.1, {1, 1, 1}, {{-1, -1, -1}, {2, 2, 2}}, true, true},
    // World bounds reach x, z = +-1.414; only the box's own z axis separates.
    {"45 degrees beside a bounds corner", {2, 2, 2}, 0, PI / 4, 0, {0, 0, 0}, {{1.2f, -1, 1.2f}, {2, 1, 2}}, false, false},
    {"45 degrees against a face", {2, 2, 2}, 0, PI / 4, 0, {0, 0, 0}, {{1.3f, -1, -0.1f}, {2, 1, 0.1f}}, true, true},
    // Separated only along an edge-edge direction.
    {"edge against edge", {2, 2, 2}, 0, PI / 6, -PI / 4, {-2.5f, 2.5f, -0.75f}, {{-1, -1, -1}, {1, 1, 1}}, true, false},
    {"far away", {2, 2, 2}, 0.5, 0.5, 0.5, {100, 0, 0}, {{-1, -1, -1}, {1, 1, 1}}, false, false},
};

TEST(OrientedBox, IntersectsBoxTestsFaceAxes)
{
    for (const BoxCase& c : BOX_CASES) {
        const Matrix m = RotationXYZ(c.a, c.b, c.c, c.t);
        OrientedBox box;
        box.Set(c.size, &m);
        EXPECT_EQ(box.IntersectsBox(c.other), c.facesOverlap) << c.name;
    }
}

TEST(OrientedBox, IntersectsOrientedBoxIsExact)
{
    for (const BoxCase& c : BOX_CASES) {
        const Matrix m = RotationXYZ(c.a, c.b, c.c, c.t);
        OrientedBox box;
        box.Set(c.size, &m);

        // The axis-aligned box as an oriented one.
        const BoundingBox& o = c.other;
        Matrix t;
        t.SetTranslationXYZ((o.min.x + o.max.x) / 2, (o.min.y + o.max.y) / 2, (o.min.z + o.max.z) / 2);
        OrientedBox other;
        other.Set(o.max.x - o.min.x, o.max.y - o.min.y, o.max.z - o.min.z, &t);

        EXPECT_EQ(box.IntersectsOrientedBox(other), c.overlap) << c.name;
        EXPECT_EQ(other.IntersectsOrientedBox(box), c.overlap) << c.name;
    }

    // Two turned boxes: crossed bars touch, parallel bars side by side do not.
    OrientedBox bar, crossing, parallel;
    // One matrix serves all three boxes, which relies on Set keeping its own copy. The offsets
    // have equal x and z, perpendicular to the bars at this angle, so the distance is 1.414 times
    // one component. The bars part once it exceeds 1, the sum of two half thicknesses.
    Matrix turn;
    turn.SetRotationY(float(PI / 4));
    bar.Set(10, 1, 1, &turn);
    turn.SetRotationY(float(-PI / 4));
    crossing.Set(10, 1, 1, &turn);
    EXPECT_TRUE(bar.IntersectsOrientedBox(crossing));
    turn.SetRotationY(float(PI / 4));
    turn.m[12] = 0.5f;  // 0.707 across the bars, which are 1 thick
    turn.m[14] = 0.5f;
    parallel.Set(10, 1, 1, &turn);
    EXPECT_TRUE(bar.IntersectsOrientedBox(parallel));
    turn.m[12] = 1.5f;
    turn.m[14] = 1.5f;  // 2.12 across, within each other's world bounds
    parallel.Set(10, 1, 1, &turn);
    EXPECT_FALSE(bar.IntersectsOrientedBox(parallel));
}

// ---------------------------------------------------------------------------
// Segment tests

TEST(Intersection, SegmentAgainstUprightCylinder)
{
    // Cylinder: axis through (10, 0, 10), y from 0 to 4, radius 2.
    const Vec3 base{10, 0, 10};
    struct Case {
        const char* name;
        Vec3 start, end;
        bool hit;
    };
    // The solid is closed: a point at distance 2 and height 4 hits, as does a line at z = 12,
    // while z = 12.01 misses. Rows with equal or nearly equal ends cover segments too short to
    // give a usable direction. In the slanted row y is 20 - 21 * 0.5 = 9.5 at the axis, well above
    // the top at 4, and a hit is still expected.
    const Case cases[] = {
        {"point inside", {11, 2, 10}, {11, 2, 10}, true},
        {"point on the rim", {12, 4, 10}, {12, 4, 10}, true},
        {"point beside", {12.1f, 2, 10}, {12.1f, 2, 10}, false},
        {"point above", {10, 4.5f, 10}, {10, 4.5f, 10}, false},
        {"point below", {10, -0.5f, 10}, {10, -0.5f, 10}, false},
        {"nearly a point", {10, 2, 10}, {10.0005f, 2, 10}, true},
        {"both ends above", {0, 5, 10}, {20, 6, 10}, false},
        {"both ends below", {0, -1, 10}, {20, -0.1f, 10}, false},
        {"straight through", {0, 1, 10}, {20, 1, 10}, true},
        {"touching the side", {0, 1, 12}, {20, 1, 12}, true},
        {"passing beside", {0, 1, 12.01f}, {20, 1, 12.01f}, false},
        {"stops short", {0, 1, 10}, {7.9f, 1, 10}, false},
        {"starts beyond", {12.5f, 1, 10}, {20, 1, 10}, false},
        {"ends inside", {0, 1, 0}, {10.5f, 1, 10.5f}, true},
        // Only the ends' heights are tested: a slanted segment that is above
        // the top where it passes the axis, and not wholly above, still hits.
        {"slanted over the top", {0, 20, 10}, {20, -1, 10}, true},
        {"vertical through", {10.5f, -5, 10}, {10.5f, 5, 10}, true},
        {"vertical beside", {13, -5, 10}, {13, 5, 10}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vask::SegmentHitsUprightCylinder(c.start, c.end, base, 2, 4), c.hit) << c.name;
    }
}

TEST(Intersection, SegmentAgainstRectangleEdges)
{
    const BoundingBox rect{{-1, -50, -1}, {1, 50, 1}};
    struct Case {
        const char* name;
        Vec3 start, delta;
        int expected;
        float t[4];
    };
    // Values in t are fractions of delta in edge order, not sorted along the segment: x min comes
    // before x max, so the reversed row lists 0.75 before 0.25. Edge crossings are counted, not
    // containment, so the two rows that stay within the closed rectangle give 0. A corner belongs
    // to two edges and is reported for both, hence four values on the diagonal.
    const Case cases[] = {
        {"both ends inside", {-0.5f, 0, 0}, {1, 0, 0.5f}, 0, {}},
        {"ends on the edges", {-1, 0, 0}, {2, 0, 0}, 0, {}},
        {"across in x", {-2, 0, 0}, {4, 0, 0}, 2, {0.25f, 0.75f}},
        {"across in x, reversed", {2, 0, 0}, {-4, 0, 0}, 2, {0.75f, 0.25f}},
        {"moved off to z = 3", {-2, 0, 3}, {4, 0, 0}, 0, {}},
        {"across in z", {0, 0, -2}, {0, 0, 4}, 2, {0.25f, 0.75f}},
        {"height ignored", {-2, 1000, 0}, {4, -3000, 0}, 2, {0.25f, 0.75f}},
        {"out through x max", {0, 0, 0}, {4, 0, 0.4f}, 1, {0.25f}},
        {"stops before the edge", {-3, 0, 0}, {1.5f, 0, 0}, 0, {}},
        {"through a corner", {-2, 0, -2}, {4, 0, 4}, 4, {0.25f, 0.75f, 0.25f, 0.75f}},
        // Running along an edge's line: a crossing at the start only where
        // the start lies on the edge itself.
        {"along an edge from its end", {-1, 0, 1}, {0, 0, 3}, 2, {0.0f, 0.0f}},
        {"along an edge's line, away", {-1, 0, 5}, {0, 0, 3}, 0, {}},
        {"along an edge's line, entering", {-1, 0, -5}, {0, 0, 10}, 2, {0.4f, 0.6f}},
    };
    for (const Case& c : cases) {
        float params[4] = {-1, -1, -1, -1};
        const int n = Vask::IntersectSegmentRectXZ(c.start, c.delta, rect, params, 4);
        ASSERT_EQ(n, c.expected) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(params[i], c.t[i]) << c.name << " " << i;
        }
        // Without an output array the call only answers whether there is a crossing: 1 even where
        // four would be listed.
        EXPECT_EQ(Vask::IntersectSegmentRectXZ(c.start, c.delta, rect, nullptr, 4), n > 0 ? 1 : 0) << c.name;
    }
}

TEST(Intersection, RectangleCrossingsStopAtTheLimit)
{
    const BoundingBox rect{{-1, 0, -1}, {1, 0, 1}};
    float params[4] = {-1, -1, -1, -1};
    // A limit of 1 keeps the first edge's crossing, x min at 0.25, and the -1 left in the second
    // slot shows that nothing was written past it.
    EXPECT_EQ(Vask::IntersectSegmentRectXZ(Vec3{-2, 0, 0}, Vec3{4, 0, 0}, rect, params, 1), 1);
    EXPECT_EQ(params[0], 0.25f);
    EXPECT_EQ(params[1], -1.0f);

    // No room at all: nothing is written.
    params[0] = -1;
    EXPECT_EQ(Vask::IntersectSegmentRectXZ(Vec3{-2, 0, 0}, Vec3{4, 0, 0}, rect, params, 0), 0);
    EXPECT_EQ(params[0], -1.0f);

    // Bounds stored the other way round still limit the edges' extent.
    const BoundingBox swapped{{-1, 0, 1}, {1, 0, -1}};
    // Here min.z is 1 and max.z is -1. Comparing z = 0 with them in stored order would reject it
    // and give 0 crossings instead of 2.
    EXPECT_EQ(Vask::IntersectSegmentRectXZ(Vec3{-2, 0, 0}, Vec3{4, 0, 0}, swapped, params, 4), 2);
    EXPECT_EQ(params[0], 0.25f);
    EXPECT_EQ(params[1], 0.75f);
    EXPECT_EQ(Vask::IntersectSegmentRectXZ(Vec3{-2, 0, 3}, Vec3{4, 0, 0}, swapped, params, 4), 0);
}

TEST(BoundingBox, CopyFromCopiesBothCorners)
{
    const BoundingBox a{{1, 2, 3}, {4, 5, 6}};
    BoundingBox b{};
    b.CopyFrom(a);
    ExpectVecNear(b.min, 1, 2, 3, 0);
    ExpectVecNear(b.max, 4, 5, 6, 0);
}

}  // namespace
