#pragma once
// The little-endian fields the level geometry writer lays down, and the
// dump's printf-style lines.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vask::Tools {

class SwdOut {
public:
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v & 0xFF);
        U8(v >> 8 & 0xFF);
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void V3(const Vec3& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Box(const BoundingBox& b)
    {
        V3(b.min);
        V3(b.max);
    }
    void Bytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // A u16 length that counts the terminating zero, then the bytes; a text
    // too long for the length is cut rather than let the length wrap.
    void ShortString(const std::string& s)
    {
        const size_t n = s.size() < 0xFFFE ? s.size() : 0xFFFE;
        U16(static_cast<uint32_t>(n + 1));
        bytes.insert(bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        U8(0);
    }
    void Chunk(uint32_t tag, const std::vector<uint8_t>& payload)
    {
        U32(tag);
        U32(static_cast<uint32_t>(payload.size()));
        Bytes(payload);
    }

    std::vector<uint8_t> bytes;
};

// A uint16 length and the characters, without a terminator (the level's
// object records); a text too long for the length is cut.
inline void Counted(SwdOut& out, const std::string& text)
{
    const size_t n = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    out.U16(static_cast<uint32_t>(n));
    out.bytes.insert(out.bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Appends one formatted line and its line feed.
void Line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Vask::Tools
