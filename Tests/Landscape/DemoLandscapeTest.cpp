// The demo level as the data build lays it out, loaded into the real terrain
// world with the landscape's creators installed: the world makes its
// terrain and sky box from the level's properties, its ray tests meet the
// ground where the height map says, a frame of its sky and ground is drawn
// headless and read back, and a second world of the file shares the
// terrain. A level whose terrain file is missing loads without its terrain.
// The world's frame render draws the level: a lamp-lit prop over the ground
// under the sky, and what a secondary view's mask names.
#include "DataRootTest.h"
#include "LandscapeFixtures.h"
#include "SwdWriter.h"
#include "RenderSystem/RenderTestSupport.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Collision/Collision.h"
#include "Core/Random.h"
#include "Core/DebugOverlay.h"
#include "Core/VScript.h"
#include "Core/VScriptMemoryStream.h"
#include "Landscape/LandscapeCreators.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LandscapeVegetation.h"
#include "Landscape/LevelGrass.h"
#include "Landscape/SkyDome.h"
#include "Landscape/WaterRenderer.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/DecalManager.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/NamedEffects.h"
#include "MeshSystem/Skin.h"
#include "Platform/Os/Timer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "TerrainWorld/FlarePass.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldQuery.h"
#include "Physics/ActorPhysics.h"
#include "Physics/Ragdoll.h"
#include "Physics/RagdollModel.h"
#include "Physics/PhysicsObject.h"
#include "World/ModelNode.h"
#include "World/SkeletonCollider.h"
#include "TestLogCapture.h"
#include "VegetationFixtures.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace Vask;

class DemoLandscape : public LandscapeTest::DataRootTest {
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        root->SetPathAlias("shaders", "Shaders\\");
        root->SetPathAlias("vs", "Shaders\\VS\\");
        root->SetPathAlias("ps", "Shaders\\PS\\");
        root->SetPathAlias("vshaders", "Shaders\\VS\\");
        root->SetPathAlias("pshaders", "Shaders\\PS\\");
        root->SetPathAlias("scripts", "Scripts\\");
        InitSurfaces();
        ASSERT_GE(LoadSurfaceFile("Scripts\\Surfaces.vaskvs"), 0);
        InstallLandscapeCreators();
        ASSERT_TRUE(world.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr)) << "the demo level is built with the data";
    }
    void TearDown() override
    {
        world.Clear();
        // The level's filters switch the glow on.
        r_glow.SetBool(false);
        r_glow_b.SetInt(255);
        r_glowstrength.SetFloat(1.0f);
        SetLandscapeCreators(nullptr, nullptr);
        SetVegetationCreator(nullptr);
        SetLandscapeObjectCreator(nullptr);
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        ShutdownSurfaces();
        DataRootTest::TearDown();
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
                                "WARNING: Failed to set landscape shader", "WARNING: Failed to load terrain sld",
                                "for terrain not found", "WARNING: Failed to find surface material",
                                "WARNING: Failed to load static physics properties"})
        EXPECT_FALSE(capture->log.Contains(failure)) << capture->log.Text();

    LandscapeTerrain* terrain = Terrain();
    EXPECT_EQ(terrain->GetMesh()->GetLeafCount(), 64);
    EXPECT_EQ(terrain->GetMesh()->GetLevelCount(), 3);
    EXPECT_STREQ(terrain->GetTextureFolder(), "Levels\\Demo\\Terrain\\");
    EXPECT_NE(terrain->GetMesh()->GetTexture(0), nullptr) << "the terrain's textures are built";
    EXPECT_NE(terrain->GetDriver(TERRAIN_DRIVER_SHADER).shader, nullptr);
    EXPECT_NE(terrain->GetDriver(TERRAIN_DRIVER_FFP).shader, nullptr);
    EXPECT_NE(terrain->GetMainTechnique(), nullptr);
    auto* sky = static_cast<SkyDome*>(world.m_opSkybox.get());
    EXPECT_EQ(sky->GetPositions()[3].y, 2000.0f);
    for (int32_t slot : {SKY_SLOT_LEFT_RIGHT, SKY_SLOT_FRONT_BACK, SKY_SLOT_TOP})
        EXPECT_NE(sky->GetFaceTexture(slot), nullptr) << slot;
    EXPECT_EQ(world.m_levelFile.env.fogColour, 0xFFC8D8E8u);
    EXPECT_NE(world.m_levelFile.env.terrainLightmap, nullptr) << "the lightmap baked from the terrain's text";
    EXPECT_FLOAT_EQ(world.m_levelFile.env.terrainConstants[0], 1.0f / 1280.0f) << "it covers the whole square";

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

// The colour channels of a pixel.
struct Rgb {
    int r, g, b;
    explicit Rgb(uint32_t pixel)
        : r(static_cast<int>((pixel >> 16) & 0xFF)), g(static_cast<int>((pixel >> 8) & 0xFF)),
          b(static_cast<int>(pixel & 0xFF))
    {
    }
};

TEST_F(DemoLandscape, AFrameShowsTheSkyAboveTheGroundWithCoarserLeavesFarAway)
{
    ASSERT_NE(world.m_opTerrain, nullptr);
    ASSERT_NE(world.m_opSkybox, nullptr);
    constexpr uint32_t BACKGROUND = 0xFFFF00FF;
    // A shorter level-of-detail unit than the game's, so that the level's
    // far corner lies two levels out.
    const float unit = land_loddist.GetFloat();
    land_loddist.SetFloat(400.0f);
    Camera camera;
    struct Look {
        const char* what;
        Vec3 eye, forward;
    };
    const Look looks[] = {
        {"from the yard to the hills in the south-west", {-150, 25, -60}, {-0.6f, -0.1f, -0.8f}},
        {"from the hills in the north-east over the house", {380, 220, 380}, {-0.7f, -0.3f, -0.7f}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        LandscapeTest::Aim(camera, look.eye, look.forward, Vec3{0, 1, 0}, 10000.0f);
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
        // The sky box draws with the projection the frame has set.
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera.m_Projection.m));
        world.m_opSkybox->Draw(camera.m_View, 255);
        world.m_opTerrain->SelectLevels(&camera);
        world.m_opTerrain->Draw(&camera, true);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        ASSERT_EQ(pixels.size(), static_cast<size_t>(WIDTH * HEIGHT));

        // The sky box leaves nothing of the background; blue sky at the top,
        // the ground (grass: green well over blue, which the sky's haze is
        // not) at the bottom.
        int32_t uncovered = 0;
        for (uint32_t pixel : pixels)
            uncovered += (pixel & 0xFFFFFF) == (BACKGROUND & 0xFFFFFF);
        EXPECT_EQ(uncovered, 0);
        const Rgb sky(Pixel(pixels, WIDTH / 2, 0));
        EXPECT_GT(sky.b, sky.r) << std::hex << Pixel(pixels, WIDTH / 2, 0);
        const Rgb ground(Pixel(pixels, WIDTH / 2, HEIGHT - 1));
        EXPECT_GT(ground.g, ground.b + 16) << std::hex << Pixel(pixels, WIDTH / 2, HEIGHT - 1);

        // The leaves in view: the one under the camera at the finest level,
        // those across the level coarser.
        const int32_t visible = world.m_opTerrain->GetVisibleLeafCount();
        ASSERT_GT(visible, 0);
        std::set<int32_t> levels;
        const TerrainVisibleLeaf* leaves = world.m_opTerrain->GetVisibleLeaves();
        for (int32_t i = 0; i < visible; ++i) {
            const auto* node = static_cast<const QuadTreeMeshNode*>(leaves[i].leaf);
            for (int32_t level = 0; level < TERRAIN_MAX_LEVELS; ++level) {
                if (node->levels[level] == leaves[i].record)
                    levels.insert(level);
            }
            if (node->box.min.x <= look.eye.x && look.eye.x <= node->box.max.x && node->box.min.z <= look.eye.z &&
                look.eye.z <= node->box.max.z) {
                EXPECT_EQ(leaves[i].record, node->levels[0]);
            }
        }
        EXPECT_EQ(levels, (std::set<int32_t>{0, 1, 2}));
    }
    land_loddist.SetFloat(unit);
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

