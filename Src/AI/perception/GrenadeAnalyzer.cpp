/*
 * Plans grenade throws for NPCs and predicts where a thrown grenade comes to rest. CanThrowGrenade
 * runs the gates and timers, PlanThrowAtPlayer picks the aim points, and PlanThrowAt finds a
 * route, solves the launch velocity, simulates the flight and fills the plan only if the landing
 * is right. Routes have two forms, an arc over the midpoint in the open and an arc through a
 * doorway otherwise, and UseOutdoorLogic chooses between them. A failed gate leaves through Refuse
 * with its reason. DebugView draws the same routes and flights for NPCs near the player.
 */
#include "AI/perception/GrenadeAnalyzer.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "RenderSystem/DebugDraw.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t GRENADE_ANALYZER_VERSION = 0x1000;
constexpr int32_t GRENADE_RAY_MASK = 0x2901;
constexpr float GRENADE_MOVING_SPEED_SQUARED = 10.0f;
constexpr float GRENADE_DEBUG_REACH = 400.0f;
constexpr uint32_t GRENADE_DEBUG_POINT = 0xFFFF0000u;
constexpr uint32_t GRENADE_DEBUG_ROUTE = 0xFF00FFFFu;
constexpr uint32_t GRENADE_DEBUG_ARC = 0xFFFFFF00u;
constexpr float GRENADE_DEFAULT_FPS = 95.0f;
constexpr float GRENADE_DEFAULT_GRAVITY = -90.0f;
constexpr int32_t GRENADE_POINTS_MAX = 32;
constexpr int32_t GRENADE_PORTALS_MAX = 10;
// Half the width of the five-ray bundle in SimulateFlight, and also how far off a surface the
// grenade is put after a bounce.
constexpr float GRENADE_SIDE = 0.7f;
constexpr int32_t GRENADE_STEPS = 100;
constexpr float GRENADE_FLIGHT_TIME = 4.0f;
constexpr float GRENADE_REST = 10.0f;
constexpr float GRENADE_MIN_SPEED = 1e-6f;
const Vec3 GRENADE_UP{0.0f, 1.0f, 0.0f};

struct GrenadeSettings {
    bool enabled = true;
    float outdoorInterval = 10.0f, indoorInterval = 2.5f, maxVelocity = 150.0f, minVelocity = 5.0f;
    float outdoorProbability = 0.5f, indoorProbability = 1.0f, noise = 50.0f, maxDistance = 400.0f;
    bool onlyAnimating = true;
    float relax = 1.5f;
};

GrenadeSettings ReadGrenadeSettings()
{
    GrenadeSettings s;
    const TacticalSettings* t = g_opAISettings ? g_opAISettings->GetTactical() : nullptr;
    if (!t)
        return s;
    s.enabled = t->grenadeEnabled;
    s.outdoorInterval = t->grenadeGlobalOutdoorInterval;
    s.indoorInterval = t->grenadeGlobalIndoorInterval;
    s.maxVelocity = t->grenadeMaximumVelocity;
    s.minVelocity = t->grenadeMinimumVelocity;
    s.outdoorProbability = t->grenadeOutdoorProbability;
    s.indoorProbability = t->grenadeIndoorProbability;
    s.noise = t->grenadePhysicsNoise;
    s.maxDistance = t->grenadeOutdoorMaxDistance;
    s.onlyAnimating = t->grenadeOutdoorOnlyAnimating;
    s.relax = t->grenadePlayerRelaxTime;
    return s;
}

// A ray of the world with its first hit and the hit's normal.
bool GrenadeRay(WorldQuery* query, const Vec3& from, const Vec3& direction, float length, Vec3* point, Vec3* normal)
{
    if (!query || length <= 0.0f)
        return false;
    WorldRayHit hit;
    hit.normal = normal;
    if (!query->RayTest(&from, &direction, length, GRENADE_RAY_MASK, &hit))
        return false;
    *point = hit.position;
    return true;
}

}  // namespace

float GrenadePhysicsFps()
{
    const ConVar* fps = FindConVar("ph_fps");
    const float value = fps ? fps->GetFloat() : GRENADE_DEFAULT_FPS;
    // A rate of 0 or less would make the time step infinite.
    return value > 0.0f ? value : GRENADE_DEFAULT_FPS;
}

// Negative means downward. A value of 0 comes out of the solver as a zero velocity, which
// PlanThrowAt then refuses for its speed.
float GrenadePhysicsGravity()
{
    const ConVar* gravity = FindConVar("ph_gravity");
    return gravity ? gravity->GetFloat() : GRENADE_DEFAULT_GRAVITY;
}

