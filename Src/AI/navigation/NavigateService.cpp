/*
 * Answers movement queries for AI: whether a point or a straight way is walkable, which waypoint
 * suits a point, and how far apart two points are. Moving boxes feed those answers from the side:
 * vehicles and scripted boxes register as sources, their ids key the records in DynamicObstacles,
 * and the records block the waypoints they cover. The queries then combine those boxes with the
 * waypoint network, path areas and actors reported by an optional world. Query results pass
 * through member scratch buffers, so one query overwrites the candidates of the one before. Saving
 * writes sources before boxes, because a box is matched to its source by id on loading.
 */
#include "AI/navigation/NavigateService.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Vask {

namespace {

// Also the count passed with m_apResults in several queries, so that member must have room for at
// least this many entries.
constexpr int32_t NEAR_CAPACITY = 256;
constexpr int32_t SEGMENT_CAPACITY = 127;
constexpr Vec3 NEAR_HALF{75.0f, 30.0f, 75.0f};
constexpr int32_t ACTOR_CAPACITY = 64;
constexpr int32_t ANCHOR_CAPACITY = 64;
// An actor's position lies this far above the bottom of its cylinder: a position at y 10 gives a
// base at y 5.5.
constexpr float ACTOR_BASE_BELOW = 4.5f;
// Source kinds are tested as bits with &, so a new kind needs a bit of its own.
constexpr int32_t KIND_VEHICLE = 0x1;
constexpr int32_t KIND_SCRIPT = 0x2;
constexpr int32_t VISIBLE_CANDIDATES = 20;
constexpr Vec3 REACHABLE_HALF{70.0f, 30.0f, 70.0f};
// Actors and rays are absent from this set, so an actor standing on a point does not make
// GetReachablePoint refuse it.
constexpr int32_t SCRIPT_TESTS = NAV_AREA | NAV_CORRIDOR | NAV_OBSTACLES | NAV_PATH_AREAS | NAV_ANCHOR_BOX;
constexpr uint16_t NAVIGATE_ARCHIVE_VERSION = 0x1000;
constexpr int32_t SOURCES_CHECK_POINT = 100;

// A uniform draw from [low, high] with the program's generator.
float Draw(float low, float high)
{
    // The product and the division are done in float, so nothing is lost to integer division. From
    // 30 to 70, a draw at half of RANDOM_MAX gives 50.
    return low + (high - low) * static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

BoundingBox Around(const Vec3& p, const Vec3& half)
{
    return BoundingBox{p - half, p + half};
}

// A corridor counts as walkable ground when at least one end of its link is an ordinary waypoint;
// a link between two connectors is ignored.
bool Connects(const Waypoint* a, const Waypoint* b)
{
    return !(a->IsConnector() && b->IsConnector());
}

// Fills the reason for an obstacle found in the way; true when there is one.
bool NoteObstacle(bool free, int32_t id, NavigationReason* reason)
{
    if (free)
        return false;
    if (reason) {
        reason->code = NAV_REASON_OBSTACLE;
        // With option 0x1 the obstacle id is the caller's input, naming the one box to test. It
        // must survive the call, and the id passed in here is still -1 in that case.
        if (!(reason->options & 0x1))
            reason->obstacleId = id;
    }
    return true;
}

// A waypoint on the border of two leaves of the quad tree comes back from
// each of them: keep its first entry, in the order found.
int32_t DropRepeats(Waypoint** buffer, int32_t count)
{
    // Compacts in place: A, B, A, C becomes A, B, C and returns 3. Entries past the returned count
    // are leftovers and must not be read.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        Waypoint* w = buffer[i];
        bool seen = false;
        for (int32_t k = 0; k < kept && !seen; ++k)
            seen = buffer[k] == w;
        if (!seen)
            buffer[kept++] = w;
    }
    return kept;
}

}  // namespace

// The world-aligned bounds reject most far points cheaply before the transform into box space.
// There the box is centred on the origin, so doubling the coordinate compares it with the full
// size: with size.x 10, a local x of 5 is still inside and 5.1 is not.
bool OrientedBoxHolds(const OrientedBox& box, const Vec3& point)
{
    if (!BoxContains(box.bounds, point))
        return false;
    const Vec3 p = box.inverse.TransformPoint(point);
    return std::fabs(2.0f * p.x) <= box.size.x && std::fabs(2.0f * p.y) <= box.size.y &&
           std::fabs(2.0f * p.z) <= box.size.z;
}

// Moves the segment into box space instead of turning the box, then hands over its midpoint and
// half vector against a box at the origin with half extents. Touching anywhere along the segment
// counts, even when both ends lie outside.
bool SegmentTouchesOrientedBox(const OrientedBox& box, const Vec3& a, const Vec3& b)
{
    const Vec3 pa = box.inverse.TransformPoint(a);
    const Vec3 pb = box.inverse.TransformPoint(b);
    return SegmentMeetsBox((pa + pb) * 0.5f, (pa - pb) * 0.5f, Vec3{0.0f, 0.0f, 0.0f}, box.size * 0.5f);
}

DynamicObstacles::~DynamicObstacles() = default;