TEST_F(DemoLandscape, ALevelWhoseGroundCannotLoadKeepsItsWorldWithoutIt)
{
    Tools::SwdLevel level;
    level.areaWidth = level.areaLength = 64.0f;
    level.rooms.push_back(Tools::MakeBoxRoom("Room", BoundingBox{{0, 0, 0}, {16, 4, 16}}));
    level.rooms[0].visible = {0};
    level.terrain.file = "Levels\\Demo\\None.sld";
    level.terrain.textures = "Levels\\Demo\\Terrain";
    level.sky.size = 500.0f;
    level.sky.faces[0] = "Levels\\Demo\\Sky\\leftright.dds";
    level.sky.faces[1] = "Levels\\Demo\\Sky\\frontback.dds";
    level.sky.faces[2] = "Levels\\Demo\\Sky\\top.dds";
    const std::vector<uint8_t> bytes = Tools::WriteSwd(level);
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TerrainWorld other;
    ASSERT_TRUE(other.LoadLevelStream(&stream, "levels\\writer\\ground.swd", nullptr));
    EXPECT_EQ(other.m_opTerrain, nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load terrain sld <Levels\\Demo\\None.sld>"))
        << capture->log.Text();
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to initialize terrain"));
    ASSERT_NE(other.m_opSkybox, nullptr) << "the sky box does not need the ground";
    EXPECT_EQ(static_cast<SkyDome*>(other.m_opSkybox.get())->GetPositions()[3].y, 500.0f);
    other.Clear();
    EXPECT_EQ(world.m_opTerrain->GetRefCount(), 0) << "the demo level's terrain is not touched";
}

// A level on the demo's ground naming a copy of the demo's grass file grows
// its grass; one naming a damaged copy, whose brush moves the tufts 1e30
// units off their cells, keeps its world without grass.
TEST_F(DemoLandscape, ALevelWhoseGrassFileIsDamagedKeepsItsWorldWithoutGrass)
{
    std::vector<uint8_t> grass;
    {
        std::ifstream in(std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Demo.grass", std::ios::binary);
        grass.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The tag, size, version, cell size and brush count, then the first
    // brush's tuft names before its offsets.
    size_t at = 20;
    ASSERT_GE(grass.size(), at + 4);
    uint32_t tufts = 0;
    std::memcpy(&tufts, &grass[at], 4);
    at += 4;
    for (uint32_t t = 0; t < tufts; ++t) {
        ASSERT_GE(grass.size(), at + 4);
        uint32_t length = 0;
        std::memcpy(&length, &grass[at], 4);
        at += 4 + length;
    }
    ASSERT_GE(grass.size(), at + 4);
    std::vector<uint8_t> far = grass;
    const float offset = 1e30f;
    std::memcpy(&far[at], &offset, 4);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        bool grows;
    };
    for (const Case& c : {Case{"Copy.grass", grass, true}, Case{"Far.grass", far, false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch->File(c.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        Tools::SwdLevel level;
        level.areaWidth = level.areaLength = 1280.0f;
        level.rooms.push_back(Tools::MakeBoxRoom("Room", BoundingBox{{0, 0, 0}, {16, 4, 16}}));
        level.rooms[0].visible = {0};
        level.terrain.file = "Levels\\Demo\\Demo.sld";
        level.terrain.textures = "Levels\\Demo\\Terrain";
        level.grassField = path;
        const std::vector<uint8_t> bytes = Tools::WriteSwd(level);
        VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        capture->log.lines.clear();
        TerrainWorld other;
        ASSERT_TRUE(other.LoadLevelStream(&stream, "levels\\writer\\grass.swd", nullptr));
        ASSERT_NE(other.m_opTerrain, nullptr) << capture->log.Text();
        auto* objects = dynamic_cast<LevelLandscape*>(other.m_opLandscape.get());
        EXPECT_EQ(objects && objects->grass, c.grows) << capture->log.Text();
        if (!c.grows) {
            EXPECT_TRUE(capture->log.Contains("WARNING: Grass brush 0 of <" + path + "> places its tufts at (1e+30,"))
                << capture->log.Text();
            EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load grass field <" + path + ">"));
        }
        other.Clear();
    }
}

// The trees around the house: the world makes the vegetation from the
// level's map; rays and sweeps through the yard meet a tree's trunk; a
// second world of the file shares the vegetation.
// The trees' wind is drawn at random from the game's generator at their
// first sight. A world put back from a save makes it in the load (whose
// draws the saved random state replaces): the loaded game's first sight of
// the trees, however late, takes nothing of the game's draws, as the saved
// game's did not after its save.
TEST_F(DemoLandscape, AWorldLoadedFromASaveHasItsWindBeforeItsTreesAreSeen)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(world.m_opVegetation);
    ASSERT_NE(vegetation, nullptr) << capture->log.Text();
    EXPECT_FALSE(vegetation->IsWindTableBuilt()) << "a new game's world makes it at the trees' first sight";
    world.PostLoad();
    EXPECT_TRUE(vegetation->IsWindTableBuilt());
    SeedRandom(7);
    vegetation->UpdateWind(0.04f);
    EXPECT_EQ(GetRandomState(), 7u);
}

TEST_F(DemoLandscape, RaysAndSweepsMeetTheTreesAroundTheHouse)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(world.m_opVegetation);
    ASSERT_NE(vegetation, nullptr) << capture->log.Text();
    EXPECT_EQ(vegetation->GetObjectCount(), 3);
    EXPECT_EQ(vegetation->GetInstanceCount(), 48);
    EXPECT_EQ(vegetation->GetObject(0)->flags & (VEGETATION_COLLIDE | VEGETATION_HAS_LOD | VEGETATION_CAST_SHADOW),
              VEGETATION_COLLIDE | VEGETATION_HAS_LOD | VEGETATION_CAST_SHADOW);
    EXPECT_EQ(vegetation->GetShadowBoxCount(), 19) << "one per tree";

    // The tree of the west row at (-175, -20): its trunk is 3 wide.
    auto* query = static_cast<TerrainWorldQuery*>(world.GetWorldQuery());
    const Vec3 origin{-150, 10, -20}, west{-1, 0, 0};
    WorldRayHit hit;
    ASSERT_TRUE(query->RayTest(&origin, &west, 100, QUERY_MASK_LEVEL, &hit));
    EXPECT_EQ(hit.brush, nullptr);
    EXPECT_EQ(hit.node, nullptr);
    EXPECT_NEAR(hit.position.x, -175.0f, 2.2f) << "the trunk, not the hills beyond";
    // Past the trees' row, between two of them, the ray runs on.
    const Vec3 between{-150, 10, 0};
    WorldRayHit open;
    EXPECT_FALSE(query->RayTest(&between, &west, 40, QUERY_MASK_LEVEL, &open));

    // A ball rolled west stops at the trunk.
    const Vec3 end{-200, 10, -20};
    Vec3 stop{};
    query->SweepSphere(2.0f, &origin, &end, &stop, QUERY_MASK_LEVEL, nullptr);
    EXPECT_GT(stop.x, -175.0f + 1.4f) << stop.x;
    EXPECT_LT(stop.x, -170.0f) << stop.x;

    TerrainWorld second;
    ASSERT_TRUE(second.LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
    EXPECT_EQ(second.m_opVegetation, world.m_opVegetation);
    second.Clear();
    EXPECT_EQ(world.m_opVegetation->GetRefCount(), 0);
}

// The world's frame render of the demo level, at the test device's size.
// A model node dressed as the game dresses its models (its skins
// refreshed for the world's shader set, its first skin chosen) and placed
// at a point; not yet updated nor registered. Null when the model does not
// load.
std::unique_ptr<ModelNode> DressedModelNode(const char* model, const Vec3& at)
{
    auto node = std::make_unique<ModelNode>();
    if (!node->SetModel(model, 0))
        return nullptr;
    node->m_Model.RefreshSkins();
    node->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
    node->m_vPosition = at;
    node->BuildLocalMatrix();
    node->m_dwFlags |= NODE_CHANGED;
    return node;
}

class DemoFrame : public DemoLandscape {
protected:
    static constexpr int32_t FRONT_YARD_CRATE = 9;  // the level text's tenth brush
    static constexpr float DT = 1.0f / 60.0f;
    static constexpr uint32_t DEMO_FRAME_SEED = 1;

    void SetUp() override
    {
        DemoLandscape::SetUp();
        // A world made as the level makes it: after the device, initialised
        // (its shader set names the props' materials), then loaded.
        root->SetPathAlias("textures", "Textures\\");
        // The landscape of the file is loaded afresh, its vegetation taking
        // the effects of the shader set.
        world.Clear();
        // The trees' wind phases are drawn from the game's generator as the
        // level loads, the wind's table at their first sight: from the same
        // draws in every run, whatever ran before, the crowns lean the same.
        SeedRandom(DEMO_FRAME_SEED);
        view = std::make_unique<TerrainWorld>();
        ASSERT_TRUE(view->Init());
        ASSERT_TRUE(view->LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
        ASSERT_NE(view->m_opRenderManager, nullptr);
        // The yard's look down at the front yard crate under the yard lamp.
        LandscapeTest::Aim(camera, Vec3{-150, 30, 0}, Vec3{1.0f, -0.6f, 0.0f});
    }

    std::vector<uint32_t> Draw(float time = 0.0f)
    {
        server->BeginScene();
        view->Render(time, DT, &camera, 0);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    }

    // The second of two frames alike, with the fragments its stretch
    // `label` of the work meter counted.
    std::vector<uint32_t> SettledDraw(const char* label, uint64_t& fragments)
    {
        Draw();
        std::vector<uint32_t> pixels = Draw();
        fragments = LastFrameFragments(label);
        return pixels;
    }

    // The view drawn with the light passes' scissor off (every volume drawn
    // whole), then on, each frame settled.
    struct ClippedPair {
        std::vector<uint32_t> whole;
        std::vector<uint32_t> clipped;
        uint64_t wholeFragments = 0;
        uint64_t clippedFragments = 0;
    };
    ClippedPair DrawWholeThenClipped(const char* label)
    {
        ClippedPair pair;
        r_lscissor.SetBool(false);
        pair.whole = SettledDraw(label, pair.wholeFragments);
        r_lscissor.SetBool(true);
        pair.clipped = SettledDraw(label, pair.clippedFragments);
        return pair;
    }

    // The pixel under a point of the world in the last view.
    uint32_t PixelAt(const std::vector<uint32_t>& pixels, const Vec3& p) const
    {
        return pixels[LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, p, WIDTH, HEIGHT)];
    }

    void TearDown() override
    {
        if (view)
            view->Clear();
        view.reset();
        DemoLandscape::TearDown();
    }

    // The first brush of the view drawing the model; null when none does.
    Brush* BrushOf(const char* model)
    {
        for (int32_t i = 0; i < view->m_nBrushes; ++i) {
            Model* loaded = view->m_aBrushes[i].GetLoadedModel();
            if (loaded && std::string(loaded->GetName()) == model)
                return &view->m_aBrushes[i];
        }
        return nullptr;
    }

    // A ray from the origin along the direction meets the brush's face that
    // far on (within its range), and whoever walks that way (a sphere of 2)
    // stops short of the face, no more than a step short.
    void ExpectMetAlong(const Brush* brush, const Vec3& origin, const Vec3& direction, float range, float face)
    {
        auto* query = static_cast<TerrainWorldQuery*>(view->GetWorldQuery());
        WorldRayHit hit;
        ASSERT_TRUE(query->RayTest(&origin, &direction, range, QUERY_MASK_LEVEL, &hit));
        EXPECT_EQ(hit.brush, brush);
        EXPECT_NEAR((hit.position - origin).Dot(direction), face, 0.05f);
        const Vec3 end = origin + direction * range;
        Vec3 stop{};
        query->SweepSphere(2.0f, &origin, &end, &stop, QUERY_MASK_LEVEL, nullptr);
        const float walked = (stop - origin).Dot(direction);
        EXPECT_LT(walked, face - 1.4f) << walked;
        EXPECT_GT(walked, face - 5.0f) << walked;
    }

    // The brush of the view drawing the model nearest the point; null when
    // none draws it.
    Brush* BrushOf(const char* model, const Vec3& near)
    {
        Brush* nearest = nullptr;
        for (int32_t i = 0; i < view->m_nBrushes; ++i) {
            Brush& brush = view->m_aBrushes[i];
            Model* loaded = brush.GetLoadedModel();
            if (loaded && std::string(loaded->GetName()) == model &&
                (!nearest || Distance(brush.m_vCentre, near) < Distance(nearest->m_vCentre, near)))
                nearest = &brush;
        }
        return nearest;
    }

    // The portal whose opening holds the point (a unit of slack across it).
    Portal* PortalAt(const Vec3& at)
    {
        for (int32_t i = 0; view->GetPortal(i); ++i) {
            Portal* p = view->GetPortal(i);
            const BoundingBox& b = p->m_Bounds;
            if (b.min.x - 1 <= at.x && at.x <= b.max.x + 1 && b.min.y <= at.y && at.y <= b.max.y &&
                b.min.z - 1 <= at.z && at.z <= b.max.z + 1)
                return p;
        }
        return nullptr;
    }

    bool DrawnLastFrame(const Brush& brush) { return brush.m_dwDrawnFrame == view->m_frame.frameStamp; }

    static bool IsWood(const Rgb& c) { return c.r > c.g && c.r > c.b + 12; }
    // The sky's blue, well bluer than the haze of the fog colour.
    static bool IsSky(const Rgb& c) { return c.b > c.r + 48; }

    std::unique_ptr<TerrainWorld> view;
    Camera camera;
};

TEST_F(DemoFrame, TheLampLightsThePropStandingOnTheGroundUnderTheSky)
{
    Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    const std::vector<uint32_t> lit = Draw();
    ASSERT_EQ(lit.size(), static_cast<size_t>(WIDTH * HEIGHT));
    EXPECT_GE(view->m_frame.submittedBrushes, 1);
    EXPECT_GT(view->m_opTerrain->GetVisibleLeafCount(), 0);
    EXPECT_TRUE(crate.m_Lights.sunFirst) << "a lamp reaches it: the sun comes first";
    // The yard lamp casts shadows: its light comes in the shadow lights'
    // pass, not with the crate's own lights.
    EXPECT_EQ(crate.m_Lights.count, 1);
    EXPECT_NE(std::find(view->m_shadowLights.m_aFrameShadowLights.begin(),
                        view->m_shadowLights.m_aFrameShadowLights.end(), view->m_apLights[4]),
              view->m_shadowLights.m_aFrameShadowLights.end());

    // The middle of the crate's lid, which the lamp above lights.
    const Vec3 lid{crate.m_vCentre.x, crate.m_WorldBox.max.y, crate.m_vCentre.z};
    const Rgb prop(PixelAt(lit, lid));
    EXPECT_TRUE(IsWood(prop)) << std::hex << PixelAt(lit, lid);
    const Rgb sky(Pixel(lit, WIDTH / 2, 0));
    EXPECT_TRUE(IsSky(sky)) << std::hex << Pixel(lit, WIDTH / 2, 0);
    const Rgb ground(Pixel(lit, WIDTH / 2, HEIGHT - 1));
    EXPECT_FALSE(IsSky(ground)) << "the sky is drawn behind the ground: " << std::hex << Pixel(lit, WIDTH / 2, HEIGHT - 1);

    // Without the lamps the crate keeps the sun alone and is darker.
    for (Light* light : view->m_apLights)
        light->m_dwFlags &= ~LIGHT_ON;
    crate.m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
    const std::vector<uint32_t> dark = Draw();
    EXPECT_EQ(crate.m_Lights.count, 1);
    const Rgb unlit(PixelAt(dark, lid));
    EXPECT_TRUE(IsWood(unlit));
    EXPECT_GT(prop.r + prop.g + prop.b, unlit.r + unlit.g + unlit.b + 30)
        << std::hex << PixelAt(lit, lid) << " lamp-lit, " << PixelAt(dark, lid) << " not";
}

// The yard lamp stands over the crate: the crate's shadow volumes keep the
// lamp's light off a strip of the mat along the crate's foot, darker than
// the mat beyond it; the lamp drawn without volumes lights the strip as it
// lights the mat beside it.
TEST_F(DemoFrame, TheYardLampThrowsTheCratesShadowOnTheMatAtItsFoot)
{
    const Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    const Light& lamp = *view->m_apLights[4];
    ASSERT_NE(crate.m_dwFlags & BRUSH_SHADOW_VOLUMES, 0u) << "the crate casts the lamp's shadow volumes";
    ASSERT_EQ(lamp.m_Entry.m_iKind, ENTRY_KIND_LIGHT_ON_SHADOWED);
    // The shadow's edge on the ground, west of the crate: where the line from
    // the lamp over the crate's edge meets the mat.
    const float top = crate.m_WorldBox.max.y;
    const float edge = lamp.m_vPosition.x + (crate.m_WorldBox.min.x - lamp.m_vPosition.x) *
                                                (lamp.m_vPosition.y / (lamp.m_vPosition.y - top));
    ASSERT_LT(edge, crate.m_WorldBox.min.x - 1.0f);
    const float shadowX = (edge + crate.m_WorldBox.min.x) * 0.5f;
    const float besideX = edge - 2.0f;
    LandscapeTest::Aim(camera, Vec3{crate.m_WorldBox.min.x - 13.0f, 12.0f, crate.m_vCentre.z},
                       Vec3{1.0f, -1.0f, 0.0f});
    auto brightness = [&](const std::vector<uint32_t>& pixels, float x) {
        int32_t sum = 0;
        // Away from the mat's middle, where its boards' dark knot lies.
        for (const float dz : {-5.0f, -3.0f, 5.0f}) {
            const Rgb c(PixelAt(pixels, Vec3{x, 0.02f, crate.m_vCentre.z + dz}));
            sum += c.r + c.g + c.b;
        }
        return sum;
    };

    const std::vector<uint32_t> shadowed = Draw();
    ASSERT_TRUE(std::find(view->m_shadowLights.m_aFrameShadowLights.begin(),
                          view->m_shadowLights.m_aFrameShadowLights.end(),
                          &lamp) != view->m_shadowLights.m_aFrameShadowLights.end());
    EXPECT_GT(brightness(shadowed, besideX), brightness(shadowed, shadowX) + 3 * 30)
        << "beside " << std::hex << PixelAt(shadowed, Vec3{besideX, 0.02f, crate.m_vCentre.z - 5.0f})
        << ", in the shadow " << PixelAt(shadowed, Vec3{shadowX, 0.02f, crate.m_vCentre.z - 5.0f});

    r_shadowvolumes.SetBool(false);
    const std::vector<uint32_t> plain = Draw();
    r_shadowvolumes.SetBool(true);
    EXPECT_GE(brightness(plain, shadowX) + 3 * 6, brightness(plain, besideX))
        << "beside " << std::hex << PixelAt(plain, Vec3{besideX, 0.02f, crate.m_vCentre.z - 5.0f}) << ", the strip "
        << PixelAt(plain, Vec3{shadowX, 0.02f, crate.m_vCentre.z - 5.0f});
    EXPECT_GT(brightness(plain, shadowX), brightness(shadowed, shadowX) + 3 * 30) << "the lamp lights the strip";
}

// A guard (the demo agent, casting volumes as actors do) stands on the mat
// beside the yard crate: the lamp above throws his shadow across the mat
// away from the crate. The mat in his shadow is darker than the same mat
// drawn without volumes, and the mat beside his shadow is not; the lamp's
// own light on him is drawn in its pass.
TEST_F(DemoFrame, AGuardUnderTheYardLampThrowsHisShadowOnTheMat)
{
    const Light& lamp = *view->m_apLights[4];
    const Vec3 at{-127.0f, 0.0f, -4.0f};
    auto guard = DressedModelNode("Models\\agent.smf", at);
    ASSERT_NE(guard, nullptr);
    guard->SetStateFlag40(true);
    // Placed where he stands: his box first.
    guard->Update(3);
    view->RegisterNode(guard.get());
    ASSERT_EQ(static_cast<NodeData*>(guard->m_pWorldData)->m_pArea, nullptr) << "he stands outdoors";
    // Where the line from the lamp over his chest meets the ground, and a
    // point of the mat as far from the lamp but off to his side.
    const Vec3 chest{at.x, 12.0f, at.z};
    const Vec3 shadow = lamp.m_vPosition + (chest - lamp.m_vPosition) * (lamp.m_vPosition.y / (lamp.m_vPosition.y - 12.0f));
    const Vec3 beside{shadow.x, 0.0f, shadow.z + 5.0f};
    LandscapeTest::Aim(camera, Vec3{-140.0f, 12.0f, -4.0f}, Vec3{1.0f, -1.0f, 0.0f});
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, Vec3{p.x, 0.02f, p.z}));
        return c.r + c.g + c.b;
    };

    Draw();
    const std::vector<uint32_t> shadowed = Draw();
    EXPECT_EQ(view->m_frame.shadowVolumeNodes, 1) << "the guard cast the lamp's volumes";
    EXPECT_NE(guard->GetShadowVolumes(), nullptr);
    EXPECT_NE(guard->m_dwModelFlags & MODEL_NODE_CASTS_VOLUMES, 0u) << "his model holds its shadow volume";
    r_shadowvolumes.SetBool(false);
    const std::vector<uint32_t> plain = Draw();
    r_shadowvolumes.SetBool(true);
    EXPECT_EQ(view->m_frame.shadowVolumeNodes, 0);
    EXPECT_GT(brightness(plain, shadow), brightness(shadowed, shadow) + 30)
        << std::hex << PixelAt(plain, shadow) << " unshadowed, " << PixelAt(shadowed, shadow) << " in his shadow";
    EXPECT_GT(brightness(shadowed, beside), brightness(shadowed, shadow) + 30)
        << std::hex << PixelAt(shadowed, beside) << " beside, " << PixelAt(shadowed, shadow) << " in his shadow";
    EXPECT_NEAR(brightness(plain, beside), brightness(shadowed, beside), 6) << "no shadow beside him";
    view->UnregisterNode(guard.get());
}

// The yard lamp and a second lamp near it, the guard on the mat at the
// crate's foot: each caster's volumes are drawn only over the part of the
// view where its shadow can fall on what the lamp lights (within the
// light's pyramid round the caster, out to where its volumes end), the
// next lamp's stencil is as clean as after a whole clear, and the picture
// is the one every volume drawn whole gives. Seen from the west close by
// (within both lamps' reach, so neither has a scissor of its own), the
// second lamp hangs over the yard, or stands low in the west, so that the
// guard's shadow stretches far east over the mat.
TEST_F(DemoFrame, ShadowVolumesAreDrawnOnlyWhereTheirShadowsCanFallOnWhatTheLampsLight)
{
    IDirect3DDevice9* device = server->GetDevice();
    if (!Gfx::SetWorkMeter(device, true))
        GTEST_SKIP() << "the driver counts no fragments";
    auto guard = DressedModelNode("Models\\agent.smf", Vec3{-127.0f, 0.0f, -4.0f});
    ASSERT_NE(guard, nullptr);
    guard->SetStateFlag40(true);
    guard->Update(3);
    view->RegisterNode(guard.get());
    Light& second = *view->m_apLights[2];
    ASSERT_EQ(second.m_Entry.m_iKind, ENTRY_KIND_LIGHT_ON_SHADOWED);
    struct Case {
        const char* what;
        Vec3 lamp;
        Vec3 eye;
        Vec3 look;
    };
    const Case cases[] = {
        {"the second lamp over the yard", Vec3{-100.0f, 35.0f, -30.0f}, Vec3{-150.0f, 25.0f, -4.0f},
         Vec3{28.0f, -25.0f, 2.0f}},
        {"the second lamp low in the west", Vec3{-175.0f, 16.0f, -2.0f}, Vec3{-150.0f, 25.0f, -4.0f},
         Vec3{28.0f, -25.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The study's lamp brought out into the yard, its rooms and lists
        // made anew at its first pass.
        second.m_fRange = 100.0f;
        second.m_vPosition = c.lamp;
        second.m_Box = BoundingBox{second.m_vPosition - Vec3{100.0f, 100.0f, 100.0f},
                                   second.m_vPosition + Vec3{100.0f, 100.0f, 100.0f}};
        second.m_dwFlags |= LIGHT_ROOMS_OUT_OF_DATE;
        LandscapeTest::Aim(camera, c.eye, c.look);

        const ClippedPair drawn = DrawWholeThenClipped("shadow volumes");
        EXPECT_EQ(view->m_shadowLights.m_aFrameShadowLights.Count(), 2);
        EXPECT_GE(view->m_frame.shadowVolumeNodes, 2) << "the guard cast both lamps' volumes";
        EXPECT_TRUE(drawn.clipped == drawn.whole) << "the clipped volumes leave the picture as it was";
        EXPECT_LT(drawn.clippedFragments, drawn.wholeFragments) << "the volumes are drawn whole";
    }
    Gfx::SetWorkMeter(device, false);
    view->UnregisterNode(guard.get());
}

// A guard under the yard lamp carries a rifle and keeps track of his
// distance to the camera, as actors do: with the camera within 150 units
// the rifle's volumes are drawn with his, from farther off his alone; a
// hidden rifle casts nothing.
TEST_F(DemoFrame, WhatAGuardCarriesCastsTheLampsVolumesWithHimNearTheCamera)
{
    const Vec3 at{-127.0f, 0.0f, -4.0f};
    auto guard = DressedModelNode("Models\\agent.smf", at);
    auto rifle = DressedModelNode("Models\\Items\\rifle.smf", at);
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(rifle, nullptr);
    guard->SetStateFlag40(true);
    guard->SetNearTracking(true);
    guard->Attach(MODEL_ATTACH_WHOLE_NODE, rifle.get());
    EXPECT_NE(rifle->GetShadowVolumes(), nullptr) << "the rifle has its volumes as the guard takes it up";
    guard->Update(3);
    view->RegisterNode(guard.get());
    struct Case {
        const char* what;
        Vec3 eye;
        bool hidden;
        bool near;
        int32_t casters;
    };
    const Case cases[] = {
        {"the camera 15 units off", Vec3{-140.0f, 12.0f, -4.0f}, false, true, 2},
        {"the camera 175 units off", Vec3{-300.0f, 40.0f, -4.0f}, false, false, 1},
        {"the rifle hidden", Vec3{-140.0f, 12.0f, -4.0f}, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LandscapeTest::Aim(camera, c.eye, Vec3{at.x - c.eye.x, 9.0f - c.eye.y, at.z - c.eye.z});
        rifle->SetHidden(c.hidden);
        Draw();
        EXPECT_EQ((guard->m_dwModelFlags & MODEL_NODE_NEAR_CAMERA) != 0, c.near);
        EXPECT_EQ(view->m_frame.shadowVolumeNodes, c.casters);
    }
    view->UnregisterNode(guard.get());
}

// A guard in the yard picks up a rifle lying further east: it rides on him,
// placed with him every frame as in play, and keeps the box worked out where
// it lay. Seen from behind him with the yard lamp alone on, his volumes and
// the rifle's are drawn over no more of the view than with the rifle's box
// worked out where he holds it, and the picture is the one their volumes
// drawn whole give (the rifle takes his shadow where it is).
TEST_F(DemoFrame, ACarriedRiflesVolumesAndShadowFollowWhereItRidesNotWhereItLay)
{
    IDirect3DDevice9* device = server->GetDevice();
    if (!Gfx::SetWorkMeter(device, true))
        GTEST_SKIP() << "the driver counts no fragments";
    // The yard lamp alone, so that no lamp has a scissor of its own.
    const Vec3 yardLamp{-120.0f, 40.0f, 0.0f};
    std::vector<Light*> switchedOff;
    for (Light* light : view->m_apLights)
        if (light->m_Entry.m_iKind == ENTRY_KIND_LIGHT_ON_SHADOWED && (light->m_dwFlags & LIGHT_ON) &&
            DistanceSq(light->m_vPosition, yardLamp) > 1.0f) {
            light->m_dwFlags &= ~LIGHT_ON;
            switchedOff.push_back(light);
        }
    const Vec3 at{-150.0f, 0.0f, 18.0f};
    auto guard = DressedModelNode("Models\\agent.smf", at);
    auto rifle = DressedModelNode("Models\\Items\\rifle.smf", Vec3{-40.0f, 0.0f, -4.0f});
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(rifle, nullptr);
    rifle->Update(3);
    guard->SetStateFlag40(true);
    guard->SetNearTracking(true);
    guard->Attach(MODEL_ATTACH_WHOLE_NODE, rifle.get());
    guard->Update(3);
    view->RegisterNode(guard.get());
    ASSERT_FALSE(BoxContains(rifle->m_Bounds, rifle->GetWorldPosition())) << "the rifle keeps the box where it lay";
    // (The pond north of him out of the view: its ripples step by the
    // wall clock.)
    const Vec3 eye{-170.0f, 18.0f, 20.0f};
    LandscapeTest::Aim(camera, eye, Vec3{-100.0f, 9.0f, -20.0f} - eye);
    const ClippedPair riding = DrawWholeThenClipped("shadow volumes");
    EXPECT_EQ(view->m_frame.shadowVolumeNodes, 2) << "the guard and his rifle cast the lamp's volumes";
    EXPECT_TRUE(riding.clipped == riding.whole) << "the clipped volumes leave the picture as it was";
    EXPECT_LT(riding.clippedFragments, riding.wholeFragments);
    // The rifle's box worked out where it rides.
    rifle->m_dwFlags |= NODE_CHANGED;
    rifle->Update(1);
    ASSERT_TRUE(BoxContains(rifle->m_Bounds, rifle->GetWorldPosition()));
    uint64_t placed = 0;
    SettledDraw("shadow volumes", placed);
    EXPECT_LE(riding.clippedFragments, placed) << "the box where it lay widens the volumes' rectangle";
    Gfx::SetWorkMeter(device, false);
    view->UnregisterNode(guard.get());
    for (Light* light : switchedOff)
        light->m_dwFlags |= LIGHT_ON;
}

// The study lamp's casters seen from the hall: a guard in the study casts
// its volumes while the camera sees him, or the shadow he throws, through
// the open study door; one in the study beside the doorway's view, or any
// behind the shut door, draws none.
TEST_F(DemoFrame, TheStudyLampsCastersAreDrawnOnlyThroughTheDoorTheHallSeesThem)
{
    const Light& lamp = *view->m_apLights[2];
    ASSERT_EQ(lamp.m_Entry.m_iKind, ENTRY_KIND_LIGHT_ON_SHADOWED);
    ASSERT_NE(lamp.m_pArea, nullptr);
    Portal* door = PortalAt({-40.0f, 10.0f, 40.0f});
    ASSERT_NE(door, nullptr);
    // The study lamp alone casts.
    for (Light* other : view->m_apLights)
        if (other != &lamp)
            other->m_dwFlags &= ~LIGHT_ON;
    LandscapeTest::Aim(camera, Vec3{-40.0f, 15.0f, 30.0f}, Vec3{0.0f, -0.2f, 1.0f});
    struct Case {
        const char* what;
        bool open;
        Vec3 at;
        int32_t casters;
    };
    const Case cases[] = {
        {"seen through the open door", true, {-40.0f, 0.0f, 60.0f}, 1},
        {"beside the doorway's view", true, {-10.0f, 0.0f, 50.0f}, 0},
        {"behind the shut door", false, {-40.0f, 0.0f, 60.0f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto guard = std::make_unique<ModelNode>();
        ASSERT_TRUE(guard->SetModel("Models\\agent.smf", 0));
        guard->m_vPosition = c.at;
        guard->BuildLocalMatrix();
        guard->m_dwFlags |= NODE_CHANGED;
        guard->SetStateFlag40(true);
        guard->Update(3);
        view->RegisterNode(guard.get());
        ASSERT_EQ(static_cast<NodeData*>(guard->m_pWorldData)->m_pArea, lamp.m_pArea) << "he stands in the study";
        view->SetPortalOpen(door, c.open);
        Draw();
        ASSERT_NE(std::find(view->m_shadowLights.m_aFrameShadowLights.begin(),
                            view->m_shadowLights.m_aFrameShadowLights.end(), &lamp),
                  view->m_shadowLights.m_aFrameShadowLights.end());
        EXPECT_EQ(view->m_frame.shadowVolumeNodes, c.casters);
        view->UnregisterNode(guard.get());
    }
}

// The lamp brought down east of the yard crate lights what stands west of
// it: a crate (a rigid model node) and the agent (a skinned one). Each
// one's east side in the yard crate's shadow takes none of the lamp's light
// with volumes on; the part beyond the shadow's edge keeps it.
TEST_F(DemoFrame, TheYardCrateKeepsTheLampOffTheModelsBehindIt)
{
    Light& lamp = *view->m_apLights[4];
    lamp.m_vPosition = Vec3{-105.0f, 8.0f, 0.0f};
    const Vec3 reach{lamp.m_fRange, lamp.m_fRange, lamp.m_fRange};
    lamp.m_Box = BoundingBox{lamp.m_vPosition - reach, lamp.m_vPosition + reach};
    lamp.m_dwFlags |= LIGHT_ROOMS_OUT_OF_DATE;
    struct Case {
        const char* model;
        Vec3 at;
        Vec3 behind;  // on its east side, in the yard crate's shadow
        Vec3 beyond;  // on its east side, out of it
        Vec3 eye;
    };
    const Case cases[] = {
        {"Models\\crate.smf", {-135.0f, 0.0f, 12.0f}, {-129.95f, 5.0f, 8.0f}, {-129.95f, 5.0f, 15.0f},
         {-115.0f, 6.0f, 30.0f}},
        {"Models\\agent.smf", {-135.0f, 0.0f, 12.0f}, {-133.45f, 9.0f, 12.0f}, {-133.95f, 17.2f, 12.0f},
         {-108.0f, 11.0f, 16.0f}},
    };
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, p));
        return c.r + c.g + c.b;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto node = DressedModelNode(c.model, c.at);
        ASSERT_NE(node, nullptr);
        node->Update(3);
        view->RegisterNode(node.get());
        LandscapeTest::Aim(camera, c.eye, Normalized((c.behind + c.beyond) * 0.5f - c.eye));

        Draw();
        const std::vector<uint32_t> shadowed = Draw();
        r_shadowvolumes.SetBool(false);
        const std::vector<uint32_t> plain = Draw();
        r_shadowvolumes.SetBool(true);
        lamp.m_dwFlags &= ~LIGHT_ON;
        const std::vector<uint32_t> off = Draw();
        lamp.m_dwFlags |= LIGHT_ON;
        EXPECT_GT(brightness(plain, c.behind), brightness(shadowed, c.behind) + 30)
            << std::hex << PixelAt(plain, c.behind) << " unshadowed, " << PixelAt(shadowed, c.behind) << " behind";
        EXPECT_NEAR(brightness(plain, c.beyond), brightness(shadowed, c.beyond), 6)
            << std::hex << PixelAt(plain, c.beyond) << " unshadowed, " << PixelAt(shadowed, c.beyond) << " beyond";
        EXPECT_GT(brightness(shadowed, c.beyond), brightness(off, c.beyond) + 30) << "the lamp lights the node";
        view->UnregisterNode(node.get());
    }
}

// The lamp brought up east of a guard whose arms stand out sideways: his
// east arm shadows his side below it. A guard who does not shadow himself
// keeps the lamp's light there, and still casts.
TEST_F(DemoFrame, AGuardWhoDoesNotShadowHimselfKeepsTheLampUnderHisArm)
{
    Light& lamp = *view->m_apLights[4];
    lamp.m_vPosition = Vec3{-105.0f, 25.0f, -4.0f};
    const Vec3 reach{lamp.m_fRange, lamp.m_fRange, lamp.m_fRange};
    lamp.m_Box = BoundingBox{lamp.m_vPosition - reach, lamp.m_vPosition + reach};
    lamp.m_dwFlags |= LIGHT_ROOMS_OUT_OF_DATE;
    auto guard = DressedModelNode("Models\\agent.smf", Vec3{-127.0f, 0.0f, -4.0f});
    ASSERT_NE(guard, nullptr);
    guard->SetStateFlag40(true);
    guard->Update(3);
    view->RegisterNode(guard.get());
    const Vec3 side{-125.45f, 12.5f, -4.0f};
    LandscapeTest::Aim(camera, Vec3{-112.0f, 12.0f, 4.0f}, Normalized(side - Vec3{-112.0f, 12.0f, 4.0f}));
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, p));
        return c.r + c.g + c.b;
    };

    Draw();
    const std::vector<uint32_t> shadowed = Draw();
    guard->m_dwModelFlags |= MODEL_NODE_NO_SELF_SHADOW;
    const std::vector<uint32_t> unshadowed = Draw();
    EXPECT_EQ(view->m_frame.shadowVolumeNodes, 1) << "he still casts";
    r_shadowvolumes.SetBool(false);
    const std::vector<uint32_t> plain = Draw();
    r_shadowvolumes.SetBool(true);
    EXPECT_GT(brightness(plain, side), brightness(shadowed, side) + 30)
        << std::hex << PixelAt(plain, side) << " unshadowed, " << PixelAt(shadowed, side) << " under his arm";
    EXPECT_NEAR(brightness(plain, side), brightness(unshadowed, side), 6)
        << std::hex << PixelAt(plain, side) << " unshadowed, " << PixelAt(unshadowed, side) << " not shadowing himself";
    view->UnregisterNode(guard.get());
}

