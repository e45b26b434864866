/*
 * Runs an NPC's firefight as a state machine on top of TaskCombat. Update() asks
 * ChooseTransition() for the next state, which comes from a casual pause, a grenade throw or a
 * weighted graph fed with the situation bits, then enters it through SetState() and lets
 * UpdateState() apply the time limits. STATE_THINK is a passing state that draws one of six
 * actions by weight. States of TaskCombat's own range are handed to the base class. The state
 * stamp ties a move to the state that began it, and the exit timers give manoeuvres and kneeling
 * their cooldowns.
 */
#include "AI/tasks/TaskSmartFight.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/body/FireControl.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tactics/TacticalService.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/DebugOverlay.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vask {

namespace {

constexpr float SMART_READY_TIME = 1.5f;
constexpr float SMART_NEAR_PLAYER = 100.0f;
constexpr float SMART_FOLLOW_WINDOW = 3.0f;
constexpr float SMART_MANOEUVRE_COOLDOWN = 1.5f;
constexpr float SMART_KNEEL_COOLDOWN = 4.0f;
// Pi / 12, which is 15 degrees in radians; SMART_KNEEL_ARC is 63 degrees.
constexpr float SMART_PLAYER_AIM_ARC = 0.2617994f;
constexpr float SMART_KNEEL_ARC = 1.0995574f;
constexpr float SMART_LOST_FIRE_TIME = 20.0f;
constexpr float SMART_ALLY_CHECK = 1.0f;
constexpr float SMART_AIM_HEIGHT = 15.0f;
constexpr float SMART_AIM_LENGTH = 100.0f;
constexpr float SMART_SHORT_OFFSET = 0.1f;
constexpr float SMART_FOLLOW_FARTHER = 15.0f;
constexpr int32_t SMART_VOICE_SHOOT = 9;
constexpr int32_t SMART_VOICE_FOLLOW = 10;
constexpr int32_t SMART_VOICE_PAUSE = 16;
constexpr int32_t SMART_VOICE_ESCAPE = 19;
constexpr int32_t SMART_WEAPON_MACHINE_GUN = 3;

// Indexed by state minus STATE_READY_STANCE, so a new state needs its name at the matching place.
const char* const SMART_STATE_NAMES[TaskSmartFight::STATE_COUNT - 7] = {
    "STATE_READY_STANCE",   "STATE_SHOOT",  "STATE_KNEEL_SHOOT", "STATE_RELOAD", "STATE_RELOAD_KNEEL",
    "STATE_ESCAPE_MANEUVER", "STATE_TACTICAL_MANEUVER", "STATE_FOLLOW", "STATE_THINK", "CASUAL_PAUSE",
};

// The edges every level shares; the weight of the one row that differs
// by level is taken from SMART_ESCAPE_WEIGHTS.
struct SmartEdge {
    // Plain state numbers, which must be kept in step with the state enums when those change.
    int32_t from, to;
    // An edge is open when all required bits are set and no forbidden bit is.
    uint32_t required, forbidden;
    float weight;  // < 0: the level's escape weight
};
// The open edges of a state share one draw. From state 7 with only bit 0x08 set, the edges to 10
// and 11 are open at 0.5 each, so one of them is taken. With only bit 0x10 set, the edges to 12
// and 15 are open; at level 0 they sum to 0.5 + 0.1, and the remaining 0.4 is the chance to stay.
constexpr SmartEdge SMART_EDGES[] = {
    {7, 15, 0x03, 0x04, 1.0f},  {8, 11, 0x08, 0, 1.0f},     {9, 11, 0x08, 0, 1.0f},     {7, 10, 0x08, 0, 0.5f},
    {7, 11, 0x08, 0, 0.5f},     {10, 15, 0, 0x08, 0.3f},    {10, 12, 0, 0x08, 0.7f},    {7, 12, 0x10, 0x04, -1.0f},
    {7, 15, 0x10, 0x04, 0.1f},  {8, 12, 0x10, 0x04, 1.0f},  {2, 3, 0x08, 0, 1.0f},      {1, 2, 0x08, 0, 1.0f},
    {3, 2, 0, 0x08, 1.0f},      {8, 13, 0x20, 0x04, 0.25f}, {9, 13, 0x20, 0x04, 0.25f},
};
// One weight per difficulty level; a higher level leaves state 7 for state 12 more readily.
constexpr float SMART_ESCAPE_WEIGHTS[FightTransitionGraph::LEVELS] = {0.5f, 0.8f, 0.9f, 0.98f};

// Candidates of the think state and their weights.
constexpr int32_t SMART_ACTIONS[6] = {TaskCombat::STATE_OCCUPY_FIRE_POSITION, TaskSmartFight::STATE_SHOOT,
                                      TaskSmartFight::STATE_KNEEL_SHOOT,          TaskSmartFight::STATE_TACTICAL_MANEUVER,
                                      TaskSmartFight::STATE_ESCAPE_MANEUVER,      TaskSmartFight::STATE_FOLLOW};
// Both weight rows run parallel to SMART_ACTIONS, and each adds up to 1. Reordering the actions
// means reordering both rows.
constexpr float SMART_LONG_GUN_WEIGHTS[6] = {0.3846154f, 0.1153846f, 0.1538462f, 0.1f, 0.1538462f, 0.09230769f};
constexpr float SMART_OTHER_WEIGHTS[6] = {0.3846154f, 0.1538462f, 0.1923077f, 0.07692308f, 0.1153846f, 0.07692308f};

float SmartUnit()
{
    return static_cast<float>(Random()) / 32767.0f;
}

// Relies on TaskCombat's states being numbered without a gap between these two ends.
bool SmartIsCombatState(int32_t state)
{
    return state >= TaskCombat::STATE_OCCUPY_FIRE_POSITION && state <= TaskCombat::STATE_OCCUPY_FIRE_PAUSE;
}

// A segment against a box: the separating-axis test on the box's three
// axes and their cross products with the segment.
bool SmartSegmentCrossesBox(const Vec3& a, const Vec3& b, const BoundingBox& box)
{
    // Works with half lengths around the box's centre. For a box of half size 10 at the origin, a
    // segment from (-20, 0, 0) to (20, 0, 0) has its middle at 0 and crosses; moved to z = 15 it
    // fails at once, as 15 is more than 10 + 0. A mere touch counts as crossing.
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const Vec3 half = (box.max - box.min) * 0.5f;
    const Vec3 mid = (a + b) * 0.5f - centre;
    const Vec3 d = (b - a) * 0.5f;
    const Vec3 ad{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    if (std::fabs(mid.x) > half.x + ad.x || std::fabs(mid.y) > half.y + ad.y || std::fabs(mid.z) > half.z + ad.z)
        return false;
    if (std::fabs(mid.y * d.z - mid.z * d.y) > half.y * ad.z + half.z * ad.y)
        return false;
    if (std::fabs(mid.z * d.x - mid.x * d.z) > half.x * ad.z + half.z * ad.x)
        return false;
    // Catches segments that slip past a corner. From (0, 25, 0) to (25, 0, 0) past a box of half
    // size 10, the axis tests pass with 12.5 against 22.5, but here 312.5 is more than 125 + 125,
    // so there is no crossing.
    if (std::fabs(mid.x * d.y - mid.y * d.x) > half.x * ad.y + half.y * ad.x)
        return false;
    return true;
}

}  // namespace

// ---- the transition graphs ----------------------------------------------------

FightTransitionGraph::FightTransitionGraph(int32_t level)
{
    const float escape = SMART_ESCAPE_WEIGHTS[std::clamp(level, 0, LEVELS - 1)];
    for (const SmartEdge& e : SMART_EDGES)
        m_Graph.AddEdge(e.from, e.to, e.required, e.forbidden, e.weight < 0.0f ? escape : e.weight);
}

const FightTransitionGraph& FightTransitionGraph::Get(int32_t level)
{
    // Built once, on the first call, and shared by all fights; being const, a graph can hold no
    // state of a single NPC.
    static const FightTransitionGraph graphs[LEVELS] = {FightTransitionGraph(0), FightTransitionGraph(1),
                                                        FightTransitionGraph(2), FightTransitionGraph(3)};
    return graphs[std::clamp(level, 0, LEVELS - 1)];
}

// Reads the setting on each call, so a changed difficulty takes effect at the next choice. A value
// out of range is reported once and then clamped: 7 becomes 3 and -1 becomes 0.
int32_t FightTransitionGraph::CurrentLevel()
{
    const int32_t level = GetActorSettings().difficultLevel;
    if (level >= 0 && level < LEVELS)
        return level;
    static bool warned = false;
    if (!warned) {
        LogMessage("WARNING: DifficultLevel %d is not 0 to 3; the fights use level %d", level,
                   std::clamp(level, 0, LEVELS - 1));
        warned = true;
    }
    return std::clamp(level, 0, LEVELS - 1);
}

// Returns the number of the state to go to, or the given state when there is no node, no open edge
// or no hit in the draw. Callers take the same state as "stay".
int32_t FightTransitionGraph::Choose(int32_t state, uint32_t bits) const
{
    const WeightedGraph::Node* node = m_Graph.FindNode(state);
    if (!node)
        return state;
    const WeightedGraph::Edge* candidates[16];
    int32_t count = 0;
    float total = 0.0f;
    for (const WeightedGraph::Edge* edge : node->edges) {
        if ((edge->required & bits) != edge->required || (edge->forbidden & bits) != 0)
            continue;
        // A weight of exactly 1 is a forced move: it is taken at once, without a draw and whatever
        // candidates were gathered before it.
        if (edge->weight == 1.0f)
            return edge->target->number;
        // Edges past the sixteenth are left out of the total as well, so the draw stays consistent
        // with the array.
        if (count < 16) {
            candidates[count++] = edge;
            total += edge->weight;
        }
    }
    // A total below 1 leaves the rest as the chance to stay; a total above 1 stretches the draw.
    // At level 3, weights of 0.98 and 0.1 sum to 1.08, and the draw then runs up to 1.08, so both
    // edges keep their full share.
    const float u = SmartUnit() * std::max(total, 1.0f);
    float s = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const float w = candidates[i]->weight;
        if (s < u && u <= s + w)
            return candidates[i]->target->number;
        s += w;
    }
    return state;
}

