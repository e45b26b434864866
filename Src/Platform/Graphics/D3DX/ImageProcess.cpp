// Resampling, colour keys, and the path from an image file to the levels of
// a texture.

#include "Platform/Graphics/D3DX/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask::D3DX {

namespace {

using namespace ImageFormat;

// Resizes float images and carries pixels from a source, either raw surface memory or an image
// file, to a destination format and size. Both paths decode to RGBA floats, apply the colour key,
// resample, and encode with optional dithering. For files, the header is checked against the
// limits first, the final shape is settled next, and then each face is filled level by level,
// every level being copied from the file or built from the one above it. Resampling works one axis
// at a time from precomputed weights.
struct Tap {
    uint32_t index;
    float weight;
};

// For each destination index along one axis, the source indices and weights.
std::vector<std::vector<Tap>> AxisTaps(uint32_t source, uint32_t destination, uint32_t filter)
{
    std::vector<std::vector<Tap>> taps(destination);
    const double scale = static_cast<double>(source) / static_cast<double>(destination);
    // The low byte of the filter selects the method; flags such as dithering are kept out of the
    // comparison.
    const uint32_t kind = filter & 0xFF;
    for (uint32_t i = 0; i < destination; ++i) {
        std::vector<Tap>& t = taps[i];
        if (source == destination) {
            t.push_back({i, 1.0f});
        } else if (kind == IMAGE_FILTER_POINT) {
            // Takes the source pixel under the destination pixel's centre. Going from 4 to 2, the
            // centres 1.0 and 3.0 pick pixels 1 and 3.
            const uint32_t s = std::min(static_cast<uint32_t>((i + 0.5) * scale), source - 1);
            t.push_back({s, 1.0f});
        } else if ((kind == IMAGE_FILTER_BOX || kind == IMAGE_FILTER_TRIANGLE) && destination < source) {
            // The area the destination pixel covers, each source pixel
            // weighted by its share of it.
            const double begin = i * scale;
            // From 5 to 2, the scale is 2.5 and the first pixel covers 0 to 2.5, giving weights
            // 0.4, 0.4 and 0.2. Dividing by the scale makes them add up to 1, so brightness is
            // kept.
            const double end = (i + 1) * scale;
            for (uint32_t s = static_cast<uint32_t>(begin); s < source && s < end; ++s) {
                const double overlap = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
                if (overlap > 0) {
                    t.push_back({s, static_cast<float>(overlap / scale)});
                }
            }
        } else {
            // Linear blend of the two nearest pixels, measured between centres. It also serves box
            // and triangle filters when enlarging. From 2 to 4, the second pixel lies at 1.5 * 0.5
            // - 0.5 = 0.25, so it takes 0.75 of pixel 0 and 0.25 of pixel 1.
            const double position = (i + 0.5) * scale - 0.5;
            const double base = std::floor(position);
            const float fraction = static_cast<float>(position - base);
            // Past the border both taps fall on the edge pixel. Their weights still add up to 1,
            // so the edge colour is repeated.
            const int64_t s0 = std::clamp<int64_t>(static_cast<int64_t>(base), 0, source - 1);
            const int64_t s1 = std::clamp<int64_t>(static_cast<int64_t>(base) + 1, 0, source - 1);
            t.push_back({static_cast<uint32_t>(s0), 1.0f - fraction});
            t.push_back({static_cast<uint32_t>(s1), fraction});
        }
    }
    return taps;
}

// One pass along axis 0 (x), 1 (y) or 2 (z).
void ResampleAxis(const FloatImage& in, FloatImage& out, int axis, uint32_t size, uint32_t filter)
{
    // The output must be a different image from the input, as it is resized and cleared before the
    // input is read. It has to start at zero because the taps are summed into it.
    out.width = axis == 0 ? size : in.width;
    out.height = axis == 1 ? size : in.height;
    out.depth = axis == 2 ? size : in.depth;
    out.rgba.assign(static_cast<size_t>(out.width) * out.height * out.depth * 4, 0.0f);
    const uint32_t source = axis == 0 ? in.width : axis == 1 ? in.height : in.depth;
    const std::vector<std::vector<Tap>> taps = AxisTaps(source, size, filter);
    for (uint32_t z = 0; z < out.depth; ++z) {
        for (uint32_t y = 0; y < out.height; ++y) {
            for (uint32_t x = 0; x < out.width; ++x) {
                const uint32_t i = axis == 0 ? x : axis == 1 ? y : z;
                float* o = out.Pixel(x, y, z);
                for (const Tap& t : taps[i]) {
                    const float* s = in.Pixel(axis == 0 ? t.index : x, axis == 1 ? t.index : y,
                                              axis == 2 ? t.index : z);
                    for (int c = 0; c < 4; ++c) {
                        o[c] += s[c] * t.weight;
                    }
                }
            }
        }
    }
}

// Picks the file's size when the caller left the choice open, by zero or one of the special
// values.
uint32_t Resolve(uint32_t requested, uint32_t fromFile)
{
    if (requested == 0 || requested == IMAGE_DEFAULT || requested == IMAGE_DEFAULT_NONPOW2 ||
        requested == IMAGE_FROM_FILE) {
        return fromFile;
    }
    return requested;
}

// Returns false so that callers can report and leave in one statement; the reason pointer may be
// null.
bool Fail(std::string* reason, const char* why)
{
    if (reason) {
        *reason = why;
    }
    return false;
}

}  // namespace

