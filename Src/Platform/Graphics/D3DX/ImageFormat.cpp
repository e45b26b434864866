// Pixel formats: sizes, and conversion of surfaces to and from RGBA floats.

#include "Platform/Graphics/D3DX/Image.h"

#include <stb/stb_dxt.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask::D3DX {

namespace {

using namespace ImageFormat;

// Converts surfaces of many pixel formats to and from RGBA floats, and works out the row, level
// and mip sizes of images. DecodeSurface and EncodeSurface look the format up in two constant
// tables, then handle it as 4 by 4 blocks, packed words, 16-bit integers or floats; palette
// indices can be decoded but not encoded. FORMATS decides which formats are known at all, and one
// missing from it is refused. LAYOUTS adds the bit positions of the packed ones. The size
// functions and Image::Allocate read the same FORMATS rows as the converters, so pitches and pixel
// steps agree.
const FormatDescription FORMATS[] = {
    {R8G8B8, 24, false, false, "R8G8B8"},
    {A8R8G8B8, 32, false, true, "A8R8G8B8"},
    {X8R8G8B8, 32, false, false, "X8R8G8B8"},
    {R5G6B5, 16, false, false, "R5G6B5"},
    {X1R5G5B5, 16, false, false, "X1R5G5B5"},
    {A1R5G5B5, 16, false, true, "A1R5G5B5"},
    {A4R4G4B4, 16, false, true, "A4R4G4B4"},
    {R3G3B2, 8, false, false, "R3G3B2"},
    {A8, 8, false, true, "A8"},
    {A8R3G3B2, 16, false, true, "A8R3G3B2"},
    {X4R4G4B4, 16, false, false, "X4R4G4B4"},
    {A2B10G10R10, 32, false, true, "A2B10G10R10"},
    {A8B8G8R8, 32, false, true, "A8B8G8R8"},
    {X8B8G8R8, 32, false, false, "X8B8G8R8"},
    {G16R16, 32, false, false, "G16R16"},
    {A2R10G10B10, 32, false, true, "A2R10G10B10"},
    {A16B16G16R16, 64, false, true, "A16B16G16R16"},
    {P8, 8, false, true, "P8"},
    {L8, 8, false, false, "L8"},
    {A8L8, 16, false, true, "A8L8"},
    {A4L4, 8, false, true, "A4L4"},
    {L16, 16, false, false, "L16"},
    {R16F, 16, false, false, "R16F"},
    {G16R16F, 32, false, false, "G16R16F"},
    {A16B16G16R16F, 64, false, true, "A16B16G16R16F"},
    {R32F, 32, false, false, "R32F"},
    {G32R32F, 64, false, false, "G32R32F"},
    {A32B32G32R32F, 128, false, true, "A32B32G32R32F"},
    {DXT1, 4, true, true, "DXT1"},
    {DXT2, 8, true, true, "DXT2"},
    {DXT3, 8, true, true, "DXT3"},
    {DXT4, 8, true, true, "DXT4"},
    {DXT5, 8, true, true, "DXT5"},
};

// Packed formats of up to 32 bits: where each channel lies. A luminance
// channel feeds red, green and blue.
struct Channel {
    uint8_t shift;
    // Zero means that the format lacks the channel. Callers test for this before ChannelValue,
    // which would otherwise divide zero by zero.
    uint8_t bits;
};

// Shifts count from the lowest bit of the word that ReadLittle assembles, so bits 0 to 7 are the
// first byte in memory. In A8R8G8B8 blue has shift 0 and is therefore stored first, alpha last.
struct PackedLayout {
    uint32_t format;
    // Must equal bitsPerPixel / 8 of the same format in FORMATS: the surface loops step by that
    // value but read and write this many bytes.
    uint32_t bytes;
    Channel r, g, b, a, l;
    // It is 1 for G16R16, so its blue reads as full, and 0 for A8, whose pixels read as black with
    // alpha.
    float missingColor;  // red, green or blue absent from the format
};

// A format with a row in FORMATS but none here needs a branch of its own in both DecodeSurface and
// EncodeSurface. Without one, decoding would succeed and leave the pixels at zero.
const PackedLayout LAYOUTS[] = {
    {R8G8B8, 3, {16, 8}, {8, 8}, {0, 8}, {0, 0}, {0, 0}, 0},
    {A8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {24, 8}, {0, 0}, 0},
    {X8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {0, 0}, {0, 0}, 0},
    {R5G6B5, 2, {11, 5}, {5, 6}, {0, 5}, {0, 0}, {0, 0}, 0},
    {X1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {0, 0}, {0, 0}, 0},
    {A1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {15, 1}, {0, 0}, 0},
    {A4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {12, 4}, {0, 0}, 0},
    {R3G3B2, 1, {5, 3}, {2, 3}, {0, 2}, {0, 0}, {0, 0}, 0},
    {A8, 1, {0, 0}, {0, 0}, {0, 0}, {0, 8}, {0, 0}, 0},
    {A8R3G3B2, 2, {5, 3}, {2, 3}, {0, 2}, {8, 8}, {0, 0}, 0},
    {X4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {0, 0}, {0, 0}, 0},
    {A2B10G10R10, 4, {0, 10}, {10, 10}, {20, 10}, {30, 2}, {0, 0}, 0},
    {A8B8G8R8, 4, {0, 8}, {8, 8}, {16, 8}, {24, 8}, {0, 0}, 0},
    {X8B8G8R8, 4, {0, 8}, {8, 8}, {16, 8}, {0, 0}, {0, 0}, 0},
    {G16R16, 4, {0, 16}, {16, 16}, {0, 0}, {0, 0}, {0, 0}, 1},
    {A2R10G10B10, 4, {20, 10}, {10, 10}, {0, 10}, {30, 2}, {0, 0}, 0},
    {L8, 1, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 8}, 0},
    {A8L8, 2, {0, 0}, {0, 0}, {0, 0}, {8, 8}, {0, 8}, 0},
    {A4L4, 1, {0, 0}, {0, 0}, {0, 0}, {4, 4}, {0, 4}, 0},
    {L16, 2, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 16}, 0},
};

