#include "Core/BoundingBox.h"

#include <algorithm>
#include <cmath>

namespace Vask {

bool SegmentMeetsBox(const Vec3& m, const Vec3& h, const Vec3& c, const Vec3& e)
{
    const Vec3 d = m - c;
    const Vec3 a{std::fabs(h.x), std::fabs(h.y), std::fabs(h.z)};
    if (std::fabs(d.x) > a.x + e.x || std::fabs(d.y) > a.y + e.y || std::fabs(d.z) > a.z + e.z)
        return false;
    if (std::fabs(h.y * d.z - h.z * d.y) > a.y * e.z + a.z * e.y)
        return false;
    if (std::fabs(h.z * d.x - h.x * d.z) > a.z * e.x + a.x * e.z)
        return false;
    return !(std::fabs(h.x * d.y - h.y * d.x) > a.x * e.y + a.y * e.x);
}

bool SegmentHitsUprightCylinder(const Vec3& start, const Vec3& end, const Vec3& base, float radius, float height)
{
    const float top = base.y + height;
    const float rr = radius * radius;
    Vec3 d = end - start;

    if (d.LengthSquared() < 0.000001f) {
        // A point.
        const float dx = start.x - base.x;
        const float dz = start.z - base.z;
        return dx * dx + dz * dz <= rr && base.y <= start.y && start.y <= top;
    }

    if (start.y < base.y && end.y < base.y) {
        return false;
    }
    if (start.y > top && end.y > top) {
        return false;
    }

    // The point of the horizontal projection nearest the axis. A vertical
    // segment has one horizontal position: its start.
    const float hx = d.x;
    const float hz = d.z;
    const float ox = start.x - base.x;
    const float oz = start.z - base.z;
    const float hh = hx * hx + hz * hz;
    float t = 0.0f;
    if (hh != 0.0f) {
        t = std::clamp(-(ox * hx + oz * hz) / hh, 0.0f, 1.0f);
    }
    const float px = ox + t * hx;
    const float pz = oz + t * hz;
    return px * px + pz * pz <= rr;
}

namespace {

// Crossing of the segment's coordinate u (start su, delta du) with the line
// u = edge, the other coordinate v (start sv, delta dv) having to lie within
// [lo, hi]. Returns whether there is one and its parameter.
bool EdgeCrossing(float su, float du, float sv, float dv, float edge, float lo, float hi, float& t)
{
    if (std::fabs(du) < 0.000001f) {
        // Parallel to the edge: it counts at the start when the start lies on
        // the edge itself (not merely on the edge's line).
        t = 0.0f;
        return std::fabs(su - edge) < 0.000001f && sv >= lo && sv <= hi;
    }
    t = (edge - su) / du;
    if (t < 0.0f || t > 1.0f) {
        return false;
    }
    const float v = sv + t * dv;
    return v >= lo && v <= hi;
}

}  // namespace

int32_t IntersectSegmentRectXZ(const Vec3& start, const Vec3& delta, const BoundingBox& box, float* params,
                               int32_t max)
{
    const float ex = start.x + delta.x;
    const float ez = start.z + delta.z;
    auto inside = [&box](float x, float z) {
        return x >= box.min.x && x <= box.max.x && z >= box.min.z && z <= box.max.z;
    };
    if (inside(start.x, start.z) && inside(ex, ez)) {
        return 0;
    }

    const float loX = std::min(box.min.x, box.max.x);
    const float hiX = std::max(box.min.x, box.max.x);
    const float loZ = std::min(box.min.z, box.max.z);
    const float hiZ = std::max(box.min.z, box.max.z);

    int32_t count = 0;
    for (int edge = 0; edge < 4; ++edge) {
        float t;
        bool hit;
        switch (edge) {
        case 0: hit = EdgeCrossing(start.x, delta.x, start.z, delta.z, box.min.x, loZ, hiZ, t); break;
        case 1: hit = EdgeCrossing(start.x, delta.x, start.z, delta.z, box.max.x, loZ, hiZ, t); break;
        case 2: hit = EdgeCrossing(start.z, delta.z, start.x, delta.x, box.min.z, loX, hiX, t); break;
        default: hit = EdgeCrossing(start.z, delta.z, start.x, delta.x, box.max.z, loX, hiX, t); break;
        }
        if (!hit) {
            continue;
        }
        if (!params) {
            return 1;
        }
        if (count >= max) {
            return count;
        }
        params[count++] = t;
        if (count >= max) {
            return count;
        }
    }
    return count;
}

}  // namespace Vask
