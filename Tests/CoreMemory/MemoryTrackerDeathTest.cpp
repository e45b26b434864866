/*
 * Checks that misuse of the memory tracker and requests it cannot meet end the program with exit
 * code 255 and a message on stderr that names the fault and the owner of the operation. The faulty
 * statements run inside EXPECT_EXIT, in a child process, so neither the damage nor a changed limit
 * reaches the other tests. The expected texts are regular expressions searched for in the child's
 * stderr. The last test is the counterpart: the tracker has to keep working during static
 * destruction and leave the program's own exit code alone.
 */
#include "CoreMemory/MemoryTrackerTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/resource.h>

using namespace MemoryTest;
using testing::ExitedWithCode;

namespace {

// Operations given no owner report DEFAULT_OWNER. These texts are used as patterns, so literal
// dots need a backslash.
const std::string MISMATCH = std::string("Deallocation mismatch -> ") + DEFAULT_OWNER;
const std::string NEVER_ALLOCATED =
    std::string("Request to deallocate RAM that was never allocated -> ") + DEFAULT_OWNER;
const std::string OUT_OF_MEMORY =
    std::string("Request for allocation failed\\. Out of memory\\. -> ") + DEFAULT_OWNER;

// A block of the malloc kind with no owner named, for the tests that release or resize it wrongly.
void* Malloced(size_t size)
{
    return Vask::TrackedAllocate(nullptr, 0, nullptr, Vask::MEMORY_MALLOC, size);
}

// Each row allocates in one form and releases in another; array or single, aligned or plain, and
// malloc or new must all agree. The lambdas capture nothing, so they fit a plain function pointer,
// and the allocation too happens in the child.
TEST(MemoryTrackerDeathTest, ReleaseThroughTheWrongFormIsFatal)
{
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"delete of new[]", [] { ::operator delete(Opaque(::operator new[](8))); }},
        {"delete[] of new", [] { ::operator delete[](Opaque(::operator new(8))); }},
        {"sized delete of new[]", [] { ::operator delete(Opaque(::operator new[](8)), 8); }},
        {"aligned delete[] of aligned new", [] {
             ::operator delete[](Opaque(::operator new(8, std::align_val_t(64))), std::align_val_t(64));
         }},
        {"delete of malloc", [] { ::operator delete(Opaque(Malloced(8))); }},
        {"free of new", [] { Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_FREE, Opaque(::operator new(8))); }},
        {"release of kind Unknown", [] { Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_UNKNOWN, Malloced(8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), ExitedWithCode(255), MISMATCH);
    }
}

TEST(MemoryTrackerDeathTest, ReleaseOfAnUnknownAddressIsFatal)
{
    // The address lies inside a live block, but only the start of a block is accepted.
    EXPECT_EXIT(
        {
            auto* block = Opaque(new char[16]);
            delete[] Opaque(block + 4);
        },
        ExitedWithCode(255), NEVER_ALLOCATED);
    // The first delete ends the tracking of the address, so the second is reported as never
    // allocated, not as a mismatch.
    EXPECT_EXIT(
        {
            auto* block = Opaque(new int);
            delete block;
            delete Opaque(block);
        },
        ExitedWithCode(255), NEVER_ALLOCATED);
    EXPECT_EXIT(
        {
            int onStack = 0;
            delete Opaque(&onStack);
        },
        ExitedWithCode(255), NEVER_ALLOCATED);
}

