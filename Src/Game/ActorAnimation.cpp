// The base actor's animation control: the pose step run when the world
// updates the actor's node, idle animations, one-shot events, the turn
// animations' length and the notifications animations send back.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/BaseActor.h"
#include "Game/Level.h"
#include "Physics/Ragdoll.h"
#include "Script/ScriptHost.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Stands in for a turn's length in seconds when the direction is neither 0 nor 1, the template
// names no turn event or the event has no animation.
constexpr float DEFAULT_TURN_DURATION = 0.6f;
// The horizontal push of a jump, per unit of its direction.
constexpr float JUMP_PUSH = 45.0f;
// LOCK and TRACK are handed on to SendEvent as its second and third arguments; the other bits are
// acted on by PlayEventAnim itself.
constexpr int32_t EVENT_FLAG_LOCK = 0x1;
constexpr int32_t EVENT_FLAG_TRACK = 0x2;
constexpr int32_t EVENT_FLAG_RESTORE = 0x4;
constexpr int32_t EVENT_FLAG_CLEAR_PENDING = 0x20;
constexpr int32_t EVENT_FLAG_REMEMBER = 0x40;

}  // namespace

// Seconds from the first to the last frame: frames 10 to 40 at 30 fps give 1.0. A looping
// animation has no end, so it reports 0. The negated comparison also turns away a rate that is
// zero, negative or NaN before the division.
float AnimationDuration(const AnimationRange& animation)
{
    if (animation.IsLooping() || !(animation.fps > 0.0f))
        return 0.0f;
    return (animation.endFrame - animation.startFrame) / animation.fps;
}

// Seconds of one pass through the loop: a loop from frame 5 to 20 at 30 fps gives 0.5. One that
// does not loop gives its whole length instead.
float AnimationLoopDuration(const AnimationRange& animation)
{
    if (!animation.IsLooping())
        return AnimationDuration(animation);
    if (!(animation.fps > 0.0f))
        return 0.0f;
    return (animation.loopEnd - animation.loopStart) / animation.fps;
}

float BaseActor::GetTurnAnimDuration(int32_t direction) const
{
    if (direction != 0 && direction != 1)
        return DEFAULT_TURN_DURATION;
    const uint8_t event = direction == 0 ? m_pTemplate->m_byTurnLeftEvent : m_pTemplate->m_byTurnRightEvent;
    if (event == ACTOR_INDEX_NONE)
        return DEFAULT_TURN_DURATION;
    const AnimationDef* animation = m_Animator.GetEventAnimation(event, 1);
    // An animation that is found but loops, or has no positive rate, gives 0 here and not the
    // default.
    return animation ? AnimationDuration(*animation) : DEFAULT_TURN_DURATION;
}

// An event lock of -1 means that no event holds the animator. A held lock still counts as
// interruptible while the animator has a tracked event.
bool BaseActor::IsInterruptible()
{
    return m_Animator.GetEventLock() == -1 || m_Animator.HasTrackedEvent();
}

bool BaseActor::PlayIdleAnimation(int32_t index)
{
    const ActorTemplate& t = *m_pTemplate;
    // A started idle sets bit 0x1 of m_iAnimFlags, so the test for zero refuses a second idle
    // until that bit is cleared, as PlayEventAnim and StopCustomAnim do.
    if (m_Animator.GetStateIndex() != t.m_iIdleState || m_Animator.GetEventLock() != -1 || m_iAnimFlags != 0 ||
        (m_dwStateFlags & (ACTOR_BUSY | ACTOR_ON_STAIRS | ACTOR_HEAD_HIT)))
        return false;
    const int32_t count = t.m_iIdleEventCount;
    // A kind without idles has none to play.
    if (count <= 0)
        return false;
    // A negative index asks for a random idle other than the last one: with three idles and 1
    // played last, the draw repeats until it gives 0 or 2. A single idle must skip the loop, which
    // could otherwise never end once index 0 had been played.
    if (index < 0) {
        index = 0;
        if (count >= 2)
            do
                index = Random() % count;
            while (index == m_iIdleIndex);
    }
    if (index >= count)
        return false;
    if (!m_Animator.SendEvent(t.m_aIdleEvents[index], false, true, 0, true))
        return false;
    m_iAnimFlags |= 0x1;
    // Remembered only after the animator took the event, so a refused idle does not affect the
    // next random choice.
    m_iIdleIndex = index;
    if (m_pCarriedActor && m_pCarriedActor->m_pTemplate->m_iIdleEventCount > 0) {
        // The carried actor may have fewer idles, so the index is clamped to its last: 4 becomes 2
        // when it has three. Its own conditions still apply, and its refusal does not change this
        // actor's result.
        const int32_t carried = std::min(index, m_pCarriedActor->m_pTemplate->m_iIdleEventCount - 1);
        m_pCarriedActor->PlayIdleAnimation(carried);
    }
    return true;
}

