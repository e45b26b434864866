/*
 * Turns a triangle mesh and a light position into shadow geometry: quads along the silhouette, and
 * caps from the faces. BuildFromMesh or Read prepares edges, face normals and work arrays; for
 * each light Classify then marks the faces and finds the silhouette, Extrude pushes the vertices
 * away from the light, and WriteGeometry writes the triangles. An instance works either in its
 * volume's shared arrays, where its Fill must come before another instance of that volume updates,
 * or in arrays of its own. Skinned instances keep their positions and normals in a frame pool that
 * is rewound by ResetShadowSkinPool.
 */
#include "MeshSystem/ShadowVolume.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/ByteCursor.h"
#include "Core/ChunkReader.h"
#include "Base/Log.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace Vask {

// Maps an EdgeKey to a position in m_Edges. It lives only while a volume is being built; without
// it FindEdge falls back to a linear scan.
struct ShadowVolume::EdgeIndex {
    std::unordered_map<uint64_t, int32_t> edges;
};

namespace {

// 16-bit indices address at most this many vertices.
constexpr int32_t MAX_FILL_VERTICES = 0x10000;

// The smaller index goes into the high half, so both directions of an edge share one key: (7, 3)
// and (3, 7) both give 3 in the high half and 7 in the low.
inline uint64_t EdgeKey(uint32_t a, uint32_t b)
{
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

// --- Frame pool ---------------------------------------------------------------------

struct ShadowSkinPool {
    // The block that entries are now handed out from; used and capacity count Vec3 entries in this
    // block alone.
    std::unique_ptr<Vec3[]> current;
    int32_t used = 0;
    int32_t capacity = 0;
    int32_t total = 0;  // entries the frame needed, as block sizes
    // Blocks that could not hold a later request. They stay alive until the reset because callers
    // still hold pointers into them.
    std::vector<std::unique_ptr<Vec3[]>> full;
    int32_t users = 0;
};

// Made for the first user and freed with the last one, which may be a
// static object destroyed after this file's globals.
ShadowSkinPool* g_pShadowPool = nullptr;
// Kept outside the pool, so the stamp survives when the pool is deleted and made again.
int32_t g_iShadowFrame = 0;

// Makes the pool but counts no user; only AddShadowPoolUser and RemoveShadowPoolUser change the
// count.
void CreateShadowPool()
{
    if (!g_pShadowPool)
        g_pShadowPool = new ShadowSkinPool();
}

// A count that is not 0 and whose records of size bytes are left.
bool ReadCount(ByteCursor& in, uint32_t& n, uint32_t size)
{
    return in.Get(n) && n != 0 && in.Fits(n, size);
}

// Returns false so that a reader can log and refuse in one statement.
bool ShadowVolumeDamaged(const char* what)
{
    LogMessage("WARNING: Damaged shadow volume: %s", what);
    return false;
}

inline void Corner(float*& out, const Vec3& p)
{
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    out += 3;
}

// Four corners of a side quad and its two triangles.
inline void Quad(float*& v, uint16_t*& i, int32_t& n, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
    Corner(v, a);
    Corner(v, b);
    Corner(v, c);
    Corner(v, d);
    // The cast loses nothing because WriteGeometry refuses more than 65536 vertices beforehand.
    // With n = 8 the triangles are 8, 9, 10 and 8, 10, 11.
    const auto base = static_cast<uint16_t>(n);
    i[0] = base;
    i[1] = static_cast<uint16_t>(base + 1);
    i[2] = static_cast<uint16_t>(base + 2);
    i[3] = base;
    i[4] = static_cast<uint16_t>(base + 2);
    i[5] = static_cast<uint16_t>(base + 3);
    i += 6;
    n += 4;
}

}  // namespace

// --- Frame pool interface ------------------------------------------------------------

void AddShadowPoolUser()
{
    CreateShadowPool();
    ++g_pShadowPool->users;
}

// Deleting the pool ends the life of every entry handed out, so the last user must be finished
// with its skinned positions and normals.
void RemoveShadowPoolUser()
{
    if (g_pShadowPool && --g_pShadowPool->users <= 0) {
        delete g_pShadowPool;
        g_pShadowPool = nullptr;
    }
}

// Makes all entries available again, which invalidates the pointers handed out before. If the
// frame needed more than one block, a single block of their summed size replaces them: blocks of
// 1000 and 500 become one of 1500, and the same requests then fit without another allocation.
void ResetShadowSkinPool()
{
    ShadowSkinPool* pool = g_pShadowPool;
    if (!pool)
        return;
    pool->used = 0;
    if (!pool->full.empty()) {
        pool->full.clear();
        // The total stays as it is, since the one new block has exactly that size.
        pool->current = std::make_unique_for_overwrite<Vec3[]>(pool->total);
        pool->capacity = pool->total;
    }
}

// Change the stamp whenever the pool is reset: an instance whose stamp still matches keeps its old
// pool pointers and does not skin again.
void SetShadowFrame(int32_t stamp)
{
    g_iShadowFrame = stamp;
}

int32_t GetShadowFrame()
{
    return g_iShadowFrame;
}

// Hands out n contiguous, uninitialised entries that stay valid until the pool is reset or
// deleted. A count of 0 or less gives null.
Vec3* TakeShadowPoolEntries(int32_t n)
{
    if (n <= 0)
        return nullptr;
    CreateShadowPool();
    ShadowSkinPool* pool = g_pShadowPool;
    // Entries never span two blocks. With 80 of 100 used, a request for 30 retires the block and
    // leaves its last 20 entries unused.
    if (!pool->current || pool->used + n > pool->capacity) {
        if (pool->current)
            pool->full.push_back(std::move(pool->current));
        // A request larger than the usual block gets a block of its own size.
        const int32_t size = std::max(n, SHADOW_POOL_BLOCK);
        pool->current = std::make_unique_for_overwrite<Vec3[]>(size);
        pool->capacity = size;
        // Adds the whole block and not just n, so the merged block of the reset also covers the
        // unused tails.
        pool->total += size;
        pool->used = 0;
    }
    Vec3* entries = pool->current.get() + pool->used;
    pool->used += n;
    return entries;
}

bool HasShadowSkinPool()
{
    return g_pShadowPool != nullptr;
}

// The size of the current block only; it is also 0 when the pool exists but has handed out nothing
// yet.
int32_t GetShadowPoolBlockSize()
{
    return g_pShadowPool ? g_pShadowPool->capacity : 0;
}

// --- ShadowVolume ---------------------------------------------------------------------

ShadowVolume::ShadowVolume() = default;

// Defaulted here and not in the class because destroying m_pEdgeIndex needs the full definition of
// EdgeIndex.
ShadowVolume::~ShadowVolume() = default;

// Returns the volume to its empty state. BuildFromMesh and Read start with it and fall back to it
// when they refuse their data, so no half-filled arrays remain in use.
void ShadowVolume::Release()
{
    m_Edges.Clear();
    m_pFaceNormals.reset();
    m_pWork.reset();
    m_pDarkBits.reset();
    m_iDarkWords = 0;
    m_pEdgeList.reset();
    m_pFaceEdges.reset();
    m_pOwnedFaces.reset();
    m_pOwnedPositions.reset();
    m_pOwnedSkin.reset();
    m_pEdgeIndex.reset();
    // These pointers own nothing: they refer either to the m_pOwned arrays freed above or to the
    // arrays of the mesh given to BuildFromMesh.
    m_pFaces = nullptr;
    m_pPositions = nullptr;
    m_pSkin = nullptr;
    m_pPositionsOverride = nullptr;
    m_pNormalsOverride = nullptr;
    m_iFaceCount = 0;
    m_iVertexCount = 0;
    m_iBonesPerVertex = 0;
    m_bClosed = false;
    m_bManyFaceEdge = false;
    m_Silhouette = ShadowSilhouette();
}

// Records one side of a face. The first face to bring an edge fixes its start and end, in that
// face's own direction, and becomes face[0]; the second becomes face[1]. A third is not stored but
// sets m_bManyFaceEdge, which makes the volume count as open.
void ShadowVolume::AddEdge(uint32_t a, uint32_t b, uint32_t face)
{
    const int32_t found = FindEdge(a, b);
    if (found >= 0) {
        ShadowVolumeEdge& edge = m_Edges[found];
        if (edge.face[1] == SHADOW_NO_FACE)
            edge.face[1] = face;
        else
            m_bManyFaceEdge = true;
        return;
    }
    // Must come before the Add below, while Count() is still the position the new edge will take.
    if (m_pEdgeIndex)
        m_pEdgeIndex->edges.emplace(EdgeKey(a, b), m_Edges.Count());
    m_Edges.Add(ShadowVolumeEdge{{face, SHADOW_NO_FACE}, a, b});
}

// Finds an edge in either direction and returns its position in m_Edges, or -1 when there is none.
int32_t ShadowVolume::FindEdge(uint32_t a, uint32_t b) const
{
    if (m_pEdgeIndex) {
        const auto it = m_pEdgeIndex->edges.find(EdgeKey(a, b));
        return it == m_pEdgeIndex->edges.end() ? -1 : it->second;
    }
    for (int32_t i = 0; i < m_Edges.Count(); ++i) {
        const ShadowVolumeEdge& edge = m_Edges[i];
        if ((edge.start == a && edge.end == b) || (edge.start == b && edge.end == a))
            return i;
    }
    return -1;
}

// Fills m_pFaceEdges with the three edge positions of each face, which Classify needs for an open
// volume. Fails when a side of a face is not in the edge list.
bool ShadowVolume::BuildFaceEdges()
{
    // BuildFromMesh calls this with its index still in place. Read adds its edges directly, so for
    // it an index is made here and dropped at the end.
    const bool temporary = !m_pEdgeIndex;
    if (temporary) {
        m_pEdgeIndex = std::make_unique<EdgeIndex>();
        for (int32_t i = 0; i < m_Edges.Count(); ++i)
            m_pEdgeIndex->edges.emplace(EdgeKey(m_Edges[i].start, m_Edges[i].end), i);
    }
    m_pFaceEdges = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(3) * m_iFaceCount);
    bool ok = true;
    for (int32_t f = 0; ok && f < m_iFaceCount; ++f) {
        for (int32_t k = 0; k < 3; ++k) {
            // Side k runs from corner k to the next one, and side 2 goes back to corner 0.
            // Classify relies on this numbering when it compares an edge's start with corner k.
            const int32_t edge = FindEdge(m_pFaces[3 * f + k], m_pFaces[3 * f + (k + 1) % 3]);
            if (edge < 0) {
                LogMessage("WARNING: Failed to find edge %d for triangle %d. Bad mesh", k, f);
                ok = false;
                break;
            }
            m_pFaceEdges[3 * f + k] = static_cast<uint32_t>(edge);
        }
    }
    if (temporary)
        m_pEdgeIndex.reset();
    return ok;
}

