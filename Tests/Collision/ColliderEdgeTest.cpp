// Statistics, shortcuts and boundary cases of the tree colliders and the ray
// queries.

#include "Collision/Collider.h"
#include "Collision/LSSCollider.h"
#include "Collision/OBBCollider.h"
#include "Collision/RayCollider.h"
#include "Collision/SphereCollider.h"
#include "CollisionTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace Vask {
namespace {

using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::TriangleSoup;

const BoundingBox EVERYTHING{{-1000, -1000, -1000}, {1000, 1000, 1000}};

TriangleSoup Grid()
{
    return TestMeshes::NoisyGrid(20, 20, 1.0f, 0.2f, 77);
}

TEST(AABBCollider, StatisticsOfMissesAndContainedTrees)
{
    const TriangleSoup grid = Grid();
    AABBCollider& collider = Colliders::GetAABBCollider();
    for (const auto& kind : MESH_KINDS) {
        SCOPED_TRACE(kind.name);
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, grid, kind));
        int32_t ids[1000];
        const BoundingBox far{{100, 100, 100}, {101, 101, 101}};
        EXPECT_EQ(CollideAABBMesh(far, &mesh, ids, 1000), 0);
        EXPECT_EQ(collider.m_NodeTests, 1);
        EXPECT_EQ(collider.m_PrimTests, 0);

        EXPECT_EQ(CollideAABBMesh(EVERYTHING, &mesh, ids, 1000), 800);
        EXPECT_EQ(collider.m_PrimTests, kind.leafLists ? 800 : 0);
        EXPECT_EQ(std::set<int32_t>(ids, ids + 800).size(), 800u);

        EXPECT_EQ(CollideAABBMesh(EVERYTHING, &mesh, ids, 1), 1);
    }
}

TEST(AABBCollider, MeshesWithoutATree)
{
    AABBCollider& collider = Colliders::GetAABBCollider();
    const TriangleSoup one = TestMeshes::UnitTriangles(1);
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, one, MESH_KINDS[1]));
    int32_t ids[8] = {-1, -1};
    EXPECT_EQ(CollideAABBMesh(EVERYTHING, &mesh, ids, 8), 1);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(collider.m_NodeTests, 0);
    EXPECT_EQ(collider.m_PrimTests, 1);

    // A single list: triangles in index order, up to the capacity.
    const TriangleSoup soup = TestMeshes::Soup(10, 3.0f, 1.0f, 5);
    ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[3]));
    ASSERT_EQ(mesh.m_Flags, MESH_NO_TREE | MESH_LEAF_LISTS);
    EXPECT_EQ(CollideAABBMesh(EVERYTHING, &mesh, ids, 3), 3);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    EXPECT_EQ(collider.m_PrimTests, 3);
}

TEST(AABBCollider, SkippingPrimitiveTestsReportsReachedLeaves)
{
    const TriangleSoup grid = Grid();
    AABBCollider& collider = Colliders::GetAABBCollider();
    for (int k : {0, 1}) {
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[k]));
        collider.m_Indices = mesh.m_Indices;
        collider.m_Verts = mesh.m_Verts;
        collider.m_Flags |= COLLIDER_SKIP_PRIM_TESTS;
        int32_t ids[1000];
        const BoundingBox box{{2.2f, -1, 2.2f}, {2.4f, 1, 2.4f}};
        const int32_t loose = collider.Collide(box, &mesh, ids, 1000);
        EXPECT_EQ(collider.m_PrimTests, 0);
        collider.m_Flags &= ~COLLIDER_SKIP_PRIM_TESTS;
        const int32_t exact = collider.Collide(box, &mesh, ids, 1000);
        EXPECT_GE(loose, exact);
        EXPECT_GT(exact, 0);
        // The entry point always tests.
        EXPECT_EQ(CollideAABBMesh(box, &mesh, ids, 1000), exact);
    }
}

