// The frame of an NPC body: the snapshot of its character, the order of
// work, the path, follow and arrive steps and the checks around them.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/body/BaseNPC.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Core/EventListener.h"

#include <cmath>

namespace Vask {

namespace {

// The three angles are in radians and are compared with the angle between the wanted facing and
// the body yaw, which StepPath works out each step.
constexpr float PAUSE_TURN_ANGLE = 2.8274333f;        // 162 degrees
constexpr float RUN_TURN_ANGLE_OUTDOORS = 2.5132742f;  // 144 degrees
constexpr float RUN_TURN_ANGLE_INDOORS = 1.5707964f;   // 90 degrees
constexpr int32_t DOOR_QUERY_MAX = 32;
constexpr int32_t ROUTE_POINTS_MAX = 20;
constexpr int32_t ACTOR_OBSTACLE_FLAGS = 0x440;
constexpr int32_t WAYPOINT_MARKABLE = 0x8;

// A timed pause still within its duration.
bool PauseRuns(const AIDurationTimer& pause) { return pause.IsRunning() && !pause.HasRunLongerThan(pause.m_fDuration); }

// A pause already under way is neither restarted nor extended. With 1.25 seconds set at a closed
// door, a request for 0.5 seconds a moment later changes nothing, and the first pause runs to its
// own end.
void StartPause(AIDurationTimer& pause, float seconds)
{
    if (PauseRuns(pause))
        return;
    pause.m_fDuration = seconds;
    pause.Start();
}

}  // namespace

void BaseNPC::RefreshPosition()
{
    // While the override is on, the path steps and checks work from the overridden point instead
    // of the character's real place. PauseConditions reads the same flag, so the body also holds
    // its movement.
    if (m_Conduct.Has(F_POSITION_OVERRIDE))
        m_Motion.position = m_pController->overridePosition;
    else
        m_Motion.position = m_pCharacter->GetPosition();
}

// The position changes at once in both branches, so code running before the next snapshot already
// sees the new place. A null point ends the override and returns to the character's own position.
void BaseNPC::SetPositionOverride(const Vec3* point)
{
    if (point) {
        m_Motion.position = *point;
        m_pController->overridePosition = *point;
        m_Conduct.Set(F_POSITION_OVERRIDE, true);
    } else {
        m_Conduct.Set(F_POSITION_OVERRIDE, false);
        RefreshPosition();
    }
}

void BaseNPC::Notify(uint32_t key, intptr_t value)
{
    // The event carries the stamp of the applied owner, not the pending one, so the listener can
    // tell which action it concerns. The value depends on the key: mostly the task id, but an
    // obstacle id for world obstacles and the door pointer for a door to open.
    NPCController& c = *m_pController;
    if (c.listener)
        c.listener->OnEvent(key, value, c.appliedOwner.stamp);
}

// Turns the way the body faces into the way it travels under the applied move policy. Facing
// (0,0,1) and strafing right, the cross product gives (-1,0,0) and the negation gives a travel of
// (1,0,0).
Vec3 BaseNPC::TravelMapping(const Vec3& d) const
{
    const uint32_t move = m_Policies.applied[POLICY_KIND_MOVE];
    if (move == MOVE_POLICY_WALK_BACKWARD)
        return -d;
    if (move == MOVE_POLICY_STRAFE) {
        const Vec3 s = d.Cross(Vec3{0.0f, 1.0f, 0.0f});
        return m_Policies.applied[POLICY_KIND_STRAFE] == STRAFE_POLICY_RIGHT ? -s : s;
    }
    return d;
}

// The inverse of TravelMapping for level directions: from the way to go it finds the way to face.
// To travel along (1,0,0) while strafing right the body must face (0,0,1). The two strafe signs
// must stay opposite to those in TravelMapping, or the body would turn away from its route.
Vec3 BaseNPC::FacingMapping(const Vec3& d) const
{
    const uint32_t move = m_Policies.applied[POLICY_KIND_MOVE];
    if (move == MOVE_POLICY_WALK_BACKWARD)
        return -d;
    if (move == MOVE_POLICY_STRAFE) {
        const Vec3 s = d.Cross(Vec3{0.0f, 1.0f, 0.0f});
        return m_Policies.applied[POLICY_KIND_STRAFE] == STRAFE_POLICY_RIGHT ? s : -s;
    }
    return d;
}

bool BaseNPC::UpdateSnapshot(bool first, bool second)
{
    NPCCharacter& ch = *m_pCharacter;
    NPCController& c = *m_pController;
    // The body part takes its snapshot first because the facing, the travel direction and the yaws
    // given to the head below are all read from it.
    c.body.Snapshot(ch, first || second);
    RefreshPosition();
    m_Motion.facing = c.body.GetUpperDirection();
    if (ch.GetMoveMode() == NPC_MOVE_STAND) {
        m_Policies.gait = 0;
    } else {
        const uint32_t flags = ch.GetStateFlags();
        // Gait 0 is standing, 1 walking, 2 crouch walking and 3 running. Crouching wins over the
        // running flag, and a run that is blocked counts as walking. Update uses the number as an
        // index into its turn velocities.
        m_Policies.gait = 1;
        if (flags & NPC_CHAR_CROUCH_WALK)
            m_Policies.gait = 2;
        else if ((flags & NPC_CHAR_RUNNING) && !(flags & NPC_CHAR_RUN_BLOCKED))
            m_Policies.gait = 3;
    }
    m_Motion.travel = m_Policies.appliedKind == ACTION_KIND_MOVE ? TravelMapping(m_Motion.facing) : m_Motion.facing;
    c.head.Begin(ch, c.body.GetMoveYaw().m_fAngle, c.body.GetUpperYaw().m_fAngle);
    c.fire.Update(ch);
    // Compares what was asked for with what is carried out, so that the Update that follows sees
    // requests made since the last frame.
    m_Policies.MarkChanges();
    m_iRecordedVisArea = ch.GetVisArea();
    return true;
}

int32_t BaseNPC::GetRecordedVisArea() const
{
    // A separate marker is needed because -1 is a real answer here, meaning outdoors. Before the
    // first snapshot the character is asked directly, and without a character the answer is -1.
    if (m_iRecordedVisArea != VIS_AREA_NOT_RECORDED)
        return m_iRecordedVisArea;
    return m_pCharacter ? m_pCharacter->GetVisArea() : -1;
}

// Runs one frame in a fixed order: policies, change of kind, movement step, event, body and head,
// firing, then the checks. The movement step sets the wanted facing that the body part takes up
// later in the same call. UpdateSnapshot has to come first, since the position, travel direction
// and gait used here are its results.
bool BaseNPC::Update(bool a, bool b, bool cFlag)
{
    NPCCharacter& ch = *m_pCharacter;
    NPCController& c = *m_pController;
    const bool looking = m_Conduct.Has(F_LOOK_POINT) && !m_Conduct.Has(F_LOOK_POINT_SUSPENDED);
    c.body.SetLookPoint(looking ? &m_Conduct.lookPoint : nullptr);
    // The code is kept in a local because running the event can queue others, after which the
    // newest entry may be a different one.
    const int32_t newest = m_Events.Newest();
    m_Events.pending = m_Events.queue.Count() > 0 && CanExecuteEvent(newest);
    if (ch.GetCustomAnimId() == -1)
        m_Events.animationConfigIndex = -1;
    // Policies wait while a change of kind is outstanding or an event is about to run, so that
    // neither finds the body altered halfway. They stay marked and are tried again in a later
    // frame.
    if (m_Policies.dirty && !m_Policies.kindChangePending && !m_Events.pending)
        ApplyChangedPolicies();
    // Here and for the pitch, fire and head policies below, the part is told only when the code
    // belongs to its kind and differs from the one it holds. An entry with a code of another kind
    // is passed over.
    const uint32_t bodyPolicy = m_Policies.applied[POLICY_KIND_BODY];
    if (PolicyKindOf(bodyPolicy) == POLICY_KIND_BODY && c.body.GetBodyPolicy() != bodyPolicy)
        c.body.SetBodyPolicy(bodyPolicy);
    const uint32_t pitchPolicy = m_Policies.applied[POLICY_KIND_BODY_PITCH];
    if (PolicyKindOf(pitchPolicy) == POLICY_KIND_BODY_PITCH && c.body.GetPitchPolicy() != pitchPolicy)
        c.body.SetPitchPolicy(pitchPolicy);
    const uint32_t firePolicy = m_Policies.applied[POLICY_KIND_FIRE];
    if (PolicyKindOf(firePolicy) == POLICY_KIND_FIRE && c.fire.GetPolicy() != firePolicy)
        c.fire.SetPolicy(firePolicy);
    const uint32_t headPolicy = m_Policies.applied[POLICY_KIND_HEAD];
    if (PolicyKindOf(headPolicy) == POLICY_KIND_HEAD && c.head.GetState().policy != headPolicy)
        c.head.SetPolicy(headPolicy, &ch);
    // Told to stand while still on a move, he stops at once: the change of
    // kind may wait for its spacing, and meanwhile the move is no longer
    // stepped, so its gait would carry him on blind. Asked to move again
    // before he stands, he takes the move's gait up again.
    if (m_Policies.appliedKind != ACTION_KIND_MOVE) {
        m_Motion.moveHeld = false;
    } else if (m_Policies.kindChangePending && m_Policies.requestedKind == ACTION_KIND_STAND) {
        if (ch.GetMoveMode() != NPC_MOVE_STAND && ch.GetActionState() != NPC_ACTION_STATE_SMOKING) {
            RequestMove(NPC_MOVE_STAND);
            m_Motion.moveHeld = true;
        }
    } else if (m_Motion.moveHeld && !m_Policies.kindChangePending) {
        const uint32_t move = m_Policies.applied[POLICY_KIND_MOVE];
        // The strafe policy is applied in place of the move policy when strafing, because the side
        // is held there. If it cannot be applied yet the body stays marked as held, and the next
        // frame tries again.
        m_Motion.moveHeld = !ApplyPolicy(move == MOVE_POLICY_STRAFE ? m_Policies.applied[POLICY_KIND_STRAFE] : move);
    }
    // This comes before the movement step, so a switch that completes here lets the new kind steer
    // in the same frame. While the change is still pending the switch below is skipped.
    if (m_Policies.kindChangePending && !m_Events.pending)
        SwitchKind();
    if (c.movementPause.IsRunning() && c.movementPause.HasRunLongerThan(c.movementPause.m_fDuration))
        c.movementPause.Stop();
    m_Motion.pathStepRan = false;
    if (!m_Policies.kindChangePending && m_Policies.appliedKind == ACTION_KIND_MOVE) {
        switch (m_Policies.applied[POLICY_KIND_MOVETYPE]) {
        // A pending event turns the step into steering only: the facing is kept up to date, but
        // the move policy is left as it is until the event has run.
        case MOVETYPE_POLICY_PATH:
            if (m_Motion.path)
                StepPath(m_Events.pending);
            break;
        case MOVETYPE_POLICY_FOLLOW:
            if (c.followTarget)
                StepFollow(m_Events.pending);
            break;
        case MOVETYPE_POLICY_ARRIVE:
            StepArrive(m_Events.pending);
            break;
        default:
            break;
        }
    }
    // A body waiting on its path keeps its waypoint marked even in a frame without a path step,
    // for example while a change of kind is pending. In other cases a frame without a path step
    // gives the mark up, so that the waypoint does not stay taken.
    const bool waitingOnPath = m_Policies.appliedKind == ACTION_KIND_MOVE &&
                               m_Policies.applied[POLICY_KIND_MOVETYPE] == MOVETYPE_POLICY_PATH &&
                               m_Policies.applied[POLICY_KIND_MOVE] == MOVE_POLICY_WAIT;
    if (!waitingOnPath && !m_Motion.pathStepRan)
        UnmarkWaypoint();
    // An event that reports failure stays in the queue and is considered again next frame. Removal
    // goes by code rather than by position because the event may have queued others on top of
    // itself.
    if (m_Events.pending && ExecuteEvent(newest))
        m_Events.RemoveRun(newest);
    if (c.movementLock.HasRunLongerThan(1.5f))
        c.movementLock.Stop();
    static constexpr int32_t GAIT_VELOCITY[4] = {BODY_VELOCITY_NORMAL, BODY_VELOCITY_NORMAL, BODY_VELOCITY_SLOW,
                                                 BODY_VELOCITY_FAST};
    // The mask keeps the index within the four entries of the table.
    c.body.SetTurnVelocity(GAIT_VELOCITY[m_Policies.gait & 3]);
    if (!m_Policies.kindChangePending) {
        const uint32_t policy = c.body.GetBodyPolicy();
        if (policy == BODY_POLICY_SIMPLE_MOVEMENT || policy == BODY_POLICY_MOVEMENT_FIRING ||
            policy == BODY_POLICY_SCRIPT_MOVE) {
            // On a move the body turns to the facing found by the movement step. When standing,
            // the flow is reversed and the wanted facing follows the body, so that a later move
            // starts from the direction he really has and not from an old one.
            if (m_Policies.appliedKind == ACTION_KIND_MOVE)
                c.body.SetTargetDirection(c.desiredFacing);
            else
                c.desiredFacing = c.body.GetBodyDirection();
        } else if (policy == BODY_POLICY_POSITION_FIRING || policy == BODY_POLICY_SIMPLE_ROTATION) {
            c.body.SetTargetYaw(m_Policies.appliedKind == ACTION_KIND_STAND ? c.targetBodyYaw.m_fAngle
                                                                    : c.body.GetBodyYaw().m_fAngle);
        }
    }
    c.body.Update(ch, a || b, a && b, m_Conduct.attention);
    c.head.Update(ch, a || b, c.body.GetMoveYaw().m_fAngle, m_Conduct.attention);
    // Firing is stepped only when no event and no change of kind is waiting. An event it raises
    // here is looked at in the next Update at the earliest, because the pending test for this
    // frame has already been made.
    if (!m_Events.pending && !m_Policies.kindChangePending) {
        int32_t event = FIRE_NO_EVENT;
        c.fire.Step(ch, a && cFlag, b, event);
        if (event != FIRE_NO_EVENT) {
            if (event == EVENT_DROP_ITEM)
                m_Events.dropMode = true;
            StartEvent(event);
        }
    }
    if (m_Conduct.checkMask & CHECK_LOCKED_MOVEMENT)
        DetectLockedMovement();
    else
        ResetDetector();
    if (!c.checkStamp.IsRunning() || c.checkStamp.HasRunLongerThan(1.0f)) {
        c.checkStamp.Start();
        RunPeriodicChecks();
    }
    // A character that was drawn looks for doors every 0.6 seconds, one that was not every 3.5
    // seconds, which saves queries for those out of sight.
    const float doorSpacing = ch.WasDrawnThisFrame() ? 0.6f : 3.5f;
    if (!c.doorCheckStamp.IsRunning() || c.doorCheckStamp.HasRunLongerThan(doorSpacing)) {
        c.doorCheckStamp.Start();
        CheckDoors();
    }
    return true;
}

void BaseNPC::ApplyBodyToCharacter()
{
    NPCController& c = *m_pController;
    c.body.ApplyToCharacter(*m_pCharacter);
    c.head.PrepareActor(*m_pCharacter);
    c.head.Apply(*m_pCharacter);
}

// The point a path move heads for now: the waypoint (or free point) at the
// end of the piece being walked; the point ahead on the curve when the route
// names none.
static Vec3 PathWayCheckPoint(const Path& path)
{
    if (const Waypoint* target = path.GetTargetWaypoint())
        return target->position;
    return path.GetLookAheadPoint();
}

// Tests the way ahead about once a second and only reports what it finds; the reaction is left to
// the listener. Each test has its own bit in the check mask, and several may report in the same
// call.
void BaseNPC::RunPeriodicChecks()
{
    NavigateService* navigation = m_pManager ? m_pManager->GetNavigateService() : nullptr;
    if (!navigation || m_Policies.appliedKind != ACTION_KIND_MOVE)
        return;
    Vec3 end;
    if (!GetMoveTargetPoint(end))
        return;
    const uint32_t moveType = m_Policies.applied[POLICY_KIND_MOVETYPE];
    const bool onPath = moveType == MOVETYPE_POLICY_PATH && m_Motion.path;
    // A path bends round what stands between its ends: the way is tested to
    // the point the path heads for now, not to its far end.
    if (onPath)
        end = PathWayCheckPoint(*m_Motion.path);
    // The tests start at the character's own position, so he is left out of them; otherwise he
    // could count as his own obstacle.
    navigation->SetIgnoredEntity(m_pCharacter);
    if (m_Conduct.checkMask & CHECK_SIMPLE_WAY) {
        // A path of 10 units or less is not tested for a blocked way. Arrive moves always are, and
        // follow moves only when F_FOLLOW_MOVES is set.
        const bool applies = (onPath && m_Motion.path->GetLength() > 10.0f) || moveType == MOVETYPE_POLICY_ARRIVE ||
                             (moveType == MOVETYPE_POLICY_FOLLOW && m_Conduct.Has(F_FOLLOW_MOVES));
        if (applies && !navigation->IsSimpleWay(m_Motion.position, end, NAV_GROUND_WALK, nullptr))
            Notify(NPC_NOTIFY_WAY_BLOCKED, m_pController->appliedOwner.taskId);
    }
    // When the body already stands on the point there is no direction to it, so the travel
    // direction is used for the probes below.
    const Vec3 toward = NormalizedOr(end - m_Motion.position, m_Motion.travel, 1e-6f);
    if ((m_Conduct.checkMask & CHECK_WORLD_OBSTACLE) && onPath && !m_Motion.path->IsBlocked()) {
        // Only a stretch of 20 units ahead is tested, and only a failure caused by an obstacle is
        // reported; a way refused for another reason is ignored here.
        NavigationReason reason;
        if (!navigation->IsSimpleWay(m_Motion.position, m_Motion.position + toward * 20.0f, NAV_OBSTACLES, &reason) &&
            reason.code == NAV_REASON_OBSTACLE)
            Notify(NPC_NOTIFY_WORLD_OBSTACLE, reason.obstacleId);
    }
    if ((m_Conduct.checkMask & CHECK_ACTOR_OBSTACLE) && onPath) {
        NavigationReason reason;
        const Vec3 ahead = m_Motion.position + toward * 27.5f;
        if (!navigation->IsSimpleWay(m_Motion.position, ahead, ACTOR_OBSTACLE_FLAGS, &reason) &&
            reason.code == NAV_ACTORS)
            Notify(NPC_NOTIFY_ACTOR_OBSTACLE, m_pController->appliedOwner.taskId);
    }
}

// The reasons to hold still that apply to path, follow and arrive moves alike. They also refuse
// running and suspend the door check, so a reason added here affects all of these.
bool BaseNPC::PauseConditions() const
{
    const NPCController& c = *m_pController;
    return c.lockedMark.IsRunning() || m_Conduct.Has(F_POSITION_OVERRIDE) || PauseRuns(c.movementPause) ||
           CustomAnimationOn();
}

bool BaseNPC::ShouldPause(float angleError, const Path* path) const
{
    if (PauseConditions())
        return true;
    const Waypoint* waypoint = path ? path->GetCurrentWaypoint() : nullptr;
    if (waypoint) {
        if (waypoint->runtimeFlags & WAYPOINT_BLOCKED)
            return true;
        // A waypoint in use holds the body back only if the mark is not its own. Without that
        // comparison it would stop at the waypoint it has just marked itself. A running or alerted
        // body, or one told to ignore dynamic blocks, goes on regardless.
        if ((waypoint->runtimeFlags & WAYPOINT_USED) && waypoint != m_Motion.markedWaypoint &&
            m_Conduct.attention == 0 && m_Policies.applied[POLICY_KIND_MOVE] != MOVE_POLICY_RUN &&
            !m_Conduct.Has(F_IGNORE_DYNAMIC_BLOCKS))
            return true;
    }
    if (path && path->IsFinished() && !m_Conduct.Has(F_NO_PATH_END_PAUSE))
        return true;
    // Patrols and fight moves are spared only the turning test; the reasons above still pause
    // them.
    if (m_Policies.applied[POLICY_KIND_MOVE] == MOVE_POLICY_PATROL || m_Conduct.Has(F_MOVE_FIGHT_TEMPLATE))
        return false;
    // A route leading nearly straight back makes him turn on the spot before walking. At 170
    // degrees off he waits, and since StepPath goes on setting the facing the error shrinks; below
    // 162 degrees this test no longer holds him.
    return angleError > PAUSE_TURN_ANGLE;
}

bool BaseNPC::CanRun(float angleError, const Path* path, const Waypoint* waypoint)
{
    NPCController& c = *m_pController;
    // F_IGNORE_OBSTACLES skips the cool-down, the pause reasons and the waypoint flags, but not
    // the turn limit or the tests at the end of the path.
    if (!m_Conduct.Has(F_IGNORE_OBSTACLES)) {
        if (c.runOffStamp.HasRunLongerThan(1.0f))
            c.runOffStamp.Stop();
        if (c.runOffStamp.IsRunning())
            return false;
        if (PauseConditions())
            return false;
        if (waypoint && ((waypoint->flags & (WAYPOINT_NO_RUN | WAYPOINT_MARKABLE)) != 0))
            return false;
    }
    // Indoors he must face the route more closely before he runs: an error of 120 degrees permits
    // a run outdoors but not in a room, where the limit is 90.
    const float limit = m_pCharacter->GetVisArea() == -1 ? RUN_TURN_ANGLE_OUTDOORS : RUN_TURN_ANGLE_INDOORS;
    if (angleError > limit)
        return false;
    if (path && path->IsFinished())
        return false;
    // While the path still needs its setup, he does not run within 15 units of the path's current
    // point.
    if (m_Conduct.Has(F_PATH_NEEDS_SETUP) && path && LevelDistance(path->GetCurrentPoint(), m_Motion.position) < 15.0f)
        return false;
    return true;
}

// Advances the path from the present position, faces the body along it, and then settles waiting,
// running and the waypoint mark in that order. The caller has made sure that a path is held.
void BaseNPC::StepPath(bool onlySteer)
{
    NPCCharacter& ch = *m_pCharacter;
    NPCController& c = *m_pController;
    Path* path = m_Motion.path;
    m_Motion.pathStepRan = true;
    path->Follow(m_Motion.position, m_Motion.travel);
    c.desiredFacing = FacingMapping(path->GetDirection());
    c.angleError = AngleDistance(YawOfDirection(c.desiredFacing), c.body.GetBodyYaw().m_fAngle);
    if (path->IsFinished()) {
        ch.SetRun(false);
        // This is sent in every step for which the path remains finished, so the listener has to
        // cope with hearing it more than once.
        Notify(NPC_NOTIFY_FINISHED, c.appliedOwner.taskId);
    }
    if (onlySteer)
        return;
    const bool pause = ShouldPause(c.angleError, path);
    // A waiting body resumes its remembered gait once no reason to pause is left, and a moving one
    // is put on wait when a reason appears. An idle remembered move means there is nothing to
    // resume.
    if (m_Policies.applied[POLICY_KIND_MOVE] == MOVE_POLICY_WAIT) {
        if (!pause && c.rememberedMove != MOVE_POLICY_IDLE)
            ResumeRemembered();
    } else if (pause) {
        SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, true);
        RememberApplied();
    }
    // A paused body neither runs nor marks: the waypoint it waits for may
    // be another's.
    if (pause)
        return;
    Waypoint* waypoint = path->GetCurrentWaypoint();
    if (m_Policies.applied[POLICY_KIND_MOVE] == MOVE_POLICY_RUN) {
        const uint32_t flags = ch.GetStateFlags();
        const bool running = (flags & NPC_CHAR_RUNNING) && !(flags & NPC_CHAR_RUN_BLOCKED);
        if (!running) {
            if (CanRun(c.angleError, path, waypoint))
                ch.SetRun(true);
        } else if (!CanRun(c.angleError, path, waypoint)) {
            ch.SetRun(false);
            // Starts the cool-down that CanRun tests. For a second he may not run again, which
            // keeps him from switching between walk and run every frame when the angle hovers at
            // the limit.
            c.runOffStamp.Start();
        }
    }
    if (m_Conduct.Has(F_MARK_WAYPOINTS) && waypoint) {
        if (m_Conduct.Has(F_MARK_ALLOWED_WAYPOINTS) && !(waypoint->flags & WAYPOINT_MARKABLE))
            return;
        // The old mark is released before the new one is set, so a body holds at most one waypoint
        // and those behind it become free for others.
        if (m_Motion.markedWaypoint != waypoint)
            UnmarkWaypoint();
        waypoint->runtimeFlags |= WAYPOINT_USED;
        m_Motion.markedWaypoint = waypoint;
    }
}

