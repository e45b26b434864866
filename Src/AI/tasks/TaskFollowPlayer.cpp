/*
 * Drives the approach to a player as a state machine laid over TaskCombat: its own states cover
 * the run, the pauses and standing fire, and combat states are handed to the base class. Start()
 * enters STATE_IDLE, which the next Update() turns into STATE_FOLLOW through ChooseState().
 * Entering STATE_FOLLOW finds a point and requests a path; OnAcceptPath() sets the NPC running and
 * OnFinishMovement() ends the task. A timed choice can leave the run for a pause, a firing
 * position or a fresh plan, and a second timer governs grenades. Without a point or a path the
 * task drops to STATE_ONLY_FIRE and finishes after a fixed time.
 */
#include "AI/tasks/TaskFollowPlayer.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/FireControl.h"
#include "AI/navigation/NavigateService.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/tactics/TacticalService.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "RenderSystem/DebugDraw.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr float FOLLOW_CHOICE_INTERVAL = 5.0f;
constexpr float FOLLOW_GRENADE_INTERVAL = 1.0f;
constexpr float FOLLOW_ONLY_FIRE_TIME = 5.0f;
constexpr float FOLLOW_TARGET_MOVED = 80.0f;
constexpr int32_t FOLLOW_POINT_TEST = 61;
constexpr int32_t FOLLOW_VOICE_RUN = 20;
constexpr int32_t FOLLOW_VOICE_FLANK = 21;

const char* const FOLLOW_PLAYER_STATE_NAMES[4] = {"STATE_IDLE", "STATE_FOLLOW", "STATE_ONLY_FIRE", "STATE_WAIT"};

float FollowUnit()
{
    // The result lies between 0 and 1 as long as Random() stays within 0 to 32767; a draw of 16384
    // gives just over 0.5.
    return static_cast<float>(Random()) / 32767.0f;
}

// This is a span test, so the TaskCombat states between the two ends must stay contiguous, and
// both the values 7 to 10 of this class and the -1 of a task without a state must lie outside it.
bool FollowIsCombatState(int32_t state)
{
    return state >= TaskCombat::STATE_OCCUPY_FIRE_POSITION && state <= TaskCombat::STATE_OCCUPY_FIRE_PAUSE;
}

}  // namespace

const char* TaskFollowPlayer::FollowStateName(int32_t state)
{
    // The table starts at STATE_IDLE, so STATE_WAIT, 10, reads entry 10 - 7 = 3. A state added to
    // the enum needs its name at the matching place.
    if (state >= STATE_IDLE && state <= STATE_WAIT)
        return FOLLOW_PLAYER_STATE_NAMES[state - STATE_IDLE];
    return CombatStateName(state);
}

void TaskFollowPlayer::Dump(DebugOverlay& overlay) const
{
    TaskCombat::Dump(overlay);
    if (!IsActive())
        return;
    static const char* const GROUP = " TASK_FOLLOW_PLAYER: ";
    constexpr uint32_t GREEN = 0xFF00A000u;
    constexpr uint32_t BLACK = 0xFF000000u;
    if (m_iState >= STATE_IDLE && m_iState <= STATE_WAIT)
        overlay.AddText(GROUP, FollowStateName(m_iState), GREEN);
    char line[64];
    std::snprintf(line, sizeof(line), "timer: %f", static_cast<double>(m_StateTimer.Elapsed()));
    overlay.AddText(GROUP, line, BLACK);
    if (m_WaitIntervalTimer.IsRunning()) {
        std::snprintf(line, sizeof(line), "wait interval time: %f", static_cast<double>(m_WaitIntervalTimer.Elapsed()));
        overlay.AddText(GROUP, line, BLACK);
    }
    DebugDrawSphere(m_vFollowPoint, 0xFF00FF00u, 5.0f);
}

const char* TaskFollowPlayer::StateName(int32_t state) const
{
    return FollowStateName(state);
}

TaskFollowPlayer::TaskFollowPlayer(NPCBrain* brain, int32_t taskId, int32_t typeId) : TaskCombat(brain, taskId, typeId)
{
    // With -1 no state has been entered yet, and Stop() then leaves the NPC's posture alone.
    m_iState = -1;
}

