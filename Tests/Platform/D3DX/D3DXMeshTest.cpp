// D3DX meshes without a device: creation and locks, adjacency from point
// representatives, in-place optimisation and the indexed-blended conversion
// of skinned meshes.
#include "Platform/D3DX/GridMesh.h"
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"
#include "Platform/TestRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Marks an edge without a neighbour in adjacency arrays and an unused slot in a bone palette.
constexpr DWORD NONE = 0xFFFFFFFFu;

using VaskTest::Ref;

// The engine's 15-bit generator.
struct Random {
    // The fixed seed gives the same shuffle in each run.
    uint32_t x = 12345;
    int Next()
    {
        // The state wraps modulo 2^32 in unsigned arithmetic, and bits 16 to 30 are returned, so
        // results lie in 0 to 32767. From the seed 12345 the state becomes 2644521496 and the
        // first result is 7584.
        x = x * 214013u + 2531011u;
        return static_cast<int>((x >> 16) & 0x7FFF);
    }
};

using VaskTest::FORMAT1;
using VaskTest::Grid;
using VaskTest::Influence;
using VaskTest::MeshData;
using VaskTest::SkinnedGrid;
using VaskTest::SkinnedMesh;
using VaskTest::Vertex;

// The caller takes over the mesh's reference by storing it in a Ref. A failed creation is recorded
// but does not stop the test, so callers that go on to use the mesh should first assert that it is
// not null.
LPD3DXMESH MakeMesh(const MeshData& m, DWORD options = D3DXMESH_SYSTEMMEM)
{
    LPD3DXMESH mesh = nullptr;
    EXPECT_EQ(VaskTest::CreateMesh(m, options, &mesh), D3D_OK);
    return mesh;
}

// Returns three vertex indices for each face, in face order. Indices are 16 or 32 bits wide
// depending on the mesh's options and are widened here, so the tests need not care which.
std::vector<uint32_t> ReadCorners(ID3DXMesh* mesh)
{
    std::vector<uint32_t> corners(mesh->GetNumFaces() * 3);
    void* indices = nullptr;
    EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &indices), D3D_OK);
    for (size_t i = 0; i < corners.size(); ++i) {
        corners[i] = (mesh->GetOptions() & D3DXMESH_32BIT) ? static_cast<uint32_t*>(indices)[i]
                                                             : static_cast<uint16_t*>(indices)[i];
    }
    mesh->UnlockIndexBuffer();
    return corners;
}

// Copies the attributes out, because the pointer is valid only until the unlock.
std::vector<DWORD> ReadAttributes(ID3DXMesh* mesh)
{
    DWORD* attributes = nullptr;
    EXPECT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), D3D_OK);
    std::vector<DWORD> out(attributes, attributes + mesh->GetNumFaces());
    mesh->UnlockAttributeBuffer();
    return out;
}

// A call with a null table asks for the number of ranges, and a second call fetches them. For an
// empty vector data() may be null, which would turn the second call into another size query, so it
// is left out.
std::vector<D3DXATTRIBUTERANGE> ReadAttributeTable(ID3DXMesh* mesh)
{
    DWORD size = 0;
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, &size), D3D_OK);
    std::vector<D3DXATTRIBUTERANGE> table(size);
    if (size) {
        EXPECT_EQ(mesh->GetAttributeTable(table.data(), &size), D3D_OK);
    }
    return table;
}

// Each face as (attribute, the original index of each corner), read from the
// normal's z; sorted, so two meshes with the same triangles compare equal.
std::vector<std::array<uint32_t, 4>> TriangleSet(ID3DXMesh* mesh)
{
    // Offset 20 is the z of the normal, after 12 bytes of position and two floats. It travels with
    // the vertex through reordering and splitting, so it still names the original vertex. The
    // stride comes from the mesh, so blended vertices, which begin with the same 32 bytes, can be
    // read too.
    const std::vector<uint32_t> corners = ReadCorners(mesh);
    const std::vector<DWORD> attributes = ReadAttributes(mesh);
    void* data = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const DWORD stride = mesh->GetNumBytesPerVertex();
    std::vector<std::array<uint32_t, 4>> out;
    for (size_t f = 0; f < mesh->GetNumFaces(); ++f) {
        // Corners stay in their order within the face, so a triangle that was flipped or merely
        // rotated counts as a different one.
        std::array<uint32_t, 4> t{attributes[f]};
        for (int k = 0; k < 3; ++k) {
            float id = 0;
            std::memcpy(&id, bytes + corners[f * 3 + k] * stride + 20, 4);
            t[k + 1] = static_cast<uint32_t>(id);
        }
        out.push_back(t);
    }
    mesh->UnlockVertexBuffer();
    std::sort(out.begin(), out.end());
    return out;
}

