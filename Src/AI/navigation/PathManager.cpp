/*
 * Answers requests for walking paths: callers queue a start, a goal and a receiver, and each
 * Update works off at most one request, registers the path found and calls the receiver back. The
 * usual search tries the straight way, then the waypoint networks, joining legs through
 * connectors, and bends the result around characters standing on it. The registry lives on the
 * reference a path was made with and drops it at a later Update when nobody else holds one, so a
 * receiver must add its own in time. Named static paths, distance estimates, obstacle checks and
 * saving the manager's state work on the same data.
 */
#include "AI/navigation/PathManager.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathSearch.h"
#include "AI/navigation/Route.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/ConVar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Vask {

// How far to the side of a character the detour point is set. The distances along the leg are
// multiples of it, so changing it also changes how early a detour begins.
ConVar ai_npc_do_radius("ai_npc_do_radius", 9.0f);

namespace {

constexpr uint16_t MANAGER_ARCHIVE_VERSION = 0x1000;
constexpr int32_t MANAGER_TAG = 0x48544150;  // "PATH"
// A registry flag: Update keeps such a path even when the registry holds its last reference.
// RegisterPath enters paths without it.
constexpr int32_t KEEP_PATH = 0x1;
constexpr int32_t WAY_STRAIGHT = 61;
// The advice walk of the precise search.
constexpr int32_t WAY_PRECISE = 29;
constexpr int32_t WAY_AROUND = 21;
constexpr int32_t WAY_AROUND_LEG = 573;
constexpr int32_t WAY_DETOUR_FIND = 1088;
constexpr int32_t WAY_DETOUR_CHECK = 1101;
// WaypointRoute gives no route when either end lies farther than this from its waypoint.
constexpr float FAR_WAYPOINT = 200.0f;
// An end no farther than this from its waypoint is not added. At 0.3 the route begins at the
// waypoint itself; at 12 the start point goes in front of it.
constexpr float NEAR_ENDPOINT = 0.5f;
// The square of 500, because it is compared with squared distances.
constexpr float BEND_REACH_SQ = 250000.0f;
constexpr float INFINITE_DISTANCE = std::numeric_limits<float>::infinity();

// A leg with a character on it, held as entry indexes into the route, and where that character
// stands.
struct Blocked {
    int32_t previous;
    int32_t entry;
    Vec3 actor;
};

// The caller owns the route and normally hands it on to RoutePath::Make, which takes it over.
Route* FreeRoute(const Vec3* points, int32_t count)
{
    Route* route = Route::Create();
    for (int32_t i = 0; i < count; ++i)
        route->Append(MakeFreePoint(points[i]));
    return route;
}

}  // namespace

PathManager::PathManager(AIManager* manager) : m_pManager(manager) {}

void PathManager::MakeRoom(const AIRoomFigures& figures)
{
    Route::MakeRoom(figures.waypoints);
}

// Releases until the last reference is gone, even when others still hold some. Nothing may use a
// registered path once the manager is destroyed.
PathManager::~PathManager()
{
    for (RegisteredPath& entry : m_aRegistered) {
        if (entry.path) {
            while (!Path::Release(entry.path)) {
            }
        }
    }
}

NavigateService* PathManager::Navigation() const
{
    return m_pManager ? m_pManager->GetNavigateService() : nullptr;
}

WaypointNetwork* PathManager::Network() const
{
    return m_pManager ? m_pManager->GetWaypointNetwork() : nullptr;
}

// The clean-up comes before the search, so a path found in this call is first examined in the next
// one, which gives its receiver time to add a reference.
void PathManager::Update()
{
    for (int32_t i = 0; i < m_aRegistered.Count(); ++i) {
        RegisteredPath& entry = m_aRegistered[i];
        // An entry emptied below is taken out by a later call. The pass stops after one removal,
        // since that upsets the indexes the loop is walking.
        if (!entry.path) {
            m_aRegistered.RemoveAt(i);
            break;
        }
        // A count of 1 means that only the registry's own reference is left.
        if (entry.path->GetRefCount() == 1 && !(entry.flags & KEEP_PATH)) {
            Path* path = entry.path;
            // Emptied before the release, so the registry does not point at a path that has gone
            // back to the pool.
            entry.path = nullptr;
            Path::Release(path);
        }
    }
    ProcessRequests(1);
}

