/*
 * Runs an NPC's fight as a state machine around one firing position and one planned grenade throw.
 * SetState enters a state, sets the body's policies and falls back to STATE_COMBAT_NONE when the
 * state cannot be held; UpdateState moves on by timers, and OnAcceptPath and OnFinishMovement move
 * on when the path or the walk is ready. The usual course is to occupy a position, hide beside it,
 * then alternate between firing and hiding. The grenade branch walks to the throw point, aims and
 * throws. FindFirePosition and MayThrowGrenade fill the data that the states use, so they must
 * succeed before those states are entered.
 */
#include "AI/tasks/TaskCombat.h"

#include "AI/framework/AIDebugDraw.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/FireControl.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/NavigationFlags.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/PlayerSightField.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "RenderSystem/DebugDraw.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

// While the occupy timer runs, MayOccupy refuses a new position; UpdateOccupy stops it after this
// time.
constexpr float COMBAT_OCCUPY_BLOCK_TIME = 4.0f;
constexpr float COMBAT_RECHECK_INTERVAL = 1.0f;
constexpr float COMBAT_UNSEEN_FIRE_TIME = 15.0f;
constexpr float COMBAT_ENGAGED_DISTANCE = 5.0f;
// Step from the position towards the open side to fire, and the same step the other way to hide.
constexpr float COMBAT_FIRE_STEP = 2.0f;
constexpr float COMBAT_FIRE_ARRIVE = 4.0f;
constexpr float COMBAT_COVER_ARRIVE = 5.0f;
constexpr float COMBAT_THROW_NEAR = 10.0f;
// Counted from the last throw made, since Throw starts that timer.
constexpr float COMBAT_THROW_AGAIN_TIME = 15.0f;
constexpr float COMBAT_THROW_STATE_TIME = 5.0f;
constexpr float COMBAT_THROW_DONE_TIME = 4.0f;
constexpr float COMBAT_THROW_AIM_TIME = 0.5f;
constexpr float COMBAT_THROW_HEADING = 0.1f;
constexpr float COMBAT_THROW_LANDING_DRIFT = 20.0f;
constexpr float COMBAT_THROW_FAR_FROM_PLAYER = 50.0f;
constexpr float COMBAT_RELOAD_GIVE_UP = 10.0f;
constexpr float COMBAT_PAUSE_INTERVAL = 6.0f;
constexpr float COMBAT_PAUSE_TIME = 5.0f;
constexpr float COMBAT_OCCUPY_RETEST = 1.5f;
constexpr float COMBAT_START_GRACE = 0.2f;
// The way to a firing position may take this much longer than a run along
// it, plus the slack, before it is given up.
constexpr float COMBAT_OCCUPY_WAY_FACTOR = 2.0f;
constexpr float COMBAT_OCCUPY_WAY_SLACK = 3.0f;
constexpr int32_t COMBAT_FIND_POSITIONS_MODE = 3;
constexpr float COMBAT_WAYPOINT_NEAR = 5.0f;
constexpr int32_t COMBAT_VOICE_ATTACK = 17;
constexpr int32_t COMBAT_VOICE_FIRE = 18;
constexpr int32_t COMBAT_VOICE_GRENADE = 1;
const Vec3 COMBAT_WORLD_UP{0.0f, 1.0f, 0.0f};

// Indexed by state number, so the order must follow the state constants 0 to 6.
const char* const COMBAT_STATE_NAMES[7] = {
    "STATE_OCCUPY_FIRE_POSITION", "STATE_FIRE_FROM_POINT",    "STATE_CONCEAL_ONESELF",   "STATE_RELOAD_AT_FIRE_POSITION",
    "STATE_ARRIVE_THROW_POINT",   "STATE_THROW_GRENADE",      "STATE_OCCUPY_FIRE_PAUSE",
};

bool CombatInFireStates(int32_t state)
{
    // Relies on the occupy, fire, conceal and reload states having consecutive numbers. The fire
    // pause stands apart and is named on its own; a state inserted into the run would count as a
    // firing state.
    return (state >= TaskCombat::STATE_OCCUPY_FIRE_POSITION && state <= TaskCombat::STATE_RELOAD_AT_FIRE_POSITION) ||
           state == TaskCombat::STATE_OCCUPY_FIRE_PAUSE;
}

float CombatUnit()
{
    return RandomUnit();
}

}  // namespace

const char* TaskCombat::CombatStateName(int32_t state)
{
    return state >= 0 && state < 7 ? COMBAT_STATE_NAMES[state] : "";
}

TaskCombat::TaskCombat(NPCBrain* brain, int32_t taskId, int32_t typeId) : Task(brain, taskId, typeId) {}

// ---- small services -----------------------------------------------------------

void TaskCombat::Policy(uint32_t code)
{
    // The kind of a policy is the upper 16 bits of its code, so callers pass the code alone.
    m_pBrain->SetPolicy(static_cast<int32_t>(code >> 16), code);
}

void TaskCombat::StandWith(std::initializer_list<uint32_t> codes)
{
    m_pBrain->SetActionKind(ACTION_KIND_STAND);
    // The policies are set in list order, after the action kind.
    for (uint32_t code : codes)
        Policy(code);
}

void TaskCombat::MoveWith(std::initializer_list<uint32_t> codes)
{
    m_pBrain->SetActionKind(ACTION_KIND_MOVE);
    for (uint32_t code : codes)
        Policy(code);
}

