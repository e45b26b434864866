/*
 * Holds bone influences per bone and turns a mesh into one for indexed vertex blending, split so
 * that each part needs no more bones than a palette has slots. The conversion regroups influences
 * by vertex, lets CombinationBuilder sort faces into combinations, and SplitVertices gives every
 * combination its own vertices. Only then is the new mesh created and filled, since its size
 * depends on the split. SkinSplit carries the result between these steps: faces and vertices of
 * one combination lie in one contiguous range, and its palette order decides the slot numbers
 * stored in the vertices.
 */
#include "Platform/Graphics/D3DX/D3DXMeshInternal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vask::D3DX {

namespace {

// Matches the four bytes of the UBYTE4 index element. FaceBones callers size their arrays as 3
// corners times this, 12.
constexpr uint32_t MAX_INFLUENCES = 4;
// Blend indices are bytes: a combination never needs more slots than this.
constexpr uint32_t MAX_SLOTS = 256;
// Three weights serve four influences, because Direct3D blending takes the last weight as one
// minus the others: 0.4, 0.3 and 0.2 leave 0.1 for the fourth.
constexpr uint32_t WEIGHTS_BYTES = 12;  // FLOAT3
constexpr uint32_t INDICES_BYTES = 4;   // UBYTE4

// A vertex's influences, heaviest first.
struct VertexInfluences {
    // Entries of both arrays at or beyond count stay zero and name no bone.
    uint32_t count = 0;
    uint32_t bones[MAX_INFLUENCES] = {};
    float weights[MAX_INFLUENCES] = {};
};

// The face range indexes SkinSplit::faces and the vertex range SkinSplit::vertices. The position
// of a bone in palette is the slot number that vertices refer to.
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
    // Every bone starts with an empty influence list, and the number of bones is fixed from here
    // on.
    SkinInfo(DWORD vertices, DWORD bones) : m_dwVertices(vertices), m_aBones(bones) {}

    // Replaces whatever the bone had before; it does not add to it. All vertex numbers are checked
    // before anything is stored, so an invalid call leaves the old influences in place, and later
    // code can index by them without checking.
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
            // If the second assign runs out of memory, the two arrays may differ in length.
            // Emptying both keeps them parallel, at the price of the bone's earlier influences.
            m_aBones[Bone] = {};
            return E_OUTOFMEMORY;
        }
        return D3D_OK;
    }

    // An unknown bone gives 0, the same answer as a bone without influences.
    DWORD GetNumBoneInfluences(DWORD Bone) override
    {
        return Bone < m_aBones.size() ? static_cast<DWORD>(m_aBones[Bone].vertices.size()) : 0;
    }

    // The arrays must have room for GetNumBoneInfluences entries. Null pointers are accepted when
    // the bone has no influences, as nothing is copied then.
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
    // Parallel arrays: weights[i] belongs to vertices[i], and both have the same length.
    struct Influences {
        std::vector<DWORD> vertices;
        std::vector<float> weights;
    };

    void CollectInfluences(std::vector<VertexInfluences>& out, uint32_t& maxCount) const;

    DWORD m_dwVertices;
    std::vector<Influences> m_aBones;
};

