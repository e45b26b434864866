/*
 * Turns client-side vertex and index arrays into pool memory and issues the Direct3D 9 draw calls
 * for it. A table of vertex layouts drives the conversion, which copies one element at a time
 * across all the vertices. RenderableBuffer reaches it by two paths: Upload fills ranges in static
 * pools ahead of time, and Draw writes whatever its flags and the pool generations show to be out
 * of date. Callers can instead write through the lock functions, whose data the next Draw takes as
 * it is. Draw ends by storing its start offsets and calling Redraw, which can then repeat the same
 * batch.
 */
#include "RenderSystem/RenderableBuffer.h"

#include "Base/Log.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

namespace Vask {

namespace {

// Where an element of a layout takes its words.
enum class Part : uint8_t {
    Position,
    Normal,
    Diffuse,
    Uv0,
    Uv1,
    Uv2,
    Tangent,
    SkinIndices,  // word 6 of the skin record
    Weights,      // words 0 .. n-1 of the skin record
    One,          // the float 1.0
    Zero,         // the word 0
    BoneRepeated, // the bone index's low byte in all four bytes
    Bone,         // the bone index word as it is
};

// One field of a vertex: its byte offset from the start of the vertex and the source it is filled
// from.
struct Element {
    uint8_t offset;
    Part part;
    // Read for Weights alone. The other parts have their width fixed in ConvertVertices, so
    // changing this number for them does not change what is copied.
    uint8_t words;  // weights: how many
};

// The elements of a format tile its stride without gaps, which matters because conversion writes
// nothing between them. Format 19, for example, takes 12 + 12 + 16 + 8 + 4 + 8 = 60 bytes.
struct Layout {
    int32_t id;
    int32_t stride;
    // Number of elements in use. The unused tail of the array is zero-initialised and would read
    // as Position at offset 0, so loops must stop here.
    int32_t count;
    // Six is what the longest formats, 19 and 21, need; a format with more elements needs a larger
    // array.
    Element elements[6];
};

// The ids have gaps (7 to 10, 16 and 20), so a format is found by searching for its id and not by
// indexing.
constexpr Layout LAYOUTS[] = {
    {1, 32, 3, {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Uv0, 2}}},
    {2, 24, 3, {{0, Part::Position, 3}, {12, Part::Diffuse, 1}, {16, Part::Uv0, 2}}},
    {3, 40, 4, {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Uv0, 2}, {32, Part::Uv1, 2}}},
    {4,
     48,
     5,
     {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Uv0, 2}, {32, Part::Uv1, 2}, {40, Part::Uv2, 2}}},
    {5, 32, 4, {{0, Part::Position, 3}, {12, Part::Diffuse, 1}, {16, Part::Uv0, 2}, {24, Part::Uv1, 2}}},
    {6,
     32,
     5,
     {{0, Part::Position, 3}, {12, Part::One, 1}, {16, Part::Diffuse, 1}, {20, Part::Zero, 1}, {24, Part::Uv0, 2}}},
    {11,
     52,
     5,
     {{0, Part::Position, 3},
      {12, Part::Normal, 3},
      {24, Part::Uv0, 2},
      {32, Part::SkinIndices, 1},
      {36, Part::Weights, 4}}},
    {12,
     48,
     5,
     {{0, Part::Position, 3},
      {12, Part::Normal, 3},
      {24, Part::Uv0, 2},
      {32, Part::SkinIndices, 1},
      {36, Part::Weights, 3}}},
    {13,
     44,
     5,
     {{0, Part::Position, 3},
      {12, Part::Normal, 3},
      {24, Part::Uv0, 2},
      {32, Part::SkinIndices, 1},
      {36, Part::Weights, 2}}},
    {14, 36, 4, {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Uv0, 2}, {32, Part::BoneRepeated, 1}}},
    {15,
     44,
     5,
     {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Uv0, 2}, {32, Part::Uv1, 2}, {40, Part::Bone, 1}}},
    {17, 48, 4, {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Tangent, 4}, {40, Part::Uv0, 2}}},
    {18,
     56,
     5,
     {{0, Part::Position, 3}, {12, Part::Normal, 3}, {24, Part::Tangent, 4}, {40, Part::Uv0, 2}, {48, Part::Uv1, 2}}},
    {19,
     60,
     6,
     {{0, Part::Position, 3},
      {12, Part::Normal, 3},
      {24, Part::Tangent, 4},
      {40, Part::Uv0, 2},
      {48, Part::SkinIndices, 1},
      {52, Part::Weights, 2}}},
    {21,
     64,
     6,
     {{0, Part::Position, 3},
      {12, Part::Normal, 3},
      {24, Part::Tangent, 4},
      {40, Part::Uv0, 2},
      {48, Part::SkinIndices, 1},
      {52, Part::Weights, 3}}},
    {22, 32, 4, {{0, Part::Position, 3}, {12, Part::Uv0, 2}, {20, Part::SkinIndices, 1}, {24, Part::Weights, 2}}},
    {23, 36, 4, {{0, Part::Position, 3}, {12, Part::Uv0, 2}, {20, Part::SkinIndices, 1}, {24, Part::Weights, 3}}},
};

