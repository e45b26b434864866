#pragma once
// Vertex memory in a few large device buffers handed out in ranges. A static
// pool (managed memory) gives long-lived ranges by best fit and merges freed
// neighbours; a dynamic pool (default memory) is a ring refilled every frame
// with no-overwrite appends and a discard when it wraps. DeviceVertexBuffer
// is a single buffer with a write position.
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/BufferPool.h"

#include <cstdint>

namespace Vask {

class VertexPool;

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

class VertexPool : public BufferPool<VertexBuffer, IDirect3DVertexBuffer9, &VertexBuffer::m_iBytes, 1> {
public:
    VertexPool(int32_t type, int32_t size) : BufferPool(type, size) {}

    // count vertices of stride bytes: in a static pool from the best-fitting
    // free range, starting at a whole vertex (split when more than 16
    // vertices would be left); in a dynamic pool a range for the next append.
    VertexBuffer* Alloc(int32_t stride, int32_t count);
    void* Lock(VertexBuffer* range);

    uint32_t GetType() override { return RESOURCE_VERTEX_POOL; }
    int32_t GetRingPosition() const { return m_iWritePosition; }

private:
    HRESULT CreateDeviceBuffer(IDirect3DDevice9* device, UINT bytes, DWORD usage, D3DPOOL pool) override
    {
        return device->CreateVertexBuffer(bytes, usage, 0, pool, &m_pBuffer, nullptr);
    }
    const char* CreateAction() const override { return "create vertex"; }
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
