// The debug printouts of the paths and the path manager.
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "RenderSystem/DebugDraw.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr uint32_t PATH_DEBUG_TEXT = 0xFF000000u;
constexpr uint32_t PATH_DEBUG_LINE = 0xFF00FF00u;
constexpr uint32_t PATH_DEBUG_POINT = 0xFF0000FFu;
constexpr float PATH_DEBUG_RAISE = 5.0f;
constexpr int32_t PATH_DEBUG_SAMPLES = 10;

}  // namespace

// The overlay is optional and adds only the text about the current curve piece; lines and spheres
// are drawn either way. A missing or empty route draws nothing.
void RoutePath::DebugDraw(DebugOverlay* overlay) const
{
    if (!m_pRoute || m_pRoute->Count() == 0)
        return;
    if (overlay) {
        // EndParameter may change the follower it is given, so this const method works on a copy
        // and leaves the path's own state alone.
        PathFollower follower = m_Follower;
        Vec3 p0, p1, p2;
        ControlPoints(follower, p0, p1, p2);
        const float r = EndParameter(follower);
        const float q = 1.0f - r;
        // A cubic Bezier curve with both middle control points on p1, their weights added up to
        // 3rq. At r = 0.5 the weights are 0.125, 0.75 and 0.125, which sum to 1.
        const Vec3 at = p0 * (q * q * q) + p1 * (3.0f * r * q) + p2 * (r * r * r);
        char text[128];
        std::snprintf(text, sizeof(text), "root = %f. |I - v2| = %f", static_cast<double>(r),
                      static_cast<double>(Distance(p1, at)));
        overlay->AddText("Path", text, PATH_DEBUG_TEXT);
    }
    const Vec3 raise{0.0f, PATH_DEBUG_RAISE, 0.0f};
    const int32_t count = m_pRoute->Count();
    for (int32_t i = 1; i < count; ++i)
        DebugDrawLine(PositionAt(i - 1) + raise, PositionAt(i) + raise, PATH_DEBUG_LINE);
    // The loop above leaves out the leg from the last entry back to the first; a single entry has
    // no such leg.
    if (m_bLooped && count > 1)
        DebugDrawLine(PositionAt(count - 1) + raise, PositionAt(0) + raise, PATH_DEBUG_LINE);
    Vec3 samples[PATH_DEBUG_SAMPLES];
    const int32_t sampled = SamplePoints(samples, PATH_DEBUG_SAMPLES);
    for (int32_t i = 0; i < sampled; ++i)
        DebugDrawSphere(samples[i], PATH_DEBUG_POINT, 1.0f);
    if (const Waypoint* target = GetTargetWaypoint())
        DebugDrawSphere(target->position, PATH_DEBUG_POINT, 3.0f);
}

void PathManager::DebugInfo(DebugOverlay& overlay) const
{
    // Each format must hold exactly one %d, because the loop below passes it one int32_t.
    const std::pair<const char*, int32_t> lines[] = {
        {"Static paths: %d", GetStaticPathCount()},
        {"Waiting for paths: %d", m_aQueue.Count()},
        {"Connected paths: %d", m_aRegistered.Count()},
    };
    char text[64];
    for (const auto& [format, value] : lines) {
        std::snprintf(text, sizeof(text), format, value);
        overlay.AddText("PathManager", text, PATH_DEBUG_TEXT);
    }
}

}  // namespace Vask
