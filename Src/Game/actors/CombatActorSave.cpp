// The combat actor's part of a save: its weapon slots, the weapon in
// hands, the pouches, the aim and the action state, after the base actor's
// record. Firing, automatic fire and the action queue are not kept; a throw
// in progress returns its grenade to the pouch.
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Physics/Ragdoll.h"

#include <algorithm>
#include <iterator>

namespace Vask {

namespace {

// What a load keeps of the action flags.
constexpr uint32_t RESTORE_KEPT_ACTION_FLAGS = 0x1 | 0x10 | 0x400 | 0x20000 | ACTION_FLAG_SETUP_RESTART |
                                               ACTION_FLAG_DYNAMITE | 0xFC000000u;

// A count of ids and the ids: a writer's capacity of them, of which a
// reader keeps as many as fit and reads and drops the rest. A count beyond
// what the data holds fails.
void SerializeSavedIds(RecordArchive& archive, uint32_t* ids, int32_t capacity)
{
    uint32_t count = static_cast<uint32_t>(capacity);
    archive.Count(count, 4);
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const bool kept = static_cast<int32_t>(i) < capacity;
        uint32_t id = kept ? ids[i] : 0;
        archive.Value(id);
        if (archive.IsReading() && kept)
            ids[i] = id;
    }
}

}  // namespace

int32_t BaseCombatActor::GetStoredCondition() const
{
    // A load restarts from a settled pose: the condition the running
    // shot's end, the throw or the put-away leads to.
    if (m_bFiring) {
        const uint8_t stop = HandsEvent(WEAPON_STOP_FIRE);
        const int32_t change = stop != ACTOR_INDEX_NONE ? m_Animator.GetEventConditionChange(stop) : -1;
        if (change >= 0)
            return change;
    }
    if (m_dwActionFlags & ACTION_FLAG_THROW_EVENT)
        return m_iPendingSlot;
    if (m_dwActionFlags & (0x400000 | ACTION_FLAG_HANDS_ITEM_HIDDEN))
        return static_cast<int32_t>(m_fSavedValue);
    return m_Animator.GetCondition();
}

void BaseCombatActor::Serialize(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    // A hands item on its way out of sight is left out of the base record.
    BaseEntity* handsItem = m_pHandsItem;
    if (writing && handsItem && (m_dwActionFlags & ACTION_FLAG_HANDS_ITEM_HIDDEN) &&
        !(m_dwActionFlags & ACTION_FLAG_HANDS_DROP_PENDING))
        m_pHandsItem = nullptr;
    BaseActor::Serialize(archive);
    if (writing)
        m_pHandsItem = handsItem;
    if (!archive.Ok())
        return;

    uint32_t slotIds[WEAPON_SLOTS] = {};
    uint32_t pouchIds[INVENTORY_SLOTS] = {};
    int32_t handsSlot = -1;
    if (!writing) {
        std::fill(std::begin(m_adwSavedSlotIds), std::end(m_adwSavedSlotIds), 0u);
        std::fill(std::begin(m_adwSavedPouchIds), std::end(m_adwSavedPouchIds), 0u);
    } else {
        for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
            slotIds[slot] = SaveIdOf(m_apWeaponSlots[slot]);
            if (m_pWeaponInHands && m_apWeaponSlots[slot] == m_pWeaponInHands)
                handsSlot = slot;
        }
    }
    SerializeSavedIds(archive, writing ? slotIds : m_adwSavedSlotIds, WEAPON_SLOTS);
    archive.Value(writing ? handsSlot : m_iSavedHandsSlot);
    if (writing) {
        // A grenade on its way out of the hand is written back in its pouch.
        BaseItem* const* pouches = m_Inventory.m_apPouches;
        const bool throwing = (m_dwActionFlags & ACTION_FLAG_THROW_PENDING) && m_pPendingItem &&
                              m_iPendingSlot >= 0 && m_iPendingSlot < INVENTORY_SLOTS && !pouches[m_iPendingSlot];
        for (int32_t pouch = 0; pouch < INVENTORY_SLOTS; ++pouch)
            pouchIds[pouch] = SaveIdOf(throwing && pouch == m_iPendingSlot ? m_pPendingItem : pouches[pouch]);
    }
    SerializeSavedIds(archive, writing ? pouchIds : m_adwSavedPouchIds, INVENTORY_SLOTS);
    archive.Value(m_vAimDirection);
    archive.Value(m_vAimOrigin);
    archive.Value(m_vHandsDropVector);
    archive.Value(m_fSavedValue);
    archive.ValueAs<int32_t>(m_dwActionFlags);
    archive.ValueAs<int32_t>(m_Clothes.m_dwSavedMeshMask);
    // The ready state the waiting raise or lower will leave. A shot and
    // automatic fire are not kept: written as none.
    bool ready = m_bReadyToFire;
    if (writing && m_Animator.GetEventLock() != -1)
        for (int32_t i = 0; i < m_iActionQueueCount; ++i)
            if (GetQueuedAction(i).kind == ACTION_SET_READY)
                ready = GetQueuedAction(i).a != 0;
    bool firing = false;
    bool automatic = false;
    archive.ValueAs<int8_t>(ready);
    archive.ValueAs<int8_t>(firing);
    archive.ValueAs<int8_t>(automatic);
    if (!writing && archive.Ok()) {
        m_bReadyToFire = ready;
        m_bFiring = firing;
        m_bAutomatic = automatic;
    }
    archive.SaveId(m_HandWork.m_pBoobyTrap, m_dwSavedBoobyTrapId);
    archive.Value(m_iPendingSlot);
    archive.SaveId(m_pPendingItem, m_dwSavedPendingItemId);
}

