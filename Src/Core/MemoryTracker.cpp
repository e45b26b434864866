#include "Core/MemoryTracker.h"

#include "Base/Log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/membarrier.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Built with AddressSanitizer (clang names it through __has_feature, g++
// through its own macro).
#if defined(__SANITIZE_ADDRESS__)
#define VASK_TRACKER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VASK_TRACKER_UNDER_ASAN 1
#endif
#endif
#ifdef VASK_TRACKER_UNDER_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Vask {

namespace {

// Unit records lie in one stretch of address space, reserved at the start
// and made usable a block of 256 records at a time; a record's place in it
// is its number, which the heap block keeps before its prefix guard.
constexpr uint32_t UNITS_PER_BLOCK = 256;
// At most 16,777,216 records (1 GB of address space); less where the address
// space is limited.
constexpr uint32_t MAX_UNIT_BLOCKS = 1u << 16;
constexpr uint32_t MIN_UNIT_BLOCKS = 1u << 6;
constexpr int NAME_SIZE = 40;
constexpr size_t GUARD_WORDS = MEMORY_GUARD_BYTES / 4;
constexpr size_t LINK_BYTES = 16;
constexpr size_t HEADER_BYTES = LINK_BYTES + MEMORY_GUARD_BYTES;
// Actual sizes are kept in the units' 32-bit fields.
constexpr uint64_t MAX_ACTUAL_SIZE = UINT32_MAX;
// Allocation numbers a thread takes from the counter at a time.
constexpr uint32_t NUMBERS_PER_RESERVATION = 1024;
// A reported address this close to the start of its page is found through
// the page-start set, not through the number before it: the bytes before it
// may lie on another page, and a block the C runtime maps by itself (and
// unmaps on release) starts there, so that a second release never reads
// memory that is gone.
constexpr uintptr_t PAGE_BYTES = 4096;
constexpr uintptr_t PAGE_START_BYTES = 64;
constexpr int PAGE_START_BUCKETS = 4096;
// A thread compares the sum of every thread's totals with the peaks when its
// own totals have moved this far up or down since it last did (reported
// bytes, units, the aligned blocks' extra bytes). Between two comparisons of
// any thread, each thread's totals stay within this distance of their values
// at its own last one, so a peak is missed by less than twice this much for
// each thread.
constexpr int64_t PEAK_GRANULES[3] = {1 << 20, 1024, 1 << 20};

// Description of one live block. A spare record has no reported address.
// The actual address and size follow from the reported ones and the
// alignment: a plain block's actual address is its prefix guard and its
// actual size the reported size + 32; an aligned block starts at the heap
// block, the alignment before its caller's bytes.
struct alignas(64) MemoryUnit {
    uint8_t* reportedAddress;
    const char* sourceFile;  // the owner's texts as given: never copied
    const char* sourceFunction;
    int32_t sourceLine;
    uint32_t reportedSize;
    uint32_t allocationNumber;
    uint32_t number;  // the record's own number: its place in the stretch
    uint8_t allocationType;
    uint8_t releaseKind;     // the kind of release the block needs
    uint8_t alignmentShift;  // log2 of an alignment above 16, else 0
    bool breakOnRelease;
    bool breakOnReallocation;
    MemoryUnit* next;  // next spare record, or next in its page-start bucket
};
static_assert(sizeof(MemoryUnit) == 64, "one record a cache line");

const char* const ALLOCATION_TYPE_NAMES[] = {
    "Unknown", "new", "new[]", "malloc", "calloc", "realloc", "delete", "delete[]", "free",
};

// The release kind that each allocation kind needs; no release kind (not
// even Unknown) matches NO_RELEASE.
constexpr uint8_t NO_RELEASE = 0xFF;
constexpr uint8_t RELEASE_KINDS[] = {
    NO_RELEASE,  MEMORY_DELETE, MEMORY_DELETE_ARRAY, MEMORY_FREE, MEMORY_FREE,
    MEMORY_FREE, NO_RELEASE,    NO_RELEASE,          NO_RELEASE,
};

// Failures found inside an operation; reported after it has ended, so that
// the static destructors run by FatalError can still release memory.
enum TrackerError {
    TRACKER_OK,
    TRACKER_NO_UNIT_RAM,
    TRACKER_ALLOCATION_FAILED,
    TRACKER_RELEASE_UNKNOWN,
    TRACKER_REALLOCATE_UNKNOWN,
    TRACKER_REALLOCATION_FAILED,
    TRACKER_MISMATCH,
};

const char* const TRACKER_ERROR_TEXTS[] = {
    "",
    "Unable to allocate RAM for internal memory tracking data",
    "Request for allocation failed. Out of memory.",
    "Request to deallocate RAM that was never allocated",
    "Request to reallocate RAM that was never allocated",
    "Request for reallocation failed. Out of memory.",
    "",
};

// A chain of spare records.
struct SpareChain {
    MemoryUnit* head;
    uint32_t count;
};

// The three totals, in the order of the statistics.
enum Total { REPORTED, ACTUAL, COUNT };

// One allocating thread's records and totals. The owner writes the counts
// alone; the statistics read them from other threads. A plain block's actual
// size is its reported size + 32; what an aligned block needs beyond that is
// counted apart, as extra.
struct alignas(64) ThreadRecord {
    std::atomic<int64_t> reportedInUse;
    std::atomic<int64_t> liveCount;
    std::atomic<int64_t> extraInUse;
    std::atomic<int64_t> accumulatedReported;
    std::atomic<int64_t> accumulatedCount;
    std::atomic<int64_t> accumulatedExtra;
    std::atomic<int64_t> high[3];    // highest own totals since the last comparison
    std::atomic<int64_t> others[3];  // the other threads' totals at the last comparison
    // Reported bytes, units and extra bytes beyond which the thread compares.
    int64_t upper[3];
    int64_t lower[3];
    // Inside an operation; the walks over every unit wait until it is 0.
    std::atomic<uint32_t> busy;
    bool shared;  // used under g_sharedLock by threads whose own record is gone
    bool owned;   // a live thread holds it (changed under g_registryLock)
    SpareChain units;
    SpareChain spare;  // a full chain kept back before one goes to the pool
    uint32_t nextNumber;
    uint32_t endNumber;
    ThreadRecord* nextRecord;
};

// All state is constant initialised and has no destructor.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_poolLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_pageStartLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_peakLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_walkLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_sharedLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_setUpOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_recordKey;

// Every record ever made (records are never freed; a finished thread's
// record is taken over by the next new thread).
std::atomic<ThreadRecord*> g_records{nullptr};
ThreadRecord g_sharedRecord;

// What every operation reads and hardly anything writes, on a cache line of
// its own: a line that other threads write would be taken from every reader.
struct alignas(64) HotState {
    // A walk is under way, marks need a fence or wiping is on: operations
    // take the slow way in (the fast paths test this one flag alone).
    std::atomic<bool> enterSlowly{true};
    // Fills of the caller's bytes.
#ifdef NDEBUG
    std::atomic<bool> wipe{false};
#else
    std::atomic<bool> wipe{true};
#endif
    std::atomic<MemoryUnit*> units{nullptr};  // the reserved stretch
    std::atomic<uint32_t> unitCount{0};       // records made usable so far
};
HotState g_hot;

// The reserved stretch's size in blocks of records, and the pool of spare
// chains.
uint32_t g_unitBlockLimit;
SpareChain* g_pool;
uint32_t g_poolCount;
uint32_t g_poolCapacity;

MemoryUnit* g_pageStarts[PAGE_START_BUCKETS];
int64_t g_peaks[3];

// Every thread takes its allocation numbers from here, a few at a time.
struct alignas(64) AllocationCounter {
    std::atomic<uint32_t> value{0};
};
AllocationCounter g_allocationCounter;

// A walk over every unit is under way: operations wait for its end.
std::atomic<bool> g_walking{false};
// The walk makes every thread's "busy" mark visible with a process-wide
// barrier, so an operation marks itself with a plain store; without that
// barrier each mark is followed by a full fence.
std::atomic<bool> g_plainMarks{false};

std::atomic<bool> g_memoryErrorLogDeleted{false};

// The owner of the next operation belongs to the thread that sets it.
struct MemoryOwner {
    const char* file;
    int line;
    const char* function;
};
thread_local MemoryOwner t_owner;
thread_local bool t_ownerSet;
thread_local ThreadRecord* t_record;
thread_local bool t_recordRetired;

void ResetOwner()
{
    t_owner = MemoryOwner{};
    t_ownerSet = false;
}

// The owner of the operation under way; the next one has none unless it is
// set again.
inline MemoryOwner TakeOwner()
{
    if (!t_ownerSet) [[likely]]
        return MemoryOwner{};
    const MemoryOwner owner = t_owner;
    ResetOwner();
    return owner;
}

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t& mutex) : m_pMutex(&mutex) { pthread_mutex_lock(m_pMutex); }
    ~MutexLock() { pthread_mutex_unlock(m_pMutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t* m_pMutex;
};

// The tracker's internal notes (guard checks and the like) are discarded.
void DiagnosticLog(const char*, ...) __attribute__((format(printf, 1, 2)));
void DiagnosticLog(const char*, ...) {}

// Copies a name cut to 39 characters, "??" for none; a file name loses its
// folders (after the last backslash, or else the last slash).
void CopyName(char (&out)[NAME_SIZE], const char* name, bool stripFolders)
{
    if (!name || !*name) {
        std::memcpy(out, "??", 3);
        return;
    }
    if (stripFolders) {
        const char* cut = std::strrchr(name, '\\');
        if (!cut)
            cut = std::strrchr(name, '/');
        if (cut)
            name = cut + 1;
    }
    const size_t length = strnlen(name, NAME_SIZE - 1);
    std::memcpy(out, name, length);
    out[length] = 0;
}

void FormatOwner(char* out, size_t size, const char* file, int line, const char* function)
{
    char fileName[NAME_SIZE];
    char functionName[NAME_SIZE];
    CopyName(fileName, file, true);
    CopyName(functionName, function, false);
    std::snprintf(out, size, "%s(%05d)::%s", fileName, line, functionName);
}

[[noreturn, gnu::noinline, gnu::cold]] void Fail(TrackerError error, const char* file, int line,
                                                 const char* function)
{
    ResetOwner();
    char text[2 * NAME_SIZE + 32];
    FormatOwner(text, sizeof(text), file, line, function);
    if (error == TRACKER_MISMATCH)
        FatalError("Deallocation mismatch -> %s", text);
    FatalError("%s -> %s", TRACKER_ERROR_TEXTS[error], text);
}

bool Wiping() { return g_hot.wipe.load(std::memory_order_relaxed); }

// Writes a 32-bit little-endian pattern over bytes; a trailing part shorter
// than a word gets the pattern's low bytes.
void FillPattern(uint8_t* bytes, size_t count, uint32_t pattern)
{
    typedef uint32_t Words __attribute__((vector_size(16)));
    const Words words = {pattern, pattern, pattern, pattern};
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        std::memcpy(bytes + i, &words, 16);
        std::memcpy(bytes + i + 16, &words, 16);
        std::memcpy(bytes + i + 32, &words, 16);
        std::memcpy(bytes + i + 48, &words, 16);
    }
    for (; i + 16 <= count; i += 16)
        std::memcpy(bytes + i, &words, 16);
    for (; i + 4 <= count; i += 4)
        std::memcpy(bytes + i, &pattern, 4);
    for (int shift = 0; i < count; ++i, shift += 8)
        bytes[i] = uint8_t(pattern >> shift);
}

