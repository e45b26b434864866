#pragma once
// Whose code a thread runs, by sampling: a timer on the thread's own CPU
// clock interrupts it every quarter of a millisecond of its CPU time, and
// the interrupted code is sorted into the program's own (its executable,
// and the C and C++ libraries where the program called them) and the
// graphics driver's (Mesa's libraries, the shader code the software
// rasteriser generates into anonymous memory, and the C library where they
// called it). A C library routine is put to its caller: the first return
// address on the stack that points just behind a call instruction in the
// program's or the driver's code. The handler only reads memory it knows to
// be mapped and takes no lock.
//
// The CPU time of the other threads is read from their own clocks; the
// software rasteriser's threads are known by their names ("llvmpipe-N").
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace VaskBench {

// The software rasteriser's threads, by the start of their names.
constexpr const char* RASTER_THREADS = "llvmpipe-";

// A clock's reading in seconds (CLOCK_THREAD_CPUTIME_ID, CLOCK_MONOTONIC).
inline double ClockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class ThreadSampler {
public:
    enum Kind : uint8_t { KIND_OWN, KIND_DRIVER, KIND_LIBRARY, KIND_OTHER };
    static constexpr long SAMPLE_NANOSECONDS = 250000;

    ThreadSampler() = default;
    ~ThreadSampler() { Stop(); }
    ThreadSampler(const ThreadSampler&) = delete;
    ThreadSampler& operator=(const ThreadSampler&) = delete;

    // Samples the calling thread from now on (counted only while counting
    // is on). Code mapped later is taken for the driver's (the code its
    // shader compiler generates): start once the driver is loaded.
    bool Start()
    {
        ReadMappings();
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* base = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&attributes, &base, &size);
            m_uStackEnd = reinterpret_cast<unsigned long>(base) + size;
            pthread_attr_destroy(&attributes);
        }
        s_pActive = this;
        struct sigaction action{};
        action.sa_sigaction = &ThreadSampler::OnSample;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGPROF, &action, &m_PreviousAction) != 0)
            return false;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGPROF;
        event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &m_Timer) != 0)
            return false;
        itimerspec interval{};
        interval.it_interval.tv_nsec = SAMPLE_NANOSECONDS;
        interval.it_value.tv_nsec = SAMPLE_NANOSECONDS;
        m_bRunning = timer_settime(m_Timer, 0, &interval, nullptr) == 0;
        return m_bRunning;
    }
    void Stop()
    {
        if (!m_bRunning)
            return;
        timer_delete(m_Timer);
        m_bRunning = false;
        sigaction(SIGPROF, &m_PreviousAction, nullptr);
        s_pActive = nullptr;
    }
    // Samples are counted while counting is on (the frames measured).
    void SetCounting(bool counting) { m_bCounting.store(counting); }
    uint64_t Samples(Kind kind) const { return m_aSamples[kind].load(); }
    uint64_t TotalSamples() const
    {
        return Samples(KIND_OWN) + Samples(KIND_DRIVER) + Samples(KIND_LIBRARY) + Samples(KIND_OTHER);
    }
    // The program's share of the samples: its own code and the libraries it
    // uses besides the driver (sound, physics, the window's). A C library
    // routine whose caller was not found (a wait in the kernel, mostly the
    // driver's) counts as the driver's.
    double OwnShare() const
    {
        const uint64_t total = TotalSamples();
        return total ? static_cast<double>(Samples(KIND_OWN) + Samples(KIND_OTHER)) / static_cast<double>(total) : 0.0;
    }

    // The CPU seconds of the process's threads whose names begin with
    // `prefix` ("llvmpipe-"), the caller's own thread left out.
    static double ThreadsCpuSeconds(const char* prefix);

