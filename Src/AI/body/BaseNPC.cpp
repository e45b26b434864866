/*
 * Turns orders to an NPC's body into calls on its character, a step at a time. Policies and the
 * action kind are first just requested; SwitchKind and ApplyChangedPolicies later carry them out
 * and note them as applied. One-off deeds such as smoking or a throw wait as events in a queue.
 * Methods that apply or execute return false for "not yet", often after queueing what must happen
 * first, and expect to be called again. The policies, the events, the marks and the controller's
 * timers are the state they share.
 */
#include "AI/body/BaseNPC.h"

#include "AI/framework/AIMath.h"
#include "AI/framework/AnimationConfigurator.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/EventListener.h"
#include "Core/Random.h"

#include <cmath>

namespace Vask {

namespace {

// The least time between the start of a kind and the switch to another.
constexpr float KIND_CHANGE_SPACING = 0.5f;
constexpr float POLICY_CHANGE_SPACING = 0.5f;
// How long an applied kneel has to last before a move policy may end it.
constexpr float KNEEL_HOLD = 2.5f;
constexpr float MOVEMENT_LOCK_TIME = 1.5f;
constexpr float WALK_ANGLE = 1.0995574f;      // 63 degrees
constexpr float BACKWARD_ANGLE = 2.3561945f;  // 135 degrees
constexpr float RUN_FROM_PLAYER_DISTANCE = 100.0f;

// The character every body has before Init binds its own.
NPCCharacter& NoCharacter()
{
    // Shared by the bodies not yet bound. Together with Init's refusal of a null character it
    // keeps m_pCharacter from being null, so most methods use it without a test.
    static NPCCharacter none;
    return none;
}

NPCDoorQuery& NoDoors()
{
    static NPCDoorQuery none;
    return none;
}

// Waiting and idling are interruptions, not gaits to return to. For the remembered move,
// MOVE_POLICY_IDLE also means that nothing is remembered.
bool IsRememberable(uint32_t move) { return move != MOVE_POLICY_WAIT && move != MOVE_POLICY_IDLE; }

// A wait extended: its remaining time plus the extension, restarted now.
void ExtendWait(AIDurationTimer& wait, float seconds)
{
    // A wait of 0.5 that has run 0.3 and is extended by 0.25 becomes 0.2 + 0.25 = 0.45 from now.
    // An overdue wait counts as 0, so that its lateness does not shorten the extension.
    float remaining = 0.0f;
    if (wait.IsRunning()) {
        remaining = wait.m_fDuration - wait.Elapsed();
        if (remaining < 0.0f)
            remaining = 0.0f;
    }
    wait.m_fDuration = remaining + seconds;
    wait.Start();
}

}  // namespace

BaseNPC::BaseNPC() : m_pCharacter(&NoCharacter()), m_pDoors(&NoDoors()), m_pController(std::make_unique<NPCController>())
{
    // The event queue's room comes with the body, not with its first event
    // in the middle of a frame.
    m_Events.queue.Reserve(NPC_EVENT_QUEUE_STEP);
}

// The mark is a flag in the waypoint itself and would stay set after the body is gone, so it is
// taken off here.
BaseNPC::~BaseNPC()
{
    UnmarkWaypoint();
    if (m_Motion.path)
        Path::Release(m_Motion.path);
}

// A null character is refused before anything is changed. A failure of the head or fire part comes
// after the character is bound, so a body whose Init returned false may already be partly set up.
bool BaseNPC::Init(AIManager* manager, NPCCharacter* character)
{
    if (!character)
        return false;
    m_pManager = manager;
    m_pCharacter = character;
    SetDoorQuery(manager && manager->GetOwner() ? manager->GetOwner()->GetDoorQuery() : nullptr);
    NPCController& c = *m_pController;
    c.pathProgress = 0.0f;
    c.targetBodyYaw.Set(0.0f);
    if (!c.head.SetOwner(manager, this) || !c.fire.Init(manager, this))
        return false;
    c.body.Init(manager);
    m_Policies.appliedKind = ACTION_KIND_NONE;
    m_Policies.requestedKind = ACTION_KIND_NONE;
    // Requested and applied start out equal, so that no policy counts as changed before the first
    // order.
    for (int32_t k = 0; k < POLICY_KINDS; ++k) {
        m_Policies.requested[k] = MakePolicy(k, 1);
        m_Policies.applied[k] = MakePolicy(k, 1);
    }
    if (character->GetSlotWeaponClass(0) == 6)
        m_Conduct.Set(F_SPECIAL_WEAPON, true);
    FillPolicyNames();
    RefreshPosition();
    return true;
}

// Null selects the shared empty query, so the door pointer can be used without a test.
void BaseNPC::SetDoorQuery(NPCDoorQuery* doors) { m_pDoors = doors ? doors : &NoDoors(); }

void BaseNPC::SetPolicy(int32_t kind, uint32_t code, bool keepRemembered)
{
    // Slots exist for kinds 0 to 9 only.
    if (!IsPolicyKind(kind))
        return;
    // This just notes the wish. The dirty mark is set when the code differs from the applied one
    // and is not taken back here when a later request returns to it.
    m_Policies.requested[kind] = code;
    if (code != m_Policies.applied[kind])
        m_Policies.dirty = true;
    if (kind != POLICY_KIND_MOVE)
        return;
    uint32_t& remembered = m_pController->rememberedMove;
    // With keepRemembered a usable new move replaces a remembered one but does not create one.
    // Without it the first interruption saves the applied move: with walk applied and nothing
    // remembered, a request to wait remembers walk, and ResumeRemembered asks for it again later.
    if (keepRemembered) {
        if (remembered != MOVE_POLICY_IDLE && IsRememberable(code))
            remembered = code;
    } else if (remembered == MOVE_POLICY_IDLE && IsRememberable(m_Policies.applied[POLICY_KIND_MOVE])) {
        remembered = m_Policies.applied[POLICY_KIND_MOVE];
    }
}

void BaseNPC::Stand()
{
    m_Policies.RequestKind(ACTION_KIND_STAND);
    SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IGNORE_PLAYER);
    // Standing gives up aggressive fire but leaves other fire policies alone. The test is on the
    // applied code, so an aggressive policy that is still just requested stays requested.
    if (m_Policies.applied[POLICY_KIND_FIRE] == FIRE_POLICY_AGGRESIVE)
        SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
}

void BaseNPC::SetAction(const NPCAction& action)
{
    // Each code is requested under the kind of its own high half; a code
    // whose kind has no slot is left out.
    auto request = [this](uint32_t code) { SetPolicy(PolicyKindOf(code), code); };
    m_Policies.RequestKind(action.m_iKind);
    if (action.m_iKind == ACTION_KIND_STAND) {
        request(action.m_aPolicies[1]);
    } else if (action.m_iKind == ACTION_KIND_MOVE) {
        // The move and its type are requested together, and the type decides which target of the
        // action is read: the path, the arrival point or the followed character. The other targets
        // of the action are ignored.
        request(action.m_aPolicies[2]);
        request(action.m_aPolicies[7]);
        switch (action.m_aPolicies[7]) {
        case MOVETYPE_POLICY_PATH:
            SetPath(action.GetPath());
            break;
        case MOVETYPE_POLICY_ARRIVE:
            SetMovePoint(action.m_vArrivePoint);
            break;
        case MOVETYPE_POLICY_FOLLOW:
            SetFollowTarget(action.m_pFollowTarget, action.m_vFollowOffset);
            break;
        default:
            break;
        }
    }
    // Bit n of the mask says that slot n of the action is set: 0x10 is slot 4, 0x20 slot 5, 0x40
    // slot 6 and 0x100 slot 8. The stand and move slots above need no bit, as the kind selects
    // them.
    const uint32_t mask = action.m_dwSetMask;
    if (mask & 0x40)
        request(action.m_aPolicies[6]);
    if (mask & 0x10) {
        const uint32_t body = action.m_aPolicies[4];
        request(body);
        // These three body policies turn towards a given direction. For the others the action's
        // direction is not read, and the earlier target yaw stays.
        if (body == BODY_POLICY_POSITION_FIRING || body == BODY_POLICY_SIMPLE_ROTATION ||
            body == BODY_POLICY_SCRIPT_STAND)
            SetBodyDirection(action.m_vBodyDirection);
    }
    if (mask & 0x20)
        request(action.m_aPolicies[5]);
    if (mask & 0x100)
        request(action.m_aPolicies[8]);
}