// The same list from the source data. It matches the mesh version if each vertex that a face uses
// carries its own index in the normal's z.
std::vector<std::array<uint32_t, 4>> TriangleSet(const MeshData& m)
{
    std::vector<std::array<uint32_t, 4>> out;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        out.push_back({m.attributes[f], m.faces[f][0], m.faces[f][1], m.faces[f][2]});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Average cache misses per triangle of a FIFO cache of 16 vertices.
double Acmr(const std::vector<uint32_t>& corners)
{
    // First in, first out: a hit does not refresh a vertex, and a 17th entry pushes out the
    // oldest. Triangles (0,1,2) and (2,1,3) miss four times, giving 4 / 2 = 2.0; with no reuse at
    // all the result is 3. The list must hold at least one face, as the result divides by the face
    // count.
    std::deque<uint32_t> cache;
    size_t misses = 0;
    for (uint32_t v : corners) {
        if (std::find(cache.begin(), cache.end(), v) == cache.end()) {
            ++misses;
            cache.push_back(v);
            if (cache.size() > 16) {
                cache.pop_front();
            }
        }
    }
    return static_cast<double>(misses) / static_cast<double>(corners.size() / 3);
}

// ---------------------------------------------------------------------------
// Creation and locks

TEST(D3DXMesh, CreateKeepsTheDeclarationAndRefusesBadArguments)
{
    Ref<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXCreateMesh(4, 6, D3DXMESH_SYSTEMMEM, FORMAT1, nullptr, &mesh), D3D_OK);
    EXPECT_EQ(mesh->GetNumFaces(), 4u);
    EXPECT_EQ(mesh->GetNumVertices(), 6u);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(mesh->GetOptions(), D3DXMESH_SYSTEMMEM);
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(mesh->GetDeclaration(declaration), D3D_OK);
    EXPECT_EQ(std::memcmp(declaration, FORMAT1, sizeof(FORMAT1)), 0);
    // Starts at 7 so that a call which leaves the size untouched is noticed; a new mesh has no
    // attribute ranges.
    DWORD tableSize = 7;
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, &tableSize), D3D_OK);
    EXPECT_EQ(tableSize, 0u);
    // New buffers are zeroed.
    void* vertices = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, &vertices), D3D_OK);
    EXPECT_EQ(std::count(static_cast<uint8_t*>(vertices), static_cast<uint8_t*>(vertices) + 6 * 32, 0), 6 * 32);
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    // The lock is already closed, so a second unlock has nothing to match and must be refused.
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3DERR_INVALIDCALL);

    // A mesh has one vertex buffer, so elements of any stream but 0 cannot be stored.
    const D3DVERTEXELEMENT9 secondStream[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 40, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // One element more than MAXD3DDECLLENGTH and no end marker among them, so the search for the
    // end has to give up by length.
    std::vector<D3DVERTEXELEMENT9> unterminated(MAXD3DDECLLENGTH + 1, FORMAT1[0]);
    // The limit for 16-bit indices is 65535 vertices, which makes 65534 the highest index and
    // keeps 0xFFFF out of use. With D3DXMESH_32BIT the same call takes 70000.
    struct Case {
        const char* name;
        DWORD faces, vertices, options;
        const D3DVERTEXELEMENT9* declaration;
        HRESULT expected;
    } cases[] = {
        {"no faces", 0, 3, D3DXMESH_SYSTEMMEM, FORMAT1, D3DERR_INVALIDCALL},
        {"no vertices", 1, 0, D3DXMESH_SYSTEMMEM, FORMAT1, D3DERR_INVALIDCALL},
        {"no declaration", 1, 3, D3DXMESH_SYSTEMMEM, nullptr, D3DERR_INVALIDCALL},
        {"second stream", 1, 3, D3DXMESH_SYSTEMMEM, secondStream, D3DERR_INVALIDCALL},
        {"unknown type", 1, 3, D3DXMESH_SYSTEMMEM, badType, D3DERR_INVALIDCALL},
        {"no end marker", 1, 3, D3DXMESH_SYSTEMMEM, unterminated.data(), D3DERR_INVALIDCALL},
        {"too many vertices for 16 bits", 1, 65536, D3DXMESH_SYSTEMMEM, FORMAT1, D3DERR_INVALIDCALL},
        {"65535 vertices in 16 bits", 1, 65535, D3DXMESH_SYSTEMMEM, FORMAT1, D3D_OK},
        {"32-bit indices", 1, 70000, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT, FORMAT1, D3D_OK},
    };
    for (const Case& c : cases) {
        Ref<ID3DXMesh> made;
        EXPECT_EQ(D3DXCreateMesh(c.faces, c.vertices, c.options, c.declaration, nullptr, &made), c.expected)
            << c.name;
        // A refused creation must leave the output pointer null.
        EXPECT_EQ(made.get() != nullptr, c.expected == D3D_OK) << c.name;
    }
}

TEST(D3DXMesh, AdjacencyFromPointRepresentatives)
{
    // A square of faces 0 (0,1,2) and 1 (5,4,3), where 4 and 5 repeat the
    // points of 2 and 0, and a degenerate face 2 (1,1,2) on edge 1-2.
    MeshData m;
    // Vertex 4 lies on the point of vertex 2, and vertex 5 on that of vertex 0. This is how a mesh
    // looks when faces that touch do not share vertices.
    const float points[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {0, 0}};
    for (int v = 0; v < 6; ++v) {
        m.vertices.push_back({{points[v][0], points[v][1], 0}, {0, 0, static_cast<float>(v)}, {0, 0}});
    }
    m.faces = {{0, 1, 2}, {5, 4, 3}, {1, 1, 2}};
    m.attributes = {0, 0, 0};
    Ref<ID3DXMesh> mesh;
    *(&mesh) = MakeMesh(m);
    ASSERT_NE(mesh.get(), nullptr);

    // Entry face * 3 + k is the neighbour across the edge from corner k to the next corner.
    DWORD adjacency[9];
    // Through the representatives face 1 becomes (0,2,3). Its first edge 0-2 is then the reverse
    // of face 0's last edge 2-0, so entries 3 and 2 name each other's faces.
    const DWORD reps[6] = {0, 1, 2, 3, 2, 0};
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps, adjacency), D3D_OK);
    // Face 0's edge 1-2 meets the degenerate face's edge 2-1 (the opposite
    // direction); its own edge 1-2 stays alone, as does edge 1-1.
    const DWORD joined[9] = {NONE, 2, 1, 0, NONE, NONE, NONE, NONE, 0};
    EXPECT_TRUE(std::equal(adjacency, adjacency + 9, joined));

    // Without representatives each vertex stands for itself. Face 1 shares no index with face 0
    // and loses its neighbour, while face 2 uses the indices 1 and 2 directly and keeps its link.
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, adjacency), D3D_OK);
    const DWORD apart[9] = {NONE, 2, NONE, NONE, NONE, NONE, NONE, NONE, 0};
    EXPECT_TRUE(std::equal(adjacency, adjacency + 9, apart));

    // Representative 6 is out of range, as the mesh has vertices 0 to 5.
    const DWORD badReps[6] = {0, 1, 2, 3, 6, 0};
    EXPECT_EQ(mesh->ConvertPointRepsToAdjacency(badReps, adjacency), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, nullptr), D3DERR_INVALIDCALL);
}

