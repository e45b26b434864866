/*
 * Keeps the player's choice of equipment before a level: a stock with counts, slots for pistol,
 * knife and long weapon, the pouches and a backpack with its list. Drop, AutoPlace and
 * RemoveFromSlot carry out the gestures, and the Set functions and AddToBackpack decide whether an
 * item may go in. Slots hold plain pointers to templates, and the gestures are what keep the
 * stock's counts in step with them. totalWeight and backpackUsed are sums derived from the slots,
 * so they must be brought up to date after a change and before the next limit is tested. A refusal
 * for weight or room is left in pendingFailure. ApplyRules sets locks and the recommended choice,
 * and FillPack writes the result out.
 */
#include "GameUI/EquipmentChoice.h"

#include "Base/Log.h"
#include "Core/VScript.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/templates/ItemTemplates.h"
#include "GameUI/GameUIInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

const WeaponTemplate* AsWeaponTemplate(const ItemTemplate* item) { return dynamic_cast<const WeaponTemplate*>(item); }

// These fit only the machinegun slot; pouches and backpack refuse them.
bool IsShoulderClass(int32_t weaponClass)
{
    return weaponClass == WEAPON_RIFLE || weaponClass == WEAPON_MACHINE_GUN || weaponClass == WEAPON_SNIPER_RIFLE;
}

// Fiber wire, grenades, smoke grenades and chloroform: pouches first.
bool IsPouchWeaponClass(int32_t weaponClass)
{
    return weaponClass == WEAPON_FIBER_WIRE || weaponClass == WEAPON_GRENADE ||
           weaponClass == WEAPON_SMOKE_GRENADE || weaponClass == WEAPON_CHLOROFORM;
}

// Equipment that goes into the backpack but not into a pouch.
bool IsWearClass(int32_t equipmentClass)
{
    return equipmentClass == EQUIPMENT_CLASS_WC || equipmentClass == EQUIPMENT_CLASS_WF;
}

