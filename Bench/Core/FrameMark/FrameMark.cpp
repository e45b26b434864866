// Loaded into the started game by the start-up benchmark (LD_PRELOAD): each
// of the game's first frames, as it is shown, appends a line to the file
// named by VASK_FRAME_MARK: the size the log file named by
// VASK_FRAME_MARK_LOG had then and the CPU seconds of the whole process so
// far. The benchmark reads from it the first frame drawn after a line of the
// log.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

constexpr int MARKED_FRAMES = 64;
int s_iFrames = 0;

void Mark()
{
    const char* marks = std::getenv("VASK_FRAME_MARK");
    const char* log = std::getenv("VASK_FRAME_MARK_LOG");
    if (!marks || !log || s_iFrames >= MARKED_FRAMES)
        return;
    ++s_iFrames;
    struct stat status {};
    const long long logSize = stat(log, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    if (std::FILE* file = std::fopen(marks, "a")) {
        std::fprintf(file, "%lld %.6f\n", logSize, static_cast<double>(cpu.tv_sec) + cpu.tv_nsec * 1e-9);
        std::fclose(file);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SDL_GL_SwapWindow(void* window)
{
    using Swap = void (*)(void*);
    static const Swap next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (next)
        next(window);
    Mark();
}
