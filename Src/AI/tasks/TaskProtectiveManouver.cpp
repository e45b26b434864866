/*
 * Takes an NPC out of danger through a small state machine. Start() takes one snapshot of the
 * dangers in m_dwDanger, and the later steps read that word instead of asking again. SetState()
 * applies a state's policies and, for the run, picks an escape point and requests a path;
 * OnAcceptPath() then sets the body moving, and OnFinishMovement() ends the task or goes on to the
 * horn wait. Both callbacks begin or end a run only in STATE_RUN_AWAY, since the state may have
 * changed before they come. Update() supplies the time limits and the early way out into a fight.
 */
#include "AI/tasks/TaskProtectiveManouver.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/FireControl.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/Angle.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Game/entity/BaseEntity.h"
#include "Game/vehicles/Vehicle.h"
#include "World/Node.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr float PROTECT_LOOK_TIME = 2.5f;
constexpr float PROTECT_STATE_TIME = 10.0f;
constexpr float PROTECT_HORN_FAR = 150.0f;
constexpr float PROTECT_KNOWN_NEAR = 200.0f;
constexpr float PROTECT_HIT_NEAR = 20.0f;
constexpr float PROTECT_SLOW_KMH = 5.0f;
constexpr float PROTECT_REJOIN_NEAR = 2.5f;
constexpr int32_t PROTECT_REJOIN_FLAGS = 0x3D;
constexpr int32_t PROTECT_VOICE_GUNFIRE = 27;
constexpr int32_t PROTECT_VOICE_VEHICLE = 26;
constexpr float PROTECT_ESCAPE_SPREAD = 20.0f;

// Indexed directly by the State values 0 to 3, so the order here must follow the enum.
const char* const PROTECT_STATE_NAMES[4] = {"STATE_RUN_AWAY", "STATE_LOOK_AROUND", "STATE_WAIT_HORN",
                                            "STATE_CASUAL_PAUSE"};

float ProtectUnit()
{
    return static_cast<float>(Random()) / 32767.0f;
}

}  // namespace

const char* TaskProtectiveManouver::StateName(int32_t state)
{
    // The range test also covers the initial state of -1, which has no entry in the table.
    return state >= 0 && state < 4 ? PROTECT_STATE_NAMES[state] : "STATE_NONE";
}

void TaskProtectiveManouver::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    static const char* const GROUP = "TASK_PROTECTIVE_MANOUVER";
    overlay.AddText(GROUP, StateName(m_iState), 0xFF000000u);
    char line[96];
    std::snprintf(line, sizeof(line), "TASK_PROTECTIVE_MANOUVER. Danger info: %s", FormatBitString(m_dwDanger).c_str());
    overlay.AddText(GROUP, line, 0xFF000000u);
}

TaskProtectiveManouver::TaskProtectiveManouver(NPCBrain* brain, int32_t taskId, int32_t typeId)
    : Task(brain, taskId, typeId), m_sPassOver1("Act_Addon_Passover2"), m_sPassOver2("Act_Stand_Passover")
{
    m_iTaskFlags |= TASK_FLAG_PROTECTIVE;
}

int32_t TaskProtectiveManouver::GetSize() const
{
    // Adds what this class holds beyond Task to the size Task reports, so that anything Task
    // counts besides its own object stays in the sum.
    return Task::GetSize() + static_cast<int32_t>(sizeof(TaskProtectiveManouver) - sizeof(Task));
}

// Null without a brain, a manager or a player model; the callers here test the result before they
// use it.
AIPlayerModel* TaskProtectiveManouver::Player() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetPlayerModel() : nullptr;
}

void TaskProtectiveManouver::Policy(uint32_t code)
{
    // The upper 16 bits of a policy code name its kind: a code of 0x00030002 would be set under
    // kind 3. The whole code is passed on as the value.
    m_pBrain->SetPolicy(static_cast<int32_t>(code >> 16), code);
}

