/*
 * Drives two NPC tasks as small state machines: one brings an NPC to an alert anchor and runs that
 * anchor's behaviour, the other lets a guard halt or challenge the player. In both, Update asks
 * ChooseState on a timer what comes next and EnterState applies the policies for it. Walking is
 * asynchronous: EnterState requests a path, OnAcceptPath starts the move and OnFinishMovement
 * returns the task to STATE_IDLE, where the next choice is made. A stamp raised on state entry
 * goes with the task id to the brain as owner of the current action. The anchor mark held by the
 * call task has to be given back, so it is cleared in the destructor and before a load replaces
 * the anchor.
 */
#include "AI/tasks/AlarmTasks.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/tasks/ActionTask.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// From 0x1001 the call's animation is kept by its name, before by its index.
constexpr uint16_t CALL_ALERT_VERSION = 0x1001;
constexpr uint16_t CALL_ALERT_ANIMATION_BY_NAME = 0x1001;
constexpr float CALL_CHOICE_SECONDS = 0.2f;
constexpr float CALL_SETUP_SECONDS = 1.2f;
constexpr float CALL_NO_ANCHOR_USE_TIME = 10.0f;
// Compared with the squared length of the gap between two directions. For unit vectors 0.1 means a
// gap of about 0.32, or roughly 18 degrees.
constexpr float CALL_FACING_REACHED = 0.1f;
constexpr float CALL_USE_POSITION_NEAR = 3.0f;
constexpr float CALL_SEARCH_RADIUS = 300.0f;
constexpr int32_t CALL_SEARCH_MOST = 64;
constexpr int32_t NAV_DISTANCE_BY_WAY = 2;
constexpr const char* CALL_ANIMATION = "Relaxed_Talk_3";

constexpr uint16_t STOP_MOVE_VERSION = 0x1001;
constexpr float STOP_LOGIC_SECONDS = 1.0f;
constexpr float STOP_LOST_SECONDS = 2.5f;
constexpr float STOP_SHOW_SEEN_SECONDS = 5.0f;
constexpr float STOP_SHOW_UNSEEN_SECONDS = 1.5f;
constexpr float STOP_DECAMOUFLAGE_SECONDS = 5.0f;
constexpr float STOP_REACTION_DELAY = 0.5f;
constexpr float STOP_RAISE_WEAPON_SECONDS = 3.0f;
constexpr float STOP_ARRIVE_DISTANCE = 50.0f;
constexpr float STOP_ARRIVE_SHARE = 0.8f;
constexpr float STOP_RUN_PATH = 40.0f;
constexpr float STOP_DECAMOUFLAGE_SIGHT = 70.0f;
constexpr float STOP_ALREADY_THERE = 5.0f;
constexpr float STOP_BLOCK_SECONDS = 7.0f;
constexpr float STOP_DECAMOUFLAGE_BLOCK_SECONDS = 10.0f;
constexpr uint32_t STOP_AROUND_FILTER = 0x40014080;
constexpr int32_t STOP_CHECK_FLAGS = 0xCD;
constexpr int32_t SHARED_TASK_STOP_MOVE = 4;
constexpr uint32_t MOVE_FIGHT_TEMPLATE = 1;
constexpr int32_t VOICE_DECAMOUFLAGE_CHALLENGE = 15;

}  // namespace

NavigateService* AlarmNavigationOf(const NPCBrain& npc)
{
    AIManager* manager = npc.GetManager();
    return manager ? manager->GetNavigateService() : nullptr;
}

AnchorManager* AlarmAnchorsOf(const NPCBrain& npc)
{
    AIManager* manager = npc.GetManager();
    return manager ? manager->GetAnchorManager() : nullptr;
}

const AIPlayerModel* AlarmPlayerOf(const NPCBrain& npc)
{
    AIManager* manager = npc.GetManager();
    return manager ? manager->GetPlayerModel() : nullptr;
}


// The navigation service writes an offset relative to the point, not a position, hence the
// addition at the end. Without navigation, or with a radius of zero or less, the offset stays zero
// and the point itself comes back.
Vec3 AlarmRandomPointNear(const NPCBrain& npc, const Vec3& point, float radius)
{
    NavigateService* navigation = AlarmNavigationOf(npc);
    Vec3 offset{0.0f, 0.0f, 0.0f};
    if (navigation && radius > 0.0f)
        navigation->GetRandomPoint(point, &offset, radius);
    return point + offset;
}

// ---- call alert --------------------------------------------------------------

const char* TaskCallAlert::StateName(int32_t state)
{
    static constexpr const char* NAMES[4] = {"STATE_IDLE", "STATE_ARRIVE_POINT", "STATE_SET_DIRECTION",
                                             "STATE_CALL_ALERT"};
    return state >= 0 && state < 4 ? NAMES[state] : "STATE_NONE";
}

