/*
 * Checks the DDS and BMP reading and writing, pixel decoding, format conversion and resampling of
 * the image library against decoders written here by hand. The tests build a file in memory with
 * MakeDds or by saving an image, pass it to the loader, then compare the surfaces with the source
 * bytes or with the reference decoders. Pseudo-random payloads come from fixed seeds, so a failure
 * repeats. Refusal tests also watch the allocations, because a bad header has to be turned down
 * before memory is taken for its pixels.
 */
#include "Platform/Graphics/D3DX/Image.h"

#include "AllocationWatch.h"
#include "ImageTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace Vask::D3DX;
namespace F = Vask::D3DX::ImageFormat;
using ImageTest::Bytes;
using ImageTest::Le;
using ImageTest::Put32;

// A DDS file laid out by hand, field by field.
struct DdsLayout {
    uint32_t width = 4;
    uint32_t height = 4;
    // Zero means a flat image: MakeDds then leaves the depth flag out of the header. Volumes also
    // need the volume bit in caps2.
    uint32_t depth = 0;
    uint32_t levels = 1;
    uint32_t pfFlags = 0;
    // Holds either four characters or a plain format number, such as 36 for A16B16G16R16. The
    // block tests store the format constant here unchanged.
    uint32_t fourCC = 0;
    uint32_t bits = 0;
    // In the order red, green, blue, alpha. Luminance formats put their single mask in the red
    // slot, and a zero mask means the channel is not stored.
    uint32_t masks[4] = {0, 0, 0, 0};
    // Cube and volume bits. Zero gives a plain 2D texture.
    uint32_t caps2 = 0;
};

// Writes the 4-byte magic and the 124-byte header, so the payload starts at byte 128; tests that
// look into saved files rely on that offset. The payload is appended unchecked, which lets the
// refusal tests pair a header with too few bytes.
std::vector<uint8_t> MakeDds(const DdsLayout& s, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    Put32(out, 0x20534444u);
    Put32(out, 124);
    uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000;
    // The mip count itself is written below in any case; this flag only announces it when there is
    // more than one level.
    if (s.levels > 1) {
        flags |= 0x20000;
    }
    if (s.depth) {
        flags |= 0x800000;
    }
    Put32(out, flags);
    Put32(out, s.height);
    Put32(out, s.width);
    // The pitch field stays 0, so files built here load only if the reader works out row sizes
    // from the width and the format.
    Put32(out, 0);
    Put32(out, s.depth);
    Put32(out, s.levels);
    // Eleven reserved words bring the offset to 76, where the 32-byte pixel format block begins.
    for (int i = 0; i < 11; ++i) {
        Put32(out, 0);
    }
    Put32(out, 32);
    Put32(out, s.pfFlags);
    Put32(out, s.fourCC);
    Put32(out, s.bits);
    for (uint32_t m : s.masks) {
        Put32(out, m);
    }
    // Only the texture bit is set, even with mip levels. The library's writer adds more bits, so
    // tests compare saved pixels with the payload and not whole files.
    Put32(out, 0x1000);
    Put32(out, s.caps2);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// --- the test's own decoders -------------------------------------------------

using PixelDecoder = std::function<void(const uint8_t*, float*)>;

// Extracts an unsigned field and scales it to 0..1 by its largest value: Bits(0xF800, 11, 5) is 31
// / 31 = 1. The field must be narrower than 32 bits, or the shift that builds the mask is
// undefined.
float Bits(uint32_t v, int shift, int bits)
{
    return static_cast<float>((v >> shift) & ((1u << bits) - 1)) / static_cast<float>((1u << bits) - 1);
}

// Expands a 16-bit float: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3C00 has e = 15 and m =
// 0, giving 1024 x 2^-10 = 1.
float Half(uint16_t h)
{
    const int e = (h >> 10) & 31;
    const int m = h & 1023;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (e == 0) {
        // Subnormals have no implicit leading 1, so the smallest step is 2^-24.
        return sign * std::ldexp(static_cast<float>(m), -24);
    }
    if (e == 31) {
        // An exponent of 31 is infinity with a zero mantissa and NaN otherwise.
        return m ? NAN : sign * INFINITY;
    }
    return sign * std::ldexp(static_cast<float>(m + 1024), e - 25);
}

// Pairs the header fields to write with the format the loader has to recognise from them, and with
// an independent decoder for its pixels.
struct UncompressedCase {
    const char* name;
    uint32_t format;
    uint32_t pfFlags;
    uint32_t bits;
    uint32_t masks[4];
    uint32_t fourCC;
    // Bytes per pixel, used to size the payload and to step from pixel to pixel.
    uint32_t bytes;
    // Writes red, green, blue and alpha as floats, in that order, from the bytes of one pixel.
    PixelDecoder decode;
};

// Channels a format does not store read as 1, except that A8 has black colour. Pixels are
// little-endian, so the red of A8R8G8B8 is byte 2 and its alpha byte 3. Rows without masks are
// identified by the number in the FourCC column alone.
std::vector<UncompressedCase> UncompressedCases()
{
    const uint32_t RGB = 0x40;
    const uint32_t AP = 0x1;
    const uint32_t LUM = 0x20000;
    return {
        {"A8R8G8B8", F::A8R8G8B8, RGB | AP, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 0, 4,
         [](const uint8_t* p, float* o) { o[0] = p[2] / 255.f; o[1] = p[1] / 255.f; o[2] = p[0] / 255.f; o[3] = p[3] / 255.f; }},
        {"X8R8G8B8", F::X8R8G8B8, RGB, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 0, 4,
         [](const uint8_t* p, float* o) { o[0] = p[2] / 255.f; o[1] = p[1] / 255.f; o[2] = p[0] / 255.f; o[3] = 1; }},
        {"R8G8B8", F::R8G8B8, RGB, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 0, 3,
         [](const uint8_t* p, float* o) { o[0] = p[2] / 255.f; o[1] = p[1] / 255.f; o[2] = p[0] / 255.f; o[3] = 1; }},
        {"A8B8G8R8", F::A8B8G8R8, RGB | AP, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, 0, 4,
         [](const uint8_t* p, float* o) { o[0] = p[0] / 255.f; o[1] = p[1] / 255.f; o[2] = p[2] / 255.f; o[3] = p[3] / 255.f; }},
        {"R5G6B5", F::R5G6B5, RGB, 16, {0xF800, 0x7E0, 0x1F, 0}, 0, 2,
         [](const uint8_t* p, float* o) { uint32_t v = Le(p, 2); o[0] = Bits(v, 11, 5); o[1] = Bits(v, 5, 6); o[2] = Bits(v, 0, 5); o[3] = 1; }},
        {"A1R5G5B5", F::A1R5G5B5, RGB | AP, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 0, 2,
         [](const uint8_t* p, float* o) { uint32_t v = Le(p, 2); o[0] = Bits(v, 10, 5); o[1] = Bits(v, 5, 5); o[2] = Bits(v, 0, 5); o[3] = Bits(v, 15, 1); }},
        {"X1R5G5B5", F::X1R5G5B5, RGB, 16, {0x7C00, 0x3E0, 0x1F, 0}, 0, 2,
         [](const uint8_t* p, float* o) { uint32_t v = Le(p, 2); o[0] = Bits(v, 10, 5); o[1] = Bits(v, 5, 5); o[2] = Bits(v, 0, 5); o[3] = 1; }},
        {"A4R4G4B4", F::A4R4G4B4, RGB | AP, 16, {0xF00, 0xF0, 0xF, 0xF000}, 0, 2,
         [](const uint8_t* p, float* o) { uint32_t v = Le(p, 2); o[0] = Bits(v, 8, 4); o[1] = Bits(v, 4, 4); o[2] = Bits(v, 0, 4); o[3] = Bits(v, 12, 4); }},
        {"A2R10G10B10", F::A2R10G10B10, RGB | AP, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u}, 0, 4,
         [](const uint8_t* p, float* o) { uint32_t v = Le(p, 4); o[0] = Bits(v, 20, 10); o[1] = Bits(v, 10, 10); o[2] = Bits(v, 0, 10); o[3] = Bits(v, 30, 2); }},
        {"G16R16", F::G16R16, RGB, 32, {0xFFFF, 0xFFFF0000u, 0, 0}, 0, 4,
         [](const uint8_t* p, float* o) { o[0] = Le(p, 2) / 65535.f; o[1] = Le(p + 2, 2) / 65535.f; o[2] = 1; o[3] = 1; }},
        {"L8", F::L8, LUM, 8, {0xFF, 0, 0, 0}, 0, 1,
         [](const uint8_t* p, float* o) { o[0] = o[1] = o[2] = p[0] / 255.f; o[3] = 1; }},
        {"A8L8", F::A8L8, LUM | AP, 16, {0xFF, 0, 0, 0xFF00}, 0, 2,
         [](const uint8_t* p, float* o) { o[0] = o[1] = o[2] = p[0] / 255.f; o[3] = p[1] / 255.f; }},
        {"L16", F::L16, LUM, 16, {0xFFFF, 0, 0, 0}, 0, 2,
         [](const uint8_t* p, float* o) { o[0] = o[1] = o[2] = Le(p, 2) / 65535.f; o[3] = 1; }},
        {"A8", F::A8, 0x2, 8, {0, 0, 0, 0xFF}, 0, 1,
         [](const uint8_t* p, float* o) { o[0] = o[1] = o[2] = 0; o[3] = p[0] / 255.f; }},
        {"A16B16G16R16", F::A16B16G16R16, 0x4, 0, {0, 0, 0, 0}, 36, 8,
         [](const uint8_t* p, float* o) { for (int c = 0; c < 4; ++c) o[c] = Le(p + 2 * c, 2) / 65535.f; }},
        {"R16F", F::R16F, 0x4, 0, {0, 0, 0, 0}, 111, 2,
         [](const uint8_t* p, float* o) { o[0] = Half(static_cast<uint16_t>(Le(p, 2))); o[1] = o[2] = o[3] = 1; }},
        {"A16B16G16R16F", F::A16B16G16R16F, 0x4, 0, {0, 0, 0, 0}, 113, 8,
         [](const uint8_t* p, float* o) { for (int c = 0; c < 4; ++c) o[c] = Half(static_cast<uint16_t>(Le(p + 2 * c, 2))); }},
        {"R32F", F::R32F, 0x4, 0, {0, 0, 0, 0}, 114, 4,
         [](const uint8_t* p, float* o) { std::memcpy(o, p, 4); o[1] = o[2] = o[3] = 1; }},
        {"A32B32G32R32F", F::A32B32G32R32F, 0x4, 0, {0, 0, 0, 0}, 116, 16,
         [](const uint8_t* p, float* o) { std::memcpy(o, p, 16); }},
    };
}

