// Carried bodies: an actor walks to a body lying in the world, lifts it
// onto its shoulder with the paired "PickupBody" and "BodyUpEvent" events,
// carries it on its own node with the "Body" gait, and puts it down (or
// throws it off) at the drop event's notification, where the body falls as
// a ragdoll.
#include "Base/Log.h"
#include "Game/actors/ActorCarry.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/LevelServices.h"
#include "Physics/Ragdoll.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The walk to a body takes a fifth of a second.
constexpr float BODY_APPROACH_SPEED = 5.0f;
// A thrown body's push: across and up.
constexpr float BODY_THROW_PUSH = 15000.0f;
constexpr float BODY_THROW_LIFT = 18000.0f;
// A dropped body falls from the carrier's shoulder.
constexpr float BODY_DROP_HEIGHT = 18.0f;
// A carrier that falls lets the body go with this push.
constexpr float BODY_FALL_PUSH = 5000.0f;
constexpr float BODY_FALL_LIFT = 8000.0f;
// A body put down carefully lies this far ahead of the carrier.
constexpr float BODY_LAY_DISTANCE = 7.0f;
constexpr float BODY_LAY_PUSH = 1500.0f;
// It starts a little above the ground the carrier stands on, which may
// rise ahead.
constexpr float BODY_LAY_LIFT = 3.0f;
// A body laid down goes over into its ragdoll within half a second.
constexpr float BODY_LAY_BLEND_SPEED = 2.0f;
// The player lays a body at the level's drop point when it lies ahead
// (within about 45 degrees) and nothing stands between.
constexpr float BODY_DROP_POINT_AHEAD = 0.7f;
constexpr float BODY_DROP_POINT_EYE = 10.0f;
constexpr int32_t BODY_DROP_POINT_MASK = 0x2801;
// Before a careful drop the carrier looks for room: a ball ahead, then one
// to the right, at this height over its feet. A wall close ahead makes it
// step back, one close to the right makes it step to the left.
constexpr float DROP_ROOM_HEIGHT = 7.0f;
constexpr float DROP_ROOM_AHEAD_RADIUS = 5.0f;
constexpr float DROP_ROOM_AHEAD_LENGTH = 12.0f;
constexpr float DROP_ROOM_AHEAD_CLOSE = 2.0f;
constexpr float DROP_ROOM_BACK_CLOSE = 5.5f;
constexpr float DROP_ROOM_BACK_BLOCKED = 6.0f;
constexpr float DROP_ROOM_SIDE_RADIUS = 4.0f;
constexpr float DROP_ROOM_SIDE_LENGTH = 11.0f;
constexpr float DROP_ROOM_SIDE_CLOSE = 3.0f;
constexpr float DROP_ROOM_LEFT_CLOSE = 3.0f;
constexpr float DROP_ROOM_LEFT_BLOCKED = 5.0f;

}  // namespace

void ActorCarry::UseBodyGait()
{
    const ActorMovement& m = m_actor.m_pTemplate->m_Movement;
    const ActorStepTimes& s = m_actor.m_pTemplate->m_StepTimes;
    const float speeds[4] = {m.bodyWalk, m.bodyBackWalk, m.bodyWalk, m.bodyStrafe};
    const float times[4] = {s.bodyWalk, s.bodyWalk, s.bodyWalk, s.bodyWalk};
    m_actor.Movement().SetSpeeds(speeds, times, true);
}

