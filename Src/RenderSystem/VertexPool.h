#pragma once
// Vertex memory in a few large device buffers handed out in ranges. A static
// pool (managed memory) gives long-lived ranges by best fit and merges freed
// neighbours; a dynamic pool (default memory) is a ring refilled every frame
// with no-overwrite appends and a discard when it wraps. DeviceVertexBuffer
// is a single buffer with a write position.
#include "Core/Containers.h"
#include "Base/Log.h"
#include "RenderSystem/DeviceResource.h"

#include <cstdint>
#include <cstring>

namespace Vask {

constexpr int32_t RESOURCE_TYPE_STATIC = 0;
constexpr int32_t RESOURCE_TYPE_DYNAMIC = 1;

class VertexPool;

// What the vertex and index pools do alike with their ranges and buffers.
namespace PoolRanges {

// A holder lets go of a range: the holders beyond the first drop by one, and
// the last holder returns the range to its pool.
template <class Range>
void Release(Range* range, int32_t& holders)
{
    if (holders > 0) {
        --holders;
        return;
    }
    if (range->m_pPool)
        range->m_pPool->Free(range);
    else
        delete range;
}

// A new static pool's free list: one range over the whole buffer.
template <class Range, class Pool>
void AddWholeRange(IntrusiveList<Range>& freeList, Pool* pool, int32_t size, int32_t Range::*length)
{
    auto* all = new Range();
    all->m_pPool = pool;
    all->m_iStart = 0;
    all->*length = size;
    freeList.PushBack(all);
}

template <class Range>
void DeleteAll(IntrusiveList<Range>& list)
{
    while (Range* range = list.Head())
        delete list.Remove(range);
}

// Moves a range of a static pool from the used list into the free list,
// which stays in address order, and merges it with the free neighbours it
// touches; length names the range's length member.
template <class Range>
void ReturnToFreeList(IntrusiveList<Range>& freeList, IntrusiveList<Range>& usedList, Range* range,
                      int32_t Range::*length)
{
    usedList.Remove(range);
    Range* next = freeList.Head();
    while (next && next->m_iStart <= range->m_iStart)
        next = next->m_pNext;
    if (next)
        freeList.InsertBefore(next, range);
    else
        freeList.PushBack(range);
    Range* previous = range->m_pPrev;
    if (previous && previous->m_iStart + previous->*length == range->m_iStart) {
        range->m_iStart = previous->m_iStart;
        range->*length += previous->*length;
        delete freeList.Remove(previous);
    }
    next = range->m_pNext;
    if (next && range->m_iStart + range->*length == next->m_iStart) {
        range->*length += next->*length;
        delete freeList.Remove(next);
    }
}

// Runs a device buffer creation, and once more after evicting managed
// resources when video memory ran out.
template <class CreateFn>
HRESULT CreateEvicting(IDirect3DDevice9* device, CreateFn create)
{
    HRESULT hr = create();
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        device->EvictManagedResources();
        hr = create();
    }
    return hr;
}

// Usage and memory of a pool's device buffer: dynamic pools live in default
// memory, static ones in managed memory.
inline DWORD BufferUsage(bool dynamic)
{
    return dynamic ? (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY) : D3DUSAGE_WRITEONLY;
}

inline D3DPOOL BufferPool(bool dynamic) { return dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED; }

// Makes a device buffer with CreateEvicting; on failure (no device included)
// logs "Failed to <action> buffer" with the code and size, leaves the buffer
// null and returns false.
template <class Buffer, class CreateFn>
bool CreateBuffer(IDirect3DDevice9* device, Buffer*& buffer, const char* action, int32_t size, CreateFn create)
{
    const HRESULT hr = device ? CreateEvicting(device, create) : D3DERR_INVALIDCALL;
    if (FAILED(hr) || !buffer) {
        buffer = nullptr;
        LogMessage("Failed to %s buffer, code(0x%X), size(%d)", action, static_cast<unsigned>(hr), size);
        return false;
    }
    return true;
}

// Copies the first bytes of one buffer into another; false when either does
// not lock.
template <class Buffer>
bool CopyStart(Buffer* source, Buffer* target, int32_t bytes)
{
    void* from = nullptr;
    void* to = nullptr;
    bool copied = false;
    if (SUCCEEDED(source->Lock(0, static_cast<UINT>(bytes), &from, D3DLOCK_READONLY))) {
        if (SUCCEEDED(target->Lock(0, static_cast<UINT>(bytes), &to, 0))) {
            std::memcpy(to, from, static_cast<size_t>(bytes));
            target->Unlock();
            copied = true;
        }
        source->Unlock();
    }
    return copied;
}

// Remakes a dynamic pool's buffer at a new size of bytes. The position bytes
// written since the last discard are still to be drawn this frame: they are
// carried into the new buffer when they fit, else the generation moves on so
// that their holders write them again.
template <class Buffer, class Remake>
bool RemakeKeeping(Buffer*& buffer, int32_t& position, bool discardPending, int32_t& generation, int32_t bytes,
                   Remake remake)
{
    Buffer* previous = nullptr;
    const int32_t written = position;
    if (buffer && !discardPending && written > 0) {
        previous = buffer;
        buffer = nullptr;
    }
    const bool created = remake();
    if (previous) {
        if (created && buffer && written <= bytes && CopyStart(previous, buffer, written))
            position = written;
        else
            ++generation;
        previous->Release();
    }
    return created;
}

}  // namespace PoolRanges

