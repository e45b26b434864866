#include "Collision/SegmentDistance.h"

#include <cfloat>
#include <cmath>

namespace Vask {

namespace {

// Segment against triangle: parallel below this squared sine of the angle
// between the segment and the plane (the variant with parameters).
constexpr float PARALLEL_SINE_SQ = 1e-6f;
// A determinant below this fraction of the product of the squared lengths
// it is made of is rounding noise in single precision: the directions are
// then taken as parallel, whatever the absolute tolerance says.
constexpr float RESOLVABLE_FRACTION = 1e-5f;

// Minimum of f(x) = a x^2 + 2 b x + c over [0, 1] (a >= 0).
struct UnitMinimum {
    float x;
    float value;
};

UnitMinimum MinimizeOnUnit(float a, float b, float c)
{
    if (b >= 0.0f) {
        return UnitMinimum{0.0f, c};
    }
    if (-b >= a) {
        return UnitMinimum{1.0f, a + 2.0f * b + c};
    }
    const float x = -b / a;
    return UnitMinimum{x, b * x + c};
}

// Value of a00 s^2 + 2 a01 s t + a11 t^2 + 2 b0 s + 2 b1 t + c.
float Quadratic2(float a00, float a01, float a11, float b0, float b1, float c, float s, float t)
{
    return s * (a00 * s + a01 * t + 2.0f * b0) + t * (a01 * s + a11 * t + 2.0f * b1) + c;
}

// Squared distance of one coordinate from the slab [-e, e].
float SlabSqrDist(float x, float e)
{
    if (x < -e) {
        const float d = x + e;
        return d * d;
    }
    if (x > e) {
        const float d = x - e;
        return d * d;
    }
    return 0.0f;
}

// Signed excess of one coordinate over the slab [-e, e].
float SlabExcess(float x, float e)
{
    if (x < -e) {
        return x + e;
    }
    if (x > e) {
        return x - e;
    }
    return 0.0f;
}

// Keeps the smallest of a series of candidates; the first wins a tie.
struct Closest {
    float value = FLT_MAX;
    float r = 0.0f;
    float s = 0.0f;
    float t = 0.0f;
    bool any = false;

