#include "Core/MemoryTracker.h"

#include "Base/Log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace Vask {

namespace {

constexpr int HASH_SIZE = 4096;
constexpr uintptr_t HASH_MASK = HASH_SIZE - 1;
constexpr int UNITS_PER_BLOCK = 256;
constexpr int NAME_SIZE = 40;
constexpr size_t GUARD_WORDS = MEMORY_GUARD_BYTES / 4;
// Actual sizes are kept in the units' 32-bit fields.
constexpr uint64_t MAX_ACTUAL_SIZE = UINT32_MAX;

// Description of one live block.
struct MemoryUnit {
    uint32_t actualSize;
    uint32_t reportedSize;
    uint8_t* actualAddress;
    uint8_t* reportedAddress;
    char sourceFile[NAME_SIZE];
    char sourceFunction[NAME_SIZE];
    int32_t sourceLine;
    int32_t allocationType;
    bool breakOnRelease;
    bool breakOnReallocation;
    uint32_t allocationNumber;
    MemoryUnit* next;
    MemoryUnit* previous;
};

const char* const ALLOCATION_TYPE_NAMES[] = {
    "Unknown", "new", "new[]", "malloc", "calloc", "realloc", "delete", "delete[]", "free",
};

// Failures found while the lock is held; reported after it is dropped, so
// that the static destructors run by FatalError can still release memory.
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

// All state is constant initialised and has no destructor.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
MemoryUnit* g_hashTable[HASH_SIZE];
MemoryUnit* g_freeList;
MemoryUnit** g_reservoir;
uint32_t g_reservoirCount;
uint32_t g_allocationCounter;
MemoryStats g_stats;
std::atomic<bool> g_memoryErrorLogDeleted{false};

// The owner of the next operation belongs to the thread that sets it.
struct MemoryOwner {
    const char* file;
    int line;
    const char* function;
};
thread_local MemoryOwner t_owner;

void ResetOwner() { t_owner = MemoryOwner{}; }

class TrackerLock {
public:
    TrackerLock() { pthread_mutex_lock(&g_lock); }
    ~TrackerLock() { pthread_mutex_unlock(&g_lock); }
    TrackerLock(const TrackerLock&) = delete;
    TrackerLock& operator=(const TrackerLock&) = delete;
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

[[noreturn]] void Fail(TrackerError error, const char* file, int line, const char* function)
{
    ResetOwner();
    char owner[2 * NAME_SIZE + 32];
    FormatOwner(owner, sizeof(owner), file, line, function);
    if (error == TRACKER_MISMATCH)
        FatalError("Deallocation mismatch -> %s", owner);
    FatalError("%s -> %s", TRACKER_ERROR_TEXTS[error], owner);
}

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

uint64_t UntouchedBytes(const MemoryUnit* unit)
{
    uint64_t count = 0;
    const uint32_t words = unit->reportedSize / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, unit->reportedAddress + i * 4, 4);
        if (word == MEMORY_FRESH_PATTERN)
            count += 4;
    }
    return count;
}

MemoryUnit*& Bucket(const void* address)
{
    return g_hashTable[(reinterpret_cast<uintptr_t>(address) >> 4) & HASH_MASK];
}

MemoryUnit* FindUnit(const void* address)
{
    for (MemoryUnit* unit = Bucket(address); unit; unit = unit->next) {
        if (unit->reportedAddress == address)
            return unit;
    }
    return nullptr;
}

void LinkUnit(MemoryUnit* unit)
{
    MemoryUnit*& head = Bucket(unit->reportedAddress);
    unit->previous = nullptr;
    unit->next = head;
    if (head)
        head->previous = unit;
    head = unit;
}

void UnlinkUnit(MemoryUnit* unit)
{
    if (unit->previous)
        unit->previous->next = unit->next;
    else
        Bucket(unit->reportedAddress) = unit->next;
    if (unit->next)
        unit->next->previous = unit->previous;
    unit->next = unit->previous = nullptr;
}

