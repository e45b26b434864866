// The combat actor's throws: a grenade from a pouch (taken into the hand by
// the throw event, shown at its ShowGrenade notification and let go at its
// Throw_Bomb notification along the aim) and the knife in hands.
#include "Base/Log.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace Vask {

namespace {

// A throw's aim: a ray this long against the level and the objects.
constexpr float THROW_AIM_RANGE = 1000.0f;
// Passed to RayTest by FindAimTarget together with the range, so it limits what an aim ray can
// strike.
constexpr uint32_t THROW_AIM_MASK = 3;
// A thrown item's collision category (10241 when it must not wake sensors).
constexpr uint32_t THROWN_CATEGORY = 10243;
// The value is THROWN_CATEGORY without the bit worth 2. CancelPendingThrow gives it to an item
// that is put down by a broken-off throw, while released throws get the full category.
constexpr uint32_t THROWN_QUIET_CATEGORY = 10241;
// Speeds of a thrown grenade and knife, scaled by the strength; the
// grenade's extra lift.
constexpr float GRENADE_THROW_SPEED = 150.0f;
// Added straight up after the aimed speed is worked out. A level throw at strength 0.5 gets 0.5 *
// 150 = 75 along the aim and 0.5 * 250 = 125 upwards.
constexpr float GRENADE_THROW_LIFT = 250.0f;
constexpr float KNIFE_THROW_SPEED = 400.0f;
// Code sent through TellController once the knife has left the hands; its argument is 0, so the
// knife itself is not passed along.
constexpr uint32_t CONTROLLER_KNIFE_THROWN = 0x1008;
// Throws weaker than this are refused.
constexpr float LEAST_THROW_STRENGTH = 0.1f;

// An equipment throw: its speed, slowed for far targets (a stone more);
// its spin; how far the strike of a thrown stone is heard.
constexpr float EQUIPMENT_THROW_SPEED = 300.0f;
// Distance from the release point to the aimed point beyond which the speed is cut. At full
// strength 300 becomes 300 * 0.65 = 195, or 300 * 0.5 = 150 for an item with EQUIPMENT_FLAG_400;
// at exactly 150 units nothing is slowed.
constexpr float EQUIPMENT_FAR_THROW = 150.0f;
constexpr float EQUIPMENT_FAR_SLOWING = 0.65f;
constexpr float STONE_FAR_SLOWING = 0.5f;
// Code sent through TellController when thrown equipment has been released; the argument is the
// item's pointer cast to an integer.
constexpr uint32_t CONTROLLER_EQUIPMENT_THROWN = 0x1010;
// Without a hand the thrown item leaves this high above the feet.
constexpr float THROW_HAND_HEIGHT = 14.0f;

// Compares the whole class id, family and class together, so a weapon or another kind of equipment
// gives null. Null input is accepted, which lets callers pass an empty pouch or an empty pending
// item directly.
Equipment* AsThrowableEquipment(BaseItem* item)
{
    return item && item->GetClassId() == MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_TE) ? static_cast<Equipment*>(item)
                                                                                           : nullptr;
}

// The family is tested before the cast, because GetWeaponClass may be asked of a weapon only. Of
// the weapons, grenades and smoke grenades pass; a knife gives null here and goes through
// StartKnifeThrow and ThrowKnife instead.
BaseCombatWeapon* AsThrowable(BaseItem* item)
{
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_WEAPON)
        return nullptr;
    auto* weapon = static_cast<BaseCombatWeapon*>(item);
    const int32_t weaponClass = weapon->GetWeaponClass();
    return weaponClass == WEAPON_GRENADE || weaponClass == WEAPON_SMOKE_GRENADE ? weapon : nullptr;
}

}  // namespace