int32_t TaskFollowPlayer::GetSize() const
{
    return Task::GetSize() + static_cast<int32_t>(sizeof(TaskFollowPlayer) - sizeof(Task));
}

void TaskFollowPlayer::Start()
{
    m_FollowGrenadeTimer.Start();
    const float r1 = FollowUnit();
    const float r2 = FollowUnit();
    // The difference lies between -1 and 1 and shifts the first grenade check. With r1 = 0.9 and
    // r2 = 0.2 the stamp is 0.7 seconds old already, so the one-second interval is over after 0.3
    // seconds; with the draws swapped it takes 1.7.
    m_FollowGrenadeTimer.SetStamp(g_fAITime - (r1 - r2));
    m_vTarget = m_pBrain->GetEnemyInformation().GetLastPosition();
    // A position of exactly zero counts as no known position. The task fails before any posture is
    // set, and the state of -1 keeps Stop() from touching the NPC.
    if (m_vTarget.x == 0.0f && m_vTarget.y == 0.0f && m_vTarget.z == 0.0f) {
        m_iState = -1;
        FinishWith(FINISH_FAILED);
        return;
    }
    // Other weapon kinds keep the wait flags and times as they are, zero in a new task, and
    // ChooseState() then plans no pauses. A wait begun by OnMoveNotice() has a duration of 0 in
    // that case and soon falls back to STATE_IDLE.
    if (m_pBrain->TestState(TEST_ARMED)) {
        const int32_t kind = m_pBrain->GetFiringRange().weaponKind;
        if (kind == WEAPON_KIND_RIFLE || kind == WEAPON_KIND_SNIPER_RIFLE) {
            m_dwWaitFlags = WAIT_PAUSES | WAIT_KNEELS;
            m_fWaitDuration = 6.0f;
            m_fWaitInterval = 5.0f;
        } else if (kind == WEAPON_KIND_PISTOL) {
            m_dwWaitFlags = WAIT_PAUSES;
            m_fWaitDuration = 3.0f;
            m_fWaitInterval = 5.0f;
        }
    }
    SetState(STATE_IDLE);
}

void TaskFollowPlayer::StandIdle()
{
    StandWith({STAND_POLICY_NORMAL, FIRE_POLICY_ATTENTIVE, BODY_POLICY_SIMPLE_STANDING});
    m_pBrain->ResetTemplates();
}

void TaskFollowPlayer::Pause()
{
    if (FollowIsCombatState(m_iState))
        StandDown();
    else
        StandIdle();
}

void TaskFollowPlayer::Stop()
{
    if (m_iState == -1)
        return;
    Pause();
}

bool TaskFollowPlayer::FindFollowPoint(Vec3* out)
{
    const AIPlayerModel* player = Player();
    NavigateService* navigation = Navigation();
    if (!player || !navigation)
        return false;
    // The search stays inside the weapon's reach: a destructiveBase of 50 gives a radius of 40.
    const float radius = 0.8f * m_pBrain->GetFiringRange().destructiveBase;
    const uint32_t flags = player->GetVehicle() ? 0x1001081Bu : 0x1101081Bu;
    const Vec3 at = player->GetPosition();
    // Starting from the player's own place leaves a usable position even if the advice below does
    // not change it.
    Vec3 position = at;
    TacticalService& tactics = m_pBrain->Tactics();
    if (player->GetRoomWaypoint() == -1)
        tactics.GetAroundAdvice(&position, m_pBrain, at, radius, flags, 0);
    else
        position = tactics.FindPosition(at, m_pBrain, flags, 10.0f, radius, 10.0f, radius, true);
    return navigation->GetReachablePoint(out, position, false);
}

