/*
 * Each level keeps an array of cells and a stack of pointers to the free ones, so taking a cell
 * pops a pointer and giving it back pushes it. Setup has an order: Create fixes the channel mode
 * and drops existing levels, SetLevelCount allocates empty levels, SetLevelCells sizes one of
 * them, and SetCell fills in its rectangles. The channel mode decides how many cells stand behind
 * each rectangle, so the array sizes, the stack limit and the reset all derive from it.
 */
#include "RenderSystem/TextureAtlas.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/RenderTarget.h"

namespace Vask {

TextureAtlas::~TextureAtlas()
{
    FreeLevels();
    if (m_pRenderTarget)
        m_pRenderTarget->Release();
    m_pRenderTarget = nullptr;
}

bool TextureAtlas::Create(int32_t size, bool threeChannels, D3DFORMAT format)
{
    FreeLevels();
    if (m_pRenderTarget)
        m_pRenderTarget->Release();
    m_pRenderTarget = new RenderTarget();
    if (!m_pRenderTarget->Create(size, size, format, D3DFMT_UNKNOWN, 0, 0)) {
        m_pRenderTarget->Release();
        m_pRenderTarget = nullptr;
        return false;
    }
    m_iSize = size;
    m_bThreeChannels = threeChannels;
    return true;
}

void TextureAtlas::FreeLevel(Level& level)
{
    level = Level();
}

void TextureAtlas::FreeLevels()
{
    for (int32_t i = 0; i < m_iLevelCount; ++i)
        FreeLevel(m_pLevels[i]);
    m_pLevels.reset();
    m_iLevelCount = 0;
}

TextureAtlas::Level* TextureAtlas::GetLevel(int32_t level) const
{
    if (level < 0 || level >= m_iLevelCount) {
        LogWarning("TextureAtlas: level %d out of range (%d levels)", level, m_iLevelCount);
        return nullptr;
    }
    return &m_pLevels[level];
}

void TextureAtlas::SetLevelCount(int32_t count)
{
    FreeLevels();
    if (count > 0) {
        m_pLevels = std::make_unique<Level[]>(count);
        m_iLevelCount = count;
    }
    // 1000 and 0 form an empty range: the first level below 1000 that gets cells pulls both ends
    // to itself.
    m_iLowestLevel = 1000;
    m_iHighestLevel = 0;
}

void TextureAtlas::SetLevelCells(int32_t index, int32_t count)
{
    Level* level = GetLevel(index);
    if (!level || count < 0)
        return;
    // Asking for the same count again keeps the cells and the free stack as they are. Another
    // count frees the old cells, so pointers callers still hold to them dangle.
    if (level->cells) {
        if (level->count == count)
            return;
        FreeLevel(*level);
    }
    if (count == 0)
        return;
    if (index < m_iLowestLevel)
        m_iLowestLevel = index;
    if (index > m_iHighestLevel)
        m_iHighestLevel = index;
    level->count = count;
    const int32_t copies = m_bThreeChannels ? 3 : 1;
    const int32_t total = copies * count;
    level->cells = std::make_unique<TextureAtlasCell[]>(total);
    level->free = std::make_unique_for_overwrite<TextureAtlasCell*[]>(total);
    // Cells lie in one block per channel. With three channels and a count of 4, cells 0-3 get
    // channel 1, 4-7 channel 2 and 8-11 channel 3.
    for (int32_t i = 0; i < total; ++i) {
        level->cells[i].channel = static_cast<uint16_t>(m_bThreeChannels ? 1 + i / count : 0);
        level->cells[i].level = static_cast<uint8_t>(index);
        level->free[i] = &level->cells[i];
    }
    level->freeCount = total;
}

void TextureAtlas::SetCell(int32_t index, int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t tag)
{
    Level* level = GetLevel(index);
    if (!level || i < 0 || i >= level->count)
        return;
    const int32_t copies = m_bThreeChannels ? 3 : 1;
    for (int32_t c = 0; c < copies; ++c) {
        // The same rectangle recurs count cells further on in each channel block: with count 4,
        // index 1 writes cells 1, 5 and 9.
        TextureAtlasCell& cell = level->cells[i + c * level->count];
        cell.x = static_cast<uint16_t>(x0);
        cell.y = static_cast<uint16_t>(y0);
        cell.width = static_cast<uint16_t>(x1 - x0);
        cell.height = static_cast<uint16_t>(y1 - y0);
        cell.tag = tag;
    }
}

TextureAtlasCell* TextureAtlas::Take(int32_t index)
{
    Level* level = GetLevel(index);
    if (!level || level->freeCount == 0)
        return nullptr;
    // Entries below freeCount are the free cells. The last one pushed leaves first, so a fresh
    // level hands out its highest cell first.
    return level->free[--level->freeCount];
}

void TextureAtlas::Give(TextureAtlasCell* cell)
{
    if (!cell)
        return;
    // The cell carries its level number, which is why callers pass nothing but the pointer.
    Level* level = GetLevel(cell->level);
    if (!level)
        return;
    const int32_t total = (m_bThreeChannels ? 3 : 1) * level->count;
    // A cell given back twice would overflow the stack.
    if (level->freeCount >= total) {
        LogWarning("TextureAtlas: level %d has all its cells back already", static_cast<int>(cell->level));
        return;
    }
    level->free[level->freeCount++] = cell;
}

void TextureAtlas::GiveMany(TextureAtlasCell* const* cells, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        Give(cells[i]);
}

void TextureAtlas::ResetFree()
{
    // Every cell becomes free again, including those callers still hold. They must drop their
    // pointers first, or a cell may get two users.
    for (int32_t l = 0; l < m_iLevelCount; ++l) {
        Level& level = m_pLevels[l];
        const int32_t total = level.cells ? (m_bThreeChannels ? 3 : 1) * level.count : 0;
        for (int32_t i = 0; i < total; ++i)
            level.free[i] = &level.cells[i];
        level.freeCount = total;
    }
}

int32_t TextureAtlas::GetCellCount(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_pLevels[level].count : 0;
}

int32_t TextureAtlas::GetFreeCount(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_pLevels[level].freeCount : 0;
}

}  // namespace Vask
