#pragma once
// An ARGB image of a command-line tool and its file as an uncompressed
// 32-bit DDS with alpha, one level. An image of more than one slice is a
// volume: its slices lie one after the other, each width x height.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Vask::Tools {

struct Image {
    int width;
    int height;
    int depth;
    std::vector<uint32_t> pixels;  // ARGB, rows top-down, slice after slice
    Image(int w, int h, int d = 1) : width(w), height(h), depth(d), pixels(static_cast<size_t>(w) * h * d, 0) {}
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& At(int x, int y, int z) { return pixels[(static_cast<size_t>(z) * height + y) * width + x]; }
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline bool WriteBytesFile(const char* path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// The file's bytes.
inline std::vector<uint8_t> DdsBytes(const Image& image)
{
    std::vector<uint8_t> out;
    out.reserve(128 + image.pixels.size() * 4);
    PutU32(out, 0x20534444);  // "DDS "

    PutU32(out, 124);
    const bool volume = image.depth > 1;
    // Caps, height, width, pitch, pixel format (and depth for a volume).
    PutU32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (volume ? 0x800000 : 0));
    PutU32(out, static_cast<uint32_t>(image.height));
    PutU32(out, static_cast<uint32_t>(image.width));
    PutU32(out, static_cast<uint32_t>(image.width * 4));
    PutU32(out, volume ? static_cast<uint32_t>(image.depth) : 0);
    PutU32(out, 0);  // mip levels
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0);
    PutU32(out, 32);
    PutU32(out, 0x41);  // RGB with alpha
    PutU32(out, 0);
    PutU32(out, 32);
    PutU32(out, 0x00FF0000);
    PutU32(out, 0x0000FF00);
    PutU32(out, 0x000000FF);
    PutU32(out, 0xFF000000);
    PutU32(out, volume ? 0x1000 | 0x8 : 0x1000);  // texture (complex: a volume)
    PutU32(out, volume ? 0x200000 : 0);            // a volume's slices
    for (int i = 0; i < 3; ++i)
        PutU32(out, 0);
    for (uint32_t pixel : image.pixels)
        PutU32(out, pixel);
    return out;
}

inline bool WriteDds(const char* path, const Image& image)
{
    return WriteBytesFile(path, DdsBytes(image));
}

}  // namespace Vask::Tools
