// The actor's stairs and climbing. A level script marks a stair area at the
// stairs' foot or head and the way they go up; the actor walks onto the
// stairs with a move-to and an event, then moves straight up or down at the
// template's "StairSpeed" while the stair loop plays forward or reversed,
// and leaves them with another event and move-to targets. Climbing onto a
// ledge probes the world ahead, plays the "Climb" event and moves through
// two targets its notifications give.
//
// Every test of the distance to the stair point is horizontal: an area
// entered at the foot keeps the foot's x and z with the height of the
// stairs' head, and the walk onto the stairs keeps the actor's own height.
#include "Game/actors/ActorStairs.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/templates/ItemTemplates.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Compared with the whole class id, unlike EquipmentTemplateOf, which looks at the low 16 bits
// alone.
constexpr int32_t HANDS_EQUIPMENT_CM = 0x434D4551;
// Counts consecutive updates in two places: UpdateEntry before the descent from the top, and Step
// when it decides that the bottom is reached.
constexpr int32_t STAIR_ENTRY_FRAMES = 4;
// The entry ranges are squared, to be compared with HorizontalDistanceSq without a root: 40 is
// about 6.3 units, and 25 below is 5 units.
constexpr float STAIR_TOP_ENTRY_RANGE_SQ = 40.0f;
constexpr float STAIR_TOP_FACING = 0.7f;
constexpr float STAIR_BOTTOM_ENTRY_RANGE_SQ = 25.0f;
constexpr float STAIR_BOTTOM_HEADING = 0.4f;
constexpr float STAIR_WALK_ON_SPEED = 5.0f;
constexpr float STAIR_WALK_ON_ANGLE = 0.05f;
constexpr float STAIR_WALK_ON_REACH = 2.0f;
// A height, not a horizontal reach: Step ends the way up once the actor is closer than this to the
// stair point's height, and OnTopNotify places the actor this far below the point.
constexpr float STAIR_TOP_REACH = 21.1f;
constexpr float STAIR_STILL = 0.01f;
// Caps the frame time in Step, so one long frame cannot carry the actor further than 0.4 seconds
// of movement.
constexpr float STAIR_MAX_STEP = 0.4f;
constexpr float STAIR_LOOP_FADE = 0.1f;
constexpr float STAIR_FLOOR_PROBE_RADIUS = 3.0f;
constexpr float STAIR_FLOOR_PROBE_LIFT = 13.0f;
constexpr float STAIR_EXIT_AHEAD = 5.0f;
constexpr float STAIR_EXIT_DROP = 16.5f;
constexpr float STAIR_NOTIFY_AHEAD = 4.1f;

constexpr float CLIMB_PROBE_RADIUS = 2.0f;
constexpr float CLIMB_PROBE_AHEAD = 4.0f;
// The ledge sphere sweeps down from 22 to 3 above the actor's position, and CLIMB_PROBE_BOTTOM is
// also what the measured ledge height is counted from.
constexpr float CLIMB_PROBE_TOP = 22.0f;
constexpr float CLIMB_PROBE_BOTTOM = 3.0f;
constexpr float CLIMB_LEDGE_MIN = 3.0f;
constexpr float CLIMB_LEDGE_MAX = 15.0f;
constexpr float CLIMB_ROOM_AHEAD = 8.0f;
// A distance in units, squared where it is compared; the sweep tries CLIMB_ROOM_AHEAD, and half of
// that is enough.
constexpr float CLIMB_ROOM_NEEDED = 4.0f;
constexpr float CLIMB_ROOM_LIFT = 0.5f;
constexpr float CLIMB_GROUND_AHEAD = 8.0f;
constexpr float CLIMB_GROUND_NEAR = 5.5f;
constexpr float CLIMB_GROUND_LIFT = 25.0f;
constexpr float CLIMB_GROUND_RAY = 20.0f;
constexpr float CLIMB_GROUND_FLAT = 0.75f;
constexpr float CLIMB_TOP_DROP = 2.0f;
constexpr float CLIMB_START_DROP = 6.0f;
constexpr uint32_t CLIMB_QUERY_OPTIONS = 81;
// Set together once the climb event has started, and cleared in FinishClimb. Three of the four are
// also in CLIMB_REFUSING, so a second climb is refused while one runs.
constexpr uint32_t CLIMB_MARKS = ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED;
constexpr uint32_t CLIMB_REFUSING = ACTOR_ON_STAIRS | ACTOR_BODY_LOCKED | ACTOR_AIRBORNE | ACTOR_BUSY |
                                    ACTOR_MOVING_TO | ACTOR_DOWN | ACTOR_INPUT_LOCKED | ACTOR_JUMP_ANIM;

// Gives null for no item and for an item outside the equipment family. The family test is what
// makes the static_cast valid, so it has to come first.
const EquipmentTemplate* EquipmentTemplateOf(const BaseEntity* item)
{
    if (!item || (item->GetClassId() & 0xFFFF) != FAMILY_EQUIPMENT)
        return nullptr;
    return static_cast<const EquipmentTemplate*>(item->GetTemplate());
}

