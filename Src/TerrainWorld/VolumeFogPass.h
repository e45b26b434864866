#pragma once
// The volume fog pass of a view: the solid objects near the fog volumes in
// view and the volumes' faces drawn into the fog's targets, and over the
// main view's scene the composite that turns their thickness into fog. It
// owns the volume fog (its shaders, lookup textures and targets) and reads
// the world through VolumeFogHost.
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "TerrainWorld/VolumeFog.h"

#include <memory>

namespace Vask {

class Brush;
class ModelInstance;
class RenderServer;
class Texture;
struct VisibleLists;
struct WorldFrame;

extern ConVar r_vfogtexsize;
extern ConVar r_vfog;
extern ConVar r_vfogdither;

// What the volume fog reads of the world: the view being drawn (its fog
// volumes among them) and what the visibility passes found.
class VolumeFogHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const VisibleLists& VisibleObjects() = 0;

protected:
    ~VolumeFogHost() = default;
};

class VolumeFogPass {
public:
    explicit VolumeFogPass(VolumeFogHost* host) : m_pHost(host) {}
    VolumeFogPass(const VolumeFogPass&) = delete;
    VolumeFogPass& operator=(const VolumeFogPass&) = delete;

    // The volume fog with its shaders, textures and targets; none (false)
    // without pixel shader 2.0 or when any of them cannot be had.
    bool MakeVolumeFog();
    // The depth passes of the view's fog volumes; whether they ran.
    bool RenderFogVolumes();
    // The volume fog over the scene of the main view (after its depth
    // passes ran).
    void CompositeFogVolumes(RenderServer* server);
    static Texture* FogVolumeColour(Brush* brush);
    void DrawFogObject(ModelInstance& instance, const Matrix& viewProjection);
    // The skinned meshes of the instance through the fog's skinned shader,
    // each group with its bone palette.
    void DrawSkinnedFogObject(ModelInstance& instance, const Matrix& viewProjection);

    VolumeFogHost* m_pHost;
    std::unique_ptr<VolumeFog> m_pVolumeFog;
};

}  // namespace Vask
