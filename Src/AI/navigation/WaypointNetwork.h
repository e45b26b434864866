#pragma once
// The level's navigation graph: up to 256 local networks of waypoints, each
// waypoint with a position, an area in which a character counts as standing
// at it, and links to its neighbours. It is read once from the level file's
// waypoint chunk; afterwards only the waypoints' run-time state changes
// (blocked by obstacles, the firing state of firing positions), which it
// saves in the AI archive. Network 255 holds the connectors that join the
// other networks.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AITimer.h"
#include "AI/navigation/WaypointQuadTree.h"
#include "Core/BlockPool.h"
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/OrientedBox.h"

#include <cstdint>
#include <vector>

namespace Vask {

class DebugOverlay;

class LocalNetwork;
class WaypointNetwork;

// Waypoint flags (from the level file). Searches and queries accept a
// waypoint when every bit of their mask is set in its flags.
constexpr int32_t WAYPOINT_WALKABLE = 0x2;  // asked for by every search and query
constexpr int32_t WAYPOINT_CONNECTOR = 0x4;
constexpr int32_t WAYPOINT_DOOR = 0x8;
constexpr int32_t WAYPOINT_FREE_POINT = 0x10;  // made from a bare position, never in a network
constexpr int32_t WAYPOINT_FIRING_POSITION = 0x20;

// Run-time flags.
constexpr uint8_t WAYPOINT_BLOCKED = 0x1;
constexpr uint8_t WAYPOINT_NEAR_OBSTACLE = 0x2;
constexpr uint8_t WAYPOINT_FIRING_STATE = 0x8;

constexpr int32_t WAYPOINT_NETWORKS = 256;

// The bounds of a network or a path reach this far below and above its points.
constexpr float WAYPOINT_BOUNDS_BELOW = 5.0f;
constexpr float WAYPOINT_BOUNDS_ABOVE = 20.0f;
constexpr int32_t CONNECTOR_NETWORK = 255;
// Waypoint ids: (network << 24) | index.
constexpr uint32_t WAYPOINT_INDEX_MASK = 0xFFFFFF;
inline int32_t WaypointNetworkOf(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) >> 24); }
inline int32_t WaypointIndexOf(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) & WAYPOINT_INDEX_MASK); }
inline int32_t MakeWaypointId(int32_t network, int32_t index)
{
    return static_cast<int32_t>((static_cast<uint32_t>(network) << 24) | (static_cast<uint32_t>(index) & WAYPOINT_INDEX_MASK));
}

struct Waypoint;

struct WaypointLink {
    Waypoint* target = nullptr;
    OrientedBox* corridor = nullptr;  // shared by both entries of the link
    float cost = 0.0f;
    // The target's id: its network and slot, read without touching the target.
    int32_t targetId = -1;
};

// One waypoint of any kind: plain, connector (with the networks its links
// reach) or firing position (with its firing state).
struct Waypoint {
    // What a search reads of every waypoint it looks at lies together.
    LocalNetwork* network = nullptr;
    int32_t flags = 0;
    int32_t id = -1;
    uint8_t runtimeFlags = 0;
    uint8_t visibility = 255;
    // Set while a locked door shuts the doorway the waypoint stands in: no
    // way leads through it. Not saved: the doors' own locks are.
    uint8_t shut = 0;
    int32_t guid = -1;
    GrowArray<WaypointLink> links{32};
    Vec3 position{0.0f, 0.0f, 0.0f};
    BoundingBox area{};
    // Connectors: the sorted numbers of the networks their links reach.
    GrowArray<uint8_t> reachedNetworks{32};
    // Firing positions.
    int32_t firingFlags = 0;
    Vec3 direction{0.0f, 0.0f, 0.0f};
    AITimer stateTime;
    Vec3 side{0.0f, 0.0f, 0.0f};
    Vec3 target{0.0f, 0.0f, 0.0f};

    // Resets the record: flags and position set, no network, id 0, room for
    // the links.
    void Init(const Vec3& at, int32_t withFlags, int32_t linkCount);
    int32_t GetSize() const;
    bool IsConnector() const { return (flags & WAYPOINT_CONNECTOR) != 0; }
    bool IsFiringPosition() const { return (flags & WAYPOINT_FIRING_POSITION) != 0 && !IsConnector(); }
    bool IsFreePoint() const { return (flags & WAYPOINT_FREE_POINT) != 0; }
    bool IsDoor() const { return (flags & WAYPOINT_DOOR) != 0; }
    bool IsBlocked() const { return (runtimeFlags & WAYPOINT_BLOCKED) != 0 || shut != 0; }
    bool HasGuid() const { return guid != 0 && guid != -1; }
    bool HasLinkTo(const Waypoint* other) const;
    bool AreaHolds(const Vec3& p) const { return BoxContains(area, p); }
};

