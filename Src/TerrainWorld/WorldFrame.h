#pragma once
// What the world's frame render keeps of the view it draws: the view mask,
// the frame stamp, the cameras, the fog of the view, the lists the scene
// submission fills for later passes, the sun as a light of the render
// manager, and the frame's arena for light tables. The level draws through
// WorldRenderHooks: its own effects after the sky, its post effects at the
// end of the main view.
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/WorldRenderServices.h"
#include "World/WorldRenderHooks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Brush;
class Camera;
class DecalManager;
class RenderServer;
class VisArea;

extern ConVar r_nearclip;

// The camera's view and projection made current where they are marked out
// of date, and its frustum with them.
void RefreshCamera(Camera* camera);

// The bits of a secondary view's mask: what it draws. A main view's mask is
// -1 (VIEW_MAIN) and draws everything.
constexpr uint32_t VIEW_SKY = 0x8;
constexpr uint32_t VIEW_TERRAIN = 0x10;
constexpr uint32_t VIEW_SHADOWS = 0x20;
constexpr uint32_t VIEW_EFFECTS = 0x40;
constexpr uint32_t VIEW_DECALS = 0x80;
constexpr uint32_t VIEW_VEGETATION = 0x300;
constexpr uint32_t VIEW_FLARES = 0x400;
constexpr uint32_t VIEW_OBLIQUE_CLIP = 0x1000000;

// The texture filter of the frame's stages.
extern ConVar r_tex_filter;

// The texture filter a view draws with (a mode of
// RenderServer::SetTextureFilter): the setting's in the main view, bilinear
// in a secondary one.
inline int32_t ViewTextureFilter(bool mainView)
{
    return mainView ? r_tex_filter.GetInt() + 1 : 1;
}

// The most decal managers one view collects for the decal pass.
constexpr int32_t FRAME_MAX_STATIC_DECALS = 384;
// The most skinned decal managers one view draws.
constexpr int32_t FRAME_MAX_SKINNED_DECALS = 96;
// What one manager's decals may take of the decal scratch: 131072 bytes of
// 24-byte vertices and 12288 16-bit indices.
constexpr int32_t DECAL_DRAW_MAX_VERTICES = 5461;
constexpr int32_t DECAL_DRAW_MAX_INDICES = 12288;

// A static decal's vertex as the decal pass draws it: position, colour
// (its alpha the decal's fade), texture coordinate.
struct DecalDrawVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(DecalDrawVertex) == 24);
// The most lights one object is lit by.
constexpr int32_t OBJECT_MAX_LIGHTS = 8;

// The frame stamp at which every per-object frame mark starts again.
constexpr uint32_t FRAME_STAMP_WRAP = 0xFFFFFFFFu;

// Four-float rows handed out for one frame: from one block, and when it is
// used up from blocks of their own, which the frame's end frees; the block
// then grows by what overflowed, so the next frames take nothing new.
class FrameArena {
public:
    explicit FrameArena(int32_t rows) : m_aRows(static_cast<size_t>(rows)) {}

    float4* Take(int32_t rows)
    {
        if (rows <= 0)
            return nullptr;
        if (m_iUsed + rows <= static_cast<int32_t>(m_aRows.size())) {
            float4* out = m_aRows.data() + m_iUsed;
            m_iUsed += rows;
            return out;
        }
        m_iOverflow += rows;
        m_aOverflow.push_back(std::make_unique<float4[]>(static_cast<size_t>(rows)));
        return m_aOverflow.back().get();
    }
    // The cursor back to the start (the frame's start).
    void Rewind() { m_iUsed = 0; }
    bool Overflowed() const { return m_iOverflow > 0; }
    // After an overflow: one block large enough for the frame, the overflow
    // blocks freed.
    void Consolidate()
    {
        if (m_iOverflow == 0)
            return;
        m_aRows.resize(m_aRows.size() + static_cast<size_t>(m_iOverflow));
        m_aOverflow.clear();
        m_iOverflow = 0;
    }
    int32_t Capacity() const { return static_cast<int32_t>(m_aRows.size()); }

private:
    std::vector<float4> m_aRows;
    int32_t m_iUsed = 0;
    int32_t m_iOverflow = 0;
    std::vector<std::unique_ptr<float4[]>> m_aOverflow;
};