// Takes (b - a) x (c - a), so the corner order of a face decides which way it points, and with
// that whether Classify calls it dark.
void ShadowVolume::ComputeFaceNormals()
{
    m_pFaceNormals = std::make_unique_for_overwrite<Vec3[]>(m_iFaceCount);
    for (int32_t f = 0; f < m_iFaceCount; ++f) {
        const Vec3& a = m_pPositions[m_pFaces[3 * f]];
        const Vec3& b = m_pPositions[m_pFaces[3 * f + 1]];
        const Vec3& c = m_pPositions[m_pFaces[3 * f + 2]];
        m_pFaceNormals[f] = (b - a).Cross(c - a);
        m_pFaceNormals[f].Normalize();
    }
}

// Allocates only what is still missing, so InitInstance can call it again on a prepared volume
// without losing the current contents.
bool ShadowVolume::AllocateWork()
{
    if (!m_pWork)
        m_pWork = std::make_unique_for_overwrite<Vec3[]>(m_iVertexCount);
    // One entry per edge serves both uses in Classify: a list of silhouette edges when closed, a
    // counter for each edge when open.
    if (!m_pEdgeList)
        m_pEdgeList = std::make_unique<int32_t[]>(std::max(1, m_Edges.Count()));
    if (!m_pDarkBits) {
        // One bit per face, with room for a partly used last word: 33 faces take 33 / 32 + 1 = 2
        // words.
        m_iDarkWords = m_iFaceCount / 32 + 1;
        m_pDarkBits = std::make_unique<uint32_t[]>(m_iDarkWords);
    }
    return true;
}