void WriteGuards(uint8_t* reportedAddress, size_t reportedSize)
{
    uint32_t prefix[GUARD_WORDS];
    uint32_t suffix[GUARD_WORDS];
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
        prefix[i] = MEMORY_PREFIX_GUARD;
        suffix[i] = MEMORY_SUFFIX_GUARD;
    }
    std::memcpy(reportedAddress - MEMORY_GUARD_BYTES, prefix, MEMORY_GUARD_BYTES);
    std::memcpy(reportedAddress + reportedSize, suffix, MEMORY_GUARD_BYTES);
}

bool GuardsIntact(const uint8_t* reportedAddress, size_t reportedSize)
{
    uint32_t prefix[GUARD_WORDS];
    uint32_t suffix[GUARD_WORDS];
    std::memcpy(prefix, reportedAddress - MEMORY_GUARD_BYTES, MEMORY_GUARD_BYTES);
    std::memcpy(suffix, reportedAddress + reportedSize, MEMORY_GUARD_BYTES);
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
        if (prefix[i] != MEMORY_PREFIX_GUARD || suffix[i] != MEMORY_SUFFIX_GUARD)
            return false;
    }
    return true;
}

bool GuardsIntact(const MemoryUnit* unit)
{
    return GuardsIntact(unit->reportedAddress, unit->reportedSize);
}

void CheckGuards(const uint8_t* reportedAddress, size_t reportedSize)
{
    if (!GuardsIntact(reportedAddress, reportedSize))
        DiagnosticLog("Damaged guard words around %p", static_cast<const void*>(reportedAddress));
}

// Under AddressSanitizer the compiler marks the count it keeps before the
// elements of an array with destructors (the array cookie at the start of a
// block from operator new[]) as not to be touched while the array lives,
// and leaves that mark for the sanitizer's own operator delete[] to clear
// when it frees the block. The tracker's operators free it instead: once
// the caller has released the block, its bytes are the tracker's again and
// are made writable before the release fill.
void ReclaimCallerBytes(uint8_t* reportedAddress, size_t reportedSize)
{
#ifdef VASK_TRACKER_UNDER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(reportedAddress, reportedSize);
#else
    (void)reportedAddress;
    (void)reportedSize;
#endif
}

// A word of a live block's caller bytes, read past the sanitizer's marks:
// the array cookie is the caller's, but reading it harms nothing.
#ifdef VASK_TRACKER_UNDER_ASAN
__attribute__((no_sanitize("address")))
#endif
uint32_t CallerWord(const uint8_t* bytes)
{
    uint32_t word;
    __builtin_memcpy(&word, bytes, 4);
    return word;
}

