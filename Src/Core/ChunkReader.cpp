/*
 * Walks a chunk held in memory: a tag, a size at byte 4 and a payload after HEADER_SIZE bytes.
 * Create makes a block the chunk owns, while Attach and NextChild only point into memory kept
 * alive elsewhere; all three end in View, which sets the pointers and puts the cursor at the
 * payload's start. Reads, tokens and NextChild then advance that one cursor, which stays within
 * the payload or at its end.
 */
#include "Core/ChunkReader.h"

#include "Core/FourCC.h"
#include "Base/Log.h"

#include <cstring>

namespace Vask {

namespace {

uint32_t LoadU32(const uint8_t* p)
{
    uint32_t value;
    // Sub-chunks follow one another without padding, so a word can lie at any address; memcpy
    // copes with that.
    std::memcpy(&value, p, 4);
    return value;
}

// Characters before the first delimiter; the scan stops at a zero byte and
// at limit bytes.
uint32_t SpanToDelimiter(const uint8_t* p, uint32_t limit, const char* delimiters)
{
    uint32_t n = 0;
    while (n < limit && p[n] != 0 && !(delimiters && std::strchr(delimiters, p[n])))
        ++n;
    return n;
}

}  // namespace

void MemoryChunk::View(uint8_t* block, int32_t size)
{
    m_pHeader = block;
    m_iSize = size;
    m_pData = block + HEADER_SIZE;
    m_pCursor = m_pData;
    m_pEnd = m_pData + size;
}

uint32_t MemoryChunk::Remaining() const
{
    return m_pCursor < m_pEnd ? static_cast<uint32_t>(m_pEnd - m_pCursor) : 0;
}

bool MemoryChunk::Attach(void* block)
{
    // Free comes first, so the block must not lie in memory this chunk owns. Only a negative size
    // is refused below: the caller must know that the block is as long as its size word says.
    Free();
    if (!block)
        return false;
    auto* bytes = static_cast<uint8_t*>(block);
    int32_t size = static_cast<int32_t>(LoadU32(bytes + 4));
    if (size < 0) {
        char tag[5];
        LogMessage("WARNING: Chunk <%s> has an invalid size %d", FourCCToString(LoadU32(bytes), tag), size);
        return false;
    }
    View(bytes, size);
    return true;
}

bool MemoryChunk::Create(uint32_t id, int32_t size, const void* data)
{
    Free();
    if (size < 0) {
        char tag[5];
        LogMessage("WARNING: Can't create chunk <%s> of size %d", FourCCToString(id, tag), size);
        return false;
    }
    m_pOwned = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + HEADER_SIZE);
    uint8_t* block = m_pOwned.get();
    std::memcpy(block, &id, 4);
    std::memcpy(block + 4, &size, 4);
    if (data && size > 0)
        std::memcpy(block + HEADER_SIZE, data, static_cast<size_t>(size));
    View(block, size);
    return true;
}

void MemoryChunk::Free()
{
    m_pOwned.reset();
    m_iSize = 0;
    m_pHeader = m_pData = m_pCursor = m_pEnd = nullptr;
}

uint32_t MemoryChunk::GetId() const
{
    return m_pHeader ? LoadU32(m_pHeader) : 0;
}

void MemoryChunk::SetId(uint32_t id)
{
    if (m_pHeader)
        std::memcpy(m_pHeader, &id, 4);
}

void MemoryChunk::SetIdChars(char a, char b, char c, char d)
{
    if (!m_pHeader)
        return;
    m_pHeader[0] = static_cast<uint8_t>(a);
    m_pHeader[1] = static_cast<uint8_t>(b);
    m_pHeader[2] = static_cast<uint8_t>(c);
    m_pHeader[3] = static_cast<uint8_t>(d);
}

uint32_t MemoryChunk::Read(void* dst, uint32_t n)
{
    uint32_t left = Remaining();
    if (n > left)
        n = left;
    if (n == 0 || !dst)
        return 0;
    std::memcpy(dst, m_pCursor, n);
    m_pCursor += n;
    return n;
}

