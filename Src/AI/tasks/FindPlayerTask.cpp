/*
 * Runs the search for a lost enemy as a state machine. SetState does the entry work of each state,
 * Update makes the changes that depend on sight, facing and time, and the path and movement
 * callbacks make the rest. The usual route is a run to the last known place, then nearby anchors
 * or a turn and a look round, then roaming, which alternates with anchors. Sight of the enemy
 * leads from any other state to STATE_THINKING, which ends the task after a short wait. The
 * visited points and inspected anchors are kept across states, and one search timer spans them
 * all.
 */
#include "AI/tasks/FindPlayerTask.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/HeadControl.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t FIND_VERSION = 4096;
constexpr float FIND_FIRST_SPREAD = 40.0f;
constexpr float FIND_ROAM_SPREAD = 20.0f;
constexpr float FIND_ROTATION_TIME = 5.0f;
constexpr float FIND_THINK_TIME = 4.0f;
constexpr float FIND_FACING = 0.1f;
constexpr float FIND_ANCHOR_BONUS = 40.0f;
constexpr float FIND_ANCHOR_RADIUS = 100.0f;
constexpr float FIND_ROOM_PROBE = 5.0f;
constexpr float FIND_WALK_NEAR = 60.0f;
constexpr float FIND_RUN_FAR = 70.0f;
constexpr float FIND_GAIT_INTERVAL = 1.0f;
constexpr int32_t FIND_VOICE_ROAM = 22;
constexpr uint32_t FIND_FILTER_KNOWN = 0x3E0;
constexpr uint32_t FIND_FILTER_UNKNOWN = 0x3A0;
constexpr int32_t FIND_COUNT_MOST = 4096;

// Indexed by state number, so the order has to match the State enum.
const char* const FIND_STATE_NAMES[TaskFindPlayer::STATE_COUNT] = {
    "STATE_FIRST_TRY",      "STATE_TAKE_UP_ENEMY_DIRECTION", "STATE_ROTATION",
    "STATE_ELLIPSE_FINDING", "STATE_THINKING",               "STATE_USE_ANCHOR",
};

}  // namespace

const char* TaskFindPlayer::StateName(int32_t state)
{
    // The range check also covers -1, the value m_iState has before the first SetState.
    return state >= 0 && state < STATE_COUNT ? FIND_STATE_NAMES[state] : "STATE_NONE";
}

TaskFindPlayer::TaskFindPlayer(NPCBrain* brain, int32_t taskId, int32_t typeId) : ACTION_TASK(brain, taskId, typeId) {}

const Vec3& TaskFindPlayer::LastKnown() const
{
    return m_pBrain->GetEnemyInformation().GetLastPosition();
}

void TaskFindPlayer::SetYawFromMotion()
{
    const Vec3 motion = m_pBrain->GetEnemyInformation().GetLastVelocity();
    // Without horizontal motion there is no heading to take, so the earlier yaw stays.
    if (HorizontalLengthSq(motion) > 0.0f)
        m_SearchYaw.Set(HeadingOfDirection(motion));
    m_SearchYaw.m_bCacheValid = 0;
}

void TaskFindPlayer::StartSearchTimer()
{
    // Several states call this on entry. Leaving a running timer alone means that changing state
    // does not prolong the search.
    if (m_SearchTimer.IsRunning())
        return;
    // A Random() of 0 gives 60 seconds and one of 32767 gives 120.
    m_fSearchTimeLimit = 60.0f + 60.0f * static_cast<float>(Random()) / 32767.0f;
    m_SearchTimer.Start();
}

void TaskFindPlayer::Start()
{
    m_iTries = 0;
    const uint32_t flags = m_pBrain->GetEnemyInformation().GetFlags();
    // With neither flag set there is no place worth running to, so the search begins by roaming.
    if (!(flags & (EI_MISSED | EI_KNOW_POSITION))) {
        SetState(STATE_ELLIPSE_FINDING);
        return;
    }
    SetYawFromMotion();
    SetState(STATE_FIRST_TRY);
}

void TaskFindPlayer::Pause()
{
    ACTION_TASK::Pause();
    m_pBrain->Stand();
    m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
}

