#pragma once
// The inventory windows of play: the player's ("inventory", 'PINV') and,
// while the player searches a body, that actor's ("inventory2", 'EINV')
// beside it. Each shows one actor's weapon slots, 18 pouches and backpack;
// items are dragged, dropped and double-clicked between them.
#include "Core/String.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class BaseCombatWeapon;
class BaseItem;
class BaseItemContainer;
class Image;
class ProgressBar;
class WeaponMagazine;

constexpr int32_t INVENTORY_POUCHES = 18;
constexpr int32_t INVENTORY_BACKPACK_SLOTS = 3;

class InventoryView : public WindowHandler {
public:
    explicit InventoryView(bool player) : isPlayer(player) {}

    bool WantsRawInput() override { return true; }
    bool PreInput(Window* window, const InputEvent& event) override;
    bool OnEvent(const WindowEvent& event) override;
    void Draw(Server* server, Window* window) override;

    void OnCreated(Window* created);
    void UpdateWeaponImage(int32_t slot);
    void UpdatePouchImage(int32_t pouch);
    void RefreshBackpack();
    void UpdateBackpackImages();
    void UpdateBackpackDisplay();
    void UpdateWeight();
    void UpdateBackpackFill();
    bool CanCarry(const BaseItem* item, float leaving) const;
    bool FitsInBackpack(const BaseItem* item, int32_t leaving) const;
    void ShowDropMarker(Window* control);
    void HideMarker();
    bool SelectHandWeapon(int32_t slot);
    void OnClick(int32_t id);
    // The hover hint of a slot (at most 128 characters); false for none.
    bool GetHint(Window* control, String* out);

    // ---- item moves ----------------------------------------------------
    bool IsTakeable(const BaseItem* item) const;
    // The answer to a drag's start: 0 accept, DRAG_REFUSE, DRAG_USE_OFFSET.
    int32_t OnDragBegin(Window* control);
    void HighlightTargets(const BaseItem* item, bool bothViews);
    void OnDragEnd(Window* source, Window* target);
    void OnDoubleClick(Window* control);
    void MovePouchItem(int32_t pouch, InventoryView& to, Window* target);
    void MoveBackpackItem(int32_t slot, Window* source, Window* target);
    void MoveWeaponToPouch(int32_t slot, int32_t pouch, InventoryView& to);
    bool MoveWeaponToContainer(int32_t slot, BaseItemContainer* container);
    void DropWeapon(int32_t slot);
    void DropBackpack(Window* target);
    // True when the actor started the reload: the magazine may go.
    bool ReloadWith(BaseCombatWeapon* weapon, WeaponMagazine* magazine);
    // Into the world in front of the actor; true when it is there.
    bool DropToGround(BaseItem* item, bool createModel);

    // The backpack item a visible slot shows (null none), and the index.
    int32_t BackpackIndex(int32_t slot) const;
    BaseItem* BackpackItem(int32_t slot) const;
    float WeightLimit() const;

    bool isPlayer;
    BaseCombatActor* actor = nullptr;
    Window* window = nullptr;
    Image* pistolImage = nullptr;
    Image* knifeImage = nullptr;
    Image* machinegunImage = nullptr;
    Window* marker = nullptr;
    Image* backpackImage = nullptr;
    Window* backpackScroll = nullptr;
    bool handChangePending = false;
    int32_t handTarget = -1;
    int32_t dropPendingSlot = -1;
    Image* backpackImages[INVENTORY_BACKPACK_SLOTS] = {};
    float carriedWeight = 0.0f;
    int32_t backpackUsed = 0;
    Image* pouchImages[INVENTORY_POUCHES] = {};
    ProgressBar* backpackFill = nullptr;
    int32_t scrollPosition = 0;
};

InventoryView& GetPlayerInventoryView();
InventoryView& GetOtherInventoryView();

}  // namespace Vask
