#pragma once
// A device in a hidden window for the graphics benchmarks (small unless a
// size is given); SDL's offscreen driver is used when no display is
// reachable.
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Os/Process.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace GfxBench {

// Freed memory stays for reuse from the program's start, as in the game.
inline const bool g_bFreedMemoryKept = (Vask::Os::KeepFreedMemoryForReuse(), true);

struct BenchDevice {
    IDirect3D9* d3d = nullptr;
    SDL_Window* window = nullptr;
    IDirect3DDevice9* device = nullptr;

    explicit BenchDevice(UINT width = 128, UINT height = 128)
    {
        if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) {
            std::fprintf(stderr, "no Direct3D object\n");
            std::exit(1);
        }
        window = Vask::Gfx::CreateDeviceWindow("bench", static_cast<int>(width), static_cast<int>(height), true);
        D3DPRESENT_PARAMETERS pp = Parameters(width, height);
        if (!window ||
            FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            std::fprintf(stderr, "no device\n");
            std::exit(1);
        }
    }

    // A process holds one device: a benchmark that needs another size
    // resizes the window and resets the device to it.
    bool Resize(UINT width, UINT height)
    {
        SDL_SetWindowSize(window, static_cast<int>(width), static_cast<int>(height));
        D3DPRESENT_PARAMETERS pp = Parameters(width, height);
        return SUCCEEDED(device->Reset(&pp));
    }

    static D3DPRESENT_PARAMETERS Parameters(UINT width, UINT height)
    {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }
};

inline BenchDevice& Bench()
{
    static BenchDevice device;
    return device;
}

}  // namespace GfxBench
