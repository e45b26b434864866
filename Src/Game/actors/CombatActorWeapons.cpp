// The combat actor's equipment and weapons: the pack it starts with, its
// four weapon slots and the points of its model that carry them, the
// backpack, drawing, raising, firing and dropping the weapon in hands, and
// where its shots start and go.
#include "Base/Log.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/templates/EquipmentPack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// A full pack entry is cut to this many characters.
constexpr size_t PACK_ENTRY_LIMIT = 512;
// The template's drop velocity is scaled by this.
constexpr float DROP_SPEED = 20.0f;
// A hit box reached by a point within this distance.
constexpr float BODY_PART_REACH = 0.05f;

// Gives null for a null item and for one of another family, so callers can test the result alone
// instead of checking before the cast.
BaseCombatWeapon* AsWeapon(BaseItem* item)
{
    return item && ClassFamily(item->GetClassId()) == FAMILY_WEAPON ? static_cast<BaseCombatWeapon*>(item) : nullptr;
}

// How far a shot scatters from the aim (a share of the unit aim direction,
// times the template's "FireSpread") by weapon class, standing still and
// upright; moving widens it, a lower posture steadies it.
constexpr float SHOT_SPREAD_PISTOL = 0.03f;
constexpr float SHOT_SPREAD_RIFLE = 0.015f;
constexpr float SHOT_SPREAD_MACHINE_GUN = 0.01f;
constexpr float SHOT_SPREAD_SNIPER_RIFLE = 0.004f;
// From here on the values are factors. ShotSpreadFactor multiplies the class value by at most one
// posture factor and one movement factor.
constexpr float SHOT_SPREAD_WALKING = 2.0f;
constexpr float SHOT_SPREAD_RUNNING = 3.0f;
constexpr float SHOT_SPREAD_SNEAKING = 0.8f;
constexpr float SHOT_SPREAD_CROUCHING = 0.6f;
constexpr float SHOT_SPREAD_LYING = 0.4f;

// A random term of the spread: the sum of two differences of uniform
// numbers, halved, in [-1, 1].
float SpreadTerm()
{
    const auto unit = [] { return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX); };
    float sum = 0.0f;
    // Each pass adds a value in [-0.5, 0.5], and small sums come up more often than large ones.
    // Differences of 0.8 and 0.2, for example, add 0.4 and 0.1 and give 0.5.
    for (int32_t i = 0; i < 2; ++i)
        sum += (unit() - unit()) * 0.5f;
    return sum;
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots and carrying points

int32_t BaseCombatActor::SlotOfWeaponClass(int32_t weaponClass)
{
    // Classes without a slot, such as grenades and charges, give -1. Callers have to test for that
    // before they index m_apWeaponSlots.
    switch (weaponClass) {
    case WEAPON_PISTOL:
        return WEAPON_SLOT_PISTOL;
    case WEAPON_RIFLE:
    case WEAPON_MACHINE_GUN:
    case WEAPON_SNIPER_RIFLE:
        return WEAPON_SLOT_SHOULDER;
    case WEAPON_KNIFE:
        return WEAPON_SLOT_KNIFE;
    case WEAPON_FIBER_WIRE:
    case WEAPON_CHLOROFORM:
        return WEAPON_SLOT_FIBERWIRE;
    default:
        return -1;
    }
}

int32_t BaseCombatActor::GetCurrentWeaponSlot() const
{
    // The slot follows from the weapon's class, not from a search of the slots, so it relies on
    // weapons being put only into the slot of their class.
    return m_pWeaponInHands ? SlotOfWeaponClass(m_pWeaponInHands->GetWeaponClass()) : -1;
}

// Gives the model point that carries the slot, or -1 if the slot is out of range, there is no
// template, or the model has no such point.
int32_t BaseCombatActor::GetSlotAttachPoint(int32_t slot) const
{
    if (!m_pTemplate || slot < 0 || slot >= WEAPON_SLOTS)
        return -1;
    // A valid skin replaces the template's points completely: if the skin has no point for the
    // slot, the template's own is not tried.
    const bool skinned = m_iSkinIndex >= 0 && m_iSkinIndex < m_pTemplate->GetSkinCount();
    uint8_t point = ACTOR_INDEX_NONE;
    if (slot == WEAPON_SLOT_SHOULDER)
        point = skinned ? m_pTemplate->GetSkin(m_iSkinIndex).shoulderNode : m_pTemplate->m_byShoulderNode;
    else if (slot == WEAPON_SLOT_PISTOL)
        point = skinned ? m_pTemplate->GetSkin(m_iSkinIndex).pistolNode : m_pTemplate->m_byPistolNode;
    else
        point = skinned ? m_pTemplate->GetSkin(m_iSkinIndex).knifeNode : m_pTemplate->m_byKnifeNode;
    // The byte marker for "none" becomes -1, so callers can test for a negative value.
    return point == ACTOR_INDEX_NONE ? -1 : point;
}

int32_t BaseCombatActor::GetBackPackAttachPoint() const
{
    if (!m_pTemplate)
        return -1;
    // The same rule as for the slots: with a valid skin its node counts, even when it is none.
    const bool skinned = m_iSkinIndex >= 0 && m_iSkinIndex < m_pTemplate->GetSkinCount();
    const uint8_t point = skinned ? m_pTemplate->GetSkin(m_iSkinIndex).backPackNode : m_pTemplate->m_byBackPackNode;
    return point == ACTOR_INDEX_NONE ? -1 : point;
}

int32_t BaseCombatActor::GetHandsAttachPoint() const
{
    if (!m_pTemplate)
        return -1;
    const bool skinned = m_iSkinIndex >= 0 && m_iSkinIndex < m_pTemplate->GetSkinCount();
    const uint8_t point = skinned ? m_pTemplate->GetSkin(m_iSkinIndex).handNode : m_pTemplate->m_byHandNode;
    return point == ACTOR_INDEX_NONE ? -1 : point;
}

