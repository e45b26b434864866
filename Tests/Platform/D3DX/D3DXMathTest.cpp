#include "Platform/Graphics/D3DX/D3DX9Math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reference arithmetic in double precision, written out by hand.
struct Ref4 {
    double v[4];
};

Ref4 RowTimes(const double p[4], const D3DXMATRIX& m)
{
    Ref4 r{};
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            r.v[j] += p[i] * m.m[i][j];
        }
    }
    return r;
}

D3DXMATRIX Sample(float seed)
{
    D3DXMATRIX m;
    for (int i = 0; i < 16; ++i) {
        (&m._11)[i] = std::sin(seed + static_cast<float>(i) * 1.7f) * 3.0f + (i % 5 == 0 ? 4.0f : 0.0f);
    }
    return m;
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << r << "," << c;
        }
    }
}

TEST(D3DXMath, MultiplyTransposeAndInverse)
{
    const D3DXMATRIX a = Sample(0.3f);
    const D3DXMATRIX b = Sample(2.1f);
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &a, &b);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += static_cast<double>(a.m[r][k]) * b.m[k][c];
            }
            EXPECT_NEAR(product.m[r][c], sum, 1e-4) << r << "," << c;
        }
    }
    // The output may be an input.
    D3DXMATRIX inPlace = a;
    D3DXMatrixMultiply(&inPlace, &inPlace, &b);
    EXPECT_EQ(inPlace, product);
    EXPECT_EQ(a * b, product);

    D3DXMATRIX transposed;
    D3DXMatrixMultiplyTranspose(&transposed, &a, &b);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(transposed.m[r][c], product.m[c][r]);
        }
    }

    D3DXMATRIX inverse;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inverse, &det, &a), &inverse);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(a * inverse, identity, 1e-4f);
    ExpectMatrixNear(inverse * a, identity, 1e-4f);
    // The determinant by cofactors of the first row, in double.
    auto minor3 = [&](int skipColumn) {
        double m3[3][3];
        for (int r = 1; r < 4; ++r) {
            for (int c = 0, k = 0; c < 4; ++c) {
                if (c != skipColumn) {
                    m3[r - 1][k++] = a.m[r][c];
                }
            }
        }
        return m3[0][0] * (m3[1][1] * m3[2][2] - m3[1][2] * m3[2][1]) -
               m3[0][1] * (m3[1][0] * m3[2][2] - m3[1][2] * m3[2][0]) +
               m3[0][2] * (m3[1][0] * m3[2][1] - m3[1][1] * m3[2][0]);
    };
    double expected = 0;
    for (int c = 0; c < 4; ++c) {
        expected += (c % 2 ? -1.0 : 1.0) * a.m[0][c] * minor3(c);
    }
    EXPECT_NEAR(det, expected, std::fabs(expected) * 1e-5);

    // A singular matrix (third row twice the first, exact in floats) has no
    // inverse and leaves the output alone.
    const D3DXMATRIX singular(1, 2, 3, 4, 0, 1, 5, 2, 2, 4, 6, 8, 7, 1, 0, 3);
    D3DXMATRIX untouched = identity;
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(untouched, identity);
}

