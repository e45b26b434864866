#pragma once
// A pool of fixed-size items handed out from chunks, for records that live
// exactly as long as one build of a structure (laid-out lines, mesh and
// terrain build lists). Items are never given back one by one: Reset hands
// the whole capacity out again from the start, in one chunk, so that a
// structure rebuilt every time reaches a steady size and stops allocating.
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

template <typename T>
class ChunkPool {
public:
    explicit ChunkPool(int32_t itemsPerChunk)
        : m_nItemsPerChunk(itemsPerChunk > 0 ? itemsPerChunk : 1)
    {
        NewChunk(m_nItemsPerChunk);
    }
    ~ChunkPool() { FreeAll(); }
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // One item; a full chunk goes to the list of full chunks and a new one
    // of itemsPerChunk items becomes current.
    T* Take()
    {
        if (m_nUsed + 1 > m_nCapacity) {
            if (m_pCurrent)
                m_FullChunks.Add(m_pCurrent);
            NewChunk(m_nItemsPerChunk);
        }
        return &m_pCurrent[m_nUsed++];
    }

    // count items one after another (count at least 1): a chunk without
    // room for them goes to the list of full chunks and a new one of at
    // least count items becomes current.
    T* TakeRun(int32_t count)
    {
        if (m_nUsed + count > m_nCapacity) {
            if (m_pCurrent)
                m_FullChunks.Add(m_pCurrent);
            NewChunk(count > m_nItemsPerChunk ? count : m_nItemsPerChunk);
        }
        T* run = &m_pCurrent[m_nUsed];
        m_nUsed += count;
        return run;
    }

    // Every item is free again; the pool then holds all its capacity in one
    // chunk.
    void Reset()
    {
        m_nUsed = 0;
        if (m_FullChunks.Count() == 0)
            return;
        delete[] m_pCurrent;
        for (T* chunk : m_FullChunks)
            delete[] chunk;
        m_FullChunks.Clear();
        const int32_t total = m_nTotal;
        m_nTotal = 0;
        NewChunk(total);
    }

    void FreeAll()
    {
        // A pool: its chunks are made and freed by hand.
        delete[] m_pCurrent;
        m_pCurrent = nullptr;
        for (T* chunk : m_FullChunks)
            delete[] chunk;
        m_FullChunks.Clear();
        m_nUsed = 0;
        m_nCapacity = 0;
        m_nTotal = 0;
    }

    int32_t Used() const { return m_nUsed; }
    int32_t Capacity() const { return m_nCapacity; }
    int32_t Total() const { return m_nTotal; }
    int32_t FullChunkCount() const { return m_FullChunks.Count(); }

private:
    void NewChunk(int32_t count)
    {
        m_pCurrent = new T[count]();
        m_nTotal += count;
        m_nUsed = 0;
        m_nCapacity = count;
    }

    int32_t m_nItemsPerChunk;
    T* m_pCurrent = nullptr;
    int32_t m_nUsed = 0;
    int32_t m_nCapacity = 0;
    int32_t m_nTotal = 0;
    GrowArray<T*> m_FullChunks{8};
};

}  // namespace Vask