// ---- the task ---------------------------------------------------------------------

const char* TaskSmartFight::SmartStateName(int32_t state)
{
    if (state >= STATE_READY_STANCE && state < STATE_COUNT)
        return SMART_STATE_NAMES[state - STATE_READY_STANCE];
    return CombatStateName(state);
}

void TaskSmartFight::Dump(DebugOverlay& overlay) const
{
    if (!IsActive())
        return;
    static const char* const GROUP = "TaskSmartFight";
    constexpr uint32_t COLOUR = 0xFF000000u;
    overlay.AddText(GROUP, SmartStateName(m_iState), COLOUR);
    if (m_pBrain->TestState(TEST_PLAYER_IN_FRONT))
        overlay.AddText(GROUP, "can combat back", COLOUR);
    static const struct {
        int32_t state;
        const char* text;
    } CHOICES[] = {{STATE_FOLLOW, "can STATE_FOLLOW"},
                   {STATE_TACTICAL_MANEUVER, "can STATE_TACTICAL_MANEUVER"},
                   {STATE_ESCAPE_MANEUVER, "can STATE_ESCAPE_MANEUVER"},
                   {STATE_SHOOT, "can STATE_SHOOT"},
                   {STATE_OCCUPY_FIRE_POSITION, "can STATE_OCCUPY_FIRE_POSITION"}};
    // The states the next choice may enter; the draw of a just-resumed
    // fight is left out, so that the page takes no random number.
    const bool simple = SimpleFight();
    for (const auto& choice : CHOICES)
        if (simple ? choice.state == STATE_SHOOT : StateAllowed(choice.state))
            overlay.AddText(GROUP, choice.text, COLOUR);
    if (CanCasualPause())
        overlay.AddText(GROUP, "can CASUAL_PAUSE", COLOUR);
    TaskCombat::Dump(overlay);
}

