/*
 * Turns a fire policy into weapon handling, and works out where a shot starts and points. Update
 * runs the tiredness and rebuilds the firing line; Step then compares the actor with the policy
 * and either acts on it directly or hands back an event for the body. The aggressive policy goes
 * on through the readiness test, the clear-shot test and the aim before it asks the manager for
 * fire. The clear-shot test and the aim refuse to work without a line marked valid by Update, so
 * Update has to come before Step. The firing range at the end is separate: it judges distance and
 * facing from the inputs it is given.
 */
#include "AI/body/FireControl.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float FIRE_RANGE = 500.0f;
// Added to the range in the clear-shot test: a weapon other than a rifle is refused from 600 on
// while it is not firing.
constexpr float FIRE_RANGE_MARGIN = 100.0f;
constexpr float FIRE_FRONT_DOT = 0.25f;
constexpr float FIRE_CHECK_WHILE_FIRING = 0.3f;
constexpr float FIRE_CHECK_SPACING = 0.25f;
constexpr float FIRE_CLEAR_SHOT_MEMORY = 2.0f;
constexpr float FIRE_HOLD_BEFORE_SHOT = 1.0f;
constexpr float FIRE_AIM_HEIGHT = 18.0f;
constexpr float FIRE_GUN_RAISE = 5.0f;        // the machine gun's origin above its node
constexpr float FIRE_SPREAD_REACH = 400.0f;
constexpr float FIRE_GUN_SWING = 0.31415927f;  // 18 degrees
constexpr float FIRE_GUN_SWING_SPAN = 0.9424779f;
constexpr float FIRE_BOUNDS_MARGIN = 20.0f;

bool IsStill(const NPCCharacter& c) { return c.GetMoveMode() == NPC_MOVE_STAND; }
bool IsRunning(const NPCCharacter& c)
{
    // The running flag counts only while the blocked flag is clear, so both are masked and
    // compared together.
    return (c.GetStateFlags() & (NPC_CHAR_RUNNING | NPC_CHAR_RUN_BLOCKED)) == NPC_CHAR_RUNNING;
}
bool IsPatrolWalking(const NPCCharacter& c) { return (c.GetStateFlags() & NPC_CHAR_PATROL_WALK) != 0; }
int32_t PoseOf(const NPCCharacter& c)
{
    const int32_t pose = c.GetPosture();
    // The result indexes the four-entry tables of the aim, so a posture outside 0 to 3 becomes 0.
    return pose >= 0 && pose <= 3 ? pose : 0;
}

// The placement of a character's frame: turned by its body yaw about the
// up axis, at its position.
Matrix CharacterPlacement(const NPCCharacter& c)
{
    const float yaw = c.GetBodyYaw();
    const float s = std::sin(yaw);
    const float k = std::cos(yaw);
    const Vec3 p = c.GetPosition();
    // The rows are the frame's axes and the last row is the position, which is the layout
    // SegmentMeetsBox reads. At yaw 0 the axes are the world's own.
    return Matrix{{k, 0.0f, -s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s, 0.0f, k, 0.0f, p.x, p.y, p.z, 1.0f}};
}

}  // namespace

// Only pose 3 gets the wider box; the height is 18.5 for all poses.
const BoundingBox& FireBodyBox(int32_t pose)
{
    static const BoundingBox STANDING{{-5.0f, 0.0f, -5.0f}, {5.0f, 18.5f, 5.0f}};
    static const BoundingBox LYING{{-7.8f, 0.0f, -7.8f}, {7.8f, 18.5f, 7.8f}};
    return pose == 3 ? LYING : STANDING;
}

