/*
 * Turns a route's waypoints into a smooth curve and moves a follower along it, giving a character
 * a direction to walk in. Make or Create takes a path from a pool, and Construct gives it a route
 * and calls Start. After that, Follow is called with the character's position and heading: it
 * moves the follower past what the character has already passed, tests for arrival and picks a
 * steering point. The follower is a small value, so const queries copy it and walk the copy.
 * Saving writes the route, the common fields and the follower, and loading rebuilds the path from
 * the route before restoring the rest.
 */
#include "AI/navigation/Path.h"

#include "AI/framework/AIMath.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BlockPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace Vask {

namespace {

constexpr int32_t PATHS_PER_BLOCK = 128;
constexpr uint16_t PATH_ARCHIVE_VERSION = 0x1000;
constexpr float CURVE_STEP = 5.0f;
// While the curve point is nearer than this, the steering search goes on along the curve; a target
// almost underfoot would make the direction jump about.
constexpr float STEER_NEAR = 2.5f;
constexpr float STEER_FAR = 4.0f;
constexpr int32_t STEER_STEPS = 10;
constexpr float STEER_ANGLE = 0.08726646f;  // 5 degrees

// The id that the next path gets. It is never left at 0: both NextPathId and SetCounter turn 0
// into 1.
uint32_t g_uPathCounter = 1;

BlockPool<RoutePath>& PathPool()
{
    static BlockPool<RoutePath> pool(PATHS_PER_BLOCK);
    return pool;
}

// Ids count up from the shared counter. After 0xFFFFFFFF the counter wraps to 0 and is set to 1,
// so no path gets the id 0.
int32_t NextPathId()
{
    const uint32_t id = g_uPathCounter++;
    if (g_uPathCounter == 0)
        g_uPathCounter = 1;
    return static_cast<int32_t>(id);
}

// A cubic Bezier whose two inner control points are both p1, which is why their weights add up to
// 3uv. At u = 0.5 the weights are 1/8, 3/4 and 1/8, so the curve is pulled towards p1 but passes
// through it only when m0 and m1 average to p1.
Vec3 Bezier(const Vec3& m0, const Vec3& p1, const Vec3& m1, float u)
{
    const float v = 1.0f - u;
    return m0 * (v * v * v) + p1 * (3.0f * u * v) + m1 * (u * u * u);
}

}  // namespace

Path::Path() = default;

uint32_t Path::GetCounter()
{
    return g_uPathCounter;
}

void Path::SetCounter(uint32_t value)
{
    g_uPathCounter = value == 0 ? 1 : value;
}

// A looped path starts again instead of finishing, so a caller must test m_bFinished afterwards
// and not assume that it is set.
void Path::Finish()
{
    if (m_bLooped)
        Start(true);
    else
        m_bFinished = 1;
}

// Gives back one reference. True means that it was the last one and the path is back in the pool,
// so the pointer must not be used again; null gives false.
bool Path::Release(Path* path)
{
    if (!path)
        return false;
    if (path->m_iRefCount <= 1) {
        path->ReturnToPool();
        return true;
    }
    --path->m_iRefCount;
    return false;
}

bool Path::Serialize(ArchiveStream& stream)
{
    return SerializeBase(stream);
}

// The order of the values is the save format. Most are read straight into the members, but the
// finished and looped flags, the reference count and the id counter are applied only once the
// whole section has been read.
bool Path::SerializeBase(ArchiveStream& stream)
{
    char finished = static_cast<char>(m_bFinished);
    uint32_t refs = static_cast<uint32_t>(m_iRefCount);
    char looped = static_cast<char>(m_bLooped);
    int32_t counter = static_cast<int32_t>(g_uPathCounter);
    // The ends are stored, and a loaded path keeps the ones it was made with.
    Vec3 start = m_vStart;
    Vec3 end = m_vEnd;
    const bool done = stream.Section(PATH_ARCHIVE_VERSION, [&](Archive& a) {
        a.Value(finished);
        a.Value(m_fLength);
        a.Value(m_vCurrent);
        a.Value(m_vLookAhead);
        a.Value(start);
        a.Value(end);
        a.Value(m_vDirection);
        a.Value(m_fDistance);
        a.ExpectInt(m_iKind);
        a.Value(m_Bounds);
        a.Value(refs);
        a.Value(m_iId);
        a.Value(looped);
        a.Value(counter);
        a.Value(m_uStateFlags);
        // Read as unsigned, a negative count is above 0x7FFFFFFF, so the check below refuses it as
        // it does 0.
        a.CheckByteCount();
        // A path that nobody holds cannot be in a save.
        a.Check(refs >= 1 && refs <= 0x7FFFFFFF);
    });
    if (!done || stream.IsWriting())
        return done;
    m_bFinished = static_cast<uint8_t>(finished);
    m_bLooped = static_cast<uint8_t>(looped);
    // The stored count is that of the saving game; the loaded path starts
    // with the path manager's reference, and every holder (tasks, bodies,
    // brains) takes its own again as it loads.
    m_iRefCount = 1;
    // Puts the id counter back to its saved value, so that ids given out after loading go on from
    // there.
    SetCounter(static_cast<uint32_t>(counter));
    return true;
}

