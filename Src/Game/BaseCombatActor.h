#pragma once
// The combat actor: the one actor class of the game (every soldier, officer,
// civilian and the player), family 'AC' class 1. It adds to the base actor
// four weapon slots and the weapon in hands, eighteen pouches, a set of
// action flags and a ring of deferred actions that runs whenever its
// animator clears its event lock.
//
// The weapons and items themselves are the item family's classes; here they
// are only held by pointer.
#include "Game/BaseActor.h"

#include <cstdint>

namespace Vask {

class ActorCombatLink;
class BaseCombatWeapon;
class BaseItem;
class Ragdoll;

constexpr int32_t ACTION_QUEUE_SIZE = 8;
constexpr int32_t WEAPON_SLOTS = 4;
constexpr int32_t INVENTORY_SLOTS = 18;

// Kinds of queued actions (the ones this class runs itself; the others wait
// for weapons, items, close kills and throws).
enum QueuedActionKind : int32_t {
    ACTION_SELECT_WEAPON = 0,
    ACTION_SET_READY = 1,
    ACTION_HOLSTER = 2,
    ACTION_NONE = 3,
    ACTION_DROP_WEAPON = 4,
    ACTION_END_FIRE = 5,
    ACTION_STOP_FIRE = 6,
    ACTION_INPUT_LOCK = 7,
    ACTION_PICKUP_ITEM = 8,
    ACTION_PICKUP_BODY = 9,
    ACTION_THROW_WEAPON = 10,
    ACTION_CLOTHES = 11,
    ACTION_CONTROLLER_EVENT = 12,
    ACTION_BOLT_RELOAD = 13,
    ACTION_CONTROLLER_EVENT_CODE = 14,
    ACTION_HEAD_HIT_FLAG = 24,
    ACTION_THROW_PENDING = 25,
    ACTION_UNLOCK_BODY = 26,
    ACTION_FIGHT = 27,
    ACTION_KIND_COUNT = 32,
};

// One deferred action; a and b hold numbers, float bits or object pointers
// by kind, so they are pointer-sized.
struct QueuedAction {
    int32_t kind = 0;
    intptr_t a = 0;
    intptr_t b = 0;
};

// actionFlags.
constexpr uint32_t ACTION_FLAG_INVENTORY_CHANGED = 0x1;
constexpr uint32_t ACTION_FLAG_QUEUED_FOR_POSTURE = 0x80;
constexpr uint32_t ACTION_FLAG_CLEAR_POSTURE_MARKS = 0x100;
constexpr uint32_t ACTION_FLAG_STOP_QUEUE = 0x1000;
constexpr uint32_t ACTION_FLAG_THROW_PENDING = 0x20;
constexpr uint32_t ACTION_FLAG_REPORT_READY = 0x800000;

class BaseCombatActor : public BaseActor {
public:
    static constexpr int32_t CLASS_ID = ACTOR_CLASS_COMBAT;

    BaseCombatActor();
    ~BaseCombatActor() override;

    bool Setup(Level* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    RagdollBase* CreateRagdoll() override;
    void DestroyRagdoll() override;
    void ReleaseRagdoll() override;
    bool QueueActionUnlock(bool clear) override;
    void ResumeQueuedActions() override;

    // The ring of deferred actions: false when eight wait.
    bool QueueAction(int32_t kind, intptr_t a, intptr_t b);
    // The animator's unlock callback: runs the waiting actions in order,
    // stopping when one starts a new event.
    void RunActionQueue(int32_t event);
    int32_t GetQueuedActionCount() const { return m_iActionQueueCount; }
    const QueuedAction& GetQueuedAction(int32_t i) const
    {
        return m_aActionQueue[(m_iActionQueueHead + i) % ACTION_QUEUE_SIZE];
    }

    BaseCombatWeapon* GetWeaponInHands() const { return m_pWeaponInHands; }
    BaseCombatWeapon* GetSlotWeapon(int32_t slot) const
    {
        return slot >= 0 && slot < WEAPON_SLOTS ? m_apWeaponSlots[slot] : nullptr;
    }
    BaseItem* GetInventoryItem(int32_t slot) const
    {
        return slot >= 0 && slot < INVENTORY_SLOTS ? m_apInventory[slot] : nullptr;
    }
    // Stores the item (or null) in the pouch; false for an index outside
    // the eighteen.
    bool SetItemSlot(int32_t index, BaseItem* item);
    int32_t FindFreeItemSlot() const;
    bool IsReadyToFire() const { return m_bReadyToFire; }
    uint32_t GetActionFlags() const { return m_dwActionFlags; }
    Ragdoll* GetRagdollObject() const { return m_pRagdollObject; }
    uint32_t GetSavedMeshMask() const { return m_dwSavedMeshMask; }

private:
    static void OnUnlock(Animator* animator, int32_t event, void* user);

    QueuedAction m_aActionQueue[ACTION_QUEUE_SIZE];
    int32_t m_iActionQueueHead = 0;
    int32_t m_iActionQueueCount = 0;
    // The weapon and action state that firing, pickups, throws and close
    // kills fill in come with those operations.
    BaseCombatWeapon* m_pWeaponInHands = nullptr;
    uint32_t m_dwActionFlags = 0;
    bool m_bReadyToFire = false;
    BaseCombatWeapon* m_apWeaponSlots[WEAPON_SLOTS] = {};
    Ragdoll* m_pRagdollObject = nullptr;
    BaseItem* m_apInventory[INVENTORY_SLOTS] = {};
    uint32_t m_dwSavedMeshMask = 0xFFFFFFFFu;
};

// The creator of the 'AC' family: a combat actor for class 1, else null.
BaseEntity* CreateActorObject(int32_t classId);

// The combat actors' answers to weapons, bullets and explosions, for
// g_ActorCombatLink.
ActorCombatLink* GetCombatActorLink();

}  // namespace Vask
