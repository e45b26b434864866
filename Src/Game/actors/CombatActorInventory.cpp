// What a combat actor carries besides its weapons in hand: the pouches and
// the backpack searched, emptied and counted, and the backpack dropped.
#include "Game/actors/CombatActorInventory.h"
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

const BaseCombatWeapon* AsWeapon(const BaseItem* item)
{
    return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON ? static_cast<const BaseCombatWeapon*>(item)
                                                                    : nullptr;
}

const WeaponMagazine* AsMagazine(const BaseItem* item)
{
    return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON_MAGAZINE
               ? static_cast<const WeaponMagazine*>(item)
               : nullptr;
}

}  // namespace

void CombatInventory::NoteChanged(bool withActor)
{
    m_Actor.m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    Level* level = m_Actor.GetLevel();
    if (m_Actor.IsPlayer() && level && level->HasActionHandler(AH_PLAYER_INVENTORY))
        level->FireActionHandlers(AH_PLAYER_INVENTORY, withActor ? reinterpret_cast<intptr_t>(&m_Actor) : 0, 0);
}

// ---------------------------------------------------------------------------
// The pouches

bool CombatInventory::SetItemSlot(int32_t index, BaseItem* item)
{
    if (index < 0 || index >= INVENTORY_SLOTS)
        return false;
    m_apPouches[index] = item;
    NoteChanged(true);
    return true;
}

int32_t CombatInventory::FindFreeItemSlot() const
{
    for (int32_t i = 0; i < INVENTORY_SLOTS; ++i)
        if (!m_apPouches[i])
            return i;
    return -1;
}

BaseItem* CombatInventory::FindItemByClass(int32_t classId) const
{
    for (BaseItem* item : m_apPouches)
        if (item && item->GetClassId() == classId)
            return item;
    return nullptr;
}

int32_t CombatInventory::FindMagazineFor(int32_t magazineKind) const
{
    int32_t best = -1;
    int32_t bestRounds = 0;
    for (int32_t i = 0; i < INVENTORY_SLOTS; ++i) {
        const WeaponMagazine* magazine = AsMagazine(m_apPouches[i]);
        if (!magazine || magazine->GetKind() != magazineKind || magazine->m_wRounds == 0)
            continue;
        if (magazine->m_wRounds == magazine->GetCapacity())
            return i;
        if (magazine->m_wRounds > bestRounds) {
            best = i;
            bestRounds = magazine->m_wRounds;
        }
    }
    return best;
}

int32_t CombatInventory::FindGrenadeSlot() const
{
    for (int32_t i = 0; i < INVENTORY_SLOTS; ++i) {
        const BaseCombatWeapon* weapon = AsWeapon(m_apPouches[i]);
        if (weapon && weapon->GetWeaponClass() == WEAPON_GRENADE)
            return i;
    }
    return -1;
}

int32_t CombatInventory::CountMagazines(int32_t magazineKind) const
{
    int32_t count = 0;
    for (const BaseItem* item : m_apPouches)
        if (const WeaponMagazine* magazine = AsMagazine(item))
            count += magazine->GetKind() == magazineKind && magazine->m_wRounds > 0 ? 1 : 0;
    return count;
}

int32_t CombatInventory::CountRounds(int32_t magazineKind) const
{
    int32_t rounds = 0;
    for (const BaseItem* item : m_apPouches)
        if (const WeaponMagazine* magazine = AsMagazine(item))
            rounds += magazine->GetKind() == magazineKind ? magazine->m_wRounds : 0;
    return rounds;
}

float CombatInventory::GetCarriedWeight() const
{
    const BaseItemContainer* backpack = m_Actor.m_pBackPack;
    float weight = backpack ? backpack->GetWeight() : 0.0f;
    for (const BaseItem* item : m_apPouches)
        weight += item ? item->GetWeight() : 0.0f;
    for (const BaseCombatWeapon* weapon : m_Actor.m_apWeaponSlots)
        weight += weapon ? weapon->GetWeight() : 0.0f;
    return weight;
}

// ---------------------------------------------------------------------------
// The pouches and the backpack together

BaseItem* CombatInventory::FindCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId) const
{
    for (BaseItem* item : m_apPouches)
        if (CarriedItemMatches(item, family, classId, uniqueId))
            return item;
    if (m_Actor.m_pBackPack)
        for (int32_t i = 0; i < m_Actor.m_pBackPack->GetItemCount(); ++i)
            if (CarriedItemMatches(m_Actor.m_pBackPack->GetItem(i), family, classId, uniqueId))
                return m_Actor.m_pBackPack->GetItem(i);
    return nullptr;
}

