#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_watches{0};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_count{0};

void* Allocate(size_t size) noexcept
{
    if (g_watches.load(std::memory_order_relaxed) > 0) {
        g_count.fetch_add(1, std::memory_order_relaxed);
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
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

}  // namespace

namespace AllocationWatch {

Watch::Watch()
{
    g_largest = 0;
    g_count = 0;
    ++g_watches;
}

Watch::~Watch()
{
    --g_watches;
}

size_t Watch::Largest() const
{
    return g_largest;
}

size_t Watch::Allocations() const
{
    return g_count;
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
