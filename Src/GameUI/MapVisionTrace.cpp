#include "GameUI/MapVisionTrace.h"

#include "Game/level/LevelMap.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The gathered box reaches this much beyond a field, so that a rim point
// rounded past the field's range still finds its walls.
constexpr float MAP_VISION_MARGIN = 1.0f;

}  // namespace

void MapVisionTrace::Reset()
{
    m_aWalls.clear();
    m_pMap = nullptr;
}

bool MapVisionTrace::Covers(const LevelMap& map, float minX, float minZ, float maxX, float maxZ) const
{
    return m_pMap == &map && minX >= m_fMinX && minZ >= m_fMinZ && maxX <= m_fMaxX && maxZ <= m_fMaxZ;
}

void MapVisionTrace::Gather(const LevelMap& map, float minX, float minZ, float maxX, float maxZ)
{
    // Every segment of the lines whose box meets the box: a line's last
    // point joins its first when it is closed or has two points.
    m_aWalls.clear();
    const int32_t lines = map.GetLineCount();
    for (int32_t k = 0; k < lines; ++k) {
        const LevelMapShape& line = map.GetLine(k);
        const size_t n = line.points.size();
        const bool closed = (line.flags & LEVEL_MAP_LINE_CLOSED) || n == 2;
        for (size_t i = 0; i + 1 < n + (closed && n > 2 ? 1 : 0); ++i) {
            const Vec3& p = line.points[i];
            const Vec3& q = line.points[(i + 1) % n];
            if (std::max(p.x, q.x) < minX || std::min(p.x, q.x) > maxX || std::max(p.z, q.z) < minZ ||
                std::min(p.z, q.z) > maxZ)
                continue;
            m_aWalls.push_back(Wall{p.x, p.z, q.x, q.z});
        }
    }
    m_pMap = &map;
    m_fMinX = minX;
    m_fMinZ = minZ;
    m_fMaxX = maxX;
    m_fMaxZ = maxZ;
    ++m_iGathers;
}

int32_t MapVisionTrace::Trace(const LevelMap& map, bool keep, const Vec3& eye, const Vec3& facing, float range,
                              float angle, float quality, Vec3* out, int32_t capacity)
{
    if (!(range > 0.0f) || !(angle > 0.0f) || capacity < 3 || !std::isfinite(range))
        return 0;
    const float reach = range + MAP_VISION_MARGIN;
    if (!keep || !Covers(map, eye.x - reach, eye.z - reach, eye.x + reach, eye.z + reach)) {
        const float gather = keep ? 2.0f * range + MAP_VISION_MARGIN : reach;
        Gather(map, eye.x - gather, eye.z - gather, eye.x + gather, eye.z + gather);
    }
    const int32_t rays = VisionFanRays(quality, capacity);
    const float base = std::atan2(facing.x, facing.z);
    out[0] = eye;
    for (int32_t i = 0; i < rays; ++i) {
        const float a = VisionFanRayHeading(base, angle, i, rays);
        const float dx = range * std::sin(a);
        const float dz = range * std::cos(a);
        // The nearest crossing of the ray with a gathered wall, seen from
        // above.
        float best = 2.0f;
        for (const Wall& w : m_aWalls)
            best = std::min(best, CrossRaySegment(eye.x, eye.z, dx, dz, w.ax, w.az, w.bx, w.bz));
        const float t = best > 1.0f ? 1.0f : best;
        out[i + 1] = Vec3{eye.x + dx * t, eye.y, eye.z + dz * t};
    }
    if (!keep)
        Reset();
    return rays + 1;
}

}  // namespace Vask