const char* ThrowRefusalName(ThrowRefusal refusal)
{
    static const char* const NAMES[] = {"none",         "disabled",     "analysis timer",   "no player",
                                        "throw timer",  "no grenade",   "player unknown",   "player moving",
                                        "no route",     "not drawn",    "chance",           "too far",
                                        "friend too close", "no solution", "speed",         "wrong landing"};
    const auto i = static_cast<size_t>(refusal);
    return i < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[i] : "?";
}

bool GrenadeAnalyzer::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(GRENADE_ANALYZER_VERSION, [&](Archive& a) {
        a.Value(m_ThrowTimer);
        a.Value(m_AnalysisTimer);
    });
}

bool GrenadeAnalyzer::Blocked(const Vec3& from, const Vec3& to) const
{
    const int32_t mask = GRENADE_RAY_MASK;
    return TacticalRayBlocked(m_pManager, from, to, 1, &mask);
}

int32_t GrenadeAnalyzer::BrainRoom(const AIActor* brain) const
{
    return brain ? brain->GetRoomId() : -1;
}

int32_t GrenadeAnalyzer::PlayerRoom() const
{
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    return player ? player->GetRoomWaypoint() : -1;
}

// Chooses between the free arc and the doorway route. Different rooms, or a room and the open, do
// not count as outdoors. Within one room size decides: 300 x 90 x 300 is treated as open, while
// 300 x 60 x 300 is not, since the height must exceed 80. A room without known bounds is treated
// as open too.
bool GrenadeAnalyzer::UseOutdoorLogic(int32_t a, int32_t b) const
{
    if (a != b)
        return false;
    // Rooms are ids here, and 0 is a room: only -1 is outdoors.
    if (a == -1)
        return true;
    BoundingBox box;
    if (!TacticalRoomBounds(m_pManager, a, &box))
        return true;
    const Vec3 size = box.max - box.min;
    return size.x > 250.0f && size.y > 80.0f && size.z > 250.0f;
}

bool GrenadeAnalyzer::UseOutdoorLogic(const AIActor* brain) const
{
    return UseOutdoorLogic(BrainRoom(brain), PlayerRoom());
}

// Runs the gates before any planning. The brain must not be null, and the plan is written only
// when the result is true.
bool GrenadeAnalyzer::CanThrowGrenade(AIActor* brain, GrenadeThrowPlan* plan, bool useAnalysisTimer,
                                      bool useThrowTimer)
{
    const GrenadeSettings s = ReadGrenadeSettings();
    // The level script's "grenades" switch, then the settings and the cheat.
    if (m_pManager && (m_pManager->GetFlags() & AI_FLAG_GRENADES_OFF))
        return Refuse(ThrowRefusal::DISABLED);
    if (!s.enabled || (AIManager::GetDebugFlags() & AI_DEBUG_INVISIBLE))
        return Refuse(ThrowRefusal::DISABLED);
    // The timer starts as soon as this gate is passed, so an attempt that fails later still holds
    // off the next analysis for a second. It belongs to the analyzer, so all brains that ask it
    // share the wait.
    if (useAnalysisTimer) {
        if (m_AnalysisTimer.IsRunning() && g_fAITime - m_AnalysisTimer.GetStamp() <= 1.0f)
            return Refuse(ThrowRefusal::ANALYSIS_TIMER);
        m_AnalysisTimer.Start();
    }
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player || player->IsDisabled())
        return Refuse(ThrowRefusal::NO_PLAYER);
    // The throw timer is stopped once its interval has run out, so later calls skip this test
    // until it is started again. The interval depends on where the asking brain and the player
    // are: by default 10 seconds outdoors and 2.5 indoors.
    if (useThrowTimer && m_ThrowTimer.IsRunning()) {
        const float interval = UseOutdoorLogic(brain) ? s.outdoorInterval : s.indoorInterval;
        if (g_fAITime - m_ThrowTimer.GetStamp() <= interval)
            return Refuse(ThrowRefusal::THROW_TIMER);
        m_ThrowTimer.Stop();
    }
    BelievedPlayer believed;
    const BaseEntity* entity = brain->GetGameEntity();
    const auto* actor = dynamic_cast<const BaseCombatActor*>(entity);
    if (actor && actor->GetActorTemplate() && actor->GetActorTemplate()->m_Properties.grenadeName.IsEmpty())
        return Refuse(ThrowRefusal::NO_GRENADE);
    // The thrower must roughly know where the player is. An error of up to 30 passes, one of up to
    // 100 passes only if the believed point lies in the player's room, and a larger one is
    // refused.
    if (brain->GetBelievedPlayer(believed)) {
        const float d = LevelDistance(believed.position, player->GetPosition());
        // The room stored with the believed point is the player's room when
        // the brain last placed him.
        if (d > 100.0f || (d > 30.0f && TacticalRoomAt(m_pManager, believed.position) != player->GetRoomWaypoint()))
            return Refuse(ThrowRefusal::PLAYER_UNKNOWN);
    }
    return PlanThrowAtPlayer(brain, plan);
}

