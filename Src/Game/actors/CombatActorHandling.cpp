// The combat actor's handling of the weapon in hands besides drawing and
// firing: reloading it, dropping or throwing it away, throwing a slot's
// weapon out, stowing it at once, freeing the hands, and the prone actor's
// stillness while its hands work.
#include "Base/Log.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Controller events of a reload.
constexpr uint32_t CONTROLLER_RELOAD_STARTED = 0x1002;
constexpr uint32_t CONTROLLER_RELOAD_ENDED = 0x1003;
// A slot's weapon thrown out leaves at this speed without a direction.
constexpr float SLOT_THROW_SPEED = 10.0f;
// An emptied magazine falls away at this speed.
constexpr float MAGAZINE_DROP_SPEED = 10.0f;

// Both operands become floats before the division; an integer division would give 0 for nearly
// every draw.
float SpinDraw()
{
    return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

}  // namespace

// ---------------------------------------------------------------------------
// The queue and the prone actor's stillness

void BaseCombatActor::UnqueueLastAction()
{
    // Only the count shrinks and the entry itself is not cleared. The test keeps the count from
    // going below zero when the queue is empty.
    if (m_iActionQueueCount > 0)
        --m_iActionQueueCount;
}

// Locks a prone actor's body and input for as long as its hands work. It steps back if either lock
// is already held, so ACTION_FLAG_PRONE_WEAPON marks locks that were taken here, and
// EndProneWeaponTransition can drop both without ending a lock that stood before.
void BaseCombatActor::StartProneWeaponTransition()
{
    if (m_iPosture != POSTURE_PRONE || (m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED)))
        return;
    m_iRequestedMoveMode = MOVE_IDLE;
    m_dwStateFlags |= ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED;
    m_dwActionFlags |= ACTION_FLAG_PRONE_WEAPON;
}

// Does nothing unless StartProneWeaponTransition left its flag. A caller may therefore end the
// transition without knowing whether one began, and a second call changes nothing.
void BaseCombatActor::EndProneWeaponTransition()
{
    if (!(m_dwActionFlags & ACTION_FLAG_PRONE_WEAPON))
        return;
    m_dwActionFlags &= ~ACTION_FLAG_PRONE_WEAPON;
    m_dwStateFlags &= ~(ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED);
}

void BaseCombatActor::SetReadyNotify(bool on)
{
    if (on)
        m_dwActionFlags |= ACTION_FLAG_REPORT_READY;
    else
        m_dwActionFlags &= ~ACTION_FLAG_REPORT_READY;
}

// ---------------------------------------------------------------------------
// Firing diagnosis