// Steers toward the followed character's point and switches between waiting and the remembered
// move by the distance left. The caller has checked that there is a target, which is used here
// without a further test.
void BaseNPC::StepFollow(bool onlySteer)
{
    NPCController& c = *m_pController;
    const NPCCharacter* target = static_cast<const NPCCharacter*>(c.followTarget);
    Vec3 d = FollowTargetPoint() - m_pCharacter->GetPosition();
    float w = d.Length();
    // Standing exactly on the point leaves no direction, so the present facing stands in for it.
    if (w < 0.001f)
        d = m_Motion.facing;
    bool arrived = false;
    // With a limited follow it is enough to be nearer to the target than the offset is long: with
    // an offset of 10 units, a distance of 8 counts as arrived even if the exact point lies
    // elsewhere.
    if (m_Conduct.Has(F_LIMITED_FOLLOW) && c.followOffset.Length() > Distance(target->GetPosition(), m_Motion.position))
        arrived = true;
    // The tolerance is wider for a target that stands. At 1.5 units he has arrived if the target
    // stands still, but keeps adjusting if it walks.
    if ((target->GetMoveMode() == NPC_MOVE_STAND && w < 2.0f) || w < 1.0f)
        arrived = true;
    if (arrived) {
        c.desiredFacing = TravelMapping(m_Motion.facing);
    } else if (w < 5.0f) {
        const Vec3 t = NormalizedOr(TravelMapping(d), m_Motion.facing, 1e-6f);
        Vec3 facing = c.desiredFacing + (t - c.desiredFacing) * ((w - 5.0f) * g_fAIStep);
        if (facing.LengthSquared() <= 0.01f)
            facing = d;
        c.desiredFacing = facing;
    } else {
        c.desiredFacing = TravelMapping(d);
    }
    if (onlySteer)
        return;
    // The remembered move survives the wait and is taken up again below once the distance exceeds
    // 1 unit and no reason to pause is left.
    if (PauseConditions() || w <= 1.0f) {
        SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, true);
        RememberApplied();
        return;
    }
    const uint32_t applied = m_Policies.applied[POLICY_KIND_MOVE];
    if ((w < 40.0f && applied == MOVE_POLICY_WAIT) || w > 40.0f) {
        if (c.rememberedMove != applied)
            SetPolicy(POLICY_KIND_MOVE, c.rememberedMove, true);
        RememberApplied();
    }
}