// What a pouch takes, its picture aside.
bool PouchAccepts(const ItemTemplate* item)
{
    if (EquipItem::IsMagazine(item))
        return true;
    if (EquipItem::IsWeapon(item)) {
        const int32_t weaponClass = EquipItem::WeaponClass(item);
        return weaponClass == WEAPON_KNIFE || IsPouchWeaponClass(weaponClass);
    }
    if (EquipItem::IsEquipment(item)) {
        // A list of what is allowed: a class not named here, the wear classes included, is
        // refused.
        switch (EquipItem::EquipmentClass(item)) {
        case EQUIPMENT_CLASS_BN:
        case EQUIPMENT_CLASS_LK:
        case EQUIPMENT_CLASS_TE:
        case EQUIPMENT_CLASS_MT:
        case EQUIPMENT_CLASS_CM:
        case EQUIPMENT_CLASS_FT:
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool BackpackAccepts(const ItemTemplate* item)
{
    // WeaponClass gives 0 for an item that is no weapon, so the last test can be made without
    // asking first.
    return item && !EquipItem::IsContainer(item) && !IsShoulderClass(EquipItem::WeaponClass(item));
}

// "<family>:<template>" of a recommended choice; null without a colon or
// when no manager knows it.
const ItemTemplate* FindPackEntryTemplate(const char* entry)
{
    String family, name;
    if (!entry || !SplitPackEntry(entry, &family, &name))
        return nullptr;
    return EquipItem::Find(family.c_str(), name.c_str());
}

// The reverse of FindPackEntryTemplate, in the form FillPack stores. The item must not be null; a
// text over 511 characters is cut.
String PackEntryText(const ItemTemplate* item)
{
    char text[512];
    std::snprintf(text, sizeof(text), "%s:%s", item->GetFamilyName(), item->GetName());
    return String(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Template values

namespace EquipItem {

float Weight(const ItemTemplate* item) { return item ? item->m_fWeight : 0.0f; }

// One field with two meanings: the room a container offers and the room another item takes up. A
// missing item counts as far too large.
int32_t Capacity(const ItemTemplate* item) { return item ? item->m_iCapacity : 10000000; }

// Returns 0 for null and for an item that is no weapon, since dynamic_cast gives null for both.
int32_t WeaponClass(const ItemTemplate* item)
{
    const WeaponTemplate* weapon = AsWeaponTemplate(item);
    return weapon ? weapon->m_iWeaponClass : 0;
}

int32_t EquipmentClass(const ItemTemplate* item)
{
    const auto* equipment = dynamic_cast<const EquipmentTemplate*>(item);
    return equipment ? equipment->m_iEquipmentClass : 0;
}

bool IsContainer(const ItemTemplate* item) { return dynamic_cast<const ContainerTemplate*>(item) != nullptr; }
bool IsMagazine(const ItemTemplate* item) { return dynamic_cast<const MagazineTemplate*>(item) != nullptr; }
bool IsEquipment(const ItemTemplate* item) { return dynamic_cast<const EquipmentTemplate*>(item) != nullptr; }
bool IsWeapon(const ItemTemplate* item) { return AsWeaponTemplate(item) != nullptr; }

const char* ListIcon(const ItemTemplate* item)
{
    if (!item)
        return "";
    // Only weapons meant for pouches show the small inventory picture, and only when they have
    // one; the rest use the ordinary icon.
    if (IsWeapon(item) && IsPouchWeaponClass(WeaponClass(item)) && !item->m_sIconSmallInv.IsEmpty())
        return item->m_sIconSmallInv.c_str();
    return item->m_sIcon.c_str();
}

const char* SlotPicture(const ItemTemplate* item) { return item ? item->m_sIcon.c_str() : ""; }

// The order of the names is the order of preference. An empty result matters beyond drawing:
// SetPouch refuses an item without a pouch picture.
const char* PouchPicture(const ItemTemplate* item)
{
    if (!item)
        return "";
    if (IsWeapon(item))
        return FirstNonEmpty({&item->m_sIconSmallInv, &item->m_sIconSmall, &item->m_sIcon});
    if (IsEquipment(item))
        return FirstNonEmpty({&item->m_sIconSmall, &item->m_sIcon});
    return item->m_sIcon.c_str();
}

// Weapons try three names in turn, while equipment and the rest have just one source, which may be
// empty.
const char* ListName(const ItemTemplate* item)
{
    if (!item)
        return "";
    if (const WeaponTemplate* weapon = AsWeaponTemplate(item))
        return FirstNonEmpty({&weapon->m_sSelectEquip, &weapon->m_sInventoryName, &weapon->m_sFullName});
    if (IsEquipment(item))
        return item->m_sFullName.c_str();
    return item->m_sInventoryName.c_str();
}

const char* HintName(const ItemTemplate* item)
{
    if (!item)
        return "";
    if (IsWeapon(item) || IsEquipment(item))
        return FirstNonEmpty({&item->m_sFullName, &item->m_sInventoryName});
    return item->m_sInventoryName.c_str();
}

// Empty for magazines and other items that are no weapon, equipment or container.
const char* ModelName(const ItemTemplate* item)
{
    if (const WeaponTemplate* weapon = AsWeaponTemplate(item))
        return FirstNonEmpty({&weapon->m_sModelDetailed, &weapon->m_sModel});
    if (IsEquipment(item) || IsContainer(item))
        return item->m_sModel.c_str();
    return "";
}

// The cast turns away templates that the manager knows but that are no items. Null for an unknown
// family, a null name or an unknown template.
const ItemTemplate* Find(const char* family, const char* name)
{
    int32_t familyId = -1;
    ObjectTemplateManager* manager = ObjectTemplateManager::FindByFamilyName(family, &familyId);
    if (!manager || !name)
        return nullptr;
    return dynamic_cast<const ItemTemplate*>(manager->FindTemplate(familyId, name));
}

}  // namespace EquipItem

// ---------------------------------------------------------------------------
// The stock

int32_t EquipmentChoice::AddStockEntry(const char* key, const ItemTemplate* item, int32_t count, int32_t row,
                                       int32_t column)
{
    // An item is known by template and key together. Adding it again at another place keeps the
    // count as it is and moves the entry there; multiRow then makes FindStockEntry accept it at
    // any place. The returned count is the entry's current one, not the argument.
    for (EquipmentStockEntry& entry : stock) {
        if (entry.item != item || !entry.key.EqualsNoCase(key ? key : ""))
            continue;
        if (entry.row != row || entry.column != column) {
            entry.row = row;
            entry.column = column;
            entry.multiRow = true;
        }
        return entry.count;
    }
    EquipmentStockEntry entry;
    entry.item = item;
    entry.count = count;
    entry.initialCount = count;
    entry.key = key ? key : "";
    entry.row = row;
    entry.column = column;
    stock.push_back(entry);
    return count;
}

// Returns the first match or -1. An entry shown in several rows stores just its last place, so for
// it the place is not compared.
int32_t EquipmentChoice::FindStockEntry(const ItemTemplate* item, int32_t row, int32_t column) const
{
    for (size_t i = 0; i < stock.size(); ++i) {
        const EquipmentStockEntry& entry = stock[i];
        if (entry.item == item && ((entry.row == row && entry.column == column) || entry.multiRow))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// For callers without a place in the list. Of several entries with the item, the first that still
// has one pays; when none has, nothing happens.
void EquipmentChoice::TakeFromStock(const ItemTemplate* item)
{
    for (EquipmentStockEntry& entry : stock)
        if (entry.item == item && entry.count >= 1) {
            entry.count -= 1;
            return;
        }
}

void EquipmentChoice::TakeFromStockAt(const ItemTemplate* item, int32_t row, int32_t column)
{
    const int32_t i = FindStockEntry(item, row, column);
    // Stops at 0, so taking from an empty entry does no harm to the count.
    if (i >= 0)
        stock[static_cast<size_t>(i)].count = std::max(0, stock[static_cast<size_t>(i)].count - 1);
}

// Gives to the first entry below its initial count, so no count rises above where it began. An
// item that was never in the stock, or whose entries are full, simply drops out of the choice.
void EquipmentChoice::ReturnToStock(const ItemTemplate* item)
{
    for (EquipmentStockEntry& entry : stock)
        if (entry.item == item && entry.count < entry.initialCount) {
            entry.count += 1;
            return;
        }
}

// ---------------------------------------------------------------------------
// Slots

bool EquipmentChoice::SetWeaponSlot(const ItemTemplate*& slot, const ItemTemplate* item, bool checkWeight)
{
    // The item replaces the slot's content, whose weight is therefore taken off first. With a
    // limit of 10, a total of 9 and a weapon of 3 in the slot, one of 4 still fits, as exactly 10
    // is allowed.
    if (checkWeight && totalWeight + EquipItem::Weight(item) - EquipItem::Weight(slot) > maxWeight) {
        pendingFailure = EQUIP_FAILURE_WEIGHT;
        return false;
    }
    slot = item;
    UpdateWeight();
    return true;
}

// Null empties the slot. The former pistol is not returned to the stock here; that is the caller's
// part, as for the knife, the machinegun and the pouches.
bool EquipmentChoice::SetPistol(const ItemTemplate* item, bool checkWeight)
{
    if (!item) {
        pistol = nullptr;
        UpdateWeight();
        return true;
    }
    // The wrong class is refused without a pendingFailure, since there is no limit to report.
    if (EquipItem::WeaponClass(item) != WEAPON_PISTOL)
        return false;
    return SetWeaponSlot(pistol, item, checkWeight);
}

bool EquipmentChoice::SetKnife(const ItemTemplate* item, bool checkWeight)
{
    if (!item) {
        knife = nullptr;
        UpdateWeight();
        return true;
    }
    if (EquipItem::WeaponClass(item) != WEAPON_KNIFE)
        return false;
    return SetWeaponSlot(knife, item, checkWeight);
}

bool EquipmentChoice::SetMachinegun(const ItemTemplate* item)
{
    if (!item) {
        machinegun = nullptr;
        UpdateWeight();
        return true;
    }
    if (!IsShoulderClass(EquipItem::WeaponClass(item)))
        return false;
    // Has no switch for the weight check: long weapons cannot come from pouches or backpack, where
    // their weight would already be counted.
    return SetWeaponSlot(machinegun, item, true);
}

// Does not look at slotLocked; Drop, MoveFromBackpack and RemoveFromSlot test it before they come
// here. The former content is overwritten, so a caller that wants it back must fetch it first.
bool EquipmentChoice::SetPouch(int32_t index, const ItemTemplate* item, bool showFailure, bool checkWeight)
{
    // A negative index would write before the pouches.
    if (index < 0 || index >= EQUIP_POUCHES)
        return false;
    if (!item) {
        pouches[index] = nullptr;
        UpdateWeight();
        return true;
    }
    if (!PouchAccepts(item) || !*EquipItem::PouchPicture(item))
        return false;
    // The pouch's current content is not taken off first.
    if (checkWeight && totalWeight + EquipItem::Weight(item) > maxWeight) {
        LogMessage("TOTAL_WEIGHT?: %f %f %f", totalWeight, EquipItem::Weight(item), maxWeight);
        if (showFailure)
            pendingFailure = EQUIP_FAILURE_WEIGHT;
        return false;
    }
    pouches[index] = item;
    UpdateWeight();
    return true;
}

// Leaves backpackUsed and totalWeight as they were; the caller has to update both.
void EquipmentChoice::EmptyBackpackList()
{
    for (const ItemTemplate* item : backpackItems)
        ReturnToStock(item);
    backpackItems.clear();
    backpackScroll = 0;
}

// Unlike the other slots, this one returns the former backpack and whatever no longer fits to the
// stock itself, so callers must not do it again. Null takes off the backpack with all its
// contents. lockBackpack is left to the callers.
bool EquipmentChoice::SetBackpack(const ItemTemplate* container)
{
    if (!container) {
        if (backpack)
            ReturnToStock(backpack);
        backpack = nullptr;
        EmptyBackpackList();
        UpdateBackpackFill();
        UpdateWeight();
        return true;
    }
    if (!EquipItem::IsContainer(container))
        return false;
    const float weight = EquipItem::Weight(container);
    if (backpack) {
        // The contents count in full here, even those the smaller backpack would push out below.
        if (weight + (totalWeight - EquipItem::Weight(backpack)) > maxWeight) {
            pendingFailure = EQUIP_FAILURE_WEIGHT;
            return false;
        }
        // What no longer fits leaves the backpack from its end.
        const int32_t capacity = EquipItem::Capacity(container);
        // The fill is worked out anew in each round because it is the loop's condition. Items of
        // 5, 5 and 4 moving to a capacity of 10 lose the last one and stop at 10.
        while (!backpackItems.empty() && capacity < backpackUsed) {
            ReturnToStock(backpackItems.back());
            backpackItems.pop_back();
            UpdateBackpackFill();
        }
        ClampBackpackScroll();
        ReturnToStock(backpack);
    } else if (weight + totalWeight > maxWeight) {
        pendingFailure = EQUIP_FAILURE_WEIGHT;
        return false;
    }
    backpackCapacity = EquipItem::Capacity(container);
    backpack = container;
    UpdateWeight();
    // Needed for a first backpack as well, so that AddToBackpack compares against a current fill.
    UpdateBackpackFill();
    return true;
}

// The caller settles where the item came from. checkWeight is false for an item moved from a slot,
// as its weight is already in the total and would count twice.
bool EquipmentChoice::AddToBackpack(const ItemTemplate* item, bool checkWeight)
{
    if (!backpack || !BackpackAccepts(item))
        return false;
    if (checkWeight && totalWeight + EquipItem::Weight(item) > maxWeight) {
        pendingFailure = EQUIP_FAILURE_WEIGHT;
        return false;
    }
    // Filling exactly to the capacity is allowed: 8 used of 10 takes an item of 2.
    if (backpackCapacity < backpackUsed + EquipItem::Capacity(item)) {
        pendingFailure = EQUIP_FAILURE_CAPACITY;
        return false;
    }
    backpackItems.push_back(item);
    UpdateBackpackFill();
    ClampBackpackScroll();
    UpdateWeight();
    return true;
}

// Tests an exchange: with 10 of 10 used, an item of 3 leaving makes room for a former one of 2,
// but not for one of 4. With nothing to take back it fits in any case.
bool EquipmentChoice::FitsInsteadInBackpack(const ItemTemplate* former, const ItemTemplate* leaving) const
{
    return !former ||
           backpackUsed + EquipItem::Capacity(former) - EquipItem::Capacity(leaving) <= backpackCapacity;
}

// Takes an index within the visible slots. The refusals return before the list is touched, so a
// move is done completely or not at all.
bool EquipmentChoice::MoveFromBackpack(int32_t visibleIndex, EquipSlot target)
{
    const int32_t i = visibleIndex + backpackScroll;
    if (i < 0 || i >= static_cast<int32_t>(backpackItems.size()))
        return false;
    const ItemTemplate* item = backpackItems[static_cast<size_t>(i)];
    const ItemTemplate* former = nullptr;
    switch (target.place) {
    case EquipPlace::None:
    case EquipPlace::Stock:
        ReturnToStock(item);
        backpackItems.erase(backpackItems.begin() + i);
        break;
    case EquipPlace::Pouch: {
        if (target.index < 0 || target.index >= EQUIP_POUCHES || slotLocked[target.index])
            return false;
        former = pouches[target.index];
        // The pouch's content takes the item's place in the backpack; when
        // it has no room there the move is refused, so that nothing is lost.
        if (!FitsInsteadInBackpack(former, item))
            return false;
        // No weight check, since item and former content only change places. A refusal for the
        // item's kind still leaves the backpack as it was.
        if (!SetPouch(target.index, item, false, false))
            return false;
        break;
    }
    case EquipPlace::Knife:
    case EquipPlace::Pistol: {
        const bool toKnife = target.place == EquipPlace::Knife;
        // Tested here because the results of SetKnife and SetPistol are not looked at below.
        if (EquipItem::WeaponClass(item) != (toKnife ? WEAPON_KNIFE : WEAPON_PISTOL))
            return false;
        former = toKnife ? knife : pistol;
        if (!FitsInsteadInBackpack(former, item))
            return false;
        if (toKnife)
            SetKnife(item, false);
        else
            SetPistol(item, false);
        break;
    }
    default:
        return false;
    }
    if (target.place != EquipPlace::None && target.place != EquipPlace::Stock) {
        // The former item goes to the same index, so the rest of the list keeps its order.
        if (former)
            backpackItems[static_cast<size_t>(i)] = former;
        else
            backpackItems.erase(backpackItems.begin() + i);
    }
    // While the slot was set, the item stood in slot and backpack both and was weighed twice;
    // these updates put the sums right.
    UpdateBackpackFill();
    ClampBackpackScroll();
    UpdateWeight();
    return true;
}

// ---------------------------------------------------------------------------
// Gestures

const ItemTemplate* EquipmentChoice::ItemAt(const EquipSlot& slot) const
{
    switch (slot.place) {
    case EquipPlace::Stock:
        return slot.item;
    case EquipPlace::Pistol:
        return pistol;
    case EquipPlace::Knife:
        return knife;
    case EquipPlace::MachineGun:
        return machinegun;
    case EquipPlace::Pouch:
        return slot.index >= 0 && slot.index < EQUIP_POUCHES ? pouches[slot.index] : nullptr;
    case EquipPlace::BackpackItem: {
        const int32_t i = BackpackIndex(slot.index);
        return i >= 0 ? backpackItems[static_cast<size_t>(i)] : nullptr;
    }
    case EquipPlace::Backpack:
        return backpack;
    default:
        return nullptr;
    }
}

bool EquipmentChoice::CanDrag(const EquipSlot& source) const
{
    switch (source.place) {
    case EquipPlace::Pouch:
        // ItemAt comes first because it also checks the index, which slotLocked is then read with.
        return ItemAt(source) && !slotLocked[source.index];
    case EquipPlace::Backpack:
        return !lockBackpack && backpack;
    case EquipPlace::Stock: {
        // An entry whose count is used up stays in the stock but cannot be dragged.
        const int32_t i = FindStockEntry(source.item, source.row, source.column);
        return source.item && i >= 0 && stock[static_cast<size_t>(i)].count > 0;
    }
    default:
        return ItemAt(source) != nullptr;
    }
}

// Answers only for the item's kind. Weight, room and locks are not considered, so a suitable
// target can still refuse the drop.
bool EquipmentChoice::IsTargetFor(const EquipSlot& slot, const ItemTemplate* item) const
{
    if (!item || EquipItem::IsContainer(item))
        return false;
    const bool toBackpack = slot.place == EquipPlace::BackpackItem;
    const bool toPouch = slot.place == EquipPlace::Pouch;
    if (EquipItem::IsMagazine(item))
        return toBackpack || toPouch;
    if (EquipItem::IsEquipment(item))
        return toBackpack || (toPouch && !IsWearClass(EquipItem::EquipmentClass(item)));
    const int32_t weaponClass = EquipItem::WeaponClass(item);
    if (weaponClass == WEAPON_PISTOL)
        return slot.place == EquipPlace::Pistol || toBackpack;
    if (IsShoulderClass(weaponClass))
        return slot.place == EquipPlace::MachineGun;
    if (weaponClass == WEAPON_KNIFE)
        return slot.place == EquipPlace::Knife || toBackpack || toPouch;
    if (IsPouchWeaponClass(weaponClass))
        return toBackpack || toPouch;
    if (weaponClass == WEAPON_EXPLOSIVE || weaponClass == WEAPON_MINE)
        return toBackpack;
    return false;
}

void EquipmentChoice::Drop(const EquipSlot& source, const EquipSlot& target)
{
    const bool sameSlot = source.place == target.place && source.index == target.index &&
                          (source.place != EquipPlace::Stock || target.place == EquipPlace::Stock);
    if (sameSlot)
        return;
    const bool toStock = target.place == EquipPlace::Stock || target.place == EquipPlace::None;
    // Free means not locked; the pouch may well hold something.
    const bool toFreePouch = target.place == EquipPlace::Pouch && target.index >= 0 &&
                             target.index < EQUIP_POUCHES && !slotLocked[target.index];
    const bool toBackpackSlot = target.place == EquipPlace::BackpackItem;
    switch (source.place) {
    case EquipPlace::Pouch: {
        const int32_t p = source.index;
        if (p < 0 || p >= EQUIP_POUCHES || slotLocked[p] || !pouches[p])
            break;
        const ItemTemplate* content = pouches[p];
        if (toStock) {
            ReturnToStock(content);
            SetPouch(p, nullptr, false, false);
        } else if (toFreePouch) {
            const ItemTemplate* other = pouches[target.index];
            // Both pouches are emptied before either is filled, because SetPouch does not take off
            // the present content. At a limit and total of 10 with items of 2 and 3, the total
            // falls to 5 and climbs back to 10; without this, the first step would ask for 12 and
            // fail.
            SetPouch(p, nullptr, false, false);
            SetPouch(target.index, nullptr, false, false);
            SetPouch(target.index, content, false, true);
            SetPouch(p, other, false, true);
        } else if (toBackpackSlot) {
            // Adding comes first: when the backpack refuses, the item is still in its pouch.
            if (AddToBackpack(content, false))
                SetPouch(p, nullptr, false, false);
        } else if (target.place == EquipPlace::Knife) {
            // A knife moves from a pouch to the knife slot only when that is empty; there is no
            // exchange.
            if (EquipItem::WeaponClass(content) == WEAPON_KNIFE && !knife) {
                SetPouch(p, nullptr, false, false);
                SetKnife(content, true);
            }
        }
        break;
    }
    case EquipPlace::BackpackItem:
        MoveFromBackpack(source.index, target);
        break;
    case EquipPlace::Knife:
        if (!knife)
            break;
        if (toBackpackSlot) {
            if (AddToBackpack(knife, false))
                SetKnife(nullptr, false);
        } else if (toFreePouch) {
            const ItemTemplate* held = knife;
            const ItemTemplate* former = pouches[target.index];
            // Taken off first so that its weight is not counted twice in SetPouch. If the pouch
            // refuses, the knife goes back, and only on success does the pouch's former content
            // return to the stock.
            SetKnife(nullptr, false);
            if (!SetPouch(target.index, held, false, true))
                SetKnife(held, true);
            else if (former)
                ReturnToStock(former);
        } else if (toStock) {
            ReturnToStock(knife);
            SetKnife(nullptr, false);
        }
        break;
    case EquipPlace::MachineGun:
        if (machinegun && toStock) {
            ReturnToStock(machinegun);
            SetMachinegun(nullptr);
        }
        break;
    case EquipPlace::Pistol:
        if (!pistol)
            break;
        if (toBackpackSlot) {
            if (AddToBackpack(pistol, false))
                SetPistol(nullptr, false);
        } else if (toStock) {
            ReturnToStock(pistol);
            SetPistol(nullptr, false);
        }
        break;
    case EquipPlace::Stock: {
        const ItemTemplate* item = source.item;
        if (!item)
            break;
        bool placed = false;
        const ItemTemplate* former = nullptr;
        switch (target.place) {
        case EquipPlace::Knife:
        case EquipPlace::MachineGun:
        case EquipPlace::Pistol:
            if (!EquipItem::IsWeapon(item))
                break;
            // Read before the slot is set, as the setter overwrites it.
            former = target.place == EquipPlace::Knife    ? knife
                     : target.place == EquipPlace::Pistol ? pistol
                                                          : machinegun;
            placed = target.place == EquipPlace::Knife    ? SetKnife(item, true)
                     : target.place == EquipPlace::Pistol ? SetPistol(item, true)
                                                          : SetMachinegun(item);
            break;
        case EquipPlace::BackpackItem:
            placed = AddToBackpack(item, true);
            break;
        case EquipPlace::Backpack:
            placed = !lockBackpack && SetBackpack(item);
            break;
        case EquipPlace::Pouch:
            if (!toFreePouch)
                break;
            former = pouches[target.index];
            placed = SetPouch(target.index, item, true, true);
            break;
        default:
            break;
        }
        if (placed) {
            // The backpack's own exchange has returned the former one.
            if (former && target.place != EquipPlace::Backpack)
                ReturnToStock(former);
            // Taken only after the item has found its place, so a refused drop costs nothing.
            TakeFromStockAt(item, source.row, source.column);
        }
        break;
    }
    case EquipPlace::Backpack:
        if (toStock && !lockBackpack)
            SetBackpack(nullptr);
        break;
    default:
        break;
    }
    UpdateWeight();
}

void EquipmentChoice::RemoveFromSlot(const EquipSlot& slot)
{
    switch (slot.place) {
    case EquipPlace::Pouch:
        if (slot.index >= 0 && slot.index < EQUIP_POUCHES && !slotLocked[slot.index] && pouches[slot.index]) {
            ReturnToStock(pouches[slot.index]);
            SetPouch(slot.index, nullptr, false, false);
        }
        break;
    case EquipPlace::BackpackItem:
        MoveFromBackpack(slot.index, EquipSlot{});
        break;
    case EquipPlace::Knife:
    case EquipPlace::MachineGun:
    case EquipPlace::Pistol: {
        // A reference, so that the one branch empties whichever slot was meant. This goes past the
        // setters, and the weight is updated at the end.
        const ItemTemplate*& held = slot.place == EquipPlace::Knife    ? knife
                                    : slot.place == EquipPlace::Pistol ? pistol
                                                                       : machinegun;
        if (held) {
            ReturnToStock(held);
            held = nullptr;
        }
        break;
    }
    case EquipPlace::Backpack:
        if (!lockBackpack)
            SetBackpack(nullptr);
        break;
    default:
        break;
    }
    UpdateWeight();
}

// The first empty pouch decides: its refusal is the answer, and the backpack is tried only when
// all pouches are filled.
bool EquipmentChoice::PlaceInPouchOrBackpack(const ItemTemplate* item)
{
    for (int32_t i = 0; i < EQUIP_POUCHES; ++i)
        if (!pouches[i])
            return SetPouch(i, item, true, true);
    return AddToBackpack(item, true);
}

// Finds a place by the item's kind, for a gesture without a target. Containers, magazines and
// equipment are sorted out first, then the weapons by class. The stock pays only if the item was
// placed.
bool EquipmentChoice::AutoPlace(const ItemTemplate* item, int32_t row, int32_t column)
{
    if (!item)
        return false;
    const int32_t entry = FindStockEntry(item, row, column);
    if (entry < 0 || stock[static_cast<size_t>(entry)].count < 1)
        return false;
    bool placed = false;
    const int32_t weaponClass = EquipItem::WeaponClass(item);
    if (EquipItem::IsContainer(item)) {
        placed = !lockBackpack && SetBackpack(item);
    } else if (EquipItem::IsMagazine(item)) {
        placed = PlaceInPouchOrBackpack(item);
    } else if (EquipItem::IsEquipment(item)) {
        placed = IsWearClass(EquipItem::EquipmentClass(item)) ? AddToBackpack(item, true)
                                                              : PlaceInPouchOrBackpack(item);
    } else if (weaponClass == WEAPON_PISTOL || IsShoulderClass(weaponClass)) {
        // Pistol and long weapon replace what is in the slot, which then returns to the stock.
        const ItemTemplate* former = weaponClass == WEAPON_PISTOL ? pistol : machinegun;
        placed = weaponClass == WEAPON_PISTOL ? SetPistol(item, true) : SetMachinegun(item);
        if (placed && former)
            ReturnToStock(former);
    } else if (weaponClass == WEAPON_KNIFE && !knife) {
        placed = SetKnife(item, true);
    } else if (weaponClass == WEAPON_KNIFE || IsPouchWeaponClass(weaponClass)) {
        placed = PlaceInPouchOrBackpack(item);
    } else if (weaponClass == WEAPON_EXPLOSIVE || weaponClass == WEAPON_MINE) {
        placed = AddToBackpack(item, true);
    }
    if (placed)
        TakeFromStockAt(item, row, column);
    return placed;
}

// ---------------------------------------------------------------------------
// The whole choice

void EquipmentChoice::ClearChoice()
{
    pistol = knife = machinegun = nullptr;
    std::fill(std::begin(pouches), std::end(pouches), nullptr);
    // Returns the backpack and its contents first; the counts are then set to their initial values
    // anyway, which also covers slots emptied above without a return. Locks stay as they are.
    SetBackpack(nullptr);
    for (EquipmentStockEntry& entry : stock)
        entry.count = entry.initialCount;
    UpdateWeight();
}

void EquipmentChoice::Reset()
{
    *this = EquipmentChoice{};
}

void EquipmentChoice::ApplyRules(const VScriptNode* root)
{
    if (!root)
        return;
    bool locked = false;
    root->GetBool("lockBackpack", locked);
    lockBackpack = locked;
    // The recommended choice is applied unless the data says otherwise.
    bool forceChoice = true;
    root->GetBool("forceChoice", forceChoice);
    // Goes through all attributes rather than asking by name, because lockSlot may occur several
    // times, once per pouch.
    for (int32_t i = 0; i < root->attributeCount; ++i) {
        const VScriptAttribute* attribute = root->AttributeAt(i);
        const VScriptValue* value = attribute->GetValue(0);
        if (!attribute->name.EqualsNoCase("lockSlot") || !value || !value->HasWord())
            continue;
        const int32_t pouch = value->GetInt();
        if (pouch >= 0 && pouch < EQUIP_POUCHES)
            slotLocked[pouch] = true;
        else
            LogMessage("WARNING: Equipment lockSlot %d is no pouch (0 to 17)", pouch);
    }
    // The locks bind the player's gestures and not this step: SetPouch and SetBackpack do not test
    // them, so locked pouches can still be filled here.
    if (forceChoice)
        ApplyRecommended(root);
}

// Without a RecChoice node the present choice stays; with one it is replaced entirely. The weight
// limit applies in the order used here, so the weapons come before pouches and backpack.
void EquipmentChoice::ApplyRecommended(const VScriptNode* root)
{
    const VScriptNode* recommended = root ? root->FindChild("RecChoice") : nullptr;
    if (!recommended)
        return;
    ClearChoice();
    const char* const weaponKeys[3] = {"machinegun", "pistol", "knife"};
    for (int32_t k = 0; k < 3; ++k) {
        const ItemTemplate* weapon = EquipItem::Find("Weapon", recommended->GetText(weaponKeys[k]));
        if (!weapon)
            continue;
        if (k == 0)
            SetMachinegun(weapon);
        else if (k == 1)
            SetPistol(weapon, true);
        else
            SetKnife(weapon, true);
        // Taken whether or not the slot took it.
        TakeFromStock(weapon);
    }
    if (const VScriptNode* list = recommended->FindChild("pouches")) {
        int32_t pouch = 0;
        // An unknown entry is skipped without using up a pouch, while a known one moves on to the
        // next pouch even if SetPouch refused it.
        for (int32_t i = 0; i < list->attributeCount && pouch < EQUIP_POUCHES; ++i) {
            const VScriptValue* value = list->AttributeAt(i)->GetValue(0);
            const ItemTemplate* item = value && value->IsText() ? FindPackEntryTemplate(value->text.c_str()) : nullptr;
            if (!item)
                continue;
            TakeFromStock(item);
            SetPouch(pouch, item, false, true);
            ++pouch;
        }
    }
    if (const VScriptNode* pack = recommended->FindChild("backpack")) {
        const char* container = pack->GetText("pack");
        const ItemTemplate* chosen = container ? EquipItem::Find("Container", container) : nullptr;
        if (chosen && SetBackpack(chosen))
            TakeFromStock(chosen);
        // The contents go in directly, without the tests for kind, weight and capacity that
        // AddToBackpack makes. Nothing is packed when no backpack is worn.
        for (int32_t i = 0; backpack && i < pack->attributeCount; ++i) {
            const VScriptValue* value = pack->AttributeAt(i)->GetValue(0);
            const ItemTemplate* item = value && value->IsText() ? FindPackEntryTemplate(value->text.c_str()) : nullptr;
            if (!item)
                continue;
            TakeFromStock(item);
            backpackItems.push_back(item);
        }
    }
    ClampBackpackScroll();
    // The items were added past the usual functions, so fill and weight are summed only now.
    UpdateBackpackFill();
    UpdateWeight();
}

// Writes only what is chosen and appends to the backpack entries, so fields of empty slots keep
// what the pack held before. Weapons and backpack are stored by name alone, contents and pouches
// as "family:name".
void EquipmentChoice::FillPack(EquipmentPack& pack) const
{
    if (machinegun)
        pack.machineGun = machinegun->GetName();
    if (pistol)
        pack.pistol = pistol->GetName();
    if (knife)
        pack.knife = knife->GetName();
    if (backpack) {
        pack.backpack = backpack->GetName();
        for (const ItemTemplate* item : backpackItems)
            pack.backpackEntries.push_back(PackEntryText(item));
    }
    // Both limits are kept because the choice and the pack have their own pouch counts.
    for (int32_t i = 0; i < EQUIP_POUCHES && i < EQUIPMENT_POUCHES; ++i)
        if (pouches[i])
            pack.pouches[i] = PackEntryText(pouches[i]);
}

// Summed anew each time, so no rounding error builds up over many changes. Empty slots are null
// and weigh 0.
void EquipmentChoice::UpdateWeight()
{
    float total = 0.0f;
    for (const ItemTemplate* item : pouches)
        total += EquipItem::Weight(item);
    total += EquipItem::Weight(pistol) + EquipItem::Weight(knife) + EquipItem::Weight(machinegun);
    for (const ItemTemplate* item : backpackItems)
        total += EquipItem::Weight(item);
    totalWeight = total + EquipItem::Weight(backpack);
}

void EquipmentChoice::UpdateBackpackFill()
{
    int32_t used = 0;
    for (const ItemTemplate* item : backpackItems)
        used += EquipItem::Capacity(item);
    backpackUsed = used;
}

float EquipmentChoice::GetBackpackFree() const
{
    // A backpack without room is full, not a division by 0.
    if (backpackCapacity <= 0)
        return 0.0f;
    // 30 used of 40 gives 0.25. The clamp covers a recommended choice that packs more than the
    // backpack holds, which would come out negative.
    const float free = 1.0f - static_cast<float>(backpackUsed) / static_cast<float>(backpackCapacity);
    return std::clamp(free, 0.0f, 1.0f);
}

// From a visible slot to the list: with a scroll of 5, slot 2 is item 7. Returns -1 for a negative
// slot or one past the last item.
int32_t EquipmentChoice::BackpackIndex(int32_t visibleIndex) const
{
    const int32_t i = visibleIndex + backpackScroll;
    return visibleIndex >= 0 && i < static_cast<int32_t>(backpackItems.size()) ? i : -1;
}

void EquipmentChoice::ClampBackpackScroll()
{
    const int32_t n = static_cast<int32_t>(backpackItems.size());
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    // When all items are visible at once, the scroll becomes 0.
    backpackScroll = std::clamp(backpackScroll, 0, std::max(0, n - EQUIP_VISIBLE_BACKPACK_SLOTS));
}

}  // namespace Vask