// Builds the volume on top of a mesh. Positions, skin and, where possible, faces are borrowed, so
// the mesh must outlive the volume and keep its arrays in place. Normals and edges are the
// volume's own.
bool ShadowVolume::BuildFromMesh(const MeshGeometry& mesh)
{
    Release();
    const int32_t V = mesh.m_iVertexCount;
    const int32_t F = mesh.m_iFaceCount;
    if (V < 1 || V > 65535 || F < 1 || F > 65535 || !mesh.m_pPositions || !mesh.m_pFaces)
        return false;
    m_iVertexCount = V;
    m_iFaceCount = F;
    m_pPositions = mesh.m_pPositions.get();
    m_pSkin = mesh.m_pSkin.get();
    m_iBonesPerVertex = mesh.m_pSkin ? std::min(mesh.m_NumBonesPerVertex, 4) : 0;
    // Indices relative to a group can be used as they stand only when no group shifts them: no
    // groups at all, or a single one starting at vertex 0.
    const bool absolute = mesh.m_iGroupCount == 0 || (mesh.m_iGroupCount == 1 && mesh.m_pGroups[0].firstVertex == 0);
    if (absolute) {
        m_pFaces = mesh.m_pFaces.get();
    } else {
        // Group-relative indices made absolute.
        m_pOwnedFaces = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(3) * F);
        // A copy is needed because the mesh keeps its relative indices. In a group whose
        // firstVertex is 100, index 3 becomes 103.
        std::memcpy(m_pOwnedFaces.get(), mesh.m_pFaces.get(), sizeof(uint16_t) * 3 * F);
        for (int32_t g = 0; g < mesh.m_iGroupCount; ++g) {
            const MeshGroup& group = mesh.m_pGroups[g];
            for (int32_t f = group.firstFace; f < group.firstFace + group.faceCount && f < F; ++f)
                for (int32_t c = 0; c < 3; ++c)
                    m_pOwnedFaces[3 * f + c] = static_cast<uint16_t>(m_pOwnedFaces[3 * f + c] + group.firstVertex);
        }
        m_pFaces = m_pOwnedFaces.get();
    }
    // Later loops index the positions with these values unchecked, so every corner is tested once
    // here, after the group offsets are added.
    for (int32_t i = 0; i < 3 * F; ++i) {
        if (m_pFaces[i] >= V) {
            LogMessage("WARNING: Shadow volume of mesh <%s>: face %d uses vertex %d of %d", mesh.m_Name.c_str(),
                       i / 3, m_pFaces[i], V);
            Release();
            return false;
        }
    }
    // Without the index each AddEdge would scan all earlier edges, and the time would grow with
    // the square of the face count.
    m_pEdgeIndex = std::make_unique<EdgeIndex>();
    m_pEdgeIndex->edges.reserve(static_cast<size_t>(F) * 2);
    // In a closed mesh two faces share each edge, so 12 faces have 12 * 3 / 2 = 18 edges.
    m_Edges.Reserve(F * 3 / 2 + 3);
    for (int32_t f = 0; f < F; ++f) {
        const uint16_t* face = m_pFaces + 3 * f;
        AddEdge(face[0], face[1], static_cast<uint32_t>(f));
        AddEdge(face[1], face[2], static_cast<uint32_t>(f));
        AddEdge(face[2], face[0], static_cast<uint32_t>(f));
    }
    // Closed means that each edge has exactly two faces. Then a silhouette edge is simply one
    // whose two faces differ, and the face edges are not needed.
    m_bClosed = !m_bManyFaceEdge;
    for (int32_t i = 0; m_bClosed && i < m_Edges.Count(); ++i)
        m_bClosed = m_Edges[i].face[1] != SHADOW_NO_FACE;
    const bool edges = m_bClosed || BuildFaceEdges();
    m_pEdgeIndex.reset();
    if (!edges)
        return false;
    ComputeFaceNormals();
    AllocateWork();
    if (IsSkinned())
        CreateShadowPool();
    return true;
}

