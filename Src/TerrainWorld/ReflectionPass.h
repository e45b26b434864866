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
    // What a secondary view of the frame's view mask draws through the
    // camera, every brush and model node of the frame's visible lists
    // among it, for a load's draw ahead.
    virtual void DrawViewAhead(Camera* camera) = 0;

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
    // drawing what the mask names, into the bound target; ahead, through
    // the host's draw ahead of a view instead of a whole view.
    void RenderMirroredView(WorldFrame& frame, float time, float dt, int32_t flags, const Vec3& point,
                            const Vec3& normal, int32_t viewMask, float farDistance, bool ahead = false);
    // For the level's load, every draw clipped to nothing: the mirrored
    // view of the lead one of the frame's reflecting surfaces from the
    // frame's camera, as a frame draws it into the reflection target, and
    // the surfaces over it with the techniques a frame chooses. The
    // viewport, the scissor and the water's texture slots come back as
    // they were.
    void DrawAhead(WorldFrame& frame);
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

    // The mirror a frame's reflecting surfaces make: the plane through the
    // point with the normal, what its view draws and how far.
    struct Mirror {
        Vec3 point{0.0f, 0.0f, 0.0f};
        Vec3 normal{0.0f, 1.0f, 0.0f};
        uint32_t viewMask = 0;
        float farDistance = 0.0f;
    };
    // The mirror of the lead surface (the first of the highest priority that
    // reflects) and those of its priority; false when none reflects.
    bool ChooseMirror(const GrowArray<Brush*>& surfaces, const Camera& camera, Mirror& out) const;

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
