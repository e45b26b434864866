// Work in progress in a save: a climb and a change of clothes, which live in
// the record that follows the actor's own (its version 3), a melee move and
// a weapon being drawn or put away, each in a record of its own. They are
// read with their records and brought back once the whole save is
// restored, so that after the load the work ends as in the saved game.
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"

#include <cmath>

namespace Vask {

namespace {

constexpr int32_t PROGRESS_NAME_SIZE = 257;
// The actor's marks a climb holds: busy, in action, body and input locked,
// the event's end reported, moving to a target.
constexpr uint32_t CLIMB_SAVED_FLAGS = ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED |
                                       ACTOR_REPORT_EVENT_END | ACTOR_MOVING_TO;
// The physics flags a climb takes away for its way up.
constexpr uint32_t CLIMB_SAVED_PHYSICS = ACTOR_GRAVITY | ACTOR_COLLIDE;
// The marks of a change of clothes.
constexpr uint32_t CLOTHES_SAVED_FLAGS = ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED | ACTOR_NO_RUN;
// The last pending move action (the placing of a killed victim).
constexpr uint8_t CLIMB_LAST_ACTION = 6;
constexpr uint8_t CLOTHES_FIRST_HALF = 1;
constexpr uint8_t CLOTHES_SECOND_HALF = 2;
// The player's change waits for the hands to be free: the control's stage
// alone.
constexpr uint8_t CLOTHES_HANDS_BEING_FREED = 3;
// The player control's stages of a change: the hands being freed, its first
// half running, over.
constexpr int32_t CONTROL_STAGE_FREEING_HANDS = 1;
constexpr int32_t CONTROL_STAGE_FIRST_HALF = 2;
constexpr int32_t CONTROL_STAGE_LAST = 3;

// The held lock when it is the event's: the event's, the blender's and the
// animation's names (empty names for none), the animation's frame, its
// direction and the seconds its fade has left. A reader finds the names in
// the actor's machine; a name the machine lacks leaves the lock out with a
// warning.
void SerializeEventLock(RecordArchive& archive, const Animator& animator, int32_t event, const ActorTemplate* kind,
                        const char* actor, SavedEventLock& lock)
{
    lock = SavedEventLock{};
    const char* eventWritten = "";
    const char* blenderWritten = "";
    const char* animationWritten = "";
    if (archive.IsWriting()) {
        const AnimationStateMachine* machine = animator.GetDefinition();
        const AnimationConfig* config = animator.GetConfig();
        const bool held = machine && config && event >= 0 && animator.GetEventLock() == event &&
                          animator.GetLockedAnimation(&lock.blender, &lock.animation, &lock.frame, &lock.reversed,
                                                      &lock.fadeLeft);
        if (const AnimEvent* record = held ? machine->GetEvent(event) : nullptr) {
            const char* name = animator.GetAnimationName(lock.animation);
            eventWritten = record->name;
            blenderWritten = config->GetBlender(lock.blender).GetName();
            animationWritten = name ? name : "";
        }
    }
    char eventName[PROGRESS_NAME_SIZE];
    char blender[PROGRESS_NAME_SIZE];
    char animation[PROGRESS_NAME_SIZE];
    archive.Text(eventWritten, eventName, sizeof(eventName));
    archive.Text(blenderWritten, blender, sizeof(blender));
    archive.Text(animationWritten, animation, sizeof(animation));
    archive.Value(lock.frame);
    archive.Value(lock.reversed);
    archive.Value(lock.fadeLeft);
    if (archive.IsWriting() || !archive.Ok() || !eventName[0])
        return;
    if (kind) {
        const AnimationStateMachine& machine = kind->m_StateMachine;
        lock.event = machine.FindEvent(eventName);
        lock.blender = machine.GetConfig().FindBlender(blender);
        lock.animation = machine.GetConfig().FindAnimation(animation);
    }
    if (lock.event < 0 || lock.blender < 0 || lock.animation < 0 || !std::isfinite(lock.frame) ||
        !std::isfinite(lock.fadeLeft)) {
        LogMessage("WARNING: Event lock <%s> of actor <%s> not restored", eventName, actor);
        lock = SavedEventLock{};
    }
}

void RestoreEventLockOf(Animator& animator, const SavedEventLock& lock, const char* actor)
{
    if (lock.event < 0)
        return;
    if (!animator.RestoreLockOn(lock.event, lock.blender, lock.animation, lock.frame, lock.reversed, lock.fadeLeft))
        LogMessage("WARNING: Event lock of actor <%s> not restored: its animation does not run", actor);
}

}  // namespace

// ---------------------------------------------------------------------------
// A climb

void ActorStairs::SerializeClimb(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    if (!writing)
        m_restored = RestoredClimb{};
    const bool climbing =
        archive.Computed(m_iClimbPosture != -1 && !m_actor.m_pRagdoll && !(m_actor.m_dwStateFlags & ACTOR_DOWN));
    if (!climbing || !archive.Ok())
        return;
    RestoredClimb c;
    if (writing) {
        c.climbPosture = m_iClimbPosture;
        c.posture = m_actor.m_iPosture;
        c.pendingMoveAction = m_actor.m_byPendingMoveAction;
        c.stateFlags = m_actor.m_dwStateFlags & CLIMB_SAVED_FLAGS;
        c.physicsFlags = m_actor.m_ActorPhysics.m_dwFlags & CLIMB_SAVED_PHYSICS;
        c.moveMode = m_actor.m_iMoveMode;
        c.requestedMoveMode = m_actor.m_iRequestedMoveMode;
        c.absolute = (m_actor.m_dwStateFlags2 & ACTOR2_MOVE_TO_ABSOLUTE) != 0;
        c.moveStart = m_actor.Movement().m_vMoveStart;
        c.moveEnd = m_actor.Movement().m_vMoveEnd;
        c.moveTurn = m_actor.Movement().m_fMoveTurn;
        c.moveWeight = m_actor.m_fTransitionWeight;
        c.moveSpeed = m_actor.m_fTransitionSpeed;
    }
    archive.Value(c.climbPosture);
    archive.Value(c.posture);
    archive.ValueAs<int8_t>(c.pendingMoveAction);
    archive.Value(c.stateFlags);
    archive.Value(c.physicsFlags);
    archive.Value(c.moveMode);
    archive.Value(c.requestedMoveMode);
    archive.Value(c.absolute);
    archive.Value(c.moveStart);
    archive.Value(c.moveEnd);
    archive.Value(c.moveTurn);
    archive.Value(c.moveWeight);
    archive.Value(c.moveSpeed);
    const int32_t climb =
        m_actor.m_pTemplate ? m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_CLIMB) : ACTOR_INDEX_NONE;
    SerializeEventLock(archive, m_actor.m_Animator, climb == ACTOR_INDEX_NONE ? -1 : climb, m_actor.m_pTemplate,
                       m_actor.GetName(), c.lock);
    if (writing || !archive.Ok())
        return;
    // What no climb can hold leaves the climb out: the actor loads standing.
    const auto posture = [](int32_t p) { return p >= POSTURE_STAND && p <= POSTURE_PRONE; };
    const bool sound = posture(c.climbPosture) && posture(c.posture) && c.pendingMoveAction <= CLIMB_LAST_ACTION &&
                       c.moveWeight >= 0.0f && c.moveWeight <= 1.0f && c.moveSpeed >= 0.0f;
    if (!sound) {
        LogMessage("WARNING: Climb of actor <%s> in the save not restored", m_actor.GetName());
        return;
    }
    c.on = true;
    m_restored = c;
}

