/*
 * Runs what an NPC does while nothing more urgent occupies it: standing, smoking, patrolling,
 * talking, visiting anchors and going back to its spawn place. Update() advances the action queue,
 * asks ChooseNextState() for a state, enters it through SetState() and then runs UpdateState().
 * STATE_IDLE is the hub where choices are made; timers, movement events and failures lead back to
 * it. m_dwJobFlags holds what the NPC may do, m_dwRuntimeFlags what is going on, and cooldown
 * timers space out repeats. Walking states request a path on entry and set off in OnAcceptPath().
 */
#include "AI/tasks/TaskIdle.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/framework/SoundSystem.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Angle.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tactics/TacticalService.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace Vask {

namespace {

constexpr float DECISION_PACE = 0.3f;
constexpr float ROUTE_COOLDOWN = 15.0f;
constexpr float THINKING_PACE = 3.0f;
constexpr float THINKING_LENGTH = 2.33f;
constexpr float LOOK_AROUND_REPEAT = 13.0f;
// This is compared with a squared distance, so the two direction vectors may lie 0.1 apart, which
// for unit vectors is about 5.7 degrees.
constexpr float FACING_REACHED = 0.01f;
constexpr float IDLE_ANIMATION_LEAST = 5.0f;
constexpr float PREPARE_LONGEST = 10.0f;
constexpr float SPEAK_POINT_NEAR = 10.0f;
constexpr float DOOR_OPEN_AT = 0.5f;
constexpr float DOOR_DONE_AT = 1.3f;
constexpr float DOOR_NEAREST = 2.0f;
constexpr float DOOR_FARTHEST = 8.0f;
constexpr float IDLE_PANIC_PLAYER_NEAR = 100.0f;
constexpr float PATROL_RING = 40.0f;
constexpr float PATROL_NOISE = 40.0f;
constexpr float PATROL_TARGET_WEIGHT = 0.1f;
// The cost terms of the search for a patrol point: near actors and
// objects, a little jitter and the spawn place's well; a panicking NPC
// also keeps out of the player's sight, off the danger lines and out of the
// room the player is in.
constexpr uint32_t PATROL_FILTER = 0x40000680;
// It holds the bits of PATROL_FILTER plus 0x10021000, so a panicking NPC keeps the ordinary cost
// terms and adds its own. A change to the filter above has to be repeated here.
constexpr uint32_t PATROL_PANIC_FILTER = 0x50021680;
constexpr float LONG_TALK = 60.0f;
constexpr int32_t VOICE_THINKING = 43;
constexpr const char* THINKING_ANIMATION = "Relaxed_Talk_Scratch2";
// States in which another NPC may not ask this one to step aside.
constexpr uint32_t NO_GO_ASIDE_STATES = 0x1D38;
// The most anchors one choice looks at.
constexpr int32_t ANCHOR_CANDIDATES = 64;

// StateName() indexes this table with the state value, so the order has to match the enum. A
// missing name would leave a null pointer at the end, as the array has a fixed size of
// STATE_COUNT.
const char* const STATE_NAMES[TaskIdle::STATE_COUNT] = {
    "STATE_IDLE",
    "STATE_IDLE_ANIMATION",
    "STATE_CHANGE_POSITION",
    "STATE_SMOKING",
    "STATE_CONFERENCE",
    "STATE_PREPARE_CONFERENCE",
    "STATE_RETURN_SPAWN_PLACE",
    "STATE_RESTORE_SPAWN_DIRECTION",
    "STATE_PLAY_CUSTOM_ANIMATION",
    "STATE_USE_ANCHOR",
    "STATE_TELEPORT_TO_SPAWN_PLACE",
    "STATE_OPEN_DOOR",
    "STATE_THINKING",
};

NavigateService* NavigationOf(const NPCBrain* npc)
{
    AIManager* manager = npc ? npc->GetManager() : nullptr;
    return manager ? manager->GetNavigateService() : nullptr;
}

}  // namespace

const char* TaskIdle::StateName(int32_t state)
{
    return state >= 0 && state < STATE_COUNT ? STATE_NAMES[state] : "STATE_NONE";
}

TaskIdle::TaskIdle(NPCBrain* brain, int32_t taskId, int32_t typeId) : ACTION_TASK(brain, taskId, typeId)
{
    // For a draw between 0 and 1 the interval is 6 to 9 seconds; a draw of 0.5 gives 7.5.
    m_fIdleSoundInterval = RandomUnit() * 3.0f + 6.0f;
    // The conversation logic depends on a brain with a manager that has the conference component.
    // CanConference() refuses as long as the logic is null.
    if (ConferenceManager* conferences = Conferences())
        m_pConferenceLogic = conferences->GetLogic("default");
    if (m_pBrain)
        m_pBrain->SetConversationLogic(m_pConferenceLogic);
    m_dwJobFlags |= IDLE_SOUNDS;
}

TaskIdle::~TaskIdle()
{
    // The slot is given up before the task goes, so the conference does not go on counting an
    // actor whose task no longer exists.
    if (m_pConferenceSlot)
        if (ConferenceManager* conferences = Conferences())
            conferences->LeaveSlot(m_pBrain, m_pConferenceSlot);
    m_pConferenceSlot = nullptr;
    if (m_uAnchorCount > 0)
        if (AnchorManager* anchors = Anchors())
            anchors->RemoveAnchorOwner(m_pBrain);
}

ConferenceManager* TaskIdle::Conferences() const
{
    // The result is null without a brain or a manager, so callers have to test it.
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER) : nullptr;
}

// ---- small services ---------------------------------------------------------------

bool TaskIdle::Relaxed() const
{
    return m_pBrain->GetAttention() == ATTENTION_RELAX;
}

bool TaskIdle::Alarmed() const
{
    return m_pBrain->GetAttention() == ATTENTION_ALARM;
}

bool TaskIdle::Guarded() const
{
    return m_pBrain->GetAttention() == ATTENTION_GUARDER;
}

bool TaskIdle::CustomAnimationBusy() const
{
    return m_pBrain->TestState(TEST_CUSTOM_ANIMATION);
}

bool TaskIdle::WeaponInHands() const
{
    const NPCCharacter* character = m_pBrain->GetCharacter();
    return character && character->HasWeaponInHands();
}

bool TaskIdle::PanicAtIdle() const
{
    const AIActorProperties* properties = m_pBrain->GetActorProperties();
    return properties && properties->Has(AP_PANIC_AT_IDLE);
}

Vec3 TaskIdle::Facing() const
{
    return DirectionOfHeading(m_pBrain->GetHeading());
}

bool TaskIdle::FacingSpawnDirection() const
{
    return DistanceSq(m_vSpawnDirection, Facing()) <= FACING_REACHED;
}

float TaskIdle::DistanceToSpawn() const
{
    return LevelDistance(m_pBrain->BaseNPC::GetPosition(), m_vSpawnPosition);
}

// Null comes back for an actor that is no NPC, has no tasks or has another task on top. A partner
// with an interrupted idle task therefore counts as having none, and the callers take that as not
// ready.
TaskIdle* TaskIdle::OnTopOf(const AIActor* brain)
{
    const auto* npc = dynamic_cast<const NPCBrain*>(brain);
    if (!npc || npc->GetTasks().IsEmpty() || npc->GetTasks().GetTop().type != TASK_IDLE)
        return nullptr;
    return dynamic_cast<TaskIdle*>(npc->GetTopTask());
}

TaskIdle* TaskIdle::PartnerTask() const
{
    return m_pConnectedActor ? OnTopOf(m_pConnectedActor) : nullptr;
}

void TaskIdle::RequestStandKind()
{
    NPCAction action;
    action.m_iKind = ACTION_KIND_STAND;
    action.m_dwSetMask = 0;
    m_pBrain->SetAction(action);
}

