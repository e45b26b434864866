#pragma once
// The test level as a test fixture.
#include "TestLevel.h"

#include <gtest/gtest.h>

namespace PhysicsTest {

class PhysicsLevel : public TestLevel, public ::testing::Test {};

}  // namespace PhysicsTest
