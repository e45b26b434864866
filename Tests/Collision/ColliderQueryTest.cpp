// The tree colliders against brute-force passes that run each collider's own
// primitive test on every triangle: on a large noisy grid, a sphere and a
// soup with degenerate triangles, each built as the four tree kinds.

#include "Collision/Collider.h"
#include "Collision/LSSCollider.h"
#include "Collision/OBBCollider.h"
#include "Collision/RayCollider.h"
#include "Collision/SphereCollider.h"
#include "CollisionTestSupport.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

namespace Vask {
namespace {

using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::RandomRange;
using TestMeshes::TriangleSoup;

// The soup is declared before the meshes, so on destruction the meshes go first and never outlive
// the vertex and index arrays they point at. The bounds lo and hi are those of the unplaced soup,
// in mesh space.
struct Scene {
    const char* name;
    TriangleSoup soup;
    Vec3 lo;
    Vec3 hi;
    // Index k holds the mesh built with MESH_KINDS[k], and the tests rely on the two arrays
    // keeping the same order.
    std::unique_ptr<CollisionMesh> meshes[4];
};

// Tests pick scenes by position as well as by loop: index 0 must stay the grid and index 2 the
// large soup. A new scene therefore belongs at the end.
std::vector<std::unique_ptr<Scene>> MakeScenes()
{
    std::vector<std::unique_ptr<Scene>> scenes;
    const auto add = [&scenes](const char* name, TriangleSoup soup) {
        auto scene = std::make_unique<Scene>();
        scene->name = name;
        // The soup moves into the scene before any mesh is built, so that the meshes point at
        // arrays the scene itself keeps alive.
        scene->soup = std::move(soup);
        // The bounds start inside out, lo far above and hi far below any vertex, so the first
        // vertex sets both. A first vertex with x = 4 gives lo.x = hi.x = 4, and later ones only
        // widen the range.
        scene->lo = Vec3{1e9f, 1e9f, 1e9f};
        scene->hi = Vec3{-1e9f, -1e9f, -1e9f};
        for (int i = 0; i < scene->soup.NbVerts(); ++i) {
            const float* v = scene->soup.Vertex(i);
            scene->lo = Vec3{std::min(scene->lo.x, v[0]), std::min(scene->lo.y, v[1]), std::min(scene->lo.z, v[2])};
            scene->hi = Vec3{std::max(scene->hi.x, v[0]), std::max(scene->hi.y, v[1]), std::max(scene->hi.z, v[2])};
        }
        for (int k = 0; k < 4; ++k) {
            scene->meshes[k] = std::make_unique<CollisionMesh>();
            EXPECT_TRUE(BuildMesh(*scene->meshes[k], scene->soup, MESH_KINDS[k]));
        }
        scenes.push_back(std::move(scene));
    };
    // The ray mask test draws its origins from x 0 to 150 and z 0 to 100 to match this grid, so a
    // change of size here has to be carried over there.
    add("grid", TestMeshes::NoisyGrid(150, 100, 1.0f, 0.5f, 101));
    add("sphere", TestMeshes::Sphere(30, 40, 10.0f, 20.0f, 5.0f, -3.0f));
    add("soup", TestMeshes::Soup(4000, 60.0f, 2.5f, 102));
    // A mesh small enough to be one list without a tree.
    add("small soup", TestMeshes::Soup(12, 6.0f, 2.0f, 103));
    return scenes;
}

// The scenes are built once, on the first call, and then shared by the tests that follow. Whatever
// a test hangs on a mesh (matrices, a ray mask) stays there until it is taken off, so each test
// has to put the pointers back to null.
const std::vector<std::unique_ptr<Scene>>& Scenes()
{
    static const std::vector<std::unique_ptr<Scene>> scenes = MakeScenes();
    return scenes;
}

// A margin of 0 keeps the point inside the scene's bounds. A positive one also gives points a
// little outside, where queries touch few triangles or none. The result is in mesh space and needs
// ToWorld before it is used with a placed mesh.
Vec3 RandomPoint(const Scene& s, float margin)
{
    return Vec3{RandomRange(s.lo.x - margin, s.hi.x + margin), RandomRange(s.lo.y - margin, s.hi.y + margin),
                RandomRange(s.lo.z - margin, s.hi.z + margin)};
}

// Draws points in a cube until one falls inside the unit ball, then scales it to length 1.
// Dropping the cube's corners keeps the directions even, and dropping lengths up to 0.1 avoids
// dividing by almost nothing. For example (0.3, 0, 0.4) has length 0.5 and becomes (0.6, 0, 0.8).
Vec3 RandomUnit()
{
    for (;;) {
        Vec3 v{RandomRange(-1, 1), RandomRange(-1, 1), RandomRange(-1, 1)};
        const float l = v.Length();
        if (l > 0.1f && l <= 1.0f) {
            return v.MulScalar(1.0f / l);
        }
    }
}

// Rotates by up to nearly a full turn about a random axis and puts the translation in elements 12
// to 14. There is no scale, which is what lets RandomPlacement use GetInverseRigid on the result.
Matrix RandomRigid(const Vec3& translation)
{
    Matrix m;
    m.SetRotationAxis(RandomUnit(), RandomRange(0.0f, 6.28f));
    m.m[12] = translation.x;
    m.m[13] = translation.y;
    m.m[14] = translation.z;
    return m;
}

// The mesh placements a query is run under: none, a rigid matrix whose
// inverse the collider computes, and the same matrix with a stored inverse.
struct Placement {
    Matrix world;
    Matrix inverse;
    int mode;  // 0 none, 1 world only, 2 world and inverse

