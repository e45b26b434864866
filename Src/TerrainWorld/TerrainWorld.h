#pragma once
// The terrain world: the one world of a level. It owns what a level places
// (brushes, rooms and portals, effects and weather) and everything that must
// be found by position: the quad tree over all of them, the registered scene
// nodes and area triggers with their records, the physics worlds with the
// registered bodies, and the spatial query service. The level reaches it
// through the World slots; the level reader fills its members directly.
//
// Placement: an object lies either in one room, whose chains keep it, or,
// when no room contains it, in the quad tree at the size level of its kind.
//
// Stamps: a gathering marks each room, portal and brush it looks at with the
// world's query stamp (or the brush stamp), so that each is taken once per
// gathering without clearing anything; a stamp about to wrap resets every
// mark first.
#include "Core/BlockPool.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/DebugOverlay.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "EffectSystem/WeatherEffect.h"
#include "Physics/ExplosionObjectDef.h"
#include "Platform/Graphics/D3D9Fwd.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/DebugViewPass.h"
#include "TerrainWorld/DecalPass.h"
#include "TerrainWorld/EnvSamplePass.h"
#include "TerrainWorld/FlarePass.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/ProjectedShadowPass.h"
#include "TerrainWorld/ProjectorPass.h"
#include "TerrainWorld/ReflectionPass.h"
#include "TerrainWorld/ScreenPostEffects.h"
#include "TerrainWorld/ShadowLightPass.h"
#include "TerrainWorld/SunShadowTexture.h"
#include "TerrainWorld/TerrainWorldQuery.h"
#include "TerrainWorld/VisArea.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/VolumeFogPass.h"
#include "TerrainWorld/WorldFrame.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/Camera.h"
#include "World/QuadTree.h"
#include "World/TerrainWorldServices.h"
#include "World/World.h"
#include "World/WorldShaders.h"
#include "WorldPhysics/WorldPhysics.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class DebugOverlay;
class ModelNode;
class IndexBuffer;
class Model;
class ParticleRenderer;
class RenderServer;
struct RenderParams;
class PixelShader;
class PostProcess;
class RenderManager;
class RecordArchive;
class RenderTarget;
class TextureAtlas;
class RenderableBuffer;
class RenderStateBlock;
class ShaderFX;
class ShaderFXRenderPass;
class Texture;
class Trigger;
class VertexBuffer;
class VertexFormat;
class VertexShader;
struct GlassPane;

// Console variables of the world.
extern ConVar r_wfloor2;
// The frame render's.
extern ConVar r_fogfactor;
extern ConVar r_brushes;
extern ConVar r_dynamic;
extern ConVar r_sky;
extern ConVar r_decals;
extern ConVar r_detshadow;
extern ConVar r_shadowrecieve;
extern ConVar r_shadowzfail;
extern ConVar r_shadowbias;
extern ConVar r_lscissor;
extern ConVar r_additiveblur;
extern ConVar r_rimsunlightpower;
extern ConVar r_rimsunlightfactor;
extern ConVar r_rimlighting;
// The projected sun shadows'.

// The world's sun: where its light comes from, its colour and the ambient
// light of what lies in no room (as floats and packed 0xFFRRGGBB).
struct WorldSun {
    Vec3 direction{0.0f, -1.0f, 0.0f};
    float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    uint32_t ambientPacked = 0xFF000000;
};

// The world's colour map: a texture laid over a square of the world,
// centred on its origin, whose texels give the colour under a point. A level
// sets none unless its properties give one; without it every point is white.
struct WorldColorMap {
    Texture* texture = nullptr;  // owned: one reference
    float width = 9000.0f;
    float length = 9000.0f;

    // The colour under the point: false, all 255, without a map; false,
    // nothing written, with a map that cannot be read; else true, all 255
    // off the map.
    bool Lookup(const Vec3& p, int32_t* r, int32_t* g, int32_t* b) const;
    // The column (row) under a coordinate: cells counted from the map's
    // centre, each extent / cells wide.
    static int32_t Cell(float coordinate, float extent, int32_t cells);
    void Release();
};

// Kinds of CreateEffect besides the effect system's own effects.
constexpr uint32_t EFFECT_KIND_GLASS = 0x474C4153;  // 'GLAS'

