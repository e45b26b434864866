#pragma once
// Threads, events and critical sections: thin wrappers over the standard
// library with the semantics the engine's threaded parts expect.
#include <cstdint>
#include <mutex>
#include <thread>

namespace Vask::Os {

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFF;
// Result of a wait that ran out of time.
constexpr int WAIT_TIMEOUT = -1;
// Most events one WaitForEvents call may watch.
constexpr int MAX_WAIT_EVENTS = 64;

// A lock that the owning thread may enter again (recursive, like the classic
// critical section).
class CriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a critical section for its lifetime.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~ScopedLock() { m_section.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& m_section;
};

// A signal that threads wait for. An auto-reset event lets exactly one
// waiter through per Set and becomes unsignalled again; a manual-reset event
// stays signalled until Reset.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) signalled within the time-out;
    // WAIT_INFINITE waits without limit, 0 only tests.
    bool Wait(uint32_t timeoutMs = WAIT_INFINITE);

private:
    friend int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs);
    bool m_bManualReset;
    bool m_bSignalled;
};

// Waits until any of the events is signalled and returns the index of the
// first signalled one (consuming it when it is auto-reset); WAIT_TIMEOUT when
// the time ran out. At most MAX_WAIT_EVENTS events; more, or none, returns
// WAIT_TIMEOUT at once.
int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs = WAIT_INFINITE);

// A thread of the process running one routine.
class Thread {
public:
    using Routine = void (*)(void* argument);

    Thread() = default;
    ~Thread();  // waits for a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the routine on a new thread; false when a thread is already
    // attached or the system refuses one.
    bool Start(Routine routine, void* argument);
    // Waits without limit until the routine has returned.
    void Join();
    // A thread was started and not yet joined.
    bool IsStarted() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};

}  // namespace Vask::Os
