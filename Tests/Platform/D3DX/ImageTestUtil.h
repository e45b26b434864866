#pragma once
// Byte helpers of the image tests: seeded test bytes, little-endian fields
// and a sink for stb_image_write.

#include <cstdint>
#include <vector>

namespace ImageTest {

// Test bytes from the classic generator.
class Bytes {
public:
    explicit Bytes(uint32_t seed) : m_x(seed) {}
    uint8_t Next()
    {
        m_x = m_x * 214013u + 2531011u;
        return static_cast<uint8_t>((m_x >> 16) & 0xFF);
    }
    std::vector<uint8_t> Take(size_t n)
    {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) {
            b = Next();
        }
        return v;
    }

private:
    uint32_t m_x;
};

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline uint32_t Le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

// The write callback of stb_image_write: appends to a byte vector.
inline void Append(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace ImageTest
