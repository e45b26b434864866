// The tactical searches: the cheapest of eight steps around an NPC, the
// cheapest point on a circle, the cheapest reachable waypoint near a point,
// and a greedy walk over the waypoints toward ever cheaper ones. A
// candidate replaces the best only when it is strictly cheaper.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vask {

namespace {

constexpr int32_t SEARCH_MOVE_WALK = 0x20002;
constexpr int32_t SEARCH_MOVE_RUN = 0x20003;
constexpr int32_t SEARCH_MOVE_WALK_BACKWARD = 0x20005;
constexpr int32_t SEARCH_MOVE_STRAFE = 0x20006;
// Sine and cosine of 45 degrees, so that the diagonal entries below have length 1 and a diagonal
// step is as long as a straight one.
constexpr float SEARCH_HALF_ROOT = 0.70710678f;

// Directions in the actor's own frame: x along its right-hand axis, z along its facing. Index 0 is
// straight ahead, 2 is right, 4 is straight back, 6 is left. STEP_POLICIES uses the same index, so
// the two tables must keep the same order.
constexpr Vec3 STEP_DIRECTIONS[8] = {{0.0f, 0.0f, 1.0f},   {SEARCH_HALF_ROOT, 0.0f, SEARCH_HALF_ROOT},   {1.0f, 0.0f, 0.0f},
                                     {SEARCH_HALF_ROOT, 0.0f, -SEARCH_HALF_ROOT}, {0.0f, 0.0f, -1.0f}, {-SEARCH_HALF_ROOT, 0.0f, -SEARCH_HALF_ROOT},
                                     {-1.0f, 0.0f, 0.0f},  {-SEARCH_HALF_ROOT, 0.0f, SEARCH_HALF_ROOT}};
// The first row serves every mode but 1, the second serves mode 1. A step to the right (index 2)
// strafes in the first row and runs in the second.
constexpr int32_t STEP_POLICIES[2][8] = {
    {SEARCH_MOVE_WALK, SEARCH_MOVE_WALK, SEARCH_MOVE_STRAFE, SEARCH_MOVE_WALK_BACKWARD, SEARCH_MOVE_WALK_BACKWARD, SEARCH_MOVE_WALK_BACKWARD, SEARCH_MOVE_STRAFE,
     SEARCH_MOVE_WALK},
    {SEARCH_MOVE_RUN, SEARCH_MOVE_RUN, SEARCH_MOVE_RUN, SEARCH_MOVE_STRAFE, SEARCH_MOVE_WALK_BACKWARD, SEARCH_MOVE_STRAFE, SEARCH_MOVE_RUN, SEARCH_MOVE_RUN}};

// Size of g_apFound and the most waypoints one query may return; MakeRoom caps its reservation
// with it as well.
constexpr int32_t SEARCH_QUERY_MAX = 256;
constexpr int32_t SEARCH_WALK_STEPS = 99;
const Vec3 SEARCH_UP{0.0f, 1.0f, 0.0f};
// The advised walk: a straight way's tests, the pull of the goal, the push
// of where the walk starts and of what it has reached, the circles' radius
// and its bounds.
constexpr int32_t ADVICE_WAY = 61;
constexpr float ADVICE_TARGET_WEIGHT = 0.8f;
constexpr float ADVICE_AVOID_WEIGHT = 0.2f;
constexpr float ADVICE_AVOID_SCALE = 0.0666667f;
constexpr float ADVICE_WALKED_WEIGHT = 0.3f;
constexpr float ADVICE_WALKED_SCALE = 0.02f;
constexpr float ADVICE_RADIUS = 35.0f;
constexpr int32_t ADVICE_PASSES = 8;
constexpr int32_t ADVICE_POINTS = 4;

// Scratch for FindPosition's query, shared by all calls and overwritten by each, so nothing in it
// may be kept past the call.
Waypoint* g_apFound[SEARCH_QUERY_MAX];
GrowArray<Waypoint*> g_aWalkVisited(10);  // the walk's visited waypoints; keeps its room

}  // namespace

