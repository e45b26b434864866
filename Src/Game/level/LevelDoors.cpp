// The level's doors and wire-cut points: made from the records the brushes
// of the level file carried, once the whole file is read.
#include "Game/level/LevelDoors.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/RecordArchive.h"
#include "Game/fixtures/Door.h"
#include "Game/level/Level.h"
#include "World/World.h"

#include <memory>

namespace Vask {

void LevelDoors::MakeBrushObjects()
{
    std::vector<BrushObjectRecord> records;
    // Swapping the records out empties m_aBrushObjects whatever follows: a second call makes
    // nothing twice, and without a world the records are dropped.
    records.swap(m_aBrushObjects);
    World* world = m_level.GetWorld();
    if (!world)
        return;
    for (const BrushObjectRecord& record : records) {
        // A brush whose model failed was overwritten by the next record:
        // its door or wire went with it.
        if (!record.brush || world->GetBrushId(record.brush) != record.brushId) {
            LogMessage("WARNING: Level object %08X lost its brush", record.uniqueId);
            continue;
        }
        if (record.tag == LEVEL_CHUNK_DOOR) {
            auto door = std::make_unique<Door>();
            // Until Bind succeeds the unique_ptr holds the door and deletes it on failure. After
            // that the level owns it and m_aDoors keeps a bare pointer.
            if (!door->Bind(&m_level, record.brush, record.door))
                continue;
            m_aDoors.push_back(door.get());
            m_level.AddObject(door.release());
        } else if (record.tag == LEVEL_CHUNK_WIRE) {
            auto wire = std::make_unique<WireCutPoint>();
            if (!wire->Bind(&m_level, record.brush, record.wire))
                continue;
            m_aWires.push_back(wire.get());
            m_level.AddObject(wire.release());
        }
    }
}

Door* LevelDoors::FindDoorById(uint32_t uniqueId) const
{
    for (Door* door : m_aDoors)
        if (door->GetUniqueId() == uniqueId)
            return door;
    return nullptr;
}

WireCutPoint* LevelDoors::FindWireCutPointById(uint32_t uniqueId) const
{
    for (WireCutPoint* wire : m_aWires)
        if (wire->GetUniqueId() == uniqueId)
            return wire;
    return nullptr;
}

bool LevelDoors::SetDoorLockPick(uint32_t doorId, int32_t pins)
{
    Door* door = FindDoorById(doorId);
    if (!door) {
        char name[5];
        LogMessage("WARNING: SetDoorLockPick: level %s has no door %s", m_level.GetName(), FourCCToString(doorId, name));
        return false;
    }
    // The pins are kept in a byte: 300 becomes 255 and -5 becomes 0 instead of wrapping round.
    door->SetPins(static_cast<uint8_t>(std::clamp(pins, 0, 255)));
    return true;
}


// The lists hold bare pointers, so an object deleted without leaving them would still be reached
// by the searches by id. Any entity may be passed; one in neither list changes nothing.
void LevelDoors::Forget(const BaseEntity* object)
{
    std::erase_if(m_aDoors, [object](const Door* door) { return door == object; });
    std::erase_if(m_aWires, [object](const WireCutPoint* wire) { return wire == object; });
}

void LevelDoors::Clear()
{
    m_aDoors.clear();
    m_aWires.clear();
}

// Writing goes through m_aDoors in order; reading looks each door up by its unique id, so the
// order may differ and a record without a door is passed over. The doors must be made before a
// load.
void LevelDoors::SerializePins(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aDoors.size());
    archive.Count(count, 4 + 1);
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const Door* door = writing ? m_aDoors[i] : nullptr;
        uint32_t uniqueId = door ? door->GetUniqueId() : 0;
        // The byte passes through the archive as a signed value and comes back unchanged: 200 is
        // stored as -56 and cast to 200 again.
        int8_t pins = door ? static_cast<int8_t>(door->GetPins()) : 0;
        archive.Value(uniqueId);
        archive.Value(pins);
        // Ok is asked again after the two values, so that a failed read does not reach a door.
        if (!writing && archive.Ok())
            if (Door* found = FindDoorById(uniqueId))
                found->SetPins(static_cast<uint8_t>(pins));
    }
}

}  // namespace Vask