void TaskFindPlayer::Stop()
{
    m_pBrain->Stand();
    m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
}

// Fills out with the usable anchors and returns their number. The caller's array needs room for
// NEAR_ANCHORS entries. Nothing is marked as inspected here, so Dump can call it without affecting
// the search.
int32_t TaskFindPlayer::FindNearAnchors(AIAnchorPoint** out) const
{
    AnchorManager* anchors = Anchors();
    if (!anchors)
        return 0;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    AIAnchorPoint* found[NEAR_ANCHORS];
    const int32_t n = anchors->FindAnchorsNear(at, ANCHOR_CAN_USE_IN_FIND, found, NEAR_ANCHORS, FIND_ANCHOR_RADIUS, true);
    const int32_t room = m_pBrain->GetRoomId();
    AIManager* manager = m_pBrain->GetManager();
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The binary search works only while m_aInspected is sorted by address; code that adds to
        // the list has to sort it again before the next call.
        if (std::binary_search(m_aInspected.begin(), m_aInspected.end(), found[i]))
            continue;
        // A room id of -1, or no manager, turns the room test off. The tested point is raised by 5
        // above the anchor's own position.
        if (room != -1 && manager &&
            !manager->IsPointInRoom(room, found[i]->GetPosition() + Vec3{0.0f, FIND_ROOM_PROBE, 0.0f}))
            continue;
        out[kept++] = found[i];
    }
    std::sort(out, out + kept, [&at](const AIAnchorPoint* a, const AIAnchorPoint* b) {
        return DistanceSq(a->GetPosition(), at) < DistanceSq(b->GetPosition(), at);
    });
    return kept;
}