WorldQuery* QueryOf(const LevelServices& level)
{
    World* world = level.GetWorld();
    return world ? world->GetWorldQuery() : nullptr;
}

// A sphere swept from start to end: where it stopped, when it stopped short
// of the end.
bool SweepStops(WorldQuery* query, float radius, const Vec3& start, const Vec3& end, Vec3& out)
{
    // A sweep that returns false counts as stopped at its start, so callers read it as blocked at
    // once. The horizontal tolerance is squared (0.01 units), the vertical one is not.
    out = end;
    if (!query->SweepSphere(radius, &start, &end, &out, QUERY_MASK_LEVEL, nullptr))
        out = start;
    return HorizontalDistanceSq(out, end) > 0.0001f || std::fabs(out.y - end.y) > 0.0001f;
}

}  // namespace

// Stores the area for UpdateEntry, which does the actual mounting later. Refused while a move-to
// runs or in a vehicle, and then the values of an earlier area stay as they were. A new area
// replaces the old one and restarts the entry count.
bool ActorStairs::EnterArea(const Vec3& point, const Vec3& direction, bool fromTop)
{
    if ((m_actor.m_dwStateFlags & ACTOR_MOVING_TO) || m_actor.IsInVehicle())
        return false;
    m_actor.m_vStairPoint = point;
    m_actor.m_vStairDirection = direction;
    m_actor.m_dwStateFlags |= ACTOR_IN_STAIR_AREA;
    m_actor.SetStateFlags(ACTOR_STAIR_FROM_TOP, fromTop);
    m_dwCounter = 0;
    m_vStart = m_actor.m_ModelNode.m_vPosition;
    return true;
}

// An actor already on the stairs stays on them, since ACTOR_ON_STAIRS is not touched. Step looks
// for the stairs' head only while ACTOR_IN_STAIR_AREA is set.
void ActorStairs::LeaveArea()
{
    m_actor.m_dwStateFlags &= ~ACTOR_IN_STAIR_AREA;
    m_actor.m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
}

// False for null as well, so a caller for whom empty hands are fine must test the pointer first,
// as UpdateEntry does.
bool ActorStairs::HandsItemAllowsStairs(const BaseEntity* item)
{
    const EquipmentTemplate* t = EquipmentTemplateOf(item);
    return t && (t->m_byStairLoop == 0 || t->m_byStairLoop == 1);
}

// Empty hands and every loop kind other than 1 give the plain loop. The result can be negative
// when the template has no such animation; callers test it before playing.
int32_t ActorStairs::LoopAnimation() const
{
    const EquipmentTemplate* t = EquipmentTemplateOf(m_actor.m_pHandsItem);
    const bool second = t && t->m_byStairLoop == 1;
    return second ? m_actor.m_pTemplate->m_iStairLoopSuitcaseAnimation : m_actor.m_pTemplate->m_iStairLoopAnimation;
}

// Takes the actor's current height because the stored point carries the height of the stairs'
// head; walking to the point itself would aim the actor upwards.
Vec3 ActorStairs::Foot() const
{
    return Vec3{m_actor.m_vStairPoint.x, m_actor.m_ModelNode.m_vPosition.y, m_actor.m_vStairPoint.z};
}

// Brings the actor to a crouch before it mounts from the foot. It may leave the posture unchanged:
// when carrying someone, when already on the stairs, or with a hands item that does not allow
// sneaking.
void ActorStairs::CrouchForStairs()
{
    if (m_actor.m_iPosture == POSTURE_CROUCH || m_actor.m_pCarriedActor || (m_actor.m_dwStateFlags & ACTOR_ON_STAIRS))
        return;
    if (m_actor.m_pHandsItem && m_actor.m_pHandsItem->GetClassId() == HANDS_EQUIPMENT_CM) {
        const EquipmentTemplate* t = EquipmentTemplateOf(m_actor.m_pHandsItem);
        if (!t || !(t->m_dwFlags & EQUIPMENT_CAN_SNEAK))
            return;
    }
    // Getting up from prone takes time, so movement stops and input is locked.
    // ACTOR2_POSTURE_CHANGE makes UpdateEntry return early until the change is over, and the entry
    // is then tried afresh.
    if (m_actor.m_iPosture == POSTURE_PRONE) {
        m_actor.m_iRequestedMoveMode = MOVE_IDLE;
        m_actor.Movement().SetMovementState(MOVE_IDLE);
        m_actor.m_iMoveMode = MOVE_IDLE;
        m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_dwStateFlags2 |= ACTOR2_POSTURE_CHANGE | ACTOR2_GETTING_UP;
        m_actor.m_fPostureTimer = 1.0f;
        m_actor.m_ModelNode.m_dwShadowValue = 0;
        m_actor.m_ModelNode.m_fShadowLength = 20.0f;
    }
    m_actor.Movement().ApplyPostureTables(POSTURE_CROUCH);
}