uint64_t UntouchedBytes(const MemoryUnit* unit)
{
    uint64_t count = 0;
    const uint32_t words = unit->reportedSize / 4;
    for (uint32_t i = 0; i < words; ++i) {
        if (CallerWord(unit->reportedAddress + i * 4) == MEMORY_FRESH_PATTERN)
            count += 4;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Threads and operations

void LinkRecord(ThreadRecord* record)
{
    record->nextRecord = g_records.load(std::memory_order_relaxed);
    g_records.store(record, std::memory_order_release);
}

void GiveToPool(SpareChain chain);
void CompareWithPeaks(ThreadRecord* record);

// Runs when a thread ends: its spare records go to the pool and its totals
// stay, for the next new thread to take over.
void RetireRecord(void* pointer)
{
    auto* record = static_cast<ThreadRecord*>(pointer);
    GiveToPool(record->units);
    GiveToPool(record->spare);
    record->units = record->spare = SpareChain{};
    t_record = nullptr;
    t_recordRetired = true;
    MutexLock lock(g_registryLock);
    record->owned = false;
}

long Membarrier(int command)
{
    return syscall(__NR_membarrier, command, 0, 0);
}

void RegisterBarrier()
{
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    const bool plain = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                       Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    g_plainMarks.store(plain, std::memory_order_relaxed);
    g_hot.enterSlowly.store(!plain || Wiping(), std::memory_order_relaxed);
}

// A fork copies only the calling thread: the tracker's locks are taken
// around it, and in the child the other threads' records are given up.
void BeforeFork()
{
    pthread_mutex_lock(&g_sharedLock);
    pthread_mutex_lock(&g_walkLock);
    pthread_mutex_lock(&g_registryLock);
    pthread_mutex_lock(&g_poolLock);
    pthread_mutex_lock(&g_pageStartLock);
    pthread_mutex_lock(&g_peakLock);
}

void AfterForkInParent()
{
    pthread_mutex_unlock(&g_peakLock);
    pthread_mutex_unlock(&g_pageStartLock);
    pthread_mutex_unlock(&g_poolLock);
    pthread_mutex_unlock(&g_registryLock);
    pthread_mutex_unlock(&g_walkLock);
    pthread_mutex_unlock(&g_sharedLock);
}

void AfterForkInChild()
{
    for (ThreadRecord* r = g_records.load(std::memory_order_relaxed); r; r = r->nextRecord) {
        if (r == t_record || r->shared)
            continue;
        r->busy.store(0, std::memory_order_relaxed);
        if (r->owned) {
            // Its spare records are lost with the thread.
            r->units = r->spare = SpareChain{};
            r->owned = false;
        }
    }
    RegisterBarrier();
    AfterForkInParent();
}

void ReserveUnits();

void SetUp()
{
    ReserveUnits();
    pthread_key_create(&g_recordKey, RetireRecord);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    RegisterBarrier();
    g_sharedRecord.shared = true;
    LinkRecord(&g_sharedRecord);
}

// The calling thread's first operation takes a record; a thread whose record
// has gone (in its last destructors) works on the shared one, under its lock.
[[gnu::noinline]] ThreadRecord* ClaimRecord()
{
    pthread_once(&g_setUpOnce, SetUp);
    if (t_recordRetired) {
        pthread_mutex_lock(&g_sharedLock);
        return &g_sharedRecord;
    }
    ThreadRecord* record = nullptr;
    {
        MutexLock lock(g_registryLock);
        for (ThreadRecord* r = g_records.load(std::memory_order_relaxed); r; r = r->nextRecord) {
            if (!r->owned && !r->shared) {
                record = r;
                break;
            }
        }
        if (!record) {
            void* memory = std::aligned_alloc(alignof(ThreadRecord), sizeof(ThreadRecord));
            if (!memory)
                return nullptr;
            record = new (memory) ThreadRecord{};
            LinkRecord(record);
        }
        record->owned = true;
    }
    pthread_setspecific(g_recordKey, record);
    t_record = record;
    CompareWithPeaks(record);
    return record;
}

[[gnu::noinline]] void EnterSlowly(ThreadRecord* record)
{
    auto mark = [record] {
        if (g_plainMarks.load(std::memory_order_relaxed))
            record->busy.store(1, std::memory_order_relaxed);
        else
            record->busy.exchange(1, std::memory_order_seq_cst);
    };
    mark();
    while (g_walking.load(std::memory_order_acquire)) {
        record->busy.store(0, std::memory_order_release);
        pthread_mutex_lock(&g_walkLock);
        pthread_mutex_unlock(&g_walkLock);
        mark();
    }
}

// Brackets every operation on the tables; null when no record can be made.
[[gnu::always_inline]] inline ThreadRecord* Enter()
{
    ThreadRecord* record = t_record;
    if (!record) [[unlikely]] {
        record = ClaimRecord();
        if (!record)
            return nullptr;
    }
    record->busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_hot.enterSlowly.load(std::memory_order_relaxed)) [[unlikely]]
        EnterSlowly(record);
    return record;
}

[[gnu::always_inline]] inline void Leave(ThreadRecord* record)
{
    record->busy.store(0, std::memory_order_release);
    if (record->shared) [[unlikely]]
        pthread_mutex_unlock(&g_sharedLock);
}

// While it lives no operation runs: everything a live block holds may be
// read. The walking thread must not allocate through the tracker.
class Walk {
public:
    Walk()
    {
        pthread_once(&g_setUpOnce, SetUp);
        pthread_mutex_lock(&g_walkLock);
        g_walking.store(true, std::memory_order_relaxed);
        g_hot.enterSlowly.store(true, std::memory_order_release);
        if (!g_plainMarks.load(std::memory_order_relaxed) || Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
            std::atomic_thread_fence(std::memory_order_seq_cst);
        for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r; r = r->nextRecord) {
            while (r->busy.load(std::memory_order_acquire))
                sched_yield();
        }
    }
    ~Walk()
    {
        g_walking.store(false, std::memory_order_release);
        g_hot.enterSlowly.store(!g_plainMarks.load(std::memory_order_relaxed) || Wiping(), std::memory_order_relaxed);
        pthread_mutex_unlock(&g_walkLock);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

// ---------------------------------------------------------------------------
// Totals

inline void Store(std::atomic<int64_t>& counter, int64_t value)
{
    counter.store(value, std::memory_order_relaxed);
}

inline int64_t Load(const std::atomic<int64_t>& counter)
{
    return counter.load(std::memory_order_relaxed);
}

// The actual bytes of blocks that add up to these reported bytes, units and
// extra bytes.
inline int64_t ActualBytes(int64_t reported, int64_t count, int64_t extra)
{
    return reported + count * int64_t(HEADER_BYTES) + extra;
}

struct Sums {
    int64_t inUse[3];
    int64_t accumulated[3];
};

Sums AddUpRecords()
{
    int64_t inUse[3] = {};
    int64_t accumulated[3] = {};
    for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r; r = r->nextRecord) {
        inUse[0] += Load(r->reportedInUse);
        inUse[1] += Load(r->liveCount);
        inUse[2] += Load(r->extraInUse);
        accumulated[0] += Load(r->accumulatedReported);
        accumulated[1] += Load(r->accumulatedCount);
        accumulated[2] += Load(r->accumulatedExtra);
    }
    return Sums{{inUse[0], ActualBytes(inUse[0], inUse[1], inUse[2]), inUse[1]},
                {accumulated[0], ActualBytes(accumulated[0], accumulated[1], accumulated[2]), accumulated[1]}};
}

// The highest sum the thread has seen: the other threads as they were at
// its last comparison, with its own highest total since.
int64_t RecordPeak(const ThreadRecord* record, int total)
{
    return Load(record->others[total]) + Load(record->high[total]);
}

[[gnu::noinline]] void CompareWithPeaks(ThreadRecord* record)
{
    MutexLock lock(g_peakLock);
    const Sums sums = AddUpRecords();
    const int64_t reported = Load(record->reportedInUse);
    const int64_t count = Load(record->liveCount);
    const int64_t extra = Load(record->extraInUse);
    const int64_t own[3] = {reported, ActualBytes(reported, count, extra), count};
    for (int k = 0; k < 3; ++k) {
        g_peaks[k] = std::max({g_peaks[k], sums.inUse[k], RecordPeak(record, k)});
        Store(record->others[k], sums.inUse[k] - own[k]);
        Store(record->high[k], own[k]);
    }
    const int64_t bounded[3] = {reported, count, extra};
    for (int k = 0; k < 3; ++k) {
        record->upper[k] = bounded[k] + PEAK_GRANULES[k];
        record->lower[k] = bounded[k] - PEAK_GRANULES[k];
    }
}

// Keeps the new highs among these totals; true when one has passed its
// bound above (only a new high can).
[[gnu::noinline]] bool RaiseHighs(ThreadRecord* record, int64_t reported, int64_t count, int64_t actual)
{
    const int64_t totals[3] = {reported, actual, count};
    for (int k = 0; k < 3; ++k)
        Store(record->high[k], std::max(Load(record->high[k]), totals[k]));
    return reported > record->upper[0] || count > record->upper[1];
}

// Counts a new block (or the change a reallocation makes: countChange 0,
// grown the bytes it added); true when the thread must compare its totals
// with the peaks.
[[gnu::always_inline]] inline bool AddToTotals(ThreadRecord* record, int64_t sizeChange, int64_t countChange,
                                               int64_t grown)
{
    const int64_t reported = Load(record->reportedInUse) + sizeChange;
    const int64_t count = Load(record->liveCount) + countChange;
    Store(record->reportedInUse, reported);
    Store(record->liveCount, count);
    Store(record->accumulatedReported, Load(record->accumulatedReported) + grown);
    Store(record->accumulatedCount, Load(record->accumulatedCount) + countChange);
    const int64_t actual = ActualBytes(reported, count, Load(record->extraInUse));
    // One test for the three: in a steady state none is a new high.
    if (reported > Load(record->high[REPORTED]) || count > Load(record->high[COUNT]) ||
        actual > Load(record->high[ACTUAL])) [[unlikely]]
        return RaiseHighs(record, reported, count, actual);
    return false;
}

// Uncounts a released block; true when the thread must compare.
[[gnu::always_inline]] inline bool SubtractFromTotals(ThreadRecord* record, int64_t size)
{
    const int64_t reported = Load(record->reportedInUse) - size;
    const int64_t count = Load(record->liveCount) - 1;
    Store(record->reportedInUse, reported);
    Store(record->liveCount, count);
    return reported < record->lower[0] || count < record->lower[1];
}

// What an aligned block needs beyond its reported size + 32, counted before
// the block itself (added) or after it is gone (removed).
[[gnu::noinline]] void CountExtra(ThreadRecord* record, int64_t extra)
{
    const int64_t value = Load(record->extraInUse) + extra;
    Store(record->extraInUse, value);
    if (extra > 0)
        Store(record->accumulatedExtra, Load(record->accumulatedExtra) + extra);
    if (value > record->upper[2] || value < record->lower[2])
        CompareWithPeaks(record);
}

[[gnu::always_inline]] inline uint32_t NextAllocationNumber(ThreadRecord* record)
{
    if (record->nextNumber == record->endNumber) [[unlikely]] {
        record->nextNumber = g_allocationCounter.value.fetch_add(NUMBERS_PER_RESERVATION, std::memory_order_relaxed) + 1;
        record->endNumber = record->nextNumber + NUMBERS_PER_RESERVATION;
    }
    return record->nextNumber++;
}

// ---------------------------------------------------------------------------
// Unit records

void GiveToPool(SpareChain chain)
{
    if (!chain.head)
        return;
    MutexLock lock(g_poolLock);
    if (g_poolCount == g_poolCapacity) {
        const uint32_t capacity = g_poolCapacity ? g_poolCapacity * 2 : 64;
        auto* pool = static_cast<SpareChain*>(std::realloc(g_pool, capacity * sizeof(SpareChain)));
        if (!pool)
            return;  // the records are lost, nothing else
        g_pool = pool;
        g_poolCapacity = capacity;
    }
    g_pool[g_poolCount++] = chain;
}

// Reserves the stretch for the unit records, smaller where the address
// space is limited.
void ReserveUnits()
{
    for (uint32_t blocks = MAX_UNIT_BLOCKS; blocks >= MIN_UNIT_BLOCKS; blocks /= 4) {
        void* stretch = mmap(nullptr, size_t(blocks) * UNITS_PER_BLOCK * sizeof(MemoryUnit), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (stretch != MAP_FAILED) {
            g_unitBlockLimit = blocks;
            g_hot.units.store(static_cast<MemoryUnit*>(stretch), std::memory_order_relaxed);
            return;
        }
    }
}

// A chain from the pool, or a new block of records.
SpareChain TakeFromPool()
{
    MutexLock lock(g_poolLock);
    if (g_poolCount > 0)
        return g_pool[--g_poolCount];
    const uint32_t count = g_hot.unitCount.load(std::memory_order_relaxed);
    MemoryUnit* block = g_hot.units.load(std::memory_order_relaxed) + count;
    if (count / UNITS_PER_BLOCK == g_unitBlockLimit ||
        mprotect(block, UNITS_PER_BLOCK * sizeof(MemoryUnit), PROT_READ | PROT_WRITE) != 0)
        return SpareChain{};
    for (uint32_t i = 0; i < UNITS_PER_BLOCK; ++i) {
        block[i].number = count + i;
        block[i].next = i + 1 < UNITS_PER_BLOCK ? &block[i + 1] : nullptr;
    }
    g_hot.unitCount.store(count + UNITS_PER_BLOCK, std::memory_order_release);
    return SpareChain{block, UNITS_PER_BLOCK};
}

// Gives the thread a chain of spare records; false when none can be made.
[[gnu::noinline]] bool RefillUnits(ThreadRecord* record)
{
    if (record->spare.head) {
        record->units = record->spare;
        record->spare = SpareChain{};
    } else {
        record->units = TakeFromPool();
    }
    return record->units.head != nullptr;
}

// Keeps one full chain back and gives the other to the pool.
[[gnu::noinline]] void ShedUnits(ThreadRecord* record)
{
    GiveToPool(record->spare);
    record->spare = record->units;
    record->units = SpareChain{};
}

[[gnu::always_inline]] inline MemoryUnit* TakeUnit(ThreadRecord* record)
{
    if (!record->units.head && !RefillUnits(record)) [[unlikely]]
        return nullptr;
    MemoryUnit* unit = record->units.head;
    record->units.head = unit->next;
    --record->units.count;
    return unit;
}

// The thread's chain must have room (fewer than UNITS_PER_BLOCK records).
[[gnu::always_inline]] inline void PushUnit(ThreadRecord* record, MemoryUnit* unit)
{
    unit->reportedAddress = nullptr;
    unit->next = record->units.head;
    record->units.head = unit;
    ++record->units.count;
}

[[gnu::always_inline]] inline void PutUnit(ThreadRecord* record, MemoryUnit* unit)
{
    if (record->units.count == UNITS_PER_BLOCK) [[unlikely]]
        ShedUnits(record);
    PushUnit(record, unit);
}

[[gnu::always_inline]] inline MemoryUnit* UnitByNumber(uint64_t number)
{
    if (number >= g_hot.unitCount.load(std::memory_order_acquire))
        return nullptr;
    return g_hot.units.load(std::memory_order_relaxed) + number;
}

// The number before the prefix guard is the record's number + 1.
void WriteLink(uint8_t* reportedAddress, const MemoryUnit* unit)
{
    const uint64_t link = uint64_t(unit->number) + 1;
    std::memcpy(reportedAddress - HEADER_BYTES, &link, sizeof(link));
}

bool NearPageStart(const void* address)
{
    return (reinterpret_cast<uintptr_t>(address) & (PAGE_BYTES - 1)) < PAGE_START_BYTES;
}

MemoryUnit*& PageStartBucket(const void* address)
{
    return g_pageStarts[(reinterpret_cast<uintptr_t>(address) / PAGE_BYTES) % PAGE_START_BUCKETS];
}

void AddPageStart(MemoryUnit* unit)
{
    MutexLock lock(g_pageStartLock);
    MemoryUnit*& head = PageStartBucket(unit->reportedAddress);
    unit->next = head;
    head = unit;
}

void RemovePageStart(MemoryUnit* unit)
{
    MutexLock lock(g_pageStartLock);
    for (MemoryUnit** link = &PageStartBucket(unit->reportedAddress); *link; link = &(*link)->next) {
        if (*link == unit) {
            *link = unit->next;
            return;
        }
    }
}

[[gnu::noinline]] MemoryUnit* FindPageStartUnit(const void* pointer)
{
    MutexLock lock(g_pageStartLock);
    for (MemoryUnit* unit = PageStartBucket(pointer); unit; unit = unit->next) {
        if (unit->reportedAddress == pointer)
            return unit;
    }
    return nullptr;
}

// The live unit whose reported address is the pointer, or null. Reported
// addresses are 16-byte aligned and never in the first page; the bytes
// before any other pointer are read, as the C runtime's own release does.
[[gnu::always_inline]] inline MemoryUnit* FindUnit(const void* pointer)
{
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    if (address % 16 != 0 || address < PAGE_BYTES) [[unlikely]]
        return nullptr;
    if (NearPageStart(pointer)) [[unlikely]]
        return FindPageStartUnit(pointer);
    uint64_t link;
    std::memcpy(&link, static_cast<const uint8_t*>(pointer) - HEADER_BYTES, sizeof(link));
    MemoryUnit* unit = UnitByNumber(link - 1);  // a link of 0 names no record
    return unit && unit->reportedAddress == pointer ? unit : nullptr;
}

template <class Visit>
void ForEachLiveUnit(Visit visit)
{
    const MemoryUnit* units = g_hot.units.load(std::memory_order_relaxed);
    const uint32_t count = g_hot.unitCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i].reportedAddress)
            visit(&units[i]);
    }
}

