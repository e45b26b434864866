// The occlusion culler: occluders too small on screen, silhouette and face
// planes seen from the eye, boxes touching a plane, occluders hidden behind
// larger ones, the ignored id, spheres that cross a plane, transformed
// occluders before and after their planes are baked, and an edge seen
// exactly edge-on.
#include "World/OcclusionCuller.h"

#include "MeshRecordWriters.h"
#include "MeshSystem/Occluder.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vask;

namespace {

TEST(Plane, ClassifyPointAboveBelowAndOn)
{
    Plane plane;
    plane.normal = Vec3{0, 1, 0};
    plane.d = -2.0f;
    struct Case {
        Vec3 point;
        int side;
    };
    for (const Case& c : {Case{{5, 3, 1}, 1}, Case{{5, 1, 1}, 2}, Case{{-7, 2, 9}, 0}})
        EXPECT_EQ(plane.ClassifyPoint(c.point), c.side) << c.point.y;
}

// An axis-aligned block from lo to hi, written and read back as a model's
// occluder record, with its world box.
struct Block {
    Block(const Vec3& lo, const Vec3& hi) : box{lo, hi}
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(Tools::WriteOccluderRecord(Tools::MakeBoxSolid(lo, hi), bytes, error)) << error;
        EXPECT_TRUE(occluder.ReadMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }

    Occluder occluder;
    BoundingBox box;
};

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return BoundingBox{{x0, y0, z0}, {x1, y1, z1}};
}

// The default camera: at the origin looking along +z.
class OcclusionCullerTest : public ::testing::Test {
protected:
    void SetUp() override { culler.BeginFrame(&camera); }

    Camera camera;
    OcclusionCuller culler;
};

