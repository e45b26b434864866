#pragma once
// The combat actor: the one actor class of the game (every soldier, officer,
// civilian and the player), family 'AC' class 1. It adds to the base actor
// four weapon slots and the weapon in hands, eighteen pouches, a set of
// action flags and a ring of deferred actions that runs whenever its
// animator clears its event lock.
//
// The weapons and items themselves are the item family's classes; here they
// are only held by pointer.
#include "Game/actors/BaseActor.h"
#include "Game/actors/CombatActorClothes.h"
#include "Game/actors/CombatActorHandWork.h"
#include "Game/actors/CombatActorInventory.h"

#include <cstdint>

namespace Vask {

class ActorCombatLink;
class BaseCombatWeapon;
class BaseItem;
class BaseItemContainer;
class Equipment;
class EquipmentPack;
class Ragdoll;
class WeaponMagazine;
class WireCutPoint;

constexpr int32_t ACTION_QUEUE_SIZE = 8;
constexpr int32_t WEAPON_SLOTS = 4;

// The weapon slots.
constexpr int32_t WEAPON_SLOT_SHOULDER = 0;
constexpr int32_t WEAPON_SLOT_PISTOL = 1;
constexpr int32_t WEAPON_SLOT_KNIFE = 2;
constexpr int32_t WEAPON_SLOT_FIBERWIRE = 3;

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
    ACTION_PLACE_ITEM = 15,
    ACTION_SETUP_MINE = 16,
    ACTION_SETUP_DYNAMITE = 17,
    ACTION_THROW_FROM_SLOT = 18,
    ACTION_THROW_EQUIPMENT_FROM_SLOT = 19,
    ACTION_THROW_EQUIPMENT = 20,
    ACTION_WIRE_CUT = 21,
    ACTION_LOCK_PICK = 22,
    ACTION_BOOBY_TRAP = 23,
    ACTION_HEAD_HIT_FLAG = 24,
    ACTION_THROW_PENDING = 25,
    ACTION_UNLOCK_BODY = 26,
    ACTION_FIGHT = 27,
    ACTION_KNIFE_KILL = 28,
    ACTION_USE_MEDIKIT = 29,
    ACTION_FINISH_MEDIKIT = 30,
    ACTION_CHLOROFORM = 31,
    ACTION_KIND_COUNT = 32,
};

// A float carried in an action's argument, by its bits.
intptr_t FloatToAction(float value);
float ActionToFloat(intptr_t value);

// One deferred action; a and b hold numbers, float bits or object pointers
// by kind, so they are pointer-sized.
struct QueuedAction {
    int32_t kind = 0;
    intptr_t a = 0;
    intptr_t b = 0;
};

// actionFlags.
constexpr uint32_t ACTION_FLAG_INVENTORY_CHANGED = 0x1;
constexpr uint32_t ACTION_FLAG_CLOTHES_STARTED = 0x2;
constexpr uint32_t ACTION_FLAG_PRONE_WEAPON = 0x40;
constexpr uint32_t ACTION_FLAG_QUEUED_FOR_POSTURE = 0x80;
constexpr uint32_t ACTION_FLAG_CLEAR_POSTURE_MARKS = 0x100;
constexpr uint32_t ACTION_FLAG_EQUIPMENT_THROW = 0x200;
constexpr uint32_t ACTION_FLAG_RETURN_TO_POUCH = 0x400;
constexpr uint32_t ACTION_FLAG_PLACE_VICTIM = 0x800;
constexpr uint32_t ACTION_FLAG_STOP_QUEUE = 0x1000;
constexpr uint32_t ACTION_FLAG_THROW_EVENT = 0x40000;
constexpr uint32_t ACTION_FLAG_THROW_PENDING = 0x20;
constexpr uint32_t ACTION_FLAG_CUT_BRUSH = 0x8;
constexpr uint32_t ACTION_FLAG_ITEM_PICKUP = 0x4;
constexpr uint32_t ACTION_FLAG_LOCK_PICKING = 0x10;
constexpr uint32_t ACTION_FLAG_LOCK_PICK_QUEUED = 0x20000;
constexpr uint32_t ACTION_FLAG_MEDIKIT_POSTURE = 0x1000;
constexpr uint32_t ACTION_FLAG_MEDIKIT = 0x2000;
constexpr uint32_t ACTION_FLAG_MEDIKIT_CANCELLED = 0x4000;
constexpr uint32_t ACTION_FLAG_REPORT_READY = 0x800000;
constexpr uint32_t ACTION_FLAG_WEAPON_PICKUP = 0x400000;
constexpr uint32_t ACTION_FLAG_EXPLOSIVE_SETUP = 0x80000;
constexpr uint32_t ACTION_FLAG_SETUP_RESTART = 0x100000;
constexpr uint32_t ACTION_FLAG_DYNAMITE = 0x200000;
constexpr uint32_t ACTION_FLAG_HANDS_ITEM_HIDDEN = 0x1000000;
constexpr uint32_t ACTION_FLAG_HANDS_DROP_PENDING = 0x2000000;
constexpr uint32_t ACTION_FLAG_NO_CLOTHES = 0x8000000;
// The player's aiming view is on: a prone actor's eyes are higher.
constexpr uint32_t ACTION_FLAG_AIMING_VIEW = 0x4000000;