// Float payloads need values that are numbers; others take any bytes.
std::vector<uint8_t> Payload(uint32_t format, size_t bytes, uint32_t seed)
{
    // The seed fixes the bytes, so a given format gets the same payload on each run.
    Bytes gen(seed);
    std::vector<uint8_t> v = gen.Take(bytes);
    if (format == F::R32F || format == F::A32B32G32R32F) {
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
            // Replaces the random bytes by multiples of 1/16. Arbitrary bit patterns could be NaN,
            // which fails a near comparison even against itself.
            const float f = static_cast<float>(static_cast<int>(gen.Next()) - 128) / 16.0f;
            std::memcpy(&v[i], &f, 4);
        }
    } else if (format == F::R16F || format == F::A16B16G16R16F) {
        for (size_t i = 0; i + 2 <= bytes; i += 2) {
            // The high byte holds the sign, the exponent and the top two mantissa bits. The mask
            // clears the sign and the lowest exponent bit, so the exponent cannot reach 31 and the
            // largest value is 0x7BFF, or 65504.
            v[i + 1] &= 0x7B;  // finite halves
        }
    }
    return v;
}

// Decodes each surface with the library and compares it pixel by pixel with the reference. It
// addresses single pixels by byte offset, so it does not suit block formats. A failed ASSERT
// leaves only this helper; the calling test goes on.
void ExpectDecodesLike(const Image& image, const PixelDecoder& reference, uint32_t bytesPerPixel, float tolerance)
{
    for (uint32_t f = 0; f < image.faces; ++f) {
        for (uint32_t l = 0; l < image.levels; ++l) {
            const ImageSurface& s = image.Surface(f, l);
            FloatImage decoded;
            // The palette is passed only when the image has one; other formats get a null pointer.
            ASSERT_TRUE(DecodeSurface(image.format, s.bits.data(), s.rowPitch, s.slicePitch, s.width, s.height,
                                      s.depth, image.palette.empty() ? nullptr : image.palette.data(), decoded));
            for (uint32_t z = 0; z < s.depth; ++z) {
                for (uint32_t y = 0; y < s.height; ++y) {
                    for (uint32_t x = 0; x < s.width; ++x) {
                        float want[4];
                        // Steps by the surface's own pitches, so the check holds even if rows or
                        // slices carry padding.
                        reference(&s.bits[z * s.slicePitch + y * s.rowPitch + x * bytesPerPixel], want);
                        const float* got = decoded.Pixel(x, y, z);
                        for (int c = 0; c < 4; ++c) {
                            ASSERT_NEAR(got[c], want[c], tolerance) << "face " << f << " level " << l << " pixel "
                                                                    << x << "," << y << "," << z << " channel " << c;
                        }
                    }
                }
            }
        }
    }
}