bool TaskFollowPlayer::SetState(int32_t state)
{
    m_iState = state;
    m_StateTimer.Start();
    m_pBrain->ResetTemplates();
    if (FollowIsCombatState(state))
        return TaskCombat::SetState(state);
    switch (state) {
    case STATE_IDLE:
    case STATE_FOLLOW:
        StandWith({FIRE_POLICY_AGGRESIVE, STAND_POLICY_NORMAL, HEAD_POLICY_FROM_PLAYER, BODY_POLICY_SIMPLE_FIRING,
                   BODY_PITCH_POLICY_WATCH_PLAYER});
        if (state == STATE_FOLLOW) {
            // The nested call has already stored STATE_ONLY_FIRE in m_iState, so the state after
            // SetState(STATE_FOLLOW) may differ from the one asked for.
            if (!FindFollowPoint(&m_vFollowPoint))
                return SetState(STATE_ONLY_FIRE);
            RequestPath(m_vFollowPoint, 0);
            // A running timer is left alone, so planning a new route does not put off the next
            // pause.
            if (!m_WaitIntervalTimer.IsRunning())
                m_WaitIntervalTimer.Start();
        }
        return true;
    case STATE_ONLY_FIRE:
        StandWith({FIRE_POLICY_AGGRESIVE, FollowUnit() < 0.2f ? STAND_POLICY_KNEEL : STAND_POLICY_NORMAL,
                   HEAD_POLICY_FROM_PLAYER, BODY_POLICY_SIMPLE_FIRING, BODY_PITCH_POLICY_WATCH_PLAYER});
        return true;
    case STATE_WAIT:
        StandWith({FIRE_POLICY_AGGRESIVE, (m_dwWaitFlags & WAIT_KNEELS) ? STAND_POLICY_KNEEL : STAND_POLICY_CROUCH,
                   HEAD_POLICY_FROM_PLAYER, BODY_POLICY_SIMPLE_FIRING, BODY_PITCH_POLICY_WATCH_PLAYER});
        return true;
    default:
        return true;
    }
}

int32_t TaskFollowPlayer::ChooseState()
{
    if (m_iState == STATE_IDLE)
        return STATE_FOLLOW;
    if (m_iState != STATE_FOLLOW)
        return m_iState;
    const EnemyInformation& enemy = m_pBrain->GetEnemyInformation();
    const bool knows = (enemy.GetFlags() & EI_KNOW_POSITION) != 0;
    if (m_pPath) {
        if (!knows)
            return STATE_FOLLOW;
        NavigateService* navigation = Navigation();
        // STATE_IDLE serves as a restart here: the next Update() goes on to STATE_FOLLOW, which
        // looks for a new point and requests a new path. The point check comes first, so the
        // present run is not given up for a place that fails it.
        if (Distance(m_vTarget, enemy.GetLastPosition()) > FOLLOW_TARGET_MOVED && navigation &&
            navigation->CheckPoint(enemy.GetLastPosition(), FOLLOW_POINT_TEST, nullptr))
            return STATE_IDLE;
    }
    if (m_dwWaitFlags & WAIT_PAUSES) {
        if (!m_WaitIntervalTimer.IsRunning())
            m_WaitIntervalTimer.Start();
        if (m_WaitIntervalTimer.HasRunLongerThan(m_fWaitInterval)) {
            // Stopping the timer makes the next STATE_FOLLOW count the interval from zero.
            m_WaitIntervalTimer.Stop();
            return STATE_WAIT;
        }
    }
    int32_t next = STATE_OCCUPY_FIRE_POSITION;
    if (knows && FindFirePosition(&next))
        return next;
    return m_iState;
}