private:
    struct Range {
        unsigned long start;
        unsigned long end;
        Kind kind;
    };
    static constexpr int MAX_RANGES = 1024;
    static constexpr int STACK_WORDS = 512;

    // The code mappings of /proc/self/maps, before the timer runs.
    void ReadMappings()
    {
        m_nRanges = 0;
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        const std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
        FILE* maps = std::fopen("/proc/self/maps", "r");
        if (!maps)
            return;
        char line[4096];
        while (std::fgets(line, sizeof(line), maps) && m_nRanges < MAX_RANGES) {
            unsigned long start = 0, end = 0;
            char permissions[8] = {};
            int pathAt = 0;
            if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, permissions, &pathAt) < 3)
                continue;
            if (permissions[2] != 'x')
                continue;
            std::string path = line + pathAt;
            while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
                path.pop_back();
            Kind kind = KIND_OTHER;
            if (path == program)
                kind = KIND_OWN;
            else if (path.empty() || IsDriver(path))
                kind = KIND_DRIVER;
            else if (IsLibrary(path))
                kind = KIND_LIBRARY;
            m_aRanges[m_nRanges++] = Range{start, end, kind};
        }
        std::fclose(maps);
    }

    static bool IsDriver(const std::string& path)
    {
        static const char* const NAMES[] = {"mesa", "gallium", "libGL", "libEGL", "libglapi", "libLLVM",
                                            "libepoxy", "/dri/", "libdrm", "libxshmfence", "libxcb", "libX11"};
        return std::any_of(std::begin(NAMES), std::end(NAMES),
                           [&](const char* name) { return path.find(name) != std::string::npos; });
    }
    static bool IsLibrary(const std::string& path)
    {
        static const char* const NAMES[] = {"/libc.so", "/libc-", "/libm.so", "/libstdc++", "/libgcc_s", "/ld-linux",
                                            "[vdso]", "/libpthread"};
        return std::any_of(std::begin(NAMES), std::end(NAMES),
                           [&](const char* name) { return path.find(name) != std::string::npos; });
    }

    const Range* Find(unsigned long address) const
    {
        for (int i = 0; i < m_nRanges; ++i)
            if (address >= m_aRanges[i].start && address < m_aRanges[i].end)
                return &m_aRanges[i];
        return nullptr;
    }
    // A return address: the bytes before it are a call (E8 rel32, or FF /2
    // through a register or memory operand) inside the same mapping.
    bool FollowsCall(const Range& range, unsigned long address) const
    {
        const auto at = [](unsigned long a) { return *reinterpret_cast<const uint8_t*>(a); };
        if (address - range.start >= 5 && at(address - 5) == 0xE8)
            return true;
        for (unsigned long length : {2ul, 3ul, 4ul, 6ul, 7ul}) {
            if (address - range.start < length)
                continue;
            const unsigned long op = address - length;
            if (at(op) == 0xFF && ((at(op + 1) >> 3) & 7) == 2)
                return true;
        }
        return false;
    }
    Kind Classify(const ucontext_t* context) const
    {
        const unsigned long pc = static_cast<unsigned long>(context->uc_mcontext.gregs[REG_RIP]);
        const Range* range = Find(pc);
        if (!range)
            return KIND_DRIVER;  // code generated after the last refresh
        if (range->kind != KIND_LIBRARY)
            return range->kind;
        // A library routine: whoever called it.
        const auto* stack = reinterpret_cast<const unsigned long*>(context->uc_mcontext.gregs[REG_RSP]);
        const auto* stackEnd = reinterpret_cast<const unsigned long*>(m_uStackEnd);
        for (int i = 0; i < STACK_WORDS && stack + i < stackEnd; ++i) {
            const Range* caller = Find(stack[i]);
            if (caller && (caller->kind == KIND_OWN || caller->kind == KIND_DRIVER) && FollowsCall(*caller, stack[i]))
                return caller->kind;
        }
        return KIND_LIBRARY;
    }
    static void OnSample(int, siginfo_t*, void* context)
    {
        ThreadSampler* sampler = s_pActive;
        if (!sampler || !sampler->m_bCounting.load(std::memory_order_relaxed))
            return;
        const Kind kind = sampler->Classify(static_cast<const ucontext_t*>(context));
        sampler->m_aSamples[kind].fetch_add(1, std::memory_order_relaxed);
    }

    static inline ThreadSampler* s_pActive = nullptr;
    Range m_aRanges[MAX_RANGES] = {};
    int m_nRanges = 0;
    unsigned long m_uStackEnd = 0;
    std::atomic<uint64_t> m_aSamples[4] = {};
    std::atomic<bool> m_bCounting{false};
    timer_t m_Timer{};
    struct sigaction m_PreviousAction{};
    bool m_bRunning = false;
};

inline double ThreadSampler::ThreadsCpuSeconds(const char* prefix)
{
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    double seconds = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0.0;
    while (dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self)
            continue;
        char path[64], name[64] = {};
        std::snprintf(path, sizeof(path), "/proc/self/task/%d/comm", tid);
        if (FILE* file = std::fopen(path, "r")) {
            if (!std::fgets(name, sizeof(name), file))
                name[0] = '\0';
            std::fclose(file);
        }
        if (std::strncmp(name, prefix, std::strlen(prefix)) != 0)
            continue;
        // The thread's own CPU clock, as pthread_getcpuclockid makes it.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
        timespec t{};
        if (clock_gettime(clock, &t) == 0)
            seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    closedir(tasks);
    return seconds;
}

}  // namespace VaskBench
