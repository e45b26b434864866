#pragma once
// Where a character can stand and walk: the navigate service answers
// whether a point is free, whether a straight walk is possible, which
// waypoint serves a point, and keeps the dynamic obstacles (parked vehicles,
// boxes that scripts place) that block the waypoints under them. It reads
// the waypoint networks through their quad tree and asks the world, through
// NavigationWorld, about actors, anchors and rays.
#include "AI/framework/AIComponent.h"
#include "AI/framework/NavigationFlags.h"
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/OrientedBox.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Vask {

class DebugOverlay;
class WaypointNetwork;
struct Waypoint;

// Reason codes.
constexpr int32_t NAV_REASON_RAY = 2;
constexpr int32_t NAV_REASON_OBSTACLE = 8;
constexpr int32_t NAV_REASON_ACTOR = 64;

// An actor as the navigation sees it: its body's upright cylinder.
struct NavActor {
    const void* node = nullptr;
    Vec3 position{0.0f, 0.0f, 0.0f};  // the node's position; the cylinder's base lies 4.5 below
    float radius = 0.0f;
    float height = 0.0f;
    bool standing = true;
};

// What the navigation asks of the world.
class NavigationWorld {
public:
    // Actors whose body is an upright cylinder, in the box; at most max.
    virtual int32_t ActorsInBox(const BoundingBox& box, NavActor* out, int32_t max) = 0;
    virtual const void* GetPlayerNode() = 0;
    virtual Vec3 GetNodePosition(const void* node) = 0;
    // Whether the level's geometry blocks the segment; the first hit point
    // goes to hit when given.
    virtual bool RayHits(const Vec3& from, const Vec3& to, Vec3* hit = nullptr) = 0;
    // The AI manager's own ray test with its actors' option (the level and
    // what stands on it as the manager counts it): whether a waypoint is in
    // sight. A world that knows nothing but its geometry answers RayHits.
    virtual bool RayHitsWithActors(const Vec3& from, const Vec3& to) { return RayHits(from, to, nullptr); }
    // The positions of the anchors bound to no waypoint, in the box.
    virtual int32_t FreeAnchorsInBox(const BoundingBox& box, Vec3* out, int32_t max) = 0;
    // A vehicle's local bounding box and world transform now; false when the
    // world does not know the vehicle.
    virtual bool GetVehicleBox(const void* vehicle, BoundingBox* local, Matrix* transform) = 0;

protected:
    ~NavigationWorld() = default;
};

struct NavigationReason {
    uint8_t options = 0;  // bit 0: only the obstacle id; bit 1: only the actor
    int32_t code = 0;
    int32_t obstacleId = -1;
    const void* actor = nullptr;
    const void* exclude = nullptr;
};

struct WaypointFilter {
    Vec3 direction{0.0f, 0.0f, 0.0f};
    Waypoint* waypoint = nullptr;
    int32_t flags = 0;  // bit 0: fall back to the waypoint; bit 1: only in front
};

// Whether the point lies in the oriented box (its faces included).
bool OrientedBoxHolds(const OrientedBox& box, const Vec3& point);
bool SegmentTouchesOrientedBox(const OrientedBox& box, const Vec3& a, const Vec3& b);

// The obstacle boxes and the waypoints they block.
class DynamicObstacles {
public:
    explicit DynamicObstacles(WaypointNetwork* network) : m_pNetwork(network) {}
    ~DynamicObstacles();

    // The box is the local box carried by the transform; registers the id
    // on first use, else moves the obstacle.
    void AddOrUpdate(int32_t id, const BoundingBox& local, const Matrix& transform);
    void ClearAll();
    bool IsPointFree(const Vec3& point, int32_t* id) const;
    bool IsSegmentFree(const Vec3& from, const Vec3& to, int32_t* id) const;
    bool IsPointFreeOf(int32_t id, const Vec3& point) const;
    bool IsSegmentFreeOf(int32_t id, const Vec3& from, const Vec3& to) const;
    bool IntersectsBox(const BoundingBox& box) const;
    const OrientedBox* FindById(int32_t id) const;
    // Each obstacle's box, red when it holds the player (when given), else
    // blue; each blocked waypoint as a wire sphere; and the counts under
    // "DOD".
    void DrawDebug(DebugOverlay& overlay, const Vec3* player) const;
    bool Empty() const { return m_aRecords.empty(); }
    int32_t GetBlockedCount() const { return static_cast<int32_t>(m_mBlocked.size()); }
    // In id order: id, the local box centred on the transform, the transform.
    template <typename Visit>
    void ForEach(Visit&& visit) const
    {
        for (const auto& [id, record] : m_mById)
            visit(id, *record);
    }

    struct Record {
        OrientedBox box;
        int32_t id = -1;
        BoundingBox bounds{};  // the networks' obstacle lists point here
        GrowArray<Waypoint*> covered{8};
    };

private:
    void Cover(Record& record);
    void Uncover(Record& record);

    WaypointNetwork* m_pNetwork;
    // Records never move while registered: the networks keep their bounds' addresses.
    std::vector<std::unique_ptr<Record>> m_aRecords;
    std::map<int32_t, Record*> m_mById;
    std::map<Waypoint*, int32_t> m_mBlocked;
};

class NavigateService : public AIComponent {
public:
    NavigateService(AIManager* manager, WaypointNetwork* network);
    ~NavigateService() override;

    int32_t GetSize() const override { return 1076; }
    bool IsSavedSeparately() const override { return true; }
    // A vehicle that leaves the level: its obstacle is parked out of the way.
    void ForgetActor(void* object) override;

    void SetWorld(NavigationWorld* world) { m_pWorld = world; }
    NavigationWorld* GetWorld() const { return m_pWorld; }
    WaypointNetwork* GetNetwork() const { return m_pNetwork; }

    int32_t QueryWaypoints(const BoundingBox& box, Waypoint** buffer, int32_t capacity, int32_t mask, bool area,
                           bool free) const;
    bool IsSimpleWay(const Vec3& from, const Vec3& to, int32_t flags, NavigationReason* reason);
    bool CheckPoint(const Vec3& point, int32_t flags, NavigationReason* reason);
    Waypoint* FindWaypoint(const Vec3& point, const Vec3* toward = nullptr, const WaypointFilter* filter = nullptr);
    Waypoint* FindVisibleWaypoint(const Vec3& point);
    // A random spot in the area of the waypoint (the one that serves the
    // point when none is given), within radius of it in x and z, as the
    // offset from the point; false, with a zero offset, without a waypoint.
    bool GetRandomPoint(const Vec3& point, Vec3* offset, float radius, Waypoint* waypoint = nullptr);
    // Where a character can stand at or near the wanted point: the point
    // itself when it passes CheckPoint (with snap, at the height of the
    // nearest waypoint whose area holds it), else a nearby waypoint that
    // can be seen from it (the nearest one when none can). False, with the
    // wanted point, when no free waypoint is near.
    bool GetReachablePoint(Vec3* out, const Vec3& wanted, bool snap);
    // The free waypoint of the local networks (no connector) nearest to the
    // point, however far; null when there is none. Walks every waypoint:
    // for a search's start, not for a frame's work.
    Waypoint* FindNearestWaypoint(const Vec3& point) const;
    float GetDistance(const Vec3& a, const Vec3& b, int32_t flags);

    void SetIgnoredEntity(const void* node) { m_pIgnored = node; }
    bool IntersectsObstacle(const BoundingBox& box) const { return !m_Obstacles.Empty() && m_Obstacles.IntersectsBox(box); }
    const OrientedBox* GetObstacleBox(int32_t id) const { return m_Obstacles.FindById(id); }
    DynamicObstacles& GetObstacles() { return m_Obstacles; }
    void AddPathArea(const Vec3* points, int32_t count, bool looped);

    int32_t RegisterVehicleObstacle(void* vehicle);
    int32_t RegisterScriptObstacle(int32_t code, int32_t kind);
    // The vehicle's obstacle where the world has the vehicle now (its local
    // box carried by its world transform); nothing for a vehicle the world
    // does not know.
    void UpdateVehicleObstacle(void* vehicle);
    void AddScriptObstacle(const char* name, const BoundingBox& box);
    void RemoveScriptObstacle(const char* name);

    // The obstacle sources and the obstacles. A vehicle's obstacle comes
    // back from the vehicle as the world has it then; a vehicle no longer
    // in the level loses its obstacle.
    bool Serialize(ArchiveStream& stream) override;
    // The obstacles' picture, with the player's position from the world.
    void DrawDebug(DebugOverlay& overlay);

private:
    struct PathArea {
        std::vector<OrientedBox> corridors;
        BoundingBox box{};
    };
    struct ObstacleSource {
        void* source = nullptr;
        int32_t kind = 0;
        int32_t code = -1;
        int32_t id = -1;
    };
    struct Scored {
        Waypoint* waypoint;
        float distance;
    };
    int32_t QueryNear(const Vec3& point, Waypoint** buffer, int32_t capacity, bool area, bool free) const;
    bool ActorInTheWay(const Vec3& from, const Vec3& to, int32_t flags, NavigationReason* reason);
    bool AnchorHolds(const Vec3& a, const Vec3& b, bool segment);
    // Whether a link of the i-th sorted waypoint to a later one of the first
    // n has a corridor that holds the point (links between connectors aside).
    bool LinkedLaterHolds(int32_t i, int32_t n, const Vec3& point) const;
    // Sorts the buffer's waypoints by distance to the point into the scratch.
    int32_t SortByDistance(Waypoint** buffer, int32_t count, const Vec3& point);
    void Park(int32_t id);

    AIManager* m_pManager;
    WaypointNetwork* m_pNetwork;
    NavigationWorld* m_pWorld = nullptr;
    const void* m_pIgnored = nullptr;
    std::vector<PathArea> m_aPathAreas;
    DynamicObstacles m_Obstacles;
    GrowArray<ObstacleSource> m_aSources{32};
    Waypoint* m_apResults[256] = {};
    Waypoint* m_apOther[256] = {};
    GrowArray<Scored> m_aScored{256};
};

}  // namespace Vask
