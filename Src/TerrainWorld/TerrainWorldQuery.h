#pragma once
// The terrain world's spatial query service: the WorldQuery of a level. It
// owns no world data; it reads the world's quad tree, rooms, portals and
// node records and keeps only fixed scratch storage: the quad-tree results,
// the ring queue of the portal searches and the exits they find.
#include "Collision/RayCollider.h"
#include "Core/Containers.h"
#include "TerrainWorld/LandscapeServices.h"
#include "World/QuadTree.h"
#include "World/WorldQuery.h"

#include <cstdint>

namespace Vask {

class Brush;
class ModelInstance;
class Skin;
class TerrainWorld;
class VisArea;
struct CollisionMesh;

// Kinds of ray candidates.
constexpr int32_t RAY_CANDIDATE_TERRAIN = 1;
constexpr int32_t RAY_CANDIDATE_ENTRY = 2;  // a brush's or a registered node's quad-tree entry
constexpr int32_t RAY_CANDIDATE_VEGETATION = 4;

// Something a ray may meet, with the squared distance from the ray's origin
// that orders the tests.
struct RayCandidate {
    void* object;
    int32_t kind;
    float key;
};

// The segment of a ray test: origin + direction x length, and for the box
// tests its midpoint and half vector.
struct RaySegment {
    RaySegment(const Vec3& origin, const Vec3& direction, float length);
    // The separating-axis test of the segment against an axis-aligned box;
    // touching counts as crossing.
    bool Crosses(const BoundingBox& box) const;
    // The box around the segment.
    BoundingBox Bounds() const;

    Vec3 origin;
    Vec3 direction;
    float length;
    Vec3 end;
    Vec3 mid;
    Vec3 half;
    Vec3 absHalf;
};

// Whether the texel under texture coordinates (s, t) of an A8R8G8B8 pixel
// array keeps a ray hit: its alpha above 0x40. Coordinates outside [0, 1]
// wrap; a coordinate of exactly 1 reads the last column (row).
bool AlphaKeepsHit(const uint8_t* pixels, int32_t width, int32_t height, float s, float t);

// The ray collider's hit filter of the alpha test; user is the skin whose
// materials the mesh's faces use.
bool AlphaTestRayHit(const CollisionMesh* mesh, const RayHit* hit, void* user);

// The surface of a triangle: through the skin's materials for a mesh built
// from a model's render mesh, else the mesh's own surface table.
SurfaceMaterial* GetTriangleSurface(const CollisionMesh* mesh, int32_t triangle, const Skin* skin);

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
    RayCandidate m_aCandidates[MAX_CANDIDATES] = {};
    TerrainSegmentLeaf m_aLeaves[MAX_CANDIDATES] = {};
    VegetationInstance* m_apVegetation[MAX_CANDIDATES] = {};

private:
    // What the broad phase of a ray query gathers.
    struct RayGather {
        uint32_t mask;
        bool objects;  // the quad tree outdoors and the rooms' contents
    };
    // How a brush or a model is tested: which collision level, and the
    // nodes whose hits take the alpha test.
    struct RayLevel {
        int32_t level;
        uint32_t alphaNodes;
    };
    // The nearest hit of the narrow phase so far.
    struct BestHit;

    // The end of both sweeps: the rooms' dynamic brushes and nodes, the
    // portal test, the triangles and the collider's sweep.
    bool SweepTriangles(const BoundingBox& box, const Vec3& start, const Vec3& end, uint32_t mask, Vec3* out);
    // The broad phase: rooms, candidates, sorted.
    void GatherRayCandidates(const RaySegment& seg, const RayGather& gather, bool outdoors);
    // Empties the lists and walks the rooms from the one holding the
    // origin; true when the segment is outdoors (no room holds the origin,
    // or it leaves through an exit).
    bool ListAreasFromOrigin(const RaySegment& seg);
    void CollectAreasOnSegment(VisArea* area, const RaySegment& seg, bool& outdoors);
    void CollectOutdoorCandidates(const RaySegment& seg, uint32_t mask);
    void AppendTerrainLeaves(const RaySegment& seg);
    void AppendVegetation(const RaySegment& seg);
    void AppendAreaContents(const RaySegment& seg, uint32_t mask, bool outdoors);
    bool AppendCandidate(void* object, int32_t kind, float key);
    void ClearVisitedAreas();
    // The nearest hit over the gathered candidates.
    bool RankHits(const RaySegment& seg, WorldRayHit* hit, bool horizontalOnly);
    // The first blocking candidate.
    bool FindBlocker(const RaySegment& seg, bool firstLevelOnly, SurfaceMaterial** surfaceOut, Vec3* pointOut,
                     bool (*passes)(SurfaceMaterial*));
    bool SkipsBrush(const Brush* brush) const;
    // The nearest hit on the model's meshes of the level; the vertical
    // weight (0 or 1) says whether the height difference counts.
    bool TestModelMeshes(const RaySegment& seg, ModelInstance* instance, const Matrix* inverses, RayLevel level,
                         bool enabledOnly, const Skin* skin, BestHit& best, float verticalWeight);
    bool BlockedByModel(const RaySegment& seg, ModelInstance* instance, const Matrix* inverses, RayLevel level,
                        bool enabledOnly, const Skin* skin, SurfaceMaterial** surfaceOut, Vec3* pointOut,
                        bool (*passes)(SurfaceMaterial*));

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
    // Queues the rooms beyond the portals of the record's room that the
    // reach box touches and the pass function lets through, each room once
    // per search stamp; with collectExits the exits it lets through go to
    // m_aExits.
    void PassPortals(const QueueRecord& record, const BoundingBox& reach, PortalPassFunc pass, uint32_t stamp,
                     bool collectExits);
    // Runs the ring queue of a portal search; exits are collected when asked.
    // Returns the new count; max when the output filled up.
    int32_t RunPortalSearch(uint32_t mask, PortalPassFunc pass, Node** out, int32_t count, int32_t max,
                            float radius, float* distances, bool collectExits);
};

}  // namespace Vask
