#pragma once
// What the world's own effects (broken glass, rain, snow) use of the terrain
// world, the level's one World: its spatial query service (the ray tests and
// the option word of WorldQuery) and the cover test and weather list of the
// terrain world. The terrain world implements TerrainWorldServices beside
// the World base and hands itself to the effects it makes; WorldQuery is its
// query service, of which only the operations used here are declared.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Brush;
class Node;
class NodeFilter;
class WeatherEffect;
struct SurfaceMaterial;

// Category mask of the level geometry (terrain, brushes, vegetation).
constexpr int32_t QUERY_MASK_LEVEL = 0x1;

// Bits of WorldQuery::m_dwOptions; callers clear bits around a query and put
// the old word back after it.
constexpr uint32_t QUERY_OPTION_PHYSICS_BRUSHES = 0x4;  // TraceRay tests brushes with a physics object
constexpr uint32_t QUERY_OPTION_HORIZONTAL_RANKING = 0x8;  // RayTest ranks hits horizontally
constexpr uint32_t QUERY_OPTION_GATHER_OBJECTS = 0x40;     // RayTest gathers objects, not only terrain

// The nearest hit of a RayTest.
struct RayHit {
    Vec3 position;                       // the hit point
    Vec3* normal = nullptr;              // in: where to write the hit normal, or null
    SurfaceMaterial* surface = nullptr;  // surface of the hit triangle
    int32_t part = 0;
    Node* node = nullptr;                // the node hit; null for level geometry
    Brush* brush = nullptr;
    uint32_t brushFlags = 0;
};

class WorldQuery {
public:
    virtual ~WorldQuery() = default;
    // The nearest hit on the segment from origin along the unit direction
    // over length, among the objects of the category mask.
    virtual bool RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t mask, RayHit* hit) = 0;
    // Moves a sphere of the radius from start towards end: true when it can
    // move, *out then being end or the point where it stops short of the
    // first triangle in its way; false when it cannot move at all or the
    // filter vetoes a node. mask is the category mask of the gathering.
    virtual bool SweepSphere(float radius, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                             NodeFilter* filter) = 0;
    // True when the segment is blocked; surfaceOut, pointOut and passes may
    // be null.
    virtual bool TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t mask, bool firstLevelOnly,
                          SurfaceMaterial** surfaceOut, Vec3* pointOut, bool (*passes)(SurfaceMaterial*)) = 0;

    uint32_t m_dwOptions = 0xFFFFFFFF;
};

class TerrainWorldServices {
public:
    virtual ~TerrainWorldServices() = default;
    // The world's spatial query service (World slot 68).
    virtual WorldQuery* GetWorldQuery() = 0;
    // Whether an object of size level 3 of the world's quad tree (a room)
    // overlaps the box.
    virtual bool IsBoxCovered(const BoundingBox* box) = 0;
    // Unlinks a weather effect from the world's weather list and destroys it.
    virtual void RemoveWeather(WeatherEffect* weather) = 0;
};

}  // namespace Vask
