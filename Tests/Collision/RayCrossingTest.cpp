// Rays through shared vertices and edges, through closed meshes, as long
// segments, near slivers and at degenerate triangles, checked against answers
// in double precision.

#include "Collision/RayCollider.h"
#include "CollisionTestSupport.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace Vask {
namespace {

using ::CollisionTest::D3;
using ::CollisionTest::Len;
using ::CollisionTest::RefPointTriangle;
using ::CollisionTest::RefRayTriangle;
using ::CollisionTest::TestRandom;
using ::CollisionTest::ToD;
using ::CollisionTest::ToF;
using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::ForEachMeshKind;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::TriangleSoup;

// Runs the collider with the given settings.
int32_t Cast(const CollisionMesh& mesh, const Vec3& origin, const Vec3& direction, bool culling, bool closest,
             float maxDist, RayHit* hits, int32_t capacity)
{
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_Culling = culling;
    collider.m_ClosestHit = closest;
    collider.m_MaxDist = maxDist;
    return collider.Collide(origin, direction, &mesh, hits, capacity);
}

D3 Corner(const TriangleSoup& soup, int32_t tri, int k)
{
    const float* v = soup.TriVertex(static_cast<uint32_t>(tri), k);
    return D3{v[0], v[1], v[2]};
}

// A hit lies on its triangle: the point origin + t direction and the point its
// weights give are both within tolerance of the triangle, and of each other.
void ExpectOnTriangle(const TriangleSoup& soup, const Vec3& origin, const Vec3& direction, const RayHit& hit,
                      double tolerance)
{
    const D3 v0 = Corner(soup, hit.m_FaceId, 0);
    const D3 v1 = Corner(soup, hit.m_FaceId, 1);
    const D3 v2 = Corner(soup, hit.m_FaceId, 2);
    const D3 along = ToD(origin) + ToD(direction) * hit.m_Distance;
    const D3 weighted = v0 * (1.0 - hit.m_U - hit.m_V) + v1 * hit.m_U + v2 * hit.m_V;
    EXPECT_GE(hit.m_Distance, 0.0f);
    EXPECT_GE(hit.m_U, 0.0f);
    EXPECT_GE(hit.m_V, 0.0f);
    EXPECT_LE(hit.m_U + hit.m_V, 1.0f + 1e-6f);
    EXPECT_LE(std::sqrt(RefPointTriangle(along, v0, v1, v2)), tolerance) << "face " << hit.m_FaceId;
    EXPECT_LE(Len(weighted - along), tolerance) << "face " << hit.m_FaceId;
}

// ---------------------------------------------------------------------------
// Shared vertices and edges

TEST(RayCrossing, SharedVertexAndEdgesOfAFan)
{
    // Four triangles around the origin in the plane z = 0, facing +z.
    TriangleSoup fan;
    fan.verts = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0};
    fan.indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    struct Case {
        const char* name;
        Vec3 at;  // where the ray crosses z = 0
        float fromZ;
        bool culling;
        bool hits;
    };
    const Case cases[] = {
        {"vertex from the back, two-sided", {0, 0, 0}, -1, false, true},
        {"vertex from the front, two-sided", {0, 0, 0}, 1, false, true},
        {"vertex from the front, culled", {0, 0, 0}, 1, true, true},
        {"vertex from the back, culled", {0, 0, 0}, -1, true, false},
        {"edge +x from the back, two-sided", {0.25f, 0, 0}, -1, false, true},
        {"edge -y from the back, two-sided", {0, -0.25f, 0}, -1, false, true},
        {"edge -x from the front, culled", {-0.25f, 0, 0}, 1, true, true},
        {"edge +y from the front, two-sided", {0, 0.25f, 0}, 1, false, true},
        {"outer vertex from the back, two-sided", {1, 0, 0}, -1, false, true},
        {"outside the fan", {0.75f, 0.75f, 0}, -1, false, false},
    };
    ForEachMeshKind(fan, [&](const CollisionMesh& mesh) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Vec3 origin{c.at.x, c.at.y, c.fromZ};
            const Vec3 direction{0, 0, -c.fromZ};
            for (float maxDist : {RAY_INFINITE, 10.0f}) {
                RayHit hit{-1, 0, 0, 0};
                ASSERT_EQ(Cast(mesh, origin, direction, c.culling, true, maxDist, &hit, 1), c.hits ? 1 : 0);
                if (c.hits) {
                    EXPECT_EQ(hit.m_Distance, 1.0f);
                    ExpectOnTriangle(fan, origin, direction, hit, 1e-6);
                }
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Closed meshes

struct ClosedMesh {
    const char* name;
    TriangleSoup soup;
    Vec3 center;
};

// Every ray that leaves the inside of a closed mesh crosses it (two-sided), and
// every ray that comes at it from outside crosses a front face (culled): along
// the axes, through every vertex and through every edge.
TEST(RayCrossing, ClosedMeshesLetNoRayThrough)
{
    const ClosedMesh meshes[] = {
        {"sphere", TestMeshes::ClosedSphere(24, 32, 7.3f, 2.7f, -1.9f, 4.1f), {2.7f, -1.9f, 4.1f}},
        {"box", TestMeshes::ClosedBox(12, 3.3f, -5.1f, 0.7f, 2.3f), {-5.1f, 0.7f, 2.3f}},
    };
    for (const ClosedMesh& closed : meshes) {
        const TriangleSoup& soup = closed.soup;
        // The points rays are aimed through: every vertex, every edge's
        // midpoint and a point a third of the way along it, and points on the
        // axes beyond the mesh.
        std::vector<Vec3> aims;
        for (int32_t i = 0; i < soup.NbVerts(); ++i) {
            const float* v = soup.Vertex(static_cast<uint32_t>(i));
            aims.push_back(Vec3{v[0], v[1], v[2]});
        }
        for (int32_t t = 0; t < soup.NbTris(); ++t) {
            for (int k = 0; k < 3; ++k) {
                const D3 a = Corner(soup, t, k);
                const D3 b = Corner(soup, t, (k + 1) % 3);
                aims.push_back(ToF((a + b) * 0.5));
                aims.push_back(ToF(a + (b - a) * (1.0 / 3.0)));
            }
        }
        const Vec3 c = closed.center;
        for (const Vec3& axis : {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1},
                                 Vec3{0, 0, -1}}) {
            aims.push_back(c + axis * 10.0f);
        }

        SCOPED_TRACE(closed.name);
        ForEachMeshKind(soup, [&](const CollisionMesh& mesh) {
            int leaks = 0;
            for (const Vec3& aim : aims) {
                const Vec3 out = aim - c;
                const Vec3 outside = c + out * 3.0f;
                const Vec3 in = c - outside;
                for (float maxDist : {RAY_INFINITE, 1e5f}) {
                    RayHit hit;
                    const bool fromInside = Cast(mesh, c, out, false, true, maxDist, &hit, 1) == 1;
                    if (fromInside) {
                        ExpectOnTriangle(soup, c, out, hit, 5e-5);
                    }
                    const bool fromOutside = RayTestMesh(outside, in, maxDist, &mesh, &hit);
                    if (fromOutside) {
                        ExpectOnTriangle(soup, outside, in, hit, 5e-5);
                    }
                    const bool anyFromOutside = RayCastMesh(outside, in, maxDist, &mesh, &hit, 1) == 1;
                    leaks += !fromInside + !fromOutside + !anyFromOutside;
                }
            }
            EXPECT_EQ(leaks, 0) << "of " << aims.size() << " aims";
        });
    }
}

// Rays from above aimed at the inner corners and edges of a noisy height grid
// all hit it there.
TEST(RayCrossing, HeightGridLetsNoRayThrough)
{
    const int cells = 64;
    const TriangleSoup grid = TestMeshes::NoisyGrid(cells, cells, 1.0f, 0.5f, 4);
    TestRandom rnd(9);
    ForEachMeshKind(grid, [&](const CollisionMesh& mesh) {
        int leaks = 0;
        for (int z = 1; z < cells; ++z) {
            for (int x = 1; x < cells; ++x) {
                // The corner, and a point on the edge to its right neighbour
                // or on the diagonal to the corner above and to the left.
                const float* corner = grid.Vertex(static_cast<uint32_t>(z * (cells + 1) + x));
                const int step = (x + z) % 2 ? 1 : cells;
                const float* next = grid.Vertex(static_cast<uint32_t>(z * (cells + 1) + x + step));
                const Vec3 a{corner[0], corner[1], corner[2]};
                const Vec3 b{next[0], next[1], next[2]};
                const float s = rnd.RangeF(0.0f, 1.0f);
                for (const Vec3& aim : {a, a + (b - a) * s}) {
                    // Steeper than any slope of the grid: the ray crosses it
                    // once, at the aim.
                    const Vec3 origin{aim.x + rnd.RangeF(-4.0f, 4.0f), rnd.RangeF(12.0f, 30.0f),
                                      aim.z + rnd.RangeF(-4.0f, 4.0f)};
                    const Vec3 direction = aim - origin;
                    for (float maxDist : {RAY_INFINITE, 1e4f}) {
                        RayHit hit;
                        const bool nearest = RayTestMesh(origin, direction, maxDist, &mesh, &hit);
                        if (nearest) {
                            EXPECT_NEAR(hit.m_Distance, 1.0f, 1e-5f);
                            ExpectOnTriangle(grid, origin, direction, hit, 1e-4);
                        }
                        leaks += !nearest + (RayCastMesh(origin, direction, maxDist, &mesh, &hit, 1) != 1);
                    }
                }
            }
        }
        EXPECT_EQ(leaks, 0);
    });
}

// ---------------------------------------------------------------------------
// Long segments

TEST(RayCrossing, SegmentsFindWhatTheRayFinds)
{
    const TriangleSoup grid = TestMeshes::NoisyGrid(32, 32, 1.0f, 0.0f, 1);
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[1]));
    TestRandom rnd(3);
    struct Length {
        const char* name;
        float value;  // 0: just beyond the ray's hit
    };
    const Length lengths[] = {{"just beyond the hit", 0.0f}, {"100", 100.0f}, {"1e4", 1e4f},  {"1e6", 1e6f},
                              {"1e7", 1e7f},                  {"1e8", 1e8f}};
    int compared = 0;
    for (int q = 0; q < 3000; ++q) {
        const Vec3 origin{rnd.RangeF(-8.0f, 40.0f), rnd.RangeF(0.5f, 30.0f), rnd.RangeF(-8.0f, 40.0f)};
        const Vec3 target{rnd.RangeF(0.0f, 32.0f), 0.0f, rnd.RangeF(0.0f, 32.0f)};
        Vec3 direction{target.x - origin.x, target.y - origin.y, target.z - origin.z};
        direction.Normalize();
        RayHit ray;
        if (!RayTestMesh(origin, direction, RAY_INFINITE, &mesh, &ray)) {
            continue;
        }
        ++compared;
        for (const Length& length : lengths) {
            SCOPED_TRACE(std::string(length.name) + ", ray " + std::to_string(q));
            const float maxDist = length.value > 0.0f ? length.value : std::nextafter(ray.m_Distance, 1e30f);
            RayHit segment{-1, 0, 0, 0};
            ASSERT_TRUE(RayTestMesh(origin, direction, maxDist, &mesh, &segment));
            EXPECT_EQ(segment.m_FaceId, ray.m_FaceId);
            EXPECT_EQ(segment.m_Distance, ray.m_Distance);
            EXPECT_EQ(RayCastMesh(origin, direction, maxDist, &mesh, &segment, 1), 1);
        }
        // Ending exactly on the hit misses it.
        RayHit none;
        EXPECT_FALSE(RayTestMesh(origin, direction, ray.m_Distance, &mesh, &none));
    }
    EXPECT_GT(compared, 2000);
}