bool ActorCarry::Pickup(BaseActor* body)
{
    if (!body || body == &m_actor || m_actor.m_Animator.GetEventLock() != -1 ||
        (m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_BUSY)) || m_actor.m_pCarriedActor ||
        m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_PICKUP_BODY) == ACTOR_INDEX_NONE || !body->m_pTemplate ||
        body->m_pTemplate->GetAnimationId(ANIM_EVENT_BODY_UP) == ACTOR_INDEX_NONE)
        return false;
    body->OnBodyMoved();
    if (m_actor.m_dwStateFlags & (ACTOR_KILLED | ACTOR_DOWN))
        return false;
    body->m_Animator.ClearEventLock(false);
    body->m_Animator.Reset(body->m_pTemplate->m_byStandGroup, body->m_pTemplate->m_iIdleState, true);
    m_actor.m_iRequestedMoveMode = MOVE_IDLE;
    if (m_actor.m_iMoveMode != MOVE_IDLE) {
        m_actor.Movement().SetMovementState(MOVE_IDLE);
        m_actor.m_iMoveMode = MOVE_IDLE;
    }
    body->m_ModelNode.SetCollisionMask(0);
    m_actor.m_pCarriedActor = body;
    body->m_dwStateFlags |= ACTOR_NO_RUN;
    m_actor.m_dwStateFlags |= ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED | ACTOR_NO_RUN;
    m_actor.m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    m_actor.m_fBodyYawOffsetTarget = 0.0f;
    UseBodyGait();
    if (!body->m_ModelNode.GetWorld()) {
        CompletePickup();
        return true;
    }
    // The walk to the body first.
    m_vApproachStart = m_actor.m_ModelNode.m_vPosition;
    m_actor.m_dwStateFlags |= ACTOR_APPROACH_BODY;
    m_actor.m_fTransitionWeight = 0.0f;
    // The turn toward the body (a heading grows as the yaw falls).
    m_fApproachTurn =
        -m_actor.Movement().AngleToDirection(body->m_ModelNode.GetWorldPosition() -
                                             m_actor.m_ModelNode.GetWorldPosition());
    return true;
}

void ActorCarry::UpdateApproach(float dt)
{
    if (!m_actor.m_pCarriedActor) {
        m_actor.m_dwStateFlags &= ~ACTOR_APPROACH_BODY;
        return;
    }
    m_actor.m_fTransitionWeight += BODY_APPROACH_SPEED * dt;
    if (m_actor.m_fTransitionWeight >= 1.0f) {
        m_actor.m_dwStateFlags &= ~ACTOR_APPROACH_BODY;
        CompletePickup();
        return;
    }
    const Vec3 bodyAt = m_actor.m_pCarriedActor->m_ModelNode.GetWorldPosition();
    Vec3 target = m_vApproachStart + (bodyAt - m_vApproachStart) * m_actor.m_fTransitionWeight;
    target.y = std::max(bodyAt.y, m_vApproachStart.y);
    Vec3 move = target - m_actor.m_ModelNode.m_vPosition;
    move.y = 0.0f;
    m_actor.m_ActorPhysics.m_vMoveRequest = move;
    const float turn = BODY_APPROACH_SPEED * dt * m_fApproachTurn;
    m_actor.m_ActorPhysics.m_vTurnRequest.y += turn;
    m_actor.m_fYaw += turn;
    m_actor.m_fAppliedYaw += turn;
}

void ActorCarry::CompletePickup()
{
    BaseActor* body = m_actor.m_pCarriedActor;
    m_actor.m_dwStateFlags &= ~(ACTOR_BUSY | ACTOR_INPUT_LOCKED);
    if (!m_actor.m_Animator.SendEvent(m_actor.m_pTemplate->GetAnimationId(ANIM_EVENT_PICKUP_BODY), true, false, 0,
                                      true)) {
        LogMessage("WARNING: Failed to pickup body due to animation event failed");
        return;
    }
    const uint8_t up = body->m_pTemplate->GetAnimationId(ANIM_EVENT_BODY_UP);
    if (!body->m_Animator.SendEvent(up, true, false, 0, true)) {
        body->m_Animator.ClearEventLock(false);
        if (!body->m_Animator.SendEvent(up, true, false, 0, true)) {
            LogMessage("WARNING: Failed to perform body up event for pickup body");
            return;
        }
    }
    m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
    if (World* world = body->m_ModelNode.GetWorld())
        world->UnregisterNode(&body->m_ModelNode);
    m_actor.m_iPosture = POSTURE_STAND;
    body->m_bAnimatorPaused = false;
    if (RagdollBase* ragdoll = body->m_pRagdoll.get()) {
        // A body lying as a ragdoll blends from where it lies into its
        // carried pose on the carrier (held still while the weight is above
        // 1); its node hangs on the carrier, placed by the blend.
        const ActorProperties& p = body->m_pTemplate->m_Properties;
        body->m_dwStateFlags = (body->m_dwStateFlags | ACTOR_RAGDOLL_BLEND) & ~ACTOR_RAGDOLL_BLEND_IN;
        body->m_fTransitionWeight = p.pickupBodyBlend;
        body->m_fTransitionSpeed = p.blendBodySpeed;
        ragdoll->m_bActive = false;
        body->m_pTransitionMatrixRef = &m_actor.m_ModelNode.GetWorldMatrix();
        m_actor.m_ModelNode.Attach(MODEL_ATTACH_NONE, &body->m_ModelNode);
    } else {
        // The body rides on the carrier's whole node.
        body->m_ModelNode.SetAttachment(0, nullptr, false);
        m_actor.m_ModelNode.Attach(MODEL_ATTACH_WHOLE_NODE, &body->m_ModelNode);
        body->m_ModelNode.m_vPosition = m_actor.m_ModelNode.m_vPosition;
        body->m_ModelNode.m_qRotation = m_actor.m_ModelNode.m_qRotation;
        m_actor.m_ModelNode.UpdateNodeMatrices();
    }
    body->m_dwStateFlags &= ~(ACTOR_TORSO_TWIST | ACTOR_HEAD_LOOK | ACTOR_PATROL_WALK | ACTOR_RUNNING);
    body->m_dwStateFlags2 &= ~ACTOR2_NO_RUN_NO_SHADOW;
    m_actor.m_dwStateFlags |= ACTOR_REPORT_EVENT_END | ACTOR_BUSY;
    m_actor.PlayNearCamera(m_actor.m_pTemplate->m_Sounds.pickBody, m_actor.m_ModelNode.GetWorldPosition());
    m_actor.TellController(CONTROLLER_BODY_LIFTED, reinterpret_cast<intptr_t>(body));
}

