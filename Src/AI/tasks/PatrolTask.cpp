/*
 * Drives an NPC round a patrol path, either alone or in formation with a commander that runs the
 * same task. Update asks ChooseState for the next state at intervals, and SetState carries out the
 * entry work: policies, path requests, detours or anchor actions. Movement callbacks force the
 * changes that polling cannot see, such as arrival, a refused path or an obstacle. Follower and
 * commander talk through NotifyCommander, which makes the commander wait or go on. SetupPatrol and
 * ReadParams supply the path, offset and flags that Start and the states rely on.
 */
#include "AI/tasks/PatrolTask.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/body/HeadControl.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "RenderSystem/DebugDraw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t PATROL_VERSION = 0x1002;
constexpr uint8_t PATROL_CHECK_POINT = 112;
// Beyond this straight-line distance NeedArrive asks for an approach path without looking at the
// ground between; the smaller thresholds below work on level distance.
constexpr float NEED_ARRIVE_FAR = 100.0f;
constexpr float NEED_ARRIVE_NEAR_THRESHOLD = 50.0f;
constexpr float NEED_ARRIVE_THRESHOLD = 10.0f;
constexpr float NEED_ARRIVE_AREA_GAP = 25.0f;
constexpr float TOO_FAR_FACTOR = 1.5f;
constexpr float COMMANDER_ANCHOR_NEAR = 40.0f;
constexpr float ARRIVE_WALK_NEAR = 40.0f;
constexpr float ARRIVE_RUN_SPAN = 50.0f;
constexpr float ARRIVE_ASK_WAIT = 20.0f;
constexpr float FOLLOW_SLOW_NEAR = 7.0f;
constexpr float COMMANDER_RUN_FAR = 40.0f;
constexpr float WAIT_REQUEST_PAUSE = 1.0f;
constexpr float WAIT_OBSTACLE_RETEST = 10.0f;
constexpr float LOOK_AROUND_TIME = 3.0f;
constexpr float BYPASS_FACTOR = 1.3f;
constexpr float BYPASS_EXTRA = 6.0f;
constexpr float BYPASS_DEFAULT = 30.0f;
constexpr int32_t OBSTACLE_POINT_FLAGS = 0x3D;
constexpr int32_t ACTOR_POINT_FLAGS = 0x440;
constexpr int32_t WAIT_OBSTACLE_FLAGS = NAV_OBSTACLES;
constexpr int32_t PatrolANCHOR_QUERY = 64;
constexpr int32_t PatrolVOICE_WAIT_FOR_ME = 44;
constexpr int32_t PatrolVOICE_LOOK_AROUND = 12;
constexpr int32_t PatrolVOICE_CHATTER = 42;
constexpr int32_t PATH_MADE_DIRECT = 1;
constexpr uint32_t NPC_RUN_WITHOUT_PAUSES = F_NO_PATH_END_PAUSE;

// Null at any step, brain, manager or component, comes back as null, so callers test just the
// result.
PathManager* PatrolPathsOf(NPCBrain* brain)
{
    AIManager* manager = brain ? brain->GetManager() : nullptr;
    return manager ? manager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
}

NavigateService* PatrolNavigationOf(NPCBrain* brain)
{
    AIManager* manager = brain ? brain->GetManager() : nullptr;
    return manager ? manager->GetNavigateService() : nullptr;
}

// Indexed directly by state number, so the order here has to follow the state values.
const char* const PatrolSTATE_NAMES[TaskPatrol::STATE_COUNT] = {
    "STATE_IDLE", "STATE_ARRIVE",        "STATE_PATROL_PATH",           "STATE_FOLLOW_COMMANDER",
    "STATE_WAIT", "STATE_USE_ANCHOR",    "STATE_DYNAMIC_OBSTACLE",      "STATE_WAIT_DYNAMIC_OBSTACLE",
    "STATE_LOOK_AROUND", "STATE_ACTOR_OBSTACLE",
};

}  // namespace

const char* TaskPatrol::StateName(int32_t state)
{
    // The range test also covers -1, the value used for having no state.
    return state >= 0 && state < STATE_COUNT ? PatrolSTATE_NAMES[state] : "STATE_NONE";
}

TaskPatrol::TaskPatrol(NPCBrain* brain, int32_t taskId, int32_t typeId) : ACTION_TASK(brain, taskId, typeId)
{
    // With RandomUnit running from 0 to 1 this gives each NPC its own interval between 7 and 11,
    // so a group does not chatter in step.
    m_fVoiceInterval = 7.0f + 4.0f * RandomUnit();
}

TaskPatrol::~TaskPatrol()
{
    // Drops the task's holds on its two extra paths; HoldPath with null lets go of what was held.
    HoldPath(m_pArrivePath, nullptr);
    HoldPath(m_pBypassPath, nullptr);
}

// ---- set-up ---------------------------------------------------------------------

bool TaskPatrol::SetupPatrol(Path* path, AIActor* commander, const Vec3& offset)
{
    // The path has to be in place before Reposition, which picks it up from where the NPC stands.
    // An approach path from an earlier set-up is let go, as it may lead to the wrong place.
    SetPath(path);
    m_pCommander = commander;
    m_vFormationOffset = offset;
    // Kept as a length because CommanderTooFar scales its limit from it.
    m_fFormationDistance = offset.Length();
    HoldPath(m_pArrivePath, nullptr);
    Reposition();
    return true;
}

bool TaskPatrol::ReadParams(const void* params)
{
    const auto* p = static_cast<const CustomParams*>(params);
    // Having no parameters is not an error: the defaults stay.
    if (!p)
        return true;
    p->GetFloat("Wait pause", &m_fWaitPause);
    p->GetFloat("Wait interval", &m_fWaitInterval);
    // Preset to 1, so sounds stay on unless the parameter turns them off.
    int32_t value = 1;
    p->GetInt("Patrol sounds", &value);
    m_dwFlags = value ? (m_dwFlags | F_SOUNDS) : (m_dwFlags & ~F_SOUNDS);
    auto readFlag = [&](const char* name, uint32_t bit) {
        int32_t v = 0;
        // A result of -1 leaves the bit as it was, so a flag set earlier survives a parameter that
        // is not given.
        if (p->GetInt(name, &v) != -1)
            m_dwFlags = v ? (m_dwFlags | bit) : (m_dwFlags & ~bit);
    };
    readFlag("Play idle on wait pause", F_IDLE_ON_WAIT);
    readFlag("Relax attention", F_RELAX);
    if (m_dwFlags & F_RELAX)
        m_dwFirePolicy = FIRE_POLICY_NEUTRAL;
    readFlag("Limited follow", F_LIMITED);
    readFlag("Use walk", F_USE_WALK);
    readFlag("Chain", F_CHAIN);
    int32_t anchors = 0;
    // F_ANCHORS_GIVEN records that the parameter was present, even with the value 0. CanUseAnchor
    // wants both bits, so anchors need an explicit yes.
    if (p->GetInt("Can use anchors", &anchors) != -1)
        m_dwFlags = (anchors ? (m_dwFlags | F_ANCHORS) : (m_dwFlags & ~F_ANCHORS)) | F_ANCHORS_GIVEN;
    // Waiting needs both a pause and an interval above zero; with either one missing the NPC walks
    // without stops.
    if (m_fWaitPause > 1e-6f && m_fWaitInterval > 1e-6f)
        m_dwFlags |= F_WAITS;
    return true;
}

