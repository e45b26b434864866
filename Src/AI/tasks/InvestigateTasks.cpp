// The investigate-body, investigate-combat and panic tasks.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/SoundSystem.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/HeadControl.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCEye.h"
#include "AI/navigation/Path.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TaskTypeTable.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace Vask {

namespace {

// From this version on the archive also holds m_uOptions; older data loads with no options set.
constexpr uint16_t INVESTIGATE_BODY_VERSION = 0x1001;
constexpr uint16_t INVESTIGATE_COMBAT_VERSION = 0x1000;
constexpr uint16_t PANIC_VERSION = 0x1002;

constexpr float BODY_TARGET_RAISE = 4.0f;
constexpr float BODY_NEAR = 10.0f;
constexpr float BODY_SPREAD = 20.0f;
// More than two actors found within this radius of the chosen point make the NPC look for a free
// place instead.
constexpr float BODY_CROWD_RADIUS = 30.0f;
constexpr float BODY_CROWD_HEIGHT = 10.0f;
constexpr int32_t BODY_CROWD_MOST = 32;
constexpr int32_t BODY_CROWD_LIMIT = 2;
constexpr uint32_t BODY_CROWD_FLAGS = 5;
constexpr uint32_t BODY_FREE_PLACE_FILTER = 0x40005080;
constexpr float BODY_FREE_PLACE_MOVED = 1.0f;
constexpr float BODY_LOOK_AROUND_SECONDS = 5.0f;
// The visit beside the body runs on these times: bend at 2 seconds, drop the carried object at 4,
// finish looking at 8.
constexpr float BODY_BEND_AFTER = 2.0f;
constexpr float BODY_DROP_AFTER = 4.0f;
constexpr float BODY_DROP_VALUE = 2.0f;
constexpr float BODY_LOOK_SECONDS = 8.0f;
constexpr float BODY_TURN_SECONDS = 2.5f;
// Compared with an unnormalised product of the facing and the offset from the body, so it is in
// units of distance and not a cosine.
constexpr float BODY_FACING = -0.1f;
constexpr int32_t VOICE_LOOK_AT_BODY = 48;
constexpr int32_t VOICE_BODY_FOUND = 11;
constexpr int32_t SHARED_TASK_BENDING = 0;
// The manager's switches "investigate_accident_body" and "surrender": set
// means off.
constexpr uint32_t AI_OPTION_NO_ACCIDENT_BODIES = 0x1000;
constexpr uint32_t AI_OPTION_NO_SURRENDER = 0x4000;
// The NPC's own "surrender" switch: set means off.
constexpr uint32_t MODE_NO_SURRENDER = 0x2000;

constexpr float COMBAT_SCALE = 1.0f / 130.0f;
constexpr float COMBAT_WEIGHT = 0.5f;
constexpr uint32_t COMBAT_FILTER = 0x14000C80;
constexpr float COMBAT_PLAYER_NEAR_DANGER = 100.0f;
constexpr float COMBAT_PLAYER_NEAR = 150.0f;
constexpr float COMBAT_PLAYER_CLOSE = 200.0f;
// 50 units squared: the head is aimed again only when the danger point has moved further than
// that.
constexpr float COMBAT_RETARGET_SQUARED = 2500.0f;
constexpr int32_t VOICE_COMBAT_ARRIVED = 28;

constexpr uint32_t PANIC_FILTER = 0x21003;
// 40 units squared: a flight point closer than that counts as having nowhere to run.
constexpr float PANIC_NEAREST_FLIGHT_SQUARED = 1600.0f;
constexpr float BODY_PANIC_PLAYER_NEAR = 30.0f;
constexpr float PANIC_SURRENDER_DISTANCE = 60.0f;
constexpr float PANIC_SPREAD = 40.0f;
constexpr float PANIC_WATCH_DISTANCE = 200.0f;
constexpr int32_t VOICE_SURRENDER = 46;

// An exact zero vector stands for no danger point, so the comparison uses no tolerance.
bool InvestigateIsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

}  // namespace

// ---- investigate body ----------------------------------------------------------