void BaseActor::SerializeChangeProgress(RecordArchive& archive)
{
    // Only a combat actor changes its clothes: the rest is passed.
    const int8_t half = archive.Computed<int8_t>(0);
    if (archive.IsReading() && archive.Ok() && half != 0)
        LogMessage("WARNING: Change of clothes of actor <%s> in the save not restored", GetName());
}

void ActorStairs::ApplyRestoredClimb()
{
    if (!m_restored.on)
        return;
    const RestoredClimb c = m_restored;
    m_restored = RestoredClimb{};
    if (m_actor.m_pRagdoll || !m_actor.m_ModelNode.GetWorld())
        return;
    // The climb's tables are those it began with, standing; the crouch its
    // way up takes is the posture alone.
    m_actor.Movement().ApplyStand();
    m_actor.m_iPosture = c.posture;
    m_iClimbPosture = c.climbPosture;
    m_actor.m_byPendingMoveAction = c.pendingMoveAction;
    m_actor.m_dwStateFlags = (m_actor.m_dwStateFlags & ~CLIMB_SAVED_FLAGS) | c.stateFlags;
    m_actor.m_ActorPhysics.m_dwFlags = (m_actor.m_ActorPhysics.m_dwFlags & ~CLIMB_SAVED_PHYSICS) | c.physicsFlags;
    m_actor.m_iMoveMode = c.moveMode;
    m_actor.m_iRequestedMoveMode = c.requestedMoveMode;
    m_actor.SetStateFlags2(ACTOR2_MOVE_TO_ABSOLUTE, c.absolute);
    m_actor.Movement().m_vMoveStart = c.moveStart;
    m_actor.Movement().m_vMoveEnd = c.moveEnd;
    m_actor.Movement().m_fMoveTurn = c.moveTurn;
    m_actor.m_fTransitionWeight = c.moveWeight;
    m_actor.m_fTransitionSpeed = c.moveSpeed;
    RestoreEventLockOf(m_actor.m_Animator, c.lock, m_actor.GetName());
    m_actor.Saving().SkipToldNotifications();
}

