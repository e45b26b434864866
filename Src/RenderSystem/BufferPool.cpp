/*
 * Creates, rebuilds and resizes the device buffer behind a pool and takes back the ranges cut from
 * it. Create, OnResetDevice and Resize meet in CreateBuffer, which rewinds the write position and
 * asks the derived pool for a buffer of m_iSize units. A static pool starts as one free range that
 * Free later pieces together again, while a dynamic pool keeps no lists and tracks a write
 * position and a generation instead. Ranges hold offsets, so replacing the buffer leaves both
 * lists as they were.
 */
#include "RenderSystem/BufferPool.h"

#include "Base/Log.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

namespace Vask {

namespace {

// Unlinks the head before deleting it, so the next call to Head() does not read a freed range.
template <class Range>
void DeleteAll(IntrusiveList<Range>& list)
{
    while (Range* range = list.Head())
        delete list.Remove(range);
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

}  // namespace

// Ranges still in use are deleted along with the free ones, so a holder must not touch its range
// once the pool is gone.
template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
BufferPool<Range, Buffer, Length, UnitBytes>::~BufferPool()
{
    ReleaseBuffer();
    DeleteAll(m_freeList);
    DeleteAll(m_usedList);
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
void BufferPool<Range, Buffer, Length, UnitBytes>::ReleaseBuffer()
{
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
bool BufferPool<Range, Buffer, Length, UnitBytes>::CreateBuffer(IDirect3DDevice9* device)
{
    // A new buffer has nothing written in it, so appends start again at byte 0.
    m_iWritePosition = 0;
    // An empty pool counts as restored without a buffer, so a device reset does not fail because
    // of it.
    if (m_iSize == 0)
        return true;
    const bool dynamic = m_rType != RESOURCE_TYPE_STATIC;
    return PoolRanges::CreateBuffer(device, m_pBuffer, CreateAction(), m_iSize, [&] {
        return CreateDeviceBuffer(device, static_cast<UINT>(m_iSize) * UnitBytes, PoolRanges::BufferUsage(dynamic),
                                  PoolRanges::BufferPool(dynamic));
    });
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
bool BufferPool<Range, Buffer, Length, UnitBytes>::OnLostDevice()
{
    ReleaseBuffer();
    return true;
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
bool BufferPool<Range, Buffer, Length, UnitBytes>::OnResetDevice(IDirect3DDevice9* device)
{
    // The old buffer has to go first, because CreateDeviceBuffer overwrites m_pBuffer and the
    // reference would be lost.
    ReleaseBuffer();
    return CreateBuffer(device);
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
bool BufferPool<Range, Buffer, Length, UnitBytes>::Create()
{
    // Size 0 is refused here, although CreateBuffer accepts it during a reset.
    if (m_iSize == 0)
        return false;
    RenderServer* server = GetRenderServer();
    if (!OnResetDevice(server ? server->GetDevice() : nullptr))
        return false;
    if (m_rType == RESOURCE_TYPE_STATIC) {
        auto* all = new Range();
        all->m_pPool = static_cast<decltype(all->m_pPool)>(this);
        all->m_iStart = 0;
        all->*Length = m_iSize;
        m_freeList.PushBack(all);
    }
    return true;
}

// The free list stays in address order; a returned range merges with the
// free neighbours it touches.
template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
void BufferPool<Range, Buffer, Length, UnitBytes>::Free(Range* range)
{
    VASK_ASSERT(range->m_pPool == this);
    if (m_rType != RESOURCE_TYPE_STATIC) {
        delete range;
        return;
    }
    m_usedList.Remove(range);
    Range* next = m_freeList.Head();
    // Stops at the first free range that starts beyond the returned one, which is where address
    // order wants it inserted.
    while (next && next->m_iStart <= range->m_iStart)
        next = next->m_pNext;
    if (next)
        m_freeList.InsertBefore(next, range);
    else
        m_freeList.PushBack(range);
    // With [0,100) and [300,400) free, returning [100,300) first absorbs the left one (start 0,
    // length 300), then the right one (0 + 300 == 300), leaving a single range of length 400.
    Range* previous = range->m_pPrev;
    if (previous && previous->m_iStart + previous->*Length == range->m_iStart) {
        range->m_iStart = previous->m_iStart;
        range->*Length += previous->*Length;
        delete m_freeList.Remove(previous);
    }
    next = range->m_pNext;
    if (next && range->m_iStart + range->*Length == next->m_iStart) {
        range->*Length += next->*Length;
        delete m_freeList.Remove(next);
    }
    // Strictly less, because neighbours that touch would have been merged above.
    VASK_DEBUG_ASSERT(!range->m_pPrev || range->m_pPrev->m_iStart + range->m_pPrev->*Length < range->m_iStart);
    VASK_DEBUG_ASSERT(!range->m_pNext || range->m_iStart + range->*Length < range->m_pNext->m_iStart);
}

template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
void BufferPool<Range, Buffer, Length, UnitBytes>::Unlock(Range* range)
{
    if (range)
        range->m_bLocked = false;
    if (m_pBuffer)
        m_pBuffer->Unlock();
}

// The bytes written since the last discard are still to be drawn this frame.
template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
bool BufferPool<Range, Buffer, Length, UnitBytes>::Resize(int32_t size)
{
    VASK_ASSERT(m_rType != RESOURCE_TYPE_STATIC);
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    Buffer* previous = nullptr;
    // Saved now, since OnResetDevice sets the write position back to 0.
    const int32_t written = m_iWritePosition;
    // Clearing m_pBuffer keeps OnResetDevice from releasing the old buffer before its bytes are
    // copied.
    if (m_pBuffer && !m_bDiscardPending && written > 0) {
        previous = m_pBuffer;
        m_pBuffer = nullptr;
    }
    m_iSize = size;
    const bool created = OnResetDevice(device);
    if (previous) {
        // The written count is in bytes and the size in units: 1500 written bytes fit an index
        // pool resized to 1000, which holds 2000 bytes.
        if (created && m_pBuffer && written <= size * UnitBytes && CopyStart(previous, m_pBuffer, written))
            m_iWritePosition = written;
        else
            ++m_iGeneration;
        previous->Release();
    }
    return created;
}

// The member definitions live in this source file, so both pool kinds are instantiated here for
// other files to link against.
template class BufferPool<IndexBuffer, IDirect3DIndexBuffer9, &IndexBuffer::m_iCount, 2>;
template class BufferPool<VertexBuffer, IDirect3DVertexBuffer9, &VertexBuffer::m_iBytes, 1>;

}  // namespace Vask
