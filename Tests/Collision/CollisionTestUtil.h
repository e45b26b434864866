#pragma once
// Shared helpers of the collision tests: a deterministic generator, double
// precision vectors for the reference answers, and shape placement.

#include "Collision/Collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace CollisionTest {

using Vask::Matrix;
using Vask::Vec3;

// Random cases whose distance falls this close to a boundary (touching,
// inside against outside) are left out: single precision may decide them
// either way.
constexpr double BAND = 1e-4;

// The engine's 15-bit generator, local to the tests and seeded per test.
class TestRandom {
public:
    explicit TestRandom(uint32_t seed) : m_State(seed) {}

    int Next()
    {
        m_State = m_State * 214013u + 2531011u;
        return static_cast<int>((m_State >> 16) & 0x7FFF);
    }
    // Uniform in [0, 1] with 30 bits.
    double Unit() { return (static_cast<double>(Next()) * 32768.0 + Next()) / (32768.0 * 32768.0 - 1.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    float RangeF(float lo, float hi) { return static_cast<float>(Range(lo, hi)); }
    bool Chance(int percent) { return Next() % 100 < percent; }

private:
    uint32_t m_State;
};

struct D3 {
    double x, y, z;
};
inline D3 operator+(const D3& a, const D3& b) { return D3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(const D3& a, const D3& b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(const D3& a, double s) { return D3{a.x * s, a.y * s, a.z * s}; }
inline D3 operator-(const D3& a) { return D3{-a.x, -a.y, -a.z}; }
inline double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(const D3& a, const D3& b)
{
    return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Len(const D3& a) { return std::sqrt(Dot(a, a)); }
inline D3 Unit(const D3& a) { return a * (1.0 / Len(a)); }
inline double Get(const D3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
inline D3 ToD(const Vec3& v) { return D3{v.x, v.y, v.z}; }
inline Vec3 ToF(const D3& v)
{
    return Vec3{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
inline double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A random point in a cube of the given half size.
inline D3 RandomPoint(TestRandom& rnd, double half)
{
    return D3{rnd.Range(-half, half), rnd.Range(-half, half), rnd.Range(-half, half)};
}

// A random unit vector.
inline D3 RandomDirection(TestRandom& rnd)
{
    for (;;) {
        const D3 v = RandomPoint(rnd, 1.0);
        const double l = Len(v);
        if (l > 0.1 && l <= 1.0) {
            return v * (1.0 / l);
        }
    }
}

// Three orthonormal axes of a random rotation (from a random unit
// quaternion); sometimes an axis-aligned one, which has the ties the
// routines must settle.
struct Axes {
    D3 a[3];
};

inline Axes RandomAxes(TestRandom& rnd, int alignedPercent = 15)
{
    Axes r;
    if (rnd.Chance(alignedPercent)) {
        r.a[0] = D3{1, 0, 0};
        r.a[1] = D3{0, 1, 0};
        r.a[2] = D3{0, 0, 1};
        return r;
    }
    double q[4];
    double l;
    do {
        for (double& c : q) {
            c = rnd.Range(-1.0, 1.0);
        }
        l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    } while (l < 0.1 || l > 1.0);
    const double x = q[0] / l, y = q[1] / l, z = q[2] / l, w = q[3] / l;
    r.a[0] = D3{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
    r.a[1] = D3{2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
    r.a[2] = D3{2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    return r;
}

// A placement whose rows are the axes (row axes reading), or whose columns are
// (column axes reading).
inline Matrix MakeMatrixRows(const Axes& axes, const D3& t)
{
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
        m.m[4 * i + 0] = static_cast<float>(axes.a[i].x);
        m.m[4 * i + 1] = static_cast<float>(axes.a[i].y);
        m.m[4 * i + 2] = static_cast<float>(axes.a[i].z);
    }
    m.m[12] = static_cast<float>(t.x);
    m.m[13] = static_cast<float>(t.y);
    m.m[14] = static_cast<float>(t.z);
    m.m[15] = 1.0f;
    return m;
}

inline Matrix MakeMatrixColumns(const Axes& axes, const D3& t)
{
    Matrix m = MakeMatrixRows(axes, t);
    for (int r = 0; r < 3; ++r) {
        for (int c = r + 1; c < 3; ++c) {
            const float x = m.m[4 * r + c];
            m.m[4 * r + c] = m.m[4 * c + r];
            m.m[4 * c + r] = x;
        }
    }
    return m;
}

inline Matrix Translate(double x, double y, double z)
{
    Axes id;
    id.a[0] = D3{1, 0, 0};
    id.a[1] = D3{0, 1, 0};
    id.a[2] = D3{0, 0, 1};
    return MakeMatrixRows(id, D3{x, y, z});
}

// The axes a routine actually sees, back in double: rows or columns of the
// float matrix.
inline Axes RowAxesOf(const Matrix& m)
{
    Axes r;
    for (int i = 0; i < 3; ++i) {
        r.a[i] = D3{m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]};
    }
    return r;
}
inline Axes ColumnAxesOf(const Matrix& m)
{
    Axes r;
    for (int i = 0; i < 3; ++i) {
        r.a[i] = D3{m.m[i], m.m[i + 4], m.m[i + 8]};
    }
    return r;
}
inline D3 TranslationOf(const Matrix& m) { return D3{m.m[12], m.m[13], m.m[14]}; }

// A ray placement: origin o and unit direction d in the third column.
inline Matrix RayMatrix(const D3& o, const D3& d)
{
    const D3 side = std::fabs(d.x) < 0.9 ? Unit(Cross(d, D3{1, 0, 0})) : Unit(Cross(d, D3{0, 1, 0}));
    const D3 up = Cross(d, side);
    Axes cols;
    cols.a[0] = side;
    cols.a[1] = up;
    cols.a[2] = d;
    return MakeMatrixColumns(cols, o);
}

// A shape with its own placement.
template <typename Shape>
struct Placed {
    Matrix m;
    Shape shape;

    Placed(const Matrix& placement, const Shape& s) : m(placement), shape(s) { shape.m_World = &m; }
    Placed(const Placed& other) : m(other.m), shape(other.shape) { shape.m_World = &m; }
    Placed& operator=(const Placed&) = delete;
};

// A box in double: centre, axes, half sides.
struct DBox {
    D3 c;
    Axes axes;
    D3 h;

    D3 Local(const D3& p) const
    {
        const D3 d = p - c;
        return D3{Dot(d, axes.a[0]), Dot(d, axes.a[1]), Dot(d, axes.a[2])};
    }
    D3 World(const D3& l) const { return c + axes.a[0] * l.x + axes.a[1] * l.y + axes.a[2] * l.z; }
    D3 ClosestPoint(const D3& p) const
    {
        const D3 l = Local(p);
        return World(D3{Clamp(l.x, -h.x, h.x), Clamp(l.y, -h.y, h.y), Clamp(l.z, -h.z, h.z)});
    }
    double Distance(const D3& p) const { return Len(p - ClosestPoint(p)); }
    // Whether p lies inside the box grown by eps.
    bool Contains(const D3& p, double eps) const
    {
        const D3 l = Local(p);
        return std::fabs(l.x) <= h.x + eps && std::fabs(l.y) <= h.y + eps && std::fabs(l.z) <= h.z + eps;
    }
};

// Closest distance from a point to the segment a-b.
inline double PointSegmentDistance(const D3& p, const D3& a, const D3& b)
{
    const D3 ab = b - a;
    const double l2 = Dot(ab, ab);
    const double t = l2 > 0 ? Clamp(Dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
    return Len(p - (a + ab * t));
}

inline double Sq(double x) { return x * x; }

// Squared distance from a point to a triangle: the plane when the projection
// falls inside, else the nearest edge.
inline double RefPointTriangle(const D3& p, const D3& v0, const D3& v1, const D3& v2)
{
    const D3 n = Cross(v1 - v0, v2 - v0);
    const double nn = Dot(n, n);
    if (nn > 1e-18) {
        const D3 q = p - n * (Dot(p - v0, n) / nn);
        const double a = Dot(Cross(v1 - q, v2 - q), n);
        const double b = Dot(Cross(v2 - q, v0 - q), n);
        const double c = Dot(Cross(v0 - q, v1 - q), n);
        if (a >= 0 && b >= 0 && c >= 0) {
            return Dot(p - q, p - q);
        }
    }
    return Sq(std::min({PointSegmentDistance(p, v0, v1), PointSegmentDistance(p, v1, v2),
                        PointSegmentDistance(p, v2, v0)}));
}

// Where the line o + t d crosses the plane of a triangle: t and the weights u
// of V1 and v of V2. front: d runs against (V1 - V0) x (V2 - V0). A line
// parallel to the plane, or a triangle without area, crosses nowhere.
struct RefRayCrossing {
    bool crosses = false;
    bool front = false;
    double t = 0.0;
    double u = 0.0;
    double v = 0.0;

    // The smallest of the three weights: negative outside the triangle.
    double Margin() const { return std::min({u, v, 1.0 - u - v}); }
};

inline RefRayCrossing RefRayTriangle(const D3& o, const D3& d, const D3& v0, const D3& v1, const D3& v2)
{
    const D3 e1 = v1 - v0;
    const D3 e2 = v2 - v0;
    const D3 p = Cross(d, e2);
    const double det = Dot(e1, p);
    RefRayCrossing r;
    if (det == 0.0) {
        return r;
    }
    const D3 s = o - v0;
    const D3 q = Cross(s, e1);
    r.crosses = true;
    r.front = det > 0.0;
    r.u = Dot(s, p) / det;
    r.v = Dot(d, q) / det;
    r.t = Dot(e2, q) / det;
    return r;
}

// Minimum of a convex function on [lo, hi] by ternary search.
template <typename F>
double MinimizeConvex(F&& f, double lo, double hi, double* argmin = nullptr)
{
    for (int i = 0; i < 200; ++i) {
        const double m1 = lo + (hi - lo) / 3.0;
        const double m2 = hi - (hi - lo) / 3.0;
        if (f(m1) < f(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    const double x = 0.5 * (lo + hi);
    if (argmin) {
        *argmin = x;
    }
    return f(x);
}

// Distance between the segments a0-a1 and b0-b1 by brute force.
inline double SegmentSegmentDistance(const D3& a0, const D3& a1, const D3& b0, const D3& b1)
{
    return MinimizeConvex([&](double s) { return PointSegmentDistance(a0 + (a1 - a0) * s, b0, b1); }, 0.0, 1.0);
}

// Distance between the segment a-b and a box by brute force.
inline double SegmentBoxDistance(const D3& a, const D3& b, const DBox& box)
{
    return MinimizeConvex([&](double s) { return box.Distance(a + (b - a) * s); }, 0.0, 1.0);
}

inline void ExpectNear3(const Vec3& v, double x, double y, double z, double tol)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// A contact record filled with a marker, to see what a call wrote.
inline Vask::CollisionContact Marker()
{
    Vask::CollisionContact c;
    c.position = Vec3{-77.0f, -77.0f, -77.0f};
    c.normal = Vec3{-77.0f, -77.0f, -77.0f};
    c.depth = -77.0f;
    c.shapeA = nullptr;
    c.shapeB = nullptr;
    return c;
}

inline bool IsMarker(const Vask::CollisionContact& c) { return c.depth == -77.0f && c.position.x == -77.0f; }

}  // namespace CollisionTest