// ---------------------------------------------------------------------------
// OptimizeInplace

// The grid's faces in a shuffled order, with attributes by a pattern.
MeshData ShuffledGrid(int w, int h, int attributeCount)
{
    // Shuffling scatters neighbouring faces, which leaves the vertex-cache pass something to
    // improve.
    MeshData m = Grid(w, h);
    Random random;
    // A Fisher-Yates shuffle from the end: face i swaps with one of the faces 0 to i. The start at
    // size() - 1 needs a mesh with at least one face, since the unsigned value would wrap for
    // none.
    for (size_t i = m.faces.size() - 1; i > 0; --i) {
        std::swap(m.faces[i], m.faces[static_cast<size_t>(random.Next()) % (i + 1)]);
    }
    // Attributes are set after the shuffle, because the swaps moved the faces alone. They follow
    // the first corner in runs of three vertices: with three attributes vertex 7 gives 7 / 3 % 3 =
    // 2 and vertex 9 gives 0.
    for (size_t f = 0; f < m.faces.size(); ++f) {
        m.attributes[f] = static_cast<DWORD>((m.faces[f][0] / 3) % static_cast<uint32_t>(attributeCount));
    }
    return m;
}

TEST(D3DXMesh, OptimizeKeepsTheTrianglesAndSortsByAttribute)
{
    struct Case {
        const char* name;
        int attributes;
        DWORD flags;
    } cases[] = {
        {"vertex cache, one attribute", 1, D3DXMESHOPT_VERTEXCACHE},
        {"vertex cache, split vertices", 3, D3DXMESHOPT_VERTEXCACHE},
        {"vertex cache, shared vertices", 3, D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_DONOTSPLIT},
        {"attribute sort", 3, D3DXMESHOPT_ATTRSORT},
        {"vertices left alone", 3, D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_IGNOREVERTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshData m = ShuffledGrid(16, 16, c.attributes);
        Ref<ID3DXMesh> mesh;
        *(&mesh) = MakeMesh(m);
        ASSERT_NE(mesh.get(), nullptr);
        std::vector<DWORD> adjacency(m.faces.size() * 3);
        ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data()), D3D_OK);
        // Measured before the call, which reorders the mesh's own buffers.
        const double before = Acmr(ReadCorners(mesh));

        std::vector<DWORD> adjacencyOut(adjacency.size());
        std::vector<DWORD> faceRemap(m.faces.size());
        Ref<ID3DXBuffer> vertexRemap;
        ASSERT_EQ(mesh->OptimizeInplace(c.flags, adjacency.data(), adjacencyOut.data(), faceRemap.data(),
                                        &vertexRemap),
                  D3D_OK);
        EXPECT_EQ(TriangleSet(mesh), TriangleSet(m));

        // The remaps lead back to the old faces and vertices.
        const std::vector<uint32_t> corners = ReadCorners(mesh);
        // Both remaps run from new to old: entry i names the old vertex or face that now stands at
        // i.
        const DWORD* vertexSource = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
        ASSERT_EQ(vertexRemap->GetBufferSize(), mesh->GetNumVertices() * 4);
        // Sorted, the remap must be 0, 1, 2 and so on, which proves that no face was lost or
        // repeated.
        std::vector<DWORD> sortedRemap(faceRemap);
        std::sort(sortedRemap.begin(), sortedRemap.end());
        std::vector<DWORD> identity(m.faces.size());
        std::iota(identity.begin(), identity.end(), 0u);
        EXPECT_EQ(sortedRemap, identity);
        // The inverse of the remap, from old to new. A remap of {2, 0, 1} gives {1, 2, 0}.
        std::vector<DWORD> newFace(m.faces.size());
        for (size_t i = 0; i < faceRemap.size(); ++i) {
            newFace[faceRemap[i]] = static_cast<DWORD>(i);
        }
        // Corner k of a moved face must still be its old corner k. Adjacency entries are face
        // numbers themselves, so besides being moved with their face they must be translated to
        // the new numbering.
        for (size_t i = 0; i < m.faces.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(vertexSource[corners[i * 3 + k]], m.faces[faceRemap[i]][k]);
                const DWORD old = adjacency[faceRemap[i] * 3 + k];
                EXPECT_EQ(adjacencyOut[i * 3 + k], old == NONE ? NONE : newFace[old]);
            }
        }

        // Sorted attribute ranges that cover the faces and their vertices.
        const std::vector<DWORD> attributes = ReadAttributes(mesh);
        const std::vector<D3DXATTRIBUTERANGE> table = ReadAttributeTable(mesh);
        ASSERT_EQ(table.size(), static_cast<size_t>(c.attributes));
        DWORD nextFace = 0;
        for (size_t r = 0; r < table.size(); ++r) {
            const D3DXATTRIBUTERANGE& range = table[r];
            // The pattern uses all attributes from 0 up, so the range number equals the attribute.
            EXPECT_EQ(range.AttribId, r);
            // Ranges follow each other without gaps, and together with the final count this shows
            // that they cover all faces.
            EXPECT_EQ(range.FaceStart, nextFace);
            nextFace += range.FaceCount;
            for (DWORD f = range.FaceStart; f < range.FaceStart + range.FaceCount; ++f) {
                EXPECT_EQ(attributes[f], range.AttribId);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_GE(corners[f * 3 + k], range.VertexStart);
                    EXPECT_LT(corners[f * 3 + k], range.VertexStart + range.VertexCount);
                }
            }
        }
        EXPECT_EQ(nextFace, m.faces.size());

        // Vertices are duplicated when faces of different attributes share them, unless a flag
        // keeps them shared or leaves the vertex buffer alone. A plain attribute sort splits as
        // well.
        const bool split = c.attributes > 1 && !(c.flags & (D3DXMESHOPT_DONOTSPLIT | D3DXMESHOPT_IGNOREVERTS));
        if (split) {
            // Each attribute has vertices of its own, one after the other.
            DWORD nextVertex = 0;
            for (const D3DXATTRIBUTERANGE& range : table) {
                EXPECT_EQ(range.VertexStart, nextVertex);
                nextVertex += range.VertexCount;
            }
            EXPECT_EQ(nextVertex, mesh->GetNumVertices());
            // Vertices on the border between two attributes now exist once for each of them, so
            // the count has grown.
            EXPECT_GT(mesh->GetNumVertices(), m.vertices.size());
        } else {
            EXPECT_EQ(mesh->GetNumVertices(), m.vertices.size());
        }
        if (c.flags & D3DXMESHOPT_IGNOREVERTS) {
            // With D3DXMESHOPT_IGNOREVERTS no vertex may move, so the remap must be the identity.
            for (DWORD v = 0; v < mesh->GetNumVertices(); ++v) {
                EXPECT_EQ(vertexSource[v], v);
            }
        }
        if (c.flags & D3DXMESHOPT_VERTEXCACHE) {
            // The second pass takes adjacencyOut, because the first adjacency still names faces by
            // their old numbers. The same array is passed as input and output, so that overlap has
            // to work too.
            EXPECT_LT(Acmr(corners), before);
            // Once more on the optimised mesh: never worse.
            ASSERT_EQ(mesh->OptimizeInplace(c.flags, adjacencyOut.data(), adjacencyOut.data(), nullptr, nullptr),
                      D3D_OK);
            // The corners were read before the second pass and still describe the result of the
            // first.
            EXPECT_LE(Acmr(ReadCorners(mesh)), Acmr(corners));
            EXPECT_EQ(TriangleSet(mesh), TriangleSet(m));
        }
    }
}