// Turns the per-bone lists into per-vertex ones with a counting sort: count, sum up to start
// offsets, then place. A vertex without influences gets count 0.
void SkinInfo::CollectInfluences(std::vector<VertexInfluences>& out, uint32_t& maxCount) const
{
    // Every influence of a vertex (bone and weight), grouped by vertex.
    std::vector<uint32_t> first(static_cast<size_t>(m_dwVertices) + 1, 0);
    // Counts go one place further on, at v + 1, so that the running sum below turns them into
    // start offsets. Counts of 2, 0 and 3 give first = 0, 2, 2, 5.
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
    // A separate copy of the starts moves forward while entries are placed; first itself is still
    // needed for the ranges further down.
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t bone = 0; bone < m_aBones.size(); ++bone) {
        const Influences& b = m_aBones[bone];
        for (size_t i = 0; i < b.vertices.size(); ++i) {
            // Must be the same test as in the counting loop, or entries would run over into the
            // next vertex's range.
            if (b.weights[i] != 0.0f) {
                entries[fill[b.vertices[i]]++] = {bone, b.weights[i]};
            }
        }
    }
    out.assign(m_dwVertices, VertexInfluences{});
    // Never below 1, even when no vertex has an influence.
    maxCount = 1;
    for (size_t v = 0; v < m_dwVertices; ++v) {
        Entry* begin = entries.data() + first[v];
        Entry* end = entries.data() + first[v + 1];
        // One entry per bone (a bone named twice adds its weights), heaviest
        // first; ties by bone.
        std::sort(begin, end, [](const Entry& a, const Entry& b) { return a.bone < b.bone; });
        // Merges in place, with last one past the merged entries. Sorting by bone has put
        // duplicates side by side: (2, 0.3), (2, 0.3), (5, 0.4) becomes (2, 0.6), (5, 0.4).
        Entry* last = begin;
        for (Entry* e = begin; e != end; ++e) {
            if (e != begin && e->bone == (last - 1)->bone) {
                (last - 1)->weight += e->weight;
            } else {
                *last++ = *e;
            }
        }
        // Zero weights were skipped one by one before, but a sum can still cancel out, such as 0.5
        // and -0.5. Such a bone must not take up a palette slot.
        last = std::remove_if(begin, last, [](const Entry& e) { return e.weight == 0.0f; });
        // Stable, so bones of equal weight stay in the ascending order of the first sort and the
        // result does not depend on the library.
        std::stable_sort(begin, last, [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
        VertexInfluences& vi = out[v];
        // With more than four bones, the sort by weight makes it the lightest ones that are
        // dropped.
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
            // A linear search is enough for at most 12 entries. Bones come out in corner order,
            // heaviest first within a corner, and this order carries over into the palettes.
            if (std::find(bones, bones + n, vi.bones[j]) == bones + n) {
                bones[n++] = vi.bones[j];
            }
        }
    }
    return n;
}

// How the faces and vertices of a skinned mesh are split into combinations.
struct SkinSplit {
    // Consecutive combinations cover faces and vertices from start to end without gaps, since each
    // one appends to the common lists.
    std::vector<Combination> combinations;
    std::vector<uint32_t> faces;       // new face -> old face
    std::vector<uint32_t> vertices;    // new vertex -> old vertex
    std::vector<uint32_t> newCorners;  // new vertex of each corner of each new face
};

// Groups the faces into combinations whose bones fit a palette of slots.
// Faces go by attribute, each attribute in face order. Each combination grows
// from the first face left over, breadth first across the adjacency, taking
// every face whose bones still fit; when that runs out, from the next face of
// the attribute that fits.
class CombinationBuilder {
public:
    // Keeps references to the influences, corners and split, which must outlive the builder.
    // NO_INDEX in the per-face and per-bone arrays means that no combination has touched them yet.
    CombinationBuilder(const std::vector<VertexInfluences>& influences, const std::vector<uint32_t>& corners,
                       const DWORD* attributes, const DWORD* adjacency, size_t boneCount, uint32_t slots,
                       SkinSplit& split)
        : m_influences(influences),
          m_corners(corners),
          m_pAttributes(attributes),
          m_pAdjacency(adjacency),
          m_faceCount(corners.size() / 3),
          m_uSlots(slots),
          m_split(split),
          m_aOrder(m_faceCount),
          m_aAssigned(m_faceCount, false),
          m_aRejected(m_faceCount, NO_INDEX),
          m_aBoneCombination(boneCount, NO_INDEX)
    {
    }

