#include "Landscape/HeightMap.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>
#include <memory>
#include <new>

namespace Vask {

namespace {

// One over the spacing of count samples across [min, max]; 0 when there is
// no spacing (a single sample, or an empty or reversed-to-nothing extent).
float InverseSpacing(float min, float max, int32_t count)
{
    if (count < 2)
        return 0.0f;
    const float spacing = (max - min) / static_cast<float>(count - 1);
    return spacing != 0.0f ? 1.0f / spacing : 0.0f;
}

}  // namespace

void HeightMap::Clear()
{
    Free();
    m_iWidth = 0;
    m_iHeight = 0;
    m_fColumnBias = 0.0f;
    m_fRowBias = 0.0f;
    m_fInvCellWidth = 0.0f;
    m_fInvCellDepth = 0.0f;
}

void HeightMap::Free()
{
    m_pHeights.reset();
}

bool HeightMap::Read(IFileStream* stream)
{
    if (!stream)
        return false;
    uint32_t version = 0;
    if (!stream->Read(&version, 4) || version != HEIGHT_MAP_VERSION) {
        LogMessage("WARNING: Heightmap has unsupported version");
        return false;
    }
    int32_t size[2] = {0, 0};
    float extent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool header = stream->Read(size, sizeof(size)) && stream->Read(extent, sizeof(extent));
    if (!header || size[0] <= 0 || size[1] <= 0) {
        LogMessage("WARNING: Heightmap has unsupported width or height");
        return false;
    }
    // The heights must be there before they are allocated.
    const uint64_t count = static_cast<uint64_t>(size[0]) * static_cast<uint64_t>(size[1]);
    const uint32_t position = stream->Tell();
    const uint64_t left = stream->Size() > position ? stream->Size() - position : 0;
    if (count > left / 4) {
        LogMessage("WARNING: Heightmap holds fewer heights than its size of %d x %d", size[0], size[1]);
        return false;
    }
    std::unique_ptr<float[]> heights(new (std::nothrow) float[count]);
    if (!heights || !stream->Read(heights.get(), static_cast<uint32_t>(count * 4))) {
        LogMessage("WARNING: Heightmap holds fewer heights than its size of %d x %d", size[0], size[1]);
        return false;
    }

    m_pHeights = std::move(heights);
    m_iWidth = size[0];
    m_iHeight = size[1];
    m_fMinX = extent[0];
    m_fMinZ = extent[1];
    m_fMaxX = extent[2];
    m_fMaxZ = extent[3];
    m_fColumnBias = static_cast<float>(m_iWidth) * 0.5f - 0.5f;
    m_fRowBias = static_cast<float>(m_iHeight) * 0.5f - 0.5f;
    m_fInvCellWidth = InverseSpacing(m_fMinX, m_fMaxX, m_iWidth);
    m_fInvCellDepth = InverseSpacing(m_fMinZ, m_fMaxZ, m_iHeight);
    return true;
}

bool HeightMap::LoadFile(const char* path)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    uint32_t tag = 0;
    uint32_t size = 0;
    bool loaded = false;
    if (stream->Read(&tag, 4) && tag == HEIGHT_MAP_TAG) {
        stream->Read(&size, 4);
        loaded = Read(stream);
    } else {
        LogMessage("WARNING: Heightmap unsupported chunkID");
    }
    VFS_CloseFile(stream);
    return loaded;
}

bool HeightMap::Cell(float x, float z, int32_t& column, int32_t& row, float& fx, float& fz) const
{
    if (!m_pHeights)
        return false;
    const float u = x * m_fInvCellWidth + m_fColumnBias;
    const float v = z * m_fInvCellDepth + m_fRowBias;
    // Truncation toward zero: up to one cell before the first sample still
    // maps to it. NaN fails both tests.
    if (!(u > -1.0f && u < static_cast<float>(m_iWidth)) || !(v > -1.0f && v < static_cast<float>(m_iHeight)))
        return false;
    column = static_cast<int32_t>(u);
    row = static_cast<int32_t>(v);
    if (column >= m_iWidth || row >= m_iHeight)
        return false;
    fx = u - static_cast<float>(column);
    fz = v - static_cast<float>(row);
    return true;
}

float HeightMap::GetHeightNearest(float x, float z) const
{
    int32_t c = 0;
    int32_t r = 0;
    float fx = 0.0f;
    float fz = 0.0f;
    return Cell(x, z, c, r, fx, fz) ? At(c, r) : 0.0f;
}

float HeightMap::GetHeight(float x, float z) const
{
    int32_t c = 0;
    int32_t r = 0;
    float fx = 0.0f;
    float fz = 0.0f;
    if (!Cell(x, z, c, r, fx, fz))
        return 0.0f;
    const bool lastColumn = c == m_iWidth - 1;
    const bool lastRow = r == m_iHeight - 1;
    const float p = At(c, r);
    if (lastColumn && lastRow)
        return p;
    if (lastColumn)
        return p + (At(c, r + 1) - p) * fz;
    if (lastRow)
        return p + (At(c + 1, r) - p) * fx;
    float a;
    float b = At(c + 1, r);
    float d = At(c, r + 1);
    float e;
    if (1.0f - fz > fx) {
        a = p;
        e = d + b - a;
    } else {
        e = At(c + 1, r + 1);
        a = d + b - e;
    }
    const float s = a + fx * (b - a);
    const float t = d + fx * (e - d);
    return s + fz * (t - s);
}

void HeightMap::SampleNearest(Vec3* points, int32_t count) const
{
    for (int32_t i = 0; points && i < count; ++i)
        points[i].y = GetHeightNearest(points[i].x, points[i].z);
}

void HeightMap::Sample(Vec3* points, int32_t count) const
{
    for (int32_t i = 0; points && i < count; ++i)
        points[i].y = GetHeight(points[i].x, points[i].z);
}

}  // namespace Vask
