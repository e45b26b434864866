// Writes the interface's art at build time:
//
//   vaskuiart font <font file> <pixel size> <out.sfnt> <out.dds>
//       rasterises the single-byte characters 32 to 255 (Latin-1) of a
//       scalable font through FreeType into an "SFNT" glyph table and its
//       texture (white, coverage in alpha);
//   vaskuiart sprites <out.dds>
//       draws the demo's sprite sheet: a panel, a button in three states, a
//       round icon, an arrow cursor, a drop-down arrow, a star and a plain
//       white block (their places are in Data/UI/Sprites.vaskvs.txt);
//   vaskuiart hud <folder>
//       draws the head-up display's art into the folder: the HUD sheet
//       (Hud.dds: weapon panel, health, detection icons, choice list, action
//       slot and icons, dynamite, window skin, map marks; places in
//       Data/UI/Hud.vaskvs.txt), the weapon icons (HudWeapons.dds), the
//       speedometer (hud_speedm.dds), the cursor, the crosshairs
//       (pricel*.dds) and the screen effects' textures (noise.tga,
//       noise_sm.tga, lines.tga, oldnoise.tga), the equipment screen's
//       item pictures and buttons (Equip.dds; places in
//       Data/UI/Equip.vaskvs.txt),
//       its background (gamemenu_back04.dds), the map's frame
//       (map_frame.dds) and the demo level's plan (map_demo.dds).
#include "../Common/DdsImage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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
    // The larger sizes need a larger sheet for their 224 glyphs.
    const int sheet = pixelSize > 20 ? 512 : 256;
    Image texture(sheet, sheet);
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
                std::fprintf(stderr, "vaskuiart: glyphs of %d px do not fit a %d x %d texture\n", pixelSize, sheet,
                             sheet);
                return 1;
            }
            // The coverage raised towards full (a power below one) so that the
            // thin strokes of the small sizes read as the colour they are
            // drawn in, not as a faint grey of it over a bright view.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float coverage = static_cast<float>(bitmap.buffer[y * bitmap.pitch + x]) / 255.0f;
                    const auto alpha = static_cast<uint32_t>(std::lround(std::pow(coverage, 0.6f) * 255.0f));
                    texture.At(penX + x, penY + y) = (alpha << 24) | 0x00FFFFFF;
                }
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

// An uncompressed 32-bit TGA, rows top-down.
bool WriteTga(const std::string& path, const Image& image)
{
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutU16(out, static_cast<uint16_t>(image.width));
    PutU16(out, static_cast<uint16_t>(image.height));
    out.push_back(32);
    out.push_back(0x28);  // 8 alpha bits, top-left origin
    for (uint32_t pixel : image.pixels)
        PutU32(out, pixel);
    return WriteFile(path.c_str(), out);
}

void FillBox(Image& image, int x, int y, int w, int h, uint32_t colour)
{
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            image.At(i, j) = colour;
}

// A box with a border of one pixel.
void FramedBox(Image& image, int x, int y, int w, int h, uint32_t fill, uint32_t border)
{
    FillBox(image, x, y, w, h, border);
    FillBox(image, x + 1, y + 1, w - 2, h - 2, fill);
}

void Disc(Image& image, int x, int y, int size, uint32_t colour)
{
    const float c = (size - 1) * 0.5f;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const float a = std::fmax(0.0f, std::fmin(1.0f, c + 0.5f - std::hypot(i - c, j - c)));
            if (a > 0.0f)
                image.At(x + i, y + j) = (static_cast<uint32_t>(a * 255.0f) << 24) | (colour & 0xFFFFFF);
        }
}

struct Noise {
    uint32_t state = 12345;
    int Next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

// Grey noise around a light level, for the multiplying screen effects.
Image NoiseTexture(int base, int spread, uint32_t seed)
{
    Image image(256, 256);
    Noise noise{seed};
    for (uint32_t& pixel : image.pixels) {
        const int v = std::min(255, base + noise.Next() % spread);
        pixel = Argb(255, v, v, v);
    }
    return image;
}

Image Crosshair(uint32_t colour, bool cross)
{
    Image image(32, 32);
    for (int i = 4; i < 28; ++i) {
        if (i >= 13 && i <= 18)
            continue;
        image.At(i, 15) = image.At(i, 16) = colour;
        image.At(15, i) = image.At(16, i) = colour;
    }
    if (cross)
        for (int i = 6; i < 26; ++i)
            image.At(i, i) = image.At(31 - i, i) = colour;
    return image;
}

// A ring: the disc less its middle.
void Ring(Image& image, int x, int y, int size, int width, uint32_t colour)
{
    const float c = (size - 1) * 0.5f;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const float d = std::hypot(i - c, j - c);
            if (d <= c + 0.5f && d >= c + 0.5f - width)
                image.At(x + i, y + j) = colour;
        }
}

