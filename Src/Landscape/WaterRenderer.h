#pragma once
// Large flat water grids described by a water script: each "waterSector"
// block lays out a rectangle of square cells at one height, cut into
// patches of at most 24 x 24 cells (a remainder of 12 or more a patch of
// its own, a smaller one widening the last patch up to 35), culled against
// the camera through a small tree of patches. The base renderer builds the
// geometry; the shader renderer shades the grids with the water shaders
// over the rippling surface of a WaterSimulation; the animated renderer
// blends a flip-book of textures per sector.
//
// The script: blocks named "waterSector" with key lines "key = value":
// "UnitWidth", "UnitHeight" (cell size, 50), "TileWidth", "TileHeight"
// (texture units a cell, 0.2), "SectorPosY" (height, 0), "Flags" (words
// STATIC, OPTIMIZE), and the required "SectorPosX", "SectorPosZ" (the first
// cell corner), "SectorWidth", "SectorLength" (cells along x and z). The
// animated renderer also reads "NumTextureFrames", "Textures" (a quoted
// frame name pattern with one integer conversion), "AlphaColor" (0 to 1),
// "AnimSpeed" (frames a second, 24) and "CurrentFrame" (0).
#include "Core/BoundingBox.h"
#include "Core/FrameTimer.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Landscape/WaterSimulation.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Camera;
class RenderableBuffer;
class TextScript;
struct LineRange;

constexpr uint32_t WATER_GRID_STATIC = 0x2;
constexpr uint32_t WATER_GRID_OPTIMIZE = 0x4;
constexpr int32_t WATER_PATCH_CELLS = 24;
// The most patches a frame draws; the others are left out (logged once).
constexpr int32_t WATER_VISIBLE_PATCHES = 256;
// The most cells a sector takes along either side.
constexpr int32_t WATER_SECTOR_MAX_CELLS = 512;

struct WaterPatch {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    std::unique_ptr<Vec3[]> positions;
    std::unique_ptr<float[]> texCoords;  // u, v per vertex
    const uint16_t* indices = nullptr;   // own or the grid's shared list
    std::unique_ptr<uint16_t[]> ownIndices;
    BoundingBox box{};
    int32_t firstVertex = 0;
    int32_t firstIndex = 0;
};

struct WaterPatchNode {
    WaterPatch* patches[4] = {};
    int32_t patchCount = 0;  // 0 for inner nodes
    WaterPatchNode* children[4] = {};
    int32_t childCount = 0;
    int32_t cursor = -1;  // -1: not entered
    WaterPatchNode* parent = nullptr;
    BoundingBox box{};
};

// What a renderer keeps per grid beside its geometry.
class WaterGridExtra {
public:
    virtual ~WaterGridExtra() = default;
};

// The animated renderer's flip-book of one grid.
class WaterTextureAnimation : public WaterGridExtra {
public:
    ~WaterTextureAnimation() override;
    int32_t frameCount = 0;
    std::unique_ptr<Texture*[]> frames;  // a frame that failed to load is null
    uint32_t textureFactor = 0;          // the alpha byte in all four bytes
    float animSpeed = 24.0f;
    float currentFrame = 0.0f;
};

struct WaterGrid {
    WaterGrid() = default;
    ~WaterGrid();
    WaterGrid(const WaterGrid&) = delete;
    WaterGrid& operator=(const WaterGrid&) = delete;

    std::vector<WaterPatch> patches;
    int32_t patchColumns = 0;
    int32_t patchRows = 0;
    int32_t sharedTriangles = 0;  // 1152 once built
    std::unique_ptr<uint16_t[]> sharedIndices;
    float SectorPosY = 0.0f;
    uint32_t flags = 0;
    float TileWidth = 0.2f;
    float TileHeight = 0.2f;
    float UnitWidth = 50.0f;
    float UnitHeight = 50.0f;
    std::unique_ptr<WaterGridExtra> extra;
    RenderableBuffer* staticBuffer = nullptr;  // one reference held
    std::vector<WaterPatchNode> nodes;         // the root first, the bottom level last
};

class WaterRenderer {
public:
    WaterRenderer() = default;
    virtual ~WaterRenderer();
    WaterRenderer(const WaterRenderer&) = delete;
    WaterRenderer& operator=(const WaterRenderer&) = delete;

    virtual bool Init() { return true; }
    virtual void Render(Camera* /*camera*/) {}
    // Reads one block into the grid and builds it. A missing required key
    // or a key without "= value" ends the program; a size the grid cannot
    // take is refused (false, logged).
    virtual bool LoadSector(WaterGrid* grid, TextScript* script, const LineRange& range);
    virtual void BuildPatch(WaterGrid* grid, WaterPatch* patch, float x, float z, float u, float v, int32_t columns,
                            int32_t rows);

