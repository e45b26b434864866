// The swept-ellipsoid collider: its numerical tools, straight sweeps, the
// sliding move and gravity passes with walls and steps, and seeded random
// motion that must never pass through a thin wall or out of a closed room.
#include "Core/Random.h"
#include "WorldPhysics/EllipsoidCollider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

struct Tri {
    Vec3 a, b, c;
};

// A quad a b c d, front side where (b - a) x (c - a) points.
void AddQuad(std::vector<Tri>& out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
    out.push_back({a, b, c});
    out.push_back({a, c, d});
}

// The six faces of a box, facing out (or in, for a room).
std::vector<Tri> BoxFaces(const Vec3& lo, const Vec3& hi, bool inward)
{
    std::vector<Tri> t;
    const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 7, 6, 2}};
    for (const auto& f : faces) {
        if (inward)
            AddQuad(t, p[f[0]], p[f[3]], p[f[2]], p[f[1]]);
        else
            AddQuad(t, p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
    }
    return t;
}

// A floor in the plane y = h facing up (or down), 200 wide.
std::vector<Tri> Floor(float h, bool up = true)
{
    std::vector<Tri> t;
    const Vec3 a{-100.0f, h, -100.0f}, b{-100.0f, h, 100.0f}, c{100.0f, h, 100.0f}, d{100.0f, h, -100.0f};
    if (up)
        AddQuad(t, a, b, c, d);
    else
        AddQuad(t, a, d, c, b);
    return t;
}

// A slope through the origin rising along +x at the angle (degrees),
// facing up and -x, from x = x0 to x = x1.
std::vector<Tri> Slope(float degrees, float x0, float x1)
{
    const float k = std::tan(degrees * 3.14159265f / 180.0f);
    std::vector<Tri> t;
    AddQuad(t, Vec3{x0, x0 * k, -100.0f}, Vec3{x0, x0 * k, 100.0f}, Vec3{x1, x1 * k, 100.0f},
            Vec3{x1, x1 * k, -100.0f});
    return t;
}

// Loads triangles into the collider and converts them (a query's set-up).
void Load(EllipsoidCollider& c, const std::vector<Tri>& tris)
{
    c.m_nTriangles = 0;
    for (const Tri& t : tris) {
        CollisionTriangle& r = c.m_aTriangles[c.m_nTriangles++];
        r.vertex[0] = t.a;
        r.vertex[1] = t.b;
        r.vertex[2] = t.c;
        r.surface = nullptr;
    }
    c.ToEllipsoidSpace();
}