const char* TaskSmartFight::StateName(int32_t state) const
{
    return SmartStateName(state);
}

TaskSmartFight::TaskSmartFight(NPCBrain* brain, int32_t taskId, int32_t typeId)
    : TaskCombat(brain, taskId, typeId), m_dwPreferredStance(STAND_POLICY_NORMAL)
{
    m_iState = STATE_COMBAT_NONE;
    // Gives each NPC a habit for his stance. The chance to switch starts between 0 and 0.25, is
    // doubled for about one in twenty and turned round for about one in ten: 0.2 becomes 0.8, an
    // NPC who mostly stands against his preference.
    m_fStanceToggle = SmartUnit() * 0.25f;
    if (SmartUnit() < 0.05f)
        m_fStanceToggle *= 2.0f;
    if (SmartUnit() < 0.1f)
        m_fStanceToggle = 1.0f - m_fStanceToggle;
    if (SmartUnit() > 0.5f)
        m_dwPreferredStance = STAND_POLICY_CROUCH;
}

int32_t TaskSmartFight::GetSize() const
{
    // Starts from Task and not from TaskCombat, because the difference in sizeof already takes in
    // TaskCombat's fields.
    return Task::GetSize() + static_cast<int32_t>(sizeof(TaskSmartFight) - sizeof(Task));
}

// Draws anew on each call: with a toggle of 0.2, about one call in five returns the other stance.
uint32_t TaskSmartFight::SwitchedStance(uint32_t stance) const
{
    if (m_fStanceToggle > SmartUnit())
        return stance == STAND_POLICY_CROUCH ? STAND_POLICY_NORMAL : STAND_POLICY_CROUCH;
    return stance;
}

bool TaskSmartFight::SimpleFight() const
{
    return (m_pBrain->GetModeFlags() & 0x800u) != 0;
}

// Serves as length and permission at once: CanCasualPause() refuses a weapon whose time is 0, and
// StateAllowed() uses the time to hold back manoeuvres after a pause.
float TaskSmartFight::GetCasualPauseTime() const
{
    const ActorSettings& s = GetActorSettings();
    switch (m_pBrain->GetFiringRange().weaponKind) {
    case WEAPON_KIND_PISTOL:
        return s.smartFightPistolTime;
    case WEAPON_KIND_RIFLE:
    case WEAPON_KIND_SNIPER_RIFLE:
        return s.smartFightRifleTime;
    case SMART_WEAPON_MACHINE_GUN:
        return s.smartFightMachineGunTime;
    default:
        return 0.0f;
    }
}

// UpdateState() sends a state that outlasts its limit back to the ready stance. A new state
// between STATE_SHOOT and STATE_COUNT needs a case here, or its limit of 0 ends it almost at once.
float TaskSmartFight::GetTimeLimit(int32_t state) const
{
    const bool mg = m_pBrain->GetFiringRange().longGun;
    switch (state) {
    case STATE_SHOOT:
        return mg ? 1.5f : 5.0f;
    case STATE_KNEEL_SHOOT:
        return mg ? 2.0f : 9.0f;
    case STATE_RELOAD:
    case STATE_RELOAD_KNEEL:
        return mg ? 3.0f : 4.0f;
    case STATE_ESCAPE_MANEUVER:
        return 5.0f;
    case STATE_TACTICAL_MANEUVER:
        return mg ? 4.0f : 3.0f;
    case STATE_FOLLOW:
        return mg ? 12.0f : 15.0f;
    case CASUAL_PAUSE:
        return GetCasualPauseTime();
    default:
        return 0.0f;
    }
}

