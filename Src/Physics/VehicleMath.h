#pragma once
// Small vector and rotation helpers of the vehicle code.
#include "Core/Math.h"

#include <algorithm>

namespace Vask {

// q applied to v (q v q*, the rotation that Quaternion::ToMatrix gives).
inline Vec3 RotateVector(const Quaternion& q, const Vec3& v)
{
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = u.Cross(v) * 2.0f;
    return v + t * q.w + u.Cross(t);
}

inline Quaternion Product(const Quaternion& p, const Quaternion& q)
{
    Quaternion out;
    return Quaternion::Multiply(out, p, q);
}

// The conjugate divided by the squared length; the plain conjugate at 0.
inline Quaternion InverseRotation(const Quaternion& q)
{
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const float s = n > 0.0f ? 1.0f / n : 1.0f;
    return Quaternion{-q.x * s, -q.y * s, -q.z * s, q.w * s};
}

inline float Clamp01(float x)
{
    return std::clamp(x, 0.0f, 1.0f);
}

// The matrix with its 3 x 3 part from the quaternion and the translation.
inline Matrix PoseMatrix(const Quaternion& q, const Vec3& p)
{
    Matrix m;
    q.ToMatrix(m);
    m.m[12] = p.x;
    m.m[13] = p.y;
    m.m[14] = p.z;
    return m;
}

inline Matrix RigidInverse(const Matrix& m)
{
    Matrix out;
    return m.GetInverseRigid(out);
}

}  // namespace Vask