RoutePath::~RoutePath()
{
    Route::Release(m_pRoute);
}

// The path comes without a route, which Serialize or Construct must supply; another kind gives
// null.
RoutePath* RoutePath::Create(int32_t kind)
{
    if (kind != PATH_KIND_ROUTE)
        return nullptr;
    RoutePath* path = PathPool().Take();
    path->m_iId = NextPathId();
    path->m_iKind = PATH_KIND_ROUTE;
    return path;
}

// The path takes over the caller's reference to the route: nothing here adds one, and the
// destructor releases it.
RoutePath* RoutePath::Make(Route* route)
{
    RoutePath* path = PathPool().Take();
    path->m_iId = NextPathId();
    path->Construct(route);
    return path;
}

// Overwrites m_pRoute without releasing it, so a route held before must be released first, as
// Serialize does. A route of fewer than two entries has no leg to walk, and the path ends up
// finished even when looped, because Start refuses it too.
void RoutePath::Construct(Route* route)
{
    m_pRoute = route;
    m_iKind = PATH_KIND_ROUTE;
    m_Follower = PathFollower{};
    m_uFollowFlags = 0;
    if (route && route->Count() >= 2) {
        m_vStart = route->First()->position;
        m_vEnd = route->Last()->position;
        m_Follower.first = 0;
        m_Follower.last = route->Count() - 1;
        Start(true);
    } else {
        Finish();
    }
    if (route) {
        for (int32_t i = 0; i < route->Count(); ++i) {
            const Vec3& p = route->At(i)->position;
            for (int axis = 0; axis < 3; ++axis) {
                // The box only grows from what it already holds, so it must be the inverted start
                // box when Construct is called.
                m_Bounds.min[axis] = std::min(m_Bounds.min[axis], p[axis]);
                m_Bounds.max[axis] = std::max(m_Bounds.max[axis], p[axis]);
            }
        }
        m_Bounds.min.y -= WAYPOINT_BOUNDS_BELOW;
        m_Bounds.max.y += WAYPOINT_BOUNDS_ABOVE;
    }
}

// The destructor releases the route, and the object is built anew in place, so the next Take finds
// default members and not the old path's state.
void RoutePath::ReturnToPool()
{
    this->~RoutePath();
    new (this) RoutePath();
    PathPool().Return(this);
}

const Vec3& RoutePath::PositionAt(int32_t entry) const
{
    return m_pRoute->At(entry)->position;
}

int32_t RoutePath::LegCount() const
{
    return m_pRoute && m_pRoute->Count() > 1 ? m_pRoute->Count() - 1 : 0;
}

// Leg i runs from entry i to entry i + 1, so i must lie in 0 to LegCount() - 1; nothing is checked
// here.
void RoutePath::Leg(int32_t i, Vec3& next, Vec3& previous) const
{
    previous = PositionAt(i);
    next = PositionAt(i + 1);
}

// The first and last entries lack a neighbour, so the other one is mirrored through p1. With p1 at
// 0 and p2 at 10, p0 becomes -10; the midpoints are -5 and 5, and the curve is a straight line
// that meets p1 at 0.5.
void RoutePath::ControlPoints(const PathFollower& f, Vec3& p0, Vec3& p1, Vec3& p2) const
{
    p1 = PositionAt(f.current);
    if (f.current == f.first) {
        p2 = PositionAt(f.next);
        p0 = p1 * 2.0f - p2;
    } else if (f.current == f.last) {
        p0 = PositionAt(f.previous);
        p2 = p1 * 2.0f - p0;
    } else {
        p0 = PositionAt(f.previous);
        p2 = PositionAt(f.next);
    }
}

