// How visible a point is: the light of the waypoints around it, custom
// zones over them, the grass layers sampled, smoothed and looked through
// from a viewer, and the zones' save section.
#include "AI/framework/AIManager.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vask;

namespace {

// A layer over x 0..40 and z 0..40 of 4 x 4 cells of 10 units.
GrassVisionLayer MakeGrassLayer(std::initializer_list<uint8_t> cells)
{
    GrassVisionLayer layer;
    layer.boxMin = Vec3{0.0f, 0.0f, 0.0f};
    layer.boxMax = Vec3{40.0f, 10.0f, 40.0f};
    layer.width = 4;
    layer.height = 4;
    layer.cells.assign(cells);
    return layer;
}

class VisionTest : public ::testing::Test {
protected:
    AITest::RecordingLevel level;
    AIManager manager{&level};
    VisionAnalyzer& vision = *manager.GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);

    // Waypoints of the given visibilities at the points.
    void PlaceWaypoints(std::initializer_list<std::pair<Vec3, uint8_t>> points)
    {
        Tools::SwdWaypoints text;
        int n = 0;
        for (const auto& [at, visibility] : points) {
            Tools::SwdWaypoint& w = text.Add("w" + std::to_string(n++), 0, at, 5.0f, 5.0f);
            w.hasVisibility = true;
            w.visibility = visibility;
        }
        MemoryStreamReader reader(text.Payload());
        ASSERT_TRUE(manager.LoadWaypoints(reader));
    }
};

TEST_F(VisionTest, TheLightLevelWeighsTheNearestWaypointsByDistance)
{
    // No waypoint within reach: full light.
    EXPECT_FLOAT_EQ(vision.GetLightLevel(Vec3{500.0f, 0.0f, 500.0f}), 1.0f);
    PlaceWaypoints({{Vec3{0.0f, 0.0f, 0.0f}, 51}, {Vec3{200.0f, 0.0f, 0.0f}, 204}});
    struct Case {
        const char* what;
        Vec3 point;
        float level;
    };
    const Case cases[] = {
        {"on the dark waypoint", {0.0f, 0.0f, 0.0f}, 0.2f},
        {"near the dark one only", {30.0f, 0.0f, 0.0f}, 0.2f},
        {"near the edge of its reach it still counts", {59.9f, 0.0f, 0.0f}, 0.2f},
        {"just short of its reach its weight is too small", {59.995f, 0.0f, 0.0f}, 1.0f},
        {"a height within the band counts flat", {0.0f, 25.0f, 0.0f}, 0.2f},
        {"on the bright one", {200.0f, 0.0f, 0.0f}, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(vision.GetLightLevel(c.point), c.level, 1e-4f);
    }
}

TEST_F(VisionTest, ACustomZoneOverridesTheLightAndTheFirstAddedWins)
{
    PlaceWaypoints({{Vec3{0.0f, 0.0f, 0.0f}, 51}});
    vision.AddCustomVisionZone(0x41414141, BoundingBox{{-10.0f, -10.0f, -10.0f}, {10.0f, 10.0f, 10.0f}}, 0.6f);
    vision.AddCustomVisionZone(0, BoundingBox{{-20.0f, -20.0f, -20.0f}, {20.0f, 20.0f, 20.0f}}, 0.3f);
    EXPECT_FLOAT_EQ(vision.GetLightLevel(Vec3{0.0f, 0.0f, 0.0f}), 0.6f);
    EXPECT_FLOAT_EQ(vision.GetLightLevel(Vec3{15.0f, 0.0f, 0.0f}), 0.3f);
    // The same name replaces its zone; unnamed zones are never replaced.
    vision.AddCustomVisionZone(0x41414141, BoundingBox{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}}, 0.9f);
    vision.AddCustomVisionZone(0, BoundingBox{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}}, 0.1f);
    EXPECT_EQ(vision.GetZones().Count(), 3);
    EXPECT_FLOAT_EQ(vision.GetLightLevel(Vec3{0.0f, 0.0f, 0.0f}), 0.3f);
    vision.RemoveCustomVisionZone(0);
    EXPECT_FLOAT_EQ(vision.GetLightLevel(Vec3{0.0f, 0.0f, 0.0f}), 0.9f);
    // Factors scale how much darkness counts: 0 ignores it.
    VisionFactors none;
    none.light = 0.0f;
    none.grass = 0.0f;
    EXPECT_FLOAT_EQ(vision.GetVisionLevel(Vec3{0.0f, 0.0f, 0.0f}, VISION_LIGHT | VISION_GRASS, &none), 1.0f);
}

