/*
 * Serves reads and seeks from an owned byte array through one position, which stays between 0 and
 * the array's size.
 */
#include "Core/MemoryStreamReader.h"

#include <cstring>

namespace Vask {

void MemoryStreamReader::Open(const void* data, size_t n)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // A null pointer gives an empty stream, whatever n is.
    m_aData.assign(bytes, bytes + (bytes ? n : 0));
    m_iPosition = 0;
    Reset("memory", static_cast<int64_t>(m_aData.size()));
}

bool MemoryStreamReader::RawRead(void* data, size_t n)
{
    // Cannot wrap, as the position never passes the size: 10 bytes at position 8 leave 2.
    size_t left = m_aData.size() - static_cast<size_t>(m_iPosition);
    if (n > left) {
        // A short read takes what is there, as a file does.
        if (left > 0)
            std::memcpy(data, m_aData.data() + m_iPosition, left);
        m_iPosition += static_cast<int64_t>(left);
        return false;
    }
    if (n > 0)
        std::memcpy(data, m_aData.data() + m_iPosition, n);
    m_iPosition += static_cast<int64_t>(n);
    return true;
}

bool MemoryStreamReader::RawSeek(int64_t position)
{
    // The end itself is a valid target.
    if (position < 0 || position > static_cast<int64_t>(m_aData.size()))
        return false;
    m_iPosition = position;
    return true;
}

}  // namespace Vask