// The yard lamp's pass adds its light to the lit scene. The agent stands
// south of the lamp seen from behind, beside the yard crate: his back, the
// back of his head and the crate's south face are turned away from the lamp
// and keep the scene's own light as drawn with the lamp off, with shadow
// volumes and without (among the lamp's receivers are props without a
// material, whose effect has no pass for a lamp's light). The top of his
// head, facing the lamp, takes its light over the scene's and is not in
// his own shadow.
TEST_F(DemoFrame, WhatFacesAwayFromTheYardLampKeepsTheScenesLightUnderTheLampsPass)
{
    Light& lamp = *view->m_apLights[4];
    const Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    const Vec3 at{-145.0f, 0.0f, -30.0f};
    auto agent = DressedModelNode("Models\\agent.smf", at);
    ASSERT_NE(agent, nullptr);
    agent->SetStateFlag40(true);
    agent->Update(3);
    view->RegisterNode(agent.get());
    const Vec3 eye{-145.0f, 21.0f, -42.0f};
    const Vec3 forward = Normalized(at + Vec3{0.0f, 17.2f, 0.0f} - eye);
    const Vec3 right = Normalized(Vec3{0.0f, 1.0f, 0.0f}.Cross(forward));
    LandscapeTest::Aim(camera, eye, forward, forward.Cross(right));
    struct Point {
        const char* what;
        Vec3 p;
    };
    const Point away[] = {
        {"the back of his head", at + Vec3{0.0f, 17.2f, -1.05f}},
        {"his back", at + Vec3{0.4f, 12.0f, -1.05f}},
        {"the crate's south face", Vec3{crate.m_vCentre.x, crate.m_vCentre.y, crate.m_WorldBox.min.z - 0.05f}},
    };
    const Vec3 headTop = at + Vec3{0.0f, 18.25f, -0.3f};
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, p));
        return c.r + c.g + c.b;
    };

    lamp.m_dwFlags &= ~LIGHT_ON;
    Draw();
    const std::vector<uint32_t> off = Draw();
    lamp.m_dwFlags |= LIGHT_ON;
    std::vector<uint32_t> lit[2];
    for (const bool volumes : {true, false}) {
        SCOPED_TRACE(volumes ? "with shadow volumes" : "without shadow volumes");
        r_shadowvolumes.SetBool(volumes);
        lit[volumes] = Draw();
        ASSERT_NE(std::find(view->m_shadowLights.m_aFrameShadowLights.begin(),
                            view->m_shadowLights.m_aFrameShadowLights.end(), &lamp),
                  view->m_shadowLights.m_aFrameShadowLights.end());
        for (const Point& point : away) {
            SCOPED_TRACE(point.what);
            EXPECT_GT(brightness(off, point.p), 12) << "the scene lights it";
            EXPECT_NEAR(brightness(lit[volumes], point.p), brightness(off, point.p), 6)
                << std::hex << PixelAt(lit[volumes], point.p) << " under the lamp, " << PixelAt(off, point.p)
                << " without it";
        }
        EXPECT_GT(brightness(lit[volumes], headTop), brightness(off, headTop) + 30)
            << std::hex << PixelAt(lit[volumes], headTop) << " under the lamp, " << PixelAt(off, headTop)
            << " without it";
    }
    r_shadowvolumes.SetBool(true);
    EXPECT_NEAR(brightness(lit[true], headTop), brightness(lit[false], headTop), 6)
        << std::hex << PixelAt(lit[true], headTop) << " with volumes, " << PixelAt(lit[false], headTop) << " without";
    view->UnregisterNode(agent.get());
}

// Outdoors, what the sun does not reach keeps the level's ambient, as the
// ground in the hills' shadow keeps its lightmap's floor: the house's north
// wall, the north face of the crate east of the house and the front of a
// guard standing north of the house are seen, not black, and the crate's
// north face is darker than its lid and its west face, which the sun
// lights. No lamp reaches any of them.
TEST_F(DemoFrame, WhatTheSunDoesNotReachOutdoorsKeepsTheLevelsAmbient)
{
    constexpr int32_t EAST_CRATE = 10;  // the level text's eleventh brush
    const Brush& crate = view->m_aBrushes[EAST_CRATE];
    const BoundingBox& box = crate.m_WorldBox;
    const Vec3 guardAt{-30.0f, 0.0f, 115.0f};
    auto guard = DressedModelNode("Models\\agent.smf", guardAt);
    ASSERT_NE(guard, nullptr);
    guard->SetStateFlag40(true);
    guard->Update(3);
    view->RegisterNode(guard.get());
    ASSERT_EQ(static_cast<NodeData*>(guard->m_pWorldData)->m_pArea, nullptr) << "he stands outdoors";
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, p));
        return c.r + c.g + c.b;
    };
    struct Look {
        const char* what;
        Vec3 eye, at;
        Vec3 away;  // a point turned from the sun
        bool crateInSun;  // the crate's lid and west face in view
    };
    const Look looks[] = {
        {"the house's north wall", {-10.0f, 15.0f, 150.0f}, {-10.0f, 12.0f, 100.0f}, {10.0f, 18.0f, 100.5f}, false},
        {"the guard's front", {-30.0f, 14.0f, 135.0f}, guardAt + Vec3{0.0f, 12.0f, 0.0f},
         guardAt + Vec3{0.0f, 12.0f, 1.0f}, false},
        {"the crate's north face", {box.min.x - 15.0f, 22.0f, box.max.z + 15.0f}, crate.m_vCentre,
         {crate.m_vCentre.x, crate.m_vCentre.y, box.max.z}, true},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        LandscapeTest::Aim(camera, look.eye, look.at - look.eye);
        Draw();
        const std::vector<uint32_t> pixels = Draw();
        EXPECT_GT(brightness(pixels, look.away), 90) << std::hex << PixelAt(pixels, look.away);
        if (!look.crateInSun)
            continue;
        for (const Vec3& sunlit : {Vec3{crate.m_vCentre.x, box.max.y, crate.m_vCentre.z},
                                   Vec3{box.min.x, crate.m_vCentre.y, crate.m_vCentre.z}})
            EXPECT_GT(brightness(pixels, sunlit), brightness(pixels, look.away) + 40)
                << std::hex << PixelAt(pixels, sunlit) << " in the sun, " << PixelAt(pixels, look.away)
                << " turned from it";
    }
    view->UnregisterNode(guard.get());
}

TEST_F(DemoFrame, ASecondaryViewDrawsWhatItsMaskNamesAndWritesEveryChannelAfterwards)
{
    // The sky alone, to tell the ground from the sky box's lower half (in
    // the bottom corner, off the mat of boards under the lamp).
    view->m_frame.viewMask = static_cast<int32_t>(VIEW_SKY);
    const std::vector<uint32_t> skyOnly = Draw();
    const uint32_t skyBottom = Pixel(skyOnly, 0, HEIGHT - 1);
    EXPECT_EQ(view->m_frame.submittedBrushes, 0);

    struct Case {
        const char* what;
        int32_t mask;
        bool brushes;
        bool ground;
    };
    const Case cases[] = {
        {"the main view", VIEW_MAIN, true, true},
        {"sky and ground", static_cast<int32_t>(VIEW_SKY | VIEW_TERRAIN), false, true},
        {"sky and brushes", static_cast<int32_t>(VIEW_SKY | VIEW_BRUSHES), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->m_frame.viewMask = c.mask;
        const std::vector<uint32_t> pixels = Draw();
        view->m_frame.viewMask = VIEW_MAIN;
        EXPECT_EQ(view->m_frame.submittedBrushes > 0, c.brushes);
        EXPECT_TRUE(IsSky(Rgb(Pixel(pixels, WIDTH / 2, 0))));
        EXPECT_EQ(Pixel(pixels, 0, HEIGHT - 1) != skyBottom, c.ground) << std::hex << Pixel(pixels, 0, HEIGHT - 1);
        DWORD channels = 0;
        dev->GetRenderState(D3DRS_COLORWRITEENABLE, &channels);
        EXPECT_EQ(channels, 0xFu);
    }
}

TEST_F(DemoFrame, TheFrameStampWrapsToOneWithEveryMarkReset)
{
    // The pond's mirrored view, drawn first, would count a frame of its own.
    r_waterreflections.SetBool(false);
    Draw();
    Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    EXPECT_EQ(crate.m_dwDrawnFrame, view->m_frame.frameStamp);
    view->m_frame.frameStamp = FRAME_STAMP_WRAP - 1;
    Draw();
    r_waterreflections.SetBool(true);
    EXPECT_EQ(view->m_frame.frameStamp, 1u);
    EXPECT_EQ(crate.m_dwDrawnFrame, 1u);
}

// The receivers of the sun shadows in play take their index arrays from
// blocks the world made as it loaded, of every size.
TEST_F(DemoFrame, TheShadowReceiversArraysAreReadyBeforeTheFirstFrame)
{
    const ShadowIndexPools& pools = view->m_projectedShadows.m_shadowIndexPools;
    for (int32_t c = 0; c < ShadowIndexPools::CLASS_COUNT; ++c) {
        EXPECT_EQ(pools.Pool(c).GetBlockCount(), TriangleIndexPool::ROOM_BLOCKS) << c;
        EXPECT_EQ(pools.Pool(c).GetFreeCount(), TriangleIndexPool::ROOM_BLOCKS * TriangleIndexPool::ARRAYS_PER_BLOCK)
            << c;
    }
}

// What the level draws as it loads, for the driver to build the programs of
// those states before its first frame: every brush and model node through
// the opaque queues and the shadow lights' passes (more than any one view
// draws), the landscape's water grid after a step of its surface and the
// vegetation's blended part, the post chain's blurs and quads (the glow
// blurred and added back, the colour filter) and the shadow volumes' two
// countings. Each is clipped to nothing, so the picture stays as it was;
// what the frame saw, its matrices and the drawn marks it left (which the
// AI reads) stay, the scene's and the shadow lights' render managers look
// through the frame's camera again, the viewport, the scissor, the stencil test and the first
// texture stage are as a frame has them, and what turns the fog off gives
// it back. The water's surface keeps its heights and the drops waiting for
// its next step.
TEST_F(DemoFrame, TheLoadsDrawsAheadLeaveThePictureAndTheStatesAsTheyWere)
{
    EXPECT_NE(view->m_post.m_settings.cutSceneShader, nullptr) << "made with the level";
    EXPECT_NE(view->m_post.m_opPostSceneTarget.Get(), nullptr);
    // The glow's blur, as the game makes it when it starts.
    server->CreateBlurPostProcess();
    view->m_post.FindBlurEffect(server);
    auto* objects = dynamic_cast<LevelLandscape*>(view->m_opLandscape.get());
    ASSERT_TRUE(objects && objects->water) << capture->log.Text();
    WaterSimulation& surface = *objects->water->GetRenderer().GetSimulation();
    auto* vegetation = static_cast<LandscapeVegetation*>(view->m_opVegetation);
    ASSERT_NE(vegetation, nullptr);
    // A step draws five passes (a splash stamped among them, the level's
    // water has no rain); the grid's patch; one draw for each pass of each
    // group of the level's alpha-sorted objects.
    constexpr uint32_t STEP_AND_PATCH = 6;
    uint32_t blended = 0;
    for (int32_t i = 0; i < vegetation->GetObjectCount(); ++i) {
        const VegetationObject& object = *vegetation->GetObject(i);
        if (!(object.flags & VEGETATION_ALPHA_SORTED))
            continue;
        for (int32_t g = 0; g < object.sets[0].groupCount; ++g)
            blended += static_cast<uint32_t>(object.sets[0].groups[g].technique->GetCurrentTechnique()->GetPassCount());
    }
    ASSERT_GT(blended, 0u) << "the level's grass is blended";
    // The main pass: one instance of each other object drawn at its near
    // level and, with levels of detail, at its far one and at both in the
    // fade between them, each group by every pass of its technique.
    std::vector<bool> placed(static_cast<size_t>(vegetation->GetObjectCount()), false);
    for (int32_t i = 0; i < vegetation->GetInstanceCount(); ++i)
        placed[static_cast<size_t>(vegetation->GetInstance(i)->object)] = true;
    uint32_t mainPass = 0;
    for (int32_t i = 0; i < vegetation->GetObjectCount(); ++i) {
        const VegetationObject& object = *vegetation->GetObject(i);
        if (!placed[static_cast<size_t>(i)] || (object.flags & VEGETATION_ALPHA_SORTED))
            continue;
        const uint32_t times = (object.flags & VEGETATION_HAS_LOD) ? 2u : 1u;
        for (int32_t level = 0; level < static_cast<int32_t>(times); ++level)
            for (int32_t g = 0; g < object.sets[level].groupCount; ++g)
                mainPass += times * static_cast<uint32_t>(
                                        object.sets[level].groups[g].technique->GetCurrentTechnique()->GetPassCount());
    }
    ASSERT_GT(mainPass, 0u) << "the level's trees";
    constexpr uint32_t MORE_THAN_A_FRAME = 0;
    struct DrawnAhead {
        const char* what;
        std::function<void()> draw;
        uint32_t draws;
        bool keepsFog;
    };
    const DrawnAhead cases[] = {
        {"every brush and model node", [&] { view->DrawSceneAhead(); }, MORE_THAN_A_FRAME, true},
        {"the water grid with its surface's step, the vegetation's main pass and its blended part",
         [&] {
             surface.AddSplash(0.5f, 0.5f, 0.1f);
             const int32_t slots[2] = {surface.GetCurrentSlot(), surface.GetPreviousSlot()};
             const int32_t seen = vegetation->GetAlphaCount();
             SeedRandom(DEMO_FRAME_SEED);
             const float draw = RandomUnit();
             SeedRandom(DEMO_FRAME_SEED);
             view->DrawOutdoorsAhead();
             EXPECT_EQ(RandomUnit(), draw) << "no random number is drawn";
             EXPECT_EQ(surface.GetCurrentSlot(), slots[0]);
             EXPECT_EQ(surface.GetPreviousSlot(), slots[1]);
             EXPECT_EQ(surface.GetSplashCount(), 1) << "the splash waits for the step";
             EXPECT_EQ(vegetation->GetAlphaCount(), seen) << "the view's list";
         },
         STEP_AND_PATCH + blended + mainPass, true},
        {"the glow's blurs and quad, the colour filter's quad", [&] { view->m_post.DrawQuadsAhead(server); }, 4,
         false},
        {"a volume counted open and closed", [&] { view->m_shadowLights.DrawVolumeCountingAhead(); }, 2, true},
    };
    const Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    for (const DrawnAhead& c : cases) {
        SCOPED_TRACE(c.what);
        const Gfx::DeviceCallCounts start = *Gfx::GetDeviceCallCounts(dev);
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        view->Render(0.0f, DT, &camera, 0);
        server->EndScene();
        const std::vector<uint32_t> drawn = ReadBackBuffer();
        const uint32_t mark = crate.m_dwDrawnFrame;
        ASSERT_EQ(mark, view->m_frame.frameStamp) << "the yard's view draws the crate";
        const int32_t inView = view->m_vis.visible.brushes.Count();
        const Matrix viewProjection = view->m_frame.viewProjection;
        // What the scene's and the shadow lights' managers draw the view
        // through: the next frame's passes that set only the matrices read
        // the eye left there.
        const auto aimed = [&](RenderManager& manager) {
            return std::vector<const void*>{manager.view, manager.projection, manager.viewProjection,
                                            manager.eyePosition};
        };
        RenderManager& lightManager = view->m_shadowLights.LightRenderManager();
        const std::vector<const void*> sceneAim = aimed(*view->m_opRenderManager);
        const std::vector<const void*> lightAim = aimed(lightManager);
        dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
        const LandscapeTest::ViewportAndScissor kept(dev);
        const Gfx::DeviceCallCounts before = *Gfx::GetDeviceCallCounts(dev);
        c.draw();
        const Gfx::DeviceCallCounts after = *Gfx::GetDeviceCallCounts(dev);
        EXPECT_EQ(aimed(*view->m_opRenderManager), sceneAim) << "the scene's manager aimed as the frame left it";
        EXPECT_EQ(aimed(lightManager), lightAim) << "the shadow lights' manager aimed as the frame left it";
        EXPECT_TRUE(LandscapeTest::ViewportAndScissor(dev) == kept) << "the frame's viewport and scissor rectangle";
        if (c.draws == MORE_THAN_A_FRAME)
            EXPECT_GT(after.draws - before.draws, before.draws - start.draws);
        else
            EXPECT_EQ(after.draws - before.draws, c.draws);
        EXPECT_TRUE(ReadBackBuffer() == drawn) << "no pixel changes";
        EXPECT_EQ(crate.m_dwDrawnFrame, mark);
        EXPECT_EQ(view->m_vis.visible.brushes.Count(), inView) << "the view's brushes as it saw them";
        EXPECT_EQ(std::memcmp(view->m_frame.viewProjection.m, viewProjection.m, sizeof(viewProjection.m)), 0);
        const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
            {D3DRS_SCISSORTESTENABLE, FALSE}, {D3DRS_STENCILENABLE, FALSE}, {D3DRS_FOGENABLE, TRUE}};
        for (const auto& [state, value] : states) {
            if (state == D3DRS_FOGENABLE && !c.keepsFog)
                continue;
            DWORD now = ~value;
            dev->GetRenderState(state, &now);
            EXPECT_EQ(now, value) << Gfx::RenderStateName(state);
        }
        DWORD stage = D3DTOP_DISABLE;
        dev->GetTextureStageState(0, D3DTSS_COLOROP, &stage);
        EXPECT_EQ(stage, static_cast<DWORD>(D3DTOP_MODULATE));
        server->Present(nullptr);
    }
}

TEST_F(DemoFrame, OneResizeRebuildsThePostSceneTargetOnce)
{
    ASSERT_TRUE(view->m_post.MakePostSceneTarget());
    Draw();
    ASSERT_TRUE(server->ResizeWindowedBackBuffer(WIDTH * 2, HEIGHT));
    Draw();
    Draw();
    EXPECT_EQ(capture->log.Count("Post scene render target size mismatch. Rebuilding.."), 1) << capture->log.Text();
    EXPECT_EQ(view->m_post.m_opPostSceneTarget->GetWidth(), WIDTH * 2);
}

TEST_F(DemoFrame, TheTerrainHandsTheDecalPassNoMoreThanItsListHolds)
{
    Draw();
    const int32_t visible = view->m_opTerrain->GetVisibleLeafCount();
    ASSERT_GE(visible, 2);
    TerrainVisibleLeaf* leaves = view->m_opTerrain->GetVisibleLeaves();
    std::vector<std::unique_ptr<DecalManager>> managers;
    DecalManagerList* lists[2] = {view->m_opTerrain->GetLeafDecals(leaves[0].leaf),
                                  view->m_opTerrain->GetLeafDecals(leaves[1].leaf)};
    for (int32_t i = 0; i < 2 * FRAME_MAX_STATIC_DECALS; ++i)
        lists[i % 2]->Add(managers.emplace_back(std::make_unique<DecalManager>()).get());
    // The test's own empty managers are not for the decal pass to release.
    r_decals.SetBool(false);
    Draw();
    r_decals.SetBool(true);
    EXPECT_EQ(view->m_frame.staticDecals.Count(), FRAME_MAX_STATIC_DECALS);
    for (size_t i = 0; i < managers.size(); ++i)
        lists[i % 2]->Remove(managers[i].get());
}