// The parameter step for one advance. Legs of 10 and 15 give 5 / 25 = 0.2. When the points
// coincide, 1000 avoids a division by zero and carries the follower to the next entry at once.
float RoutePath::Step(const PathFollower& f) const
{
    Vec3 p0, p1, p2;
    ControlPoints(f, p0, p1, p2);
    const float sum = Distance(p1, p0) + Distance(p2, p1);
    return sum < 1e-6f ? 1000.0f : CURVE_STEP / sum;
}

// Solved on demand and kept in the follower; a negative value means not solved yet. Whoever moves
// the follower must reset it, since it belongs to the current entry's curve.
float RoutePath::EndParameter(PathFollower& f) const
{
    if (f.endParameter < 0.0f) {
        Vec3 p0, p1, p2;
        ControlPoints(f, p0, p1, p2);
        f.endParameter = SolveCurveParameter(p0, p1, p2);
    }
    return f.endParameter;
}

// The entry count stands for "no entry": with three entries, previous is 3, current 0 and next 1.
// The walk begins at the first curve's solved parameter rather than at 0, because the first half
// of that curve lies before the first waypoint.
void RoutePath::InitFollower(PathFollower& f) const
{
    const int32_t end = m_pRoute->Count();
    f.current = f.first;
    f.previous = end;
    f.next = std::min(f.first + 1, end);
    f.endReached = 0;
    f.steps = 0;
    f.endParameter = -1.0f;
    f.t = EndParameter(f);
}

// Moves the follower one step, by at most one entry. On the last entry it stops at the solved
// parameter, since the rest of that curve lies beyond the route's end.
void RoutePath::Advance(PathFollower& f) const
{
    const int32_t end = m_pRoute->Count();
    if (f.current >= end) {
        f.endReached = 1;
        return;
    }
    f.t += Step(f);
    // EndParameter must run before the next line, which reads the value it stores in the follower.
    if (f.current == f.last && EndParameter(f) <= f.t) {
        f.t = f.endParameter;
        f.endReached = 1;
        return;
    }
    // Only the fraction is carried over: 0.9 plus a step of 0.2 leaves 0.1 on the next entry, and
    // the 1000 used for coinciding points leaves no whole parts behind.
    if (f.t >= 1.0f) {
        f.previous = f.current;
        f.current = f.next;
        f.next = std::min(f.next + 1, end);
        f.t -= std::floor(f.t);
    }
    ++f.steps;
    f.endParameter = -1.0f;
}

// Each entry's curve runs from the midpoint before it to the midpoint after it, so neighbouring
// curves share their joint. The look-ahead point is one step on but stays on this curve, hence the
// limit of 1.
void RoutePath::CurvePoint(PathFollower& f, Vec3& point, Vec3& ahead) const
{
    if (f.current >= m_pRoute->Count()) {
        point = ahead = m_vEnd;
        return;
    }
    Vec3 p0, p1, p2;
    ControlPoints(f, p0, p1, p2);
    const Vec3 m0 = (p0 + p1) * 0.5f;
    const Vec3 m1 = (p1 + p2) * 0.5f;
    point = Bezier(m0, p1, m1, f.t);
    ahead = Bezier(m0, p1, m1, std::min(f.t + Step(f), 1.0f));
}

Vec3 RoutePath::CurveTangent(PathFollower& f) const
{
    if (f.current >= m_pRoute->Count())
        return Vec3{0.0f, 0.0f, 0.0f};
    Vec3 p0, p1, p2;
    ControlPoints(f, p0, p1, p2);
    const Vec3 m0 = (p0 + p1) * 0.5f;
    const Vec3 m1 = (p1 + p2) * 0.5f;
    // The tangent is taken at the same parameter as the look-ahead point, because Follow measures
    // against that point. The weights below are the derivatives of those in Bezier.
    const float u = std::min(f.t + Step(f), 1.0f);
    const float v = 1.0f - u;
    Vec3 tangent = m0 * (-3.0f * v * v) + p1 * (3.0f * (1.0f - 2.0f * u)) + m1 * (3.0f * u * u);
    tangent.y = 0.0f;
    tangent.Normalize();
    return tangent;
}