void BaseActor::ApplyRestoredProgress()
{
    m_stairs.ApplyRestoredClimb();
}

// ---------------------------------------------------------------------------
// A change of clothes

void BaseCombatActor::SerializeChangeProgress(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    RestoredClothes written;
    RestoredClothes& c = writing ? written : m_RestoredClothes;
    c = RestoredClothes{};
    const BaseEntity* source = nullptr;
    if (writing) {
        // The player control's stage of a change, when the control is this
        // actor's.
        const LevelServices::ClothesChange control = Services().GetControlClothesChange();
        const bool controlled = control.actor == this && control.source;
        const bool started = (m_dwActionFlags & ACTION_FLAG_CLOTHES_STARTED) != 0;
        if (!m_pRagdoll && (started || (controlled && control.stage == CONTROL_STAGE_FREEING_HANDS))) {
            // The first half runs while its report to the controller waits
            // in the queue; the report names the body or the item.
            c.half = started ? CLOTHES_SECOND_HALF : CLOTHES_HANDS_BEING_FREED;
            for (int32_t i = 0; started && i < m_iActionQueueCount; ++i) {
                const QueuedAction& action = GetQueuedAction(i);
                if (action.kind == ACTION_CONTROLLER_EVENT) {
                    c.half = CLOTHES_FIRST_HALF;
                    source = reinterpret_cast<const BaseEntity*>(action.a);
                    break;
                }
            }
            if (controlled) {
                c.controlStage = control.stage;
                if (!source)
                    source = control.source;
            }
            c.stateFlags = m_dwStateFlags & CLOTHES_SAVED_FLAGS;
        }
    }
    archive.ValueAs<int8_t>(c.half);
    if (c.half == 0 || !archive.Ok())
        return;
    archive.SaveId(source, c.sourceId);
    archive.Value(c.stateFlags);
    archive.Value(c.controlStage);
    const uint8_t start = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_EVENT_CLOTH_START) : ACTOR_INDEX_NONE;
    SerializeEventLock(archive, m_Animator, c.half == CLOTHES_FIRST_HALF && start != ACTOR_INDEX_NONE ? start : -1,
                       m_pTemplate, GetName(), c.lock);
    if (!writing && archive.Ok() && c.half > CLOTHES_HANDS_BEING_FREED) {
        LogMessage("WARNING: Change of clothes of actor <%s> not known: left out", GetName());
        c = RestoredClothes{};
    }
}