void PathManager::ProcessRequests(int32_t n)
{
    NavigateService* navigation = Navigation();
    for (int32_t done = 0; done < n && m_aQueue.Count() > 0; ++done) {
        // A copy, because the entry leaves the queue before the receiver is called.
        PathRequest request = m_aQueue[0];
        // The walker is left out of the tests while its path is searched, or its own body could
        // block the way. The setting is undone right after the search.
        if (navigation)
            navigation->SetIgnoredEntity(request.receiver ? request.receiver->GetMovingActor() : nullptr);
        // m_Filter keeps its value after this request, but WaypointRoute reads it only when
        // PATH_FILTER is set.
        if (request.flags & PATH_FILTER)
            m_Filter = request.filter;
        Path* result = FindPath(request.from, request.to, request.flags);
        if (navigation)
            navigation->SetIgnoredEntity(nullptr);
        // Registering checks the path against obstacles, so its blocked flag is up to date when
        // the receiver gets it.
        if (result)
            RegisterPath(result);
        // Removed before the callback, so a receiver that cancels or asks again from inside it
        // meets a queue without the finished request. A failed search is reported too, with a null
        // path.
        m_aQueue.RemoveAt(0);
        if (request.receiver)
            request.receiver->OnPathFound(request.key, result);
    }
}

void PathManager::RequestPath(int32_t key, PathReceiver* receiver, const Vec3& from, const Vec3& to, int32_t flags,
                              bool cancel, const WaypointFilter* filter)
{
    // The receiver's older requests are answered with a null path, one callback per request,
    // whereas CancelRequests drops them silently.
    if (cancel) {
        for (int32_t i = m_aQueue.Count() - 1; i >= 0; --i) {
            if (m_aQueue[i].receiver != receiver)
                continue;
            const int32_t oldKey = m_aQueue[i].key;
            m_aQueue.RemoveAt(i);
            receiver->OnPathFound(oldKey, nullptr);
        }
    }
    PathRequest request;
    request.from = from;
    request.to = to;
    request.receiver = receiver;
    request.key = key;
    request.flags = flags;
    // The filter is copied, so the caller's object need not outlive the call.
    if ((flags & PATH_FILTER) && filter)
        request.filter = *filter;
    m_aQueue.Add(request);
}

// Fills the gap with the last request and cuts off the end, so the order of the others can change:
// dropping A from A, B, A, C leaves C, B. Walking backwards makes this work, as the request moved
// into the gap has already been checked.
void PathManager::CancelRequests(PathReceiver* receiver)
{
    for (int32_t i = m_aQueue.Count() - 1; i >= 0; --i) {
        if (m_aQueue[i].receiver != receiver)
            continue;
        const int32_t last = m_aQueue.Count() - 1;
        if (i != last)
            m_aQueue[i] = m_aQueue[last];
        m_aQueue.RemoveAt(last);
    }
}

// The object may be the receiver itself or the actor it moves; either way that receiver loses all
// its requests without a callback.
void PathManager::ForgetActor(void* object)
{
    for (int32_t i = m_aQueue.Count() - 1; i >= 0; --i) {
        PathReceiver* receiver = m_aQueue[i].receiver;
        if (receiver && (static_cast<void*>(receiver) == object || receiver->GetMovingActor() == object))
            CancelRequests(receiver);
        // CancelRequests can remove several entries at once. The index is pulled back to the new
        // count, and the loop's own step then takes it to a valid entry or to -1.
        i = std::min(i, m_aQueue.Count());
    }
}

// Searches from the back of the queue. The pointer leads into the queue itself and holds only
// until the queue changes.
const Vec3* PathManager::FindRequestGoal(PathReceiver* receiver) const
{
    for (int32_t i = m_aQueue.Count() - 1; i >= 0; --i) {
        if (m_aQueue[i].receiver == receiver)
            return &m_aQueue[i].to;
    }
    return nullptr;
}

// The result is not registered here. PrecisePath may call back with flags 0, which cannot go round
// in circles because PATH_PRECISE is then off.
Path* PathManager::FindPath(const Vec3& from, const Vec3& to, int32_t flags)
{
    if (flags & PATH_PRECISE)
        return PrecisePath(from, to);
    Route* route = WaypointRoute(from, to, flags);
    if (!route)
        return nullptr;
    route->TrimEnds();
    BendAroundCharacters(route, flags);
    return RoutePath::Make(route);
}

