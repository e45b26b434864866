/*
 * Drives five NPC behaviours: holding a post, reacting to a hit, checking a disturbance, looking
 * around and watching the player. The three that keep a state change it mainly in EnterState,
 * which raises the state stamp, requests a stance, sets the policies and then names the task as
 * owner of the action. Walking takes two steps: EnterState asks for a path, and OnAcceptPath turns
 * the answer into a move after looking at the state again, since it may have changed in between.
 * Update watches timers, headings and the brain's senses to decide when a state is over. The saved
 * fields follow a fixed order in each Serialize.
 */
#include "AI/tasks/ReactionTasks.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/CustomParams.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t REACTION_TASK_VERSION = 0x1000;
constexpr uint16_t LOOK_AROUND_VERSION = 0x1001;
constexpr float GUARD_CHECK_SECONDS = 2.0f;
constexpr float GUARD_RETURN_PAUSE = 10.0f;
// Compared with a squared distance, so the guard may stand about 31.6 units off its post: 30 units
// give 900 and are tolerated, 40 give 1600 and send it back.
constexpr float GUARD_DRIFT_SQUARED = 1000.0f;
// Compared with the squared length of the difference of two directions. For unit vectors that is 2
// - 2cos(angle), so 0.1 is passed at about 18 degrees.
constexpr float GUARD_FACING_DRIFT = 0.1f;
// On the same scale as the drift limit, about 6 degrees. Being tighter than the limit that starts
// a turn, it keeps a finished turn from starting again at once.
constexpr float GUARD_FACING_REACHED = 0.01f;
constexpr float GUARD_IDLE_SECONDS = 8.0f;
constexpr float GUARD_SHOOTING_HOLD = 2.0f;
constexpr float INVESTIGATE_CHOICE_SECONDS = 2.0f;
constexpr float INVESTIGATE_MOVED = 40.0f;
constexpr float INVESTIGATE_SPREAD = 15.0f;
constexpr float INVESTIGATE_LONGEST_PATH = 250.0f;
constexpr float INVESTIGATE_LONGEST_STRANGE_PATH = 400.0f;
constexpr float INVESTIGATE_PAUSE_SECONDS = 4.0f;
constexpr float SMOKE_NEAR = 10.0f;
constexpr int32_t VOICE_GOING_TO_LOOK = 24;
constexpr int32_t VOICE_LOOK_AROUND = 12;
constexpr float LOOK_SECONDS = 8.0f;
constexpr float LOOK_PLAYER_MIN_SECONDS = 2.0f;
constexpr float LOOK_PLAYER_LOST_SECONDS = 5.0f;
constexpr int32_t DOOR_WAYPOINT = 8;

// Returns null when the NPC has no manager or the manager has no service. Callers then skip the
// reachability tests and use the raw points.
NavigateService* NavigationOf(const NPCBrain& npc)
{
    AIManager* manager = npc.GetManager();
    return manager ? manager->GetNavigateService() : nullptr;
}

}  // namespace

// The comparison is strict, so a draw equal to p counts as a miss.
bool RandomChance(float p)
{
    return p > RandomUnit();
}

// Requests a "STAND" with the stance; the other policies follow one by one.
void RequestStand(NPCBrain& npc, uint32_t stand)
{
    NPCAction action;
    action.m_iKind = ACTION_KIND_STAND;
    action.SetPolicy(POLICY_KIND_STAND, stand);
    action.m_dwSetMask = 0;
    npc.SetAction(action);
}

// Requests a "MOVE" along the path at the pace.
void RequestPathMove(NPCBrain& npc, Path* path, uint32_t move)
{
    NPCAction action;
    action.m_iKind = ACTION_KIND_MOVE;
    action.SetPolicy(POLICY_KIND_MOVE, move);
    action.SetPolicy(POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH);
    action.SetPath(path);
    action.m_dwSetMask = 0;
    npc.SetAction(action);
}

// ---- guard point -------------------------------------------------------------

const char* TaskGuardPoint::StateName(int32_t state)
{
    static constexpr const char* NAMES[5] = {"STATE_GUARD", "STATE_IDLE_ANIMATION", "STATE_SHOOTING",
                                             "STATE_RESTORE_DIRECTION", "STATE_RESTORE_POSITION"};
    // The range test comes before the table lookup, so a value outside 0 to 4 gives "?" instead of
    // reading past the array.
    return state >= 0 && state < 5 ? NAMES[state] : "?";
}

uint32_t TaskGuardPoint::Stance() const
{
    return (m_dwFlags & KNEEL) ? STAND_POLICY_KNEEL : STAND_POLICY_NORMAL;
}

// Either sight or a known position is enough, but KnowPlayer() must hold as well. ChooseState
// shoots on this test, while Update's guard branch looks at the flags alone.
bool TaskGuardPoint::KnowsPlayer() const
{
    const EnemyInformation& enemy = m_pBrain->GetEnemyInformation();
    return (enemy.GetFlags() & (EI_SEE | EI_KNOW_POSITION)) && enemy.KnowPlayer();
}

// Shared by Pause and Stop. It stands the NPC up even when the post is a kneeling one and leaves
// m_iState alone; Resume enters STATE_GUARD again, so an interrupted state is not continued.
void TaskGuardPoint::StandAtEase()
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
}