TEST(AABBCollider, TouchingCountsAndThePlaneTestIsOneSided)
{
    // Boxes that touch a triangle's box exactly still overlap it.
    TriangleSoup two;
    two.verts = {0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 6, 0, 0, 5, 0, 1};
    two.indices = {0, 2, 1, 3, 5, 4};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, two, MESH_KINDS[0]));
    int32_t ids[4];
    const BoundingBox touching{{1, -1, -1}, {2, 1, 1}};
    EXPECT_EQ(CollideAABBMesh(touching, &mesh, ids, 4), 1);
    EXPECT_EQ(ids[0], 0);

    // The plane x + y + z = 3 with its normal towards +(1, 1, 1): a box wholly
    // on the normal's side is not rejected by the plane, one on the other
    // side is.
    const Vec3 a{3, 0, 0};
    const Vec3 b{0, 3, 0};
    const Vec3 c{0, 0, 3};
    EXPECT_TRUE(TriangleBoxOverlap(a, b, c, Vec3{1.4f, 1.4f, 1.4f}, Vec3{0.2f, 0.2f, 0.2f}));
    EXPECT_FALSE(TriangleBoxOverlap(a, b, c, Vec3{0.6f, 0.6f, 0.6f}, Vec3{0.2f, 0.2f, 0.2f}));
    // Reversed winding turns the sides round.
    EXPECT_FALSE(TriangleBoxOverlap(a, c, b, Vec3{1.4f, 1.4f, 1.4f}, Vec3{0.2f, 0.2f, 0.2f}));
    EXPECT_TRUE(TriangleBoxOverlap(a, c, b, Vec3{0.6f, 0.6f, 0.6f}, Vec3{0.2f, 0.2f, 0.2f}));
    EXPECT_TRUE(TriangleBoxOverlap(a, b, c, Vec3{1, 1, 1}, Vec3{0.2f, 0.2f, 0.2f}));
    EXPECT_FALSE(TriangleBoxOverlap(a, b, c, Vec3{5, 5, -5}, Vec3{0.2f, 0.2f, 0.2f}));
}

TEST(AABBCollider, WorldMatrixWithOrWithoutStoredInverse)
{
    const TriangleSoup grid = Grid();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[1]));
    Matrix world;
    world.SetRotationY(0.7f);
    world.m[12] = 3.0f;
    world.m[13] = -2.0f;
    world.m[14] = 5.0f;
    Matrix inverse;
    world.GetInverseRigid(inverse);
    const BoundingBox box{{4, -3, 6}, {7, 0, 9}};
    int32_t a[1000];
    int32_t b[1000];
    mesh.m_World = &world;
    const int32_t na = CollideAABBMesh(box, &mesh, a, 1000);
    mesh.m_InverseWorld = &inverse;
    const int32_t nb = CollideAABBMesh(box, &mesh, b, 1000);
    ASSERT_GT(na, 0);
    EXPECT_EQ(std::set<int32_t>(a, a + na), std::set<int32_t>(b, b + nb));
    // A translation moves the box exactly.
    Matrix shift;
    shift.SetTranslationXYZ(10, 0, 10);
    mesh.m_World = &shift;
    mesh.m_InverseWorld = nullptr;
    const BoundingBox moved{{12, -1, 12}, {13, 1, 13}};
    const int32_t nc = CollideAABBMesh(moved, &mesh, a, 1000);
    mesh.m_World = nullptr;
    const BoundingBox local{{2, -1, 2}, {3, 1, 3}};
    const int32_t nd = CollideAABBMesh(local, &mesh, b, 1000);
    EXPECT_EQ(std::set<int32_t>(a, a + nc), std::set<int32_t>(b, b + nd));
}

TEST(AABBCollider, TreeWithoutNodesTouchesNothing)
{
    // Two triangles whose stored tree has no nodes.
    std::vector<uint8_t> record(32, 0);
    record[0] = 0x60;
    const uint8_t rest[] = {
        3, 0, 0, 0,                                                    // 3 vertices
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // 0 0 0
        0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0,                      // 1 0 0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,                      // 0 0 1
        2, 0, 0, 0, 0, 0, 2, 0, 1, 0, 1, 0, 2, 0, 0, 0,                // 2 triangles
        'C', 'T', 'R', 'E', 4, 0, 0, 0, 0, 0, 0, 0,                    // empty tree
    };
    record.insert(record.end(), rest, rest + sizeof(rest));
    CollisionMesh mesh;
    ASSERT_TRUE(mesh.Load(record.data(), static_cast<uint32_t>(record.size())));
    int32_t ids[4];
    EXPECT_EQ(CollideAABBMesh(EVERYTHING, &mesh, ids, 4), 0);
    float s = 1.0f;
    EXPECT_EQ(CollideSphereMesh(Vec3{0, 0, 0}, &mesh, s, ids, 4), 0);
    const Vec3 h{1, 1, 1};
    EXPECT_EQ(CollideOBBMesh(&h, nullptr, &mesh, ids, 4), 0);
    RayHit hit;
    EXPECT_EQ(RayCastMesh(Vec3{0.2f, 1, 0.2f}, Vec3{0, -1, 0}, RAY_INFINITE, &mesh, &hit, 1), 0);
    EXPECT_EQ(CollideLSSMesh(Segment{{0, 0, 0}, {1, 0, 0}}, nullptr, 1.0f, &mesh, ids, 4), 0);
}