TEST(D3DXMath, ProjectionsAndLookAt)
{
    // Perspective: points on the near and far planes at depth 0 and 1, the
    // edge of the field of view at y = 1.
    const float fov = 1.2f;
    const float aspect = 1.5f;
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, fov, aspect, 2.0f, 50.0f);
    const double halfHeight = std::tan(fov / 2.0) * 10.0;
    const double point[4] = {halfHeight * aspect, halfHeight, 10.0, 1.0};
    const Ref4 clip = RowTimes(point, p);
    EXPECT_NEAR(clip.v[0] / clip.v[3], 1.0, 1e-5);
    EXPECT_NEAR(clip.v[1] / clip.v[3], 1.0, 1e-5);
    for (double z : {2.0, 50.0}) {
        const double onPlane[4] = {0, 0, z, 1};
        const Ref4 c = RowTimes(onPlane, p);
        EXPECT_NEAR(c.v[2] / c.v[3], z == 2.0 ? 0.0 : 1.0, 1e-6);
    }

    // Off-centre orthographic: the box corners go to (-1, -1, 0) and (1, 1, 1).
    D3DXMATRIX o;
    D3DXMatrixOrthoOffCenterLH(&o, -3, 5, -2, 6, 1, 9);
    const double low[4] = {-3, -2, 1, 1};
    const double high[4] = {5, 6, 9, 1};
    const Ref4 lo = RowTimes(low, o);
    const Ref4 hi = RowTimes(high, o);
    const double lowWant[4] = {-1, -1, 0, 1};
    const double highWant[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(lo.v[i], lowWant[i], 1e-6) << i;
        EXPECT_NEAR(hi.v[i], highWant[i], 1e-6) << i;
    }
    D3DXMATRIX centred;
    D3DXMatrixOrthoLH(&centred, 8, 8, 1, 9);
    D3DXMATRIX same;
    D3DXMatrixOrthoOffCenterLH(&same, -4, 4, -4, 4, 1, 9);
    ExpectMatrixNear(centred, same, 1e-7f);

    // Look-at: the eye goes to the origin, the target onto +z at its
    // distance, and "up" stays in the y-z plane above the axis.
    const D3DXVECTOR3 eye(1, 2, 3);
    const D3DXVECTOR3 at(4, 6, 3);
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVECTOR3 e;
    D3DXVec3TransformCoord(&e, &eye, &view);
    EXPECT_NEAR(D3DXVec3Length(&e), 0.0f, 1e-5f);
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &at, &view);
    EXPECT_NEAR(t.x, 0.0f, 1e-5f);
    EXPECT_NEAR(t.y, 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, 5.0f, 1e-5f);
    const D3DXVECTOR3 above = eye + up;
    D3DXVECTOR3 u;
    D3DXVec3TransformCoord(&u, &above, &view);
    EXPECT_NEAR(u.x, 0.0f, 1e-5f);
    EXPECT_GT(u.y, 0.9f);
}

TEST(D3DXMath, ReflectionAndPlanes)
{
    // Plane 2y - 4 = 0 (y = 2), given unnormalised.
    const D3DXPLANE plane(0, 2, 0, -4);
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &plane);
    const D3DXVECTOR3 points[] = {D3DXVECTOR3(1, 5, -2), D3DXVECTOR3(0, 2, 7), D3DXVECTOR3(-3, -1, 0)};
    for (const D3DXVECTOR3& p : points) {
        D3DXVECTOR3 m;
        D3DXVec3TransformCoord(&m, &p, &r);
        EXPECT_NEAR(m.x, p.x, 1e-6f);
        EXPECT_NEAR(m.y, 4.0f - p.y, 1e-5f);
        EXPECT_NEAR(m.z, p.z, 1e-6f);
    }
    // An oblique plane: a point maps to its mirror image p - 2 (n.p + d) n.
    const D3DXPLANE oblique(1, 1, 1, -3);
    D3DXMatrixReflect(&r, &oblique);
    const D3DXVECTOR3 p(2, -1, 5);
    const double s = 1.0 / std::sqrt(3.0);
    const double distance = (p.x + p.y + p.z) * s - 3 * s;
    D3DXVECTOR3 m;
    D3DXVec3TransformCoord(&m, &p, &r);
    EXPECT_NEAR(m.x, p.x - 2 * distance * s, 1e-5);
    EXPECT_NEAR(m.y, p.y - 2 * distance * s, 1e-5);
    EXPECT_NEAR(m.z, p.z - 2 * distance * s, 1e-5);

    // A plane moved by the inverse transpose of a transform contains the
    // moved points of the plane.
    D3DXMATRIX move = Sample(1.0f);
    move._14 = move._24 = move._34 = 0;
    move._44 = 1;
    D3DXMATRIX inverse;
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &move), nullptr);
    D3DXMATRIX inverseTranspose;
    D3DXMatrixTranspose(&inverseTranspose, &inverse);
    D3DXPLANE moved;
    D3DXPlaneTransform(&moved, &oblique, &inverseTranspose);
    const D3DXVECTOR3 onPlane[] = {D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(0, 3, 0), D3DXVECTOR3(1, 1, 1)};
    for (const D3DXVECTOR3& q : onPlane) {
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &q, &move);
        const double side = moved.a * w.x + moved.b * w.y + moved.c * w.z + moved.d;
        EXPECT_NEAR(side, 0.0, 1e-3);
    }
}

