/*
 * Checks what the memory tracker does for correct callers: fill patterns, guards around blocks,
 * alignment, totals, reallocation, threads, the written report and the error log deleted at
 * program start. Since the whole program allocates through the tracker, the tests take a snapshot
 * of the statistics and compare differences, not absolute figures. The fixture switches the fills
 * on for each test and puts the build's default back. Two tests depend on the C runtime handing
 * out a released block again and skip themselves when it does not.
 */
#include "CoreMemory/MemoryTrackerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace MemoryTest;
using Vask::MemoryStats;

namespace {

// The tests see the fills whatever the build type's default; each restores it.
class MemoryTracker : public testing::Test {
protected:
    // The pattern checks below depend on this; with fills off, a block's bytes would be whatever
    // the heap left there.
    void SetUp() override { Vask::SetMemoryWipe(true); }
    void TearDown() override { Vask::SetMemoryWipe(m_bDefaultWipe); }

    // The setting found at program start, kept because SetUp changes the live one.
    static const bool m_bDefaultWipe;
};

// Initialised before main, thus before the first SetUp can switch the fills on; read later, it
// would give the test's setting.
const bool MemoryTracker::m_bDefaultWipe = Vask::GetMemoryWipe();

// A block made while static objects are built, before main.
struct EarlyAllocation {
    // Not released, so it is part of the totals for the whole run.
    int* block = new int[4];
};
EarlyAllocation g_earlyAllocation;

TEST_F(MemoryTracker, FillsAreOnByDefaultOnlyInDebugBuilds)
{
#ifdef NDEBUG
    EXPECT_FALSE(m_bDefaultWipe);
#else
    EXPECT_TRUE(m_bDefaultWipe);
#endif
    // Without fills a block keeps what its caller wrote, and the guards are
    // still written.
    Vask::SetMemoryWipe(false);
    auto* block = Opaque(new uint8_t[24]);
    EXPECT_TRUE(GuardsAround(block, 24));
    // A marker that shows up again if neither the release nor the next allocation writes to the
    // caller's bytes.
    std::memset(block, 0x5A, 24);
    delete[] block;
    auto* again = Opaque(new uint8_t[24]);
    // Only the same address can show the old bytes; another block says nothing about the fills.
    if (again != block) {
        delete[] again;
        GTEST_SKIP() << "the C runtime did not reuse the block";
    }
    bool kept = true;
    // The caller's bytes lie 32 bytes into the heap block, so links that a heap such as glibc
    // keeps at the start of a free block do not disturb them.
    for (size_t i = 0; i < 24; ++i)
        kept = kept && again[i] == 0x5A;
    EXPECT_TRUE(kept);
    delete[] again;
}

TEST_F(MemoryTracker, BlocksMadeBeforeMainAreTracked)
{
    EXPECT_TRUE(Vask::IsTrackedAddress(g_earlyAllocation.block));
    EXPECT_TRUE(Vask::ValidateAddress(g_earlyAllocation.block));
}

TEST_F(MemoryTracker, FreshBlockHoldsPatternBetweenGuards)
{
    // The pattern is four bytes long. The sizes cover less than one repeat (1, 3), whole repeats
    // (4, 8, 64, 1000) and a cut last repeat (7, 10, 13), where the suffix guard starts at an odd
    // place.
    for (size_t size : {1u, 3u, 4u, 7u, 8u, 10u, 13u, 64u, 1000u}) {
        SCOPED_TRACE(size);
        auto* block = Opaque(static_cast<uint8_t*>(::operator new[](size)));
        bool fresh = true;
        for (size_t i = 0; i < size; ++i)
            fresh = fresh && block[i] == PatternByte(Vask::MEMORY_FRESH_PATTERN, i);
        EXPECT_TRUE(fresh);
        EXPECT_TRUE(GuardsAround(block, size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        ::operator delete[](block);
    }
    // The layout written out once in full.
    auto* block = Opaque(new uint8_t[10]);
    // Two whole repeats and the first two bytes of a third make up the 10 bytes.
    const uint8_t expected[] = {0xCE, 0xFA, 0xED, 0xFE, 0xCE, 0xFA, 0xED, 0xFE, 0xCE, 0xFA};
    EXPECT_EQ(std::memcmp(block, expected, sizeof(expected)), 0);
    delete[] block;
}

TEST_F(MemoryTracker, NewOfZeroBytesHandsOutOneDistinctByte)
{
    const MemoryStats before = Vask::GetMemoryStats();
    auto* first = Opaque(static_cast<uint8_t*>(::operator new(0)));
    // Taken between the two allocations, so the differences below cover the first block alone.
    const MemoryStats during = Vask::GetMemoryStats();
    auto* second = Opaque(static_cast<uint8_t*>(::operator new(0)));
    EXPECT_NE(first, second);
    EXPECT_EQ(first[0], 0xCE);
    EXPECT_TRUE(GuardsAround(first, 1));
    // A request for nothing is counted as one byte, and the actual figure adds 32 bytes of
    // overhead: 1 + 32 = 33.
    EXPECT_EQ(during.reportedInUse - before.reportedInUse, 1u);
    EXPECT_EQ(during.actualInUse - before.actualInUse, 33u);
    ::operator delete(first);
    ::operator delete(second);
}

TEST_F(MemoryTracker, ReleasedBlockIsWipedBeforeReturningToTheHeap)
{
    // The heap block holds the unit's number and the prefix guard before the
    // caller's bytes, the suffix guard after them.
    constexpr size_t BEFORE = 32, AFTER = 16;
    auto* block = Opaque(new uint8_t[40]);
    std::memset(block, 0x11, 40);
    // Worked out while the block is still live; afterwards it serves only for comparing addresses.
    uint8_t* heapBlock = block - BEFORE;
    delete[] block;
    // The C runtime hands the same block out again for the same size; its
    // caller bytes still hold what the tracker wrote on release.
    auto* again = Opaque(static_cast<uint8_t*>(std::malloc(BEFORE + 40 + AFTER)));
    // The request of 32 + 40 + 16 = 88 bytes matches the heap block just released. If the heap
    // chose another one, its bytes prove nothing.
    if (again != heapBlock) {
        std::free(again);
        GTEST_SKIP() << "the C runtime did not reuse the block";
    }
    bool wiped = true;
    // The released pattern starts at the caller's first byte, not at the start of the heap block,
    // hence the offset of 32.
    for (size_t i = 0; i < 40; ++i)
        wiped = wiped && again[BEFORE + i] == PatternByte(Vask::MEMORY_RELEASED_PATTERN, i);
    EXPECT_TRUE(wiped);
    std::free(again);
}

// The three snapshots are taken before the first check, so that nothing the checks allocate gets
// into the figures.
TEST_F(MemoryTracker, TotalsReturnToZeroWhilePeaksAndAccumulatedKeepTheirValues)
{
    const size_t sizes[] = {1, 100, 1000, 5000};
    const MemoryStats before = Vask::GetMemoryStats();
    void* blocks[4];
    for (int i = 0; i < 4; ++i)
        blocks[i] = Opaque(::operator new(sizes[i]));
    const MemoryStats during = Vask::GetMemoryStats();
    for (void* block : blocks)
        ::operator delete(block);
    const MemoryStats after = Vask::GetMemoryStats();

    // 1 + 100 + 1000 + 5000 = 6101 bytes requested; the actual figure adds 32 for each of the four
    // blocks, 6101 + 128 = 6229.
    EXPECT_EQ(during.reportedInUse - before.reportedInUse, 6101u);
    EXPECT_EQ(during.actualInUse - before.actualInUse, 6101u + 4 * 32);
    EXPECT_EQ(during.liveCount - before.liveCount, 4u);
    EXPECT_EQ(Vask::GetActualMemoryInUse(), after.actualInUse);

    EXPECT_EQ(after.reportedInUse, before.reportedInUse);
    EXPECT_EQ(after.actualInUse, before.actualInUse);
    EXPECT_EQ(after.liveCount, before.liveCount);
    // Peaks cover the whole run and may have been set by an earlier test, so they can be compared
    // only from below.
    EXPECT_GE(after.peakReported, during.reportedInUse);
    EXPECT_GE(after.peakActual, during.actualInUse);
    EXPECT_GE(after.peakCount, during.liveCount);
    // Releasing takes nothing off the accumulated figures; they still show the four blocks after
    // everything is freed.
    EXPECT_EQ(after.accumulatedReported - before.accumulatedReported, 6101u);
    EXPECT_EQ(after.accumulatedActual - before.accumulatedActual, 6101u + 4 * 32);
    EXPECT_EQ(after.accumulatedCount - before.accumulatedCount, 4u);
}

// Runs each form of new with a delete that may release it. A row must keep array with array and
// aligned with aligned, and repeat the size and alignment, since a mismatched release ends the
// program.
TEST_F(MemoryTracker, EveryOperatorFormPairsWithItsRelease)
{
    struct Pair {
        const char* name;
        void* (*allocate)();
        void (*release)(void*);
    };
    using std::align_val_t;
    const Pair pairs[] = {
        {"new/delete", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }},
        {"new/sized delete", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p, 24); }},
        {"new[]/delete[]", [] { return ::operator new[](24); }, [](void* p) { ::operator delete[](p); }},
        {"new[]/sized delete[]", [] { return ::operator new[](24); },
         [](void* p) { ::operator delete[](p, 24); }},
        {"aligned new/delete", [] { return ::operator new(24, align_val_t(64)); },
         [](void* p) { ::operator delete(p, align_val_t(64)); }},
        {"aligned new/sized delete", [] { return ::operator new(24, align_val_t(64)); },
         [](void* p) { ::operator delete(p, 24, align_val_t(64)); }},
        {"aligned new[]/delete[]", [] { return ::operator new[](24, align_val_t(64)); },
         [](void* p) { ::operator delete[](p, align_val_t(64)); }},
        {"aligned new[]/sized delete[]", [] { return ::operator new[](24, align_val_t(64)); },
         [](void* p) { ::operator delete[](p, 24, align_val_t(64)); }},
        {"nothrow new/delete", [] { return ::operator new(24, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"nothrow new[]/delete[]", [] { return ::operator new[](24, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }},
        {"nothrow aligned new/delete", [] { return ::operator new(24, align_val_t(64), std::nothrow); },
         [](void* p) { ::operator delete(p, align_val_t(64), std::nothrow); }},
        {"nothrow aligned new[]/delete[]",
         [] { return ::operator new[](24, align_val_t(64), std::nothrow); },
         [](void* p) { ::operator delete[](p, align_val_t(64), std::nothrow); }},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const MemoryStats before = Vask::GetMemoryStats();
        void* block = Opaque(pair.allocate());
        // A null here would make the guard check below read from a bad address, so the test stops.
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(Vask::IsTrackedAddress(block));
        EXPECT_TRUE(GuardsAround(block, 24));
        EXPECT_EQ(Vask::GetMemoryStats().reportedInUse - before.reportedInUse, 24u);
        pair.release(block);
        // The pointer is stale by now and is used just as an address to look up.
        EXPECT_FALSE(Vask::IsTrackedAddress(block));
        EXPECT_EQ(Vask::GetMemoryStats().liveCount, before.liveCount);
        EXPECT_EQ(Vask::GetMemoryStats().actualInUse, before.actualInUse);
    }
    // Releasing null through any form does nothing.
    const MemoryStats before = Vask::GetMemoryStats();
    ::operator delete(nullptr);
    ::operator delete[](nullptr);
    ::operator delete(nullptr, std::align_val_t(64));
    // A release of null must not be counted as an operation, either among the live blocks or in
    // the accumulated count.
    EXPECT_EQ(Vask::GetMemoryStats().accumulatedCount, before.accumulatedCount);
    EXPECT_EQ(Vask::GetMemoryStats().liveCount, before.liveCount);
}

TEST_F(MemoryTracker, AlignedFormsHonourTheAlignment)
{
    for (size_t alignment : {16u, 32u, 64u, 256u, 4096u}) {
        SCOPED_TRACE(alignment);
        auto* block = Opaque(static_cast<uint8_t*>(::operator new(100, std::align_val_t(alignment))));
        // The address the caller gets has to be aligned, not merely the heap block, whose start
        // lies before the prefix guard.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        EXPECT_TRUE(GuardsAround(block, 100));
        EXPECT_EQ(block[0], 0xCE);
        EXPECT_TRUE(Vask::ValidateAddress(block));
        ::operator delete(block, std::align_val_t(alignment));
    }
    // The alignment of 128 is above what plain new promises, so the new expression picks the
    // aligned array form. Each element is padded to 128 bytes, 384 for the three.
    struct alignas(128) Wide {
        char bytes[40];
    };
    Wide* wide = Opaque(new Wide[3]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 128, 0u);
    delete[] wide;
}

TEST_F(MemoryTracker, NothrowFormsReturnNullForSizesTheHeapCannotHold)
{
    const MemoryStats before = Vask::GetMemoryStats();
    // The largest size_t, and a size whose guards would not fit the tracker's
    // 32-bit sizes (it must not wrap around to a tiny block).
    volatile size_t huge = SIZE_MAX;
    // With 32 bytes added, 0xFFFFFFF0 would wrap to 0x10, or 16, in 32 bits.
    volatile size_t wrapping = 0xFFFFFFF0u;
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](wrapping, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(wrapping, std::align_val_t(64), std::nothrow), nullptr);
    const MemoryStats after = Vask::GetMemoryStats();
    // A refused request must leave no trace: no unit, no bytes in the totals and no half-made
    // entry for the walk below to trip over.
    EXPECT_EQ(after.liveCount, before.liveCount);
    EXPECT_EQ(after.reportedInUse, before.reportedInUse);
    EXPECT_TRUE(Vask::ValidateAllUnits());
}

TEST_F(MemoryTracker, OverrunIsNotReportedAndTheReleaseCompletes)
{
    // Everything has to be intact first, or the failure expected below could come from another
    // block.
    EXPECT_TRUE(Vask::ValidateAllUnits());
    const MemoryStats before = Vask::GetMemoryStats();
    auto* block = Opaque(new uint8_t[12]);
    EXPECT_TRUE(Vask::ValidateAddress(block));
    Opaque(block)[12] = 0;  // one byte past the end, into the suffix guard
    EXPECT_FALSE(Vask::ValidateAddress(block));
    EXPECT_FALSE(Vask::ValidateAllUnits());
    // The release does not check the guards: the damaged block goes away without ending the
    // program, and the walk over the remaining units succeeds again.
    delete[] block;
    EXPECT_EQ(Vask::GetMemoryStats().liveCount, before.liveCount);
    EXPECT_TRUE(Vask::ValidateAllUnits());
    int onStack = 0;
    EXPECT_TRUE(Vask::ValidateAddress(&onStack));  // untracked addresses pass
}

// A word counts as untouched while it still holds the fresh pattern, so the test needs the fills
// that SetUp switches on.
TEST_F(MemoryTracker, CountsUntouchedBytes)
{
    const uint64_t before = Vask::CountUntouchedBytes();
    auto* block = Opaque(new uint8_t[66]);  // 16 whole words and 2 bytes
    // Only whole words are counted: 66 bytes give 16 * 4 = 64, and the last two are left out.
    EXPECT_EQ(Vask::CountUntouchedBytes() - before, 64u);
    // Spoils the word made of bytes 4 to 7, so the whole word drops out: 64 - 4 = 60.
    block[5] = 0;
    Opaque(block);
    EXPECT_EQ(Vask::CountUntouchedBytes() - before, 60u);
    delete[] block;
    EXPECT_EQ(Vask::CountUntouchedBytes(), before);
}

TEST_F(MemoryTracker, ReallocationKeepsTheTextAndFillsOnlyTheGrowth)
{
    const MemoryStats before = Vask::GetMemoryStats();
    auto* block = static_cast<uint8_t*>(Vask::TrackedAllocate(nullptr, 0, nullptr, Vask::MEMORY_MALLOC, 6));
    std::memcpy(block, "abcdef", 6);
    // The block may move, so the returned pointer replaces the old one.
    block = static_cast<uint8_t*>(
        Vask::TrackedReallocate(nullptr, 0, nullptr, Vask::MEMORY_REALLOC, 4000, block));
    EXPECT_EQ(std::memcmp(block, "abcdef", 6), 0);
    // The pattern starts afresh at the first new byte, not in step with the start of the block.
    // Byte 3999 is therefore number 3999 - 6 = 3993 of the growth.
    const uint8_t growth[] = {0xCE, 0xFA, 0xED, 0xFE, 0xCE};
    EXPECT_EQ(std::memcmp(block + 6, growth, sizeof(growth)), 0);
    EXPECT_EQ(block[3999], PatternByte(Vask::MEMORY_FRESH_PATTERN, 3993));
    EXPECT_TRUE(GuardsAround(block, 4000));
    EXPECT_TRUE(Vask::IsTrackedAddress(block));

    MemoryStats during = Vask::GetMemoryStats();
    // Growing from 6 to 4000 adds just the difference to the accumulated bytes, 6 + 3994 = 4000,
    // and the resized block still counts as one allocation.
    EXPECT_EQ(during.reportedInUse - before.reportedInUse, 4000u);
    EXPECT_EQ(during.accumulatedReported - before.accumulatedReported, 4000u);
    EXPECT_EQ(during.accumulatedCount - before.accumulatedCount, 1u);

    // Shrinking moves the suffix guard in and adds nothing to the totals.
    block = static_cast<uint8_t*>(Vask::TrackedReallocate(nullptr, 0, nullptr, Vask::MEMORY_REALLOC, 3, block));
    EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
    EXPECT_TRUE(GuardsAround(block, 3));
    during = Vask::GetMemoryStats();
    // In use falls to 3 while the accumulated bytes stay at 4000.
    EXPECT_EQ(during.reportedInUse - before.reportedInUse, 3u);
    EXPECT_EQ(during.accumulatedReported - before.accumulatedReported, 4000u);
    EXPECT_TRUE(Vask::ValidateAllUnits());

    Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_FREE, block);
    EXPECT_EQ(Vask::GetMemoryStats().liveCount, before.liveCount);

    // A null old pointer allocates; calloc blocks are zeroed.
    auto* zeroed = static_cast<uint8_t*>(
        Vask::TrackedReallocate(nullptr, 0, nullptr, Vask::MEMORY_CALLOC, 9, nullptr));
    // The calloc kind wins over the fresh pattern: the bytes are zero although the fills are on.
    const uint8_t zeros[9] = {};
    EXPECT_EQ(std::memcmp(zeroed, zeros, 9), 0);
    EXPECT_TRUE(GuardsAround(zeroed, 9));
    Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_FREE, zeroed);
}