void TaskCallAlert::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    char line[96];
    std::snprintf(line, sizeof(line), "TASK_CALL_ALERT state: %s", StateName(m_iState));
    overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
    std::snprintf(line, sizeof(line), "time: %f", static_cast<double>(m_StateTimer.Elapsed()));
    overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
}

// The mark would otherwise outlive the task, and ChooseAnchor would go on refusing this anchor as
// taken.
TaskCallAlert::~TaskCallAlert()
{
    Unmark();
}

// Gives the anchor back but leaves m_pAnchor set, so a caller that goes on living must replace the
// pointer itself. The brain is tested as well, because the anchor manager is reached through it.
void TaskCallAlert::Unmark()
{
    if (!m_pAnchor || !m_pBrain)
        return;
    AnchorManager* anchors = AlarmAnchorsOf(*m_pBrain);
    if (anchors && anchors->IsAnchorMarked(m_pAnchor))
        anchors->MarkAnchor(m_pAnchor, false);
}

AIAnchorPoint* TaskCallAlert::ChooseAnchor() const
{
    AnchorManager* anchors = AlarmAnchorsOf(*m_pBrain);
    if (!anchors)
        return nullptr;
    // A marked own anchor ends the choice with none; there is no fall back to the search. The mark
    // does not tell who set it, so once Start has marked the NPC's own anchor, asking again also
    // gives null.
    if (auto* own = static_cast<AIAnchorPoint*>(m_pBrain->Alarm().GetAlertAnchor()))
        return anchors->IsAnchorMarked(own) ? nullptr : own;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    AIAnchorPoint* found[CALL_SEARCH_MOST];
    const int32_t n =
        anchors->FindAnchorsNear(at, ANCHOR_CAN_USE_IN_ALERT, found, CALL_SEARCH_MOST, CALL_SEARCH_RADIUS, true);
    NavigateService* navigation = AlarmNavigationOf(*m_pBrain);
    AIAnchorPoint* best = nullptr;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        // With navigation the anchors are compared by the way there, so one behind a wall can lose
        // to one that is farther off in a straight line. Without it the straight distance has to
        // do.
        const float d = navigation ? navigation->GetDistance(at, found[i]->GetPosition(), NAV_DISTANCE_BY_WAY)
                                   : Distance(at, found[i]->GetPosition());
        // The strict comparison keeps the earlier anchor when two are equally far. The null test
        // lets the first one in whatever its distance.
        if (!best || d < bestDistance) {
            best = found[i];
            bestDistance = d;
        }
    }
    return best;
}

void TaskCallAlert::StandStill()
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
}

// Chooses the anchor before marking it, since ChooseAnchor would refuse the NPC's own anchor once
// marked. With no anchor the state stays STATE_NONE, which later makes Stop return without
// touching the NPC.
void TaskCallAlert::Start()
{
    m_pAnchor = ChooseAnchor();
    if (!m_pAnchor) {
        m_iState = STATE_NONE;
        FinishWith(FINISH_FAILED);
        return;
    }
    if (AnchorManager* anchors = AlarmAnchorsOf(*m_pBrain)) {
        anchors->GetAnchorPointTransform(m_pAnchor, &m_vAnchorDirection, nullptr);
        anchors->MarkAnchor(m_pAnchor, true);
    }
    // A zero direction cannot be normalized; the fallback along Z gives STATE_SET_DIRECTION
    // something valid to turn to.
    m_vAnchorDirection = NormalizedOr(m_vAnchorDirection, Vec3{0.0f, 0.0f, 1.0f});
    m_iAnimation = m_pBrain->FindAnimation(CALL_ANIMATION);
    m_StateTimer.Start();
    EnterState(STATE_IDLE);
}

// Entering the current state again restarts its clock and does nothing else: policies, stamp and
// path request are left alone. A caller that wants a full entry must first set m_iState to
// something else, as Resume does.
void TaskCallAlert::EnterState(int32_t state)
{
    m_StateTimer.Start();
    if (state == m_iState)
        return;
    m_iState = state;
    // A new number for this entry, so that actions requested now can be told from those of an
    // earlier state.
    ++m_iStateStamp;
    NPCBrain& npc = *m_pBrain;
    StandStill();
    switch (state) {
    case STATE_ARRIVE_POINT: {
        Vec3 target;
        // Falls back to the anchor's own position when it has no use position, and to the NPC's
        // own place when the anchor is gone.
        if (!GetAnchorUsePosition(m_pAnchor, npc.GetManager(), &target))
            target = m_pAnchor ? m_pAnchor->GetPosition() : npc.BaseNPC::GetPosition();
        // The owner is set ahead of the path request, and this case returns instead of reaching
        // the shared call at the end. The walk itself begins in OnAcceptPath.
        npc.SetActionOwner(m_iTaskId, m_iStateStamp);
        RequestPath(target, 0);
        return;
    }
    case STATE_SET_DIRECTION:
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(m_vAnchorDirection);
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_NEUTRAL);
        break;
    case STATE_CALL_ALERT:
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_NEUTRAL);
        // Separate from the state clock: Update stops this timer after Setup, while m_StateTimer
        // has to run on to measure the use time.
        m_CallTimer.Start();
        break;
    default:
        break;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// The anchor is told to stop only if Setup was reached. ANCHOR_SET_UP stays set here, which is how