// Tells whether a weapon must be invisible while carried in the slot. With no point to hang from
// it is hidden in any case.
bool BaseCombatActor::SlotHidesWeapon(int32_t slot, const BaseCombatWeapon* weapon) const
{
    if (GetSlotAttachPoint(slot) < 0)
        return true;
    // m_pTemplate is known to be set here, because GetSlotAttachPoint gives -1 without one.
    const ActorProperties& p = m_pTemplate->m_Properties;
    if (slot == WEAPON_SLOT_PISTOL)
        return p.hidePistol;
    // Both slots hang from the knife point and share its setting. Chloroform is hidden there
    // whatever the setting says.
    if (slot == WEAPON_SLOT_KNIFE || slot == WEAPON_SLOT_FIBERWIRE)
        return p.hideKnife || (weapon && weapon->GetWeaponClass() == WEAPON_CHLOROFORM);
    return false;
}

void BaseCombatActor::AttachToSlot(int32_t slot, BaseCombatWeapon* weapon)
{
    const int32_t point = GetSlotAttachPoint(slot);
    // Without a point the model is left unattached. SlotHidesWeapon answers true for such a slot,
    // so PutWeaponIntoSlot has already hidden it.
    if (point >= 0)
        m_ModelNode.Attach(point, &weapon->GetModelNode());
}

// Undoes the attaching, hiding and owning only. The slot entry and m_pWeaponInHands still point to
// the weapon, and the caller must clear whichever applies.
void BaseCombatActor::DetachWeapon(BaseCombatWeapon* weapon)
{
    weapon->GetModelNode().Detach();
    weapon->GetModelNode().SetHidden(false);
    // An owner other than this actor is left in place.
    if (weapon->GetOwner() == this)
        weapon->SetOwner(nullptr);
}

// Fails without changing anything if the slot is out of range or filled. The weapon's class is not
// checked against the slot, so that is up to the caller.
bool BaseCombatActor::PutWeaponIntoSlot(int32_t slot, BaseCombatWeapon* weapon)
{
    if (!weapon || slot < 0 || slot >= WEAPON_SLOTS || m_apWeaponSlots[slot])
        return false;
    if (weapon->IsInWorld())
        weapon->TakeOutOfWorld();
    // A weapon may arrive without a loaded model. It is created before the node is hidden or
    // attached.
    if (!weapon->GetModelNode().m_Model.GetLoadedModel())
        weapon->CreateModel(0);
    weapon->GetModelNode().SetHidden(SlotHidesWeapon(slot, weapon));
    weapon->SetOwner(this);
    m_apWeaponSlots[slot] = weapon;
    AttachToSlot(slot, weapon);
    return true;
}

BaseCombatWeapon* BaseCombatActor::TakeWeaponFromSlot(int32_t slot)
{
    BaseCombatWeapon* weapon = GetSlotWeapon(slot);
    // The weapon in hands also stays in its slot entry. Taking it from here would leave
    // m_pWeaponInHands pointing to a weapon the actor no longer carries, so it is refused.
    if (!weapon || weapon == m_pWeaponInHands)
        return nullptr;
    DetachWeapon(weapon);
    m_apWeaponSlots[slot] = nullptr;
    return weapon;
}

// The actor carries one backpack at most, and a second is refused untouched. A model without a
// point for it still gets the backpack, only hidden.
bool BaseCombatActor::PutBackPack(BaseItemContainer* backpack)
{
    if (!backpack || m_pBackPack)
        return false;
    if (backpack->IsInWorld())
        backpack->TakeOutOfWorld();
    if (!backpack->GetModelNode().m_Model.GetLoadedModel())
        backpack->CreateModel(0);
    backpack->SetOwner(this);
    m_pBackPack = backpack;
    const int32_t point = GetBackPackAttachPoint();
    if (point >= 0)
        m_ModelNode.Attach(point, &backpack->GetModelNode());
    else
        backpack->GetModelNode().SetHidden(true);
    m_dwActionFlags |= ACTION_FLAG_INVENTORY_CHANGED;
    return true;
}

// ---------------------------------------------------------------------------
// The equipment pack

