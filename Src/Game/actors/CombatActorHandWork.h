#pragma once
// The combat actor's work with his hands: throwing grenades, stones and the
// knife, laying mines and dynamite and setting booby traps, cutting wire,
// picking locks and using a medikit. A part of the actor, reached with
// `actor.HandWork()`.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseActor;
class BaseCombatActor;
class BaseCombatWeapon;
class BaseEntity;
class BaseItem;
class Equipment;
class WireCutPoint;

class CombatHandWork {
public:
    explicit CombatHandWork(BaseCombatActor& actor) : m_Actor(actor) {}
    CombatHandWork(const CombatHandWork&) = delete;
    CombatHandWork& operator=(const CombatHandWork&) = delete;

    // Cuts a wire fence: the world's brush of the id (UseWirecut) or a
    // wire-cut point of the level (CutWirePoint), with the "Wirecut" event
    // (the wire falls at its WireFallNotify), at once without one. A prone
    // actor gets up to crouch and an armed one holsters first (the cut
    // waits in the queue). False when refused: on stairs, busy, airborne,
    // body-locked, an event running, off the ground, no such brush.
    bool UseWirecut(int32_t brushId);
    bool CutWirePoint(WireCutPoint* point);
    void FinishWireCut();

    // ---- lock picking and the medikit (CombatActorQuietWork.cpp) ---
    // Picks a lock: the posture's "LockPick_Stand2", "LockPick_Sneak2" or
    // "LockPick_Crouch2" animation loops on every blender until
    // StopLockPick, the AI hearing it. Armed, the actor holsters first (the
    // pick waits in the queue). True also on stairs, lying or without the
    // animation, doing nothing; false when refused: an event running, busy,
    // airborne, body-locked, off the ground.
    bool StartLockPick();
    void StopLockPick();
    bool IsPickingLock() const;
    // Uses a medikit crouching with the "UseMedikit" event (the controller
    // hears 0x1005, and 0x1006 when it ends); standing or armed, it
    // crouches or holsters first and the use waits (false). False when
    // refused.
    bool UseMedikit();
    void FinishMedikit();
    void InterruptMedikit();

    // ---- throws ----------------------------------------------------------------
    // Throws the grenade of a pouch along the aim with the strength (at
    // least 0.1); the hands are freed first (the throw waits in the queue).
    bool ThrowFromSlot(int32_t slot, float strength);
    // Throws a throwable equipment item ('TE': a stone with the template's
    // "ThrowStone" event, other items with the grenade's) along the aim
    // with the strength (at least 0.1), from the hand or a pouch; the
    // hands are freed first (the throw waits in the queue, false). Where
    // it strikes the AI hears a stone.
    bool ThrowEquipment(BaseItem* item, float strength);
    bool ThrowEquipmentFromSlot(int32_t slot, float strength);
    void AttachGrenadeToHand();
    void ReleaseThrow();
    // The backpack's wire cutter in the hand while a wire is cut, and
    // taken away again.
    void AttachWireCutter();
    void DetachWireCutter();
    BaseItem* GetHandTool() const { return m_pHandTool; }

    // ---- mines and dynamite (CombatActorPlacing.cpp) ------------------------
    // A flat spot 3 ahead for the item: its point and turn; false without
    // one (a corner off the ground, more than 1 below or 5 above the feet,
    // or too steep).
    bool FindPlacement(BaseItem* item, Vec3& outPoint, Quaternion& outRotation);
    // Lays the mine (the backpack's first when null) or the backpack's
    // dynamite at the index with its fuse in seconds; a prone actor crouches
    // and an armed one holsters first (the set-up waits in the queue, false).
    bool SetupMine(BaseItem* item);
    bool SetupDynamite(int32_t backpackIndex, float fuse);
    // Fixes the pouches' first grenade to a door or a body as a trap: the
    // set-up event plays and the grenade is on the target at once; a body's
    // trap goes off when the body is moved, a door's when it opens. Refused
    // without an unarmed pouch grenade or the set-up event, on stairs, in
    // the air, busy, carrying, for a target trapped already or any other
    // kind; a prone actor crouches and an armed one holsters first (the trap
    // waits in the queue).
    bool SetBoobyTrap(BaseEntity* target);
    BaseEntity* GetBoobyTrap() const { return m_pBoobyTrap; }
    // The trap on this body goes off (it was moved); nothing without one.
    void SetOffBoobyTrap();
    // The set-up event's notification: the charge is put down.
    void PlaceExplosive();
    // The set-up event's end: the charge is armed.
    void FinishPlaceItem(BaseItem* item);
    bool IsSettingUpExplosive() const;

