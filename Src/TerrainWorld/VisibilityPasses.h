#pragma once
// What the world's visibility passes keep for one frame: the view, the
// keys that make each object count once, the visible outer portals with
// their clip planes, the plane stack of the portal walk, and the visible
// lists the frame's draw reads.
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "MeshSystem/Plane.h"
#include "World/OcclusionCuller.h"
#include "World/PlaneClip.h"

#include <cstdint>

namespace Vask {

class Brush;
class Camera;
class Portal;
class VisArea;
struct LevelOccluder;
struct NodeData;
struct ProjectorPlacement;
struct ShadowData;
struct SpriteRecord;
struct TerrainLeaf;

extern ConVar r_lodfactor;
extern ConVar r_occlusion;
extern ConVar r_terrain;

// The view word: -1 for the main view, else a mask of what the view draws.
constexpr int32_t VIEW_MAIN = -1;
constexpr uint32_t VIEW_BRUSHES = 0x1;
constexpr uint32_t VIEW_NODES = 0x2;
constexpr uint32_t VIEW_IN_PORTAL_PLANES = 0x2000000;  // the walk runs inside portal planes

// Brush flags the passes set and read.
constexpr uint32_t BRUSH_CARRIES_OCCLUDERS = 0x1;
constexpr uint32_t BRUSH_FRUSTUM_TESTED = 0x2000000;
constexpr uint32_t BRUSH_CULLED = 0x4000000;
constexpr uint32_t BRUSH_KEEP_OUTSIDE_PORTALS = 0x10000000;  // spared once by the outer-portal cull
constexpr uint32_t BRUSH_SHADOW_CULLED = 0x20000000;
constexpr uint32_t BRUSH_NEVER_BLOCKS = 0x100000;

// Bits of the brush state word.
constexpr uint16_t BRUSH_STATE_PORTAL_PASSED = 0x1;  // a walk passed the portal it blocks
constexpr uint16_t BRUSH_STATE_TEST_ALWAYS = 0x2;
constexpr uint16_t BRUSH_STATE_MAIN_VIEW_ONLY = 0x8;
constexpr uint16_t BRUSH_STATE_SKIP_ALWAYS = 0x20;
constexpr uint16_t BRUSH_STATE_SKIPPABLE = 0x800;

// Flags of the world's node records the passes set.
constexpr uint32_t NODE_DATA_CULLED = 0x1;
constexpr uint32_t NODE_DATA_FRUSTUM_TESTED = 0x40;

// Flags of projectors the passes read and set.
constexpr uint32_t PROJECTOR_NOT_OCCLUDED = 0x1;
constexpr uint32_t PROJECTOR_SKIPPABLE = 0x100;
constexpr uint32_t PROJECTOR_CULLED = 0x20000000;
constexpr uint32_t PROJECTOR_FRUSTUM_TESTED = 0x80000000;

// Occluder state word: a portal it blocks was passed this frame.
constexpr uint16_t OCCLUDER_STATE_PORTAL_PASSED = 0x1;

// Portal flags of the walks.
constexpr uint32_t PORTAL_NO_SECONDARY_PLANES = 0x10;  // secondary views look through it unbounded
constexpr uint32_t PORTAL_SECONDARY_FOLLOW = 0x20;     // secondary views follow it
constexpr uint32_t PORTAL_FAR_PARALLEL = 0x80000000;   // parallel to the reflection, beyond it

constexpr int32_t VIS_MAX_OUTER_PORTALS = 32;
constexpr int32_t VIS_MAX_OUTER_PLANES = 48;
constexpr int32_t VIS_MAX_ROOM_EXITS = 16;
constexpr int32_t VIS_ROOM_CANDIDATES = 96;

// An outer portal seen this frame and its clip planes.
struct OuterPortal {
    Portal* portal = nullptr;
    const Plane* planes = nullptr;
    int32_t planeCount = 0;
};

// The visible lists of a frame.
struct VisibleLists {
    void Reset()
    {
        brushes.Reset();
        nodes.Reset();
        shadows.Reset();
        projectors.Reset();
        occluders.Reset();
        rooms.Reset();
        flares.Reset();
    }

    GrowArray<Brush*> brushes{256};
    GrowArray<NodeData*> nodes{128};
    GrowArray<ShadowData*> shadows{64};  // the first per-frame list: node shadows
    GrowArray<ProjectorPlacement*> projectors{16};
    GrowArray<LevelOccluder*> occluders{16};
    GrowArray<VisArea*> rooms{32};  // rooms seen from outside
    GrowArray<SpriteRecord*> flares{16};
};

// What a frustum owner (a camera or a shadow-casting light of the frame
// render) hands the visibility gatherings.
struct GatherOwner {
    // Flags.
    static constexpr uint32_t NO_WALK = 0x8;
    static constexpr uint32_t TERRAIN_LEAVES = 0x4;

    Camera* frustum = nullptr;
    BoundingBox box{};
    VisArea* area = nullptr;
    uint32_t flags = 0;
    GrowArray<Brush*> brushes{64};
    GrowArray<TerrainLeaf*> leaves{16};
};

// The frame state of the passes.
struct VisibilityFrame {
    int32_t view = VIEW_MAIN;
    Camera* camera = nullptr;
    Vec3 eye{0.0f, 0.0f, 0.0f};
    BoundingBox cameraBox{};
    uint32_t frame = 0;      // raised every frame
    uint32_t objectKey = 0;  // the quad tree's stamp at the frame's start
    uint32_t lightKey = 0;
    VisArea* cameraRoom = nullptr;
    // Secondary views (the view word is not the main view's): the second
    // camera, the room the view is rendered for, and whether the walk still
    // has to pass through it.
    Camera* secondCamera = nullptr;
    VisArea* secondaryRoom = nullptr;
    bool secondaryPending = false;
    // The secondary view's clip plane, when it has one: outside portal
    // planes only portals whose boxes lie wholly behind it are followed.
    const Plane* viewClipPlane = nullptr;
    // While a reflection is rendered: the portal-like record of the mirror
    // (its normal and centre give the reflection plane).
    const Portal* reflection = nullptr;
    bool skip = false;
    uint32_t ignoredOccluder = 0xFFFFFFFFu;

    OuterPortal outer[VIS_MAX_OUTER_PORTALS];
    int32_t outerCount = 0;
    bool outerComplete = true;
    Plane outerPlanes[VIS_MAX_OUTER_PLANES];       // outer portals seen from inside
    Plane outsidePlanes[VIS_MAX_OUTER_PLANES];     // outer portals of rooms seen from outside
    int32_t planeCounter = 0;
    int32_t firstOutdoorBrush = 0;  // visible brushes from here on came from the outdoor query
    int32_t firstOutdoorNode = 0;

    PlaneStack stack{256};
    // The plane sets of the portals the camera's room is seen out through,
    // copied (the stack's sets are reused): the clip volumes that a shadow
    // thrown from another room must reach to be seen. A portal passed
    // without planes leaves the view unbounded.
    GrowArray<Plane> portalPlanes{64};
    GrowArray<int32_t> portalVolumeEnds{16};
    bool portalUnbounded = false;
    VisibleLists visible;
    OcclusionCuller culler;
    // Per visible brush: the first of its occluder volumes and their count.
    GrowArray<int32_t> volumeFirst{256};
    GrowArray<int32_t> volumes{64};
};

}  // namespace Vask
