#pragma once
// Bitmap fonts: one texture with every glyph image and a table of 256 glyph
// records (single-byte text) read from an "SFNT" file.
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Texture;

// 28 bytes, the same in memory and in the file (little-endian there).
struct Glyph {
    uint16_t width;
    uint16_t height;
    int16_t xOffset;
    int16_t yOffset;  // in the file: the top above the baseline; loaded: that minus the baseline
    int16_t advance;
    uint16_t reserved;
    float uLeft;
    float vTop;
    float uRight;
    float vBottom;
};
static_assert(sizeof(Glyph) == 28, "glyph records are 28 bytes");

constexpr uint32_t FONT_MAGIC = 0x544E4653u;  // "SFNT"
constexpr int32_t FONT_FIRST_GLYPH = 32;
constexpr int32_t FONT_GLYPH_COUNT = 256;
constexpr int32_t FONT_GLYPH_SIZE = 28;

class Font {
public:
    Font() = default;
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // False when the file is missing, is no font, is shorter than its glyph
    // table, or the texture cannot be loaded; the font then keeps what it
    // held before.
    bool Load(const char* path, const char* textureName);
    void Unload();

    std::unique_ptr<Glyph[]> glyphs;
    int32_t lineHeight = 0;
    int32_t baseline = 0;
    Texture* texture = nullptr;
    String name;
};

}  // namespace Vask
