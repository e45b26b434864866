// An actor at a door and in a vehicle: opening a door with the "OpenDoor"
// animation, the door turning at its notification; the animations of getting
// into and out of a vehicle, and the actor's node taken out of the world
// while it rides.
#include "Base/Log.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/actors/LayHelper.h"
#include "Game/level/Level.h"
#include "World/World.h"

namespace Vask {

bool BaseActor::OpenDoor(Door* door)
{
    if (!door || (m_dwStateFlags & (ACTOR_AIRBORNE | ACTOR_BUSY | ACTOR_APPROACH_BODY)) ||
        m_Animator.GetEventLock() != -1)
        return false;
    const uint8_t event = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_EVENT_OPEN_DOOR) : ACTOR_INDEX_NONE;
    const uint8_t notify = m_pTemplate ? m_pTemplate->GetAnimationId(ANIM_NOTIFY_OPEN_DOOR) : ACTOR_INDEX_NONE;
    const bool atOnce = (m_dwStateFlags & (ACTOR_MOVING_TO | ACTOR_ON_STAIRS)) || m_pPendingDoor || m_pCarriedActor ||
                        HasHandsItem() || event == ACTOR_INDEX_NONE || notify == ACTOR_INDEX_NONE;
    if (atOnce || !m_Animator.SendEvent(event, true, false, 0, true))
        return Door::Open(door, this);
    m_dwStateFlags |= ACTOR_BUSY;
    m_pPendingDoor = door;
    return true;
}

bool BaseCombatActor::OpenDoor(Door* door)
{
    if (door && m_bReadyToFire)
        return Door::Open(door, this);
    return BaseActor::OpenDoor(door);
}

bool BaseActor::CloseDoor(Door* door)
{
    return Door::Close(door, this);
}

void BaseActor::FinishOpenDoor()
{
    Door* door = m_pPendingDoor;
    if (!door)
        return;
    m_dwStateFlags &= ~ACTOR_BUSY;
    m_pPendingDoor = nullptr;
    if (door->GetState() == DOOR_CLOSED)
        Door::Open(door, this);
    else
        Door::Close(door, this);
}

bool BaseActor::PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message)
{
    if (!m_pTemplate || HasHandsItem() || m_Animator.GetEventLock() != -1 ||
        (m_dwStateFlags & (ACTOR_DOWN | ACTOR_BUSY | ACTOR_AIRBORNE)))
        return false;
    if (entering && !(m_ActorPhysics.m_dwFlags & ACTOR_ON_GROUND))
        return false;
    // A template without a record for the vehicle has no animation for it.
    const int32_t index = m_pTemplate->FindVehicle(vehicle);
    if (index < 0 || index >= static_cast<int32_t>(m_pTemplate->m_aVehicles.size()))
        return false;
    const ActorVehicleAnim& record = m_pTemplate->m_aVehicles[static_cast<size_t>(index)];
    if (entering) {
        m_fBodyYawOffsetTarget = 0.0f;
        SetStandType(POSTURE_STAND);
        m_iRequestedMoveMode = MOVE_IDLE;
        if (m_iMoveMode != MOVE_IDLE) {
            SetMovementState(MOVE_IDLE);
            m_iMoveMode = MOVE_IDLE;
        }
        ReleaseLayHelper(this);
        m_dwStateFlags &= ~ACTOR_IN_STAIR_AREA;
        m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
    }
    const uint8_t event = entering ? record.enterEvent : record.leaveEvent;
    if (event == ACTOR_INDEX_NONE)
        return false;
    if (entering)
        m_Animator.StopAll();
    if (!m_Animator.SendEvent(event, true, false, 0, true)) {
        const bool idle = m_Animator.GetStateGroupIndex() == m_pTemplate->m_byStandGroup &&
                          m_Animator.GetStateIndex() == m_pTemplate->m_iIdleState;
        if (idle)
            return false;
        m_Animator.Reset(m_pTemplate->m_byStandGroup, m_pTemplate->m_iIdleState, true);
        if (!m_Animator.SendEvent(event, true, false, 0, true))
            return false;
    }
    if (!entering) {
        m_dwStateFlags2 |= ACTOR2_LEAVING_VEHICLE;
        return true;
    }
    m_dwStateFlags2 &= ~ACTOR2_LEAVING_VEHICLE;
    if (message)
        TellController(CONTROLLER_AI_MESSAGE, message);
    return true;
}

void BaseActor::FinishLeaveVehicle()
{
    if (!(m_dwStateFlags2 & ACTOR2_LEAVING_VEHICLE))
        return;
    TellController(CONTROLLER_LEFT_VEHICLE, 0);
    m_dwStateFlags2 &= ~ACTOR2_LEAVING_VEHICLE;
}

void BaseActor::TakeNodeOutOfPhysics()
{
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    if (!world)
        return;
    m_ModelNode.SetAttachment(0, nullptr, false);
    world->UpdateNode(&m_ModelNode, WORLD_NODE_TRANSFORM_CHANGED);
    if (m_ModelNode.GetWorld())
        world->UnregisterNode(&m_ModelNode);
}

void BaseActor::PutNodeBackInWorld(const Vec3& position, float yaw)
{
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    if (!world)
        return;
    if (!m_ModelNode.GetWorld())
        world->RegisterNode(&m_ModelNode);
    m_ModelNode.SetAttachment(0, &m_ActorPhysics, true);
    SetPosition(position, &yaw);
    // Put down at the height of what it left (a vehicle's middle), it
    // falls onto the ground below, standing still or not.
    m_ActorPhysics.m_dwFlags &= ~ACTOR_ON_GROUND;
}

}  // namespace Vask
