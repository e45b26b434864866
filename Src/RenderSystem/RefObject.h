#pragma once
// Reference-counted objects of the renderer and the engine's shared objects.
// The count holds the holders beyond the first: a fresh object has count 0
// and one holder. A holder that shares an object raises the count directly.
#include <cstdint>

namespace Vask {

// The code of four characters, the first in the most significant byte, as the
// multi-character constant 'ABCD' gives it.
constexpr uint32_t MakeCode(const char (&text)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

class RefObject {
public:
    RefObject() = default;
    RefObject(const RefObject&) = delete;
    RefObject& operator=(const RefObject&) = delete;

    // Count below 1: the object is destroyed and -1 returned; otherwise the
    // count is lowered and returned.
    virtual int32_t Release();
    virtual ~RefObject() = default;

    int32_t GetRefCount() const { return m_iRefCount; }

    int32_t m_iRefCount = 0;
};

}  // namespace Vask