// Describes what the body is doing, not what it was last told: kind and policies are the applied
// ones, so a request not yet carried out does not show.
void BaseNPC::GetAction(NPCAction& out) const
{
    out = NPCAction();
    const NPCController& c = *m_pController;
    out.m_pFollowTarget = static_cast<NPCCharacter*>(c.followTarget);
    out.m_vFollowOffset = c.followOffset;
    out.m_vArrivePoint = c.arrivePoint;
    out.SetPath(m_Motion.path);
    out.m_iKind = m_Policies.appliedKind;
    for (int32_t k = 0; k < POLICY_KINDS; ++k)
        out.m_aPolicies[k] = m_Policies.applied[k];
}

// Notes which task's order the body carries out. If the requested kind and move are already in
// force the owner changes at once and the result is true; otherwise it stays pending until
// CommitOwner, called when a policy or kind gets through.
bool BaseNPC::SetActionOwner(int32_t taskId, int32_t stamp)
{
    const ActionOwner owner{taskId, stamp};
    if (m_Policies.requestedKind == m_Policies.appliedKind && m_Policies.IsApplied(POLICY_KIND_MOVE)) {
        m_pController->appliedOwner = owner;
        return true;
    }
    m_pController->pendingOwner = owner;
    return false;
}

void BaseNPC::SetPath(Path* path)
{
    if (path == m_Motion.path)
        return;
    // The paths are exchanged before the start area is worked out, since that is taken from
    // m_Motion.path. A body that is not moving gets -1 here, and ApplyMoveTypePolicy fills the
    // area in when the path policy is applied.
    HoldPath(m_Motion.path, path);
    m_Motion.pathStartArea = m_Policies.appliedKind == ACTION_KIND_MOVE ? PathStartAreaOf(m_Motion.path) : -1;
    m_Conduct.Set(F_PATH_NEEDS_SETUP, false);
}

int32_t BaseNPC::PathStartAreaOf(const Path* path) const
{
    const auto* paths = m_pManager ? m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    return path && paths ? paths->GetAreaAt(path->GetCurrentPoint()) : -1;
}

void BaseNPC::SetMovePoint(const Vec3& point)
{
    NPCController& c = *m_pController;
    // Repeating the same order must not move arrivalStart, or the way would seem to begin anew at
    // the body's present place each time.
    if (SamePoint(point, c.arrivePoint))
        return;
    c.arrivePoint = point;
    c.arrivalStart = m_Motion.position;
}

void BaseNPC::SetFollowTarget(NPCCharacter* target, const Vec3& offset)
{
    NPCController& c = *m_pController;
    if (c.followTarget == target && SamePoint(c.followOffset, offset))
        return;
    c.followTarget = target;
    c.followOffset = offset;
}

void BaseNPC::SetBodyDirection(const Vec3& direction)
{
    m_pController->targetBodyYaw.Set(YawOfDirection(direction));
}

// The side asked for is noted every time, but a lunge already running keeps the side it started
// with, and the character is not told again. The mark decides which of the two it is.
void BaseNPC::SetLunge(int32_t side)
{
    m_Events.lungeSide = side;
    if (m_pController->marks & NPC_MARK_LUNGE)
        return;
    m_pController->marks |= NPC_MARK_LUNGE;
    m_Events.lungeStartedSide = side;
    m_pCharacter->SetLunge(side);
}

// These are plain pointers into the level, so they have to be dropped when the entity goes. The
// null test keeps an empty call from matching empty fields.
void BaseNPC::ForgetEntity(const void* entity)
{
    if (entity && m_Events.pickUpItem == entity)
        m_Events.pickUpItem = nullptr;
    if (entity && m_pController->followTarget == entity)
        m_pController->followTarget = nullptr;
}

void BaseNPC::ReleaseTargets()
{
    UnmarkWaypoint();
    m_pController->followTarget = nullptr;
}

void BaseNPC::UnmarkWaypoint()
{
    if (m_Motion.markedWaypoint) {
        // Clears the one bit and leaves the waypoint's other runtime flags as they are.
        m_Motion.markedWaypoint->runtimeFlags &= static_cast<uint8_t>(~WAYPOINT_USED);
        m_Motion.markedWaypoint = nullptr;
    }
}

bool BaseNPC::GetLungeOffset(Vec3* out) const
{
    if (!(m_pController->marks & NPC_MARK_LUNGE))
        return false;
    // A caller may pass null just to ask whether a lunge is on.
    if (!out)
        return true;
    // Facing (0, 0, 1) crossed with up gives (-1, 0, 0), so side 1 is shifted by (-5, 0, 0) and
    // any other side by (5, 0, 0). The side is the one the lunge started with, not one asked for
    // since.
    const Vec3 side = m_Motion.facing.Cross(Vec3{0.0f, 1.0f, 0.0f}) * 5.0f;
    *out = m_Events.lungeStartedSide == 1 ? side : -side;
    return true;
}

bool BaseNPC::NotifyParts(int32_t code) { return m_pController->fire.GetState().OnEvent(code); }

// ---------------------------------------------------------------- tests

void BaseNPC::SetGrenadeThrow(const Vec3& start, const Vec3& velocity, const Vec3& target)
{
    NPCController& c = *m_pController;
    c.grenadeStart = start;
    c.grenadeVelocity = velocity;
    c.grenadeTarget = target;
    // Just the plan is stored here. The outcome stays at waiting until ExecuteThrow has tried it,
    // so a task can tell an old result from the new one.
    c.throwOutcome = NPC_THROW_WAITING;
}

int32_t BaseNPC::GetThrowOutcome() const { return m_pController->throwOutcome; }

// Gives 0 without a name, -1 for a name the character does not have and 1 once the animation is
// queued, which does not yet mean that it plays.
int32_t BaseNPC::StartCustomAnimation(const char* name, int32_t flags)
{
    if (!name || !name[0])
        return 0;
    const int32_t index = m_pCharacter ? m_pCharacter->FindAnimation(name) : -1;
    if (index == -1)
        return -1;
    StartCustomAnimationEvent(index, flags);
    return 1;
}

void BaseNPC::StartCustomAnimationEvent(int32_t index, int32_t flags)
{
    m_Events.customAnimation = index;
    m_Events.customAnimationFlags = flags;
    // An index of -1 clears the stored animation and queues nothing.
    if (index == -1)
        return;
    const auto* configurator =
        m_pManager ? m_pManager->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR) : nullptr;
    const char* name = m_pCharacter ? m_pCharacter->GetAnimationName(index) : nullptr;
    // Kept in the controller for now. ExecuteEvent copies it to the events when the animation
    // really starts, so that until then the one still playing is judged by its own entry.
    m_pController->animationConfigIndex = configurator && name ? configurator->FindAnimation(name) : -1;
    QueueEvent(EVENT_CUSTOM_ANIMATION);
}