    // ---- throws without a pouch item ------------------------------------------
    // Throws a grenade the actor does not carry (an NPC's, made for the
    // throw): the throw event takes it into the hand, and its release lets
    // it go from the start point with the velocity. False, and nothing
    // thrown, for an item that is no grenade or smoke grenade, a template
    // without the throw's event and notification, or a busy actor.
    bool ThrowGrenade(BaseCombatWeapon* grenade, const Vec3& start, const Vec3& velocity, bool flag);
    // Throws the knife in hands along the aim at its notification.
    bool StartKnifeThrow(float strength);
    void ThrowKnife();

private:
    friend class BaseCombatActor;  // the actor's queue and notifications, its record

    // The free state a set-up needs (a backpack, the notification, not busy,
    // on the ground).
    bool CanStartSetup() const;
    // The set-up of the charge with the event; retryKind queues it again
    // after a posture change or a holster.
    bool StartSetup(BaseCombatWeapon* charge, uint8_t event, int32_t retryKind, intptr_t a, intptr_t b, bool dynamite);
    // A prone actor crouches first: the action is queued again for when the
    // posture has changed. True when it was queued so.
    bool QueueAfterCrouching(int32_t kind, intptr_t a, intptr_t b);
    bool CanStartThrow() const;
    // A running shot ends and a raised weapon goes down; false (the throw
    // queued as kind with a and the strength) while that keeps the
    // animator busy.
    bool FreeHandsForThrow(int32_t kind, intptr_t a, float strength);
    // A pistol, knife or fibre wire in hands goes out of sight for a throw:
    // noted as the hand tool to hide at the hide notification and as the
    // node to show again at the show notification.
    void NoteWeaponHiddenForThrow();
    // The hide notification: the noted hand tool out of sight; the show
    // notification: that, then the noted weapon in sight again.
    void HideNotedHandTool();
    void ShowNotedWeapon();
    bool StartEquipmentThrow(Equipment* item, float strength);
    void ReleaseEquipmentThrow(Equipment* item);
    bool StartWireCut(void* target, bool brush);
    // The brush or the point cut now.
    void CutWireNow(void* target, bool brush);
    // The hand a grenade is held in; -1 for none.
    int32_t GetHandPoint() const;
    // The hand a thrown item leaves from: a stone-like item (its template's
    // flag 0x400) from the pistol's hand with a pistol drawn, else from the
    // knife's; anything else from the grenade's. -1 for none.
    int32_t GetReleaseHandPoint(const BaseItem* item) const;
    // Where the attach point of the actor's model is in the world (a thing
    // hidden in the hand does not follow it, so its own place is stale).
    Vec3 GetAttachPointPosition(int32_t point) const;
    // Where the aim meets the level or an object (1000 ahead when nothing).
    Vec3 FindAimTarget();

    BaseCombatActor& m_Actor;
    // A throw given its start and velocity (ThrowGrenade) instead of the aim.
    bool m_bThrowGiven = false;
    Vec3 m_vThrowStart{0.0f, 0.0f, 0.0f};
    Vec3 m_vThrowVelocity{0.0f, 0.0f, 0.0f};
    BaseEntity* m_pBoobyTrap = nullptr;
    // The wire cutter in the hand while a wire is cut (or the weapon hidden
    // for a throw).
    BaseItem* m_pHandTool = nullptr;
    // The wire being cut: a world brush (ACTION_FLAG_CUT_BRUSH) or a wire-cut
    // point; the weapon to show again after a throw.
    void* m_pActionTarget = nullptr;
};

}  // namespace Vask
