#pragma once
// The searches for a chain of linked waypoints from a start to a goal inside
// one local network: the search ordered by link cost and the greedy search
// toward the goal with backtracking. The console variable
// ai_dijkstra_pathfind chooses between them. Inside a local network a search
// may start or end at a connector but never passes through one; over the
// connector network (mask with the connector bit) it enters connectors only.
// The scratch is shared and keeps its capacity between searches.
#include <cstdint>

namespace Vask {

class ConVar;
class LocalNetwork;
class Route;
struct Waypoint;

extern ConVar ai_dijkstra_pathfind;

// The search's state of one waypoint.
struct WaypointSearchRecord {
    Waypoint* parent;
    float cost;
    uint8_t state;  // 2 unvisited, 1 open, 0 closed (or never to be entered)
};

class PathSearch {
public:
    PathSearch(LocalNetwork* network, int32_t mask) : m_pNetwork(network), m_iMask(mask) {}
    virtual ~PathSearch() = default;
    // A new route from start to goal, or null when there is no way.
    virtual Route* Search(Waypoint* start, Waypoint* goal) = 0;

protected:
    // Whether the link from current to w may be followed.
    bool MayEnter(const Waypoint* current, const Waypoint* w, const Waypoint* start, const Waypoint* goal) const;

    LocalNetwork* m_pNetwork;
    int32_t m_iMask;
};

class CostSearch : public PathSearch {
public:
    using PathSearch::PathSearch;
    Route* Search(Waypoint* start, Waypoint* goal) override;
    // The least cost to the goal of the last search (infinity without a way).
    float GetCost() const { return m_fCost; }
    // The search without the route: the least cost, or infinity.
    float SearchCost(Waypoint* start, Waypoint* goal);

private:
    bool Run(Waypoint* start, Waypoint* goal);
    // Only for the searched network's waypoints, the start and the goal.
    WaypointSearchRecord* RecordOf(const Waypoint* w) const;
    // The part of the rule of entry that depends on the waypoint alone.
    bool MayEverEnter(const Waypoint* w) const;
    float m_fCost = 0.0f;
    Waypoint* m_pStart = nullptr;
    Waypoint* m_pGoal = nullptr;
    WaypointSearchRecord* m_pStartRecord = nullptr;
    WaypointSearchRecord* m_pGoalRecord = nullptr;
};

class DirectedSearch : public PathSearch {
public:
    using PathSearch::PathSearch;
    Route* Search(Waypoint* start, Waypoint* goal) override;

private:
    float m_fStraight = 0.0f;
};

// The search that ai_dijkstra_pathfind chooses, on the network with the mask.
Route* SearchNetwork(LocalNetwork* network, int32_t mask, Waypoint* start, Waypoint* goal);

}  // namespace Vask
