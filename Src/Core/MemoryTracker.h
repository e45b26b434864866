#pragma once
#include <cstddef>
#include <cstdint>

// The memory tracker behind the program's global allocation operators.
//
// Every tracked block lies on the C runtime heap and looks like this:
//   16 bytes   four prefix guard words 0xBAADF00D
//   n bytes    the caller's bytes (the reported address points here)
//   16 bytes   four suffix guard words 0xDEADC0DE
// The 16 bytes before the prefix guard (inside the block's alignment for
// blocks aligned above 16) hold the number of the block's unit record, so
// that a release finds its record without a shared table. A block's actual
// size, as the totals count it, is its reported size + 32.
//
// While wiping is on (the default in debug builds) caller bytes are filled
// with 0xFEEDFACE when handed out and 0xDEADBEEF when released. A release of
// an unknown pointer, a release through the wrong operator and an exhausted
// heap end the program through FatalError.
//
// Every thread that allocates (audio, decoders, the GL driver) keeps its own
// unit records and totals; the statistics add up the threads' totals. The
// checks and the report that read every live block wait until no thread is
// inside an allocation or a release. The tracker's state is constant
// initialised and never destroyed: it works before main and while static
// destructors run.

namespace Vask {

// Kinds of allocation and release (the index is stored in each unit).
enum MemoryAllocationType : int32_t {
    MEMORY_UNKNOWN = 0,
    MEMORY_NEW = 1,
    MEMORY_NEW_ARRAY = 2,
    MEMORY_MALLOC = 3,
    MEMORY_CALLOC = 4,
    MEMORY_REALLOC = 5,
    MEMORY_DELETE = 6,
    MEMORY_DELETE_ARRAY = 7,
    MEMORY_FREE = 8,
};

constexpr uint32_t MEMORY_PREFIX_GUARD = 0xBAADF00D;
constexpr uint32_t MEMORY_SUFFIX_GUARD = 0xDEADC0DE;
constexpr uint32_t MEMORY_FRESH_PATTERN = 0xFEEDFACE;
constexpr uint32_t MEMORY_RELEASED_PATTERN = 0xDEADBEEF;
constexpr size_t MEMORY_GUARD_BYTES = 16;

// Text of a kind for reports ("Unknown", "new", ... "free").
const char* GetMemoryAllocationTypeName(int kind);

// Running totals, in this order.
struct MemoryStats {
    uint64_t reportedInUse;
    uint64_t actualInUse;
    uint64_t peakReported;
    uint64_t peakActual;
    uint64_t accumulatedReported;
    uint64_t accumulatedActual;
    uint64_t accumulatedCount;
    uint64_t liveCount;
    uint64_t peakCount;
};

// Core operations. file, line and function name the owner of the operation
// (null texts read "??"); the texts are kept, not copied, and must outlive the
// block (string literals). They never return null: every failure is fatal.
void* TrackedAllocate(const char* file, int line, const char* function, int kind, size_t size);
void* TrackedReallocate(const char* file, int line, const char* function, int kind, size_t size,
                        void* oldPointer);
void TrackedRelease(const char* file, int line, const char* function, int kind, void* pointer);

// Sets the owner recorded by the calling thread's next operation.
void SetMemoryOwner(const char* file, int line, const char* function);

// The global operators' entry points: they use the current owner and reset it.
// alignment above 16 places the caller's bytes on that boundary. With canFail
// an exhausted heap (or a size the tracker cannot represent) returns null
// instead of ending the program.
void* TrackedOperatorNew(int kind, size_t size, size_t alignment, bool canFail) noexcept;
// Null only resets the current owner.
void TrackedOperatorDelete(int kind, void* pointer) noexcept;

// Wiping: fills of the caller's bytes with the fresh and released patterns.
// On by default in debug builds, off in the others.
void SetMemoryWipe(bool on);
bool GetMemoryWipe();

// Statistics and checks. Peaks are exact while one thread allocates; while
// several do, a peak may be missed by less than 2 MB and 2,048 units for
// each thread (a thread compares the sum with the peaks when its own totals
// have moved by 1 MB or 1,024 units).
MemoryStats GetMemoryStats();
// The allocations the calling thread has made so far: meant for the
// difference of two reads on one thread (a thread's record may carry on the
// count of one that ended before it).
uint64_t GetThreadAllocationCount();
uint64_t GetActualMemoryInUse();
bool IsTrackedAddress(const void* pointer);
// True when the pointer is not tracked or its guard words are intact.
bool ValidateAddress(const void* pointer);
// Every unit's guards intact and the hash table holds exactly liveCount units.
bool ValidateAllUnits();
// Bytes of live blocks whose words still hold the fresh pattern (meaningful
// while wiping is on).
uint64_t CountUntouchedBytes();
// Writes the report to fileName, emptying it first or appending to it.
bool WriteMemoryReport(const char* fileName, bool overwrite);

// Deletes "memoryErrors.log" from the current folder, once per process.
void DeleteMemoryErrorLog();

}  // namespace Vask