void TaskPatrol::Reposition()
{
    // Resumes the path from the NPC's present place and facing, so it continues from here and not
    // from where it was left.
    if (Path* path = GetPath())
        path->Resume(m_pBrain->BaseNPC::GetPosition(), DirectionOfHeading(m_pBrain->GetHeading()));
}

// ---- the commander -----------------------------------------------------------------

NPCBrain* TaskPatrol::CommanderBrain() const
{
    // The cast gives null both for no commander and for one that is not an NPC brain, which the
    // callers treat alike.
    return dynamic_cast<NPCBrain*>(m_pCommander);
}

bool TaskPatrol::IsCommanderValid() const
{
    const NPCBrain* brain = CommanderBrain();
    // A commander counts while it is an enabled NPC whose top task is a patrol. The empty test
    // must come before GetTop.
    return brain && !brain->IsDisabled() && !brain->GetTasks().IsEmpty() && brain->GetTasks().GetTop().type == TASK_PATROL;
}

TaskPatrol* TaskPatrol::CommanderTask() const
{
    return IsCommanderValid() ? dynamic_cast<TaskPatrol*>(CommanderBrain()->GetTopTask()) : nullptr;
}

int32_t TaskPatrol::CommanderState() const
{
    const TaskPatrol* task = CommanderTask();
    // With no valid commander the answer is -1, which matches none of the states compared against
    // it.
    return task ? task->GetState() : -1;
}

Vec3 TaskPatrol::FormationPoint() const
{
    const NPCBrain* commander = CommanderBrain();
    // Without a commander the NPC's own position is returned, so distances to the formation point
    // come out as zero.
    if (!commander)
        return m_pBrain->BaseNPC::GetPosition();
    Matrix frame;
    // Turns the offset by the commander's heading, so the follower's place swings round with him.
    // After the transpose, elements 0, 4 and 8 hold what were 0, 1 and 2; changing either the
    // transpose or the indices alone would turn the offset the opposite way.
    frame.SetFromDirection(DirectionOfHeading(commander->GetHeading()));
    frame.Transpose3x3();
    const Vec3& o = m_vFormationOffset;
    const Vec3 local{o.x * frame.m[0] + o.y * frame.m[4] + o.z * frame.m[8],
                     o.x * frame.m[1] + o.y * frame.m[5] + o.z * frame.m[9],
                     o.x * frame.m[2] + o.y * frame.m[6] + o.z * frame.m[10]};
    return commander->BaseNPC::GetPosition() + local;
}

bool TaskPatrol::NeedArrive(const Vec3& point, bool near) const
{
    // Decides whether the point needs a path of its own or can be walked to directly. Past 100 the
    // answer is yes; under the threshold it is no; in between it depends on whether navigation
    // finds a simple way. At a level distance of 30, a call with near set answers no when both are
    // in the same kind of area, while one without it tests the way.
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    if (Distance(at, point) > NEED_ARRIVE_FAR)
        return true;
    const float d = LevelDistance(at, point);
    const float threshold = near ? NEED_ARRIVE_NEAR_THRESHOLD : NEED_ARRIVE_THRESHOLD;
    // Checked before the threshold because 25 lies below 50: a wall may part two actors that are
    // close, so one indoors and one outdoors still need a path.
    if (near && m_pCommander) {
        const bool outside = m_pBrain->GetRoomId() == -1;
        const bool commanderOutside = m_pCommander->GetRoomId() == -1;
        if (outside != commanderOutside && d < NEED_ARRIVE_AREA_GAP)
            return true;
    }
    if (d < threshold)
        return false;
    NavigateService* navigation = PatrolNavigationOf(m_pBrain);
    // Without a navigation service the answer is no, since no approach path could be planned.
    return navigation && !navigation->IsSimpleWay(point, at, NAV_GROUND_WALK, nullptr);
}

bool TaskPatrol::CommanderTooFar() const
{
    // With a formation offset of length 10 the commander is too far beyond 15.
    return m_pCommander &&
           LevelDistance(m_pBrain->BaseNPC::GetPosition(), m_pCommander->GetPosition()) > TOO_FAR_FACTOR * m_fFormationDistance;
}

bool TaskPatrol::CorrectContinuePlace() const
{
    if (!m_pCommander)
        return false;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    // The follower is well placed while its formation point is less than twice as far as the
    // commander. With the commander 8 away, a point 12 away passes (12 < 16) and one 20 away does
    // not.
    return LevelDistance(at, FormationPoint()) < 2.0f * LevelDistance(at, m_pCommander->GetPosition());
}

bool TaskPatrol::CanUseAnchor() const
{
    if (!(m_dwFlags & F_ANCHORS) || !(m_dwFlags & F_ANCHORS_GIVEN))
        return false;
    // Keeps the NPC from going straight back to the anchor it has just used; another anchor is
    // still allowed while this timer runs.
    if (m_AnchorUsedTimer.IsRunning() && m_pAnchorOnWay == m_pLastAnchor)
        return false;
    // The seen timer stands for a recent sighting, and ChooseState stops it when the sighting
    // grows old.
    return m_iState == STATE_PATROL_PATH && m_AnchorSeenTimer.IsRunning();
}

void TaskPatrol::NotifyCommander(int32_t request)
{
    // Called by followers on the commander's own task: 0 asks it to wait, 1 says a follower has
    // arrived. A wait is accepted while walking the path, and not within 1.0 of the previous
    // accepted request, so repeated calls do not keep stopping it.
    if (request == 0) {
        if (m_iState == STATE_PATROL_PATH &&
            !(m_WaitRequestTimer.IsRunning() && !m_WaitRequestTimer.HasRunLongerThan(WAIT_REQUEST_PAUSE))) {
            m_WaitRequestTimer.Start();
            SetState(STATE_WAIT);
        }
    } else if (request == 1 && m_iState == STATE_WAIT) {
        // Goes through idle, from which the next choice sets the commander walking again.
        SetState(STATE_IDLE);
    }
}

