/*
 * Keeps meshes in plain system memory, finds which faces adjoin and reorders faces and vertices
 * for drawing. D3DXCreateMesh checks its arguments and Mesh::Create allocates zeroed arrays, which
 * callers then fill through the locks. Because anything can be written there, adjacency and
 * optimisation first go through ReadCorners, which widens the indices to 32 bits and rejects those
 * out of range. OptimizeInplace settles the face order, the vertex copies and the vertex order in
 * temporary arrays and swaps them in at the end. It depends on the lock counters being zero, since
 * the swap replaces memory that a lock has handed out.
 */
#include "Platform/Graphics/D3DX/D3DXMeshInternal.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace Vask::D3DX {

namespace {

// With this many vertices the highest index is 0xFFFE, so 0xFFFF never names a vertex in a 16-bit
// mesh.
constexpr uint64_t MAX_16BIT_VERTICES = 0xFFFF;
// The cache the optimiser's result is measured against.
constexpr unsigned int CHECK_CACHE_SIZE = 16;

// The storage is sized once in the constructor and not resized, so a pointer from GetBufferPointer
// holds as long as the buffer object lives. An empty buffer reports a null pointer and size 0.
class Buffer final : public RefCounted<ID3DXBuffer> {
public:
    explicit Buffer(size_t bytes) : m_aData(bytes, 0) {}

    LPVOID GetBufferPointer() override { return m_aData.empty() ? nullptr : m_aData.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(m_aData.size()); }

private:
    std::vector<uint8_t> m_aData;
};

// Faces of one attribute in the new face order: order[first .. first + count).
struct Run {
    DWORD attribute;
    // A position in the order array, not a face number; the face is order[first].
    size_t first;
    size_t count;
};

// Starts a run wherever the attribute changes, so an attribute has a single run only if the order
// is sorted by it. Faces with attributes 2, 0, 2 give three runs unsorted, but {0, 0, 1} and {2,
// 1, 2} once sorted.
std::vector<Run> FindRuns(const std::vector<uint32_t>& order, const DWORD* attributes)
{
    std::vector<Run> runs;
    for (size_t i = 0; i < order.size(); ++i) {
        const DWORD a = attributes[order[i]];
        if (runs.empty() || runs.back().attribute != a) {
            runs.push_back({a, i, 0});
        }
        // Counts the face for a run just opened as well, which is why new runs start with 0.
        ++runs.back().count;
    }
    return runs;
}

// Reorders the faces order[first .. first + count) for the vertex cache with
// meshoptimizer; corners are indexed by face.
void OptimizeRun(std::vector<uint32_t>& order, size_t first, size_t count, const std::vector<uint32_t>& corners,
                 size_t vertexCount)
{
    if (count < 2) {
        return;
    }
    // A triangle with its face number, sorted so that it can be found by its corners. The corners
    // are compared as they are ordered, so (0, 1, 2) and (1, 2, 0) are different triangles.
    struct Face {
        uint32_t a, b, c, face;
        bool operator<(const Face& o) const
        {
            if (a != o.a) return a < o.a;
            if (b != o.b) return b < o.b;
            if (c != o.c) return c < o.c;
            return face < o.face;
        }
    };
    std::vector<unsigned int> source(count * 3);
    std::vector<Face> faces(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t f = order[first + i];
        for (int k = 0; k < 3; ++k) {
            source[i * 3 + k] = corners[f * 3 + k];
        }
        faces[i] = {corners[f * 3], corners[f * 3 + 1], corners[f * 3 + 2], f};
    }
    std::vector<unsigned int> result(count * 3);
    // meshoptimizer returns only indices and does not say which face a triangle came from.
    // Attributes and adjacency hang on the face number, so it has to be recovered below.
    meshopt_optimizeVertexCache(result.data(), source.data(), source.size(), vertexCount);
    // The optimiser hands back the same triangles with their corners in
    // order; find the face of each (equal triangles in face order).
    std::sort(faces.begin(), faces.end());
    std::vector<bool> taken(count, false);
    std::vector<uint32_t> reordered(count);
    for (size_t i = 0; i < count; ++i) {
        // Face 0 in the key sorts no later than any equal triangle, so lower_bound lands on the
        // first of them.
        const Face key{result[i * 3], result[i * 3 + 1], result[i * 3 + 2], 0};
        size_t at = static_cast<size_t>(std::lower_bound(faces.begin(), faces.end(), key) - faces.begin());
        // Steps over duplicates already handed out: if faces 4 and 9 are both (0, 1, 2), the first
        // match gets 4 and the second 9, so no face is lost or repeated.
        while (at < count && taken[at]) {
            ++at;
        }
        if (at >= count || faces[at].a != key.a || faces[at].b != key.b || faces[at].c != key.c) {
            return;  // not the triangles it was given: keep the order
        }
        taken[at] = true;
        reordered[i] = faces[at].face;
    }
    // Only this run's part of the order is overwritten, and only after all its triangles were
    // matched, so the other runs keep their places.
    std::copy(reordered.begin(), reordered.end(), order.begin() + static_cast<std::ptrdiff_t>(first));
}

// Average misses per face of a FIFO cache over the faces in order.
float CacheMissRatio(const std::vector<uint32_t>& order, const std::vector<uint32_t>& corners, size_t vertexCount)
{
    std::vector<unsigned int> indices(order.size() * 3);
    for (size_t i = 0; i < order.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            indices[i * 3 + k] = corners[order[i] * 3 + k];
        }
    }
    // All runs are measured as one stream, without emptying the cache between attributes. A lone
    // triangle scores 3; two triangles sharing an edge load 4 vertices and score 2.
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, CHECK_CACHE_SIZE, 0, 0).acmr;
}

}  // namespace