// Decides on each update whether an actor in a stair area mounts. From the top it calls Start
// directly; from the foot it first walks to the point, and RunPendingMoveAction calls Start when
// that walk ends.
void ActorStairs::UpdateEntry()
{
    if (!(m_actor.m_dwStateFlags & ACTOR_IN_STAIR_AREA) || (m_actor.m_dwStateFlags & ACTOR_ON_STAIRS) ||
        m_actor.m_pCarriedActor || (m_actor.m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE))
        return;
    if (m_actor.m_pHandsItem && !HandsItemAllowsStairs(m_actor.m_pHandsItem))
        return;
    const Vec3 at = m_actor.m_ModelNode.m_vPosition;
    const float distanceSq = HorizontalDistanceSq(at, m_actor.m_vStairPoint);

    if (m_actor.m_dwStateFlags & ACTOR_STAIR_FROM_TOP) {
        const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
        // The matrix's third axis points backwards (StartClimb negates it to get forward), so a
        // high value means the actor looks against the stair direction. With unit vectors, 0.7
        // allows about 45 degrees to either side.
        const float facing = w[8] * m_actor.m_vStairDirection.x + w[9] * m_actor.m_vStairDirection.y +
                             w[10] * m_actor.m_vStairDirection.z;
        if (!(m_actor.m_iMoveMode & MOVE_FORWARD) || (m_actor.m_dwStateFlags & ACTOR_AIRBORNE) ||
            distanceSq >= STAIR_TOP_ENTRY_RANGE_SQ || facing <= STAIR_TOP_FACING) {
            // One update that fails the conditions starts the count again, so brushing past the
            // stairs' head does not mount them.
            m_dwCounter = 0;
            return;
        }
        // The fourth qualifying update in a row passes: the count goes 1, 2, 3, then 4 is no
        // longer below 4. It is not reset here, so if the hands or the animator are still busy,
        // the next update tries again.
        if (++m_dwCounter < STAIR_ENTRY_FRAMES)
            return;
        if (m_actor.FreeHands() && m_actor.m_Animator.GetEventLock() == -1) {
            m_actor.m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
            m_actor.Movement().SetStandType(POSTURE_STAND);
            // SetStandType can begin a posture change instead of finishing at once. Start then
            // waits for a later update, when the actor is standing.
            if (!(m_actor.m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE))
                Start(true);
        }
        return;
    }

    // With this flag an actor that stands still may also mount; without it, the actor has to be
    // moving towards the stairs.
    const bool requested = (m_actor.m_dwStateFlags2 & ACTOR2_STAIRS_WAIT_HANDS) != 0;
    const bool idle = m_actor.m_iMoveMode == MOVE_IDLE || m_actor.m_iMoveMode == MOVE_NONE;
    if ((m_actor.m_dwStateFlags & ACTOR_MOVING_TO) || (idle && !requested) ||
        (m_actor.m_dwStateFlags & ACTOR_AIRBORNE) || distanceSq >= STAIR_BOTTOM_ENTRY_RANGE_SQ)
        return;
    const Vec3 move{m_actor.m_ActorPhysics.m_vMoveRequest.x, 0.0f, m_actor.m_ActorPhysics.m_vMoveRequest.z};
    const float length = HorizontalLength(move);
    // Cosine of the angle between the requested move and the stair direction, with zero for no
    // move. A move of (3, 0, 4) along a direction of (0, 0, 1) has length 5 and gives 0.8, which
    // is above the limit of 0.4.
    const float heading =
        length > 0.0f ? (move.x * m_actor.m_vStairDirection.x + move.z * m_actor.m_vStairDirection.z) / length : 0.0f;
    if (heading <= STAIR_BOTTOM_HEADING && !(requested && idle))
        return;
    if (m_actor.FreeHands() && m_actor.m_Animator.GetEventLock() == -1) {
        m_actor.m_iRequestedMoveMode = MOVE_IDLE;
        m_actor.m_dwStateFlags &= ~ACTOR_BODY_LOCKED;
        CrouchForStairs();
        // The posture change has to end first. The wait flag is still set at this point, so a
        // standing actor's request survives until the next try.
        if (m_actor.m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE)
            return;
        m_actor.m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
        m_actor.m_fBodyYawOffsetTarget = 0.0f;
        m_actor.m_dwStateFlags |= ACTOR_IN_ACTION | ACTOR_INPUT_LOCKED;
        m_actor.Movement().MoveTo(Foot(), m_actor.Movement().AngleToDirection(m_actor.m_vStairDirection), STAIR_WALK_ON_SPEED, true);
        // Action 1 runs when the walk ends: it checks the angle and the distance, then calls
        // Start(false).
        m_actor.m_byPendingMoveAction = 1;
        // Gravity stays off from here through the climb. It comes back when the attempt fails in
        // RunPendingMoveAction, at the bottom in Finish, or with action 3 at the top.
        m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_GRAVITY;
        m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
        return;
    }
    // The hands or the animator are still busy: the actor is asked to stop and crouch, and the
    // next update checks again. If the mount was requested, it is also held in place with its
    // input locked.
    m_actor.m_iRequestedMoveMode = MOVE_IDLE;
    CrouchForStairs();
    if (requested) {
        m_actor.Movement().SetMovementState(MOVE_IDLE);
        m_actor.m_iMoveMode = MOVE_IDLE;
        m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    }
}

