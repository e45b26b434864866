#pragma once
// What the box- and capsule-against-mesh contacts share: their normalisation,
// and two steps of clipping against a triangle.

#include "Core/Math.h"

#include <cmath>

namespace Vask {

// Unit vector of v, scaled by its largest component first so that very small
// and very large vectors keep their direction; the zero vector becomes
// (1, 0, 0).
inline Vec3 SafeNormalize(const Vec3& v)
{
    const float ax = std::fabs(v.x);
    const float ay = std::fabs(v.y);
    const float az = std::fabs(v.z);
    float largest = ax;
    if (ay > largest) {
        largest = ay;
    }
    if (az > largest) {
        largest = az;
    }
    if (!(largest > 0.0f)) {
        return Vec3{1.0f, 0.0f, 0.0f};
    }
    const Vec3 scaled{v.x / largest, v.y / largest, v.z / largest};
    const float inv = 1.0f / scaled.Length();
    return scaled * inv;
}

// The smallest and the largest of three values.
inline void MinMax3(float p0, float p1, float p2, float& lo, float& hi)
{
    lo = p0;
    hi = p0;
    if (p1 < lo) {
        lo = p1;
    }
    if (p1 > hi) {
        hi = p1;
    }
    if (p2 < lo) {
        lo = p2;
    }
    if (p2 > hi) {
        hi = p2;
    }
}

// Where the segment q0-q1 crosses a plane, from the signed distances d0 and d1
// of its ends (of opposite signs).
inline Vec3 PlaneCrossing(const Vec3& q0, const Vec3& q1, float d0, float d1)
{
    return q0 - (q0 - q1) * (d0 / (d0 - d1));
}

}  // namespace Vask