// Reads positions, faces, edges, normals and skin, in that order, into arrays the volume owns.
// Each count is checked against the bytes left before its array is allocated, and damaged data
// leaves the volume empty.
bool ShadowVolume::Read(MemoryChunk& chunk)
{
    Release();
    ByteCursor in = ByteCursor::AtCursor(chunk);
    uint32_t V = 0;
    uint32_t F = 0;
    uint32_t E = 0;
    uint32_t N = 0;
    uint32_t K = 0;
    if (!ReadCount(in, V, 12) || V > 65535)
        return ShadowVolumeDamaged("vertex count");
    m_iVertexCount = static_cast<int32_t>(V);
    m_pOwnedPositions = std::make_unique_for_overwrite<Vec3[]>(V);
    in.Read(m_pOwnedPositions.get(), 12ull * V);
    m_pPositions = m_pOwnedPositions.get();
    if (!ReadCount(in, F, 6) || F > 65535) {
        Release();
        return ShadowVolumeDamaged("face count");
    }
    m_iFaceCount = static_cast<int32_t>(F);
    m_pOwnedFaces = std::make_unique_for_overwrite<uint16_t[]>(3ull * F);
    in.Read(m_pOwnedFaces.get(), 6ull * F);
    m_pFaces = m_pOwnedFaces.get();
    for (uint32_t i = 0; i < 3 * F; ++i) {
        if (m_pFaces[i] >= V) {
            Release();
            return ShadowVolumeDamaged("face index beyond the vertices");
        }
    }
    if (!ReadCount(in, E, 8)) {
        Release();
        return ShadowVolumeDamaged("edge count");
    }
    m_Edges.Reserve(static_cast<int32_t>(E));
    bool closed = true;
    for (uint32_t e = 0; e < E; ++e) {
        uint16_t stored[4];
        in.Read(stored, 8);
        // The stored 16-bit mark for a missing face is widened to SHADOW_NO_FACE below, the value
        // the rest of the class tests for.
        const bool secondFace = stored[1] != SHADOW_STORED_NO_FACE;
        if (stored[0] >= F || (secondFace && stored[1] >= F) || stored[2] >= V || stored[3] >= V) {
            Release();
            return ShadowVolumeDamaged("edge index beyond the faces or vertices");
        }
        closed = closed && secondFace;
        m_Edges.Add(ShadowVolumeEdge{{stored[0], secondFace ? stored[1] : SHADOW_NO_FACE}, stored[2], stored[3]});
    }
    // More normals than faces are accepted, fewer are not, since Classify reads one for each face.
    if (!ReadCount(in, N, 12) || N < F) {
        Release();
        return ShadowVolumeDamaged("normal count");
    }
    m_pFaceNormals = std::make_unique_for_overwrite<Vec3[]>(F);
    in.Read(m_pFaceNormals.get(), 12ull * F);
    Vec3 spare;
    // The surplus normals are read and dropped so that the cursor arrives at the bone count.
    for (uint32_t i = F; i < N; ++i)
        in.Read(&spare, 12);
    // K may be 0, which means no skin. Otherwise each of the V * K influences takes 6 bytes, a u16
    // bone and an f32 weight; with 100 vertices and K = 2 that is 1200 bytes.
    if (!in.Read(&K, 4) || K > 4 || (K > 0 && !in.Fits(static_cast<uint64_t>(V) * K, 6))) {
        Release();
        return ShadowVolumeDamaged("bones per vertex");
    }
    if (K > 0) {
        m_pOwnedSkin = std::make_unique<SkinRecord[]>(V);
        for (uint32_t v = 0; v < V; ++v) {
            for (uint32_t k = 0; k < K; ++k) {
                // Bone and weight alternate in the data but sit in separate arrays of SkinRecord,
                // so they are read one by one.
                if (!in.Read(&m_pOwnedSkin[v].bones[k], 2) || !in.Read(&m_pOwnedSkin[v].weights[k], 4)) {
                    Release();
                    return ShadowVolumeDamaged("skin cut short");
                }
            }
        }
        m_pSkin = m_pOwnedSkin.get();
        m_iBonesPerVertex = static_cast<int32_t>(K);
    }
    // A stored volume is closed when every edge has two faces; an open one
    // needs its face edges for the crossing counters.
    m_bClosed = closed;
    if (!closed && !BuildFaceEdges()) {
        Release();
        return false;
    }
    AllocateWork();
    if (IsSkinned())
        CreateShadowPool();
    return true;
}

// Decides which faces are dark and where the silhouette runs, writing only to work and target.
// Afterwards work holds the vectors from the light to the vertices, which is what Extrude expects
// as its input.
void ShadowVolume::Classify(const Vec3* positions, const Vec3* normals, const Vec3& light, Vec3* work,
                            ShadowSilhouette& target) const
{
    const int32_t V = m_iVertexCount;
    const int32_t F = m_iFaceCount;
    const int32_t E = m_Edges.Count();
    for (int32_t v = 0; v < V; ++v)
        work[v] = positions[v] - light;
    // The loops below only set bits, so those of the previous light must be cleared first.
    std::memset(target.darkBits, 0, sizeof(uint32_t) * static_cast<size_t>(m_iDarkWords));
    target.silhouetteCount = 0;
    target.sideVertices = 0;
    target.sideIndices = 0;
    target.darkFaces = 0;
    uint32_t* bits = target.darkBits;
    int32_t* list = target.edgeList;
    const ShadowVolumeEdge* edges = m_Edges.Data();
    if (m_bClosed) {
        for (int32_t f = 0; f < F; ++f) {
            // Dark means facing away from the light. With the light at (0, 0, 10) and a corner at
            // the origin, work is (0, 0, -10): normal (0, 0, -1) gives 10 and is dark, (0, 0, 1)
            // gives -10 and is lit. A result of 0 counts as lit. Only the sign matters, so normals
            // need not have unit length.
            if (normals[f].Dot(work[m_pFaces[3 * f]]) > 0.0f) {
                // Face 37 is bit 5 of word 1.
                bits[f >> 5] |= 1u << (f & 31);
                ++target.darkFaces;
            }
        }
        int32_t count = 0;
        for (int32_t e = 0; e < E; ++e) {
            const uint32_t f0 = edges[e].face[0];
            const uint32_t f1 = edges[e].face[1];
            const bool d0 = (bits[f0 >> 5] >> (f0 & 31)) & 1u;
            const bool d1 = (bits[f1 >> 5] >> (f1 & 31)) & 1u;
            // The silhouette lies between a lit and a dark face. Both face numbers are valid here
            // because a closed volume has no edge with a missing face.
            if (d0 != d1)
                list[count++] = e;
        }
        target.silhouetteCount = count;
        target.sideVertices = 4 * count;
        target.sideIndices = 6 * count;
        return;
    }
    // For an open volume the list holds a signed counter per edge instead of edge numbers, and
    // silhouetteCount stays 0. Each lit face adds 1 to an edge it runs along from start to end and
    // subtracts 1 from one it runs against, so two lit neighbours with opposite directions cancel
    // out.
    std::memset(list, 0, sizeof(int32_t) * static_cast<size_t>(E));
    for (int32_t f = 0; f < F; ++f) {
        const uint16_t* face = m_pFaces + 3 * f;
        if (normals[f].Dot(work[face[0]]) > 0.0f) {
            bits[f >> 5] |= 1u << (f & 31);
            ++target.darkFaces;
            continue;
        }
        const uint32_t* faceEdges = m_pFaceEdges.get() + 3 * f;
        for (int32_t k = 0; k < 3; ++k)
            list[faceEdges[k]] += edges[faceEdges[k]].start == face[k] ? 1 : -1;
    }
    for (int32_t e = 0; e < E; ++e) {
        // A counter of -1 needs one quad and one of 2 needs two; the sign only chooses the
        // direction in WriteGeometry.
        const int32_t c = std::abs(list[e]);
        target.sideVertices += 4 * c;
        target.sideIndices += 6 * c;
    }
}

