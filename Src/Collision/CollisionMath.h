#pragma once
// The largest finite float (FLT_MAX), as the tree refit writes it.

namespace Vask::CollisionMath {

inline constexpr float FLOAT_LARGEST = 3.4028235e38f;

}  // namespace Vask::CollisionMath
