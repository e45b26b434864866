/*
 * Serves reads from a borrowed block of bytes through one position that never passes the size; a
 * refused read or seek leaves that position alone.
 */
#include "Core/VScriptMemoryStream.h"

#include <cstring>

namespace Vask {

bool VScriptMemoryStream::Read(void* buffer, uint32_t count)
{
    // The subtraction cannot wrap, since m_dwPos never exceeds m_dwSize, whereas m_dwPos + count
    // could overflow for a huge count.
    if (count > m_dwSize - m_dwPos)
        return false;
    if (count)
        std::memcpy(buffer, m_pData + m_dwPos, count);
    m_dwPos += count;
    return true;
}

bool VScriptMemoryStream::Seek(int64_t position, int origin)
{
    int64_t base = origin == 1 ? int64_t(m_dwPos) : origin == 2 ? int64_t(m_dwSize) : 0;
    int64_t target = base + position;
    if (target < 0 || target > int64_t(m_dwSize))
        return false;
    m_dwPos = uint32_t(target);
    return true;
}

uint8_t VScriptMemoryStream::ReadU8()
{
    uint8_t n = 0;
    return Read(&n, 1) ? n : 0;
}

uint16_t VScriptMemoryStream::ReadU16()
{
    uint8_t b[2];
    return Read(b, 2) ? uint16_t(b[0] | b[1] << 8) : 0;
}

uint32_t VScriptMemoryStream::ReadU32()
{
    uint8_t b[4];
    return Read(b, 4) ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
}

}  // namespace Vask