// The action list's icons, 32 x 32 from (0, 296), eight a row, in the
// order of the player control's uses: the door opened, the door shut, the
// lock picked, the key hole, the vehicle, the pickup, the search, the
// clothes, the quiet kill, the body lifted, put down and hidden.
void ActionIcons(Image& sheet)
{
    const uint32_t wood = Argb(255, 170, 110, 50), dark = Argb(255, 40, 30, 20), light = Argb(255, 235, 235, 235);
    const uint32_t steel = Argb(255, 190, 195, 205), red = Argb(255, 220, 40, 30);
    const auto at = [](int index, int& x, int& y) {
        x = (index % 8) * 32;
        y = 296 + (index / 8) * 32;
    };
    int x, y;
    // The door opened: the frame, the leaf swung aside.
    at(0, x, y);
    FramedBox(sheet, x + 8, y + 3, 16, 26, Argb(0, 0, 0, 0), light);
    FillBox(sheet, x + 9, y + 4, 14, 24, Argb(255, 20, 20, 20));
    FillBox(sheet, x + 20, y + 5, 6, 24, wood);
    // The door shut: the leaf in its frame, the handle on it.
    at(1, x, y);
    FramedBox(sheet, x + 8, y + 3, 16, 26, wood, light);
    FillBox(sheet, x + 19, y + 15, 3, 3, light);
    // The lock picked: a padlock, the pick across it.
    at(2, x, y);
    Ring(sheet, x + 9, y + 3, 14, 3, steel);
    FillBox(sheet, x + 7, y + 13, 18, 15, Argb(255, 200, 160, 50));
    FillBox(sheet, x + 15, y + 17, 2, 6, dark);
    FillBox(sheet, x + 3, y + 19, 26, 2, light);
    // The key hole: its shape in a light plate.
    at(3, x, y);
    FramedBox(sheet, x + 8, y + 2, 16, 28, light, dark);
    Disc(sheet, x + 12, y + 7, 8, dark);
    FillBox(sheet, x + 14, y + 13, 4, 11, dark);
    // The vehicle: a body on two wheels.
    at(4, x, y);
    FillBox(sheet, x + 2, y + 14, 28, 8, Argb(255, 90, 120, 70));
    FillBox(sheet, x + 8, y + 8, 14, 7, Argb(255, 90, 120, 70));
    Disc(sheet, x + 4, y + 19, 9, dark);
    Disc(sheet, x + 19, y + 19, 9, dark);
    // The pickup: a box, an arrow up out of it.
    at(5, x, y);
    FramedBox(sheet, x + 6, y + 18, 20, 12, wood, dark);
    FillBox(sheet, x + 14, y + 4, 4, 14, light);
    for (int r = 0; r < 5; ++r)
        FillBox(sheet, x + 16 - r - 2, y + 3 + r, 2 * r + 4, 1, light);
    // The search: a lens on its handle.
    at(6, x, y);
    Ring(sheet, x + 3, y + 3, 18, 3, light);
    for (int d = 0; d < 10; ++d)
        FillBox(sheet, x + 18 + d, y + 18 + d, 3, 3, wood);
    // The clothes: a jacket.
    at(7, x, y);
    FillBox(sheet, x + 10, y + 6, 12, 22, Argb(255, 110, 120, 90));
    FillBox(sheet, x + 3, y + 6, 26, 6, Argb(255, 110, 120, 90));
    FillBox(sheet, x + 3, y + 12, 5, 10, Argb(255, 110, 120, 90));
    FillBox(sheet, x + 24, y + 12, 5, 10, Argb(255, 110, 120, 90));
    FillBox(sheet, x + 15, y + 6, 2, 22, dark);
    // The quiet kill: a knife, its blade red.
    at(8, x, y);
    for (int d = 0; d < 16; ++d)
        FillBox(sheet, x + 4 + d, y + 4 + d, 4, 3, d < 3 ? red : steel);
    for (int d = 0; d < 8; ++d)
        FillBox(sheet, x + 20 + d, y + 20 + d, 4, 4, dark);
    // A body lying at the bottom: its head and its length.
    const uint32_t cloth = Argb(255, 110, 120, 90), skin = Argb(255, 225, 185, 150);
    const auto body = [&](int bx, int by) {
        Disc(sheet, bx, by, 6, skin);
        FillBox(sheet, bx + 6, by + 1, 20, 5, cloth);
    };
    // The body lifted: an arrow up over it.
    at(9, x, y);
    body(x + 1, y + 24);
    FillBox(sheet, x + 14, y + 8, 4, 13, light);
    for (int r = 0; r < 5; ++r)
        FillBox(sheet, x + 16 - r - 2, y + 3 + r, 2 * r + 4, 1, light);
    // The body put down: an arrow down onto it.
    at(10, x, y);
    body(x + 1, y + 24);
    FillBox(sheet, x + 14, y + 2, 4, 13, light);
    for (int r = 0; r < 5; ++r)
        FillBox(sheet, x + 16 - r - 2, y + 19 - r, 2 * r + 4, 1, light);
    // The body hidden: laid in the vehicle's open back.
    at(11, x, y);
    FillBox(sheet, x + 2, y + 14, 28, 10, Argb(255, 90, 120, 70));
    Disc(sheet, x + 4, y + 21, 9, dark);
    Disc(sheet, x + 19, y + 21, 9, dark);
    body(x + 3, y + 8);
}


