#pragma once
// The water's rippling surface: a small height field kept alive on the
// graphics card. Square render targets hold the heights (green, 0.5 is
// rest) and their speeds (red); random rain drops and larger splashes are
// stamped into them with a displacement texture, pixel-shader passes move
// the waves on, and a last pass turns the heights into the map the water
// shader bends its lookups with (sampled with wrapping coordinates).
//
// Four targets take turns: two of the simulation's own and two lent by its
// owner. Roles: the current heights, the previous heights, the output map
// and a scratch target.
#include "Core/SharedRef.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/Texture.h"

#include <cstdint>

namespace Vask {

class DrawsClippedToNothing;

// What the last pass writes into the output target.
constexpr int32_t WATER_OUTPUT_NONE = 0;
constexpr int32_t WATER_OUTPUT_NORMAL_MAP = 1;
constexpr int32_t WATER_OUTPUT_BUMP_OFFSETS = 2;

constexpr int32_t WATER_SPLASH_SLOTS = 16;
constexpr int32_t WATER_RAIN_SLOTS = 18;
// The largest side of the simulation's targets.
constexpr int32_t WATER_SIMULATION_MAX_SIZE = 2048;

// A drop to stamp: x and y in 0..1 of the target, its size as a share of
// the target.
struct WaterDrop {
    float x;
    float y;
    float size;
};

class WaterSimulation {
public:
    WaterSimulation() = default;
    ~WaterSimulation() = default;
    WaterSimulation(const WaterSimulation&) = delete;
    WaterSimulation& operator=(const WaterSimulation&) = delete;
    WaterSimulation& operator=(WaterSimulation&&) = default;

    // Targets of width x height (1 to WATER_SIMULATION_MAX_SIZE), the
    // displacement texture of the splashes, the shaders of the output mode;
    // false (logged) when a size or the mode is refused or anything cannot be
    // made. The parameters go back to their defaults.
    bool Init(int32_t width, int32_t height, const char* displacementTexture, int32_t mode);
    // The owner's targets for the two remaining slots (one reference each;
    // the previous one is released). They must be of the simulation's size
    // (a target of another size is refused, logged).
    void SetTarget2(RenderTarget* target) { SetLentTarget(2, target); }
    void SetTarget3(RenderTarget* target) { SetLentTarget(3, target); }

    // The chances, from 0 to 1 and compared with a random number every step,
    // that a splash and each of five rain drops fall; a value that is no
    // number or below 0 is refused (logged).
    void SetSplashChance(float chance);
    void SetRainChance(float chance);
    // The drift of the texture coordinates of the wave passes, in texture
    // units a step; it takes effect when the offsets are rebuilt.
    void SetDrift(float u, float v);
    // The pass constants: the share of the neighbours' mean the blur takes,
    // the level of rest, the damping of the speeds and heights per step and
    // the upward part of the output map's normals.
    void SetPassConstants(float blur, float rest, float damping, float slope);
    // Wrap (true) or clamp the wave passes at the targets' edges.
    void SetWrap(bool wrap) { m_bWrap = wrap; }
    void RebuildOffsets();
    // The rain drops' texture: the current one is released; null leaves
    // none (rain is then not drawn); false when it cannot be loaded.
    bool SetDropTexture(const char* name);

    // A rain drop (AddDrop) or a splash at (x, y) of the target, with copies
    // shifted by a whole target where it reaches over an edge, so that the
    // pattern tiles. A drop whose copies do not all fit in what is left of
    // the step's list is left out whole; one that is no number, lies outside
    // 0..1 or has no size is refused (logged).
    void AddDrop(float x, float y, float size) { Add(m_aRain, m_nRain, WATER_RAIN_SLOTS, x, y, size); }
    void AddSplash(float x, float y, float size) { Add(m_aSplashes, m_nSplashes, WATER_SPLASH_SLOTS, x, y, size); }

    // One step: the passes above, drawn into the targets; the device's
    // render target, culling and first texture stage come back afterwards.
    void Step() { RunStep(nullptr); }
    // The passes of a step drawn once as a step draws them, a splash and a
    // rain drop stamped with their textures, each target clipped to nothing
    // as it is bound (the frame's target too, bound again after): the
    // heights, the drops waiting and the random numbers stay as they were.
    // The load draws this for the driver to build the passes' programs
    // before the first step.
    void DrawStepAhead(const DrawsClippedToNothing& clipped) { RunStep(&clipped); }