    // The mesh receives pointers into this placement, not copies. The placement must stay alive
    // and in place while the mesh is queried, and the pointers must be cleared before the mesh is
    // used after it has gone.
    void Apply(CollisionMesh& mesh) const
    {
        mesh.m_World = mode > 0 ? &world : nullptr;
        mesh.m_InverseWorld = mode > 1 ? &inverse : nullptr;
    }
};

// Both matrices are filled whatever the mode; the mode only decides which of them Apply hands over
// and whether ToWorld uses one. Code that changes the world matrix afterwards must work out the
// inverse again, as the scaled mesh test does.
Placement RandomPlacement(int mode)
{
    Placement p;
    p.mode = mode;
    p.world = RandomRigid(Vec3{RandomRange(-5, 5), RandomRange(-5, 5), RandomRange(-5, 5)});
    p.world.GetInverseRigid(p.inverse);
    return p;
}

// A world point that lands on the given mesh-space point under the placement.
Vec3 ToWorld(const Placement& p, const Vec3& local)
{
    // Under mode 0 the mesh gets no matrix, although the placement still holds a random one, so
    // the point must pass through unchanged.
    return p.mode == 0 ? local : p.world.TransformPoint(local);
}

// Runs query(scene, mesh, placement, q) for q below count on every scene's
// mesh of each kind, the mesh placed anew for each query, and leaves the meshes
// unplaced.
template <class Query>
void ForEachPlacedQuery(int count, const Query& query)
{
    for (const auto& scene : Scenes()) {
        for (int k = 0; k < 4; ++k) {
            CollisionMesh& mesh = *scene->meshes[k];
            SCOPED_TRACE(std::string(scene->name) + ", " + MESH_KINDS[k].name);
            for (int q = 0; q < count; ++q) {
                // The mode cycles with q: 0 is unplaced, 1 has the world matrix only, 2 has both,
                // 3 is unplaced again. A test that makes a special case of one q thereby also
                // fixes the mode it runs under.
                const Placement placement = RandomPlacement(q % 3);
                placement.Apply(mesh);
                query(*scene, mesh, placement, q);
            }
            // The last placement died with its loop iteration while the mesh still points at it.
            // Clearing both pointers also hands the shared mesh on unplaced.
            mesh.m_World = nullptr;
            mesh.m_InverseWorld = nullptr;
        }
    }
}

// Checks a query result against the full set: everything when the capacity
// allows, else a capacity's worth of distinct members; nothing written past
// the count.
void CheckIds(const std::vector<int32_t>& buffer, int32_t count, int32_t capacity, const std::set<int32_t>& all)
{
    // With 40 triangles touched, a capacity of 45 must give 40 ids and a capacity of 3 must give
    // 3. The check on the count is an assertion because the count is used just below to step
    // through the buffer.
    const int32_t expected = std::min<int32_t>(capacity, static_cast<int32_t>(all.size()));
    ASSERT_EQ(count, expected);
    std::set<int32_t> got(buffer.begin(), buffer.begin() + count);
    EXPECT_EQ(static_cast<int32_t>(got.size()), count) << "an id was reported twice";
    // This also covers a capacity that exactly equals the number touched, where the answer has to
    // be complete. With a smaller capacity any choice of touched triangles is accepted, since
    // which ones come first depends on the tree.
    if (count == static_cast<int32_t>(all.size())) {
        EXPECT_EQ(got, all);
    } else {
        for (int32_t id : got) {
            EXPECT_TRUE(all.count(id)) << "id " << id << " is not touched";
        }
    }
    // Triangle ids start at 0, so -7 can't be a reported id, and any slot that no longer holds it
    // has been written to.
    for (size_t i = count; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], -7) << "written past the count";
    }
}

