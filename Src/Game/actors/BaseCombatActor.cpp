/*
 * Creates the combat actors, answers what weapons and explosions ask of them, swaps an actor's
 * animated body for a ragdoll and runs the actions that had to wait for an animation. Setup hands
 * OnUnlock to the animator, which calls it with the actor as user data; OnUnlock then passes
 * control to RunActionQueue. That loop takes actions from an eight-place ring until it is empty, a
 * new event holds the animator's lock or the stop mark is set. ResumeQueuedActions enters the same
 * loop after a change of posture. The ragdoll is owned by m_pRagdoll, and m_pRagdollObject is a
 * second, typed pointer to it, so both must change together.
 */
#include "Game/actors/BaseCombatActor.h"

#include "Base/Log.h"
#include "Game/actors/ActorScript.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/entity/LevelServices.h"
#include "Physics/Ragdoll.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <cstring>
#include <memory>

namespace Vask {

// The "Actor" table of the scripts.
BaseCombatActorModule g_BaseCombatActorModule;

BaseEntity* CreateActorObject(int32_t classId)
{
    return classId == BaseCombatActor::CLASS_ID ? new BaseCombatActor() : nullptr;
}

// Weapons and bullets name hit kinds, flags and head by the same numbers;
// the link passes them on as they are.
static_assert(HIT_KIND_BULLET == static_cast<int32_t>(HIT_BULLET) &&
              HIT_KIND_EXPLOSION == static_cast<int32_t>(HIT_EXPLOSION));
static_assert(HIT_FLAG_SNIPER == static_cast<uint32_t>(HIT_SNIPER) &&
              HIT_FLAG_PLAYER == static_cast<uint32_t>(HIT_BY_PLAYER));
static_assert(BODY_PART_HEAD == TAG_HEAD);

namespace {

BaseActor* AsActor(BaseEntity* entity)
{
    // The class id takes the place of a checked cast: the constructor sets it, so an entity that
    // passes may also be cast to BaseCombatActor, as the link methods below do. Null and entities
    // of another class give null.
    return entity && entity->GetClassId() == BaseCombatActor::CLASS_ID ? static_cast<BaseActor*>(entity) : nullptr;
}

// The height of a prone actor's eyes over its place, and with the player's
// aiming view on.
constexpr float PRONE_EYE_HEIGHT = 6.0f;
constexpr float PRONE_AIMING_EYE_HEIGHT = 10.0f;

// What weapons, bullets and explosions ask of the combat actors.
class CombatActorLink final : public ActorCombatLink {
public:
    bool GetAim(BaseEntity* actor, Vec3* origin, Vec3* direction) override
    {
        if (!AsActor(actor))
            return false;
        static_cast<BaseCombatActor*>(actor)->AimShot(origin, direction);
        return true;
    }
    uint32_t GetBodyPart(BaseEntity* actor, const Vec3& point) override
    {
        return AsActor(actor) ? static_cast<BaseCombatActor*>(actor)->GetBodyPartAt(point) : 0;
    }
    // typeNation holds the nation in its upper 16 bits and the type in its lower 16. With own
    // 0x20001 and other 0x20005 both nations are 0x20000, so the two are friends unless 5 is the
    // civilian type. A nation of 0 matches nobody, not even another 0. Only the target's type is
    // tested, so swapping the two actors can change the answer.
    bool IsFriend(BaseEntity* shooter, BaseEntity* target) override
    {
        const BaseActor* a = AsActor(shooter);
        const BaseActor* b = AsActor(target);
        if (!a || !b || !a->GetActorTemplate() || !b->GetActorTemplate())
            return false;
        // A soldier of the shooter's own nation.
        const int32_t own = a->GetActorTemplate()->m_Properties.typeNation;
        const int32_t other = b->GetActorTemplate()->m_Properties.typeNation;
        return (other & 0xFFFF) != ACTOR_TYPE_CIVILIAN && (own & ~0xFFFF) != 0 && (own & ~0xFFFF) == (other & ~0xFFFF);
    }
    bool IsDead(BaseEntity* actor) override
    {
        const BaseActor* a = AsActor(actor);
        return a && (a->GetStateFlags() & ACTOR_KILLED);
    }
    // On false the eye is left as the caller had it, so the result must be checked before the
    // point is used.
    bool GetProneEye(BaseEntity* actor, Vec3* eye) override
    {
        if (!AsActor(actor))
            return false;
        auto* combat = static_cast<BaseCombatActor*>(actor);
        if (combat->GetPosture() != POSTURE_PRONE)
            return false;
        const bool aiming = (combat->GetActionFlags() & ACTION_FLAG_AIMING_VIEW) != 0;
        *eye = combat->GetModelNode().GetWorldPosition() +
               Vec3{0.0f, aiming ? PRONE_AIMING_EYE_HEIGHT : PRONE_EYE_HEIGHT, 0.0f};
        return true;
    }
    // True only for the hit that kills. An actor already dead is refused before the damage is
    // passed on, and one that survives the hit also gives false, so a kill is reported once.
    bool ReceiveHit(BaseEntity* actor, const ActorHit& hit) override
    {
        BaseActor* a = AsActor(actor);
        if (!a || (a->GetStateFlags() & ACTOR_KILLED))
            return false;
        a->ReceiveHit(hit.bodyPart, static_cast<uint32_t>(hit.kind), hit.damage, hit.force, &hit.direction, &hit.point,
                      static_cast<int32_t>(hit.flags));
        return (a->GetStateFlags() & ACTOR_KILLED) != 0;
    }
};

// The link has no fields of its own, so one object serves all actors; each call names the actor it
// is about.
CombatActorLink s_CombatActorLink;

}  // namespace

ActorCombatLink* GetCombatActorLink()
{
    return &s_CombatActorLink;
}

// Copies the bits instead of converting the number, so fractions survive the trip through an
// integer argument: 1.0f becomes 0x3F800000, not 1. Going through uint32_t keeps the upper half
// zero where intptr_t has 64 bits.
intptr_t FloatToAction(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return static_cast<intptr_t>(bits);
}

float ActionToFloat(intptr_t value)
{
    // Drops everything above the low 32 bits, which are the ones FloatToAction filled.
    const auto bits = static_cast<uint32_t>(value);
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

BaseCombatActor::BaseCombatActor()
{
    m_iClassId = CLASS_ID;
}

BaseCombatActor::~BaseCombatActor()
{
    // The ragdoll object is the base actor's ragdoll; the base lets it go.
    m_pRagdollObject = nullptr;
}

bool BaseCombatActor::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate)
{
    if (!BaseActor::Setup(level, params, objectTemplate))
        return false;
    // Taken once the base setup has succeeded and before a pack is applied, so the mask shows the
    // model's nodes as the base setup left them.
    m_Clothes.m_dwSavedMeshMask = m_ModelNode.m_Model.GetEnabledNodes();
    // The animator gives this pointer back as a void pointer, and OnUnlock casts it straight to
    // BaseCombatActor, so exactly this type must be passed here.
    m_Animator.SetUnlockCallback(OnUnlock, this);
    // The record's pack arms the actor; a pack the level has not read yet
    // is tried again on the first update.
    if (const CustomParams* custom = params->customParams) {
        const char* pack = custom->GetText("EquipmentPack");
        int32_t activeWeapon = 0;
        custom->GetInt("ActiveWeapon", &activeWeapon);
        if (pack && *pack) {
            if (Services().FindEquipmentPack(pack)) {
                ApplyPackFromParams(pack, activeWeapon);
            } else {
                m_sPendingPack = pack;
                m_iPendingActiveWeapon = activeWeapon;
            }
        }
    }
    // The mark is set before the update so that the node counts as changed when Update runs.
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.Update(3);
    return true;
}

// ---------------------------------------------------------------------------
// Ragdoll

RagdollBase* BaseCombatActor::CreateRagdoll()
{
    // A ragdoll read from a save has no model yet: it is set up here.
    const bool restored = m_pRagdollObject && !m_pRagdollModel;
    // Null when the template has no ragdoll, no model is loaded, or a ragdoll is active already. A
    // restored one is let through even when active, because it still has to be set up on the
    // model.
    if (!m_pTemplate || !m_pTemplate->m_bHasRagdoll || (m_pRagdoll && m_pRagdoll->m_bActive && !restored) ||
        !m_ModelNode.m_Model.GetLoadedModel())
        return nullptr;
    // Three cases meet here: with no ragdoll one is made and set up, a restored one is only set
    // up, and an inactive one set up earlier skips the block and is used again as it is.
    if (!m_pRagdoll || restored) {
        m_pRagdollModel = std::make_unique<ModelInstanceRagdollModel>(m_ModelNode.m_Model);
        // A restored ragdoll is the actor's already.
        VASK_DEBUG_ASSERT(!restored || m_pRagdoll.get() == m_pRagdollObject);
        if (!restored) {
            auto made = std::make_unique<Ragdoll>();
            // The plain pointer must be taken before the move, which leaves made empty.
            m_pRagdollObject = made.get();
            m_pRagdoll = std::move(made);
        }
        Ragdoll* ragdoll = m_pRagdollObject;
        if (!ragdoll->Setup(&m_ModelNode, m_pRagdollModel.get(), &m_pTemplate->m_Ragdoll)) {
            // Lets go of the half-made ragdoll, so a later call starts from nothing instead of
            // taking it for one that is ready.
            ReleaseRagdoll();
            return nullptr;
        }
        ragdoll->m_iWorldMask = QUERY_MASK_LEVEL;
    }
    m_dwStateFlags |= ACTOR_BODY_LOCKED;
    // The ragdoll takes the physics slot of the actor's capsule.
    m_ModelNode.SetAttachment(0, m_pRagdoll.get(), true);
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.InvalidateTransform(true);
    ApplyPendingForce();
    return m_pRagdoll.get();
}

bool BaseCombatActor::LoadRagdollState(StreamReader* reader)
{
    if (!m_pRagdoll || !m_pTemplate || !m_ModelNode.m_Model.GetLoadedModel())
        return false;
    auto loaded = std::make_unique<Ragdoll>();
    if (!loaded->Load(reader))
        return false;
    // Set up on a model of its own first: a record of another skeleton is
    // refused before anything of the actor changes.
    {
        ModelInstanceRagdollModel model(m_ModelNode.m_Model);
        if (!loaded->Setup(&m_ModelNode, &model, &m_pTemplate->m_Ragdoll))
            return false;
    }
    ReleaseRagdoll();
    m_pRagdollObject = loaded.get();
    m_pRagdoll = std::move(loaded);
    // An object without a model is what CreateRagdoll takes for a restored ragdoll. It therefore
    // sets the loaded one up again, this time on a model the actor keeps, since the trial model
    // above ended with its block.
    m_pRagdollModel.reset();
    if (CreateRagdoll())
        return true;
    ReleaseRagdoll();
    return false;
}

void BaseCombatActor::DestroyRagdoll()
{
    if (!m_pRagdoll)
        return;
    m_dwStateFlags &= ~0x1100u;
    ReleaseRagdoll();
}

void BaseCombatActor::ReleaseRagdoll()
{
    BaseActor::ReleaseRagdoll();
    // The base has let the ragdoll go, so this pointer would dangle. Left set with no model, it
    // would also make CreateRagdoll believe that a restored ragdoll is waiting.
    m_pRagdollObject = nullptr;
}

// ---------------------------------------------------------------------------
// Action queue

bool BaseCombatActor::QueueAction(int32_t kind, intptr_t a, intptr_t b)
{
    if (m_iActionQueueCount >= ACTION_QUEUE_SIZE)
        return false;
    // The first free place lies count steps after the head and wraps round: with head 6 and 3
    // waiting it is (6 + 3) % 8 = 1. The check above keeps a full ring from overwriting its oldest
    // action.
    QueuedAction& action = m_aActionQueue[(m_iActionQueueHead + m_iActionQueueCount) % ACTION_QUEUE_SIZE];
    action.kind = kind;
    action.a = a;
    action.b = b;
    ++m_iActionQueueCount;
    return true;
}

bool BaseCombatActor::QueueActionUnlock(bool clear)
{
    return QueueAction(ACTION_INPUT_LOCK, clear ? 1 : 0, 0);
}

// Does nothing unless actions wait for a posture change. The mark is cleared before the queue
// runs, so a second call has no effect until something sets it again. The body lock is lifted in
// both cases, while ACTOR_IN_ACTION goes only when the clear mark asks for it.
void BaseCombatActor::ResumeQueuedActions()
{
    if (!(m_dwActionFlags & ACTION_FLAG_QUEUED_FOR_POSTURE))
        return;
    m_dwActionFlags &= ~ACTION_FLAG_QUEUED_FOR_POSTURE;
    if (m_dwActionFlags & ACTION_FLAG_CLEAR_POSTURE_MARKS) {
        m_dwActionFlags &= ~ACTION_FLAG_CLEAR_POSTURE_MARKS;
        m_dwStateFlags &= ~(ACTOR_BODY_LOCKED | ACTOR_IN_ACTION);
    } else {
        m_dwStateFlags &= ~ACTOR_BODY_LOCKED;
    }
    RunActionQueue(-1);
}

void BaseCombatActor::OnUnlock(Animator*, int32_t event, void* user)
{
    auto* actor = static_cast<BaseCombatActor*>(user);
    // A melee move whose animation ended before its last blow (faded under
    // another, as when an idle animation of the actor's ends) strikes no
    // more: the actor is free again rather than busy for good.
    if (event != -1 && actor->Fighting().GetTarget())
        actor->Fighting().Clear();
    actor->RunActionQueue(event);
}

void BaseCombatActor::RunActionQueue(int32_t event)
{
    // The mark is cleared after the call, so it is still set while OnAnimEventEnd runs, and
    // setting it again in there has no lasting effect.
    if (m_dwStateFlags & ACTOR_REPORT_EVENT_END) {
        OnAnimEventEnd(event);
        m_dwStateFlags &= ~ACTOR_REPORT_EVENT_END;
    }
    while (m_iActionQueueCount > 0) {
        // The action is copied and its place freed before it runs, because running it may queue
        // another one. Even when the ring was full, that one then finds a place, and writing it
        // cannot change the action in progress.
        const QueuedAction action = m_aActionQueue[m_iActionQueueHead];
        m_iActionQueueHead = (m_iActionQueueHead + 1) % ACTION_QUEUE_SIZE;
        --m_iActionQueueCount;
        switch (action.kind) {
        case ACTION_SELECT_WEAPON: {
            // The body lock is lifted just for the call and put back if it was set before. If it
            // was not, a lock that SelectWeapon sets itself stays.
            const bool locked = (m_dwStateFlags & ACTOR_BODY_LOCKED) != 0;
            m_dwStateFlags &= ~ACTOR_BODY_LOCKED;
            SelectWeapon(static_cast<int32_t>(action.a), static_cast<int32_t>(action.b));
            if (locked)
                m_dwStateFlags |= ACTOR_BODY_LOCKED;
            break;
        }
        case ACTION_HOLSTER:
            HolsterWeapon();
            break;
        case ACTION_END_FIRE:
            FinishFiring();
            break;
        case ACTION_STOP_FIRE:
            m_bStopFirePending = false;
            EndFiring();
            break;
        case ACTION_BOLT_RELOAD:
            PlayBoltReload();
            break;
        case ACTION_SET_READY:
            m_bReadyToFire = action.a != 0;
            if (m_dwActionFlags & ACTION_FLAG_REPORT_READY)
                TellController(0x1009, action.a);
            break;
        // A nonzero argument releases the input and zero locks it, matching the clear argument of
        // QueueActionUnlock.
        case ACTION_INPUT_LOCK:
            if (action.a != 0)
                m_dwStateFlags &= ~ACTOR_INPUT_LOCKED;
            else
                m_dwStateFlags |= ACTOR_INPUT_LOCKED;
            break;
        case ACTION_CONTROLLER_EVENT:
            TellController(0x2000, action.a);
            break;
        case ACTION_CONTROLLER_EVENT_CODE:
            if (m_pController)
                m_pController->OnEvent(static_cast<uint32_t>(action.a), reinterpret_cast<intptr_t>(this), action.b);
            break;
        case ACTION_HEAD_HIT_FLAG:
            if (action.a != 0)
                m_dwStateFlags &= ~ACTOR_HEAD_HIT;
            else
                m_dwStateFlags |= ACTOR_HEAD_HIT;
            break;
        // Nonzero sets the mark here, the other way round from the input lock and the head hit
        // flag.
        case ACTION_THROW_PENDING:
            if (action.a != 0)
                m_dwActionFlags |= ACTION_FLAG_THROW_PENDING;
            else
                m_dwActionFlags &= ~ACTION_FLAG_THROW_PENDING;
            break;
        // The second argument tells what the first one points to: an Equipment when nonzero, a
        // BaseActor when zero. Whoever queues the action must keep the two in step, as the cast
        // checks nothing.
        case ACTION_CLOTHES:
            if (action.b != 0)
                m_Clothes.PutOnClothes(reinterpret_cast<Equipment*>(action.a));
            else
                m_Clothes.TakeClothes(reinterpret_cast<BaseActor*>(action.a));
            break;
        case ACTION_PLACE_ITEM:
            m_HandWork.FinishPlaceItem(reinterpret_cast<BaseItem*>(action.a));
            break;
        case ACTION_SETUP_MINE:
            m_HandWork.SetupMine(reinterpret_cast<BaseItem*>(action.a));
            break;
        case ACTION_SETUP_DYNAMITE:
            m_HandWork.SetupDynamite(static_cast<int32_t>(action.a), ActionToFloat(action.b));
            break;
        case ACTION_THROW_FROM_SLOT:
            m_HandWork.ThrowFromSlot(static_cast<int32_t>(action.a), ActionToFloat(action.b));
            break;
        case ACTION_THROW_EQUIPMENT_FROM_SLOT:
            m_HandWork.ThrowEquipmentFromSlot(static_cast<int32_t>(action.a), ActionToFloat(action.b));
            break;
        case ACTION_THROW_EQUIPMENT:
            // The item may be gone by the time its turn comes, so the pointer is looked up before
            // it is used; for a dead one the action is dropped and the queue goes on.
            if (IsLiveEntity(reinterpret_cast<void*>(action.a)))
                m_HandWork.ThrowEquipment(reinterpret_cast<BaseItem*>(action.a), ActionToFloat(action.b));
            break;
        case ACTION_PICKUP_BODY:
            PickupBody(reinterpret_cast<BaseActor*>(action.a));
            break;
        case ACTION_WIRE_CUT:
            m_HandWork.StartWireCut(reinterpret_cast<void*>(action.a), action.b != 0);
            break;
        case ACTION_BOOBY_TRAP:
            if (IsLiveEntity(reinterpret_cast<void*>(action.a)))
                m_HandWork.SetBoobyTrap(reinterpret_cast<BaseEntity*>(action.a));
            break;
        case ACTION_LOCK_PICK:
            m_dwActionFlags &= ~ACTION_FLAG_LOCK_PICK_QUEUED;
            m_HandWork.StartLockPick();
            break;
        case ACTION_CHLOROFORM:
            UseChloroform(reinterpret_cast<BaseActor*>(action.a));
            break;
        case ACTION_USE_MEDIKIT:
            // The cancel mark uses up one waiting medikit action: it is cleared and nothing is
            // used, so the next such action works again.
            if (m_dwActionFlags & ACTION_FLAG_MEDIKIT_CANCELLED)
                m_dwActionFlags &= ~ACTION_FLAG_MEDIKIT_CANCELLED;
            else
                m_HandWork.UseMedikit();
            break;
        case ACTION_FINISH_MEDIKIT:
            m_HandWork.FinishMedikit();
            break;
        case ACTION_PICKUP_ITEM:
            PickupItem(reinterpret_cast<BaseItem*>(action.a), action.b != 0);
            break;
        case ACTION_FIGHT:
            // The target may have left the level while the move waited.
            if (IsLiveEntity(reinterpret_cast<void*>(action.a)))
                Fight(reinterpret_cast<BaseActor*>(action.a), reinterpret_cast<const FightMove*>(action.b));
            // The input is locked only if the ring accepted the action that unlocks it; otherwise
            // nothing queued here would release it. When no event started, for instance because
            // the target is gone, the loop goes on and reaches that unlock in the same run.
            if (QueueActionUnlock(true))
                m_dwStateFlags |= ACTOR_INPUT_LOCKED;
            break;
        case ACTION_KNIFE_KILL:
            CloseKill(reinterpret_cast<BaseActor*>(action.a));
            if (QueueActionUnlock(true))
                m_dwStateFlags |= ACTOR_INPUT_LOCKED;
            break;
        case ACTION_UNLOCK_BODY:
            m_dwStateFlags &= ~(ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED);
            break;
        default:
            // Weapons, items, bodies, clothes, throws and close kills run
            // their actions once their classes exist.
            break;
        }
        // -1 means no event holds the animator. Any other value means an event is running, so the
        // rest waits for the next unlock: a holster followed by a weapon choice stops here after
        // the holster, and the choice runs when its event ends.
        if (m_Animator.GetEventLock() != -1)
            break;
        // Stops the queue once, after the action that has just run; what is left stays in the ring
        // for the next run. If the event lock ended the loop first, the mark remains set.
        if (m_dwActionFlags & ACTION_FLAG_STOP_QUEUE) {
            m_dwActionFlags &= ~ACTION_FLAG_STOP_QUEUE;
            break;
        }
    }
}

}  // namespace Vask