bool BaseActor::PlayEventAnim(int32_t event, int32_t flags)
{
    if (m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) ||
        !(m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    // Read before anything is changed: the pending condition may be cleared ahead of SendEvent and
    // must be put back if the event is refused.
    const int32_t pending = m_Animator.GetPendingCondition();
    const int32_t before = m_Animator.GetCondition();
    if (flags & EVENT_FLAG_CLEAR_PENDING)
        m_Animator.SetPendingCondition(-1);
    if (flags & EVENT_FLAG_REMEMBER)
        m_Animator.RememberCondition();
    if (!m_Animator.SendEvent(event, (flags & EVENT_FLAG_LOCK) != 0, (flags & EVENT_FLAG_TRACK) != 0, 0, true)) {
        m_Animator.SetPendingCondition(pending);
        return false;
    }
    m_iAnimFlags = 0;
    // When the event has moved the animator to another condition, the old one is made pending:
    // going from 2 to 5 leaves 2 pending. Without a change there is nothing to return to.
    if (m_Animator.GetCondition() != before && (flags & EVENT_FLAG_RESTORE))
        m_Animator.SetPendingCondition(before);
    return true;
}

void BaseActor::OnAnimNotify(int32_t notify)
{
    // In a fight the notification is offered to the fight first, and the template's ids are
    // compared only if the fight does not take it.
    if (m_pFightTarget && OnFightNotify(notify))
        return;
    const ActorTemplate& t = *m_pTemplate;
    // The test against ACTOR_INDEX_NONE, repeated in each branch, keeps an id the template leaves
    // unset from matching a notification of that same value.
    if (notify == t.GetAnimationId(ANIM_NOTIFY_JUMP) && notify != ACTOR_INDEX_NONE) {
        // Forward is the negative z axis of the world matrix and right its x axis, both with the
        // height dropped. The first matching mode wins, so forward together with strafing jumps
        // straight forward, and no matching mode gives a purely vertical jump.
        const float* w = m_ModelNode.GetWorldMatrix().m;
        Vec3 direction{0.0f, 0.0f, 0.0f};
        if (m_iMoveMode & MOVE_FORWARD)
            direction = Vec3{-w[8], 0.0f, -w[10]};
        else if (m_iMoveMode & MOVE_BACKWARD)
            direction = Vec3{w[8], 0.0f, w[10]};
        else if (m_iMoveMode & MOVE_STRAFE_RIGHT)
            direction = Vec3{w[0], 0.0f, w[2]};
        else if (m_iMoveMode & MOVE_STRAFE_LEFT)
            direction = Vec3{-w[0], 0.0f, -w[2]};
        m_ActorPhysics.m_vImpulse = Vec3{JUMP_PUSH * direction.x, t.m_Movement.jumpForce, JUMP_PUSH * direction.z};
        m_ActorPhysics.m_fImpulseElapsed = 0.0f;
        m_ActorPhysics.m_dwFlags |= ACTOR_IMPULSE;
        // While this flag is set, PlayEventAnim and StartCustomAnim refuse to start anything.
        m_dwStateFlags |= ACTOR_AIRBORNE;
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_DROP_BODY) && notify != ACTOR_INDEX_NONE) {
        FinishDropBody();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_STAIR_TOP) && notify != ACTOR_INDEX_NONE) {
        OnStairTopNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_LOOK_FREEZE) && notify != ACTOR_INDEX_NONE) {
        TellController(CONTROLLER_LOOK_FREEZE, 0);
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_CLIMB_START) && notify != ACTOR_INDEX_NONE) {
        OnClimbStartNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_CLIMB_END) && notify != ACTOR_INDEX_NONE) {
        OnClimbEndNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_OPEN_DOOR) && notify != ACTOR_INDEX_NONE) {
        FinishOpenDoor();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_LEAVE_VEHICLE) && notify != ACTOR_INDEX_NONE) {
        FinishLeaveVehicle();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_SCRIPT) && notify != ACTOR_INDEX_NONE) {
        OnAnimScriptNotify();
    }
}

