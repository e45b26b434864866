// The combat actor's melee: a prone actor gets up to crouch before a move
// (the move waits in the action queue), and the sound of a blow is that of
// what it strikes with.
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"

namespace Vask {

namespace {

constexpr float POSTURE_DEFER_TIME = 0.7f;

}  // namespace

bool BaseCombatActor::Fight(BaseActor* target, const FightMove* move)
{
    if (m_iPosture == POSTURE_PRONE) {
        SetStandType(POSTURE_CROUCH);
        if (m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE) {
            // The move waits for the getting up; a full queue refuses it.
            if (!QueueAction(ACTION_FIGHT, reinterpret_cast<intptr_t>(target), reinterpret_cast<intptr_t>(move)))
                return false;
            m_dwActionFlags |= ACTION_FLAG_QUEUED_FOR_POSTURE | ACTION_FLAG_CLEAR_POSTURE_MARKS;
            m_dwStateFlags |= ACTOR_BODY_LOCKED | ACTOR_IN_ACTION;
            m_fPostureTimer = POSTURE_DEFER_TIME;
            return false;
        }
    }
    return BaseActor::Fight(target, move);
}

int32_t BaseCombatActor::GetMeleeHitSound() const
{
    const ActorSounds& sounds = m_pTemplate->m_Sounds;
    if (!m_pWeaponInHands)
        return sounds.hitHand;
    const int32_t weaponClass = m_pWeaponInHands->GetWeaponClass();
    if (weaponClass == WEAPON_PISTOL || weaponClass == WEAPON_KNIFE)
        return sounds.hitPistol;
    return sounds.hitWeapon;
}

}  // namespace Vask