bool TaskSmartFight::CanCasualPause() const
{
    // The flag is set on entering CASUAL_PAUSE, so the pause does not choose itself again on the
    // next update.
    if (m_dwFlags & FLAG_CASUAL_PAUSE_TAKEN)
        return false;
    const ActorSettings& s = GetActorSettings();
    AIManager* manager = m_pBrain->GetManager();
    if (manager) {
        // Two intervals must have passed: one shared through the manager, which keeps several NPCs
        // from pausing together, and one of the NPC's own. A timer that is not running blocks
        // nothing.
        const AITimer& level = manager->GetLevelInfo().casualPauseTimer;
        if (level.IsRunning() && !level.HasRunLongerThan(s.smartFightGlobalInterval))
            return false;
    }
    const AITimer& own = m_pBrain->GetCasualPauseTimer();
    if (own.IsRunning() && !own.HasRunLongerThan(s.smartFightLocalInterval))
        return false;
    if (GetCasualPauseTime() < 0.000001f)
        return false;
    return PlayerDistance() <= SMART_NEAR_PLAYER;
}

bool TaskSmartFight::PlayerAimsAtMe(uint32_t bits) const
{
    const AIPlayerModel* player = Player();
    // Needs SITUATION_POSITION_KNOWN in the bits passed in, so the caller must have set that bit
    // before it asks.
    if (!player || !player->IsReady() || player->IsDisabled() || !(bits & SITUATION_POSITION_KNOWN))
        return false;
    AIManager* manager = m_pBrain->GetManager();
    const NPCCharacter* character = manager ? manager->GetPlayerCharacter() : nullptr;
    if (!character || !character->IsWeaponRaised())
        return false;
    const Vec3 toMe = m_pBrain->BaseNPC::GetPosition() - player->GetPosition();
    // With the player straight above or below there is no horizontal heading to compare.
    if (HorizontalLengthSq(toMe) < 1e-6f)
        return false;
    const Angle view(HeadingOfDirection(player->GetLookDirection()));
    return view.IsWithinArc(HeadingOfDirection(toMe), SMART_PLAYER_AIM_ARC);
}

// Tells whether a fellow NPC stands in the line of fire. The neighbours are searched at most about
// once per SMART_ALLY_CHECK; calls in between get the stored answer.
bool TaskSmartFight::TestAllyInLine()
{
    const FireControl& fire = m_pBrain->GetController().fire;
    if (m_pBrain->GetApplied(POLICY_KIND_FIRE) != FIRE_POLICY_AGGRESIVE || !fire.IsAimValid()) {
        m_bAllyInLine = false;
        // Stopping the timer makes the first call after aggressive fire resumes search at once
        // instead of returning an old answer.
        m_AllyCheckTimer.Stop();
        return false;
    }
    if (m_AllyCheckTimer.IsRunning() && !m_AllyCheckTimer.HasRunLongerThan(SMART_ALLY_CHECK))
        return m_bAllyInLine;
    m_AllyCheckTimer.Start();
    m_bAllyInLine = false;
    const ActorTactics* tactics = m_pBrain->Tactics().FindTactics(m_pBrain);
    if (!tactics)
        return false;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    const float playerSq = DistanceSq(PlayerPosition(), at);
    // The line starts 15 above the NPC's position and runs 100 along the aim, not towards the
    // player, so it follows where the weapon really points.
    const Vec3 from = at + Vec3{0.0f, SMART_AIM_HEIGHT, 0.0f};
    const Vec3 to = from + fire.GetAimDirection() * SMART_AIM_LENGTH;
    const PtrArray& neighbours = tactics->GetNeighbours();
    for (int32_t i = 0; i < neighbours.Count(); ++i) {
        auto* other = dynamic_cast<NPCBrain*>(static_cast<AIActor*>(neighbours[i]));
        if (!other || other == m_pBrain || !other->GetCharacter())
            continue;
        // An ally farther off than the player is no obstacle: with the player at 60 and the ally
        // at 80, 6400 is more than 3600 and he is skipped.
        if (DistanceSq(other->BaseNPC::GetPosition(), at) > playerSq)
            continue;
        BoundingBox box;
        if (other->GetCharacter()->GetWorldBounds(box) && SmartSegmentCrossesBox(from, to, box)) {
            m_bAllyInLine = true;
            break;
        }
    }
    return m_bAllyInLine;
}

// Gathers the bits that the graph's edges are tested against. It is not const, since the ally test
// keeps its timer and answer in the task.
uint32_t TaskSmartFight::GetSituationFlags()
{
    uint32_t bits = 0;
    if (m_pBrain->GetEnemyInformation().GetFlags() & EI_KNOW_POSITION)
        bits |= SITUATION_POSITION_KNOWN;
    const uint32_t conditions = m_pBrain->GetConditions();
    if (conditions & CAN_SHOOT)
        bits |= SITUATION_CAN_SHOOT;
    if (conditions & DYNAMIC_ALERT)
        bits |= SITUATION_DYNAMIC_ALERT;
    const NPCCharacter* ch = m_pBrain->GetCharacter();
    // An NPC without a weapon in his hands does not count as having an empty magazine, and so is
    // not sent to reload by this bit.
    if (ch && ch->HasWeaponInHands() && !ch->IsWeaponLoaded())
        bits |= SITUATION_MAGAZINE_EMPTY;
    // Must come after the position bit above, which PlayerAimsAtMe() reads from the same word.
    if (PlayerAimsAtMe(bits))
        bits |= SITUATION_PLAYER_AIMING;
    if (TestAllyInLine())
        bits |= SITUATION_ALLY_IN_LINE;
    return bits;
}

