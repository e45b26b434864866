// An actor at a door and in a vehicle: opening a door with the "OpenDoor"
// animation, the door turning at its notification; the animations of getting
// into and out of a vehicle, and the actor's node taken out of the world
// while it rides.
#include "Base/Log.h"
#include "Game/actors/ActorDoorsVehicles.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/actors/LayHelper.h"
#include "Game/entity/LevelServices.h"
#include "Game/fixtures/Door.h"
#include "World/World.h"

namespace Vask {

// Starts door and vehicle animations through the actor's animator and leaves the rest to a later
// call made at the animation's notification. An animated door opening keeps m_pPendingDoor and
// ACTOR_BUSY until FinishOpenDoor clears both, and leaving a vehicle keeps ACTOR2_LEAVING_VEHICLE
// until FinishLeaveVehicle has told the controller. A held event lock refuses a new start. For the
// ride itself, TakeNodeOutOfPhysics and PutNodeBackInWorld form a pair that detaches and
// reattaches the actor's physics.
bool ActorDoorsVehicles::OpenDoor(Door* door)
{
    if (!door || (m_actor.m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_BUSY | ACTOR_APPROACH_BODY)) ||
        m_actor.m_Animator.GetEventLock() != -1)
        return false;
    const ActorTemplate* t = m_actor.m_pTemplate;
    const uint8_t event = t ? t->GetAnimationId(ANIM_EVENT_OPEN_DOOR) : ACTOR_INDEX_NONE;
    const uint8_t notify = t ? t->GetAnimationId(ANIM_NOTIFY_OPEN_DOOR) : ACTOR_INDEX_NONE;
    const bool atOnce = (m_actor.m_dwStateFlags & (ACTOR_MOVING_TO | ACTOR_ON_STAIRS)) || m_pPendingDoor ||
                        m_actor.m_pCarriedActor || m_actor.HasHandsItem() || event == ACTOR_INDEX_NONE ||
                        notify == ACTOR_INDEX_NONE;
    // The animation is tried last; if the animator refuses the event, the door still opens, just
    // without it.
    if (atOnce || !m_actor.m_Animator.SendEvent(event, true, false, 0, true))
        return Door::Open(door, &m_actor);
    // Busy and pending door are set together only once the event has been accepted, since
    // FinishOpenDoor is what clears them.
    m_actor.m_dwStateFlags |= ACTOR_BUSY;
    m_pPendingDoor = door;
    return true;
}

bool BaseCombatActor::OpenDoor(Door* door)
{
    // An actor ready to fire skips the animation and also the airborne, busy and event lock tests;
    // a null door goes on to the base.
    if (door && m_bReadyToFire)
        return Door::Open(door, this);
    return BaseActor::OpenDoor(door);
}

bool ActorDoorsVehicles::CloseDoor(Door* door)
{
    return Door::Close(door, &m_actor);
}

void ActorDoorsVehicles::FinishOpenDoor()
{
    Door* door = m_pPendingDoor;
    if (!door)
        return;
    // Both marks are cleared before the door is touched, so a repeated notification finds no
    // pending door and does nothing.
    m_actor.m_dwStateFlags &= ~ACTOR_BUSY;
    m_pPendingDoor = nullptr;
    // The state is read now, not when the animation began: a door that is no longer closed by this
    // moment is closed instead.
    if (door->GetState() == DOOR_CLOSED)
        Door::Open(door, &m_actor);
    else
        Door::Close(door, &m_actor);
}