// ---- states ----------------------------------------------------------------------------

void TaskPatrol::SetLimitedFollow(bool on)
{
    m_pBrain->SetFlags(F_LIMITED_FOLLOW, on);
}

void TaskPatrol::StandingSet()
{
    NPCBrain& npc = *m_pBrain;
    npc.SetActionKind(ACTION_KIND_STAND);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_FIRE, m_dwFirePolicy);
    npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
}

void TaskPatrol::MoveAlong(Path* path, uint32_t moveType)
{
    NPCBrain& npc = *m_pBrain;
    npc.SetActionKind(ACTION_KIND_MOVE);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_FIRE, m_dwFirePolicy);
    npc.SetPolicy(POLICY_KIND_MOVE, m_dwMovePolicy);
    npc.SetPolicy(POLICY_KIND_MOVETYPE, moveType);
    // The path matters for path movement alone; the follow state passes one too, but steers by the
    // follow target it sets afterwards.
    if (moveType == MOVETYPE_POLICY_PATH)
        npc.SetPath(path);
}

void TaskPatrol::SetState(int32_t state)
{
    // Entering a state does its set-up at once. Some branches find they cannot go on and call
    // SetState again; they must return straight after, so that the rest of the outer call does not
    // act for a state already left.
    NPCBrain& npc = *m_pBrain;
    // The detour states read the old state to know which path was interrupted. Entering the same
    // state again makes old and new equal.
    m_iOldState = m_iState;
    m_iState = state;
    m_StateTimer.Start();
    // Queued actions belong to the anchor state, so entering another state throws them away.
    if (state != STATE_USE_ANCHOR)
        ClearActions();
    // Dropping the awaiting flag means a path answer that arrives after the state has changed is
    // not taken for the one being waited for.
    m_dwFlags &= ~(F_UNEXPECTED_PATH | F_AWAITS_PATH);
    // Set again by the actor detour alone, so the flag lasts no longer than that state.
    npc.SetFlags(NPC_RUN_WITHOUT_PAUSES, false);
    const bool limited = (m_dwFlags & F_LIMITED) != 0;
    switch (state) {
    case STATE_IDLE:
        StandingSet();
        if (limited)
            SetLimitedFollow(false);
        // Each stay in idle gives the next approach a fresh allowance of blocked reports.
        m_dwBlockedCount = 0;
        break;
    case STATE_ARRIVE:
        StandingSet();
        // The end mark is left at 1 here, so the patrol state still restarts the path in its own
        // way once the approach is over.
        if (m_cPathEnd == 1 && GetPath())
            GetPath()->Start(false);
        if (IsCommanderValid()) {
            NavigateService* navigation = PatrolNavigationOf(m_pBrain);
            Vec3 point = FormationPoint();
            // The formation point may fall inside an obstacle, so navigation moves it to a
            // reachable one first. Without a navigation service it is used as it is.
            if (!navigation || navigation->GetReachablePoint(&point, FormationPoint(), false)) {
                RequestPath(point, 0);
                m_dwFlags |= F_AWAITS_PATH | F_ARRIVE_FORMATION;
            } else {
                // Starts the hold that keeps ChooseState from trying the same approach again on
                // its next call.
                m_ArriveFailureTimer.Start();
                SetState(STATE_IDLE);
                return;
            }
        } else {
            // Alone, the NPC heads for the patrol path's current point and not for its beginning.
            if (GetPath())
                RequestPath(GetPath()->GetCurrentPoint(), 0);
            m_dwFlags |= F_AWAITS_PATH;
            m_dwFlags &= ~F_ARRIVE_FORMATION;
            if (limited)
                SetLimitedFollow(false);
        }
        break;
    case STATE_PATROL_PATH:
        // The end was reached, so the round is started again and the mark cleared; otherwise the
        // path goes on from its current place.
        if (m_cPathEnd == 1 && GetPath()) {
            GetPath()->Start(true);
            m_cPathEnd = 0;
        }
        MoveAlong(GetPath(), MOVETYPE_POLICY_PATH);
        break;
    case STATE_FOLLOW_COMMANDER: {
        MoveAlong(GetPath(), MOVETYPE_POLICY_FOLLOW);
        NPCBrain* commander = CommanderBrain();
        // The offset goes along with the target so that the NPC keeps its own place in the
        // formation.
        npc.SetFollowTarget(commander ? commander->GetCharacter() : nullptr, m_vFormationOffset);
        if (limited) {
            SetLimitedFollow(true);
            return;
        }
        break;
    }
    case STATE_WAIT:
        StandingSet();
        if (m_dwFlags & F_IDLE_ON_WAIT)
            npc.StartEvent(EVENT_IDLE_ANIMATION);
        // A follower's wait is passed on to the commander, unless he is already idle, waiting or
        // at an anchor.
        if (TaskPatrol* commander = CommanderTask()) {
            const int32_t s = commander->GetState();
            if (s != STATE_IDLE && s != STATE_WAIT && s != STATE_USE_ANCHOR)
                commander->NotifyCommander(0);
        }
        break;
    case STATE_USE_ANCHOR: {
        AnchorManager* anchors = Anchors();
        AIAnchorPoint* found[PatrolANCHOR_QUERY];
        const int32_t count = anchors ? anchors->FindAnchorsNear(npc.BaseNPC::GetPosition(), ANCHOR_CAN_USE_IN_PATROL,
                                                                 found, PatrolANCHOR_QUERY, m_fAnchorRadius, true)
                                      : 0;
        if (count == 0) {
            SetState(STATE_IDLE);
            return;
        }
        // The factor 0.9999 keeps the index below count even if RandomUnit gives 1: with 3
        // anchors, 2.9997 floors to 2.
        const int32_t index = static_cast<int32_t>(std::floor(RandomUnit() * static_cast<float>(count) * 0.9999f));
        AIAnchorPoint* point = found[index];
        // Remembered together with the timer so that CanUseAnchor can refuse this anchor for a
        // while.
        m_pLastAnchor = point;
        m_AnchorUsedTimer.Start();
        if (!AddAnchorActions(point, static_cast<int32_t>(MOVE_POLICY_PATROL))) {
            SetState(STATE_IDLE);
            return;
        }
        SetBlockSchedule(false);
        break;
    }
    case STATE_DYNAMIC_OBSTACLE: {
        HoldPath(m_pBypassPath, nullptr);
        // The detour must rejoin the route that was interrupted: the approach path or the patrol
        // path.
        Path* source = m_iOldState == STATE_ARRIVE ? m_pArrivePath : GetPath();
        Path* detour = MakeObstacleDetour(source);
        if (!detour) {
            // No way round was found, so the NPC stands and tests the path again later.
            SetState(STATE_WAIT_DYNAMIC_OBSTACLE);
            return;
        }
        FollowDetour(detour);
        const float speed = npc.GetCharacter() ? npc.GetCharacter()->GetWalkSpeed() : 0.0f;
        // The limit is the walking time with a margin: a detour of 20 at a speed of 4 gives 5 *
        // 1.3 + 6 = 12.5. A speed near zero would make the division useless, so a fixed limit
        // stands in. Update gives up the detour when the limit passes.
        m_fBypassTimeLimit =
            speed > 1e-6f ? m_pBypassPath->GetLength() / speed * BYPASS_FACTOR + BYPASS_EXTRA : BYPASS_DEFAULT;
        break;
    }
    case STATE_WAIT_DYNAMIC_OBSTACLE:
        npc.SetActionKind(ACTION_KIND_STAND);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        npc.SetPolicy(POLICY_KIND_FIRE, m_dwFirePolicy);
        break;
    case STATE_LOOK_AROUND: {
        npc.SetActionKind(ACTION_KIND_STAND);
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_READY_TO_FIRE);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        Vec3 towards = npc.Senses().dangerPoint - npc.BaseNPC::GetPosition();
        const float length = towards.Length();
        // Standing exactly on the danger point gives no direction, and scaling by the length would
        // divide by zero.
        if (length > 0.0f)
            npc.SetBodyDirection(towards * (1.0f / length));
        npc.PlayVoice(PatrolVOICE_LOOK_AROUND);
        break;
    }
    case STATE_ACTOR_OBSTACLE: {
        HoldPath(m_pBypassPath, nullptr);
        Path* source = m_iOldState == STATE_ARRIVE ? m_pArrivePath : GetPath();
        Path* detour = MakeActorDetour(source);
        if (!detour) {
            // Falls back to the state that was interrupted. The argument is passed by value, so
            // the nested call may overwrite m_iOldState.
            SetState(m_iOldState);
            return;
        }
        FollowDetour(detour);
        npc.SetFlags(NPC_RUN_WITHOUT_PAUSES, true);
        break;
    }
    default:
        break;
    }
    // Limited follow is meant for the follow state, so these states switch it off; idle and the
    // approaches handle it in their own branches.
    if (limited && (state == STATE_PATROL_PATH || state == STATE_WAIT || state == STATE_USE_ANCHOR ||
                    state == STATE_DYNAMIC_OBSTACLE || state == STATE_WAIT_DYNAMIC_OBSTACLE))
        SetLimitedFollow(false);
}

