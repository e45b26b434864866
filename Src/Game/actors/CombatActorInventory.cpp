// What a combat actor carries besides its weapons in hand: the pouches and
// the backpack searched, emptied and counted, what fits in them, and the
// backpack dropped.
#include "Game/actors/CombatActorInventory.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/templates/ItemTemplates.h"

#include <string>

namespace Vask {

namespace {

// Further than this from the actor a dropped backpack falls at the actor.
constexpr float BACKPACK_DROP_REACH = 20.0f;
// Height above the actor at which the backpack appears when its own place is too far off.
constexpr float BACKPACK_DROP_RAISE = 14.0f;

// A classId of 0 accepts each class of the family, but the unique id must match in every case,
// even when it is 0.
bool CarriedItemMatches(const BaseItem* item, int32_t family, int32_t classId, uint32_t uniqueId)
{
    return item && ClassFamily(item->GetClassId()) == family && (classId == 0 || item->GetClassId() == classId) &&
           item->GetUniqueId() == uniqueId;
}

int32_t EquipmentClassOf(const BaseItem* item)
{
    // The class sits in the upper 16 bits: 0x434D4551 yields 0x434D. The unsigned cast makes the
    // shift fill with zeros, so an id with its top bit set does not turn negative.
    return static_cast<int32_t>(static_cast<uint32_t>(item->GetClassId()) >> 16);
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

// The flag is set for every actor, while the handlers run for the player alone and only if some
// are registered. They receive the actor's pointer, or 0 when withActor is false.
void CombatInventory::NoteChanged(bool withActor)
{
    m_Actor.m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    LevelServices& level = m_Actor.Services();
    if (m_Actor.IsPlayer() && level.HasActionHandler(AH_PLAYER_INVENTORY))
        level.FireActionHandlers(AH_PLAYER_INVENTORY, withActor ? reinterpret_cast<intptr_t>(&m_Actor) : 0, 0);
}

// ---------------------------------------------------------------------------
// The pouches

bool CombatInventory::SetItemSlot(int32_t index, BaseItem* item)
{
    if (index < 0 || index >= INVENTORY_SLOTS)
        return false;
    // The former item is overwritten without being released or destroyed, so the caller must deal
    // with it. Passing null empties the pouch.
    m_apPouches[index] = item;
    NoteChanged(true);
    return true;
}

int32_t CombatInventory::FindFreeItemSlot() const
{
    // The lowest free index wins; -1 means all pouches are taken.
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

// Prefers a full magazine, and failing that the fullest one. With a capacity of 30, pouches of 5,
// 30 and 12 rounds return index 1 at once; 5, 12 and 12 also return index 1, since a tie keeps the
// earlier. Empty magazines are passed over, and -1 means none is usable.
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
    // Empty magazines are left out, so a result above 0 agrees with FindMagazineFor finding one.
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

// Adds up the backpack, the pouches and the weapon slots. An item held as m_pHandsItem is not part
// of the sum.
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

bool CombatInventory::HasFiberWire() const
{
    // The slot is tested through the class and not by being occupied, because chloroform can sit
    // in it too.
    if (IsWeaponOfClass(m_Actor.m_apWeaponSlots[WEAPON_SLOT_FIBERWIRE], WEAPON_FIBER_WIRE))
        return true;
    for (const BaseItem* item : m_apPouches)
        if (IsWeaponOfClass(item, WEAPON_FIBER_WIRE))
            return true;
    return false;
}

bool CombatInventory::HasChloroform(bool needDose) const
{
    // The class test comes first, so the cast to a weapon is reached only for chloroform. When a
    // dose is needed, an empty bottle does not count.
    const auto usable = [needDose](const BaseItem* item) {
        return IsWeaponOfClass(item, WEAPON_CHLOROFORM) &&
               (!needDose || static_cast<const BaseCombatWeapon*>(item)->m_iDoses >= 1);
    };
    if (usable(m_Actor.m_apWeaponSlots[WEAPON_SLOT_FIBERWIRE]))
        return true;
    for (const BaseItem* item : m_apPouches)
        if (usable(item))
            return true;
    return false;
}

// Needs a non-null item once there is a backpack. An exact fit is accepted: with capacity 100 and
// 80 used, an item of 20 goes in and one of 21 does not.
bool CombatInventory::FitsInBackPack(const BaseItem* item) const
{
    const BaseItemContainer* backpack = m_Actor.m_pBackPack;
    return backpack && backpack->GetCapacity() >= backpack->GetUsedCapacity() + item->GetCapacity();
}

bool CombatInventory::IsTooHeavy(const BaseItem* item) const
{
    const ActorTemplate* t = m_Actor.m_pTemplate;
    // Reaching the limit exactly is allowed: with a maximum of 50 and 45 carried, 5 more passes
    // and 6 is too heavy. An actor without a template has no limit.
    return t && item && GetCarriedWeight() + item->GetWeight() > t->m_Properties.weightMax;
}

// Answers from the present state and changes nothing. The order matters: hands items are decided
// before weight and room, then weight rules out the rest, and only then does each family look for
// its own place.
bool CombatInventory::CanPickupItem(const BaseItem* item) const
{
    if (!item)
        return false;
    const int32_t family = ClassFamily(item->GetClassId());
    // A hands item needs only its pickup event.
    if (item->GetClassId() == MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_CM)) {
        const auto* t = static_cast<const EquipmentTemplate*>(item->GetTemplate());
        // A hands item goes to neither pouch nor backpack. One without a pickup animation falls
        // through and is judged like other equipment.
        if (t && !t->m_sPickupAnim.IsEmpty()) {
            const AnimationStateMachine* machine = m_Actor.m_Animator.GetDefinition();
            return machine && machine->FindEvent(("Pickup_" + std::string(t->m_sPickupAnim.c_str())).c_str()) >= 0;
        }
    }
    if (IsTooHeavy(item))
        return false;
    const bool pouchFree = FindFreeItemSlot() >= 0;
    switch (family) {
    case FAMILY_WEAPON:
        switch (static_cast<const BaseCombatWeapon*>(item)->GetWeaponClass()) {
        case WEAPON_PISTOL:
        case WEAPON_RIFLE:
        case WEAPON_MACHINE_GUN:
        case WEAPON_SNIPER_RIFLE:
            // For these classes the weight test already passed is enough; occupied slots are not
            // looked at.
            return true;
        case WEAPON_KNIFE:
            // A second knife needs a free pouch.
            return !m_Actor.m_apWeaponSlots[WEAPON_SLOT_KNIFE] || pouchFree;
        case WEAPON_FIBER_WIRE:
        case WEAPON_GRENADE:
        case WEAPON_SMOKE_GRENADE:
        case WEAPON_CHLOROFORM:
            return pouchFree;
        case WEAPON_EXPLOSIVE:
        case WEAPON_MINE:
            // Explosives and mines go into the backpack alone, so without one they are refused
            // even if a pouch is free.
            return FitsInBackPack(item);
        default:
            return false;
        }
    case FAMILY_EQUIPMENT: {
        const int32_t equipmentClass = EquipmentClassOf(item);
        const auto* t = static_cast<const EquipmentTemplate*>(item->GetTemplate());
        // This flag bars equipment of class CM from the pouches and leaves it the backpack.
        const bool packOnly = t && (t->m_dwFlags & EQUIPMENT_PACK_ONLY);
        const bool pouched = equipmentClass == EQUIPMENT_CLASS_BN || equipmentClass == EQUIPMENT_CLASS_FT ||
                             equipmentClass == EQUIPMENT_CLASS_LK || equipmentClass == EQUIPMENT_CLASS_MT ||
                             equipmentClass == EQUIPMENT_CLASS_TE || (equipmentClass == EQUIPMENT_CLASS_CM && !packOnly);
        // With the pouches full, pouch equipment is not refused yet but goes on to the backpack
        // test below.
        if (pouched && pouchFree)
            return true;
        if (equipmentClass == EQUIPMENT_CLASS_WF) {
            // One set of clothes in the backpack at most.
            const BaseItemContainer* backpack = m_Actor.m_pBackPack;
            if (!backpack)
                return false;
            for (int32_t i = 0; i < backpack->GetItemCount(); ++i) {
                const BaseItem* packed = backpack->GetItem(i);
                if (ClassFamily(packed->GetClassId()) == FAMILY_EQUIPMENT &&
                    EquipmentClassOf(packed) == EQUIPMENT_CLASS_WF)
                    return false;
            }
        }
        return FitsInBackPack(item);
    }
    case FAMILY_CONTAINER:
        return !m_Actor.m_pBackPack;
    // A magazine may use either place, so it is refused only when both are full.
    case FAMILY_WEAPON_MAGAZINE:
        return pouchFree || FitsInBackPack(item);
    default:
        return false;
    }
}

// Looks through the pouches before the backpack and returns the first match, which stays where it
// is and still belongs to the actor. Weapon slots are not searched.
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

// Destroys one item at most, the first match in the pouches or else in the backpack. The item is
// taken out of its place before it is destroyed, so no pouch or backpack entry is left pointing at
// it.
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

// Destroys slot weapons, pouch items and, on request, the backpack's contents; the backpack itself
// is kept.
void CombatInventory::ClearInventory(bool withBackPack)
{
    bool changed = false;
    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
        BaseCombatWeapon* weapon = m_Actor.m_apWeaponSlots[slot];
        // The weapon in hands is spared, and m_pWeaponInHands therefore stays valid.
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
        // The loop variable is a reference, so this empties the pouch itself. Writing directly
        // instead of through SetItemSlot avoids a separate notice for each item.
        item = nullptr;
        gone->Destroy();
        changed = true;
    }
    if (withBackPack && m_Actor.m_pBackPack && m_Actor.m_pBackPack->GetItemCount() > 0) {
        // Takes the last item each time, and the loop ends because every removal lowers the count.
        while (m_Actor.m_pBackPack->GetItemCount() > 0)
            if (BaseItem* item = m_Actor.m_pBackPack->RemoveItemAt(m_Actor.m_pBackPack->GetItemCount() - 1))
                item->Destroy();
        changed = true;
    }
    // One notice covers the whole clearing, and none is sent if there was nothing to remove.
    if (changed)
        NoteChanged(true);
}

// A weapon in hands is counted through its slot; one that is in no slot, pouch or searched
// backpack is not counted.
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

// Ends the actor's hold on the backpack but does not place it in the world. The caller receives
// it, or null if there was none, and must decide where it goes.
BaseItemContainer* CombatInventory::TakeOffBackPack()
{
    BaseItemContainer* backpack = m_Actor.m_pBackPack;
    if (!backpack)
        return nullptr;
    backpack->GetModelNode().Detach();
    backpack->GetModelNode().SetHidden(false);
    // The owner is cleared only if it is this actor, so another owner's claim is kept.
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
    // Copied before the backpack is taken off, since detaching it from the body would lose the
    // place where it hung.
    const Matrix hanging = m_Actor.m_pBackPack->GetModelNode().GetWorldMatrix();
    BaseItemContainer* backpack = TakeOffBackPack();
    Vec3 at = hanging.GetTranslation();
    const Vec3 self = m_Actor.m_ModelNode.GetWorldPosition();
    // Squares are compared to save a root: at a distance of 25, 625 exceeds 400 and the backpack
    // starts 14 above the actor, while at 15 it falls from where it hung.
    if (DistanceSq(at, self) > BACKPACK_DROP_REACH * BACKPACK_DROP_REACH)
        at = self + Vec3{0.0f, BACKPACK_DROP_RAISE, 0.0f};
    Quaternion rotation;
    rotation.FromMatrix(hanging);
    const Vec3 still{0.0f, 0.0f, 0.0f};
    // A null velocity means that it starts at rest.
    backpack->PlaceInWorld(at, velocity ? velocity : &still, &rotation, 0);
    return true;
}

}  // namespace Vask
