#pragma once
// The readers of image files other than DDS, shared by ImageFile.cpp. Each
// one reads the header into info and, when image is not null, the pixels as
// one A8R8G8B8 level. A reader refuses (false, with a reason) a file that is
// damaged or that cannot hold the pixels its header claims, before it
// allocates them.

#include "Platform/Graphics/D3DX/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vask::D3DX::ImageFiles {

bool ReadBmp(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason);
bool ReadTga(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason);
// libpng.
bool ReadPng(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason);
// libjpeg-turbo.
bool ReadJpeg(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason);

inline bool Refuse(std::string* reason, const char* why)
{
    if (reason) {
        *reason = why;
    }
    return false;
}

inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Sizes an image of one A8R8G8B8 level and fills in the info of a 2-D file.
inline void StartPlainImage(Image* image, ImageInfo& info, uint32_t width, uint32_t height, uint32_t format,
                            uint32_t fileFormat)
{
    info = {width, height, 1, 1, format, IMAGE_TEXTURE, fileFormat};
    if (image) {
        image->Allocate(ImageFormat::A8R8G8B8, IMAGE_TEXTURE, width, height, 1, 1, 1);
    }
}

}  // namespace Vask::D3DX::ImageFiles