// Clips the segment against the box's three pairs of planes and keeps the stretch [t0, t1] that
// lies inside all of them. The length is in multiples of direction, so it is a distance only for a
// unit direction. From 10 in front of a face-on box of half width 5 the stretch is 5 to 15: length
// 400 hits, length 4 misses.
bool SegmentMeetsBox(const Vec3& origin, const Vec3& direction, float length, const BoundingBox& box,
                     const Matrix& placement)
{
    // Into the box's frame: the rows of the placement are its axes.
    const Vec3 rel = origin - placement.GetTranslation();
    float t0 = 0.0f;
    float t1 = length;
    for (int axis = 0; axis < 3; ++axis) {
        Vec3 a = placement.GetRow(axis);
        // Dividing by the squared length undoes any scale in the axis, so the box limits can stay
        // unscaled. An axis of length zero has no inverse and counts as a miss.
        const float scale = a.LengthSquared();
        if (scale <= 0.0f)
            return false;
        const float o = rel.Dot(a) / scale;
        const float d = direction.Dot(a) / scale;
        const float lo = box.min[axis];
        const float hi = box.max[axis];
        // Parallel to this pair of planes: there is no crossing to compute, so the segment is
        // either between them for its whole length or misses.
        if (std::fabs(d) < 1.0e-9f) {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        float ta = (lo - o) / d;
        float tb = (hi - o) / d;
        // A direction running against the axis meets the far plane first; the swap keeps ta as the
        // entry.
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}

FireControl::FireControl() : m_dwPolicy(FIRE_POLICY_IDLE)
{
    m_State.fire = this;
}

bool FireControl::Init(AIManager* manager, BaseNPC* npc)
{
    m_pManager = manager;
    m_State.npc = npc;
    m_State.fire = this;
    return true;
}

// Setting the same policy again changes nothing, so a caller may repeat it without restarting the
// timer that the wait policy reads. A real change also drops the burst and pause under way.
void FireControl::SetPolicy(uint32_t code)
{
    if (code == m_dwPolicy)
        return;
    m_dwPolicy = code;
    m_State.policyTimer.Start();
    m_State.burstTimer.Stop();
    m_State.pausing = false;
}

NPCCharacter* FireControl::Target() const { return m_pManager ? m_pManager->GetPlayerCharacter() : nullptr; }

float FireControl::FireAccuracy() const { return m_State.npc ? m_State.npc->GetFireAccuracy() : 0.5f; }

// The answer is false in both cases because an empty weapon does not meet the policy yet. While
// the NPC holds its reload no event is written and the weapon stays empty.
bool FireControl::ReloadRequest(int32_t& event) const
{
    if (!m_State.npc || !(m_State.npc->GetFlags() & F_HOLD_RELOAD))
        event = EVENT_RELOAD_WEAPON;
    return false;
}

// Answers whether the actor already is as the policy wants it. Otherwise it takes one step towards
// that per call: it ends the firing itself or writes one event, and the next call sees the result.
// The event is left untouched when there is nothing to ask for.
bool FireControl::Step(NPCCharacter& actor, bool shotCheck, bool weaponCheck, int32_t& event)
{
    const bool inHands = actor.HasWeaponInHands();
    if (!WeaponActions::HasAnyWeapon(actor))
        return false;
    BaseNPC* npc = m_State.npc;
    if (npc && npc->GetAppliedKind() == ACTION_KIND_STAND &&
        npc->GetApplied(POLICY_KIND_STAND) == STAND_POLICY_PANIC)
        return false;
    const bool neutral = m_dwPolicy == FIRE_POLICY_NEUTRAL;
    // Hands have to be free before a weapon is handled, so a smoke, a custom animation and a held
    // item are ended first, one per call. The neutral policy lets a smoke or animation go on while
    // no weapon is in hands.
    if (m_dwPolicy != FIRE_POLICY_IDLE && npc) {
        if (npc->TestState(TEST_SMOKING)) {
            if (!neutral || inHands)
                event = EVENT_SMOKE_END;
            return false;
        }
        if (npc->TestState(TEST_CUSTOM_ANIMATION)) {
            if (!neutral)
                event = EVENT_STOP_CUSTOM_ANIMATION;
            else if (inHands)
                event = EVENT_HIDE_WEAPON;
            return false;
        }
        if (actor.HasHeldItem() && !neutral) {
            event = EVENT_DROP_ITEM;
            return false;
        }
    }
    const bool firing = actor.IsFiring();
    const bool raised = actor.IsWeaponRaised();
    switch (m_dwPolicy) {
    case FIRE_POLICY_IDLE:
        return true;
    case FIRE_POLICY_NEUTRAL:
        if (firing) {
            actor.EndFiring();
            return false;
        }
        if (inHands) {
            event = EVENT_HIDE_WEAPON;
            return false;
        }
        if (raised) {
            event = EVENT_CANCEL_READY_TO_FIRE;
            return false;
        }
        return true;
    case FIRE_POLICY_WAIT:
        if (firing)
            actor.EndFiring();
        // A raised weapon stays up until the policy timer has passed 1, then it is lowered. A
        // weapon that is already down meets the policy at once.
        if ((m_State.policyTimer.IsRunning() && m_State.policyTimer.Elapsed() <= 1.0f) || !raised)
            return true;
        event = EVENT_CANCEL_READY_TO_FIRE;
        return false;
    // Works through the order draw, load, raise, and is met only with a loaded, raised weapon that
    // may shoot.
    case FIRE_POLICY_READY_TO_FIRE:
        if (firing && !(npc && (npc->GetFlags() & F_SKIP_READYTOFIRE_FIRETEST))) {
            actor.EndFiring();
            return false;
        }
        if (!inHands) {
            event = EVENT_RAISE_WEAPON;
            return false;
        }
        if (!actor.IsWeaponLoaded()) {
            // An empty weapon is lowered first; the reload is asked for by a later call that finds
            // it down.
            if (raised) {
                event = EVENT_CANCEL_READY_TO_FIRE;
                return false;
            }
            return ReloadRequest(event);
        }
        if (raised) {
            if (CanShoot(actor, weaponCheck))
                return true;
            event = EVENT_CANCEL_READY_TO_FIRE;
            return false;
        }
        if (CanShoot(actor, weaponCheck))
            event = EVENT_READY_TO_FIRE;
        return false;
    // Keeps the weapon in hands but lowered. It answers false even when that is reached.
    case FIRE_POLICY_ATTENTIVE:
        if (firing)
            actor.EndFiring();
        else if (!inHands)
            event = EVENT_RAISE_WEAPON;
        else if (raised)
            event = EVENT_CANCEL_READY_TO_FIRE;
        return false;
    case FIRE_POLICY_AGGRESIVE:
        return StepAggressive(actor, shotCheck, weaponCheck, event);
    default:
        return true;
    }
}

// Gets the weapon drawn, loaded and raised, answering false until then, and afterwards runs
// bursts, pauses and shot checks. From there it answers true even when no shot is fired in this
// call, since the actor is in its firing stance.
bool FireControl::StepAggressive(NPCCharacter& actor, bool shotCheck, bool weaponCheck, int32_t& event)
{
    FireState& s = m_State;
    const bool firing = actor.IsFiring();
    if (IsPatrolWalking(actor)) {
        if (firing)
            actor.EndFiring();
        return false;
    }
    if (!actor.HasWeaponInHands()) {
        event = EVENT_RAISE_WEAPON;
        return false;
    }
    if (!actor.IsWeaponLoaded())
        return ReloadRequest(event);
    if (!actor.IsWeaponRaised()) {
        if (CanShoot(actor, weaponCheck))
            event = EVENT_READY_TO_FIRE;
        return false;
    }
    if (!CanShoot(actor, weaponCheck)) {
        event = EVENT_CANCEL_READY_TO_FIRE;
        return false;
    }
    NPCWeaponValues values;
    actor.GetWeaponValues(values);
    const bool machineGun = actor.GetWeaponInHandsKind() == WEAPON_MACHINE_GUN;
    // A machine gun rests longer and fires shorter bursts: a pause time of 1 and a pause interval
    // of 2 become a pause of 1.2 and a burst of 1.
    const float pause = values.firePauseTime * (machineGun ? 1.2f : 1.0f);
    if (pause != 0.0f && (m_dwFlags & FIRE_FLAG_PAUSES) && s.pausing) {
        if (firing)
            actor.EndFiring();
        // The burst's end leaves this timer stopped, so the first call of a pause starts it and a
        // later one ends the pause.
        if (!s.pauseTimer.IsRunning()) {
            s.pauseTimer.Start();
        } else if (s.pauseTimer.HasRunLongerThan(pause)) {
            s.pauseTimer.Stop();
            s.pausing = false;
        }
        return true;
    }
    if (firing) {
        // Firing without a running burst timer is timed from here on, so that the burst still gets
        // its end.
        if (!s.burstTimer.IsRunning()) {
            if (!s.pausing)
                s.burstTimer.Start();
            return true;
        }
        const float burst = values.firePauseInterval * (machineGun ? 0.5f : 1.0f);
        if (s.burstTimer.HasRunLongerThan(burst) && burst != 0.0f && (m_dwFlags & FIRE_FLAG_PAUSES)) {
            actor.EndFiring();
            s.pausing = true;
            s.burstTimer.Stop();
            s.pauseTimer.Stop();
            return true;
        }
        if (!s.checkTimer.IsRunning()) {
            s.checkTimer.Start();
            return true;
        }
        // While firing, the line is tested again only after 0.3. A shot still clear is aimed anew
        // at the moving target; a lost one ends the fire.
        if (s.checkTimer.Elapsed() <= FIRE_CHECK_WHILE_FIRING)
            return true;
        if (HasClearShot(actor, shotCheck))
            Aim(actor, Target());
        else
            actor.EndFiring();
        s.checkTimer.Start();
        return true;
    }
    if (s.checkTimer.IsRunning() && s.checkTimer.Elapsed() <= FIRE_CHECK_SPACING)
        return true;
    if (s.pausing)
        return true;
    if (HasClearShot(actor, shotCheck)) {
        // The aim comes first, so the actor has its shot direction before the manager is asked to
        // let it fire.
        Aim(actor, Target());
        if (m_pManager)
            m_pManager->RequestFire(&actor);
        s.burstTimer.Start();
    }
    // Restarted after a failed test as well, which spaces the attempts by more than 0.25 instead
    // of testing on every call.
    s.checkTimer.Start();
    return true;
}

// Asks whether the weapon may be up and used at all, whatever the target. Step uses it both to
// raise the weapon and to lower it again when the answer changes. Tiredness overrules everything
// else, and the kinds without a case of their own need only a loaded weapon.
bool FireControl::CanShoot(NPCCharacter& actor, bool weaponCheck)
{
    FireState& s = m_State;
    if (s.m_bTired)
        return false;
    if (!actor.HasWeaponInHands())
        return true;
    if (!actor.IsWeaponLoaded())
        return false;
    switch (actor.GetWeaponInHandsKind()) {
    case WEAPON_KIND_PISTOL:
        return weaponCheck && !IsRunning(actor) && !IsPatrolWalking(actor) && IsStill(actor) && !s.pausing;
    case WEAPON_KIND_RIFLE:
    case WEAPON_KIND_SNIPER_RIFLE:
        if (!weaponCheck || !IsStill(actor) || IsPatrolWalking(actor))
            return false;
        // Once the weapon is up the hold is over; stopping the timer makes the next raise wait the
        // whole hold again.
        if (actor.IsWeaponRaised()) {
            s.holdTimer.Stop();
            return true;
        }
        if (!s.holdTimer.IsRunning())
            s.holdTimer.Start();
        return s.holdTimer.HasRunLongerThan(FIRE_HOLD_BEFORE_SHOT);
    case WEAPON_KIND_GRENADE:
        return false;
    default:
        return true;
    }
}

// Tests the firing line against the target's body box after the cheaper refusals. Obstacles are
// not traced here; shotCheck carries the caller's own verdict. The outcome also drives the timer
// behind HadClearShotRecently.
bool FireControl::HasClearShot(NPCCharacter& actor, bool shotCheck)
{
    FireState& s = m_State;
    const NPCCharacter* target = Target();
    const bool clear = [&]() {
        if (!shotCheck || IsPatrolWalking(actor) || !target)
            return false;
        const float t = Distance(actor.GetPosition(), target->GetPosition());
        float range = FIRE_RANGE;
        if (actor.IsFiring())
            range += GetBaseNPCSettings().fireInProcessDistanceAddition;
        if (!actor.HasWeaponInHands())
            return false;
        const int32_t kind = actor.GetWeaponInHandsKind();
        const bool longRange = kind == WEAPON_KIND_RIFLE || kind == WEAPON_KIND_SNIPER_RIFLE;
        // Rifles and sniper rifles have no distance limit here; they are held to standing still
        // below.
        if (!(t < range + FIRE_RANGE_MARGIN) && !longRange)
            return false;
        if (!actor.IsWeaponLoaded())
            return false;
        if (kind == WEAPON_KIND_PISTOL && IsRunning(actor))
            return false;
        if ((kind == WEAPON_KIND_PISTOL || longRange) && !IsStill(actor))
            return false;
        if (!actor.IsWeaponRaised() || !IsAimValid())
            return false;
        const Matrix placement = CharacterPlacement(*target);
        BoundingBox box = FireBodyBox(PoseOf(*target));
        const Vec3 toTarget = placement.TransformPoint(BoxCentre(box)) - m_vFireOrigin;
        Vec3 a{toTarget.x, 0.0f, toTarget.z};
        Vec3 b{m_vAimDirection.x, 0.0f, m_vAimDirection.z};
        a.Normalize();
        b.Normalize();
        // Compared on the ground plane only, so height does not matter: the target's centre must
        // be within about 75 degrees of the line.
        if (a.Dot(b) < FIRE_FRONT_DOT)
            return false;
        const float start = GetBaseNPCSettings().fireIncreaseBoxStartDistance;
        // Beyond the start distance the box grows about its centre in step with the distance, so
        // it does not get harder to hit by looking smaller. With a start of 200 and a target at
        // 400, k is 2 and the half width goes from 5 to 10.
        if (t > start && start > 0.0f) {
            const float k = t / start;
            const Vec3 c = BoxCentre(box);
            box.min = c + (box.min - c) * k;
            box.max = c + (box.max - c) * k;
        }
        return SegmentMeetsBox(m_vFireOrigin, m_vAimDirection, t, box, placement);
    }();
    // A failed test stops the timer, so an earlier clear shot is forgotten at once.
    if (clear)
        s.clearShotTimer.Start();
    else
        s.clearShotTimer.Stop();
    return clear;
}

// True only when the latest test succeeded and is no more than 2 old.
bool FireControl::HadClearShotRecently() const
{
    return m_State.clearShotTimer.IsRunning() && m_State.clearShotTimer.Elapsed() <= FIRE_CLEAR_SHOT_MEMORY;
}

// Brings the tiredness forward by one AI step and then rebuilds the firing line for this update.
void FireControl::Update(NPCCharacter& actor)
{
    FireState& s = m_State;
    if (m_dwFlags & FIRE_FLAG_TIRES) {
        const float x = actor.GetStrength() * 0.1f;
        // Firing resets the tiredness, and without the pauses flag it is held at zero.
        if (!(m_dwFlags & FIRE_FLAG_PAUSES) || actor.IsFiring()) {
            s.m_fTiredness = 0.0f;
            s.m_bTired = false;
        } else {
            float rate;
            if (actor.IsWeaponRaised()) {
                NPCWeaponValues values;
                actor.GetWeaponValues(values);
                rate = values.tirednessValue + values.tirednessFactor * x;
                rate += IsStill(actor) ? 0.2f : IsRunning(actor) ? 1.0f : 0.5f;
            } else if (!actor.HasWeaponInHands()) {
                rate = -1.0f;
            } else {
                rate = IsStill(actor) ? -2.5f : IsRunning(actor) ? -1.8f : -2.0f;
            }
            // A rate of 1 fills the range from 0 to 1 in 6 units of step time. Empty hands at -1
            // recover it in 6, a lowered weapon at a standstill at -2.5 in 2.4.
            s.m_fTiredness += rate * 0.5f * (1.0f / 3.0f) * g_fAIStep;
            // The tired mark changes only when a limit is overrun. A tired actor therefore stays
            // tired until it has recovered fully, which keeps the weapon from going up and down
            // around one threshold.
            if (s.m_fTiredness < 0.0f) {
                s.m_fTiredness = 0.0f;
                s.m_bTired = false;
            } else if (s.m_fTiredness > 1.0f) {
                s.m_fTiredness = 1.0f;
                s.m_bTired = true;
            }
        }
    }
    // Cleared before the early return, so that a line from an earlier update cannot be used once
    // the weapon is down or the policy has changed.
    m_dwFlags &= ~FIRE_FLAG_AIM_VALID;
    if (m_dwPolicy != FIRE_POLICY_AGGRESIVE || !actor.HasWeaponInHands() || !actor.IsWeaponRaised())
        return;
    const float p = actor.GetPitch();
    const float sp = std::fabs(p) < 0.05f ? p : std::sin(p);
    const Vec3 facing = s.npc ? s.npc->GetController().body.GetBodyDirection() : DirectionOfHeading(actor.GetBodyYaw());
    const Vec3 position = actor.GetPosition();
    Vec3 weaponAt;
    Vec3 forward;
    // The weapon's frame is used only when the model was drawn this frame. Otherwise the line
    // starts 18 above the position and follows the body's facing and pitch.
    if (!actor.WasDrawnThisFrame() || !actor.GetWeaponFrame(weaponAt, forward)) {
        m_vAimDirection = Vec3{facing.x, -sp, facing.z};
        m_vFireOrigin = position + Vec3{0.0f, FIRE_AIM_HEIGHT, 0.0f};
    } else {
        const int32_t kind = actor.GetWeaponInHandsKind();
        // Both choices point backwards along the shot and are negated below. A pistol follows
        // facing and pitch, with positive pitch aiming down, and not its own frame.
        Vec3 direction = kind == WEAPON_KIND_PISTOL ? Vec3{-facing.x, sp, -facing.z} : forward;
        direction.Normalize();
        m_vAimDirection = -direction;
        Vec3 base = position;
        Vec3 lunge;
        // A lunge shifts the body from its position, so the base has to move along.
        if (s.npc && s.npc->GetLungeOffset(&lunge))
            base += lunge;
        const float ux = RandomUnit();
        const float uz = RandomUnit();
        // The start lies at a random place between the body and the weapon, drawn separately for x
        // and z, at the weapon's height.
        m_vFireOrigin = Vec3{base.x + (weaponAt.x - base.x) * ux,
                             weaponAt.y + (kind == WEAPON_MACHINE_GUN ? FIRE_GUN_RAISE : 0.0f),
                             base.z + (weaponAt.z - base.z) * uz};
    }
    m_dwFlags |= FIRE_FLAG_AIM_VALID;
}

// Picks a point on the target, blurs it by the target's movement and distance, adds the shooter's
// own scatter, and then limits how far the shot may leave the weapon's line. It does nothing
// without a raised weapon, a valid line and a target.
void FireControl::Aim(NPCCharacter& actor, const NPCCharacter* target)
{
    FireState& s = m_State;
    if (!actor.HasWeaponInHands() || !actor.IsWeaponRaised() || !IsAimValid() || !target)
        return;
    const BaseNPCSettings& settings = GetBaseNPCSettings();
    const float a = FireAccuracy();
    // The point aimed at: between the head and the body by pose, spread by
    // the target's movement and distance.
    static constexpr float HEIGHT[4] = {16.0f, 14.0f, 10.0f, 2.0f};
    static constexpr float HEAD_SHARE[4] = {1.0f, 0.8f, 0.7f, 0.5f};
    static constexpr float STILL_NEAR[4] = {0.0f, 0.0f, 0.5f, 1.0f};
    static constexpr float STILL_FAR[4] = {4.0f, 5.0f, 7.0f, 10.0f};
    static constexpr float WALK_NEAR[4] = {1.0f, 0.5f, 1.0f, 1.1f};
    static constexpr float WALK_FAR[4] = {7.0f, 6.0f, 9.0f, 12.0f};
    static constexpr float RUN_NEAR[4] = {0.8f, 0.5f, 1.2f, 1.5f};
    static constexpr float RUN_FAR[4] = {10.0f, 6.0f, 11.0f, 15.0f};
    const int32_t k = PoseOf(*target);
    const Vec3 raisedPoint = target->GetPosition() + Vec3{0.0f, HEIGHT[k], 0.0f};
    Vec3 head;
    Vec3 point = raisedPoint;
    // The share is the head's weight: pose 0 aims at the head itself, pose 1 a fifth of the way
    // towards the raised point, pose 3 halfway.
    if (target->GetHeadPosition(head))
        point = head + (raisedPoint - head) * (1.0f - HEAD_SHARE[k]);
    const float* nearTable = IsStill(*target) ? STILL_NEAR : IsRunning(*target) ? RUN_NEAR : WALK_NEAR;
    const float* farTable = IsStill(*target) ? STILL_FAR : IsRunning(*target) ? RUN_FAR : WALK_FAR;
    const float dist = Distance(actor.GetPosition(), target->GetPosition());
    // Grows from the near to the far value up to a distance of 400 and stays there. A runner in
    // pose 0 at 200 gets 0.8 + 9.2 * 0.5 = 5.4.
    const float spread = nearTable[k] + (farTable[k] - nearTable[k]) * std::min(1.0f, dist / FIRE_SPREAD_REACH);
    float u[6];
    for (float& value : u)
        value = RandomUnit();
    // The difference of two draws centres on zero and favours small offsets. An accuracy of 1
    // removes this spread altogether.
    point += Vec3{u[0] - u[1], u[2] - u[3], u[4] - u[5]} * (spread * settings.fireAimCoeff1 * (1.0f - a));

    const float d = HorizontalDistance(point, m_vFireOrigin);
    NPCWeaponValues values;
    actor.GetWeaponValues(values);
    const float effective = values.aimCoeff * 0.5f * values.effectiveFireDist * (a * 0.5f + 0.5f);
    // Full steadiness within the effective distance, then a fall to zero at six times that
    // distance. With 150 effective, 450 gives 0.5 and 900 gives 0.
    const float h = d <= effective ? 1.0f : std::max(0.0f, 1.0f - d / (6.0f * effective));
    float m = 0.95f;
    if (IsStill(actor))
        m = actor.GetPosture() == 1 ? 2.0f : 1.0f;
    else if (IsRunning(actor))
        m = 0.85f;
    // The better the stance, distance and weapon, the smaller q; once their product reaches 1
    // there is no scatter left.
    const float q = (1.0f - std::clamp(m * h * values.aimCoeff, 0.0f, 1.0f)) * settings.fireAimCoeff2;
    float r;
    if (settings.fireGaussRandomMethod) {
        float t;
        do {
            // Draws again until the bell curve exp(-t*t/40) accepts t, which gives a normal spread
            // of variance 20. The division by 20 below turns that into a variance of q * d.
            t = RandomUnit() * 120.0f - 60.0f;
        } while (!(std::exp(-t * t / 40.0f) > RandomUnit()));
        r = std::sqrt(q * d / 20.0f) * t;
    } else {
        r = RandomUnit() * q * (1.0f - a * 0.5f) * settings.fireTargetingDispersion;
    }
    r *= settings.fireRadiusCoeff;
    const float angle = RandomUnit() * MATH_TWO_PI;
    // Shifts the scatter downwards, by nothing at r 0 and by nearly 5 at a large r. With r 10 the
    // drop is -4.17, and the height runs from 14.17 above the point to 22.5 below it.
    const float drop = 5.0f / (1.0f + 0.05f * r * r) - 5.0f;
    Vec3 side = point - m_vFireOrigin;
    side = Vec3{-side.z, 0.0f, side.x};
    side.Normalize();
    const Vec3 aimed = point + Vec3{0.0f, drop + (r - 2.0f * drop) * std::sin(angle), 0.0f} + side * (r * std::cos(angle));

    Vec3 toAimed = aimed - m_vFireOrigin;
    float length = 0.0f;
    toAimed.NormalizeWithLength(length);
    BoundingBox bounds;
    if (!target->GetWorldBounds(bounds)) {
        // The body box turned any way round.
        const Vec3 at = target->GetPosition();
        const BoundingBox& body = FireBodyBox(k);
        // Half the diagonal of the box's footprint, so the bounds hold the body at any yaw: 5
        // becomes 7.07.
        const float reach = body.max.x * 1.4142135f;
        bounds = BoundingBox{{at.x - reach, at.y + body.min.y, at.z - reach}, {at.x + reach, at.y + body.max.y, at.z + reach}};
    }
    Vec3 direction;
    // If the weapon's line already passes through the target's bounds, the shot takes the aimed
    // direction outright. Otherwise it is mixed in by the cosine between the two, and an aimed
    // point behind the line leaves the weapon's line as it is.
    if (SegmentMeetsBox(m_vFireOrigin, m_vAimDirection, length + FIRE_BOUNDS_MARGIN, bounds, MATRIX_IDENTITY)) {
        direction = toAimed;
    } else {
        const float c = toAimed.Dot(m_vAimDirection);
        direction = c > 0.0f ? m_vAimDirection * (1.0f - c) + toAimed * c : m_vAimDirection;
    }
    direction.Normalize();
    if (actor.GetWeaponInHandsKind() == WEAPON_MACHINE_GUN && actor.WasDrawnThisFrame()) {
        const float cross = direction.Cross(m_vAimDirection).Length();
        const float swing = cross < 0.01f ? cross : std::asin(std::min(cross, 1.0f));
        // A machine gun's shot may leave the barrel's line freely by up to 18 degrees. Over the
        // next 54 it is drawn back towards that line: at 45 degrees w is 0.5, and from 72 on the
        // shot follows the barrel.
        if (swing > FIRE_GUN_SWING) {
            const float w = std::min(1.0f, (swing - FIRE_GUN_SWING) / FIRE_GUN_SWING_SPAN);
            direction = m_vAimDirection + (direction - m_vAimDirection) * (1.0f - w);
            direction.Normalize();
        }
    }
    s.shotDirection = direction;
    actor.SetAim(m_vFireOrigin, direction);
}

// The order of the values is the saved layout. The policy passes through a local that must be of
// the fire kind, and it is adopted only after the whole section has succeeded.
bool FireControl::Serialize(ArchiveStream& stream)
{
    Archive a(stream.context);
    stream.OpenSection(a, SAVE_VERSION);
    FireState& s = m_State;
    a.Value(m_vAimDirection);
    a.Value(m_vFireOrigin);
    uint32_t policy = m_dwPolicy;
    a.Value(policy);
    a.Check(PolicyKindOf(policy) == POLICY_KIND_FIRE);
    a.Value(m_dwFlags);
    a.Value(s.m_DrawTimer);
    a.Value(s.m_RaiseTimer);
    a.Value(s.m_ReloadTimer);
    a.Value(s.policyTimer);
    a.Value(s.pauseTimer);
    a.Value(s.burstTimer);
    a.Value(s.pausing);
    a.Value(s.checkTimer);
    a.Value(s.clearShotTimer);
    a.Value(s.holdTimer);
    a.Value(s.m_fTiredness);
    a.Value(s.m_bTired);
    a.Value(s.shotDirection);
    if (a.IsFailed())
        return false;
    m_dwPolicy = policy;
    return true;
}

// ---- the firing range -------------------------------------------------------

void FiringRange::Compute(const Inputs& in)
{
    // Rooms 0 and -1 count as outdoors. One of the two being in a room is enough for the shorter
    // indoor distances.
    const bool indoors = (in.npcRoom != 0 && in.npcRoom != -1) || (in.playerRoom != 0 && in.playerRoom != -1);
    shootDistance = indoors ? 200.0f : 350.0f;
    destructiveBase = indoors ? 60.0f : 150.0f;
    destructiveDistance = destructiveBase;
    float grow = 0.0f;
    if (in.smartFight)
        grow += in.extendedRange ? 120.0f : 60.0f;
    const float above = in.npc ? in.playerPosition.y - in.npc->GetPosition().y : 0.0f;
    // Height over 20 counts double. Outdoors, a smart fight with extended range and a player 30
    // above grows by 120 + 20, giving 490 and 290, while the base stays 150.
    if (above > 20.0f)
        grow += 2.0f * (above - 20.0f);
    shootDistance += grow;
    destructiveDistance += grow;
}

// Without an NPC the previous results stand. Distance is measured to the player's actual position,
// but facing is judged against the last known one, so both have to agree before the player counts
// as within shooting distance.
void FiringRange::Update(const Inputs& in)
{
    if (!in.npc)
        return;
    const NPCCharacter& npc = *in.npc;
    const Vec3 toPlayer = in.playerPosition - npc.GetPosition();
    const float d = LevelLength(toPlayer);
    if (npc.HasWeaponInHands()) {
        weaponKind = npc.GetWeaponInHandsKind();
    } else {
        // With empty hands the weapon in slot 0 decides the kind, then the one in slot 1; -1 means
        // there is none.
        const int32_t slot = npc.HasSlotWeapon(0) ? 0 : npc.HasSlotWeapon(1) ? 1 : -1;
        weaponKind = slot == -1 ? -1 : npc.GetSlotWeaponClass(slot);
    }
    longGun = weaponKind == WEAPON_MACHINE_GUN;
    Compute(in);
    Vec3 toKnown = in.lastKnownPosition - npc.GetPosition();
    toKnown.y = 0.0f;
    Vec3 facing{in.facing.x, 0.0f, in.facing.z};
    toKnown.Normalize();
    facing.Normalize();
    // The clamp keeps rounding from pushing the product past 1, where acos would give NaN and the
    // angle test would fail.
    const float angle = std::acos(std::clamp(toKnown.Dot(facing), -1.0f, 1.0f));
    onShootDistance = d < shootDistance && (!npc.HasWeaponInHands() || npc.IsWeaponLoaded()) && angle < frontAngle;
}

// Writes into a section of its own and passes its error on to the outer archive, so a failure here
// shows there too.
bool FiringRange::Serialize(Archive& archive)
{
    Archive own;
    own.OpenSection(archive, SAVE_VERSION);
    own.Value(longGun);
    own.Value(onShootDistance);
    own.Value(shootDistance);
    own.Value(destructiveDistance);
    own.Value(destructiveBase);
    own.SetFieldVersion(0x1001);
    own.Value(weaponKind);
    own.PassErrorTo(archive);
    return !own.IsFailed();
}

}  // namespace Vask
