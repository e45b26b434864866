#pragma once
// 16-bit indices in one device index buffer handed out in ranges: a static
// pool (managed memory) gives long-lived ranges by best fit and merges freed
// neighbours; the dynamic pool (default memory) is refilled every frame with
// no-overwrite appends and a discard when it wraps.
#include "Core/Containers.h"
#include "RenderSystem/DeviceResource.h"
#include "RenderSystem/VertexPool.h"

#include <cstdint>

namespace Vask {

class IndexPool;

// One range of an index pool.
class IndexBuffer {
public:
    IndexBuffer* m_pNext = nullptr;
    IndexBuffer* m_pPrev = nullptr;

    virtual ~IndexBuffer() = default;

    IndexPool* GetIndexPool() const { return m_pPool; }
    // A holder lets go: the holders beyond the first drop by one, and the
    // last holder returns the range to its pool.
    void Release();

    IndexPool* m_pPool = nullptr;
    int32_t m_iCount = 0;  // indices
    int32_t m_iStart = 0;  // first index
    bool m_bLocked = false;
    int32_t m_iReferences = 0;
};

class IndexPool : public DeviceResource {
public:
    IndexPool(int32_t type, int32_t size);
    ~IndexPool() override;
    IndexPool(const IndexPool&) = delete;
    IndexPool& operator=(const IndexPool&) = delete;

    bool Create();
    IndexBuffer* Alloc(int32_t count);
    void Free(IndexBuffer* ib);
    uint16_t* Lock(IndexBuffer* ib);
    void Unlock(IndexBuffer* ib);
    // Dynamic pools only; data written since the last discard is carried
    // into the new buffer when it fits, else the generation moves on.
    bool Resize(int32_t size);

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    uint32_t GetType() override { return RESOURCE_INDEX_POOL; }

    // Start of a frame: the next lock discards and the generation moves on.
    void BeginFrame()
    {
        ++m_iGeneration;
        m_bDiscard = true;
    }

    int32_t GetPoolType() const { return m_rType; }
    bool IsStatic() const { return m_rType == RESOURCE_TYPE_STATIC; }
    int32_t GetSize() const { return m_iSize; }
    IDirect3DIndexBuffer9* GetBuffer() const { return m_pBuffer; }
    int32_t GetGeneration() const { return m_iGeneration; }
    bool IsDiscardPending() const { return m_bDiscard; }
    int32_t GetWriteOffset() const { return m_iWriteOffset; }
    IndexBuffer* GetFirstFree() const { return m_freeList.Head(); }
    IndexBuffer* GetFirstUsed() const { return m_usedList.Head(); }

private:
    bool CreateBuffer(IDirect3DDevice9* device);
    void ReleaseBuffer();

    int32_t m_rType;
    int32_t m_iSize;  // indices
    IDirect3DIndexBuffer9* m_pBuffer = nullptr;
    IntrusiveList<IndexBuffer> m_freeList;
    IntrusiveList<IndexBuffer> m_usedList;
    int32_t m_iWriteOffset = 0;  // bytes
    bool m_bDiscard = true;
    int32_t m_iGeneration = 0;
};

}  // namespace Vask
