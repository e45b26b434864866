/*
 * Does the CPU side of 3D maths: vectors, planes, quaternions and 4 x 4 matrices, including the
 * view and projection matrices of a left-handed camera. Vectors are rows multiplied from the left,
 * so the translation sits in the fourth row and in a product the left matrix acts first. The
 * matrix operators go through D3DXMatrixMultiply, and the view matrix is built from the vector
 * functions. Results are worked out completely before they are stored, so out may be one of the
 * inputs. Functions with an out pointer return it so that calls can be nested; only the inverse
 * can return null instead.
 */
#include "Platform/Graphics/D3DX/D3DX9Math.h"

#include <cmath>

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& b) const
{
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, this, &b);
    return out;
}

// Passes this as both output and left factor, which works only because D3DXMatrixMultiply stores
// its result after the last read.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& b)
{
    D3DXMatrixMultiply(this, this, &b);
    return *this;
}

// Compares exactly, without a tolerance: two matrices that differ by rounding are unequal, 0
// equals -0, and a matrix holding a NaN is not even equal to itself.
bool D3DXMATRIX::operator==(const D3DXMATRIX& b) const
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (m[r][c] != b.m[r][c]) {
                return false;
            }
        }
    }
    return true;
}

float D3DXVec3Length(const D3DXVECTOR3* v)
{
    return std::sqrt(D3DXVec3Dot(v, v));
}

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    const D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
    *out = r;
    return out;
}

// The zero vector stays zero instead of being divided by zero; D3DXMatrixLookAtLH passes such
// vectors on without a check. Otherwise (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v)
{
    const float length = D3DXVec3Length(v);
    if (length == 0.0f) {
        *out = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    } else {
        *out = D3DXVECTOR3(v->x / length, v->y / length, v->z / length);
    }
    return out;
}

// Treats v as a point with w = 1, which is why the fourth row is added unscaled. The resulting w
// is handed back and not divided out.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    const D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                        v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                        v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                        v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
    *out = r;
    return out;
}

// Divides by the transformed w, as a projection needs. For a matrix whose fourth column is 0, 0,
// 0, 1 the w is 1 and nothing changes; a w of 0 gives infinities or NaNs.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    *out = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
    return out;
}

// Leaves out the fourth row, so a translation has no effect on a direction. The result is not
// normalised, and surface normals under a non-uniform scale need the inverse transpose as m.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    const D3DXVECTOR3 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31,
                        v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                        v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
    *out = r;
    return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m)
{
    const D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                        v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                        v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                        v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out)
{
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Element i, j is row i of m1 times column j of m2, so a row vector sent through the result passes
// m1 first and m2 second.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2)
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                        m1->m[i][3] * m2->m[3][j];
        }
    }
    *out = r;
    return out;
}

// Transposing moves the translation from the fourth row to the fourth column, so each row of the
// result yields one output component as a dot product with a column vector.
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2)
{
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, m1, m2);
    return D3DXMatrixTranspose(out, &r);
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m)
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m->m[j][i];
        }
    }
    *out = r;
    return out;
}

