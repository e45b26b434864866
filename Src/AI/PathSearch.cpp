/*
 * Finds a way between two waypoints by one of two searches, which SearchNetwork picks on each call
 * from ai_dijkstra_pathfind. The cost search spreads out from the start over the cheapest open
 * waypoints, then follows parent links back from the goal to build the route. The directed search
 * walks greedily towards the goal and backs out of dead ends, so its route need not be the
 * cheapest. Both fill the same file-wide scratch arrays from scratch at their start, so one search
 * must end before the next begins.
 */
#include "AI/PathSearch.h"

#include "AI/Route.h"
#include "AI/WaypointNetwork.h"
#include "Core/ConVar.h"

#include <algorithm>
#include <limits>

namespace Vask {

ConVar ai_dijkstra_pathfind("ai_dijkstra_pathfind", true);

namespace {

constexpr float INFINITE_COST = std::numeric_limits<float>::infinity();
constexpr int32_t DIRECTED_ROUNDS = 999;
constexpr float BLOCKED_PENALTY = 10.0f;

// Shared scratch: the records, the open list, the directed search's stack
// and visited bits.
// Open entries carry the cost they were put in with: a waypoint whose cost
// is lowered goes in again, and its older entry is skipped once it is closed.
struct OpenEntry {
    float cost;
    Waypoint* waypoint;
};

GrowArray<WaypointSearchRecord> g_aRecords(32);
GrowArray<OpenEntry> g_aOpen(32);
GrowArray<Waypoint*> g_aStack(32);
GrowArray<uint8_t> g_aVisited(32);

struct CostGreater {
    bool operator()(const OpenEntry& a, const OpenEntry& b) const { return a.cost > b.cost; }
};

// The pointer returned points into g_aRecords and is lost if the array grows. Run therefore
// reserves room for the whole table plus the start and the goal before it keeps two of these
// pointers. State 2 is untouched, 1 is open and 0 is closed.
WaypointSearchRecord* NewRecord(float cost, uint8_t state)
{
    g_aRecords.Add(WaypointSearchRecord{cost, nullptr, state});
    return &g_aRecords[g_aRecords.Count() - 1];
}

template <typename T>
void ReserveFor(GrowArray<T>& array, int32_t n)
{
    array.Reset();
    if (array.Capacity() < n)
        array.Reserve(n);
}

}  // namespace

// The mask must be present in full, not in part. Without the connector bit in the mask, a
// connector can be entered just as the goal, and from a connector the way leads just into the
// searched network.
inline bool PathSearch::MayEnter(const Waypoint* current, const Waypoint* w, const Waypoint* start, const Waypoint* goal) const
{
    if ((w->flags & m_iMask) != m_iMask)
        return false;
    // Only the searched network's table, the start and the goal have records.
    if (w->network != m_pNetwork && w != start && w != goal)
        return false;
    if (m_iMask & WAYPOINT_CONNECTOR)
        return true;
    if (w->IsConnector() && w != goal)
        return false;
    return !current->IsConnector() || w->network == m_pNetwork;
}

WaypointSearchRecord* CostSearch::RecordOf(const Waypoint* w) const
{
    // The start and the goal may belong to another network, whose ids mean nothing in this table,
    // so they are compared by pointer before any slot is looked up.
    if (w == m_pGoal)
        return m_pGoalRecord;
    if (w == m_pStart)
        return m_pStartRecord;
    return &g_aRecords[WaypointIndexOf(w->id)];
}

bool CostSearch::Run(Waypoint* start, Waypoint* goal)
{
    // One record per table slot, then the start's and the goal's own: the
    // records are found by slot, so setting them up touches no waypoint.
    const int32_t slots = m_pNetwork->waypoints.Count();
    g_aRecords.Reset();
    if (g_aRecords.Capacity() < slots + 3)
        g_aRecords.Reserve(slots + 3);
    for (int32_t i = 0; i < slots; ++i)
        NewRecord(INFINITE_COST, 2);
    m_pStartRecord = NewRecord(0.0f, 1);
    m_pGoalRecord = NewRecord(INFINITE_COST, 2);
    m_pStart = start;
    m_pGoal = goal;

    ReserveFor(g_aOpen, slots + 2);
    g_aOpen.Add(OpenEntry{0.0f, start});
    while (g_aOpen.Count() > 0) {
        // The heap functions put the greatest entry first; CostGreater turns the order round, so
        // the cheapest entry is moved to the end and taken from there.
        std::pop_heap(g_aOpen.begin(), g_aOpen.end(), CostGreater());
        Waypoint* current = g_aOpen[g_aOpen.Count() - 1].waypoint;
        g_aOpen.RemoveAt(g_aOpen.Count() - 1);
        if (current == goal)
            break;
        WaypointSearchRecord* at = RecordOf(current);
        // A waypoint put in at cost 9 and lowered to 7 has two entries. The 7 comes out first and
        // closes it; the 9 ends here.
        if (at->state == 0)
            continue;
        at->state = 0;
        for (const WaypointLink& link : current->links) {
            Waypoint* w = link.target;
            if (!MayEnter(current, w, start, goal) || w->IsBlocked())
                continue;
            WaypointSearchRecord* record = RecordOf(w);
            const float cost = at->cost + link.cost;
            if (record->state == 1) {
                if (record->cost > cost) {
                    record->cost = cost;
                    record->parent = current;
                    // The goal gets a cost and a parent but no open entry. It is not expanded, and
                    // the loop goes on until the open list is empty, so a cheaper way found late
                    // still replaces the parent.
                    if (w != goal) {
                        g_aOpen.Add(OpenEntry{cost, w});
                        std::push_heap(g_aOpen.begin(), g_aOpen.end(), CostGreater());
                    }
                }
            } else if (record->state == 2) {
                record->parent = current;
                record->state = 1;
                record->cost = cost;
                if (w != goal) {
                    g_aOpen.Add(OpenEntry{cost, w});
                    std::push_heap(g_aOpen.begin(), g_aOpen.end(), CostGreater());
                }
            }
        }
    }
    m_fCost = m_pGoalRecord->cost;
    // A parent is set just when some link reached the goal. When start and goal are the same
    // waypoint the loop ends at once without one, and the answer is no route.
    return m_pGoalRecord->parent != nullptr;
}

float CostSearch::SearchCost(Waypoint* start, Waypoint* goal)
{
    return Run(start, goal) ? m_fCost : INFINITE_COST;
}

Route* CostSearch::Search(Waypoint* start, Waypoint* goal)
{
    if (!Run(start, goal))
        return nullptr;
    Route* route = Route::Create();
    for (Waypoint* w = goal; w; w = w == start ? nullptr : RecordOf(w)->parent)
        route->Prepend(w);
    if (route->First() != start) {
        Route::Release(route);
        return nullptr;
    }
    return route;
}

Route* DirectedSearch::Search(Waypoint* start, Waypoint* goal)
{
    m_fStraight = Distance(goal->position, start->position);
    // The straight distance divides each score below, so a start practically on the goal is turned
    // away here.
    if (m_fStraight < 1e-6f)
        return nullptr;
    const int32_t slots = m_pNetwork->waypoints.Count();
    g_aVisited.Reset();
    if (g_aVisited.Capacity() < slots)
        g_aVisited.Reserve(slots);
    for (int32_t i = 0; i < slots; ++i)
        g_aVisited.Add(0);
    const bool connectorSearch = (m_iMask & WAYPOINT_CONNECTOR) != 0;
    const auto mark = [&](const Waypoint* w) {
        if (w->network == m_pNetwork && (connectorSearch || !w->IsConnector()))
            g_aVisited[WaypointIndexOf(w->id)] = 1;
    };
    mark(start);
    g_aStack.Reset();
    g_aStack.Add(start);
    Waypoint* current = start;
    // Each round goes one waypoint forward, one back, or strikes out a blocked one. The limit ends
    // the search without a route.
    for (int32_t round = 0; round < DIRECTED_ROUNDS; ++round) {
        Waypoint* best = nullptr;
        float bestScore = 0.0f;
        for (const WaypointLink& link : current->links) {
            Waypoint* w = link.target;
            if ((w->flags & m_iMask) != m_iMask)
                continue;
            if (w->network == m_pNetwork) {
                if (g_aVisited[WaypointIndexOf(w->id)])
                    continue;
            } else if (!(w->IsConnector() && w == goal && !current->IsConnector())) {
                continue;
            }
            // With 50 units from start to goal, a waypoint 20 from the goal scores 0.4, or 10.4
            // when blocked. Free neighbours thus go first unless they lie enormously further away.
            const float score = Distance(goal->position, w->position) / m_fStraight + (w->IsBlocked() ? BLOCKED_PENALTY : 0.0f);
            if (!best || score < bestScore) {
                best = w;
                bestScore = score;
            }
        }
        // Dead end: the stack is the route so far, so its top is dropped and the search goes on
        // from the one before. An empty stack means the start itself has no way left.
        if (!best) {
            g_aStack.RemoveAt(g_aStack.Count() - 1);
            if (g_aStack.Count() == 0)
                return nullptr;
            current = g_aStack[g_aStack.Count() - 1];
            continue;
        }
        // A blocked best is not walked onto, just marked below, so that the next round from the
        // same place picks another.
        if (!best->IsBlocked()) {
            g_aStack.Add(best);
            if (best == goal) {
                Route* route = Route::Create();
                for (Waypoint* w : g_aStack)
                    route->Append(w);
                return route;
            }
            current = best;
        }
        mark(best);
    }
    return nullptr;
}

Route* SearchNetwork(LocalNetwork* network, int32_t mask, Waypoint* start, Waypoint* goal)
{
    if (!network)
        return nullptr;
    if (ai_dijkstra_pathfind.GetBool()) {
        CostSearch search(network, mask);
        return search.Search(start, goal);
    }
    DirectedSearch search(network, mask);
    return search.Search(start, goal);
}

}  // namespace Vask
