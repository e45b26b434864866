// Image files: DDS (read and written here), BMP (written here; read with TGA
// in ImageFileReaders.cpp), PNG and JPEG (ImageFileCodecs.cpp), and the
// choice of reader by the file's first bytes.

#include "Platform/Graphics/D3DX/Image.h"
#include "Platform/Graphics/D3DX/ImageFileInternal.h"

#include <algorithm>
#include <cstring>

namespace Vask::D3DX {

namespace {

using namespace ImageFormat;
using ImageFiles::Le32;

// --- DDS -----------------------------------------------------------------------

constexpr uint32_t DDS_MAGIC = 0x20534444u;  // "DDS "
// Counted without the 4-byte magic before it, so magic and header together take 128 bytes.
constexpr uint32_t DDS_HEADER_SIZE = 124;
constexpr uint32_t DDS_PIXELFORMAT_SIZE = 32;

// These bits say which header fields hold a value. ParseDdsHeader consults only the depth and mip
// count bits; width, height and pixel format are read whether flagged or not.
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;

// These bits say how the pixel format block describes its pixels: by FourCC, by palette, or by bit
// count and channel masks.
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_PALETTEINDEXED8 = 0x20;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;

// SaveDds writes the first caps word but ParseDdsHeader does not read it; cube maps and volumes
// are told apart by the DDSCAPS2 bits alone.
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

// Appends the low byte first whatever the host's byte order: DDS_MAGIC, 0x20534444, comes out as
// 44 44 53 20, the text "DDS ".
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Pixel format masks of the formats a DDS file describes by masks.
struct DdsMasks {
    // LoadDds and SaveDds share this table, so a row added here makes a format both readable and
    // writable. Each format must keep a single row with a distinct combination of kind, bits and
    // masks.
    uint32_t format;
    uint32_t flags;
    uint32_t bits;
    uint32_t r, g, b, a;
};

const DdsMasks DDS_MASKS[] = {
    {A8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    {X8R8G8B8, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {A8B8G8R8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
    {X8B8G8R8, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {A2R10G10B10, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u},
    {A2B10G10R10, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u},
    {G16R16, DDPF_RGB, 32, 0xFFFF, 0xFFFF0000u, 0, 0},
    {R8G8B8, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {R5G6B5, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0},
    {A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {X1R5G5B5, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {A4R4G4B4, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {X4R4G4B4, DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0},
    {A8R3G3B2, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {R3G3B2, DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0},
    {A8L8, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00},
    {L16, DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0},
    {L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {A4L4, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 8, 0xF, 0, 0, 0xF0},
    {A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
};

// Formats written as a FourCC holding their format number.
bool IsNumericFourCC(uint32_t format)
{
    // These formats have no row in DDS_MASKS. SaveDds writes the format number itself in the
    // FourCC field (113 for A16B16G16R16F), and DdsFormat hands it back unchanged.
    return format == A16B16G16R16 || format == R16F || format == G16R16F || format == A16B16G16R16F ||
           format == R32F || format == G32R32F || format == A32B32G32R32F;
}

bool IsBlockFourCC(uint32_t fourCC)
{
    return fourCC == DXT1 || fourCC == DXT2 || fourCC == DXT3 || fourCC == DXT4 || fourCC == DXT5;
}

// Turns the 32-byte pixel format block at pf into a format number, or UNKNOWN. FourCC is tested
// first, then palette, then masks, so bit count and masks do not matter once the FourCC flag is
// set.
uint32_t DdsFormat(const uint8_t* pf)
{
    const uint32_t flags = Le32(pf + 4);
    const uint32_t fourCC = Le32(pf + 8);
    const uint32_t bits = Le32(pf + 12);
    const uint32_t r = Le32(pf + 16);
    const uint32_t g = Le32(pf + 20);
    const uint32_t b = Le32(pf + 24);
    // The alpha mask counts only when a flag announces it; without one it is taken as 0, so
    // leftover bits there cannot stop an X8R8G8B8 file from matching its row.
    const uint32_t a = (flags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? Le32(pf + 28) : 0;
    if (flags & DDPF_FOURCC) {
        return IsBlockFourCC(fourCC) || IsNumericFourCC(fourCC) ? fourCC : UNKNOWN;
    }
    if (flags & DDPF_PALETTEINDEXED8) {
        return bits == 8 ? P8 : UNKNOWN;
    }
    // The alpha-pixels bit is left out of the kind because the alpha mask already separates such
    // pairs: 16 bits with masks 7C00, 3E0 and 1F is A1R5G5B5 when the alpha mask is 8000 and
    // X1R5G5B5 when it is 0. The kind keeps luminance and RGB rows of equal size apart.
    const uint32_t kind = flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA);
    for (const DdsMasks& m : DDS_MASKS) {
        if ((m.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) != kind || m.bits != bits) {
            continue;
        }
        if (m.r == r && m.g == g && m.b == b && m.a == a) {
            return m.format;
        }
    }
    return UNKNOWN;
}

// Filled by ParseDdsHeader, and complete only when that returns true. dataOffset counts from the
// start of the file, magic included.
struct DdsHeader {
    uint32_t width, height, depth, levels, faces, format, resourceType;
    size_t dataOffset;
    bool palette;
};

// Checks the header alone. Whether the palette and pixels are really there is left to LoadDds, so
// GetImageInfoFromMemory can describe a file whose pixels are cut short.
bool ParseDdsHeader(const uint8_t* p, size_t size, DdsHeader& h, std::string* reason)
{
    auto fail = [reason](const char* why) {
        if (reason) {
            *reason = why;
        }
        return false;
    };
    // The size test comes first: it guarantees 128 bytes, which covers every fixed offset read
    // below.
    if (size < 4 + DDS_HEADER_SIZE || Le32(p) != DDS_MAGIC) {
        return fail("not a DDS file");
    }
    // Offsets below count from after the magic: the pixel format block is at 72 and the second
    // caps word at 108.
    const uint8_t* hd = p + 4;
    if (Le32(hd) != DDS_HEADER_SIZE || Le32(hd + 72) != DDS_PIXELFORMAT_SIZE) {
        return fail("bad DDS header size");
    }
    const uint32_t flags = Le32(hd + 4);
    h.height = Le32(hd + 8);
    h.width = Le32(hd + 12);
    h.depth = (flags & DDSD_DEPTH) ? Le32(hd + 20) : 1;
    // A flagged count of 0 is read as one level, so there is always a level 0.
    h.levels = (flags & DDSD_MIPMAPCOUNT) ? std::max(1u, Le32(hd + 24)) : 1;
    const uint32_t caps2 = Le32(hd + 108);
    h.format = DdsFormat(hd + 72);
    h.palette = h.format == P8;
    if (h.format == UNKNOWN) {
        return fail("unsupported DDS pixel format");
    }
    if (h.width == 0 || h.height == 0 || h.width > IMAGE_MAX_EDGE || h.height > IMAGE_MAX_EDGE) {
        return fail("bad DDS size");
    }
    h.faces = 1;
    h.resourceType = IMAGE_TEXTURE;
    // Cube is tested before volume and wins if both bits are set. A cube map needs all six face
    // bits and square faces. A volume needs both its caps bit and the depth flag; otherwise the
    // depth field is ignored and the file is a flat texture of depth 1.
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES || h.width != h.height) {
            return fail("incomplete DDS cube map");
        }
        h.faces = 6;
        h.resourceType = IMAGE_CUBETEXTURE;
        h.depth = 1;
    } else if ((caps2 & DDSCAPS2_VOLUME) && (flags & DDSD_DEPTH)) {
        if (h.depth == 0 || h.depth > IMAGE_MAX_EDGE) {
            return fail("bad DDS volume");
        }
        h.resourceType = IMAGE_VOLUMETEXTURE;
    } else {
        h.depth = 1;
    }
    // Must follow the choice of resource type, since depth can lengthen the chain. With edges of
    // at most 16384 this allows no more than 15 levels, which also keeps the shifts by level in
    // LoadDds well below 32.
    if (h.levels > FullMipCount(h.width, h.height, h.depth)) {
        return fail("too many DDS mip levels");
    }
    // Pixels start at byte 128, or at 1152 after a palette of 256 entries of 4 bytes.
    h.dataOffset = 4 + DDS_HEADER_SIZE + (h.palette ? 1024 : 0);
    return true;
}

// Leaves image and info untouched on failure, because the header and the total size are checked
// before Allocate.
bool LoadDds(const uint8_t* p, size_t size, Image& image, ImageInfo* info, std::string* reason)
{
    DdsHeader h;
    if (!ParseDdsHeader(p, size, h, reason)) {
        return false;
    }
    // Every level must be there before anything is allocated for it.
    uint64_t needed = 0;
    // Adds up one face. For a 4 x 2 A8R8G8B8 texture with three levels that is 32 + 8 + 4 = 44
    // bytes; edges halve and stop at 1.
    for (uint32_t l = 0; l < h.levels; ++l) {
        const uint32_t width = std::max(1u, h.width >> l);
        const uint32_t height = std::max(1u, h.height >> l);
        // The limit is for one slice, because an ImageSurface keeps its slice pitch in 32 bits and
        // Allocate relies on callers to check it. The sum over slices and levels is 64-bit.
        if (FormatLevelBytes(h.format, width, height) > IMAGE_MAX_SLICE_BYTES) {
            return ImageFiles::Refuse(reason, "DDS level larger than 4 GiB");
        }
        needed += FormatLevelBytes(h.format, width, height, std::max(1u, h.depth >> l));
    }
    // The first test keeps the unsigned subtraction from wrapping when the file ends inside the
    // palette. Bytes after the last level are accepted and ignored.
    if (size < h.dataOffset || needed * h.faces > size - h.dataOffset) {
        return ImageFiles::Refuse(reason, "truncated DDS file");
    }
    image.Allocate(h.format, h.resourceType, h.width, h.height, h.depth, h.levels, h.faces);
    if (h.palette) {
        image.palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            // The file stores red first while the palette in memory is ARGB: bytes 10 20 30 FF
            // become 0xFF102030.
            const uint8_t* e = p + 4 + DDS_HEADER_SIZE + 4 * i;  // red, green, blue, flags (alpha)
            image.palette[i] = (static_cast<uint32_t>(e[3]) << 24) | (static_cast<uint32_t>(e[0]) << 16) |
                               (static_cast<uint32_t>(e[1]) << 8) | e[2];
        }
    }
    // File and surfaces share one order, each face with all its levels, and rows are tightly
    // packed in both, so each level is one copy. The total checked above keeps these reads inside
    // the file.
    size_t at = h.dataOffset;
    for (uint32_t f = 0; f < h.faces; ++f) {
        for (uint32_t l = 0; l < h.levels; ++l) {
            ImageSurface& s = image.Surface(f, l);
            std::memcpy(s.bits.data(), p + at, s.bits.size());
            at += s.bits.size();
        }
    }
    if (info) {
        *info = {h.width, h.height, h.depth, h.levels, h.format, h.resourceType, IMAGE_FILE_DDS};
    }
    return true;
}

// Picks the pixel format description first and clears out only afterwards, so an image that cannot
// be saved leaves out as it was.
bool SaveDds(const Image& image, std::vector<uint8_t>& out)
{
    const FormatDescription* d = DescribeFormat(image.format);
    if (d == nullptr || image.surfaces.empty()) {
        return false;
    }
    uint32_t pfFlags = 0;
    uint32_t fourCC = 0;
    uint32_t bits = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    // The order matters: block and numeric formats go by FourCC and P8 by its palette flag, as
    // none of them has a row in DDS_MASKS.
    if (d->compressed || IsNumericFourCC(image.format)) {
        pfFlags = DDPF_FOURCC;
        fourCC = image.format;
    } else if (image.format == P8) {
        pfFlags = DDPF_PALETTEINDEXED8;
        bits = 8;
    } else {
        const DdsMasks* m = nullptr;
        for (const DdsMasks& candidate : DDS_MASKS) {
            if (candidate.format == image.format) {
                m = &candidate;
            }
        }
        if (m == nullptr) {
            return false;
        }
        pfFlags = m->flags;
        bits = m->bits;
        masks[0] = m->r;
        masks[1] = m->g;
        masks[2] = m->b;
        masks[3] = m->a;
    }
    const bool cube = image.resourceType == IMAGE_CUBETEXTURE;
    const bool volume = image.resourceType == IMAGE_VOLUMETEXTURE;
    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    // The same header field holds the bytes of the whole top level for block formats and the bytes
    // of one row for the others; this flag says which.
    flags |= d->compressed ? DDSD_LINEARSIZE : DDSD_PITCH;
    if (image.levels > 1) {
        flags |= DDSD_MIPMAPCOUNT;
    }
    if (volume) {
        flags |= DDSD_DEPTH;
    }
    uint32_t caps = DDSCAPS_TEXTURE;
    if (image.levels > 1) {
        caps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
    if (cube || volume) {
        caps |= DDSCAPS_COMPLEX;
    }
    // The cube caps always claim all six faces, which is also what ParseDdsHeader demands.
    const uint32_t caps2 = cube ? DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES : volume ? DDSCAPS2_VOLUME : 0;

    out.clear();
    Put32(out, DDS_MAGIC);
    Put32(out, DDS_HEADER_SIZE);
    Put32(out, flags);
    Put32(out, image.height);
    Put32(out, image.width);
    Put32(out, d->compressed ? image.Surface(0, 0).slicePitch : image.Surface(0, 0).rowPitch);
    Put32(out, volume ? image.depth : 0);
    Put32(out, image.levels);
    // Reserved words. Seven words of 4 bytes precede them, so these 44 bytes bring the pixel
    // format block to offset 72, where ParseDdsHeader looks for it.
    for (int i = 0; i < 11; ++i) {
        Put32(out, 0);
    }
    Put32(out, DDS_PIXELFORMAT_SIZE);
    Put32(out, pfFlags);
    Put32(out, fourCC);
    Put32(out, bits);
    for (uint32_t m : masks) {
        Put32(out, m);
    }
    // Five words close the header at 124 bytes: the two caps words and three zeros.
    Put32(out, caps);
    Put32(out, caps2);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    if (image.format == P8) {
        // Always writes 256 entries, with zeros for those the image lacks, because readers find
        // the pixels at a fixed distance after the header. The byte order mirrors the one LoadDds
        // reads.
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = i < static_cast<int>(image.palette.size()) ? image.palette[i] : 0;
            out.push_back(static_cast<uint8_t>(c >> 16));
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 24));
        }
    }
    // Relies on surfaces being stored face by face and level by level, the order LoadDds expects.
    for (const ImageSurface& s : image.surfaces) {
        out.insert(out.end(), s.bits.begin(), s.bits.end());
    }
    return true;
}

// --- BMP writer ----------------------------------------------------------------

bool SaveBmp(const Image& image, std::vector<uint8_t>& out)
{
    if (image.surfaces.empty()) {
        return false;
    }
    const ImageSurface& s = image.Surface(0, 0);
    FloatImage pixels;
    // Goes through float pixels so that any format DecodeSurface handles can be saved, block
    // formats included. Depth 1 takes only the first slice of a volume.
    if (!DecodeSurface(image.format, s.bits.data(), s.rowPitch, s.slicePitch, s.width, s.height, 1,
                       image.palette.empty() ? nullptr : image.palette.data(), pixels)) {
        return false;
    }
    const FormatDescription* d = DescribeFormat(image.format);
    const bool alpha = d->alpha;
    const uint32_t bytesPerPixel = alpha ? 4 : 3;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are
    // stored as 16.
    const uint32_t rowBytes = (s.width * bytesPerPixel + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * s.height;
    out.clear();
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow directly, as
    // no palette is written.
    Put32(out, 54 + imageBytes);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, s.width);
    Put32(out, s.height);  // positive: rows from the bottom up
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(bytesPerPixel * 8));
    Put32(out, 0);
    Put32(out, imageBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (uint32_t row = 0; row < s.height; ++row) {
        // The first row written is the bottom one, to agree with the positive height in the
        // header.
        const uint32_t y = s.height - 1 - row;
        const size_t start = out.size();
        for (uint32_t x = 0; x < s.width; ++x) {
            const float* c = pixels.Pixel(x, y);
            // BMP stores blue, green, red and then alpha, while the float pixels hold red first.
            out.push_back(UnitToByte(c[2]));
            out.push_back(UnitToByte(c[1]));
            out.push_back(UnitToByte(c[0]));
            if (alpha) {
                out.push_back(UnitToByte(c[3]));
            }
        }
        // Appends the zero bytes that pad the row to rowBytes.
        out.resize(start + rowBytes, 0);
    }
    return true;
}

}  // namespace

namespace {

using FileReader = bool (*)(const uint8_t*, size_t, ImageInfo&, Image*, std::string*);

// The reader of a file by its first bytes; a file without a signature is
// read as TGA.
FileReader ReaderOf(const uint8_t* p, size_t size)
{
    // Each test checks the size before it looks at the bytes, so even a one-byte file can be
    // passed in; it ends up at the TGA reader. DDS is not recognised here: callers must test for
    // its magic first.
    if (size >= 2 && p[0] == 'B' && p[1] == 'M') {
        return ImageFiles::ReadBmp;
    }
    if (size >= 4 && std::memcmp(p, "\x89PNG", 4) == 0) {
        return ImageFiles::ReadPng;
    }
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xD8) {
        return ImageFiles::ReadJpeg;
    }
    return ImageFiles::ReadTga;
}

}  // namespace

bool GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& info)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p == nullptr || size == 0) {
        return false;
    }
    if (size >= 4 && Le32(p) == DDS_MAGIC) {
        DdsHeader h;
        if (!ParseDdsHeader(p, size, h, nullptr)) {
            return false;
        }
        info = {h.width, h.height, h.depth, h.levels, h.format, h.resourceType, IMAGE_FILE_DDS};
        return true;
    }
    // Read into a local so that the caller's info stays unchanged when the reader fails.
    ImageInfo read;
    // The null image tells the reader that only the header's facts are wanted; no reason is
    // collected either.
    if (!ReaderOf(p, size)(p, size, read, nullptr, nullptr)) {
        return false;
    }
    info = read;
    return true;
}

// A DDS file goes to LoadDds, which keeps its format and levels; anything else goes to the reader
// ReaderOf picks. info may be null and is written only on success.
bool LoadImageFromMemory(const void* data, size_t size, Image& image, ImageInfo* info, std::string* reason)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p == nullptr || size == 0) {
        return ImageFiles::Refuse(reason, "no data");
    }
    if (size >= 4 && Le32(p) == DDS_MAGIC) {
        return LoadDds(p, size, image, info, reason);
    }
    ImageInfo read;
    if (!ReaderOf(p, size)(p, size, read, &image, reason)) {
        return false;
    }
    if (info) {
        *info = read;
    }
    return true;
}

bool SaveImageToMemory(const Image& image, uint32_t fileFormat, std::vector<uint8_t>& out)
{
    // Only these two formats have a writer; for any other, out is left untouched.
    switch (fileFormat) {
    case IMAGE_FILE_BMP:
        return SaveBmp(image, out);
    case IMAGE_FILE_DDS:
        return SaveDds(image, out);
    default:
        return false;
    }
}

}  // namespace Vask::D3DX
