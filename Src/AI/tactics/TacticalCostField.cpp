// The tactical cost field: Prepare gathers from the world what does not
// depend on the point, once per tick and flag; EvaluatePosition sums the
// terms at a point. Low cost is good.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/framework/LogicNames.h"
#include "AI/perception/PlayerSightField.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Core/Random.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/vehicles/Vehicle.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The square of e, the falloff used by the neighbour and danger line terms.
constexpr float COST_E_SQUARED = 7.389056f;
constexpr float COST_PLAYER_SCALE = 1.0f / 70.0f;
constexpr int32_t COST_NEAR_OBJECTS_MAX = 32;
constexpr int32_t COST_NEAR_ACTORS_MAX = 64;
constexpr uint32_t COST_NEAR_OBJECT_CATEGORIES = 256;
constexpr float COST_SIGHT_HEIGHT = 18.0f;
constexpr float COST_GRENADE_RAY_HEIGHT = 10.0f;
constexpr int32_t COST_CONFERENCES_MAX = 50;
constexpr int32_t COST_KNIFE_CLASS = 4;
constexpr int32_t COST_GRENADE_CLASS = 7;
constexpr uint32_t COST_GRENADE_IN_FLIGHT = 0x2;
constexpr float COST_FLYING_GRENADE_SCALE = 1.0f / 250.0f;
constexpr float COST_LYING_GRENADE_SCALE = 1.0f / 150.0f;
constexpr float COST_CONFERENCE_MEMBER_SCALE = 0.02f;
constexpr float COST_DANGER_LINE_SCALE = 0.01f;
constexpr float COST_SEARCH_POINT_SCALE = 0.02f;
// A vehicle slower than this (world units a second) sweeps no lane.
constexpr float COST_VEHICLE_STILL = 0.1f;
const Vec3 COST_UP{0.0f, 1.0f, 0.0f};

// Where a brain is going: the watch point of its top task, else where it
// stands.
Vec3 CostGoalPoint(const AIActor* brain)
{
    const Vec3* watch = brain->GetGoalWatchPoint();
    return watch ? *watch : brain->GetPosition();
}

}  // namespace

float CapExp(float v)
{
    // Returns a fixed large value for big exponents, so that no term becomes infinite. A NaN fails
    // the comparison, passes through exp and is caught at the end of EvaluatePosition.
    return v > 13.5f ? 100000.0f : std::exp(v);
}

// Splits the offset from origin to p into a signed part along the direction and an unsigned part
// across it, ignoring height. With direction (1, 0, 0), scale 0.01 and an offset of 30 in x and 40
// in z, along is 0.3 and across 0.4. The direction should have unit length in x and z, or be zero,
// in which case along is 0 and across the whole distance.
void TacticalAxisOf(const Vec3& p, const Vec3& origin, const Vec3& direction, float scale, float* across, float* along)
{
    const float dx = p.x - origin.x, dz = p.z - origin.z;
    const float t0 = direction.x * dx + direction.z * dz;
    // The squared distance left after removing the part along the line. Rounding can push it just
    // below zero, so tiny values become 0 and the root never sees a negative number.
    const float q = dx * dx + dz * dz - t0 * t0;
    *along = scale * t0;
    *across = q > 1e-6f ? scale * std::sqrt(q) : 0.0f;
}

float Blob3(const Vec3& p, const Vec3& origin, float scale)
{
    const float x = scale * (p.x - origin.x), z = scale * (p.z - origin.z);
    return CapExp(-3.0f * (x * x + z * z));
}

float FrontShape(float c, float t)
{
    // An ellipse twice as long along the direction as across it: half a scaled unit sideways costs
    // the same as a whole one lengthways. It is symmetric, reaching as far behind the origin as
    // ahead.
    return CapExp(-12.0f * c * c - 3.0f * t * t);
}

// Blends by speedFactor between a round bump at the landing point (0) and a shape drawn out along
// the flight (1).
float GrenadeShape(const TacticalGrenade& g, const Vec3& p)
{
    float c = 0.0f, t = 0.0f;
    TacticalAxisOf(p, g.origin, g.direction, g.scale, &c, &t);
    // Beyond five scaled units the result is taken as 0, which saves the exponentials and the
    // power.
    if (c > 5.0f || std::fabs(t) > 5.0f)
        return 0.0f;
    const float w = g.speedFactor;
    // At t = -2.25 the exponent is 11.475, whose exponential is just under 100000, so the switch
    // to the constant makes only a small step.
    const float e = t <= -2.25f ? 100000.0f : CapExp(1.35f - 4.5f * t);
    // The sixth-power term cuts the shape off on the side the grenade comes from. At t = -0.5 it
    // is practically 0, while at t = 1 about 0.18 is left; f2 is the same bump without that cut
    // and adds a tenth.
    const float f1 = CapExp(-6.0f * c * c - (t + 0.3f) * (t + 0.3f) - 4.0f * e * std::pow(t - 0.3f, 6.0f));
    const float f2 = CapExp(-6.0f * c * c - (t + 0.3f) * (t + 0.3f));
    const float f3 = CapExp(-6.0f * c * c - 6.0f * t * t);
    return (1.0f - w) * f3 + w * (f1 + 0.1f * f2);
}