int32_t TaskPatrol::ChooseState()
{
    // Works out the next state without entering it; the caller compares and calls SetState. Old
    // sightings and anchor uses expire here first, because CanUseAnchor reads both timers.
    if (m_AnchorSeenTimer.HasRunLongerThan(ANCHOR_SEEN_TIME))
        m_AnchorSeenTimer.Stop();
    if (m_AnchorUsedTimer.HasRunLongerThan(ANCHOR_USED_TIME))
        m_AnchorUsedTimer.Stop();
    if (m_ArriveFailureTimer.IsRunning()) {
        // After a failed approach the current state is held for a time, which prevents a path
        // request on every choice.
        if (!m_ArriveFailureTimer.HasRunLongerThan(ARRIVE_FAILURE_HOLD))
            return m_iState;
        m_ArriveFailureTimer.Stop();
    }
    const bool valid = IsCommanderValid();
    const bool chain = (m_dwFlags & F_CHAIN) != 0;
    // With no path the NPC's own position serves as target, and NeedArrive then answers no for it.
    const Vec3 target = GetPath() ? GetPath()->GetCurrentPoint() : m_pBrain->BaseNPC::GetPosition();
    const float commanderDistance =
        m_pCommander ? LevelDistance(m_pBrain->BaseNPC::GetPosition(), m_pCommander->GetPosition()) : 0.0f;
    switch (m_iState) {
    case STATE_IDLE: {
        if (!valid)
            return NeedArrive(target, false) ? STATE_ARRIVE : STATE_PATROL_PATH;
        // While the commander is busy at an anchor less than 40 away, the follower stands by
        // instead of crowding him.
        if (CommanderState() == STATE_USE_ANCHOR && commanderDistance < COMMANDER_ANCHOR_NEAR)
            return STATE_IDLE;
        const bool far = CommanderTooFar();
        if (!far && CorrectContinuePlace())
            return chain ? STATE_PATROL_PATH : STATE_FOLLOW_COMMANDER;
        // In a chain the follower walks the patrol path itself, so a poor place alone does not
        // matter; being too far does.
        if (chain)
            return far ? STATE_ARRIVE : STATE_PATROL_PATH;
        return NeedArrive(FormationPoint(), true) ? STATE_ARRIVE : STATE_FOLLOW_COMMANDER;
    }
    case STATE_ARRIVE:
        // An approach is not ended by polling: arrival, a refused path or too many blocked reports
        // end it.
        return STATE_ARRIVE;
    case STATE_PATROL_PATH:
        if (CanUseAnchor())
            return STATE_USE_ANCHOR;
        // Having strayed from the path, the NPC passes through idle, where the next choice can
        // pick an approach.
        if (NeedArrive(target, false))
            return STATE_IDLE;
        // Timed stops are for an NPC without a valid commander; a follower takes its stops from
        // him.
        if ((m_dwFlags & F_WAITS) && m_StateTimer.HasRunLongerThan(m_fWaitInterval) && !valid)
            return STATE_WAIT;
        if (!valid)
            return STATE_PATROL_PATH;
        if (chain) {
            if (CommanderTooFar() || CorrectContinuePlace())
                return STATE_ARRIVE;
            const NPCCharacter* character = CommanderBrain()->GetCharacter();
            // A chain follower stops when its commander stands. A commander without a character
            // counts as standing.
            const bool standing = !character || character->GetMoveMode() == NPC_MOVE_STAND;
            return standing ? STATE_WAIT : STATE_PATROL_PATH;
        }
        return NeedArrive(FormationPoint(), true) ? STATE_ARRIVE : STATE_FOLLOW_COMMANDER;
    case STATE_FOLLOW_COMMANDER:
        if (valid) {
            if (CommanderState() == STATE_USE_ANCHOR && commanderDistance < COMMANDER_ANCHOR_NEAR)
                return STATE_IDLE;
            // Keeps following while the formation point can be walked to; every other outcome goes
            // back to idle to be decided afresh.
            if (!NeedArrive(FormationPoint(), true))
                return STATE_FOLLOW_COMMANDER;
        }
        return STATE_IDLE;
    case STATE_WAIT: {
        // The pause running out ends the wait whatever the commander does; before that, a chain
        // follower leaves early once its commander is on the move.
        if (m_StateTimer.HasRunLongerThan(m_fWaitPause))
            return STATE_PATROL_PATH;
        const int32_t s = CommanderState();
        if (valid && chain && s != STATE_IDLE && s != STATE_WAIT && s != STATE_USE_ANCHOR)
            return STATE_IDLE;
        return STATE_WAIT;
    }
    // Detours, obstacle waits and looking around end by callbacks or by the timeouts in Update.
    default:
        return m_iState;
    }
}