// Resamples x, then y, then z, skipping axes whose size already fits. Separate passes cost the sum
// of the taps per axis, not their product. The input and output must be distinct, since the
// unfiltered path clears the output before copying.
void ResampleImage(const FloatImage& in, FloatImage& out, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t filter)
{
    depth = std::max(1u, depth);
    if ((filter & 0xFF) == IMAGE_FILTER_NONE) {
        // No filtering: the common corner is copied, the rest is black.
        out.width = width;
        out.height = height;
        out.depth = depth;
        out.rgba.assign(static_cast<size_t>(width) * height * depth * 4, 0.0f);
        for (uint32_t z = 0; z < std::min(depth, in.depth); ++z) {
            for (uint32_t y = 0; y < std::min(height, in.height); ++y) {
                // Copies a whole run of pixels at once, which relies on the pixels of a row lying
                // side by side.
                std::memcpy(out.Pixel(0, y, z), in.Pixel(0, y, z), sizeof(float) * 4 * std::min(width, in.width));
            }
        }
        return;
    }
    FloatImage a;
    FloatImage b;
    const FloatImage* current = &in;
    if (width != current->width) {
        ResampleAxis(*current, a, 0, width, filter);
        current = &a;
    }
    if (height != current->height) {
        // Each pass writes to the buffer that does not hold the current image. When all three axes
        // change, the data goes from in to a, to b, and back to a.
        FloatImage& target = current == &a ? b : a;
        ResampleAxis(*current, target, 1, height, filter);
        current = &target;
    }
    if (depth != current->depth) {
        FloatImage& target = current == &a ? b : a;
        ResampleAxis(*current, target, 2, depth, filter);
        current = &target;
    }
    if (current == &in) {
        out = in;
    } else {
        out = std::move(current == &a ? a : b);
    }
}

// Compares whole pixels rounded to 8 bits, alpha included, so 0xFF000000 matches opaque black but
// not half-transparent black. Matches become transparent black. A key of 0 switches the test off.
void ApplyColorKey(FloatImage& image, uint32_t colorKey)
{
    if (colorKey == 0) {
        return;
    }
    const size_t count = image.rgba.size() / 4;
    for (size_t i = 0; i < count; ++i) {
        float* p = &image.rgba[i * 4];
        const uint32_t argb = (static_cast<uint32_t>(UnitToByte(p[3])) << 24) |
                              (static_cast<uint32_t>(UnitToByte(p[0])) << 16) |
                              (static_cast<uint32_t>(UnitToByte(p[1])) << 8) | UnitToByte(p[2]);
        if (argb == colorKey) {
            p[0] = p[1] = p[2] = p[3] = 0.0f;
        }
    }
}

// Settles format, size and mip count without touching pixels, so that the limit check and the
// loader follow the same rules. With sizes and mip count left at 0, a 256 by 64 file gives that
// size and 9 levels.
ImageShape ResolveImageShape(const ImageInfo& info, const ImageLoadOptions& options)
{
    const bool cube = options.resourceType == IMAGE_CUBETEXTURE;
    const bool volume = options.resourceType == IMAGE_VOLUMETEXTURE;
    ImageShape shape;
    shape.format = options.format;
    if (shape.format == UNKNOWN || shape.format == IMAGE_DEFAULT || shape.format == IMAGE_FROM_FILE) {
        shape.format = info.format;
    }
    if (shape.format == P8 || DescribeFormat(shape.format) == nullptr) {
        // Palettes are expanded; formats without a converter become A8R8G8B8.
        shape.format = A8R8G8B8;
    }
    shape.width = std::min(Resolve(options.width, info.width), IMAGE_MAX_EDGE);
    // Cube faces are square, so a requested height is ignored for them.
    shape.height = cube ? shape.width : std::min(Resolve(options.height, info.height), IMAGE_MAX_EDGE);
    shape.depth = volume ? std::min(Resolve(options.depth, std::max(1u, info.depth)), IMAGE_MAX_EDGE) : 1;
    const uint32_t full = FullMipCount(shape.width, shape.height, shape.depth);
    // The file's own level count is limited too, because the requested size may be smaller than
    // the file and have fewer levels.
    if (options.mipLevels == IMAGE_FROM_FILE) {
        shape.levels = std::min(std::max(1u, info.mipLevels), full);
    } else if (options.mipLevels == 0 || options.mipLevels == IMAGE_DEFAULT) {
        shape.levels = full;
    } else {
        shape.levels = std::min(options.mipLevels, full);
    }
    return shape;
}