// ---------------------------------------------------------------------------
// Blocks

// Offset of the caller's bytes from the start of the heap block: the number
// and the guard, or the alignment when the caller asks for a larger one.
size_t BlockOffset(size_t alignment)
{
    return alignment > HEADER_BYTES ? alignment : HEADER_BYTES;
}

bool IsAligned(size_t alignment) { return alignment > MEMORY_GUARD_BYTES; }

// What an aligned block's actual size adds to its reported size + 32: its
// actual address is the start of the heap block, while a plain block's is
// its prefix guard (the number before it is not counted).
size_t ExtraBytes(size_t alignment)
{
    return IsAligned(alignment) ? BlockOffset(alignment) - MEMORY_GUARD_BYTES : 0;
}

bool SizeFits(size_t size, size_t alignment)
{
    return uint64_t(size) <= MAX_ACTUAL_SIZE - HEADER_BYTES - ExtraBytes(alignment);
}

uint8_t* HeapBlock(size_t size, size_t alignment)
{
    const size_t bytes = size + BlockOffset(alignment) + MEMORY_GUARD_BYTES;
    if (!IsAligned(alignment))
        return static_cast<uint8_t*>(std::malloc(bytes));
    void* block = nullptr;
    if (posix_memalign(&block, alignment, bytes) != 0)
        return nullptr;
    return static_cast<uint8_t*>(block);
}

