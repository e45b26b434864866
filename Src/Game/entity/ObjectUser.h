#pragma once
// The one who uses the level's objects, as the objects see it: a door it
// opens or shuts (with an animation of its own where it has one), the way it
// faces when it cuts through a wire. The actor is the one implementation;
// the objects below the actors take this instead of the actor's class.
#include "Core/Math.h"

namespace Vask {

class Door;

class ObjectUser {
public:
    virtual ~ObjectUser() = default;

    // Starts to open a shut door or to shut an open one; false when the door
    // refuses.
    virtual bool OpenDoor(Door* door) = 0;
    virtual bool CloseDoor(Door* door) = 0;
    // The user's place and facing in the world.
    virtual const Matrix& GetUserMatrix() = 0;
};

}  // namespace Vask