bool BaseNPC::IsCustomAnimationActive(int32_t index) const
{
    const NPCCharacter* ch = m_pCharacter;
    if (ch && ch->IsCustomAnimPlaying() && ch->GetCustomAnimId() == index)
        return true;
    bool queued = false;
    // Searched from the newest event back: a stop queued after the start cancels it, a start
    // queued after a stop counts.
    for (int32_t i = m_Events.queue.Count() - 1; i >= 0; --i) {
        if (m_Events.queue[i] == EVENT_STOP_CUSTOM_ANIMATION)
            break;
        if (m_Events.queue[i] == EVENT_CUSTOM_ANIMATION) {
            queued = true;
            break;
        }
    }
    // The queue holds bare codes, so for a queued animation the index last asked for is the one
    // compared.
    if ((ch && ch->IsCustomAnimPlaying()) || queued)
        return index == m_Events.customAnimation;
    return false;
}

void BaseNPC::StartPickUp(void* item)
{
    // An item in anyone's hands is left alone. The holder is asked again when the event is carried
    // out, since the item may be taken in between.
    if (!item || !m_pCharacter || m_pCharacter->GetItemHolder(item) != NPC_ITEM_FREE)
        return;
    m_Events.pickUpItem = item;
    QueueEvent(EVENT_PICKUP_ITEM);
}

// True means that the event is over, whether the throw came off or not; the difference is in
// throwOutcome. Just a held item gives false, and the throw is tried again after the drop.
bool BaseNPC::ExecuteThrow()
{
    NPCController& c = *m_pController;
    NPCCharacter& ch = *m_pCharacter;
    if (ch.HasHeldItem()) {
        StartDrop(true);
        return false;
    }
    // Too far from where the throw was planned: given up.
    c.throwOutcome = NPC_THROW_REFUSED;
    // The outcome is already set to refused, so each early return from here on reports a refusal.
    // The velocity was planned for grenadeStart, and more than 10 units away, height left out, it
    // no longer fits.
    if (LevelDistance(c.grenadeStart, m_Motion.position) > 10.0f)
        return true;
    const char* grenade = ch.GetGrenadeTemplate();
    if (!grenade || !grenade[0]) {
        LogMessage("WARNING: Can't throw grenade %s", GetName());
        return true;
    }
    // Refused by the character too when it cannot start a throw now (its
    // hands busy, a stance without a throw): the task that asked sees the
    // refusal and plans again.
    if (!ch.ThrowGrenade(grenade, c.grenadeStart, c.grenadeVelocity, c.grenadeTarget)) {
        LogMessage("WARNING: Can't create grenade %s", grenade);
        return true;
    }
    c.throwOutcome = NPC_THROW_DONE;
    // After a throw the movement is paused for 2 seconds, and the lock keeps StartKind from
    // beginning a move for MOVEMENT_LOCK_TIME.
    c.movementPause.m_fDuration = 2.0f;
    c.movementPause.Start();
    c.movementLock.Start();
    return true;
}

bool BaseNPC::ExecutePickUp()
{
    NPCCharacter& ch = *m_pCharacter;
    void* item = m_Events.pickUpItem;
    // The item left the level meanwhile: nothing to pick up.
    if (!item || ch.GetItemHolder(item) == NPC_ITEM_TAKEN)
        return true;
    // With the wanted item already in hand the event ends once the character counts as its holder.
    // Any other item is dropped first, and the pick-up waits for a later call.
    if (ch.HasHeldItem()) {
        if (ch.GetHeldItem() == item)
            return ch.GetItemHolder(item) == NPC_ITEM_MINE;
        ch.DropHeldItem(true);
        return false;
    }
    if (!ch.PickUpItem(item))
        return false;
    // The character's yes is not enough: the event ends when the item is in hand and counted as
    // its own, and otherwise stays for another try.
    return ch.GetHeldItem() == item && ch.GetItemHolder(item) == NPC_ITEM_MINE;
}

bool BaseNPC::IsHeadHeldByAnimation() const
{
    // The entry's index outlasts the animation, so it counts just while one is playing.
    if (m_Events.animationConfigIndex == -1 || !m_pManager || !m_pCharacter || !m_pCharacter->IsCustomAnimPlaying())
        return false;
    const auto* configurator = m_pManager->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR);
    return configurator && configurator->IsManualHead(m_Events.animationConfigIndex);
}

// True for an animation that plays or is about to. In the queue the newest start or stop decides:
// start then stop gives false, stop then start gives true. Callers use it to avoid moving off just
// before a queued animation begins.
bool BaseNPC::CustomAnimationOn() const
{
    if (m_pCharacter->IsCustomAnimPlaying())
        return true;
    for (int32_t i = m_Events.queue.Count() - 1; i >= 0; --i) {
        if (m_Events.queue[i] == EVENT_CUSTOM_ANIMATION)
            return true;
        if (m_Events.queue[i] == EVENT_STOP_CUSTOM_ANIMATION)
            return false;
    }
    return false;
}

bool BaseNPC::TestState(int32_t kind) const
{
    const NPCCharacter& ch = *m_pCharacter;
    switch (kind) {
    case TEST_ARMED:
        return WeaponActions::HasAnyWeapon(ch);
    case TEST_SMOKING:
        return ch.GetActionState() == NPC_ACTION_STATE_SMOKING;
    case TEST_CUSTOM_ANIMATION:
        return CustomAnimationOn();
    case TEST_LUNGE:
        return (m_pController->marks & NPC_MARK_LUNGE) != 0;
    case TEST_PLAYER_IN_FRONT: {
        const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
        if (!player || !player->IsReady() || player->IsDisabled())
            return false;
        // The offset is not scaled to length 1, so -0.3 is a distance along the facing: a player
        // up to 0.3 units behind still counts as in front.
        return (player->GetPosition() - m_Motion.position).Dot(m_Motion.facing) > -0.3f;
    }
    case TEST_BUSY_ANIMATION:
        // Besides a custom animation, the first 1.5 seconds after a throw, a gesture or a hit
        // defence count as busy, since those start the movement lock.
        return CustomAnimationOn() ||
               (m_pController->movementLock.IsRunning() &&
                !m_pController->movementLock.HasRunLongerThan(MOVEMENT_LOCK_TIME));
    case TEST_ON_SCREEN:
        return ch.WasDrawnThisFrame();
    default:
        return false;
    }
}

uint32_t BaseNPC::ChooseMovePolicy(const Vec3& point) const
{
    Vec3 d = point - m_Motion.position;
    d.y = 0.0f;
    // Height is left out, then the angle between the body and the way decides: 40 degrees is a
    // walk, 90 a side-step and 150 a walk backward. Exactly 63 or 135 degrees is a side-step.
    const float apart =
        AngleDistance(m_pController->body.GetBodyYaw().m_fAngle, YawOfDirection(d));
    if (apart < WALK_ANGLE)
        return MOVE_POLICY_WALK;
    if (apart > BACKWARD_ANGLE)
        return MOVE_POLICY_WALK_BACKWARD;
    return MOVE_POLICY_STRAFE;
}

uint32_t BaseNPC::ChooseStrafePolicy(const Vec3& point) const
{
    const Vec3 d = point - m_Motion.position;
    // The vector r lies level, at a right angle to the way. A body whose yaw is nearer to r than
    // to its opposite steps right; a tie goes left.
    const Vec3 r = d.Cross(Vec3{0.0f, 1.0f, 0.0f});
    const float body = m_pController->body.GetBodyYaw().m_fAngle;
    const float toMinusR = AngleDistance(body, YawOfDirection(-r));
    const float toR = AngleDistance(body, YawOfDirection(r));
    return toMinusR > toR ? STRAFE_POLICY_RIGHT : STRAFE_POLICY_LEFT;
}

float BaseNPC::PlayerDistance(Vec3& toPlayer) const
{
    // The player model must exist; the one caller here tests it first. The length returned is
    // level, while toPlayer keeps its height.
    toPlayer = m_pManager->GetPlayerModel()->GetPosition() - m_Motion.position;
    return LevelLength(toPlayer);
}