bool BaseCombatActor::ApplyEquipmentPack(const EquipmentPack& pack)
{
    // Nothing is made outside a level.
    if (!InLevel())
        return false;
    LevelServices& level = Services();
    const CreationParams& params = level.GetDefaultParams();
    // Null stands for an empty name as well as for a template that did not make a weapon, so the
    // callers below need one test.
    const auto makeWeapon = [&](const String& name) -> BaseCombatWeapon* {
        if (name.IsEmpty())
            return nullptr;
        return AsWeapon(level.CreateItem(name.c_str(), "Weapon", &params));
    };
    // The shoulder weapon: a rifle, a machine gun or a sniper rifle.
    if (!pack.machineGun.IsEmpty() && GetSlotAttachPoint(WEAPON_SLOT_SHOULDER) >= 0) {
        if (BaseCombatWeapon* weapon = makeWeapon(pack.machineGun)) {
            // PutWeaponIntoSlot does not compare class and slot, so a pack naming the wrong kind
            // of weapon has to be caught here.
            if (SlotOfWeaponClass(weapon->GetWeaponClass()) == WEAPON_SLOT_SHOULDER)
                PutWeaponIntoSlot(WEAPON_SLOT_SHOULDER, weapon);
            else
                LogMessage("WARNING: Invalid weapon for handgun slot in eqpack <%s>", pack.name.c_str());
        }
    }
    if (!pack.pistol.IsEmpty() && GetSlotAttachPoint(WEAPON_SLOT_PISTOL) >= 0) {
        if (BaseCombatWeapon* weapon = makeWeapon(pack.pistol)) {
            if (weapon->GetWeaponClass() == WEAPON_PISTOL)
                PutWeaponIntoSlot(WEAPON_SLOT_PISTOL, weapon);
            else
                LogMessage("WARNING: Invalid weapon to pistol slot in eqpack <%s>", pack.name.c_str());
        }
    }
    // The knife is made only for an empty slot with a point on the model. Its class is not
    // checked, unlike that of the two weapons above.
    if (!pack.knife.IsEmpty() && GetSlotAttachPoint(WEAPON_SLOT_KNIFE) >= 0 && !m_apWeaponSlots[WEAPON_SLOT_KNIFE])
        if (BaseCombatWeapon* weapon = makeWeapon(pack.knife))
            PutWeaponIntoSlot(WEAPON_SLOT_KNIFE, weapon);

    // The pouches, each "<family>:<template>" into the pouch of its index.
    String family;
    String name;
    // Shared by the pouches and the backpack. An empty entry and one that SplitPackEntry cannot
    // split both give null and are passed over.
    const auto makeEntry = [&](const String& entry) -> BaseItem* {
        if (entry.IsEmpty())
            return nullptr;
        // An entry of 600 characters is split from its first 512, a shorter one from its whole
        // length.
        const std::string text(entry.c_str(), std::min(std::strlen(entry.c_str()), PACK_ENTRY_LIMIT));
        if (!SplitPackEntry(text.c_str(), &family, &name))
            return nullptr;
        return level.CreateItem(name.c_str(), family.c_str(), &params);
    };
    // Bounded by both the pack's and the inventory's pouch count, so neither array is overrun. An
    // empty entry leaves its pouch as it was, and later entries do not move up.
    for (int32_t i = 0; i < EQUIPMENT_POUCHES && i < INVENTORY_SLOTS; ++i)
        if (BaseItem* item = makeEntry(pack.pouches[i])) {
            item->SetOwner(this);
            m_Inventory.SetItemSlot(i, item);
        }

    if (!pack.backpack.IsEmpty()) {
        BaseItem* made = level.CreateItem(pack.backpack.c_str(), "Container", &params);
        // Only a container may be cast to BaseItemContainer. Anything else counts as no backpack.
        auto* backpack = made && ClassFamily(made->GetClassId()) == FAMILY_CONTAINER
                             ? static_cast<BaseItemContainer*>(made)
                             : nullptr;
        // The entries are made only once the actor has accepted the backpack, so they are skipped
        // when it already wears one.
        if (backpack && PutBackPack(backpack))
            for (const String& entry : pack.backpackEntries)
                if (BaseItem* item = makeEntry(entry))
                    backpack->AddItem(item);
    }
    // True says that the pack was gone through in a level, not that each of its items could be
    // made.
    return true;
}

// Called from Update for the pending pack. If the pack is not found, the active weapon is still
// drawn when its slot already holds one.
void BaseCombatActor::ApplyPackFromParams(const char* packName, int32_t activeWeapon)
{
    const EquipmentPack* pack = Services().FindEquipmentPack(packName);
    if (!pack) {
        LogMessage("WARNING: Equipment pack <%s> not found", packName);
    } else {
        ApplyEquipmentPack(*pack);
    }
    // "ActiveWeapon" 1, 2 or 3 draws slot 0, 1 or 2: the actor holds it
    // from the start, without playing its raise.
    if (activeWeapon >= 1 && activeWeapon <= 3 && m_apWeaponSlots[activeWeapon - 1] &&
        !DrawWeaponAtOnce(activeWeapon - 1))
        LogMessage("WARNING: Failed to raise weapon %d", activeWeapon - 1);
}

