#pragma once
// A brush: one placed model of a level (walls, furniture, props, doors, fog
// volumes, water). The world keeps the level's static brushes in one array
// and the brushes made at run time (explosion parts) one by one; each lies in
// one room (and, spanning a portal, in the room beyond) or in the world's
// quad tree, with an optional shadow record, listeners that follow it, an
// animation and a rigid body. A brush is first of all a model instance: its
// model, node matrices and skin are the instance's.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "MeshSystem/ModelInstance.h"
#include "Physics/PhysicsMaterials.h"
#include "Physics/PhysicsObject.h"
#include "TerrainWorld/BrushPhysics.h"
#include "TerrainWorld/VisArea.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/QuadTree.h"
#include "WorldPhysics/WorldPhysics.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Brush;
class EventListener;
class ExplosionObjectDef;
struct EnvSample;
class ShadowVolumeInstance;
struct CollisionMesh;
struct ExplosionPart;
struct ShadowData;

// Brush flags (Brush::m_dwFlags).
constexpr uint32_t BRUSH_NO_AREA = 0x2;               // never in a room, always in the quad tree
constexpr uint32_t BRUSH_CULL_DISTANCE = 0x20;
constexpr uint32_t BRUSH_BOUNDED_SHADOW = 0x100;      // shadow box kept, shadow entry in the tree
constexpr uint32_t BRUSH_DISTANCE_FADE = 0x200;
constexpr uint32_t BRUSH_SHADOW_RECORD = 0x400;
constexpr uint32_t BRUSH_SIMPLE_COLLISION = 0x2000;
constexpr uint32_t BRUSH_LIGHTMAP_ONLY = 0x800;       // its lightmap without a further light
constexpr uint32_t BRUSH_SHADOW_VOLUMES = 0x8000;
constexpr uint32_t BRUSH_SHADOWS_NOT_ITSELF = 0x10000;  // its own surfaces stay lit by the lights it shadows
constexpr uint32_t BRUSH_SHADOW_ZFAIL = 0x20000;        // its shadow volumes always closed (z-fail)
constexpr uint32_t BRUSH_NO_SUN = 0x40000;             // not lit by the sun; outside rooms its colour
constexpr uint32_t BRUSH_EXPLODES = 0x80000;
constexpr uint32_t BRUSH_SPANS_PORTAL = 0x400000;
constexpr uint32_t BRUSH_SHADOW_VOLUMES_CURRENT = 0x800000;
constexpr uint32_t BRUSH_RENDER_OUT_OF_DATE = 0x1000000;
constexpr uint32_t BRUSH_VIEW_FADE = 0x40000000;
constexpr uint32_t BRUSH_FOG_VOLUME = 0x80000000;

// Second flag word (Brush::m_wFlags2).
constexpr uint16_t BRUSH2_AREA_BY_POSITION = 0x4;  // the room is looked up at the translation
constexpr uint16_t BRUSH2_REDRAW = 0x10;
constexpr uint16_t BRUSH2_SIMPLE = 0x20;
constexpr uint16_t BRUSH2_STATIC_PHYSICS = 0x40;
constexpr uint16_t BRUSH2_MOVED = 0x80;
constexpr uint16_t BRUSH2_UNPLACED = 0x100;
constexpr uint16_t BRUSH2_NO_DECALS = 0x2000;
constexpr uint16_t BRUSH2_BREAKS = 0x4000;

// The brush's entries in the quad tree.
constexpr int32_t BRUSH_ENTRY_KIND = 0;
constexpr int32_t BRUSH_SHADOW_ENTRY_KIND = 2;

constexpr int32_t BRUSH_MAX_SHAPES = 3;
constexpr int32_t BRUSH_MAX_LIGHTMAPS = 8;
constexpr int32_t BRUSH_MAX_TEXTURES = 8;

// Flags3: the collision is simple (flags 0x2000).
constexpr uint32_t BRUSH3_SIMPLE_COLLISION = 0x2;

