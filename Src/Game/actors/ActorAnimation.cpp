// The base actor's animation control: the pose step run when the world
// updates the actor's node (with the torso twist), idle animations,
// one-shot events, the turn animations and their length, leaning out of
// cover, panic, the player's look to the side, the gestures the AI asks for
// (looking around, flinching from a hit, showing someone to stop), and the
// notifications animations send back. Requests refuse with false and leave
// the actor as it was.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/LevelServices.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/Ragdoll.h"
#include "Script/ScriptHost.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float DEFAULT_TURN_DURATION = 0.6f;
// How fast the torso twist comes and goes (of its full turn, a second).
constexpr float TORSO_TWIST_RATE = 3.0f;
// How fast the head comes under control and goes back (a second).
constexpr float HEAD_LOOK_RATE = 4.0f;
// The horizontal push of a jump, per unit of its direction.
constexpr float JUMP_PUSH = 45.0f;
constexpr int32_t EVENT_FLAG_LOCK = 0x1;
constexpr int32_t EVENT_FLAG_TRACK = 0x2;
constexpr int32_t EVENT_FLAG_RESTORE = 0x4;
constexpr int32_t EVENT_FLAG_KEEP_HIGH = 0x8;
constexpr int32_t EVENT_FLAG_KEEP_LOW = 0x10;
constexpr int32_t EVENT_FLAG_CLEAR_PENDING = 0x20;
constexpr int32_t EVENT_FLAG_REMEMBER = 0x40;


constexpr float IDLE_FADE_TIME = 0.2f;
constexpr int32_t IDLE_ANIM_FLAG = 0x1;
constexpr int32_t TURN_ANIM_FLAG = 0x2;
// Equipment in the hands that allows leaning out of cover.
constexpr uint32_t EQUIPMENT_ALLOWS_LUNGE = 0x200;

// The halves of the saved condition word, as the pending condition they
// are compared with.
int32_t SavedHigh(int32_t saved) { return static_cast<int16_t>(static_cast<uint32_t>(saved) >> 16); }
int32_t SavedLow(int32_t saved) { return static_cast<int16_t>(static_cast<uint32_t>(saved) & 0xFFFFu); }

}  // namespace

float AnimationDuration(const AnimationRange& animation)
{
    if (animation.IsLooping() || !(animation.fps > 0.0f))
        return 0.0f;
    return (animation.endFrame - animation.startFrame) / animation.fps;
}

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
    return animation ? AnimationDuration(*animation) : DEFAULT_TURN_DURATION;
}

bool BaseActor::IsInterruptible()
{
    return m_Animator.GetEventLock() == -1 || m_Animator.HasTrackedEvent();
}

bool BaseActor::PlayIdleAnimation(int32_t index)
{
    const ActorTemplate& t = *m_pTemplate;
    if (m_Animator.GetStateIndex() != t.m_iIdleState || m_Animator.GetEventLock() != -1 || m_iAnimFlags != 0 ||
        (m_dwStateFlags & (ACTOR_BUSY | ACTOR_ON_STAIRS | ACTOR_HEAD_HIT)))
        return false;
    const int32_t count = t.m_iIdleEventCount;
    // A kind without idles has none to play.
    if (count <= 0)
        return false;
    if (index < 0) {
        index = 0;
        if (count >= 2)
            do
                index = Random() % count;
            while (index == m_iIdleIndex);
    }
    if (index >= count)
        return false;
    // A condition the last one-shot event asked to return to waits until
    // the idle has started.
    const int32_t pending = m_Animator.GetPendingCondition();
    const bool holdPending = pending == SavedHigh(m_iSavedCondition);
    if (holdPending)
        m_Animator.SetPendingCondition(-1);
    const bool started = m_Animator.SendEvent(t.m_aIdleEvents[index], false, true, 0, true);
    if (holdPending)
        m_Animator.SetPendingCondition(pending);
    if (!started)
        return false;
    m_iAnimFlags |= 0x1;
    m_iIdleIndex = index;
    if (m_pCarriedActor && m_pCarriedActor->m_pTemplate->m_iIdleEventCount > 0) {
        const int32_t carried = std::min(index, m_pCarriedActor->m_pTemplate->m_iIdleEventCount - 1);
        m_pCarriedActor->PlayIdleAnimation(carried);
    }
    return true;
}

