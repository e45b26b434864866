#pragma once
// The game world of GameWorld.h as a test fixture: the built data as the
// file system, the world's log captured.
#include "GameWorld.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

namespace GameTest {

class GameLevel : public ::testing::Test {
public:
    using Body = GameWorld::Body;

protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(game.Start(VASK_TEST_BIN_DIR, error)) << error;
    }

    void Load(const char* text)
    {
        std::string error;
        ASSERT_TRUE(game.Load(text, error)) << error;
    }
    PhysicsDesc Describe(const char* text)
    {
        PhysicsDesc desc;
        std::string error;
        EXPECT_TRUE(game.Describe(text, desc, error)) << error;
        return desc;
    }

    VaskTest::LogCapture log;
    GameWorld game;
    TerrainWorld& world = game.world;
};

}  // namespace GameTest
