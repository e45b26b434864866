// The level's doors and wire-cut points: made from the records the brushes
// of the level file carried, once the whole file is read.
#include "Base/Log.h"
#include "Game/fixtures/Door.h"
#include "Game/level/Level.h"
#include "World/World.h"

#include <memory>

namespace Vask {

void Level::MakeBrushObjects()
{
    std::vector<BrushObjectRecord> records;
    records.swap(m_aBrushObjects);
    if (!m_pWorld)
        return;
    for (const BrushObjectRecord& record : records) {
        // A brush whose model failed was overwritten by the next record:
        // its door or wire went with it.
        if (!record.brush || m_pWorld->GetBrushId(record.brush) != record.brushId) {
            LogMessage("WARNING: Level object %08X lost its brush", record.uniqueId);
            continue;
        }
        if (record.tag == LEVEL_CHUNK_DOOR) {
            auto door = std::make_unique<Door>();
            if (!door->Bind(this, record.brush, record.door))
                continue;
            m_aDoors.push_back(door.get());
            AddObject(door.release());
        } else if (record.tag == LEVEL_CHUNK_WIRE) {
            auto wire = std::make_unique<WireCutPoint>();
            if (!wire->Bind(this, record.brush, record.wire))
                continue;
            m_aWires.push_back(wire.get());
            AddObject(wire.release());
        }
    }
}

Door* Level::FindDoorById(uint32_t uniqueId) const
{
    for (Door* door : m_aDoors)
        if (door->GetUniqueId() == uniqueId)
            return door;
    return nullptr;
}

WireCutPoint* Level::FindWireCutPointById(uint32_t uniqueId) const
{
    for (WireCutPoint* wire : m_aWires)
        if (wire->GetUniqueId() == uniqueId)
            return wire;
    return nullptr;
}

}  // namespace Vask