// Puts the actor on the stairs. It refuses during a move-to, in the air, outside an area or while
// an event holds the animator. True means the event has started and ACTOR_ON_STAIRS is set, after
// which Step can move the actor.
bool ActorStairs::Start(bool fromTop)
{
    if ((m_actor.m_dwStateFlags & (ACTOR_MOVING_TO | ACTOR_AIRBORNE)) ||
        !(m_actor.m_dwStateFlags & ACTOR_IN_STAIR_AREA) || m_actor.m_Animator.GetEventLock() != -1)
        return false;
    const ActorTemplate& t = *m_actor.m_pTemplate;
    // Step reuses the counter and m_vStart to detect the bottom, so counts left by UpdateEntry
    // must not carry over.
    m_dwCounter = 0;
    // OnTopNotify uses this flag to tell mounting from leaving; left over from an earlier exit, it
    // would make the actor stand up while mounting.
    m_actor.m_dwStateFlags &= ~ACTOR_LEFT_STAIRS_TOP;
    m_vStart = m_actor.m_ModelNode.m_vPosition;
    m_actor.m_fBodyYawOffsetTarget = 0.0f;
    m_actor.m_iRequestedMoveMode = MOVE_IDLE;
    m_actor.Movement().SetMovementState(MOVE_IDLE);
    m_actor.m_iMoveMode = MOVE_IDLE;
    m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    m_actor.Movement().SetPhysicsShape(ACTOR_POSTURE_STAIR);
    bool started = false;
    if (fromTop) {
        m_actor.Movement().MoveTo(m_actor.m_vStairPoint, m_actor.Movement().AngleToDirection(m_actor.m_vStairDirection), STAIR_WALK_ON_SPEED,
                       true);
        // The two events follow the way of travel, not the place: STAIR_BOTTOM serves mounting at
        // the top and leaving at the bottom, STAIR_TOP the way up.
        const uint8_t event = t.GetAnimationId(ANIM_EVENT_STAIR_BOTTOM);
        started = event != ACTOR_INDEX_NONE && m_actor.m_Animator.SendEvent(event, true, false, 0, true);
        if (started)
            m_actor.m_ActorPhysics.m_dwFlags &= ~(ACTOR_GRAVITY | ACTOR_PUSHABLE);
    } else {
        const uint8_t event = t.GetAnimationId(ANIM_EVENT_STAIR_TOP);
        started = event != ACTOR_INDEX_NONE && m_actor.m_Animator.SendEvent(event, true, false, 0, true);
        // Gravity is already off here, because UpdateEntry cleared it before the walk to the foot.
        // Coming from the top, collision is kept and gravity goes instead.
        if (started)
            m_actor.m_ActorPhysics.m_dwFlags &= ~(ACTOR_COLLIDE | ACTOR_PUSHABLE);
    }
    if (started) {
        m_actor.m_dwStateFlags |= ACTOR_ON_STAIRS | ACTOR_REPORT_EVENT_END | ACTOR_IN_ACTION;
        return true;
    }
    // The stair shape was set before the event was tried, so a failed event must give back the
    // shape of the current posture and release the input.
    m_actor.Movement().SetPhysicsShape(PostureShape(m_actor.m_iPosture));
    m_actor.m_dwStateFlags &= ~ACTOR_INPUT_LOCKED;
    return false;
}