// Records the post from where the NPC stands and faces now. Resume does not record it again, so a
// guard drawn away by another task still measures its drift from the first place. SCRIPT_BODY is
// looked at only here, so ReadParams must have run before for it to choose the body policy.
void TaskGuardPoint::Start()
{
    if (m_dwFlags & SCRIPT_BODY)
        m_dwBodyPolicy = BODY_POLICY_SCRIPT_STAND;
    m_vGuardDirection = DirectionOfHeading(m_pBrain->GetHeading());
    m_vGuardPosition = m_pBrain->BaseNPC::GetPosition();
    EnterState(STATE_GUARD);
}

// Restarts the timers and raises the stamp before anything is requested, then sends the stance,
// the four policies and the owner in that order. STATE_RESTORE_POSITION goes on to ask for a path;
// the run itself starts in OnAcceptPath.
void TaskGuardPoint::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    m_iState = state;
    m_GuardStateTimer.Start();
    m_StateTimer.Start();
    ++m_iStateStamp;
    // The way back is made upright even by a kneeling guard, which kneels again when STATE_GUARD
    // is entered.
    const uint32_t stance = state == STATE_RESTORE_POSITION ? STAND_POLICY_NORMAL : Stance();
    RequestStand(npc, stance);
    uint32_t fire = FIRE_POLICY_ATTENTIVE;
    uint32_t body = BODY_POLICY_SIMPLE_STANDING;
    uint32_t head = HEAD_POLICY_DEFAULT;
    uint32_t pitch = BODY_PITCH_POLICY_IGNORE_PLAYER;
    switch (state) {
    case STATE_GUARD:
        body = m_dwBodyPolicy;
        head = HEAD_POLICY_FROM_SCRIPT;
        npc.GetBody().SetScript(0);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        break;
    case STATE_IDLE_ANIMATION:
        // A kneeling guard plays no idle event, yet it still spends the state's eight seconds here
        // before going back to guarding.
        if (!(m_dwFlags & KNEEL))
            npc.StartEvent(EVENT_IDLE_ANIMATION);
        break;
    case STATE_SHOOTING:
        fire = FIRE_POLICY_AGGRESIVE;
        body = BODY_POLICY_SIMPLE_FIRING;
        head = HEAD_POLICY_FROM_PLAYER_ALWAYS;
        pitch = BODY_PITCH_POLICY_WATCH_PLAYER;
        break;
    // Covers both restore states. The rotating body policy turns the NPC for
    // STATE_RESTORE_DIRECTION and is replaced by a movement policy once a path for
    // STATE_RESTORE_POSITION arrives.
    default:
        body = BODY_POLICY_SIMPLE_ROTATION;
        break;
    }
    npc.SetPolicy(POLICY_KIND_FIRE, fire);
    npc.SetPolicy(POLICY_KIND_BODY, body);
    npc.SetPolicy(POLICY_KIND_HEAD, head);
    npc.SetPolicy(POLICY_KIND_BODY_PITCH, pitch);
    if (state == STATE_RESTORE_DIRECTION)
        npc.SetBodyDirection(m_vGuardDirection);
    // Uses the stamp raised above, so the requests of this entry carry another number than those
    // of the state before.
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    if (state != STATE_RESTORE_POSITION)
        return;
    NavigateService* navigation = NavigationOf(npc);
    Vec3 point = m_vGuardPosition;
    // With no navigation service the recorded post itself is the goal.
    if (navigation && !navigation->GetReachablePoint(&point, m_vGuardPosition, true)) {
        // Starting the return timer makes ChooseState leave the position alone for ten seconds.
        // Without it the next check would find the same drift and try the same unreachable post
        // again.
        m_ReturnTimer.Start();
        EnterState(STATE_GUARD);
        return;
    }
    RequestPath(point, 0);
}

// The order of the tests is the priority: a known player beats everything, and a state other than
// guarding is kept until Update or a movement callback ends it. Only a guarding NPC goes on to the
// idle animation, then the position, then the facing.
int32_t TaskGuardPoint::ChooseState()
{
    if (KnowsPlayer())
        return STATE_SHOOTING;
    if (m_iState != STATE_GUARD)
        return m_iState;
    // The interval counts from entering STATE_GUARD. With the default of 10 seconds and an idle
    // state of 8, an undisturbed guard starts the animation about every 18 seconds.
    if (m_GuardStateTimer.HasRunLongerThan(m_fIdleInterval) && (m_dwFlags & IDLE_ANIMATION))
        return STATE_IDLE_ANIMATION;
    // Limits the drift checks to one in two seconds. The timer is started only by a check that
    // found nothing to correct, so a correction does not delay the next check.
    if (m_CheckTimer.IsRunning() && !m_CheckTimer.HasRunLongerThan(GUARD_CHECK_SECONDS))
        return m_iState;
    // A timer that is not running means no return has failed lately. While it runs, only the
    // position test is skipped; the facing is still checked below.
    if (!m_ReturnTimer.IsRunning() || m_ReturnTimer.HasRunLongerThan(GUARD_RETURN_PAUSE)) {
        m_ReturnTimer.Stop();
        if (DistanceSq(m_pBrain->BaseNPC::GetPosition(), m_vGuardPosition) > GUARD_DRIFT_SQUARED)
            return STATE_RESTORE_POSITION;
    }
    const Vec3 drift = DirectionOfHeading(m_pBrain->GetHeading()) - m_vGuardDirection;
    if (drift.Dot(drift) > GUARD_FACING_DRIFT)
        return STATE_RESTORE_DIRECTION;
    m_CheckTimer.Start();
    return m_iState;
}