bool BaseNPC::ChooseMovePolicyNearPlayer(const Vec3& point, uint32_t& out) const
{
    // Without a ready player the result is false and out is left untouched, so the caller needs a
    // fallback of its own.
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player || !player->IsReady())
        return false;
    Vec3 p;
    const float length = PlayerDistance(p);
    if (length > RUN_FROM_PLAYER_DISTANCE) {
        out = MOVE_POLICY_RUN;
        return true;
    }
    // Zero-length offsets have no direction: they compare as zero vectors
    // instead of dividing by their length.
    const float pLength = p.Length();
    const Vec3 u = pLength > 1e-6f ? p * (1.0f / pLength) : Vec3{0.0f, 0.0f, 0.0f};
    const Vec3 toPoint = point - m_Motion.position;
    const float tLength = toPoint.Length();
    const Vec3 t = tLength > 1e-6f ? toPoint * (1.0f / tLength) : Vec3{0.0f, 0.0f, 0.0f};
    const Vec3 s = t.Cross(Vec3{0.0f, 1.0f, 0.0f});
    // The player's direction is compared with ahead, back and the two sides of the way to the
    // point. If the player is nearest to the back, the body leaves him by walking backward and so
    // keeps facing him; in the other three cases it runs.
    const Vec3 candidates[4] = {t, -t, -s, s};
    int32_t best = 0;
    float bestDistance = DistanceSq(u, candidates[0]);
    for (int32_t i = 1; i < 4; ++i) {
        const float d = DistanceSq(u, candidates[i]);
        // A tie keeps the earlier candidate. If the point is where the body stands, all four are
        // zero vectors and the first wins, which gives a run.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    out = best == 1 ? MOVE_POLICY_WALK_BACKWARD : MOVE_POLICY_RUN;
    return true;
}

void BaseNPC::ChooseRouteMovePolicy(uint32_t& move, uint32_t& strafe) const
{
    Vec3 points[9];
    // A route counts as spread when a predicted point lies more than 15 units from the mean of
    // them all. Points at 0, 10 and 20 on a line have their mean at 10 and are not spread; points
    // at 0 to 40 in steps of 10 have theirs at 20, so the ends are 20 away and it is spread.
    const int32_t n = PredictRoute(points, 9, 50.0f);
    bool spread = false;
    if (n >= 3) {
        Vec3 mean{0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < n; ++i)
            mean += points[i];
        mean = mean * (1.0f / static_cast<float>(n));
        for (int32_t i = 0; i < n && !spread; ++i)
            spread = LevelDistance(points[i], mean) > 15.0f;
    }
    if (!spread) {
        // On so short a way a change of gait does not pay: the applied move and side are kept, and
        // idle or wait is replaced, since the results have to be a real move and a real side.
        move = m_Policies.applied[POLICY_KIND_MOVE];
        if (move == MOVE_POLICY_IDLE || move == MOVE_POLICY_WAIT)
            move = MOVE_POLICY_WALK;
        strafe = m_Policies.applied[POLICY_KIND_STRAFE];
        if (strafe == STRAFE_POLICY_IDLE)
            strafe = STRAFE_POLICY_LEFT;
        return;
    }
    // Each point votes for the move that suits it: walk, run, backward, step left, step right, in
    // this order. With 4 votes for run and 5 for backward the whole route goes backward; on a tie
    // the earlier entry wins.
    int32_t votes[5] = {};
    for (int32_t i = 0; i < n; ++i) {
        uint32_t vote = MOVE_POLICY_WALK;
        if (!ChooseMovePolicyNearPlayer(points[i], vote))
            vote = MOVE_POLICY_WALK;
        if (vote == MOVE_POLICY_WALK)
            ++votes[0];
        else if (vote == MOVE_POLICY_RUN)
            ++votes[1];
        else if (vote == MOVE_POLICY_WALK_BACKWARD)
            ++votes[2];
        else if (ChooseStrafePolicy(points[i]) == STRAFE_POLICY_RIGHT)
            ++votes[4];
        else
            ++votes[3];
    }
    int32_t best = 0;
    for (int32_t i = 1; i < 5; ++i) {
        if (votes[i] > votes[best])
            best = i;
    }
    static constexpr uint32_t MOVES[5] = {MOVE_POLICY_WALK, MOVE_POLICY_RUN, MOVE_POLICY_WALK_BACKWARD,
                                          MOVE_POLICY_STRAFE, MOVE_POLICY_STRAFE};
    move = MOVES[best];
    strafe = best == 4 ? STRAFE_POLICY_RIGHT : STRAFE_POLICY_LEFT;
}

bool BaseNPC::GetMoveTargetPoint(Vec3& out) const
{
    // Judged by what is applied, so a move that is still just requested has no target yet. On
    // false, out is untouched.
    if (m_Policies.appliedKind != ACTION_KIND_MOVE)
        return false;
    switch (m_Policies.applied[POLICY_KIND_MOVETYPE]) {
    case MOVETYPE_POLICY_ARRIVE:
        out = m_pController->arrivePoint;
        return true;
    case MOVETYPE_POLICY_PATH:
        if (!m_Motion.path)
            return false;
        out = m_Motion.path->GetEndPoint();
        return true;
    case MOVETYPE_POLICY_FOLLOW:
        if (!m_pController->followTarget)
            return false;
        out = FollowTargetPoint();
        return true;
    default:
        return false;
    }
}

Vec3 BaseNPC::FollowTargetPoint() const
{
    const NPCController& c = *m_pController;
    const NPCCharacter* target = static_cast<const NPCCharacter*>(c.followTarget);
    // The offset is in the followed actor's frame: turned by its heading
    // about the vertical axis.
    const float yaw = target->GetBodyYaw() + target->GetTorsoAngle();
    const float cs = std::cos(yaw), sn = std::sin(yaw);
    // With a heading of 90 degrees an offset of (0, 0, 2) turns into (2, 0, 0). The height is
    // passed on unturned, and the target must not be null.
    const Vec3 turned{c.followOffset.x * cs + c.followOffset.z * sn, c.followOffset.y,
                      -c.followOffset.x * sn + c.followOffset.z * cs};
    return target->GetPosition() + turned;
}

// ---------------------------------------------------------------- policies

bool BaseNPC::DropFirst(bool dropMode)
{
    // The false is handed on by the caller as "not yet", so that it is asked again after the
    // queued drop. The two methods below work alike for a custom animation and for smoking.
    StartDrop(dropMode);
    return false;
}

bool BaseNPC::StopCustomAnimationFirst()
{
    StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
    return false;
}

bool BaseNPC::EndSmokingFirst()
{
    StartEvent(EVENT_SMOKE_END);
    return false;
}

void BaseNPC::ClearPanic()
{
    // The same PlayPanicAnim call is made on entering and on leaving the panic, so the mark alone
    // tells which is meant. Without this test a calm body would be given the panic call.
    if (m_pController->marks & NPC_MARK_PANIC) {
        m_pController->marks &= ~NPC_MARK_PANIC;
        m_pCharacter->PlayPanicAnim();
    }
}

void BaseNPC::ClearLunge()
{
    if (m_pController->marks & NPC_MARK_LUNGE) {
        m_pController->marks &= ~NPC_MARK_LUNGE;
        m_pCharacter->SetLunge(0);
    }
}

void BaseNPC::RequestMove(int32_t state)
{
    // Compared with the mode last requested, not with the one the character has reached, so that a
    // change under way is not asked for again.
    if (m_pCharacter->GetRequestedMoveMode() != state)
        m_pCharacter->SetRequestedMoveMode(state);
}

void BaseNPC::StopGaits()
{
    const uint32_t flags = m_pCharacter->GetStateFlags();
    if (flags & NPC_CHAR_PATROL_WALK)
        m_pCharacter->SetPatrolWalk(false);
    if (flags & NPC_CHAR_RUNNING)
        m_pCharacter->SetRun(false);
}

