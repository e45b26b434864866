/*
 * Decides from which waypoint firing positions a shooter can hit a target, and finds the side step
 * that opens the shot. FindPositions gathers waypoints in a box and TestPosition takes one record;
 * both run CheckShot on a copy, which goes from range and facing tests to rays, and then ask
 * IsTaken whether another NPC holds the place. A traced success is remembered in the waypoint
 * itself, so later calls can skip the rays. The target's body sits in m_pTargetBody while a test
 * runs and is put back afterwards, because the rays read it.
 */
#include "AI/perception/FiringPositionChecker.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIDebugDraw.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "RenderSystem/DebugDraw.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vask {

namespace {

constexpr uint16_t FIRING_CHECKER_VERSION = 0x1000;
// The debug picture finds the positions round the player this way.
constexpr int32_t FIRING_DRAW_OPTIONS = 3;
constexpr float FIRE_TARGET_HEIGHT = 18.0f;
constexpr float FIRE_STANDING_EYE = 18.0f;
constexpr float FIRE_CROUCHING_EYE = 8.0f;
constexpr float FIRE_SIDE_EYE = 15.5f;
// Where a shooter stepping out of cover is tried, along the side axis, in
// this order: a fixed side is tried only on its near (negative) half.
constexpr float FIRE_SIDE_OFFSETS[4] = {-15.0f, -30.0f, 15.0f, 30.0f};
// Matches FIRE_SIDE_OFFSETS index for index; CheckShot turns the winning sample's index into a
// side direction with it, so both tables must change together.
constexpr float FIRE_SIDE_SIGNS[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
constexpr float FIRE_NEAREST_TARGET = 20.0f;
constexpr float FIRE_MIN_COSINE = 0.65f;
constexpr float FIRE_MEMORY_TIME = 3.0f;
constexpr float FIRE_RANGE_WITHOUT_SHOOTER = 250.0f;
constexpr float FIRE_RANGE_FACTOR = 1.5f;
constexpr int32_t FIRE_QUERY_MAX = 256;
constexpr int32_t FIRE_QUERY_MASK = WAYPOINT_WALKABLE | WAYPOINT_FIRING_POSITION;
constexpr float FIRE_HALF_PI = 1.5707963f;
// A target point this near the player's place is the player.
constexpr float FIRE_SAME_PLACE = 1.0f;

const Vec3 FIRE_UP{0.0f, 1.0f, 0.0f};

// Clears the remembered shot. A target of exactly zero means that nothing is remembered, which is
// how TargetNearLastShot reads it, so the point must be cleared along with the timer.
void FireForgetShot(Waypoint* w)
{
    if (!w)
        return;
    w->target = Vec3{0.0f, 0.0f, 0.0f};
    w->stateTime.SetStamp(0.0f);
    w->stateTime.Stop();
    w->runtimeFlags = static_cast<uint8_t>(w->runtimeFlags & ~WAYPOINT_FIRING_STATE);
}

}  // namespace

bool FiringPositionChecker::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(FIRING_CHECKER_VERSION, [](Archive&) {});
}

bool FiringPositionChecker::Blocked(const Vec3& from, const Vec3& to, bool)
{
    ++m_iRays;
    // Actors block while the player is on foot.
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    const uint32_t actors = player && player->GetVehicle() ? 0u : 1u;
    return TacticalRayBlocked(m_pManager, from, to, actors, nullptr, m_pTargetBody);
}

const BaseEntity* FiringPositionChecker::BodyAt(const Vec3& target) const
{
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    const AIPlayerModel* player = m_pManager->GetPlayerModel();
    if (!level || !player)
        return nullptr;
    const Vec3 d = target - player->GetPosition();
    return d.Dot(d) < FIRE_SAME_PLACE * FIRE_SAME_PLACE ? level->GetPlayer() : nullptr;
}

bool FiringPositionChecker::CarriesMachineGun(const AIActor* shooter)
{
    const auto* actor = dynamic_cast<const BaseCombatActor*>(shooter ? shooter->GetGameEntity() : nullptr);
    if (!actor)
        return false;
    const BaseCombatWeapon* weapon = actor->GetWeaponInHands();
    if (!weapon)
        weapon = actor->GetSlotWeapon(WEAPON_SLOT_PISTOL);
    return weapon && weapon->GetWeaponClass() == WEAPON_MACHINE_GUN;
}

