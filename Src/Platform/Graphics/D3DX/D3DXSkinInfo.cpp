#include "Platform/Graphics/D3DX/D3DXMeshInternal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vask::D3DX {

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t MAX_INFLUENCES = 4;
// Blend indices are bytes: a combination never needs more slots than this.
constexpr uint32_t MAX_SLOTS = 256;
constexpr uint32_t WEIGHTS_BYTES = 12;  // FLOAT3
constexpr uint32_t INDICES_BYTES = 4;   // UBYTE4

// A vertex's influences, heaviest first.
struct VertexInfluences {
    uint32_t count = 0;
    uint32_t bones[MAX_INFLUENCES] = {};
    float weights[MAX_INFLUENCES] = {};
};

struct Combination {
    DWORD attribute;
    size_t faceStart;
    size_t faceCount = 0;
    size_t vertexStart = 0;
    size_t vertexCount = 0;
    std::vector<uint32_t> palette;
};

class SkinInfo final : public RefCounted<ID3DXSkinInfo> {
public:
    SkinInfo(DWORD vertices, DWORD bones) : m_dwVertices(vertices), m_aBones(bones) {}

    HRESULT SetBoneInfluence(DWORD Bone, DWORD numInfluences, const DWORD* vertices, const FLOAT* weights) override
    {
        if (Bone >= m_aBones.size() || (numInfluences > 0 && (vertices == nullptr || weights == nullptr))) {
            return D3DERR_INVALIDCALL;
        }
        for (DWORD i = 0; i < numInfluences; ++i) {
            if (vertices[i] >= m_dwVertices) {
                return D3DERR_INVALIDCALL;
            }
        }
        try {
            m_aBones[Bone].vertices.assign(vertices, vertices + numInfluences);
            m_aBones[Bone].weights.assign(weights, weights + numInfluences);
        } catch (const std::bad_alloc&) {
            m_aBones[Bone] = {};
            return E_OUTOFMEMORY;
        }
        return D3D_OK;
    }

    DWORD GetNumBoneInfluences(DWORD Bone) override
    {
        return Bone < m_aBones.size() ? static_cast<DWORD>(m_aBones[Bone].vertices.size()) : 0;
    }

    HRESULT GetBoneInfluence(DWORD Bone, DWORD* vertices, FLOAT* weights) override
    {
        if (Bone >= m_aBones.size()) {
            return D3DERR_INVALIDCALL;
        }
        const Influences& b = m_aBones[Bone];
        if (!b.vertices.empty() && (vertices == nullptr || weights == nullptr)) {
            return D3DERR_INVALIDCALL;
        }
        std::copy(b.vertices.begin(), b.vertices.end(), vertices);
        std::copy(b.weights.begin(), b.weights.end(), weights);
        return D3D_OK;
    }

    DWORD GetNumBones() override { return static_cast<DWORD>(m_aBones.size()); }

    HRESULT ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize,
                                        const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                        LPD3DXBUFFER* ppVertexRemap, DWORD* pMaxVertexInfl,
                                        DWORD* pNumBoneCombinations, LPD3DXBUFFER* ppBoneCombinationTable,
                                        LPD3DXMESH* ppMesh) override;

private:
    struct Influences {
        std::vector<DWORD> vertices;
        std::vector<float> weights;
    };

    void CollectInfluences(std::vector<VertexInfluences>& out, uint32_t& maxCount) const;

    DWORD m_dwVertices;
    std::vector<Influences> m_aBones;
};