void BaseNPC::RememberApplied()
{
    // Fills an empty memory and leaves a filled one, so the move from before the first
    // interruption is the one kept.
    if (m_pController->rememberedMove == MOVE_POLICY_IDLE && IsRememberable(m_Policies.applied[POLICY_KIND_MOVE]))
        m_pController->rememberedMove = m_Policies.applied[POLICY_KIND_MOVE];
}

void BaseNPC::ResumeRemembered()
{
    const uint32_t remembered = m_pController->rememberedMove;
    if (remembered == MOVE_POLICY_IDLE)
        return;
    // This just requests the move again; ApplyChangedPolicies carries it out. The memory is
    // emptied afterwards, so one interruption is resumed once.
    SetPolicy(POLICY_KIND_MOVE, remembered, true);
    m_pController->rememberedMove = MOVE_POLICY_IDLE;
}

// Called after a policy or kind got through: from then on the body is acting for the task whose
// order was pending.
void BaseNPC::CommitOwner()
{
    NPCController& c = *m_pController;
    if (c.pendingOwner.taskId != c.appliedOwner.taskId || c.pendingOwner.stamp != c.appliedOwner.stamp)
        c.appliedOwner = c.pendingOwner;
}

// Goes through the kinds in order and tries each that differs; one that has to wait does not hold
// up the rest. True means that nothing is left to apply, which StartKind requires before it begins
// a kind.
bool BaseNPC::ApplyChangedPolicies()
{
    NPCController& c = *m_pController;
    bool all = true;
    for (int32_t k = 0; k < POLICY_KINDS; ++k) {
        const uint32_t code = m_Policies.requested[k];
        if (code == m_Policies.applied[k])
            continue;
        // A move code while no move is asked for, or a stand code while no stand is, is noted as
        // applied without touching the character. StartKind carries it out for real when the kind
        // begins.
        if ((k == POLICY_KIND_MOVE && m_Policies.requestedKind != ACTION_KIND_MOVE) ||
            (k == POLICY_KIND_STAND && m_Policies.requestedKind != ACTION_KIND_STAND)) {
            m_Policies.applied[k] = code;
            continue;
        }
        const float delay =
            k == POLICY_KIND_MOVE ? MoveChangeDelay(m_Policies.applied[k], code) : POLICY_CHANGE_SPACING;
        // A kind that changed a moment ago waits out its delay, so that quick contrary orders do
        // not make the body twitch. With the general spacing of 0.5, a change 0.3 seconds after
        // the last one is held back.
        if (c.applyStamps[k].IsRunning() && !c.applyStamps[k].HasRunLongerThan(delay)) {
            all = false;
            continue;
        }
        // A stand policy has to wait while the body is still in its move kind, and a move policy
        // while it is in its stand kind, until the change of kind is under way.
        if (!m_Policies.kindChangePending &&
            ((m_Policies.appliedKind == ACTION_KIND_MOVE && k == POLICY_KIND_STAND) ||
             (m_Policies.appliedKind == ACTION_KIND_STAND && k == POLICY_KIND_MOVE))) {
            all = false;
            continue;
        }
        bool done;
        if (k == POLICY_KIND_MOVE && code == MOVE_POLICY_STRAFE) {
            // A side-step is carried out as its side.
            done = ApplyPolicy(m_Policies.requested[POLICY_KIND_STRAFE]);
            if (done)
                m_Policies.applied[POLICY_KIND_STRAFE] = m_Policies.requested[POLICY_KIND_STRAFE];
        } else {
            // Getting up from a kneel takes time, so a custom animation is held back a little
            // longer. The kind is part of the code, so no other kind's policy can match.
            if (m_Policies.applied[k] == STAND_POLICY_KNEEL)
                ExtendWait(c.customAnimationWait, 0.25f);
            done = ApplyPolicy(code);
        }
        if (done) {
            m_Policies.applied[k] = code;
            c.applyStamps[k].Start();
        } else {
            all = false;
        }
    }
    return all;
}

bool BaseNPC::ApplyPolicy(uint32_t code)
{
    bool done = false;
    switch (PolicyKindOf(code)) {
    case POLICY_KIND_STAND:
        done = ApplyStandPolicy(code);
        break;
    case POLICY_KIND_MOVE:
        done = ApplyMovePolicy(code);
        break;
    case POLICY_KIND_STRAFE:
        done = ApplyStrafePolicy(code);
        break;
    case POLICY_KIND_BODY:
        m_pController->body.SetBodyPolicy(code);
        done = true;
        break;
    case POLICY_KIND_BODY_PITCH:
        m_pController->body.SetPitchPolicy(code);
        done = true;
        break;
    case POLICY_KIND_MOVETYPE:
        done = ApplyMoveTypePolicy(code);
        break;
    default:
        // Head and fire codes go to their parts, which take them as they
        // come; kinds 0 and 9 carry nothing.
        done = true;
        break;
    }
    // Any policy that gets through, not just a move, makes the pending owner the applied one.
    if (done)
        CommitOwner();
    return done;
}

bool BaseNPC::ApplyStandPolicy(uint32_t code)
{
    NPCCharacter& ch = *m_pCharacter;
    // Each obstacle queues the event that removes it and puts the policy off, so reaching the
    // switch below may take several calls.
    if (ch.IsCustomAnimPlaying())
        return StopCustomAnimationFirst();
    if (ch.GetActionState() == NPC_ACTION_STATE_SMOKING)
        return EndSmokingFirst();
    if (SwitchOffGait(ch))
        return false;
    if (ch.GetMoveMode() != NPC_MOVE_STAND)
        RequestMove(NPC_MOVE_STAND);
    // Posture 0 is upright, 1 kneeling and 2 crouched, as the cases below use them. The character
    // is told just about a change.
    auto posture = [&ch](int32_t p) {
        if (ch.GetPosture() != p)
            ch.SetStandType(p);
    };
    switch (code) {
    case STAND_POLICY_NORMAL:
        ClearPanic();
        ClearLunge();
        posture(0);
        return true;
    case STAND_POLICY_CROUCH:
        ClearPanic();
        ClearLunge();
        posture(2);
        return true;
    case STAND_POLICY_KNEEL:
        if (ch.HasHeldItem())
            return DropFirst(true);
        ClearPanic();
        ClearLunge();
        posture(1);
        return true;
    case STAND_POLICY_PANIC:
        // Panic needs free hands, so the weapon goes away first. The mark is set just after the
        // animation has started; a later retry, such as after the drop below, then does not start
        // it again.
        if (ch.HasWeaponInHands()) {
            QueueEvent(EVENT_HIDE_WEAPON);
            return false;
        }
        if (!(m_pController->marks & NPC_MARK_PANIC)) {
            if (!ch.PlayPanicAnim())
                return false;
            m_pController->marks |= NPC_MARK_PANIC;
        }
        ClearLunge();
        if (ch.HasHeldItem())
            return DropFirst(true);
        posture(0);
        return true;
    case STAND_POLICY_LUNGE:
        if (ch.HasHeldItem())
            return DropFirst(true);
        ClearPanic();
        // Takes the side stored with the events; if a lunge is already running, SetLunge leaves it
        // as it is.
        SetLunge(m_Events.lungeSide);
        posture(0);
        return true;
    default:  // STAND_POLICY_IDLE
        return true;
    }
}