// Gives the point a throw heads for: the first hit of the aim ray, or the ray's far end when
// nothing is hit or there is no world to ask. With the origin at (0, 10, 0) and the direction (0,
// 0, 1), the far end is (0, 10, 1000).
Vec3 CombatHandWork::FindAimTarget()
{
    const Vec3 far = m_Actor.m_vAimOrigin + m_Actor.m_vAimDirection * THROW_AIM_RANGE;
    World* world = m_Actor.Services().GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return far;
    // The actor's own node is taken out of collision for the length of the test, so that a ray
    // starting at the actor does not end on him. An exit added between here and the restoring call
    // would leave him without a mask.
    const uint32_t mask = m_Actor.m_ModelNode.m_dwCategoryMask;
    m_Actor.m_ModelNode.SetCollisionMask(0);
    WorldRayHit hit;
    Vec3 normal{0.0f, 1.0f, 0.0f};
    // The hit record points at this local vector, so it has to live until RayTest returns. The
    // normal is not used afterwards.
    hit.normal = &normal;
    const bool found = query->RayTest(&m_Actor.m_vAimOrigin, &m_Actor.m_vAimDirection, THROW_AIM_RANGE, THROW_AIM_MASK, &hit);
    // A mask that was 0 before the test comes back as 2, not as 0.
    m_Actor.m_ModelNode.SetCollisionMask(mask ? mask : 2);
    return found ? hit.position : far;
}

// Gate shared by the grenade and equipment throws. The template needs both the throw event and the
// notification that releases the item; without the latter an item would be taken into the hand and
// not let go. An event lock of -1 means that no animation event holds the actor. The knife throw
// has its own conditions in StartKnifeThrow.
bool CombatHandWork::CanStartThrow() const
{
    return m_Actor.m_pTemplate && m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_GRENADE) != ACTOR_INDEX_NONE &&
           m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_THROW_GRENADE) != ACTOR_INDEX_NONE &&
           !(m_Actor.m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) &&
           m_Actor.m_Animator.GetEventLock() == -1 && (m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND);
}

// Picks the attach point by the template's flag, not by what the actor holds. The template is read
// without a null test, so one must exist; CanStartThrow has checked that before a grenade or
// equipment throw begins.
int32_t CombatHandWork::GetHandPoint() const
{
    return m_Actor.GetSlotAttachPoint((m_Actor.m_pTemplate->m_Properties.flags & ACTOR_FLAG_GRENADE_ATTACH_KNIFE) ? WEAPON_SLOT_KNIFE : WEAPON_SLOT_PISTOL);
}

// Items with EQUIPMENT_FLAG_400 choose the point by the weapon in hands: the pistol slot's point
// when a pistol is held, else the knife slot's, also with empty hands. Everything else, null
// included, uses GetHandPoint.
int32_t CombatHandWork::GetReleaseHandPoint(const BaseItem* item) const
{
    const bool equipment = item && item->GetClassId() == MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_TE);
    const EquipmentTemplate* t = equipment ? static_cast<const Equipment*>(item)->GetItemTemplate() : nullptr;
    if (!t || !(t->m_dwFlags & EQUIPMENT_FLAG_400))
        return GetHandPoint();
    const bool pistol = m_Actor.m_pWeaponInHands && m_Actor.m_pWeaponInHands->GetWeaponClass() == WEAPON_PISTOL;
    return m_Actor.GetSlotAttachPoint(pistol ? WEAPON_SLOT_PISTOL : WEAPON_SLOT_KNIFE);
}

Vec3 CombatHandWork::GetAttachPointPosition(int32_t point) const
{
    const ModelInstance& model = m_Actor.m_ModelNode.m_Model;
    // A negative point, one past the model's nodes, or a model without world matrices falls back
    // to the actor's own position, so the caller gets a usable place in each case.
    if (point < 0 || point >= model.GetNodeCount() || !model.GetWorldMatrices())
        return m_Actor.m_ModelNode.GetWorldPosition();
    return model.GetWorldMatrices()[point].GetTranslation();
}

// Notes the held weapon twice because two steps consume the notes separately: HideNotedHandTool
// takes m_pHandTool to hide the weapon, ShowNotedWeapon takes m_pActionTarget to bring it back.
// With empty hands or another weapon class, earlier notes stay as they were.
void CombatHandWork::NoteWeaponHiddenForThrow()
{
    if (!m_Actor.m_pWeaponInHands)
        return;
    const int32_t weaponClass = m_Actor.m_pWeaponInHands->GetWeaponClass();
    if (weaponClass != WEAPON_PISTOL && weaponClass != WEAPON_KNIFE && weaponClass != WEAPON_FIBER_WIRE)
        return;
    m_pHandTool = m_Actor.m_pWeaponInHands;
    m_pActionTarget = m_Actor.m_pWeaponInHands;
}