void BaseNPC::StepArrive(bool onlySteer)
{
    NPCController& c = *m_pController;
    const Vec3 d = c.arrivePoint - m_Motion.position;
    const float w = LevelLength(d);
    const Vec3 flat{d.x, 0.0f, d.z};
    // A point straight above or below gives no heading: the facing stays.
    if (w > 0.001f && flat.LengthSquared() > 1e-12f)
        c.desiredFacing = FacingMapping(flat);
    if (onlySteer)
        return;
    // A pause does not return at once: the arrival test below still runs, so a body that is held
    // at its goal reports that it has finished.
    const bool pause = PauseConditions();
    if (pause) {
        SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, true);
        RememberApplied();
    }
    // Catches a step that carried him beyond the point without landing within 1 unit of it. From x
    // = 0 to a point at x = 10, a body at x = 12 gives 10 times -2, which is negative, so the move
    // counts as finished.
    const bool passed = (c.arrivePoint - c.arrivalStart).Dot(c.arrivePoint - m_Motion.position) < 0.0f;
    if (w < 1.0f || passed) {
        if (m_Policies.applied[POLICY_KIND_MOVE] != MOVE_POLICY_WAIT) {
            SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WAIT, true);
            RememberApplied();
        }
        Notify(NPC_NOTIFY_FINISHED, c.appliedOwner.taskId);
        return;
    }
    if (pause)
        return;
    const uint32_t applied = m_Policies.applied[POLICY_KIND_MOVE];
    // While he moves, his gait is noted so that a later wait can return to it. Idle is not noted,
    // since resuming it would leave him standing.
    if (applied != MOVE_POLICY_WAIT) {
        if (applied != MOVE_POLICY_IDLE)
            c.rememberedMove = applied;
    } else {
        if (c.rememberedMove != MOVE_POLICY_IDLE)
            SetPolicy(POLICY_KIND_MOVE, c.rememberedMove, true);
        RememberApplied();
    }
}

