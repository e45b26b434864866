#pragma once
// What the application uses of the video player, which decodes a video into
// a texture. The video player puts its implementation into g_opVideoLink
// when it is part of the program; without one a video cannot be opened and
// its request ends as if the video had finished.
#include <cstdint>

namespace Vask {

class Texture;

class VideoPlayback {
public:
    virtual ~VideoPlayback() = default;

    virtual bool Open(const char* path, bool withSound) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    // Uploads the newest decoded frame into the texture.
    virtual void UpdateTexture() = 0;
    virtual bool IsFinished() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual Texture* GetTexture() = 0;
    virtual int32_t GetTextureWidth() = 0;
    virtual int32_t GetTextureHeight() = 0;
};

class VideoLink {
public:
    virtual ~VideoLink() = default;
    virtual VideoPlayback* CreatePlayer() = 0;
};

inline VideoLink* g_opVideoLink = nullptr;

}  // namespace Vask