// On success walk begins with from and holds at least two points. On failure it may hold a partial
// walk, or whatever the caller left there if there is no navigation service, so only the return
// value tells whether to use it.
bool TacticalService::AdviseWalk(const Vec3& from, const Vec3& to, GrowArray<Vec3>& walk)
{
    // Steps on circles around the last point reached, each the cheapest by
    // the pull toward the goal and the push away from where the walk has
    // been; at most 8 passes and 4 points.
    NavigateService* nav = m_pManager ? m_pManager->GetNavigateService() : nullptr;
    if (!nav)
        return false;
    // Static, so its storage is reused; the reset is what keeps one call's points out of the next.
    static GrowArray<Vec3> reached(8);
    reached.Reset();
    walk.Reset();
    reached.Add(from);
    walk.Add(from);
    const float length = Distance(from, to);
    SetAvoidPoints(nullptr, 0, ADVICE_AVOID_SCALE, ADVICE_AVOID_WEIGHT);
    // A goal on the start leaves the well's scale as it was rather than
    // dividing by 0.
    const TacticalPoint well = GetTargetWell();
    // The scale is the inverse of the whole way's length: a goal 20 units off gives 0.05.
    SetTarget(to, length >= 1e-6f ? 1.0f / length : well.scale, ADVICE_TARGET_WEIGHT);
    float rest = 0.0f;
    for (int32_t pass = 0;; ++pass) {
        const Vec3 d = walk[walk.Count() - 1];
        // length is the start-to-goal distance and doesn't change between passes, so a way shorter
        // than 5 ends in the first pass even when the straight test fails.
        if (nav->IsSimpleWay(d, to, ADVICE_WAY, nullptr) || length < 5.0f) {
            rest = LevelDistance(d, to);
            break;
        }
        // Handed over anew in each pass because reached may have grown since the last one.
        SetAvoidPoints(reached.Data(), reached.Count(), ADVICE_WALKED_SCALE, ADVICE_WALKED_WEIGHT);
        Vec3 out;
        // Each pass prices with the points reached so far, not with what an
        // earlier pass of this tick left in the service.
        GetAroundAdvice(&out, nullptr, d, std::min(length, ADVICE_RADIUS),
                                 TACTIC_TARGET | TACTIC_SIMPLE_WAY | TACTIC_AVOID_POINTS | TACTIC_REFRESH, 0);
        // GetAroundAdvice leaves the centre in out when nothing is cheaper, so exact equality
        // marks a dead end. The point is dropped from walk and the next pass circles its
        // predecessor; reached still holds it, so its push keeps working against going back there.
        if (out.x == d.x && out.y == d.y && out.z == d.z) {
            walk.RemoveAt(walk.Count() - 1);
        } else {
            walk.Add(out);
            reached.Add(out);
        }
        // Dropping the start empties walk, and this check must catch that before the next pass
        // reads its last element. The start counts among the 4 points, so at most three others can
        // precede the goal.
        if (pass + 1 > ADVICE_PASSES || walk.Count() == 0 || walk.Count() > ADVICE_POINTS)
            return false;
    }
    // A goal within 2 level units of the last point isn't added. From the start alone, a goal 3
    // units away gives two points and true, while one 1.5 units away leaves only the start and
    // gives false.
    if (rest > 2.0f)
        walk.Add(to);
    return walk.Count() >= 2;
}

int32_t TacticalService::NavTestFlags(int32_t options) const
{
    // Only bit 0 of options counts; it adds the bit 64 to 61. Without it the value equals
    // ADVICE_WAY, so AdviseWalk's straight test and its circle search use the same tests.
    return (options & 1) ? 125 : 61;
}

