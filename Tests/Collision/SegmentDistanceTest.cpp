#include "Collision/SegmentDistance.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

using namespace Vask;
using namespace CollisionTest;

Segment Seg(const D3& a, const D3& b) { return Segment{ToF(a), ToF(b)}; }

TEST(SegmentDistance, WorkedExamples)
{
    const Vec3 centre{0, 0, 0};
    const Vec3 extents{1, 2, 3};
    struct BoxCase {
        D3 p0, p1;
        double expected;
    };
    const BoxCase boxCases[] = {
        // Through the box.
        {{-5, 0, 0}, {5, 0, 0}, 0.0},
        {{-5, -5, -5}, {5, 5, 5}, 0.0},
        // Parallel to the +x face at 0.5 from it.
        {{1.5, -1, -1}, {1.5, 1, 1}, 0.25},
        // The closest line point lies beyond P1: P1's distance.
        {{5, 0, 0}, {3, 0, 0}, 4.0},
        // Beyond P0.
        {{4, 4, 0}, {6, 6, 0}, 13.0},
        // A point.
        {{0, 4, 0}, {0, 4, 0}, 4.0},
        // Inside, along an axis.
        {{0, 0, -1}, {0, 0, 1}, 0.0},
    };
    for (const BoxCase& c : boxCases) {
        EXPECT_NEAR(SegmentBoxSqrDist(Seg(c.p0, c.p1), centre, extents), c.expected, 1e-5);
    }
    EXPECT_FLOAT_EQ(PointBoxSqrDist(Vec3{3, -4, 0}, centre, extents), 4.0f + 4.0f);

    const D3 v0{0, 0, 0}, v1{4, 0, 0}, v2{0, 4, 0};
    struct PointCase {
        D3 p;
        double expected;
    };
    const PointCase pointCases[] = {
        {{1, 1, 2}, 4.0},     // above the inside
        {{-1, -2, 0}, 5.0},   // beyond the vertex V0
        {{6, -1, 0}, 5.0},    // beyond V1
        {{2, -3, 1}, 10.0},   // beyond the edge V0-V1
        {{3, 3, 0}, 2.0},     // beyond the long edge
        {{1, 1, -1}, 1.0},    // below the inside
    };
    for (const PointCase& c : pointCases) {
        EXPECT_NEAR(PointTriangleSqrDist(ToF(c.p), ToF(v0), ToF(v1), ToF(v2)), c.expected, 1e-5);
    }

    struct TriangleCase {
        D3 p0, p1;
        double expected;
    };
    const TriangleCase triangleCases[] = {
        // In the triangle's plane, across it: through the parallel path.
        {{-1, 1, 0}, {5, 1, 0}, 0.0},
        // Through it.
        {{1, 1, -1}, {1, 1, 1}, 0.0},
        // Above it, level.
        {{1, 1, 2}, {2, 1, 2}, 4.0},
        // Above an edge region, level.
        {{-3, 1, 1}, {-2, 1, 1}, 5.0},
        // A point above the inside.
        {{1, 1, 3}, {1, 1, 3}, 9.0},
        // Pointing at it from above, stopping short.
        {{1, 1, 5}, {1, 1, 2}, 4.0},
    };
    for (const TriangleCase& c : triangleCases) {
        const Segment s = Seg(c.p0, c.p1);
        EXPECT_NEAR(SegmentTriangleSqrDist(s, ToF(v0), ToF(v1), ToF(v2)), c.expected, 1e-5);
        float r;
        float sp;
        float tp;
        EXPECT_NEAR(SegmentTriangleSqrDistParams(s.m_P0, s.m_P1, ToF(v0), ToF(v1 - v0), ToF(v2 - v0), r, sp, tp),
                    c.expected, 1e-5);
    }

    // Two segments crossing, skew, parallel, and a point.
    EXPECT_NEAR(SegmentSegmentSqrDist(Seg({-1, 0, 0}, {1, 0, 0}), Seg({0, -1, 0}, {0, 1, 0})), 0.0, 1e-6);
    EXPECT_NEAR(SegmentSegmentSqrDist(Seg({-1, 0, 0}, {1, 0, 0}), Seg({0, -1, 2}, {0, 1, 2})), 4.0, 1e-6);
    EXPECT_NEAR(SegmentSegmentSqrDist(Seg({0, 0, 0}, {2, 0, 0}), Seg({1, 1, 0}, {3, 1, 0})), 1.0, 1e-6);
    EXPECT_NEAR(SegmentSegmentSqrDist(Seg({0, 0, 0}, {2, 0, 0}), Seg({5, 1, 0}, {3, 1, 0})), 2.0, 1e-6);
    EXPECT_NEAR(SegmentSegmentSqrDist(Seg({1, 3, 0}, {1, 3, 0}), Seg({0, 0, 0}, {2, 0, 0})), 9.0, 1e-6);
}

