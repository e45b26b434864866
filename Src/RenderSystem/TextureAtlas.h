#pragma once
// One square render target cut into rectangular cells of several size
// levels; callers take cells and give them back. With three channels every
// rectangle is handed out three times, once per colour channel of the target.
// Main thread only.
#include "Platform/Graphics/D3D9Fwd.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class RenderTarget;

struct TextureAtlasCell {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t channel = 0;  // 0 without three channels; 1, 2 or 3
    uint8_t level = 0;
    uint8_t tag = 0;
};

class TextureAtlas : public RefObject {
public:
    TextureAtlas() = default;
    ~TextureAtlas() override;

    bool Create(int32_t size, bool threeChannels, D3DFORMAT format);
    void SetLevelCount(int32_t count);
    void SetLevelCells(int32_t level, int32_t count);
    void SetCell(int32_t level, int32_t index, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t tag);
    TextureAtlasCell* Take(int32_t level);
    void Give(TextureAtlasCell* cell);
    void GiveMany(TextureAtlasCell* const* cells, int32_t count);
    void ResetFree();

    RenderTarget* GetRenderTarget() const { return m_pRenderTarget; }
    int32_t GetSize() const { return m_iSize; }
    bool HasThreeChannels() const { return m_bThreeChannels; }
    int32_t GetLevelCount() const { return m_iLevelCount; }
    int32_t GetLowestLevelUsed() const { return m_iLowestLevel; }
    int32_t GetHighestLevelUsed() const { return m_iHighestLevel; }
    int32_t GetCellCount(int32_t level) const;
    int32_t GetFreeCount(int32_t level) const;

private:
    struct Level {
        std::unique_ptr<TextureAtlasCell[]> cells;
        int32_t count = 0;
        std::unique_ptr<TextureAtlasCell*[]> free;
        int32_t freeCount = 0;
    };
    void FreeLevel(Level& level);
    void FreeLevels();
    Level* GetLevel(int32_t level) const;

    RenderTarget* m_pRenderTarget = nullptr;
    int32_t m_iSize = 1;
    bool m_bThreeChannels = true;
    std::unique_ptr<Level[]> m_pLevels;
    int32_t m_iLevelCount = 0;
    int32_t m_iLowestLevel = 1000;
    int32_t m_iHighestLevel = 0;
};

}  // namespace Vask
