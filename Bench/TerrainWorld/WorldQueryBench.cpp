// The world's ray, sweep and travel-distance queries in a level of 64 rooms
// with 2,000 brushes, a terrain of 128 triangles over the open ground and
// 500 nodes with spheres as their shapes: 10,000 bullet rays a round,
// swept spheres around the rooms and the open ground, and the distance a
// sound travels between two points. The memory tracker counts the
// allocations of the queries: there must be none.
#include "AllocationFreeRounds.h"
#include "RoomGrid.h"
#include "WorldPhysics/TestMesh.h"

#include "Collision/Collision.h"
#include "TerrainWorld/TriangleTerrain.h"
#include "World/ModelNode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace TerrainTest;

constexpr int32_t QUERY_BRUSHES = 2000;
constexpr int32_t QUERY_NODES = 500;
constexpr int32_t QUERY_RAYS = 10000;
constexpr int32_t TERRAIN_CELLS = 8;

// A point in the rooms (x and z 0 to 800) or, one time in four, outdoors
// (z 800 to 1600).
Vec3 RandomPoint(float y)
{
    const float x = Unit() * 780.0f + 10.0f;
    const float z = Random() % 4 == 3 ? 810.0f + Unit() * 780.0f : Unit() * 780.0f + 10.0f;
    return Vec3{x, y, z};
}

struct QueryLevel {
    QueryLevel()
    {
        SeedRandom(23);
        Collision::Init();
        WorldBuilder builder;
        AddRoomGrid(builder);
        for (int32_t i = 0; i < QUERY_BRUSHES; ++i) {
            const Vec3 p = RandomPoint(0.0f);
            const float s = 2.0f + Unit() * 8.0f;
            builder.AddBrush(Box(p.x - s, 0, p.z - s, p.x + s, 2 * s, p.z + s));
        }
        builder.Build(world);
        // Each brush's collision is a box of its size, shared by the
        // brushes through their own matrices.
        brushMesh.Quad({-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1});
        brushMesh.Quad({-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1});
        brushMesh.Quad({1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1});
        brushMesh.Quad({-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1});
        brushMesh.Quad({1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1});
        brushMesh.Build();
        brushMatrices.resize(2 * static_cast<size_t>(world.m_nBrushes));
        for (int32_t i = 0; i < world.m_nBrushes; ++i) {
            Brush& brush = world.m_aBrushes[i];
            const BoundingBox& b = brush.m_WorldBox;
            Matrix& m = brushMatrices[2 * i];
            m.SetIdentity();
            m.m[0] = (b.max.x - b.min.x) * 0.5f;
            m.m[5] = (b.max.y - b.min.y) * 0.5f;
            m.m[10] = (b.max.z - b.min.z) * 0.5f;
            m.m[12] = brush.m_vCentre.x;
            m.m[13] = brush.m_vCentre.y;
            m.m[14] = brush.m_vCentre.z;
            m.GetInverseAffine(brushMatrices[2 * i + 1]);
            brush.m_aShapes[0] = BrushShape{&brushMesh.mesh, &m, &brushMatrices[2 * i + 1]};
            brush.m_nShapes = 1;
        }
        // The open ground: a floor of 8 x 8 cells, two triangles each, with
        // gentle slopes.
        terrain = new TriangleTerrain;
        world.m_opTerrain = terrain;
        const float cell = 800.0f / TERRAIN_CELLS;
        auto height = [](int32_t i, int32_t j) { return static_cast<float>((i * 7 + j * 3) % 5); };
        for (int32_t j = 0; j < TERRAIN_CELLS; ++j)
            for (int32_t i = 0; i < TERRAIN_CELLS; ++i) {
                const Vec3 a{i * cell, height(i, j), 800 + j * cell};
                const Vec3 b{i * cell, height(i, j + 1), 800 + (j + 1) * cell};
                const Vec3 c{(i + 1) * cell, height(i + 1, j + 1), 800 + (j + 1) * cell};
                const Vec3 d{(i + 1) * cell, height(i + 1, j), 800 + j * cell};
                terrain->AddTriangle(a, b, c);
                terrain->AddTriangle(a, c, d);
            }
        for (int32_t i = 0; i < QUERY_NODES; ++i) {
            auto node = std::make_unique<ModelNode>();
            node->m_dwCategoryMask = i % 2 ? QUERY_MASK_ACTORS : QUERY_MASK_VEHICLES;
            node->m_vPosition = RandomPoint(10.0f + Unit() * 60.0f);
            node->BuildLocalMatrix();
            const BoundingBox local = Box(-5, -5, -5, 5, 5, 5);
            node->SetBounds(&local);
            spheres.push_back(std::make_unique<CollisionSphere>(5.0f));
            node->m_pShape = spheres.back().get();
            world.RegisterNode(node.get());
            nodes.push_back(std::move(node));
        }
        // Bullets: from a point at eye height, level or slightly down, up
        // to 500 units.
        for (int32_t i = 0; i < QUERY_RAYS; ++i) {
            const float angle = Unit() * 6.2831853f;
            Vec3 d{std::cos(angle), -0.3f * Unit(), std::sin(angle)};
            d.Normalize();
            rays.push_back(Ray{RandomPoint(40.0f + Unit() * 20.0f), d});
        }
    }
    ~QueryLevel()
    {
        for (auto& node : nodes)
            world.UnregisterNode(node.get());
    }

