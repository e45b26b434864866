#pragma once
// The level's doors and wire-cut points: the records the brushes of the
// level file carry, kept until the whole file is read, then the doors and
// wires made from them, found by their unique ids.
#include "Game/fixtures/Door.h"

#include <cstdint>
#include <vector>

namespace Vask {

class BaseEntity;
class Brush;
class Level;
class RecordArchive;

// A door or wire record of a brush, kept until the level file is read.
struct BrushObjectRecord {
    uint32_t tag = 0;
    Brush* brush = nullptr;
    uint32_t uniqueId = 0;
    // The brush's id as its record stood when the sub-chunk came: a brush
    // whose model failed is overwritten by the next record.
    int32_t brushId = 0;
    DoorRecord door;
    WireRecord wire;
};

class LevelDoors {
public:
    explicit LevelDoors(Level& level) : m_level(level) {}
    LevelDoors(const LevelDoors&) = delete;
    LevelDoors& operator=(const LevelDoors&) = delete;

    // A brush's door or wire record of the level file.
    void KeepBrushObject(const BrushObjectRecord& record) { m_aBrushObjects.push_back(record); }
    const std::vector<BrushObjectRecord>& GetBrushObjects() const { return m_aBrushObjects; }
    // Makes the doors and wire-cut points of the kept brush records, each
    // for a brush that still carries its id; the records are dropped.
    void MakeBrushObjects();
    int32_t GetDoorCount() const { return static_cast<int32_t>(m_aDoors.size()); }
    Door* GetDoor(int32_t i) const { return m_aDoors[static_cast<size_t>(i)]; }
    Door* FindDoorById(uint32_t uniqueId) const;
    int32_t GetWireCutPointCount() const { return static_cast<int32_t>(m_aWires.size()); }
    WireCutPoint* GetWireCutPoint(int32_t i) const { return m_aWires[static_cast<size_t>(i)]; }
    WireCutPoint* FindWireCutPointById(uint32_t uniqueId) const;
    // The pins of the door's lock; false, logged, for a door the level lacks.
    bool SetDoorLockPick(uint32_t doorId, int32_t pins);

    // The object leaves the lists (it is not deleted).
    void Forget(const BaseEntity* object);
    // The lists are emptied (the objects are the level's to release).
    void Clear();
    // The save's record: each door's unique id and the pins of its lock.
    void SerializePins(RecordArchive& archive);

private:
    Level& m_level;
    std::vector<BrushObjectRecord> m_aBrushObjects;
    std::vector<Door*> m_aDoors;
    std::vector<WireCutPoint*> m_aWires;
};

}  // namespace Vask