// The model options of a replaced model or an explosion part.
constexpr uint32_t BRUSH_MODEL_LOAD_FLAGS = 0x10;

// A running animation of a brush.
struct BrushAnimation {
    static constexpr int32_t INLINE_TRACKS = 12;

    // Flags.
    static constexpr uint32_t PAUSED = 0x1;
    static constexpr uint32_t MANUAL = 0x2;   // the owner applies the pose, not the update
    static constexpr uint32_t HOLD = 0x4;     // stops at the end instead of looping
    static constexpr uint32_t FINISHED = 0x8;

    BrushAnimation() = default;
    ~BrushAnimation() { Free(); }
    BrushAnimation(const BrushAnimation&) = delete;
    BrushAnimation& operator=(const BrushAnimation&) = delete;

    void Reset();
    // time = start; a new range clears FINISHED.
    void SetRange(float start, float end, float speed);
    void SetPaused(bool on) { m_dwFlags = on ? (m_dwFlags | PAUSED) : (m_dwFlags & ~PAUSED); }
    void SetManual(bool on) { m_dwFlags = on ? (m_dwFlags | MANUAL) : (m_dwFlags & ~MANUAL); }
    void SetLooping(bool on) { m_dwFlags = on ? (m_dwFlags & ~HOLD) : (m_dwFlags | HOLD); }
    // Binds the brush (null unbinds): one 16-bit key hint per animation
    // track of its model, inline for up to INLINE_TRACKS.
    void SetBrush(Brush* brush);
    // Moves the time on by speed x dt; past the end a holding animation
    // stops there (FINISHED), a looping one wraps into the range.
    void Advance(float dt);
    void Free();

    BrushAnimation* m_pNext = nullptr;
    BrushAnimation* m_pPrev = nullptr;
    int32_t m_iWord = -1;
    float m_fTime = 0.0f;
    float m_fStart = 0.0f;
    float m_fEnd = 0.0f;
    float m_fSpeed = 0.0f;
    uint32_t m_dwFlags = MANUAL;
    Brush* m_pBrush = nullptr;
    int32_t m_aiKeyCache[2] = {-1, -1};
    uint16_t m_awInlineTracks[INLINE_TRACKS] = {};
    std::unique_ptr<uint16_t[]> m_pOwnedTracks;
    uint16_t* m_pTracks = m_awInlineTracks;
};

// A collision shape of a brush: a mesh placed at one of the model's nodes.
struct BrushShape {
    CollisionMesh* mesh = nullptr;
    const Matrix* world = nullptr;
    const Matrix* inverse = nullptr;
};

class Texture;
class WaterSector;

// A room that holds a brush beyond the brush's own two links: the level file
// can name several. The first two of a brush use the brush's links, the
// others link themselves.
struct BrushAreaProxy {
    AreaLink m_Link;
    int32_t m_iAreaIndex = -1;
};

// The marks of a brush for one frame of the visibility passes.
struct BrushVisMarks {
    uint32_t frame = 0;      // the frame whose per-frame flags the brush holds
    uint32_t roomKey = 0;    // the frame counter when a room list took it
    uint32_t objectKey = 0;  // the object key when a room's member list took it
    uint32_t added = 0;      // the frame that put it into the visible brushes
    bool inFrustum = false;  // the frame's frustum test, once the flag says it ran
    float distance = 0.0f;   // squared distance to the eye times r_lodfactor
};

class Brush : public ModelInstance {
public:
    Brush();
    ~Brush() override;
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

