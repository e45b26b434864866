#pragma once
// Images on the CPU: reading image files from memory (DDS, TGA and BMP by
// our own readers, PNG by libpng, JPEG by libjpeg-turbo), converting pixels
// between formats,
// resampling, mip chains, and writing BMP and DDS files. This is everything
// D3DX does with pixels before (or after) they meet a device; the D3DX calls
// that create or read device textures hand their levels to these functions.
//
// Formats, resource types, file formats and filter flags use Direct3D 9's
// numbers (D3DFORMAT, D3DRESOURCETYPE, D3DXIMAGE_FILEFORMAT, D3DX_FILTER_*),
// so the D3DX layer passes them through unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::D3DX {

inline constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Pixel formats (D3DFORMAT values).
namespace ImageFormat {
inline constexpr uint32_t UNKNOWN = 0;
inline constexpr uint32_t R8G8B8 = 20;
inline constexpr uint32_t A8R8G8B8 = 21;
inline constexpr uint32_t X8R8G8B8 = 22;
inline constexpr uint32_t R5G6B5 = 23;
inline constexpr uint32_t X1R5G5B5 = 24;
inline constexpr uint32_t A1R5G5B5 = 25;
inline constexpr uint32_t A4R4G4B4 = 26;
inline constexpr uint32_t R3G3B2 = 27;
inline constexpr uint32_t A8 = 28;
inline constexpr uint32_t A8R3G3B2 = 29;
inline constexpr uint32_t X4R4G4B4 = 30;
inline constexpr uint32_t A2B10G10R10 = 31;
inline constexpr uint32_t A8B8G8R8 = 32;
inline constexpr uint32_t X8B8G8R8 = 33;
inline constexpr uint32_t G16R16 = 34;
inline constexpr uint32_t A2R10G10B10 = 35;
inline constexpr uint32_t A16B16G16R16 = 36;
inline constexpr uint32_t P8 = 41;
inline constexpr uint32_t L8 = 50;
inline constexpr uint32_t A8L8 = 51;
inline constexpr uint32_t A4L4 = 52;
inline constexpr uint32_t L16 = 81;
inline constexpr uint32_t R16F = 111;
inline constexpr uint32_t G16R16F = 112;
inline constexpr uint32_t A16B16G16R16F = 113;
inline constexpr uint32_t R32F = 114;
inline constexpr uint32_t G32R32F = 115;
inline constexpr uint32_t A32B32G32R32F = 116;
inline constexpr uint32_t DXT1 = MakeFourCC('D', 'X', 'T', '1');
inline constexpr uint32_t DXT2 = MakeFourCC('D', 'X', 'T', '2');
inline constexpr uint32_t DXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr uint32_t DXT4 = MakeFourCC('D', 'X', 'T', '4');
inline constexpr uint32_t DXT5 = MakeFourCC('D', 'X', 'T', '5');
}  // namespace ImageFormat

// Resource types (D3DRESOURCETYPE values).
inline constexpr uint32_t IMAGE_TEXTURE = 3;
inline constexpr uint32_t IMAGE_VOLUMETEXTURE = 4;
inline constexpr uint32_t IMAGE_CUBETEXTURE = 5;

// File formats (D3DXIMAGE_FILEFORMAT values).
inline constexpr uint32_t IMAGE_FILE_BMP = 0;
inline constexpr uint32_t IMAGE_FILE_JPG = 1;
inline constexpr uint32_t IMAGE_FILE_TGA = 2;
inline constexpr uint32_t IMAGE_FILE_PNG = 3;
inline constexpr uint32_t IMAGE_FILE_DDS = 4;

// Filters (D3DX_FILTER_* values) and the special sizes.
inline constexpr uint32_t IMAGE_FILTER_NONE = 1;
inline constexpr uint32_t IMAGE_FILTER_POINT = 2;
inline constexpr uint32_t IMAGE_FILTER_LINEAR = 3;
inline constexpr uint32_t IMAGE_FILTER_TRIANGLE = 4;
inline constexpr uint32_t IMAGE_FILTER_BOX = 5;
inline constexpr uint32_t IMAGE_FILTER_DITHER = 0x80000;
inline constexpr uint32_t IMAGE_DEFAULT = 0xFFFFFFFFu;          // D3DX_DEFAULT
inline constexpr uint32_t IMAGE_DEFAULT_NONPOW2 = 0xFFFFFFFEu;  // D3DX_DEFAULT_NONPOW2
inline constexpr uint32_t IMAGE_FROM_FILE = 0xFFFFFFFDu;        // D3DX_FROM_FILE

