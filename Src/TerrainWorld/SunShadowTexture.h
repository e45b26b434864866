#pragma once
// The sun's shadow texture of a main view: a square ahead of the camera seen
// from the sun, into which the brushes that cast the sun's shadow, the
// vegetation and the marks of the model nodes that receive it are drawn.
// The pass owns the texture's target (which the post effects and the
// refractions may share), its border ring and shaders, the sun's camera
// and the frame's casters, the switch of the sun's shadows and the sun's
// engine-wide shader parameters; it reads the world through SunShadowHost.
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "RenderSystem/RenderManager.h"
#include "World/Camera.h"

#include <cstdint>

namespace Vask {

class Brush;
class PixelShader;
class RenderManager;
class RenderTarget;
class RenderableBuffer;
class Vegetation;
class VertexShader;
struct BoundingBox;
struct LevelEnvironment;
struct VisibleLists;
struct WorldFrame;

extern ConVar r_shadowmapboxf;
extern ConVar r_shadowrecievebias;
extern ConVar r_visusm;

// The side of the texture.
constexpr int32_t SHADOW_BLEND_SIZE = 512;

// What the sun's shadow texture reads of the world: the level's sun, the
// scene's render manager, what the visibility passes found and the
// vegetation.
class SunShadowHost {
public:
    virtual const LevelEnvironment& Environment() = 0;
    virtual RenderManager* SceneRenderManager() = 0;
    virtual const VisibleLists& VisibleObjects() = 0;
    // The direction the sun's shadows fall along.
    virtual const Vec3& SunDirection() = 0;
    virtual Vegetation* LevelVegetation() = 0;

protected:
    ~SunShadowHost() = default;
};

class SunShadowPass {
public:
    explicit SunShadowPass(SunShadowHost* host);
    ~SunShadowPass();
    SunShadowPass(const SunShadowPass&) = delete;
    SunShadowPass& operator=(const SunShadowPass&) = delete;

    // The target (512 x 512), the border ring and its shaders, each made
    // when missing; and all of them let go.
    void MakeResources();
    void ReleaseResources();
    bool MakeShadowBlendQuad();
    // The texture of a main view: its camera over the square ahead of the
    // camera, snapped to whole texels, its matrix and box in the frame,
    // then its casters (nothing without casters or with r_detshadow off).
    void PlaceSunShadowCamera(Camera* camera, WorldFrame& frame);
    // The brushes that cast the sun's shadow and the vegetation into the
    // target, white where nothing stands; whether anything was drawn goes
    // to the frame.
    void RenderSunShadowCasters(RenderTarget* target, Camera* sun, const BoundingBox& box, WorldFrame& frame);

    // Publishes "ShadowBias" (kept 1, 0, 0, 0) and finds "SunLightColors"
    // and "SunDirection"; the warnings logged for those missing.
    void PublishShaderParams();
    // The level's sun bound to "SunDirection" and "SunLightColors" (the
    // level's own records, which live as long as the world), the shadow
    // intensity to "ShadowIntensity" and the frame's rim light to
    // "RimSunLight".
    void BindShaderParams(const WorldFrame& frame);
    void ResetShadowBias();

    SunShadowHost* m_pHost;
    SharedRef<RenderTarget> m_opShadowBlendTarget;
    RenderableBuffer* m_opShadowBlendQuad = nullptr;
    VertexShader* m_opShadowBlendShader = nullptr;
    PixelShader* m_opShadowBlendPixelShader = nullptr;
    // The sun's camera and view x projection, the frame's brushes that cast
    // into the texture (kept for the debug view until the next frame).
    Camera m_SunCamera;
    Matrix m_SunViewProjection = MATRIX_IDENTITY;
    GrowArray<Brush*> m_aSunShadowCasters{32};
    // r_shadowrecievebias as the texture last took it, for the receivers of
    // the model nodes' marks.
    float m_fShadowReceiverBias = 0.7f;
    // What a receiver of the texture reads of it (the channel weights) and
    // how strongly (w): the brushes the casters' green in full, the model
    // nodes the red of their marks by the receivers' bias.
    float4 m_afBrushShadowReceiver{0.0f, 1.0f, 0.0f, 1.0f};
    float4 m_afNodeShadowReceiver{1.0f, 0.0f, 0.0f, 0.7f};

    // The switch: the texture's mode (0 with its resources let go, -1 until
    // the world first sets one) and whether the world draws sun shadows.
    int32_t m_iBlendMode = 0;
    bool m_bEnabled = false;
    // The engine-wide parameters and the storage published for them.
    int32_t m_iSunLightColors = -1;
    int32_t m_iSunDirection = -1;
    float m_afShadowBias[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float m_afShadowIntensity[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_afRimSunLight[4] = {10.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