// Prices staying put against a step in each of eight directions and returns the unit direction of
// the winner, or a zero vector for staying. distance is read as the wanted step and written as the
// one chosen. movePolicy is written only when a step wins, so the caller must set it beforehand.
Vec3 TacticalService::ChooseStepDirection(AIActor* b, float* distance, Vec3* point, int32_t* movePolicy,
                                          uint32_t flags, int32_t mode, int32_t options)
{
    Vec3 none{0.0f, 0.0f, 0.0f};
    if (!b || !m_pManager) {
        *point = b ? b->GetPosition() : none;
        *distance = 0.0f;
        return none;
    }
    NavigateService* nav = m_pManager->GetNavigateService();
    // The actor's own character must not block its steps. The setting lives in the shared
    // navigation service, so it has to be cleared again before returning.
    nav->SetIgnoredEntity(b->GetNPCCharacter());
    Prepare(b, flags);
    float r = *distance;
    // Zero, negative, NaN and anything over 150 become 10; 150 itself is kept. The negated
    // comparison is what catches NaN.
    if (r == 0.0f || r > 150.0f || !(r > 0.0f))
        r = 10.0f;
    *distance = r;
    const int32_t test = NavTestFlags(options);
    const Vec3 at = b->GetPosition();
    // Staying is the first best, so on equal cost the actor doesn't move.
    float best = EvaluatePosition(b, at, flags, nullptr);
    Vec3 bestPoint = at;
    // Local +z is forward, +x the facing's right-hand axis.
    Vec3 f = b->GetFacingDirection();
    f.y = 0.0f;
    const float fl = f.Length();
    // Flattened before normalising, so a step keeps its full length on the level. Facing straight
    // up or down leaves nothing to normalise and falls back to +z.
    f = fl > 1e-6f ? f * (1.0f / fl) : Vec3{0.0f, 0.0f, 1.0f};
    const Vec3 axis{f.z, 0.0f, -f.x};
    const int32_t policyMode = mode == 1 ? 1 : 0;
    for (int32_t i = 0; i < 8; ++i) {
        const Vec3 d = axis * STEP_DIRECTIONS[i].x + f * STEP_DIRECTIONS[i].z;
        Vec3 c = at + d * r;
        float part = 1.0f;
        bool ok;
        // With TACTIC_SIMPLE_WAY the whole way to the point must pass, otherwise just the point
        // itself. Either way a refused step is tried once more at half length: 10 becomes 5.
        if (flags & TACTIC_SIMPLE_WAY) {
            ok = nav->IsSimpleWay(at, c, test, nullptr);
            if (!ok) {
                c = at + d * (0.5f * r);
                part = 0.5f;
                ok = nav->IsSimpleWay(at, c, test, nullptr);
            }
        } else {
            ok = nav->CheckPoint(c, test, nullptr);
            if (!ok) {
                c = at + d * (0.5f * r);
                part = 0.5f;
                ok = nav->CheckPoint(c, test, nullptr);
            }
        }
        if (!ok)
            continue;
        float cost = EvaluatePosition(b, c, flags, nullptr);
        // Half of the step actually taken: 5 units along a full step of 10, 2.5 along one already
        // halved.
        if (flags & TACTIC_MIDPOINT)
            cost += EvaluatePosition(b, at + d * (0.5f * part * r), flags, nullptr);
        if (cost < best) {
            best = cost;
            bestPoint = c;
            *movePolicy = STEP_POLICIES[policyMode][i];
        }
    }
    nav->SetIgnoredEntity(nullptr);
    *point = bestPoint;
    const Vec3 v = bestPoint - at;
    const float length = v.Length();
    if (length <= 1e-6f) {
        *distance = 0.0f;
        return none;
    }
    *distance = length;
    return v * (1.0f / length);
}

// Returns true only if some point on the circle is cheaper than the centre; otherwise out holds
// the centre. out must not be the same object as o, because o is still read as the centre after
// out has been written.
bool TacticalService::GetAroundAdvice(Vec3* out, AIActor* b, const Vec3& o, float radius, uint32_t flags,
                                      int32_t options)
{
    *out = o;
    // A radius of 0 or less (or none at all) would make the angle step
    // infinite: the centre is the answer.
    if (!m_pManager || !(radius > 0.0f))
        return false;
    NavigateService* nav = m_pManager->GetNavigateService();
    nav->SetIgnoredEntity(b ? b->GetNPCCharacter() : nullptr);
    Prepare(b, flags);
    float best = EvaluatePosition(b, o, flags, nullptr);
    bool found = false;
    const int32_t room = TacticalRoomAt(m_pManager, o);
    const bool world = TacticalWorldOf(m_pManager) != nullptr;
    const int32_t test = NavTestFlags(options);
    // Wider circles get finer steps: radius 35 gives about 0.056 radians, some 113 points. The
    // floor of 0.02 limits a circle to about 315 points, and keeps an infinite radius, whose step
    // would be 0, from looping forever.
    float step = 0.2f / std::log(radius + 1.0f);
    if (!(step >= 0.02f))
        step = 0.02f;
    for (float angle = 0.0f; angle < 6.2831855f; angle += step) {
        Vec3 c{o.x + radius * std::cos(angle), o.y, o.z + radius * std::sin(angle)};
        if (room == -1 && world) {
            // Down to the ground; a level without a world is flat.
            AIRayHit hit;
            // An angle with no ground between 5 above and 500 below the centre's height is skipped
            // outright, without the half-radius try.
            if (!m_pManager->TraceRayRooms(c + SEARCH_UP * 5.0f, c - SEARCH_UP * 500.0f, 0, -1, -1, &hit))
                continue;
            c = hit.point;
        }
        auto test1 = [&](const Vec3& at) {
            return (flags & TACTIC_SIMPLE_WAY) ? nav->IsSimpleWay(o, at, test, nullptr) : nav->CheckPoint(at, test, nullptr);
        };
        if (!test1(c)) {
            c = Vec3{o.x + 0.5f * radius * std::cos(angle), o.y, o.z + 0.5f * radius * std::sin(angle)};
            if (!test1(c))
                continue;
        }
        const float cost = EvaluatePosition(b, c, flags, nullptr);
        if (cost < best) {
            best = cost;
            *out = c;
            found = true;
        }
    }
    nav->SetIgnoredEntity(nullptr);
    return found;
}