const char* TaskInvestigateBody::StateName(int32_t state)
{
    static constexpr const char* NAMES[5] = {"STATE_IDLE", "STATE_ARRIVE_BODY", "STATE_LOOK_AROUND",
                                             "STATE_LOOK_BODY", "STATE_TURN"};
    return state >= 0 && state < 5 ? NAMES[state] : "STATE_NONE";
}

void TaskInvestigateBody::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "State: %s", StateName(m_iState));
    overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
    if (m_StateTimer.IsRunning()) {
        std::snprintf(line, sizeof(line), "timer: %f", static_cast<double>(m_StateTimer.Elapsed()));
        overlay.AddText(m_pBrain->GetName(), line, 0xFF000000u);
    }
}

// Gives the origin when there is no body or it has no node, so callers that need a real position
// test m_pBody first.
Vec3 TaskInvestigateBody::BodyPosition() const
{
    const Node* node = m_pBody ? m_pBody->GetNode() : nullptr;
    return node ? node->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
}

// The NPC's own visit: the body joins the bodies it has visited, its
// memory of investigated ones and the level's list, and a body that calls
// for the alarm gives the NPC its reason to raise it.
void TaskInvestigateBody::MarkVisited()
{
    m_pBrain->BodyWatch().MarkBodyVisited(m_pBody, 1);
}

void TaskInvestigateBody::Start()
{
    NPCBrain& npc = *m_pBrain;
    // A body the NPC remembers but has not investigated comes first; the object its senses hold as
    // the danger is the fallback.
    BaseEntity* candidate = npc.GetMemory() ? npc.GetMemory()->GetUninvestigatedBody(nullptr) : nullptr;
    if (!candidate)
        candidate = static_cast<BaseEntity*>(npc.Senses().dangerObject);
    auto* body = dynamic_cast<BaseCombatActor*>(candidate);
    // Only a combat actor that is down can be investigated. The state is set to none before
    // finishing, so that Stop neither changes the stance nor marks a visit.
    if (!body || !(body->GetStateFlags() & ACTOR_DOWN)) {
        m_iState = STATE_NONE;
        FinishWith(FINISH_FAILED);
        return;
    }
    m_pBody = body;
    const auto* bodyBrain = dynamic_cast<const NPCBrain*>(body->GetAIActor());
    const AIActorProperties* own = npc.GetProperties();
    if (bodyBrain) {
        const bool accident = (bodyBrain->GetBrainFlags() & F_ACCIDENT_BODY) != 0;
        AIManager* manager = npc.GetManager();
        const bool ignoreAccidents = (npc.GetModeFlags() & MODE_IGNORE_ACCIDENT_BODIES) ||
                                     (manager && (manager->GetFlags() & AI_OPTION_NO_ACCIDENT_BODIES));
        if (accident && ignoreAccidents) {
            m_iState = STATE_NONE;
            // Needs m_pBody, which is why it was assigned above. Marking the ignored body keeps it
            // from being offered as not yet investigated.
            MarkVisited();
            FinishWith(FINISH_DONE);
            return;
        }
        const AIActorProperties* props = bodyBrain->GetProperties();
        const uint32_t mask = props ? props->mask : 0;
        // One shared bit is enough: a body mask of 0x4 against an attention mask of 0x6 sets the
        // flag, against 0x2 it does not. An accident never calls the alert.
        if (own && (mask & own->deadBodyAttentionMask))
            m_iTaskFlags |= BODY_ATTENTION;
        if (own && (mask & own->deadBodyCallAlertMask) && !accident)
            m_iTaskFlags |= BODY_CALLS_ALERT;
    } else {
        // A body without an NPC brain has no mask to compare, so it counts for both attention and
        // alert.
        m_iTaskFlags |= BODY_ATTENTION | BODY_CALLS_ALERT;
    }
    EnterState(STATE_ARRIVE_BODY);
}

void TaskInvestigateBody::StandDown()
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
    npc.SetFlags(F_PATH_NEEDS_SETUP, false);
}

// NEAR_APPROACH is cleared because arriving sets it only when its conditions hold and would
// otherwise inherit the old value after Resume.
void TaskInvestigateBody::Pause()
{
    StandDown();
    m_uOptions &= static_cast<uint8_t>(~NEAR_APPROACH);
    m_iTaskFlags &= ~BENDING;
}

