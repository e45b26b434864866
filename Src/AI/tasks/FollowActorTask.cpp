/*
 * Keeps an NPC near another character by means of a small state machine. Update handles the
 * immediate endings first, then about once a second asks ChooseState for the next state, and
 * EnterState turns a change into stand, move, head and body policies on the brain. Path callbacks
 * switch states outside that rhythm. m_StateTimer restarts on each entry, while m_WaitTimer runs
 * on across repeated thinking waits. EnterState finishes the task when there is no target, so one
 * must come from Setup, a loaded archive or the player fallback in Start.
 */
#include "AI/tasks/FollowActorTask.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// Equal to the newest field version used in Serialize; a field added at the end there needs both
// raised together.
constexpr uint16_t FOLLOW_VERSION = 4100;
constexpr float FOLLOW_CHECK_INTERVAL = 1.0f;
// The leashes are multiples of the offset's length. With the default offset of 20 units the limit
// is 26 when the target's brain is in another room and 40 otherwise.
constexpr float FOLLOW_OTHER_ROOM_LEASH = 1.3f;
constexpr float FOLLOW_LEASH = 2.0f;
constexpr float FOLLOW_HEIGHT_LIMIT = 15.0f;
constexpr float FOLLOW_WAIT_TIME = 2.5f;
constexpr float FOLLOW_THINK_TIME = 5.0f;
// Above 60 the follower runs and below 50 it returns to its own gait. The gap keeps it from
// flipping between the two around a single distance.
constexpr float FOLLOW_RUN_FAR = 60.0f;
constexpr float FOLLOW_WALK_NEAR = 50.0f;
// A target with this bit in its state flags ends the task at the next Update.
constexpr uint32_t FOLLOW_EXCLUDED_STATE = 0x20000;

// Indexed by State, so the order must match the enum. A state added without a name here would
// leave a null entry.
const char* const FOLLOW_STATE_NAMES[TaskFollowActor::STATE_COUNT] = {
    "STATE_IDLE", "STATE_FOLLOW_ACTOR", "STATE_ARRIVE_ACTOR", "STATE_WAIT", "STATE_STAND_IDLE", "STATE_WAIT_THINK",
};

// The brain whose body is the character; null for the player or a stranger.
NPCBrain* FollowBrainOf(AIManager* manager, const NPCCharacter* character)
{
    if (!manager || !character)
        return nullptr;
    for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
        // Brains of another class cast to null and are skipped, so a character driven by one of
        // them is not found.
        auto* brain = dynamic_cast<NPCBrain*>(manager->GetBrain(i));
        if (brain && brain->GetCharacter() == character)
            return brain;
    }
    return nullptr;
}

}  // namespace

const char* TaskFollowActor::StateName(int32_t state)
{
    return state >= 0 && state < STATE_COUNT ? FOLLOW_STATE_NAMES[state] : "STATE_NONE";
}

TaskFollowActor::TaskFollowActor(NPCBrain* brain, int32_t taskId, int32_t typeId)
    : Task(brain, taskId, typeId), m_sThinkAnimation("Relaxed_Talk_Scratch1")
{
}

// Only stores its arguments. A null target is accepted, because Start then tries the player
// instead.
bool TaskFollowActor::Setup(NPCCharacter* target, float x, float y, float z)
{
    m_pTarget = target;
    m_vOffset = Vec3{x, y, z};
    return true;
}

// Flips the bit only. ChooseState reads it at the next check, so the stance may change up to about
// a second later, while IsPaused answers at once.
void TaskFollowActor::EnablePause(bool on)
{
    m_dwFlags = on ? (m_dwFlags | F_PAUSED) : (m_dwFlags & ~F_PAUSED);
}

NPCBrain* TaskFollowActor::TargetBrain() const
{
    return FollowBrainOf(m_pBrain->GetManager(), m_pTarget);
}

// Matching the player's character is not enough: the player model must also be ready and not
// disabled. Otherwise head and body get the policies used for any other target.
bool TaskFollowActor::TargetIsPlayer() const
{
    AIManager* manager = m_pBrain->GetManager();
    AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
    return m_pTarget && manager && player && player->IsReady() && !player->IsDisabled() &&
           m_pTarget == manager->GetPlayerCharacter();
}