// Puts the slot's weapon into the hands without an event, unlike SelectWeapon. With something
// already in hands it changes nothing and tells whether that is the slot's weapon.
bool BaseCombatActor::DrawWeaponAtOnce(int32_t slot)
{
    if (slot < 0 || slot >= WEAPON_SLOTS || !m_apWeaponSlots[slot])
        return false;
    if (m_pWeaponInHands)
        return m_pWeaponInHands == m_apWeaponSlots[slot];
    // State and condition are read before TakeIntoHands, which may change the condition.
    const int32_t state = m_Animator.GetStateIndex();
    const int32_t before = m_Animator.GetCondition();
    TakeIntoHands(slot);
    m_pWeaponInHands->GetModelNode().SetHidden(false);
    if ((slot == WEAPON_SLOT_SHOULDER || slot == WEAPON_SLOT_PISTOL) && HandsEvent(WEAPON_STANDBY) == ACTOR_INDEX_NONE)
        m_dwStateFlags |= ACTOR_TORSO_TWIST;
    // The running state starts over holding the weapon.
    const int32_t held = m_Animator.GetCondition();
    // Skipped if the weapon brought no new condition or an event is running. Otherwise the old
    // condition is put back first, so that the new one is set as a real change before the state
    // starts again.
    if (state >= 0 && held != before && m_Animator.GetEventLock() == -1) {
        m_Animator.SetCondition(before, false);
        m_Animator.SetCondition(held, true);
        m_Animator.SetState(state);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Weapons in hands

int32_t BaseCombatActor::HandsGroupFor(int32_t slot, const BaseCombatWeapon* weapon) const
{
    // The group decides which set of template events HandsEvent reads. Rifle and sniper rifle
    // share one, as do knife and wire slots. -1 means there are no events for the weapon.
    switch (slot) {
    case WEAPON_SLOT_SHOULDER: {
        const int32_t weaponClass = weapon ? weapon->GetWeaponClass() : 0;
        if (weaponClass == WEAPON_RIFLE || weaponClass == WEAPON_SNIPER_RIFLE)
            return WEAPON_GROUP_RIFLE;
        return weaponClass == WEAPON_MACHINE_GUN ? WEAPON_GROUP_MACHINE_GUN : -1;
    }
    case WEAPON_SLOT_PISTOL:
        return WEAPON_GROUP_PISTOL;
    case WEAPON_SLOT_KNIFE:
    case WEAPON_SLOT_FIBERWIRE:
        return WEAPON_GROUP_KNIFE;
    default:
        return -1;
    }
}

// Depends on m_iHandsGroup, so it must be asked after TakeIntoHands has set the group and before
// the group is reset to -1. A result of ACTOR_INDEX_NONE tells callers to act at once instead of
// waiting for an event.
uint8_t BaseCombatActor::HandsEvent(int32_t entry) const
{
    if (m_iHandsGroup < 0 || !m_pTemplate)
        return ACTOR_INDEX_NONE;
    return m_pTemplate->GetWeaponEntry(static_cast<ActorWeaponGroup>(m_iHandsGroup),
                                       static_cast<ActorWeaponEntry>(entry));
}

// The weapon stays entered in its slot while it is in hands, and only its model moves to the hand.
// Sound, visibility and events are left to the caller.
void BaseCombatActor::TakeIntoHands(int32_t slot)
{
    m_pWeaponInHands = m_apWeaponSlots[slot];
    m_iHandsGroup = HandsGroupFor(slot, m_pWeaponInHands);
    if (!m_pWeaponInHands)
        return;
    const int32_t hand = GetHandsAttachPoint();
    if (hand >= 0)
        m_ModelNode.Attach(hand, &m_pWeaponInHands->GetModelNode());
    // The group was set above, so this is the new weapon's condition. A group without one leaves
    // the Animator as it is.
    const uint8_t condition = HandsEvent(WEAPON_RAISE_COND);
    if (condition != ACTOR_INDEX_NONE)
        m_Animator.SetCondition(condition, false);
}

// Call it while m_pWeaponInHands and m_iHandsGroup are still set: it reads both and leaves
// clearing them to the caller.
void BaseCombatActor::LetGoOfHandsWeapon()
{
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    if (!weapon)
        return;
    const int32_t slot = SlotOfWeaponClass(weapon->GetWeaponClass());
    // The model goes back to the body only if the slot still holds this weapon.
    // ReleaseWeaponInHands empties the slot first to prevent that.
    if (GetHandsAttachPoint() >= 0 && slot >= 0 && m_apWeaponSlots[slot] == weapon)
        AttachToSlot(slot, weapon);
    // A put-away event has taken the condition back already; without one
    // it goes here.
    const uint8_t condition = HandsEvent(WEAPON_RAISE_COND);
    // The comparison keeps a condition that something else has set since from being reset.
    if (condition != ACTOR_INDEX_NONE && m_Animator.GetCondition() == condition)
        m_Animator.ResetCondition();
}

// Changes weapons in up to three steps, lowering, hiding and raising, and queues itself again
// after each step that plays an event. True means the weapon is in hands or the old one is being
// hidden for it. False can also mean that the old one is being lowered first and the change is
// queued.
bool BaseCombatActor::SelectWeapon(int32_t slot, int32_t weaponClass)
{
    if (slot < 0 || slot >= WEAPON_SLOTS || m_bFiring || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_ON_STAIRS | ACTOR_MOVING_TO | ACTOR_DOWN | ACTOR_BODY_LOCKED)) ||
        (m_dwStateFlags2 & ACTOR2_SUSPENDED))
        return false;
    if (!m_apWeaponSlots[slot]) {
        // Only slot 3 is filled here, from a pouch weapon of the class.
        if (slot != WEAPON_SLOT_FIBERWIRE || weaponClass == 0)
            return false;
        for (int32_t i = 0; i < INVENTORY_SLOTS; ++i) {
            BaseCombatWeapon* weapon = AsWeapon(m_Inventory.m_apPouches[i]);
            if (weapon && weapon->GetWeaponClass() == weaponClass) {
                // The pouch is emptied before the weapon enters the slot, so it is never held in
                // two places. The first pouch with the class wins.
                m_Inventory.SetItemSlot(i, nullptr);
                PutWeaponIntoSlot(slot, weapon);
                break;
            }
        }
        if (!m_apWeaponSlots[slot])
            return false;
    }
    if (m_pWeaponInHands == m_apWeaponSlots[slot])
        return true;

    // The weapon in hands is put away first.
    if (m_pWeaponInHands) {
        // SetWeaponRaised gives true while the weapon is still on its way down, so the change
        // waits in the queue. If the weapon could be lowered at once it gives false and the change
        // goes on here.
        if (m_bReadyToFire && SetWeaponRaised(false)) {
            QueueAction(ACTION_SELECT_WEAPON, slot, weaponClass);
            return false;
        }
        const int32_t current = GetCurrentWeaponSlot();
        const uint8_t hide = HandsEvent(WEAPON_HIDE);
        if (hide != ACTOR_INDEX_NONE) {
            // The drawing is queued before the hide event is sent. If the queue refuses it, the
            // old weapon stays in hands instead of being put away for nothing.
            if (!QueueAction(ACTION_SELECT_WEAPON, slot, weaponClass))
                return false;
            StartProneWeaponTransition();
            // A hide that does not start draws nothing later either.
            if (!m_Animator.SendEvent(hide, true, false, 0, true)) {
                UnqueueLastAction();
                EndProneWeaponTransition();
                return false;
            }
            // The weapon goes back to its slot, so the slot's rule decides whether it can still be
            // seen.
            if (SlotHidesWeapon(current, m_pWeaponInHands))
                m_pWeaponInHands->GetModelNode().SetHidden(true);
            m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
            LetGoOfHandsWeapon();
            m_pWeaponInHands = nullptr;
            m_iHandsGroup = -1;
            return true;
        }
        // Without a hide event the old weapon is gone at once, and the new one is drawn in the
        // same call.
        if (SlotHidesWeapon(current, m_pWeaponInHands))
            m_pWeaponInHands->GetModelNode().SetHidden(true);
        LetGoOfHandsWeapon();
        m_pWeaponInHands = nullptr;
        m_iHandsGroup = -1;
    }

    // Drawing.
    TakeIntoHands(slot);
    // Read after TakeIntoHands, since it is the new weapon's group that names the raise event. A
    // group without one draws the weapon silently in the same call.
    const uint8_t raise = HandsEvent(WEAPON_RAISE);
    if (raise != ACTOR_INDEX_NONE) {
        if (!m_Animator.SendEvent(raise, true, false, 0, true)) {
            // A raise that does not start puts the model back into its slot and leaves the hands
            // empty.
            LetGoOfHandsWeapon();
            m_pWeaponInHands = nullptr;
            m_iHandsGroup = -1;
            return false;
        }
    }
    m_pWeaponInHands->GetModelNode().SetHidden(false);
    m_pWeaponInHands->PlaySound(WEAPON_SOUND_RAISE);
    if ((slot == WEAPON_SLOT_SHOULDER || slot == WEAPON_SLOT_PISTOL) && HandsEvent(WEAPON_STANDBY) == ACTOR_INDEX_NONE)
        m_dwStateFlags |= ACTOR_TORSO_TWIST;
    return true;
}

