#pragma once
// A pool of fixed-size items in one array: all items are constructed when the
// array is made and handed out from a stack of free items. Releasing an item
// that does not lie in the array is a fatal assertion.
#include "Base/Log.h"

#include <cstdint>
#include <memory>

namespace Vask {

template <typename T>
class ItemArray {
public:
    ItemArray() = default;
    ~ItemArray() { Free(); }
    ItemArray(const ItemArray&) = delete;
    ItemArray& operator=(const ItemArray&) = delete;

    // Makes count items, all free; an array made before is freed first.
    void Init(int32_t count)
    {
        Free();
        if (count <= 0)
            return;
        m_pItems = std::make_unique<T[]>(count);
        m_ppFree = std::make_unique_for_overwrite<T*[]>(count);
        m_nCount = count;
        for (int32_t i = count - 1; i >= 0; --i)
            m_ppFree[m_nFree++] = &m_pItems[i];
        m_dwStartAddress = reinterpret_cast<uintptr_t>(m_pItems.get());
        m_dwEndAddress = reinterpret_cast<uintptr_t>(m_pItems.get() + count);
    }

    void Free()
    {
        m_pItems.reset();
        m_ppFree.reset();
        m_nCount = 0;
        m_nFree = 0;
        m_dwStartAddress = 0;
        m_dwEndAddress = 0;
    }

    // A free item, or null when every item is handed out.
    T* Take() { return m_nFree > 0 ? m_ppFree[--m_nFree] : nullptr; }

    void Release(T* p)
    {
        if (!Contains(p))
            AssertionFailed("(DWORD)p >= m_dwStartAddress && (DWORD)p < m_dwEndAddress", __FILE__, __LINE__);
        VASK_ASSERT(m_nFree < m_nCount);  // released twice
        m_ppFree[m_nFree++] = p;
    }

    bool Contains(const T* p) const
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(p);
        return address >= m_dwStartAddress && address < m_dwEndAddress;
    }

    int32_t Count() const { return m_nCount; }
    int32_t FreeCount() const { return m_nFree; }

private:
    std::unique_ptr<T[]> m_pItems;
    std::unique_ptr<T*[]> m_ppFree;
    int32_t m_nCount = 0;
    int32_t m_nFree = 0;
    uintptr_t m_dwStartAddress = 0;
    uintptr_t m_dwEndAddress = 0;
};

}  // namespace Vask
