/*
 * Tests vectors, matrices and quaternions against a small reference written in double precision.
 * Inputs go both to the float code under test and to the reference helpers (DMul, DRotation,
 * DInverse, DAxisAngle), and the Expect helpers compare the two results within a tolerance.
 * Matrices are 16 numbers with element (r, c) at 4r + c and points are row vectors, so the left
 * factor of a product acts first and the translation sits in elements 12 to 14. Many tests repeat
 * a call with the output aliasing an input, because the functions must allow it.
 */
#include "Core/Math.h"
#include "TestLogCapture.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Vask::Matrix;
using Vask::Quaternion;
using Vask::Vec3;

namespace {

using MathTest::ExpectVecNear;
using MathTest::PI;

// Pi as a float, for angles handed to the code under test; the reference calculations use PI.
constexpr float PIF = Vask::MATH_PI;

// ---------------------------------------------------------------------------
// Reference maths in double precision, written independently of the code
// under test.

using DMat = std::array<double, 16>;

// Widening a float to double is exact, so the reference starts from the very numbers the tested
// code sees.
DMat ToD(const Matrix& m)
{
    DMat d;
    for (int i = 0; i < 16; ++i) {
        d[i] = m.m[i];
    }
    return d;
}

// Row by column product. The result must start at zero because the terms are added into it. With
// row vectors, DMul(a, b) applies a first and then b.
DMat DMul(const DMat& a, const DMat& b)
{
    DMat r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
            }
        }
    }
    return r;
}

DMat DIdentity()
{
    DMat r{};
    r[0] = r[5] = r[10] = r[15] = 1.0;
    return r;
}

// Rotation about a unit axis in the row-vector convention (v' = v * M),
// built from Rodrigues' formula for column vectors and transposed.
DMat DRotation(double ax, double ay, double az, double angle)
{
    // For a quarter turn about y, s = 1 and t = 1, so r[2][0] = -1. After the transposition that
    // is m[2], and the row vector (1, 0, 0) goes to (0, 0, -1).
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Column-vector matrix R (p' = R p).
    const double r[3][3] = {
        {t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
        {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
        {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c},
    };
    DMat m = DIdentity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[4 * i + j] = r[j][i];
        }
    }
    return m;
}

// Full 4x4 inverse by Gauss-Jordan elimination with partial pivoting.
DMat DInverse(const DMat& in)
{
    // Left half the input, right half the identity. The row steps that turn the left half into the
    // identity turn the right half into the inverse.
    double a[4][8];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = in[4 * i + j];
            a[i][4 + j] = i == j ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        // The largest remaining entry of the column becomes the pivot. This keeps rounding small
        // and avoids a zero on the diagonal when another row can serve, but a singular input would
        // still divide by zero, so callers pass only invertible matrices.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        for (int j = 0; j < 8; ++j) {
            std::swap(a[col][j], a[pivot][j]);
        }
        // Copied first, because the loop overwrites a[col][col] with 1 on its way and the later
        // columns still need the old value.
        const double p = a[col][col];
        for (int j = 0; j < 8; ++j) {
            a[col][j] /= p;
        }
        for (int r = 0; r < 4; ++r) {
            if (r != col) {
                // Copied for the same reason: the loop turns a[r][col] into 0 before the remaining
                // columns are done.
                const double f = a[r][col];
                for (int j = 0; j < 8; ++j) {
                    a[r][j] -= f * a[col][j];
                }
            }
        }
    }
    DMat r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[4 * i + j] = a[i][4 + j];
        }
    }
    return r;
}

// Determinant of the upper left 3x3 part, expanded along its first row. For an affine matrix,
// whose last column is (0, 0, 0, 1), this is the determinant of the whole.
double DDet3(const DMat& m)
{
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Rounds to float, so a test that needs a tight comparison converts the result back with ToD and
// computes its reference from that.
Matrix FromD(const DMat& d)
{
    Matrix m;
    for (int i = 0; i < 16; ++i) {
        m.m[i] = static_cast<float>(d[i]);
    }
    return m;
}

void ExpectMatrixNear(const Matrix& actual, const DMat& expected, double tolerance, const std::string& what = "")
{
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected[i], tolerance) << what << " element " << i;
    }
}

// Treats v as the row vector (x, y, z, 1), which is why elements 12 to 14 are added unscaled.
// Column 3 is not read and there is no division by w.
Vec3 TransformPoint(const Vec3& v, const Matrix& m)
{
    return Vec3{v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8] + m.m[12],
                v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9] + m.m[13],
                v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10] + m.m[14]};
}

// The rotation quaternion about a unit axis, in double.
struct DQuat {
    double x, y, z, w;
};