// True means the hands are empty, though the hide event may still be playing, so callers that need
// the Animator must test its event lock too. A weapon that has to be lowered first gives false and
// queues the holstering.
bool BaseCombatActor::HolsterWeapon()
{
    if (!m_pWeaponInHands || m_bFiring || m_Animator.GetEventLock() != -1 || (m_dwStateFlags & ACTOR_BUSY))
        return false;
    if (m_bReadyToFire && SetWeaponRaised(false)) {
        QueueAction(ACTION_HOLSTER, 0, 0);
        return false;
    }
    const int32_t slot = GetCurrentWeaponSlot();
    const uint8_t hide = HandsEvent(WEAPON_HIDE);
    // With a hide event that does not start, the weapon stays in hands. A group without that event
    // goes on and puts it away at once.
    if (hide != ACTOR_INDEX_NONE && !m_Animator.SendEvent(hide, true, false, 0, true))
        return false;
    if (SlotHidesWeapon(slot, m_pWeaponInHands))
        m_pWeaponInHands->GetModelNode().SetHidden(true);
    m_pWeaponInHands->PlaySound(WEAPON_SOUND_HIDE);
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    // Needs the weapon and its group, so both are cleared only after it.
    LetGoOfHandsWeapon();
    m_pWeaponInHands = nullptr;
    m_iHandsGroup = -1;
    m_bReadyToFire = false;
    return true;
}

// Returns readiness, not success. Raising usually gives false at first, because the standby event
// has to finish. Lowering gives true while the down event plays, which SelectWeapon and
// HolsterWeapon take as the sign to queue their work.
bool BaseCombatActor::SetWeaponRaised(bool raise)
{
    if (raise == m_bReadyToFire)
        return m_bReadyToFire;
    if (raise) {
        // Nothing is raised in the air or while crawling. Lying still allows it.
        if (!m_pWeaponInHands || (m_dwStateFlags & ACTOR_AIRBORNE) ||
            (m_iPosture == POSTURE_PRONE && m_iRequestedMoveMode != MOVE_IDLE && m_iRequestedMoveMode != MOVE_NONE))
            return m_bReadyToFire;
        const uint8_t standby = HandsEvent(WEAPON_STANDBY);
        const int32_t weaponClass = m_pWeaponInHands->GetWeaponClass();
        const bool blade =
            weaponClass == WEAPON_KNIFE || weaponClass == WEAPON_FIBER_WIRE || weaponClass == WEAPON_CHLOROFORM;
        // Blades and weapons without a standby event have nothing to wait for and are ready at
        // once. Only the blades still have to wait for a running event.
        if (blade || standby == ACTOR_INDEX_NONE) {
            if (blade && m_Animator.GetEventLock() != -1)
                return m_bReadyToFire;
            m_dwStateFlags |= ACTOR_TORSO_TWIST;
            m_bReadyToFire = true;
            return true;
        }
        if (m_Animator.GetEventLock() != -1)
            return m_bReadyToFire;
        m_pWeaponInHands->PlaySound(WEAPON_SOUND_STANDBY);
        // Readiness is left to the queued action, so the weapon cannot fire while it is still
        // coming up. If the queue has no room, it is set below as soon as the event has started.
        const bool queued = QueueAction(ACTION_SET_READY, 1, 0);
        if (!m_Animator.SendEvent(standby, true, false, 0, true))
            return m_bReadyToFire;
        if (!queued)
            m_bReadyToFire = true;
        m_dwStateFlags |= ACTOR_TORSO_TWIST;
        return m_bReadyToFire;
    }
    const uint8_t down = HandsEvent(WEAPON_DOWN);
    // With no down event there is nothing to wait for, and false tells the callers to go on at
    // once.
    if (down == ACTOR_INDEX_NONE) {
        m_bReadyToFire = false;
        return false;
    }
    // Nothing is lowered here, although false comes back. Callers that rely on the answer test the
    // event lock first, as SelectWeapon and HolsterWeapon do.
    if (m_Animator.GetEventLock() != -1)
        return false;
    if (m_pWeaponInHands)
        m_pWeaponInHands->PlaySound(WEAPON_SOUND_DOWN);
    // Without room in the queue nothing would end the readiness later, so the weapon stays raised.
    if (!QueueAction(ACTION_SET_READY, 0, 0))
        return true;
    // If the event does not start, the weapon counts as lowered now. Otherwise m_bReadyToFire
    // stays true until the queued action runs, and true is returned.
    if (!m_Animator.SendEvent(down, true, false, 0, true))
        m_bReadyToFire = false;
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    return m_bReadyToFire;
}

