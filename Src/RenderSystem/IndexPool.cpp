/*
 * Hands out ranges of 16-bit indices from one device buffer and maps them for writing. In a static
 * pool Alloc fixes a range's place by taking it from the free list. In other pools Alloc only
 * makes a descriptor, and each Lock picks the place, so m_iStart of such a range counts only after
 * Lock.
 */
#include "RenderSystem/IndexPool.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"

namespace Vask {

void IndexBuffer::Release()
{
    PoolRanges::Release(this, m_iReferences);
}

IndexBuffer* IndexPool::Alloc(int32_t count)
{
    if (!m_pBuffer || count < 0)
        return nullptr;
    if (m_rType != RESOURCE_TYPE_STATIC) {
        if (m_iSize < count)
            return nullptr;
        auto* ib = new IndexBuffer();
        ib->m_pPool = this;
        ib->m_iCount = count;
        return ib;
    }
    IndexBuffer* best = nullptr;
    int32_t bestSurplus = 100000000;
    for (IndexBuffer* range = m_freeList.Head(); range; range = range->m_pNext) {
        const int32_t surplus = range->m_iCount - count;
        if (surplus >= 0 && surplus < bestSurplus) {
            best = range;
            bestSurplus = surplus;
        }
    }
    if (!best)
        return nullptr;
    // A surplus below 16 stays with the range, so m_iCount can exceed the request: asking 90 of a
    // free 100 yields all 100.
    if (bestSurplus < 16) {
        m_freeList.Remove(best);
        m_usedList.PushBack(best);
        best->m_iReferences = 0;
        best->m_bLocked = false;
        return best;
    }
    auto* ib = new IndexBuffer();
    ib->m_pPool = this;
    ib->m_iCount = count;
    // The new range takes the front, so the start is read before it moves: 30 taken from 100 at 40
    // leaves 70 at 70.
    ib->m_iStart = best->m_iStart;
    best->m_iStart += count;
    best->m_iCount -= count;
    m_usedList.PushBack(ib);
    return ib;
}

uint16_t* IndexPool::Lock(IndexBuffer* ib)
{
    if (!ib || !m_pBuffer)
        return nullptr;
    const int32_t dataSize = ib->m_iCount * 2;
    const int32_t bufferBytes = m_iSize * 2;
    int32_t offset;
    DWORD flags;
    if (m_rType == RESOURCE_TYPE_STATIC) {
        offset = ib->m_iStart * 2;
        flags = D3DLOCK_NOSYSLOCK;
    } else {
        if (ib->m_iCount < 0 || dataSize > bufferBytes) {
            LogMessage("WARNING: Dynamic index request of %d indices does not fit the pool of %d indices",
                       ib->m_iCount, m_iSize);
            return nullptr;
        }
        offset = m_iWritePosition;
        m_iWritePosition += dataSize;
        // An exact fit does not wrap. In 2000 bytes with the position at 1800, 300 more would
        // reach 2100, so the data goes to offset 0 and the position becomes 300.
        if (m_iWritePosition > bufferBytes || m_bDiscardPending) {
            m_iWritePosition = dataSize;
            ib->m_iStart = 0;
            offset = 0;
            flags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
            // A discard that was already pending leaves the generation unchanged.
            if (!m_bDiscardPending)
                ++m_iGeneration;
            m_bDiscardPending = false;
        } else {
            ib->m_iStart = offset / 2;
            // No-overwrite holds because the append starts past everything placed since the last
            // discard.
            flags = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
        }
    }
    void* data = nullptr;
    const HRESULT hr = m_pBuffer->Lock(static_cast<UINT>(offset), static_cast<UINT>(dataSize), &data, flags);
    if (FAILED(hr) || !data) {
        LogMessage("Failed to lock index buffer, code(0x%X),offset(%d),buffersize(%d),datasize(%d)",
                   static_cast<unsigned>(hr), offset, bufferBytes, dataSize);
        return nullptr;
    }
    ib->m_bLocked = true;
    return static_cast<uint16_t*>(data);
}

}  // namespace Vask
