#include "RenderSystem/IndexPool.h"

#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"


namespace Vask {

void IndexBuffer::Release()
{
    PoolRanges::Release(this, m_iReferences);
}

IndexPool::IndexPool(int32_t type, int32_t size) : m_rType(type), m_iSize(size) {}

IndexPool::~IndexPool()
{
    ReleaseBuffer();
    PoolRanges::DeleteAll(m_freeList);
    PoolRanges::DeleteAll(m_usedList);
}

void IndexPool::ReleaseBuffer()
{
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
}

bool IndexPool::CreateBuffer(IDirect3DDevice9* device)
{
    m_iWriteOffset = 0;
    if (m_iSize == 0)
        return true;
    const bool dynamic = m_rType != RESOURCE_TYPE_STATIC;
    return PoolRanges::CreateBuffer(device, m_pBuffer, "create index", m_iSize, [&] {
        return device->CreateIndexBuffer(static_cast<UINT>(m_iSize) * 2u, PoolRanges::BufferUsage(dynamic),
                                         D3DFMT_INDEX16, PoolRanges::BufferPool(dynamic), &m_pBuffer, nullptr);
    });
}

bool IndexPool::OnLostDevice()
{
    ReleaseBuffer();
    return true;
}

bool IndexPool::OnResetDevice(IDirect3DDevice9* device)
{
    ReleaseBuffer();
    return CreateBuffer(device);
}

bool IndexPool::Create()
{
    if (m_iSize == 0)
        return false;
    RenderServer* server = GetRenderServer();
    if (!OnResetDevice(server ? server->GetDevice() : nullptr))
        return false;
    if (m_rType == RESOURCE_TYPE_STATIC)
        PoolRanges::AddWholeRange(m_freeList, this, m_iSize, &IndexBuffer::m_iCount);
    return true;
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
    ib->m_iStart = best->m_iStart;
    best->m_iStart += count;
    best->m_iCount -= count;
    m_usedList.PushBack(ib);
    return ib;
}

void IndexPool::Free(IndexBuffer* ib)
{
    VASK_ASSERT(ib->GetIndexPool() == this);
    if (m_rType != RESOURCE_TYPE_STATIC) {
        delete ib;
        return;
    }
    PoolRanges::ReturnToFreeList(m_freeList, m_usedList, ib, &IndexBuffer::m_iCount);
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
        offset = m_iWriteOffset;
        m_iWriteOffset += dataSize;
        if (m_iWriteOffset > bufferBytes || m_bDiscard) {
            m_iWriteOffset = dataSize;
            ib->m_iStart = 0;
            offset = 0;
            flags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
            if (!m_bDiscard)
                ++m_iGeneration;
            m_bDiscard = false;
        } else {
            ib->m_iStart = offset / 2;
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

void IndexPool::Unlock(IndexBuffer* ib)
{
    if (ib)
        ib->m_bLocked = false;
    if (m_pBuffer)
        m_pBuffer->Unlock();
}

bool IndexPool::Resize(int32_t size)
{
    VASK_ASSERT(m_rType != RESOURCE_TYPE_STATIC);
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    return PoolRanges::RemakeKeeping(m_pBuffer, m_iWriteOffset, m_bDiscard, m_iGeneration, size * 2, [&] {
        m_iSize = size;
        return OnResetDevice(device);
    });
}

}  // namespace Vask
