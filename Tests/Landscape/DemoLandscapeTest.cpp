// The demo level as the data build lays it out, loaded into the real terrain
// world with the landscape's creators installed: the world makes its
// terrain and sky box from the level's properties, its ray tests meet the
// ground where the height map says, and a second world of the file shares
// the terrain.
#include "LandscapeFixtures.h"
#include "RenderSystem/RenderTestSupport.h"

#include "Collision/Collision.h"
#include "Landscape/LandscapeCreators.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/SkyDome.h"
#include "MeshSystem/Model.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldQuery.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Vask;

class DemoLandscape : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        // The built data folder is the file system's root, as for the game:
        // the root server starts the file system in the working folder.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(VASK_TEST_BIN_DIR);
        RenderServerTest::SetUp();
        std::filesystem::current_path(before);
        OpenWindowed();
        ASSERT_TRUE(server->CreatePools());
        root->SetPathAlias("shaders", "Shaders\\");
        root->SetPathAlias("vs", "Shaders\\VS\\");
        root->SetPathAlias("ps", "Shaders\\PS\\");
        Collision::Init();
        InstallLandscapeCreators();
        ASSERT_TRUE(world.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr)) << "the demo level is built with the data";
    }
    void TearDown() override
    {
        world.Clear();
        SetLandscapeCreators(nullptr, nullptr);
        Model::ReleaseAll();
        RenderServerTest::TearDown();
    }

    LandscapeTerrain* Terrain() { return static_cast<LandscapeTerrain*>(world.m_opTerrain); }

    TerrainWorld world;
};

TEST_F(DemoLandscape, TheWorldMakesItsTerrainAndSkyFromTheLevel)
{
    ASSERT_NE(world.m_opTerrain, nullptr) << capture->log.Text();
    ASSERT_NE(world.m_opSkybox, nullptr);
    EXPECT_TRUE(capture->log.Contains("Terrain collision tree created on "));
    EXPECT_FALSE(capture->log.Contains("WARNING: Terrain grid cell holds more than 8 leaves"));
    for (const char* failure : {"WARNING: Failed to initialize terrain", "WARNING: Failed to create sky box",
                                "WARNING: Failed to set landscape shader", "WARNING: Failed to load terrain sld"})
        EXPECT_FALSE(capture->log.Contains(failure)) << capture->log.Text();

    LandscapeTerrain* terrain = Terrain();
    EXPECT_EQ(terrain->GetMesh()->GetLeafCount(), 64);
    EXPECT_EQ(terrain->GetMesh()->GetLevelCount(), 3);
    EXPECT_STREQ(terrain->GetTextureFolder(), "Levels\\Demo\\Terrain\\");
    EXPECT_NE(terrain->GetMesh()->GetTexture(0), nullptr) << "the terrain's textures are built";
    EXPECT_NE(terrain->GetDriver(TERRAIN_DRIVER_SHADER).shader, nullptr);
    EXPECT_NE(terrain->GetDriver(TERRAIN_DRIVER_FFP).shader, nullptr);
    EXPECT_NE(terrain->GetMainTechnique(), nullptr);
    auto* sky = static_cast<SkyDome*>(world.m_opSkybox);
    EXPECT_EQ(sky->GetPositions()[3].y, 2000.0f);
    for (int32_t slot : {SKY_SLOT_LEFT_RIGHT, SKY_SLOT_FRONT_BACK, SKY_SLOT_TOP})
        EXPECT_NE(sky->GetFaceTexture(slot), nullptr) << slot;
    EXPECT_EQ(world.m_levelFile.env.fogColour, 0xFFC8D8E8u);

    // The house stands on the flat pad at its floor; the hills rise beyond.
    const HeightMap& map = terrain->GetHeightMap();
    EXPECT_EQ(map.GetWidth(), 129);
    EXPECT_FLOAT_EQ(map.GetHeight(-40, 0), 0.0f);
    EXPECT_FLOAT_EQ(map.GetHeight(160, -30), 0.0f);
    EXPECT_GT(map.GetHeight(380, 380), 60.0f);
}

TEST_F(DemoLandscape, TheWorldsRaysMeetTheGround)
{
    ASSERT_NE(world.m_opTerrain, nullptr);
    auto* query = static_cast<TerrainWorldQuery*>(world.GetWorldQuery());
    const HeightMap& map = Terrain()->GetHeightMap();
    struct Case {
        const char* what;
        Vec3 origin, direction;
    };
    const Case cases[] = {
        {"down onto the yard", {-150, 200, -60}, {0, -1, 0}},
        {"down onto a hill", {340, 500, 330}, {0, -1, 0}},
        {"across the yard into a hill's side", {150, 15, 150}, {0.6f, 0, 0.8f}},
        {"down a slope", {-200, 300, -200}, {-0.5f, -0.6f, -0.62449979f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 normal{};
        WorldRayHit hit;
        hit.normal = &normal;
        ASSERT_TRUE(query->RayTest(&c.origin, &c.direction, 2000, QUERY_MASK_LEVEL, &hit));
        EXPECT_EQ(hit.brush, nullptr);
        EXPECT_EQ(hit.node, nullptr);
        EXPECT_NEAR(hit.position.y, map.GetHeight(hit.position.x, hit.position.z), 0.05f);
        EXPECT_GT(normal.y, 0.0f) << "the ground faces up";
    }
    // The leaves under a box in the yard, with their collision meshes.
    TerrainLeaf* leaves[8];
    const BoundingBox yard{{-160, -10, -70}, {-140, 10, -50}};
    const int32_t n = world.m_opTerrain->CollectLeavesInBox(yard, 8, leaves);
    ASSERT_GT(n, 0);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NE(world.m_opTerrain->GetLeafCollision(leaves[i]), nullptr);
}

TEST_F(DemoLandscape, ASecondWorldOfTheFileSharesTheTerrain)
{
    ASSERT_NE(world.m_opTerrain, nullptr);
    TerrainWorld second;
    ASSERT_TRUE(second.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
    EXPECT_EQ(second.m_opTerrain, world.m_opTerrain);
    EXPECT_EQ(world.m_opTerrain->GetRefCount(), 1);
    world.Clear();
    // The second holder keeps it.
    EXPECT_EQ(second.m_opTerrain->GetRefCount(), 0);
    EXPECT_EQ(static_cast<LandscapeTerrain*>(second.m_opTerrain)->GetMesh()->GetLeafCount(), 64);
    second.Clear();
}

}  // namespace