inline constexpr uint32_t IMAGE_MAX_EDGE = 16384;

struct FormatDescription {
    uint32_t format;
    uint32_t bitsPerPixel;  // per pixel; for block formats per pixel of a 4 x 4 block
    bool compressed;        // 4 x 4 blocks
    bool alpha;
    const char* name;
};

// The description of a format this code handles, null for any other.
const FormatDescription* DescribeFormat(uint32_t format);

// Bytes of one row of pixels (of blocks for block formats) and of a 2-D level.
// Edges up to IMAGE_MAX_EDGE keep a row within 32 bits; a level may not be.
uint32_t FormatRowBytes(uint32_t format, uint32_t width);
uint32_t FormatRows(uint32_t format, uint32_t height);
uint32_t FormatSurfaceBytes(uint32_t format, uint32_t width, uint32_t height);
// Bytes of one level with all its slices, computed in 64 bits.
uint64_t FormatLevelBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth = 1);

// The largest slice an ImageSurface describes (its pitches are 32-bit).
inline constexpr uint64_t IMAGE_MAX_SLICE_BYTES = UINT32_MAX;

// The number of levels of a full mip chain.
uint32_t FullMipCount(uint32_t width, uint32_t height, uint32_t depth = 1);

// What D3DXGetImageInfoFromFileInMemory reports (D3DXIMAGE_INFO's fields).
struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t format = 0;
    uint32_t resourceType = 0;
    uint32_t fileFormat = 0;
};

// One level of one face: rows of FormatRowBytes bytes, tightly packed; a
// volume level holds its depth slices one after another.
struct ImageSurface {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t rowPitch = 0;
    uint32_t slicePitch = 0;
    std::vector<uint8_t> bits;
};

struct Image {
    uint32_t format = ImageFormat::UNKNOWN;
    uint32_t resourceType = IMAGE_TEXTURE;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t levels = 0;
    uint32_t faces = 1;
    std::vector<uint32_t> palette;     // 256 ARGB entries for P8
    std::vector<ImageSurface> surfaces;  // face by face, each face level by level

    ImageSurface& Surface(uint32_t face, uint32_t level) { return surfaces[face * levels + level]; }
    const ImageSurface& Surface(uint32_t face, uint32_t level) const { return surfaces[face * levels + level]; }

    // Sizes the image and its surfaces (contents zero). Slices must fit
    // IMAGE_MAX_SLICE_BYTES: callers check sizes that come from a file.
    void Allocate(uint32_t format, uint32_t resourceType, uint32_t width, uint32_t height, uint32_t depth,
                  uint32_t levels, uint32_t faces);
};

// Reads the header of a file in memory; false for data that is no image we read.
bool GetImageInfoFromMemory(const void* data, size_t size, ImageInfo& info);

// Reads a whole file: a DDS file keeps its format, levels and faces; any other
// file becomes one A8R8G8B8 level. False (with a reason) for damaged data and
// for files that do not hold the pixels their header claims (allowing for
// compression): nothing is allocated for pixels a file cannot hold.
bool LoadImageFromMemory(const void* data, size_t size, Image& image, ImageInfo* info, std::string* reason = nullptr);