bool BaseCombatActor::FirePrimaryStatus()
{
    // Despite its name this method also fires: past the checks it can spend a round, send the fire
    // event and set m_bFiring. The checks run in order, and the first one that refuses logs its
    // reason and returns false with m_bFiring untouched.
    if (m_dwStateFlags & ACTOR_AIRBORNE) {
        LogMessage("FirePrimaryStatus: Is Jumping");
        return false;
    }
    if (m_bFiring) {
        LogMessage("FirePrimaryStatus: Is Fireing");
        return false;
    }
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    if (!weapon || !m_bReadyToFire) {
        LogMessage("FirePrimaryStatus: CurrentWeapon (0x%X), ReadyToFire(%d)", weapon ? weapon->GetClassId() : 0,
                   m_bReadyToFire ? 1 : 0);
        return false;
    }
    // An event lock of -1 means that no event holds the animator; any other value refuses the
    // shot.
    if (m_Animator.GetEventLock() != -1) {
        LogMessage("FirePrimaryStatus: IsEventLocked");
        return false;
    }
    // The knife leaves here, ahead of the trigger interval, bolt and ammunition checks, which
    // matter to firearms. No animation event is sent on this path.
    if (weapon->GetWeaponClass() == WEAPON_KNIFE) {
        LogMessage("FirePrimaryStatus: Knife");
        m_bAutomatic = false;
        m_bFiring = true;
        return true;
    }
    const WeaponTemplate* t = weapon->GetItemTemplate();
    const float now = Services().GetLevelTime();
    // The interval counts from the last trigger release. With an interval of 0.5 and a release at
    // 10.0, a call at 10.3 is refused because 0.3 is below 0.5, while one at 10.5 goes on. Without
    // a template there is no wait.
    if (t && now - weapon->m_fTriggerReleaseTime < t->m_fTriggerInterval) {
        LogMessage("FirePrimaryStatus: Fire idled");
        return false;
    }
    if (weapon->m_dwFlags & WEAPON_NEEDS_BOLT) {
        LogMessage("FirePrimaryStatus: Need Bullet Reload");
        return false;
    }
    const uint8_t fire = HandsEvent(WEAPON_FIRE);
    // A weapon with this flag spends its round right here through Fire. The others need the
    // animation event for the shot, so for them a missing event is a refusal.
    if (weapon->m_dwFlags & WEAPON_FIRES_ON_TRIGGER) {
        if (weapon->GetAmmo() <= 0) {
            LogMessage("FirePrimaryStatus: No ammo");
            return false;
        }
        if (m_dwStateFlags & ACTOR_DOWN) {
            LogMessage("FirePrimaryStatus: Is Dead");
            return false;
        }
        if (!weapon->Fire(0, 0.0f)) {
            LogMessage("FirePrimaryStatus: No ammo");
            return false;
        }
        // The flag was clear when tested above, so if it stands now this shot has set it.
        if (weapon->m_dwFlags & WEAPON_NEEDS_BOLT) {
            LogMessage("FirePrimarystatus: Need bullet reload");
            // While WEAPON_NEEDS_BOLT stands, the check above refuses each further shot. The flag
            // is therefore taken off when no round is left to chamber or the queue does not accept
            // the bolt action, as nothing queued here would then clear it.
            if (weapon->GetAmmo() <= 0 || !QueueAction(ACTION_BOLT_RELOAD, 0, 0))
                weapon->m_dwFlags &= ~WEAPON_NEEDS_BOLT;
        }
    } else {
        LogMessage("FirePrimaryStatus: Can not shoot");
        if (fire == ACTOR_INDEX_NONE) {
            LogMessage("FirePrimaryStatus: NoEvents");
            return false;
        }
    }
    // A fire event that fails to start is logged and no more: the actor still counts as firing,
    // since the round may already be spent.
    if (fire != ACTOR_INDEX_NONE && !m_Animator.SendEvent(fire, false, false, 0, true))
        LogMessage("FirePrimaryStatus: Event failed");
    m_bAutomatic = (weapon->m_dwFlags & WEAPON_AUTOMATIC) != 0;
    m_bFiring = true;
    return true;
}

// ---------------------------------------------------------------------------
// Reloading

bool BaseCombatActor::CanReload(bool fromPouch) const
{
    // Shared gate of the three reload methods. A true result also promises a weapon in hands,
    // which is why they use m_pWeaponInHands afterwards without testing it again.
    if ((m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_BUSY)) || m_bFiring || m_Animator.GetEventLock() != -1)
        return false;
    if (fromPouch && (m_dwStateFlags & ACTOR_DOWN))
        return false;
    return m_pWeaponInHands && (m_pWeaponInHands->m_dwFlags & WEAPON_RELOADABLE);
}

// Must run before the caller sets the new ammunition, because it notes the old count for
// DropEmptyMagazine. With 3 rounds left and a clip of 7, it stores 3, the caller then writes 7,
// and the dropped magazine receives the 3.
void BaseCombatActor::StartReloadEvent(bool notifyAI)
{
    // The rounds go with the magazine the reload drops.
    m_iRoundsBeforeReload = m_pWeaponInHands ? m_pWeaponInHands->GetAmmo() : -1;
    const uint8_t reload = HandsEvent(WEAPON_RELOAD);
    // Without a reload animation there is no notice to the controller and no prone lock, yet the
    // callers still refill the weapon.
    if (reload == ACTOR_INDEX_NONE)
        return;
    const bool started = m_Animator.SendEvent(reload, true, false, 0, true);
    // The end notice is queued only together with a start notice, so the controller is not told of
    // the end of a reload whose event did not start. Both carry the same weapon pointer.
    if (started && notifyAI) {
        const intptr_t weapon = reinterpret_cast<intptr_t>(m_pWeaponInHands);
        TellController(CONTROLLER_RELOAD_STARTED, weapon);
        QueueAction(ACTION_CONTROLLER_EVENT_CODE, CONTROLLER_RELOAD_ENDED, weapon);
    }
    m_iIdleIndex = -1;
    StartProneWeaponTransition();
}