// Runs one 8 x 4 file with four levels through load, decode, save and reload for each format in
// the table.
TEST(ImageDds, UncompressedFormatsWithMipChains)
{
    for (const UncompressedCase& c : UncompressedCases()) {
        SCOPED_TRACE(c.name);
        DdsLayout layout;
        layout.width = 8;
        layout.height = 4;
        layout.levels = 4;
        layout.pfFlags = c.pfFlags;
        layout.bits = c.bits;
        layout.fourCC = c.fourCC;
        std::copy(c.masks, c.masks + 4, layout.masks);
        // The levels hold 32 + 8 + 2 + 1 = 43 pixels, so R8G8B8 needs 129 bytes. Rows are packed
        // with no padding, even at 3 bytes per pixel.
        const size_t bytes = (8 * 4 + 4 * 2 + 2 * 1 + 1 * 1) * c.bytes;
        const std::vector<uint8_t> payload = Payload(c.format, bytes, c.format);
        const std::vector<uint8_t> file = MakeDds(layout, payload);

        Image image;
        ImageInfo info;
        std::string reason;
        ASSERT_TRUE(LoadImageFromMemory(file.data(), file.size(), image, &info, &reason)) << reason;
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.mipLevels, 4u);
        EXPECT_EQ(info.resourceType, IMAGE_TEXTURE);
        EXPECT_EQ(info.fileFormat, IMAGE_FILE_DDS);
        ASSERT_EQ(image.levels, 4u);
        // Each edge halves on its own and stops at 1: the height is already 1 at the third level
        // while the width is still 2.
        const uint32_t sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
        // Offset of the current level in the payload, where levels follow each other from the
        // largest down.
        size_t at = 0;
        for (uint32_t l = 0; l < 4; ++l) {
            const ImageSurface& s = image.Surface(0, l);
            EXPECT_EQ(s.width, sizes[l][0]);
            EXPECT_EQ(s.height, sizes[l][1]);
            // Has to be fatal: the memcmp below takes its length from this size and would
            // otherwise run past the payload.
            ASSERT_EQ(s.bits.size(), sizes[l][0] * sizes[l][1] * c.bytes);
            EXPECT_EQ(0, std::memcmp(s.bits.data(), payload.data() + at, s.bits.size()));
            at += s.bits.size();
        }
        ExpectDecodesLike(image, c.decode, c.bytes, 1e-6f);

        // Written back, the file reads the same.
        std::vector<uint8_t> saved;
        ASSERT_TRUE(SaveImageToMemory(image, IMAGE_FILE_DDS, saved));
        Image again;
        ASSERT_TRUE(LoadImageFromMemory(saved.data(), saved.size(), again, nullptr));
        EXPECT_EQ(again.format, image.format);
        // Stops here on a mismatch, since the loop indexes both lists with the same counter.
        ASSERT_EQ(again.surfaces.size(), image.surfaces.size());
        for (size_t i = 0; i < image.surfaces.size(); ++i) {
            EXPECT_EQ(again.surfaces[i].bits, image.surfaces[i].bits);
        }
    }
}

// The payload of an 8-bit palette file is 256 entries of 4 bytes, then one index per pixel. Each
// entry is a formula of its index, so the expected colour can be computed without keeping the
// table.
TEST(ImageDds, PalettedFile)
{
    DdsLayout layout;
    layout.pfFlags = 0x20;
    layout.bits = 8;
    std::vector<uint8_t> payload;
    for (int i = 0; i < 256; ++i) {
        payload.push_back(static_cast<uint8_t>(i));        // red
        payload.push_back(static_cast<uint8_t>(255 - i));  // green
        payload.push_back(static_cast<uint8_t>(i / 2));    // blue
        payload.push_back(static_cast<uint8_t>(i ^ 0x5A)); // alpha
    }
    // One index for each pixel of the default 4 x 4 size.
    const std::vector<uint8_t> indices = Bytes(7).Take(16);
    payload.insert(payload.end(), indices.begin(), indices.end());
    const std::vector<uint8_t> file = MakeDds(layout, payload);
    Image image;
    ASSERT_TRUE(LoadImageFromMemory(file.data(), file.size(), image, nullptr));
    EXPECT_EQ(image.format, F::P8);
    // Rebuilds the palette entry from the index byte. Index 200 must give red 200, green 55, blue
    // 100 and alpha 200 ^ 0x5A = 146.
    ExpectDecodesLike(
        image,
        [](const uint8_t* p, float* o) {
            o[0] = p[0] / 255.f;
            o[1] = (255 - p[0]) / 255.f;
            o[2] = (p[0] / 2) / 255.f;
            o[3] = (p[0] ^ 0x5A) / 255.f;
        },
        1, 1e-6f);
}

// --- block formats -------------------------------------------------------------

void RefColor565(uint16_t c, float* o)
{
    // Widens each field to 8 bits by repeating its top bits below, so 31 becomes 255 and 16
    // becomes 132. That differs from dividing by 31 as Bits does (132 / 255 = 0.5176, 16 / 31 =
    // 0.5161), so the two are not interchangeable at a 1e-6 tolerance.
    const int r = (c >> 11) & 31;
    const int g = (c >> 5) & 63;
    const int b = c & 31;
    o[0] = ((r << 3) | (r >> 2)) / 255.f;
    o[1] = ((g << 2) | (g >> 4)) / 255.f;
    o[2] = ((b << 3) | (b >> 2)) / 255.f;
}

// Decodes pixel p of a 4 x 4 block.
void RefBlock(uint32_t format, const uint8_t* block, int p, float* o)
{
    // A DXT1 block is 8 bytes of colour. The 16-byte formats keep alpha in the first 8 bytes and
    // colour in the last 8.
    const uint8_t* color = format == F::DXT1 ? block : block + 8;
    const uint16_t c0 = static_cast<uint16_t>(Le(color, 2));
    const uint16_t c1 = static_cast<uint16_t>(Le(color + 2, 2));
    // Two bits per pixel, pixel 0 in the lowest ones, counted row by row, so p is y * 4 + x within
    // the block.
    const int index = (Le(color + 4, 4) >> (2 * p)) & 3;
    float a[3];
    float b[3];
    RefColor565(c0, a);
    RefColor565(c1, b);
    o[3] = 1;
    // Only DXT1 has the three-colour mode, chosen by the order of the two stored colours. Equal
    // colours select it too.
    const bool four = format != F::DXT1 || c0 > c1;
    for (int i = 0; i < 3; ++i) {
        // Four colours put the last two at one third and two thirds between the ends; three
        // colours use the midpoint, then black.
        const float values[4] = {a[i], b[i], four ? (2 * a[i] + b[i]) / 3 : (a[i] + b[i]) / 2,
                                 four ? (a[i] + 2 * b[i]) / 3 : 0.0f};
        o[i] = values[index];
    }
    if (format == F::DXT1) {
        // The fourth index of the three-colour mode is transparent, not just black.
        if (!four && index == 3) {
            o[3] = 0;
        }
        return;
    }
    if (format == F::DXT3) {
        // DXT3 stores 4 bits of alpha per pixel, low half first: pixel 5 is the high half of byte
        // 2.
        o[3] = ((block[p / 2] >> (4 * (p % 2))) & 15) / 15.f;
        return;
    }
    const float a0 = block[0] / 255.f;
    const float a1 = block[1] / 255.f;
    // Sixteen 3-bit indices fill exactly the 48 bits of bytes 2 to 7. They are joined first
    // because an index can straddle two bytes.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    }
    const int ai = static_cast<int>((bits >> (3 * p)) & 7);
    if (ai == 0) {
        o[3] = a0;
    } else if (ai == 1) {
        o[3] = a1;
    } else if (block[0] > block[1]) {
        // With the first alpha larger there are six steps in between: index 2 is (6 * a0 + a1) / 7
        // and index 7 is (a0 + 6 * a1) / 7.
        o[3] = ((8 - ai) * a0 + (ai - 1) * a1) / 7;
    } else if (ai < 6) {
        // Otherwise there are four steps in between, index 2 being (4 * a0 + a1) / 5, and the two
        // indices left over stand for 0 and 1.
        o[3] = ((6 - ai) * a0 + (ai - 1) * a1) / 5;
    } else {
        o[3] = ai == 6 ? 0.0f : 1.0f;
    }
}