void CombatHandWork::HideNotedHandTool()
{
    // Only a weapon still in one of the slots: one dropped meanwhile (its
    // holder struck down) is left as it lies.
    BaseItem* tool = std::exchange(m_pHandTool, nullptr);
    // The noted pointer is only compared with the slots before it is used, so a weapon that has
    // left them is not touched.
    if (tool && std::find(std::begin(m_Actor.m_apWeaponSlots), std::end(m_Actor.m_apWeaponSlots), tool) != std::end(m_Actor.m_apWeaponSlots))
        tool->GetModelNode().SetHidden(true);
}

void CombatHandWork::ShowNotedWeapon()
{
    // The hiding goes first: both notes can name the same weapon, and a hide still outstanding
    // would otherwise take effect after the weapon had been shown again. Used up here, it is
    // followed by the show, and the weapon ends visible.
    HideNotedHandTool();
    auto* weapon = static_cast<BaseItem*>(std::exchange(m_pActionTarget, nullptr));
    if (weapon && std::find(std::begin(m_Actor.m_apWeaponSlots), std::end(m_Actor.m_apWeaponSlots), weapon) != std::end(m_Actor.m_apWeaponSlots))
        weapon->GetModelNode().SetHidden(false);
}

// Starts the throw of a grenade from a pouch; ReleaseThrow finishes it. False covers both a
// refusal and a throw put off into the action queue, so a caller cannot read it as "nothing will
// happen".
bool CombatHandWork::ThrowFromSlot(int32_t slot, float strength)
{
    BaseCombatWeapon* grenade = AsThrowable(m_Actor.m_Inventory.GetInventoryItem(slot));
    if (!grenade || strength < LEAST_THROW_STRENGTH || !CanStartThrow())
        return false;
    // The hands are freed first: a running shot ends, a raised weapon goes
    // down; the throw waits for either.
    if (m_Actor.m_bFiring)
        m_Actor.EndFiring();
    // The lock is read again because ending the shot may have started an animation of its own;
    // lowering the weapon on top of that is left out.
    if (m_Actor.m_Animator.GetEventLock() == -1 && m_Actor.m_bReadyToFire)
        m_Actor.SetWeaponRaised(false);
    if (m_Actor.m_Animator.GetEventLock() != -1) {
        m_Actor.QueueAction(ACTION_THROW_FROM_SLOT, slot, FloatToAction(strength));
        return false;
    }
    // The pouch and the pending fields are changed only after the animator accepts the event, so a
    // refused event leaves the grenade in its pouch.
    if (!m_Actor.m_Animator.SendEvent(m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_GRENADE), true, false, 0, true))
        return false;
    NoteWeaponHiddenForThrow();
    m_Actor.StartProneWeaponTransition();
    // The flag is set only when the action was queued. CancelPendingThrow goes by this flag to
    // tell that a throw is under way.
    if (m_Actor.QueueAction(ACTION_THROW_PENDING, 0, 0))
        m_Actor.m_dwActionFlags |= ACTION_FLAG_THROW_PENDING;
    m_Actor.m_iPendingSlot = slot;
    m_Actor.m_Inventory.m_apPouches[slot] = nullptr;
    m_Actor.m_pPendingItem = grenade;
    m_Actor.m_fSavedValue = strength;
    // Without a show notification nothing later would put the grenade in the hand, so it is
    // attached at once. This has to follow the setting of m_pPendingItem, which
    // AttachGrenadeToHand reads.
    if (m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_SHOW_GRENADE) == ACTOR_INDEX_NONE)
        AttachGrenadeToHand();
    m_Actor.m_dwStateFlags |= ACTOR_BUSY;
    m_bThrowGiven = false;
    return true;
}

// Ends a shot and lowers a raised weapon, then returns true if no event lock remains. Otherwise
// the throw is queued under the given kind, with a as its item or slot, and the caller must stop
// without changing the item.
bool CombatHandWork::FreeHandsForThrow(int32_t kind, intptr_t a, float strength)
{
    if (m_Actor.m_bFiring)
        m_Actor.EndFiring();
    if (m_Actor.m_Animator.GetEventLock() == -1 && m_Actor.m_bReadyToFire)
        m_Actor.SetWeaponRaised(false);
    if (m_Actor.m_Animator.GetEventLock() == -1)
        return true;
    m_Actor.QueueAction(kind, a, FloatToAction(strength));
    return false;
}