// Finds closed or moving doors that the travel direction leads through, tells the listener and
// pauses the movement. Because a paused body returns at the top, a door is not reported again
// until the pause has ended.
void BaseNPC::CheckDoors()
{
    if (!m_Policies.EitherKind(ACTION_KIND_MOVE) || PauseConditions())
        return;
    NPCController& c = *m_pController;
    const Vec3& p = m_Motion.position;
    const BoundingBox box{{p.x - 4.0f, p.y - 5.0f, p.z - 4.0f}, {p.x + 4.0f, p.y + 20.0f, p.z + 4.0f}};
    NPCDoor doors[DOOR_QUERY_MAX];
    const int32_t count = m_pDoors->DoorsInBox(box, m_pCharacter, doors, DOOR_QUERY_MAX);
    const Vec3 travel = NormalizedOr(Horizontal(m_Motion.travel), Vec3{0.0f, 0.0f, -1.0f}, 1e-6f);
    const Vec3 lookFrom = p + Vec3{0.0f, 5.0f, 0.0f};
    const Vec3 lookTo = lookFrom + travel * 5.0f;
    const uint32_t moveType = m_Policies.applied[POLICY_KIND_MOVETYPE];
    for (int32_t i = 0; i < count && i < DOOR_QUERY_MAX; ++i) {
        const NPCDoor& door = doors[i];
        if (std::fabs((door.centre - p).Dot(travel)) > 7.0f)
            continue;
        // A line of 5 units, drawn 5 units above his position along the travel direction, must
        // touch the door's box. Doors that are merely near him drop out here.
        if (!SegmentMeetsBox((lookFrom + lookTo) * 0.5f, (lookTo - lookFrom) * 0.5f, BoxCentre(door.box),
                             (door.box.max - door.box.min) * 0.5f))
            continue;
        if (door.state == NPC_DOOR_OPEN || (door.state == NPC_DOOR_STATE_4 && door.state4Value == 0))
            continue;
        if (LevelDistance(door.centre, p) > 20.0f)
            continue;
        // The door lies in the way only if a point 15 units ahead and one 3 units behind fall on
        // different sides of its plane. For a door 4 units ahead that faces him, these give 11 and
        // -7, so it counts. For one 4 units behind they give 19 and 1, and it is skipped.
        const float ahead = door.planeNormal.Dot(p + travel * 15.0f - door.centre);
        const float behind = door.planeNormal.Dot(p - travel * 3.0f - door.centre);
        if ((ahead > 0.0f) == (behind > 0.0f))
            continue;
        if (door.state == NPC_DOOR_CLOSED) {
            // A claimed door is reported as not to be opened for every kind of move. Otherwise
            // only path and follow moves report; an arrive move just pauses.
            if (m_pDoors->IsDoorClaimed(door.door)) {
                Notify(NPC_NOTIFY_DOOR_NOT_TO_OPEN, c.appliedOwner.taskId);
            } else if (moveType == MOVETYPE_POLICY_PATH || moveType == MOVETYPE_POLICY_FOLLOW) {
                if ((door.flags & NPC_DOOR_LOCKED) && m_Conduct.Has(F_CANT_OPEN_LOCK_DOOR))
                    Notify(NPC_NOTIFY_DOOR_NOT_TO_OPEN, c.appliedOwner.taskId);
                else if (!m_Conduct.Has(F_CANT_OPEN_DOOR))
                    Notify(NPC_NOTIFY_DOOR_TO_OPEN, reinterpret_cast<intptr_t>(door.door));
                else
                    Notify(NPC_NOTIFY_DOOR_NOT_TO_OPEN, c.appliedOwner.taskId);
            }
            StartPause(c.movementPause, 1.25f);
            continue;
        }
        // A door in motion needs no report, only a short wait until it has settled. The search
        // ends here, so doors later in the list are left for the next check.
        if (door.state == NPC_DOOR_OPENING || door.state == NPC_DOOR_CLOSING) {
            StartPause(c.movementPause, 0.5f);
            return;
        }
    }
}