bool BaseCombatActor::HasRestoredProgress() const
{
    return m_RestoredClothes.half != 0 || BaseActor::HasRestoredProgress();
}

void BaseCombatActor::ApplyRestoredProgress()
{
    BaseActor::ApplyRestoredProgress();
    const RestoredClothes c = m_RestoredClothes;
    m_RestoredClothes = RestoredClothes{};
    m_iRestoredControlStage = -1;
    m_pRestoredControlSource = nullptr;
    if (c.half == 0 || m_pRagdoll || !m_ModelNode.GetWorld())
        return;
    BaseEntity* source = c.sourceId ? FindByPointerID(c.sourceId) : nullptr;
    if (c.sourceId && !source)
        LogMessage("WARNING: Failed to find the clothes' source of actor <%s> by pointerID(0x%X)", GetName(),
                   c.sourceId);
    m_saving.SkipToldNotifications();
    int32_t stage = c.controlStage;
    if (c.half == CLOTHES_HANDS_BEING_FREED) {
        // Nothing of the change runs yet: the control starts it once the
        // hands are free.
        if (stage == CONTROL_STAGE_FREEING_HANDS && source) {
            m_iRestoredControlStage = stage;
            m_pRestoredControlSource = source;
        }
        return;
    }
    m_dwActionFlags |= ACTION_FLAG_CLOTHES_STARTED;
    m_dwStateFlags |= c.stateFlags;
    if (c.half == CLOTHES_FIRST_HALF) {
        // The controller hears of the first half's end as in the game saved.
        if (source)
            QueueAction(ACTION_CONTROLLER_EVENT, reinterpret_cast<intptr_t>(source), 0);
        RestoreEventLockOf(m_Animator, c.lock, GetName());
        m_saving.SkipToldNotifications();
        // Without its lock nothing ends the first half: it is over now.
        if (m_Animator.GetEventLock() == -1) {
            RunActionQueue(-1);
            if (stage == CONTROL_STAGE_FIRST_HALF)
                stage = CONTROL_STAGE_LAST;
        }
    }
    if (stage > 0 && stage <= CONTROL_STAGE_LAST && source) {
        m_iRestoredControlStage = stage;
        m_pRestoredControlSource = source;
    }
}

