// The combat actor's part of a save: its weapon slots, the weapon in
// hands, the pouches, the aim and the action state, after the base actor's
// record. Firing, automatic fire and the action queue are not kept; a throw
// in progress returns its grenade to the pouch.
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/BaseCombatActor.h"
#include "Game/Items.h"
#include "Physics/Ragdoll.h"

namespace Vask {

namespace {

// What a load keeps of the action flags.
constexpr uint32_t RESTORE_KEPT_ACTION_FLAGS = 0x1 | 0x10 | 0x400 | 0x20000 | ACTION_FLAG_SETUP_RESTART |
                                               ACTION_FLAG_DYNAMITE | 0xFC000000u;

// A count of ids and the ids: as many as fit are kept, the rest read and
// dropped. A count beyond what the data holds fails.
bool ReadSavedIds(StreamReader* reader, uint32_t* ids, int32_t capacity)
{
    uint32_t count = 0;
    if (!reader->ReadUInt32(count) || static_cast<int64_t>(count) * 4 > reader->BytesLeft())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!reader->ReadUInt32(id))
            return false;
        if (static_cast<int32_t>(i) < capacity)
            ids[i] = id;
    }
    return true;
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

bool BaseCombatActor::Store(StreamWriter* writer)
{
    // A hands item on its way out of sight is left out of the base record.
    BaseEntity* handsItem = m_pHandsItem;
    if (handsItem && (m_dwActionFlags & ACTION_FLAG_HANDS_ITEM_HIDDEN) &&
        !(m_dwActionFlags & ACTION_FLAG_HANDS_DROP_PENDING))
        m_pHandsItem = nullptr;
    const bool stored = BaseActor::Store(writer);
    m_pHandsItem = handsItem;
    if (!stored)
        return false;

    bool ok = writer->WriteUInt32(WEAPON_SLOTS);
    int32_t handsSlot = -1;
    for (int32_t slot = 0; slot < WEAPON_SLOTS; ++slot) {
        ok &= writer->WriteUInt32(SaveIdOf(m_apWeaponSlots[slot]));
        if (m_pWeaponInHands && m_apWeaponSlots[slot] == m_pWeaponInHands)
            handsSlot = slot;
    }
    ok &= writer->WriteInt32(handsSlot);
    // A grenade on its way out of the hand is written back in its pouch.
    const bool throwing = (m_dwActionFlags & ACTION_FLAG_THROW_PENDING) && m_pPendingItem && m_iPendingSlot >= 0 &&
                          m_iPendingSlot < INVENTORY_SLOTS && !m_apInventory[m_iPendingSlot];
    ok &= writer->WriteUInt32(INVENTORY_SLOTS);
    for (int32_t pouch = 0; pouch < INVENTORY_SLOTS; ++pouch) {
        const BaseItem* item = throwing && pouch == m_iPendingSlot ? m_pPendingItem : m_apInventory[pouch];
        ok &= writer->WriteUInt32(SaveIdOf(item));
    }
    ok &= WriteStreamVec3(writer, m_vAimDirection);
    ok &= WriteStreamVec3(writer, m_vAimOrigin);
    ok &= WriteStreamVec3(writer, m_vHandsDropVector);
    ok &= writer->WriteFloat(m_fSavedValue);
    ok &= writer->WriteInt32(static_cast<int32_t>(m_dwActionFlags));
    ok &= writer->WriteInt32(static_cast<int32_t>(m_dwSavedMeshMask));
    // The ready state the waiting raise or lower will leave.
    bool ready = m_bReadyToFire;
    if (m_Animator.GetEventLock() != -1)
        for (int32_t i = 0; i < m_iActionQueueCount; ++i)
            if (GetQueuedAction(i).kind == ACTION_SET_READY)
                ready = GetQueuedAction(i).a != 0;
    ok &= writer->WriteInt8(ready ? 1 : 0);
    ok &= writer->WriteInt8(0);
    ok &= writer->WriteInt8(0);
    ok &= writer->WriteUInt32(SaveIdOf(m_pBoobyTrap));
    ok &= writer->WriteInt32(m_iPendingSlot);
    ok &= writer->WriteUInt32(SaveIdOf(m_pPendingItem));
    return ok;
}

bool BaseCombatActor::Restore(StreamReader* reader)
{
    if (!BaseActor::Restore(reader))
        return false;
    for (uint32_t& id : m_adwSavedSlotIds)
        id = 0;
    for (uint32_t& id : m_adwSavedPouchIds)
        id = 0;
    if (!ReadSavedIds(reader, m_adwSavedSlotIds, WEAPON_SLOTS))
        return false;
    m_iSavedHandsSlot = reader->ReadInt32();
    if (!ReadSavedIds(reader, m_adwSavedPouchIds, INVENTORY_SLOTS))
        return false;
    int32_t actionFlags = 0;
    int32_t meshMask = 0;
    if (!ReadStreamVec3(reader, m_vAimDirection) || !ReadStreamVec3(reader, m_vAimOrigin) ||
        !ReadStreamVec3(reader, m_vHandsDropVector) || !ReadStreamFinite(reader, m_fSavedValue) ||
        !reader->ReadInt32(actionFlags) || !reader->ReadInt32(meshMask))
        return false;
    m_dwActionFlags = static_cast<uint32_t>(actionFlags);
    m_dwSavedMeshMask = static_cast<uint32_t>(meshMask);
    m_bReadyToFire = reader->ReadInt8() != 0;
    m_bFiring = reader->ReadInt8() != 0;
    m_bAutomatic = reader->ReadInt8() != 0;
    return reader->ReadUInt32(m_dwSavedBoobyTrapId) && reader->ReadInt32(m_iPendingSlot) &&
           reader->ReadUInt32(m_dwSavedPendingItemId);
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
        m_apInventory[pouch] = nullptr;
        const uint32_t id = m_adwSavedPouchIds[pouch];
        if (id == 0)
            continue;
        auto* item = dynamic_cast<BaseItem*>(FindByPointerID(id));
        if (!item) {
            LogMessage("WARNING: Failed to find pouch item by pointerID(0x%X)", id);
            continue;
        }
        m_apInventory[pouch] = item;
        item->SetOwner(this);
    }
    m_pBoobyTrap = m_dwSavedBoobyTrapId ? FindByPointerID(m_dwSavedBoobyTrapId) : nullptr;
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
    for (BaseItem* item : m_apInventory) {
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
        started = SetupDynamite(index, charge->m_fFuseTime >= 0.0f ? charge->m_fFuseTime : (t ? t->m_fFuse : 0.0f));
    } else if (!dynamite) {
        started = SetupMine(index >= 0 ? pending : nullptr);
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

void BaseCombatActor::AdoptRestoredRagdoll(RagdollBase* ragdoll)
{
    BaseActor::AdoptRestoredRagdoll(ragdoll);
    m_pRagdollObject = ragdoll && ragdoll->IsSimulated() ? static_cast<Ragdoll*>(ragdoll) : nullptr;
    m_pRagdollModel.reset();
}

}  // namespace Vask