void ActorCarry::FinishPickup()
{
    BaseActor* body = m_actor.m_pCarriedActor;
    if (!body)
        return;
    body->m_ModelNode.Detach();
    m_actor.m_ModelNode.Attach(MODEL_ATTACH_WHOLE_NODE, &body->m_ModelNode);
    body->m_ModelNode.m_vPosition = m_actor.m_ModelNode.m_vPosition;
    body->m_ModelNode.m_qRotation = m_actor.m_ModelNode.m_qRotation;
    body->m_ModelNode.SetAttachment(0, nullptr, false);
    body->m_pTransitionMatrixRef = nullptr;
    body->ReleaseRagdoll();
    m_actor.UpdatePose(0.0f);
}

bool ActorCarry::CarefulDropStep(Vec3* step) const
{
    *step = Vec3{0.0f, 0.0f, 0.0f};
    World* world = m_actor.Services().GetWorld();
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query)
        return false;
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    Vec3 forward{-w[8], 0.0f, -w[10]};
    Vec3 right{w[0], 0.0f, w[2]};
    forward.Normalize();
    right.Normalize();
    const Vec3 start = m_actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, DROP_ROOM_HEIGHT, 0.0f};
    Vec3 end = start + forward * DROP_ROOM_AHEAD_LENGTH;
    Vec3 out;
    if (!query->SweepSphere(DROP_ROOM_AHEAD_RADIUS, &start, &end, &out, BODY_DROP_POINT_MASK, nullptr)) {
        *step = forward * -DROP_ROOM_BACK_BLOCKED;
        return true;
    }
    if (Distance(start, out) < DROP_ROOM_AHEAD_CLOSE)
        *step = forward * -DROP_ROOM_BACK_CLOSE;
    end = start + right * DROP_ROOM_SIDE_LENGTH;
    if (!query->SweepSphere(DROP_ROOM_SIDE_RADIUS, &start, &end, &out, BODY_DROP_POINT_MASK, nullptr))
        *step = *step - right * DROP_ROOM_LEFT_BLOCKED;
    else if (Distance(start, out) < DROP_ROOM_SIDE_CLOSE)
        *step = *step - right * DROP_ROOM_LEFT_CLOSE;
    return step->x != 0.0f || step->z != 0.0f;
}