// Runs query (ids, capacity) -> count at a large capacity, a small one and 0.
template <class Query>
void CheckCapacities(const Query& query, const std::set<int32_t>& all)
{
    // The first capacity leaves room for five ids too many, so a triangle reported wrongly raises
    // the count instead of being cut off. The others end the query early, and 0 must give no ids
    // at all.
    for (int32_t capacity : {static_cast<int32_t>(all.size()) + 5, 3, 1, 0}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        // The buffer is eight entries longer than the capacity the query is told about, so a write
        // just past the capacity lands in memory that CheckIds looks at.
        std::vector<int32_t> buffer(capacity + 8, -7);
        const int32_t count = query(buffer.data(), capacity);
        CheckIds(buffer, count, capacity, all);
    }
}

// Every triangle of the mesh that the reference collider's own primitive test
// accepts, the reference set up for the query.
template <class Reference>
std::set<int32_t> AcceptedTriangles(Reference& reference, const CollisionMesh& mesh)
{
    // The reference shares its primitive test with the collider being checked, so a comparison
    // with this set shows whether the tree walk loses or invents triangles. It can't show whether
    // the primitive test itself is right. The ids come from a plain count over the mesh's
    // triangles, with no use of the tree.
    std::set<int32_t> all;
    for (int32_t t = 0; t < mesh.m_NbTris; ++t) {
        if (reference.TriangleOverlap(static_cast<uint32_t>(t))) {
            all.insert(t);
        }
    }
    return all;
}

// The tests give single values of q from 0 to 4 a special size, length or matrix, so the count
// must stay above 4 for all of these cases to run.
constexpr int QUERIES = 10;

TEST(ColliderQuery, AABBMatchesBruteForce)
{
    SeedRandom(1);
    // The box query is tested on unplaced meshes only, so this test has its own loop and fills in
    // the reference's centre and extents directly, without a BeginQuery.
    AABBCollider reference;
    for (const auto& scene : Scenes()) {
        for (int k = 0; k < 4; ++k) {
            CollisionMesh& mesh = *scene->meshes[k];
            mesh.m_World = nullptr;
            mesh.m_InverseWorld = nullptr;
            SCOPED_TRACE(std::string(scene->name) + ", " + MESH_KINDS[k].name);
            for (int q = 0; q < QUERIES; ++q) {
                const Vec3 c = RandomPoint(*scene, 2.0f);
                // The first query may have extents of up to 1000, so that boxes far larger than
                // the scene occur too. In the other queries size is at least 0.05, the lower end
                // of the ranges drawn from it on the next line.
                const float size = q == 0 ? 1000.0f : RandomRange(0.05f, 6.0f);
                const Vec3 h{RandomRange(0.05f, size), RandomRange(0.05f, size), RandomRange(0.05f, size)};
                const BoundingBox box{{c.x - h.x, c.y - h.y, c.z - h.z}, {c.x + h.x, c.y + h.y, c.z + h.z}};
                reference.m_Indices = mesh.m_Indices;
                reference.m_Verts = mesh.m_Verts;
                reference.m_Center = c;
                reference.m_Extents = h;
                const std::set<int32_t> all = AcceptedTriangles(reference, mesh);
                CheckCapacities([&](int32_t* ids, int32_t cap) { return CollideAABBMesh(box, &mesh, ids, cap); },
                                all);
            }
        }
    }
}