// StopPaused and OnDie still know during the pause that the anchor was in use.
void TaskCallAlert::Pause()
{
    StandStill();
    if ((m_dwFlags & ANCHOR_SET_UP) && m_pAnchor && m_pAnchor->GetAnchor())
        m_pAnchor->GetAnchor()->Stop(m_pAnchor, m_pBrain);
}

// Clearing ANCHOR_SET_UP lets Setup run again after the pause. ANCHOR_EXECUTED is kept, so the
// anchor's behaviour is not executed twice; the NPC then just stands out the use time, counted
// afresh from the new entry into STATE_CALL_ALERT.
void TaskCallAlert::Resume()
{
    m_dwFlags &= ~ANCHOR_SET_UP;
    m_StateTimer.Start();
    // Without this, a task paused in STATE_IDLE would meet the same-state return in EnterState and
    // get no policies back.
    m_iState = STATE_NONE;
    EnterState(STATE_IDLE);
}

void TaskCallAlert::Stop()
{
    if (m_iState == STATE_NONE)
        return;
    StandStill();
    // The call may have left a custom animation playing, which would otherwise run on into the
    // next task.
    if (m_pBrain->TestState(TEST_CUSTOM_ANIMATION))
        m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    if ((m_dwFlags & ANCHOR_SET_UP) && m_pAnchor && m_pAnchor->GetAnchor())
        m_pAnchor->GetAnchor()->Stop(m_pAnchor, m_pBrain);
}

// Ends the task while it is paused. Pause has already stopped the anchor, so here it hears Fail,
// and the NPC's policies are not touched because another task may be using them.
void TaskCallAlert::StopPaused()
{
    if ((m_dwFlags & ANCHOR_SET_UP) && m_pAnchor && m_pAnchor->GetAnchor())
        m_pAnchor->GetAnchor()->Fail(m_pAnchor, m_pBrain);
}

void TaskCallAlert::OnDie()
{
    if ((m_dwFlags & ANCHOR_SET_UP) && m_pAnchor && m_pAnchor->GetAnchor())
        m_pAnchor->GetAnchor()->OnDie(m_pAnchor, m_pBrain);
}