// An interrupted approach asks for a new path. From any other state the NPC only looks around, so
// a broken-off look at the body is not repeated.
void TaskInvestigateBody::Resume()
{
    EnterState(m_iState == STATE_ARRIVE_BODY ? STATE_ARRIVE_BODY : STATE_LOOK_AROUND);
}

void TaskInvestigateBody::Stop()
{
    if (m_iState == STATE_NONE)
        return;
    StandDown();
    // Normally even an interrupted visit counts. With a strong visit only the timed endings in
    // Update mark the body.
    if (!(m_uOptions & STRONG_VISIT))
        MarkVisited();
}

void TaskInvestigateBody::EnterTurnOrLookAround()
{
    EnterState(RandomChance(0.5f) ? STATE_TURN : STATE_LOOK_AROUND);
}

void TaskInvestigateBody::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    m_iTaskFlags &= ~BENDING;
    m_iState = state;
    // Each entry gets a new stamp, which is passed with the task id to SetActionOwner so that the
    // action belongs to this entry and not to an earlier one.
    ++m_iStateStamp;
    const uint32_t alarmFire = npc.GetAttention() == ATTENTION_ALARM ? FIRE_POLICY_READY_TO_FIRE : FIRE_POLICY_ATTENTIVE;
    switch (state) {
    case STATE_ARRIVE_BODY: {
        if (!m_pBody) {
            Fail();
            return;
        }
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        npc.SetPolicy(POLICY_KIND_FIRE, alarmFire);
        const Vec3 target = BodyPosition() + Vec3{0.0f, BODY_TARGET_RAISE, 0.0f};
        NavigateService* navigation = AlarmNavigationOf(npc);
        Vec3 approach = target;
        // The point is sought from slightly above the body's position. If nothing there can be
        // reached, the task fails instead of waiting.
        if (!navigation || !navigation->GetReachablePoint(&approach, target, false)) {
            Fail();
            return;
        }
        Vec3 point = approach;
        // An NPC that may take the shared investigation goes right up to the body and, if the
        // reachable point lies within 10 units, is marked as near. The others head for a random
        // point around it, so they do not all crowd one spot.
        if (npc.Tactics().CanTakeSharedTask(&npc, SHARED_TASK_INVESTIGATE_BODY)) {
            if (Distance(approach, target) < BODY_NEAR)
                m_uOptions |= NEAR_APPROACH;
        } else {
            point = AlarmRandomPointNear(npc, approach, BODY_SPREAD);
        }
        AIActor* crowd[BODY_CROWD_MOST];
        if (AIManager* manager = npc.GetManager();
            manager && manager->FindObjectsNear(point, BODY_CROWD_RADIUS, BODY_CROWD_HEIGHT, crowd, BODY_CROWD_MOST,
                                                BODY_CROWD_FLAGS, nullptr, nullptr, nullptr) > BODY_CROWD_LIMIT) {
            const Vec3 free = npc.Tactics().FindPosition(point, &npc, BODY_FREE_PLACE_FILTER, 0.0f, 50.0f, 0.0f, 50.0f,
                                                         false);
            // A free place more than one unit away is no longer the spot beside the body, so the
            // NPC may step aside again on its way.
            if (Distance(free, point) > BODY_FREE_PLACE_MOVED)
                m_uOptions &= static_cast<uint8_t>(~NEAR_APPROACH);
            point = free;
        }
        // The owner is set before the path is requested, and this case returns, as the common
        // ending below would only repeat it.
        npc.SetActionOwner(m_iTaskId, m_iStateStamp);
        RequestPath(point, 0);
        return;
    }
    case STATE_LOOK_AROUND:
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_STAND);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
        npc.SetPolicy(POLICY_KIND_FIRE, alarmFire);
        m_StateTimer.Start();
        npc.SetFlags(F_PATH_NEEDS_SETUP, false);
        break;
    case STATE_LOOK_BODY: {
        if (!m_pBody) {
            Fail();
            return;
        }
        const Vec3 toBody = BodyPosition() - npc.BaseNPC::GetPosition();
        // Looking closely needs the NPC within 10 units and the shared bending task granted.
        // Otherwise it turns or looks around, and the return leaves the policies of that nested
        // entry untouched.
        if (LevelLength(toBody) > BODY_NEAR || !npc.Tactics().CanTakeSharedTask(&npc, SHARED_TASK_BENDING)) {
            EnterTurnOrLookAround();
            return;
        }
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
        npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
        npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
        npc.SetFlags(F_PATH_NEEDS_SETUP, false);
        npc.SetBodyDirection(toBody);
        m_StateTimer.Start();
        // A second timer for the single bend check, which Update stops after use while
        // m_StateTimer goes on to time the rest.
        m_LookTimer.Start();
        npc.PlayVoice(VOICE_LOOK_AT_BODY);
        break;
    }
    case STATE_TURN: {
        // The difference of two draws can be negative as well as positive, so the direction can
        // point to any side. Draws of 0.8 and 0.3, then 0.1 and 0.6, give 0.5 along x and -0.5
        // along z, a diagonal.
        Vec3 direction{RandomUnit() - RandomUnit(), 0.0f, RandomUnit() - RandomUnit()};
        // A draw of no direction at all keeps the way the NPC faces.
        direction = NormalizedOr(direction, npc.GetFacing());
        RequestStand(npc, STAND_POLICY_NORMAL);
        npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_ROTATION);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        npc.GetController().head.SetScriptCurve(HEAD_SCRIPT_LOOKUP_1);
        npc.SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
        npc.SetFlags(F_PATH_NEEDS_SETUP, false);
        npc.SetBodyDirection(direction);
        npc.SetPolicy(POLICY_KIND_FIRE,
                      npc.GetAttention() == ATTENTION_ALARM ? FIRE_POLICY_AGGRESIVE : FIRE_POLICY_ATTENTIVE);
        m_StateTimer.Start();
        break;
    }
    default:
        RequestStand(npc, STAND_POLICY_NORMAL);
        break;
    }
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