// The order is the priority: a casual pause goes before a grenade, and a grenade before the graph.
// Grenades are considered here only while the NPC conceals himself or is on a manoeuvre.
int32_t TaskSmartFight::ChooseTransition()
{
    if (CanCasualPause())
        return CASUAL_PAUSE;
    if ((m_iState == STATE_CONCEAL_ONESELF || m_iState == STATE_ESCAPE_MANEUVER || m_iState == STATE_TACTICAL_MANEUVER ||
         m_iState == STATE_FOLLOW) &&
        MayThrowGrenade())
        return IsNearThrowPoint() ? STATE_THROW_GRENADE : STATE_ARRIVE_THROW_POINT;
    return FightTransitionGraph::Get(FightTransitionGraph::CurrentLevel()).Choose(m_iState, GetSituationFlags());
}

bool TaskSmartFight::CanEnterState(int32_t state)
{
    // A simple fight leaves shooting as the one state that may be entered, whatever the cooldowns
    // say.
    if (SimpleFight())
        return state == STATE_SHOOT;
    if (GetActorSettings().smartFightUseJustInit && (m_dwFlags & FLAG_INTERRUPTED) && SmartUnit() < 0.75f)
        return state == STATE_SHOOT || state == STATE_KNEEL_SHOOT;
    return StateAllowed(state);
}

bool TaskSmartFight::StateAllowed(int32_t state) const
{
    const float pause = (m_dwFlags & FLAG_CASUAL_PAUSE_TAKEN) ? GetCasualPauseTime() : 0.0f;
    const float age = m_CreateTimer.IsRunning() ? m_CreateTimer.Elapsed() : 0.0f;
    // A fresh fight first stands its ground. Without a pause, manoeuvres and kneeling open at an
    // age of 0.2; after a pause of 2 they open at 1.1 * 2 + 0.2 = 2.4, so shortly after it is
    // over. A creation timer that is not running counts as age 0 and keeps them shut.
    const bool oldEnough = age >= 1.1f * pause + 0.2f;
    switch (state) {
    case STATE_OCCUPY_FIRE_POSITION:
        return MayOccupy();
    case STATE_FOLLOW:
        return !m_aExitTimers[state].HasRunLongerThan(SMART_FOLLOW_WINDOW);
    case STATE_TACTICAL_MANEUVER:
    case STATE_ESCAPE_MANEUVER:
        // Each manoeuvre has its own cooldown, counted from when it was last left; one not yet
        // used is not held back.
        if (m_aExitTimers[state].IsRunning() && !m_aExitTimers[state].HasRunLongerThan(SMART_MANOEUVRE_COOLDOWN))
            return false;
        return oldEnough;
    case STATE_KNEEL_SHOOT: {
        if (m_aExitTimers[state].IsRunning() && !m_aExitTimers[state].HasRunLongerThan(SMART_KNEEL_COOLDOWN))
            return false;
        if (!oldEnough)
            return false;
        // Kneeling is measured against the body's facing, not the view: the player must already be
        // roughly in front of the body.
        const Vec3 toPlayer = PlayerPosition() - m_pBrain->BaseNPC::GetPosition();
        const Angle body(HeadingOfDirection(m_pBrain->BaseNPC::GetFacing()));
        return body.IsWithinArc(HeadingOfDirection(toPlayer), SMART_KNEEL_ARC);
    }
    default:
        return true;
    }
}

int32_t TaskSmartFight::ChooseAction()
{
    if (MayThrowGrenade())
        return IsNearThrowPoint() ? STATE_THROW_GRENADE : STATE_ARRIVE_THROW_POINT;
    // Bit i stands for SMART_ACTIONS[i]: with only shooting and the tactical manoeuvre open, the
    // mask is 0xA.
    uint32_t mask = 0;
    for (int32_t i = 0; i < 6; ++i)
        if (CanEnterState(SMART_ACTIONS[i]))
            mask |= 1u << i;
    mask |= 1u << 1;  // STATE_SHOOT is always open
    const float* weights = m_pBrain->GetFiringRange().longGun ? SMART_LONG_GUN_WEIGHTS : SMART_OTHER_WEIGHTS;
    int index = ChooseWeightedIndex(mask, 6, weights);
    if (index < 0)
        return STATE_SHOOT;
    if (SMART_ACTIONS[index] != STATE_OCCUPY_FIRE_POSITION)
        return SMART_ACTIONS[index];
    // Drawing a fire position is only a wish: FindFirePosition() must find one, and it may put
    // another state into next.
    int32_t next = STATE_OCCUPY_FIRE_POSITION;
    if (FindFirePosition(&next))
        return next;
    // Without a position the draw is repeated with bit 0 removed, so the same failure cannot be
    // drawn twice.
    index = ChooseWeightedIndex(mask & ~1u, 6, weights);
    return index < 0 ? STATE_SHOOT : SMART_ACTIONS[index];
}

