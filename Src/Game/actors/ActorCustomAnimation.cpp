// Custom animations of an actor: an animation of its animations (not an
// event of its state machine) that scripts, cut-scenes and jobs play over
// the whole body, with the props, sound and effects of the template's
// attachment set and, for animations that reach far, a box of their own;
// and the events they start by name.
#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "Game/templates/AnimationAttachments.h"
#include "Game/actors/ActorCustomAnimation.h"
#include "Game/actors/BaseActor.h"
#include "MeshSystem/Model.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// How fast what a custom animation replaces, and the custom animation
// itself, fade out.
constexpr float CUSTOM_ANIM_FADE = 0.2f;
// A custom animation that does not loop stops with this many frames left.
constexpr float CUSTOM_ANIM_END_FRAMES = 0.25f;
constexpr int32_t CUSTOM_ANIM_PLAY_FLAGS = PLAY_SYNCHRONIZE;
constexpr int32_t ANIM_FLAG_CUSTOM = 0x1;
constexpr int32_t ANIM_FLAG_TURNING = 0x2;
// How far a measured box reaches beyond the bones (the flesh round them).
constexpr float ANIMATION_BOUNDS_MARGIN = 2.5f;
constexpr float ANIMATION_BOUNDS_START = 10000000.0f;

// The box of the instance's bones, posed at the frame, widened by the
// margin; false for an instance without bones.
bool MeasurePose(ModelInstance& instance, float frame, BoundingBox& box)
{
    instance.ResetAnimation();
    instance.AnimateNodesAt(frame);
    Vec3 low{ANIMATION_BOUNDS_START, ANIMATION_BOUNDS_START, ANIMATION_BOUNDS_START};
    Vec3 high{-ANIMATION_BOUNDS_START, -ANIMATION_BOUNDS_START, -ANIMATION_BOUNDS_START};
    bool any = false;
    for (int32_t k = 0; k < instance.GetContextCount(); ++k) {
        const Skeleton* skeleton = instance.GetContext(k).m_pSkeleton;
        const int32_t bones = skeleton ? skeleton->GetBoneCount() : 0;
        for (int32_t b = 0; b < bones; ++b) {
            Matrix m;
            instance.GetBoneMatrix(k, b, m);
            low = Vec3{std::min(low.x, m.m[12]), std::min(low.y, m.m[13]), std::min(low.z, m.m[14])};
            high = Vec3{std::max(high.x, m.m[12]), std::max(high.y, m.m[13]), std::max(high.z, m.m[14])};
            any = true;
        }
    }
    if (!any)
        return false;
    const float e = ANIMATION_BOUNDS_MARGIN;
    box.min = Vec3{low.x - e, low.y - e, low.z - e};
    box.max = Vec3{high.x + e, high.y + e, high.z + e};
    return true;
}

}  // namespace

bool BaseActor::PlayEventAnimByName(const char* name, int32_t flags)
{
    const AnimationStateMachine* machine = m_Animator.GetDefinition();
    const int32_t event = machine && name ? machine->FindEvent(name) : -1;
    return event >= 0 && PlayEventAnim(event, flags);
}

bool ActorCustomAnimation::StartByName(const char* name, float blendTime, int32_t attachArg)
{
    const int32_t animation = name ? m_actor.m_Animator.FindAnimation(name) : -1;
    return animation >= 0 && Start(animation, blendTime, attachArg);
}