// Null is a normal answer here: it tells the surface functions to try their palette, 16-bit or
// float branches.
const PackedLayout* FindLayout(uint32_t format)
{
    for (const PackedLayout& l : LAYOUTS) {
        if (l.format == format) {
            return &l;
        }
    }
    return nullptr;
}

// Takes 1 to 4 bytes. Going byte by byte keeps it free of alignment needs and of the host's byte
// order: 0x34, 0x12 gives 0x1234.
uint32_t ReadLittle(const uint8_t* p, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

void WriteLittle(uint8_t* p, uint32_t bytes, uint32_t v)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Maps a channel's full range onto 0 to 1. Green of the R5G6B5 word 0x07E0 is (0x07E0 >> 5) & 63 =
// 63, and 63 / 63 gives 1.0.
float ChannelValue(uint32_t word, Channel c)
{
    const uint32_t max = (c.bits >= 32) ? 0xFFFFFFFFu : ((1u << c.bits) - 1);
    return static_cast<float>((word >> c.shift) & max) / static_cast<float>(max);
}

// Holds each of 0 to 15 once, so the offsets EncodeSurface derives from it average zero over a 4
// by 4 tile and dithering leaves the overall brightness alone.
const float BAYER[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

uint32_t Quantize(float v, uint32_t bits, float ditherOffset)
{
    const uint32_t max = (1u << bits) - 1;
    // NaN is replaced before the clamp, which would let it through, and converting NaN to an
    // integer is undefined.
    float x = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * static_cast<float>(max);
    // Channels of 8 bits or more ignore the offset, so dithering leaves A8R8G8B8 unchanged but
    // still affects the 2-bit alpha of A2R10G10B10.
    if (bits < 8) {
        x += ditherOffset;
    }
    // EncodeSurface's offsets stay within 0.46875 of zero, so a value that already is an exact
    // level keeps it: 31 + 0.46875 + 0.5 still floors to 31.
    x = std::floor(x + 0.5f);
    return static_cast<uint32_t>(std::clamp(x, 0.0f, static_cast<float>(max)));
}

float Luminance(const float* rgba)
{
    // The weights add up to 1, so a grey keeps its value when stored as luminance.
    return 0.2125f * rgba[0] + 0.7154f * rgba[1] + 0.0721f * rgba[2];
}

// Builds the word by putting each quantized channel at its shift. Opaque red in A4R4G4B4 is 15 <<
// 8 for red and 15 << 12 for alpha, giving 0xFF00. Channels with zero bits are skipped.
uint32_t PackPixel(const PackedLayout& l, const float* rgba, float dither)
{
    uint32_t word = 0;
    auto put = [&](Channel c, float v) {
        if (c.bits) {
            word |= Quantize(v, c.bits, dither) << c.shift;
        }
    };
    put(l.r, rgba[0]);
    put(l.g, rgba[1]);
    put(l.b, rgba[2]);
    put(l.a, rgba[3]);
    put(l.l, Luminance(rgba));
    if (l.a.bits == 0) {
        // X channels are written as ones.
        const uint32_t used = (l.r.bits ? ((1u << l.r.bits) - 1) << l.r.shift : 0) |
                              (l.g.bits ? ((1u << l.g.bits) - 1) << l.g.shift : 0) |
                              (l.b.bits ? ((1u << l.b.bits) - 1) << l.b.shift : 0) |
                              (l.l.bits ? ((1u << l.l.bits) - 1) << l.l.shift : 0);
        // A shift by 32 would be undefined, hence the separate case for four bytes. For X1R5G5B5,
        // all is 0xFFFF and used is 0x7FFF, so bit 15 is set.
        const uint32_t all = l.bytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * l.bytes)) - 1);
        if (l.format != R8G8B8 && l.format != G16R16) {
            word |= all & ~used;
        }
    }
    return word;
}