    void Offer(float candidate, float cr, float cs, float ct)
    {
        if (!any || candidate < value) {
            value = candidate;
            r = cr;
            s = cs;
            t = ct;
            any = true;
        }
    }
};

// Segment against triangle with either parallel rule.
float SegmentTriangle(const Vec3& p0, const Vec3& p1, const Vec3& v0, const Vec3& e0, const Vec3& e1,
                      bool parallelBySine, float& outR, float& outS, float& outT)
{
    const Vec3 d = p1 - p0;
    const Vec3 diff = v0 - p0;
    const float a00 = d.Dot(d);
    const float a01 = -d.Dot(e0);
    const float a02 = -d.Dot(e1);
    const float a11 = e0.Dot(e0);
    const float a12 = e0.Dot(e1);
    const float a22 = e1.Dot(e1);
    const float b0 = -diff.Dot(d);
    const float b1 = diff.Dot(e0);
    const float b2 = diff.Dot(e1);
    const float c = diff.Dot(diff);
    const float cof00 = a11 * a22 - a12 * a12;
    const float cof01 = a02 * a12 - a01 * a22;
    const float cof02 = a01 * a12 - a02 * a11;
    const float det = a00 * cof00 + a01 * cof01 + a02 * cof02;

    bool parallel;
    if (parallelBySine) {
        const Vec3 n = e0.Cross(e1);
        const float nd = n.Dot(d);
        parallel = nd * nd < PARALLEL_SINE_SQ * a00 * n.Dot(n);
    } else {
        parallel = std::fabs(det) < PARALLEL_TOLERANCE;
    }
    // A zero-length segment, a zero-area triangle or a determinant lost in
    // rounding leaves nothing to solve.
    parallel = parallel || !(std::fabs(det) >= RESOLVABLE_FRACTION * a00 * a11 * a22);

    const Vec3 v1 = v0 + e0;
    const Vec3 e1MinusE0 = e1 - e0;
    Closest best;
    // Candidates: the segment against an edge (V0-V1, V0-V2 or V1-V2), or an
    // end point against the triangle.
    auto againstEdge = [&](int edge) {
        float k;
        float u;
        if (edge == 0) {
            const float value = SegmentSegmentSqrDistParams(p0, d, v0, e0, k, u);
            best.Offer(value, k, u, 0.0f);
        } else if (edge == 1) {
            const float value = SegmentSegmentSqrDistParams(p0, d, v0, e1, k, u);
            best.Offer(value, k, 0.0f, u);
        } else {
            const float value = SegmentSegmentSqrDistParams(p0, d, v1, e1MinusE0, k, u);
            best.Offer(value, k, 1.0f - u, u);
        }
    };
    auto endAgainstTriangle = [&](int end) {
        float s;
        float t;
        const float value = PointTriangleSqrDistParams(end == 0 ? p0 : p1, v0, e0, e1, s, t);
        best.Offer(value, end == 0 ? 0.0f : 1.0f, s, t);
    };

    if (!parallel) {
        const float cof11 = a00 * a22 - a02 * a02;
        const float cof12 = a02 * a01 - a00 * a12;
        const float cof22 = a00 * a11 - a01 * a01;
        const float inv = 1.0f / det;
        const float rhs0 = -b0 * inv;
        const float rhs1 = -b1 * inv;
        const float rhs2 = -b2 * inv;
        const float r = cof00 * rhs0 + cof01 * rhs1 + cof02 * rhs2;
        const float s = cof01 * rhs0 + cof11 * rhs1 + cof12 * rhs2;
        const float t = cof02 * rhs0 + cof12 * rhs1 + cof22 * rhs2;
        if (r >= 0.0f && r <= 1.0f && s >= 0.0f && t >= 0.0f && s + t <= 1.0f) {
            outR = r;
            outS = s;
            outT = t;
            const float value = r * (a00 * r + a01 * s + a02 * t + 2.0f * b0) +
                                s * (a01 * r + a11 * s + a12 * t + 2.0f * b1) +
                                t * (a02 * r + a12 * s + a22 * t + 2.0f * b2) + c;
            return std::fabs(value);
        }
        // The closest points lie on a face of a constraint the solution
        // breaks.
        if (s < 0.0f) {
            againstEdge(1);
        }
        if (t < 0.0f) {
            againstEdge(0);
        }
        if (s + t > 1.0f) {
            againstEdge(2);
        }
        if (r < 0.0f) {
            endAgainstTriangle(0);
        }
        if (r > 1.0f) {
            endAgainstTriangle(1);
        }
    }
    if (parallel || !best.any) {
        againstEdge(0);
        againstEdge(1);
        againstEdge(2);
        endAgainstTriangle(0);
        endAgainstTriangle(1);
    }
    outR = best.r;
    outS = best.s;
    outT = best.t;
    return std::fabs(best.value);
}

}  // namespace

float PointBoxSqrDist(const Vec3& point, const Vec3& centre, const Vec3& extents)
{
    const Vec3 d = point - centre;
    return SlabSqrDist(d.x, extents.x) + SlabSqrDist(d.y, extents.y) + SlabSqrDist(d.z, extents.z);
}

float LineBoxSqrDist(const Vec3& centre, const Vec3& extents, const Vec3& origin, const Vec3& direction,
                     float& outParam)
{
    // The squared distance along the line, f(k) = sum of the squared excesses
    // over the three slabs, is convex and piecewise quadratic; its pieces
    // change where the line crosses a slab face. Mirror the line so that it
    // runs towards + on every axis, find the piece on which f' changes sign
    // and solve f' = 0 there.
    const Vec3 rel = origin - centre;
    float p[3] = {rel.x, rel.y, rel.z};
    float d[3] = {direction.x, direction.y, direction.z};
    const float e[3] = {extents.x, extents.y, extents.z};
    for (int i = 0; i < 3; ++i) {
        if (d[i] < 0.0f) {
            p[i] = -p[i];
            d[i] = -d[i];
        }
    }

    float breaks[6];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (d[i] > 0.0f) {
            breaks[count++] = (-e[i] - p[i]) / d[i];
            breaks[count++] = (e[i] - p[i]) / d[i];
        }
    }
    if (count == 0) {
        outParam = 0.0f;
        return PointBoxSqrDist(origin, centre, extents);
    }
    for (int i = 1; i < count; ++i) {
        const float value = breaks[i];
        int j = i;
        for (; j > 0 && breaks[j - 1] > value; --j) {
            breaks[j] = breaks[j - 1];
        }
        breaks[j] = value;
    }