int32_t BaseActor::GetSavedConditionHigh() const
{
    return SavedHigh(m_iSavedCondition);
}

int32_t BaseActor::GetSavedConditionLow() const
{
    return SavedLow(m_iSavedCondition);
}

bool BaseActor::PlayEventAnim(int32_t event, int32_t flags)
{
    if (m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_BODY_LOCKED)) ||
        !(m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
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
    if (m_Animator.GetCondition() != before && (flags & EVENT_FLAG_RESTORE)) {
        m_Animator.SetPendingCondition(before);
        const uint32_t high = (flags & EVENT_FLAG_KEEP_HIGH) ? 0xFFFFu : static_cast<uint16_t>(before);
        const uint32_t low = (flags & EVENT_FLAG_KEEP_LOW) ? 0xFFFFu : static_cast<uint16_t>(before);
        m_iSavedCondition = static_cast<int32_t>((high << 16) | low);
    } else {
        m_iSavedCondition = -1;
    }
    return true;
}

void BaseActor::OnAnimNotify(int32_t notify)
{
    if (m_fight.GetTarget() && m_fight.OnNotify(notify))
        return;
    const ActorTemplate& t = *m_pTemplate;
    if (notify == t.GetAnimationId(ANIM_NOTIFY_JUMP) && notify != ACTOR_INDEX_NONE) {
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
        m_dwStateFlags |= ACTOR_AIRBORNE;
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_DROP_BODY) && notify != ACTOR_INDEX_NONE) {
        m_carry.FinishDrop();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_STAIR_TOP) && notify != ACTOR_INDEX_NONE) {
        m_stairs.OnTopNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_LOOK_FREEZE) && notify != ACTOR_INDEX_NONE) {
        TellController(CONTROLLER_LOOK_FREEZE, 0);
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_CLIMB_START) && notify != ACTOR_INDEX_NONE) {
        m_stairs.OnClimbStartNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_CLIMB_END) && notify != ACTOR_INDEX_NONE) {
        m_stairs.OnClimbEndNotify();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_OPEN_DOOR) && notify != ACTOR_INDEX_NONE) {
        m_doorsVehicles.FinishOpenDoor();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_LEAVE_VEHICLE) && notify != ACTOR_INDEX_NONE) {
        m_doorsVehicles.FinishLeaveVehicle();
    } else if (notify == t.GetAnimationId(ANIM_NOTIFY_SCRIPT) && notify != ACTOR_INDEX_NONE) {
        OnAnimScriptNotify();
    }
}

void BaseActor::OnAnimScriptNotify()
{
    if (!Services().HasLevelFunction("OnAnimScriptNotify"))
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
    char code[5];
    FourCCToString(GetUniqueId(), code);
    const ScriptCallValue args[3] = {ScriptCallValue::String(code), ScriptCallValue::String(name),
                                     ScriptCallValue::Float(frame)};
    Services().CallLevelFunction("OnAnimScriptNotify", args, 3, nullptr);
}

void BaseActor::OnAnimEventEnd(int32_t event)
{
    if (m_dwStateFlags & ACTOR_ON_STAIRS) {
        const ActorTemplate& t = *m_pTemplate;
        if (event >= 0 && (event == t.GetAnimationId(ANIM_EVENT_STAIR_BOTTOM) ||
                           event == t.GetAnimationId(ANIM_EVENT_STAIR_TOP)))
            m_stairs.OnEventEnd();
        return;
    }
    m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_IN_ACTION);
    // A fight move's end leaves the input locked: the fight goes on with
    // the next move.
    if (event >= 0 && event == m_pTemplate->GetAnimationId(ANIM_EVENT_FIGHT))
        return;
    m_dwStateFlags &= ~ACTOR_INPUT_LOCKED;
    if (event >= 0 && event == m_pTemplate->GetAnimationId(ANIM_EVENT_PICKUP_BODY))
        TellController(CONTROLLER_BODY_SHOULDERED, reinterpret_cast<intptr_t>(m_pCarriedActor));
}