// Gives 0 when firing is refused, 1 when the weapon itself did not fire, and 255 when the actor is
// firing, whether since now or before.
int32_t BaseCombatActor::StartFiring()
{
    if (m_dwStateFlags & ACTOR_AIRBORNE)
        return 0;
    if (m_bFiring)
        return 255;
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    if (!weapon || !m_bReadyToFire || m_Animator.GetEventLock() != -1)
        return 0;
    if (weapon->GetWeaponClass() == WEAPON_KNIFE) {
        // A knife passes no trigger to the weapon here. Not being automatic, it is let go by
        // Update on a following frame.
        m_bAutomatic = false;
    } else {
        const WeaponTemplate* t = weapon->GetItemTemplate();
        const float now = Services().GetLevelTime();
        // With an interval of 0.5 and a release at 10.0, a pull at 10.3 is refused (0.3 < 0.5) and
        // one at 10.5 is not. A bolt still to be turned refuses it as well.
        if ((t && now - weapon->m_fTriggerReleaseTime < t->m_fTriggerInterval) ||
            (weapon->m_dwFlags & WEAPON_NEEDS_BOLT))
            return 0;
        const uint8_t fire = HandsEvent(WEAPON_FIRE);
        if (weapon->m_dwFlags & WEAPON_FIRES_ON_TRIGGER) {
            // The first argument tells the phase: 0 starts firing here, 2 carries it on in Update
            // with the frame time, and 1 ends it with the level time.
            if (!weapon->Fire(0, 0.0f))
                return 1;
            if (weapon->m_dwFlags & WEAPON_NEEDS_BOLT) {
                // After the last round, or when the action cannot be queued, nothing would turn
                // the bolt. The flag is cleared then, or the test above would refuse every later
                // shot.
                if (weapon->GetAmmo() <= 0 || !QueueAction(ACTION_BOLT_RELOAD, 0, 0))
                    weapon->m_dwFlags &= ~WEAPON_NEEDS_BOLT;
            }
        } else if (fire == ACTOR_INDEX_NONE) {
            // A weapon that neither fires on the trigger nor has a fire event gives the actor
            // nothing to start.
            return 0;
        }
        if (fire != ACTOR_INDEX_NONE)
            m_Animator.SendEvent(fire, false, false, 0, true);
        m_bAutomatic = (weapon->m_dwFlags & WEAPON_AUTOMATIC) != 0;
    }
    m_bFiring = true;
    // Without an event running nothing would run the bolt's turn: it runs
    // now.
    if (m_Animator.GetEventLock() == -1 && GetQueuedActionCount() > 0)
        RunActionQueue(-1);
    return 255;
}

// The bolt's flag is cleared even when the event is missing or does not start, so that StartFiring
// is not blocked by it.
void BaseCombatActor::PlayBoltReload()
{
    const uint8_t event = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_EVENT_RIFLE_BULLET) : ACTOR_INDEX_NONE;
    if (event != ACTOR_INDEX_NONE && m_Animator.SendEvent(event, true, false, 0, true)) {
        if (IsPlayer() && m_pWeaponInHands)
            m_pWeaponInHands->PlaySound(WEAPON_SOUND_LOAD);
    }
    if (m_pWeaponInHands)
        m_pWeaponInHands->m_dwFlags &= ~WEAPON_NEEDS_BOLT;
}

// Ends firing now, or queues the end behind a running event. Update may call it frame after frame,
// and m_bStopFirePending keeps it from queueing twice.
void BaseCombatActor::EndFiring()
{
    if (!m_bFiring || m_bStopFirePending || !m_pWeaponInHands)
        return;
    const uint8_t stop = HandsEvent(WEAPON_STOP_FIRE);
    const bool busy = m_Animator.GetEventLock() != -1;
    if (stop != ACTOR_INDEX_NONE) {
        if (busy) {
            if (QueueAction(ACTION_STOP_FIRE, 0, 0)) {
                m_bStopFirePending = true;
                return;
            }
            // The queue had no room, so the running event's lock is given up instead, and firing
            // ends in this call.
            m_Animator.ClearEventLock(false);
        }
        m_Animator.SendEvent(stop, false, false, 0, true);
    } else if (busy) {
        if (QueueAction(ACTION_END_FIRE, 0, 0)) {
            m_bStopFirePending = true;
            return;
        }
        m_Animator.ClearEventLock(false);
    }
    FinishFiring();
}

// Ends firing for good and clears the pending mark that EndFiring may have set. Repeated calls do
// nothing, so the weapon is told of the release once.
void BaseCombatActor::FinishFiring()
{
    if (!m_bFiring)
        return;
    m_bFiring = false;
    m_bAutomatic = false;
    m_bStopFirePending = false;
    if (m_pWeaponInHands)
        m_pWeaponInHands->Fire(1, Services().GetLevelTime());
}

// Throws the weapon in hands into the world and returns it, or null if the hands are empty or its
// class has no slot. The direction is in the actor's own space and taken as the full velocity;
// null uses the template's drop velocity. Needs m_pTemplate.
BaseCombatWeapon* BaseCombatActor::ReleaseWeaponInHands(const Vec3* direction)
{
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    if (!weapon)
        return nullptr;
    const ActorProperties& p = m_pTemplate->m_Properties;
    const int32_t weaponClass = weapon->GetWeaponClass();
    const int32_t slot = SlotOfWeaponClass(weaponClass);
    if (slot < 0)
        return nullptr;
    const Vec3& drop = slot == WEAPON_SLOT_PISTOL     ? p.dropPistolVelocity
                       : slot == WEAPON_SLOT_SHOULDER ? p.dropMgVelocity
                                                      : p.dropKnifeVelocity;
    // A weapon in the middle of firing is told that the trigger is released before it leaves.
    // Otherwise only its sound is stopped.
    if (m_bFiring)
        weapon->Fire(1, Services().GetLevelTime());
    else
        weapon->StopSound();
    weapon->StopEffect();
    m_bFiring = false;
    m_bAutomatic = false;
    m_bStopFirePending = false;
    // It leaves from where it hangs, thrown by the actor's turn.
    const Matrix at = weapon->GetModelNode().GetWorldMatrix();
    const Matrix& body = m_ModelNode.GetWorldMatrix();
    // Only the template's velocity is scaled: a drop of length 0.5 leaves at 10, while a passed
    // direction of length 10 keeps its 10.
    const Vec3 velocity = direction ? body.TransformVector(*direction) : body.TransformVector(drop) * DROP_SPEED;
    Quaternion rotation;
    rotation.FromMatrix(at);
    // The slot is emptied first so that LetGoOfHandsWeapon only takes back the condition and does
    // not hang the weapon on the body again. The world matrix was copied above, before detaching
    // could change it.
    m_apWeaponSlots[slot] = nullptr;
    DetachWeapon(weapon);
    LetGoOfHandsWeapon();
    m_pWeaponInHands = nullptr;
    m_iHandsGroup = -1;
    m_bReadyToFire = false;
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    // If the weapon leaves during a throw event, the throw's mark and its pending slot are cleared
    // with it.
    if (m_dwActionFlags & ACTION_FLAG_THROW_EVENT) {
        m_dwActionFlags &= ~ACTION_FLAG_THROW_EVENT;
        m_iPendingSlot = -1;
    }
    weapon->PlaceInWorld(at.GetTranslation(), &velocity, &rotation, 0);
    return weapon;
}

