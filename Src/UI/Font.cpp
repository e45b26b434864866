/*
 * Loads a bitmap font from a file together with its texture. Load checks everything before it
 * changes anything: the magic, two texts that end in NUL, the size of the glyph table, the ranges
 * of line height and baseline, and last the texture. Only then does it call Unload and fill the
 * glyph records, so a failed load leaves the earlier font in use. The small readers build numbers
 * byte by byte, so neither host byte order nor alignment matters.
 */
#include "UI/Font.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <cstring>

namespace Vask {

namespace {


int32_t ReadI32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, so a high top byte cannot overflow a
    // signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

float ReadF32(const uint8_t* p)
{
    const uint32_t bits = static_cast<uint32_t>(ReadI32(p));
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Past the NUL of a text that starts at offset; 0 when it does not end.
uint32_t SkipText(const uint8_t* data, uint32_t size, uint32_t offset)
{
    while (offset < size && data[offset] != 0)
        ++offset;
    // A real result is at least 1, which leaves 0 free to mean failure. With the NUL at 6 the
    // result is 7.
    return offset < size ? offset + 1 : 0;
}

Texture* LoadFontTexture(const char* textureName)
{
    RenderServer* server = GetRenderServer();
    if (!server || !textureName)
        return nullptr;
    // These options belong to the shared render server. They are set to 0 for this one load and
    // put back even when it fails, so that other textures load as before.
    uint32_t mipmaps = 0;
    uint32_t maxSize = 0;
    server->GetTextureOption(TEXTURE_OPTION_MIPMAPS, &mipmaps);
    server->GetTextureOption(TEXTURE_OPTION_MAX_SIZE, &maxSize);
    server->SetTextureOption(TEXTURE_OPTION_MIPMAPS, 0);
    server->SetTextureOption(TEXTURE_OPTION_MAX_SIZE, 0);
    Texture* texture = server->LoadTexture(textureName);
    server->SetTextureOption(TEXTURE_OPTION_MIPMAPS, mipmaps);
    server->SetTextureOption(TEXTURE_OPTION_MAX_SIZE, maxSize);
    return texture;
}

}  // namespace

Font::~Font() { Unload(); }

// The texture is released only while a render server exists; otherwise the pointer is just
// dropped. lineHeight and baseline keep their values.
void Font::Unload()
{
    if (texture && GetRenderServer())
        texture->Release();
    texture = nullptr;
    glyphs.reset();
    name = "";
}

bool Font::Load(const char* path, const char* textureName)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream) {
        LogMessage("WARNING: Can't load font '%s'", path ? path : "");
        return false;
    }
    const uint32_t size = stream->Size();
    const uint8_t* data = stream->GetContent();
    if (!data || size < 4 || static_cast<uint32_t>(ReadI32(data)) != FONT_MAGIC) {
        VFS_CloseFile(stream);
        return false;
    }
    // The whole glyph table must be there before anything is given up.
    uint32_t offset = SkipText(data, size, 4);
    offset = offset ? SkipText(data, size, offset) : 0;
    const uint32_t tableSize = 8 + (FONT_GLYPH_COUNT - FONT_FIRST_GLYPH) * FONT_GLYPH_SIZE;
    // The table takes 8 + 224 * 28 = 6280 bytes. SkipText never returns more than size, so the
    // subtraction cannot wrap below zero.
    if (offset == 0 || size - offset < tableSize) {
        LogMessage("WARNING: Font '%s' is damaged (%u bytes); not loaded", path, size);
        VFS_CloseFile(stream);
        return false;
    }
    // Glyph offsets are 16-bit and lowered by the baseline in 16 bits; text
    // is measured in lines of the line height.
    const int32_t newLineHeight = ReadI32(data + offset);
    const int32_t newBaseline = ReadI32(data + offset + 4);
    if (newLineHeight < 0 || newLineHeight > INT16_MAX || newBaseline < INT16_MIN || newBaseline > INT16_MAX) {
        LogMessage("WARNING: Font '%s' has line height %d and baseline %d, beyond 16 bits; not loaded", path,
                   newLineHeight, newBaseline);
        VFS_CloseFile(stream);
        return false;
    }
    // The last step that can fail, and it comes before Unload so that the old texture and glyphs
    // survive a failure.
    Texture* newTexture = LoadFontTexture(textureName);
    if (!newTexture) {
        LogMessage("Font(%s): Can't load texture %s", path, textureName ? textureName : "");
        VFS_CloseFile(stream);
        return false;
    }
    Unload();
    texture = newTexture;
    lineHeight = newLineHeight;
    baseline = newBaseline;
    const uint8_t* p = data + offset + 8;
    // make_unique zeroes the records, so codes below 32, which the file does not hold, have no
    // size and no advance.
    glyphs = std::make_unique<Glyph[]>(FONT_GLYPH_COUNT);
    for (int32_t code = FONT_FIRST_GLYPH; code < FONT_GLYPH_COUNT; ++code, p += FONT_GLYPH_SIZE) {
        Glyph& glyph = glyphs[code];
        glyph.width = ReadU16(p);
        glyph.height = ReadU16(p + 2);
        glyph.xOffset = static_cast<int16_t>(ReadU16(p + 4));
        // A stored top of 12 with a baseline of 10 gives 2.
        glyph.yOffset = static_cast<int16_t>(static_cast<int16_t>(ReadU16(p + 6)) - baseline);
        glyph.advance = static_cast<int16_t>(ReadU16(p + 8));
        glyph.reserved = ReadU16(p + 10);
        glyph.uLeft = ReadF32(p + 12);
        glyph.vTop = ReadF32(p + 16);
        glyph.uRight = ReadF32(p + 20);
        glyph.vBottom = ReadF32(p + 24);
    }
    VFS_CloseFile(stream);
    name = path;
    return true;
}

}  // namespace Vask