// Builds the word from independent bits, so several dangers can stand together: a player in a
// vehicle (0x1) who honks (0x20) gives 0x21.
uint32_t TaskProtectiveManouver::ComputeDangerInfo() const
{
    uint32_t danger = 0;
    const AIPlayerModel* player = Player();
    if (player && player->GetVehicle())
        danger |= PROTECT_PLAYER_IN_VEHICLE;
    if (AIMemory* memory = m_pBrain->GetMemory()) {
        if (memory->Count(TYPE_INFO_GRENADE) > 0 || memory->Count(TYPE_INFO_KNIFE) > 0)
            danger |= PROTECT_GRENADE_OR_KNIFE;
        AIMemoryRecord record;
        // The record is only a place for the calls to write to; what counts is that one exists.
        // The damage is not looked up when a bullet effect was found.
        if (memory->GetLastBulletEffect(&record) || memory->GetLastDamage(&record))
            danger |= PROTECT_GUNFIRE;
        const AIMemoryRecord* sound = memory->GetLast(TYPE_INFO_SOUND);
        // The low 16 bits of the data hold the sound's type. Just the one record from GetLast() is
        // tested, so a horn no longer counts once another sound has taken that place.
        if (sound && (sound->data & 0xFFFF) == SOUND_TYPE_HORN)
            danger |= PROTECT_HORN;
    }
    const auto* model = dynamic_cast<const AIPlayer*>(player);
    // The actor hit must be this NPC. The null test keeps a missing hit actor from matching a
    // missing game entity.
    if (model && model->IsHitting() && model->GetLastHitActor() &&
        model->GetLastHitActor() == m_pBrain->GetGameEntity())
        danger |= PROTECT_HIT_BY_PLAYER;
    return danger;
}

void TaskProtectiveManouver::Start()
{
    m_dwDanger = ComputeDangerInfo();
    if (!(m_dwDanger & PROTECT_HIT_BY_PLAYER)) {
        SetState(STATE_RUN_AWAY);
        return;
    }
    // A hit by the player may first cost a moment's pause: a setting of 1.5 enters
    // STATE_CASUAL_PAUSE, a setting of 0 starts the run at once.
    m_fCasualPause = GetActorSettings().protectiveHitCasualPause;
    SetState(m_fCasualPause > 0.0f ? STATE_CASUAL_PAUSE : STATE_RUN_AWAY);
}

// The common end of a move, for Pause(), Stop(), a finished run and a failed Resume(). It takes
// back F_IGNORE_OBSTACLES, which the run sets and which SetState() leaves alone.
void TaskProtectiveManouver::StandStill()
{
    m_pBrain->SetActionKind(ACTION_KIND_STAND);
    Policy(STAND_POLICY_NORMAL);
    Policy(BODY_POLICY_SIMPLE_STANDING);
    m_pBrain->SetFlags(F_IGNORE_OBSTACLES, false);
}