    // Meant for one call per builder, with an empty split. Each single face must fit the slots by
    // itself, which ConvertToIndexedBlendedMesh checks beforehand.
    void Build()
    {
        for (uint32_t f = 0; f < m_faceCount; ++f) {
            m_aOrder[f] = f;
        }
        // A stable sort keeps the original face order within an attribute: attributes 1, 0, 1, 0
        // give the order 1, 3, 0, 2. Equal attributes then form the runs taken one by one below.
        std::stable_sort(m_aOrder.begin(), m_aOrder.end(),
                         [&](uint32_t a, uint32_t b) { return m_pAttributes[a] < m_pAttributes[b]; });
        m_split.faces.reserve(m_faceCount);
        for (size_t runStart = 0; runStart < m_faceCount;) {
            const DWORD attribute = m_pAttributes[m_aOrder[runStart]];
            size_t runEnd = runStart;
            while (runEnd < m_faceCount && m_pAttributes[m_aOrder[runEnd]] == attribute) {
                ++runEnd;
            }
            BuildRun(runStart, runEnd, attribute);
            runStart = runEnd;
        }
    }

private:
    // The combinations of one attribute's faces, order[runStart, runEnd).
    void BuildRun(size_t runStart, size_t runEnd, DWORD attribute)
    {
        size_t firstOpen = runStart;
        // Every pass assigns at least the face at firstOpen, because an empty palette has room for
        // any one face. If a face needed more bones than there are slots, it would stay open and
        // this loop would not end.
        while (true) {
            while (firstOpen < runEnd && m_aAssigned[m_aOrder[firstOpen]]) {
                ++firstOpen;
            }
            if (firstOpen == runEnd) {
                return;
            }
            const uint32_t c = static_cast<uint32_t>(m_split.combinations.size());
            // The reference stays valid through Grow, which appends to faces and to the palette
            // but adds no combination.
            Combination& combination = m_split.combinations.emplace_back();
            combination.attribute = attribute;
            combination.faceStart = m_split.faces.size();
            Grow(c, firstOpen, runEnd);
            combination.faceCount = m_split.faces.size() - combination.faceStart;
        }
    }

    // Alternates between two sources of faces: the queue spreads to neighbours of faces already
    // taken, and when it runs dry the scan looks for one more face that fits and restarts the
    // spread from it.
    void Grow(uint32_t c, size_t firstOpen, size_t runEnd)
    {
        const DWORD attribute = m_split.combinations[c].attribute;
        m_aQueue.clear();
        size_t head = 0;
        // Only moves forward within one combination. Every face it has passed is either assigned
        // or rejected for good, so there is nothing to go back for.
        size_t scan = firstOpen;
        while (true) {
            while (head < m_aQueue.size()) {
                const uint32_t f = m_aQueue[head++];
                // Without adjacency the walk is skipped and the combination grows through the scan
                // alone, in face order.
                for (int k = 0; m_pAdjacency && k < 3; ++k) {
                    const DWORD g = m_pAdjacency[f * 3 + k];
                    // A value at or above the face count means no neighbour on that edge. The
                    // attribute test keeps the walk inside the current run, as neighbours may
                    // belong to another attribute.
                    if (g < m_faceCount && !m_aAssigned[g] && m_aRejected[g] != c && m_pAttributes[g] == attribute) {
                        TryAdd(c, g);
                    }
                }
            }
            bool seeded = false;
            for (; scan < runEnd && !seeded; ++scan) {
                const uint32_t f = m_aOrder[scan];
                if (!m_aAssigned[f] && m_aRejected[f] != c) {
                    seeded = TryAdd(c, f);
                }
            }
            if (!seeded) {
                return;
            }
        }
    }

