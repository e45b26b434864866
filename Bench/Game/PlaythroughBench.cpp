// The recorded playthrough of the demo mission (the tests' script) replayed
// headless on the real game with its fixed clock, in a window of 640 x 480
// and of 1280 x 720, each without antialiasing and with the four samples a
// new player's settings ask for (the third argument), measured frame by
// frame while the mission is in play
// (the demo level runs and no cut-scene). The wider window keeps the 4:3
// view of the recording (stretched to the window): the AI thinks more often
// of a guard the view draws, so a wider view would play another game.
// Measured:
//   frame_ms      the wall time of a frame; worst_frame_ms the longest one;
//   engine_cpu_ms the CPU time of the game's own thread in a frame: the
//                 game's code and the graphics driver's work on that
//                 thread, split by sampling (Bench/Game/ThreadSampler.h)
//                 into own_cpu_ms (the game's code and the libraries it
//                 uses besides the driver) and driver_cpu_ms;
//   ai_ms         the AI's update, ai_cpu_ms its CPU time, and ai_share its
//                 part of the frame's wall time;
//   raster_cpu_ms the CPU time of the software rasteriser's threads
//                 ("llvmpipe-N") in a frame (on a real graphics card this is
//                 the card's work);
//   allocs_per_frame, frames_allocating  the frames' allocations on the
//                 game's thread, counted by the game's own tracked operators
//                 (other_thread_allocs: those of its other threads in the
//                 same frames, in all). What a level uses is
//                 made as it loads; a frame in play that allocates is a
//                 hitch. The frames left allocating must stay within the
//                 run's ceiling (the fourth argument), else the run fails:
//                 none in either window, without antialiasing and with four
//                 samples. The clothes taken allocate nothing:
//                 the two actors' models take the new ones in the room of
//                 their old ones, and the clothes left lying are made in
//                 the room the level keeps for them; a copy of a sound made
//                 while its other copies play takes none either, nor a line
//                 the console shows (its list has room for all it keeps).
//                 The frame that ends the mission is not in play. The
//                 world's tree, the AI's lists and action queues, the step
//                 sounds, the speedometer, the shaders' programs, the
//                 casters' shadow volumes (with room in the free props), the
//                 decals' scratch, the shadow receivers' arrays and the
//                 shadow lights' and projectors' lists of lit nodes are made
//                 as the level comes up; every brush and model node is drawn
//                 then through the opaque queues and the shadow lights'
//                 passes, one node of each model once more under each
//                 lighting a node can come to take (the sun, one lamp or
//                 more, both; with the sun's shadow and without), every
//                 model node's shadow through the projected shadows'
//                 casters pass, the water's mirrored view (into its own
//                 single-sample target, with the sun's shadow and without,
//                 and its shadow lights' passes) and surfaces, the
//                 landscape's water grids after a step of their surface,
//                 the vegetation's main pass (an instance of each object
//                 at each of its levels, in the main view and in the
//                 mirrored one) and its blended part, a flare of each sprite
//                 material as the flare pass draws them, the post chain's
//                 glow blurs and its glow and colour filter quads and a
//                 shadow volume in each of its countings, all clipped to
//                 nothing; each vertex array is taken to the layout the
//                 rasteriser keeps for it at its first draw.
// One iteration is the whole run. With VASK_BENCH_SHOW_ALLOCATIONS set, each
// frame in play that allocates is printed with its count, and each frame in
// play passes through VaskBenchPlayFrameBegin and VaskBenchPlayFrameEnd,
// where a debugger turns a stop on the allocator on and off to see who
// allocates (Bench/Game/trace-frame-allocations.gdb; it also names each
// function the software rasteriser builds in a frame in play).
// With VASK_BENCH_PASS_WORK set, the device's work meter runs and the run
// prints, per pass of the frames in play, the rasteriser's work a frame:
// fragment shader runs, samples passed, vertex shader runs, draws, cleared
// and copied pixels, largest first. These counts do not change with the
// machine's load (the meter waits for the rasteriser at every frame, and
// the rasteriser compiles its programs again to count: the times and the
// allocating frames of such a run are not the game's, and its ceiling is
// not checked).
#include "Client/Game/PlayedGame.h"
#include "Client/Game/Playthrough.h"
#include "Core/MemoryTracker.h"
#include "Game/level/Level.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "PassWorkTable.h"
#include "ThreadSampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using PlayedGameTest::PlayedGame;
using PlayedGameTest::PlaythroughPlayer;
using VaskBench::ClockSeconds;