// Takes a block of unit records from the heap; it is kept for the whole run.
bool RefillFreeList()
{
    auto* block = static_cast<MemoryUnit*>(std::calloc(UNITS_PER_BLOCK, sizeof(MemoryUnit)));
    if (!block)
        return false;
    auto* reservoir = static_cast<MemoryUnit**>(
        std::realloc(g_reservoir, (g_reservoirCount + 1) * sizeof(MemoryUnit*)));
    if (!reservoir) {
        std::free(block);
        return false;
    }
    g_reservoir = reservoir;
    g_reservoir[g_reservoirCount++] = block;
    for (int i = 0; i < UNITS_PER_BLOCK - 1; ++i)
        block[i].next = &block[i + 1];
    block[UNITS_PER_BLOCK - 1].next = g_freeList;
    g_freeList = block;
    return true;
}

// A spare record keeps only its free-list link; every field is set again
// when the record is taken.
void PushFreeUnit(MemoryUnit* unit)
{
    unit->reportedAddress = nullptr;
    unit->actualAddress = nullptr;
    unit->previous = nullptr;
    unit->next = g_freeList;
    g_freeList = unit;
}

// Offset of the caller's bytes from the start of the heap block: the guard
// size, or the alignment when the caller asks for a larger one.
size_t BlockOffset(size_t alignment)
{
    return alignment > MEMORY_GUARD_BYTES ? alignment : MEMORY_GUARD_BYTES;
}

bool SizeFits(size_t size, size_t offset)
{
    return uint64_t(size) <= MAX_ACTUAL_SIZE - offset - MEMORY_GUARD_BYTES;
}

uint8_t* HeapBlock(size_t bytes, size_t offset)
{
    if (offset == MEMORY_GUARD_BYTES)
        return static_cast<uint8_t*>(std::malloc(bytes));
    void* block = nullptr;
    if (posix_memalign(&block, offset, bytes) != 0)
        return nullptr;
    return static_cast<uint8_t*>(block);
}

void AddToTotals(uint32_t reported, uint32_t actual)
{
    g_stats.reportedInUse += reported;
    g_stats.actualInUse += actual;
    if (g_stats.reportedInUse > g_stats.peakReported)
        g_stats.peakReported = g_stats.reportedInUse;
    if (g_stats.actualInUse > g_stats.peakActual)
        g_stats.peakActual = g_stats.actualInUse;
}

void StoreOwner(MemoryUnit* unit, const char* file, int line, const char* function)
{
    CopyName(unit->sourceFile, file, true);
    CopyName(unit->sourceFunction, function, false);
    unit->sourceLine = line;
}

// The three operations. Heap calls and fills of the caller's bytes run
// outside the lock: until a block is linked, or once it is unlinked, no other
// thread can reach it. Failures come back through error; ending the program
// is left to the callers, after the lock is dropped.
void* Allocate(const char* file, int line, const char* function, int kind, size_t size,
               size_t alignment, TrackerError& error)
{
    const size_t offset = BlockOffset(alignment);
    uint8_t* block = SizeFits(size, offset) ? HeapBlock(size + offset + MEMORY_GUARD_BYTES, offset)
                                            : nullptr;
    uint8_t* reported = nullptr;
    if (block) {
        reported = block + offset;
        FillPattern(reported, size, MEMORY_FRESH_PATTERN);
        WriteGuards(reported, size);
        if (kind == MEMORY_CALLOC)
            std::memset(reported, 0, size);
    }
    {
        TrackerLock lock;
        ++g_allocationCounter;
        if (!block) {
            error = TRACKER_ALLOCATION_FAILED;
            return nullptr;
        }
        if (!g_freeList && !RefillFreeList()) {
            error = TRACKER_NO_UNIT_RAM;
        } else {
            MemoryUnit* unit = g_freeList;
            g_freeList = unit->next;
            unit->reportedSize = uint32_t(size);
            unit->actualSize = uint32_t(size + offset + MEMORY_GUARD_BYTES);
            unit->actualAddress = block;
            unit->reportedAddress = reported;
            unit->allocationType = kind;
            unit->breakOnRelease = false;
            unit->breakOnReallocation = false;
            unit->allocationNumber = g_allocationCounter;
            StoreOwner(unit, file, line, function);
            LinkUnit(unit);

            AddToTotals(unit->reportedSize, unit->actualSize);
            ++g_stats.liveCount;
            if (g_stats.liveCount > g_stats.peakCount)
                g_stats.peakCount = g_stats.liveCount;
            g_stats.accumulatedReported += unit->reportedSize;
            g_stats.accumulatedActual += unit->actualSize;
            ++g_stats.accumulatedCount;
        }
    }
    if (error != TRACKER_OK) {
        std::free(block);
        return nullptr;
    }
    return reported;
}

