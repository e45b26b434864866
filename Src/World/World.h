#pragma once
// The world base: the interface through which the level, actors, items,
// physics, sound, effects, AI and rendering reach the world a level plays in,
// and the one piece of state every world keeps for the scene nodes, the
// dirty-node list. The terrain world is its one implementation; worlds are
// made by name through the world server.
//
// Record arguments (visibility areas, lights, brushes, sprites) are pointers
// in which the handle value -1 stands for none (WorldHandle), and, among the
// lights, -3 for the sun.
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class Brush;
class Camera;
class DebugOverlay;
class EventListener;
class ExplosionObjectDef;
class LevelFileListener;
class Portal;
struct ProjectorLight;
class RenderTarget;
class SceneObject;
class StreamReader;
class StreamWriter;
class Trigger;
class VisArea;
class WorldQuery;
class WorldRenderHooks;
struct DecalDesc;

struct GlassPane;
class Texture;

// What CreateEffect makes an effect from: where it plays (spawned effects),
// the node it follows (the weather's centre) and, for broken glass, the part
// of the model with its matrix, texture and colour (ARGB). The glass's
// subdivision count is CreateEffect's argument a.
struct EffectSource {
    const Matrix* transform = nullptr;
    Node* node = nullptr;
    const GlassPane* pane = nullptr;
    Texture* texture = nullptr;
    uint32_t colour = 0xFFFFFFFF;
};

// Registration modes of RegisterEffect: updated every frame, seen or not;
// the keep bit is dropped from the stored mode.
constexpr int32_t EFFECT_MODE_ALWAYS = 1;
constexpr int32_t EFFECT_MODE_KEEP_BIT = 0x10000;
struct Light;
struct LightParams;
struct ProjectorParams;
struct SpriteRecord;

// What World::GetPortalGeometry hands out of a portal: its centre, its
// normal, its value word and its reference point.
struct PortalGeometry {
    Vec3 centre;
    Vec3 normal;
    uint32_t valueK;
    Vec3 point;
};

constexpr intptr_t WORLD_HANDLE_NONE = -1;
constexpr intptr_t WORLD_HANDLE_SUN = -3;

// A record pointer that holds a handle value instead of an address.
template <typename T>
inline T* WorldHandle(intptr_t value)
{
    return reinterpret_cast<T*>(value);
}

// Parts of World::Update.
constexpr uint32_t WORLD_UPDATE_PHYSICS = 0x1;
constexpr uint32_t WORLD_UPDATE_NODES = 0x2;
constexpr uint32_t WORLD_UPDATE_EFFECTS = 0x4;

// Kinds of World::UpdateNode.
constexpr int32_t WORLD_NODE_MASK_CHANGED = 1;
constexpr int32_t WORLD_NODE_TRANSFORM_CHANGED = 2;
constexpr int32_t WORLD_NODE_SHADOW_CHANGED = 256;

