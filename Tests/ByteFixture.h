#pragma once
// Hand-made little-endian records for reader tests: bytes laid down one
// field at a time, so that a fault shared by a writer and its reader shows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace VaskTest {

class Bytes {
public:
    Bytes& U8(uint32_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& F32(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    Bytes& Floats(std::initializer_list<float> values)
    {
        for (float f : values)
            F32(f);
        return *this;
    }
    Bytes& Text(const char* text)
    {
        data.insert(data.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
    // Four tag characters, no terminator.
    Bytes& Tag(const char* tag)
    {
        data.insert(data.end(), tag, tag + 4);
        return *this;
    }
    Bytes& Append(const Bytes& other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    // A chunk: four tag characters, u32 size, payload.
    static Bytes Chunk(const char* tag, const Bytes& payload)
    {
        Bytes b;
        b.data.insert(b.data.end(), tag, tag + 4);
        b.U32(static_cast<uint32_t>(payload.data.size()));
        return b.Append(payload);
    }
    // The first n bytes.
    Bytes Cut(size_t n) const
    {
        Bytes b;
        b.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n < data.size() ? n : data.size()));
        return b;
    }
    std::string Str() const { return std::string(data.begin(), data.end()); }
    uint32_t Size() const { return static_cast<uint32_t>(data.size()); }

    std::vector<uint8_t> data;
};

}  // namespace VaskTest