// The C library's realloc promises no more than the default alignment, so the tracker has to look
// after 256 itself when the block moves. Growing from 10 to 50000 bytes makes a move likely.
TEST_F(MemoryTracker, ReallocationOfAnAlignedBlockKeepsItsAlignment)
{
    auto* block = Opaque(static_cast<uint8_t*>(::operator new(10, std::align_val_t(256))));
    std::memcpy(block, "0123456789", 10);
    block = static_cast<uint8_t*>(Vask::TrackedReallocate(nullptr, 0, nullptr, Vask::MEMORY_REALLOC, 50000, block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 256, 0u);
    EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
    EXPECT_TRUE(GuardsAround(block, 50000));
    // The block began with aligned new, which MEMORY_FREE would not match; after the reallocation
    // it counts as one of the malloc family.
    Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_FREE, block);
}

TEST_F(MemoryTracker, ThreadsAllocateConcurrently)
{
    constexpr int THREADS = 6, ROUNDS = 300, BLOCKS = 64;
    std::vector<std::thread> threads;
    // The storage for the thread objects is allocated ahead of the first snapshot and outlives the
    // last one, so it cancels out.
    threads.reserve(THREADS);
    std::atomic<bool> damaged{false};
    const MemoryStats before = Vask::GetMemoryStats();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &damaged] {
            uint8_t* blocks[BLOCKS] = {};
            for (int round = 0; round < ROUNDS; ++round) {
                for (int i = 0; i < BLOCKS; ++i) {
                    // Sizes run from 1 to 300 and differ between threads and rounds. For t = 1, i
                    // = 2 and round = 3 the sum is 131 + 34 + 3 = 168, which gives 169 bytes.
                    const size_t size = size_t(1 + (t * 131 + i * 17 + round) % 300);
                    blocks[i] = Opaque(new uint8_t[size]);
                    // The first and last bytes are enough to notice a block shared with another
                    // thread or filled to the wrong length.
                    if (blocks[i][0] != 0xCE || blocks[i][size - 1] != PatternByte(Vask::MEMORY_FRESH_PATTERN, size - 1))
                        damaged = true;
                }
                for (uint8_t* block : blocks)
                    delete[] block;
            }
        });
    }
    // The checks that read every live block run meanwhile: each waits for
    // the operations under way and holds the others back.
    bool allIntact = true;
    // The call stands to the left of &&, so the walk still runs after an earlier one has failed.
    for (int walk = 0; walk < 200; ++walk)
        allIntact = Vask::ValidateAllUnits() && allIntact;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(allIntact);
    EXPECT_FALSE(damaged);
    const MemoryStats after = Vask::GetMemoryStats();
    // At least 6 * 300 * 64 = 115200 blocks; starting the threads allocates too, so the exact
    // figure is higher.
    EXPECT_GE(after.accumulatedCount - before.accumulatedCount, uint64_t(THREADS * ROUNDS * BLOCKS));
    EXPECT_EQ(after.liveCount, before.liveCount);
    EXPECT_EQ(after.reportedInUse, before.reportedInUse);
    EXPECT_TRUE(Vask::ValidateAllUnits());
}