// Linear search by id; null for an id without an entry, which callers take to mean that the format
// cannot be built from separate arrays.
const Layout* FindLayout(int32_t formatId)
{
    for (const Layout& layout : LAYOUTS)
        if (layout.id == formatId)
            return &layout;
    return nullptr;
}

// Copies `words` words per vertex from a source with `sourceWords` words per
// vertex (starting at word `first`) into the element at `out`, four vertices
// at a time.
void CopyPart(uint8_t* out, int32_t stride, int32_t count, const uint32_t* source, int32_t sourceWords, int32_t first,
              int32_t words)
{
    const size_t bytes = static_cast<size_t>(words) * 4u;
    // A slot that was not set gives zeros, so the element never keeps stale pool memory. A missing
    // diffuse array therefore yields colour 0.
    if (!source) {
        for (int32_t i = 0; i < count; ++i)
            std::memset(out + static_cast<size_t>(i) * stride, 0, bytes);
        return;
    }
    // Moves to the wanted word within the first record; the record size then keeps it there. With
    // 7-word skin records and first = 6, vertex 2 reads word 2 * 7 + 6 = 20.
    source += first;
    int32_t i = 0;
    // Six vertices take one pass here for 0 to 3, and the loop below copies 4 and 5.
    for (; i + 4 <= count; i += 4) {
        uint8_t* o = out + static_cast<size_t>(i) * stride;
        const uint32_t* s = source + static_cast<size_t>(i) * sourceWords;
        std::memcpy(o, s, bytes);
        std::memcpy(o + stride, s + sourceWords, bytes);
        std::memcpy(o + 2 * stride, s + 2 * sourceWords, bytes);
        std::memcpy(o + 3 * stride, s + 3 * sourceWords, bytes);
    }
    for (; i < count; ++i)
        std::memcpy(out + static_cast<size_t>(i) * stride, source + static_cast<size_t>(i) * sourceWords, bytes);
}

// Writes the same word into each vertex, for elements that have no source array. Going through
// memcpy puts no alignment demand on the target.
void FillWord(uint8_t* out, int32_t stride, int32_t count, uint32_t word)
{
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(out + static_cast<size_t>(i) * stride, &word, 4);
}

const uint32_t* Words(const VertexSources& sources, int slot)
{
    return static_cast<const uint32_t*>(sources.Get(slot));
}

}  // namespace

bool HasVertexConversion(int32_t formatId) { return FindLayout(formatId) != nullptr; }

