/*
 * Builds, multiplies and inverts row-vector matrices, and converts, composes and interpolates
 * quaternions, keeping no state beyond the caller's objects. Turns about X, Y and Z go through two
 * helpers that take a pair of axes, and the order of that pair fixes the sense of the turn.
 * Products and inverses are gathered in locals before they are stored, so an output may be one of
 * the operands. The interpolators work out two weights and leave the mixing to Blend; Squad and
 * SquadTurns are built on top of SlerpArc.
 */
#include "Core/Math.h"

#include "Base/Log.h"

#include <algorithm>
#include <cstring>

namespace Vask {

// ---------------------------------------------------------------------------
// Matrix

namespace {

// Identity with a rotation in the plane of axes i and j.
void SetPlaneRotation(Matrix& matrix, int i, int j, float a)
{
    // A positive angle turns axis i towards axis j. With i = 0, j = 1 and a quarter turn, row 0
    // becomes (0, 1, 0), so X lands on Y. Swapping i and j reverses the turn.
    const float c = std::cos(a);
    const float s = std::sin(a);
    matrix.SetIdentity();
    matrix.m[4 * i + i] = c;
    matrix.m[4 * i + j] = s;
    matrix.m[4 * j + i] = -s;
    matrix.m[4 * j + j] = c;
}

}  // namespace

void Matrix::SetRotationX(float a)
{
    SetPlaneRotation(*this, 1, 2, a);
}

void Matrix::SetRotationY(float a)
{
    // The pair is 2, 0 and not 0, 2: the cyclic order makes a positive angle turn Z towards X, in
    // line with the other two axes.
    SetPlaneRotation(*this, 2, 0, a);
}

void Matrix::SetRotationZ(float a)
{
    SetPlaneRotation(*this, 0, 1, a);
}

void Matrix::SetRotationXYZ(float a, float b, float c)
{
    Matrix rx, ry, rz, xy;
    rx.SetRotationX(a);
    ry.SetRotationY(b);
    rz.SetRotationZ(c);
    // With row vectors the left factor acts first, so this order of products is what makes X the
    // first turn and Z the last.
    rx.Multiply(xy, ry);
    xy.Multiply(*this, rz);
}

void Matrix::SetRotationAxis(const Vec3& axis, float angle)
{
    const float x = axis.x;
    const float y = axis.y;
    const float z = axis.z;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1.0f - c;
    // The diagonal is c + x * x * t in another form. For the axis (0, 0, 1) the whole matrix
    // reduces to that of SetRotationZ. An axis that is not of unit length gives a matrix that is
    // no longer a pure rotation.
    m[0] = x * x + c * (1.0f - x * x);
    m[1] = x * y * t + z * s;
    m[2] = x * z * t - y * s;
    m[3] = 0.0f;
    m[4] = x * y * t - z * s;
    m[5] = y * y + c * (1.0f - y * y);
    m[6] = y * z * t + x * s;
    m[7] = 0.0f;
    m[8] = x * z * t + y * s;
    m[9] = y * z * t - x * s;
    m[10] = z * z + c * (1.0f - z * z);
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Matrix::SetFromDirection(const Vec3& d)
{
    // The reference axis must not be (nearly) parallel to d.
    const Vec3 reference = std::fabs(d.y) < 0.99f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    // The choice of reference keeps this cross product well away from zero length, so Normalized
    // can scale it. The second cross product needs no scaling, because d and ax are already
    // perpendicular unit vectors. For d = (0, 0, 1) the result is the identity.
    const Vec3 ax = Normalized(reference.Cross(d));
    const Vec3 ay = d.Cross(ax);

    m[0] = ax.x;
    m[4] = ax.y;
    m[8] = ax.z;
    m[1] = ay.x;
    m[5] = ay.y;
    m[9] = ay.z;
    m[2] = d.x;
    m[6] = d.y;
    m[10] = d.z;
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void Matrix::SetView(const Vec3& target, const Vec3& eye, float roll)
{
    Vec3 d = target - eye;
    // The direction is split into a heading and a rise, so a line of sight straight up or down
    // still gives defined axes: atan2(0, 0) is 0 and the pitch is a quarter turn. The target must
    // differ from the eye, since the pitch divides by their distance.
    const float yaw = std::atan2(d.x, d.z);
    const float pitch = std::asin(d.y / d.Length());
    const float sy = std::sin(yaw), cy = std::cos(yaw);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sr = std::sin(roll), cr = std::cos(roll);

    const Vec3 c0{cr * cy - sr * sp * sy, sr * cp, -cr * sy - sr * sp * cy};
    const Vec3 c1{-sr * cy - cr * sp * sy, cr * cp, sr * sy - cr * sp * cy};
    const Vec3 c2{sy * cp, sp, cy * cp};
    SetViewFromAxes(c0, c1, c2, eye);
}

void Matrix::SetViewFromAxes(const Vec3& right, const Vec3& up, const Vec3& forward, const Vec3& eye)
{
    m[0] = right.x;
    m[4] = right.y;
    m[8] = right.z;
    m[1] = up.x;
    m[5] = up.y;
    m[9] = up.z;
    m[2] = forward.x;
    m[6] = forward.y;
    m[10] = forward.z;
    m[3] = m[7] = m[11] = 0.0f;
    // These three terms move the eye to the origin. With the identity axes and the eye at (0, 0,
    // 5), m[14] is -5 and the eye's z becomes 0.
    m[12] = -eye.Dot(right);
    m[13] = -eye.Dot(up);
    m[14] = -eye.Dot(forward);
    m[15] = 1.0f;
}

Matrix& Matrix::Multiply(Matrix& out, const Matrix& b) const
{
    // Into a local first so that out may alias either operand.
    Matrix r;
    for (int row = 0; row < 4; ++row) {
        const float a0 = m[4 * row + 0];
        const float a1 = m[4 * row + 1];
        const float a2 = m[4 * row + 2];
        const float a3 = m[4 * row + 3];
        for (int col = 0; col < 4; ++col) {
            r.m[4 * row + col] = a0 * b.m[col] + a1 * b.m[4 + col] + a2 * b.m[8 + col] + a3 * b.m[12 + col];
        }
    }
    out = r;
    return out;
}

namespace {

// Four floats of a row in one register (GCC and clang vector extensions).
typedef float RowVector __attribute__((vector_size(16)));
// Bitwise operators need integer lanes, so rows are reinterpreted as this type for masking and
// then turned back, with their bits unchanged.
typedef int32_t RowMask __attribute__((vector_size(16)));

}  // namespace

Matrix& Matrix::MultiplyAffine(Matrix& out, const Matrix& a, const Matrix& b)
{
    // Whole rows in registers: column 3 is set by masks, not by single-float
    // stores into a row just stored whole, whose reading back would wait for
    // both stores (no store forwarding). Every row is computed before out is
    // written, so out may alias either operand.
    RowVector b0, b1, b2, b3;
    // Copied with memcpy because a Matrix is only guaranteed the alignment of a float, while the
    // vector type expects 16 bytes.
    std::memcpy(&b0, b.m, sizeof b0);
    std::memcpy(&b1, b.m + 4, sizeof b1);
    std::memcpy(&b2, b.m + 8, sizeof b2);
    std::memcpy(&b3, b.m + 12, sizeof b3);
    // A lane of -1 has all its bits set and keeps its float; the 0 lane clears column 3, whatever
    // b holds there.
    const RowMask xyz = {-1, -1, -1, 0};
    const RowVector w1 = {0.0f, 0.0f, 0.0f, 1.0f};
    RowVector r[4];
    for (int row = 0; row < 4; ++row) {
        // Column 3 of a is not read: it is taken as 0, 0, 0, 1, which is why only row 3 adds b3
        // below, and adds it unscaled.
        RowVector v = a.m[4 * row] * b0 + a.m[4 * row + 1] * b1 + a.m[4 * row + 2] * b2;
        if (row == 3)
            v += b3;
        r[row] = reinterpret_cast<RowVector>(reinterpret_cast<RowMask>(v) & xyz);
    }
    // Works as an insertion only because the mask has already cleared this lane to zero bits.
    r[3] = reinterpret_cast<RowVector>(reinterpret_cast<RowMask>(r[3]) | reinterpret_cast<RowMask>(w1));
    std::memcpy(out.m, r, sizeof r);
    return out;
}

namespace {

// Post-multiplies by a rotation in the plane of columns i and j:
// column i becomes i*c - j*s and column j becomes i*s + j*c.
void RotateColumns(float* m, int i, int j, float a)
{
    const float c = std::cos(a);
    const float s = std::sin(a);
    for (int row = 0; row < 4; ++row) {
        float* r = m + 4 * row;
        // Both old values are needed for both results, so they are read before either column is
        // written.
        const float u = r[i];
        const float v = r[j];
        r[i] = u * c - v * s;
        r[j] = u * s + v * c;
    }
}

}  // namespace

void Matrix::RotateX(float a)
{
    RotateColumns(m, 1, 2, a);
}

void Matrix::RotateY(float a)
{
    RotateColumns(m, 2, 0, a);
}

void Matrix::RotateZ(float a)
{
    RotateColumns(m, 0, 1, a);
}

void Matrix::Transpose()
{
    for (int r = 0; r < 4; ++r) {
        // Starting above the diagonal swaps each pair once; a full loop would swap everything
        // back.
        for (int c = r + 1; c < 4; ++c) {
            std::swap(m[4 * r + c], m[4 * c + r]);
        }
    }
}

Matrix& Matrix::GetTranspose(Matrix& out) const
{
    Matrix r = *this;
    r.Transpose();
    out = r;
    return out;
}

void Matrix::Transpose3x3()
{
    std::swap(m[1], m[4]);
    std::swap(m[2], m[8]);
    std::swap(m[6], m[9]);
}

float Matrix::InvertAffine()
{
    return GetInverseAffine(*this);
}

float Matrix::GetInverseAffine(Matrix& out) const
{
    const float a00 = m[0], a01 = m[1], a02 = m[2];
    const float a10 = m[4], a11 = m[5], a12 = m[6];
    const float a20 = m[8], a21 = m[9], a22 = m[10];

    // Cofactors of the first row (the first column of the adjugate).
    const float c00 = a11 * a22 - a12 * a21;
    const float c01 = a12 * a20 - a10 * a22;
    const float c02 = a10 * a21 - a11 * a20;
    const float det = a00 * c00 + a01 * c01 + a02 * c02;
    // Only an exact zero is refused. A very small determinant goes on and gives very large
    // elements, so callers who care must look at the returned value.
    if (det == 0.0f) {
        if (&out != this) {
            out = *this;
        }
        return 0.0f;
    }

    const float inv = 1.0f / det;
    Matrix r;
    r.m[0] = c00 * inv;
    r.m[1] = (a02 * a21 - a01 * a22) * inv;
    r.m[2] = (a01 * a12 - a02 * a11) * inv;
    r.m[3] = 0.0f;
    r.m[4] = c01 * inv;
    r.m[5] = (a00 * a22 - a02 * a20) * inv;
    r.m[6] = (a02 * a10 - a00 * a12) * inv;
    r.m[7] = 0.0f;
    r.m[8] = c02 * inv;
    r.m[9] = (a01 * a20 - a00 * a21) * inv;
    r.m[10] = (a00 * a11 - a01 * a10) * inv;
    r.m[11] = 0.0f;

    const float tx = m[12], ty = m[13], tz = m[14];
    for (int col = 0; col < 3; ++col) {
        // From v' = v * R + t follows v = v' * inverse(R) - t * inverse(R), so the 3x3 part of r
        // must be complete by now. A scale of 2 with translation (4, 0, 0) inverts to a scale of
        // 0.5 with translation (-2, 0, 0).
        r.m[12 + col] = -(tx * r.m[col] + ty * r.m[4 + col] + tz * r.m[8 + col]);
    }
    r.m[15] = 1.0f;
    out = r;
    return det;
}

Matrix& Matrix::GetInverseRigid(Matrix& out) const
{
    Matrix r;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            r.m[4 * row + col] = m[4 * col + row];
        }
        r.m[4 * row + 3] = 0.0f;
    }
    const float tx = m[12], ty = m[13], tz = m[14];
    for (int i = 0; i < 3; ++i) {
        // The dot product of the translation with row i of the source, which is column i of the
        // transposed rotation. It is the true inverse only when the rows are perpendicular unit
        // vectors.
        r.m[12 + i] = -(tx * m[4 * i] + ty * m[4 * i + 1] + tz * m[4 * i + 2]);
    }
    r.m[15] = 1.0f;
    out = r;
    return out;
}

void Matrix::Dump(const char* title, LogSink& sink) const
{
    if (title) {
        LogSink::Printf(&sink, "%s :", title);
    }
    for (int row = 0; row < 4; ++row) {
        const float* r = m + 4 * row;
        LogSink::Printf(&sink, "%-6.3f %-6.3f %-6.3f %-6.3f", r[0], r[1], r[2], r[3]);
    }
}

// ---------------------------------------------------------------------------
// Quaternion

namespace {

float Dot4(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// out = s0 a + s1 b, component by component (out may alias a or b).
Quaternion& Blend(Quaternion& out, const Quaternion& a, float s0, const Quaternion& b, float s1)
{
    out.x = s0 * a.x + s1 * b.x;
    out.y = s0 * a.y + s1 * b.y;
    out.z = s0 * a.z + s1 * b.z;
    out.w = s0 * a.w + s1 * b.w;
    return out;
}

// acos of a cosine that rounding may have pushed just outside [-1, 1].
float SafeAcos(float c)
{
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

}  // namespace

Quaternion& Quaternion::Multiply(Quaternion& out, const Quaternion& p, const Quaternion& q)
{
    // As rotations, q acts first and p second, the reverse of the reading order of matrix products
    // here.
    const Quaternion r{
        p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
        p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
        p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x,
        p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
    };
    out = r;
    return out;
}

void Quaternion::FromAxisAngle(float angle, float ax, float ay, float az)
{
    // A quaternion carries half the angle. A quarter turn about Z gives z and w of about 0.7071,
    // and ToMatrix then yields m[1] = 2 * w * z = 1, the same as SetRotationZ.
    const float s = std::sin(angle * 0.5f);
    x = s * ax;
    y = s * ay;
    z = s * az;
    w = std::cos(angle * 0.5f);
}

void Quaternion::FromEulerAngles(float ax, float ay, float az)
{
    Quaternion qx, qy, qz;
    qx.FromAxisAngle(ax, 1.0f, 0.0f, 0.0f);
    qy.FromAxisAngle(ay, 0.0f, 1.0f, 0.0f);
    qz.FromAxisAngle(az, 0.0f, 0.0f, 1.0f);
    Quaternion zx;
    // Since the right factor acts first, the turns happen in the order Y, X, Z.
    Multiply(zx, qz, qx);
    Multiply(*this, zx, qy);
}

void Quaternion::ToAxisAngle(float& angle, float& ax, float& ay, float& az) const
{
    float n = std::sqrt(Dot4(*this, *this));
    if (n == 0.0f) {
        n = 1.0f;
    }
    const float h = std::acos(w / n);
    angle = 2.0f * h;
    const float s = std::sin(h);
    // Near an angle of 0 or 2 pi the vector part almost vanishes and dividing by s would magnify
    // rounding, so a fixed axis stands in. The angle is still the computed one.
    if (s < 0.001f) {
        ax = 1.0f;
        ay = 0.0f;
        az = 0.0f;
    } else {
        ax = x / n / s;
        ay = y / n / s;
        az = z / n / s;
    }
}

void Quaternion::ToAxisAngle(float& angle, Vec3& axis) const
{
    ToAxisAngle(angle, axis.x, axis.y, axis.z);
}

Matrix& Quaternion::ToMatrix(Matrix& out) const
{
    float* m = out.m;
    // These formulas assume a unit quaternion; another length does not give a pure rotation.
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[3] = 0.0f;
    m[4] = 2.0f * (x * y - w * z);
    m[5] = 1.0f - 2.0f * (x * x + z * z);
    m[6] = 2.0f * (y * z + w * x);
    m[7] = 0.0f;
    m[8] = 2.0f * (x * z + w * y);
    m[9] = 2.0f * (y * z - w * x);
    m[10] = 1.0f - 2.0f * (x * x + y * y);
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
    return out;
}

Matrix& Quaternion::ToMatrixTransposed(Matrix& out) const
{
    ToMatrix(out);
    out.Transpose3x3();
    return out;
}

namespace {

// Shared by FromMatrix and FromMatrixTransposed: a matrix in the column-vector
// convention differs only in the order of the antisymmetric differences.
void QuaternionFromMatrix(Quaternion& q, const Matrix& mat, bool transposed)
{
    auto e = [&mat](int r, int c) { return mat.m[4 * r + c]; };
    auto diff = [&e, transposed](int r, int c) { return transposed ? e(c, r) - e(r, c) : e(r, c) - e(c, r); };
    const float trace = e(0, 0) + e(1, 1) + e(2, 2);
    // The trace of a rotation is 4 * w * w - 1, so the root below is twice w, and each difference
    // is 4 * w times one component. A positive trace means w is above one half, which keeps the
    // division by s accurate.
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        s = 0.5f / s;
        q.x = diff(1, 2) * s;
        q.y = diff(2, 0) * s;
        q.z = diff(0, 1) * s;
        return;
    }

    // Here w may be near 0, so the largest diagonal element picks the largest vector component to
    // divide by instead. A half turn about Y has the diagonal -1, 1, -1: i is 1, the root is 2,
    // and the result is y = 1 with the rest 0.
    int i = 0;
    if (e(1, 1) > e(0, 0)) {
        i = 1;
    }
    if (e(2, 2) > e(i, i)) {
        i = 2;
    }
    // j and k follow i cyclically, which gives diff(j, k) the same sign as in the branch above.
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    float* comp[3] = {&q.x, &q.y, &q.z};
    float s = std::sqrt(e(i, i) - e(j, j) - e(k, k) + 1.0f);
    *comp[i] = s * 0.5f;
    s = 0.5f / s;
    q.w = diff(j, k) * s;
    *comp[j] = (e(i, j) + e(j, i)) * s;
    *comp[k] = (e(i, k) + e(k, i)) * s;
}

}  // namespace

void Quaternion::FromMatrix(const Matrix& m)
{
    QuaternionFromMatrix(*this, m, false);
}

void Quaternion::FromMatrixTransposed(const Matrix& m)
{
    QuaternionFromMatrix(*this, m, true);
}

bool Quaternion::ToEulerAngles(float* ax, float* ay, float* az) const
{
    Matrix rot;
    ToMatrix(rot);
    Vec3 r0{rot.m[0], rot.m[1], rot.m[2]};
    Vec3 r1{rot.m[4], rot.m[5], rot.m[6]};
    Vec3 r2{rot.m[8], rot.m[9], rot.m[10]};

    // Make the rows orthonormal (Gram-Schmidt in row order).
    r0.Normalize();
    // Each row loses its share along the rows already finished, so r0 keeps its direction and r2
    // absorbs the most correction.
    r1 -= r0.MulScalar(r1.Dot(r0));
    r1.Normalize();
    r2 -= r1.MulScalar(r2.Dot(r1));
    r2 -= r0.MulScalar(r2.Dot(r0));
    r2.Normalize();

    // In RotationY * RotationX * RotationZ this element is the sine of the X angle alone. The
    // other two angles come from pairs that share the factor cos(ax), which atan2 cancels while it
    // is not zero.
    const float m12 = r1.z;
    float x, y, z;
    bool regular;
    if (m12 > -1.0f && m12 < 1.0f) {
        x = std::asin(m12);
        y = std::atan2(-r0.z, r2.z);
        z = std::atan2(-r1.x, r1.y);
        regular = true;
    } else if (m12 >= 1.0f) {
        x = MATH_PI * 0.5f;
        // With X at a quarter turn, the Y and Z turns share one axis and only their combination
        // can be found. Y is set to 0 and Z takes the whole of it.
        y = 0.0f;
        z = std::atan2(r2.x, r0.x);
        regular = false;
    } else {
        // m12 <= -1 (a NaN also ends here).
        x = -MATH_PI * 0.5f;
        y = 0.0f;
        z = -std::atan2(r2.x, r0.x);
        regular = false;
    }
    if (ax) {
        *ax = x;
    }
    if (ay) {
        *ay = y;
    }
    if (az) {
        *az = z;
    }
    return regular;
}

Quaternion& Quaternion::Slerp(Quaternion& out, const Quaternion& a, const Quaternion& b, float t)
{
    const float c = Dot4(a, b);
    const float e = std::fabs(c);
    float s0, s1;
    // Nearly equal inputs would divide by a sine close to 0, so plain linear weights are used. A
    // dot product that rounding pushes above 1 also lands here and never reaches acos.
    if (1.0f - e < 0.000001f) {
        s0 = 1.0f - t;
        s1 = t;
    } else {
        const float h = std::acos(e);
        const float sh = std::sin(h);
        s0 = std::sin((1.0f - t) * h) / sh;
        s1 = std::sin(t * h) / sh;
    }
    // b and -b are the same rotation, so negating the weight of b picks the nearer of the two. For
    // b = -a the weights 1 - t and -t add up to a itself.
    if (c < 0.0f) {
        s1 = -s1;
    }
    return Blend(out, a, s0, b, s1);
}

Quaternion& Quaternion::SlerpNoFlip(Quaternion& out, const Quaternion& a, const Quaternion& b, float t)
{
    const float h = SafeAcos(Dot4(a, b));
    float s0, s1;
    if (h < 0.0001f) {
        s0 = 1.0f - t;
        s1 = t;
    } else {
        const float sh = std::sin(h);
        s0 = std::sin(h * (1.0f - t)) / sh;
        s1 = std::sin(h * t) / sh;
    }
    return Blend(out, a, s0, b, s1);
}

Quaternion& Quaternion::SlerpArc(Quaternion& out, const Quaternion& a, const Quaternion& b, float t)
{
    const float c = Dot4(a, b);
    // Both ends of the cosine range are kept away from the division by sh: inputs close to
    // opposite leave this branch, and nearly equal ones get linear weights.
    if (c + 1.0f > 0.000001f) {
        float s0, s1;
        if (1.0f - c > 0.000001f) {
            const float h = std::acos(c);
            const float sh = std::sin(h);
            s0 = std::sin((1.0f - t) * h) / sh;
            s1 = std::sin(t * h) / sh;
        } else {
            s0 = 1.0f - t;
            s1 = t;
        }
        return Blend(out, a, s0, b, s1);
    }
    // Opposite quaternions: go through one perpendicular to a.
    const Quaternion p{-a.y, a.x, -a.w, a.z};
    // p has the length of a and is perpendicular to it, as the terms of their dot product cancel
    // in pairs. Sine and cosine weights over a quarter circle therefore keep the length.
    const float s0 = std::sin((1.0f - t) * (MATH_PI * 0.5f));
    const float s1 = std::sin(t * (MATH_PI * 0.5f));
    return Blend(out, a, s0, p, s1);
}

Quaternion& Quaternion::SlerpSpin(Quaternion& out, const Quaternion& a, const Quaternion& b, float t,
                                  int32_t spins)
{
    const float h = SafeAcos(Dot4(a, b));
    float s0, s1;
    if (h < 0.000001f) {
        s0 = 1.0f - t;
        s1 = t;
    } else {
        // The phase runs from 0 to h plus spins half circles. At t = 1 the weight of a is 0 and
        // that of b is 1 or, for an odd count, -1, which is still the rotation b. Zero spins gives
        // the weights of SlerpNoFlip.
        const float phase = t * (h + static_cast<float>(spins) * MATH_PI);
        const float sh = std::sin(h);
        s0 = std::sin(h - phase) / sh;
        s1 = std::sin(phase) / sh;
    }
    return Blend(out, a, s0, b, s1);
}

Quaternion& Quaternion::Squad(Quaternion& out, const Quaternion& q1, const Quaternion& a, const Quaternion& b,
                              const Quaternion& q2, float t)
{
    Quaternion outer, inner;
    SlerpArc(outer, q1, q2, t);
    SlerpArc(inner, a, b, t);
    // The last parameter is 0 at t = 0 and t = 1 and 0.5 halfway, so the inner pair a, b bends the
    // curve without moving its ends.
    return SlerpArc(out, outer, inner, 2.0f * t * (1.0f - t));
}

Quaternion& Quaternion::LogRelative(Quaternion& out, const Quaternion& p, const Quaternion& q)
{
    float lp = Dot4(p, p);
    if (lp == 0.0f) {
        lp = 1.0f;
    }
    // The inverse of p is its conjugate over its squared length; the 1 set above for a zero p
    // avoids dividing by 0.
    const Quaternion inv{-p.x / lp, -p.y / lp, -p.z / lp, p.w / lp};
    Quaternion rel;
    Multiply(rel, inv, q);
    const Vec3 v{rel.x, rel.y, rel.z};
    const float cw = Dot4(p, q) / (std::sqrt(Dot4(p, p)) * std::sqrt(Dot4(q, q)));
    const float lv = v.Length();
    // atan gives a negative angle for a negative cosine, so q and -q lead to the same result. From
    // the identity to a quarter turn about Z, lv and cw are both about 0.7071 and out.z is 0.7854,
    // half the turn.
    float angle = cw == 0.0f ? MATH_PI * 0.5f : std::atan(lv / cw);
    if (lv != 0.0f) {
        angle /= lv;
    }
    out.x = v.x * angle;
    out.y = v.y * angle;
    out.z = v.z * angle;
    out.w = 0.0f;
    return out;
}

Quaternion& Quaternion::SquadTurns(Quaternion& out, const Vec3& axis, float angle, const Quaternion& q1,
                                   const Quaternion& a, const Quaternion& b, const Quaternion& q2, float t)
{
    // A unit axis with w = 0 is a half turn about that axis; multiplying by it from the left adds
    // the half turn after the other rotation.
    const Quaternion half{axis.x, axis.y, axis.z, 0.0f};
    // The number of half turns made by time t. It selects the part of the path below: the first
    // half turn, the last one, or the steady spin between them.
    const float l = angle * t / MATH_PI;
    const float halfAngle = angle * 0.5f;

    if (halfAngle < MATH_PI) {
        return Squad(out, q1, a, b, q2, t);
    }
    if (l <= 1.0f) {
        Quaternion q, outer, inner;
        Multiply(q, half, q1);
        // The first half turn eases out of q1 as Squad does, but heads for q1 plus a half turn
        // instead of the distant q2.
        SlerpArc(outer, q1, q, l);
        SlerpArc(inner, a, q, l);
        return SlerpArc(out, outer, inner, 2.0f * l * (1.0f - l));
    }

    // Count the half turns beyond the first. The loop also ends when the
    // subtraction no longer changes the rest (an infinite or huge angle).
    float r = halfAngle;
    int32_t n = 0;
    do {
        const float next = r - MATH_PI;
        ++n;
        if (next == r) {
            break;
        }
        r = next;
    } while (r > 3.141493f);
    // f reaches 1 at t = 1 and is positive only in the last half turn. For an angle of 4 pi the
    // loop leaves n = 2 and r = 0, so f = l - 3. The max drops a rest that the last subtraction
    // took just below 0.
    const float f = l + 1.0f - 2.0f * (static_cast<float>(n) + std::max(r, 0.0f) / MATH_PI);

    if (f > 0.0f) {
        Quaternion pq, outer, inner;
        Multiply(pq, half, q2);
        // Negating the product turns the added half turn into one taken back, so the last stretch
        // runs from a half turn before q2 up to q2.
        const Quaternion rq{-pq.x, -pq.y, -pq.z, -pq.w};
        SlerpArc(outer, rq, q2, f);
        SlerpArc(inner, rq, b, f);
        return SlerpArc(out, outer, inner, 2.0f * f * (1.0f - f));
    }
    Quaternion q;
    Multiply(q, half, q1);
    // q is perpendicular to q1, so a parameter between 1 and 2 carries the arc on past q to -q1,
    // the same rotation as q1. The remainder can therefore start again at 0 without a jump in the
    // rotation.
    return SlerpArc(out, q1, q, std::fmod(l, 2.0f));
}

}  // namespace Vask