// Fills the weapon from its template without using up a magazine. The rounds are in the weapon as
// soon as the event is sent, not when the animation ends; a weapon without a template gets 0.
bool BaseCombatActor::ReloadFull(int32_t /*value*/, bool notifyAI)
{
    if (!CanReload(false))
        return false;
    StartReloadEvent(notifyAI);
    const WeaponTemplate* t = m_pWeaponInHands->GetItemTemplate();
    m_pWeaponInHands->SetAmmo(t ? t->m_iClipSize : 0);
    return true;
}

// The magazine is only read for its rounds. It is neither emptied nor destroyed here, so what
// becomes of it stays with the caller.
bool BaseCombatActor::ReloadWithMagazine(WeaponMagazine* magazine, bool playSound, bool notifyAI)
{
    if (!magazine || !CanReload(false))
        return false;
    StartReloadEvent(notifyAI);
    m_pWeaponInHands->SetAmmo(magazine->m_wRounds);
    if (playSound)
        m_pWeaponInHands->PlaySound(WEAPON_SOUND_RELOAD);
    return true;
}

// Answers with a code: 0 when the actor cannot reload now, 1 when no pouch holds a loaded magazine
// of the right kind, 255 when the reload was made. As 1 is not zero, a plain truth test does not
// tell success.
int32_t BaseCombatActor::ReloadFromPouch(bool notifyAI)
{
    if (!CanReload(true))
        return 0;
    const WeaponTemplate* t = m_pWeaponInHands->GetItemTemplate();
    const int32_t pouch = m_Inventory.FindMagazineFor(t ? t->m_iMagazineKind : 0);
    if (pouch < 0)
        return 1;
    // The cast holds because FindMagazineFor returns the index of a pouch only after checking that
    // its item is a magazine.
    auto* magazine = static_cast<WeaponMagazine*>(m_Inventory.m_apPouches[pouch]);
    StartReloadEvent(notifyAI);
    m_pWeaponInHands->SetAmmo(magazine->m_wRounds);
    m_pWeaponInHands->PlaySound(WEAPON_SOUND_RELOAD);
    // The pouch is cleared before the magazine is destroyed, so that it does not point at a dead
    // item while the inventory change is announced.
    m_Inventory.SetItemSlot(pouch, nullptr);
    Services().DestroyItem(magazine);
    return 255;
}

// ---------------------------------------------------------------------------
// Dropping and throwing away

bool BaseCombatActor::BeginDropWeapon()
{
    if (!m_pWeaponInHands || (m_dwStateFlags & ACTOR_BUSY) || m_Animator.GetEventLock() != -1)
        return false;
    EndFiring();
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    // A raised weapon is lowered first, and the drop waits in the queue behind that movement.
    if (m_bReadyToFire && SetWeaponRaised(false)) {
        QueueAction(ACTION_DROP_WEAPON, 0, 0);
        return true;
    }
    const uint8_t event = m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_WEAPON);
    if (event == ACTOR_INDEX_NONE) {
        ReleaseWeaponInHands(nullptr);
        return true;
    }
    // m_iPendingSlot holds the animator's condition here, not a weapon slot.
    m_iPendingSlot = m_Animator.GetCondition();
    m_dwActionFlags |= ACTION_FLAG_THROW_EVENT;
    const bool started = m_Animator.SendEvent(event, true, false, 0, true);
    m_iIdleIndex = -1;
    // The weapon is released now if the event did not start or the template has no throw notify to
    // mark the moment. Otherwise it is still in the hands when this returns.
    if (!started || m_pTemplate->GetAnimationId(ANIM_NOTIFY_THROW_WEAPON) == ACTOR_INDEX_NONE)
        ReleaseWeaponInHands(nullptr);
    return true;
}