void BaseCombatActor::PostLoad()
{
    BaseActor::PostLoad();
    m_Animator.SetUnlockCallback(OnUnlock, this);

    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
        m_apWeaponSlots[slot] = nullptr;
        if (m_adwSavedSlotIds[slot] == 0)
            continue;
        auto* weapon = dynamic_cast<BaseCombatWeapon*>(FindByPointerID(m_adwSavedSlotIds[slot]));
        if (!weapon || !PutWeaponIntoSlot(slot, weapon))
            LogMessage("WARNING: Failed to find weapon object by pointerID(0x%X)", m_adwSavedSlotIds[slot]);
    }
    m_pWeaponInHands = nullptr;
    m_iHandsGroup = -1;
    if (m_iSavedHandsSlot >= 0 && m_iSavedHandsSlot < WEAPON_SLOTS && m_apWeaponSlots[m_iSavedHandsSlot]) {
        TakeIntoHands(m_iSavedHandsSlot);
        if (SlotHidesWeapon(m_iSavedHandsSlot, m_pWeaponInHands) &&
            m_pWeaponInHands->GetWeaponClass() != WEAPON_CHLOROFORM)
            m_pWeaponInHands->GetModelNode().SetHidden(false);
    }
    for (int32_t pouch = 0; pouch < INVENTORY_SLOTS; ++pouch) {
        m_Inventory.m_apPouches[pouch] = nullptr;
        const uint32_t id = m_adwSavedPouchIds[pouch];
        if (id == 0)
            continue;
        auto* item = dynamic_cast<BaseItem*>(FindByPointerID(id));
        if (!item) {
            LogMessage("WARNING: Failed to find pouch item by pointerID(0x%X)", id);
            continue;
        }
        m_Inventory.m_apPouches[pouch] = item;
        item->SetOwner(this);
    }
    m_HandWork.m_pBoobyTrap = m_dwSavedBoobyTrapId ? FindByPointerID(m_dwSavedBoobyTrapId) : nullptr;
    m_pPendingItem = m_dwSavedPendingItemId ? dynamic_cast<BaseItem*>(FindByPointerID(m_dwSavedPendingItemId)) : nullptr;
    // An explosive being set up goes back into the backpack at its place.
    if ((m_dwActionFlags & ACTION_FLAG_EXPLOSIVE_SETUP) && m_pPendingItem && m_pBackPack) {
        if (m_iPendingSlot >= 0 && m_iPendingSlot <= m_pBackPack->GetItemCount()) {
            if (m_pPendingItem->IsInWorld())
                m_pPendingItem->TakeOutOfWorld();
            m_pBackPack->AddItem(m_pPendingItem);
        } else {
            LogMessage("WARNING: Backpack place %d of a set-up explosive is out of range", m_iPendingSlot);
        }
    }
    m_dwActionFlags &= ~ACTION_FLAG_HANDS_DROP_PENDING;
    m_dwActionFlags &= RESTORE_KEPT_ACTION_FLAGS;
}

