#pragma once
// What the player chooses to carry into a mission on the equipment screen:
// the pistol, knife and shoulder-weapon slots, 18 pouches, a backpack and
// its items, taken from the stock that the level's equipment file offers,
// within a weight limit and the backpack's capacity. The rules of what may
// go where, the moves between stock, slots and backpack, the double clicks
// and the recommended choice live here; the screen's windows show the state
// and turn the mouse into these calls.
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <vector>

namespace Vask {

class EquipmentPack;
class ItemTemplate;
struct VScriptNode;

constexpr int32_t EQUIP_POUCHES = 18;
constexpr int32_t EQUIP_VISIBLE_BACKPACK_SLOTS = 3;
// The notices of a failed placement: too heavy, no room in the backpack.
constexpr uint32_t EQUIP_FAILURE_WEIGHT = 0x42575754;    // 'BWWT'
constexpr uint32_t EQUIP_FAILURE_CAPACITY = 0x42575243;  // 'BWRC'
constexpr float EQUIP_DEFAULT_MAX_WEIGHT = 17.0f;

// A place an item is dragged from or dropped on.
enum class EquipPlace : int32_t {
    None,          // outside the screen: counts as the stock
    Stock,         // the stock list
    Pistol,        // 'PIST'
    Knife,         // 'KNIF'
    MachineGun,    // 'MGUN'
    Pouch,         // index 0..17
    BackpackItem,  // visible backpack slot 0..2 ('BK01'..'BK03')
    Backpack,      // 'RUKZ'
};

struct EquipSlot {
    EquipPlace place = EquipPlace::None;
    int32_t index = 0;
    // For the stock: the template of the cell and its row and column.
    const ItemTemplate* item = nullptr;
    int32_t row = 0;
    int32_t column = 0;
};

struct EquipmentStockEntry {
    const ItemTemplate* item = nullptr;
    int32_t count = 0;
    int32_t initialCount = 0;
    String key;
    int32_t row = 0;
    int32_t column = 0;
    bool multiRow = false;
};

// The values the screen reads of an item template, by its family.
namespace EquipItem {
// 0 for a template of another family.
float Weight(const ItemTemplate* item);
// 10000000 for a template of another family.
int32_t Capacity(const ItemTemplate* item);
// The weapon class (1 pistol ... 11 chloroform); 0 for another family.
int32_t WeaponClass(const ItemTemplate* item);
// The two-letter equipment class; 0 for another family.
int32_t EquipmentClass(const ItemTemplate* item);
bool IsContainer(const ItemTemplate* item);
bool IsMagazine(const ItemTemplate* item);
bool IsEquipment(const ItemTemplate* item);
bool IsWeapon(const ItemTemplate* item);
// The icon of the stock list and of the backpack slots.
const char* ListIcon(const ItemTemplate* item);
// The picture of a weapon slot.
const char* SlotPicture(const ItemTemplate* item);
// The picture of a pouch; "" when the item has none (it cannot go into one).
const char* PouchPicture(const ItemTemplate* item);
const char* ListName(const ItemTemplate* item);
const char* HintName(const ItemTemplate* item);
// The model shown in the model view; "" for magazines and others.
const char* ModelName(const ItemTemplate* item);
// A template by its family's name and its own; null when none.
const ItemTemplate* Find(const char* family, const char* name);
}  // namespace EquipItem

class EquipmentChoice {
public:
    // ---- the stock ----------------------------------------------------------
    // An entry with the same template and key (without regard to case) is
    // shared: its row and column move to the new cell and it counts as shown
    // in several rows. Returns the entry's count.
    int32_t AddStockEntry(const char* key, const ItemTemplate* item, int32_t count, int32_t row, int32_t column);
    // The entry of the template (shown in that cell, or shown in several);
    // -1 when none.
    int32_t FindStockEntry(const ItemTemplate* item, int32_t row, int32_t column) const;
    void TakeFromStock(const ItemTemplate* item);
    void TakeFromStockAt(const ItemTemplate* item, int32_t row, int32_t column);
    void ReturnToStock(const ItemTemplate* item);

    // ---- slots (true on success) ---------------------------------------------
    bool SetPistol(const ItemTemplate* item, bool checkWeight);
    bool SetKnife(const ItemTemplate* item, bool checkWeight);
    bool SetMachinegun(const ItemTemplate* item);
    bool SetPouch(int32_t index, const ItemTemplate* item, bool showFailure, bool checkWeight);
    bool SetBackpack(const ItemTemplate* container);
    bool AddToBackpack(const ItemTemplate* item, bool checkWeight);
    // An item of the visible backpack slot k to the stock, a pouch, the
    // knife or the pistol slot.
    bool MoveFromBackpack(int32_t visibleIndex, EquipSlot target);

    // ---- the player's gestures -------------------------------------------------
    // Whether a drag may start there.
    bool CanDrag(const EquipSlot& source) const;
    // The item a drag from there carries.
    const ItemTemplate* ItemAt(const EquipSlot& slot) const;
    // Whether the place lights up as a target for the dragged item.
    bool IsTargetFor(const EquipSlot& slot, const ItemTemplate* item) const;
    void Drop(const EquipSlot& source, const EquipSlot& target);
    // A double click on a slot.
    void RemoveFromSlot(const EquipSlot& slot);
    // A double click on a stock cell whose count is at least 1.
    bool AutoPlace(const ItemTemplate* item, int32_t row, int32_t column);

    // ---- the whole choice -------------------------------------------------------
    // Empties everything chosen and gives the stock its first counts.
    void ClearChoice();
    // Everything emptied: no stock, no choice, no locks.
    void Reset();
    // The file's rules: the locked backpack and pouches, and the
    // recommended choice when it is forced (or absent).
    void ApplyRules(const VScriptNode* root);
    void ApplyRecommended(const VScriptNode* root);
    // The choice as the pack the player starts with.
    void FillPack(EquipmentPack& pack) const;

    void UpdateWeight();
    void UpdateBackpackFill();
    // The free part of the backpack, 0 to 1 (0 without room).
    float GetBackpackFree() const;
    // The backpack item shown in the visible slot; -1 when none.
    int32_t BackpackIndex(int32_t visibleIndex) const;
    // Keeps the scroll position within the list (three shown).
    void ClampBackpackScroll();

    const ItemTemplate* pistol = nullptr;
    const ItemTemplate* knife = nullptr;
    const ItemTemplate* machinegun = nullptr;
    const ItemTemplate* pouches[EQUIP_POUCHES] = {};
    bool slotLocked[EQUIP_POUCHES] = {};
    const ItemTemplate* backpack = nullptr;
    std::vector<const ItemTemplate*> backpackItems;
    int32_t backpackScroll = 0;
    bool lockBackpack = false;
    float totalWeight = 0.0f;
    float maxWeight = EQUIP_DEFAULT_MAX_WEIGHT;
    int32_t backpackCapacity = 1;
    int32_t backpackUsed = 0;
    uint32_t pendingFailure = 0;
    std::vector<EquipmentStockEntry> stock;

private:
    bool SetWeaponSlot(const ItemTemplate*& slot, const ItemTemplate* item, bool checkWeight);
    bool FitsInsteadInBackpack(const ItemTemplate* former, const ItemTemplate* leaving) const;
    bool PlaceInPouchOrBackpack(const ItemTemplate* item);
    void EmptyBackpackList();
};

}  // namespace Vask