void BaseActor::UpdatePose(float dt)
{
    // The frame's time is spent by the first pose step of the frame: the
    // world may update a changed node more than once.
    if (dt < 0.0f) {
        dt = m_fPoseDt;
        m_fPoseDt = 0.0f;
    }
    ModelInstance& instance = m_ModelNode.m_Model;
    if (m_pRagdoll && !(m_dwStateFlags & ACTOR_RAGDOLL_BLEND)) {
        // The ragdoll poses the skeleton alone: the nodes are not animated
        // over it from the bones' last animated rotations.
        m_pRagdoll->WriteBones();
        m_ModelNode.UpdateNodeMatrices();
        return;
    }
    instance.ResetAnimation();
    m_Animator.ApplyToSkeleton();
    TwistTorsoBone(dt);
    LookHeadBone(dt);
    instance.AnimateNodes();
    if ((m_dwStateFlags & ACTOR_HEAD_LOOK) && m_pTemplate && m_pTemplate->m_iHeadBone >= 0 &&
        instance.GetContextCount() > 0) {
        const Skeleton* skeleton = instance.GetContext(0).m_pSkeleton;
        if (skeleton && m_pTemplate->m_iHeadBone < skeleton->GetBoneCount()) {
            const Quaternion& r = skeleton->GetBone(m_pTemplate->m_iHeadBone).m_Rotation;
            Quaternion{-r.x, -r.y, -r.z, r.w}.ToEulerAngles(nullptr, &m_fHeadYaw, nullptr);
        }
    }
    if (!IsPlayer() && m_pTemplate && m_pTemplate->m_iTorsoBone >= 0 && instance.GetContextCount() > 0) {
        Matrix bone;
        instance.GetBoneMatrix(0, m_pTemplate->m_iTorsoBone, bone);
        const Vec3 axis{bone.m[8], bone.m[9], bone.m[10]};
        m_vTorsoDirection = m_ModelNode.GetWorldMatrix().TransformVector(axis);
    }
    if (m_pRagdoll && (m_dwStateFlags & ACTOR_RAGDOLL_BLEND))
        BlendRagdollPose(dt);
    m_ModelNode.UpdateNodeMatrices();
    // A carried body is posed with its carrier (it is in no world of its
    // own to be updated by).
    if (m_pCarriedActor)
        m_pCarriedActor->UpdatePose(dt);
}

void BaseActor::BlendRagdollPose(float dt)
{
    RagdollBase* ragdoll = m_pRagdoll.get();
    if (m_dwStateFlags & ACTOR_RAGDOLL_BLEND_IN) {
        m_fTransitionWeight += dt * m_fTransitionSpeed;
        if (!ragdoll->m_bActive)
            ragdoll->Wake();
        if (m_fTransitionWeight >= 1.0f) {
            // The ragdoll has the body from now on.
            m_fTransitionWeight = 1.0f;
            m_bAnimatorPaused = false;
            m_dwStateFlags &= ~(ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN);
            m_dwStateFlags2 &= ~ACTOR2_CARRIED;
            ragdoll->WriteBonesForced();
            return;
        }
    } else {
        m_fTransitionWeight -= dt * m_fTransitionSpeed;
        if (m_fTransitionWeight < 0.0f) {
            // The animation has the body: the carrier takes it onto its
            // whole node (and lets the ragdoll go).
            m_fTransitionWeight = 0.0f;
            m_dwStateFlags &= ~(ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN);
            m_dwStateFlags2 &= ~ACTOR2_CARRIED;
            auto* parent = dynamic_cast<ActorModelNode*>(m_ModelNode.GetParentModelNode());
            BaseActor* carrier = parent && parent->m_pPoseLink ? parent->m_pPoseLink->m_pOwner : nullptr;
            if (carrier && carrier->m_pCarriedActor == this)
                carrier->m_carry.FinishPickup();
            return;
        }
        if (m_fTransitionWeight > 1.0f) {
            // Still all ragdoll: the lying pose is held.
            ragdoll->WriteBonesForced();
            return;
        }
    }
    // The root between where the animated pose stands and the ragdoll's
    // root, the bones between the two poses, by the ragdoll's share.
    const Matrix& animated = m_pTransitionMatrixRef ? *m_pTransitionMatrixRef : m_TransitionMatrix;
    const Matrix& lying = ragdoll->m_RootMatrix;
    Quaternion from, to, rotation;
    from.FromMatrix(animated);
    to.FromMatrix(lying);
    Quaternion::Slerp(rotation, from, to, m_fTransitionWeight);
    const Vec3 position =
        animated.GetTranslation() + (lying.GetTranslation() - animated.GetTranslation()) * m_fTransitionWeight;
    Matrix root;
    rotation.ToMatrix(root);
    root.m[12] = position.x;
    root.m[13] = position.y;
    root.m[14] = position.z;
    Matrix inverse;
    root.GetInverseAffine(inverse);
    ragdoll->BlendBones(nullptr, animated, inverse, m_fTransitionWeight);
    m_ModelNode.m_LocalMatrix = root;
    m_ModelNode.m_vPosition = position;
    m_ModelNode.m_qRotation = rotation;
    if (m_ModelNode.m_pParent)
        m_ModelNode.ComputeAttachedWorldMatrix();
}

