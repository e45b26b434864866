#include "Core/OrientedBox.h"

#include <limits>

namespace Vask {

namespace {

// p * m for a point (row vector, translation included).
inline Vec3 TransformPoint(const Matrix& m, float x, float y, float z)
{
    return Vec3{x * m.m[0] + y * m.m[4] + z * m.m[8] + m.m[12],
                x * m.m[1] + y * m.m[5] + z * m.m[9] + m.m[13],
                x * m.m[2] + y * m.m[6] + z * m.m[10] + m.m[14]};
}

// Whether all eight values lie below lo, or all above hi.
inline bool AllOutside(const float values[8], float lo, float hi)
{
    bool below = true;
    bool above = true;
    for (int i = 0; i < 8; ++i) {
        below = below && values[i] < lo;
        above = above && values[i] > hi;
    }
    return below || above;
}

// Sign pattern of the corners (x, y, z), in the order of GetCorners.
constexpr float CORNER_SIGNS[8][3] = {
    {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}, {1, -1, 1},
    {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},  {1, 1, 1},
};

}  // namespace

void OrientedBox::Set(float sx, float sy, float sz, const Matrix* m)
{
    size = Vec3{sx, sy, sz};
    Matrix t;
    if (m) {
        t = *m;
    } else {
        t.SetIdentity();
    }
    t.GetInverseAffine(inverse);
    transform = t;
    UpdateBounds();
}

void OrientedBox::SetTransform(const Matrix& m)
{
    const Matrix t = m;
    t.GetInverseAffine(inverse);
    transform = t;
    UpdateBounds();
}

void OrientedBox::SetSize(float sx, float sy, float sz)
{
    size = Vec3{sx, sy, sz};
    UpdateBounds();
}

void OrientedBox::SetAlongSegment(const Vec3& from, const Vec3& to, float height, float width)
{
    Vec3 d = to - from;
    Vec3 u = d;
    u.Normalize();
    const Vec3 mid = from + d * 0.5f;

    Matrix r;
    r.SetFromDirection(u);
    r.Transpose3x3();

    const float lift = (height - 5.0f) * 0.5f;
    r.m[12] = mid.x + lift * r.m[4];
    r.m[13] = mid.y + lift * r.m[5];
    r.m[14] = mid.z + lift * r.m[6];

    Set(width, height + 2.0f, d.Length() + 0.9f * width, &r);
}

void OrientedBox::GetCorners(Vec3 out[8]) const
{
    const float hx = size.x * 0.5f;
    const float hy = size.y * 0.5f;
    const float hz = size.z * 0.5f;
    for (int i = 0; i < 8; ++i) {
        out[i] = TransformPoint(transform, CORNER_SIGNS[i][0] * hx, CORNER_SIGNS[i][1] * hy, CORNER_SIGNS[i][2] * hz);
    }
}

void OrientedBox::UpdateBounds()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 corners[8];
    GetCorners(corners);
    Vec3 lo{inf, inf, inf};
    Vec3 hi{-inf, -inf, -inf};
    for (const Vec3& c : corners) {
        lo.x = c.x < lo.x ? c.x : lo.x;
        lo.y = c.y < lo.y ? c.y : lo.y;
        lo.z = c.z < lo.z ? c.z : lo.z;
        hi.x = c.x > hi.x ? c.x : hi.x;
        hi.y = c.y > hi.y ? c.y : hi.y;
        hi.z = c.z > hi.z ? c.z : hi.z;
    }
    bounds.min = lo;
    bounds.max = hi;
}

bool OrientedBox::IntersectsBox(const BoundingBox& box) const
{
    if (!BoxesTouch(bounds, box)) {
        return false;
    }

    // The axis-aligned box's faces: this box's corners against its slabs,
    // in the order y, x, z.
    Vec3 corners[8];
    GetCorners(corners);
    float xs[8], ys[8], zs[8];
    for (int i = 0; i < 8; ++i) {
        xs[i] = corners[i].x;
        ys[i] = corners[i].y;
        zs[i] = corners[i].z;
    }
    if (AllOutside(ys, box.min.y, box.max.y) || AllOutside(xs, box.min.x, box.max.x) ||
        AllOutside(zs, box.min.z, box.max.z)) {
        return false;
    }

    // This box's faces: the other box's corners in box space, in the order
    // z, x, y.
    for (int i = 0; i < 8; ++i) {
        const Vec3 p = TransformPoint(inverse, (i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                      (i & 4) ? box.max.z : box.min.z);
        xs[i] = p.x;
        ys[i] = p.y;
        zs[i] = p.z;
    }
    const float hx = size.x * 0.5f;
    const float hy = size.y * 0.5f;
    const float hz = size.z * 0.5f;
    return !(AllOutside(zs, -hz, hz) || AllOutside(xs, -hx, hx) || AllOutside(ys, -hy, hy));
}

namespace {

// Whether the projections of the two corner sets on axis are disjoint.
bool Separates(const Vec3& axis, const Vec3 a[8], const Vec3 b[8])
{
    float aMin = axis.Dot(a[0]);
    float aMax = aMin;
    float bMin = axis.Dot(b[0]);
    float bMax = bMin;
    for (int i = 1; i < 8; ++i) {
        const float pa = axis.Dot(a[i]);
        const float pb = axis.Dot(b[i]);
        aMin = pa < aMin ? pa : aMin;
        aMax = pa > aMax ? pa : aMax;
        bMin = pb < bMin ? pb : bMin;
        bMax = pb > bMax ? pb : bMax;
    }
    return aMax < bMin || bMax < aMin;
}

}  // namespace

bool OrientedBox::IntersectsOrientedBox(const OrientedBox& other) const
{
    if (!BoxesTouch(bounds, other.bounds)) {
        return false;
    }

    Vec3 ca[8], cb[8];
    GetCorners(ca);
    other.GetCorners(cb);

    // Edge directions of both boxes: the images of their local axes. The
    // transforms may scale or shear, so face normals are taken as cross
    // products of edge directions rather than as the rows themselves.
    Vec3 ea[3], eb[3];
    for (int i = 0; i < 3; ++i) {
        ea[i] = Vec3{transform.m[4 * i], transform.m[4 * i + 1], transform.m[4 * i + 2]};
        eb[i] = Vec3{other.transform.m[4 * i], other.transform.m[4 * i + 1], other.transform.m[4 * i + 2]};
    }

    // Candidate axes: 3 face normals of each box and 9 edge-edge directions.
    // A near-zero cross product (parallel edges) gives no usable axis; the
    // face normals cover that case.
    auto test = [&](const Vec3& e1, const Vec3& e2) {
        Vec3 axis = e1.Cross(e2);
        const float limit = 1e-10f * e1.LengthSquared() * e2.LengthSquared();
        return axis.LengthSquared() > limit && Separates(axis, ca, cb);
    };
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        if (test(ea[j], ea[k]) || test(eb[j], eb[k])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (test(ea[i], eb[j])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace Vask
