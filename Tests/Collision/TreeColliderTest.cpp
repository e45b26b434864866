// The mesh-against-mesh collider: both tree kinds against each other and
// against a brute-force pass over every triangle pair.

#include "Collision/Collider.h"
#include "Collision/TreeCollider.h"
#include "CollisionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace Vask {
namespace {

using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::RandomRange;
using TestMeshes::TriangleSoup;

using PairSet = std::set<std::pair<uint32_t, uint32_t>>;

// Each soup is built twice, once per tree kind: MESH_KINDS[0] for the plain meshes and
// MESH_KINDS[1] for the no-leaf ones. The casts in RunPlain and RunNoLeaf depend on that order.
struct MeshPair {
    CollisionMesh plainA;
    CollisionMesh plainB;
    CollisionMesh noLeafA;
    CollisionMesh noLeafB;

    MeshPair(const TriangleSoup& a, const TriangleSoup& b)
    {
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(BuildMesh(plainA, a, MESH_KINDS[0]));
        EXPECT_TRUE(BuildMesh(plainB, b, MESH_KINDS[0]));
        EXPECT_TRUE(BuildMesh(noLeafA, a, MESH_KINDS[1]));
        EXPECT_TRUE(BuildMesh(noLeafB, b, MESH_KINDS[1]));
    }

    // Runs the query on the shared collider, so options a test has set on it beforehand apply here
    // too. The meshes are bound before the trees are walked, and the result is the number of pairs
    // found.
    int32_t RunPlain(const Matrix* wa, const Matrix* wb, std::vector<TrianglePair>& pairs, int32_t max)
    {
        TreeCollider& collider = Colliders::GetTreeCollider();
        collider.BindMeshes(plainA, plainB);
        // Four spare entries follow the limit, and all entries start as 0xFFFFFFFF, which is no
        // triangle index of these meshes. A write past the count or past the limit therefore
        // shows, and with a limit of 0 there is still an entry to look at.
        pairs.assign(max + 4, TrianglePair{0xFFFFFFFF, 0xFFFFFFFF});
        // The static cast is unchecked: plainA and plainB must stay built with the plain kind.
        return collider.Collide(*static_cast<const CollisionTree*>(plainA.m_Tree.get()),
                                *static_cast<const CollisionTree*>(plainB.m_Tree.get()), wa, wb, pairs.data(), max);
    }

    // The same steps as RunPlain, on the no-leaf trees. The output is filled afresh, so a vector
    // reused from an earlier run carries nothing over.
    int32_t RunNoLeaf(const Matrix* wa, const Matrix* wb, std::vector<TrianglePair>& pairs, int32_t max)
    {
        TreeCollider& collider = Colliders::GetTreeCollider();
        collider.BindMeshes(noLeafA, noLeafB);
        pairs.assign(max + 4, TrianglePair{0xFFFFFFFF, 0xFFFFFFFF});
        return collider.CollideNoLeaf(*static_cast<const CollisionTreeNoLeaf*>(noLeafA.m_Tree.get()),
                                      *static_cast<const CollisionTreeNoLeaf*>(noLeafB.m_Tree.get()), wa, wb,
                                      pairs.data(), max);
    }
};

// Drops the order of the pairs so that results of different descents can be compared. Duplicates
// collapse in the set, so a size below the count means a repeated pair.
PairSet ToSet(const std::vector<TrianglePair>& pairs, int32_t count)
{
    PairSet set;
    for (int32_t i = 0; i < count; ++i) {
        set.insert({pairs[i].first, pairs[i].second});
    }
    EXPECT_EQ(static_cast<int32_t>(set.size()), count) << "a pair was written twice";
    // Checks from the count to the end of the vector, spare entries included.
    for (size_t i = count; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].first, 0xFFFFFFFFu) << "written past the count";
    }
    return set;
}