// Takes over the reference the path was made with and adds none. A second entry for the same path
// would have it released twice, so one already present is left alone.
void PathManager::RegisterPath(Path* path)
{
    for (const RegisteredPath& entry : m_aRegistered) {
        if (entry.path == path)
            return;
    }
    m_aRegistered.Add(RegisteredPath{path, 0});
    CheckPaths(nullptr, path);
}

// A box limits the check to paths whose bounds touch it, and only limits it to one path; null
// means no limit.
void PathManager::CheckPaths(const BoundingBox* box, Path* only)
{
    NavigateService* navigation = Navigation();
    if (!navigation)
        return;
    for (RegisteredPath& entry : m_aRegistered) {
        Path* path = entry.path;
        if (!path || (only && path != only) || (box && !BoxesTouch(*box, path->GetBounds())))
            continue;
        // The bounds are tested first, and the legs are walked only when an obstacle touches them.
        // When none does, no leg can be blocked and the flag is cleared.
        if (navigation->IntersectsObstacle(path->GetBounds())) {
            path->TestSegments([navigation](const Vec3& next, const Vec3& previous) {
                NavigationReason reason;
                // A leg that fails for another reason, such as a character standing there, does
                // not mark the path blocked.
                return !navigation->IsSimpleWay(next, previous, NAV_OBSTACLES, &reason) &&
                       reason.code == NAV_REASON_OBSTACLE;
            });
        } else {
            path->SetFlags(PATH_BLOCKED, false);
        }
    }
}

int32_t PathManager::GetAreaAt(const Vec3& point) const
{
    // Path points lie on the floor, where a room's box begins: the point is
    // looked up just above it, as the tactics look up a place.
    return m_pManager ? m_pManager->GetRoomIdAt(point + Vec3{0.0f, TACTICAL_FLOOR_CLEARANCE, 0.0f}) : -1;
}

Path* PathManager::FindPathById(int32_t id) const
{
    for (const RegisteredPath& entry : m_aRegistered) {
        if (entry.path && entry.path->GetId() == id)
            return entry.path;
    }
    return nullptr;
}

// Names are not checked for duplicates. FindStatic looks from the front, so the first path added
// under a name is the one found.
void PathManager::AddStaticPath(const char* name, const Vec3* points, int32_t count, bool looped)
{
    auto path = std::make_unique<StaticPath>();
    path->name = name;
    for (int32_t i = 0; i < count; ++i)
        path->points.Add(points[i]);
    path->looped = looped ? 1 : 0;
    m_aStatic.push_back(std::move(path));
}

const PathManager::StaticPath* PathManager::FindStatic(const char* name) const
{
    for (const std::unique_ptr<StaticPath>& path : m_aStatic) {
        if (std::strcmp(path->name.c_str(), name) == 0)
            return path.get();
    }
    return nullptr;
}

// Builds a new path from the stored points on each call, so walkers do not share their progress.
// The caller holds its reference; GetStaticPath hands that to the registry instead.
Path* PathManager::MakeStaticPath(const char* name)
{
    const StaticPath* found = FindStatic(name);
    return found ? RoutePath::Make(FreeRoute(found->points.Data(), found->points.Count())) : nullptr;
}

Path* PathManager::GetStaticPath(const char* name)
{
    Path* path = MakeStaticPath(name);
    if (path)
        RegisterPath(path);
    return path;
}

// Returns a route the caller owns, or null. Ends less than 0.1 apart (0.01 squared) count as the
// same place and give none.
Route* PathManager::WaypointRoute(const Vec3& from, const Vec3& to, int32_t flags)
{
    NavigateService* navigation = Navigation();
    if (!navigation || DistanceSq(from, to) < 0.01f)
        return nullptr;
    if (navigation->IsSimpleWay(from, to, WAY_STRAIGHT, nullptr)) {
        const Vec3 ends[2] = {from, to};
        return FreeRoute(ends, 2);
    }
    // The filter narrows the choice of the start waypoint only. The fallback to a visible waypoint
    // also exists for the start alone, and it ignores the filter.
    Waypoint* s = navigation->FindWaypoint(from, &to, (flags & PATH_FILTER) ? &m_Filter : nullptr);
    if (!s)
        s = navigation->FindVisibleWaypoint(from);
    Waypoint* g = navigation->FindWaypoint(to, &from, nullptr);
    if (!s || !g)
        return nullptr;
    // Both ends share a waypoint, so there is nothing to search. It goes between them unless it
    // lies within 0.001 of either end, where it would add a leg of almost no length.
    if (s == g) {
        Route* route = Route::Create();
        route->Append(MakeFreePoint(from));
        if (DistanceSq(s->position, from) > 1e-6f && DistanceSq(s->position, to) > 1e-6f)
            route->Append(s);
        route->Append(MakeFreePoint(to));
        return route;
    }
    const float a = Distance(s->position, from);
    const float b = Distance(g->position, to);
    if (a > FAR_WAYPOINT || b > FAR_WAYPOINT)
        return nullptr;
    Route* route = SearchBetween(s, g);
    if (!route)
        return nullptr;
    if (a > NEAR_ENDPOINT)
        route->Prepend(MakeFreePoint(from));
    if (b > NEAR_ENDPOINT)
        route->Append(MakeFreePoint(to));
    return route;
}