void BaseCombatActor::DropHeldWeapon()
{
    // Straight down in the actor's space and not scaled, so the weapon starts at 10 downwards with
    // no sideways speed.
    const Vec3 down{0.0f, -10.0f, 0.0f};
    if (m_pWeaponInHands)
        ReleaseWeaponInHands(&down);
}

bool BaseCombatActor::CanMove()
{
    return !m_bFiring && BaseActor::CanMove();
}

// ---------------------------------------------------------------------------
// Aim

const Vec3* BaseCombatActor::SetAimPoint(const Vec3* origin)
{
    // Null changes nothing: an aim point set earlier stays in force.
    if (origin) {
        m_vAimOrigin = *origin;
        m_bHasAimOrigin = true;
    }
    return origin;
}

void BaseCombatActor::SetAimDirection(const Vec3& direction)
{
    const float length = direction.Length();
    // The direction is kept at unit length, which GetShotRay relies on: (3, 0, 4) becomes (0.6, 0,
    // 0.8). A zero vector has no direction, so the old aim stays.
    if (length > 0.0f)
        m_vAimDirection = direction * (1.0f / length);
}

// Scatters the aim by m_fSpreadFactor, which is used as it stands. AimShot works it out first, so
// call that for a real shot.
void BaseCombatActor::GetShotRay(Vec3* origin, Vec3* direction) const
{
    // Without an aim point the shot starts at the head.
    Vec3 from = m_vAimOrigin;
    // The head is asked for only without an aim point. If it cannot be found either, the shot
    // starts at the actor's node.
    if (!m_bHasAimOrigin && !GetHeadPosition(from))
        from = m_ModelNode.GetWorldPosition();
    *origin = from;
    const Vec3& aim = m_vAimDirection;
    const float spread = m_pTemplate ? m_pTemplate->m_Properties.fireSpread * m_fSpreadFactor : 0.0f;
    // Written as a negation so that a value that is not a number also shoots straight. No random
    // numbers are drawn in this case.
    if (!(spread > 0.0f)) {
        *direction = aim;
        return;
    }
    const float s1 = SpreadTerm();
    const float s2 = SpreadTerm();
    // The cross product with the y axis shrinks to nothing for an aim straight up or down, so z is
    // the reference there.
    const Vec3 up = std::fabs(aim.y) >= 0.99f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
    Vec3 side = up.Cross(aim);
    side.Normalize();
    const Vec3 lift = aim.Cross(side);
    // Side and lift are unit vectors across the aim. For aim (0, 0, 1) they are (1, 0, 0) and (0,
    // 1, 0); a spread of 0.03 with s1 0.5 and s2 -1 gives (0.015, -0.03, 1) before it is brought
    // back to unit length.
    Vec3 scattered = aim + lift * (spread * s2) + side * (spread * s1);
    scattered.Normalize();
    *direction = scattered;
}

// A rifle fired lying while moving at a walk gives 0.015 * 0.4 * 2 = 0.012, a pistol fired upright
// at a run 0.03 * 3 = 0.09. Empty hands and classes not listed give 0, which GetShotRay takes as
// no scatter.
float BaseCombatActor::ShotSpreadFactor() const
{
    if (!m_pWeaponInHands)
        return 0.0f;
    float spread = 0.0f;
    switch (m_pWeaponInHands->GetWeaponClass()) {
    case WEAPON_PISTOL:
        spread = SHOT_SPREAD_PISTOL;
        break;
    case WEAPON_RIFLE:
        spread = SHOT_SPREAD_RIFLE;
        break;
    case WEAPON_MACHINE_GUN:
        spread = SHOT_SPREAD_MACHINE_GUN;
        break;
    case WEAPON_SNIPER_RIFLE:
        spread = SHOT_SPREAD_SNIPER_RIFLE;
        break;
    default:
        return 0.0f;
    }
    switch (m_iPosture) {
    case POSTURE_SNEAK:
        spread *= SHOT_SPREAD_SNEAKING;
        break;
    case POSTURE_CROUCH:
        spread *= SHOT_SPREAD_CROUCHING;
        break;
    case POSTURE_PRONE:
        spread *= SHOT_SPREAD_LYING;
        break;
    default:
        break;
    }
    // The running factor needs ACTOR_RUNNING without ACTOR_NO_RUN. With both set, the movement
    // counts as walking.
    if (m_iMoveMode != MOVE_IDLE && m_iMoveMode != MOVE_NONE)
        spread *= (m_dwStateFlags & (ACTOR_RUNNING | ACTOR_NO_RUN)) == ACTOR_RUNNING ? SHOT_SPREAD_RUNNING
                                                                                    : SHOT_SPREAD_WALKING;
    return spread;
}

void BaseCombatActor::AimShot(Vec3* origin, Vec3* direction)
{
    // The factor is refreshed for each shot before the ray is made, so it matches the current
    // weapon, posture and movement.
    m_fSpreadFactor = ShotSpreadFactor();
    GetShotRay(origin, direction);
}