// A change of state takes up the whole update. Otherwise the current state is tested for its end,
// and then the policies that depend on the enemy are refreshed.
void TaskGuardPoint::Update()
{
    const int32_t next = ChooseState();
    if (next != m_iState) {
        EnterState(next);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    const uint32_t enemy = npc.GetEnemyInformation().GetFlags();
    if (m_iState == STATE_IDLE_ANIMATION && m_GuardStateTimer.HasRunLongerThan(GUARD_IDLE_SECONDS)) {
        EnterState(STATE_GUARD);
    } else if (m_iState == STATE_RESTORE_DIRECTION) {
        const Vec3 drift = DirectionOfHeading(npc.GetHeading()) - m_vGuardDirection;
        if (drift.Dot(drift) < GUARD_FACING_REACHED)
            EnterState(STATE_GUARD);
    } else if (m_iState == STATE_SHOOTING && !(enemy & EI_KNOW_POSITION) &&
               m_GuardStateTimer.HasRunLongerThan(GUARD_SHOOTING_HOLD)) {
        // The two seconds count from entering STATE_SHOOTING, not from losing the player. A guard
        // that has fired for longer than that goes back to guarding at the first update without a
        // known position or sight of the player.
        EnterState(STATE_GUARD);
    }
    // Relies on the order of the enum: shooting and both restore states are 2 to 4. The state is
    // read again here, so one entered just above gets its policies in the same update, while the
    // idle animation is left untouched.
    if (m_iState >= STATE_SHOOTING) {
        UpdateHeadPolicy(HEAD_POLICY_DEFAULT);
    } else if (m_iState == STATE_GUARD) {
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
        // An NPC that stays in the guard state gets here only when KnowPlayer() is false, because
        // ChooseState would otherwise have moved it to shooting. The two watch flags decide
        // whether head and body follow the target.
        if (enemy & (EI_SEE | EI_KNOW_POSITION)) {
            if (m_dwFlags & HEAD_WATCH_PLAYER)
                npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
            if (m_dwFlags & BODY_WATCH_PLAYER) {
                npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_FIRING);
                npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_WATCH_PLAYER);
            }
        } else {
            // Undoes the watching policies once neither sight nor position is left, going back to
            // the body policy that Start or a saved game set.
            npc.SetPolicy(POLICY_KIND_BODY, m_dwBodyPolicy);
            npc.GetBody().SetScript(0);
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
            npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
        }
    }
}

