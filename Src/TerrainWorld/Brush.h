#pragma once
// A brush: one placed model of a level (walls, furniture, props, doors, fog
// volumes, water). The world keeps the level's static brushes in one array
// and the brushes made at run time (explosion parts) one by one; each lies in
// one room (and, spanning a portal, in the room beyond) or in the world's
// quad tree, with an optional shadow record, listeners that follow it, an
// animation and a rigid body.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Physics/PhysicsMaterials.h"
#include "Physics/PhysicsObject.h"
#include "TerrainWorld/VisArea.h"
#include "TerrainWorld/WorldPhysics.h"
#include "World/QuadTree.h"

#include <cstdint>

namespace Vask {

class Brush;
class EventListener;
class ExplosionObjectDef;
struct CollisionMesh;
struct ShadowData;

// Brush flags (Brush::m_dwFlags).
constexpr uint32_t BRUSH_NO_AREA = 0x2;               // never in a room, always in the quad tree
constexpr uint32_t BRUSH_CULL_DISTANCE = 0x20;
constexpr uint32_t BRUSH_BOUNDED_SHADOW = 0x100;      // shadow box kept, shadow entry in the tree
constexpr uint32_t BRUSH_DISTANCE_FADE = 0x200;
constexpr uint32_t BRUSH_SHADOW_RECORD = 0x400;
constexpr uint32_t BRUSH_SIMPLE_COLLISION = 0x2000;
constexpr uint32_t BRUSH_SHADOW_VOLUMES = 0x8000;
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

// A rigid body of a brush. It belongs to no node: the world lists it in its
// body list through its own link.
class BrushPhysicsObject : public PhysicsObject {
public:
    BrushPhysicsObject() { m_Link.m_pOwner = this; }

    WorldBodyLink m_Link;
    Brush* m_pBrush = nullptr;
    uint32_t m_dwMarks = 0;      // BRUSH_BODY_* of the physics step
    int32_t m_nSleepPasses = 0;  // disabled passes in a row
};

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
    uint16_t* m_pOwnedTracks = nullptr;
    uint16_t* m_pTracks = m_awInlineTracks;
};

// A collision shape of a brush: a mesh placed at one of the model's nodes.
struct BrushShape {
    CollisionMesh* mesh = nullptr;
    const Matrix* world = nullptr;
    const Matrix* inverse = nullptr;
};

class Brush {
public:
    Brush();
    ~Brush();
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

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

    GrowArray<EventListener*>* m_pListeners = nullptr;  // owned; null when none
    int32_t m_iTag = -1;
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
    BoundingBox* m_pOccluderBoxes = nullptr;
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
    ExplosionObjectDef* m_pExplosion = nullptr;
    BrushPhysicsObject* m_pPhysics = nullptr;
    const ModelExParameters* m_pModelParams = nullptr;
    Vec3 m_vBodyOffset{0.0f, 0.0f, 0.0f};
    int32_t m_iDamage = 0;
    int32_t m_iExplosionPart = -1;
    int32_t m_iId = 0;
    int32_t m_iPortalLink = -11;  // binds the portal of that blocker identifier
    uint16_t m_wStateWord = 0;    // bit 0x1: a portal walk passed the portal it blocks
    void* m_pWaterSector = nullptr;
    uint32_t m_dwBrushMark = 0;  // the world's brush stamp
    StaticPhysicsRef m_StaticRef{};
    float m_fDensity = 0.0f;
    BrushAnimation* m_pAnimation = nullptr;
};

// The axis-aligned box of a box under a matrix: both corners start at the
// transformed minimum, then each term of the 3 x 3 part times the extent
// goes to the maximum when positive, else to the minimum.
void TransformBox(const BoundingBox& box, const Matrix& m, BoundingBox& out);

}  // namespace Vask