// Delivers the path asked for by the arrive state and starts the run. The body and head policies
// are set after the move request so that they are the ones that hold while the NPC watches the
// body.
void TaskInvestigateBody::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (!m_pBody || !path) {
        Fail();
        return;
    }
    NPCBrain& npc = *m_pBrain;
    RequestPathMove(npc, path, MOVE_POLICY_RUN);
    npc.GetController().head.SetTargetPoint(BodyPosition());
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SCRIPT_MOVE);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    npc.SetFlags(F_PATH_NEEDS_SETUP, true);
}

void TaskInvestigateBody::OnFinishMovement(int32_t)
{
    if (m_iState != STATE_ARRIVE_BODY)
        return;
    if (!m_pBody) {
        Fail();
        return;
    }
    // A body this NPC has already visited gets only a look around, without the bending and the
    // dropped object.
    EnterState(m_pBrain->BodyWatch().IsBodyVisited(m_pBody) ? STATE_LOOK_AROUND : STATE_LOOK_BODY);
}

// Asks for a new route to the same end point and keeps the state and its stamp; the answer comes
// through OnAcceptPath again.
void TaskInvestigateBody::OnPathBlocked()
{
    if (m_pPath)
        RequestPath(m_pPath->GetEndPoint(), 0);
}

// Compared as a BaseEntity address, because the combat actor's own pointer could differ from it.
// The states that need the body then fail when they next test it.
void TaskInvestigateBody::OnForgetActor(void* object)
{
    if (object && object == static_cast<BaseEntity*>(m_pBody))
        m_pBody = nullptr;
}

bool TaskInvestigateBody::GetTaskValue(int32_t* out, int32_t key)
{
    if (key != 0)
        return false;
    // The body as the scripts and the other brains see it: its actor's
    // unique id (0 for none).
    if (out)
        *out = m_pBody ? static_cast<int32_t>(static_cast<BaseEntity*>(m_pBody)->GetUniqueId()) : 0;
    return true;
}

const Vec3* TaskInvestigateBody::GetWatchPoint() const
{
    if (m_iState == STATE_ARRIVE_BODY && m_pPath)
        return &m_pPath->GetEndPoint();
    return Task::GetWatchPoint();
}

