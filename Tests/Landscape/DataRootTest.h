#pragma once
// The render tests' device with the built data folder as the file system's
// root, as for the game (the root server starts the file system in the
// working folder), its depth buffer with a stencil as the game asks for,
// its pools made and the collision kernel ready.
#include "RenderSystem/RenderTestSupport.h"

#include "Collision/Collision.h"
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

    Vask::VideoFilter depthStencil;
};

}  // namespace LandscapeTest
