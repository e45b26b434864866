/*
 * Sorts waypoints into a quad tree held in one node array and answers box searches by walking it
 * from the root. Build measures the waypoints, fixes the depth, allocates all nodes at once, lets
 * Split lay them out and then lets Insert place the waypoints. QueryBox and CollectInBox pack
 * their arguments into a Query, which Visit carries down to Test, where hits are written and
 * counted. Leaves refer to waypoints by pointer, so the tree must be cleared or rebuilt before
 * those waypoints go away.
 */
#include "AI/navigation/WaypointQuadTree.h"

#include "AI/navigation/WaypointNetwork.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr int32_t NODE_BYTES = 64;
constexpr int32_t WAYPOINT_BYTES = 4;
constexpr float ROOT_MARGIN = 100.0f;
constexpr float ROOT_LOW_Y = -100.0f;
constexpr float ROOT_HIGH_Y = 400.0f;

float HalfDiagonal(const BoundingBox& box)
{
    return HorizontalLength((box.max - box.min) * 0.5f);
}

bool BoxInside(const BoundingBox& inner, const BoundingBox& outer)
{
    return inner.min.x >= outer.min.x && inner.max.x <= outer.max.x && inner.min.y >= outer.min.y &&
           inner.max.y <= outer.max.y && inner.min.z >= outer.min.z && inner.max.z <= outer.max.z;
}

}  // namespace

void WaypointQuadTree::Clear()
{
    m_aNodes.reset();
    m_nNodes = 0;
    m_iRoot = -1;
    m_iSize = 0;
}

