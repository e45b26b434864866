// The formats the layer supports and how each maps onto OpenGL. The upload
// format and type give OpenGL the bytes exactly as Direct3D lays them out in
// memory (D3DFMT_A8R8G8B8 is B, G, R, A in memory, and so on).
#include "Platform/Graphics/Internal.h"

namespace Vask::Gfx {
namespace {

// Short names for the last column of the table, which says where each of red, green, blue and
// alpha is read from. D3DFMT_A8 is stored in the red channel, so its entry ZERO, ZERO, ZERO, R
// returns black with the stored byte as alpha.
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// The capabilities build on each other: COLOR_RT is everything in COLOR_TEX plus rendering and
// blending. A format that can be rendered to but not blended, such as D3DFMT_R32F, adds only
// FMT_RENDERTARGET.
constexpr uint32_t COLOR_TEX = FMT_TEXTURE | FMT_CUBE | FMT_VOLUME | FMT_FILTER | FMT_VERTEXTEXTURE;
constexpr uint32_t COLOR_RT = COLOR_TEX | FMT_RENDERTARGET | FMT_BLEND;
// Compressed formats leave out volumes, vertex textures and rendering.
constexpr uint32_t DXT = FMT_TEXTURE | FMT_CUBE | FMT_COMPRESSED | FMT_FILTER;

// The third column is bytes per pixel, but bytes per block of 4 by 4 pixels for the DXT rows.
// Formats with unused X bits read alpha as ONE, because those bits may hold anything. DXT2 shares
// its storage with DXT3 and DXT4 with DXT5, as the pairs differ only in whether the colours are
// premultiplied by alpha. Index formats have no texture storage, so only their element type is
// filled in.
const FormatInfo FORMATS[] = {
    {D3DFMT_R8G8B8, COLOR_TEX, 3, 24, 0, 0, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, {R, G, B, ONE}},
    {D3DFMT_A8R8G8B8, COLOR_RT | FMT_BACKBUFFER, 4, 32, 0, 0, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, A}},
    {D3DFMT_X8R8G8B8, COLOR_RT | FMT_BACKBUFFER | FMT_DISPLAY, 4, 32, 0, 0, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE,
     {R, G, B, ONE}},
    {D3DFMT_R5G6B5, COLOR_RT | FMT_BACKBUFFER | FMT_DISPLAY, 2, 16, 0, 0, GL_RGB565, GL_RGB,
     GL_UNSIGNED_SHORT_5_6_5, {R, G, B, ONE}},
    {D3DFMT_X1R5G5B5, COLOR_RT | FMT_BACKBUFFER | FMT_DISPLAY, 2, 16, 0, 0, GL_RGB5_A1, GL_BGRA,
     GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, ONE}},
    {D3DFMT_A1R5G5B5, COLOR_RT | FMT_BACKBUFFER, 2, 16, 0, 0, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     {R, G, B, A}},
    {D3DFMT_A4R4G4B4, COLOR_RT, 2, 16, 0, 0, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, A}},
    {D3DFMT_A2R10G10B10, COLOR_RT | FMT_BACKBUFFER | FMT_DISPLAY, 4, 32, 0, 0, GL_RGB10_A2, GL_BGRA,
     GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}},
    {D3DFMT_A8, COLOR_TEX, 1, 0, 0, 0, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {ZERO, ZERO, ZERO, R}},
    {D3DFMT_L8, COLOR_TEX, 1, 0, 0, 0, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, ONE}},
    {D3DFMT_A8L8, COLOR_TEX, 2, 0, 0, 0, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, R, R, G}},
    {D3DFMT_DXT1, DXT, 8, 0, 0, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {R, G, B, A}},
    {D3DFMT_DXT2, DXT, 16, 0, 0, 0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}},
    {D3DFMT_DXT3, DXT, 16, 0, 0, 0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}},
    {D3DFMT_DXT4, DXT, 16, 0, 0, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}},
    {D3DFMT_DXT5, DXT, 16, 0, 0, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}},
    {D3DFMT_R32F, COLOR_TEX | FMT_RENDERTARGET, 4, 0, 0, 0, GL_R32F, GL_RED, GL_FLOAT, {R, ONE, ONE, ONE}},
    {D3DFMT_G16R16F, COLOR_RT, 4, 0, 0, 0, GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, ONE, ONE}},
    {D3DFMT_A16B16G16R16F, COLOR_RT, 8, 0, 0, 0, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}},
    // Depth formats without an exact OpenGL counterpart use the next larger one.
    {D3DFMT_D16, FMT_DEPTHSTENCIL, 2, 0, 16, 0, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
     {R, G, B, A}},
    {D3DFMT_D15S1, FMT_DEPTHSTENCIL, 2, 0, 15, 1, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
     {R, G, B, A}},
    {D3DFMT_D24S8, FMT_DEPTHSTENCIL, 4, 0, 24, 8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
     {R, G, B, A}},
    {D3DFMT_D24X8, FMT_DEPTHSTENCIL, 4, 0, 24, 0, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
     {R, G, B, A}},
    {D3DFMT_D24X4S4, FMT_DEPTHSTENCIL, 4, 0, 24, 4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
     {R, G, B, A}},
    {D3DFMT_D24FS8, FMT_DEPTHSTENCIL, 4, 0, 24, 8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL,
     GL_FLOAT_32_UNSIGNED_INT_24_8_REV, {R, G, B, A}},
    {D3DFMT_D32, FMT_DEPTHSTENCIL, 4, 0, 32, 0, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
     {R, G, B, A}},
    {D3DFMT_INDEX16, FMT_INDEX, 2, 0, 0, 0, 0, 0, GL_UNSIGNED_SHORT, {R, G, B, A}},
    {D3DFMT_INDEX32, FMT_INDEX, 4, 0, 0, 0, 0, 0, GL_UNSIGNED_INT, {R, G, B, A}},
};

}  // namespace

