// The stair areas of an actor: a level script marks where stairs begin (at
// their bottom, or their top) and which way they go up.
#include "Game/BaseActor.h"

namespace Vask {

bool BaseActor::EnterStairArea(const Vec3& point, const Vec3& direction, bool fromTop)
{
    if ((m_dwStateFlags & ACTOR_MOVING_TO) || IsInVehicle())
        return false;
    m_vStairPoint = point;
    m_vStairDirection = direction;
    m_dwStateFlags |= ACTOR_IN_STAIR_AREA;
    SetStateFlags(ACTOR_STAIR_FROM_TOP, fromTop);
    m_dwStairCounter = 0;
    m_vStairStart = m_ModelNode.m_vPosition;
    return true;
}

void BaseActor::LeaveStairArea()
{
    m_dwStateFlags &= ~ACTOR_IN_STAIR_AREA;
    m_dwStateFlags2 &= ~ACTOR2_STAIRS_WAIT_HANDS;
}

}  // namespace Vask
