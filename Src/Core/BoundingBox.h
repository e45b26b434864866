#pragma once
// Axis-aligned boxes and the segment tests that work in the ground plane.

#include "Core/Math.h"

#include <cstdint>

namespace Vask {

struct BoundingBox {
    Vec3 min;
    Vec3 max;

    void CopyFrom(const BoundingBox& box)
    {
        min = box.min;
        max = box.max;
    }
};

static_assert(sizeof(BoundingBox) == 24 && std::is_trivially_copyable_v<BoundingBox> &&
              std::is_standard_layout_v<BoundingBox>);

// Whether the segment from start to end meets the upright cylinder whose axis
// runs vertically through base, from base.y up to base.y + height. The only
// vertical test is that the segment is not wholly below or wholly above it.
bool SegmentHitsUprightCylinder(const Vec3& start, const Vec3& end, const Vec3& base, float radius, float height);

// The parameters t in [0, 1] at which start + t * delta crosses the edges of
// the box's rectangle in the x-z plane (edges x = min.x, x = max.x, z = min.z,
// z = max.z in that order; a corner counts on both its edges). Returns 0 when
// both ends lie inside. With params null, returns 1 at the first crossing;
// otherwise stores at most max parameters and returns their number.
int32_t IntersectSegmentRectXZ(const Vec3& start, const Vec3& delta, const BoundingBox& box, float* params,
                               int32_t max);

}  // namespace Vask