bool CheckImageLimits(const ImageInfo& info, const ImageLoadOptions& options, std::string* reason)
{
    // The file's own size is tested even when a smaller texture is wanted, because the file is
    // decoded at full size before it is resampled.
    if (info.width > options.maxWidth || info.height > options.maxHeight ||
        (info.resourceType == IMAGE_VOLUMETEXTURE && info.depth > options.maxDepth)) {
        return Fail(reason, "the image is larger than the device's textures");
    }
    const ImageShape shape = ResolveImageShape(info, options);
    if (shape.width > options.maxWidth || shape.height > options.maxHeight || shape.depth > options.maxDepth) {
        return Fail(reason, "the texture asked for is larger than the device's");
    }
    // The texture's top slice within the 32-bit pitches of an ImageSurface
    // (the file readers check the file's own levels).
    if (FormatLevelBytes(shape.format, shape.width, shape.height) > IMAGE_MAX_SLICE_BYTES) {
        return Fail(reason, "image level larger than 4 GiB");
    }
    return true;
}

// Copies one rectangle between surfaces in memory, with conversion and scaling. The result is
// false for an unknown format, a null pointer, an empty rectangle or a P8 destination. A P8 source
// needs its palette.
bool LoadSurfacePixels(uint8_t* dst, uint32_t dstPitch, uint32_t dstFormat, const PixelRect& dstRect,
                       const uint8_t* src, uint32_t srcPitch, uint32_t srcFormat, const uint32_t* srcPalette,
                       const PixelRect& srcRect, uint32_t filter, uint32_t colorKey)
{
    const FormatDescription* from = DescribeFormat(srcFormat);
    const FormatDescription* to = DescribeFormat(dstFormat);
    // Empty and reversed rectangles must be rejected before the widths are taken, because the
    // unsigned subtraction would wrap to a huge size.
    if (from == nullptr || to == nullptr || dst == nullptr || src == nullptr || srcRect.right <= srcRect.left ||
        srcRect.bottom <= srcRect.top || dstRect.right <= dstRect.left || dstRect.bottom <= dstRect.top) {
        return false;
    }
    // A rectangle in a compressed surface has to start on a block corner, since the converters
    // work on whole blocks. Its width and height may be anything; a partial block at the
    // destination's edge is written whole.
    auto aligned = [](const FormatDescription* f, const PixelRect& r) {
        return !f->compressed || (r.left % 4 == 0 && r.top % 4 == 0);
    };
    if (!aligned(from, srcRect) || !aligned(to, dstRect)) {
        return false;
    }
    // Byte offset of the rectangle's corner. In DXT1, left 8 and top 4 mean one row of blocks down
    // and two across, which is pitch + 16.
    auto start = [](const FormatDescription* f, uint32_t pitch, const PixelRect& r) {
        return f->compressed ? static_cast<size_t>(r.top / 4) * pitch + (r.left / 4) * f->bitsPerPixel * 2
                             : static_cast<size_t>(r.top) * pitch + r.left * (f->bitsPerPixel / 8);
    };
    const uint32_t srcWidth = srcRect.right - srcRect.left;
    const uint32_t srcHeight = srcRect.bottom - srcRect.top;
    FloatImage pixels;
    if (!DecodeSurface(srcFormat, src + start(from, srcPitch, srcRect), srcPitch, 0, srcWidth, srcHeight, 1,
                       srcPalette, pixels)) {
        return false;
    }
    // The key has to be applied before resampling, as blending would shift edge pixels away from
    // the exact key colour.
    ApplyColorKey(pixels, colorKey);
    const uint32_t kind = filter == IMAGE_DEFAULT ? (IMAGE_FILTER_TRIANGLE | IMAGE_FILTER_DITHER) : filter;
    FloatImage resized;
    ResampleImage(pixels, resized, dstRect.right - dstRect.left, dstRect.bottom - dstRect.top, 1, kind);
    return EncodeSurface(dstFormat, resized, dst + start(to, dstPitch, dstRect), dstPitch, 0,
                         (kind & IMAGE_FILTER_DITHER) != 0);
}