// Loads 8 x 8 block-compressed files as a texture, a cube and a volume, checks each pixel against
// RefBlock, then checks the saved file field by field.
TEST(ImageDds, BlockFormatsCubesAndVolumes)
{
    struct BlockCase {
        const char* name;
        uint32_t format;
        uint32_t blockBytes;
        uint32_t caps2;
        // Zero for flat images, although the loader has to report a depth of 1 for them.
        uint32_t depth;
        uint32_t resourceType;
        uint32_t faces;
    };
    const BlockCase cases[] = {
        {"DXT1", F::DXT1, 8, 0, 0, IMAGE_TEXTURE, 1},
        {"DXT3", F::DXT3, 16, 0, 0, IMAGE_TEXTURE, 1},
        {"DXT5", F::DXT5, 16, 0, 0, IMAGE_TEXTURE, 1},
        {"DXT5 cube", F::DXT5, 16, 0x200 | 0xFC00, 0, IMAGE_CUBETEXTURE, 6},
        {"DXT1 volume", F::DXT1, 8, 0x200000, 2, IMAGE_VOLUMETEXTURE, 1},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        DdsLayout layout;
        layout.width = 8;
        layout.height = 8;
        layout.levels = 4;
        layout.pfFlags = 0x4;
        layout.fourCC = c.format;
        layout.caps2 = c.caps2;
        layout.depth = c.depth;
        // Levels 8x8 (4 blocks), 4x4, 2x2 and 1x1 (a block each); a volume
        // halves its depth too.
        uint32_t perFace = 0;
        // For DXT1 this adds up to 32 + 8 + 8 + 8 = 56 bytes. The DXT1 volume has two slices at
        // the top level and one below, so 64 + 24 = 88.
        for (uint32_t l = 0; l < 4; ++l) {
            const uint32_t blocks = l == 0 ? 4 : 1;
            const uint32_t slices = c.depth ? std::max(1u, c.depth >> l) : 1;
            perFace += blocks * c.blockBytes * slices;
        }
        std::vector<uint8_t> payload = Bytes(c.format + c.faces).Take(perFace * c.faces);
        // Half the colour blocks of the first face use the three-colour mode.
        if (c.format == F::DXT1) {
            std::swap(payload[0], payload[2]);
            std::swap(payload[1], payload[3]);
            // Swaps back if the first swap left c0 above c1. Either way the first block ends with
            // c0 <= c1, so the three-colour branch is reached whatever the random bytes were.
            if (Le(&payload[0], 2) > Le(&payload[2], 2)) {
                std::swap(payload[0], payload[2]);
                std::swap(payload[1], payload[3]);
            }
        }
        const std::vector<uint8_t> file = MakeDds(layout, payload);
        Image image;
        ImageInfo info;
        std::string reason;
        ASSERT_TRUE(LoadImageFromMemory(file.data(), file.size(), image, &info, &reason)) << reason;
        EXPECT_EQ(info.resourceType, c.resourceType);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.depth, c.depth ? c.depth : 1u);
        ASSERT_EQ(image.faces, c.faces);
        // Faces come face by face, each with its levels.
        EXPECT_EQ(0, std::memcmp(image.Surface(c.faces - 1, 0).bits.data(), payload.data() + perFace * (c.faces - 1),
                                 image.Surface(c.faces - 1, 0).bits.size()));
        for (uint32_t f = 0; f < image.faces; ++f) {
            for (uint32_t l = 0; l < image.levels; ++l) {
                const ImageSurface& s = image.Surface(f, l);
                FloatImage decoded;
                ASSERT_TRUE(DecodeSurface(image.format, s.bits.data(), s.rowPitch, s.slicePitch, s.width, s.height,
                                          s.depth, nullptr, decoded));
                for (uint32_t z = 0; z < s.depth; ++z) {
                    for (uint32_t y = 0; y < s.height; ++y) {
                        for (uint32_t x = 0; x < s.width; ++x) {
                            // For block formats the row pitch covers a row of blocks, so y is
                            // divided by 4 first. Levels smaller than 4 x 4 still own a whole
                            // block, of which only the pixels inside the level are compared.
                            const uint8_t* block = &s.bits[z * s.slicePitch + (y / 4) * s.rowPitch +
                                                           (x / 4) * c.blockBytes];
                            float want[4];
                            RefBlock(c.format, block, static_cast<int>((y % 4) * 4 + x % 4), want);
                            for (int k = 0; k < 4; ++k) {
                                ASSERT_NEAR(decoded.Pixel(x, y, z)[k], want[k], 1e-6f)
                                    << "face " << f << " level " << l << " " << x << "," << y << "," << z;
                            }
                        }
                    }
                }
            }
        }
        std::vector<uint8_t> saved;
        ASSERT_TRUE(SaveImageToMemory(image, IMAGE_FILE_DDS, saved));
        // Fatal, so the comparison after it cannot read past the end of the saved file.
        ASSERT_EQ(saved.size(), file.size());
        EXPECT_EQ(0, std::memcmp(saved.data() + 128, payload.data(), payload.size()));
        EXPECT_EQ(Le(&saved[8], 4) & 0x80000u, 0x80000u) << "linear size given";
        // An 8 x 8 level has four blocks: 32 bytes for DXT1, 64 for the others. The volume is
        // expected to give the size of one slice, not of both.
        EXPECT_EQ(Le(&saved[20], 4), 4 * c.blockBytes) << "the top level's bytes";
        EXPECT_EQ(Le(&saved[28], 4), 4u) << "mip count";
        EXPECT_EQ(Le(&saved[84], 4), c.format) << "FourCC";
        EXPECT_EQ(Le(&saved[108], 4), 0x1000u | 0x400000u | 0x8u) << "texture, mip map, complex";
        // The cube and volume bits must survive the round trip, or the saved file would read as a
        // plain texture.
        EXPECT_EQ(Le(&saved[112], 4), c.caps2);
    }
}

