#pragma once
// The navigation's values in AI saves: waypoints, paths and path receivers
// are written as typed references that the loader resolves against the
// freshly loaded level (a waypoint by its id or guid, checked by a hash; a
// free point by its position; a path by its id through the path manager; a
// receiver through its character), and the point and id lists beside them.
#include "AI/framework/Archive.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>
#include <vector>

namespace Vask {

class BaseEntity;
class Path;
class PathReceiver;
struct Waypoint;

// ((x + y + z) & 0xFFFF) | (flags << 15) of the position truncated toward
// zero (held within the 32-bit range), in unsigned 32-bit arithmetic.
int32_t WaypointHash(const Waypoint& waypoint);

void WriteWaypointRef(Archive& archive, const Waypoint* waypoint);
// A free point comes back as a new free point that the caller owns.
void ReadWaypointRef(Archive& archive, Waypoint** place);
void WritePathRef(Archive& archive, const Path* path);
// Releases the place's path once the presence is read; takes no reference.
void ReadPathRef(Archive& archive, Path** place);
// A path its owner holds a reference to: written as it is; read into a
// fresh place and handed to hold, which takes its own reference and lets go
// of the path held before.
template <typename Hold>
void SerializeHeldPath(Archive& archive, Path* held, Hold&& hold)
{
    if (archive.IsWriting()) {
        WritePathRef(archive, held);
        return;
    }
    Path* path = nullptr;
    ReadPathRef(archive, &path);
    hold(path);
}
void WritePathReceiverRef(Archive& archive, const PathReceiver* receiver);
void ReadPathReceiverRef(Archive& archive, PathReceiver** place);
// A vehicle (the level's entity) by its save id. Reading: an id the loaded
// level does not know gives none, or fails with value flag 2; an entity
// that is not a vehicle fails.
void WriteVehicleRef(Archive& archive, const void* vehicle);
void ReadVehicleRef(Archive& archive, void** place);

// A game entity (an actor, an item) by its save id: a presence byte, then
// the id. Reading: an id the loaded level does not know gives none, or
// fails with value flag 2.
void WriteEntityRef(Archive& archive, const BaseEntity* entity);
void ReadEntityRef(Archive& archive, BaseEntity** place);

// A counted list of points and one of ids. A reader appends what it reads
// (the stored count reserves nothing) and empties the list on an error.
void SerializeVec3List(Archive& archive, GrowArray<Vec3>& points);
void SerializeIdList(Archive& archive, std::vector<int32_t>& ids);

}  // namespace Vask