TEST(D3DXMesh, CompactionDropsUnusedVerticesAndKeepsTheirMemory)
{
    // Vertex 4 is used by no face.
    MeshData m = Grid(3, 2);
    m.vertices.push_back({{9, 9, 9}, {0, 0, 6}, {0, 0}});
    // Puts the stray vertex in the middle, at index 4, and the grid's own vertex 4 at the end, at
    // index 6. Dropping a vertex from the middle forces the later ones to move down.
    std::swap(m.vertices[4], m.vertices[6]);
    // Relabels the two swapped vertices, so that the normal's z again equals the index, as
    // TriangleSet needs.
    m.vertices[4].normal[2] = 4;
    m.vertices[6].normal[2] = 6;
    // The faces follow the moved vertex from 4 to 6, which leaves 4 without a user.
    for (auto& face : m.faces) {
        for (uint32_t& v : face) {
            v = v == 4 ? 6 : v;
        }
    }
    Ref<ID3DXMesh> mesh;
    *(&mesh) = MakeMesh(m);
    ASSERT_NE(mesh.get(), nullptr);
    Ref<ID3DXBuffer> vertexRemap;
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, &vertexRemap), D3D_OK);
    ASSERT_EQ(mesh->GetNumVertices(), 6u);
    const DWORD* source = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    // The survivors keep their order and close the gap: new vertex 4 is old 5, and new 5 is old 6.
    EXPECT_EQ(std::vector<DWORD>(source, source + 6), (std::vector<DWORD>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(TriangleSet(mesh), TriangleSet(m));
    // The dropped vertex waits behind the new count.
    void* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    // The count is now six, yet the buffer was made for seven vertices, so index 6 is still inside
    // its memory.
    EXPECT_EQ(std::memcmp(static_cast<Vertex*>(data) + 6, &m.vertices[4], sizeof(Vertex)), 0);
    mesh->UnlockVertexBuffer();
}

TEST(D3DXMesh, OptimizeRefusesBadFlagsLocksAndIndices)
{
    const MeshData m = Grid(3, 3);
    Ref<ID3DXMesh> mesh;
    *(&mesh) = MakeMesh(m);
    ASSERT_NE(mesh.get(), nullptr);
    // Without a flag there is nothing to do. D3DXMESHOPT_DONOTSPLIT alone is no better, as it
    // merely modifies an optimisation that another flag has to name.
    EXPECT_EQ(mesh->OptimizeInplace(0, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_DONOTSPLIT, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | 0x08000000, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    void* indices = nullptr;
    // The open lock serves twice: first it must make the optimisation refuse, then its pointer is
    // used to store a bad index. The grid has vertices 0 to 8, so 9 is the first value out of
    // range.
    ASSERT_EQ(mesh->LockIndexBuffer(0, &indices), D3D_OK);
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    static_cast<uint16_t*>(indices)[4] = 9;  // past the last vertex
    mesh->UnlockIndexBuffer();
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr),
              D3DXERR_INVALIDMESH);
    // Three entries for each of the grid's eight faces.
    DWORD adjacency[24];
    EXPECT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, adjacency), D3DXERR_INVALIDMESH);
}