TEST_F(MemoryTracker, TotalsAddUpOverSeveralThreads)
{
    // Every thread holds its blocks while the others hold theirs. Then each
    // releases the first half of its own and the second half of the previous
    // thread's; the last thread's second half is released here. The threads
    // wait at each step, so that the totals are taken while they are parked
    // (starting and ending a thread allocates too). The blocks are large and
    // left unfilled.
    Vask::SetMemoryWipe(false);
    constexpr int THREADS = 4, BLOCKS = 8;
    constexpr size_t SIZE = size_t(1) << 20;
    // 4 threads with 8 blocks of 1 MB each hold 32 MB. The peak check near the end allows 2 MB for
    // each of 5 threads, so it asks for at least 22 MB above the start.
    constexpr uint64_t HELD = uint64_t(THREADS) * BLOCKS * SIZE;
    std::vector<std::vector<char*>> blocks(THREADS, std::vector<char*>(BLOCKS));
    // The extra place is for the main thread. The four meetings mean: start allocating, all blocks
    // held, releases done, threads may end.
    std::barrier step(THREADS + 1);
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &blocks, &step] {
            step.arrive_and_wait();
            for (char*& block : blocks[t])
                block = Opaque(new char[SIZE]);
            step.arrive_and_wait();
            for (int i = 0; i < BLOCKS / 2; ++i)
                delete[] blocks[t][i];
            // Thread t - 1 leaves its second half alone, so no block is released twice. The
            // barrier before this makes the pointers it wrote visible here.
            if (t > 0) {
                for (int i = BLOCKS / 2; i < BLOCKS; ++i)
                    delete[] blocks[t - 1][i];
            }
            step.arrive_and_wait();
            step.arrive_and_wait();
        });
    }
    // The threads exist already but hold none of their blocks until the main thread joins the
    // first meeting below.
    const MemoryStats before = Vask::GetMemoryStats();
    step.arrive_and_wait();
    step.arrive_and_wait();
    step.arrive_and_wait();

    const MemoryStats left = Vask::GetMemoryStats();
    // Thread 0 releases 4 blocks and the other three 8 each, 28 of 32. The last thread's second
    // half remains: 4 blocks, each with 32 bytes of overhead in the actual figure.
    EXPECT_EQ(left.liveCount - before.liveCount, uint64_t(BLOCKS / 2));
    EXPECT_EQ(left.reportedInUse - before.reportedInUse, uint64_t(BLOCKS / 2) * SIZE);
    EXPECT_EQ(left.actualInUse - before.actualInUse, uint64_t(BLOCKS / 2) * (SIZE + 32));
    for (int i = BLOCKS / 2; i < BLOCKS; ++i)
        delete[] blocks[THREADS - 1][i];

    // Taken before the last meeting, while the threads are still parked, because ending them would
    // change the totals.
    const MemoryStats after = Vask::GetMemoryStats();
    step.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(after.liveCount, before.liveCount);
    EXPECT_EQ(after.reportedInUse, before.reportedInUse);
    EXPECT_EQ(after.actualInUse, before.actualInUse);
    EXPECT_EQ(after.accumulatedCount - before.accumulatedCount, uint64_t(THREADS * BLOCKS));
    EXPECT_EQ(after.accumulatedReported - before.accumulatedReported, HELD);
    // The overhead over all blocks is 4 * 8 * 32 = 1024 bytes.
    EXPECT_EQ(after.accumulatedActual - before.accumulatedActual, HELD + THREADS * BLOCKS * 32);
    // The moment all were held is the peak, which no thread saw whole: less
    // than 2 MB a thread (this one included) may be missed.
    EXPECT_GE(after.peakReported, before.reportedInUse + HELD - 2 * (THREADS + 1) * (uint64_t(1) << 20));
    EXPECT_TRUE(Vask::ValidateAllUnits());
}