uint32_t TaskFollowActor::HeadPolicy() const
{
    return TargetIsPlayer() ? HEAD_POLICY_FROM_PLAYER : HEAD_POLICY_DEFAULT;
}

// Returns 0 without a target, the same as standing right on it, so a caller that must tell the two
// apart tests m_pTarget itself, as ApplyGait does.
float TaskFollowActor::TargetDistance() const
{
    return m_pTarget ? LevelDistance(m_pTarget->GetPosition(), m_pBrain->BaseNPC::GetPosition()) : 0.0f;
}

// With no target or no navigation service the way counts as blocked, which steers ChooseState
// towards fetching a path.
bool TaskFollowActor::StraightWayClear() const
{
    AIManager* manager = m_pBrain->GetManager();
    NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
    return m_pTarget && navigation &&
           navigation->IsSimpleWay(m_pBrain->BaseNPC::GetPosition(), m_pTarget->GetPosition(),
                                   NAV_GROUND_WALK | NAV_RAY, nullptr);
}

// The head policy set here depends on the target, which is why Pause and Stop put the default head
// policy back after calling this.
void TaskFollowActor::StandStill(uint32_t body)
{
    NPCBrain& npc = *m_pBrain;
    npc.SetActionKind(ACTION_KIND_STAND);
    npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_HEAD, HeadPolicy());
    npc.SetPolicy(POLICY_KIND_BODY, body);
}

// Leaves a standing NPC and one whose applied move policy is a wait alone. Of the two optional
// rules the distance rule comes last, so it wins over the copied gait when both flags are set.
void TaskFollowActor::ApplyGait()
{
    NPCBrain& npc = *m_pBrain;
    if (npc.GetRequestedKind() == ACTION_KIND_STAND || npc.GetApplied(POLICY_KIND_MOVE) == MOVE_POLICY_WAIT)
        return;
    if (m_dwFlags & F_PARENT_POLICY) {
        // The target's run is copied only while it moves forward and its running is not blocked;
        // in other cases the NPC uses its own move policy.
        const bool runs = m_pTarget && (m_pTarget->GetStateFlags() & NPC_CHAR_RUNNING) &&
                          !(m_pTarget->GetStateFlags() & NPC_CHAR_RUN_BLOCKED) &&
                          m_pTarget->GetMoveMode() == NPC_MOVE_FORWARD;
        npc.SetPolicy(POLICY_KIND_MOVE, runs ? MOVE_POLICY_RUN : m_dwMovePolicy);
    }
    if ((m_dwFlags & F_DISTANCE_RUN) && m_pTarget) {
        const float d = TargetDistance();
        // Between 50 and 60 neither branch applies and the policy already set stays: an NPC that
        // began to run at 61 still runs at 55 and slows once below 50.
        if (d > FOLLOW_RUN_FAR)
            npc.SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_RUN);
        else if (d < FOLLOW_WALK_NEAR)
            npc.SetPolicy(POLICY_KIND_MOVE, m_dwMovePolicy);
    }
}

