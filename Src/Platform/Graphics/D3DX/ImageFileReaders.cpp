// BMP and TGA files. Both readers check that the file holds every pixel its
// header claims (a run-length file at least one packet per 128 pixels)
// before the image is allocated, and every read during decoding stays inside
// the file.

#include "Platform/Graphics/D3DX/ImageFileInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vask::D3DX::ImageFiles {

namespace {

using namespace ImageFormat;

// Each argument must already lie in 0..255: nothing is masked here, so a larger value would spill
// into the channel above it.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Stores the pixel byte by byte as B, G, R, A, so the result does not depend on the host's byte
// order. x and y are not checked; callers keep them below the width and height given to
// StartPlainImage, which also fixes the four bytes per pixel assumed here.
void PutPixel(Image& image, uint32_t x, uint32_t y, uint32_t argb)
{
    ImageSurface& s = image.Surface(0, 0);
    uint8_t* out = &s.bits[static_cast<size_t>(y) * s.rowPitch + static_cast<size_t>(x) * 4];
    out[0] = static_cast<uint8_t>(argb);
    out[1] = static_cast<uint8_t>(argb >> 8);
    out[2] = static_cast<uint8_t>(argb >> 16);
    out[3] = static_cast<uint8_t>(argb >> 24);
}

// 5-5-5 colour of a 16-bit word; alpha from bit 15 when withAlpha.
uint32_t Argb555(uint16_t v, bool withAlpha)
{
    // Repeats the top three bits at the bottom so that the full range is reached: 31 becomes 248 +
    // 7 = 255, 16 becomes 128 + 4 = 132, and 0 stays 0.
    auto expand = [](uint32_t c) { return (c << 3) | (c >> 2); };
    const uint32_t a = withAlpha ? ((v & 0x8000) ? 255u : 0u) : 255u;
    return Argb(a, expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31));
}

// --- BMP -----------------------------------------------------------------------

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

// Where a channel lies in a pixel word of a bit-field file.
struct MaskChannel {
    // bits stays 0 for an empty mask, which is how Byte recognises a channel the file does not
    // have.
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;

    // Finds the lowest and highest set bits; bits is the span between them, gaps included. Mask
    // 0x7C00 gives shift 10, top 14 and bits 5.
    explicit MaskChannel(uint32_t m) : mask(m)
    {
        // Both loops below stop only at a set bit, so an empty mask has to leave first.
        if (m == 0) {
            return;
        }
        while (((m >> shift) & 1) == 0) {
            ++shift;
        }
        uint32_t top = 31;
        while (((m >> top) & 1) == 0) {
            --top;
        }
        bits = top - shift + 1;
    }

    // The channel as a byte; fallback when the file has no such channel.
    uint32_t Byte(uint32_t word, uint32_t fallback) const
    {
        if (bits == 0) {
            return fallback;
        }
        const uint64_t value = (word & mask) >> shift;
        // Wide channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8) {
            return static_cast<uint32_t>(value >> (bits - 8));
        }
        // Narrow channels are scaled to 0..255 with rounding: the 5-bit value 16 gives (16 * 255 +
        // 15) / 31 = 132.
        const uint64_t max = (1ull << bits) - 1;
        return static_cast<uint32_t>((value * 255 + max / 2) / max);
    }
};

// Filled by ParseBmpHeader, and to be relied on only after it returned true. Width and height are
// 64-bit so that even the most negative 32-bit height can be negated without overflow.
struct BmpHeader {
    int64_t width = 0;
    int64_t height = 0;  // negative: rows from the top down
    uint32_t bpp = 0;
    uint32_t compression = BI_RGB;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha of a bit-field file
    size_t paletteAt = 0;
    uint32_t paletteEntryBytes = 4;
    uint32_t pixelsAt = 0;
};

