#pragma once
// Vectors, 4x4 matrices and rotation quaternions in single precision.
//
// Conventions shared by every user of these types:
// - Points and directions are row vectors multiplied on the left: v' = v * M,
//   so a product A * B applies A first, then B.
// - Matrices are row-major: element (row r, column c) is m[4 * r + c]. Rows 0,
//   1 and 2 hold the images of the X, Y and Z axes, row 3 (elements 12 to 14)
//   the translation; an affine matrix has 0, 0, 0, 1 in column 3.
// - Quaternions are x, y, z (vector part), w (scalar part); products are
//   Hamilton products.
// - The world's up vector is (0, 1, 0).
//
// All three types are plain values: aggregates without constructors, safe to
// copy with memcpy and to store in files as they are.

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Vask {

class LogSink;

inline constexpr float MATH_PI = 3.14159265358979323846f;
inline constexpr float MATH_TWO_PI = 2.0f * MATH_PI;
inline constexpr float MATH_HALF_PI = 0.5f * MATH_PI;
inline constexpr float MATH_DEGREES_TO_RADIANS = MATH_PI / 180.0f;

// Floats read from files and scripts may hold anything. Whether truncating
// the value towards zero gives a 32-bit integer (NaN and values beyond the
// range do not), and the value truncated and held within that range (NaN
// gives 0).
inline bool FitsInt32(float value)
{
    return value >= -2147483648.0f && value < 2147483648.0f;
}

inline int32_t TruncateToInt32(float value)
{
    if (FitsInt32(value))
        return static_cast<int32_t>(value);
    if (value != value)
        return 0;
    return value > 0.0f ? INT32_MAX : INT32_MIN;
}

struct Vec3 {
    float x, y, z;

    // out = this + v; returns out.
    Vec3& Add(Vec3& out, const Vec3& v) const
    {
        out.x = x + v.x;
        out.y = y + v.y;
        out.z = z + v.z;
        return out;
    }

    // out = this - v; returns out.
    Vec3& Subtract(Vec3& out, const Vec3& v) const
    {
        out.x = x - v.x;
        out.y = y - v.y;
        out.z = z - v.z;
        return out;
    }

    Vec3 MulScalar(float s) const { return Vec3{x * s, y * s, z * s}; }

    Vec3& operator+=(const Vec3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }

    Vec3& operator-=(const Vec3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    float Dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }

    // out = this x v; out may be this or v.
    Vec3& Cross(Vec3& out, const Vec3& v) const
    {
        const float cx = y * v.z - z * v.y;
        const float cy = z * v.x - x * v.z;
        const float cz = x * v.y - y * v.x;
        out.x = cx;
        out.y = cy;
        out.z = cz;
        return out;
    }
    // this x v.
    Vec3 Cross(const Vec3& v) const { return Vec3{y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }

    // Component i: 0 x, 1 y, 2 z.
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

    // Scales to unit length when the length is above 0.000001; a shorter
    // vector is left as it is.
    void Normalize()
    {
        float length;
        NormalizeWithLength(length);
    }

    // Writes the length in every case, then normalises as Normalize does.
    void NormalizeWithLength(float& length)
    {
        length = Length();
        if (length > 0.000001f) {
            const float inv = 1.0f / length;
            x *= inv;
            y *= inv;
            z *= inv;
        }
    }
};

// The world's up direction.
inline constexpr Vec3 VEC3_UP = {0.0f, 1.0f, 0.0f};

// Moves value towards target by at most step, without overshoot.
inline float Approach(float value, float target, float step)
{
    return value < target ? (target < value + step ? target : value + step)
                          : (value - step < target ? target : value - step);
}

// Component by component, like the members above.
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(const Vec3& a) { return Vec3{-a.x, -a.y, -a.z}; }
inline Vec3 operator*(const Vec3& a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, const Vec3& a) { return a * s; }

inline float DistanceSq(const Vec3& a, const Vec3& b) { return (a - b).LengthSquared(); }
inline float Distance(const Vec3& a, const Vec3& b) { return (a - b).Length(); }
// A copy scaled as Normalize scales it.
inline Vec3 Normalized(Vec3 v)
{
    v.Normalize();
    return v;
}

// v at unit length when its length is above minLength, else fallback.
// NormalizedOr scales by the reciprocal of the length, as Normalize does;
// NormalizedDivOr divides each component by the length. The two may differ
// in the last bit, and what the AI and the physics do from frame to frame
// depends on which one a caller has always used.
inline Vec3 NormalizedOr(const Vec3& v, const Vec3& fallback, float minLength = 0.0f)
{
    const float length = v.Length();
    return length > minLength ? v * (1.0f / length) : fallback;
}
inline Vec3 NormalizedDivOr(const Vec3& v, const Vec3& fallback, float minLength = 0.0f)
{
    const float length = v.Length();
    return length > minLength ? Vec3{v.x / length, v.y / length, v.z / length} : fallback;
}

// Lengths and distances on the ground plane: the height (y) left out.
inline Vec3 Horizontal(const Vec3& v) { return Vec3{v.x, 0.0f, v.z}; }
inline float HorizontalLengthSq(const Vec3& v) { return v.x * v.x + v.z * v.z; }
inline float HorizontalLength(const Vec3& v) { return std::sqrt(HorizontalLengthSq(v)); }
inline float HorizontalDistanceSq(const Vec3& a, const Vec3& b) { return HorizontalLengthSq(a - b); }
inline float HorizontalDistance(const Vec3& a, const Vec3& b) { return HorizontalLength(a - b); }

// Headings on the ground plane, as the actors and the AI keep them: 0 faces
// -z and the heading grows towards -x. The heading of a direction is in
// [0, 2 pi] (not wrapped: -z turned a hair towards +x gives 2 pi); the zero
// vector gives pi.
inline float HeadingOfDirection(const Vec3& d)
{
    const float h = std::atan2(d.x, -d.z);
    return h <= 0.0f ? -h : MATH_TWO_PI - h;
}
inline Vec3 DirectionOfHeading(float heading) { return Vec3{-std::sin(heading), 0.0f, -std::cos(heading)}; }
// The turn from the heading of a to the heading of b, in [-pi, pi].
inline float HeadingDelta(const Vec3& a, const Vec3& b)
{
    float d = HeadingOfDirection(b) - HeadingOfDirection(a);
    if (d > MATH_PI)
        d -= MATH_TWO_PI;
    else if (d < -MATH_PI)
        d += MATH_TWO_PI;
    return d;
}
// An angle into [0, 2 pi) by the remainder of a whole turn.
inline float WrapTwoPi(float angle)
{
    angle = std::fmod(angle, MATH_TWO_PI);
    return angle < 0.0f ? angle + MATH_TWO_PI : angle;
}

struct Matrix {
    float m[16];

    // Row i of the 3x3 part (the image of axis i), column i of it, and the
    // translation.
    Vec3 GetRow(int i) const { return Vec3{m[4 * i], m[4 * i + 1], m[4 * i + 2]}; }
    Vec3 GetColumn(int i) const { return Vec3{m[i], m[i + 4], m[i + 8]}; }
    Vec3 GetTranslation() const { return Vec3{m[12], m[13], m[14]}; }
    // The determinant of the 3x3 part.
    float Determinant3() const
    {
        return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
               m[2] * (m[4] * m[9] - m[5] * m[8]);
    }

    // A point times the matrix, translation included, and a direction times
    // the 3x3 part (row vectors; sums left to right).
    Vec3 TransformPoint(const Vec3& p) const
    {
        return Vec3{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                    p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    }
    Vec3 TransformVector(const Vec3& v) const
    {
        return Vec3{v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                    v.x * m[2] + v.y * m[6] + v.z * m[10]};
    }

    void SetIdentity()
    {
        for (int i = 0; i < 16; ++i) {
            m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        }
    }

    void SetTranslation(const Vec3& t) { SetTranslationXYZ(t.x, t.y, t.z); }
    void SetTranslationXYZ(float x, float y, float z)
    {
        SetIdentity();
        m[12] = x;
        m[13] = y;
        m[14] = z;
    }

    void SetScale(float sx, float sy, float sz)
    {
        SetIdentity();
        m[0] = sx;
        m[5] = sy;
        m[10] = sz;
    }
    void SetScaleVec(const Vec3& s) { SetScale(s.x, s.y, s.z); }

    void SetRotationX(float a);
    void SetRotationY(float a);
    void SetRotationZ(float a);
    // X (a) * Y (b) * Z (c): turns about X first, then Y, then Z.
    void SetRotationXYZ(float a, float b, float c);
    // Rotation by angle about axis; the axis is expected to be unit length.
    void SetRotationAxis(const Vec3& axis, float angle);
    // A rotation whose columns are two axes across the unit direction d and d
    // itself: a row vector times it gives its coordinates along those axes.
    void SetFromDirection(const Vec3& d);
    // The view matrix of a camera at eye looking at target, rolled by roll
    // about its line of sight.
    void SetView(const Vec3& target, const Vec3& eye, float roll);
    // The view matrix of a camera at eye with these axes: the axes in
    // columns 0 to 2, -dot(eye, axis) in the translation row.
    void SetViewFromAxes(const Vec3& right, const Vec3& up, const Vec3& forward, const Vec3& eye);

    // out = this * m (full 4x4). out may be this or m.
    Matrix& Multiply(Matrix& out, const Matrix& b) const;
    // this = this * m (full 4x4).
    void MultiplyBy(const Matrix& b) { Multiply(*this, b); }
    // out = a * b for affine matrices: 3x3 parts multiplied, translation =
    // a's translation * b's 3x3 + b's translation, column 3 = 0, 0, 0, 1.
    static Matrix& MultiplyAffine(Matrix& out, const Matrix& a, const Matrix& b);
    void MultiplyAffineBy(const Matrix& b) { MultiplyAffine(*this, *this, b); }

    // this = this * rotation, over all four rows (translation included).
    void RotateX(float a);
    void RotateY(float a);
    void RotateZ(float a);

    void Transpose();
    Matrix& GetTranspose(Matrix& out) const;
    // Transposes the upper 3x3 part; row 3 and column 3 stay.
    void Transpose3x3();

    // Inverts an affine matrix and returns the determinant of its 3x3 part.
    // A singular matrix (determinant exactly 0) is left unchanged.
    float InvertAffine();
    // The same into out; a singular matrix is copied into out. out may be this.
    float GetInverseAffine(Matrix& out) const;
    // Inverse of a rotation plus translation (the rotation transposed); checks
    // nothing. out may be this.
    Matrix& GetInverseRigid(Matrix& out) const;

    // Writes "<title> :" (when title is not null) and the four rows.
    void Dump(const char* title, LogSink& sink) const;
};

// The identity, for code that needs one to point at or start from.
inline constexpr Matrix MATRIX_IDENTITY = {{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                            0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

struct Quaternion {
    float x, y, z, w;

    // out = p (x) q, the Hamilton product; out may be p or q.
    static Quaternion& Multiply(Quaternion& out, const Quaternion& p, const Quaternion& q);

    // Rotation by angle about an axis that is expected to be unit length.
    void FromAxisAngle(float angle, float ax, float ay, float az);
    void FromAxisAngle(float angle, const Vec3& axis) { FromAxisAngle(angle, axis.x, axis.y, axis.z); }
    // Z (az) (x) X (ax) (x) Y (ay); the inverse of ToEulerAngles.
    void FromEulerAngles(float ax, float ay, float az);

    // Angle in [0, 2 pi] and unit axis; (1, 0, 0) when the angle is too small
    // for an axis to be found.
    void ToAxisAngle(float& angle, Vec3& axis) const;
    void ToAxisAngle(float& angle, float& ax, float& ay, float& az) const;

    // The rotation matrix in the row-vector convention; writes all 16 elements.
    Matrix& ToMatrix(Matrix& out) const;
    // The same rotation in the column-vector convention (3x3 part transposed),
    // translation 0, element 15 = 1.
    Matrix& ToMatrixTransposed(Matrix& out) const;
    void FromMatrix(const Matrix& m);
    void FromMatrixTransposed(const Matrix& m);

    // Angles with M = RotationY (ay) * RotationX (ax) * RotationZ (az). Returns
    // false in gimbal lock (ax = +-pi/2, ay = 0). Each output may be null.
    bool ToEulerAngles(float* ax, float* ay, float* az) const;

    // Spherical interpolation along the shorter arc.
    static Quaternion& Slerp(Quaternion& out, const Quaternion& a, const Quaternion& b, float t);
    // Spherical interpolation without choosing the shorter arc.
    static Quaternion& SlerpNoFlip(Quaternion& out, const Quaternion& a, const Quaternion& b, float t);
    // As SlerpNoFlip; opposite inputs pass through a perpendicular quaternion.
    static Quaternion& SlerpArc(Quaternion& out, const Quaternion& a, const Quaternion& b, float t);
    // Spherical interpolation with spins extra half turns.
    static Quaternion& SlerpSpin(Quaternion& out, const Quaternion& a, const Quaternion& b, float t,
                                 int32_t spins);
    static Quaternion& Squad(Quaternion& out, const Quaternion& q1, const Quaternion& a, const Quaternion& b,
                             const Quaternion& q2, float t);
    // The axis of the rotation from p to q scaled by half its angle (w = 0).
    static Quaternion& LogRelative(Quaternion& out, const Quaternion& p, const Quaternion& q);
    // Squad over rotations of more than one turn about axis.
    static Quaternion& SquadTurns(Quaternion& out, const Vec3& axis, float angle, const Quaternion& q1,
                                  const Quaternion& a, const Quaternion& b, const Quaternion& q2, float t);
};

// Whether every number of a value is finite (no NaN, no infinity). What a
// file or a script gives may hold anything; the physics library, the
// conversions of angles and places to integers and the AI's geometry take
// only finite numbers.
inline bool AllFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}
inline bool IsFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFinite(const Quaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool IsFinite(const Matrix& m) { return AllFinite(m.m, 16); }
// A finite quaternion long enough to be normalised into a rotation.
inline bool IsUsableRotation(const Quaternion& q)
{
    return IsFinite(q) && q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 1e-12f;
}

static_assert(sizeof(Vec3) == 12 && std::is_trivially_copyable_v<Vec3> && std::is_standard_layout_v<Vec3>);
static_assert(sizeof(Matrix) == 64 && std::is_trivially_copyable_v<Matrix> && std::is_standard_layout_v<Matrix>);
static_assert(sizeof(Quaternion) == 16 && std::is_trivially_copyable_v<Quaternion> &&
              std::is_standard_layout_v<Quaternion>);

}  // namespace Vask