// Replaces each light-to-vertex vector in work by the vertex pushed that way by extrusion. With
// the light at the origin, vertex (3, 0, 4) and extrusion 10, the direction is (0.6, 0, 0.8) and
// the result (9, 0, 12). It must run once after each Classify: a second run would take the moved
// points for directions.
void ShadowVolume::Extrude(const Vec3* positions, Vec3* work, float extrusion) const
{
    for (int32_t v = 0; v < m_iVertexCount; ++v) {
        Vec3 d = work[v];
        d.Normalize();
        work[v] = Vec3{positions[v].x + extrusion * d.x, positions[v].y + extrusion * d.y,
                       positions[v].z + extrusion * d.z};
    }
}

// Runs both steps in the volume's shared arrays and reports the counts a caller needs to size its
// buffers. The result stays in the volume for Fill until the next call overwrites it.
void ShadowVolume::ComputeSilhouette(const Vec3& light, float extrusion, int32_t* sideVertices, int32_t* sideIndices,
                                     int32_t* darkFaces)
{
    const Vec3* positions = m_pPositionsOverride ? m_pPositionsOverride : m_pPositions;
    const Vec3* normals = m_pNormalsOverride ? m_pNormalsOverride : m_pFaceNormals.get();
    // The normals override lasts for this call only. The positions override stays set, because
    // Fill has to write the same positions.
    m_pNormalsOverride = nullptr;
    if (!positions || !normals || !m_pWork) {
        *sideVertices = *sideIndices = *darkFaces = 0;
        return;
    }
    m_Silhouette.darkBits = m_pDarkBits.get();
    m_Silhouette.edgeList = m_pEdgeList.get();
    Classify(positions, normals, light, m_pWork.get(), m_Silhouette);
    Extrude(positions, m_pWork.get(), extrusion);
    *sideVertices = m_Silhouette.sideVertices;
    *sideIndices = m_Silhouette.sideIndices;
    *darkFaces = m_Silhouette.darkFaces;
}

// Writes the result of the last ComputeSilhouette and returns the number of vertices written. It
// uses up the positions override, so a further Fill of an overridden shape needs it set again.
int32_t ShadowVolume::Fill(float* vertices, uint16_t* indices, uint32_t parts)
{
    const Vec3* positions = m_pPositionsOverride ? m_pPositionsOverride : m_pPositions;
    m_pPositionsOverride = nullptr;
    if (!positions || !m_pWork || !m_Silhouette.darkBits)
        return 0;
    return WriteGeometry(positions, m_pWork.get(), m_Silhouette, parts, false, vertices, indices);
}