void TaskIdle::StandUpright()
{
    RequestStandKind();
    m_pBrain->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL, true);
    m_pBrain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING, true);
}

void TaskIdle::StopIdleAnimation()
{
    // The idle animation is an event of the body: a queued one is dropped
    // with the request of the standing kind.
}

void TaskIdle::LeaveHeldSlot()
{
    if (m_pConferenceSlot)
        LeaveConversation(m_pConferenceSlot);
}

void TaskIdle::StopTaskVoice()
{
    m_iVoiceHandle = -1;
}

// F_TELEPORTED marks an NPC that has taken its spawn place. Before it walks off or loses its calm,
// the return waypoint is claimed in place of the spawn position. The flag is cleared even without
// a waypoint, so a second call does nothing.
void TaskIdle::ReturnToWaypoint()
{
    if (!(m_dwRuntimeFlags & F_TELEPORTED))
        return;
    AIManager* manager = m_pBrain->GetManager();
    if (manager && m_pReturnWaypoint)
        manager->ClaimDestination(m_pBrain, m_pReturnWaypoint->position);
    m_dwRuntimeFlags &= ~F_TELEPORTED;
}

void TaskIdle::HeadStep()
{
    if (!(m_dwJobFlags & IDLE_MANUAL_HEAD))
        UpdateHeadPolicy(HEAD_POLICY_DEFAULT);
    // This comes last so that the default head policy of a sleeper overrides what
    // UpdateHeadPolicy() has just set.
    if (m_dwJobFlags & IDLE_IS_SLEEPING)
        m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
}

// ---- task operations ----------------------------------------------------------------

void TaskIdle::Start()
{
    ACTION_TASK::Start();
    SetState(STATE_IDLE);
}

// The state held before the interruption is not taken up again: Pause() has dropped it, and the
// choice starts over from STATE_IDLE.
void TaskIdle::Resume()
{
    m_StateTimer.Start();
    m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    SetState(STATE_IDLE);
    NotifyPartner();
}

void TaskIdle::StandDown()
{
    RequestStandKind();
    m_pBrain->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    m_pBrain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    // With the decision timer stopped, ChooseNextState() need not wait out the decision pace after
    // the task resumes.
    m_DecisionTimer.Stop();
    m_StateTimer.Stop();
    // This reads the state being left, so Pause() may reset m_iState only after StandDown() has
    // returned; otherwise the smoking would not be ended.
    if (m_iState == STATE_SMOKING && m_pBrain->TestState(TEST_SMOKING))
        m_pBrain->StartEvent(EVENT_SMOKE_END);
    LeaveHeldSlot();
    if (m_dwJobFlags & IDLE_IS_SLEEPING)
        m_pBrain->SetSleeping(false);
    ReturnToWaypoint();
}

void TaskIdle::Pause()
{
    // While this flag is set, OnActionScheduleOver() ignores a schedule that ends because of the
    // calls below. Without it such an end could advance the anchor queue and enter a new state in
    // the middle of the pause.
    m_dwRuntimeFlags |= IDLE_RT_PAUSING;
    ACTION_TASK::Pause();
    StopIdleAnimation();
    if (CustomAnimationBusy())
        m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    StandDown();
    // The state is assigned directly, because SetState() would run the entry code of STATE_IDLE
    // and request a new posture and look-around events for a task that is being set aside.
    m_iState = STATE_IDLE;
    ClearActions();
    NotifyPartner();
    m_dwRuntimeFlags &= ~IDLE_RT_PAUSING;
    if (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND)
        PlayJobSound(false);
    StopTaskVoice();
}

void TaskIdle::Stop()
{
    ACTION_TASK::Stop();
    StopIdleAnimation();
    StandDown();
    NotifyPartner();
    if (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND)
        PlayJobSound(false);
    StopTaskVoice();
}

// A spawn position or direction that was not given is taken from where the NPC stands now, and
// taken again on a later call. The position has to be settled before the distance test: if it was
// just copied, the distance is 0, and an NPC with a return waypoint counts as being in its spawn
// place.
bool TaskIdle::CanStart()
{
    const Vec3 position = m_pBrain->BaseNPC::GetPosition();
    if (!(m_dwJobFlags & IDLE_POSITION_GIVEN))
        m_vSpawnPosition = position;
    if (!(m_dwJobFlags & IDLE_DIRECTION_GIVEN))
        m_vSpawnDirection = Facing();
    if (m_pReturnWaypoint && LevelDistance(position, m_vSpawnPosition) < 1.0f)
        m_dwRuntimeFlags |= F_TELEPORTED;
    return true;
}

bool TaskIdle::CanGoAside(void*)
{
    // The mask has one bit for each state value. 0x1D38 has bits 3, 4, 5, 8, 10, 11 and 12 set, so
    // by the order of STATE_NAMES a smoker (3) refuses and a patrolling NPC (2) agrees. The sign
    // test must come first, since a shift by a negative count is undefined.
    return m_iState < 0 || !((NO_GO_ASIDE_STATES >> m_iState) & 1u);
}

bool TaskIdle::IsStatic() const
{
    return m_iState == STATE_SMOKING && (m_dwJobFlags & IDLE_CAN_PATROL_POINT) &&
           (!(m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE) || m_fReturnNoise > 2.0f);
}

// The answer is false in one situation: a relaxed NPC is playing its custom animation with a
// partner who is enabled, relaxed and on its own idle task. Once the partner drops out, look tasks
// are allowed again.
bool TaskIdle::AllowsLookTasks() const
{
    if (!Relaxed() || m_iState != STATE_PLAY_CUSTOM_ANIMATION || !m_pConnectedActor)
        return true;
    const TaskIdle* partner = PartnerTask();
    return !(!m_pConnectedActor->IsDisabled() && partner && m_pConnectedActor->GetAttentionState() == ATTENTION_RELAX);
}

void TaskIdle::OnDie()
{
    // An anchor in use hears of its user's death.
    ACTION_TASK::OnDie();
    NotifyPartner();
    if (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND)
        PlayJobSound(false);
}

void TaskIdle::OnSeeEnemy()
{
    // The scripted stance comes from the alarmed idle posture. It is replaced as soon as an enemy
    // is seen, unless the action queue is running.
    if (!QueueRuns() && m_pBrain->GetRequested(POLICY_KIND_BODY) == BODY_POLICY_SCRIPT_STAND)
        m_pBrain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
}

void TaskIdle::OnForgetActor(void* object)
{
    if (!object)
        return;
    // The partner leaves the level (its game actor, or its brain itself).
    if (m_pConnectedActor && (object == static_cast<void*>(m_pConnectedActor->GetGameEntity()) ||
                              object == static_cast<void*>(m_pConnectedActor))) {
        // Both have to go together. CanPlayCustomAnimation() takes a null partner to mean an
        // animation for one, so with IDLE_CASCADE still set the NPC would play a scene meant for
        // two alone.
        m_pConnectedActor = nullptr;
        m_dwJobFlags &= ~IDLE_CASCADE;
    }
    // The door state tests m_pDoor before opening, so clearing it here turns that step into
    // nothing.
    if (object == m_pDoor)
        m_pDoor = nullptr;
}

void TaskIdle::OnAnchorPointReleased(void* anchorPoint)
{
    ACTION_TASK::OnAnchorPointReleased(anchorPoint);
    // The task keeps no point that has left the level.
    for (void** kept : {&m_pCurrentAnchor, &m_pLastAnchor, &m_pRememberedAnchor})
        if (*kept == anchorPoint)
            *kept = nullptr;
    // A queued point is set to null but keeps its place, so m_uAnchorCount and the iterator stay
    // valid. ChooseAnchor() may return such a null, and EnterUseAnchor() treats it as a failed
    // choice.
    for (void*& queued : m_apAnchorQueue)
        if (queued == anchorPoint)
            queued = nullptr;
}