// A quaternion holds half the angle: a turn by pi about x gives (1, 0, 0, 0), and a turn by 2 pi
// gives w = -1, not the identity's +1.
DQuat DAxisAngle(double ax, double ay, double az, double angle)
{
    const double s = std::sin(angle / 2);
    return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

// Same rotation (q or -q) within tolerance.
void ExpectSameRotation(const Quaternion& q, const DQuat& e, double tolerance, const std::string& what = "")
{
    // q and -q are the same rotation, so the expected value is flipped into the hemisphere of q
    // before the components are compared.
    const double sign = (q.x * e.x + q.y * e.y + q.z * e.z + q.w * e.w) < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(q.x, sign * e.x, tolerance) << what;
    EXPECT_NEAR(q.y, sign * e.y, tolerance) << what;
    EXPECT_NEAR(q.z, sign * e.z, tolerance) << what;
    EXPECT_NEAR(q.w, sign * e.w, tolerance) << what;
}

// Unlike ExpectSameRotation this also fixes the sign, which matters where the tests check which of
// the two arcs an interpolation took.
void ExpectQuatNear(const Quaternion& q, const DQuat& e, double tolerance, const std::string& what = "")
{
    EXPECT_NEAR(q.x, e.x, tolerance) << what;
    EXPECT_NEAR(q.y, e.y, tolerance) << what;
    EXPECT_NEAR(q.z, e.z, tolerance) << what;
    EXPECT_NEAR(q.w, e.w, tolerance) << what;
}

Quaternion AxisAngle(float angle, float x, float y, float z)
{
    Quaternion q;
    q.FromAxisAngle(angle, x, y, z);
    return q;
}

// Filled(0, 1) gives each element its own index as value, which makes a misplaced element easy to
// spot.
Matrix Filled(float start, float step)
{
    Matrix m;
    for (int i = 0; i < 16; ++i) {
        m.m[i] = start + step * static_cast<float>(i);
    }
    return m;
}

// ---------------------------------------------------------------------------
// Vec3

TEST(Vec3, NormalizeThresholdAndLength)
{
    struct Case {
        Vec3 in;
        Vec3 out;
        float length;
    };
    const Case cases[] = {
        {{0.0000005f, 0.0f, 0.0f}, {0.0000005f, 0.0f, 0.0f}, 0.0000005f},  // too short: unchanged
        {{0.000001f, 0.0f, 0.0f}, {0.000001f, 0.0f, 0.0f}, 0.000001f},     // at the threshold: unchanged
        {{0.000002f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.000002f},          // just above: normalised
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f},
        {{3.0f, 4.0f, 0.0f}, {0.6f, 0.8f, 0.0f}, 5.0f},
        {{-2.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 2.0f},
        {{1.0f, 2.0f, 2.0f}, {1.0f / 3, 2.0f / 3, 2.0f / 3}, 3.0f},
    };
    for (const Case& c : cases) {
        Vec3 a = c.in;
        // A length can never be -1, so a call that fails to write the output is noticed.
        float length = -1.0f;
        a.NormalizeWithLength(length);
        EXPECT_FLOAT_EQ(length, c.length) << c.in.x;
        ExpectVecNear(a, c.out.x, c.out.y, c.out.z, 1e-7, "NormalizeWithLength");
        Vec3 b = c.in;
        b.Normalize();
        // Compared exactly: both functions have to agree on the threshold and on the rounding of
        // the result.
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.y, a.y);
        EXPECT_EQ(b.z, a.z);
    }
}

// The shared rules of the ground plane and the normalising with a fallback,
// at their edges: the length threshold is strict, a zero vector gives the
// fallback, the height never counts, headings run from -z towards -x.
TEST(Vec3, GroundPlaneAndFallbackRules)
{
    const Vec3 fallback{0.0f, 0.0f, -1.0f};
    struct NormalizeCase {
        Vec3 in;
        float minLength;
        Vec3 out;
    };
    const NormalizeCase normalizes[] = {
        {{0.0f, 0.0f, 0.0f}, 0.0f, fallback},                    // zero vector
        {{0.0f, 0.0f, 0.0f}, 1e-6f, fallback},
        {{1e-6f, 0.0f, 0.0f}, 1e-6f, fallback},                   // at the threshold
        {{2e-6f, 0.0f, 0.0f}, 1e-6f, {1.0f, 0.0f, 0.0f}},         // just above
        {{1e-10f, 0.0f, 0.0f}, 0.0f, {1.0f, 0.0f, 0.0f}},         // any length at all
        {{3.0f, 0.0f, -4.0f}, 0.0f, {0.6f, 0.0f, -0.8f}},
    };
    for (const NormalizeCase& c : normalizes) {
        ExpectVecNear(NormalizedOr(c.in, fallback, c.minLength), c.out.x, c.out.y, c.out.z, 1e-6, "NormalizedOr");
        ExpectVecNear(NormalizedDivOr(c.in, fallback, c.minLength), c.out.x, c.out.y, c.out.z, 1e-6,
                      "NormalizedDivOr");
    }
    // A NaN length is not above the threshold: the fallback, not NaNs.
    const Vec3 nan{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    // No minimum length is passed here, so this also covers the default argument.
    ExpectVecNear(NormalizedOr(nan, fallback), 0, 0, -1, 0, "NaN");
    ExpectVecNear(NormalizedDivOr(nan, fallback), 0, 0, -1, 0, "NaN");

    // The ground differences are 3 in x and 4 in z, which give 25 and 5. The heights 100 and -50
    // are far apart so that any use of y would show.
    const Vec3 a{1.0f, 100.0f, 2.0f}, b{4.0f, -50.0f, 6.0f};
    EXPECT_EQ(HorizontalDistanceSq(a, b), 25.0f);
    EXPECT_EQ(HorizontalDistance(a, b), 5.0f);
    EXPECT_EQ(HorizontalLength(Vec3{-3.0f, 7.0f, 4.0f}), 5.0f);
    ExpectVecNear(Horizontal(a), 1, 0, 2, 0, "Horizontal");

    struct HeadingCase {
        Vec3 direction;
        float heading;
    };
    const HeadingCase headings[] = {
        {{0.0f, 0.0f, -1.0f}, 0.0f},
        {{-1.0f, 0.0f, 0.0f}, 0.5f * MATH_PI},
        {{0.0f, 0.0f, 1.0f}, MATH_PI},
        {{1.0f, 0.0f, 0.0f}, 1.5f * MATH_PI},
        {{1e-9f, 0.0f, -1.0f}, MATH_TWO_PI},  // not wrapped
        {{0.0f, 0.0f, 0.0f}, MATH_PI},  // atan2(0, -0)
    };
    // The zero vector is left out of the way back, as its heading of pi stands for no direction.
    // The rest must return to the direction they came from, for instance 0.5 pi to (-1, 0, 0).
    for (const HeadingCase& c : headings) {
        EXPECT_NEAR(HeadingOfDirection(c.direction), c.heading, 1e-6f) << c.direction.x << " " << c.direction.z;
        if (c.direction.LengthSquared() > 0.0f) {
            const Vec3 back = DirectionOfHeading(c.heading);
            ExpectVecNear(back, c.direction.x, 0, c.direction.z, 1e-6, "DirectionOfHeading");
        }
    }
    // The headings are 0 and 1.5 pi. Their plain difference of 1.5 pi is brought to the shorter
    // turn, 1.5 pi - 2 pi = -0.5 pi.
    EXPECT_NEAR(HeadingDelta(Vec3{0, 0, -1}, Vec3{1, 0, 0}), -0.5f * MATH_PI, 1e-6f);  // across 0
    EXPECT_NEAR(HeadingDelta(Vec3{1, 0, 0}, Vec3{0, 0, -1}), 0.5f * MATH_PI, 1e-6f);
    EXPECT_NEAR(WrapTwoPi(-0.5f), MATH_TWO_PI - 0.5f, 1e-6f);
    EXPECT_NEAR(WrapTwoPi(7.0f), 7.0f - MATH_TWO_PI, 1e-6f);
    EXPECT_EQ(WrapTwoPi(0.0f), 0.0f);
}

TEST(Vec3, CrossIsRightHandedAndMayOverwriteItsOperand)
{
    const Vec3 x{1, 0, 0}, y{0, 1, 0};
    Vec3 out;
    x.Cross(out, y);
    ExpectVecNear(out, 0, 0, 1, 0);

    Vec3 a{1, 2, 3};
    const Vec3 b{-4, 5, 0.5f};
    // The output is also the left operand, so a component stored too early would spoil the ones
    // computed after it.
    a.Cross(a, b);  // (2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4)
    ExpectVecNear(a, -14, -12.5, 13, 0);
}

// ---------------------------------------------------------------------------
// Matrix construction

TEST(Matrix, RotationsTurnAxesInTheRowVectorConvention)
{
    struct Case {
        const char* name;
        int axis;  // 0 X, 1 Y, 2 Z
        Vec3 in;
        Vec3 out;
    };
    const Case cases[] = {
        {"Y turns +X to -Z", 1, {1, 0, 0}, {0, 0, -1}},
        {"X turns +Z to -Y", 0, {0, 0, 1}, {0, -1, 0}},
        {"X turns +Y to +Z", 0, {0, 1, 0}, {0, 0, 1}},
        {"Z turns +X to +Y", 2, {1, 0, 0}, {0, 1, 0}},
        {"Y turns +Z to +X", 1, {0, 0, 1}, {1, 0, 0}},
    };
    // Each case is a quarter turn by the matching setter, applied to one unit axis, so a wrong
    // sign or a transposed matrix sends the axis to the opposite side.
    for (const Case& c : cases) {
        Matrix m;
        if (c.axis == 0) {
            m.SetRotationX(PIF / 2);
        } else if (c.axis == 1) {
            m.SetRotationY(PIF / 2);
        } else {
            m.SetRotationZ(PIF / 2);
        }
        ExpectVecNear(TransformPoint(c.in, m), c.out.x, c.out.y, c.out.z, 1e-7, c.name);
        EXPECT_EQ(m.m[15], 1.0f);
        EXPECT_EQ(m.m[12], 0.0f);
    }
}

TEST(Matrix, AxisAndCombinedRotationsMatchReference)
{
    // The length of (1, -2, 3), used to make the axis a unit vector as DRotation requires.
    const double n = std::sqrt(14.0);
    const double ax = 1 / n, ay = -2 / n, az = 3 / n;
    for (double angle : {0.0, 0.3, -1.2, 2.5, PI}) {
        Matrix m;
        m.SetRotationAxis(Vec3{float(ax), float(ay), float(az)}, float(angle));
        ExpectMatrixNear(m, DRotation(ax, ay, az, angle), 2e-7, "SetRotationAxis");
    }

    // X first, then Y, then Z.
    const double a = 0.4, b = -1.1, c = 2.0;
    // The leftmost factor acts first on a row vector, so this product reads in the order X, Y, Z.
    const DMat expected = DMul(DMul(DRotation(1, 0, 0, a), DRotation(0, 1, 0, b)), DRotation(0, 0, 1, c));
    Matrix m;
    m.SetRotationXYZ(float(a), float(b), float(c));
    ExpectMatrixNear(m, expected, 2e-7, "SetRotationXYZ");
}

TEST(Matrix, TranslationScaleAndTransposeLayout)
{
    Matrix t;
    t.SetTranslation(Vec3{1, 2, 3});
    ExpectVecNear(TransformPoint(Vec3{10, 20, 30}, t), 11, 22, 33, 0);
    EXPECT_EQ(t.m[12], 1.0f);
    EXPECT_EQ(t.m[13], 2.0f);
    EXPECT_EQ(t.m[14], 3.0f);

    Matrix s;
    s.SetScaleVec(Vec3{2, 3, 4});
    ExpectVecNear(TransformPoint(Vec3{1, 1, 1}, s), 2, 3, 4, 0);

    // Element (r, c) is m[4r + c]: element value = its index before.
    Matrix m = Filled(0, 1);
    // Only the upper left 3x3 part is mirrored: elements 1 and 4 trade places, while column 3 (3,
    // 7, 11) and row 3 (12 to 15) stay where they are.
    m.Transpose3x3();
    const float expected3x3[16] = {0, 4, 8, 3, 1, 5, 9, 7, 2, 6, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m.m[i], expected3x3[i]) << i;
    }
    Matrix full = Filled(0, 1), out;
    // Taken before the in-place Transpose below changes the source; both must give the same
    // matrix.
    full.GetTranspose(out);
    full.Transpose();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(full.m[4 * r + c], float(4 * c + r));
            EXPECT_EQ(out.m[4 * r + c], float(4 * c + r));
        }
    }
}