bool CombatHandWork::ThrowEquipment(BaseItem* item, float strength)
{
    Equipment* equipment = AsThrowableEquipment(item);
    if (!equipment || strength < LEAST_THROW_STRENGTH || !CanStartThrow() || m_Actor.m_pPendingItem)
        return false;
    // Queued by the item's pointer, since this item need not lie in a pouch;
    // ThrowEquipmentFromSlot queues the slot number instead.
    if (!FreeHandsForThrow(ACTION_THROW_EQUIPMENT, reinterpret_cast<intptr_t>(item), strength))
        return false;
    return StartEquipmentThrow(equipment, strength);
}

bool CombatHandWork::ThrowEquipmentFromSlot(int32_t slot, float strength)
{
    Equipment* equipment = AsThrowableEquipment(m_Actor.m_Inventory.GetInventoryItem(slot));
    if (!equipment || strength < LEAST_THROW_STRENGTH || !CanStartThrow() || m_Actor.m_pPendingItem)
        return false;
    if (!FreeHandsForThrow(ACTION_THROW_EQUIPMENT_FROM_SLOT, slot, strength))
        return false;
    if (!StartEquipmentThrow(equipment, strength))
        return false;
    // Cleared only once the throw has started; a refused or queued one leaves the item in its
    // pouch.
    m_Actor.m_Inventory.m_apPouches[slot] = nullptr;
    m_Actor.m_iPendingSlot = slot;
    return true;
}

// Common second half of both equipment throws, called once the hands are free. Up to the accepted
// event it changes nothing on the item; after that the item is owned by the actor and pending
// until ReleaseThrow or CancelPendingThrow.
bool CombatHandWork::StartEquipmentThrow(Equipment* item, float strength)
{
    const EquipmentTemplate* t = item->GetItemTemplate();
    const bool stone = t && t->IsStone();
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(stone ? ANIM_EVENT_THROW_STONE : ANIM_EVENT_THROW_GRENADE);
    if (event == ACTOR_INDEX_NONE || !m_Actor.m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    // A stone is thrown with a pistol or a knife in the other hand.
    if (!stone)
        NoteWeaponHiddenForThrow();
    m_Actor.StartProneWeaponTransition();
    if (m_Actor.QueueAction(ACTION_THROW_PENDING, 0, 0))
        m_Actor.m_dwActionFlags |= ACTION_FLAG_THROW_PENDING;
    m_Actor.m_dwActionFlags |= ACTION_FLAG_EQUIPMENT_THROW;
    // An item lying in the level is taken into the hand.
    if (item->IsInWorld())
        item->TakeOutOfWorld();
    item->SetOwner(&m_Actor);
    m_Actor.m_pPendingItem = item;
    m_Actor.m_fSavedValue = strength;
    m_bThrowGiven = false;
    if (!stone && m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_SHOW_GRENADE) == ACTOR_INDEX_NONE)
        AttachGrenadeToHand();
    item->m_bThrownByPlayer = m_Actor.IsPlayer();
    m_Actor.m_dwStateFlags |= ACTOR_BUSY;
    return true;
}

