#pragma once
// A pool of fixed-size records kept in blocks, with a stack of free records.
// Records are built once, when their block is made, and reused as they are:
// whoever takes one resets it. Records never move, so a record's index
// (its place counted over the blocks) names it for as long as the pool lives.
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

template <typename T>
class BlockPool {
public:
    explicit BlockPool(int32_t blockSize) : m_iBlockSize(blockSize > 0 ? blockSize : 1) {}
    ~BlockPool() { Clear(); }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A free record; a new block is made when the stack is empty.
    T* Alloc()
    {
        if (m_FreeStack.Count() == 0)
            AddBlock();
        const int32_t top = m_FreeStack.Count() - 1;
        T* item = m_FreeStack[top];
        m_FreeStack.RemoveAt(top);
        return item;
    }

    // Puts a record of this pool back on the stack.
    void Free(T* item)
    {
        if (item)
            m_FreeStack.Add(item);
    }

    // The record at an index, or null outside the pool.
    T* At(int32_t index) const
    {
        if (index < 0 || index >= Capacity())
            return nullptr;
        return &m_Blocks[index / m_iBlockSize][index % m_iBlockSize];
    }

    // The index of a record of this pool, -1 for any other pointer.
    int32_t IndexOf(const T* item) const
    {
        for (int32_t b = 0; b < m_Blocks.Count(); ++b) {
            const T* first = m_Blocks[b];
            if (item >= first && item < first + m_iBlockSize)
                return b * m_iBlockSize + static_cast<int32_t>(item - first);
        }
        return -1;
    }

    int32_t Capacity() const { return m_Blocks.Count() * m_iBlockSize; }
    int32_t FreeCount() const { return m_FreeStack.Count(); }

    // Destroys every block with its records.
    void Clear()
    {
        for (T* block : m_Blocks)
            delete[] block;
        m_Blocks.Clear();
        m_FreeStack.Clear();
    }

private:
    void AddBlock()
    {
        T* block = new T[m_iBlockSize];
        m_Blocks.Add(block);
        m_FreeStack.Reserve(m_FreeStack.Capacity() + m_iBlockSize);
        // The block's first record is handed out first.
        for (int32_t i = m_iBlockSize - 1; i >= 0; --i)
            m_FreeStack.Add(&block[i]);
    }

    int32_t m_iBlockSize;
    GrowArray<T*> m_Blocks{8};
    GrowArray<T*> m_FreeStack{64};
};

}  // namespace Vask
