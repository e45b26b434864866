// The readers of BMP, TGA, PNG and JPEG files: what they report and decode,
// hand-made files of the variants a writer seldom makes, and damaged files.
#include "Platform/Graphics/D3DX/Image.h"

#include "AllocationWatch.h"
#include "ImageTestUtil.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;
namespace F = Vask::D3DX::ImageFormat;
using ImageTest::Append;
using ImageTest::Bytes;
using ImageTest::Le;
using ImageTest::Put16;
using ImageTest::Put32;

// Holds only for images loaded as A8R8G8B8: it steps four bytes per pixel and checks neither the
// format nor the bounds. Rows are found through rowPitch.
uint32_t PixelOf(const Image& image, uint32_t x, uint32_t y)
{
    const ImageSurface& s = image.Surface(0, 0);
    return Le(&s.bits[y * s.rowPitch + x * 4], 4);
}

// Collects a whole file in memory: the writer calls Append with each piece, and Append adds it to
// the vector passed as context. All writers share one signature, so a table of cases can hold them
// as plain function pointers.
std::vector<uint8_t> Written(int comps, int w, int h, const std::vector<uint8_t>& pixels,
                             int (*write)(stbi_write_func*, void*, int, int, int, const void*))
{
    std::vector<uint8_t> out;
    write(Append, &out, w, h, comps, pixels.data());
    return out;
}

// The PNG writer alone needs a row stride. The source rows are tightly packed, so it is w * comps,
// 15 bytes for five RGB pixels.
int WritePng(stbi_write_func* f, void* c, int w, int h, int comps, const void* data)
{
    return stbi_write_png_to_func(f, c, w, h, comps, data, w * comps);
}

int WriteTga(stbi_write_func* f, void* c, int w, int h, int comps, const void* data)
{
    return stbi_write_tga_to_func(f, c, w, h, comps, data);
}

// The run-length switch is a global of the stb library. It is set back to 1 before returning,
// because WriteTga relies on run-length being on and may run after this.
int WriteRawTga(stbi_write_func* f, void* c, int w, int h, int comps, const void* data)
{
    stbi_write_tga_with_rle = 0;
    const int ok = stbi_write_tga_to_func(f, c, w, h, comps, data);
    stbi_write_tga_with_rle = 1;
    return ok;
}

int WriteBmp(stbi_write_func* f, void* c, int w, int h, int comps, const void* data)
{
    return stbi_write_bmp_to_func(f, c, w, h, comps, data);
}

// Quality 100 keeps the loss small enough for a fixed tolerance per channel.
int WriteJpeg(stbi_write_func* f, void* c, int w, int h, int comps, const void* data)
{
    return stbi_write_jpg_to_func(f, c, w, h, comps, data, 100);
}