TEST_F(VisionTest, GrassIsSampledBetweenItsCellsAndSeenThroughFromNearOrAbove)
{
    // Columns 0 and 255 alternate along x; every row is alike.
    vision.SetGrassLayers({MakeGrassLayer({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255})});
    EXPECT_FLOAT_EQ(vision.SampleGrass(Vec3{0.0f, 0.0f, 5.0f}), 0.0f);
    EXPECT_FLOAT_EQ(vision.SampleGrass(Vec3{10.0f, 0.0f, 5.0f}), 1.0f);
    EXPECT_FLOAT_EQ(vision.SampleGrass(Vec3{5.0f, 0.0f, 5.0f}), 0.5f);
    EXPECT_FLOAT_EQ(vision.SampleGrass(Vec3{-5.0f, 0.0f, 5.0f}), 1.0f);  // outside every layer

    // Thick grass all around.
    GrassVisionLayer thick = MakeGrassLayer({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    thick.boxMin = Vec3{-400.0f, 0.0f, -400.0f};
    thick.boxMax = Vec3{400.0f, 10.0f, 400.0f};
    vision.SetGrassLayers({thick});
    const Vec3 hidden{20.0f, 0.0f, 20.0f};
    EXPECT_FLOAT_EQ(vision.GetSmoothedGrass(hidden), 0.0f);
    EXPECT_FLOAT_EQ(vision.GetGrassFromViewer(hidden, Vec3{23.0f, 0.0f, 20.0f}), 1.0f);
    EXPECT_FLOAT_EQ(vision.GetGrassFromViewer(hidden, Vec3{120.0f, 0.0f, 20.0f}), 0.0f);
    // From above the grass hides less than from the same distance level.
    EXPECT_GT(vision.GetGrassFromViewer(hidden, Vec3{120.0f, 100.0f, 20.0f}), 0.5f);
}

// A viewer straight above, or a unit product that rounds past 1, gives the
// arc cosine a value in its domain.
TEST_F(VisionTest, SeeThroughStaysANumberForEveryViewer)
{
    const Vec3 point{0.0f, 0.0f, 0.0f};
    // The second viewer's two unit vectors have a product of 1.0000001.
    for (const Vec3& viewer : {Vec3{0.0f, 50.0f, 6.0f}, Vec3{6887.74f, 0.001f, 6887.74f * 0.3f}, Vec3{6.0f, 1.0e7f, 0.0f}}) {
        const float bonus = vision.GetGrassSeeThrough(point, viewer);
        EXPECT_TRUE(std::isfinite(bonus));
        EXPECT_GE(bonus, 0.0f);
        EXPECT_LE(bonus, 1.0f);
    }
}

// A layer without width in x or z has no cells to spread: it is passed over
// and the grass there is the next layer's or none.
TEST_F(VisionTest, AFlatLayerIsPassedOver)
{
    GrassVisionLayer flat = MakeGrassLayer({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    flat.boxMax.x = flat.boxMin.x;
    vision.SetGrassLayers({flat});
    const float grass = vision.SampleGrass(Vec3{0.0f, 0.0f, 5.0f});
    EXPECT_FLOAT_EQ(grass, 1.0f);
    EXPECT_FLOAT_EQ(vision.GetSmoothedGrass(Vec3{0.0f, 0.0f, 5.0f}), 1.0f);
}

TEST_F(VisionTest, ZonesSaveAndLoadToTheSameBytes)
{
    vision.AddCustomVisionZone(0x41414141, BoundingBox{{-10.0f, -10.0f, -10.0f}, {10.0f, 10.0f, 10.0f}}, 0.6f);
    vision.AddCustomVisionZone(0, BoundingBox{{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}}, 0.25f);
    MemoryStreamWriter first;
    ASSERT_TRUE(vision.Save(first));
    VisionAnalyzer loaded(&manager);
    MemoryStreamReader reader(first.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    ASSERT_EQ(loaded.GetZones().Count(), 2);
    EXPECT_EQ(loaded.GetZones()[0].name, 0x41414141);
    EXPECT_FLOAT_EQ(loaded.GetZones()[1].level, 0.25f);
    MemoryStreamWriter again;
    ASSERT_TRUE(loaded.Save(again));
    EXPECT_EQ(again.GetData(), first.GetData());
}

}  // namespace