// A start that is a connector takes the second way even when both waypoints are in the same
// network; ConnectorRoute then uses it as it stands.
Route* PathManager::SearchBetween(Waypoint* s, Waypoint* g)
{
    if (s->network == g->network && !s->IsConnector())
        return SearchInNetwork(s->network, s, g, WAYPOINT_WALKABLE);
    return SearchAcrossNetworks(s, g);
}

Route* PathManager::SearchInNetwork(LocalNetwork* network, Waypoint* s, Waypoint* g, int32_t mask)
{
    Route* route = SearchNetwork(network, mask, s, g);
    // A route over connectors is not smoothed here: ConnectorRoute shortens it by its own rule and
    // then matches the entries left to networks.
    if (route && !(mask & WAYPOINT_CONNECTOR))
        route->Smooth();
    return route;
}

// Gives the chain of connectors that leads from the network of s to that of g, owned by the
// caller. An end that is a connector itself stands for its own choice.
Route* PathManager::ConnectorRoute(Waypoint* s, Waypoint* g)
{
    WaypointNetwork* network = Network();
    if (!network)
        return nullptr;
    Waypoint* cs = s->IsConnector() ? s : network->ChooseConnector(s, g);
    Waypoint* cg = g->IsConnector() ? g : network->ChooseConnector(g, s);
    if (!cs || !cg)
        return nullptr;
    // One connector serves both ends. The single-entry route is valid: SearchAcrossNetworks then
    // has no legs between connectors to find.
    if (cs == cg) {
        Route* route = Route::Create();
        route->Append(cs);
        return route;
    }
    Route* route = SearchInNetwork(network->GetNetwork(CONNECTOR_NETWORK), cs, cg, WAYPOINT_WALKABLE | WAYPOINT_CONNECTOR);
    if (!route)
        return nullptr;
    route->ShortcutConnectors();
    // Starts the chain at the last connector that still touches the start's network, so the walk
    // does not leave that network and return. If A and B of A, B, C, D both touch it, i stops at 1
    // and A is dropped.
    if (!s->IsConnector()) {
        for (int32_t i = route->Count() - 1; i > 0; --i) {
            if (network->HasConnector(s->network, route->At(i))) {
                route->Remove(0, i);
                break;
            }
        }
    }
    // The mirror case: the chain ends at the first connector that touches the goal's network. If C
    // and D both do, D is dropped.
    if (!g->IsConnector()) {
        for (int32_t i = 0; i + 1 < route->Count(); ++i) {
            if (network->HasConnector(g->network, route->At(i))) {
                route->Remove(i + 1, route->Count());
                break;
            }
        }
    }
    return route;
}

// Turns the connector chain into walkable legs: start to first connector, connector to connector
// through a network they share, last connector to goal. One missing leg fails the whole route and
// stops the search for more.
Route* PathManager::SearchAcrossNetworks(Waypoint* s, Waypoint* g)
{
    WaypointNetwork* network = Network();
    Route* connectors = ConnectorRoute(s, g);
    if (!connectors)
        return nullptr;
    const int32_t n = connectors->Count();
    // Kept between calls and therefore shared: this function must not be entered again while it is
    // using the list.
    static GrowArray<Route*> legs(8);
    legs.Reset();
    bool missing = false;
    if (!s->IsConnector()) {
        Route* leg = SearchInNetwork(s->network, s, connectors->At(0), WAYPOINT_WALKABLE);
        missing = !leg;
        legs.Add(leg);
    }
    for (int32_t i = 0; i + 1 < n && !missing; ++i) {
        Waypoint* a = connectors->At(i);
        Waypoint* b = connectors->At(i + 1);
        LocalNetwork* common = network->FindCommonNetwork(b, a);
        Route* leg = common ? SearchInNetwork(common, a, b, WAYPOINT_WALKABLE) : nullptr;
        missing = !leg;
        legs.Add(leg);
    }
    if (!g->IsConnector() && !missing) {
        Route* leg = SearchInNetwork(g->network, connectors->At(n - 1), g, WAYPOINT_WALKABLE);
        missing = !leg;
        legs.Add(leg);
    }
    // Only the joined route goes to the caller. The legs and the connector route are released on
    // success and failure alike.
    Route* result = missing ? nullptr : Route::Concatenate(legs.Data(), legs.Count());
    for (Route* leg : legs)
        Route::Release(leg);
    legs.Reset();
    Route::Release(connectors);
    return result;
}