uint32_t TaskCombat::MoveNearPlayer(const Vec3& point, uint32_t* strafe, bool* chosen) const
{
    uint32_t move = MOVE_POLICY_RUN;
    const bool got = m_pBrain->ChooseMovePolicyNearPlayer(point, move);
    // The call may have changed move even though it made no choice, so the run is put back.
    if (!got)
        move = MOVE_POLICY_RUN;
    if (chosen)
        *chosen = got;
    // Written only when strafing was chosen; callers set their variable to the idle policy
    // beforehand.
    if (strafe && move == MOVE_POLICY_STRAFE)
        *strafe = m_pBrain->ChooseStrafePolicy(point);
    return move;
}

void TaskCombat::StandDown()
{
    m_pBrain->SetActionKind(ACTION_KIND_STAND);
    Policy(STAND_POLICY_NORMAL);
    Policy(BODY_POLICY_SIMPLE_STANDING);
    m_pBrain->ResetTemplates();
}

AIPlayerModel* TaskCombat::Player() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetPlayerModel() : nullptr;
}

Vec3 TaskCombat::PlayerPosition() const
{
    const AIPlayerModel* player = Player();
    // Without a player model this is the world's origin, not an error. Code that needs a real
    // player asks Player() first, as TestFirePosition does.
    return player ? player->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
}

float TaskCombat::PlayerDistance() const
{
    return LevelDistance(PlayerPosition(), m_pBrain->BaseNPC::GetPosition());
}

void TaskCombat::FacePlayer()
{
    const Vec3 d = PlayerPosition() - m_pBrain->BaseNPC::GetPosition();
    // Skipped when the two stand closer than about 0.001, where the difference gives no usable
    // direction to normalize.
    if (d.Dot(d) > 1e-6f)
        m_pBrain->SetBodyDirection(Normalized(d));
}

NavigateService* TaskCombat::Navigation() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetNavigateService() : nullptr;
}

FiringPositionChecker* TaskCombat::Checker() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER) : nullptr;
}

GrenadeAnalyzer* TaskCombat::Grenades() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetComponentAs<GrenadeAnalyzer>(AI_GRENADE_ANALYZER) : nullptr;
}

PlayerSightField* TaskCombat::SightField() const
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    return manager ? manager->GetComponentAs<PlayerSightField>(AI_PLAYER_SIGHT_FIELD) : nullptr;
}

Waypoint* TaskCombat::WaypointAt(const Vec3& point) const
{
    NavigateService* navigation = Navigation();
    Waypoint* w = navigation ? navigation->FindWaypoint(point) : nullptr;
    // The waypoint found counts only if its area really holds the point. A point outside the areas
    // gives null, which the two id methods below report as -1.
    return w && w->AreaHolds(point) ? w : nullptr;
}

int32_t TaskCombat::PlayerWaypointId() const
{
    const Waypoint* w = Player() ? WaypointAt(PlayerPosition()) : nullptr;
    return w ? w->id : -1;
}

int32_t TaskCombat::OwnWaypointId() const
{
    const Waypoint* w = WaypointAt(m_pBrain->BaseNPC::GetPosition());
    return w ? w->id : -1;
}

// ---- the task's slots ------------------------------------------------------------

void TaskCombat::OnAcceptPath(Path* path)
{
    // The path is kept in any state, but only an NPC who is occupying a position starts to walk on
    // it. In the other states this just replaces the held path.
    SetPath(path);
    if (m_iState != STATE_OCCUPY_FIRE_POSITION)
        return;
    // No path means the position cannot be reached, so the fight returns to the state without a
    // plan.
    if (!path) {
        SetState(STATE_COMBAT_NONE);
        return;
    }
    m_pBrain->ResetTemplates();
    MoveWith({MOVETYPE_POLICY_PATH, MOVE_POLICY_RUN, BODY_POLICY_MOVEMENT_FIRING, FIRE_POLICY_AGGRESIVE});
    m_pBrain->SetPath(path);
    // The stamp goes up with each SetState, so it ties this movement to the present entry of the
    // state.
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    if (m_pBrain->GetFiringRange().longGun)
        m_pBrain->SetTemplate(TEMPLATE_MOVE_FIGHT);
    m_pBrain->PlayVoice(COMBAT_VOICE_ATTACK);
}

void TaskCombat::OnFinishMovement(int32_t)
{
    // Reaching a spot while firing or hiding does not change the state, it just takes up the
    // stance there. Only the end of the way to the position leads on, to hiding first.
    switch (m_iState) {
    case STATE_CONCEAL_ONESELF:
        Conceal();
        break;
    case STATE_FIRE_FROM_POINT:
        FireFromPoint();
        break;
    case STATE_OCCUPY_FIRE_POSITION:
        SetState(STATE_CONCEAL_ONESELF);
        break;
    default:
        break;
    }
    // SetState checks the place again, so a walk that ended 10 or more units from the throw point
    // ends in no state rather than in a throw.
    if (m_iState == STATE_ARRIVE_THROW_POINT)
        SetState(STATE_THROW_GRENADE);
}

bool TaskCombat::AllowFire(bool seen, float secondsSinceSeen)
{
    if (seen) {
        m_UnseenTimer.Stop();
        return true;
    }
    if (!m_UnseenTimer.IsRunning())
        m_UnseenTimer.Start();
    // The grenade states allow fire however long the player has been out of sight.
    if (m_iState == STATE_ARRIVE_THROW_POINT || m_iState == STATE_THROW_GRENADE)
        return true;
    if (CombatInFireStates(m_iState))
        return secondsSinceSeen < COMBAT_UNSEEN_FIRE_TIME;
    return false;
}