class World {
public:
    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Render targets, decal and shadow buffers, shader set, static physics.
    virtual bool Init() { return false; }
    // Releases everything the current level put into the world.
    virtual void Clear() = 0;
    virtual bool LoadLevelFile(const char* /*path*/, LevelFileListener* /*listener*/) { return false; }
    virtual void Render(Camera* camera) = 0;
    // parts: WORLD_UPDATE_PHYSICS steps physics by dt, WORLD_UPDATE_NODES
    // runs the dirty pass, WORLD_UPDATE_EFFECTS advances effects (time) and
    // brush animations (dt).
    virtual void Update(float time, float dt, uint32_t parts) = 0;
    virtual bool Save(StreamWriter* /*stream*/) { return true; }
    virtual bool Load(StreamReader* /*stream*/) { return true; }
    virtual void PostLoad() {}
    virtual void OnLevelLoaded() {}
    virtual void RebaseDecalTimes(float /*now*/) {}
    virtual void Reserved10(intptr_t a, intptr_t b) = 0;
    virtual int32_t Reserved11(intptr_t a) = 0;
    virtual void Reserved12() = 0;
    virtual void SetRenderFlag(int32_t which, bool on) = 0;
    virtual bool GetRenderFlag(int32_t which) = 0;
    virtual int32_t Reserved15(intptr_t a, intptr_t b) = 0;
    virtual void Reserved16(intptr_t a) = 0;
    virtual void SetLightParams(Light* light, const LightParams* params) = 0;
    virtual void GetLightParams(Light* light, LightParams* params) = 0;
    virtual Light* FindLight(int32_t /*id*/) { return WorldHandle<Light>(WORLD_HANDLE_NONE); }
    virtual void SelectLightmap(int32_t key, Brush* brush) = 0;
    virtual ProjectorLight* CreateProjector(const char* description) = 0;
    virtual ProjectorLight* FindProjector(const char* name) = 0;
    virtual void DeleteProjector(ProjectorLight* projector) = 0;
    virtual void SetProjectorParams(ProjectorLight* projector, const ProjectorParams* params) = 0;
    virtual void GetProjectorParams(ProjectorLight* projector, ProjectorParams* params) = 0;
    // Binds the video file (null: none) to the projector and plays it from
    // its start; false when the projector or the file is not there.
    virtual bool PlayProjectorVideo(ProjectorLight* /*projector*/, const char* /*path*/, bool /*loop*/)
    {
        return false;
    }
    virtual void RegisterEffect(SceneObject* /*effect*/, int32_t /*mode*/) {}
    virtual void UnregisterEffect(SceneObject* /*effect*/) {}
    virtual SceneObject* CreateEffect(uint32_t /*kind*/, int32_t /*a*/, int32_t /*b*/, int32_t /*mode*/,
                                      const EffectSource* /*source*/)
    {
        return nullptr;
    }
    virtual SceneObject* FindWeather(uint32_t /*kind*/) { return nullptr; }
    virtual bool RegisterAreaTrigger(Trigger* /*trigger*/) { return false; }
    virtual void UnregisterAreaTrigger(Trigger* /*trigger*/) {}
    virtual int32_t AddRenderBox(int32_t /*kind*/, const BoundingBox* /*box*/) { return -1; }
    virtual void Reserved33(intptr_t /*a*/) {}
    virtual int32_t ProjectDecal(const DecalDesc* /*desc*/, Node* /*target*/) { return -1; }
    virtual void Reserved35(intptr_t /*a*/) {}
    virtual SpriteRecord* AddSprite(const char* /*material*/, const Vec3* /*position*/, uint32_t /*colour*/,
                                    float /*size*/, int32_t /*a*/, int32_t /*b*/)
    {
        return WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE);
    }
    virtual void RemoveSprite(SpriteRecord* /*sprite*/) {}
    virtual void GetSpritePosition(SpriteRecord* /*sprite*/, Vec3* /*out*/) {}
    virtual void SetSpritePosition(SpriteRecord* /*sprite*/, const Vec3* /*position*/) {}
    virtual void SetSpriteVisible(SpriteRecord* /*sprite*/, bool /*visible*/) {}
    virtual void SetPostEffect(uint32_t /*kind*/, const void* /*value*/) {}
    virtual void GetPostEffect(uint32_t /*kind*/, void* /*out*/) {}
    // Sets the node's world and world data and places it.
    virtual void RegisterNode(Node* /*node*/) {}
    virtual void UnregisterNode(Node* /*node*/) {}
    // WORLD_NODE_MASK_CHANGED, WORLD_NODE_TRANSFORM_CHANGED (recompute the
    // node now) or WORLD_NODE_SHADOW_CHANGED.
    virtual void UpdateNode(Node* /*node*/, int32_t /*kind*/) {}
    // The visibility area (region) the node's record lies in.
    virtual VisArea* GetNodeVisArea(Node* /*node*/) { return WorldHandle<VisArea>(WORLD_HANDLE_NONE); }
    // Puts a registered node's record into the room (null: the open ground),
    // where it stays until the node moves.
    virtual void MoveNodeToVisArea(VisArea* /*area*/, Node* /*node*/) {}
    // The node was among the models drawn by the last render of the main
    // view; false for a node the world does not hold and before that render.
    virtual bool WasNodeDrawnInMainView(const Node* /*node*/) const { return false; }
    virtual bool VisAreasConnected(VisArea* /*a*/, VisArea* /*b*/) { return false; }
    virtual void GetVisAreaBox(VisArea* /*area*/, BoundingBox* /*out*/) {}
    virtual int32_t GetVisAreaByte1(VisArea* /*area*/) { return 0; }
    virtual int32_t GetVisAreaByte2(VisArea* /*area*/) { return 255; }
    // The area's value word (the sound mask of the region); 0 for none.
    virtual int32_t GetVisAreaValue(VisArea* /*area*/) { return 0; }
    virtual bool IsPointInVisArea(VisArea* area, const Vec3* point) = 0;
    // The first area of the quad tree's candidates that contains the point.
    virtual VisArea* GetVisAreaAtPoint(const Vec3* /*point*/) { return WorldHandle<VisArea>(WORLD_HANDLE_NONE); }
    virtual uint32_t GetVisAreaAmbient(VisArea* /*area*/) { return 0xFFFFFFFFu; }
    virtual VisArea* FindVisAreaById(int32_t /*id*/) { return WorldHandle<VisArea>(WORLD_HANDLE_NONE); }
    virtual int32_t GetVisAreaId(VisArea* /*area*/) { return -1; }
    virtual int32_t GetVisAreaGroup(VisArea* /*area*/) { return -1; }
    virtual VisArea* FindVisAreaByGroup(int32_t /*group*/) { return WorldHandle<VisArea>(WORLD_HANDLE_NONE); }
    virtual bool IsVisAreaOpen(VisArea* /*area*/) { return true; }
    virtual const char* GetVisAreaString(VisArea* /*area*/, int32_t /*key*/) { return ""; }
    virtual bool GetVisAreaParam(VisArea* /*area*/, int32_t /*key*/, int32_t* /*out*/) { return false; }
    virtual void Explode(const Vec3* /*centre*/, float /*radius*/, int32_t /*damage*/) {}
    virtual int32_t SpawnExplosionParts(Node* /*node*/, ExplosionObjectDef* /*definition*/, const Vec3* /*direction*/)
    {
        return 0;
    }
    virtual int32_t BreakBrush(Brush* /*brush*/, const Vec3* /*direction*/) { return 0; }
    virtual int32_t DamageBrush(Brush* /*brush*/, int32_t /*damage*/, const Vec3* /*direction*/) { return 0; }
    virtual void PushBrush(Brush* /*brush*/, const Vec3* /*at*/, const Vec3* /*direction*/, float /*strength*/) {}
    virtual int32_t GetBrushExplosionId(Brush* /*brush*/) { return 0; }
    virtual WorldQuery* GetWorldQuery() = 0;
    virtual RenderTarget* GetGlowTarget(uint32_t /*id*/, int32_t /*width*/, int32_t /*height*/, int32_t /*format*/,
                                        int32_t /*depthFormat*/, uint32_t /*flags*/)
    {
        return nullptr;
    }
    virtual Brush* FindBrushById(int32_t /*id*/) { return nullptr; }
    virtual void SetBrushId(Brush* /*brush*/, int32_t /*id*/) {}
    virtual int32_t GetBrushId(Brush* /*brush*/) { return 0; }
    virtual int32_t GetBrushTag(Brush* /*brush*/) { return -1; }
    virtual Brush* FindBrushByTag(int32_t /*tag*/) { return nullptr; }
    virtual void GetBrushTransform(Brush* /*brush*/, Vec3* /*position*/, Vec3* /*scale*/, Matrix* /*rotation*/) {}
    virtual void GetBrushMatrix(Brush* /*brush*/, Matrix* /*out*/) {}
    virtual void SetBrushTransform(Brush* /*brush*/, const Vec3* /*position*/, const Vec3* /*scale*/,
                                   const Quaternion* /*rotation*/)
    {
    }
    virtual void SetBrushTransformRecord(Brush* /*brush*/, const void* /*record*/) {}
    virtual void SetBrushByte(Brush* /*brush*/, int32_t /*value*/) {}
    virtual uint8_t GetBrushByte(Brush* /*brush*/) { return 0; }
    virtual void EnableBrushPhysics(Brush* /*brush*/, bool /*on*/) {}
    virtual void SetBrushForce(Brush* /*brush*/, const Vec3* /*force*/) {}
    virtual void SetBrushTorque(Brush* /*brush*/, const Vec3* /*torque*/) {}
    virtual void GetBrushBox(Brush* /*brush*/, BoundingBox* /*out*/, bool /*world*/) {}
    virtual bool TestBrushBlocked(Brush* /*brush*/, uint32_t /*mask*/, const BoundingBox* /*box*/) { return false; }
    virtual void SetBrushState(Brush* /*brush*/, int32_t /*state*/) {}
    virtual void SetBrushShadowVolume(Brush* /*brush*/, bool /*on*/) {}
    virtual void SetBrushValue(Brush* /*brush*/, int32_t /*value*/) {}
    virtual int32_t GetBrushValue(Brush* /*brush*/) { return 0; }
    virtual int32_t GetBrushField(Brush* /*brush*/) { return -1; }
    virtual void SetBrushAnimation(Brush* /*brush*/, bool /*on*/, float /*start*/, float /*end*/, float /*speed*/,
                                   bool /*manual*/, float /*time*/, bool /*looping*/)
    {
    }
    virtual void* ResolveHandle(void* /*handle*/) { return nullptr; }
    virtual void AnimateBrush(Brush* /*brush*/, float /*time*/, int32_t* /*keyA*/, int32_t* /*keyB*/) {}
    virtual float GetBrushAnimationTime(Brush* /*brush*/) { return 0.0f; }
    virtual void AddBrushListener(Brush* /*brush*/, EventListener* /*listener*/) {}
    virtual void RemoveBrushListener(Brush* /*brush*/, EventListener* /*listener*/) {}
    virtual Portal* FindPortalById(int32_t /*id*/) { return nullptr; }
    virtual void SetPortalOpen(Portal* /*portal*/, bool /*open*/) {}
    virtual bool IsPortalOpen(Portal* portal) = 0;
    virtual int32_t GetVisAreaPortals(VisArea* area, Portal** out, int32_t max, int32_t which, int32_t openOnly) = 0;
    virtual bool GetPortalGeometry(Portal* portal, PortalGeometry* out) = 0;
    virtual void SetContactMask1(uint32_t /*mask*/) {}
    virtual void SetContactMask2(uint32_t /*mask*/) {}
    // Whether what is flagged to be hidden from outside (the interiors) is
    // skipped while the camera stands in no visibility area; the level sets
    // it before each frame.
    virtual void SetInteriorHiding(bool /*on*/) {}
    virtual ~World() = default;
    // Adds (or, with null, removes) the node's physics attachment; only
    // attachment slot 0 counts.
    virtual void RegisterPhysicsController(int32_t /*slot*/, Node* /*node*/, NodeAttachment* /*attachment*/) {}

    // Marks the node and queues the topmost ancestor that was not marked yet
    // (nothing is queued when an ancestor on the way is in no world).
    void QueueDirtyNode(Node* node, bool moved);
    // Takes the node out of the dirty list and clears its queued flag.
    void ClearNodeDirty(Node* node);
    bool IsNodeQueued(const Node* node) const;

    // The dirty pass of the update: every queued subtree, oldest first,
    // parents before children; the list is empty afterwards.
    void UpdateDirtyNodes();
    // The subtree rule of the pass on one node: a changed (or forced) node
    // is recomputed and re-placed with all its children forced; otherwise
    // only its queued children are visited. Clears the node's queued flag.
    void UpdateNodePlacement(Node* node, bool force);
    // The subtree rule at once (not forced), then the node leaves the list.
    void UpdateNodeNow(Node* node);

    // The lines the world's debug views wrote in its last main view, for the
    // program to draw over the frame; null when the world writes none.
    virtual DebugOverlay* GetDebugText() { return nullptr; }

    void SetEventListener(EventListener* listener) { m_pEventListener = listener; }
    EventListener* GetEventListener() const { return m_pEventListener; }
    const NodeLinkList& GetDirtyNodes() const { return m_DirtyNodes; }

protected:
    // The world's own part of the pass for a node just recomputed (its
    // place in the world's structures). The base only takes back the
    // request for a new place.
    virtual void PlaceUpdatedNode(Node* node) { node->m_dwFlags &= ~NODE_MOVED; }

public:
    NodeLinkList m_DirtyNodes;
    WorldRenderHooks* m_pRenderHooks = nullptr;
    EventListener* m_pEventListener = nullptr;
    int32_t m_aiReserved[2] = {0, 0};
};

// Console variables of the scene: the occlusion culler's rejection size
// (copied into the culler every frame) and whether it transforms its volume
// planes after building, and whether brushes load their bump maps.
extern ConVar r_occl_planes;
extern ConVar r_occl_reject;
extern ConVar r_bumpenabled;

}  // namespace Vask