TEST(Matrix, FromDirectionBuildsOrthonormalColumnsAroundTheDirection)
{
    struct Case {
        Vec3 d;
        Vec3 reference;
    };
    // Scales (1, 2, 3) to unit length.
    const float k = 1.0f / std::sqrt(14.0f);
    // The largest float below 0.99. With the cases at exactly 0.99 it pins down on which side of
    // the limit the reference axis changes from Y to Z, and that the limit itself belongs to Z.
    const float justBelow = std::nextafter(0.99f, 0.0f);
    // Chosen so that the direction keeps unit length: x * x + y * y = 1.
    const float horizontal = std::sqrt(1.0f - justBelow * justBelow);
    const float atLimit = std::sqrt(1.0f - 0.99f * 0.99f);
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, 1}},  // straight up: reference Z
        {{0, -1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {0, 1, 0}},
        {{1 * k, 2 * k, 3 * k}, {0, 1, 0}},
        {{horizontal, justBelow, 0}, {0, 1, 0}},  // |d.y| just below 0.99
        {{atLimit, 0.99f, 0}, {0, 0, 1}},         // at 0.99: reference Z
        {{0, -0.99f, atLimit}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Matrix m;
        m.SetFromDirection(c.d);
        const std::string name = "d = " + std::to_string(c.d.x) + "," + std::to_string(c.d.y) + "," +
                                 std::to_string(c.d.z);

        // Column 0 = normalize(reference x d), column 1 = d x column 0.
        const double rx = c.reference.y * c.d.z - c.reference.z * c.d.y;
        const double ry = c.reference.z * c.d.x - c.reference.x * c.d.z;
        const double rz = c.reference.x * c.d.y - c.reference.y * c.d.x;
        // Not zero in these cases, because the reference axis is never parallel to the direction:
        // Z is expected wherever the direction is close to vertical.
        const double rl = std::sqrt(rx * rx + ry * ry + rz * rz);
        const double c0[3] = {rx / rl, ry / rl, rz / rl};
        const double c1[3] = {c.d.y * c0[2] - c.d.z * c0[1], c.d.z * c0[0] - c.d.x * c0[2],
                              c.d.x * c0[1] - c.d.y * c0[0]};
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(m.m[4 * r + 0], c0[r], 1e-6) << name;
            EXPECT_NEAR(m.m[4 * r + 1], c1[r], 1e-6) << name;
        }
        // Column 2 is the direction itself, copied without rounding, hence the exact comparison.
        EXPECT_EQ(m.m[2], c.d.x);
        EXPECT_EQ(m.m[6], c.d.y);
        EXPECT_EQ(m.m[10], c.d.z);
        // d's coordinates along the new axes are (0, 0, 1).
        ExpectVecNear(TransformPoint(c.d, m), 0, 0, 1, 1e-6, name);
        for (int i : {3, 7, 11, 12, 13, 14}) {
            EXPECT_EQ(m.m[i], 0.0f) << name;
        }
        EXPECT_EQ(m.m[15], 1.0f);
    }

    Matrix up;
    // For straight up the reference is Z, and (0, 0, 1) x (0, 1, 0) = (-1, 0, 0), so column 0
    // points along -x.
    up.SetFromDirection(Vec3{0, 1, 0});
    EXPECT_EQ(up.m[0], -1.0f);
    EXPECT_EQ(up.m[4], 0.0f);
    EXPECT_EQ(up.m[8], 0.0f);
}