bool TaskCombat::HoldsFiringPosition(const FiringPosition* position) const
{
    if (!CombatInFireStates(m_iState))
        return false;
    // A null position asks merely whether the task is in a firing state at all.
    if (!position)
        return true;
    // Sharing a waypoint is enough, however far apart the points are; without a shared waypoint
    // they must lie less than 5 units apart.
    if (position->waypoint && position->waypoint == m_FirePosition.waypoint)
        return true;
    return Distance(position->position, m_FirePosition.position) < COMBAT_ENGAGED_DISTANCE;
}

bool TaskCombat::IsEngagedWith(const void* target) const
{
    // The target must point to a FiringPosition or be null, since the cast cannot check it.
    return HoldsFiringPosition(static_cast<const FiringPosition*>(target));
}

// ---- checks ------------------------------------------------------------------------

bool TaskCombat::TestFirePosition()
{
    FiringPositionChecker* checker = Checker();
    // A missing checker or player counts as a bad position, so the states that depend on this test
    // give up instead of fighting on blindly.
    if (!checker || !Player())
        return false;
    const Vec3 target = PlayerPosition();
    return checker->TestPosition(m_FirePosition, &target, m_pBrain);
}

bool TaskCombat::FindFirePosition(int32_t* next)
{
    // Set before the checks, so the caller has a state here even when the search fails.
    if (next)
        *next = STATE_OCCUPY_FIRE_POSITION;
    FiringPositionChecker* checker = Checker();
    AIManager* manager = m_pBrain->GetManager();
    auto* paths = manager ? manager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    Waypoint* own = WaypointAt(at);
    // The NPC's own waypoint is required because the path distances below are measured from it.
    if (!checker || !paths || !own || !Player())
        return false;
    // The candidates live in the brain's scratch list between calls, so the
    // search allocates only while the list grows.
    static thread_local GrowArray<FiringPosition> candidates{32};
    const Vec3 target = PlayerPosition();
    // The mode is passed on to the checker as it stands; an empty result is treated like a failed
    // search, so the loop below has at least one candidate.
    if (!checker->FindPositions(candidates, at, &target, COMBAT_FIND_POSITIONS_MODE, m_pBrain) || candidates.Count() == 0)
        return false;
    const PlayerSightField* sight = SightField();
    int32_t best = -1;
    float bestCost = 0.0f;
    for (int32_t i = 0; i < candidates.Count(); ++i) {
        const FiringPosition& c = candidates[i];
        const float danger = sight ? sight->GetDanger(c.position) : 0.0f;
        // The 1 keeps distance in the cost where there is no danger. A spot 30 away with danger 0
        // costs 30, one 15 away with danger 2 costs 3 * 15 = 45, so the farther but calmer one
        // wins. Without a sight field distance alone decides.
        const float cost = (danger + 1.0f) * paths->PathDistance(at, c.position, own, c.waypoint);
        // The first candidate is taken whatever it costs, and on equal costs the earlier one
        // stays.
        if (best == -1 || cost < bestCost) {
            best = i;
            bestCost = cost;
        }
    }
    // Copied out, because the candidate list is shared by the combat tasks of this thread and the
    // next search reuses it.
    m_FirePosition = candidates[best];
    m_fFireCost = bestCost;
    NavigateService* navigation = Navigation();
    // Close to his own waypoint, with a straight walkable way to the position, the NPC needs no
    // path: the conceal state walks him there directly. Otherwise the answer stays the occupy
    // state, which requests one.
    if (next && LevelDistance(own->position, at) < COMBAT_WAYPOINT_NEAR && navigation &&
        navigation->IsSimpleWay(at, m_FirePosition.position, NAV_GROUND_WALK, nullptr))
        *next = STATE_CONCEAL_ONESELF;
    return true;
}

bool TaskCombat::MayOccupy() const
{
    const uint32_t flags = m_pBrain->GetEnemyInformation().GetFlags();
    // In the first 0.2 seconds of the task an NPC who sees the player in view does not run off to
    // a position yet.
    if (!m_CreateTimer.HasRunLongerThan(COMBAT_START_GRACE) && (flags & EI_IN_VIEW) && (flags & EI_SEE))
        return false;
    // The timer is stopped by UpdateOccupy, so that method has to keep running for this to become
    // true again.
    return !m_OccupyTimer.IsRunning();
}

bool TaskCombat::IsNearThrowPoint() const
{
    return LevelDistance(m_vThrowPoint, m_pBrain->BaseNPC::GetPosition()) < COMBAT_THROW_NEAR;
}

bool TaskCombat::MayThrowGrenade()
{
    // A throw already under way is not planned over, since success here overwrites the throw data
    // those states use.
    if (m_iState == STATE_ARRIVE_THROW_POINT || m_iState == STATE_THROW_GRENADE)
        return false;
    if (m_ThrowTimer.IsRunning() && !m_ThrowTimer.HasRunLongerThan(COMBAT_THROW_AGAIN_TIME))
        return false;
    if (m_GrenadeCheckTimer.IsRunning()) {
        if (m_GrenadeCheckTimer.HasRunLongerThan(1.0f))
            m_GrenadeCheckTimer.Start();
        return false;
    }
    // From a firing position a grenade is allowed only if the position itself is marked for it.
    if (CombatInFireStates(m_iState) && !(m_FirePosition.firingFlags & FIRE_POSITION_GRENADES))
        return false;
    GrenadeAnalyzer* grenades = Grenades();
    GrenadeThrowPlan plan;
    if (!grenades || !grenades->CanThrowGrenade(m_pBrain, &plan, false, true))
        return false;
    // The plan is stored for the throw states: where to stand, the launch velocity and the target
    // aimed at.
    m_vGrenadeTarget = plan.to;
    m_vThrowPoint = plan.from;
    m_vThrowDirection = plan.velocity;
    // Starts as the target, so there is a sensible value if the simulation leaves it unset. The
    // result is what UpdateState later compares with a throw from where the NPC really stands.
    Vec3 landing = plan.to;
    grenades->SimulateFlight(plan.launch, plan.velocity, &landing, nullptr, nullptr);
    m_vLandingPoint = landing;
    return true;
}

