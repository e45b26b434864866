#pragma once
// A StreamReader over bytes in memory: records that another file or a save
// embeds are read back with the same code that reads them from a file.
#include "Core/Stream.h"

#include <cstdint>
#include <vector>

namespace Vask {

class MemoryStreamReader final : public ChunkStreamReader {
public:
    MemoryStreamReader() = default;
    // Reads a copy of the n bytes.
    MemoryStreamReader(const void* data, size_t n) { Open(data, n); }
    explicit MemoryStreamReader(const std::vector<uint8_t>& data) { Open(data.data(), data.size()); }

    void Open(const void* data, size_t n);
    int64_t Position() const { return m_iPosition; }

protected:
    bool IsOpen() const override { return true; }
    bool RawRead(void* data, size_t n) override;
    int64_t RawTell() override { return m_iPosition; }
    bool RawSeek(int64_t position) override;

private:
    std::vector<uint8_t> m_aData;
    int64_t m_iPosition = 0;
};

}  // namespace Vask
