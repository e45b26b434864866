// Starting the programs, as a player or a script author waits for them:
// - the game, headless in a home folder of its own, until its log shows
//   "Server started..." (window, device, sound, interface and start-up file,
//   whose video begins, are behind it); the program is then ended. One start
//   before the timed ones leaves the settings and caches a start finds.
// - the game with its video skipped, until the menu level's first frame is
//   shown: the program runs from a folder that holds the game's files but
//   no video, so that the start-up file's video ends as it begins and the
//   menu level loads at once, as it does when a player skips the video at
//   its first frame. The frames are marked by a library preloaded into the
//   game (Bench/Core/FrameMark); the figure is the process's CPU time at the
//   first frame shown after "Server started...".
// - the script runner on an empty script, against lua5.1 on the same file.
// Each time is the wall time of one start; the counter "cpu" holds the CPU
// time of the started program (user and system, every thread), from which
// the ratio is printed.
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vask-start-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Starts a program (found on PATH unless the name has a "/") with its output
// discarded, its environment this one's without the names in `removed` and
// with `settings` ("NAME=value"); -1 when it cannot be started.
pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {},
            const std::vector<std::string>& removed = {})
{
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment = settings;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = nameOf(*entry);
        const bool set = std::any_of(settings.begin(), settings.end(),
                                     [&](const std::string& setting) { return nameOf(setting) == name; });
        if (!set && std::find(removed.begin(), removed.end(), name) == removed.end())
            environment.push_back(*entry);
    }
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Waits for the program's end: its CPU seconds, or -1 when it failed
// (`killed` is the end expected of a program that was killed).
double Wait(pid_t pid, bool killed = false)
{
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1.0;
    const bool ended = killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return ended ? seconds(usage.ru_utime) + seconds(usage.ru_stime) : -1.0;
}

void EmptyScriptStart(benchmark::State& state, const char* program)
{
    const std::string folder = ScratchFolder();
    const std::string script = folder + "/empty.lua";
    std::ofstream(script).put('\n');
    double cpu = 0.0;
    for (auto _ : state) {
        const double seconds = Wait(Start({program, script}));
        if (seconds < 0.0) {
            state.SkipWithError((std::string(program) + " failed").c_str());
            break;
        }
        cpu += seconds;
    }
    state.counters["cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    fs::remove_all(folder);
}
BENCHMARK_CAPTURE(EmptyScriptStart, vaskrun, VASK_SCRIPT_RUNNER)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EmptyScriptStart, lua5.1, "lua5.1")->UseRealTime()->Unit(benchmark::kMillisecond);

// The game started headless in `home`: the seconds until its log shows
// "Server started...", -1 when it ends first or takes a minute.
double StartGame(const std::string& home, double* cpu)
{
    const fs::path log = fs::path(home) / "Documents/My Games/Korvex_HV/korvex.log";
    fs::remove(log);
    const Clock::time_point begin = Clock::now();
    const pid_t pid = Start({VASK_GAME_PROGRAM, "-log", "-windowed"},
                            {"HOME=" + home, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null"},
                            {"XDG_DOCUMENTS_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    if (pid < 0)
        return -1.0;
    double seconds = -1.0;
    while (Clock::now() - begin < std::chrono::minutes(1)) {
        std::ifstream file(log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.find("\nServer started...\n") != std::string::npos) {
            seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    *cpu = Wait(pid, true);
    return *cpu < 0.0 ? -1.0 : seconds;
}

// One warm start (whose failure skips the benchmark), then the timed ones:
// each start's wall time is the iteration's, its process CPU the "cpu"
// counter's average.
template <typename Start>
void TimeStarts(benchmark::State& state, const char* failure, Start start)
{
    double cpu = 0.0, total = 0.0;
    if (start(&cpu) < 0.0) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        const double seconds = start(&cpu);
        if (seconds < 0.0) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(seconds);
        total += cpu;
    }
    state.counters["cpu"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

void GameStart(benchmark::State& state)
{
    const std::string home = ScratchFolder();
    TimeStarts(state, "the game did not reach \"Server started...\"",
               [&home](double* cpu) { return StartGame(home, cpu); });
    fs::remove_all(home);
}
BENCHMARK(GameStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

std::string ReadWhole(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A folder that starts the game as its own program folder: links to each of
// the game folder's entries but its videos.
bool MakeFolderWithoutVideos(const fs::path& folder)
{
    const fs::path game = fs::path(VASK_GAME_PROGRAM).parent_path();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(game, error)) {
        if (entry.path().filename() == "Videos")
            continue;
        fs::create_symlink(entry.path(), folder / entry.path().filename(), error);
        if (error)
            return false;
    }
    return !error && fs::exists(folder / fs::path(VASK_GAME_PROGRAM).filename());
}

// The game started without its video in `home`: the seconds until the first
// frame shown after "Server started...", with the process's CPU seconds then
// in `cpu`; -1 when it ends first or takes a minute.
double StartGameToMenu(const fs::path& program, const std::string& home, double* cpu)
{
    const fs::path log = fs::path(home) / "Documents/My Games/Korvex_HV/korvex.log";
    const fs::path marks = fs::path(home) / "frames.txt";
    fs::remove(log);
    fs::remove(marks);
    const Clock::time_point begin = Clock::now();
    const pid_t pid = Start({program.string(), "-log", "-windowed"},
                            {"HOME=" + home, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null",
                             std::string("LD_PRELOAD=") + VASK_FRAME_MARK_LIBRARY, "VASK_FRAME_MARK=" + marks.string(),
                             "VASK_FRAME_MARK_LOG=" + log.string()},
                            {"XDG_DOCUMENTS_DIR", "DISPLAY", "WAYLAND_DISPLAY"});
    if (pid < 0)
        return -1.0;
    const std::string started = "\nServer started...\n";
    double seconds = -1.0;
    while (seconds < 0.0 && Clock::now() - begin < std::chrono::minutes(1)) {
        const std::string text = ReadWhole(log);
        const size_t at = text.find(started);
        if (at != std::string::npos) {
            std::istringstream lines(ReadWhole(marks));
            long long logSize = 0;
            double frameCpu = 0.0;
            while (lines >> logSize >> frameCpu) {
                if (logSize >= static_cast<long long>(at + started.size())) {
                    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
                    *cpu = frameCpu;
                    break;
                }
            }
        }
        if (seconds < 0.0 && waitpid(pid, nullptr, WNOHANG) == pid)
            return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    return Wait(pid, true) < 0.0 ? -1.0 : seconds;
}

void MenuLevelStart(benchmark::State& state)
{
    const std::string home = ScratchFolder();
    const std::string folder = ScratchFolder();
    const fs::path program = fs::path(folder) / fs::path(VASK_GAME_PROGRAM).filename();
    const char* failure = "the game did not show the menu level";
    if (!MakeFolderWithoutVideos(folder))
        state.SkipWithError(failure);
    else
        TimeStarts(state, failure, [&](double* cpu) { return StartGameToMenu(program, home, cpu); });
    fs::remove_all(home);
    fs::remove_all(folder);
}
BENCHMARK(MenuLevelStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

const VaskBench::Comparison s_EmptyScript("An empty script, vaskrun against lua5.1",
                                          "EmptyScriptStart/vaskrun/real_time", "EmptyScriptStart/lua5.1/real_time");

}  // namespace