size_t AlignmentOf(const MemoryUnit* unit)
{
    if (!unit->alignmentShift) [[likely]]
        return 0;
    return size_t(1) << unit->alignmentShift;
}

uint8_t* HeapBlockOf(const MemoryUnit* unit)
{
    return unit->reportedAddress - BlockOffset(AlignmentOf(unit));
}

uint8_t* ActualAddressOf(const MemoryUnit* unit)
{
    return unit->alignmentShift ? HeapBlockOf(unit) : unit->reportedAddress - MEMORY_GUARD_BYTES;
}

uint32_t ActualSizeOf(const MemoryUnit* unit)
{
    return uint32_t(unit->reportedSize + HEADER_BYTES + ExtraBytes(AlignmentOf(unit)));
}

// The record's fields for a block; the break flags stay off (nothing sets
// them, and spare records keep them off).
[[gnu::always_inline]] inline void SetUnit(MemoryUnit* unit, MemoryOwner owner, int kind, size_t size,
                                           size_t alignment, uint8_t* reported, uint32_t number)
{
    unit->reportedAddress = reported;
    unit->sourceFile = owner.file;
    unit->sourceFunction = owner.function;
    unit->sourceLine = owner.line;
    unit->reportedSize = uint32_t(size);
    unit->allocationNumber = number;
    unit->allocationType = uint8_t(kind);
    unit->releaseKind = RELEASE_KINDS[kind];
    unit->alignmentShift = IsAligned(alignment) ? uint8_t(std::countr_zero(alignment)) : 0;
}

// ---------------------------------------------------------------------------
// The three operations. Heap calls and the fills run outside the tables:
// until a block is linked, or once it is unlinked, nothing else reaches it.
// A failure ends the program after the operation has ended; with canFail an
// allocation that finds no memory gives null instead.

