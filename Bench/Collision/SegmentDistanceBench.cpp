// The segment distance routines on random points, segments, boxes and
// triangles.

#include "BenchRandom.h"
#include "Collision/SegmentDistance.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Vask;

// Has to be a power of two, as the index masks below stand in for a remainder.
constexpr int SEGMENT_CASES = 1024;

using CollisionBench::BenchRandom;

struct Inputs {
    std::vector<Vec3> points;
    std::vector<Segment> segments;
    // Each extent is at least 0.1, so no box is flat.
    std::vector<Vec3> extents;
    std::vector<Vec3> triangles;  // three vertices per triangle

    Inputs()
    {
        // The fixed seed makes the inputs the same in every run. The order of the draws in the
        // loop is part of that: another draw in between changes all the later inputs.
        BenchRandom rnd{777};
        for (int i = 0; i < SEGMENT_CASES; ++i) {
            points.push_back(rnd.Point(3.0f));
            segments.push_back(Segment{rnd.Point(3.0f), rnd.Point(3.0f)});
            extents.push_back(Vec3{rnd.Range(0.1f, 1.5f), rnd.Range(0.1f, 1.5f), rnd.Range(0.1f, 1.5f)});
            for (int k = 0; k < 3; ++k) {
                triangles.push_back(rnd.Point(2.0f));
            }
        }
    }
};

Inputs& GetInputs()
{
    // Filled on the first call, which every benchmark makes before its timed loop.
    static Inputs inputs;
    return inputs;
}

Vec3 Minus(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }

void BM_PointBoxSqrDist(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        // The next point in the list places the box, so it is not simply centred on the point
        // measured; the mask takes the last case, 1023, back to point 0.
        benchmark::DoNotOptimize(PointBoxSqrDist(in.points[j], in.points[(j + 1) & (SEGMENT_CASES - 1)], in.extents[j]));
    }
}
BENCHMARK(BM_PointBoxSqrDist);

void BM_SegmentBoxSqrDist(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        // The point with the same index places the box here, as it was drawn independently of the
        // segment.
        benchmark::DoNotOptimize(SegmentBoxSqrDist(in.segments[j], in.points[j], in.extents[j]));
    }
}
BENCHMARK(BM_SegmentBoxSqrDist);

void BM_PointTriangleSqrDist(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        // Case j owns vertices 3j to 3j + 2; the last case, 1023, ends at 3071, the last of the
        // 3072.
        const Vec3* t = &in.triangles[3 * j];
        benchmark::DoNotOptimize(PointTriangleSqrDist(in.points[j], t[0], t[1], t[2]));
    }
}
BENCHMARK(BM_PointTriangleSqrDist);

void BM_SegmentSegmentSqrDist(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        // The second index differs from j by 6j + 3, an odd number and so never a multiple of
        // 1024, which means no segment is measured against itself. For j = 146 it is 1025 & 1023 =
        // 1.
        benchmark::DoNotOptimize(SegmentSegmentSqrDist(in.segments[j], in.segments[(j * 7 + 3) & (SEGMENT_CASES - 1)]));
    }
}
BENCHMARK(BM_SegmentSegmentSqrDist);

void BM_SegmentTriangleSqrDist(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        const Vec3* t = &in.triangles[3 * j];
        benchmark::DoNotOptimize(SegmentTriangleSqrDist(in.segments[j], t[0], t[1], t[2]));
    }
}
BENCHMARK(BM_SegmentTriangleSqrDist);

void BM_SegmentTriangleSqrDistParams(benchmark::State& state)
{
    Inputs& in = GetInputs();
    int i = 0;
    // Passed to the call but not read afterwards; only the returned distance is kept in use.
    float r;
    float s;
    float t;
    for (auto _ : state) {
        const int j = i++ & (SEGMENT_CASES - 1);
        const Vec3* v = &in.triangles[3 * j];
        // This form takes one vertex and the two edges from it instead of three vertices. The
        // edges are worked out inside the loop, so the time includes both subtractions.
        benchmark::DoNotOptimize(SegmentTriangleSqrDistParams(in.segments[j].m_P0, in.segments[j].m_P1, v[0],
                                                              Minus(v[1], v[0]), Minus(v[2], v[0]), r, s, t));
    }
}
BENCHMARK(BM_SegmentTriangleSqrDistParams);

}  // namespace