bool BaseNPC::ApplyMovePolicy(uint32_t code)
{
    NPCCharacter& ch = *m_pCharacter;
    NPCController& c = *m_pController;
    if (ch.IsCustomAnimPlaying())
        return StopCustomAnimationFirst();
    ClearPanic();
    ClearLunge();
    // A body that has just knelt stays down until the kneel is more than 2.5 seconds old, and the
    // move is put off for as long.
    if (m_Policies.applied[POLICY_KIND_STAND] == STAND_POLICY_KNEEL && c.applyStamps[POLICY_KIND_STAND].IsRunning() &&
        !c.applyStamps[POLICY_KIND_STAND].HasRunLongerThan(KNEEL_HOLD))
        return false;
    // A wait moves nothing and is let through. Real moves wait for the end of smoking, and they
    // also stop an animation that is still queued, which the test for a playing one above does not
    // see.
    if (code != MOVE_POLICY_WAIT) {
        if (ch.GetActionState() == NPC_ACTION_STATE_SMOKING)
            return false;
        if (CustomAnimationOn())
            return StopCustomAnimationFirst();
        if (m_Conduct.Has(F_POSITION_OVERRIDE))
            return false;
    }
    auto posture = [&ch](int32_t p) {
        if (ch.GetPosture() != p)
            ch.SetStandType(p);
    };
    switch (code) {
    case MOVE_POLICY_IDLE:
        RequestMove(NPC_MOVE_STAND);
        StopGaits();
        return true;
    case MOVE_POLICY_WALK:
        StopGaits();
        RequestMove(NPC_MOVE_FORWARD);
        posture(0);
        CheckDoors();
        return true;
    case MOVE_POLICY_RUN:
        // Running with something in hand is allowed just if the held equipment has the bit 0x20,
        // and crouched walking below if it has 0x80. Otherwise the item is dropped first.
        if (ch.HasHeldItem() && ch.HeldEquipmentLacks(0x20))
            return DropFirst(true);
        if (ch.GetStateFlags() & NPC_CHAR_PATROL_WALK)
            ch.SetPatrolWalk(false);
        RequestMove(NPC_MOVE_FORWARD);
        ch.SetRun(true);
        posture(0);
        // Whether the run is blocked is looked up after it has been asked for. If it is, the
        // request is taken back and the body stands until the next try.
        if (!(ch.GetStateFlags() & NPC_CHAR_RUN_BLOCKED)) {
            CheckDoors();
            return true;
        }
        RequestMove(NPC_MOVE_STAND);
        ch.SetRun(false);
        return false;
    case MOVE_POLICY_CROUCH:
        if (ch.HasHeldItem() && ch.HeldEquipmentLacks(0x80))
            return DropFirst(true);
        StopGaits();
        RequestMove(NPC_MOVE_FORWARD);
        posture(2);
        CheckDoors();
        return true;
    case MOVE_POLICY_WALK_BACKWARD:
        StopGaits();
        RequestMove(NPC_MOVE_BACKWARD);
        posture(0);
        CheckDoors();
        return true;
    case MOVE_POLICY_STRAFE:
        // The direction is missing on purpose: ApplyStrafePolicy requests left or right, and both
        // calls together make the side-step.
        StopGaits();
        posture(0);
        CheckDoors();
        return true;
    case MOVE_POLICY_PATROL:
        if (ch.HasHeldItem())
            return DropFirst(true);
        // The patrol walk is done with the weapon lowered and not firing, so a raised weapon is
        // lowered by an event first.
        if (ch.HasWeaponInHands() && ch.IsWeaponRaised()) {
            QueueEvent(EVENT_CANCEL_READY_TO_FIRE);
            return false;
        }
        if (ch.IsFiring())
            return false;
        if (ch.GetStateFlags() & NPC_CHAR_RUNNING)
            ch.SetRun(false);
        RequestMove(NPC_MOVE_FORWARD);
        ch.SetPatrolWalk(true);
        posture(0);
        CheckDoors();
        return true;
    case MOVE_POLICY_WAIT:
        StopGaits();
        RequestMove(NPC_MOVE_STAND);
        posture(0);
        return true;
    default:
        return false;
    }
}

bool BaseNPC::ApplyStrafePolicy(uint32_t code)
{
    if (m_pCharacter->GetActionState() == NPC_ACTION_STATE_SMOKING)
        return EndSmokingFirst();
    if (code == STRAFE_POLICY_LEFT)
        RequestMove(NPC_MOVE_STRAFE_LEFT);
    else if (code == STRAFE_POLICY_RIGHT)
        RequestMove(NPC_MOVE_STRAFE_RIGHT);
    return true;
}

bool BaseNPC::ApplyMoveTypePolicy(uint32_t code)
{
    NPCController& c = *m_pController;
    const uint32_t requested = m_Policies.requested[POLICY_KIND_MOVE];
    const uint32_t applied = m_Policies.applied[POLICY_KIND_MOVE];
    // The move type builds on the move, so it waits until the requested move is in force.
    if (requested != applied)
        return false;
    // A waiting body has no gait to travel with. The remembered move is asked for and the type
    // comes again later, when that move is applied.
    if (requested == MOVE_POLICY_WAIT && applied == MOVE_POLICY_WAIT) {
        ResumeRemembered();
        return false;
    }
    switch (code) {
    case MOVETYPE_POLICY_PATH:
        c.pathProgress = INFINITY;
        m_Motion.pathStartArea = PathStartAreaOf(m_Motion.path);
        break;
    case MOVETYPE_POLICY_FOLLOW:
    case MOVETYPE_POLICY_ARRIVE:
        m_Motion.pathStartArea = -1;
        break;
    default:
        return true;
    }
    // The gait in use when the type takes effect becomes the one to return to after an
    // interruption.
    if (IsRememberable(applied))
        c.rememberedMove = applied;
    return true;
}

// ---------------------------------------------------------------- kinds

void BaseNPC::SwitchKind()
{
    // A change from one kind to another takes at least two calls: the first ends the old kind and
    // leaves none, a later one starts the new. Smoking, or a custom animation played while
    // standing, is ended before either.
    NPCController& c = *m_pController;
    if (m_pCharacter->GetActionState() == NPC_ACTION_STATE_SMOKING) {
        StartEvent(EVENT_SMOKE_END);
        return;
    }
    if (m_Policies.appliedKind == ACTION_KIND_STAND && m_pCharacter->IsCustomAnimPlaying()) {
        StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
        return;
    }
    if (c.kindStamp.IsRunning() && !c.kindStamp.HasRunLongerThan(KIND_CHANGE_SPACING))
        return;
    if (m_Policies.appliedKind != ACTION_KIND_NONE) {
        EndKind();
        m_Policies.appliedKind = ACTION_KIND_NONE;
        m_Policies.kindChangePending = m_Policies.requestedKind != m_Policies.appliedKind;
        return;
    }
    // If the new kind cannot start yet, the applied kind stays at none and the next call tries
    // again.
    if (StartKind()) {
        m_Policies.appliedKind = m_Policies.requestedKind;
        m_Policies.kindChangePending = false;
        c.kindStamp.Start();
        CommitOwner();
    }
}

void BaseNPC::EndKind()
{
    NPCCharacter& ch = *m_pCharacter;
    if (m_Policies.appliedKind == ACTION_KIND_STAND) {
        if (m_Policies.applied[POLICY_KIND_STAND] == STAND_POLICY_PANIC)
            ch.PlayPanicAnim();
    } else if (m_Policies.appliedKind == ACTION_KIND_MOVE) {
        if (ch.GetMoveMode() != NPC_MOVE_STAND)
            RequestMove(NPC_MOVE_STAND);
        ch.SetRun(false);
        ch.SetPatrolWalk(false);
        // A move cut short by a wait is asked for again here, so that the next move begins with
        // the old gait.
        ResumeRemembered();
    }
    m_Motion.pathStartArea = -1;
    // Stopping the stamp lets the new kind start in the very next call; left running, the spacing
    // in SwitchKind could hold the body without a kind.
    m_pController->kindStamp.Stop();
}

