// The NPC body's door check over the demo level's doors, as each moving NPC
// runs it every frame: the world's search for door nodes in a box about the
// NPC and the doors' states. Allocates nothing.
#include "AIDemoLevelBench.h"
#include "AI/level/LevelDoorQuery.h"
#include "BenchMain.h"
#include "Core/MemoryTracker.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Vask;

struct DoorCheckDemo : AIBench::DemoLevel {
    DoorCheckDemo()
    {
        if (!Load())
            manager = nullptr;
    }
};

// Boxes about NPCs by the kitchen door, by the study door, in the middle of
// the hall and in the yard.
const BoundingBox DOOR_CHECK_BOXES[] = {{{-4.0f, -5.0f, -4.0f}, {4.0f, 20.0f, 4.0f}},
                                        {{-44.0f, -5.0f, 36.0f}, {-36.0f, 20.0f, 44.0f}},
                                        {{-64.0f, -5.0f, -4.0f}, {-56.0f, 20.0f, 4.0f}},
                                        {{-124.0f, -5.0f, -34.0f}, {-116.0f, 20.0f, -26.0f}}};

void BM_NPCDoorCheck(benchmark::State& state)
{
    DoorCheckDemo demo;
    if (!demo.manager) {
        state.SkipWithError("the demo level is built with the data");
        return;
    }
    LevelDoorQuery doors(demo.level.get());
    NPCDoor found[8];
    int32_t seen = 0;
    for (const BoundingBox& box : DOOR_CHECK_BOXES)
        seen += doors.DoorsInBox(box, nullptr, found, 8);
    const uint64_t before = GetMemoryStats().accumulatedCount;
    for (auto _ : state) {
        for (const BoundingBox& box : DOOR_CHECK_BOXES)
            seen += doors.DoorsInBox(box, nullptr, found, 8);
        benchmark::DoNotOptimize(seen);
    }
    const uint64_t allocations = GetMemoryStats().accumulatedCount - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("a door check allocated");
}

}  // namespace

BENCHMARK(BM_NPCDoorCheck);