bool TaskCombat::IsAcceptablePath(const Path* path) const
{
    // Applies only while the player stands outside the waypoint areas.
    if (!path || PlayerWaypointId() != -1)
        return false;
    const AIPlayerModel* player = Player();
    if (!player)
        return false;
    const Vec3 toPlayer = player->GetPosition() - path->GetEndPoint();
    // The path must not end in front of the player. If he looks along +x from the origin, an end
    // at x = -60 gives a positive product and passes, while one at x = 60 is refused.
    if (player->GetLookDirection().Dot(toPlayer) < 0.0f)
        return false;
    const float length = path->GetLength();
    // Written as a negated range so that a length that is not a number is refused as well.
    if (!(length > 50.0f && length < 350.0f))
        return false;
    // The walk over the path's points: a point's cost is its danger, times
    // half its distance from the reference point, times 0.01 when a wall
    // hides it from the player. The reference point is the null vector, so
    // the distance term (and the sum) stays 0.
    Vec3 points[32];
    const int32_t n = path->SamplePoints(points, 32);
    const Vec3 reference{0.0f, 0.0f, 0.0f};
    const PlayerSightField* sight = SightField();
    AIManager* manager = m_pBrain->GetManager();
    float total = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const bool nullReference = reference.x == 0.0f && reference.y == 0.0f && reference.z == 0.0f;
        const float distance = nullReference ? 0.0f : Distance(reference, points[i]);
        if (distance == 0.0f)
            continue;
        const Vec3 up{0.0f, 20.0f, 0.0f};
        const bool blocked = manager && manager->TraceRay(points[i] + up, player->GetPosition() + up, 0);
        const float danger = sight ? sight->GetDanger(points[i]) : 0.0f;
        total += danger * 0.5f * distance * (blocked ? 0.01f : 1.0f);
    }
    return total < 1.5f;
}

// ---- the states -----------------------------------------------------------------

bool TaskCombat::SetState(int32_t state)
{
    // State, timer and stamp change together before any policy is set, so that what is set below
    // belongs to the new entry. A refused entry calls SetState again: a stamp of 7 becomes 8 on
    // entering and 9 on the fall to no state. False tells the caller that the fall has happened.
    m_iState = state;
    m_StateTimer.Start();
    ++m_iStateStamp;
    m_pBrain->ResetTemplates();
    switch (state) {
    case STATE_OCCUPY_FIRE_POSITION:
        // Started before the test, so a refused position also blocks the next attempt for 4
        // seconds.
        m_OccupyTimer.Start();
        if (!TestFirePosition()) {
            SetState(STATE_COMBAT_NONE);
            return false;
        }
        RequestPath(m_FirePosition.position, 0);
        // Until the path arrives the NPC stands and fires; OnAcceptPath then turns this into a
        // run.
        StandWith({BODY_POLICY_SIMPLE_FIRING, BODY_PITCH_POLICY_WATCH_PLAYER, FIRE_POLICY_AGGRESIVE, STAND_POLICY_NORMAL});
        return true;
    case STATE_FIRE_FROM_POINT:
        // Firing needs a known enemy position; without one the fight goes back to choosing.
        if (!(m_pBrain->GetEnemyInformation().GetFlags() & EI_KNOW_POSITION)) {
            SetState(STATE_COMBAT_NONE);
            return false;
        }
        // On failure the helper has already set the state to none, so nothing more may be set
        // here.
        if (!GoToFirePosition())
            return false;
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        m_pBrain->PlayVoice(COMBAT_VOICE_FIRE);
        return true;
    case STATE_CONCEAL_ONESELF:
        if (!GoToCover())
            return false;
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        return true;
    case STATE_RELOAD_AT_FIRE_POSITION:
        StandWith({BODY_POLICY_POSITION_FIRING, BODY_PITCH_POLICY_IGNORE_PLAYER, STAND_POLICY_NORMAL,
                   FIRE_POLICY_READY_TO_FIRE});
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        // Asks once on entry; UpdateState asks again as long as the weapon in hand is not loaded.
        m_pBrain->StartEvent(EVENT_RELOAD_WEAPON);
        return true;
    case STATE_ARRIVE_THROW_POINT: {
        uint32_t strafe = STRAFE_POLICY_IDLE;
        uint32_t move = MoveNearPlayer(m_vThrowPoint, &strafe);
        // Outside the waypoint areas a walk is turned into a run; strafing stays as chosen.
        if (move == MOVE_POLICY_WALK && OwnWaypointId() == -1)
            move = MOVE_POLICY_RUN;
        MoveWith({move, FIRE_POLICY_ATTENTIVE, MOVETYPE_POLICY_ARRIVE, BODY_POLICY_SIMPLE_MOVEMENT,
                  BODY_PITCH_POLICY_IGNORE_PLAYER});
        if (move == MOVE_POLICY_STRAFE)
            Policy(strafe);
        // Remembered so that ThrowPointValid can tell when the player has moved to another area
        // and the plan no longer fits.
        m_iPlayerWaypoint = PlayerWaypointId();
        m_pBrain->SetMovePoint(m_vThrowPoint);
        m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
        if (GrenadeAnalyzer* grenades = Grenades())
            grenades->StartThrowTimer();
        return true;
    }
    case STATE_THROW_GRENADE:
        if (!IsNearThrowPoint()) {
            SetState(STATE_COMBAT_NONE);
            return false;
        }
        // A draw below 0.3 makes him kneel for the throw, otherwise he stands.
        StandWith({CombatUnit() < 0.3f ? STAND_POLICY_KNEEL : STAND_POLICY_NORMAL, BODY_POLICY_SIMPLE_ROTATION,
                   FIRE_POLICY_ATTENTIVE, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER});
        // Turns the body to the throw; UpdateState waits until the heading has come round before
        // it lets go.
        if (m_vThrowDirection.Dot(m_vThrowDirection) > 1e-6f)
            m_pBrain->SetBodyDirection(Normalized(m_vThrowDirection));
        if (GrenadeAnalyzer* grenades = Grenades())
            grenades->StartThrowTimer();
        m_iPlayerWaypoint = PlayerWaypointId();
        // In this state a running throw timer means that the grenade has been thrown. Left running
        // from an earlier throw, it would make UpdateState wait for the end of a throw that never
        // began.
        m_ThrowTimer.Stop();
        return true;
    case STATE_OCCUPY_FIRE_PAUSE: {
        static const float weights[3] = {0.5f, 0.3f, 0.2f};
        static const uint32_t stands[3] = {STAND_POLICY_NORMAL, STAND_POLICY_KNEEL, STAND_POLICY_CROUCH};
        // The mask 0x7 allows all three stances. A negative index, for no choice, becomes the
        // normal stance below.
        const int index = ChooseWeightedIndex(0x7u, 3, weights);
        StandWith({FIRE_POLICY_AGGRESIVE, BODY_POLICY_SIMPLE_FIRING, stands[index < 0 ? 0 : index],
                   BODY_PITCH_POLICY_WATCH_PLAYER});
        m_pBrain->SetFlags(F_HOLD_RELOAD, false);
        return true;
    }
    default:
        return true;
    }
}