    // Rotation (quaternion) with column c scaled by scale component c, then
    // the position. A scale within 0.0001 of 1 on every axis is no scale.
    void SetTransform(const Vec3& position, const Vec3& scale, const Quaternion& rotation);
    // The whole world matrix (a restored brush).
    void SetMatrix(const Matrix& m);
    // Up to three collision shapes from the model's first collision set
    // (none for a fog volume or without a model); a model with one set gets
    // its material maps and its second set built.
    void BindCollisionShapes();
    // Off: no collision shapes; on: as many as the model's first set has.
    void EnableCollision(bool on);
    // The world boxes of the model's occluders.
    void UpdateOccluders();
    int32_t GetOccluderCount() const;
    // One shadow-volume instance per model node (mode 1: the instances keep
    // extruded vertices of their own). False for a fog volume or without a
    // model.
    bool InitShadowVolumes(int32_t mode);
    void ReleaseShadowVolumes();
    // Every node's instance made current for the light; without extrusion
    // it is (range - half the light's distance to the centre) x the
    // brush's extrusion scale.
    void UpdateShadowVolumes(const Vec3& light, float range, const float* extrusion);
    // Loads another model for the brush, keeping its skin, transform and
    // placement; false (logged) leaves the brush without a model, collision
    // shapes, occluders or shadow volumes.
    bool ReplaceModel(const char* name);
    // Shows an explosion part: its model placed by the part's rotation and
    // position inside the brush's old transform. A part without a model
    // changes nothing (true).
    bool ApplyExplosionPart(const ExplosionPart& part);

    // The rigid body (BrushPhysics.cpp). CreatePhysics builds (or, with one
    // already there, rebuilds) the body from the model's box, the shape kind
    // and the material of the static physics reference; false, changing
    // nothing, without a template. CreatePhysicsFromPart builds a broken-off
    // piece's body from its explosion part. The callers register the body.
    bool CreatePhysics();
    bool CreatePhysicsFromPart(const ExplosionPart& part);
    // Body and shape back to their pools; the caller has taken the body out
    // of the world.
    void ReleasePhysics();
    void AcquirePhysicsObject();
    // The pooled shape of the shape kind (none for an unknown kind).
    void AcquireShape();

    // The world box (centre, radius) of a model box under the world matrix.
    void UpdateBounds(const BoundingBox& modelBox);
    // One inverse per node world matrix: inline for one node, else an array
    // kept while the model stays.
    void InvertNodeMatrices();

    // Inserts the tree entry at size level 0 with the world box.
    bool InsertIntoTree(QuadTree* tree);
    void RemoveFromTree();
    // Tells every listener 'WOMV' (brush, 0).
    void NotifyMoved();
    // Grows the shadow box from the world box along the light's direction of
    // travel down to the shadow depth; moves the shadow entry when it is in a
    // tree.
    void UpdateShadowBounds(const Vec3& direction);
    // With the tree entry in a tree: inserts (removes) the shadow entry.
    void SetShadowInTree(bool on);
    // The box with its centre and radius (half the diagonal).
    void SetWorldBox(const BoundingBox& box);
    // The distance-fade values of a brush of the radius.
    static void ComputeDistanceFade(float radius, float out[2]);

    bool IsInArea() const { return m_AreaLink.m_pArea != nullptr; }
    VisArea* GetArea() const { return m_AreaLink.m_pArea; }