void TaskIdle::OnMovementFailed()
{
    // A failure within 3 seconds of the last one is ignored. Since STATE_THINKING lasts 2.33
    // seconds, the gesture cannot be restarted over and over by repeated failures.
    if (m_ThinkingTimer.IsRunning() && !m_ThinkingTimer.HasRunLongerThan(THINKING_PACE))
        return;
    SetState(STATE_THINKING);
    m_ThinkingTimer.Start();
}

void TaskIdle::OnChangedAttention()
{
    // The difference of two draws lies between -1 and 1 and gathers around 0. CanChangePosition()
    // uses it to vary how long an alarmed NPC waits before it moves.
    m_fAlarmDelayNoise = RandomUnit() - RandomUnit();
    StopTaskVoice();
    // States in which the NPC stays on its spot or visits an anchor are restarted to take the
    // posture for the new attention. A walk goes on, except for an NPC that panics at idle.
    if (m_iState == STATE_IDLE || m_iState == STATE_SMOKING || m_iState == STATE_PLAY_CUSTOM_ANIMATION ||
        m_iState == STATE_USE_ANCHOR || PanicAtIdle())
        SetState(STATE_IDLE);
}

// Both commands need an anchor queue and the right to use anchors. The result is false even for a
// command that was carried out, so it does not tell the caller whether the name was known.
bool TaskIdle::TaskCommand(const char* name, const char* first, const char*)
{
    if (!name)
        return false;
    const bool anchors = (m_dwJobFlags & IDLE_ANCHOR_QUEUE) && (m_dwJobFlags & IDLE_CAN_USE_ANCHORS);
    if (strcasecmp(name, "use_last_anchor") == 0 && anchors) {
        // Anything but "false", including a missing argument, switches the flag on.
        const bool off = first && strcasecmp(first, "false") == 0;
        m_dwJobFlags = off ? (m_dwJobFlags & ~IDLE_USE_LAST_ANCHOR) : (m_dwJobFlags | IDLE_USE_LAST_ANCHOR);
    } else if (strcasecmp(name, "current_anchor_completed") == 0 && anchors) {
        AdvanceAnchorQueue();
    }
    return false;
}

// The last entry wraps to the first: with 3 anchors and the iterator at 2, (2 + 1) % 3 gives 0.
void TaskIdle::AdvanceAnchorQueue()
{
    // An empty queue has nothing to advance to.
    if ((m_dwJobFlags & IDLE_ANCHOR_QUEUE) && m_uAnchorCount > 0)
        m_uAnchorIterator = static_cast<uint8_t>((m_uAnchorIterator + 1) % m_uAnchorCount);
}

AIAnchorPoint* TaskIdle::ChooseAnchor()
{
    if (m_dwJobFlags & IDLE_ANCHOR_QUEUE) {
        if (m_uAnchorCount == 0)
            return nullptr;
        const int32_t at = (m_dwJobFlags & IDLE_USE_LAST_ANCHOR) ? m_uAnchorCount - 1 : m_uAnchorIterator;
        // An iterator beyond the queue falls back to the first entry. The entry itself may be null
        // if its point has been released.
        return static_cast<AIAnchorPoint*>(m_apAnchorQueue[at < m_uAnchorCount ? at : 0]);
    }
    AnchorManager* anchors = Anchors();
    auto* remembered = static_cast<AIAnchorPoint*>(m_pRememberedAnchor);
    if ((m_dwJobFlags & IDLE_CAN_USE_ANCHORS) && remembered && !(anchors && anchors->IsAnchorMarked(remembered)))
        return remembered;
    if (!anchors)
        return nullptr;
    AIAnchorPoint* found[ANCHOR_CANDIDATES];
    int32_t count = anchors->FindAnchorsNear(m_vSpawnPosition, ANCHOR_CAN_USE_IN_IDLE, found, ANCHOR_CANDIDATES,
                                             m_fFindAnchorRadius, true);
    const bool noRepeat = (m_dwJobFlags & IDLE_DONT_REPEAT_ANCHORS) != 0;
    // The list is packed in place. kept never passes i, so no candidate is overwritten before it
    // has been looked at.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        AIAnchorPoint* point = found[i];
        if (noRepeat && point == m_pLastAnchor)
            continue;
        if (!point->GetAnchor()->IsBoundTo(point, m_pBrain) || anchors->IsRandomIdleDisabled(point))
            continue;
        found[kept++] = point;
    }
    count = kept;
    if (count == 0)
        return nullptr;
    if (count == 1)
        return found[0];
    // The current anchor differs from the last one while its visit has not been completed. If it
    // is still among the candidates it is taken again instead of drawing a new one.
    if (noRepeat && m_pCurrentAnchor && m_pCurrentAnchor != m_pLastAnchor)
        for (int32_t i = 0; i < count; ++i)
            if (found[i] == m_pCurrentAnchor)
                return found[i];
    // The factor keeps a draw of exactly 1 inside the list: with 4 candidates 1.0 * 4 * 0.9999 is
    // 3.9996, which truncates to 3. The clamp covers draws outside 0 to 1.
    const int32_t index = static_cast<int32_t>(RandomUnit() * static_cast<float>(count) * 0.9999f);
    return found[std::clamp(index, 0, count - 1)];
}

void TaskIdle::EnterUseAnchor()
{
    m_pRememberedAnchor = nullptr;
    AIAnchorPoint* point = ChooseAnchor();
    if (!point || !AddAnchorActions(point, -1)) {
        // The cooldown starts on failure too; otherwise the next decision could pick the anchor
        // state again at once, although there is nothing to visit.
        m_UseAnchorCooldown.Start();
        SetState(STATE_IDLE);
        return;
    }
    // SetState() has blocked the schedule for the new state. It is released here, once the
    // anchor's actions are in the queue.
    SetBlockSchedule(false);
    m_pCurrentAnchor = point;
    m_UseAnchorCooldown.Start();
    if (UseOldRandomAnchorPoint())
        m_pRememberedAnchor = point;
    ReturnToWaypoint();
    NotifyPartner();
}

void TaskIdle::OnActionScheduleOver(int32_t kind, int32_t value, int32_t)
{
    if (kind != ACTION_SCHEDULE_OVER || m_iState != STATE_USE_ANCHOR || (m_dwRuntimeFlags & IDLE_RT_PAUSING))
        return;
    if (value == 1)
        m_pRememberedAnchor = nullptr;
    m_UseAnchorCooldown.Start();
    // A critical anchor whose visit failed is visited again.
    if (!((m_dwJobFlags & IDLE_CRITIC_ANCHORS) && value == 0)) {
        // These two steps mark the visit as done. When they are skipped, the queue iterator stays
        // where it is and ChooseAnchor() offers the same entry again.
        m_pLastAnchor = m_pCurrentAnchor;
        AdvanceAnchorQueue();
    }
    SetState(STATE_IDLE);
}

// ---- movement events ------------------------------------------------------------------