float RandomIn(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

Vec3 RandomVec(float lo, float hi)
{
    const float x = RandomIn(lo, hi);
    const float y = RandomIn(lo, hi);
    return Vec3{x, y, RandomIn(lo, hi)};
}

TEST(EllipsoidColliderTest, LowestRoot)
{
    struct Case {
        float a, b, c, limit;
        bool found;
        float root;
    } const cases[] = {
        {1.0f, -3.0f, 2.0f, 10.0f, true, 1.0f},   // roots 1 and 2
        {1.0f, -3.0f, 2.0f, 1.0f, false, 0.0f},   // 1 is not below 1
        {1.0f, -3.0f, 2.0f, 1.5f, true, 1.0f},
        {1.0f, 0.0f, 1.0f, 10.0f, false, 0.0f},   // no real root
        {1.0f, 1.0f, -2.0f, 10.0f, true, 1.0f},   // roots -2 and 1
        {0.0f, 1.0f, -1.0f, 10.0f, false, 0.0f},  // not a quadratic
        {-1.0f, 3.0f, -2.0f, 10.0f, true, 1.0f},  // a negative a swaps the roots
    };
    for (const Case& c : cases) {
        float root = -1.0f;
        EXPECT_EQ(EllipsoidCollider::LowestRoot(c.a, c.b, c.c, c.limit, &root), c.found)
            << c.a << " " << c.b << " " << c.c << " " << c.limit;
        if (c.found) {
            EXPECT_FLOAT_EQ(root, c.root);
        }
    }
}

TEST(EllipsoidColliderTest, PointInTriangleCountsEdges)
{
    const Vec3 p0{0.0f, 0.0f, 0.0f}, p1{2.0f, 0.0f, 0.0f}, p2{0.0f, 0.0f, 2.0f};
    EXPECT_TRUE(EllipsoidCollider::PointInTriangle(Vec3{0.5f, 0.0f, 0.5f}, p0, p1, p2));
    EXPECT_TRUE(EllipsoidCollider::PointInTriangle(Vec3{1.0f, 0.0f, 0.0f}, p0, p1, p2));
    EXPECT_TRUE(EllipsoidCollider::PointInTriangle(Vec3{0.0f, 0.0f, 1.0f}, p0, p1, p2));
    EXPECT_FALSE(EllipsoidCollider::PointInTriangle(Vec3{1.5f, 0.0f, 1.5f}, p0, p1, p2));
    EXPECT_FALSE(EllipsoidCollider::PointInTriangle(Vec3{-0.1f, 0.0f, 0.5f}, p0, p1, p2));
}

TEST(EllipsoidColliderTest, StraightSweeps)
{
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        Vec3 start, end;
        bool result;
        Vec3 stop;
    } const cases[] = {
        {"onto a floor", Floor(0.0f), {0.0f, 2.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, true, {0.0f, 1.0005f, 0.0f}},
        {"through a reversed floor", Floor(0.0f, false), {0.0f, 2.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, true,
         {0.0f, -3.0f, 0.0f}},
        {"grazing along a floor", Floor(0.0f), {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, true, {1.0f, 1.0f, 0.0f}},
        {"nothing in the way", {}, {0.0f, 2.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, true, {0.0f, -3.0f, 0.0f}},
        {"too short to move", Floor(0.0f), {0.0f, 2.0f, 0.0f}, {0.0f, 2.0f, 0.0000001f}, false, {0.0f, 2.0f, 0.0f}},
        {"touching at the start", Floor(0.0f), {0.0f, 1.0002f, 0.0f}, {0.0f, -3.0f, 0.0f}, false,
         {0.0f, 1.0002f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EllipsoidCollider collider;
        collider.SetRadius(1.0f);
        Load(collider, c.tris);
        Vec3 end = c.end;
        EXPECT_EQ(collider.Sweep(c.start, end), c.result);
        EXPECT_NEAR(end.x, c.stop.x, 1e-5f);
        EXPECT_NEAR(end.y, c.stop.y, 1e-5f);
        EXPECT_NEAR(end.z, c.stop.z, 1e-5f);
    }
}

TEST(EllipsoidColliderTest, VertexHitStopsShortOfTheVertex)
{
    // The sphere's path at height 0.6 over the plane y = 0 first meets the
    // triangle's corner (0, 0, 0.5): at x = -sqrt(1 - 0.36 - 0.25).
    EllipsoidCollider collider;
    collider.SetRadius(1.0f);
    Load(collider, {{{0.0f, 0.0f, 0.5f}, {5.0f, 0.0f, 0.5f}, {5.0f, 0.0f, 5.0f}}});
    Vec3 end{3.0f, 0.6f, 0.0f};
    ASSERT_TRUE(collider.Sweep(Vec3{-3.0f, 0.6f, 0.0f}, end));
    EXPECT_NEAR(end.x, -std::sqrt(0.39f) - 0.0005f, 1e-4f);
    EXPECT_EQ(collider.m_nHitTriangle, 0);
}

TEST(EllipsoidColliderTest, MoveAndFallLandsOnTheFloor)
{
    for (const bool pushBack : {false, true}) {
        EllipsoidCollider collider;
        collider.SetRadius(1.0f);
        collider.m_bPushBack = pushBack;
        Load(collider, Floor(0.0f));
        Vec3 move{1.0f, 0.0f, 0.0f};
        EXPECT_TRUE(collider.MoveAndFall(Vec3{0.0f, 1.2f, 0.0f}, move, Vec3{0.0f, -0.5f, 0.0f}));
        EXPECT_NEAR(move.x, 1.0f, 1e-6f);
        EXPECT_NEAR(move.y, pushBack ? -0.1995f : -0.2f, 1e-5f);
        EXPECT_NEAR(move.z, 0.0f, 1e-6f);
        EXPECT_GE(collider.m_nLastHitTriangle, 0);
        // Falling in the air ends with no ground triangle.
        Load(collider, Floor(0.0f));
        Vec3 high{0.0f, 0.0f, 0.0f};
        collider.MoveAndFall(Vec3{0.0f, 5.0f, 0.0f}, high, Vec3{0.0f, -0.5f, 0.0f});
        EXPECT_EQ(collider.m_nLastHitTriangle, -1);
        EXPECT_NEAR(high.y, -0.5f, 1e-6f);
    }
}

TEST(EllipsoidColliderTest, SteepSlopeIsAWallUnlessItStaysUnderTheStepHeight)
{
    // A 60 degree slope (normal y 0.5) rising from x = 1.5; the sphere of
    // radius 1 sits on the ground beside it.
    const Vec3 start{0.0f, 1.0f, 0.0f};
    const Vec3 offset{1.5f, 0.0f, 0.0f};
    struct Case {
        const char* name;
        float top;          // x where the slope ends
        float stepHeight;
        bool climbs;
    } const cases[] = {
        {"high slope, low step", 3.0f, 0.5f, false},
        {"low slope, high step", 1.8f, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tri> tris = Slope(60.0f, 0.0f, c.top - offset.x);
        for (Tri& t : tris) {
            t.a += offset;
            t.b += offset;
            t.c += offset;
        }
        EllipsoidCollider collider;
        collider.SetRadius(1.0f);
        collider.m_fStepHeight = c.stepHeight;
        Load(collider, tris);
        Vec3 move{1.0f, 0.0f, 0.0f};
        collider.MoveOnePass(start, move, false);
        if (c.climbs) {
            EXPECT_GT(move.y, 0.01f);
        } else {
            // Stopped at the slope: the rest of the move along the wall's
            // horizontal direction (0, 0, 1) is zero.
            EXPECT_NEAR(move.y, 0.0f, 1e-3f);
            EXPECT_NEAR(move.z, 0.0f, 1e-4f);
            // It touched the slope after 0.92265 and keeps 0.0005 off it.
            EXPECT_NEAR(move.x, 0.922217f, 1e-4f);
        }
    }
}

TEST(EllipsoidColliderTest, GravitySlidesDownSteepSlopesAndStopsOnFlatOnes)
{
    struct Case {
        float degrees;
        bool slides;
    } const cases[] = {{30.0f, true}, {10.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EllipsoidCollider collider;
        collider.SetRadius(1.0f);
        Load(collider, Slope(c.degrees, -50.0f, 50.0f));
        // Just above the slope at x = 0.
        const float lift = 1.0f / std::cos(c.degrees * 3.14159265f / 180.0f);
        Vec3 fall{0.0f, -0.5f, 0.0f};
        collider.MoveOnePass(Vec3{0.0f, lift + 0.1f, 0.0f}, fall, true);
        // Sliding ends in free motion along the slope: no ground triangle.
        if (c.slides) {
            EXPECT_LT(fall.x, -0.01f);
            EXPECT_EQ(collider.m_nLastHitTriangle, -1);
        } else {
            EXPECT_NEAR(fall.x, 0.0f, 1e-6f);
            EXPECT_GE(collider.m_nLastHitTriangle, 0);
        }
    }
}

// Seeded random sweeps of ellipsoids of random radii across a slab 0.05
// thick: none ends beyond it.
TEST(EllipsoidColliderTest, SweepsNeverTunnelThroughAThinWall)
{
    SeedRandom(1234);
    const std::vector<Tri> wall = BoxFaces(Vec3{0.0f, -200.0f, -200.0f}, Vec3{0.05f, 200.0f, 200.0f}, false);
    EllipsoidCollider collider;
    for (int i = 0; i < 2000; ++i) {
        const Vec3 radii{RandomIn(0.2f, 3.0f), RandomIn(0.2f, 3.0f), RandomIn(0.2f, 3.0f)};
        collider.SetRadii(radii);
        Load(collider, wall);
        Vec3 start = RandomVec(-30.0f, 30.0f);
        start.x = RandomIn(-30.0f, -radii.x - 0.01f);
        Vec3 end = RandomVec(-30.0f, 30.0f);
        end.x = RandomIn(0.1f, 60.0f);
        Vec3 stop = end;
        collider.Sweep(start, stop);
        ASSERT_LE(stop.x, -radii.x + 1e-3f * radii.x) << "sweep " << i;
        // A slide in the same direction stays in front of the wall too.
        Load(collider, wall);
        Vec3 move = end - start;
        collider.MoveAndFall(start, move, Vec3{0.0f, RandomIn(-10.0f, 0.0f), 0.0f});
        ASSERT_LE(start.x + move.x, -radii.x + 1e-3f * radii.x) << "move " << i;
    }
}

// A closed room of inward faces: random sweeps and chains of sliding moves
// from inside never end outside it.
TEST(EllipsoidColliderTest, MovesNeverLeaveAClosedRoom)
{
    SeedRandom(99);
    const float half = 10.0f;
    const std::vector<Tri> room = BoxFaces(Vec3{-half, -half, -half}, Vec3{half, half, half}, true);
    EllipsoidCollider collider;
    for (int chain = 0; chain < 40; ++chain) {
        const Vec3 radii{RandomIn(0.5f, 3.0f), RandomIn(0.5f, 3.0f), RandomIn(0.5f, 3.0f)};
        collider.SetRadii(radii);
        collider.m_fStepHeight = RandomIn(0.0f, 2.0f);
        collider.m_bPushBack = (chain & 1) != 0;
        Vec3 p{RandomIn(-half + radii.x, half - radii.x), RandomIn(-half + radii.y, half - radii.y),
               RandomIn(-half + radii.z, half - radii.z)};
        auto inside = [&](const Vec3& q) {
            const float tol = 1e-3f;
            return std::fabs(q.x) <= half - radii.x * (1.0f - tol) && std::fabs(q.y) <= half - radii.y * (1.0f - tol) &&
                   std::fabs(q.z) <= half - radii.z * (1.0f - tol);
        };
        for (int step = 0; step < 100; ++step) {
            Load(collider, room);
            Vec3 end = p + RandomVec(-40.0f, 40.0f);
            collider.Sweep(p, end);
            ASSERT_TRUE(inside(end)) << "chain " << chain << " sweep " << step;
            Load(collider, room);
            Vec3 move = RandomVec(-30.0f, 30.0f);
            collider.MoveAndFall(p, move, Vec3{RandomIn(-5.0f, 5.0f), RandomIn(-20.0f, 5.0f), 0.0f});
            p += move;
            ASSERT_TRUE(inside(p)) << "chain " << chain << " move " << step;
        }
    }
}

}  // namespace
