// NPCs that fell through the world are put back on the nearest usable
// waypoint under them.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Game/actors/BaseActor.h"

namespace Vask {

namespace {

// Below this height an NPC has fallen through the world; the ray that looks
// for the ground under it spans the same height above.
constexpr float FALLEN_BELOW = -10000.0f;
constexpr float RESCUE_RAY_TOP = 10000.0f;
constexpr Vec3 RESCUE_SEARCH_HALF{150.0f, 500.0f, 150.0f};
constexpr int32_t RESCUE_SEARCH_MOST = 1024;
constexpr float RESCUE_LIFT = 1.0f;
// Runtime flags that make a waypoint no place to stand: blocked, near an
// obstacle, taken.
constexpr uint8_t RESCUE_UNUSABLE_RUNTIME = 0x7;

bool IsRescueWaypoint(const Waypoint* waypoint)
{
    return waypoint && !(waypoint->flags & (WAYPOINT_DOOR | WAYPOINT_CONNECTOR)) &&
           !(waypoint->runtimeFlags & RESCUE_UNUSABLE_RUNTIME) && waypoint->network &&
           waypoint->network->waypoints.Count() > 0;
}

// The actor stands at the point, falling afresh: put back at the fall's
// full speed, the next step of his movement drops him through the floor
// again.
void PutBackOnWaypoint(BaseActor& actor, const Vec3& at)
{
    actor.SetPosition(at, nullptr);
    ActorPhysics& physics = actor.GetActorPhysics();
    physics.m_fFallFactor = physics.m_fLandingFallFactor;
}

}  // namespace

void AIManager::RescueFallenActors()
{
    if (!m_pNavigation)
        return;
    for (int32_t i = 0; i < m_aBrains.Count(); ++i) {
        auto* actor = dynamic_cast<BaseActor*>(static_cast<AIActor*>(m_aBrains[i])->GetGameEntity());
        if (!actor || actor->GetRagdoll() || !(actor->GetModelNode().m_vPosition.y < FALLEN_BELOW))
            continue;
        const Vec3 at = actor->GetModelNode().m_vPosition;
        AIRayHit hit;
        if (!TraceRayRooms(Vec3{at.x, RESCUE_RAY_TOP, at.z}, Vec3{at.x, FALLEN_BELOW, at.z}, AI_RAY_LEVEL_ONLY, -1, -1,
                           &hit))
            continue;
        Waypoint* found = m_pNavigation->FindVisibleWaypoint(hit.point);
        if (!IsRescueWaypoint(found)) {
            // The nearest usable waypoint whose area meets the box about the
            // hit, whether or not its area holds the hit itself: under a roof
            // the ray meets the roof, high above the floors' waypoints.
            found = nullptr;
            Waypoint* near[RESCUE_SEARCH_MOST];
            const BoundingBox box{hit.point - RESCUE_SEARCH_HALF, hit.point + RESCUE_SEARCH_HALF};
            const int32_t count =
                m_pNavigation->QueryWaypoints(box, near, RESCUE_SEARCH_MOST, WAYPOINT_WALKABLE, false, false);
            float best = 0.0f;
            for (int32_t k = 0; k < count; ++k) {
                const float d = DistanceSq(near[k]->position, hit.point);
                if (IsRescueWaypoint(near[k]) && BoxesTouch(near[k]->area, box) && (!found || d < best)) {
                    found = near[k];
                    best = d;
                }
            }
        }
        if (found)
            PutBackOnWaypoint(*actor, found->position + Vec3{0.0f, RESCUE_LIFT, 0.0f});
    }
}

}  // namespace Vask