// Divides the adjugate by the determinant, both built from 2 x 2 minors: s0 to s5 come from rows 1
// and 2, c0 to c5 from rows 3 and 4, and s and c minors of complementary columns are multiplied.
// For a diagonal of 2, 2, 2, 1, s0 is 4 and c5 is 2, so det is 8 and the first element becomes 2 *
// 2 / 8 = 0.5.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m)
{
    const float* a = &m->_11;
    // 2 x 2 minors of the upper and lower row pairs.
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Stored ahead of the singular test, so the caller receives the 0 too, while out is left
    // untouched.
    if (determinant) {
        *determinant = det;
    }
    // Only an exact 0 counts as singular; a tiny determinant still gives an inverse, with very
    // large elements.
    if (det == 0.0f) {
        return nullptr;
    }
    const float inv = 1.0f / det;
    D3DXMATRIX r;
    float* b = &r._11;
    b[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * inv;
    b[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * inv;
    b[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * inv;
    b[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * inv;
    b[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * inv;
    b[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * inv;
    b[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * inv;
    b[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * inv;
    b[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * inv;
    b[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * inv;
    b[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * inv;
    b[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * inv;
    b[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * inv;
    b[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * inv;
    b[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * inv;
    b[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * inv;
    *out = r;
    return out;
}

// Mirrors points at the plane. For (0, 2, 0, -4), the plane y = 2, scaling gives b = 1 and d = -2,
// so y becomes -y + 4 and a point at 5 lands at -1.
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane)
{
    const float length = std::sqrt(plane->a * plane->a + plane->b * plane->b + plane->c * plane->c);
    // A plane without a normal gets the scale 0, which turns the matrix below into the identity
    // instead of dividing by zero. The scale applies to d as well, or the plane would shift.
    const float s = length == 0.0f ? 0.0f : 1.0f / length;
    const float a = plane->a * s;
    const float b = plane->b * s;
    const float c = plane->c * s;
    const float d = plane->d * s;
    *out = D3DXMATRIX(1 - 2 * a * a, -2 * a * b, -2 * a * c, 0,
                      -2 * b * a, 1 - 2 * b * b, -2 * b * c, 0,
                      -2 * c * a, -2 * c * b, 1 - 2 * c * c, 0,
                      -2 * d * a, -2 * d * b, -2 * d * c, 1);
    return out;
}

// fovy is the full vertical angle in radians. Depth becomes (z * q - zn * q) / z: with zn = 1 and
// zf = 5, q is 1.25, so z = 1 maps to 0 and z = 5 to 1. Equal planes or an aspect of 0 divide by
// zero.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf)
{
    const float yScale = 1.0f / std::tan(fovy / 2.0f);
    const float xScale = yScale / aspect;
    const float q = zf / (zf - zn);
    *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
    return out;
}

D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float width, float height, float zn, float zf)
{
    *out = D3DXMATRIX(2 / width, 0, 0, 0, 0, 2 / height, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return out;
}

// Maps left to -1 and right to 1, bottom to -1 and top to 1, and zn to 0 and zf to 1. With left 0
// and right 800 the scale is 0.0025 and the offset -1, so x = 400 lands on 0. Giving bottom a
// larger value than top makes y run downwards.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float left, float right, float bottom, float top, float zn,
                                       float zf)
{
    *out = D3DXMATRIX(2 / (right - left), 0, 0, 0,
                      0, 2 / (top - bottom), 0, 0,
                      0, 0, 1 / (zf - zn), 0,
                      (left + right) / (left - right), (top + bottom) / (bottom - top), zn / (zn - zf), 1);
    return out;
}

// If eye equals at, or up is parallel to the view direction, normalising yields zero axes and the
// matrix flattens space. Otherwise up needs neither unit length nor a right angle to the view.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up)
{
    D3DXVECTOR3 zaxis = *at - *eye;
    D3DXVec3Normalize(&zaxis, &zaxis);
    D3DXVECTOR3 xaxis;
    D3DXVec3Cross(&xaxis, up, &zaxis);
    D3DXVec3Normalize(&xaxis, &xaxis);
    D3DXVECTOR3 yaxis;
    // Needs no normalising, since zaxis and xaxis are perpendicular unit vectors.
    D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
    *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0,
                      xaxis.y, yaxis.y, zaxis.y, 0,
                      xaxis.z, yaxis.z, zaxis.z, 0,
                      -D3DXVec3Dot(&xaxis, eye), -D3DXVec3Dot(&yaxis, eye), -D3DXVec3Dot(&zaxis, eye), 1);
    return out;
}

// Multiplies the plane as a four-component row. To follow points moved by a matrix, m must be the
// inverse transpose of that matrix. The result is not normalised.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m)
{
    const D3DXPLANE r(p->a * m->_11 + p->b * m->_21 + p->c * m->_31 + p->d * m->_41,
                      p->a * m->_12 + p->b * m->_22 + p->c * m->_32 + p->d * m->_42,
                      p->a * m->_13 + p->b * m->_23 + p->c * m->_33 + p->d * m->_43,
                      p->a * m->_14 + p->b * m->_24 + p->c * m->_34 + p->d * m->_44);
    *out = r;
    return out;
}

// Expects unit quaternions; t = 0 gives q1 and t = 1 gives q2 or its negative.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2,
                                    float t)
{
    float dot = q1->x * q2->x + q1->y * q2->y + q1->z * q2->z + q1->w * q2->w;
    float sign = 1.0f;
    // q and -q are the same rotation, so a negative dot product means the other sign of q2 is
    // nearer. Flipping it takes the shorter arc.
    if (dot < 0.0f) {
        dot = -dot;
        sign = -1.0f;
    }
    float s1 = 1.0f - t;
    float s2 = t;
    // Close to parallel, sinTheta approaches 0 and the division would become unstable, so the
    // linear weights stay. This also keeps a dot product rounded slightly above 1 away from acos.
    if (1.0f - dot > 0.001f) {
        const float theta = std::acos(dot);
        const float sinTheta = std::sin(theta);
        s1 = std::sin((1.0f - t) * theta) / sinTheta;
        s2 = std::sin(t * theta) / sinTheta;
    }
    s2 *= sign;
    const D3DXQUATERNION r(s1 * q1->x + s2 * q2->x, s1 * q1->y + s2 * q2->y, s1 * q1->z + s2 * q2->z,
                           s1 * q1->w + s2 * q2->w);
    *out = r;
    return out;
}