// A blood decal on the front yard crate's lid: drawn over the wood, faded
// by its age, gone with its manager when its lifetime is over; a manager
// whose totals lie (a saved game's) draws only what its decals hold.
TEST_F(DemoFrame, ADecalOnTheCrateFadesAndGoes)
{
    Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    const Vec3 lid{crate.m_vCentre.x, crate.m_WorldBox.max.y, crate.m_vCentre.z};
    const Rgb bare(PixelAt(Draw(), lid));
    ASSERT_TRUE(IsWood(bare));

    Texture* blood = server->LoadTexture("Models\\Textures\\blood.dds");
    ASSERT_NE(blood, nullptr);
    DecalDesc desc;
    desc.position = lid;
    desc.direction = Vec3{0, -1, 0};
    desc.flags = DECAL_TIMED;
    desc.lifetime = 10.0f;
    desc.width = desc.height = 6.0f;
    desc.texture = blood;
    ASSERT_GE(view->ProjectDecal(&desc, nullptr), 1);
    DecalManager* manager = crate.GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    const float start = static_cast<StaticDecal*>(manager->StartDecal)->start;

    // Dark red over the wood, less so as it fades.
    const Rgb fresh(PixelAt(Draw(start), lid));
    const Rgb faded(PixelAt(Draw(start + 5.0f), lid));
    EXPECT_LT(fresh.g + 20, faded.g) << "fresh " << fresh.r << "," << fresh.g << " faded " << faded.r << "," << faded.g;
    EXPECT_LT(faded.g + 10, bare.g);
    EXPECT_NE(crate.GetDecalManagers().GetFirst(), nullptr);
    const Rgb gone(PixelAt(Draw(start + 10.0f), lid));
    EXPECT_TRUE(crate.GetDecalManagers().IsEmpty()) << "the last decal went, and its manager with it";
    EXPECT_NEAR(gone.g, bare.g, 3);

    // Totals that lie and a face naming a vertex its decal lacks.
    ASSERT_GE(view->ProjectDecal(&desc, nullptr), 1);
    manager = crate.GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    auto* decal = static_cast<StaticDecal*>(manager->StartDecal);
    int32_t faces = 0;
    for (Decal* d = manager->StartDecal; d; d = d->next)
        faces += static_cast<StaticDecal*>(d)->buffer.faceCount;
    ASSERT_GE(decal->buffer.faceCount, 1);
    decal->buffer.indices[1] = static_cast<uint16_t>(decal->buffer.vertexCount + 40);
    manager->NumVertices = 1;
    manager->NumFaces = 1;
    server->BeginScene();
    EXPECT_EQ(view->m_decals.DrawDecalManager(server, decal->start, manager), faces - 1);
    server->EndScene();
    blood->Release();
}

// The static decals draw without shaders and unbind them through the
// server: a pixel and vertex shader bound before the pass are bound again
// by the next draw that asks for them, not left off behind the server's
// back (the item would draw unshaded).
TEST_F(DemoFrame, ShadersBoundBeforeTheDecalsAreBoundAgainAfterThem)
{
    Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    Texture* blood = server->LoadTexture("Models\\Textures\\blood.dds");
    ASSERT_NE(blood, nullptr);
    DecalDesc desc;
    desc.position = Vec3{crate.m_vCentre.x, crate.m_WorldBox.max.y, crate.m_vCentre.z};
    desc.direction = Vec3{0, -1, 0};
    desc.width = desc.height = 6.0f;
    desc.texture = blood;
    ASSERT_GE(view->ProjectDecal(&desc, nullptr), 1);
    Draw();
    ASSERT_GE(view->m_frame.staticDecals.Count(), 1) << "the frame kept the crate's decal";

    PixelShader* pixel = server->CreatePixelShader("ps:Lit.psh", nullptr);
    VertexShader* vertex = server->CreateVertexShader("vs:Lit.vsh", nullptr);
    ASSERT_NE(pixel, nullptr);
    ASSERT_NE(vertex, nullptr);
    IDirect3DDevice9* device = server->GetDevice();
    // The shaders the device has bound (the references the reads take are
    // given back: the server holds its own).
    const auto bound = [device]() {
        IDirect3DPixelShader9* p = nullptr;
        IDirect3DVertexShader9* v = nullptr;
        device->GetPixelShader(&p);
        device->GetVertexShader(&v);
        if (p)
            p->Release();
        if (v)
            v->Release();
        return std::pair{static_cast<void*>(p), static_cast<void*>(v)};
    };
    server->BeginScene();
    server->SetPixelShader(pixel);
    server->SetVertexShader(vertex);
    view->m_decals.RenderDecals(0.0f, &camera);
    EXPECT_EQ(bound(), (std::pair<void*, void*>{nullptr, nullptr})) << "the decals draw without shaders";
    server->SetPixelShader(pixel);
    server->SetVertexShader(vertex);
    EXPECT_EQ(bound(), (std::pair<void*, void*>{pixel->GetShader(), vertex->GetShader()}));
    server->EndScene();
    blood->Release();
}

// Blood on the agent's chest, drawn with his current bones: every pixel it
// changes lies within his box on the screen, and it changes some; it fades
// out between 120 and 130 units from the camera; a palette naming a bone
// his skeleton lacks leaves it undrawn.
TEST_F(DemoFrame, ABloodDecalOnTheAgentLiesOnHimAndFadesWithDistance)
{
    const Vec3 at{-95, 0, -6};
    const Vec3 eye{-95, 12, -34};
    const Vec3 forward{0, -0.1f, 1};
    LandscapeTest::Aim(camera, eye, forward);
    auto agent = DressedModelNode("Models\\agent.smf", at);
    ASSERT_NE(agent, nullptr);
    view->RegisterNode(agent.get());
    agent->Update(3);
    const std::vector<uint32_t> bare = Draw();

    Texture* blood = server->LoadTexture("Models\\Textures\\blood.dds");
    ASSERT_NE(blood, nullptr);
    DecalDesc desc;
    desc.position = Vec3{at.x, 11, at.z};
    desc.direction = Vec3{0, 0, 1};
    desc.width = desc.height = 8.0f;
    desc.texture = blood;
    ASSERT_GE(view->ProjectDecal(&desc, agent.get()), 1);
    DecalManager* manager = agent->m_Model.GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->ownerKind, SKINNED_DECAL_TAG);
    SkinnedDecal* decal = SkinnedDecalOf(manager);

    // The agent's box on the screen, a pixel wider all round.
    const auto [x0, y0, x1, y1] =
        LandscapeTest::ScreenBoxOf(view->m_frame.viewProjection, agent->m_Bounds, WIDTH, HEIGHT, 1);
    // The pixels the decal turns blood red, and those of them off the
    // agent's box (the trees sway from frame to frame: only red counts).
    auto red = [](const Rgb& c) { return c.r > 2 * c.g + 20 && c.r > 2 * c.b + 20; };
    auto changed = [&](const std::vector<uint32_t>& with, int32_t* offAgent) {
        int32_t n = 0;
        *offAgent = 0;
        for (int i = 0; i < static_cast<int>(with.size()); ++i) {
            const Rgb a(with[i]), b(bare[i]);
            if (!red(a) || red(b) || std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 24)
                continue;
            ++n;
            const int x = i % WIDTH, y = i / WIDTH;
            *offAgent += x < x0 || x > x1 || y < y0 || y > y1;
        }
        return n;
    };
    int32_t off = 0;
    const int32_t near = changed(Draw(), &off);
    EXPECT_EQ(view->m_frame.skinnedDecals.Count(), 1);
    EXPECT_FLOAT_EQ(decal->alpha, 1.0f);
    EXPECT_GE(near, 10);
    EXPECT_EQ(off, 0) << "of " << near << " changed pixels";

    // Every bone moved 4 units east: the decal follows, its pixels' middle
    // as far right as the chest's point moves on the screen.
    auto middle = [&](const std::vector<uint32_t>& with) {
        float sum = 0.0f;
        int32_t n = 0;
        for (int i = 0; i < static_cast<int>(with.size()); ++i) {
            const Rgb a(with[i]), b(bare[i]);
            if (red(a) && !red(b) && std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24) {
                sum += static_cast<float>(i % WIDTH);
                ++n;
            }
        }
        return n > 0 ? sum / static_cast<float>(n) : -1.0f;
    };
    const float before = middle(Draw());
    SkeletonContext* context = nullptr;
    for (int32_t k = 0; k < agent->m_Model.GetContextCount(); ++k)
        if (agent->m_Model.GetContext(k).m_iMeshIndex == decal->meshIndex)
            context = &agent->m_Model.GetContext(k);
    ASSERT_NE(context, nullptr);
    Matrix inverse;
    agent->m_Model.GetWorldMatrices()[decal->meshIndex].GetInverseRigid(inverse);
    const Vec3 east = inverse.TransformVector(Vec3{4, 0, 0});
    const int32_t bones = context->m_pSkeleton->GetBoneCount();
    for (int32_t b = 0; b < bones; ++b) {
        Matrix& m = context->m_pBoneMatrices[b];
        m.m[12] += east.x;
        m.m[13] += east.y;
        m.m[14] += east.z;
    }
    const float after = middle(Draw());
    const int moved = LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, desc.position + Vec3{4, 0, 0},
                                                      WIDTH, HEIGHT) %
                          WIDTH -
                      LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, desc.position, WIDTH, HEIGHT) %
                          WIDTH;
    ASSERT_GT(moved, 2);
    EXPECT_NEAR(after - before, static_cast<float>(moved), 1.5f) << before << " to " << after;
    for (int32_t b = 0; b < bones; ++b) {
        Matrix& m = context->m_pBoneMatrices[b];
        m.m[12] -= east.x;
        m.m[13] -= east.y;
        m.m[14] -= east.z;
    }

    // The camera backed off along its view: 125 units away, fainter; past
    // 130, not drawn at all.
    const Vec3 back = Normalized(forward);
    const Vec3 chest{at.x, 11, at.z};
    LandscapeTest::Aim(camera, chest - back * 125.0f, back);
    Draw();
    EXPECT_EQ(view->m_frame.skinnedDecals.Count(), 1);
    EXPECT_NEAR(decal->alpha, (16900.0f - DistanceSq(camera.m_vPosition, at)) / 1600.0f, 1e-3f);
    EXPECT_LT(decal->alpha, 1.0f);
    LandscapeTest::Aim(camera, chest - back * 135.0f, back);
    Draw();
    EXPECT_EQ(view->m_frame.skinnedDecals.Count(), 0);

    // A bone beyond the skeleton's: left undrawn.
    LandscapeTest::Aim(camera, eye, forward);
    const uint8_t bone = decal->bones[0];
    decal->bones[0] = 250;
    EXPECT_EQ(changed(Draw(), &off), 0);
    decal->bones[0] = bone;
    EXPECT_GE(changed(Draw(), &off), 10);

    manager->Release();
    blood->Release();
    view->UnregisterNode(agent.get());
}

// An agent registered after the world's first frame is drawn on the next
// one, skinned on the device (bone palettes) or on the processor (into the
// dynamic vertex pool): his box on the screen changes against the first
// frame, which did not have him.
TEST_F(DemoFrame, AnAgentRegisteredAfterTheFirstFrameIsDrawnOnTheNext)
{
    const Vec3 at{-95, 0, -6};
    LandscapeTest::Aim(camera, Vec3{-95, 12, -34}, Vec3{0, -0.1f, 1});
    const std::vector<uint32_t> bare = Draw();
    for (const bool processor : {false, true}) {
        SCOPED_TRACE(processor ? "skinned on the processor" : "skinned on the device");
        auto agent = std::make_unique<ModelNode>();
        server->SetNoSkinning(processor);
        ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
        server->SetNoSkinning(false);
        const Mesh* body = agent->m_Model.GetLoadedModel()->GetNode(0, 0);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->m_pSkinInfo == nullptr, processor);
        agent->m_Model.RefreshSkins();
        agent->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        agent->m_vPosition = at;
        agent->BuildLocalMatrix();
        agent->m_dwFlags |= NODE_CHANGED;
        view->RegisterNode(agent.get());
        agent->Update(3);
        const std::vector<uint32_t> shown = Draw();

        const auto [x0, y0, x1, y1] =
            LandscapeTest::ScreenBoxOf(view->m_frame.viewProjection, agent->m_Bounds, WIDTH, HEIGHT);
        int32_t changed = 0;
        for (int y = std::max(y0, 0); y <= std::min(y1, HEIGHT - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, WIDTH - 1); ++x) {
                const Rgb a(Pixel(shown, x, y)), b(Pixel(bare, x, y));
                changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 40;
            }
        EXPECT_GE(changed, 40) << "in his box of " << (x1 - x0 + 1) * (y1 - y0 + 1) << " pixels";
        view->UnregisterNode(agent.get());
    }
}