// On failure before Allocate the image is left as it was; a later failure leaves it partly filled.
// The info is written once the file is decoded, so it can be set even when false is returned.
bool CreateImageFromMemory(const void* data, size_t size, const ImageLoadOptions& options, Image& image,
                           ImageInfo* info, std::string* reason)
{
    // The header first: sizes beyond the limits are refused before any pixel
    // is decoded.
    ImageInfo header;
    if (!GetImageInfoFromMemory(data, size, header)) {
        return Fail(reason, "unknown or damaged image file");
    }
    if (!CheckImageLimits(header, options, reason)) {
        return false;
    }
    Image file;
    ImageInfo fileInfo;
    if (!LoadImageFromMemory(data, size, file, &fileInfo, reason)) {
        return false;
    }
    if (info) {
        *info = fileInfo;
    }
    const bool cube = options.resourceType == IMAGE_CUBETEXTURE;
    const bool volume = options.resourceType == IMAGE_VOLUMETEXTURE;
    if (cube && file.faces != 6) {
        return Fail(reason, "the image is not a cube map");
    }

    // Resolved again from the info of the decoded file, which is what the pixels below belong to.
    const ImageShape shape = ResolveImageShape(fileInfo, options);
    const uint32_t format = shape.format;
    const uint32_t width = shape.width;
    const uint32_t height = shape.height;
    const uint32_t depth = shape.depth;
    const uint32_t levels = shape.levels;
    const uint32_t faces = cube ? 6 : 1;
    const uint32_t filter = options.filter == IMAGE_DEFAULT ? (IMAGE_FILTER_TRIANGLE | IMAGE_FILTER_DITHER)
                                                            : options.filter;
    const uint32_t mipFilter = options.mipFilter == IMAGE_DEFAULT ? IMAGE_FILTER_BOX : options.mipFilter;
    const bool dither = (filter & IMAGE_FILTER_DITHER) != 0;

    image.Allocate(format, options.resourceType, width, height, depth, levels, faces);
    // Levels the file holds as they are wanted are copied.
    const bool sameShape = file.format == format && file.width == width && file.height == height &&
                           (!volume || file.depth == depth) && options.colorKey == 0;
    // Zero copied levels means that level 0 is converted from the file. Otherwise the file's
    // levels are taken as they are, up to the wanted count, which avoids recompressing or rounding
    // them.
    const uint32_t copied = sameShape ? std::min(levels, file.levels) : 0;
    for (uint32_t f = 0; f < faces; ++f) {
        FloatImage previous;
        for (uint32_t l = 0; l < levels; ++l) {
            ImageSurface& target = image.Surface(f, l);
            if (l < copied) {
                const ImageSurface& source = file.Surface(f, l);
                if (volume || file.depth == 1) {
                    target.bits = source.bits;
                } else {
                    // A volume file loaded as a flat texture gives its first slice; the target
                    // holds one slice, so its size bounds the copy.
                    std::memcpy(target.bits.data(), source.bits.data(), target.bits.size());
                }
                // The last copied level is decoded just when further ones must be built from it.
                // With 9 levels wanted and 3 in the file, this happens at l = 2. No palette is
                // needed, as the resolved format is not P8.
                if (l + 1 < levels && l + 1 >= copied) {
                    if (!DecodeSurface(format, target.bits.data(), target.rowPitch, target.slicePitch, target.width,
                                       target.height, target.depth, nullptr, previous)) {
                        return Fail(reason, "cannot convert the image");
                    }
                }
                continue;
            }
            FloatImage level;
            // Reached for level 0 just when nothing was copied. Afterwards previous holds the
            // level above.
            if (l == 0) {
                const ImageSurface& source = file.Surface(f, 0);
                FloatImage decoded;
                if (!DecodeSurface(file.format, source.bits.data(), source.rowPitch, source.slicePitch, source.width,
                                   source.height, volume ? source.depth : 1,
                                   file.palette.empty() ? nullptr : file.palette.data(), decoded)) {
                    return Fail(reason, "cannot convert the image");
                }
                ApplyColorKey(decoded, options.colorKey);
                ResampleImage(decoded, level, width, height, depth, filter);
            } else {
                // Starts from the level above, which already has the colour key applied and is at
                // most one halving larger on each axis.
                ResampleImage(previous, level, target.width, target.height, target.depth, mipFilter);
            }
            if (!EncodeSurface(format, level, target.bits.data(), target.rowPitch, target.slicePitch, dither)) {
                return Fail(reason, "cannot convert the image");
            }
            // Keeps the floats from before encoding, so rounding, dithering and compression losses
            // do not build up down the mip chain.
            previous = std::move(level);
        }
    }
    return true;
}

}  // namespace Vask::D3DX
