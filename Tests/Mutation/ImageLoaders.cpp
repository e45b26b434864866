// Image files: each mutant is turned into the levels of a texture (its mip
// chain, a colour key) as a texture load does, within a device's limits.
#include "MutationRun.h"

#include "Platform/Graphics/D3DX/Image.h"

#include <stb/stb_image_write.h>

#include <cstring>

namespace MutationRun {

namespace {

using namespace Vask::D3DX;
namespace F = Vask::D3DX::ImageFormat;

// Pixels of every kind of value: a ramp, noise, and in float formats values
// out of range, infinities and NaN.
Bytes Pixels(size_t bytes, uint32_t seed)
{
    Bytes out(bytes);
    uint32_t x = seed;
    for (size_t i = 0; i < bytes; ++i) {
        // The multiplier walks a 32-bit state that wraps, so a given seed gives the same bytes on
        // every run. Every third byte is the low byte of its index (0, 3, 6 and so on); the others
        // take bits 16 to 23, because the low bits of such a generator repeat after few steps.
        x = x * 214013u + 2531011u;
        out[i] = static_cast<uint8_t>(i % 3 == 0 ? i : (x >> 16));
    }
    return out;
}

// Allocate sizes each surface, which is then filled at that same size. The seed starts at the
// format and goes up by one per surface, so faces and mip levels don't share their noise.
Bytes Dds(uint32_t format, uint32_t type, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
          uint32_t faces)
{
    Image image;
    image.Allocate(format, type, width, height, depth, levels, faces);
    uint32_t seed = format;
    for (ImageSurface& s : image.surfaces)
        s.bits = Pixels(s.bits.size(), ++seed);
    // Only P8 pixels are indices into a palette. Entry 1 is 0x80010203; at entry 255 the product
    // carries into the top byte and gives 0x810100FD.
    if (format == F::P8) {
        image.palette.resize(256);
        for (uint32_t i = 0; i < 256; ++i)
            image.palette[i] = 0x80000000u | (i * 0x010203u);
    }
    Bytes file;
    SaveImageToMemory(image, IMAGE_FILE_DDS, file);
    return file;
}

std::vector<Bytes> DdsSeeds()
{
    // Level counts of 4 for 8 x 8 and 3 for 4 x 4 run the chain down to 1 x 1. In the DXT formats,
    // levels smaller than 4 x 4 still take a whole block.
    return {
        Dds(F::A8R8G8B8, IMAGE_TEXTURE, 8, 8, 1, 4, 1),
        Dds(F::DXT1, IMAGE_TEXTURE, 8, 8, 1, 4, 1),
        Dds(F::DXT5, IMAGE_CUBETEXTURE, 4, 4, 1, 3, 6),
        Dds(F::X8R8G8B8, IMAGE_VOLUMETEXTURE, 4, 4, 4, 3, 1),
        Dds(F::R16F, IMAGE_TEXTURE, 8, 4, 1, 1, 1),
        Dds(F::A32B32G32R32F, IMAGE_TEXTURE, 4, 4, 1, 3, 1),
        Dds(F::P8, IMAGE_TEXTURE, 8, 8, 1, 1, 1),
        Dds(F::A4L4, IMAGE_TEXTURE, 8, 8, 1, 2, 1),
    };
}

// stb_image_write may hand over a file in many pieces, so each call adds to the end of the Bytes
// passed as context.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Files written by stb_image_write of 12 x 10 pixels with 1 to 4 channels.
template <typename Write>
std::vector<Bytes> Written(std::initializer_list<int> channels, Write write)
{
    std::vector<Bytes> files;
    for (int comps : channels) {
        // The channel count sizes the buffer and seeds it: 3 channels give 360 bytes.
        const Bytes pixels = Pixels(static_cast<size_t>(12 * 10 * comps), static_cast<uint32_t>(comps));
        Bytes file;
        write(&file, comps, pixels.data());
        files.push_back(file);
    }
    return files;
}

std::vector<Bytes> PngSeeds()
{
    return Written({1, 2, 3, 4}, [](Bytes* out, int comps, const uint8_t* pixels) {
        // The last argument is the bytes from one row to the next, with no padding: 36 for 3
        // channels.
        stbi_write_png_to_func(Append, out, 12, 10, comps, pixels, 12 * comps);
    });
}

std::vector<Bytes> JpegSeeds()
{
    std::vector<Bytes> seeds = Written({1, 3}, [](Bytes* out, int comps, const uint8_t* pixels) {
        stbi_write_jpg_to_func(Append, out, 12, 10, comps, pixels, 90);
    });
    // Above quality 90 stb stops halving the chroma planes, so this seed has a different sampling
    // layout from those before it.
    const std::vector<Bytes> fine = Written({3}, [](Bytes* out, int comps, const uint8_t* pixels) {
        stbi_write_jpg_to_func(Append, out, 12, 10, comps, pixels, 100);
    });
    seeds.insert(seeds.end(), fine.begin(), fine.end());
    return seeds;
}

std::vector<Bytes> TgaSeeds()
{
    std::vector<Bytes> seeds = Written({1, 3, 4}, [](Bytes* out, int comps, const uint8_t* pixels) {
        stbi_write_tga_to_func(Append, out, 12, 10, comps, pixels);
    });
    // This is a global of stb_image_write, on by default. It is off only for the raw files and
    // must go back to 1, or later TGA writes would lose their run-length packets.
    stbi_write_tga_with_rle = 0;
    const std::vector<Bytes> raw = Written({3, 4}, [](Bytes* out, int comps, const uint8_t* pixels) {
        stbi_write_tga_to_func(Append, out, 12, 10, comps, pixels);
    });
    stbi_write_tga_with_rle = 1;
    seeds.insert(seeds.end(), raw.begin(), raw.end());
    // Colour-mapped, 16-bit map entries, from the top.
    Bytes mapped = {0, 1, 1, 0, 0, 4, 0, 16, 0, 0, 0, 0, 4, 0, 2, 0, 8, 0x20};
    for (uint32_t c : {0x7C00u, 0x03E0u, 0x001Fu, 0xFFFFu})
        Put16(mapped, c);
    // One byte per pixel, each index below the four map entries written above.
    mapped.insert(mapped.end(), {0, 1, 2, 3, 3, 2, 1, 0});
    seeds.push_back(mapped);
    return seeds;
}

// A BMP file with a 40-byte header; extra (a palette or the masks) follows it.
Bytes HandMadeBmp(int32_t width, int32_t height, uint32_t bpp, uint32_t compression, uint32_t colors,
                  const Bytes& extra, const Bytes& rows)
{
    Bytes file = {'B', 'M'};
    // The pixels start after the 14-byte file header, the 40-byte header and extra: 12 bytes of
    // palette put them at 66, and 8 bytes of rows make a file of 74.
    const uint32_t pixelsAt = static_cast<uint32_t>(14 + 40 + extra.size());
    Put32(file, pixelsAt + static_cast<uint32_t>(rows.size()));
    Put32(file, 0);
    Put32(file, pixelsAt);
    // The cast keeps the bits of a negative height, so -2 is stored as 0xFFFFFFFE, which marks
    // rows stored from the top.
    for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
        Put32(file, v);
    Put16(file, 1);
    Put16(file, bpp);
    for (uint32_t v : {compression, static_cast<uint32_t>(rows.size()), 2835u, 2835u, colors, 0u})
        Put32(file, v);
    file.insert(file.end(), extra.begin(), extra.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

std::vector<Bytes> BmpSeeds()
{
    std::vector<Bytes> seeds = Written({3}, [](Bytes* out, int comps, const uint8_t* pixels) {
        stbi_write_bmp_to_func(Append, out, 12, 10, comps, pixels);
    });
    for (uint32_t format : {F::A8R8G8B8, F::X8R8G8B8}) {
        Image image;
        image.Allocate(format, IMAGE_TEXTURE, 5, 3, 1, 1, 1);
        image.Surface(0, 0).bits = Pixels(5 * 3 * 4, format);
        Bytes file;
        SaveImageToMemory(image, IMAGE_FILE_BMP, file);
        seeds.push_back(file);
    }
    // 4 bits per pixel with a palette of 3, and 16-bit 5-6-5 fields from the top.
    Bytes palette;
    for (uint32_t c : {0x00FF0000u, 0x0000FF00u, 0x000000FFu})
        Put32(palette, c);
    // Rows are padded to 4 bytes: three 4-bit pixels fill 12 bits, so 0x01, 0x20 hold indices 0,
    // 1, 2 and two zero bytes follow.
    seeds.push_back(HandMadeBmp(3, 2, 4, 0, 3, palette, {0x01, 0x20, 0, 0, 0x12, 0x00, 0, 0}));
    Bytes masks;
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
        Put32(masks, m);
    Bytes fields;
    for (uint32_t c : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu})
        Put16(fields, c);
    // Compression 3 says that channel masks follow the header. Two 16-bit pixels fill 4 bytes, so
    // these rows need no padding.
    seeds.push_back(HandMadeBmp(2, -2, 16, 3, 0, masks, fields));
    return seeds;
}

bool LoadImage(const Bytes& file)
{
    ImageInfo info;
    // The result is not checked, so a file refused here still goes on to the loader, whose verdict
    // alone is returned.
    GetImageInfoFromMemory(file.data(), file.size(), info);
    ImageLoadOptions options;
    options.colorKey = 0xFF000000u;
    options.maxWidth = options.maxHeight = options.maxDepth = 4096;
    Image image;
    if (!CreateImageFromMemory(file.data(), file.size(), options, image, &info))
        return false;
    // Written back as the texture saver does.
    Bytes saved;
    SaveImageToMemory(image, IMAGE_FILE_BMP, saved);
    SaveImageToMemory(image, IMAGE_FILE_DDS, saved);
    return true;
}

// The five share one loader, which is given only the bytes: the name and the seeds set the format
// a mutant starts from.
const Registration dds{{"DDS", DdsSeeds, LoadImage, 20000}};
const Registration tga{{"TGA", TgaSeeds, LoadImage, 12000}};
const Registration bmp{{"BMP", BmpSeeds, LoadImage, 20000}};
const Registration png{{"PNG", PngSeeds, LoadImage, 10000}};
const Registration jpeg{{"JPEG", JpegSeeds, LoadImage, 4000}};

}  // namespace

}  // namespace MutationRun