// ---------------------------------------------------------------------------
// Slivers and degenerate triangles

// A random rigid placement of local points.
struct Frame {
    D3 origin;
    D3 axes[3];

    D3 At(double x, double y, double z) const { return origin + axes[0] * x + axes[1] * y + axes[2] * z; }
};

Frame RandomFrame(TestRandom& rnd, double spread)
{
    const ::CollisionTest::Axes axes = ::CollisionTest::RandomAxes(rnd);
    return Frame{::CollisionTest::RandomPoint(rnd, spread), {axes.a[0], axes.a[1], axes.a[2]}};
}

// A random direction that meets the frame's plane z = 0 from its front
// (against its z axis), not grazing it.
D3 TowardTheFront(TestRandom& rnd, const Frame& frame)
{
    D3 toward = ::CollisionTest::RandomDirection(rnd);
    if (Dot(toward, frame.axes[2]) > -0.2) {
        toward = toward - frame.axes[2] * (Dot(toward, frame.axes[2]) + 1.0);
    }
    return toward;
}

void AddTriangle(TriangleSoup& soup, const D3& a, const D3& b, const D3& c)
{
    const uint16_t base = static_cast<uint16_t>(soup.NbVerts());
    for (const D3& p : {a, b, c}) {
        const Vec3 f = ToF(p);
        soup.verts.insert(soup.verts.end(), {f.x, f.y, f.z});
    }
    soup.indices.insert(soup.indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
}

// Long thin triangles: every hit lies on its triangle, a ray well inside one
// hits it, and a ray that passes by one finds the triangle behind it.
TEST(RayCrossing, SliversAreHitOnlyWhereTheRayCrosses)
{
    TestRandom rnd(21);
    for (int s = 0; s < 400; ++s) {
        SCOPED_TRACE("sliver " + std::to_string(s));
        const Frame frame = RandomFrame(rnd, 60.0);
        const double length = rnd.Range(5.0, 100.0);
        const double width = length * std::pow(10.0, -rnd.Range(2.0, 5.5));
        const double apex = rnd.Range(0.1, 0.9);
        TriangleSoup soup;
        AddTriangle(soup, frame.At(0, 0, 0), frame.At(length, 0, 0), frame.At(apex * length, width, 0));
        // A wide triangle behind the sliver, facing the same way.
        const double wide = length + 60.0;
        AddTriangle(soup, frame.At(-wide, -wide, -5), frame.At(3 * wide, -wide, -5), frame.At(wide, 3 * wide, -5));
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[s % 4]));
        const D3 v0 = Corner(soup, 0, 0);
        const D3 v1 = Corner(soup, 0, 1);
        const D3 v2 = Corner(soup, 0, 2);
        for (int q = 0; q < 20; ++q) {
            // A point in the sliver's plane by its weights, inside or within a
            // few per cent of its width outside, seen from the front.
            const double b = rnd.Range(-0.05, 1.0);
            const double a = rnd.Range(0.0, 1.0 - std::max(b, 0.0));
            const D3 target = v0 * (1.0 - a - b) + v1 * a + v2 * b;
            const D3 toward = TowardTheFront(rnd, frame);
            const Vec3 origin = ToF(target - toward * rnd.Range(1.0, 50.0));
            const Vec3 direction = ToF(toward);
            const auto crossing = RefRayTriangle(ToD(origin), ToD(direction), v0, v1, v2);
            ASSERT_TRUE(crossing.crosses);
            const double tolerance = 1e-6 * (Len(ToD(origin)) + length + 50.0);

            RayHit hits[4];
            const int32_t count = Cast(mesh, origin, direction, false, false, RAY_INFINITE, hits, 4);
            bool sliverHit = false;
            for (int32_t i = 0; i < count; ++i) {
                ExpectOnTriangle(soup, origin, direction, hits[i], tolerance);
                sliverHit |= hits[i].m_FaceId == 0;
            }
            // Well inside hits, well outside misses; the apex weight is the
            // one the sliver's width decides.
            if (crossing.Margin() > 0.02) {
                EXPECT_TRUE(sliverHit);
            } else if (crossing.Margin() < -0.02) {
                EXPECT_FALSE(sliverHit);
                RayHit nearest;
                ASSERT_TRUE(RayTestMesh(origin, direction, RAY_INFINITE, &mesh, &nearest));
                EXPECT_EQ(nearest.m_FaceId, 1);
            }
        }
    }
}