class TerrainWorld : public World,
                     public TerrainWorldServices,
                     private WorldPhysicsHost,
                     private ScreenPostHost,
                     private FlareHost,
                     private DecalHost,
                     private ProjectedShadowHost,
                     private SunShadowHost,
                     private VolumeFogHost,
                     private ShadowLightHost,
                     private ProjectorHost,
                     private ReflectionHost,
                     private DebugViewHost,
                     private EnvSampleHost {
public:
    static constexpr int32_t MAX_QUERY_RESULTS = WorldPhysics::MAX_QUERY_RESULTS;
    static constexpr int32_t AREA_CANDIDATES = VISAREA_POINT_CANDIDATES;

    TerrainWorld();
    ~TerrainWorld() override;

    // --- World slots
    bool Init() override;
    void Clear() override;
    // Reads a level geometry file into the stores; false when the file is
    // missing or not one.
    bool LoadLevelFile(const char* path, LevelFileListener* listener) override;
    bool LoadLevelStream(IFileStream* file, const char* path, LevelFileListener* listener);
    // The view at the clock of the world's last update.
    void Render(Camera* camera) override;
    void Update(float time, float dt, uint32_t parts) override;
    void Reserved10(intptr_t, intptr_t) override {}
    int32_t Reserved11(intptr_t) override { return 0; }
    void Reserved12() override {}
    void SetRenderFlag(int32_t which, bool on) override;
    bool GetRenderFlag(int32_t which) override;
    void SetInteriorHiding(bool on) override { m_frame.interiorHidingEnabled = on; }
    int32_t Reserved15(intptr_t, intptr_t) override { return -1; }
    void Reserved16(intptr_t) override {}
    void SetLightParams(Light* light, const LightParams* params) override;
    void GetLightParams(Light* light, LightParams* params) override;
    // The registered light with that search identifier, else handle -1.
    Light* FindLight(int32_t id) override;
    void SelectLightmap(int32_t key, Brush* brush) override;
    ProjectorLight* CreateProjector(const char* description) override;
    ProjectorLight* FindProjector(const char* name) override;
    void DeleteProjector(ProjectorLight* projector) override;
    void SetProjectorParams(ProjectorLight* projector, const ProjectorParams* params) override;
    void GetProjectorParams(ProjectorLight* projector, ProjectorParams* params) override;
    bool PlayProjectorVideo(ProjectorLight* projector, const char* path, bool loop) override;
    void RegisterEffect(SceneObject* effect, int32_t mode) override;
    void UnregisterEffect(SceneObject* effect) override;
    SceneObject* CreateEffect(uint32_t kind, int32_t a, int32_t b, int32_t mode, const EffectSource* source) override;
    SceneObject* FindWeather(uint32_t kind) override;
    bool RegisterAreaTrigger(Trigger* trigger) override;
    void UnregisterAreaTrigger(Trigger* trigger) override;
    int32_t AddRenderBox(int32_t kind, const BoundingBox* box) override;
    SpriteRecord* AddSprite(const char* material, const Vec3* position, uint32_t colour, float size, int32_t a,
                            int32_t b) override;
    void RemoveSprite(SpriteRecord* sprite) override;
    void GetSpritePosition(SpriteRecord* sprite, Vec3* out) override;
    void SetSpritePosition(SpriteRecord* sprite, const Vec3* position) override;
    void SetSpriteVisible(SpriteRecord* sprite, bool visible) override;
    void SetPostEffect(uint32_t kind, const void* value) override { m_post.SetPostEffect(kind, value); }
    void GetPostEffect(uint32_t kind, void* out) override { m_post.GetPostEffect(kind, out); }
    void RegisterNode(Node* node) override;
    void UnregisterNode(Node* node) override;
    void UpdateNode(Node* node, int32_t what) override;
    VisArea* GetNodeVisArea(Node* node) override;
    bool WasNodeDrawnInMainView(const Node* node) const override;
    bool VisAreasConnected(VisArea* a, VisArea* b) override;
    void GetVisAreaBox(VisArea* area, BoundingBox* out) override;
    int32_t GetVisAreaByte1(VisArea* area) override;
    int32_t GetVisAreaByte2(VisArea* area) override;
    int32_t GetVisAreaValue(VisArea* area) override;
    bool IsPointInVisArea(VisArea* area, const Vec3* point) override;
    VisArea* GetVisAreaAtPoint(const Vec3* point) override;
    uint32_t GetVisAreaAmbient(VisArea* area) override;
    VisArea* FindVisAreaById(int32_t id) override;
    int32_t GetVisAreaId(VisArea* area) override;
    int32_t GetVisAreaGroup(VisArea* area) override;
    VisArea* FindVisAreaByGroup(int32_t group) override;
    bool IsVisAreaOpen(VisArea* area) override;
    const char* GetVisAreaString(VisArea* area, int32_t key) override;
    bool GetVisAreaParam(VisArea* area, int32_t key, int32_t* out) override;
    int32_t GetBrushExplosionId(Brush* brush) override;
    // --- explosions and brush damage (BrushDamage.cpp)
    void Explode(const Vec3* centre, float radius, int32_t damage) override;
    int32_t SpawnExplosionParts(Node* node, ExplosionObjectDef* definition, const Vec3* direction) override;
    int32_t BreakBrush(Brush* brush, const Vec3* direction) override;
    int32_t DamageBrush(Brush* brush, int32_t damage, const Vec3* direction) override;
    void PushBrush(Brush* brush, const Vec3* at, const Vec3* direction, float strength) override;
    WorldQuery* GetWorldQuery() override { return &m_worldQuery; }
    RenderTarget* GetGlowTarget(uint32_t id, int32_t width, int32_t height, int32_t format, int32_t depthFormat,
                                uint32_t flags) override
    {
        return m_post.GetGlowTarget(id, width, height, format, depthFormat, flags);
    }
    Brush* FindBrushById(int32_t id) override;
    void SetBrushId(Brush* brush, int32_t id) override { brush->m_iId = id; }
    int32_t GetBrushId(Brush* brush) override { return brush->m_iId; }
    int32_t GetBrushTag(Brush* brush) override { return brush->m_iTag; }
    Brush* FindBrushByTag(int32_t tag) override;
    void GetBrushTransform(Brush* brush, Vec3* position, Vec3* scale, Matrix* rotation) override;
    void GetBrushMatrix(Brush* brush, Matrix* out) override { *out = brush->m_World; }
    // Missing values are the brush's own; a body that is awake moves along.
    void SetBrushTransform(Brush* brush, const Vec3* position, const Vec3* scale,
                           const Quaternion* rotation) override;
    // The record is the brush's whole world matrix (a Matrix).
    void SetBrushTransformRecord(Brush* brush, const void* record) override;
    void SetBrushByte(Brush* brush, int32_t value) override { brush->m_byState = static_cast<uint8_t>(value); }
    uint8_t GetBrushByte(Brush* brush) override { return brush->m_byState; }
    void EnableBrushPhysics(Brush* brush, bool on) override;
    // Force: v x the body's mass; torque: v through the body's world inertia.
    void SetBrushForce(Brush* brush, const Vec3* force) override;
    void SetBrushTorque(Brush* brush, const Vec3* torque) override;
    void GetBrushBox(Brush* brush, BoundingBox* out, bool world) override;
    bool TestBrushBlocked(Brush* brush, uint32_t mask, const BoundingBox* box) override;
    // Non-zero switches the brush's collision on.
    void SetBrushState(Brush* brush, int32_t state) override;
    void SetBrushShadowVolume(Brush* brush, bool on) override;
    void SetBrushValue(Brush* brush, int32_t value) override { brush->m_dwColour = static_cast<uint32_t>(value); }
    int32_t GetBrushValue(Brush* brush) override { return static_cast<int32_t>(brush->m_dwColour); }
    int32_t GetBrushField(Brush* brush) override { return brush->m_iId; }
    void SetBrushAnimation(Brush* brush, bool on, float start, float end, float speed, bool manual, float time,
                           bool looping) override;
    void* ResolveHandle(void* handle) override { return handle; }
    // Poses the brush's model at time (a and b: the box tracks' key hints),
    // then its matrices, box and placement follow.
    void AnimateBrush(Brush* brush, float time, int32_t* keyA, int32_t* keyB) override;
    float GetBrushAnimationTime(Brush* brush) override;
    void AddBrushListener(Brush* brush, EventListener* listener) override;
    void RemoveBrushListener(Brush* brush, EventListener* listener) override;
    Portal* FindPortalById(int32_t id) override;
    void SetPortalOpen(Portal* portal, bool open) override;
    bool IsPortalOpen(Portal* portal) override;
    int32_t GetVisAreaPortals(VisArea* area, Portal** out, int32_t max, int32_t which, int32_t openOnly) override;
    bool GetPortalGeometry(Portal* portal, PortalGeometry* out) override;
    void SetContactMask1(uint32_t mask) override { m_physics.m_dwContactMask1 = mask; }
    void SetContactMask2(uint32_t mask) override { m_physics.m_dwContactMask2 = mask; }
    void RegisterPhysicsController(int32_t slot, Node* node, NodeAttachment* controller) override;

    // --- decals
    int32_t ProjectDecal(const DecalDesc* desc, Node* target) override { return m_decals.ProjectDecal(desc, target); }

    // --- saved games: static decals, changed and run-time brushes, skinned
    // decals
    bool Save(StreamWriter* stream) override;
    bool Load(StreamReader* stream) override;
    // The same listed once for the save and the load: Save runs it with a
    // writer, Load with a reader.
    void Serialize(RecordArchive& archive);
    void PostLoad() override;
    void OnLevelLoaded() override;
    void RebaseDecalTimes(float now) override { m_decals.RebaseDecalTimes(now); }

    // --- TerrainWorldServices
    bool IsBoxCovered(const BoundingBox* box) override { return BoxTouchesVisArea(box); }
    void RemoveWeather(WeatherEffect* weather) override;

    // The damage of a brush that shows an explosion part: it is removed by
    // its remove force, or pushed. 'SKIP', 'PUSH', or 0.
    int32_t DamagePart(Brush* brush, int32_t damage, const Vec3* direction);
    // The explosion definition of a model: its file name with ".vaskvs" in
    // place of its extension; null without one.
    static ExplosionObjectDef* FindModelExplosionDef(const Model* model);
    // The same, and the definitions named by a file, loaded for this world:
    // the world holds the shared cache they live in from then on, until its
    // Clear lets it go.
    ExplosionObjectDef* LoadModelExplosionDef(const Model* model);
    ExplosionObjectDef* LoadExplosionDef(const char* fileName);
    // The colour the brush is lit with (0xAARRGGBB).
    uint32_t BrushAmbientColour(const Brush* brush) const;

    // --- physics controller registry
    // A brush body joins the body list and the dynamics world (made on first
    // need); false when its body cannot be registered.
    bool AddPhysicsObject(BrushPhysicsObject* object);
    void RemovePhysicsObject(BrushPhysicsObject* object);

    // --- placement
    // Re-places a brush after a change of transform or bounds.
    int32_t PlaceBrush(Brush* brush, bool moved);
    void UnplaceBrush(Brush* brush);
    void MakeBrushShadow(Brush* brush);
    void OnBrushBodyMoved(BrushPhysicsObject* object);
    // Moves a node's record into the room (or, with null, into the quad tree).
    void MoveNodeToVisArea(VisArea* target, Node* node) override;
    // The box grown by the shadow cast along d over the length.
    static void ExtendShadowBounds(const Vec3& d, const BoundingBox& box, BoundingBox& out, float length);
    // The first of up to max rooms of the quad tree at the point that
    // contains it; null for none.
    VisArea* FindVisAreaAtPoint(const Vec3& p, int32_t max = AREA_CANDIDATES) override;
    // The frame render's shadow volumes of a record go back to its pools.
    void ReleaseShadowCache(ShadowData* record);

    // --- lights and projectors of the level
    // Puts a point light into the quad tree at size level 1; false without
    // a quad tree, for another kind or when the tree refuses it.
    bool InsertLight(Light* light);
    // The registered light whose quad-tree entry belongs to owner, else null.
    Light* FindLightOfOwner(const void* owner);
    // A projector of the level file with a texture joins the projector list
    // and the rooms its frustum reaches.
    void AddLevelProjector(ProjectorLight* projector);

    // --- stamps
    void ResetQueryStamps() override;
    void ResetBrushStamps() override;
    // Reserves the three stamp values of an area walk: returns the accepted
    // one (the rejected one follows it).
    uint32_t ReserveWalkStamps();
    uint32_t AdvanceBrushStamp();
    // The next query stamp (the marks start again when it runs out).
    uint32_t AdvanceQueryStamp();

    // --- gatherings over rooms and portals
    // Puts a projector into the room that holds its position (or the quad
    // tree) and, unless it keeps to its own room, into the rooms whose
    // portals its frustum sees.
    void PlaceProjector(ProjectorPlacement* projector);
    // Takes a projector out of every room and the quad tree.
    void UnplaceProjector(ProjectorPlacement* projector);
    int32_t GatherPhysicsBrushesInBox(const BoundingBox* box, Brush** out, int32_t max) override;
    int32_t GatherBreakableBrushesInBox(const BoundingBox* box, const Vec3* point);
    // The brushes (but exclude, and only those with all of flags2) whose
    // boxes touch the box, of the rooms it reaches from the point and, when
    // it reaches the open, of the quad tree; at most max. outdoors: whether
    // it reached the open.
    int32_t GatherBrushesInBox(const BoundingBox& box, const Vec3& point, const Brush* exclude, Brush** out,
                               int32_t max, bool* outdoors, uint16_t flags2 = 0) override;
    void GatherVisibleBrushes(GatherOwner* owner) override;
    int32_t GatherLitObjects(GatherOwner* light) override;
    bool PointInAnyVisArea(const Vec3* point);
    bool BoxTouchesVisArea(const BoundingBox* box);

    // --- visibility passes of a frame
    // Runs the passes for the camera in the frame's order and leaves the
    // visible lists in m_vis.visible for the draw.
    void RunVisibilityPasses(Camera* camera, int32_t view = VIEW_MAIN);
    // The frame's start: lists, plane counter and outer portals emptied,
    // camera box, keys and the camera's room.
    void BeginVisibilityFrame(Camera* camera, int32_t view);
    void TraverseFromCameraRoom();
    void TraversePortal(VisArea* cameraRoom, VisArea* room, VisArea* previous, const Plane* planes, int32_t count,
                        const Vec3& eye, bool collectOuter);
    void CollectRoomObjects(VisArea* room);
    void CollectRoomObjectsClipped(VisArea* room, const Plane* planes, int32_t count);
    void BuildOuterPortalPlanes();
    void CollectRoomsSeenFromOutside(int32_t k);
    void CullToOuterPortals();
    void CullByDistance(Camera* camera);
    void BuildOcclusion(Camera* camera);
    void CullOccluded(Camera* camera);

    // --- the frame render (TerrainWorldFrameRender.cpp, SceneSubmission.cpp,
    // EffectSubmission.cpp)
    // Draws the world as the camera sees it: a main view when the view mask
    // is VIEW_MAIN, else a secondary view of what the mask names. flags go
    // to the mirrored view drawn before a main one.
    void Render(float time, float dt, Camera* camera, int32_t flags) override;
    // Every per-object frame mark starts again (the frame stamp wrapped).
    void ResetFrameStamps();
    static uint32_t PackAmbient(const float rgb[3]);
    // The camera's matrices set, the render manager emptied for a view of
    // the world: its transforms, fog range, eye and the sun's ambient.
    void BeginManagerFrame(Camera* camera, float fogStart, float fogEnd);
    // Every brush and model node of the level put through the opaque and
    // alpha-tested queues once as the level loads, with and without the
    // sun's shadow, and through the lit passes of the shadow lights that
    // reach them, and the water's mirrored view and surfaces (as a frame
    // that sees the water draws them), every draw clipped to nothing: the
    // driver builds the programs of the materials' states then, not in the
    // first frame that sees one. Nothing on screen changes; what the last view saw and
    // marked, and which nodes are near or far, stay as they were.
    void DrawSceneAhead();
    // The level's landscape water grids (with a step of their surface) and
    // its vegetation's blended part drawn once as the level loads, with the
    // states the main view draws them with and in its order, every draw
    // clipped to nothing: their programs are built then, not in the first
    // frame that sees them outdoors. Nothing on screen changes, and what
    // the passes leave set comes back.
    void DrawOutdoorsAhead();
    void SubmitBrushes();
    void SubmitModelNodes(float time, float dt);
    // The lights of the quad tree whose boxes touch the box, each once, at
    // most LIGHT_QUERY_MAX.
    static constexpr int32_t LIGHT_QUERY_MAX = 32;
    int32_t QueryLights(const BoundingBox& box, QuadTreeObject** out);
    void GatherBrushLights(Brush* brush);
    void GatherNodeLights(ObjectLights& lights, const BoundingBox& box, bool sunAllowed);
    // The lighting part of the render parameters and the render manager's
    // light set for an object lit by the lights (and the lightmap texture,
    // when given).
    void SetLightParams(const ObjectLights& lights, RenderParams& params, Texture* lightmap, uint32_t flags);
    // The model nodes in view drawn again under each lighting a node can come
    // to take as it moves (the sun, the level's lamps, both), with the sun's
    // shadow texture given (or none), for the level's draw ahead: a node's
    // programs differ with the lights it takes. Their own lights and
    // placement marks come back after.
    void DrawModelNodesUnderEveryLighting(Camera* camera, Texture* sunShadow);
    // A flare of each sprite material the level loaded, drawn as the flare
    // pass draws them in the texture filters a frame can have then, for the
    // level's draw ahead (its draws clipped to nothing by the caller).
    void DrawFlaresAhead(Camera* camera);
    void UpdateAndDrawEffects(float dt, float time, Camera* camera, bool indoorOnly);
    void DrawEffects(float time, Camera* camera, bool indoorOnly);
    void DrawParticleSystems(float dt, Camera* camera);
    void RenderTerrain(Camera* camera);
    void RenderSky(RenderServer* server, Camera* camera);
    // The decal managers go to the view's list (until it is full); those of
    // skinned decals on a model node are admitted to the skinned list.
    void CollectDecalManagers(DecalManagerList& managers, ModelNode* node = nullptr, float time = 0.0f);
    void SetManagerAmbient(uint32_t packed);
    // The sun as the render manager's light and light set.
    void PrepareSunLight();
    // Out of the world, its listeners told, released.
    void RemoveFinishedEffect(SceneObject* effect);
    // An effect the world's update leaves alone unless it is updated every
    // frame: advanced then, removed when finished, drawn when in view (in
    // its box and range); 1 when drawn.
    int32_t AdvanceAndDraw(SceneObject* effect, float time, Camera* camera, bool inBox);

    void RenderVegetationVisibility(Camera* camera);
    bool RenderVegetation(Camera* camera, float dt);
    void RenderVegetationAlpha(RenderServer* server);

    DebugOverlay* GetDebugText() override { return &m_debugViews.m_DebugText; }

    // --- other operations
    // The colour of the world colour map under the point.
    bool LookupColorMap(const Vec3* p, int32_t* r, int32_t* g, int32_t* b) const
    {
        return m_colorMap.Lookup(*p, r, g, b);
    }
    ExplosionObjectDef* FindInlineExplosionDef(int32_t explodeForce, int32_t glass, uint32_t uniqueId, int32_t extra);
    Brush* SetIgnoredBrush(Brush* brush)
    {
        m_physics.m_opIgnoredBrush = brush;
        return brush;
    }
    void AddDynamicBrush(std::unique_ptr<Brush> brush) { m_aDynamicBrushes.Add(std::move(brush)); }
    // Calls fn on every static brush, then on every dynamic one.
    template <typename Fn>
    void ForEachBrush(Fn fn)
    {
        for (int32_t i = 0; i < m_nBrushes; ++i)
            fn(&m_aBrushes[i]);
        for (const std::unique_ptr<Brush>& brush : m_aDynamicBrushes)
            fn(brush.get());
    }

    // --- render resources
    void SetShadowBlend(int32_t mode);
    // --- the frame render's operations the world calls
    // Makes the frame render's shadow texture on request.
    void MakeShadowTexture(bool make);

    // --- what a shadow light reaches
    // The brushes the light's box reaches through open portals (or, kept to
    // its own room, in that room), into the query results; their count.
    int32_t GatherLitBrushes(Light* light) override;
    // The shown model nodes with a model whose boxes the light's box
    // reaches, the same way, into out; their count.
    int32_t GatherLitNodes(Light* light, GrowArray<ModelNode*>& out) override;

    // --- the frame render's scratch records
    int32_t GetQueryResultCount() const { return m_physics.m_nQueryResults; }
    QuadTreeObject* GetQueryResult(int32_t i) const override { return m_physics.m_apQueryResults[i]; }
    WorldPhysics& GetPhysics() override { return m_physics; }
    TerrainWorldQuery& GetTerrainQuery() { return m_worldQuery; }
    Portal* GetPortal(int32_t index) const
    {
        return index >= 0 && index < m_nPortals ? &m_aPortals[index] : nullptr;
    }
    NodeData* GetNodeData(const Node* node) const override { return static_cast<NodeData*>(node->m_pWorldData); }

    // Identity and shared services
    String m_sLevelFile;
    LevelFileState m_levelFile;  // the level file's settings and load state
    WorldShaders m_shaders;
    Terrain* m_opTerrain = nullptr;
    RenderManager* m_opRenderManager = nullptr;
    KindBuckets m_queryLists;
    std::unique_ptr<QuadTree> m_opQuadTree;
    // The room the level's moving nodes need in the tree's cells is made in
    // the level's first update.
    bool m_bTreeRoomMade = true;
    void MakeTreeRoom();

    // Brushes
    std::unique_ptr<Brush[]> m_aBrushes;
    int32_t m_nBrushes = 0;
    GrowArray<std::unique_ptr<Brush>> m_aDynamicBrushes{64};
    // The level file's brush lists: the rooms of brushes kept in several
    // and the water sectors the brushes own.
    GrowArray<BrushAreaProxy> m_aAreaProxies{1024};
    GrowArray<WaterSector*> m_aWaterSectors{8};
    std::unique_ptr<LandscapeObject> m_opLandscape;
    SkyObjectPtr m_opSkybox;

    // Node and trigger records
    BlockPool<NodeData> m_nodeDataPool{4096};
    uint32_t m_dwRegisterFlags = 1;

    // Shadows
    // The sun's shadow texture.
    SunShadowPass m_sunShadow{this};
    // The projected sun shadows: their atlas, casters and receivers.
    ProjectedShadowPass m_projectedShadows{this};

    // Weather and effects
    IntrusiveList<WeatherEffect> m_lWeather;
    BlockPool<ShadowData> m_shadowDataPool{64};
    WorldColorMap m_colorMap;
    TerrainWorldQuery m_worldQuery;

    // Physics: the registry's lists, the physics worlds, the collision
    // scratch lists (with the world's one quad-tree result buffer) and the
    // static physics configuration.
    WorldPhysics m_physics;
    std::unique_ptr<ParticleRenderer> m_opParticleRender;

    // Effects
    EffectChain m_lUpdatedEffects;
    EffectChain m_lUnplacedEffects;
    EffectChain m_lPlacedEffects;
    EffectChain m_lAlwaysEffects;
    int32_t m_nAlwaysEffects = 0;
    BlockPool<EffectRecord> m_effectDataPool{512};

    // The sun, as the level file's properties set it.
    WorldSun m_sun;

    // Rooms and portals
    std::unique_ptr<VisArea[]> m_aVisAreas;
    int32_t m_nVisAreas = 0;
    std::unique_ptr<uint8_t[]> m_pReachTable;  // m_nVisAreas x m_nVisAreas bytes
    std::unique_ptr<VisAreaTextParam[]> m_aVisAreaTextParams;
    int32_t m_nVisAreaTextParams = 0;
    std::unique_ptr<VisAreaValueParam[]> m_aVisAreaValueParams;
    int32_t m_nVisAreaValueParams = 0;
    std::unique_ptr<Portal[]> m_aPortals;
    int32_t m_nPortals = 0;
    Vegetation* m_opVegetation = nullptr;
    uint32_t m_dwQueryStamp = 0;
    BlockPool<VisibilitySlot> m_visSlotPool{4096};
    BlockPool<SpriteRecord> m_spritePool{256};
    IntrusiveList<NamedSpriteMaterial> m_lSpriteMaterials;
    uint32_t m_dwBrushStamp = 1;

    // Render passes
    // The mirrored view, the water surfaces and the cube maps.
    ReflectionPass m_reflections{this};
    // The screen post effects and filters of the main view.
    ScreenPostPass m_post{this};

    VolumeFogPass m_volumeFog{this};
    FlarePass m_flares{this};

    // The environment samples and their cube textures.
    EnvSamplePass m_envSamples{this};

    // Lights, projector lights, occluders and lightmaps (the level reader
    // fills them).
    BlockPool<Light> m_lightPool{64};
    GrowArray<Light*> m_apLights{32};
    std::unique_ptr<ProjectorLight[]> m_aProjectorLights;
    int32_t m_nProjectorLights = 0;
    std::unique_ptr<LevelOccluder[]> m_aOccluders;
    int32_t m_nOccluders = 0;
    std::unique_ptr<LightmapRecord[]> m_aLightmaps;
    int32_t m_nLightmaps = 0;
    SharedRef<LightmapTextureSet> m_pLightmapTextures;  // shared with the other worlds of the file

    // Explosions, static physics
    IntrusiveList<ExplosionObjectDef> m_lInlineExplosionDefs;

    // Projectors: the level's (from the level reader) and those made at run
    // time; m_dwProjectorStamp advances whenever a brush is re-placed.
    IntrusiveList<ProjectorPlacement> m_lProjectors;
    int32_t m_nProjectors = 0;
    // The projectors made at run time (ProjectorLight::WORLD_OWNED); the
    // level's are its array's.
    std::vector<std::unique_ptr<ProjectorLight>> m_aMadeProjectors;
    uint32_t m_dwProjectorStamp = 1;
    // Set once the world holds the shared explosion cache (Init, or the
    // first definition it loads); Clear lets it go.
    bool m_bHoldsCaches = false;
    void HoldSharedCaches();

    // Brush animations
    BlockPool<BrushAnimation> m_brushAnimPool{32};
    IntrusiveChain<BrushAnimation> m_lBrushAnimations;
    // The boxes handed in for the frame render so far: their count numbers
    // the next one (nothing draws them).
    int32_t m_nRenderBoxes = 0;
    bool m_bRenderFlag = true;

    // The shadow lights: what each reaches, their light passes and the
    // shadow volumes the projector lights draw too.
    ShadowLightPass m_shadowLights{this};
    // The d_ console variables' drawings over the main view.
    DebugViewPass m_debugViews{this};
    // The projector lights over what they reach, with their shadows.
    ProjectorPass m_projectorLights{this, &m_shadowLights};

    // The visibility passes' frame state and visible lists
    VisibilityFrame m_vis;
    // The frame render's view state.
    WorldFrame m_frame;

    // The decals, from their projection to their draw.
    DecalPass m_decals{this};

protected:
    // The placement part of the dirty pass for a node just recomputed.
    void PlaceUpdatedNode(Node* node) override;

private:
    // --- WorldPhysicsHost
    QuadTree* GetPhysicsQuadTree() override { return m_opQuadTree.get(); }
    uint32_t& QueryStamp() override { return m_dwQueryStamp; }
    uint32_t& BrushStamp() override { return m_dwBrushStamp; }
    int32_t FrameStamp() override { return static_cast<int32_t>(m_physics.m_dwSubStep); }
    World* GetPhysicsWorldObject() override { return this; }
    uint32_t& RegisterFlags() override { return m_dwRegisterFlags; }
    int32_t AreaPortals(VisArea* area, bool exterior, const uint16_t** indices) override;
    Portal* PortalAt(int32_t index) override { return GetPortal(index); }
    bool PortalOpen(Portal* portal) override { return portal->IsOpen(); }
    const BoundingBox& PortalBox(Portal* portal) override { return portal->m_Bounds; }
    VisArea* PortalArea(Portal* portal, int32_t side) override { return portal->m_apAreas[side]; }
    uint32_t& AreaMark(VisArea* area) override { return area->m_dwQueryMark; }
    int32_t AreaStaticBrushes(VisArea* area, Brush* const** brushes) override;
    bool AreaKeepsObjects(VisArea* area) override { return area->KeepsObjects(); }
    Brush* NextAreaDynamicBrush(VisArea* area, void*& cursor) override;
    Node* NextAreaNode(VisArea* area, void*& cursor) override;
    bool VisAreaContains(VisArea* area, const Vec3& point) override { return area->Contains(point); }
    QuadTreeObject* NodeEntry(Node* node) override;
    VisArea* NodeArea(Node* node) override;
    void MarkNodeForNewArea(Node* node) override;
    bool IsNodeMarkedForNewArea(Node* node) override;
    void RelocateMarkedNode(Node* node) override;
    int32_t NodeBoneShapes(Node* node, BoneShape* out, int32_t max) override;
    SurfaceMaterial* BoneSurface(Node* node, const BoneShape& bone, int32_t triangle) override;
    void GetBrushView(Brush* brush, BrushView& out) override;
    uint32_t& BrushStampMark(Brush* brush) override { return brush->m_dwBrushMark; }
    SurfaceMaterial* BrushSurface(Brush* brush, int32_t part, int32_t triangle) override;
    void UpdateBrushBodyTransform(PhysicsObject* body, int32_t stamp) override;
    bool CreateBrushBody(Brush* brush) override;
    Brush* BodyBrush(PhysicsObject* body) override { return static_cast<BrushPhysicsObject*>(body)->m_pBrush; }
    uint32_t& BodyMarks(PhysicsObject* body) override { return static_cast<BrushPhysicsObject*>(body)->m_dwMarks; }
    bool CountBodySleep(PhysicsObject* body) override;
    void ReleaseBrushPhysics(Brush* brush) override;
    bool MoveBrushToBody(PhysicsObject* body, const Vec3& position) override;
    void FinishMovedBrush(PhysicsObject* body) override;
    int32_t CollectTerrainLeaves(const BoundingBox& box, CollisionMesh** out, int32_t max) override;
    SurfaceMaterial* TerrainSurface(CollisionMesh* leaf, int32_t triangle) override;
    int32_t CollectVegetation(const BoundingBox& box, VegetationInstance** out, int32_t max) override;
    bool PlaceVegetation(VegetationInstance* instance, VegetationPlacement& out) override;
    bool IsAreaTriggerRegistered(Trigger* trigger) override;
    // Through the world's query service.
    bool SweepSphere(float radius, const Vec3& start, const Vec3& end, Vec3& out, uint32_t mask, NodeFilter* filter,
                     bool* crossedPortal) override;
    bool RayTest(const Vec3& origin, const Vec3& direction, float length, uint32_t mask, WorldRayHit& hit) override;

    // --- the render passes' hosts
    bool RenderEnvCube(const char* name, float time, const Vec3& position, int32_t edge, D3DFORMAT format,
                       uint8_t cubeByte, bool flag) override;
    const WorldFrame& ViewFrame() override { return m_frame; }
    const LevelEnvironment& Environment() override { return m_levelFile.env; }
    RenderManager* SceneRenderManager() override { return m_opRenderManager; }
    void RedrawOutdoors(Camera* camera, int32_t terrainTechnique, int32_t vegetationPass) override;
    GrowArray<SpriteRecord*>& VisibleFlares() override { return m_vis.visible.flares; }
    bool LevelRayHits(const Vec3& origin, const Vec3& direction, float length) override;
    int32_t GatherDecalCandidates(const BoundingBox& box, QuadTreeObject** entries, TerrainLeaf** leaves,
                                  int32_t* leafCount) override;
    Terrain* LevelTerrain() override { return m_opTerrain; }
    const VisibleLists& VisibleObjects() override { return m_vis.visible; }
    const Vec3& SunDirection() override { return m_sun.direction; }
    Vegetation* LevelVegetation() override { return m_opVegetation; }
    const VisibilityFrame& Visibility() override { return m_vis; }
    GrowArray<Light*>& LevelLights() override { return m_apLights; }
    int32_t& ShadowVolumeNodeCount() override { return m_frame.shadowVolumeNodes; }
    QuadTree* LevelQuadTree() override { return m_opQuadTree.get(); }
    uint32_t ProjectorStamp() override { return m_dwProjectorStamp; }
    const GrowArray<Brush*>& SunShadowCasters() override { return m_sunShadow.m_aSunShadowCasters; }
    const GrowArray<ShadowData*>& ProjectedShadowCasters() override { return m_projectedShadows.m_aShadowCasters; }
    const GrowArray<Light*>& FrameShadowLights() override { return m_shadowLights.m_aFrameShadowLights; }
    RenderTarget* SunShadowTexture() override { return m_post.ScratchTarget(); }
    void VisitBrushes(void (*visit)(Brush* brush, void* user), void* user) override
    {
        ForEachBrush([&](Brush* brush) { visit(brush, user); });
    }
    void DrawViewAhead(Camera* camera) override;

    // --- placement helpers
    ShadowData* TakeShadowRecord(void* owner, uint32_t typeMask, int32_t shadowParam);
    void ReturnShadowRecord(ShadowData* record);
    // Takes the brush out of its rooms or the quad tree (entries and shadow
    // entries); its room becomes none.
    void LeaveBrushPlacement(Brush* brush);
    void RelocateBrush(Brush* brush, bool portal);
    void AdvanceProjectorStamp();
    void WakeBodiesNear(Brush* brush);
    // The brush's body, made and registered when it has none; null when it
    // cannot have one.
    BrushPhysicsObject* AwakeBrushBody(Brush* brush);
    // Puts the sprite into the room that holds its position, else into the
    // quad tree; false when neither takes it.
    bool PlaceSprite(SpriteRecord* sprite);
    void UnplaceSprite(SpriteRecord* sprite);
    static void OnEffectMoved(SceneObject* effect, void* world);
    void DestroyBrushes();
    void ReleaseBrushBodies();

    // --- brush damage helpers
    // Breaks the brush's first model node into glass and tells the listener.
    void BreakGlass(Brush* brush, const ExplosionObjectDef& def);
    // A released part's body, push and effects; an inert part leaves its
    // brush without definition.
    void ReleasePart(Brush* brush, const ExplosionPart& part, const Vec3* direction);
    // A new dynamic brush showing the part, placed in parent; null (logged)
    // when its model does not load.
    Brush* MakePartBrush(ExplosionObjectDef* def, int32_t index, const Matrix& parent, const Brush* source,
                         uint32_t flagsOff, int32_t skin, const Vec3* direction);
    int32_t FindDynamicBrush(const Brush* brush) const;
    // Takes the brush out of the dynamic brushes and deletes it.
    void DestroyDynamicBrush(Brush* brush);

    // The world's chunks (SAVED_CHUNKS), each of its own record.
    struct SavedChunk;
    static const SavedChunk SAVED_CHUNKS[];
    void SerializeTimedDecals(RecordArchive& archive);
    void SerializeChangedBrushes(RecordArchive& archive);
    void SerializeSkinnedDecals(RecordArchive& archive);
    // A changed or a run-time brush's record, listed once for the save and
    // the load. A reader takes a null brush for one the level no longer
    // has: its fields are read and dropped.
    void SerializeBrushRecord(RecordArchive& archive, Brush* brush, bool dynamic);
    BrushPhysicsObject* RestoreBrushBody(Brush* brush);

    // --- gathering helpers
    template <typename Contribute, typename Outside>
    void WalkAreas(const BoundingBox& box, const Vec3& point, VisArea* ownArea, Camera* frustum,
                   Contribute contribute, Outside outside);
    bool OutsideSearch(VisArea* area, uint32_t stamp);
    bool ReachSearch(VisArea* area, VisArea* target, uint32_t stamp);
    uint32_t AdvanceConnectStamp();
    void LeaveSeenRooms(ProjectorPlacement* projector);
    // Whether the projector is in the world's projector list.
    bool HoldsProjector(const ProjectorPlacement* projector) const override;
};

}  // namespace Vask
