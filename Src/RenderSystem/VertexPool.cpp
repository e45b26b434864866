/*
 * Hands out vertex memory in two ways. A static VertexPool range gets its place in Alloc, while a
 * dynamic range only records stride and count there and gets its place in each Lock, so its first
 * vertex is valid only after locking. DeviceVertexBuffer has no ranges: it appends at a write
 * offset and is rebuilt from its stored size when the device is reset.
 */
#include "RenderSystem/VertexPool.h"

#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"

#include <cmath>

namespace Vask {

namespace {

// First vertex at or after a byte position (single precision, as the
// allocator has always computed it).
int32_t AlignedVertex(int32_t position, int32_t stride)
{
    // Rounds up: byte 100 with a stride of 32 gives 3.125, so vertex 4, which starts at byte 128.
    return static_cast<int32_t>(std::ceil(static_cast<float>(position) / static_cast<float>(stride)));
}

}  // namespace

void VertexBuffer::Release()
{
    PoolRanges::Release(this, m_iHolders);
}

// ---------------------------------------------------------------------------

VertexBuffer* VertexPool::Alloc(int32_t stride, int32_t count)
{
    if (stride <= 0 || count < 0)
        return nullptr;
    // The product is taken in 64 bits so that a large request can't wrap to a small number and
    // pass the size checks.
    const int64_t need64 = static_cast<int64_t>(stride) * count;
    if (m_rType != RESOURCE_TYPE_STATIC) {
        if (need64 > m_iSize)
            return nullptr;
        auto* range = new VertexBuffer();
        range->m_pPool = this;
        // A dynamic range stands for the whole ring and joins neither the free nor the used list.
        range->m_iBytes = m_iSize;
        range->m_iStride = stride;
        range->m_iCount = count;
        return range;
    }
    if (!m_pBuffer || m_freeList.IsEmpty() || need64 > m_iSize)
        return nullptr;
    const int32_t need = static_cast<int32_t>(need64);
    VertexBuffer* best = nullptr;
    int32_t bestLeft = 100000000;
    for (VertexBuffer* range = m_freeList.Head(); range; range = range->m_pNext) {
        const int32_t aligned = AlignedVertex(range->m_iStart, stride);
        // Bytes left over once the start is aligned and the request placed; negative means it
        // doesn't fit. A range at 100 of 1000 bytes, asked for 10 vertices of 32 bytes, leaves
        // 1100 - 128 - 320 = 652.
        const int32_t left = range->m_iStart + range->m_iBytes - aligned * stride - need;
        if (left >= 0 && left < bestLeft) {
            best = range;
            bestLeft = left;
        }
    }
    if (!best)
        return nullptr;
    const int32_t alignedStart = AlignedVertex(best->m_iStart, stride) * stride;
    const int32_t avail = best->m_iStart + best->m_iBytes - alignedStart;
    VertexBuffer* result;
    // A remainder under 16 vertices isn't worth a free range of its own, so the whole range is
    // given away. In the example above 652 is at least 16 * 32 = 512, so the range is split; 20
    // vertices would leave 332 and take it whole.
    if (avail - need < stride * 16) {
        m_freeList.Remove(best);
        m_usedList.PushBack(best);
        result = best;
    } else {
        result = new VertexBuffer();
        result->m_pPool = this;
        result->m_iStart = best->m_iStart;
        // The alignment gap at the front goes to the new range, so no bytes fall between
        // neighbours. Here that is 28 + 320 = 348 bytes, and the free rest starts at 448.
        result->m_iBytes = (alignedStart - best->m_iStart) + need;
        best->m_iStart += result->m_iBytes;
        best->m_iBytes -= result->m_iBytes;
        m_usedList.PushBack(result);
    }
    result->m_iByteStart = stride * AlignedVertex(result->m_iStart, stride);
    result->m_iFirstVertex = result->m_iByteStart / stride;
    result->m_iStride = stride;
    // Counted from the real length, so a range taken whole can hold more than was asked for: the
    // 20-vertex request above gets 972 / 32 = 30. Lock maps this full count.
    result->m_iCount = (result->m_iStart + result->m_iBytes - result->m_iByteStart) / stride;
    result->m_bLocked = false;
    result->m_iHolders = 0;
    return result;
}

void* VertexPool::Lock(VertexBuffer* range)
{
    if (!range || !m_pBuffer)
        return nullptr;
    const int64_t size64 = static_cast<int64_t>(range->m_iCount) * range->m_iStride;
    int32_t offset;
    DWORD flags = D3DLOCK_NOSYSLOCK;
    if (m_rType == RESOURCE_TYPE_STATIC) {
        offset = range->m_iByteStart;
    } else {
        if (range->m_iStride <= 0 || size64 > m_iSize) {
            LogMessage("WARNING: Dynamic vertex request of %lld bytes does not fit the pool of %d bytes",
                       static_cast<long long>(size64), m_iSize);
            return nullptr;
        }
        const int32_t size = static_cast<int32_t>(size64);
        // The write position moves up to a multiple of this stride, because ranges of different
        // strides share the ring and the data must start at a whole vertex index.
        offset = AlignedVertex(m_iWritePosition, range->m_iStride) * range->m_iStride;
        // With a 1000-byte ring at position 900, three 32-byte vertices would align to 928 and end
        // at 1024, so they go to offset 0 with a discard and the next position is 96.
        if (static_cast<int64_t>(offset) + size > m_iSize || m_bDiscardPending) {
            m_iWritePosition = size;
            offset = 0;
            range->m_iFirstVertex = 0;
            // Counts the wraps caused by a full ring; a discard that was already pending leaves
            // the number unchanged.
            if (!m_bDiscardPending)
                ++m_iGeneration;
            m_bDiscardPending = false;
            flags |= D3DLOCK_DISCARD;
        } else {
            m_iWritePosition = offset + size;
            range->m_iFirstVertex = offset / range->m_iStride;
            // Promises the driver that vertices already written stay untouched, so it need not
            // wait for draws that still read them.
            flags |= D3DLOCK_NOOVERWRITE;
        }
    }
    const int32_t size = static_cast<int32_t>(size64);
    void* data = nullptr;
    const HRESULT hr = m_pBuffer->Lock(static_cast<UINT>(offset), static_cast<UINT>(size), &data, flags);
    if (FAILED(hr) || !data) {
        LogMessage("Failed to lock vertex buffer, code(0x%X),offset(%d),buffersize(%d),datasize(%d)",
                   static_cast<unsigned>(hr), offset, m_iSize, size);
        return nullptr;
    }
    range->m_bLocked = true;
    return data;
}

// ---------------------------------------------------------------------------

DeviceVertexBuffer::~DeviceVertexBuffer()
{
    if (m_pBuffer) {
        if (m_bLocked)
            m_pBuffer->Unlock();
        m_pBuffer->Release();
    }
}

bool DeviceVertexBuffer::Create(int32_t size, bool isStatic)
{
    m_iSize = size;
    m_bStatic = isStatic;
    RenderServer* server = GetRenderServer();
    return OnResetDevice(server ? server->GetDevice() : nullptr);
}

bool DeviceVertexBuffer::OnLostDevice()
{
    if (m_pBuffer) {
        if (m_bLocked)
            m_pBuffer->Unlock();
        m_bLocked = false;
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    m_iWriteOffset = 0;
    return true;
}

bool DeviceVertexBuffer::OnResetDevice(IDirect3DDevice9* device)
{
    // Lets go of the old buffer before m_pBuffer is filled again, since overwriting the pointer
    // would leak its reference.
    OnLostDevice();
    const bool created = PoolRanges::CreateBuffer(device, m_pBuffer, "restore vertex", m_iSize, [&] {
        return device->CreateVertexBuffer(static_cast<UINT>(m_iSize), PoolRanges::BufferUsage(!m_bStatic), 0, m_pool,
                                          &m_pBuffer, nullptr);
    });
    if (!created)
        return false;
    m_iWriteOffset = 0;
    m_bLocked = false;
    return true;
}

void* DeviceVertexBuffer::Lock(int32_t byteCount, int32_t* offset)
{
    if (!m_pBuffer || byteCount < 0)
        return nullptr;
    DWORD flags = D3DLOCK_NOSYSLOCK;
    if (m_bStatic) {
        // A static buffer only fills up: it never wraps, because the earlier contents must stay
        // valid.
        if (m_iWriteOffset + byteCount > m_iSize) {
            LogMessage("Failed to lock static vertex buffer, size is invalid, written(%d), buflength(%d),datasize(%d)",
                       m_iWriteOffset, m_iSize, byteCount);
            return nullptr;
        }
    } else if (byteCount == 0 || m_iWriteOffset + byteCount > m_iSize) {
        // Starting over at 0 is paired with a discard, so the driver can supply fresh memory while
        // draws still read the old. Direct3D takes a size of 0 as the entire buffer.
        m_iWriteOffset = 0;
        flags |= D3DLOCK_DISCARD;
    } else {
        flags |= D3DLOCK_NOOVERWRITE;
    }
    const int32_t start = m_iWriteOffset;
    void* data = nullptr;
    const HRESULT hr = m_pBuffer->Lock(static_cast<UINT>(start), static_cast<UINT>(byteCount), &data, flags);
    m_iWriteOffset += byteCount;
    if (FAILED(hr) || !data) {
        LogMessage("Failed to lock vertex buffer, code(0x%X), written(%d),buflength(%d),datasize(%d)",
                   static_cast<unsigned>(hr), start, m_iSize, byteCount);
        return nullptr;
    }
    m_bLocked = true;
    if (offset)
        *offset = start;
    return data;
}

void DeviceVertexBuffer::Unlock()
{
    if (m_pBuffer && m_bLocked)
        m_pBuffer->Unlock();
    m_bLocked = false;
}

}  // namespace Vask