// Writes the chosen parts and returns the number of vertices, or 0 when they would exceed 16-bit
// indices. The near cap is the dark faces at their own positions, the far cap the lit faces at the
// extruded ones. Cap corners are not shared: each gets its own vertex and index. The caller must
// provide room for the counts Classify reported plus the caps.
int32_t ShadowVolume::WriteGeometry(const Vec3* positions, const Vec3* extruded, const ShadowSilhouette& s,
                                    uint32_t parts, bool capsFirst, float* vertices, uint16_t* indices) const
{
    const int32_t F = m_iFaceCount;
    const uint32_t* bits = s.darkBits;
    const auto dark = [bits](uint32_t f) { return ((bits[f >> 5] >> (f & 31)) & 1u) != 0; };
    const bool allCaps = (parts & SHADOW_BOTH_CAPS) != 0;
    int32_t total = (parts & SHADOW_SIDES) ? s.sideVertices : 0;
    if (allCaps)
        total += 3 * F;
    else
        total += ((parts & SHADOW_FAR_CAP) ? 3 * (F - s.darkFaces) : 0) + ((parts & SHADOW_NEAR_CAP) ? 3 * s.darkFaces : 0);
    // Tested before anything is written. Exactly 65536 vertices still fit, as the highest index is
    // then 65535.
    if (total > MAX_FILL_VERTICES) {
        LogMessage("WARNING: Shadow volume of %d vertices is beyond 16-bit indices", total);
        return 0;
    }
    int32_t n = 0;
    float* v = vertices;
    uint16_t* i = indices;
    auto cap = [&](bool wantDark, bool extrudedCorners) {
        for (int32_t f = 0; f < F; ++f) {
            if (dark(static_cast<uint32_t>(f)) != wantDark)
                continue;
            for (int32_t c = 0; c < 3; ++c) {
                const uint16_t corner = m_pFaces[3 * f + c];
                Corner(v, extrudedCorners ? extruded[corner] : positions[corner]);
                *i++ = static_cast<uint16_t>(n++);
            }
        }
    };
    // Both caps in one pass: each face is either dark or lit and so belongs to exactly one cap,
    // which gives 3 vertices per face in total.
    auto everyFace = [&]() {
        for (int32_t f = 0; f < F; ++f) {
            const bool isDark = dark(static_cast<uint32_t>(f));
            for (int32_t c = 0; c < 3; ++c) {
                const uint16_t corner = m_pFaces[3 * f + c];
                Corner(v, isDark ? positions[corner] : extruded[corner]);
                *i++ = static_cast<uint16_t>(n++);
            }
        }
    };
    auto sides = [&]() {
        const ShadowVolumeEdge* edges = m_Edges.Data();
        if (m_bClosed) {
            for (int32_t k = 0; k < s.silhouetteCount; ++k) {
                const ShadowVolumeEdge& e = edges[s.edgeList[k]];
                // Start to end is taken as the direction in which face[0] runs the edge, as
                // AddEdge stores it. If face[0] is the dark one the edge is turned round, so that
                // the quads wind alike all along the silhouette.
                if (!dark(e.face[0]))
                    Quad(v, i, n, positions[e.start], positions[e.end], extruded[e.end], extruded[e.start]);
                else
                    Quad(v, i, n, positions[e.end], positions[e.start], extruded[e.start], extruded[e.end]);
            }
            return;
        }
        for (int32_t k = 0; k < m_Edges.Count(); ++k) {
            const ShadowVolumeEdge& e = edges[k];
            // One quad for each unit of the counter: positive ones follow the stored direction,
            // the negative ones below run against it, and 0 writes nothing.
            for (int32_t c = s.edgeList[k]; c > 0; --c)
                Quad(v, i, n, positions[e.start], positions[e.end], extruded[e.end], extruded[e.start]);
            for (int32_t c = s.edgeList[k]; c < 0; ++c)
                Quad(v, i, n, positions[e.end], positions[e.start], extruded[e.start], extruded[e.end]);
        }
    };
    // This choice changes the order of the output, not which faces and quads are written.
    if (capsFirst) {
        const bool nearCap = (parts & SHADOW_NEAR_CAP) != 0;
        const bool farCap = (parts & SHADOW_FAR_CAP) != 0;
        if (allCaps || (nearCap && farCap))
            everyFace();
        else if (nearCap)
            cap(true, false);
        else if (farCap)
            cap(false, true);
        if (parts & SHADOW_SIDES)
            sides();
        return n;
    }
    if (parts & SHADOW_SIDES)
        sides();
    if (allCaps) {
        everyFace();
    } else {
        if (parts & SHADOW_FAR_CAP)
            cap(false, true);
        if (parts & SHADOW_NEAR_CAP)
            cap(true, false);
    }
    return n;
}

// Binds an instance to this volume, which must outlive it because the instance keeps a plain
// pointer. Refuses a volume that was not successfully prepared.
bool ShadowVolume::InitInstance(ShadowVolumeInstance& instance, bool ownArrays, bool ownExtruded, bool isStatic)
{
    if (m_iFaceCount <= 0 || !m_pFaces || !m_pPositions || !m_pFaceNormals || m_Edges.Count() < 1)
        return false;
    AllocateWork();
    if (IsSkinned())
        CreateShadowPool();
    instance.Release();
    instance.m_pVolume = this;
    instance.m_iSilhouetteCount = 0;
    // Assigned, not combined, so flags from an earlier use of the instance do not carry over.
    instance.m_iFlags = isStatic ? 25 : 24;
    // A static instance gets no arrays of its own even when asked, and ownExtruded counts only
    // together with ownArrays.
    if (!isStatic && ownArrays) {
        instance.m_iDarkWords = m_iDarkWords;
        instance.m_pDarkBits = std::make_unique<uint32_t[]>(m_iDarkWords);
        instance.m_pEdgeList = std::make_unique<int32_t[]>(m_Edges.Count());
        if (ownExtruded)
            instance.m_pExtruded = std::make_unique_for_overwrite<Vec3[]>(m_iVertexCount);
        // SetUseOwnData(true) takes effect only when this flag is set.
        instance.m_iFlags |= SHADOW_INSTANCE_OWN_ARRAYS;
    }
    return true;
}

// --- ShadowVolumeInstance -----------------------------------------------------------------

void ShadowVolumeInstance::Release()
{
    m_pDarkBits.reset();
    m_iDarkWords = 0;
    m_pEdgeList.reset();
    m_pExtruded.reset();
    FreeBuffers();
}

// Each pointer is cleared after its range is released, so calling this again does nothing.
void ShadowVolumeInstance::FreeBuffers()
{
    if (m_pStaticVertices) {
        m_pStaticVertices->Release();
        m_pStaticVertices = nullptr;
    }
    if (m_pStaticIndices) {
        m_pStaticIndices->Release();
        m_pStaticIndices = nullptr;
    }
}

void ShadowVolumeInstance::SetUseOwnData(bool on)
{
    if (!on)
        m_iFlags &= ~SHADOW_INSTANCE_USE_OWN;
    else if (m_iFlags & SHADOW_INSTANCE_OWN_ARRAYS)
        m_iFlags |= SHADOW_INSTANCE_USE_OWN;
}