bool TaskCombat::GoToFirePosition()
{
    // The stay lasts 6 seconds plus up to 2 by chance: a draw of 0.5 gives 7.
    m_fWaitTime = 6.0f + 2.0f * CombatUnit();
    m_pBrain->ResetTemplates();
    if (!TestFirePosition()) {
        // Blocks a new occupation for 4 seconds, as the occupy state does for a position that
        // fails its test.
        m_OccupyTimer.Start();
        SetState(STATE_COMBAT_NONE);
        return false;
    }
    Vec3 target = m_FirePosition.position;
    // A position marked as on the point is fired from directly; the others need a step out of
    // cover.
    if (!(m_FirePosition.firingFlags & FIRE_POSITION_ON_POINT)) {
        // Stepping out of cover, he stands where the checker found the line
        // clear: a short step and the lean would leave his eyes in cover.
        FiringPositionChecker* checker = Checker();
        const bool stepped = (m_FirePosition.firingFlags & FIRE_POSITION_LUNGE) && checker &&
                             checker->FindSideStep(m_FirePosition, PlayerPosition(), &target);
        if (!stepped)
            target = m_FirePosition.position + OpenSide() * COMBAT_FIRE_STEP;
    }
    // Close enough to fire without walking. From the position itself, a plain step of 2 units is
    // within the 4, so he opens fire where he stands.
    if (Distance(target, m_pBrain->BaseNPC::GetPosition()) < COMBAT_FIRE_ARRIVE) {
        m_StateTimer.Start();
        FireFromPoint();
        return true;
    }
    ApproachFirePosition(target, FIRE_POLICY_AGGRESIVE);
    return true;
}

void TaskCombat::ApproachFirePosition(const Vec3& target, uint32_t firePolicy)
{
    uint32_t strafe = STRAFE_POLICY_IDLE;
    const uint32_t move = MoveNearPlayer(target, &strafe);
    MoveWith({move, BODY_POLICY_MOVEMENT_FIRING, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER, firePolicy,
              MOVETYPE_POLICY_ARRIVE});
    // The strafe direction goes out only with a strafing move; for the other moves the variable
    // still holds the idle value.
    if (move == MOVE_POLICY_STRAFE)
        Policy(strafe);
    m_pBrain->SetMovePoint(target);
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    // The stay is counted from the start of the walk, since arriving does not restart this timer.
    // A long walk therefore shortens the time spent firing or hiding.
    m_StateTimer.Start();
}

float TaskCombat::OccupyWayTime() const
{
    const NPCCharacter* ch = m_pBrain->GetCharacter();
    const float run = ch ? ch->GetRunSpeed() : 0.0f;
    // With no path yet, or no run speed, the allowance is the slack of 3 seconds alone. A path of
    // 60 at a speed of 20 takes 3 seconds, which allows 3 + 2 * 3 = 9.
    const float length = m_pPath ? m_pPath->GetLength() : 0.0f;
    const float way = run > 0.0f ? length / run : 0.0f;
    return COMBAT_OCCUPY_WAY_SLACK + COMBAT_OCCUPY_WAY_FACTOR * way;
}