bool GrenadeAnalyzer::PlanThrowAtPlayer(AIActor* brain, GrenadeThrowPlan* plan)
{
    const GrenadeSettings s = ReadGrenadeSettings();
    const AIPlayerModel* model = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!model)
        return Refuse(ThrowRefusal::NO_PLAYER);
    // Only an AIPlayer has a moved timer here. Without one, or while it is not running, the player
    // counts as having just moved, and a relax time above 0 refuses the throw.
    const auto* player = dynamic_cast<const AIPlayer*>(model);
    const AITimer* moved = player ? &player->GetMovedTimer() : nullptr;
    const float still = moved && moved->IsRunning() ? g_fAITime - moved->GetStamp() : 0.0f;
    if (s.relax > still)
        return Refuse(ThrowRefusal::PLAYER_MOVING);
    if (const Vec3* custom = player ? player->GetCustomGrenadePosition() : nullptr)
        return PlanThrowAt(brain, plan, *custom);
    const Vec3 at = model->GetPosition();
    // Outdoors four heights are tried: 0, 6.5, 13 and 19.5 above the player's place. Each try is a
    // full plan with its own chance draw, so a refusal by chance at one height does not end the
    // search.
    if (UseOutdoorLogic(brain)) {
        for (float h = 0.0f; h < 20.0f; h += 6.5f)
            if (PlanThrowAt(brain, plan, at + GRENADE_UP * h))
                return true;
        return false;
    }
    return PlanThrowAt(brain, plan, at);
}

// In a small room shared with the player, any distance is too close. From elsewhere only an
// alarmed NPC nearer than 50 counts, while outdoors the limit is 70 for everyone. The player model
// must exist, which PlanThrowAt checks before it asks.
bool GrenadeAnalyzer::IsTooCloseToPlayer(const AIActor* brain) const
{
    const AIPlayerModel* player = m_pManager->GetPlayerModel();
    const float d = LevelDistance(player->GetPosition(), brain->GetPosition());
    if (UseOutdoorLogic(brain))
        return d < 70.0f;
    return player->GetRoomWaypoint() == BrainRoom(brain) || ((brain->GetBrainFlags() & BRAIN_ALARMED) && d < 50.0f);
}

bool GrenadeAnalyzer::PlanThrowAt(AIActor* brain, GrenadeThrowPlan* plan, const Vec3& target)
{
    const GrenadeSettings s = ReadGrenadeSettings();
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player || !brain)
        return Refuse(ThrowRefusal::NO_PLAYER);
    const int32_t throwerRoom = BrainRoom(brain);
    const int32_t targetRoom = player->GetRoomWaypoint();
    const bool outdoor = UseOutdoorLogic(brain);
    ThrowRoute route;
    if (!FindThrowRoute(brain->GetPosition(), target, throwerRoom, targetRoom, &route))
        return Refuse(ThrowRefusal::NO_ROUTE);
    if (s.onlyAnimating && outdoor && !brain->WasDrawnThisFrame())
        return Refuse(ThrowRefusal::NOT_DRAWN);
    // With a probability of 0.5 a draw below 0.5 is refused; with 1 none is, as no draw lies below
    // 0.
    const float p = outdoor ? s.outdoorProbability : s.indoorProbability;
    const float r = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
    if (1.0f - p > r)
        return Refuse(ThrowRefusal::CHANCE);
    if (LevelDistance(brain->GetPosition(), player->GetPosition()) > s.maxDistance)
        return Refuse(ThrowRefusal::TOO_FAR);
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i)
        if (IsTooCloseToPlayer(m_pManager->GetBrain(i)))
            return Refuse(ThrowRefusal::FRIEND_TOO_CLOSE);
    // The launch point is raised above the stand, while the route's middle point and target keep
    // the heights the route gave them, so the solved curve starts higher than the line that was
    // tested.
    const Vec3 launch = route.from + GRENADE_UP * (throwerRoom == -1 ? 17.0f : 13.0f);
    Vec3 velocity;
    if (!SolveLaunchVelocity(launch, route.apex, route.to, GrenadePhysicsGravity(), &velocity))
        return Refuse(ThrowRefusal::NO_SOLUTION);
    const float speed = velocity.Length();
    // A throw needs a hand that can give it: the speed must lie between the
    // two bounds (a speed of about 0 would also make the noise below NaN).
    if (!(speed >= GRENADE_MIN_SPEED) || speed > s.maxVelocity || speed < s.minVelocity)
        return Refuse(ThrowRefusal::SPEED);
    Vec3 landing;
    // SimulateFlight only adds bits to this word, so it must start at 0.
    uint32_t bounced = 0;
    SimulateFlight(launch, velocity, &landing, nullptr, &bounced);
    // For a target in a room, what counts is the room the grenade ends in, looked up 5 above the
    // landing point; a throw from outdoors is also refused after a hard bounce off a steep
    // surface. In the open the landing must lie within 35 of the target.
    if (targetRoom != -1) {
        if (TacticalRoomAt(m_pManager, landing + GRENADE_UP * 5.0f) != targetRoom ||
            (throwerRoom == -1 && (bounced & 1)))
            return Refuse(ThrowRefusal::WRONG_LANDING);
    } else if (LevelDistance(landing, route.to) > 35.0f) {
        return Refuse(ThrowRefusal::WRONG_LANDING);
    }
    plan->launch = launch;
    plan->from = route.from;
    plan->velocity = velocity;
    plan->to = route.to;
    if (outdoor) {
        const float dist = LevelDistance(plan->from, plan->to);
        // The noise grows with distance and shrinks with height difference. At distance 275 and
        // equal height u is 0.5, so with noise 50 the speed shifts by up to 25 either way; a
        // height difference of 125 makes w 0.5 and halves that. The landing was tested above
        // without this shift.
        const float u = dist > 50.0f ? std::min(1.0f, (dist - 50.0f) / 450.0f) : 0.0f;
        const float dy = std::fabs(plan->from.y - plan->to.y);
        const float w = dy > 50.0f ? std::min(1.0f, (dy - 50.0f) / 150.0f) : 0.0f;
        const float x = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
        const float y = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
        const float newSpeed = speed + (x - y) * s.noise * u * (1.0f - w);
        plan->velocity = plan->velocity * (newSpeed / speed);
    }
    m_eRefusal = ThrowRefusal::NONE;
    return true;
}