// Puts the follower back at the route's beginning and recomputes all that depends on it. This also
// clears the finished flag, which is how a looped path goes on.
void RoutePath::Start(bool atStart)
{
    if (!m_pRoute || m_pRoute->Count() < 2) {
        m_bFinished = 1;
        return;
    }
    m_vStart = m_pRoute->First()->position;
    m_vEnd = m_pRoute->Last()->position;
    Waypoint* first = m_pRoute->First();
    m_pCurrentWaypoint = first->IsFreePoint() ? nullptr : first;
    m_Follower.first = 0;
    m_Follower.last = m_pRoute->Count() - 1;
    InitFollower(m_Follower);
    m_bFinished = 0;
    CurvePoint(m_Follower, m_vCurrent, m_vLookAhead);
    ComputeLength();
    m_uFollowFlags = 0;
    // On a path longer than the finish distance, being near the end does not count as arrival
    // until the character has once been farther away. Otherwise a route that ends near its own
    // start would finish at once.
    if (m_fLength > GetNavigationSettings().finishCriterion)
        m_uFollowFlags |= FOLLOW_LONG;
    if (atStart)
        m_uFollowFlags |= FOLLOW_AT_START;
}

void RoutePath::ComputeLength()
{
    m_fLength = 0.0f;
    for (int32_t i = 1; m_pRoute && i < m_pRoute->Count(); ++i)
        m_fLength += LevelDistance(PositionAt(i - 1), PositionAt(i));
}

// The path finishes either when the follower has reached the end of the curve or when the
// character is near enough to the end point.
void RoutePath::CheckArrival(const Vec3& position)
{
    if (m_Follower.endReached)
        Finish();
    if (m_Follower.current != m_Follower.first)
        m_uFollowFlags &= static_cast<uint8_t>(~FOLLOW_AT_START);
    const float criterion = GetNavigationSettings().finishCriterion;
    const float d = LevelDistance(position, m_vEnd);
    if (m_uFollowFlags & FOLLOW_LONG) {
        if (d > criterion)
            m_uFollowFlags &= static_cast<uint8_t>(~FOLLOW_LONG);
    } else if (d < criterion) {
        Finish();
    }
}

void RoutePath::Follow(const Vec3& position, const Vec3& heading)
{
    if (m_bFinished || !m_pRoute)
        return;
    CurvePoint(m_Follower, m_vCurrent, m_vLookAhead);
    // At most one pass over the route per call: a looped path that starts
    // again behind the character would otherwise never leave the loop.
    const int32_t limit = static_cast<int32_t>(2.0f * m_fLength / CURVE_STEP) + 2 * m_pRoute->Count() + 8;
    // For a length of 100 and 5 entries the limit is 40 + 10 + 8 = 58 rounds. An advance covers
    // about half of CURVE_STEP, since a curve is only about half as long as its two legs together,
    // hence the factor of 2.
    for (int32_t rounds = 0; !m_bFinished && rounds < limit; ++rounds) {
        const Vec3 tangent = CurveTangent(m_Follower);
        // Zero or more means that the character is level with the look-ahead point or past it.
        // Beyond the last entry the tangent is zero, so s is 0 and Advance is called, which marks
        // the end.
        const float s = (position - m_vLookAhead).Dot(tangent);
        if (s >= 0.0f) {
            Advance(m_Follower);
            CurvePoint(m_Follower, m_vCurrent, m_vLookAhead);
        }
        CheckArrival(position);
        if (s < 0.0f)
            break;
    }
    PathFollower saved = m_Follower;
    const Vec3 target = ChooseSteeringPoint(position, heading, saved);
    // The follower jumps ahead only when another point than its own look-ahead was chosen; the
    // curve points are then computed again to match it.
    if (target.x != m_vLookAhead.x || target.y != m_vLookAhead.y || target.z != m_vLookAhead.z) {
        m_Follower = saved;
        CurvePoint(m_Follower, m_vCurrent, m_vLookAhead);
    }
    Vec3 direction = target - position;
    direction.y = 0.0f;
    float length = 0.0f;
    direction.NormalizeWithLength(length);
    m_vDirection = direction;
    if (m_Follower.current < m_pRoute->Count()) {
        Waypoint* at = m_pRoute->At(m_Follower.current);
        m_pCurrentWaypoint = at->IsFreePoint() ? nullptr : at;
    }
    m_fDistance = Distance(position, m_vCurrent);
    // The character stands on the target, so there is no direction to take from it; the heading is
    // kept and the path finishes or, when looped, starts again.
    if (length <= 0.001f) {
        m_vDirection = heading;
        Finish();
    }
}