// Collects broken files in two groups, and their order in the list matters: those before
// soundHeaders must already fail the header query, those after it pass the query and fail only
// when loaded.
TEST(ImageDds, DamagedFilesAreRefused)
{
    // The starting point for the broken copies: a 4 x 4 A8R8G8B8 file, whose one level needs
    // exactly the 64 bytes of payload.
    DdsLayout good;
    good.pfFlags = 0x40 | 0x1;
    good.bits = 32;
    good.masks[0] = 0xFF0000;
    good.masks[1] = 0xFF00;
    good.masks[2] = 0xFF;
    good.masks[3] = 0xFF000000u;
    const std::vector<uint8_t> payload(64, 0x80);
    std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
    {
        std::vector<uint8_t> f = MakeDds(good, payload);
        // Cuts inside the 128 bytes that come before the pixels.
        f.resize(100);
        files.push_back({"truncated header", f});
    }
    {
        std::vector<uint8_t> f = MakeDds(good, payload);
        // Byte 4 is the low byte of the header size, so the field now reads 100 instead of 124.
        f[4] = 100;
        files.push_back({"wrong header size", f});
    }
    {
        DdsLayout s = good;
        s.masks[0] = 0x123;
        files.push_back({"unknown masks", MakeDds(s, payload)});
    }
    {
        DdsLayout s = good;
        s.pfFlags = 0x4;
        s.fourCC = 0x30315844;  // "DX10"
        files.push_back({"unsupported FourCC", MakeDds(s, payload)});
    }
    {
        DdsLayout s = good;
        s.caps2 = 0x200 | 0x400;  // one face only
        files.push_back({"incomplete cube", MakeDds(s, payload)});
    }
    {
        DdsLayout s = good;
        s.levels = 4;  // 4 x 4 has three levels
        // Four levels would need 64 + 16 + 4 + 4 = 88 bytes at most, so with 256 present the file
        // cannot be refused for being short.
        files.push_back({"too many levels", MakeDds(s, std::vector<uint8_t>(256, 0))});
    }
    {
        DdsLayout s = good;
        s.width = 0;
        files.push_back({"zero width", MakeDds(s, payload)});
    }
    {
        DdsLayout s = good;
        // 2^30 by 2^30 pixels: the product 2^60 would wrap to 0 in 32 bits and look like an empty
        // image.
        s.width = 0x40000000;
        s.height = 0x40000000;
        files.push_back({"huge size", MakeDds(s, payload)});
    }
    // Headers that are sound but claim far more than the file holds: refused
    // before anything is allocated for their pixels.
    const size_t soundHeaders = files.size();
    {
        std::vector<uint8_t> f = MakeDds(good, payload);
        // One byte short, 63 of 64, to pin the exact boundary.
        f.resize(f.size() - 1);
        files.push_back({"truncated pixels", f});
    }
    {
        DdsLayout s;
        // 2^28 pixels of 16 bytes make exactly 2^32, which is 0 in 32-bit arithmetic.
        s.width = s.height = 16384;
        s.pfFlags = 0x4;
        s.fourCC = F::A32B32G32R32F;
        files.push_back({"header only, 16384 x 16384 A32B32G32R32F: a 4 GiB level", MakeDds(s, {})});
    }
    {
        DdsLayout s = good;
        s.width = 16384;
        // 512 MiB, a size that fits 32 bits, so only a comparison with the bytes present can
        // refuse it.
        s.height = 8192;
        files.push_back({"header only, 16384 x 8192 A8R8G8B8", MakeDds(s, {})});
    }
    {
        DdsLayout s = good;
        s.width = s.height = s.depth = 16384;
        s.caps2 = 0x200000;
        files.push_back({"volume header of 16 TiB", MakeDds(s, {})});
    }
    {
        DdsLayout s;
        // 2^28 pixels x 5 slices x 2 bytes = 2684354560, above the signed 32-bit range but inside
        // the unsigned one.
        s.width = s.height = 16384;
        s.depth = 5;
        s.caps2 = 0x200000;
        s.pfFlags = 0x4;
        s.fourCC = F::R16F;
        files.push_back({"174-byte R16F volume of 2.7 GB", MakeDds(s, std::vector<uint8_t>(46, 0x3C))});
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        SCOPED_TRACE(f.first);
        Image image;
        ImageInfo info;
        AllocationWatch::Watch watch;
        EXPECT_FALSE(LoadImageFromMemory(f.second.data(), f.second.size(), image, &info));
        // Bounds the largest allocation during the load, so refusing late, after reserving the
        // claimed size, fails the test too.
        EXPECT_LT(watch.Largest(), 4096u);
        EXPECT_EQ(GetImageInfoFromMemory(f.second.data(), f.second.size(), info), i >= soundHeaders);
    }
    // Shorter than any header and without the magic, followed by an empty input with a null
    // pointer: both must return false.
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageInfo info;
    Image image;
    EXPECT_FALSE(GetImageInfoFromMemory(junk, sizeof(junk), info));
    EXPECT_FALSE(LoadImageFromMemory(junk, sizeof(junk), image, nullptr));
    EXPECT_FALSE(LoadImageFromMemory(nullptr, 0, image, nullptr));
}

// Saves a 5 x 3 image with and without alpha. The odd width matters because 24-bit rows then need
// padding.
TEST(ImageFiles, BmpSaveLoadRoundTrip)
{
    for (const uint32_t format : {F::A8R8G8B8, F::X8R8G8B8}) {
        SCOPED_TRACE(format);
        Image image;
        image.Allocate(format, IMAGE_TEXTURE, 5, 3, 1, 1, 1);
        // Replaces the pixels with the same number of bytes, 60, so the surface's size and pitch
        // still describe them.
        image.Surface(0, 0).bits = Bytes(format).Take(5 * 3 * 4);
        std::vector<uint8_t> file;
        ASSERT_TRUE(SaveImageToMemory(image, IMAGE_FILE_BMP, file));
        // The header as a BMP reader expects it.
        ASSERT_GE(file.size(), 54u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Le(&file[2], 4), file.size());
        // 14 bytes of file header plus 40 of info header come before the pixels.
        EXPECT_EQ(Le(&file[10], 4), 54u);
        EXPECT_EQ(Le(&file[18], 4), 5u);
        EXPECT_EQ(Le(&file[22], 4), 3u);
        // Without an alpha channel the writer has to use 24 bits per pixel.
        const uint32_t bpp = format == F::A8R8G8B8 ? 32 : 24;
        EXPECT_EQ(Le(&file[28], 2), bpp);
        const uint32_t rowBytes = bpp == 24 ? 16 : 20;  // 5 x 3 bytes padded to 16
        EXPECT_EQ(file.size(), 54u + rowBytes * 3);
        // The first stored row is the bottom one.
        const uint8_t* stored = &file[54];
        // Row 2 is the last of three, at byte 2 x 5 x 4 = 40.
        const uint8_t* bottom = &image.Surface(0, 0).bits[2 * 5 * 4];
        EXPECT_EQ(stored[0], bottom[0]);
        EXPECT_EQ(stored[1], bottom[1]);
        EXPECT_EQ(stored[2], bottom[2]);

        Image back;
        ImageInfo info;
        ASSERT_TRUE(LoadImageFromMemory(file.data(), file.size(), back, &info));
        EXPECT_EQ(info.fileFormat, IMAGE_FILE_BMP);
        // The info describes the file, so the second case reports R8G8B8. The loaded surface still
        // has 4 bytes per pixel, as the comparison below assumes.
        EXPECT_EQ(info.format, format == F::A8R8G8B8 ? F::A8R8G8B8 : F::R8G8B8);
        const std::vector<uint8_t>& a = image.Surface(0, 0).bits;
        const std::vector<uint8_t>& b = back.Surface(0, 0).bits;
        for (size_t i = 0; i < 15; ++i) {
            EXPECT_EQ(b[i * 4 + 0], a[i * 4 + 0]);
            EXPECT_EQ(b[i * 4 + 1], a[i * 4 + 1]);
            EXPECT_EQ(b[i * 4 + 2], a[i * 4 + 2]);
            // The 24-bit file has no fourth byte, so it must come back opaque.
            EXPECT_EQ(b[i * 4 + 3], format == F::A8R8G8B8 ? a[i * 4 + 3] : 255);
        }
    }
}

// --- conversion and resampling ---------------------------------------------------

std::vector<uint8_t> DdsOf(const Image& image)
{
    // Uses EXPECT because a function that returns a value cannot use ASSERT; after a failed save
    // the caller gets whatever the vector holds.
    std::vector<uint8_t> file;
    EXPECT_TRUE(SaveImageToMemory(image, IMAGE_FILE_DDS, file));
    return file;
}

// Takes pixels as 0xAARRGGBB, row by row, and stores them low byte first, so memory holds blue,
// green, red, alpha. The list must not be longer than width x height.
Image Argb(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels)
{
    Image image;
    image.Allocate(F::A8R8G8B8, IMAGE_TEXTURE, width, height, 1, 1, 1);
    for (size_t i = 0; i < pixels.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
            image.Surface(0, 0).bits[i * 4 + k] = static_cast<uint8_t>(pixels[i] >> (8 * k));
        }
    }
    return image;
}

// Reads back the 0xAARRGGBB value that Argb stored; valid only for formats of 4 bytes per pixel.
uint32_t PixelAt(const ImageSurface& s, uint32_t x, uint32_t y)
{
    return Le(&s.bits[y * s.rowPitch + x * 4], 4);
}