bool GrenadeAnalyzer::FindRoutePortal(const Vec3& p, const Vec3& t, int32_t roomP, int32_t roomT,
                                      ThrowPortal* portal) const
{
    *portal = ThrowPortal{};
    if (UseOutdoorLogic(roomP, roomT)) {
        portal->throwerFlags = THROW_POINT_SIMPLE_WAY;
        portal->targetFlags = THROW_POINT_RAY_TO_ORIGIN;
        return true;
    }
    World* world = TacticalWorldOf(m_pManager);
    if (!world)
        return false;
    Portal* a[GRENADE_PORTALS_MAX];
    Portal* b[GRENADE_PORTALS_MAX];
    float best = 0.0f;
    bool found = false;
    // Keeps the open portal with the smallest sum of squared distances to both ends. This favours
    // openings midway: between points 100 apart, one in the middle costs 2500 + 2500 = 5000, while
    // one 10 from an end costs 100 + 8100 = 8200.
    auto consider = [&](Portal* candidate, bool mustSeparate) {
        if (!world->IsPortalOpen(candidate))
            return;
        PortalGeometry g;
        if (!world->GetPortalGeometry(candidate, &g))
            return;
        // Both ends on the same side of the portal's plane give a positive product: such an
        // opening does not lie between them.
        if (mustSeparate && g.normal.Dot(p - g.centre) * g.normal.Dot(t - g.centre) > 0.0f)
            return;
        const float cost = (g.centre - p).LengthSquared() + (g.centre - t).LengthSquared();
        if (!found || cost < best) {
            best = cost;
            found = true;
            portal->centre = g.centre;
            portal->normal = g.normal;
        }
    };
    // Between two rooms only a portal found in both lists will do. With one end in the open there
    // is just one list, so the portal must instead separate the two points.
    if (roomP != -1 && roomT != -1) {
        const int32_t na = world->GetVisAreaPortals(world->FindVisAreaById(roomP), a, GRENADE_PORTALS_MAX, 0, 1);
        const int32_t nb = world->GetVisAreaPortals(world->FindVisAreaById(roomT), b, GRENADE_PORTALS_MAX, 0, 1);
        for (int32_t i = 0; i < na; ++i)
            for (int32_t j = 0; j < nb; ++j)
                if (a[i] == b[j])
                    consider(a[i], false);
    } else {
        const int32_t known = roomP != -1 ? roomP : roomT;
        const int32_t n = world->GetVisAreaPortals(world->FindVisAreaById(known), a, GRENADE_PORTALS_MAX, 1, 1);
        for (int32_t i = 0; i < n; ++i)
            consider(a[i], true);
    }
    if (!found)
        return false;
    portal->doorway = true;
    portal->throwerFlags = 0x39;
    portal->targetFlags = 0x38;
    return true;
}

