/*
 * Shows the inventory of the player, alone or beside that of a second actor, and turns drags,
 * clicks and double clicks into item moves. Two lasting views each pair a window with an actor.
 * OnEvent passes input to the handlers, and OnDragEnd chooses the move from the kinds of the
 * source and target slots. Moves check weight and room, detach the item, attach it elsewhere and
 * refresh the pictures. Carried weight and used capacity are cached for the checks, so they have
 * to be updated after a move. PreInput picks up weapon changes that the actor finishes later.
 */
#include "GameUI/Inventory.h"

#include "Base/Log.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MissionWindows.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/Server.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Vask {

namespace {

constexpr int32_t INVENTORY_KEY_ESCAPE = 1;
constexpr int32_t INVENTORY_MAX_BINDINGS = 64;
// A bit of Image::exStyles which SetSlotLook sets and clears for unsuitable slots.
constexpr uint32_t SLOT_DIMMED = 0x40;
// The interface's skin the slots, bars and the backpack's track are drawn
// with.
constexpr int32_t INVENTORY_SLOT_SKIN = 1;
// The position is the weapon slot number given to GetSlotWeapon. The empty pictures and HAND_IDS
// use the same order, so the three arrays must change together.
const char* const WEAPON_IDS[3] = {"MGUN", "PIST", "KNIF"};
const char* const EMPTY_WEAPON_PICTURES[3] = {"hud_i_mp", "hud_i_tt", "hud_i_knf"};
const char* const BACKPACK_IDS[INVENTORY_BACKPACK_SLOTS] = {"BK01", "BK02", "BK03"};
// The blank in "HMG " is part of the code; OnClick compares with the same four characters.
const char* const HAND_IDS[3] = {"HMG ", "HPST", "HKNF"};

// These views outlive their windows. OnCreated resets what an earlier window left behind, and
// OnEvent clears the window pointer when the window is destroyed.
InventoryView g_PlayerView(true);
InventoryView g_OtherView(false);
// Opening an inventory moved the level map into the corner.
bool g_bMinimapForced = false;

int32_t InvCode(const char* code) { return MenuWindowCode(code); }

// Finds the pouch number by comparing window codes, -1 for anything else. The drag code calls
// these lookups on arbitrary controls, so null is accepted.
int32_t PouchOf(const Window* control)
{
    if (!control)
        return -1;
    for (int32_t i = 0; i < INVENTORY_POUCHES; ++i)
        if (control->GetUniqueId() == PouchCode(i))
            return i;
    return -1;
}

int32_t WeaponSlotOf(const Window* control)
{
    for (int32_t i = 0; control && i < 3; ++i)
        if (control->GetUniqueId() == InvCode(WEAPON_IDS[i]))
            return i;
    return -1;
}

int32_t BackpackSlotOf(const Window* control)
{
    for (int32_t i = 0; control && i < INVENTORY_BACKPACK_SLOTS; ++i)
        if (control->GetUniqueId() == InvCode(BACKPACK_IDS[i]))
            return i;
    return -1;
}

int32_t HandSlotOf(const Window* control)
{
    for (int32_t i = 0; control && i < 3; ++i)
        if (control->GetUniqueId() == InvCode(HAND_IDS[i]))
            return i;
    return -1;
}

Window* FindInventoryWindow(const char* code)
{
    Server* server = GetGameUIServer();
    return server ? server->FindWindow(InvCode(code)) : nullptr;
}

// A window that is fading out no longer counts as open. The window found by its code must also be
// the one this view holds, and an actor must be set.
bool IsViewOpen(const InventoryView& view)
{
    Window* window = FindInventoryWindow(view.isPlayer ? "PINV" : "EINV");
    return window && window == view.window && !(window->GetFlags() & WINDOW_CLOSING) && view.actor;
}

// The view whose window holds the control (null for none).
InventoryView* ViewOf(const Window* control)
{
    // The control may be the window itself or lie anywhere inside it. OnDragEnd uses this to learn
    // whose inventory an item was dropped on.
    for (InventoryView* view : {&g_PlayerView, &g_OtherView})
        if (control && view->window && (control == view->window || control->IsInside(view->window)))
            return view;
    return nullptr;
}

InventoryView& OtherOf(const InventoryView& view) { return view.isPlayer ? g_OtherView : g_PlayerView; }

// An empty name is sent as null, so both clear the picture.
void SetSlotPicture(Window* image, const char* sprite)
{
    if (image)
        image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>(sprite && *sprite ? sprite : nullptr),
                             0);
}

void ShowSlotControl(Window* control, bool shown)
{
    if (!control)
        return;
    if (shown)
        control->SetFlags(control->GetFlags() & ~WINDOW_HIDDEN);
    else
        control->SetFlags(control->GetFlags() | WINDOW_HIDDEN);
}

// The base alpha of 128 doubles as the dimmed state, which IsDimmed reads back. Giving a slot that
// alpha for another purpose would make ShowDropMarker ignore it.
void SetSlotLook(Window* control, bool dimmed)
{
    if (!control)
        return;
    if (auto* image = dynamic_cast<Image*>(control))
        image->exStyles = dimmed ? (image->exStyles | SLOT_DIMMED) : (image->exStyles & ~SLOT_DIMMED);
    control->SetBaseAlpha(dimmed ? 128 : 255);
}

bool IsDimmed(const Window* control) { return control && control->GetBaseAlpha() == 128; }

// -1 for an item that is not a weapon, so the result can go straight into a switch or a
// comparison.
int32_t WeaponClassOf(const BaseItem* item)
{
    auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item);
    return weapon ? weapon->GetWeaponClass() : -1;
}

const EquipmentTemplate* EquipmentOf(const BaseItem* item)
{
    auto* equipment = dynamic_cast<const Equipment*>(item);
    return equipment ? equipment->GetItemTemplate() : nullptr;
}

// What a pouch may hold.
bool FitsPouch(const BaseItem* item)
{
    // Asked when an item goes from the backpack to a pouch. Rifles, machine guns and pistols fall
    // through and are refused.
    switch (WeaponClassOf(item)) {
    case WEAPON_KNIFE:
    case WEAPON_FIBER_WIRE:
    case WEAPON_GRENADE:
    case WEAPON_SMOKE_GRENADE:
    case WEAPON_CHLOROFORM:
        return true;
    default:
        break;
    }
    if (dynamic_cast<const WeaponMagazine*>(item))
        return true;
    if (const EquipmentTemplate* t = EquipmentOf(item)) {
        // Checked before the class, so a pack-only item is refused even when its class is in the
        // list below.
        if (t->m_dwFlags & EQUIPMENT_PACK_ONLY)
            return false;
        for (int32_t c : {EQUIPMENT_CLASS_BN, EQUIPMENT_CLASS_CM, EQUIPMENT_CLASS_FT, EQUIPMENT_CLASS_LK,
                          EQUIPMENT_CLASS_MT, EQUIPMENT_CLASS_TE})
            if (t->m_iEquipmentClass == c)
                return true;
    }
    return false;
}

// The picture of an item in the backpack's slots and on weapon slots.
const char* InventoryIcon(const BaseItem* item)
{
    // Gives an empty text, not null, for an unknown item or a missing template. UpdateWeaponImage
    // relies on that when it reads the first character.
    if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item))
        return weapon->GetItemTemplate() ? weapon->GetItemTemplate()->m_sInventoryName.c_str() : "";
    if (auto* equipment = dynamic_cast<const Equipment*>(item))
        return equipment->GetItemTemplate() ? equipment->GetItemTemplate()->m_sIcon.c_str() : "";
    if (auto* magazine = dynamic_cast<const WeaponMagazine*>(item))
        return magazine->GetItemTemplate() ? magazine->GetItemTemplate()->m_sIcon.c_str() : "";
    if (auto* container = dynamic_cast<const BaseItemContainer*>(item))
        return container->GetItemTemplate() ? container->GetItemTemplate()->m_sIcon.c_str() : "";
    return "";
}

// The small picture of an item in a pouch.
const char* PouchIcon(const BaseItem* item)
{
    if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item)) {
        const WeaponTemplate* t = weapon->GetItemTemplate();
        // Tries the small inventory picture first, then the small one, then the normal one, so a
        // template need not fill in all three.
        return t ? FirstNonEmpty({&t->m_sIconSmallInv, &t->m_sIconSmall, &t->m_sIcon}) : "";
    }
    if (auto* equipment = dynamic_cast<const Equipment*>(item)) {
        const EquipmentTemplate* t = equipment->GetItemTemplate();
        return t ? FirstNonEmpty({&t->m_sIconSmallInv, &t->m_sIconSmall, &t->m_sIcon}) : "";
    }
    return InventoryIcon(item);
}