void CombatHandWork::ReleaseEquipmentThrow(Equipment* item)
{
    const EquipmentTemplate* t = item->GetItemTemplate();
    ModelNode& node = item->GetModelNode();
    // It leaves from the hand; a template without one throws from above
    // the feet rather than keep the item in a hand it does not have.
    const int32_t hand = GetReleaseHandPoint(item);
    // Read before the node is detached, and used both as the starting place and as the base of the
    // flight direction.
    const Vec3 from = hand >= 0 ? GetAttachPointPosition(hand)
                                : m_Actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, THROW_HAND_HEIGHT, 0.0f};
    node.Detach();
    node.SetHidden(false);
    const Vec3 target = FindAimTarget();
    // The direction runs from the hand to the aimed point, not parallel to the aim, because the
    // hand is not where the aim starts. The length is taken before normalizing, as the far slowing
    // depends on it.
    Vec3 along = target - from;
    const float length = along.Length();
    float speed = EQUIPMENT_THROW_SPEED;
    if (length > EQUIPMENT_FAR_THROW)
        speed *= t && (t->m_dwFlags & EQUIPMENT_FLAG_400) ? STONE_FAR_SLOWING : EQUIPMENT_FAR_SLOWING;
    along.Normalize();
    const Vec3 velocity = along * (m_Actor.m_fSavedValue * speed);
    // Turned along its flight.
    Quaternion rotation;
    // Flight along -z gives atan2(0, 1) = 0, so the item is not turned; flight along +x gives
    // atan2(-1, 0), a quarter turn of -90 degrees about the up axis. The height of the flight
    // plays no part.
    rotation.FromAxisAngle(std::atan2(-along.x, -along.z), VEC3_UP);
    item->SetOwner(nullptr);
    item->PlaceInWorld(from, &velocity, &rotation, 0);
    item->GetNode()->m_dwCategoryMask = THROWN_CATEGORY;
    item->SetCollisionFilter(true, &m_Actor.m_ModelNode);
    item->EnableCollisionListener(true, 0.0f, true, false);
    item->m_fThrowStrength = m_Actor.m_fSavedValue;
    item->m_bThrown = true;
    // This spin is left out only for a template that gives its own angular values and lacks
    // EQUIPMENT_ANGULAR. At strength 0.5 it is 4 pi about x, pi about y and -3 pi about z; the y
    // part does not depend on the strength.
    if (!t || (t->m_dwFlags & EQUIPMENT_ANGULAR) || !t->m_bAngularGiven) {
        const Vec3 spin{m_Actor.m_fSavedValue * 8.0f * MATH_PI, MATH_PI, m_Actor.m_fSavedValue * 3.0f * -MATH_TWO_PI};
        item->GetPhysics().m_Body.SetAngularVel(spin);
    }
    m_Actor.Services().AddFlyingItem(item);
    m_Actor.TellController(CONTROLLER_EQUIPMENT_THROWN, reinterpret_cast<intptr_t>(item));
}

// Throws a grenade along a path the caller has already worked out. Start and velocity are kept
// until ReleaseThrow, which then skips the aim and the saved strength. Unlike ThrowFromSlot, a
// running shot makes it refuse rather than wait.
bool CombatHandWork::ThrowGrenade(BaseCombatWeapon* grenade, const Vec3& start, const Vec3& velocity, bool /*flag*/)
{
    if (!AsThrowable(grenade) || !CanStartThrow() || m_Actor.m_bFiring || m_Actor.m_pPendingItem)
        return false;
    if (!m_Actor.m_Animator.SendEvent(m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_GRENADE), true, false, 0, true))
        return false;
    NoteWeaponHiddenForThrow();
    grenade->TakeOutOfWorld();
    grenade->SetOwner(&m_Actor);
    // Kept out of sight until AttachGrenadeToHand shows it, at once below or at the template's
    // show notification.
    grenade->GetModelNode().SetHidden(true);
    m_Actor.StartProneWeaponTransition();
    if (m_Actor.QueueAction(ACTION_THROW_PENDING, 0, 0))
        m_Actor.m_dwActionFlags |= ACTION_FLAG_THROW_PENDING;
    m_Actor.m_pPendingItem = grenade;
    m_bThrowGiven = true;
    m_vThrowStart = start;
    m_vThrowVelocity = velocity;
    if (m_Actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_SHOW_GRENADE) == ACTOR_INDEX_NONE)
        AttachGrenadeToHand();
    m_Actor.m_dwStateFlags |= ACTOR_BUSY;
    return true;
}