// The agent dressed as the game dresses him (his skins refreshed for the
// world's shader set, then his first skin chosen) and standing in view of a
// world's very first frame, skinned on the device or on the processor, in
// the light of the sun and a lamp: his materials take the world's skinned
// effect, he is drawn on that frame (his box changes against a frame
// without him) and the same as on the next. Left with the render server's
// default effect, which draws without shaders under the device's lighting
// switch, he came out black on the first frame and unlit after it; with
// the lamps' passes unposed, a mesh skinned on the device took its bone
// palette for its transform and was not seen at all.
TEST_F(DemoFrame, TheAgentInViewOfTheWorldsFirstFrameIsDrawnAsOnTheNext)
{
    const Vec3 at{-95, 0, -6};
    for (const bool processor : {false, true}) {
        SCOPED_TRACE(processor ? "skinned on the processor" : "skinned on the device");
        if (processor) {
            // A world of its own, whose first frame is still to come.
            view->Clear();
            view = std::make_unique<TerrainWorld>();
            ASSERT_TRUE(view->Init());
            ASSERT_TRUE(view->LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
        }
        LandscapeTest::Aim(camera, Vec3{-95, 12, -34}, Vec3{0, -0.1f, 1});
        auto agent = std::make_unique<ModelNode>();
        server->SetNoSkinning(processor);
        ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
        server->SetNoSkinning(false);
        agent->m_Model.RefreshSkins();
        agent->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        const Skin* skin = agent->m_Model.GetLoadedModel()->GetSkin(0);
        ASSERT_NE(skin, nullptr);
        ASSERT_NE(FindNamedEffect("LitSkinned"), nullptr);
        for (int32_t m = 0; m < skin->GetMaterialCount(); ++m)
            EXPECT_EQ(skin->GetMaterial(m)->GetEffect(), FindNamedEffect("LitSkinned")) << m;
        agent->m_vPosition = at;
        agent->BuildLocalMatrix();
        agent->m_dwFlags |= NODE_CHANGED;
        view->RegisterNode(agent.get());
        agent->Update(3);

        const std::vector<uint32_t> first = Draw();
        EXPECT_EQ(view->m_frame.submittedNodes, 1);
        const std::vector<uint32_t> second = Draw();
        view->UnregisterNode(agent.get());
        const std::vector<uint32_t> bare = Draw();

        const auto [x0, y0, x1, y1] =
            LandscapeTest::ScreenBoxOf(view->m_frame.viewProjection, agent->m_Bounds, WIDTH, HEIGHT);
        // His pixels: those of his box the frame without him has otherwise.
        int32_t drawn = 0, unlike = 0;
        for (int y = std::max(y0, 0); y <= std::min(y1, HEIGHT - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, WIDTH - 1); ++x) {
                const Rgb a(Pixel(first, x, y)), b(Pixel(second, x, y)), c(Pixel(bare, x, y));
                if (std::abs(b.r - c.r) + std::abs(b.g - c.g) + std::abs(b.b - c.b) <= 40)
                    continue;
                ++drawn;
                unlike += std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2;
            }
        EXPECT_GE(drawn, 40) << "in his box of " << (x1 - x0 + 1) * (y1 - y0 + 1) << " pixels";
        // A leaf of the swaying trees may cross his edge between the two
        // frames; a first frame that drew him otherwise differed in all.
        EXPECT_LE(unlike, drawn / 20) << "of " << drawn << " pixels of his";
    }
}

// The trees of the west row seen from the yard: drawn by the frame's
// vegetation step in batches, their crowns swaying as the wind moves on
// while their feet stay; from afar the far model takes over, and across the
// band between both are drawn alpha-tested, one fading out, one in.
TEST_F(DemoFrame, TheTreesAreDrawnInBatchesAndSwayInTheWind)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(view->m_opVegetation);
    ASSERT_NE(vegetation, nullptr);
    VegetationObject* tree = vegetation->GetObject(0);
    ASSERT_EQ(tree->sets[0].groupCount, 2) << "bark and leaves: " << capture->log.Text();
    ASSERT_GE(tree->sets[1].groupCount, 1);
    // Still frames: the wind moves only when the test moves it.
    auto frame = [&]() {
        server->BeginScene();
        view->Render(0.0f, 0.0f, &camera, 0);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    };
    LandscapeTest::Aim(camera, Vec3{-120, 25, -20}, Vec3{-1, 0, 0});
    r_veg.SetBool(false);
    const std::vector<uint32_t> bare = frame();
    EXPECT_FALSE(view->m_frame.vegetationDrawn);
    r_veg.SetBool(true);
    const std::vector<uint32_t> still = frame();
    EXPECT_TRUE(view->m_frame.vegetationDrawn);
    EXPECT_TRUE(tree->visible);
    EXPECT_GT(tree->nearCount, 0);
    EXPECT_GT(vegetation->GetOpaqueItemCount(), 0);
    EXPECT_GT(vegetation->GetDrawCalls(), 0);

    // The crown of the tree at (-175, -20), leaves where the bare frame
    // has the hills or the sky.
    const Vec3 crown{-166, 39, -20};
    const Rgb leaves(PixelAt(still, crown));
    EXPECT_NE(PixelAt(still, crown), PixelAt(bare, crown));
    EXPECT_TRUE(leaves.g > leaves.r + 16 && leaves.g > leaves.b + 16) << std::hex << PixelAt(still, crown);
    EXPECT_EQ(frame(), still) << "nothing moves while the wind stands";

    for (int32_t i = 0; i < 20; ++i)
        vegetation->UpdateWind(0.3f);
    const std::vector<uint32_t> swayed = frame();
    int32_t moved = 0;
    for (size_t i = 0; i < still.size(); ++i)
        moved += swayed[i] != still[i];
    EXPECT_GT(moved, 4) << "the crowns moved";
    // The foot bends by the square of its small height: next to nothing.
    const Vec3 foot{-173.5f, 2, -20};
    const Rgb footStill(PixelAt(still, foot)), footSwayed(PixelAt(swayed, foot));
    EXPECT_NEAR(footSwayed.r, footStill.r, 2) << "the trunk's foot stays";
    EXPECT_NEAR(footSwayed.g, footStill.g, 2);
    EXPECT_NEAR(footSwayed.b, footStill.b, 2);

    // The tree's level of detail switches at 1500 units; its copies take
    // the far model beyond, both models within 1.1 radii inside.
    struct Case {
        const char* what;
        float distance;
        bool nearModel, transition, farModel;
    };
    const Case cases[] = {
        {"near", 1000.0f, true, false, false},
        {"between", 1485.0f, false, true, false},
        {"far", 2000.0f, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LandscapeTest::Aim(camera, Vec3{-175 + c.distance, 24, -20}, Vec3{-1, 0, 0});
        frame();
        ASSERT_TRUE(tree->visible);
        EXPECT_EQ(c.transition, tree->transitionCount > 0);
        EXPECT_EQ(c.farModel, tree->farCount > 0);
        if (c.nearModel) {
            EXPECT_EQ(tree->transitionCount + tree->farCount, 0);
        }
        // The cross-fade band's items among the alpha-tested ones (the
        // leaves are alpha-tested at every distance).
        std::set<std::pair<int32_t, const VegetationFade*>> crossing;
        for (int32_t i = 0; i < vegetation->GetAlphaTestedItemCount(); ++i) {
            const VegetationDrawItem* item = vegetation->GetAlphaTestedItem(i);
            if (item->fade == &tree->nearCross || item->fade == &tree->farCross)
                crossing.insert({item->level, item->fade});
        }
        if (c.transition) {
            EXPECT_TRUE(crossing.count({0, &tree->nearCross}));
            EXPECT_TRUE(crossing.count({1, &tree->farCross}));
        } else {
            EXPECT_TRUE(crossing.empty());
        }
        // The far model's picture is alpha-tested too.
        bool farItem = false;
        for (int32_t i = 0; i < vegetation->GetOpaqueItemCount(); ++i)
            farItem = farItem || vegetation->GetOpaqueItem(i)->level == 1;
        for (int32_t i = 0; i < vegetation->GetAlphaTestedItemCount(); ++i) {
            const VegetationDrawItem* item = vegetation->GetAlphaTestedItem(i);
            farItem = farItem || (item->level == 1 && item->fade != &tree->farCross);
        }
        EXPECT_EQ(farItem, c.farModel);
    }
}

// The grass north of the house: eighteen clumps blended over the ground
// within the grass distance, every third kept at the lowest density, none
// with the grass off; a distance outside its bounds is clamped and written
// back to the console variable.
// The frame's vegetation lists at their limit, on a map of its own over
// the demo's ground: 600 tree objects of one tree each make 600 draw items
// in each list (one run for each of a tree's two groups: its bark opaque,
// its leaves alpha-tested), more than a list holds (512); the lists stop
// there and the frame goes on.
TEST_F(DemoFrame, TheVegetationListsStopAtTheirRoom)
{
    Vegetation* demo = view->m_opVegetation;
    VegetationTest::ObjectSpec tree;
    tree.nearModel = "Models\\tree.smf";
    tree.lod = 300.0f;  // a tenth of the distance: near models only
    const std::vector<VegetationTest::ObjectSpec> objects(600, tree);
    std::vector<VegetationTest::InstanceSpec> trees;
    for (int32_t i = 0; i < 600; ++i)
        trees.push_back({i, Vec3{-300.0f + 8.0f * static_cast<float>(i % 30), 0.0f,
                                     -120.0f + 8.0f * static_cast<float>(i / 30)}});
    const VegetationTest::Bytes map = VegetationTest::MapBytes(objects, trees);
    auto* forest = static_cast<LandscapeVegetation*>(CreateVegetation());
    ASSERT_TRUE(forest->ReadMap(map.data.data(), map.Size(), "limits.veg"));
    ASSERT_TRUE(forest->Initialize(1280.0f, 1280.0f, 16, view->m_opTerrain, nullptr));
    view->m_opVegetation = forest;
    // Over the middle of the trees, looking down.
    LandscapeTest::Aim(camera, Vec3{-184, 200, -44}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    Draw();
    int32_t near = 0;
    for (int32_t i = 0; i < forest->GetObjectCount(); ++i)
        near += forest->GetObject(i)->nearCount > 0;
    const int32_t opaque = forest->GetOpaqueItemCount();
    const int32_t alphaTested = forest->GetAlphaTestedItemCount();
    view->m_opVegetation = demo;
    forest->Release();
    EXPECT_GT(near, VEGETATION_MAX_DRAW_ITEMS) << "objects drawn near, an item in each list";
    EXPECT_EQ(opaque, VEGETATION_MAX_DRAW_ITEMS) << opaque << " opaque";
    EXPECT_EQ(alphaTested, VEGETATION_MAX_DRAW_ITEMS) << alphaTested << " alpha-tested";
}

TEST_F(DemoFrame, TheGrassIsBlendedWithinItsDistanceAndDensity)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(view->m_opVegetation);
    ASSERT_NE(vegetation, nullptr);
    ASSERT_EQ(vegetation->GetObject(2)->flags & VEGETATION_ALPHA_SORTED, VEGETATION_ALPHA_SORTED);
    ASSERT_EQ(vegetation->GetObject(2)->sets[0].groupCount, 1);
    // Over the rows: every clump in view.
    LandscapeTest::Aim(camera, Vec3{-20, 150, 126}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    r_grass.SetBool(false);
    Draw();
    EXPECT_EQ(vegetation->GetAlphaCount(), 0);
    r_grass.SetBool(true);
    Draw();
    EXPECT_EQ(vegetation->GetAlphaCount(), 18);

    // From the house's north wall: blades over the ground.
    LandscapeTest::Aim(camera, Vec3{-20, 6, 104}, Vec3{0, -0.1f, 1});
    r_grass.SetBool(false);
    const std::vector<uint32_t> bare = Draw();
    r_grass.SetBool(true);
    const std::vector<uint32_t> grass = Draw();
    int32_t changed = 0, green = 0;
    for (size_t i = 0; i < grass.size(); ++i) {
        if (grass[i] == bare[i])
            continue;
        ++changed;
        const Rgb c(grass[i]);
        green += c.g > c.r + 16 && c.g > c.b + 16;
    }
    EXPECT_GE(changed, 20);
    EXPECT_GE(green * 10, changed * 9) << "the blades are green";

    LandscapeTest::Aim(camera, Vec3{-20, 150, 126}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    struct Case {
        const char* what;
        float distance;
        int32_t detail;
        float clamped;
        int32_t drawn;
    };
    const Case cases[] = {
        {"every third clump in map order", 300.0f, 3, 300.0f, 6},
        {"a distance below the least: nothing so near", 10.0f, 1, 50.0f, 0},
        {"a distance above the most", 5000.0f, 1, 3000.0f, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r_grassdist.SetFloat(c.distance);
        r_grassdetail.SetInt(c.detail);
        Draw();
        EXPECT_EQ(r_grassdist.GetFloat(), c.clamped);
        EXPECT_EQ(vegetation->GetDetailStep(), c.detail);
        EXPECT_EQ(vegetation->GetAlphaCount(), c.drawn);
    }
    r_grassdist.SetFloat(VEGETATION_DEFAULT_VIEW);
    r_grassdetail.SetInt(1);
}

// A blended object whose model holds 40 copies a batch: its run of 45
// instances is drawn 20 at a time (the pass's constant storage), and every
// one of them shows.
TEST_F(DemoFrame, LongRunsOfBlendedGrassAreDrawnTwentyAtATime)
{
    r_vegbatches_lod0.SetInt(VEGETATION_MAX_COPIES);
    VegetationTest::ObjectSpec blade;
    blade.nearModel = "Models\\flatblade.smf";
    blade.flags = VEGETATION_ALPHA_SORTED;
    std::vector<VegetationTest::InstanceSpec> blades;
    const HeightMap& ground = static_cast<LandscapeTerrain*>(view->m_opTerrain)->GetHeightMap();
    for (int32_t i = 0; i < 45; ++i) {
        const float x = -48.0f + 12.0f * static_cast<float>(i % 9);
        const float z = 106.0f + 12.0f * static_cast<float>(i / 9);
        // A little above the ground, which the terrain's coarser levels
        // draw higher in places.
        blades.push_back({0, Vec3{x, ground.GetHeight(x, z) + 3.0f, z}});
    }
    const VegetationTest::Bytes map = VegetationTest::MapBytes({blade}, blades);
    auto* field = static_cast<LandscapeVegetation*>(CreateVegetation());
    const bool read = field->ReadMap(map.data.data(), map.Size(), "runs.veg");
    r_vegbatches_lod0.SetInt(12);
    ASSERT_TRUE(read);
    ASSERT_TRUE(field->Initialize(1280.0f, 1280.0f, 16, view->m_opTerrain, nullptr));
    Vegetation* demo = view->m_opVegetation;
    view->m_opVegetation = field;

    LandscapeTest::Aim(camera, Vec3{0, 150, 130}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    r_grass.SetBool(false);
    const std::vector<uint32_t> bare = Draw();
    r_grass.SetBool(true);
    const std::vector<uint32_t> grass = Draw();
    const int32_t copies = field->GetObject(0)->sets[0].model->GetCopies();
    const int32_t gathered = field->GetAlphaCount();
    const int32_t calls = field->GetDrawCalls();
    int32_t shown = 0;
    for (const VegetationTest::InstanceSpec& b : blades) {
        const int32_t i = LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, b.position, WIDTH, HEIGHT);
        const Rgb c(grass[i]);
        shown += grass[i] != bare[i] && c.g > c.r + 16 && c.g > c.b + 16;
    }
    view->m_opVegetation = demo;
    field->Release();
    EXPECT_EQ(copies, VEGETATION_MAX_COPIES);
    EXPECT_EQ(gathered, 45);
    EXPECT_EQ(calls, 3) << "runs of 20, 20 and 5";
    EXPECT_EQ(shown, 45);
}

// The physics view: a node's body gets its mass and speeds as three lines
// of its group while d_view_static_physics is on, none when it is off.
TEST_F(DemoFrame, ThePhysicsViewListsEachNodeBodysMassAndSpeeds)
{
    auto crate = std::make_unique<ModelNode>();
    ASSERT_TRUE(crate->SetModel("Models\\crate.smf", 0));
    crate->m_vPosition = Vec3{-120, 0, 10};
    crate->BuildLocalMatrix();
    view->RegisterNode(crate.get());
    crate->Update(0);
    PhysicsObject body;
    crate->SetAttachment(0, &body, true);
    DebugOverlay overlay;
    server->BeginScene();
    view->m_debugViews.DrawPhysicsDebug(server, overlay);
    server->EndScene();
    std::vector<std::string> lines;
    for (const DebugLine& line : overlay.GetLines()) {
        EXPECT_EQ(line.group, "TWorld Physics [0]");
        EXPECT_EQ(line.colour, 0xFF000000u);
        lines.push_back(line.text.substr(0, line.text.find(':')));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"mass", "velocity", "angular"}));

    overlay.Clear();
    d_view_static_physics.SetBool(false);
    server->BeginScene();
    view->m_debugViews.DrawPhysicsDebug(server, overlay);
    server->EndScene();
    d_view_static_physics.SetBool(true);
    EXPECT_TRUE(overlay.GetLines().empty());
    crate->SetAttachment(0, nullptr, true);
    view->UnregisterNode(crate.get());
}

// The actors' view, drawn by the world's frame while d_view_physics is on:
// an agent whose body was pushed off its place carries a virtual spring;
// the view lists it under its group in the world's debug text, draws the
// spring's point as a red sphere over the frame, and draws nothing for an
// agent without one, with its own switch off or with d_view_physics off.
TEST_F(DemoFrame, TheActorsPhysicsViewShowsEachVirtualSpring)
{
    const Vec3 at{-100, 0, -6};
    LandscapeTest::Aim(camera, Vec3{-100, 14, -30}, Vec3{0, -0.35f, 1});
    auto agent = std::make_unique<ModelNode>();
    ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
    agent->m_vPosition = at;
    agent->BuildLocalMatrix();
    view->RegisterNode(agent.get());
    agent->Update(3);
    ActorPhysics body;
    agent->SetAttachment(0, &body, true);
    d_view_static_physics.SetBool(false);
    d_view_simple_ode.SetBool(false);

    const DebugOverlay& overlay = *view->GetDebugText();
    auto drawView = [&]() {
        d_view_physics.SetBool(true);
        std::vector<uint32_t> pixels = Draw();
        d_view_physics.SetBool(false);
        return pixels;
    };
    auto redNear = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const int32_t centre = LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, p, WIDTH, HEIGHT);
        int32_t red = 0;
        for (int32_t dy = -4; dy <= 4; ++dy)
            for (int32_t dx = -4; dx <= 4; ++dx) {
                const int32_t x = centre % WIDTH + dx, y = centre / WIDTH + dy;
                if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT)
                    red += (Pixel(pixels, x, y) & 0xFFFFFF) == 0xFF0000;
            }
        return red;
    };

    // No offset: no spring.
    drawView();
    EXPECT_TRUE(overlay.GetLines().empty());

    Vec3 push{-1.5f, 0, 0};  // the first push counts twice: an offset of 3
    body.AddVisualOffset(push);
    ASSERT_NE(body.m_dwFlags & ACTOR_VISUAL_OFFSET, 0u);
    const Vec3 springPoint = at - body.m_vVisualOffset;
    const std::vector<uint32_t> shown = drawView();
    std::vector<std::string> lines;
    for (const DebugLine& line : overlay.GetLines()) {
        EXPECT_EQ(line.group, "Actor [0]");
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Has virtual spring [3.000000 0.000000 0.000000].. 3.000000",
                                               "VS Center: -3.000000 0.000000 0.000000",
                                               "Node position: -100.000000 0.000000 -6.000000"}));
    EXPECT_GE(redNear(shown, springPoint), 4) << "the spring's point";

    d_view_actors_physics.SetBool(false);
    const std::vector<uint32_t> off = drawView();
    d_view_actors_physics.SetBool(true);
    EXPECT_TRUE(overlay.GetLines().empty());
    EXPECT_EQ(redNear(off, springPoint), 0);
    // The view's own switch off: the world's frame draws none of it.
    const std::vector<uint32_t> viewOff = Draw();
    EXPECT_TRUE(overlay.GetLines().empty());
    EXPECT_EQ(redNear(viewOff, springPoint), 0);

    d_view_static_physics.SetBool(true);
    d_view_simple_ode.SetBool(true);
    agent->SetAttachment(0, nullptr, true);
    view->UnregisterNode(agent.get());
}

// The frame's tree lists drawn again for a pass slot: with the depth term's
// slot (6) the trees' special pass draws them black; with a slot their
// effect has no pass for (7), their own technique draws them in colour.
TEST_F(DemoFrame, TheTreesAreDrawnAgainBlackForTheDepthTerm)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(view->m_opVegetation);
    ASSERT_NE(vegetation, nullptr);
    LandscapeTest::Aim(camera, Vec3{-120, 25, -20}, Vec3{-1, 0, 0});
    Draw();
    ASSERT_GT(vegetation->GetOpaqueItemCount(), 0);
    auto redraw = [&](int32_t slot) {
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
        dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        vegetation->RedrawForPass(&camera, slot);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    };
    auto count = [](const std::vector<uint32_t>& pixels, auto&& test) {
        int32_t n = 0;
        for (uint32_t p : pixels)
            n += test(Rgb(p));
        return n;
    };
    auto black = [](const Rgb& c) { return c.r + c.g + c.b < 30; };
    auto green = [](const Rgb& c) { return c.g > c.r + 16 && c.g > c.b + 16; };
    const std::vector<uint32_t> depth = redraw(6);
    const std::vector<uint32_t> own = redraw(7);
    EXPECT_GE(count(depth, black), 100);
    EXPECT_EQ(count(depth, green), 0);
    EXPECT_GE(count(own, green), 100) << "the leaves";
    EXPECT_LT(count(own, black), count(depth, black) / 4);
}

// The demo's screen filters: the level switches the glow on with its sky's
// share and strength.
TEST_F(DemoFrame, TheLevelsFiltersSwitchTheGlowOn)
{
    EXPECT_TRUE(r_glow.GetBool());
    EXPECT_EQ(r_glow_b.GetInt(), 96);
    EXPECT_FLOAT_EQ(r_glowstrength.GetFloat(), 0.8f);
    EXPECT_FALSE(view->m_levelFile.colourFilterWanted);
}

// The store room's own colour table (a volume texture the texture tool
// builds): seen from inside the room the frame goes through it at its share
// of 0.6, turning red and green down and keeping blue; with the room's
// table taken away it fades out over half a second.
TEST_F(DemoFrame, TheStoreRoomIsSeenThroughItsColdColourTable)
{
    VisArea* store = nullptr;
    for (int32_t i = 0; i < view->m_nVisAreas; ++i)
        if (view->m_aVisAreas[i].m_dwFlags & VISAREA_HAS_VOLUME_TEXTURE)
            store = &view->m_aVisAreas[i];
    ASSERT_NE(store, nullptr) << capture->log.Text();
    ASSERT_NE(store->m_pVolumeTexture, nullptr);
    EXPECT_FLOAT_EQ(store->m_fVolumeTextureFactor, 0.6f);
    ASSERT_TRUE(view->m_post.m_settings.filterOn);

    LandscapeTest::Aim(camera, Vec3{5, 15, 45}, Vec3{1, -0.4f, 1});
    auto sums = [](const std::vector<uint32_t>& pixels) {
        double r = 0.0, g = 0.0, b = 0.0;
        for (uint32_t p : pixels) {
            const Rgb c(p);
            r += c.r;
            g += c.g;
            b += c.b;
        }
        return std::array<double, 3>{r, g, b};
    };
    // The first frame shows the room's table at once.
    const std::array<double, 3> cold = sums(Draw());
    EXPECT_EQ(view->m_post.m_state.tableCurrent, store->m_pVolumeTexture);
    store->m_dwFlags &= ~VISAREA_HAS_VOLUME_TEXTURE;
    for (int32_t frame = 0; frame < 40; ++frame)
        Draw();
    const std::array<double, 3> plain = sums(Draw());
    store->m_dwFlags |= VISAREA_HAS_VOLUME_TEXTURE;
    EXPECT_EQ(view->m_post.m_state.tableCurrent, nullptr) << "faded out";
    ASSERT_GT(plain[0], 1000.0);
    // Red at 0.4 + 0.6 x 0xA0 / 255, green at 0.4 + 0.6 x 0xB8 / 255, blue kept.
    EXPECT_NEAR(cold[0] / plain[0], 0.4 + 0.6 * 160.0 / 255.0, 0.04);
    EXPECT_NEAR(cold[1] / plain[1], 0.4 + 0.6 * 184.0 / 255.0, 0.04);
    EXPECT_NEAR(cold[2] / plain[2], 1.0, 0.04);
}

// The grass field on the hills in the south-west corner: the level's grass
// file grows tufts on the terrain's heights around the camera, blended over
// the ground and paler as they fade towards the field's view distance; none
// with the grass off, none listed far from the patch.
TEST_F(DemoFrame, TheHillsGrassFieldGrowsAroundTheCameraAndFadesWithDistance)
{
    auto* objects = dynamic_cast<LevelLandscape*>(view->m_opLandscape.get());
    ASSERT_NE(objects, nullptr) << capture->log.Text();
    ASSERT_NE(objects->grass, nullptr) << capture->log.Text();
    GrassField& field = objects->grass->GetField();
    ASSERT_EQ(field.GetTuftCount(), 1);
    ASSERT_TRUE(field.GetTuft(0).loaded);
    SeedRandom(53);
    const HeightMap& ground = static_cast<LandscapeTerrain*>(view->m_opTerrain)->GetHeightMap();
    const Vec3 eye{-500.0f, ground.GetHeight(-500.0f, -420.0f) + 14.0f, -420.0f};
    LandscapeTest::Aim(camera, eye, Vec3{0.0f, -0.35f, -1.0f});

    r_grass.SetBool(false);
    const std::vector<uint32_t> bare = Draw();
    r_grass.SetBool(true);
    const std::vector<uint32_t> grass = Draw();
    ASSERT_GE(field.GetVisibleCount(), 20);
    EXPECT_EQ(objects->grass->GetQueuedTufts(), field.GetVisibleCount());
    for (int32_t i = 0; i < field.GetVisibleCount(); ++i) {
        const Vec3 p = field.GetVisible(i)->world.GetTranslation();
        EXPECT_NEAR(p.y, ground.GetHeight(p.x, p.z), 1e-3f) << "standing on the hill";
        EXPECT_LT(p.x, -380.0f);
        EXPECT_LT(p.z, -380.0f);
    }
    auto away = [](uint32_t a, uint32_t b) {
        const Rgb x(a), y(b);
        return std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b);
    };
    int32_t changed = 0;
    for (size_t i = 0; i < grass.size(); ++i)
        changed += grass[i] != bare[i];
    EXPECT_GE(changed, 200);
    // The tufts take the yellow greens of their texture's blades (red well
    // over blue, where the ground's green is not), never black.
    auto blade = [](const Rgb& c) { return c.r > c.b + 60 && c.g > c.b + 60; };
    auto dark = [](const Rgb& c) { return c.r + c.g + c.b < 90; };
    int32_t bladeColoured = 0;
    int32_t darkened = 0;
    for (size_t i = 0; i < grass.size(); ++i) {
        if (grass[i] == bare[i])
            continue;
        bladeColoured += blade(Rgb(grass[i]));
        darkened += dark(Rgb(grass[i])) && !dark(Rgb(bare[i]));
    }
    EXPECT_GE(bladeColoured * 2, changed) << bladeColoured << " of " << changed;
    EXPECT_LE(darkened * 50, changed) << darkened << " of " << changed;

    // Fading from 10 units on: the same tufts, nearer the bare ground.
    field.SetFadeStart(10.0f);
    const std::vector<uint32_t> faded = Draw();
    field.SetFadeStart(250.0f);
    int32_t paler = 0;
    for (size_t i = 0; i < grass.size(); ++i)
        if (grass[i] != bare[i])
            paler += away(faded[i], bare[i]) < away(grass[i], bare[i]);
    EXPECT_GE(paler * 5, changed * 2);

    // In the yard by the house, far from the patch.
    LandscapeTest::Aim(camera, Vec3{-150, 30, 0}, Vec3{1.0f, -0.6f, 0.0f});
    Draw();
    EXPECT_EQ(field.GetVisibleCount(), 0);
}

// The store room's fog seen from the kitchen through the window between
// them: deeper into the room the fog thickens, the crate standing in it
// cuts the view short, and the kitchen's floor before the window, whose
// view crosses no fog, keeps its colour.
TEST_F(DemoFrame, TheStoreRoomsFogThickensWithDepthAndStopsAtWhatStandsInIt)
{
    ASSERT_NE(view->m_volumeFog.m_pVolumeFog, nullptr) << capture->log.Text();
    LandscapeTest::Aim(camera, Vec3{30, 15, 25}, Vec3{0, 0, 1});
    r_vfog.SetBool(false);
    const std::vector<uint32_t> clear = Draw();
    EXPECT_FALSE(view->m_frame.fogVolumesDrawn);
    r_vfog.SetBool(true);
    const std::vector<uint32_t> foggy = Draw();
    ASSERT_EQ(view->m_frame.fogVolumes.Count(), 1) << "the fog box is seen through the window";
    EXPECT_TRUE(view->m_frame.fogVolumesDrawn);

    // The fog's share of a point's red: the composite adds the fog's
    // colour f and keeps the scene's s times 1 - f, so f = (out - s) / (1 - s)
    // whatever lies behind.
    auto fog = [&](const Vec3& p) {
        const Rgb a(PixelAt(clear, p)), b(PixelAt(foggy, p));
        return a.r >= 255 ? 0 : (b.r - a.r) * 255 / (255 - a.r);
    };
    const Vec3 farEnd{30, 15, 100};      // 58 units of fog
    const Vec3 crateSide{30, 5, 65};     // 24 units, then the crate
    const Vec3 kitchenFloor{30, 0, 33};  // before the window: no fog on the way
    const int32_t deep = fog(farEnd);
    const int32_t shallow = fog(crateSide);
    EXPECT_GT(shallow, 10) << std::hex << PixelAt(clear, crateSide) << " " << PixelAt(foggy, crateSide);
    EXPECT_GT(deep, shallow + 30) << deep << " against " << shallow;
    EXPECT_EQ(PixelAt(foggy, kitchenFloor), PixelAt(clear, kitchenFloor));
}