class BaseCombatActor : public BaseActor {
public:
    static constexpr int32_t CLASS_ID = ACTOR_CLASS_COMBAT;

    BaseCombatActor();
    ~BaseCombatActor() override;

    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void Update(float dt) override;
    RagdollBase* CreateRagdoll() override;
    void DestroyRagdoll() override;
    void ReleaseRagdoll() override;
    // A ragdoll's state read from the stream into a new ragdoll, which takes
    // over only when the whole record was read and fits the actor's skeleton
    // (as CreateRagdoll checks a restored one); else the actor keeps the
    // ragdoll he has and the result is false. Needs a ragdoll to replace.
    bool LoadRagdollState(StreamReader* reader);
    // The blend between the animated pose and the ragdoll's ends: the
    // ragdoll's pose is the actor's.
    void ClearRagdollBlend() { m_dwStateFlags &= ~(ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN); }
    bool QueueActionUnlock(bool clear) override;
    void ResumeQueuedActions() override;
    bool CanMove() override;
    // Ready to fire, the door opens at once, without the animation.
    bool OpenDoor(Door* door) override;
    // The weapon in hands is stowed at once first; false when the hands
    // are still not free, else the base actor's event.
    bool PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message) override;
    void DropHeldWeapon() override;
    void OnAnimNotify(int32_t notify) override;
    // Prone, the actor gets up to crouch first and the move waits in the
    // queue (false); else the base actor's move (CombatActorFight.cpp).
    bool Fight(BaseActor* target, const FightMove* move) override;
    // "HitHand" unarmed, "HitPistol" with a pistol or knife in hands,
    // "HitWeapon" with any other weapon.
    int32_t GetMeleeHitSound() const override;
    bool HasHandsItem() const override { return m_pWeaponInHands != nullptr; }
    void PlaceKilledVictim() override;
    // Armed, the weapon is holstered first and the lift queued.
    bool PickupBody(BaseActor* body) override;
    void OnBodyMoved() override { m_HandWork.SetOffBoobyTrap(); }
    // The controller hears of the drop when its animation ends (0x1007).
    bool DropActor(bool quick) override;
    // The combat actor's part of a save, after the base actor's record
    // (CombatActorSave.cpp).
    void Serialize(RecordArchive& archive) override;
    void PostLoad() override;
    void AfterRestore() override;
    BaseEntity* GetSavedBackPack() const override;
    bool AttachSavedBackPack(BaseEntity* backpack) override;
    void AdoptRestoredRagdoll(std::unique_ptr<RagdollBase> ragdoll) override;
    int32_t GetStoredCondition() const override;
    // A change of clothes in progress in a save (ActorProgressSave.cpp).
    void SerializeChangeProgress(RecordArchive& archive) override;
    bool HasRestoredProgress() const override;
    void ApplyRestoredProgress() override;
    // The player control's stage of a change of clothes a load brought back,
    // taken once by the control that is given the actor: false when none.
    bool TakeRestoredClothesStage(int32_t* stage, BaseEntity** body);
    // A weapon being drawn or put away in a save: its own record after the
    // actor's (ActorProgressSave.cpp), versioned, with the event's lock, the
    // prone hands' marks and the actions that wait for the event's end;
    // brought back at the end of the restore, so that the weapon ends its
    // draw or put-away and what waits for it goes on as in the saved game.
    void SerializeWeaponWork(RecordArchive& archive);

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

    // ---- equipment -----------------------------------------------------------
    // Arms the actor from the pack: the shoulder weapon, the pistol and the
    // knife into their slots, the pouches, and the backpack with its items.
    bool ApplyEquipmentPack(const EquipmentPack& pack);
    // Fails when the slot is taken (or outside the four).
    bool PutWeaponIntoSlot(int32_t slot, BaseCombatWeapon* weapon);
    // The slot's weapon taken out, unless it is the weapon in hands.
    BaseCombatWeapon* TakeWeaponFromSlot(int32_t slot);
    // The weapon in hands taken away (a vehicle takes it): out of its slot,
    // shown, without an owner; the actor lets go with his "ThrowWeapon"
    // event and is unarmed. Null unarmed or during a custom animation.
    BaseCombatWeapon* RemoveWeaponInHands();
    // The slot's weapon hung at its point again (the hand's, in hands).
    void ReattachSlotWeapon(int32_t slot);
    // The slot takes the weapon (null empties it); the weapon it held is
    // returned, taken out. Replacing the weapon in hands puts the new one
    // into the hands at once.
    BaseCombatWeapon* ReplaceSlotWeapon(int32_t slot, BaseCombatWeapon* weapon);
    // The two actors exchange the weapons of one slot; a side that held
    // its weapon in hands holds the one it gets (or is unarmed, letting go
    // with "ThrowWeapon", when it gets none). False when neither has one.
    bool SwapWeaponSlot(BaseCombatActor* other, int32_t slot);
    // The first pouch knife, else backpack knife, into the empty knife
    // slot; false when the slot is taken or there is no knife.
    bool TakeKnifeFromInventory();
    // The slot of the weapon in hands; -1 unarmed or for a weapon of no slot.
    int32_t GetCurrentWeaponSlot() const;
    // The slot a weapon class belongs to; -1 for none.
    static int32_t SlotOfWeaponClass(int32_t weaponClass);
    // The model node index of a slot's carrying point; -1 for none.
    int32_t GetSlotAttachPoint(int32_t slot) const;
    int32_t GetBackPackAttachPoint() const;
    // The model node index of the hand a drawn weapon rides in; -1 for none
    // (the weapon in hands then stays at its slot's point).
    int32_t GetHandsAttachPoint() const;
    // The container becomes the backpack (carried at its point); false when
    // one is carried already.
    bool PutBackPack(BaseItemContainer* backpack);
    BaseItemContainer* GetBackPack() const { return m_pBackPack; }

    // ---- pickups (CombatActorHandsItems.cpp) ---------------------------------------
    // Picks up an item lying in the level: a hands item (also with
    // fromHands) as PickupHandsItem; equipment, a container or a magazine
    // with the "PickupItemGround" or "PickupItemTable" event (by how high it
    // lies), taken at the PickupWeapon notification into a pouch, else the
    // backpack (a container becomes the backpack). False when refused.
    bool PickupItem(BaseItem* item, bool fromHands);
    void FinishItemPickup();
    BaseItem* GetPickupPending() const { return m_pPickupItem; }

    // ---- hands items (CombatActorHandsItems.cpp) --------------------------------
    // Picks up a carried-in-hands equipment ('CM') with the "Pickup_" event
    // of its "PickupAnim"; it is in the hands at the PickupHandsNotify. An
    // armed actor holsters first (the pickup waits in the queue). False when
    // refused: another item held, an unpickable item, a posture change or an
    // event running, no such event.
    bool PickupHandsItem(BaseItem* item);
    // Puts the held item down: at once (drop), or with its event ("Drop_"
    // and "Pickup_" of its "PickupAnim", or the one named), released at
    // the PickupHandsNotify. False without a held item, or when busy and
    // not forced.
    bool DropPickupItem(bool drop, bool force, const char* animation, const Vec3* direction, bool check) override;
    void FinishHandsPickup();
    // The held item into the world at the hand (or the position) with the
    // direction in the actor's axes as its speed (x 20), turned as the hand
    // is (or as given).
    void ReleaseHandsItem(const Vec3* direction, const Vec3* position, const Quaternion* rotation = nullptr);
    // True while the actor holds an equipment item (whose "PickupAnim" is
    // the name, when given).
    bool HoldsHandsItem(const char* pickupAnim) const;
    // The objects in the box grown by half (at most 32; not the ignored
    // node) are woken: a ragdoll wakes, another actor gets a small push
    // down, items wake their bodies.
    void WakeObjectsAround(const BoundingBox& box, Node* ignore);

    // ---- weapons in hands ----------------------------------------------------
    // Draws the weapon of a slot (for slot 3 of the weapon class asked for,
    // 0 whichever is there); false when refused or deferred.
    bool SelectWeapon(int32_t slot, int32_t weaponClass);
    bool HolsterWeapon();
    // Raises or lowers the weapon in hands; the new ready state.
    bool SetWeaponRaised(bool raise);
    // Nonzero when the trigger is (or already was) pulled.
    int32_t StartFiring();
    void EndFiring();
    void FinishFiring();
    int32_t IsFiring() const { return m_bFiring ? 255 : 0; }
    // Works the bolt: the template's "RifleBullet" event when it has one;
    // the weapon in hands may fire again.
    void PlayBoltReload();
    // Lets the weapon in hands fall (direction in the actor's axes, or the
    // template's drop velocity when null).
    BaseCombatWeapon* ReleaseWeaponInHands(const Vec3* direction);
    // Logs the first reason StartFiring would refuse; on none the trigger
    // is pulled as StartFiring pulls it.
    bool FirePrimaryStatus();
    // Queued ready changes tell the controller (0x1009) while on.
    void SetReadyNotify(bool on);

    // ---- reloading, dropping and stowing -----------------------------------
    // The weapon in hands loaded from the magazine, filled, or loaded from
    // the pouch magazine of its kind (255; 1 when there is none). With
    // notifyAI the controller hears of the reload (0x1002, 0x1003 at its
    // end). False or 0 when refused.
    bool ReloadWithMagazine(WeaponMagazine* magazine, bool playSound, bool notifyAI);
    bool ReloadFull(int32_t value, bool notifyAI);
    int32_t ReloadFromPouch(bool notifyAI);
    // Lets the weapon in hands go: at once without a "ThrowWeapon" event,
    // else at its notification.
    bool BeginDropWeapon();
    void ThrowWeaponAway();
    // A slot's weapon thrown out of the slot (the weapon in hands dropped).
    bool DropSlotWeapon(int32_t slot, const Vec3* direction);
    // Puts the weapon in hands away at once, without animation.
    void StowWeaponNow();
    // True with empty hands; else holsters (a stair entry waits for it).
    bool FreeHands() override;
    // With a raised weapon the weapon is lowered and the climb refused.
    bool StartClimb() override;
    // The slot-3 weapon into the first free pouch; false when none is free.
    bool ReturnSlotWeaponToInventory();
    int32_t GetPendingSlot() const { return m_iPendingSlot; }

    // ---- quiet actions -------------------------------------------------------
    // A knife or fibre-wire kill from behind with the weapon in hands; a
    // prone actor gets up to crouch first (the kill waits in the queue).
    bool CloseKill(BaseActor* victim);
    // Drugs the victim from behind with a chloroform bottle of the pouches
    // (else the one in hands) that has a dose: it falls unconscious, not
    // dead, and is the body to carry. Prone, the actor crouches first, and
    // holding another weapon it holsters first (false, the use waits).
    // False when refused: out of reach (higher or lower by more than 4, not
    // closer than sqrt(130), not in front), no dose, no event.
    bool UseChloroform(BaseActor* victim);

    // The empty magazine of a reload falls from the weapon in hands, when
    // the template's "DropMags" is set and the weapon has a magazine kind;
    // it lies in the level for a while.
    void DropEmptyMagazine();
    // A weapon lying in the level: into its slot and the hands, or the
    // pouches or the backpack (CombatActorWeaponPickup.cpp); taken at the
    // pickup event's notification.
    bool PickupWeapon(BaseCombatWeapon* weapon);
    void FinishWeaponPickup();
    void CancelPendingThrow() override;
    BaseItem* GetPendingItem() const { return m_pPendingItem; }

    // ---- aim -----------------------------------------------------------------
    // Copies the point into the aim origin; null is ignored. Returns it.
    const Vec3* SetAimPoint(const Vec3* origin);
    void SetAimDirection(const Vec3& direction);
    const Vec3& GetAimOrigin() const { return m_vAimOrigin; }
    const Vec3& GetAimDirection() const { return m_vAimDirection; }
    // The share of the template's "FireSpread" a shot scatters by (0: the
    // shots go along the aim).
    void SetSpreadFactor(float factor) { m_fSpreadFactor = factor; }
    // Where a shot starts and the way it goes, scattered by the spread.
    void GetShotRay(Vec3* origin, Vec3* direction) const;
    // How far the next shot scatters: the weapon in hands' own spread (by
    // its class) grown by movement (walking 2, running 3 times) and
    // narrowed by posture (sneaking 0.8, crouching 0.6, lying 0.4 times).
    float ShotSpreadFactor() const;
    // The ray of a shot fired now: the spread factor taken from the weapon,
    // the posture and the movement, then the scattered ray.
    void AimShot(Vec3* origin, Vec3* direction);
    // The body part at a point of the actor's hit boxes; 0 for none.
    uint32_t GetBodyPartAt(const Vec3& point);

    bool IsReadyToFire() const { return m_bReadyToFire; }
    uint32_t GetActionFlags() const { return m_dwActionFlags; }
    void SetActionFlag(uint32_t flag, bool on)
    {
        m_dwActionFlags = on ? (m_dwActionFlags | flag) : (m_dwActionFlags & ~flag);
    }
    Ragdoll* GetRagdollObject() const { return m_pRagdollObject; }

    // ---- the parts -------------------------------------------------------------
    CombatClothes& Clothes() { return m_Clothes; }
    const CombatClothes& Clothes() const { return m_Clothes; }
    CombatHandWork& HandWork() { return m_HandWork; }
    const CombatHandWork& HandWork() const { return m_HandWork; }
    CombatInventory& Inventory() { return m_Inventory; }
    const CombatInventory& Inventory() const { return m_Inventory; }

