#pragma once
// The projector lights' pass: after the opaque scene, each projector the
// view sees throws its texture (or its video's frame) onto its receivers.
// A projector that casts shadows draws them by a shadow map of its own
// casters' depth, or by stencil volumes through the shadow lights' pass.
// The pass owns the shadow map, its sampling rows, the frame's lists of
// shadowed projectors, the gathering of a projector's receivers and model
// nodes, and the projector as the light manager's one light; it reads the
// world through ProjectorHost.
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/WorldRenderServices.h"
#include "TerrainWorld/VisibilityPasses.h"

#include <cstdint>

namespace Vask {

class Camera;
class ModelNode;
class Portal;
class RenderTarget;
class ShadowLightPass;
class Terrain;
class Texture;
struct ProjectorLight;
struct ProjectorPlacement;
struct QuadTreeObject;
struct RenderParams;
struct WorldFrame;

extern ConVar r_shadowmapsize;
extern ConVar r_shadowmaplimit;

// What the projector lights read of the world: the view being drawn and
// what it sees, the level's terrain and portals, the world's projector list
// and the stamp its receivers are kept at, and the brushes, terrain leaves
// and model nodes a projector's frustum reaches.
class ProjectorHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const VisibleLists& VisibleObjects() = 0;
    virtual Terrain* LevelTerrain() = 0;
    virtual Portal* PortalAt(int32_t index) = 0;
    // Whether the projector is in the world's projector list.
    virtual bool HoldsProjector(const ProjectorPlacement* projector) const = 0;
    // It moves on whenever a brush is re-placed: a projector gathered at an
    // earlier one gathers its receivers again.
    virtual uint32_t ProjectorStamp() = 0;
    // The brushes (and terrain leaves) of the owner's box inside its
    // frustum, into its lists.
    virtual void GatherVisibleBrushes(GatherOwner* owner) = 0;
    // The model nodes' entries of the owner's box, into the query results;
    // their count.
    virtual int32_t GatherLitObjects(GatherOwner* owner) = 0;
    virtual QuadTreeObject* GetQueryResult(int32_t i) const = 0;

protected:
    ~ProjectorHost() = default;
};

class ProjectorPass {
public:
    // volumes: the shadow lights' pass, whose volumes and light manager the
    // projectors draw with.
    ProjectorPass(ProjectorHost* host, ShadowLightPass* volumes);
    // The shadow map goes with its reference.
    ~ProjectorPass();
    ProjectorPass(const ProjectorPass&) = delete;
    ProjectorPass& operator=(const ProjectorPass&) = delete;

    // Every projector the view sees over its receivers: the plain ones at
    // once, then those with shadow maps, then those with volumes.
    void RenderProjectorLights(float dt, bool indoorOnly);
    // The brushes and terrain leaves the projector's frustum reaches, at
    // the world's projector stamp.
    void RefreshProjectorReceivers(ProjectorLight* light);
    // Whether the projector's light can reach what this view sees from its
    // room: its room is the camera's, or a portal of it is seen open.
    bool ProjectorPassesRoomGate(Camera* camera, ProjectorLight* light, bool indoorOnly);
    // The projector as the light manager's one directional light.
    void BindProjectorLight(ProjectorLight* light);
    // The projector's light on its receivers drawn this frame (and its
    // terrain leaves), added over the scene; with the sampling rows of a
    // shadow map, through the shadowed pass that reads it.
    void DrawProjectorReceivers(ProjectorLight* light, Texture* texture, bool terrainOn,
                                const float4* shadowSampling = nullptr, bool withNodes = false);
    // The model nodes of the projector's box inside its frustum, into
    // m_aLitNodes (none unless the projector lights model nodes).
    void GatherProjectorNodes(ProjectorLight* light);
    // The nodes of m_aLitNodes this view drew, with what rides on them two
    // levels deep, each with its own tint.
    void AddLitNodes(RenderManager& manager, const RenderParams& params);
    // The boxes of what the projector's pass draws this frame (its brushes
    // drawn, the nodes of m_aLitNodes drawn, one box round its terrain
    // leaves) into the shadow lights' receiver boxes.
    void CollectReceiverBoxes(ProjectorLight* light, bool terrainOn);
    // The projectors with shadows: stencil volumes of the receivers that
    // cast them, then the light where none falls.
    void RenderShadowVolumeLights(float dt, ProjectorLight* const* lights, int32_t count);
    // The projectors with shadow maps, one at a time: their casters' depth
    // from the light into the shadow map, then their light over the
    // receivers through it. False when nothing was drawn (no map size, or
    // the map cannot be made): the caller draws them with volumes.
    bool RenderShadowMappedLights(float dt, ProjectorLight* const* lights, int32_t count);
    // At the level's load, unseen: each projector's light over its brushes
    // and terrain leaves and over each of `nodes` at its near and far level,
    // with the shadow volumes' stencil test and without, as play draws it,
    // so that the driver builds those programs before play (a node that
    // walks into a projector's frustum later draws with them). The draws
    // are the caller's to clip; every brush and node must be marked drawn.
    void DrawReceiversAhead(Camera* camera, const GrowArray<ProjectorLight*>& lights,
                            const GrowArray<ModelNode*>& nodes);
    RenderTarget* GetShadowMapTarget() const { return m_opShadowMapTarget.Get(); }

    ProjectorHost* m_pHost;
    ShadowLightPass* m_pVolumes;
    // The shadow map (light-space depth) and its sampling rows.
    SharedRef<RenderTarget> m_opShadowMapTarget;
    float4 m_aShadowMapSampling[3] = {};
    // The frame's projectors drawn with shadow maps and with volumes.
    GrowArray<ProjectorLight*> m_aShadowMapProjectors{8};
    GrowArray<ProjectorLight*> m_aShadowVolumeProjectors{8};
    // The gathering of a projector's receivers and the model nodes it
    // reaches.
    GatherOwner m_ProjectorGather;
    GrowArray<ModelNode*> m_aLitNodes{32};
    // The projector of the moment as the light manager's one light.
    RenderLight m_ProjectorRenderLight;
    float4 m_aProjectorLightRows[2] = {};
    LightList m_ProjectorLightList;
};

}  // namespace Vask