TEST(Matrix, ViewPutsEyeAtOriginAndTargetAheadRolledAboutSight)
{
    struct Case {
        Vec3 eye, target;
        float roll;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 5}, 0.0f},
        {{1, 2, 3}, {-4, 6, 11}, 0.0f},
        {{1, 2, 3}, {-4, 6, 11}, 0.7f},
        {{-10, 5, 0}, {10, -3, 2}, -2.0f},
    };
    for (const Case& c : cases) {
        Matrix v;
        // SetView takes the target before the eye, the reverse of the order in Case.
        v.SetView(c.target, c.eye, c.roll);
        const double dx = c.target.x - c.eye.x, dy = c.target.y - c.eye.y, dz = c.target.z - c.eye.z;
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);

        ExpectVecNear(TransformPoint(c.eye, v), 0, 0, 0, 2e-5, "eye");
        // The view looks along +z, so the target lands on that axis at its distance from the eye.
        ExpectVecNear(TransformPoint(c.target, v), 0, 0, dist, 2e-5, "target");

        // Rigid: the rows of the 3x3 part are orthonormal.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The dot product of rows i and j in double: 1 for a row with itself and 0 for two
                // different rows if the part is a pure rotation.
                const double dot = double(v.m[4 * i]) * v.m[4 * j] + double(v.m[4 * i + 1]) * v.m[4 * j + 1] +
                                   double(v.m[4 * i + 2]) * v.m[4 * j + 2];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6);
            }
        }

        // The world's up, projected across the line of sight, appears in view
        // space turned by the roll from the view's +y axis.
        const double ux = -dy * dx / (dist * dist), uy = 1.0 - dy * dy / (dist * dist), uz = -dy * dz / (dist * dist);
        // (ux, uy, uz) is (0, 1, 0) less its share along the sight line. It would be zero for a
        // vertical view, so no case looks straight up or down.
        const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
        // A point one unit from the eye along that vector. The eye maps to the origin, so the
        // transformed point is the turned vector itself.
        const Vec3 up{float(c.eye.x + ux / ul), float(c.eye.y + uy / ul), float(c.eye.z + uz / ul)};
        const Vec3 inView = TransformPoint(up, v);
        // With roll 0 the point appears at (0, 1, 0); a positive roll moves it towards +x.
        EXPECT_NEAR(inView.x, std::sin(c.roll), 2e-5);
        EXPECT_NEAR(inView.y, std::cos(c.roll), 2e-5);
        EXPECT_NEAR(inView.z, 0, 2e-5);
    }
}

// ---------------------------------------------------------------------------
// Products

TEST(Matrix, MultiplyMatchesReferenceAndAllowsAliasing)
{
    const Matrix a = Filled(-3.5f, 0.75f);
    Matrix b;
    for (int i = 0; i < 16; ++i) {
        b.m[i] = std::sin(float(i) * 1.3f) * 4.0f;
    }
    const DMat expected = DMul(ToD(a), ToD(b));

    Matrix out;
    a.Multiply(out, b);
    ExpectMatrixNear(out, expected, 1e-5, "out distinct");

    Matrix left = a;
    // Here the output is the left operand; in the next case it is the right one. Writing elements
    // straight into the output would destroy rows or columns that are still to be read.
    left.Multiply(left, b);
    ExpectMatrixNear(left, expected, 1e-5, "out = this");

    Matrix right = b;
    a.Multiply(right, right);
    ExpectMatrixNear(right, expected, 1e-5, "out = operand");

    Matrix by = a;
    by.MultiplyBy(b);
    ExpectMatrixNear(by, expected, 1e-5, "MultiplyBy");

    // A * B applies A first: translate, then rotate about Y.
    Matrix t, r, tr;
    t.SetTranslationXYZ(1, 0, 0);
    r.SetRotationY(PIF / 2);
    t.Multiply(tr, r);
    // The origin is moved to (1, 0, 0) and then turned to (0, 0, -1). In the other order it would
    // stay put in the rotation and end at (1, 0, 0).
    ExpectVecNear(TransformPoint(Vec3{0, 0, 0}, tr), 0, 0, -1, 1e-7);
}

TEST(Matrix, AffineProductIgnoresColumnThree)
{
    Matrix a, b;
    a.SetRotationAxis(Vec3{0.6f, 0.0f, 0.8f}, 0.9f);
    a.m[12] = 5;
    a.m[13] = -2;
    a.m[14] = 7;
    b.SetRotationXYZ(0.3f, -0.2f, 1.4f);
    // Makes b more than a rotation with a translation, so the product has to hold for general
    // affine matrices.
    b.m[0] *= 2.0f;
    b.m[12] = -1;
    b.m[13] = 4;
    b.m[14] = 0.5f;
    // Worked out before the junk goes in, while column 3 of both factors is still (0, 0, 0, 1).
    const DMat expected = DMul(ToD(a), ToD(b));

    // Junk in column 3 is not part of an affine matrix.
    Matrix ja = a, jb = b;
    ja.m[3] = ja.m[7] = ja.m[11] = 9.0f;
    ja.m[15] = 3.0f;
    jb.m[3] = jb.m[7] = jb.m[11] = -9.0f;
    jb.m[15] = 4.0f;

    Matrix out;
    Matrix::MultiplyAffine(out, ja, jb);
    ExpectMatrixNear(out, expected, 1e-5, "MultiplyAffine");
    // Column 3 is exactly (+0, +0, +0, 1), whatever the signs of the products.
    for (int i : {3, 7, 11})
        EXPECT_EQ(std::bit_cast<uint32_t>(out.m[i]), 0u) << i;
    EXPECT_EQ(out.m[15], 1.0f);
    Matrix intoB = jb;
    // The output is the right operand, junk included. MultiplyAffineBy below does the same for the
    // left one.
    Matrix::MultiplyAffine(intoB, ja, intoB);
    ExpectMatrixNear(intoB, expected, 1e-5, "out = b");
    ja.MultiplyAffineBy(jb);
    ExpectMatrixNear(ja, expected, 1e-5, "MultiplyAffineBy");
}

TEST(Matrix, RotateAppliesRotationToAllRows)
{
    // Column 3 and row 3 hold values other than an identity's, so the test shows that the fourth
    // row is rotated too and that column 3 passes through unchanged.
    const Matrix start = Filled(-2.0f, 0.5f);
    const double angle = 0.8;
    for (int axis = 0; axis < 3; ++axis) {
        Matrix m = start;
        DMat rot;
        if (axis == 0) {
            m.RotateX(float(angle));
            rot = DRotation(1, 0, 0, angle);
        } else if (axis == 1) {
            m.RotateY(float(angle));
            rot = DRotation(0, 1, 0, angle);
        } else {
            m.RotateZ(float(angle));
            rot = DRotation(0, 0, 1, angle);
        }
        ExpectMatrixNear(m, DMul(ToD(start), rot), 1e-5, "axis " + std::to_string(axis));
    }
}

// ---------------------------------------------------------------------------
// Inverses

TEST(Matrix, AffineInverseMatchesReference)
{
    struct Case {
        const char* name;
        DMat m;
    };
    DMat shear = DIdentity();
    shear[4] = 0.5;   // y adds half to x
    shear[9] = -0.25; // z takes a quarter from y
    shear[12] = 3;
    shear[13] = -1;
    shear[14] = 2;
    DMat rigid = DRotation(0.48, 0.6, 0.64, 1.1);
    rigid[12] = 10;
    rigid[13] = -20;
    rigid[14] = 5;
    // The product with the identity is just the rotation. Scaling its row 0 by 4 and its row 2 by
    // 0.125 brings the determinant to 0.5 and leaves the rows with different lengths.
    DMat scaled = DMul(DRotation(0, 1, 0, -0.7), DIdentity());
    for (int i = 0; i < 3; ++i) {
        scaled[i] *= 4.0;        // row 0 scaled
        scaled[8 + i] *= 0.125;  // row 2 scaled
    }
    scaled[12] = -3;
    DMat mirror = DIdentity();
    // Flips y, so the determinant is -1 and a lost sign would show.
    mirror[5] = -1;
    mirror[14] = 1;
    const Case cases[] = {
        {"identity", DIdentity()}, {"rigid", rigid}, {"scaled", scaled}, {"shear", shear}, {"mirror", mirror},
    };
    for (const Case& c : cases) {
        const Matrix m = FromD(c.m);
        // The reference is computed from the rounded floats and not from c.m, so the rounding done
        // by FromD does not count as an error of the inverse.
        const DMat md = ToD(m);
        const DMat expected = DInverse(md);
        const double det = DDet3(md);

        Matrix out;
        const float d1 = m.GetInverseAffine(out);
        // The tolerance scales with the determinant, so it asks for the same relative accuracy in
        // each case.
        EXPECT_NEAR(d1, det, 1e-6 * std::fabs(det)) << c.name;
        ExpectMatrixNear(out, expected, 1e-5, c.name);

        Matrix inPlace = m;
        const float d2 = inPlace.InvertAffine();
        // Exact, as are the element comparisons below: inverting in place must give the same bits
        // as inverting into another matrix.
        EXPECT_EQ(d1, d2) << c.name;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(inPlace.m[i], out.m[i]) << c.name << " " << i;
        }

        Matrix alias = m;
        alias.GetInverseAffine(alias);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(alias.m[i], out.m[i]) << c.name << " " << i;
        }
    }
}