    // Half the slope of f at k.
    auto slope = [&](float k) {
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i) {
            if (d[i] > 0.0f) {
                sum += d[i] * SlabExcess(p[i] + k * d[i], e[i]);
            }
        }
        return sum;
    };
    int piece = 0;
    while (piece < count && slope(breaks[piece]) < 0.0f) {
        ++piece;
    }

    // On the piece before breaks[piece] every axis keeps its side of its slab:
    // f'/2 = sum over the axes outside of d (p + k d -+ e).
    const bool openBelow = piece == 0;
    const bool openAbove = piece == count;
    const float lo = openBelow ? -INFINITY : breaks[piece - 1];
    const float hi = openAbove ? INFINITY : breaks[piece];
    float num = 0.0f;
    float den = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (!(d[i] > 0.0f)) {
            continue;
        }
        const float enter = (-e[i] - p[i]) / d[i];
        const float leave = (e[i] - p[i]) / d[i];
        float side;
        if (openBelow) {
            side = -1.0f;
        } else if (openAbove) {
            side = 1.0f;
        } else {
            side = hi <= enter ? -1.0f : (lo >= leave ? 1.0f : 0.0f);
        }
        if (side != 0.0f) {
            num += d[i] * (p[i] - side * e[i]);
            den += d[i] * d[i];
        }
    }
    float k = den > 0.0f ? -num / den : lo;
    if (k < lo) {
        k = lo;
    }
    if (k > hi) {
        k = hi;
    }
    outParam = k;
    return SlabSqrDist(p[0] + k * d[0], e[0]) + SlabSqrDist(p[1] + k * d[1], e[1]) + SlabSqrDist(p[2] + k * d[2], e[2]);
}

float SegmentBoxSqrDist(const Segment& segment, const Vec3& centre, const Vec3& extents)
{
    float r;
    const float d2 = LineBoxSqrDist(centre, extents, segment.m_P0, segment.m_P1 - segment.m_P0, r);
    if (r < 0.0f) {
        return PointBoxSqrDist(segment.m_P0, centre, extents);
    }
    if (r > 1.0f) {
        return PointBoxSqrDist(segment.m_P1, centre, extents);
    }
    return d2;
}

float PointTriangleSqrDistParams(const Vec3& point, const Vec3& v0, const Vec3& edge0, const Vec3& edge1,
                                 float& outS, float& outT)
{
    const Vec3 diff = v0 - point;
    const float a00 = edge0.Dot(edge0);
    const float a01 = edge0.Dot(edge1);
    const float a11 = edge1.Dot(edge1);
    const float b0 = diff.Dot(edge0);
    const float b1 = diff.Dot(edge1);
    const float c = diff.Dot(diff);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;

    if (s >= 0.0f && t >= 0.0f && s + t <= det) {
        // The closest point projects into the triangle.
        if (det == 0.0f) {
            outS = 0.0f;
            outT = 0.0f;
            return FLT_MAX;
        }
        const float inv = 1.0f / det;
        s *= inv;
        t *= inv;
        outS = s;
        outT = t;
        return std::fabs(Quadratic2(a00, a01, a11, b0, b1, c, s, t));
    }

    if (det > RESOLVABLE_FRACTION * a00 * a11) {
        // One of the six outer regions of the (s, t) plane: across one edge
        // the nearest point of that edge, at a corner the nearest point of the
        // edge the distance falls along. Along V0-V1 (t = 0) and V0-V2 (s = 0):
        const auto onE0 = [&] {
            const UnitMinimum m = MinimizeOnUnit(a00, b0, c);
            s = m.x;
            t = 0.0f;
            return m.value;
        };
        const auto onE1 = [&] {
            const UnitMinimum m = MinimizeOnUnit(a11, b1, c);
            s = 0.0f;
            t = m.x;
            return m.value;
        };
        // Along V1-V2 (s + t = 1) from one end, given the slope numer > 0
        // there: from V2 the parameter is s, from V1 it is t; farEnd is the
        // squared distance of the other end.
        const auto onE2 = [&](float numer, float& fromEnd, float& other, float farEnd) {
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                fromEnd = 1.0f;
                other = 0.0f;
                return farEnd;
            }
            fromEnd = numer / denom;
            other = 1.0f - fromEnd;
            return Quadratic2(a00, a01, a11, b0, b1, c, s, t);
        };
        float sqrDist;
        if (s + t <= det) {
            sqrDist = s < 0.0f && !(t < 0.0f && b0 < 0.0f) ? onE1() : onE0();
        } else if (s < 0.0f) {
            const float tmp0 = a01 + b0;
            const float tmp1 = a11 + b1;
            sqrDist = tmp1 > tmp0 ? onE2(tmp1 - tmp0, s, t, a00 + 2.0f * b0 + c) : onE1();
        } else if (t < 0.0f) {
            const float tmp0 = a01 + b1;
            const float tmp1 = a00 + b0;
            sqrDist = tmp1 > tmp0 ? onE2(tmp1 - tmp0, t, s, a11 + 2.0f * b1 + c) : onE0();
        } else {
            const float numer = a11 + b1 - a01 - b0;
            if (numer <= 0.0f) {
                s = 0.0f;
                t = 1.0f;
                sqrDist = a11 + 2.0f * b1 + c;
            } else {
                sqrDist = onE2(numer, s, t, a00 + 2.0f * b0 + c);
            }
        }
        outS = s;
        outT = t;
        return std::fabs(sqrDist);
    }

    // Edges so nearly parallel that the regions are rounding noise: the
    // nearest of the three edges V0-V1 (t = 0), V0-V2 (s = 0) and V1-V2
    // (s + t = 1).
    Closest best;
    const UnitMinimum onE0 = MinimizeOnUnit(a00, b0, c);
    best.Offer(onE0.value, 0.0f, onE0.x, 0.0f);
    const UnitMinimum onE1 = MinimizeOnUnit(a11, b1, c);
    best.Offer(onE1.value, 0.0f, 0.0f, onE1.x);
    const UnitMinimum onHyp = MinimizeOnUnit(a00 - 2.0f * a01 + a11, a01 + b1 - a00 - b0, a00 + 2.0f * b0 + c);
    best.Offer(onHyp.value, 0.0f, 1.0f - onHyp.x, onHyp.x);
    outS = best.s;
    outT = best.t;
    return std::fabs(best.value);
}