// The rounds shown beside a magazine or a chloroform bottle ("" none).
void CountCaption(const BaseItem* item, char* out, size_t size)
{
    // Emptied first, so an item without a count clears the caption that its slot showed before.
    out[0] = 0;
    if (auto* magazine = dynamic_cast<const WeaponMagazine*>(item))
        std::snprintf(out, size, "%d ", static_cast<int>(magazine->m_wRounds));
    else if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item); weapon && weapon->GetWeaponClass() == WEAPON_CHLOROFORM)
        std::snprintf(out, size, "%d ", weapon->m_iDoses);
}

// The actor's heading on the ground plane.
Vec3 GroundFacing(const BaseCombatActor& actor)
{
    const Node* node = actor.GetNode();
    if (!node)
        return Vec3{0.0f, 0.0f, 1.0f};
    const Matrix& m = node->GetWorldMatrix();
    // Elements 8 and 10 are the x and z of the matrix's third axis. Leaving out the height and
    // normalising keeps the throwing speed the same whichever way the actor leans. An axis
    // pointing straight up has no heading, so +z is used.
    Vec3 f{m.m[8], 0.0f, m.m[10]};
    const float length = HorizontalLength(f);
    if (length < 1e-6f)
        return Vec3{0.0f, 0.0f, 1.0f};
    return Vec3{f.x / length, 0.0f, f.z / length};
}

// The key of the first binding with this code, or 0 when there is none. PreInput therefore
// compares keys above 0 only, or an event without a key would match an unbound action.
int32_t InventoryBindingKey(uint32_t code)
{
    int32_t ids[INVENTORY_MAX_BINDINGS];
    uint16_t keys[INVENTORY_MAX_BINDINGS];
    const int32_t count = g_GameUIAppLink->GetKeyBindings(ids, keys, INVENTORY_MAX_BINDINGS);
    for (int32_t i = 0; i < count; ++i)
        if (static_cast<uint32_t>(ids[i]) == code)
            return keys[i];
    return 0;
}

void LeaveInventoryUiMode()
{
    // The small map is undone only when opening the inventory had switched it on; a map that was
    // already small stays so.
    if (g_bMinimapForced) {
        GameUI::SetMiniMapMode(false);
        g_bMinimapForced = false;
    }
    GameUI::SetUiMode(false, false);
}

void CloseInventoryWindow(const char* code, bool atOnce)
{
    if (Window* window = FindInventoryWindow(code))
        window->Close(atOnce ? ANIM_NONE : ANIM_FADE_OUT, 1.0f);
}

// Creates one or both windows, places them and switches the interface mode. When the player's
// window still exists, even while closing, it returns true and leaves the actors as they are.
bool OpenInventoryWindows(BaseCombatActor* actor, BaseCombatActor* other, bool both)
{
    if (FindInventoryWindow("PINV"))
        return true;
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!server || !render)
        return false;
    // The actors must be set before CreateWindow, because OnCreated fills the slots, the bars and
    // the weight from them.
    g_PlayerView.actor = actor;
    g_OtherView.actor = both ? other : nullptr;
    g_PlayerView.window = g_OtherView.window = nullptr;
    Window* first = server->CreateWindow("inventory", InvCode("PINV"), 0, &g_PlayerView, nullptr);
    if (!first)
        return false;
    Window* second = nullptr;
    if (both) {
        second = server->CreateWindow("inventory2", InvCode("EINV"), 0, &g_OtherView, nullptr);
        if (!second)
            return false;
    }
    // Both sides have to reach 1024 by 768 for the larger layout. A screen of 1280 by 720 is laid
    // out from 800 by 600.
    const bool large = render->GetWidth() >= 1024 && render->GetHeight() >= 768;
    const int32_t refWidth = large ? 1024 : 800;
    const int32_t refHeight = large ? 768 : 600;
    GameUI::PlaceWindowScaledTo(first, 0, -10, refWidth, refHeight);
    // 340 is in units of the reference size, like the other positions, and is scaled along with
    // the window.
    if (second)
        GameUI::PlaceWindowScaledTo(second, 340, -10, refWidth, refHeight);
    if (!GameUI::AreWindowAnimationsOn()) {
        first->StopAnimation();
        if (second)
            second->StopAnimation();
    }
    for (Window* window : {first, second})
        if (window)
            window->SetUISounds(GameUI::GetUiSoundSet(), true);
    GameUI::SetUiMode(true, true);
    if (GameUI::GetLevelMap() && !GameUI::IsMiniMapMode()) {
        // The flag is set only here, so LeaveInventoryUiMode knows that the small map has to be
        // switched back.
        GameUI::SetMiniMapMode(true);
        g_bMinimapForced = true;
    }
    return true;
}

}  // namespace

InventoryView& GetPlayerInventoryView() { return g_PlayerView; }
InventoryView& GetOtherInventoryView() { return g_OtherView; }

// ---------------------------------------------------------------------------
// The window

void InventoryView::OnCreated(Window* created)
{
    // Fills the new window from the actor. The view may have served an earlier window, so pending
    // hand changes, pending drops and the scroll position are cleared first.
    window = created;
    handChangePending = false;
    handTarget = -1;
    dropPendingSlot = -1;
    scrollPosition = 0;
    const int32_t W = GameUI::GetScreenWidth();
    const int32_t H = GameUI::GetScreenHeight();
    // The slots are cells of the interface's second skin, draggable; the
    // frames of the small ones grow with the screen.
    const int32_t J = std::max(1, 2 * W / 800);
    // J and K are frame widths in pixels that grow in whole steps and are at least 1. A width of
    // 800 or 1024 gives 2, 1600 gives 4; a height of 600 gives 2, 1200 gives 4.
    const int32_t K = std::max(1, 2 * H / 600);
    // Returns null when the layout lacks the control or it is no image, so users of the stored
    // pointers test them.
    const auto slotImage = [&](int32_t code, bool framed) {
        auto* image = dynamic_cast<Image*>(created->FindChild(code));
        if (!image)
            return image;
        image->SetSkinByIndex(INVENTORY_SLOT_SKIN);
        image->exStyles |= IMAGE_DRAG_DRAWN_SIZE;
        if (framed) {
            image->SetTextOffset(-(J + 1), K + 1);
            if (W == 1024 && H == 768)
                image->exStyles &= ~IMAGE_SCALED;
        }
        return image;
    };
    const auto barInsets = [&](ProgressBar* bar) {
        if (!bar)
            return;
        bar->SetSkinByIndex(INVENTORY_SLOT_SKIN);
        bar->insetLeft = J + 1;
        bar->insetTop = K + 1;
        bar->insetRight = -(J + 1);
        bar->insetBottom = -(K + 1);
    };
    machinegunImage = slotImage(InvCode("MGUN"), false);
    pistolImage = slotImage(InvCode("PIST"), false);
    knifeImage = slotImage(InvCode("KNIF"), false);
    // The three images have to be stored before this loop, since UpdateWeaponImage reads the
    // members and does nothing for null.
    for (int32_t i = 0; i < 3; ++i) {
        if (auto* image = dynamic_cast<Image*>(created->FindChild(InvCode(WEAPON_IDS[i]))))
            image->exStyles |= IMAGE_REPORT_DOUBLE_CLICK;
        UpdateWeaponImage(i);
    }
    marker = created->FindChild(InvCode("MARK"));
    ShowSlotControl(marker, false);
    backpackImage = slotImage(InvCode("BKPK"), false);
    for (int32_t k = 0; k < INVENTORY_BACKPACK_SLOTS; ++k) {
        backpackImages[k] = slotImage(InvCode(BACKPACK_IDS[k]), true);
        if (backpackImages[k])
            backpackImages[k]->exStyles |= IMAGE_REPORT_DOUBLE_CLICK;
    }
    backpackFill = dynamic_cast<ProgressBar*>(created->FindChild(InvCode("RUPG")));
    backpackScroll = created->FindChild(InvCode("SCRL"));
    if (auto* track = dynamic_cast<ScrollBar*>(backpackScroll)) {
        track->SetSkinByIndex(INVENTORY_SLOT_SKIN);
        track->insetLeft = 2;
        track->insetRight = -2;
        track->insetTop = 2;
        track->insetBottom = -2;
    }
    // The captions' texts and the screens their sizes are made for.
    const struct {
        const char* code;
        // -1 leaves the caption alone; UpdateWeight writes the text of TXT0.
        int32_t text;
        float refWidth;
        float refHeight;
    } captions[] = {{"TMGN", 62, 1920.0001f, 1440.0f}, {"TPIS", 63, 1920.0001f, 1440.0f},
                    {"TKNF", 64, 1920.0001f, 1440.0f}, {"TBAK", 26, 1920.0001f, 1440.0f},
                    {"TPOD", 25, 1536.0f, 1152.0f},    {"TXT0", -1, 1536.0f, 1152.0f}};
    for (const auto& caption : captions)
        if (Window* control = created->FindChild(InvCode(caption.code))) {
            if (caption.text >= 0)
                control->SetCaption(GameUI::GetHud().GetHudText(caption.text));
            control->SetTextScale(true, caption.refWidth, caption.refHeight);
        }
    if (W < 800 || W > 1024 || H < 600 || H > 768)
        if (Window* room = created->FindChild(InvCode("RFCP")))
            room->SetTextScale(true, 1024.0f, 768.0f);
    for (int32_t i = 0; i < INVENTORY_POUCHES; ++i) {
        pouchImages[i] = slotImage(PouchCode(i), true);
        if (pouchImages[i])
            pouchImages[i]->exStyles |= IMAGE_REPORT_DOUBLE_CLICK;
    }
    if (auto* drop = dynamic_cast<Image*>(created->FindChild(InvCode("BDRP")))) {
        drop->SetSkinByIndex(INVENTORY_SLOT_SKIN);
        SetSlotPicture(drop, "hud_i_hand");
    }
    barInsets(backpackFill);
    if (backpackFill)
        backpackFill->SetRange(0.0f, 100.0f), backpackFill->SetValue(0.0f);
    // Sets up the scroll bar and the pictures. The fill bar's range of 0 to 100 set above is
    // provisional; UpdateBackpackDisplay at the end replaces it with the backpack's capacity.
    RefreshBackpack();
    for (int32_t i = 0; i < INVENTORY_POUCHES; ++i)
        UpdatePouchImage(i);
    if (auto* weight = dynamic_cast<ProgressBar*>(created->FindChild(InvCode("WPRG")))) {
        barInsets(weight);
        // The range is set before UpdateWeight gives the bar its value.
        weight->SetRange(0.0f, WeightLimit());
    }
    UpdateWeight();
    UpdateBackpackDisplay();
}