// Enters a state, and may be called for the current one to begin it afresh, as Resume does. A case
// that cannot go ahead calls SetState for another state, or finishes the task, and must return at
// once; otherwise the code after the switch would run again for a state already left.
void TaskFindPlayer::SetState(int32_t state)
{
    // Actions queued for anchors must not carry on into another state, so they are dropped on
    // entry to all states but STATE_USE_ANCHOR.
    if (state != STATE_USE_ANCHOR)
        ClearActions();
    m_iState = state;
    NPCBrain& npc = *m_pBrain;
    AIManager* manager = npc.GetManager();
    NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
    switch (state) {
    case STATE_FIRST_TRY: {
        const uint32_t flags = npc.GetEnemyInformation().GetFlags();
        if (flags & (EI_KNOW_POSITION | EI_MISSED))
            SetYawFromMotion();
        StartSearchTimer();
        // A last position of zero is taken as no known place.
        if (IsZero(LastKnown())) {
            SetState(STATE_ELLIPSE_FINDING);
            return;
        }
        Vec3 point = LastKnown();
        if (!navigation || !navigation->GetReachablePoint(&point, LastKnown(), false)) {
            // Lost beyond the waypoints' reach (out past the yard): the
            // search goes as near as they reach, to the waypoint nearest to
            // the place, rather than ending where he stands.
            const Waypoint* nearest = navigation ? navigation->FindNearestWaypoint(LastKnown()) : nullptr;
            if (!nearest) {
                FinishWith(1);
                return;
            }
            point = nearest->position;
        }
        Vec3 offset{0.0f, 0.0f, 0.0f};
        // navigation cannot be null here: without it the fallback above finds no waypoint and
        // finishes the task.
        navigation->GetRandomPoint(point, &offset, FIND_FIRST_SPREAD);
        // The NPC stands and looks towards the last known place for now; OnAcceptPath sets him
        // moving when the path is delivered.
        RequestPath(point + offset, 0);
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
        npc.SetLookPoint(LastKnown() + Vec3{0.0f, 10.0f, 0.0f});
        break;
    }
    case STATE_TAKE_UP_ENEMY_DIRECTION: {
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        const Vec3 motion = npc.GetEnemyInformation().GetLastVelocity();
        // The limit is on the squared length, so motion shorter than 0.1 is too slight to give a
        // direction: 0.05 squares to 0.0025 and leads straight to roaming.
        if (motion.LengthSquared() < 0.01f) {
            SetState(STATE_ELLIPSE_FINDING);
            return;
        }
        npc.SetBodyDirection(Normalized(motion));
        break;
    }
    case STATE_ROTATION:
        // Update leaves this state when the timer passes FIND_ROTATION_TIME, counted from here or
        // from a later OnFinishMovement, which starts the timer again.
        m_StateTimer.Start();
        npc.Stand();
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_STAND);
        break;
    case STATE_ELLIPSE_FINDING: {
        // The position search falls back to a walk over the waypoints.
        const Vec3 at = npc.BaseNPC::GetPosition();
        m_vRoamTarget = npc.Tactics().FindPosition(at, &npc, IsZero(LastKnown()) ? FIND_FILTER_UNKNOWN : FIND_FILTER_KNOWN,
                                                   50.0f, 140.0f, 50.0f, 140.0f, true);
        // A target equal to the NPC's own position means there is nowhere to roam to, and the task
        // ends with 0.
        if (SamePoint(m_vRoamTarget, at)) {
            FinishWith(0);
            return;
        }
        Vec3 offset{0.0f, 0.0f, 0.0f};
        if (navigation)
            navigation->GetRandomPoint(m_vRoamTarget, &offset, FIND_ROAM_SPREAD);
        RequestPath(m_vRoamTarget + offset, 0);
        StartSearchTimer();
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        break;
    }
    case STATE_THINKING: {
        m_StateTimer.Start();
        npc.Stand();
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        // The thinking animation is played only by a relaxed NPC whose applied fire policy is
        // neutral.
        if (npc.GetApplied(POLICY_KIND_FIRE) == FIRE_POLICY_NEUTRAL && npc.GetAttention() == ATTENTION_RELAX) {
            npc.StartCustomAnimation(GetActorSettings().findPlayerThinkAnimation.c_str(), 0);
        }
        AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
        if (player) {
            Vec3 towards = player->GetPosition() - npc.BaseNPC::GetPosition();
            // Height is dropped so that the body turns level. The length test that follows avoids
            // normalising a zero vector when the player is directly above, below or at the same
            // point.
            towards.y = 0.0f;
            if (towards.Length() > 0.0f)
                npc.SetBodyDirection(Normalized(towards));
        }
        break;
    }
    case STATE_USE_ANCHOR: {
        AIAnchorPoint* near[NEAR_ANCHORS];
        const int32_t n = FindNearAnchors(near);
        if (n == 0) {
            SetState(STATE_ELLIPSE_FINDING);
            return;
        }
        // At most the three nearest anchors are taken. If five are near, the other two stay
        // uninspected and can be found by a later call.
        const int32_t used = std::min(n, 3);
        for (int32_t i = 0; i < used; ++i) {
            // One anchor that cannot be queued abandons the whole batch. SetState then clears the
            // actions already added, and since marking waits for the next loop, none of the batch
            // counts as inspected.
            if (!AddAnchorActions(near[i], -1)) {
                SetBlockSchedule(true);
                SetState(STATE_ELLIPSE_FINDING);
                return;
            }
        }
        for (int32_t i = 0; i < used; ++i) {
            m_aInspected.push_back(near[i]);
            m_aVisited.Add(near[i]->GetPosition());
            // Each anchor buys 40 more seconds of search, so a batch of three adds 120 to the
            // limit.
            m_fSearchTimeLimit += FIND_ANCHOR_BONUS;
        }
        // Restores the address order that FindNearAnchors searches by, which the additions above
        // may have broken.
        std::sort(m_aInspected.begin(), m_aInspected.end());
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        return;
    }
    default:
        return;
    }
    // States 0 to 3 take a new stamp and register it with the brain together with the task id.
    // STATE_THINKING does not, and STATE_USE_ANCHOR has returned already.
    if (state <= STATE_ELLIPSE_FINDING) {
        ++m_iStateStamp;
        npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    }
}

bool TaskFindPlayer::CountTry()
{
    // Tries 1 to 49 pass; the 50th finishes the task. Callers must not change state after a false
    // result.
    if (++m_iTries > MOST_TRIES) {
        FinishWith(0);
        return false;
    }
    return true;
}

