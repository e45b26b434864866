/*
 * Carries out weapon events in small steps over repeated tries. A try of Run takes at most one
 * preparing step, such as ending fire, asking for a stop or lowering the weapon, and then answers
 * false. The caller must offer the same event again, and on the same object, because the timers
 * that space the actions live in it.
 */
#include "AI/body/WeaponActions.h"

#include "AI/framework/NPCCharacter.h"
#include "AI/body/NPCPolicy.h"

namespace Vask {

namespace {

// A timer that started no more than the given seconds ago.
bool RanWithin(const AITimer& timer, float seconds) { return timer.IsRunning() && timer.Elapsed() <= seconds; }

}  // namespace

bool WeaponActions::HasAnyWeapon(const NPCCharacter& character)
{
    return character.HasWeaponInHands() || character.HasSlotWeapon(0) || character.HasSlotWeapon(1);
}

int32_t WeaponActions::CurrentWeaponSlot(const NPCCharacter& character)
{
    if (character.HasWeaponInHands())
        return -1;
    if (character.HasSlotWeapon(0))
        return 0;
    if (character.HasSlotWeapon(1))
        return 1;
    // Reached exactly when HasAnyWeapon is false, since both ask the same three questions.
    return -2;
}

// Raising and lowering the aim need no standstill, so they pass at once. For the other events a
// call either deals with the gait or asks for a stop, and a later call finds the character
// standing.
bool WeaponActions::Prepare(NPCCharacter& character, int32_t code)
{
    if (code == EVENT_READY_TO_FIRE || code == EVENT_CANCEL_READY_TO_FIRE)
        return true;
    if (SwitchOffGait(character))
        return false;
    if (character.GetMoveMode() == NPC_MOVE_STAND)
        return true;
    character.RequestStop();
    return false;
}

bool WeaponActions::Run(NPCCharacter& character, int32_t code, bool busy)
{
    // Without a weapon the event counts as done; answering false would keep it coming back.
    if (!HasAnyWeapon(character))
        return true;
    if (busy || character.GetCustomAnimId() != -1)
        return false;
    if (!IsWeaponEvent(code))
        return true;
    if (character.IsFiring()) {
        character.EndFiring();
        return false;
    }
    switch (code) {
    case EVENT_RAISE_WEAPON:
        if (character.HasWeaponInHands())
            return true;
        // Prepare comes first, so the character already halts while the timer runs.
        // EVENT_HIDE_WEAPON starts the same timer: a weapon holstered at 10 s can't be drawn until
        // after 12 s.
        if (!Prepare(character, code) || RanWithin(m_DrawTimer, 2.0f))
            return false;
        if (character.HasSlotWeapon(0)) {
            character.SelectWeapon(0);
            return true;
        }
        if (character.HasSlotWeapon(1)) {
            character.SelectWeapon(1);
            return true;
        }
        m_DrawTimer.Start();
        return false;
    case EVENT_READY_TO_FIRE:
        // Stays open until a weapon is in hands.
        if (!character.HasWeaponInHands())
            return false;
        if (character.GetWeaponInHandsKind() == WEAPON_MACHINE_GUN) {
            character.SetWeaponRaised(true);
            return true;
        }
        if (character.IsWeaponRaised())
            return true;
        if (!Prepare(character, code) || RanWithin(m_RaiseTimer, 0.1f))
            return false;
        character.SetWeaponRaised(true);
        m_RaiseTimer.Start();
        return true;
    case EVENT_RELOAD_WEAPON:
        // An empty gun with no magazine left for it: there is nothing to
        // load, and the reload is over at once.
        if (!character.HasWeaponInHands() || character.IsWeaponLoaded() || !character.HasMagazineForWeapon())
            return true;
        if (!Prepare(character, code) || RanWithin(m_ReloadTimer, 0.2f))
            return false;
        // Lowering takes a try of its own; the reload starts on a later one.
        if (character.IsWeaponRaised()) {
            character.SetWeaponRaised(false);
            return false;
        }
        character.StartReload();
        // The event stays open, and a later try ends at the first check of this case once the
        // weapon is loaded.
        if (!character.IsWeaponLoaded())
            return false;
        m_ReloadTimer.Start();
        return true;
    case EVENT_HIDE_WEAPON:
        if (!character.HasWeaponInHands())
            return true;
        if (!Prepare(character, code) || RanWithin(m_DrawTimer, 2.0f))
            return false;
        character.HolsterWeapon();
        m_DrawTimer.Start();
        // If the weapon is still in hands, the timer just started holds back the next holster call
        // for 2 seconds.
        return !character.HasWeaponInHands();
    default:  // EVENT_CANCEL_READY_TO_FIRE
        if (character.HasWeaponInHands() && character.IsWeaponRaised())
            character.SetWeaponRaised(false);
        return true;
    }
}

bool WeaponActions::OnEvent(int32_t code)
{
    // Other events leave the tiredness as it is.
    if (code == EVENT_READY_TO_FIRE) {
        m_fTiredness = 0.0f;
        m_bTired = false;
    }
    return true;
}

}  // namespace Vask