bool TacticalService::RayBlocked(const Vec3& from, const Vec3& to, bool actors) const
{
    return TacticalRayBlocked(m_pManager, from, to, actors ? 1u : 0u);
}

int32_t TacticalService::RoomAt(const Vec3& point) const
{
    // Points of the field lie on the floor, which is a room's lower bound.
    return TacticalRoomAt(m_pManager, point + Vec3{0.0f, TACTICAL_FLOOR_CLEARANCE, 0.0f});
}

// Must run with the same brain and flags before EvaluatePosition, which reads the lists filled
// here. Cached features are keyed by flag alone, so the brain that asks first fills them for those
// that follow, until TACTIC_REFRESH clears the marks.
void TacticalService::Prepare(AIActor* brain, uint32_t flags)
{
    if (flags & TACTIC_REFRESH)
        m_uComputed = 0;
    static constexpr uint32_t FEATURES[] = {
        TACTIC_NEAR_OBJECTS, TACTIC_NEIGHBOUR_LINE, TACTIC_PLAYER_FRONT, TACTIC_VEHICLE,      TACTIC_CONFERENCES,
        TACTIC_TARGET,       TACTIC_AVOID_POINTS,   TACTIC_PLAYER_SIGHT, TACTIC_JITTER,       TACTIC_PLAYER_RING,
        TACTIC_BRAIN_LINES,  TACTIC_DANGER_LINES,   TACTIC_GRENADES,     TACTIC_SEARCH_POINTS, TACTIC_ENEMY_TRACK,
        TACTIC_NEAR_ACTORS,  TACTIC_FIRING_POINTS};
    for (uint32_t flag : FEATURES) {
        if (!(flags & flag))
            continue;
        const bool cached = (flag & TACTIC_CACHED) != 0;
        if (cached && (m_uComputed & flag))
            continue;
        PrepareFeature(brain, flag);
        // A neighbour line that could not be formed is not marked as done, so a later brain with
        // enough neighbours can still supply it.
        if (cached && !(flag == TACTIC_NEIGHBOUR_LINE && !m_bNeighbourLineValid))
            m_uComputed |= flag;
    }
}

// Grows the lists only when they are too small, so that Prepare can fill them without growing them
// as it goes.
void TacticalService::MakeFeatureRoom(int32_t actors)
{
    // A line of every brain to the player; each actor near twice at most.
    if (m_aBrainLines.Capacity() < actors)
        m_aBrainLines.Reserve(actors);
    if (m_aNearActors.Capacity() < 2 * actors)
        m_aNearActors.Reserve(2 * actors);
    if (m_aNearObjects.Capacity() < COST_NEAR_OBJECTS_MAX)
        m_aNearObjects.Reserve(COST_NEAR_OBJECTS_MAX);
}