// Tests a small box around the point against the skeleton's collider and gives the part it
// touches. 0 comes back when nothing is touched, and also when the collider is not the one in
// attachment 2.
uint32_t BaseCombatActor::GetBodyPartAt(const Vec3& point)
{
    if (m_ModelNode.m_apAttachments[2] != &m_SkeletonCollider)
        return 0;
    const Vec3 half{BODY_PART_REACH, BODY_PART_REACH, BODY_PART_REACH};
    Matrix box;
    box.SetIdentity();
    // Elements 12 to 14 hold the translation, so the unrotated box is centred on the point and
    // reaches 0.05 each way.
    box.m[12] = point.x;
    box.m[13] = point.y;
    box.m[14] = point.z;
    int32_t part = 0;
    return m_SkeletonCollider.OverlapBox(&half, &box, &part) ? static_cast<uint32_t>(part) : 0;
}

// ---------------------------------------------------------------------------
// The frame

void BaseCombatActor::Update(float dt)
{
    if (!m_sPendingPack.IsEmpty()) {
        // The name is copied and the member cleared before the pack is applied, so it is applied
        // once and not again each frame.
        const String pack = m_sPendingPack;
        m_sPendingPack = "";
        ApplyPackFromParams(pack.c_str(), m_iPendingActiveWeapon);
    }
    const auto standingStill = [this] {
        return m_iRequestedMoveMode == MOVE_IDLE || m_iRequestedMoveMode == MOVE_NONE;
    };
    if (!(m_dwStateFlags & ACTOR_BODY_LOCKED) && m_bFiring) {
        // Firing while lying holds the actor in place by taking back the requested movement before
        // BaseActor::Update sees it.
        if (m_iPosture == POSTURE_PRONE && !standingStill())
            m_iRequestedMoveMode = MOVE_IDLE;
        // An automatic weapon fires on while the trigger is held; a single
        // shot lets it go the frame after.
        if (m_bAutomatic) {
            // Fire comes before the readiness test, so a weapon lowered in the meantime still gets
            // this frame's call before firing ends.
            if (!m_pWeaponInHands || !m_pWeaponInHands->Fire(2, dt) || !m_bReadyToFire)
                EndFiring();
        } else {
            EndFiring();
        }
    }
    if (m_iPosture != POSTURE_PRONE) {
        BaseActor::Update(dt);
        return;
    }
    // Lying, the hands' work keeps the actor still until the Animator is
    // done; a raised weapon goes down when the actor crawls.
    if (m_dwActionFlags & ACTION_FLAG_PRONE_WEAPON) {
        // Ends what StartProneWeaponTransition began in SelectWeapon. Until the event lock is
        // gone, any requested movement is turned into standing still.
        if (m_Animator.GetEventLock() == -1)
            EndProneWeaponTransition();
        else
            m_iRequestedMoveMode = MOVE_IDLE;
    }
    // A pistol is lowered before the actor's own update. Other weapons are lowered after it, by
    // the test at the end.
    if (m_bReadyToFire && m_pWeaponInHands && m_pWeaponInHands->GetWeaponClass() == WEAPON_PISTOL &&
        !standingStill())
        SetWeaponRaised(false);
    BaseActor::Update(dt);
    if (m_bReadyToFire && !standingStill())
        SetWeaponRaised(false);
}

// Compares the notification with the template's ids one after another. The first match handles it
// and returns, and what matches nothing goes to BaseActor. Needs m_pTemplate.
void BaseCombatActor::OnAnimNotify(int32_t notify)
{
    const auto is = [&](int32_t key) {
        // An id the template lacks reads as ACTOR_INDEX_NONE too. Without the first test, an empty
        // notification would match the first missing key.
        return notify != ACTOR_INDEX_NONE && notify == m_pTemplate->GetAnimationId(static_cast<ActorAnimationKey>(key));
    };
    if (is(ANIM_NOTIFY_THROW_KNIFE)) {
        m_HandWork.ThrowKnife();
        return;
    }
    if (is(ANIM_NOTIFY_THROW_WEAPON)) {
        if (m_pWeaponInHands)
            ReleaseWeaponInHands(nullptr);
        return;
    }
    if (is(ANIM_NOTIFY_SHOW_HIDE_WEAPON)) {
        m_HandWork.ShowNotedWeapon();
        return;
    }
    if (is(ANIM_NOTIFY_SHOW_GRENADE)) {
        m_HandWork.AttachGrenadeToHand();
        return;
    }
    if (is(ANIM_NOTIFY_THROW_GRENADE)) {
        m_HandWork.ReleaseThrow();
        return;
    }
    if (is(ANIM_NOTIFY_SETUP_MINE)) {
        m_HandWork.PlaceExplosive();
        return;
    }
    if (is(ANIM_NOTIFY_PICKUP_WEAPON)) {
        // Item and weapon pickups share one notification, and the flags tell them apart. A pending
        // item alone does not prove a weapon pickup: during a throw or while a charge is being set
        // up it is left alone.
        if (m_dwActionFlags & ACTION_FLAG_ITEM_PICKUP)
            FinishItemPickup();
        else if (m_pPendingItem && !(m_dwActionFlags & (ACTION_FLAG_THROW_PENDING | ACTION_FLAG_EXPLOSIVE_SETUP)))
            FinishWeaponPickup();
        return;
    }
    if (is(ANIM_NOTIFY_WIRE_FALL)) {
        m_HandWork.FinishWireCut();
        return;
    }
    if (is(ANIM_NOTIFY_HIDE_WEAPON)) {
        m_HandWork.HideNotedHandTool();
        return;
    }
    if (is(ANIM_NOTIFY_DROP_MAG)) {
        DropEmptyMagazine();
        return;
    }
    if (is(ANIM_NOTIFY_SHOW_WIRE)) {
        m_HandWork.AttachWireCutter();
        return;
    }
    if (is(ANIM_NOTIFY_HIDE_WIRE)) {
        m_HandWork.DetachWireCutter();
        return;
    }
    if (is(ANIM_NOTIFY_PICKUP_HANDS)) {
        FinishHandsPickup();
        return;
    }
    BaseActor::OnAnimNotify(notify);
}

}  // namespace Vask