void TaskIdle::OnAcceptPath(Path* path)
{
    // A walk of the anchor visit takes the path as its own; without one the
    // visit ends and the anchor's route is not asked for again at once.
    if (QueueRuns()) {
        if (!path && m_iState == STATE_USE_ANCHOR)
            m_AnchorPathCooldown.Start();
        SetActionPath(path, true);
        return;
    }
    if (!path) {
        // The cooldown keeps the same route from being asked for again for 15 seconds;
        // ChooseNextState() ends it when that time has passed.
        if (m_iState == STATE_RETURN_SPAWN_PLACE)
            m_ReturnCooldown.Start();
        else if (m_iState == STATE_USE_ANCHOR)
            m_AnchorPathCooldown.Start();
        SetState(STATE_IDLE);
        return;
    }
    SetPath(path);
    NPCBrain& npc = *m_pBrain;
    // Both walking states share this request. It is made first at a plain pace, and the branches
    // below then replace single policies according to the attention, so the order of calls
    // matters.
    auto moveRequest = [&](uint32_t pace) {
        NPCAction action;
        action.m_iKind = ACTION_KIND_MOVE;
        action.SetPolicy(POLICY_KIND_MOVE, pace);
        action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
        action.SetPath(path);
        action.m_dwSetMask = 0;
        npc.SetAction(action);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    };
    if (m_iState == STATE_RETURN_SPAWN_PLACE) {
        moveRequest(MOVE_POLICY_WALK);
        if (Alarmed() || Guarded()) {
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        }
        npc.BaseNPC::SetPath(path);
    } else if (m_iState == STATE_CHANGE_POSITION) {
        moveRequest(MOVE_POLICY_WALK);
        // Panic is tested before the attention levels, so such an NPC runs when alarmed and walks
        // otherwise, without the crouching and scripted head of the branches below.
        if (PanicAtIdle()) {
            npc.SetPolicy(POLICY_KIND_MOVE, Alarmed() ? MOVE_POLICY_RUN : MOVE_POLICY_WALK);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        } else if (Alarmed()) {
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        } else if (Guarded()) {
            const bool crouch = !(m_dwJobFlags & IDLE_DONT_USE_CROUCH);
            npc.SetPolicy(POLICY_KIND_MOVE, crouch ? MOVE_POLICY_CROUCH : MOVE_POLICY_WALK);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        }
        npc.BaseNPC::SetPath(path);
    }
}

void TaskIdle::OnFinishMovement(int32_t stamp)
{
    if (QueueRuns()) {
        ACTION_TASK::OnFinishMovement(stamp);
        return;
    }
    switch (m_iState) {
    case STATE_CHANGE_POSITION:
        m_PatrolPointCooldown.Start();
        SetState(STATE_IDLE);
        break;
    case STATE_RETURN_SPAWN_PLACE:
        if (m_pReturnWaypoint) {
            const TaskIdle* partner = PartnerTask();
            // A partner is ready if it is enabled, relaxed, on its idle task and within 20 units
            // of its own spawn place. Otherwise the spawn position is not claimed;
            // CanTeleportSpawnPlace() applies the same conditions later.
            const bool partnerFine =
                !m_pConnectedActor ||
                (!m_pConnectedActor->IsDisabled() && partner &&
                 m_pConnectedActor->GetAttentionState() == ATTENTION_RELAX &&
                 LevelDistance(m_pConnectedActor->GetPosition(), partner->GetSpawnPosition()) <= 20.0f);
            if (partnerFine)
                if (AIManager* manager = m_pBrain->GetManager())
                    manager->ClaimDestination(m_pBrain, m_vSpawnPosition);
            m_dwRuntimeFlags |= F_TELEPORTED;
        }
        SetState(STATE_IDLE);
        break;
    case STATE_PREPARE_CONFERENCE:
        // The argument is false because the state is STATE_PREPARE_CONFERENCE here, which the test
        // for STATE_IDLE would reject. If the talk is not possible now, the time limit in
        // UpdateState() ends the state.
        if (CanConference(false))
            SetState(STATE_CONFERENCE);
        break;
    default:
        break;
    }
}

void TaskIdle::OnRepath()
{
    if (QueueRuns()) {
        ACTION_TASK::OnRepath();
        return;
    }
    if (!CanRepath())
        return;
    MarkRepath();
    if (m_iState == STATE_CHANGE_POSITION || m_iState == STATE_RETURN_SPAWN_PLACE)
        ReplanOwnPath(0);
}

void TaskIdle::OnPathDynamicObstacle()
{
    if (m_iState == STATE_USE_ANCHOR || m_iState == STATE_RETURN_SPAWN_PLACE) {
        if (m_pBrain->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE) != -1)
            return;
        SetState(STATE_THINKING);
    }
    SetState(STATE_IDLE);
}

bool TaskIdle::OnDoor(void* door)
{
    if (!door)
        return false;
    const Vec3 position = m_pBrain->BaseNPC::GetPosition();
    // The door's point: its centre, as the doors around the NPC give it.
    Vec3 doorPoint = position;
    if (NPCDoorQuery* doors = m_pBrain->GetDoorQuery()) {
        NPCDoor found[8];
        // The box reaches 16 units to each side, twice the farthest distance at which a door is
        // opened, so the centre of a wide door near that limit still falls inside.
        const Vec3 reach{DOOR_FARTHEST * 2.0f, DOOR_FARTHEST * 2.0f, DOOR_FARTHEST * 2.0f};
        BoundingBox box;
        box.min = position - reach;
        box.max = position + reach;
        // No more than eight doors are read. A door that is not among them leaves doorPoint at the
        // NPC's own position; the distance is then 0, fails the DOOR_NEAREST test and hands the
        // matter to the base class.
        const int32_t count = doors->DoorsInBox(box, m_pBrain->GetCharacter(), found, 8);
        for (int32_t i = 0; i < count; ++i)
            if (found[i].door == door)
                doorPoint = found[i].centre;
    }
    const float distance = LevelDistance(doorPoint, position);
    if (Relaxed())
        m_vDoorPoint = doorPoint;
    if (Relaxed() && distance > DOOR_NEAREST && distance < DOOR_FARTHEST &&
        (m_iState == STATE_RETURN_SPAWN_PLACE ||
         (m_iState == STATE_USE_ANCHOR && !(m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE)))) {
        m_pDoor = door;
        // SetState() drops the actions of an anchor visit in progress. Stopping the cooldown lets
        // the visit be chosen again once the door state is over.
        m_UseAnchorCooldown.Stop();
        SetState(STATE_OPEN_DOOR);
        return true;
    }
    return Task::OnDoor(door);
}

// ---- the tick ---------------------------------------------------------------------------

void TaskIdle::Update()
{
    // The counter is raised for the length of the tick. An early return added below would have to
    // lower it as well.
    ++m_iCallDepth;
    if (QueueRuns())
        ACTION_TASK::Update();
    const int32_t next = ChooseNextState();
    if (next != m_iState)
        SetState(next);
    UpdateIdleVoice();
    UpdateVoiceCommands(false);
    // An alarmed NPC that took its idle posture without turning takes it again when there is
    // something to watch. EnterIdlePosture() clears IDLE_RT_FRESH_IDLE as it turns, so this does
    // not repeat on the next tick.
    if (m_iState == STATE_IDLE && !(m_dwRuntimeFlags & IDLE_RT_PANIC) && Alarmed() &&
        (m_dwRuntimeFlags & IDLE_RT_FRESH_IDLE) && m_pBrain->Senses().watchTimer.IsRunning())
        SetState(STATE_IDLE);
    UpdateState();
    --m_iCallDepth;
}