TEST(SegmentDistance, ZeroAreaTriangleInteriorIsFar)
{
    const Vec3 v{1, 1, 1};
    EXPECT_EQ(PointTriangleSqrDist(Vec3{1, 1, 1}, v, v, v), FLT_MAX);
    EXPECT_EQ(PointTriangleSqrDist(Vec3{3, 1, 1}, v, v, v), FLT_MAX);
    // Three points on a line: every point falls in the interior case.
    EXPECT_EQ(PointTriangleSqrDist(Vec3{-1, 0, 0}, Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}), FLT_MAX);
}

TEST(SegmentDistance, ParametersNameTheClosestPoints)
{
    float s;
    float t;
    // Above the inside of the triangle (0,0,0) (4,0,0) (0,4,0).
    EXPECT_NEAR(PointTriangleSqrDistParams(Vec3{1, 2, 3}, Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}, s, t), 9.0,
                1e-5);
    EXPECT_NEAR(s, 0.25, 1e-6);
    EXPECT_NEAR(t, 0.5, 1e-6);

    float r0;
    float r1;
    EXPECT_NEAR(SegmentSegmentSqrDistParams(Vec3{-1, 0, 0}, Vec3{2, 0, 0}, Vec3{0.5f, -1, 2}, Vec3{0, 4, 0}, r0, r1),
                4.0, 1e-6);
    EXPECT_NEAR(r0, 0.75, 1e-6);
    EXPECT_NEAR(r1, 0.25, 1e-6);

    float r;
    // Straight down onto (1, 2): segment parameter where it meets the plane.
    EXPECT_NEAR(SegmentTriangleSqrDistParams(Vec3{1, 2, 3}, Vec3{1, 2, -1}, Vec3{0, 0, 0}, Vec3{4, 0, 0},
                                             Vec3{0, 4, 0}, r, s, t),
                0.0, 1e-6);
    EXPECT_NEAR(r, 0.75, 1e-6);
    EXPECT_NEAR(s, 0.25, 1e-6);
    EXPECT_NEAR(t, 0.5, 1e-6);

    // A zero-length segment: the distance of its point.
    EXPECT_NEAR(SegmentTriangleSqrDistParams(Vec3{1, 2, 3}, Vec3{1, 2, 3}, Vec3{0, 0, 0}, Vec3{4, 0, 0},
                                             Vec3{0, 4, 0}, r, s, t),
                9.0, 1e-5);
    EXPECT_NEAR(s, 0.25, 1e-6);
    EXPECT_NEAR(t, 0.5, 1e-6);
    EXPECT_NEAR(SegmentTriangleSqrDist(Segment{Vec3{1, 2, 3}, Vec3{1, 2, 3}}, Vec3{0, 0, 0}, Vec3{4, 0, 0},
                                       Vec3{0, 4, 0}),
                9.0, 1e-5);
}

// --- Random cases against brute force in double ---

// Segment against triangle in double: 0 when it crosses, else the closest of
// its ends against the triangle and of it against the edges.
double RefSegmentTriangle(const D3& p0, const D3& p1, const D3& v0, const D3& v1, const D3& v2)
{
    const D3 n = Cross(v1 - v0, v2 - v0);
    const double h0 = Dot(p0 - v0, n);
    const double h1 = Dot(p1 - v0, n);
    if (h0 * h1 <= 0 && h0 != h1) {
        const D3 x = p0 + (p1 - p0) * (h0 / (h0 - h1));
        const double a = Dot(Cross(v1 - x, v2 - x), n);
        const double b = Dot(Cross(v2 - x, v0 - x), n);
        const double c = Dot(Cross(v0 - x, v1 - x), n);
        if (a >= 0 && b >= 0 && c >= 0) {
            return 0.0;
        }
    }
    return std::min({RefPointTriangle(p0, v0, v1, v2), RefPointTriangle(p1, v0, v1, v2),
                     Sq(SegmentSegmentDistance(p0, p1, v0, v1)), Sq(SegmentSegmentDistance(p0, p1, v1, v2)),
                     Sq(SegmentSegmentDistance(p0, p1, v2, v0))});
}

double Tolerance(double value) { return 2e-4 * (1.0 + value); }

// Random segment ends: sometimes a point, sometimes parallel to a given
// direction.
void RandomSegment(TestRandom& rnd, const D3& along, D3& a, D3& b)
{
    a = RandomPoint(rnd, 2.5);
    const int kind = rnd.Next() % 10;
    if (kind == 0) {
        b = a;
    } else if (kind == 1) {
        b = a + along * rnd.Range(-2, 2);
    } else {
        b = RandomPoint(rnd, 2.5);
    }
}