// ---------------------------------------------------------------------------
// Oriented box

TEST(OBBCollider, MatricesAndShortcuts)
{
    const TriangleSoup grid = TestMeshes::NoisyGrid(150, 20, 1.0f, 0.2f, 78);
    OBBCollider& collider = Colliders::GetOBBCollider();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[1]));
    const Vec3 h{1.5f, 1.0f, 2.0f};
    Matrix identity;
    identity.SetIdentity();
    std::vector<int32_t> a(6000);
    std::vector<int32_t> b(6000);

    // Null placement = identity.
    Matrix at;
    at.SetTranslationXYZ(-3, 0, -3);
    mesh.m_World = &at;
    int32_t na = CollideOBBMesh(&h, nullptr, &mesh, a.data(), 6000);
    int32_t nb = CollideOBBMesh(&h, &identity, &mesh, b.data(), 6000);
    EXPECT_GT(na, 0);
    EXPECT_EQ(std::set<int32_t>(a.begin(), a.begin() + na), std::set<int32_t>(b.begin(), b.begin() + nb));

    // A stored inverse is used as it is, even when it does not invert the
    // world matrix: here the nodes see the box 100 along x while the
    // triangles are tested near the origin, so nothing is found.
    Matrix odd;
    odd.SetTranslationXYZ(100, 0, 5);
    mesh.m_World = &identity;
    mesh.m_InverseWorld = &odd;
    Matrix inside;
    inside.SetTranslationXYZ(5, 0, 5);
    EXPECT_EQ(CollideOBBMesh(&h, &inside, &mesh, a.data(), 6000), 0);
    mesh.m_InverseWorld = nullptr;
    EXPECT_GT(CollideOBBMesh(&h, &inside, &mesh, a.data(), 6000), 0);
    mesh.m_World = nullptr;
    Matrix there;
    there.SetTranslationXYZ(100, 0, 5);
    nb = CollideOBBMesh(&h, &there, &mesh, b.data(), 6000);
    EXPECT_GT(nb, 0);

    // A box holding the whole mesh: no triangle test on a plain tree, every
    // triangle tested on a list mesh.
    const Vec3 huge{500, 500, 500};
    EXPECT_EQ(CollideOBBMesh(&huge, nullptr, &mesh, a.data(), 6000), 6000);
    EXPECT_EQ(collider.m_PrimTests, 0);
    CollisionMesh lists;
    ASSERT_TRUE(BuildMesh(lists, grid, MESH_KINDS[3]));
    EXPECT_EQ(CollideOBBMesh(&huge, nullptr, &lists, a.data(), 6000), 6000);
    EXPECT_EQ(collider.m_PrimTests, 6000);

    // Capacity 1: the first triangle of the positive-first descent.
    EXPECT_EQ(CollideOBBMesh(&h, &there, &mesh, a.data(), 1), 1);
    EXPECT_EQ(a[0], b[0]);

    // Meshes without a tree are answered without node tests.
    const TriangleSoup small = TestMeshes::Soup(12, 3.0f, 1.0f, 9);
    ASSERT_TRUE(BuildMesh(lists, small, MESH_KINDS[3]));
    EXPECT_EQ(CollideOBBMesh(&huge, nullptr, &lists, a.data(), 6000), 12);
    EXPECT_EQ(collider.m_NodeTests, 0);
}

// ---------------------------------------------------------------------------
// Sphere

