#pragma once
// The weapon events of an NPC (draw, raise, reload, holster, lower) as the
// fire part carries them out, and the weapon queries of the body. The
// timers pace the draws, raises and reloads.
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class NPCCharacter;

class WeaponActions {
public:
    // A weapon in hands or in weapon slot 0 or 1.
    static bool HasAnyWeapon(const NPCCharacter& character);
    // The slot that holds the current weapon: -1 hands, 0 or 1 a slot, -2
    // none (the hands first, then slot 0, then slot 1).
    static int32_t CurrentWeaponSlot(const NPCCharacter& character);
    // Brings the character into a state that allows the event; false while
    // it is still on the way.
    static bool Prepare(NPCCharacter& character, int32_t code);

    // Carries out one weapon event: true when done, false to try again.
    // busy: the body holds its lunge.
    bool Run(NPCCharacter& character, int32_t code, bool busy);
    // Told when an event of the body starts; always true.
    bool OnEvent(int32_t code);

    AITimer m_DrawTimer;
    AITimer m_RaiseTimer;
    AITimer m_ReloadTimer;
    float m_fTiredness = 0.0f;
    bool m_bTired = false;
};

}  // namespace Vask
