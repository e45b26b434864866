/*
 * Replaces the global operator new and delete so that allocation requests are tallied while a
 * Counting object lives. The new forms all meet in Allocate; the delete forms use free to match
 * its malloc.
 */
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_open{0};
std::atomic<size_t> g_count{0};

void* Allocate(size_t size) noexcept
{
    if (g_open.load(std::memory_order_relaxed) > 0)
        g_count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure.
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size)
{
    void* p = Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

namespace AllocationCount {

Counting::Counting()
{
    // The tally is shared, so a second Counting restarts it for the first as well.
    g_count = 0;
    ++g_open;
}

Counting::~Counting()
{
    --g_open;
}

size_t Counting::Allocations() const
{
    return g_count;
}

}  // namespace AllocationCount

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
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