// Writes known pixels with stb, then checks both the reported header and the decoded pixels. The
// size of 5 x 3 is deliberately awkward: swapped sides would show, and a 24-bit BMP row of 15
// bytes needs a padding byte.
TEST(ImageFiles, InfoAndPixelsOfWrittenFiles)
{
    const int w = 5;
    const int h = 3;
    struct FileCase {
        const char* name;
        int comps;
        int (*write)(stbi_write_func*, void*, int, int, int, const void*);
        uint32_t fileFormat;
        uint32_t format;
        // Largest difference allowed in red, green and blue. Only JPEG is lossy, so the other
        // cases demand exact values.
        int tolerance;
    };
    const FileCase cases[] = {
        {"PNG grey", 1, WritePng, IMAGE_FILE_PNG, F::L8, 0},
        {"PNG grey and alpha", 2, WritePng, IMAGE_FILE_PNG, F::A8L8, 0},
        {"PNG RGB", 3, WritePng, IMAGE_FILE_PNG, F::R8G8B8, 0},
        {"PNG RGBA", 4, WritePng, IMAGE_FILE_PNG, F::A8R8G8B8, 0},
        {"TGA RGB, run-length", 3, WriteTga, IMAGE_FILE_TGA, F::R8G8B8, 0},
        {"TGA RGBA, run-length", 4, WriteTga, IMAGE_FILE_TGA, F::A8R8G8B8, 0},
        {"TGA RGBA", 4, WriteRawTga, IMAGE_FILE_TGA, F::A8R8G8B8, 0},
        {"TGA grey", 1, WriteRawTga, IMAGE_FILE_TGA, F::L8, 0},
        {"BMP RGB", 3, WriteBmp, IMAGE_FILE_BMP, F::R8G8B8, 0},
        {"JPEG", 3, WriteJpeg, IMAGE_FILE_JPG, F::R8G8B8, 24},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> source = Bytes(static_cast<uint32_t>(c.comps)).Take(w * h * c.comps);
        const std::vector<uint8_t> file = Written(c.comps, w, h, source, c.write);
        ImageInfo info;
        ASSERT_TRUE(GetImageInfoFromMemory(file.data(), file.size(), info));
        EXPECT_EQ(info.width, static_cast<uint32_t>(w));
        EXPECT_EQ(info.height, static_cast<uint32_t>(h));
        EXPECT_EQ(info.depth, 1u);
        EXPECT_EQ(info.mipLevels, 1u);
        EXPECT_EQ(info.resourceType, IMAGE_TEXTURE);
        EXPECT_EQ(info.fileFormat, c.fileFormat);
        // This is the format stored in the file. The load below is expected to give A8R8G8B8 for
        // each case, whatever the file held.
        EXPECT_EQ(info.format, c.format);
        Image image;
        std::string reason;
        ASSERT_TRUE(LoadImageFromMemory(file.data(), file.size(), image, nullptr, &reason)) << reason;
        ASSERT_EQ(image.format, F::A8R8G8B8);
        const std::vector<uint8_t>& bits = image.Surface(0, 0).bits;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t* in = &source[i * c.comps];
            // One or two components mean grey, with the single sample expected in red, green and
            // blue. Alpha is the second byte of two or the fourth of four, and 255 where the file
            // has none.
            const bool grey = c.comps < 3;
            const int r = in[0];
            const int g = grey ? in[0] : in[1];
            const int b = grey ? in[0] : in[2];
            const int a = c.comps == 2 ? in[1] : c.comps == 4 ? in[3] : 255;
            // A8R8G8B8 lies in memory as blue, green, red, alpha, so red is at offset 2. Indexing
            // by i * 4 across rows also expects a row pitch of exactly w * 4, here 20 bytes.
            EXPECT_NEAR(bits[i * 4 + 2], r, c.tolerance) << i;
            EXPECT_NEAR(bits[i * 4 + 1], g, c.tolerance) << i;
            EXPECT_NEAR(bits[i * 4 + 0], b, c.tolerance) << i;
            EXPECT_EQ(bits[i * 4 + 3], a) << i;
        }
    }
}

// --- hand-made BMP and TGA files ----------------------------------------------------

struct BmpLayout {
    // 12 selects the short OS/2 header. Other values write the fields of the 40-byte form with
    // this number as the claimed size.
    uint32_t headerSize = 40;
    int32_t width = 2;
    // A negative height means that the rows are stored from the top.
    int32_t height = 2;
    uint32_t bpp = 8;
    uint32_t compression = 0;
    // Zero stands for the full palette of the bit depth: 2 entries at 1 bit, 256 at 8 bits. An
    // 8-bit case with a short palette therefore has to set it.
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks;    // after a 40-byte header
    std::vector<uint32_t> palette;  // 0x00RRGGBB
};