void WaypointQuadTree::Build(const LocalNetwork* networks, int32_t count)
{
    Clear();
    BoundingBox root{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    bool any = false;
    for (int32_t n = 0; n < count; ++n) {
        for (const Waypoint* w : networks[n].waypoints) {
            if (!w)
                continue;
            any = true;
            for (int axis = 0; axis < 3; ++axis) {
                root.min[axis] = std::min(root.min[axis], w->position[axis]);
                root.max[axis] = std::max(root.max[axis], w->position[axis]);
            }
        }
    }
    // Without a waypoint the bounds are still inverted. A point at the origin takes their place,
    // which the margins below widen to 200 by 200 in x and z.
    if (!any)
        root = BoundingBox{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    root.min.y = std::min(root.min.y, ROOT_LOW_Y);
    root.max.y = std::max(root.max.y, ROOT_HIGH_Y);
    root.min.x -= ROOT_MARGIN;
    root.min.z -= ROOT_MARGIN;
    root.max.x += ROOT_MARGIN;
    root.max.z += ROOT_MARGIN;

    // Every leaf lies at the same depth: the first at which the half
    // diagonal falls below the minimum size.
    int32_t levels = 0;
    // Halving both sides of a box halves its diagonal, so h follows the splits without building
    // boxes. A 200 by 200 root has a half diagonal of about 141; one split gives about 71, below
    // 100, so levels is 1. A NaN would keep the negated comparison true, and then MAX_DEPTH ends
    // the loop.
    for (float h = HalfDiagonal(root); !(MIN_SIZE > h) && levels < MAX_DEPTH; h *= 0.5f)
        ++levels;
    int32_t nodes = 0;
    // Sums the powers of four: two levels need 1 + 4 + 16 = 21 nodes, and MAX_DEPTH needs 87381.
    // Split must make exactly this many, as the array does not grow.
    for (int32_t level = 0, width = 1; level <= levels; ++level, width *= 4)
        nodes += width;
    m_aNodes = std::make_unique<Node[]>(static_cast<size_t>(nodes));
    m_nNodes = 0;
    m_iRoot = 0;
    Split(m_nNodes++, root, 0, levels);
    m_iSize = (m_nNodes - 1) * NODE_BYTES;

    for (int32_t n = 0; n < count; ++n) {
        for (Waypoint* w : networks[n].waypoints) {
            if (!w || !BoxContains(root, w->position))
                continue;
            // Counted once for each table entry, however many leaves Insert puts it in.
            m_iSize += WAYPOINT_BYTES;
            Insert(m_iRoot, w);
        }
    }
}

void WaypointQuadTree::Split(int32_t node, const BoundingBox& box, int32_t depth, int32_t levels)
{
    m_aNodes[node].box = box;
    if (depth >= levels)
        return;
    const float midX = (box.min.x + box.max.x) * 0.5f;
    const float midZ = (box.min.z + box.max.z) * 0.5f;
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
        // Bit 0 of quarter picks the upper half in x and bit 1 the upper half in z, so quarter 2
        // is low x, high z. Neighbours share the same middle value, which leaves no gap between
        // them.
        BoundingBox child = box;
        (quarter & 1 ? child.min.x : child.max.x) = midX;
        (quarter & 2 ? child.min.z : child.max.z) = midZ;
        const int32_t index = m_nNodes++;
        m_aNodes[node].children[quarter] = index;
        Split(index, child, depth + 1, levels);
    }
    m_aNodes[node].split = true;
}

void WaypointQuadTree::Insert(int32_t node, Waypoint* waypoint)
{
    Node& at = m_aNodes[node];
    if (!at.split) {
        at.waypoints.Add(waypoint);
        return;
    }
    // The loop goes on after a match, so a waypoint exactly on a dividing line reaches the leaves
    // on both sides.
    for (int32_t child : at.children) {
        if (BoxContains(m_aNodes[child].box, waypoint->position))
            Insert(child, waypoint);
    }
}

int32_t WaypointQuadTree::QueryBox(const BoundingBox& box, Waypoint** buffer, int32_t capacity, const Vec3& centre,
                                   int32_t mask, int32_t variant) const
{
    if (m_iRoot < 0 || capacity <= 0)
        return 0;
    Query query{&box, buffer, capacity, 0, centre, mask, variant};
    Visit(m_iRoot, query);
    return query.count;
}

int32_t WaypointQuadTree::CollectInBox(const BoundingBox& box, Waypoint** buffer, int32_t capacity) const
{
    if (m_iRoot < 0 || capacity <= 0)
        return 0;
    // Variant -1 makes Test skip the flag, area and blocked tests, so the zero centre and mask
    // have no effect.
    Query query{&box, buffer, capacity, 0, Vec3{0.0f, 0.0f, 0.0f}, 0, -1};
    Visit(m_iRoot, query);
    return query.count;
}

void WaypointQuadTree::Visit(int32_t node, Query& query) const
{
    const Node& at = m_aNodes[node];
    if (query.count >= query.capacity || !BoxesTouch(at.box, *query.box))
        return;
    if (!at.split) {
        Test(at, query, false);
        return;
    }
    // Waypoints of a leaf lie within its box, so once a node is wholly inside the query box, no
    // position below it needs testing.
    if (BoxInside(at.box, *query.box)) {
        VisitAll(node, query);
        return;
    }
    for (int32_t child : at.children)
        Visit(child, query);
}

void WaypointQuadTree::VisitAll(int32_t node, Query& query) const
{
    const Node& at = m_aNodes[node];
    if (!at.split) {
        Test(at, query, true);
        return;
    }
    // Capacity is not checked here; with a full buffer Test returns before it writes.
    for (int32_t child : at.children)
        VisitAll(child, query);
}

void WaypointQuadTree::Test(const Node& leaf, Query& query, bool positionKnown)
{
    for (Waypoint* w : leaf.waypoints) {
        if (query.count >= query.capacity)
            return;
        if (!positionKnown && !BoxContains(*query.box, w->position))
            continue;
        // The sign comes first because -1 has all bits set and would otherwise switch on both
        // optional tests. All bits of the mask are required: mask 5 rejects flags 4, while mask 0
        // accepts any flags.
        if (query.variant >= 0) {
            if ((w->flags & query.mask) != query.mask)
                continue;
            if ((query.variant & WAYPOINT_QUERY_AREA) && !w->AreaHolds(query.centre))
                continue;
            if ((query.variant & WAYPOINT_QUERY_FREE) && w->IsBlocked())
                continue;
        }
        query.buffer[query.count++] = w;
    }
}

}  // namespace Vask