[[gnu::noinline, gnu::cold]] void* AllocationFailed(TrackerError error, MemoryOwner owner, bool canFail)
{
    if (canFail)
        return nullptr;
    Fail(error, owner.file, owner.line, owner.function);
}

// Links a heap block, its guards written, to a new unit record.
[[gnu::noinline]] void* RegisterBlock(MemoryOwner owner, int kind, size_t size, size_t alignment, uint8_t* block,
                                      bool canFail)
{
    uint8_t* reported = block + BlockOffset(alignment);
    ThreadRecord* record = Enter();
    MemoryUnit* unit = record ? TakeUnit(record) : nullptr;
    if (!unit) [[unlikely]] {
        if (record)
            Leave(record);
        std::free(block);
        return AllocationFailed(TRACKER_NO_UNIT_RAM, owner, canFail);
    }
    SetUnit(unit, owner, kind, size, alignment, reported, NextAllocationNumber(record));
    WriteLink(reported, unit);
    if (NearPageStart(reported)) [[unlikely]]
        AddPageStart(unit);
    if (IsAligned(alignment)) [[unlikely]]
        CountExtra(record, int64_t(ExtraBytes(alignment)));
    if (AddToTotals(record, int64_t(size), 1, int64_t(size))) [[unlikely]]
        CompareWithPeaks(record);
    Leave(record);
    return reported;
}

[[gnu::always_inline]] inline void* Allocate(MemoryOwner owner, int kind, size_t size, size_t alignment,
                                             bool canFail)
{
    uint8_t* block = SizeFits(size, alignment) ? HeapBlock(size, alignment) : nullptr;
    if (!block) [[unlikely]]
        return AllocationFailed(TRACKER_ALLOCATION_FAILED, owner, canFail);
    uint8_t* reported = block + BlockOffset(alignment);
    if (Wiping()) [[unlikely]]
        FillPattern(reported, size, MEMORY_FRESH_PATTERN);
    WriteGuards(reported, size);
    return RegisterBlock(owner, kind, size, alignment, block, canFail);
}

[[gnu::noinline]] void* AllocateGenerally(MemoryOwner owner, int kind, size_t size, size_t alignment,
                                        bool canFail)
{
    return Allocate(owner, kind, size, alignment, canFail);
}

void* Reallocate(const MemoryOwner& owner, int kind, size_t size, void* oldPointer)
{
    ThreadRecord* record = Enter();
    if (!record)
        Fail(TRACKER_NO_UNIT_RAM, owner.file, owner.line, owner.function);
    MemoryUnit* unit = FindUnit(oldPointer);
    if (!unit) {
        Leave(record);
        Fail(TRACKER_REALLOCATE_UNKNOWN, owner.file, owner.line, owner.function);
    }
    CheckGuards(unit->reportedAddress, unit->reportedSize);

    const size_t alignment = AlignmentOf(unit);
    const uint32_t oldReported = unit->reportedSize;
    uint8_t* oldBlock = HeapBlockOf(unit);
    uint8_t* block = nullptr;
    if (SizeFits(size, alignment)) {
        if (!IsAligned(alignment)) {
            block = static_cast<uint8_t*>(std::realloc(oldBlock, size + HEADER_BYTES + MEMORY_GUARD_BYTES));
        } else {
            // realloc does not keep a larger alignment: move the block by hand.
            block = HeapBlock(size, alignment);
            if (block) {
                std::memcpy(block, oldBlock, BlockOffset(alignment) + std::min<size_t>(size, oldReported));
                std::free(oldBlock);
            }
        }
    }
    if (!block) {
        Leave(record);
        Fail(TRACKER_REALLOCATION_FAILED, owner.file, owner.line, owner.function);
    }

    const bool moved = block != oldBlock;
    if (moved && NearPageStart(unit->reportedAddress))
        RemovePageStart(unit);
    SetUnit(unit, owner, kind, size, alignment, block + BlockOffset(alignment), NextAllocationNumber(record));
    if (moved && NearPageStart(unit->reportedAddress))
        AddPageStart(unit);
    const int64_t change = int64_t(size) - int64_t(oldReported);
    if (AddToTotals(record, change, 0, std::max<int64_t>(change, 0)) ||
        Load(record->reportedInUse) < record->lower[0])
        CompareWithPeaks(record);
    if (size > oldReported && Wiping())
        FillPattern(unit->reportedAddress + oldReported, size - oldReported, MEMORY_FRESH_PATTERN);
    WriteGuards(unit->reportedAddress, unit->reportedSize);
    WriteLink(unit->reportedAddress, unit);
    uint8_t* reported = unit->reportedAddress;
    Leave(record);
    return reported;
}

[[gnu::always_inline]] inline void Release(MemoryOwner owner, int kind, void* pointer)
{
    ThreadRecord* record = Enter();
    MemoryUnit* unit = record ? FindUnit(pointer) : nullptr;
    if (!unit) [[unlikely]] {
        if (record)
            Leave(record);
        Fail(TRACKER_RELEASE_UNKNOWN, owner.file, owner.line, owner.function);
    }
    if (unit->releaseKind != kind) [[unlikely]] {
        Leave(record);
        Fail(TRACKER_MISMATCH, owner.file, owner.line, owner.function);
    }
    // The block's addresses come from the pointer, not from the record just
    // compared with it: the release need not wait for the record's load.
    auto* reported = static_cast<uint8_t*>(pointer);
    const uint32_t reportedSize = unit->reportedSize;
    const size_t alignment = AlignmentOf(unit);
    uint8_t* block = reported - BlockOffset(alignment);
    if (NearPageStart(reported)) [[unlikely]]
        RemovePageStart(unit);
    if (alignment) [[unlikely]]
        CountExtra(record, -int64_t(ExtraBytes(alignment)));
    if (SubtractFromTotals(record, reportedSize)) [[unlikely]]
        CompareWithPeaks(record);
    PutUnit(record, unit);
    Leave(record);

    CheckGuards(reported, reportedSize);
    if (Wiping()) [[unlikely]] {
        ReclaimCallerBytes(reported, reportedSize);
        FillPattern(reported, reportedSize, MEMORY_RELEASED_PATTERN);
    }
    std::free(block);
}

// ---------------------------------------------------------------------------
// Report

void FormatCount(char* out, size_t size, uint64_t value)
{
    char digits[32];
    const int length = std::snprintf(digits, sizeof(digits), "%" PRIu64, value);
    size_t pos = 0;
    for (int i = 0; i < length && pos + 1 < size; ++i) {
        if (i > 0 && (length - i) % 3 == 0 && pos + 2 < size)
            out[pos++] = ',';
        out[pos++] = digits[i];
    }
    out[pos] = 0;
}

void FormatSize(char* out, size_t size, uint64_t bytes)
{
    char count[32];
    FormatCount(count, sizeof(count), bytes);
    if (bytes < 1025)
        std::snprintf(out, size, "%10s bytes     ", count);
    else if (bytes < 1048577)
        std::snprintf(out, size, "%10s (%7.2fK)", count, double(bytes) / 1024.0);
    else
        std::snprintf(out, size, "%10s (%7.2fM)", count, double(bytes) / 1048576.0);
}

