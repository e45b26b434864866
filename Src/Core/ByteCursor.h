#pragma once
// A bounded reader over little-endian records in memory: every read checks
// what is left, so a damaged record is refused instead of read past its end.
#include <cstdint>
#include <cstring>

namespace Vask {

class ByteCursor {
public:
    ByteCursor(const void* data, uint64_t size)
        : m_p(static_cast<const uint8_t*>(data)), m_left(data ? size : 0)
    {
    }
    // From the chunk's read position to the end of its payload.
    template <class Chunk>
    static ByteCursor AtCursor(const Chunk& chunk)
    {
        const uint8_t* cursor = chunk.GetCursor();
        const uint8_t* end = chunk.GetData() ? chunk.GetData() + chunk.GetSize() : nullptr;
        return ByteCursor(cursor, (cursor && end && cursor < end) ? static_cast<uint64_t>(end - cursor) : 0);
    }

    // Copies n bytes; false, with nothing consumed, when fewer are left.
    bool Read(void* out, uint64_t n)
    {
        if (n > m_left)
            return false;
        if (n > 0)
            std::memcpy(out, m_p, static_cast<size_t>(n));
        m_p += n;
        m_left -= n;
        return true;
    }
    // Moves past n bytes; false, with nothing consumed, when fewer are left.
    bool Skip(uint64_t n)
    {
        if (n > m_left)
            return false;
        m_p += n;
        m_left -= n;
        return true;
    }
    template <class T>
    bool Get(T& out)
    {
        return Read(&out, sizeof(T));
    }
    // Whether count records of size bytes are left.
    bool Fits(uint64_t count, uint64_t size) const { return size == 0 || count <= m_left / size; }
    // A NUL-terminated text that ends before the end; null otherwise.
    const char* ReadText()
    {
        const void* nul = m_left ? std::memchr(m_p, 0, static_cast<size_t>(m_left)) : nullptr;
        if (!nul)
            return nullptr;
        const char* text = reinterpret_cast<const char*>(m_p);
        const uint64_t n = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - m_p) + 1;
        m_p += n;
        m_left -= n;
        return text;
    }

    uint64_t Left() const { return m_left; }
    const uint8_t* Position() const { return m_p; }

private:
    const uint8_t* m_p;
    uint64_t m_left;
};

}  // namespace Vask
