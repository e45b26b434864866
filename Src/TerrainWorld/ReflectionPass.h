#pragma once
// The reflections and the water's passes: before a main view the scene is
// drawn again, mirrored in the plane of the most important reflecting
// surface, into the reflection target; later in the frame the water
// surfaces are drawn with the water effect over that reflection and a copy
// of the scene behind them. A cube map of the scene around a point is drawn
// face by face and saved. The pass owns the water effect and its
// techniques, the reflection and refraction targets, the mirrored view's
// camera and the boxes inside which nothing is reflected; it reads the
// world through ReflectionHost.
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/D3D9Fwd.h"
#include "World/Camera.h"

#include <cstdint>

namespace Vask {

class Brush;
class PixelShader;
class RenderServer;
class RenderStateBlock;
class RenderTarget;
class ShaderFX;
class ShaderFXRenderPass;
class VertexShader;
struct WorldFrame;

extern ConVar r_refltexsize;
extern ConVar r_refrtexsize;
extern ConVar r_waterreflections;
extern ConVar r_waterrefractions;
extern ConVar r_clippl;

// What the reflections read of the world: the view being drawn, the world
// drawn again from another camera, and every brush of the level.
class ReflectionHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    // Draws the world as the camera sees it: a main view when the frame's
    // view mask is VIEW_MAIN, else a secondary view of what the mask names.
    virtual void Render(float time, float dt, Camera* camera, int32_t flags) = 0;
    // Calls visit on every static brush, then on every dynamic one.
    virtual void VisitBrushes(void (*visit)(Brush* brush, void* user), void* user) = 0;

protected:
    ~ReflectionHost() = default;
};

class ReflectionPass {
public:
    explicit ReflectionPass(ReflectionHost* host);
    // The water effect released; the targets go with their references.
    ~ReflectionPass();
    ReflectionPass(const ReflectionPass&) = delete;
    ReflectionPass& operator=(const ReflectionPass&) = delete;

    // The water effect with its techniques and the reflection target, each
    // made when missing; false without the effect.
    bool MakeWaterResources();
    // The refraction target of r_refrtexsize (logged when it cannot be
    // made), else the fallback shared.
    void MakeRefractionTarget(const SharedRef<RenderTarget>& fallback);

    // The mirrored view of the lead reflecting surface of the last main
    // view into the reflection target; false when the camera stands in a
    // box that reflects nothing.
    bool RenderReflections(WorldFrame& frame, float time, float dt, int32_t flags);
    // The scene mirrored in the plane through the point with the normal,
    // drawing what the mask names, into the bound target.
    void RenderMirroredView(WorldFrame& frame, float time, float dt, int32_t flags, const Vec3& point,
                            const Vec3& normal, int32_t viewMask, float farDistance);
    // The texels of the reflection target that the reflecting surfaces in
    // the camera's view can sample (an empty rectangle when none is in
    // view); false when that is all of it.
    bool SampledReflectionArea(Camera* camera, RECT& area);
    bool ReflectingSurfacesNeedSceneCopy();
    // Whether a refracting surface's technique samples the scene copy.
    bool ReflectingSurfacesReadSceneCopy();
    // The back buffer into the refraction target; false without a copy.
    bool CopySceneToTexture(WorldFrame& frame);
    void RenderReflectingSurfaces(float dt, bool sceneCopy);
    void DrawWaterSurface(RenderServer* server, Brush* brush, RenderStateBlock* block, VertexShader* vs,
                          PixelShader* ps, const Matrix& viewProjection);
    // The six faces of the scene around the position into a cube map saved
    // as DDS under the game folder (by a name that cannot leave it); false
    // (logged) when any step fails, nothing saved then.
    bool CaptureCubeMap(const char* name, float time, const Vec3& position, int32_t edge, D3DFORMAT format,
                        bool supersample);

    ReflectionHost* m_pHost;
    ShaderFX* m_opWaterEffect = nullptr;
    ShaderFXRenderPass* m_apWaterTechniques[6] = {};
    SharedRef<RenderTarget> m_opReflectionTarget;
    SharedRef<RenderTarget> m_opRefractionTarget;
    // The mirrored view's camera; the boxes inside which nothing is
    // reflected.
    Camera m_mirrorCamera;
    GrowArray<BoundingBox> m_aReflectionExclusions{4};
};

}  // namespace Vask