constexpr int REPORT_WIDTH = 130;

void WriteFramed(FILE* file, const char* title)
{
    char rule[REPORT_WIDTH + 1];
    std::memset(rule, '-', REPORT_WIDTH);
    rule[REPORT_WIDTH] = 0;
    const int length = int(std::strlen(title));
    const int left = length < REPORT_WIDTH ? (REPORT_WIDTH - length) / 2 : 0;
    const int right = length < REPORT_WIDTH ? REPORT_WIDTH - length - left : 0;
    std::fprintf(file, " %s \r\n|%*s%s%*s|\r\n %s \r\n", rule, left, "", title, right, "", rule);
}

void WriteSizeLine(FILE* file, const char* label, uint64_t bytes)
{
    char text[64];
    FormatSize(text, sizeof(text), bytes);
    std::fprintf(file, "%s%s\r\n", label, text);
}

void WriteCountLine(FILE* file, const char* label, uint64_t value)
{
    char text[32];
    FormatCount(text, sizeof(text), value);
    std::fprintf(file, "%s%10s\r\n", label, text);
}

// Called during a walk.
void WriteReport(FILE* file, const MemoryStats& stats)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char title[64];
    std::snprintf(title, sizeof(title), "Memory report for: %02d/%02d/%04d %02d:%02d:%02d",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);
    WriteFramed(file, title);
    std::fprintf(file, "\r\n");

    WriteFramed(file, "T O T A L S");
    WriteCountLine(file, "              Allocation unit count: ", stats.liveCount);
    WriteSizeLine(file, "            Reported to application: ", stats.reportedInUse);
    WriteSizeLine(file, "         Actual total memory in use: ", stats.actualInUse);
    WriteSizeLine(file, "           Memory tracking overhead: ", stats.actualInUse - stats.reportedInUse);
    std::fprintf(file, "\r\n");

    WriteFramed(file, "P E A K S");
    WriteCountLine(file, "              Allocation unit count: ", stats.peakCount);
    WriteSizeLine(file, "            Reported to application: ", stats.peakReported);
    WriteSizeLine(file, "                             Actual: ", stats.peakActual);
    WriteSizeLine(file, "           Memory tracking overhead: ", stats.peakActual - stats.peakReported);
    std::fprintf(file, "\r\n");

    WriteFramed(file, "A C C U M U L A T E D");
    WriteCountLine(file, "              Allocation unit count: ", stats.accumulatedCount);
    WriteSizeLine(file, "            Reported to application: ", stats.accumulatedReported);
    WriteSizeLine(file, "                             Actual: ", stats.accumulatedActual);
    std::fprintf(file, "\r\n");

    uint64_t untouched = 0;
    ForEachLiveUnit([&](const MemoryUnit* unit) { untouched += UntouchedBytes(unit); });
    WriteFramed(file, "U N U S E D");
    char text[64];
    FormatSize(text, sizeof(text), untouched);
    std::fprintf(file, "    Memory allocated but not in use: %s\r\n\r\n", text);

    std::fprintf(file, "Alloc.   Addr       Size       Addr       Size                        BreakOn BreakOn\r\n");
    std::fprintf(file, "Number Reported   Reported    Actual     Actual     Unused    Method  Dealloc Realloc Allocated by\r\n");
    std::fprintf(file, "------ ---------- ---------- ---------- ---------- ---------- -------- ------- ------- "
                       "---------------------------------------------------\r\n");
    ForEachLiveUnit([&](const MemoryUnit* unit) {
        char owner[2 * NAME_SIZE + 32];
        FormatOwner(owner, sizeof(owner), unit->sourceFile, unit->sourceLine, unit->sourceFunction);
        // Addresses are printed in full: "%08" pads small values and never
        // cuts a 64-bit address.
        std::fprintf(file,
                     "%06u 0x%08" PRIXPTR " 0x%08X 0x%08" PRIXPTR " 0x%08X 0x%08X %-8s    %c       %c    %s\r\n",
                     unit->allocationNumber, reinterpret_cast<uintptr_t>(unit->reportedAddress),
                     unit->reportedSize, reinterpret_cast<uintptr_t>(ActualAddressOf(unit)), ActualSizeOf(unit),
                     unsigned(UntouchedBytes(unit)), GetMemoryAllocationTypeName(unit->allocationType),
                     unit->breakOnRelease ? 'Y' : 'N', unit->breakOnReallocation ? 'Y' : 'N', owner);
    });
}

}  // namespace

const char* GetMemoryAllocationTypeName(int kind)
{
    if (kind < 0 || kind > MEMORY_FREE)
        kind = MEMORY_UNKNOWN;
    return ALLOCATION_TYPE_NAMES[kind];
}

void SetMemoryOwner(const char* file, int line, const char* function)
{
    t_owner = MemoryOwner{file, line, function};
    t_ownerSet = true;
}

void SetMemoryWipe(bool on)
{
    pthread_once(&g_setUpOnce, SetUp);
    // Not while a walk holds the fast paths closed.
    MutexLock lock(g_walkLock);
    g_hot.wipe.store(on, std::memory_order_relaxed);
    g_hot.enterSlowly.store(!g_plainMarks.load(std::memory_order_relaxed) || on, std::memory_order_relaxed);
}

bool GetMemoryWipe()
{
    return Wiping();
}

void* TrackedAllocate(const char* file, int line, const char* function, int kind, size_t size)
{
    if (kind < MEMORY_UNKNOWN || kind > MEMORY_FREE)
        kind = MEMORY_UNKNOWN;
    ResetOwner();
    void* pointer = Allocate(MemoryOwner{file, line, function}, kind, size, 0, false);
    if (kind == MEMORY_CALLOC)
        std::memset(pointer, 0, size);
    return pointer;
}

void* TrackedReallocate(const char* file, int line, const char* function, int kind, size_t size,
                        void* oldPointer)
{
    if (!oldPointer)
        return TrackedAllocate(file, line, function, kind, size);
    if (kind < MEMORY_UNKNOWN || kind > MEMORY_FREE)
        kind = MEMORY_UNKNOWN;
    ResetOwner();
    return Reallocate(MemoryOwner{file, line, function}, kind, size, oldPointer);
}

void TrackedRelease(const char* file, int line, const char* function, int kind, void* pointer)
{
    ResetOwner();
    Release(MemoryOwner{file, line, function}, kind, pointer);
}

