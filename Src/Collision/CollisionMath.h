#pragma once
// Single-precision vector helpers shared by the collision routines.
//
// Matrices are the engine's row-major 4x4 with the translation in elements 12
// to 14. Every helper here evaluates its sums left to right, so the results are
// the same bit for bit wherever they are used.

#include "Core/Math.h"

#include <cmath>
#include <cstdint>

namespace Vask::CollisionMath {

// The largest finite float (FLT_MAX).
inline constexpr float FLOAT_LARGEST = 3.4028235e38f;

inline Vec3 Add(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Scale(const Vec3& a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
inline Vec3 Neg(const Vec3& a) { return Vec3{-a.x, -a.y, -a.z}; }
// a + b * s
inline Vec3 AddScaled(const Vec3& a, const Vec3& b, float s) { return Vec3{a.x + b.x * s, a.y + b.y * s, a.z + b.z * s}; }
inline float Dot(const Vec3& a, const Vec3& b) { return a.Dot(b); }
inline float LengthSquared(const Vec3& a) { return a.LengthSquared(); }
inline float Length(const Vec3& a) { return a.Length(); }
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    Vec3 out;
    a.Cross(out, b);
    return out;
}
inline float Get(const Vec3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
inline void Set(Vec3& v, int i, float f) { (i == 0 ? v.x : (i == 1 ? v.y : v.z)) = f; }

// Row i of the 3x3 part: (m[4i], m[4i+1], m[4i+2]).
inline Vec3 RowAxis(const Matrix& m, int i) { return Vec3{m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]}; }
// Column i of the 3x3 part: (m[i], m[i+4], m[i+8]).
inline Vec3 ColumnAxis(const Matrix& m, int i) { return Vec3{m.m[i], m.m[i + 4], m.m[i + 8]}; }
inline Vec3 Translation(const Matrix& m) { return Vec3{m.m[12], m.m[13], m.m[14]}; }
inline void SetTranslation(Matrix& m, const Vec3& t)
{
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
}

// v as a row vector times the 3x3 part: v.x row0 + v.y row1 + v.z row2.
inline Vec3 MulRows(const Matrix& m, const Vec3& v)
{
    return Vec3{v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
                v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

// A box rotation as nine row-major floats whose columns are the rows (row
// axes) of the placement's 3x3 part.
inline void RotationFromRows(const Matrix& m, float* rotation)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation[3 * r + c] = m.m[4 * c + r];
        }
    }
}

// Unit vector of v; a vector of length 0 becomes (1, 0, 0).
inline Vec3 NormalizeOrX(const Vec3& v)
{
    const float length = Length(v);
    if (length > 0.0f) {
        const float inv = 1.0f / length;
        return Scale(v, inv);
    }
    return Vec3{1.0f, 0.0f, 0.0f};
}

}  // namespace Vask::CollisionMath
