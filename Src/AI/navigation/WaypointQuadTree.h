#pragma once
// The quad tree over the positions of every waypoint of the level: which
// waypoints lie in a box, which of their areas hold a point. It divides in x
// and z only; every node spans the root's height. A waypoint on a border
// between leaves is kept in each of them and may come back more than once.
// Queries write into the caller's buffer and allocate nothing.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"

#include <cstdint>
#include <memory>

namespace Vask {

struct Waypoint;
class LocalNetwork;

// Query variants: bits that add tests to "position in the box, flags carry
// the mask".
constexpr int32_t WAYPOINT_QUERY_ANY = 0;
constexpr int32_t WAYPOINT_QUERY_FREE = 0x1;  // not blocked
constexpr int32_t WAYPOINT_QUERY_AREA = 0x2;  // the area holds the centre

class WaypointQuadTree {
public:
    WaypointQuadTree() = default;
    ~WaypointQuadTree() { Clear(); }
    WaypointQuadTree(const WaypointQuadTree&) = delete;
    WaypointQuadTree& operator=(const WaypointQuadTree&) = delete;

    // Over every waypoint of the networks' tables (empty entries skipped).
    void Build(const LocalNetwork* networks, int32_t count);
    void Clear();

    int32_t QueryBox(const BoundingBox& box, Waypoint** buffer, int32_t capacity, const Vec3& centre, int32_t mask,
                     int32_t variant) const;
    int32_t CollectInBox(const BoundingBox& box, Waypoint** buffer, int32_t capacity) const;

    // Bytes: 64 per node below the root, 4 per waypoint put in.
    int32_t GetSize() const { return m_iSize; }
    bool HasRoot() const { return m_iRoot >= 0; }
    const BoundingBox& GetRootBox() const { return m_aNodes[m_iRoot].box; }

    static constexpr float MIN_SIZE = 100.0f;
    // Levels of splits at most: a level spread wider than 100 x 2^8 units
    // gets larger leaves instead of millions of nodes.
    static constexpr int32_t MAX_DEPTH = 8;

private:
    struct Node {
        BoundingBox box{};
        int32_t children[4] = {-1, -1, -1, -1};
        bool split = false;
        GrowArray<Waypoint*> waypoints{32};
    };
    struct Query {
        const BoundingBox* box;
        Waypoint** buffer;
        int32_t capacity;
        int32_t count;
        Vec3 centre;
        int32_t mask;
        int32_t variant;  // -1: collect, no tests beyond the position
    };
    void Split(int32_t node, const BoundingBox& box, int32_t depth, int32_t levels);
    void Insert(int32_t node, Waypoint* waypoint);
    void Visit(int32_t node, Query& query) const;
    void VisitAll(int32_t node, Query& query) const;
    static void Test(const Node& leaf, Query& query, bool positionKnown);

    std::unique_ptr<Node[]> m_aNodes;
    int32_t m_nNodes = 0;
    int32_t m_iRoot = -1;
    int32_t m_iSize = 0;
};

}  // namespace Vask
