#pragma once
// Vector helpers of the box- and capsule-against-mesh contacts, beside the
// shared ones of CollisionMath.

#include "Collision/CollisionMath.h"

#include <cmath>

namespace Vask::MeshContactMath {

using namespace CollisionMath;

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
