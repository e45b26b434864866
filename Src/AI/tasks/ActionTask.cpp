/*
 * Runs an NPC's queue of actions one at a time: walking a path, playing an animation, being
 * placed, turning or using an anchor. AddAction appends; Update moves the front action into
 * m_Current, sets it up, waits for a path where one is needed, and watches for its end.
 * EndCurrentAction undoes the setup and, unless the actions are being cleared, leaves the next one
 * waiting or finishes the schedule. m_dwScheduleFlags holds the state of the schedule and
 * m_Current.flags that of the action, and the two must change together. Anchor points stay
 * reserved from queueing until their action ends or the queue is cleared.
 */
#include "AI/tasks/ActionTask.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/tasks/ActionBuilder.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/navigation/NavArchive.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// Both marks are part of the saved record's layout, as is the order of the fields around them.
constexpr uint8_t ACTION_MARK = 'a';
constexpr uint8_t ACTION_POINT_MARK = 3;
// When a path request is answered and the NPC is nearer to the target than this, the walk counts
// as done, even if no path was found.
constexpr float ACTION_ARRIVED = 2.0f;
// How long an anchor action may go without a successful setup before it ends as refused; until
// then each Update tries again.
constexpr float ACTION_ANCHOR_GRACE = 0.1f;
// Nearer than this to the anchor's use position, AddAnchorActions queues no walk.
constexpr float ACTION_NEAR_USE_POSITION = 3.0f;
constexpr float ACTION_PLACE_TIME = 0.035f;
// About 5.6 degrees to either side.
constexpr float ACTION_TURN_TOLERANCE = MATH_PI / 32.0f;
// A teleport that ends nearer than this to the remembered starting place counts as a return to it.
constexpr float ActionCLAIM_NEAR = 1.0f;
constexpr int32_t ACTION_QUEUE_MOST = 4096;
// The actions of one anchor visit at most: walk, place, turn, use.
constexpr size_t ANCHOR_VISIT_ACTIONS = 4;
constexpr int32_t ACTION_POINTS_MOST = 4096;
constexpr int32_t ADD_ACTION_STRING_FAILED = 17;

struct ActionFlagText {
    uint32_t flag;
    const char* code;
};
// Each code ends in a blank so that they can be joined as they are: an animation that stops by
// time gives "can sot ".
constexpr ActionFlagText ActionFLAG_CODES[] = {
    {F_PLAY_CUSTOM_ANIMATION, "can "}, {F_STOP_BY_TIME, "sot "},    {F_STOP_ON_PAUSE, "sop "},
    {F_DEPENDS_PREVIOUS, "dpr "},      {F_FIND_PATH, "fip "},       {F_HAS_TARGET_POINT, "htp "},
    {F_USE_PATH, "upt "},              {F_TELEPORT, "tel "},        {F_USE_ANCHOR, "uan "},
    {F_STOP_ON_SET_DIRECTION, "sod "},
};

// A list of anchor points: the count, then each point; a point the loaded
// level lacks is left out.
void SerializeActionPointList(Archive& a, GrowArray<AIAnchorPoint*>& points)
{
    int32_t count = points.Count();
    a.Value(count);
    if (a.IsReading()) {
        // The count comes from the archive, so it is checked before the list is emptied or the
        // loop runs. After a bad count the list stays as it was.
        if (count < 0 || count > ACTION_POINTS_MOST) {
            a.SetErrorIfNone("Bad count of anchor points");
            return;
        }
        points.Reset();
    }
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        AIAnchorPoint* point = a.IsWriting() ? points[i] : nullptr;
        // The reference is read even if its point cannot be found, because the next entry starts
        // right behind it.
        SerializeAnchorPointRefOrOlder(a, point);
        if (a.IsReading() && point)
            points.Add(point);
    }
}

}  // namespace

// Answers false for a null point, a point without an anchor, or an anchor that gives no waypoint;
// out is to be used only after true. Pause relies on null being allowed, since a released point
// leaves the current action without one.
bool GetAnchorUsePosition(AIAnchorPoint* point, AIManager* manager, Vec3* out)
{
    Anchor* anchor = point ? point->GetAnchor() : nullptr;
    return anchor && anchor->GetWaypoint(point, manager, out);
}

// ---- the action ----------------------------------------------------------------

String Action::GetFlagsText() const
{
    String text;
    for (const ActionFlagText& f : ActionFLAG_CODES)
        if (flags & f.flag)
            text += f.code;
    return text;
}

// Writes and reads with the same calls, so their order is the format. Only one of animation,
// anchor point and target point is stored, chosen by the flags in that order of preference.
bool Action::Serialize(Archive& a)
{
    a.CheckPoint(ACTION_MARK);
    a.Value(startTimer);
    a.Value(notifyTimer);
    a.Value(executeTimer);
    a.Value(time);
    // The flags must come before the branches below, which use them to decide what follows in the
    // record.
    a.ValueAs<int32_t>(flags);
    SerializeNPCActionIn(a, npcAction);
    a.Value(id);
    // Just one branch below fills its field, so the others are emptied first and keep nothing from
    // an earlier use of this object.
    if (a.IsReading()) {
        std::memset(animation, 0, sizeof(animation));
        anchorPoint = nullptr;
    }
    if (flags & F_PLAY_CUSTOM_ANIMATION) {
        String name(a.IsWriting() ? animation : "");
        a.Value(name);
        if (a.IsReading())
            std::snprintf(animation, sizeof(animation), "%s", name.c_str());
    } else if (flags & F_USE_ANCHOR) {
        SerializeAnchorPointRefOrOlder(a, anchorPoint);
    } else {
        a.CheckPoint(ACTION_POINT_MARK);
        a.Value(targetPoint.x);
        a.Value(targetPoint.y);
        a.Value(targetPoint.z);
    }
    uint8_t present = hasAnchorData ? 1 : 0;
    a.Value(present);
    if (a.IsReading()) {
        hasAnchorData = present != 0;
        anchorData = 0;
    }
    if (hasAnchorData) {
        int32_t classId = anchorPoint && anchorPoint->GetAnchor() ? anchorPoint->GetAnchor()->GetType() : 0;
        a.Value(classId);
        // On reading, classId now holds the stored type; one outside the known range fails the
        // load.
        if (a.IsReading() && !a.IsFailed() && (classId < ANCHOR_TYPE_ALERT || classId > ANCHOR_TYPE_ANIMATION)) {
            char text[64];
            std::snprintf(text, sizeof(text), "Can't create anchor dynamic data: classId: 0x%X",
                          static_cast<uint32_t>(classId));
            a.SetErrorIfNone(text);
        }
        a.Value(anchorData);
    }
    return !a.IsFailed();
}

