#include "AI/perception/RoomAnalyzer.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/TacticalWorld.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"
#include "Core/DebugOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Vask {

namespace {

constexpr int32_t ROOM_QUERY_MAX = 500;
constexpr int32_t ROOM_GRID = 512;
constexpr float ROOM_NEAR_HALF = 200.0f;
constexpr float ROOM_NEAR_HEIGHT = 100.0f;
constexpr int32_t ROOM_NEAR_MAX = 30;

// One scratch set for every computation; made on first use and kept.
struct RoomScratchSet {
    Waypoint* waypoints[ROOM_QUERY_MAX] = {};
    bool inRoom[ROOM_QUERY_MAX] = {};
    uint8_t grid[ROOM_GRID * ROOM_GRID + 1] = {};
};

RoomScratchSet& RoomScratchOf()
{
    static std::unique_ptr<RoomScratchSet> scratch = std::make_unique<RoomScratchSet>();
    return *scratch;
}

// A grid index of a coordinate; a value that is no number, or outside the
// grid, is kept within it.
int32_t RoomCellIndex(float offset, float extent)
{
    const float v = static_cast<float>(ROOM_GRID) * offset / extent;
    if (!(v > 0.0f))
        return 0;
    if (v >= static_cast<float>(ROOM_GRID))
        return ROOM_GRID;
    return static_cast<int32_t>(v);
}

}  // namespace

bool RoomAnalyzer::Serialize(ArchiveStream& stream)
{
    // Nothing of its own is saved: a load forgets what was counted.
    if (stream.IsReading())
        m_mCapacities.clear();
    return true;
}

bool RoomAnalyzer::RoomBounds(int32_t room, BoundingBox* box) const
{
    return TacticalRoomBounds(m_pManager, room, box);
}

void RoomAnalyzer::MakeRoom(const AIRoomFigures& /*figures*/)
{
    if (!m_pManager)
        return;
    // The rooms of the places the NPCs walk to and stand at, looked up as
    // the paths and the tactics look them up: just above the floor.
    auto count = [this](const Vec3& place) {
        GetRoomCapacity(m_pManager->GetRoomIdAt(place + Vec3{0.0f, TACTICAL_FLOOR_CLEARANCE, 0.0f}));
    };
    if (WaypointNetwork* network = m_pManager->GetWaypointNetwork())
        for (int32_t n = 0; n < network->GetNetworkCount(); ++n)
            for (const Waypoint* waypoint : network->GetNetwork(n)->waypoints)
                if (waypoint)
                    count(waypoint->position);
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i)
        count(m_pManager->GetBrain(i)->GetPosition());
}

int32_t RoomAnalyzer::GetRoomCapacity(int32_t room)
{
    // Rooms are ids, and id 0 is a room: only -1 stands for none.
    if (room == -1)
        return ROOM_CAPACITY_OUTDOORS;
    const auto found = m_mCapacities.find(room);
    if (found != m_mCapacities.end())
        return found->second;
    const int32_t capacity = ComputeRoomCapacity(room);
    m_mCapacities.emplace(room, capacity);
    return capacity;
}

int32_t RoomAnalyzer::ComputeRoomCapacity(int32_t room)
{
    BoundingBox box;
    if (!m_pManager || !RoomBounds(room, &box))
        return 0;
    RoomScratchSet& s = RoomScratchOf();
    const int32_t n =
        m_pManager->GetNavigateService()->QueryWaypoints(box, s.waypoints, ROOM_QUERY_MAX, WAYPOINT_WALKABLE, false, true);
    if (n <= 0)
        return 0;
    Vec3 lo{1e7f, 1e7f, 1e7f};
    Vec3 hi{-1e7f, -1e7f, -1e7f};
    for (int32_t i = 0; i < n; ++i) {
        const Waypoint* w = s.waypoints[i];
        s.inRoom[i] = TacticalPlaceInRoom(m_pManager, room, w->position);
        if (!s.inRoom[i])
            continue;
        lo = Vec3{std::min(lo.x, w->area.min.x), std::min(lo.y, w->area.min.y), std::min(lo.z, w->area.min.z)};
        hi = Vec3{std::max(hi.x, w->area.max.x), std::max(hi.y, w->area.max.y), std::max(hi.z, w->area.max.z)};
    }
    std::memset(s.grid, 0, sizeof(s.grid));
    const float width = hi.x - lo.x;
    const float depth = hi.z - lo.z;
    const float cell = (width / ROOM_GRID) * (depth / ROOM_GRID);
    // Also no number: an extent that is not finite counts as unusable.
    if (!(width >= 1e-6f) || !(depth >= 1e-6f) || !std::isfinite(width) || !std::isfinite(depth))
        return 0;
    int32_t covered = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!s.inRoom[i])
            continue;
        const BoundingBox& a = s.waypoints[i]->area;
        const int32_t x0 = RoomCellIndex(a.min.x - lo.x, width), x1 = RoomCellIndex(a.max.x - lo.x, width);
        const int32_t z0 = RoomCellIndex(a.min.z - lo.z, depth), z1 = RoomCellIndex(a.max.z - lo.z, depth);
        if (x0 >= x1 || z0 >= z1)
            continue;
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t* row = s.grid + x * ROOM_GRID;
            for (int32_t z = z0; z < z1; ++z) {
                covered += row[z] == 0 ? 1 : 0;
                row[z] = 1;
            }
        }
    }
    const float area = static_cast<float>(covered) * cell;
    return static_cast<int32_t>(area / ROOM_AREA_PER_NPC) + 1;
}

bool RoomAnalyzer::HasRoomFor(int32_t room)
{
    if (room == -1)
        return true;
    int32_t n = GetRoomCapacity(room);
    BoundingBox box;
    if (!RoomBounds(room, &box))
        return n >= 0;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    AIActor* brains[ROOM_NEAR_MAX];
    const int32_t found = m_pManager->FindObjectsNear(centre, ROOM_NEAR_HALF, ROOM_NEAR_HEIGHT, brains, ROOM_NEAR_MAX,
                                                      AI_FIND_SKIP_DISABLED | AI_FIND_SKIP_ASLEEP, nullptr, nullptr,
                                                      nullptr);
    for (int32_t i = 0; i < found; ++i) {
        // Whoever stands in the room or is on his way into it takes a place.
        if (brains[i]->GetRoomId() == room || brains[i]->GetTargetRoom() == room)
            --n;
    }
    return n >= 0;
}

void RoomAnalyzer::PrintDebugInfo(DebugOverlay& overlay)
{
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    char text[80];
    std::snprintf(text, sizeof(text), "Number %d", GetRoomCapacity(player ? player->GetRoomWaypoint() : -1));
    overlay.AddText("Room analyzer", text, 0xFF000000u);
}

}  // namespace Vask