private:
    friend class CombatClothes;
    friend class CombatHandWork;
    friend class CombatInventory;

    static void OnUnlock(Animator* animator, int32_t event, void* user);
    // The weapon event group of the weapon in hands, or -1.
    int32_t HandsGroupFor(int32_t slot, const BaseCombatWeapon* weapon) const;
    // The Animator event of the group's entry for the weapon in hands; 255
    // for none.
    uint8_t HandsEvent(int32_t entry) const;
    bool SlotHidesWeapon(int32_t slot, const BaseCombatWeapon* weapon) const;
    // Hangs the weapon at the slot's point (or keeps it hidden without one).
    void AttachToSlot(int32_t slot, BaseCombatWeapon* weapon);
    void DetachWeapon(BaseCombatWeapon* weapon);
    // The weapon of a slot into hands, its event group chosen: it rides the
    // hand, and the Animator takes the group's raise condition.
    void TakeIntoHands(int32_t slot);
    // The slot's weapon (in the slot already) into the hands at once: shown,
    // its group, at the hand, the raise condition when it differs.
    void TakeSlotWeaponIntoHands(int32_t slot, BaseCombatWeapon* weapon);
    // Unarmed at once: the weapon in hands let go, not ready; with
    // throwEvent the "ThrowWeapon" event plays.
    void EmptyHands(bool throwEvent);
    // The weapon in hands is let go into its slot again: back at the slot's
    // point and out of its raise condition. Call it before the hands are
    // cleared.
    void LetGoOfHandsWeapon();
    // The slot's weapon into hands at once, without its raise (an actor
    // placed with it drawn); false for an empty slot or another weapon in
    // hands.
    bool DrawWeaponAtOnce(int32_t slot);
    void ApplyPackFromParams(const char* packName, int32_t activeWeapon);
    // The newest waiting action taken back (its event did not start).
    void UnqueueLastAction();
    // A prone actor stands still with its body locked while its hands work.
    void StartProneWeaponTransition();
    void EndProneWeaponTransition();
    bool CanReload(bool fromPouch) const;
    // A prone actor changes to crouch first, the action waiting in the
    // queue; false when not prone.
    bool DeferBehindPosture(int32_t kind, intptr_t a, intptr_t b, bool kill);
    // Moves behind the victim, turned to its facing.
    void TakePositionBehind(BaseActor& victim);
    // The hands group's reload event, told to the controller with notifyAI.
    void StartReloadEvent(bool notifyAI);

    // A change of clothes read from a save: its half (0 none, 1 the
    // "ClothStart" event running, 2 the event over, the change itself due,
    // 3 the player's change waiting for the hands to be free),
    // the body or Wear item (its save id), the actor's marks of it, the
    // player control's stage (-1 none) and the event's lock.
    struct RestoredClothes {
        uint8_t half = 0;
        uint32_t sourceId = 0;
        uint32_t stateFlags = 0;
        int32_t controlStage = -1;
        SavedEventLock lock;
    } m_RestoredClothes;
    int32_t m_iRestoredControlStage = -1;
    BaseEntity* m_pRestoredControlSource = nullptr;
    // The weapon's draw or put-away read from a save: the actor's marks the
    // hands' work holds (a prone actor's), the action flags of it, the
    // event's lock and the actions waiting for its end (an object's save id
    // in `a` for the kinds that name one).
    struct RestoredWeaponWork {
        bool on = false;
        uint32_t stateFlags = 0;
        uint32_t actionFlags = 0;
        SavedEventLock lock;
        int32_t count = 0;
        QueuedAction actions[ACTION_QUEUE_SIZE];
    } m_RestoredWeapon;
    // Whether the event is a weapon group's raise or put-away.
    bool IsWeaponHandsEvent(int32_t event) const;
    void ApplyRestoredWeaponWork();

    CombatClothes m_Clothes{*this};
    CombatHandWork m_HandWork{*this};
    CombatInventory m_Inventory{*this};
    QueuedAction m_aActionQueue[ACTION_QUEUE_SIZE];
    int32_t m_iActionQueueHead = 0;
    int32_t m_iActionQueueCount = 0;
    // The weapon and action state that firing, pickups, throws and close
    // kills fill in come with those operations.
    BaseCombatWeapon* m_pWeaponInHands = nullptr;
    int32_t m_iHandsGroup = -1;
    Vec3 m_vAimDirection{0.0f, 0.0f, -1.0f};
    Vec3 m_vAimOrigin{0.0f, 0.0f, 0.0f};
    bool m_bHasAimOrigin = false;
    float m_fSpreadFactor = 0.0f;
    uint32_t m_dwActionFlags = 0;
    bool m_bReadyToFire = false;
    bool m_bFiring = false;
    bool m_bStopFirePending = false;
    bool m_bAutomatic = false;
    // The Animator condition kept over a weapon or knife throw; -1 none.
    int32_t m_iPendingSlot = -1;
    BaseItem* m_pPendingItem = nullptr;
    float m_fSavedValue = 0.0f;
    BaseItemContainer* m_pBackPack = nullptr;
    // A pack the level did not have yet when the actor was set up, tried
    // again on the first update.
    String m_sPendingPack;
    int32_t m_iPendingActiveWeapon = 0;
    BaseCombatWeapon* m_apWeaponSlots[WEAPON_SLOTS] = {};
    Ragdoll* m_pRagdollObject = nullptr;
    Vec3 m_vHandsDropVector{0.0f, 0.0f, 0.0f};
    // The rounds the weapon in hands had before its reload; -1 for none.
    int32_t m_iRoundsBeforeReload = -1;
    // The item a pickup event takes at its notification.
    BaseItem* m_pPickupItem = nullptr;
    // Between Restore and PostLoad: the save ids of the slots, the pouches,
    // the booby trap and the pending item, and the slot of the weapon in
    // hands.
    uint32_t m_adwSavedSlotIds[WEAPON_SLOTS] = {};
    uint32_t m_adwSavedPouchIds[INVENTORY_SLOTS] = {};
    uint32_t m_dwSavedBoobyTrapId = 0;
    uint32_t m_dwSavedPendingItemId = 0;
    int32_t m_iSavedHandsSlot = -1;
};

// The creator of the 'AC' family: a combat actor for class 1, else null.
BaseEntity* CreateActorObject(int32_t classId);

// The combat actors' answers to weapons, bullets and explosions, for
// g_ActorCombatLink.
ActorCombatLink* GetCombatActorLink();

}  // namespace Vask