// Reverses PackPixel as far as the format allows: luminance is spread over the three colours, and
// a format without alpha reads as opaque.
void UnpackPixel(const PackedLayout& l, uint32_t word, float* rgba)
{
    if (l.l.bits) {
        const float v = ChannelValue(word, l.l);
        rgba[0] = rgba[1] = rgba[2] = v;
    } else {
        rgba[0] = l.r.bits ? ChannelValue(word, l.r) : l.missingColor;
        rgba[1] = l.g.bits ? ChannelValue(word, l.g) : l.missingColor;
        rgba[2] = l.b.bits ? ChannelValue(word, l.b) : l.missingColor;
    }
    rgba[3] = l.a.bits ? ChannelValue(word, l.a) : 1.0f;
}

// --- half floats ---------------------------------------------------------------

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    // An exponent of zero marks zero or a subnormal. Zero keeps its sign; a subnormal has no
    // implicit leading bit and must be normalised, since as a float it is a normal number.
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise.
            int e = -1;
            uint32_t m = mantissa;
            // Shifts until the leading bit reaches 0x400, counting in e. For the smallest half,
            // mantissa 1, ten shifts leave e at 9, and the float exponent becomes 127 - 15 - 9 =
            // 103, which is 2^-24.
            do {
                ++e;
                m <<= 1;
            } while ((m & 0x400) == 0);
            bits = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((m & 0x3FF) << 13);
        }
    } else if (exponent == 31) {
        // Infinity stays infinity, and a NaN keeps its mantissa bits.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127, so
        // the result is 1.0.
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Rounds to the nearest half, ties going to the even one. Magnitudes too large become infinity,
// and a NaN stays a NaN without its payload.
uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    }
    int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) {
        return static_cast<uint16_t>(sign | 0x7C00);
    }
    if (e <= 0) {
        // Below 2^-25 even rounding up cannot reach the smallest subnormal, so just the sign is
        // left. The test also keeps the shift below at 24 or less.
        if (e < -10) {
            return sign;
        }
        // The implicit leading bit is made explicit because a subnormal half stores it in the
        // mantissa. For 2^-15, e is 0 and the shift 14, so 0x800000 becomes 0x200.
        mantissa |= 0x800000;
        const int shift = 14 - e;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) {
            ++half;
        }
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    // An exact tie rounds up just when the low bit is set. 65520 gives 0x7BFF with rest 0x1000, so
    // it moves up to 0x7C00, infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) {
        ++half;  // may carry into the exponent, which is right
    }
    return static_cast<uint16_t>(sign | half);
}