// Looks for a step without entering the state, so Update() can test for room first. The presets
// are those of the escape; the tactical manoeuvre shortens the radius to 10 and walks, following
// widens it to 30. The length of the step returned is the measure of whether there is room.
TaskSmartFight::ManoeuvreSearch TaskSmartFight::SearchManoeuvre(int32_t state)
{
    const bool vehicle = Player() && Player()->GetVehicle() != nullptr;
    float radius = 25.0f;
    ManoeuvreSearch found;
    found.policy = static_cast<int32_t>(MOVE_POLICY_RUN);
    uint32_t flags = vehicle ? 0xA021Fu : 0x10A021Fu;
    int32_t mode = 1;
    // The search may rewrite both the point and the move policy, since it gets them by pointer;
    // these are just starting values.
    if (state == STATE_TACTICAL_MANEUVER) {
        radius = 10.0f;
        found.policy = static_cast<int32_t>(MOVE_POLICY_WALK);
        flags = vehicle ? 0x9021Bu : 0x109021Bu;
        mode = 0;
    } else if (state == STATE_FOLLOW) {
        radius = 30.0f;
        flags = 0x8000Au;
    }
    found.point = m_pBrain->BaseNPC::GetPosition();
    found.offset =
        m_pBrain->Tactics().ChooseStepDirection(m_pBrain, &radius, &found.point, &found.policy, flags, mode, 1).Length();
    return found;
}

// Returns false when the manoeuvre was given up for lack of room. Another state has then been
// entered already, and STATE_THINK answers the false by going on to STATE_SHOOT.
bool TaskSmartFight::EnterManoeuvre(int32_t state)
{
    // Uses the search Update() has already made, so that the step tested is the step taken. The
    // pointer is dropped at once, before a nested SetState() could meet it again.
    const ManoeuvreSearch found = m_pFound ? *m_pFound : SearchManoeuvre(state);
    m_pFound = nullptr;
    const Vec3 at = m_pBrain->BaseNPC::GetPosition();
    m_vManoeuvre = found.point;
    const float offsetLength = found.offset;
    uint32_t strafe = STRAFE_POLICY_IDLE;
    uint32_t move = static_cast<uint32_t>(found.policy);
    bool chosen = false;
    const uint32_t own = MoveNearPlayer(m_vManoeuvre, &strafe, &chosen);
    const bool inFront = m_pBrain->TestState(TEST_PLAYER_IN_FRONT);
    if (state == STATE_ESCAPE_MANEUVER) {
        if (chosen)
            move = own;
        // Walking backwards makes sense only with the player in front; otherwise the NPC turns and
        // runs.
        if (move == MOVE_POLICY_WALK_BACKWARD && !inFront)
            move = MOVE_POLICY_RUN;
        if (offsetLength < SMART_SHORT_OFFSET) {
            SetState(STATE_READY_STANCE);
            return false;
        }
        MoveWith({BODY_POLICY_MOVEMENT_FIRING, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER,
                  FIRE_POLICY_AGGRESIVE, move, MOVETYPE_POLICY_ARRIVE});
    } else if (state == STATE_TACTICAL_MANEUVER) {
        if (offsetLength < SMART_SHORT_OFFSET) {
            SetState(STATE_SHOOT);
            return false;
        }
        MoveWith({BODY_POLICY_MOVEMENT_FIRING, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER,
                  FIRE_POLICY_READY_TO_FIRE, MOVETYPE_POLICY_ARRIVE});
        if (chosen) {
            // The policy chosen near the player is toned down here: a run becomes a walk, though a
            // backward walk without the player in front still becomes a run.
            move = own;
            if (move == MOVE_POLICY_RUN)
                move = MOVE_POLICY_WALK;
            else if (move == MOVE_POLICY_WALK_BACKWARD && !inFront)
                move = MOVE_POLICY_RUN;
        }
        Policy(move);
    } else {
        const Vec3 player = PlayerPosition();
        // Following must not lead away: from 50 units, a point 60 from the player is accepted and
        // one at 70 is refused. This refusal returns true, so the ready stance stands and
        // STATE_THINK does not replace it with shooting.
        if (LevelDistance(m_vManoeuvre, player) > LevelDistance(at, player) + SMART_FOLLOW_FARTHER) {
            SetState(STATE_READY_STANCE);
            return true;
        }
        if (offsetLength <= SMART_SHORT_OFFSET) {
            SetState(STATE_READY_STANCE);
            return false;
        }
        if (chosen)
            move = own;
        MoveWith({BODY_POLICY_MOVEMENT_FIRING, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER,
                  FIRE_POLICY_AGGRESIVE, MOVETYPE_POLICY_ARRIVE, move});
    }
    // Hands over the stamp of the state just entered; OnFinishMovement() compares it to tell this
    // move's end from that of an earlier one.
    m_pBrain->SetActionOwner(m_iTaskId, m_iStateStamp);
    if (move == MOVE_POLICY_STRAFE)
        Policy(strafe);
    m_pBrain->SetMovePoint(m_vManoeuvre);
    if (state == STATE_ESCAPE_MANEUVER)
        m_pBrain->PlayVoice(SMART_VOICE_ESCAPE);
    else if (state == STATE_FOLLOW)
        m_pBrain->PlayVoice(SMART_VOICE_FOLLOW);
    return true;
}

