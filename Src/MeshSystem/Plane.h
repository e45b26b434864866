#pragma once
// A plane {p : normal . p + d = 0}; the signed distance of a point p is
// normal . p + d.
#include "Core/Math.h"

namespace Vask {

struct Plane {
    Vec3 normal = {0.0f, 0.0f, 1.0f};
    float d = 0.0f;

    float Distance(const Vec3& p) const { return normal.Dot(p) + d; }
    // 1 above the plane, 2 below, 0 on it.
    int ClassifyPoint(const Vec3& p) const
    {
        const float s = Distance(p);
        return s > 0.0f ? 1 : (s < 0.0f ? 2 : 0);
    }

    // Where the segment p0 -> p1 crosses the plane: p0 + t (p1 - p0). False
    // when the segment is within 0.0001 of parallel to it.
    bool IntersectSegment(const Vec3& p0, const Vec3& p1, float& t) const
    {
        const Vec3 delta{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const float den = -normal.Dot(delta);
        if (den <= 0.0001f && den >= -0.0001f)
            return false;
        t = (normal.Dot(p0) + d) / den;
        return true;
    }
};

}  // namespace Vask
