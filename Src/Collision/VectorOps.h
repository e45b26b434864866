#pragma once
// Vector operations that live with the collision code.

#include "Core/Math.h"

namespace Vask {

// Multiplies x, y and z by the float reciprocal 1 / s (no check for 0).
Vec3& operator/=(Vec3& v, float s);

// out_i = (m[4i], m[4i+1], m[4i+2]) . v: the 3x3 part applied with its rows.
// The matrix is read with a row stride of 4 floats.
void RotateRows(Vec3& out, const float* matrix, const Vec3& v);
// out_i = (m[i], m[i+4], m[i+8]) . v: the transposed 3x3 part.
void RotateColumns(Vec3& out, const float* matrix, const Vec3& v);

}  // namespace Vask