// Turns the requested move into a vertical move for this frame. It works in two parts: first it
// takes over a changed move mode and sets the loop's direction, then it moves, unless an event
// holds the animator.
void ActorStairs::Step(float dt)
{
    const ActorTemplate& t = *m_actor.m_pTemplate;
    if (m_actor.m_iRequestedMoveMode != m_actor.m_iMoveMode) {
        if (m_actor.m_customAnim.GetAnimation() >= 0) {
            if (m_actor.m_customAnim.IsPlaying())
                m_actor.m_customAnim.Stop();
            else
                m_actor.m_customAnim.Forget();
        }
        m_actor.Movement().m_steps.timer = 0.0f;
        if (m_actor.m_Animator.GetEventLock() == -1) {
            if (m_actor.m_iRequestedMoveMode & (MOVE_FORWARD | MOVE_BACKWARD)) {
                m_actor.m_bAnimatorPaused = false;
                const int32_t loop = LoopAnimation();
                // One loop serves both ways: it plays reversed unless the forward bit is set. If
                // both bits are set, forward wins, as it does for the movement below.
                if (loop >= 0)
                    for (int32_t i = 0; i < t.m_byStairLoopBlenderCount; ++i)
                        m_actor.m_Animator.SetReversed(t.m_aStairLoopBlenders[i], loop,
                                                       !(m_actor.m_iRequestedMoveMode & MOVE_FORWARD));
            } else {
                // Standing still on the stairs freezes the loop in its current pose instead of
                // changing the animation.
                m_actor.m_bAnimatorPaused = true;
            }
        }
        m_actor.m_iMoveMode = m_actor.m_iRequestedMoveMode;
    }
    if (m_actor.m_iMoveMode <= MOVE_IDLE || m_actor.m_Animator.GetEventLock() != -1)
        return;
    // The distance for this frame. At a stair speed of 10, a frame of 0.05 seconds gives 0.5, and
    // a frame of 1 second is capped to 4.
    const float a = t.m_Movement.stair * std::min(dt, STAIR_MAX_STEP);
    const float height = m_actor.m_ModelNode.m_vPosition.y;
    if (m_actor.m_iMoveMode & MOVE_FORWARD) {
        const bool fromFoot =
            (m_actor.m_dwStateFlags & ACTOR_IN_STAIR_AREA) && !(m_actor.m_dwStateFlags & ACTOR_STAIR_FROM_TOP);
        // With the stored head height at 100, the climb ends above 78.9. Finish can refuse when
        // the player has no floor above; the actor then stays on the stairs, and each further step
        // forward asks again.
        if (fromFoot && std::fabs(height - m_actor.m_vStairPoint.y) < STAIR_TOP_REACH) {
            Finish(false);
            m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
        } else {
            m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, a, 0.0f};
        }
    } else if (m_actor.m_iMoveMode & MOVE_BACKWARD) {
        // Held up by the ground below for a few frames: the bottom is reached.
        if (std::fabs(height - m_vStart.y) < STAIR_STILL) {
            ++m_dwCounter;
        } else {
            m_dwCounter = 0;
            m_vStart.y = height;
        }
        if (m_dwCounter < STAIR_ENTRY_FRAMES)
            m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, -a, 0.0f};
        else
            Finish(true);
    }
}

// Takes the actor off the stairs at either end. False means that it was not on them or that the
// player found no floor at the top; in the second case ACTOR_ON_STAIRS remains, so Step can try
// again.
bool ActorStairs::Finish(bool atBottom)
{
    if (!(m_actor.m_dwStateFlags & ACTOR_ON_STAIRS))
        return false;
    const ActorTemplate& t = *m_actor.m_pTemplate;
    m_actor.m_bAnimatorPaused = false;
    if (atBottom) {
        const uint8_t event = t.GetAnimationId(ANIM_EVENT_STAIR_BOTTOM);
        // Input is locked only if the event really started, because the lock is released by
        // OnEventEnd.
        if (event != ACTOR_INDEX_NONE && m_actor.m_Animator.SendEvent(event, true, false, 0, true))
            m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_dwStateFlags &= ~ACTOR_ON_STAIRS;
        m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_PUSHABLE;
        if (!m_actor.m_pCarriedActor && !(m_actor.m_dwStateFlags & ACTOR_BODY_LOCKED))
            m_actor.Movement().ApplyStand();
        m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_GRAVITY;
        m_actor.m_dwStateFlags |= ACTOR_REPORT_EVENT_END | ACTOR_IN_ACTION;
        // A step back off the stairs.
        const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
        // The position is written directly, not through a move request, so the local matrix and
        // the transforms that depend on it must be renewed by hand.
        m_actor.m_ModelNode.m_vPosition = m_actor.m_ModelNode.m_vPosition + Vec3{w[8], w[9], w[10]};
        m_actor.m_ModelNode.BuildLocalMatrix();
        m_actor.m_ModelNode.m_dwFlags |= NODE_CHANGED;
        m_actor.m_ModelNode.InvalidateTransform(true);
    } else {
        Vec3 target = m_actor.m_vStairPoint;
        if (m_actor.IsPlayer()) {
            // The player steps onto the floor found above the stairs' head;
            // without one it waits on the stairs.
            WorldQuery* query = QueryOf(m_actor.Services());
            const Vec3 start = m_actor.m_vStairPoint + Vec3{0.0f, STAIR_FLOOR_PROBE_LIFT, 0.0f};
            Vec3 hit;
            if (!query || !SweepStops(query, STAIR_FLOOR_PROBE_RADIUS, start, m_actor.m_vStairPoint, hit)) {
                // Nothing but the pause has changed by now, so the actor can still climb back
                // down.
                m_actor.m_bAnimatorPaused = true;
                return false;
            }
            // The sweep gives the sphere's centre, and the floor lies one radius below it. With
            // the point at height 100 the sphere starts at 113; stopping at 104.5, it gives a
            // floor at 101.5.
            target = hit - Vec3{0.0f, STAIR_FLOOR_PROBE_RADIUS, 0.0f};
        }
        const uint8_t event = t.GetAnimationId(ANIM_EVENT_STAIR_TOP);
        if (event != ACTOR_INDEX_NONE && m_actor.m_Animator.SendEvent(event, true, false, 0, true))
            m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
        m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_PUSHABLE;
        // No valid posture is held from here until OnTopNotify asks for standing.
        m_actor.m_iPosture = -1;
        m_actor.m_dwStateFlags &= ~ACTOR_ON_STAIRS;
        m_actor.m_dwStateFlags |= ACTOR_LEFT_STAIRS_TOP | ACTOR_REPORT_EVENT_END | ACTOR_IN_ACTION;
        // Leaves in two legs. With the point at (0, 100, 0) and the direction (0, 0, 1), the first
        // goes to (0, 83.5, 5) and the second to the target chosen above.
        m_actor.Movement().MoveTo(
            m_actor.m_vStairPoint + m_actor.m_vStairDirection * STAIR_EXIT_AHEAD - Vec3{0.0f, STAIR_EXIT_DROP, 0.0f},
            0.0f, 1.5f, false);
        m_actor.Movement().QueueWaypoint(target, 0.0f, 1.1f);
        // Action 3 restores gravity and collision when both legs are done; collision is off during
        // them so that the stairs' head does not stop the actor.
        m_actor.m_byPendingMoveAction = 3;
        m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_COLLIDE;
    }
    m_actor.m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
    m_actor.m_iMoveMode = MOVE_IDLE;
    return true;
}