    struct Ray {
        Vec3 origin;
        Vec3 direction;
    };

    TerrainWorld world;
    TriangleTerrain* terrain = nullptr;  // the world's
    PhysicsTest::TestMesh brushMesh;
    std::vector<Matrix> brushMatrices;
    std::vector<std::unique_ptr<CollisionSphere>> spheres;
    std::vector<std::unique_ptr<ModelNode>> nodes;
    std::vector<Ray> rays;
};

QueryLevel& GetQueryLevel()
{
    static QueryLevel level;
    return level;
}

// Runs the query over the level's rays, one round per iteration.
template <typename Query>
void RunRounds(benchmark::State& state, int32_t perRound, Query query)
{
    QueryLevel& level = GetQueryLevel();
    RunAllocationFreeRounds(state, perRound, [&] {
        int64_t found = 0;
        for (int32_t i = 0; i < perRound; ++i)
            found += query(level, i);
        return found;
    });
}

void BM_BulletRays(benchmark::State& state)
{
    RunRounds(state, QUERY_RAYS, [](QueryLevel& level, int32_t i) {
        const QueryLevel::Ray& ray = level.rays[static_cast<size_t>(i)];
        Vec3 normal;
        WorldRayHit hit;
        hit.normal = &normal;
        return level.world.GetWorldQuery()->RayTest(&ray.origin, &ray.direction, 500.0f, 0x3807, &hit) ? 1 : 0;
    });
}
BENCHMARK(BM_BulletRays)->Unit(benchmark::kMillisecond);

void BM_SweepSphere(benchmark::State& state)
{
    RunRounds(state, 1000, [](QueryLevel& level, int32_t i) {
        const QueryLevel::Ray& ray = level.rays[static_cast<size_t>(i)];
        const Vec3 end{ray.origin.x + ray.direction.x * 30.0f, ray.origin.y - 35.0f,
                       ray.origin.z + ray.direction.z * 30.0f};
        Vec3 out;
        return level.world.GetWorldQuery()->SweepSphere(2.0f, &ray.origin, &end, &out, 1, nullptr) ? 1 : 0;
    });
}
BENCHMARK(BM_SweepSphere)->Unit(benchmark::kMicrosecond);

void BM_PathDistance(benchmark::State& state)
{
    RunRounds(state, 1000, [](QueryLevel& level, int32_t i) {
        const Vec3& from = level.rays[static_cast<size_t>(i)].origin;
        const Vec3& to = level.rays[static_cast<size_t>(i + 1000)].origin;
        const float d = level.world.GetWorldQuery()->PathDistance(&from, &to, 400.0f, HalvingPass, nullptr, nullptr);
        return d < 400.0f ? 1 : 0;
    });
}
BENCHMARK(BM_PathDistance)->Unit(benchmark::kMicrosecond);

}  // namespace