// Tries pairs of target and stand points and takes the first usable one. FindThrowPoints puts the
// origin first if it qualifies, so the exact target is tried with every stand before a substitute
// is considered.
bool GrenadeAnalyzer::FindThrowRoute(const Vec3& p, const Vec3& t, int32_t roomP, int32_t roomT,
                                     ThrowRoute* route) const
{
    if (roomP == -1)
        roomP = TacticalRoomAt(m_pManager, p);
    if (roomT == -1)
        roomT = TacticalRoomAt(m_pManager, t);
    ThrowPortal portal;
    if (!FindRoutePortal(p, t, roomP, roomT, &portal))
        return false;
    const Vec3& c = portal.centre;
    const Vec3& n = portal.normal;
    auto side = [&](const Vec3& x) { return n.x * (x.x - c.x) + n.z * (x.z - c.z); };
    if (portal.doorway && side(p) * side(t) > 0.0f)
        return false;
    Vec3 targets[GRENADE_POINTS_MAX];
    Vec3 stands[GRENADE_POINTS_MAX];
    const int32_t nt = FindThrowPoints(t, targets, GRENADE_POINTS_MAX, portal.targetFlags, portal, roomT);
    const int32_t ns = FindThrowPoints(p, stands, GRENADE_POINTS_MAX, portal.throwerFlags, portal, roomP);
    if (nt == 0 || ns == 0)
        return false;
    const bool outdoor = UseOutdoorLogic(roomP, roomT);
    for (int32_t i = 0; i < nt; ++i) {
        for (int32_t j = 0; j < ns; ++j) {
            const Vec3& target = targets[i];
            const Vec3& stand = stands[j];
            if (outdoor) {
                if (IsArcClear(stand, target)) {
                    *route = ThrowRoute{stand, target, ArcApex(stand, target)};
                    return true;
                }
                continue;
            }
            // On a doorway route a stand nearer than 100 qualifies only if something blocks the
            // direct corridor. The portal centre then serves as the arc's middle point, which is
            // what aims the throw through the opening.
            const bool qualifies = Distance(stand, target) >= 100.0f || IsCorridorBlocked(stand, target);
            if (qualifies && (!portal.doorway || side(stand) * side(target) <= 0.0f)) {
                *route = ThrowRoute{stand, target, c};
                return true;
            }
        }
    }
    return false;
}

int32_t GrenadeAnalyzer::FindThrowPoints(const Vec3& origin, Vec3* out, int32_t max, int32_t flags,
                                         const ThrowPortal& portal, int32_t room) const
{
    BoundingBox box;
    if (room == -1 || !TacticalRoomBounds(m_pManager, room, &box)) {
        box.min = origin - Vec3{50.0f, 10.0f, 50.0f};
        box.max = origin + Vec3{50.0f, 10.0f, 50.0f};
    }
    Waypoint* candidates[GRENADE_POINTS_MAX];
    const int32_t n =
        m_pManager->GetNavigateService()->QueryWaypoints(box, candidates, GRENADE_POINTS_MAX, 0, true, true);
    int32_t found = 0;
    // The origin must pass the same tests as a waypoint; if it does, it comes first, and with
    // THROW_POINT_FIRST_ONLY it is the whole answer.
    if (max > 0 && CheckThrowPoint(origin, origin, flags, portal, room))
        out[found++] = origin;
    for (int32_t i = 0; i < n && found < max && (found == 0 || !(flags & THROW_POINT_FIRST_ONLY)); ++i) {
        const Waypoint* w = candidates[i];
        if (!(w->flags & WAYPOINT_DOOR) && CheckThrowPoint(origin, w->position, flags, portal, room))
            out[found++] = w->position;
    }
    return found;
}