void CombatHandWork::AttachGrenadeToHand()
{
    const int32_t hand = GetHandPoint();
    if ((m_Actor.m_dwStateFlags & ACTOR_DOWN) || !m_Actor.m_pPendingItem || hand < 0)
        return;
    if (!m_Actor.m_pPendingItem->GetModelNode().m_Model.GetLoadedModel())
        m_Actor.m_pPendingItem->CreateModel(0);
    const Equipment* equipment = AsThrowableEquipment(m_Actor.m_pPendingItem);
    const EquipmentTemplate* t = equipment ? equipment->GetItemTemplate() : nullptr;
    // Grenades are shown; equipment stays hidden in the hand unless its template has
    // EQUIPMENT_SHOW_IN_HANDS. ReleaseEquipmentThrow unhides it when it leaves.
    m_Actor.m_pPendingItem->GetModelNode().SetHidden(equipment && !(t && (t->m_dwFlags & EQUIPMENT_SHOW_IN_HANDS)));
    m_Actor.m_ModelNode.Attach(hand, &m_Actor.m_pPendingItem->GetModelNode());
}

// Second half of a grenade or equipment throw: places the pending item in the world with its
// velocity, then clears the pending fields and ACTOR_BUSY, which would otherwise keep
// CanStartThrow refusing.
void CombatHandWork::ReleaseThrow()
{
    if (m_Actor.m_dwStateFlags & ACTOR_DOWN)
        return;
    if (Equipment* equipment = AsThrowableEquipment(m_Actor.m_pPendingItem)) {
        ReleaseEquipmentThrow(equipment);
        m_Actor.m_iPendingSlot = -1;
        m_Actor.m_pPendingItem = nullptr;
        m_Actor.m_dwActionFlags &= ~ACTION_FLAG_EQUIPMENT_THROW;
        m_Actor.m_dwStateFlags &= ~ACTOR_BUSY;
        return;
    }
    auto* grenade = AsThrowable(m_Actor.m_pPendingItem);
    const int32_t hand = GetHandPoint();
    if (!grenade || hand < 0)
        return;
    ModelNode& node = grenade->GetModelNode();
    Vec3 from = GetAttachPointPosition(hand);
    node.Detach();
    node.SetHidden(false);
    Vec3 velocity;
    if (m_bThrowGiven) {
        // A given throw replaces the hand's position too, so the flight matches the path the
        // caller computed.
        from = m_vThrowStart;
        velocity = m_vThrowVelocity;
    } else {
        Vec3 along = FindAimTarget() - from;
        along.Normalize();
        velocity = along * (m_Actor.m_fSavedValue * GRENADE_THROW_SPEED);
        velocity.y += m_Actor.m_fSavedValue * GRENADE_THROW_LIFT;
    }
    grenade->SetOwner(nullptr);
    grenade->PlaceInWorld(from, &velocity, nullptr, 0);
    grenade->GetNode()->m_dwCategoryMask = THROWN_CATEGORY;
    grenade->SetCollisionFilter(true, &m_Actor.m_ModelNode);
    grenade->m_bThrownByPlayer = m_Actor.IsPlayer();
    grenade->m_bHasThrowPosition = true;
    // Stores the final start, which for a given throw is the caller's point and not the hand.
    grenade->m_vThrowPosition = from;
    m_Actor.Services().AI().OnObjectKnown(
        grenade, grenade->GetWeaponClass() == WEAPON_GRENADE ? AI_OBJECT_GRENADE : AI_OBJECT_SMOKE_GRENADE);
    grenade->Arm(m_Actor.IsPlayer());
    m_Actor.Services().AddFlyingItem(grenade);
    m_Actor.m_iPendingSlot = -1;
    m_Actor.m_pPendingItem = nullptr;
    m_bThrowGiven = false;
    m_Actor.m_dwStateFlags &= ~ACTOR_BUSY;
}

void BaseCombatActor::CancelPendingThrow()
{
    // A throw broken off leaves no weapon out of sight in the hand (the
    // noted nodes are a wire cut's own outside a throw).
    if (m_dwActionFlags & ACTION_FLAG_THROW_PENDING)
        m_HandWork.ShowNotedWeapon();
    if (!(m_dwActionFlags & ACTION_FLAG_THROW_PENDING) || !m_pPendingItem ||
        m_pPendingItem->GetModelNode().IsHidden())
        return;
    if (!m_pPendingItem->IsInWorld()) {
        ModelNode& node = m_pPendingItem->GetModelNode();
        // Taken before Detach, while the node still has its parent's placement. An item not
        // attached to anything is put down at the actor's own place.
        const Matrix at = node.GetParentModelNode() ? node.GetWorldMatrix() : m_ModelNode.GetWorldMatrix();
        node.Detach();
        node.SetHidden(false);
        m_pPendingItem->SetOwner(nullptr);
        Quaternion rotation;
        rotation.FromMatrix(at);
        const Vec3 still{0.0f, 0.0f, 0.0f};
        m_pPendingItem->PlaceInWorld(at.GetTranslation(), &still, &rotation, 0);
        m_pPendingItem->GetNode()->m_dwCategoryMask = THROWN_QUIET_CATEGORY;
    }
    m_dwStateFlags &= ~ACTOR_BUSY;
    m_dwActionFlags &= ~ACTION_FLAG_EQUIPMENT_THROW;
    m_pPendingItem = nullptr;
}

