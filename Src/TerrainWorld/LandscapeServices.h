#pragma once
// What the terrain world uses of the landscape of an outdoor level: the
// terrain with its leaves (collision meshes in world space, each with a box
// and flags), the vegetation's collision instances, and the sky objects. The
// landscape implements these; the world owns the objects the level reader
// hands it and releases them when the level goes.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Core/ServiceSlot.h"
#include "WorldPhysics/VegetationPlacement.h"

#include <cstdint>

namespace Vask {

class DecalManagerList;
class IFileStream;
class VegetationInstance;
struct CollisionMesh;
struct CollisionShape;
struct SurfaceMaterial;
struct TerrainLeaf;
struct Matrix;

// Flags of a terrain leaf.
constexpr uint32_t TERRAIN_LEAF_VISIBLE = 0x1;

// A terrain leaf a segment crosses, with the squared distance from the
// segment's start that ranks it among the ray candidates.
struct TerrainSegmentLeaf {
    TerrainLeaf* leaf;
    float distanceSq;
};

class Terrain {
public:
    virtual ~Terrain() = default;
    // The leaves whose boxes overlap the box, each once, at most max.
    virtual int32_t CollectLeavesInBox(const BoundingBox& box, int32_t max, TerrainLeaf** out) = 0;
    // The leaves whose boxes the segment crosses, at most max.
    virtual int32_t CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentLeaf* out,
                                           int32_t max) = 0;
    virtual CollisionMesh* GetLeafCollision(TerrainLeaf* leaf) = 0;
    virtual uint32_t GetLeafFlags(const TerrainLeaf* leaf) const = 0;
    virtual const BoundingBox& GetLeafBox(const TerrainLeaf* leaf) const = 0;
    // The surface of a triangle of a leaf's collision mesh, by its material
    // byte; null when none.
    virtual SurfaceMaterial* GetLeafSurface(const CollisionMesh* mesh, int32_t triangle) = 0;
    // The decal managers of a leaf; null when the leaf keeps no decals.
    virtual DecalManagerList* GetLeafDecals(TerrainLeaf* /*leaf*/) { return nullptr; }
};

class Vegetation {
public:
    virtual ~Vegetation() = default;
    // The collision instances whose cells overlap the box, each once.
    virtual int32_t CollectInBox(const BoundingBox& box, VegetationInstance** out, int32_t max) = 0;
    // Where the instance's collision shape goes; false when it has none.
    virtual bool PlaceInstance(VegetationInstance* instance, VegetationPlacement& out) = 0;
    // The instance's world box and position (the ray tests rank and skip
    // instances by them).
    virtual const BoundingBox& GetInstanceBox(const VegetationInstance* instance) const = 0;
    virtual Vec3 GetInstancePosition(const VegetationInstance* instance) const = 0;
    // The surface of a triangle of the instance's mesh, through the material
    // list of its type's model; null when none.
    virtual SurfaceMaterial* GetInstanceSurface(const VegetationInstance* instance, int32_t triangle) = 0;
    // Every instance's query mark to 0, the stamp back to 1.
    virtual void ResetStamps() = 0;
};

// The sky box and the sky object: their textures, buffers and arrays go with
// Release, then the world deletes them.
class SkyObject {
public:
    virtual ~SkyObject() = default;
    virtual void Release() = 0;
};

// A further landscape object of the level (owned, deleted through its
// destructor).
class LandscapeObject {
public:
    virtual ~LandscapeObject() = default;
};

// A water surface that a brush of the level owns. The landscape makes the
// sectors; the world lists them and hands each one back when its brush goes.
class WaterSector {
public:
    virtual ~WaterSector() = default;
    // Reads the record of a brush's water sub-chunk; false (logged) when it
    // is not a record the landscape reads.
    virtual bool Load(IFileStream* stream) = 0;
};

// The landscape installs its source in g_WaterSectorSource; the do-nothing
// one has no sectors, so the level's water sub-chunks are skipped with a
// warning.
class WaterSectorSource {
public:
    virtual ~WaterSectorSource() = default;
    // A fresh sector, null when none can be had.
    virtual WaterSector* Take() { return nullptr; }
    virtual void Return(WaterSector* /*sector*/) {}
};

inline constinit ServiceSlot<WaterSectorSource> g_WaterSectorSource;

}  // namespace Vask
