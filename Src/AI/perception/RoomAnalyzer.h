#pragma once
// How many NPCs a room holds, from the floor its navigation waypoints
// cover, and whether it still has place for one more. A room's capacity is
// worked out the first time it is asked about and kept until a load.
#include "AI/framework/AIComponent.h"

#include <cstdint>
#include <map>

namespace Vask {

class AIManager;
class DebugOverlay;
struct BoundingBox;

constexpr int32_t ROOM_CAPACITY_OUTDOORS = 1000;
constexpr float ROOM_AREA_PER_NPC = 201.06194f;  // 64 pi

class RoomAnalyzer : public AIComponent {
public:
    explicit RoomAnalyzer(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override { return 16 + static_cast<int32_t>(m_mCapacities.size()) * 8; }
    bool Serialize(ArchiveStream& stream) override;
    // The capacity of every room that holds a waypoint or a brain, counted
    // ahead of play.
    void MakeRoom(const AIRoomFigures& figures) override;

    // Rooms are the world's room ids; -1 is outdoors.
    int32_t GetRoomCapacity(int32_t room);
    bool HasRoomFor(int32_t room);
    int32_t ComputeRoomCapacity(int32_t room);
    // "Number %d" of the player's room under "Room analyzer".
    void PrintDebugInfo(DebugOverlay& overlay);
    int32_t GetCachedCount() const { return static_cast<int32_t>(m_mCapacities.size()); }

private:
    bool RoomBounds(int32_t room, BoundingBox* box) const;

    AIManager* m_pManager;
    std::map<int32_t, int32_t> m_mCapacities;
};

}  // namespace Vask
