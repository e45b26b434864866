#pragma once
// What the combat actor carries besides the weapons of his slots: eighteen
// pouches and the backpack, searched, counted and emptied, and the backpack
// taken off or dropped. A part of the actor, reached with
// `actor.Inventory()`.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class BaseItem;
class BaseItemContainer;

constexpr int32_t INVENTORY_SLOTS = 18;

class CombatInventory {
public:
    explicit CombatInventory(BaseCombatActor& actor) : m_Actor(actor) {}
    CombatInventory(const CombatInventory&) = delete;
    CombatInventory& operator=(const CombatInventory&) = delete;

    // ---- the pouches -----------------------------------------------------------
    BaseItem* GetInventoryItem(int32_t slot) const
    {
        return slot >= 0 && slot < INVENTORY_SLOTS ? m_apPouches[slot] : nullptr;
    }
    // Stores the item (or null) in the pouch; false for an index outside
    // the eighteen. The player's inventory handlers hear of the change.
    bool SetItemSlot(int32_t index, BaseItem* item);
    // The first empty pouch; -1 when all are full.
    int32_t FindFreeItemSlot() const;
    // The first pouch item of the whole class id; null when none.
    BaseItem* FindItemByClass(int32_t classId) const;
    // The pouch of a magazine of the kind that is not empty: the first full
    // one, else the one with the most rounds; -1 when none.
    int32_t FindMagazineFor(int32_t magazineKind) const;
    int32_t FindGrenadeSlot() const;
    // The pouch magazines of the kind that are not empty, and their rounds.
    int32_t CountMagazines(int32_t magazineKind) const;
    int32_t CountRounds(int32_t magazineKind) const;
    // The weight of the backpack, the pouches and the slot weapons.
    float GetCarriedWeight() const;

    // ---- the pouches and the backpack together ---------------------------------
    // The first pouch item, else backpack item, of the family (and of the
    // whole class id, when not 0) with the unique id; null when none.
    BaseItem* FindCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId) const;
    bool CarriesItemOfClass(int32_t classId) const;
    // Destroys the first such item (its pouch emptied, or taken out of the
    // backpack); false when none.
    bool DestroyCarriedItem(int32_t family, int32_t classId, uint32_t uniqueId);
    // Destroys every slot weapon not in hands and every pouch item, and
    // with the backpack its contents; the player's inventory handlers hear
    // of a change.
    void ClearInventory(bool withBackPack);
    // The slot, pouch and (when asked) backpack weapons of the class.
    int32_t CountWeaponsOfClass(int32_t weaponClass, bool withBackPack) const;
    // Lets the backpack fall where it hangs (at the actor, raised by 14,
    // when it hangs further than 20 away) with the velocity; false without
    // one.
    bool DropBackPack(const Vec3* velocity);
    // The backpack taken off the actor (not placed anywhere); null when none.
    BaseItemContainer* TakeOffBackPack();

    // ---- what is carried and what fits --------------------------------------------
    // A fibre wire in slot 3 or a pouch; a chloroform bottle there (with a
    // dose left, when asked).
    bool HasFiberWire() const;
    bool HasChloroform(bool needDose) const;
    // Whether an item lying in the level fits what the actor carries: a
    // hands item needs its pickup event; anything else must keep the
    // carried weight within the template's "WeightMax" and find its slot,
    // a free pouch or room in the backpack.
    bool CanPickupItem(const BaseItem* item) const;
    // The item would bring the carried weight over the template's limit.
    bool IsTooHeavy(const BaseItem* item) const;
    bool FitsInBackPack(const BaseItem* item) const;

private:
    // The actor's record and a throw's or a set-up's start fill or empty a
    // pouch without telling anyone.
    friend class BaseCombatActor;
    friend class CombatHandWork;

    // The player's inventory handlers hear of a change (with the actor, or
    // with nothing).
    void NoteChanged(bool withActor);

    BaseCombatActor& m_Actor;
    BaseItem* m_apPouches[INVENTORY_SLOTS] = {};
};

}  // namespace Vask