TEST(D3DXMath, VectorTransforms)
{
    const D3DXMATRIX m = Sample(0.7f);
    const D3DXVECTOR3 v(1.5f, -2.0f, 0.25f);
    const double row1[4] = {v.x, v.y, v.z, 1};
    const double row0[4] = {v.x, v.y, v.z, 0};
    const Ref4 point = RowTimes(row1, m);
    const Ref4 direction = RowTimes(row0, m);

    D3DXVECTOR4 out;
    D3DXVec3Transform(&out, &v, &m);
    EXPECT_NEAR(out.x, point.v[0], 1e-4);
    EXPECT_NEAR(out.y, point.v[1], 1e-4);
    EXPECT_NEAR(out.z, point.v[2], 1e-4);
    EXPECT_NEAR(out.w, point.v[3], 1e-4);
    D3DXVECTOR3 coord;
    D3DXVec3TransformCoord(&coord, &v, &m);
    EXPECT_NEAR(coord.y, point.v[1] / point.v[3], 1e-4);
    D3DXVECTOR3 normal;
    D3DXVec3TransformNormal(&normal, &v, &m);
    EXPECT_NEAR(normal.z, direction.v[2], 1e-4);
    const D3DXVECTOR4 v4(v.x, v.y, v.z, 1);
    D3DXVECTOR4 out4;
    D3DXVec4Transform(&out4, &v4, &m);
    EXPECT_EQ(out4, out);
    // In place.
    D3DXVECTOR4 same = v4;
    D3DXVec4Transform(&same, &same, &m);
    EXPECT_EQ(same, out);

    D3DXVECTOR3 cross;
    const D3DXVECTOR3 x(1, 0, 0);
    const D3DXVECTOR3 y(0, 1, 0);
    D3DXVec3Cross(&cross, &x, &y);
    EXPECT_EQ(cross, D3DXVECTOR3(0, 0, 1));
    const D3DXVECTOR3 zero(0, 0, 0);
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &zero);
    EXPECT_EQ(n, zero);
}

TEST(D3DXMath, QuaternionSlerp)
{
    // Rotations about z by 0 and 90 degrees: halfway is 45 degrees.
    const float h = std::sqrt(0.5f);
    const D3DXQUATERNION a(0, 0, 0, 1);
    const D3DXQUATERNION b(0, 0, h, h);
    D3DXQUATERNION q;
    D3DXQuaternionSlerp(&q, &a, &b, 0.5f);
    EXPECT_NEAR(q.z, std::sin(M_PI / 8), 1e-6);
    EXPECT_NEAR(q.w, std::cos(M_PI / 8), 1e-6);
    D3DXQuaternionSlerp(&q, &a, &b, 0.0f);
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);
    D3DXQuaternionSlerp(&q, &a, &b, 1.0f);
    EXPECT_NEAR(q.z, h, 1e-6f);
    // A quarter of the way keeps unit length and turns by 22.5 degrees.
    D3DXQuaternionSlerp(&q, &a, &b, 0.25f);
    EXPECT_NEAR(q.z, std::sin(M_PI / 16), 1e-6);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    // The negated end is the same rotation: the shorter arc is taken, through
    // the same halfway rotation.
    const D3DXQUATERNION negated(0, 0, -h, -h);
    D3DXQuaternionSlerp(&q, &a, &negated, 0.5f);
    EXPECT_NEAR(q.z, std::sin(M_PI / 8), 1e-6);
    EXPECT_NEAR(q.w, std::cos(M_PI / 8), 1e-6);
    // Nearly equal ends interpolate linearly.
    const D3DXQUATERNION close(0, 0, 0.0001f, 1);
    D3DXQuaternionSlerp(&q, &a, &close, 0.5f);
    EXPECT_NEAR(q.z, 0.00005f, 1e-8f);
}

}  // namespace