// The shooter must not be null; RangeOf sees to that. Outdoors, a player 50 higher has 30 counted
// after the first 20, which gives 150 + 60 = 210, and RangeOf widens it to 315. A lower player
// changes nothing.
float FiringPositionChecker::GetFiringDistance(const AIActor* shooter) const
{
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    const bool inRoom = shooter->GetRoomId() != -1 || (player && player->GetRoomWaypoint() != -1);
    float distance = inRoom ? 60.0f : 150.0f;
    if (player) {
        const float above = player->GetPosition().y - shooter->GetPosition().y - 20.0f;
        if (above > 0.0f)
            distance += 2.0f * above;
    }
    return distance;
}

float FiringPositionChecker::RangeOf(const AIActor* shooter) const
{
    return shooter ? FIRE_RANGE_FACTOR * GetFiringDistance(shooter) : FIRE_RANGE_WITHOUT_SHOOTER;
}

bool FiringPositionChecker::TargetPoint(BaseEntity* target, Vec3* point) const
{
    Node* node = target ? target->GetNode() : nullptr;
    if (!node)
        return false;
    *point = node->GetWorldPosition();
    return true;
}

// The allowed drift from the remembered point grows with the distance to the target: none up to
// 30, 40 at 115 (k = 0.5) and 80 from 200 on, since the same movement turns the line of fire less
// from afar.
bool FiringPositionChecker::TargetNearLastShot(const FiringPosition& record, const Vec3& target,
                                               const float* distance) const
{
    const Waypoint* w = record.waypoint;
    if (!w || (w->target.x == 0.0f && w->target.y == 0.0f && w->target.z == 0.0f))
        return false;
    const float d = distance ? *distance : LevelDistance(record.position, target);
    const float m = LevelDistance(target, w->target);
    const float k = d <= 30.0f ? 0.0f : std::min(1.0f, (d - 30.0f) / 170.0f);
    return m < 80.0f * k;
}

// Fills in the record's angle and side and returns whether the shot exists. Every refusal also
// wipes the waypoint's memory, so the next success has to be traced again.
bool FiringPositionChecker::CheckShot(FiringPosition& record, float range, const Vec3& q)
{
    Waypoint* w = record.waypoint;
    const Vec3& p = record.position;
    const float dist = LevelDistance(p, q);
    if (dist > range || dist < FIRE_NEAREST_TARGET) {
        FireForgetShot(w);
        return false;
    }
    // Height is left out of the line to the target, so a target above or below is judged by its
    // level direction alone. The cosine must exceed 0.65, which is about 49 degrees to either side
    // of the firing direction.
    Vec3 h{q.x - p.x, 0.0f, q.z - p.z};
    h = NormalizedDivOr(h, h, 1e-6f);
    const float d = record.direction.x * h.x + record.direction.y * h.y + record.direction.z * h.z;
    if (d <= FIRE_MIN_COSINE) {
        FireForgetShot(w);
        return false;
    }
    // A cosine a rounding step above 1 would make acos NaN.
    record.angle = FIRE_HALF_PI - std::acos(std::min(d, 1.0f));
    // A remembered shot is accepted without rays, though range and facing were tested again above.
    // Timer and stored point are not renewed here, so the 3 seconds run from the last traced shot
    // and small moves of the target cannot add up.
    if (w && ((w->stateTime.IsRunning() && g_fAITime - w->stateTime.GetStamp() <= FIRE_MEMORY_TIME) ||
              TargetNearLastShot(record, q, &dist))) {
        record.side = w->side;
        return true;
    }
    const Vec3 aim = q + FIRE_UP * FIRE_TARGET_HEIGHT;
    // Both heights matter: the line must be open at 18 for a standing shooter and closed at 8 for
    // a crouching one. Open at 8 gives no shelter, closed at 18 gives no shot.
    if (record.firingFlags & FIRE_COVERED) {
        if (Blocked(aim, p + FIRE_UP * FIRE_STANDING_EYE, true) || !Blocked(aim, p + FIRE_UP * FIRE_CROUCHING_EYE, true)) {
            FireForgetShot(w);
            return false;
        }
    }
    if (!(record.firingFlags & FIRE_FROM_SIDE) || !Blocked(aim, p + FIRE_UP * FIRE_SIDE_EYE, false)) {
        FireForgetShot(w);
        return false;
    }
    const bool fixed = (record.firingFlags & FIRE_FIXED_SIDE) != 0;
    const Vec3 s = SideAxis(record);
    const int32_t best = BestSideSample(record, aim);
    if (best < 0) {
        FireForgetShot(w);
        return false;
    }
    // The sign turns the axis toward the clear sample. For direction (0, 0, 1) the axis is (-1, 0,
    // 0); sample 0 lies 15 along +x, and its sign of -1 makes the side (1, 0, 0).
    if (!fixed)
        record.side = s * FIRE_SIDE_SIGNS[best];
    if (w) {
        // A fixed side belongs to the waypoint and stays as it is; a computed one is stored so
        // that the memory branch above can hand it back.
        if (!fixed)
            w->side = record.side;
        w->target = q;
        w->stateTime.Start();
        w->runtimeFlags = static_cast<uint8_t>(w->runtimeFlags | WAYPOINT_FIRING_STATE);
    }
    return true;
}