TEST(SphereCollider, BoundariesAndCapacity)
{
    // One triangle in the plane y = 0.
    TriangleSoup one;
    one.verts = {0, 0, 0, 0, 0, 4, 4, 0, 0};
    one.indices = {0, 1, 2};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, one, MESH_KINDS[1]));
    int32_t ids[16];
    // A vertex exactly on the sphere: touching.
    EXPECT_EQ(CollideSphereMesh(Vec3{-2, 0, 0}, &mesh, 2.0f, ids, 16), 1);
    // The interior exactly at the radius: not touching.
    EXPECT_EQ(CollideSphereMesh(Vec3{1, 2, 1}, &mesh, 2.0f, ids, 16), 0);
    EXPECT_EQ(CollideSphereMesh(Vec3{1, 2, 1}, &mesh, 2.001f, ids, 16), 1);

    // Ten triangles inside the sphere, capacity 3.
    const TriangleSoup soup = TestMeshes::Soup(40, 40.0f, 0.5f, 13);
    CollisionMesh many;
    ASSERT_TRUE(BuildMesh(many, soup, MESH_KINDS[1]));
    EXPECT_EQ(CollideSphereMesh(Vec3{20, 20, 20}, &many, 100.0f, ids, 3), 3);
    // A node wholly inside adds its triangles without tests.
    std::vector<int32_t> all(64);
    EXPECT_EQ(CollideSphereMesh(Vec3{20, 20, 20}, &many, 100.0f, all.data(), 64), 40);
    EXPECT_EQ(Colliders::GetSphereCollider().m_PrimTests, 0);
}

// A sliver whose nearest point to the centre lies on an edge, far from its
// corners: touched when that edge is within the radius.
TEST(SphereCollider, SliverTouchedAlongItsEdge)
{
    TriangleSoup sliver;
    sliver.verts = {-3, 1, 4, 0, 1, -2, -1.501f, 1, 1};
    sliver.indices = {0, 1, 2};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, sliver, MESH_KINDS[1]));
    int32_t ids[4];
    // 0.5 below the point (-2, 1, 2) of the edge from (-3, 1, 4) to (0, 1, -2).
    EXPECT_EQ(CollideSphereMesh(Vec3{-2, 0.5f, 2}, &mesh, 0.6f, ids, 4), 1);
    EXPECT_EQ(CollideSphereMesh(Vec3{-2, 0.5f, 2}, &mesh, 0.4f, ids, 4), 0);
}

// ---------------------------------------------------------------------------
// Capsule

TEST(LSSCollider, BoundariesAndMatrices)
{
    TriangleSoup one;
    one.verts = {-5, 0, -5, -5, 0, 5, 5, 0, -5};
    one.indices = {0, 1, 2};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, one, MESH_KINDS[1]));
    int32_t ids[4];
    const Segment above{{-1, 1, -1}, {1, 1, -1}};
    EXPECT_EQ(CollideLSSMesh(above, nullptr, 1.0f, &mesh, ids, 4), 0);
    EXPECT_EQ(CollideLSSMesh(above, nullptr, 1.0001f, &mesh, ids, 4), 1);
    // A point segment acts as a sphere.
    const Segment point{{-1, 0.5f, -1}, {-1, 0.5f, -1}};
    EXPECT_EQ(CollideLSSMesh(point, nullptr, 0.6f, &mesh, ids, 4), 1);
    EXPECT_EQ(CollideLSSMesh(point, nullptr, 0.4f, &mesh, ids, 4), 0);

    // The capsule matrix first moves the segment into the world, then the
    // mesh's inverse into mesh space.
    const TriangleSoup grid = Grid();
    CollisionMesh placed;
    ASSERT_TRUE(BuildMesh(placed, grid, MESH_KINDS[0]));
    Matrix meshWorld;
    meshWorld.SetTranslationXYZ(0, 10, 0);
    Matrix capsuleWorld;
    capsuleWorld.SetTranslationXYZ(5, 10, 5);
    placed.m_World = &meshWorld;
    std::vector<int32_t> a(1000);
    std::vector<int32_t> b(1000);
    const Segment local{{0, 0, 0}, {3, 0, 2}};
    const int32_t na = CollideLSSMesh(local, &capsuleWorld, 0.5f, &placed, a.data(), 1000);
    placed.m_World = nullptr;
    const Segment moved{{5, 0, 5}, {8, 0, 7}};
    const int32_t nb = CollideLSSMesh(moved, nullptr, 0.5f, &placed, b.data(), 1000);
    EXPECT_GT(na, 0);
    EXPECT_EQ(std::set<int32_t>(a.begin(), a.begin() + na), std::set<int32_t>(b.begin(), b.begin() + nb));
    EXPECT_EQ(CollideLSSMesh(moved, nullptr, 0.5f, &placed, a.data(), 1), 1);
    EXPECT_EQ(a[0], b[0]);
}

