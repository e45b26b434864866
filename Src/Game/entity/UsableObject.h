#pragma once
// Something of the level an actor uses with the action key: a door it opens
// or shuts, a vehicle it gets in or out of. The player's control finds the
// nearest usable object within reach and calls Use; a vehicle the player sits
// in then takes the movement keys as its driving input.
#include "Core/Math.h"
#include "Game/entity/ObjectUser.h"

#include <cstdint>

namespace Vask {

class UsableObject {
public:
    virtual ~UsableObject() = default;

    virtual bool CanUse(ObjectUser& user) const = 0;
    virtual void Use(ObjectUser& user) = 0;
    // Where the actor stands to use it (the door's handle, the vehicle's door).
    virtual Vec3 UsePoint() const = 0;

    // True while the user drives it; it then takes the movement bits
    // (forward 1, back 2, left 4, right 8) as its driving input.
    virtual bool IsDrivenBy(const ObjectUser& /*user*/) const { return false; }
    virtual void SetDriveInput(uint32_t /*moveBits*/) {}
    // The point the driver's camera orbits and its distance from it; false
    // when the camera stays behind the actor.
    virtual bool GetCameraOrbit(Vec3* /*centre*/, float* /*distance*/) const { return false; }
    // The driver sounds the horn; false when it has none to sound.
    virtual bool SoundHorn() { return false; }
};

}  // namespace Vask