namespace {

// The operators' general ways.
[[gnu::noinline]] void* OperatorNewSlowly(int kind, size_t size, size_t alignment, bool canFail) noexcept
{
    return AllocateGenerally(TakeOwner(), kind, size, alignment, canFail);
}

[[gnu::noinline]] void OperatorDeleteSlowly(int kind, void* pointer) noexcept
{
    const MemoryOwner owner = TakeOwner();
    if (pointer)
        Release(owner, kind, pointer);
}

// The operators' fast paths serve a plain block of a thread with a record,
// no owner set, no wiping and no walk (both seen in one flag) and nothing
// the tables must do out of the ordinary (a refill, a page-start block, a
// comparison of totals made before the block is released); they take the
// general way as soon as any of that is seen, before they have changed
// anything.

// A block the fast path has taken from the heap, its guards written, when
// it finds it cannot go on (wiping is among the reasons: it fills here).
[[gnu::noinline]] void* RegisterFreshBlock(int kind, size_t size, uint8_t* block, bool canFail) noexcept
{
    if (Wiping())
        FillPattern(block + HEADER_BYTES, size, MEMORY_FRESH_PATTERN);
    return RegisterBlock(MemoryOwner{}, kind, size, 0, block, canFail);
}

[[gnu::noinline]] void* ReturnAfterComparing(ThreadRecord* record, void* pointer) noexcept
{
    CompareWithPeaks(record);
    return pointer;
}

[[gnu::noinline]] void FreeAfterComparing(ThreadRecord* record, void* block) noexcept
{
    CompareWithPeaks(record);
    std::free(block);
}

}  // namespace

void* TrackedOperatorNew(int kind, size_t size, size_t alignment, bool canFail) noexcept
{
    if (size == 0)
        size = 1;
    if (t_ownerSet || !t_record || IsAligned(alignment) || !SizeFits(size, 0)) [[unlikely]]
        return OperatorNewSlowly(kind, size, alignment, canFail);
    auto* block = static_cast<uint8_t*>(std::malloc(size + HEADER_BYTES + MEMORY_GUARD_BYTES));
    if (!block) [[unlikely]]
        return AllocationFailed(TRACKER_ALLOCATION_FAILED, MemoryOwner{}, canFail);
    uint8_t* reported = block + HEADER_BYTES;
    WriteGuards(reported, size);

    ThreadRecord* record = t_record;
    record->busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_hot.enterSlowly.load(std::memory_order_relaxed) || !record->units.head ||
        record->nextNumber == record->endNumber || NearPageStart(reported)) [[unlikely]] {
        record->busy.store(0, std::memory_order_release);
        return RegisterFreshBlock(kind, size, block, canFail);
    }
    MemoryUnit* unit = TakeUnit(record);
    SetUnit(unit, MemoryOwner{}, kind, size, 0, reported, NextAllocationNumber(record));
    WriteLink(reported, unit);
    const bool compare = AddToTotals(record, int64_t(size), 1, int64_t(size));
    record->busy.store(0, std::memory_order_release);
    if (compare) [[unlikely]]
        return ReturnAfterComparing(record, reported);
    return reported;
}

void TrackedOperatorDelete(int kind, void* pointer) noexcept
{
    ThreadRecord* record = t_record;
    if (t_ownerSet || !record || !pointer) [[unlikely]]
        return OperatorDeleteSlowly(kind, pointer);
    record->busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    MemoryUnit* unit = nullptr;
    if (!g_hot.enterSlowly.load(std::memory_order_relaxed) && address % 16 == 0 && address >= PAGE_BYTES &&
        !NearPageStart(pointer)) [[likely]] {
        uint64_t link;
        std::memcpy(&link, static_cast<const uint8_t*>(pointer) - HEADER_BYTES, sizeof(link));
        unit = UnitByNumber(link - 1);
    }
    if (!unit || unit->reportedAddress != pointer || unit->releaseKind != kind || unit->alignmentShift ||
        record->units.count == UNITS_PER_BLOCK) [[unlikely]] {
        record->busy.store(0, std::memory_order_release);
        return OperatorDeleteSlowly(kind, pointer);
    }
    const bool compare = SubtractFromTotals(record, unit->reportedSize);
    PushUnit(record, unit);  // the chain's room was seen above
    record->busy.store(0, std::memory_order_release);
    uint8_t* block = static_cast<uint8_t*>(pointer) - HEADER_BYTES;
    if (compare) [[unlikely]]
        return FreeAfterComparing(record, block);
    std::free(block);
}

MemoryStats GetMemoryStats()
{
    MutexLock lock(g_peakLock);
    const Sums sums = AddUpRecords();
    int64_t peaks[3];
    for (int k = 0; k < 3; ++k) {
        peaks[k] = std::max(g_peaks[k], sums.inUse[k]);
        for (ThreadRecord* r = g_records.load(std::memory_order_acquire); r; r = r->nextRecord)
            peaks[k] = std::max(peaks[k], RecordPeak(r, k));
        g_peaks[k] = peaks[k];
    }
    // Threads that run meanwhile may make a sum pass below zero for a moment.
    auto count = [](int64_t value) { return uint64_t(std::max<int64_t>(value, 0)); };
    return MemoryStats{count(sums.inUse[0]),       count(sums.inUse[1]),       count(peaks[0]),
                       count(peaks[1]),            count(sums.accumulated[0]), count(sums.accumulated[1]),
                       count(sums.accumulated[2]), count(sums.inUse[2]),       count(peaks[2])};
}

uint64_t GetThreadAllocationCount()
{
    const ThreadRecord* record = t_record;
    return record ? static_cast<uint64_t>(std::max<int64_t>(Load(record->accumulatedCount), 0)) : 0;
}

uint64_t GetActualMemoryInUse()
{
    return GetMemoryStats().actualInUse;
}

bool IsTrackedAddress(const void* pointer)
{
    ThreadRecord* record = Enter();
    if (!record)
        return false;
    const bool tracked = FindUnit(pointer) != nullptr;
    Leave(record);
    return tracked;
}

bool ValidateAddress(const void* pointer)
{
    ThreadRecord* record = Enter();
    if (!record)
        return true;
    const MemoryUnit* unit = FindUnit(pointer);
    const bool valid = !unit || GuardsIntact(unit);
    Leave(record);
    return valid;
}

bool ValidateAllUnits()
{
    Walk walk;
    bool intact = true;
    uint64_t count = 0;
    ForEachLiveUnit([&](const MemoryUnit* unit) {
        ++count;
        if (!GuardsIntact(unit)) {
            DiagnosticLog("Damaged guard words of unit %u", unit->allocationNumber);
            intact = false;
        }
    });
    const int64_t liveCount = AddUpRecords().inUse[2];
    if (int64_t(count) != liveCount) {
        DiagnosticLog("Unit count %" PRIu64 " differs from the live count %" PRId64, count, liveCount);
        return false;
    }
    return intact;
}

uint64_t CountUntouchedBytes()
{
    Walk walk;
    uint64_t count = 0;
    ForEachLiveUnit([&](const MemoryUnit* unit) { count += UntouchedBytes(unit); });
    return count;
}

bool WriteMemoryReport(const char* fileName, bool overwrite)
{
    if (!fileName || !*fileName)
        return false;
    FILE* file = std::fopen(fileName, overwrite ? "w+b" : "ab");
    if (!file)
        return false;
    {
        Walk walk;
        WriteReport(file, GetMemoryStats());
    }
    std::fclose(file);
    return true;
}

void DeleteMemoryErrorLog()
{
    if (!g_memoryErrorLogDeleted.exchange(true))
        std::remove("memoryErrors.log");
}

}  // namespace Vask
