#pragma once
// The terrain world's spatial query service: the WorldQuery of a level. It
// owns no world data; it reads the world's quad tree, rooms, portals and
// node records and keeps only fixed scratch storage: the quad-tree results,
// the ring queue of the portal searches and the exits they find.
#include "Core/Containers.h"
#include "World/QuadTree.h"
#include "World/WorldQuery.h"

#include <cstdint>

namespace Vask {

class TerrainWorld;
class VisArea;

class TerrainWorldQuery : public WorldQuery {
public:
    static constexpr int32_t MAX_ENTRIES = 256;
    static constexpr int32_t MAX_AREAS = 48;
    static constexpr int32_t MAX_CANDIDATES = 256;
    static constexpr int32_t QUEUE_SIZE = 255;

    struct QueueRecord {
        VisArea* area;
        float remaining;
        const Vec3* point;
    };
    struct Exit {
        float remaining;
        const Vec3* point;
    };

    TerrainWorldQuery();
    ~TerrainWorldQuery() override = default;
    TerrainWorldQuery(const TerrainWorldQuery&) = delete;
    TerrainWorldQuery& operator=(const TerrainWorldQuery&) = delete;

    bool SweepEllipsoid(const Vec3* radii, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                        intptr_t unused) override;
    bool SweepSphere(float radius, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                     NodeFilter* filter) override;
    int32_t ObjectsInBox(const BoundingBox* box, Node** out, int32_t max, int32_t mask, Node* ignore,
                         bool plainNodes) override;
    int32_t ObjectIdsInBox(const BoundingBox* box, void** out, int32_t max, int32_t mask) override;
    int32_t ObjectsInSphere(const Vec3* centre, float radius, Node** out, int32_t max, int32_t mask,
                            PortalPassFunc pass, Node* ignore, float* distances) override;
    float PathDistance(const Vec3* from, const Vec3* to, float maxDistance, PortalPassFunc pass, VisArea* fromArea,
                       VisArea* toArea) override;
    bool RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t mask, WorldRayHit* hit) override;
    bool RayTestFromArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask, WorldRayHit* hit,
                         VisArea* start, VisArea* seed) override;
    bool TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t mask, bool firstLevelOnly,
                  SurfaceMaterial** surfaceOut, Vec3* pointOut, bool (*passes)(SurfaceMaterial*)) override;
    bool TraceRayToArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask, bool firstLevelOnly,
                        SurfaceMaterial** surfaceOut, Vec3* pointOut, bool (*passes)(SurfaceMaterial*),
                        VisArea* start, VisArea* target) override;

    // The room a query starts from: NoVisArea() gives none, another
    // non-null area is taken as it is, null looks up the room that holds
    // the point (none when no room does).
    VisArea* ResolveArea(const Vec3& point, VisArea* area);

    int32_t GetQueueCount() const { return m_nQueueCount; }

    TerrainWorld* m_opWorld = nullptr;
    QuadTreeObject* m_apEntries[MAX_ENTRIES] = {};
    VisArea* m_apAreas[MAX_AREAS] = {};
    int32_t m_nAreas = 0;
    int32_t m_nCandidates = 0;
    bool m_bPortalTest = false;
    bool m_bCrossedPortal = false;
    bool m_bSkipFlaggedBrushes = false;
    QueueRecord m_aQueue[QUEUE_SIZE] = {};
    int32_t m_nQueueHead = 0;
    int32_t m_nQueueCount = 0;
    GrowArray<Exit> m_aExits{32};

private:
    // The world's quad tree for a search of at most max results (clamped to
    // the scratch list); null, and no search, without a tree or room.
    QuadTree* SearchTree(int32_t& max) const;
    // False (nothing queued) when the ring is full.
    bool Enqueue(VisArea* area, float remaining, const Vec3* point);
    QueueRecord Dequeue();
    // The nodes of the room's node chain that the mask and the box select,
    // written from count on, at most max; their travel distances when asked.
    // Returns the new count.
    int32_t TakeAreaNodes(VisArea* area, const BoundingBox& box, uint32_t mask, Node** out, int32_t count,
                          int32_t max, const Vec3* from, float extra, float* distances);
    // Runs the ring queue of a portal search; exits are collected when asked.
    // Returns the new count; max when the output filled up.
    int32_t RunPortalSearch(uint32_t mask, PortalPassFunc pass, Node** out, int32_t count, int32_t max,
                            float radius, float* distances, bool collectExits);
};

}  // namespace Vask