// ---------------------------------------------------------------------------
// Skin information and the indexed-blended conversion

LPD3DXSKININFO MakeSkinInfo(const SkinnedMesh& s)
{
    LPD3DXSKININFO skin = nullptr;
    EXPECT_EQ(VaskTest::CreateSkinInfo(s, &skin), D3D_OK);
    return skin;
}

// The influences that matter: weight not 0, sorted by bone.
std::vector<Influence> Expected(const std::vector<Influence>& list)
{
    // Brings influence lists into one comparable form. Entries for the same bone are not merged,
    // so each bone should appear once in a list.
    std::vector<Influence> out;
    for (const Influence& i : list) {
        if (i.weight != 0.0f) {
            out.push_back(i);
        }
    }
    std::sort(out.begin(), out.end(), [](const Influence& a, const Influence& b) { return a.bone < b.bone; });
    return out;
}

// The layout expected of a converted vertex with up to four bones: the 32 original bytes, three
// weights at offset 32 and four palette slots at offset 44, 48 bytes in all. The fourth weight is
// not stored; it is 1 minus the sum of the others.
struct BlendedVertex {
    Vertex base;
    float weights[3];
    uint8_t indices[4];
};

// One conversion to run. The palette is the number of bones a single combination may use, and
// expectSplit tells whether some vertices must be copied because their faces end up in different
// combinations.
struct SkinCase {
    const char* name;
    int w, h, tilesX, tilesY;
    int attributes;  // faces take attribute (face / 7) % attributes
    DWORD palette;
    bool adjacency;
    bool degenerate;  // extra faces (a, a, b) and (a, a, a)
    bool unused;      // one vertex no face uses
    bool expectSplit;
};