void TaskFollowPlayer::Update()
{
    if (!m_ChoiceTimer.IsRunning())
        m_ChoiceTimer.Start();
    // In STATE_IDLE the choice is made on each tick, otherwise every five seconds. The grenade
    // check is the else branch, so one tick never does both and a fresh choice is not overridden
    // at once.
    if (m_iState == STATE_IDLE || m_ChoiceTimer.HasRunLongerThan(FOLLOW_CHOICE_INTERVAL)) {
        const int32_t next = ChooseState();
        if (next != m_iState)
            SetState(next);
        m_ChoiceTimer.Start();
    } else if (!m_FollowGrenadeTimer.IsRunning() || m_FollowGrenadeTimer.HasRunLongerThan(FOLLOW_GRENADE_INTERVAL)) {
        if ((m_iState == STATE_CONCEAL_ONESELF || m_iState == STATE_FOLLOW || m_iState == STATE_ONLY_FIRE) &&
            MayThrowGrenade())
            SetState(IsNearThrowPoint() ? STATE_THROW_GRENADE : STATE_ARRIVE_THROW_POINT);
        m_FollowGrenadeTimer.Start();
    }
    if (FollowIsCombatState(m_iState)) {
        TaskCombat::UpdateState();
        return;
    }
    // The end of a wait leads through STATE_IDLE back to the run, while the end of standing fire
    // finishes the task, so the NPC does not stand shooting without limit.
    if (m_iState == STATE_WAIT && m_StateTimer.HasRunLongerThan(m_fWaitDuration))
        SetState(STATE_IDLE);
    else if (m_iState == STATE_ONLY_FIRE && m_StateTimer.HasRunLongerThan(FOLLOW_ONLY_FIRE_TIME))
        FinishWith(FINISH_DONE);
}

void TaskFollowPlayer::OnAcceptPath(Path* path)
{
    TaskCombat::OnAcceptPath(path);
    if (m_iState != STATE_FOLLOW)
        return;
    // A null path means that no route was found; the NPC then fights from where it stands.
    if (!path) {
        SetState(STATE_ONLY_FIRE);
        return;
    }
    MoveWith({MOVE_POLICY_RUN, FIRE_POLICY_AGGRESIVE, HEAD_POLICY_FROM_PLAYER_ALWAYS, MOVETYPE_POLICY_PATH,
              BODY_POLICY_MOVEMENT_FIRING});
    path->Resume(m_pBrain->BaseNPC::GetPosition(), m_pBrain->BaseNPC::GetFacing());
    uint32_t strafe = STRAFE_POLICY_IDLE;
    bool chosen = false;
    uint32_t move = MoveNearPlayer(path->GetEndPoint(), &strafe, &chosen);
    if (chosen) {
        // The approach is made at a run, so advice to walk is raised to running, while other
        // advice is kept. A strafe needs its direction policy as well.
        if (move == MOVE_POLICY_WALK)
            move = MOVE_POLICY_RUN;
        Policy(move);
        if (move == MOVE_POLICY_STRAFE)
            Policy(strafe);
    }
    m_pBrain->SetPath(path);
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    m_pBrain->SetTemplate(TEMPLATE_MOVE_FIGHT);
    m_pBrain->PlayVoice(FOLLOW_VOICE_RUN);
    if (IsAcceptablePath(path))
        m_pBrain->PlayVoice(FOLLOW_VOICE_FLANK);
}

void TaskFollowPlayer::OnFinishMovement(int32_t stamp)
{
    if (FollowIsCombatState(m_iState)) {
        TaskCombat::OnFinishMovement(stamp);
        return;
    }
    StandWith({STAND_POLICY_NORMAL, FIRE_POLICY_ATTENTIVE, BODY_POLICY_SIMPLE_STANDING});
    FinishWith(FINISH_DONE);
}

bool TaskFollowPlayer::Serialize(ArchiveStream& stream)
{
    // One lambda both reads and writes, so the order of the values is the layout of the saved
    // section. m_vFollowPoint is left out; entering STATE_FOLLOW works it out again.
    return TaskCombat::Serialize(stream) && stream.Section(SAVE_VERSION, [this](Archive& a) {
        a.Value(m_ChoiceTimer);
        a.Value(m_vTarget);
        a.Value(m_WaitIntervalTimer);
        a.Value(m_fWaitDuration);
        a.Value(m_fWaitInterval);
        a.ValueAs<int32_t>(m_dwWaitFlags);
        // Bits other than the two known ones are dropped on loading.
        if (a.IsReading())
            m_dwWaitFlags &= WAIT_PAUSES | WAIT_KNEELS;
        a.Value(m_HoldTimer);
        a.Value(m_FollowGrenadeTimer);
    });
}

}  // namespace Vask
