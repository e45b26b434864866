#pragma once
// A field of grass tufts in a square window of cells that follows the
// camera. A grass file ("SGRF") gives the brushes (each a few tuft models
// with their placement ranges) and a grass map (a brush per texel over the
// level); each cell holds at most one tuft at a random point of the cell,
// standing on the ground's height map and tilted to its slope. Cells are
// made as they enter the window and kept while they stay in it; each frame
// the visible tufts are listed with a colour whose alpha fades them out
// towards the view distance.
//
// The world makes no grass field of its own: a caller makes one, gives it a
// grass file and a ground, updates it every frame and draws its list.
//
// The file, little-endian: "SGRF", u32 size (not used), u32 version 256,
// f32 cell size, u32 brush count (at least 1), the brushes, then i32 map
// width, i32 map height, f32 map size x, f32 map size z and width x height
// brush bytes (255: no grass), row after row. A brush: u32 tuft count k, k
// names (u32 length n, n bytes, ending at the first zero), f32 offset x,
// offset z, range x, range z, scale minimum, scale range.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class BatchedMeshSet;
class Camera;
class HeightMap;
class Model;

constexpr uint32_t GRASS_FILE_VERSION = 256;
constexpr int32_t GRASS_BRUSH_MAX_TUFTS = 8;
constexpr uint8_t GRASS_MAP_NONE = 255;
// Load flag: the tufts are batched mesh sets, which make no visible list.
constexpr int32_t GRASS_BATCHED = 0x1;

struct GrassMesh {
    GrassMesh();
    ~GrassMesh();
    GrassMesh(const GrassMesh&) = delete;
    GrassMesh& operator=(const GrassMesh&) = delete;

    std::unique_ptr<BatchedMeshSet> set;  // batched mode
    Model* model = nullptr;               // one reference held
    bool loaded = false;
    BoundingBox box{};
};

struct GrassBrush {
    int32_t meshes[GRASS_BRUSH_MAX_TUFTS] = {};  // indices into the field's tufts
    int32_t count = 0;
    float offsetX = 0.0f;
    float offsetZ = 0.0f;
    float rangeX = 0.0f;
    float rangeZ = 0.0f;
    float scaleMin = 1.0f;
    float scaleRange = 0.0f;
};

struct GrassCell {
    GrassMesh* tuft = nullptr;
    Matrix world = MATRIX_IDENTITY;
    Matrix inverse = MATRIX_IDENTITY;
    BoundingBox box{};
    uint32_t colour = 0xFFFFFFFF;
    Vec3 centre{};
    bool generated = false;
};

// A node of the cell tree: up to four cells (first level) or nodes below.
struct GrassNode {
    int32_t children[4] = {};  // cell or node indices
    uint8_t childCount = 0;
    bool empty = true;
    BoundingBox box{};
};

class GrassField {
public:
    GrassField() = default;
    ~GrassField() { Release(); }
    GrassField(const GrassField&) = delete;
    GrassField& operator=(const GrassField&) = delete;

    // Reads a grass file; false (logged) when it is missing or damaged. A
    // file refused after its header has replaced the stored name, flags and
    // cell size and released the previous brushes: no grass grows then.
    bool Load(const char* path, int32_t flags);
    // The stored file again with its flags; the cells are made anew.
    void Reload();
    // Replaces the owned height map by a stand-alone height map file (null:
    // only frees it); without a ground set, the loaded map becomes it.
    bool LoadHeightMap(const char* path);
    // The ground the tufts stand on (not owned); a map without heights
    // counts as none.
    void SetHeightMap(const HeightMap* ground);
    void SetColor(uint8_t r, uint8_t g, uint8_t b);
    void SetEnabled(bool enabled);
    void SetCellSize(float size);
    void SetViewDistance(float distance);
    void SetFadeStart(float start);
    // The frame's step: the window follows the camera, new cells grow, the
    // visible tufts are listed.
    void Update(Camera* camera);
    void Release();

    int32_t GetCellsPerSide() const { return m_iCells; }
    const GrassCell* GetCell(int32_t column, int32_t row) const { return &m_aCells[row * m_iCells + column]; }
    int32_t GetVisibleCount() const { return m_nVisible; }
    const GrassCell* GetVisible(int32_t i) const { return m_aVisible[i]; }
    int32_t GetBrushCount() const { return static_cast<int32_t>(m_aBrushes.size()); }
    const GrassBrush& GetBrush(int32_t i) const { return m_aBrushes[i]; }
    int32_t GetTuftCount() const { return static_cast<int32_t>(m_aTufts.size()); }
    const GrassMesh& GetTuft(int32_t i) const { return *m_aTufts[i]; }
    float GetCellSize() const { return m_fCellSize; }
    float GetExtent() const { return m_fExtent; }
    float GetFadeRange() const { return m_fFadeRange; }
    int32_t GetTreeLevelCount() const { return static_cast<int32_t>(m_aLevels.size()); }

private:
    struct GrassLevel {
        std::vector<GrassNode> nodes;
        int32_t width = 0;
        int32_t height = 0;
    };

    void Rebuild();
    // Moves the window by one cell along x and/or z, keeping the cells that
    // stay inside it.
    void ShiftWindow(int32_t dx, int32_t dz);
    void Generate();
    void PlaceTuft(GrassCell& cell, const GrassBrush& brush, float cellX, float cellZ);
    void RefreshTree();
    void CollectVisible(Camera* camera);
    // The brush of the map texel under a world point; null for none.
    const GrassBrush* BrushAt(int32_t column, int32_t row) const;

    std::vector<GrassCell> m_aCells;
    int32_t m_iCells = 0;
    std::vector<GrassCell*> m_aVisible;
    int32_t m_nVisible = 0;
    std::vector<GrassLevel> m_aLevels;
    std::vector<int32_t> m_aWalk;  // the visibility walk's stack
    float m_fCellSize = 30.0f;
    float m_fExtent = 600.0f;
    float m_fViewDistance = 300.0f;
    bool m_bRebuild = true;
    bool m_bDirty = false;
    bool m_bEnabled = false;
    std::vector<GrassBrush> m_aBrushes;
    std::vector<std::unique_ptr<GrassMesh>> m_aTufts;
    uint32_t m_dwColour = 0xFFFFFFFF;
    int32_t m_iCentreX = -1;
    int32_t m_iCentreZ = -1;
    const HeightMap* m_pGround = nullptr;
    std::unique_ptr<HeightMap> m_pOwnedGround;
    int32_t m_iFlags = 0;
    String m_sFileName;
    int32_t m_iMapWidth = 0;
    int32_t m_iMapHeight = 0;
    std::unique_ptr<uint8_t[]> m_pMap;
    float m_fInvTexelWidth = 0.0f;
    float m_fInvTexelDepth = 0.0f;
    float m_fColumnBias = 0.0f;
    float m_fRowBias = 0.0f;
    float m_fFadeStart = 250.0f;
    float m_fViewDistanceSq = 90000.0f;
    float m_fFadeStartSq = 62500.0f;
    float m_fFadeRange = 27500.0f;
};

}  // namespace Vask
