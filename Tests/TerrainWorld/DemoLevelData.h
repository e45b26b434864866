#pragma once
// Tests of the demo level as the data build lays it out: the built data
// folder is the file system's loose-file root, as for the game.
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace TerrainTest {

// The demo level's areas, in the order its level text lists them.
constexpr int32_t DEMO_HALL = 0;
constexpr int32_t DEMO_KITCHEN = 1;
constexpr int32_t DEMO_STORE = 3;

class DemoLevelData : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        ASSERT_TRUE(Vask::VFS_Init());
        std::filesystem::current_path(before);
    }
    void TearDown() override
    {
        Vask::Model::ReleaseAll();
        Vask::VFS_Shutdown();
    }

    static bool LoadDemoLevel(Vask::TerrainWorld& world)
    {
        return world.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr);
    }
};

}  // namespace TerrainTest
