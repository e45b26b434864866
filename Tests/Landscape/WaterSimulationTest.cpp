// The water's rippling surface stepped on the test device with the built
// shaders and displacement texture: a splash raises the heights under it,
// the waves spread out from it and come to rest, the output map tilts on
// the waves' flanks; drops over an edge get their tiling copies and the
// step's lists stay within their bounds; bad sizes, modes and values are
// refused with a log line.
#include "DataRootTest.h"

#include "Core/Random.h"
#include "Core/SharedRef.h"
#include "Landscape/WaterSimulation.h"
#include "RenderSystem/RenderTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

namespace {

using namespace Vask;

class WaterSimulationTest : public LandscapeTest::DataRootTest {
protected:
    static constexpr int32_t SIDE = 64;

    void SetUp() override
    {
        DataRootTest::SetUp();
        root->SetPathAlias("vshaders", "Shaders\\VS\\");
        root->SetPathAlias("pshaders", "Shaders\\PS\\");
    }
    void TearDown() override
    {
        for (RenderTarget*& target : lent) {
            if (target)
                target->Release();
            target = nullptr;
        }
        simulation = WaterSimulation();
        DataRootTest::TearDown();
    }

    // A simulation of SIDE x SIDE with its two lent targets, nothing falling
    // by chance.
    void Start(int32_t mode = WATER_OUTPUT_NORMAL_MAP)
    {
        ASSERT_TRUE(simulation.Init(SIDE, SIDE, DISPLACEMENT, mode)) << capture->log.Text();
        for (RenderTarget*& target : lent) {
            if (target)
                continue;
            target = new RenderTarget;
            ASSERT_TRUE(target->Create(SIDE, SIDE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0));
        }
        simulation.SetTarget2(lent[0]);
        simulation.SetTarget3(lent[1]);
        simulation.SetSplashChance(0.0f);
    }

    std::vector<uint32_t> ReadTarget(int32_t slot)
    {
        RenderTarget* target = simulation.GetTarget(slot);
        return ReadSurface(target ? target->GetColourSurface() : nullptr, SIDE, SIDE);
    }
    // The heights (green) of the current target, 128 at rest.
    std::vector<int> Heights()
    {
        std::vector<int> heights;
        for (uint32_t pixel : ReadTarget(simulation.GetCurrentSlot()))
            heights.push_back(static_cast<int>((pixel >> 8) & 0xFF));
        return heights;
    }
    static int HeightAt(const std::vector<int>& heights, int x, int y) { return heights[y * SIDE + x]; }
    static int LargestSwing(const std::vector<int>& heights)
    {
        int largest = 0;
        for (int h : heights)
            largest = std::max(largest, std::abs(h - 128));
        return largest;
    }
    // Steps inside a scene, as the frame runs them.
    void Steps(int n)
    {
        server->BeginScene();
        for (int i = 0; i < n; ++i)
            simulation.Step();
        server->EndScene();
    }