TEST(ImageConvert, MipChainIsTheBoxAverage)
{
    std::vector<uint32_t> pixels(16);
    for (uint32_t i = 0; i < 16; ++i) {
        // The factors keep each channel within a byte: red goes up to 240, green down to 15, blue
        // up to 120.
        pixels[i] = 0xFF000000u | ((i * 16) << 16) | ((255 - i * 16) << 8) | (i * 8);
    }
    const std::vector<uint8_t> file = DdsOf(Argb(4, 4, pixels));
    Image image;
    ImageLoadOptions options;
    // Zero asks for the full chain, here 4 x 4, 2 x 2 and 1 x 1, though the file has one level.
    options.mipLevels = 0;
    ASSERT_TRUE(CreateImageFromMemory(file.data(), file.size(), options, image, nullptr));
    ASSERT_EQ(image.levels, 3u);
    EXPECT_EQ(image.Surface(0, 0).bits, Argb(4, 4, pixels).Surface(0, 0).bits);
    const ImageSurface& l1 = image.Surface(0, 1);
    ASSERT_EQ(l1.width, 2u);
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 2; ++x) {
            for (int k = 0; k < 4; ++k) {
                float sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        sum += static_cast<float>((pixels[(2 * y + dy) * 4 + 2 * x + dx] >> (8 * k)) & 0xFF);
                    }
                }
                const int got = static_cast<int>((PixelAt(l1, x, y) >> (8 * k)) & 0xFF);
                // The averages here are whole numbers, such as red (0 + 16 + 64 + 80) / 4 = 40 for
                // the first pixel, so a tolerance of 0.51 admits only the exact byte.
                EXPECT_NEAR(got, sum / 4, 0.51) << x << "," << y << " byte " << k;
            }
        }
    }
    EXPECT_EQ(image.Surface(0, 2).width, 1u);
}

// Covers the load options in turn: a smaller format with and without dithering, an explicit size
// with two filters, and a colour key.
TEST(ImageConvert, TargetFormatsSizesAndKeys)
{
    // A flat grey of 140, 8 x 8.
    const std::vector<uint32_t> grey(64, 0xFF8C8C8Cu);
    const std::vector<uint8_t> file = DdsOf(Argb(8, 8, grey));

    Image plain;
    ImageLoadOptions options;
    options.format = F::A4R4G4B4;
    options.mipLevels = 1;
    options.filter = IMAGE_FILTER_LINEAR;
    ASSERT_TRUE(CreateImageFromMemory(file.data(), file.size(), options, plain, nullptr));
    EXPECT_EQ(plain.format, F::A4R4G4B4);
    // 140 / 255 x 15 = 8.24: every pixel 8, alpha 15.
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(Le(&plain.Surface(0, 0).bits[i * 2], 2), 0xF888u) << i;
    }
    Image dithered;
    options.filter = IMAGE_FILTER_LINEAR | IMAGE_FILTER_DITHER;
    ASSERT_TRUE(CreateImageFromMemory(file.data(), file.size(), options, dithered, nullptr));
    int eights = 0;
    int nines = 0;
    for (size_t i = 0; i < 64; ++i) {
        // Red is bits 8 to 11 of an A4R4G4B4 pixel. The comparisons below add 1 when they hold.
        const uint32_t red = (Le(&dithered.Surface(0, 0).bits[i * 2], 2) >> 8) & 15;
        eights += red == 8;
        nines += red == 9;
    }
    // A quarter of the pixels round up: the mean stays near 8.24.
    EXPECT_EQ(eights + nines, 64);
    // 16 of 64 is 0.25, the nearest quarter to the fraction 0.235 that plain rounding drops.
    EXPECT_EQ(nines, 16);

    // Explicit size: halving with a box filter, then the chain below it.
    std::vector<uint32_t> checker(64);
    for (uint32_t i = 0; i < 64; ++i) {
        // White where x + y is odd, so each 2 x 2 square holds two white and two black pixels.
        checker[i] = ((i % 8 + i / 8) % 2) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    const std::vector<uint8_t> checkerFile = DdsOf(Argb(8, 8, checker));
    Image half;
    ImageLoadOptions halving;
    halving.width = 4;
    halving.height = 4;
    halving.filter = IMAGE_FILTER_BOX;
    ASSERT_TRUE(CreateImageFromMemory(checkerFile.data(), checkerFile.size(), halving, half, nullptr));
    EXPECT_EQ(half.width, 4u);
    EXPECT_EQ(half.levels, 3u);
    for (uint32_t i = 0; i < 16; ++i) {
        // The mean of two 255s and two 0s is 127.5, which must round up to 0x80. Alpha is 255
        // throughout and stays so.
        EXPECT_EQ(PixelAt(half.Surface(0, 0), i % 4, i / 4), 0xFF808080u) << i;
    }
    Image point;
    halving.filter = IMAGE_FILTER_POINT;
    halving.mipLevels = 1;
    ASSERT_TRUE(CreateImageFromMemory(checkerFile.data(), checkerFile.size(), halving, point, nullptr));
    // The centre of target pixel 0 lies at 0.5 x 2 = 1 in the source, hence pixel (1, 1). Its
    // black must arrive unmixed, not as the grey of the box filter.
    EXPECT_EQ(PixelAt(point.Surface(0, 0), 0, 0), checker[1 * 8 + 1]);

    // Colour key: matching pixels become transparent black.
    std::vector<uint32_t> keyed(16, 0xFFFF00FFu);
    // Index 5 is x = 1, y = 1, the one pixel that differs from the key and must be left alone.
    keyed[5] = 0xFF102030u;
    const std::vector<uint8_t> keyedFile = DdsOf(Argb(4, 4, keyed));
    Image key;
    ImageLoadOptions keying;
    keying.mipLevels = 1;
    keying.colorKey = 0xFFFF00FFu;
    ASSERT_TRUE(CreateImageFromMemory(keyedFile.data(), keyedFile.size(), keying, key, nullptr));
    EXPECT_EQ(PixelAt(key.Surface(0, 0), 0, 0), 0u);
    EXPECT_EQ(PixelAt(key.Surface(0, 0), 1, 1), 0xFF102030u);
}