// Item pictures, drawn as silhouettes in a few flat colours on a clear
// ground and outlined in dark: shapes are filled where a pixel's middle lies
// inside them, so that the pictures stay crisp at the sizes the inventory
// and equipment screens draw them.
class ItemPicture {
public:
    ItemPicture(int w, int h) : m_Image(w, h) {}

    void Rect(float x0, float y0, float x1, float y1, uint32_t colour)
    {
        Fill(colour, [&](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    }
    void Ellipse(float cx, float cy, float rx, float ry, uint32_t colour)
    {
        Fill(colour, [&](float x, float y) {
            const float dx = (x - cx) / rx, dy = (y - cy) / ry;
            return dx * dx + dy * dy <= 1.0f;
        });
    }
    // A stroke of the width between two points, its ends rounded.
    void Line(float x0, float y0, float x1, float y1, float width, uint32_t colour)
    {
        const float ex = x1 - x0, ey = y1 - y0;
        const float length2 = ex * ex + ey * ey;
        Fill(colour, [&](float x, float y) {
            const float t = length2 > 0.0f ? std::clamp(((x - x0) * ex + (y - y0) * ey) / length2, 0.0f, 1.0f) : 0.0f;
            const float dx = x - x0 - t * ex, dy = y - y0 - t * ey;
            return dx * dx + dy * dy <= width * width * 0.25f;
        });
    }
    // A polygon of corners x0 y0 x1 y1 ..., filled by the even-odd rule.
    void Polygon(std::initializer_list<float> corners, uint32_t colour)
    {
        const std::vector<float> c(corners);
        const size_t n = c.size() / 2;
        Fill(colour, [&](float x, float y) {
            bool inside = false;
            for (size_t i = 0, j = n - 1; i < n; j = i++) {
                const float xi = c[2 * i], yi = c[2 * i + 1], xj = c[2 * j], yj = c[2 * j + 1];
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                    inside = !inside;
            }
            return inside;
        });
    }
    // A dark edge round everything drawn: every clear pixel beside a drawn
    // one.
    void Outline(uint32_t colour)
    {
        Image out = m_Image;
        for (int y = 0; y < m_Image.height; ++y)
            for (int x = 0; x < m_Image.width; ++x) {
                if (m_Image.At(x, y) >> 24)
                    continue;
                bool beside = false;
                for (int dy = -1; dy <= 1 && !beside; ++dy)
                    for (int dx = -1; dx <= 1 && !beside; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        beside = nx >= 0 && ny >= 0 && nx < m_Image.width && ny < m_Image.height &&
                                 (m_Image.At(nx, ny) >> 24) != 0;
                    }
                if (beside)
                    out.At(x, y) = colour;
            }
        m_Image = out;
    }
    void CopyTo(Image& sheet, int x, int y) const
    {
        for (int j = 0; j < m_Image.height; ++j)
            for (int i = 0; i < m_Image.width; ++i)
                sheet.At(x + i, y + j) = m_Image.pixels[static_cast<size_t>(j) * m_Image.width + i];
    }

private:
    template <class Inside>
    void Fill(uint32_t colour, Inside&& inside)
    {
        for (int y = 0; y < m_Image.height; ++y)
            for (int x = 0; x < m_Image.width; ++x)
                if (inside(x + 0.5f, y + 0.5f))
                    m_Image.At(x, y) = colour;
    }

    Image m_Image;
};

// The colours of the item pictures.
struct ItemColours {
    uint32_t gun = Argb(255, 58, 62, 70);
    uint32_t gunLight = Argb(255, 110, 116, 126);
    uint32_t wood = Argb(255, 150, 92, 44);
    uint32_t woodLight = Argb(255, 190, 128, 70);
    uint32_t steel = Argb(255, 200, 206, 214);
    uint32_t steelDark = Argb(255, 130, 136, 146);
    uint32_t black = Argb(255, 30, 30, 32);
    uint32_t olive = Argb(255, 96, 112, 58);
    uint32_t oliveDark = Argb(255, 62, 74, 36);
    uint32_t red = Argb(255, 200, 40, 30);
    uint32_t redDark = Argb(255, 140, 24, 18);
    uint32_t canvas = Argb(255, 150, 140, 92);
    uint32_t canvasDark = Argb(255, 112, 104, 66);
    uint32_t leather = Argb(255, 110, 70, 36);
    uint32_t white = Argb(255, 236, 232, 222);
    uint32_t brass = Argb(255, 214, 170, 70);
    uint32_t brassDark = Argb(255, 160, 120, 40);
    uint32_t grey = Argb(255, 112, 120, 100);
    uint32_t greyDark = Argb(255, 78, 84, 70);
    uint32_t spark = Argb(255, 255, 220, 90);
    uint32_t edge = Argb(230, 16, 16, 16);
};

// The items' pictures, 32 x 32 each, by the sprite names of Equip.vaskvs.
void DrawItemPicture(const std::string& name, ItemPicture& p)
{
    const ItemColours c;
    if (name == "knife") {
        // Point at the top right, the grip at the bottom left.
        p.Polygon({27, 3, 29, 5, 15, 19, 11, 16}, c.steel);
        p.Line(26, 5, 14, 17, 1, c.steelDark);
        p.Line(9, 15, 16, 22, 3, c.steelDark);
        p.Line(12, 19, 5, 26, 5, c.leather);
        p.Ellipse(4.5f, 27.5f, 2.5f, 2.5f, c.steelDark);
    } else if (name == "grenade") {
        p.Ellipse(15, 19, 9, 10.5f, c.olive);
        for (float y : {13.0f, 17.0f, 21.0f, 25.0f})
            p.Line(8, y, 22, y, 1, c.oliveDark);
        p.Line(15, 9, 15, 19, 1, c.oliveDark);
        p.Rect(12, 4, 18, 9, c.steelDark);
        p.Polygon({18, 5, 22, 5, 25, 18, 23, 19}, c.steel);
        p.Ellipse(9, 5, 3.5f, 3.5f, c.steel);
        p.Ellipse(9, 5, 2, 2, Argb(0, 0, 0, 0));
    } else if (name == "rifle") {
        // Barrel to the left, the butt to the right.
        p.Rect(1, 12, 14, 14, c.gun);
        p.Polygon({10, 14, 19, 14, 19, 17, 10, 17}, c.wood);
        p.Rect(17, 11, 23, 15, c.gun);
        p.Line(20, 11, 21, 8, 1.5f, c.steelDark);
        p.Ellipse(21.5f, 7.5f, 1.5f, 1.5f, c.steel);
        p.Polygon({19, 14, 23, 14, 31, 15, 31, 21, 27, 21, 22, 17, 19, 17}, c.wood);
        p.Line(19, 15, 29, 16, 1, c.woodLight);
        p.Rect(18, 17, 21, 19, c.gun);
    } else if (name == "machinegun" || name == "Machine gun") {
        p.Rect(1, 10, 6, 12, c.gun);
        p.Rect(5, 8, 14, 13, c.gunLight);
        for (float x : {7.0f, 10.0f, 13.0f})
            p.Rect(x, 10, x + 1, 11, c.black);
        p.Rect(13, 8, 21, 14, c.gun);
        p.Ellipse(15, 19, 5, 5.5f, c.black);
        p.Ellipse(15, 19, 2, 2.2f, c.gunLight);
        p.Polygon({20, 9, 24, 9, 31, 12, 31, 19, 27, 19, 22, 14, 20, 14}, c.wood);
        p.Line(22, 11, 29, 13, 1, c.woodLight);
    } else if (name == "dynamite") {
        for (float y : {10.0f, 15.0f, 20.0f})
            p.Rect(4, y, 25, y + 5, c.red);
        for (float y : {14.0f, 19.0f})
            p.Rect(4, y, 25, y + 1, c.redDark);
        p.Rect(10, 10, 13, 25, c.black);
        p.Rect(18, 10, 21, 25, c.black);
        p.Line(25, 17, 28, 12, 1.5f, c.black);
        p.Line(28, 12, 26, 6, 1.5f, c.black);
        p.Ellipse(26, 4.5f, 2.5f, 2.5f, c.spark);
    } else if (name == "medikit") {
        p.Rect(5, 7, 27, 26, c.white);
        p.Rect(5, 7, 27, 9, Argb(255, 200, 196, 186));
        p.Rect(14, 10, 18, 24, c.red);
        p.Rect(9, 15, 23, 19, c.red);
    } else if (name == "lockpick") {
        p.Line(4, 28, 12, 20, 5, c.black);
        p.Line(12, 20, 27, 5, 2, c.steel);
        p.Line(27, 5, 29, 8, 2, c.steel);
        p.Line(8, 26, 26, 12, 1.5f, c.steelDark);
        p.Line(26, 12, 28, 14, 1.5f, c.steelDark);
    } else if (name == "backpack") {
        p.Rect(7, 9, 25, 29, c.canvas);
        p.Polygon({6, 9, 26, 9, 25, 18, 7, 18}, c.canvasDark);
        p.Ellipse(16, 9, 10, 4, c.canvasDark);
        p.Rect(10, 12, 13, 22, c.leather);
        p.Rect(19, 12, 22, 22, c.leather);
        p.Rect(10, 19, 13, 21, c.brass);
        p.Rect(19, 19, 22, 21, c.brass);
        p.Rect(3, 17, 7, 27, c.canvasDark);
        p.Rect(25, 17, 29, 27, c.canvasDark);
        p.Line(12, 4, 20, 4, 2, c.leather);
    } else if (name == "mag_pistol") {
        p.Polygon({12, 6, 19, 6, 21, 27, 14, 27}, c.gun);
        p.Rect(13, 27, 23, 29, c.black);
        p.Line(14, 9, 16, 24, 1, c.gunLight);
        p.Ellipse(15.5f, 5, 3, 2, c.brass);
    } else if (name == "mag_rifle") {
        for (float x : {6.0f, 10.0f, 14.0f, 18.0f, 22.0f}) {
            p.Rect(x, 10, x + 3, 25, c.brass);
            p.Polygon({x, 10, x + 3, 10, x + 1.5f, 4}, c.brassDark);
        }
        p.Rect(5, 24, 26, 27, c.steelDark);
    } else if (name == "mag_drum") {
        p.Ellipse(16, 19, 11, 10, c.black);
        p.Ellipse(16, 19, 8, 7, c.gun);
        p.Ellipse(16, 19, 3, 3, c.gunLight);
        p.Rect(13, 3, 19, 10, c.gun);
    } else if (name == "uniform") {
        p.Polygon({9, 5, 13, 4, 16, 8, 19, 4, 23, 5, 29, 10, 27, 16, 24, 14, 24, 28, 8, 28, 8, 14, 5, 16, 3, 10},
                  c.grey);
        p.Polygon({13, 4, 16, 8, 19, 4, 19, 7, 16, 11, 13, 7}, c.greyDark);
        p.Line(16, 11, 16, 28, 1, c.greyDark);
        for (float y : {14.0f, 19.0f, 24.0f})
            p.Rect(17, y, 19, y + 2, c.steel);
        p.Rect(8, 20, 24, 22, c.black);
    } else if (name == "pistol") {
        p.Rect(4, 8, 27, 13, c.gun);
        p.Line(5, 9, 26, 9, 1, c.gunLight);
        p.Polygon({17, 13, 25, 13, 28, 27, 20, 27}, c.black);
        p.Rect(2, 9, 5, 12, c.gun);
        p.Line(13, 13, 13, 18, 1.5f, c.gun);
        p.Line(13, 18, 19, 18, 1.5f, c.gun);
    } else if (name == "camera") {
        p.Rect(4, 10, 28, 25, c.black);
        p.Rect(8, 6, 15, 10, c.black);
        p.Rect(22, 7, 25, 10, c.steelDark);
        p.Ellipse(17, 17.5f, 6, 6, c.steel);
        p.Ellipse(17, 17.5f, 3.5f, 3.5f, c.gun);
        p.Ellipse(16, 16.5f, 1.2f, 1.2f, c.white);
    } else if (name == "mine") {
        p.Ellipse(16, 20, 13, 6, c.greyDark);
        p.Rect(3, 14, 29, 20, c.greyDark);
        p.Ellipse(16, 14, 13, 6, c.grey);
        p.Ellipse(16, 13, 4, 2, c.black);
        p.Rect(12, 9, 20, 13, c.black);
        p.Ellipse(16, 9, 4, 2, c.steelDark);
    }
    p.Outline(c.edge);
}

int Hud(const char* folder)
{
    const std::string dir = std::string(folder) + "/";
    const uint32_t white = Argb(255, 255, 255, 255);
    const uint32_t dark = Argb(255, 40, 40, 40);
    Image sheet(256, 512);
    // Weapon panel (0, 0) 192 x 180: clear above row 113, where the choice
    // list rises; below it light grey with a dark frame, the name box at
    // 115, the icon box at 130 and the ammunition box at 160. Slid down by
    // its 77 pixels (nothing in the hands) the grey part leaves the screen
    // whole: it stands 10 pixels above the bottom edge and is 67 high.
    FramedBox(sheet, 0, 113, 192, 67, Argb(255, 200, 200, 200), dark);
    FramedBox(sheet, 3, 113, 180, 14, Argb(255, 225, 225, 225), Argb(255, 120, 120, 120));
    FramedBox(sheet, 115, 158, 70, 20, Argb(255, 235, 235, 235), Argb(255, 120, 120, 120));
    // Health frame (192, 0) 16 x 64: a dark tube the bar fills.
    FramedBox(sheet, 192, 0, 16, 64, Argb(255, 90, 90, 90), dark);
    // Eye (208, 0) 32 x 16: a white eye with a black pupil.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const float ex = (x - 15.5f) / 15.0f, ey = (y - 7.5f) / 7.0f;
            if (ex * ex + ey * ey <= 1.0f)
                sheet.At(208 + x, y) = std::hypot(x - 15.5f, y - 7.5f) < 4.0f ? Argb(255, 0, 0, 0) : white;
        }
    // Action progress (240, 0), icons and marks: 16 x 16 discs.
    Disc(sheet, 240, 0, 16, Argb(255, 255, 255, 255));
    const int icons[][2] = {{208, 16}, {224, 16}, {240, 16}, {208, 32}, {224, 32}, {240, 32}, {208, 48}, {224, 48}};
    const uint32_t iconColours[] = {Argb(255, 230, 200, 40), Argb(255, 60, 160, 230), Argb(255, 200, 200, 200),
                                    Argb(255, 160, 100, 60), Argb(255, 230, 120, 30), Argb(255, 255, 60, 20),
                                    Argb(255, 220, 20, 20),  Argb(255, 240, 240, 240)};
    for (int i = 0; i < 8; ++i)
        Disc(sheet, icons[i][0], icons[i][1], 16, iconColours[i]);
    const int marks[][2] = {{240, 48}, {192, 64}, {208, 64}, {224, 64}, {240, 64}, {192, 80}};
    for (const auto& mark : marks)
        Disc(sheet, mark[0], mark[1], 16, white);
    // Window skin: a light tile, corners and borders in white.
    FillBox(sheet, 208, 80, 16, 16, Argb(255, 255, 255, 255));
    FillBox(sheet, 224, 80, 16, 16, white);
    FillBox(sheet, 240, 80, 16, 4, white);
    FillBox(sheet, 240, 84, 4, 16, white);
    // Action slot (0, 184) 64 x 40 and dynamite (64, 184) 64 x 48.
    FramedBox(sheet, 0, 184, 64, 40, Argb(160, 30, 30, 30), white);
    FramedBox(sheet, 64, 184, 64, 48, Argb(255, 150, 30, 20), dark);
    FillBox(sheet, 64 + 3, 184 + 42, 61, 3, Argb(255, 240, 220, 200));
    // Choice list: head (0, 240) 206 x 24, body (0, 264) and foot (0, 278)
    // 200 x 14, light with dark edges.
    FramedBox(sheet, 0, 240, 206, 24, Argb(230, 180, 175, 165), dark);
    FillBox(sheet, 0, 264, 200, 14, Argb(230, 210, 205, 195));
    FillBox(sheet, 0, 264, 1, 14, dark);
    FillBox(sheet, 199, 264, 1, 14, dark);
    FramedBox(sheet, 0, 278, 200, 14, Argb(230, 210, 205, 195), dark);
    ActionIcons(sheet);

    // The weapon panel's pistol (96 x 32): the item picture in its middle.
    Image weapons(128, 64);
    {
        ItemPicture pistol(32, 32);
        DrawItemPicture("pistol", pistol);
        pistol.CopyTo(weapons, 32, 0);
    }

    Image speedometer(256, 256);
    Disc(speedometer, 0, 0, 200, Argb(255, 30, 30, 30));
    Disc(speedometer, 200, 0, 40, Argb(255, 90, 90, 90));
    FillBox(speedometer, 242, 0, 4, 64, Argb(255, 240, 40, 20));
    FillBox(speedometer, 249, 0, 3, 32, Argb(255, 240, 240, 240));
    for (int d = 0; d < 10; ++d) {
        FramedBox(speedometer, 200, 64 + 15 * d, 12, 15, Argb(255, 20, 20, 20), Argb(255, 200, 200, 200));
        FramedBox(speedometer, 212, 64 + 15 * d, 12, 15, Argb(255, 120, 10, 10), Argb(255, 200, 200, 200));
    }
    FillBox(speedometer, 0, 200, 70, 20, Argb(60, 200, 220, 255));

    Image cursor(32, 32);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x <= y / 2 + 1 && x < 16; ++x)
            cursor.At(x, y) = (x == 0 || x == y / 2 + 1 || y == 23) ? Argb(255, 0, 0, 0) : white;

