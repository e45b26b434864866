/*
 * Pins the exact arithmetic of the Vec3 operators and of the two rotation helpers, using exact
 * comparison because the rounding is part of what is checked.
 */
#include "Collision/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vask::Vec3;

TEST(VectorOps, DivideMultipliesByTheFloatReciprocal)
{
    Vec3 v{2, 4, 6};
    Vec3& result = (v /= 2.0f);
    EXPECT_EQ(&result, &v);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);

    // Once rounded reciprocal, not a division per component.
    Vec3 third{1, 1, 1};
    third /= 3.0f;
    EXPECT_EQ(third.x, 0.33333334f);
    Vec3 ten{10, 10, 10};
    ten /= 3.0f;
    EXPECT_EQ(ten.x, 10.0f * (1.0f / 3.0f));
    EXPECT_NE(ten.x, 10.0f / 3.0f);

    Vec3 zero{1, 0, -1};
    // The reciprocal is infinity, so 1 and -1 give signed infinities while 0 times infinity is
    // NaN.
    zero /= 0.0f;
    EXPECT_EQ(zero.x, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(zero.y));
    EXPECT_EQ(zero.z, -std::numeric_limits<float>::infinity());
}

TEST(VectorOps, AddAndDot)
{
    Vec3 v{1, 2, 3};
    v += Vec3{-1, -2, -3};
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ((Vec3{1, 2, 3}).Dot(Vec3{4, -5, 6}), 12.0f);
}

TEST(VectorOps, RotateByRowsOrColumns)
{
    // Stride 4: a 4x4 matrix or a 3x4 block.
    const float m[12] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
    Vec3 out;
    Vask::RotateRows(out, m, Vec3{1, 0, -1});
    // The fourth value of a row is skipped: 1*1 + 2*0 + 3*-1 = -2.
    EXPECT_EQ(out.x, -2.0f);
    EXPECT_EQ(out.y, -2.0f);
    EXPECT_EQ(out.z, -2.0f);
    Vask::RotateColumns(out, m, Vec3{1, 0, -1});
    EXPECT_EQ(out.x, -6.0f);
    EXPECT_EQ(out.y, -6.0f);
    EXPECT_EQ(out.z, -6.0f);
    // In place.
    Vec3 v{0, 1, 0};
    // The source must be read in full before x is stored; otherwise y would come out as 4*2 + 5*1
    // = 13.
    Vask::RotateRows(v, m, v);
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 5.0f);
    EXPECT_EQ(v.z, 8.0f);
}

}  // namespace