    // Adds face f to combination c when its bones still fit the palette.
    bool TryAdd(uint32_t c, uint32_t f)
    {
        Combination& combination = m_split.combinations[c];
        uint32_t bones[12];
        const uint32_t n = FaceBones(m_influences, &m_corners[f * 3], bones);
        uint32_t added = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Counts the bones the palette lacks. The bones from FaceBones are distinct, so none
            // is counted twice.
            added += m_aBoneCombination[bones[i]] != c;
        }
        if (combination.palette.size() + added > m_uSlots) {
            // The rejection is final for this combination. Another face may bring in a missing
            // bone, but that fills a slot too: with 4 slots, a palette of 3 and 2 new bones need
            // 5, and after one of them is added it is 4 + 1, still 5.
            m_aRejected[f] = c;
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // A bone is in the current palette when its mark equals c. As every combination has
            // its own number, the marks need no clearing in between.
            if (m_aBoneCombination[bones[i]] != c) {
                m_aBoneCombination[bones[i]] = c;
                combination.palette.push_back(bones[i]);
            }
        }
        m_aAssigned[f] = true;
        // Faces are listed in the order they are accepted, which makes the position in this list
        // the new face number.
        m_split.faces.push_back(f);
        m_aQueue.push_back(f);
        return true;
    }

    const std::vector<VertexInfluences>& m_influences;
    const std::vector<uint32_t>& m_corners;
    const DWORD* m_pAttributes;
    const DWORD* m_pAdjacency;
    // Must stay declared before the vectors below, whose initializers use it for their size;
    // members are initialized in declaration order.
    size_t m_faceCount;
    uint32_t m_uSlots;
    SkinSplit& m_split;
    std::vector<uint32_t> m_aOrder;             // faces by attribute
    std::vector<bool> m_aAssigned;              // per face
    std::vector<uint32_t> m_aRejected;          // per face: the combination it did not fit
    std::vector<uint32_t> m_aBoneCombination;   // per bone: the last combination that took it
    std::vector<uint32_t> m_aQueue;             // faces taken, for the breadth-first walk
};

// Vertices: each combination's own, in the order its faces use them.
void SplitVertices(const std::vector<uint32_t>& corners, size_t vertexCount, SkinSplit& split)
{
    // Marks which combination last took a vertex. A vertex shared by two combinations is copied
    // once for each, because the same bone can have a different slot in each palette. Source
    // vertices that no face uses are left out.
    std::vector<uint32_t> vertexCombination(vertexCount, NO_INDEX);
    std::vector<uint32_t> vertexIndex(vertexCount, 0);
    split.newCorners.resize(split.faces.size() * 3);
    for (uint32_t c = 0; c < split.combinations.size(); ++c) {
        Combination& combination = split.combinations[c];
        combination.vertexStart = split.vertices.size();
        for (size_t i = combination.faceStart; i < combination.faceStart + combination.faceCount; ++i) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = corners[split.faces[i] * 3 + k];
                if (vertexCombination[v] != c) {
                    vertexCombination[v] = c;
                    vertexIndex[v] = static_cast<uint32_t>(split.vertices.size());
                    split.vertices.push_back(v);
                }
                // Within one combination, corners that shared a source vertex go on sharing the
                // new one.
                split.newCorners[i * 3 + k] = vertexIndex[v];
            }
        }
        combination.vertexCount = split.vertices.size() - combination.vertexStart;
    }
}

// The usage index is not looked at, so every set of blend weights or indices in the source is
// replaced.
bool IsBlendElement(const D3DVERTEXELEMENT9& e)
{
    return e.Usage == D3DDECLUSAGE_BLENDWEIGHT || e.Usage == D3DDECLUSAGE_BLENDINDICES;
}

// The blended mesh's vertex layout: the source's elements without blend
// elements, then three weights and four byte indices.
struct BlendedLayout {
    std::vector<D3DVERTEXELEMENT9> elements;
    std::vector<uint8_t> keep;  // 1 for each byte of the kept elements
    uint32_t keptStride = 0;
    uint32_t weightsOffset = 0;
    uint32_t indicesOffset = 0;
    uint32_t stride = 0;
};

// Kept elements stay at their offsets and the new ones follow the end of the last kept one. With
// FLOAT3 positions at 0, old weights at 12 to 23 and FLOAT3 normals at 24, keptStride is 36, the
// weights go to 36, the indices to 48, and the stride is 52.
bool MakeBlendedLayout(const std::vector<D3DVERTEXELEMENT9>& sourceElements, BlendedLayout& layout)
{
    for (const D3DVERTEXELEMENT9& e : sourceElements) {
        if (!IsBlendElement(e)) {
            layout.elements.push_back(e);
            layout.keptStride = std::max(layout.keptStride, static_cast<uint32_t>(e.Offset) + DeclTypeSize(e.Type));
        }
    }
    // Leaves room for the two elements added below. On failure the layout is only partly filled
    // and must not be used.
    if (layout.elements.size() + 2 > MAXD3DDECLLENGTH) {
        return false;
    }
    layout.weightsOffset = layout.keptStride;
    layout.indicesOffset = layout.keptStride + WEIGHTS_BYTES;
    layout.elements.push_back({0, static_cast<WORD>(layout.weightsOffset), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                               D3DDECLUSAGE_BLENDWEIGHT, 0});
    layout.elements.push_back({0, static_cast<WORD>(layout.indicesOffset), D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT,
                               D3DDECLUSAGE_BLENDINDICES, 0});
    layout.stride = layout.indicesOffset + INDICES_BYTES;
    // Bytes of the source's blend elements that lie among the kept ones are
    // cleared.
    layout.keep.assign(layout.keptStride, 0);
    // Marks bytes from the kept elements instead of unmarking the blend ones, so gaps between
    // elements are cleared as well.
    for (const D3DVERTEXELEMENT9& e : sourceElements) {
        if (!IsBlendElement(e)) {
            std::fill(layout.keep.begin() + e.Offset, layout.keep.begin() + e.Offset + DeclTypeSize(e.Type), 1);
        }
    }
    return true;
}