void TacticalService::PrepareFeature(AIActor* b, uint32_t flag)
{
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    // Only the player front term asks for a valid player; the ring, brain lines, vehicle and
    // firing points settle for a player model that exists.
    const bool playerValid = player && !player->IsDisabled() && player->IsReady();
    switch (flag) {
    case TACTIC_NEAR_OBJECTS: {
        m_aNearObjects.Reset();
        World* world = TacticalWorldOf(m_pManager);
        WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
        if (!b || !query)
            break;
        const Vec3 at = b->GetPosition();
        BoundingBox box;
        // The box reaches 40 units to each side, 5 down and 20 up, and at most 32 objects are
        // taken from it.
        box.min = at - Vec3{40.0f, 5.0f, 40.0f};
        box.max = at + Vec3{40.0f, 20.0f, 40.0f};
        Node* nodes[COST_NEAR_OBJECTS_MAX];
        const int32_t n = query->ObjectsInBox(&box, nodes, COST_NEAR_OBJECTS_MAX, COST_NEAR_OBJECT_CATEGORIES, nullptr, true);
        for (int32_t i = 0; i < n; ++i)
            m_aNearObjects.Add(TacticalPoint{nodes[i]->GetWorldPosition(), 0.1f});
        break;
    }
    case TACTIC_NEIGHBOUR_LINE: {
        m_bNeighbourLineValid = false;
        m_NeighbourLine = TacticalAxis{};
        const ActorTactics* t = b ? FindTactics(b) : nullptr;
        const int32_t n = t ? t->GetNeighbours().Count() : 0;
        // Fewer than three neighbours leave the line invalid, and EvaluatePosition then skips its
        // term.
        if (n < 3)
            break;
        Vec3 c{0.0f, 0.0f, 0.0f};
        for (void* item : t->GetNeighbours())
            c += static_cast<AIActor*>(item)->GetPosition();
        c = c * (1.0f / static_cast<float>(n));
        float sxz = 0.0f, sxx = 0.0f, szz = 0.0f;
        for (void* item : t->GetNeighbours()) {
            const Vec3 p = static_cast<AIActor*>(item)->GetPosition();
            const float dx = p.x - c.x, dz = p.z - c.z;
            sxz += dx * dz;
            sxx += dx * dx;
            szz += dz * dz;
        }
        float a = 0.0f, bb = 0.0f;
        // Each branch divides only by a sum that is clearly not zero. Neighbours on one spot leave
        // all three sums near 0, so a and bb stay 0 and the length test below stops before
        // dividing.
        if (std::fabs(sxz) > 1e-6f) {
            a = 1.0f;
            bb = szz / sxz;
        } else if (std::fabs(sxx) > 1e-6f) {
            a = 1.0f;
            bb = sxz / sxx;
        } else if (std::fabs(szz) > 1e-6f) {
            a = sxz / szz;
            bb = 1.0f;
        }
        const float l = std::sqrt(a * a + bb * bb);
        if (l <= 1e-6f)
            break;
        m_NeighbourLine.origin = c;
        m_NeighbourLine.direction = Vec3{bb / l, 0.0f, a / l};
        m_NeighbourLine.scale = 0.025f;
        m_bNeighbourLineValid = true;
        break;
    }
    case TACTIC_PLAYER_FRONT:
        m_PlayerFeature = TacticalAxis{};
        // The term is evaluated even without a valid player. Scale 0 makes across and along 0
        // everywhere, so each point gets the same cost of 1 and their ranking does not change.
        m_PlayerFeature.scale = 0.0f;
        if (!playerValid)
            break;
        m_PlayerFeature.origin = player->GetPosition();
        // With a brain, the ellipse around the player is turned to the brain's facing; the
        // player's look direction serves only when there is no brain.
        m_PlayerFeature.direction = b ? b->GetFacingDirection() : player->GetLookDirection();
        m_PlayerFeature.scale = COST_PLAYER_SCALE;
        break;
    case TACTIC_VEHICLE: {
        // The lane a moving vehicle of the player's will sweep: it starts
        // at the vehicle's middle and runs along its travel, longer and
        // wider the faster it goes; a larger size coefficient in the
        // vehicle's template makes it shorter and narrower.
        m_bVehicleValid = false;
        m_VehicleLane.scale = 0.0f;
        m_fVehicleBand = 0.0f;
        auto* vehicle = player ? dynamic_cast<Vehicle*>(player->GetVehicle()) : nullptr;
        if (!vehicle)
            break;
        VehiclePhysics& physics = vehicle->GetPhysics();
        m_VehicleLane.origin = vehicle->GetModelNode().GetWorldPosition();
        m_VehicleLane.direction = Normalized(physics.GetMotionDirection());
        // A vehicle below this speed has had its origin and direction set but stays marked
        // invalid, so it costs nothing.
        if (physics.GetLinearVelocity().Length() < COST_VEHICLE_STILL)
            break;
        // At 40 km/h this is 0.5. With a size coefficient of 1 the lane's scale is then 1/120, so
        // one unit along the lane stands for 120 world units.
        const float slowing = 1.0f / (std::fabs(vehicle->GetSpeedKmh()) / 40.0f + 1.0f);
        const auto* made = dynamic_cast<const VehicleTemplate*>(vehicle->GetTemplate());
        const float size = made ? made->m_vSizeLogicCoeff.x : VEHICLE_SIZE_LOGIC_DEFAULT;
        m_VehicleLane.scale = slowing * size / 60.0f;
        m_fVehicleBand = slowing / 120.0f;
        m_bVehicleValid = true;
        break;
    }
    case TACTIC_CONFERENCES: {
        m_aConferenceMembers.Reset();
        m_aConferenceSlots.Reset();
        auto* conferences =
            m_pManager ? m_pManager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER) : nullptr;
        if (!conferences)
            break;
        ConferenceSlot* slots[COST_CONFERENCES_MAX];
        const int32_t n = conferences->CollectSlots(nullptr, slots, COST_CONFERENCES_MAX);
        for (int32_t i = 0; i < n; ++i) {
            // A slot without a radius has no place to keep free.
            if (slots[i]->radius > 0.0f)
                m_aConferenceSlots.Add(TacticalPoint{slots[i]->centre, 1.0f / slots[i]->radius});
            // Each member gets a line of its own, also in a slot whose missing radius kept it out
            // of the slot list.
            for (const ConferenceMember& member : slots[i]->members) {
                TacticalAxis axis;
                axis.origin = member.place;
                axis.scale = COST_CONFERENCE_MEMBER_SCALE;
                axis.direction = member.direction;
                m_aConferenceMembers.Add(axis);
            }
        }
        break;
    }
    case TACTIC_TARGET:
        // Taken from the stored target at this moment. The target sight rays in EvaluatePosition
        // read the stored point directly and need no preparation.
        m_TargetWell.point = m_vTargetPoint;
        m_TargetWell.scale = m_fTargetScale;
        break;
    case TACTIC_AVOID_POINTS:
        m_aAvoid.Reset();
        for (const Vec3& p : m_aAvoidPoints)
            m_aAvoid.Add(TacticalPoint{p, m_fAvoidScale});
        break;
    case TACTIC_PLAYER_RING: {
        m_PlayerRing.point = player ? player->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
        m_PlayerRing.scale = COST_PLAYER_SCALE;
        if (b && player) {
            // Picks the smaller ring when either the brain or the player is tied to a room.
            const float base = (b->GetRoomId() != -1 || player->GetRoomWaypoint() != -1) ? 60.0f : 150.0f;
            const float dy = player->GetPosition().y - b->GetPosition().y;
            // Height above the first 20 units widens the ring twofold: a player 30 units higher
            // adds 20, so a base of 60 gives a radius of 0.8 * 80 = 64.
            const float h = dy > 20.0f ? 2.0f * (dy - 20.0f) : 0.0f;
            m_PlayerRing.scale = 1.0f / (0.8f * (base + h));
        }
        break;
    }
    case TACTIC_BRAIN_LINES:
        m_aBrainLines.Reset();
        // The player is part of the loop condition, so without one the list stays empty.
        for (int32_t i = 0; m_pManager && player && i < m_pManager->GetBrainCount(); ++i) {
            const AIActor* m = m_pManager->GetBrain(i);
            if (!m->HasTasks() || m->IsDisabled())
                continue;
            TacticalActorAxis line;
            line.origin = CostGoalPoint(m);
            line.scale = COST_PLAYER_SCALE;
            Vec3 d = player->GetPosition() - line.origin;
            const float l = d.Length();
            // A goal right at the player's position has no direction to take, so a fixed one
            // replaces a division by zero.
            line.direction = l > 1e-6f ? d * (1.0f / l) : Vec3{1.0f, 0.0f, 0.0f};
            line.brain = m;
            m_aBrainLines.Add(line);
        }
        break;
    case TACTIC_DANGER_LINES: {
        // The danger each brain last met, while it lasts: the line along
        // which it came, from where it came.
        m_aDangerLines.Reset();
        auto add = [this](const AIActor* brain) {
            TacticalSightAxis line;
            if (!brain->GetDangerLine(&line.origin, &line.direction, &line.source))
                return;
            // Flattened to the ground before normalising; a danger that came straight down gets a
            // zero direction.
            line.direction = NormalizedDivOr(Horizontal(line.direction), Vec3{}, 1e-6f);
            line.scale = COST_DANGER_LINE_SCALE;
            m_aDangerLines.Add(line);
        };
        // A given brain reckons only with its own danger; without a brain the dangers of all are
        // gathered.
        if (b)
            add(b);
        else
            for (int32_t i = 0; m_pManager && i < m_pManager->GetBrainCount(); ++i)
                add(m_pManager->GetBrain(i));
        break;
    }
    case TACTIC_GRENADES: {
        // Knives in flight and grenades, moving or lying, among the weapons
        // lying loose in the level; the flights from their physics bodies.
        m_aKnives.Reset();
        m_aGrenades.Reset();
        m_aOtherGrenades.Reset();
        AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
        Level* level = host ? host->GetLevel() : nullptr;
        const auto* analyzer =
            m_pManager ? m_pManager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER) : nullptr;
        for (int32_t i = 0; level && i < level->GetObjectCount(); ++i) {
            BaseEntity* object = level->GetObject(i);
            if (!object || !object->IsClass(FAMILY_WEAPON))
                continue;
            auto* weapon = static_cast<BaseCombatWeapon*>(object);
            Node* node = weapon->GetNode();
            // Weapons that are held, out of the world or without a node have no place of their own
            // to avoid.
            if (weapon->GetOwner() || !weapon->IsInWorld() || !node)
                continue;
            const Vec3 at = node->GetWorldPosition();
            const int32_t kind = weapon->GetWeaponClass();
            if (kind == COST_KNIFE_CLASS) {
                const Vec3 v = GrenadeAnalyzer::GetObjectVelocity(weapon);
                const float speed = v.Length();
                // Leaves out lying knives and keeps the division below away from zero.
                if (speed > 1.0f) {
                    TacticalAxis knife;
                    knife.origin = at;
                    knife.scale = COST_PLAYER_SCALE;
                    knife.direction = v * (1.0f / speed);
                    m_aKnives.Add(knife);
                }
            } else if (kind == COST_GRENADE_CLASS) {
                // Without the analyzer no landing point can be predicted, so even a moving grenade
                // is treated as lying where it is now.
                if (!analyzer || !GrenadeAnalyzer::IsObjectMoving(weapon)) {
                    m_aOtherGrenades.Add(TacticalPoint{at, COST_LYING_GRENADE_SCALE});
                    continue;
                }
                Vec3 landing;
                analyzer->PredictLandingPoint(weapon, &landing);
                // Puts the landing point at the brain's height, so the room lookup and the rays in
                // EvaluatePosition are made on the brain's level.
                landing.y = b ? b->GetPosition().y : 0.0f;
                const Vec3 v = GrenadeAnalyzer::GetObjectVelocity(weapon);
                const Vec3 flat{v.x, 0.0f, v.z};
                TacticalGrenade grenade;
                grenade.origin = landing;
                grenade.scale = COST_FLYING_GRENADE_SCALE;
                grenade.direction = NormalizedDivOr(Horizontal(flat), Vec3{}, 1e-6f);
                // The state bit forces the round shape. Otherwise the ground speed decides: 75
                // gives 0.5, and 150 or more the fully drawn-out shape.
                grenade.speedFactor =
                    (weapon->m_dwState & COST_GRENADE_IN_FLIGHT) ? 0.0f : std::min(1.0f, flat.Length() / 150.0f);
                grenade.room = RoomAt(landing);
                m_aGrenades.Add(grenade);
            }
        }
        break;
    }
    case TACTIC_SEARCH_POINTS:
        // Where the brains hunting the player have already looked.
        m_aSearchPoints.Reset();
        for (int32_t i = 0; m_pManager && i < m_pManager->GetBrainCount(); ++i) {
            const AIActor* brain = m_pManager->GetBrain(i);
            int32_t count = 0;
            const Vec3* points = brain ? brain->GetSearchedPoints(&count) : nullptr;
            for (int32_t k = 0; k < count; ++k)
                m_aSearchPoints.Add(TacticalPoint{points[k], COST_SEARCH_POINT_SCALE});
        }
        break;
    case TACTIC_ENEMY_TRACK: {
        m_EnemyTrack = TacticalAxis{};
        BelievedPlayer info;
        if (!b || !b->GetBelievedPlayer(info))
            break;
        const Vec3 point = info.position;
        // A believed position of exactly zero is read as no position at all, and the track stays
        // without direction.
        if (point.x == 0.0f && point.y == 0.0f && point.z == 0.0f)
            break;
        const AITimer& timer = *info.known;
        const float tau = timer.IsRunning() ? g_fAITime - timer.GetStamp() : 0.0f;
        const Vec3 direction = NormalizedDivOr(Horizontal(info.velocity), Vec3{}, 1e-6f);
        m_EnemyTrack.direction = direction;
        // Moves the believed position ahead by a tenth of a unit for every unit of time since the
        // timer's stamp.
        m_EnemyTrack.origin = point + direction * (0.1f * tau);
        const float f = tau > 0.0f ? std::min(1.0f, tau / 50.0f) : 0.0f;
        // The track shrinks with age: its scale is 1/201 when fresh, 1/101 at an age of 25 and 1
        // from 50 on, where it covers hardly more than a unit.
        m_EnemyTrack.scale = 1.0f / ((1.0f - f) * 200.0f + 1.0f);
        break;
    }
    case TACTIC_NEAR_ACTORS: {
        m_aNearActors.Reset();
        if (!m_pManager)
            break;
        auto add = [this](const AIActor* l, const Vec3& dir) {
            TacticalActorAxis record;
            record.origin = CostGoalPoint(l);
            record.scale = COST_PLAYER_SCALE;
            record.direction = dir;
            record.brain = l;
            m_aNearActors.Add(record);
            // An actor away from its goal gets a second record where it stands, so both places
            // repel; one already at its goal is recorded once.
            if (Distance(l->GetPosition(), record.origin) > 0.0f) {
                record.origin = l->GetPosition();
                m_aNearActors.Add(record);
            }
        };
        if (b) {
            AIActor* found[COST_NEAR_ACTORS_MAX];
            const int32_t n = m_pManager->FindObjectsNear(b->GetPosition(), 150.0f, 20.0f, found, COST_NEAR_ACTORS_MAX,
                                                          AI_FIND_SKIP_ASLEEP, nullptr, nullptr, nullptr);
            for (int32_t i = 0; i < n; ++i)
                if (found[i] != b)
                    add(found[i], found[i]->GetFacingDirection());
        } else {
            for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
                const AIActor* m = m_pManager->GetBrain(i);
                if (!m->IsDisabled())
                    add(m, m->GetFacingDirection());
            }
        }
        break;
    }
    case TACTIC_FIRING_POINTS: {
        m_aFiringPoints.Reset();
        auto* checker = m_pManager ? m_pManager->GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER)
                                   : nullptr;
        if (!b || !checker || !player)
            break;
        const Vec3 target = player->GetPosition();
        // The scratch list belongs to the service, and only the fields the cost needs are copied
        // out of it.
        checker->FindPositions(m_aFiringScratch, b->GetPosition(), &target, FIRING_FIND | 0x2, b);
        for (const FiringPosition& f : m_aFiringScratch)
            m_aFiringPoints.Add(TacticalFiringPoint{f.position, 0.01f, f.side, f.angle});
        break;
    }
    default:
        break;
    }
}

