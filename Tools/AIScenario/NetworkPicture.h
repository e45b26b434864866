#pragma once
// A top view of a level's waypoint networks and of a walk over them, drawn
// as text for the run's transcript: north (+z) at the top, east (+x) to the
// right, one character a cell.
#include "Core/Math.h"

#include <functional>
#include <sstream>
#include <utility>
#include <vector>

namespace Vask {

class Path;
struct BoundingBox;
class WaypointNetwork;

// The cells: ' ' nothing, '.' a waypoint's area, ',' a link between two
// waypoints, 'o' a waypoint, 'D' a door waypoint, '#' the path's route,
// '*' where the walker went, 'S' and 'E' the walk's ends. A later kind
// covers an earlier one in the order given. Each row starts with "  |".
void DrawNetworkPicture(std::ostringstream& out, const WaypointNetwork& network, const Path* path,
                        const std::vector<Vec3>& trail, float cell);

// A top view of a cost over the box, one digit a cell from 0 (low or less)
// to 9 (high or more), with the walls as '#' and the marks (a character at
// a point) over them, the later over the earlier.
void DrawCostPicture(std::ostringstream& out, const BoundingBox& box, float cell,
                     const std::function<float(const Vec3&)>& cost, float low, float high,
                     const std::vector<std::pair<Vec3, char>>& marks, const std::vector<std::pair<Vec3, Vec3>>& walls);

}  // namespace Vask