// The path is handed to the base task whatever the state, but it becomes a move only if the NPC
// still wants to return. A null path counts as a failed return and starts the ten second pause.
void TaskGuardPoint::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (m_iState != STATE_RESTORE_POSITION)
        return;
    if (!path) {
        m_ReturnTimer.Start();
        EnterState(STATE_GUARD);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    RequestPathMove(npc, path, MOVE_POLICY_RUN);
    npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
    // The move is a new action, so the owner is named again, with the stamp of the state that
    // asked for the path.
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Only the position is restored by now. The facing follows from STATE_GUARD, whose next drift
// check turns the NPC if it arrived facing another way.
void TaskGuardPoint::OnFinishMovement(int32_t)
{
    if (m_iState == STATE_RESTORE_POSITION)
        EnterState(STATE_GUARD);
}

// Goes back to guarding wherever the NPC was stopped, and the return timer holds off the next
// attempt for ten seconds.
void TaskGuardPoint::OnPathBlocked()
{
    m_ReturnTimer.Start();
    EnterState(STATE_GUARD);
}

// Null parameters keep the present flags and interval and still count as success.
bool TaskGuardPoint::ReadParams(const void* params)
{
    const auto* p = static_cast<const CustomParams*>(params);
    if (!p)
        return true;
    int32_t value = 0;
    // Idle animation is on unless the parameter is there with the value 0: a negative result from
    // GetInt also turns it on. The flags read below work the other way round and are cleared when
    // GetInt fails.
    const bool idle = p->GetInt("Idle animation", &value) < 0 || value != 0;
    m_dwFlags = idle ? (m_dwFlags | IDLE_ANIMATION) : (m_dwFlags & ~IDLE_ANIMATION);
    auto flag = [&](const char* name, uint32_t bit) {
        const bool on = p->GetInt(name, &value) >= 0 && value != 0;
        m_dwFlags = on ? (m_dwFlags | bit) : (m_dwFlags & ~bit);
    };
    flag("Kneel", KNEEL);
    flag("Script body", SCRIPT_BODY);
    flag("Head watch player", HEAD_WATCH_PLAYER);
    flag("Body watch player", BODY_WATCH_PLAYER);
    p->GetFloat("Idle interval", &m_fIdleInterval);
    // An interval of zero would let ChooseState leave the guard state almost as soon as it was
    // entered, so such a value, or a negative one, switches the idle animation off.
    if (m_fIdleInterval < 0.000001f)
        m_dwFlags &= ~IDLE_ANIMATION;
    return true;
}

bool TaskGuardPoint::Serialize(ArchiveStream& stream)
{
    // The section is reached only if the base task's part succeeded. The order of the values is
    // the saved layout, so moving, adding or dropping one changes what older data means.
    return Task::Serialize(stream) && stream.Section(REACTION_TASK_VERSION, [this](Archive& a) {
        a.Value(m_iState);
        a.Value(m_dwFlags);
        a.Value(m_GuardStateTimer);
        a.Value(m_SpareTimer);
        a.Value(m_fIdleInterval);
        a.Value(m_dwBodyPolicy);
        a.Value(m_vGuardDirection);
        a.Value(m_CheckTimer);
        a.Value(m_vGuardPosition);
        a.Value(m_ReturnTimer);
        // A state the task does not have, or a body policy of another kind,
        // would be entered as it stands.
        a.Check(m_iState >= STATE_GUARD && m_iState <= STATE_RESTORE_POSITION &&
                PolicyKindOf(m_dwBodyPolicy) == POLICY_KIND_BODY);
    });
}

// ---- hit defence -------------------------------------------------------------

void TaskHitDefend::Start()
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    // An NPC without a character counts as unarmed and gets the neutral fire policy.
    const bool armed = npc.GetCharacter() && npc.GetCharacter()->HasWeaponInHands();
    npc.SetPolicy(POLICY_KIND_FIRE, armed ? FIRE_POLICY_ATTENTIVE : FIRE_POLICY_NEUTRAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    // Missing memory and a missing damage record both lead to false below. Otherwise bit 0x2 of
    // the latest record's data picks the variant of the defence.
    const AIMemoryRecord* damage = npc.GetMemory() ? npc.GetMemory()->GetLast(TYPE_INFO_RECIEVE_DEMAGE) : nullptr;
    npc.StartHitDefend(damage && (damage->data & 0x2));
}

bool TaskHitDefend::Serialize(ArchiveStream& stream)
{
    // The task has no fields of its own, but it still has a versioned section after the base data.
    return Task::Serialize(stream) && stream.Section(REACTION_TASK_VERSION, [](Archive&) {});
}

// ---- investigating a point ---------------------------------------------------

const char* TaskInvestigatePoint::StateName(int32_t state)
{
    static constexpr const char* NAMES[7] = {"STATE_IDLE",
                                             "STATE_INVESTIGATE_SOUND",
                                             "STATE_INVESTIGATE_SMOKE",
                                             "STATE_WAIT",
                                             "STATE_LIFT_SMOKE",
                                             "STATE_INVESTIGATE_STRANGE_OBJECT",
                                             "STATE_INVESTIGATE_STRANGE_OBJECT_THINK"};
    return state >= 0 && state < 7 ? NAMES[state] : "?";
}

// Only the guarder attention crouches. The result is used while idling, going for a sound or
// smoke, and waiting; the other states ask for a normal stand.
uint32_t TaskInvestigatePoint::StandPolicy() const
{
    return m_pBrain->GetAttention() == ATTENTION_GUARDER ? STAND_POLICY_CROUCH : STAND_POLICY_NORMAL;
}

// Leaves the state and the object as they are. Resume enters STATE_IDLE, so the NPC chooses afresh
// from its memory instead of going on with the old trip.
void TaskInvestigatePoint::Pause()
{
    RequestStand(*m_pBrain, STAND_POLICY_NORMAL);
    m_pBrain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
}

void TaskInvestigatePoint::Stop()
{
    Pause();
}

// Returns the state to be in, or -1 when there is nothing to look at, which Update turns into
// failure. A zero danger point stands for none. From idle, smoke is preferred to a sound, and a
// sound to a strange object.
int32_t TaskInvestigatePoint::ChooseState() const
{
    const NPCBrain& npc = *m_pBrain;
    switch (m_iState) {
    case STATE_IDLE: {
        if (IsZero(npc.Senses().dangerPoint))
            return -1;
        const AIMemory* memory = const_cast<NPCBrain&>(npc).GetMemory();
        if (memory->Count(TYPE_INFO_SMOKE))
            return STATE_INVESTIGATE_SMOKE;
        if (memory->Count(TYPE_INFO_SOUND))
            return STATE_INVESTIGATE_SOUND;
        if (memory->Count(TYPE_INFO_STRANGE_OBJECT))
            return STATE_INVESTIGATE_STRANGE_OBJECT;
        return -1;
    }
    case STATE_INVESTIGATE_SOUND:
    case STATE_INVESTIGATE_STRANGE_OBJECT:
        // Compares the present danger point with the one noted on entry. A shift of 45 units drops
        // the trip and goes to idle, and the next choice, two seconds later, may set out for the
        // new point; a shift of 30 changes nothing.
        return LevelDistance(npc.Senses().dangerPoint, m_vInvestigatedPoint) > INVESTIGATE_MOVED ? STATE_IDLE
                                                                                                 : m_iState;
    case STATE_INVESTIGATE_SMOKE:
        // Once the senses no longer hold a danger object, the NPC stops going and waits.
        return npc.Senses().dangerObject ? m_iState : STATE_WAIT;
    default:
        return m_iState;
    }
}

// Fails for a zero point or one the service cannot reach. On success the path has only been
// requested; the NPC sets off in OnAcceptPath.
bool TaskInvestigatePoint::SendToRandomPointNear(const Vec3& point)
{
    NavigateService* navigation = NavigationOf(*m_pBrain);
    Vec3 reachable = point;
    if (IsZero(point) || (navigation && !navigation->GetReachablePoint(&reachable, point, true)))
        return false;
    Vec3 offset{0.0f, 0.0f, 0.0f};
    if (navigation)
        navigation->GetRandomPoint(reachable, &offset, INVESTIGATE_SPREAD);
    // The random point is taken as an offset from the reachable one. Without a navigation service
    // the offset stays zero and the NPC heads for the point itself.
    m_vTargetPoint = reachable + offset;
    RequestPath(m_vTargetPoint, 0);
    return true;
}

bool TaskInvestigatePoint::EnterSmoke()
{
    NPCBrain& npc = *m_pBrain;
    // Cleared before the tests, so a failed entry leaves no point or object from an earlier trip
    // behind.
    m_vInvestigatedPoint = Vec3{0.0f, 0.0f, 0.0f};
    m_pObject = nullptr;
    auto* grenade = static_cast<BaseEntity*>(npc.Senses().dangerObject);
    if (!grenade || !npc.TestState(TEST_ON_SCREEN) || !grenade->GetNode())
        return false;
    // The grenade is the brain's to go for only while it still lies where
    // the NPC can see it; another NPC's claim is a tactical matter the
    // tactical service settles.
    const Vec3 at = grenade->GetNode()->GetWorldPosition();
    NavigateService* navigation = NavigationOf(npc);
    Vec3 reachable = at;
    if (navigation && !navigation->GetReachablePoint(&reachable, at, true))
        return false;
    // Two points are kept apart: the grenade's own place, which STATE_WAIT turns to, and the
    // target beside it, to which the path leads.
    m_vInvestigatedPoint = at;
    m_pObject = grenade;
    Vec3 target = reachable;
    npc.Tactics().GetAroundAdvice(&target, &npc, reachable, 5.0f, 0x4004000, 0);
    m_vTargetPoint = target;
    RequestPath(target, 0);
    // Set only after every test has passed and the path is requested; entering STATE_WAIT or
    // STATE_LIFT_SMOKE clears it.
    m_iTaskFlags |= GOING_FOR_GRENADE;
    npc.PlayVoice(25);
    return true;
}

void TaskInvestigatePoint::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    m_iState = state;
    m_StateTimer.Start();
    ++m_iStateStamp;
    // A failure is noted here and reported after the switch, so the task finishes only when the
    // stance, the policies and the owner of this entry are in place.
    bool failed = false;
    switch (state) {
    case STATE_IDLE:
        RequestStand(npc, StandPolicy());
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        break;
    case STATE_INVESTIGATE_SOUND:
    case STATE_INVESTIGATE_STRANGE_OBJECT:
        // Kept as the reference from which ChooseState later measures how far the danger point has
        // moved.
        m_vInvestigatedPoint = npc.Senses().dangerPoint;
        RequestStand(npc, state == STATE_INVESTIGATE_SOUND ? StandPolicy() : STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        failed = !SendToRandomPointNear(npc.Senses().dangerPoint);
        break;
    case STATE_INVESTIGATE_SMOKE:
        RequestStand(npc, StandPolicy());
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        failed = !EnterSmoke();
        break;
    case STATE_WAIT: {
        RequestStand(npc, StandPolicy());
        Vec3 toward = m_vInvestigatedPoint - npc.BaseNPC::GetPosition();
        const float length = std::sqrt(toward.Dot(toward));
        // Guards the division below: an NPC standing on the point has no direction to turn to and
        // simply stands.
        if (length * length > 1e-6f) {
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
            npc.SetBodyDirection(toward * (1.0f / length));
        } else {
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        }
        m_iTaskFlags &= ~GOING_FOR_GRENADE;
        break;
    }
    case STATE_LIFT_SMOKE:
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.StartEvent(EVENT_LOOK_GROUND);
        m_iTaskFlags &= ~GOING_FOR_GRENADE;
        break;
    case STATE_INVESTIGATE_STRANGE_OBJECT_THINK:
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        if (npc.GetAttention() == ATTENTION_RELAX) {
            npc.StartCustomAnimation("Relaxed_Talk_Scratch2", 0);
        } else {
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
            npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        }
        break;
    // Any other value, such as the -1 held before the start, fails the task.
    default:
        failed = true;
        break;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    if (failed)
        FinishWith(FINISH_FAILED);
}

// Refuses a missing path and one too long for the errand. A path of 300 units is taken for a
// strange object, whose limit is 400, but fails a sound or smoke, whose limit is 250.
void TaskInvestigatePoint::OnAcceptPath(Path* path)
{
    SetPath(path);
    const float longest =
        m_iState == STATE_INVESTIGATE_STRANGE_OBJECT ? INVESTIGATE_LONGEST_STRANGE_PATH : INVESTIGATE_LONGEST_PATH;
    if (!path || path->GetLength() > longest) {
        FinishWith(FINISH_FAILED);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    // Indexed by attention: 0 walks, 1 crouches and 2 runs. The clamp keeps other values inside
    // the table, and only a sound uses it; a strange object is always approached at a run.
    static constexpr uint32_t PACE[3] = {MOVE_POLICY_WALK, MOVE_POLICY_CROUCH, MOVE_POLICY_RUN};
    switch (m_iState) {
    case STATE_INVESTIGATE_SOUND:
    case STATE_INVESTIGATE_STRANGE_OBJECT:
        RequestPathMove(npc, path,
                        m_iState == STATE_INVESTIGATE_SOUND ? PACE[std::clamp(npc.GetAttention(), 0, 2)]
                                                            : MOVE_POLICY_RUN);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
        // The head watches the danger point itself, while the path leads to a random point near
        // it.
        npc.GetController().head.SetTargetPoint(npc.Senses().dangerPoint);
        npc.PlayVoice(VOICE_GOING_TO_LOOK);
        break;
    case STATE_INVESTIGATE_SMOKE:
        RequestPathMove(npc, path, MOVE_POLICY_RUN);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
        // OnForgetActor may have cleared the object between the path request and this answer, so
        // the head then falls back to the danger point.
        if (m_pObject) {
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_ENTITY);
            npc.GetController().head.SetTargetEntity(m_pObject);
        } else {
            npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
            npc.GetController().head.SetTargetPoint(npc.Senses().dangerPoint);
        }
        break;
    // A path that arrives after the state has moved on starts no movement, though the base task
    // has already been given it.
    default:
        return;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Arrival ends a sound trip at once, while smoke and strange objects go on to a timed state.
void TaskInvestigatePoint::OnFinishMovement(int32_t)
{
    switch (m_iState) {
    case STATE_INVESTIGATE_SOUND:
        FinishWith(FINISH_DONE);
        break;
    case STATE_INVESTIGATE_SMOKE:
        // The grenade is ignored from now on only if the NPC really got within 10 units of it; it
        // may have been moved or lost its node meanwhile.
        if (m_pObject && m_pObject->GetNode() &&
            m_pBrain->DistanceTo(m_pObject->GetNode()->GetWorldPosition()) < SMOKE_NEAR)
            m_pBrain->Senses().AddIgnored(m_pObject);
        EnterState(STATE_WAIT);
        break;
    case STATE_INVESTIGATE_STRANGE_OBJECT:
        EnterState(STATE_INVESTIGATE_STRANGE_OBJECT_THINK);
        break;
    default:
        break;
    }
}

// Only the address is compared, so the object is not read here. With the pointer cleared,
// STATE_WAIT ends the task instead of lifting the grenade.
void TaskInvestigatePoint::OnForgetActor(void* object)
{
    // The grenade leaves the level: the task must not read it afterwards.
    if (object == m_pObject)
        m_pObject = nullptr;
}

// Runs two clocks: a new choice every two seconds, and a four second stay that ends the standing
// states.
void TaskInvestigatePoint::Update()
{
    // A timer that has never run lets the first update choose at once, so the task does not sit
    // idle for two seconds after its start.
    if (!m_ChoiceTimer.IsRunning() || m_ChoiceTimer.HasRunLongerThan(INVESTIGATE_CHOICE_SECONDS)) {
        const int32_t next = ChooseState();
        m_ChoiceTimer.Start();
        if (next == -1) {
            FinishWith(FINISH_FAILED);
            return;
        }
        // Returns after the change because entering a state may already have finished the task.
        if (next != m_iState) {
            EnterState(next);
            return;
        }
    }
    // Matters only to waiting, lifting and thinking. The travelling states fall through to the
    // default and end through the movement callbacks or a new choice.
    if (!m_StateTimer.HasRunLongerThan(INVESTIGATE_PAUSE_SECONDS))
        return;
    switch (m_iState) {
    case STATE_INVESTIGATE_STRANGE_OBJECT_THINK:
        FinishWith(FINISH_DONE);
        break;
    case STATE_WAIT:
        // Lifting needs the grenade to be still there and within 10 units. A wait that began
        // because the grenade was lost from the senses, far from it, ends here.
        if (m_pObject && m_pObject->GetNode() &&
            m_pBrain->DistanceTo(m_pObject->GetNode()->GetWorldPosition()) < SMOKE_NEAR)
            EnterState(STATE_LIFT_SMOKE);
        else
            FinishWith(FINISH_DONE);
        break;
    case STATE_LIFT_SMOKE:
        // The game's weapons put their smoke out themselves once they exist
        // in the AI's view; the task ends.
        FinishWith(FINISH_DONE);
        break;
    default:
        break;
    }
}

bool TaskInvestigatePoint::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(REACTION_TASK_VERSION, [this](Archive& a) {
        SerializeRef(a, m_pObject, WriteEntityRef, ReadEntityRef);
        a.Value(m_vTargetPoint);
        a.Value(m_vInvestigatedPoint);
        a.Value(m_ChoiceTimer);
        a.Value(m_iState);
        // -1 is allowed because the state holds it until the task starts.
        a.Check(m_iState >= -1 && m_iState <= STATE_INVESTIGATE_STRANGE_OBJECT_THINK);
    });
}

// ---- looking around ----------------------------------------------------------

const char* TaskLookAround::StateName(int32_t state)
{
    static constexpr const char* NAMES[5] = {"IDLE", "TURN_ON_POSITION", "INVESTIGATE_PLACE", "TURN_OLD_PLACE",
                                             "CASUAL_PAUSE"};
    return state >= 0 && state < 5 ? NAMES[state] : "?";
}

// The difference of two draws lies between -3 and 3 seconds once scaled and is most often near 0.
// Draws of 0.9 and 0.4 give 1.5, so the look of 8 seconds lasts 9.5. It is drawn once for each
// task and saved with it.
TaskLookAround::TaskLookAround(NPCBrain* brain, int32_t taskId, int32_t typeId) : Task(brain, taskId, typeId)
{
    const float r1 = RandomUnit();
    const float r2 = RandomUnit();
    m_fLookOffset = 3.0f * (r1 - r2);
}

void TaskLookAround::Start()
{
    NPCBrain& npc = *m_pBrain;
    const Vec3 danger = npc.Senses().dangerPoint;
    if (IsZero(danger)) {
        FinishWith(FINISH_FAILED);
        m_iState = IDLE;
        RequestStand(npc, STAND_POLICY_NORMAL);
        return;
    }
    Vec3 d = danger - npc.BaseNPC::GetPosition();
    // Height is dropped so that only the compass direction counts; a danger straight above or
    // below gives no direction.
    d.y = 0.0f;
    const float length = std::sqrt(d.Dot(d));
    m_bDirectionKnown = length * length < 1e-6f;
    m_vDangerDirection = length > 0.0f ? d * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
    m_DangerHeading.Set(HeadingOfDirection(m_vDangerDirection));
    m_DangerHeading.m_bCacheValid = 0;
    // Noted before any turn, since TURN_OLD_PLACE brings the NPC back to this heading.
    m_OldHeading.Set(npc.GetHeading());
    // The pause comes from a table with one entry for each attention level, and the clamp keeps
    // the index between 0 and 2.
    m_fCasualPause = GetActorSettings().lookAroundCasualPause[std::clamp(npc.GetAttention(), 0, 2)];
    if (m_fCasualPause < 1e-6f) {
        EnterState(TURN_ON_POSITION);
        return;
    }
    // Set directly, not through EnterState: the pause only stands the NPC still and leaves the
    // stamp and the action's owner as they were.
    m_iState = CASUAL_PAUSE;
    m_StateTimer.Start();
    RequestStand(npc, STAND_POLICY_NORMAL);
}

void TaskLookAround::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "State: %s", StateName(m_iState));
    overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
    // Shows 0 while the timer is stopped, as it is during the turn back.
    std::snprintf(line, sizeof(line), "time: %f",
                  static_cast<double>(m_StateTimer.IsRunning() ? m_StateTimer.Elapsed() : 0.0f));
    overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
}

// Works out the danger direction again for a turn, because the point may have moved during the
// pause. If there is no usable direction, the turn is replaced by looking the place over.
void TaskLookAround::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    if (state == TURN_ON_POSITION) {
        const Vec3 danger = npc.Senses().dangerPoint;
        // A danger point that has been cleared since leaves the last direction in use, so the turn
        // can still be made.
        if (!IsZero(danger)) {
            Vec3 d = danger - npc.BaseNPC::GetPosition();
            d.y = 0.0f;
            const float length = std::sqrt(d.Dot(d));
            // A danger point at the NPC's own place has no direction: it
            // stays zero, and the NPC looks the place over at once.
            m_vDangerDirection = length > 1e-6f ? d * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
        }
        // The direction is either a unit vector, with a squared length of 1, or zero, so 0.1 tells
        // the two apart with room for rounding.
        if (m_vDangerDirection.Dot(m_vDangerDirection) < 0.1f) {
            m_bDirectionKnown = false;
            state = INVESTIGATE_PLACE;
        }
    }
    // Stored only now, because the test above may have replaced the requested state.
    m_iState = state;
    ++m_iStateStamp;
    // The turn back ends on the heading alone, so no time is kept for it.
    if (state == TURN_OLD_PLACE)
        m_StateTimer.Stop();
    else
        m_StateTimer.Start();
    RequestStand(npc, STAND_POLICY_NORMAL);
    switch (state) {
    case TURN_ON_POSITION:
        m_bDirectionKnown = true;
        m_DangerHeading.Set(HeadingOfDirection(m_vDangerDirection));
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(m_DangerHeading.GetDirection());
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
        npc.GetController().head.SetTargetPoint(npc.Senses().dangerPoint);
        npc.PlayVoice(VOICE_LOOK_AROUND);
        break;
    case INVESTIGATE_PLACE:
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_STAND);
        break;
    case TURN_OLD_PLACE:
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetBodyDirection(m_OldHeading.GetDirection());
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        break;
    default:
        break;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Lets the head follow an enemy without leaving the sequence, then moves the sequence on by
// heading or time, and turns again if the danger has moved behind the NPC.
void TaskLookAround::Update()
{
    NPCBrain& npc = *m_pBrain;
    const uint32_t enemy = npc.GetEnemyInformation().GetFlags();
    if (((enemy & EI_SEE) && (enemy & EI_IN_VIEW)) || (enemy & EI_KNOW_POSITION)) {
        // Takes the body off its scripted look so that it does not work against the head following
        // the player. Turning policies are left alone, so a turn under way is completed.
        if (npc.GetApplied(POLICY_KIND_BODY) == BODY_POLICY_SCRIPT_STAND)
            npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    }
    const float yaw = npc.GetHeading();
    if (m_iState == TURN_ON_POSITION && AngleDistance(m_DangerHeading.m_fAngle, WrapAngle(yaw)) < 0.01f)
        EnterState(INVESTIGATE_PLACE);
    else if (m_iState == INVESTIGATE_PLACE && m_StateTimer.HasRunLongerThan(LOOK_SECONDS + m_fLookOffset))
        EnterState(TURN_OLD_PLACE);
    // The state is read again, so a look that began or ended just above is judged by its new
    // state.
    if (m_iState == TURN_ON_POSITION || m_iState == INVESTIGATE_PLACE) {
        const Vec3 danger = npc.Senses().dangerPoint;
        const Vec3 toward = danger - npc.BaseNPC::GetPosition();
        // A negative product means the danger now lies more than 90 degrees from the direction
        // last turned to. With direction (0, 0, 1) and the danger at (3, 0, -5) from the NPC it is
        // -5, so the NPC turns again. The length test is on the point itself, not the offset, and
        // leaves out a cleared danger point.
        if (m_bDirectionKnown && HorizontalLengthSq(danger) > 0.1f &&
            m_vDangerDirection.Dot(toward) < 0.0f) {
            EnterState(TURN_ON_POSITION);
            return;
        }
    }
    // This tolerance is ten times that of the turn to the danger, so the task ends once the NPC is
    // roughly back on its old heading.
    if (m_iState == TURN_OLD_PLACE && AngleDistance(m_OldHeading.m_fAngle, WrapAngle(yaw)) < 0.1f)
        FinishWith(FINISH_DONE);
    else if (m_iState == CASUAL_PAUSE && m_StateTimer.HasRunLongerThan(m_fCasualPause))
        EnterState(TURN_ON_POSITION);
}

bool TaskLookAround::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(LOOK_AROUND_VERSION, [this](Archive& a) {
        a.Value(m_DangerHeading);
        a.Value(m_OldHeading);
        a.Value(m_vDangerDirection);
        // The flag and the state are stored with types of their own, so their saved form does not
        // follow the member types.
        a.ValueAs<char>(m_bDirectionKnown);
        a.ValueAs<uint32_t>(m_iState);
        a.Value(m_fCasualPause);
        // Placed directly before the look offset, whose field version matches that of the section,
        // so the two lines belong together.
        a.SetFieldVersion(0x1001);
        a.Value(m_fLookOffset);
        a.Check(m_iState >= -1 && m_iState <= CASUAL_PAUSE);
    });
}

