#pragma once
// The shadow lights' pass: after the opaque scene has laid down its depth,
// each shadow light the view sees adds its light to what it reaches, its
// casters' volumes first counted into the stencil where shadow volumes are
// on. The pass keeps each light's links into the rooms it reaches and its
// lists of casters and receivers, and owns the shadow volumes' vertex and
// index ranges, the light passes' render manager and the frame's lights;
// the projector lights draw their volumes through it. It reads the world
// through ShadowLightHost.
#include "Core/BlockPool.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Platform/Graphics/D3D9Fwd.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/WorldRenderServices.h"
#include "TerrainWorld/VisArea.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Brush;
class Camera;
class IndexBuffer;
class ModelNode;
class QuadTree;
class RenderServer;
class VertexBuffer;
class VertexFormat;
class VisArea;
struct BoundingBox;
struct Light;
struct Plane;
struct QuadTreeObject;
struct ShadowVolumeView;
struct VisibilityFrame;
struct WorldFrame;

extern ConVar r_shadowvolumes;
extern ConVar r_shadowbias;
extern ConVar r_lscissor;
extern ConVar r_shadowzfail;

// The render light and its colour rows of a shadow light.
void FillRenderLight(const Light& light, RenderLight& out, float4& colour, float4& extra);
// Orders shadow casters by the key each holds in the last element of its
// world matrix, largest first.
void SortCastersByKey(Brush** casters, int32_t count);
// The plane through three points: its normal along (p1 - p0) x (p2 - p0).
Plane PlaneFromPoints(const Vec3& p0, const Vec3& p1, const Vec3& p2);
// False when all eight corners of the box lie behind one of the planes.
bool BoxInsideVolume(const Plane* planes, int32_t count, const BoundingBox& box);
// The screen rectangle of a light's sphere seen from the camera (toCamera:
// the unit direction from the light to the camera, distance its length);
// false when the camera is inside the sphere or a point of it lies behind
// the eye.
bool ComputeLightScissor(const Matrix& viewProjection, const Vec3& light, float radius, const Vec3& toCamera,
                         float distance, const Vec3& cameraRight, const D3DVIEWPORT9& viewport, RECT& out);

// How a caster's volumes are clipped to what the light's lit pass reads.
enum class CasterClip {
    LIGHT,  // under the light's own scissor
    RECT,   // under the rectangle given
    NONE,   // nowhere: its shadow reaches no receiver in view
};
// The screen rectangle over which a caster's volumes can change the
// stencil where the view's receivers lie: the caster's box grown by the
// volumes' world length away from the light (every way when bothWays: they
// may be pulled toward it or bent by their matrices), met with each
// receiver box of the view and, unless bothWays, cut to the light's
// pyramid round the caster's box out to where the volumes end, projected
// and joined, within the light's scissor.
CasterClip ComputeCasterScissor(const ShadowVolumeView& view, const BoundingBox& caster, const Vec3& light,
                                float extrusion, bool bothWays, RECT& out);

// What the shadow lights read of the world: the view being drawn and its
// visibility, the scene's render manager, the level's lights, the frame's
// count of model nodes that cast volumes,
// and the rooms, brushes and model nodes a light's box reaches.
class ShadowLightHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const VisibilityFrame& Visibility() = 0;
    virtual RenderManager* SceneRenderManager() = 0;
    virtual GrowArray<Light*>& LevelLights() = 0;
    virtual int32_t& ShadowVolumeNodeCount() = 0;
    virtual QuadTree* LevelQuadTree() = 0;
    // The first of up to max rooms of the quad tree at the point that
    // contains it; null for none.
    virtual VisArea* FindVisAreaAtPoint(const Vec3& p, int32_t max) = 0;
    // The brushes the light's box reaches through open portals (or, kept
    // to its own room, in that room), into the query results; their count.
    virtual int32_t GatherLitBrushes(Light* light) = 0;
    virtual QuadTreeObject* GetQueryResult(int32_t i) const = 0;
    // The shown model nodes with a model whose boxes the light's box
    // reaches, the same way, into out; their count.
    virtual int32_t GatherLitNodes(Light* light, GrowArray<ModelNode*>& out) = 0;

protected:
    ~ShadowLightHost() = default;
};