bool BaseNPC::StartKind()
{
    NPCCharacter& ch = *m_pCharacter;
    NPCController& c = *m_pController;
    if (m_Policies.requestedKind == ACTION_KIND_STAND) {
        if (!ApplyChangedPolicies() || SwitchOffGait(ch))
            return false;
        if (ch.GetActionState() != NPC_ACTION_STATE_SMOKING)
            RequestMove(NPC_MOVE_STAND);
        // The stand code may have been noted as applied while the body moved, without reaching the
        // character, so it is carried out here once more. Its result is not waited for.
        ApplyStandPolicy(m_Policies.applied[POLICY_KIND_STAND]);
        c.movementPause.Stop();
        m_Conduct.Set(F_PATH_NEEDS_SETUP, false);
        return true;
    }
    if (m_Policies.requestedKind != ACTION_KIND_MOVE)
        return false;
    // A throw, a gesture or a hit defence started less than 1.5 seconds ago still holds the body
    // in place.
    if (c.movementLock.IsRunning()) {
        if (!c.movementLock.HasRunLongerThan(MOVEMENT_LOCK_TIME))
            return false;
        c.movementLock.Stop();
    }
    if (CustomAnimationOn()) {
        StartEvent(EVENT_STOP_CUSTOM_ANIMATION);
        return false;
    }
    if (!ApplyChangedPolicies()) {
        RequestMove(NPC_MOVE_STAND);
        return false;
    }
    if (ch.GetActionState() == NPC_ACTION_STATE_SMOKING || ch.IsCustomAnimPlaying() ||
        m_Conduct.Has(F_POSITION_OVERRIDE)) {
        RequestMove(NPC_MOVE_STAND);
        return false;
    }
    // A move that begins with a wait asks for a walk instead. The request then differs from the
    // applied wait, so ApplyMoveTypePolicy below returns false and the kind starts in a later
    // call, once the walk is applied.
    if (m_Policies.applied[POLICY_KIND_MOVE] == MOVE_POLICY_WAIT && m_Policies.IsApplied(POLICY_KIND_MOVE)) {
        if (c.rememberedMove != MOVE_POLICY_IDLE)
            c.rememberedMove = MOVE_POLICY_WALK;
        SetPolicy(POLICY_KIND_MOVE, MOVE_POLICY_WALK, true);
    }
    const uint32_t move = m_Policies.applied[POLICY_KIND_MOVE];
    bool ok = ApplyMovePolicy(move);
    // Each call stands before the "&& ok", so it is made even when an earlier one failed; the
    // other way round it would be skipped.
    if (move == MOVE_POLICY_STRAFE)
        ok = ApplyStrafePolicy(m_Policies.applied[POLICY_KIND_STRAFE]) && ok;
    ok = ApplyMoveTypePolicy(m_Policies.applied[POLICY_KIND_MOVETYPE]) && ok;
    if (!ok)
        RequestMove(NPC_MOVE_STAND);
    if (IsRememberable(move))
        c.rememberedMove = move;
    c.movementPause.Stop();
    return ok;
}

// ---------------------------------------------------------------- events

void BaseNPC::QueueEvent(int32_t code)
{
    // Done before the adding, so that the new event replaces those it contradicts and does not
    // meet them in the queue.
    m_Events.DropConflicting(code);
    m_Events.queue.Add(code);
}

void BaseNPC::StartEvent(int32_t code)
{
    // In contrast to QueueEvent, events without a purpose are turned away here: raising a weapon
    // in panic, ending a smoke that is not on, stopping an animation that neither plays nor waits.
    if ((code == EVENT_RAISE_WEAPON || code == EVENT_READY_TO_FIRE) && (m_pController->marks & NPC_MARK_PANIC))
        return;
    if (code == EVENT_SMOKE_END && m_pCharacter->GetActionState() != NPC_ACTION_STATE_SMOKING)
        return;
    if (code == EVENT_STOP_CUSTOM_ANIMATION && !CustomAnimationOn())
        return;
    // A reload that could take no magazine would wait in the queue for good
    // and hold the body still: it is not queued.
    if (code == EVENT_RELOAD_WEAPON && m_pCharacter->HasWeaponInHands() && !m_pCharacter->IsWeaponLoaded() &&
        !m_pCharacter->HasMagazineForWeapon())
        return;
    m_Events.DropConflicting(code);
    if (code == EVENT_SHOW_STOP_MOVE) {
        // The variant is fixed at the time of the order, so a later change of the conduct flag
        // does not alter a gesture already queued.
        m_pController->oldStopMoveVariant = m_Conduct.Has(F_OLD_STOPMOVE);
        if (m_Events.queue.Count() > 0) {
            // Put at the oldest end of the queue, not behind what is already waiting. In an empty
            // queue both ends are the same, so the plain add below does.
            m_Events.AddOldest(code);
            return;
        }
    }
    m_Events.queue.Add(code);
}

void BaseNPC::StartHitDefend(bool variant)
{
    m_pController->hitDefendVariant = variant;
    QueueEvent(EVENT_HIT_DEFEND);
}

void BaseNPC::StartDrop(bool dropMode)
{
    // One mode serves whichever drop is queued, so the latest order sets it.
    m_Events.dropMode = dropMode;
    QueueEvent(EVENT_DROP_ITEM);
}

bool BaseNPC::CanExecuteEvent(int32_t code) const
{
    const NPCCharacter& ch = *m_pCharacter;
    // A special action of the character holds back weapons, throws and pick-ups; a lunge, tested
    // next, holds back just the weapon events.
    if (ch.GetSpecialAction() != -1 &&
        (IsWeaponEvent(code) || code == EVENT_THROW_GRENADE || code == EVENT_PICKUP_ITEM))
        return false;
    if ((m_pController->marks & NPC_MARK_LUNGE) && IsWeaponEvent(code))
        return false;
    const bool standAction = m_Policies.BothKinds(ACTION_KIND_STAND);
    switch (code) {
    case EVENT_IDLE_ANIMATION:
        return ch.GetMoveMode() == NPC_MOVE_STAND;
    case EVENT_SMOKE_START:
        // A smoke waits while the body is still on its way to the normal stand, because it is
        // started upright.
        return !(standAction && m_Policies.requested[POLICY_KIND_STAND] == STAND_POLICY_NORMAL &&
                 m_Policies.applied[POLICY_KIND_STAND] != STAND_POLICY_NORMAL);
    case EVENT_CUSTOM_ANIMATION:
    case EVENT_LOOK_AROUND:
        // Both kinds must be stand and the stand policy settled; an animation begun before that
        // would be cut off by the policy still to come.
        return standAction && m_Policies.requested[POLICY_KIND_STAND] == m_Policies.applied[POLICY_KIND_STAND];
    case EVENT_SHOW_STOP_MOVE:
        return m_Policies.requested[POLICY_KIND_FIRE] == m_Policies.applied[POLICY_KIND_FIRE];
    default:
        return true;
    }
}

// Takes one step a call, in a fixed order: stop, straighten up, lower the weapon. True means that
// there was nothing left to do.
bool BaseNPC::StandUp()
{
    NPCCharacter& ch = *m_pCharacter;
    if (ch.GetMoveMode() != NPC_MOVE_STAND) {
        RequestMove(NPC_MOVE_STAND);
        return false;
    }
    if (ch.GetPosture() != 0) {
        ch.SetStandType(0);
        return false;
    }
    if (ch.HasWeaponInHands() && ch.IsWeaponRaised()) {
        ch.SetWeaponRaised(false);
        return false;
    }
    return true;
}

bool BaseNPC::ExecuteWeaponEvent(int32_t code)
{
    NPCCharacter& ch = *m_pCharacter;
    if (ch.GetActionState() == NPC_ACTION_STATE_SMOKING)
        return EndSmokingFirst();
    if (ch.HasHeldItem())
        return DropFirst(true);
    if (ch.IsAnimationLocked())
        return false;
    // Hiding the weapon is exempt because a queued custom animation asks for it itself. Stopping
    // that animation here would cancel the very thing the hands are being freed for.
    if (code != EVENT_HIDE_WEAPON && CustomAnimationOn())
        return StopCustomAnimationFirst();
    if (m_pController->marks & NPC_MARK_PANIC)
        return false;
    return m_pController->fire.GetState().Run(ch, code, TestState(TEST_LUNGE));
}