// ---------------------------------------------------------------------------
// Rays

// Two triangles facing +y at heights 0 and 2, one facing down at 4.
CollisionMesh& Stack(bool lists = false)
{
    static TriangleSoup soup = [] {
        TriangleSoup m;
        m.verts = {-1, 0, -1, -1, 0, 3, 3, 0, -1, -1, 2, -1, -1, 2, 3, 3, 2, -1, -1, 4, -1, -1, 4, 3, 3, 4, -1};
        m.indices = {0, 1, 2, 3, 4, 5, 6, 8, 7};
        return m;
    }();
    static CollisionMesh plain;
    static CollisionMesh list;
    static bool built = false;
    if (!built) {
        built = BuildMesh(plain, soup, MESH_KINDS[1]) && BuildMesh(list, soup, MESH_KINDS[2]);
    }
    return lists ? list : plain;
}

TEST(RayCollider, DistancesAndRayKinds)
{
    CollisionMesh& mesh = Stack();
    const Vec3 down{0, -1, 0};
    RayHit hits[4];
    // Ending exactly on a triangle misses it; starting on one hits it.
    EXPECT_EQ(RayCastMesh(Vec3{0, 3, 0}, down, 1.0f, &mesh, hits, 4), 0);
    EXPECT_EQ(RayCastMesh(Vec3{0, 3, 0}, down, 1.0001f, &mesh, hits, 4), 1);
    ASSERT_EQ(RayCastMesh(Vec3{0, 2, 0}, down, 0.5f, &mesh, hits, 4), 1);
    EXPECT_EQ(hits[0].m_Distance, 0.0f);
    EXPECT_EQ(hits[0].m_FaceId, 1);

    // FLT_MAX and infinity are unbounded rays; any other value is a segment.
    for (float unbounded : {RAY_INFINITE, std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(RayCastMesh(Vec3{0, 3, 0}, down, unbounded, &mesh, hits, 4), 2);
        ASSERT_TRUE(RayTestMesh(Vec3{0, 3, 0}, down, unbounded, &mesh, hits));
        EXPECT_EQ(hits[0].m_FaceId, 1);
        EXPECT_EQ(hits[0].m_Distance, 1.0f);
    }
    EXPECT_EQ(RayCastMesh(Vec3{0, 3, 0}, down, 2.5f, &mesh, hits, 4), 1);

    // A back face is culled; the downward-facing triangle is hit from above
    // only with culling off.
    EXPECT_EQ(RayCastMesh(Vec3{0, 5, 0}, down, RAY_INFINITE, &mesh, hits, 4), 2);
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_Culling = false;
    collider.m_ClosestHit = false;
    collider.m_MaxDist = RAY_INFINITE;
    EXPECT_EQ(collider.Collide(Vec3{0, 5, 0}, down, &mesh, hits, 4), 3);
    // A ray in a triangle's plane misses it.
    EXPECT_EQ(collider.Collide(Vec3{-5, 2, 0}, Vec3{1, 0, 0}, &mesh, hits, 4), 0);
    collider.m_Culling = true;
    // Distances come out in multiples of the direction's length.
    ASSERT_TRUE(RayTestMesh(Vec3{0, 3, 0}, Vec3{0, -2, 0}, RAY_INFINITE, &mesh, hits));
    EXPECT_EQ(hits[0].m_Distance, 0.5f);
}

TEST(RayCollider, FirstHitAgainstNearestHit)
{
    CollisionMesh& mesh = Stack();
    RayHit hit;
    const Vec3 origin{0, 3, 0};
    const Vec3 down{0, -1, 0};
    ASSERT_EQ(RayCastMesh(origin, down, RAY_INFINITE, &mesh, &hit, 1), 1);
    const int32_t first = hit.m_FaceId;
    ASSERT_TRUE(RayTestMesh(origin, down, RAY_INFINITE, &mesh, &hit));
    EXPECT_EQ(hit.m_FaceId, 1);
    EXPECT_TRUE(first == 0 || first == 1);
}

struct FilterLog {
    int calls = 0;
    bool keep = true;
};

bool CountingFilter(const CollisionMesh*, const RayHit*, void* user)
{
    auto* log = static_cast<FilterLog*>(user);
    ++log->calls;
    return log->keep;
}

TEST(RayCollider, FilterServesOneQuery)
{
    CollisionMesh& mesh = Stack();
    RayHit hits[4];
    const Vec3 origin{0, 3, 0};
    const Vec3 down{0, -1, 0};
    FilterLog log;
    SetRayHitFilter(CountingFilter, &log);
    EXPECT_EQ(RayCastMesh(origin, down, RAY_INFINITE, &mesh, hits, 4), 2);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(RayCastMesh(origin, down, RAY_INFINITE, &mesh, hits, 4), 2);
    EXPECT_EQ(log.calls, 2);

    // A filter refusing everything: nothing in either mode, and it is cleared.
    log.keep = false;
    SetRayHitFilter(CountingFilter, &log);
    EXPECT_FALSE(RayTestMesh(origin, down, RAY_INFINITE, &mesh, hits));
    EXPECT_EQ(log.calls, 4);
    SetRayHitFilter(CountingFilter, &log);
    EXPECT_EQ(RayCastMesh(origin, down, RAY_INFINITE, &mesh, hits, 4), 0);
    EXPECT_TRUE(RayTestMesh(origin, down, RAY_INFINITE, &mesh, hits));
    EXPECT_EQ(log.calls, 6);
}

TEST(RayCollider, MeshesWithoutATreeAndListMeshes)
{
    // A one-triangle mesh: triangle 0 is tested even when masked, without
    // the filter.
    TriangleSoup one;
    one.verts = {-1, 0, -1, -1, 0, 3, 3, 0, -1};
    one.indices = {0, 1, 2};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, one, MESH_KINDS[1]));
    const uint8_t masked = 0;
    mesh.m_RayMask = &masked;
    FilterLog log;
    log.keep = false;
    SetRayHitFilter(CountingFilter, &log);
    RayHit hit;
    EXPECT_EQ(RayCastMesh(Vec3{0, 1, 0}, Vec3{0, -1, 0}, RAY_INFINITE, &mesh, &hit, 1), 1);
    EXPECT_EQ(hit.m_FaceId, 0);
    EXPECT_EQ(log.calls, 0);

    // List meshes answer rays.
    RayHit hits[4];
    EXPECT_EQ(RayCastMesh(Vec3{0, 3, 0}, Vec3{0, -1, 0}, RAY_INFINITE, &Stack(true), hits, 4), 2);
    ASSERT_TRUE(RayTestMesh(Vec3{0, 3, 0}, Vec3{0, -1, 0}, RAY_INFINITE, &Stack(true), hits));
    EXPECT_EQ(hits[0].m_FaceId, 1);
}