// Returns null for a format the layer does not support, so callers have to check. The pointer
// leads into the constant table and stays valid for the whole run.
const FormatInfo* FindFormat(D3DFORMAT format)
{
    for (const FormatInfo& info : FORMATS)
        if (info.format == format)
            return &info;
    return nullptr;
}

// Bytes from one row to the next. Compressed rows are rows of blocks, with partial blocks rounded
// up: DXT1 at width 10 has 3 blocks, so 24 bytes. Other rows are padded to a multiple of 4, which
// is also OpenGL's default row alignment: R8G8B8 at width 5 needs 15 bytes and gets 16.
UINT RowPitch(const FormatInfo& format, UINT width)
{
    if (format.flags & FMT_COMPRESSED)
        return ((width + 3) / 4) * format.blockBytes;
    return (width * format.blockBytes + 3) & ~3u;
}

// Counts rows of the kind RowPitch measures, so the product of the two is the size of the image. A
// compressed image of height 10 has 3 rows, and one of height 1 still has a full one.
UINT RowCount(const FormatInfo& format, UINT height)
{
    if (format.flags & FMT_COMPRESSED)
        return (height + 3) / 4;
    return height;
}

// Writes one pixel of the given format from an A8R8G8B8 colour, at most 4 bytes. It returns false
// and leaves the output alone for formats without a case, among them the float, 10-bit and
// compressed ones. Luminance is taken from red alone, not weighed from the three channels.
bool PackColor(const FormatInfo& format, D3DCOLOR color, uint8_t* out)
{
    const uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    uint32_t value = 0;
    switch (format.format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        value = color;
        std::memcpy(out, &value, 4);
        return true;
    case D3DFMT_R8G8B8:
        out[0] = static_cast<uint8_t>(b);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(r);
        return true;
    case D3DFMT_R5G6B5:
        // Channels lose their low bits without rounding. Colour 0xFFFF8040 gives red 31, green 32
        // and blue 8, packed as 0xFC08.
        value = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        // One bit of alpha is left, set from 128 upwards.
        value = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        break;
    case D3DFMT_A4R4G4B4:
        value = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        break;
    case D3DFMT_A8:
        out[0] = static_cast<uint8_t>(a);
        return true;
    case D3DFMT_L8:
        out[0] = static_cast<uint8_t>(r);
        return true;
    case D3DFMT_A8L8:
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(a);
        return true;
    default:
        return false;
    }
    // Only the 16-bit formats get here. The copy goes through memcpy because the output pointer
    // may have any alignment.
    const uint16_t packed = static_cast<uint16_t>(value);
    std::memcpy(out, &packed, 2);
    return true;
}

}  // namespace Vask::Gfx