// The path is stored before the state is looked at, so one that arrives after the task has moved
// on becomes its path but starts no movement. A null path during the approach fails the task.
void TaskCallAlert::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (m_iState != STATE_ARRIVE_POINT)
        return;
    if (!path) {
        FinishWith(FINISH_FAILED);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    RequestPathMove(npc, path, MOVE_POLICY_RUN);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Arrival does not lead straight to the call. Going back to STATE_IDLE makes ChooseState test the
// position again, so an NPC who stopped short walks once more and one who faces wrongly turns
// first.
void TaskCallAlert::OnFinishMovement(int32_t)
{
    NPCBrain& npc = *m_pBrain;
    Vec3 use;
    if (m_pAnchor && GetAnchorUsePosition(m_pAnchor, npc.GetManager(), &use) &&
        LevelDistance(use, npc.BaseNPC::GetPosition()) < CALL_USE_POSITION_NEAR) {
        // Claims the anchor's own position, not the use position the NPC was measured against, and
        // only when he ended within 3 of the latter on the level.
        if (AIManager* manager = npc.GetManager())
            manager->ClaimDestination(&npc, m_pAnchor->GetPosition());
    }
    m_StateTimer.Start();
    EnterState(STATE_IDLE);
}

void TaskCallAlert::OnAnchorPointReleased(void* anchorPoint)
{
    if (!anchorPoint || anchorPoint != m_pAnchor)
        return;
    // Dropped before finishing, so that neither Stop nor the destructor reaches into the released
    // anchor point.
    m_pAnchor = nullptr;
    FinishWith(FINISH_DONE);
}

const Vec3* TaskCallAlert::GetWatchPoint() const
{
    if (m_iState == STATE_ARRIVE_POINT && m_pPath)
        return &m_pPath->GetCurrentPoint();
    if (m_pAnchor) {
        // The caller gets a pointer, so the position is copied into a member that outlives this
        // call. It is filled anew on each such request and therefore needs no saving.
        const_cast<TaskCallAlert*>(this)->m_vWatch = m_pAnchor->GetPosition();
        return &m_vWatch;
    }
    return Task::GetWatchPoint();
}

// Decides only in STATE_IDLE; the other states run until an event or Update ends them. Distance is
// tested before the remaining reasons, so an NPC both too far and turned wrongly walks first and
// turns when he is back in STATE_IDLE.
int32_t TaskCallAlert::ChooseState()
{
    if (m_iState != STATE_IDLE || !m_pAnchor || !m_pAnchor->GetAnchor())
        return m_iState;
    uint32_t reason = 0;
    if (m_pAnchor->GetAnchor()->IsInPosition(m_pAnchor, m_pBrain, m_pBrain->GetManager(), &reason))
        return STATE_CALL_ALERT;
    if (reason & ANCHOR_REASON_DISTANCE)
        return STATE_ARRIVE_POINT;
    return STATE_SET_DIRECTION;
}

void TaskCallAlert::Update()
{
    ++m_iCallDepth;
    // Lowers the call depth on whichever return is taken below, several of which leave early.
    struct Depth {
        int32_t& depth;
        ~Depth() { --depth; }
    } depth{m_iCallDepth};
    NPCBrain& npc = *m_pBrain;
    // A change of state returns without restarting the timer, so the following Update decides
    // again at once. After a decision that changes nothing, the next waits until 0.2 seconds have
    // passed.
    if (!m_ChoiceTimer.IsRunning() || m_ChoiceTimer.HasRunLongerThan(CALL_CHOICE_SECONDS)) {
        const int32_t next = ChooseState();
        if (next != m_iState) {
            EnterState(next);
            return;
        }
        m_ChoiceTimer.Start();
    }
    AIManager* manager = npc.GetManager();
    // If the alarm is already up, there is nothing left to call. STATE_CALL_ALERT is exempt
    // because the alarm may be this NPC's own doing, and he should still finish his use time.
    if (m_iState != STATE_CALL_ALERT && manager &&
        (manager->IsGlobalAlert() || manager->IsLocalAlert(npc.GetAlertGroup()))) {
        FinishWith(FINISH_DONE);
        return;
    }
    if (m_iState == STATE_SET_DIRECTION) {
        const Vec3 gap = npc.GetFacing() - m_vAnchorDirection;
        if (gap.LengthSquared() < CALL_FACING_REACHED) {
            m_StateTimer.Start();
            EnterState(STATE_IDLE);
        }
        return;
    }
    if (m_iState != STATE_CALL_ALERT)
        return;
    const float elapsed = m_StateTimer.Elapsed();
    Anchor* anchor = m_pAnchor ? m_pAnchor->GetAnchor() : nullptr;
    const uint32_t anchorFlags = anchor ? anchor->GetFlags() : 0;
    const float useTime = !anchor                                  ? CALL_NO_ANCHOR_USE_TIME
                          : (anchorFlags & ANCHOR_DYNAMIC_USE_TIME) ? anchor->GetDynamicUseTime(m_pAnchor, &npc)
                                                                    : anchor->GetUseTime();
    // Both times count from the entry into the state, not from one another. With an execute time
    // of 1 and a use time of 4, the task ends just after second 4, not 5.
    if (m_dwFlags & ANCHOR_EXECUTED) {
        if (elapsed > useTime) {
            FinishWith(FINISH_DONE);
            return;
        }
    } else if (anchor) {
        // Without an anchor there is nothing to run: the NPC only stands its
        // use time out.
        const float executeTime = (anchorFlags & ANCHOR_DYNAMIC_EXECUTE_TIME)
                                      ? anchor->GetDynamicExecuteTime(m_pAnchor, &npc)
                                      : anchor->GetExecuteTime();
        // The flag is what makes this happen once; without it Execute would run again on the
        // following updates until the use time was over.
        if (executeTime < elapsed) {
            anchor->Execute(m_pAnchor, &npc);
            m_dwFlags |= ANCHOR_EXECUTED;
        }
    } else if (elapsed > useTime) {
        FinishWith(FINISH_DONE);
        return;
    }
    // Setup runs on its own clock, independent of Execute: with an execute time of 0.5 the anchor
    // executes first and is set up at 1.2. If the use time ends earlier, the returns above skip
    // Setup and the anchor needs no Stop.
    if (m_CallTimer.IsRunning() && m_CallTimer.HasRunLongerThan(CALL_SETUP_SECONDS)) {
        if (anchor)
            anchor->Setup(m_pAnchor, &npc);
        m_dwFlags |= ANCHOR_SET_UP;
        m_CallTimer.Stop();
    }
}

bool TaskCallAlert::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(CALL_ALERT_VERSION, [this](Archive& a) {
        a.Value(m_iState);
        a.Check(m_iState >= STATE_NONE && m_iState <= STATE_CALL_ALERT, "Bad call alert state");
        a.Value(m_StateTimer);
        a.Value(m_ChoiceTimer);
        a.Value(m_CallTimer);
        BaseEntity* anchor = a.IsWriting() ? m_pAnchor : nullptr;
        SerializeRef(a, anchor, WriteAnchorPointRef, ReadAnchorPointRef);
        if (a.IsReading()) {
            // A reference to some other kind of entity turns into null here and fails the check,
            // instead of being used as an anchor point.
            auto* point = dynamic_cast<AIAnchorPoint*>(anchor);
            a.Check(!anchor || point, "Loaded anchor point is incorrect");
            // Must come before the pointer is replaced, or the anchor held before the load would
            // keep its mark with nobody left to clear it.
            Unmark();
            m_pAnchor = point;
        }
        a.Value(m_vAnchorDirection);
        // Saves written before held the animation's index.
        if (a.GetDataVersion() >= CALL_ALERT_ANIMATION_BY_NAME)
            SerializeAnimationRef(a, m_pBrain ? m_pBrain->GetCharacter() : nullptr, m_iAnimation);
        else
            a.Value(m_iAnimation);
        a.ValueAs<int32_t>(m_dwFlags);
        a.ValueAs<int32_t>(m_dwFirePolicy);
        // Marking waits until all fields are read, so a failed load does not reserve an anchor.
        if (a.IsReading() && !a.IsFailed() && m_pAnchor)
            if (AnchorManager* anchors = m_pBrain ? AlarmAnchorsOf(*m_pBrain) : nullptr)
                anchors->MarkAnchor(m_pAnchor, true);
    });
}