// Writes the layout as given, without checking it, so that a case can make false claims. The rows
// are stored bytes: the caller orders them and pads each to a multiple of four. File size and
// pixel offset come from the real sizes; a 40-byte header with two palette entries puts the pixels
// at 14 + 40 + 8 = 62.
std::vector<uint8_t> MakeBmp(const BmpLayout& l, const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> info;
    // The short header has 16-bit sides and ends after the bit depth, so compression and
    // colorsUsed have no effect here.
    if (l.headerSize == 12) {
        Put32(info, 12);
        Put16(info, static_cast<uint32_t>(l.width));
        Put16(info, static_cast<uint32_t>(l.height));
        Put16(info, 1);
        Put16(info, l.bpp);
    } else {
        Put32(info, l.headerSize);
        Put32(info, static_cast<uint32_t>(l.width));
        Put32(info, static_cast<uint32_t>(l.height));
        Put16(info, 1);
        Put16(info, l.bpp);
        Put32(info, l.compression);
        Put32(info, static_cast<uint32_t>(rows.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, l.colorsUsed);
        Put32(info, 0);
    }
    for (uint32_t m : l.masks) {
        Put32(info, m);
    }
    // Entries are stored blue first. Those after a 12-byte header take three bytes, the others
    // four.
    for (uint32_t c : l.palette) {
        info.push_back(static_cast<uint8_t>(c));
        info.push_back(static_cast<uint8_t>(c >> 8));
        info.push_back(static_cast<uint8_t>(c >> 16));
        if (l.headerSize != 12) {
            info.push_back(0);
        }
    }
    std::vector<uint8_t> file = {'B', 'M'};
    Put32(file, static_cast<uint32_t>(14 + info.size() + rows.size()));
    Put32(file, 0);
    Put32(file, static_cast<uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

struct TgaLayout {
    // 1 is colour-mapped, 2 true colour, 10 run-length true colour and 11 run-length grey.
    uint8_t type = 2;
    uint8_t bpp = 24;
    // The low four bits count the alpha bits, 0x10 means right to left and 0x20 means rows from
    // the top.
    uint8_t descriptor = 0;
    uint16_t mapFirst = 0;
    uint8_t mapBits = 0;
    std::vector<uint8_t> map;  // entries as stored
    uint16_t width = 2;
    uint16_t height = 2;
};

std::vector<uint8_t> MakeTga(const TgaLayout& l, const std::vector<uint8_t>& pixels)
{
    // Rounds bits up to whole bytes, so 15 bits take 2 and 24 take 3. With no map the width is 0,
    // and the next line must not divide by it.
    const uint32_t entryBytes = (l.mapBits + 7u) / 8u;
    const uint32_t entries = entryBytes ? static_cast<uint32_t>(l.map.size()) / entryBytes : 0;
    // The first byte is the length of an ID field. It is zero, so the map or the pixels follow the
    // 18-byte header directly.
    std::vector<uint8_t> file = {0, static_cast<uint8_t>(l.map.empty() ? 0 : 1), l.type};
    Put16(file, l.mapFirst);
    Put16(file, entries);
    file.push_back(l.mapBits);
    Put32(file, 0);  // origin
    Put16(file, l.width);
    Put16(file, l.height);
    file.push_back(l.bpp);
    file.push_back(l.descriptor);
    file.insert(file.end(), l.map.begin(), l.map.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

TEST(ImageFiles, HandMadeBmpAndTgaVariants)
{
    const uint32_t A = 0xFF302010u;  // the two colours most cases use
    const uint32_t B = 0xFFC0B0A0u;
    struct VariantCase {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t format;
        uint32_t pixels[4];  // top-left, top-right, bottom-left, bottom-right
    };
    std::vector<VariantCase> cases;
    {
        BmpLayout l;
        l.colorsUsed = 2;
        l.palette = {A & 0xFFFFFF, B & 0xFFFFFF};
        // The first stored row is the bottom one: indices 1, 0 give B, A. The second gives A, B on
        // top. Two zero bytes pad each row to four.
        cases.push_back({"BMP 8 bits, rows from the bottom", MakeBmp(l, {1, 0, 0, 0, 0, 1, 0, 0}), F::P8, {A, B, B, A}});
    }
    {
        BmpLayout l;
        l.bpp = 1;
        l.height = -2;
        l.palette = {A & 0xFFFFFF, B & 0xFFFFFF};
        // The highest bit is the leftmost pixel: 0x80 gives indices 1, 0 and 0x40 gives 0, 1. The
        // negative height puts the first row on top.
        cases.push_back({"BMP 1 bit, rows from the top", MakeBmp(l, {0x80, 0, 0, 0, 0x40, 0, 0, 0}), F::P8, {B, A, A, B}});
    }
    {
        BmpLayout l;
        l.bpp = 4;
        l.colorsUsed = 2;
        l.palette = {A & 0xFFFFFF, B & 0xFFFFFF};
        // The high half of a byte is the left pixel. 0x05 holds indices 0 and 5; with only two
        // entries, 5 must read as opaque black.
        cases.push_back({"BMP 4 bits, index past the palette", MakeBmp(l, {0x10, 0, 0, 0, 0x05, 0, 0, 0}), F::P8,
                         {A, 0xFF000000u, B, A}});
    }
    {
        BmpLayout l;
        l.bpp = 16;
        l.compression = 3;
        l.masks = {0xF800, 0x07E0, 0x001F};
        // Little-endian words: 0x001F and 0xFFFF are blue and white at the bottom, 0xF800 and
        // 0x07E0 red and green on top.
        cases.push_back({"BMP 16 bits, 5-6-5 fields",
                         MakeBmp(l, {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07}), F::R5G6B5,
                         {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}});
    }
    {
        BmpLayout l;
        l.bpp = 16;
        // Without masks 16 bits mean 5-5-5. The top bit is clear in all four words, yet the pixels
        // must come out opaque.
        cases.push_back({"BMP 16 bits, 5-5-5", MakeBmp(l, {0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x00}),
                         F::X1R5G5B5, {0xFF00FF00u, 0xFF000000u, 0xFFFF0000u, 0xFF0000FFu}});
    }
    {
        BmpLayout l;
        l.bpp = 32;
        l.compression = 3;
        l.masks = {0xFF0000, 0xFF00, 0xFF};
        std::vector<uint8_t> rows;
        for (uint32_t c : {B, A, A, B}) {
            Put32(rows, c & 0xFFFFFF);
        }
        cases.push_back({"BMP 32 bits, fields without alpha", MakeBmp(l, rows), F::X8R8G8B8, {A, B, B, A}});
    }
    {
        BmpLayout l;
        l.bpp = 32;
        std::vector<uint8_t> rows;
        for (uint32_t c : {B, A, A, B}) {
            Put32(rows, c & 0xFFFFFF);
        }
        // The same pixels as above, but with no masks the format is reported with alpha. Fourth
        // bytes that are all zero must still give opaque pixels.
        cases.push_back({"BMP 32 bits, alpha bytes all zero", MakeBmp(l, rows), F::A8R8G8B8, {A, B, B, A}});
    }
    {
        BmpLayout l;
        l.headerSize = 12;
        l.bpp = 24;
        std::vector<uint8_t> rows = {0xA0, 0xB0, 0xC0, 0x10, 0x20, 0x30, 0, 0,
                                     0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0, 0, 0};
        cases.push_back({"BMP OS/2 header, 24 bits", MakeBmp(l, rows), F::R8G8B8, {A, B, B, A}});
    }
    {
        TgaLayout l;
        // TGA rows have no padding, so these two take six bytes each.
        cases.push_back({"TGA 24 bits, rows from the bottom",
                         MakeTga(l, {0xA0, 0xB0, 0xC0, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0}),
                         F::R8G8B8, {A, B, B, A}});
    }
    {
        TgaLayout l;
        l.type = 10;
        l.bpp = 32;
        l.descriptor = 0x28;  // from the top, 8 alpha bits
        // A run of three pixels, then one raw pixel.
        cases.push_back({"TGA 32 bits, run-length, rows from the top",
                         MakeTga(l, {0x82, 0x10, 0x20, 0x30, 0x80, 0x00, 0xA0, 0xB0, 0xC0, 0x7F}), F::A8R8G8B8,
                         {0x80302010u, 0x80302010u, 0x80302010u, 0x7FC0B0A0u}});
    }
    {
        TgaLayout l;
        l.type = 1;
        l.bpp = 8;
        l.mapFirst = 1;
        l.mapBits = 24;
        l.map = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
        // The map starts at 1, so index 1 is A and 2 is B. Index 0 lies before the map and must
        // read as opaque black.
        cases.push_back({"TGA colour map from entry 1, index outside", MakeTga(l, {2, 0, 1, 2}), F::P8,
                         {A, B, B, 0xFF000000u}});
    }
    {
        TgaLayout l;
        l.type = 11;
        l.bpp = 8;
        l.descriptor = 0x30;  // from the top, right to left
        // 0x01 is two raw pixels, 0x00 then 0xFF. Stored from the right, they appear as white,
        // black. 0x81 repeats 0x80 across the lower row.
        cases.push_back({"TGA grey, run-length, right to left", MakeTga(l, {0x01, 0x00, 0xFF, 0x81, 0x80}), F::L8,
                         {0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFF808080u}});
    }
    {
        TgaLayout l;
        l.bpp = 16;
        l.descriptor = 0x21;  // from the top, one alpha bit
        // 0x001F has its alpha bit clear: alpha becomes 0 but the blue must survive.
        cases.push_back({"TGA 16 bits with an alpha bit",
                         MakeTga(l, {0x00, 0xFC, 0x1F, 0x00, 0xE0, 0x83, 0xFF, 0xFF}), F::A1R5G5B5,
                         {0xFFFF0000u, 0x000000FFu, 0xFF00FF00u, 0xFFFFFFFFu}});
    }
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ImageInfo info;
        std::string reason;
        // A failed load ends the whole test, since the pixels could not be read; a wrong pixel
        // lets the remaining cases run.
        ASSERT_TRUE(LoadImageFromMemory(c.file.data(), c.file.size(), image, &info, &reason)) << reason;
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, 2u);
        EXPECT_EQ(info.height, 2u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(PixelOf(image, i % 2, i / 2), c.pixels[i]) << std::hex << "pixel " << i;
        }
    }
}

// --- damaged files --------------------------------------------------------------------

// Big-endian 32-bit field (PNG).
void SetBe32(std::vector<uint8_t>& file, size_t at, uint32_t v)
{
    // Overwrites in place, highest byte first. The four bytes must already exist, so callers that
    // append resize first.
    for (int i = 0; i < 4; ++i) {
        file[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// A PNG chunk: length, type, data and its CRC.
void PutPngChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data alone, while the CRC covers type and data. Hence the CRC loop
    // starts four bytes after the chunk does.
    const size_t start = file.size();
    file.resize(start + 4);
    SetBe32(file, start, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start + 4; i < file.size(); ++i) {
        crc ^= file[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    const size_t at = file.size();
    file.resize(at + 4);
    SetBe32(file, at, ~crc);
}

// The offset of the first marker of a kind in a JPEG file.
size_t JpegMarker(const std::vector<uint8_t>& file, uint8_t marker)
{
    // Starts after the two-byte start-of-image marker, so a match is at 2 or later and 0 can mean
    // "not found".
    for (size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == marker) {
            return i;
        }
    }
    return 0;
}

TEST(ImageFiles, DamagedFilesAreRefusedWithoutAllocatingTheirClaims)
{
    const std::vector<uint8_t> rgb = Bytes(5).Take(16 * 16 * 3);
    const std::vector<uint8_t> png = Written(3, 16, 16, rgb, WritePng);
    const std::vector<uint8_t> jpeg = Written(3, 16, 16, rgb, WriteJpeg);
    const std::vector<uint8_t> tga = Written(3, 16, 16, rgb, WriteTga);
    const std::vector<uint8_t> bmp = Written(3, 16, 16, rgb, WriteBmp);
    struct DamagedCase {
        std::string name;
        std::vector<uint8_t> file;
        // Expected result of GetImageInfoFromMemory. The full load must fail in either case.
        bool headerSound;  // the header alone reads
    };
    std::vector<DamagedCase> cases;
    // Takes the file by value, so the intact png, jpeg, tga and bmp stay usable for later cases.
    auto add = [&cases](const char* name, std::vector<uint8_t> file, bool headerSound) {
        cases.push_back({name, std::move(file), headerSound});
    };

    {
        TgaLayout l;
        l.width = l.height = 16384;
        // The header claims 16384 * 16384 * 3 bytes, about 805 million, and nothing follows it.
        add("TGA header only, 16384 x 16384", MakeTga(l, {}), false);
    }
    {
        TgaLayout l;
        l.type = 10;
        l.width = l.height = 16384;
        // Each four bytes of 0xFF form a run of 128 pixels, so 300 bytes give 9600 of the
        // 268435456 claimed. Even the longest runs would need 8 MiB for that size.
        add("TGA run-length, far fewer packets than the size needs", MakeTga(l, std::vector<uint8_t>(300, 0xFF)),
            false);
    }
    add("TGA run-length, cut inside the pixels", std::vector<uint8_t>(tga.begin(), tga.end() - 40), true);
    {
        std::vector<uint8_t> f = tga;
        f[1] = 1;
        f[2] = 1;
        add("TGA colour-mapped without a map", f, false);
    }
    {
        BmpLayout l;
        l.bpp = 24;
        l.width = l.height = 16384;
        add("BMP header only, 16384 x 16384", MakeBmp(l, {}), false);
    }
    // Uncompressed data has a size known from the header, so one missing byte is to be refused
    // already when only the info is asked for.
    add("BMP cut inside the pixels", std::vector<uint8_t>(bmp.begin(), bmp.end() - 1), false);
    {
        BmpLayout l;
        l.colorsUsed = 100000;
        l.palette = {0};
        add("BMP palette larger than 256", MakeBmp(l, std::vector<uint8_t>(8)), false);
    }
    {
        BmpLayout l;
        l.compression = 1;  // run-length 8
        l.palette = {0, 0};
        l.colorsUsed = 2;
        add("BMP run-length compression", MakeBmp(l, std::vector<uint8_t>(8)), false);
    }
    {
        std::vector<uint8_t> f = png;
        // Width and height are at 16 and 20, after the 8-byte signature and the chunk's length and
        // type.
        SetBe32(f, 16, 16384);
        SetBe32(f, 20, 16384);
        f.resize(33);  // signature and header chunk: CRC wrong now
        add("PNG header chunk with a bad CRC", f, false);
    }
    {
        // Sound chunks of a 16384 x 16384 RGBA image, with an empty data chunk.
        std::vector<uint8_t> f(png.begin(), png.begin() + 8);
        // 0x4000 is 16384, followed by 8 bits per channel and colour type 6, RGBA. The CRC is
        // right, so the refusal has to come from the missing data; the pixels would take 1 GiB.
        PutPngChunk(f, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0});
        PutPngChunk(f, "IDAT", {});
        PutPngChunk(f, "IEND", {});
        add("PNG of 16384 x 16384 without its data", f, false);
    }
    add("PNG cut inside the image data", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), true);
    // The segment claims 19 bytes but stops after two of its 16 counts. Those two already add up
    // to 510.
    add("JPEG of 9 bytes, Huffman counts summing past 256", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xFF},
        false);
    add("JPEG cut inside the scan", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 200), true);
    const size_t frame = JpegMarker(jpeg, 0xC0);
    // Zero would send the edits below into the start of the file instead of the frame header.
    ASSERT_NE(frame, 0u);
    {
        std::vector<uint8_t> f = jpeg;
        // After the marker come two length bytes and one of precision, so height is at 5 and 6 and
        // width at 7 and 8, high byte first.
        f[frame + 5] = f[frame + 7] = 0x40;  // 16384 x 16384
        f[frame + 6] = f[frame + 8] = 0;
        add("JPEG frame of 16384 x 16384 over 16 x 16 of data", f, false);
    }
    {
        std::vector<uint8_t> f = jpeg;
        // Only the marker changes, from baseline to an arithmetic-coded frame; the segment after
        // it stays well formed.
        f[frame + 1] = 0xC9;
        add("JPEG arithmetic coding", f, false);
    }
    add("no known signature, nor a TGA header", {0x12, 0x34, 0x56, 0x78, 0x9A}, false);

    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        EXPECT_EQ(GetImageInfoFromMemory(c.file.data(), c.file.size(), info), c.headerSound);
        Image image;
        std::string reason;
        {
            AllocationWatch::Watch watch;
            EXPECT_FALSE(LoadImageFromMemory(c.file.data(), c.file.size(), image, &info, &reason));
            // Limits the largest single allocation to below 1 MiB. A decoded 16 x 16 image needs
            // 1024 bytes, while a buffer sized from a 16384 x 16384 claim would far exceed the
            // limit.
            EXPECT_LT(watch.Largest(), 1u << 20);
        }
        EXPECT_FALSE(reason.empty());
        ImageLoadOptions options;
        // The creating entry point must refuse the same files, here with default options.
        EXPECT_FALSE(CreateImageFromMemory(c.file.data(), c.file.size(), options, image, nullptr));
    }
}

}  // namespace