bool GrenadeAnalyzer::CheckThrowPoint(const Vec3& origin, const Vec3& candidate, int32_t flags,
                                      const ThrowPortal& portal, int32_t room) const
{
    if (room != -1 && !TacticalPlaceInRoom(m_pManager, room, candidate))
        return false;
    if (portal.doorway) {
        if (flags & THROW_POINT_FACES_PORTAL) {
            const float ox = candidate.x - portal.centre.x, oz = candidate.z - portal.centre.z;
            const float length = HorizontalDistance(candidate, portal.centre);
            const float nl = HorizontalLength(portal.normal);
            if (length <= 1e-6f || nl <= 1e-6f)
                return false;
            // The candidate must stand nearly in front of the opening, within about 26 degrees of
            // its normal, and not turned away from the origin. With normal (1, 0, 0), a level
            // offset of (10, 3) gives 0.96 and passes, while (10, 6) gives 0.86 and fails.
            const float cosine = (ox * portal.normal.x + oz * portal.normal.z) / (length * nl);
            const float same = ox * (origin.x - portal.centre.x) + oz * (origin.z - portal.centre.z);
            if (std::fabs(cosine) < 0.9f || same < 0.0f)
                return false;
        }
        if (flags & THROW_POINT_RAY_TO_PORTAL) {
            const Vec3 from = candidate + GRENADE_UP * 5.0f;
            Vec3 d = portal.centre - from;
            const float length = d.Length();
            // The ray is cut by 1 at both ends. At a length of 2 or less nothing would be left of
            // it, so the candidate then counts as unblocked.
            if (length > 2.0f) {
                d = d * (1.0f / length);
                if (Blocked(from + d, portal.centre - d))
                    return false;
            }
        }
    }
    NavigateService* nav = m_pManager->GetNavigateService();
    if ((flags & THROW_POINT_NAVIGABLE) && !nav->CheckPoint(candidate, 61, nullptr))
        return false;
    if ((flags & THROW_POINT_RAY_TO_ORIGIN) && Blocked(candidate + GRENADE_UP * 5.0f, origin + GRENADE_UP * 10.0f))
        return false;
    if ((flags & THROW_POINT_SIMPLE_WAY) && !nav->IsSimpleWay(candidate, origin, 5, nullptr))
        return false;
    return true;
}

// The apex lies over the midpoint, raised by a quarter of the distance. For level points 100 apart
// that is 50 along and 25 up, which makes SolveLaunchVelocity launch at 45 degrees.
Vec3 GrenadeAnalyzer::ArcApex(const Vec3& a, const Vec3& b)
{
    const Vec3 d = b - a;
    return a + d * 0.5f + GRENADE_UP * (d.Length() / 4.0f);
}

bool GrenadeAnalyzer::IsArcClear(const Vec3& a, const Vec3& b) const
{
    const Vec3 apex = ArcApex(a, b);
    return !Blocked(a, apex) && !Blocked(b, apex);
}

bool GrenadeAnalyzer::IsCorridorBlocked(const Vec3& a, const Vec3& b) const
{
    const Vec3 from = a + GRENADE_UP * 10.0f, to = b + GRENADE_UP * 10.0f;
    // Points right above each other give a zero direction; the side offset is then zero too, and
    // the three lines become one.
    const Vec3 d = NormalizedOr(Vec3{to.x - from.x, 0.0f, to.z - from.z}, Vec3{0.0f, 0.0f, 0.0f}, 1e-6f);
    const Vec3 s = d.Cross(GRENADE_UP) * 5.0f;
    return Blocked(from, to) || Blocked(from + s, to + s) || Blocked(from - s, to - s);
}

// Fits the parabola y = a x + b x x through m and t, with x the level distance from p. Then vx
// squared is g / (2 b), vy is a times vx, and q is four times vx squared. Only the level distance
// of m counts, not its direction. From 0 through (50, 25) to (100, 0) with g = -90, r is 2500 and
// q is 18000, so vx and vy are both about 67.
bool GrenadeAnalyzer::SolveLaunchVelocity(const Vec3& p, const Vec3& m, const Vec3& t, float g, Vec3* velocity)
{
    const float h = HorizontalDistance(m, p);
    const float l = HorizontalDistance(t, p);
    const float ym = m.y - p.y, yt = t.y - p.y;
    const float span = l - h;
    const float r = l * ym - h * yt;
    // A zero r means that the three points lie on one straight line, which no finite speed follows
    // under gravity.
    if (std::fabs(r) < 1e-6f)
        return false;
    const float q = -2.0f * span * h * l * g / r;
    // The curve would have to bend against gravity, so no real speed exists.
    if (q < 0.0f)
        return false;
    const float thl = span * h * l;
    // Guards the divisions below, by thl and by l: the middle point must be apart from both ends
    // in level distance, and the ends from each other.
    if (std::fabs(thl) < 1e-6f)
        return false;
    const float vx = std::sqrt(q) / 2.0f;
    const float vy = vx * (l * l * ym - h * h * yt) / thl;
    *velocity = Vec3{(t.x - p.x) / l * vx, vy, (t.z - p.z) / l * vx};
    return true;
}

bool GrenadeAnalyzer::ComputeThrowVelocity(const Vec3& start, const Vec3& target, Vec3* velocity) const
{
    return SolveLaunchVelocity(start, ArcApex(start, target), target, GrenadePhysicsGravity(), velocity);
}

