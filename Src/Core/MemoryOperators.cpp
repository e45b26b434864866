// Replacements of the global allocation operators that route through the
// memory tracker. Linked into the game program only.
//
// Every form of the operators is replaced, so that no block of the tracker
// ever reaches the C++ runtime's own operator delete and the reverse: the
// sized forms ignore the size, the aligned forms pass their alignment on, the
// nothrow forms of new return null when the heap is exhausted.
#include "Core/MemoryTracker.h"

#include <new>

namespace {

inline size_t Alignment(std::align_val_t alignment) { return static_cast<size_t>(alignment); }

// The first-run clean-up happens while static objects are built.
struct MemoryErrorLogCleanup {
    MemoryErrorLogCleanup() { Vask::DeleteMemoryErrorLog(); }
};
MemoryErrorLogCleanup g_memoryErrorLogCleanup;

}  // namespace

void* operator new(std::size_t size)
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW, size, 0, false);
}

void* operator new[](std::size_t size)
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW_ARRAY, size, 0, false);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW, size, Alignment(alignment), false);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW_ARRAY, size, Alignment(alignment), false);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW, size, 0, true);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW_ARRAY, size, 0, true);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW, size, Alignment(alignment), true);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Vask::TrackedOperatorNew(Vask::MEMORY_NEW_ARRAY, size, Alignment(alignment), true);
}

void operator delete(void* pointer) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}

void operator delete(void* pointer, std::align_val_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}

void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}

void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE, pointer);
}

void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    Vask::TrackedOperatorDelete(Vask::MEMORY_DELETE_ARRAY, pointer);
}