// Tests each triangle of a against each of b, with b's vertices first brought into a's space. The
// pairs are (index in a, index in b), the same order the collider's results are read in.
PairSet BruteForce(const TriangleSoup& a, const TriangleSoup& b, const Matrix& bToA)
{
    PairSet set;
    for (int32_t i = 0; i < a.NbTris(); ++i) {
        const float* p0 = a.TriVertex(i, 0);
        const float* p1 = a.TriVertex(i, 1);
        const float* p2 = a.TriVertex(i, 2);
        const Vec3 v0{p0[0], p0[1], p0[2]};
        const Vec3 v1{p1[0], p1[1], p1[2]};
        const Vec3 v2{p2[0], p2[1], p2[2]};
        for (int32_t j = 0; j < b.NbTris(); ++j) {
            Vec3 u[3];
            for (int k = 0; k < 3; ++k) {
                const float* q = b.TriVertex(j, k);
                // The point is a row vector multiplied from the left, with the translation in
                // m[12] to m[14]. With no rotation and m[12] = 5, the point (1, 2, 3) becomes (6,
                // 2, 3).
                u[k] = Vec3{q[0] * bToA.m[0] + q[1] * bToA.m[4] + q[2] * bToA.m[8] + bToA.m[12],
                            q[0] * bToA.m[1] + q[1] * bToA.m[5] + q[2] * bToA.m[9] + bToA.m[13],
                            q[0] * bToA.m[2] + q[1] * bToA.m[6] + q[2] * bToA.m[10] + bToA.m[14]};
            }
            if (TriangleTriangleOverlap(v0, v1, v2, u[0], u[1], u[2])) {
                set.insert({static_cast<uint32_t>(i), static_cast<uint32_t>(j)});
            }
        }
    }
    return set;
}

// A rigid placement that turns the soup about its centre (6, 6, 6) and moves
// it a little, so that the two soups keep meeting.
Matrix RandomPlacement()
{
    Matrix m;
    // The added 2 keeps z between 1 and 3, so the axis cannot have a length near zero when it is
    // normalized.
    Vec3 axis{RandomRange(-1, 1), RandomRange(-1, 1), RandomRange(-1, 1) + 2.0f};
    axis.Normalize();
    m.SetRotationAxis(axis, RandomRange(0.0f, 6.28f));
    const Vec3 c{6, 6, 6};
    // The rotation is about the origin and carries c to turned; the translation c - turned brings
    // it back, leaving c at most 1 away along each axis. If c turned to (-6, 6, 6), m[12] would be
    // 12 plus the random shift.
    const Vec3 turned = m.TransformVector(c);
    m.m[12] = c.x - turned.x + RandomRange(-1, 1);
    m.m[13] = c.y - turned.y + RandomRange(-1, 1);
    m.m[14] = c.z - turned.z + RandomRange(-1, 1);
    return m;
}

// Degenerate triangles are left out: the published triangle test can report
// a zero-area triangle as overlapping a far one, which only a pass over every
// pair ever asks.
TEST(TreeCollider, BothTreeKindsFindTheBruteForcePairs)
{
    SeedRandom(31);
    const TriangleSoup a = TestMeshes::Soup(600, 12.0f, 1.5f, 32, false);
    const TriangleSoup b = TestMeshes::Soup(500, 12.0f, 1.5f, 33, false);
    MeshPair meshes(a, b);
    TreeCollider& collider = Colliders::GetTreeCollider();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Matrix wa = RandomPlacement();
        const Matrix wb = RandomPlacement();
        // Round 0 places neither mesh, round 1 only the first, and the later rounds both, so null
        // matrices are covered as well.
        const Matrix* worldA = round == 0 ? nullptr : &wa;
        const Matrix* worldB = round <= 1 ? nullptr : &wb;
        std::vector<TrianglePair> pairs;
        const int32_t nPlain = meshes.RunPlain(worldA, worldB, pairs, 100000);
        const PairSet plain = ToSet(pairs, nPlain);
        // m_BToA is what the RunPlain call just above left in the collider, so this has to follow
        // it. Using the same matrix lets the sets be compared exactly, without a tolerance for
        // rounding.
        const PairSet expected = BruteForce(a, b, collider.m_BToA);
        // Without a lower bound, two empty sets would compare equal and prove nothing.
        EXPECT_GT(expected.size(), 20u);
        EXPECT_EQ(plain, expected);

        const int32_t nNoLeaf = meshes.RunNoLeaf(worldA, worldB, pairs, 100000);
        EXPECT_EQ(ToSet(pairs, nNoLeaf), expected);

        // The full box and triangle-box tests change nothing but the work.
        collider.m_FullBoxTest = true;
        collider.m_FullTriBoxTest = true;
        EXPECT_EQ(ToSet(pairs, meshes.RunPlain(worldA, worldB, pairs, 100000)), expected);
        EXPECT_EQ(ToSet(pairs, meshes.RunNoLeaf(worldA, worldB, pairs, 100000)), expected);
        // The collider is shared, so the options are put back for the next round, which starts
        // with the short tests again.
        collider.m_FullBoxTest = false;
        collider.m_FullTriBoxTest = false;
    }
}

