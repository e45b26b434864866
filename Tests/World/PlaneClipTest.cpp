// Clipping polygons by planes (through a vertex, past the end of the clip
// buffers), the box, sphere and point tests against plane sets with their
// signed-zero corners, and the stack of eye planes through portal edges.
#include "World/PlaneClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vask;

namespace {

Plane MakePlane(const Vec3& normal, float d)
{
    Plane plane;
    plane.normal = normal;
    plane.d = d;
    return plane;
}

bool Same(const Vec3& a, const Vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A regular n-gon of radius 10 around the origin in the plane z = 0.
std::vector<Vec3> Ring(int32_t n)
{
    std::vector<Vec3> points(n);
    for (int32_t i = 0; i < n; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        points[i] = Vec3{10.0f * std::cos(a), 10.0f * std::sin(a), 0.0f};
    }
    return points;
}

TEST(PlaneClip, ThroughAVertexKeepsItOnce)
{
    const Vec3 triangle[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const float s = 1.0f / std::sqrt(2.0f);
    const Plane plane = MakePlane({s, -s, 0}, 0.0f);
    Vec3 out[8];
    ASSERT_EQ(ClipPolygonToPlane(out, 8, plane, triangle, 3), 3);
    EXPECT_TRUE(Same(out[0], triangle[0]));
    EXPECT_TRUE(Same(out[1], triangle[1]));
    EXPECT_NEAR(out[2].x, 1.0f, 1e-6f);
    EXPECT_NEAR(out[2].y, 1.0f, 1e-6f);
}

TEST(PlaneClip, SeveralPlanesAndTheWholePolygonBehind)
{
    const Vec3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const Plane halves[2] = {MakePlane({1, 0, 0}, 0.0f), MakePlane({0, 1, 0}, 0.0f)};
    int32_t n = 0;
    const Vec3* quarter = ClipPolygonToPlanes(4, square, halves, &n, 2);
    ASSERT_EQ(n, 4);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_GE(quarter[i].x, 0.0f);
        EXPECT_GE(quarter[i].y, 0.0f);
    }
    const Plane away = MakePlane({1, 0, 0}, -5.0f);
    ClipPolygonToPlanes(4, square, &away, &n, 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ClipPolygonToPlanes(4, square, halves, &n, 0), square);
    EXPECT_EQ(n, 4);
}

// A clip that would outgrow a 48-vertex buffer stops at the last polygon
// that fitted, which holds the true result; nothing is written past the end.
TEST(PlaneClip, NeverOutgrowsTheClipBuffers)
{
    const std::vector<Vec3> full = Ring(CLIP_BUFFER_VERTICES);
    // Cuts off one vertex of the 48-gon: 49 vertices would be needed.
    const Plane cut = MakePlane({-1, 0, 0}, 9.99f);
    int32_t n = 0;
    const Vec3* result = ClipPolygonToPlanes(CLIP_BUFFER_VERTICES, full.data(), &cut, &n, 1);
    EXPECT_EQ(result, full.data());
    EXPECT_EQ(n, CLIP_BUFFER_VERTICES);

    Vec3 small[4];
    EXPECT_EQ(ClipPolygonToPlane(small, 4, cut, full.data(), CLIP_BUFFER_VERTICES), -1);

    // A polygon longer than the buffers is handed back as it is.
    const std::vector<Vec3> longer = Ring(60);
    result = ClipPolygonToPlanes(60, longer.data(), &cut, &n, 1);
    EXPECT_EQ(result, longer.data());
    EXPECT_EQ(n, 60);

    // One that fits is clipped into a buffer.
    const std::vector<Vec3> fewer = Ring(40);
    result = ClipPolygonToPlanes(40, fewer.data(), &cut, &n, 1);
    EXPECT_NE(result, fewer.data());
    EXPECT_EQ(n, 41);
}

TEST(PlaneClip, BoxCornersWithSignedZero)
{
    const Plane plane = MakePlane({1, 0, 0}, -0.0f);
    struct Case {
        const char* name;
        Vec3 max;
        bool inside;
    };
    const Case cases[] = {
        {"corner at +0.0", {0.0f, -0.0f, -0.0f}, true},
        {"corner at -0.0", {-0.0f, -0.0f, -0.0f}, false},
        {"corner in front", {0.5f, -0.0f, -0.0f}, true},
        {"all behind", {-0.5f, -0.0f, -0.0f}, false},
    };
    for (const Case& c : cases) {
        const BoundingBox box{{-1.0f, -1.0f, -1.0f}, c.max};
        EXPECT_EQ(IsBoxInsidePlanes(&plane, box, 1), c.inside) << c.name;
    }
    const BoundingBox anywhere{{-9, -9, -9}, {-8, -8, -8}};
    EXPECT_TRUE(IsBoxInsidePlanes(nullptr, anywhere, 0));

    const Plane two[2] = {MakePlane({0, 1, 0}, 100.0f), MakePlane({1, 0, 0}, 0.0f)};
    g_iRejectingPlane = -1;
    EXPECT_FALSE(IsBoxInsidePlanes(two, anywhere, 2));
    EXPECT_EQ(g_iRejectingPlane, 1);
}

TEST(PlaneClip, SpheresAndPointSets)
{
    const Plane planes[2] = {MakePlane({1, 0, 0}, 0.0f), MakePlane({0, 1, 0}, 0.0f)};
    EXPECT_TRUE(IsSphereInsidePlanes({-2, 5, 0}, planes, 2, 2.0f));
    EXPECT_FALSE(IsSphereInsidePlanes({-2.5f, 5, 0}, planes, 2, 2.0f));
    EXPECT_FALSE(IsSphereInsidePlanes({5, -2.5f, 0}, planes, 2, 2.0f));

    const Vec3 straddling[2] = {{-1, 1, 0}, {1, 1, 0}};
    const Vec3 onPlane[2] = {{-1, 1, 0}, {0, 1, 0}};
    const Vec3 behind[2] = {{-1, 1, 0}, {-2, 3, 0}};
    EXPECT_TRUE(ArePointsInsidePlanes(planes, 2, straddling, 2));
    EXPECT_TRUE(ArePointsInsidePlanes(planes, 2, onPlane, 2));
    EXPECT_FALSE(ArePointsInsidePlanes(planes, 2, behind, 2));
    EXPECT_TRUE(ArePointsInsidePlanes(planes, 0, behind, 2));
}

// A square opening at z = 10 wound against its normal (+z) as the level
// writer winds portals; the eye at the origin in the front room.
TEST(PlaneStack, EyePlanesBoundTheOpening)
{
    const Vec3 opening[4] = {{-1, -1, 10}, {-1, 1, 10}, {1, 1, 10}, {1, -1, 10}};
    const Vec3 eye{0, 0, 0};
    PlaneStack stack(16);
    const Plane* front = stack.PushFromFront(opening, 4, eye);
    EXPECT_EQ(stack.GetCount(), 4);
    const Vec3 through{0, 0, 50};
    const Vec3 beside{20, 0, 50};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_GT(front[i].Distance(through), 0.0f) << i;
        EXPECT_NEAR(front[i].normal.Length(), 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(front[i].Distance(eye), 0.0f);
    }
    EXPECT_FALSE(ArePointsInsidePlanes(front, 4, &beside, 1));
    const Plane* back = stack.PushFromBack(opening, 4, eye);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(back[i].Distance(through), -front[i].Distance(through));
}

TEST(PlaneStack, FullBufferIsRetiredAndEarlierSetsStayValid)
{
    const Vec3 opening[4] = {{-1, -1, 10}, {-1, 1, 10}, {1, 1, 10}, {1, -1, 10}};
    PlaneStack stack(4);
    const Plane* first = stack.PushFromFront(opening, 4, {0, 0, 0});
    const Plane copy = first[2];
    const Plane* second = stack.PushFromFront(opening, 4, {0, 0, 1});
    EXPECT_EQ(stack.GetCapacity(), 12);
    EXPECT_EQ(stack.GetCount(), 4);
    EXPECT_TRUE(Same(first[2].normal, copy.normal));
    EXPECT_FLOAT_EQ(first[2].d, copy.d);
    EXPECT_NE(second, first);

    stack.SetCount(0);
    EXPECT_EQ(stack.PushFromFront(opening, 4, {0, 0, 0}), second);
    stack.Reset();
    EXPECT_EQ(stack.GetCount(), 0);
    EXPECT_EQ(stack.GetCapacity(), 12);
}

}  // namespace