// What D3DXCreate*TextureFromFileInMemoryEx asks for.
struct ImageLoadOptions {
    uint32_t resourceType = IMAGE_TEXTURE;
    uint32_t width = IMAGE_DEFAULT;
    uint32_t height = IMAGE_DEFAULT;
    uint32_t depth = IMAGE_DEFAULT;
    uint32_t mipLevels = IMAGE_DEFAULT;
    uint32_t format = ImageFormat::UNKNOWN;  // UNKNOWN: the file's
    uint32_t filter = IMAGE_DEFAULT;
    uint32_t mipFilter = IMAGE_DEFAULT;
    uint32_t colorKey = 0;  // ARGB; 0 = none
    // The largest texture the device makes; a file or a request above it is
    // refused from the header, before any pixel is decoded.
    uint32_t maxWidth = IMAGE_MAX_EDGE;
    uint32_t maxHeight = IMAGE_MAX_EDGE;
    uint32_t maxDepth = IMAGE_MAX_EDGE;
};

// The size, level count and format a texture made from a file with these
// options gets (the rules of CreateImageFromMemory).
struct ImageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t levels = 1;
    uint32_t format = ImageFormat::UNKNOWN;
};
ImageShape ResolveImageShape(const ImageInfo& info, const ImageLoadOptions& options);

// Whether a file of that header, and the texture the options make of it, stay
// within the options' size limits with every level below IMAGE_MAX_SLICE_BYTES;
// false with a reason otherwise.
bool CheckImageLimits(const ImageInfo& info, const ImageLoadOptions& options, std::string* reason = nullptr);

// Reads a file and turns it into the levels of a texture: sized, converted to
// the target format, with its mip chain (levels the file holds in the target
// format and size are taken as they are; the others are box-filtered from
// the level above). Sizes left at a default take the file's size.
bool CreateImageFromMemory(const void* data, size_t size, const ImageLoadOptions& options, Image& image,
                           ImageInfo* info, std::string* reason = nullptr);

// Pixels in single-precision RGBA, row by row, slice by slice.
struct FloatImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    std::vector<float> rgba;

    float* Pixel(uint32_t x, uint32_t y, uint32_t z = 0) { return &rgba[((z * height + y) * width + x) * 4]; }
    const float* Pixel(uint32_t x, uint32_t y, uint32_t z = 0) const
    {
        return &rgba[((z * height + y) * width + x) * 4];
    }
};

// Decodes a surface of any described format (palette for P8).
bool DecodeSurface(uint32_t format, const uint8_t* bits, uint32_t rowPitch, uint32_t slicePitch, uint32_t width,
                   uint32_t height, uint32_t depth, const uint32_t* palette, FloatImage& out);
// Encodes into a surface; dither applies an ordered dither to formats with
// fewer than 8 bits per channel.
bool EncodeSurface(uint32_t format, const FloatImage& in, uint8_t* bits, uint32_t rowPitch, uint32_t slicePitch,
                   bool dither);

// Resamples with a D3DX filter (NONE copies the common corner, POINT takes
// the nearest pixel, LINEAR interpolates, BOX and TRIANGLE average the area
// each pixel covers, so a halving is the 2 x 2 box).
void ResampleImage(const FloatImage& in, FloatImage& out, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t filter);

// A channel value in 0..1 as a byte, rounded to nearest; values outside are
// clamped and NaN gives 0.
uint8_t UnitToByte(float value);

// Pixels whose 8-bit ARGB equals the key become transparent black.
void ApplyColorKey(FloatImage& image, uint32_t colorKey);

struct PixelRect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};

// The pixel work of D3DXLoadSurfaceFromSurface / FromMemory: a rectangle of
// one surface into a rectangle of another, converted, resampled with the
// filter (IMAGE_DEFAULT: triangle with dither) and colour-keyed. Rectangles of
// block formats must lie on block edges. False for formats without a
// converter or bad rectangles.
bool LoadSurfacePixels(uint8_t* dst, uint32_t dstPitch, uint32_t dstFormat, const PixelRect& dstRect,
                       const uint8_t* src, uint32_t srcPitch, uint32_t srcFormat, const uint32_t* srcPalette,
                       const PixelRect& srcRect, uint32_t filter, uint32_t colorKey);

// Writes an image file: BMP (level 0 of face 0; 24 bits, or 32 with alpha)
// or DDS (every face and level). False for other file formats.
bool SaveImageToMemory(const Image& image, uint32_t fileFormat, std::vector<uint8_t>& out);

}  // namespace Vask::D3DX