// A limited run must return the first pairs of the full run in the same order, not just some valid
// subset.
TEST(TreeCollider, LimitedQueriesGiveThePrefixOfTheDescent)
{
    const TriangleSoup grid = TestMeshes::NoisyGrid(12, 12, 1.0f, 0.3f, 40);
    MeshPair meshes(grid, grid);
    std::vector<TrianglePair> all;
    std::vector<TrianglePair> some;
    for (bool noLeaf : {false, true}) {
        SCOPED_TRACE(noLeaf ? "no-leaf" : "plain");
        const auto run = [&](std::vector<TrianglePair>& out, int32_t max) {
            return noLeaf ? meshes.RunNoLeaf(nullptr, nullptr, out, max) : meshes.RunPlain(nullptr, nullptr, out, max);
        };
        const int32_t total = run(all, 100000);
        // Identical meshes in one place: every triangle meets itself.
        const PairSet set = ToSet(all, total);
        // 12 x 12 cells of two triangles each give 288.
        for (uint32_t t = 0; t < 288; ++t) {
            EXPECT_TRUE(set.count({t, t})) << t;
        }
        for (int32_t max : {1, 7, 50}) {
            // ASSERT, because the loop below reads max entries from both lists.
            ASSERT_EQ(run(some, max), max);
            for (int32_t i = 0; i < max; ++i) {
                EXPECT_EQ(some[i].first, all[i].first);
                EXPECT_EQ(some[i].second, all[i].second);
            }
            // Index max is the first spare entry and must be untouched.
            EXPECT_EQ(some[max].first, 0xFFFFFFFFu);
        }
        EXPECT_EQ(run(some, 0), 0);
        EXPECT_EQ(some[0].first, 0xFFFFFFFFu);
    }
}

TEST(TreeCollider, DistantMeshesTakeOneBoxTest)
{
    const TriangleSoup a = TestMeshes::Soup(100, 10.0f, 1.0f, 41);
    MeshPair meshes(a, a);
    Matrix far;
    // The second mesh is the same soup moved by 100, far more than its extent of about 10, so the
    // two root boxes are already apart.
    far.SetTranslationXYZ(100, 0, 0);
    std::vector<TrianglePair> pairs;
    for (bool noLeaf : {false, true}) {
        const int32_t n = noLeaf ? meshes.RunNoLeaf(nullptr, &far, pairs, 10) : meshes.RunPlain(nullptr, &far, pairs, 10);
        EXPECT_EQ(n, 0);
        int32_t nodeTests;
        int32_t primTests;
        int32_t nodePrimTests;
        Colliders::GetTreeCollider().GetStats(&nodeTests, &primTests, &nodePrimTests);
        // The one test is root against root; nothing below is visited. The second pass expects 1
        // again, so the counters have to start over with each query.
        EXPECT_EQ(nodeTests, 1);
        EXPECT_EQ(primTests, 0);
        EXPECT_EQ(nodePrimTests, 0);
    }
}

TEST(TreeCollider, TriangleTriangleCases)
{
    // In the touching case the second triangle meets the plane z = 0 only at (1.5, 0.5, 0), and
    // the first covers x from 0 to 1.5 on that line, so the shared end counts as overlap. In the
    // beside case the first triangle stays at y <= 4, wholly on one side of the other's plane y =
    // 5.
    const struct {
        const char* name;
        Vec3 v[3];
        Vec3 u[3];
        bool overlap;
    } cases[] = {
        {"coplanar, crossing edges", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, -1, 0}, {3, 3, 0}, {5, -1, 0}}, true},
        {"coplanar, shared vertex", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{4, 0, 0}, {8, 0, 0}, {8, 4, 0}}, true},
        {"coplanar, one inside the other", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}},
         true},
        {"coplanar, apart", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{5, 5, 0}, {8, 5, 0}, {5, 8, 0}}, false},
        {"crossing", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, 1, -1}, {1, 1, 1}, {2, 1, 1}}, true},
        {"touching at an interval end",
         {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
         {{1.5f, 0.5f, 0}, {1.5f, 0.5f, 1}, {2.5f, 0.5f, 1}},
         true},
        {"above", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, 1, 1}, {1, 1, 2}, {2, 1, 2}}, false},
        {"beside, planes crossing", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{5, 5, -1}, {5, 5, 1}, {6, 5, 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TriangleTriangleOverlap(c.v[0], c.v[1], c.v[2], c.u[0], c.u[1], c.u[2]), c.overlap);
        // Overlap is symmetric, so swapping the triangles must not change the answer.
        EXPECT_EQ(TriangleTriangleOverlap(c.u[0], c.u[1], c.u[2], c.v[0], c.v[1], c.v[2]), c.overlap);
    }
}

}  // namespace
}  // namespace Vask