bool BaseNPC::ExecuteEvent(int32_t code)
{
    NPCController& c = *m_pController;
    NPCCharacter& ch = *m_pCharacter;
    // An event just carried out may have set a short wait, and no event of any sort goes on until
    // it has passed.
    if (c.eventWait.IsRunning() && !c.eventWait.HasRunLongerThan(c.eventWait.m_fDuration))
        return false;
    c.eventWait.Stop();
    if (IsWeaponEvent(code))
        return ExecuteWeaponEvent(code);
    const bool smoking = ch.GetActionState() == NPC_ACTION_STATE_SMOKING;
    switch (code) {
    case EVENT_IDLE_ANIMATION:
        if (ch.GetMoveMode() != NPC_MOVE_STAND)
            return false;
        ch.PlayIdleAnimation(-1);
        return true;
    case EVENT_SMOKE_START:
        if (ch.GetMoveMode() != NPC_MOVE_STAND) {
            RequestMove(NPC_MOVE_STAND);
            return false;
        }
        // The smoke starts only upright (its animation has no crouched or
        // kneeling form, and asking for it there is refused in every frame
        // for as long as the event stays queued). A smoker told to stand
        // upright gets up first; one whose stand is now another (the agent
        // seen, a crouch ordered) gives his smoke up.
        if (ch.GetPosture() != 0) {
            if (m_Policies.requested[POLICY_KIND_STAND] != STAND_POLICY_NORMAL)
                return true;
            ch.SetStandType(0);
            return false;
        }
        if (CustomAnimationOn())
            return StopCustomAnimationFirst();
        if (smoking)
            return false;
        // The weapon is put away by its own event, while the smoke's start stays unfinished and is
        // tried again with free hands.
        if (ch.HasWeaponInHands()) {
            QueueEvent(EVENT_HIDE_WEAPON);
            return false;
        }
        if (ch.HasHeldItem())
            return DropFirst(false);
        if (!ch.PlayAnimation("smoking_start", 6))
            return false;
        ExtendWait(c.eventWait, 0.5f);
        return true;
    case EVENT_SMOKE_END:
        if (ch.HasWeaponInHands())
            return true;
        // When the closing animation is refused, the event ends if the smoking is over anyway;
        // otherwise it is tried again.
        if (!ch.PlayAnimation("smoking_end", 98))
            return ch.GetActionState() != NPC_ACTION_STATE_SMOKING;
        ExtendWait(c.eventWait, 0.25f);
        return true;
    case EVENT_LOOK_GROUND:
        if (ch.IsAnimationLocked())
            return false;
        if (CustomAnimationOn())
            return StopCustomAnimationFirst();
        if (smoking)
            return EndSmokingFirst();
        if (ch.HasHeldItem())
            return DropFirst(true);
        if (!StandUp())
            return false;
        return ch.PlayAnimation("lookground", 2);
    case EVENT_CUSTOM_ANIMATION:
        // This drop is the patient one: it waits for the player to be out of the way, as
        // EVENT_DROP_ITEM shows.
        if (ch.HasHeldItem())
            return DropFirst(false);
        if (smoking) {
            QueueEvent(EVENT_SMOKE_END);
            return false;
        }
        if (ch.HasWeaponInHands()) {
            QueueEvent(EVENT_HIDE_WEAPON);
            return false;
        }
        // Set when the body leaves a kneel, so that the animation does not begin before it is up.
        if (c.customAnimationWait.IsRunning() &&
            !c.customAnimationWait.HasRunLongerThan(c.customAnimationWait.m_fDuration))
            return false;
        c.customAnimationWait.Stop();
        // If the lock comes from another custom animation, that one is stopped; the new one starts
        // in a later call, when the lock is gone.
        if (ch.IsAnimationLocked()) {
            if (ch.IsCustomAnimPlaying())
                ch.StopCustomAnim();
            return false;
        }
        if (!ch.StartCustomAnim(m_Events.customAnimation, 0.3f, m_Events.customAnimationFlags))
            return false;
        // From here on the head follows the entry of the animation now playing.
        m_Events.animationConfigIndex = c.animationConfigIndex;
        ExtendWait(c.eventWait, 0.25f);
        return true;
    case EVENT_STOP_CUSTOM_ANIMATION:
        // With nothing to stop, or with an animation that must not be broken off, the event ends
        // at once and does not block the queue.
        if (!CustomAnimationOn() || smoking || ch.IsAnimationLocked())
            return true;
        ch.StopCustomAnim();
        ExtendWait(c.eventWait, 0.05f);
        return true;
    case EVENT_DROP_ITEM:
        if (!ch.HasHeldItem())
            return true;
        if (!m_Events.dropMode && m_pManager && m_pManager->GetPlayerModel() &&
            m_pManager->GetPlayerModel()->IsReady()) {
            // In this mode the item is put down about 4 units ahead, and the drop waits while the
            // player is within 5 of that place. With the body at 0 facing along z, a player at z =
            // 6 is 2 away and holds it up; one at z = -2 is 6 away and does not.
            const Vec3 ahead = m_Motion.position + m_pController->body.GetBodyDirection() * 4.0f;
            if (LevelDistance(m_pManager->GetPlayerModel()->GetPosition(), ahead) < 5.0f)
                return false;
        }
        if (!ch.DropHeldItem(m_Events.dropMode))
            return false;
        // The event lasts until the hands are really empty.
        return !ch.HasHeldItem();
    case EVENT_SHOW_STOP_MOVE:
        if (CustomAnimationOn())
            return StopCustomAnimationFirst();
        if (ch.HasHeldItem())
            return DropFirst(true);
        if (smoking)
            return EndSmokingFirst();
        if (!StandUp())
            return false;
        if (!ch.PlayStopMoveGesture(c.oldStopMoveVariant ? 1 : 0))
            return false;
        c.movementPause.m_fDuration = 2.0f;
        c.movementPause.Start();
        c.movementLock.Start();
        return true;
    case EVENT_HIT_DEFEND:
        if (!ch.PlayHitDefend(c.hitDefendVariant ? 1 : 0))
            return false;
        c.movementLock.Start();
        return true;
    case EVENT_LOOK_AROUND: {
        // Looking around belongs to a crouched stand. If the crouch is still asked for, the event
        // waits for it; if not, it is given up. The kind is treated the same way below, and then
        // the posture itself must be reached.
        if (m_Policies.applied[POLICY_KIND_STAND] != STAND_POLICY_CROUCH)
            return m_Policies.requested[POLICY_KIND_STAND] != STAND_POLICY_CROUCH;
        if (m_Policies.appliedKind != ACTION_KIND_STAND)
            return m_Policies.requestedKind != ACTION_KIND_STAND;
        if (ch.GetPosture() != 2)
            return false;
        // Gives variant 0 or 1. A Random() of 16000 comes to about 0.98 and is cut to 0; the top
        // value 32767 comes to 1.998 and is cut to 1. The factor 0.999 keeps it from reaching 2.
        const int32_t variant = static_cast<int32_t>(static_cast<float>(Random()) / 32767.0f * 0.999f * 2.0f);
        if (!ch.PlayLookAround(variant))
            return false;
        c.movementLock.Start();
        return true;
    }
    case EVENT_THROW_GRENADE:
        return ExecuteThrow();
    case EVENT_PICKUP_ITEM:
        return ExecutePickUp();
    default:
        // An unknown code is reported as done, since otherwise it would stay in the queue without
        // end.
        return true;
    }
}

}  // namespace Vask