// Works in two passes: the first notes the legs with a character on them, the second puts one to
// three free points into each, leading past the character. A leg with no passable side stays as it
// is.
void PathManager::BendAroundCharacters(Route* route, int32_t flags)
{
    NavigateService* navigation = Navigation();
    if (!navigation || route->Count() < 2)
        return;
    const float r = ai_npc_do_radius.GetFloat();
    const bool skipPlayer = (flags & PATH_SKIP_PLAYER) != 0;
    const int32_t find = WAY_DETOUR_FIND | (skipPlayer ? NAV_SKIP_PLAYER : 0);
    const int32_t check = WAY_DETOUR_CHECK | (skipPlayer ? NAV_SKIP_PLAYER : 0);
    static GrowArray<Blocked> blocked(8);
    blocked.Reset();
    const Vec3 origin = route->First()->position;
    for (int32_t e = 1; e < route->Count(); ++e) {
        // Only the beginning of the route is bent: the pass ends at the first entry more than 500
        // from the start.
        if (DistanceSq(route->At(e)->position, origin) > BEND_REACH_SQ)
            break;
        NavigationReason reason;
        // The result itself is not needed; the reason tells whether it was a character that stood
        // in the way.
        navigation->IsSimpleWay(route->At(e - 1)->position, route->At(e)->position, find, &reason);
        NavigationWorld* world = navigation->GetWorld();
        if (reason.code == NAV_REASON_ACTOR && world)
            blocked.Add(Blocked{e - 1, e, world->GetNodePosition(reason.actor)});
    }
    // Later insertions move the entries behind: walk the items from the last.
    for (int32_t k = blocked.Count() - 1; k >= 0; --k) {
        const Blocked& item = blocked[k];
        // d is the leg's end and e its start, so m points backwards along the leg, and foot is the
        // character's place on the leg's line.
        const Vec3 d = route->At(item.entry)->position;
        const Vec3 e = route->At(item.previous)->position;
        const Vec3& c = item.actor;
        Vec3 m = e - d;
        m.Normalize();
        Vec3 side = m.Cross(VEC3_UP);
        side.Normalize();
        const Vec3 foot = d + m * (c - d).Dot(m);
        const Vec3 left = c + side * r;
        const Vec3 right = c - side * r;
        // At r = 9, an end more than 36 from the foot gets a free point 22.5 from the foot; a
        // nearer end serves as the turning point itself. On a leg of 100 with the foot in the
        // middle, y lies 27.5 and z 72.5 from the end.
        const bool yMoved = Distance(d, foot) > 4.0f * r;
        const bool zMoved = Distance(e, foot) > 4.0f * r;
        const Vec3 y = yMoved ? foot - m * (2.5f * r) : d;
        const Vec3 z = zMoved ? foot + m * (2.5f * r) : e;
        // The side with the smaller swing is tried first. If the character stands 3 units to the
        // left of a level leg, the left point is 12 from the foot and the right one 6, so right
        // goes first.
        const bool leftFirst = DistanceSq(left, foot) <= DistanceSq(right, foot);
        const Vec3 tries[2] = {leftFirst ? left : right, leftFirst ? right : left};
        for (const Vec3& q : tries) {
            if (!navigation->IsSimpleWay(y, q, check, nullptr) || !navigation->IsSimpleWay(q, z, check, nullptr))
                continue;
            // Walked in order, the leg becomes start, z, q, y, end. Each point goes in just before
            // the end entry, and adding 1 to the returned index finds that entry again.
            int32_t at = item.entry;
            if (zMoved)
                at = route->InsertBefore(at, MakeFreePoint(z)) + 1;
            at = route->InsertBefore(at, MakeFreePoint(q)) + 1;
            if (yMoved)
                route->InsertBefore(at, MakeFreePoint(y));
            break;
        }
    }
}

