// A combat actor's quiet work with its hands: picking a lock (a looped
// animation of its posture, heard by the AI) and using a medikit crouching.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/LevelServices.h"

namespace Vask {

namespace {

// Runs two jobs of the hands, tracked by action flags on the actor. Lock picking plays until
// StopLockPick ends it, while the medikit is a single animation event with its finish queued
// behind it. Either job waits in the action queue while a weapon is being holstered, and the
// medikit also waits for a crouch. The two starts report differently: StartLockPick may return
// true without picking, UseMedikit returns false while it waits.
constexpr uint32_t QUIET_WORK_CLEARED = ACTOR_JUMP_ANIM | ACTOR_IN_ACTION;
constexpr float LOCK_PICK_FADE = 0.3f;
// Indexed by the posture, so the order must follow the values from POSTURE_STAND to
// POSTURE_CROUCH.
const char* const LOCK_PICK_ANIMATIONS[3] = {"LockPick_Stand2", "LockPick_Sneak2", "LockPick_Crouch2"};
// The lock's noise as the AI hears it at the normal difficulty.
constexpr float LOCK_PICK_NEAR = 50.0f;
constexpr float LOCK_PICK_FAR = 200.0f;
constexpr uint32_t CONTROLLER_MEDIKIT_STARTED = 0x1005;
constexpr uint32_t CONTROLLER_MEDIKIT_DONE = 0x1006;
constexpr uint32_t MEDIKIT_MARKS = ACTOR_INPUT_LOCKED | ACTOR_BUSY | ACTOR_IN_ACTION;
// Shares ACTOR_BUSY with the marks above, so a medikit in use refuses a second one.
constexpr uint32_t MEDIKIT_REFUSED = ACTOR_ON_STAIRS | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED | ACTOR_CUSTOM_ANIM;

}  // namespace

bool CombatHandWork::IsPickingLock() const
{
    return (m_Actor.m_dwActionFlags & ACTION_FLAG_LOCK_PICKING) != 0;
}

// True also covers a start that is queued, or skipped on stairs, in another posture or for want of
// the animation; IsPickingLock tells whether picking runs.
bool CombatHandWork::StartLockPick()
{
    if (m_Actor.m_Animator.GetEventLock() != -1)
        return false;
    // Cleared before the tests because a start queued behind the holster set these flags itself,
    // and ACTOR_JUMP_ANIM would otherwise refuse its retry.
    m_Actor.m_dwStateFlags &= ~QUIET_WORK_CLEARED;
    if (m_Actor.m_dwStateFlags & ACTOR_ON_STAIRS)
        return true;
    if ((m_Actor.m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_JUMP_ANIM | ACTOR_BODY_LOCKED)) ||
        !(m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    if (m_Actor.m_pWeaponInHands) {
        if (!m_Actor.HolsterWeapon() || !m_Actor.QueueAction(ACTION_LOCK_PICK, 0, 0))
            return false;
        m_Actor.m_dwStateFlags |= QUIET_WORK_CLEARED;
        m_Actor.m_dwActionFlags |= ACTION_FLAG_LOCK_PICK_QUEUED;
        return true;
    }
    if (m_Actor.m_iPosture < POSTURE_STAND || m_Actor.m_iPosture > POSTURE_CROUCH)
        return true;
    const int32_t animation = m_Actor.m_Animator.FindAnimation(LOCK_PICK_ANIMATIONS[m_Actor.m_iPosture]);
    if (animation < 0)
        return true;
    m_Actor.PlayOnActiveBlenders(animation, LOCK_PICK_FADE);
    m_Actor.m_dwActionFlags |= ACTION_FLAG_LOCK_PICKING;
    m_Actor.m_dwStateFlags |= ACTOR_BUSY;
    RaiseAIStimulus(m_Actor.Services().AI(), AI_STIMULUS_LOCK_PICK, 0, LOCK_PICK_NEAR, LOCK_PICK_FAR, 0.0f);
    return true;
}

void CombatHandWork::StopLockPick()
{
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_LOCK_PICK_QUEUED;
    // Without a running pick the busy flag may belong to other work, so it is left alone.
    if (!(m_Actor.m_dwActionFlags & ACTION_FLAG_LOCK_PICKING))
        return;
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_LOCK_PICKING;
    m_Actor.m_dwStateFlags &= ~ACTOR_BUSY;
    // Back to the group's base state, as a new actor stands.
    const int32_t group = m_Actor.m_Animator.GetStateGroupIndex();
    // The group index was read first, so it can be handed back after the reset.
    m_Actor.m_Animator.Reset(-1, -1, false);
    m_Actor.m_Animator.SetStateGroup(group, m_Actor.m_pTemplate->m_iIdleState);
    m_Actor.m_iRequestedMoveMode = MOVE_IDLE;
    m_Actor.Services().AI().EndStimulus(AI_STIMULUS_LOCK_PICK);
}

// True only when the animation event has started; waiting for the holster or the crouch returns
// false with the request queued again.
bool CombatHandWork::UseMedikit()
{
    const uint8_t event = m_Actor.m_pTemplate->GetAnimationId(ANIM_EVENT_USE_MEDIKIT);
    // Dropping the hands item comes last, so a request refused for another reason leaves it in the
    // hands.
    if ((m_Actor.m_dwStateFlags & MEDIKIT_REFUSED) || m_Actor.m_pCarriedActor || !(m_Actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND) ||
        event == ACTOR_INDEX_NONE ||
        (m_Actor.m_pHandsItem && !m_Actor.DropPickupItem(true, false, nullptr, nullptr, true)))
        return false;
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_MEDIKIT_CANCELLED;
    if (m_Actor.m_pWeaponInHands) {
        m_Actor.HolsterWeapon();
        m_Actor.QueueAction(ACTION_USE_MEDIKIT, 0, 0);
        return false;
    }
    m_Actor.m_iRequestedMoveMode = MOVE_IDLE;
    if (m_Actor.m_iPosture != POSTURE_CROUCH) {
        // Read before the posture is changed, as the length of the wait depends on where the actor
        // began: 0.5 from sneaking, else 0.7.
        const bool sneaking = m_Actor.m_iPosture == POSTURE_SNEAK;
        m_Actor.SetStandType(POSTURE_CROUCH);
        // The crouch may be reached at once or still be under way; only when neither holds has it
        // failed.
        if (m_Actor.m_iPosture != POSTURE_CROUCH && !(m_Actor.m_dwStateFlags2 & ACTOR2_POSTURE_CHANGE))
            return false;
        m_Actor.QueueAction(ACTION_USE_MEDIKIT, 0, 0);
        m_Actor.m_dwStateFlags2 |= ACTOR2_POSTURE_CHANGE;
        m_Actor.m_dwActionFlags |= ACTION_FLAG_QUEUED_FOR_POSTURE | ACTION_FLAG_MEDIKIT_POSTURE;
        m_Actor.m_dwStateFlags |= ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED;
        m_Actor.m_fPostureTimer = sneaking ? 0.5f : 0.7f;
        return false;
    }
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_MEDIKIT_POSTURE;
    // The finish is queued before the event is sent, so the animation never runs without one; a
    // refused event takes it back.
    if (!m_Actor.QueueAction(ACTION_FINISH_MEDIKIT, 0, 0))
        return false;
    if (!m_Actor.m_Animator.SendEvent(event, true, false, 0, true)) {
        m_Actor.UnqueueLastAction();
        return false;
    }
    m_Actor.TellController(CONTROLLER_MEDIKIT_STARTED, 0);
    m_Actor.m_dwActionFlags |= ACTION_FLAG_MEDIKIT;
    m_Actor.m_dwStateFlags |= MEDIKIT_MARKS;
    return true;
}

void CombatHandWork::FinishMedikit()
{
    m_Actor.TellController(CONTROLLER_MEDIKIT_DONE, 0);
    m_Actor.m_dwActionFlags &= ~ACTION_FLAG_MEDIKIT;
    m_Actor.m_dwStateFlags &= ~MEDIKIT_MARKS;
}

// A running animation is faded out. Before that there is only a waiting request, which is marked
// as cancelled; the next UseMedikit that gets past its refusals removes the mark.
void CombatHandWork::InterruptMedikit()
{
    if (m_Actor.m_dwActionFlags & ACTION_FLAG_MEDIKIT)
        m_Actor.m_Animator.FadeOutLastEvent(0.1f);
    else
        m_Actor.m_dwActionFlags |= ACTION_FLAG_MEDIKIT_CANCELLED;
}

}  // namespace Vask
