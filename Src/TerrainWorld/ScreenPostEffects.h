#pragma once
// The screen post effects of a main view and their settings: the glow image
// built from the frame, the alpha-blended layer blurred over the scene,
// depth of field, the colour and lookup-table filters and motion blur. The
// pass owns its shaders, its targets (the glow target, the copy of the
// frame, the motion blur's history) and the settings behind
// World::SetPostEffect; it reads the world through ScreenPostHost.
#include "Core/ConVar.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>

namespace Vask {

class DrawsClippedToNothing;

class Camera;
class PixelShader;
class PostProcess;
class RenderManager;
class RenderServer;
class RenderTarget;
class Texture;
class VertexShader;
struct LevelEnvironment;
struct WorldFrame;

extern ConVar r_glow;
extern ConVar r_glow_r;
extern ConVar r_glow_g;
extern ConVar r_glow_b;
extern ConVar r_glowstrength;
extern ConVar r_motionblur;
extern ConVar r_motionblurenabled;
extern ConVar r_dof;
extern ConVar r_dofsky;

// The identifier of the motion blur's history target.
constexpr uint32_t MOTION_BLUR_TARGET_ID = 0x4D424C52;  // 'MBLR'
// A smoothed value below this draws nothing.
constexpr float SCREEN_FILTER_MIN_STRENGTH = 0.001f;

// A whole-surface copy with a linear filter, retried without one; false
// when both are refused.
bool CopyWholeSurface(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9* target);

// What the main view's screen post effects keep between frames: the shaders
// they load on first use, the motion blur's history target and the world's
// count of main views, and the table filter's fade between two lookup
// tables. The history's frame number is the post-effect settings' own
// (every change of the motion blur through them drops the history).
struct ScreenPostState {
    ScreenPostState() = default;
    ScreenPostState(const ScreenPostState&) = delete;
    ScreenPostState& operator=(const ScreenPostState&) = delete;
    ~ScreenPostState();

    PixelShader* additiveShader = nullptr;
    PixelShader* motionShader = nullptr;
    SharedRef<RenderTarget> history;
    uint32_t postFrame = 0;