TEST(SegmentDistance, RandomBoxes)
{
    TestRandom rnd(41);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const D3 c = RandomPoint(rnd, 0.5);
        const D3 e{rnd.Range(0.05, 1.5), rnd.Range(0.05, 1.5), rnd.Range(0.05, 1.5)};
        Axes identity;
        identity.a[0] = D3{1, 0, 0};
        identity.a[1] = D3{0, 1, 0};
        identity.a[2] = D3{0, 0, 1};
        const DBox box{c, identity, e};
        D3 a;
        D3 b;
        // Some segments run along an axis.
        RandomSegment(rnd, identity.a[rnd.Next() % 3], a, b);
        const Segment s = Seg(a, b);

        const double point = Sq(box.Distance(a));
        EXPECT_NEAR(PointBoxSqrDist(s.m_P0, ToF(c), ToF(e)), point, Tolerance(point));

        const double segment = Sq(SegmentBoxDistance(a, b, box));
        EXPECT_NEAR(SegmentBoxSqrDist(s, ToF(c), ToF(e)), segment, Tolerance(segment));

        // The whole line: the distance, and a parameter that reaches it.
        const D3 d = ToD(s.m_P1) - ToD(s.m_P0);
        if (Len(d) < 1e-3) {
            continue;
        }
        float k;
        const double got = LineBoxSqrDist(ToF(c), ToF(e), s.m_P0, ToF(d), k);
        const double reach = 100.0 / Len(d);
        const double line =
            Sq(MinimizeConvex([&](double t) { return box.Distance(ToD(s.m_P0) + d * t); }, -reach, reach));
        EXPECT_NEAR(got, line, Tolerance(line));
        EXPECT_NEAR(Sq(box.Distance(ToD(s.m_P0) + d * k)), line, Tolerance(line));
    }
}

TEST(SegmentDistance, RandomSegmentsAndTriangles)
{
    TestRandom rnd(42);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const D3 v0 = RandomPoint(rnd, 2);
        const D3 v1 = RandomPoint(rnd, 2);
        const D3 v2 = RandomPoint(rnd, 2);
        const Vec3 f0 = ToF(v0), f1 = ToF(v1), f2 = ToF(v2);
        const D3 w0 = ToD(f0), w1 = ToD(f1), w2 = ToD(f2);
        if (Len(Cross(w1 - w0, w2 - w0)) < 1e-2) {
            continue;
        }
        // Segments along an edge or lying in the triangle's plane take the
        // parallel paths.
        D3 along = w1 - w0;
        if (rnd.Chance(50)) {
            along = Cross(Cross(w1 - w0, w2 - w0), RandomDirection(rnd));
        }
        D3 a;
        D3 b;
        RandomSegment(rnd, along, a, b);
        if (rnd.Chance(10)) {
            // In the plane.
            const D3 n = Unit(Cross(w1 - w0, w2 - w0));
            a = a - n * Dot(a - w0, n);
            b = b - n * Dot(b - w0, n);
        }
        const Segment s = Seg(a, b);
        const D3 p0 = ToD(s.m_P0);
        const D3 p1 = ToD(s.m_P1);

        const double point = RefPointTriangle(p0, w0, w1, w2);
        EXPECT_NEAR(PointTriangleSqrDist(s.m_P0, f0, f1, f2), point, Tolerance(point));
        float ps;
        float pt;
        const float pointWithParams = PointTriangleSqrDistParams(s.m_P0, f0, f1 - f0, f2 - f0, ps, pt);
        EXPECT_NEAR(pointWithParams, point, Tolerance(point));
        EXPECT_NEAR(Dot(p0 - (w0 + (w1 - w0) * ps + (w2 - w0) * pt), p0 - (w0 + (w1 - w0) * ps + (w2 - w0) * pt)),
                    point, Tolerance(point));

        D3 e0;
        D3 e1;
        RandomSegment(rnd, p1 - p0, e0, e1);
        const Segment other = Seg(e0, e1);
        const D3 q0 = ToD(other.m_P0);
        const D3 q1 = ToD(other.m_P1);
        const double segments = Sq(SegmentSegmentDistance(p0, p1, q0, q1));
        EXPECT_NEAR(SegmentSegmentSqrDist(s, other), segments, Tolerance(segments));
        float r0;
        float r1;
        EXPECT_NEAR(SegmentSegmentSqrDistParams(s.m_P0, s.m_P1 - s.m_P0, other.m_P0, other.m_P1 - other.m_P0, r0, r1),
                    segments, Tolerance(segments));
        const D3 onA = p0 + (p1 - p0) * r0;
        const D3 onB = q0 + (q1 - q0) * r1;
        EXPECT_NEAR(Dot(onA - onB, onA - onB), segments, Tolerance(segments));

        const double triangle = RefSegmentTriangle(p0, p1, w0, w1, w2);
        EXPECT_NEAR(SegmentTriangleSqrDist(s, f0, f1, f2), triangle, Tolerance(triangle));
        float r;
        float ts;
        float tt;
        EXPECT_NEAR(SegmentTriangleSqrDistParams(s.m_P0, s.m_P1, f0, f1 - f0, f2 - f0, r, ts, tt), triangle,
                    Tolerance(triangle));
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
        EXPECT_GE(ts, -1e-6f);
        EXPECT_GE(tt, -1e-6f);
        EXPECT_LE(ts + tt, 1.0f + 1e-6f);
        const D3 onSegment = p0 + (p1 - p0) * r;
        const D3 onTriangle = w0 + (w1 - w0) * ts + (w2 - w0) * tt;
        EXPECT_NEAR(Dot(onSegment - onTriangle, onSegment - onTriangle), triangle, Tolerance(triangle));
    }
}

}  // namespace