// 0 without an actor or template, so CanCarry then refuses whatever would leave the total above 0.
float InventoryView::WeightLimit() const
{
    const ActorTemplate* t = actor ? actor->GetActorTemplate() : nullptr;
    return t ? t->m_Properties.weightMax : 0.0f;
}

void InventoryView::UpdateWeaponImage(int32_t slot)
{
    Image* image = slot == 0 ? machinegunImage : slot == 1 ? pistolImage : slot == 2 ? knifeImage : nullptr;
    if (!image)
        return;
    BaseCombatWeapon* weapon = actor ? actor->GetSlotWeapon(slot) : nullptr;
    // An empty slot shows a placeholder picture of its kind of weapon instead of nothing.
    if (!weapon) {
        SetSlotPicture(image, EMPTY_WEAPON_PICTURES[slot]);
        return;
    }
    const char* icon = InventoryIcon(weapon);
    // A weapon without a picture is logged and its slot cleared, so the picture of the former
    // weapon does not stay.
    if (!*icon) {
        const WeaponTemplate* t = weapon->GetItemTemplate();
        LogMessage("WARNING: Hud icon for inventory not defined for weapon <%s>", t ? t->GetName() : "");
        SetSlotPicture(image, nullptr);
        return;
    }
    SetSlotPicture(image, icon);
}

void InventoryView::UpdatePouchImage(int32_t pouch)
{
    Image* image = pouch >= 0 && pouch < INVENTORY_POUCHES ? pouchImages[pouch] : nullptr;
    if (!image)
        return;
    BaseItem* item = actor ? actor->Inventory().GetInventoryItem(pouch) : nullptr;
    char caption[32];
    // The caption is cleared along with the picture, or the round count of the item that left
    // would remain.
    if (!item) {
        SetSlotPicture(image, nullptr);
        image->SetCaption("");
        return;
    }
    CountCaption(item, caption, sizeof caption);
    SetSlotPicture(image, PouchIcon(item));
    image->SetCaption(caption);
}

// Turns one of the visible slots into an index in the backpack, or -1 for an empty slot. With 5
// items and a scroll position of 3, the start is pulled back to 2, so the three slots show items
// 2, 3 and 4. With up to 3 items the scroll position is ignored.
int32_t InventoryView::BackpackIndex(int32_t slot) const
{
    const BaseItemContainer* backpack = actor ? actor->GetBackPack() : nullptr;
    const int32_t n = backpack ? backpack->GetItemCount() : 0;
    if (slot < 0 || slot >= INVENTORY_BACKPACK_SLOTS)
        return -1;
    int32_t first = n <= INVENTORY_BACKPACK_SLOTS ? 0 : scrollPosition;
    if (n > INVENTORY_BACKPACK_SLOTS && first + INVENTORY_BACKPACK_SLOTS >= n)
        first = n - INVENTORY_BACKPACK_SLOTS;
    const int32_t index = first + slot;
    return index < n ? index : -1;
}

BaseItem* InventoryView::BackpackItem(int32_t slot) const
{
    const int32_t index = BackpackIndex(slot);
    // An index of 0 or more is possible only with an actor and a backpack, so neither is tested
    // again.
    return index >= 0 ? actor->GetBackPack()->GetItem(index) : nullptr;
}

// Call this after the number of items changes: it fits the scroll position and bar to the new
// count before the pictures are drawn from them.
void InventoryView::RefreshBackpack()
{
    const BaseItemContainer* backpack = actor ? actor->GetBackPack() : nullptr;
    const int32_t n = backpack ? backpack->GetItemCount() : 0;
    auto* scroll = dynamic_cast<ScrollBar*>(backpackScroll);
    if (n > INVENTORY_BACKPACK_SLOTS) {
        // After items leave, the old position could lie past the last full view.
        scrollPosition = std::min(scrollPosition, n - INVENTORY_BACKPACK_SLOTS);
        ShowSlotControl(backpackScroll, true);
        if (scroll) {
            SetScrolledRange(scroll, n - INVENTORY_BACKPACK_SLOTS, INVENTORY_BACKPACK_SLOTS, scrollPosition);
            // The count less 2 is the number of scroll positions. 5 items have 3, so the thumb
            // takes a third of the height, but at least 16 pixels.
            scroll->SetThumbSize(scroll->GetWidth(), std::max(16, scroll->GetHeight() / (n - 2)), true);
        }
    } else {
        // When everything fits, the list starts at the top again and the bar is hidden.
        scrollPosition = 0;
        if (scroll)
            SetScrolledRange(scroll, 0, INVENTORY_BACKPACK_SLOTS, 0);
        ShowSlotControl(backpackScroll, false);
    }
    UpdateBackpackImages();
}

// Redraws the slots from the current scroll position without touching the scroll bar, which is why
// the scroll event calls it alone.
void InventoryView::UpdateBackpackImages()
{
    char caption[32];
    for (int32_t k = 0; k < INVENTORY_BACKPACK_SLOTS; ++k) {
        Image* image = backpackImages[k];
        if (!image)
            continue;
        BaseItem* item = BackpackItem(k);
        if (!item) {
            SetSlotPicture(image, nullptr);
            image->SetCaption("");
            continue;
        }
        SetSlotPicture(image, InventoryIcon(item));
        CountCaption(item, caption, sizeof caption);
        image->SetCaption(caption);
    }
}

// Switches the backpack's part of the window according to whether the actor has one. Without it,
// the fill bar, the free-room text and the drop control are hidden.
void InventoryView::UpdateBackpackDisplay()
{
    BaseItemContainer* backpack = actor ? actor->GetBackPack() : nullptr;
    Window* free = window ? window->FindChild(InvCode("RFCP")) : nullptr;
    Window* drop = window ? window->FindChild(InvCode("BDRP")) : nullptr;
    if (!backpack) {
        SetSlotPicture(backpackImage, nullptr);
        if (backpackImage)
            backpackImage->SetCaption("");
        ShowSlotControl(backpackFill, false);
        ShowSlotControl(free, false);
        ShowSlotControl(drop, false);
        return;
    }
    SetSlotPicture(backpackImage, InventoryIcon(backpack));
    ShowSlotControl(free, true);
    ShowSlotControl(backpackFill, true);
    ShowSlotControl(drop, true);
    // The capacity must be the bar's range before UpdateBackpackFill sets the used amount as its
    // value.
    if (backpackFill)
        backpackFill->SetRange(0.0f, static_cast<float>(backpack->GetCapacity()));
    UpdateBackpackFill();
}