    // The old film's scratch: one thin, light line (the screen effect
    // multiplies the frame by it, twelve times across the screen).
    Image lines(256, 256);
    for (uint32_t& pixel : lines.pixels)
        pixel = white;
    for (int y = 0; y < 256; ++y)
        lines.At(37, y) = Argb(255, 215, 215, 215);

    // The main menu's layers multiply the menu level's view: a cool tint
    // that darkens towards the edges, a darker column on the left, the
    // highlight bar (added) and the scrolling strips' light bands.
    Image menuBack(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            const float d = std::hypot((x - 64) / 64.0f, (y - 48) / 48.0f);
            const int v = static_cast<int>(std::fmax(0.35f, 1.0f - 0.45f * d * d) * 255.0f);
            menuBack.At(x, y) = Argb(255, v * 200 / 255, v * 215 / 255, v);
        }
    Image menuColumn(64, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 64; ++x) {
            const int v = 150 + (x * 100) / 63 + ((y / 8) % 2) * 5;
            menuColumn.At(x, y) = Argb(255, std::min(255, v), std::min(255, v), std::min(255, v));
        }
    Image menuBar(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            menuBar.At(x, y) = Argb(255 - std::abs(y * 2 - 15) * 12, 255, 170, 60);
    Image strips(64, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            strips.At(x, y) = Argb(255, 230 + (y % 32 < 4 ? 25 : 0), 235 + (y % 32 < 4 ? 20 : 0), 245);

    // The equipment screen's sheet (256 x 128): item pictures of 32 x 32 in
    // the first two rows and the fourth, the map buttons of 16 x 16 and the
    // pictures of the empty weapon slots (64 x 32) in the third.
    Image equip(256, 128);
    const char* const itemPictures[15] = {"knife",      "grenade",   "rifle",    "machinegun", "dynamite",
                                          "medikit",    "lockpick",  "backpack", "mag_pistol", "mag_rifle",
                                          "mag_drum",   "uniform",   "pistol",   "camera",     "mine"};
    for (int i = 0; i < 15; ++i) {
        const int cell = i < 12 ? i : 24 + (i - 12);
        ItemPicture picture(32, 32);
        DrawItemPicture(itemPictures[i], picture);
        picture.CopyTo(equip, (cell % 8) * 32, (cell / 8) * 32);
    }
    const int buttons[4][2] = {{128, 32}, {144, 32}, {160, 32}, {176, 32}};
    for (const auto& button : buttons) {
        FramedBox(equip, button[0], button[1], 16, 16, Argb(255, 230, 225, 210), dark);
        FillBox(equip, button[0] + 4, button[1] + 7, 8, 2, dark);
    }
    FillBox(equip, 128 + 7, 32 + 4, 2, 8, dark);                        // plus
    FillBox(equip, 160 + 7, 32 + 3, 2, 5, dark);                        // up
    FillBox(equip, 176 + 7, 32 + 8, 2, 5, dark);                        // down
    for (int i = 0; i < 3; ++i)
        FramedBox(equip, i * 64, 64, 64, 32, Argb(90, 40, 40, 40), Argb(255, 150, 150, 150));
    Image equipBack(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            equipBack.At(x, y) = Argb(255, 235 - y / 4, 225 - y / 4, 200 - y / 4);
    // The map's frame: a dark edge round a light sheet; the demo's plan: the
    // house in the middle of its yard, the fence round it.
    Image mapFrame(64, 64);
    FramedBox(mapFrame, 0, 0, 64, 64, Argb(255, 225, 215, 190), Argb(255, 60, 50, 40));
    FramedBox(mapFrame, 4, 4, 56, 56, Argb(255, 225, 215, 190), Argb(255, 120, 100, 80));
    Image plan(256, 256);
    for (uint32_t& pixel : plan.pixels)
        pixel = Argb(255, 200, 205, 170);
    FramedBox(plan, 16, 16, 224, 224, Argb(255, 190, 200, 160), Argb(255, 90, 80, 60));
    FramedBox(plan, 88, 88, 80, 80, Argb(255, 150, 140, 130), Argb(255, 40, 40, 40));
    FillBox(plan, 128, 88, 2, 80, Argb(255, 40, 40, 40));

    // Lock picking (512 x 512): the pick at each of its 18 positions and the
    // mark on the lock at each (64 x 64 tiles, eight a row, the picks
    // first), the lock cylinder (128 x 128 at (0, 320)) and a pin (32 x 32
    // at (128, 320)). Position p lies p x 20 degrees round from the top.
    Image lockPick(512, 512);
    for (int p = 0; p < 36; ++p) {
        const int x0 = (p % 8) * 64, y0 = (p / 8) * 64;
        const float angle = static_cast<float>(p % 18) * 20.0f * 3.14159265f / 180.0f;
        const float dx = std::sin(angle), dy = -std::cos(angle);
        if (p < 18) {
            // The pick: a steel shaft from the middle out along the angle,
            // its tip bent.
            for (int r = 4; r < 30; ++r)
                FillBox(lockPick, x0 + 32 + static_cast<int>(dx * r) - 1, y0 + 32 + static_cast<int>(dy * r) - 1, 3,
                        3, Argb(255, 190, 195, 205));
            FillBox(lockPick, x0 + 32 + static_cast<int>(dx * 29) - 2, y0 + 32 + static_cast<int>(dy * 29) - 2, 5, 5,
                    Argb(255, 230, 235, 245));
        } else {
            // The mark: a red notch on the lock's ring.
            Disc(lockPick, x0 + 32 + static_cast<int>(dx * 26) - 5, y0 + 32 + static_cast<int>(dy * 26) - 5, 10,
                 Argb(255, 220, 30, 20));
        }
    }
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float d = std::hypot(x - 63.5f, y - 63.5f);
            if (d < 62.0f)
                lockPick.At(x, 320 + y) = d > 56.0f ? Argb(255, 90, 70, 30)
                                          : (std::abs(x - 64) < 4 && y < 64) ? Argb(255, 40, 30, 20)
                                                                             : Argb(255, 200, 160, 70);
        }
    FramedBox(lockPick, 128 + 12, 320, 8, 32, Argb(255, 170, 170, 180), Argb(255, 60, 60, 70));

    // The credits' flare (128 x 128): a white glow fading from its middle.
    Image flare(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float d = std::hypot(x - 63.5f, y - 63.5f) / 64.0f;
            const float a = d >= 1.0f ? 0.0f : (1.0f - d) * (1.0f - d);
            flare.At(x, y) = Argb(static_cast<int>(a * 255.0f), 255, 255, 255);
        }

    const bool written =
        WriteDds((dir + "credits_02.dds").c_str(), flare) && WriteDds((dir + "LockPick.dds").c_str(), lockPick) && WriteDds((dir + "Equip.dds").c_str(), equip) && WriteDds((dir + "gamemenu_back04.dds").c_str(), equipBack) &&
        WriteDds((dir + "map_frame.dds").c_str(), mapFrame) && WriteDds((dir + "map_demo.dds").c_str(), plan) &&
        WriteDds((dir + "gamemenu_back01.dds").c_str(), menuBack) &&
        WriteDds((dir + "gamemenu_back02.dds").c_str(), menuColumn) &&
        WriteDds((dir + "gamemenu_back03.dds").c_str(), menuBar) &&
        WriteDds((dir + "credits_01.dds").c_str(), strips) &&
        WriteDds((dir + "Hud.dds").c_str(), sheet) && WriteDds((dir + "HudWeapons.dds").c_str(), weapons) &&
        WriteDds((dir + "hud_speedm.dds").c_str(), speedometer) && WriteDds((dir + "Cursor.dds").c_str(), cursor) &&
        WriteDds((dir + "pricel.dds").c_str(), Crosshair(white, false)) &&
        WriteDds((dir + "pricel_2.dds").c_str(), Crosshair(white, true)) &&
        WriteDds((dir + "pricel_3.dds").c_str(), Crosshair(Argb(255, 120, 255, 120), false)) &&
        WriteDds((dir + "pricel_4.dds").c_str(), Crosshair(Argb(255, 255, 255, 120), false)) &&
        WriteDds((dir + "pricel_bad.dds").c_str(), Crosshair(Argb(255, 255, 80, 40), true)) &&
        // The film's grain darkens the frame it multiplies by a tenth at most,
        // so that the paused view and the windows over it still read.
        WriteTga(dir + "noise.tga", NoiseTexture(228, 28, 1)) &&
        WriteTga(dir + "noise_sm.tga", NoiseTexture(236, 20, 2)) && WriteTga(dir + "lines.tga", lines) &&
        WriteTga(dir + "oldnoise.tga", NoiseTexture(232, 24, 3));
    if (!written) {
        std::fprintf(stderr, "vaskuiart: cannot write the HUD's art into %s\n", folder);
        return 1;
    }
    return 0;
}

// The demo level's loading picture: a farmhouse's dark outline on a hill
// against an evening sky.
int Loader(const char* path)
{
    Image picture(128, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            const float hill = 70.0f - 10.0f * std::cos((x - 40) / 40.0f);
            const bool house = (x >= 50 && x < 78 && y >= 52 && y < hill + 2) ||
                               (x >= 46 && x < 82 && y >= 38 + std::abs(x - 64) * 14 / 18 && y < 52);
            const bool lit = x >= 56 && x < 61 && y >= 56 && y < 61;
            uint32_t c;
            if (lit)
                c = Argb(255, 250, 200, 90);
            else if (house || y >= hill)
                c = Argb(255, 18, 20, 26);
            else
                c = Argb(255, 40 + y * 2, 50 + y, 110 - y / 2);
            picture.At(x, y) = c;
        }
    if (!WriteDds(path, picture)) {
        std::fprintf(stderr, "vaskuiart: cannot write the loading picture %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "loader") == 0)
        return Loader(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "font") == 0)
        return Font(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
    if (argc == 3 && std::strcmp(argv[1], "sprites") == 0)
        return Sprites(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "hud") == 0)
        return Hud(argv[2]);
    std::fprintf(stderr,
                 "usage: vaskuiart font <font file> <pixel size> <out.sfnt> <out.dds>\n"
                 "       vaskuiart loader <out.dds>\n"
                 "       vaskuiart sprites <out.dds>\n"
                 "       vaskuiart hud <folder>\n");
    return 2;
}
