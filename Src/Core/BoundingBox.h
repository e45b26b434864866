#pragma once
// Axis-aligned boxes and the segment tests that work in the ground plane.

#include "Core/Math.h"

#include <algorithm>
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

// Whether two boxes overlap, touching faces included.
inline bool BoxesTouch(const BoundingBox& a, const BoundingBox& b)
{
    return !(a.min.x > b.max.x || b.min.x > a.max.x || a.min.y > b.max.y || b.min.y > a.max.y || a.min.z > b.max.z ||
             b.min.z > a.max.z);
}

inline bool BoxContains(const BoundingBox& box, const Vec3& p)
{
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
           p.z <= box.max.z;
}

// The box grown to take in a point, or another box.
inline void BoxTakeIn(BoundingBox& box, const Vec3& p)
{
    box.min = Vec3{std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = Vec3{std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

inline void BoxTakeIn(BoundingBox& box, const BoundingBox& other)
{
    box.min = Vec3{std::min(box.min.x, other.min.x), std::min(box.min.y, other.min.y), std::min(box.min.z, other.min.z)};
    box.max = Vec3{std::max(box.max.x, other.max.x), std::max(box.max.y, other.max.y), std::max(box.max.z, other.max.z)};
}

inline Vec3 BoxCentre(const BoundingBox& box)
{
    return Vec3{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f};
}

// Whether the segment from start to end meets the upright cylinder whose axis
// runs vertically through base, from base.y up to base.y + height. The only
// vertical test is that the segment is not wholly below or wholly above it.
bool SegmentHitsUprightCylinder(const Vec3& start, const Vec3& end, const Vec3& base, float radius, float height);

// Whether the segment of centre m and half vector h meets the box of centre c
// and half extents e (faces included): no box axis and no cross product of h
// with a box axis separates them.
bool SegmentMeetsBox(const Vec3& m, const Vec3& h, const Vec3& c, const Vec3& e);

// The parameters t in [0, 1] at which start + t * delta crosses the edges of
// the box's rectangle in the x-z plane (edges x = min.x, x = max.x, z = min.z,
// z = max.z in that order; a corner counts on both its edges). Returns 0 when
// both ends lie inside. With params null, returns 1 at the first crossing;
// otherwise stores at most max parameters and returns their number.
int32_t IntersectSegmentRectXZ(const Vec3& start, const Vec3& delta, const BoundingBox& box, float* params,
                               int32_t max);

}  // namespace Vask
