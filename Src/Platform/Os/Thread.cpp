#include "Platform/Os/Thread.h"

#include <chrono>
#include <condition_variable>
#include <system_error>

namespace Vask::Os {

namespace {

// Every event shares one lock and one condition, so that a thread can wait
// for any of several events at once. Signals are rare (a few per frame at
// most), so waking every waiter to look is cheap. The two are never
// destroyed: a thread may still wait on them while the program's exit runs
// the static destructors.
std::mutex& EventLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

std::condition_variable& EventCondition()
{
    static std::condition_variable* const condition = new std::condition_variable;
    return *condition;
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : m_bManualReset(manualReset), m_bSignalled(initialState) {}

Event::~Event() = default;

void Event::Set()
{
    {
        std::lock_guard<std::mutex> guard(EventLock());
        m_bSignalled = true;
    }
    EventCondition().notify_all();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(EventLock());
    m_bSignalled = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    Event* self = this;
    return WaitForEvents(&self, 1, timeoutMs) == 0;
}

int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs)
{
    if (!events || count <= 0 || count > MAX_WAIT_EVENTS)
        return WAIT_TIMEOUT;
    std::unique_lock<std::mutex> lock(EventLock());
    int found = WAIT_TIMEOUT;
    auto anySignalled = [&]() {
        for (int i = 0; i < count; ++i) {
            if (events[i] && events[i]->m_bSignalled) {
                found = i;
                return true;
            }
        }
        return false;
    };
    if (timeoutMs == WAIT_INFINITE)
        EventCondition().wait(lock, anySignalled);
    else
        EventCondition().wait_for(lock, std::chrono::milliseconds(timeoutMs), anySignalled);
    if (found != WAIT_TIMEOUT && !events[found]->m_bManualReset)
        events[found]->m_bSignalled = false;
    return found;
}

Thread::~Thread()
{
    Join();
}

bool Thread::Start(Routine routine, void* argument)
{
    if (m_thread.joinable() || !routine)
        return false;
    try {
        m_thread = std::thread(routine, argument);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Thread::Join()
{
    if (!m_thread.joinable())
        return;
    // A thread cannot wait for its own end; it lets go of itself instead.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

}  // namespace Vask::Os