// The agent standing in the store room's fog is drawn into the fog's
// occluder pass with his bones: the fog in front of his chest is thinner
// than the fog that reaches the far wall at that pixel without him.
TEST_F(DemoFrame, TheAgentStandingInTheFogCutsItShortWithHisSkinnedBody)
{
    ASSERT_NE(view->m_volumeFog.m_pVolumeFog, nullptr);
    LandscapeTest::Aim(camera, Vec3{30, 15, 25}, Vec3{0, 0, 1});
    const Vec3 chest{30, 11, 82};
    auto fogAt = [&]() {
        r_vfog.SetBool(false);
        const Rgb a(PixelAt(Draw(), chest));
        r_vfog.SetBool(true);
        const Rgb b(PixelAt(Draw(), chest));
        return a.r >= 255 ? 0 : (b.r - a.r) * 255 / (255 - a.r);
    };
    const int32_t without = fogAt();
    auto agent = std::make_unique<ModelNode>();
    ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
    agent->m_vPosition = Vec3{chest.x, 0, chest.z + 2};
    agent->BuildLocalMatrix();
    agent->m_dwFlags |= NODE_CHANGED;
    view->RegisterNode(agent.get());
    agent->Update(3);
    ASSERT_GT(agent->m_Model.GetContextCount(), 0) << "a skinned model";
    const int32_t with = fogAt();
    EXPECT_TRUE(view->m_frame.fogVolumesDrawn);
    EXPECT_LT(with + 10, without) << with << " against " << without;
    EXPECT_GT(with, 0) << "some fog before him";
    view->UnregisterNode(agent.get());
}

// A flare low in the yard south of the yard crate: seen from the west it
// shines over the scene, seen from the north the crate hides it and it is
// not drawn. Sixty flares due at once are tested 48 a frame, the others
// keeping their last answer until the next.
TEST_F(DemoFrame, AFlareShinesWhileItsLightIsSeenAndGoesBehindTheCrate)
{
    const Vec3 at{-120, 5, -20};
    SpriteRecord* flare = view->AddSprite("Textures\\Effects\\flash.dds", &at, 0xFFFFFFFF, 3.0f, 0, 0);
    ASSERT_NE(flare, WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE)) << capture->log.Text();
    struct Case {
        const char* what;
        Vec3 eye, forward;
        bool seen;
    };
    const Case cases[] = {
        {"from the west, nothing between", {-150, 12, -20}, {30, -7, 0}, true},
        {"from the north, the crate between", {-120, 5, 20}, {0, 0, -1}, false},
    };
    float time = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LandscapeTest::Aim(camera, c.eye, c.forward);
        r_flares.SetBool(false);
        const std::vector<uint32_t> bare = Draw(time);
        r_flares.SetBool(true);
        const std::vector<uint32_t> lit = Draw(time);
        time += 1.0f;
        ASSERT_EQ(view->m_vis.visible.flares.Count(), 1);
        EXPECT_EQ((flare->m_dwFlags & FLARE_SEEN) != 0, c.seen);
        const Rgb before(PixelAt(bare, at)), after(PixelAt(lit, at));
        if (c.seen)
            EXPECT_GT(after.r + after.g + after.b, before.r + before.g + before.b + 60)
                << std::hex << PixelAt(bare, at) << " " << PixelAt(lit, at);
        else
            EXPECT_EQ(PixelAt(lit, at), PixelAt(bare, at));
    }
    view->RemoveSprite(flare);

    // Sixty flares over the yard, all due.
    LandscapeTest::Aim(camera, Vec3{-150, 20, -20}, Vec3{1, -0.3f, 0});
    std::vector<SpriteRecord*> many;
    for (int32_t i = 0; i < 60; ++i) {
        const Vec3 p{-110.0f + static_cast<float>(i % 10) * 3.0f, 8.0f + static_cast<float>(i / 10) * 2.0f, -30.0f};
        many.push_back(view->AddSprite("Textures\\Effects\\flash.dds", &p, 0xFFFFFFFF, 1.0f, 0, 0));
    }
    Draw(time);
    ASSERT_EQ(view->m_vis.visible.flares.Count(), 60);
    int32_t tested = 0;
    for (SpriteRecord* s : many)
        tested += s->m_fTestTime == time;
    EXPECT_EQ(tested, 48);
    Draw(time + 0.01f);
    tested = 0;
    for (SpriteRecord* s : many)
        tested += s->m_fTestTime == time + 0.01f;
    EXPECT_EQ(tested, 12) << "the others were tested too lately";

    // Small and far, their sprites are drawn from the texture's smaller
    // levels, with the view's own filter: the mip filter the passes before
    // the flares leave on the stage changes none of their pixels, and comes
    // back after them.
    std::vector<std::vector<uint32_t>> pictures;
    for (const DWORD left : {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE}) {
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        r_flares.SetBool(false);
        view->Render(time + 0.01f, 0.0f, &camera, 0);
        r_flares.SetBool(true);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, left);
        view->m_flares.Render(time + 0.01f, &camera);
        DWORD after = ~0u;
        dev->GetSamplerState(0, D3DSAMP_MIPFILTER, &after);
        EXPECT_EQ(after, left);
        server->EndScene();
        pictures.push_back(ReadBackBuffer());
        server->Present(nullptr);
    }
    EXPECT_TRUE(pictures[1] == pictures[0]) << "after the point mip filter";
    EXPECT_TRUE(pictures[2] == pictures[0]) << "after no mip filter";
    for (SpriteRecord* s : many)
        view->RemoveSprite(s);
}

// The yard's pond seen from its south side: its ripples run through the
// frames from one frame to the next while the ground beside it stays; it
// mirrors the front yard crate once the crate stands at its north edge,
// and nothing of it before. The fence behind the pond draws its wire
// alpha-tested in the mirrored view before the crate: what that material
// culls, and puts back after it, must keep the mirror's winding.
TEST_F(DemoFrame, ThePondRipplesAndMirrorsTheCrateStandingByIt)
{
    auto frame = [&](float time, float dt) {
        server->BeginScene();
        view->Render(time, dt, &camera, 0);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    };
    LandscapeTest::Aim(camera, Vec3{-140, 20, 20}, Vec3{0, -20, 30});
    // The first frame finds the pond; the mirrored view follows from the
    // next on.
    frame(0.0f, 0.0f);
    ASSERT_EQ(view->m_frame.reflectingSurfaces.Count(), 1) << capture->log.Text();
    const std::vector<uint32_t> first = frame(0.0f, 0.0f);
    EXPECT_TRUE(view->m_frame.reflectionsDrawn);
    const std::vector<uint32_t> next = frame(0.2f, 0.2f);
    const Vec3 water{-140, 0.3f, 40}, ground{-165, 0, 40};
    EXPECT_NE(PixelAt(next, water), PixelAt(first, water)) << "the ripples move on";
    EXPECT_EQ(PixelAt(next, ground), PixelAt(first, ground));

    // The crate's lid edge mirrored below the water's plane.
    Brush& crate = view->m_aBrushes[FRONT_YARD_CRATE];
    const Vec3 mirrored{-140, 0.6f - 10.0f, 65};
    const std::vector<uint32_t> bare = frame(0.2f, 0.0f);
    const Vec3 byThePond{-140, 0, 70};
    view->SetBrushTransform(&crate, &byThePond, nullptr, nullptr);
    frame(0.2f, 0.0f);
    const std::vector<uint32_t> mirroring = frame(0.2f, 0.0f);
    const Rgb before(PixelAt(bare, mirrored)), after(PixelAt(mirroring, mirrored));
    EXPECT_GT(after.r - after.b, before.r - before.b + 20)
        << "the wood's red in the water: " << std::hex << PixelAt(bare, mirrored) << " " << PixelAt(mirroring, mirrored);

    // Without reflections the water shows its own colour alone.
    r_waterreflections.SetBool(false);
    const Rgb plain(PixelAt(frame(0.2f, 0.0f), mirrored));
    r_waterreflections.SetBool(true);
    EXPECT_LT(plain.r - plain.b, after.r - after.b - 20);
}

// The pond's mirrored view is drawn only over the part of the reflection
// target that the pond in view samples: the target keeps what it held round
// that part (whatever it held, the frame is the same), and with the pond out
// of view nothing of it is drawn.
TEST_F(DemoFrame, TheMirroredViewIsDrawnOnlyWhereThePondInViewSamplesIt)
{
    RenderTarget* reflection = view->m_reflections.m_opReflectionTarget.Get();
    ASSERT_NE(reflection, nullptr);
    const int32_t size = reflection->GetWidth();
    // The water grid's ripples step on the clock: it stands still.
    Os::SetTestClock(1000000000);
    // The target filled with a colour of its own, then one frame.
    auto frameOver = [&](D3DCOLOR fill, std::vector<uint32_t>* target) {
        server->SetRenderTarget(reflection, false);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, fill, 1.0f, 0);
        server->SetRenderTarget(nullptr, false);
        std::vector<uint32_t> frame = Draw(0.2f);
        *target = ReadSurface(reflection->GetColourSurface(), size, size);
        return frame;
    };
    const auto filled = [](const std::vector<uint32_t>& target, D3DCOLOR fill) {
        return std::count(target.begin(), target.end(), fill);
    };
    constexpr D3DCOLOR MAGENTA = 0xFFFF00FF, GREEN = 0xFF00FF00;

    LandscapeTest::Aim(camera, Vec3{-140, 20, 20}, Vec3{0, -20, 30});
    Draw(0.2f);
    ASSERT_EQ(view->m_frame.reflectingSurfaces.Count(), 1);
    std::vector<uint32_t> magentaTarget, greenTarget;
    const std::vector<uint32_t> overMagenta = frameOver(MAGENTA, &magentaTarget);
    const std::vector<uint32_t> overGreen = frameOver(GREEN, &greenTarget);
    EXPECT_TRUE(view->m_frame.reflectionsDrawn);
    const auto kept = filled(magentaTarget, MAGENTA);
    EXPECT_GT(kept, 0) << "the target round the pond's part is not drawn";
    EXPECT_LT(kept, static_cast<std::ptrdiff_t>(size) * size) << "the pond's part is drawn";
    EXPECT_EQ(filled(greenTarget, GREEN), kept);
    EXPECT_TRUE(overMagenta == overGreen) << "the pond samples only what was drawn";
    const Rgb water(PixelAt(overMagenta, Vec3{-140, 0.3f, 40}));
    EXPECT_FALSE(water.r > 200 && water.b > 200 && water.g < 100) << "no magenta in the water";

    // The pond behind the camera: nothing of the target is drawn.
    LandscapeTest::Aim(camera, Vec3{-140, 20, 20}, Vec3{0, 0, -1});
    ASSERT_EQ(view->m_frame.reflectingSurfaces.Count(), 1) << "the list is the last view's";
    frameOver(MAGENTA, &magentaTarget);
    EXPECT_EQ(filled(magentaTarget, MAGENTA), static_cast<std::ptrdiff_t>(size) * size);
    Os::ClearTestClock();
}

// The level's draw ahead as it loads passes the pond's mirrored view, as a
// frame that sees the pond draws it into the reflection target, and the
// pond's surface by the technique a frame chooses, so that the driver has
// built their programs before the pond first comes into view. Its draws are
// clipped to nothing: no pixel and no texel of the reflection changes, the
// frame keeps its viewport, scissor and view, and the next frame is the
// picture it would have been.
TEST_F(DemoFrame, TheDrawAheadPassesThePondsMirroredViewAndSurfaceAndLeavesThemAsTheyWere)
{
    RenderTarget* reflection = view->m_reflections.m_opReflectionTarget.Get();
    ASSERT_NE(reflection, nullptr);
    const int32_t size = reflection->GetWidth();
    Os::SetTestClock(1000000000);
    LandscapeTest::Aim(camera, Vec3{-140, 20, 20}, Vec3{0, -20, 30});
    Draw(0.2f);
    const std::vector<uint32_t> next = Draw(0.2f);
    ASSERT_TRUE(view->m_frame.reflectionsDrawn);
    ASSERT_EQ(view->m_frame.reflectingSurfaces.Count(), 1);
    WaterSector* pond = view->m_frame.reflectingSurfaces[0]->m_pWaterSector;
    const int32_t technique = pond->GetTechnique();
    ASSERT_NE(technique, 0) << "the pond reflects";

    ASSERT_EQ(server->BeginScene(), D3D_OK);
    view->Render(0.2f, DT, &camera, 0);
    server->EndScene();
    const std::vector<uint32_t> drawn = ReadBackBuffer();
    const std::vector<uint32_t> mirrored = ReadSurface(reflection->GetColourSurface(), size, size);
    const LandscapeTest::ViewportAndScissor kept(dev);
    // The mirrored view's draws: those with reflections on, less those
    // with them off. The pond's technique is the frame's again after.
    uint32_t draws[2] = {};
    for (const bool reflections : {false, true}) {
        r_waterreflections.SetBool(reflections);
        pond->SetTechnique(0);
        const uint32_t before = Gfx::GetDeviceCallCounts(dev)->draws;
        view->DrawSceneAhead();
        draws[reflections] = Gfx::GetDeviceCallCounts(dev)->draws - before;
    }
    EXPECT_GT(draws[1], draws[0]) << "the mirrored view is drawn";
    EXPECT_EQ(pond->GetTechnique(), technique) << "the pond's surface is drawn as a frame draws it";
    EXPECT_TRUE(ReadBackBuffer() == drawn) << "no pixel changes";
    EXPECT_TRUE(ReadSurface(reflection->GetColourSurface(), size, size) == mirrored)
        << "no texel of the reflection changes";
    EXPECT_TRUE(LandscapeTest::ViewportAndScissor(dev) == kept) << "the frame's viewport and scissor rectangle";
    EXPECT_EQ(view->m_frame.viewMask, VIEW_MAIN);
    EXPECT_EQ(view->m_frame.currentCamera, &camera);
    EXPECT_EQ(view->m_frame.reflectingSurfaces.Count(), 1) << "the last view's surfaces";
    server->Present(nullptr);
    EXPECT_TRUE(Draw(0.2f) == next) << "the next frame is the same picture";
    Os::ClearTestClock();
}

// The level's draw ahead as it loads passes a flare of each sprite material
// the level loaded (the yard lamp's glow) as the flare pass draws the flares
// seen over everything and those within their range, in the main view's
// texture filter and in a secondary view's (a mirror's), so that the driver
// has built their programs before a flare first comes into view. Its draws are
// clipped to nothing: no pixel changes, the draw ahead leaves the depth,
// fog, blending and lighting states and the first stage's filter as it
// leaves them without the flares, and the next frame is the picture it
// would have been.
TEST_F(DemoFrame, TheDrawAheadPassesAFlareOfEachMaterialAndLeavesTheStatesAsTheyWere)
{
    // The yard lamp's glow, as the mission adds it with the level.
    const Vec3 lamp{-120, 40, 0};
    SpriteRecord* glow = view->AddSprite("Textures\\Effects\\flash.dds", &lamp, 0xFFFFE8B0, 4.0f, 0, 0);
    ASSERT_NE(glow, WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE)) << capture->log.Text();
    Draw();
    const std::vector<uint32_t> next = Draw();
    constexpr D3DRENDERSTATETYPE STATES[] = {D3DRS_ZENABLE,         D3DRS_ZWRITEENABLE, D3DRS_FOGSTART,  D3DRS_FOGEND,
                                             D3DRS_FOGENABLE,       D3DRS_LIGHTING,     D3DRS_ALPHATESTENABLE,
                                             D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,    D3DRS_DESTBLEND, D3DRS_CULLMODE};
    constexpr D3DSAMPLERSTATETYPE FILTERS[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER};
    struct After {
        uint32_t draws = 0;
        std::vector<DWORD> states;
    };
    After after[2];
    for (const bool flares : {false, true}) {
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        view->Render(0.0f, DT, &camera, 0);
        server->EndScene();
        const std::vector<uint32_t> drawn = ReadBackBuffer();
        r_flares.SetBool(flares);
        const uint32_t before = Gfx::GetDeviceCallCounts(dev)->draws;
        view->DrawSceneAhead();
        r_flares.SetBool(true);
        After& a = after[flares];
        a.draws = Gfx::GetDeviceCallCounts(dev)->draws - before;
        for (const D3DRENDERSTATETYPE state : STATES)
            dev->GetRenderState(state, &a.states.emplace_back());
        for (const D3DSAMPLERSTATETYPE state : FILTERS)
            dev->GetSamplerState(0, state, &a.states.emplace_back());
        EXPECT_TRUE(ReadBackBuffer() == drawn) << "no pixel changes";
        server->Present(nullptr);
    }
    EXPECT_EQ(after[1].draws - after[0].draws, 4u)
        << "the glow's material over everything and within its range, in the main view's filter and a mirror's";
    for (size_t i = 0; i < std::size(STATES); ++i)
        EXPECT_EQ(after[1].states[i], after[0].states[i]) << Gfx::RenderStateName(STATES[i]);
    for (size_t i = 0; i < std::size(FILTERS); ++i)
        EXPECT_EQ(after[1].states[std::size(STATES) + i], after[0].states[std::size(STATES) + i])
            << Gfx::SamplerStateName(FILTERS[i]);
    EXPECT_TRUE(Draw() == next) << "the next frame is the same picture";
    view->RemoveSprite(glow);
}

// Each of the water's techniques samples the surface's animated frame from
// its first level, whatever mip filter the passes drawn before the water
// left on that stage: the load's draw ahead (after the frame's own filter)
// and a frame in play (after the passes that turn the mip filter off) draw
// the surfaces alike, so the driver builds their program once, as the level
// loads.
TEST_F(DemoFrame, TheWaterTechniquesSampleTheFrameWhateverTheStageWasLeftWith)
{
    for (int32_t i = 0; i < 6; ++i) {
        ShaderFXRenderPass* technique = view->m_reflections.m_apWaterTechniques[i];
        ASSERT_NE(technique, nullptr) << i;
        ShaderFXTechnique* current = technique->GetCurrentTechnique();
        ASSERT_NE(current, nullptr) << i;
        for (const DWORD left : {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE}) {
            dev->SetSamplerState(0, D3DSAMP_MIPFILTER, left);
            for (int32_t k = 0; k < current->GetPassCount(); ++k) {
                if (RenderStateBlock* block = current->GetPass(k))
                    block->Apply();
                DWORD filter = ~0u;
                dev->GetSamplerState(0, D3DSAMP_MIPFILTER, &filter);
                EXPECT_EQ(filter, static_cast<DWORD>(D3DTEXF_NONE)) << "technique " << i << " over " << left;
            }
        }
    }
}

// The pond reflects and refracts, but the demo's water techniques sample no
// copy of the scene: none is made, and the pond takes its technique of both
// all the same.
TEST_F(DemoFrame, NoSceneCopyIsMadeForWaterWhoseTechniquesDoNotSampleIt)
{
    LandscapeTest::Aim(camera, Vec3{-140, 20, 20}, Vec3{0, -20, 30});
    Draw(0.2f);
    Draw(0.2f);
    ASSERT_TRUE(view->m_frame.reflectionsDrawn);
    EXPECT_TRUE(view->m_frame.needsSceneCopy) << "the pond refracts";
    EXPECT_FALSE(view->m_frame.sceneCopyRead);
    EXPECT_EQ(view->m_frame.sceneCopies, 0);
    EXPECT_EQ(view->m_frame.reflectingSurfaces[0]->m_pWaterSector->GetTechnique(), 3) << "\"ReflAndRefr\"";
}

// The yard's wire fence seen from the front: its wire is alpha-tested, so
// that at many points of its face what stands behind it shows through the
// gaps, as in a frame without the fence; at none of them does an opaque
// sheet hide it all.
TEST_F(DemoFrame, OneSeesThroughTheFencesWire)
{
    Brush* fence = BrushOf("Models\\Props\\Fence.smf");
    ASSERT_NE(fence, nullptr) << capture->log.Text();
    LandscapeTest::Aim(camera, Vec3{-170, 8, 70}, Vec3{0, 0, 1});
    Draw(0.0f);
    const std::vector<uint32_t> with = Draw(0.0f);
    const Vec3 standing = fence->m_World.GetTranslation();
    const Vec3 away{standing.x, standing.y - 500.0f, standing.z};
    view->SetBrushTransform(fence, &away, nullptr, nullptr);
    Draw(0.0f);
    const std::vector<uint32_t> without = Draw(0.0f);
    view->SetBrushTransform(fence, &standing, nullptr, nullptr);
    // Points over the wire's face, between its posts.
    int32_t points = 0, seenThrough = 0;
    for (float x = -12.0f; x <= 12.0f; x += 1.5f)
        for (float y = 2.0f; y <= 14.0f; y += 1.5f) {
            const Vec3 at{standing.x + x, y, standing.z - 0.2f};
            ++points;
            seenThrough += PixelAt(with, at) == PixelAt(without, at);
        }
    EXPECT_GT(seenThrough * 4, points) << seenThrough << " of " << points;
    EXPECT_LT(seenThrough, points) << "the wire itself is drawn";
}