// The stored samples need no clearing. With the count at zero, none is subtracted from the sum
// before all twenty places have been written anew.
void BaseNPC::ResetDetector()
{
    NPCController& c = *m_pController;
    c.lastPosition = Vec3{0.0f, 0.0f, 0.0f};
    c.sampleCount = 0;
    c.ringIndex = 0;
    c.sampleSum = c.initialSum;
    c.stuck = false;
    c.locked = false;
    c.detectorCheck.Stop();
    c.detectorLock.Stop();
    c.detectorSample.Stop();
}

void BaseNPC::DetectLockedMovement()
{
    NPCController& c = *m_pController;
    const NPCCharacter& ch = *m_pCharacter;
    // The origin serves as the mark for "no position yet", so the first frame of a movement only
    // records where he is and starts the clock.
    const Vec3 unset{0.0f, 0.0f, 0.0f};
    if (ch.GetMoveMode() == NPC_MOVE_STAND) {
        if (c.sampleCount > 0) {
            c.lastPosition = unset;
            c.sampleCount = 0;
            c.ringIndex = 0;
            c.sampleSum = c.initialSum;
            c.stuck = false;
            c.detectorCheck.Stop();
            c.detectorLock.Stop();
        }
    } else if (SamePoint(c.lastPosition, unset)) {
        c.detectorSample.Start();
        c.lastPosition = m_Motion.position;
    } else {
        const float elapsed = c.detectorSample.IsRunning() ? c.detectorSample.Elapsed() : 0.0f;
        if (elapsed > 1e-6f) {
            // Each sample is a velocity, the distance moved divided by the time since the last
            // sample, so uneven frame times do not distort the average. Once twenty are held, the
            // oldest is taken out of the sum before its place is overwritten; reversing that order
            // would spoil the sum.
            const Vec3 sample = (m_Motion.position - c.lastPosition) * (1.0f / elapsed);
            if (c.sampleCount == NPC_LOCK_SAMPLES)
                c.sampleSum = c.sampleSum - c.samples[c.ringIndex];
            else
                ++c.sampleCount;
            c.samples[c.ringIndex] = sample;
            c.ringIndex = (c.ringIndex + 1) % NPC_LOCK_SAMPLES;
            c.sampleSum += sample;
            c.detectorSample.Start();
            c.lastPosition = m_Motion.position;
            if (!c.detectorCheck.IsRunning())
                c.detectorCheck.Start();
        }
    }
    // Judged about once a second and only on a full set of samples, so a movement that has just
    // begun is not taken for a stuck one.
    if (c.detectorCheck.HasRunLongerThan(1.0f) && c.sampleCount == NPC_LOCK_SAMPLES) {
        // The velocities are summed as vectors, so jerking back and forth cancels out and counts
        // as no progress, even though he moves in every frame.
        const float speed = (c.sampleSum * (1.0f / NPC_LOCK_SAMPLES)).Length();
        const uint32_t flags = ch.GetStateFlags();
        const bool running = (flags & NPC_CHAR_RUNNING) && !(flags & NPC_CHAR_RUN_BLOCKED);
        const float reference = running ? ch.GetRunSpeed() : ch.GetWalkSpeed();
        // Two limits keep the verdict from flickering. With a walk speed of 10, an average below 2
        // makes him stuck and one above 5 frees him; in between, the last verdict stands.
        if (0.2f * reference > speed)
            c.stuck = true;
        else if (0.5f * reference < speed)
            c.stuck = false;
        c.detectorCheck.Start();
    }
    if (c.stuck) {
        c.locked = true;
        // The timer is started afresh in every frame he is stuck, so the lock outlasts the stuck
        // state by 0.3 seconds.
        c.detectorLock.Start();
    } else if (!c.detectorLock.IsRunning() || c.detectorLock.HasRunLongerThan(0.3f)) {
        c.locked = false;
    }
    // lockedMark is what PauseConditions reads, so a lock makes the body pause. The mark runs for
    // about a second even if the lock ends sooner, and starts again if the lock is still there
    // afterwards.
    if (c.locked) {
        if (!c.lockedMark.IsRunning())
            c.lockedMark.Start();
        else if (c.lockedMark.HasRunLongerThan(1.0f))
            c.lockedMark.Stop();
    } else if (c.lockedMark.HasRunLongerThan(1.0f)) {
        c.lockedMark.Stop();
    }
}

