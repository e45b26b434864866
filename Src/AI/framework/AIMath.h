#pragma once
// The AI's distance between two places of one level.
#include "Core/Math.h"

#include <cmath>

namespace Vask {

// Places whose heights differ by less than this stand on one floor.
inline constexpr float LEVEL_HEIGHT = 30.0f;

// The length of a difference as the AI measures it: on the ground plane
// while the height differs by less than LEVEL_HEIGHT, else in 3-D.
inline float LevelLength(const Vec3& d) { return std::fabs(d.y) < LEVEL_HEIGHT ? HorizontalLength(d) : d.Length(); }
inline float LevelDistance(const Vec3& a, const Vec3& b) { return LevelLength(a - b); }

// A point left at the origin: the AI's "no place given".
inline bool IsZero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

}  // namespace Vask