class ShadowLightPass {
public:
    // Room is made for as many lit model nodes as one gather returns.
    explicit ShadowLightPass(ShadowLightHost* host);
    // The volumes' ranges and the light passes' render manager released.
    ~ShadowLightPass();
    ShadowLightPass(const ShadowLightPass&) = delete;
    ShadowLightPass& operator=(const ShadowLightPass&) = delete;

    // The render server's ranges the volumes are drawn from (logged when
    // refused) and their vertex declaration.
    void MakeDrawRanges(RenderServer* server);
    // The render manager of the light passes goes with the level (made
    // again on first use).
    void ReleaseLightManager();

    // --- what a light reaches (ShadowLightVisibility.cpp)
    // The light's room, its links into the rooms its box reaches and its
    // lists of casters and receivers, worked out anew.
    void RefreshShadowLight(Light* light);
    // Every shadow light of the level (once the level is loaded).
    void RefreshShadowLights();
    // The light's links out of the rooms' light chains, back to the pool.
    void ReleaseShadowLightLinks(Light* light, bool ownRoom);

    // --- the light passes
    void RenderShadowLightVolumes(float time, float dt);
    void RenderShadowLightsPlain(float time);
    // The shadow lights this view sees, into m_aFrameShadowLights.
    void CollectFrameShadowLights(Camera* camera);
    // The render manager of the light passes, made on first use.
    RenderManager& LightRenderManager();
    // The light pass's states and its manager's frame: the camera's
    // matrices, the world's fog, no ambient.
    void BeginLightPass(Camera* camera);
    // Adds the light's receivers drawn this frame to the light manager and
    // draws them additively over the depth already laid down.
    void DrawShadowLightReceivers(Light* light);
    // The same for a light whose rooms are first brought up to date, its
    // lit nodes gathered.
    void DrawRefreshedLightReceivers(Light* light);
    // Each receiver of the light drawn this frame, as its lit pass draws
    // it: onBrush(brush), and onModel(node, owner, lod) for a model node the
    // light reaches and what rides on it two levels deep (owner: the node
    // reached).
    template <typename BrushFn, typename ModelFn>
    void ForEachDrawnReceiver(Light* light, BrushFn&& onBrush, ModelFn&& onModel);
    // The boxes of those receivers into m_aReceiverBoxes.
    void CollectReceiverBoxes(Light* light);

