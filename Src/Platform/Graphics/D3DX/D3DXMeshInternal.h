#pragma once
// The mesh object behind ID3DXMesh, shared by the mesh calls and the skin
// conversion.

#include "Platform/Graphics/D3DX/D3DX9Mesh.h"
#include "Platform/Graphics/D3DX/D3DXRefCounted.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vask::D3DX {

// An index that names nothing (no vertex, no bone, no copy yet).
constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;

constexpr DWORD NO_FACE = 0xFFFFFFFFu;

// Bytes of one element of a declaration type, 0 for none.
uint32_t DeclTypeSize(BYTE type);

// Reads a declaration up to its end marker: the elements without the marker
// and the vertex size. False for a declaration without an end marker within
// MAXD3DDECLLENGTH elements, an element outside stream 0 or of an unknown
// type.
bool ReadDeclaration(const D3DVERTEXELEMENT9* declaration, std::vector<D3DVERTEXELEMENT9>& elements,
                     uint32_t& stride);

// Adjacency of faces given as three corners each (see
// ID3DXBaseMesh::ConvertPointRepsToAdjacency); reps may be null.
void BuildAdjacency(const uint32_t* corners, size_t faceCount, const DWORD* reps, DWORD* adjacency);

class Mesh final : public RefCounted<ID3DXMesh> {
public:
    // Null when the memory cannot be had.
    static Mesh* Create(DWORD faces, DWORD vertices, DWORD options, const std::vector<D3DVERTEXELEMENT9>& elements,
                        uint32_t stride);

    DWORD GetNumFaces() override { return m_dwFaces; }
    DWORD GetNumVertices() override { return m_dwVertices; }
    DWORD GetNumBytesPerVertex() override { return m_dwStride; }
    DWORD GetOptions() override { return m_dwOptions; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;
    HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) override;
    HRESULT UnlockVertexBuffer() override;
    HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) override;
    HRESULT UnlockIndexBuffer() override;
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override;
    HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) override;
    HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) override;
    HRESULT UnlockAttributeBuffer() override;
    HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                            LPD3DXBUFFER* ppVertexRemap) override;

    // Direct access for the conversions of this library.
    bool Is32Bit() const { return (m_dwOptions & D3DXMESH_32BIT) != 0; }
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_aElements; }
    uint8_t* Vertex(size_t v) { return m_aVertices.data() + v * m_dwStride; }
    // All corners as 32-bit values; false when one names no vertex.
    bool ReadCorners(std::vector<uint32_t>& corners) const;
    void SetCorner(size_t i, uint32_t v)
    {
        if (Is32Bit()) {
            reinterpret_cast<uint32_t*>(m_aIndices.data())[i] = v;
        } else {
            reinterpret_cast<uint16_t*>(m_aIndices.data())[i] = static_cast<uint16_t>(v);
        }
    }
    DWORD* Attributes() { return m_aAttributes.data(); }
    void SetAttributeTable(std::vector<D3DXATTRIBUTERANGE> table) { m_aAttributeTable = std::move(table); }

private:
    Mesh() = default;

    DWORD m_dwFaces = 0;
    DWORD m_dwVertices = 0;
    DWORD m_dwOptions = 0;
    uint32_t m_dwStride = 0;
    std::vector<D3DVERTEXELEMENT9> m_aElements;
    std::vector<uint8_t> m_aVertices;
    std::vector<uint8_t> m_aIndices;
    std::vector<DWORD> m_aAttributes;
    std::vector<D3DXATTRIBUTERANGE> m_aAttributeTable;
    int m_iVertexLocks = 0;
    int m_iIndexLocks = 0;
    int m_iAttributeLocks = 0;
};

}  // namespace Vask::D3DX