    static constexpr const char* DISPLACEMENT = "Textures\\Water\\WaterDisplacement.dds";
    WaterSimulation simulation;
    RenderTarget* lent[2] = {};
};

TEST_F(WaterSimulationTest, ASplashSpreadsInRingsAndComesToRest)
{
    Start();
    Steps(1);
    const std::vector<int> still = Heights();
    EXPECT_EQ(LargestSwing(still), 0) << "the first step starts at rest";

    // A splash a quarter of the target wide in the middle: 16 texels across.
    simulation.AddSplash(0.5f, 0.5f, 0.25f);
    EXPECT_EQ(simulation.GetSplashCount(), 1);
    Steps(1);
    EXPECT_EQ(simulation.GetSplashCount(), 0) << "the step's list is emptied";
    const std::vector<int> struck = Heights();
    EXPECT_GT(HeightAt(struck, 32, 32), 128 + 40) << "raised under the splash";
    EXPECT_EQ(HeightAt(struck, 32, 50), 128) << "nothing yet beyond it";
    EXPECT_EQ(HeightAt(struck, 5, 5), 128);
    // The output map tilts on the splash's flanks.
    auto tilted = [&]() {
        int count = 0;
        for (uint32_t pixel : ReadTarget(simulation.GetOutputSlot()))
            count += std::abs(static_cast<int>((pixel >> 16) & 0xFF) - 128) > 24 ||
                     std::abs(static_cast<int>((pixel >> 8) & 0xFF) - 128) > 24;
        return count;
    };
    const int flanks = tilted();
    EXPECT_GT(flanks, 50);

    // The waves run out from it as rings: 16 steps later the surface has
    // moved 14 to 18 texels from the middle along both axes, and the middle
    // has fallen below rest.
    Steps(16);
    const std::vector<int> spread = Heights();
    int moved = 0;
    for (int d = 14; d <= 18; ++d)
        for (int at : {32 - d, 32 + d})
            moved += (HeightAt(spread, at, 32) != 128) + (HeightAt(spread, 32, at) != 128);
    EXPECT_GT(moved, 12);
    EXPECT_LT(HeightAt(spread, 32, 32), 128);
    // Round: the same along both axes, mirrored about the middle texel.
    for (int d : {4, 8, 12})
        EXPECT_NEAR(HeightAt(spread, 32 - d, 32), HeightAt(spread, 32, 32 + d), 5) << d;

    // Damped, the surface settles within a few levels of the target around
    // rest and the map faces up.
    const int splash = LargestSwing(struck);
    Steps(300);
    const int later = LargestSwing(Heights());
    EXPECT_LE(later * 10, splash) << splash << " then " << later;
    EXPECT_EQ(tilted(), 0) << "of " << flanks;
}

TEST_F(WaterSimulationTest, WithTheDefaultChanceEveryStepSplashesTheSeededSurface)
{
    auto splashOnce = [&](uint32_t seed) {
        Start();
        EXPECT_FLOAT_EQ(simulation.GetSplashChance(), 0.0f);
        Steps(1);
        simulation.SetSplashChance(25.175f);
        SeedRandom(seed);
        Steps(1);
        return Heights();
    };
    const std::vector<int> first = splashOnce(12);
    EXPECT_GT(LargestSwing(first), 40);
    EXPECT_EQ(splashOnce(12), first) << "the same seed splashes the same place";
    EXPECT_NE(splashOnce(13), first);
    // A fresh simulation splashes every step.
    ASSERT_TRUE(simulation.Init(SIDE, SIDE, DISPLACEMENT, WATER_OUTPUT_NONE));
    EXPECT_FLOAT_EQ(simulation.GetSplashChance(), 25.175f);
}

TEST_F(WaterSimulationTest, DropsOverAnEdgeTileAndTheListsKeepTheirBounds)
{
    Start(WATER_OUTPUT_NONE);
    struct Case {
        const char* what;
        float x, y;
        int32_t entries;
        float copyX, copyY;  // of the last entry
    };
    const Case cases[] = {
        {"inside", 0.5f, 0.5f, 1, 0.5f, 0.5f},
        {"over the left edge", 0.05f, 0.5f, 2, 1.05f, 0.5f},
        {"over the right edge", 0.97f, 0.5f, 2, -0.03f, 0.5f},
        {"over the bottom edge", 0.5f, 0.98f, 2, 0.5f, -0.02f},
        {"over a corner", 0.05f, 0.95f, 4, 1.05f, -0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t before = simulation.GetRainCount();
        simulation.AddDrop(c.x, c.y, 0.2f);
        ASSERT_EQ(simulation.GetRainCount() - before, c.entries);
        const WaterDrop& last = simulation.GetRain(simulation.GetRainCount() - 1);
        EXPECT_NEAR(last.x, c.copyX, 1e-6f);
        EXPECT_NEAR(last.y, c.copyY, 1e-6f);
    }
    Steps(1);
    ASSERT_EQ(simulation.GetRainCount(), 0);

    // Five drops over corners need 20 entries of the 18: the fifth is left
    // out whole, a drop that needs one entry still fits.
    for (int i = 0; i < 5; ++i)
        simulation.AddDrop(0.02f, 0.02f, 0.2f);
    EXPECT_EQ(simulation.GetRainCount(), 16);
    simulation.AddDrop(0.5f, 0.5f, 0.2f);
    simulation.AddDrop(0.5f, 0.5f, 0.2f);
    simulation.AddDrop(0.5f, 0.5f, 0.2f);
    EXPECT_EQ(simulation.GetRainCount(), WATER_RAIN_SLOTS);
    for (int i = 0; i < 5; ++i)
        simulation.AddSplash(0.98f, 0.98f, 0.3f);
    EXPECT_EQ(simulation.GetSplashCount(), WATER_SPLASH_SLOTS);
}

TEST_F(WaterSimulationTest, ACornerSplashShowsInEveryCornerOfTheTiledSurface)
{
    Start();
    Steps(1);
    simulation.AddSplash(0.02f, 0.02f, 0.25f);
    Steps(1);
    const std::vector<int> heights = Heights();
    for (int x : {0, SIDE - 1})
        for (int y : {0, SIDE - 1})
            EXPECT_GT(HeightAt(heights, x, y), 128 + 20) << x << ", " << y;
    EXPECT_EQ(HeightAt(heights, 32, 32), 128);
}

TEST_F(WaterSimulationTest, BadSizesModesAndValuesAreRefusedWithALogLine)
{
    struct Case {
        const char* what;
        int32_t width, height, mode;
        const char* texture;
        const char* line;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"no width", 0, 64, WATER_OUTPUT_NORMAL_MAP, DISPLACEMENT, "WARNING: Water simulation size 0 x 64 refused"},
        {"a negative height", 64, -8, WATER_OUTPUT_NORMAL_MAP, DISPLACEMENT,
         "WARNING: Water simulation size 64 x -8 refused"},
        {"too large", 4096, 64, WATER_OUTPUT_NORMAL_MAP, DISPLACEMENT,
         "WARNING: Water simulation size 4096 x 64 refused"},
        {"an unknown mode", 64, 64, 3, DISPLACEMENT, "WARNING: Water simulation output mode 3 refused"},
        {"a missing texture", 64, 64, WATER_OUTPUT_NORMAL_MAP, "Textures\\Water\\none.dds",
         "WARNING: Water simulation can't load its displacement texture <Textures\\Water\\none.dds>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture->log.lines.clear();
        EXPECT_FALSE(simulation.Init(c.width, c.height, c.texture, c.mode));
        EXPECT_TRUE(capture->log.Contains(c.line)) << capture->log.Text();
        Steps(1);  // nothing to step, nothing drawn
    }

    Start();
    capture->log.lines.clear();
    simulation.SetSplashChance(0.9f);
    simulation.SetSplashChance(nan);
    simulation.SetSplashChance(-1.0f);
    EXPECT_FLOAT_EQ(simulation.GetSplashChance(), 0.9f);
    EXPECT_TRUE(capture->log.Contains("WARNING: Water simulation splash chance nan refused"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Water simulation splash chance -1.000000 refused"));
    for (const WaterDrop& bad : {WaterDrop{nan, 0.5f, 0.2f}, WaterDrop{0.5f, 1.5f, 0.2f}, WaterDrop{0.5f, 0.5f, 0.0f},
                                 WaterDrop{0.5f, 0.5f, -0.1f}})
        simulation.AddDrop(bad.x, bad.y, bad.size);
    EXPECT_EQ(simulation.GetRainCount(), 0);
    EXPECT_TRUE(capture->log.Contains("WARNING: Water drop at (0.500000, 1.500000) of size 0.200000 refused"));

    // A lent target of another size is refused and leaves the slot empty:
    // the simulation then does not step.
    RenderTarget* small = new RenderTarget;
    ASSERT_TRUE(small->Create(32, 32, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0));
    simulation.SetTarget2(small);
    small->Release();
    EXPECT_TRUE(capture->log.Contains("WARNING: Water simulation target of 32 x 32 refused, the simulation is 64 x 64"));
    EXPECT_EQ(simulation.GetTarget(2), nullptr);
    simulation.AddSplash(0.5f, 0.5f, 0.2f);
    Steps(1);
    EXPECT_EQ(simulation.GetSplashCount(), 1) << "no step without its four targets";
}

// The coupler of a moving water area: its mesh of four nested squares, the
// shift of a move in texture units and the area's constant, and the copy of
// the previous heights, whole at the outer square and next to nothing in the
// middle.
TEST_F(WaterSimulationTest, ACouplerShiftsTheHeightsOfAMovingArea)
{
    Start();
    Steps(1);
    WaterCoupler coupler;
    ASSERT_TRUE(coupler.Init(&simulation, &simulation, 100.0f, 200.0f));
    const ImmediateVertex* mesh = coupler.GetMeshVertices();
    struct Corner {
        int32_t index;
        float x, y, u, v;
        uint32_t colour;
    };
    const Corner corners[] = {
        {0, -1.0f, -1.0f, 0.0f, 1.0f, 0x00FFFFFF},       {1, -0.98f, -0.98f, 0.01f, 0.99f, 0x00A0A0A0},
        {6, 0.7f, -0.7f, 0.85f, 0.85f, 0x000A0A0A},      {15, -0.3f, 0.3f, 0.35f, 0.35f, 0x00020202},
        {8, 1.0f, 1.0f, 1.0f, 0.0f, 0x00FFFFFF},
    };
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.index);
        EXPECT_FLOAT_EQ(mesh[c.index].x, c.x);
        EXPECT_FLOAT_EQ(mesh[c.index].y, c.y);
        EXPECT_NEAR(mesh[c.index].u, c.u, 1e-6f);
        EXPECT_NEAR(mesh[c.index].v, c.v, 1e-6f);
        EXPECT_EQ(mesh[c.index].colour, c.colour);
    }
    const uint16_t* indices = coupler.GetMeshIndices();
    const uint16_t firstSide[6] = {0, 4, 1, 1, 4, 5};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], firstSide[i]);
    std::set<int> inner;
    for (int32_t i = 0; i < WaterCoupler::MESH_INDICES; ++i)
        inner.insert(indices[i] % 4);
    EXPECT_EQ(inner.size(), 4u) << "every square is joined";