bool TaskPatrol::PatrolPathBlocked() const
{
    // Samples the path ahead and reports the first point that fails the check. No path counts as
    // blocked, while no navigation service counts as open because nothing can be tested.
    Path* path = GetPath();
    NavigateService* navigation = PatrolNavigationOf(m_pBrain);
    if (!path)
        return true;
    if (!navigation)
        return false;
    Vec3 points[PATH_LOOK_AHEAD];
    const int32_t count = path->SamplePoints(points, PATH_LOOK_AHEAD);
    for (int32_t i = 0; i < count; ++i)
        if (!navigation->CheckPoint(points[i], WAIT_OBSTACLE_FLAGS, nullptr))
            return true;
    return false;
}

void TaskPatrol::FollowDetour(Path* detour)
{
    // The path manager keeps the detour's first reference.
    HoldPath(m_pBypassPath, detour);
    // The hold above comes first, so that giving up the detour's first reference here cannot free
    // a path still in use. Without a manager to keep that reference, it is released directly.
    if (PathManager* paths = PatrolPathsOf(m_pBrain))
        paths->RegisterPath(detour);
    else
        Path::Release(detour);
    MoveAlong(m_pBypassPath, MOVETYPE_POLICY_PATH);
}

Path* TaskPatrol::MakeObstacleDetour(Path* source) const
{
    // Finds the first blocked sample ahead and then the first open one behind it, and plans a path
    // to that. With samples 0 and 1 open, 2 and 3 blocked and 4 open, the detour ends at sample 4.
    NavigateService* navigation = PatrolNavigationOf(m_pBrain);
    PathManager* paths = PatrolPathsOf(m_pBrain);
    if (!source || !navigation || !paths || !GetPath())
        return nullptr;
    Vec3 points[PATH_LOOK_AHEAD];
    const int32_t count = source->SamplePoints(points, PATH_LOOK_AHEAD);
    int32_t blocked = -1;
    for (int32_t i = 0; i < count && blocked == -1; ++i)
        if (!navigation->CheckPoint(points[i], OBSTACLE_POINT_FLAGS, nullptr))
            blocked = i;
    // Nothing blocked ahead gives no detour either, which sends the caller into the waiting state.
    if (blocked == -1)
        return nullptr;
    for (int32_t i = blocked + 1; i < count; ++i) {
        if (navigation->CheckPoint(points[i], OBSTACLE_POINT_FLAGS, nullptr)) {
            // The detour starts from the patrol path's current point, which is why the patrol path
            // is required above even when the source is the approach path.
            return paths->FindPath(GetPath()->GetCurrentPoint(), points[i], PATH_MADE_DIRECT);
        }
    }
    // The obstacle reaches to the end of the look-ahead, so there is no known point to rejoin at.
    return nullptr;
}

Path* TaskPatrol::MakeActorDetour(Path* source) const
{
    // Plans a way past an actor standing on the path. The rejoin point is the sample beyond him
    // whose distance from the blockage is nearest to the NPC's own distance to it, so the detour
    // leaves about as much room behind the actor as in front.
    NavigateService* navigation = PatrolNavigationOf(m_pBrain);
    PathManager* paths = PatrolPathsOf(m_pBrain);
    if (!source || !navigation || !paths)
        return nullptr;
    Vec3 points[PATH_LOOK_AHEAD];
    const int32_t count = source->SamplePoints(points, PATH_LOOK_AHEAD);
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    int32_t blockage = -1;
    float d0 = 0.0f;
    float best = 0.0f;
    int32_t chosen = -1;
    for (int32_t i = 0; i < count; ++i) {
        NavigationReason reason;
        const bool free = navigation->CheckPoint(points[i], ACTOR_POINT_FLAGS, &reason);
        const bool byActor = !free && reason.code == NAV_REASON_ACTOR;
        // Until the first sample blocked by an actor turns up, samples serve just to find it.
        if (blockage == -1) {
            if (byActor) {
                blockage = i;
                d0 = LevelDistance(at, points[i]);
            }
            continue;
        }
        if (byActor)
            continue;
        const float f = LevelDistance(points[blockage], points[i]);
        // With d0 = 4 and samples 2, 5 and 9 past the blockage, 2 is taken (2 < 4), then 5 (1 <
        // 2), and 9 is refused (5 > 1). As best starts at 0, a sample at twice d0 or more does not
        // qualify.
        if (std::fabs(f - d0) < std::fabs(best - d0)) {
            chosen = i;
            best = f;
        }
    }
    if (chosen == -1)
        return nullptr;
    return paths->FindPath(at, points[chosen], 0);
}

// ---- the tick --------------------------------------------------------------------------

void TaskPatrol::UpdateChatter()
{
    if (!(m_dwFlags & F_SOUNDS))
        return;
    if (m_VoiceTimer.IsRunning() && !m_VoiceTimer.HasRunLongerThan(m_VoiceTimer.m_fDuration))
        return;
    const float r1 = RandomUnit();
    const float r2 = RandomUnit();
    // The difference of two random values centres the pause on the NPC's interval: with an
    // interval of 9 it falls between 6 and 12, mostly near the middle.
    m_VoiceTimer.m_fDuration = m_fVoiceInterval + 3.0f * (r1 - r2);
    // Restarted before the tests below, so a line skipped because of the state or by chance waits
    // a whole new pause.
    m_VoiceTimer.Start();
    if (m_iState != STATE_ARRIVE && m_iState != STATE_PATROL_PATH && m_iState != STATE_FOLLOW_COMMANDER)
        return;
    if (!(m_fVoiceChance > RandomUnit()))
        return;
    m_iVoiceId = m_pBrain->PlayVoice(PatrolVOICE_CHATTER);
}