// Checks when compressed blocks pass through untouched, when they are decoded, and that a plain
// image can be compressed.
TEST(ImageConvert, CompressedFilesStayOrDecompress)
{
    DdsLayout layout;
    layout.width = 8;
    layout.height = 8;
    layout.levels = 2;
    layout.pfFlags = 0x4;
    layout.fourCC = F::DXT5;
    // Four DXT5 blocks for the 8 x 8 level and one for the 4 x 4 level, 80 bytes.
    const std::vector<uint8_t> payload = Bytes(11).Take(4 * 16 + 16);
    const std::vector<uint8_t> file = MakeDds(layout, payload);

    // Same format and size: the file's blocks as they are, the missing level
    // made from the one above.
    Image kept;
    ImageLoadOptions options;
    ASSERT_TRUE(CreateImageFromMemory(file.data(), file.size(), options, kept, nullptr));
    EXPECT_EQ(kept.format, F::DXT5);
    // The default options fill the chain down to 1 x 1, two levels more than the file stores.
    ASSERT_EQ(kept.levels, 4u);
    EXPECT_EQ(0, std::memcmp(kept.Surface(0, 0).bits.data(), payload.data(), 64));
    EXPECT_EQ(0, std::memcmp(kept.Surface(0, 1).bits.data(), payload.data() + 64, 16));
    // Even a 1 x 1 level takes a whole 16-byte block.
    EXPECT_EQ(kept.Surface(0, 3).bits.size(), 16u);

    // Decompressed to 16 bits: each pixel quantised from the block decode.
    Image plain;
    options.format = F::A4R4G4B4;
    options.mipLevels = 1;
    options.filter = IMAGE_FILTER_NONE;
    ASSERT_TRUE(CreateImageFromMemory(file.data(), file.size(), options, plain, nullptr));
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            float want[4];
            // Two blocks of 16 bytes make a row of blocks, hence the step of 32.
            RefBlock(F::DXT5, &payload[(y / 4) * 32 + (x / 4) * 16], static_cast<int>((y % 4) * 4 + x % 4), want);
            const uint32_t v = Le(&plain.Surface(0, 0).bits[(y * 8 + x) * 2], 2);
            // Rounds to the nearest of 16 levels, so 0.5 gives floor(8.0) = 8. Red sits in bits 8
            // to 11 and alpha in bits 12 to 15.
            EXPECT_EQ((v >> 8) & 15, static_cast<uint32_t>(std::floor(want[0] * 15 + 0.5f)));
            EXPECT_EQ((v >> 12) & 15, static_cast<uint32_t>(std::floor(want[3] * 15 + 0.5f)));
        }
    }

    // Compressing an uncompressed file keeps a flat colour exact.
    const std::vector<uint8_t> flat = DdsOf(Argb(8, 8, std::vector<uint32_t>(64, 0xFFFF0000u)));
    Image compressed;
    ImageLoadOptions toDxt;
    toDxt.format = F::DXT1;
    ASSERT_TRUE(CreateImageFromMemory(flat.data(), flat.size(), toDxt, compressed, nullptr));
    FloatImage decoded;
    const ImageSurface& s = compressed.Surface(0, 0);
    ASSERT_TRUE(DecodeSurface(F::DXT1, s.bits.data(), s.rowPitch, s.slicePitch, 8, 8, 1, nullptr, decoded));
    // Pure red is 31, 0, 0 in 5:6:5 and widens back to exactly 255, 0, 0, so no loss is tolerated.
    EXPECT_FLOAT_EQ(decoded.Pixel(3, 5)[0], 1.0f);
    EXPECT_FLOAT_EQ(decoded.Pixel(3, 5)[1], 0.0f);
}

// A flat file cannot satisfy a cube request, while a volume file must build its chain by averaging
// in depth as well.
TEST(ImageConvert, CubeAndVolumeRequests)
{
    const std::vector<uint8_t> flat = DdsOf(Argb(4, 4, std::vector<uint32_t>(16, 0xFF00FF00u)));
    Image image;
    ImageLoadOptions cube;
    cube.resourceType = IMAGE_CUBETEXTURE;
    std::string reason;
    EXPECT_FALSE(CreateImageFromMemory(flat.data(), flat.size(), cube, image, nullptr, &reason));

    Image volume;
    volume.Allocate(F::A8R8G8B8, IMAGE_VOLUMETEXTURE, 4, 4, 4, 1, 1);
    for (uint32_t z = 0; z < 4; ++z) {
        for (uint32_t i = 0; i < 16; ++i) {
            // A slice is 4 x 4 x 4 = 64 bytes, so z * 64 serves both as the slice offset below and
            // as the blue value: 0, 64, 128, 192.
            const uint32_t c = 0xFF000000u | (z * 64);
            std::memcpy(&volume.Surface(0, 0).bits[z * 64 + i * 4], &c, 4);
        }
    }
    const std::vector<uint8_t> volumeFile = DdsOf(volume);
    ImageLoadOptions request;
    request.resourceType = IMAGE_VOLUMETEXTURE;
    Image loaded;
    ASSERT_TRUE(CreateImageFromMemory(volumeFile.data(), volumeFile.size(), request, loaded, nullptr, &reason))
        << reason;
    ASSERT_EQ(loaded.levels, 3u);
    const ImageSurface& l1 = loaded.Surface(0, 1);
    EXPECT_EQ(l1.depth, 2u);
    // Slices 0 and 1 (blue 0 and 64) average to 32, slices 2 and 3 to 160.
    EXPECT_EQ(l1.bits[0], 32);
    // The slice pitch leads to the first blue byte of the second slice: (128 + 192) / 2 = 160.
    EXPECT_EQ(l1.bits[l1.slicePitch], 160);
}

TEST(ImageConvert, SurfaceRectanglesConvertAndResample)
{
    // An 8 x 8 source of four flat quadrants; its 4 x 4 lower right part goes
    // to the 2 x 2 top left corner of a 4 x 4 R5G6B5 surface.
    std::vector<uint8_t> src(8 * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Red is top left, green bottom left, blue top right and white bottom right.
            const uint32_t c = x < 4 ? (y < 4 ? 0xFFFF0000u : 0xFF00FF00u) : (y < 4 ? 0xFF0000FFu : 0xFFFFFFFFu);
            std::memcpy(&src[(y * 8 + x) * 4], &c, 4);
        }
    }
    // The fill value marks pixels that the call must not touch.
    std::vector<uint8_t> dst(4 * 4 * 2, 0xAB);
    PixelRect from;
    from.left = 4;
    from.top = 4;
    from.right = 8;
    from.bottom = 8;
    PixelRect to;
    to.right = 2;
    to.bottom = 2;
    // Pitches are in bytes: four 2-byte pixels make 8 for the target, eight 4-byte pixels make 32
    // for the source.
    ASSERT_TRUE(LoadSurfacePixels(dst.data(), 8, F::R5G6B5, to, src.data(), 32, F::A8R8G8B8, nullptr, from,
                                  IMAGE_FILTER_BOX, 0));
    EXPECT_EQ(Le(&dst[0], 2), 0xFFFFu);
    EXPECT_EQ(Le(&dst[1 * 8 + 2], 2), 0xFFFFu);
    // Outside the rectangle nothing changes.
    EXPECT_EQ(Le(&dst[4], 2), 0xABABu);
    // Pixel (2, 0) is just right of the target rectangle and pixel (0, 2) just below it, so both
    // edges are covered.
    EXPECT_EQ(Le(&dst[2 * 8], 2), 0xABABu);

    // The whole source halved with the box filter averages the quadrants.
    std::vector<uint8_t> half(4 * 4 * 4);
    PixelRect all;
    all.right = 8;
    all.bottom = 8;
    PixelRect quarter;
    quarter.right = 4;
    quarter.bottom = 4;
    ASSERT_TRUE(LoadSurfacePixels(half.data(), 16, F::A8R8G8B8, quarter, src.data(), 32, F::A8R8G8B8, nullptr, all,
                                  IMAGE_FILTER_BOX, 0));
    // Each 2 x 2 square averaged here lies within one quadrant, so the corners keep pure red and
    // pure white.
    EXPECT_EQ(Le(&half[0], 4), 0xFFFF0000u);
    EXPECT_EQ(Le(&half[(3 * 4 + 3) * 4], 4), 0xFFFFFFFFu);
    // Rectangles of block formats must sit on blocks.
    PixelRect odd;
    // A left edge of 1 is not a multiple of 4 and would split a block.
    odd.left = 1;
    odd.right = 4;
    odd.bottom = 4;
    std::vector<uint8_t> blocks(16);
    EXPECT_FALSE(LoadSurfacePixels(blocks.data(), 8, F::DXT1, odd, src.data(), 32, F::A8R8G8B8, nullptr, all,
                                   IMAGE_FILTER_BOX, 0));
}