bool ActorCustomAnimation::Start(int32_t animation, float blendTime, int32_t attachArg)
{
    if (!(blendTime >= 0.0f) || !m_actor.m_Animator.GetAnimation(animation) || m_actor.m_Animator.GetEventLock() != -1 ||
        (m_actor.m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) ||
        !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    if (m_custom.animation != -1) {
        if (IsPlaying())
            return false;
        Forget();
    }
    ReleaseAttachHandle();
    m_actor.m_Animator.FadeOutTrackedEvent(CUSTOM_ANIM_FADE);
    if (!m_actor.m_Animator.IsAnimationLooping(animation))
        m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
    m_actor.m_dwStateFlags |= ACTOR_CUSTOM_ANIM;
    Run(animation, blendTime, attachArg);
    return true;
}

bool ActorCustomAnimation::Change(int32_t animation, float blendTime, int32_t attachArg)
{
    if (!(m_actor.m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return Start(animation, blendTime, attachArg);
    if (!(blendTime >= 0.0f) || !m_actor.m_Animator.GetAnimation(animation) || m_actor.m_Animator.GetEventLock() != -1 ||
        (m_actor.m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)))
        return false;
    ReleaseAttachHandle();
    // The stop near the end belongs to the animation that runs.
    if (m_actor.m_Animator.IsAnimationLooping(animation))
        m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_ONCE;
    else
        m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_ONCE;
    Run(animation, blendTime, attachArg);
    return true;
}

void ActorCustomAnimation::Run(int32_t animation, float blendTime, int32_t attachArg)
{
    const bool looped = m_actor.m_Animator.IsAnimationLooping(animation);
    if (looped) {
        m_actor.PlayOnActiveBlenders(animation, blendTime);
    } else {
        // An animation that plays once hands each blender back to what it
        // played before when it ends.
        for (int32_t j = 0; j < m_actor.m_Animator.GetBlenderCount(); ++j) {
            if (!m_actor.m_Animator.GetBlender(j).active)
                continue;
            // (Not itself, which would play twice, nor a custom animation it
            // takes over from.)
            const int32_t before = m_actor.m_Animator.GetCurrentAnimation(j);
            if (before == -1 || before == animation || before == m_custom.animation) {
                m_actor.m_Animator.FadeOutBlender(j, blendTime, true);
                m_actor.m_Animator.Play(j, animation, blendTime, CUSTOM_ANIM_PLAY_FLAGS, 1.0f);
            } else {
                m_actor.m_Animator.PlayWithNext(j, animation, blendTime, CUSTOM_ANIM_PLAY_FLAGS, before, blendTime,
                                        CUSTOM_ANIM_PLAY_FLAGS);
            }
        }
    }
    m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_SOUND_WAITS;
    m_actor.m_iMoveMode = m_actor.m_iRequestedMoveMode = MOVE_IDLE;
    m_actor.m_iAnimFlags = (m_actor.m_iAnimFlags | ANIM_FLAG_CUSTOM) & ~ANIM_FLAG_TURNING;
    m_custom.animation = animation;
    m_custom.condition = m_actor.m_Animator.GetCondition();
    m_custom.attachArg = attachArg;

    // The template's props, sound and effects of the animation. A looped
    // animation's sound starts with the argument only: at once when its
    // entry says so, else when the animation reaches its loop.
    if (AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr) {
        m_custom.attachHandle = set->Play(animation, &m_actor.m_ModelNode, looped ? -1 : attachArg, SoundPosition,
                                          reinterpret_cast<uintptr_t>(&m_actor));
        // The props show once the animation has come in (a changed one's
        // too: they would stay hidden for good otherwise).
        if (set->HasHiddenProps(m_custom.attachHandle))
            m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_PROPS_HIDDEN;
        bool now = false;
        if (m_custom.attachHandle && looped && attachArg != -1 && set->HasSound(m_custom.attachHandle, &now)) {
            if (now)
                set->PlaySound(&m_actor.m_ModelNode, m_custom.attachHandle, attachArg, SoundPosition,
                               reinterpret_cast<uintptr_t>(&m_actor));
            else
                m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_SOUND_WAITS;
        }
    }

    // An animation that reaches beyond the actor's usual box brings its
    // own; the next one without gives it back.
    const AnimationDef* record = m_actor.m_Animator.GetAnimation(animation);
    if (record && (record->flags & ANIMATION_RECALC_BOX) && !m_actor.m_pRagdoll) {
        m_actor.SetAnimationBounds(animation, true, true);
        m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_ANIM_BOUNDS;
    } else if (m_actor.m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_BOUNDS) {
        m_actor.SetAnimationBounds(-1, false, true);
        m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_BOUNDS;
    }
}

void BaseActor::PlayOnActiveBlenders(int32_t animation, float fade)
{
    for (int32_t j = 0; j < m_Animator.GetBlenderCount(); ++j) {
        if (!m_Animator.GetBlender(j).active)
            continue;
        m_Animator.FadeOutBlender(j, fade, true);
        m_Animator.Play(j, animation, fade, CUSTOM_ANIM_PLAY_FLAGS, 1.0f);
    }
}

void ActorCustomAnimation::Stop()
{
    if (m_actor.m_pRagdoll)
        LogMessage("Stop custom anim on ragdoll! %d", m_custom.animation);
    if (!(m_actor.m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return;
    PutBackDefaultBounds();
    if (m_custom.animation == -1)
        return;
    m_actor.m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
    m_actor.m_iAnimFlags &= ~ANIM_FLAG_CUSTOM;
    m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_MARKS;
    if (m_actor.m_Animator.GetCondition() == m_custom.condition) {
        for (int32_t j = 0; j < m_actor.m_Animator.GetBlenderCount(); ++j)
            if (m_actor.m_Animator.GetBlender(j).active)
                m_actor.m_Animator.FadeOutBlender(j, CUSTOM_ANIM_FADE, true);
        const int32_t group = m_actor.m_Animator.GetStateGroupIndex();
        const int32_t condition = m_actor.m_Animator.GetCondition();
        m_actor.m_Animator.Reset(-1, -1, false);
        // The condition it had (a weapon held) outlives the animation.
        m_actor.m_Animator.SetCondition(condition, false);
        m_actor.m_Animator.SetStateGroup(group, m_actor.m_pTemplate ? m_actor.m_pTemplate->m_iIdleState : 0);
        m_actor.m_iMoveMode = MOVE_IDLE;
    } else {
        for (int32_t j = 0; j < m_actor.m_Animator.GetBlenderCount(); ++j)
            if (m_actor.m_Animator.GetBlender(j).active && m_actor.m_Animator.IsPlaying(j, m_custom.animation))
                m_actor.m_Animator.FadeOutAnimation(j, m_custom.animation, CUSTOM_ANIM_FADE);
    }
    m_actor.m_iRequestedMoveMode = MOVE_IDLE;
    m_custom.condition = -1;
    if (!IsPlaying())
        m_custom.animation = -1;
    ReleaseAttachHandle();
}

void ActorCustomAnimation::Forget()
{
    m_actor.m_dwStateFlags &= ~ACTOR_CUSTOM_ANIM;
    m_actor.m_iAnimFlags &= ~ANIM_FLAG_CUSTOM;
    m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_MARKS;
    m_custom.animation = -1;
    ReleaseAttachHandle();
    // An animation that ended by itself leaves no box of its own behind.
    PutBackDefaultBounds();
}

void ActorCustomAnimation::PutBackDefaultBounds()
{
    if (!(m_actor.m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_BOUNDS))
        return;
    m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_ANIM_BOUNDS;
    // A ragdoll keeps the box it was given.
    if (!m_actor.m_pRagdoll)
        m_actor.SetAnimationBounds(-1, false, true);
}

void ActorCustomAnimation::ReleaseAttachHandle()
{
    if (m_custom.attachHandle) {
        if (AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr)
            set->Stop(m_custom.attachHandle);
        m_custom.attachHandle = nullptr;
    }
    m_actor.m_dwStateFlags2 &= ~(ACTOR2_CUSTOM_PROPS_HIDDEN | ACTOR2_CUSTOM_SOUND_WAITS);
    // The custom animation the held props waited for is over.
    if (m_custom.dropHeldWithCustom)
        DropHeldProps();
}

bool ActorCustomAnimation::HoldProps(const char* animation)
{
    DropHeldProps();
    AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr;
    const int32_t index = set && animation ? m_actor.m_Animator.FindAnimation(animation) : -1;
    if (index < 0)
        return false;
    // No sound: the props alone are held.
    m_custom.heldProps = set->Play(index, &m_actor.m_ModelNode, -1, nullptr, 0);
    if (!m_custom.heldProps)
        return false;
    set->ShowProps(m_custom.heldProps);
    return true;
}

void ActorCustomAnimation::DropHeldProps()
{
    m_custom.dropHeldWithCustom = false;
    m_custom.dropHeldWithEvent = false;
    if (!m_custom.heldProps)
        return;
    if (AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr)
        set->Stop(m_custom.heldProps);
    m_custom.heldProps = nullptr;
}

void ActorCustomAnimation::DropHeldPropsAfterAnim()
{
    if (m_custom.heldProps && (m_actor.m_dwStateFlags & ACTOR_CUSTOM_ANIM) && m_custom.animation != -1)
        m_custom.dropHeldWithCustom = true;
    else
        DropHeldProps();
}

void ActorCustomAnimation::DropHeldPropsAfterEvent()
{
    if (m_custom.heldProps && m_actor.m_Animator.HasTrackedEvent())
        m_custom.dropHeldWithEvent = true;
    else
        DropHeldProps();
}

void ActorCustomAnimation::RestartAttachment()
{
    AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr;
    if (!set || !m_custom.attachHandle || m_custom.attachArg == -1 || m_custom.animation == -1)
        return;
    if (m_actor.m_Animator.IsAnimationLooping(m_custom.animation))
        m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_SOUND_WAITS;
    else
        set->PlaySound(&m_actor.m_ModelNode, m_custom.attachHandle, m_custom.attachArg, SoundPosition,
                       reinterpret_cast<uintptr_t>(&m_actor));
}

float ActorCustomAnimation::GetTime() const
{
    const int32_t count = m_actor.m_Animator.GetBlenderCount();
    if (m_custom.animation == -1 || count == 0)
        return 0.0f;
    const int32_t blender = count > 1 ? 1 : 0;
    if (m_actor.m_Animator.GetCurrentAnimation(blender) != m_custom.animation)
        return 0.0f;
    return m_actor.m_Animator.GetAnimationTime(blender);
}

float ActorCustomAnimation::SoundPosition(SoundHandle effect, uintptr_t value)
{
    const auto* actor = reinterpret_cast<const BaseActor*>(value);
    SoundManager* sound = SoundManager::Get();
    const float length = sound ? sound->GetDuration(effect) : 0.0f;
    if (!actor || !(length > 0.0f))
        return 0.0f;
    const float time = actor->CustomAnim().GetTime();
    const SoundEffectDesc* desc = sound->GetEffectDescription(effect);
    // A looped sound wraps round with the animation; one that plays once
    // is over once the animation has outrun it.
    if (desc && (desc->flags & SOUND_DESC_LOOPED))
        return std::fmod(time, length) / length;
    return std::min(time / length, 1.0f);
}

bool ActorCustomAnimation::IsPlaying() const
{
    if (m_custom.animation == -1)
        return false;
    for (int32_t j = 0; j < m_actor.m_Animator.GetBlenderCount(); ++j)
        if (m_actor.m_Animator.GetBlender(j).active && m_actor.m_Animator.IsPlaying(j, m_custom.animation))
            return true;
    return false;
}

void ActorCustomAnimation::Check()
{
    // Blender 1 (the torso) carries the whole body's animation; a machine of
    // one blender reads its only one.
    const int32_t count = m_actor.m_Animator.GetBlenderCount();
    const int32_t blender = count > 1 ? 1 : 0;
    if ((m_actor.m_dwStateFlags2 & ACTOR2_CUSTOM_ANIM_ONCE) && m_custom.animation != -1 &&
        (count == 0 || m_actor.m_Animator.GetFramesLeft(blender, m_custom.animation) < CUSTOM_ANIM_END_FRAMES))
        Stop();
    // The tracked event the held props waited for is over (ended, or faded
    // out by what came after it).
    if (m_custom.dropHeldWithEvent && !m_actor.m_Animator.HasTrackedEvent())
        DropHeldProps();
    AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr;
    // The props come out once the animation has faded in (it may already
    // be fading out into what plays after it).
    const uint32_t state = m_custom.animation != -1 && count > 0 ? m_actor.m_Animator.GetAnimationState(blender, m_custom.animation) : 0;
    if ((m_actor.m_dwStateFlags2 & ACTOR2_CUSTOM_PROPS_HIDDEN) &&
        (m_custom.animation == -1 || ((state & SLOT_PLAYING) && !(state & SLOT_FADE_IN)))) {
        if (set && m_custom.attachHandle)
            set->ShowProps(m_custom.attachHandle);
        m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_PROPS_HIDDEN;
    }
    // A looped animation's sound starts when the animation reaches its loop.
    if (m_actor.m_dwStateFlags2 & ACTOR2_CUSTOM_SOUND_WAITS) {
        if (m_custom.animation == -1 || !m_custom.attachHandle || m_custom.attachArg == -1 || !set) {
            m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_SOUND_WAITS;
        } else if (count > 0 && m_actor.m_Animator.IsInLoop(blender, m_custom.animation)) {
            set->PlaySound(&m_actor.m_ModelNode, m_custom.attachHandle, m_custom.attachArg, SoundPosition,
                           reinterpret_cast<uintptr_t>(&m_actor));
            m_actor.m_dwStateFlags2 &= ~ACTOR2_CUSTOM_SOUND_WAITS;
        }
    }
}

void ActorCustomAnimation::StartAttachment()
{
    AnimationAttachmentSet* set = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_pAttachments : nullptr;
    if (!set || m_custom.animation == -1)
        return;
    ReleaseAttachHandle();
    // The sound waits for the level's restart of it.
    m_custom.attachHandle =
        set->Play(m_custom.animation, &m_actor.m_ModelNode, -1, SoundPosition, reinterpret_cast<uintptr_t>(&m_actor));
    if (set->HasHiddenProps(m_custom.attachHandle))
        m_actor.m_dwStateFlags2 |= ACTOR2_CUSTOM_PROPS_HIDDEN;
    if (m_custom.attachArg != -1 && (!m_custom.attachHandle || !set->HasSound(m_custom.attachHandle, nullptr)))
        m_custom.attachArg = -1;
}

void BaseActor::SetAnimationBounds(int32_t animation, bool fromAnimation, bool repose)
{
    BoundingBox box = ACTOR_DEFAULT_BOUNDS;
    if (animation != -1) {
        const AnimationDef* record = m_Animator.GetAnimation(animation);
        if (!record || !m_pTemplate)
            return;
        // The records belong to the state machine the actor's animator was
        // made from: a box measured once serves every actor of it.
        AnimationConfig& config =
            (m_iSkinIndex >= 0 ? m_pTemplate->GetSkin(m_iSkinIndex).stateMachine : m_pTemplate->m_StateMachine)
                .GetConfig();
        if (const BoundingBox* stored = config.GetAnimationBox(animation)) {
            box = *stored;
        } else if (fromAnimation) {
            const float frame =
                record->IsLooping() ? record->fixedFrame : 0.5f * (record->startFrame + record->endFrame);
            if (MeasurePose(m_ModelNode.m_Model, frame, box))
                config.SetAnimationBox(animation, box);
            else
                box = ACTOR_DEFAULT_BOUNDS;
            // The measuring pose is none of the actor's.
            repose = true;
        }
    }
    m_ModelNode.SetBounds(&box);
    if (repose)
        UpdatePose(0.0f);
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.ModelNode::Update(1);
    m_ModelNode.m_dwFlags |= NODE_CHANGED;
    m_ModelNode.InvalidateTransform(false);
}

}  // namespace Vask