TEST(ColliderQuery, SphereMatchesBruteForce)
{
    SeedRandom(2);
    SphereCollider reference;
    ForEachPlacedQuery(QUERIES, [&](const Scene& scene, CollisionMesh& mesh, const Placement& placement, int q) {
        const Vec3 center = ToWorld(placement, RandomPoint(scene, 2.0f));
        // The query with q = 1 is a huge sphere, and since q = 1 means mode 1, it runs on a mesh
        // that has a world matrix but no stored inverse.
        const float radius = q == 1 ? 500.0f : RandomRange(0.1f, 7.0f);
        int32_t dummy;
        reference.m_Indices = mesh.m_Indices;
        reference.m_Verts = mesh.m_Verts;
        // BeginQuery brings the world-space sphere to the form TriangleOverlap needs for this
        // mesh, so it must run again for every placement. The one-entry buffer only gives it
        // somewhere to write; what lands there is not used.
        reference.BeginQuery(&mesh, center, radius, &dummy, 1);
        const std::set<int32_t> all = AcceptedTriangles(reference, mesh);
        CheckCapacities(
            [&](int32_t* ids, int32_t cap) { return CollideSphereMesh(center, &mesh, radius, ids, cap); }, all);
    });
}

TEST(ColliderQuery, OBBMatchesBruteForce)
{
    SeedRandom(3);
    OBBCollider reference;
    ForEachPlacedQuery(QUERIES, [&](const Scene& scene, CollisionMesh& mesh, const Placement& placement, int q) {
        const Matrix box = RandomRigid(ToWorld(placement, RandomPoint(scene, 2.0f)));
        const float size = q == 2 ? 500.0f : RandomRange(0.1f, 5.0f);
        const Vec3 h{RandomRange(0.05f, size), RandomRange(0.05f, size), RandomRange(0.05f, size)};
        // With q = 3 the box has no matrix, and as q = 3 is also mode 0, neither has the mesh.
        // Reference and collider get the same null pointer.
        const Matrix* boxWorld = q == 3 ? nullptr : &box;
        int32_t dummy;
        reference.m_Indices = mesh.m_Indices;
        reference.m_Verts = mesh.m_Verts;
        // Without a tree BeginQuery answers by itself; the matrices are set up
        // before that.
        reference.BeginQuery(&mesh, h, boxWorld, &dummy, 1);
        const std::set<int32_t> all = AcceptedTriangles(reference, mesh);
        CheckCapacities(
            [&](int32_t* ids, int32_t cap) { return CollideOBBMesh(&h, boxWorld, &mesh, ids, cap); }, all);
        // Testing the cross axes at every node finds the same set.
        OBBCollider& collider = Colliders::GetOBBCollider();
        // One entry more than expected lets a surplus triangle show up in the set, and leaves the
        // buffer non-empty when nothing is touched.
        std::vector<int32_t> ids(all.size() + 1);
        collider.m_FullBoxTest = true;
        const int32_t count = collider.Collide(h, boxWorld, &mesh, ids.data(), static_cast<int32_t>(ids.size()));
        collider.m_FullBoxTest = false;
        EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.begin() + count), all);
    });
}

TEST(ColliderQuery, CapsuleMatchesBruteForce)
{
    SeedRandom(4);
    LSSCollider reference;
    ForEachPlacedQuery(QUERIES, [&](const Scene& scene, CollisionMesh& mesh, const Placement& placement, int q) {
        const Matrix world = RandomRigid(ToWorld(placement, RandomPoint(scene, 2.0f)));
        // The second argument is exactly 0 for q = 4, a value that random numbers would hardly
        // ever give. The third runs through 0, 1 and 2 in step with the placement mode, so each of
        // its values meets the same mode every time.
        CollisionCapsule capsule(RandomRange(0.1f, 3.0f), q == 4 ? 0.0f : RandomRange(0.0f, 12.0f),
                                 q % 3);
        capsule.m_World = &world;
        const Segment segment = CapsuleShapeSegment(&capsule);
        int32_t dummy;
        // Unlike the sphere and box tests, this one does not give the reference its index and
        // vertex arrays; it relies on BeginQuery to take them from the mesh. The segment comes
        // from the same capsule that the collider is given below.
        reference.BeginQuery(&mesh, segment, capsule.m_Radius, nullptr, &dummy, 1);
        const std::set<int32_t> all = AcceptedTriangles(reference, mesh);
        CheckCapacities(
            [&](int32_t* ids, int32_t cap) { return CollideCapsuleShapeMesh(&capsule, &mesh, ids, cap); },
            all);
    });
}

