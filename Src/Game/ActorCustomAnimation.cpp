// Custom animations of an actor: an animation of its animations (not an
// event of its state machine) that scripts, cut-scenes and jobs play over
// the whole body, and the events they start by name.
#include "Base/Log.h"
#include "Game/BaseActor.h"

namespace Vask {

namespace {

// How fast what a custom animation replaces, and the custom animation
// itself, fade out.
constexpr float CUSTOM_ANIM_FADE = 0.2f;
// A custom animation that does not loop stops with this many frames left.
constexpr float CUSTOM_ANIM_END_FRAMES = 0.25f;
constexpr int32_t CUSTOM_ANIM_PLAY_FLAGS = PLAY_SYNCHRONIZE;
// The same bit that PlayIdleAnimation sets, so a running custom animation also keeps idles from
// starting.
constexpr int32_t ANIM_FLAG_CUSTOM = 0x1;
constexpr int32_t ANIM_FLAG_TURNING = 0x2;

}  // namespace

// A missing machine, a null name and an unknown event all return false before anything is changed.
bool BaseActor::PlayEventAnimByName(const char* name, int32_t flags)
{
    const AnimationStateMachine* machine = m_Animator.GetDefinition();
    const int32_t event = machine && name ? machine->FindEvent(name) : -1;
    return event >= 0 && PlayEventAnim(event, flags);
}

bool BaseActor::StartCustomAnimByName(const char* name, float blendTime, int32_t attachArg)
{
    const int32_t animation = name ? m_Animator.FindAnimation(name) : -1;
    return animation >= 0 && StartCustomAnim(animation, blendTime, attachArg);
}

bool BaseActor::StartCustomAnim(int32_t animation, float blendTime, int32_t attachArg)
{
    // The negated comparison refuses a NaN blend time as well as a negative one.
    if (!(blendTime >= 0.0f) || !m_Animator.GetAnimation(animation) || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) ||
        !(m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    // A custom animation still playing on an active blender is not replaced here; ChangeCustomAnim
    // does that. An index left over from one that has ended is dropped first, so that its marks
    // are cleared before the new ones are set.
    if (m_iCustomAnim != -1) {
        if (IsCustomAnimPlaying())
            return false;
        ForgetCustomAnim();
    }
    m_Animator.FadeOutTrackedEvent(CUSTOM_ANIM_FADE);
    if (!m_Animator.IsAnimationLooping(animation))
        m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
    m_dwStateFlags |= ACTOR_CUSTOM_ANIM;
    RunCustomAnim(animation, blendTime, attachArg);
    return true;
}

// Swaps the running custom animation for another without stopping it in between. Unlike a start,
// the swap does not ask for the actor to be on the ground.
bool BaseActor::ChangeCustomAnim(int32_t animation, float blendTime, int32_t attachArg)
{
    if (!(m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return StartCustomAnim(animation, blendTime, attachArg);
    if (!(blendTime >= 0.0f) || !m_Animator.GetAnimation(animation) || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)))
        return false;
    // The stop near the end belongs to the animation that runs.
    if (m_Animator.IsAnimationLooping(animation))
        m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_ONCE;
    else
        m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
    RunCustomAnim(animation, blendTime, attachArg);
    return true;
}

void BaseActor::RunCustomAnim(int32_t animation, float blendTime, int32_t attachArg)
{
    PlayOnActiveBlenders(animation, blendTime);
    m_iMoveMode = m_iRequestedMoveMode = MOVE_IDLE;
    m_iAnimFlags = (m_iAnimFlags | ANIM_FLAG_CUSTOM) & ~ANIM_FLAG_TURNING;
    m_iCustomAnim = animation;
    // Kept so that StopCustomAnim can tell whether the state machine has moved to another
    // condition in the meantime.
    m_iCustomAnimCondition = m_Animator.GetCondition();
    m_iCustomAttachArg = attachArg;
}

void BaseActor::PlayOnActiveBlenders(int32_t animation, float fade)
{
    for (int32_t j = 0; j < m_Animator.GetBlenderCount(); ++j) {
        if (!m_Animator.GetBlender(j).active)
            continue;
        // The fade is requested before the new animation starts, so it is meant for what the
        // blender held until then; both take the same time.
        m_Animator.FadeOutBlender(j, fade, true);
        m_Animator.Play(j, animation, fade, CUSTOM_ANIM_PLAY_FLAGS, 1.0f);
    }
}

void BaseActor::StopCustomAnim()
{
    if (m_pRagdoll)
        LogMessage("Stop custom anim on ragdoll! %d", m_iCustomAnim);
    if (!(m_dwStateFlags & ACTOR_CUSTOM_ANIM) || m_iCustomAnim == -1)
        return;
    m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
    m_iAnimFlags &= ~ANIM_FLAG_CUSTOM;
    m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_MARKS;
    // The condition is unchanged, so nothing has taken over from the custom animation: all active
    // blenders fade out and the machine is put back into its idle state. The group is read before
    // the Reset so that the same one can be set again.
    if (m_Animator.GetCondition() == m_iCustomAnimCondition) {
        for (int32_t j = 0; j < m_Animator.GetBlenderCount(); ++j)
            if (m_Animator.GetBlender(j).active)
                m_Animator.FadeOutBlender(j, CUSTOM_ANIM_FADE, true);
        const int32_t group = m_Animator.GetStateGroupIndex();
        m_Animator.Reset(-1, -1, false);
        m_Animator.SetStateGroup(group, m_pTemplate ? m_pTemplate->m_iIdleState : 0);
        m_iMoveMode = MOVE_IDLE;
    } else {
        // Another condition has brought its own animations, so only the custom one is faded and
        // the rest play on.
        for (int32_t j = 0; j < m_Animator.GetBlenderCount(); ++j)
            if (m_Animator.GetBlender(j).active && m_Animator.IsPlaying(j, m_iCustomAnim))
                m_Animator.FadeOutAnimation(j, m_iCustomAnim, CUSTOM_ANIM_FADE);
    }
    m_iRequestedMoveMode = MOVE_IDLE;
    m_iCustomAnimCondition = -1;
    // The index is kept while the animation still counts as playing; StartCustomAnim refuses a new
    // one until then and afterwards forgets the old index.
    if (!IsCustomAnimPlaying())
        m_iCustomAnim = -1;
}

// Drops only the actor's own record of the animation. Nothing is faded or reset in the animator,
// so it suits an animation that has already ended.
void BaseActor::ForgetCustomAnim()
{
    m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
    m_iAnimFlags &= ~ANIM_FLAG_CUSTOM;
    m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_MARKS;
    m_iCustomAnim = -1;
}

bool BaseActor::IsCustomAnimPlaying() const
{
    if (m_iCustomAnim == -1)
        return false;
    for (int32_t j = 0; j < m_Animator.GetBlenderCount(); ++j)
        if (m_Animator.GetBlender(j).active && m_Animator.IsPlaying(j, m_iCustomAnim))
            return true;
    return false;
}

void BaseActor::CheckCustomAnim()
{
    // Looping animations do not get the ONCE mark, so they run until something else stops them.
    if (!(m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_ONCE) || m_iCustomAnim == -1)
        return;
    // Blender 1 (the torso) carries the whole body's animation; a machine of
    // one blender reads its only one.
    const int32_t blender = m_Animator.GetBlenderCount() > 1 ? 1 : 0;
    // Without blenders there are no frames to ask for, so the animation is stopped at once.
    // Otherwise 0.2 frames left stops it, while exactly 0.25 lets it run on.
    if (m_Animator.GetBlenderCount() == 0 ||
        m_Animator.GetFramesLeft(blender, m_iCustomAnim) < CUSTOM_ANIM_END_FRAMES)
        StopCustomAnim();
}

}  // namespace Vask
