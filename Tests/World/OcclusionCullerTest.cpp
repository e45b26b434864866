// The occlusion culler: occluders too small on screen, silhouette and face
// planes seen from the eye, boxes touching a plane, occluders hidden behind
// larger ones, the ignored id, spheres that cross a plane, transformed
// occluders before and after their planes are baked, and an edge seen
// exactly edge-on.
#include "World/OcclusionCuller.h"

#include "MeshSystem/Occluder.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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

// A convex polyhedron from its vertices and its faces as corner lists, in
// the order whose cross product (second minus first) x (third minus first)
// points outward; edges are found per face side.
class TestOccluder {
public:
    TestOccluder(const std::vector<Vec3>& vertices, const std::vector<std::vector<uint16_t>>& faces)
        : m_Vertices(vertices)
    {
        for (const auto& face : faces)
            for (size_t i = 0; i < face.size(); ++i) {
                const uint16_t a = face[i];
                const uint16_t b = face[(i + 1) % face.size()];
                uint16_t edge = 0;
                while (edge < m_Edges.size() && !SameEdge(m_Edges[edge], a, b))
                    ++edge;
                if (edge == m_Edges.size())
                    m_Edges.push_back(OccluderEdge{{a, b}, {0, 0}});
                m_Corners.push_back(OccluderCorner{a, edge});
            }
        size_t corner = 0;
        for (const auto& face : faces) {
            const Vec3& p0 = vertices[face[0]];
            const Vec3& p1 = vertices[face[1]];
            const Vec3& p2 = vertices[face[2]];
            const Vec3 u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
            const Vec3 v{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
            Vec3 normal = u.Cross(v);
            normal.Normalize();
            m_Faces.push_back(OccluderFace{normal, -normal.Dot(p0), static_cast<uint16_t>(face.size()), nullptr});
            m_FaceCorners.push_back(corner);
            corner += face.size();
        }
        for (size_t f = 0; f < m_Faces.size(); ++f)
            m_Faces[f].corners = &m_Corners[m_FaceCorners[f]];
        occluder.m_iVertexCount = static_cast<int32_t>(m_Vertices.size());
        occluder.m_pVertices = m_Vertices.data();
        occluder.m_iEdgeCount = static_cast<int32_t>(m_Edges.size());
        occluder.m_pEdges = m_Edges.data();
        occluder.m_iCornerCount = static_cast<int32_t>(m_Corners.size());
        occluder.m_pCorners = m_Corners.data();
        occluder.m_iFaceCount = static_cast<int32_t>(m_Faces.size());
        occluder.m_pFaces = m_Faces.data();
        occluder.ComputeCentre();
        box.min = box.max = vertices[0];
        for (const Vec3& p : vertices)
            for (int i = 0; i < 3; ++i) {
                box.min[i] = std::fmin(box.min[i], p[i]);
                box.max[i] = std::fmax(box.max[i], p[i]);
            }
    }
    ~TestOccluder()
    {
        // The arrays are the fixture's.
        occluder.m_pVertices = nullptr;
        occluder.m_pEdges = nullptr;
        occluder.m_pCorners = nullptr;
        occluder.m_pFaces = nullptr;
        occluder.m_iVertexCount = occluder.m_iEdgeCount = occluder.m_iCornerCount = occluder.m_iFaceCount = 0;
    }
    TestOccluder(const TestOccluder&) = delete;

    Occluder occluder;
    BoundingBox box;
    std::vector<OccluderFace> m_Faces;

private:
    static bool SameEdge(const OccluderEdge& e, uint16_t a, uint16_t b)
    {
        return (e.vertex[0] == a && e.vertex[1] == b) || (e.vertex[0] == b && e.vertex[1] == a);
    }

    std::vector<Vec3> m_Vertices;
    std::vector<OccluderEdge> m_Edges;
    std::vector<OccluderCorner> m_Corners;
    std::vector<size_t> m_FaceCorners;
};

// An axis-aligned block from lo to hi.
std::unique_ptr<TestOccluder> Block(const Vec3& lo, const Vec3& hi)
{
    std::vector<Vec3> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(Vec3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    // Faces -z, +z, -x, +x, -y, +y.
    return std::make_unique<TestOccluder>(
        v, std::vector<std::vector<uint16_t>>{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                              {2, 6, 7, 3}});
}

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
    auto wall = Block(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    ASSERT_EQ(culler.AddOccluder(&wall->occluder, nullptr, &wall->box, nullptr, 7), 0);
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
    auto wall = Block(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    culler.AddOccluder(&wall->occluder, nullptr, &wall->box, nullptr, 0);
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
    auto wall = Block(Vec3{-500, -500, 1000}, Vec3{500, 500, 1100});
    auto behind = Block(Vec3{-150, -150, 3000}, Vec3{150, 150, 3100});
    auto far = Block(Vec3{-10, -10, 50000}, Vec3{10, 10, 50010});
    // Added smallest first: the build takes the wall first and finds the
    // block behind it hidden.
    EXPECT_EQ(culler.AddOccluder(&far->occluder, nullptr, &far->box, nullptr, 3), -1);
    EXPECT_EQ(culler.AddOccluder(&behind->occluder, nullptr, &behind->box, nullptr, 2), 0);
    EXPECT_EQ(culler.AddOccluder(&wall->occluder, nullptr, &wall->box, nullptr, 1), 1);
    EXPECT_EQ(culler.Build(), 2);
    EXPECT_EQ(culler.GetVolume(0).planeCount, 0);
    EXPECT_EQ(culler.GetVolume(0).hidden, 1);
    EXPECT_EQ(culler.GetVolume(1).hidden, 0);
    EXPECT_EQ(culler.CountActiveVolumes(), 1);
    EXPECT_EQ(culler.GetPlaneCount(), 5);

    // A lower threshold takes the far block; a new frame starts empty.
    culler.BeginFrame(&camera);
    culler.m_fMinSize = 0.0001f;
    EXPECT_EQ(culler.AddOccluder(&far->occluder, nullptr, &far->box, nullptr, 3), 0);
    EXPECT_EQ(culler.GetVolumeCount(), 1);
}

// A rigid transform places the occluder; the answers are the same before and
// after its planes are baked into world space.
TEST_F(OcclusionCullerTest, TransformedOccludersAnswerAlikeBeforeAndAfterBaking)
{
    // The wall built about its own origin, turned a quarter about y and
    // moved 1000 ahead: in the world it spans x -50..50, z 500..1500.
    auto wall = Block(Vec3{-500, -500, -50}, Vec3{500, 500, 50});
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
    ASSERT_EQ(culler.AddOccluder(&wall->occluder, &transform, &world, nullptr, 0), 0);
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

// A card whose stored normal leans so that it faces an eye lying on the line
// of one of its edges: that edge spans no plane, and no plane has a zero
// normal (which would put every point on it).
TEST_F(OcclusionCullerTest, AnEdgeSeenEdgeOnGivesNoPlane)
{
    TestOccluder card({{-500, -500, 1000}, {500, -500, 1000}, {500, 500, 1000}, {-500, 500, 1000}}, {{0, 3, 2, 1}});
    Vec3 lean{-0.1f, 0.0f, -1.0f};
    lean.Normalize();
    card.m_Faces[0].normal = lean;
    card.m_Faces[0].d = -lean.Dot(Vec3{-500, -500, 1000});
    card.occluder.m_Centre = Vec3{0, 0, 1001};
    camera.m_vPosition = Vec3{-2000, -500, 1000};
    camera.SetViewAxes(Vec3{1, 0, 0}, Vec3{0, 1, 0});
    culler.BeginFrame(&camera);
    ASSERT_EQ(culler.AddOccluder(&card.occluder, nullptr, &card.box, nullptr, 0), 0);
    culler.Build();
    const OcclusionVolume& volume = culler.GetVolume(0);
    EXPECT_EQ(volume.planeCount, 4) << "three silhouette edges and the face";
    for (int32_t p = 0; p < volume.planeCount; ++p)
        EXPECT_NEAR(culler.GetPlane(volume.firstPlane + p).normal.Length(), 1.0f, 1e-5f) << p;
}

}  // namespace