void SkinInfo::CollectInfluences(std::vector<VertexInfluences>& out, uint32_t& maxCount) const
{
    // Every influence of a vertex (bone and weight), grouped by vertex.
    std::vector<uint32_t> first(static_cast<size_t>(m_dwVertices) + 1, 0);
    for (const Influences& b : m_aBones) {
        for (size_t i = 0; i < b.vertices.size(); ++i) {
            if (b.weights[i] != 0.0f) {
                ++first[b.vertices[i] + 1];
            }
        }
    }
    for (size_t v = 0; v < m_dwVertices; ++v) {
        first[v + 1] += first[v];
    }
    struct Entry {
        uint32_t bone;
        float weight;
    };
    std::vector<Entry> entries(first[m_dwVertices]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t bone = 0; bone < m_aBones.size(); ++bone) {
        const Influences& b = m_aBones[bone];
        for (size_t i = 0; i < b.vertices.size(); ++i) {
            if (b.weights[i] != 0.0f) {
                entries[fill[b.vertices[i]]++] = {bone, b.weights[i]};
            }
        }
    }
    out.assign(m_dwVertices, VertexInfluences{});
    maxCount = 1;
    for (size_t v = 0; v < m_dwVertices; ++v) {
        Entry* begin = entries.data() + first[v];
        Entry* end = entries.data() + first[v + 1];
        // One entry per bone (a bone named twice adds its weights), heaviest
        // first; ties by bone.
        std::sort(begin, end, [](const Entry& a, const Entry& b) { return a.bone < b.bone; });
        Entry* last = begin;
        for (Entry* e = begin; e != end; ++e) {
            if (e != begin && e->bone == (last - 1)->bone) {
                (last - 1)->weight += e->weight;
            } else {
                *last++ = *e;
            }
        }
        last = std::remove_if(begin, last, [](const Entry& e) { return e.weight == 0.0f; });
        std::stable_sort(begin, last, [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
        VertexInfluences& vi = out[v];
        vi.count = std::min(static_cast<uint32_t>(last - begin), MAX_INFLUENCES);
        for (uint32_t j = 0; j < vi.count; ++j) {
            vi.bones[j] = begin[j].bone;
            vi.weights[j] = begin[j].weight;
        }
        maxCount = std::max(maxCount, vi.count);
    }
}

// The distinct bones of a face's corners (at most 12); returns their count.
uint32_t FaceBones(const std::vector<VertexInfluences>& influences, const uint32_t* corners, uint32_t bones[12])
{
    uint32_t n = 0;
    for (int k = 0; k < 3; ++k) {
        const VertexInfluences& vi = influences[corners[k]];
        for (uint32_t j = 0; j < vi.count; ++j) {
            if (std::find(bones, bones + n, vi.bones[j]) == bones + n) {
                bones[n++] = vi.bones[j];
            }
        }
    }
    return n;
}

HRESULT SkinInfo::ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize,
                                              const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                              LPD3DXBUFFER* ppVertexRemap, DWORD* pMaxVertexInfl,
                                              DWORD* pNumBoneCombinations, LPD3DXBUFFER* ppBoneCombinationTable,
                                              LPD3DXMESH* ppMesh)
{
    if (ppVertexRemap) {
        *ppVertexRemap = nullptr;
    }
    if (ppBoneCombinationTable) {
        *ppBoneCombinationTable = nullptr;
    }
    if (ppMesh) {
        *ppMesh = nullptr;
    }
    Mesh* source = dynamic_cast<Mesh*>(pMesh);
    if (source == nullptr || ppMesh == nullptr || paletteSize == 0 || source->GetNumVertices() != m_dwVertices) {
        return D3DERR_INVALIDCALL;
    }
    const uint32_t slots = std::min(static_cast<uint32_t>(paletteSize), MAX_SLOTS);
    const size_t faceCount = source->GetNumFaces();
    const DWORD* attributes = source->Attributes();
    Mesh* result = nullptr;
    LPD3DXBUFFER vertexRemap = nullptr;
    LPD3DXBUFFER combinationTable = nullptr;
    auto fail = [&](HRESULT hr) {
        if (result) {
            result->Release();
        }
        if (vertexRemap) {
            vertexRemap->Release();
        }
        if (combinationTable) {
            combinationTable->Release();
        }
        return hr;
    };
    try {
        std::vector<uint32_t> corners;
        if (!source->ReadCorners(corners)) {
            return D3DXERR_INVALIDMESH;
        }
        std::vector<VertexInfluences> influences;
        uint32_t maxInfluences = 1;
        CollectInfluences(influences, maxInfluences);

        uint32_t bones[12];
        for (size_t f = 0; f < faceCount; ++f) {
            if (FaceBones(influences, &corners[f * 3], bones) > slots) {
                return D3DXERR_TOOMANYINFLUENCES;
            }
        }

        // Faces by attribute, each attribute in face order.
        std::vector<uint32_t> order(faceCount);
        for (uint32_t f = 0; f < faceCount; ++f) {
            order[f] = f;
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return attributes[a] < attributes[b]; });

        // Combinations: grow each from the first face left over, breadth
        // first across the adjacency, taking every face whose bones still
        // fit; when that runs out, from the next face of the attribute that
        // fits.
        std::vector<Combination> combinations;
        std::vector<uint32_t> faces;  // new face -> old face
        faces.reserve(faceCount);
        std::vector<bool> assigned(faceCount, false);
        std::vector<uint32_t> rejected(faceCount, NONE);
        std::vector<uint32_t> boneCombination(m_aBones.size(), NONE);
        std::vector<uint32_t> queue;
        for (size_t runStart = 0; runStart < faceCount;) {
            const DWORD attribute = attributes[order[runStart]];
            size_t runEnd = runStart;
            while (runEnd < faceCount && attributes[order[runEnd]] == attribute) {
                ++runEnd;
            }
            size_t firstOpen = runStart;
            while (true) {
                while (firstOpen < runEnd && assigned[order[firstOpen]]) {
                    ++firstOpen;
                }
                if (firstOpen == runEnd) {
                    break;
                }
                const uint32_t c = static_cast<uint32_t>(combinations.size());
                Combination& combination = combinations.emplace_back();
                combination.attribute = attribute;
                combination.faceStart = faces.size();
                auto tryAdd = [&](uint32_t f) {
                    const uint32_t n = FaceBones(influences, &corners[f * 3], bones);
                    uint32_t added = 0;
                    for (uint32_t i = 0; i < n; ++i) {
                        added += boneCombination[bones[i]] != c;
                    }
                    if (combination.palette.size() + added > slots) {
                        rejected[f] = c;
                        return false;
                    }
                    for (uint32_t i = 0; i < n; ++i) {
                        if (boneCombination[bones[i]] != c) {
                            boneCombination[bones[i]] = c;
                            combination.palette.push_back(bones[i]);
                        }
                    }
                    assigned[f] = true;
                    faces.push_back(f);
                    queue.push_back(f);
                    return true;
                };
                queue.clear();
                size_t head = 0;
                size_t scan = firstOpen;
                while (true) {
                    while (head < queue.size()) {
                        const uint32_t f = queue[head++];
                        for (int k = 0; pAdjacencyIn && k < 3; ++k) {
                            const DWORD g = pAdjacencyIn[f * 3 + k];
                            if (g < faceCount && !assigned[g] && rejected[g] != c && attributes[g] == attribute) {
                                tryAdd(g);
                            }
                        }
                    }
                    bool seeded = false;
                    for (; scan < runEnd && !seeded; ++scan) {
                        const uint32_t f = order[scan];
                        if (!assigned[f] && rejected[f] != c) {
                            seeded = tryAdd(f);
                        }
                    }
                    if (!seeded) {
                        break;
                    }
                }
                combination.faceCount = faces.size() - combination.faceStart;
            }
            runStart = runEnd;
        }

        // Vertices: each combination's own, in the order its faces use them.
        std::vector<uint32_t> vertices;  // new vertex -> old vertex
        std::vector<uint32_t> vertexCombination(m_dwVertices, NONE);
        std::vector<uint32_t> vertexIndex(m_dwVertices, 0);
        std::vector<uint32_t> newCorners(faceCount * 3);
        for (uint32_t c = 0; c < combinations.size(); ++c) {
            Combination& combination = combinations[c];
            combination.vertexStart = vertices.size();
            for (size_t i = combination.faceStart; i < combination.faceStart + combination.faceCount; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = corners[faces[i] * 3 + k];
                    if (vertexCombination[v] != c) {
                        vertexCombination[v] = c;
                        vertexIndex[v] = static_cast<uint32_t>(vertices.size());
                        vertices.push_back(v);
                    }
                    newCorners[i * 3 + k] = vertexIndex[v];
                }
            }
            combination.vertexCount = vertices.size() - combination.vertexStart;
        }
        const DWORD options = Options | (source->GetOptions() & D3DXMESH_32BIT);
        if (!(options & D3DXMESH_32BIT) && vertices.size() > 0xFFFF) {
            return D3DERR_INVALIDCALL;
        }

        // The new declaration: the source's elements without blend elements,
        // then the weights and the indices.
        std::vector<D3DVERTEXELEMENT9> elements;
        uint32_t keptStride = 0;
        for (const D3DVERTEXELEMENT9& e : source->Elements()) {
            if (e.Usage != D3DDECLUSAGE_BLENDWEIGHT && e.Usage != D3DDECLUSAGE_BLENDINDICES) {
                elements.push_back(e);
                keptStride = std::max(keptStride, static_cast<uint32_t>(e.Offset) + DeclTypeSize(e.Type));
            }
        }
        if (elements.size() + 2 > MAXD3DDECLLENGTH) {
            return D3DERR_INVALIDCALL;
        }
        const uint32_t weightsOffset = keptStride;
        const uint32_t indicesOffset = keptStride + WEIGHTS_BYTES;
        elements.push_back({0, static_cast<WORD>(weightsOffset), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                            D3DDECLUSAGE_BLENDWEIGHT, 0});
        elements.push_back({0, static_cast<WORD>(indicesOffset), D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT,
                            D3DDECLUSAGE_BLENDINDICES, 0});
        const uint32_t stride = indicesOffset + INDICES_BYTES;

        result = Mesh::Create(static_cast<DWORD>(faceCount), static_cast<DWORD>(vertices.size()), options, elements,
                              stride);
        if (result == nullptr) {
            return E_OUTOFMEMORY;
        }
        // Bytes of the source's blend elements that lie among the kept ones
        // are cleared.
        std::vector<uint8_t> keep(keptStride, 0);
        for (const D3DVERTEXELEMENT9& e : source->Elements()) {
            if (e.Usage != D3DDECLUSAGE_BLENDWEIGHT && e.Usage != D3DDECLUSAGE_BLENDINDICES) {
                std::fill(keep.begin() + e.Offset, keep.begin() + e.Offset + DeclTypeSize(e.Type), 1);
            }
        }
        std::vector<uint32_t> slotOf(m_aBones.size(), 0);
        for (uint32_t c = 0; c < combinations.size(); ++c) {
            const Combination& combination = combinations[c];
            for (uint32_t s = 0; s < combination.palette.size(); ++s) {
                slotOf[combination.palette[s]] = s;
            }
            for (size_t v = combination.vertexStart; v < combination.vertexStart + combination.vertexCount; ++v) {
                uint8_t* out = result->Vertex(v);
                const uint8_t* in = source->Vertex(vertices[v]);
                for (uint32_t b = 0; b < keptStride; ++b) {
                    out[b] = keep[b] ? in[b] : 0;
                }
                const VertexInfluences& vi = influences[vertices[v]];
                float weights[3] = {0.0f, 0.0f, 0.0f};
                uint8_t indices[4] = {0, 0, 0, 0};
                for (uint32_t j = 0; j < vi.count; ++j) {
                    if (j < 3) {
                        weights[j] = vi.weights[j];
                    }
                    indices[j] = static_cast<uint8_t>(slotOf[vi.bones[j]]);
                }
                std::memcpy(out + weightsOffset, weights, sizeof(weights));
                std::memcpy(out + indicesOffset, indices, sizeof(indices));
            }
        }
        DWORD* newAttributes = result->Attributes();
        std::vector<D3DXATTRIBUTERANGE> table;
        for (uint32_t c = 0; c < combinations.size(); ++c) {
            const Combination& combination = combinations[c];
            for (size_t i = combination.faceStart; i < combination.faceStart + combination.faceCount; ++i) {
                newAttributes[i] = c;
            }
            table.push_back({c, static_cast<DWORD>(combination.faceStart), static_cast<DWORD>(combination.faceCount),
                             static_cast<DWORD>(combination.vertexStart),
                             static_cast<DWORD>(combination.vertexCount)});
        }
        for (size_t i = 0; i < faceCount * 3; ++i) {
            result->SetCorner(i, newCorners[i]);
        }
        result->SetAttributeTable(std::move(table));

        // The combination table: the records, then every palette.
        const size_t count = combinations.size();
        const uint64_t bytes = count * sizeof(D3DXBONECOMBINATION) + static_cast<uint64_t>(count) * paletteSize * 4;
        if (ppBoneCombinationTable) {
            if (bytes > 0xFFFFFFFFu) {
                return fail(E_OUTOFMEMORY);
            }
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(bytes), &combinationTable))) {
                return fail(E_OUTOFMEMORY);
            }
            uint8_t* base = static_cast<uint8_t*>(combinationTable->GetBufferPointer());
            D3DXBONECOMBINATION* records = reinterpret_cast<D3DXBONECOMBINATION*>(base);
            DWORD* palettes = reinterpret_cast<DWORD*>(base + count * sizeof(D3DXBONECOMBINATION));
            for (size_t c = 0; c < count; ++c) {
                const Combination& combination = combinations[c];
                DWORD* ids = palettes + c * paletteSize;
                std::fill(ids, ids + paletteSize, NONE);
                std::copy(combination.palette.begin(), combination.palette.end(), ids);
                records[c] = {combination.attribute,
                              static_cast<DWORD>(combination.faceStart),
                              static_cast<DWORD>(combination.faceCount),
                              static_cast<DWORD>(combination.vertexStart),
                              static_cast<DWORD>(combination.vertexCount),
                              ids};
            }
        }
        if (ppVertexRemap) {
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(vertices.size() * 4), &vertexRemap))) {
                return fail(E_OUTOFMEMORY);
            }
            std::copy(vertices.begin(), vertices.end(), static_cast<DWORD*>(vertexRemap->GetBufferPointer()));
        }
        if (pAdjacencyOut) {
            std::vector<DWORD> adjacency(faceCount * 3);
            if (pAdjacencyIn) {
                std::copy(pAdjacencyIn, pAdjacencyIn + faceCount * 3, adjacency.begin());
            } else {
                BuildAdjacency(corners.data(), faceCount, nullptr, adjacency.data());
            }
            std::vector<uint32_t> newFace(faceCount);
            for (size_t i = 0; i < faceCount; ++i) {
                newFace[faces[i]] = static_cast<uint32_t>(i);
            }
            for (size_t i = 0; i < faceCount; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const DWORD n = adjacency[faces[i] * 3 + k];
                    pAdjacencyOut[i * 3 + k] = n < faceCount ? newFace[n] : NO_FACE;
                }
            }
        }
        if (pFaceRemap) {
            std::copy(faces.begin(), faces.end(), pFaceRemap);
        }
        if (pMaxVertexInfl) {
            *pMaxVertexInfl = maxInfluences;
        }
        if (pNumBoneCombinations) {
            *pNumBoneCombinations = static_cast<DWORD>(count);
        }
        if (ppBoneCombinationTable) {
            *ppBoneCombinationTable = combinationTable;
        }
        if (ppVertexRemap) {
            *ppVertexRemap = vertexRemap;
        }
        *ppMesh = result;
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY);
    }
    return D3D_OK;
}

}  // namespace

}  // namespace Vask::D3DX

using namespace Vask::D3DX;

HRESULT D3DXCreateSkinInfo(DWORD NumVertices, const D3DVERTEXELEMENT9* pDeclaration, DWORD NumBones,
                           LPD3DXSKININFO* ppSkinInfo)
{
    if (ppSkinInfo == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppSkinInfo = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    uint32_t stride = 0;
    if (!ReadDeclaration(pDeclaration, elements, stride)) {
        return D3DERR_INVALIDCALL;
    }
    try {
        *ppSkinInfo = new SkinInfo(NumVertices, NumBones);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}