// Each new vertex: the kept bytes of its source vertex, its first three
// weights and the palette slots of its bones.
void WriteBlendedVertices(Mesh& result, Mesh& source, const BlendedLayout& layout, const SkinSplit& split,
                          const std::vector<VertexInfluences>& influences, size_t boneCount)
{
    // Reused for all combinations without clearing. Old entries do no harm, because a vertex
    // refers only to bones in the palette of its own combination, and those have just been set.
    std::vector<uint32_t> slotOf(boneCount, 0);
    for (const Combination& combination : split.combinations) {
        for (uint32_t s = 0; s < combination.palette.size(); ++s) {
            slotOf[combination.palette[s]] = s;
        }
        for (size_t v = combination.vertexStart; v < combination.vertexStart + combination.vertexCount; ++v) {
            uint8_t* out = result.Vertex(v);
            const uint8_t* in = source.Vertex(split.vertices[v]);
            // Copied byte by byte, since kept and cleared bytes can alternate anywhere in the
            // vertex.
            for (uint32_t b = 0; b < layout.keptStride; ++b) {
                out[b] = layout.keep[b] ? in[b] : 0;
            }
            const VertexInfluences& vi = influences[split.vertices[v]];
            float weights[3] = {0.0f, 0.0f, 0.0f};
            uint8_t indices[4] = {0, 0, 0, 0};
            // Unused weights and indices remain 0, so a vertex without influences gets three zero
            // weights and slot 0 four times.
            for (uint32_t j = 0; j < vi.count; ++j) {
                if (j < 3) {
                    weights[j] = vi.weights[j];
                }
                // Fits a byte because the palette is limited to MAX_SLOTS, which makes 255 the
                // highest slot.
                indices[j] = static_cast<uint8_t>(slotOf[vi.bones[j]]);
            }
            std::memcpy(out + layout.weightsOffset, weights, sizeof(weights));
            std::memcpy(out + layout.indicesOffset, indices, sizeof(indices));
        }
    }
}

// Corners, one attribute per combination and the attribute table.
void WriteBlendedFaces(Mesh& result, const SkinSplit& split)
{
    // The new attribute is the combination number, so two combinations from one source attribute
    // can be drawn apart. The source attribute survives in the combination table.
    DWORD* newAttributes = result.Attributes();
    std::vector<D3DXATTRIBUTERANGE> table;
    for (uint32_t c = 0; c < split.combinations.size(); ++c) {
        const Combination& combination = split.combinations[c];
        for (size_t i = combination.faceStart; i < combination.faceStart + combination.faceCount; ++i) {
            newAttributes[i] = c;
        }
        table.push_back({c, static_cast<DWORD>(combination.faceStart), static_cast<DWORD>(combination.faceCount),
                         static_cast<DWORD>(combination.vertexStart), static_cast<DWORD>(combination.vertexCount)});
    }
    for (size_t i = 0; i < split.newCorners.size(); ++i) {
        result.SetCorner(i, split.newCorners[i]);
    }
    result.SetAttributeTable(std::move(table));
}