// The view's aspect (height / width) of the screen the run was recorded on.
constexpr float RECORDED_ASPECT = 0.75f;

// The sums over the frames in play.
struct PlayMeasure {
    int64_t frames = 0;
    int64_t allocatingFrames = 0;
    uint64_t allocations = 0;
    uint64_t otherAllocations = 0;  // made by the game's other threads
    double wall = 0.0;
    double worst = 0.0;
    double threadCpu = 0.0;
    double rasterCpu = 0.0;
    double ai = 0.0;
    double aiCpu = 0.0;
    // The first counted frame's start and the last one's end, on the
    // monotonic clock a profiler's samples carry (perf record -k mono).
    double firstStart = 0.0;
    double lastEnd = 0.0;
};

// The frame's starting values.
struct FrameStart {
    std::chrono::steady_clock::time_point wall;
    double threadCpu = 0.0;
    double rasterCpu = 0.0;
    double ai = 0.0;
    double aiCpu = 0.0;
    uint64_t allocations = 0;     // the game thread's count
    uint64_t allAllocations = 0;  // every thread's
    double monotonic = 0.0;
    bool inPlay = false;
};

// A frame in play begins and ends (a debugger's stops; they do nothing).
extern "C" __attribute__((noinline)) void VaskBenchPlayFrameBegin(long long frame)
{
    asm volatile("" : : "r"(frame));
}
extern "C" __attribute__((noinline)) void VaskBenchPlayFrameEnd(long long frame)
{
    asm volatile("" : : "r"(frame));
}

Vask::Level* InPlay(PlayedGame& game)
{
    auto* level = game.app ? dynamic_cast<Vask::Level*>(game.app->GetLevel()) : nullptr;
    return level && level->GetName() == std::string("demo") && !level->IsCutSceneMode() &&
                   !level->IsMissionCompleted() && !level->IsMissionFailed()
               ? level
               : nullptr;
}