// ---- the action task -------------------------------------------------------------

ACTION_TASK::ACTION_TASK(NPCBrain* brain, int32_t taskId, int32_t typeId) : Task(brain, taskId, typeId)
{
    // Room for one anchor visit (walk, place, turn, use) and for the points
    // it holds, made with the task: a patrol's first visit allocates nothing.
    m_Queue.reserve(ANCHOR_VISIT_ACTIONS);
    m_aReservedPoints.Reserve(RESERVED_POINTS_BLOCK);
}

// The action path is held apart from the task's own path, so it needs its own release.
ACTION_TASK::~ACTION_TASK()
{
    if (m_pActionPath)
        Path::Release(m_pActionPath);
    m_pActionPath = nullptr;
}

AnchorManager* ACTION_TASK::Anchors() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetAnchorManager() : nullptr;
}

// A blocked schedule counts as not running, even with an action active or waiting.
bool ACTION_TASK::IsScheduleRunning() const
{
    return (m_dwScheduleFlags & (F_HAS_ACTIVE_ACTION | F_HAS_WAIT_ACTION)) &&
           !(m_dwScheduleFlags & F_BLOCK_ACTION_SCHEDULE);
}

// Compares addresses and does not look into the point, which may be gone by the time this is
// asked.
bool ACTION_TASK::IsReleased(const AIAnchorPoint* point) const
{
    for (AIAnchorPoint* released : m_aReleasedPoints)
        if (released == point)
            return true;
    return false;
}

void ACTION_TASK::RemoveReserved(AIAnchorPoint* point)
{
    // Runs from the end so that removing an entry does not shift one that is still to be checked.
    // The mark in the anchor manager is not touched; a caller that wants the point freed must
    // clear it as well, as EndCurrentAction does.
    for (int32_t i = m_aReservedPoints.Count() - 1; i >= 0; --i)
        if (m_aReservedPoints[i] == point)
            m_aReservedPoints.RemoveAt(i);
}

// Clears the marks first, because the list is the record of which points this task marked.
void ACTION_TASK::ReleaseReservedPoints()
{
    if (AnchorManager* anchors = Anchors())
        for (AIAnchorPoint* point : m_aReservedPoints)
            anchors->MarkAnchor(point, false);
    m_aReservedPoints.Reset();
}

void ACTION_TASK::Claim(const Vec3& point)
{
    if (AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr)
        manager->ClaimDestination(m_pBrain, point);
}

// Queues a copy of the action and returns 0. Nothing starts here: the next Update that is not
// blocked takes the action up.
int32_t ACTION_TASK::AddAction(const Action& action)
{
    m_Queue.push_back(action);
    // While an action is active no wait flag is needed, since EndCurrentAction sets it when it
    // finds the queue filled. When idle, the NPC's present action is noted in m_SavedNpcAction,
    // again for each action added before the next Update.
    if (!(m_dwScheduleFlags & F_HAS_ACTIVE_ACTION)) {
        m_dwScheduleFlags |= F_HAS_WAIT_ACTION;
        if (m_pBrain)
            m_pBrain->GetAction(m_SavedNpcAction);
    }
    // The point is reserved at queueing time, long before the NPC reaches it. One already in the
    // list is not added twice, so two visits to it share one entry.
    if ((action.flags & F_USE_ANCHOR) && action.anchorPoint) {
        bool reserved = false;
        for (AIAnchorPoint* point : m_aReservedPoints)
            reserved = reserved || point == action.anchorPoint;
        if (!reserved) {
            m_aReservedPoints.Add(action.anchorPoint);
            if (AnchorManager* anchors = Anchors())
                anchors->MarkAnchor(action.anchorPoint, true);
        }
    }
    return 0;
}

// A text that cannot be parsed leaves the queue as it was and gives a nonzero result, where
// AddAction gives 0.
int32_t ACTION_TASK::AddActionString(const char* text)
{
    Action action;
    if (!GetActionBuilder().Parse(text, action, m_pBrain ? m_pBrain->GetManager() : nullptr)) {
        LogMessage("Error: Can't parse string: %s", text ? text : "");
        return ADD_ACTION_STRING_FAILED;
    }
    return AddAction(action);
}

