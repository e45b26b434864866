#include "AI/navigation/PathSearch.h"

#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/ConVar.h"

#include <algorithm>
#include <limits>
#include <memory>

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
    int32_t record;  // the waypoint's record: its table slot, or the start's own
};

// A block kept from search to search; it only grows. Its elements are
// plain values that every search writes before it reads them.
template <typename T>
struct ScratchBlock {
    std::unique_ptr<T[]> data;
    int32_t capacity = 0;

    T* Get(int32_t count)
    {
        if (count > capacity) {
            data.reset(new T[static_cast<size_t>(count)]);
            capacity = count;
        }
        return data.get();
    }

    // Room for one more after the first count elements, which are kept.
    T* Grow(int32_t count)
    {
        if (count == capacity) {
            const int32_t bigger = capacity > 0 ? 2 * capacity : 32;
            std::unique_ptr<T[]> block(new T[static_cast<size_t>(bigger)]);
            std::copy(data.get(), data.get() + count, block.get());
            data = std::move(block);
            capacity = bigger;
        }
        return data.get();
    }
};

ScratchBlock<WaypointSearchRecord> g_aRecords;
ScratchBlock<OpenEntry> g_aOpen;
int32_t g_iOpenCount = 0;
GrowArray<Waypoint*> g_aStack(32);
GrowArray<uint8_t> g_aVisited(32);

// The open list is a binary min-heap on the entries' cost. Its sifting
// chooses children without a branch: with many equal costs the choice is
// unpredictable, and a mispredicted branch costs more than the move.
void PushOpen(OpenEntry entry)
{
    OpenEntry* heap = g_aOpen.Grow(g_iOpenCount);
    int32_t hole = g_iOpenCount++;
    while (hole > 0) {
        const int32_t parent = (hole - 1) / 2;
        if (!(heap[parent].cost > entry.cost))
            break;
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = entry;
}

// Takes the least entry off: the hole left at the top goes down to a leaf
// along the lesser children, and the last entry is put back from there.
OpenEntry PopOpen()
{
    OpenEntry* heap = g_aOpen.data.get();
    const int32_t count = --g_iOpenCount;
    const OpenEntry top = heap[0];
    const OpenEntry last = heap[count];
    if (count == 0)
        return top;
    int32_t hole = 0;
    int32_t child = 0;
    while (child < (count - 1) / 2) {
        child = 2 * (child + 1);
        child -= heap[child].cost > heap[child - 1].cost ? 1 : 0;
        heap[hole] = heap[child];
        hole = child;
    }
    if ((count & 1) == 0 && child == (count - 2) / 2) {
        child = 2 * (child + 1);
        heap[hole] = heap[child - 1];
        hole = child - 1;
    }
    while (hole > 0) {
        const int32_t parent = (hole - 1) / 2;
        if (!(heap[parent].cost > last.cost))
            break;
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = last;
    return top;
}

// Unvisited, or closed at minus infinity when it may never be entered.
WaypointSearchRecord UnvisitedRecord(bool mayEnter)
{
    return mayEnter ? WaypointSearchRecord{nullptr, INFINITE_COST, 2} : WaypointSearchRecord{nullptr, -INFINITE_COST, 0};
}

}  // namespace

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
    if (w == m_pGoal)
        return m_pGoalRecord;
    if (w == m_pStart)
        return m_pStartRecord;
    return &g_aRecords.data[WaypointIndexOf(w->id)];
}

bool CostSearch::MayEverEnter(const Waypoint* w) const
{
    if ((w->flags & m_iMask) != m_iMask || w->IsBlocked())
        return false;
    return (m_iMask & WAYPOINT_CONNECTOR) || !w->IsConnector() || w == m_pGoal;
}

