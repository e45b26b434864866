#pragma once
// The rooms of the level's world as the tactical analyses ask about them:
// a room is the world's room id, -1 outdoors or without a world.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class BaseEntity;
class World;
struct BoundingBox;

World* TacticalWorldOf(const AIManager* manager);
int32_t TacticalRoomAt(const AIManager* manager, const Vec3& point);
bool TacticalRoomBounds(const AIManager* manager, int32_t room, BoundingBox* box);
// Whether a place on the floor (a waypoint, a character's feet) lies in the
// room: tested a unit above it, since a room's floor is its lower bound.
bool TacticalPlaceInRoom(const AIManager* manager, int32_t room, const Vec3& place);
constexpr float TACTICAL_FLOOR_CLEARANCE = 1.0f;
// Whether something blocks the ray between the points (option bit 0: actors
// too; mask, when given, the categories). A room's walls block a ray that
// would pass them outside the room's openings, whichever way it runs. The
// body of `ignore` (a shot's own target) does not block: a ray it stops is
// tested again against the walls alone.
bool TacticalRayBlocked(const AIManager* manager, const Vec3& from, const Vec3& to, uint32_t options,
                        const int32_t* mask = nullptr, const BaseEntity* ignore = nullptr);

}  // namespace Vask
