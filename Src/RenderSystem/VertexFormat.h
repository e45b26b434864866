#pragma once
// One entry of the render server's table of vertex declarations: the element
// list (closed by the end marker), the declaration made from it, the id in the
// table and the bytes per vertex.
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>
#include <memory>

namespace Vask {

class VertexFormat {
public:
    VertexFormat();
    ~VertexFormat();
    VertexFormat(const VertexFormat&) = delete;
    VertexFormat& operator=(const VertexFormat&) = delete;

    // Appends one element (the array grows by 10 when full).
    void AddElement(uint8_t stream, uint8_t offset, uint8_t type, uint8_t method, uint8_t usage, uint8_t usageIndex);
    bool CreateDeclaration(IDirect3DDevice9* device);
    void ReleaseDeclaration();
    bool Equals(const VertexFormat& other) const;
    // A copy of the elements, count, stride and id without a declaration.
    VertexFormat* Clone() const;

    IDirect3DVertexDeclaration9* GetDeclaration() const { return m_pDeclaration; }
    int32_t GetElementCount() const { return m_iElementCount; }
    const D3DVERTEXELEMENT9* GetElements() const { return m_pElements.get(); }
    int32_t GetId() const { return m_iId; }
    void SetId(int32_t id) { m_iId = id; }
    int32_t GetStride() const { return m_iStride; }
    void SetStride(int32_t stride) { m_iStride = stride; }
    // The blend weights a vertex carries (the floats of its BLENDWEIGHT
    // element), 0 without one.
    int32_t GetBlendWeightCount() const { return m_iBlendWeights; }

private:
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    int32_t m_iElementCount = 0;
    std::unique_ptr<D3DVERTEXELEMENT9[]> m_pElements;
    int32_t m_iCapacity = 10;
    int32_t m_iId = 0;
    int32_t m_iStride = 0;
    int32_t m_iBlendWeights = 0;
};

}  // namespace Vask
