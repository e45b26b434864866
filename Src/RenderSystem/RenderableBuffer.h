#pragma once
// One drawable batch: a vertex range and an index range of the render
// server's pools, their vertex format, the primitive type and count, and the
// client arrays the vertices are built from. The arrays are converted into
// the format's layout when the buffer uploads (static ranges, once) or draws
// (dynamic ranges, once per pool generation).
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>

namespace Vask {

class IndexBuffer;
class RenderServer;
class VertexBuffer;
class VertexFormat;

// Source slots of the client arrays.
constexpr int SOURCE_INTERLEAVED = 0;  // vertices in the format's layout
constexpr int SOURCE_POSITION = 1;     // 3 floats
constexpr int SOURCE_NORMAL = 2;       // 3 floats
constexpr int SOURCE_DIFFUSE = 3;      // one ARGB word
constexpr int SOURCE_SKIN = 4;         // 7 words: weights 0-3, two unused, bone indices packed in word 6
constexpr int SOURCE_UV0 = 5;          // 2 floats
constexpr int SOURCE_UV1 = 6;
constexpr int SOURCE_UV2 = 7;
constexpr int SOURCE_SPARE = 8;
constexpr int SOURCE_BONE = 9;      // one 32-bit bone index
constexpr int SOURCE_TANGENT = 10;  // 4 floats
constexpr int SOURCE_SLOTS = 11;

// The eleven source slots as a record of their own (to fill a vertex range
// that no buffer owns).
class VertexSources {
public:
    VertexSources() = default;
    void Set(int slot, const void* data)
    {
        if (slot >= 0 && slot < SOURCE_SLOTS)
            m_apData[slot] = data;
    }
    const void* Get(int slot) const { return slot >= 0 && slot < SOURCE_SLOTS ? m_apData[slot] : nullptr; }

private:
    const void* m_apData[SOURCE_SLOTS] = {};
};

// Whether vertices of a format can be built from separate arrays.
bool HasVertexConversion(int32_t formatId);
// Writes count vertices of the format from the sources (the interleaved slot,
// when set, is copied as it is). False for a format without a conversion.
bool ConvertVertices(int32_t formatId, const VertexSources& sources, int32_t stride, int32_t count, void* out);

bool FillVertexRange(const VertexSources& sources, VertexBuffer* range, int32_t formatId, int32_t vertexCount);

// flags
constexpr uint32_t RB_VERTICES_WRITTEN = 0x01;  // the vertex range holds this buffer's vertices
constexpr uint32_t RB_INDICES_WRITTEN = 0x02;
constexpr uint32_t RB_VERTICES_LOCKED_IN = 0x04;  // written through LockVertices since the last draw
constexpr uint32_t RB_INDICES_LOCKED_IN = 0x08;
constexpr uint32_t RB_KEEP_DYNAMIC = 0x10;  // rewrite dynamic data only after the pool was discarded
constexpr uint32_t RB_VERTEX_LOCK_OPEN = 0x20;
constexpr uint32_t RB_INDEX_LOCK_OPEN = 0x40;

class RenderableBuffer : public RefObject {
public:
    RenderableBuffer();
    ~RenderableBuffer() override;

    void SetVertexArray(int slot, const void* data) { m_sources.Set(slot, data); }
    const void* GetVertexArray(int slot) const { return m_sources.Get(slot); }
    void SetIndexArray(const uint16_t* indices) { m_pIndices = indices; }
    const uint16_t* GetIndexArray() const { return m_pIndices; }
    void SetKeepDynamic(bool keep);
    bool GetKeepDynamic() const { return (m_dwFlags & RB_KEEP_DYNAMIC) != 0; }
    void SetSharedVertices(int32_t offset, VertexBuffer* range);

    void Upload();
    void Draw();
    void Redraw();
    void* LockVertices(int32_t count);
    void UnlockVertices();
    uint16_t* LockIndices(int32_t count);
    void UnlockIndices();

    const VertexSources& GetSources() const { return m_sources; }

    IndexBuffer* m_pIndexRange = nullptr;
    VertexBuffer* m_pVertexRange = nullptr;
    VertexBuffer* m_pSharedVertices = nullptr;
    int32_t m_iSharedOffset = 0;
    uint32_t m_dwFlags = RB_KEEP_DYNAMIC;
    int32_t m_iFormatId = 0x7FFFFFFF;
    VertexFormat* m_pFormat = nullptr;
    int32_t m_iIndexCount = 0;
    int32_t m_iVertexCount = 0;
    int32_t m_iDrawVertexCount = 0;
    D3DPRIMITIVETYPE m_primitiveType = D3DPT_TRIANGLELIST;
    int32_t m_iPrimitiveCount = 0;
    int32_t m_iVertexGeneration = 0;
    int32_t m_iVertexStart = -1;
    int32_t m_iIndexGeneration = 0;
    int32_t m_iIndexStart = -1;
    IndexBuffer* m_pExternalIndices = nullptr;
    VertexBuffer* m_pExternalVertices = nullptr;
    RenderServer* m_pServer;
    int32_t m_iLastBaseVertex = 0;
    int32_t m_iLastStartIndex = 0;

private:
    bool WriteIndices();
    bool WriteVertices();

    VertexSources m_sources;
    const uint16_t* m_pIndices = nullptr;
};

}  // namespace Vask