void TaskPatrol::Update()
{
    // Restarting the timer during the anchor actions makes the cool-down count from their end and
    // not from their beginning.
    if (IsScheduleRunning()) {
        m_AnchorUsedTimer.Start();
        ACTION_TASK::Update();
    }
    UpdateChatter();
    // Choices are spaced out because they measure ways and distances; the state work below runs on
    // every call.
    if (!m_ChoiceTimer.IsRunning() || m_ChoiceTimer.HasRunLongerThan(CHOICE_INTERVAL)) {
        const int32_t next = ChooseState();
        if (next != m_iState)
            SetState(next);
        m_ChoiceTimer.Start();
    }
    // At an anchor the actions control the head, so the default must not override them.
    if (m_iState != STATE_USE_ANCHOR)
        UpdateHeadPolicy(HEAD_POLICY_DEFAULT);
    NPCBrain& npc = *m_pBrain;
    const Vec3 at = npc.BaseNPC::GetPosition();
    switch (m_iState) {
    case STATE_ARRIVE:
        if (m_pArrivePath) {
            // The first pass just starts the timer, so the pace set when the path was accepted
            // holds for at least one interval.
            if (!m_PaceTimer.IsRunning()) {
                m_PaceTimer.Start();
            } else if (m_PaceTimer.HasRunLongerThan(PACE_INTERVAL)) {
                m_PaceTimer.Start();
                // Runs while far and slows for the last stretch: 55 from the end means running, 30
                // means the normal patrol pace.
                const uint32_t wanted =
                    LevelDistance(at, m_pArrivePath->GetEndPoint()) < ARRIVE_WALK_NEAR ? m_dwMovePolicy : MOVE_POLICY_RUN;
                if (npc.GetApplied(POLICY_KIND_MOVE) != wanted)
                    npc.SetPolicy(POLICY_KIND_MOVE, wanted);
            }
        }
        // A follower more than 20 from its place asks the commander to wait; the commander's own
        // state and timer decide whether that takes effect.
        if (IsCommanderValid() && LevelDistance(at, FormationPoint()) > ARRIVE_ASK_WAIT) {
            if (TaskPatrol* commander = CommanderTask()) {
                commander->NotifyCommander(0);
                npc.PlayVoice(PatrolVOICE_WAIT_FOR_ME);
            }
        }
        break;
    case STATE_FOLLOW_COMMANDER:
        if (!m_PaceTimer.IsRunning() || m_PaceTimer.HasRunLongerThan(PACE_INTERVAL)) {
            m_PaceTimer.Start();
            const float d = LevelDistance(at, FormationPoint());
            const uint32_t applied = npc.GetApplied(POLICY_KIND_MOVE);
            // Below 7 the NPC returns to patrol pace and above 40 it runs. Between the two the
            // pace is left alone, so it does not flicker around a single limit. A pace of waiting
            // is not overridden by the slower one.
            if (d < FOLLOW_SLOW_NEAR && applied != m_dwMovePolicy && applied != MOVE_POLICY_WAIT)
                npc.SetPolicy(POLICY_KIND_MOVE, m_dwMovePolicy);
            else if (d > COMMANDER_RUN_FAR && applied != MOVE_POLICY_RUN)
                npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
        }
        break;
    case STATE_DYNAMIC_OBSTACLE:
        // A detour that takes too long is abandoned, and idle chooses again from where the NPC
        // stands.
        if (m_StateTimer.HasRunLongerThan(m_fBypassTimeLimit))
            SetState(STATE_IDLE);
        break;
    case STATE_WAIT_DYNAMIC_OBSTACLE:
        // If the path is still blocked a new detour is tried; when that fails the waiting state is
        // entered again and its timer restarts, so the next test is 10 later.
        if (m_StateTimer.HasRunLongerThan(WAIT_OBSTACLE_RETEST))
            SetState(PatrolPathBlocked() ? STATE_DYNAMIC_OBSTACLE : STATE_IDLE);
        break;
    case STATE_LOOK_AROUND:
        if (m_StateTimer.HasRunLongerThan(LOOK_AROUND_TIME))
            SetState(STATE_IDLE);
        break;
    default:
        break;
    }
}

// ---- the task operations -----------------------------------------------------------------

void TaskPatrol::Start()
{
    m_ChoiceTimer.Start();
    // Set before the first state because MoveAlong reads it, and after ReadParams because it
    // depends on the flag.
    m_dwMovePolicy = (m_dwFlags & F_USE_WALK) ? MOVE_POLICY_WALK : MOVE_POLICY_PATROL;
    SetState(STATE_IDLE);
}

void TaskPatrol::Pause()
{
    ACTION_TASK::Pause();
    // Entering idle clears the queue and any awaited path, so nothing is left to act on while
    // another task runs.
    SetState(STATE_IDLE);
    m_pBrain->SetFlags(NPC_RUN_WITHOUT_PAUSES, false);
    // The brain's voices have no handle to stop by; the chatter's id stays
    // for the runs' lines.
}

void TaskPatrol::Resume()
{
    // The NPC may have moved during the pause, so the path is taken up from its present place.
    Reposition();
    SetState(STATE_IDLE);
}

void TaskPatrol::Stop()
{
    ACTION_TASK::Stop();
    // Both flags live in the brain and would outlast the task if they were not cleared here.
    if (m_dwFlags & F_LIMITED)
        SetLimitedFollow(false);
    m_pBrain->SetFlags(NPC_RUN_WITHOUT_PAUSES, false);
}

void TaskPatrol::OnAcceptPath(Path* path)
{
    // The way to an anchor is the action queue's alone: the task's own path
    // stays the patrol path, which the round goes on along afterwards.
    if (IsScheduleRunning()) {
        SetActionPath(path, false);
        return;
    }
    // An answer that was not asked for, or came too late, is noted and not held.
    if (!(m_dwFlags & F_AWAITS_PATH)) {
        m_dwFlags |= F_UNEXPECTED_PATH;
        return;
    }
    // Held before the null test, so a refused request also lets go of the previous approach path.
    HoldPath(m_pArrivePath, path);
    if (!path) {
        // The failure hold is started before idle, so the next choice does not ask for the same
        // path at once.
        m_ArriveFailureTimer.Start();
        SetState(STATE_IDLE);
        return;
    }
    if (m_iState != STATE_ARRIVE)
        return;
    NPCBrain& npc = *m_pBrain;
    npc.SetActionKind(ACTION_KIND_MOVE);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_FIRE, m_dwFirePolicy);
    // Alone, the NPC runs if the path's ends lie more than 50 apart and walks otherwise. With a
    // valid commander it runs to catch up; with one who is no longer valid the pace stays as it
    // was.
    if (!m_pCommander)
        npc.SetPolicy(POLICY_KIND_MOVE, LevelDistance(path->GetStartPoint(), path->GetEndPoint()) > ARRIVE_RUN_SPAN
                                            ? MOVE_POLICY_RUN
                                            : MOVE_POLICY_WALK);
    else if (IsCommanderValid())
        npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
    npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    if (m_dwFlags & F_LIMITED)
        SetLimitedFollow(false);
    npc.SetPath(m_pArrivePath);
}