    // The map the water shader samples (the output target's texture).
    Texture* GetOutputTexture() const;
    RenderTarget* GetTarget(int32_t slot) const { return slot >= 0 && slot < 4 ? m_apTargets[slot].Get() : nullptr; }
    int32_t GetCurrentSlot() const { return m_iCurrent; }
    int32_t GetPreviousSlot() const { return m_iPrevious; }
    int32_t GetOutputSlot() const { return m_iOutput; }
    int32_t GetRainCount() const { return m_nRain; }
    int32_t GetSplashCount() const { return m_nSplashes; }
    const WaterDrop& GetRain(int32_t i) const { return m_aRain[i]; }
    const WaterDrop& GetSplash(int32_t i) const { return m_aSplashes[i]; }
    float GetSplashChance() const { return m_fSplashChance; }
    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }

private:
    void SetLentTarget(int32_t slot, RenderTarget* target);
    void Add(WaterDrop* list, int32_t& count, int32_t capacity, float x, float y, float size);
    // clipped: the load's draw ahead (DrawStepAhead).
    void RunStep(const DrawsClippedToNothing* clipped);
    void BindTarget(RenderTarget* target, const DrawsClippedToNothing* clipped);
    void FallingDrops();
    void StampDrops(RenderTarget* target, const DrawsClippedToNothing* clipped);
    void DrawPass(RenderTarget* target, PixelShader* shader, const float offsets[4][4],
                  const DrawsClippedToNothing* clipped);
    void BindStages(int32_t first, int32_t count, RenderTarget* source);
    static float RandomBetween(float low, float high);

    SharedRef<RenderServer> m_opServer;
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    // The tap offsets of the passes (vertex registers c60-c63): around a
    // texel (left, right, up, down) and onto it.
    float m_afAround[4][4] = {};
    float m_afCentre[4][4] = {};
    SharedRef<RenderTarget> m_apTargets[4];
    int32_t m_iCurrent = 2;
    int32_t m_iPrevious = 0;
    int32_t m_iOutput = 3;
    int32_t m_iScratch = 1;
    SharedRef<VertexShader> m_opOffsetsShader;
    SharedRef<PixelShader> m_opBlurShader;
    SharedRef<PixelShader> m_opStep1Shader;
    SharedRef<PixelShader> m_opStep2Shader;
    SharedRef<PixelShader> m_opOutputShader;
    SharedRef<Texture> m_opDisplacement;
    SharedRef<Texture> m_opRainTexture;
    WaterDrop m_aSplashes[WATER_SPLASH_SLOTS] = {};
    int32_t m_nSplashes = 0;
    WaterDrop m_aRain[WATER_RAIN_SLOTS] = {};
    int32_t m_nRain = 0;
    float m_fSplashChance = 25.175f;
    float m_fRainChance = 0.0f;
    float m_fSplashMin = 0.25f;
    float m_fSplashMax = 0.35f;
    float m_fRainMin = 0.25f;
    float m_fRainMax = 0.35f;
    float m_fBlurShare = 0.17f;
    float m_fRest = 128.0f / 255.0f;  // the clear colour's level
    float m_fDamping = 0.98f;
    float m_fSlope = 0.19f;
    float m_fDriftU = 0.0f;
    float m_fDriftV = 0.0f;
    int32_t m_iMode = WATER_OUTPUT_NONE;
    bool m_bWrap = true;
    bool m_bFirstStep = true;
};

// Moves a simulated height field with a moving water area: each update the
// first simulation steps and the movement of the area's centre becomes a
// shift of the texture coordinates; Draw copies the previous heights into
// the second simulation's current heights through a mesh of four nested
// squares whose ramp fades the copy out towards the edges.
class WaterCoupler {
public:
    static constexpr int32_t MESH_VERTICES = 16;
    static constexpr int32_t MESH_INDICES = 72;

    WaterCoupler() = default;
    WaterCoupler(const WaterCoupler&) = delete;
    WaterCoupler& operator=(const WaterCoupler&) = delete;

    // The simulation to step and the one drawn into, the size of the water
    // area; false without a device. A missing coupler shader is fatal.
    bool Init(WaterSimulation* stepped, WaterSimulation* drawnInto, float width, float height);
    // Where the area lies (its corner and height), where the water stands
    // and the new centre of the area.
    void SetArea(float originX, float originZ, float originHeight);
    void SetWaterHeight(float height) { m_fWaterHeight = height; }
    void SetCentre(float x, float z);
    void Update();
    void Draw(Texture* previousHeights);

    const ImmediateVertex* GetMeshVertices() const { return m_aVertices; }
    const uint16_t* GetMeshIndices() const { return m_aIndices; }
    float GetOffsetU() const { return m_fOffsetU; }
    float GetOffsetV() const { return m_fOffsetV; }
    const float* GetConstant() const { return m_afConstant; }

private:
    void BuildMesh();

    float m_fOffsetU = 0.0f;
    float m_fOffsetV = 0.0f;
    float m_fWidth = 1.0f;
    float m_fHeight = 1.0f;
    float m_fOriginX = 0.0f;
    float m_fOriginZ = 0.0f;
    float m_fOriginHeight = 0.0f;
    float m_fPreviousX = 0.0f;
    float m_fPreviousZ = 0.0f;
    float m_fWaterHeight = 0.0f;
    float m_afConstant[4] = {};
    float m_fNewX = 0.0f;
    float m_fNewZ = 0.0f;
    WaterSimulation* m_pStepped = nullptr;
    WaterSimulation* m_pDrawnInto = nullptr;
    SharedRef<RenderServer> m_opServer;
    ImmediateVertex m_aVertices[MESH_VERTICES] = {};
    uint16_t m_aIndices[MESH_INDICES] = {};
    SharedRef<VertexShader> m_opShader;
};

}  // namespace Vask
