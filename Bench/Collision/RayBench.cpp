// 100k rays against a 64k-triangle mesh: the nearest hit and any hit, as
// infinite rays and as segments.

#include "BenchMeshes.h"
#include "Collision/RayCollider.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

constexpr int RAY_COUNT = 100000;

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

const std::vector<Ray>& Rays()
{
    // Built once from a fixed seed, so both benchmarks and both lengths cast the same rays.
    static const std::vector<Ray> rays = [] {
        SeedRandom(11);
        std::vector<Ray> out;
        out.reserve(RAY_COUNT);
        for (int i = 0; i < RAY_COUNT; ++i) {
            // Origins lie over the grid's area and at least 1.5 above its highest possible point,
            // 0.5, so no ray starts inside the surface.
            const Vec3 origin{BenchMeshes::RandomRange(0.0f, BenchMeshes::QUERY_CELLS_X),
                              BenchMeshes::RandomRange(2.0f, 20.0f),
                              BenchMeshes::RandomRange(0.0f, BenchMeshes::QUERY_CELLS_Z)};
            // Before it is normalised the direction drops 1 for at most 1 along x and along z, so
            // every ray goes down, at worst by 1 in about 1.73 of its length.
            Vec3 direction{BenchMeshes::RandomRange(-1.0f, 1.0f), -1.0f, BenchMeshes::RandomRange(-1.0f, 1.0f)};
            direction.Normalize();
            out.push_back(Ray{origin, direction});
        }
        return out;
    }();
    return rays;
}

void BM_RayNearestHit(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Ray>& rays = Rays();
    // From height 20 down to the lowest point, -0.5, a ray needs at most about 35.5, so a segment
    // of 50 still reaches the surface and the length limit takes no hits away.
    const float maxDist = state.range(0) ? 50.0f : RAY_INFINITE;
    int64_t hits = 0;
    for (auto _ : state) {
        for (const Ray& ray : rays) {
            RayHit hit;
            hits += RayTestMesh(ray.origin, ray.direction, maxDist, &mesh, &hit) ? 1 : 0;
        }
    }
    // Keeps the count in use, so that the compiler cannot drop the queries.
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * RAY_COUNT);
}

void BM_RayAnyHit(benchmark::State& state)
{
    CollisionMesh& mesh = BenchMeshes::QueryMesh();
    const std::vector<Ray>& rays = Rays();
    const float maxDist = state.range(0) ? 50.0f : RAY_INFINITE;
    int64_t hits = 0;
    for (auto _ : state) {
        for (const Ray& ray : rays) {
            RayHit hit;
            // Adds the returned count, with room for a single hit passed in, where the nearest-hit
            // loop adds 1 for true.
            hits += RayCastMesh(ray.origin, ray.direction, maxDist, &mesh, &hit, 1);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * RAY_COUNT);
}

// Argument 0: infinite rays; 1: segments of length 50.
BENCHMARK(BM_RayNearestHit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RayAnyHit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
