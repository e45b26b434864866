#pragma once
// A StreamWriter into a byte array in memory: payloads that another file
// embeds (a track inside a model, a record inside a level) are written with
// the same code that writes them to a file of their own.
#include "Core/Stream.h"

#include <cstdint>
#include <vector>

namespace Vask {

class MemoryStreamWriter final : public StreamWriter {
public:
    MemoryStreamWriter() = default;

    void BeginChunk(uint32_t tag) override;
    bool EndChunk() override;
    bool Write(const void* data, int32_t n) override;
    bool WriteString(const char* text) override;
    bool WriteInt32(int32_t value) override { return Write(&value, 4); }
    bool WriteUInt32(uint32_t value) override { return Write(&value, 4); }
    bool WriteInt16(int16_t value) override { return Write(&value, 2); }
    bool WriteFloat(float value) override { return Write(&value, 4); }
    bool WriteInt8(int8_t value) override { return Write(&value, 1); }
    bool WriteBool(bool value) override { return WriteInt8(value ? 1 : 0); }

    const std::vector<uint8_t>& GetData() const { return m_Data; }
    std::vector<uint8_t>& GetData() { return m_Data; }

private:
    std::vector<uint8_t> m_Data;
    std::vector<size_t> m_Open;  // offsets of the open chunks' size words
};

}  // namespace Vask