// Adds up independent terms, where positive ones repel and negative ones attract. It reads what
// Prepare gathered for the same flags. The waypoint is optional and serves only the dead end term.
float TacticalService::EvaluatePosition(AIActor* b, const Vec3& p, uint32_t flags, const Waypoint* w)
{
    float cost = 0.0f;
    const bool actors = (flags & TACTIC_RAYS_HIT_ACTORS) != 0;
    float c = 0.0f, t = 0.0f;
    if (flags & TACTIC_NEAR_OBJECTS) {
        float sum = 0.0f;
        for (const TacticalPoint& o : m_aNearObjects)
            sum += Blob3(p, o.point, o.scale);
        cost += 0.3f * sum;
    }
    if (flags & TACTIC_ROOM_CAPACITY) {
        auto* rooms = m_pManager ? m_pManager->GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER) : nullptr;
        if (rooms && !rooms->HasRoomFor(RoomAt(p)))
            cost += 5.0f;
    }
    if ((flags & TACTIC_DEAD_ENDS) && w) {
        // Few links lower the cost: four give -0.1, and a single one -0.4 with another -0.2 on
        // top. Five or more change nothing.
        const int32_t n = w->links.Count();
        if (n < 5) {
            cost -= 0.2f * (2.0f - 0.5f * static_cast<float>(n - 1));
            if (n == 1)
                cost -= 0.2f;
        }
    }
    if ((flags & TACTIC_NEIGHBOUR_LINE) && m_bNeighbourLineValid) {
        TacticalAxisOf(p, m_NeighbourLine.origin, m_NeighbourLine.direction, m_NeighbourLine.scale, &c, &t);
        // As t is zero or negative here, this attracts points behind the line's origin. The pull
        // is strongest, about -0.16, at t = -0.26, some 10 units back at this scale.
        if (t <= 0.0f)
            cost += t * CapExp(-COST_E_SQUARED * (t * t + c * c));
    }
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if ((flags & (TACTIC_SEE_PLAYER | TACTIC_HIDE_FROM_PLAYER)) && player) {
        // One ray answers both questions. With both flags set exactly one penalty applies, so each
        // point pays the same 20.
        const bool hit = RayBlocked(p + COST_UP * COST_SIGHT_HEIGHT, player->GetPosition() + COST_UP * COST_SIGHT_HEIGHT, actors);
        if (hit && (flags & TACTIC_SEE_PLAYER))
            cost += 20.0f;
        if (!hit && (flags & TACTIC_HIDE_FROM_PLAYER))
            cost += 20.0f;
    }
    if (flags & (TACTIC_SEE_TARGET | TACTIC_HIDE_FROM_TARGET)) {
        // Unlike the player ray, this one is always blocked by actors, whatever the ray flag says.
        const bool hit = RayBlocked(m_vTargetPoint + COST_UP * COST_SIGHT_HEIGHT, p + COST_UP * COST_SIGHT_HEIGHT, true);
        if (hit && (flags & TACTIC_SEE_TARGET))
            cost += 20.0f;
        if (!hit && (flags & TACTIC_HIDE_FROM_TARGET))
            cost += 20.0f;
    }
    if ((flags & TACTIC_PLAYER_ROOM) && m_pManager && m_pManager->IsPlayerRoomGuarded(p))
        cost += 20.0f;
    if ((flags & TACTIC_VEHICLE) && m_bVehicleValid) {
        TacticalAxisOf(p, m_VehicleLane.origin, m_VehicleLane.direction, m_VehicleLane.scale, &c, &t);
        // Only points ahead of the vehicle's middle cost anything, fading to about 0.45 of the
        // full cost at t = 1.
        const float g = t > 0.0f ? CapExp(-0.8f * t * t) : 0.0f;
        const float band = 4.0f * c;
        // The lane ends where across reaches 0.25, which at a scale of 1/120 is 30 units to each
        // side.
        const float h = band >= 0.0f && band <= 1.0f ? std::cos(band * m_fVehicleBand * 1.5707964f) : 0.0f;
        cost += 10.0f * g * h;
    }
    if ((flags & TACTIC_DISTANCE) && b)
        cost += 0.01f * LevelDistance(p, b->GetPosition());
    if (flags & TACTIC_PLAYER_FRONT) {
        TacticalAxisOf(p, m_PlayerFeature.origin, m_PlayerFeature.direction, m_PlayerFeature.scale, &c, &t);
        cost += FrontShape(c, t);
    }
    if (flags & TACTIC_AVOID_POINTS) {
        float sum = 0.0f;
        for (const TacticalPoint& a : m_aAvoid)
            sum += Blob3(p, a.point, a.scale);
        cost += m_fAvoidWeight * sum;
    }
    if (flags & TACTIC_CONFERENCES) {
        for (const TacticalAxis& m : m_aConferenceMembers) {
            TacticalAxisOf(p, m.origin, m.direction, m.scale, &c, &t);
            // The fourth powers keep the cost near 0.7 close to the member's place and then drop
            // it fast, sooner along its direction than across it.
            cost += 0.7f / ((20.0f * c * c * c * c + 1.0f) * (110.0f * t * t * t * t + 1.0f));
        }
        for (const TacticalPoint& s : m_aConferenceSlots) {
            const float x = s.scale * (p.x - s.point.x), z = s.scale * (p.z - s.point.z);
            const float g = x * x + z * z, r = std::sqrt(g);
            const float a = 0.5f / (1.0f + 0.01f * g) + 0.8f;
            // Distance is measured in slot radii. The cost is about 1.23 at the centre and -0.76
            // one radius out, so points on the circle attract while its middle is kept free.
            cost += 0.5f * (1.0f + (0.5220063f * g * g - 9.211875f * r * g) / (5.2200627f * g * g + 1.0f)) * a * a *
                        a * a -
                    0.2f;
        }
    }
    if (flags & TACTIC_DANGER_LINES) {
        for (const TacticalSightAxis& l : m_aDangerLines) {
            // Cover from the danger's source removes this line's cost entirely.
            if (RayBlocked(l.source + COST_UP * COST_GRENADE_RAY_HEIGHT, p + COST_UP * COST_GRENADE_RAY_HEIGHT, actors))
                continue;
            TacticalAxisOf(p, l.origin, l.direction, l.scale, &c, &t);
            const float a = std::atan(3.0f * t);
            // The terms with c squared form the square of c * (0.865 * a + 2.718). As a follows t,
            // the shape tightens along the line: that factor nears 1.36 far behind the origin, is
            // 2.72 at it and nears 4.08 far ahead.
            cost += 5.0f * CapExp(-0.7486679f * c * c * a * a - 4.70401921f * c * c * a - COST_E_SQUARED * c * c -
                                  1.47781122f * t * t);
        }
    }
    if (flags & TACTIC_TARGET) {
        const float x = m_TargetWell.scale * (p.x - m_TargetWell.point.x);
        const float z = m_TargetWell.scale * (p.z - m_TargetWell.point.z);
        // The exponential makes a flat-bottomed well of depth 1 at the target, and the small
        // squares go on rising outside it, so distant points still feel a slope toward it.
        cost += m_fTargetWeight *
                (0.05f * x * x + 0.05f * z * z - CapExp(-4.0f * x * x * x * x - 4.0f * z * z * z * z));
    }
    if (flags & TACTIC_BRAIN_LINES) {
        int32_t n = 0;
        for (const TacticalActorAxis& l : m_aBrainLines)
            n += l.brain != b ? 1 : 0;
        // Divides by 1 plus the base 3 logarithm of the number of other lines, so 3 lines are each
        // halved and 9 cut to a third. The total then grows more slowly than the crowd.
        const float k = n > 1 ? 1.0f + std::log(static_cast<float>(n)) / std::log(3.0f) : 1.0f;
        for (const TacticalActorAxis& l : m_aBrainLines) {
            // The brain's own line is left out, or it would be driven from its own goal.
            if (l.brain == b)
                continue;
            TacticalAxisOf(p, l.origin, l.direction, l.scale, &c, &t);
            cost += FrontShape(c, t) / k;
        }
    }
    if (flags & TACTIC_PLAYER_SIGHT) {
        if (auto* sight = m_pManager ? m_pManager->GetComponentAs<PlayerSightField>(AI_PLAYER_SIGHT_FIELD) : nullptr)
            cost += sight->GetDanger(p);
    }
    if (flags & TACTIC_PLAYER_RING) {
        const float s = m_PlayerRing.scale;
        const float x = s * (p.x - m_PlayerRing.point.x), z = s * (p.z - m_PlayerRing.point.z);
        const float g = x * x + z * z, r = std::sqrt(g);
        const float n = 0.5220063f * g * g - 9.211875f * r * g;
        const float e = CapExp(-1.445f * x * x - 1.445f * z * z);
        // One ring radius from the player the cost is about -0.5, against 0.53 on top of the
        // player and about 1.07 at three radii. That draws the brain to the ring from both sides.
        cost += 0.5f * (1.0660129f * (n * e + 1.0f) + 0.11844587f * (x * x + z * z));
    }
    if (flags & TACTIC_GRENADES) {
        float knives = 0.0f;
        for (const TacticalAxis& k : m_aKnives) {
            TacticalAxisOf(p, k.origin, k.direction, k.scale, &c, &t);
            if (c > 5.0f || std::fabs(t) > 3.5f)
                continue;
            // A narrow streak ahead of the knife, strongest at t = 2/3, about 47 units along its
            // flight. Seven units to the side, about 0.61 of it is left.
            knives += 0.2094518f * CapExp(-50.0f * c * c) * (CapExp(3.0f * t) + CapExp(3.0f * t - 1.5f)) *
                      CapExp(-(3.0f * t - 1.5f) * (3.0f * t - 1.5f));
        }
        cost += 5.0f * knives;
        // Starts at -2 because -1 already means having no room.
        int32_t room = -2;  // looked up once, when a grenade has a room
        for (const TacticalGrenade& g : m_aGrenades) {
            const float shape = GrenadeShape(g, p);
            // Cover drops the larger part only. A point in the grenade's room still pays 5 times
            // the shape, and one that is also exposed pays 15 times.
            if (!RayBlocked(p + COST_UP * COST_GRENADE_RAY_HEIGHT, g.origin + COST_UP * COST_GRENADE_RAY_HEIGHT, actors))
                cost += 10.0f * shape;
            if (g.room != -1) {
                if (room == -2)
                    room = RoomAt(p);
                if (room == g.room)
                    cost += 5.0f * shape;
            }
        }
        for (const TacticalPoint& o : m_aOtherGrenades) {
            const float x = o.scale * (p.x - o.point.x), z = o.scale * (p.z - o.point.z);
            const float v = CapExp(-6.0f * x * x) * CapExp(-6.0f * z * z);
            // Cover from a lying grenade cuts its cost to a tenth instead of removing it.
            cost += RayBlocked(p + COST_UP * COST_GRENADE_RAY_HEIGHT, o.point + COST_UP * COST_GRENADE_RAY_HEIGHT, actors) ? v : 10.0f * v;
        }
    }
    if (flags & TACTIC_NEAR_ACTORS) {
        int32_t n = 0;
        for (const TacticalActorAxis& l : m_aNearActors)
            n += l.brain != b ? 1 : 0;
        // Counts records, not actors, so an actor away from its goal counts twice. With base 5,
        // five records are each halved.
        const float k = n > 1 ? 1.0f + std::log(static_cast<float>(n)) / std::log(5.0f) : 1.0f;
        for (const TacticalActorAxis& l : m_aNearActors) {
            if (l.brain == b)
                continue;
            TacticalAxisOf(p, l.origin, l.direction, l.scale, &c, &t);
            cost += FrontShape(c, t) / k;
        }
    }
    if ((flags & TACTIC_ENEMY_TRACK) &&
        (m_EnemyTrack.direction.x != 0.0f || m_EnemyTrack.direction.y != 0.0f || m_EnemyTrack.direction.z != 0.0f)) {
        TacticalAxisOf(p, m_EnemyTrack.origin, m_EnemyTrack.direction, m_EnemyTrack.scale, &c, &t);
        const float u = (t - 0.3f) * (t - 0.3f);
        // Lowers the cost by up to 2.5, most of all at t = 0.3, a little ahead of where the enemy
        // is believed to be.
        cost -= 2.5f * CapExp(-6.0f * c * c) * CapExp(-4.0f * u) * CapExp(-u);
    }
    if (flags & TACTIC_SEARCH_POINTS) {
        for (const TacticalPoint& s : m_aSearchPoints)
            cost += Blob3(p, s.point, s.scale);
    }
    if ((flags & TACTIC_FIRING_POINTS) && m_aFiringPoints.Count() > 0) {
        // Dividing by the count makes this an average, so many firing points do not drown the
        // other terms; the count test above rules out a division by zero.
        const float n = static_cast<float>(m_aFiringPoints.Count());
        for (const TacticalFiringPoint& f : m_aFiringPoints) {
            const float x = f.scale * (p.x - f.point.x), z = f.scale * (p.z - f.point.z);
            cost -= 2.0f * f.angle * CapExp(-x * x) * CapExp(-z * z) / n;
        }
    }
    if (flags & TACTIC_JITTER) {
        const float r1 = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
        const float r2 = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
        // The difference of two draws lies between -1 and 1 and is mostly near 0. It breaks ties,
        // but also means that the same point evaluated twice can give two costs.
        cost += r1 - r2;
    }
    // NaN fails every ordinary comparison and would upset a search for the lowest cost, so
    // anything not finite becomes one fixed value.
    return std::isfinite(cost) ? cost : TACTIC_BAD_COST;
}

}  // namespace Vask
