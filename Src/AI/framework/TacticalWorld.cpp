/*
 * Answers in which room of the level's world a point lies, and whether a ray between two points is
 * stopped. The room lookups go from the manager through its host and level to the world on each
 * call, so a missing link gives -1 or false instead of a stale answer. The ray test first asks for
 * a plain trace; only when the ends lie in different rooms does it trace again with the rooms
 * taken into account.
 */
#include "AI/framework/TacticalWorld.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "Core/BoundingBox.h"
#include "Game/level/Level.h"
#include "World/World.h"

namespace Vask {

World* TacticalWorldOf(const AIManager* manager)
{
    const AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

int32_t TacticalRoomAt(const AIManager* manager, const Vec3& point)
{
    World* world = TacticalWorldOf(manager);
    if (!world)
        return -1;
    VisArea* area = world->GetVisAreaAtPoint(&point);
    // NoVisArea() is a marker distinct from null, and both come out as -1 here.
    return !area || area == NoVisArea() ? -1 : world->GetVisAreaId(area);
}

bool TacticalRoomBounds(const AIManager* manager, int32_t room, BoundingBox* box)
{
    World* world = TacticalWorldOf(manager);
    if (!world || room == -1)
        return false;
    VisArea* area = world->FindVisAreaById(room);
    if (!area || area == NoVisArea())
        return false;
    // The box is written only on success, so a caller must test the result before using it.
    world->GetVisAreaBox(area, box);
    return true;
}

bool TacticalPlaceInRoom(const AIManager* manager, int32_t room, const Vec3& place)
{
    return manager && manager->IsPointInRoom(room, place + Vec3{0.0f, TACTICAL_FLOOR_CLEARANCE, 0.0f});
}

bool TacticalRayBlocked(const AIManager* manager, const Vec3& from, const Vec3& to, uint32_t options,
                        const int32_t* mask, const BaseEntity* ignore)
{
    if (!manager)
        return false;
    if (manager->TraceRay(from, to, options, mask))
        return true;
    // The rooms' walls are no geometry of their own: a ray that enters a
    // room must do so through its openings.
    const int32_t a = TacticalRoomAt(manager, from);
    const int32_t b = TacticalRoomAt(manager, to);
    if (a == b)
        return false;
    const uint32_t rayOptions = (options & 1) ? AI_RAY_ACTORS : 0;
    auto blocked = [&](const Vec3& p, const Vec3& q, int32_t roomP, int32_t roomQ) {
        AIRayHit hit;
        // Without actors in the trace there is no body to pass over, so the hit is not asked for
        // and a blocked trace counts at once.
        const bool filter = ignore && rayOptions;
        if (!manager->TraceRayRooms(p, q, rayOptions, roomP, roomQ, filter ? &hit : nullptr))
            return false;
        if (!filter || hit.entity != ignore)
            return true;
        // Nothing stands before the ignored body: only the walls may still
        // stop the ray.
        return manager->TraceRayRooms(p, q, 0, roomP, roomQ, nullptr);
    };
    // The trace is run towards each end that has a room. From room 3 to the outdoors (a = 3, b =
    // -1) only the second one runs, from `to` back to `from`.
    if (b != -1 && blocked(from, to, a, b))
        return true;
    return a != -1 && blocked(to, from, b, a);
}

}  // namespace Vask
