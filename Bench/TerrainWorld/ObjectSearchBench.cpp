// The world's object searches (nodes in a box, nodes within reach through
// portals) in a level of 64 rooms, 2,000 brushes and 500 nodes. The memory
// tracker counts the allocations of the searches: there must be none.
#include "RoomGrid.h"

#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace TerrainTest;

constexpr int32_t SEARCH_BRUSHES = 2000;
constexpr int32_t SEARCH_NODES = 500;
constexpr int32_t CENTRES = 256;

// An 8 x 8 grid of rooms (x and z 0 to 800) with portals between neighbours
// (one in three closed) and exits along z = 800; the open ground beyond.
struct SearchLevel {
    SearchLevel()
    {
        SeedRandom(11);
        WorldBuilder builder;
        AddRoomGrid(builder);
        // Three brushes in four lie in the rooms, the others outdoors.
        for (int32_t i = 0; i < SEARCH_BRUSHES; ++i) {
            const float x = Unit() * 780.0f + 5.0f;
            const float z = (i % 4 == 3 ? 820.0f + Unit() * 700.0f : Unit() * 780.0f + 5.0f);
            const float s = 2.0f + Unit() * 8.0f;
            builder.AddBrush(Box(x - s, 0, z - s, x + s, 2 * s, z + s));
        }
        builder.Build(world);
        for (int32_t i = 0; i < SEARCH_NODES; ++i) {
            const float x = Unit() * 780.0f + 5.0f;
            const float z = (i % 5 == 4 ? 820.0f + Unit() * 700.0f : Unit() * 780.0f + 5.0f);
            nodes.push_back(MakeNode(NODE_KIND_MODEL, {x, 50.0f, z}, QUERY_MASK_ACTORS));
            world.RegisterNode(nodes.back().get());
        }
        for (int32_t i = 0; i < CENTRES; ++i) {
            const float x = Unit() * 800.0f;
            const float z = Unit() * 1000.0f;
            centres.push_back(Vec3{x, 50.0f, z});
        }
    }
    ~SearchLevel()
    {
        for (auto& node : nodes)
            world.UnregisterNode(node.get());
    }

    TerrainWorld world;
    std::vector<std::unique_ptr<TestNode>> nodes;
    std::vector<Vec3> centres;
};

SearchLevel& GetSearchLevel()
{
    static SearchLevel level;
    return level;
}

template <typename Search>
void RunSearches(benchmark::State& state, Search search)
{
    SearchLevel& level = GetSearchLevel();
    // One round first: growing scratch storage is not a search's cost.
    int64_t found = 0;
    for (const Vec3& c : level.centres)
        found += search(level.world, c);
    const uint64_t before = GetMemoryStats().accumulatedCount;
    size_t i = 0;
    for (auto _ : state) {
        found += search(level.world, level.centres[i]);
        i = (i + 1) % level.centres.size();
    }
    const uint64_t allocations = GetMemoryStats().accumulatedCount - before;
    benchmark::DoNotOptimize(found);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("a search allocated");
}

void BM_ObjectsInBox(benchmark::State& state)
{
    RunSearches(state, [](TerrainWorld& world, const Vec3& c) {
        Node* out[32];
        const BoundingBox box = BoxAt(c, 30.0f);
        return world.GetWorldQuery()->ObjectsInBox(&box, out, 32, QUERY_MASK_ACTORS, nullptr, false);
    });
}
BENCHMARK(BM_ObjectsInBox);

void BM_ObjectsInSphere(benchmark::State& state)
{
    RunSearches(state, [](TerrainWorld& world, const Vec3& c) {
        Node* out[64];
        float distances[64];
        return world.GetWorldQuery()->ObjectsInSphere(&c, 150.0f, out, 64, QUERY_MASK_ACTORS, HalvingPass, nullptr,
                                                      distances);
    });
}
BENCHMARK(BM_ObjectsInSphere);

}  // namespace