void TaskFindPlayer::Update()
{
    NPCBrain& npc = *m_pBrain;
    const uint32_t flags = npc.GetEnemyInformation().GetFlags();
    // STATE_THINKING is left out because entering it again on each update would restart its timer,
    // and the task would not end while the enemy stays in sight.
    if (m_iState != STATE_THINKING && (flags & EI_SEE)) {
        SetState(STATE_THINKING);
        return;
    }
    // News of the enemy's position sends a roaming NPC back to the first state. The search timer
    // keeps running through this, so such returns do not renew the time limit.
    if (m_iState == STATE_ELLIPSE_FINDING && (flags & EI_KNOW_POSITION)) {
        SetState(STATE_FIRST_TRY);
        return;
    }
    if (m_iState == STATE_TAKE_UP_ENEMY_DIRECTION &&
        std::fabs(AngleDistance(npc.GetHeading(), m_SearchYaw.m_fAngle)) < FIND_FACING) {
        SetState(STATE_ROTATION);
        return;
    }
    if (m_iState == STATE_ROTATION && m_StateTimer.HasRunLongerThan(FIND_ROTATION_TIME)) {
        SetState(STATE_ELLIPSE_FINDING);
        return;
    }
    if (m_iState == STATE_THINKING && m_StateTimer.HasRunLongerThan(FIND_THINK_TIME)) {
        FinishWith(0);
        return;
    }
    // Checked before the schedule below gets its turn, so the time limit also cuts short a running
    // anchor inspection.
    if (m_SearchTimer.HasRunLongerThan(m_fSearchTimeLimit)) {
        FinishWith(0);
        return;
    }
    if (m_iState == STATE_ELLIPSE_FINDING || m_iState == STATE_USE_ANCHOR)
        UpdateFirePolicy();
    if (IsScheduleRunning()) {
        ACTION_TASK::Update();
        return;
    }
    // The gait is looked at once per interval, and the gap between the two distances stops it from
    // flickering. A running NPC slows to a walk below 60 and runs again only above 70; at 65 he
    // keeps the gait he has.
    if (m_iState == STATE_ELLIPSE_FINDING && GetPath() &&
        (!m_GaitTimer.IsRunning() || m_GaitTimer.HasRunLongerThan(FIND_GAIT_INTERVAL))) {
        m_GaitTimer.Start();
        const float d = LevelDistance(GetPath()->GetEndPoint(), npc.BaseNPC::GetPosition());
        const uint32_t applied = npc.GetApplied(POLICY_KIND_MOVE);
        if (d < FIND_WALK_NEAR && applied != MOVE_POLICY_WALK)
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
        else if (d > FIND_RUN_FAR && applied != MOVE_POLICY_RUN)
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    }
    if (m_iState == STATE_TAKE_UP_ENEMY_DIRECTION)
        npc.SetBodyDirection(m_SearchYaw.GetDirection());
}

void TaskFindPlayer::OnAcceptPath(Path* path)
{
    // While anchor actions run, the path belongs to the current action and not to the search
    // itself.
    if (IsScheduleRunning()) {
        SetActionPath(path, true);
        return;
    }
    SetPath(path);
    NPCBrain& npc = *m_pBrain;
    // No path to the last known place fails the task. While roaming it is handled like an arrival:
    // that spends a try and picks another goal, so repeated failures end at the limit in CountTry.
    if (!path) {
        if (m_iState == STATE_FIRST_TRY)
            FinishWith(1);
        else if (m_iState == STATE_ELLIPSE_FINDING)
            OnFinishMovement(m_iStateStamp);
        return;
    }
    // In the other states the path is stored but starts no movement.
    if (m_iState != STATE_FIRST_TRY && m_iState != STATE_ELLIPSE_FINDING)
        return;
    const bool first = m_iState == STATE_FIRST_TRY;
    npc.SetActionKind(ACTION_KIND_MOVE);
    npc.SetPolicy(POLICY_KIND_BODY, first ? BODY_POLICY_MOVEMENT_FIRING : BODY_POLICY_SCRIPT_MOVE);
    npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    npc.SetPath(path);
    const bool far = LevelDistance(path->GetEndPoint(), npc.BaseNPC::GetPosition()) > FIND_WALK_NEAR;
    // The first run is made at full pace whatever the distance; a roaming NPC runs only when the
    // goal is more than 60 away.
    npc.SetPolicy(POLICY_KIND_MOVE, first || far ? MOVE_POLICY_RUN : MOVE_POLICY_WALK);
}