void TaskCombat::FireFromPoint()
{
    m_pBrain->ResetTemplates();
    StandWith({STAND_POLICY_NORMAL, BODY_POLICY_POSITION_FIRING, FIRE_POLICY_AGGRESIVE, HEAD_POLICY_FROM_PLAYER_ALWAYS});
    FacePlayer();
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    // Comes after the stance above, because the normal stand policy set there would undo a lunge.
    StartLunge();
}

Vec3 TaskCombat::OpenSide() const
{
    // A fixed side names the cover's side: the line is looked for on the
    // other one.
    return (m_FirePosition.firingFlags & FIRE_FIXED_SIDE) ? m_FirePosition.side * -1.0f : m_FirePosition.side;
}

void TaskCombat::StartLunge()
{
    // A lunging body takes no weapon events, so the lunge waits until the
    // weapon is up; the state step starts it then.
    const NPCCharacter* ch = m_pBrain->GetCharacter();
    // Also leaves a lunge alone that has been requested already, so the state step can call this
    // each time without restarting it.
    if (!(m_FirePosition.firingFlags & FIRE_POSITION_LUNGE) || !ch || !ch->IsWeaponRaised() ||
        m_pBrain->GetRequested(POLICY_KIND_STAND) == STAND_POLICY_LUNGE)
        return;
    const Vec3 c = m_FirePosition.side.Cross(m_FirePosition.direction);
    // The sign tells which hand the side lies on. Side +x with direction +z gives a cross product
    // of -y and so lunge 1; side -x gives lunge 2.
    m_pBrain->SetLunge(c.Dot(COMBAT_WORLD_UP) < 0.0f ? 1 : 2);
    Policy(STAND_POLICY_LUNGE);
}

bool TaskCombat::GoToCover()
{
    const float d = PlayerDistance();
    // The farther the player, the longer the wait can be, up to a distance of 100. At 50 with a
    // draw of 0.5 it is 2 + 3 * 0.5 * 0.5 = 2.75 seconds.
    m_fWaitTime = 2.0f + 3.0f * CombatUnit() * std::min(d / 100.0f, 1.0f);
    m_pBrain->ResetTemplates();
    if (!TestFirePosition()) {
        m_OccupyTimer.Start();
        SetState(STATE_COMBAT_NONE);
        return false;
    }
    // Away from the open side, the opposite of the step taken to fire. A position marked as on the
    // point has no side step, so he stays on it.
    const Vec3 target = (m_FirePosition.firingFlags & FIRE_POSITION_ON_POINT)
                            ? m_FirePosition.position
                            : m_FirePosition.position - OpenSide() * COMBAT_FIRE_STEP;
    // Near enough to hide at once; the timer is restarted here because no walk will do it.
    if (LevelDistance(target, m_pBrain->BaseNPC::GetPosition()) < COMBAT_COVER_ARRIVE) {
        m_StateTimer.Start();
        Conceal();
        return true;
    }
    // On the way to cover he is ready to fire but not aggressive, unlike on the way out.
    ApproachFirePosition(target, FIRE_POLICY_READY_TO_FIRE);
    return true;
}

void TaskCombat::Conceal()
{
    static const float weights[3] = {0.3f, 0.5f, 0.2f};
    static const uint32_t stands[3] = {STAND_POLICY_NORMAL, STAND_POLICY_KNEEL, STAND_POLICY_CROUCH};
    const int index = ChooseWeightedIndex(0x7u, 3, weights);
    StandWith({stands[index < 0 ? 0 : index], BODY_POLICY_SIMPLE_ROTATION, FIRE_POLICY_READY_TO_FIRE,
               HEAD_POLICY_FROM_PLAYER_ALWAYS});
    FacePlayer();
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    // On such a position GoToCover moves him to no side, so kneeling replaces whatever stance was
    // drawn.
    if (m_FirePosition.firingFlags & FIRE_POSITION_ON_POINT)
        Policy(STAND_POLICY_KNEEL);
}

bool TaskCombat::ThrowPointValid() const
{
    const GrenadeAnalyzer* grenades = Grenades();
    // Outdoors the plan depends on distance alone: the player must be more than 50 away.
    if (grenades && grenades->UseOutdoorLogic(m_pBrain))
        return PlayerDistance() > COMBAT_THROW_FAR_FROM_PLAYER;
    const int32_t player = PlayerWaypointId();
    // Indoors the player must still be in the area noted when the state began, and the NPC must
    // not share it. If both are outside the areas the ids are both -1, and the throw is refused.
    return player == m_iPlayerWaypoint && player != OwnWaypointId();
}

bool TaskCombat::LandingOf(Vec3* landing) const
{
    const GrenadeAnalyzer* grenades = Grenades();
    if (!grenades || m_vThrowDirection.Dot(m_vThrowDirection) < 1e-6f)
        return false;
    // The hand height must stay the same as in Throw, or the predicted landing would belong to a
    // different throw from the one made.
    const float hand = grenades->UseOutdoorLogic(m_pBrain) ? 17.0f : 13.0f;
    const Vec3 launch = m_pBrain->BaseNPC::GetPosition() + Vec3{0.0f, hand, 0.0f};
    return grenades->SimulateFlight(launch, m_vThrowDirection, landing, nullptr, nullptr);
}

