#pragma once
// An actor at a door and in a vehicle: opening a door with the "OpenDoor"
// animation, the door turning at its notification; the animations of
// getting into and out of a vehicle, and the actor's node taken out of the
// world while it rides.
//
// Whether the actor sits in a vehicle stays a flag of the actor's own
// (IsInVehicle).
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseActor;
class Door;

class ActorDoorsVehicles {
public:
    explicit ActorDoorsVehicles(BaseActor& actor) : m_actor(actor) {}
    ActorDoorsVehicles(const ActorDoorsVehicles&) = delete;
    ActorDoorsVehicles& operator=(const ActorDoorsVehicles&) = delete;

    // Opens the door with the "OpenDoor" animation, the door turning at its
    // "OpenDoorNotify"; the door opens at once when the animation cannot
    // play (moving to a point, on stairs, carrying, with a hands item, a
    // door already pending). False when refused: airborne, busy, walking to
    // a body, an event lock held, or the door's own answer. The actor's
    // OpenDoor, which a subclass may override, comes here.
    bool OpenDoor(Door* door);
    bool CloseDoor(Door* door);
    Door* GetPendingDoor() const { return m_pPendingDoor; }
    // The "OpenDoorNotify": the pending door opens (or closes).
    void FinishOpenDoor();
    // The "Event_In" or "Event_Out" of the template's record for the
    // vehicle template; with a message, the controller hears of it (0x2000)
    // once in. False when refused or when the template has no record for
    // the vehicle. The actor's PlayVehicleEvent, which a subclass may
    // override, comes here.
    bool PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message);
    // The "LeaveVehicleNotify": the controller hears the actor is out.
    void FinishLeaveVehicle();
    // The node out of its world and without its physics, while it rides.
    void TakeNodeOutOfPhysics();
    // Back into the level's world at the place.
    void PutNodeBackInWorld(const Vec3& position, float yaw);

private:
    BaseActor& m_actor;
    Door* m_pPendingDoor = nullptr;
};

}  // namespace Vask