// Queues a whole visit to an anchor: walk, place, turn, use, leaving out the steps that are not
// needed. An NPC in position with nothing reserved gets just the use. One that is too far away, at
// an anchor with a use position and ANCHOR_NEED_TURN, gets all four. False means that nothing was
// queued.
bool ACTION_TASK::AddAnchorActions(AIAnchorPoint* point, int32_t movePolicy)
{
    Anchor* anchor = point ? point->GetAnchor() : nullptr;
    if (!anchor || !m_pBrain)
        return false;
    AIManager* manager = m_pBrain->GetManager();
    uint32_t reason = 0;
    const bool ready = anchor->IsInPosition(point, m_pBrain, manager, &reason);
    // A reserved point means that an earlier visit is still queued or under way. The NPC will then
    // start from somewhere else, so being in position now does not count and the approach is
    // planned anyway.
    const bool anyReserved = m_aReservedPoints.Count() > 0;
    if (!(ready && !anyReserved)) {
        const bool positionError = (reason & ANCHOR_REASON_DISTANCE) != 0;
        const bool directionError = (reason & ANCHOR_REASON_TURN) != 0;
        const bool turn = directionError || (positionError && (anchor->GetFlags() & ANCHOR_NEED_TURN)) || anyReserved;
        Vec3 usePosition;
        const bool hasUsePosition = GetAnchorUsePosition(point, manager, &usePosition);
        Vec3 facing = point->GetFacing();
        // The facing is made level, and a direction that was purely vertical falls back to one
        // along negative z.
        facing.y = 0.0f;
        facing = NormalizedOr(facing, Vec3{0.0f, 0.0f, -1.0f});
        if (positionError || anyReserved) {
            const Vec3 at = m_pBrain->BaseNPC::GetPosition();
            if (!(hasUsePosition && LevelDistance(at, usePosition) < ACTION_NEAR_USE_POSITION)) {
                Action walk;
                const Vec3 to = hasUsePosition ? usePosition : point->GetPosition();
                char text[128];
                // The path token sets the kind, the walking policies and the path flags in one go.
                // A point at 10, 0, 5 becomes "path{10.000000, 0.000000, 5.000000}".
                std::snprintf(text, sizeof(text), "path{%f, %f, %f}", static_cast<double>(to.x),
                              static_cast<double>(to.y), static_cast<double>(to.z));
                GetActionBuilder().Parse(text, walk, manager);
                // Parse replaces the whole action, so the gait and the extra flag must follow it.
                // A movePolicy of -1 keeps the walk that the path token chose.
                if (movePolicy != -1)
                    walk.npcAction.SetPolicy(POLICY_KIND_MOVE, static_cast<uint32_t>(movePolicy));
                walk.flags |= F_SETUP_BODY_PATH;
                AddAction(walk);
            }
            if (hasUsePosition) {
                // Walks end near the use position, and this short step then aims at the point
                // itself. It depends on the walk, so after a failed walk the NPC is not placed.
                // The rotating body policy is chosen when a turn follows.
                Action place(F_TELEPORT | F_STOP_BY_TIME | F_DEPENDS_PREVIOUS | F_HAS_TARGET_POINT);
                place.npcAction.m_iKind = ACTION_KIND_STAND;
                place.npcAction.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
                place.npcAction.SetPolicy(POLICY_KIND_BODY, turn ? BODY_POLICY_SIMPLE_ROTATION
                                                                 : BODY_POLICY_SIMPLE_STANDING);
                place.npcAction.m_vBodyDirection = facing;
                place.targetPoint = point->GetPosition();
                place.time = ACTION_PLACE_TIME;
                AddAction(place);
            }
        }
        if (turn) {
            // Ends when the NPC's heading is within ACTION_TURN_TOLERANCE of the facing, not after
            // a time.
            Action face(F_DEPENDS_PREVIOUS | F_STOP_ON_SET_DIRECTION);
            face.npcAction.m_iKind = ACTION_KIND_STAND;
            face.npcAction.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
            face.npcAction.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
            face.npcAction.m_vBodyDirection = facing;
            AddAction(face);
        }
    }
    // The one step here that carries F_USE_ANCHOR, so adding it is what reserves the point. It has
    // no time of its own: it ends by the anchor's use time, by a pause, or when the task is
    // stopped or cleared.
    Action use(F_STOP_ON_PAUSE | F_DEPENDS_PREVIOUS | F_USE_ANCHOR);
    use.npcAction.m_iKind = ACTION_KIND_STAND;
    use.npcAction.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    use.anchorPoint = point;
    AddAction(use);
    return true;
}

// Looks the point up by its four-character id and leaves the rest to AddAnchorActions; an unknown
// id is logged and queues nothing.
bool ACTION_TASK::AddAnchorActionsByName(uint32_t anchorId, int32_t movePolicy)
{
    AnchorManager* anchors = Anchors();
    AIAnchorPoint* point = anchors ? anchors->FindAnchor(anchorId) : nullptr;
    if (!point) {
        char id[5];
        LogMessage("Error: Can't find anchor <%s>. Actor <%s>", FourCCToString(anchorId, id),
                   m_pBrain ? m_pBrain->GetName() : "");
        return false;
    }
    return AddAnchorActions(point, movePolicy);
}

void ACTION_TASK::ClearActions()
{
    // With nothing queued or active there is nothing to undo. The dirty flag is kept so that a
    // later Pause or Stop can still claim the old place back.
    if (m_Queue.empty() && !(m_dwScheduleFlags & F_HAS_ACTIVE_ACTION)) {
        m_dwScheduleFlags &= F_BLOCK_ACTION_SCHEDULE | F_DIRTY_MOVE;
        return;
    }
    // An action that was active but not yet set up needs no ending: its state goes with the flags
    // below. ACTION_END_CLEARED keeps EndCurrentAction from reporting the end or finishing the
    // schedule.
    m_Queue.clear();
    if ((m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) && (m_dwScheduleFlags & F_ACTION_IS_SETUPED))
        EndCurrentAction(ACTION_END_CLEARED);
    ReleaseReservedPoints();
    // If the NPC's claim was moved, the remembered place is claimed again before the flag that
    // says so is lost. Of the schedule flags just the block survives.
    if (m_dwScheduleFlags & F_DIRTY_MOVE)
        Claim(m_vClaimRelease);
    m_dwScheduleFlags &= F_BLOCK_ACTION_SCHEDULE;
}

void ACTION_TASK::SetActionPath(Path* path, bool alsoTaskPath)
{
    if (alsoTaskPath)
        SetPath(path);
    HoldPath(m_pActionPath, path);
    // A null path is an answer too: the search failed. Marking it as received lets a waiting
    // action end in Update with ACTION_END_NO_PATH, or normally if the NPC is already near the
    // target.
    if (!path) {
        m_dwScheduleFlags |= F_HAS_JUST_RECIEVED_PATH;
    } else if (m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) {
        m_dwScheduleFlags |= F_HAS_JUST_RECIEVED_PATH;
        m_Current.flags &= ~F_PATH_IS_FINDING;
    }
}

void ACTION_TASK::SetBlockSchedule(bool on)
{
    m_dwScheduleFlags = on ? (m_dwScheduleFlags | F_BLOCK_ACTION_SCHEDULE) : (m_dwScheduleFlags & ~F_BLOCK_ACTION_SCHEDULE);
}

void ACTION_TASK::ApplyNPCAction()
{
    m_pBrain->SetAction(m_Current.npcAction);
}