// Reads the header variants into one BmpHeader and proves, before returning true, that masks,
// palette and all pixel rows lie within size. ReadBmp indexes the file without further checks on
// the strength of this, so a condition loosened here must be made up for there.
bool ParseBmpHeader(const uint8_t* p, size_t size, BmpHeader& h, std::string* reason)
{
    // 14 bytes of file header plus the 12 of the smallest info header; this covers every read of
    // the core-header branch.
    if (size < 14 + 12 || p[0] != 'B' || p[1] != 'M') {
        return Refuse(reason, "not a BMP file");
    }
    h.pixelsAt = Le32(p + 10);
    const uint32_t headerSize = Le32(p + 14);
    uint32_t planes = 0;
    if (headerSize == 12) {
        // The OS/2 core header: 16-bit sizes, palette entries of three bytes.
        h.width = Le16(p + 18);
        h.height = Le16(p + 20);
        planes = Le16(p + 22);
        h.bpp = Le16(p + 24);
        h.paletteEntryBytes = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
        if (size < 14 + static_cast<size_t>(headerSize)) {
            return Refuse(reason, "truncated BMP header");
        }
        h.width = static_cast<int32_t>(Le32(p + 18));
        h.height = static_cast<int32_t>(Le32(p + 22));
        planes = Le16(p + 26);
        h.bpp = Le16(p + 28);
        h.compression = Le32(p + 30);
        h.colorsUsed = Le32(p + 46);
    } else {
        return Refuse(reason, "unsupported BMP header");
    }
    h.paletteAt = 14 + static_cast<size_t>(headerSize);
    // The bounds on both edges also keep the stride and size products further down far from
    // overflow.
    if (planes != 1 || h.width < 1 || h.height == 0 || h.width > IMAGE_MAX_EDGE ||
        h.height < -static_cast<int64_t>(IMAGE_MAX_EDGE) || h.height > IMAGE_MAX_EDGE) {
        return Refuse(reason, "bad BMP size");
    }
    const bool bitFields = h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS;
    const bool depthKnown = h.bpp == 1 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32;
    // Run-length and embedded compressions end here, and bit fields are taken only at 16 or 32
    // bits, the two word sizes ReadBmp extracts masks from.
    if (!depthKnown || (h.compression != BI_RGB && !bitFields) || (bitFields && h.bpp != 16 && h.bpp != 32)) {
        return Refuse(reason, "unsupported BMP pixel format");
    }
    if (bitFields) {
        // The masks follow a 40-byte header; longer headers hold them.
        const uint32_t count = headerSize == 40 ? (h.compression == BI_ALPHABITFIELDS ? 4 : 3)
                                                : (headerSize >= 56 ? 4 : 3);
        // Both cases come to offset 54. What differs is that masks after a 40-byte header push the
        // palette position back, while those inside a longer header do not.
        const size_t at = headerSize == 40 ? h.paletteAt : 14 + 40;
        if (size < at + 4 * count) {
            return Refuse(reason, "truncated BMP header");
        }
        for (uint32_t i = 0; i < count; ++i) {
            h.masks[i] = Le32(p + at + 4 * i);
        }
        if (headerSize == 40) {
            h.paletteAt += 4 * count;
        }
        // One or two missing colours are accepted and read as 0; only a file with none of the
        // three is refused.
        if ((h.masks[0] | h.masks[1] | h.masks[2]) == 0) {
            return Refuse(reason, "bad BMP colour masks");
        }
    } else if (h.bpp == 16) {
        // Plain 16-bit files are 5-5-5. Giving them masks lets ReadBmp treat them like bit-field
        // files; the alpha mask stays 0, so they come out opaque.
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x3E0;
        h.masks[2] = 0x1F;
    }
    if (h.bpp <= 8) {
        // A count of zero means the full palette for the depth, such as 16 entries at 4 bits. The
        // limit of 256 is also the size of ReadBmp's palette array.
        const uint64_t colors = h.colorsUsed ? h.colorsUsed : (1u << h.bpp);
        if (colors > 256 || h.paletteAt + colors * h.paletteEntryBytes > size) {
            return Refuse(reason, "bad BMP palette");
        }
    }
    // Besides rejecting pixels that overlap the headers, this keeps size - h.pixelsAt below from
    // wrapping.
    if (h.pixelsAt < h.paletteAt || h.pixelsAt > size) {
        return Refuse(reason, "bad BMP pixel offset");
    }
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // * 4 = 12 bytes, three of them padding. The last row must have its padding too.
    const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bpp + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(h.height < 0 ? -h.height : h.height);
    if (stride * rows > size - h.pixelsAt) {
        return Refuse(reason, "truncated BMP file");
    }
    return true;
}

