#pragma once
// A pool of fixed-size records kept in blocks. Records are handed out from a
// stack of free records; when the stack is empty a whole block is made (its
// records constructed) and pushed. A returned record goes back on the stack
// as it is: the owner resets it. Records are never freed one by one and never
// move, so a record's index (its place counted over the blocks) names it for
// as long as the pool lives; Clear destroys every block.
#include "Core/Containers.h"
#include "Base/Log.h"

#include <cstdint>

namespace Vask {

template <typename T>
class BlockPool {
public:
    explicit BlockPool(int32_t itemsPerBlock) : m_nItemsPerBlock(itemsPerBlock > 0 ? itemsPerBlock : 1) {}
    ~BlockPool() { Clear(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A free record, growing the pool by one block when none is left.
    T* Take()
    {
        if (m_nFree == 0)
            Grow();
        return m_ppFree[--m_nFree];
    }

    void Return(T* item)
    {
        VASK_ASSERT(m_nFree < m_Blocks.Count() * m_nItemsPerBlock);  // returned twice
        VASK_DEBUG_ASSERT(IndexOf(item) >= 0);                       // a record of this pool
        m_ppFree[m_nFree++] = item;
    }

    // Adds one block: its records are constructed and pushed so that the
    // block's first record is the next one handed out.
    void Grow()
    {
        T* block = new T[m_nItemsPerBlock];
        const int32_t capacity = (m_Blocks.Count() + 1) * m_nItemsPerBlock;
        T** stack = new T*[capacity];
        for (int32_t i = 0; i < m_nFree; ++i)
            stack[i] = m_ppFree[i];
        delete[] m_ppFree;
        m_ppFree = stack;
        for (int32_t i = m_nItemsPerBlock - 1; i >= 0; --i)
            m_ppFree[m_nFree++] = &block[i];
        m_Blocks.Add(block);
    }

    // Destroys every record (handed out or not) and frees the free stack.
    void Clear()
    {
        // A pool: its blocks and free stack are made and freed by hand.
        for (T* block : m_Blocks)
            delete[] block;
        m_Blocks.Clear();
        delete[] m_ppFree;
        m_ppFree = nullptr;
        m_nFree = 0;
    }

    // The record at an index, or null outside the pool.
    T* At(int32_t index) const
    {
        if (index < 0 || index >= Capacity())
            return nullptr;
        return &m_Blocks[index / m_nItemsPerBlock][index % m_nItemsPerBlock];
    }

    // The index of a record of this pool, -1 for any other pointer.
    int32_t IndexOf(const T* item) const
    {
        for (int32_t b = 0; b < m_Blocks.Count(); ++b) {
            const T* first = m_Blocks[b];
            if (item >= first && item < first + m_nItemsPerBlock)
                return b * m_nItemsPerBlock + static_cast<int32_t>(item - first);
        }
        return -1;
    }

    int32_t Capacity() const { return m_Blocks.Count() * m_nItemsPerBlock; }
    int32_t FreeCount() const { return m_nFree; }
    int32_t BlockCount() const { return m_Blocks.Count(); }
    int32_t ItemsPerBlock() const { return m_nItemsPerBlock; }

private:
    GrowArray<T*> m_Blocks{8};
    T** m_ppFree = nullptr;  // room for every record of every block
    int32_t m_nFree = 0;
    int32_t m_nItemsPerBlock;
};

}  // namespace Vask