void TaskProtectiveManouver::SetState(int32_t state)
{
    // State and timer are set before the entry code, because that code may itself call SetState()
    // or finish the task. Entering the same state again restarts its time as well.
    m_iState = state;
    m_StateTimer.Start();
    NPCBrain& npc = *m_pBrain;
    const Vec3 at = npc.BaseNPC::GetPosition();
    switch (state) {
    case STATE_RUN_AWAY: {
        npc.SetActionKind(ACTION_KIND_STAND);
        Policy(STAND_POLICY_NORMAL);
        Policy(BODY_POLICY_SIMPLE_STANDING);
        // Read before the new fire policy is set: an aggressive or attentive NPC runs attentive,
        // any other runs idle.
        const uint32_t fire = npc.GetApplied(POLICY_KIND_FIRE);
        Policy(fire == FIRE_POLICY_AGGRESIVE || fire == FIRE_POLICY_ATTENTIVE ? FIRE_POLICY_ATTENTIVE : FIRE_POLICY_IDLE);
        Policy(HEAD_POLICY_FROM_BODY);
        AIMemory* memory = npc.GetMemory();
        const AIPlayerModel* player = Player();
        if (player && player->GetVehicle()) {
            if (memory)
                memory->ClearDynamicAlerts();
            float radius = 40.0f;
            int32_t move = static_cast<int32_t>(MOVE_POLICY_RUN);
            // The search starts from the NPC's own position. If the point is still there
            // afterwards, the distance test at the end of this case takes it as nowhere to go.
            m_vEscape = at;
            npc.Tactics().ChooseStepDirection(&npc, &radius, &m_vEscape, &move, 0x2800080u | 0x80000u, 0, 0);
        } else {
            uint32_t filter = npc.Senses().recentMask != 0 ? 0x1021080u : 0x1020081u;
            float inner = 50.0f;
            float outer = 200.0f;
            bool fallback = false;
            // A grenade or knife halves the outer radius to 100, allows the fallback and changes
            // the filter: 0x1021080 becomes 0x1004084 and 0x1020081 becomes 0x1004085.
            if (memory && (memory->Count(TYPE_INFO_GRENADE) > 0 || memory->Count(TYPE_INFO_KNIFE) > 0)) {
                outer = 100.0f;
                fallback = true;
                filter = (filter & ~0x21000u) | 0x4004u;
            }
            m_vEscape = npc.Tactics().FindPosition(at, &npc, filter, inner, outer, inner, outer, fallback);
            AIManager* manager = npc.GetManager();
            NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
            Vec3 offset{0.0f, 0.0f, 0.0f};
            // The random offset is added only to a point away from the NPC. Added to his own
            // position it would turn a failed search into what looks like a real escape point.
            if (navigation && DistanceSq(m_vEscape, at) >= 0.0001f &&
                navigation->GetRandomPoint(m_vEscape, &offset, PROTECT_ESCAPE_SPREAD))
                m_vEscape += offset;
        }
        // The shot that caused this manoeuvre causes no other.
        if (memory) {
            AIMemoryRecord* bullet = memory->GetLast(TYPE_INFO_BULLET_EFFECT);
            if (bullet && !bullet->IsExecuted())
                bullet->SetExecuted(true);
            AIMemoryRecord* damage = memory->GetLast(TYPE_INFO_RECIEVE_DEMAGE);
            if (damage && !damage->IsExecuted())
                damage->SetExecuted(true);
        }
        // The limit is a squared distance, so 0.0001 means 0.01 units. With no place to run to,
        // the NPC looks around instead; otherwise he stands until OnAcceptPath() brings the path.
        if (DistanceSq(m_vEscape, at) < 0.0001f)
            SetState(STATE_LOOK_AROUND);
        else
            RequestPath(m_vEscape, 0);
        return;
    }
    case STATE_LOOK_AROUND: {
        m_LookTimer.Start();
        // A danger point on the NPC itself has no direction to look in.
        const Vec3 d = npc.Senses().dangerPoint - at;
        // Squared as well: anything nearer than about 0.32 units ends the task, which also keeps a
        // zero vector away from Normalized().
        if (d.Dot(d) < 0.1f) {
            FinishWith(FINISH_DONE);
            return;
        }
        npc.SetActionKind(ACTION_KIND_STAND);
        Policy(STAND_POLICY_CROUCH);
        Policy(BODY_POLICY_SIMPLE_ROTATION);
        Policy(HEAD_POLICY_FROM_SCRIPT);
        Policy(FIRE_POLICY_IDLE);
        npc.SetBodyDirection(Normalized(d));
        return;
    }
    case STATE_WAIT_HORN: {
        const AIPlayerModel* player = Player();
        BaseEntity* vehicle = player ? player->GetVehicle() : nullptr;
        if (!vehicle) {
            FinishWith(FINISH_DONE);
            return;
        }
        npc.SetActionKind(ACTION_KIND_STAND);
        Policy(STAND_POLICY_NORMAL);
        Policy(BODY_POLICY_SIMPLE_ROTATION);
        Policy(HEAD_POLICY_FROM_PLAYER);
        Policy(FIRE_POLICY_IDLE);
        const Vec3 toPlayer = player->GetPosition() - at;
        const float length = toPlayer.Length();
        // A player at the NPC's own position gives a zero direction instead of a division by zero;
        // the side test below then comes out as 0 and selects reaction 1.
        const Vec3 d = length > 1e-6f ? toPlayer * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
        if (length > 1e-6f)
            npc.SetBodyDirection(d);
        Vec3 f{0.0f, 0.0f, 0.0f};
        if (const Node* node = vehicle->GetNode()) {
            const Matrix& m = node->GetWorldMatrix();
            f = Vec3{-m.m[8], -m.m[9], -m.m[10]};
        }
        // The sign of -h * s selects the animation. With d = (1, 0, 0) and f = (0.6, 0, 0.8), h is
        // 0.6 and s is -0.8, so 0.48 selects 0; with f.z = -0.8 the product is -0.48 and selects
        // 1. Turning f right round flips both h and s and leaves the choice as it was.
        const Vec3 c = d.Cross(f);
        const float h = f.Dot(d);
        const float s = c.Dot(Vec3{0.0f, 1.0f, 0.0f});
        // -1 stands for no animation. About half the waits keep it, and the NPC then just watches
        // the player.
        m_iHornReaction = -1;
        if (ProtectUnit() < 0.5f)
            return;
        // Two draws pull the delay either way around 2.5, between 1.5 and 3.5: draws of 0.8 and
        // 0.3 give 3.0.
        m_fHornDelay = 2.5f + ProtectUnit() - ProtectUnit();
        m_iHornReaction = -h * s > 0.0f ? 0 : 1;
        return;
    }
    case STATE_CASUAL_PAUSE:
        npc.SetActionKind(ACTION_KIND_STAND);
        Policy(STAND_POLICY_NORMAL);
        Policy(BODY_POLICY_SIMPLE_STANDING);
        Policy(HEAD_POLICY_FROM_PLAYER);
        m_PauseTimer.Start();
        return;
    default:
        return;
    }
}

