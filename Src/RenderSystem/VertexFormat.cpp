/*
 * Builds a Direct3D 9 vertex element list one entry at a time and turns it into a device
 * declaration on request. The elements stay in memory after that, so the declaration can be
 * released and created again from the same list. Comparing and copying work on the elements and
 * leave the device object out.
 */
#include "RenderSystem/VertexFormat.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"

#include <cstring>

namespace Vask {

// The 10 entries here must match the starting value of m_iCapacity, which AddElement trusts when
// it decides to grow.
VertexFormat::VertexFormat() : m_pElements(std::make_unique_for_overwrite<D3DVERTEXELEMENT9[]>(10)) {}

VertexFormat::~VertexFormat()
{
    ReleaseDeclaration();
}

void VertexFormat::AddElement(uint8_t stream, uint8_t offset, uint8_t type, uint8_t method, uint8_t usage,
                              uint8_t usageIndex)
{
    if (m_iElementCount == m_iCapacity) {
        auto grown = std::make_unique_for_overwrite<D3DVERTEXELEMENT9[]>(m_iCapacity + 10);
        std::memcpy(grown.get(), m_pElements.get(), sizeof(D3DVERTEXELEMENT9) * static_cast<size_t>(m_iElementCount));
        m_pElements = std::move(grown);
        m_iCapacity += 10;
    }
    m_pElements[m_iElementCount++] = D3DVERTEXELEMENT9{stream, offset, type, method, usage, usageIndex};
    // The float types are numbered consecutively from FLOAT1 = 0, so FLOAT3 (2) gives 2 - 0 + 1 =
    // 3 weights. Types above FLOAT4 leave the count alone.
    if (usage == D3DDECLUSAGE_BLENDWEIGHT && type <= D3DDECLTYPE_FLOAT4)
        m_iBlendWeights = type - D3DDECLTYPE_FLOAT1 + 1;
}

void VertexFormat::ReleaseDeclaration()
{
    if (m_pDeclaration) {
        m_pDeclaration->Release();
        m_pDeclaration = nullptr;
    }
}

bool VertexFormat::CreateDeclaration(IDirect3DDevice9* device)
{
    if (m_iElementCount == 0 || !device)
        return false;
    ReleaseDeclaration();
    // Direct3D gets no element count and reads up to the end marker, so the caller must have added
    // that marker as the last element.
    const HRESULT hr = device->CreateVertexDeclaration(m_pElements.get(), &m_pDeclaration);
    if (FAILED(hr) || !m_pDeclaration) {
        m_pDeclaration = nullptr;
        LogMessage("Failed to create vertex declaration, code(0x%X)", static_cast<unsigned>(hr));
        LogMessage("Vertex decl: ");
        for (int32_t i = 0; i < m_iElementCount; ++i) {
            const D3DVERTEXELEMENT9& e = m_pElements[i];
            LogMessage("stm(%d),ofs(%d),type(%d),method(%d),usage(%d),idx(%d)", e.Stream, e.Offset, e.Type, e.Method,
                       e.Usage, e.UsageIndex);
        }
        return false;
    }
    return true;
}

bool VertexFormat::Equals(const VertexFormat& other) const
{
    if (m_iElementCount != other.m_iElementCount)
        return false;
    // Elements are compared by position, so the same elements in another order count as different.
    // Id and stride play no part.
    for (int32_t i = 0; i < m_iElementCount; ++i) {
        const D3DVERTEXELEMENT9& a = m_pElements[i];
        const D3DVERTEXELEMENT9& b = other.m_pElements[i];
        if (a.Stream != b.Stream || a.Offset != b.Offset || a.Type != b.Type || a.Method != b.Method ||
            a.Usage != b.Usage || a.UsageIndex != b.UsageIndex)
            return false;
    }
    return true;
}

VertexFormat* VertexFormat::Clone() const
{
    auto* copy = new VertexFormat();
    // Going through AddElement grows the copy's array as needed and works out its blend weight
    // count again. The caller owns the returned object.
    for (int32_t i = 0; i < m_iElementCount; ++i) {
        const D3DVERTEXELEMENT9& e = m_pElements[i];
        copy->AddElement(static_cast<uint8_t>(e.Stream), static_cast<uint8_t>(e.Offset), e.Type, e.Method, e.Usage,
                         e.UsageIndex);
    }
    copy->m_iId = m_iId;
    copy->m_iStride = m_iStride;
    return copy;
}

}  // namespace Vask