void* ReallocateLocked(const char* file, int line, const char* function, int kind, size_t size,
                       void* oldPointer, TrackerError& error)
{
    ++g_allocationCounter;
    MemoryUnit* unit = FindUnit(oldPointer);
    if (!unit) {
        error = TRACKER_REALLOCATE_UNKNOWN;
        return nullptr;
    }
    CheckGuards(unit->reportedAddress, unit->reportedSize);

    const size_t offset = size_t(unit->reportedAddress - unit->actualAddress);
    const uint32_t oldReported = unit->reportedSize;
    uint8_t* block = nullptr;
    if (SizeFits(size, offset)) {
        const size_t bytes = size + offset + MEMORY_GUARD_BYTES;
        if (offset == MEMORY_GUARD_BYTES) {
            block = static_cast<uint8_t*>(std::realloc(unit->actualAddress, bytes));
        } else {
            // realloc does not keep a larger alignment: move the block by hand.
            block = HeapBlock(bytes, offset);
            if (block) {
                std::memcpy(block, unit->actualAddress, offset + (size < oldReported ? size : oldReported));
                std::free(unit->actualAddress);
            }
        }
    }
    if (!block) {
        error = TRACKER_REALLOCATION_FAILED;
        return nullptr;
    }

    g_stats.reportedInUse -= unit->reportedSize;
    g_stats.actualInUse -= unit->actualSize;
    const bool moved = block + offset != unit->reportedAddress;
    if (moved)
        UnlinkUnit(unit);
    unit->reportedSize = uint32_t(size);
    unit->actualSize = uint32_t(size + offset + MEMORY_GUARD_BYTES);
    unit->actualAddress = block;
    unit->reportedAddress = block + offset;
    unit->allocationType = kind;
    unit->allocationNumber = g_allocationCounter;
    StoreOwner(unit, file, line, function);
    if (moved)
        LinkUnit(unit);

    AddToTotals(unit->reportedSize, unit->actualSize);
    if (size > oldReported) {
        g_stats.accumulatedReported += size - oldReported;
        g_stats.accumulatedActual += size - oldReported;
        FillPattern(unit->reportedAddress + oldReported, size - oldReported, MEMORY_FRESH_PATTERN);
    }
    WriteGuards(unit->reportedAddress, unit->reportedSize);
    return unit->reportedAddress;
}

bool KindsMatch(int releaseKind, int unitKind)
{
    switch (releaseKind) {
    case MEMORY_DELETE:
        return unitKind == MEMORY_NEW;
    case MEMORY_DELETE_ARRAY:
        return unitKind == MEMORY_NEW_ARRAY;
    case MEMORY_FREE:
        return unitKind == MEMORY_MALLOC || unitKind == MEMORY_CALLOC || unitKind == MEMORY_REALLOC;
    default:
        return false;
    }
}

