#pragma once
// D3DX meshes and skin information: a mesh in system memory described by a
// vertex declaration, its adjacency, its optimisation for the post-transform
// vertex cache, and the split of a skinned mesh into bone combinations for
// indexed vertex blending in a vertex shader.
//
// Meshes of this layer always live in system memory and are never drawn
// through D3DX: they are filled and read through their locks. So no device is
// needed to make one (a null device is accepted and none is kept), and the
// pool options are accepted and change nothing.

#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/D3DX/D3DX9Shader.h"

constexpr HRESULT D3DXERR_INVALIDMESH = static_cast<HRESULT>(0x88760B55u);
constexpr HRESULT D3DXERR_TOOMANYINFLUENCES = static_cast<HRESULT>(0x88760B58u);

// The longest declaration a mesh reports, its end marker included.
constexpr UINT MAX_FVF_DECL_SIZE = MAXD3DDECLLENGTH + 1;

// Mesh options. Without D3DXMESH_32BIT the indices are 16-bit and a mesh holds
// at most 65535 vertices.
constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_SYSTEMMEM = D3DXMESH_VB_SYSTEMMEM | D3DXMESH_IB_SYSTEMMEM;
constexpr DWORD D3DXMESH_MANAGED = D3DXMESH_VB_MANAGED | D3DXMESH_IB_MANAGED;

// OptimizeInplace flags. Each level includes the ones before it:
// COMPACT drops the vertices no face uses; ATTRSORT also sorts the faces by
// attribute id (stable), builds the attribute table and gives every attribute
// vertices of its own (a vertex used by several attributes is copied) unless
// DONOTSPLIT is given; VERTEXCACHE also reorders the faces of each attribute
// for the post-transform vertex cache. From ATTRSORT on, vertices follow the
// order in which the faces first use them. IGNOREVERTS leaves the vertices
// alone (no compaction, split or reordering). Faces are never dropped and keep
// the order of their corners.
constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;
constexpr DWORD D3DXMESHOPT_IGNOREVERTS = 0x10000000;
constexpr DWORD D3DXMESHOPT_DONOTSPLIT = 0x20000000;

// The faces of one attribute id after sorting: faces FaceStart ..
// FaceStart + FaceCount - 1 use vertices VertexStart .. VertexStart +
// VertexCount - 1.
struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

// One subset of an indexed-blended mesh: its faces (attribute id of the mesh =
// the combination's index), its vertices, the attribute id the faces had in
// the source mesh, and its bone palette: BoneId[k] is the bone whose matrix
// goes into palette slot k, UINT_MAX for an unused slot. BoneId points into
// the buffer that holds the table.
struct D3DXBONECOMBINATION {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
    DWORD* BoneId;
};

class ID3DXBaseMesh : public IUnknown {
public:
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    // The elements and the end marker.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
    // Locks hand out the mesh's own memory; the flags change nothing. The
    // vertex memory holds at least the vertices the mesh was made with (a
    // compaction leaves the dropped vertices behind the new count).
    virtual HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    // Three indices per face, 16-bit or with D3DXMESH_32BIT 32-bit.
    virtual HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // With a null table only the size is stored. A new mesh has no table;
    // ATTRSORT and the indexed-blended conversion make one.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
    // Three entries per face: the face across edge k (corner k to corner
    // k + 1), 0xFFFFFFFF for none. Vertices with the same point
    // representative count as one (null: every vertex is its own). Faces meet
    // across an edge they run in opposite directions first; an edge shared
    // by more faces pairs them in face order; an edge whose two corners are
    // one point has no neighbour.
    virtual HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) = 0;
};

class ID3DXMesh : public ID3DXBaseMesh {
public:
    // One attribute id per face.
    virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // Reorders faces and vertices (see the D3DXMESHOPT flags); refused while
    // a buffer is locked. Each output is optional: the adjacency of the new
    // faces (may be the input array), pFaceRemap[new face] = old face, and a
    // buffer of one DWORD per new vertex holding its old vertex.
    virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                                    DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap) = 0;
};
typedef ID3DXMesh* LPD3DXMESH;

// The bone influences of the vertices of a mesh.
class ID3DXSkinInfo : public IUnknown {
public:
    // Replaces the bone's influences: numInfluences pairs of a vertex and its
    // weight.
    virtual HRESULT SetBoneInfluence(DWORD Bone, DWORD numInfluences, const DWORD* vertices,
                                     const FLOAT* weights) = 0;
    // 0 for a bone that does not exist.
    virtual DWORD GetNumBoneInfluences(DWORD Bone) = 0;
    virtual HRESULT GetBoneInfluence(DWORD Bone, DWORD* vertices, FLOAT* weights) = 0;
    virtual DWORD GetNumBones() = 0;
    // Splits a mesh with the skin's vertex count into bone combinations that
    // each need at most paletteSize bones, for one draw per combination with
    // its palette of matrices. Options are the new mesh's (its indices are
    // 32-bit also when the source's are). Faces keep their corners; a face
    // whose vertices need more bones than the palette holds fails the call
    // with D3DXERR_TOOMANYINFLUENCES. Each combination's faces are contiguous
    // and carry its index as attribute id; its vertices are contiguous and
    // copied for each combination that uses them; vertices no face uses are
    // dropped. Every vertex gets a BLENDWEIGHT FLOAT3 element and a
    // BLENDINDICES UBYTE4 element after the source's elements (which lose any
    // blend elements of their own): its influences, heaviest first, at most
    // four (weights of 0 are not influences), as palette slots and weights;
    // the fourth weight is one minus the other three, unused slots hold slot 0
    // and weight 0. The adjacency (optional; null means none is known) guides
    // which faces share a combination. Outputs, each optional except ppMesh:
    // the adjacency, face and vertex remaps (new to old, as OptimizeInplace),
    // the most influences of a vertex (at least 1), and the combinations.
    virtual HRESULT ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize,
                                                const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                                                DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                                                DWORD* pMaxVertexInfl, DWORD* pNumBoneCombinations,
                                                LPD3DXBUFFER* ppBoneCombinationTable, LPD3DXMESH* ppMesh) = 0;
};
typedef ID3DXSkinInfo* LPD3DXSKININFO;

// A buffer of NumBytes zero bytes.
HRESULT D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

// A mesh of zeroed vertices, indices and attribute ids. The declaration must
// lie in stream 0 and end with D3DDECL_END() within MAXD3DDECLLENGTH
// elements.
HRESULT D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                       IDirect3DDevice9* pD3DDevice, LPD3DXMESH* ppMesh);

// Skin information for meshes of NumVertices vertices, without influences.
// The declaration describes those meshes (checked as D3DXCreateMesh does).
HRESULT D3DXCreateSkinInfo(DWORD NumVertices, const D3DVERTEXELEMENT9* pDeclaration, DWORD NumBones,
                           LPD3DXSKININFO* ppSkinInfo);
