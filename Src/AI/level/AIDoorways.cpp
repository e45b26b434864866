// The waypoints in the level's doorways and the doors' locks.
#include "AI/framework/AIDoorways.h"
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

void AIDoorways::List(const WaypointNetwork* waypoints, const Level* level)
{
    m_aDoorways.clear();
    m_uNext = 0;
    for (int32_t n = 0; waypoints && n < waypoints->GetNetworkCount(); ++n)
        for (Waypoint* w : waypoints->GetNetwork(n)->waypoints)
            if (w && w->IsDoor())
                m_aDoorways.push_back(w);
    for (Waypoint* doorway : m_aDoorways)
        Check(doorway, level);
}

void AIDoorways::Check(Waypoint* doorway, const Level* level)
{
    if (!level)
        return;
    const Vec3& p = doorway->position;
    const BoundingBox box{{p.x - DOORWAY_REACH, p.y - DOORWAY_BELOW, p.z - DOORWAY_REACH},
                          {p.x + DOORWAY_REACH, p.y + DOORWAY_ABOVE, p.z + DOORWAY_REACH}};
    bool locked = false;
    for (int32_t i = 0; i < level->Doors().GetDoorCount() && !locked; ++i) {
        const Door* door = level->Doors().GetDoor(i);
        locked = door && door->IsLocked() && BoxesTouch(door->GetClosedBox(), box);
    }
    if (locked != (doorway->shut != 0))
        WaypointNetwork::SetShut(doorway, locked);
}

void AIDoorways::CheckNext(const Level* level)
{
    if (m_aDoorways.empty())
        return;
    m_uNext = (m_uNext + 1) % m_aDoorways.size();
    Check(m_aDoorways[m_uNext], level);
}

}  // namespace Vask