// Writes points spaced evenly along the expected route and returns how many there are, which can
// be fewer than n. The buffer must hold n points. With n = 4 and a length of 100 the distances are
// 0, 25, 50 and 75; on a route of 30 units only the first two are written.
int32_t BaseNPC::PredictRoute(Vec3* out, int32_t n, float length) const
{
    if (n <= 0 || m_Policies.appliedKind != ACTION_KIND_MOVE)
        return 0;
    const uint32_t moveType = m_Policies.applied[POLICY_KIND_MOVETYPE];
    Vec3 line[ROUTE_POINTS_MAX + 1];
    int32_t count = 0;
    switch (moveType) {
    case MOVETYPE_POLICY_ARRIVE:
        line[count++] = m_Motion.position;
        line[count++] = m_pController->arrivePoint;
        break;
    case MOVETYPE_POLICY_PATH: {
        if (!m_Motion.path)
            return 0;
        count = m_Motion.path->SamplePoints(line, ROUTE_POINTS_MAX);
        // The interpolation below needs at least two points, so an empty or single-point sampling
        // is answered here with one point.
        if (count <= 0) {
            out[0] = m_Motion.position;
            return 1;
        }
        if (count == 1) {
            out[0] = line[0];
            return 1;
        }
        break;
    }
    case MOVETYPE_POLICY_FOLLOW:
        if (!m_pController->followTarget)
            return 0;
        line[count++] = m_Motion.position;
        line[count++] = FollowTargetPoint();
        break;
    default:
        return 0;
    }
    float along[ROUTE_POINTS_MAX + 1];
    // Holds the distance from the start of the route to each point, so a distance can be matched
    // to its segment.
    along[0] = 0.0f;
    for (int32_t i = 1; i < count; ++i)
        along[i] = along[i - 1] + Distance(line[i - 1], line[i]);
    int32_t written = 0;
    for (int32_t k = 0; k < n; ++k) {
        const float at = length * static_cast<float>(k) / static_cast<float>(n);
        if (at > along[count - 1]) {
            // Past the end: the unset point, which is left out.
            if (moveType == MOVETYPE_POLICY_ARRIVE)
                break;
            continue;
        }
        int32_t segment = 0;
        // Stopping at the last but one point keeps segment + 1 inside the line.
        while (segment + 2 < count && along[segment + 1] < at)
            ++segment;
        const float span = along[segment + 1] - along[segment];
        // Two points in the same place give a segment without length; its start is taken instead
        // of dividing by zero.
        const float t = span > 1e-6f ? (at - along[segment]) / span : 0.0f;
        out[written++] = line[segment] + (line[segment + 1] - line[segment]) * t;
    }
    return written;
}

}  // namespace Vask