// Writes stride * count bytes when the source is interleaved, otherwise the table's elements at
// each stride step. The caller must supply room for that and a stride that matches the format, as
// neither is checked here.
bool ConvertVertices(int32_t formatId, const VertexSources& sources, int32_t stride, int32_t count, void* out)
{
    // Interleaved data wins over the separate arrays and skips the table, so it also works for
    // formats that HasVertexConversion rejects.
    if (const void* interleaved = sources.Get(SOURCE_INTERLEAVED)) {
        std::memcpy(out, interleaved, static_cast<size_t>(stride) * static_cast<size_t>(count));
        return true;
    }
    const Layout* layout = FindLayout(formatId);
    if (!layout)
        return false;
    auto* bytes = static_cast<uint8_t*>(out);
    for (int32_t e = 0; e < layout->count; ++e) {
        const Element& element = layout->elements[e];
        uint8_t* target = bytes + element.offset;
        switch (element.part) {
        case Part::Position:
            CopyPart(target, stride, count, Words(sources, SOURCE_POSITION), 3, 0, 3);
            break;
        case Part::Normal:
            CopyPart(target, stride, count, Words(sources, SOURCE_NORMAL), 3, 0, 3);
            break;
        case Part::Diffuse:
            CopyPart(target, stride, count, Words(sources, SOURCE_DIFFUSE), 1, 0, 1);
            break;
        case Part::Uv0:
            CopyPart(target, stride, count, Words(sources, SOURCE_UV0), 2, 0, 2);
            break;
        case Part::Uv1:
            CopyPart(target, stride, count, Words(sources, SOURCE_UV1), 2, 0, 2);
            break;
        case Part::Uv2:
            CopyPart(target, stride, count, Words(sources, SOURCE_UV2), 2, 0, 2);
            break;
        case Part::Tangent:
            CopyPart(target, stride, count, Words(sources, SOURCE_TANGENT), 4, 0, 4);
            break;
        case Part::SkinIndices:
            // Records of 7 words, of which word 6 alone is copied: the packed bone indices.
            CopyPart(target, stride, count, Words(sources, SOURCE_SKIN), 7, 6, 1);
            break;
        case Part::Weights:
            // Takes the leading words of the same 7-word record, as many as the format stores: two
            // for format 13, four for format 11.
            CopyPart(target, stride, count, Words(sources, SOURCE_SKIN), 7, 0, element.words);
            break;
        case Part::One:
            FillWord(target, stride, count, 0x3F800000u);
            break;
        case Part::Zero:
            FillWord(target, stride, count, 0u);
            break;
        case Part::Bone:
            CopyPart(target, stride, count, Words(sources, SOURCE_BONE), 1, 0, 1);
            break;
        case Part::BoneRepeated: {
            const uint32_t* bones = Words(sources, SOURCE_BONE);
            for (int32_t i = 0; i < count; ++i) {
                // Multiplying by 0x01010101 copies the low byte into all four: bone 0x105 is
                // masked to 0x05 and becomes 0x05050505. Without a bone array the word is 0.
                const uint32_t word = bones ? (bones[i] & 0xFFu) * 0x01010101u : 0u;
                std::memcpy(target + static_cast<size_t>(i) * stride, &word, 4);
            }
            break;
        }
        }
    }
    return true;
}

// Fills a range outside any RenderableBuffer, stepping by the range's own stride. vertexCount is
// not compared with the size of the range, so the caller must keep it within bounds.
bool FillVertexRange(const VertexSources& sources, VertexBuffer* range, int32_t formatId, int32_t vertexCount)
{
    if (!range || !range->GetVertexPool())
        return false;
    VertexPool* pool = range->GetVertexPool();
    void* data = pool->Lock(range);
    if (!data)
        return false;
    const bool converted = ConvertVertices(formatId, sources, range->m_iStride, vertexCount, data);
    // Unlocks before looking at the result, so a format without a conversion does not leave the
    // range locked.
    pool->Unlock(range);
    return converted;
}

// ---------------------------------------------------------------------------

RenderableBuffer::RenderableBuffer() : m_pServer(GetRenderServer()) {}

// Drops one hold per pointer. A shared range sits in both vertex pointers and is released twice,
// matching the two holds taken in SetSharedVertices. The external ranges are not released here.
RenderableBuffer::~RenderableBuffer()
{
    if (m_pIndexRange)
        m_pIndexRange->Release();
    if (m_pVertexRange)
        m_pVertexRange->Release();
    if (m_pSharedVertices)
        m_pSharedVertices->Release();
}