// ---------------------------------------------------------------------------
// Rays

struct HitKey {
    // Hits are ordered by face, then by distance: (3, 2.0) comes before (3, 2.5), which comes
    // before (4, 1.0). The distances are compared exactly because both sides run the same triangle
    // test on the same ray, so even the last bit should agree.
    int32_t face;
    float distance;
    bool operator<(const HitKey& o) const { return face != o.face ? face < o.face : distance < o.distance; }
    bool operator==(const HitKey& o) const { return face == o.face && distance == o.distance; }
};

// The hits of the collider's own triangle test against the answer in double
// precision for the same ray in mesh space: every hit lies on its triangle,
// and every triangle the ray clearly crosses (well inside, not grazing, on the
// side culling keeps, within the ray's reach) is hit.
void CheckAgainstDouble(const CollisionMesh& mesh, const RayCollider& ray, const std::vector<RayHit>& hits)
{
    using namespace ::CollisionTest;
    const D3 o = ToD(ray.m_Origin);
    const D3 d = ToD(ray.m_Dir);
    // RAY_INFINITE is replaced by a large number so that the comparison with reach below works for
    // it. A floating-point infinity needs no such step, as it stays infinite when multiplied.
    const double reach = ray.m_MaxDist == RAY_INFINITE ? 1e30 : ray.m_MaxDist;
    std::set<int32_t> hitFaces;
    for (const RayHit& hit : hits) {
        Vec3 v[3];
        FetchTriangle(mesh.m_Indices, mesh.m_Verts, static_cast<uint32_t>(hit.m_FaceId), v);
        const D3 p = o + d * hit.m_Distance;
        // Float rounding grows with the size of the coordinates, and so does the tolerance. With
        // the origin 60 and the hit 30 from zero it is 1e-6 * (60 + 30 + 10) = 1e-4, and the 10
        // keeps it from vanishing near zero.
        const double tolerance = 1e-6 * (Len(o) + Len(p) + 10.0);
        EXPECT_LE(std::sqrt(RefPointTriangle(p, ToD(v[0]), ToD(v[1]), ToD(v[2]))), tolerance)
            << "face " << hit.m_FaceId;
        hitFaces.insert(hit.m_FaceId);
    }
    for (int32_t t = 0; t < mesh.m_NbTris; ++t) {
        if (mesh.m_RayMask && !mesh.m_RayMask[t]) {
            continue;
        }
        Vec3 v[3];
        FetchTriangle(mesh.m_Indices, mesh.m_Verts, static_cast<uint32_t>(t), v);
        const D3 n = Cross(ToD(v[1]) - ToD(v[0]), ToD(v[2]) - ToD(v[0]));
        const double longest = std::max({Len(ToD(v[1]) - ToD(v[0])), Len(ToD(v[2]) - ToD(v[1])),
                                         Len(ToD(v[0]) - ToD(v[2]))});
        const RefRayCrossing c = RefRayTriangle(o, d, ToD(v[0]), ToD(v[1]), ToD(v[2]));
        // Each limit leaves out a case in which float and double may rightly disagree. With a
        // longest edge of 2, the cross product must be longer than 4e-4, which drops slivers; with
        // a reach of 40, the crossing must come before 39.9996. Triangles that fail a limit may be
        // hit or not.
        const bool clear = c.crosses && (c.front || !ray.m_Culling) && c.Margin() > 1e-3 && c.t > 1e-3 &&
                           c.t < reach * (1.0 - 1e-5) && Len(n) > 1e-4 * longest * longest &&
                           std::fabs(Dot(d, n)) > 1e-3 * Len(d) * Len(n);
        if (clear) {
            EXPECT_TRUE(hitFaces.count(t)) << "face " << t << " missed";
        }
    }
}