// Makes the front of the queue the current action. It may end that action at once, when it depends
// on a failed one or has lost its anchor; the following one then waits for the next Update.
void ACTION_TASK::NextAction()
{
    m_dwScheduleFlags |= F_HAS_ACTIVE_ACTION;
    // The path flags go as well, so an answer meant for the previous action is not taken for this
    // one's.
    m_dwScheduleFlags &=
        ~(F_ACTION_IS_SETUPED | F_HAS_WAIT_ACTION | F_HAS_JUST_RECIEVED_PATH | F_ACTION_IS_WAITING_FOR_PATH);
    if (m_Queue.empty()) {
        m_dwScheduleFlags &= ~F_HAS_ACTIVE_ACTION;
        return;
    }
    m_Current = m_Queue.front();
    m_Queue.pop_front();
    // A time of -1 stands for the animation's own length. An animation that is not found, or a
    // missing character, gives 0, so the action ends almost at once.
    if ((m_Current.flags & F_PLAY_CUSTOM_ANIMATION) && (m_Current.flags & F_STOP_BY_TIME) && m_Current.time == -1.0f) {
        const NPCCharacter* character = m_pBrain->GetCharacter();
        const int32_t index = character ? character->FindAnimation(m_Current.animation) : -1;
        m_Current.time = index != -1 ? character->GetAnimationLength(index) : 0.0f;
    }
    m_Current.startTimer.Start();
    // The failure mark is not cleared between actions, so one failed walk skips the place, turn
    // and use steps behind it. It goes when the schedule is finished or cleared.
    if ((m_dwScheduleFlags & F_PREV_ACTION_FAILED) && (m_Current.flags & F_DEPENDS_PREVIOUS)) {
        EndCurrentAction(ACTION_END_SKIPPED);
    } else if ((m_Current.flags & F_USE_ANCHOR) && (!m_Current.anchorPoint || IsReleased(m_Current.anchorPoint))) {
        // The pointer is dropped before the ending code runs, which then calls nothing on a point
        // that was taken away.
        m_Current.anchorPoint = nullptr;
        EndCurrentAction(ACTION_END_NO_ANCHOR);
    }
}

// Prepares m_Current and answers how far it got; Update turns the answer into flags. A walk passes
// through twice: the first call has no path and requests one, the second finds the path in the
// action and applies it.
int32_t ACTION_TASK::SetupAction()
{
    Action& action = m_Current;
    if (action.flags & F_FIND_PATH) {
        if (!action.npcAction.GetPath()) {
            RequestPath(action.targetPoint, 0);
            action.flags |= F_PATH_IS_FINDING;
            return ACTION_SETUP_WAIT_PATH;
        }
        ApplyNPCAction();
        if (action.flags & F_SETUP_BODY_PATH)
            m_pBrain->SetFlags(F_PATH_NEEDS_SETUP, true);
        // From here on the place in m_vClaimRelease is not to be claimed back, since the NPC is
        // walking away from it.
        m_dwScheduleFlags &= ~F_DIRTY_MOVE;
        return ACTION_SETUP_DONE;
    }
    // An anchor action leaves the NPC's own action to the anchor's Setup, unless F_DEFAULT_SETUP
    // asks for both. Applied first, it does not overwrite what the anchor sets.
    if (!(action.flags & F_USE_ANCHOR) || (action.flags & F_DEFAULT_SETUP))
        ApplyNPCAction();
    if (action.flags & F_USE_ANCHOR) {
        if (!action.anchorPoint || IsReleased(action.anchorPoint))
            return ACTION_SETUP_NO_POINT;
        Anchor* anchor = action.anchorPoint->GetAnchor();
        // A refusal leaves the action not set up, so Update tries again until ACTION_ANCHOR_GRACE
        // has passed.
        if (!anchor || !anchor->Setup(action.anchorPoint, m_pBrain))
            return ACTION_SETUP_REFUSED;
        Vec3 usePosition;
        // A preceding place step has already noted where the NPC came from, and that note must not
        // be overwritten; hence the test of the dirty flag.
        if (GetAnchorUsePosition(action.anchorPoint, m_pBrain->GetManager(), &usePosition) &&
            !(m_dwScheduleFlags & F_DIRTY_MOVE)) {
            m_vClaimRelease = usePosition;
            m_vClaimPoint = m_pBrain->BaseNPC::GetPosition();
            m_dwScheduleFlags |= F_DIRTY_MOVE;
        }
        return ACTION_SETUP_DONE;
    }
    if (action.flags & F_PLAY_CUSTOM_ANIMATION)
        m_pBrain->StartCustomAnimation(action.animation, 0);
    if (action.flags & F_TELEPORT) {
        if (m_pBrain->TestState(TEST_CUSTOM_ANIMATION))
            m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
        m_vClaimPoint = action.targetPoint;
        // The first teleport notes where the NPC stood, so that place can be claimed again later.
        // Going from 0, 0, 0 to 5, 0, 0 sets the flag; a second one to 0.5, 0, 0 lies 0.5 from the
        // start, under ACTION_CLAIM_NEAR's value of 1, and clears it.
        if (!(m_dwScheduleFlags & F_DIRTY_MOVE)) {
            m_vClaimRelease = m_pBrain->BaseNPC::GetPosition();
            m_dwScheduleFlags |= F_DIRTY_MOVE;
        } else if (Distance(m_vClaimPoint, m_vClaimRelease) < ActionCLAIM_NEAR) {
            m_dwScheduleFlags &= ~F_DIRTY_MOVE;
        }
        Claim(m_vClaimPoint);
    }
    return ACTION_SETUP_DONE;
}

void ACTION_TASK::StandAfterAction()
{
    m_pBrain->SetActionKind(ACTION_KIND_STAND);
    m_pBrain->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
}

void ACTION_TASK::FinishSchedule(bool failedBefore)
{
    // The state is reset before OnActionScheduleOver is called, so actions added by that call
    // start a new schedule and are not wiped.
    m_dwScheduleFlags = 0;
    StandAfterAction();
    m_Current.flags &= ~0x7Cu;
    ReleaseReservedPoints();
    m_aReleasedPoints.Reset();
    // The second argument is 1 if no action of the schedule failed and 0 otherwise.
    OnActionScheduleOver(ACTION_SCHEDULE_OVER, failedBefore ? 0 : 1, 0);
}

