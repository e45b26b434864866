#pragma once
// A route: the waypoints a character is to walk through, in order: network
// waypoints found by the searches and free points made from bare positions
// (the start, the goal, detours). Routes and free points come from pools of
// records kept for the whole program; a route owns the free points in it
// and gives them back when it is released. Entries are addressed by their
// index; Count() is the position after the last entry.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Archive;
struct Waypoint;

class Route {
public:
    Route() = default;
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    // A new empty route from the pool.
    static Route* Create();
    // Gives the route and its free points back; null does nothing.
    static void Release(Route* route);
    // Every route of the pool (a block of them at least) with room for as
    // many waypoints as a route through the level's networks holds: each
    // waypoint once and its two free ends.
    static void MakeRoom(int32_t waypoints);
    // A new route of the given routes' waypoints in order, each waypoint
    // left out when it is the one appended last.
    static Route* Concatenate(Route* const* routes, int32_t count);

    void Append(Waypoint* waypoint);
    void Prepend(Waypoint* waypoint);
    // Returns the new entry's index; bounds and flags stay.
    int32_t InsertBefore(int32_t index, Waypoint* waypoint);
    // Removes the entries first .. last - 1; free points among them go back.
    void Remove(int32_t first, int32_t last);

    // Marks waypoints near the obstacles of their networks, then cuts the
    // entries that lie between two waypoints whose areas hold each other.
    void Smooth();
    // On a route of connectors: skips to the last later connector that a
    // connector links to directly.
    void ShortcutConnectors();
    // Cuts the waypoints after a free start point whose areas hold it.
    void TrimStart();
    // TrimStart at both ends, unless the route touches an obstacle.
    void TrimEnds();
    void Reverse();

    bool Serialize(Archive& archive);

    int32_t Count() const { return m_aWaypoints.Count(); }
    Waypoint* At(int32_t index) const { return m_aWaypoints[index]; }
    Waypoint* First() const { return m_aWaypoints[0]; }
    Waypoint* Last() const { return m_aWaypoints[m_aWaypoints.Count() - 1]; }
    const BoundingBox& GetBounds() const { return m_Bounds; }
    bool TouchesObstacle() const { return m_bTouchesObstacle != 0; }

private:
    void Reset();
    void Widen(const Waypoint* waypoint);

    GrowArray<Waypoint*> m_aWaypoints{16};
    uint8_t m_bTouchesObstacle = 0;
    uint8_t m_bCheckObstacles = 0;
    BoundingBox m_Bounds{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
};

// A free point at the position: flags 0x12, no network, no links.
Waypoint* MakeFreePoint(const Vec3& position);
// Gives a free point back to its pool (a route does this for its own).
void ReleaseFreePoint(Waypoint* point);

}  // namespace Vask