// Every hit of the ray on the mesh by the collider's own triangle test.
std::vector<RayHit> BruteForceHits(const CollisionMesh& mesh, const Vec3& origin, const Vec3& direction,
                                   float maxDist, bool culling)
{
    // Distance limit and culling are set before BeginQuery so that the reference works under the
    // same rules as the shared collider in CheckRayQuery.
    RayCollider reference;
    reference.m_MaxDist = maxDist;
    reference.m_Culling = culling;
    RayHit dummy;
    reference.BeginQuery(origin, direction, &mesh, &dummy, 1);
    std::vector<RayHit> hits;
    for (int32_t t = 0; t < mesh.m_NbTris; ++t) {
        if (mesh.m_RayMask && !mesh.m_RayMask[t]) {
            continue;
        }
        if (reference.TriangleHit(static_cast<uint32_t>(t))) {
            // TriangleHit leaves its result in m_StabbedFace, where the next hit overwrites it, so
            // it is copied at once.
            hits.push_back(reference.m_StabbedFace);
        }
    }
    CheckAgainstDouble(mesh, reference, hits);
    return hits;
}

void CheckRayQuery(const CollisionMesh& mesh, const Vec3& origin, const Vec3& direction, float maxDist,
                   bool culling)
{
    const std::vector<RayHit> expected = BruteForceHits(mesh, origin, direction, maxDist, culling);
    std::set<HitKey> all;
    // The largest finite float, so that any hit replaces it. With no hits it stays, but then the
    // closest-hit query must return 0 and the value is never compared.
    float nearest = 3.4028235e38f;
    for (const RayHit& h : expected) {
        all.insert(HitKey{h.m_FaceId, h.m_Distance});
        nearest = std::min(nearest, h.m_Distance);
    }
    // The settings remain on the shared collider after a query. Distance and culling are set anew
    // on every call of this function, and m_ClosestHit is put back to false at the end.
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_MaxDist = maxDist;
    collider.m_Culling = culling;

    // Every hit.
    collider.m_ClosestHit = false;
    // Four spare entries let surplus hits show in the count. Comparing the count with the vector's
    // size also catches a hit reported twice, which the sets below would merge.
    std::vector<RayHit> hits(expected.size() + 4);
    int32_t count = collider.Collide(origin, direction, &mesh, hits.data(), static_cast<int32_t>(hits.size()));
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    std::set<HitKey> got;
    for (int32_t i = 0; i < count; ++i) {
        got.insert(HitKey{hits[i].m_FaceId, hits[i].m_Distance});
    }
    EXPECT_TRUE(got == all);

    // The first hit found, and no write beyond a capacity of 1 or 0.
    RayHit guard[3] = {{-7, 0, 0, 0}, {-7, 0, 0, 0}, {-7, 0, 0, 0}};
    count = collider.Collide(origin, direction, &mesh, guard, 1);
    ASSERT_EQ(count, expected.empty() ? 0 : 1);
    if (count) {
        EXPECT_TRUE(all.count(HitKey{guard[0].m_FaceId, guard[0].m_Distance}));
    }
    EXPECT_EQ(guard[1].m_FaceId, -7);
    EXPECT_EQ(collider.Collide(origin, direction, &mesh, guard + 2, 0), 0);
    EXPECT_EQ(guard[2].m_FaceId, -7);

    // The closest hit.
    collider.m_ClosestHit = true;
    RayHit closest[2] = {{-7, 0, 0, 0}, {-7, 0, 0, 0}};
    count = collider.Collide(origin, direction, &mesh, closest, 1);
    ASSERT_EQ(count, expected.empty() ? 0 : 1);
    if (count) {
        // Two triangles that share an edge can be hit at the same distance, so only the distance
        // is compared with the nearest. The face may be any one that the brute-force pass found at
        // that distance.
        EXPECT_EQ(closest[0].m_Distance, nearest);
        EXPECT_TRUE(all.count(HitKey{closest[0].m_FaceId, closest[0].m_Distance}));
    }
    EXPECT_EQ(closest[1].m_FaceId, -7);
    collider.m_ClosestHit = false;
}