void TaskFindPlayer::OnFinishMovement(int32_t stamp)
{
    if (m_iState == STATE_USE_ANCHOR) {
        if (IsScheduleRunning()) {
            ACTION_TASK::OnFinishMovement(stamp);
            return;
        }
        SetState(STATE_ELLIPSE_FINDING);
    }
    if (GetPath())
        m_aVisited.Add(GetPath()->GetEndPoint());
    AIAnchorPoint* near[NEAR_ANCHORS];
    switch (m_iState) {
    case STATE_FIRST_TRY:
        // Anchors near the last known place come before turning the way the enemy went. This
        // arrival does not count as a try.
        SetState(FindNearAnchors(near) > 0 ? STATE_USE_ANCHOR : STATE_TAKE_UP_ENEMY_DIRECTION);
        break;
    case STATE_ROTATION:
        m_StateTimer.Start();
        break;
    case STATE_ELLIPSE_FINDING:
        if (!CountTry())
            return;
        if (FindNearAnchors(near) > 0) {
            SetState(STATE_USE_ANCHOR);
        } else {
            // Entering the same state again is what selects the next roaming goal.
            SetState(STATE_ELLIPSE_FINDING);
            m_pBrain->PlayVoice(FIND_VOICE_ROAM);
        }
        break;
    default:
        break;
    }
}

void TaskFindPlayer::OnPathBlocked()
{
    // A blocked path during an anchor inspection gives up the inspection; otherwise a new path to
    // the same end point is requested.
    if (IsScheduleRunning()) {
        SetState(STATE_ELLIPSE_FINDING);
        return;
    }
    if (GetPath())
        RequestPath(GetPath()->GetEndPoint(), 0);
}

void TaskFindPlayer::OnPathDynamicObstacle()
{
    switch (m_iState) {
    case STATE_FIRST_TRY:
        // A result of -1 means the detour task was not started, so the NPC gives up this goal and
        // roams.
        if (m_pBrain->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE) == -1)
            SetState(STATE_ELLIPSE_FINDING);
        break;
    case STATE_ELLIPSE_FINDING:
        // The order matters: a try is spent only when no detour could be started, and roaming
        // begins afresh only if tries are left.
        if (m_pBrain->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE) == -1 && CountTry())
            SetState(STATE_ELLIPSE_FINDING);
        break;
    case STATE_USE_ANCHOR:
        SetState(STATE_ELLIPSE_FINDING);
        break;
    default:
        break;
    }
}

void TaskFindPlayer::OnRepath()
{
    if (IsScheduleRunning()) {
        ACTION_TASK::OnRepath();
        return;
    }
    if (!CanRepath())
        return;
    MarkRepath();
    // Only these two states travel on a path of the search's own, so the others have nothing to
    // plan again.
    if (m_iState == STATE_FIRST_TRY || m_iState == STATE_ELLIPSE_FINDING)
        ReplanOwnPath(0);
}

// The result points to m_vWatch, which the next call may overwrite; callers that need the value
// for longer should copy it. The member is mutable so that this const method can fill it.
const Vec3* TaskFindPlayer::GetWatchPoint() const
{
    if (IsScheduleRunning())
        return ACTION_TASK::GetWatchPoint();
    if (m_iState == STATE_FIRST_TRY)
        m_vWatch = LastKnown();
    else if (m_iState == STATE_ELLIPSE_FINDING)
        m_vWatch = m_vRoamTarget;
    else
        m_vWatch = m_pBrain->BaseNPC::GetPosition();
    return &m_vWatch;
}

void TaskFindPlayer::OnActionScheduleOver(int32_t kind, int32_t, int32_t)
{
    // Other kinds of notice are ignored; the end of the whole schedule sends the NPC back to
    // roaming.
    if (kind == ACTION_SCHEDULE_OVER)
        SetState(STATE_ELLIPSE_FINDING);
}