// ---- show stop move ----------------------------------------------------------

const char* TaskShowStopMove::StateName(int32_t state)
{
    static constexpr const char* NAMES[4] = {
        "TASK_SHOW_STOP_MOVE::STATE_IDLE", "TASK_SHOW_STOP_MOVE::STATE_SHOW_STOP_MOVE",
        "TASK_SHOW_STOP_MOVE::STATE_DECAMOUFLAGING", "TASK_SHOW_STOP_MOVE::STATE_ARRIVE_PLAYER"};
    return state >= 0 && state < 4 ? NAMES[state] : "TASK_SHOW_STOP_MOVE::STATE_NONE";
}

void TaskShowStopMove::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    const char* const group = m_pBrain->GetName();
    constexpr uint32_t COLOUR = 0xFF000000u;
    char line[96];
    overlay.AddText(group, StateName(m_iState), COLOUR);
    // The decision as it would fall now; a draw it takes is given back, so
    // that the page changes nothing the NPC does.
    const uint32_t random = GetRandomState();
    const int32_t logic = ChooseState();
    SeedRandom(random);
    // Fail on the page stands for DECIDE_LATER, at which Update keeps the present state; Stop
    // means the task would end.
    std::snprintf(line, sizeof(line), "Logic: %s",
                  logic == DECIDE_STOP ? "Stop" : logic == DECIDE_LATER ? "Fail" : StateName(logic));
    overlay.AddText(group, line, COLOUR);
    std::snprintf(line, sizeof(line), "Time: %f", static_cast<double>(m_StateTimer.Elapsed()));
    overlay.AddText(group, line, COLOUR);
    std::snprintf(line, sizeof(line), "Arrive limit: %f", static_cast<double>(m_fArriveLimit));
    overlay.AddText(group, line, COLOUR);
    std::snprintf(line, sizeof(line), "Arrive distance: %f", static_cast<double>(m_fArriveDistance));
    overlay.AddText(group, line, COLOUR);
    if (RulingZoneFlags() & ZONE_OLD_STOP_MOVE)
        overlay.AddText(group, "Old stop move", COLOUR);
    if ((m_iState == STATE_IDLE || m_iState == STATE_SHOW_STOP_MOVE) && ZoneReaction() == REACTION_STOPMOVE_DYNAMIC)
        overlay.AddText(group, "Can go aside", COLOUR);
}

// Looks up the rule for the pair of NPC and player, by the zone visitor and the forms of both. A
// player model that is not an AIPlayer counts as no player, and the answer is then
// REACTION_DEFAULT.
int32_t TaskShowStopMove::ZoneReaction() const
{
    AIManager* manager = m_pBrain->GetManager();
    const auto* player = manager ? dynamic_cast<const AIPlayer*>(manager->GetPlayerModel()) : nullptr;
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    if (!player || !zones)
        return REACTION_DEFAULT;
    return zones->GetReaction(player->GetZoneVisitor(), m_pBrain->GetForm(), player->GetFormIndex());
}

// Zero when no zone rules, which callers read as no restriction: the weapon may be raised and the
// old gesture is not asked for.
uint32_t TaskShowStopMove::RulingZoneFlags() const
{
    AIManager* manager = m_pBrain->GetManager();
    const auto* player = manager ? dynamic_cast<const AIPlayer*>(manager->GetPlayerModel()) : nullptr;
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    if (!player || !zones)
        return 0;
    const ZoneInfo* zone =
        zones->GetZone(zones->GetPrimaryZone(player->GetZoneVisitor(), m_pBrain->GetForm(), player->GetFormIndex()));
    return zone ? zone->flags : 0;
}

bool TaskShowStopMove::KnowsPlayerPosition() const
{
    return (m_pBrain->GetEnemyInformation().GetFlags() & EI_KNOW_POSITION) != 0;
}