// A corner of a random triangle, or a point on one of its edges.
Vec3 RandomVertexOrEdgePoint(const CollisionMesh& mesh)
{
    Vec3 v[3];
    FetchTriangle(mesh.m_Indices, mesh.m_Verts, static_cast<uint32_t>(Random() % mesh.m_NbTris), v);
    const int k = Random() % 3;
    const Vec3& a = v[k];
    const Vec3& b = v[(k + 1) % 3];
    // Half of the points get s = 0, which gives the corner exactly, without rounding; the rest lie
    // along the edge from corner k to the next, with corner 2 leading back to corner 0.
    const float s = Random() % 2 ? 0.0f : RandomRange(0.0f, 1.0f);
    return Vec3{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

// Rays at random points, and at the triangles' corners and edges where
// rounding decides between neighbours.
TEST(ColliderQuery, RaysMatchBruteForce)
{
    SeedRandom(5);
    ForEachPlacedQuery(2 * QUERIES, [&](const Scene& scene, CollisionMesh& mesh, const Placement& placement, int q) {
        SCOPED_TRACE("ray " + std::to_string(q));
        const Vec3 target =
            ToWorld(placement, q % 2 ? RandomVertexOrEdgePoint(mesh) : RandomPoint(scene, 1.0f));
        const Vec3 origin = ToWorld(placement, RandomPoint(scene, 10.0f));
        Vec3 direction{target.x - origin.x, target.y - origin.y, target.z - origin.z};
        direction.Normalize();
        // The distance goes with the placement mode: RAY_INFINITE unplaced, a true infinity with
        // the world matrix only, a finite limit with both matrices. Culling is off when q is a
        // multiple of 4, and those rays are aimed at random points, because only odd q aim at
        // corners and edges.
        const float distances[] = {RAY_INFINITE, std::numeric_limits<float>::infinity(),
                                   RandomRange(1.0f, 40.0f)};
        CheckRayQuery(mesh, origin, direction, distances[q % 3], q % 4 != 0);
    });
}

TEST(ColliderQuery, RayMaskTakesTrianglesOut)
{
    SeedRandom(6);
    const Scene& scene = *Scenes()[0];
    // One byte for each triangle, 0 taking it out. The four meshes can share one mask because it
    // is indexed by the triangle's number in the soup, whatever the tree looks like.
    std::vector<uint8_t> mask(scene.soup.NbTris());
    for (auto& m : mask) {
        m = static_cast<uint8_t>(Random() % 2);
    }
    for (int k = 0; k < 4; ++k) {
        CollisionMesh& mesh = *scene.meshes[k];
        mesh.m_RayMask = mask.data();
        for (int q = 0; q < QUERIES; ++q) {
            const Vec3 origin{RandomRange(0, 150), 5.0f, RandomRange(0, 100)};
            // This direction is not normalised; its length lies between 1 and about 1.09.
            // Reference and collider get the same vector, so their distances can still be compared
            // exactly.
            const Vec3 direction = Vec3{RandomRange(-0.3f, 0.3f), -1.0f, RandomRange(-0.3f, 0.3f)};
            CheckRayQuery(mesh, origin, direction, RAY_INFINITE, true);
        }
        mesh.m_RayMask = nullptr;
    }
}

// The soup moved into the world by the placement (a mesh built from it
// keeps pointing at its arrays).
TriangleSoup MovedCopy(const TriangleSoup& soup, const Placement& placement)
{
    // Only the vertices change. The indices are copied as they are, so triangle t of the copy is
    // triangle t of the original and ids can be compared directly. The world matrix is applied
    // whatever the placement's mode.
    TriangleSoup moved = soup;
    for (int i = 0; i < moved.NbVerts(); ++i) {
        const float* v = soup.Vertex(i);
        const Vec3 w = placement.world.TransformPoint(Vec3{v[0], v[1], v[2]});
        moved.verts[3 * i] = w.x;
        moved.verts[3 * i + 1] = w.y;
        moved.verts[3 * i + 2] = w.z;
    }
    return moved;
}

// A world-placed mesh answers as a copy of it moved into the world.
TEST(ColliderQuery, PlacedMeshesAnswerLikeMovedCopies)
{
    SeedRandom(7);
    const Scene& scene = *Scenes()[2];
    const Placement placement = RandomPlacement(1);
    const TriangleSoup moved = MovedCopy(scene.soup, placement);
    CollisionMesh copy;
    ASSERT_TRUE(BuildMesh(copy, moved, MESH_KINDS[1]));
    CollisionMesh& mesh = *scene.meshes[1];
    placement.Apply(mesh);
    // Five thousand entries are more than the soup's 4000 triangles. A query cut short could pick
    // different triangles from each mesh, and the comparison would mean nothing.
    std::vector<int32_t> a(5000);
    std::vector<int32_t> b(5000);
    for (int q = 0; q < QUERIES; ++q) {
        const Vec3 center = ToWorld(placement, RandomPoint(scene, 0.0f));
        const int32_t na = CollideSphereMesh(center, &mesh, 6.0f, a.data(), 5000);
        const int32_t nb = CollideSphereMesh(center, &copy, 6.0f, b.data(), 5000);
        // The two trees are built over different coordinates and may report in different orders,
        // so the results are compared as sets. The check that na is above 0 keeps two empty
        // answers from passing as agreement.
        EXPECT_EQ(std::set<int32_t>(a.begin(), a.begin() + na), std::set<int32_t>(b.begin(), b.begin() + nb));
        EXPECT_GT(na, 0);

        const Vec3 h{2.0f, 3.0f, 1.5f};
        const Matrix box = RandomRigid(center);
        const int32_t oa = CollideOBBMesh(&h, &box, &mesh, a.data(), 5000);
        const int32_t ob = CollideOBBMesh(&h, &box, &copy, b.data(), 5000);
        EXPECT_EQ(std::set<int32_t>(a.begin(), a.begin() + oa), std::set<int32_t>(b.begin(), b.begin() + ob));

        RayHit ha;
        RayHit hb;
        const Vec3 origin = ToWorld(placement, RandomPoint(scene, 5.0f));
        Vec3 dir{center.x - origin.x, center.y - origin.y, center.z - origin.z};
        dir.Normalize();
        const bool hitA = RayTestMesh(origin, dir, RAY_INFINITE, &mesh, &ha);
        const bool hitB = RayTestMesh(origin, dir, RAY_INFINITE, &copy, &hb);
        ASSERT_EQ(hitA, hitB);
        if (hitA) {
            EXPECT_EQ(ha.m_FaceId, hb.m_FaceId);
            // The copy's vertices were rounded when they were moved, while for the placed mesh the
            // ray is transformed instead. The distances therefore agree only closely, not to the
            // last bit.
            EXPECT_NEAR(ha.m_Distance, hb.m_Distance, 1e-3f);
        }
    }
    mesh.m_World = nullptr;
}

// A scaled mesh (a level's brush of another scale) loses no triangle a box
// touches: its query may take more than the copy scaled into the world (the
// contacts are worked out in world space), never fewer.
TEST(ColliderQuery, BoxesLoseNoTriangleOfAScaledMesh)
{
    SeedRandom(8);
    const Scene& scene = *Scenes()[2];
    for (float scale : {0.25f, 3.0f}) {
        SCOPED_TRACE(scale);
        Placement placement = RandomPlacement(2);
        // Only the upper 3x3 part is scaled, so the mesh changes size about its own origin and the
        // translation stays as drawn.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                placement.world.m[4 * i + j] *= scale;
        // RandomPlacement stored an inverse that fits a matrix without scale. It must be replaced
        // before the first query, since mode 2 makes the collider use the stored one.
        placement.world.GetInverseAffine(placement.inverse);
        const TriangleSoup moved = MovedCopy(scene.soup, placement);
        CollisionMesh copy;
        ASSERT_TRUE(BuildMesh(copy, moved, MESH_KINDS[1]));
        CollisionMesh& mesh = *scene.meshes[1];
        placement.Apply(mesh);
        std::vector<int32_t> a(5000);
        std::vector<int32_t> b(5000);
        int32_t touched = 0;
        for (int q = 0; q < QUERIES; ++q) {
            const Vec3 center = ToWorld(placement, RandomPoint(scene, 0.0f));
            const Vec3 h{2.0f, 3.0f, 1.5f};
            const Matrix box = RandomRigid(center);
            const int32_t oa = CollideOBBMesh(&h, &box, &mesh, a.data(), 5000);
            const int32_t ob = CollideOBBMesh(&h, &box, &copy, b.data(), 5000);
            // The check goes one way only: each triangle found on the copy must be in this set,
            // while extra members are allowed. The total in touched makes sure that the copies
            // reported some triangles, as the loop would pass on empty answers.
            const std::set<int32_t> found(a.begin(), a.begin() + oa);
            for (int32_t k = 0; k < ob; ++k)
                EXPECT_EQ(found.count(b[k]), 1u) << "query " << q << " triangle " << b[k];
            touched += ob;
        }
        EXPECT_GT(touched, 0);
        mesh.m_World = nullptr;
        mesh.m_InverseWorld = nullptr;
    }
}

}  // namespace
}  // namespace Vask