// Gives the bytes of an element type by table lookup; a type past the end of the table gives 0,
// which ReadDeclaration takes as invalid.
uint32_t DeclTypeSize(BYTE type)
{
    static const uint8_t SIZES[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return type < sizeof(SIZES) ? SIZES[type] : 0;
}

// The stride is the furthest end of any element, not the sum of sizes, so gaps and any order of
// elements work: 12 bytes at offset 0 and 4 at offset 16 give 20. A lone end marker succeeds with
// stride 0, and failure leaves both outputs empty.
bool ReadDeclaration(const D3DVERTEXELEMENT9* declaration, std::vector<D3DVERTEXELEMENT9>& elements,
                     uint32_t& stride)
{
    elements.clear();
    stride = 0;
    if (declaration == nullptr) {
        return false;
    }
    // Runs one step past the longest declaration so that the end marker after a full set of
    // elements is still seen; anything else at that place fails.
    for (UINT i = 0; i < MAXD3DDECLLENGTH + 1; ++i) {
        const D3DVERTEXELEMENT9& e = declaration[i];
        // Has to come before the stream check, which would reject the marker's stream 0xFF.
        if (e.Stream == 0xFF && e.Type == D3DDECLTYPE_UNUSED) {
            return true;
        }
        const uint32_t size = DeclTypeSize(e.Type);
        if (i == MAXD3DDECLLENGTH || e.Stream != 0 || size == 0) {
            break;
        }
        elements.push_back(e);
        stride = std::max(stride, static_cast<uint32_t>(e.Offset) + size);
    }
    elements.clear();
    stride = 0;
    return false;
}

// Sorts all edges by their two points so that faces sharing an edge become neighbours in the list,
// then pairs them within each group. For faces (0, 1, 2) and (2, 1, 3), edge 1-2 has slots 1 and
// 3; dividing by 3 gives the faces, so adjacency[1] = 1 and adjacency[3] = 0. The corners must
// already be valid vertex indices, as they index reps unchecked.
void BuildAdjacency(const uint32_t* corners, size_t faceCount, const DWORD* reps, DWORD* adjacency)
{
    // Ordering the end points as lo and hi gives both directions of an edge the same key; forward
    // remembers the direction for the pairing.
    struct HalfEdge {
        uint32_t lo, hi;
        uint32_t slot;  // face * 3 + edge
        bool forward;   // runs from lo to hi
    };
    std::vector<HalfEdge> edges;
    edges.reserve(faceCount * 3);
    for (size_t f = 0; f < faceCount; ++f) {
        for (uint32_t k = 0; k < 3; ++k) {
            // Set up front, so edges that are skipped or find no partner keep this value.
            adjacency[f * 3 + k] = NO_FACE;
            uint32_t a = corners[f * 3 + k];
            uint32_t b = corners[f * 3 + (k + 1) % 3];
            if (reps) {
                a = reps[a];
                b = reps[b];
            }
            if (a != b) {
                edges.push_back({std::min(a, b), std::max(a, b), static_cast<uint32_t>(f * 3 + k), a < b});
            }
        }
    }
    std::sort(edges.begin(), edges.end(), [](const HalfEdge& x, const HalfEdge& y) {
        if (x.lo != y.lo) return x.lo < y.lo;
        if (x.hi != y.hi) return x.hi < y.hi;
        return x.slot < y.slot;
    });
    std::vector<bool> paired;
    for (size_t first = 0; first < edges.size();) {
        size_t end = first + 1;
        while (end < edges.size() && edges[end].lo == edges[first].lo && edges[end].hi == edges[first].hi) {
            ++end;
        }
        const size_t n = end - first;
        paired.assign(n, false);
        auto pair = [&](size_t i, size_t j) {
            paired[i] = paired[j] = true;
            adjacency[edges[first + i].slot] = edges[first + j].slot / 3;
            adjacency[edges[first + j].slot] = edges[first + i].slot / 3;
        };
        // Opposite directions first, then whatever is left, in face order.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                if (paired[i]) {
                    continue;
                }
                for (size_t j = i + 1; j < n; ++j) {
                    const HalfEdge& x = edges[first + i];
                    const HalfEdge& y = edges[first + j];
                    // A face must not become its own neighbour. That could happen when merged
                    // points give it corners a, b, a, where two of its edges join the same points.
                    if (!paired[j] && x.slot / 3 != y.slot / 3 && (pass == 1 || x.forward != y.forward)) {
                        pair(i, j);
                        break;
                    }
                }
            }
        }
        first = end;
    }
}