bool TaskFollowActor::EnterState(int32_t state)
{
    m_StateTimer.Start();
    // The state is left as it was when there is no target, and false tells the caller that nothing
    // was entered.
    if (!m_pTarget) {
        FinishWith(1);
        return false;
    }
    NPCBrain& npc = *m_pBrain;
    m_iState = state;
    switch (state) {
    case STATE_IDLE:
        StandStill(TargetIsPlayer() ? BODY_POLICY_TORSO_PLAYER_LOCKED : BODY_POLICY_SIMPLE_STANDING);
        break;
    case STATE_FOLLOW_ACTOR:
        // Following directly again ends a series of thinking waits, so the time gathered over them
        // is dropped.
        m_WaitTimer.Stop();
        // Has to come before ApplyGait, which returns early while a stand is requested.
        npc.SetActionKind(ACTION_KIND_MOVE);
        npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_FOLLOW);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        npc.SetPolicy(POLICY_KIND_MOVE, m_dwMovePolicy);
        npc.SetPolicy(POLICY_KIND_HEAD, HeadPolicy());
        ApplyGait();
        npc.SetFollowTarget(m_pTarget, m_vOffset);
        npc.SetFlags(F_LIMITED_FOLLOW, true);
        break;
    case STATE_ARRIVE_ACTOR: {
        // The NPC stands until the path is delivered; OnAcceptPath then starts the movement.
        StandStill(BODY_POLICY_SIMPLE_STANDING);
        npc.SetFlags(F_LIMITED_FOLLOW, false);
        AIManager* manager = npc.GetManager();
        NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
        Vec3 point = m_pTarget->GetPosition();
        // Without a reachable point near the target there is nothing to request, so the NPC waits
        // and tries again from idle later.
        if (navigation && navigation->GetReachablePoint(&point, m_pTarget->GetPosition(), false))
            RequestPath(point, 0);
        else
            return EnterState(STATE_WAIT);
        break;
    }
    case STATE_WAIT:
        StandStill(BODY_POLICY_SIMPLE_STANDING);
        npc.SetFlags(F_LIMITED_FOLLOW, false);
        break;
    case STATE_STAND_IDLE: {
        npc.SetActionKind(ACTION_KIND_STAND);
        npc.SetPolicy(POLICY_KIND_HEAD, HeadPolicy());
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IDLE);
        if (m_dwFlags & F_TURN_COMMANDER) {
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
            Vec3 towards = m_pTarget->GetPosition() - npc.BaseNPC::GetPosition();
            // Height is dropped so that the body turns level. A target 3 along x, 5 up and 4 along
            // z gives (3, 0, 4), length 5 and direction (0.6, 0, 0.8); a zero length is skipped to
            // avoid dividing by it.
            towards.y = 0.0f;
            const float length = towards.Length();
            if (length > 0.0f)
                npc.SetBodyDirection(towards * (1.0f / length));
        }
        const AIActorProperties* properties = npc.GetActorProperties();
        // The panic stance needs the task flag, an alarmed NPC and the actor property together.
        // OnChangedAttention enters this state again so that the choice follows the attention.
        if ((m_dwFlags & F_IDLE_POLICY) && npc.GetAttention() == ATTENTION_ALARM && properties &&
            (properties->flags & AP_PANIC_AT_IDLE)) {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_PANIC);
        } else {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
            if (TargetIsPlayer())
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_TORSO_PLAYER_LOCKED);
        }
        // Comes last because kneeling replaces whichever stance was picked above, panic included.
        if (m_dwFlags & F_KNEEL) {
            npc.SetPolicy(POLICY_KIND_STAND, STAND_POLICY_KNEEL);
            if (TargetIsPlayer())
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
        }
        break;
    }
    case STATE_WAIT_THINK:
        StandStill(BODY_POLICY_SIMPLE_STANDING);
        npc.SetFlags(F_LIMITED_FOLLOW, false);
        if (!m_sThinkAnimation.IsEmpty())
            npc.StartCustomAnimation(m_sThinkAnimation.c_str(), 0);
        if (AIManager* manager = npc.GetManager(); manager && manager->GetOwner())
            manager->GetOwner()->NotifyAI(FOLLOW_WAIT_EVENT,
                                          reinterpret_cast<intptr_t>(npc.GetGameEntity()), 0);
        // Not restarted when already running: it measures the total over several visits to this
        // state, which m_StateTimer cannot do.
        if (!m_WaitTimer.IsRunning())
            m_WaitTimer.Start();
        break;
    default:
        break;
    }
    return true;
}