    std::unique_ptr<GrowArray<EventListener*>> m_pListeners;  // null when none
    int32_t m_iTag = -1;  // the level file's save identifier, -1 for none
    QuadTreeObject m_Entry;
    QuadTreeObject m_ShadowEntry;
    BoundingBox m_WorldBox{};
    Matrix m_World;
    Matrix* m_pInverseNodes = &m_InverseMatrix;
    uint32_t m_dwFlags = 0;
    int32_t m_iLightmap = -1;
    uint16_t m_wFlags2 = 0;
    uint8_t m_byState = 0;
    uint32_t m_adwLightmaps[BRUSH_MAX_LIGHTMAPS][2] = {};
    int32_t m_nLightmaps = 0;
    BrushShape m_aShapes[BRUSH_MAX_SHAPES];
    int32_t m_nShapes = 0;
    BoundingBox m_OccluderBox{};                   // the one occluder's box
    std::unique_ptr<BoundingBox[]> m_pOwnedOccluderBoxes;  // two or more occluders
    BoundingBox* m_pOccluderBoxes = nullptr;               // one of the two above
    float m_fRadius = 0.0f;
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    BoundingBox m_ShadowBox{};
    float m_fShadowDepth = 0.0f;
    float m_fDistanceA = 1.0f;
    float m_fCullDistance = 0.0f;
    float m_fViewDistance = 0.0f;
    uint32_t m_dwColour = 0xFF808080;  // also World::SetBrushValue and GetBrushValue
    Vec3 m_vScale{1.0f, 1.0f, 1.0f};
    Matrix m_InverseMatrix;
    std::unique_ptr<Matrix[]> m_pOwnedInverses;  // models of two or more nodes
    int32_t m_iForcedArea = 0;     // from the level file, until the brush is placed
    uint32_t m_dwQueryMark = 0;    // then the world's query stamp
    float m_afFade[2] = {0.0f, 0.0f};
    AreaLink m_AreaLink;
    AreaLink m_PortalAreaLink;
    int16_t m_iFirstProxy = -1;
    int16_t m_nProxies = 0;
    ShadowData* m_pShadow = nullptr;
    float m_fFadeFraction = 1.0f;
    int32_t m_iRenderGroup = -11;
    uint32_t m_dwFlags3 = 0x40;
    Texture* m_apRenderTextures[BRUSH_MAX_TEXTURES] = {};  // the world render's
    int32_t m_nRenderTextures = 0;
    uint32_t m_dwStoredWord = 0;        // kept with the saved state
    float m_aafPlanes[6][4] = {};       // from the level file, kept with the saved state
    std::unique_ptr<ShadowVolumeInstance[]> m_pShadowVolumes;  // one per model node
    float m_fShadowExtrusion = 1.0f;
    int32_t m_nShadowLights = 0;
    ExplosionObjectDef* m_pExplosion = nullptr;
    BrushPhysicsObject* m_pPhysics = nullptr;
    CollisionShape* m_pPhysicsShape = nullptr;  // pooled; the body's shape unless it shows a part
    const ModelExParameters* m_pModelParams = nullptr;
    Vec3 m_vBodyOffset{0.0f, 0.0f, 0.0f};
    int32_t m_iDamage = 0;
    int32_t m_iExplosionPart = -1;
    int32_t m_iId = 0;
    int32_t m_iPortalLink = -11;  // binds the portal of that blocker identifier
    uint16_t m_wStateWord = 0;    // bit 0x1: a portal walk passed the portal it blocks
    WaterSector* m_pWaterSector = nullptr;  // owned by the world's list
    uint32_t m_dwBrushMark = 0;  // the world's brush stamp
    EnvSample* m_pEnvironmentSample = nullptr;
    StaticPhysicsRef m_StaticRef{};
    float m_fDensity = 0.0f;
    BrushAnimation* m_pAnimation = nullptr;
    BrushVisMarks m_VisMarks;
    // The frame render's: the lights, the last drawn frame.
    ObjectLights m_Lights;
    uint32_t m_dwDrawnFrame = 0;

private:
    // Node matrices, world box, centre, radius and inverse node matrices
    // from the world matrix; a new model (newModel) gets a fresh inverse
    // array.
    void Recompute(bool newModel);
    // What a brush holds of its model, dropped before a new one is loaded.
    void DropModelState();
    // The model's first collision set as shape records (none for a fog
    // volume or without a model).
    void PointShapesAtModel();
    // Unloads the model and loads the named one; false without a model.
    bool LoadOtherModel(const char* name);
    // Skins, transform, collision, occluders and tree entry after a model
    // was loaded.
    void AdoptModel(int32_t skin);
};

// The axis-aligned box of a box under a matrix: both corners start at the
// transformed minimum, then each term of the 3 x 3 part times the extent
// goes to the maximum when positive, else to the minimum.
void TransformBox(const BoundingBox& box, const Matrix& m, BoundingBox& out);

}  // namespace Vask