TEST(Matrix, SingularAffineInverseReturnsZeroAndKeepsOrCopies)
{
    // Singular because row 1 of the 3x3 part is zero.
    const Matrix zeroRow = [] {
        Matrix m = Filled(1, 1);
        m.m[4] = m.m[5] = m.m[6] = 0.0f;
        return m;
    }();
    // Singular because rows 0 and 1 are equal. The numbers are small integers, so the terms of the
    // determinant cancel to exactly 0.
    const Matrix equalRows = [] {
        Matrix m;
        m.SetTranslationXYZ(4, 5, 6);
        m.m[0] = 1, m.m[1] = 2, m.m[2] = 3;
        m.m[4] = 1, m.m[5] = 2, m.m[6] = 3;
        return m;
    }();
    for (const Matrix& singular : {zeroRow, equalRows}) {
        Matrix m = singular;
        // A return of 0 is the only sign of failure, and the matrix must then be left as it was.
        EXPECT_EQ(m.InvertAffine(), 0.0f);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(m.m[i], singular.m[i]);
        }
        // Filled with 100 first, so the checks can tell a copied source from an output that was
        // not touched.
        Matrix out = Filled(100, 0);
        EXPECT_EQ(singular.GetInverseAffine(out), 0.0f);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out.m[i], singular.m[i]);
        }
    }
}

TEST(Matrix, RigidInverseTransposesRotationAndUndoesTranslation)
{
    const double axes[][3] = {{1, 0, 0}, {0.48, 0.6, 0.64}, {0, -0.6, 0.8}};
    for (const auto& axis : axes) {
        // The axes are unit vectors, as DRotation needs: 0.48, 0.6 and 0.64 have squares that add
        // up to 1.
        DMat d = DRotation(axis[0], axis[1], axis[2], 2.2);
        d[12] = 3, d[13] = -7, d[14] = 12;
        const Matrix m = FromD(d);
        Matrix inv;
        m.GetInverseRigid(inv);
        ExpectMatrixNear(inv, DInverse(ToD(m)), 1e-5);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The rotation is undone by a transposition, which only moves numbers, so these
                // elements must match exactly. Only the translation row takes arithmetic and is
                // left to the tolerance above.
                EXPECT_EQ(inv.m[4 * r + c], m.m[4 * c + r]);
            }
        }
        Matrix alias = m;
        // In place, an element must be saved before its mirror image overwrites it.
        alias.GetInverseRigid(alias);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(alias.m[i], inv.m[i]);
        }
    }
}

TEST(Matrix, DumpWritesTitleAndFourRows)
{
    VaskTest::RecordingSink sink;
    Matrix m;
    m.SetTranslationXYZ(1.5f, -22.25f, 1234.5f);
    m.Dump("World", sink);
    // Without a title no title line is written, so the two dumps give 5 + 4 = 9 lines.
    m.Dump(nullptr, sink);
    // Numbers are left-aligned in six characters with a blank between them. Longer ones such as
    // 1234.500 are written whole and push the rest of the row to the right.
    const std::vector<std::string> expected = {
        "World :",
        "1.000  0.000  0.000  0.000 ",
        "0.000  1.000  0.000  0.000 ",
        "0.000  0.000  1.000  0.000 ",
        "1.500  -22.250 1234.500 1.000 ",
        "1.000  0.000  0.000  0.000 ",
        "0.000  1.000  0.000  0.000 ",
        "0.000  0.000  1.000  0.000 ",
        "1.500  -22.250 1234.500 1.000 ",
    };
    EXPECT_EQ(sink.lines, expected);
}

// ---------------------------------------------------------------------------
// Quaternion conversions

struct AxisAngleCase {
    const char* name;
    double ax, ay, az, angle;
};

// Unit axes and angles that reach every branch of the matrix conversion:
// positive trace, and each of x, y, z as the largest diagonal element.
const AxisAngleCase ROTATIONS[] = {
    {"identity", 1, 0, 0, 0},
    {"small about z", 0, 0, 1, 0.25},
    {"oblique", 0.48, 0.6, 0.64, 1.3},
    {"negative oblique", -0.6, 0, 0.8, -2.0},
    {"half turn x", 1, 0, 0, PI},
    {"half turn y", 0, 1, 0, PI},
    {"half turn z", 0, 0, 1, PI},
    {"near half turn x", 0.8, 0.6, 0, 3.0},
    {"near half turn y", 0, 0.96, 0.28, -3.0},
    {"near half turn z", 0.28, 0, 0.96, 2.9},
};

TEST(Quaternion, ToMatrixMatchesAxisRotationBothConventions)
{
    for (const AxisAngleCase& c : ROTATIONS) {
        const Quaternion q = AxisAngle(float(c.angle), float(c.ax), float(c.ay), float(c.az));
        const DMat expected = DRotation(c.ax, c.ay, c.az, c.angle);
        // Starts out with values that fit no rotation, so elements ToMatrix fails to write,
        // including the last row and column, are noticed.
        Matrix m = Filled(7, 1);
        q.ToMatrix(m);
        ExpectMatrixNear(m, expected, 3e-7, c.name);

        Matrix t = Filled(7, 1);
        q.ToMatrixTransposed(t);
        DMat transposed = expected;
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                transposed[4 * r + col] = expected[4 * col + r];
            }
        }
        ExpectMatrixNear(t, transposed, 3e-7, c.name);

        Matrix fromAxis;
        fromAxis.SetRotationAxis(Vec3{float(c.ax), float(c.ay), float(c.az)}, float(c.angle));
        // Both sides are float results with their own rounding, hence the slightly wider
        // tolerance.
        ExpectMatrixNear(m, ToD(fromAxis), 5e-7, c.name);
    }
}