void BaseActor::TwistTorsoBone(float dt)
{
    // The blend follows the wish from wherever it stands, so that a twist
    // switched off before it had fully come in also goes out smoothly.
    const bool wanted = (m_dwStateFlags & ACTOR_TORSO_TWIST) != 0;
    if (wanted)
        m_fTorsoTwistBlend = std::min(m_fTorsoTwistBlend + dt * TORSO_TWIST_RATE, 1.0f);
    else
        m_fTorsoTwistBlend = std::max(m_fTorsoTwistBlend - dt * TORSO_TWIST_RATE, 0.0f);
    if (m_fTorsoTwistBlend >= 1.0f)
        m_bTorsoTwistOn = true;
    else if (m_fTorsoTwistBlend <= 0.0f)
        m_bTorsoTwistOn = false;
    if (!wanted && m_fTorsoTwistBlend <= 0.0f)
        return;
    const int32_t bone = m_pTemplate ? m_pTemplate->m_iTorsoBone : -1;
    ModelInstance& instance = m_ModelNode.m_Model;
    if (bone < 0 || instance.GetContextCount() == 0)
        return;
    Skeleton* skeleton = instance.GetContext(0).m_pSkeleton;
    if (!skeleton || bone >= skeleton->GetBoneCount())
        return;
    const float pitch = (m_fAimPitch + m_fHitLean) * m_fTorsoTwistBlend;
    float yaw = m_fBodyYawOffset;
    if (m_dwStateFlags & ACTOR_EXTRA_TWIST_YAW)
        yaw += m_fTwistYaw;
    yaw *= m_fTorsoTwistBlend;
    // Bones keep their rotations in the transposed sense: a positive yaw
    // turns the torso as a larger heading does, a positive pitch bends it
    // down.
    Quaternion turn;
    turn.FromAxisAngle(-yaw, 0.0f, 1.0f, 0.0f);
    Quaternion bend;
    bend.FromAxisAngle(-pitch, 1.0f, 0.0f, 0.0f);
    Quaternion twist;
    Quaternion::Multiply(twist, turn, bend);
    Quaternion& rotation = skeleton->GetBones()[bone].m_Rotation;
    Quaternion::Multiply(rotation, rotation, twist);
}

void BaseActor::LookHeadBone(float dt)
{
    const int32_t bone = m_pTemplate ? m_pTemplate->m_iHeadBone : -1;
    ModelInstance& instance = m_ModelNode.m_Model;
    if (!(m_dwStateFlags & ACTOR_HEAD_LOOK) || bone < 0 || instance.GetContextCount() == 0)
        return;
    Skeleton* skeleton = instance.GetContext(0).m_pSkeleton;
    if (!skeleton || bone >= skeleton->GetBoneCount())
        return;
    const ActorTemplate& t = *m_pTemplate;
    float& blend = m_PoseLink.m_fHeadLookBlend;
    if (m_dwStateFlags2 & ACTOR2_HEAD_CONTROL)
        blend = std::min(blend + dt * HEAD_LOOK_RATE, 1.0f);
    else
        blend = std::max(blend - dt * HEAD_LOOK_RATE, 0.0f);
    // The look turns the head in its own axes, or with "HeadNoLocalRot" in
    // its parent's. Bones keep their rotations in the transposed sense (see
    // the torso twist): the look is taken the same way.
    const bool local = !(t.m_Properties.flags & ACTOR_FLAG_HEAD_NO_LOCAL_ROT);
    const Quaternion turn{-m_qHeadLook.x, -m_qHeadLook.y, -m_qHeadLook.z, m_qHeadLook.w};
    const auto look = [&](Quaternion& out, const Quaternion& base) {
        if (local)
            Quaternion::Multiply(out, base, turn);
        else
            Quaternion::Multiply(out, turn, base);
    };
    Bone& head = skeleton->GetBones()[bone];
    if (blend <= 0.0f) {
        look(head.m_Rotation, head.m_Rotation);
        return;
    }
    // Under control the head leaves the animation for its rest pose turned
    // by the look, and the neck for its rest pose.
    Quaternion target;
    look(target, t.m_HeadRotation);
    if (blend >= 1.0f) {
        head.m_Rotation = target;
        if (head.m_pParent)
            head.m_pParent->m_Rotation = t.m_HeadParentRotation;
        return;
    }
    Quaternion::Slerp(head.m_Rotation, head.m_Rotation, target, blend);
    if (head.m_pParent)
        Quaternion::Slerp(head.m_pParent->m_Rotation, head.m_pParent->m_Rotation, t.m_HeadParentRotation, blend);
}