bool ActorDoorsVehicles::PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message)
{
    if (!m_actor.m_pTemplate || m_actor.HasHandsItem() || m_actor.m_Animator.GetEventLock() != -1 ||
        (m_actor.m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_AIRBORNE)))
        return false;
    if (entering && !(m_actor.m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    // A template without a record for the vehicle has no animation for it.
    const int32_t index = m_actor.m_pTemplate->FindVehicle(vehicle);
    if (index < 0 || index >= static_cast<int32_t>(m_actor.m_pTemplate->m_aVehicles.size()))
        return false;
    const ActorVehicleAnim& record = m_actor.m_pTemplate->m_aVehicles[static_cast<size_t>(index)];
    if (entering) {
        m_actor.m_fBodyYawOffsetTarget = 0.0f;
        m_actor.Movement().SetStandType(POSTURE_STAND);
        m_actor.m_iRequestedMoveMode = MOVE_IDLE;
        if (m_actor.m_iMoveMode != MOVE_IDLE) {
            m_actor.Movement().SetMovementState(MOVE_IDLE);
            m_actor.m_iMoveMode = MOVE_IDLE;
        }
        ReleaseLayHelper(&m_actor);
        m_actor.m_dwStateFlags &= ~ACTOR_IN_STAIR_AREA;
        m_actor.m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
    }
    const uint8_t event = entering ? record.enterEvent : record.leaveEvent;
    if (event == ACTOR_INDEX_NONE)
        return false;
    // Entering cuts off whatever is playing; leaving doesn't, and relies on the retry below if the
    // event is refused.
    if (entering)
        m_actor.m_Animator.StopAll();
    if (!m_actor.m_Animator.SendEvent(event, true, false, 0, true)) {
        // A refusal from the idle state is final, as resetting to that same state would change
        // nothing. From another state the animator is put in idle and the event sent once more.
        const bool idle = m_actor.m_Animator.GetStateGroupIndex() == m_actor.m_pTemplate->m_byStandGroup &&
                          m_actor.m_Animator.GetStateIndex() == m_actor.m_pTemplate->m_iIdleState;
        if (idle)
            return false;
        m_actor.m_Animator.Reset(m_actor.m_pTemplate->m_byStandGroup, m_actor.m_pTemplate->m_iIdleState, true);
        if (!m_actor.m_Animator.SendEvent(event, true, false, 0, true))
            return false;
    }
    if (!entering) {
        m_actor.m_dwStateFlags2 |= ACTOR2_LEAVING_VEHICLE;
        return true;
    }
    // Entering drops a leave still under way, so its late notification no longer reports the actor
    // as out.
    m_actor.m_dwStateFlags2 &= ~ACTOR2_LEAVING_VEHICLE;
    if (message)
        m_actor.TellController(CONTROLLER_AI_MESSAGE, message);
    return true;
}

void ActorDoorsVehicles::FinishLeaveVehicle()
{
    // The flag lets the controller hear of each leaving once, however often the notification
    // comes.
    if (!(m_actor.m_dwStateFlags2 & ACTOR2_LEAVING_VEHICLE))
        return;
    m_actor.TellController(CONTROLLER_LEFT_VEHICLE, 0);
    m_actor.m_dwStateFlags2 &= ~ACTOR2_LEAVING_VEHICLE;
}

void ActorDoorsVehicles::TakeNodeOutOfPhysics()
{
    World* world = m_actor.Services().GetWorld();
    if (!world)
        return;
    // The physics is detached and the world told of the change before the node is unregistered.
    m_actor.m_ModelNode.SetAttachment(0, nullptr, false);
    world->UpdateNode(&m_actor.m_ModelNode, WORLD_NODE_TRANSFORM_CHANGED);
    if (m_actor.m_ModelNode.GetWorld())
        world->UnregisterNode(&m_actor.m_ModelNode);
}

void ActorDoorsVehicles::PutNodeBackInWorld(const Vec3& position, float yaw)
{
    World* world = m_actor.Services().GetWorld();
    if (!world)
        return;
    if (!m_actor.m_ModelNode.GetWorld())
        world->RegisterNode(&m_actor.m_ModelNode);
    m_actor.m_ModelNode.SetAttachment(0, &m_actor.m_ActorPhysics, true);
    m_actor.SetPosition(position, &yaw);
    // Put down at the height of what it left (a vehicle's middle), it
    // falls onto the ground below, standing still or not.
    m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_ON_GROUND;
}

}  // namespace Vask