TEST(Quaternion, FromMatrixRecoversTheRotationOnEveryPath)
{
    for (const AxisAngleCase& c : ROTATIONS) {
        const DQuat expected = DAxisAngle(c.ax, c.ay, c.az, c.angle);
        // From a matrix built without quaternions.
        const Matrix m = FromD(DRotation(c.ax, c.ay, c.az, c.angle));
        Quaternion q{};
        q.FromMatrix(m);
        // The sign is left open because a matrix cannot tell q from -q, and for half turns w is
        // about 0 and settles nothing.
        ExpectSameRotation(q, expected, 3e-7, c.name);

        DMat t = ToD(m);
        for (int r = 0; r < 3; ++r) {
            // Starts right of the diagonal so that each pair is swapped once; a full loop would
            // swap it back.
            for (int col = r + 1; col < 3; ++col) {
                std::swap(t[4 * r + col], t[4 * col + r]);
            }
        }
        Quaternion qt{};
        qt.FromMatrixTransposed(FromD(t));
        ExpectSameRotation(qt, expected, 3e-7, c.name);

        // Round trip through ToMatrix.
        const Quaternion source = AxisAngle(float(c.angle), float(c.ax), float(c.ay), float(c.az));
        Matrix back;
        source.ToMatrix(back);
        Quaternion again{};
        again.FromMatrix(back);
        // The quaternion is compared with its own source here, not with the reference, so this
        // covers ToMatrix and FromMatrix as a pair.
        ExpectSameRotation(again, DQuat{source.x, source.y, source.z, source.w}, 3e-7, c.name);
    }
}

TEST(Quaternion, ToAxisAngleRecoversAxisAndAngle)
{
    struct Case {
        const char* name;
        Quaternion q;
        double angle;
        Vec3 axis;
        double tolerance;  // of the angle
    };
    // Sine and cosine of half the angle, so the cases built from them describe a turn by 1.2.
    const float s = std::sin(0.6f), co = std::cos(0.6f);
    // Doubling all four components must not change the answer. Negative w is kept as a long turn:
    // (0, 0, -s, -co) has the half angle pi - 0.6, which gives 2 * (pi - 0.6) about -z. Where no
    // axis can be taken, (1, 0, 0) is returned.
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, 0.0, {1, 0, 0}, 0},
        {"oblique", {0.48f * s, 0.6f * s, 0.64f * s, co}, 1.2, {0.48f, 0.6f, 0.64f}, 2e-6},
        {"not unit", {2 * 0.48f * s, 2 * 0.6f * s, 2 * 0.64f * s, 2 * co}, 1.2, {0.48f, 0.6f, 0.64f}, 2e-6},
        {"half turn", {0, 1, 0, 0}, PI, {0, 1, 0}, 2e-6},
        {"negative w", {0, 0, -s, -co}, 2 * (PI - 0.6), {0, 0, -1}, 2e-6},
        // sin (angle / 2) below 0.001: no axis is taken from it.
        {"below axis threshold", {0, std::sin(0.00075f), 0, std::cos(0.00075f)}, 0.0015, {1, 0, 0}, 2e-4},
    };
    for (const Case& c : cases) {
        float angle = -1;
        Vec3 axis{};
        c.q.ToAxisAngle(angle, axis);
        EXPECT_NEAR(angle, c.angle, c.tolerance) << c.name;
        ExpectVecNear(axis, c.axis.x, c.axis.y, c.axis.z, 2e-6, c.name);
        float a2, x, y, z;
        c.q.ToAxisAngle(a2, x, y, z);
        // The overload with separate floats has to match the Vec3 one exactly.
        EXPECT_EQ(a2, angle);
        EXPECT_EQ(x, axis.x);
        EXPECT_EQ(y, axis.y);
        EXPECT_EQ(z, axis.z);
    }
}

TEST(Quaternion, EulerAnglesRoundTripAndMatchRotationOrder)
{
    struct Case {
        double ax, ay, az;
    };
    // The angle ax is the middle one of the three turns and stays within a quarter turn either
    // way. Beyond that, a second set of angles describes the same rotation and the round trip
    // would not return the input.
    const Case cases[] = {
        {0, 0, 0}, {0.3, 0, 0}, {0, -1.2, 0}, {0, 0, 2.5}, {0.4, -1.1, 2.0}, {-1.4, 3.0, -3.0}, {1.5, 0.2, 0.1},
    };
    for (const Case& c : cases) {
        Quaternion q{};
        q.FromEulerAngles(float(c.ax), float(c.ay), float(c.az));
        // M = Y (ay) * X (ax) * Z (az) in the row-vector convention.
        const DMat expected = DMul(DMul(DRotation(0, 1, 0, c.ay), DRotation(1, 0, 0, c.ax)), DRotation(0, 0, 1, c.az));
        Matrix m;
        q.ToMatrix(m);
        ExpectMatrixNear(m, expected, 5e-7);

        // None of the cases uses 9, so an angle that is not written fails its check.
        float ax = 9, ay = 9, az = 9;
        EXPECT_TRUE(q.ToEulerAngles(&ax, &ay, &az));
        EXPECT_NEAR(ax, c.ax, 1e-5);
        EXPECT_NEAR(ay, c.ay, 1e-5);
        EXPECT_NEAR(az, c.az, 1e-5);
        // Angles the caller does not want may be passed as null.
        EXPECT_TRUE(q.ToEulerAngles(nullptr, &ay, nullptr));
    }
}

