// The frames of the screens a player looks at longest, in a 1280 x 720
// window on the real game (fixed clock, as the played tests run it), without
// antialiasing and with the four samples a new player's settings ask for
// (the argument): the main menu over its menu level, the demo level in play
// (the agent standing in the yard after the opening shot, unseen by the AI),
// and over that same view the game menu (Escape) and the help (F1). Each is
// measured over FRAMES frames once its window has faded in:
//   <screen>_ms         the wall time of a frame;
//   <screen>_worst_ms   the longest frame;
//   <screen>_over_50ms  the frames longer than 50 ms;
//   <screen>_raster_ms  the CPU time of the software rasteriser's threads in
//                       a frame;
//   <screen>_engine_ms  the CPU time of the game's own thread in a frame
//                       (the game and the driver's work on that thread);
//   <screen>_allocating the frames that allocate on the game's thread. Every
//                       screen is made before it is measured: a frame that
//                       allocates is a hitch (a program the driver builds, a
//                       target made at its first use), and more than
//                       MAX_ALLOCATING_FRAMES of them on any screen fail the
//                       run.
// The menus must be no slower than the level under them.
// VASK_BENCH_LEVEL_SECONDS=<s> measures the level for that many seconds of
// the wall clock rather than FRAMES frames (level_frames: how many were
// drawn, level_fps: frames a second; the run ends with a line giving the
// frame rate, the worst frame and the frames over 50 ms of the level at its
// sample count); with VASK_PLAYED_WINDOW set the game draws into a real
// window (scripts/window-frame-rate.sh runs both on an X server of its own). With
// VASK_BENCH_PLAY_WINDOW set, each screen's measured span is printed on the
// monotonic clock a profiler's samples carry (perf record -k mono), to read
// a profile of one screen alone (perf report --time).
// VASK_BENCH_SET holds console variables to set once the agent stands in the
// yard (after the level has set its own), for the level and the screens over
// it, as name=value words apart, e.g. "r_glow=0 r_sky=0": a pass's share of
// the level's frame is the difference from a run without it. A word that
// sets no variable fails the run.
// With VASK_BENCH_PASS_WORK set, the device's work meter runs over the
// level's frames and the run prints, per pass, the rasteriser's work a frame
// of the level (PlaythroughBench.cpp says what the counts are; the times of
// such a run are not the game's).
#include "AI/framework/AILink.h"
#include "Client/Game/PlayedGame.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/MemoryTracker.h"
#include "GameUI/GameUI.h"
#include "Game/level/Level.h"
#include "Platform/Os/Process.h"
#include "PassWorkTable.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "ThreadSampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

namespace {

using PlayedGameTest::PlayedGame;
namespace GameUI = Vask::GameUI;

constexpr int FRAMES = 100;
// The frames of a screen that may allocate.
constexpr int MAX_ALLOCATING_FRAMES = 0;
// A frame longer than this is counted as slow.
constexpr double SLOW_FRAME_SECONDS = 0.050;

std::string LevelName(PlayedGame& game)
{
    Vask::GameLevel* level = game.app->GetLevel();
    return level ? level->GetName() : "";
}

// FRAMES frames of what the game shows now (or as many as `seconds` of the
// wall clock take), into the counters of `screen`; with a table, the work
// meter's counts of each frame go into it too.
void MeasureScreen(benchmark::State& state, PlayedGame& game, const char* screen,
                   VaskBench::PassWorkTable* work = nullptr, double seconds = 0.0)
{
    IDirect3DDevice9* device = Vask::GetRenderServer() ? Vask::GetRenderServer()->GetDevice() : nullptr;
    if (work && !Vask::Gfx::SetWorkMeter(device, true))
        state.SkipWithError("the device cannot count the rasteriser's work");
    const double raster = VaskBench::ThreadSampler::ThreadsCpuSeconds(VaskBench::RASTER_THREADS);
    const double engine = VaskBench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double monotonic = VaskBench::ClockSeconds(CLOCK_MONOTONIC);
    const auto wall = std::chrono::steady_clock::now();
    double worst = 0.0;
    int over = 0;
    int allocating = 0;
    int frames = 0;
    const auto more = [&] {
        return seconds > 0.0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count() < seconds
                             : frames < FRAMES;
    };
    for (; more(); ++frames) {
        const uint64_t allocations = Vask::GetThreadAllocationCount();
        const auto frameStart = std::chrono::steady_clock::now();
        game.Frame();
        const double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
        worst = std::max(worst, frame);
        over += frame > SLOW_FRAME_SECONDS ? 1 : 0;
        allocating += Vask::GetThreadAllocationCount() != allocations ? 1 : 0;
        if (work) {
            size_t count = 0;
            const Vask::Gfx::PassWork* stretches = Vask::Gfx::LastFrameWork(device, &count);
            work->Add(stretches, count);
        }
    }
    if (work)
        Vask::Gfx::SetWorkMeter(device, false);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    if (std::getenv("VASK_BENCH_PLAY_WINDOW"))
        std::printf("%s: %.6f,%.6f\n", screen, monotonic, VaskBench::ClockSeconds(CLOCK_MONOTONIC));
    const std::string name(screen);
    state.counters[name + "_ms"] = spent * 1e3 / frames;
    if (seconds > 0.0) {
        state.counters[name + "_frames"] = frames;
        state.counters[name + "_fps"] = frames / spent;
        std::printf("%s at %d samples: %.1f frames a second, the worst frame %.0f ms, %d of %d frames over %.0f ms\n",
                    screen, static_cast<int>(state.range(0)), frames / spent, worst * 1e3, over, frames,
                    SLOW_FRAME_SECONDS * 1e3);
        std::fflush(stdout);
    }
    state.counters[name + "_worst_ms"] = worst * 1e3;
    state.counters[name + "_over_50ms"] = over;
    state.counters[name + "_allocating"] = allocating;
    state.counters[name + "_raster_ms"] =
        (VaskBench::ThreadSampler::ThreadsCpuSeconds(VaskBench::RASTER_THREADS) - raster) * 1e3 / frames;
    state.counters[name + "_engine_ms"] = (VaskBench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - engine) * 1e3 / frames;
    // With the meter counting, the rasteriser compiles its programs again.
    if (!work && allocating > MAX_ALLOCATING_FRAMES)
        state.SkipWithError((std::to_string(allocating) + " frames of the " + name + " allocate, more than the " +
                             std::to_string(MAX_ALLOCATING_FRAMES) + " the run allows")
                                .c_str());
}

// Sets the variables of VASK_BENCH_SET through the console's "setv";
// returns the first word that names no variable, or an empty text.
std::string ApplyBenchSettings()
{
    const char* settings = std::getenv("VASK_BENCH_SET");
    std::istringstream words(settings ? settings : "");
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (equals == std::string::npos || !Vask::FindConVar(name.c_str()))
            return word;
        Vask::ExecuteCommand(("setv " + name + " " + word.substr(equals + 1)).c_str());
    }
    return "";
}