void BaseActor::StopMovingNow()
{
    m_iRequestedMoveMode = MOVE_IDLE;
    if (m_iMoveMode != MOVE_IDLE) {
        m_movement.SetMovementState(MOVE_IDLE);
        m_iMoveMode = MOVE_IDLE;
    }
}

bool BaseActor::StartTurnAnim(int32_t direction)
{
    bool started = false;
    for (BaseActor* actor = this; actor; actor = actor->m_pCarriedActor) {
        if (actor->m_dwStateFlags & ACTOR_HEAD_HIT)
            break;
        if (actor->m_dwStateFlags & ACTOR_CUSTOM_ANIM) {
            if (actor->CustomAnim().IsPlaying())
                actor->CustomAnim().Stop();
            else
                actor->CustomAnim().Forget();
        }
        const ActorTemplate& t = *actor->m_pTemplate;
        uint8_t event = ACTOR_INDEX_NONE;
        if (direction == 0)
            event = t.m_byTurnLeftEvent;
        else if (direction == 1)
            event = t.m_byTurnRightEvent;
        Animator& animator = actor->m_Animator;
        if (event == ACTOR_INDEX_NONE || animator.IsEventPlaying(event))
            break;
        // A held lock (an action of the arms) keeps its torso: the turn
        // plays on the legs alone and the lock is put back afterwards.
        const int32_t lock = animator.GetEventLock();
        uint32_t skip = 0;
        if (lock != -1) {
            animator.ClearEventLock(false);
            if (t.m_byTorsoBlender != ACTOR_INDEX_NONE)
                skip = 1u << t.m_byTorsoBlender;
        }
        const int32_t pending = animator.GetPendingCondition();
        if (pending == SavedLow(actor->m_iSavedCondition))
            animator.SetPendingCondition(-1);
        const bool ok = animator.SendEvent(event, false, true, skip, false);
        if (ok)
            actor->m_iAnimFlags |= TURN_ANIM_FLAG;
        animator.SetPendingCondition(pending);
        animator.RestoreEventLock(lock);
        if (actor == this)
            started = ok;
    }
    return started;
}

bool BaseActor::StopIdleAnim(bool value)
{
    if (!(m_iAnimFlags & IDLE_ANIM_FLAG) || (m_dwStateFlags & ACTOR_CUSTOM_ANIM))
        return value;
    m_Animator.FadeOutTrackedEvent(IDLE_FADE_TIME);
    return true;
}

bool BaseActor::SetLunge(int32_t kind)
{
    if (m_pCarriedActor || (m_dwStateFlags & ACTOR_DOWN))
        return false;
    if (m_pHandsItem && ClassFamily(m_pHandsItem->GetClassId()) == FAMILY_EQUIPMENT) {
        const auto* t = static_cast<const EquipmentTemplate*>(m_pHandsItem->GetTemplate());
        if (t && !(t->m_dwFlags & EQUIPMENT_ALLOWS_LUNGE))
            return false;
    }
    const ActorTemplate& t = *m_pTemplate;
    if (kind == 0) {
        if (m_iMoveMode != MOVE_IDLE || m_Animator.GetStateIndex() != t.m_iIdleState) {
            m_iRequestedMoveMode = MOVE_IDLE;
            if (m_iMoveMode == MOVE_IDLE)
                m_Animator.SetState(t.m_iIdleState);
        }
        return true;
    }
    if (kind != 1 && kind != 2)
        return true;
    const uint8_t state = kind == 1 ? t.m_byLungeLeftState : t.m_byLungeRightState;
    if (state == ACTOR_INDEX_NONE)
        return false;
    m_iRequestedMoveMode = m_iMoveMode = MOVE_IDLE;
    m_movement.RestartRunBlend();
    m_Animator.SetState(state);
    return m_Animator.GetStateIndex() == state;
}