uint32_t MemoryChunk::Seek(uint32_t pos)
{
    if (m_pData && pos <= static_cast<uint32_t>(m_iSize))
        m_pCursor = m_pData + pos;
    return pos;
}

void MemoryChunk::Skip(int32_t n)
{
    if (!m_pData)
        return;
    // Formed in 64 bits so that adding n can't overflow. A target outside the payload on either
    // side goes to the end: with 10 bytes and the cursor at 4, Skip(-3) lands on 1 but Skip(-5) on
    // 10.
    int64_t target = (m_pCursor - m_pData) + static_cast<int64_t>(n);
    if (target >= 0 && target <= m_iSize)
        m_pCursor = m_pData + target;
    else
        m_pCursor = m_pEnd;
}

int32_t MemoryChunk::ReadToken(char* dst, int32_t max, const char* delimiters)
{
    uint32_t left = Remaining();
    if (left == 0)
        return 0;
    // No zero is appended; the returned count gives the length. For "ab,cd" split at commas, with
    // room enough, the first call copies 2 and steps 3; the second copies 2 and its step is cut to
    // the 2 bytes left.
    uint32_t count = SpanToDelimiter(m_pCursor, left, delimiters);
    uint32_t copied = count;
    if (max < 0 || !dst)
        copied = 0;
    else if (copied > static_cast<uint32_t>(max))
        copied = static_cast<uint32_t>(max);
    if (copied)
        std::memcpy(dst, m_pCursor, copied);
    // Past the copied bytes and the delimiter, but never beyond the end.
    uint32_t step = copied + 1;
    m_pCursor += step < left ? step : left;
    return static_cast<int32_t>(copied);
}

void MemoryChunk::SkipToken(const char* delimiters)
{
    uint32_t left = Remaining();
    if (left == 0)
        return;
    uint32_t step = SpanToDelimiter(m_pCursor, left, delimiters) + 1;
    m_pCursor += step < left ? step : left;
}

int32_t MemoryChunk::FindChild(uint32_t id, bool fromStart) const
{
    if (!m_pData || m_iSize <= 0)
        return -1;
    // The offset returned counts from the payload's start, so it suits Seek followed by NextChild.
    // Without fromStart the cursor must stand on a sub-chunk header.
    const uint8_t* p = fromStart ? m_pData : m_pCursor;
    while (p < m_pEnd && m_pEnd - p >= HEADER_SIZE) {
        uint32_t size = LoadU32(p + 4);
        uint64_t left = static_cast<uint64_t>(m_pEnd - p) - HEADER_SIZE;
        // Tested before the tag, so a sub-chunk that overruns is not reported as found and the
        // step below can't pass m_pEnd.
        if (size > left)
            return -1;
        if (LoadU32(p) == id)
            return static_cast<int32_t>(p - m_pData);
        p += HEADER_SIZE + size;
    }
    return -1;
}

bool MemoryChunk::NextChild(MemoryChunk& child)
{
    // The child must be a different object, since freeing this one would lose the cursor.
    child.Free();
    uint32_t left = Remaining();
    if (left == 0)
        return false;
    char tag[5];
    if (left < static_cast<uint32_t>(HEADER_SIZE)) {
        LogMessage("WARNING: Chunk <%s> ends inside a sub-chunk header (%u bytes left)",
                   FourCCToString(GetId(), tag), left);
        return false;
    }
    uint32_t size = LoadU32(m_pCursor + 4);
    if (size > left - HEADER_SIZE) {
        char parent[5];
        LogMessage("WARNING: Sub-chunk <%s> of %u bytes overruns chunk <%s> (%u bytes left)",
                   FourCCToString(LoadU32(m_pCursor), tag), size, FourCCToString(GetId(), parent),
                   left - HEADER_SIZE);
        return false;
    }
    // The child shares this chunk's bytes, so it must not be used once they are freed.
    child.View(m_pCursor, static_cast<int32_t>(size));
    m_pCursor += HEADER_SIZE + size;
    return true;
}

}  // namespace Vask