bool CostSearch::Run(Waypoint* start, Waypoint* goal)
{
    // One record per table slot, then the start's and the goal's own: the
    // records are found by slot. What the rule of entry asks of a waypoint
    // alone is settled when it is first reached: one that may never be
    // entered is closed then for good. The table's own waypoints are walked
    // through the network's packed search table; only the start's links and
    // those that leave the network are read from the waypoints.
    m_pStart = start;
    m_pGoal = goal;
    if (!m_pNetwork->HasSearchTable())
        m_pNetwork->BuildSearchTable();
    const int32_t slots = m_pNetwork->waypoints.Count();
    WaypointSearchRecord* const table = g_aRecords.Get(slots + 2);
    std::fill(table, table + slots, WaypointSearchRecord{nullptr, INFINITE_COST, 2});
    m_pStartRecord = &table[slots];
    *m_pStartRecord = WaypointSearchRecord{nullptr, 0.0f, 1};
    m_pGoalRecord = &table[slots + 1];
    *m_pGoalRecord = UnvisitedRecord(MayEverEnter(goal));
    const int32_t number = m_pNetwork->number;
    const bool connectorSearch = (m_iMask & WAYPOINT_CONNECTOR) != 0;
    const bool goalInNetwork = goal->network == m_pNetwork;
    // The start's and the goal's slots in the table, or -1 outside it.
    const auto slotOf = [this, number](const Waypoint* w) {
        const int32_t slot = WaypointIndexOf(w->id);
        return WaypointNetworkOf(w->id) == number && slot < m_pNetwork->waypoints.Count() &&
                       m_pNetwork->waypoints[slot] == w
                   ? slot
                   : -1;
    };
    const int32_t startSlot = slotOf(start);
    const int32_t goalSlot = slotOf(goal);
    const auto mayEverEnterSlot = [this](int32_t slot) {
        const SearchPlace& place = m_pNetwork->SearchPlaceOf(slot);
        VASK_DEBUG_ASSERT(place.flags == m_pNetwork->waypoints[slot]->flags &&
                          (place.blocked != 0) == m_pNetwork->waypoints[slot]->IsBlocked());
        if ((place.flags & m_iMask) != m_iMask || place.blocked)
            return false;
        return (m_iMask & WAYPOINT_CONNECTOR) || !(place.flags & WAYPOINT_CONNECTOR);
    };
    // One test serves all states: an unvisited record holds infinity, a
    // closed one no more than the current cost (link costs are never
    // negative), one never to be entered minus infinity.
    const auto reach = [&](Waypoint* current, const WaypointSearchRecord* at, int32_t slot, float linkCost) {
        WaypointSearchRecord* record = &table[slot];
        const float cost = at->cost + linkCost;
        if (!(cost < record->cost))
            return;
        if (record->state == 2 && slot != slots + 1 && !mayEverEnterSlot(slot)) {
            record->cost = -INFINITE_COST;
            record->state = 0;
            return;
        }
        record->cost = cost;
        record->parent = current;
        record->state = 1;
        if (slot != slots + 1)
            PushOpen(OpenEntry{cost, slot});
    };

    g_aOpen.Get(slots + 2);
    g_iOpenCount = 0;
    PushOpen(OpenEntry{0.0f, slots});
    while (g_iOpenCount > 0) {
        // Link costs are never negative: once the least open cost reaches the
        // goal's, nothing left can lower it or change its parent.
        const OpenEntry next = PopOpen();
        if (next.cost >= m_pGoalRecord->cost)
            break;
        const int32_t index = next.record;
        WaypointSearchRecord* at = &table[index];
        if (at->state == 0)
            continue;
        at->state = 0;
        if (index == slots) {
            if (start == goal)
                break;
            // From a connector a local search goes on inside its network only.
            const bool insideOnly = !connectorSearch && start->IsConnector();
            for (const WaypointLink& link : start->links) {
                Waypoint* w = link.target;
                if (w == goal) {
                    if (!(insideOnly && !goalInNetwork))
                        reach(start, at, slots + 1, link.cost);
                } else if (w != start && WaypointNetworkOf(link.targetId) == number) {
                    reach(start, at, WaypointIndexOf(link.targetId), link.cost);
                }
            }
            continue;
        }
        Waypoint* current = m_pNetwork->waypoints[index];
        const bool insideOnly = !connectorSearch && (m_pNetwork->SearchPlaceOf(index).flags & WAYPOINT_CONNECTOR);
        const SearchLink* const end = m_pNetwork->SearchLinksEnd(index);
        for (const SearchLink* link = m_pNetwork->SearchLinksBegin(index); link != end; ++link) {
            int32_t slot = link->slot;
            if (slot < 0) {
                // A waypoint of another network: only the goal is entered there.
                if (current->links[-1 - slot].target != goal || (insideOnly && !goalInNetwork))
                    continue;
                slot = slots + 1;
            } else if (slot == goalSlot) {
                slot = slots + 1;
            } else if (slot == startSlot) {
                continue;  // closed first
            }
            reach(current, at, slot, link->cost);
        }
    }
    const bool found = m_pGoalRecord->parent != nullptr;
    m_fCost = found ? m_pGoalRecord->cost : INFINITE_COST;
    return found;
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
            const float score = Distance(goal->position, w->position) / m_fStraight + (w->IsBlocked() ? BLOCKED_PENALTY : 0.0f);
            if (!best || score < bestScore) {
                best = w;
                bestScore = score;
            }
        }
        if (!best) {
            g_aStack.RemoveAt(g_aStack.Count() - 1);
            if (g_aStack.Count() == 0)
                return nullptr;
            current = g_aStack[g_aStack.Count() - 1];
            continue;
        }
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