void TaskPatrol::OnFinishMovement(int32_t stamp)
{
    if (IsScheduleRunning())
        ACTION_TASK::OnFinishMovement(stamp);
    switch (m_iState) {
    case STATE_PATROL_PATH:
        // The end mark makes the repeated entry restart the path, which is how the round
        // continues.
        m_cPathEnd = 1;
        SetState(STATE_PATROL_PATH);
        break;
    case STATE_ARRIVE:
        // The approach leaves the NPC near the patrol path, so the path is matched to its place
        // before idle chooses.
        Reposition();
        SetState(STATE_IDLE);
        // Releases a commander who was waiting for this follower.
        if (TaskPatrol* commander = CommanderTask())
            commander->NotifyCommander(1);
        break;
    case STATE_DYNAMIC_OBSTACLE:
    case STATE_ACTOR_OBSTACLE:
        Reposition();
        if (m_pCommander) {
            // A follower chooses at once rather than standing idle until the next timed choice,
            // because its commander may have moved on during the detour. An NPC alone simply goes
            // back to its path.
            SetState(STATE_IDLE);
            const int32_t next = ChooseState();
            if (next != m_iState)
                SetState(next);
        } else {
            SetState(STATE_PATROL_PATH);
        }
        break;
    default:
        break;
    }
}

void TaskPatrol::OnPathBlocked()
{
    if (IsScheduleRunning()) {
        ACTION_TASK::OnPathBlocked();
        return;
    }
    // Counts before comparing, so the tolerated number of reports passes and the next one gives
    // up. Reports in other states are not counted.
    if (m_iState == STATE_ARRIVE && ++m_dwBlockedCount > BLOCKED_REPORTS_TOLERATED)
        SetState(STATE_IDLE);
}

void TaskPatrol::OnPathDynamicObstacle()
{
    // An obstacle met on a detour is ignored here, leaving the detour to finish or time out. From
    // the remaining states the NPC goes idle and decides anew.
    if (m_iState == STATE_PATROL_PATH)
        SetState(STATE_DYNAMIC_OBSTACLE);
    else if (m_iState != STATE_DYNAMIC_OBSTACLE)
        SetState(STATE_IDLE);
}

void TaskPatrol::OnRepath()
{
    // The base class limits how often this may happen; the attempt is marked even if the state
    // then rules out a detour.
    if (!CanRepath())
        return;
    MarkRepath();
    if (m_iState == STATE_PATROL_PATH)
        SetState(STATE_ACTOR_OBSTACLE);
}

void TaskPatrol::OnNoticeAnchorPoint(void* anchorPoint)
{
    // The pointer must be an AIAnchorPoint. A sighting still being timed is not replaced, so the
    // first anchor noticed stays the one on the way until it expires.
    auto* point = static_cast<AIAnchorPoint*>(anchorPoint);
    const Anchor* anchor = point ? point->GetAnchor() : nullptr;
    if (m_iState == STATE_USE_ANCHOR || !anchor || !(anchor->GetFlags() & ANCHOR_CAN_USE_IN_PATROL) ||
        m_AnchorSeenTimer.IsRunning())
        return;
    m_pAnchorOnWay = point;
    m_AnchorSeenTimer.Start();
}

void TaskPatrol::OnForgetActor(void* object)
{
    // A commander whose brain leaves is forgotten: the follower goes on alone.
    if (!object || !m_pCommander)
        return;
    // The same commander may be reported as actor, brain or game entity. Their addresses can
    // differ, so each is compared.
    if (object == static_cast<void*>(m_pCommander) || object == static_cast<void*>(CommanderBrain()) ||
        object == static_cast<void*>(m_pCommander->GetGameEntity()))
        m_pCommander = nullptr;
}

bool TaskPatrol::CanGoAside(void* actor)
{
    // Says whether this NPC will make way for the asker, which must be passed as an AIActor.
    // Patrolling partners do not push each other aside, a detour is not interrupted, and a
    // follower keeps its place while on the path, following or at an anchor. Anyone else gets a
    // yes.
    auto* asker = static_cast<AIActor*>(actor);
    auto* askerBrain = dynamic_cast<NPCBrain*>(asker);
    const TaskPatrol* askerPatrol =
        askerBrain && !askerBrain->GetTasks().IsEmpty() && askerBrain->GetTasks().GetTop().type == TASK_PATROL
            ? dynamic_cast<const TaskPatrol*>(askerBrain->GetTopTask())
            : nullptr;
    if (asker && asker == m_pCommander && askerPatrol)
        return false;
    if (askerPatrol && askerPatrol->GetCommander() == static_cast<AIActor*>(m_pBrain))
        return false;
    if (m_iState == STATE_DYNAMIC_OBSTACLE)
        return false;
    if (CommanderTask() &&
        (m_iState == STATE_PATROL_PATH || m_iState == STATE_FOLLOW_COMMANDER || m_iState == STATE_USE_ANCHOR))
        return false;
    return true;
}

void TaskPatrol::OnChangedAttention()
{
    // The alarm interrupts walking the path alone; an approach or a detour carries on.
    if (m_pBrain->GetAttention() == ATTENTION_ALARM && m_iState == STATE_PATROL_PATH)
        SetState(STATE_LOOK_AROUND);
}

int32_t TaskPatrol::GetDefaultAttention() const
{
    return (m_dwFlags & F_RELAX) ? ATTENTION_RELAX : ACTION_TASK::GetDefaultAttention();
}

void TaskPatrol::Fail()
{
    // A failure does not end the patrol: it drops to idle and chooses again.
    SetState(STATE_IDLE);
}

void TaskPatrol::OnActionScheduleOver(int32_t kind, int32_t, int32_t)
{
    // When the anchor actions are over, idle leads back to the path or the commander.
    if (kind == ACTION_SCHEDULE_OVER)
        SetState(STATE_IDLE);
}