// Serves mounting and leaving alike, told apart by ACTOR_LEFT_STAIRS_TOP, which Start clears and
// Finish sets at the top.
void ActorStairs::OnTopNotify()
{
    if (m_actor.m_dwStateFlags & ACTOR_LEFT_STAIRS_TOP) {
        // Off the stairs the actor stands, but the move onto the floor above
        // goes on without collision until it ends (pending move action 3):
        // the standing shape would catch on whatever the floor has around
        // the stairs' head, and the actor would hang under it.
        const bool exitMove = m_actor.m_byPendingMoveAction == 3 && (m_actor.m_dwStateFlags & ACTOR_MOVING_TO) &&
                              !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_COLLIDE);
        m_actor.Movement().SetStandType(POSTURE_STAND);
        if (exitMove)
            m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_COLLIDE;
        return;
    }
    const Vec3 ahead = m_actor.m_vStairPoint + m_actor.m_vStairDirection * STAIR_NOTIFY_AHEAD;
    // Moves the actor onto the stairs in two legs downwards: with the point at height 100, first
    // to 83.5, then to 78.9. Action 2 then turns collision on.
    m_actor.Movement().MoveTo(ahead - Vec3{0.0f, STAIR_EXIT_DROP, 0.0f}, 0.0f, 1.4f, false);
    m_actor.Movement().QueueWaypoint(ahead - Vec3{0.0f, STAIR_TOP_REACH, 0.0f}, 0.0f, 1.3f);
    m_actor.m_byPendingMoveAction = 2;
}

// Hands over from the mounting event to the stair loop. The loop starts paused, and Step resumes
// it when the actor moves; without the release of the flags at the end, input would stay locked.
void ActorStairs::OnEventEnd()
{
    const ActorTemplate& t = *m_actor.m_pTemplate;
    const int32_t loop = LoopAnimation();
    if (loop >= 0) {
        for (int32_t i = 0; i < t.m_byStairLoopBlenderCount; ++i) {
            const int32_t blender = t.m_aStairLoopBlenders[i];
            m_actor.m_Animator.FadeOutBlender(blender, STAIR_LOOP_FADE, true);
            m_actor.m_Animator.Play(blender, loop, STAIR_LOOP_FADE, 0, 1.0f);
        }
        m_actor.m_bAnimatorPaused = true;
    }
    m_actor.m_dwStateFlags &= ~(ACTOR_INPUT_LOCKED | ACTOR_IN_ACTION);
}

// ---------------------------------------------------------------------------
// Climbing