// ---- looking at the player ---------------------------------------------------

void TaskLookPlayer::Start()
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_TORSO_PLAYER_LOCKED);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    // Cleared first, so a second start does not keep the door flag or waypoint of the earlier
    // place.
    m_iFlags = 0;
    m_pNearestWaypoint = nullptr;
    if (NavigateService* navigation = NavigationOf(npc)) {
        const Vec3 at = npc.BaseNPC::GetPosition();
        BoundingBox box;
        // The box reaches 10 units to each side and 5 up and down from the NPC, so doors on other
        // floors mostly stay out.
        box.min = at - Vec3{10.0f, 5.0f, 10.0f};
        box.max = at + Vec3{10.0f, 5.0f, 10.0f};
        Waypoint* found[10];
        // Only the count matters: one door waypoint in the box sets the flag, and the array is
        // needed just to receive the results.
        if (navigation->QueryWaypoints(box, found, 10, DOOR_WAYPOINT, false, false) > 0)
            m_iFlags |= F_NEAR_DOOR;
        // The visible waypoint is a fallback for when no waypoint is found for the position
        // itself; the result may still be null.
        m_pNearestWaypoint = navigation->FindWaypoint(at);
        if (!m_pNearestWaypoint)
            m_pNearestWaypoint = navigation->FindVisibleWaypoint(at);
    }
    m_StateTimer.Start();
}

