/*
 * Walks a cursor over memory it does not own, building each integer from single bytes so that
 * neither alignment nor the host's byte order matters.
 */
#pragma once
// Little-endian reads from a byte range of known size, for the stored
// collision records. Callers check Has() before reading.

#include <cstdint>
#include <cstring>

namespace Vask {

struct RecordReader {
    const uint8_t* m_Data;
    uint32_t m_Size;
    uint32_t m_Pos = 0;

    RecordReader(const uint8_t* data, uint32_t size) : m_Data(data), m_Size(size) {}

    // The sum is taken in 64 bits, so a 32-bit count cannot wrap round and pass: m_Pos 8 plus
    // 0xFFFFFFFF stays above any m_Size.
    bool Has(uint64_t bytes) const { return static_cast<uint64_t>(m_Pos) + bytes <= m_Size; }
    uint32_t Remaining() const { return m_Size - m_Pos; }
    const uint8_t* Here() const { return m_Data + m_Pos; }
    void Skip(uint32_t bytes) { m_Pos += bytes; }

    uint8_t U8() { return m_Data[m_Pos++]; }
    uint16_t U16()
    {
        const uint16_t v = static_cast<uint16_t>(m_Data[m_Pos] | (m_Data[m_Pos + 1] << 8));
        m_Pos += 2;
        return v;
    }
    uint32_t U32()
    {
        const uint32_t v = static_cast<uint32_t>(m_Data[m_Pos]) | (static_cast<uint32_t>(m_Data[m_Pos + 1]) << 8) |
                           (static_cast<uint32_t>(m_Data[m_Pos + 2]) << 16) |
                           (static_cast<uint32_t>(m_Data[m_Pos + 3]) << 24);
        m_Pos += 4;
        return v;
    }
    float F32()
    {
        const uint32_t bits = U32();
        float v;
        // Copying the bits turns them into a float without breaking the aliasing rules.
        std::memcpy(&v, &bits, 4);
        return v;
    }
};

}  // namespace Vask