// Steps the grenade until it rests, 4 seconds pass or 100 steps are used. One step spans ten
// physics frames: at 95 frames per second that is about 0.105 seconds and some 38 steps, and only
// above 250 frames per second does the step limit come first.
bool GrenadeAnalyzer::SimulateFlight(const Vec3& start, const Vec3& v, Vec3* end, std::vector<Vec3>* list,
                                     uint32_t* flags) const
{
    const float g = GrenadePhysicsGravity();
    const float dt = 10.0f / GrenadePhysicsFps();
    World* world = TacticalWorldOf(m_pManager);
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    Vec3 pos = start;
    Vec3 vel = v;
    if (list)
        list->push_back(pos);
    if (vel.LengthSquared() <= GRENADE_REST) {
        *end = start;
        return true;
    }
    float time = 0.0f;
    const Vec3 down{0.0f, -1.0f, 0.0f};
    for (int32_t step = 0; step < GRENADE_STEPS && time < GRENADE_FLIGHT_TIME; ++step) {
        const Vec3 next = pos + vel * dt + GRENADE_UP * (g * dt * dt / 2.0f);
        const float vy = vel.y + g * dt;
        Vec3 ground;
        Vec3 groundNormal;
        // With no ground within 100 below, the height stays at 100, which keeps the rest test from
        // passing.
        float height = 100.0f;
        if (GrenadeRay(query, pos, down, 100.0f, &ground, &groundNormal))
            height = pos.y - ground.y;
        const Vec3 seg = next - pos;
        const float len = seg.Length();
        bool hit = false;
        Vec3 point, normal;
        if (len > 0.0f) {
            const Vec3 dir = seg * (1.0f / len);
            // A level axis square to the flight; straight up or down it vanishes, and the x axis
            // is used instead.
            Vec3 side{-dir.z, 0.0f, dir.x};
            const float sl = side.Length();
            side = sl > 1e-6f ? side * (1.0f / sl) : Vec3{1.0f, 0.0f, 0.0f};
            const Vec3 side2 = side.Cross(dir);
            const Vec3 origins[5] = {pos, pos + side * GRENADE_SIDE, pos + side2 * GRENADE_SIDE,
                                     pos - side * GRENADE_SIDE, pos - side2 * GRENADE_SIDE};
            for (const Vec3& o : origins) {
                if (GrenadeRay(query, o, dir, len, &point, &normal)) {
                    hit = true;
                    break;
                }
            }
        }
        if (hit) {
            // Mirrors the velocity at the surface and keeps a quarter of it: falling at 40 onto a
            // floor becomes rising at 10. The offset along the normal keeps the next step from
            // starting on the surface just hit.
            vel = (vel - normal * (2.0f * normal.Dot(vel))) * 0.25f;
            pos = point + normal * GRENADE_SIDE;
            // Bit 0 marks a hard hit on a steep surface. The speed is already quartered here, so
            // more than 20 means that the grenade arrived faster than 80.
            if (flags && std::fabs(normal.y) < 0.2f && vel.Length() > 20.0f)
                *flags |= 1;
        } else {
            pos = next;
            vel.y = vy;
        }
        if (list)
            list->push_back(pos);
        time += dt;
        // Speed squared and height share one limit: speed 3 at height 0.7 gives 9.7 and rests,
        // while at height 2 it gives 11 and flies on. The height is the one measured at the start
        // of the step.
        if (vel.LengthSquared() + height <= GRENADE_REST)
            break;
    }
    *end = pos;
    return true;
}

// With bit 1 of the target mode set, the stored point is returned as it is. Otherwise the flight
// is simulated from the grenade's present place and velocity, and the result is also stored on the
// grenade.
bool GrenadeAnalyzer::PredictLandingPoint(BaseCombatWeapon* grenade, Vec3* out) const
{
    if (!grenade)
        return false;
    if (grenade->GetTargetMode() & 2) {
        *out = grenade->GetTargetPoint();
        return true;
    }
    Node* node = grenade->GetNode();
    const Vec3 at = node ? node->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    SimulateFlight(at, GetObjectVelocity(grenade), out, nullptr, nullptr);
    grenade->SetTargetPoint(*out);
    return true;
}

Vec3 GrenadeAnalyzer::GetObjectVelocity(const BaseEntity* object)
{
    const auto* item = dynamic_cast<const BaseItem*>(object);
    return item ? item->GetPhysicsVelocity() : Vec3{0.0f, 0.0f, 0.0f};
}

bool GrenadeAnalyzer::IsObjectMoving(const BaseEntity* object)
{
    const Vec3 v = GetObjectVelocity(object);
    // Only level speed counts, about 3.2 or more, so a thing falling straight down is not moving
    // here.
    return HorizontalLengthSq(v) >= GRENADE_MOVING_SPEED_SQUARED;
}