// --- block formats -------------------------------------------------------------

void Expand565(uint16_t c, float* rgb)
{
    const uint32_t r = (c >> 11) & 31;
    const uint32_t g = (c >> 5) & 63;
    const uint32_t b = c & 31;
    // The top bits are repeated in the low ones so that the range reaches both ends: 31 becomes
    // 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
    rgb[0] = static_cast<float>((r << 3) | (r >> 2)) / 255.0f;
    rgb[1] = static_cast<float>((g << 2) | (g >> 4)) / 255.0f;
    rgb[2] = static_cast<float>((b << 3) | (b >> 2)) / 255.0f;
}

// Colour part of a block: 16 RGBA values, alpha set to 1 or 0 (transparent
// index of a three-colour DXT1 block).
void DecodeColorBlock(const uint8_t* block, bool dxt1, float out[16][4])
{
    const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
    const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
    float colors[4][4];
    Expand565(c0, colors[0]);
    Expand565(c1, colors[1]);
    colors[0][3] = colors[1][3] = 1.0f;
    // The order of the two raw 16-bit endpoints selects the mode in DXT1. The other formats keep
    // alpha elsewhere and use four colours whatever the order.
    if (c0 > c1 || !dxt1) {
        for (int i = 0; i < 3; ++i) {
            colors[2][i] = (2.0f * colors[0][i] + colors[1][i]) / 3.0f;
            colors[3][i] = (colors[0][i] + 2.0f * colors[1][i]) / 3.0f;
        }
        colors[2][3] = colors[3][3] = 1.0f;
    } else {
        for (int i = 0; i < 3; ++i) {
            colors[2][i] = (colors[0][i] + colors[1][i]) / 2.0f;
            colors[3][i] = 0.0f;
        }
        colors[2][3] = 1.0f;
        colors[3][3] = 0.0f;
    }
    // Two bits per pixel, row by row from the lowest bits: pixel 5, second in the second row, uses
    // bits 10 and 11.
    const uint32_t indices = ReadLittle(block + 4, 4);
    for (int p = 0; p < 16; ++p) {
        std::memcpy(out[p], colors[(indices >> (2 * p)) & 3], sizeof(float) * 4);
    }
}

// DXT1 blocks are 8 bytes of colour. The others have 16 bytes, alpha first, so the colour decoder
// starts at byte 8 and its alpha of 1 is then overwritten.
void DecodeBlock(uint32_t format, const uint8_t* block, float out[16][4])
{
    if (format == DXT1) {
        DecodeColorBlock(block, true, out);
        return;
    }
    DecodeColorBlock(block + 8, false, out);
    if (format == DXT2 || format == DXT3) {
        for (int p = 0; p < 16; ++p) {
            // The even pixel of each pair lies in the low nibble, the odd one in the high nibble.
            const uint32_t a = (block[p / 2] >> (4 * (p & 1))) & 15;
            out[p][3] = static_cast<float>(a) / 15.0f;
        }
        return;
    }
    const float a0 = block[0] / 255.0f;
    const float a1 = block[1] / 255.0f;
    float alphas[8] = {a0, a1};
    // As with colours, endpoint order selects the mode. A larger first endpoint gives six steps
    // between the two: with 255 and 0, index 2 is 6/7. Otherwise there are four steps, and indices
    // 6 and 7 mean exactly 0 and 1.
    if (block[0] > block[1]) {
        for (int i = 1; i <= 6; ++i) {
            alphas[i + 1] = (static_cast<float>(7 - i) * a0 + static_cast<float>(i) * a1) / 7.0f;
        }
    } else {
        for (int i = 1; i <= 4; ++i) {
            alphas[i + 1] = (static_cast<float>(5 - i) * a0 + static_cast<float>(i) * a1) / 5.0f;
        }
        alphas[6] = 0.0f;
        alphas[7] = 1.0f;
    }
    // The sixteen 3-bit indices fill 48 bits and cross byte borders, so they are gathered into one
    // integer first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    }
    for (int p = 0; p < 16; ++p) {
        out[p][3] = alphas[(bits >> (3 * p)) & 7];
    }
}