// Holds its ground while approaching the body closely and while looking at it, so the one NPC at
// the body is not pushed off. In the other states it gives way.
bool TaskInvestigateBody::CanGoAside(void*)
{
    if (m_iState == STATE_ARRIVE_BODY)
        return !(m_uOptions & NEAR_APPROACH);
    return m_iState != STATE_LOOK_BODY;
}

// A body that calls for neither attention nor alarm gives -1 in place of the task's usual
// attention.
int32_t TaskInvestigateBody::GetDefaultAttention() const
{
    return (m_iTaskFlags & (BODY_ATTENTION | BODY_CALLS_ALERT)) ? Task::GetDefaultAttention() : -1;
}

// Matches the name without regard to case; false tells the caller that the command was not taken.
bool TaskInvestigateBody::TaskCommand(const char* name, const char*, const char*)
{
    if (!name || strcasecmp(name, "strong_visit_body") != 0)
        return false;
    m_uOptions |= STRONG_VISIT;
    return true;
}

void TaskInvestigateBody::Update()
{
    NPCBrain& npc = *m_pBrain;
    const uint32_t knowledge = npc.GetEnemyInformation().GetFlags();
    // An enemy in sight or at a known position draws the head in every state, overriding what
    // EnterState chose.
    if (((knowledge & EI_SEE) && (knowledge & EI_IN_VIEW)) || (knowledge & EI_KNOW_POSITION))
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    // These states end by this timer, so it has to be running; otherwise the NPC could stay in one
    // of them.
    if ((m_iState == STATE_LOOK_AROUND || m_iState == STATE_LOOK_BODY || m_iState == STATE_TURN) &&
        !m_StateTimer.IsRunning())
        m_StateTimer.Start();
    switch (m_iState) {
    case STATE_ARRIVE_BODY:
        if (!m_pBody)
            Fail();
        break;
    case STATE_LOOK_AROUND:
        if (m_StateTimer.HasRunLongerThan(BODY_LOOK_AROUND_SECONDS)) {
            MarkVisited();
            FinishWith(FINISH_DONE);
        }
        break;
    // A full visit takes 8 seconds here, 2.5 more if a turn is drawn, and 5 for looking around:
    // 15.5 seconds with the turn, 13 without.
    case STATE_LOOK_BODY: {
        if (!m_pBody) {
            m_iTaskFlags &= ~BENDING;
            Fail();
            break;
        }
        if (m_LookTimer.IsRunning() && m_LookTimer.HasRunLongerThan(BODY_BEND_AFTER)) {
            Vec3 fromBody = npc.BaseNPC::GetPosition() - BodyPosition();
            const Vec3 facing = npc.GetFacing();
            // The offset points from the body to the NPC, so a negative product means facing the
            // body. At 5 units along x, facing straight back gives -5 and passes, while facing
            // sideways gives 0 and does not.
            if (LevelLength(fromBody) < BODY_NEAR && facing.x * fromBody.x + facing.z * fromBody.z < BODY_FACING) {
                m_iTaskFlags |= BENDING;
                npc.StartEvent(EVENT_LOOK_GROUND);
                m_uLookedAtGround = 1;
            }
            // Stopped whether or not the NPC bent down, so the check is made once for each look.
            m_LookTimer.Stop();
        }
        // Only after the NPC has bent down, and only once: the flag is saved with the task and set
        // even when no level was at hand.
        if (m_uLookedAtGround && !m_uItemDropped && m_StateTimer.HasRunLongerThan(BODY_DROP_AFTER)) {
            // What the body still held falls from its hand into the world.
            AIManager* manager = m_pBrain->GetManager();
            AILevelHost* host = manager ? manager->GetOwner() : nullptr;
            if (Level* level = host ? host->GetLevel() : nullptr)
                level->Items().DropCarriedObject(m_pBody, BODY_DROP_VALUE);
            m_uItemDropped = 1;
        }
        if (m_StateTimer.HasRunLongerThan(BODY_LOOK_SECONDS)) {
            npc.PlayVoice(VOICE_BODY_FOUND);
            // Marked before leaving the state, so the visit counts even if the turn or look around
            // that follows is cut short, also for a strong visit.
            MarkVisited();
            EnterTurnOrLookAround();
        }
        break;
    }
    case STATE_TURN:
        if (m_StateTimer.HasRunLongerThan(BODY_TURN_SECONDS))
            EnterState(STATE_LOOK_AROUND);
        break;
    default:
        break;
    }
}

