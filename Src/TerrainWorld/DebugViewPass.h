#pragma once
// The world's debug views: what the frame render gathered, drawn over the
// main view under the d_ console variables (boxes, skeletons, collision
// shapes and meshes, occluders, rooms, portals, the terrain's nodes, the
// shadows' casters, lights and projectors, the physics bodies, the sun's
// shadow texture), and the statistics line's counters. The pass keeps the
// physics view's lines of the last main view; it reads the world and the
// other passes' casters and lights through DebugViewHost.
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/DebugOverlay.h"

#include <cstdint>

namespace Vask {

class Brush;
class Camera;
class Portal;
class RenderServer;
class RenderTarget;
class Terrain;
class WorldPhysics;
struct Light;
struct ProjectorPlacement;
struct ShadowData;
struct VisibilityFrame;

extern ConVar d_view_static_physics;
extern ConVar d_view_simple_ode;
extern ConVar d_view_actors_physics;
extern ConVar d_view_physics;
extern ConVar d_view_bbox;
extern ConVar d_showsm;
extern ConVar d_showlights;
extern ConVar d_view_cshape;
extern ConVar d_view_ragdoll;
extern ConVar d_view_collision;
extern ConVar d_view_occluders;
extern ConVar d_debugshadows;
extern ConVar d_view_bsp;
extern ConVar d_view_portals;
extern ConVar d_view_land_bbox;

// What the debug views read of the world: what the visibility passes
// found, the level's lights, portals and terrain, the projector list, the
// physics worlds, and of the other passes the sun's and the projected
// shadows' casters, the shadow lights in view and the sun's shadow texture.
class DebugViewHost {
public:
    virtual const VisibilityFrame& Visibility() = 0;
    virtual GrowArray<Light*>& LevelLights() = 0;
    virtual Portal* PortalAt(int32_t index) = 0;
    virtual Terrain* LevelTerrain() = 0;
    // Whether the projector is in the world's projector list.
    virtual bool HoldsProjector(const ProjectorPlacement* projector) const = 0;
    virtual WorldPhysics& GetPhysics() = 0;
    virtual const GrowArray<Brush*>& SunShadowCasters() = 0;
    virtual const GrowArray<ShadowData*>& ProjectedShadowCasters() = 0;
    virtual const GrowArray<Light*>& FrameShadowLights() = 0;
    // The target that holds the sun's shadow texture of the main view
    // until the post chain; null for none.
    virtual RenderTarget* SunShadowTexture() = 0;

protected:
    ~DebugViewHost() = default;
};

class DebugViewPass {
public:
    explicit DebugViewPass(DebugViewHost* host) : m_pHost(host) {}
    DebugViewPass(const DebugViewPass&) = delete;
    DebugViewPass& operator=(const DebugViewPass&) = delete;

    // The views switched on, over the main view; the statistics line's
    // counters.
    void DrawDebugViews(Camera* camera);
    // The debug states and the camera's matrices, set once per frame (the
    // world transform at every call).
    void BeginDebugDraw(Camera* camera, bool& begun);
    // The sun's shadow texture in the top-right corner of the screen.
    void ShowSunShadowTexture();
    // The physics view: under d_view_static_physics the node bodies' mass
    // and speeds as overlay lines and the brush bodies' boxes and shapes,
    // under d_view_simple_ode the brush bodies' shapes and their off-centre
    // masses, under d_view_actors_physics each actor body's virtual spring
    // (its visual offset): lines, the pull's arrow and the spring's point.
    // Its switches are on by default: the main view draws it only while
    // d_view_physics is on, its lines going to m_DebugText.
    void DrawPhysicsDebug(RenderServer* server, DebugOverlay& overlay);

    DebugViewHost* m_pHost;
    // The physics view's lines of the last main view.
    DebugOverlay m_DebugText;
};

}  // namespace Vask
