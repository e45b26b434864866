#pragma once
// What the demos share: the program's folder as the working directory, a
// root server, and a render server with a windowed device of a given size
// (through SDL's offscreen driver where there is no display, its window then
// hidden), with the frame read back for the headless checks.
#include "Core/RootServer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Vask::Tools {

struct DemoDevice {
    RootServer* root = nullptr;
    RenderServer* render = nullptr;
    SDL_Window* window = nullptr;
    bool headless = false;
    int width = 0;
    int height = 0;

    // False, with the reason on standard error, when no device can be made.
    bool Open(const char* name, int w, int h)
    {
        width = w;
        height = h;
        if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // Data lies beside the program.
        if (char* base = SDL_GetBasePath()) {
            if (chdir(base) != 0)
                std::fprintf(stderr, "%s: cannot enter %s\n", name, base);
            SDL_free(base);
        }
        root = new RootServer();
        render = new RenderServer();
        if (!render->Initialize(nullptr)) {
            std::fprintf(stderr, "%s: no OpenGL 4.5 device\n", name);
            return false;
        }
        headless = std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0;
        window = Gfx::CreateDeviceWindow(name, w, h, headless);
        DisplayMode mode;
        mode.width = w;
        mode.height = h;
        mode.bitsPerPixel = 32;
        if (!window || !render->SetDisplayMode(&mode, window, 0, DISPLAY_WINDOWED | (headless ? DISPLAY_VSYNC_OFF : 0)) ||
            !render->CreatePools()) {
            std::fprintf(stderr, "%s: the device could not be created\n", name);
            return false;
        }
        return true;
    }

    // The back buffer as A8R8G8B8 pixels, top row first; empty on a failure.
    std::vector<uint32_t> ReadBack() const
    {
        std::vector<uint32_t> pixels;
        IDirect3DDevice9* device = render->GetDevice();
        IDirect3DSurface9* copy = nullptr;
        if (FAILED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
            return pixels;
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(device->GetRenderTargetData(render->GetBackBuffer(), copy)) &&
            SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            pixels.resize(static_cast<size_t>(width) * height);
            for (int y = 0; y < height; ++y)
                std::memcpy(&pixels[static_cast<size_t>(y) * width],
                            static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                            static_cast<size_t>(width) * 4);
            copy->UnlockRect();
        }
        copy->Release();
        return pixels;
    }

    void Close()
    {
        if (render) {
            render->m_iRefCount = 0;
            render->Release();
            render = nullptr;
        }
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
        delete root;
        root = nullptr;
    }
};

}  // namespace Vask::Tools
