// The combat actor's weapon slots changed from outside the hands' own
// animations: a weapon taken out of the hands (a vehicle takes it), a slot's
// weapon replaced or hung up again, one slot's weapons exchanged with another
// actor (the inventory windows), a knife taken from the pouches or the
// backpack.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/templates/ItemTemplates.h"

#include <string>

namespace Vask {

namespace {

BaseCombatWeapon* AsSlotWeapon(BaseItem* item)
{
    return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON ? static_cast<BaseCombatWeapon*>(item) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The weapon in hands and the slots

void BaseCombatActor::TakeSlotWeaponIntoHands(int32_t slot, BaseCombatWeapon* weapon)
{
    const int32_t before = m_Animator.GetCondition();
    m_pWeaponInHands = weapon;
    m_iHandsGroup = HandsGroupFor(slot, weapon);
    weapon->GetModelNode().SetHidden(false);
    const int32_t hand = GetHandsAttachPoint();
    if (hand >= 0)
        m_ModelNode.Attach(hand, &weapon->GetModelNode());
    const uint8_t condition = HandsEvent(WEAPON_RAISE_COND);
    if (condition != ACTOR_INDEX_NONE && condition != before)
        m_Animator.SetCondition(condition, false);
}

void BaseCombatActor::EmptyHands(bool throwEvent)
{
    LetGoOfHandsWeapon();
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    m_pWeaponInHands = nullptr;
    m_iHandsGroup = -1;
    m_bReadyToFire = false;
    if (!throwEvent || !m_pTemplate)
        return;
    const uint8_t event = m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_WEAPON);
    if (event != ACTOR_INDEX_NONE)
        m_Animator.SendEvent(event, true, false, 0, true);
}

BaseCombatWeapon* BaseCombatActor::RemoveWeaponInHands()
{
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    if (!weapon || (m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return nullptr;
    // A held trigger lets go before the weapon leaves.
    if (m_bFiring)
        FinishFiring();
    const int32_t slot = GetCurrentWeaponSlot();
    EmptyHands(false);
    if (slot >= 0 && m_apWeaponSlots[slot] == weapon)
        m_apWeaponSlots[slot] = nullptr;
    DetachWeapon(weapon);
    const uint8_t event = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_WEAPON) : ACTOR_INDEX_NONE;
    if (event != ACTOR_INDEX_NONE)
        m_Animator.SendEvent(event, true, false, 0, true);
    return weapon;
}

void BaseCombatActor::ReattachSlotWeapon(int32_t slot)
{
    BaseCombatWeapon* weapon = GetSlotWeapon(slot);
    if (!weapon)
        return;
    // The weapon in hands rides the hand when the model has one.
    const int32_t hand = weapon == m_pWeaponInHands ? GetHandsAttachPoint() : -1;
    const int32_t point = hand >= 0 ? hand : GetSlotAttachPoint(slot);
    if (point >= 0)
        m_ModelNode.Attach(point, &weapon->GetModelNode());
}

BaseCombatWeapon* BaseCombatActor::ReplaceSlotWeapon(int32_t slot, BaseCombatWeapon* weapon)
{
    if (slot < 0 || slot >= WEAPON_SLOTS)
        return nullptr;
    BaseCombatWeapon* old = m_apWeaponSlots[slot];
    if (!m_pWeaponInHands || old != m_pWeaponInHands) {
        TakeWeaponFromSlot(slot);
        PutWeaponIntoSlot(slot, weapon);
        return old;
    }
    // The weapon in hands changes: the new one is in hands at once.
    if (m_bFiring)
        FinishFiring();
    m_apWeaponSlots[slot] = nullptr;
    DetachWeapon(old);
    if (!weapon || !PutWeaponIntoSlot(slot, weapon)) {
        EmptyHands(false);
        return old;
    }
    TakeSlotWeaponIntoHands(slot, weapon);
    return old;
}

bool BaseCombatActor::SwapWeaponSlot(BaseCombatActor* other, int32_t slot)
{
    if (!other || other == this || slot < 0 || slot >= WEAPON_SLOTS)
        return false;
    BaseCombatActor* sides[2] = {this, other};
    BaseCombatWeapon* weapons[2] = {m_apWeaponSlots[slot], other->m_apWeaponSlots[slot]};
    if (!weapons[0] && !weapons[1])
        return false;
    // Both slots are emptied first, each side remembering whether its
    // weapon was in its hands; then each takes the other's weapon, into
    // the hands where its own was held.
    bool held[2] = {false, false};
    for (int32_t i = 0; i < 2; ++i) {
        BaseCombatActor& side = *sides[i];
        BaseCombatWeapon* weapon = weapons[i];
        if (!weapon)
            continue;
        held[i] = weapon == side.m_pWeaponInHands;
        if (held[i] && side.m_bFiring)
            side.FinishFiring();
        side.m_apWeaponSlots[slot] = nullptr;
        side.DetachWeapon(weapon);
        if (held[i])
            side.m_pWeaponInHands = nullptr;
    }
    for (int32_t i = 0; i < 2; ++i) {
        BaseCombatActor& side = *sides[i];
        BaseCombatWeapon* received = weapons[1 - i];
        if (received)
            side.PutWeaponIntoSlot(slot, received);
        if (!held[i])
            continue;
        if (received) {
            side.TakeSlotWeaponIntoHands(slot, received);
        } else {
            // The giver's hands are empty now: he lets go as when a weapon
            // is thrown away.
            const uint8_t condition = side.HandsEvent(WEAPON_RAISE_COND);
            if (condition != ACTOR_INDEX_NONE && side.m_Animator.GetCondition() == condition)
                side.m_Animator.ResetCondition();
            side.EmptyHands(true);
        }
    }
    return true;
}

bool BaseCombatActor::TakeKnifeFromInventory()
{
    if (m_apWeaponSlots[WEAPON_SLOT_KNIFE])
        return false;
    for (int32_t i = 0; i < INVENTORY_SLOTS; ++i) {
        BaseCombatWeapon* knife = AsSlotWeapon(m_Inventory.m_apPouches[i]);
        if (knife && knife->GetWeaponClass() == WEAPON_KNIFE) {
            m_Inventory.SetItemSlot(i, nullptr);
            return PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife);
        }
    }
    for (int32_t i = 0; m_pBackPack && i < m_pBackPack->GetItemCount(); ++i) {
        if (IsWeaponOfClass(m_pBackPack->GetItem(i), WEAPON_KNIFE)) {
            auto* knife = static_cast<BaseCombatWeapon*>(m_pBackPack->RemoveItemAt(i));
            m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
            return PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, knife);
        }
    }
    return false;
}

}  // namespace Vask