void BaseActor::OnAnimScriptNotify()
{
    // The arguments are gathered only for a level whose script has the function; without a playing
    // animation it gets "nil" and frame 0.
    if (!m_pLevel || !m_pLevel->HasLevelFunction("OnAnimScriptNotify"))
        return;
    // The animation of the first active blender that plays one, at its
    // current frame.
    const char* name = "nil";
    float frame = 0.0f;
    for (int32_t i = 0; i < m_Animator.GetBlenderCount(); ++i) {
        const Blender& blender = m_Animator.GetBlender(i);
        const AnimationSlot* slot = blender.active ? blender.running.Tail() : nullptr;
        if (slot && slot->animation) {
            name = slot->animation->name;
            frame = slot->time;
            break;
        }
    }
    // Room for the four characters of the id and the terminating zero.
    char code[5];
    FourCCToString(GetUniqueId(), code);
    const ScriptCallValue args[3] = {ScriptCallValue::String(code), ScriptCallValue::String(name),
                                     ScriptCallValue::Float(frame)};
    m_pLevel->CallLevelFunction("OnAnimScriptNotify", args, 3, nullptr);
}

void BaseActor::OnAnimEventEnd(int32_t event)
{
    // On the stairs only the two stair events are acted on, and the end of any other event leaves
    // the busy and input flags as they are. Off the stairs every ending event clears them.
    if (m_dwStateFlags & ACTOR_ON_STAIRS) {
        const ActorTemplate& t = *m_pTemplate;
        if (event >= 0 && (event == t.GetAnimationId(ANIM_EVENT_STAIR_BOTTOM) ||
                           event == t.GetAnimationId(ANIM_EVENT_STAIR_TOP)))
            OnStairEventEnd();
        return;
    }
    m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_IN_ACTION | ACTOR_INPUT_LOCKED);
}

void BaseActor::UpdatePose(float dt)
{
    if (dt < 0.0f)
        dt = m_fPoseDt;
    ModelInstance& instance = m_ModelNode.m_Model;
    // A ragdoll supplies the bones itself, except while it is being blended, when the animator's
    // pose is applied as for an actor without one.
    if (m_pRagdoll && !(m_dwStateFlags & ACTOR_RAGDOLL_BLEND)) {
        m_pRagdoll->WriteBones();
    } else {
        instance.ResetAnimation();
        m_Animator.ApplyToSkeleton();
    }
    instance.AnimateNodes();
    if (!m_pRagdoll)
        TurnHeadBone();
    // The torso bone's z axis, taken from its model-space pose and turned into world space by the
    // node's matrix.
    if (!IsPlayer() && m_pTemplate && m_pTemplate->m_iTorsoBone >= 0 && instance.GetContextCount() > 0) {
        Matrix bone;
        instance.GetBoneMatrix(0, m_pTemplate->m_iTorsoBone, bone);
        const Vec3 axis{bone.m[8], bone.m[9], bone.m[10]};
        m_vTorsoDirection = m_ModelNode.GetWorldMatrix().TransformVector(axis);
    }
    m_ModelNode.UpdateNodeMatrices();
    (void)dt;
}

void BaseActor::TurnHeadBone()
{
    const int32_t bone = m_pTemplate ? m_pTemplate->m_iHeadBone : -1;
    ModelInstance& instance = m_ModelNode.m_Model;
    if (!(m_dwStateFlags2 & ACTOR2_HEAD_CONTROL) || bone < 0 || instance.GetContextCount() == 0)
        return;
    SkeletonContext& context = instance.GetContext(0);
    // The template's bone index is checked against the skeleton in use, since it indexes the
    // matrix array directly below.
    if (!context.m_pSkeleton || !context.m_pBoneMatrices || bone >= context.m_pSkeleton->GetBoneCount())
        return;
    // The bone's model-space pose is turned about its own place: its bone
    // matrix (inverse bind times pose) times the turn about that point.
    Matrix pose;
    instance.GetBoneMatrix(0, bone, pose);
    const Vec3 pivot = pose.GetTranslation();
    Matrix turn;
    m_qHeadRotation.ToMatrix(turn);
    // The translation is the pivot minus its rotated place, which keeps the pivot fixed. For a
    // pivot of (0, 10, 0) and half a turn about z, moved is (0, -10, 0) and the translation (0,
    // 20, 0), which brings the pivot back to (0, 10, 0).
    const Vec3 moved = turn.TransformVector(pivot);
    turn.m[12] = pivot.x - moved.x;
    turn.m[13] = pivot.y - moved.y;
    turn.m[14] = pivot.z - moved.z;
    // The turn is multiplied onto the stored matrix, so a second call on the same bone matrices
    // would turn the head twice.
    Matrix::MultiplyAffine(context.m_pBoneMatrices[bone], context.m_pBoneMatrices[bone], turn);
}

}  // namespace Vask
