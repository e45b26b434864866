#pragma once
// 16-bit indices in one device index buffer handed out in ranges: a static
// pool (managed memory) gives long-lived ranges by best fit and merges freed
// neighbours; the dynamic pool (default memory) is refilled every frame with
// no-overwrite appends and a discard when it wraps.
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/BufferPool.h"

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

class IndexPool : public BufferPool<IndexBuffer, IDirect3DIndexBuffer9, &IndexBuffer::m_iCount, 2> {
public:
    IndexPool(int32_t type, int32_t size) : BufferPool(type, size) {}

    // count indices: a static pool's best-fitting free range (split when
    // more than 16 indices would be left), a dynamic pool's next append.
    IndexBuffer* Alloc(int32_t count);
    uint16_t* Lock(IndexBuffer* ib);

    uint32_t GetType() override { return RESOURCE_INDEX_POOL; }
    int32_t GetWriteOffset() const { return m_iWritePosition; }  // bytes

private:
    HRESULT CreateDeviceBuffer(IDirect3DDevice9* device, UINT bytes, DWORD usage, D3DPOOL pool) override
    {
        return device->CreateIndexBuffer(bytes, usage, D3DFMT_INDEX16, pool, &m_pBuffer, nullptr);
    }
    const char* CreateAction() const override { return "create index"; }
};

}  // namespace Vask