// Returns null when memory runs out. The object itself comes from a non-throwing new, but the
// arrays throw, so a partly built mesh is deleted here. The arguments are taken as already
// checked.
Mesh* Mesh::Create(DWORD faces, DWORD vertices, DWORD options, const std::vector<D3DVERTEXELEMENT9>& elements,
                   uint32_t stride)
{
    Mesh* mesh = new (std::nothrow) Mesh();
    if (mesh == nullptr) {
        return nullptr;
    }
    try {
        mesh->m_dwFaces = faces;
        mesh->m_dwVertices = vertices;
        mesh->m_dwOptions = options;
        mesh->m_dwStride = stride;
        mesh->m_aElements = elements;
        mesh->m_aVertices.assign(static_cast<size_t>(vertices) * stride, 0);
        mesh->m_aIndices.assign(static_cast<size_t>(faces) * 3 * ((options & D3DXMESH_32BIT) ? 4 : 2), 0);
        mesh->m_aAttributes.assign(faces, 0);
    } catch (const std::bad_alloc&) {
        delete mesh;
        return nullptr;
    }
    return mesh;
}

HRESULT Mesh::GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE])
{
    if (Declaration == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::copy(m_aElements.begin(), m_aElements.end(), Declaration);
    // The end marker is not kept in m_aElements, so the caller's array needs one place more than
    // there are elements.
    Declaration[m_aElements.size()] = D3DDECL_END();
    return D3D_OK;
}

// Hands out the mesh's own array and counts the lock, so locks may nest and each needs its unlock.
// The index and attribute locks work the same way with counters of their own.
HRESULT Mesh::LockVertexBuffer(DWORD, LPVOID* ppData)
{
    if (ppData == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppData = m_aVertices.data();
    ++m_iVertexLocks;
    return D3D_OK;
}

HRESULT Mesh::UnlockVertexBuffer()
{
    // Refusing a surplus unlock keeps the counter from dropping below zero, where OptimizeInplace
    // would take the mesh as still locked.
    if (m_iVertexLocks == 0) {
        return D3DERR_INVALIDCALL;
    }
    --m_iVertexLocks;
    return D3D_OK;
}

HRESULT Mesh::LockIndexBuffer(DWORD, LPVOID* ppData)
{
    if (ppData == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppData = m_aIndices.data();
    ++m_iIndexLocks;
    return D3D_OK;
}

HRESULT Mesh::UnlockIndexBuffer()
{
    if (m_iIndexLocks == 0) {
        return D3DERR_INVALIDCALL;
    }
    --m_iIndexLocks;
    return D3D_OK;
}

HRESULT Mesh::LockAttributeBuffer(DWORD, DWORD** ppData)
{
    if (ppData == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppData = m_aAttributes.data();
    ++m_iAttributeLocks;
    return D3D_OK;
}

HRESULT Mesh::UnlockAttributeBuffer()
{
    if (m_iAttributeLocks == 0) {
        return D3DERR_INVALIDCALL;
    }
    --m_iAttributeLocks;
    return D3D_OK;
}

// Meant to be called twice: first with a null table for the size, then with an array of at least
// that many entries, since the copy writes the whole table.
HRESULT Mesh::GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize)
{
    if (pAttribTable == nullptr && pAttribTableSize == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (pAttribTableSize) {
        *pAttribTableSize = static_cast<DWORD>(m_aAttributeTable.size());
    }
    if (pAttribTable) {
        std::copy(m_aAttributeTable.begin(), m_aAttributeTable.end(), pAttribTable);
    }
    return D3D_OK;
}

// Returns false if an index lies outside the vertices. Callers use the corners to index their
// arrays without further checks, so they must stop on false.
bool Mesh::ReadCorners(std::vector<uint32_t>& corners) const
{
    const size_t count = static_cast<size_t>(m_dwFaces) * 3;
    corners.resize(count);
    if (Is32Bit()) {
        std::memcpy(corners.data(), m_aIndices.data(), count * 4);
    } else {
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(m_aIndices.data());
        std::copy(indices, indices + count, corners.begin());
    }
    for (uint32_t v : corners) {
        if (v >= m_dwVertices) {
            return false;
        }
    }
    return true;
}

// Representatives are looked up once and not followed: if vertex 5 names 3 and 3 names 1, vertex 5
// still counts as 3. They are range-checked first because they become the points that are
// compared.
HRESULT Mesh::ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency)
{
    if (pAdjacency == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    if (pPRep) {
        for (DWORD v = 0; v < m_dwVertices; ++v) {
            if (pPRep[v] >= m_dwVertices) {
                return D3DERR_INVALIDCALL;
            }
        }
    }
    try {
        std::vector<uint32_t> corners;
        if (!ReadCorners(corners)) {
            return D3DXERR_INVALIDMESH;
        }
        BuildAdjacency(corners.data(), m_dwFaces, pPRep, pAdjacency);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

// Everything that can fail happens on copies before the first member is changed, so a failed call
// leaves the mesh as it was. New code that allocates or returns an error belongs before that
// point.
HRESULT Mesh::OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                              LPD3DXBUFFER* ppVertexRemap)
{
    if (ppVertexRemap) {
        *ppVertexRemap = nullptr;
    }
    const DWORD known = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE |
                        D3DXMESHOPT_IGNOREVERTS | D3DXMESHOPT_DONOTSPLIT;
    // The highest level flag decides. IGNOREVERTS or DONOTSPLIT without a level gives 0, which is
    // refused below.
    const int level = (Flags & D3DXMESHOPT_VERTEXCACHE) ? 3
                      : (Flags & D3DXMESHOPT_ATTRSORT) ? 2
                      : (Flags & D3DXMESHOPT_COMPACT)  ? 1
                                                       : 0;
    if ((Flags & ~known) != 0 || level == 0 || m_iVertexLocks || m_iIndexLocks || m_iAttributeLocks) {
        return D3DERR_INVALIDCALL;
    }
    const bool touchVertices = (Flags & D3DXMESHOPT_IGNOREVERTS) == 0;
    const bool split = level >= 2 && touchVertices && (Flags & D3DXMESHOPT_DONOTSPLIT) == 0;
    const size_t faceCount = m_dwFaces;
    try {
        std::vector<uint32_t> corners;
        if (!ReadCorners(corners)) {
            return D3DXERR_INVALIDMESH;
        }
        // A private copy lets pAdjacencyOut be the same array as pAdjacencyIn; written directly,
        // new entries would overwrite old ones still to be read.
        std::vector<DWORD> adjacency;
        if (pAdjacencyOut) {
            adjacency.resize(faceCount * 3);
            if (pAdjacencyIn) {
                std::copy(pAdjacencyIn, pAdjacencyIn + faceCount * 3, adjacency.begin());
            } else {
                // Built from the corners before any vertex is split, so faces of different
                // attributes stay neighbours across the edge they shared.
                BuildAdjacency(corners.data(), faceCount, nullptr, adjacency.data());
            }
        }

        // Face order: stable by attribute.
        std::vector<uint32_t> order(faceCount);
        std::iota(order.begin(), order.end(), 0u);
        if (level >= 2) {
            // Stability keeps faces of equal attribute in their old order, and sorting leaves one
            // run per attribute, which the split and the attribute table need.
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return m_aAttributes[a] < m_aAttributes[b]; });
        }
        const std::vector<Run> runs = FindRuns(order, m_aAttributes.data());

        // Vertices used by several attributes: the first keeps the vertex,
        // each other one gets a copy. source[v] is the old vertex of v.
        std::vector<uint32_t> source(m_dwVertices);
        std::iota(source.begin(), source.end(), 0u);
        if (split) {
            // owner is the first run to use a vertex, copyRun the latest run that copied it and
            // copy the index of that copy. One place per vertex is enough because runs are handled
            // one after another. If runs 0, 1 and 2 use vertex 5 of a 10-vertex mesh, run 0 keeps
            // 5, run 1 gets 10 and run 2 gets 11, with source[10] = source[11] = 5.
            std::vector<uint32_t> owner(m_dwVertices, NO_INDEX);
            std::vector<uint32_t> copyRun(m_dwVertices, NO_INDEX);
            std::vector<uint32_t> copy(m_dwVertices, 0);
            for (uint32_t r = 0; r < runs.size(); ++r) {
                for (size_t i = runs[r].first; i < runs[r].first + runs[r].count; ++i) {
                    for (int k = 0; k < 3; ++k) {
                        uint32_t& corner = corners[order[i] * 3 + k];
                        const uint32_t v = corner;
                        if (owner[v] == NO_INDEX) {
                            owner[v] = r;
                        } else if (owner[v] != r) {
                            if (copyRun[v] != r) {
                                copyRun[v] = r;
                                copy[v] = static_cast<uint32_t>(source.size());
                                source.push_back(v);
                            }
                            corner = copy[v];
                        }
                    }
                }
            }
        }
        // The copies can push a 16-bit mesh over its limit. The count here is old vertices plus
        // copies, before unused ones are dropped.
        if (!Is32Bit() && source.size() > MAX_16BIT_VERTICES) {
            return D3DERR_INVALIDCALL;
        }

        if (level >= 3) {
            // The sorted order stays when the optimised one would not miss
            // the cache less often.
            const std::vector<uint32_t> sorted = order;
            for (const Run& run : runs) {
                OptimizeRun(order, run.first, run.count, corners, source.size());
            }
            // Judges the order as a whole, so either all runs take their optimised order or none
            // does. The negated comparison makes a tie keep the sorted order.
            if (!(CacheMissRatio(order, corners, source.size()) < CacheMissRatio(sorted, corners, source.size()))) {
                order = sorted;
            }
        }

        // New vertex order: first use (sorted levels), the old order
        // (compaction alone) or untouched.
        const size_t total = source.size();
        // newIndex leads from an index into source to the new vertex and newOrder leads back;
        // NO_INDEX marks a vertex not placed yet.
        std::vector<uint32_t> newIndex(total, NO_INDEX);
        std::vector<uint32_t> newOrder;  // new vertex -> index into source
        newOrder.reserve(total);
        if (!touchVertices) {
            for (uint32_t v = 0; v < total; ++v) {
                newIndex[v] = v;
                newOrder.push_back(v);
            }
        } else if (level >= 2) {
            // Numbers vertices as the faces reach them: faces (7, 2, 9) and (9, 2, 4) turn 7, 2,
            // 9, 4 into 0, 1, 2, 3. After a split no vertex belongs to two runs, so the vertices
            // of a run come out contiguous.
            for (uint32_t f : order) {
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = corners[f * 3 + k];
                    if (newIndex[v] == NO_INDEX) {
                        newIndex[v] = static_cast<uint32_t>(newOrder.size());
                        newOrder.push_back(v);
                    }
                }
            }
        } else {
            std::vector<bool> used(total, false);
            for (uint32_t v : corners) {
                used[v] = true;
            }
            for (uint32_t v = 0; v < total; ++v) {
                if (used[v]) {
                    newIndex[v] = static_cast<uint32_t>(newOrder.size());
                    newOrder.push_back(v);
                }
            }
        }
        // Taken before the unused vertices are appended, because this becomes the mesh's new
        // vertex count.
        const size_t used = newOrder.size();
        // Vertices no face uses stay behind the new count.
        for (uint32_t v = 0; v < total; ++v) {
            if (newIndex[v] == NO_INDEX) {
                newOrder.push_back(v);
            }
        }

        // Copies can make the array grow, but it does not shrink: an earlier compaction may have
        // left it larger than the current vertices need, and copying the old block first preserves
        // that tail.
        std::vector<uint8_t> vertices(std::max(m_aVertices.size(), total * m_dwStride));
        std::copy(m_aVertices.begin(), m_aVertices.end(), vertices.begin());
        for (size_t v = 0; v < total; ++v) {
            // Two steps lead to the old data: newOrder gives the index into source, and source
            // gives the old vertex, so split copies receive the same bytes.
            std::memcpy(vertices.data() + v * m_dwStride, m_aVertices.data() + source[newOrder[v]] * m_dwStride,
                        m_dwStride);
        }
        std::vector<DWORD> attributes(faceCount);
        std::vector<uint32_t> newFace(faceCount);
        for (size_t i = 0; i < faceCount; ++i) {
            attributes[i] = m_aAttributes[order[i]];
            // The inverse of order, needed to renumber the neighbours: order {2, 0, 1} gives
            // newFace {1, 2, 0}.
            newFace[order[i]] = static_cast<uint32_t>(i);
        }
        std::vector<D3DXATTRIBUTERANGE> table;
        if (level >= 2) {
            for (const Run& run : runs) {
                // The range spans the lowest to the highest vertex used: vertices 4, 6 and 9 give
                // start 4 and count 6. With shared or untouched vertices, ranges may overlap and
                // include vertices of other attributes.
                uint32_t lo = NO_INDEX;
                uint32_t hi = 0;
                for (size_t i = run.first; i < run.first + run.count; ++i) {
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t v = newIndex[corners[order[i] * 3 + k]];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                table.push_back({run.attribute, static_cast<DWORD>(run.first), static_cast<DWORD>(run.count), lo,
                                 hi - lo + 1});
            }
        }
        LPD3DXBUFFER remap = nullptr;
        if (ppVertexRemap) {
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(used * 4), &remap))) {
                return E_OUTOFMEMORY;
            }
            DWORD* out = static_cast<DWORD*>(remap->GetBufferPointer());
            for (size_t v = 0; v < used; ++v) {
                // Goes through source, so a vertex and its copies all name the same old vertex.
                out[v] = source[newOrder[v]];
            }
        }

        // Nothing can fail from here on.
        for (size_t i = 0; i < faceCount; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Reads from the corners array, not the index buffer, so the buffer can be
                // overwritten in place.
                SetCorner(i * 3 + k, newIndex[corners[order[i] * 3 + k]]);
            }
        }
        m_aVertices.swap(vertices);
        m_aAttributes.swap(attributes);
        // After COMPACT alone the new table is empty, which discards an earlier one whose vertex
        // ranges no longer fit.
        m_aAttributeTable.swap(table);
        m_dwVertices = static_cast<DWORD>(used);
        if (pAdjacencyOut) {
            for (size_t i = 0; i < faceCount; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const DWORD n = adjacency[order[i] * 3 + k];
                    // Neighbours are stored as old face numbers and must be translated; a value
                    // outside the mesh, such as the mark for no neighbour, becomes NO_FACE.
                    pAdjacencyOut[i * 3 + k] = n < faceCount ? newFace[n] : NO_FACE;
                }
            }
        }
        if (pFaceRemap) {
            std::copy(order.begin(), order.end(), pFaceRemap);
        }
        if (ppVertexRemap) {
            *ppVertexRemap = remap;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

}  // namespace Vask::D3DX

