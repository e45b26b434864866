/*
 * Appends to one growing byte array, where a chunk is a tag, a size word and its payload; a stack
 * of size-word offsets lets chunks nest, the innermost closing first.
 */
#include "Core/MemoryStreamWriter.h"

#include <cstring>

namespace Vask {

void MemoryStreamWriter::BeginChunk(uint32_t tag)
{
    Write(&tag, 4);
    // An offset outlives the reallocations that later writes may cause; a pointer would not.
    m_Open.push_back(m_Data.size());
    const uint32_t zero = 0;
    Write(&zero, 4);
}

bool MemoryStreamWriter::EndChunk()
{
    if (m_Open.empty())
        return false;
    const size_t sizeWord = m_Open.back();
    m_Open.pop_back();
    // Payload only: 20 bytes with the size word at 4 give 12.
    const uint64_t size = m_Data.size() - sizeWord - 4;
    if (size > STREAM_MAX_CHUNK_SIZE)
        return false;
    const uint32_t value = static_cast<uint32_t>(size);
    std::memcpy(m_Data.data() + sizeWord, &value, 4);
    return true;
}

bool MemoryStreamWriter::Write(const void* data, int32_t n)
{
    if (n < 0 || (n > 0 && !data))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_Data.insert(m_Data.end(), bytes, bytes + n);
    return true;
}

bool MemoryStreamWriter::WriteString(const char* text)
{
    if (!text)
        return false;
    // Counts the terminating zero, so "ab" stores 3.
    const size_t length = std::strlen(text) + 1;
    if (length > 0x7FFFFFFF)
        return false;
    return WriteInt32(static_cast<int32_t>(length)) && Write(text, static_cast<int32_t>(length));
}

}  // namespace Vask
