/*
 * Answers an NPC's questions about doors from the level's own objects. A box query of the world
 * gives nodes, each node is led back to its entity, and the doors among them are copied into plain
 * records. The pointer in such a record is what callers hand back to ask for a claim or to open
 * the door. A null level gives no doors, no claims and no opening.
 */
#include "AI/level/LevelDoorQuery.h"

#include "AI/framework/AIManager.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/level/Level.h"
#include "World/World.h"
#include "World/WorldQuery.h"

namespace Vask {

namespace {

// The nodes one door check looks at.
constexpr int32_t DOOR_CHECK_NODES = 16;

// One of the level's doors, or null.
Door* LevelDoorOf(const Level* level, const void* door)
{
    if (!level || !door)
        return nullptr;
    // The pointer arrives without a type, so it is compared with the level's doors and not
    // dereferenced. A door that has since left the level therefore finds no match.
    for (int32_t i = 0; i < level->Doors().GetDoorCount(); ++i)
        if (level->Doors().GetDoor(i) == door)
            return level->Doors().GetDoor(i);
    return nullptr;
}

}  // namespace

int32_t LevelDoorQuery::DoorsInBox(const BoundingBox& box, const NPCCharacter* excluded, NPCDoor* out, int32_t max)
{
    World* world = m_pLevel ? m_pLevel->GetWorld() : nullptr;
    WorldQuery* query = world ? world->GetWorldQuery() : nullptr;
    if (!query || !out || max <= 0)
        return 0;
    BaseCombatActor* own = excluded ? excluded->GetActor() : nullptr;
    Node* nodes[DOOR_CHECK_NODES];
    // At most 16 nodes are fetched, however large max is. The excluded character's own node is
    // left out of the query.
    const int32_t n =
        query->ObjectsInBox(&box, nodes, DOOR_CHECK_NODES, QUERY_MASK_DOORS, own ? own->GetNode() : nullptr, true);
    int32_t written = 0;
    for (int32_t i = 0; i < n && written < max; ++i) {
        BaseEntity* entity = m_pLevel->FindEntityByNode(nodes[i]);
        // This check makes the static_cast below valid, and an entity that fails it takes up no
        // record.
        if (!entity || entity->GetClassId() != CLASS_DOOR)
            continue;
        const auto* door = static_cast<const Door*>(entity);
        NPCDoor& record = out[written++];
        record.door = const_cast<Door*>(door);
        record.box = door->GetClosedBox();
        record.centre = door->GetCentre();
        record.planeNormal = door->GetPlaneNormal();
        record.state = door->GetState();
        record.state4Value = 0;
        record.flags = door->GetFlags();
    }
    return written;
}

bool LevelDoorQuery::IsDoorClaimed(const void* door) const
{
    if (!door || !m_pLevel)
        return false;
    if (const auto* manager = dynamic_cast<const AIManager*>(m_pLevel->GetAIManager()))
        return manager->IsDoorClosed(const_cast<void*>(door));
    return false;
}

bool LevelDoorQuery::OpenDoor(void* door, const NPCCharacter* by)
{
    Door* levelDoor = LevelDoorOf(m_pLevel, door);
    return levelDoor && Door::Open(levelDoor, by ? by->GetActor() : nullptr);
}

}  // namespace Vask