// Needs all 16 pixels filled, and writes 8 bytes for DXT1 or 16 for the other formats.
// Out-of-range input is clamped by Quantize before it reaches stb.
void EncodeBlock(uint32_t format, const float in[16][4], uint8_t* block)
{
    unsigned char rgba[16 * 4];
    for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 4; ++c) {
            rgba[p * 4 + c] = static_cast<unsigned char>(Quantize(in[p][c], 8, 0));
        }
    }
    if (format == DXT1) {
        stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
        return;
    }
    if (format == DXT2 || format == DXT3) {
        // The nibbles below are ORed in, so the alpha half must start at zero.
        std::memset(block, 0, 8);
        for (int p = 0; p < 16; ++p) {
            const uint32_t a = Quantize(in[p][3], 4, 0);
            block[p / 2] = static_cast<uint8_t>(block[p / 2] | (a << (4 * (p & 1))));
        }
        stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
        return;
    }
    // With the alpha argument set, stb writes both halves, interpolated alpha and then colour.
    stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
}

// --- float formats -------------------------------------------------------------

int FloatChannels(uint32_t format, bool& half)
{
    // Set on every call, including for formats that return 0 channels.
    half = format == R16F || format == G16R16F || format == A16B16G16R16F;
    switch (format) {
    case R16F:
    case R32F:
        return 1;
    case G16R16F:
    case G32R32F:
        return 2;
    case A16B16G16R16F:
    case A32B32G32R32F:
    // Not a float format: both surface functions test for it before they look at the channel
    // count.
    case A16B16G16R16:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

// The pointer refers to a constant table, so callers may keep it and must not free it. Null means
// an unknown format.
const FormatDescription* DescribeFormat(uint32_t format)
{
    for (const FormatDescription& f : FORMATS) {
        if (f.format == format) {
            return &f;
        }
    }
    return nullptr;
}

uint32_t FormatRowBytes(uint32_t format, uint32_t width)
{
    const FormatDescription* d = DescribeFormat(format);
    if (d == nullptr) {
        return 0;
    }
    if (d->compressed) {
        // A block covers 16 pixels, so its bytes are bitsPerPixel * 16 / 8, or bitsPerPixel * 2. A
        // DXT1 row 5 pixels wide takes two blocks of 8 bytes, 16 in all.
        return std::max(1u, (width + 3) / 4) * (d->bitsPerPixel * 2);
    }
    return width * (d->bitsPerPixel / 8);
}

// Counts rows of blocks for compressed formats, so it is the number of pitches in a slice and not
// a pixel height.
uint32_t FormatRows(uint32_t format, uint32_t height)
{
    const FormatDescription* d = DescribeFormat(format);
    return d && d->compressed ? std::max(1u, (height + 3) / 4) : height;
}

uint32_t FormatSurfaceBytes(uint32_t format, uint32_t width, uint32_t height)
{
    return FormatRowBytes(format, width) * FormatRows(format, height);
}

// Multiplies in 64 bits so that size checks see the true value: 32768 by 32768 of A8R8G8B8 is 2^32
// bytes, which 32 bits would wrap to 0.
uint64_t FormatLevelBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth)
{
    return static_cast<uint64_t>(FormatRowBytes(format, width)) * FormatRows(format, height) * std::max(1u, depth);
}

uint8_t UnitToByte(float value)
{
    return static_cast<uint8_t>(Quantize(value, 8, 0.0f));
}

// Halves the longest edge, rounding down, until it is 1. For 256 by 64 the answer is 9; for 5 by 3
// it is 3, from edges 5, 2 and 1.
uint32_t FullMipCount(uint32_t width, uint32_t height, uint32_t depth)
{
    uint32_t edge = std::max({width, height, depth, 1u});
    uint32_t levels = 1;
    while (edge > 1) {
        edge >>= 1;
        ++levels;
    }
    return levels;
}

// Replaces all surfaces with zeroed ones, so earlier pixels are lost. The pitches are 32-bit, so
// callers must keep a slice within that range first, as CheckImageLimits does.
void Image::Allocate(uint32_t newFormat, uint32_t newType, uint32_t newWidth, uint32_t newHeight, uint32_t newDepth,
                     uint32_t newLevels, uint32_t newFaces)
{
    format = newFormat;
    resourceType = newType;
    width = newWidth;
    height = newHeight;
    depth = std::max(1u, newDepth);
    levels = newLevels;
    faces = newFaces;
    surfaces.assign(static_cast<size_t>(faces) * levels, ImageSurface());
    for (uint32_t f = 0; f < faces; ++f) {
        for (uint32_t l = 0; l < levels; ++l) {
            ImageSurface& s = Surface(f, l);
            // Shorter edges stay at 1 while the longest still shrinks: level 7 of 256 by 64 is 2
            // by 1.
            s.width = std::max(1u, width >> l);
            s.height = std::max(1u, height >> l);
            s.depth = std::max(1u, depth >> l);
            s.rowPitch = FormatRowBytes(format, s.width);
            s.slicePitch = s.rowPitch * FormatRows(format, s.height);
            s.bits.assign(static_cast<size_t>(s.slicePitch) * s.depth, 0);
        }
    }
}

// Fails just for an unknown format, or for P8 without a palette. The bits must cover every row and
// slice that the pitches and sizes imply, as no length is passed. With a depth of 1 the slice
// pitch has no effect.
bool DecodeSurface(uint32_t format, const uint8_t* bits, uint32_t rowPitch, uint32_t slicePitch, uint32_t width,
                   uint32_t height, uint32_t depth, const uint32_t* palette, FloatImage& out)
{
    const FormatDescription* d = DescribeFormat(format);
    if (d == nullptr || (format == P8 && palette == nullptr)) {
        return false;
    }
    out.width = width;
    out.height = height;
    out.depth = std::max(1u, depth);
    out.rgba.assign(static_cast<size_t>(width) * height * out.depth * 4, 0.0f);
    const PackedLayout* layout = FindLayout(format);
    bool half = false;
    const int floatChannels = FloatChannels(format, half);
    for (uint32_t z = 0; z < out.depth; ++z) {
        const uint8_t* slice = bits + static_cast<size_t>(z) * slicePitch;
        if (d->compressed) {
            for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
                for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
                    float block[16][4];
                    DecodeBlock(format, slice + by * rowPitch + bx * d->bitsPerPixel * 2, block);
                    for (uint32_t p = 0; p < 16; ++p) {
                        const uint32_t x = bx * 4 + p % 4;
                        const uint32_t y = by * 4 + p / 4;
                        // Edge blocks extend past the image. At width 5 the second block covers
                        // columns 4 to 7, of which column 4 alone is kept.
                        if (x < width && y < height) {
                            std::memcpy(out.Pixel(x, y, z), block[p], sizeof(float) * 4);
                        }
                    }
                }
            }
            continue;
        }
        const uint32_t bytes = d->bitsPerPixel / 8;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = slice + static_cast<size_t>(y) * rowPitch;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * bytes;
                float* o = out.Pixel(x, y, z);
                if (layout) {
                    UnpackPixel(*layout, ReadLittle(p, layout->bytes), o);
                } else if (format == P8) {
                    // Palette entries are words with alpha in the top byte and blue in the lowest.
                    // The palette must hold an entry for each index the pixels use.
                    const uint32_t c = palette[*p];
                    o[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
                    o[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
                    o[2] = static_cast<float>(c & 0xFF) / 255.0f;
                    o[3] = static_cast<float>(c >> 24) / 255.0f;
                } else if (format == A16B16G16R16) {
                    for (int c = 0; c < 4; ++c) {
                        o[c] = static_cast<float>(ReadLittle(p + 2 * c, 2)) / 65535.0f;
                    }
                } else if (floatChannels > 0) {
                    // Channels the format lacks stay at 1, so R32F reads as (r, 1, 1, 1).
                    o[0] = o[1] = o[2] = o[3] = 1.0f;
                    for (int c = 0; c < floatChannels; ++c) {
                        if (half) {
                            o[c] = HalfToFloat(static_cast<uint16_t>(ReadLittle(p + 2 * c, 2)));
                        } else {
                            std::memcpy(&o[c], p + 4 * c, 4);
                        }
                    }
                }
            }
        }
    }
    return true;
}