// Describes the file's own format for info only; the decoded pixels are A8R8G8B8 whatever this
// returns. 16-bit files are told apart by the red mask alone, so any mask other than 0xF800 is
// reported as X1R5G5B5.
uint32_t BmpInfoFormat(const BmpHeader& h)
{
    switch (h.bpp) {
    case 16:
        return h.masks[0] == 0xF800 ? R5G6B5 : X1R5G5B5;
    case 24:
        return R8G8B8;
    case 32:
        return h.compression == BI_RGB || h.masks[3] != 0 ? A8R8G8B8 : X8R8G8B8;
    default:
        return P8;
    }
}

}  // namespace

// Parses first, then fills info, and stops there when no image is wanted. Otherwise each stored
// pixel is turned into one ARGB value by depth and compression and placed by PutPixel.
bool ReadBmp(const uint8_t* p, size_t size, ImageInfo& info, Image* image, std::string* reason)
{
    BmpHeader h;
    if (!ParseBmpHeader(p, size, h, reason)) {
        return false;
    }
    const uint32_t width = static_cast<uint32_t>(h.width);
    const uint32_t height = static_cast<uint32_t>(h.height < 0 ? -h.height : h.height);
    StartPlainImage(image, info, width, height, BmpInfoFormat(h), IMAGE_FILE_BMP);
    if (!image) {
        return true;
    }

    // Entries past the stored palette read as black.
    uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
    if (h.bpp <= 8) {
        const uint32_t colors = h.colorsUsed ? h.colorsUsed : (1u << h.bpp);
        for (uint32_t i = 0; i < colors; ++i) {
            const uint8_t* e = p + h.paletteAt + static_cast<size_t>(i) * h.paletteEntryBytes;
            // Entries are stored blue, green, red; the fourth byte of a four-byte entry is
            // ignored.
            palette[i] = Argb(255, e[2], e[1], e[0]);
        }
    }
    const MaskChannel r(h.masks[0]);
    const MaskChannel g(h.masks[1]);
    const MaskChannel b(h.masks[2]);
    const MaskChannel a(h.masks[3]);
    // Must stay the same formula as in ParseBmpHeader, whose size check is what keeps in within
    // the file.
    const size_t stride = (static_cast<size_t>(width) * h.bpp + 31) / 32 * 4;
    bool anyAlpha = false;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = p + h.pixelsAt + row * stride;
        // A positive height means the bottom row is stored first: with 4 rows, stored row 0 goes
        // to y = 3.
        const uint32_t y = h.height > 0 ? height - 1 - row : row;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t argb = 0;
            if (h.bpp <= 8) {
                const uint32_t bit = x * h.bpp;
                // The leftmost pixel sits in the highest bits. At 1 bit per pixel, x = 10 is bit
                // 10: byte 1, shifted right by 8 - 1 - 2 = 5. At 8 bits the shift is 0 and the
                // index is the byte itself.
                const uint32_t index = (in[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
                argb = palette[index];
            } else if (h.bpp == 24) {
                argb = Argb(255, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            } else if (h.bpp == 32 && h.compression == BI_RGB) {
                argb = Argb(in[4 * x + 3], in[4 * x + 2], in[4 * x + 1], in[4 * x]);
            } else {
                // Reached by every 16-bit file and by 32-bit bit-field files. A missing alpha mask
                // gives 255, a missing colour 0.
                const uint32_t word = h.bpp == 16 ? Le16(in + 2 * x) : Le32(in + 4 * x);
                argb = Argb(a.Byte(word, 255), r.Byte(word, 0), g.Byte(word, 0), b.Byte(word, 0));
            }
            // One non-zero alpha anywhere in the file is enough to keep all alpha bytes as stored.
            anyAlpha = anyAlpha || (argb >> 24) != 0;
            PutPixel(*image, x, y, argb);
        }
    }
    // A 32-bit file whose alpha bytes are all zero keeps them unused: opaque.
    if (h.bpp == 32 && h.compression == BI_RGB && !anyAlpha) {
        std::vector<uint8_t>& bits = image->Surface(0, 0).bits;
        // Alpha is the fourth byte of each pixel as PutPixel lays it out. Walking the whole buffer
        // in steps of four relies on the row pitch being a multiple of four.
        for (size_t i = 3; i < bits.size(); i += 4) {
            bits[i] = 255;
        }
    }
    return true;
}

// --- TGA -----------------------------------------------------------------------

namespace {

// Filled by ParseTgaHeader. kind has the run-length bit taken out into rle, so stored type 10
// becomes kind 2 with rle set.
struct TgaHeader {
    uint32_t kind = 0;  // 1 colour-mapped, 2 true colour, 3 grey
    bool rle = false;
    uint32_t mapFirst = 0;
    uint32_t mapLength = 0;
    uint32_t mapBits = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bpp = 0;
    uint32_t descriptor = 0;
    size_t mapAt = 0;
    size_t dataAt = 0;
};

// Checks the header and locates the colour map and pixel data. On success the colour map is known
// to be inside the file, and so are the pixels of an uncompressed file; for run-length data only a
// lower bound is established, so ReadTga checks each read again.
bool ParseTgaHeader(const uint8_t* p, size_t size, TgaHeader& h, std::string* reason)
{
    if (size < 18) {
        return Refuse(reason, "not a TGA file");
    }
    const uint32_t mapType = p[1];
    h.kind = p[2] & ~8u;
    h.rle = (p[2] & 8) != 0;
    h.mapFirst = Le16(p + 3);
    h.mapLength = Le16(p + 5);
    h.mapBits = p[7];
    h.width = Le16(p + 12);
    h.height = Le16(p + 14);
    h.bpp = p[16];
    h.descriptor = p[17];
    if (mapType > 1 || h.kind < 1 || h.kind > 3 || (h.kind == 1 && mapType != 1)) {
        return Refuse(reason, "not a TGA file");
    }
    bool depthKnown = false;
    if (h.kind == 1) {
        depthKnown = (h.bpp == 8 || h.bpp == 16) && h.mapLength > 0 &&
                     (h.mapBits == 15 || h.mapBits == 16 || h.mapBits == 24 || h.mapBits == 32);
    } else if (h.kind == 2) {
        depthKnown = h.bpp == 15 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32;
    } else {
        depthKnown = h.bpp == 8 || h.bpp == 16;
    }
    if (!depthKnown) {
        return Refuse(reason, "unsupported TGA pixel format");
    }
    if (h.width == 0 || h.height == 0 || h.width > IMAGE_MAX_EDGE || h.height > IMAGE_MAX_EDGE) {
        return Refuse(reason, "bad TGA size");
    }
    // A colour map is skipped when the pixels are not indices into it.
    const size_t mapBytes = mapType ? static_cast<size_t>(h.mapLength) * ((h.mapBits + 7) / 8) : 0;
    // p[0] is the length of a field between the 18-byte header and the colour map.
    h.mapAt = 18 + static_cast<size_t>(p[0]);
    h.dataAt = h.mapAt + mapBytes;
    // Has to come before the subtraction from size below, which would wrap otherwise.
    if (h.dataAt > size) {
        return Refuse(reason, "truncated TGA file");
    }
    const uint64_t pixels = static_cast<uint64_t>(h.width) * h.height;
    const uint64_t pixelBytes = (h.bpp + 7) / 8;
    // A packet covers at most 128 pixels and takes a count byte and at least one value. 300 pixels
    // of 24 bits need 3 packets of 1 + 3 bytes, so at least 12 bytes.
    const uint64_t least = h.rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    if (least > size - h.dataAt) {
        return Refuse(reason, "truncated TGA file");
    }
    return true;
}

uint32_t TgaInfoFormat(const TgaHeader& h)
{
    if (h.kind == 1) {
        return P8;
    }
    if (h.kind == 3) {
        return h.bpp == 16 ? A8L8 : L8;
    }
    if (h.bpp == 24) {
        return R8G8B8;
    }
    if (h.bpp == 32) {
        return A8R8G8B8;
    }
    // The low four descriptor bits count the alpha bits; 15-bit and 16-bit files are both decided
    // by them.
    return (h.descriptor & 0xF) ? A1R5G5B5 : X1R5G5B5;
}

// The colour of one stored value: a pixel, or an entry of the colour map
// (bits is the map's entry size then).
uint32_t TgaColor(const uint8_t* v, uint32_t kind, uint32_t bits, bool alphaBit)
{
    if (kind == 3) {
        // 16-bit grey is a grey byte followed by an alpha byte.
        return Argb(bits == 16 ? v[1] : 255, v[0], v[0], v[0]);
    }
    switch (bits) {
    case 15:
    case 16:
        return Argb555(Le16(v), alphaBit);
    case 24:
        return Argb(255, v[2], v[1], v[0]);
    // Only 32 bits gets here, since ParseTgaHeader refuses other depths. Its alpha is taken as
    // stored; alphaBit matters to 15 and 16 bits alone.
    default:
        return Argb(v[3], v[2], v[1], v[0]);
    }
}

}  // namespace

// Decodes one pixel per turn in file order and works out its place from the descriptor. A refusal
// inside the loop comes after info is filled and the image allocated, so on false the image may be
// partly written.
bool ReadTga(const uint8_t* p, size_t size, ImageInfo& info, Image* image, std::string* reason)
{
    TgaHeader h;
    if (!ParseTgaHeader(p, size, h, reason)) {
        return false;
    }
    StartPlainImage(image, info, h.width, h.height, TgaInfoFormat(h), IMAGE_FILE_TGA);
    if (!image) {
        return true;
    }
    std::vector<uint32_t> map;
    if (h.kind == 1) {
        const uint32_t entryBytes = (h.mapBits + 7) / 8;
        map.resize(h.mapLength);
        for (uint32_t i = 0; i < h.mapLength; ++i) {
            // Kind 2 is passed so that entries decode as colours; 15-bit and 16-bit entries come
            // out opaque because alphaBit is false.
            map[i] = TgaColor(p + h.mapAt + static_cast<size_t>(i) * entryBytes, 2, h.mapBits, false);
        }
    }
    const bool alphaBit = (h.descriptor & 0xF) != 0;
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    const size_t pixelBytes = (h.bpp + 7) / 8;
    size_t at = h.dataAt;
    uint32_t run = 0;       // pixels left in the current packet
    bool repeat = false;    // the packet repeats one value
    const uint8_t* value = nullptr;
    const uint64_t count = static_cast<uint64_t>(h.width) * h.height;
    // run and repeat carry over from row to row, so a packet may cross a row's end. Pixels a last
    // packet has beyond count are dropped.
    for (uint64_t i = 0; i < count; ++i) {
        if (h.rle && run == 0) {
            if (at >= size) {
                return Refuse(reason, "truncated TGA file");
            }
            repeat = (p[at] & 0x80) != 0;
            // The low seven bits hold the count less one: 0x83 repeats one value for 4 pixels,
            // 0x03 is followed by 4 separate values.
            run = (p[at] & 0x7F) + 1u;
            ++at;
            // Forces the first pixel of the new packet to read its own value instead of reusing
            // the last packet's.
            value = nullptr;
        }
        // A repeat packet reads once and then keeps value; raw packets and uncompressed files read
        // for every pixel.
        if (value == nullptr || !repeat || !h.rle) {
            // at never passes size, so the subtraction cannot wrap.
            if (pixelBytes > size - at) {
                return Refuse(reason, "truncated TGA file");
            }
            value = p + at;
            at += pixelBytes;
        }
        if (h.rle) {
            --run;
        }
        uint32_t argb;
        if (h.kind == 1) {
            const uint32_t index = h.bpp == 16 ? Le16(value) : value[0];
            // The map may start at an index above zero: with mapFirst 4, index 5 uses map[1].
            // Testing against mapFirst first keeps the subtraction from wrapping, and indices
            // outside the map become opaque black.
            argb = index >= h.mapFirst && index - h.mapFirst < h.mapLength ? map[index - h.mapFirst] : 0xFF000000u;
        } else {
            argb = TgaColor(value, h.kind, h.bpp, alphaBit);
        }
        const uint32_t column = static_cast<uint32_t>(i % h.width);
        const uint32_t row = static_cast<uint32_t>(i / h.width);
        // Without the top-down bit the first stored row is the bottom one. In a right-to-left file
        // 4 pixels wide, column 0 lands at x = 3.
        PutPixel(*image, rightToLeft ? h.width - 1 - column : column, topDown ? row : h.height - 1 - row, argb);
    }
    return true;
}

}  // namespace Vask::D3DX::ImageFiles