// Reserves storage ahead of the searches. The records are made first so that the loop reaches them
// too.
void TacticalService::MakeRoom(const AIRoomFigures& figures)
{
    if (m_pManager)
        MakeRecords();
    for (auto& [brain, record] : m_mTactics)
        record.tactics->MakeRoom(figures.brains);
    // A query returns no more than SEARCH_QUERY_MAX waypoints, so more candidates than that can't
    // occur.
    const int32_t candidates = std::min(figures.waypoints, SEARCH_QUERY_MAX);
    if (m_aCandidates.Capacity() < candidates)
        m_aCandidates.Reserve(candidates);
    MakeFeatureRoom(figures.actors);
}

// Gathers waypoints in a box around p0, keeps those near enough to the starting waypoint, prices
// them, drops the dear ones and returns the one with the smallest product of cost and distance.
// Without waypoints around or a starting one the answer is p0; without candidates it is
// RandomWalk's answer if fallback is set, else p0.
Vec3 TacticalService::FindPosition(const Vec3& p0, AIActor* b, uint32_t flags, float a, float outer, float c, float d,
                                   bool fallback)
{
    if (!m_pManager)
        return p0;
    NavigateService* nav = m_pManager->GetNavigateService();
    // Half the box's width: a = 5 and outer = 20 give 20 units to each side.
    const float h = 0.8f * (a + outer);
    BoundingBox box;
    box.min = Vec3{p0.x - h, p0.y - 5.0f, p0.z - h};
    box.max = Vec3{p0.x + h, p0.y + 10.0f, p0.z + h};
    const int32_t n = nav->QueryWaypoints(box, g_apFound, SEARCH_QUERY_MAX, WAYPOINT_WALKABLE, false, true);
    if (n <= 0)
        return p0;
    m_aCandidates.Reset();
    Waypoint* s = nav->FindWaypoint(p0);
    if (!s)
        s = nav->FindVisibleWaypoint(p0);
    if (!s)
        return p0;
    // -1 switches the room filter off: the flag is unset, there is no actor, or the actor's room
    // is itself -1.
    const int32_t ownRoom = (flags & TACTIC_SAME_ROOM) && b ? b->GetRoomId() : -1;
    constexpr float INF = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i < n; ++i) {
        Waypoint* w = g_apFound[i];
        if (ownRoom != -1 &&
            (!TacticalPlaceInRoom(m_pManager, ownRoom, w->position) || (w->flags & (WAYPOINT_DOOR | WAYPOINT_CONNECTOR))))
            continue;
        // Measured in a straight line from the starting waypoint, not from p0; one exactly at
        // outer is left out.
        const float dist = Distance(s->position, w->position);
        if (dist < outer)
            m_aCandidates.Add(TacticalCandidate{w, INF, dist, INF});
    }
    if (m_aCandidates.Count() == 0)
        return fallback ? RandomWalk(p0, b, flags, a, outer, c, d) : p0;
    Prepare(b, flags);
    for (TacticalCandidate& candidate : m_aCandidates) {
        candidate.cost = EvaluatePosition(b, candidate.waypoint->position, flags, candidate.waypoint);
        candidate.sortCost = candidate.cost;
    }
    const float limit = 0.5f * m_aCandidates[m_aCandidates.Count() - 1].cost;
    // The kept ones go to the front, in their order.
    int32_t kept = 0;
    // kept never passes i, so a swap only moves a refused candidate back. With costs 6, 2, 3, 8
    // the limit is 4 and the order becomes 2, 3, 6, 8 with kept = 2.
    for (int32_t i = 0; i < m_aCandidates.Count(); ++i)
        if (m_aCandidates[i].cost <= limit)
            std::swap(m_aCandidates[kept++], m_aCandidates[i]);
    if (kept == 0)
        return fallback ? RandomWalk(p0, b, flags, a, outer, c, d) : p0;
    // Equal products keep their order, so that a run repeats itself; an
    // insertion sort needs no memory of its own.
    for (int32_t i = 1; i < kept; ++i) {
        // A copy, since the shifting below overwrites its slot. Cost 3 at distance 5 (15) goes
        // ahead of cost 2 at distance 10 (20).
        const TacticalCandidate moving = m_aCandidates[i];
        const float key = moving.cost * moving.distance;
        int32_t j = i;
        for (; j > 0 && key < m_aCandidates[j - 1].cost * m_aCandidates[j - 1].distance; --j)
            m_aCandidates[j] = m_aCandidates[j - 1];
        m_aCandidates[j] = moving;
    }
    return m_aCandidates[0].waypoint->position;
}