int32_t TaskIdle::ChooseNextState()
{
    // An invitation is taken from whatever state the NPC is in, and its flag is used up at once.
    // If no slot is held, SetState() turns the request into STATE_IDLE.
    if (m_dwRuntimeFlags & IDLE_RT_INVITED) {
        m_dwRuntimeFlags &= ~IDLE_RT_INVITED;
        return STATE_PREPARE_CONFERENCE;
    }
    if (m_iState != STATE_IDLE)
        return m_iState;
    // The lock keeps an alarmed or guarding posture for its full time. SetState() resets it to
    // zero length and EnterIdlePosture() lengthens it, so an ordinary idle state is not held back.
    if (m_LockTimer.IsRunning() && !m_LockTimer.HasRunLongerThan(m_LockTimer.m_fDuration))
        return STATE_IDLE;
    m_LockTimer.Stop();
    if (m_DecisionTimer.IsRunning() && !m_DecisionTimer.HasRunLongerThan(DECISION_PACE))
        return m_iState;

    // The level indexes the patrol intervals, so attention values outside 0 to 2 use the nearest
    // entry.
    const int32_t level = std::clamp(m_pBrain->GetAttention(), 0, 2);
    // The condition tests look at whether a cooldown is running, not at how long it has run. A
    // cooldown that is not stopped here would therefore go on blocking its activity.
    auto expire = [](AITimer& timer, float seconds) {
        if (timer.HasRunLongerThan(seconds))
            timer.Stop();
    };
    expire(m_AnchorPathCooldown, ROUTE_COOLDOWN);
    expire(m_ReturnCooldown, ROUTE_COOLDOWN);
    expire(m_SmokeCooldown, m_fSmokeInterval);
    expire(m_UseAnchorCooldown, m_fUseAnchorInterval);
    expire(m_PatrolPointCooldown, m_afPatrolPointInterval[level]);
    expire(m_IdleAnimationCooldown, m_fIdleAnimationInterval);
    m_DecisionTimer.Start();

    // From here to the return to the spawn place the order is a fixed priority: the first that
    // applies wins, and the weighted draw is not reached.
    if (CanPlayCustomAnimation())
        return STATE_PLAY_CUSTOM_ANIMATION;
    if (UseOldRandomAnchorPoint() && m_pRememberedAnchor && CanUseAnchor())
        return STATE_USE_ANCHOR;
    if (CanRestoreSpawnDirection())
        return STATE_RESTORE_SPAWN_DIRECTION;
    if (CanReturnSpawnPlace())
        return STATE_RETURN_SPAWN_PLACE;

    // Bit n stands for entry n of WEIGHTS and RESULTS below, so the three must change together. If
    // smoking and an anchor are possible, the mask is 0x4 | 0x10 = 0x14 and entries 2 and 4 take
    // part.
    uint32_t mask = 0;
    if (CanConference(true))
        mask |= 0x8;
    if (CanSmoke())
        mask |= 0x4;
    if (CanDoIdleAnimation())
        mask |= 0x1;
    if (CanChangePosition())
        mask |= 0x2;
    if (CanUseAnchor())
        mask |= 0x10;
    if (CanTeleportSpawnPlace())
        return STATE_TELEPORT_TO_SPAWN_PLACE;
    if (mask == 0)
        return m_iState;

    static constexpr float WEIGHTS[5] = {0.2f, 0.25f, 0.15f, 0.35f, 0.1f};
    static constexpr int32_t RESULTS[5] = {STATE_IDLE_ANIMATION, STATE_CHANGE_POSITION, STATE_SMOKING,
                                           STATE_CONFERENCE, STATE_USE_ANCHOR};
    int32_t drawn = ChooseWeightedIndex(mask, 5, WEIGHTS);
    if (drawn < 0)
        return m_iState;
    if (RESULTS[drawn] != STATE_CONFERENCE)
        return RESULTS[drawn];
    // FindConversation() returns the present state when it finds no one to talk to. The
    // conversation bit is then removed and the draw repeated: a mask of 0x9 becomes 0x1, which
    // leaves the idle animation.
    const int32_t found = FindConversation();
    if (found != m_iState)
        return found;
    mask &= ~0x8u;
    if (mask == 0)
        return m_iState;
    drawn = ChooseWeightedIndex(mask, 5, WEIGHTS);
    return drawn < 0 ? m_iState : RESULTS[drawn];
}

// ---- the condition tests ----------------------------------------------------------------

bool TaskIdle::CanPlayCustomAnimation() const
{
    // The teleport state is admitted because SetState() asks this question right after claiming
    // the spawn place, while m_iState still names that state.
    if (m_iState != STATE_IDLE && m_iState != STATE_TELEPORT_TO_SPAWN_PLACE)
        return false;
    if (!(m_dwJobFlags & IDLE_CASCADE) || DistanceToSpawn() > m_fReturnLimit || !FacingSpawnDirection() ||
        !Relaxed() || WeaponInHands())
        return false;
    if (!m_pConnectedActor)
        return true;
    if ((m_dwRuntimeFlags & IDLE_RT_PARTNER_LEFT) || m_pConnectedActor->IsDisabled() ||
        m_pConnectedActor->IsAsleep())
        return false;
    const TaskIdle* partner = PartnerTask();
    if (!partner || m_pConnectedActor->GetAttentionState() != ATTENTION_RELAX)
        return false;
    // A partner on its way somewhere is not ready, even if it happens to pass close to its spawn
    // place.
    if (partner->m_iState == STATE_CHANGE_POSITION || partner->m_iState == STATE_RETURN_SPAWN_PLACE)
        return false;
    const NPCBrain* other = partner->GetBrain();
    const Vec3 facing = partner->Facing();
    // The 0.1 matches FacingSpawnDirection(), which compares a squared distance with 0.01. Both
    // actors are thus held to about the same accuracy of facing before the animation starts.
    return LevelDistance(other->BaseNPC::GetPosition(), partner->m_vSpawnPosition) <= 5.0f &&
           LevelDistance(facing, partner->m_vSpawnDirection) <= 0.1f;
}

bool TaskIdle::UseOldRandomAnchorPoint() const
{
    if (!(m_dwJobFlags & IDLE_CAN_USE_ANCHORS))
        return false;
    return !(m_dwJobFlags & IDLE_ANCHOR_QUEUE) || ((m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE) && m_fReturnNoise < 1.0f);
}

bool TaskIdle::CanUseAnchor() const
{
    if (m_iState != STATE_IDLE || !Relaxed() || !(m_dwJobFlags & IDLE_CAN_USE_ANCHORS))
        return false;
    // A remembered anchor lifts the interval between visits, but not the route cooldown, so a
    // failed path request still holds the NPC back.
    const bool remembered = UseOldRandomAnchorPoint() && m_pRememberedAnchor;
    if (!remembered && m_UseAnchorCooldown.IsRunning())
        return false;
    return !m_AnchorPathCooldown.IsRunning();
}

bool TaskIdle::CanRestoreSpawnDirection() const
{
    return (m_iState == STATE_IDLE || m_iState == STATE_TELEPORT_TO_SPAWN_PLACE) &&
           (m_dwJobFlags & IDLE_RESTORE_SPAWN_DIRECTION) && DistanceToSpawn() <= m_fReturnLimit &&
           !FacingSpawnDirection() && Relaxed();
}

bool TaskIdle::CanReturnSpawnPlace() const
{
    if (m_iState != STATE_IDLE || !(m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE))
        return false;
    const bool byRoom = (m_dwJobFlags & IDLE_DONT_LEAVE_ROOM) && m_fReturnLimit >= 10.0f;
    // Two rules decide when to go back. With IDLE_DONT_LEAVE_ROOM and a limit of 12 distances are
    // skipped and the room number decides at the end. With a limit of 5 the NPC must be more than
    // 5 units from the return waypoint, and from the spawn place too.
    if (!byRoom) {
        const Vec3 position = m_pBrain->BaseNPC::GetPosition();
        const Vec3 target = m_pReturnWaypoint ? m_pReturnWaypoint->position : m_vSpawnPosition;
        if (LevelDistance(position, target) <= m_fReturnLimit)
            return false;
        if (m_pReturnWaypoint && DistanceToSpawn() <= m_fReturnLimit)
            return false;
    }
    if (m_ReturnCooldown.IsRunning() || !Relaxed())
        return false;
    if ((m_dwJobFlags & IDLE_DONT_LEAVE_ROOM) && m_fReturnLimit > 10.0f)
        return m_pBrain->GetRoomId() != m_iStartRoom;
    return true;
}