// Unlike BeginDropWeapon, this leaves the weapon in the hands when the template has no throw
// event.
void BaseCombatActor::ThrowWeaponAway()
{
    // A custom animation blocks the throw, except while the body is locked.
    if (!(m_dwStateFlags & ACTOR_BODY_LOCKED) && (m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return;
    if (m_bReadyToFire && SetWeaponRaised(false)) {
        QueueAction(ACTION_THROW_WEAPON, 0, 0);
        return;
    }
    const uint8_t event = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_EVENT_THROW_WEAPON) : ACTOR_INDEX_NONE;
    if (event == ACTOR_INDEX_NONE)
        return;
    m_iPendingSlot = m_Animator.GetCondition();
    m_dwActionFlags |= ACTION_FLAG_THROW_EVENT;
    m_Animator.SendEvent(event, true, false, 0, true);
}

bool BaseCombatActor::DropSlotWeapon(int32_t slot, const Vec3* direction)
{
    BaseCombatWeapon* weapon = GetSlotWeapon(slot);
    // An empty slot counts as success, since nothing is left to drop.
    if (!weapon)
        return true;
    // A weapon in hands takes the animated way, and the given direction is not used for it.
    if (weapon == m_pWeaponInHands)
        return BeginDropWeapon();
    const Matrix& body = m_ModelNode.GetWorldMatrix();
    const int32_t point = GetSlotAttachPoint(slot);
    const Vec3 from = point >= 0 ? weapon->GetModelNode().GetWorldPosition() : m_ModelNode.GetWorldPosition();
    Vec3 velocity;
    // The direction is in the actor's space and its length sets the speed. Without one, the
    // actor's forward axis is flattened and normalized, so the weapon leaves level at 10 whatever
    // the actor's tilt.
    if (direction) {
        velocity = body.TransformVector(*direction);
    } else {
        Vec3 forward = body.TransformVector(Vec3{0.0f, 0.0f, 1.0f});
        forward.y = 0.0f;
        forward.Normalize();
        velocity = forward * SLOT_THROW_SPEED;
    }
    // A spin about two axes, drawn in a fixed order.
    const float r1 = SpinDraw();
    const float r2 = SpinDraw();
    const float r3 = SpinDraw();
    const float r4 = SpinDraw();
    Quaternion spin;
    // Each difference lies between -1 and 1, and 0.9424779 is 0.3 times pi, so both angles stay
    // within about 54 degrees either way. Draws of 0.75 and 0.25 give 0.5 * 0.942 = 0.471 radians,
    // about 27 degrees.
    spin.FromEulerAngles((r1 - r2) * 0.9424779f, (r3 - r4) * MATH_PI * 0.3f, 0.0f);
    // The starting point was read above, while the weapon still hung in its place.
    TakeWeaponFromSlot(slot);
    weapon->PlaceInWorld(from, &velocity, &spin, 0);
    // A weapon in a slot may have been hidden, as StowWeaponNow does, and would lie in the world
    // unseen.
    weapon->GetModelNode().SetHidden(false);
    return true;
}

// Puts the weapon away without an animation. It can refuse without a word, so a caller that needs
// empty hands has to look at m_pWeaponInHands afterwards, as PlayVehicleEvent does.
void BaseCombatActor::StowWeaponNow()
{
    if (m_Animator.GetEventLock() != -1 || m_bFiring || !m_pWeaponInHands)
        return;
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    const int32_t slot = GetCurrentWeaponSlot();
    const int32_t weaponClass = weapon->GetWeaponClass();
    LetGoOfHandsWeapon();
    if (weaponClass == WEAPON_FIBER_WIRE || weaponClass == WEAPON_CHLOROFORM) {
        // Cleared ahead of the call, because ReturnSlotWeaponToInventory refuses a weapon that is
        // still in the hands.
        m_pWeaponInHands = nullptr;
        ReturnSlotWeaponToInventory();
    } else if (slot >= 0 && m_apWeaponSlots[slot] == weapon && SlotHidesWeapon(slot, weapon)) {
        weapon->GetModelNode().SetHidden(true);
    }
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    m_pWeaponInHands = nullptr;
    m_iHandsGroup = -1;
    m_bReadyToFire = false;
    m_Animator.ResetCondition();
}

void BaseCombatActor::DropEmptyMagazine()
{
    const int32_t rounds = m_iRoundsBeforeReload;
    // The count is used up even when no magazine falls, so a later drop cannot inherit the rounds
    // of an earlier reload.
    m_iRoundsBeforeReload = -1;
    BaseCombatWeapon* weapon = m_pWeaponInHands;
    const WeaponTemplate* t = weapon ? weapon->GetItemTemplate() : nullptr;
    if (!m_pTemplate || !(m_pTemplate->m_Properties.flags & ACTOR_FLAG_DROP_MAGS) || !t ||
        t->m_sMagazineName.IsEmpty())
        return;
    LevelServices& level = Services();
    BaseItem* made = level.CreateItem(t->m_sMagazineName.c_str(), "WeaponMagazine", &level.GetDefaultParams());
    // The name comes from template data, so the class is checked before the cast, and an item of
    // another kind is destroyed again.
    if (!made || ClassFamily(made->GetClassId()) != FAMILY_WEAPON_MAGAZINE) {
        if (made)
            made->Destroy();
        return;
    }
    auto* magazine = static_cast<WeaponMagazine*>(made);
    // The clamp turns the -1 of an unknown count into 0 and keeps large values from wrapping in 16
    // bits: 70000 becomes 65535, not 4464.
    magazine->m_wRounds = static_cast<uint16_t>(std::clamp(rounds, 0, 0xFFFF));
    magazine->m_bEmpty = magazine->m_wRounds == 0;
    // It falls from the weapon, pushed to the actor's left.
    const Matrix& at = weapon->GetModelNode().GetWorldMatrix();
    const float* w = m_ModelNode.GetWorldMatrix().m;
    // The height part is left out to keep the push level. For an actor whose first matrix row is
    // (1, 0, 0) the velocity is (-10, 0, 0).
    const Vec3 velocity{-w[0] * MAGAZINE_DROP_SPEED, -0.0f, -w[2] * MAGAZINE_DROP_SPEED};
    Quaternion rotation;
    rotation.FromMatrix(at);
    magazine->PlaceInWorld(at.GetTranslation(), &velocity, &rotation, 0);
    magazine->MarkDropped();
}

bool BaseCombatActor::PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message)
{
    if (m_pWeaponInHands)
        StowWeaponNow();
    // Stowing may have been refused by an event lock or by firing; the vehicle event is then not
    // played.
    if (m_pWeaponInHands)
        return false;
    return BaseActor::PlayVehicleEvent(vehicle, entering, message);
}

