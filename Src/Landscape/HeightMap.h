#pragma once
// A regular grid of heights, row after row, centred on the world origin,
// with nearest and interpolated sampling. The terrain keeps the height map
// of its terrain file; the grass field loads one of its own.
//
// The payload ("HTMP" chunk, and the body of a stand-alone file after its
// tag and size), little-endian: u32 version 256, i32 width (columns, along
// x), i32 height (rows, along z), f32 min x, min z, max x, max z (they give
// only the spacing), then width x height f32 heights.
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;

constexpr uint32_t HEIGHT_MAP_VERSION = 256;
// The tag of the chunk and of a stand-alone file: the bytes "HTMP".
constexpr uint32_t HEIGHT_MAP_TAG = 0x504D5448;
constexpr uint32_t HEIGHT_MAP_HEADER_SIZE = 28;

class HeightMap {
public:
    HeightMap() { Clear(); }
    ~HeightMap() { Free(); }
    HeightMap(const HeightMap&) = delete;
    HeightMap& operator=(const HeightMap&) = delete;

    // No heights, zero sizes, biases and cell factors; the minimum and the
    // maximum stay as they were.
    void Clear();
    void Free();
    // Reads a payload from the stream's position. A payload that cannot be
    // taken (wrong version, a size below 1, fewer bytes than its heights) is
    // logged and refused, and the map keeps what it held.
    bool Read(IFileStream* stream);
    // A stand-alone file: tag "HTMP", a size word (not used), the payload. A
    // missing file fails without a message.
    bool LoadFile(const char* path);

    // The sample of the cell holding the point; 0 outside the grid.
    float GetHeightNearest(float x, float z) const;
    // The height on the cell's triangle under the point (cells are split
    // along the diagonal from column + 1 to row + 1); 0 outside the grid.
    float GetHeight(float x, float z) const;
    // Each point's y becomes the height under its x and z.
    void SampleNearest(Vec3* points, int32_t count) const;
    void Sample(Vec3* points, int32_t count) const;

    const float* GetHeights() const { return m_pHeights.get(); }
    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeightCount() const { return m_iHeight; }
    float GetInvCellWidth() const { return m_fInvCellWidth; }
    float GetInvCellDepth() const { return m_fInvCellDepth; }
    float GetColumnBias() const { return m_fColumnBias; }
    float GetRowBias() const { return m_fRowBias; }

private:
    // The cell of a point and the point's place in it; false outside.
    bool Cell(float x, float z, int32_t& column, int32_t& row, float& fx, float& fz) const;
    float At(int32_t column, int32_t row) const { return m_pHeights[column + row * m_iWidth]; }

    std::unique_ptr<float[]> m_pHeights;
    int32_t m_iWidth;
    int32_t m_iHeight;
    float m_fColumnBias;
    float m_fRowBias;
    float m_fMinX = 0.0f;
    float m_fMinZ = 0.0f;
    float m_fMaxX = 0.0f;
    float m_fMaxZ = 0.0f;
    float m_fInvCellWidth;
    float m_fInvCellDepth;
};

}  // namespace Vask