void GrenadeAnalyzer::DebugView(DebugOverlay& overlay)
{
    // The switches of the test drawings, made the first time the view is
    // looked at.
    static ConVar integrateTest;
    static ConVar testThrowDone;
    static ConVar nearInfo;
    static ConVar nearPoint;
    static ConVar complexTest;
    static ConVar showTrajectory;
    // The name of showTrajectory stands for the whole set, so it must stay the last one made.
    if (!showTrajectory.GetName()) {
        integrateTest.InitBool("ai_grenade_integrate_test", false);
        testThrowDone.InitBool("ai_pg", true);
        nearInfo.InitBool("ai_grenade_near_info_test", false);
        nearPoint.InitBool("ai_grenade_near_debug_point", true);
        complexTest.InitBool("ai_grenade_complex_test", true);
        showTrajectory.InitBool("ai_grenade_show_trajectory", true);
    }
    char text[96];
    std::snprintf(text, sizeof(text), "throw timer: %f",
                  static_cast<double>(m_ThrowTimer.IsRunning() ? g_fAITime - m_ThrowTimer.GetStamp() : 0.0f));
    overlay.AddText("Grenade analyzer", text, 0xFF000000u);
    std::snprintf(text, sizeof(text), "analysis timer: %f",
                  static_cast<double>(m_AnalysisTimer.IsRunning() ? g_fAITime - m_AnalysisTimer.GetStamp() : 0.0f));
    overlay.AddText("Grenade analyzer", text, 0xFF000000u);
    if (UseOutdoorLogic(PlayerRoom(), PlayerRoom()))
        overlay.AddText("Grenade analyzer", "Use outdoor logic", 0xFF000000u);

    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player)
        return;
    const Vec3 target = player->GetPosition();
    if (nearPoint.GetBool())
        DebugDrawSphere(target, GRENADE_DEBUG_POINT, 3.0f);
    // The throw each NPC near the player would make, without the chance
    // and the timers of a real one.
    std::vector<Vec3> flight;
    bool tested = false;
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
        AIActor* brain = m_pManager->GetBrain(i);
        if (brain->IsDisabled() || LevelDistance(brain->GetPosition(), target) > GRENADE_DEBUG_REACH)
            continue;
        ThrowRoute route;
        const int32_t room = BrainRoom(brain);
        const bool routed = FindThrowRoute(brain->GetPosition(), target, room, PlayerRoom(), &route);
        Vec3 velocity{0.0f, 0.0f, 0.0f};
        const Vec3 launch = route.from + GRENADE_UP * (room == -1 ? 17.0f : 13.0f);
        const bool solved =
            routed && SolveLaunchVelocity(launch, route.apex, route.to, GrenadePhysicsGravity(), &velocity);
        if (nearInfo.GetBool()) {
            if (solved)
                std::snprintf(text, sizeof(text), "%s: arc %.1f", brain->GetName(),
                              static_cast<double>(velocity.Length()));
            else
                std::snprintf(text, sizeof(text), "%s: %s", brain->GetName(), routed ? "no arc" : "no route");
            overlay.AddText("Grenade analyzer", text, 0xFF000000u);
        }
        if (!routed)
            continue;
        if (complexTest.GetBool()) {
            DebugDrawLine(route.from, route.apex, GRENADE_DEBUG_ROUTE);
            DebugDrawLine(route.apex, route.to, GRENADE_DEBUG_ROUTE);
        }
        if (!solved)
            continue;
        flight.clear();
        Vec3 landing;
        SimulateFlight(launch, velocity, &landing, &flight, nullptr);
        if (showTrajectory.GetBool())
            for (size_t k = 1; k < flight.size(); ++k)
                DebugDrawLine(flight[k - 1], flight[k], GRENADE_DEBUG_ARC);
        if (integrateTest.GetBool())
            for (const Vec3& step : flight)
                DebugDrawSphere(step, GRENADE_DEBUG_ARC, 0.5f);
        // A test throw: a real grenade sent along the first arc found.
        if (!testThrowDone.GetBool() && !tested) {
            // Setting ai_pg to false asks for one throw. It goes back to true before the item is
            // created, so a failed creation is not tried again on the next view.
            tested = true;
            testThrowDone.SetBool(true);
            AILevelHost* host = m_pManager->GetOwner();
            Level* level = host ? host->GetLevel() : nullptr;
            BaseItem* item = level ? level->CreateItem("germanstick", "weapon", nullptr) : nullptr;
            if (!item)
                LogWarning("Grenade analyzer: no \"germanstick\" for a test throw");
            else
                item->PlaceInWorld(launch, &velocity, nullptr, 0);
        }
    }
}

}  // namespace Vask
