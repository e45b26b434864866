#pragma once
// A path: what a character walks along. It wraps a route (which it owns),
// turns its waypoints into a smooth curve, follows it from the character's
// position frame by frame, picks a steering point a few units ahead and
// tells when the goal is reached. Paths are reference-counted and come from
// a pool of records kept for the whole program; saves refer to them by id.
#include "AI/framework/Archive.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class DebugOverlay;
class Route;
class StreamReader;
class StreamWriter;
struct Waypoint;

constexpr int32_t PATH_KIND_ROUTE = 1;
constexpr uint8_t PATH_BLOCKED = 0x1;
constexpr uint8_t FOLLOW_AT_START = 0x1;
constexpr uint8_t FOLLOW_LONG = 0x2;

// A place on the route's curve. Positions are entry indexes; the route's
// entry count is the position after the last entry.
struct PathFollower {
    int32_t first = 0;     // A
    int32_t last = 0;      // B
    int32_t next = 0;      // C
    int32_t current = 0;   // D
    int32_t previous = 0;  // E
    float t = 0.0f;
    uint8_t endReached = 0;
    int32_t steps = 0;
    float endParameter = -1.0f;  // -1 until worked out for the current piece
};

class Path : public SavedRecord<Path> {
public:
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // Advances along the curve for a character at position facing heading.
    virtual void Follow(const Vec3& position, const Vec3& heading) = 0;
    virtual void Start(bool atStart) = 0;
    virtual void Finish();
    // Moves to the place nearest the position, then follows from there.
    virtual void Resume(const Vec3& position, const Vec3& heading) = 0;
    virtual Waypoint* GetTargetWaypoint() const { return nullptr; }
    // Calls test (next position, previous position) for each leg in order;
    // at the first true the path is marked blocked.
    template <typename Test>
    void TestSegments(Test&& test);
    virtual int32_t SamplePoints(Vec3* out, int32_t count) const = 0;
    virtual bool IsOffPath(const Vec3& position) const = 0;
    // The path in debug lines and spheres; with an overlay, the current
    // piece's end parameter too. Nothing in the game calls it.
    virtual void DebugDraw(DebugOverlay* /*overlay*/) const {}
    // The path's record: its state, and what a kind of path adds.
    virtual bool Serialize(ArchiveStream& stream);
    virtual void ComputeLength() = 0;
    virtual const Route* GetRoute() const = 0;

    void AddRef() { ++m_iRefCount; }
    // Gives the path back to the pool when this was the last reference.
    static bool Release(Path* path);
    void SetFlags(uint8_t bits, bool on) { m_uStateFlags = on ? (m_uStateFlags | bits) : (m_uStateFlags & ~bits); }

    bool IsFinished() const { return m_bFinished != 0; }
    bool IsBlocked() const { return (m_uStateFlags & PATH_BLOCKED) != 0; }
    float GetLength() const { return m_fLength; }
    const Vec3& GetCurrentPoint() const { return m_vCurrent; }
    const Vec3& GetLookAheadPoint() const { return m_vLookAhead; }
    const Vec3& GetStartPoint() const { return m_vStart; }
    const Vec3& GetEndPoint() const { return m_vEnd; }
    const Vec3& GetDirection() const { return m_vDirection; }
    float GetDistance() const { return m_fDistance; }
    int32_t GetKind() const { return m_iKind; }
    const BoundingBox& GetBounds() const { return m_Bounds; }
    Waypoint* GetCurrentWaypoint() const { return m_pCurrentWaypoint; }
    int32_t GetRefCount() const { return m_iRefCount; }
    int32_t GetId() const { return m_iId; }
    bool IsLooped() const { return m_bLooped != 0; }
    void SetLooped(bool on) { m_bLooped = on ? 1 : 0; }

    // The program's path counter: the id the next path gets.
    static uint32_t GetCounter();
    static void SetCounter(uint32_t value);

protected:
    Path();
    virtual ~Path() = default;
    bool SerializeBase(ArchiveStream& stream);
    virtual void ReturnToPool() = 0;
    virtual int32_t LegCount() const = 0;
    virtual void Leg(int32_t i, Vec3& next, Vec3& previous) const = 0;

    uint8_t m_bFinished = 0;
    float m_fLength = 0.0f;
    Vec3 m_vCurrent{0.0f, 0.0f, 0.0f};
    Vec3 m_vLookAhead{0.0f, 0.0f, 0.0f};
    Vec3 m_vStart{0.0f, 0.0f, 0.0f};
    Vec3 m_vEnd{0.0f, 0.0f, 0.0f};
    Vec3 m_vDirection{0.0f, 0.0f, 0.0f};
    float m_fDistance = 0.0f;
    int32_t m_iKind = 0;
    BoundingBox m_Bounds{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
    Waypoint* m_pCurrentWaypoint = nullptr;
    int32_t m_iRefCount = 1;
    int32_t m_iId = 0;
    uint8_t m_bLooped = 0;
    uint8_t m_uStateFlags = 0;
};

template <typename Test>
void Path::TestSegments(Test&& test)
{
    Vec3 next{}, previous{};
    for (int32_t i = 0; i < LegCount(); ++i) {
        Leg(i, next, previous);
        if (test(next, previous)) {
            m_uStateFlags |= PATH_BLOCKED;
            return;
        }
    }
}

// The path over a route.
class RoutePath final : public Path {
public:
    RoutePath() = default;
    ~RoutePath() override;

    // A path over the route (which it then owns), or null.
    static RoutePath* Make(Route* route);
    // An empty path of the kind, for a load; null for another kind.
    static RoutePath* Create(int32_t kind);

    void Follow(const Vec3& position, const Vec3& heading) override;
    void Start(bool atStart) override;
    void Resume(const Vec3& position, const Vec3& heading) override;
    Waypoint* GetTargetWaypoint() const override;
    int32_t SamplePoints(Vec3* out, int32_t count) const override;
    bool IsOffPath(const Vec3& position) const override;
    void DebugDraw(DebugOverlay* overlay) const override;
    bool Serialize(ArchiveStream& stream) override;
    void ComputeLength() override;
    const Route* GetRoute() const override { return m_pRoute; }
    const PathFollower& GetFollower() const { return m_Follower; }
    uint8_t GetFollowFlags() const { return m_uFollowFlags; }

private:
    void Construct(Route* route);
    bool SerializeFollower(ArchiveStream& stream, int32_t entries);
    void ReturnToPool() override;
    int32_t LegCount() const override;
    void Leg(int32_t i, Vec3& next, Vec3& previous) const override;

    // The piece at the follower's current entry.
    void ControlPoints(const PathFollower& f, Vec3& p0, Vec3& p1, Vec3& p2) const;
    float Step(const PathFollower& f) const;
    float EndParameter(PathFollower& f) const;
    void InitFollower(PathFollower& f) const;
    void Advance(PathFollower& f) const;
    void CurvePoint(PathFollower& f, Vec3& point, Vec3& ahead) const;
    Vec3 CurveTangent(PathFollower& f) const;
    void CheckArrival(const Vec3& position);
    Vec3 ChooseSteeringPoint(const Vec3& position, const Vec3& heading, PathFollower& out);
    PathFollower FindNearestState(const Vec3& position) const;
    const Vec3& PositionAt(int32_t entry) const;

    Route* m_pRoute = nullptr;
    PathFollower m_Follower;
    uint8_t m_uFollowFlags = 0;
};

}  // namespace Vask