bool ActorCarry::Drop(bool quick)
{
    BaseActor* body = m_actor.m_pCarriedActor;
    if (!body || m_actor.m_Animator.GetEventLock() != -1 ||
        (m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_BUSY)) || body->m_pRagdoll)
        return false;
    if (body->m_Animator.GetEventLock() != -1) {
        LogMessage("WARNING: DropActor animation is locked..");
        return false;
    }
    const uint8_t dropEvent =
        m_actor.m_pTemplate->GetAnimationId(quick ? ANIM_EVENT_DROP_BODY_QUICK : ANIM_EVENT_DROP_BODY);
    const uint8_t bodyEvent =
        body->m_pTemplate->GetAnimationId(quick ? ANIM_EVENT_BODY_DOWN_QUICK : ANIM_EVENT_BODY_DOWN);
    const uint8_t notifyEvent = m_actor.m_pTemplate->GetAnimationId(ANIM_NOTIFY_DROP_BODY);
    Vec3 step;
    const bool stepAside = !quick && CarefulDropStep(&step);
    if (dropEvent == ACTOR_INDEX_NONE || bodyEvent == ACTOR_INDEX_NONE || notifyEvent == ACTOR_INDEX_NONE) {
        LogMessage("dropEvent  : %d", dropEvent == ACTOR_INDEX_NONE ? -1 : dropEvent);
        LogMessage("bodyEvent  : %d", bodyEvent == ACTOR_INDEX_NONE ? -1 : bodyEvent);
        LogMessage("notifyEvent: %d", notifyEvent == ACTOR_INDEX_NONE ? -1 : notifyEvent);
        // Nothing was dropped: the body stays on the shoulder.
        return false;
    }
    if (!m_actor.m_Animator.SendEvent(dropEvent, true, false, 0, true)) {
        LogMessage("WARNING: Failed to start drop body event %d", quick ? 1 : 0);
        return false;
    }
    if (!body->m_Animator.SendEvent(bodyEvent, true, false, 0, true)) {
        LogMessage("WARNING: Failed dropactor->pickupbody->doevent %d", quick ? 1 : 0);
        return false;
    }
    m_actor.m_dwStateFlags |= ACTOR_IN_ACTION | ACTOR_BUSY | ACTOR_INPUT_LOCKED;
    if (quick)
        m_actor.m_dwStateFlags |= ACTOR_QUICK_DROP;
    if (stepAside)
        m_actor.Movement().MoveTo(m_actor.m_ModelNode.GetWorldPosition() + step, 0.0f, 1.0f, false);
    return true;
}

void ActorCarry::LetBodyFall(float ahead, const Vec3& push, const Vec3* place, bool blend)
{
    BaseActor* body = m_actor.m_pCarriedActor;
    ActorModelNode& node = body->m_ModelNode;
    // A body still blending into its carried pose falls from the pose it
    // shows, as a new ragdoll.
    if (body->m_pRagdoll) {
        body->m_dwStateFlags &= ~(ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN);
        if (node.m_apAttachments[0] == body->m_pRagdoll.get())
            node.SetAttachment(0, nullptr, false);
        body->ReleaseRagdoll();
        body->m_pTransitionMatrixRef = nullptr;
        node.m_LocalMatrix = m_actor.m_ModelNode.GetWorldMatrix();
    }
    if (node.GetParentModelNode()) {
        const Matrix at = node.GetWorldMatrix();
        node.Detach();
        node.m_vPosition = at.GetTranslation();
        node.m_qRotation.FromMatrix(at);
        if (ahead > 0.0f) {
            const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
            Vec3 forward{-w[8], 0.0f, -w[10]};
            forward.Normalize();
            node.m_vPosition = node.m_vPosition + forward * ahead + Vec3{0.0f, BODY_LAY_LIFT, 0.0f};
        }
        if (place)
            node.m_vPosition = *place;
        node.BuildLocalMatrix();
        node.SetBounds(&ACTOR_DEFAULT_BOUNDS);
        node.m_dwFlags |= NODE_CHANGED;
        node.Update(3);
        if (World* world = m_actor.Services().GetWorld())
            world->RegisterNode(&node);
    } else {
        body->DropHeldWeapon();
    }
    body->m_dwStateFlags2 &= ~ACTOR2_CARRIED;
    body->m_TransitionMatrix = node.GetWorldMatrix();
    body->m_pTransitionMatrixRef = &body->m_TransitionMatrix;
    node.SetCollisionMask(2);
    body->StartRagdollFall();
    body->m_Animator.ClearEventLock(false);
    if (blend && body->m_pRagdoll) {
        // Laid down, the body goes over from its animation (held where it
        // is) into its ragdoll within half a second.
        body->m_dwStateFlags |= ACTOR_RAGDOLL_BLEND | ACTOR_RAGDOLL_BLEND_IN;
        body->m_fTransitionWeight = 0.0f;
        body->m_fTransitionSpeed = BODY_LAY_BLEND_SPEED;
        body->m_bAnimatorPaused = true;
    }
    if (RagdollBase* ragdoll = body->m_pRagdoll.get(); ragdoll && ragdoll->IsSimulated())
        static_cast<Ragdoll*>(ragdoll)->GetBody(RAGDOLL_TORSO).AddForce(push);
    body->m_dwStateFlags |= ACTOR_FALLING;
    body->m_fFallStartHeight = m_actor.m_ModelNode.GetWorldPosition().y + BODY_DROP_HEIGHT;
    m_actor.m_pCarriedActor = nullptr;
}

