// The waypoints in the level's doorways and the doors' locks: a locked door
// shuts its doorway's waypoints, so that no way is found through it, and
// its unlocking opens them again.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Game/fixtures/Door.h"
#include "Game/level/Level.h"

namespace Vask {

namespace {

// How far round a doorway's waypoint a door is looked for: a door's leaf
// stands in the doorway, beside or on the waypoint.
constexpr float DOORWAY_REACH = 4.0f;
constexpr float DOORWAY_BELOW = 5.0f;
constexpr float DOORWAY_ABOVE = 20.0f;

}  // namespace

void AIManager::ListDoorways()
{
    m_aDoorways.clear();
    m_uNextDoorway = 0;
    for (int32_t n = 0; m_pWaypoints && n < m_pWaypoints->GetNetworkCount(); ++n)
        for (Waypoint* w : m_pWaypoints->GetNetwork(n)->waypoints)
            if (w && w->IsDoor())
                m_aDoorways.push_back(w);
    for (Waypoint* doorway : m_aDoorways)
        CheckDoorway(doorway);
}

void AIManager::CheckDoorway(Waypoint* doorway)
{
    const Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    if (!level)
        return;
    const Vec3& p = doorway->position;
    const BoundingBox box{{p.x - DOORWAY_REACH, p.y - DOORWAY_BELOW, p.z - DOORWAY_REACH},
                          {p.x + DOORWAY_REACH, p.y + DOORWAY_ABOVE, p.z + DOORWAY_REACH}};
    bool locked = false;
    for (int32_t i = 0; i < level->GetDoorCount() && !locked; ++i) {
        const Door* door = level->GetDoor(i);
        locked = door && door->IsLocked() && BoxesTouch(door->GetClosedBox(), box);
    }
    if (locked != (doorway->shut != 0))
        WaypointNetwork::SetShut(doorway, locked);
}

void AIManager::UpdateLockedDoorways()
{
    if (m_aDoorways.empty())
        return;
    m_uNextDoorway = (m_uNextDoorway + 1) % m_aDoorways.size();
    CheckDoorway(m_aDoorways[m_uNextDoorway]);
}

}  // namespace Vask