TEST(Quaternion, EulerAnglesInGimbalLockReturnFalse)
{
    struct Case {
        Quaternion q;  // rows of the rotation are exact: m12 = +1 or -1
        float ax, az;
    };
    // With ax at a quarter turn the y and z turns share one axis, so only their combination is
    // defined. The rule is to set ay to 0 and give the whole of it to az.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, PIF / 2, std::atan2(1.0f, 0.0f)},
        {{-0.5f, 0.5f, -0.5f, 0.5f}, -PIF / 2, -std::atan2(1.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        float ax = 9, ay = 9, az = 9;
        EXPECT_FALSE(c.q.ToEulerAngles(&ax, &ay, &az));
        // Exact, because the rotation elements of these quaternions are exact.
        EXPECT_EQ(ax, c.ax);
        EXPECT_EQ(ay, 0.0f);
        EXPECT_EQ(az, c.az);
        // The angles still describe the rotation.
        const DMat rebuilt = DMul(DMul(DRotation(0, 1, 0, ay), DRotation(1, 0, 0, ax)), DRotation(0, 0, 1, az));
        Matrix m;
        c.q.ToMatrix(m);
        ExpectMatrixNear(m, rebuilt, 1e-6);
        // The return value still tells of the lock when no angle is asked for.
        EXPECT_FALSE(c.q.ToEulerAngles(nullptr, nullptr, nullptr));
    }
}

TEST(Quaternion, HamiltonProductComposesRotations)
{
    // p (x) q rotates by q first, then p: its matrix is M(q) * M(p).
    const Quaternion p = AxisAngle(0.7f, 0.0f, 0.6f, 0.8f);
    const Quaternion q = AxisAngle(-1.9f, 1.0f, 0.0f, 0.0f);
    Quaternion pq;
    Quaternion::Multiply(pq, p, q);
    Matrix mp, mq, mpq;
    p.ToMatrix(mp);
    q.ToMatrix(mq);
    pq.ToMatrix(mpq);
    // The factors are in the reverse order of the quaternion product, since a row vector meets the
    // left matrix first.
    ExpectMatrixNear(mpq, DMul(ToD(mq), ToD(mp)), 5e-7);

    Quaternion alias = p;
    Quaternion::Multiply(alias, alias, q);
    // The tolerance is 0: writing over an operand must not change the result at all.
    ExpectQuatNear(alias, DQuat{pq.x, pq.y, pq.z, pq.w}, 0);
}

// ---------------------------------------------------------------------------
// Interpolation

TEST(Quaternion, SlerpFollowsTheShorterArc)
{
    struct Case {
        const char* name;
        double theta;  // b is the rotation by theta about the axis
        bool negate;   // b given as -b (same rotation, other hemisphere)
        double t;
    };
    const Case cases[] = {
        {"quarter", PI / 2, false, 0.5},
        {"quarter negated", PI / 2, true, 0.5},
        {"wide", 2.8, false, 0.25},
        {"wide negated", 2.8, true, 0.75},
        {"end", 1.0, false, 1.0},
        {"start", 1.0, true, 0.0},
        {"beyond", 1.0, false, 1.5},
    };
    const double ax = 0.48, ay = 0.6, az = 0.64;
    for (const Case& c : cases) {
        const Quaternion a{0, 0, 0, 1};
        Quaternion b = AxisAngle(float(c.theta), float(ax), float(ay), float(az));
        if (c.negate) {
            // Negating b puts it in the other hemisphere from a, so Slerp has to turn it back to
            // follow the short arc.
            b = Quaternion{-b.x, -b.y, -b.z, -b.w};
        }
        Quaternion out;
        Quaternion::Slerp(out, a, b, float(c.t));
        // As a is the identity, the result is the same turn with its angle scaled: for theta 2.8
        // and t 0.75 that is 2.1. At t = 1.5 the motion simply continues past b, to 1.5.
        const DQuat expected = DAxisAngle(ax, ay, az, c.t * c.theta);
        // The sign is checked too, so the result must stay on the side of a even where b was
        // negated.
        ExpectQuatNear(out, expected, 1e-6, c.name);
    }
}

TEST(Quaternion, SlerpBlendsLinearlyWhenNearlyEqualOrOpposite)
{
    const Quaternion q = AxisAngle(1.1f, 0.0f, 0.6f, 0.8f);
    const Quaternion minus{-q.x, -q.y, -q.z, -q.w};
    for (float t : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
        Quaternion out;
        Quaternion::Slerp(out, q, minus, t);
        // After the flip both ends are the same quaternion and the arc is zero, so a division by
        // its sine would give NaN.
        ExpectQuatNear(out, DQuat{q.x, q.y, q.z, q.w}, 1e-7, "q and -q");
    }

    // Nearly equal: a linear blend of the two.
    const Quaternion a{0, 0, 0, 1};
    const Quaternion b{0.0005f, 0, 0, std::sqrt(1.0f - 0.0005f * 0.0005f)};
    // Guards the premise of the test: the two are close enough for the linear branch. One minus
    // the dot product is about 1.25e-7.
    ASSERT_LT(1.0f - (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w), 0.000001f);
    Quaternion out;
    Quaternion::Slerp(out, a, b, 0.3f);
    // Equal to the plain blend to the last bit, so the result is not brought back to unit length.
    EXPECT_EQ(out.x, 0.3f * 0.0005f);
    EXPECT_EQ(out.w, (1.0f - 0.3f) * 1.0f + 0.3f * b.w);
}

TEST(Quaternion, SlerpNoFlipTakesTheLongWayAndStaysFinite)
{
    const double ax = 0.0, ay = 0.6, az = 0.8, theta = 1.0;
    const Quaternion a{0, 0, 0, 1};
    const Quaternion q = AxisAngle(float(theta), float(ax), float(ay), float(az));
    const Quaternion b{-q.x, -q.y, -q.z, -q.w};  // the rotation by 2 pi - theta about -axis
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        Quaternion out;
        Quaternion::SlerpNoFlip(out, a, b, float(t));
        // For theta = 1 the way to -q is a turn by 2 pi - 1, about 5.28, around the opposite axis;
        // Slerp would turn by 1 instead.
        ExpectQuatNear(out, DAxisAngle(-ax, -ay, -az, t * (2 * PI - theta)), 1e-6, "long way");
    }

    // Equal inputs whose dot product rounds above 1 still blend.
    const Quaternion u{0.5f, 0.5f, 0.5f, 0.500000119f};
    // Guards the premise: rounding has to push the dot product past 1, where the arc cosine has no
    // value and would return NaN.
    ASSERT_GT(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w, 1.0f);
    Quaternion out;
    Quaternion::SlerpNoFlip(out, u, u, 0.5f);
    ExpectQuatNear(out, DQuat{u.x, u.y, u.z, u.w}, 1e-7, "equal");
    Quaternion::SlerpSpin(out, u, u, 0.5f, 0);
    ExpectQuatNear(out, DQuat{u.x, u.y, u.z, u.w}, 1e-7, "equal spin");
}

TEST(Quaternion, SlerpArcHandlesOppositeQuaternions)
{
    const Quaternion a = AxisAngle(0.9f, 0.6f, 0.0f, 0.8f);
    const Quaternion b{-a.x, -a.y, -a.z, -a.w};
    // Perpendicular to a and as long as a. Between opposite quaternions there is no single
    // shortest arc, and p settles the plane the arc runs in.
    const Quaternion p{-a.y, a.x, -a.w, a.z};

    Quaternion out;
    Quaternion::SlerpArc(out, a, b, 0.0f);
    ExpectQuatNear(out, DQuat{a.x, a.y, a.z, a.w}, 0, "t = 0");
    Quaternion::SlerpArc(out, a, b, 1.0f);
    ExpectQuatNear(out, DQuat{p.x, p.y, p.z, p.w}, 0, "t = 1");
    Quaternion::SlerpArc(out, a, b, 0.5f);
    // Halfway along the quarter circle from a to p both weights are sin(pi / 4) = sqrt(0.5).
    const double h = std::sqrt(0.5);
    ExpectQuatNear(out, DQuat{h * (a.x + p.x), h * (a.y + p.y), h * (a.z + p.z), h * (a.w + p.w)}, 2e-7, "t = 0.5");

    // Not opposite: the plain arc without choosing the shorter one.
    const Quaternion id{0, 0, 0, 1};
    const Quaternion far = AxisAngle(1.0f, 0.0f, 0.0f, 1.0f);
    const Quaternion farNeg{-far.x, -far.y, -far.z, -far.w};
    Quaternion::SlerpArc(out, id, farNeg, 0.4f);
    // The negated end is kept as given, so the blend covers 2 pi - 1 about -z instead of 1 about
    // +z.
    ExpectQuatNear(out, DAxisAngle(0, 0, -1, 0.4 * (2 * PI - 1.0)), 1e-6, "long arc");
    Quaternion::SlerpArc(out, id, id, 0.4f);
    ExpectQuatNear(out, DQuat{0, 0, 0, 1}, 1e-7, "equal");
}

TEST(Quaternion, SlerpSpinAddsHalfTurns)
{
    const Quaternion a{0, 0, 0, 1};
    const double theta = 1.2;
    const Quaternion b = AxisAngle(float(theta), 1.0f, 0.0f, 0.0f);
    struct Case {
        int spins;
        double t;
    };
    // Covers no spin, a spin at its end, and a negative count, which winds the other way.
    const Case cases[] = {{0, 0.5}, {1, 0.5}, {2, 0.25}, {2, 1.0}, {-1, 0.3}};
    for (const Case& c : cases) {
        Quaternion out;
        Quaternion::SlerpSpin(out, a, b, float(c.t), c.spins);
        // Each spin adds pi to the quaternion arc, a full turn of rotation.
        const double phase = c.t * (theta / 2 + c.spins * PI);
        ExpectQuatNear(out, DQuat{std::sin(phase), 0, 0, std::cos(phase)}, 2e-6,
                       "spins " + std::to_string(c.spins) + " t " + std::to_string(c.t));
    }
}