bool ActorStairs::StartClimb()
{
    const ActorTemplate& t = *m_actor.m_pTemplate;
    const uint8_t climb = t.GetAnimationId(ANIM_EVENT_CLIMB);
    if (climb == ACTOR_INDEX_NONE || (m_actor.m_dwStateFlags & CLIMB_REFUSING) ||
        m_actor.m_Animator.GetEventLock() != -1 || !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND) ||
        !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_GRAVITY) || m_actor.m_iPosture == POSTURE_PRONE ||
        m_actor.m_customAnim.GetAnimation() >= 0)
        return false;
    // A sneaking or crouching actor only stands up on this call; the climb has to be asked for
    // again.
    if (m_actor.m_iPosture == POSTURE_SNEAK || m_actor.m_iPosture == POSTURE_CROUCH) {
        m_actor.Movement().SetStandType(POSTURE_STAND);
        return false;
    }
    WorldQuery* query = QueryOf(m_actor.Services());
    if (!query)
        return false;
    const Vec3 at = m_actor.m_ModelNode.m_vPosition;
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    // Flattened so that a tilted node does not shorten the probes; with no horizontal part left
    // there is no direction to climb in.
    Vec3 forward{-w[8], 0.0f, -w[10]};
    const float length = HorizontalLength(forward);
    if (length <= 0.0f)
        return false;
    forward = forward * (1.0f / length);

    // The ledge ahead, its height within reach.
    const Vec3 probe = at + forward * CLIMB_PROBE_AHEAD;
    // The options belong to the world's shared query, so they are put back right after this sweep.
    // The room sweep and the ground rays below already run with the former ones.
    const uint32_t options = query->m_dwOptions;
    query->m_dwOptions = CLIMB_QUERY_OPTIONS;
    Vec3 ledgeHit;
    SweepStops(query, CLIMB_PROBE_RADIUS, probe + Vec3{0.0f, CLIMB_PROBE_TOP, 0.0f},
               probe + Vec3{0.0f, CLIMB_PROBE_BOTTOM, 0.0f}, ledgeHit);
    query->m_dwOptions = options;
    // At height 10, a sphere that stops at 22 gives 22 - 10 - 3 = 9, which is accepted. An
    // unobstructed sweep ends at 13 and gives 0, too low; a failed one counts as its start, 32,
    // and gives 19, too high.
    const float ledge = ledgeHit.y - at.y - CLIMB_PROBE_BOTTOM;
    if (ledge < CLIMB_LEDGE_MIN || ledge > CLIMB_LEDGE_MAX)
        return false;

    // Room for the body above the ledge.
    const float radius = std::max(m_actor.m_ActorPhysics.m_vRadii.x, m_actor.m_ActorPhysics.m_vRadii.z);
    // Lifted by the body's vertical radius and a small gap, so the sweep tests the space the body
    // would fill above the ledge, not the ledge itself.
    const Vec3 roomStart = at + Vec3{0.0f, ledge + m_actor.m_ActorPhysics.m_vRadii.y + CLIMB_ROOM_LIFT, 0.0f};
    Vec3 roomEnd;
    SweepStops(query, radius, roomStart, roomStart + forward * CLIMB_ROOM_AHEAD, roomEnd);
    // The sweep's result is judged by distance alone: at least 4 of the 8 units must be free. A
    // failed sweep gives 0 and refuses the climb.
    if (HorizontalDistanceSq(roomEnd, roomStart) < CLIMB_ROOM_NEEDED * CLIMB_ROOM_NEEDED)
        return false;

    // Level ground to stand on.
    const Vec3 down{0.0f, -1.0f, 0.0f};
    Vec3 normal{0.0f, 0.0f, 0.0f};
    WorldRayHit ground;
    bool found = false;
    // The further point is tried first, the nearer one if that has no ground or too steep a slope.
    // The ray covers heights from 25 down to 5 above the actor, and a normal of 0.75 allows a
    // slope of about 41 degrees.
    for (const float ahead : {CLIMB_GROUND_AHEAD, CLIMB_GROUND_NEAR}) {
        const Vec3 from = at + forward * ahead + Vec3{0.0f, CLIMB_GROUND_LIFT, 0.0f};
        ground = WorldRayHit{};
        // The reset above clears the pointer, so it has to be set again for each ray.
        ground.normal = &normal;
        if (query->RayTest(&from, &down, CLIMB_GROUND_RAY, QUERY_MASK_LEVEL, &ground) &&
            normal.y >= CLIMB_GROUND_FLAT) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    // During a climb the two stair fields hold positions: m_vStairPoint is the first target, and
    // m_vStairDirection the second one, not a direction. With ground at 30 the targets lie at
    // heights 24 and 28.
    m_actor.m_vStairDirection = ground.position - Vec3{0.0f, CLIMB_TOP_DROP, 0.0f};
    m_actor.m_vStairPoint = Vec3{at.x, ground.position.y - CLIMB_START_DROP, at.z};
    if (m_actor.m_pHandsItem)
        m_actor.DropPickupItem(true, false, nullptr, nullptr, true);
    if (m_actor.m_Animator.GetStateIndex() != t.m_iIdleState)
        m_actor.m_Animator.SetState(t.m_iIdleState);
    if (!m_actor.m_Animator.SendEvent(climb, true, false, 0, true))
        return false;
    // Set only after the event has started, so a failed attempt does not leave the actor locked.
    m_actor.m_dwStateFlags |= CLIMB_MARKS;
    m_iClimbPosture = m_actor.m_iPosture;
    return true;
}

// Lifts the actor straight up beside the ledge. Gravity and collision must be off, or they would
// work against the move; FinishClimb turns both on again.
void ActorStairs::OnClimbStartNotify()
{
    m_actor.Movement().MoveTo(m_actor.m_vStairPoint, 0.0f, 5.0f, false);
    m_actor.m_ActorPhysics.m_dwFlags &= ~(ACTOR_GRAVITY | ACTOR_COLLIDE);
    m_actor.m_iPosture = POSTURE_CROUCH;
}