// Decodes and re-encodes the edge values of the half format: the largest finite, the smallest
// subnormal and normal numbers, infinity and zero. Each must return to the same bits.
TEST(ImageConvert, HalfFloats)
{
    struct HalfCase {
        uint16_t half;
        float value;
    };
    const HalfCase cases[] = {
        {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x7BFF, 65504.0f}, {0x0001, 5.9604645e-8f},
        {0x0400, 6.1035156e-5f}, {0x3555, 0.33325195f}, {0x7C00, INFINITY}, {0x0000, 0.0f},
    };
    for (const HalfCase& c : cases) {
        const uint8_t bits[2] = {static_cast<uint8_t>(c.half), static_cast<uint8_t>(c.half >> 8)};
        FloatImage f;
        ASSERT_TRUE(DecodeSurface(F::R16F, bits, 2, 2, 1, 1, 1, nullptr, f));
        EXPECT_EQ(f.rgba[0], c.value) << std::hex << c.half;
        uint8_t back[2] = {0, 0};
        ASSERT_TRUE(EncodeSurface(F::R16F, f, back, 2, 2, false));
        EXPECT_EQ(Le(back, 2), c.half) << std::hex << c.half;
    }
    // Rounding to the nearest half: 1 + 2^-11 is halfway, ties go to even.
    FloatImage f;
    // The image is filled by hand, so the vector must hold four floats for each pixel.
    f.width = f.height = f.depth = 1;
    f.rgba = {1.0f + std::ldexp(1.0f, -11), 0, 0, 1};
    uint8_t out[2];
    ASSERT_TRUE(EncodeSurface(F::R16F, f, out, 2, 2, false));
    EXPECT_EQ(Le(out, 2), 0x3C00u);
    // Halfway between 0x3C01 and 0x3C02. The even one is now above, so together with the case
    // before it this tells ties-to-even from always rounding down or up.
    f.rgba[0] = 1.0f + 3 * std::ldexp(1.0f, -11);
    ASSERT_TRUE(EncodeSurface(F::R16F, f, out, 2, 2, false));
    EXPECT_EQ(Le(out, 2), 0x3C02u);
}

// NaN and negatives become 0, values above 1 become 255, and the rest rounds to nearest: 0.5 x 255
// = 127.5 gives 128.
TEST(ImageConvert, NanAndOutOfRangeChannelsConvertByOneRule)
{
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {
        {NAN, 0}, {-NAN, 0}, {-INFINITY, 0}, {INFINITY, 255}, {-0.5f, 0}, {2.0f, 255}, {0.5f, 128}, {1.0f / 255, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnitToByte(c.value), c.byte) << c.value;
    }

    // A float image with NaN pixels: the colour key sees them as 0, the BMP
    // writer stores them as 0.
    Image image;
    image.Allocate(F::A32B32G32R32F, IMAGE_TEXTURE, 2, 1, 1, 1, 1);
    // Two pixels. The first converts to opaque black, which equals the key used below; the second
    // has red 255 and must not match.
    const float pixels[8] = {NAN, NAN, NAN, 1.0f, 1.0f, NAN, 0.25f, NAN};
    std::memcpy(image.Surface(0, 0).bits.data(), pixels, sizeof(pixels));
    FloatImage decoded;
    const ImageSurface& s = image.Surface(0, 0);
    ASSERT_TRUE(DecodeSurface(image.format, s.bits.data(), s.rowPitch, s.slicePitch, 2, 1, 1, nullptr, decoded));
    ApplyColorKey(decoded, 0xFF000000u);
    EXPECT_EQ(decoded.rgba[3], 0.0f) << "the NaN colour matched the black key";
    // Matching works on converted bytes but must not write them back: a pixel that misses the key
    // keeps its NaN.
    EXPECT_TRUE(std::isnan(decoded.rgba[5])) << "the other pixel kept";
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(SaveImageToMemory(image, IMAGE_FILE_BMP, bmp));
    ASSERT_EQ(bmp.size(), 54u + 8u);
    // Saved from the image and not from the keyed copy, so the first alpha is still 255. Blue 0.25
    // x 255 = 63.75 is stored as 64.
    const uint8_t stored[8] = {0, 0, 0, 255, 64, 0, 255, 0};  // B, G, R, A of each pixel
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()), std::vector<uint8_t>(stored, stored + 8));
}

// The size check must give the same answer from the header info alone as the full load does, and a
// refusal must come before any large allocation.
TEST(ImageConvert, SizesAboveTheLimitsAreRefusedFromTheHeader)
{
    const std::vector<uint8_t> file = DdsOf(Argb(8, 4, std::vector<uint32_t>(32, 0xFF00FF00u)));
    ImageInfo info;
    ASSERT_TRUE(GetImageInfoFromMemory(file.data(), file.size(), info));
    struct LimitCase {
        const char* name;
        uint32_t maxWidth;
        uint32_t maxHeight;
        uint32_t width;  // requested
        uint32_t format;
        bool accepted;
    };
    const LimitCase cases[] = {
        {"within", 8, 4, IMAGE_DEFAULT, F::UNKNOWN, true},
        {"file wider than the device", 4, 4, 4, F::UNKNOWN, false},
        {"file taller than the device", 8, 2, IMAGE_DEFAULT, F::UNKNOWN, false},
        {"request wider than the device", 16, 16, 32, F::UNKNOWN, false},
        {"request of a 4 GiB level", IMAGE_MAX_EDGE, IMAGE_MAX_EDGE, IMAGE_MAX_EDGE, F::A32B32G32R32F, false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLoadOptions options;
        options.maxWidth = c.maxWidth;
        options.maxHeight = c.maxHeight;
        options.width = c.width;
        // An explicit width goes with the largest height, so those cases ask for both edges.
        options.height = c.width == IMAGE_DEFAULT ? IMAGE_DEFAULT : IMAGE_MAX_EDGE;
        options.format = c.format;
        options.mipLevels = 1;
        EXPECT_EQ(CheckImageLimits(info, options), c.accepted);
        Image image;
        std::string reason;
        AllocationWatch::Watch watch;
        EXPECT_EQ(CreateImageFromMemory(file.data(), file.size(), options, image, nullptr, &reason), c.accepted)
            << reason;
        if (!c.accepted) {
            EXPECT_LT(watch.Largest(), 4096u);
        }
    }
}

// Widens a black and a white pixel to four, then copies the same pair unscaled into a larger
// image.
TEST(ImageConvert, LinearResamplingInterpolates)
{
    FloatImage in;
    in.width = 2;
    in.height = 1;
    in.rgba = {0, 0, 0, 1, 1, 1, 1, 1};
    FloatImage out;
    ResampleImage(in, out, 4, 1, 1, IMAGE_FILTER_LINEAR);
    ASSERT_EQ(out.width, 4u);
    // Target centres map to (x + 0.5) x 2 / 4 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The outer
    // two are clamped to the edge pixels and the inner two blend.
    const float expected[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    for (int x = 0; x < 4; ++x) {
        EXPECT_FLOAT_EQ(out.Pixel(static_cast<uint32_t>(x), 0)[0], expected[x]) << x;
    }
    // Without a filter the pixels keep their places: (1, 0) is still white, while (2, 0) and (0,
    // 1) have no source pixel and become transparent. The output of the previous call is reused
    // and must take the new size.
    ResampleImage(in, out, 3, 2, 1, IMAGE_FILTER_NONE);
    EXPECT_FLOAT_EQ(out.Pixel(1, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(out.Pixel(2, 0)[3], 0.0f);
    EXPECT_FLOAT_EQ(out.Pixel(0, 1)[3], 0.0f);
}

}  // namespace