// Blocks the waypoints inside the record's box and remembers them in covered, which is what
// Uncover later undoes. The tree query uses the looser aligned bounds, so each hit is tested again
// against the oriented box.
void DynamicObstacles::Cover(Record& record)
{
    Waypoint* found[NEAR_CAPACITY];
    const int32_t n = m_pNetwork->GetQuadTree().CollectInBox(record.box.bounds, found, NEAR_CAPACITY);
    for (int32_t i = 0; i < n; ++i) {
        Waypoint* w = found[i];
        // A waypoint on a leaf border comes back more than once: count it once.
        if (std::find(record.covered.begin(), record.covered.end(), w) != record.covered.end())
            continue;
        if (!OrientedBoxHolds(record.box, w->position))
            continue;
        record.covered.Add(w);
        // The map counts how many records cover a waypoint, and only the first one sets the flag.
        // With two overlapping boxes the count is 2, and the waypoint stays blocked until both
        // have let go.
        if (m_mBlocked[w]++ == 0)
            WaypointNetwork::SetBlocked(w, true);
    }
}

// Works from the remembered list and not from the box, so it releases exactly what Cover counted.
// The flag is cleared and the map entry erased when the last covering record lets go.
void DynamicObstacles::Uncover(Record& record)
{
    for (Waypoint* w : record.covered) {
        auto at = m_mBlocked.find(w);
        if (at == m_mBlocked.end())
            continue;
        if (--at->second <= 0) {
            WaypointNetwork::SetBlocked(w, false);
            m_mBlocked.erase(at);
        }
    }
    record.covered.Reset();
}

// Places a box given in local space, creating the record for an unknown id and moving it for a
// known one. The stored form is a size plus a transform whose translation is the box's world
// centre. A local box from (0,0,0) to (4,2,6) moved by (10,0,0) without rotation gets size (4,2,6)
// and centre (12,1,3).
void DynamicObstacles::AddOrUpdate(int32_t id, const BoundingBox& local, const Matrix& transform)
{
    const Vec3 size = local.max - local.min;
    Matrix placed = transform;
    const Vec3 centre = transform.TransformPoint((local.min + local.max) * 0.5f);
    placed.m[12] = centre.x;
    placed.m[13] = centre.y;
    placed.m[14] = centre.z;
    Record* record;
    const auto found = m_mById.find(id);
    if (found == m_mById.end()) {
        // Records live on the heap because m_mById keeps raw pointers to them, which must stay
        // valid when the vector grows.
        m_aRecords.push_back(std::make_unique<Record>());
        record = m_aRecords.back().get();
        record->id = id;
        m_mById[id] = record;
    } else {
        record = found->second;
        // Has to come before the new box is covered: Cover skips waypoints already in the list, so
        // those of the old place would otherwise remain blocked.
        Uncover(*record);
    }
    record->box.Set(size, &placed);
    record->bounds = record->box.bounds;
    Cover(*record);
    m_pNetwork->UpdateObstacle(&record->bounds, true);
}

void DynamicObstacles::ClearAll()
{
    // The network is told with the address of the record's bounds, so this loop must finish before
    // the records are destroyed below.
    for (auto& [id, record] : m_mById) {
        Uncover(*record);
        m_pNetwork->UpdateObstacle(&record->bounds, false);
    }
    m_mById.clear();
    m_aRecords.clear();
    m_mBlocked.clear();
}

// Stops at the first record that holds the point, in the order the records were added. The id is
// written only on a hit, so callers preset it.
bool DynamicObstacles::IsPointFree(const Vec3& point, int32_t* id) const
{
    for (const auto& record : m_aRecords) {
        if (OrientedBoxHolds(record->box, point)) {
            if (id)
                *id = record->id;
            return false;
        }
    }
    return true;
}

bool DynamicObstacles::IsSegmentFree(const Vec3& from, const Vec3& to, int32_t* id) const
{
    for (const auto& record : m_aRecords) {
        if (SegmentTouchesOrientedBox(record->box, from, to)) {
            if (id)
                *id = record->id;
            return false;
        }
    }
    return true;
}

// Tests a single obstacle. An id without a record counts as free.
bool DynamicObstacles::IsPointFreeOf(int32_t id, const Vec3& point) const
{
    const OrientedBox* box = FindById(id);
    return !box || !OrientedBoxHolds(*box, point);
}

bool DynamicObstacles::IsSegmentFreeOf(int32_t id, const Vec3& from, const Vec3& to) const
{
    const OrientedBox* box = FindById(id);
    return !box || !SegmentTouchesOrientedBox(*box, from, to);
}

bool DynamicObstacles::IntersectsBox(const BoundingBox& box) const
{
    for (const auto& record : m_aRecords) {
        if (record->box.IntersectsBox(box))
            return true;
    }
    return false;
}

// Points into the record: AddOrUpdate changes the box behind it in place, and ClearAll destroys
// it.
const OrientedBox* DynamicObstacles::FindById(int32_t id) const
{
    const auto found = m_mById.find(id);
    return found == m_mById.end() ? nullptr : &found->second->box;
}

NavigateService::NavigateService(AIManager* manager, WaypointNetwork* network)
    : m_pManager(manager), m_pNetwork(network), m_Obstacles(network)
{
}

NavigateService::~NavigateService() = default;

// The tree fills the buffer first and the repeats are dropped afterwards, so the result can be
// smaller than what the tree returned. The centre of the box serves as the query point.
int32_t NavigateService::QueryWaypoints(const BoundingBox& box, Waypoint** buffer, int32_t capacity, int32_t mask,
                                        bool area, bool free) const
{
    const int32_t variant = (area ? WAYPOINT_QUERY_AREA : 0) | (free ? WAYPOINT_QUERY_FREE : 0);
    return DropRepeats(buffer,
                       m_pNetwork->GetQuadTree().QueryBox(box, buffer, capacity, BoxCentre(box), mask, variant));
}

