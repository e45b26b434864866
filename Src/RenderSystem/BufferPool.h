#pragma once
// What the index and the vertex pools share: one device buffer handed out in
// ranges. A static pool (managed memory) keeps its ranges in a free and a used
// list, gives long-lived ranges by best fit and merges freed neighbours. A
// dynamic pool (default memory) is refilled every frame with no-overwrite
// appends and a discard when it wraps; its ranges are not listed.
#include "Base/Log.h"
#include "Core/Containers.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/DeviceResource.h"

#include <cstdint>

namespace Vask {

constexpr int32_t RESOURCE_TYPE_STATIC = 0;
constexpr int32_t RESOURCE_TYPE_DYNAMIC = 1;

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

}  // namespace PoolRanges

// The pool body. Range is the pool's range type (with m_pPool, m_iStart and
// the list links), Length its length member, Buffer the device buffer type;
// a pool's size counts units of UnitBytes bytes. The pool itself gives out
// ranges (Alloc) and locks them (Lock).
template <class Range, class Buffer, int32_t Range::*Length, int32_t UnitBytes>
class BufferPool : public DeviceResource {
public:
    ~BufferPool() override;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Makes the device buffer (with the render server's device); a static
    // pool starts with one free range over all of it.
    bool Create();
    // A static pool's range goes back to the free list; a dynamic pool's is
    // deleted.
    void Free(Range* range);
    void Unlock(Range* range);
    // Dynamic pools only. Data written since the last discard is carried into
    // the new buffer when it fits; otherwise the generation moves on so that
    // its holders write it again.
    bool Resize(int32_t size);

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;

    // Start of a frame: the next lock discards and the generation moves on.
    void BeginFrame()
    {
        ++m_iGeneration;
        m_bDiscardPending = true;
    }

    int32_t GetPoolType() const { return m_rType; }
    bool IsStatic() const { return m_rType == RESOURCE_TYPE_STATIC; }
    int32_t GetSize() const { return m_iSize; }
    Buffer* GetBuffer() const { return m_pBuffer; }
    int32_t GetGeneration() const { return m_iGeneration; }
    bool IsDiscardPending() const { return m_bDiscardPending; }
    Range* GetFirstFree() const { return m_freeList.Head(); }
    Range* GetFirstUsed() const { return m_usedList.Head(); }

protected:
    BufferPool(int32_t type, int32_t size) : m_rType(type), m_iSize(size) {}

    // The device call that makes a buffer of bytes with the usage and memory;
    // it sets m_pBuffer.
    virtual HRESULT CreateDeviceBuffer(IDirect3DDevice9* device, UINT bytes, DWORD usage, D3DPOOL pool) = 0;
    // "create index" or "create vertex", for the log.
    virtual const char* CreateAction() const = 0;

    int32_t m_rType;
    int32_t m_iSize;  // units
    Buffer* m_pBuffer = nullptr;
    IntrusiveList<Range> m_freeList;
    IntrusiveList<Range> m_usedList;
    int32_t m_iWritePosition = 0;  // dynamic pools: bytes written since the last discard
    bool m_bDiscardPending = true;
    int32_t m_iGeneration = 0;

private:
    bool CreateBuffer(IDirect3DDevice9* device);
    void ReleaseBuffer();
};

}  // namespace Vask