void RenderableBuffer::SetKeepDynamic(bool keep)
{
    if (keep)
        m_dwFlags |= RB_KEEP_DYNAMIC;
    else
        m_dwFlags &= ~RB_KEEP_DYNAMIC;
}

// Makes the buffer draw from another range, starting offset vertices into it. Passing null ends
// the sharing but leaves m_pVertexRange as it was.
void RenderableBuffer::SetSharedVertices(int32_t offset, VertexBuffer* range)
{
    if (m_pSharedVertices)
        m_pSharedVertices->Release();
    m_pSharedVertices = range;
    if (range) {
        if (m_pVertexRange)
            m_pVertexRange->Release();
        m_pVertexRange = range;
        // One hold for m_pSharedVertices and one for m_pVertexRange, since each is released on its
        // own.
        range->m_iHolders += 2;
    }
    m_iSharedOffset = offset;
}

// Copies the client indices into the index range. False when there is no client array or the lock
// fails, and the written flag then stays as it was, so a later Draw can try again.
bool RenderableBuffer::WriteIndices()
{
    IndexPool* pool = m_pIndexRange->GetIndexPool();
    // Tested before the lock, so this exit leaves nothing locked.
    if (!m_pIndices)
        return false;
    uint16_t* data = pool->Lock(m_pIndexRange);
    if (!data)
        return false;
    std::memcpy(data, m_pIndices, static_cast<size_t>(m_iIndexCount) * 2u);
    pool->Unlock(m_pIndexRange);
    m_dwFlags |= RB_INDICES_WRITTEN;
    // Read after the lock, so that a start assigned while locking is the one recorded.
    m_iIndexStart = m_pIndexRange->m_iStart;
    return true;
}

// Converts the client arrays into the vertex range and records where they begin. A failed lock
// returns false with the flags unchanged.
bool RenderableBuffer::WriteVertices()
{
    VertexPool* pool = m_pVertexRange->GetVertexPool();
    void* data = pool->Lock(m_pVertexRange);
    if (!data)
        return false;
    if (!ConvertVertices(m_iFormatId, m_sources, m_pFormat->GetStride(), m_iVertexCount, data)) {
        pool->Unlock(m_pVertexRange);
        VASK_ASSERT(0 && "Not implemented");
    }
    pool->Unlock(m_pVertexRange);
    m_dwFlags |= RB_VERTICES_WRITTEN;
    m_iVertexStart = m_pVertexRange->m_iFirstVertex;
    return true;
}

// Writes static ranges on each call, whether or not they were written before, so it also serves to
// refresh changed arrays. Dynamic ranges are left to Draw, and shared vertices are not touched
// because they are not built from this buffer's arrays.
void RenderableBuffer::Upload()
{
    if (m_iIndexCount > 0 && m_pIndexRange && m_pIndexRange->GetIndexPool()->IsStatic()) {
        WriteIndices();
        m_iIndexStart = m_pIndexRange->m_iStart;
    }
    if (m_iFormatId >= 1 && m_pFormat && !m_pSharedVertices && m_pVertexRange &&
        m_pVertexRange->GetVertexPool()->IsStatic())
        WriteVertices();
}

