#pragma once
// What the terrain world uses of the landscape of an outdoor level: the
// terrain with its leaves (collision meshes in world space, each with a box
// and flags) and its drawing, the vegetation's collision instances, and the
// sky objects. The landscape implements these and installs their creators;
// the world makes the terrain and the sky box while it reads its properties,
// owns them and releases them when the level goes.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Core/ServiceSlot.h"
#include "RenderSystem/RefObject.h"
#include "WorldPhysics/VegetationPlacement.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Camera;
class DecalManagerList;
class DrawsClippedToNothing;
class IFileStream;
class OcclusionCuller;
class RenderManager;
class RenderServer;
struct RenderParams;
class Texture;
class VegetationInstance;
struct CollisionMesh;
struct CollisionShape;
struct QuadTreeLeafMesh;
struct SurfaceMaterial;
struct TerrainLeaf;
struct Matrix;
struct VScriptNode;

// Flags of a terrain leaf.
constexpr uint32_t TERRAIN_LEAF_VISIBLE = 0x1;

// The terrain's drivers: the shader driver and the fixed-function driver.
constexpr int32_t TERRAIN_DRIVER_SHADER = 0;
constexpr int32_t TERRAIN_DRIVER_FFP = 1;
// Load's vertex format argument when the mesh's own format is taken.
constexpr int32_t TERRAIN_NO_FORMAT_OVERRIDE = 0x7FFFFFFF;

// The inputs of the terrain's shaders (SetShaderInput). The shadow maps and
// the two matrices are cleared after every main draw.
enum TerrainShaderInput : int32_t {
    TERRAIN_INPUT_SHADOW_MAP_1 = 0,     // Texture*, the "shadowMap1" slot
    TERRAIN_INPUT_SHADOW_MAP_2 = 1,     // Texture*, the "shadowMap2" slot
    TERRAIN_INPUT_PROJECTION = 2,       // const Matrix*, 4 vertex registers
    TERRAIN_INPUT_PROJECTION_2 = 3,     // const Matrix*, 4 vertex registers
    TERRAIN_INPUT_VS_COUNT = 4,         // const int32_t*, registers of the global vertex constants
    TERRAIN_INPUT_PS_COUNT = 5,         // const int32_t*, registers of the global pixel constants
    TERRAIN_INPUT_VS_CONSTANTS = 6,     // const float*, the global vertex constants
    TERRAIN_INPUT_PS_CONSTANTS = 7,     // const float*, the global pixel constants
    TERRAIN_INPUT_AMBIENT = 8,          // const float[4], copied: the ambient colour
    TERRAIN_INPUT_LIGHTMAP = 9,         // Texture*, the lightmap of every terrain material
};

// A leaf the terrain's level-of-detail walk found visible this frame. A
// world pass may give it a condition key of its own (ownKeyFlag 1) with its
// own global vertex constants before the main draw.
struct TerrainVisibleLeaf {
    QuadTreeLeafMesh* record;  // the leaf's mesh at its level of this frame
    TerrainLeaf* leaf;
    uint32_t ownKey;
    int32_t ownKeyFlag;  // -1: none
    int32_t constantCount;
    const float* constants;
};

// What a light pass hands the terrain to draw the leaves it touches: the
// candidate leaves (those carrying the pass's stamp are drawn), the
// condition key, the view x projection (null: the camera's) and the pass's
// global constants.
struct TerrainLeafPass {
    Camera* camera = nullptr;
    TerrainLeaf* const* leaves = nullptr;
    int32_t leafCount = 0;
    int32_t stamp = 0;
    uint32_t key = 0;
    const Matrix* viewProjection = nullptr;
    const float* vsConstants = nullptr;
    int32_t vsCount = 0;
    const float* psConstants = nullptr;
    int32_t psCount = 0;
};

// A terrain leaf a segment crosses, with the squared distance from the
// segment's start that ranks it among the ray candidates.
struct TerrainSegmentLeaf {
    TerrainLeaf* leaf;
    float distanceSq;
};

// The terrain of a level. Shared by reference count with a second world of
// the same level file: Release lets one holder go.
class Terrain : public RefObject {
public:
    // The leaves whose boxes overlap the box, each once, at most max (the
    // tree's leaf nodes; the light passes draw those they touch with
    // DrawLeafPass).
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
    // The decal lists of every leaf emptied without releasing their decals
    // (the world resets its decal bookkeeping), or with their decals released
    // (before saved decals load).
    virtual void ResetDecalLists() {}
    virtual void ReleaseDecals() {}

    // Loading, as the world reads the "Terrain" block of its properties: the
    // block's "Textures" folder and "TerrainSLD" file, with the flags (bit 0
    // static buffers) and a vertex format that replaces the file's
    // (TERRAIN_NO_FORMAT_OVERRIDE: none); then the drivers' shaders.
    virtual bool Load(const VScriptNode* /*block*/, int32_t /*flags*/, int32_t /*formatOverride*/) { return false; }
    virtual void SelectDriver(int32_t /*driver*/) {}
    virtual void SetDriverShader(int32_t /*driver*/, const char* /*shaderName*/) {}

