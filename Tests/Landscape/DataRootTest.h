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

#include <gtest/gtest.h>

#include <filesystem>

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

    Vask::VideoFilter depthStencil;
};

}  // namespace LandscapeTest