void TaskCombat::Throw()
{
    const GrenadeAnalyzer* grenades = Grenades();
    const float hand = grenades && grenades->UseOutdoorLogic(m_pBrain) ? 17.0f : 13.0f;
    // The launch point, velocity and target are handed over before the event that starts the
    // throw.
    m_pBrain->SetGrenadeThrow(m_pBrain->BaseNPC::GetPosition() + Vec3{0.0f, hand, 0.0f}, m_vThrowDirection,
                              m_vGrenadeTarget);
    m_pBrain->StartEvent(EVENT_THROW_GRENADE);
    m_pBrain->PlayVoice(COMBAT_VOICE_GRENADE);
    // Marks the throw as made for UpdateState, and later holds back the next plan in
    // MayThrowGrenade.
    m_ThrowTimer.Start();
}

void TaskCombat::UpdateState()
{
    switch (m_iState) {
    case STATE_OCCUPY_FIRE_POSITION: {
        // Entry tested the position already, so the repeated test waits 1.5 seconds.
        if (m_StateTimer.HasRunLongerThan(COMBAT_OCCUPY_RETEST) && !TestFirePosition()) {
            SetState(STATE_COMBAT_NONE);
            return;
        }
        // The position's test answers from the waypoint's memory while the
        // player stays near, so only the way's end would close the state: a
        // way that does not bring the NPC there in time is given up like a
        // position gone bad, and the fight chooses again from where he is.
        if (m_StateTimer.HasRunLongerThan(OccupyWayTime())) {
            // Restarted because the 4 seconds begun on entry may be over by now, and the same
            // position could be picked again at once.
            m_OccupyTimer.Start();
            SetState(STATE_COMBAT_NONE);
            return;
        }
        const bool pistol = m_pBrain->GetFiringRange().weaponKind == WEAPON_KIND_PISTOL;
        const bool sees = (m_pBrain->GetEnemyInformation().GetFlags() & EI_SEE) != 0;
        // An NPC with a pistol who sees the player may stop on the way to shoot, with one chance
        // every 6 seconds.
        if (pistol && sees && (!m_PauseTimer.IsRunning() || m_PauseTimer.HasRunLongerThan(COMBAT_PAUSE_INTERVAL))) {
            // Started before the draw, so a lost draw also costs the full interval.
            m_PauseTimer.Start();
            // The nearer the player, the likelier the stop: 0.7 at a distance of 30, none from 100
            // on.
            const float p = 1.0f - std::min(PlayerDistance() / 100.0f, 1.0f);
            if (p > 1e-6f && p > CombatUnit())
                SetState(STATE_OCCUPY_FIRE_PAUSE);
        }
        break;
    }
    case STATE_FIRE_FROM_POINT:
    case STATE_CONCEAL_ONESELF:
        // Retries a lunge that was waiting for the weapon to come up. The two requests tested show
        // that he stands in the firing stance and is not still walking.
        if (m_iState == STATE_FIRE_FROM_POINT && m_pBrain->GetRequestedKind() == ACTION_KIND_STAND &&
            m_pBrain->GetRequested(POLICY_KIND_BODY) == BODY_POLICY_POSITION_FIRING)
            StartLunge();
        if (!m_StateTimer.IsRunning())
            m_StateTimer.Start();
        else if (m_StateTimer.HasRunLongerThan(m_fWaitTime))
            SetState(m_iState == STATE_FIRE_FROM_POINT ? STATE_CONCEAL_ONESELF : STATE_FIRE_FROM_POINT);
        break;
    case STATE_RELOAD_AT_FIRE_POSITION: {
        if (!m_StateTimer.IsRunning())
            m_StateTimer.Start();
        const NPCCharacter* ch = m_pBrain->GetCharacter();
        // Asks again while the weapon in hand is unloaded. This step itself leaves the state only
        // after the 10 seconds below.
        if (ch && ch->HasWeaponInHands() && !ch->IsWeaponLoaded())
            m_pBrain->StartEvent(EVENT_RELOAD_WEAPON);
        if (m_StateTimer.HasRunLongerThan(COMBAT_RELOAD_GIVE_UP))
            SetState(STATE_COMBAT_NONE);
        break;
    }
    case STATE_ARRIVE_THROW_POINT:
        if (!ThrowPointValid())
            SetState(STATE_COMBAT_NONE);
        break;
    case STATE_THROW_GRENADE: {
        // The 5 seconds cover aiming and throwing together and are checked first, so neither can
        // hold the NPC here for longer.
        if (m_StateTimer.HasRunLongerThan(COMBAT_THROW_STATE_TIME) || !ThrowPointValid()) {
            SetState(STATE_COMBAT_NONE);
            return;
        }
        if (m_ThrowTimer.IsRunning()) {
            // A throw the body refused is no throw: the fight plans anew
            // and may throw again without the wait after a real one.
            if (m_pBrain->GetThrowOutcome() == NPC_THROW_REFUSED) {
                m_ThrowTimer.Stop();
                SetState(STATE_COMBAT_NONE);
            } else if (m_ThrowTimer.HasRunLongerThan(COMBAT_THROW_DONE_TIME)) {
                SetState(STATE_COMBAT_NONE);
            }
            return;
        }
        // Half a second for the body to settle into the stance before the heading is judged.
        if (!m_StateTimer.HasRunLongerThan(COMBAT_THROW_AIM_TIME))
            return;
        const Vec3 facing = m_pBrain->BaseNPC::GetFacing();
        if (AngleDistance(HeadingOfDirection(facing), HeadingOfDirection(m_vThrowDirection)) >= COMBAT_THROW_HEADING)
            return;
        // With both inside waypoint areas the flight is simulated again from where he stands now.
        // A landing more than 20 units from the planned one cancels the throw.
        if (OwnWaypointId() != -1 && PlayerWaypointId() != -1) {
            Vec3 landing;
            if (!LandingOf(&landing) || Distance(landing, m_vLandingPoint) > COMBAT_THROW_LANDING_DRIFT) {
                SetState(STATE_COMBAT_NONE);
                return;
            }
        }
        Throw();
        break;
    }
    case STATE_OCCUPY_FIRE_PAUSE:
        if (m_StateTimer.HasRunLongerThan(COMBAT_PAUSE_TIME))
            SetState(STATE_OCCUPY_FIRE_POSITION);
        break;
    default:
        break;
    }
}