// Changes nothing, so it can be called at any time to see what the next check would do. A pause
// overrides every other rule, and leaving it goes through idle first.
int32_t TaskFollowActor::ChooseState() const
{
    if (m_dwFlags & F_PAUSED)
        return STATE_STAND_IDLE;
    const float d = TargetDistance();
    const float l = m_vOffset.Length();
    const float h = m_pTarget ? std::fabs(m_pTarget->GetPosition().y - m_pBrain->BaseNPC::GetPosition().y) : 0.0f;
    const NPCBrain* target = TargetBrain();
    // Only a target with an NPCBrain has a known room here; a player, a room id of 0 or a shared
    // room gets the longer leash.
    const float o = target && target->GetRoomId() != 0 && target->GetRoomId() != m_pBrain->GetRoomId()
                        ? FOLLOW_OTHER_ROOM_LEASH
                        : FOLLOW_LEASH;
    switch (m_iState) {
    case STATE_IDLE:
        if (d < l)
            return STATE_IDLE;
        // With a 20 unit offset the NPC stays idle below 20, follows directly from 20 up to 40
        // without testing the way, and beyond that needs a clear way or fetches a path.
        if (d < 2.0f * l)
            return STATE_FOLLOW_ACTOR;
        return StraightWayClear() ? STATE_FOLLOW_ACTOR : STATE_ARRIVE_ACTOR;
    case STATE_STAND_IDLE:
        return STATE_IDLE;
    case STATE_FOLLOW_ACTOR:
        // Being too far or more than 15 units above or below is not enough to leave; the straight
        // way must also be blocked. The check coefficient stretches this limit only, so 1.5 moves
        // it from 40 to 60.
        if ((d > l * o * m_fCheckDistanceCoeff || h > FOLLOW_HEIGHT_LIMIT) && !StraightWayClear())
            return STATE_ARRIVE_ACTOR;
        return STATE_FOLLOW_ACTOR;
    case STATE_ARRIVE_ACTOR:
        // Once inside the offset's length the NPC follows again at once; between that and the
        // leash it also needs a clear way, so it does not drop its path behind a wall.
        if (d < l || (d < o * l && StraightWayClear()))
            return STATE_FOLLOW_ACTOR;
        return STATE_ARRIVE_ACTOR;
    case STATE_WAIT:
        return m_StateTimer.HasRunLongerThan(FOLLOW_WAIT_TIME) ? STATE_IDLE : STATE_WAIT;
    case STATE_WAIT_THINK:
        return m_StateTimer.HasRunLongerThan(FOLLOW_THINK_TIME) ? STATE_IDLE : STATE_WAIT_THINK;
    default:
        return m_iState;
    }
}

// The player stands in as target when none was set. If there is still none, entering idle finishes
// the task.
void TaskFollowActor::Start()
{
    if (!m_pTarget) {
        AIManager* manager = m_pBrain->GetManager();
        AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
        if (player && player->IsReady() && !player->IsDisabled())
            m_pTarget = manager->GetPlayerCharacter();
    }
    EnterState(STATE_IDLE);
}

void TaskFollowActor::Pause()
{
    StandStill(BODY_POLICY_SIMPLE_STANDING);
    m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    m_pBrain->SetFlags(F_LIMITED_FOLLOW, false);
    if (auto* notify = dynamic_cast<NPCBrain*>(m_pNotifyActor))
        notify->SendActorMessage(ACTOR_MESSAGE_PAUSE, 0, 0, 0);
}

// Puts the NPC back to a plain stand and tells the actor to notify to resume, the counterpart of
// the message sent by Pause.
void TaskFollowActor::Stop()
{
    StandStill(BODY_POLICY_SIMPLE_STANDING);
    m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    m_pBrain->SetFlags(F_LIMITED_FOLLOW, false);
    if (auto* notify = dynamic_cast<NPCBrain*>(m_pNotifyActor))
        notify->SendActorMessage(ACTOR_MESSAGE_RESUME, 0, 0, 0);
}