// Binds indices, format and vertices in turn, writing stale data on the way. Any range or write
// that fails ends the call before anything is drawn.
void RenderableBuffer::Draw()
{
    if (m_iVertexCount == 0 || !m_pServer)
        return;
    RenderServer* server = m_pServer;
    const bool indexed = m_iIndexCount > 0;
    int32_t startIndex = 0;
    if (indexed) {
        // External indices are bound as they are, with no write and no use of this buffer's own
        // index range.
        if (m_pExternalIndices) {
            server->SetIndices(m_pExternalIndices->GetIndexPool()->GetBuffer());
            startIndex = m_pExternalIndices->m_iStart;
        } else {
            if (!m_pIndexRange)
                return;
            IndexPool* pool = m_pIndexRange->GetIndexPool();
            server->SetIndices(pool->GetBuffer());
            bool write = false;
            // Data written through LockIndices is used as it stands for one draw. Clearing the
            // flag sends the next Draw back to the generation test below.
            if (m_dwFlags & RB_INDICES_LOCKED_IN) {
                m_dwFlags &= ~RB_INDICES_LOCKED_IN;
                startIndex = m_iIndexStart;
            } else if (!pool->IsStatic()) {
                m_pIndexRange->m_iCount = m_iIndexCount;
                // Reuse needs all three: the keep flag, an unchanged pool generation, and a start
                // that has been recorded (-1 means none). Otherwise the indices are copied again
                // from the client array.
                if ((m_dwFlags & RB_KEEP_DYNAMIC) && pool->GetGeneration() == m_iIndexGeneration &&
                    m_iIndexStart != -1) {
                    startIndex = m_iIndexStart;
                    write = !(m_dwFlags & RB_INDICES_WRITTEN);
                } else {
                    write = true;
                }
            } else {
                startIndex = m_pIndexRange->m_iStart;
                write = !(m_dwFlags & RB_INDICES_WRITTEN);
            }
            if (write) {
                if (!WriteIndices())
                    return;
                // Taken after the write, so that if the lock itself starts a new generation, that
                // one is recorded and the next Draw does not write again needlessly.
                m_iIndexGeneration = pool->GetGeneration();
                startIndex = m_iIndexStart;
            }
        }
    }

    server->SetVertexFormat(m_pFormat);

    int32_t baseVertex = 0;
    if (m_pExternalVertices) {
        server->SetStreamSource(0, m_pExternalVertices->GetVertexPool()->GetBuffer(), 0,
                                static_cast<uint32_t>(m_pExternalVertices->m_iStride));
        baseVertex = m_pExternalVertices->m_iFirstVertex;
    } else if (m_iFormatId < 1) {
        // Format ids below 1 bind no vertex stream here, so stream 0 stays as the device has it.
        baseVertex = 0;
    } else if (m_pSharedVertices) {
        server->SetStreamSource(0, m_pSharedVertices->GetVertexPool()->GetBuffer(), 0,
                                static_cast<uint32_t>(m_pSharedVertices->m_iStride));
        // The offset counts vertices, not bytes: a range starting at vertex 1000 with an offset of
        // 24 gives base vertex 1024.
        baseVertex = m_pSharedVertices->m_iFirstVertex + m_iSharedOffset;
    } else {
        if (!m_pVertexRange || !m_pFormat)
            return;
        VertexPool* pool = m_pVertexRange->GetVertexPool();
        bool write = false;
        // As for the indices, good for one draw. Once the pool generation has moved on, vertices
        // are rebuilt from the client arrays, and slots that were not set become zeros.
        if (m_dwFlags & RB_VERTICES_LOCKED_IN) {
            m_dwFlags &= ~RB_VERTICES_LOCKED_IN;
            baseVertex = m_iVertexStart;
        } else if (!pool->IsStatic()) {
            // Stride and count go into the range before WriteVertices locks it, so the lock sees
            // the current size.
            m_pVertexRange->m_iStride = m_pFormat->GetStride();
            m_pVertexRange->m_iCount = m_iVertexCount;
            if ((m_dwFlags & RB_KEEP_DYNAMIC) && pool->GetGeneration() == m_iVertexGeneration &&
                m_iVertexStart != -1) {
                baseVertex = m_iVertexStart;
            } else {
                write = true;
            }
        } else {
            baseVertex = m_pVertexRange->m_iFirstVertex;
            write = !(m_dwFlags & RB_VERTICES_WRITTEN);
        }
        if (write) {
            if (!WriteVertices())
                return;
            m_iVertexGeneration = pool->GetGeneration();
            baseVertex = m_iVertexStart;
        }
        server->SetStreamSource(0, pool->GetBuffer(), 0, static_cast<uint32_t>(m_pVertexRange->m_iStride));
    }

    // Kept for Redraw, which works out no offsets of its own.
    m_iLastBaseVertex = baseVertex;
    m_iLastStartIndex = startIndex;
    Redraw();
}

