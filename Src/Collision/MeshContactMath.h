#pragma once
// Small vector helpers of the box- and capsule-against-mesh contacts.

#include "Core/Math.h"

#include <cmath>

namespace Vask::MeshContactMath {

inline float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Add(const Vec3& a, const Vec3& b)
{
    return Vec3{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 Sub(const Vec3& a, const Vec3& b)
{
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 Scale(const Vec3& a, float s)
{
    return Vec3{a.x * s, a.y * s, a.z * s};
}
inline Vec3 Neg(const Vec3& a)
{
    return Vec3{-a.x, -a.y, -a.z};
}
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& a)
{
    return std::sqrt(Dot(a, a));
}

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
    const float inv = 1.0f / Length(scaled);
    return Scale(scaled, inv);
}

}  // namespace Vask::MeshContactMath