bool BaseActor::PlayPanicAnim()
{
    const uint8_t event = m_pTemplate->GetAnimationId(ANIM_EVENT_PANIC);
    if (event == ACTOR_INDEX_NONE || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_BODY_LOCKED)))
        return false;
    return m_Animator.SendEvent(event, true, false, 0, true);
}

bool BaseActor::PlayLookAnim(bool left)
{
    if ((m_dwStateFlags & (ACTOR_ON_STAIRS | ACTOR_BODY_LOCKED)) ||
        m_Animator.GetStateIndex() != m_pTemplate->m_iIdleState || m_Animator.GetEventLock() != -1)
        return false;
    const uint8_t event = m_pTemplate->GetAnimationId(left ? ANIM_EVENT_LOOK_LEFT : ANIM_EVENT_LOOK_RIGHT);
    if (event == ACTOR_INDEX_NONE || !m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    m_dwStateFlags |= ACTOR_REPORT_EVENT_END | ACTOR_INPUT_LOCKED;
    return true;
}

bool BaseActor::PlayLookAround(bool stay, int32_t which)
{
    return PlayReaction(stay, which, ANIM_EVENT_LOOK_AROUND1, ANIM_EVENT_LOOK_AROUND2, false);
}

bool BaseActor::PlayHitReaction(bool stay, int32_t which)
{
    return PlayReaction(stay, which, ANIM_EVENT_HITTED1, ANIM_EVENT_HITTED2, true);
}

bool BaseActor::PlayReaction(bool stay, int32_t which, ActorAnimationKey first, ActorAnimationKey second,
                             bool standUp)
{
    if (which != 0 && which != 1)
        return false;
    const ActorTemplate& t = *m_pTemplate;
    const uint8_t event = t.GetAnimationId(which == 0 ? first : second);
    if (event == ACTOR_INDEX_NONE || (m_dwStateFlags & (ACTOR_DOWN | ACTOR_ON_STAIRS)))
        return false;
    if (standUp ? !CanReact() : !IsInterruptible())
        return false;
    const int32_t lock = m_Animator.GetEventLock();
    if (lock != -1) {
        // The same gesture under way is not started over.
        if (lock == t.GetAnimationId(first) || lock == t.GetAnimationId(second))
            return false;
        m_Animator.ClearEventLock(true);
    }
    if (m_pHandsItem) {
        DropPickupItem(true, false, nullptr, nullptr, true);
        if (m_Animator.GetEventLock() != -1)
            m_Animator.ClearEventLock(true);
    }
    if (m_customAnim.IsPlaying())
        m_customAnim.Stop();
    if (standUp && m_iPosture != POSTURE_STAND)
        SetStandType(POSTURE_STAND);
    StopMovingNow();
    if (!m_Animator.SendEvent(event, !stay, stay, 0, true))
        return false;
    if (!stay && QueueActionUnlock(true))
        m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    return true;
}

bool BaseActor::PlayShowStop(bool stay, int32_t which)
{
    if (which != 0 && which != 1)
        return false;
    const uint8_t event = m_pTemplate->GetAnimationId(which == 0 ? ANIM_EVENT_SHOW_STOP : ANIM_EVENT_SHOW_STOP2);
    if (event == ACTOR_INDEX_NONE || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_BUSY | ACTOR_AIRBORNE | ACTOR_DOWN | ACTOR_FALLING | ACTOR_ON_STAIRS)))
        return false;
    if (m_iPosture != POSTURE_STAND)
        SetStandType(POSTURE_STAND);
    StopMovingNow();
    // A custom animation keeps the body: the gesture waits for its end.
    if (m_customAnim.IsPlaying())
        return false;
    return m_Animator.SendEvent(event, !stay, stay, 0, true);
}

void BaseActor::SetTwistYaw(const float* yaw)
{
    if (!yaw) {
        m_dwStateFlags &= ~ACTOR_EXTRA_TWIST_YAW;
        return;
    }
    m_dwStateFlags |= ACTOR_EXTRA_TWIST_YAW;
    m_fTwistYaw = *yaw;
}


}  // namespace Vask