void Release(int kind, void* pointer, TrackerError& error)
{
    uint8_t* actual;
    uint8_t* reported;
    uint32_t reportedSize;
    {
        TrackerLock lock;
        MemoryUnit* unit = FindUnit(pointer);
        if (!unit) {
            error = TRACKER_RELEASE_UNKNOWN;
            return;
        }
        if (!KindsMatch(kind, unit->allocationType)) {
            error = TRACKER_MISMATCH;
            return;
        }
        actual = unit->actualAddress;
        reported = unit->reportedAddress;
        reportedSize = unit->reportedSize;
        UnlinkUnit(unit);
        g_stats.reportedInUse -= unit->reportedSize;
        g_stats.actualInUse -= unit->actualSize;
        --g_stats.liveCount;
        PushFreeUnit(unit);
    }
    CheckGuards(reported, reportedSize);
    FillPattern(reported, reportedSize, MEMORY_RELEASED_PATTERN);
    std::free(actual);
}

// Report helpers.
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

void WriteReportLocked(FILE* file)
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
    WriteCountLine(file, "              Allocation unit count: ", g_stats.liveCount);
    WriteSizeLine(file, "            Reported to application: ", g_stats.reportedInUse);
    WriteSizeLine(file, "         Actual total memory in use: ", g_stats.actualInUse);
    WriteSizeLine(file, "           Memory tracking overhead: ", g_stats.actualInUse - g_stats.reportedInUse);
    std::fprintf(file, "\r\n");

    WriteFramed(file, "P E A K S");
    WriteCountLine(file, "              Allocation unit count: ", g_stats.peakCount);
    WriteSizeLine(file, "            Reported to application: ", g_stats.peakReported);
    WriteSizeLine(file, "                             Actual: ", g_stats.peakActual);
    WriteSizeLine(file, "           Memory tracking overhead: ", g_stats.peakActual - g_stats.peakReported);
    std::fprintf(file, "\r\n");

    WriteFramed(file, "A C C U M U L A T E D");
    WriteCountLine(file, "              Allocation unit count: ", g_stats.accumulatedCount);
    WriteSizeLine(file, "            Reported to application: ", g_stats.accumulatedReported);
    WriteSizeLine(file, "                             Actual: ", g_stats.accumulatedActual);
    std::fprintf(file, "\r\n");

    uint64_t untouched = 0;
    for (MemoryUnit* head : g_hashTable) {
        for (MemoryUnit* unit = head; unit; unit = unit->next)
            untouched += UntouchedBytes(unit);
    }
    WriteFramed(file, "U N U S E D");
    char text[64];
    FormatSize(text, sizeof(text), untouched);
    std::fprintf(file, "    Memory allocated but not in use: %s\r\n\r\n", text);

    std::fprintf(file, "Alloc.   Addr       Size       Addr       Size                        BreakOn BreakOn\r\n");
    std::fprintf(file, "Number Reported   Reported    Actual     Actual     Unused    Method  Dealloc Realloc Allocated by\r\n");
    std::fprintf(file, "------ ---------- ---------- ---------- ---------- ---------- -------- ------- ------- "
                       "---------------------------------------------------\r\n");
    for (MemoryUnit* head : g_hashTable) {
        for (MemoryUnit* unit = head; unit; unit = unit->next) {
            char owner[2 * NAME_SIZE + 32];
            std::snprintf(owner, sizeof(owner), "%s(%05d)::%s", unit->sourceFile, unit->sourceLine,
                          unit->sourceFunction);
            // Addresses are printed in full: "%08" pads small values and
            // never cuts a 64-bit address.
            std::fprintf(file,
                         "%06u 0x%08" PRIXPTR " 0x%08X 0x%08" PRIXPTR " 0x%08X 0x%08X %-8s    %c       %c    %s\r\n",
                         unit->allocationNumber, reinterpret_cast<uintptr_t>(unit->reportedAddress),
                         unit->reportedSize, reinterpret_cast<uintptr_t>(unit->actualAddress),
                         unit->actualSize, unsigned(UntouchedBytes(unit)),
                         GetMemoryAllocationTypeName(unit->allocationType),
                         unit->breakOnRelease ? 'Y' : 'N', unit->breakOnReallocation ? 'Y' : 'N', owner);
        }
    }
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
}

