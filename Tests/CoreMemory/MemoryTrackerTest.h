#pragma once
#include "Core/MemoryTracker.h"

#include <cstdint>
#include <cstring>

namespace MemoryTest {

// Hides a pointer from the optimiser, so that allocations are not elided and
// mismatched pairs reach the tracker as written.
template <class T>
T* Opaque(T* pointer)
{
    asm volatile("" : "+r"(pointer) : : "memory");
    return pointer;
}

inline uint32_t ReadWord(const void* address)
{
    uint32_t word;
    std::memcpy(&word, address, 4);
    return word;
}

// The expected byte i of a block filled with a 32-bit little-endian pattern.
inline uint8_t PatternByte(uint32_t pattern, size_t i)
{
    return uint8_t(pattern >> (8 * (i % 4)));
}

inline bool GuardsAround(const void* pointer, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    for (int i = 0; i < 4; ++i) {
        if (ReadWord(bytes - 16 + 4 * i) != Vask::MEMORY_PREFIX_GUARD ||
            ReadWord(bytes + size + 4 * i) != Vask::MEMORY_SUFFIX_GUARD)
            return false;
    }
    return true;
}

// The owner text of an operation made without an owner, as a regex.
constexpr const char* DEFAULT_OWNER = "\\?\\?\\(00000\\)::\\?\\?";

}  // namespace MemoryTest