// True means the hands are empty already. Otherwise holstering begins, the flag records that the
// stairs wait for it, and the caller has to ask again later.
bool BaseCombatActor::FreeHands()
{
    if (!m_pWeaponInHands)
        return true;
    m_dwStateFlags2 |= ACTOR2_STAIRS_WAIT_HANDS;
    HolsterWeapon();
    return false;
}

bool BaseCombatActor::StartClimb()
{
    // With the weapon ready, this call only lowers it and reports false; the climb needs another
    // call.
    if (m_bReadyToFire) {
        SetWeaponRaised(false);
        return false;
    }
    return BaseActor::StartClimb();
}

// Serves the fiber wire's slot alone, which StowWeaponNow also uses for chloroform. With no free
// pouch the weapon stays in its slot.
bool BaseCombatActor::ReturnSlotWeaponToInventory()
{
    BaseCombatWeapon* weapon = m_apWeaponSlots[WEAPON_SLOT_FIBERWIRE];
    const int32_t pouch = m_Inventory.FindFreeItemSlot();
    if (!weapon || weapon == m_pWeaponInHands || pouch < 0)
        return false;
    // The weapon leaves the model and the slot before it enters the pouch, so it is not listed in
    // two places when the change is announced.
    DetachWeapon(weapon);
    m_apWeaponSlots[WEAPON_SLOT_FIBERWIRE] = nullptr;
    m_Inventory.SetItemSlot(pouch, weapon);
    return true;
}

}  // namespace Vask