TEST(Quaternion, SquadOfRotationsAboutOneAxis)
{
    // With all four keys about one axis, every blend stays on it and the
    // angles blend linearly.
    const double keys[4] = {0.2, 0.9, 1.6, 2.4};  // q1, a, b, q2
    Quaternion q[4];
    for (int i = 0; i < 4; ++i) {
        q[i] = AxisAngle(float(keys[i]), 0.0f, 1.0f, 0.0f);
    }
    for (double t : {0.0, 0.25, 0.5, 0.8, 1.0}) {
        Quaternion out;
        Quaternion::Squad(out, q[0], q[1], q[2], q[3], float(t));
        // Squad blends q1 with q2, blends a with b, and then blends the two results by 2t(1 - t).
        // At t = 0.5 that is 1.3 and 1.25 with weight 0.5, so 1.275. At t = 0 and t = 1 the weight
        // is 0 and the ends are met exactly.
        const double outer = keys[0] + t * (keys[3] - keys[0]);
        const double inner = keys[1] + t * (keys[2] - keys[1]);
        const double s = 2 * t * (1 - t);
        ExpectQuatNear(out, DAxisAngle(0, 1, 0, outer + s * (inner - outer)), 1e-6, "t " + std::to_string(t));
    }
}

TEST(Quaternion, LogRelativeGivesHalfAngleAlongAxis)
{
    struct Case {
        const char* name;
        double from, to;
        float scale;  // of p
        double half;  // half of the relative angle, taken the short way
    };
    // Going from 0.3 to 1.5 gives (1.5 - 0.3) / 2 = 0.6. A turn by 4 has the half angle 2, whose
    // cosine is negative, so the short way is used: 2 - pi, about -1.14.
    const Case cases[] = {
        {"forward", 0.3, 1.5, 1.0f, 0.6},
        {"backward", 1.0, -0.4, 1.0f, -0.7},
        // The inverse of p carries 1 / |p| into v, the cosine does not.
        {"p not unit", 0.3, 1.5, 2.0f, std::atan(0.5 * std::tan(0.6))},
        {"equal", 0.8, 0.8, 1.0f, 0.0},
        {"beyond a half turn", 0.0, 4.0, 1.0f, 2.0 - PI},
    };
    const double ax = 0.48, ay = 0.6, az = 0.64;
    for (const Case& c : cases) {
        Quaternion p = AxisAngle(float(c.from), float(ax), float(ay), float(az));
        p = Quaternion{p.x * c.scale, p.y * c.scale, p.z * c.scale, p.w * c.scale};
        const Quaternion q = AxisAngle(float(c.to), float(ax), float(ay), float(az));
        // Filled with 9 to show that each component is written, w with exactly 0.
        Quaternion out{9, 9, 9, 9};
        Quaternion::LogRelative(out, p, q);
        ExpectQuatNear(out, DQuat{ax * c.half, ay * c.half, az * c.half, 0}, 2e-6, c.name);
        EXPECT_EQ(out.w, 0.0f);
    }

    // A relative half turn with a zero cosine: pi / 2 along the axis.
    Quaternion out;
    // The cosine is 0 here, so an angle taken from sine divided by cosine would divide by zero.
    Quaternion::LogRelative(out, Quaternion{0, 0, 0, 1}, Quaternion{1, 0, 0, 0});
    ExpectQuatNear(out, DQuat{PI / 2, 0, 0, 0}, 1e-7, "zero cosine");
}

TEST(Quaternion, SquadTurnsFollowsSeveralTurns)
{
    struct Case {
        const char* name;
        double angle;  // total turn about y from q1 to q2
    };
    const Case cases[] = {{"two turns", 4 * PI}, {"one and a half turns", 3 * PI}, {"three turns", 6 * PI}};
    const Vec3 axis{0, 1, 0};
    for (const Case& c : cases) {
        const Quaternion q1{0, 0, 0, 1};
        // Whole turns leave q2 at the identity or its negative, so the two keys alone cannot tell
        // how far to turn. That is why the total angle and the axis are passed separately.
        const Quaternion q2 = AxisAngle(float(c.angle), 0.0f, 1.0f, 0.0f);
        for (int i = 0; i <= 16; ++i) {
            const double t = i / 16.0;
            Quaternion out;
            // The inner control points repeat the end keys, which makes the expected motion an
            // even turn by angle * t.
            Quaternion::SquadTurns(out, axis, float(c.angle), q1, q1, q2, q2, float(t));
            // Only the rotation is compared, since the sign of the quaternion may change along
            // several turns.
            ExpectSameRotation(out, DAxisAngle(0, 1, 0, c.angle * t), 5e-6,
                               std::string(c.name) + " t " + std::to_string(t));
        }
    }

    // Less than one turn: plain Squad.
    const Quaternion a = AxisAngle(0.3f, 1, 0, 0), b = AxisAngle(0.9f, 0, 1, 0);
    const Quaternion c = AxisAngle(1.4f, 0, 0, 1), d = AxisAngle(2.0f, 0.6f, 0.8f, 0);
    Quaternion turns, squad;
    // An angle of 6 is just under 2 pi, about 6.28, so the axis and the angle must have no effect
    // and the result must equal that of Squad exactly.
    Quaternion::SquadTurns(turns, axis, 6.0f, a, b, c, d, 0.35f);
    Quaternion::Squad(squad, a, b, c, d, 0.35f);
    ExpectQuatNear(turns, DQuat{squad.x, squad.y, squad.z, squad.w}, 0, "under one turn");
}

TEST(Quaternion, SquadTurnsEndsForAnyAngle)
{
    // Angles for which counting half turns by subtraction never finishes. A
    // huge angle is a whole number of turns (the rest of l / 2 is 0): the
    // start rotation. An infinite one has no rotation: every component NaN.
    const Quaternion q{0, 0, 0, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float angle;
        Quaternion expected;
    };
    // In float, 1e30 - pi rounds back to 1e30, so a loop that subtracts half turns would make no
    // progress; infinity behaves the same way.
    const Case cases[] = {{1e30f, q}, {std::numeric_limits<float>::infinity(), Quaternion{nan, nan, nan, nan}}};
    for (const Case& c : cases) {
        Quaternion out{};
        Quaternion::SquadTurns(out, Vec3{0, 1, 0}, c.angle, q, q, q, q, 0.75f);
        const float got[4] = {out.x, out.y, out.z, out.w};
        const float expected[4] = {c.expected.x, c.expected.y, c.expected.z, c.expected.w};
        for (int i = 0; i < 4; ++i) {
            // NaN is unequal even to itself, so it needs its own test instead of EXPECT_EQ.
            if (std::isnan(expected[i]))
                EXPECT_TRUE(std::isnan(got[i])) << c.angle << " component " << i;
            else
                EXPECT_EQ(got[i], expected[i]) << c.angle << " component " << i;
        }
    }
}

}  // namespace