    // --- shadow volumes, also of the projector lights
    bool HasDrawRanges() const { return m_opShadowVertices && m_opShadowIndices; }
    // The view's projections and stencil operations for shadow volumes,
    // the stencil test on.
    void BeginShadowVolumes(Camera* camera, ShadowVolumeView& view);
    // Whether this view's casters draw their volumes only over their
    // receivers (the main view, with the scissor test), and the view's
    // matrix, viewport and nearest depth those rectangles are worked out
    // by. The caller lists the receivers' boxes.
    void AimReceiverClip(Camera* camera, ShadowVolumeView& view);
    // A light's place for its volumes: in view, behind the near plane, its
    // near-clip volume.
    void AimShadowVolumes(Camera* camera, const Vec3& light, ShadowVolumeView& view);
    // The brushes among the casters that cast volumes (not those with an
    // option of skippedOptions) into the stencil, colour and depth
    // untouched; whether a volume was drawn. An unplaced caster is skipped
    // and sets unplaced.
    // Then the model nodes among nodes that cast volumes
    // (MODEL_NODE_CASTS_VOLUMES), their shadows stretched over range; a
    // node whose volumes cannot be made loses the flag.
    bool DrawShadowVolumes(Camera* camera, const ShadowVolumeView& view, const Vec3& light, float range,
                           Brush* const* casters, int32_t count, bool forcedClosed, uint16_t skippedOptions,
                           bool* unplaced, ModelNode* const* nodes = nullptr, int32_t nodeCount = 0);
    // A caster that does not shadow itself (BRUSH_SHADOWS_NOT_ITSELF,
    // MODEL_NODE_NO_SELF_SHADOW): its own surfaces (a node's with what
    // rides on it) drawn with the stencil states the caller set, a little
    // nearer than the scene, colour writes off.
    void DrawBrushIntoStencil(Camera* camera, const ShadowVolumeView& view, Brush* brush);
    void DrawNodeIntoStencil(Camera* camera, const ShadowVolumeView& view, ModelNode* node);
    void DrawIntoStencil(Camera* camera, const ShadowVolumeView& view, Brush* brush, ModelNode* node);
    // The stencil test on for volumes, every bit read and written.
    static void StartVolumeStencil(IDirect3DDevice9* device);
    // The volumes' declaration without shaders or texture stage; after
    // them (when bound) the first stage back to modulating, the world
    // matrix, stream and indices cleared.
    void BindVolumeDrawing(RenderServer* server);
    void EndVolumeDrawing(RenderServer* server, bool bound);
    // With two-sided stencil, the operations of the view's two faces for
    // volumes counted from the camera (open) or from beyond them (closed).
    static void SetVolumeCounting(IDirect3DDevice9* device, const ShadowVolumeView& view, bool closed);
    // The triangles last filled into the volumes' ranges drawn.
    void DrawVolumeRange(IDirect3DDevice9* device, int32_t vertices, int32_t primitives);
    // One triangle drawn, clipped to nothing, with each of the volumes'
    // countings (open and closed, in a main and in a mirrored view) while
    // the level loads: the driver builds the volumes' programs for those
    // states then, not in the first frame that meets one. Nothing on
    // screen or in the stencil changes.
    void DrawVolumeCountingAhead();
    // The receivers of every shadow light of the level that the view marked
    // drawn, through their lit pass as the lights draw them, with the
    // stencil read (after volumes) and without (beyond the shadow distance,
    // in a mirrored view): the level's load draws them once, clipped to
    // nothing, for the driver to build those programs ahead.
    void DrawReceiversAhead(Camera* camera);
    // The stencil states while volumes are drawn, and those of the lit
    // pass after them (the view's culling back).
    void SetShadowVolumeStates(const ShadowVolumeView& view);
    void EndShadowVolumeStates(const ShadowVolumeView& view, uint32_t viewCulling);
    // Whether the shadow a brush throws from the light may fall in the
    // view: in view itself, or its box stretched away from the light over
    // range times its extrusion reaching into the view. facing: the plane
    // through the light facing the camera.
    bool IsBrushShadowVisible(Camera* camera, Brush* brush, bool lightVisible, bool lightBehindNear, float range,
                              const Vec3& light, const Plane& facing);
    // The same for a model node, its box stretched over range.
    bool IsModelNodeShadowVisible(Camera* camera, ModelNode* node, bool lightVisible, bool lightBehindNear, float range,
                                  const Vec3& light, const Plane& facing);
    // A caster's box, whether it was drawn in this frame, its room and its
    // shadow's length: with the light in view, a caster not drawn counts only
    // in a room; with the light out of view, one not drawn counts when its
    // stretched box reaches into the view (and the camera's side of the
    // light when the light lies behind the near plane). A caster in another
    // room than the camera's counts only when its stretched box reaches into
    // one of the portals the camera's room is seen out through.
    bool IsCasterShadowVisible(Camera* camera, const BoundingBox& box, bool drawn, const VisArea* area, float length,
                               bool lightVisible, bool lightBehindNear, const Vec3& light, const Plane& facing);

    ShadowLightHost* m_pHost;
    // The volumes' ranges and vertex declaration, the light passes' render
    // manager.
    VertexBuffer* m_opShadowVertices = nullptr;
    IndexBuffer* m_opShadowIndices = nullptr;
    VertexFormat* m_pVolumeFormat = nullptr;
    std::unique_ptr<RenderManager> m_pLightManager;
    // The pool of the lights' room links; the frame's visible shadow lights
    // and those beyond their shadow distance.
    BlockPool<AreaLink> m_lightLinkPool{64};
    GrowArray<Light*> m_aFrameShadowLights{16};
    GrowArray<Light*> m_aDeferredShadowLights{16};
    // The model nodes the light of the moment reaches (receivers; those
    // that cast volumes among them are its casters).
    GrowArray<ModelNode*> m_aLitNodes{32};
    // The boxes of the receivers the light of the moment lights this frame
    // (a shadow light's or a projector's).
    GrowArray<BoundingBox> m_aReceiverBoxes{32};
    // The light of the moment as the light manager's one light.
    RenderLight m_ShadowRenderLight;
    float4 m_aShadowLightRows[2] = {};
    LightList m_ShadowLightList;
};

}  // namespace Vask