bool TaskShowStopMove::SeesPlayer() const
{
    return (m_pBrain->GetEnemyInformation().GetFlags() & EI_SEE) != 0;
}

float TaskShowStopMove::PlayerDistance() const
{
    const AIPlayerModel* player = AlarmPlayerOf(*m_pBrain);
    // A missing player counts as immensely far away, so he fails the nearness tests and needs no
    // special case in the callers.
    return player ? m_pBrain->DistanceTo(player->GetPosition()) : 1.0e30f;
}

// Answers with a state to enter, DECIDE_LATER to leave things as they are, or DECIDE_STOP to end
// the task. It changes no member, but may draw a random number, which is why Dump restores the
// generator after calling it.
int32_t TaskShowStopMove::ChooseState() const
{
    const uint32_t brain = m_pBrain->GetBrainFlags();
    const int32_t reaction = ZoneReaction();
    const bool stopRule = reaction == REACTION_STOPMOVE || reaction == REACTION_STOPMOVE_DYNAMIC;
    const float inState = m_StateTimer.Elapsed();
    switch (m_iState) {
    case STATE_IDLE:
        if (!(stopRule || (brain & (BRAIN_PLAYER_IN_GUARDED_AREA | BRAIN_NEAR_FOR_DECAMOUFLAGE))))
            return DECIDE_STOP;
        // A short loss of the player is tolerated. DECIDE_LATER does not restart the state clock,
        // so the time without knowledge adds up over several decisions until it passes 2.5
        // seconds.
        if (!KnowsPlayerPosition())
            return inState > STOP_LOST_SECONDS ? DECIDE_STOP : DECIDE_LATER;
        // Comes before the zone reaction, so a disguise check wins even where the zone asks for
        // the stop gesture.
        if (brain & BRAIN_NEAR_FOR_DECAMOUFLAGE)
            return STATE_DECAMOUFLAGING;
        if (reaction == REACTION_STOPMOVE_DYNAMIC) {
            // The draw happens only when the player is near enough but unseen: then the guard
            // walks up to him half the time and otherwise gestures from where he stands.
            if (PlayerDistance() > m_fArriveDistance || (!SeesPlayer() && RandomChance(0.5f)))
                return STATE_ARRIVE_PLAYER;
            return STATE_SHOW_STOP_MOVE;
        }
        if (reaction == REACTION_STOPMOVE)
            return STATE_SHOW_STOP_MOVE;
        // With the zone rules and the disguise check ruled out above, only the guarded area can
        // have led here.
        if (m_pBrain->Guard().GetRoom() == 0)
            return STATE_DECAMOUFLAGING;
        return PlayerDistance() > m_fArriveDistance ? STATE_ARRIVE_PLAYER : STATE_SHOW_STOP_MOVE;
    case STATE_SHOW_STOP_MOVE:
        // The limit follows the sight of the moment. If the player slips out of view at 3 seconds,
        // it falls from 5 to 1.5 and the state ends at the next decision.
        if (inState <= (SeesPlayer() ? STOP_SHOW_SEEN_SECONDS : STOP_SHOW_UNSEEN_SECONDS))
            return DECIDE_LATER;
        // While the reason lasts, the way back through STATE_IDLE clears m_iDone, so the gesture
        // can be shown again.
        return ((brain & BRAIN_PLAYER_IN_GUARDED_AREA) || stopRule) && KnowsPlayerPosition() ? STATE_IDLE
                                                                                             : DECIDE_STOP;
    case STATE_DECAMOUFLAGING:
        if (inState <= STOP_DECAMOUFLAGE_SECONDS)
            return DECIDE_LATER;
        return (brain & BRAIN_NEAR_FOR_DECAMOUFLAGE) && KnowsPlayerPosition() ? STATE_IDLE : DECIDE_STOP;
    case STATE_ARRIVE_PLAYER: {
        const float g = PlayerDistance();
        // With the usual distance of 50 this is 40. Both endings of the approach demand it, so a
        // large arrive limit alone cannot stop the guard too far out.
        const float near = STOP_ARRIVE_SHARE * m_fArriveDistance;
        if (g < m_fArriveLimit && g < near)
            return STATE_IDLE;
        const AIPlayerModel* player = AlarmPlayerOf(*m_pBrain);
        const bool inView = player && m_pBrain->GetRoomId() == player->GetRoomWaypoint();
        // Ends the walk early once going on would gain nothing. If the path ends 30 from the
        // player and the guard is already at 28, he stops, since 28 is below both 30 and 40.
        if (inView && m_pPath && g < Distance(player->GetPosition(), m_pPath->GetEndPoint()) && g < near)
            return STATE_IDLE;
        return DECIDE_LATER;
    }
    default:
        return DECIDE_STOP;
    }
}

// Undoes what the states set on the brain. Pause also puts the body back to standing; Stop leaves
// the body policy as it is.
void TaskShowStopMove::StandDown(bool body)
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    if (body)
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.SetFlags(F_IGNORE_OBSTACLES | F_OLD_STOPMOVE, false);
    npc.ResetTemplates();
}