int32_t TaskPatrol::GetSize() const
{
    // Adds the bytes this class has beyond its base to whatever the base reports, so new fields
    // are counted without a change here.
    return ACTION_TASK::GetSize() + static_cast<int32_t>(sizeof(TaskPatrol) - sizeof(ACTION_TASK));
}

// ---- saving --------------------------------------------------------------------------------

bool TaskPatrol::Serialize(ArchiveStream& stream)
{
    // The same sequence both writes and reads, so the order of the fields is the save format. New
    // fields belong at the end under a higher version, as the later groups show.
    return ACTION_TASK::Serialize(stream) && stream.Section(PATROL_VERSION, [this](Archive& a) {
        a.CheckPoint(PATROL_CHECK_POINT);
        // A save written before held a plain entity reference to the game actor.
        if (a.IsWriting())
            WriteBrainRef(a, m_pCommander);
        else
            ReadBrainRefOrOlder(a, &m_pCommander);
        a.Value(m_vFormationOffset);
        a.Value(m_fFormationDistance);
        // The callback takes the loaded path through HoldPath, so the task gets its own hold on it
        // just as it does in play.
        SerializeHeldPath(a, m_pArrivePath, [this](Path* path) { HoldPath(m_pArrivePath, path); });
        a.Value(m_ChoiceTimer);
        a.Value(m_PaceTimer);
        a.ValueAs<char>(m_cPathEnd);
        a.Value(m_fWaitPause);
        a.Value(m_fWaitInterval);
        // A value of -1 is accepted as well, for a task that has no state yet.
        a.Value(m_iState);
        // A state the task does not have fails the load.
        a.Check(m_iState >= -1 && m_iState < STATE_COUNT, "Bad patrol state");
        a.Value(m_dwFlags);
        a.Value(m_dwMovePolicy);
        a.Value(m_fAnchorRadius);
        a.Value(m_AnchorSeenTimer);
        a.Value(m_AnchorUsedTimer);
        SerializeAnchorPointRefOrOlder(a, m_pLastAnchor);
        SerializeAnchorPointRefOrOlder(a, m_pAnchorOnWay);
        a.Value(m_ArriveFailureTimer);
        a.Value(m_WaitRequestTimer);
        SerializeHeldPath(a, m_pBypassPath, [this](Path* path) { HoldPath(m_pBypassPath, path); });
        a.Value(m_dwBlockedCount);
        a.SetFieldVersion(0x1001);
        a.Value(m_fBypassTimeLimit);
        a.Value(m_dwFirePolicy);
        a.SetFieldVersion(0x1002);
        a.Value(m_VoiceTimer);
        a.Value(m_fVoiceInterval);
        a.Value(m_fVoiceChance);
        // A voice id from an earlier session means nothing after loading, so it is reset.
        if (a.IsReading())
            m_iVoiceId = -1;
    });
}

// ---- debug ---------------------------------------------------------------------------

void TaskPatrol::Dump(DebugOverlay& overlay) const
{
    ACTION_TASK::Dump(overlay);
    // The rest reads the brain, so it needs one, and an inactive task has nothing current to show.
    if (!IsActive() || !m_pBrain)
        return;
    static const char* const GROUP = "TaskPatrol";
    constexpr uint32_t BLACK = 0xFF000000u;
    constexpr uint32_t GREEN = 0xFF00FF00u;
    constexpr uint32_t YELLOW = 0xFFFFFF00u;
    constexpr uint32_t CYAN = 0xFF00FFFFu;
    const auto add = [&](const char* text) { overlay.AddText(GROUP, text, BLACK); };
    char line[160];
    add("TaskPatrol is active");
    add(m_pBrain->GetName());
    add(StateName(m_iState));
    if (m_iState == STATE_DYNAMIC_OBSTACLE)
        std::snprintf(line, sizeof line, "time: %f (%f)", static_cast<double>(m_StateTimer.Elapsed()),
                      static_cast<double>(m_fBypassTimeLimit));
    else
        std::snprintf(line, sizeof line, "time: %f", static_cast<double>(m_StateTimer.Elapsed()));
    add(line);
    // Raises the lines above the ground so that they stay visible.
    const Vec3 lift{0.0f, 4.0f, 0.0f};
    const Vec3 head = m_pBrain->BaseNPC::GetPosition() + lift;
    if ((m_dwFlags & F_ANCHORS) && (m_dwFlags & F_ANCHORS_GIVEN)) {
        add("Can use anchor");
        std::snprintf(line, sizeof line, "last use anchor time: %f", static_cast<double>(m_AnchorUsedTimer.Elapsed()));
        add(line);
        std::snprintf(line, sizeof line, "anchor on way time: %f", static_cast<double>(m_AnchorSeenTimer.Elapsed()));
        add(line);
        // Green leads to the anchor last noticed and yellow to the one last used.
        if (m_pAnchorOnWay)
            DebugDrawLine(head, m_pAnchorOnWay->GetPosition() + lift, GREEN);
        if (m_pLastAnchor)
            DebugDrawLine(head, m_pLastAnchor->GetPosition() + lift, YELLOW);
    }
    const bool valid = IsCommanderValid();
    if (m_pCommander) {
        add("Has commander");
        if (valid)
            add("Commander is valid");
    }
    if (m_dwFlags & F_SOUNDS) {
        std::snprintf(line, sizeof line, "Patrol voice: %f(%f) %s", static_cast<double>(m_VoiceTimer.Elapsed()),
                      static_cast<double>(m_VoiceTimer.m_fDuration), "");
        add(line);
    }
    // Runs the same tests as ChooseState, so the text helps explain which state comes next. The
    // tests are made afresh here and may differ from those at the last timed choice.
    if (valid) {
        if (NeedArrive(FormationPoint(), true))
            add("Need to arrive commander's position");
        if (m_dwFlags & F_CHAIN)
            add("Chain patrolling");
        if (CommanderTooFar())
            add("Commander is too far");
        if (CorrectContinuePlace())
            add("Is correct continue place");
        add("Need to follow commander");
    } else {
        const Path* path = GetPath();
        if (path && NeedArrive(path->GetCurrentPoint(), false))
            add("Need to arrive point");
        add("Need to patrol path");
    }
    // Shows the place the follower is heading for and a line from it to the NPC, which makes a
    // lagging follower easy to spot.
    if (m_iState == STATE_FOLLOW_COMMANDER && valid) {
        const Vec3 formation = FormationPoint();
        DebugDrawSphere(formation, YELLOW, 2.0f);
        DebugDrawLine(formation + lift, m_pBrain->BaseNPC::GetPosition(), CYAN);
    }
}

}  // namespace Vask
