/*
 * Keeps a path's waypoints in order, and cuts out the ones a walker need not visit. Routes and
 * free points are drawn from block pools, and a route hands its free points back whenever they are
 * removed from it. Adding at either end widens the bounds and notes whether a network has
 * obstacles; Smooth reads both and may set the obstacle mark that makes TrimEnds do nothing, so
 * smoothing has to come before trimming.
 */
#include "AI/navigation/Route.h"

#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BlockPool.h"

#include <algorithm>

namespace Vask {

namespace {

constexpr int32_t ROUTES_PER_BLOCK = 128;
constexpr int32_t FREE_POINTS_PER_BLOCK = 64;
constexpr int32_t FREE_POINT_FLAGS = WAYPOINT_FREE_POINT | WAYPOINT_WALKABLE;
// A waypoint with even one of these flags ends the run that TrimStart may drop.
constexpr int32_t TRIM_REFUSED = WAYPOINT_CONNECTOR | WAYPOINT_DOOR | WAYPOINT_FREE_POINT;

BlockPool<Route>& RoutePool()
{
    static BlockPool<Route> pool(ROUTES_PER_BLOCK);
    return pool;
}

BlockPool<Waypoint>& FreePointPool()
{
    static BlockPool<Waypoint> pool(FREE_POINTS_PER_BLOCK);
    return pool;
}

// The smoothing's scratch, kept between calls.
struct ObstaclePair {
    const BoundingBox* box;
    const LocalNetwork* network;
};

// Such a waypoint can be neither end of a shortcut in Smooth.
bool Stops(const Waypoint* w)
{
    return (w->runtimeFlags & WAYPOINT_NEAR_OBSTACLE) || w->IsDoor();
}

}  // namespace

Waypoint* MakeFreePoint(const Vec3& position)
{
    Waypoint* point = FreePointPool().Take();
    point->Init(position, FREE_POINT_FLAGS, 0);
    return point;
}

void ReleaseFreePoint(Waypoint* point)
{
    if (point)
        FreePointPool().Return(point);
}

Route* Route::Create()
{
    Route* route = RoutePool().Take();
    route->Reset();
    return route;
}

// Remove has to run before Reset, which only empties the list and would leave the free points out
// of their pool.
void Route::Release(Route* route)
{
    if (!route)
        return;
    route->Remove(0, route->Count());
    route->Reset();
    RoutePool().Return(route);
}

void Route::MakeRoom(int32_t waypoints)
{
    BlockPool<Route>& pool = RoutePool();
    if (pool.Capacity() == 0)
        pool.Grow();
    const int32_t places = waypoints + 2;
    for (int32_t i = 0; i < pool.Capacity(); ++i) {
        GrowArray<Waypoint*>& list = pool.At(i)->m_aWaypoints;
        if (list.Capacity() < places)
            list.Reserve(places);
    }
}

void Route::Reset()
{
    m_aWaypoints.Reset();
    m_bTouchesObstacle = 0;
    m_bCheckObstacles = 0;
    // The box starts inside out, so the first waypoint widened into it sets both corners.
    m_Bounds = BoundingBox{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
}

// Nothing narrows the box or clears the mark when waypoints are removed, so both may cover more
// than the route still holds.
void Route::Widen(const Waypoint* waypoint)
{
    for (int axis = 0; axis < 3; ++axis) {
        m_Bounds.min[axis] = std::min(m_Bounds.min[axis], waypoint->position[axis]);
        m_Bounds.max[axis] = std::max(m_Bounds.max[axis], waypoint->position[axis]);
    }
    if (waypoint->network && waypoint->network->obstacles.Count() > 0)
        m_bCheckObstacles = 1;
}

void Route::Append(Waypoint* waypoint)
{
    m_aWaypoints.Add(waypoint);
    Widen(waypoint);
}

void Route::Prepend(Waypoint* waypoint)
{
    InsertBefore(0, waypoint);
    Widen(waypoint);
}

// Adds at the end, then rotates into place: X before index 1 of A B goes through A B X to A X B.
// The bounds stay as they are; Prepend widens them itself.
int32_t Route::InsertBefore(int32_t index, Waypoint* waypoint)
{
    m_aWaypoints.Add(waypoint);
    std::rotate(m_aWaypoints.begin() + index, m_aWaypoints.end() - 1, m_aWaypoints.end());
    return index;
}

// Takes out first up to but not including last. Free points in that range go back to the pool, so
// pointers to them must not be used afterwards.
void Route::Remove(int32_t first, int32_t last)
{
    if (first >= last)
        return;
    for (int32_t i = first; i < last; ++i) {
        if (m_aWaypoints[i]->IsFreePoint())
            ReleaseFreePoint(m_aWaypoints[i]);
    }
    Waypoint** begin = m_aWaypoints.begin();
    std::move(begin + last, m_aWaypoints.end(), begin + first);
    const int32_t keep = m_aWaypoints.Count() - (last - first);
    while (m_aWaypoints.Count() > keep)
        m_aWaypoints.RemoveAt(m_aWaypoints.Count() - 1);
}

Route* Route::Concatenate(Route* const* routes, int32_t count)
{
    Route* result = Create();
    Waypoint* last = nullptr;
    for (int32_t r = 0; r < count; ++r) {
        result->m_bTouchesObstacle |= routes[r]->m_bTouchesObstacle;
        for (Waypoint* w : routes[r]->m_aWaypoints) {
            // The legs hold network waypoints only: a free point stays its
            // own route's.
            VASK_DEBUG_ASSERT(!w->IsFreePoint());
            // Legs share the waypoint where they meet: A B C and C D give A B C D.
            if (w == last)
                continue;
            result->Append(w);
            last = w;
        }
    }
    return result;
}

void Route::Smooth()
{
    if (m_bCheckObstacles) {
        static GrowArray<ObstaclePair> pairs(32);
        static GrowArray<const LocalNetwork*> seen(32);
        pairs.Reset();
        seen.Reset();
        for (Waypoint* w : m_aWaypoints) {
            if (!w->network)
                continue;
            // The mark sits on the waypoint, which other routes share, so an earlier smoothing's
            // result is cleared first.
            w->runtimeFlags &= static_cast<uint8_t>(~WAYPOINT_NEAR_OBSTACLE);
            if (std::find(seen.begin(), seen.end(), w->network) == seen.end()) {
                for (const BoundingBox* box : w->network->obstacles) {
                    // A first sieve against the whole route's box; the remaining obstacles are
                    // tested against each waypoint's own area below.
                    if (BoxesTouch(*box, m_Bounds))
                        pairs.Add(ObstaclePair{box, w->network});
                }
                seen.Add(w->network);
            }
            for (const ObstaclePair& pair : pairs) {
                if (pair.network == w->network && BoxesTouch(*pair.box, w->area)) {
                    w->runtimeFlags |= WAYPOINT_NEAR_OBSTACLE;
                    m_bTouchesObstacle = 1;
                    break;
                }
            }
        }
    }
    int32_t p = 0;
    while (p < Count()) {
        Waypoint* from = m_aWaypoints[p];
        int32_t found = -1;
        if (!Stops(from) && !from->IsFreePoint()) {
            // Searching from the far end finds the longest shortcut first.
            for (int32_t c = Count() - 1; c > p; --c) {
                const Waypoint* to = m_aWaypoints[c];
                if (to->network == from->network && !Stops(to) &&
                    (to->AreaHolds(from->position) || from->AreaHolds(to->position))) {
                    found = c;
                    break;
                }
            }
        }
        if (found < 0) {
            ++p;
            continue;
        }
        Remove(p + 1, found);
        // The shortcut's end now stands at p + 1 and starts no shortcut itself. With p = 0 and
        // found = 3, waypoints 1 and 2 go and the search resumes at the old 4.
        p += 2;
    }
}

// Joins each waypoint to the farthest later one it links to directly: A B C D becomes A D if A
// links to D.
void Route::ShortcutConnectors()
{
    for (int32_t p = 0; Count() - p >= 3; ++p) {
        const Waypoint* from = m_aWaypoints[p];
        for (int32_t c = Count() - 1; c > p + 1; --c) {
            if (from->HasLinkTo(m_aWaypoints[c])) {
                Remove(p + 1, c);
                break;
            }
        }
    }
}

void Route::TrimStart()
{
    if (Count() < 3 || !First()->IsFreePoint())
        return;
    const Vec3 start = First()->position;
    // The second waypoint counts as passed untested, so the run can go on to a third even if the
    // second's area does not hold the start.
    const Waypoint* second = m_aWaypoints[1];
    const auto passes = [&start](const Waypoint* w) {
        return !(w->flags & TRIM_REFUSED) && !w->IsBlocked() && w->AreaHolds(start);
    };
    int32_t n = 1;
    while (n < Count() && (m_aWaypoints[n] == second || passes(m_aWaypoints[n])))
        ++n;
    // Waypoint n is kept as the next stop only if its area holds the start and it is not blocked;
    // otherwise the last one passed is. In S A B C D, where B and C hold S but D does not, n falls
    // from 4 to 3 and S C D remains. Were D a door holding S, S D would remain.
    if (n != 1 && (n == Count() || m_aWaypoints[n]->IsBlocked() || !m_aWaypoints[n]->AreaHolds(start)))
        --n;
    Remove(1, n);
}

void Route::TrimEnds()
{
    if (m_bTouchesObstacle)
        return;
    TrimStart();
    if (Count() > 1) {
        // Turned round, the goal end is trimmed by the same code, then the order is restored.
        Reverse();
        TrimStart();
        Reverse();
    }
}

void Route::Reverse()
{
    std::reverse(m_aWaypoints.begin(), m_aWaypoints.end());
}

bool Route::Serialize(Archive& archive)
{
    uint32_t entries = static_cast<uint32_t>(Count());
    archive.Value(entries);
    if (archive.IsReading())
        Remove(0, Count());
    archive.CheckPoint(108);
    int32_t count = Count();
    archive.Count(count, 2);
    if (archive.IsWriting()) {
        for (const Waypoint* w : m_aWaypoints)
            WriteWaypointRef(archive, w);
    }
    for (int32_t i = 0; archive.IsReading() && i < count && !archive.IsFailed(); ++i) {
        Waypoint* w = nullptr;
        ReadWaypointRef(archive, &w);
        // Added without widening, because the marks and bounds are read from the archive after the
        // list. Null references are skipped, so the route may end up shorter than count.
        if (!archive.IsFailed() && w)
            m_aWaypoints.Add(w);
        else if (w && w->IsFreePoint())
            ReleaseFreePoint(w);
    }
    archive.ValueAs<char>(m_bTouchesObstacle);
    archive.ValueAs<char>(m_bCheckObstacles);
    archive.Value(m_Bounds);
    archive.CheckPoint(119);
    if (archive.IsReading() && archive.IsFailed()) {
        // A failed read leaves an empty route, with the free points read so far returned to their
        // pool.
        Remove(0, Count());
        return false;
    }
    return !archive.IsFailed();
}

}  // namespace Vask