// Looks at walkable waypoints in a box reaching 75 units to each side and 30 up and down, with the
// point itself as the query point.
int32_t NavigateService::QueryNear(const Vec3& point, Waypoint** buffer, int32_t capacity, bool area, bool free) const
{
    const int32_t variant = (area ? WAYPOINT_QUERY_AREA : 0) | (free ? WAYPOINT_QUERY_FREE : 0);
    return DropRepeats(buffer, m_pNetwork->GetQuadTree().QueryBox(Around(point, NEAR_HALF), buffer, capacity, point,
                                                                  WAYPOINT_WALKABLE, variant));
}

// Tests the segment against the upright cylinders of nearby actors; without a world nobody is in
// the way. The reason is input as well as output: exclude names an actor to pass over, and option
// 0x2 limits the test to the actor already stored in it. On a hit the actor and code are filled
// in.
bool NavigateService::ActorInTheWay(const Vec3& from, const Vec3& to, int32_t flags, NavigationReason* reason)
{
    if (!m_pWorld)
        return false;
    // The search box is wider than the segment so that actors whose centre lies beside the way are
    // still collected.
    BoundingBox box{{std::min(from.x, to.x) - 20.0f, std::min(from.y, to.y) - 10.0f, std::min(from.z, to.z) - 20.0f},
                    {std::max(from.x, to.x) + 20.0f, std::max(from.y, to.y) + 15.0f, std::max(from.z, to.z) + 20.0f}};
    NavActor actors[ACTOR_CAPACITY];
    const int32_t n = m_pWorld->ActorsInBox(box, actors, ACTOR_CAPACITY);
    const void* player = (flags & NAV_SKIP_PLAYER) ? m_pWorld->GetPlayerNode() : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const NavActor& actor = actors[i];
        if (reason && actor.node == reason->exclude)
            continue;
        if (reason && (reason->options & 0x2) && actor.node != reason->actor)
            continue;
        if (actor.node == m_pIgnored || (player && actor.node == player))
            continue;
        if ((flags & NAV_STANDING_ACTORS) && !actor.standing)
            continue;
        const Vec3 base = actor.position - Vec3{0.0f, ACTOR_BASE_BELOW, 0.0f};
        // The radius grows by one unit here, which keeps a way a little clear of an actor;
        // CheckPoint uses the plain radius.
        if (SegmentHitsUprightCylinder(from, to, base, actor.radius + 1.0f, actor.height)) {
            if (reason) {
                reason->actor = actor.node;
                reason->code = NAV_REASON_ACTOR;
            }
            return true;
        }
    }
    return false;
}

// Tells whether a free anchor's box holds the point a, or both a and b when segment is set. An
// anchor's box reaches r to each side horizontally and from the anchor's height up to h above it.
// For a single point the world's query decides alone and b is not used.
bool NavigateService::AnchorHolds(const Vec3& a, const Vec3& b, bool segment)
{
    if (!m_pWorld)
        return false;
    const NavigationSettings& settings = GetNavigationSettings();
    const float r = settings.anchorFreeBoxRadius;
    const float h = settings.anchorFreeBoxHeight;
    BoundingBox box;
    if (segment) {
        const float d = Distance(a, b);
        // Ends too far apart are refused without asking the world: with r 10, a distance of 20 or
        // more fails. The negated comparison also refuses a distance that is not a number.
        if (!(d < 2.0f * r))
            return false;
        const Vec3 m = (a + b) * 0.5f;
        // Widened around the midpoint by the length plus r, so with r 10 and ends 6 apart it
        // reaches 16 to each side. This only gathers candidates; the loop below checks both ends
        // against each anchor.
        box = BoundingBox{{m.x - d - r, m.y, m.z - d - r}, {m.x + d + r, m.y + h, m.z + d + r}};
    } else {
        box = BoundingBox{{a.x - r, a.y, a.z - r}, {a.x + r, a.y + h, a.z + r}};
    }
    Vec3 anchors[ANCHOR_CAPACITY];
    const int32_t n = m_pWorld->FreeAnchorsInBox(box, anchors, ANCHOR_CAPACITY);
    const auto holds = [r, h](const Vec3& anchor, const Vec3& p) {
        return std::fabs(p.x - anchor.x) <= r && std::fabs(p.z - anchor.z) <= r && p.y >= anchor.y && p.y <= anchor.y + h;
    };
    for (int32_t i = 0; i < n; ++i) {
        // Both ends must lie in the box of the same anchor; two neighbouring anchors holding one
        // end each do not count.
        if (!segment || (holds(anchors[i], a) && holds(anchors[i], b)))
            return true;
    }
    return false;
}

