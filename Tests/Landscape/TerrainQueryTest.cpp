// The terrain mesh's queries on a sloped plane written by the terrain
// writer: heights under points, rays, boxes through the grid and segments
// through the tree; and the seams between leaves at any pair of levels.
#include "LandscapeFixtures.h"
#include "TestLogCapture.h"

#include "Collision/Collision.h"
#include "Collision/CollisionMesh.h"
#include "Landscape/QuadTreeMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace Vask;
using namespace LandscapeTest;

// y = 0.25 x - 0.125 z + 3 over 512 x 512, 32 cells, 4 x 4 leaves of 128
// units, two levels; a grid of 8 x 8 cells of 64 units over it.
constexpr float A = 0.25f;
constexpr float B = -0.125f;
constexpr float C = 3.0f;

float Plane(float x, float z) { return A * x + B * z + C; }

class TerrainQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        Collision::Init();
        ASSERT_TRUE(LoadWriterMesh(mesh, PlaneTerrain(512, 32, 4, 2, A, B, C)));
        mesh.BuildGrid(8, 8, 512, 512);
        ASSERT_GT(mesh.BuildCollision(), 0);
    }

    bool AllIdle() const
    {
        for (int32_t i = 0; i < mesh.GetNodesUsed(); ++i)
            if (mesh.GetNode(i)->iterator != -1 || (mesh.GetNode(i)->flags & TERRAIN_NODE_MARKED))
                return false;
        return true;
    }

    VaskTest::LogCapture log;
    QuadTreeMesh mesh;
};

TEST_F(TerrainQuery, GroundHeightsAndRaysMeetThePlane)
{
    const Vec3 points[] = {{0, 50, 0}, {-200, 500, 130}, {255, 200, -255}, {17.5f, 10, -3.25f}};
    for (const Vec3& p : points) {
        float height = -1;
        ASSERT_TRUE(mesh.GetGroundHeight(p, &height)) << p.x << " " << p.z;
        EXPECT_NEAR(height, Plane(p.x, p.z), 1e-3f);

        int32_t triangle = -1;
        Vec3 hit{};
        const Vec3 below{p.x, -500, p.z};
        CollisionMesh* leaf = mesh.RayCast(p, below, &triangle, &hit);
        ASSERT_NE(leaf, nullptr);
        EXPECT_GE(triangle, 0);
        EXPECT_NEAR(hit.y, Plane(p.x, p.z), 1e-3f);
    }
    // A slanted ray across several leaves meets the plane where it crosses.
    const Vec3 start{-240, 100, -240};
    const Vec3 end{240, -100, 240};
    Vec3 hit{};
    ASSERT_NE(mesh.RayCast(start, end, nullptr, &hit), nullptr);
    EXPECT_NEAR(hit.y, Plane(hit.x, hit.z), 1e-3f);

    float height = 0;
    EXPECT_FALSE(mesh.GetGroundHeight(Vec3{0, -100, 0}, &height)) << "nothing below";
    EXPECT_FALSE(mesh.GetGroundHeight(Vec3{900, 100, 0}, &height)) << "outside the grid";
    EXPECT_EQ(mesh.RayCast(Vec3{0, 100, 0}, Vec3{0, 200, 0}, nullptr, nullptr), nullptr);
    EXPECT_TRUE(AllIdle());
}