void TaskProtectiveManouver::OnAcceptPath(Path* path)
{
    SetPath(path);
    if (m_iState != STATE_RUN_AWAY)
        return;
    // No path means no escape, so the task fails here instead of waiting for its time limit.
    if (!path) {
        FinishWith(FINISH_FAILED);
        return;
    }
    NPCBrain& npc = *m_pBrain;
    Policy(FIRE_POLICY_IDLE);
    npc.SetPath(path);
    npc.SetFlags(F_IGNORE_OBSTACLES, true);
    npc.ResetTemplates();
    const uint32_t fire = npc.GetApplied(POLICY_KIND_FIRE);
    if (fire == FIRE_POLICY_AGGRESIVE || fire == FIRE_POLICY_READY_TO_FIRE)
        Policy(FIRE_POLICY_ATTENTIVE);
    path->Resume(npc.BaseNPC::GetPosition(), npc.BaseNPC::GetFacing());
    // The two voice tests are independent: a danger word of 0x5 asks for both lines, while a hit
    // by the player silences the first and a horn the second.
    if ((m_dwDanger & PROTECT_GUNFIRE) && !(m_dwDanger & PROTECT_HIT_BY_PLAYER))
        npc.PlayVoice(PROTECT_VOICE_GUNFIRE);
    if ((m_dwDanger & PROTECT_PLAYER_IN_VEHICLE) && !(m_dwDanger & PROTECT_HORN))
        npc.PlayVoice(PROTECT_VOICE_VEHICLE);
    npc.SetActionKind(ACTION_KIND_MOVE);
    Policy(BODY_POLICY_SIMPLE_MOVEMENT);
    Policy(HEAD_POLICY_FROM_BODY);
    Policy(MOVETYPE_POLICY_PATH);
    uint32_t move = MOVE_POLICY_RUN;
    // A honking vehicle slower than 5 km/h is only walked away from; at 30 km/h, or when the
    // player's vehicle is no Vehicle, the NPC runs.
    if (m_dwDanger & PROTECT_HORN) {
        const AIPlayerModel* player = Player();
        auto* vehicle = player ? dynamic_cast<Vehicle*>(player->GetVehicle()) : nullptr;
        if (vehicle && vehicle->GetSpeedKmh() < PROTECT_SLOW_KMH)
            move = MOVE_POLICY_WALK;
    }
    Policy(move);
    npc.SetActionOwner(m_iTaskId, m_iStateStamp);
}