// Besides a skinned volume this needs a context with bone matrices; otherwise the instance uses
// unskinned positions.
bool ShadowVolumeInstance::IsSkinned() const
{
    return m_pVolume && m_pVolume->IsSkinned() && m_pContext && m_pContext->m_pBoneMatrices;
}

// A view for Classify and WriteGeometry: the arrays are the instance's own, but the counts are
// copies. Update therefore has to store them back after Classify.
ShadowSilhouette ShadowVolumeInstance::OwnSilhouette() const
{
    ShadowSilhouette s;
    s.darkBits = m_pDarkBits.get();
    s.edgeList = m_pEdgeList.get();
    s.silhouetteCount = m_iSilhouetteCount;
    s.sideVertices = m_iSideVertices;
    s.sideIndices = m_iSideIndices;
    s.darkFaces = m_iDarkFaces;
    return s;
}

// Skins the vertices and derives the face normals once per frame stamp, so further lights in the
// same frame reuse them.
void ShadowVolumeInstance::UpdateSkinned()
{
    if (!IsSkinned() || m_iFrameStamp == GetShadowFrame())
        return;
    const ShadowVolume& volume = *m_pVolume;
    const int32_t V = volume.GetVertexCount();
    const int32_t F = volume.GetFaceCount();
    // Both arrays belong to the pool and are good only until its reset, which is why they are
    // taken anew for each stamp.
    m_pSkinnedPositions = TakeShadowPoolEntries(V);
    m_pSkinnedNormals = TakeShadowPoolEntries(F);
    m_iFrameStamp = GetShadowFrame();
    const Vec3* positions = volume.GetPositions();
    const SkinRecord* skin = volume.GetSkin();
    const int32_t bpv = volume.GetBonesPerVertex();
    for (int32_t v = 0; v < V; ++v)
        m_pSkinnedPositions[v] = m_pContext->SkinPoint(positions[v], skin[v], bpv);
    const uint16_t* faces = volume.GetFaces();
    for (int32_t f = 0; f < F; ++f) {
        const Vec3& a = m_pSkinnedPositions[faces[3 * f]];
        const Vec3& b = m_pSkinnedPositions[faces[3 * f + 1]];
        const Vec3& c = m_pSkinnedPositions[faces[3 * f + 2]];
        // Not normalised, since Classify looks only at the sign of the product.
        m_pSkinnedNormals[f] = (b - a).Cross(c - a);
    }
}

// Finds the silhouette for one light and keeps the counts that Fill and GetDrawCounts use. With
// its own arrays the instance holds the result itself; otherwise it stays in the volume, and Fill
// must follow before the volume is used for another light or instance.
void ShadowVolumeInstance::Update(const Vec3& light, float extrusion)
{
    ShadowVolume* volume = m_pVolume;
    if (!volume)
        return;
    m_Light = light;
    m_fExtrusion = extrusion;
    const bool skinned = IsSkinned();
    if (skinned)
        UpdateSkinned();
    if (m_iFlags & SHADOW_INSTANCE_USE_OWN) {
        const Vec3* positions = m_pPositionsOverride ? m_pPositionsOverride : volume->GetPositions();
        const Vec3* normals = volume->GetFaceNormals();
        if (skinned) {
            positions = m_pSkinnedPositions;
            normals = m_pSkinnedNormals;
        }
        // Without its own extruded array the instance only borrows the volume's vectors here. They
        // may be overwritten before Fill, so extrusion is left to it.
        Vec3* work = m_pExtruded ? m_pExtruded.get() : volume->GetWorkVertices();
        ShadowSilhouette s = OwnSilhouette();
        volume->Classify(positions, normals, light, work, s);
        m_iSilhouetteCount = s.silhouetteCount;
        m_iSideVertices = s.sideVertices;
        m_iSideIndices = s.sideIndices;
        m_iDarkFaces = s.darkFaces;
        if (m_pExtruded)
            volume->Extrude(positions, m_pExtruded.get(), extrusion);
        return;
    }
    if (skinned) {
        // Both overrides serve this one update: ComputeSilhouette clears the normals and the
        // volume's Fill clears the positions.
        volume->SetPositionsOverride(m_pSkinnedPositions);
        volume->SetNormalsOverride(m_pSkinnedNormals);
    }
    volume->ComputeSilhouette(light, extrusion, &m_iSideVertices, &m_iSideIndices, &m_iDarkFaces);
}