TEST(D3DXSkinInfo, IndexedBlendedConversionKeepsFacesBonesAndWeights)
{
    const SkinCase cases[] = {
        {"bones below the palette", 6, 6, 2, 2, 1, 8, true, false, false, false},
        {"bones at the palette", 8, 8, 4, 2, 1, 8, true, false, false, false},
        {"bones above the palette", 12, 12, 4, 4, 1, 9, true, false, false, true},
        {"bones above the palette, no adjacency", 12, 12, 4, 4, 1, 9, false, false, false, true},
        {"attributes", 12, 12, 4, 4, 3, 9, true, false, false, true},
        {"degenerate faces and an unused vertex", 7, 7, 3, 3, 2, 5, true, true, true, true},
        {"one bone", 4, 4, 1, 1, 1, 1, true, true, false, false},
    };
    for (const SkinCase& c : cases) {
        SCOPED_TRACE(c.name);
        SkinnedMesh s = SkinnedGrid(c.w, c.h, c.tilesX, c.tilesY);
        MeshData& m = s.mesh;
        // Runs of seven faces cut across the grid's rows: with three attributes faces 0 to 6 get
        // 0, 7 to 13 get 1, 14 to 20 get 2, and face 21 starts again at 0.
        for (size_t f = 0; f < m.faces.size(); ++f) {
            m.attributes[f] = static_cast<DWORD>((f / 7) % static_cast<size_t>(c.attributes));
        }
        if (c.degenerate) {
            m.faces.push_back({5, 5, 6});
            m.faces.push_back({static_cast<uint32_t>(c.w) + 1, static_cast<uint32_t>(c.w) + 1,
                               static_cast<uint32_t>(c.w) + 1});
            // The attribute list runs parallel to the faces, so each added face needs an entry.
            m.attributes.push_back(0);
            m.attributes.push_back(0);
        }
        if (c.unused) {
            // The size is read before the vertex is added, so the label equals the new vertex's
            // index. The influence list grows with it, as it runs parallel to the vertices.
            m.vertices.push_back({{-5, -5, 0}, {0, 0, static_cast<float>(m.vertices.size())}, {0, 0}});
            s.influences.push_back({{0, 1.0f}});
        }
        Ref<ID3DXMesh> mesh;
        *(&mesh) = MakeMesh(m);
        Ref<ID3DXSkinInfo> skin;
        *(&skin) = MakeSkinInfo(s);
        ASSERT_NE(mesh.get(), nullptr);
        ASSERT_NE(skin.get(), nullptr);
        EXPECT_EQ(skin->GetNumBones(), s.bones);
        // Computed even for the case that does not pass it on, since the last check compares the
        // returned adjacency with it.
        std::vector<DWORD> adjacency(m.faces.size() * 3);
        ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data()), D3D_OK);

        std::vector<DWORD> adjacencyOut(adjacency.size());
        std::vector<DWORD> faceRemap(m.faces.size());
        Ref<ID3DXBuffer> vertexRemap;
        Ref<ID3DXBuffer> table;
        Ref<ID3DXMesh> blended;
        DWORD maxInfluences = 0;
        DWORD count = 0;
        ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, c.palette, c.adjacency ? adjacency.data() : nullptr,
                                                    adjacencyOut.data(), faceRemap.data(), &vertexRemap,
                                                    &maxInfluences, &count, &table, &blended),
                  D3D_OK);
        ASSERT_NE(blended.get(), nullptr);
        ASSERT_EQ(blended->GetNumFaces(), m.faces.size());
        // With tiles in both directions a vertex can be shared by four bones; with a single tile
        // one bone carries it all.
        EXPECT_EQ(maxInfluences, c.tilesX > 1 && c.tilesY > 1 ? 4u : 1u);
        ASSERT_EQ(blended->GetNumBytesPerVertex(), sizeof(BlendedVertex));
        D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
        ASSERT_EQ(blended->GetDeclaration(declaration), D3D_OK);
        // Three elements are compared and not the whole of FORMAT1, because its end marker has
        // given way to the blend weights.
        EXPECT_EQ(std::memcmp(declaration, FORMAT1, 3 * sizeof(D3DVERTEXELEMENT9)), 0);
        EXPECT_EQ(declaration[3].Usage, D3DDECLUSAGE_BLENDWEIGHT);
        EXPECT_EQ(declaration[3].Type, D3DDECLTYPE_FLOAT3);
        EXPECT_EQ(declaration[3].Offset, 32);
        EXPECT_EQ(declaration[4].Usage, D3DDECLUSAGE_BLENDINDICES);
        EXPECT_EQ(declaration[4].Type, D3DDECLTYPE_UBYTE4);
        EXPECT_EQ(declaration[4].Offset, 44);
        // Stream 0xFF is the end marker of a declaration.
        EXPECT_EQ(declaration[5].Stream, 0xFF);

        // The buffer has room for the combinations and for a palette of 4-byte bone numbers for
        // each. The table must therefore stay alive as long as the combinations are read.
        ASSERT_EQ(table->GetBufferSize(), count * (sizeof(D3DXBONECOMBINATION) + c.palette * 4));
        const D3DXBONECOMBINATION* combinations = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
        const std::vector<D3DXATTRIBUTERANGE> ranges = ReadAttributeTable(blended);
        ASSERT_EQ(ranges.size(), count);
        // More than one combination comes either from a full palette or from several attributes,
        // as faces of different attributes never share one.
        EXPECT_EQ(count > 1, c.expectSplit || c.attributes > 1);

        const std::vector<uint32_t> corners = ReadCorners(blended);
        const std::vector<DWORD> attributes = ReadAttributes(blended);
        const DWORD* vertexSource = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
        ASSERT_EQ(vertexRemap->GetBufferSize(), blended->GetNumVertices() * 4);
        void* data = nullptr;
        ASSERT_EQ(blended->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
        const BlendedVertex* vertices = static_cast<const BlendedVertex*>(data);

        // Counts how often each old face and old vertex turns up in the result.
        std::vector<int> faceSeen(m.faces.size(), 0);
        std::vector<int> vertexSeen(m.vertices.size(), 0);
        DWORD nextFace = 0;
        DWORD nextVertex = 0;
        for (DWORD k = 0; k < count; ++k) {
            const D3DXBONECOMBINATION& combination = combinations[k];
            // In the blended mesh a face's attribute is the number of its combination. The
            // original attribute is found in the combination's AttribId.
            EXPECT_EQ(ranges[k].AttribId, k);
            EXPECT_EQ(ranges[k].FaceStart, combination.FaceStart);
            EXPECT_EQ(ranges[k].FaceCount, combination.FaceCount);
            EXPECT_EQ(ranges[k].VertexStart, combination.VertexStart);
            EXPECT_EQ(ranges[k].VertexCount, combination.VertexCount);
            // Combinations must follow each other without gaps in both faces and vertices, so each
            // can be drawn by itself with its own palette.
            EXPECT_EQ(combination.FaceStart, nextFace);
            EXPECT_EQ(combination.VertexStart, nextVertex);
            EXPECT_GT(combination.FaceCount, 0u);
            nextFace += combination.FaceCount;
            nextVertex += combination.VertexCount;

            // At most the palette's size of distinct bones, then unused slots.
            DWORD used = 0;
            // The first free slot ends the palette, and the loop after this one makes sure that no
            // bone follows it.
            while (used < c.palette && combination.BoneId[used] != NONE) {
                EXPECT_LT(combination.BoneId[used], s.bones);
                // Looks among the slots before this one, so a bone listed twice is found at its
                // second place.
                EXPECT_EQ(std::count(combination.BoneId, combination.BoneId + used, combination.BoneId[used]), 0);
                ++used;
            }
            for (DWORD i = used; i < c.palette; ++i) {
                EXPECT_EQ(combination.BoneId[i], NONE);
            }

            for (DWORD f = combination.FaceStart; f < combination.FaceStart + combination.FaceCount; ++f) {
                EXPECT_EQ(attributes[f], k);
                // faceRemap leads from the new face to the old one, whose attribute the
                // combination must have kept.
                EXPECT_EQ(m.attributes[faceRemap[f]], combination.AttribId);
                ++faceSeen[faceRemap[f]];
                for (int corner = 0; corner < 3; ++corner) {
                    const uint32_t v = corners[f * 3 + corner];
                    ASSERT_GE(v, combination.VertexStart);
                    ASSERT_LT(v, combination.VertexStart + combination.VertexCount);
                    EXPECT_EQ(vertexSource[v], m.faces[faceRemap[f]][corner]);
                }
            }
            // Vertices belong to one combination alone, so their slots can be read with this
            // palette.
            for (DWORD v = combination.VertexStart; v < combination.VertexStart + combination.VertexCount; ++v) {
                const uint32_t old = vertexSource[v];
                ++vertexSeen[old];
                EXPECT_EQ(std::memcmp(&vertices[v].base, &m.vertices[old], sizeof(Vertex)), 0);
                // The blend data leads back to the original bones and weights.
                std::vector<Influence> got;
                float sum = 0.0f;
                for (int j = 0; j < 4; ++j) {
                    // The sum holds the stored weights alone: 0.5, 0.25 and 0.125 leave 0.125 for
                    // the fourth bone.
                    const float weight = j < 3 ? vertices[v].weights[j] : 1.0f - sum;
                    sum += j < 3 ? weight : 0.0f;
                    const uint8_t slot = vertices[v].indices[j];
                    // Slots are checked before the weight is looked at, so even a slot with weight
                    // 0 must point into the used part of the palette.
                    ASSERT_LT(slot, used);
                    // The fourth weight comes from a subtraction and may be a tiny rounding
                    // remainder instead of exactly 0, so it is compared with a small limit.
                    if (std::fabs(weight) > 1e-6f) {
                        got.push_back({combination.BoneId[slot], weight});
                    }
                }
                const std::vector<Influence> expected = Expected(s.influences[old]);
                // Run through the same filter for its sorting, so that the order of the slots does
                // not matter.
                got = Expected(got);
                ASSERT_EQ(got.size(), expected.size()) << "vertex " << old;
                for (size_t j = 0; j < got.size(); ++j) {
                    EXPECT_EQ(got[j].bone, expected[j].bone) << "vertex " << old;
                    EXPECT_NEAR(got[j].weight, expected[j].weight, 1e-5f) << "vertex " << old;
                }
            }
        }
        blended->UnlockVertexBuffer();
        EXPECT_EQ(nextFace, m.faces.size());
        EXPECT_EQ(nextVertex, blended->GetNumVertices());
        // No face may be dropped or repeated, the degenerate ones included.
        EXPECT_TRUE(std::all_of(faceSeen.begin(), faceSeen.end(), [](int n) { return n == 1; }));
        // Every used vertex is there, shared ones more than once when split.
        for (size_t v = 0; v < m.vertices.size(); ++v) {
            // The unused vertex was added last, so its index is the only one that may be absent.
            EXPECT_EQ(vertexSeen[v] == 0, c.unused && v + 1 == m.vertices.size()) << v;
        }
        // Measured against the vertices in use: any surplus consists of copies made for several
        // combinations.
        EXPECT_EQ(blended->GetNumVertices() > m.vertices.size() - (c.unused ? 1 : 0), c.expectSplit);

        // Neighbours must be the original ones in the new numbering, across combination borders
        // too, and also when no adjacency was passed in.
        std::vector<DWORD> newFace(m.faces.size());
        for (size_t i = 0; i < faceRemap.size(); ++i) {
            newFace[faceRemap[i]] = static_cast<DWORD>(i);
        }
        for (size_t i = 0; i < m.faces.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const DWORD old = adjacency[faceRemap[i] * 3 + k];
                EXPECT_EQ(adjacencyOut[i * 3 + k], old == NONE ? NONE : newFace[old]);
            }
        }
    }
}