    // The frame's drawing. Per view the terrain pass sets the ranges, the
    // inputs and the condition key, runs SelectLevels with the camera and
    // draws with rebuild; further draws of the same view reuse the lists.
    // A terrain without drawing (a test's) draws nothing.
    virtual void SetFogRange(float /*start*/, float /*end*/) {}
    virtual void SetDetailRange(float /*start*/, float /*end*/) {}
    virtual void SetShaderInput(int32_t /*kind*/, const void* /*value*/) {}
    virtual void SetConditionKey(uint32_t /*key*/, bool /*lightmapped*/) {}
    virtual void SelectLevels(Camera* /*camera*/) {}
    virtual void Draw(Camera* /*camera*/, bool /*rebuild*/) {}
    virtual void DrawWithTechnique(Camera* /*camera*/, int32_t /*techniqueIndex*/, bool /*rebuild*/) {}
    virtual void DrawLeafPass(const TerrainLeafPass& /*pass*/) {}
    // The leaves SelectLevels found, for the world's passes to give their
    // own keys and to collect their decals; and a leaf's pass stamp, which
    // DrawLeafPass compares with the light pass's.
    virtual int32_t GetVisibleLeafCount() const { return 0; }
    virtual TerrainVisibleLeaf* GetVisibleLeaves() { return nullptr; }
    virtual void SetLeafStamp(TerrainLeaf* /*leaf*/, int32_t /*stamp*/) {}
    // Every node's frame stamp back to 0 (the world's frame stamp wrapped).
    virtual void ResetFrameStamps() {}
    // The debug view of the terrain's node boxes, in the colour.
    virtual void DrawNodeBoxes(uint32_t /*colour*/) {}
};

// A volume a box must lie in: outside when all its corners lie behind one
// of the planes (normal and distance, the normal pointing in).
struct ConvexVolume {
    const float (*planes)[4] = nullptr;
    uint16_t planeCount = 0;
};

// The vegetation of a level. Shared by reference count with a second world
// of the same level file: Release lets one holder go.
class Vegetation : public RefObject {
public:
    // The map file; false when it cannot be read.
    virtual bool LoadMap(const char* /*path*/) { return false; }
    // The grid of count x count cells over the quad tree's area, the
    // ground of the terrain (null: none) and the sun's direction (null:
    // none) for the shadow boxes; false when it cannot be built.
    virtual bool Initialize(float /*areaWidth*/, float /*areaLength*/, int32_t /*count*/, Terrain* /*ground*/,
                            const Vec3* /*sunDirection*/)
    {
        return false;
    }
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

    // The frame's drawing. Once per view, before the passes: what the
    // camera sees (the culler and the volumes may be none; main: the
    // opaque objects, alpha: the alpha-sorted ones; skipSkippable: a
    // secondary view leaves out the objects marked so). Then the wind moves
    // on by the frame's time, the main pass draws (with the camera's view x
    // projection when none is given; false when it did not run) and the
    // alpha-sorted objects are blended over the scene.
    virtual void GatherVisible(Camera* /*camera*/, OcclusionCuller* /*culler*/, const ConvexVolume* /*volumes*/,
                               int32_t /*volumeCount*/, bool /*main*/, bool /*alpha*/, bool /*skipSkippable*/)
    {
    }
    virtual void UpdateWind(float /*dt*/) {}
    // The wind's table made now, when it is not yet (else the first
    // update makes it).
    virtual void PrepareWind() {}
    virtual void SetFogRange(float /*start*/, float /*end*/) {}
    virtual bool Draw(Camera* /*camera*/, RenderServer* /*server*/, const Matrix* /*passViewProjection*/)
    {
        return false;
    }
    virtual void DrawAlpha(RenderServer* /*server*/) {}
    // Each alpha-sorted object drawn once through DrawAlpha, wherever it
    // stands (the caller clips the draws to nothing): the load draws it
    // ahead for the driver to build the blended pass's programs. The lists
    // of the last view stay as they were.
    virtual void DrawAlphaAhead(RenderServer* /*server*/) {}
    // An instance of each object drawn through Draw's lists at each of its
    // levels (near, far and in the fade between them), so that every
    // group's technique is drawn with the alpha test off and on as a view
    // draws it (the caller clips the draws to nothing): the load draws it
    // ahead for the driver to build the main pass's programs. The lists of
    // the last view stay as they were.
    virtual void DrawAhead(Camera* /*camera*/, RenderServer* /*server*/) {}
    // The main pass's lists drawn again with the groups' special pass of
    // the slot (their own technique when the effect has none): the depth
    // term of depth of field, slot 6.
    virtual void RedrawForPass(Camera* /*camera*/, int32_t /*slot*/) {}
    // A texture bound to stage 1 while the alpha-sorted objects are drawn,
    // with its value; their groups take the technique of their effect's
    // variant with key 4 when it has one.
    virtual void SetAlphaPassTexture(Texture* /*texture*/, int32_t /*value*/) {}
    // The sun's shadow pass: whether any object in view casts the sun's
    // shadow, and those whose shadow boxes touch the light's box drawn
    // from the light in the colour (false when nothing was drawn).
    virtual bool HasShadowCasters() const { return false; }
    virtual bool DrawShadows(Camera* /*light*/, const BoundingBox* /*lightBox*/, const Matrix* /*lightViewProjection*/,
                             const float* /*colour*/)
    {
        return false;
    }
};

