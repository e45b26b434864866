// Box, oriented box, sphere and capsule queries against a 64k-triangle mesh,
// with the list capacity the physics layer uses (512).

#include "BenchMeshes.h"
#include "Collision/Collider.h"
#include "Collision/LSSCollider.h"
#include "Collision/OBBCollider.h"
#include "Collision/SphereCollider.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

// Each benchmark moves one shape over the same list of query centres on the shared query mesh and
// adds up what the collider calls return. Centers and Size prepare the input before timing starts,
// and Finish turns the sum into a figure per query. The shape's orientation and dimensions stay
// fixed during a run, so only its position changes between queries.
constexpr int QUERY_COUNT = 1024;
constexpr int32_t CAPACITY = 512;

// Query centres near the surface; the argument is the query's size.
std::vector<Vec3> Centers()
{
    // Seeding on each call, with a fixed value, is meant to give the benchmarks the same centres,
    // so that their figures can be compared.
    SeedRandom(21);
    std::vector<Vec3> out;
    for (int i = 0; i < QUERY_COUNT; ++i) {
        // Braces evaluate their elements from left to right, so the order of the random draws is
        // fixed: x, y, then z.
        out.push_back(Vec3{BenchMeshes::RandomRange(0.0f, BenchMeshes::QUERY_CELLS_X),
                           BenchMeshes::RandomRange(-1.0f, 1.0f),
                           BenchMeshes::RandomRange(0.0f, BenchMeshes::QUERY_CELLS_Z)});
    }
    return out;
}

// Half the argument, used as a half extent or radius: 2 gives 1.0 and 8 gives 4.0.
float Size(const benchmark::State& state)
{
    return static_cast<float>(state.range(0)) * 0.5f;
}

void Finish(benchmark::State& state, int64_t touched)
{
    benchmark::DoNotOptimize(touched);
    state.SetItemsProcessed(state.iterations() * QUERY_COUNT);
    // A plain average over all queries of the run: 10 iterations make 10240 queries, so a sum of
    // 51200 shows as 5. It must be computed after the timed loop, when the iteration count is
    // final.
    state.counters["touched"] =
        benchmark::Counter(static_cast<double>(touched) / static_cast<double>(state.iterations() * QUERY_COUNT));
}

void BM_BoxQuery(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Vec3> centers = Centers();
    const float h = Size(state);
    int32_t ids[CAPACITY];
    int64_t touched = 0;
    for (auto _ : state) {
        for (const Vec3& c : centers) {
            const BoundingBox box{{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
            touched += CollideAABBMesh(box, &mesh, ids, CAPACITY);
        }
    }
    Finish(state, touched);
}

void BM_OrientedBoxQuery(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Vec3> centers = Centers();
    const float h = Size(state);
    // The box is half as high as it is wide: argument 2 gives half extents of 1, 0.5 and 1.
    const Vec3 half{h, h * 0.5f, h};
    Matrix box;
    box.SetRotationXYZ(0.3f, 0.7f, 0.2f);
    int32_t ids[CAPACITY];
    int64_t touched = 0;
    for (auto _ : state) {
        for (const Vec3& c : centers) {
            // Only the translation elements are rewritten, so the rotation set above is kept and
            // its cost stays outside the loop.
            box.m[12] = c.x;
            box.m[13] = c.y;
            box.m[14] = c.z;
            touched += CollideOBBMesh(&half, &box, &mesh, ids, CAPACITY);
        }
    }
    Finish(state, touched);
}

void BM_SphereQuery(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Vec3> centers = Centers();
    const float r = Size(state);
    int32_t ids[CAPACITY];
    int64_t touched = 0;
    for (auto _ : state) {
        for (const Vec3& c : centers) {
            touched += CollideSphereMesh(c, &mesh, r, ids, CAPACITY);
        }
    }
    Finish(state, touched);
}

void BM_CapsuleQuery(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Vec3> centers = Centers();
    // A quarter of the argument, to keep the capsule slim: argument 2 gives radius 0.5 and a
    // length parameter of 3.
    const float r = Size(state) * 0.5f;
    Matrix world;
    world.SetRotationXYZ(0.0f, 0.6f, 0.3f);
    CollisionCapsule capsule(r, Size(state) * 3.0f, 0);
    // The capsule keeps the address of the matrix, so moving it below needs no further call on the
    // capsule. The matrix is declared first and so outlives it.
    capsule.m_World = &world;
    int32_t ids[CAPACITY];
    int64_t touched = 0;
    for (auto _ : state) {
        for (const Vec3& c : centers) {
            world.m[12] = c.x;
            world.m[13] = c.y;
            world.m[14] = c.z;
            touched += CollideCapsuleShapeMesh(&capsule, &mesh, ids, CAPACITY);
        }
    }
    Finish(state, touched);
}

// Argument: the query's size in cells (2: a body, 8: a large object).
BENCHMARK(BM_BoxQuery)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrientedBoxQuery)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SphereQuery)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CapsuleQuery)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