// Slivers thinner than the rounding of their corners in the ray's frame, yet
// not flat, turned either way, in front of a wide triangle facing the rays:
// with back faces culled a ray finds exactly the hits of the two-sided ray on
// the faces it meets from the front (by the plane of the stored corners). It
// never stops at a back face, nor loses a front face, in any mode.
TEST(RayCrossing, CulledRaysKeepTheFrontFacesOfTheTwoSidedAnswer)
{
    TestRandom rnd(33);
    int compared = 0;
    int sliverHits = 0;
    int mismatches = 0;
    for (int s = 0; s < 400; ++s) {
        const Frame frame = RandomFrame(rnd, 60.0);
        const double length = rnd.Range(0.5, 4.0);
        // Just above the flat cutoff (a height of 2^-20 of the longest edge).
        const double width = length * rnd.Range(1.1, 3.0) / static_cast<double>(1 << 20);
        const double apex = rnd.Range(0.1, 0.9);
        TriangleSoup soup;
        const D3 a = frame.At(0, 0, 0);
        const D3 b = frame.At(length, 0, 0);
        const D3 c = frame.At(apex * length, width, 0);
        if (s % 2) {
            AddTriangle(soup, a, c, b);
        } else {
            AddTriangle(soup, a, b, c);
        }
        const double wide = length + 60.0;
        AddTriangle(soup, frame.At(-wide, -wide, -5), frame.At(3 * wide, -wide, -5), frame.At(wide, 3 * wide, -5));
        const D3 v0 = Corner(soup, 0, 0);
        const D3 v1 = Corner(soup, 0, 1);
        const D3 v2 = Corner(soup, 0, 2);
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[s % 4]));
        for (int q = 0; q < 50; ++q) {
            // At a point of the sliver, from far away on the wide triangle's
            // front side.
            const double wb = rnd.Range(0.0, 1.0);
            const double wa = rnd.Range(0.0, 1.0 - wb);
            const D3 target = v0 * (1.0 - wa - wb) + v1 * wa + v2 * wb;
            const D3 toward = TowardTheFront(rnd, frame);
            const Vec3 origin = ToF(target - toward * rnd.Range(100.0, 2000.0));
            const Vec3 direction = ToF(toward);
            auto front = [&](int32_t face) {
                const D3 n = Cross(Corner(soup, face, 1) - Corner(soup, face, 0),
                                   Corner(soup, face, 2) - Corner(soup, face, 0));
                return Dot(n, ToD(direction)) < 0.0;
            };
            RayHit twoSided[4];
            const int32_t all = Cast(mesh, origin, direction, false, false, RAY_INFINITE, twoSided, 4);
            std::vector<std::pair<int32_t, float>> expected;
            for (int32_t i = 0; i < all; ++i) {
                sliverHits += twoSided[i].m_FaceId == 0;
                if (front(twoSided[i].m_FaceId)) {
                    expected.emplace_back(twoSided[i].m_FaceId, twoSided[i].m_Distance);
                }
            }
            std::sort(expected.begin(), expected.end());
            RayHit culled[4];
            const int32_t kept = Cast(mesh, origin, direction, true, false, RAY_INFINITE, culled, 4);
            std::vector<std::pair<int32_t, float>> got;
            for (int32_t i = 0; i < kept; ++i) {
                got.emplace_back(culled[i].m_FaceId, culled[i].m_Distance);
            }
            std::sort(got.begin(), got.end());
            RayHit nearest{-1, 0, 0, 0};
            const bool any = Cast(mesh, origin, direction, true, true, RAY_INFINITE, &nearest, 1) == 1;
            float closest = 0.0f;
            for (const auto& hit : expected) {
                closest = closest == 0.0f ? hit.second : std::min(closest, hit.second);
            }
            const bool agrees = got == expected && any == !expected.empty() && (!any || nearest.m_Distance == closest);
            mismatches += !agrees;
            ++compared;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared << " rays";
    // The slivers are hit often enough for the comparison to mean something.
    EXPECT_GT(sliverHits, compared / 10);
}