// A zero or vertical direction yields a zero axis, and the samples then all fall on the position
// itself.
Vec3 FiringPositionChecker::SideAxis(const FiringPosition& record)
{
    if (record.firingFlags & FIRE_FIXED_SIDE)
        return record.side;
    const Vec3 s = record.direction.Cross(FIRE_UP);
    const float sl = s.Length();
    return sl > 1e-6f ? s * (1.0f / sl) : Vec3{0.0f, 0.0f, 0.0f};
}

// Sends one ray per sample and compares squared distances. With the target straight ahead at 100,
// the level parts give 225 + 10000 = 10225 for a step of 15 against 10900 for 30, so the short
// step wins. The strict comparison lets the earlier index, on the negative side, win a tie.
int32_t FiringPositionChecker::BestSideSample(const FiringPosition& record, const Vec3& aim)
{
    const Vec3 s = SideAxis(record);
    const int32_t count = (record.firingFlags & FIRE_FIXED_SIDE) ? 2 : 4;
    float best = std::numeric_limits<float>::infinity();
    int32_t found = -1;
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 sample = record.position + FIRE_UP * FIRE_SIDE_EYE + s * FIRE_SIDE_OFFSETS[i];
        if (Blocked(sample, aim, false))
            continue;
        const Vec3 off = sample - aim;
        const float squared = off.Dot(off);
        if (squared < best) {
            best = squared;
            found = i;
        }
    }
    return found;
}

bool FiringPositionChecker::FindSideStep(const FiringPosition& record, const Vec3& target, Vec3* out)
{
    if (!(record.firingFlags & FIRE_FROM_SIDE))
        return false;
    const BaseEntity* outer = m_pTargetBody;
    if (!m_pTargetBody)
        m_pTargetBody = BodyAt(target);
    const int32_t best = BestSideSample(record, target + FIRE_UP * FIRE_TARGET_HEIGHT);
    m_pTargetBody = outer;
    if (best < 0)
        return false;
    if (out)
        *out = record.position + SideAxis(record) * FIRE_SIDE_OFFSETS[best];
    return true;
}

// The asking NPC, disabled ones and those without tasks do not count as holders. A null brain
// excludes nobody, so any busy holder makes the position taken.
bool FiringPositionChecker::IsTaken(const FiringPosition& record, const AIActor* brain) const
{
    for (int32_t i = 0; m_pManager && i < m_pManager->GetBrainCount(); ++i) {
        const AIActor* other = m_pManager->GetBrain(i);
        if (!other || other == brain || other->IsDisabled() || !other->HasTasks())
            continue;
        if (other->HoldsFiringPosition(&record))
            return true;
    }
    return false;
}