TEST_F(MemoryTracker, BlocksOutliveTheThreadThatMadeThem)
{
    const MemoryStats before = Vask::GetMemoryStats();
    char* kept = nullptr;
    // A thread's record is given up when it ends and taken over by the next.
    for (int round = 0; round < 3; ++round) {
        std::thread([&kept] {
            // Null in the first round; in the next two it is a block whose maker has already
            // ended. The join in each round keeps the threads from overlapping.
            delete[] kept;
            kept = Opaque(new char[100]);
        }).join();
    }
    EXPECT_TRUE(Vask::IsTrackedAddress(kept));
    EXPECT_TRUE(Vask::ValidateAllUnits());
    delete[] kept;
    const MemoryStats after = Vask::GetMemoryStats();
    EXPECT_EQ(after.liveCount, before.liveCount);
    EXPECT_EQ(after.reportedInUse, before.reportedInUse);
}

// Opened in binary so that the carriage returns reach the line-end check. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& what)
{
    int count = 0;
    // Moves on by one character after a match, so overlapping matches count as well: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST_F(MemoryTracker, WritesAReportOfTheLiveUnits)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char folder[] = "/tmp/memoryReportXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/report.txt";

    void* block = Vask::TrackedAllocate("C:\\Game\\Src\\Report.cpp", 11, "Build", Vask::MEMORY_MALLOC, 2000);
    // With true the report starts the file anew, with false it is added at the end.
    ASSERT_TRUE(Vask::WriteMemoryReport(path.c_str(), true));
    std::string text = ReadFile(path);
    EXPECT_EQ(CountOf(text, "Memory report for: "), 1);
    for (const char* section : {"T O T A L S", "P E A K S", "A C C U M U L A T E D", "U N U S E D"})
        EXPECT_EQ(CountOf(text, section), 1) << section;
    EXPECT_NE(text.find("    Memory allocated but not in use: "), std::string::npos);
    EXPECT_NE(text.find(" 0x000007D0 malloc      N       N    Report.cpp(00011)::Build\r\n"), std::string::npos)
        << text;
    // Equal counts mean that each line feed has a carriage return in front of it.
    EXPECT_EQ(CountOf(text, "\n"), CountOf(text, "\r\n"));

    // Appending keeps the first report; the released unit is gone from the second.
    Vask::TrackedRelease(nullptr, 0, nullptr, Vask::MEMORY_FREE, block);
    ASSERT_TRUE(Vask::WriteMemoryReport(path.c_str(), false));
    text = ReadFile(path);
    EXPECT_EQ(CountOf(text, "Memory report for: "), 2);
    // The one mention left is that of the first report; the second was written after the release.
    EXPECT_EQ(CountOf(text, "Report.cpp(00011)::Build"), 1);
    ASSERT_TRUE(Vask::WriteMemoryReport(path.c_str(), true));
    EXPECT_EQ(CountOf(ReadFile(path), "Memory report for: "), 1);

    std::remove(path.c_str());
    rmdir(folder);
}

