// Writes the interface's art at build time:
//
//   vaskuiart font <font file> <pixel size> <out.sfnt> <out.dds>
//       rasterises the single-byte characters 32 to 255 (Latin-1) of a
//       scalable font through FreeType into an "SFNT" glyph table and its
//       texture (white, coverage in alpha);
//   vaskuiart sprites <out.dds>
//       draws the demo's sprite sheet: a panel, a button in three states, a
//       round icon, an arrow cursor, a drop-down arrow, a star and a plain
//       white block (their places are in Data/UI/Sprites.vaskvs.txt).
#include "../Common/DdsImage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vask::Tools::Image;
using Vask::Tools::PutU32;
using Vask::Tools::WriteDds;

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutF32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, bits);
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes)
{
    return Vask::Tools::WriteBytesFile(path, bytes);
}

int Font(const char* fontPath, int pixelSize, const char* sfntPath, const char* ddsPath)
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontPath, 0, &face) != 0) {
        std::fprintf(stderr, "vaskuiart: cannot open font %s\n", fontPath);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
    const int baseline = static_cast<int>(face->size->metrics.ascender >> 6);
    Image texture(256, 256);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'S', 'F', 'N', 'T'});
    const std::string family = face->family_name ? face->family_name : "";
    out.insert(out.end(), family.begin(), family.end());
    out.push_back(0);
    const std::string size = std::to_string(pixelSize) + "px";
    out.insert(out.end(), size.begin(), size.end());
    out.push_back(0);
    PutU32(out, static_cast<uint32_t>(lineHeight));
    PutU32(out, static_cast<uint32_t>(baseline));
    int penX = 1;
    int penY = 1;
    int rowHeight = 0;
    for (int code = 32; code < 256; ++code) {
        // 128 to 159 are control codes in Latin-1: empty glyphs.
        const bool printable = code < 128 || code >= 160;
        uint16_t w = 0, h = 0;
        int16_t left = 0, top = 0, advance = 0;
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        if (printable && FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER) == 0) {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            w = static_cast<uint16_t>(bitmap.width);
            h = static_cast<uint16_t>(bitmap.rows);
            left = static_cast<int16_t>(face->glyph->bitmap_left);
            top = static_cast<int16_t>(face->glyph->bitmap_top);
            advance = static_cast<int16_t>(face->glyph->advance.x >> 6);
            if (penX + w + 1 > texture.width) {
                penX = 1;
                penY += rowHeight + 1;
                rowHeight = 0;
            }
            if (penY + h + 1 > texture.height) {
                std::fprintf(stderr, "vaskuiart: glyphs of %d px do not fit a 256 x 256 texture\n", pixelSize);
                return 1;
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    texture.At(penX + x, penY + y) =
                        (static_cast<uint32_t>(bitmap.buffer[y * bitmap.pitch + x]) << 24) | 0x00FFFFFF;
            u0 = static_cast<float>(penX) / texture.width;
            v0 = static_cast<float>(penY) / texture.height;
            u1 = static_cast<float>(penX + w) / texture.width;
            v1 = static_cast<float>(penY + h) / texture.height;
            penX += w + 1;
            rowHeight = std::max<int>(rowHeight, h);
        }
        PutU16(out, w);
        PutU16(out, h);
        PutU16(out, static_cast<uint16_t>(left));
        PutU16(out, static_cast<uint16_t>(top));
        PutU16(out, static_cast<uint16_t>(advance));
        PutU16(out, 0);
        PutF32(out, u0);
        PutF32(out, v0);
        PutF32(out, u1);
        PutF32(out, v1);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!WriteFile(sfntPath, out) || !WriteDds(ddsPath, texture)) {
        std::fprintf(stderr, "vaskuiart: cannot write %s or %s\n", sfntPath, ddsPath);
        return 1;
    }
    return 0;
}

uint32_t Argb(int a, int r, int g, int b)
{
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
           static_cast<uint32_t>(b);
}

int Sprites(const char* ddsPath)
{
    Image image(128, 128);
    // Panel at (0, 0) 64 x 32: a vertical blue gradient with a light border.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool border = x == 0 || y == 0 || x == 63 || y == 31;
            image.At(x, y) = border ? Argb(255, 200, 220, 255) : Argb(230, 20, 40, 80 + y * 3);
        }
    // Button at (0, 32) 64 x 32: orange with a darker lower half.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            image.At(x, 32 + y) = y < 16 ? Argb(255, 255, 160, 40) : Argb(255, 200, 110, 20);
    // Round icon at (64, 0) 32 x 32: a green disc with soft edges.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float d = std::hypot(x - 15.5f, y - 15.5f);
            const float a = std::fmax(0.0f, std::fmin(1.0f, 15.0f - d));
            image.At(64 + x, y) = Argb(static_cast<int>(a * 255.0f), 40, 220, 90);
        }
    // Arrow cursor at (96, 0) 32 x 32: a white triangle with a black edge.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x <= y / 2 + 1 && x < 16; ++x) {
            const bool edge = x == 0 || x == y / 2 + 1 || y == 23;
            image.At(96 + x, y) = edge ? Argb(255, 0, 0, 0) : Argb(255, 255, 255, 255);
        }
    // White block at (64, 32) 16 x 16, for tinted fills.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.At(64 + x, 32 + y) = Argb(255, 255, 255, 255);
    // Button states at (0, 64) and (0, 96) 64 x 32: hot (light yellow) and
    // pushed (dark red).
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            image.At(x, 64 + y) = y < 16 ? Argb(255, 255, 230, 120) : Argb(255, 230, 200, 80);
            image.At(x, 96 + y) = Argb(255, 150, 40, 30);
        }
    // Drop-down arrow at (80, 32) 16 x 16: a dark triangle on light grey.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool arrow = y >= 5 && y <= 10 && std::abs(x - 8) <= 10 - y;
            image.At(80 + x, 32 + y) = arrow ? Argb(255, 30, 30, 30) : Argb(255, 210, 210, 210);
        }
    // Star at (96, 32) 16 x 16: a yellow diamond, for inline pictures.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (std::abs(x - 8) + std::abs(y - 8) <= 7)
                image.At(96 + x, 32 + y) = Argb(255, 255, 220, 0);
    if (!WriteDds(ddsPath, image)) {
        std::fprintf(stderr, "vaskuiart: cannot write %s\n", ddsPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "font") == 0)
        return Font(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    if (argc == 3 && std::strcmp(argv[1], "sprites") == 0)
        return Sprites(argv[2]);
    std::fprintf(stderr,
                 "usage: vaskuiart font <font file> <pixel size> <out.sfnt> <out.dds>\n"
                 "       vaskuiart sprites <out.dds>\n");
    return 2;
}
