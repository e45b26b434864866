/*
 * Scales a vector in place and rotates one by the 3x3 part of a matrix; elements 3, 7 and any past
 * 10 are not read.
 */
#include "Collision/VectorOps.h"

namespace Vask {

Vec3& operator/=(Vec3& v, float s)
{
    const float r = 1.0f / s;
    v.x *= r;
    v.y *= r;
    v.z *= r;
    return v;
}


void RotateRows(Vec3& out, const float* m, const Vec3& v)
{
    // Copied first so that out and v may be one object.
    const Vec3 in = v;
    out.x = m[0] * in.x + m[1] * in.y + m[2] * in.z;
    out.y = m[4] * in.x + m[5] * in.y + m[6] * in.z;
    out.z = m[8] * in.x + m[9] * in.y + m[10] * in.z;
}

void RotateColumns(Vec3& out, const float* m, const Vec3& v)
{
    const Vec3 in = v;
    out.x = m[0] * in.x + m[4] * in.y + m[8] * in.z;
    out.y = m[1] * in.x + m[5] * in.y + m[9] * in.z;
    out.z = m[2] * in.x + m[6] * in.y + m[10] * in.z;
}

}  // namespace Vask
