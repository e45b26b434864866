#pragma once
// What the demo programs share: the start of a run (SDL's offscreen driver
// where no display exists; the program's folder, where the demo data lies,
// as the working directory), a render server with a windowed device and its
// pools, the last frame read back, the end of a frame (presented and saved
// as a picture), where a point shows in it, and the options of a run.
#include "Core/Math.h"
#include "Core/RootServer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Vask::Tools {

// The options every demo takes: --frames N (draw N frames, read the last one
// back and check it; -1 when not given) and --shot <file> (save that frame).
struct DemoOptions {
    int frames = -1;
    const char* shot = nullptr;
};

inline DemoOptions ReadDemoOptions(int argc, char** argv)
{
    DemoOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames"))
            options.frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--shot"))
            options.shot = argv[i + 1];
    }
    return options;
}

// The aliases of the demo data's shader folders; the shaders are compiled
// each run and no cache is written.
inline void UseDemoShaders(RootServer* root)
{
    root->SetPathAlias("shaders", "Shaders\\");
    root->SetPathAlias("vs", "Shaders\\VS\\");
    root->SetPathAlias("ps", "Shaders\\PS\\");
    root->SetPathAlias("vshaders", "Shaders\\VS\\");
    root->SetPathAlias("pshaders", "Shaders\\PS\\");
    r_shadercache.SetBool(false);
    r_shaderusecache.SetBool(false);
    r_shfxusecache.SetBool(false);
}

inline void EnterDemoFolder(const char* program)
{
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (char* base = SDL_GetBasePath()) {
        if (chdir(base) != 0)
            std::fprintf(stderr, "%s: cannot enter %s\n", program, base);
        SDL_free(base);
    }
}

struct DemoDevice {
    RenderServer* render = nullptr;
    SDL_Window* window = nullptr;
    bool headless = false;  // SDL's offscreen driver: the window is hidden
};

// A render server with a windowed device of width x height and its pools;
// false, with a line naming the program, when it cannot be had.
inline bool OpenDemoDevice(const char* program, int width, int height, DemoDevice& out)
{
    out.render = new RenderServer();
    if (!out.render->Initialize(nullptr)) {
        std::fprintf(stderr, "%s: no OpenGL 4.5 device\n", program);
        return false;
    }
    out.headless = std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0;
    out.window = Gfx::CreateDeviceWindow(program, width, height, out.headless);
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = 32;
    if (!out.window ||
        !out.render->SetDisplayMode(&mode, out.window, 0, DISPLAY_WINDOWED | (out.headless ? DISPLAY_VSYNC_OFF : 0)) ||
        !out.render->CreatePools()) {
        std::fprintf(stderr, "%s: the device could not be created\n", program);
        return false;
    }
    return true;
}

inline void CloseDemoDevice(DemoDevice& device)
{
    device.render->ReleasePostProcesses();
    device.render->m_iRefCount = 0;
    device.render->Release();
    SDL_DestroyWindow(device.window);
    device = DemoDevice();
}

// The back buffer (a single-sampled one) or, with front, the picture last
// presented, as A8R8G8B8 pixels, row 0 at the top; empty on failure.
inline std::vector<uint32_t> ReadBackFrame(RenderServer* render, int width, int height, bool front = false)
{
    std::vector<uint32_t> pixels;
    IDirect3DDevice9* device = render->GetDevice();
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                   D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return pixels;
    D3DLOCKED_RECT locked{};
    const HRESULT read =
        front ? device->GetFrontBufferData(0, copy) : device->GetRenderTargetData(render->GetBackBuffer(), copy);
    if (SUCCEEDED(read) && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                        static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                        static_cast<size_t>(width) * 4);
        copy->UnlockRect();
    }
    copy->Release();
    return pixels;
}

// Shows the frame just drawn and, given a path, saves it as a picture
// (RenderServer::SaveScreenshot): the front buffer, which holds the frame
// only once it has been presented. False, with a line naming the program,
// when the picture cannot be written.
inline bool PresentFrame(RenderServer* render, const char* shot, const char* program)
{
    render->Present(nullptr);
    if (!shot || render->SaveScreenshot(shot))
        return true;
    std::fprintf(stderr, "%s: cannot write %s\n", program, shot);
    return false;
}

// Where a world point shows in a frame of width x height drawn with the view
// and projection: false when it lies behind the eye or outside the frame.
inline bool ProjectToFrame(const Matrix& view, const Matrix& projection, const Vec3& p, int width, int height,
                           int& x, int& y)
{
    Matrix m;
    view.Multiply(m, projection);
    const float* e = m.m;
    const float cx = p.x * e[0] + p.y * e[4] + p.z * e[8] + e[12];
    const float cy = p.x * e[1] + p.y * e[5] + p.z * e[9] + e[13];
    const float cw = p.x * e[3] + p.y * e[7] + p.z * e[11] + e[15];
    if (!(cw > 0.0f))
        return false;
    x = static_cast<int>((cx / cw + 1.0f) * 0.5f * static_cast<float>(width));
    y = static_cast<int>((1.0f - cy / cw) * 0.5f * static_cast<float>(height));
    return x >= 0 && x < width && y >= 0 && y < height;
}

}  // namespace Vask::Tools