TEST_F(MemoryTracker, ProgramStartDeletesMemoryErrorsLogInItsFolder)
{
    char folder[] = "/tmp/memoryErrorsXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string log = std::string(folder) + "/memoryErrors.log";
    const std::string other = std::string(folder) + "/other.log";
    for (const std::string& path : {log, other}) {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("old", file);
        std::fclose(file);
    }
    // readlink adds no terminating zero, so the array starts out zeroed and its last byte is held
    // back.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);

    // Start this program again in the folder, running no test at all.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The working folder survives execv, so the new program starts where the log lies. The
        // path from /proc is absolute and still valid after the change.
        if (chdir(folder) == 0) {
            char filter[] = "--gtest_filter=-*";
            char* args[] = {self, filter, nullptr};
            execv(self, args);
        }
        // Reached only if chdir or execv failed. _exit skips the exit handlers and buffered output
        // copied from the parent, and 99 fails the status check below.
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the file with the expected name goes; its neighbour stays.
    EXPECT_NE(access(log.c_str(), F_OK), 0);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);

    // Only once per process: a file made later stays.
    char previous[4096];
    // The working folder belongs to the whole process, so it is saved here and put back for the
    // tests that follow.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    FILE* file = std::fopen("memoryErrors.log", "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // The deletion for this process was already spent at its own start, so the call leaves the new
    // file alone.
    Vask::DeleteMemoryErrorLog();
    EXPECT_EQ(access(log.c_str(), F_OK), 0);
    ASSERT_EQ(chdir(previous), 0);
    std::remove(log.c_str());

    // Both files have to be gone first, since rmdir removes only an empty folder.
    std::remove(other.c_str());
    rmdir(folder);
}

}  // namespace