// Runs in two stages. Actors and obstacles can refuse the way at once; after that the first
// walkable shape holding both ends accepts it. With none of the accepting tests in flags the
// result is false, even when nothing stands in the way, so callers must choose the tests they rely
// on.
bool NavigateService::IsSimpleWay(const Vec3& from, const Vec3& to, int32_t flags, NavigationReason* reason)
{
    if (reason)
        reason->code = 0;
    if ((flags & NAV_ACTORS) && ActorInTheWay(from, to, flags, reason))
        return false;
    if ((flags & NAV_OBSTACLES) && !m_Obstacles.Empty()) {
        int32_t id = -1;
        // With option 0x1 just the obstacle named in the reason is tested and the others are
        // ignored.
        const bool free = reason && (reason->options & 0x1) ? m_Obstacles.IsSegmentFreeOf(reason->obstacleId, from, to)
                                                            : m_Obstacles.IsSegmentFree(from, to, &id);
        if (NoteObstacle(free, id, reason))
            return false;
    }
    const bool free = !(flags & NAV_INCLUDE_BLOCKED);
    const bool skipDoors = (flags & NAV_SKIP_DOORS) != 0;
    if (flags & NAV_AREA) {
        // The two ends need separate buffers, because both candidate lists are in use at the same
        // time below.
        const int32_t a = QueryNear(from, m_apResults, SEGMENT_CAPACITY, true, free);
        const int32_t b = QueryNear(to, m_apOther, SEGMENT_CAPACITY, true, free);
        if (a > 0 && b > 0) {
            for (int32_t i = 0; i < a; ++i) {
                // Tests only the opposite end here; the near end rests on the area variant of the
                // query. The second loop does the same from the other side.
                if (!(skipDoors && m_apResults[i]->IsDoor()) && m_apResults[i]->AreaHolds(to))
                    return true;
            }
            for (int32_t i = 0; i < b; ++i) {
                if (!(skipDoors && m_apOther[i]->IsDoor()) && m_apOther[i]->AreaHolds(from))
                    return true;
            }
        }
    }
    if (flags & NAV_CORRIDOR) {
        const int32_t a = QueryNear(from, m_apResults, SEGMENT_CAPACITY, false, free);
        const int32_t b = QueryNear(to, m_apOther, SEGMENT_CAPACITY, false, free);
        if (a > 0 && b > 0) {
            for (Waypoint** list : {m_apResults, m_apOther}) {
                const int32_t n = list == m_apResults ? a : b;
                for (int32_t i = 0; i < n; ++i) {
                    for (const WaypointLink& link : list[i]->links) {
                        // Both ends must lie in one and the same corridor. A way that leaves one
                        // corridor and enters the next is not simple by this test.
                        if (Connects(list[i], link.target) && OrientedBoxHolds(*link.corridor, from) &&
                            OrientedBoxHolds(*link.corridor, to))
                            return true;
                    }
                }
            }
        }
    }
    if (flags & NAV_PATH_AREAS) {
        for (const PathArea& area : m_aPathAreas) {
            // A cheap filter: an area is skipped when neither end is in its box, and the corridors
            // decide the rest.
            if (!BoxContains(area.box, from) && !BoxContains(area.box, to))
                continue;
            for (const OrientedBox& corridor : area.corridors) {
                if (OrientedBoxHolds(corridor, from) && OrientedBoxHolds(corridor, to))
                    return true;
            }
        }
    }
    if ((flags & NAV_ANCHOR_BOX) && AnchorHolds(from, to, true))
        return true;
    if ((flags & NAV_RAY) && m_pWorld) {
        const Vec3 up{0.0f, 10.0f, 0.0f};
        // The ray cannot turn the answer into true. It only records why the way failed, and runs
        // 10 units above both ends.
        if (m_pWorld->RayHits(from + up, to + up) && reason)
            reason->code = NAV_REASON_RAY;
    }
    return false;
}

// The single-point counterpart of IsSimpleWay, with the same order: actors and obstacles refuse
// first, then any one walkable shape accepts. Of the reason's options it reads 0x1 alone, and
// exclude plays no part.
bool NavigateService::CheckPoint(const Vec3& point, int32_t flags, NavigationReason* reason)
{
    if (reason)
        reason->code = 0;
    if ((flags & NAV_ACTORS) && m_pWorld) {
        BoundingBox box{{point.x - 20.0f, point.y - 10.0f, point.z - 20.0f}, {point.x + 20.0f, point.y + 15.0f, point.z + 20.0f}};
        NavActor actors[ACTOR_CAPACITY];
        const int32_t n = m_pWorld->ActorsInBox(box, actors, ACTOR_CAPACITY);
        const void* player = (flags & NAV_SKIP_PLAYER) ? m_pWorld->GetPlayerNode() : nullptr;
        for (int32_t i = 0; i < n; ++i) {
            const NavActor& actor = actors[i];
            if (actor.node == m_pIgnored || (player && actor.node == player) ||
                ((flags & NAV_STANDING_ACTORS) && !actor.standing))
                continue;
            const float base = actor.position.y - ACTOR_BASE_BELOW;
            if (HorizontalDistanceSq(point, actor.position) <= actor.radius * actor.radius && point.y >= base && point.y <= base + actor.height) {
                if (reason) {
                    reason->actor = actor.node;
                    reason->code = NAV_REASON_ACTOR;
                }
                return false;
            }
        }
    }
    if ((flags & NAV_OBSTACLES) && !m_Obstacles.Empty()) {
        int32_t id = -1;
        const bool free = reason && (reason->options & 0x1) ? m_Obstacles.IsPointFreeOf(reason->obstacleId, point)
                                                            : m_Obstacles.IsPointFree(point, &id);
        if (NoteObstacle(free, id, reason))
            return false;
    }
    const bool free = !(flags & NAV_INCLUDE_BLOCKED);
    if (flags & NAV_AREA) {
        const BoundingBox box = Around(point, Vec3{55.0f, 20.0f, 55.0f});
        if (m_pNetwork->GetQuadTree().QueryBox(box, m_apResults, NEAR_CAPACITY, point, WAYPOINT_WALKABLE,
                                               WAYPOINT_QUERY_AREA | (free ? WAYPOINT_QUERY_FREE : 0)) > 0)
            return true;
    }
    if (flags & NAV_CORRIDOR) {
        // The inner query fills m_apResults before the sort reads it. The loop stops one short of
        // the end because the last candidate has no later partner to link to.
        const int32_t n = SortByDistance(m_apResults, QueryNear(point, m_apResults, NEAR_CAPACITY, false, free), point);
        for (int32_t i = 0; i + 1 < n; ++i) {
            if (!((flags & NAV_SKIP_DOORS) && m_aScored[i].waypoint->IsDoor()) && LinkedLaterHolds(i, n, point))
                return true;
        }
    }
    if (flags & NAV_PATH_AREAS) {
        for (const PathArea& area : m_aPathAreas) {
            if (!BoxContains(area.box, point))
                continue;
            for (const OrientedBox& corridor : area.corridors) {
                if (OrientedBoxHolds(corridor, point))
                    return true;
            }
        }
    }
    return (flags & NAV_ANCHOR_BOX) && AnchorHolds(point, point, false);
}