void BaseCombatActor::AfterRestore()
{
    BaseActor::AfterRestore();
    // A weapon's draw or put-away goes on from where it was, over the
    // animations the base actor brought back.
    ApplyRestoredWeaponWork();
    // Every item restored itself by now: what the actor holds in its
    // pouches is its own and out of the world (a grenade saved in the hand
    // among them).
    for (BaseItem* item : m_Inventory.m_apPouches) {
        if (!item)
            continue;
        if (item->IsInWorld())
            item->TakeOutOfWorld();
        item->SetOwner(this);
    }
    BaseItem* pending = m_pPendingItem;
    const bool restart = (m_dwActionFlags & ACTION_FLAG_SETUP_RESTART) != 0;
    const bool dynamite = (m_dwActionFlags & ACTION_FLAG_DYNAMITE) != 0;
    m_pPendingItem = nullptr;
    m_iPendingSlot = -1;
    if (!restart)
        return;
    // A set-up the save interrupted starts again from the backpack, the
    // actor taken as standing on the ground for it.
    m_dwActionFlags &= ~(ACTION_FLAG_SETUP_RESTART | ACTION_FLAG_DYNAMITE | ACTION_FLAG_EXPLOSIVE_SETUP);
    const int32_t index = pending && m_pBackPack ? m_pBackPack->FindItem(pending) : -1;
    const uint32_t ground = m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND;
    m_ActorPhysics.m_dwFlags |= ACTOR_ON_GROUND;
    bool started = false;
    if (dynamite && index >= 0) {
        const auto* charge = static_cast<const BaseCombatWeapon*>(pending);
        const WeaponTemplate* t = charge->GetItemTemplate();
        started = m_HandWork.SetupDynamite(index, charge->m_fFuseTime >= 0.0f ? charge->m_fFuseTime : (t ? t->m_fFuse : 0.0f));
    } else if (!dynamite) {
        started = m_HandWork.SetupMine(index >= 0 ? pending : nullptr);
    }
    m_ActorPhysics.m_dwFlags = (m_ActorPhysics.m_dwFlags & ~ACTOR_ON_GROUND) | ground;
    if (!started)
        LogMessage("WARNING: Explosive set-up of actor <%s> not restarted", GetName());
}

BaseEntity* BaseCombatActor::GetSavedBackPack() const
{
    return m_pBackPack;
}

bool BaseCombatActor::AttachSavedBackPack(BaseEntity* backpack)
{
    auto* container = dynamic_cast<BaseItemContainer*>(backpack);
    // The actor's own flags are the saved ones: the inventory did not change.
    const uint32_t flags = m_dwActionFlags;
    const bool attached = container && PutBackPack(container);
    m_dwActionFlags = flags;
    return attached;
}

void BaseCombatActor::AdoptRestoredRagdoll(std::unique_ptr<RagdollBase> ragdoll)
{
    BaseActor::AdoptRestoredRagdoll(std::move(ragdoll));
    m_pRagdollObject = m_pRagdoll && m_pRagdoll->IsSimulated() ? static_cast<Ragdoll*>(m_pRagdoll.get()) : nullptr;
    m_pRagdollModel.reset();
}

}  // namespace Vask