bool TaskIdle::CanConference(bool onlyFromIdle) const
{
    if (!m_pConferenceLogic || m_ConferenceCooldown.IsRunning() || CustomAnimationBusy())
        return false;
    if (onlyFromIdle && m_iState != STATE_IDLE)
        return false;
    if (!(m_dwJobFlags & IDLE_CAN_SPEAK))
        return false;
    // A walking or animated NPC may be drawn into a talk, but not before it has spent 4 seconds on
    // the animation or 5 on the walk.
    if (m_iState == STATE_IDLE_ANIMATION && m_StateTimer.IsRunning() && !m_StateTimer.HasRunLongerThan(4.0f))
        return false;
    if (m_iState == STATE_CHANGE_POSITION && m_StateTimer.IsRunning() && !m_StateTimer.HasRunLongerThan(5.0f))
        return false;
    return Relaxed() && !WeaponInHands();
}

bool TaskIdle::CanSmoke() const
{
    const NPCCharacter* character = m_pBrain->GetCharacter();
    return !m_SmokeCooldown.IsRunning() && Relaxed() && m_iState == STATE_IDLE && (m_dwJobFlags & IDLE_CAN_SMOKE) &&
           !WeaponInHands() && character && character->GetMoveMode() == NPC_MOVE_STAND &&
           m_pBrain->GetAppliedKind() == ACTION_KIND_STAND && !CustomAnimationBusy();
}

bool TaskIdle::CanDoIdleAnimation() const
{
    return m_iState == STATE_IDLE && (m_dwJobFlags & IDLE_CAN_IDLE_ANIMATION) && !m_IdleAnimationCooldown.IsRunning() &&
           !(m_dwJobFlags & IDLE_CASCADE) && !CustomAnimationBusy() && !Alarmed();
}

bool TaskIdle::CanChangePosition() const
{
    if (m_iState != STATE_IDLE)
        return false;
    // Without the right to patrol an NPC moves only when it is not relaxed, and not even then if
    // it ignores attention.
    if (!(m_dwJobFlags & IDLE_CAN_PATROL_POINT) && (m_dwJobFlags & IDLE_IGNORE_ATTENTION))
        return false;
    // The noise lies between -1 and 1, so the wait is 3 to 13 seconds; a noise of 0.4 gives 8 + 5
    // * 0.4 = 10.
    if (Alarmed() && !m_StateTimer.HasRunLongerThan(8.0f + 5.0f * m_fAlarmDelayNoise))
        return false;
    if (m_PatrolPointCooldown.IsRunning())
        return false;
    if (m_ConferenceCooldown.IsRunning() && !m_ConferenceCooldown.HasRunLongerThan(5.0f))
        return false;
    if (CustomAnimationBusy())
        return false;
    return (m_dwJobFlags & IDLE_CAN_PATROL_POINT) || !Relaxed();
}

bool TaskIdle::CanTeleportSpawnPlace() const
{
    if (m_iState != STATE_IDLE || !(m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE) || !m_pReturnWaypoint)
        return false;
    const Vec3 position = m_pBrain->BaseNPC::GetPosition();
    // This is the counterpart of the distance rule in CanReturnSpawnPlace(): the NPC has reached
    // its return waypoint, and the spawn place is still at least the limit away.
    if (DistanceToSpawn() < m_fReturnLimit || LevelDistance(position, m_pReturnWaypoint->position) > m_fReturnLimit)
        return false;
    if (m_ReturnCooldown.IsRunning() || !Relaxed())
        return false;
    if (!m_pConnectedActor)
        return true;
    const TaskIdle* partner = PartnerTask();
    return !m_pConnectedActor->IsDisabled() && partner && m_pConnectedActor->GetAttentionState() == ATTENTION_RELAX &&
           LevelDistance(m_pConnectedActor->GetPosition(), partner->m_vSpawnPosition) <= 20.0f;
}

// ---- entering a state ---------------------------------------------------------------------

void TaskIdle::SetState(int32_t state)
{
    // Entering a conversation state without a slot ends in STATE_IDLE; the
    // loop stops there, as STATE_IDLE is no conversation state.
    for (;;) {
        m_StateTimer.Start();
        // m_iState still names the state being left, so this has to come before the assignment
        // below. The visit's actions would otherwise stay in the queue of the next state.
        if (m_iState == STATE_USE_ANCHOR)
            ClearActions();
        m_iState = state;
        // This is a default of up to 4 seconds; smoking replaces it with its own length.
        m_fStateDuration = RandomUnit() * 4.0f;
        m_ReservedPhaseTimer.Stop();
        if ((state == STATE_CONFERENCE || state == STATE_PREPARE_CONFERENCE) && !m_pConferenceSlot) {
            state = STATE_IDLE;
            continue;
        }
        break;
    }
    // Any state outside a conversation gives back the slot and forgets a pending invitation, so
    // the next tick cannot start a talk without a slot.
    if (state != STATE_CONFERENCE && state != STATE_PREPARE_CONFERENCE) {
        LeaveHeldSlot();
        m_dwRuntimeFlags &= ~IDLE_RT_INVITED;
    }
    // The old animation is stopped before the switch, because some of the states entered there
    // start one of their own.
    if (CustomAnimationBusy())
        m_pBrain->StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    m_dwRuntimeFlags &= ~(IDLE_RT_LONG_TALK | IDLE_RT_LEAVING);
    SetBlockSchedule(true);
    if (!(m_dwJobFlags & IDLE_IS_SLEEPING))
        m_pBrain->SetSleeping(false);
    m_LookAroundTimer.Stop();
    if (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND)
        PlayJobSound(false);
    // The lock starts with no length and is extended by the entry code below where a posture has
    // to be held.
    m_LockTimer.m_fDuration = 0.0f;
    m_LockTimer.Start();

    NPCBrain& npc = *m_pBrain;
    switch (state) {
    case STATE_IDLE:
        EnterIdlePosture();
        break;
    case STATE_IDLE_ANIMATION:
        m_pRememberedAnchor = nullptr;
        RequestStandKind();
        npc.StartEvent(EVENT_IDLE_ANIMATION);
        StandUpright();
        if (PanicAtIdle()) {
            if (Alarmed()) {
                npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_PANIC);
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
                m_LockTimer.m_fDuration += 3.0f + RandomUnit() * 6.0f;
                m_iVoiceHandle = npc.PlayVoice(VOICE_PANIC);
            }
        } else if (Alarmed()) {
            npc.SetPolicy(POLICY_KIND_STAND,
                          (m_dwJobFlags & IDLE_DONT_STAND_KNEEL) ? STAND_POLICY_NORMAL : STAND_POLICY_KNEEL);
        } else if (Guarded()) {
            npc.SetPolicy(POLICY_KIND_STAND,
                          (m_dwJobFlags & IDLE_DONT_USE_CROUCH) ? STAND_POLICY_NORMAL : STAND_POLICY_CROUCH);
        }
        break;
    case STATE_CHANGE_POSITION:
        EnterPatrolPoint();
        break;
    case STATE_SMOKING:
        m_pRememberedAnchor = nullptr;
        // If the test fails the state is still entered, but with the default length of up to 4
        // seconds instead of the 18 to 22 set here.
        if (Relaxed() && npc.GetApplied(POLICY_KIND_FIRE) == FIRE_POLICY_NEUTRAL) {
            StopIdleAnimation();
            StandUpright();
            npc.StartEvent(EVENT_SMOKE_START);
            m_fStateDuration = 18.0f + RandomUnit() * 4.0f;
            m_SmokeGestureTimer.Start();
            m_SmokeStartTimer.Start();
        }
        break;
    case STATE_CONFERENCE:
        m_pRememberedAnchor = nullptr;
        RequestStandKind();
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, (m_dwJobFlags & IDLE_DONT_CHANGE_SPEAK_DIRECTION) ? BODY_POLICY_SIMPLE_STANDING
                                                                                          : BODY_POLICY_SIMPLE_ROTATION);
        break;
    case STATE_PREPARE_CONFERENCE:
        // An NPC already near the speak point starts talking at once. The return is needed because
        // the nested call has set up the conversation posture, which the movement request below
        // would replace.
        if (LevelDistance(npc.BaseNPC::GetPosition(), m_vSpeakPoint) <= SPEAK_POINT_NEAR) {
            SetState(STATE_CONFERENCE);
            return;
        }
        ReturnToWaypoint();
        {
            NPCAction action;
            action.m_iKind = ACTION_KIND_MOVE;
            action.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK);
            action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_ARRIVE);
            action.m_dwSetMask = 0;
            npc.SetAction(action);
        }
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        // The walk heads for a point and requests no path, so OnAcceptPath() has no part in it.
        npc.SetMovePoint(m_vSpeakPoint);
        break;
    case STATE_RETURN_SPAWN_PLACE: {
        RequestStandKind();
        StopIdleAnimation();
        StandUpright();
        const Vec3 target = m_pReturnWaypoint ? m_pReturnWaypoint->position : m_vSpawnPosition;
        Vec3 offset{0.0f, 0.0f, 0.0f};
        // With IDLE_EXACT_RETURN, or without navigation, the offset stays zero and the path leads
        // to the target itself. The NPC stands until OnAcceptPath() receives the route.
        if (!(m_dwJobFlags & IDLE_EXACT_RETURN))
            if (NavigateService* navigation = NavigationOf(m_pBrain))
                navigation->GetRandomPoint(target, &offset, m_fReturnNoise);
        RequestPath(target + offset, 0);
        break;
    }
    case STATE_RESTORE_SPAWN_DIRECTION:
        RequestStandKind();
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(m_vSpawnDirection);
        break;
    case STATE_PLAY_CUSTOM_ANIMATION:
        EnterCascade();
        break;
    case STATE_USE_ANCHOR:
        EnterUseAnchor();
        break;
    case STATE_TELEPORT_TO_SPAWN_PLACE:
        if (AIManager* manager = npc.GetManager())
            manager->ClaimDestination(m_pBrain, m_vSpawnPosition);
        m_dwRuntimeFlags |= F_TELEPORTED;
        // This state is left again within the same call. Both tests measure the distance to the
        // spawn place, so they must come after the claim above.
        if (CanPlayCustomAnimation())
            SetState(STATE_PLAY_CUSTOM_ANIMATION);
        else if (CanRestoreSpawnDirection())
            SetState(STATE_RESTORE_SPAWN_DIRECTION);
        else
            SetState(STATE_IDLE);
        break;
    case STATE_OPEN_DOOR:
        RequestStandKind();
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        // m_vDoorPoint is set by OnDoor() before it enters this state. Opening the door itself is
        // left to UpdateState(), half a second later, to go with the gesture.
        npc.SetBodyDirection(m_vDoorPoint - npc.BaseNPC::GetPosition());
        if (!npc.GetCharacter() || !npc.GetCharacter()->HasHeldItem())
            npc.StartCustomAnimation(GetActorSettings().openDoorAnimation.c_str(), 0);
        break;
    case STATE_THINKING:
        RequestStandKind();
        npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.StartCustomAnimation(THINKING_ANIMATION, 0);
        if (RandomChance(0.3f))
            m_iVoiceHandle = npc.PlayVoice(VOICE_THINKING);
        break;
    default:
        break;
    }
}