// Needs m_aScored as SortByDistance left it, with n entries. True when a link of entry i has a
// corridor holding the point and its target stands later in the list. With A, B, C sorted and a
// corridor from A to C around the point, i 0 succeeds at j 2. Looking only forward means a link
// counts from its nearer end.
bool NavigateService::LinkedLaterHolds(int32_t i, int32_t n, const Vec3& point) const
{
    const Waypoint* w = m_aScored[i].waypoint;
    for (const WaypointLink& link : w->links) {
        if (!Connects(w, link.target) || !OrientedBoxHolds(*link.corridor, point))
            continue;
        for (int32_t j = i + 1; j < n; ++j) {
            if (m_aScored[j].waypoint == link.target)
                return true;
        }
    }
    return false;
}

// Leaves the buffer's order alone and puts the sorted result in m_aScored, replacing what was
// there. The count is returned unchanged so that the call can be nested in an expression.
int32_t NavigateService::SortByDistance(Waypoint** buffer, int32_t count, const Vec3& point)
{
    m_aScored.Reset();
    for (int32_t i = 0; i < count; ++i)
        m_aScored.Add(Scored{buffer[i], Distance(buffer[i]->position, point)});
    // Equal distances come in no particular order (a stable sort would
    // take a buffer on every query).
    std::sort(m_aScored.begin(), m_aScored.end(), [](const Scored& a, const Scored& b) { return a.distance < b.distance; });
    return count;
}

// Tries two ways in order: waypoints found by the area query, scored by distance, and then the
// nearest waypoint with a corridor to another candidate that holds the point. Both pass the same
// keep test. Returns null when neither yields one, so callers must check.
Waypoint* NavigateService::FindWaypoint(const Vec3& point, const Vec3* toward, const WaypointFilter* filter)
{
    const BoundingBox query = Around(point, NEAR_HALF);
    // One test of the whole query box spares the segment test per waypoint when no obstacle
    // reaches into it.
    const bool checkObstacles = IntersectsObstacle(query);
    const auto keep = [&](const Waypoint* w) {
        if (checkObstacles && !m_Obstacles.IsSegmentFree(point, w->position, nullptr))
            return false;
        // Filter flag 0x2 drops waypoints behind the direction, measured horizontally. With
        // direction (1,0,0), a waypoint 5 units toward negative x gives -5 and is dropped; one
        // straight to the side gives 0 and stays.
        return !(filter && (filter->flags & 0x2) &&
                 filter->direction.x * (w->position.x - point.x) + filter->direction.z * (w->position.z - point.z) < 0.0f);
    };
    int32_t n = QueryNear(point, m_apResults, NEAR_CAPACITY, true, true);
    // Moves the accepted waypoints to the front and cuts n to their number, keeping their order so
    // that equal scores favour the earlier one.
    n = static_cast<int32_t>(std::stable_partition(m_apResults, m_apResults + n, keep) - m_apResults);
    if (n > 0) {
        float a = 0.0f, b = 0.0f;
        if (toward) {
            for (int32_t i = 0; i < n; ++i) {
                a = std::max(a, DistanceSq(m_apResults[i]->position, point));
                b = std::max(b, DistanceSq(m_apResults[i]->position, *toward));
            }
            // Guards the divisions below when the candidates all lie on the measured point.
            a = a < 1e-6f ? 1.0f : a;
            b = b < 1e-6f ? 1.0f : b;
        }
        Waypoint* best = nullptr;
        float bestScore = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const Vec3& p = m_apResults[i]->position;
            // Each squared distance is divided by its largest value among the candidates, and
            // nearness to the point weighs double. For squared distances 100 and 400 to the point,
            // and 900 and 300 to the target, the scores are 0.5 + 1 = 1.5 and 2 + 0.33 = 2.33, so
            // the first wins.
            const float score = toward ? 2.0f * DistanceSq(p, point) / a + DistanceSq(p, *toward) / b : DistanceSq(p, point);
            if (!best || score < bestScore) {
                best = m_apResults[i];
                bestScore = score;
            }
        }
        return best;
    }
    // Filter flag 0x1 replaces the corridor search with the caller's own fallback waypoint.
    if (filter && (filter->flags & 0x1))
        return filter->waypoint;
    n = QueryNear(point, m_apResults, NEAR_CAPACITY, false, true);
    n = static_cast<int32_t>(std::stable_partition(m_apResults, m_apResults + n, keep) - m_apResults);
    SortByDistance(m_apResults, n, point);
    for (int32_t i = 0; i < n; ++i) {
        if (LinkedLaterHolds(i, n, point))
            return m_aScored[i].waypoint;
    }
    return nullptr;
}