bool BaseCombatActor::TakeRestoredClothesStage(int32_t* stage, BaseEntity** body)
{
    if (m_iRestoredControlStage < 0 || !m_pRestoredControlSource)
        return false;
    *stage = m_iRestoredControlStage;
    *body = m_pRestoredControlSource;
    m_iRestoredControlStage = -1;
    m_pRestoredControlSource = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// A melee move

namespace {

constexpr uint32_t MELEE_RECORD_VERSION = 1;
// The actor's marks a move holds until its blow.
constexpr uint32_t MELEE_SAVED_FLAGS = ACTOR_BUSY | ACTOR_IN_ACTION;

// A vector a move may lack: whether it has it, then the vector. A reader
// keeps it in `v` and points the move at it.
void SerializeOptionalVec3(RecordArchive& archive, Vec3& v, const Vec3*& pointer)
{
    const bool present = archive.Computed(pointer != nullptr);
    if (!present || !archive.Ok()) {
        if (archive.IsReading())
            pointer = nullptr;
        return;
    }
    if (archive.IsReading())
        pointer = &v;
    Vec3 value = archive.IsWriting() ? *pointer : Vec3{};
    archive.Value(value);
    if (archive.IsReading())
        v = value;
}

}  // namespace

void ActorFight::Serialize(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    if (!writing)
        m_melee.restored.on = false;
    uint32_t version = 0;
    // A newer save's record: the actor loads without its move.
    if (!archive.Version(MELEE_RECORD_VERSION, "Melee", "actor", m_actor.GetName(), version))
        return;
    const bool fighting =
        archive.Computed(m_melee.target && m_melee.move && !m_actor.m_pRagdoll && !(m_actor.m_dwStateFlags & ACTOR_DOWN));
    if (!fighting || !archive.Ok())
        return;
    ActorMelee::Restored written;
    ActorMelee::Restored& m = writing ? written : m_melee.restored;
    if (writing) {
        m.move = *m_melee.move;
        m.hitsLeft = m_melee.hitsLeft;
        m.stateFlags = m_actor.m_dwStateFlags & MELEE_SAVED_FLAGS;
    }
    FightMove& move = m.move;
    archive.SaveId(m_melee.target, m.targetId);
    archive.Value(move.tag);
    archive.Value(move.type);
    archive.Value(move.impulse);
    archive.Value(move.damage);
    SerializeOptionalVec3(archive, m.direction, move.direction);
    SerializeOptionalVec3(archive, m.position, move.position);
    archive.Value(move.flags);
    archive.ValueAs<int8_t>(move.sound);
    archive.ValueAs<int8_t>(move.kind);
    archive.ValueAs<int8_t>(move.hitCount);
    archive.ValueAs<int8_t>(move.chanceDivisor);
    SerializeOptionalVec3(archive, m.reach, move.reach);
    archive.Value(move.noiseFactor);
    archive.ValueAs<int8_t>(m.hitsLeft);
    archive.Value(m.stateFlags);
    SerializeEventLock(archive, m_actor.m_Animator, m_actor.m_Animator.GetEventLock(), m_actor.m_pTemplate, m_actor.GetName(), m.lock);
    if (writing || !archive.Ok())
        return;
    m.stateFlags &= MELEE_SAVED_FLAGS;
    m.on = true;
}

void ActorFight::ApplyRestored()
{
    ActorMelee::Restored& m = m_melee.restored;
    if (!m.on)
        return;
    m.on = false;
    if (m_actor.m_pRagdoll || !m_actor.m_ModelNode.GetWorld())
        return;
    auto* target = dynamic_cast<BaseActor*>(FindByPointerID(m.targetId));
    if (!target) {
        LogMessage("WARNING: Failed to find the melee target of actor <%s> by pointerID(0x%X)", m_actor.GetName(),
                   m.targetId);
        return;
    }
    RestoreEventLockOf(m_actor.m_Animator, m.lock, m_actor.GetName());
    m_actor.Saving().SkipToldNotifications();
    // Without its animation the move could never end: it is left out.
    if (m.lock.event >= 0 && m_actor.m_Animator.GetEventLock() != m.lock.event)
        return;
    m_melee.Start(target, &m.move, m.hitsLeft);
    m_actor.m_dwStateFlags |= m.stateFlags;
}

// ---------------------------------------------------------------------------
// A weapon being drawn or put away

namespace {

// Version 1: whether a draw or a put-away runs; then the actor's marks and
// action flags the hands' work holds, the event's lock and the actions
// waiting for its end.
constexpr uint32_t WEAPON_RECORD_VERSION = 1;
// The marks: a prone actor's hands at work, a change of clothes waiting.
constexpr uint32_t WEAPON_SAVED_FLAGS = ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED | ACTOR_IN_ACTION;
constexpr uint32_t WEAPON_SAVED_ACTION_FLAGS = ACTION_FLAG_PRONE_WEAPON;

// What a waiting action's arguments are: a number, a level object (its
// save id) or nothing.
enum class ActionArgument : uint8_t { None, Number, Object };
struct KeptActionKind {
    int32_t kind;
    ActionArgument a;
    ActionArgument b;
};
// The actions kept behind a draw or a put-away; the others are left out
// as before.
constexpr KeptActionKind KEPT_ACTIONS[] = {
    {ACTION_SELECT_WEAPON, ActionArgument::Number, ActionArgument::Number},
    {ACTION_SET_READY, ActionArgument::Number, ActionArgument::None},
    {ACTION_HOLSTER, ActionArgument::None, ActionArgument::None},
    {ACTION_INPUT_LOCK, ActionArgument::Number, ActionArgument::None},
    {ACTION_CLOTHES, ActionArgument::Object, ActionArgument::Number},
    {ACTION_PICKUP_ITEM, ActionArgument::Object, ActionArgument::Number},
    {ACTION_PICKUP_BODY, ActionArgument::Object, ActionArgument::None},
    {ACTION_SETUP_MINE, ActionArgument::Object, ActionArgument::None},
    {ACTION_SETUP_DYNAMITE, ActionArgument::Number, ActionArgument::Number},
    {ACTION_THROW_FROM_SLOT, ActionArgument::Number, ActionArgument::Number},
    {ACTION_BOOBY_TRAP, ActionArgument::Object, ActionArgument::None},
    {ACTION_LOCK_PICK, ActionArgument::None, ActionArgument::None},
    {ACTION_CHLOROFORM, ActionArgument::Object, ActionArgument::None},
    {ACTION_USE_MEDIKIT, ActionArgument::None, ActionArgument::None},
    {ACTION_KNIFE_KILL, ActionArgument::Object, ActionArgument::None},
    {ACTION_UNLOCK_BODY, ActionArgument::None, ActionArgument::None},
};

const KeptActionKind* FindKeptAction(int32_t kind)
{
    for (const KeptActionKind& kept : KEPT_ACTIONS)
        if (kept.kind == kind)
            return &kept;
    return nullptr;
}

// Whether the object restored is of the class the action takes: an actor
// for a body, a kill or a change of clothes from a body, an item for a
// pickup, a mine or clothes lying as a "Wear" item, any object for a trap.
bool FitsAction(const QueuedAction& action, BaseEntity* object)
{
    switch (action.kind) {
    case ACTION_CLOTHES:
        return action.b != 0 ? dynamic_cast<Equipment*>(object) != nullptr
                             : dynamic_cast<BaseActor*>(object) != nullptr;
    case ACTION_PICKUP_BODY:
    case ACTION_CHLOROFORM:
    case ACTION_KNIFE_KILL:
        return dynamic_cast<BaseActor*>(object) != nullptr;
    case ACTION_PICKUP_ITEM:
    case ACTION_SETUP_MINE:
        return dynamic_cast<BaseItem*>(object) != nullptr;
    default:
        return true;
    }
}

// An argument as the record holds it: a number as it is, an object by its
// save id.
int32_t WrittenArgument(ActionArgument kind, intptr_t value)
{
    if (kind == ActionArgument::Object)
        return static_cast<int32_t>(SaveIdOf(reinterpret_cast<const void*>(value)));
    return kind == ActionArgument::Number ? static_cast<int32_t>(value) : 0;
}

}  // namespace

bool BaseCombatActor::IsWeaponHandsEvent(int32_t event) const
{
    if (event < 0 || !m_pTemplate)
        return false;
    for (int32_t group = 0; group < WEAPON_GROUP_COUNT; ++group)
        for (const ActorWeaponEntry entry : {WEAPON_RAISE, WEAPON_HIDE}) {
            const uint8_t id = m_pTemplate->GetWeaponEntry(static_cast<ActorWeaponGroup>(group), entry);
            if (id != ACTOR_INDEX_NONE && id == event)
                return true;
        }
    return false;
}

void BaseCombatActor::SerializeWeaponWork(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    if (!writing)
        m_RestoredWeapon = RestoredWeaponWork{};
    uint32_t version = 0;
    // A newer save's record: the actor loads without the weapon's work.
    if (!archive.Version(WEAPON_RECORD_VERSION, "Weapon", "actor", GetName(), version))
        return;
    const int32_t lock = m_Animator.GetEventLock();
    const bool running = archive.Computed(!m_pRagdoll && !(m_dwStateFlags & ACTOR_DOWN) && IsWeaponHandsEvent(lock));
    if (!running || !archive.Ok())
        return;
    RestoredWeaponWork written;
    RestoredWeaponWork& w = writing ? written : m_RestoredWeapon;
    if (writing) {
        w.stateFlags = m_dwStateFlags & WEAPON_SAVED_FLAGS;
        w.actionFlags = m_dwActionFlags & WEAPON_SAVED_ACTION_FLAGS;
    }
    archive.Value(w.stateFlags);
    archive.Value(w.actionFlags);
    SerializeEventLock(archive, m_Animator, lock, m_pTemplate, GetName(), w.lock);
    if (writing) {
        for (int32_t i = 0; i < m_iActionQueueCount; ++i) {
            const QueuedAction& action = GetQueuedAction(i);
            if (const KeptActionKind* kind = FindKeptAction(action.kind))
                w.actions[w.count++] = QueuedAction{action.kind, WrittenArgument(kind->a, action.a),
                                                    WrittenArgument(kind->b, action.b)};
        }
    }
    const int8_t count = archive.Computed(static_cast<int8_t>(w.count));
    if (!archive.Ok())
        return;
    if (!writing) {
        w.stateFlags &= WEAPON_SAVED_FLAGS;
        w.actionFlags &= WEAPON_SAVED_ACTION_FLAGS;
        if (count < 0 || count > ACTION_QUEUE_SIZE) {
            // More than the queue holds: the record is damaged, the actor
            // loads without the weapon's work.
            LogMessage("WARNING: Weapon record of actor <%s> holds %d waiting actions: left out", GetName(), count);
            m_RestoredWeapon = RestoredWeaponWork{};
            return;
        }
    }
    bool known = true;
    for (int32_t i = 0; i < count && archive.Ok(); ++i) {
        QueuedAction& action = w.actions[i];
        archive.Value(action.kind);
        archive.ValueAs<int32_t>(action.a);
        archive.ValueAs<int32_t>(action.b);
        known &= FindKeptAction(action.kind) != nullptr;
    }
    if (writing || !archive.Ok())
        return;
    w.count = count;
    // What this game does not keep leaves the waiting actions out: run out
    // of their order they could do what the saved game did not.
    if (!known) {
        LogMessage("WARNING: Waiting actions of actor <%s> in the save not known: left out", GetName());
        w.count = 0;
    }
    w.on = w.lock.event >= 0;
}

void BaseCombatActor::ApplyRestoredWeaponWork()
{
    const RestoredWeaponWork w = m_RestoredWeapon;
    m_RestoredWeapon = RestoredWeaponWork{};
    if (!w.on || m_pRagdoll || !m_ModelNode.GetWorld() || m_Animator.GetEventLock() != -1)
        return;
    RestoreEventLockOf(m_Animator, w.lock, GetName());
    m_saving.SkipToldNotifications();
    // Without its animation nothing would end the event: what waited for
    // it is left out, as the hands are free now.
    if (m_Animator.GetEventLock() != w.lock.event)
        return;
    m_dwStateFlags |= w.stateFlags;
    m_dwActionFlags |= w.actionFlags;
    for (int32_t i = 0; i < w.count; ++i) {
        QueuedAction action = w.actions[i];
        const KeptActionKind* kind = FindKeptAction(action.kind);
        if (kind->a == ActionArgument::Object && action.a != 0) {
            const auto id = static_cast<uint32_t>(action.a);
            BaseEntity* object = FindByPointerID(id);
            if (!object || !FitsAction(action, object)) {
                LogMessage("WARNING: Failed to find the object of a waiting action of actor <%s> by pointerID(0x%X)",
                           GetName(), id);
                continue;
            }
            // The action reads the address as the object's own class, whose
            // entity part comes first.
            action.a = reinterpret_cast<intptr_t>(object);
        }
        QueueAction(action.kind, action.a, action.b);
    }
}

}  // namespace Vask