// The sizes come from the float image, so the destination must have room for them at the given
// pitches. Values are clamped to 0 to 1 except in the float formats, which keep their range.
bool EncodeSurface(uint32_t format, const FloatImage& in, uint8_t* bits, uint32_t rowPitch, uint32_t slicePitch,
                   bool dither)
{
    const FormatDescription* d = DescribeFormat(format);
    // P8 is refused because nothing here builds a palette.
    if (d == nullptr || format == P8) {
        return false;
    }
    const PackedLayout* layout = FindLayout(format);
    bool half = false;
    const int floatChannels = FloatChannels(format, half);
    for (uint32_t z = 0; z < in.depth; ++z) {
        uint8_t* slice = bits + static_cast<size_t>(z) * slicePitch;
        if (d->compressed) {
            for (uint32_t by = 0; by < (in.height + 3) / 4; ++by) {
                for (uint32_t bx = 0; bx < (in.width + 3) / 4; ++bx) {
                    float block[16][4];
                    for (uint32_t p = 0; p < 16; ++p) {
                        // Edge blocks repeat the last row and column.
                        const uint32_t x = std::min(bx * 4 + p % 4, in.width - 1);
                        const uint32_t y = std::min(by * 4 + p / 4, in.height - 1);
                        std::memcpy(block[p], in.Pixel(x, y, z), sizeof(float) * 4);
                    }
                    EncodeBlock(format, block, slice + by * rowPitch + bx * d->bitsPerPixel * 2);
                }
            }
            continue;
        }
        const uint32_t bytes = d->bitsPerPixel / 8;
        for (uint32_t y = 0; y < in.height; ++y) {
            uint8_t* row = slice + static_cast<size_t>(y) * rowPitch;
            for (uint32_t x = 0; x < in.width; ++x) {
                uint8_t* p = row + static_cast<size_t>(x) * bytes;
                const float* c = in.Pixel(x, y, z);
                if (layout) {
                    // Turns 0 to 15 into offsets from -0.46875 to 0.46875 of a level. The pattern
                    // repeats every four pixels and restarts at the image's corner.
                    const float offset = dither ? (BAYER[y & 3][x & 3] + 0.5f) / 16.0f - 0.5f : 0.0f;
                    WriteLittle(p, layout->bytes, PackPixel(*layout, c, offset));
                } else if (format == A16B16G16R16) {
                    for (int k = 0; k < 4; ++k) {
                        WriteLittle(p + 2 * k, 2, Quantize(c[k], 16, 0));
                    }
                } else if (floatChannels > 0) {
                    for (int k = 0; k < floatChannels; ++k) {
                        if (half) {
                            WriteLittle(p + 2 * k, 2, FloatToHalf(c[k]));
                        } else {
                            std::memcpy(p + 4 * k, &c[k], 4);
                        }
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace Vask::D3DX