// Issues the draw call alone. Called directly, it relies on the buffers, format and stream of an
// earlier Draw still being bound.
void RenderableBuffer::Redraw()
{
    IDirect3DDevice9* device = m_pServer ? m_pServer->GetDevice() : nullptr;
    if (!device)
        return;
    // The device adds the base vertex to each index, so index 5 with base 1024 fetches vertex 1029
    // and the index data need not change when the vertices move. Without indices the base is
    // simply the first vertex drawn.
    if (m_iIndexCount > 0)
        device->DrawIndexedPrimitive(m_primitiveType, m_iLastBaseVertex, 0, static_cast<UINT>(m_iDrawVertexCount),
                                     static_cast<UINT>(m_iLastStartIndex), static_cast<UINT>(m_iPrimitiveCount));
    else
        device->DrawPrimitive(m_primitiveType, static_cast<UINT>(m_iLastBaseVertex),
                              static_cast<UINT>(m_iPrimitiveCount));
}

// Opens the vertex range for direct writing, allocating a dynamic one on first use. A count of 0
// or less keeps the current vertex count, and for an existing static range the count is ignored.
// Null means nothing was locked.
void* RenderableBuffer::LockVertices(int32_t count)
{
    if (!m_pFormat || !m_pServer)
        return nullptr;
    if (!m_pVertexRange) {
        if (count > 0)
            m_iVertexCount = count;
        m_pVertexRange = m_pServer->AllocVertices(VertexRequest{POOL_DYNAMIC, m_pFormat->GetStride(), m_iVertexCount});
        if (!m_pVertexRange)
            return nullptr;
    }
    VertexPool* pool = m_pVertexRange->GetVertexPool();
    if (!pool->IsStatic()) {
        if (count > 0)
            m_iVertexCount = count;
        m_pVertexRange->m_iStride = m_pFormat->GetStride();
        m_pVertexRange->m_iCount = m_iVertexCount;
    }
    void* data = pool->Lock(m_pVertexRange);
    if (!data)
        return nullptr;
    // What is written now is this generation's data.
    m_iVertexGeneration = pool->GetGeneration();
    // Set while the lock is still open, but the start is recorded by UnlockVertices, so that must
    // run before the next Draw.
    m_dwFlags |= RB_VERTICES_WRITTEN | RB_VERTICES_LOCKED_IN | RB_VERTEX_LOCK_OPEN;
    return data;
}

void RenderableBuffer::UnlockVertices()
{
    if (!m_pVertexRange)
        return;
    m_pVertexRange->GetVertexPool()->Unlock(m_pVertexRange);
    m_dwFlags &= ~RB_VERTEX_LOCK_OPEN;
    m_iVertexStart = m_pVertexRange->m_iFirstVertex;
}

// The index counterpart of LockVertices, with the same rules for the count and for null.
uint16_t* RenderableBuffer::LockIndices(int32_t count)
{
    if (!m_pServer)
        return nullptr;
    if (!m_pIndexRange) {
        if (count > 0)
            m_iIndexCount = count;
        m_pIndexRange = m_pServer->AllocIndices(IndexRequest{POOL_DYNAMIC, m_iIndexCount});
        if (!m_pIndexRange)
            return nullptr;
    }
    IndexPool* pool = m_pIndexRange->GetIndexPool();
    if (!pool->IsStatic()) {
        if (count > 0)
            m_iIndexCount = count;
        m_pIndexRange->m_iCount = m_iIndexCount;
    }
    uint16_t* data = pool->Lock(m_pIndexRange);
    if (!data)
        return nullptr;
    m_iIndexGeneration = pool->GetGeneration();
    m_dwFlags |= RB_INDICES_WRITTEN | RB_INDICES_LOCKED_IN | RB_INDEX_LOCK_OPEN;
    return data;
}

// Closes the lock and records the start that the next Draw uses; does nothing when there is no
// range.
void RenderableBuffer::UnlockIndices()
{
    if (!m_pIndexRange)
        return;
    m_pIndexRange->GetIndexPool()->Unlock(m_pIndexRange);
    m_dwFlags &= ~RB_INDEX_LOCK_OPEN;
    m_iIndexStart = m_pIndexRange->m_iStart;
}

}  // namespace Vask