bool ReachTheYard(PlayedGame& game)
{
    for (int i = 0; i < 8 && GameUI::GetMainMenuSelection() != 0; ++i)
        game.PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
    game.PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    if (!game.WaitForWindow("NEWG"))
        return false;
    game.FramesFor(0.5f);
    if (!game.NewGameOfTheDemo())
        return false;
    // The agent stands where the opening shot leaves him, unseen.
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
    if (!game.FramesUntil([&] { return !game.app->GetLevel()->IsCutSceneMode(); }, 30.0f))
        return false;
    game.FramesFor(1.0f);
    return true;
}

void BM_ScreenFrames(benchmark::State& state)
{
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Vask::Os::KeepFreedMemoryForReuse();
    for (auto _ : state) {
        PlayedGame game(1280, 720, static_cast<int>(state.range(0)));
        game.UseFixedClock();
        game.Start();
        game.Frame();
        game.PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        const bool menu = game.FramesUntil([&] { return LevelName(game) == "gamemenu"; }, 10.0f) &&
                          game.WaitForWindow("CPRF");
        if (!menu) {
            const std::string log = game.LogText();
            std::fprintf(stderr, "level <%s>, the game's log ends:\n%s\n", LevelName(game).c_str(),
                         log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
            state.SkipWithError("the main menu did not come up");
            break;
        }
        game.Type("Agent");
        game.Click(PlayedGame::Child("CPRF", "BTOK"));
        game.WaitUntilGone("CPRF");
        game.MoveMouse(1270, 710);
        game.FramesFor(2.0f);
        MeasureScreen(state, game, "mainmenu");

        if (!ReachTheYard(game)) {
            state.SkipWithError("the demo level did not come up");
            break;
        }
        const std::string refused = ApplyBenchSettings();
        if (!refused.empty()) {
            state.SkipWithError(("VASK_BENCH_SET: no console variable for <" + refused + ">").c_str());
            break;
        }
        // What the settings make at their first frames is made before the
        // level is measured, as when a player changes them in the options.
        if (std::getenv("VASK_BENCH_SET"))
            game.FramesFor(1.0f);
        VaskBench::PassWorkTable work;
        const bool passWork = std::getenv("VASK_BENCH_PASS_WORK") != nullptr;
        const char* levelSeconds = std::getenv("VASK_BENCH_LEVEL_SECONDS");
        MeasureScreen(state, game, "level", passWork ? &work : nullptr, levelSeconds ? std::atof(levelSeconds) : 0.0);
        if (passWork)
            work.Print("the level", 1280, 720);

        game.PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        if (!game.WindowReady("GMEN")) {
            state.SkipWithError("the game menu did not open");
            break;
        }
        MeasureScreen(state, game, "gamemenu");
        game.PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        game.WaitUntilGone("GMEN");
        game.FramesFor(0.5f);

        game.PressKey(SDL_SCANCODE_F1, SDLK_F1);
        if (!game.WindowReady("HELP")) {
            state.SkipWithError("the help did not open");
            break;
        }
        MeasureScreen(state, game, "help");
        Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "off");
    }
}
BENCHMARK(BM_ScreenFrames)
    ->ArgName("samples")
    ->Arg(0)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