// Takes the nearest of up to 20 candidates that can be seen from the point. When none can, the
// nearest candidate with a guid is returned although it is hidden, so a result is no proof of a
// clear view.
Waypoint* NavigateService::FindVisibleWaypoint(const Vec3& point)
{
    const int32_t n = std::min(SortByDistance(m_apResults, QueryNear(point, m_apResults, NEAR_CAPACITY, false, true), point),
                               VISIBLE_CANDIDATES);
    for (int32_t i = 0; i < n; ++i) {
        const Vec3& at = m_aScored[i].waypoint->position;
        const Vec3 high{0.0f, 10.0f, 0.0f}, low{0.0f, 5.0f, 0.0f};
        // Both rays, 10 and 5 units up, must be clear, so a low barrier hides a waypoint too.
        // Without a world the nearest candidate is accepted.
        if (!m_pWorld ||
            (!m_pWorld->RayHitsWithActors(point + high, at + high) && !m_pWorld->RayHitsWithActors(point + low, at + low)))
            return m_aScored[i].waypoint;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (m_aScored[i].waypoint->HasGuid())
            return m_aScored[i].waypoint;
    }
    return nullptr;
}

// Draws a spot in the waypoint's area and returns it as a horizontal offset from the point, not as
// a position. A waypoint passed in is used as it is; otherwise FindWaypoint picks one, and if it
// finds none the offset is zero and the result false.
bool NavigateService::GetRandomPoint(const Vec3& point, Vec3* offset, float radius, Waypoint* waypoint)
{
    const Waypoint* w = waypoint ? waypoint : FindWaypoint(point);
    if (!w) {
        *offset = Vec3{0.0f, 0.0f, 0.0f};
        return false;
    }
    // The area is clipped to the radius around the waypoint, not around the point. With an area
    // from 0 to 100, a waypoint at 50 and radius 20, x falls between 30 and 70; for a point at 45
    // the offset is between -15 and 25.
    const float x = Draw(std::max(w->area.min.x, w->position.x - radius), std::min(w->area.max.x, w->position.x + radius));
    const float z = Draw(std::max(w->area.min.z, w->position.z - radius), std::min(w->area.max.z, w->position.z + radius));
    *offset = Vec3{x - point.x, 0.0f, z - point.z};
    return true;
}

// Keeps a wanted point that passes the script tests, and otherwise moves it to a waypoint nearby.
// It fails only when no waypoint is found near, and then out still holds the wanted point.
bool NavigateService::GetReachablePoint(Vec3* out, const Vec3& wanted, bool snap)
{
    if (CheckPoint(wanted, SCRIPT_TESTS, nullptr)) {
        *out = wanted;
        if (snap) {
            // Snapping changes just the height, to that of the closest waypoint whose area holds
            // the point; without such a waypoint the wanted height stays.
            const int32_t n = QueryWaypoints(Around(wanted, REACHABLE_HALF), m_apResults, NEAR_CAPACITY, 2, false, true);
            const Waypoint* nearest = nullptr;
            float best = 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                const Waypoint* w = m_apResults[i];
                const float d = DistanceSq(w->position, wanted);
                if (BoxContains(w->area, wanted) && (!nearest || d < best)) {
                    nearest = w;
                    best = d;
                }
            }
            if (nearest)
                out->y = nearest->position.y;
        }
        return true;
    }
    const int32_t n =
        SortByDistance(m_apResults, QueryWaypoints(Around(wanted, REACHABLE_HALF), m_apResults, NEAR_CAPACITY, 2, false, true),
                       wanted);
    *out = wanted;
    if (n == 0)
        return false;
    const Vec3 low{0.0f, 5.0f, 0.0f}, high{0.0f, 15.0f, 0.0f};
    for (int32_t i = 0; i < n; ++i) {
        const Vec3& at = m_aScored[i].waypoint->position;
        if (!m_Obstacles.Empty() && !m_Obstacles.IsPointFree(at, nullptr))
            continue;
        // One clear ray of the two is enough here, unlike in FindVisibleWaypoint, so something low
        // or something high alone does not rule a waypoint out.
        if (!m_pWorld || !m_pWorld->RayHitsWithActors(wanted + low, at + low) ||
            !m_pWorld->RayHitsWithActors(wanted + high, at + high)) {
            *out = at;
            return true;
        }
    }
    *out = m_aScored[0].waypoint->position;
    // With no candidate passing, the closest waypoint is still given and reported as success, so
    // true does not promise a clear way to it.
    return true;
}

// Walks the waypoints of the loaded networks one by one, with no limit on distance, so it costs
// far more than a tree query. Connectors, blocked waypoints and those not walkable are passed
// over; null means none qualified.
Waypoint* NavigateService::FindNearestWaypoint(const Vec3& point) const
{
    Waypoint* nearest = nullptr;
    float best = 0.0f;
    const auto consider = [&](Waypoint* w) {
        if (!w || (w->flags & WAYPOINT_WALKABLE) == 0 || (w->flags & WAYPOINT_CONNECTOR) || w->IsBlocked())
            return;
        const float d = DistanceSq(w->position, point);
        if (!nearest || d < best) {
            nearest = w;
            best = d;
        }
    };
    for (int32_t n = 0; m_pNetwork && n < m_pNetwork->GetNetworkCount(); ++n) {
        const LocalNetwork* network = m_pNetwork->GetNetwork(n);
        for (int32_t i = 0; network && i < network->waypoints.Count(); ++i)
            consider(network->waypoints[i]);
    }
    return nearest;
}