void TaskCombat::UpdateOccupy()
{
    // Ends the block that makes MayOccupy refuse.
    if (m_OccupyTimer.HasRunLongerThan(COMBAT_OCCUPY_BLOCK_TIME))
        m_OccupyTimer.Stop();
    // The fire pause is outside this range; its position is tested when it returns to the occupy
    // state.
    if (m_iState >= STATE_OCCUPY_FIRE_POSITION && m_iState <= STATE_RELOAD_AT_FIRE_POSITION) {
        if (!m_RecheckTimer.IsRunning() || m_RecheckTimer.HasRunLongerThan(COMBAT_RECHECK_INTERVAL)) {
            m_RecheckTimer.Start();
            if (!TestFirePosition())
                SetState(STATE_COMBAT_NONE);
        }
    } else {
        // Stopped, so that the next firing state is checked on its first step rather than up to a
        // second later.
        m_RecheckTimer.Stop();
    }
}

void TaskCombat::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    char line[96];
    overlay.AddText("TaskCombat", StateName(m_iState), 0xFF000000u);
    if (m_OccupyTimer.IsRunning()) {
        std::snprintf(line, sizeof(line), "can occupy timer: %f", static_cast<double>(m_OccupyTimer.Elapsed()));
        overlay.AddText("TaskCombat", line, 0xFF000000u);
    } else {
        overlay.AddText("TaskCombat", "can occupy timer is not active", 0xFF000000u);
    }
    constexpr uint32_t RED = 0xFFFF0000u;
    constexpr uint32_t GREEN = 0xFF00FF00u;
    constexpr float MARKER_RADIUS = 5.0f;
    switch (m_iState) {
    case STATE_OCCUPY_FIRE_POSITION:
    case STATE_FIRE_FROM_POINT:
    case STATE_CONCEAL_ONESELF:
    case STATE_RELOAD_AT_FIRE_POSITION:
    case STATE_OCCUPY_FIRE_PAUSE:
        DebugDrawSphere(m_FirePosition.position, RED, MARKER_RADIUS);
        break;
    case STATE_ARRIVE_THROW_POINT:
    case STATE_THROW_GRENADE:
        DebugDrawSphere(m_vThrowPoint, GREEN, MARKER_RADIUS);
        DebugDrawSphere(m_vLandingPoint, RED, MARKER_RADIUS);
        // The direction is scaled to length 1 for drawing; a throw not planned yet has none and is
        // left out.
        if (const float length = m_vThrowDirection.Length(); length > 1e-6f)
            DrawAIDebugDirection(m_vThrowPoint, m_vThrowDirection * (1.0f / length), GREEN);
        break;
    default:
        break;
    }
}

// ---- saving ----------------------------------------------------------------------

bool TaskCombat::Serialize(ArchiveStream& stream)
{
    // The base part comes first, and if it fails this section is not touched. As in the base, the
    // order of the fields is the save format.
    return Task::Serialize(stream) && stream.Section(SAVE_VERSION, [this](Archive& a) {
        a.Value(m_iState);
        // The state picks the branch in each switch above, so an unknown number fails the load.
        a.Check(IsSavedStateValid(m_iState), "Bad combat state");
        a.Value(m_OccupyTimer);
        a.Value(m_RecheckTimer);
        a.Value(m_fWaitTime);
        a.Value(m_UnseenTimer);
        a.Value(m_GrenadeCheckTimer);
        a.Value(m_vThrowPoint);
        a.Value(m_vLandingPoint);
        a.Value(m_vGrenadeTarget);
        a.Value(m_vThrowDirection);
        a.Value(m_ThrowTimer);
        a.Value(m_iPlayerWaypoint);
        a.Value(m_FirePosition.position);
        a.Value(m_FirePosition.direction);
        a.Value(m_FirePosition.firingFlags);
        a.Value(m_FirePosition.side);
        a.Value(m_FirePosition.angle);
        // Starts as null when reading, so an archive without a waypoint leaves the position
        // without one.
        Waypoint* point = a.IsWriting() ? m_FirePosition.waypoint : nullptr;
        SerializeRef(a, point, WriteWaypointRef, ReadWaypointRef);
        if (a.IsReading()) {
            // A firing position must refer to a waypoint of the network. A free point that was
            // read has to be released here, since nothing else would hold it, and the load is
            // marked as failed.
            if (point && point->IsFreePoint()) {
                ReleaseFreePoint(point);
                point = nullptr;
                a.SetErrorIfNone("Waypoint id is not firepoint");
            }
            a.Check(!point || (point->flags & WAYPOINT_FIRING_POSITION), "Waypoint id is not firepoint");
            // A failed load leaves no waypoint behind, so the member cannot point at one that was
            // refused.
            m_FirePosition.waypoint = a.IsFailed() ? nullptr : point;
        }
        a.Value(m_fFireCost);
        // Archives before the fire pause have no pause timer.
        if (a.IsReading())
            m_PauseTimer.Stop();
        a.SetFieldVersion(SAVE_VERSION);
        a.Value(m_PauseTimer);
    });
}

}  // namespace Vask