// The shed wall east of the house stands on the box of the occluder that
// hides what lies behind it. Seen from the yard's east side looking west,
// the wall's boards are drawn where the line of sight to the house crosses
// it, and without the wall the same pixel shows what the occluder leaves
// (grass, pad or sky), not the boards; seen from the south-east, the house
// past the wall's south end is drawn, with the wall or without it. Rays and
// whoever walks west meet the wall.
TEST_F(DemoFrame, TheShedWallIsDrawnWhereItHidesTheHouse)
{
    Brush* wall = BrushOf("Models\\Props\\ShedWall.smf");
    ASSERT_NE(wall, nullptr) << capture->log.Text();
    ExpectMetAlong(wall, {150.0f, 10.0f, 20.0f}, {-1.0f, 0.0f, 0.0f}, 50.0f, 20.0f);
    const Vec3 standing = wall->m_World.GetTranslation();
    const Vec3 away{standing.x, standing.y - 500.0f, standing.z};
    auto drawn = [&](const Vec3& eye, const Vec3& at, bool withWall) {
        view->SetBrushTransform(wall, withWall ? &standing : &away, nullptr, nullptr);
        LandscapeTest::Aim(camera, eye, at - eye);
        Draw();
        return Draw();
    };
    // The store room's east side, behind the wall from every eye below,
    // the crate east of the wall off every line of sight.
    const Vec3 store{30.0f, 15.0f, 60.0f};
    struct Look {
        const char* what;
        Vec3 eye;
    };
    const Look looks[] = {
        {"close before the wall", {150.0f, 25.0f, 20.0f}},
        {"from the look-out's foot", {200.0f, 25.0f, 20.0f}},
        {"from under the projector", {220.0f, 30.0f, -40.0f}},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        const float t = (wall->m_WorldBox.max.x - look.eye.x) / (store.x - look.eye.x);
        const Vec3 onWall = look.eye + (store - look.eye) * t;
        const Vec3 west = look.eye + Vec3{-100.0f, -15.0f, 0.0f};
        const uint32_t with = PixelAt(drawn(look.eye, west, true), onWall);
        const uint32_t without = PixelAt(drawn(look.eye, west, false), onWall);
        EXPECT_TRUE(IsWood(Rgb(with))) << std::hex << with;
        EXPECT_FALSE(IsWood(Rgb(without))) << std::hex << without;
    }
    // The house's south wall, seen past the wall's south end.
    const Vec3 eye{200.0f, 25.0f, -150.0f}, south{30.0f, 15.0f, -42.0f};
    for (bool withWall : {true, false}) {
        SCOPED_TRACE(withWall ? "with the wall" : "without it");
        const Rgb house(PixelAt(drawn(eye, south, withWall), south));
        EXPECT_TRUE(house.r > 120 && std::abs(house.r - house.g) < 24 && house.g >= house.b)
            << std::hex << PixelAt(drawn(eye, south, withWall), south) << " is not the plaster";
    }
    view->SetBrushTransform(wall, &standing, nullptr, nullptr);
}

// The hall's pillar stands on the box of the occluder that hides the
// study's crate from the hall's south side. Rays and whoever walks north
// across the hall meet it. Through the open study door, the pillar's
// plaster is drawn where the crate is hidden behind it, and without the
// pillar the same pixel shows what lies past the hidden crate (the yard
// through the study's back door), not plaster; from an eye beside the
// pillar the crate shows past it, with the pillar or without it.
TEST_F(DemoFrame, TheHallPillarIsDrawnWhereItHidesTheStudysCrate)
{
    Brush* pillar = BrushOf("Models\\Props\\HallPillar.smf");
    ASSERT_NE(pillar, nullptr) << capture->log.Text();
    Brush* crate = BrushOf("Models\\crate.smf", {-40.0f, 0.0f, 70.0f});
    Brush* leaf = BrushOf("Models\\Props\\DoorLeaf.smf", {-40.0f, 10.0f, 40.0f});
    Portal* door = PortalAt({-40.0f, 10.0f, 40.0f});
    ASSERT_TRUE(crate && leaf && door);
    ExpectMetAlong(pillar, {-40.0f, 10.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 30.0f, 15.0f);
    // The study door open, its leaf out of the way.
    const Vec3 hinge = leaf->m_World.GetTranslation();
    const Vec3 leafAway{hinge.x, hinge.y - 500.0f, hinge.z};
    view->SetBrushTransform(leaf, &leafAway, nullptr, nullptr);
    view->SetPortalOpen(door, true);
    const Vec3 standing = pillar->m_World.GetTranslation();
    const Vec3 away{standing.x, standing.y - 500.0f, standing.z};
    // The pale plaster under the hall's lamp, paler than the crate's wood.
    auto isPlaster = [](const Rgb& c) { return c.r > 180 && c.g > 150 && c.b > 110; };
    const Vec3 crateMiddle = crate->m_vCentre;
    struct Look {
        const char* what;
        Vec3 eye;
        bool beside;
    };
    const Look looks[] = {
        {"from behind the pillar", {-40.0f, 15.0f, -35.0f}, false},
        {"from beside it", {-22.0f, 15.0f, -35.0f}, true},
    };
    for (const Look& look : looks) {
        for (bool withPillar : {true, false}) {
            SCOPED_TRACE(std::string(look.what) + (withPillar ? ", the pillar standing" : ", the pillar gone"));
            view->SetBrushTransform(pillar, withPillar ? &standing : &away, nullptr, nullptr);
            LandscapeTest::Aim(camera, look.eye, crateMiddle - look.eye);
            Draw();
            const std::vector<uint32_t> pixels = Draw();
            EXPECT_EQ(DrawnLastFrame(*pillar), withPillar);
            EXPECT_EQ(DrawnLastFrame(*crate), look.beside) << "the occluder hides the crate, with the pillar or without";
            const Rgb seen(PixelAt(pixels, crateMiddle));
            EXPECT_EQ(isPlaster(seen), withPillar && !look.beside) << std::hex << PixelAt(pixels, crateMiddle);
            if (look.beside) {
                EXPECT_TRUE(IsWood(seen)) << std::hex << PixelAt(pixels, crateMiddle) << " is not the crate";
            }
        }
    }
    view->SetBrushTransform(pillar, &standing, nullptr, nullptr);
    view->SetPortalOpen(door, false);
    view->SetBrushTransform(leaf, &hinge, nullptr, nullptr);
}

// The sun casts no shadow in the house's rooms, so it lights none of their
// brushes: the hall's pillar, under the hall's lamp, is lit on the face
// turned to the lamp and keeps the hall's ambient on the faces turned away
// from it, the one turned to the sun as the one turned from it. The
// house's walls cast no shadows, so no other lamp may reach in through
// them: with every lamp on, the yard lamp leaves the west face, and the
// study lamp behind its shut door the north face, at the hall's ambient;
// the door opened, the study lamp lights the north face through it, and
// shut again it no longer does. Every brush of a room gathers its room's
// lamps without the sun.
TEST_F(DemoFrame, TheSunLightsNoBrushInTheHousesRooms)
{
    Brush* pillar = BrushOf("Models\\Props\\HallPillar.smf");
    ASSERT_NE(pillar, nullptr) << capture->log.Text();
    Portal* studyDoor = PortalAt({-40.0f, 10.0f, 40.0f});
    ASSERT_NE(studyDoor, nullptr);
    for (Light* light : view->m_apLights)
        ASSERT_TRUE(light->m_dwFlags & LIGHT_ON);
    struct Face {
        const char* what;
        Vec3 eye;
        Vec3 point;
    };
    const Face faces[] = {
        {"the west face, turned to the sun and the yard lamp, from the hall's lamp", {-75.0f, 15.0f, 20.0f},
         {-45.05f, 12.0f, 20.0f}},
        {"the east face, turned from the sun and the lamps", {-5.0f, 15.0f, 20.0f}, {-34.95f, 12.0f, 20.0f}},
        {"the south face, turned to the sun and the hall's lamp", {-40.0f, 15.0f, -30.0f}, {-40.0f, 12.0f, 14.95f}},
        {"the north face, turned to the study lamp", {-40.0f, 15.0f, 38.0f}, {-40.0f, 12.0f, 25.05f}},
    };
    auto sumAt = [&](const Face& face) {
        LandscapeTest::Aim(camera, face.eye, Normalized(face.point - face.eye));
        Draw();
        const Rgb seen(PixelAt(Draw(), face.point));
        EXPECT_GT(seen.r + seen.g + seen.b, 60)
            << seen.r << " " << seen.g << " " << seen.b << ": the hall's ambient at least";
        return seen.r + seen.g + seen.b;
    };
    // The study door shut, as its locked leaf keeps it.
    view->SetPortalOpen(studyDoor, false);
    int sums[4] = {};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(faces[i].what);
        sums[i] = sumAt(faces[i]);
    }
    EXPECT_NEAR(sums[0], sums[1], 15) << "the sun or the yard lamp lights the face turned to it";
    EXPECT_NEAR(sums[3], sums[1], 15) << "the study lamp lights the face turned to it through the shut door";
    EXPECT_GT(sums[2], sums[1] + 200) << "the lamp lights the face turned to it";
    view->SetPortalOpen(studyDoor, true);
    EXPECT_GT(sumAt(faces[3]), sums[1] + 60) << "the study lamp lights the face turned to it through the open door";
    view->SetPortalOpen(studyDoor, false);
    EXPECT_NEAR(sumAt(faces[3]), sums[1], 15) << "the door shut again keeps the study lamp in the study";
    view->SetPortalOpen(studyDoor, true);
    int inRooms = 0;
    for (int32_t i = 0; i < view->m_nBrushes; ++i) {
        const Brush& brush = view->m_aBrushes[i];
        if (!brush.GetArea())
            continue;
        ++inRooms;
        EXPECT_TRUE(brush.m_dwFlags & BRUSH_NO_SUN) << "brush " << i;
        EXPECT_FALSE(brush.m_Lights.sunFirst) << "brush " << i;
    }
    EXPECT_GT(inRooms, 10);
}

// The pond's water grid over the simulated rippling surface: the level's
// water script gives one grid over the pond; frames 20 ms after the last
// step move the ripples on, a frame sooner shows the same ones, and the
// ground beside the pond stays as it is.
TEST_F(DemoFrame, ThePondsWaterGridRipplesOverTheSimulatedSurface)
{
    auto* objects = dynamic_cast<LevelLandscape*>(view->m_opLandscape.get());
    ASSERT_NE(objects, nullptr) << capture->log.Text();
    LevelWaterGrids* grids = objects->water.get();
    ASSERT_NE(grids, nullptr) << capture->log.Text();
    ShaderWaterRenderer& renderer = grids->GetRenderer();
    ASSERT_EQ(renderer.GetGridCount(), 1);
    EXPECT_NE(renderer.GetGrid(0)->staticBuffer, nullptr);
    ASSERT_NE(renderer.GetSimulation(), nullptr);
    EXPECT_STREQ(renderer.GetScriptName(), "Levels\\Demo\\Pond.vask");

    LandscapeTest::Aim(camera, Vec3{-140, 25, 15}, Vec3{0, -25, 30});
    SeedRandom(53);
    // The clock stands still: a frame steps the surface only when the test
    // says so, however long a frame takes to draw.
    struct StillClock {
        StillClock() { Os::SetTestClock(5000000000); }
        ~StillClock() { Os::ClearTestClock(); }
    } still;
    auto frame = [&](bool step) {
        renderer.SetLastStepTime(Os::GetMilliseconds() - (step ? 1000u : 0u));
        return Draw();
    };
    frame(true);
    frame(true);
    EXPECT_EQ(renderer.GetVisibleCount(), 1);
    const std::vector<uint32_t> first = frame(true);
    const std::vector<uint32_t> same = frame(false);
    for (int i = 0; i < 5; ++i)
        frame(true);
    const std::vector<uint32_t> next = frame(true);
    const Vec3 ground{-165, 0, 50};
    EXPECT_EQ(PixelAt(next, ground), PixelAt(first, ground));
    int32_t moved = 0, held = 0, inside = 0;
    for (float x = -150.0f; x <= -130.0f; x += 4.0f)
        for (float z = 40.0f; z <= 60.0f; z += 4.0f) {
            const Vec3 water{x, 0.4f, z};
            ++inside;
            moved += PixelAt(next, water) != PixelAt(first, water);
            held += PixelAt(same, water) == PixelAt(first, water);
        }
    EXPECT_GE(moved * 4, inside) << "the ripples move on over the pond";
    EXPECT_EQ(held, inside) << "no step within 20 ms";

    // Without the grid the pond shows its mirror alone.
    std::unique_ptr<LandscapeObject> object = std::move(view->m_opLandscape);
    const std::vector<uint32_t> bare = Draw();
    view->m_opLandscape = std::move(object);
    int32_t covered = 0;
    for (float x = -150.0f; x <= -130.0f; x += 4.0f)
        covered += PixelAt(bare, Vec3{x, 0.4f, 50.0f}) != PixelAt(next, Vec3{x, 0.4f, 50.0f});
    EXPECT_GE(covered, 4);
}

// The world's debug views, each under its console variable, over the frame
// without it: what each draws shows in its own colour where it is seen
// (boxes and lines are drawn without fog or lighting). The statistics
// line's counters hold the visible node, brush and light counts.
TEST_F(DemoFrame, EachDebugViewDrawsUnderItsConsoleVariable)
{
    // The lights' own colours, as their markers draw them.
    std::set<uint32_t> lightColours;
    for (const Light* light : view->m_apLights) {
        uint32_t packed = 0;
        for (int32_t i = 0; i < 3; ++i)
            packed = (packed << 8) |
                     static_cast<uint32_t>(std::clamp(light->m_afColourA[i] * 255.0f, 0.0f, 255.0f));
        lightColours.insert(packed);
    }
    // The yard's projector, in a colour nothing else of the yard has.
    ASSERT_EQ(view->m_nProjectorLights, 1);
    ProjectorLight& slide = view->m_aProjectorLights[0];
    const float slideColour[3] = {slide.m_afColour[0], slide.m_afColour[1], slide.m_afColour[2]};
    slide.m_afColour[0] = 1.0f;
    slide.m_afColour[1] = 0.0f;
    slide.m_afColour[2] = 1.0f;
    // An agent in the yard, with its movement's ellipsoid and its hit boxes.
    auto agent = std::make_unique<ModelNode>();
    ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
    agent->m_vPosition = Vec3{-112, 0, -6};
    agent->BuildLocalMatrix();
    agent->m_dwFlags |= NODE_CHANGED;
    view->RegisterNode(agent.get());
    agent->Update(3);
    SkeletonCollider hitBoxes;
    ASSERT_TRUE(hitBoxes.Bind(&agent->m_Model, 0));
    agent->SetAttachment(1, &hitBoxes, false);
    ActorPhysics movement;
    movement.m_vRadii = Vec3{4, 9, 4};
    movement.m_vOffset = Vec3{0, 9, 0};
    agent->SetAttachment(2, &movement, false);

    using Shows = std::function<bool(uint32_t before, uint32_t after)>;
    auto colour = [](uint32_t wanted) -> Shows {
        return [wanted](uint32_t, uint32_t after) { return (after & 0xFFFFFF) == wanted; };
    };
    auto either = [](uint32_t a, uint32_t b) -> Shows {
        return [a, b](uint32_t, uint32_t after) { return (after & 0xFFFFFF) == a || (after & 0xFFFFFF) == b; };
    };
    struct Case {
        const char* what;
        ConVar* toggle;
        Vec3 eye, forward;
        Shows shows;
        int32_t least;  // pixels that show it
    };
    const Case cases[] = {
        {"the brushes' boxes in red", &d_view_bbox, {-150, 30, 0}, {1, -0.6f, 0}, colour(0xFF0000), 5},
        {"the brushes' collision blended green over them", &d_view_collision, {-150, 30, 0}, {1, -0.6f, 0},
         [](uint32_t before, uint32_t after) { return Rgb(after).g > Rgb(before).g + 20; }, 40},
        {"the occluders' boxes in green", &d_view_occluders, {200, 30, 0}, {-1, 0, 0}, colour(0x00FF00), 5},
        {"the rooms' edges in orange", &d_view_bsp, {-40, 15, 0}, {-1, -0.2f, 0.1f}, colour(0xF08C37), 3},
        {"the portals outlined in black (the kitchen window into the store, no leaf shuts)", &d_view_portals, {30, 15, 20}, {0, 0, 1}, colour(0x000000), 3},
        {"the terrain's node boxes in yellow", &d_view_land_bbox, {-150, 60, -60}, {-0.5f, -0.5f, -0.5f},
         colour(0xFFFF00), 5},
        {"the lights' markers in their colours", &d_showlights, {-150, 30, 0}, {1, -0.3f, 0},
         [&](uint32_t, uint32_t after) { return lightColours.count(after & 0xFFFFFF) > 0; }, 5},
        {"the shadow lights' reach in yellow", &d_showlights, {-150, 30, 0}, {1, -0.3f, 0}, colour(0xFFFF00), 5},
        {"the projector's frustum in its colour", &d_showlights, {140, 50, -110}, {0.0f, -50.0f, 65.0f},
         colour(0xFF00FF), 5},
        {"the agent's bones from yellow to red", &d_view_bbox, {-150, 30, 0}, {1, -0.6f, 0},
         [](uint32_t, uint32_t after) {
             const Rgb c(after);
             return c.r == 255 && c.b == 0 && c.g > 0 && c.g < 255;
         },
         3},
        {"the agent's movement ellipsoid in green", &d_view_cshape, {-150, 30, 0}, {1, -0.6f, 0},
         colour(0x00FF00), 5},
        {"the agent's hit boxes in yellow", &d_view_cshape, {-150, 30, 0}, {1, -0.6f, 0}, colour(0xFFFF00), 5},
        {"the sun's casters in yellow, the projected shadows' boxes in white", &d_debugshadows, {-150, 30, 0},
         {1, -0.6f, 0}, either(0xFFFF00, 0xFFFFFF), 5},
        {"the sun shadow texture over the corner (all of this small screen)", &d_showsm, {-150, 30, 0},
         {1, -0.6f, 0}, [](uint32_t before, uint32_t after) { return before != after; }, WIDTH * HEIGHT * 3 / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LandscapeTest::Aim(camera, c.eye, c.forward);
        const std::vector<uint32_t> bare = Draw();
        c.toggle->SetBool(true);
        const std::vector<uint32_t> shown = Draw();
        c.toggle->SetBool(false);
        // Only the pixels the view changed count: the scene may show the
        // colour itself (the west wall under the sun and the yard lamp is
        // white).
        int32_t showing = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            showing += shown[i] != bare[i] && c.shows(bare[i], shown[i]);
        EXPECT_GE(showing, c.least);
    }
    EXPECT_EQ(g_aiDebugCounters[0], view->m_vis.visible.nodes.Count());
    EXPECT_EQ(g_aiDebugCounters[1], view->m_vis.visible.brushes.Count());
    EXPECT_GT(g_aiDebugCounters[1], 0);
    EXPECT_EQ(g_aiDebugCounters[2], view->m_apLights.Count());
    std::copy(slideColour, slideColour + 3, slide.m_afColour);
    agent->SetAttachment(1, nullptr, false);
    agent->SetAttachment(2, nullptr, false);
    view->UnregisterNode(agent.get());
}

// A dead soldier of the demo: the agent's model in its rest pose with the
// ragdoll its actor template describes, dropped in the yard and left to the
// world's physics for three seconds. His torso comes to lie on the ground,
// and the ragdoll view draws his bodies in yellow, all of them below the
// height his chest had standing.
TEST_F(DemoFrame, ADeadSoldiersRagdollFallsToTheGroundAndItsViewDrawsItsBodies)
{
    VScript templates;
    ASSERT_TRUE(templates.Load("Scripts\\Templates\\Actors.vaskvs"));
    const VScriptNode* actor = templates.GetNode("Actor");
    const VScriptNode* physics = actor ? actor->FindChild("Physics") : nullptr;
    const VScriptNode* description = physics ? physics->FindChild("Ragdoll") : nullptr;
    ASSERT_NE(description, nullptr);
    const VScriptNode* names = description->FindChild("Bones");
    ASSERT_NE(names, nullptr);

    const Vec3 at{-95, 0, -6};
    LandscapeTest::Aim(camera, Vec3{-95, 12, -34}, Vec3{0, -0.1f, 1});
    auto soldier = std::make_unique<ModelNode>();
    ASSERT_TRUE(soldier->SetModel("Models\\agent.smf", 0));
    soldier->m_vPosition = at;
    soldier->BuildLocalMatrix();
    soldier->m_dwFlags |= NODE_CHANGED;
    view->RegisterNode(soldier.get());
    soldier->m_Model.AnimateNodesAt(85.0f);
    soldier->Update(3);
    Skeleton* skeleton = soldier->m_Model.GetContext(0).m_pSkeleton;
    RagdollInfo info;
    info.Load(*description);
    const struct {
        const char* key;
        int32_t* bone;
    } bones[] = {{"Torso", &info.torso.bone},
                 {"Head", &info.head.bone},
                 {"UpperLeftArm", &info.upperLeftArm.bone},
                 {"UpperRightArm", &info.upperRightArm.bone},
                 {"ForeLeftArm", &info.foreLeftArm.bone},
                 {"ForeRightArm", &info.foreRightArm.bone},
                 {"HipLeft", &info.hipLeft.bone},
                 {"HipRight", &info.hipRight.bone},
                 {"CalfLeft", &info.calfLeft.bone},
                 {"CalfRight", &info.calfRight.bone},
                 {"PelvisLink", &info.pelvisLink},
                 {"LeftHandLink", &info.leftHandLink},
                 {"RightHandLink", &info.rightHandLink}};
    for (const auto& b : bones) {
        const char* name = names->GetText(b.key);
        ASSERT_NE(name, nullptr) << b.key;
        *b.bone = skeleton->FindBone(name);
        ASSERT_GE(*b.bone, 0) << name;
    }

    ModelInstanceRagdollModel pose(soldier->m_Model);
    Ragdoll ragdoll;
    ASSERT_TRUE(ragdoll.Setup(soldier.get(), &pose, &info));
    ragdoll.m_iWorldMask = QUERY_MASK_LEVEL;
    soldier->SetAttachment(0, &ragdoll, true);
    soldier->m_dwFlags |= NODE_CHANGED;
    float time = 0.0f;
    for (int32_t frame = 0; frame < 180; ++frame) {
        time += DT;
        view->Update(time, DT, WORLD_UPDATE_PHYSICS | WORLD_UPDATE_NODES);
    }
    const float torso = ragdoll.GetBody(RAGDOLL_TORSO).GetPosition().y;
    const std::vector<uint32_t> bare = Draw(time);
    d_view_ragdoll.SetBool(true);
    const std::vector<uint32_t> shown = Draw(time);
    d_view_ragdoll.SetBool(false);
    const int32_t chestRow =
        LandscapeTest::ScreenPixelIndex(view->m_frame.viewProjection, at + Vec3{0, 10, 0}, WIDTH, HEIGHT) / WIDTH;
    int32_t yellow = 0, high = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(shown.size()); ++i) {
        const bool drawn = (shown[i] & 0xFFFFFF) == 0xFFFF00 && (bare[i] & 0xFFFFFF) != 0xFFFF00;
        yellow += drawn;
        high += drawn && i / WIDTH < chestRow;
    }
    soldier->SetAttachment(0, nullptr, false);
    view->UnregisterNode(soldier.get());

    EXPECT_LT(torso, 6.0f) << "he lies on the ground";
    EXPECT_GT(torso, -2.0f) << "not under it";
    EXPECT_GE(yellow, 5) << "the ragdoll's bodies drawn over him";
    EXPECT_EQ(high, 0) << "none as high as his chest was";
}

