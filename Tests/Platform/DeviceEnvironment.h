#pragma once
// One Direct3D object, one hidden window and one device for a whole test
// program (headless through SDL's offscreen driver): made before the first
// test, released after the last, each with every reference given back.
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace VaskTest {

// A windowed device of width x height with one A8R8G8B8 back buffer,
// presented at once.
inline D3DPRESENT_PARAMETERS WindowedParameters(UINT width, UINT height)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

class DeviceEnvironment : public ::testing::Environment {
public:
    DeviceEnvironment(const char* title, const D3DPRESENT_PARAMETERS& parameters)
        : m_szTitle(title), m_parameters(parameters)
    {
    }

    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        window = Vask::Gfx::CreateDeviceWindow(m_szTitle, static_cast<int>(m_parameters.BackBufferWidth),
                                               static_cast<int>(m_parameters.BackBufferHeight), true);
        ASSERT_NE(window, nullptr);
        D3DPRESENT_PARAMETERS pp = m_parameters;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }

    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (window)
            SDL_DestroyWindow(window);
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        device = nullptr;
        window = nullptr;
        d3d = nullptr;
    }

    IDirect3D9* d3d = nullptr;
    SDL_Window* window = nullptr;
    IDirect3DDevice9* device = nullptr;

private:
    const char* m_szTitle;
    D3DPRESENT_PARAMETERS m_parameters;
};

}  // namespace VaskTest