bool TaskInvestigateBody::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(INVESTIGATE_BODY_VERSION, [this](Archive& a) {
        BaseEntity* body = a.IsWriting() ? m_pBody : nullptr;
        SerializeRef(a, body, WriteCombatActorRef, ReadCombatActorRef);
        if (a.IsReading()) {
            m_pBody = dynamic_cast<BaseCombatActor*>(body);
            // The reference may load as another kind of entity; that is reported as an error,
            // while a null body is accepted.
            a.Check(!body || m_pBody, "Loaded body is incorrect");
        }
        a.Value(m_iState);
        a.Check(m_iState >= STATE_NONE && m_iState <= STATE_TURN, "Bad investigate body state");
        a.Value(m_LookTimer);
        a.Value(m_uLookedAtGround);
        a.Value(m_uItemDropped);
        if (a.GetDataVersion() >= INVESTIGATE_BODY_VERSION)
            a.Value(m_uOptions);
        else
            m_uOptions = 0;
    });
}

// ---- investigate combat --------------------------------------------------------

void TaskInvestigateCombat::Start()
{
    NPCBrain& npc = *m_pBrain;
    const Vec3 danger = npc.Senses().dangerPoint;
    NavigateService* navigation = AlarmNavigationOf(npc);
    Vec3 reachable = danger;
    // Without a reachable point near the danger there is nothing to investigate, and the task
    // fails before any state is changed.
    if (!navigation || !navigation->GetReachablePoint(&reachable, danger, true)) {
        Fail();
        return;
    }
    TacticalService& tactics = npc.Tactics();
    // The target has to be set first, since the search for a position that follows is made with
    // it.
    tactics.SetTarget(reachable, COMBAT_SCALE, COMBAT_WEIGHT);
    const Vec3 found = tactics.FindPosition(reachable, &npc, COMBAT_FILTER, 20.0f, 150.0f, 20.0f, 150.0f, true);
    const float d = Distance(found, reachable);
    // The further the found position lies from the danger, the wider the scatter: 40 units apart
    // gives a radius of 20, and 100 or more gives the full 50.
    const float radius = std::clamp(d / 100.0f, 0.0f, 1.0f) * 50.0f;
    m_vTarget = AlarmRandomPointNear(npc, found, radius);
    ++m_iStateStamp;
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    RequestPath(m_vTarget, 0);
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.Attention().UpdateFirePolicy();
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER_ALWAYS);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    const AIPlayerModel* player = AlarmPlayerOf(npc);
    // The head looks at the danger point unless there is none or the player is within 100 units of
    // it, in which case it stays on the player.
    if (!InvestigateIsZero(danger) && !(player && Distance(player->GetPosition(), danger) < COMBAT_PLAYER_NEAR_DANGER)) {
        npc.GetController().head.SetTargetPoint(danger);
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_TARGET);
    }
    // Tested last so that a player within 150 units of the NPC wins over the danger point.
    if (player && npc.DistanceTo(player->GetPosition()) < COMBAT_PLAYER_NEAR)
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER_ALWAYS);
}

void TaskInvestigateCombat::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (!path) {
        Fail();
        return;
    }
    NPCBrain& npc = *m_pBrain;
    // Read before the move is requested and applied again after it, so that a head already
    // following the player keeps doing so. Any other policy becomes watching the target point.
    const uint32_t head = npc.GetRequested(POLICY_KIND_HEAD);
    RequestPathMove(npc, path, MOVE_POLICY_RUN);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING);
    npc.SetPolicy(POLICY_KIND_HEAD, head == HEAD_POLICY_FROM_PLAYER_ALWAYS ? head : HEAD_POLICY_FROM_TARGET);
    npc.Attention().UpdateFirePolicy();
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

void TaskInvestigateCombat::OnFinishMovement(int32_t)
{
    NPCBrain& npc = *m_pBrain;
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.PlayVoice(VOICE_COMBAT_ARRIVED);
    FinishWith(FINISH_DONE);
}

