// What a combat actor carries besides its weapons in hand: the pouches and
// the backpack searched, emptied and counted, and the backpack dropped.
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"

namespace Vask {

namespace {

// Further than this from the actor a dropped backpack falls at the actor.
constexpr float BACKPACK_DROP_REACH = 20.0f;
constexpr float BACKPACK_DROP_RAISE = 14.0f;

bool CarriedItemMatches(const BaseItem* item, int32_t family, int32_t classId, uint32_t uniqueId)
{
    return item && ClassFamily(item->GetClassId()) == family && (classId == 0 || item->GetClassId() == classId) &&
           item->GetUniqueId() == uniqueId;
}

}  // namespace

BaseItem* BaseCombatActor::FindCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId) const
{
    for (BaseItem* item : m_apInventory)
        if (CarriedItemMatches(item, family, classId, uniqueId))
            return item;
    if (m_pBackPack)
        for (int32_t i = 0; i < m_pBackPack->GetItemCount(); ++i)
            if (CarriedItemMatches(m_pBackPack->GetItem(i), family, classId, uniqueId))
                return m_pBackPack->GetItem(i);
    return nullptr;
}

bool BaseCombatActor::CarriesItemOfClass(int32_t classId) const
{
    for (const BaseItem* item : m_apInventory)
        if (item && item->GetClassId() == classId)
            return true;
    if (m_pBackPack)
        for (int32_t i = 0; i < m_pBackPack->GetItemCount(); ++i)
            if (m_pBackPack->GetItem(i)->GetClassId() == classId)
                return true;
    return false;
}

bool BaseCombatActor::DestroyCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId)
{
    BaseItem* found = nullptr;
    for (int32_t i = 0; i < INVENTORY_SLOTS && !found; ++i)
        if (CarriedItemMatches(m_apInventory[i], family, classId, uniqueId)) {
            found = m_apInventory[i];
            SetItemSlot(i, nullptr);
        }
    for (int32_t i = 0; m_pBackPack && !found && i < m_pBackPack->GetItemCount(); ++i)
        if (CarriedItemMatches(m_pBackPack->GetItem(i), family, classId, uniqueId))
            found = m_pBackPack->RemoveItemAt(i);
    if (!found)
        return false;
    found->Destroy();
    return true;
}

void BaseCombatActor::ClearInventory(bool withBackPack)
{
    bool changed = false;
    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
        BaseCombatWeapon* weapon = m_apWeaponSlots[slot];
        if (!weapon || weapon == m_pWeaponInHands)
            continue;
        TakeWeaponFromSlot(slot);
        weapon->Destroy();
        changed = true;
    }
    for (BaseItem*& item : m_apInventory) {
        if (!item)
            continue;
        BaseItem* gone = item;
        item = nullptr;
        gone->Destroy();
        changed = true;
    }
    if (withBackPack && m_pBackPack && m_pBackPack->GetItemCount() > 0) {
        while (m_pBackPack->GetItemCount() > 0)
            if (BaseItem* item = m_pBackPack->RemoveItemAt(m_pBackPack->GetItemCount() - 1))
                item->Destroy();
        changed = true;
    }
    if (!changed)
        return;
    m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    if (IsPlayer() && m_pLevel && m_pLevel->HasActionHandler(AH_PLAYER_INVENTORY))
        m_pLevel->FireActionHandlers(AH_PLAYER_INVENTORY, reinterpret_cast<intptr_t>(this), 0);
}

int32_t BaseCombatActor::CountWeaponsOfClass(int32_t weaponClass, bool withBackPack) const
{
    const auto isOfClass = [&](const BaseItem* item) {
        return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
               static_cast<const BaseCombatWeapon*>(item)->GetWeaponClass() == weaponClass;
    };
    int32_t count = 0;
    for (const BaseCombatWeapon* weapon : m_apWeaponSlots)
        count += isOfClass(weapon) ? 1 : 0;
    for (const BaseItem* item : m_apInventory)
        count += isOfClass(item) ? 1 : 0;
    if (withBackPack && m_pBackPack)
        for (int32_t i = 0; i < m_pBackPack->GetItemCount(); ++i)
            count += isOfClass(m_pBackPack->GetItem(i)) ? 1 : 0;
    return count;
}

BaseItemContainer* BaseCombatActor::TakeOffBackPack()
{
    BaseItemContainer* backpack = m_pBackPack;
    if (!backpack)
        return nullptr;
    backpack->GetModelNode().Detach();
    backpack->GetModelNode().SetHidden(false);
    if (backpack->GetOwner() == this)
        backpack->SetOwner(nullptr);
    m_pBackPack = nullptr;
    m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    if (IsPlayer() && m_pLevel && m_pLevel->HasActionHandler(AH_PLAYER_INVENTORY))
        m_pLevel->FireActionHandlers(AH_PLAYER_INVENTORY, 0, 0);
    return backpack;
}

bool BaseCombatActor::DropBackPack(const Vec3* velocity)
{
    if (!m_pBackPack)
        return false;
    const Matrix hanging = m_pBackPack->GetModelNode().GetWorldMatrix();
    BaseItemContainer* backpack = TakeOffBackPack();
    Vec3 at = hanging.GetTranslation();
    const Vec3 self = m_ModelNode.GetWorldPosition();
    if (DistanceSq(at, self) > BACKPACK_DROP_REACH * BACKPACK_DROP_REACH)
        at = self + Vec3{0.0f, BACKPACK_DROP_RAISE, 0.0f};
    Quaternion rotation;
    rotation.FromMatrix(hanging);
    const Vec3 still{0.0f, 0.0f, 0.0f};
    backpack->PlaceInWorld(at, velocity ? velocity : &still, &rotation, 0);
    return true;
}

}  // namespace Vask