void ActorCarry::DropAsRagdoll()
{
    if (!m_actor.m_pCarriedActor)
        return;
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    LetBodyFall(0.0f, Vec3{w[8] * BODY_FALL_PUSH, BODY_FALL_LIFT, w[10] * BODY_FALL_PUSH});
}

const Vec3* ActorCarry::PlayersBodyDropPoint() const
{
    const Vec3* point = m_actor.IsPlayer() ? m_actor.Services().GetBodyDropPoint() : nullptr;
    if (!point)
        return nullptr;
    const Vec3 from = m_actor.m_ModelNode.GetWorldPosition() + Vec3{0.0f, BODY_DROP_POINT_EYE, 0.0f};
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    Vec3 forward{-w[8], 0.0f, -w[10]};
    Vec3 toPoint{point->x - from.x, 0.0f, point->z - from.z};
    forward.Normalize();
    toPoint.Normalize();
    if (forward.Dot(toPoint) <= BODY_DROP_POINT_AHEAD)
        return nullptr;
    Vec3 ray = *point - from;
    const float length = ray.Length();
    if (length > 0.0f) {
        ray = ray * (1.0f / length);
        World* world = m_actor.Services().GetWorld();
        WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
        WorldRayHit hit;
        if (query && query->RayTest(&from, &ray, length, BODY_DROP_POINT_MASK, &hit))
            return nullptr;
    }
    return point;
}

void ActorCarry::FinishDrop()
{
    BaseActor* body = m_actor.m_pCarriedActor;
    m_actor.m_dwStateFlags2 &= ~ACTOR2_CLOSE_ACTION;
    m_actor.m_dwStateFlags &= ~(ACTOR_MOVING_TO | ACTOR_IN_ACTION | ACTOR_BUSY);
    m_actor.m_dwStateFlags |= ACTOR_REPORT_EVENT_END;
    if (!body)
        return;
    // Thrown off, the body flies; laid down carefully, it lies clear of the
    // carrier, in front of it rather than inside its shape, and is eased
    // over ahead.
    const bool quick = (m_actor.m_dwStateFlags & ACTOR_QUICK_DROP) != 0;
    m_actor.m_dwStateFlags &= ~ACTOR_QUICK_DROP;
    const float* w = m_actor.m_ModelNode.GetWorldMatrix().m;
    const Vec3* place = quick ? nullptr : PlayersBodyDropPoint();
    LetBodyFall(quick ? 0.0f : BODY_LAY_DISTANCE,
                quick ? Vec3{w[8] * BODY_THROW_PUSH, BODY_THROW_LIFT, w[10] * BODY_THROW_PUSH}
                      : Vec3{-w[8] * BODY_LAY_PUSH, 0.0f, -w[10] * BODY_LAY_PUSH},
                place, !quick);
    if (m_actor.IsPlayer())
        body->m_dwStateFlags2 |= ACTOR2_DOWNED_BY_PLAYER;
    m_actor.TellController(CONTROLLER_BODY_DROPPED, reinterpret_cast<intptr_t>(body));
    if (m_actor.m_dwStateFlags & ACTOR_KEEP_IDLE_MODE) {
        m_actor.m_iMoveMode = MOVE_NONE;
        m_actor.m_dwStateFlags &= ~ACTOR_KEEP_IDLE_MODE;
        return;
    }
    m_actor.m_iPosture = -1;
    if (!(m_actor.m_dwStateFlags & (ACTOR_BODY_LOCKED | ACTOR_ON_STAIRS)))
        m_actor.Movement().ApplyStand();
    m_actor.Movement().SetMovementState(MOVE_IDLE);
    m_actor.m_iMoveMode = MOVE_NONE;
}

}  // namespace Vask