void TaskInvestigateCombat::Update()
{
    NPCBrain& npc = *m_pBrain;
    const EnemyInformation& enemy = npc.GetEnemyInformation();
    if ((enemy.GetFlags() & EI_KNOW_POSITION) && enemy.KnowPlayer()) {
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER_ALWAYS);
        return;
    }
    // Once the head follows the player there is no target point to keep up to date, so the rest is
    // skipped.
    if (npc.GetApplied(POLICY_KIND_HEAD) != HEAD_POLICY_FROM_TARGET)
        return;
    const Vec3 danger = npc.Senses().dangerPoint;
    HeadControl& head = npc.GetController().head;
    if (!InvestigateIsZero(danger) && DistanceSq(head.GetState().targetPoint, danger) > COMBAT_RETARGET_SQUARED)
        head.SetTargetPoint(danger);
    const AIPlayerModel* player = AlarmPlayerOf(npc);
    // Wider than the 150 units used at the start, so a player coming closer during the run is
    // picked up earlier.
    if (player && npc.DistanceTo(player->GetPosition()) < COMBAT_PLAYER_CLOSE)
        npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER_ALWAYS);
}

bool TaskInvestigateCombat::Serialize(ArchiveStream& stream)
{
    // The section holds no fields of its own, but its version is still recorded and leaves room
    // for later ones.
    return Task::Serialize(stream) && stream.Section(INVESTIGATE_COMBAT_VERSION, [](Archive&) {});
}

// ---- panic -----------------------------------------------------------------------

const char* TaskPanic::StateName(int32_t state)
{
    return state == STATE_PANIC ? "STATE_PANIC" : state == STATE_SURRENDER ? "STATE_SURRENDER" : "STATE_NONE";
}

void TaskPanic::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    char line[64];
    std::snprintf(line, sizeof(line), "State: %s", StateName(m_iState));
    overlay.AddText("TASK_PANIC", line, 0xFF000000u);
}

// All conditions must hold: surrender is switched on for the NPC and for the manager, the player
// is nearer than 60 units, the NPC is unarmed, and it sees an enemy it knows to be the player.
bool TaskPanic::CanSurrender() const
{
    const NPCBrain& npc = *m_pBrain;
    AIManager* manager = npc.GetManager();
    const AIPlayerModel* player = AlarmPlayerOf(npc);
    if ((npc.GetModeFlags() & MODE_NO_SURRENDER) || !manager || (manager->GetFlags() & AI_OPTION_NO_SURRENDER))
        return false;
    if (!player || npc.DistanceTo(player->GetPosition()) >= PANIC_SURRENDER_DISTANCE)
        return false;
    if (npc.TestState(TEST_ARMED))
        return false;
    const EnemyInformation& enemy = const_cast<NPCBrain&>(npc).GetEnemyInformation();
    return (enemy.GetFlags() & EI_SEE) && enemy.KnowPlayer();
}

// Tells whether a neighbour nearer than 200 units can see this NPC. Without tactics data or a
// character the answer is no.
bool TaskPanic::NeighbourWatches() const
{
    NPCBrain& npc = *m_pBrain;
    const ActorTactics* own = npc.Tactics().FindTactics(&npc);
    const NPCCharacter* character = npc.GetCharacter();
    if (!own || !character)
        return false;
    for (void* item : own->GetNeighbours()) {
        auto* other = static_cast<AIActor*>(item);
        // The NPC itself may be in the list and must not count as its own watcher.
        if (other == &npc || Distance(other->GetPosition(), npc.BaseNPC::GetPosition()) >= PANIC_WATCH_DISTANCE)
            continue;
        const NPCEye* eye = other->GetEye();
        if (eye && eye->CanSeeActor(*character, 0, nullptr, 1.0f))
            return true;
    }
    return false;
}

// Takes back both marks the panic can leave on the brain: ignoring obstacles while fleeing and
// having surrendered.
void TaskPanic::Calm()
{
    m_pBrain->SetFlags(F_IGNORE_OBSTACLES, false);
    m_pBrain->SetSurrender(false);
}