void TaskFollowActor::Update()
{
    UpdateFirePolicy();
    NPCBrain& npc = *m_pBrain;
    // Applied after UpdateFirePolicy so that the raised weapon holds for a relaxed NPC.
    if ((m_dwFlags & F_RAISED_WEAPON) && npc.GetAttention() == ATTENTION_RELAX)
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
    if (!m_pTarget || (m_pTarget->GetStateFlags() & FOLLOW_EXCLUDED_STATE)) {
        FinishWith(1);
        return;
    }
    if (m_dwFlags & F_WATCH_COMMANDER)
        UpdateHeadPolicy(HEAD_POLICY_FROM_ENTITY);
    // The range covers waiting, standing idle and thinking, so it relies on the numeric order of
    // State. Time spent paused in the stand-idle state counts too.
    if (m_iState >= STATE_WAIT && m_iState <= STATE_WAIT_THINK && (m_dwFlags & F_WAIT_LIMIT) &&
        m_StateTimer.HasRunLongerThan(m_fWaitLimit)) {
        FinishWith(1);
        return;
    }
    // Thinking goes back to idle after 5 seconds, so a limit of 12 would not be met by the state
    // timer. m_WaitTimer runs on through the retries and reaches it.
    if (m_iState == STATE_WAIT_THINK && (m_dwFlags & F_WAIT_LIMIT) && m_WaitTimer.HasRunLongerThan(m_fWaitLimit)) {
        FinishWith(1);
        return;
    }
    // The first Update passes because the timer is not yet running. After that both the state
    // choice and the gait are renewed at most once a second.
    if (m_CheckTimer.IsRunning() && !m_CheckTimer.HasRunLongerThan(FOLLOW_CHECK_INTERVAL))
        return;
    m_CheckTimer.Start();
    const int32_t next = ChooseState();
    if (next == m_iState)
        ApplyGait();
    else
        EnterState(next);
}

