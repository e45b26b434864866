#pragma once
// Squared distances between points, lines, segments, axis-aligned boxes and
// triangles, in single precision and without square roots.
//
// A segment is P0 + r (P1 - P0) with r in [0, 1]; a triangle V0 + s E0 + t E1
// with E0 = V1 - V0, E1 = V2 - V0, s, t >= 0 and s + t <= 1; a box is given by
// its centre and half extents along x, y and z.

#include "Core/Math.h"

namespace Vask {

// Below this determinant two directions count as parallel.
constexpr float PARALLEL_TOLERANCE = 1e-5f;

struct Segment {
    Vec3 m_P0;
    Vec3 m_P1;
};

float PointBoxSqrDist(const Vec3& point, const Vec3& centre, const Vec3& extents);
// Distance of the infinite line origin + k direction; outParam is the k of a
// closest line point.
float LineBoxSqrDist(const Vec3& centre, const Vec3& extents, const Vec3& origin, const Vec3& direction,
                     float& outParam);
float SegmentBoxSqrDist(const Segment& segment, const Vec3& centre, const Vec3& extents);

// A zero-area triangle whose closest point falls in its interior region gives
// FLT_MAX.
float PointTriangleSqrDist(const Vec3& point, const Vec3& v0, const Vec3& v1, const Vec3& v2);
float SegmentSegmentSqrDist(const Segment& a, const Segment& b);
float SegmentTriangleSqrDist(const Segment& segment, const Vec3& v0, const Vec3& v1, const Vec3& v2);

// The same with the parameters of the closest points: s, t on the triangle
// (closest point (1 - s - t) V0 + s V1 + t V2), r on a segment.
// The point against the triangle goes by the regions of the (s, t) plane;
// a triangle whose edges are so nearly parallel that the regions are lost in
// rounding takes the nearest of its three edges instead.
float PointTriangleSqrDistParams(const Vec3& point, const Vec3& v0, const Vec3& edge0, const Vec3& edge1,
                                 float& outS, float& outT);
// Segments as origin and direction (origin + r direction, r in [0, 1]).
float SegmentSegmentSqrDistParams(const Vec3& origin0, const Vec3& direction0, const Vec3& origin1,
                                  const Vec3& direction1, float& outR0, float& outR1);
float SegmentTriangleSqrDistParams(const Vec3& p0, const Vec3& p1, const Vec3& v0, const Vec3& edge0,
                                   const Vec3& edge1, float& outR, float& outS, float& outT);

}  // namespace Vask
