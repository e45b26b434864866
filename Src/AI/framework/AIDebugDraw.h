#pragma once
// Direction markers of the AI's debug views, drawn with the render server's
// immediate lines: a line with a small four-sided arrowhead at its end. The
// caller sets view, projection and the other device states.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

// Four cyan lines from the corners (+-1, +-1, 0) to the tip (0, 0, 1), in
// the current world transform.
void DrawAIDebugArrowhead();
// A line from the point along ten times the direction, in the colour, and
// the arrowhead at its end pointing along the direction. The world
// transform is identity afterwards. A zero direction draws no arrowhead.
void DrawAIDebugDirection(const Vec3& from, const Vec3& direction, uint32_t colour);

}  // namespace Vask
