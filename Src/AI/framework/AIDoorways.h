#pragma once
// The waypoints that stand in the level's doorways and the doors' locks: a
// locked door shuts its doorway's waypoints, so that no way is found
// through it, and its unlocking opens them again.
#include <cstddef>
#include <vector>

namespace Vask {

class Level;
class WaypointNetwork;
struct Waypoint;

class AIDoorways {
public:
    // Lists the doorway waypoints of every network and checks each against
    // the level's doors (without a level none is changed).
    void List(const WaypointNetwork* waypoints, const Level* level);
    // The next doorway of the list, in turn, checked again: one a tick.
    void CheckNext(const Level* level);

private:
    // Shut while a locked door's closed leaf touches the room round the
    // waypoint, open otherwise.
    static void Check(Waypoint* doorway, const Level* level);

    std::vector<Waypoint*> m_aDoorways;
    size_t m_uNext = 0;
};

}  // namespace Vask
