// Weapons picked up from the level: a weapon of a slot goes into its slot
// and into the hands, knives, wires, bottles and grenades into the pouches,
// charges and mines into the backpack (an armed one disarmed first). The
// pickup event's PickupWeapon notification takes the weapon.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"

namespace Vask {

namespace {

// Measured from the actor's node up to the weapon. The difference, not the weapon's absolute
// height, picks between the ground and table events.
constexpr float WEAPON_TABLE_HEIGHT = 6.0f;
constexpr uint32_t PICKUP_MARKS = ACTOR_BUSY | ACTOR_INPUT_LOCKED;

// The defaults describe a weapon bound for the inventory, so a case in PickupWeapon that only
// breaks keeps slot -1 and the plain item events.
struct PickupChoice {
    int32_t slot = -1;  // -1: the inventory
    ActorAnimationKey ground = ANIM_EVENT_PICKUP_ITEM_GROUND;
    ActorAnimationKey table = ANIM_EVENT_PICKUP_ITEM_TABLE;
    bool valid = true;
};

}  // namespace

// Starts the pickup and takes nothing yet: the weapon waits in m_pPendingItem until OnAnimNotify
// calls FinishWeaponPickup. True means the event has started or the pickup was queued behind
// another action, false means it was refused.
bool BaseCombatActor::PickupWeapon(BaseCombatWeapon* weapon)
{
    const int32_t weaponClass = weapon->GetWeaponClass();
    PickupChoice choice;
    switch (weaponClass) {
    case WEAPON_PISTOL:
        choice = {WEAPON_SLOT_PISTOL, ANIM_EVENT_PICKUP_PISTOL_GROUND, ANIM_EVENT_PICKUP_PISTOL_TABLE, true};
        break;
    case WEAPON_RIFLE:
    case WEAPON_SNIPER_RIFLE:
        choice = {WEAPON_SLOT_SHOULDER, ANIM_EVENT_PICKUP_RIFLE_GROUND, ANIM_EVENT_PICKUP_RIFLE_TABLE, true};
        break;
    case WEAPON_MACHINE_GUN:
        choice = {WEAPON_SLOT_SHOULDER, ANIM_EVENT_PICKUP_MGUN_GROUND, ANIM_EVENT_PICKUP_MGUN_TABLE, true};
        break;
    case WEAPON_KNIFE:
        choice = {WEAPON_SLOT_KNIFE, ANIM_EVENT_PICKUP_KNIFE_GROUND, ANIM_EVENT_PICKUP_KNIFE_TABLE, true};
        break;
    case WEAPON_FIBER_WIRE:
    case WEAPON_CHLOROFORM:
        // A wire or bottle takes the empty slot if it can. With the slot filled it stays an
        // inventory item, and the pouches are counted only when such a weapon is also in hands.
        if (!m_apWeaponSlots[WEAPON_SLOT_FIBERWIRE]) {
            choice = {WEAPON_SLOT_FIBERWIRE, ANIM_EVENT_PICKUP_KNIFE_GROUND, ANIM_EVENT_PICKUP_KNIFE_TABLE, true};
        } else if (m_pWeaponInHands && (m_pWeaponInHands->GetWeaponClass() == WEAPON_FIBER_WIRE ||
                                        m_pWeaponInHands->GetWeaponClass() == WEAPON_CHLOROFORM)) {
            // Two pouches: one for the wire or bottle in hands, one for this.
            int32_t free = 0;
            for (BaseItem* item : m_Inventory.m_apPouches)
                free += item ? 0 : 1;
            choice.valid = free >= 2;
        }
        break;
    case WEAPON_GRENADE:
    case WEAPON_EXPLOSIVE:
    case WEAPON_MINE:
    case WEAPON_SMOKE_GRENADE:
        break;
    default:
        choice.valid = false;
        break;
    }
    if (!choice.valid)
        return false;
    // With the actor's node at y 100, a weapon at 106 gives 6 >= 6 and plays the table event,
    // while one at 105 plays the ground event.
    const bool table = weapon->GetModelNode().GetWorldPosition().y - m_ModelNode.m_vPosition.y >= WEAPON_TABLE_HEIGHT;
    const uint8_t event = m_pTemplate->GetAnimationId(table ? choice.table : choice.ground);
    // An event lock of -1 means no event is running. A running one refuses the pickup unless the
    // body is locked.
    if (event == ACTOR_INDEX_NONE || (m_Animator.GetEventLock() != -1 && !(m_dwStateFlags & ACTOR_BODY_LOCKED)))
        return false;

    const int32_t slot = choice.slot;
    // Both slots hold one weapon each, and FinishWeaponPickup leaves the new one alone if its slot
    // is still filled, so the old one has to go first.
    if (slot == WEAPON_SLOT_SHOULDER || slot == WEAPON_SLOT_PISTOL) {
        if (m_apWeaponSlots[slot] && m_apWeaponSlots[slot] == m_pWeaponInHands) {
            // The weapon of the slot in hands is thrown away for it.
            BeginDropWeapon();
        } else if (m_apWeaponSlots[slot]) {
            // The slot's weapon is taken into hands first, to be thrown away.
            SelectWeapon(slot, 0);
            QueueAction(ACTION_PICKUP_ITEM, reinterpret_cast<intptr_t>(weapon), 0);
            m_dwStateFlags |= ACTOR_INPUT_LOCKED;
            return true;
        }
    }
    if (m_pWeaponInHands) {
        // The pickup waits for the holster's event; a weapon put away at
        // once (no event) leaves the hands free now.
        HolsterWeapon();
        // Both tests are needed: HolsterWeapon empties the hands as soon as its hide event starts,
        // yet that event still holds the lock and the pickup has to wait for it.
        if (m_pWeaponInHands || m_Animator.GetEventLock() != -1) {
            QueueAction(ACTION_PICKUP_ITEM, reinterpret_cast<intptr_t>(weapon), 0);
            m_dwStateFlags |= PICKUP_MARKS;
            return true;
        }
    }
    if (slot == WEAPON_SLOT_KNIFE && m_apWeaponSlots[WEAPON_SLOT_KNIFE]) {
        // The knife there makes room: into a pouch, else the backpack.
        BaseCombatWeapon* old = m_apWeaponSlots[WEAPON_SLOT_KNIFE];
        const int32_t pouch = m_Inventory.FindFreeItemSlot();
        // A backpack with 8 of 10 used takes an old knife of 2, since 10 <= 10, but not one of 3.
        const bool fits = m_pBackPack && m_pBackPack->GetUsedCapacity() + old->GetCapacity() <=
                                             m_pBackPack->GetCapacity();
        // Refused before the old knife is touched, so it stays in its slot when neither place has
        // room.
        if (pouch < 0 && !fits)
            return false;
        DetachWeapon(old);
        // DetachWeapon does not clear the slot itself. Left filled, it would make
        // FinishWeaponPickup turn the new knife away.
        m_apWeaponSlots[WEAPON_SLOT_KNIFE] = nullptr;
        if (pouch >= 0) {
            m_Inventory.SetItemSlot(pouch, old);
        } else {
            m_pBackPack->AddItem(old);
            old->SetOwner(this);
        }
    }
    // Set before the event is sent because its notification reads both fields. They are taken back
    // if the event does not start.
    m_pPendingItem = weapon;
    m_iPendingSlot = slot;
    m_fSavedValue = static_cast<float>(m_Animator.GetCondition());
    if (!m_Animator.SendEvent(event, true, false, 0, true)) {
        m_pPendingItem = nullptr;
        m_iPendingSlot = -1;
        return false;
    }
    if (slot >= 0)
        m_dwActionFlags |= ACTION_FLAG_WEAPON_PICKUP;
    m_dwStateFlags |= PICKUP_MARKS;
    QueueAction(ACTION_INPUT_LOCK, 1, 0);
    return true;
}

// Runs on the pickup notification. The pending fields are copied and cleared before the first
// return, so a repeated notification finds nothing to take.
void BaseCombatActor::FinishWeaponPickup()
{
    m_dwStateFlags &= ~ACTOR_BUSY;
    m_dwActionFlags &= ~ACTION_FLAG_WEAPON_PICKUP;
    BaseItem* item = m_pPendingItem;
    const int32_t slot = m_iPendingSlot;
    m_pPendingItem = nullptr;
    m_iPendingSlot = -1;
    // The family test is what makes the cast below valid. An actor that went down in the meantime
    // leaves the weapon where it is.
    if (!item || ClassFamily(item->GetClassId()) != FAMILY_WEAPON || (m_dwStateFlags & ACTOR_DOWN))
        return;
    auto* weapon = static_cast<BaseCombatWeapon*>(item);
    const int32_t weaponClass = weapon->GetWeaponClass();
    bool taken = false;
    if (slot < 0) {
        const bool charge = weaponClass == WEAPON_EXPLOSIVE || weaponClass == WEAPON_MINE;
        const bool pouchable = weaponClass == WEAPON_KNIFE || weaponClass == WEAPON_FIBER_WIRE ||
                               weaponClass == WEAPON_GRENADE || weaponClass == WEAPON_SMOKE_GRENADE ||
                               weaponClass == WEAPON_CHLOROFORM;
        if (!charge && !pouchable)
            return;
        // Disarming comes before the charge leaves the world and is stored.
        if (charge && weapon->IsArmed())
            Services().DisarmCharge(weapon);
        if (weapon->IsInWorld())
            weapon->TakeOutOfWorld();
        // Charges get -1 here and so go straight to the backpack branch. The others use it only
        // when no pouch is free.
        const int32_t pouch = pouchable ? m_Inventory.FindFreeItemSlot() : -1;
        if (pouch >= 0) {
            weapon->SetOwner(this);
            taken = m_Inventory.SetItemSlot(pouch, weapon);
        } else if (m_pBackPack) {
            taken = m_pBackPack->AddItem(weapon);
            if (taken)
                weapon->SetOwner(this);
        }
    } else {
        // The slot is tested again because it may have been filled since the event started.
        if (GetSlotAttachPoint(slot) < 0 || m_apWeaponSlots[slot])
            return;
        taken = PutWeaponIntoSlot(slot, weapon);
        if (taken) {
            TakeIntoHands(slot);
            // PutWeaponIntoSlot may have hidden the model for carrying. In hands it is shown,
            // except for chloroform, which stays hidden.
            weapon->GetModelNode().SetHidden(weaponClass == WEAPON_CHLOROFORM);
            // Without a standby event in the weapon's group the torso twist starts at once, as it
            // does in SelectWeapon and DrawWeaponAtOnce.
            if ((slot == WEAPON_SLOT_SHOULDER || slot == WEAPON_SLOT_PISTOL) && m_iHandsGroup >= 0 &&
                m_pTemplate->GetWeaponEntry(static_cast<ActorWeaponGroup>(m_iHandsGroup), WEAPON_STANDBY) ==
                    ACTOR_INDEX_NONE)
                m_dwStateFlags |= ACTOR_TORSO_TWIST;
        }
    }
    if (taken && (weapon->GetItemFlags() & ITEM_NOTIFY_PICKUP))
        weapon->NotifyPickup(this);
}

}  // namespace Vask