// The one way out for an action. What setup did is undone only if setup took place; the anchor
// point is given free either way. The end is then reported, and the queue decides whether the
// schedule goes on.
void ACTION_TASK::EndCurrentAction(int32_t reason)
{
    m_iLastEndReason = reason;
    // Cleared this early so that an AddAction made from the report below sees an idle schedule and
    // marks its action as waiting.
    m_dwScheduleFlags &= ~F_HAS_ACTIVE_ACTION;
    if (reason != ACTION_END_NORMAL)
        m_dwScheduleFlags |= F_PREV_ACTION_FAILED;
    const bool setUp = (m_dwScheduleFlags & F_ACTION_IS_SETUPED) != 0;
    Action& action = m_Current;
    if (setUp) {
        // Each round sends one end event; the limit of four keeps an NPC that goes on smoking from
        // holding up the loop forever.
        for (int guard = 0; guard < 4 && m_pBrain->TestState(TEST_SMOKING); ++guard)
            m_pBrain->StartEvent(EVENT_SMOKE_END);
        // An anchor point taken away under a set-up action: the anchor is
        // not called with a missing point.
        if ((action.flags & F_USE_ANCHOR) && action.anchorPoint && action.anchorPoint->GetAnchor())
            action.anchorPoint->GetAnchor()->Stop(action.anchorPoint, m_pBrain);
        // The NPC was walking, so it is put back to standing; otherwise the walking policies would
        // outlast the action.
        if (action.flags & (F_PATH_IS_FOUNDED | F_USE_PATH)) {
            StandAfterAction();
            m_pBrain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        }
    }
    if ((action.flags & F_USE_ANCHOR) && action.anchorPoint) {
        if (AnchorManager* anchors = Anchors())
            anchors->MarkAnchor(action.anchorPoint, false);
        Vec3 usePosition;
        // The NPC is at the anchor, so its use position becomes the claimed place and there is
        // nothing left to restore.
        if ((m_dwScheduleFlags & F_DIRTY_MOVE) && setUp &&
            GetAnchorUsePosition(action.anchorPoint, m_pBrain->GetManager(), &usePosition)) {
            Claim(usePosition);
            m_dwScheduleFlags &= ~F_DIRTY_MOVE;
        }
        RemoveReserved(action.anchorPoint);
    }
    m_dwScheduleFlags &= ~F_ACTION_IS_SETUPED;
    if (reason == ACTION_END_CLEARED)
        return;
    // Read before the report, because code called from there may change the flags.
    const bool failedBefore = (m_dwScheduleFlags & F_PREV_ACTION_FAILED) != 0;
    OnActionScheduleOver(ACTION_OVER, action.id, 0);
    // Tested after the report: an action added during it keeps this schedule going, and
    // FinishSchedule waits until that one has ended too.
    if (!m_Queue.empty())
        m_dwScheduleFlags |= F_HAS_WAIT_ACTION;
    else
        FinishSchedule(failedBefore);
}

// One step of the schedule, called again and again. It starts at most one action per call, sets it
// up, takes in a path answer, serves the anchor's timers and then checks whether the action is
// over. Each branch that ends the action must return or be the last one, since m_Current is no
// longer active afterwards.
void ACTION_TASK::Update()
{
    ++m_iCallDepth;
    // The destructor lowers the depth again on each of the many returns below.
    struct Depth {
        int32_t& depth;
        ~Depth() { --depth; }
    } depth{m_iCallDepth};

    // Loading restores the list of points but not their marks, so the first Update sets them. It
    // does so before the block test, and a blocked task holds its points too.
    if (m_bMarkReserved) {
        m_bMarkReserved = false;
        if (AnchorManager* anchors = Anchors())
            for (AIAnchorPoint* point : m_aReservedPoints)
                anchors->MarkAnchor(point, true);
    }
    if (m_dwScheduleFlags & F_BLOCK_ACTION_SCHEDULE)
        return;
    if (m_dwScheduleFlags & F_HAS_WAIT_ACTION)
        NextAction();
    if (!(m_dwScheduleFlags & F_HAS_ACTIVE_ACTION))
        return;
    Action& action = m_Current;
    if (!(m_dwScheduleFlags & F_ACTION_IS_SETUPED)) {
        // Setup is not repeated while a path is being searched, or each Update would send another
        // request.
        if (!(m_dwScheduleFlags & F_ACTION_IS_WAITING_FOR_PATH) && !(action.flags & F_PATH_IS_FINDING)) {
            const int32_t r = SetupAction();
            if (r == ACTION_SETUP_DONE) {
                m_dwScheduleFlags |= F_ACTION_IS_SETUPED;
                if (action.flags & F_USE_ANCHOR) {
                    if (!action.anchorPoint) {
                        EndCurrentAction(ACTION_END_NO_ANCHOR);
                        return;
                    }
                    Anchor* anchor = action.anchorPoint->GetAnchor();
                    // The timers start at setup, not when the action was taken up, so the anchor's
                    // delays do not include the time spent being refused.
                    if (anchor && (anchor->GetFlags() & ANCHOR_EXECUTE))
                        action.executeTimer.Start();
                    if (anchor && (anchor->GetFlags() & ANCHOR_NOTIFY))
                        action.notifyTimer.Start();
                    if (anchor) {
                        action.anchorData = anchor->CreateDynamicData(action.anchorPoint, m_pBrain);
                        action.hasAnchorData = true;
                    }
                }
            } else if (r == ACTION_SETUP_WAIT_PATH) {
                m_dwScheduleFlags |= F_ACTION_IS_WAITING_FOR_PATH;
            }
        }
        // A separate test and not an else: an answer that comes in during RequestPath is used
        // within this same Update.
        if ((m_dwScheduleFlags & F_ACTION_IS_WAITING_FOR_PATH) && (m_dwScheduleFlags & F_HAS_JUST_RECIEVED_PATH)) {
            m_dwScheduleFlags &= ~(F_ACTION_IS_WAITING_FOR_PATH | F_HAS_JUST_RECIEVED_PATH);
            // Checked before the path, so an NPC that is already there succeeds even when the
            // search found nothing.
            if (LevelDistance(m_pBrain->BaseNPC::GetPosition(), action.targetPoint) < ACTION_ARRIVED) {
                EndCurrentAction(ACTION_END_NORMAL);
                return;
            }
            if (!m_pActionPath) {
                EndCurrentAction(ACTION_END_NO_PATH);
                return;
            }
            action.flags &= ~F_PATH_IS_FINDING;
            // With the path in place, the second SetupAction takes the branch that applies it. If
            // it asked for a path again, the action would ends here instead of searching without
            // end.
            action.npcAction.SetPath(m_pActionPath);
            const int32_t r = SetupAction();
            if (r == ACTION_SETUP_DONE) {
                m_dwScheduleFlags |= F_ACTION_IS_SETUPED;
                action.flags |= F_PATH_IS_FOUNDED;
            } else if (r == ACTION_SETUP_WAIT_PATH) {
                EndCurrentAction(ACTION_END_NO_PATH);
                return;
            }
        }
    }
    if (action.flags & F_USE_ANCHOR) {
        if (!(m_dwScheduleFlags & F_ACTION_IS_SETUPED)) {
            // The start timer has run since the action was taken up, so this covers all attempts
            // together.
            if (action.startTimer.HasRunLongerThan(ACTION_ANCHOR_GRACE))
                EndCurrentAction(ACTION_END_ANCHOR_REFUSED);
            return;
        }
        AIAnchorPoint* point = action.anchorPoint;
        Anchor* anchor = point ? point->GetAnchor() : nullptr;
        if (!anchor) {
            // The point was taken away after the action was set up.
            EndCurrentAction(ACTION_END_NO_ANCHOR);
            return;
        }
        const uint32_t anchorFlags = anchor->GetFlags();
        // Happens once per action, because the timer is stopped afterwards. A delay of 0 or less
        // means that the anchor is not executed at all.
        if ((anchorFlags & ANCHOR_EXECUTE) && action.executeTimer.IsRunning()) {
            const float delay = (anchorFlags & ANCHOR_DYNAMIC_EXECUTE_TIME) ? anchor->GetDynamicExecuteTime(point, m_pBrain)
                                                                             : anchor->GetExecuteTime();
            if (delay > 0.0f && action.executeTimer.HasRunLongerThan(delay)) {
                anchor->Execute(point, m_pBrain);
                action.executeTimer.Stop();
            }
        }
        // Repeats, because the timer is started again: an interval of 2 notifies at about 2, 4 and
        // 6. The anchor is also told how long the whole action has run.
        if ((anchorFlags & ANCHOR_NOTIFY) && action.notifyTimer.IsRunning()) {
            const float interval = (anchorFlags & ANCHOR_DYNAMIC_NOTIFY_TIME)
                                       ? anchor->GetDynamicNotifyInterval(point, m_pBrain, action.anchorData)
                                       : anchor->GetNotifyInterval();
            if (interval > 0.0f && action.notifyTimer.HasRunLongerThan(interval)) {
                anchor->Notify(point, m_pBrain, action.startTimer.Elapsed(), action.anchorData);
                action.notifyTimer.Start();
            }
        }
        // Without this flag an anchor sets no limit of its own, and the action lasts until
        // something else ends it.
        if (anchorFlags & ANCHOR_CONCRETE_USE_TIME) {
            const float useTime = (anchorFlags & ANCHOR_DYNAMIC_USE_TIME) ? anchor->GetDynamicUseTime(point, m_pBrain)
                                                                          : anchor->GetUseTime();
            if (action.startTimer.HasRunLongerThan(useTime)) {
                EndCurrentAction(ACTION_END_NORMAL);
                return;
            }
        }
    }
    if (!(m_dwScheduleFlags & F_ACTION_IS_SETUPED))
        return;
    // Time takes precedence: an action with both flags is not checked for its direction. The timer
    // includes the time before setup, but a time that runs out earlier takes effect only once the
    // action is set up.
    if (action.flags & F_STOP_BY_TIME) {
        if (action.startTimer.HasRunLongerThan(action.time))
            EndCurrentAction(ACTION_END_NORMAL);
    } else if (action.flags & F_STOP_ON_SET_DIRECTION) {
        const Vec3& d = action.npcAction.m_vBodyDirection;
        const float wanted = HeadingOfDirection(d);
        if (std::fabs(AngleDistance(wanted, m_pBrain->GetHeading())) < ACTION_TURN_TOLERANCE)
            EndCurrentAction(ACTION_END_NORMAL);
    }
}

