#pragma once
// The spatial query service of a level's world (World::GetWorldQuery): which
// objects lie in a box or within reach through the rooms' portals, how far a
// sound travels, what a ray or a moving body meets. The terrain world embeds
// the one implementation; every other subsystem asks through this interface.
//
// The operations share the service's scratch storage and the world's stamps:
// one call finishes before the next begins, and nothing handed to a call
// (a pass function, a filter) may call back into the service.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Brush;
class Node;
class NodeFilter;
class VisArea;
struct SurfaceMaterial;

// Category masks of registered nodes: a query sees a node when the node's
// mask shares a bit with the query's.
constexpr int32_t QUERY_MASK_LEVEL = 0x1;  // level geometry (terrain, brushes, vegetation)
constexpr int32_t QUERY_MASK_ACTORS = 0x2;
constexpr int32_t QUERY_MASK_WEAPONS = 0x4;
constexpr int32_t QUERY_MASK_MAGAZINES = 0x8;
constexpr int32_t QUERY_MASK_CONTAINERS = 0x10;
constexpr int32_t QUERY_MASK_EQUIPMENT = 0x20;
constexpr int32_t QUERY_MASK_DOORS = 0x100;
constexpr int32_t QUERY_MASK_WIRE_CUTS = 0x200;
constexpr int32_t QUERY_MASK_ANCHORS = 0x400;
constexpr int32_t QUERY_MASK_VEHICLES = 0x800;

// Bits of WorldQuery::m_dwOptions; callers clear bits around a query and put
// the old word back after it.
constexpr uint32_t QUERY_OPTION_PHYSICS_BRUSHES = 0x4;     // TraceRay tests brushes with a physics object
constexpr uint32_t QUERY_OPTION_HORIZONTAL_RANKING = 0x8;  // RayTest ranks hits horizontally
constexpr uint32_t QUERY_OPTION_REACHED_ROOMS = 0x20;      // ObjectsInBox: rooms off the centre only via portals
constexpr uint32_t QUERY_OPTION_OBJECTS = 0x40;            // ray tests gather objects

// The nearest hit of a ray test.
struct WorldRayHit {
    Vec3 position;                       // the hit point
    Vec3* normal = nullptr;              // in: where to write the hit normal, or null
    SurfaceMaterial* surface = nullptr;  // surface of the hit triangle
    int32_t part = 0;
    Node* node = nullptr;                // the node hit; null for level geometry
    Brush* brush = nullptr;
    uint32_t brushFlags = 0;
};

// How far a search through the rooms may still go past a portal. point is
// where the search stands, portalPoint the portal's reference point; closed
// is true for a portal that is not open. remaining holds the distance left
// on entry and, on a true return, the distance left beyond the portal. A
// false return stops the search at that portal.
using PortalPassFunc = bool (*)(const Vec3* point, const Vec3* portalPoint, bool closed, float* remaining);

// The area argument of the queries that means "no room": the point is
// outdoors, or there is no room to start from. Null asks the query to look
// the room up.
inline VisArea* NoVisArea()
{
    return reinterpret_cast<VisArea*>(static_cast<intptr_t>(-1));
}

class WorldQuery {
public:
    // Moves an axis-aligned ellipsoid of the radii from start towards end;
    // false when it cannot move at all. The last argument is not read.
    virtual bool SweepEllipsoid(const Vec3* radii, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                                intptr_t unused) = 0;
    // Moves a sphere; false when it cannot move or the filter vetoes a node.
    virtual bool SweepSphere(float radius, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                             NodeFilter* filter) = 0;
    // The registered nodes of the mask whose boxes overlap the box, through
    // the rooms the box reaches; with plainNodes also plain nodes and area
    // triggers. Brushes are never returned; ignore is left out.
    virtual int32_t ObjectsInBox(const BoundingBox* box, Node** out, int32_t max, int32_t mask, Node* ignore,
                                 bool plainNodes) = 0;
    // The owners of the plain-node and trigger entries of the mask in the box.
    virtual int32_t ObjectIdsInBox(const BoundingBox* box, void** out, int32_t max, int32_t mask) = 0;
    // The nodes of the mask within reach of the centre through the portals
    // that pass lets through; distances (may be null) gets each one's travel
    // distance.
    virtual int32_t ObjectsInSphere(const Vec3* centre, float radius, Node** out, int32_t max, int32_t mask,
                                    PortalPassFunc pass, Node* ignore, float* distances) = 0;
    // How far something travels from one point to the other, never above
    // maxDistance. An area argument of -1 means outdoors, null looks it up.
    virtual float PathDistance(const Vec3* from, const Vec3* to, float maxDistance, PortalPassFunc pass,
                               VisArea* fromArea, VisArea* toArea) = 0;
    // The nearest hit on the segment from origin along the unit direction
    // over length, among the objects of the category mask.
    virtual bool RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                         WorldRayHit* hit) = 0;
    virtual bool RayTestFromArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                 WorldRayHit* hit, VisArea* start, VisArea* seed) = 0;
    // True when the segment is blocked; surfaceOut, pointOut and passes may
    // be null.
    virtual bool TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t mask, bool firstLevelOnly,
                          SurfaceMaterial** surfaceOut, Vec3* pointOut, bool (*passes)(SurfaceMaterial*)) = 0;
    virtual bool TraceRayToArea(const Vec3* origin, const Vec3* direction, float length, int32_t mask,
                                bool firstLevelOnly, SurfaceMaterial** surfaceOut, Vec3* pointOut,
                                bool (*passes)(SurfaceMaterial*), VisArea* start, VisArea* target) = 0;
    virtual ~WorldQuery() = default;

    uint32_t m_dwOptions = 0xFFFFFFFF;
};

}  // namespace Vask