int32_t TaskFindPlayer::GetSize() const
{
    // Adds the heap storage of both lists by capacity, not by count: 12 bytes per point and 8 per
    // pointer. Room for 32 points alone adds 384.
    return ACTION_TASK::GetSize() + static_cast<int32_t>(sizeof(TaskFindPlayer) - sizeof(ACTION_TASK)) +
           12 * m_aVisited.Capacity() + 8 * static_cast<int32_t>(m_aInspected.capacity());
}

bool TaskFindPlayer::Serialize(ArchiveStream& stream)
{
    // Values are read in the order they are written, so a change of order or type here changes the
    // saved format.
    return ACTION_TASK::Serialize(stream) && stream.Section(FIND_VERSION, [this](Archive& a) {
        a.Value(m_SearchYaw);
        uint32_t tries = static_cast<uint32_t>(m_iTries);
        a.Value(tries);
        // The count travels unsigned, so a negative one reads as a huge number and is cut to 50.
        // The next CountTry then ends the search.
        if (a.IsReading())
            m_iTries = static_cast<int32_t>(std::min<uint32_t>(tries, MOST_TRIES + 1));
        a.Value(m_iState);
        a.Check(m_iState >= -1 && m_iState < STATE_COUNT, "Bad find state");
        // Saved counts are bounded: a damaged count fails the load.
        int32_t visited = m_aVisited.Count();
        a.Value(visited);
        a.Check(visited >= 0 && visited <= FIND_COUNT_MOST, "Bad count of visited points");
        if (a.IsReading())
            m_aVisited.Reset();
        for (int32_t i = 0; i < visited && !a.IsFailed(); ++i) {
            Vec3 point = a.IsWriting() ? m_aVisited[i] : Vec3{};
            a.Value(point);
            if (a.IsReading())
                m_aVisited.Add(point);
        }
        a.Value(m_vRoamTarget);
        a.Value(m_SearchTimer);
        a.Value(m_fSearchTimeLimit);
        a.Value(m_GaitTimer);
        int32_t inspected = static_cast<int32_t>(m_aInspected.size());
        a.Value(inspected);
        a.Check(inspected >= 0 && inspected <= FIND_COUNT_MOST, "Bad count of inspected anchors");
        if (a.IsReading())
            m_aInspected.clear();
        for (int32_t i = 0; i < inspected && !a.IsFailed(); ++i) {
            BaseEntity* entity = a.IsWriting() ? m_aInspected[static_cast<size_t>(i)] : nullptr;
            SerializeRef(a, entity, WriteEntityRef, ReadEntityRef);
            // A reference that does not resolve to an anchor is dropped, so the loaded list can be
            // shorter than the saved count.
            if (a.IsReading())
                if (auto* point = dynamic_cast<AIAnchorPoint*>(entity))
                    m_aInspected.push_back(point);
        }
        // The saved order followed the addresses of the run that wrote it. Objects may lie
        // elsewhere now, so the list is sorted anew for the binary search.
        if (a.IsReading())
            std::sort(m_aInspected.begin(), m_aInspected.end());
    });
}

// ---- debug ---------------------------------------------------------------------------

void TaskFindPlayer::Dump(DebugOverlay& overlay) const
{
    ACTION_TASK::Dump(overlay);
    if (!IsActive())
        return;
    static const char* const GROUP = "TASK_FIND_PLAYER";
    constexpr uint32_t COLOUR = 0xFF000000u;
    char line[96];
    const auto add = [&](const char* format, auto value) {
        // The text is cut to fit the buffer, and each call passes exactly one value, so a format
        // may hold only one placeholder.
        std::snprintf(line, sizeof line, format, value);
        overlay.AddText(GROUP, line, COLOUR);
    };
    add("State: %s", StateName(m_iState));
    add("try numbers: %d", m_iTries);
    add("find critic time: %f", static_cast<double>(m_fSearchTimeLimit));
    add("find time: %f", static_cast<double>(m_SearchTimer.Elapsed()));
    add("investigated anchors: %d", GetInspectedCount());
    add("investigated points: %d", GetVisitedCount());
    AIAnchorPoint* near[NEAR_ANCHORS];
    add("near anchors: %d", FindNearAnchors(near));
}

}  // namespace Vask