using namespace Vask::D3DX;

// The output is cleared before the allocation, so it is null when memory runs out.
HRESULT D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer)
{
    if (ppBuffer == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppBuffer = nullptr;
    try {
        *ppBuffer = new Buffer(NumBytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

// The device is ignored. The output is cleared first, so a refused or failed call leaves a null
// mesh behind.
HRESULT D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                       IDirect3DDevice9*, LPD3DXMESH* ppMesh)
{
    if (ppMesh == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppMesh = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    uint32_t stride = 0;
    // A stride of 0 catches a declaration with only an end marker. Three corners per face must fit
    // in 32 bits because BuildAdjacency numbers edges as face * 3 + edge, which allows at most
    // 1431655765 faces.
    if (NumFaces == 0 || NumVertices == 0 || !ReadDeclaration(pDeclaration, elements, stride) || stride == 0 ||
        static_cast<uint64_t>(NumFaces) * 3 > 0xFFFFFFFFu ||
        (!(Options & D3DXMESH_32BIT) && NumVertices > MAX_16BIT_VERTICES)) {
        return D3DERR_INVALIDCALL;
    }
    Mesh* mesh = Mesh::Create(NumFaces, NumVertices, Options, elements, stride);
    if (mesh == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppMesh = mesh;
    return D3D_OK;
}
