#pragma once
// The render tests' device with the built data folder as the file system's
// root, as for the game (the root server starts the file system in the
// working folder), its depth buffer with a stencil as the game asks for,
// its pools made and the collision kernel ready.
#include "RenderSystem/RenderTestSupport.h"

#include "Collision/Collision.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VideoInfo.h"
#include "LandscapeFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace LandscapeTest {

class DataRootTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        RenderServerTest::SetUp();
        std::filesystem::current_path(before);
        depthStencil.SetDepthStencilBits(24, 8);
        filter = &depthStencil;
        OpenWindowed();
        ASSERT_TRUE(server->CreatePools());
        Vask::Collision::Init();
    }

    // The device lost and given back: the render server resets it and makes
    // its device resources again at the presents.
    void LoseAndRestoreDevice()
    {
        IDirect3DDevice9* device = server->GetDevice();
        Vask::Gfx::SimulateDeviceLoss(device, true);
        server->Present(nullptr);
        Vask::Gfx::SimulateDeviceLoss(device, false);
        server->Present(nullptr);
        ASSERT_EQ(device->TestCooperativeLevel(), D3D_OK);
    }

    // The fragment shader runs of the passes named label in the frame last
    // presented (the device's work meter on).
    uint64_t LastFrameFragments(const char* label) const
    {
        size_t count = 0;
        const Vask::Gfx::PassWork* work = Vask::Gfx::LastFrameWork(server->GetDevice(), &count);
        uint64_t fragments = 0;
        for (size_t i = 0; i < count; ++i)
            if (std::string(work[i].label) == label)
                fragments += work[i].fragmentInvocations;
        return fragments;
    }

    // One frame of a world seen by a camera, read back.
    template <class World>
    std::vector<uint32_t> DrawWorld(World& world, Vask::Camera& camera, float dt = 0.0f)
    {
        server->BeginScene();
        world.Render(0.0f, dt, &camera, 0);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    }
    // Red + green + blue of the pixel under a point in the world's last frame.
    template <class World>
    static int BrightnessAt(const World& world, const std::vector<uint32_t>& pixels, const Vask::Vec3& p)
    {
        const uint32_t c = pixels[ScreenPixelIndex(world.m_frame.viewProjection, p, WIDTH, HEIGHT)];
        return static_cast<int>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF));
    }

    Vask::VideoFilter depthStencil;
};

}  // namespace LandscapeTest