bool TaskSmartFight::SetState(int32_t state)
{
    // Starts the cooldown of the state being left. The range test keeps a state outside the array,
    // such as a negative one, from being used as an index.
    if (m_iState != STATE_READY_STANCE && m_iState != STATE_THINK && m_iState >= 0 && m_iState < STATE_COUNT)
        m_aExitTimers[m_iState].Start();
    m_iState = state;
    m_StateTimer.Start();
    ++m_iStateStamp;
    m_pBrain->ResetTemplates();
    // Cleared for each new state; those that hold the reload set it again below.
    m_pBrain->SetFlags(F_HOLD_RELOAD, false);
    // The exit timer, stamp and templates are dealt with before this hand-over, so they also hold
    // for TaskCombat's states.
    if (SmartIsCombatState(state))
        return TaskCombat::SetState(state);
    if (state >= STATE_SHOOT && state <= STATE_THINK)
        m_dwFlags &= ~FLAG_INTERRUPTED;
    const bool sees = (m_pBrain->GetEnemyInformation().GetFlags() & EI_SEE) != 0;
    switch (state) {
    case STATE_READY_STANCE:
        StandWith({BODY_POLICY_SIMPLE_FIRING, HEAD_POLICY_FROM_PLAYER_ALWAYS, BODY_PITCH_POLICY_WATCH_PLAYER,
                   FIRE_POLICY_READY_TO_FIRE});
        // After a casual pause the stance drawn there is kept for one ready stance; the flag is
        // then cleared and later ones draw again.
        if (!(m_dwFlags & FLAG_KEEP_STANCE))
            Policy(SwitchedStance(m_dwPreferredStance));
        m_dwFlags &= ~FLAG_KEEP_STANCE;
        return true;
    case STATE_SHOOT:
        StandWith({BODY_POLICY_SIMPLE_FIRING, HEAD_POLICY_FROM_PLAYER_ALWAYS, BODY_PITCH_POLICY_WATCH_PLAYER,
                   FIRE_POLICY_AGGRESIVE, SwitchedStance(m_dwPreferredStance)});
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        if (sees)
            m_pBrain->PlayVoice(SMART_VOICE_SHOOT);
        return true;
    case STATE_KNEEL_SHOOT:
        StandWith({BODY_POLICY_SIMPLE_FIRING, HEAD_POLICY_FROM_PLAYER_ALWAYS, BODY_PITCH_POLICY_WATCH_PLAYER,
                   STAND_POLICY_KNEEL, FIRE_POLICY_AGGRESIVE});
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        FacePlayer();
        if (sees)
            m_pBrain->PlayVoice(SMART_VOICE_SHOOT);
        return true;
    case STATE_RELOAD:
    case STATE_RELOAD_KNEEL:
        StandWith({BODY_POLICY_SIMPLE_FIRING, HEAD_POLICY_FROM_PLAYER, BODY_PITCH_POLICY_IGNORE_PLAYER,
                   FIRE_POLICY_ATTENTIVE, state == STATE_RELOAD ? STAND_POLICY_NORMAL : STAND_POLICY_KNEEL});
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        m_pBrain->StartEvent(EVENT_RELOAD_WEAPON);
        return true;
    case STATE_ESCAPE_MANEUVER:
    case STATE_TACTICAL_MANEUVER:
    case STATE_FOLLOW:
        return EnterManoeuvre(state);
    // STATE_THINK does not last beyond this call: the nested SetState() replaces it, and shooting,
    // which needs no room to move, takes over if the chosen action refuses.
    case STATE_THINK: {
        const int32_t next = ChooseAction();
        if (!SetState(next))
            SetState(STATE_SHOOT);
        return true;
    }
    case CASUAL_PAUSE: {
        const bool rifle = m_pBrain->GetFiringRange().weaponKind == WEAPON_KIND_RIFLE;
        StandWith({rifle ? FIRE_POLICY_ATTENTIVE : FIRE_POLICY_READY_TO_FIRE, HEAD_POLICY_FROM_PLAYER_ALWAYS,
                   BODY_POLICY_SIMPLE_FIRING, BODY_PITCH_POLICY_WATCH_PLAYER,
                   SmartUnit() < 0.4f ? STAND_POLICY_NORMAL : STAND_POLICY_CROUCH});
        m_pBrain->SetFlags(F_HOLD_RELOAD, true);
        // Both timers start together: one holds back this NPC's next pause, the other those of the
        // NPCs sharing the level info.
        m_pBrain->GetCasualPauseTimer().Start();
        if (AIManager* manager = m_pBrain->GetManager())
            manager->GetLevelInfo().casualPauseTimer.Start();
        m_dwFlags |= FLAG_CASUAL_PAUSE_TAKEN | FLAG_KEEP_STANCE;
        m_pBrain->PlayVoice(SMART_VOICE_PAUSE);
        return true;
    }
    default:
        return true;
    }
}

// UpdateOccupy() runs first in all states, even those TaskCombat does not own.
void TaskSmartFight::UpdateState()
{
    UpdateOccupy();
    if (SmartIsCombatState(m_iState)) {
        TaskCombat::UpdateState();
        return;
    }
    if (m_iState == STATE_READY_STANCE) {
        // The ready stance is also the way out: if no transition leaves it within 1.5, the task is
        // done and the brain can choose anew.
        if (m_StateTimer.HasRunLongerThan(SMART_READY_TIME))
            FinishWith(FINISH_DONE);
        return;
    }
    if (m_iState == STATE_THINK)
        return;
    if (m_iState >= STATE_SHOOT && m_iState < STATE_COUNT && m_StateTimer.HasRunLongerThan(GetTimeLimit(m_iState)))
        SetState(STATE_READY_STANCE);
}