    coupler.SetArea(-20.0f, 40.0f, 3.0f);
    coupler.SetWaterHeight(5.0f);
    coupler.SetCentre(10.0f, 80.0f);
    coupler.Update();
    EXPECT_FLOAT_EQ(coupler.GetOffsetU(), 0.1f);
    EXPECT_FLOAT_EQ(coupler.GetOffsetV(), 0.4f);
    EXPECT_FLOAT_EQ(coupler.GetConstant()[0], -((10.0f - 50.0f + 20.0f) / 100.0f) - 0.5f / SIDE);
    EXPECT_FLOAT_EQ(coupler.GetConstant()[1], -((80.0f - 100.0f - 40.0f) / 200.0f) - 0.5f / SIDE);
    EXPECT_FLOAT_EQ(coupler.GetConstant()[2], -2.0f);
    coupler.SetCentre(15.0f, 80.0f);
    coupler.Update();
    EXPECT_FLOAT_EQ(coupler.GetOffsetU(), 0.05f);
    EXPECT_FLOAT_EQ(coupler.GetOffsetV(), 0.0f);

    // The previous heights all raised: the edge takes them, the middle
    // keeps its own.
    SharedRef<RenderTarget> raised = SharedRef<RenderTarget>::Adopt(new RenderTarget);
    ASSERT_TRUE(raised->Create(SIDE, SIDE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, 0));
    server->SetRenderTarget(raised.Get(), true);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF80FF80u, 1.0f, 0);
    server->SetRenderTarget(nullptr, false);
    const std::vector<int> before = Heights();
    server->BeginScene();
    coupler.Draw(raised->GetColourTexture());
    server->EndScene();
    const std::vector<int> after = Heights();
    EXPECT_GT(HeightAt(after, 0, 32), 250) << "the outer square copies whole";
    EXPECT_NEAR(HeightAt(after, 32, 32), HeightAt(before, 32, 32), 2) << "the inner square next to nothing";
}

}  // namespace