// Leaves the claims in order for whatever runs meanwhile. An action with F_STOP_ON_PAUSE ends as a
// success; another one stays current and is set up again by Resume.
void ACTION_TASK::Pause()
{
    if (m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) {
        if (m_Current.flags & F_STOP_ON_PAUSE) {
            EndCurrentAction(ACTION_END_NORMAL);
        } else {
            Vec3 usePosition;
            // At an anchor the NPC stays, so its use position is claimed; after a teleport the
            // place it came from is claimed again.
            if ((m_Current.flags & F_USE_ANCHOR) &&
                GetAnchorUsePosition(m_Current.anchorPoint, m_pBrain->GetManager(), &usePosition)) {
                Claim(usePosition);
                m_dwScheduleFlags &= ~F_DIRTY_MOVE;
            } else if ((m_Current.flags & F_TELEPORT) && (m_dwScheduleFlags & F_DIRTY_MOVE)) {
                Claim(m_vClaimRelease);
                m_dwScheduleFlags &= ~F_DIRTY_MOVE;
            }
        }
    }
    // Catches a moved claim that the branches above did not settle, such as one left by an earlier
    // action.
    if (m_dwScheduleFlags & F_DIRTY_MOVE) {
        Claim(m_vClaimRelease);
        m_dwScheduleFlags &= ~F_DIRTY_MOVE;
    }
}

void ACTION_TASK::Resume()
{
    if (!(m_dwScheduleFlags & F_HAS_ACTIVE_ACTION))
        return;
    // Makes the next Update run SetupAction again, since the NPC's action may have been changed
    // during the pause.
    m_dwScheduleFlags &= ~F_ACTION_IS_SETUPED;
    if (m_Current.flags & F_USE_PATH) {
        // The old path began where the NPC stood before the pause. Without it, setup requests a
        // new one to the same target.
        m_Current.flags &= ~(F_PATH_IS_FOUNDED | F_PATH_IS_FINDING);
        m_Current.npcAction.SetPath(nullptr);
    }
}

// Ends the current action as a success but does not empty the queue; ClearActions does that.
void ACTION_TASK::Stop()
{
    if (m_dwScheduleFlags & F_HAS_ACTIVE_ACTION)
        EndCurrentAction(ACTION_END_NORMAL);
    if (m_dwScheduleFlags & F_DIRTY_MOVE) {
        Claim(m_vClaimRelease);
        m_dwScheduleFlags &= ~F_DIRTY_MOVE;
    }
}