void TaskPanic::EnterState(int32_t state)
{
    NPCBrain& npc = *m_pBrain;
    m_StateTimer.Start();
    m_iState = state;
    ++m_iStateStamp;
    if (state == STATE_PANIC) {
        npc.Stand();
        const Vec3 at = npc.BaseNPC::GetPosition();
        const Vec3 flight = npc.Tactics().FindPosition(at, &npc, PANIC_FILTER, 50.0f, 150.0f, 50.0f, 150.0f, true);
        const bool tooNear = DistanceSq(flight, at) < PANIC_NEAREST_FLIGHT_SQUARED;
        const AIPlayerModel* player = AlarmPlayerOf(npc);
        const bool playerNear = player && npc.DistanceTo(player->GetPosition()) < BODY_PANIC_PLAYER_NEAR;
        // With no flight point at least 40 units away the NPC tries to give up. With the player
        // within 30 units it does so half the time, and if it may not surrender it still flees.
        if (tooNear || (playerNear && RandomChance(0.5f))) {
            if (CanSurrender()) {
                // The nested entry has set its own stamp, owner and policies, so nothing more may
                // run here.
                EnterState(STATE_SURRENDER);
                return;
            }
            if (tooNear) {
                // Nowhere to run and no way to give up: the panic ends here,
                // with no flight begun.
                FinishWith(FINISH_FAILED);
                return;
            }
        }
        m_vFlightTarget = AlarmRandomPointNear(npc, flight, PANIC_SPREAD);
        npc.SetActionOwner(m_iTaskId, m_iStateStamp);
        RequestPath(m_vFlightTarget, 0);
        npc.PlayVoice(VOICE_PANIC);
        return;
    }
    // Tested again because this state is also entered from OnAcceptPath when no path was found,
    // where the conditions were not checked.
    if (!CanSurrender()) {
        FinishWith(FINISH_FAILED);
        return;
    }
    RequestStand(npc, STAND_POLICY_NORMAL);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
    npc.StartCustomAnimation(GetActorSettings().panicSurrenderAnimation.c_str(), 0);
    npc.PlayVoice(VOICE_SURRENDER);
    // The surrender is marked only while no neighbour looks on; Update withdraws it if one does
    // later.
    if (!NeighbourWatches())
        npc.SetSurrender(true);
}

void TaskPanic::OnAcceptPath(Path* path)
{
    SetPath(path);
    // A path that arrives after the NPC has given up is stored but not walked.
    if (m_iState != STATE_PANIC)
        return;
    if (!path) {
        EnterState(STATE_SURRENDER);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    RequestPathMove(npc, path, MOVE_POLICY_RUN);
    npc.SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT);
    // Set for the flight only; Calm clears it again.
    npc.SetFlags(F_IGNORE_OBSTACLES, true);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

void TaskPanic::OnFinishMovement(int32_t)
{
    m_pBrain->SetSurrender(false);
    FinishWith(FINISH_DONE);
}

void TaskPanic::Update()
{
    if (m_iState != STATE_SURRENDER)
        return;
    // The surrender has a time limit, after which the mark is removed and the task ends.
    if (m_StateTimer.HasRunLongerThan(SURRENDER_SECONDS)) {
        m_pBrain->SetSurrender(false);
        FinishWith(FINISH_DONE);
        return;
    }
    // The first Update checks at once because the timer is not running yet; later checks come at
    // intervals, as testing every neighbour's sight costs more than reading a timer. A withdrawn
    // surrender is not granted again here.
    if (!m_WatchTimer.IsRunning() || m_WatchTimer.HasRunLongerThan(WATCH_INTERVAL)) {
        if (NeighbourWatches())
            m_pBrain->SetSurrender(false);
        m_WatchTimer.Start();
    }
}

bool TaskPanic::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(PANIC_VERSION, [this](Archive& a) {
        a.Value(m_iState);
        // There is no valid state besides these two, so a loaded value must be one of them.
        a.Check(m_iState == STATE_PANIC || m_iState == STATE_SURRENDER, "Bad panic state");
        // Older archives lack the timer; it then keeps the value it had before loading.
        if (a.GetDataVersion() >= PANIC_VERSION)
            a.Value(m_WatchTimer);
    });
}

}  // namespace Vask