void BM_DemoPlaythrough(benchmark::State& state)
{
    // The game's audio and video without a device, as the tests run it.
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Vask::Os::KeepFreedMemoryForReuse();
    const std::string script = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/demo.play";
    const std::vector<PlayedGameTest::PlaythroughStep> steps = PlayedGameTest::ReadPlaythrough(script);
    const bool showAllocations = std::getenv("VASK_BENCH_SHOW_ALLOCATIONS") != nullptr;
    const bool passWork = std::getenv("VASK_BENCH_PASS_WORK") != nullptr;
    VaskBench::PassWorkTable work;
    PlayMeasure sum;
    bool played = true;
    VaskBench::ThreadSampler sampler;
    for (auto _ : state) {
        PlayedGame game(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                        static_cast<int>(state.range(2)));
        game.UseFixedClock();
        game.Start();
        IDirect3DDevice9* device = Vask::GetRenderServer() ? Vask::GetRenderServer()->GetDevice() : nullptr;
        if (passWork && !Vask::Gfx::SetWorkMeter(device, true))
            state.SkipWithError("the device cannot count the rasteriser's work");
        sampler.Start();
        FrameStart start;
        game.beforeFrame = [&] {
            // The run was recorded on a 4:3 screen: in a wider window each
            // level it loads keeps the recording's view from its first frame.
            if (auto* loaded = game.app ? dynamic_cast<Vask::Level*>(game.app->GetLevel()) : nullptr)
                loaded->View().SetFixedViewAspect(RECORDED_ASPECT);
            Vask::Level* level = InPlay(game);
            start.inPlay = level != nullptr;
            if (!level)
                return;
            start.ai = level->GetAIUpdateSeconds();
            start.aiCpu = level->GetAICpuSeconds();
            start.rasterCpu = VaskBench::ThreadSampler::ThreadsCpuSeconds(VaskBench::RASTER_THREADS);
            start.allocations = Vask::GetThreadAllocationCount();
            start.allAllocations = Vask::GetMemoryStats().accumulatedCount;
            start.threadCpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
            sampler.SetCounting(true);
            start.wall = std::chrono::steady_clock::now();
            start.monotonic = ClockSeconds(CLOCK_MONOTONIC);
            if (showAllocations)
                VaskBenchPlayFrameBegin(static_cast<long long>(game.FrameCount()));
        };
        game.afterFrame = [&] {
            if (showAllocations && start.inPlay)
                VaskBenchPlayFrameEnd(static_cast<long long>(game.FrameCount()));
            const auto wall = std::chrono::steady_clock::now();
            const double threadCpu = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
            sampler.SetCounting(false);
            const uint64_t allocations = Vask::GetThreadAllocationCount() - start.allocations;
            const uint64_t allAllocations = Vask::GetMemoryStats().accumulatedCount - start.allAllocations;
            const double rasterCpu = start.inPlay ? VaskBench::ThreadSampler::ThreadsCpuSeconds(VaskBench::RASTER_THREADS) : 0.0;
            Vask::Level* level = InPlay(game);
            // Only a frame in play from its start to its end: the frame that
            // ends the mission or loads another level is not the steady state.
            if (!start.inPlay || !level)
                return;
            if (sum.frames == 0)
                sum.firstStart = start.monotonic;
            sum.lastEnd = ClockSeconds(CLOCK_MONOTONIC);
            ++sum.frames;
            const double seconds = std::chrono::duration<double>(wall - start.wall).count();
            sum.wall += seconds;
            sum.worst = std::max(sum.worst, seconds);
            sum.threadCpu += threadCpu - start.threadCpu;
            sum.rasterCpu += rasterCpu - start.rasterCpu;
            sum.ai += level->GetAIUpdateSeconds() - start.ai;
            sum.aiCpu += level->GetAICpuSeconds() - start.aiCpu;
            sum.allocations += allocations;
            sum.allocatingFrames += allocations != 0 ? 1 : 0;
            sum.otherAllocations += allAllocations > allocations ? allAllocations - allocations : 0;
            if (passWork) {
                size_t count = 0;
                const Vask::Gfx::PassWork* stretches = Vask::Gfx::LastFrameWork(device, &count);
                work.Add(stretches, count);
            }
            if (allocations != 0 && showAllocations)
                std::printf("frame %lld: %llu allocations\n", static_cast<long long>(game.FrameCount()),
                            static_cast<unsigned long long>(allocations));
        };
        PlaythroughPlayer player(game);
        played = player.Play(steps) && played;
        played = player.End().completed && played;
        game.beforeFrame = nullptr;
        game.afterFrame = nullptr;
        Vask::Gfx::SetWorkMeter(device, false);
        sampler.Stop();
    }
    if (!played || sum.frames == 0) {
        state.SkipWithError("the playthrough did not reach the mission's end");
        return;
    }
    // With VASK_BENCH_PLAY_WINDOW set, the times the frames in play span, to
    // read a profile of the run for those frames only (perf report --time).
    if (std::getenv("VASK_BENCH_PLAY_WINDOW"))
        std::printf("frames in play: %.6f,%.6f\n", sum.firstStart, sum.lastEnd);
    if (passWork) {
        work.Print("the frames in play", static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        state.counters["fragments_per_frame"] = work.FragmentsPerFrame();
    }
    const double frames = static_cast<double>(sum.frames);
    state.counters["frames"] = frames;
    state.counters["frame_ms"] = sum.wall * 1e3 / frames;
    state.counters["worst_frame_ms"] = sum.worst * 1e3;
    state.counters["engine_cpu_ms"] = sum.threadCpu * 1e3 / frames;
    state.counters["own_cpu_ms"] = sum.threadCpu * sampler.OwnShare() * 1e3 / frames;
    state.counters["driver_cpu_ms"] = sum.threadCpu * (1.0 - sampler.OwnShare()) * 1e3 / frames;
    state.counters["ai_ms"] = sum.ai * 1e3 / frames;
    state.counters["ai_cpu_ms"] = sum.aiCpu * 1e3 / frames;
    state.counters["ai_share"] = sum.ai / sum.wall;
    state.counters["raster_cpu_ms"] = sum.rasterCpu * 1e3 / frames;
    state.counters["allocs_per_frame"] = static_cast<double>(sum.allocations) / frames;
    state.counters["frames_allocating"] = static_cast<double>(sum.allocatingFrames);
    state.counters["other_thread_allocs"] = static_cast<double>(sum.otherAllocations);
    // With the meter counting, the rasteriser compiles its programs again
    // for the counting: the ceiling holds for the game as it plays.
    if (!passWork && sum.allocatingFrames > state.range(3)) {
        const std::string error = std::to_string(sum.allocatingFrames) + " frames in play allocate, more than the " +
                                  std::to_string(state.range(3)) + " the run allows";
        state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_DemoPlaythrough)
    ->ArgNames({"width", "height", "samples", "allocating"})
    ->Args({640, 480, 0, 0})
    ->Args({1280, 720, 0, 0})
    ->Args({640, 480, 4, 0})
    ->Args({1280, 720, 4, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
