#pragma once
// Helpers of the math and bounding box tests: pi in double precision and a
// vector compared within a tolerance.
#include "Core/Math.h"

#include <gtest/gtest.h>

#include <string>

namespace MathTest {

constexpr double PI = 3.14159265358979323846;

inline void ExpectVecNear(const Vask::Vec3& v, double x, double y, double z, double tolerance,
                          const std::string& what = "")
{
    EXPECT_NEAR(v.x, x, tolerance) << what;
    EXPECT_NEAR(v.y, y, tolerance) << what;
    EXPECT_NEAR(v.z, z, tolerance) << what;
}

}  // namespace MathTest