void TaskShowStopMove::Pause()
{
    StandDown(true);
}

void TaskShowStopMove::Stop()
{
    StandDown(false);
}

// Unlike in TaskCallAlert, entering the current state again is a full entry with a new stamp and
// clock.
void TaskShowStopMove::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    npc.ResetTemplates();
    m_iState = state;
    ++m_iStateStamp;
    m_StateTimer.Start();
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetFlags(F_IGNORE_OBSTACLES | F_OLD_STOPMOVE, false);
    switch (state) {
    case STATE_SHOW_STOP_MOVE:
    case STATE_DECAMOUFLAGING:
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
        if (state == STATE_DECAMOUFLAGING)
            npc.PlayVoice(VOICE_DECAMOUFLAGE_CHALLENGE);
        break;
    case STATE_ARRIVE_PLAYER:
        // On false the task has finished or has already entered STATE_IDLE, which set the owner
        // under its own stamp, so nothing more is done here.
        if (!EnterArrivePlayer())
            return;
        break;
    default:
        m_iDone = 0;
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
        // With the timer stopped, a STATE_IDLE entered from outside Update, as after a finished
        // walk, is decided on in the very next Update.
        m_LogicTimer.Stop();
        break;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Picks a place near the player and asks for a path to it. True means the approach is under way;
// on false the caller must leave the state alone.
bool TaskShowStopMove::EnterArrivePlayer()
{
    NPCBrain& npc = *m_pBrain;
    const AIPlayerModel* player = AlarmPlayerOf(npc);
    NavigateService* navigation = AlarmNavigationOf(npc);
    if (!player || !navigation) {
        FinishWith(FINISH_FAILED);
        return false;
    }
    const Vec3 playerAt = player->GetPosition();
    m_fArriveDistance = STOP_ARRIVE_DISTANCE;
    Vec3 approach = playerAt;
    npc.Tactics().GetAroundAdvice(&approach, &npc, playerAt, 0.5f * m_fArriveDistance, STOP_AROUND_FILTER, 0);
    // With a distance of 50 and a draw from 0 to 1, the limit falls between 10 and 20, so guards
    // do not all halt equally close.
    m_fArriveLimit = (1.0f + RandomUnit()) * m_fArriveDistance * 0.2f;
    // The NPC's own body must not count as an obstacle at the point. The service is shared, so the
    // setting is cleared below on both outcomes, and that is why a failure is noted in a flag
    // instead of returning at once.
    navigation->SetIgnoredEntity(npc.GetMovingActor());
    const bool free = navigation->CheckPoint(approach, STOP_CHECK_FLAGS, nullptr);
    bool failed = false;
    if (!free) {
        Vec3 reachable;
        if (navigation->GetReachablePoint(&reachable, playerAt, false)) {
            approach = reachable;
            m_fArriveLimit = m_fArriveDistance * 0.1f;
        } else {
            failed = true;
        }
    }
    navigation->SetIgnoredEntity(nullptr);
    if (failed) {
        FinishWith(FINISH_FAILED);
        EnterState(STATE_IDLE);
        return false;
    }
    const float d = Distance(approach, playerAt);
    // Scatters the target without pushing it out of the arrive distance of 50. At 25 from the
    // player the spread is 10, at 45 it is 3, so 48 at most, and from 50 on it is zero.
    const float spread = d < m_fArriveDistance ? std::min(10.0f, (m_fArriveDistance - d) * 0.6f) : 0.0f;
    if (npc.DistanceTo(approach) < STOP_ALREADY_THERE) {
        EnterState(STATE_IDLE);
        return false;
    }
    Vec3 offset{0.0f, 0.0f, 0.0f};
    if (spread > 0.0f)
        navigation->GetRandomPoint(approach, &offset, spread);
    const Vec3 target = approach + offset;
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    RequestPath(target, 0);
    const float fromPlayer = Distance(target, playerAt);
    // Widens the distance when the target lies outside it, or the guard would count as too far off
    // on arrival. A target at 55 with a limit of 15 gives 80, whose 0.8 share of 64 still takes in
    // the target.
    if (fromPlayer > m_fArriveDistance)
        m_fArriveDistance = fromPlayer + 10.0f + m_fArriveLimit;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    if (!(RulingZoneFlags() & ZONE_DONT_RAISE_WEAPON))
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
    return true;
}

void TaskShowStopMove::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (m_iState != STATE_ARRIVE_PLAYER)
        return;
    if (!path) {
        FinishWith(FINISH_FAILED);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    // Read before the move is requested, so the flag counts as it stood when the path came.
    const bool overridden = (npc.GetFlags() & F_POSITION_OVERRIDE) != 0;
    // A path of exactly 40 is still walked; a longer one is run.
    RequestPathMove(npc, path, path->GetLength() > STOP_RUN_PATH ? MOVE_POLICY_RUN : MOVE_POLICY_WALK);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER_ALWAYS);
    npc.SetFlags(F_IGNORE_OBSTACLES, true);
    if (!overridden)
        npc.SetTemplate(MOVE_FIGHT_TEMPLATE);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

void TaskShowStopMove::OnRepath()
{
    if (!CanRepath())
        return;
    MarkRepath();
    if (m_iState == STATE_ARRIVE_PLAYER)
        ReplanOwnPath(0);
}

const Vec3* TaskShowStopMove::GetWatchPoint() const
{
    if (m_iState == STATE_ARRIVE_PLAYER && m_pPath)
        return &m_pPath->GetEndPoint();
    return Task::GetWatchPoint();
}

// Stepping aside is granted only to a request that names no actor, and only while the guard stands
// under the dynamic stop rule.
bool TaskShowStopMove::CanGoAside(void* actor)
{
    if (actor)
        return false;
    return (m_iState == STATE_IDLE || m_iState == STATE_SHOW_STOP_MOVE) && ZoneReaction() == REACTION_STOPMOVE_DYNAMIC;
}

void TaskShowStopMove::Update()
{
    NPCBrain& npc = *m_pBrain;
    if (!m_LogicTimer.IsRunning() || m_LogicTimer.HasRunLongerThan(STOP_LOGIC_SECONDS)) {
        const int32_t next = ChooseState();
        // The task reports FINISH_FAILED even when the player has simply walked off and nothing is
        // left to stop.
        if (next == DECIDE_STOP) {
            FinishWith(FINISH_FAILED);
            return;
        }
        // Both DECIDE values are negative, so DECIDE_LATER passes by here without touching the
        // state.
        if (next >= 0)
            EnterState(next);
        // Runs after EnterState and so overrides the stop made for STATE_IDLE: a state chosen here
        // is held for a second before the next decision.
        m_LogicTimer.Start();
    }
    const float inState = m_StateTimer.Elapsed();
    AIManager* manager = npc.GetManager();
    if (m_iState == STATE_SHOW_STOP_MOVE) {
        const uint32_t zone = RulingZoneFlags();
        if (!(m_iDone & DONE_REACTION) && inState > STOP_REACTION_DELAY) {
            // Set before the tests, so there is one attempt per entry. A player who is out of
            // sight at that moment gets no gesture until the state is entered anew through
            // STATE_IDLE.
            m_iDone |= DONE_REACTION;
            if (SeesPlayer() && npc.Tactics().CanTakeSharedTask(&npc, SHARED_TASK_STOP_MOVE)) {
                if (manager)
                    manager->NotifyStopMove(&npc);
                if (zone & ZONE_OLD_STOP_MOVE)
                    npc.SetFlags(F_OLD_STOPMOVE, true);
                npc.StartEvent(EVENT_SHOW_STOP_MOVE);
                npc.GetEnemyInformation().StartGuardVoice();
                npc.Tactics().SetState(SHARED_TASK_STOP_MOVE, STOP_BLOCK_SECONDS);
            }
        }
        // Raises the weapon only from neutral, so another fire policy in force is not overwritten.
        if (!(zone & ZONE_DONT_RAISE_WEAPON) && inState > STOP_RAISE_WEAPON_SECONDS &&
            npc.GetApplied(POLICY_KIND_FIRE) == FIRE_POLICY_NEUTRAL)
            npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
    } else if (m_iState == STATE_DECAMOUFLAGING && !(m_iDone & DONE_REACTION) && inState > STOP_REACTION_DELAY) {
        m_iDone |= DONE_REACTION;
        // The challenge needs the player in sight and closer than 70. It shares the stop task with
        // the gesture above, so the two compete for the same permission, and sets it for 10
        // seconds instead of 7.
        if (SeesPlayer() && PlayerDistance() < STOP_DECAMOUFLAGE_SIGHT &&
            npc.Tactics().CanTakeSharedTask(&npc, SHARED_TASK_STOP_MOVE)) {
            npc.StartEvent(EVENT_SHOW_STOP_MOVE);
            npc.Tactics().SetState(SHARED_TASK_STOP_MOVE, STOP_DECAMOUFLAGE_BLOCK_SECONDS);
        }
    }
}

bool TaskShowStopMove::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(STOP_MOVE_VERSION, [this](Archive& a) {
        a.Value(m_LogicTimer);
        a.Value(m_iState);
        a.Check(m_iState >= STATE_NONE && m_iState <= STATE_ARRIVE_PLAYER, "Bad show stop move state");
        a.Value(m_iDone);
        a.Value(m_fArriveLimit);
        // Older data has no such field; the member then keeps its value, which is 50 in a newly
        // made task.
        if (a.GetDataVersion() >= STOP_MOVE_VERSION)
            a.Value(m_fArriveDistance);
    });
}

}  // namespace Vask