// Tells the anchor of a set-up action that its use failed. The action itself is not ended here.
void ACTION_TASK::StopPaused()
{
    const uint32_t wanted = F_HAS_ACTIVE_ACTION | F_ACTION_IS_SETUPED;
    if ((m_dwScheduleFlags & wanted) == wanted && (m_Current.flags & F_USE_ANCHOR) && m_Current.anchorPoint &&
        m_Current.anchorPoint->GetAnchor())
        m_Current.anchorPoint->GetAnchor()->Fail(m_Current.anchorPoint, m_pBrain);
}

void ACTION_TASK::OnAcceptPath(Path* path)
{
    SetPath(path);
    // With no action active there is nobody waiting, so the answer is not marked as received.
    if (m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) {
        m_dwScheduleFlags |= F_HAS_JUST_RECIEVED_PATH;
        m_Current.flags &= ~F_PATH_IS_FINDING;
    }
}

void ACTION_TASK::OnFinishMovement(int32_t)
{
    // The end of a movement counts only for a path that was found and is not being replaced. While
    // OnRepath's request is open, the old path's end would otherwise finish the action too early.
    if ((m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) && (m_Current.flags & ACTION_PATH_FLAGS) &&
        (m_Current.flags & F_PATH_IS_FOUNDED) && !(m_Current.flags & F_PATH_IS_FINDING))
        EndCurrentAction(ACTION_END_NORMAL);
}

void ACTION_TASK::OnDie()
{
    const uint32_t wanted = F_HAS_ACTIVE_ACTION | F_ACTION_IS_SETUPED;
    if ((m_dwScheduleFlags & wanted) == wanted && (m_Current.flags & F_USE_ANCHOR) && m_Current.anchorPoint &&
        m_Current.anchorPoint->GetAnchor())
        m_Current.anchorPoint->GetAnchor()->OnDie(m_Current.anchorPoint, m_pBrain);
}

// Puts the walk back into its waiting state, so that Update handles the new path like the first
// one.
void ACTION_TASK::OnRepath()
{
    if (!CanRepath())
        return;
    MarkRepath();
    if ((m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) && (m_Current.flags & ACTION_PATH_FLAGS) &&
        m_Current.npcAction.GetPath()) {
        // The flags are changed before Replan, because an answer given during that call changes
        // them as well and must not be overwritten.
        m_dwScheduleFlags &= ~F_ACTION_IS_SETUPED;
        m_dwScheduleFlags |= F_ACTION_IS_WAITING_FOR_PATH;
        m_Current.flags &= ~F_PATH_IS_FOUNDED;
        m_Current.flags |= F_PATH_IS_FINDING;
        Replan(m_Current.npcAction.GetPath(), 0);
    }
}

// Queued actions keep their pointers to the point. Noting it as released is what lets NextAction
// and SetupAction recognise them later; the current action loses its pointer at once, and Update
// then ends it without calling the anchor.
void ACTION_TASK::OnAnchorPointReleased(void* anchorPoint)
{
    auto* point = static_cast<AIAnchorPoint*>(anchorPoint);
    RemoveReserved(point);
    if ((m_dwScheduleFlags & F_HAS_ACTIVE_ACTION) && (m_Current.flags & F_USE_ANCHOR) && m_Current.anchorPoint == point)
        m_Current.anchorPoint = nullptr;
    m_aReleasedPoints.Add(point);
}

// Answers whether the NPC is using this anchor point now; a null object asks about whichever point
// the action has. An action still being set up does not count.
bool ACTION_TASK::IsTarget(const void* object) const
{
    if (m_dwScheduleFlags & F_BLOCK_ACTION_SCHEDULE)
        return false;
    const uint32_t wanted = F_HAS_ACTIVE_ACTION | F_ACTION_IS_SETUPED;
    return (m_dwScheduleFlags & wanted) == wanted && (m_Current.flags & F_USE_ANCHOR) &&
           (!object || object == m_Current.anchorPoint);
}

int32_t ACTION_TASK::GetSize() const
{
    // An estimate in bytes: queued actions by their number, the two point lists by their capacity
    // at 8 bytes a pointer. Capacities of 8 and 0 add 64.
    return Task::GetSize() + static_cast<int32_t>(sizeof(ACTION_TASK) - sizeof(Task)) +
           static_cast<int32_t>(m_Queue.size() * sizeof(Action)) +
           8 * (m_aReservedPoints.Capacity() + m_aReleasedPoints.Capacity());
}

// ---- saving ------------------------------------------------------------------------

bool ACTION_TASK::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(ACTION_TASK_VERSION, [this](Archive& a) { SerializeQueue(a); });
}

// Reads and writes with one sequence of calls, so their order is the format and a new field may
// not be put in between.
void ACTION_TASK::SerializeQueue(Archive& a)
{
    // A record without a queue (never written by this game) keeps the task's.
    uint8_t present = 1;
    a.Value(present);
    if (a.IsFailed() || present == 0)
        return;
    if (a.IsReading())
        m_Queue.clear();
    uint32_t count = static_cast<uint32_t>(m_Queue.size());
    a.Value(count);
    // Checked before the loop, which does not run once the archive has failed.
    a.Check(count <= static_cast<uint32_t>(ACTION_QUEUE_MOST), "Bad count of actions");
    if (a.IsWriting()) {
        for (Action& action : m_Queue)
            action.Serialize(a);
    } else {
        for (uint32_t i = 0; i < count && !a.IsFailed(); ++i) {
            Action action;
            if (action.Serialize(a))
                m_Queue.push_back(action);
        }
    }
    // Stored even when no action is active; the schedule flags after it tell whether it counts.
    m_Current.Serialize(a);
    a.ValueAs<int32_t>(m_dwScheduleFlags);
    // A timer and an anchor point the record still carries, always unset.
    a.Unused(AITimer());
    AIAnchorPoint* unusedPoint = nullptr;
    SerializeAnchorPointRefOrOlder(a, unusedPoint);
    SerializeActionPointList(a, m_aReservedPoints);
    // Only noted here: Update sets the marks on its first run.
    if (a.IsReading())
        m_bMarkReserved = m_aReservedPoints.Count() > 0;
    SerializeHeldPath(a, m_pActionPath, [this](Path* path) { HoldPath(m_pActionPath, path); });
    SerializeActionPointList(a, m_aReleasedPoints);
    SerializeNPCActionIn(a, m_SavedNpcAction);
    a.CheckByteCount();
    // Gives both places a sensible value, the NPC's own position, before the archive is asked for
    // them.
    if (a.IsReading() && m_pBrain) {
        m_vClaimRelease = m_pBrain->BaseNPC::GetPosition();
        m_vClaimPoint = m_vClaimRelease;
    }
    a.Value(m_vClaimRelease);
    a.Value(m_vClaimPoint);
}

