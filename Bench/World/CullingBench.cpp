// Frustum tests and the quad tree's box queries and camera cull, at the
// sizes of a level: 10,000 boxes; a 64 x 64 grid holding 20,000 objects.
#include "Core/Random.h"
#include "World/Camera.h"
#include "World/QuadTree.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

constexpr float AREA = 4096.0f;
constexpr int32_t GRID = 64;
constexpr int CULL_BOX_COUNT = 10000;
constexpr int OBJECT_COUNT = 20000;
constexpr int QUERY_COUNT = 1024;

float CullRandomRange(float lo, float hi)
{
    return lo + (hi - lo) * (static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX));
}

// Boxes of 1 to 20 units over the area.
std::vector<BoundingBox> Boxes(int count, uint32_t seed)
{
    SeedRandom(seed);
    std::vector<BoundingBox> boxes;
    for (int i = 0; i < count; ++i) {
        const Vec3 c{CullRandomRange(-AREA * 0.5f, AREA * 0.5f), CullRandomRange(0.0f, 50.0f),
                     CullRandomRange(-AREA * 0.5f, AREA * 0.5f)};
        const float r = CullRandomRange(0.5f, 10.0f);
        boxes.push_back(BoundingBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}});
    }
    return boxes;
}

// A camera in the middle of the area looking along the ground, 60 degrees.
Camera LevelCamera()
{
    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 20.0f, 0.0f};
    camera.m_fNear = 1.0f;
    camera.m_fFar = 1500.0f;
    camera.m_fFov = 1.0471976f;
    camera.m_vAngles.y = 0.3f;
    camera.Update();
    return camera;
}

struct Level {
    Level()
    {
        tree.CreateTree(AREA, AREA, -100.0f, 200.0f, GRID);
        boxes = Boxes(OBJECT_COUNT, 5);
        objects.resize(OBJECT_COUNT);
        for (int i = 0; i < OBJECT_COUNT; ++i) {
            QuadTreeObject& o = objects[i];
            o.m_pBounds = &boxes[i];
            o.m_iKind = i % 4;
            o.m_dwTypeMask = 2;
            o.m_dwCategoryMask = 1u << (i % 3);
            tree.Insert(&o, 0);
        }
    }
    // The tree comes last, so that it goes first: its destructor takes the
    // objects out of their cells and so writes into them.
    std::vector<BoundingBox> boxes;
    std::vector<QuadTreeObject> objects;
    QuadTree tree;
};

Level& TheLevel()
{
    static Level level;
    return level;
}

// Runs test over the 10,000 boxes per iteration.
template <typename Test>
void FrustumLoop(benchmark::State& state, Test test)
{
    Camera camera = LevelCamera();
    const std::vector<BoundingBox> boxes = Boxes(CULL_BOX_COUNT, 3);
    int64_t visible = 0;
    for (auto _ : state) {
        for (const BoundingBox& box : boxes)
            visible += test(camera, box);
    }
    benchmark::DoNotOptimize(visible);
    state.SetItemsProcessed(state.iterations() * CULL_BOX_COUNT);
}

void BM_FrustumBoxes(benchmark::State& state)
{
    FrustumLoop(state, [](Camera& camera, const BoundingBox& box) { return camera.IsBoxVisible(box, nullptr); });
}
BENCHMARK(BM_FrustumBoxes);

void BM_FrustumSpheres(benchmark::State& state)
{
    FrustumLoop(state, [](Camera& camera, const BoundingBox& box) {
        return camera.IsSphereVisibleAt(box.min, 5.0f, nullptr);
    });
}
BENCHMARK(BM_FrustumSpheres);

// Box queries; the argument is the query box's half size.
void BM_QueryBox(benchmark::State& state)
{
    Level& level = TheLevel();
    const float half = static_cast<float>(state.range(0));
    const std::vector<BoundingBox> centres = Boxes(QUERY_COUNT, 9);
    std::vector<QuadTreeObject*> out(384);
    int64_t found = 0;
    for (auto _ : state) {
        for (const BoundingBox& c : centres) {
            const BoundingBox box{{c.min.x - half, -100.0f, c.min.z - half}, {c.min.x + half, 200.0f, c.min.z + half}};
            found += level.tree.QueryBoxMasked(box, out.data(), 384, 0, 0x3);
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * QUERY_COUNT);
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations() * QUERY_COUNT));
}
BENCHMARK(BM_QueryBox)->Arg(16)->Arg(64)->Arg(256);

void BM_CollectVisible(benchmark::State& state)
{
    Level& level = TheLevel();
    Camera camera = LevelCamera();
    KindBuckets buckets;
    buckets.Reserve(2048);
    int64_t visible = 0;
    for (auto _ : state) {
        buckets.Clear();
        level.tree.AdvanceStamp();
        visible += level.tree.CollectVisible(camera, buckets, 2, 1, 0, 5);
    }
    benchmark::DoNotOptimize(visible);
    state.counters["visible"] =
        benchmark::Counter(static_cast<double>(visible) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CollectVisible);

}  // namespace