// A cube map of the yard around the pond: six faces rendered, box-filtered
// from twice the size and saved as a DDS cube under the game folder, the
// sky above and the ground below; a name that would leave the game folder
// writes nothing.
TEST_F(DemoFrame, ACubeCaptureIsSavedUnderTheGameFolderOnly)
{
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("vask-cube-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldDocuments = std::getenv("XDG_DOCUMENTS_DIR");
    const std::string savedDocuments = oldDocuments ? oldDocuments : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");

    server->BeginScene();
    const bool saved =
        view->m_reflections.CaptureCubeMap("Cubes\\yard.dds", 0.0f, Vec3{-140, 20, 50}, 8, D3DFMT_X8R8G8B8, true);
    const bool escaped =
        view->m_reflections.CaptureCubeMap("..\\..\\escape.dds", 0.0f, Vec3{-140, 20, 50}, 8, D3DFMT_X8R8G8B8, false);
    const bool absolute =
        view->m_reflections.CaptureCubeMap("/tmp/escape.dds", 0.0f, Vec3{-140, 20, 50}, 8, D3DFMT_X8R8G8B8, false);
    server->EndScene();
    EXPECT_TRUE(saved) << capture->log.Text();
    EXPECT_FALSE(escaped);
    EXPECT_FALSE(absolute);
    EXPECT_EQ(capture->log.Count("WARNING: Cube map name <"), 2);

    const std::filesystem::path file = home / "Documents" / "My Games" / "Korvex_HV" / "Cubes" / "yard.dds";
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header, then the faces +X, -X, +Y, -Y, +Z, -Z of 8 x 8 texels.
    constexpr size_t HEADER = 128, FACE = 8 * 8 * 4;
    ASSERT_EQ(bytes.size(), HEADER + 6 * FACE) << file;
    uint32_t caps2 = 0;
    std::memcpy(&caps2, &bytes[112], 4);
    EXPECT_EQ(caps2 & 0xFE00u, 0xFE00u) << "a cube map with all six faces";
    auto texel = [&](int32_t face) {
        const size_t at = HEADER + static_cast<size_t>(face) * FACE + (4 * 8 + 4) * 4;
        return Rgb(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                   static_cast<uint32_t>(bytes[at + 2]) << 16);
    };
    EXPECT_TRUE(IsSky(texel(2))) << "up";
    EXPECT_FALSE(IsSky(texel(3))) << "down";
    EXPECT_FALSE(std::filesystem::exists(home / "Documents" / "escape.dds"));

    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    if (oldDocuments)
        setenv("XDG_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
    std::filesystem::remove_all(home);
}

// The yard's projector east of the shed throws its slide over the crate
// there and the ground around it; the crate's volumes keep it off the
// crate's shadow on the ground.
TEST_F(DemoFrame, TheYardProjectorLightsTheGroundButNotTheCratesShadowAndPlaysAVideo)
{
    ASSERT_EQ(view->m_nProjectorLights, 1);
    ProjectorLight& slide = view->m_aProjectorLights[0];
    EXPECT_EQ(slide.m_dwFlags & 0x26u, 0x26u) << "shadow volumes, the terrain and the model nodes lit";
    LandscapeTest::Aim(camera, Vec3{140, 50, -110}, Vec3{0.0f, -50.0f, 65.0f});
    const Vec3 shadowed{140, 0, -30};
    const Vec3 open{140, 0, -60};
    auto brightness = [&](const std::vector<uint32_t>& pixels, const Vec3& p) {
        const Rgb c(PixelAt(pixels, p));
        return c.r + c.g + c.b;
    };
    slide.SetEnabled(false);
    const std::vector<uint32_t> dark = Draw();
    slide.SetEnabled(true);
    const std::vector<uint32_t> lit = Draw();
    EXPECT_GT(brightness(lit, open), brightness(dark, open) + 30);
    EXPECT_NEAR(brightness(lit, shadowed), brightness(dark, shadowed), 12);
    slide.m_dwFlags &= ~0x20u;
    const std::vector<uint32_t> plain = Draw();
    EXPECT_GT(brightness(plain, shadowed), brightness(dark, shadowed) + 30) << "without volumes nothing is shadowed";

    // The level script's video through the world: one that is there plays
    // on the slide, a missing one is reported, none takes the video away; a
    // projector the world does not have plays nothing.
    ASSERT_EQ(view->FindProjector("YardSlide"), &slide);
    EXPECT_TRUE(view->PlayProjectorVideo(&slide, "Videos\\intro.avi", true));
    EXPECT_NE(slide.GetVideo(), nullptr);
    EXPECT_TRUE(slide.m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    VaskTest::LogCapture log;
    EXPECT_FALSE(view->PlayProjectorVideo(&slide, "Videos\\missing.avi", false));
    EXPECT_TRUE(log.Contains("WARNING: Failed to bind video (Videos\\missing.avi) to projector (YardSlide)"));
    EXPECT_TRUE(view->PlayProjectorVideo(&slide, nullptr, false));
    EXPECT_EQ(slide.GetVideo(), nullptr);
    EXPECT_FALSE(view->PlayProjectorVideo(view->FindProjector("Nowhere"), "Videos\\intro.avi", false));
}

// The yard projector's light on a crate hung as a model node and on the
// agent posed on the device, seen close from the projector's side: each
// is brighter with the slide than without, drawn plain and through the
// shadow map, over as many of his pixels as of the crate's.
TEST_F(DemoFrame, TheYardProjectorLightsThePosedAgentAsItLightsACrate)
{
    ProjectorLight& slide = view->m_aProjectorLights[0];
    const uint32_t flags = slide.m_dwFlags;
    struct Case {
        const char* model;
        Vec3 at;
    };
    const Case cases[] = {{"Models\\crate.smf", {175.0f, 8.0f, -28.0f}}, {"Models\\agent.smf", {175.0f, 0.0f, -28.0f}}};
    LandscapeTest::Aim(camera, Vec3{192.0f, 22.0f, -40.0f}, Normalized(Vec3{176.0f, 10.0f, -28.0f} - Vec3{192.0f, 22.0f, -40.0f}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        slide.SetEnabled(false);
        const std::vector<uint32_t> bare = Draw();
        auto caster = DressedModelNode(c.model, c.at);
        ASSERT_NE(caster, nullptr);
        caster->Update(3);
        view->RegisterNode(caster.get());
        Draw();
        const std::vector<uint32_t> dark = Draw();
        slide.SetEnabled(true);
        for (const uint32_t mode : {0u, 0x40u}) {
            SCOPED_TRACE(mode ? "through the shadow map" : "plain");
            slide.m_dwFlags = (flags & ~0x60u) | mode;
            const std::vector<uint32_t> lit = Draw();
            // His pixels: those the frame without him has otherwise.
            int32_t pixels = 0, brighter = 0;
            for (int i = 0; i < WIDTH * HEIGHT; ++i) {
                const Rgb a(dark[i]), b(bare[i]), l(lit[i]);
                if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 40)
                    continue;
                ++pixels;
                brighter += l.r + l.g + l.b > a.r + a.g + a.b + 30;
            }
            EXPECT_GE(pixels, 40);
            EXPECT_GE(brighter * 3, pixels) << "of " << pixels << " pixels of the caster";
        }
        slide.m_dwFlags = flags;
        view->UnregisterNode(caster.get());
    }
}

// The demo's items, the runabout and the pieces of a broken crate or a cut
// fence, each hung as a model node on the yard's ground and seen close in
// daylight: at least half its pixels show its own skin's colour (olive
// canvas, dark metal, red paper, wood, paint, grey wire), not the texture
// the frame happened to set before it.
TEST_F(DemoFrame, TheItemsAndPropPiecesDrawTheirOwnSkins)
{
    view->m_aProjectorLights[0].SetEnabled(false);
    auto olive = [](const Rgb& c) {
        return c.b * 10 < c.r * 7 && c.b * 10 < c.g * 7 && c.r * 10 <= c.g * 13 && c.g * 10 <= c.r * 13;
    };
    auto metal = [](const Rgb& c) {
        return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24 && c.r + c.g + c.b < 3 * 120;
    };
    auto red = [](const Rgb& c) { return c.r > 2 * c.g && c.r > 2 * c.b; };
    auto wood = [](const Rgb& c) { return c.r > c.g + 12 && c.g > c.b + 12; };
    auto blue = [](const Rgb& c) { return c.b > c.r + 24 && c.b > c.g; };
    auto grey = [](const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24; };
    // The knife: a bright steel blade and a leather grip.
    auto knife = [](const Rgb& c) {
        return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24 || (c.r > c.g + 12 && c.g > c.b + 12);
    };
    // The long guns: metal and their wooden stocks.
    auto gun = [](const Rgb& c) {
        return (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24 && c.r + c.g + c.b < 3 * 120) ||
               (c.r > c.g + 12 && c.g > c.b + 12);
    };
    struct Case {
        const char* model;
        float size;  // how far the camera stands back
        float lift;  // from the model's origin to its foot
        bool (*colour)(const Rgb&);
    };
    const Case cases[] = {
        {"Models\\Items\\backpack.smf", 8.0f, 0.0f, olive},   {"Models\\Items\\grenade.smf", 2.0f, 0.0f, olive},
        {"Models\\Items\\pistol.smf", 2.0f, 0.0f, metal},     {"Models\\Items\\rifle.smf", 6.0f, 0.0f, gun},
        {"Models\\Items\\machinegun.smf", 6.5f, 0.0f, gun},   {"Models\\Items\\knife.smf", 1.5f, 0.0f, knife},
        {"Models\\Items\\dynamite.smf", 2.0f, 0.0f, red},
        {"Models\\Props\\CratePlank.smf", 16.0f, 1.0f, wood}, {"Models\\Props\\CrateLid.smf", 18.0f, 0.0f, wood},
        {"Models\\Props\\Runabout.smf", 36.0f, 6.5f, blue},   {"Models\\Props\\FenceMesh.smf", 14.0f, 8.0f, grey},
    };
    const Vec3 at{175.0f, 0.0f, -20.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const Vec3 eye = at + Vec3{0.5f, 1.0f, -0.5f} * c.size;
        LandscapeTest::Aim(camera, eye, Normalized(at + Vec3{0.0f, 0.15f * c.size, 0.0f} - eye));
        const std::vector<uint32_t> bare = Draw();
        auto item = DressedModelNode(c.model, at + Vec3{0.0f, c.lift, 0.0f});
        ASSERT_NE(item, nullptr);
        item->Update(3);
        view->RegisterNode(item.get());
        Draw();
        const std::vector<uint32_t> drawn = Draw();
        view->UnregisterNode(item.get());
        int32_t pixels = 0, own = 0;
        for (int i = 0; i < WIDTH * HEIGHT; ++i) {
            const Rgb a(drawn[i]), b(bare[i]);
            // Its pixels bright enough to show a colour at all.
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 40 || a.r + a.g + a.b < 60)
                continue;
            ++pixels;
            own += c.colour(a);
        }
        EXPECT_GE(pixels, 20);
        EXPECT_GE(own * 2, pixels) << own << " of " << pixels << " pixels";
    }
}

// A crate hung as a model node, or the agent standing, between the yard
// projector and the east side of the yard's big crate throws its shadow
// over part of that side. Along one row of that side, the projector drawn
// with shadow volumes and drawn through its shadow map (the agent posed in
// it) leave the same points dark and the same points lit. The projector
// lights the crate itself drawn either way, and drawn without shadows.
TEST_F(DemoFrame, TheProjectorsVolumesAndItsShadowMapAgreeOnAModelsShadow)
{
    ProjectorLight& slide = view->m_aProjectorLights[0];
    const Brush* big = nullptr;
    for (int32_t i = 0; i < view->m_nBrushes; ++i)
        if (std::abs(view->m_aBrushes[i].m_vCentre.x - 160.0f) < 1.0f &&
            std::abs(view->m_aBrushes[i].m_vCentre.z + 30.0f) < 1.0f)
            big = &view->m_aBrushes[i];
    ASSERT_NE(big, nullptr);
    const float face = big->m_WorldBox.max.x + 0.05f;
    LandscapeTest::Aim(camera, Vec3{205.0f, 8.0f, -62.0f}, Normalized(Vec3{face, 6.0f, -30.0f} - Vec3{205.0f, 8.0f, -62.0f}));
    auto lightAt = [&](const std::vector<uint32_t>& with, const std::vector<uint32_t>& without, const Vec3& p) {
        const Rgb a(PixelAt(with, p)), b(PixelAt(without, p));
        return a.r + a.g + a.b - b.r - b.g - b.b;
    };
    struct Case {
        const char* model;
        Vec3 at;
        bool lit;   // a point of its side is seen large enough here to be checked
        Vec3 side;  // on the caster, facing the projector
    };
    const Case cases[] = {
        {"Models\\crate.smf", {180.0f, 8.0f, -24.0f}, true, {185.05f, 13.0f, -22.0f}},
        {"Models\\agent.smf", {175.0f, 0.0f, -28.0f}, false, {}},
    };
    const uint32_t flags = slide.m_dwFlags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto caster = DressedModelNode(c.model, c.at);
        ASSERT_NE(caster, nullptr);
        caster->SetStateFlag40(true);
        caster->Update(3);
        view->RegisterNode(caster.get());

        slide.SetEnabled(false);
        Draw();
        const std::vector<uint32_t> dark = Draw();
        slide.SetEnabled(true);
        slide.m_dwFlags = (flags | 0x20u) & ~0x40u;
        const std::vector<uint32_t> volumes = Draw();
        EXPECT_EQ(view->m_frame.shadowVolumeNodes, 1);
        slide.m_dwFlags = (flags | 0x40u) & ~0x20u;
        const std::vector<uint32_t> mapped = Draw();
        ASSERT_NE(view->m_projectorLights.GetShadowMapTarget(), nullptr);
        slide.m_dwFlags = flags & ~0x60u;
        const std::vector<uint32_t> plain = Draw();
        slide.m_dwFlags = flags;
        for (const auto* frame : {&volumes, &mapped, &plain})
            EXPECT_TRUE(!c.lit || lightAt(*frame, dark, c.side) > 30) << "the slide lights the caster";
        int32_t darkBoth = 0;
        int32_t litBoth = 0;
        for (float z = big->m_WorldBox.min.z + 0.5f; z < big->m_WorldBox.max.z; z += 1.0f) {
            const Vec3 p{face, 6.0f, z};
            const int32_t byVolumes = lightAt(volumes, dark, p);
            const int32_t byMap = lightAt(mapped, dark, p);
            SCOPED_TRACE(z);
            EXPECT_FALSE((byVolumes > 30 && byMap < 10) || (byMap > 30 && byVolumes < 10))
                << byVolumes << " with volumes, " << byMap << " through the map";
            darkBoth += byVolumes < 10 && byMap < 10;
            litBoth += byVolumes > 30 && byMap > 30;
        }
        EXPECT_GE(darkBoth, 2) << "the caster's shadow lies on the row";
        EXPECT_GE(litBoth, 2) << "the projector lights the row beyond it";
        view->UnregisterNode(caster.get());
    }
}

// The agent standing between the yard projector and the big crate, seen
// from in front of him: his volumes are drawn only over the part of the view
// where his shadow can fall on what the projector lights (its brushes and
// model nodes drawn, its ground), and the picture is the one his volumes
// drawn whole give, his shadow in it.
TEST_F(DemoFrame, TheProjectorsVolumesAreDrawnOnlyWhereItsShadowsCanFallOnWhatItLights)
{
    IDirect3DDevice9* device = server->GetDevice();
    if (!Gfx::SetWorkMeter(device, true))
        GTEST_SKIP() << "the driver counts no fragments";
    ProjectorLight& slide = view->m_aProjectorLights[0];
    const uint32_t flags = slide.m_dwFlags;
    auto agent = DressedModelNode("Models\\agent.smf", Vec3{175.0f, 0.0f, -28.0f});
    ASSERT_NE(agent, nullptr);
    agent->SetStateFlag40(true);
    agent->Update(3);
    view->RegisterNode(agent.get());
    const Vec3 eye{205.0f, 8.0f, -62.0f};
    LandscapeTest::Aim(camera, eye, Normalized(Vec3{176.0f, 6.0f, -30.0f} - eye));
    slide.m_dwFlags = (flags | 0x20u) & ~0x40u;
    const ClippedPair drawn = DrawWholeThenClipped("projector volumes");
    EXPECT_EQ(view->m_frame.shadowVolumeNodes, 1) << "the agent cast the projector's volumes";
    slide.m_dwFlags = flags & ~0x60u;
    const std::vector<uint32_t> plain = Draw();
    EXPECT_TRUE(plain != drawn.whole) << "his shadow is in the view";
    EXPECT_TRUE(drawn.clipped == drawn.whole) << "the clipped volumes leave the picture as it was";
    EXPECT_LT(drawn.clippedFragments * 4, drawn.wholeFragments * 3)
        << drawn.clippedFragments << " of " << drawn.wholeFragments;
    Gfx::SetWorkMeter(device, false);
    slide.m_dwFlags = flags;
    view->UnregisterNode(agent.get());
}

// The house's outer walls and roof are one brush of the yard whose box
// reaches the lamps of the rooms inside: those light nothing outside the
// rooms, and the sun lights the faces it falls on. The south wall from the
// south-west, where a new game's agent first looks, and the roof from
// above are lit plaster and tiles; with the rooms' lamps on the shell's
// list, more lamps than its material has a pass for, they were drawn unlit
// (black under the yard's ambient).
TEST_F(DemoFrame, TheHouseShellIsLitByTheSunNotByTheRoomsLamps)
{
    Brush* shell = nullptr;
    for (int32_t i = 0; i < view->m_nBrushes; ++i) {
        const BoundingBox& box = view->m_aBrushes[i].m_WorldBox;
        if (std::fabs(box.min.z + 42.0f) < 0.5f && std::fabs(box.max.z - 102.0f) < 0.5f)
            shell = &view->m_aBrushes[i];
    }
    ASSERT_NE(shell, nullptr) << "the house's outer walls stand from z -42 to 102";
    struct Face {
        const char* what;
        Vec3 eye;
        Vec3 point;
    };
    const Face faces[] = {
        {"the south wall seen from the agent's start", {-150.0f, 17.0f, -65.0f}, {-60.0f, 12.0f, -42.05f}},
        {"the south wall's middle from the south-west", {-120.0f, 15.0f, -110.0f}, {-10.0f, 15.0f, -42.05f}},
        {"the south wall's east end", {-120.0f, 15.0f, -110.0f}, {50.0f, 20.0f, -42.05f}},
        {"the roof from above", {-150.0f, 90.0f, -120.0f}, {-10.0f, 32.05f, 30.0f}},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.what);
        LandscapeTest::Aim(camera, face.eye, Normalized(face.point - face.eye));
        Draw();
        const Rgb lit(PixelAt(Draw(), face.point));
        EXPECT_TRUE(shell->m_Lights.sunFirst);
        EXPECT_EQ(shell->m_Lights.count, 1) << "the sun alone";
        EXPECT_GT(lit.r + lit.g + lit.b, 90) << lit.r << " " << lit.g << " " << lit.b;
        EXPECT_GT(lit.r, lit.b) << "plaster or tiles";
    }
}

}  // namespace