// Ends in two ways: the player is beyond the stop distance after at least 2 seconds, or his
// position is unknown after 5. A player who walks off after 1 second is therefore still watched
// until the second is over.
void TaskLookPlayer::Update()
{
    NPCBrain& npc = *m_pBrain;
    AIManager* manager = npc.GetManager();
    const AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
    // Without a player model the distance counts as 0, which leaves the ending to the lost-player
    // test.
    const float d = player ? npc.DistanceTo(player->GetPosition()) : 0.0f;
    const float running = m_StateTimer.Elapsed();
    if ((d > GetActorSettings().lookPlayerStopDistance && running > LOOK_PLAYER_MIN_SECONDS) ||
        (running > LOOK_PLAYER_LOST_SECONDS && !(npc.GetEnemyInformation().GetFlags() & EI_KNOW_POSITION)))
        FinishWith(FINISH_DONE);
}

void TaskLookPlayer::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    const char* const group = m_pBrain->GetName();
    if (m_iFlags & F_NEAR_DOOR)
        overlay.AddText(group, "TASK_LOOK_PLAYER F_NEAR_DOOR", 0xFF000000u);
    if (IsStatic())
        overlay.AddText(group, "TASK_LOOK_PLAYER: can be touched by player", 0xFF000000u);
    if (m_pNearestWaypoint) {
        char line[48];
        std::snprintf(line, sizeof(line), "nearest waypoint: 0x%X",
                      static_cast<uint32_t>(WaypointIndexOf(m_pNearestWaypoint->id)));
        overlay.AddText(group, line, 0xFF000000u);
    }
}

// A nearest waypoint with a guid other than 0 or -1 rules it out even beside a door. In the other
// cases, a missing waypoint included, the door flag found at the start decides.
bool TaskLookPlayer::IsStatic() const
{
    if (m_pNearestWaypoint && m_pNearestWaypoint->guid != 0 && m_pNearestWaypoint->guid != -1)
        return false;
    return (m_iFlags & F_NEAR_DOOR) != 0;
}

bool TaskLookPlayer::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(REACTION_TASK_VERSION, [this](Archive& a) {
        // The waypoint is saved as a reference through the navigation helpers, not as an address,
        // and the flags must follow it in this order.
        SerializeRef(a, m_pNearestWaypoint, WriteWaypointRef, ReadWaypointRef);
        a.Value(m_iFlags);
    });
}

}  // namespace Vask