// Writes the geometry of the last Update and returns its triangle count, with the vertex count in
// written. Both are 0 on failure or when there is nothing to write. With 4 silhouette edges, 12
// faces and both caps that is 16 + 36 = 52 vertices and 24 + 36 = 60 indices, so 20 triangles.
int32_t ShadowVolumeInstance::Fill(VertexBuffer* vertexRange, IndexBuffer* indexRange, int32_t* written, bool sides,
                                   bool nearCap, bool farCap)
{
    if (written)
        *written = 0;
    ShadowVolume* volume = m_pVolume;
    if (!volume || !vertexRange || !indexRange || !vertexRange->m_pPool || !indexRange->m_pPool)
        return 0;
    const int32_t F = volume->GetFaceCount();
    const int32_t caps = (nearCap ? 3 * m_iDarkFaces : 0) + (farCap ? 3 * (F - m_iDarkFaces) : 0);
    const int32_t indexCount = (sides ? m_iSideIndices : 0) + caps;
    const int32_t vertexCount = (sides ? m_iSideVertices : 0) + caps;
    if (indexCount == 0 || vertexCount == 0 || vertexCount > MAX_FILL_VERTICES)
        return 0;
    // A range in a non-static pool is resized to this fill before it is locked. A static one keeps
    // its size and must already be large enough, with a stride of 12 bytes for three floats.
    if (!vertexRange->m_pPool->IsStatic()) {
        vertexRange->m_iStride = 12;
        vertexRange->m_iCount = vertexCount;
    } else if (vertexRange->m_iCount < vertexCount || vertexRange->m_iStride != 12) {
        return 0;
    }
    if (!indexRange->m_pPool->IsStatic())
        indexRange->m_iCount = indexCount;
    else if (indexRange->m_iCount < indexCount)
        return 0;
    auto* vertices = static_cast<float*>(vertexRange->m_pPool->Lock(vertexRange));
    if (!vertices)
        return 0;
    uint16_t* indices = indexRange->m_pPool->Lock(indexRange);
    if (!indices) {
        // The vertex range is already locked at this point and must not stay so when the index
        // lock fails.
        vertexRange->m_pPool->Unlock(vertexRange);
        return 0;
    }
    uint32_t parts = sides ? SHADOW_SIDES : 0;
    if (nearCap && farCap)
        parts |= SHADOW_BOTH_CAPS;
    else if (nearCap)
        parts |= SHADOW_NEAR_CAP;
    else if (farCap)
        parts |= SHADOW_FAR_CAP;
    int32_t count = 0;
    if (!(m_iFlags & SHADOW_INSTANCE_USE_OWN)) {
        count = volume->Fill(vertices, indices, parts);
    } else {
        const bool skinned = IsSkinned() && m_pSkinnedPositions;
        const Vec3* positions = skinned ? m_pSkinnedPositions
                                        : (m_pPositionsOverride ? m_pPositionsOverride : volume->GetPositions());
        // An override set on the instance serves one Fill; skinned positions stay for the rest of
        // the frame.
        if (!skinned)
            m_pPositionsOverride = nullptr;
        Vec3* extruded = m_pExtruded.get();
        // The shared work array may by now hold another instance's result, so the light vectors
        // are rebuilt from the stored light before Extrude turns them into points.
        if (!extruded) {
            extruded = volume->GetWorkVertices();
            for (int32_t v = 0; v < volume->GetVertexCount(); ++v)
                extruded[v] = positions[v] - m_Light;
            volume->Extrude(positions, extruded, m_fExtrusion);
        }
        count = volume->WriteGeometry(positions, extruded, OwnSilhouette(), parts, true, vertices, indices);
    }
    indexRange->m_pPool->Unlock(indexRange);
    vertexRange->m_pPool->Unlock(vertexRange);
    if (written)
        *written = count;
    return count > 0 ? indexCount / 3 : 0;
}

// Bakes the shadow for one fixed light into static buffers that the instance holds until
// FreeBuffers. It works through the volume's shared arrays and so overwrites the silhouette kept
// there. On failure no buffers remain.
bool ShadowVolumeInstance::BuildStatic(const Vec3& light, float extrusion)
{
    FreeBuffers();
    ShadowVolume* volume = m_pVolume;
    RenderServer* server = GetRenderServer();
    if (!volume || !server)
        return false;
    m_Light = light;
    m_fExtrusion = extrusion;
    volume->ComputeSilhouette(light, extrusion, &m_iSideVertices, &m_iSideIndices, &m_iDarkFaces);
    // Without a silhouette there are no sides to draw, so no buffers are allocated and the call
    // reports failure.
    if (m_iSideVertices == 0 || m_iSideIndices == 0)
        return false;
    const int32_t F = volume->GetFaceCount();
    // 3 * F covers both caps together, whatever the split between dark and lit faces.
    m_pStaticVertices = server->AllocVertices(VertexRequest{POOL_STATIC, 12, m_iSideVertices + 3 * F});
    m_pStaticIndices = server->AllocIndices(IndexRequest{POOL_STATIC, m_iSideIndices + 3 * F});
    float* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (m_pStaticVertices && m_pStaticIndices && m_pStaticVertices->m_pPool && m_pStaticIndices->m_pPool) {
        vertices = static_cast<float*>(m_pStaticVertices->m_pPool->Lock(m_pStaticVertices));
        // The index range is locked only after the vertex lock succeeded, so the failure path
        // below has at most the vertex range to unlock.
        indices = vertices ? m_pStaticIndices->m_pPool->Lock(m_pStaticIndices) : nullptr;
    }
    if (!vertices || !indices) {
        if (vertices)
            m_pStaticVertices->m_pPool->Unlock(m_pStaticVertices);
        FreeBuffers();
        return false;
    }
    const int32_t count = volume->Fill(vertices, indices, SHADOW_SIDES | SHADOW_NEAR_CAP | SHADOW_FAR_CAP);
    m_pStaticIndices->m_pPool->Unlock(m_pStaticIndices);
    m_pStaticVertices->m_pPool->Unlock(m_pStaticVertices);
    // A count of 0 means that WriteGeometry wrote nothing, for instance because the volume needs
    // more than 65536 vertices.
    if (count == 0) {
        FreeBuffers();
        return false;
    }
    return true;
}

// Returns the triangle count from the numbers of the last Update or BuildStatic, without touching
// any buffer. A cap adds as many indices as vertices, while a side quad adds 6 indices for 4
// vertices.
int32_t ShadowVolumeInstance::GetDrawCounts(int32_t* vertexCount, bool nearCap, bool farCap) const
{
    int32_t vertices = m_iSideVertices;
    int32_t indices = m_iSideIndices;
    if (farCap && m_pVolume) {
        const int32_t F = m_pVolume->GetFaceCount();
        vertices += 3 * (F - m_iDarkFaces);
        indices += 3 * (F - m_iDarkFaces);
        if (nearCap) {
            vertices += 3 * m_iDarkFaces;
            indices += 3 * m_iDarkFaces;
        }
    }
    if (vertexCount)
        *vertexCount = vertices;
    return indices / 3;
}

}  // namespace Vask
