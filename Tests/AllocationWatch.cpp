/*
 * Replaces the global allocation operators with versions built on malloc and free, and records
 * figures about them in shared atomics while at least one Watch lives. The new forms pass through
 * Allocate, the delete forms through Free. A Watch holds no data itself: its constructor clears
 * the shared figures before counting starts, so a second watch restarts them for both.
 */
#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_watches{0};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};
std::atomic<const void*> g_followed[AllocationWatch::Watch::FOLLOWED];
std::atomic<size_t> g_frees[AllocationWatch::Watch::FOLLOWED];

void* Allocate(size_t size) noexcept
{
    if (g_watches.load(std::memory_order_relaxed) > 0) {
        g_count.fetch_add(1, std::memory_order_relaxed);
        size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen with the current maximum, so the loop ends once this size
        // is stored or another thread has stored one at least as large.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which AllocateOrThrow would turn into bad_alloc; one byte avoids
    // that.
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size)
{
    void* p = Allocate(size);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

void Free(void* p) noexcept
{
    if (p && g_watches.load(std::memory_order_relaxed) > 0)
        for (int i = 0; i < AllocationWatch::Watch::FOLLOWED; ++i)
            if (g_followed[i].load(std::memory_order_relaxed) == p)
                g_frees[i].fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

namespace AllocationWatch {

Watch::Watch()
{
    g_largest = 0;
    g_count = 0;
    for (int i = 0; i < FOLLOWED; ++i) {
        g_followed[i] = nullptr;
        g_frees[i] = 0;
    }
    ++g_watches;
}

Watch::~Watch()
{
    --g_watches;
    for (int i = 0; i < FOLLOWED; ++i)
        g_followed[i] = nullptr;
}

size_t Watch::Largest() const
{
    return g_largest;
}

size_t Watch::Allocations() const
{
    return g_count;
}

void Watch::Follow(const void* block)
{
    for (int i = 0; i < FOLLOWED; ++i) {
        // A failed exchange writes the slot's occupant into none, so it must start as null for
        // each slot.
        const void* none = nullptr;
        if (g_followed[i].compare_exchange_strong(none, block)) {
            g_frees[i] = 0;
            return;
        }
    }
}

size_t Watch::Frees(const void* block) const
{
    // Unused slots hold null, so a null block must not match them.
    for (int i = 0; i < FOLLOWED; ++i)
        if (block && g_followed[i].load() == block)
            return g_frees[i];
    return 0;
}

}  // namespace AllocationWatch

void* operator new(size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* p) noexcept
{
    Free(p);
}

void operator delete[](void* p) noexcept
{
    Free(p);
}

void operator delete(void* p, size_t) noexcept
{
    Free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    Free(p);
}