void TaskIdle::EnterIdlePosture()
{
    NPCBrain& npc = *m_pBrain;
    if (!Relaxed())
        m_pRememberedAnchor = nullptr;
    // The flag says that no turn has been made since this entry; it is cleared below when there is
    // something to face.
    m_dwRuntimeFlags |= IDLE_RT_FRESH_IDLE;
    RequestStandKind();
    StopIdleAnimation();
    StandUpright();
    if (!Relaxed())
        ReturnToWaypoint();
    m_dwRuntimeFlags &= ~IDLE_RT_PANIC;

    auto lockMore = [this](float seconds) {
        // New time is added to what is left of the lock. With 6 seconds set, 2 gone and 8 added,
        // the lock runs 4 + 8 = 12 seconds from now. A negative elapsed time counts as 0 and does
        // not lengthen it.
        const float left = m_LockTimer.m_fDuration - std::max(0.0f, m_LockTimer.Elapsed());
        m_LockTimer.m_fDuration = std::max(0.0f, left) + seconds;
        m_LockTimer.Start();
    };
    EnemyInformation& enemy = npc.GetEnemyInformation();
    const Vec3 position = npc.BaseNPC::GetPosition();
    bool hasPlayer = false;
    Vec3 player{0.0f, 0.0f, 0.0f};
    if (AIManager* manager = npc.GetManager())
        if (AIPlayerModel* model = manager->GetPlayerModel()) {
            player = model->GetPosition();
            hasPlayer = true;
        }
    const bool armed = npc.TestState(TEST_ARMED);
    // Apart from NPCs made to panic, this covers an unarmed one who sees the player, knows him and
    // is within 100 units of him.
    const bool panic = PanicAtIdle() || (!armed && (enemy.GetFlags() & EI_SEE) && enemy.KnowPlayer() && hasPlayer &&
                                         LevelDistance(player, position) <= IDLE_PANIC_PLAYER_NEAR);
    if (panic) {
        if (Alarmed()) {
            m_dwRuntimeFlags |= IDLE_RT_PANIC;
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_PANIC);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
            lockMore(3.0f + RandomUnit() * 6.0f);
            m_iVoiceHandle = npc.PlayVoice(VOICE_PANIC);
        }
        // The return applies below alarm level too, so such an NPC stays upright and does not take
        // the crouched guarding posture.
        return;
    }
    if (Alarmed()) {
        // The second chance is drawn only if the first fails, so about 40 percent kneel, 0.6 * 0.9
        // = 54 percent crouch and the remaining 6 percent stand.
        if (RandomChance(0.4f)) {
            npc.SetPolicy(POLICY_KIND_STAND,
                          (m_dwJobFlags & IDLE_DONT_STAND_KNEEL) ? STAND_POLICY_NORMAL : STAND_POLICY_KNEEL);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_STAND);
        } else if (RandomChance(0.9f)) {
            if (m_dwJobFlags & IDLE_DONT_USE_CROUCH) {
                npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
            } else {
                npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_CROUCH);
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
                npc.StartEvent(EVENT_LOOK_AROUND);
                m_LookAroundTimer.Start();
                lockMore(8.0f);
            }
        } else {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_STAND);
        }
        bool turn = false;
        Vec3 toward{0.0f, 0.0f, 0.0f};
        // A watch point goes before the player's position. The player is faced only if the enemy
        // information holds a known position for him.
        if (npc.Senses().watchTimer.IsRunning()) {
            toward = npc.GetWatchPoint();
            turn = true;
        } else if ((enemy.GetFlags() & EI_KNOW_POSITION) && enemy.KnowPlayer() && hasPlayer) {
            toward = player;
            turn = true;
        }
        if (turn) {
            const Vec3 away = toward - position;
            const Vec3 direction = NormalizedOr(away, away);
            m_dwRuntimeFlags &= ~IDLE_RT_FRESH_IDLE;
            // A target at the NPC's own position gives no direction, and the posture chosen above
            // is then kept. Otherwise the rotation replaces the body policy set there.
            if (direction.LengthSquared() > 1e-6f) {
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
                npc.SetBodyDirection(direction);
            }
        }
    } else if (Guarded()) {
        if (m_dwJobFlags & IDLE_DONT_USE_CROUCH) {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        } else {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_CROUCH);
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
            npc.StartEvent(EVENT_LOOK_AROUND);
            m_LookAroundTimer.Start();
            lockMore(8.0f);
        }
    }
}