// Picks the point to walk towards without moving m_Follower; out receives the follower state that
// Follow may adopt. On the last entry the target is simply the route's end.
Vec3 RoutePath::ChooseSteeringPoint(const Vec3& position, const Vec3& heading, PathFollower& out)
{
    PathFollower s = m_Follower;
    out = s;
    if (s.current == s.last || s.endReached)
        return m_vEnd;
    Vec3 target = m_vLookAhead;
    Vec3 ahead{};
    float d = 0.0f;
    int32_t n = 0;
    // d starts at 0, so this runs at least once. out stays one step behind the target, which makes
    // the target out's look-ahead point as long as the step stays on one entry.
    while (d < STEER_NEAR) {
        out = s;
        Advance(s);
        ++n;
        CurvePoint(s, target, ahead);
        d = LevelDistance(position, target);
        if (s.endReached)
            break;
    }
    const float h = YawOfDirection(heading);
    float best = std::numeric_limits<float>::infinity();
    PathFollower s2 = s;
    if (!s.endReached) {
        // Between 2.5 and 4 away, the first stretch of curve within 5 degrees of the heading wins,
        // else the one that turns least. n goes on from the first loop, so three steps there leave
        // at most seven here.
        while (d < STEER_FAR && n < STEER_STEPS) {
            out = s2;
            Vec3 c{}, l{};
            CurvePoint(s2, c, l);
            d = LevelDistance(l, position);
            if (d >= STEER_NEAR && d < STEER_FAR) {
                const float e = AngleDistance(YawOfDirection(l - c), h);
                if (e <= STEER_ANGLE) {
                    target = l;
                    break;
                }
                if (e < best) {
                    best = e;
                    target = l;
                }
            }
            Advance(s2);
            ++n;
            if (s2.endReached)
                break;
        }
    }
    return target;
}

// Walks a fresh follower over the whole route and keeps the state whose curve point is nearest; on
// a tie the earlier one stays. Needs a route, which Resume checks.
PathFollower RoutePath::FindNearestState(const Vec3& position) const
{
    PathFollower fresh = m_Follower;
    fresh.first = 0;
    fresh.last = m_pRoute->Count() - 1;
    InitFollower(fresh);
    PathFollower result = fresh;
    float best = std::numeric_limits<float>::infinity();
    PathFollower q = fresh;
    while (!q.endReached) {
        Vec3 c{}, l{};
        CurvePoint(q, c, l);
        const float d = LevelDistance(c, position);
        if (d < best) {
            best = d;
            result = q;
        }
        Advance(q);
    }
    return result;
}

// Picks the path up again at the nearest place on the curve, which may lie behind or ahead of
// where the follower stood. On a finished path only the follower moves, because Follow returns at
// once.
void RoutePath::Resume(const Vec3& position, const Vec3& heading)
{
    if (!m_pRoute || m_pRoute->Count() < 2)
        return;
    m_Follower = FindNearestState(position);
    Follow(position, heading);
}

Waypoint* RoutePath::GetTargetWaypoint() const
{
    if (!m_pRoute || m_Follower.current >= m_pRoute->Count())
        return nullptr;
    PathFollower f = m_Follower;
    // Until the follower passes the current waypoint's place on the curve, that waypoint is the
    // target; after it the next one is, if there is one.
    if (f.t < EndParameter(f) || f.current == f.last || f.next >= m_pRoute->Count())
        return m_pRoute->At(f.current);
    return m_pRoute->At(f.next);
}