// The combination table: the records, then every palette (paletteSize ids
// each, unused ones NO_INDEX).
HRESULT MakeCombinationTable(const std::vector<Combination>& combinations, DWORD paletteSize, LPD3DXBUFFER* table)
{
    // Records and palettes share one buffer, so the pointers in the records are valid as long as
    // that buffer lives and there is nothing else to release. Two combinations with a palette size
    // of 26 need two records and 2 * 26 * 4 = 208 bytes of bone ids.
    const size_t count = combinations.size();
    // Computed in 64 bits, as the caller's palette size is not limited here; the check below
    // refuses what a DWORD cannot hold.
    const uint64_t bytes = count * sizeof(D3DXBONECOMBINATION) + static_cast<uint64_t>(count) * paletteSize * 4;
    if (bytes > 0xFFFFFFFFu || FAILED(D3DXCreateBuffer(static_cast<DWORD>(bytes), table))) {
        return E_OUTOFMEMORY;
    }
    uint8_t* base = static_cast<uint8_t*>((*table)->GetBufferPointer());
    D3DXBONECOMBINATION* records = reinterpret_cast<D3DXBONECOMBINATION*>(base);
    DWORD* palettes = reinterpret_cast<DWORD*>(base + count * sizeof(D3DXBONECOMBINATION));
    for (size_t c = 0; c < count; ++c) {
        const Combination& combination = combinations[c];
        DWORD* ids = palettes + c * paletteSize;
        // Fills the palette size the caller asked for, which can be larger than the slots in use,
        // before the real ids go over the front.
        std::fill(ids, ids + paletteSize, NO_INDEX);
        std::copy(combination.palette.begin(), combination.palette.end(), ids);
        records[c] = {combination.attribute,
                      static_cast<DWORD>(combination.faceStart),
                      static_cast<DWORD>(combination.faceCount),
                      static_cast<DWORD>(combination.vertexStart),
                      static_cast<DWORD>(combination.vertexCount),
                      ids};
    }
    return D3D_OK;
}

// The adjacency of the new faces: the given one (or one built from the
// corners) with faces renumbered.
void RemapAdjacency(const DWORD* adjacencyIn, const std::vector<uint32_t>& corners, const std::vector<uint32_t>& faces,
                    DWORD* adjacencyOut)
{
    const size_t faceCount = faces.size();
    // Works on a copy, so the caller may pass the same array as input and output.
    std::vector<DWORD> adjacency(faceCount * 3);
    if (adjacencyIn) {
        std::copy(adjacencyIn, adjacencyIn + faceCount * 3, adjacency.begin());
    } else {
        // Uses the corners of the source mesh, from before the split: there, faces on both sides
        // of a combination border still share vertices.
        BuildAdjacency(corners.data(), faceCount, nullptr, adjacency.data());
    }
    // The inverse of faces, which lists each old face once. For faces 2, 0, 1 this gives newFace
    // 1, 2, 0, so a neighbour that was face 2 is written as 0.
    std::vector<uint32_t> newFace(faceCount);
    for (size_t i = 0; i < faceCount; ++i) {
        newFace[faces[i]] = static_cast<uint32_t>(i);
    }
    for (size_t i = 0; i < faceCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            const DWORD n = adjacency[faces[i] * 3 + k];
            adjacencyOut[i * 3 + k] = n < faceCount ? newFace[n] : NO_FACE;
        }
    }
}