// ---------------------------------------------------------------------------
// The knife

bool CombatHandWork::StartKnifeThrow(float strength)
{
    const uint8_t event = m_Actor.m_pTemplate ? m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_KNIFE_THROW) : ACTOR_INDEX_NONE;
    if (m_Actor.m_Animator.GetEventLock() != -1 || !m_Actor.m_pWeaponInHands || m_Actor.m_pWeaponInHands->GetWeaponClass() != WEAPON_KNIFE ||
        event == ACTOR_INDEX_NONE || (m_Actor.m_dwStateFlags2 & ACTOR2_SUSPENDED))
        return false;
    m_Actor.m_fSavedValue = strength;
    m_Actor.StartProneWeaponTransition();
    // The field holds no pouch index here but the animator's condition, read before the event can
    // change it. A refused event and ThrowKnife both set it back to -1.
    m_Actor.m_iPendingSlot = m_Actor.m_Animator.GetCondition();
    if (!m_Actor.m_Animator.SendEvent(event, true, false, 0, true)) {
        m_Actor.m_iPendingSlot = -1;
        m_Actor.EndProneWeaponTransition();
        return false;
    }
    m_Actor.m_dwActionFlags |= ACTION_FLAG_THROW_EVENT;
    m_Actor.m_pWeaponInHands->PlaySound(WEAPON_SOUND_FIRE);
    if (m_Actor.IsPlayer())
        m_Actor.Services().CountKnifeThrow();
    return true;
}

void CombatHandWork::ThrowKnife()
{
    BaseCombatWeapon* knife = m_Actor.m_pWeaponInHands;
    // The attach point only decides whether the throw can go ahead; the start comes from the
    // knife's own node.
    const int32_t point = m_Actor.GetSlotAttachPoint(WEAPON_SLOT_KNIFE);
    if (!knife || knife->GetWeaponClass() != WEAPON_KNIFE || point < 0)
        return;
    // Has to be read before DetachWeapon, while the knife still follows the hand.
    const Vec3 from = knife->GetModelNode().GetWorldPosition();
    Vec3 along = FindAimTarget() - from;
    along.Normalize();
    const Vec3 velocity = along * (m_Actor.m_fSavedValue * KNIFE_THROW_SPEED);
    m_Actor.DetachWeapon(knife);
    m_Actor.m_apWeaponSlots[WEAPON_SLOT_KNIFE] = nullptr;
    knife->PlaceInWorld(from, &velocity, nullptr, 0);
    knife->GetNode()->m_dwCategoryMask = THROWN_CATEGORY;
    knife->SetCollisionFilter(true, &m_Actor.m_ModelNode);
    knife->m_fThrowStrength = m_Actor.m_fSavedValue;
    knife->m_bThrownByPlayer = m_Actor.IsPlayer();
    m_Actor.Services().AI().OnObjectKnown(knife, AI_OBJECT_KNIFE);
    m_Actor.Services().AddFlyingItem(knife);
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_THROW_EVENT;
    // Comes before the pointer is cleared, the same order EmptyHands keeps.
    m_Actor.LetGoOfHandsWeapon();
    m_Actor.m_pWeaponInHands = nullptr;
    m_Actor.m_iHandsGroup = -1;
    m_Actor.m_bReadyToFire = false;
    m_Actor.m_bFiring = false;
    m_Actor.m_iPendingSlot = -1;
    m_Actor.TellController(CONTROLLER_KNIFE_THROWN, 0);
}

}  // namespace Vask