// Goes from the most direct attempt to the least: the straight way, a way around the obstacle that
// stopped it, the usual search without flags, and last the advised walk.
Path* PathManager::PrecisePath(const Vec3& from, const Vec3& to)
{
    NavigateService* navigation = Navigation();
    if (!navigation)
        return nullptr;
    NavigationReason reason;
    if (navigation->IsSimpleWay(from, to, WAY_PRECISE, &reason)) {
        const Vec3 ends[2] = {from, to};
        return RoutePath::Make(FreeRoute(ends, 2));
    }
    if (reason.code & NAV_REASON_OBSTACLE) {
        static GrowArray<Vec3> points(8);
        points.Reset();
        if (GoAroundObstacle(from, to, points, reason.obstacleId)) {
            Route* route = FreeRoute(points.Data(), points.Count());
            route->Smooth();
            return RoutePath::Make(route);
        }
    }
    if (Path* path = FindPath(from, to, 0))
        return path;
    return AdviceWalk(from, to);
}

Path* PathManager::AdviceWalk(const Vec3& from, const Vec3& to)
{
    // The tactics advise the steps; the tactical service, a level's
    // component, gives them where the level has one.
    AIComponent* tactics = m_pManager ? m_pManager->GetComponent(AI_TACTICAL_SERVICE) : nullptr;
    // A dynamic_cast of a null pointer gives null, so the test below covers both a missing service
    // and one that cannot advise walks.
    auto* advisor = dynamic_cast<WalkAdvisor*>(tactics);
    if (!Navigation() || !advisor)
        return nullptr;
    static GrowArray<Vec3> walk(8);
    if (!advisor->AdviseWalk(from, to, walk))
        return nullptr;
    Route* route = FreeRoute(walk.Data(), walk.Count());
    route->Smooth();
    return RoutePath::Make(route);
}