// The render manager's light set of one object for one frame: the list and
// its tables live in the frame's arena.
struct FrameLightSet {
    LightList list;
    RenderLight lights[OBJECT_MAX_LIGHTS];
};

struct WorldFrame {
    int32_t viewMask = -1;
    uint32_t frameStamp = 0;
    uint32_t lastMainFrameStamp = 0;
    Camera* currentCamera = nullptr;
    Camera* mainCamera = nullptr;
    VisArea* mainVisArea = nullptr;
    VisArea* cameraVisArea = nullptr;
    bool interiorHidingEnabled = false;
    bool interiorsHidden = false;
    bool indoorOnly = false;
    float time = 0.0f;
    float dt = 0.0f;
    // The texture filter the view draws with (ViewTextureFilter).
    int32_t textureFilter = 2;
    // The clock of the world's last update, for a draw through the World
    // slot that passes none.
    float clockTime = 0.0f;
    float clockDt = 0.0f;

    // Fog: the level's fractions of the far distance (the end scaled for the
    // running main view), their distances for this view, and the scripted
    // density.
    float fogEnd = 0.95f;
    float fogStartDistance = 0.0f;
    float fogEndDistance = 0.0f;
    float fogScale = 0.0f;
    float fogScaleMin = 0.0f;
    float rimSunPower = 10.0f;
    float rimSunFactor = 0.0f;
    Matrix viewProjection = MATRIX_IDENTITY;
    Matrix refractionProjection = MATRIX_IDENTITY;

    // The sun's shadow texture of the view: its box, world to texture, and a
    // mirrored view's oblique clip.
    BoundingBox sunShadowBox{};
    Matrix sunShadowMatrix = MATRIX_IDENTITY;
    Matrix obliqueClip = MATRIX_IDENTITY;
    // A mirrored view's plane in world space and in clip space, and its
    // projection before the oblique clip.
    float mirrorPlaneWorld[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    float mirrorPlaneClip[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    Matrix mirroredProjection = MATRIX_IDENTITY;
    bool sunShadowDrawn = false;
    // Model nodes and children that marked the sun's shadow texture.
    int32_t sunShadowMarks = 0;
    bool reflectionsDrawn = false;
    bool fogVolumesDrawn = false;
    bool vegetationDrawn = false;
    bool needsSceneCopy = false;
    // Whether the water's techniques of the frame sample the scene copy
    // (without it the copy is not made: nobody would see it).
    bool sceneCopyRead = false;
    bool ambientChanged = false;
    uint32_t lastAmbientPacked = 0;

    // What the scene submission and the terrain pass leave for later passes.
    GrowArray<DecalManager*> staticDecals{FRAME_MAX_STATIC_DECALS};
    GrowArray<DecalManager*> skinnedDecals{FRAME_MAX_SKINNED_DECALS};
    GrowArray<Brush*> reflectingSurfaces{16};
    GrowArray<Brush*> fogVolumes{4};

    // The sun as the render manager's light, alone as a ready light set.
    RenderLight sunLight;
    float sunColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float sunExtra[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    LightList sunLightSet;

    // Light sets and light tables of this frame.
    FrameArena arena{1024};
    int32_t submittedBrushes = 0;
    int32_t submittedNodes = 0;
    // Model nodes that drew shadow volumes in this view.
    int32_t shadowVolumeNodes = 0;
    int32_t drawnEffects = 0;
    // Copies of the back buffer into the scene copy made this frame.
    int32_t sceneCopies = 0;
};

}  // namespace Vask
