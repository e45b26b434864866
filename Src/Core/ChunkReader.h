#pragma once
// A cursor over one chunk held in memory: u32 id, u32 size, size payload
// bytes. Sub-chunks inside the payload are walked as views into the same
// block, without copying.
#include <cstdint>
#include <memory>

namespace Vask {

class MemoryChunk {
public:
    static constexpr int32_t HEADER_SIZE = 8;

    MemoryChunk() = default;
    ~MemoryChunk() = default;
    MemoryChunk(const MemoryChunk&) = delete;
    MemoryChunk& operator=(const MemoryChunk&) = delete;

    // Views an existing block (header and payload) without owning it. A size
    // field that is negative as an int32 is refused: the chunk then views
    // nothing and the result is false.
    bool Attach(void* block);
    // Makes an owned block of 8 + size bytes holding id, size and a copy of
    // data (the payload is left uninitialised when data is null). A negative
    // size is refused: the chunk views nothing and the result is false.
    bool Create(uint32_t id, int32_t size, const void* data);
    // Frees an owned block; the chunk views nothing afterwards.
    void Free();

    uint8_t* GetData() const { return m_pData; }
    uint8_t* GetCursor() const { return m_pCursor; }
    int32_t GetSize() const { return m_iSize; }
    uint8_t* GetHeader() const { return m_pHeader; }
    bool IsOwned() const { return m_pOwned != nullptr; }

    // The header's id, 0 without a header.
    uint32_t GetId() const;
    void SetId(uint32_t id);
    // Sets the id whose bytes in memory are a, b, c, d in that order.
    void SetIdChars(char a, char b, char c, char d);

    // Copies up to n bytes from the cursor (clamped to the payload end) and
    // returns the count copied.
    uint32_t Read(void* dst, uint32_t n);
    // Moves the cursor to the payload offset pos when pos is not above the
    // size; returns pos in every case.
    uint32_t Seek(uint32_t pos);
    // Moves the cursor by n bytes when that stays inside the payload (both
    // ends included); otherwise moves it to the end.
    void Skip(int32_t n);
    // Copies the characters up to the first delimiter (or a zero byte, or the
    // end), at most max of them, without a terminator; moves the cursor past
    // them and one more byte. Returns the number copied.
    int32_t ReadToken(char* dst, int32_t max, const char* delimiters);
    // Moves the cursor past the characters before the first delimiter and one
    // more byte.
    void SkipToken(const char* delimiters);
    bool IsEnd() const { return m_pCursor >= m_pEnd; }

    // The payload offset of the first sub-chunk with that id, searched from
    // the payload start or from the cursor; -1 when there is none.
    int32_t FindChild(uint32_t id, bool fromStart) const;
    // Makes child view the sub-chunk at the cursor and moves the cursor past
    // it. False at the end, and for a damaged sub-chunk (a header cut short
    // or a payload reaching beyond this chunk): then the cursor stays and the
    // child views nothing.
    bool NextChild(MemoryChunk& child);

private:
    void View(uint8_t* block, int32_t size);
    // Bytes left between the cursor and the end.
    uint32_t Remaining() const;

    int32_t m_iSize = 0;
    uint8_t* m_pHeader = nullptr;
    uint8_t* m_pData = nullptr;
    uint8_t* m_pCursor = nullptr;
    uint8_t* m_pEnd = nullptr;
    std::unique_ptr<uint8_t[]> m_pOwned;  // the block made by Create
};

}  // namespace Vask