    // The table filter: the strength as it moves, the table shown and the
    // one faded to (one reference each), and how much of the fade is left
    // (1 at its start, 0 when none runs).
    float tableStrength = 1.0f;
    bool tableFading = false;
    Texture* tableCurrent = nullptr;
    Texture* tableNext = nullptr;
    float tableBlend = 0.0f;
};

// The values World::SetPostEffect sets, by kind: the colour filter (3, 4),
// the table filter (5, 6, 7), depth of field (9, 10), the motion blur's
// history state (12, 13) and the values the pass only keeps.
struct PostEffectSettings {
    PixelShader* cutSceneShader = nullptr;
    bool cutSceneShaderMissing = false;
    bool cutSceneOn = false;
    float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float startColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fadeTime = 2.0f;
    PixelShader* filterShader = nullptr;
    PixelShader* filterLerpShader = nullptr;
    bool filterShadersMissing = false;
    bool filterOn = false;
    Texture* filterTexture = nullptr;
    float fade[3] = {0.0f, 0.0f, 2.0f};
    const void* value8 = nullptr;
    float dof[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float dofTarget[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float engineTime[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool renderByte = false;
    int32_t motionBlurState = -1;
    float value14 = 0.0f;
    float value15 = 0.0f;
};

// What the post effects read of the world: the view being drawn, the
// level's filters and fog, the scene's render manager, and the outdoors
// drawn again for the depth term of depth of field.
class ScreenPostHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const LevelEnvironment& Environment() = 0;
    virtual RenderManager* SceneRenderManager() = 0;
    // The terrain (with the technique) and the vegetation drawn this view
    // (with the pass) drawn again from the camera.
    virtual void RedrawOutdoors(Camera* camera, int32_t terrainTechnique, int32_t vegetationPass) = 0;

protected:
    ~ScreenPostHost() = default;
};

class ScreenPostPass {
public:
    explicit ScreenPostPass(ScreenPostHost* host);
    ~ScreenPostPass();
    ScreenPostPass(const ScreenPostPass&) = delete;
    ScreenPostPass& operator=(const ScreenPostPass&) = delete;

    // The glow targets (the first is the scratch target the caller shares)
    // and shaders; false when any cannot be had.
    bool MakeGlowResources(const SharedRef<RenderTarget>& scratch);
    void ReleaseGlowResources();
    // The render server's blur post process, held from then on.
    void FindBlurEffect(RenderServer* server);
    // "EngineTime" and "DofParams" read the settings' storage.
    void PublishShaderParams();
    // The filters a level switched on go with it: their shaders, the copy
    // of the frame and the tables on show.
    void ReleaseLevelFilters();

    void SetPostEffect(uint32_t kind, const void* value);
    void GetPostEffect(uint32_t kind, void* out);
    // The glow target of that id (a reference added), else a new target.
    RenderTarget* GetGlowTarget(uint32_t id, int32_t width, int32_t height, int32_t format, int32_t depthFormat,
                                uint32_t flags);

    // The copy of the frame made again when the back buffer changed size.
    void CheckPostSceneTarget(RenderServer* server);
    bool MakePostSceneTarget();
    // The copy of the frame and the colour filter's shader; false when
    // either cannot be had.
    bool MakeColourFilter();
    bool MakeDepthOfFieldShaders();
    // The glow, depth of field, the filters and motion blur over the frame.
    void ApplyPostChain(RenderServer* server, float dt, bool indoorOnly);
    // The glow image of the frame in the scratch target; false when there
    // is none to add.
    bool PrepareGlow();
    // Its two blurs of the frame copied into the scratch target: into the
    // glow target, then through the luminance shader back into the scratch
    // target. With clipped (the load's draw ahead) each target bound is
    // clipped to nothing, the target the caller had too; false when the
    // glow has no resources.
    bool BlurGlow(const DrawsClippedToNothing* clipped);
    // The blended layer drawn blurred over the scene; false when the caller
    // draws it plain.
    bool ApplyAdditiveBlur();
    // The depth-of-field blur of the back buffer: mode 1 far, 2 near, other
    // values the full mix.
    void ApplyDepthOfField(bool indoorOnly, int32_t mode);
    // An earlier frame blended over this one by the frame time.
    void ApplyMotionBlur(float dt);
    // Adds the glow image over the frame.
    void CompositeGlow();
    // The frame through the colour filter and through a lookup table; each
    // moves its values towards the target by rate x its speed and sets the
    // quad states (once) when it draws.
    void ApplyColorFilter(const float target[4], float rate, bool* screenStatesSet);
    void ApplyTableFilter(Texture* table, float factor, bool* screenStatesSet, float rate);
    // The copy of the frame drawn back through the colour filter.
    void DrawColourFilterQuad(const float colour[4], bool* screenStatesSet);
    // The quads of the glow and the colour filter drawn once with the
    // states the chain draws them with, clipped to nothing: their programs
    // are built, and compiled by the driver, before the level's first frame
    // rather than in the frame that first shows them. Nothing on screen
    // changes.
    void DrawQuadsAhead(RenderServer* server);
    // The scratch target the glow and the blurs work in.
    RenderTarget* ScratchTarget() const { return m_opGlowTarget1.Get(); }

    ScreenPostHost* m_pHost;
    PostEffectSettings m_settings;
    ScreenPostState m_state;
    PixelShader* m_apDofShaders[4] = {};  // swap, main, simple, simple inverse
    SharedRef<RenderTarget> m_opPostSceneTarget;
    SharedRef<PostProcess> m_opBlurEffect;
    SharedRef<RenderTarget> m_opGlowTarget1;
    SharedRef<RenderTarget> m_opGlowTarget2;
    VertexShader* m_opGlowVertexShader = nullptr;
    PixelShader* m_opGlowLuminanceShader = nullptr;
    bool m_bGlowReady = false;
};

}  // namespace Vask