// Looks for a way along the box's corners on one side of the obstacle. The caller's list is
// changed only on success.
bool PathManager::GoAroundObstacle(const Vec3& from, const Vec3& to, GrowArray<Vec3>& points, int32_t obstacleId)
{
    NavigateService* navigation = Navigation();
    if (!navigation || obstacleId == -1 || !navigation->IsSimpleWay(from, to, WAY_AROUND, nullptr))
        return false;
    const OrientedBox* found = navigation->GetObstacleBox(obstacleId);
    if (!found)
        return false;
    // Grown in x and z but not in height, so the corners used as path points stand clear of the
    // obstacle's own box.
    OrientedBox grown = *found;
    grown.SetSize(grown.size.x + 10.0f, grown.size.y, grown.size.z + 10.0f);
    Vec3 corners[8];
    grown.GetCorners(corners);
    // Sorted by height, the first four corners of an upright box are its bottom ones, and the loop
    // below uses just those.
    std::stable_sort(corners, corners + 8, [](const Vec3& a, const Vec3& b) { return a.y < b.y; });
    Vec3 sides[2][4];
    int32_t counts[2] = {0, 0};
    const Vec3 across = (to - from).Cross(VEC3_UP);
    NavigationWorld* world = navigation->GetWorld();
    for (int32_t i = 0; i < 4; ++i) {
        const Vec3& k = corners[i];
        // The sign of the dot product tells on which side of the line from start to goal the
        // corner lies; zero counts as side 1.
        const int32_t which = (k - from).Dot(across) > 0.0f ? 0 : 1;
        Vec3 hit{};
        // The corner is moved to what the ray hits between 20 above and 10 below it. One with no
        // hit is left out.
        if (world && world->RayHits(k + VEC3_UP * 20.0f, k - VEC3_UP * 10.0f, &hit) && counts[which] < 4)
            sides[which][counts[which]++] = hit;
    }
    struct Candidate {
        // Room for the start, at most four corners and the goal.
        Vec3 points[6];
        int32_t count;
        float length;
    };
    Candidate candidates[2];
    int32_t made = 0;
    for (int32_t which = 0; which < 2; ++which) {
        if (!counts[which])
            continue;
        Vec3* side = sides[which];
        // Nearest to the start first, which puts the corners in walking order.
        std::stable_sort(side, side + counts[which],
                         [&from](const Vec3& a, const Vec3& b) { return DistanceSq(a, from) < DistanceSq(b, from); });
        Candidate& c = candidates[made++];
        c.count = 0;
        c.points[c.count++] = from;
        for (int32_t i = 0; i < counts[which]; ++i)
            c.points[c.count++] = side[i];
        c.points[c.count++] = to;
        c.length = 0.0f;
        for (int32_t i = 1; i < c.count; ++i)
            c.length += Distance(c.points[i - 1], c.points[i]);
    }
    // Shortest first, so the first candidate that passes is the shortest one that can be walked.
    std::stable_sort(candidates, candidates + made, [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
    for (int32_t i = 0; i < made; ++i) {
        const Candidate& c = candidates[i];
        bool passes = true;
        for (int32_t leg = 1; leg < c.count && passes; ++leg) {
            const Vec3& a = c.points[leg - 1];
            const Vec3& b = c.points[leg];
            const Vec3 mid = (a + b) * 0.5f;
            // A leg that fails as a whole still counts when both halves pass, cut at its midpoint.
            passes = navigation->IsSimpleWay(a, b, WAY_AROUND_LEG, nullptr) ||
                     (navigation->IsSimpleWay(a, mid, WAY_AROUND_LEG, nullptr) &&
                      navigation->IsSimpleWay(mid, b, WAY_AROUND_LEG, nullptr));
        }
        if (passes) {
            points.Reset();
            for (int32_t k = 0; k < c.count; ++k)
                points.Add(c.points[k]);
            return true;
        }
    }
    return false;
}

// Gives 0 when both waypoints are given and equal, and infinity when it finds no way. Waypoints
// passed as null are looked up here, after the straight way has failed.
float PathManager::PathDistance(const Vec3& from, const Vec3& to, Waypoint* fw, Waypoint* tw)
{
    NavigateService* navigation = Navigation();
    WaypointNetwork* network = Network();
    if (fw && fw == tw)
        return 0.0f;
    if (!navigation || !network)
        return INFINITE_DISTANCE;
    if (navigation->IsSimpleWay(from, to, WAY_STRAIGHT, nullptr))
        return Distance(from, to);
    if (!tw)
        tw = navigation->FindWaypoint(to);
    if (!fw)
        fw = navigation->FindWaypoint(from);
    if (!fw)
        fw = navigation->FindVisibleWaypoint(from);
    if (!fw || !tw)
        return INFINITE_DISTANCE;
    // Within one network the route is really searched and its legs are summed; the route serves
    // only for measuring and is released again.
    if (fw->network == tw->network) {
        DirectedSearch search(fw->network, WAYPOINT_WALKABLE);
        Route* route = search.Search(fw, tw);
        if (!route)
            return INFINITE_DISTANCE;
        float length = 0.0f;
        if (route->Count() == 2) {
            length = Distance(route->At(0)->position, route->At(1)->position);
        } else {
            for (int32_t i = 1; i < route->Count(); ++i)
                length += LevelDistance(route->At(i - 1)->position, route->At(i)->position);
        }
        Route::Release(route);
        return length;
    }
    if (!fw->network || !tw->network)
        return INFINITE_DISTANCE;
    Waypoint* best = nullptr;
    float bestScore = 0.0f;
    // Across networks nothing is searched. Only a connector that belongs to both counts, and the
    // one with the smallest sum of squared distances wins. Networks linked just through a third
    // one give infinity.
    for (Waypoint* h : fw->network->connectors) {
        if (!tw->network->HasConnector(h))
            continue;
        const float score = DistanceSq(fw->position, h->position) + DistanceSq(tw->position, h->position);
        if (!best || score < bestScore) {
            best = h;
            bestScore = score;
        }
    }
    if (!best)
        return INFINITE_DISTANCE;
    // The straight legs are stretched by a fifth: 10, 50, 60 and 5 add up to 125 and give 150.
    return 1.2f * (Distance(from, fw->position) + Distance(fw->position, best->position) +
                   Distance(best->position, tw->position) + Distance(tw->position, to));
}

// The same body writes and reads, so the order of its calls is the stored format. Moving or adding
// a field changes both sides and no longer fits data saved before.
bool PathManager::Serialize(ArchiveStream& stream)
{
    const bool done = stream.With(m_pManager).Section(MANAGER_ARCHIVE_VERSION, [&](Archive& a) {
        a.ExpectInt(MANAGER_TAG);
        if (a.IsFailed())
            return;
        SerializeRegistered(a, stream);
        if (a.IsFailed())
            return;
        a.CheckPoint(105);
        // The queued requests.
        a.Records(m_aQueue, [&a](PathRequest& request) {
            a.Value(request.from);
            a.Value(request.to);
            SerializeRef<Path>(a, request.result, WritePathRef, ReadPathRef);
            SerializeRef<PathReceiver>(a, request.receiver, WritePathReceiverRef, ReadPathReceiverRef);
            a.Value(request.key);
            a.Value(request.flags);
            // The flags are handled before this test, so a load already knows whether filter data
            // follows.
            if (request.flags & PATH_FILTER) {
                a.Value(request.filter.direction);
                SerializeRef<Waypoint>(a, request.filter.waypoint, WriteWaypointRef, ReadWaypointRef);
                a.Value(request.filter.flags);
            }
        });
        a.CheckPoint(112);
        // The static paths.
        uint32_t statics = static_cast<uint32_t>(m_aStatic.size());
        a.Value(statics);
        auto staticFields = [&](StaticPath& path) {
            SerializeVec3List(a, path.points);
            a.Value(path.name);
            a.ValueAs<char>(path.looped);
        };
        if (a.IsWriting()) {
            for (const std::unique_ptr<StaticPath>& path : m_aStatic)
                staticFields(*path);
        } else {
            // A load replaces the static paths. The count comes from the archive, so the loop also
            // ends at the first error.
            m_aStatic.clear();
            for (uint32_t i = 0; i < statics && !a.IsFailed(); ++i) {
                auto path = std::make_unique<StaticPath>();
                staticFields(*path);
                m_aStatic.push_back(std::move(path));
            }
        }
        a.CheckPoint(102);
    });
    if (!done && stream.IsReading())
        LogMessage("Error: path manager state not loaded");
    return done;
}

// The registered paths, each with its flags and its own record, then the
// paths' ids as a check of the whole list.
void PathManager::SerializeRegistered(Archive& a, ArchiveStream& stream)
{
    uint32_t entries = static_cast<uint32_t>(m_aRegistered.Count());
    a.Value(entries);
    if (a.IsReading()) {
        // The registry gives up its references before loading. A path that others still hold lives
        // on, but FindPathById no longer finds it.
        for (RegisteredPath& entry : m_aRegistered)
            Path::Release(entry.path);
        m_aRegistered.Reset();
    }
    std::vector<int32_t> ids;
    // Entries are read one by one to the first error: the stored count
    // reserves nothing.
    for (uint32_t i = 0; i < entries && !a.IsFailed(); ++i) {
        RegisteredPath entry = a.IsWriting() ? m_aRegistered[static_cast<int32_t>(i)] : RegisteredPath{nullptr, 0};
        a.Value(entry.flags);
        // An entry without a path is stored as its flags and a zero here, so the entries keep
        // their number and order.
        char has = entry.path ? 1 : 0;
        a.Value(has);
        if (a.IsFailed())
            return;
        if (has) {
            int32_t kind = entry.path ? entry.path->GetKind() : 0;
            a.Value(kind);
            if (a.IsReading()) {
                // The kind must be read before the record, because it decides which path is built
                // to read it. Create gives null for a kind it does not know, and that ends the
                // load.
                entry.path = a.IsFailed() ? nullptr : RoutePath::Create(kind);
                if (!entry.path) {
                    a.SetErrorIfNone("Manager error - Can't create path");
                    return;
                }
            }
            ArchiveStream pathStream = stream.With(m_pManager);
            const bool done = !a.IsFailed() && entry.path->Serialize(pathStream);
            if (!done) {
                // This path is not in the registry yet, so it must be released here or its
                // reference would be lost. Entries read before it stay registered.
                if (a.IsReading())
                    Path::Release(entry.path);
                a.SetErrorIfNone(a.IsReading() ? "Loaded object is incorrect" : "");
                return;
            }
            ids.push_back(entry.path->GetId());
        }
        if (a.IsReading())
            m_aRegistered.Add(entry);
    }
    a.CheckPoint(126);
    // In writing, the list is stored unchanged and the comparison holds by itself. In reading, the
    // stored ids replace the copy and must match the loaded paths in number and order.
    std::vector<int32_t> stored = ids;
    SerializeIdList(a, stored);
    a.Check(stored == ids, "Manager error - path synchrony data is not correct");
}

}  // namespace Vask