// All work that can fail comes before the COM outputs are handed over, so on failure these stay
// null. Each optional output is skipped when its pointer is null.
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
    // The cast also gives null for a null pMesh or for a mesh of another class. The vertex counts
    // must agree because influences are looked up by the mesh's vertex numbers.
    if (source == nullptr || ppMesh == nullptr || paletteSize == 0 || source->GetNumVertices() != m_dwVertices) {
        return D3DERR_INVALIDCALL;
    }
    // A palette size above 256 is accepted, but no more slots are used than a byte index can
    // address.
    const uint32_t slots = std::min(static_cast<uint32_t>(paletteSize), MAX_SLOTS);
    const size_t faceCount = source->GetNumFaces();
    Mesh* result = nullptr;
    LPD3DXBUFFER vertexRemap = nullptr;
    LPD3DXBUFFER combinationTable = nullptr;
    // Releases whatever has been created so far. The plain returns further down are fine without
    // it, as they come before the first object exists.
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
            // CombinationBuilder relies on this test. It can only fail for fewer than 12 slots,
            // the most bones that three corners with four influences each can have.
            if (FaceBones(influences, &corners[f * 3], bones) > slots) {
                return D3DXERR_TOOMANYINFLUENCES;
            }
        }

        SkinSplit split;
        CombinationBuilder(influences, corners, source->Attributes(), pAdjacencyIn, m_aBones.size(), slots, split)
            .Build();
        // Needs the finished face lists of the builder, and its vertex count is what the tests and
        // the mesh creation below depend on.
        SplitVertices(corners, m_dwVertices, split);
        // A source with 32-bit indices gives a result with 32-bit indices, even if the caller did
        // not ask for it.
        const DWORD options = Options | (source->GetOptions() & D3DXMESH_32BIT);
        // Tested on the count after the split, since copied vertices can push a mesh over the
        // 16-bit limit that its source still met.
        if (!(options & D3DXMESH_32BIT) && split.vertices.size() > 0xFFFF) {
            return D3DERR_INVALIDCALL;
        }
        BlendedLayout layout;
        if (!MakeBlendedLayout(source->Elements(), layout)) {
            return D3DERR_INVALIDCALL;
        }

        result = Mesh::Create(static_cast<DWORD>(faceCount), static_cast<DWORD>(split.vertices.size()), options,
                              layout.elements, layout.stride);
        if (result == nullptr) {
            return E_OUTOFMEMORY;
        }
        WriteBlendedVertices(*result, *source, layout, split, influences, m_aBones.size());
        WriteBlendedFaces(*result, split);

        // Gets the caller's palette size and not the limited slots, so the ids of record c start
        // at c * paletteSize, as the caller expects.
        if (ppBoneCombinationTable && FAILED(MakeCombinationTable(split.combinations, paletteSize, &combinationTable))) {
            return fail(E_OUTOFMEMORY);
        }
        if (ppVertexRemap) {
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(split.vertices.size() * 4), &vertexRemap))) {
                return fail(E_OUTOFMEMORY);
            }
            // Entry i is the source vertex that new vertex i was made from; a source vertex
            // appears once for every combination that uses it.
            std::copy(split.vertices.begin(), split.vertices.end(),
                      static_cast<DWORD*>(vertexRemap->GetBufferPointer()));
        }
        if (pAdjacencyOut) {
            RemapAdjacency(pAdjacencyIn, corners, split.faces, pAdjacencyOut);
        }
        if (pFaceRemap) {
            std::copy(split.faces.begin(), split.faces.end(), pFaceRemap);
        }
        if (pMaxVertexInfl) {
            *pMaxVertexInfl = maxInfluences;
        }
        if (pNumBoneCombinations) {
            *pNumBoneCombinations = static_cast<DWORD>(split.combinations.size());
        }
        // From here on nothing can fail or throw, so the references held in the local variables
        // pass to the caller and fail can no longer release them.
        if (ppBoneCombinationTable) {
            *ppBoneCombinationTable = combinationTable;
        }
        if (ppVertexRemap) {
            *ppVertexRemap = vertexRemap;
        }
        *ppMesh = result;
    } catch (const std::bad_alloc&) {
        // Also reached from the helpers above, which let bad_alloc pass through from their
        // vectors.
        return fail(E_OUTOFMEMORY);
    }
    return D3D_OK;
}

}  // namespace

}  // namespace Vask::D3DX

using namespace Vask::D3DX;

// The new object starts without influences; SetBoneInfluence fills them in per bone. NumVertices
// must equal the vertex count of any mesh converted later.
HRESULT D3DXCreateSkinInfo(DWORD NumVertices, const D3DVERTEXELEMENT9* pDeclaration, DWORD NumBones,
                           LPD3DXSKININFO* ppSkinInfo)
{
    if (ppSkinInfo == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppSkinInfo = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    uint32_t stride = 0;
    // The declaration has to pass ReadDeclaration, but the conversion takes its elements from the
    // mesh itself.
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