void TaskProtectiveManouver::OnFinishMovement(int32_t)
{
    if (m_iState != STATE_RUN_AWAY)
        return;
    // Comes before the next state, since STATE_WAIT_HORN does not clear F_IGNORE_OBSTACLES itself.
    StandStill();
    if (m_dwDanger & PROTECT_HORN)
        SetState(STATE_WAIT_HORN);
    else
        FinishWith(FINISH_DONE);
}

void TaskProtectiveManouver::Resume()
{
    NPCBrain& npc = *m_pBrain;
    // An interrupted run goes on along the path it has and keeps its state timer. Any other state
    // is entered anew below, with a fresh timer, and a run still without a path searches again.
    if (m_iState == STATE_RUN_AWAY && m_pPath) {
        const Vec3 at = npc.BaseNPC::GetPosition();
        m_pPath->Resume(at, npc.BaseNPC::GetFacing());
        AIManager* manager = npc.GetManager();
        NavigateService* navigation = manager ? manager->GetNavigateService() : nullptr;
        // Pushed more than 2.5 units off the path, the NPC needs a straight way back to it. The
        // ignored entity is set for that one query and cleared at once, because the service
        // belongs to the manager and not to this task.
        if (Distance(m_pPath->GetCurrentPoint(), at) > PROTECT_REJOIN_NEAR && navigation) {
            navigation->SetIgnoredEntity(npc.GetCharacter());
            const bool way = navigation->IsSimpleWay(at, m_pPath->GetCurrentPoint(), PROTECT_REJOIN_FLAGS, nullptr);
            navigation->SetIgnoredEntity(nullptr);
            if (!way) {
                StandStill();
                FinishWith(FINISH_FAILED);
                return;
            }
        }
        npc.SetActionKind(ACTION_KIND_MOVE);
        Policy(MOVE_POLICY_RUN);
        Policy(BODY_POLICY_SIMPLE_MOVEMENT);
        Policy(FIRE_POLICY_IDLE);
        Policy(HEAD_POLICY_FROM_BODY);
        npc.SetFlags(F_IGNORE_OBSTACLES, true);
        npc.SetPath(m_pPath);
        npc.SetActionOwner(m_iTaskId, m_iStateStamp);
        return;
    }
    if (m_iState >= 0)
        SetState(m_iState);
    else
        FinishWith(FINISH_FAILED);
}

// True when the NPC can turn to a fight: all three enemy bits set at once, the player within
// shooting distance, a weapon, and the last known position no farther than 200.
bool TaskProtectiveManouver::ShouldBreakOff() const
{
    NPCBrain& npc = *m_pBrain;
    const EnemyInformation& enemy = npc.GetEnemyInformation();
    const uint32_t need = EI_KNOW_POSITION | EI_SEE | EI_IN_VIEW;
    if ((enemy.GetFlags() & need) != need || !enemy.KnowPlayer())
        return false;
    const AIPlayerModel* player = Player();
    const FiringRange& range = npc.GetFiringRange();
    if (!player || npc.DistanceTo(player->GetPosition()) > range.shootDistance)
        return false;
    if (!npc.TestState(TEST_ARMED))
        return false;
    const float known = npc.DistanceTo(enemy.GetLastPosition());
    if (known > PROTECT_KNOWN_NEAR)
        return false;
    // After a blow from the player, a gap of at least 20 is needed too: at 15 the NPC keeps
    // running, at 20 he may break off.
    if (m_dwDanger & PROTECT_HIT_BY_PLAYER)
        return range.weaponKind != -1 && known >= PROTECT_HIT_NEAR;
    return true;
}

