#pragma once
// A render server on a hidden window, for the tests that draw a level's
// world: opened before the level loads (its world takes its targets then),
// with the data's shader and texture folders named in the root, and read
// back after a frame.
#include "Core/RootServer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace GameTest {

class HeadlessLevelDevice {
public:
    void Open(Vask::RootServer& root, const char* title, int width, int height)
    {
        for (const auto& [alias, folder] : {std::pair{"shaders", "Shaders\\"}, {"vs", "Shaders\\VS\\"},
                                            {"ps", "Shaders\\PS\\"}, {"vshaders", "Shaders\\VS\\"},
                                            {"pshaders", "Shaders\\PS\\"}, {"textures", "Textures\\"}})
            root.SetPathAlias(alias, folder);
        m_iWidth = width;
        m_iHeight = height;
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        render = new Vask::RenderServer();
        ASSERT_TRUE(render->Initialize(nullptr));
        window = Vask::Gfx::CreateDeviceWindow(title, width, height, true);
        ASSERT_NE(window, nullptr);
        Vask::DisplayMode mode;
        mode.width = width;
        mode.height = height;
        mode.bitsPerPixel = 32;
        ASSERT_TRUE(render->SetDisplayMode(&mode, window, 0, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF));
        ASSERT_TRUE(render->CreatePools());
    }

    // After the level is gone.
    void Close()
    {
        if (render) {
            render->ReleasePostProcesses();
            render->m_iRefCount = 0;
            render->Release();
            render = nullptr;
        }
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The back buffer, one A8R8G8B8 value a pixel, rows from the top.
    std::vector<uint32_t> ReadBackBuffer() const
    {
        IDirect3DDevice9* device = render->GetDevice();
        std::vector<uint32_t> pixels(static_cast<size_t>(m_iWidth) * m_iHeight);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(m_iWidth, m_iHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  D3D_OK);
        if (copy && SUCCEEDED(device->GetRenderTargetData(render->GetBackBuffer(), copy))) {
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                for (int y = 0; y < m_iHeight; ++y)
                    std::memcpy(&pixels[static_cast<size_t>(y) * m_iWidth],
                                static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                                static_cast<size_t>(m_iWidth) * 4);
                copy->UnlockRect();
            }
        }
        if (copy)
            copy->Release();
        return pixels;
    }

    Vask::RenderServer* render = nullptr;
    SDL_Window* window = nullptr;

private:
    int m_iWidth = 0;
    int m_iHeight = 0;
};

}  // namespace GameTest
