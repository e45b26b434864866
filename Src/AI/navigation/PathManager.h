#pragma once
// The ways from here to there for the characters: tasks queue path requests,
// one request is searched per AI update (the waypoint route within a
// network or across networks through connectors, smoothed and trimmed, bent
// round characters standing in the way) and handed to the requester's path
// receiver. The manager keeps the paths it handed out until nobody else
// holds them, and the level's named static paths.
#include "AI/framework/AIComponent.h"
#include "AI/navigation/NavigateService.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class ConVar;
class DebugOverlay;
class LocalNetwork;
class Path;
class Route;
struct Waypoint;

extern ConVar ai_npc_do_radius;

// Request flags.
constexpr int32_t PATH_PRECISE = 0x1;
constexpr int32_t PATH_SKIP_PLAYER = 0x8;
constexpr int32_t PATH_FILTER = 0x10;

constexpr int32_t PATH_RECEIVER_ACTOR = 0x50414354;  // 'PACT'

// Who asked for a path: the brain of a character.
class PathReceiver {
public:
    virtual int32_t GetTypeId() const = 0;
    // The answer to a request; null when no way was found or the request
    // was cancelled. A receiver that keeps the path takes a reference.
    virtual void OnPathFound(int32_t key, Path* path) = 0;
    // The body the navigation leaves out of its actor tests while searching.
    virtual const void* GetMovingActor() const = 0;

protected:
    ~PathReceiver() = default;
};

// The steps of a walk where no way is found, as the tactics advise them:
// from `from` toward `to`, the start first, into walk (emptied first);
// false when the walk gives up.
class WalkAdvisor {
public:
    virtual bool AdviseWalk(const Vec3& from, const Vec3& to, GrowArray<Vec3>& walk) = 0;

protected:
    ~WalkAdvisor() = default;
};

// Turns receivers into save ids and back (the brains' side).
class PathReceiverResolver {
public:
    virtual int32_t GetSaveId(const PathReceiver* receiver) = 0;
    virtual PathReceiver* FindBySaveId(int32_t id) = 0;

protected:
    ~PathReceiverResolver() = default;
};

class PathManager : public AIComponent {
public:
    explicit PathManager(AIManager* manager);
    ~PathManager() override;

    int32_t GetSize() const override { return 80; }
    // Its static paths, waiting requests and registered paths as lines of
    // the overlay ("PathManager"); nothing in the game calls it.
    void DebugInfo(DebugOverlay& overlay) const;
    void Update() override;
    bool IsSavedSeparately() const override { return true; }
    // A brain that leaves: its queued requests go unanswered.
    void ForgetActor(void* object) override;
    bool Serialize(ArchiveStream& stream) override;
    // The routes' room for the level's waypoints.
    void MakeRoom(const AIRoomFigures& figures) override;

    void RequestPath(int32_t key, PathReceiver* receiver, const Vec3& from, const Vec3& to, int32_t flags, bool cancel,
                     const WaypointFilter* filter = nullptr);
    // A new path (one reference, not registered), or null.
    Path* FindPath(const Vec3& from, const Vec3& to, int32_t flags);
    void RegisterPath(Path* path);
    void CancelRequests(PathReceiver* receiver);
    const Vec3* FindRequestGoal(PathReceiver* receiver) const;
    void CheckPaths(const BoundingBox* box, Path* path);
    Path* FindPathById(int32_t id) const;
    // The area that holds the point (the room a path's point lies in), -1
    // for none: what an NPC's path start is known by.
    int32_t GetAreaAt(const Vec3& point) const;
    void ProcessRequests(int32_t n);

    void AddStaticPath(const char* name, const Vec3* points, int32_t count, bool looped);
    Path* MakeStaticPath(const char* name);
    Path* GetStaticPath(const char* name);
    int32_t GetStaticPathCount() const { return static_cast<int32_t>(m_aStatic.size()); }

    // Route finding.
    Route* WaypointRoute(const Vec3& from, const Vec3& to, int32_t flags);
    Route* SearchBetween(Waypoint* s, Waypoint* g);
    Route* SearchAcrossNetworks(Waypoint* s, Waypoint* g);
    Route* SearchInNetwork(LocalNetwork* network, Waypoint* s, Waypoint* g, int32_t mask);
    Route* ConnectorRoute(Waypoint* s, Waypoint* g);
    void BendAroundCharacters(Route* route, int32_t flags);
    Path* PrecisePath(const Vec3& from, const Vec3& to);
    // The precise search's last way: a walk with the tactical service's advice.
    Path* AdviceWalk(const Vec3& from, const Vec3& to);
    bool GoAroundObstacle(const Vec3& from, const Vec3& to, GrowArray<Vec3>& points, int32_t obstacleId);
    float PathDistance(const Vec3& from, const Vec3& to, Waypoint* fromWaypoint, Waypoint* toWaypoint);

    void SetResolver(PathReceiverResolver* resolver) { m_pResolver = resolver; }
    PathReceiverResolver* GetResolver() const { return m_pResolver; }
    int32_t GetQueueLength() const { return m_aQueue.Count(); }
    int32_t GetRegisteredCount() const { return m_aRegistered.Count(); }

private:
    struct RegisteredPath {
        Path* path = nullptr;
        int32_t flags = 0;
    };
    struct StaticPath {
        GrowArray<Vec3> points{32};
        String name;
        int32_t looped = 0;
    };
    struct PathRequest {
        Vec3 from{0.0f, 0.0f, 0.0f};
        Vec3 to{0.0f, 0.0f, 0.0f};
        Path* result = nullptr;
        PathReceiver* receiver = nullptr;
        int32_t key = 0;
        int32_t flags = 0;
        WaypointFilter filter;
    };
    void SerializeRegistered(Archive& a, ArchiveStream& stream);
    NavigateService* Navigation() const;
    WaypointNetwork* Network() const;
    const StaticPath* FindStatic(const char* name) const;

    AIManager* m_pManager;
    GrowArray<RegisteredPath> m_aRegistered{32};
    std::vector<std::unique_ptr<StaticPath>> m_aStatic;
    GrowArray<PathRequest> m_aQueue{32};
    WaypointFilter m_Filter;
    PathReceiverResolver* m_pResolver = nullptr;
};

}  // namespace Vask