// Flag 0x1 selects the level distance and wins over 0x2, the path distance; with neither the
// result is 0.
float NavigateService::GetDistance(const Vec3& a, const Vec3& b, int32_t flags)
{
    if (flags & 0x1)
        return LevelDistance(a, b);
    if (!(flags & 0x2))
        return 0.0f;
    const float straight = Distance(a, b);
    // Compares squares, so points closer than about 3.16 units skip the path search.
    if (DistanceSq(a, b) < 10.0f)
        return straight;
    PathManager* paths = m_pManager ? m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    const float d = paths ? paths->PathDistance(a, b, nullptr, nullptr) : std::numeric_limits<float>::infinity();
    // With no path manager or an infinite path distance, the straight line is lengthened by half:
    // points 100 apart count as 150.
    return std::isinf(d) ? 1.5f * straight : d;
}

void NavigateService::AddPathArea(const Vec3* points, int32_t count, bool looped)
{
    PathArea area;
    // Starts inside out so that the first point sets both corners.
    area.box = BoundingBox{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
    for (int32_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            area.box.min[axis] = std::min(area.box.min[axis], points[i][axis]);
            area.box.max[axis] = std::max(area.box.max[axis], points[i][axis]);
        }
    }
    area.box.min.y -= 5.0f;
    area.box.max.y += 20.0f;
    const NavigationSettings& settings = GetNavigationSettings();
    // A single point spans no corridor.
    for (int32_t i = 0; i + 1 < count; ++i) {
        // Joins neighbouring points: four points give three corridors, and a looped path gets a
        // fourth from the last point back to the first.
        area.corridors.emplace_back();
        area.corridors.back().SetAlongSegment(points[i + 1], points[i], settings.linkHeight, settings.linkWidth);
    }
    if (looped && count > 1) {
        area.corridors.emplace_back();
        area.corridors.back().SetAlongSegment(points[count - 1], points[0], settings.linkHeight, settings.linkWidth);
    }
    m_aPathAreas.push_back(std::move(area));
}

// Returns the id already held by this vehicle or appends a source. The id is the count before the
// append and so equals the index, which Serialize relies on; sources must therefore not be removed
// singly or reordered. The vehicle must not be null, since forgotten vehicles leave null entries
// that would match.
int32_t NavigateService::RegisterVehicleObstacle(void* vehicle)
{
    for (const ObstacleSource& source : m_aSources) {
        if ((source.kind & KIND_VEHICLE) && source.source == vehicle)
            return source.id;
    }
    m_aSources.Add(ObstacleSource{vehicle, KIND_VEHICLE, -1, m_aSources.Count()});
    return m_aSources.Count() - 1;
}

int32_t NavigateService::RegisterScriptObstacle(int32_t code, int32_t kind)
{
    for (const ObstacleSource& source : m_aSources) {
        if ((source.kind & kind) && source.code == code)
            return source.id;
    }
    m_aSources.Add(ObstacleSource{nullptr, kind, code, m_aSources.Count()});
    return m_aSources.Count() - 1;
}

// The box is fetched first, so a vehicle that yields none is not registered and an obstacle it
// already has stays where it was.
void NavigateService::UpdateVehicleObstacle(void* vehicle)
{
    BoundingBox local{};
    Matrix transform;
    if (vehicle && m_pWorld && m_pWorld->GetVehicleBox(vehicle, &local, &transform))
        m_Obstacles.AddOrUpdate(RegisterVehicleObstacle(vehicle), local, transform);
}

// The name is reduced to its code, so names giving the same code share one obstacle and a repeated
// call moves it. The identity transform means the box is taken in world coordinates.
void NavigateService::AddScriptObstacle(const char* name, const BoundingBox& box)
{
    m_Obstacles.AddOrUpdate(RegisterScriptObstacle(static_cast<int32_t>(MakeFourCC(name)), KIND_SCRIPT), box,
                            MATRIX_IDENTITY);
}

// Takes an obstacle out of play without deleting it: a cube of 2 units at height 1000 replaces its
// box, which also releases the waypoints it covered. The record and its id stay valid for a later
// update.
void NavigateService::Park(int32_t id)
{
    Matrix away;
    away.SetTranslationXYZ(0.0f, 1000.0f, 0.0f);
    m_Obstacles.AddOrUpdate(id, BoundingBox{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}}, away);
}

// An unknown name is registered by this call and parked straight away.
void NavigateService::RemoveScriptObstacle(const char* name)
{
    Park(RegisterScriptObstacle(static_cast<int32_t>(MakeFourCC(name)), KIND_SCRIPT));
}

// Drops the pointer so that it is not used after the object is gone. The entry stays, because
// removing it would shift the ids behind it, and it is parked only if it ever had a box.
void NavigateService::ForgetActor(void* object)
{
    for (ObstacleSource& source : m_aSources) {
        if ((source.kind & KIND_VEHICLE) && source.source == object) {
            source.source = nullptr;
            if (m_Obstacles.FindById(source.id))
                Park(source.id);
        }
    }
}