void TaskProtectiveManouver::Update()
{
    if (m_iState == STATE_LOOK_AROUND && m_LookTimer.HasRunLongerThan(PROTECT_LOOK_TIME)) {
        FinishWith(FINISH_DONE);
        return;
    }
    // Tested before the general limit, so a pause of 3 leads into a run with its own full time. A
    // pause setting above 10 is cut short by that limit, and the task ends without the run.
    if (m_iState == STATE_CASUAL_PAUSE && m_PauseTimer.HasRunLongerThan(m_fCasualPause)) {
        m_PauseTimer.Stop();
        SetState(STATE_RUN_AWAY);
    }
    // The horn wait is left out of this limit; it lasts until the player leaves the vehicle, is
    // gone or is more than 150 away.
    if ((m_iState == STATE_RUN_AWAY || m_iState == STATE_LOOK_AROUND || m_iState == STATE_CASUAL_PAUSE) &&
        m_StateTimer.HasRunLongerThan(PROTECT_STATE_TIME)) {
        FinishWith(FINISH_DONE);
        return;
    }
    if (m_iState == STATE_WAIT_HORN) {
        if (m_iHornReaction != -1 && m_StateTimer.HasRunLongerThan(m_fHornDelay)) {
            m_pBrain->StartCustomAnimation(m_iHornReaction == 0 ? m_sPassOver1.c_str() : m_sPassOver2.c_str(), 0);
            // Cleared so that the animation starts once per wait, not on each later update.
            m_iHornReaction = -1;
        }
        const AIPlayerModel* player = Player();
        if (!player || !player->GetVehicle() || m_pBrain->DistanceTo(player->GetPosition()) > PROTECT_HORN_FAR) {
            FinishWith(FINISH_DONE);
            return;
        }
    }
    // Gunfire alone (0x4) lets the NPC turn and fight. A vehicle, grenade or knife (mask 0x3)
    // keeps him running however good his shot is.
    if ((m_iState == STATE_RUN_AWAY || m_iState == STATE_LOOK_AROUND) &&
        !(m_dwDanger & (PROTECT_PLAYER_IN_VEHICLE | PROTECT_GRENADE_OR_KNIFE)) && ShouldBreakOff())
        FinishWith(FINISH_DONE);
}

bool TaskProtectiveManouver::Serialize(ArchiveStream& stream)
{
    return Task::Serialize(stream) && stream.Section(SAVE_VERSION, [this](Archive& a) {
        // Saves written before the danger word held whether it was low.
        bool low = (m_dwDanger & 0xFFu) != 0;
        a.Value(low);
        // Done on reading only: on writing it would cut a word such as 0x24 down to 1 before the
        // full value is written further down.
        if (a.IsReading())
            m_dwDanger = low ? 1u : 0u;
        a.Value(m_LookTimer);
        a.Value(m_PauseTimer);
        a.Value(m_fCasualPause);
        a.SetFieldVersion(0x1001);
        a.Value(m_iState);
        a.Check(m_iState >= -1 && m_iState <= STATE_CASUAL_PAUSE, "Bad protective manoeuvre state");
        a.ValueAs<int32_t>(m_dwDanger);
        a.Value(m_iHornReaction);
        a.Check(m_iHornReaction >= -1 && m_iHornReaction <= 1, "Bad horn reaction");
        a.Value(m_fHornDelay);
    });
}

}  // namespace Vask
