// Oriented box against axis-aligned box, the query behind corridor and room
// tests, and the cost of moving a box.
#include "Core/BoundingBox.h"
#include "Core/OrientedBox.h"

#include <benchmark/benchmark.h>

using Vask::BoundingBox;
using Vask::Matrix;
using Vask::OrientedBox;
using Vask::Vec3;

namespace {

OrientedBox MakeCorridor()
{
    OrientedBox box;
    box.SetAlongSegment(Vec3{0, 0, 0}, Vec3{30, 2, 40}, 7, 2);
    return box;
}

// Boxes spread around the corridor: a few rejected by the world bounds, some
// by the face tests, some touching.
void BM_OrientedBoxIntersectsBox(benchmark::State& state)
{
    const OrientedBox box = MakeCorridor();
    BoundingBox boxes[64];
    for (int i = 0; i < 64; ++i) {
        const float x = float(i % 8) * 5.0f - 2.0f;
        const float z = float(i / 8) * 6.0f - 3.0f;
        boxes[i] = BoundingBox{{x, -1, z}, {x + 2.5f, 3, z + 2.5f}};
    }
    int hits = 0;
    for (auto _ : state) {
        for (const BoundingBox& b : boxes) {
            hits += box.IntersectsBox(b) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_OrientedBoxIntersectsBox);

// The slow path only: every box passes the world-bounds check.
void BM_OrientedBoxIntersectsBoxFullTest(benchmark::State& state)
{
    const OrientedBox box = MakeCorridor();
    const BoundingBox near{{14, 0, 19}, {16, 2, 21}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(box.IntersectsBox(near));
    }
}
BENCHMARK(BM_OrientedBoxIntersectsBoxFullTest);

void BM_OrientedBoxSetTransform(benchmark::State& state)
{
    OrientedBox box = MakeCorridor();
    Matrix m;
    m.SetRotationXYZ(0.2f, 0.9f, -0.4f);
    for (auto _ : state) {
        m.m[12] += 0.001f;
        box.SetTransform(m);
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_OrientedBoxSetTransform);

}  // namespace