// The sky box and the sky object: their textures, buffers and arrays go with
// Release, then the world deletes them.
class SkyObject {
public:
    virtual ~SkyObject() = default;
    // Reads the object's block; false (logged) when it cannot be built.
    virtual bool Load(const VScriptNode* block) = 0;
    virtual void Release() = 0;
    // Draws around the camera of the view matrix with the alpha (255: the
    // textures' own).
    virtual void Draw(const Matrix& /*view*/, int32_t /*alpha*/) {}
};

// Lets a sky object's resources go, then the object.
struct SkyObjectDeleter {
    void operator()(SkyObject* sky) const
    {
        sky->Release();
        delete sky;
    }
};
using SkyObjectPtr = std::unique_ptr<SkyObject, SkyObjectDeleter>;

// A further landscape object of the level, made from its world properties
// (the water grids of its water script, the grass field of its grass
// file): the world owns it and deletes it with the level. In a main view
// that shows the open ground it puts its models into the world's queues
// after the brushes and model nodes (Submit, with the view's transforms,
// fog and ambient set), and draws itself after the water surfaces (Render).
class LandscapeObject {
public:
    virtual ~LandscapeObject() = default;
    // sunLit: the parameters of a model lit by the sun alone (the manager's
    // lights are the sun's meanwhile).
    virtual void Submit(Camera* /*camera*/, RenderManager& /*manager*/, const RenderParams& /*sunLit*/) {}
    virtual void Render(Camera* /*camera*/, float /*dt*/) {}
    // What Render draws, drawn once as a frame draws it, whatever the
    // camera sees, with every draw clipped to nothing (each target it binds
    // clipped again): the load draws it ahead for the driver to build its
    // programs. What it shows and moves stays as it was.
    virtual void DrawAhead(Camera* /*camera*/, const DrawsClippedToNothing& /*clipped*/) {}
};

// A water surface that a brush of the level owns. The landscape makes the
// sectors; the world lists them and hands each one back when its brush goes.
class WaterSector {
public:
    virtual ~WaterSector() = default;
    // Reads the record of a brush's water sub-chunk; false (logged) when it
    // is not a record the landscape reads.
    virtual bool Load(IFileStream* stream) = 0;

    // What the water pass reads of the surface: its flags (0x1 reflects,
    // 0x2 refracts, 0x4-0x100 what its mirrored view draws, 0x200 Fresnel,
    // 0x1000000 no deformation), its priority among the reflecting
    // surfaces, the far distance of its mirrored view (below 0.001: the
    // world's), how far the mirror plane rises towards a high camera, the
    // scale of the reflection's texture coordinates and the surface colour.
    virtual uint32_t GetFlags() const { return 0; }
    virtual uint8_t GetPriority() const { return 0; }
    virtual float GetFarDistance() const { return 0.0f; }
    virtual float GetRaiseDistance() const { return 0.0f; }
    virtual float GetTextureScale() const { return 0.0f; }
    virtual void GetColour(float /*out*/[4]) const {}
    // The pass moves the surface on by the frame's time: the animated
    // texture's frame and the two scroll channels.
    virtual void Advance(float /*dt*/) {}
    // The frame of the animated texture to show; null without one.
    virtual Texture* GetFrameTexture() const { return nullptr; }
    // The scroll offsets and speeds (offset u, offset v, speed u, speed v).
    virtual void GetScroll(float /*out*/[4]) const {}
    // The technique the pass chose for the frame.
    virtual void SetTechnique(int32_t /*technique*/) {}
    virtual int32_t GetTechnique() const { return 0; }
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

// The makers of a level's terrain and sky box, installed by the application
// at start-up; without them a level's "Terrain" and "Sky" blocks give
// neither (logged as a failure to make them).
using TerrainCreator = Terrain* (*)();
using SkyBoxCreator = SkyObject* (*)();
void SetLandscapeCreators(TerrainCreator terrain, SkyBoxCreator skyBox);
// The maker of a level's vegetation; without it a level's "Vegetation" key
// gives none.
using VegetationCreator = Vegetation* (*)();
void SetVegetationCreator(VegetationCreator vegetation);
Vegetation* CreateVegetation();
// The maker of a level's further landscape object from the world
// properties and the level's terrain (null: none); null (none) without it
// or when the properties ask for none.
using LandscapeObjectCreator = LandscapeObject* (*)(const VScriptNode* properties, Terrain* terrain);
void SetLandscapeObjectCreator(LandscapeObjectCreator creator);
LandscapeObject* CreateLandscapeObject(const VScriptNode* properties, Terrain* terrain);
// A new unloaded terrain or sky box; null without a creator.
Terrain* CreateTerrain();
SkyObject* CreateSkyBox();

}  // namespace Vask