bool CombatInventory::CarriesItemOfClass(int32_t classId) const
{
    for (const BaseItem* item : m_apPouches)
        if (item && item->GetClassId() == classId)
            return true;
    if (m_Actor.m_pBackPack)
        for (int32_t i = 0; i < m_Actor.m_pBackPack->GetItemCount(); ++i)
            if (m_Actor.m_pBackPack->GetItem(i)->GetClassId() == classId)
                return true;
    return false;
}

bool CombatInventory::DestroyCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId)
{
    BaseItem* found = nullptr;
    for (int32_t i = 0; i < INVENTORY_SLOTS && !found; ++i)
        if (CarriedItemMatches(m_apPouches[i], family, classId, uniqueId)) {
            found = m_apPouches[i];
            SetItemSlot(i, nullptr);
        }
    for (int32_t i = 0; m_Actor.m_pBackPack && !found && i < m_Actor.m_pBackPack->GetItemCount(); ++i)
        if (CarriedItemMatches(m_Actor.m_pBackPack->GetItem(i), family, classId, uniqueId))
            found = m_Actor.m_pBackPack->RemoveItemAt(i);
    if (!found)
        return false;
    found->Destroy();
    return true;
}

void CombatInventory::ClearInventory(bool withBackPack)
{
    bool changed = false;
    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
        BaseCombatWeapon* weapon = m_Actor.m_apWeaponSlots[slot];
        if (!weapon || weapon == m_Actor.m_pWeaponInHands)
            continue;
        m_Actor.TakeWeaponFromSlot(slot);
        weapon->Destroy();
        changed = true;
    }
    for (BaseItem*& item : m_apPouches) {
        if (!item)
            continue;
        BaseItem* gone = item;
        item = nullptr;
        gone->Destroy();
        changed = true;
    }
    if (withBackPack && m_Actor.m_pBackPack && m_Actor.m_pBackPack->GetItemCount() > 0) {
        while (m_Actor.m_pBackPack->GetItemCount() > 0)
            if (BaseItem* item = m_Actor.m_pBackPack->RemoveItemAt(m_Actor.m_pBackPack->GetItemCount() - 1))
                item->Destroy();
        changed = true;
    }
    if (changed)
        NoteChanged(true);
}

int32_t CombatInventory::CountWeaponsOfClass(int32_t weaponClass, bool withBackPack) const
{
    const auto isOfClass = [&](const BaseItem* item) {
        return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON &&
               static_cast<const BaseCombatWeapon*>(item)->GetWeaponClass() == weaponClass;
    };
    int32_t count = 0;
    for (const BaseCombatWeapon* weapon : m_Actor.m_apWeaponSlots)
        count += isOfClass(weapon) ? 1 : 0;
    for (const BaseItem* item : m_apPouches)
        count += isOfClass(item) ? 1 : 0;
    if (withBackPack && m_Actor.m_pBackPack)
        for (int32_t i = 0; i < m_Actor.m_pBackPack->GetItemCount(); ++i)
            count += isOfClass(m_Actor.m_pBackPack->GetItem(i)) ? 1 : 0;
    return count;
}

BaseItemContainer* CombatInventory::TakeOffBackPack()
{
    BaseItemContainer* backpack = m_Actor.m_pBackPack;
    if (!backpack)
        return nullptr;
    backpack->GetModelNode().Detach();
    backpack->GetModelNode().SetHidden(false);
    if (backpack->GetOwner() == &m_Actor)
        backpack->SetOwner(nullptr);
    m_Actor.m_pBackPack = nullptr;
    NoteChanged(false);
    return backpack;
}

bool CombatInventory::DropBackPack(const Vec3* velocity)
{
    if (!m_Actor.m_pBackPack)
        return false;
    const Matrix hanging = m_Actor.m_pBackPack->GetModelNode().GetWorldMatrix();
    BaseItemContainer* backpack = TakeOffBackPack();
    Vec3 at = hanging.GetTranslation();
    const Vec3 self = m_Actor.m_ModelNode.GetWorldPosition();
    if (DistanceSq(at, self) > BACKPACK_DROP_REACH * BACKPACK_DROP_REACH)
        at = self + Vec3{0.0f, BACKPACK_DROP_RAISE, 0.0f};
    Quaternion rotation;
    rotation.FromMatrix(hanging);
    const Vec3 still{0.0f, 0.0f, 0.0f};
    backpack->PlaceInWorld(at, velocity ? velocity : &still, &rotation, 0);
    return true;
}

}  // namespace Vask