void InventoryView::UpdateWeight()
{
    // This cached weight is what CanCarry counts with. It is refreshed even without a window, so
    // the sum stays right.
    carriedWeight = actor ? actor->Inventory().GetCarriedWeight() : 0.0f;
    if (!window)
        return;
    if (auto* bar = dynamic_cast<ProgressBar*>(window->FindChild(InvCode("WPRG"))))
        bar->SetValue(carriedWeight);
    if (Window* text = window->FindChild(InvCode("TXT0"))) {
        // The carried weight has two decimals and the limit one, as in 12.50 / 40.0, between the
        // two local strings.
        char caption[128];
        // Written as the equipment screen writes the same pack's weight.
        std::snprintf(caption, sizeof caption, "%s %-.2f / %-.1f %s", GameUI::GetHud().GetHudText(8),
                      static_cast<double>(carriedWeight), static_cast<double>(WeightLimit()),
                      GameUI::GetHud().GetHudText(9));
        text->SetCaption(caption);
    }
}

void InventoryView::UpdateBackpackFill()
{
    const BaseItemContainer* backpack = actor ? actor->GetBackPack() : nullptr;
    if (!backpack) {
        backpackUsed = 0;
        return;
    }
    // Cached for FitsInBackpack, so a later check counts with the state of the last call here.
    backpackUsed = backpack->GetUsedCapacity();
    if (backpackFill)
        backpackFill->SetValue(static_cast<float>(backpackUsed));
    if (Window* free = window ? window->FindChild(InvCode("RFCP")) : nullptr) {
        // 15 used of 60 leaves 75.0 percent. The clamp keeps the figure at 0 if more is used than
        // the capacity allows.
        const int32_t capacity = backpack->GetCapacity();
        // A backpack without room counts as full.
        const float left =
            capacity > 0 ? std::clamp(100.0f - static_cast<float>(backpackUsed) / static_cast<float>(capacity) * 100.0f,
                                      0.0f, 100.0f)
                         : 0.0f;
        char caption[128];
        std::snprintf(caption, sizeof caption, "%s %-.1f%%", GameUI::GetHud().GetHudText(23),
                      static_cast<double>(left));
        free->SetCaption(caption);
    }
}

// Here leaving is the weight that goes away in the same exchange. With a limit of 40 and 38
// carried, an item of 5 is refused alone, but passes when one of 4 leaves: 39. Null passes, as
// nothing is added.
bool InventoryView::CanCarry(const BaseItem* item, float leaving) const
{
    if (!item)
        return true;
    return item->GetWeight() + carriedWeight - leaving <= WeightLimit();
}

// The same rule for room, with leaving as the capacity that is freed. Null passes; any real item
// is refused without a backpack.
bool InventoryView::FitsInBackpack(const BaseItem* item, int32_t leaving) const
{
    if (!item)
        return true;
    const BaseItemContainer* backpack = actor ? actor->GetBackPack() : nullptr;
    if (!backpack)
        return false;
    return backpack->GetCapacity() >= item->GetCapacity() + backpackUsed - leaving;
}

void InventoryView::HideMarker() { ShowSlotControl(marker, false); }

// Frames the slot under a dragged item, but only a pouch, backpack slot or weapon slot that is not
// dimmed. It hides the old marker first, so moving onto an unsuitable control leaves none showing.
void InventoryView::ShowDropMarker(Window* control)
{
    HideMarker();
    if (!marker || !control || IsDimmed(control))
        return;
    const int32_t pouch = PouchOf(control);
    const int32_t slot = BackpackSlotOf(control);
    if (pouch < 0 && slot < 0 && WeaponSlotOf(control) < 0)
        return;
    // Backpack slots exist in the window even when the actor has no backpack.
    if (slot >= 0 && !(actor && actor->GetBackPack()))
        return;
    marker->SetPosition(control->GetX(), control->GetY());
    marker->SetSize(control->GetWidth(), control->GetHeight());
    marker->UpdatePosition();
    // Opaque over pouches, mostly transparent over the other slots.
    marker->SetBaseAlpha(pouch >= 0 ? 255 : 96);
    ShowSlotControl(marker, true);
}

void InventoryView::Draw(Server* server, Window* target)
{
    // Empty pictures show as dark fields.
    if (!server || !target || target == window || target->GetDrawSprite() || target->GetSkin() ||
        !dynamic_cast<Image*>(target) || target->IsHidden())
        return;
    // A quarter of the window's alpha, so the field fades with the window: 255 gives 64 and 128
    // gives 32.
    const uint32_t alpha = static_cast<uint32_t>(window ? window->GetAlpha() : 255) * 64 / 255;
    server->FillRect({static_cast<float>(target->GetAbsX()), static_cast<float>(target->GetAbsY()),
                      static_cast<float>(target->GetAbsX() + target->GetWidth()),
                      static_cast<float>(target->GetAbsY() + target->GetHeight())},
                     (alpha << 24) | 0x370000u);
}

namespace {

// Hints are at most 128 characters; the local strings used as formats go
// through the checked formatter.
constexpr size_t HINT_SIZE = 128;

// Cuts the text to 127 characters, which leaves room for the closing zero in a buffer of 128.
void AppendHint(std::string& hint, const char* part)
{
    hint += part;
    if (hint.size() > HINT_SIZE - 1)
        hint.resize(HINT_SIZE - 1);
}

// The number arrives as a double, but a %d format must be given an int, so the pattern's first
// letter decides which type is passed on.
void AppendFormatted(std::string& hint, int32_t localString, const char* pattern, double number)
{
    char part[HINT_SIZE];
    if (pattern[0] == 'd')
        FormatChecked(part, sizeof part, GameUI::GetHud().GetHudText(localString), pattern, static_cast<int>(number));
    else
        FormatChecked(part, sizeof part, GameUI::GetHud().GetHudText(localString), pattern, number);
    AppendHint(hint, part);
}

// A missing inventory name becomes an empty text, since a std::string must not be built from null.
std::string DisplayName(const BaseItem* item)
{
    if (dynamic_cast<const BaseCombatWeapon*>(item) || dynamic_cast<const Equipment*>(item))
        return item->GetFullName();
    const char* name = item->GetInventoryName();
    return name ? name : "";
}

// A weapon: its full name, the rounds of a reloadable one or the uses of a
// chloroform bottle, and its weight.
std::string WeaponHint(const BaseCombatWeapon* weapon)
{
    std::string hint;
    AppendHint(hint, weapon->GetFullName());
    const WeaponTemplate* t = weapon->GetItemTemplate();
    if (t && (t->m_dwFlags & WEAPON_RELOADABLE))
        AppendFormatted(hint, 6, "d", weapon->GetAmmo());
    else if (weapon->GetWeaponClass() == WEAPON_CHLOROFORM)
        AppendFormatted(hint, 7, "d", weapon->m_iDoses);
    AppendFormatted(hint, 40, "f", weapon->GetWeight());
    return hint;
}

std::string MagazineHint(const WeaponMagazine* magazine)
{
    std::string hint = DisplayName(magazine);
    char part[HINT_SIZE];
    const MagazineTemplate* t = magazine->GetItemTemplate();
    // Rounds left over clip size, such as (12/30). A missing template shows a size of 0.
    std::snprintf(part, sizeof part, " (%d/%d)", static_cast<int>(magazine->m_wRounds), t ? t->m_iClipSize : 0);
    AppendHint(hint, part);
    AppendFormatted(hint, 40, "f", magazine->GetWeight());
    return hint;
}

// Any item in a pouch or the backpack; the weight of clothes is not named
// in the backpack.
std::string ItemHint(const BaseItem* item, bool inBackpack)
{
    // A weapon in the backpack takes the general path below, so its hint shows the rounds of a
    // reloadable one but not the doses of a chloroform bottle.
    if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item); weapon && !inBackpack)
        return WeaponHint(weapon);
    if (auto* magazine = dynamic_cast<const WeaponMagazine*>(item))
        return MagazineHint(magazine);
    std::string hint;
    AppendHint(hint, DisplayName(item).c_str());
    if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item)) {
        const WeaponTemplate* t = weapon->GetItemTemplate();
        if (t && (t->m_dwFlags & WEAPON_RELOADABLE))
            AppendFormatted(hint, 6, "d", weapon->GetAmmo());
    }
    const EquipmentTemplate* equipment = EquipmentOf(item);
    const bool clothes = equipment && equipment->m_iEquipmentClass == EQUIPMENT_CLASS_WF;
    // A weight of 0.001 or less is treated as none and left out.
    if (item->GetWeight() > 0.001f && !(inBackpack && clothes))
        AppendFormatted(hint, 40, "f", item->GetWeight());
    return hint;
}

}  // namespace