TEST(MemoryTrackerDeathTest, MessagesNameTheOwnerOfTheOperation)
{
    // The folders are cut from the file name and the line number is padded to five digits: 42
    // becomes 00042.
    EXPECT_EXIT(
        {
            Vask::SetMemoryOwner("C:\\Game\\Src\\Player.cpp", 42, "Player::Spawn");
            int onStack = 0;
            delete Opaque(&onStack);
        },
        ExitedWithCode(255), "never allocated -> Player\\.cpp\\(00042\\)::Player::Spawn\n");
    // The owner is set after the allocation, which would otherwise use it up. Both kinds of slash
    // end a folder name, and the six digits of 123456 are kept whole.
    EXPECT_EXIT(
        {
            void* block = Opaque(::operator new[](4));
            Vask::SetMemoryOwner("src/ai/Brain.cpp", 123456, "Think");
            ::operator delete(block);
        },
        ExitedWithCode(255), "Deallocation mismatch -> Brain\\.cpp\\(123456\\)::Think\n");
    // Names are cut to 39 characters.
    EXPECT_EXIT(
        {
            Vask::SetMemoryOwner("Long.cpp", 1, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            int onStack = 0;
            delete Opaque(&onStack);
        },
        ExitedWithCode(255), "-> Long\\.cpp\\(00001\\)::abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM\n");
    // The owner lasts for one operation, a release of null included.
    EXPECT_EXIT(
        {
            Vask::SetMemoryOwner("Player.cpp", 42, "Spawn");
            delete Opaque(new int);
            int onStack = 0;
            delete Opaque(&onStack);
        },
        ExitedWithCode(255), NEVER_ALLOCATED);
    EXPECT_EXIT(
        {
            Vask::SetMemoryOwner("Player.cpp", 42, "Spawn");
            ::operator delete(Opaque(static_cast<void*>(nullptr)));
            int onStack = 0;
            delete Opaque(&onStack);
        },
        ExitedWithCode(255), NEVER_ALLOCATED);
}

TEST(MemoryTrackerDeathTest, AllocationThatCannotBeMetIsFatal)
{
    volatile size_t huge = SIZE_MAX;
    // Sixteen below 2^32: adding 32 bytes of overhead in 32-bit arithmetic would wrap to 16 and
    // make a tiny block.
    volatile size_t wrapping = 0xFFFFFFF0u;
    EXPECT_EXIT(Opaque(::operator new(huge)), ExitedWithCode(255), OUT_OF_MEMORY);
    EXPECT_EXIT(Opaque(::operator new[](wrapping)), ExitedWithCode(255), OUT_OF_MEMORY);
    EXPECT_EXIT(Opaque(::operator new(wrapping, std::align_val_t(64))), ExitedWithCode(255), OUT_OF_MEMORY);
}

// Leaves the address space 64 MB of room, then asks for 256 MB: the nothrow
// form must give null, the plain form ends the program.
void ExhaustTheHeap()
{
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    // The exit codes 1 to 4 differ from the expected 255 and tell which step went wrong.
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
        std::_Exit(1);
    std::fclose(statm);
    // The first number in statm is the size of the address space in pages, taken here as 4096
    // bytes. With 10000 pages the limit is 40960000 + 67108864 = 108068864 bytes.
    const rlim_t room = rlim_t(pages) * 4096 + (rlim_t(64) << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    volatile size_t size = size_t(256) << 20;
    // Has to come before the plain form, which does not return.
    if (::operator new(size, std::nothrow) != nullptr)
        std::_Exit(3);
    Opaque(::operator new(size));
    std::_Exit(4);
}

TEST(MemoryTrackerDeathTest, ExhaustedHeapFailsTheNothrowFormAndEndsThePlainOne)
{
    EXPECT_EXIT(ExhaustTheHeap(), ExitedWithCode(255), OUT_OF_MEMORY);
}

TEST(MemoryTrackerDeathTest, ReallocationFailuresAreFatal)
{
    EXPECT_EXIT(
        {
            int onStack = 0;
            Vask::TrackedReallocate("Pool.cpp", 7, "Grow", Vask::MEMORY_REALLOC, 10, &onStack);
        },
        ExitedWithCode(255), "Request to reallocate RAM that was never allocated -> Pool\\.cpp\\(00007\\)::Grow");
    // The block was made without an owner, so the message shows that the names passed to the
    // reallocation are used.
    EXPECT_EXIT(
        {
            void* block = Malloced(10);
            Vask::TrackedReallocate("Pool.cpp", 7, "Grow", Vask::MEMORY_REALLOC, 0xFFFFFFF0u, block);
        },
        ExitedWithCode(255), "Request for reallocation failed\\. Out of memory\\. -> Pool\\.cpp\\(00007\\)::Grow");
}

// Static objects destroyed at exit still allocate and release through the
// tracker.
struct ReleasesAtExit {
    // The line on stderr comes after the release, so it appears only if the tracker got through
    // both operations.
    ~ReleasesAtExit()
    {
        delete[] Opaque(new int[8]);
        std::fputs("released at exit\n", stderr);
    }
};

TEST(MemoryTrackerDeathTest, TrackerWorksWhileStaticObjectsAreDestroyed)
{
    // The static object is built when the child reaches it, and std::exit then destroys it. Code 3
    // shows that the tracker did not end the program itself.
    EXPECT_EXIT(
        {
            static ReleasesAtExit releasesAtExit;
            std::exit(3);
        },
        ExitedWithCode(3), "released at exit");
}

}  // namespace
