#pragma once
// The test clock counts nanoseconds.
#include <cstdint>

namespace ClockTest {

constexpr int64_t MS = 1000000;

}  // namespace ClockTest