TEST(RayCollider, HitPointFromBarycentrics)
{
    SeedRandom(17);
    const TriangleSoup grid = Grid();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[0]));
    for (int q = 0; q < 20; ++q) {
        const Vec3 origin{TestMeshes::RandomRange(1, 19), 3.0f, TestMeshes::RandomRange(1, 19)};
        RayHit hit;
        ASSERT_TRUE(RayTestMesh(origin, Vec3{0, -1, 0}, RAY_INFINITE, &mesh, &hit));
        const float w = 1.0f - hit.m_U - hit.m_V;
        const float* v0 = grid.TriVertex(hit.m_FaceId, 0);
        const float* v1 = grid.TriVertex(hit.m_FaceId, 1);
        const float* v2 = grid.TriVertex(hit.m_FaceId, 2);
        EXPECT_NEAR(w * v0[0] + hit.m_U * v1[0] + hit.m_V * v2[0], origin.x, 1e-4f);
        EXPECT_NEAR(w * v0[2] + hit.m_U * v1[2] + hit.m_V * v2[2], origin.z, 1e-4f);
        EXPECT_NEAR(w * v0[1] + hit.m_U * v1[1] + hit.m_V * v2[1], origin.y - hit.m_Distance, 1e-4f);
    }
}

}  // namespace
}  // namespace Vask