// ---- debug ---------------------------------------------------------------------------

void ACTION_TASK::Dump(DebugOverlay& overlay) const
{
    if (!IsActive() || !m_pBrain)
        return;
    const std::string group = m_pBrain->GetName();
    constexpr uint32_t colour = 0xFF000000;
    overlay.AddText(group, group + " ACTION_TASK", colour);
    struct Named {
        uint32_t flag;
        const char* name;
    };
    static constexpr Named SCHEDULE[] = {
        {F_HAS_ACTIVE_ACTION, "F_HAS_ACTIVE_ACTION"},
        {F_BLOCK_ACTION_SCHEDULE, "F_BLOCK_ACTION_SCHEDULE"},
        {F_ACTION_IS_SETUPED, "F_ACTION_IS_SETUPED"},
        {F_PREV_ACTION_FAILED, "F_PREV_ACTION_FAILED"},
        {F_HAS_WAIT_ACTION, "F_HAS_WAIT_ACTION"},
        {F_HAS_JUST_RECIEVED_PATH, "F_HAS_JUST_RECIEVED_PATH"},
        {F_ACTION_IS_WAITING_FOR_PATH, "F_ACTION_IS_WAITING_FOR_PATH"},
        {F_DIRTY_MOVE, "F_DIRTY_MOVE"},
    };
    for (const Named& n : SCHEDULE)
        if (m_dwScheduleFlags & n.flag)
            overlay.AddText(group, n.name, colour);
    char line[160];
    if (!m_Queue.empty()) {
        std::snprintf(line, sizeof(line), "size: %d", static_cast<int32_t>(m_Queue.size()));
        overlay.AddText(group, line, colour);
    }
    if (!(m_dwScheduleFlags & F_HAS_ACTIVE_ACTION))
        return;
    const Action& action = m_Current;
    // ACTION_PATH_FLAGS is a mask, so its line appears when any of its bits is set, beside the
    // lines of the single flags.
    static constexpr Named ACTION_FLAGS[] = {
        {F_PLAY_CUSTOM_ANIMATION, "action: F_PLAY_CUSTOM_ANIMATION"},
        {F_STOP_BY_TIME, "action: F_STOP_BY_TIME"},
        {F_STOP_ON_PAUSE, "action: F_STOP_ON_PAUSE"},
        {F_DEPENDS_PREVIOUS, "action: F_DEPENDS_PREVIOUS"},
        {F_FIND_PATH, "action: F_FIND_PATH"},
        {F_HAS_TARGET_POINT, "action: F_HAS_TARGET_POINT"},
        {F_USE_PATH, "action: F_USE_PATH"},
        {F_PATH_IS_FOUNDED, "action: F_PATH_IS_FOUNDED"},
        {F_PATH_IS_FINDING, "action: F_PATH_IS_FINDING"},
        {ACTION_PATH_FLAGS, "action: F_PATH"},
        {F_TELEPORT, "action: F_TELEPORT"},
        {F_USE_ANCHOR, "action: F_USE_ANCHOR"},
    };
    for (const Named& n : ACTION_FLAGS)
        if (action.flags & n.flag)
            overlay.AddText(group, n.name, colour);
    if ((action.flags & F_USE_ANCHOR) && action.anchorPoint) {
        char id[5];
        const Vec3 p = action.anchorPoint->GetPosition();
        std::snprintf(line, sizeof(line), "anchor:%s [%f, %f, %f]", FourCCToString(action.anchorPoint->GetId(), id),
                      static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
        overlay.AddText(group, line, colour);
        if (Anchor* anchor = action.anchorPoint->GetAnchor()) {
            uint32_t reason = 0;
            // Called for the reasons it fills in; the answer itself is not needed here.
            anchor->IsInPosition(action.anchorPoint, m_pBrain, m_pBrain->GetManager(), &reason);
            if (reason & ANCHOR_REASON_DISTANCE)
                overlay.AddText(group, "anchor error position...", colour);
            if (reason & ANCHOR_REASON_TURN)
                overlay.AddText(group, "anchor error direction...", colour);
            const uint32_t f = anchor->GetFlags();
            if (f & ANCHOR_NEED_TURN)
                overlay.AddText(group, "anchor needs turn", colour);
            if (f & ANCHOR_CONCRETE_USE_TIME)
                overlay.AddText(group, "anchor have concrete time", colour);
            if (f & ANCHOR_DYNAMIC_NOTIFY_TIME)
                overlay.AddText(group, "dynamic notify time", colour);
            if (f & ANCHOR_NOTIFY) {
                overlay.AddText(group, "anchor needs notifying", colour);
                // Shows the time since the last notice and, in brackets, the anchor's fixed
                // interval, which is not the one Update uses when the notify time is dynamic.
                std::snprintf(line, sizeof(line), "notify: %f (%f)", static_cast<double>(action.notifyTimer.Elapsed()),
                              static_cast<double>(anchor->GetNotifyInterval()));
                overlay.AddText(group, line, colour);
            }
            if (f & ANCHOR_EXECUTE)
                overlay.AddText(group, "anchor needs executing", colour);
        }
    }
    std::snprintf(line, sizeof(line), "local timer: %f", static_cast<double>(action.startTimer.Elapsed()));
    overlay.AddText(group, line, colour);
    if (action.flags & F_PLAY_CUSTOM_ANIMATION) {
        std::snprintf(line, sizeof(line), "animation: %s", action.animation);
        overlay.AddText(group, line, colour);
    }
    if (action.flags & F_STOP_BY_TIME) {
        std::snprintf(line, sizeof(line), "stop by time: %f", static_cast<double>(action.time));
        overlay.AddText(group, line, colour);
    }
    std::snprintf(line, sizeof(line), "id: %d", action.id);
    overlay.AddText(group, line, colour);
}

}  // namespace Vask