// Builds the text from what the slot holds at this moment. An empty slot or an unknown control
// gives false and leaves the output as it was.
bool InventoryView::GetHint(Window* control, String* out)
{
    if (!control || !out || !actor)
        return false;
    std::string hint;
    if (control->GetUniqueId() == InvCode("BDRP")) {
        hint = GameUI::GetHud().GetUiText("BDRP");
    } else if (const int32_t k = BackpackSlotOf(control); k >= 0) {
        if (BaseItem* item = BackpackItem(k))
            hint = ItemHint(item, true);
    } else if (control->GetUniqueId() == InvCode("BKPK")) {
        if (const BaseItemContainer* backpack = actor->GetBackPack()) {
            hint = DisplayName(backpack);
            const int32_t capacity = backpack->GetCapacity();
            // Reads the used capacity from the backpack itself, not from the cached value. A
            // capacity of 0 reads as no room, which also avoids a division by zero.
            const float free = capacity > 0 ? 100.0f - static_cast<float>(backpack->GetUsedCapacity()) /
                                                           static_cast<float>(capacity) * 100.0f
                                            : 0.0f;
            AppendFormatted(hint, 10, "f", free);
        }
    } else if (const int32_t slot = WeaponSlotOf(control); slot >= 0) {
        if (const BaseCombatWeapon* weapon = actor->GetSlotWeapon(slot))
            hint = WeaponHint(weapon);
    } else if (const int32_t pouch = PouchOf(control); pouch >= 0) {
        if (const BaseItem* item = actor->Inventory().GetInventoryItem(pouch))
            hint = ItemHint(item, false);
    }
    if (hint.empty())
        return false;
    *out = hint.c_str();
    return true;
}

bool InventoryView::SelectHandWeapon(int32_t slot)
{
    if (!actor)
        return false;
    // Already in hands: no change is pending, and the answer is true.
    if (actor->GetCurrentWeaponSlot() == slot)
        return true;
    // Noted before the actor is asked, since the change may finish later. PreInput compares
    // handTarget with the current slot and then updates the weight.
    handTarget = slot;
    handChangePending = true;
    return actor->SelectWeapon(slot, 0);
}

void InventoryView::OnClick(int32_t id)
{
    // Clicks in the second actor's window change nothing; only the player's backpack and hands can
    // be operated this way.
    if (!isPlayer)
        return;
    if (id == InvCode("BDRP"))
        DropBackpack(nullptr);
    else if (id == InvCode("HKNF"))
        SelectHandWeapon(WEAPON_SLOT_KNIFE);
    else if (id == InvCode("HMG "))
        SelectHandWeapon(WEAPON_SLOT_SHOULDER);
    else if (id == InvCode("HPST"))
        SelectHandWeapon(WEAPON_SLOT_PISTOL);
}

// Takes the closing keys, then checks whether a weapon change or drop begun earlier has finished.
// Returning true consumes the event.
bool InventoryView::PreInput(Window* /*target*/, const InputEvent& event)
{
    const int32_t key = event.key;
    const int32_t inventoryKey = InventoryBindingKey(MakeFourCC("KKIV"));
    const int32_t actionKey = InventoryBindingKey(MakeFourCC("KKAC"));
    // The keys are looked up on each event, so changed bindings apply at once. An unbound action
    // gives 0 and is ruled out by the test above 0.
    if (key == INVENTORY_KEY_ESCAPE || (key > 0 && (key == inventoryKey || key == actionKey)) ||
        (event.buttons & INPUT_RIGHT_RELEASED)) {
        if (IsViewOpen(OtherOf(*this)) || IsViewOpen(*this)) {
            GameUI::ShowInventory(nullptr, nullptr, false);
        }
        if (InputServer* input = GetInputServer())
            input->ResetBindingStates();
        return true;
    }
    // The weight is updated only once the actor really holds the wanted slot, or nothing when the
    // target is -1.
    if (handChangePending && actor && actor->GetCurrentWeaponSlot() == handTarget) {
        UpdateWeight();
        handChangePending = false;
    }
    // A drop counts as finished when the slot is empty. Only then does the picture change to the
    // empty one.
    if (dropPendingSlot >= 0 && actor && !actor->GetSlotWeapon(dropPendingSlot)) {
        UpdateWeight();
        UpdateWeaponImage(dropPendingSlot);
        dropPendingSlot = -1;
    }
    return false;
}