TEST(D3DXSkinInfo, VertexCacheOptimisationKeepsTheCombinations)
{
    // The conversion followed by the vertex-cache pass with its adjacency:
    // every combination keeps its faces and vertices.
    SkinnedMesh s = SkinnedGrid(20, 20, 5, 5);
    Ref<ID3DXMesh> mesh;
    *(&mesh) = MakeMesh(s.mesh);
    Ref<ID3DXSkinInfo> skin;
    *(&skin) = MakeSkinInfo(s);
    std::vector<DWORD> adjacency(s.mesh.faces.size() * 3);
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data()), D3D_OK);
    std::vector<DWORD> adjacencyOut(adjacency.size());
    Ref<ID3DXBuffer> table;
    Ref<ID3DXMesh> blended;
    DWORD maxInfluences = 0;
    DWORD count = 0;
    ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, 12, adjacency.data(), adjacencyOut.data(), nullptr, nullptr,
                                                &maxInfluences, &count, &table, &blended),
              D3D_OK);
    // With a single combination the comparison below would prove little.
    ASSERT_GT(count, 1u);
    // The attribute in each entry is the combination number, so this also shows that no face
    // changes its combination.
    const auto before = TriangleSet(blended);
    const DWORD vertexCount = blended->GetNumVertices();
    // No flag forbids splitting here, but the combinations already have separate vertices, so
    // there is nothing left to split and the vertex count must stay as it is.
    ASSERT_EQ(blended->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacencyOut.data(), nullptr, nullptr, nullptr),
              D3D_OK);
    EXPECT_EQ(TriangleSet(blended), before);
    EXPECT_EQ(blended->GetNumVertices(), vertexCount);
    const D3DXBONECOMBINATION* combinations = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
    const std::vector<D3DXATTRIBUTERANGE> ranges = ReadAttributeTable(blended);
    const std::vector<uint32_t> corners = ReadCorners(blended);
    ASSERT_EQ(ranges.size(), count);
    // The bone table was made before the pass. It can be used with the optimised mesh just because
    // all the ranges still agree with it.
    for (DWORD k = 0; k < count; ++k) {
        EXPECT_EQ(ranges[k].AttribId, k);
        EXPECT_EQ(ranges[k].FaceStart, combinations[k].FaceStart);
        EXPECT_EQ(ranges[k].FaceCount, combinations[k].FaceCount);
        EXPECT_EQ(ranges[k].VertexStart, combinations[k].VertexStart);
        EXPECT_EQ(ranges[k].VertexCount, combinations[k].VertexCount);
    }
}

