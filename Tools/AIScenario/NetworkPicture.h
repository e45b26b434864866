#pragma once
// A top view of a level's waypoint networks and of a walk over them, drawn
// as text for the run's transcript: north (+z) at the top, east (+x) to the
// right, one character a cell.
#include "Core/Math.h"

#include <sstream>
#include <vector>

namespace Vask {

class Path;
class WaypointNetwork;

// The cells: ' ' nothing, '.' a waypoint's area, ',' a link between two
// waypoints, 'o' a waypoint, 'D' a door waypoint, '#' the path's route,
// '*' where the walker went, 'S' and 'E' the walk's ends. A later kind
// covers an earlier one in the order given. Each row starts with "  |".
void DrawNetworkPicture(std::ostringstream& out, const WaypointNetwork& network, const Path* path,
                        const std::vector<Vec3>& trail, float cell);

}  // namespace Vask
