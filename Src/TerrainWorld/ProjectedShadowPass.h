#pragma once
// The projected sun shadows' pass: the casters in view drawn into the
// shared atlas, and after the scene their receivers darkened through it.
// It owns the atlas, the frame's casters and their order, the receivers'
// pools and shaders and the collision scratch; it reads the world through
// ProjectedShadowHost.
#include "Core/BlockPool.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "TerrainWorld/ProjectedShadows.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Brush;
class Camera;
class Node;
class PixelShader;
class RenderManager;
class RenderTarget;
struct RenderParams;
class Terrain;
class TextureAtlas;
class VertexShader;
struct CollisionMesh;
struct LevelEnvironment;
struct NodeData;
struct ShadowData;
struct TextureAtlasCell;
struct VisibleLists;
struct WorldFrame;

extern ConVar r_shadows;
extern ConVar r_shadowdist;
extern ConVar r_shadowbrightness;
extern ConVar r_shadowsampledif;
extern ConVar r_shadowcc;
extern ConVar r_shadowzbias;
// The shadows' projection factor, raised by a level with a low sun.
extern ConVar r_shadowprojfactor;

// What the projected shadows read of the world: the view being drawn, the
// level's sun, the scene's render manager, what the visibility passes
// found, the model nodes' records and the geometry around a shadow.
class ProjectedShadowHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const LevelEnvironment& Environment() = 0;
    virtual RenderManager* SceneRenderManager() = 0;
    virtual const VisibleLists& VisibleObjects() = 0;
    // The direction the sun's shadows fall along.
    virtual const Vec3& SunDirection() = 0;
    virtual NodeData* GetNodeData(const Node* node) const = 0;
    // The brushes (but exclude, and only those with all of flags2) whose
    // boxes touch the box, of the rooms it reaches from the point and, when
    // it reaches the open, of the quad tree; at most max. outdoors: whether
    // it reached the open.
    virtual int32_t GatherBrushesInBox(const BoundingBox& box, const Vec3& point, const Brush* exclude, Brush** out,
                                       int32_t max, bool* outdoors, uint16_t flags2) = 0;
    virtual Terrain* LevelTerrain() = 0;

protected:
    ~ProjectedShadowHost() = default;
};

class ProjectedShadowPass {
public:
    explicit ProjectedShadowPass(ProjectedShadowHost* host);
    // The receivers' shaders released; the atlas goes with its reference.
    ~ProjectedShadowPass();
    ProjectedShadowPass(const ProjectedShadowPass&) = delete;
    ProjectedShadowPass& operator=(const ProjectedShadowPass&) = delete;

    // The atlas with its slots, without its target (and slots) when the
    // target cannot be made; a block of receiver arrays in every class.
    void CreateShadowTexture();
    TextureAtlas* GetShadowAtlas() const { return m_opShadowAtlas.Get(); }
    // The projected shadows of the casters in view: their states worked
    // out, their receivers collected when they left their regions, their
    // silhouettes drawn into the atlas's slots (nothing drawn without the
    // atlas's target).
    void RenderShadowCasters(Camera* camera, float dt);
    // The silhouettes of the model nodes' shadows drawn once through the
    // casters' pass, clipped to nothing, so that what the first shadows in
    // play draw with is made as the level loads; no shadow's state changes.
    void DrawCastersAhead(const GrowArray<NodeData*>& nodes);
    // The receivers of the shadows drawn this frame, darkened by their
    // slots of the atlas.
    void DrawShadowReceivers(Camera* camera);
    // The receivers of a caster's shadow collected anew unless its cached
    // region still holds it; exclude (the caster itself) receives none.
    void CollectShadowReceivers(ShadowData* record, const Vec3& d, const Vec3& reference, float width, float length,
                                const Brush* exclude);
    void ReleaseShadowReceivers(ProjectedShadowState& state);
    // A record that goes: its receivers back, out of the shadows drawn.
    void ForgetShadow(ShadowData* record);
    // The receiver item of a mesh part over the touched triangles that face
    // the sun; false when none does.
    bool AddShadowReceiverPart(ProjectedShadowState& state, Brush* owner, const CollisionMesh* mesh, int32_t node,
                               const Matrix& boxPlacement, const Vec3& localD);
    bool MakeShadowReceiverShaders();
    // A caster's silhouette into the slot, queued on the scene's manager.
    void AddSilhouette(ShadowData* record, const ShadowCamera& camera, uint32_t colour, TextureAtlasCell* slot,
                       const RenderParams& params);
    // The atlas's target bound and cleared, the silhouettes that
    // addSilhouettes queues drawn into it without depth, the frame's target
    // back; the slots taken go back to the atlas.
    template <typename AddSilhouettes>
    void DrawSilhouettes(TextureAtlas& atlas, RenderTarget* target, bool clippedToNothing,
                         AddSilhouettes&& addSilhouettes);

    ProjectedShadowHost* m_pHost;
    SharedRef<TextureAtlas> m_opShadowAtlas;
    // The frame: the casters, their keys and order, the slots taken and the
    // shadows drawn; the receivers' pools, shaders and scratch.
    GrowArray<ShadowData*> m_aShadowCasters{64};
    GrowArray<float> m_afShadowKeys{64};
    GrowArray<uint16_t> m_awShadowOrder{64};
    GrowArray<TextureAtlasCell*> m_aUsedShadowSlots{32};
    GrowArray<ShadowData*> m_aDrawnShadows{64};
    ShadowIndexPools m_shadowIndexPools;
    BlockPool<ShadowReceiverItem> m_shadowReceiverPool{64};
    VertexShader* m_opShadowReceiverVS = nullptr;
    PixelShader* m_opShadowReceiverPS = nullptr;
    bool m_bShadowReceiverShadersMissing = false;
    // Off: every receiver drawn whole, the picture the same.
    bool m_bScissorReceivers = true;
    std::unique_ptr<int32_t[]> m_pShadowTouched = std::make_unique<int32_t[]>(ShadowIndexPools::MAX_TRIANGLES);
};

}  // namespace Vask