// Moves from waypoint to linked waypoint while the cost falls, and stops at a local minimum, at
// the outer limit or by chance. Chance decides only when to stop, never which link to take.
Vec3 TacticalService::RandomWalk(const Vec3& p0, AIActor* b, uint32_t flags, float a, float outer, float, float d)
{
    if (!m_pManager)
        return p0;
    NavigateService* nav = m_pManager->GetNavigateService();
    Prepare(b, flags);
    Waypoint* w = nav->FindWaypoint(p0);
    if (!w)
        return p0;
    int32_t room = -1;
    if ((flags & TACTIC_SAME_ROOM) && b)
        room = b->GetRoomId();
    // The way from p0 to its waypoint already counts toward a and outer.
    float walked = Distance(w->position, p0);
    // b can't be null here, because room differs from -1 only when it was read from b.
    if (room != -1 && !TacticalPlaceInRoom(m_pManager, room, w->position))
        return b->GetPosition();
    GrowArray<Waypoint*>& visited = g_aWalkVisited;
    visited.Reset();
    visited.Add(w);
    auto wasVisited = [](const Waypoint* x) { return std::find(g_aWalkVisited.begin(), g_aWalkVisited.end(), x) != g_aWalkVisited.end(); };
    for (int32_t step = 0; step < SEARCH_WALK_STEPS; ++step) {
        if (a < walked && walked < outer) {
            const float r = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
            // The chance to stop is the same at each step between a and outer: a = 10, outer = 20
            // and d = 40 give 0.75. With a positive d no greater than outer - a it never stops
            // here.
            if (1.0f - (outer - a) / d > r)
                return w->position;
        }
        const float cw = EvaluatePosition(b, w->position, flags, nullptr);
        if (w->links.Count() == 0)
            return w->position;
        Waypoint* best = w;
        float bestCost = cw;
        for (const WaypointLink& link : w->links) {
            Waypoint* t = link.target;
            if (room != -1 &&
                (!TacticalPlaceInRoom(m_pManager, room, t->position) || (t->flags & (WAYPOINT_DOOR | WAYPOINT_CONNECTOR))))
                continue;
            const float ct = EvaluatePosition(b, t->position, flags, nullptr);
            if (ct < bestCost && !wasVisited(t)) {
                best = t;
                bestCost = ct;
            }
        }
        if (best == w)
            return w->position;
        walked += Distance(best->position, w->position);
        // The step that would pass the limit isn't taken: 18 walked plus a link of 4 exceeds an
        // outer of 20, so the answer is the waypoint before it.
        if (walked > outer)
            return w->position;
        visited.Add(best);
        w = best;
    }
    // Reached only after 99 moves without a stop; the answer is then the start, not the last
    // waypoint.
    return p0;
}

}  // namespace Vask