TEST(D3DXSkinInfo, InfluencesAndRefusals)
{
    Ref<ID3DXSkinInfo> skin;
    ASSERT_EQ(D3DXCreateSkinInfo(3, FORMAT1, 6, &skin), D3D_OK);
    EXPECT_EQ(skin->GetNumBones(), 6u);
    // Influences are given by bone: bone 1 moves vertex 0 with weight 0.25 and vertex 2 with
    // weight 1.
    const DWORD vertices[] = {0, 2};
    const float weights[] = {0.25f, 1.0f};
    ASSERT_EQ(skin->SetBoneInfluence(1, 2, vertices, weights), D3D_OK);
    EXPECT_EQ(skin->GetNumBoneInfluences(1), 2u);
    EXPECT_EQ(skin->GetNumBoneInfluences(0), 0u);
    // This function returns a count and not an error code, so a bone out of range yields 0;
    // SetBoneInfluence and GetBoneInfluence refuse it below.
    EXPECT_EQ(skin->GetNumBoneInfluences(6), 0u);
    DWORD gotVertices[2];
    float gotWeights[2];
    ASSERT_EQ(skin->GetBoneInfluence(1, gotVertices, gotWeights), D3D_OK);
    EXPECT_EQ(gotVertices[1], 2u);
    EXPECT_EQ(gotWeights[0], 0.25f);
    // The skin information covers vertices 0 to 2, so 3 is the first one outside.
    const DWORD outside[] = {3};
    EXPECT_EQ(skin->SetBoneInfluence(0, 1, outside, weights), D3DERR_INVALIDCALL);
    EXPECT_EQ(skin->SetBoneInfluence(6, 1, vertices, weights), D3DERR_INVALIDCALL);
    EXPECT_EQ(skin->GetBoneInfluence(6, gotVertices, gotWeights), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateSkinInfo(3, nullptr, 6, &skin), D3DERR_INVALIDCALL);

    // One face on three vertices with two bones each, all different: six
    // bones, more than a palette of five holds. Vertex 0 also has five
    // influences, of which the four heaviest stay.
    ASSERT_EQ(D3DXCreateSkinInfo(3, FORMAT1, 7, &skin), D3D_OK);
    // Vertex 0 gets bones 0 and 1, vertex 1 gets 2 and 3, and vertex 2 gets 4 and 5, each at 0.5.
    for (DWORD b = 0; b < 6; ++b) {
        const DWORD v = b / 2;
        const float w = 0.5f;
        ASSERT_EQ(skin->SetBoneInfluence(b, 1, &v, &w), D3D_OK);
    }
    MeshData m;
    // The conversion goes by influences and faces, so zeroed vertices will do.
    m.vertices.resize(3, Vertex{});
    m.faces = {{0, 1, 2}};
    m.attributes = {0};
    Ref<ID3DXMesh> mesh;
    *(&mesh) = MakeMesh(m);
    Ref<ID3DXMesh> blended;
    Ref<ID3DXBuffer> table;
    DWORD count = 0;
    // A face cannot be divided between combinations, so its six bones must fit into one palette or
    // the conversion fails. Both outputs must then stay null.
    EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, 5, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                                &table, &blended),
              D3DXERR_TOOMANYINFLUENCES);
    EXPECT_EQ(blended.get(), nullptr);
    EXPECT_EQ(table.get(), nullptr);

    const DWORD zero = 0;
    const float tiny = 0.01f;
    ASSERT_EQ(skin->SetBoneInfluence(6, 1, &zero, &tiny), D3D_OK);
    const DWORD heavy[] = {0, 0};
    const float parts[] = {0.1f, 0.2f};  // one bone named twice adds up
    ASSERT_EQ(skin->SetBoneInfluence(2, 2, heavy, parts), D3D_OK);
    const float small = 0.05f;
    ASSERT_EQ(skin->SetBoneInfluence(3, 1, &zero, &small), D3D_OK);
    DWORD maxInfluences = 0;
    // A palette of eight holds all seven bones, so the limit tested here is the four influences a
    // vertex can store.
    ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, 8, nullptr, nullptr, nullptr, nullptr, &maxInfluences,
                                                &count, &table, &blended),
              D3D_OK);
    EXPECT_EQ(maxInfluences, 4u);
    ASSERT_EQ(count, 1u);
    void* data = nullptr;
    ASSERT_EQ(blended->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    const BlendedVertex& v0 = static_cast<const BlendedVertex*>(data)[0];
    // The vertex stores palette slots and not bone numbers, so the comparison has to go through
    // BoneId.
    const DWORD* palette = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer())->BoneId;
    // Bones 0 (0.5), 2 (0.3), 1 (0.5)... vertex 0 holds 0 (0.5), 1 (0.5),
    // 2 (0.3), 3 (0.05), 6 (0.01): the four heaviest, heaviest first.
    const DWORD expectedBones[] = {0, 1, 2, 3};
    // The weights are stored as they were given and not rescaled to a sum of 1: these three add up
    // to 1.3. The fourth has no field of its own, which is why the loop compares three.
    const float expectedWeights[] = {0.5f, 0.5f, 0.3f};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(palette[v0.indices[j]], expectedBones[j]) << j;
        if (j < 3) {
            EXPECT_FLOAT_EQ(v0.weights[j], expectedWeights[j]) << j;
        }
    }
    blended->UnlockVertexBuffer();

    // Refused because a palette of size 0 has no room for any bone; the next call is refused for
    // want of a place to put the mesh.
    EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, &blended),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, 0, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr),
              D3DERR_INVALIDCALL);
    Ref<ID3DXMesh> other;
    // This mesh has four vertices and the skin information three, so the two do not belong
    // together.
    ASSERT_EQ(D3DXCreateMesh(1, 4, D3DXMESH_SYSTEMMEM, FORMAT1, nullptr, &other), D3D_OK);
    EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(other, 0, 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, &blended),
              D3DERR_INVALIDCALL);
}

}  // namespace