void TaskFollowActor::OnAcceptPath(Path* path)
{
    SetPath(path);
    // No path was found, so the NPC returns to idle, from where the next check may try again.
    if (!path) {
        EnterState(STATE_IDLE);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    // Only the arrive state walks the delivered path. The action kind is set before ApplyGait for
    // the same reason as in the follow state.
    if (m_iState == STATE_ARRIVE_ACTOR) {
        npc.SetActionKind(ACTION_KIND_MOVE);
        npc.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
        npc.SetPolicy(POLICY_KIND_MOVE, m_dwMovePolicy);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        npc.SetFlags(F_LIMITED_FOLLOW, false);
        ApplyGait();
        npc.SetPath(path);
    }
    if (m_dwFlags & F_CRITIC_PATH) {
        // Tested after the move was set up, so entering the thinking wait replaces that move with
        // a stand. A path within the limit ends the series of waits.
        if (path->GetLength() > m_fCriticPathDistance)
            EnterState(STATE_WAIT_THINK);
        else
            m_WaitTimer.Stop();
    }
}

// Does the work of entering STATE_WAIT by hand. After 2.5 seconds ChooseState leads back to idle.
void TaskFollowActor::OnPathDynamicObstacle()
{
    m_iState = STATE_WAIT;
    m_StateTimer.Start();
    if (!m_pTarget) {
        FinishWith(1);
        return;
    }
    StandStill(BODY_POLICY_SIMPLE_STANDING);
    m_pBrain->SetFlags(F_LIMITED_FOLLOW, false);
}

void TaskFollowActor::OnForgetActor(void* object)
{
    // The object arrives as a bare address, and one actor can be known by its brain, its character
    // or its entity. Base parts of an object may lie at different addresses, hence the casts
    // before each comparison.
    if (!object)
        return;
    // The brain told of pauses is forgotten with its actor, as is the target.
    if (m_pNotifyActor && (object == static_cast<void*>(m_pNotifyActor) ||
                           object == static_cast<void*>(dynamic_cast<NPCBrain*>(m_pNotifyActor)) ||
                           object == static_cast<void*>(m_pNotifyActor->GetGameEntity())))
        m_pNotifyActor = nullptr;
    if (!m_pTarget)
        return;
    // Has to be looked up while m_pTarget is still set, since the search goes by that character.
    NPCBrain* targetBrain = TargetBrain();
    const bool isTarget = object == static_cast<void*>(m_pTarget) ||
                          (m_pTarget->GetActor() &&
                           object == static_cast<void*>(static_cast<BaseEntity*>(m_pTarget->GetActor()))) ||
                          (targetBrain && (object == static_cast<void*>(targetBrain) ||
                                           object == static_cast<void*>(static_cast<AIActor*>(targetBrain))));
    if (!isTarget)
        return;
    m_pTarget = nullptr;
    m_pBrain->SetFollowTarget(nullptr, m_vOffset);
    // EnterState would refuse to run without a target, so the idle state is set directly before
    // the task ends.
    if (IsActive()) {
        m_iState = STATE_IDLE;
        StandStill(BODY_POLICY_SIMPLE_STANDING);
        FinishWith(1);
    }
}

// Refuses to step aside for the followed character, and for another NPC whose top task is also
// following, so that followers do not keep displacing each other. A null asker is refused just
// when the target is the player.
bool TaskFollowActor::CanGoAside(void* actor)
{
    auto* asker = static_cast<AIActor*>(actor);
    if (auto* brain = dynamic_cast<NPCBrain*>(asker)) {
        if (brain->GetCharacter() == m_pTarget)
            return false;
        return brain->GetTasks().IsEmpty() || brain->GetTasks().GetTop().type != TASK_FOLLOW_ACTOR;
    }
    return !(asker == nullptr && TargetIsPlayer());
}

// Of the states only stand-idle picks its stance by attention, so it alone is entered again. This
// also restarts the state timer and with it the wait limit.
void TaskFollowActor::OnChangedAttention()
{
    if (m_iState == STATE_STAND_IDLE)
        EnterState(STATE_STAND_IDLE);
}

bool TaskFollowActor::GetTaskValue(int32_t* out, int32_t key)
{
    if (key != TASK_VALUE_TARGET)
        return false;
    // The target as the scripts see it: its actor's unique id.
    *out = m_pTarget && m_pTarget->GetActor() ? static_cast<int32_t>(static_cast<BaseEntity*>(m_pTarget->GetActor())->GetUniqueId()) : 0;
    return true;
}

// Keys that are absent leave the present values alone, and null params are accepted as nothing to
// read.
bool TaskFollowActor::ReadParams(const void* params)
{
    const auto* p = static_cast<const CustomParams*>(params);
    if (!p)
        return true;
    // A missing key keeps the bit, 0 clears it and any other value sets it.
    auto flag = [&](const char* name, uint32_t bit) {
        int32_t value = 0;
        if (p->GetInt(name, &value) != -1)
            m_dwFlags = value ? (m_dwFlags | bit) : (m_dwFlags & ~bit);
    };
    // The key's presence alone turns the limit on, even with a value of 0.
    if (p->GetFloat("WaitLimit", &m_fWaitLimit) != -1)
        m_dwFlags |= F_WAIT_LIMIT;
    flag("ParentPolicy", F_PARENT_POLICY);
    flag("WatchCommander", F_WATCH_COMMANDER);
    flag("RaisedWeapon", F_RAISED_WEAPON);
    flag("TurnCommander", F_TURN_COMMANDER);
    if (p->Find("NotifyActor")) {
        const char* text = p->GetText("NotifyActor");
        // The text is turned into a four-character code and compared with the unique ids of the
        // brains' entities. If none matches, the earlier actor is kept and the failure logged.
        const uint32_t id = MakeFourCC(text);
        AIManager* manager = m_pBrain->GetManager();
        AIActor* found = nullptr;
        for (int32_t i = 0; manager && i < manager->GetBrainCount() && !found; ++i) {
            BaseEntity* entity = manager->GetBrain(i)->GetGameEntity();
            if (entity && entity->GetUniqueId() == id)
                found = manager->GetBrain(i);
        }
        if (found)
            m_pNotifyActor = found;
        else
            LogMessage("Can't find actor with uid %s", text);
    }
    flag("DistanceRun", F_DISTANCE_RUN);
    flag("KneelStandPolicy", F_KNEEL);
    float critic = 0.0f;
    if (p->GetFloat("CriticPathDistance", &critic) != -1 && critic > 0.0f) {
        m_fCriticPathDistance = critic;
        m_dwFlags |= F_CRITIC_PATH;
    }
    p->GetFloat("CheckDistanceCoeff", &m_fCheckDistanceCoeff);
    if (p->Find("ThinkAnimationName")) {
        m_sThinkAnimation = p->GetText("ThinkAnimationName");
        // Depends on CriticPathDistance having been read above, because the animation is played
        // only in the state which that flag leads to.
        if (!(m_dwFlags & F_CRITIC_PATH))
            LogMessage("Warning! Task follow actor has think animation name value, but have no critic path distance "
                       "flag. Actor <%s>",
                       m_pBrain->GetName());
    }
    int32_t run = 0;
    if (p->GetInt("RunDefault", &run) != -1 && run)
        m_dwMovePolicy = MOVE_POLICY_RUN;
    flag("IdlePolicy", F_IDLE_POLICY);
    flag("FollowActorPause", F_PAUSED);
    // Read after RunDefault, so patrol wins when both are non-zero.
    int32_t patrol = 0;
    if (p->GetInt("PatrolDefault", &patrol) != -1 && patrol)
        m_dwMovePolicy = MOVE_POLICY_PATROL;
    return true;
}

int32_t TaskFollowActor::GetSize() const
{
    return Task::GetSize() + static_cast<int32_t>(sizeof(TaskFollowActor) - sizeof(Task));
}

bool TaskFollowActor::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(FOLLOW_VERSION, [this](Archive& a) {
        a.Value(m_CheckTimer);
        a.Value(m_iState);
        // Allows -1 for a task that has not started; anything past the last state would index
        // outside the name table.
        a.Check(m_iState >= -1 && m_iState < STATE_COUNT, "Bad follow state");
        a.Value(m_vOffset);
        // The target and the actor to notify as their game actors.
        BaseEntity* target = m_pTarget && a.IsWriting() ? static_cast<BaseEntity*>(m_pTarget->GetActor()) : nullptr;
        SerializeRef(a, target, WriteEntityRef, ReadEntityRef);
        a.ValueAs<int32_t>(m_dwMovePolicy);
        a.ValueAs<int32_t>(m_dwFlags);
        BaseEntity* notify = m_pNotifyActor && a.IsWriting() ? m_pNotifyActor->GetGameEntity() : nullptr;
        SerializeRef(a, notify, WriteEntityRef, ReadEntityRef);
        if (a.IsReading()) {
            AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
            auto* actor = dynamic_cast<BaseActor*>(target);
            auto* targetBrain = actor ? dynamic_cast<NPCBrain*>(actor->GetAIActor()) : nullptr;
            // An actor with an NPCBrain gives that brain's character. Any other actor is taken to
            // be the player, and no actor leaves the target null.
            m_pTarget = targetBrain ? targetBrain->GetCharacter() : (actor && manager ? manager->GetPlayerCharacter() : nullptr);
            auto* notifyActor = dynamic_cast<BaseActor*>(notify);
            m_pNotifyActor = notifyActor ? notifyActor->GetAIActor() : nullptr;
        }
        // The order of these fields is the layout of the archive. New ones go at the end under a
        // higher version.
        a.SetFieldVersion(4097);
        a.Value(m_fCriticPathDistance);
        a.Value(m_sThinkAnimation);
        a.SetFieldVersion(4098);
        a.Value(m_fWaitLimit);
        a.SetFieldVersion(4099);
        a.Value(m_fCheckDistanceCoeff);
        a.SetFieldVersion(4100);
        a.Value(m_WaitTimer);
    });
}

// ---- debug ---------------------------------------------------------------------------

void TaskFollowActor::Dump(DebugOverlay& overlay) const
{
    if (!IsActive() || !m_pBrain)
        return;
    constexpr uint32_t COLOUR = 0xFF000000u;
    const char* group = m_pBrain->GetName();
    char line[160];
    std::snprintf(line, sizeof line, "TASK_FOLLOW_ACTOR: %s (%f)", StateName(m_iState),
                  static_cast<double>(m_StateTimer.Elapsed()));
    overlay.AddText(group, line, COLOUR);
    if (m_WaitTimer.IsRunning()) {
        std::snprintf(line, sizeof line, "TASK_FOLLOW_ACTOR: wait think: %s (%f)", m_sThinkAnimation.c_str(),
                      static_cast<double>(m_WaitTimer.Elapsed()));
        overlay.AddText(group, line, COLOUR);
    }
}

}  // namespace Vask