bool FiringPositionChecker::TestPosition(const FiringPosition& position, const Vec3* target, AIActor* shooter)
{
    if (!target)
        return false;
    // CheckShot writes angle and side into its record, so the copy protects the caller's. It also
    // runs before IsTaken: a good shot is remembered in the waypoint even when another NPC holds
    // the place.
    FiringPosition copy = position;
    const BaseEntity* body = m_pTargetBody ? m_pTargetBody : BodyAt(*target);
    const BaseEntity* outer = m_pTargetBody;
    m_pTargetBody = body;
    const bool good = CheckShot(copy, RangeOf(shooter), *target) && !IsTaken(copy, shooter);
    m_pTargetBody = outer;
    return good;
}

bool FiringPositionChecker::TestPosition(const FiringPosition& position, BaseEntity* target, AIActor* shooter)
{
    Vec3 point;
    m_pTargetBody = target;
    const bool good = TestPosition(position, TargetPoint(target, &point) ? &point : nullptr, shooter);
    m_pTargetBody = nullptr;
    return good;
}

bool FiringPositionChecker::FindPositions(GrowArray<FiringPosition>& out, const Vec3& centre, const Vec3* target,
                                          int32_t options, AIActor* shooter)
{
    // The list is emptied first, also when there is no target. The result is true in either case,
    // so callers must look at the list to learn whether anything was found.
    out.Reset();
    if (!(options & FIRING_FIND) || !target || !m_pManager)
        return true;
    const float range = RangeOf(shooter);
    const BaseEntity* outer = m_pTargetBody;
    if (!m_pTargetBody)
        m_pTargetBody = BodyAt(*target);
    const bool machineGun = CarriesMachineGun(shooter);
    BoundingBox box;
    box.min = Vec3{centre.x - range, centre.y - 50.0f, centre.z - range};
    box.max = Vec3{centre.x + range, centre.y + 50.0f, centre.z + range};
    // The limit equals the size of m_apScratch; both must change together.
    const int32_t n = m_pManager->GetNavigateService()->QueryWaypoints(box, m_apScratch, FIRE_QUERY_MAX, FIRE_QUERY_MASK,
                                                                       (options & FIRING_IN_AREA) != 0, true);
    for (int32_t i = 0; i < n; ++i) {
        Waypoint* w = m_apScratch[i];
        FiringPosition record;
        record.position = w->position;
        record.direction = w->direction;
        record.firingFlags = w->firingFlags;
        record.side = w->side;
        record.waypoint = w;
        // Skipped before CheckShot, so a machine gunner neither spends rays on the position nor
        // disturbs its memory.
        if (machineGun && (record.firingFlags & FIRE_NO_MACHINE_GUN))
            continue;
        if (CheckShot(record, range, *target) && !IsTaken(record, shooter))
            out.Add(record);
    }
    m_pTargetBody = outer;
    return true;
}

bool FiringPositionChecker::FindPositions(GrowArray<FiringPosition>& out, const Vec3& centre, BaseEntity* target,
                                          int32_t options, AIActor* shooter)
{
    Vec3 point;
    m_pTargetBody = target;
    const bool done = FindPositions(out, centre, TargetPoint(target, &point) ? &point : nullptr, options, shooter);
    m_pTargetBody = nullptr;
    return done;
}

// With no shooter the range is 250 and no machine gun filter applies. The search is a real one: it
// also writes and clears the waypoints' memories.
int32_t FiringPositionChecker::DrawPositions()
{
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    AILevelHost* host = m_pManager ? m_pManager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    if (!player || !level || !level->GetPlayer())
        return 0;
    static GrowArray<FiringPosition> positions(32);
    FindPositions(positions, player->GetPosition(), level->GetPlayer(), FIRING_DRAW_OPTIONS, nullptr);
    const Vec3 high{0.0f, 15.0f, 0.0f};
    const Vec3 low{0.0f, 5.0f, 0.0f};
    for (const FiringPosition& position : positions) {
        DebugDrawSphere(position.position + high, 0xFFFF0000u, 4.0f);
        DrawAIDebugDirection(position.position + high, position.direction, 0xFF00FFFFu);
        DrawAIDebugDirection(position.position + low, position.side, 0xFF0000FFu);
    }
    return positions.Count();
}

}  // namespace Vask
