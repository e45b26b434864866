#pragma once
// A read-only file stream over bytes in memory, for reading value trees that
// do not come through the virtual file system (build tools, tests, trees
// held inside other data).
#include "Platform/Vfs/Vfs.h"

#include <cstdint>

namespace Vask {

class VScriptMemoryStream : public IFileStream {
public:
    // The bytes are not copied and must outlive the stream.
    VScriptMemoryStream(const void* data, uint32_t size) : m_pData(static_cast<const uint8_t*>(data)), m_dwSize(size) {}

    bool Read(void* buffer, uint32_t count) override;
    bool Seek(int64_t position, int origin) override;
    uint32_t Tell() const override { return m_dwPos; }
    uint32_t Size() const override { return m_dwSize; }
    uint8_t ReadU8() override;
    uint16_t ReadU16() override;
    uint32_t ReadU32() override;
    const uint8_t* GetContent() override { return m_pData; }

private:
    const uint8_t* m_pData;
    uint32_t m_dwSize;
    uint32_t m_dwPos = 0;
};

}  // namespace Vask