    // The script's grids in place of the old ones; false (logged) when it
    // cannot be read or holds no "waterSector" block. A block that fails is
    // logged and the next one follows.
    bool LoadScript(const char* path);
    bool ParseScript(TextScript* script, const LineRange* range);
    bool BuildGrid(WaterGrid* grid, float x, float z, int32_t width, int32_t length);
    // The frame's list of the grid's patches the camera sees.
    void CollectVisiblePatches(Camera* camera, WaterGrid* grid);
    // The buffer to draw the visible patches from: the grid's static one,
    // else the per-frame buffer filled with them; null when none is seen.
    RenderableBuffer* GetVisibleBuffer(Camera* camera, WaterGrid* grid);
    // The same for the grid's first patch alone, seen or not (the load's
    // draw ahead).
    RenderableBuffer* GetFirstPatchBuffer(WaterGrid* grid);

    int32_t GetGridCount() const { return static_cast<int32_t>(m_aGrids.size()); }
    WaterGrid* GetGrid(int32_t i) { return m_aGrids[static_cast<size_t>(i)].get(); }
    int32_t GetVisibleCount() const { return m_nVisible; }
    WaterPatch* GetVisible(int32_t i) const { return m_apVisible[i]; }
    int32_t GetVertexTotal() const { return m_iVertexTotal; }
    int32_t GetIndexTotal() const { return m_iIndexTotal; }
    const char* GetScriptName() const { return m_sScriptName.c_str(); }

protected:
    // The key's line in the block, tokenised; false when the block has none.
    // A key without "= value" ends the program.
    bool FindSectorKey(TextScript* script, const LineRange& range, const char* key) const;
    // The visible patches of the buffer drawn as indexed triangle lists.
    void DrawVisiblePatches(RenderableBuffer* buffer);
    void ClearVisible();
    // The buffer the visible patches are drawn from (see GetVisibleBuffer).
    RenderableBuffer* BufferOfVisible(WaterGrid* grid);
    void BuildTree(WaterGrid* grid);
    void BuildStaticBuffer(WaterGrid* grid);
    void AddVisible(WaterGrid* grid, WaterPatch* patch);
    bool FillBuffer(RenderableBuffer* buffer, WaterGrid* grid, bool allPatches);

    std::vector<std::unique_ptr<WaterGrid>> m_aGrids;
    float m_fPatchBottom = -1.0f;
    float m_fPatchTop = 1.0f;
    RenderableBuffer* m_pFrameBuffer = nullptr;  // one reference held
    WaterPatch* m_apVisible[WATER_VISIBLE_PATCHES] = {};
    int32_t m_nVisible = 0;
    int32_t m_iVertexTotal = 0;
    int32_t m_iIndexTotal = 0;
    bool m_bSharedNeeded = false;
    bool m_bPatchLimitLogged = false;
    std::string m_sScriptName;
};

// The grids shaded by the water shaders over the simulation's map.
class ShaderWaterRenderer : public WaterRenderer {
public:
    ~ShaderWaterRenderer() override = default;
    // False on a device without pixel shaders 1.1 and four texture stages,
    // or when the shaders, the targets or the simulation cannot be made.
    bool Init() override;
    void Render(Camera* camera) override;
    // The first patch of each grid drawn as Render draws it, after the
    // simulation's step drawn ahead (WaterSimulation::DrawStepAhead),
    // clipped to nothing; the time of the last step and the states Render
    // leaves stay as they were.
    void DrawAhead(Camera* camera, const DrawsClippedToNothing& clipped);

    WaterSimulation* GetSimulation() { return m_pSimulation.get(); }
    // The system time of the last step (ms); a step is due 20 ms after it.
    void SetLastStepTime(uint32_t ms) { m_dwLastStep = ms; }

private:
    // clipped: the load's draw ahead.
    void DrawGrids(Camera* camera, const DrawsClippedToNothing* clipped);
    void SetShaderState(Camera* camera);

    std::unique_ptr<WaterSimulation> m_pSimulation;
    SharedRef<PixelShader> m_opPixelShader;
    SharedRef<VertexShader> m_opVertexShader;
    SharedRef<RenderServer> m_opServer;
    SharedRef<RenderTarget> m_aopTargets[2];
    uint32_t m_dwInterval = 20;
    uint32_t m_dwLastStep = 0;
};

// The grids blended with a flip-book of textures per sector.
class AnimatedWaterRenderer : public WaterRenderer {
public:
    bool LoadSector(WaterGrid* grid, TextScript* script, const LineRange& range) override;
    void Render(Camera* camera) override;

private:
    FrameTimer m_timer;
    bool m_bTimerStarted = false;
};

// The water grids of a level's water script (the world properties'
// "WaterScript"), shaded over the simulated surface in the level's frame.
class LevelWaterGrids : public LandscapeObject {
public:
    // False (logged) when the renderer cannot be made or the script read.
    bool Load(const char* script);
    void Render(Camera* camera, float /*dt*/) override { m_renderer.Render(camera); }
    void DrawAhead(Camera* camera, const DrawsClippedToNothing& clipped) override
    {
        m_renderer.DrawAhead(camera, clipped);
    }
    ShaderWaterRenderer& GetRenderer() { return m_renderer; }

private:
    ShaderWaterRenderer m_renderer;
};

}  // namespace Vask