bool InventoryView::OnEvent(const WindowEvent& event)
{
    switch (event.code) {
    case WINDOW_EVENT_CREATED:
        // Only a window without a parent is taken, so creation events of child controls do not
        // restart the setup.
        if (event.window && event.window->GetParent() == nullptr)
            OnCreated(event.window);
        return false;
    case WINDOW_EVENT_DESTROYED:
        // Afterwards IsViewOpen answers false and the update functions skip the controls they look
        // up in the window.
        if (event.window == window)
            window = nullptr;
        return false;
    case SCROLL_MSG_VERTICAL:
        scrollPosition = static_cast<int32_t>(event.a);
        UpdateBackpackImages();
        return false;
    case WINDOW_EVENT_DROP_ENTER:
        ShowDropMarker(event.window);
        return false;
    case WINDOW_EVENT_DROP_LEAVE:
        HideMarker();
        return false;
    case WINDOW_EVENT_DRAG_BEGIN:
        // The event carries a pointer to the answer's bits. They are combined, so bits set earlier
        // are kept.
        if (auto* answer = reinterpret_cast<int32_t*>(event.a))
            *answer |= OnDragBegin(event.window);
        return true;
    case WINDOW_EVENT_DRAG_END:
        // For this event, a holds the source control and b the target, which is null when the item
        // was let go over none.
        OnDragEnd(reinterpret_cast<Window*>(event.a), reinterpret_cast<Window*>(event.b));
        // The marker can be showing in either window, so both are hidden.
        g_PlayerView.HideMarker();
        g_OtherView.HideMarker();
        return true;
    case UI_EVENT_CLICK:
        OnClick(event.id);
        return false;
    case UI_EVENT_DOUBLE_CLICK:
        OnDoubleClick(event.window);
        return true;
    case WINDOW_EVENT_HINT_TEXT:
        return GetHint(event.window, reinterpret_cast<String*>(event.a));
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Item moves

bool InventoryView::IsTakeable(const BaseItem* item) const
{
    // The player may move anything of their own. From the other actor, locked weapons and
    // magazines and equipment not marked takeable are refused.
    if (!item || isPlayer)
        return item != nullptr;
    if (auto* weapon = dynamic_cast<const BaseCombatWeapon*>(item))
        return !(weapon->m_dwLock & WEAPON_LOCK);
    if (auto* equipment = dynamic_cast<const Equipment*>(item))
        return equipment->m_byTakeable != 0;
    if (auto* magazine = dynamic_cast<const WeaponMagazine*>(item))
        return !(magazine->m_dwLock & MAGAZINE_LOCK);
    return true;
}

// Decides whether a drag may start and dims the slots that cannot take the item. An empty slot or
// an item that may not be taken is refused.
int32_t InventoryView::OnDragBegin(Window* control)
{
    if (!actor)
        return DRAG_REFUSE;
    BaseItem* item = nullptr;
    if (const int32_t pouch = PouchOf(control); pouch >= 0)
        item = actor->Inventory().GetInventoryItem(pouch);
    else if (const int32_t slot = WeaponSlotOf(control); slot >= 0)
        item = actor->GetSlotWeapon(slot);
    else if (const int32_t k = BackpackSlotOf(control); k >= 0) {
        item = BackpackItem(k);
        if (!item || !IsTakeable(item))
            return DRAG_REFUSE;
        HighlightTargets(item, true);
        return DRAG_USE_OFFSET;
    } else {
        // The other actor's hands cannot be dragged. Any other control is let through without an
        // item, such as the backpack itself.
        return !isPlayer && HandSlotOf(control) >= 0 ? DRAG_REFUSE : 0;
    }
    if (!item || !IsTakeable(item))
        return DRAG_REFUSE;
    HighlightTargets(item, true);
    return 0;
}

void InventoryView::HighlightTargets(const BaseItem* item, bool bothViews)
{
    // The other view is called with false, which stops the two from calling each other without
    // end.
    if (bothViews && IsViewOpen(OtherOf(*this)))
        OtherOf(*this).HighlightTargets(item, false);
    if (!window)
        return;
    Window* weapons[3] = {machinegunImage, pistolImage, knifeImage};
    // Null ends the highlighting: all slots get their normal look again.
    if (!item) {
        for (Window* control : weapons)
            SetSlotLook(control, false);
        for (Image* image : backpackImages)
            SetSlotLook(image, false);
        for (Image* image : pouchImages)
            SetSlotLook(image, false);
        return;
    }
    // All start as unsuitable, so an item of no known kind dims all of these slots.
    bool machinegun = false, pistol = false, knife = false, backpack = false, pouches = false;
    const int32_t weaponClass = WeaponClassOf(item);
    switch (weaponClass) {
    case WEAPON_RIFLE:
    case WEAPON_MACHINE_GUN:
    case WEAPON_SNIPER_RIFLE:
        machinegun = true;
        break;
    case WEAPON_PISTOL:
        pistol = backpack = true;
        break;
    case WEAPON_KNIFE:
        knife = backpack = pouches = true;
        break;
    case WEAPON_FIBER_WIRE:
    case WEAPON_GRENADE:
    case WEAPON_SMOKE_GRENADE:
    case WEAPON_CHLOROFORM:
        backpack = pouches = true;
        break;
    case WEAPON_EXPLOSIVE:
    case WEAPON_MINE:
        backpack = true;
        break;
    default:
        if (const EquipmentTemplate* t = EquipmentOf(item)) {
            backpack = true;
            // Equipment fits the backpack, and also the pouches unless it is of class WC or
            // pack-only.
            pouches = t->m_iEquipmentClass != EQUIPMENT_CLASS_WC && !(t->m_dwFlags & EQUIPMENT_PACK_ONLY);
        } else if (dynamic_cast<const WeaponMagazine*>(item)) {
            backpack = pouches = true;
        }
        break;
    }
    SetSlotLook(machinegunImage, !machinegun);
    SetSlotLook(pistolImage, !pistol);
    SetSlotLook(knifeImage, !knife);
    for (Image* image : backpackImages)
        SetSlotLook(image, !backpack);
    for (Image* image : pouchImages)
        SetSlotLook(image, !pouches);
}

// Carries out the move. The source decides the branch and the target the kind of move; without a
// target the item goes out into the world.
void InventoryView::OnDragEnd(Window* source, Window* target)
{
    // The slots get their normal look before any early return, so a drag that fails does not leave
    // them dimmed. The moves check the item themselves instead of reading the dimmed state.
    HighlightTargets(nullptr, true);
    if (!source || source == target || !actor)
        return;
    InventoryView* targetView = ViewOf(target);
    // A control outside both windows, or in a view without an actor, ends the drag. From here on
    // targetView is null exactly when target is null.
    if (target && (!targetView || !targetView->actor))
        return;
    if (const int32_t pouch = PouchOf(source); pouch >= 0) {
        if (targetView) {
            MovePouchItem(pouch, *targetView, target);
            UpdateWeight();
            if (targetView != this)
                targetView->UpdateWeight();
            return;
        }
        BaseItem* item = actor->Inventory().GetInventoryItem(pouch);
        // Only weapons, equipment and magazines can be thrown on the ground from a pouch.
        if (!item || !(dynamic_cast<BaseCombatWeapon*>(item) || dynamic_cast<Equipment*>(item) ||
                       dynamic_cast<WeaponMagazine*>(item)))
            return;
        // The pouch empties only when the item lies in the world.
        actor->Inventory().SetItemSlot(pouch, nullptr);
        if (!DropToGround(item, true))
            actor->Inventory().SetItemSlot(pouch, item);
        UpdateWeight();
        UpdatePouchImage(pouch);
        return;
    }
    if (const int32_t k = BackpackSlotOf(source); k >= 0) {
        MoveBackpackItem(k, source, target);
        return;
    }
    if (source->GetUniqueId() == InvCode("BKPK")) {
        if (!target)
            DropBackpack(nullptr);
        return;
    }
    if (const int32_t hand = HandSlotOf(source); hand >= 0) {
        if (!target) {
            // Dragging the hands out of the windows puts the weapon away. With handTarget at -1,
            // PreInput waits until no slot is current.
            if (actor->HolsterWeapon()) {
                handTarget = -1;
                handChangePending = true;
            }
            return;
        }
        // The hand takes only the weapon of its own slot, dropped on that slot or on the matching
        // hand in the same window.
        if (targetView == this && (HandSlotOf(target) == hand || WeaponSlotOf(target) == hand))
            SelectHandWeapon(hand);
        return;
    }
    const int32_t slot = WeaponSlotOf(source);
    if (slot < 0)
        return;
    if (!target) {
        DropWeapon(slot);
        return;
    }
    BaseCombatWeapon* weapon = actor->GetSlotWeapon(slot);
    if (!weapon)
        return;
    const bool sameView = targetView == this;
    // Of the three weapon slots only the knife can go to a pouch.
    if (const int32_t q = PouchOf(target); q >= 0 && slot == WEAPON_SLOT_KNIFE) {
        MoveWeaponToPouch(slot, q, *targetView);
    } else if (BackpackSlotOf(target) >= 0 && slot != WEAPON_SLOT_SHOULDER) {
        BaseItemContainer* backpack = targetView->actor->GetBackPack();
        // MoveWeaponToContainer comes last because it acts, while the others only test. Inside one
        // view the carried weight does not change, so only the room is checked.
        if (backpack && (sameView || targetView->CanCarry(weapon, 0.0f)) && targetView->FitsInBackpack(weapon, 0) &&
            MoveWeaponToContainer(slot, backpack)) {
            targetView->RefreshBackpack();
            targetView->UpdateBackpackFill();
            UpdateWeaponImage(slot);
        }
    } else if (!sameView && WeaponSlotOf(target) == slot) {
        // Weapons of one kind change hands; one held is given from the
        // hands (and the one got back is held).
        BaseCombatWeapon* theirs = targetView->actor->GetSlotWeapon(slot);
        // Each side gains one weapon and loses the other. With weights of 4 and 3, the receiver
        // must be able to carry 4 while giving up 3, and this actor 3 while giving up 4.
        const float mine = weapon->GetWeight();
        const float their = theirs ? theirs->GetWeight() : 0.0f;
        if (!targetView->CanCarry(weapon, their) || (theirs && !CanCarry(theirs, mine)))
            return;
        actor->SwapWeaponSlot(targetView->actor, slot);
        UpdateWeaponImage(slot);
        targetView->UpdateWeaponImage(slot);
    }
    // Refreshes the sums after any of the moves above, also when none of them applied, which costs
    // only a redraw.
    UpdateWeight();
    UpdateBackpackFill();
    if (!sameView) {
        targetView->UpdateWeight();
        targetView->UpdateBackpackFill();
    }
}

// Moves an item from a pouch to a backpack, the knife slot, a weapon as ammunition or another
// pouch, on either side. The caller updates the weights.
void InventoryView::MovePouchItem(int32_t pouch, InventoryView& to, Window* target)
{
    BaseItem* item = actor->Inventory().GetInventoryItem(pouch);
    if (!item)
        return;
    const bool sameView = &to == this;
    if (BackpackSlotOf(target) >= 0) {
        BaseItemContainer* backpack = to.actor->GetBackPack();
        if (!backpack || (!sameView && !to.CanCarry(item, 0.0f)) || !to.FitsInBackpack(item, 0))
            return;
        // The pouch is emptied first, so the item does not belong to two holders at once. If the
        // backpack refuses it, it goes back.
        actor->Inventory().SetItemSlot(pouch, nullptr);
        if (!backpack->AddItem(item)) {
            actor->Inventory().SetItemSlot(pouch, item);
            return;
        }
        to.RefreshBackpack();
        to.UpdateBackpackFill();
        UpdatePouchImage(pouch);
        return;
    }
    const int32_t slot = WeaponSlotOf(target);
    if (slot == WEAPON_SLOT_KNIFE) {
        auto* knife = dynamic_cast<BaseCombatWeapon*>(item);
        // The knife slot must be empty; a knife from a pouch does not replace the one there.
        if (!knife || knife->GetWeaponClass() != WEAPON_KNIFE || to.actor->GetSlotWeapon(slot) ||
            (!sameView && !to.CanCarry(item, 0.0f)))
            return;
        actor->Inventory().SetItemSlot(pouch, nullptr);
        if (!to.actor->PutWeaponIntoSlot(slot, knife)) {
            actor->Inventory().SetItemSlot(pouch, item);
            return;
        }
        to.UpdateWeaponImage(slot);
        UpdatePouchImage(pouch);
        return;
    }
    if (slot == WEAPON_SLOT_SHOULDER || slot == WEAPON_SLOT_PISTOL) {
        auto* magazine = dynamic_cast<WeaponMagazine*>(item);
        BaseCombatWeapon* weapon = to.actor->GetSlotWeapon(slot);
        // An empty magazine or a slot without a weapon leaves everything as it is.
        if (!magazine || magazine->m_wRounds == 0 || !weapon)
            return;
        // A magazine the reload did not take stays where it was.
        if (!to.ReloadWith(weapon, magazine))
            return;
        // The pouch must let go before the magazine is destroyed, or it would keep a pointer to a
        // deleted item.
        actor->Inventory().SetItemSlot(pouch, nullptr);
        if (Level* level = actor->GetLevel())
            level->DestroyItem(magazine);
        else
            magazine->Destroy();
        UpdatePouchImage(pouch);
        return;
    }
    const int32_t q = PouchOf(target);
    if (q < 0)
        return;
    BaseItem* other = to.actor->Inventory().GetInventoryItem(q);
    // Both items must be allowed to move, since an occupied target pouch means an exchange. With
    // an empty one, other is null and the source pouch is simply cleared.
    if (!IsTakeable(item) || (other && !to.IsTakeable(other)))
        return;
    if (!sameView && !to.CanCarry(item, other ? other->GetWeight() : 0.0f))
        return;
    actor->Inventory().SetItemSlot(pouch, other);
    to.actor->Inventory().SetItemSlot(q, item);
    UpdatePouchImage(pouch);
    to.UpdatePouchImage(q);
}

// Moves an item out of the backpack to the ground, the other backpack, a weapon, a pouch or a
// weapon slot. Unlike MovePouchItem it updates the weights and the fill itself.
void InventoryView::MoveBackpackItem(int32_t slot, Window* /*source*/, Window* target)
{
    BaseItem* item = BackpackItem(slot);
    BaseItemContainer* backpack = actor->GetBackPack();
    if (!item || !backpack)
        return;
    if (!target) {
        if (!(dynamic_cast<BaseCombatWeapon*>(item) || dynamic_cast<Equipment*>(item) ||
              dynamic_cast<WeaponMagazine*>(item)))
            return;
        // The index is looked up from the item, since the visible slot depends on the scroll
        // position.
        const int32_t index = backpack->FindItem(item);
        BaseItem* taken = index >= 0 ? backpack->RemoveItemAt(index) : nullptr;
        if (!taken)
            return;
        // Back into the backpack when it cannot lie in the world.
        if (!DropToGround(taken, false))
            backpack->AddItem(taken);
        RefreshBackpack();
        UpdateWeight();
        UpdateBackpackFill();
        return;
    }
    InventoryView* to = ViewOf(target);
    if (!to || !to->actor)
        return;
    const bool sameView = to == this;
    if (BackpackSlotOf(target) >= 0) {
        BaseItemContainer* theirs = to->actor->GetBackPack();
        // Dropping on another slot of the same backpack does nothing; items are not reordered.
        if (sameView || !theirs || !to->CanCarry(item, 0.0f) || !to->FitsInBackpack(item, 0))
            return;
        BaseItem* taken = backpack->RemoveItemAt(backpack->FindItem(item));
        if (!taken)
            return;
        // If the other backpack refuses the item, it returns to its own. It is added anew, so its
        // place in the order may change.
        if (!theirs->AddItem(taken)) {
            backpack->AddItem(taken);
            return;
        }
        for (InventoryView* view : {this, to}) {
            view->RefreshBackpack();
            view->UpdateWeight();
            view->UpdateBackpackFill();
        }
        return;
    }
    const int32_t weaponSlot = WeaponSlotOf(target);
    if (auto* magazine = dynamic_cast<WeaponMagazine*>(item);
        magazine && (weaponSlot == WEAPON_SLOT_SHOULDER || weaponSlot == WEAPON_SLOT_PISTOL)) {
        BaseCombatWeapon* weapon = to->actor->GetSlotWeapon(weaponSlot);
        // The reload comes first, and the magazine is removed from the backpack only after it
        // succeeded.
        if (!weapon || magazine->m_wRounds == 0 || !to->ReloadWith(weapon, magazine))
            return;
        if (BaseItem* taken = backpack->RemoveItemAt(backpack->FindItem(item))) {
            if (Level* level = actor->GetLevel())
                level->DestroyItem(taken);
            else
                taken->Destroy();
        }
        RefreshBackpack();
        UpdateWeight();
        UpdateBackpackFill();
        return;
    }
    if (const int32_t q = PouchOf(target); q >= 0) {
        BaseItem* former = to->actor->Inventory().GetInventoryItem(q);
        if (!FitsPouch(item) || (former && !to->IsTakeable(former)))
            return;
        if (!sameView && !to->CanCarry(item, former ? former->GetWeight() : 0.0f))
            return;
        // The pouch's former item has to fit into the room the new one frees. With a capacity of
        // 10, all used, an item of 4 going out and one of 3 coming in makes 9, which fits.
        if (former && !FitsInBackpack(former, item->GetCapacity()))
            return;
        BaseItem* taken = backpack->RemoveItemAt(backpack->FindItem(item));
        if (!taken)
            return;
        // The pouch is emptied before the former item enters the backpack, for the same reason as
        // above: one holder at a time.
        to->actor->Inventory().SetItemSlot(q, nullptr);
        if (former && !backpack->AddItem(former)) {
            // No room after all: everything back as it was.
            to->actor->Inventory().SetItemSlot(q, former);
            backpack->AddItem(taken);
            return;
        }
        to->actor->Inventory().SetItemSlot(q, taken);
        to->UpdatePouchImage(q);
        RefreshBackpack();
        UpdateWeight();
        UpdateBackpackFill();
        if (!sameView) {
            to->UpdateWeight();
            to->UpdateBackpackFill();
        }
        return;
    }
    // The shoulder slot and controls that are no weapon slot give -1, so only a knife or a pistol
    // can be equipped from the backpack.
    const int32_t wantedClass = weaponSlot == WEAPON_SLOT_KNIFE ? WEAPON_KNIFE
                                : weaponSlot == WEAPON_SLOT_PISTOL ? WEAPON_PISTOL
                                                                   : -1;
    if (wantedClass < 0 || WeaponClassOf(item) != wantedClass)
        return;
    BaseCombatWeapon* current = to->actor->GetSlotWeapon(weaponSlot);
    // A weapon being held is not replaced; it has to be put away first.
    if (current && current == to->actor->GetWeaponInHands())
        return;
    if (!sameView && !to->CanCarry(item, current ? current->GetWeight() : 0.0f))
        return;
    if (current && !FitsInBackpack(current, item->GetCapacity()))
        return;
    BaseItem* taken = backpack->RemoveItemAt(backpack->FindItem(item));
    if (!taken)
        return;
    // The old weapon leaves the slot before the new one enters, and then takes its place in the
    // backpack. The cast below holds because the item's weapon class was matched above, which only
    // a weapon can do.
    BaseCombatWeapon* out = current ? to->actor->TakeWeaponFromSlot(weaponSlot) : nullptr;
    to->actor->PutWeaponIntoSlot(weaponSlot, static_cast<BaseCombatWeapon*>(taken));
    if (out)
        backpack->AddItem(out);
    RefreshBackpack();
    UpdateBackpackFill();
    UpdateWeight();
    to->UpdateWeaponImage(weaponSlot);
    if (!sameView)
        to->UpdateWeight();
}

// The pouch must be empty, as this is no exchange. OnDragEnd updates the weights afterwards.
void InventoryView::MoveWeaponToPouch(int32_t slot, int32_t pouch, InventoryView& to)
{
    BaseCombatWeapon* weapon = actor->GetSlotWeapon(slot);
    if (!weapon || to.actor->Inventory().GetInventoryItem(pouch) || (&to != this && !to.CanCarry(weapon, 0.0f)))
        return;
    // A held weapon is stowed at once, so the actor does not keep in hands what its slot has given
    // away.
    if (weapon == actor->GetWeaponInHands())
        actor->StowWeaponNow();
    BaseCombatWeapon* taken = actor->TakeWeaponFromSlot(slot);
    if (!taken)
        return;
    to.actor->Inventory().SetItemSlot(pouch, taken);
    to.UpdatePouchImage(pouch);
    UpdateWeaponImage(slot);
}

// True only when the container has taken the weapon. If it refuses, the weapon returns to its
// slot, but one that was held stays stowed.
bool InventoryView::MoveWeaponToContainer(int32_t slot, BaseItemContainer* container)
{
    BaseCombatWeapon* weapon = actor->GetSlotWeapon(slot);
    if (!weapon || !container)
        return false;
    if (weapon == actor->GetWeaponInHands())
        actor->StowWeaponNow();
    BaseCombatWeapon* taken = actor->TakeWeaponFromSlot(slot);
    if (!taken)
        return false;
    if (!container->AddItem(taken)) {
        actor->PutWeaponIntoSlot(slot, taken);
        return false;
    }
    return true;
}

void InventoryView::DropWeapon(int32_t slot)
{
    // A weapon in hands is dropped by the actor in its own time, so nothing is redrawn here: the
    // pending fields tell PreInput what to wait for.
    if (actor->GetCurrentWeaponSlot() == slot) {
        if (actor->BeginDropWeapon()) {
            dropPendingSlot = slot;
            handTarget = -1;
            handChangePending = true;
        }
        return;
    }
    // A weapon not held is dropped directly, and its picture is likewise changed by PreInput once
    // the slot is empty.
    if (actor->GetSlotWeapon(slot) && actor->DropSlotWeapon(slot, nullptr))
        dropPendingSlot = slot;
}

// Works only without a target, so a backpack cannot be handed to the other actor. It is thrown 10
// forward and 3 up.
void InventoryView::DropBackpack(Window* target)
{
    if (target || !actor || !actor->GetBackPack())
        return;
    const Vec3 f = GroundFacing(*actor);
    const Vec3 velocity{10.0f * f.x, 3.0f, 10.0f * f.z};
    if (!actor->Inventory().DropBackPack(&velocity))
        return;
    scrollPosition = 0;
    // With the backpack gone this clears the slots and hides the scroll bar; UpdateBackpackDisplay
    // below hides the rest.
    RefreshBackpack();
    for (Image* image : backpackImages)
        if (image)
            image->SetCaption("");
    UpdateWeight();
    UpdateBackpackFill();
    UpdateBackpackDisplay();
}

// Returns whether the reload was accepted; the callers destroy the magazine on true. It must be of
// the weapon's kind, and a weapon whose rounds equal the magazine's clip size is refused.
bool InventoryView::ReloadWith(BaseCombatWeapon* weapon, WeaponMagazine* magazine)
{
    const WeaponTemplate* t = weapon ? weapon->GetItemTemplate() : nullptr;
    const MagazineTemplate* m = magazine ? magazine->GetItemTemplate() : nullptr;
    if (!t || !m || t->m_iMagazineKind != m->m_iKind || weapon->GetAmmo() == m->m_iClipSize)
        return false;
    // Only the weapon in hands is reloaded, by the actor; anything else
    // leaves the magazine as it is.
    if (weapon != actor->GetWeaponInHands() || (actor->GetStateFlags() & ACTOR_BUSY))
        return false;
    return actor->ReloadWithMagazine(magazine, true, true);
}

// Returns whether the item really lies in the world, which is what the callers go by when they put
// it back. They detach it from its holder first.
bool InventoryView::DropToGround(BaseItem* item, bool createModel)
{
    const Node* node = actor->GetNode();
    if (!item || !node)
        return false;
    Vec3 position = node->GetWorldPosition();
    // Released at about hand height above the actor's origin: 13, or 5 when lying down.
    position.y += actor->GetPosture() == POSTURE_PRONE ? 5.0f : 13.0f;
    const Vec3 f = GroundFacing(*actor);
    const Vec3 velocity{10.0f * f.x, 0.0f, 10.0f * f.z};
    // The owner is cleared before the item is placed, so it enters the world belonging to nobody.
    item->SetOwner(nullptr);
    if (createModel && !item->HasModel())
        item->CreateModel(0);
    item->PlaceInWorld(position, &velocity, nullptr, 0);
    return item->IsInWorld();
}

// Sends an item to the other inventory, so both windows must be open. It is played as a drag to
// the matching slot, which brings in all the checks of OnDragEnd.
void InventoryView::OnDoubleClick(Window* control)
{
    InventoryView& other = OtherOf(*this);
    if (!IsViewOpen(g_PlayerView) || !IsViewOpen(g_OtherView) || !other.window || !actor)
        return;
    if (const int32_t slot = WeaponSlotOf(control); slot >= 0) {
        BaseCombatWeapon* weapon = actor->GetSlotWeapon(slot);
        // The target is the control with the same code in the other window, so a pistol goes to
        // the pistol slot.
        if (weapon && IsTakeable(weapon))
            OnDragEnd(control, other.window->FindChild(control->GetUniqueId()));
        return;
    }
    const int32_t pouch = PouchOf(control);
    BaseItem* item = pouch >= 0 ? actor->Inventory().GetInventoryItem(pouch) : nullptr;
    // Backpack slots end here too: they have no pouch number, so no item is found.
    if (!item || !IsTakeable(item))
        return;
    // Only a free pouch is used, so a double click does not exchange items between pouches.
    const int32_t free = other.actor->Inventory().FindFreeItemSlot();
    if (free < 0)
        return;
    OnDragEnd(control, other.window->FindChild(PouchCode(free)));
}

// ---------------------------------------------------------------------------
// Opening and closing

namespace GameUI {

// With an actor it opens the window, with null it closes it. False means that opening failed or
// that there was nothing to close.
bool ShowPlayerInventory(BaseCombatActor* actor, bool closeAtOnce)
{
    if (actor)
        return OpenInventoryWindows(actor, nullptr, false);
    if (!FindInventoryWindow("PINV"))
        return false;
    CloseInventoryWindow("PINV", closeAtOnce);
    LeaveInventoryUiMode();
    return true;
}

// Opens only when both actors are given; any other call closes both windows. The answer to closing
// is whether the player's window was there.
bool ShowInventory(BaseCombatActor* actor, BaseCombatActor* other, bool closeAtOnce)
{
    if (actor && other)
        return OpenInventoryWindows(actor, other, true);
    // Asked before closing, because a window closed at once may no longer be found afterwards.
    const bool open = FindInventoryWindow("PINV") != nullptr;
    CloseInventoryWindow("PINV", closeAtOnce);
    CloseInventoryWindow("EINV", closeAtOnce);
    if (open || FindInventoryWindow("EINV"))
        LeaveInventoryUiMode();
    return open;
}

// The inventory of the player of the level the application runs.
void Hud::ToggleInventory()
{
    Level* level = dynamic_cast<Level*>(GetCurrentLevel());
    BaseCombatActor* actor = level ? dynamic_cast<BaseCombatActor*>(level->GetPlayer()) : nullptr;
    Window* open = FindInventoryWindow("PINV");
    // A window that is already fading out does not count as open, so the key is not taken as
    // another wish to close it.
    if (open && !(open->GetFlags() & WINDOW_CLOSING)) {
        ShowInventory(nullptr, nullptr, false);
        return;
    }
    if (!ShowPlayerInventory(actor, false))
        return;
    // The key that opened the window is used: the window would take it
    // for its closing key in the same frame.
    if (InputServer* input = GetInputServer())
        input->pressedKeys.Take();
}

void Hud::CloseInventory() { ShowInventory(nullptr, nullptr, false); }

void Hud::SearchBody(BaseCombatActor* actor, BaseCombatActor* body)
{
    // Both actors are required, since ShowInventory would take a missing one as an order to close.
    if (!actor || !body || !ShowInventory(actor, body, false))
        return;
    // The action key that opened the windows is used.
    if (InputServer* input = GetInputServer())
        input->pressedKeys.Take();
}

// Gives null for a view that is not open, even if it still remembers an actor. Either output may
// be null when the caller does not need it.
void GetInventoryActors(BaseCombatActor** player, BaseCombatActor** other)
{
    if (player)
        *player = IsViewOpen(g_PlayerView) ? g_PlayerView.actor : nullptr;
    if (other)
        *other = IsViewOpen(g_OtherView) ? g_OtherView.actor : nullptr;
}

// Places and scales a window laid out for a reference size. With 1024 by 768 as reference, a
// screen of 1280 by 960 scales by 1.25, so x 340 becomes 425 and y -10 becomes -12.
void PlaceWindowScaledTo(Window* window, int32_t x, int32_t y, int32_t refWidth, int32_t refHeight)
{
    RenderServer* render = GetRenderServer();
    if (!window || !render || refWidth <= 0 || refHeight <= 0)
        return;
    const int32_t width = render->GetWidth();
    const int32_t height = render->GetHeight();
    // At the reference size itself the window is only moved and not scaled.
    if (width == refWidth && height == refHeight) {
        window->SetPosition(x, y);
        window->UpdatePosition();
        return;
    }
    float ref = static_cast<float>(refHeight);
    const float a = width > 0 ? static_cast<float>(height) / static_cast<float>(width) : 0.75f;
    // Height over width between 0.74 and 0.81 covers 4:3 and 5:4, where both directions are
    // stretched separately. Outside it, the reference height is refitted to give one scale: 1920
    // by 1080 makes it 576, so both factors are 1.875.
    if (a < 0.74f || a > 0.81f)
        ref = static_cast<float>(refWidth) * a;
    const float sx = static_cast<float>(width) / static_cast<float>(refWidth);
    const float sy = static_cast<float>(height) / ref;
    window->SetPosition(static_cast<int32_t>(static_cast<float>(x) * sx),
                        static_cast<int32_t>(static_cast<float>(y) * sy));
    window->Scale(sx, sy);
    window->UpdatePosition();
}

}  // namespace GameUI

}  // namespace Vask