TEST_F(TerrainQuery, BoxQueriesTakeEachLeafOnce)
{
    struct Case {
        const char* what;
        BoundingBox box;
        int32_t max;
        int32_t count;
    };
    const Case cases[] = {
        {"outside the grid", {{600, -100, 0}, {700, 100, 50}}, 64, 0},
        {"larger than the grid, clamped to it", {{-5000, -500, -5000}, {5000, 500, 5000}}, 64, 16},
        // Inside one leaf but over four grid cells.
        {"one leaf over four cells", {{10, -500, 10}, {100, 500, 100}}, 64, 1},
        {"the leaves a box touches", {{-20, -500, -20}, {20, 500, 20}}, 64, 4},
        {"above the ground", {{-20, 500, -20}, {20, 600, 20}}, 64, 0},
        {"a full output", {{-5000, -500, -5000}, {5000, 500, 5000}}, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollisionMesh* meshes[64];
        QuadTreeMeshNode* leaves[64];
        EXPECT_EQ(mesh.CollectLeavesInBox(c.box, c.max, meshes), c.count);
        const int32_t n = mesh.CollectLeafNodesInBox(c.box, c.max, leaves);
        ASSERT_EQ(n, c.count);
        EXPECT_EQ(std::set<QuadTreeMeshNode*>(leaves, leaves + n).size(), static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(meshes[i]->m_Spare, leaves[i]);
        EXPECT_TRUE(AllIdle());
    }
}

TEST(TerrainQueryLimits, ACellKeepsEightLeavesAndAQueryMarks512)
{
    Collision::Init();
    VaskTest::LogCapture log;
    QuadTreeMesh mesh;
    ASSERT_TRUE(LoadWriterMesh(mesh, PlaneTerrain(1024, 32, 32, 1, 0, 0, 0)));
    ASSERT_GT(mesh.BuildCollision(), 0);
    const BoundingBox all{{-5000, -500, -5000}, {5000, 500, 5000}};
    QuadTreeMeshNode* leaves[1024];

    // One cell over all 1024 leaves: it keeps the first eight.
    mesh.BuildGrid(1, 1, 1024, 1024);
    EXPECT_EQ(mesh.CollectLeafNodesInBox(all, 1024, leaves), 8);
    EXPECT_EQ(log.Count("WARNING: Terrain grid cell holds more than 8 leaves"), 1);

    // A cell per leaf: a query over all of them tests the first 512.
    mesh.BuildGrid(32, 32, 1024, 1024);
    EXPECT_EQ(mesh.CollectLeafNodesInBox(all, 1024, leaves), 512);
    EXPECT_EQ(mesh.CollectLeafNodesInBox(all, 1024, leaves), 512);
    EXPECT_EQ(log.Count("WARNING: Terrain box query tests more than 512 leaves"), 1);
    for (int32_t i = 0; i < mesh.GetNodesUsed(); ++i)
        ASSERT_FALSE(mesh.GetNode(i)->flags & TERRAIN_NODE_MARKED);
}

TEST_F(TerrainQuery, SegmentsFindTheLeavesTheyCrossInWalkOrder)
{
    // Along z = 64 from x -200 to 200 at the ground: the four leaves of the
    // row between z 0 and 128.
    const Vec3 start{-200, Plane(-200, 64), 64};
    const Vec3 end{200, Plane(200, 64), 64};
    TerrainSegmentHit hits[16];
    const int32_t n = mesh.CollectLeavesOnSegment(start, end, hits, 16, 7);
    ASSERT_EQ(n, 4);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(hits[i].tag, 7);
        const BoundingBox& box = hits[i].leaf->box;
        EXPECT_LE(box.min.z, 64.0f);
        EXPECT_GE(box.max.z, 64.0f);
        const Vec3 centre{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
        const Vec3 d = centre - start;
        EXPECT_FLOAT_EQ(hits[i].distanceSq, d.x * d.x + d.y * d.y + d.z * d.z);
    }
    // A full output still ends the walk.
    EXPECT_EQ(mesh.CollectLeavesOnSegment(start, end, hits, 1, 0), 1);
    EXPECT_TRUE(AllIdle());

    BoundingBox box{};
    CollisionMesh* nearest = mesh.FindNearestLeafOnSegment(start, end, &box);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(box.min.x, -256.0f);
    EXPECT_EQ(box.min.z, 0.0f);
}

// The segments of a level's triangles lying on the line x = c (axis 0) or
// z = c (axis 2), as (from, to) along the other axis, with their heights.
std::set<std::tuple<float, float, float, float>> EdgeSegments(const QuadTreeLeafMesh& record, int axis, float c)
{
    std::set<std::tuple<float, float, float, float>> out;
    const int other = axis == 0 ? 2 : 0;
    auto at = [&](uint16_t i, int a) { return a == 0 ? record.positions[i].x : record.positions[i].z; };
    for (int32_t t = 0; t < record.triangleCount; ++t)
        for (int32_t e = 0; e < 3; ++e) {
            const uint16_t p = record.indices[3 * t + e];
            const uint16_t q = record.indices[3 * t + (e + 1) % 3];
            if (at(p, axis) != c || at(q, axis) != c)
                continue;
            const bool forward = at(p, other) < at(q, other);
            const uint16_t lo = forward ? p : q;
            const uint16_t hi = forward ? q : p;
            out.emplace(at(lo, other), at(hi, other), record.positions[lo].y, record.positions[hi].y);
        }
    return out;
}

TEST(TerrainSeams, NeighbouringLeavesShareTheirEdgeAtEveryPairOfLevels)
{
    // A bumpy field, so that a crack would show in the heights too.
    Tools::TerrainDesc desc = PlaneTerrain(512, 64, 4, 3, 0.0f, 0.0f, 0.0f);
    for (size_t i = 0; i < desc.heights.size(); ++i)
        desc.heights[i] = static_cast<float>((i * 7919) % 23);
    QuadTreeMesh mesh;
    ASSERT_TRUE(LoadWriterMesh(mesh, desc));
    ASSERT_EQ(mesh.GetLevelCount(), 3);

    std::vector<QuadTreeMeshNode*> leaves;
    for (int32_t i = 0; i < mesh.GetNodesUsed(); ++i)
        if (mesh.GetNode(i)->IsLeaf())
            leaves.push_back(mesh.GetNode(i));
    ASSERT_EQ(leaves.size(), 16u);
    int32_t seams = 0;
    for (QuadTreeMeshNode* a : leaves)
        for (QuadTreeMeshNode* b : leaves) {
            int axis = -1;
            if (a->box.max.x == b->box.min.x && a->box.min.z == b->box.min.z)
                axis = 0;
            else if (a->box.max.z == b->box.min.z && a->box.min.x == b->box.min.x)
                axis = 2;
            if (axis < 0)
                continue;
            ++seams;
            const float c = axis == 0 ? a->box.max.x : a->box.max.z;
            const auto reference = EdgeSegments(*a->levels[0], axis, c);
            EXPECT_EQ(reference.size(), 16u) << "every cell along the edge";
            for (int32_t la = 0; la < 3; ++la)
                for (int32_t lb = 0; lb < 3; ++lb) {
                    EXPECT_EQ(EdgeSegments(*a->levels[la], axis, c), reference) << la << " " << lb;
                    EXPECT_EQ(EdgeSegments(*b->levels[lb], axis, c), reference) << la << " " << lb;
                }
        }
    EXPECT_EQ(seams, 24);
    // The coarser levels do hold fewer triangles.
    EXPECT_GT(leaves[0]->levels[0]->triangleCount, leaves[0]->levels[1]->triangleCount);
    EXPECT_GT(leaves[0]->levels[1]->triangleCount, leaves[0]->levels[2]->triangleCount);
}

}  // namespace