// One range of a vertex pool.
class VertexBuffer {
public:
    VertexBuffer* m_pNext = nullptr;
    VertexBuffer* m_pPrev = nullptr;

    VertexPool* GetVertexPool() const { return m_pPool; }
    // A holder lets go: the holders beyond the first drop by one, and the
    // last holder returns the range to its pool.
    void Release();

    VertexPool* m_pPool = nullptr;
    int32_t m_iBytes = 0;      // length of the range
    int32_t m_iStart = 0;      // first byte of the range
    int32_t m_iByteStart = 0;  // first byte of the first whole vertex
    int32_t m_iFirstVertex = 0;
    int32_t m_iCount = 0;  // whole vertices in the range (dynamic: of the next lock)
    int32_t m_iStride = 0;
    bool m_bLocked = false;
    int32_t m_iHolders = 0;
};

class VertexPool : public DeviceResource {
public:
    VertexPool(int32_t type, int32_t size);
    ~VertexPool() override;
    VertexPool(const VertexPool&) = delete;
    VertexPool& operator=(const VertexPool&) = delete;

    bool Create();
    VertexBuffer* Alloc(int32_t stride, int32_t count);
    void Free(VertexBuffer* range);
    void* Lock(VertexBuffer* range);
    void Unlock(VertexBuffer* range);
    // Dynamic pools only. Data written since the last discard is carried into
    // the new buffer when it fits; otherwise the generation moves on so that
    // its holders write it again.
    bool Resize(int32_t size);

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    uint32_t GetType() override { return RESOURCE_VERTEX_POOL; }

    // Start of a frame: the next lock discards and the generation moves on.
    void BeginFrame()
    {
        ++m_iGeneration;
        m_bDiscardPending = true;
    }

    int32_t GetPoolType() const { return m_rType; }
    bool IsStatic() const { return m_rType == RESOURCE_TYPE_STATIC; }
    int32_t GetSize() const { return m_iSize; }
    IDirect3DVertexBuffer9* GetBuffer() const { return m_pBuffer; }
    int32_t GetGeneration() const { return m_iGeneration; }
    bool IsDiscardPending() const { return m_bDiscardPending; }
    int32_t GetRingPosition() const { return m_iRingPosition; }
    VertexBuffer* GetFirstFree() const { return m_freeList.Head(); }
    VertexBuffer* GetFirstUsed() const { return m_usedList.Head(); }

private:
    bool CreateBuffer(IDirect3DDevice9* device);
    void ReleaseBuffer();

    int32_t m_rType;
    int32_t m_iSize;
    IDirect3DVertexBuffer9* m_pBuffer = nullptr;
    IntrusiveList<VertexBuffer> m_freeList;
    IntrusiveList<VertexBuffer> m_usedList;
    int32_t m_iRingPosition = 0;
    bool m_bDiscardPending = true;
    int32_t m_iGeneration = 0;
};

// A single vertex buffer with a write position (the user interface's 2-D
// drawing).
class DeviceVertexBuffer : public DeviceResource {
public:
    DeviceVertexBuffer() = default;
    ~DeviceVertexBuffer() override;
    DeviceVertexBuffer(const DeviceVertexBuffer&) = delete;
    DeviceVertexBuffer& operator=(const DeviceVertexBuffer&) = delete;

    bool Create(int32_t size, bool isStatic);
    void SetPool(D3DPOOL pool) { m_pool = pool; }
    // Room for byteCount bytes after what was written; offset receives where
    // the data goes. A byte count of 0 locks the whole buffer.
    void* Lock(int32_t byteCount, int32_t* offset);
    void Unlock();

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    uint32_t GetType() override { return RESOURCE_VERTEX_BUFFER; }

    IDirect3DVertexBuffer9* GetBuffer() const { return m_pBuffer; }
    int32_t GetWriteOffset() const { return m_iWriteOffset; }

private:
    IDirect3DVertexBuffer9* m_pBuffer = nullptr;
    int32_t m_iSize = 0;
    int32_t m_iWriteOffset = 0;
    bool m_bStatic = false;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    bool m_bLocked = false;
};

}  // namespace Vask