// Writes curve points from the follower's place onwards, at most count of them, and returns how
// many. The state that reaches the end is not written itself.
int32_t RoutePath::SamplePoints(Vec3* out, int32_t count) const
{
    if (!m_pRoute || m_pRoute->Count() < 2)
        return 0;
    PathFollower copy = m_Follower;
    int32_t n = 0;
    while (n < count && !copy.endReached) {
        PathFollower remembered = copy;
        Advance(copy);
        Vec3 ahead{};
        CurvePoint(remembered, out[n++], ahead);
    }
    return n;
}

// While the follower is still on the first entry the character may be on its way to the route, so
// distance does not count yet.
bool RoutePath::IsOffPath(const Vec3& position) const
{
    if (m_uFollowFlags & FOLLOW_AT_START)
        return false;
    return LevelDistance(m_vCurrent, position) > GetNavigationSettings().pathSetupDistance;
}

// On loading, the route must come first: Construct resets the follower, length, flags and current
// waypoint, and the values read after it replace those. A path without a route cannot be written
// and sets the error.
bool RoutePath::Serialize(ArchiveStream& stream)
{
    Route* route = stream.IsWriting() ? m_pRoute : nullptr;
    const bool done = stream.Section(PATH_ARCHIVE_VERSION, [&](Archive& archive) {
        archive.CheckPoint(112);
        if (archive.IsFailed())
            return;
        // The route in a section of its own; a loaded path is built again
        // over the loaded route, its id and counter come back below.
        if (archive.IsReading())
            route = Route::Create();
        const bool routeDone = route && stream.Section(PATH_ARCHIVE_VERSION, [&](Archive& part) {
            if (!route->Serialize(part))
                part.SetErrorIfNone("");
        });
        if (!routeDone) {
            // Only a route created here for loading is released; when writing, it is the path's
            // own. Once Construct has run, the path owns the loaded route, so the later failures
            // need no release.
            if (archive.IsReading())
                Route::Release(route);
            archive.SetErrorIfNone("");
            return;
        }
        if (archive.IsReading()) {
            Route::Release(m_pRoute);
            m_pRoute = nullptr;
            // An inverted box, so that the first waypoint sets both corners when Construct grows
            // it.
            m_Bounds = BoundingBox{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
            m_bFinished = 0;
            Construct(route);
        }
        archive.CheckPoint(105);
        if (archive.IsFailed() || !SerializeBase(stream)) {
            archive.SetErrorIfNone("");
            return;
        }
        SerializeRef<Waypoint>(archive, m_pCurrentWaypoint, WriteWaypointRef, ReadWaypointRef);
        // m_pCurrentWaypoint never keeps a free point, as in Start and Follow, so one that was
        // read is given back here.
        if (archive.IsReading() && m_pCurrentWaypoint && m_pCurrentWaypoint->IsFreePoint()) {
            ReleaseFreePoint(m_pCurrentWaypoint);
            m_pCurrentWaypoint = nullptr;
        }
        archive.Value(m_uFollowFlags);
        if (!SerializeFollower(stream, route->Count())) {
            archive.SetErrorIfNone("");
            return;
        }
        archive.CheckPoint(126);
    });
    return done;
}

// Where the follower stands, in a section of its own: indexes into the
// route's entries and a step count, not counts of stored elements.
bool RoutePath::SerializeFollower(ArchiveStream& stream, int32_t entries)
{
    // Works on a copy, so a failed load leaves m_Follower as Construct set it. first and last are
    // not stored; the copy has them from the rebuilt path.
    PathFollower f = m_Follower;
    char end = static_cast<char>(f.endReached);
    const bool done = stream.Section(PATH_ARCHIVE_VERSION, [&](Archive& part) {
        part.Value(f.next);
        part.Value(f.current);
        part.Value(f.previous);
        part.Value(f.t);
        part.Value(end);
        part.Value(f.steps);
        // An index equal to the entry count is valid, as it means "no entry". A parameter that is
        // not a number would fail each comparison in Advance, and the follower would never leave
        // its entry.
        part.Check(f.next >= 0 && f.next <= entries && f.current >= 0 && f.current <= entries && f.previous >= 0 &&
                   f.previous <= entries && std::isfinite(f.t));
    });
    if (!done || stream.IsWriting())
        return done;
    f.endReached = static_cast<uint8_t>(end);
    // The kept solution belonged to the state before loading and must be solved again for the
    // loaded entry.
    f.endParameter = -1.0f;
    m_Follower = f;
    return true;
}

}  // namespace Vask