// A link as the path search reads it: the target's slot in the same
// network, or, for a target in another network, -1 - the link's place in
// its waypoint's list.
struct SearchLink {
    int32_t slot;
    float cost;
};

// What the path search asks of a waypoint before it enters it.
struct SearchPlace {
    int32_t flags = 0;
    int32_t blocked = 0;
};

class LocalNetwork {
public:
    int32_t number = 0;
    WaypointNetwork* owner = nullptr;
    GrowArray<Waypoint*> waypoints{32};   // by index; entries may be empty
    GrowArray<Waypoint*> connectors{32};  // sorted by id
    GrowArray<const BoundingBox*> obstacles{32};  // sorted by address
    BoundingBox bounds{};

    void Reset();
    int32_t TableSize() const { return waypoints.Count(); }
    bool HasConnector(const Waypoint* waypoint) const;

    // The links and entry flags of the table's waypoints packed by slot, so
    // that a search walks dense arrays instead of the waypoints themselves.
    // Built when the level's links are made; a link made later drops it and
    // the next search builds it again.
    bool HasSearchTable() const { return searchFirst.size() == static_cast<size_t>(waypoints.Count()) + 1; }
    void BuildSearchTable();
    void DropSearchTable() { searchFirst.clear(); }
    // The links of the waypoint in the slot.
    const SearchLink* SearchLinksBegin(int32_t slot) const { return searchLinks.data() + searchFirst[slot]; }
    const SearchLink* SearchLinksEnd(int32_t slot) const { return searchLinks.data() + searchFirst[slot + 1]; }
    const SearchPlace& SearchPlaceOf(int32_t slot) const { return searchPlaces[slot]; }
    // Keeps the table's copy of a waypoint's blocked flag.
    void NoteBlocked(const Waypoint* w);

private:
    std::vector<int32_t> searchFirst;  // per slot, and the end
    std::vector<SearchLink> searchLinks;
    std::vector<SearchPlace> searchPlaces;
};

class WaypointNetwork : public AIComponent {
public:
    explicit WaypointNetwork(AIManager* manager);
    ~WaypointNetwork() override;

    int32_t GetSize() const override;
    // Under "Network manager info": the quad tree's size, the number of
    // networks, the table size of each network that has waypoints (five to
    // a line) and its number of obstacles, whose boxes are drawn green.
    void DumpInfo(DebugOverlay& overlay) const;
    bool Serialize(ArchiveStream& stream) override;

    // Reads the level file's waypoint chunk. False for a damaged chunk (a
    // count, index, link count or position that cannot be right); a chunk
    // refused at its header changes nothing.
    bool LoadLevel(StreamReader& stream);

    int32_t GetNetworkCount() const { return m_nNetworks; }
    LocalNetwork* GetNetwork(int32_t number) { return number >= 0 && number < m_nNetworks ? &m_aNetworks[number] : nullptr; }
    const LocalNetwork* GetNetwork(int32_t number) const
    {
        return number >= 0 && number < m_nNetworks ? &m_aNetworks[number] : nullptr;
    }
    Waypoint* GetById(int32_t id) const;
    // Blocks the waypoint to searches (an obstacle stands on it) or frees it.
    static void SetBlocked(Waypoint* w, bool blocked);
    static void SetShut(Waypoint* w, bool shut);
    Waypoint* FindByGuid(int32_t guid) const;
    LocalNetwork* FindCommonNetwork(const Waypoint* a, const Waypoint* b);
    Waypoint* ChooseConnector(const Waypoint* from, const Waypoint* toward) const;
    bool HasConnector(const LocalNetwork* network, const Waypoint* waypoint) const;
    void UpdateObstacle(const BoundingBox* box, bool add);

    int32_t GetLinkCount() const { return m_nLinks; }
    int32_t GetWaypointCount() const { return m_nWaypoints; }
    const BoundingBox& GetBounds() const { return m_Bounds; }
    WaypointQuadTree& GetQuadTree() { return m_QuadTree; }
    const WaypointQuadTree& GetQuadTree() const { return m_QuadTree; }

private:
    void SerializeNetwork(Archive& a, GrowArray<Waypoint*>& table);
    struct PendingLink {
        int32_t from;
        int32_t to;
    };
    void Discard();
    Waypoint* ReadRecord(StreamReader& stream, int32_t total);
    void MakeLink(Waypoint* s, Waypoint* t);
    void BuildConnectorLists();
    void ComputeBounds();

    AIManager* m_pManager;
    WaypointQuadTree m_QuadTree;
    LocalNetwork m_aNetworks[WAYPOINT_NETWORKS];
    int32_t m_nNetworks = 0;
    BlockPool<Waypoint> m_Waypoints{2048};
    BlockPool<OrientedBox> m_Corridors{2048};
    GrowArray<PendingLink> m_aPending{8192};
    int32_t m_nLinks = 0;
    int32_t m_nWaypoints = 0;
    BoundingBox m_Bounds{};
};

}  // namespace Vask