void* TrackedAllocate(const char* file, int line, const char* function, int kind, size_t size)
{
    TrackerError error = TRACKER_OK;
    void* pointer = Allocate(file, line, function, kind, size, MEMORY_GUARD_BYTES, error);
    if (error != TRACKER_OK)
        Fail(error, file, line, function);
    ResetOwner();
    return pointer;
}

void* TrackedReallocate(const char* file, int line, const char* function, int kind, size_t size,
                        void* oldPointer)
{
    if (!oldPointer)
        return TrackedAllocate(file, line, function, kind, size);
    TrackerError error = TRACKER_OK;
    void* pointer;
    {
        TrackerLock lock;
        pointer = ReallocateLocked(file, line, function, kind, size, oldPointer, error);
    }
    if (error != TRACKER_OK)
        Fail(error, file, line, function);
    ResetOwner();
    return pointer;
}

void TrackedRelease(const char* file, int line, const char* function, int kind, void* pointer)
{
    TrackerError error = TRACKER_OK;
    Release(kind, pointer, error);
    if (error != TRACKER_OK)
        Fail(error, file, line, function);
    ResetOwner();
}

void* TrackedOperatorNew(int kind, size_t size, size_t alignment, bool canFail)
{
    const MemoryOwner owner = t_owner;
    if (size == 0)
        size = 1;
    TrackerError error = TRACKER_OK;
    void* pointer = Allocate(owner.file, owner.line, owner.function, kind, size, alignment, error);
    if (error != TRACKER_OK) {
        if (canFail && (error == TRACKER_ALLOCATION_FAILED || error == TRACKER_NO_UNIT_RAM)) {
            ResetOwner();
            return nullptr;
        }
        Fail(error, owner.file, owner.line, owner.function);
    }
    ResetOwner();
    return pointer;
}

void TrackedOperatorDelete(int kind, void* pointer)
{
    if (!pointer) {
        ResetOwner();
        return;
    }
    const MemoryOwner owner = t_owner;
    TrackedRelease(owner.file, owner.line, owner.function, kind, pointer);
}

MemoryStats GetMemoryStats()
{
    TrackerLock lock;
    return g_stats;
}

uint64_t GetActualMemoryInUse()
{
    TrackerLock lock;
    return g_stats.actualInUse;
}

bool IsTrackedAddress(const void* pointer)
{
    TrackerLock lock;
    return FindUnit(pointer) != nullptr;
}

bool ValidateAddress(const void* pointer)
{
    TrackerLock lock;
    const MemoryUnit* unit = FindUnit(pointer);
    return !unit || GuardsIntact(unit);
}

bool ValidateAllUnits()
{
    TrackerLock lock;
    bool intact = true;
    uint64_t count = 0;
    for (MemoryUnit* head : g_hashTable) {
        for (MemoryUnit* unit = head; unit; unit = unit->next) {
            ++count;
            if (!GuardsIntact(unit)) {
                DiagnosticLog("Damaged guard words of unit %u", unit->allocationNumber);
                intact = false;
            }
        }
    }
    if (count != g_stats.liveCount) {
        DiagnosticLog("Unit count %" PRIu64 " differs from the live count %" PRIu64, count, g_stats.liveCount);
        return false;
    }
    return intact;
}

uint64_t CountUntouchedBytes()
{
    TrackerLock lock;
    uint64_t count = 0;
    for (MemoryUnit* head : g_hashTable) {
        for (MemoryUnit* unit = head; unit; unit = unit->next)
            count += UntouchedBytes(unit);
    }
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
        TrackerLock lock;
        WriteReportLocked(file);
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