TEST(RayCrossing, DegenerateTrianglesAreNeverHit)
{
    TriangleSoup soup;
    const D3 p{1.5, -2.25, 3.0};
    AddTriangle(soup, p, D3{4.0, 1.0, 2.0}, p);                      // a repeated corner
    AddTriangle(soup, p, p, p);                                       // a point
    AddTriangle(soup, D3{0, 0, 0}, D3{1, 1, 1}, D3{2, 2, 2});         // on a line, in order
    AddTriangle(soup, D3{-3, 0.5, 7}, D3{1, 0.5, 7}, D3{-1, 0.5, 7});  // on a line, middle last
    AddTriangle(soup, D3{2, -4, 1}, D3{2, 4, 1}, D3{2, 4, 1});         // a repeated corner
    TestRandom rnd(8);
    ForEachMeshKind(soup, [&](const CollisionMesh& mesh) {
        int hits = 0;
        for (int32_t t = 0; t < soup.NbTris(); ++t) {
            for (int q = 0; q < 200; ++q) {
                // Aimed at a corner or a point between two corners.
                const D3 a = Corner(soup, t, q % 3);
                const D3 b = Corner(soup, t, (q + 1) % 3);
                const D3 aim = a + (b - a) * rnd.Range(0.0, 1.0);
                const D3 toward = ::CollisionTest::RandomDirection(rnd);
                const Vec3 origin = ToF(aim - toward * 5.0);
                const Vec3 direction = ToF(toward);
                RayHit hit[2];
                hits += Cast(mesh, origin, direction, q % 2 == 0, q % 4 < 2, RAY_INFINITE, hit, 2);
            }
        }
        EXPECT_EQ(hits, 0);
    });
}

}  // namespace
}  // namespace Vask