TEST_F(OcclusionCullerTest, AWallHidesWhatLiesWhollyBehindIt)
{
    // A wall 1000 wide and high, 1000 ahead.
    Block wall(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    ASSERT_EQ(culler.AddOccluder(&wall.occluder, nullptr, &wall.box, nullptr, 7), 0);
    EXPECT_EQ(culler.Build(), 1);
    // Only the front face looks at the eye: its four edges and itself.
    EXPECT_EQ(culler.GetVolume(0).planeCount, 5);
    EXPECT_EQ(culler.CountActiveVolumes(), 1);

    struct Case {
        const char* what;
        BoundingBox box;
        bool occluded;
    };
    const Case cases[] = {
        {"right behind", Box(-100, -100, 2000, 100, 100, 2100), true},
        // The silhouette plane through x = -500 at z = 1000 passes x = -1000
        // at z = 2000: a corner on it still counts as hidden.
        {"touching the left plane", Box(-1000, -10, 2000, 0, 10, 2100), true},
        {"past the left plane", Box(-1000.5f, -10, 2000, 0, 10, 2100), false},
        {"in front of the wall", Box(-10, -10, 500, 10, 10, 600), false},
        {"reaching through the wall", Box(-10, -10, 900, 10, 10, 2000), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(culler.IsBoxOccluded(c.box), c.occluded) << c.what;

    const Vec3 points[8] = {{0, 0, 2000},  {10, 0, 2000},  {0, 10, 2000},  {10, 10, 2000},
                            {0, 0, 2010}, {10, 0, 2010}, {0, 10, 2010}, {10, 10, 2010}};
    EXPECT_TRUE(culler.ArePointsOccluded(points));
    EXPECT_TRUE(culler.IsSphereInside(Vec3{0, 0, 3000}, 100));
    EXPECT_FALSE(culler.IsSphereInside(Vec3{0, 0, 1050}, 100));

    // An object does not hide behind its own occluder.
    culler.m_iIgnoredId = 7;
    EXPECT_FALSE(culler.IsBoxOccluded(cases[0].box));
    EXPECT_FALSE(culler.IsSphereOccluded(Vec3{0, 0, 2050}, 50, cases[0].box, false));
}

TEST_F(OcclusionCullerTest, SpheresCrossingAPlaneAreDecidedByTheirBox)
{
    Block wall(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    culler.AddOccluder(&wall.occluder, nullptr, &wall.box, nullptr, 0);
    culler.Build();
    struct Case {
        const char* what;
        Vec3 centre;
        float radius;
        BoundingBox box;
        bool skip;
        bool occluded;
    };
    const Case cases[] = {
        {"well inside", {0, 0, 3000}, 100, Box(-100, -100, 2900, 100, 100, 3100), false, true},
        {"skipped", {0, 0, 3000}, 100, Box(-100, -100, 2900, 100, 100, 3100), true, false},
        {"outside a plane", {0, 0, 500}, 100, Box(-100, -100, 400, 100, 100, 600), false, false},
        // Crossing the left silhouette plane: the sphere's own box decides.
        {"crossing, box inside", {-980, 0, 2000}, 30, Box(-990, -10, 2000, -980, 10, 2010), false, true},
        {"crossing, box outside", {-980, 0, 2000}, 30, Box(-1010, -30, 1970, -950, 30, 2030), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(culler.IsSphereOccluded(c.centre, c.radius, c.box, c.skip), c.occluded) << c.what;
}

TEST_F(OcclusionCullerTest, SmallAndHiddenOccludersGiveNoVolume)
{
    Block wall(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    Block behind(Vec3{-150, -150, 3000}, Vec3{150, 150, 3100});
    Block far(Vec3{-10, -10, 50000}, Vec3{10, 10, 50010});
    // Added smallest first: the build takes the wall first and finds the
    // block behind it hidden.
    EXPECT_EQ(culler.AddOccluder(&far.occluder, nullptr, &far.box, nullptr, 3), -1);
    EXPECT_EQ(culler.AddOccluder(&behind.occluder, nullptr, &behind.box, nullptr, 2), 0);
    EXPECT_EQ(culler.AddOccluder(&wall.occluder, nullptr, &wall.box, nullptr, 1), 1);
    EXPECT_EQ(culler.Build(), 2);
    EXPECT_EQ(culler.GetVolume(0).planeCount, 0);
    EXPECT_EQ(culler.GetVolume(0).hidden, 1);
    EXPECT_EQ(culler.GetVolume(1).hidden, 0);
    EXPECT_EQ(culler.CountActiveVolumes(), 1);
    EXPECT_EQ(culler.GetPlaneCount(), 5);

    // A lower threshold takes the far block; a new frame starts empty.
    culler.BeginFrame(&camera);
    culler.m_fMinSize = 0.0001f;
    EXPECT_EQ(culler.AddOccluder(&far.occluder, nullptr, &far.box, nullptr, 3), 0);
    EXPECT_EQ(culler.GetVolumeCount(), 1);
}

// A rigid transform places the occluder; the answers are the same before and
// after its planes are baked into world space.
TEST_F(OcclusionCullerTest, TransformedOccludersAnswerAlikeBeforeAndAfterBaking)
{
    // The wall built about its own origin, turned a quarter about y and
    // moved 1000 ahead: in the world it spans x -50..50, z 500..1500.
    Block wall(Vec3{-500, -500, -50}, Vec3{500, 500, 50});
    Matrix transform;
    transform.SetRotationY(3.14159265f / 2.0f);
    transform.m[12] = 0;
    transform.m[13] = 0;
    transform.m[14] = 1000;
    BoundingBox world = Box(-50, -500, 500, 50, 500, 1500);
    // Seen from the side, from x = -3000.
    camera.m_vPosition = Vec3{-3000, 0, 1000};
    camera.SetViewAxes(Vec3{1, 0, 0}, Vec3{0, 1, 0});
    culler.BeginFrame(&camera);
    ASSERT_EQ(culler.AddOccluder(&wall.occluder, &transform, &world, nullptr, 0), 0);
    culler.Build();
    ASSERT_GT(culler.GetVolume(0).planeCount, 0);

    const BoundingBox boxes[] = {
        Box(100, -100, 900, 300, 100, 1100),     // behind the wall
        Box(100, -100, 1900, 300, 100, 2100),    // beside it
        Box(-1000, -100, 900, -900, 100, 1100),  // in front of it
        Box(100, -600, 900, 300, -400, 1100),    // reaching below it
    };
    // Box, sphere-with-box and sphere-inside answers for each box.
    auto answers = [&](const BoundingBox& box) {
        const Vec3 centre{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
        return std::vector<bool>{culler.IsBoxOccluded(box), culler.IsSphereOccluded(centre, 100, box, false),
                                 culler.IsSphereInside(centre, 10)};
    };
    std::vector<std::vector<bool>> before;
    for (const BoundingBox& box : boxes)
        before.push_back(answers(box));
    EXPECT_EQ(before[0], (std::vector<bool>{true, true, true}));
    for (size_t i = 1; i < before.size(); ++i)
        EXPECT_FALSE(before[i][0]) << i;
    culler.BakeTransforms();
    EXPECT_EQ(culler.GetVolume(0).transform, nullptr);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(answers(boxes[i]), before[i]) << i;
}

// A block whose front face's stored normal leans so that it faces an eye
// lying on the line of its bottom edge: that edge spans no plane, and no
// plane has a zero normal (which would put every point on it).
TEST_F(OcclusionCullerTest, AnEdgeSeenEdgeOnGivesNoPlane)
{
    Block block(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    OccluderFace* front = nullptr;
    for (int32_t f = 0; f < block.occluder.m_iFaceCount; ++f)
        if (block.occluder.m_pFaces[f].normal.z < -0.5f)
            front = &block.occluder.m_pFaces[f];
    ASSERT_NE(front, nullptr);
    Vec3 lean{-0.1f, 0.0f, -1.0f};
    lean.Normalize();
    front->normal = lean;
    front->d = -lean.Dot(Vec3{-500, -500, 1000});
    camera.m_vPosition = Vec3{-2000, -500, 1000};
    camera.SetViewAxes(Vec3{1, 0, 0}, Vec3{0, 1, 0});
    culler.BeginFrame(&camera);
    ASSERT_EQ(culler.AddOccluder(&block.occluder, nullptr, &block.box, nullptr, 0), 0);
    culler.Build();
    // The front and the left face look at the eye; of their six outer edges
    // the front's bottom edge is seen edge-on.
    const OcclusionVolume& volume = culler.GetVolume(0);
    EXPECT_EQ(volume.planeCount, 5 + 2);
    for (int32_t p = 0; p < volume.planeCount; ++p)
        EXPECT_NEAR(culler.GetPlane(volume.firstPlane + p).normal.Length(), 1.0f, 1e-5f) << p;
}

}  // namespace