void TaskIdle::EnterPatrolPoint()
{
    NPCBrain& npc = *m_pBrain;
    m_pRememberedAnchor = nullptr;
    RequestStandKind();
    StopIdleAnimation();
    StandUpright();
    // An NPC without a patrol radius gets 150 once it is guarding or alarmed. A relaxed one keeps
    // the value, and the test in SetTarget's argument prevents a division by zero.
    float radius = m_fPatrolPointRadius;
    if (radius <= 0.0f && !Relaxed())
        radius = 150.0f;
    // The tactical service ranks the waypoints of a ring round the spawn
    // place, the spawn place a well in their costs; one who must not leave
    // his room keeps to the waypoints of the room he stands in.
    TacticalService& tactics = npc.Tactics();
    tactics.SetTarget(m_vSpawnPosition, radius > 0.0f ? 1.0f / radius : 0.0f, PATROL_TARGET_WEIGHT);
    uint32_t flags = PanicAtIdle() && !Relaxed() ? PATROL_PANIC_FILTER : PATROL_FILTER;
    if (m_dwJobFlags & IDLE_DONT_LEAVE_ROOM)
        flags |= TACTIC_SAME_ROOM;
    if (Guarded() && npc.Attention().GetSource() == SOURCE_STRANGE_OBJECT)
        flags |= TACTIC_PLAYER_RING;
    // The ring reaches 40 units to both sides of the preferred step: a step of 100 searches from
    // 60 to 140, a step of 20 from 0 to 60.
    const float nearest = std::max(0.0f, m_fPatrolPointBestStep - PATROL_RING);
    const float farthest = m_fPatrolPointBestStep + PATROL_RING;
    const Vec3 point = tactics.FindPosition(m_vSpawnPosition, &npc, flags, nearest, farthest, nearest, farthest, false);
    // A result within one unit of the NPC means there is nowhere to go. The cooldown starts so
    // that the search is not repeated with the next decision.
    if (DistanceSq(point, npc.BaseNPC::GetPosition()) < 1.0f) {
        SetState(STATE_IDLE);
        m_PatrolPointCooldown.Start();
        return;
    }
    NavigateService* navigation = NavigationOf(m_pBrain);
    if (navigation && !navigation->CheckPoint(point, NAV_GROUND_WALK, nullptr)) {
        m_PatrolPointCooldown.Start();
        return;
    }
    Vec3 offset{0.0f, 0.0f, 0.0f};
    // The offset spreads the goals, so NPCs sent to the same waypoint need not end on one spot. If
    // none can be found, the walk is given up.
    if (navigation && !navigation->GetRandomPoint(point, &offset, PATROL_NOISE)) {
        SetState(STATE_IDLE);
        m_PatrolPointCooldown.Start();
        return;
    }
    RequestPath(point + offset, 0);
    ReturnToWaypoint();
    NotifyPartner();
}

// ---- the per-state step ---------------------------------------------------------------------

void TaskIdle::UpdateState()
{
    if (!m_StateTimer.IsRunning())
        m_StateTimer.Start();
    // This cooldown ends in any state, while those in ChooseNextState() are stopped only when a
    // decision is made in STATE_IDLE.
    if (m_ConferenceCooldown.HasRunLongerThan(m_fConferenceInterval))
        m_ConferenceCooldown.Stop();
    // Actions belong to an anchor visit. Any left over in another state are blocked and removed,
    // or the queue would go on taking the movement events for itself.
    if (m_iState != STATE_USE_ANCHOR && QueueRuns()) {
        SetBlockSchedule(true);
        ClearActions();
    }
    if (m_iState != STATE_PLAY_CUSTOM_ANIMATION)
        m_dwRuntimeFlags &= ~IDLE_RT_PARTNER_LEFT;
    // The timer runs only after a posture with a look-around has started it, and SetState() stops
    // it, so the repeats end with the state.
    if (m_LookAroundTimer.HasRunLongerThan(LOOK_AROUND_REPEAT)) {
        m_LookAroundTimer.Start();
        m_pBrain->StartEvent(EVENT_LOOK_AROUND);
    }
    NPCBrain& npc = *m_pBrain;
    switch (m_iState) {
    case STATE_IDLE:
        // An invitation has already been taken up by ChooseNextState() in this tick, so a slot
        // still held in this state belongs to no talk.
        LeaveHeldSlot();
        HeadStep();
        break;
    case STATE_IDLE_ANIMATION:
        LeaveHeldSlot();
        if (m_StateTimer.HasRunLongerThan(IDLE_ANIMATION_LEAST) && !npc.TestState(TEST_BUSY_ANIMATION)) {
            m_IdleAnimationCooldown.Start();
            SetState(STATE_IDLE);
        }
        HeadStep();
        break;
    case STATE_CHANGE_POSITION: {
        LeaveHeldSlot();
        // The limit also ends a walk whose path was never delivered or whose end was never
        // reported: 10 seconds when relaxed, 20 when guarding and 15 when alarmed.
        const float limit = Relaxed() ? 10.0f : Guarded() ? 20.0f : 15.0f;
        if (!(m_dwJobFlags & IDLE_MANUAL_HEAD))
            UpdateHeadPolicy(Relaxed() ? HEAD_POLICY_DEFAULT : HEAD_POLICY_FROM_SCRIPT);
        if (m_StateTimer.HasRunLongerThan(limit)) {
            m_PatrolPointCooldown.Start();
            SetState(STATE_IDLE);
        }
        if (m_dwJobFlags & IDLE_IS_SLEEPING)
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        break;
    }
    case STATE_SMOKING:
        LeaveHeldSlot();
        if (m_StateTimer.HasRunLongerThan(m_fStateDuration)) {
            npc.StartEvent(EVENT_SMOKE_END);
            m_SmokeCooldown.Start();
            SetState(STATE_IDLE);
            // SetState() has already entered STATE_IDLE, so the smoking step below must not run
            // any more.
            break;
        }
        UpdateSmoking();
        HeadStep();
        break;
    case STATE_CONFERENCE:
        if (!m_pConferenceSlot) {
            SetState(STATE_IDLE);
            break;
        }
        if (m_StateTimer.HasRunLongerThan(LONG_TALK))
            m_dwRuntimeFlags |= IDLE_RT_LONG_TALK;
        if (!UpdateConversation())
            SetState(STATE_IDLE);
        // The cooldown is restarted on each tick of the talk, so its interval counts from the end
        // of the conversation and not from the beginning.
        m_ConferenceCooldown.Start();
        break;
    case STATE_PREPARE_CONFERENCE:
        // The walk to the speak point is given up after 10 seconds or when the slot is lost, so
        // the NPC does not wait for a talk that will not take place.
        if (!m_pConferenceSlot || m_StateTimer.HasRunLongerThan(PREPARE_LONGEST))
            SetState(STATE_IDLE);
        break;
    // These two have no time limit here. They end through events: the return through its path or
    // the end of movement, the visit when its schedule is over.
    case STATE_RETURN_SPAWN_PLACE:
    case STATE_USE_ANCHOR:
        HeadStep();
        break;
    case STATE_RESTORE_SPAWN_DIRECTION:
        HeadStep();
        if (FacingSpawnDirection())
            SetState(STATE_IDLE);
        break;
    case STATE_PLAY_CUSTOM_ANIMATION:
        UpdateCascade();
        break;
    case STATE_OPEN_DOOR:
        // The door is opened once, half a second into the state. Clearing the pointer keeps later
        // ticks from opening it again, and the state lasts until 1.3 seconds have passed.
        if (m_StateTimer.HasRunLongerThan(DOOR_OPEN_AT) && m_pDoor) {
            if (NPCDoorQuery* doors = npc.GetDoorQuery())
                doors->OpenDoor(m_pDoor, npc.GetCharacter());
            m_pDoor = nullptr;
        }
        if (m_StateTimer.HasRunLongerThan(DOOR_DONE_AT))
            SetState(STATE_IDLE);
        break;
    case STATE_THINKING:
        if (m_StateTimer.HasRunLongerThan(THINKING_LENGTH))
            SetState(STATE_IDLE);
        break;
    default:
        break;
    }
}

}  // namespace Vask