void TaskSmartFight::Update()
{
    const int32_t next = ChooseTransition();
    if (next != m_iState && (next == STATE_ESCAPE_MANEUVER || next == STATE_TACTICAL_MANEUVER)) {
        // A way out of the player's aim or of an ally's line is taken only
        // when there is somewhere to go; with no room he goes on with what
        // he was doing. Sent to his ready stance (or to shoot anew) by the
        // failed move, an NPC aimed at from the open with his back to a
        // wall stood ready and shot by turns each frame, never firing.
        const ManoeuvreSearch found = SearchManoeuvre(next);
        if (found.offset >= SMART_SHORT_OFFSET) {
            // Points to a local, so it is valid only during this SetState() call and is reset
            // right after it.
            m_pFound = &found;
            SetState(next);
            m_pFound = nullptr;
        }
    } else if (next != m_iState) {
        SetState(next);
    }
    // The flags are cleared before the state step, which may end the task.
    m_iTaskFlags = 0;
    UpdateState();
}

void TaskSmartFight::Pause()
{
    // A state of TaskCombat is wound down by its own code before the standing policies are applied
    // over it.
    if (SmartIsCombatState(m_iState))
        StandDown();
    m_pBrain->ResetTemplates();
    StandWith({BODY_POLICY_SIMPLE_STANDING, HEAD_POLICY_DEFAULT, BODY_PITCH_POLICY_IDLE, FIRE_POLICY_ATTENTIVE,
               STAND_POLICY_NORMAL});
    m_pBrain->SetFlags(F_HOLD_RELOAD, false);
}

void TaskSmartFight::Stop()
{
    Pause();
    // Marks the fight as broken off; entering any state from STATE_SHOOT to STATE_THINK takes the
    // mark away.
    m_dwFlags |= FLAG_INTERRUPTED;
}

void TaskSmartFight::OnFinishMovement(int32_t stamp)
{
    if (SmartIsCombatState(m_iState))
        TaskCombat::OnFinishMovement(stamp);
    else if (stamp == m_iStateStamp)
        SetState(STATE_READY_STANCE);
    // A move of an earlier state tells its end while the body has not yet
    // stood (its stand waits on an event or the spacing of changes): that
    // end is not this state's, and taking it for one threw a shooting NPC
    // back to his ready stance every frame, his rifle silent.
}

bool TaskSmartFight::AllowFire(bool seen, float secondsSinceSeen)
{
    // Relies on the escape, tactical and follow states lying next to each other in the enum. On
    // these moves fire is allowed without asking how long the player has been out of sight.
    if (m_iState >= STATE_ESCAPE_MANEUVER && m_iState <= STATE_FOLLOW)
        return true;
    const int32_t last = m_pBrain->GetEnemyInformation().GetLastWaypoint();
    const AIPlayerModel* player = Player();
    // Fire goes on at a player lost from sight while he is still in the room where he was last
    // known: unseen for 12 with both waypoints 34, it is allowed; unseen for 25, TaskCombat
    // decides. Waypoints 0 and -1 do not count as known.
    if (secondsSinceSeen < SMART_LOST_FIRE_TIME && last != 0 && last != -1 && player &&
        last == player->GetRoomWaypoint())
        return true;
    return TaskCombat::AllowFire(seen, secondsSinceSeen);
}

const Vec3* TaskSmartFight::GetWatchPoint() const
{
    // Returns a pointer into the task, so the caller sees the point change with the next manoeuvre
    // and must not keep it beyond the task's life.
    if (m_iState >= STATE_ESCAPE_MANEUVER && m_iState <= STATE_FOLLOW)
        return &m_vManoeuvre;
    return Task::GetWatchPoint();
}

bool TaskSmartFight::Serialize(ArchiveStream& stream)
{
    return TaskCombat::Serialize(stream) && stream.Section(SAVE_VERSION, [this](Archive& a) {
        a.Value(m_vManoeuvre);
        a.CheckPoint(17);
        // The number of timers is part of the saved layout, so adding a state to the array changes
        // what older saves hold.
        for (AITimer& timer : m_aExitTimers)
            a.Value(timer);
        a.CheckByteCount();
        a.SetFieldVersion(0x1001);
        a.ValueAs<int32_t>(m_dwFlags);
        a.ValueAs<char>(m_bAllyInLine);
        a.Value(m_AllyCheckTimer);
        a.SetFieldVersion(0x1002);
        a.Value(m_fStanceToggle);
        a.SetFieldVersion(0x1003);
        a.ValueAs<int32_t>(m_dwPreferredStance);
        // SwitchedStance() flips between just these two stances, and any other value would be
        // turned into a crouch at its first switch.
        a.Check(m_dwPreferredStance == static_cast<uint32_t>(STAND_POLICY_NORMAL) ||
                    m_dwPreferredStance == static_cast<uint32_t>(STAND_POLICY_CROUCH),
                "Bad preferred stance");
    });
}

}  // namespace Vask