void ActorStairs::OnClimbEndNotify()
{
    m_actor.Movement().MoveTo(m_actor.m_vStairDirection, 0.0f, 1.5f, false);
    // Action 5 calls FinishClimb when this second move, onto the ledge, has ended.
    m_actor.m_byPendingMoveAction = 5;
}

void ActorStairs::FinishClimb()
{
    m_actor.m_ActorPhysics.m_dwFlags |= ACTOR_GRAVITY | ACTOR_COLLIDE;
    // The body lock is cleared before the posture is chosen; the test for crouching below would
    // otherwise fail on the climb's own mark.
    m_actor.m_dwStateFlags &= ~(ACTOR_INPUT_LOCKED | ACTOR_BODY_LOCKED);
    m_actor.Movement().SetMovementState(m_actor.m_iRequestedMoveMode);
    const int32_t saved = m_iClimbPosture;
    bool crouchAllowed = !m_actor.m_pCarriedActor && !(m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_ON_STAIRS));
    if (m_actor.m_pHandsItem && m_actor.m_pHandsItem->GetClassId() == HANDS_EQUIPMENT_CM) {
        const EquipmentTemplate* t = EquipmentTemplateOf(m_actor.m_pHandsItem);
        crouchAllowed = crouchAllowed && t && (t->m_dwFlags & EQUIPMENT_CAN_SNEAK);
    }
    // A saved sneak or crouch is restored if still allowed and otherwise becomes standing. Any
    // other saved posture leaves the crouch set during the climb and stands up.
    if ((saved == POSTURE_SNEAK || saved == POSTURE_CROUCH) && crouchAllowed) {
        m_actor.Movement().ApplyPostureTables(saved);
    } else if (saved == POSTURE_SNEAK || saved == POSTURE_CROUCH) {
        m_actor.Movement().ApplyStand();
    } else {
        m_actor.m_iPosture = POSTURE_CROUCH;
        m_actor.Movement().SetStandType(POSTURE_STAND);
    }
    m_actor.m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_IN_ACTION);
    m_actor.m_iMoveMode = MOVE_IDLE;
    // Raises the actor by the 2 units that CLIMB_TOP_DROP took off the target: with ground at 30
    // the move ended at 28, and this brings it back to 30.
    m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 2.0f, 0.0f};
    m_iClimbPosture = -1;
    m_actor.m_fBodyYawOffsetTarget = 0.0f;
}

// ---------------------------------------------------------------------------
// The actor's moves that end in a step of the stairs or a climb

void BaseActor::RunPendingMoveAction()
{
    const uint8_t action = m_byPendingMoveAction;
    // Cleared before the action runs, since an action may begin a new move with its own follow-up,
    // as case 1 does; clearing it afterwards would lose that one.
    m_byPendingMoveAction = 0;
    switch (action) {
    case 1: {
        // The walk onto the stairs' foot: turned to the stairs and there, or
        // the attempt ends.
        const float angle = m_movement.AngleToDirection(m_vStairDirection);
        // Not yet turned to the stairs: walk to the foot again with the remaining angle, and come
        // back here when that move ends.
        if (std::fabs(angle) > STAIR_WALK_ON_ANGLE) {
            m_movement.MoveTo(m_stairs.Foot(), angle, STAIR_WALK_ON_SPEED, true);
            m_byPendingMoveAction = 1;
        } else if (HorizontalDistanceSq(m_ModelNode.m_vPosition, m_vStairPoint) >=
                       STAIR_WALK_ON_REACH * STAIR_WALK_ON_REACH ||
                   !m_stairs.Start(false)) {
            // Reached when the actor stopped 2 units or more from the point or Start refused.
            // UpdateEntry took away gravity and input before the walk, so both are given back
            // here.
            m_ActorPhysics.m_dwFlags |= ACTOR_GRAVITY;
            m_dwStateFlags &= ~(ACTOR_IN_ACTION | ACTOR_INPUT_LOCKED);
        }
        break;
    }
    case 2:
        // Gravity is left alone, because the actor is on the stairs now and Step alone sets its
        // height.
        m_ActorPhysics.m_dwFlags |= ACTOR_COLLIDE;
        break;
    case 3:
        m_ActorPhysics.m_dwFlags |= ACTOR_GRAVITY | ACTOR_COLLIDE;
        break;
    case 4: {
        const uint8_t event = m_pTemplate->GetAnimationId(ANIM_EVENT_CLIMB);
        if (event != ACTOR_INDEX_NONE)
            m_Animator.SendEvent(event, true, false, 0, true);
        m_dwStateFlags |= ACTOR_REPORT_EVENT_END | ACTOR_IN_ACTION;
        break;
    }
    case 5:
        m_stairs.FinishClimb();
        break;
    case 6:
        PlaceKilledVictim();
        break;
    default:
        break;
    }
}

}  // namespace Vask