float PointTriangleSqrDist(const Vec3& point, const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    float s;
    float t;
    return PointTriangleSqrDistParams(point, v0, v1 - v0, v2 - v0, s, t);
}

float SegmentSegmentSqrDistParams(const Vec3& origin0, const Vec3& direction0, const Vec3& origin1,
                                  const Vec3& direction1, float& outR0, float& outR1)
{
    const Vec3 diff = origin0 - origin1;
    const float a00 = direction0.Dot(direction0);
    const float a01 = -direction0.Dot(direction1);
    const float a11 = direction1.Dot(direction1);
    const float b0 = diff.Dot(direction0);
    const float b1 = -diff.Dot(direction1);
    const float c = diff.Dot(diff);
    const float det = std::fabs(a00 * a11 - a01 * a01);

    if (det >= PARALLEL_TOLERANCE && det >= RESOLVABLE_FRACTION * a00 * a11) {
        float s = a01 * b1 - a11 * b0;
        float t = a01 * b0 - a00 * b1;
        if (s >= 0.0f && s <= det && t >= 0.0f && t <= det) {
            // Both closest line points lie inside the segments.
            const float inv = 1.0f / det;
            s *= inv;
            t *= inv;
            outR0 = s;
            outR1 = t;
            return std::fabs(Quadratic2(a00, a01, a11, b0, b1, c, s, t));
        }
    }

    // Otherwise (and for parallel segments) on a side of the unit square.
    Closest best;
    const UnitMinimum s0 = MinimizeOnUnit(a11, b1, c);
    best.Offer(s0.value, 0.0f, 0.0f, s0.x);
    const UnitMinimum s1 = MinimizeOnUnit(a11, a01 + b1, a00 + 2.0f * b0 + c);
    best.Offer(s1.value, 0.0f, 1.0f, s1.x);
    const UnitMinimum t0 = MinimizeOnUnit(a00, b0, c);
    best.Offer(t0.value, 0.0f, t0.x, 0.0f);
    const UnitMinimum t1 = MinimizeOnUnit(a00, a01 + b0, a11 + 2.0f * b1 + c);
    best.Offer(t1.value, 0.0f, t1.x, 1.0f);
    outR0 = best.s;
    outR1 = best.t;
    return std::fabs(best.value);
}

float SegmentSegmentSqrDist(const Segment& a, const Segment& b)
{
    float r0;
    float r1;
    return SegmentSegmentSqrDistParams(a.m_P0, a.m_P1 - a.m_P0, b.m_P0, b.m_P1 - b.m_P0, r0, r1);
}

float SegmentTriangleSqrDist(const Segment& segment, const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    float r;
    float s;
    float t;
    return SegmentTriangle(segment.m_P0, segment.m_P1, v0, v1 - v0, v2 - v0, false, r, s, t);
}

float SegmentTriangleSqrDistParams(const Vec3& p0, const Vec3& p1, const Vec3& v0, const Vec3& edge0,
                                   const Vec3& edge1, float& outR, float& outS, float& outT)
{
    return SegmentTriangle(p0, p1, v0, edge0, edge1, true, outR, outS, outT);
}

}  // namespace Vask