// One routine for both directions, so the order of the fields below is the save format. Sources
// come first, as each stored box refers to one by id. Loading replaces the present state, which is
// cleared before anything is added.
bool NavigateService::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(NAVIGATE_ARCHIVE_VERSION, [&](Archive& a) {
        // The obstacles are always there.
        a.ExpectChar(1);
        if (a.IsReading()) {
            m_Obstacles.ClearAll();
            m_aSources.Reset();
            if (a.IsFailed())
                return;
        }
        // The sources: a missing vehicle is no error here.
        uint32_t count = static_cast<uint32_t>(m_aSources.Count());
        a.Value(count);
        // Without value flag 2, a vehicle id that the level does not know reads as null instead of
        // failing the archive. The flags are set back to -1 after the sources.
        a.SetValueFlags(1);
        auto sourceFields = [&](ObstacleSource& source) {
            a.Value(source.kind);
            a.Value(source.code);
            SerializeRef<void>(a, source.source, WriteVehicleRef, ReadVehicleRef);
        };
        if (a.IsWriting()) {
            for (ObstacleSource& source : m_aSources)
                sourceFields(source);
        }
        for (uint32_t i = 0; a.IsReading() && i < count && !a.IsFailed(); ++i) {
            ObstacleSource source;
            sourceFields(source);
            if (a.IsFailed())
                break;
            if ((source.kind & KIND_VEHICLE) && !source.source)
                LogMessage("Navigate service warning! Vehicle is not found during state loading");
            // Ids are not stored but given again by position. A source whose vehicle is missing is
            // therefore added too, or the later ids would no longer match their boxes.
            source.id = m_aSources.Count();
            m_aSources.Add(source);
        }
        a.SetValueFlags(-1);
        a.CheckPoint(SOURCES_CHECK_POINT);
        // The obstacles' boxes, each a local box about its centre and its
        // transform.
        count = 0;
        m_Obstacles.ForEach([&](int32_t, const DynamicObstacles::Record&) { ++count; });
        a.Value(count);
        auto boxFields = [&](int32_t& id, BoundingBox& local, Matrix& transform) {
            a.Value(id);
            a.Value(local);
            a.Matrix(transform.m);
        };
        if (a.IsWriting()) {
            m_Obstacles.ForEach([&](int32_t id, const DynamicObstacles::Record& record) {
                // The stored transform already carries the centre, so the local box lies evenly
                // around the origin: size (4,2,6) is written as (-2,-1,-3) to (2,1,3). AddOrUpdate
                // then finds a centre of zero and rebuilds the same placement.
                const Vec3 half = record.box.size * 0.5f;
                BoundingBox local{-half, half};
                Matrix transform = record.box.transform;
                boxFields(id, local, transform);
            });
        }
        for (uint32_t i = 0; a.IsReading() && i < count && !a.IsFailed(); ++i) {
            int32_t id = -1;
            BoundingBox local{};
            Matrix transform;
            boxFields(id, local, transform);
            // The id indexes m_aSources just below, so one outside the list is skipped; its fields
            // are already read, which keeps the next entry aligned.
            if (a.IsFailed() || id < 0 || id >= m_aSources.Count())
                continue;
            const ObstacleSource& source = m_aSources[id];
            if (source.kind & KIND_VEHICLE) {
                // The vehicle as it stands now; the stored box is dropped.
                if (source.source && m_pWorld && m_pWorld->GetVehicleBox(source.source, &local, &transform))
                    m_Obstacles.AddOrUpdate(id, local, transform);
            } else {
                m_Obstacles.AddOrUpdate(id, local, transform);
            }
        }
        a.CheckByteCount();
    });
}

// The player's position serves to highlight boxes that hold the player; without a world or player
// the boxes are drawn plainly.
void NavigateService::DrawDebug(DebugOverlay& overlay)
{
    const void* player = m_pWorld ? m_pWorld->GetPlayerNode() : nullptr;
    const Vec3 at = player ? m_pWorld->GetNodePosition(player) : Vec3{};
    m_Obstacles.DrawDebug(overlay, player ? &at : nullptr);
}

void DynamicObstacles::DrawDebug(DebugOverlay& overlay, const Vec3* player) const
{
    for (const std::unique_ptr<Record>& record : m_aRecords) {
        const bool holds = player && OrientedBoxHolds(record->box, *player);
        DebugDrawTransformedBox(record->box.transform, record->box.size, holds ? 0xFFFF0000u : 0xFF0000FFu);
    }
    int32_t marked = 0;
    for (const auto& [waypoint, count] : m_mBlocked) {
        DebugDrawSphere(waypoint->position, waypoint->IsConnector() ? 0xFFFF0000u : 0x0FF80000u, 5.0f);
        // The map's size counts waypoints covered by records, while this counts those whose own
        // flag is set. They appear as, say, 7(5), where a difference shows that the flag and the
        // map disagree.
        marked += waypoint->IsBlocked() ? 1 : 0;
    }
    char line[64];
    std::snprintf(line, sizeof(line), "objects: %d", static_cast<int32_t>(m_mById.size()));
    overlay.AddText("DOD", line, 0xFF000000u);
    std::snprintf(line, sizeof(line), "obb's: %d", static_cast<int32_t>(m_aRecords.size()));
    overlay.AddText("DOD", line, 0xFF000000u);
    std::snprintf(line, sizeof(line), "blocked waypoints: %d(%d)", static_cast<int32_t>(m_mBlocked.size()), marked);
    overlay.AddText("DOD", line, 0xFF000000u);
}

}  // namespace Vask
