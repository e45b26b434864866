#pragma once
// A render server with a small windowed device in a hidden window for the
// render server's benchmarks (headless through SDL's offscreen driver when
// there is no display).
#include "Core/RootServer.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Os/Process.h"
#include "RenderSystem/RenderServer.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace RenderBench {

// Freed memory stays for reuse from the program's start, as in the game.
inline const bool g_bFreedMemoryKept = (Vask::Os::KeepFreedMemoryForReuse(), true);

struct Device {
    Vask::RootServer* root = nullptr;
    Vask::RenderServer* server = nullptr;
    SDL_Window* window = nullptr;

    bool Open(int width = 64, int height = 64)
    {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        root = new Vask::RootServer();
        server = new Vask::RenderServer();
        if (!server->Initialize(nullptr))
            return false;
        window = Vask::Gfx::CreateDeviceWindow("render benchmarks", width, height, true);
        Vask::DisplayMode mode;
        mode.width = width;
        mode.height = height;
        mode.bitsPerPixel = 32;
        return window && server->SetDisplayMode(&mode, window, 0, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF);
    }

    // Open with the working folder at folder for the moment (the file
    // system's root is taken there), with the render server's pools made.
    bool OpenIn(const char* folder)
    {
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        const bool opened = Open() && server->CreatePools();
        std::filesystem::current_path(before);
        return opened;
    }

    void Close()
    {
        if (server) {
            // The post processes' shaders go while the server still stands.
            server->ReleasePostProcesses();
            server->m_iRefCount = 0;
            server->Release();
        }
        if (window)
            SDL_DestroyWindow(window);
        delete root;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// What benchmarks set up around a device of their own (a Device member and
// what is made on it), made at its first use and dropped after each run of a
// benchmark that uses it (`->Teardown(RenderBench::DropFixture<Fixture>)`):
// a program has one root server at a time, so the next benchmark's device
// can only open once this one is closed.
template <class Fixture>
std::unique_ptr<Fixture>& HeldFixture()
{
    static std::unique_ptr<Fixture> held;
    return held;
}

template <class Fixture>
Fixture& TheFixture()
{
    std::unique_ptr<Fixture>& held = HeldFixture<Fixture>();
    if (!held)
        held = std::make_unique<Fixture>();
    return *held;
}

template <class Fixture>
void DropFixture(const benchmark::State&)
{
    HeldFixture<Fixture>().reset();
}

}  // namespace RenderBench
