// Reading the terrain mesh. Every count, length and index of the payload is
// checked against the bytes that hold it and the records it names before
// anything is allocated, so that a damaged file is refused with a warning.
#include "Landscape/QuadTreeMesh.h"

#include "Base/Log.h"
#include "Collision/Collision.h"
#include "Collision/CollisionMesh.h"
#include "Core/ByteCursor.h"
#include "Core/ChunkReader.h"
#include "Core/String.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Vask {

namespace {

// The shortest file records: a node chunk (header and box), a leaf's level
// block, a texture and a material.
constexpr uint64_t NODE_BYTES = 8 + 28;
// Matches the four 32-bit values that ReadLevel takes into head. With a node's 36 bytes in front,
// a leaf costs at least 52 bytes, so a file claiming 100 leaves must still hold 5200.
constexpr uint64_t LEVEL_BLOCK_BYTES = 16;
// An empty name is legal, so the shortest texture is its length field alone.
constexpr uint64_t TEXTURE_BYTES = 4;
// Three texture slots, the length of an empty name and the flags. The newer version adds a 4-byte
// detail value, so this is a lower bound for both versions.
constexpr uint64_t MATERIAL_BYTES = 12 + 4 + 4;
// First triangle and triangle count at 4 bytes each, then a 16-bit material index. ReadLevel
// multiplies by this, so it has to match what its group loop reads.
constexpr uint64_t GROUP_BYTES = 10;
// Deeper trees than this are damaged files (a tree of 4^24 leaves is far
// beyond any terrain).
constexpr int32_t MAX_DEPTH = 24;

// Rounds up to a multiple of 8, so 13 becomes 20 and then 16, while 16 stays 16. ReadLevel uses it
// to keep the arrays it packs into one block aligned.
size_t Aligned(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// The payload's cursor and what the reading has taken so far.
class QuadTreeMesh::Reader {
public:
    Reader(QuadTreeMesh& mesh, ByteCursor cursor) : m_mesh(mesh), m_in(cursor) {}

    // Returns false so that a caller can log and fail in one statement. ReadTextures also uses it
    // on the right of an ||, where it runs just when the reading went wrong.
    bool Damaged(const char* what)
    {
        LogMessage("WARNING: Damaged QuadTreeMesh data: %s", what);
        return false;
    }

    bool ReadHeader(int32_t levelLimit, const char* textureFolder);
    bool ReadTree();

private:
    bool ReadTextures(const char* textureFolder);
    bool ReadMaterials(int32_t version);
    // Reads from the cursor it is given, which covers this node's payload alone, and not from
    // m_in. A damaged child therefore can't read into its sibling's bytes.
    bool ReadNode(QuadTreeMeshNode* node, ByteCursor& in, int32_t depth);
    bool ReadLevel(ByteCursor& in, QuadTreeLeafMesh& record);
    // A name of n bytes, terminated here whatever the bytes hold.
    bool ReadName(std::string& out);
    QuadTreeMeshNode* TakeNode();

    QuadTreeMesh& m_mesh;
    ByteCursor m_in;
};

// Hands out the nodes of m_aNodes in order and returns null once the declared count is used up.
// The array is allocated in full beforehand and isn't resized while reading, so the child and
// parent pointers into it stay valid.
QuadTreeMeshNode* QuadTreeMesh::Reader::TakeNode()
{
    if (m_mesh.m_iNodesUsed >= m_mesh.m_iNodeCount)
        return nullptr;
    return &m_mesh.m_aNodes[m_mesh.m_iNodesUsed++];
}

// Reads a 32-bit length and then that many bytes, testing the length against what is left before
// copying. The text is cut at its first zero but the cursor still moves by the full length: 7
// bytes holding "rock", a zero and two more give "rock", and the next field starts after all 7.
bool QuadTreeMesh::Reader::ReadName(std::string& out)
{
    int32_t n = 0;
    if (!m_in.Get(n) || n < 0 || static_cast<uint64_t>(n) > m_in.Left())
        return false;
    out.assign(reinterpret_cast<const char*>(m_in.Position()), static_cast<size_t>(n));
    m_in.Skip(static_cast<uint64_t>(n));
    const size_t zero = out.find('\0');
    if (zero != std::string::npos)
        out.resize(zero);
    return true;
}

// Checks the counts first, then allocates the levels and nodes, and only then reads textures and
// materials. The order matters: materials refer to the texture table, and ReadLevel later needs
// the material table and the texture coordinate sets chosen here.
bool QuadTreeMesh::Reader::ReadHeader(int32_t levelLimit, const char* textureFolder)
{
    int32_t version = 0;
    if (!m_in.Get(version) || (version != QUAD_TREE_MESH_VERSION_OLD && version != QUAD_TREE_MESH_VERSION)) {
        LogMessage("WARNING: Unknown QuadTreeMesh file version: 0x%X", static_cast<unsigned>(version));
        return false;
    }
    int32_t nodes = 0;
    if (!m_in.Get(nodes))
        return Damaged("no node count");
    // An empty terrain is valid and ends here: the rest of the header isn't read and nothing is
    // allocated. Load tests the node count again so as not to look for a tree.
    if (nodes == 0)
        return true;
    int32_t header[4] = {};  // leaves, levels, a value not used, vertex type
    if (!m_in.Read(header, sizeof(header)))
        return Damaged("header cut short");
    const int32_t leaves = header[0];
    const int32_t fileLevels = header[1];
    const int32_t vertexType = header[3];
    // Each node needs its chunk header and box, each leaf a level block more.
    if (nodes < 1 || !m_in.Fits(static_cast<uint64_t>(nodes), NODE_BYTES))
        return Damaged("more nodes than the file holds");
    // Leaves are nodes too, so there can't be more of them than nodes. The count must be held to
    // the file's size because it sets the length of the record array of each kept level.
    if (leaves < 1 || leaves > nodes || !m_in.Fits(static_cast<uint64_t>(leaves), NODE_BYTES + LEVEL_BLOCK_BYTES))
        return Damaged("more leaves than the file holds");
    if (fileLevels < 1)
        return Damaged("no levels of detail");
    if (vertexType < 1 || vertexType > 3) {
        LogMessage("WARNING: QuadTreeMesh: Vertex format not found");
        return false;
    }

    QuadTreeMesh& mesh = m_mesh;
    mesh.m_iNodeCount = nodes;
    mesh.m_iLeafCount = leaves;
    // The file, the caller and the fixed size of m_aLevels each cap the levels. A file with 5
    // levels loaded with a limit of 2 keeps at most 2, and ReadNode leaves the others unread.
    mesh.m_iLevelCount = std::min({fileLevels, levelLimit, TERRAIN_MAX_LEVELS});
    // Each kept level gets room for one record per leaf. ReadNode hands these out by level.used
    // and refuses a leaf beyond the declared count.
    for (int32_t i = 0; i < mesh.m_iLevelCount; ++i)
        mesh.m_aLevels[i].records = std::make_unique<QuadTreeLeafMesh[]>(static_cast<size_t>(leaves));
    mesh.m_aNodes = std::make_unique<QuadTreeMeshNode[]>(static_cast<size_t>(nodes));
    mesh.SetVertexType(vertexType);
    if (!ReadTextures(textureFolder))
        return false;
    return ReadMaterials(version);
}

// Fills the texture table that the materials index. Without a render server the names are still
// read, since the materials follow them in the payload, and the entries stay null; so does the
// entry of an empty name.
bool QuadTreeMesh::Reader::ReadTextures(const char* textureFolder)
{
    int32_t count = 0;
    if (!m_in.Get(count) || count < 0 || !m_in.Fits(static_cast<uint64_t>(count), TEXTURE_BYTES))
        return Damaged("more textures than the file holds");
    QuadTreeMesh& mesh = m_mesh;
    mesh.m_iTextureCount = count;
    mesh.m_apTextures = std::make_unique<Texture*[]>(static_cast<size_t>(count) + 1);
    RenderServer* server = GetRenderServer();
    uint32_t mipLevels = 0;
    if (server) {
        server->GetTextureOption(3, &mipLevels);
        // The option is set for these loads alone. Its former value is put back after the loop,
        // which a bad name leaves through ok instead of a return, so a damaged file doesn't leave
        // the server changed.
        server->SetTextureOption(3, 4);
    }
    std::string name;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        ok = ReadName(name);
        if (ok && server && !name.empty())
            mesh.m_apTextures[i] = server->LoadTexture((std::string(textureFolder ? textureFolder : "") + name).c_str());
    }
    if (server)
        server->SetTextureOption(3, mipLevels);
    return ok || Damaged("texture name cut short");
}

// Reads the materials, turning texture indices into pointers from the table ReadTextures has just
// filled. A missing surface is merely warned about, while a bad index or a short record fails the
// load.
bool QuadTreeMesh::Reader::ReadMaterials(int32_t version)
{
    int32_t count = 0;
    if (!m_in.Get(count) || count < 0 || !m_in.Fits(static_cast<uint64_t>(count), MATERIAL_BYTES))
        return Damaged("more materials than the file holds");
    QuadTreeMesh& mesh = m_mesh;
    mesh.m_iMaterialCount = count;
    mesh.m_aMaterials = std::make_unique<TerrainMaterial[]>(static_cast<size_t>(count) + 1);
    std::string name;
    for (int32_t i = 0; i < count; ++i) {
        TerrainMaterial& material = mesh.m_aMaterials[i];
        int32_t slots[3];
        if (!m_in.Read(slots, sizeof(slots)))
            return Damaged("material cut short");
        for (int32_t s = 0; s < 3; ++s) {
            // -1 marks a slot without a texture. Other negative values are refused below.
            if (slots[s] == -1)
                continue;
            if (slots[s] < 0 || slots[s] >= mesh.m_iTextureCount)
                return Damaged("material names a texture that does not exist");
            material.textures[s] = mesh.m_apTextures[slots[s]];
        }
        if (!ReadName(name) || !m_in.Get(material.flags))
            return Damaged("material cut short");
        material.surface = g_SurfaceLookup->FindSurface(name.c_str());
        if (!material.surface)
            LogMessage("WARNING: Surface material <%s> for terrain not found.", name.c_str());
        // The detail bit stored in the file isn't used. It is cleared here and set again from the
        // detail value, which the older version lacks, so materials of that version end up without
        // it.
        material.flags &= ~TERRAIN_MATERIAL_DETAIL;
        if (version == QUAD_TREE_MESH_VERSION) {
            if (!m_in.Get(material.detail))
                return Damaged("material cut short");
            if (material.detail > 0.01f)
                material.flags |= TERRAIN_MATERIAL_DETAIL;
        }
    }
    return true;
}

// Opens the root's chunk after the materials and reads the tree from a cursor limited to its size.
// The root is the first node taken, and ReadHeader has made sure there is at least one, so
// TakeNode doesn't return null here.
bool QuadTreeMesh::Reader::ReadTree()
{
    uint32_t tag = 0;
    uint32_t size = 0;
    if (!m_in.Get(tag) || !m_in.Get(size) || tag != TERRAIN_NODE_TAG || size > m_in.Left())
        return false;
    ByteCursor node(m_in.Position(), size);
    m_mesh.m_pRoot = TakeNode();
    return ReadNode(m_mesh.m_pRoot, node, 0);
}

// Fills one node and, for an inner node, everything below it. A level count above zero makes it a
// leaf, whose level blocks follow; zero makes it an inner node, whose children follow as chunks.
bool QuadTreeMesh::Reader::ReadNode(QuadTreeMeshNode* node, ByteCursor& in, int32_t depth)
{
    int32_t levels = 0;
    float box[6];
    if (!in.Get(levels) || !in.Read(box, sizeof(box)))
        return Damaged("node cut short");
    node->box = BoundingBox{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}};
    node->passStamp = 0;
    if (levels < 0)
        return Damaged("negative level count");

    QuadTreeMesh& mesh = m_mesh;
    if (levels > 0) {
        node->flags |= TERRAIN_NODE_LEAF;
        // Blocks beyond the kept levels stay unread. With 5 in the file and 2 kept, the last 3 are
        // passed over, because the parent has already skipped this node's whole payload.
        const int32_t read = std::min(levels, mesh.m_iLevelCount);
        for (int32_t i = 0; i < read; ++i) {
            Level& level = mesh.m_aLevels[i];
            if (level.used >= mesh.m_iLeafCount)
                return Damaged("more leaves than declared");
            // The record is counted as used before it is read, so one that fails partway is still
            // included when Load adds up the totals.
            QuadTreeLeafMesh& record = level.records[level.used++];
            if (!ReadLevel(in, record))
                return false;
            node->levels[i] = &record;
        }
        return true;
    }

    node->flags &= ~TERRAIN_NODE_LEAF;
    // The root has depth 0, so inner nodes may stand at depths 0 to 23 and leaves down to 24. This
    // bounds the recursion and with it the stack.
    if (depth >= MAX_DEPTH)
        return Damaged("tree too deep");
    // The children are taken together before the first of them is read, so siblings lie side by
    // side in m_aNodes. Taking them inside the loop below would put a child's whole subtree
    // between it and its sibling.
    for (QuadTreeMeshNode*& child : node->children) {
        child = TakeNode();
        if (!child)
            return Damaged("more nodes than declared");
        child->parent = node;
    }
    for (QuadTreeMeshNode* child : node->children) {
        uint32_t tag = 0;
        uint32_t size = 0;
        if (!in.Get(tag) || !in.Get(size) || size > in.Left())
            return false;
        ByteCursor payload(in.Position(), size);
        // The parent moves past the child's payload before reading it, so the next sibling is
        // found by the chunk size, however much of the payload the child uses.
        in.Skip(size);
        if (!ReadNode(child, payload, depth + 1))
            return false;
    }
    return true;
}

// Reads one level of one leaf. The sizes of its parts are checked together up front, then the
// arrays are carved from one block and filled in file order: groups, triangles, vertices.
bool QuadTreeMesh::Reader::ReadLevel(ByteCursor& in, QuadTreeLeafMesh& record)
{
    int32_t head[4];  // not used, triangles, vertices, groups
    if (!in.Read(head, sizeof(head)))
        return Damaged("level block cut short");
    const int32_t triangles = head[1];
    const int32_t vertices = head[2];
    const int32_t groups = head[3];
    const int32_t sets = m_mesh.m_iTexCoordSets;
    // Position 12, normal 12 and colour 4 bytes, then 8 bytes per texture coordinate set; two sets
    // give 44.
    const uint64_t vertexBytes = 28 + 8 * static_cast<uint64_t>(sets);
    // Indices are 16-bit and can name vertices 0 to 65535, hence the limit of 65536. Each part is
    // first held against the remaining bytes on its own, which keeps the sum that follows from
    // overflowing.
    if (triangles < 0 || vertices < 0 || groups < 0 || vertices > 65536 ||
        !in.Fits(static_cast<uint64_t>(groups), GROUP_BYTES) ||
        !in.Fits(static_cast<uint64_t>(triangles), 6) || !in.Fits(static_cast<uint64_t>(vertices), vertexBytes) ||
        static_cast<uint64_t>(groups) * GROUP_BYTES + static_cast<uint64_t>(triangles) * 6 +
                static_cast<uint64_t>(vertices) * vertexBytes >
            in.Left())
        return Damaged("level block larger than the file");

    // One block for the record's arrays.
    const size_t nGroups = static_cast<size_t>(groups);
    const size_t nIndices = static_cast<size_t>(triangles) * 3;
    const size_t nVertices = static_cast<size_t>(vertices);
    // The order here must match the order in which p is advanced below. Two triangles take 6
    // indices, 12 bytes, rounded to 16; three vertices with two sets take 24 bytes per set, 48
    // together.
    const size_t sizes[] = {Aligned(nGroups * sizeof(LeafMeshGroup)), Aligned(nIndices * 2),
                            Aligned(nVertices * sizeof(Vec3)), Aligned(nVertices * sizeof(Vec3)),
                            Aligned(nVertices * 4), Aligned(nVertices * 8) * static_cast<size_t>(sets)};
    size_t total = 0;
    for (size_t s : sizes)
        total += s;
    // The record owns this block and its array pointers lead into it, so they end with
    // ReleaseRecord. The bytes start uninitialised, and the extra 8 keep the block from being
    // empty when the counts are zero.
    record.storage = std::make_unique_for_overwrite<uint8_t[]>(total + 8);
    uint8_t* p = record.storage.get();
    record.groups = reinterpret_cast<LeafMeshGroup*>(p);
    p += sizes[0];
    record.indices = reinterpret_cast<uint16_t*>(p);
    p += sizes[1];
    record.positions = reinterpret_cast<Vec3*>(p);
    p += sizes[2];
    record.normals = reinterpret_cast<Vec3*>(p);
    p += sizes[3];
    record.colours = reinterpret_cast<uint32_t*>(p);
    p += sizes[4];
    for (int32_t s = 0; s < sets; ++s) {
        record.texCoords[s] = reinterpret_cast<float*>(p);
        p += Aligned(nVertices * 8);
    }
    record.groupCount = groups;
    record.triangleCount = triangles;
    record.vertexCount = vertices;

    const int32_t materials = m_mesh.m_iMaterialCount;
    for (int32_t g = 0; g < groups; ++g) {
        int32_t range[2];
        uint16_t material = 0;
        // The results of the reads from here on aren't tested, since the size check above has
        // shown that the groups, triangles and vertices fit. A change to what these loops read
        // must change that check too.
        in.Read(range, sizeof(range));
        in.Get(material);
        // Subtracting avoids the overflow that first plus count could cause. Of 10 triangles, a
        // group starting at 8 may hold 2, and a count of 3 is refused.
        if (range[0] < 0 || range[1] < 0 || range[0] > triangles || range[1] > triangles - range[0])
            return Damaged("group beyond its triangles");
        if (material >= materials)
            return Damaged("group names a material that does not exist");
        // The file stores the first triangle before the count, while the group takes the count
        // first, so the two change places here.
        record.groups[g] = LeafMeshGroup{range[1], range[0], &m_mesh.m_aMaterials[material], material};
        if (m_mesh.m_aMaterials[material].flags & TERRAIN_MATERIAL_DETAIL)
            record.special = 1;
    }
    for (size_t t = 0; t < nIndices; t += 3) {
        uint16_t tri[3];
        in.Read(tri, sizeof(tri));
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices)
            return Damaged("triangle names a vertex that does not exist");
        // The corners are stored in reverse, so 0, 1, 2 becomes 2, 1, 0 and the triangle's winding
        // is turned round. The collision meshes are built from these same indices.
        record.indices[t] = tri[2];
        record.indices[t + 1] = tri[1];
        record.indices[t + 2] = tri[0];
    }
    for (size_t v = 0; v < nVertices; ++v) {
        in.Read(&record.positions[v], 12);
        in.Read(&record.normals[v], 12);
        in.Get(record.colours[v]);
        for (int32_t s = 0; s < sets; ++s)
            in.Read(&record.texCoords[s][2 * v], 8);
    }
    return true;
}

// ---------------------------------------------------------------------------

void QuadTreeMesh::SetVertexType(int32_t type)
{
    if (type < 1 || type > 3)
        FatalError("QuadTreeMesh: Vertex format not found");
    static constexpr int32_t FORMATS[3] = {7, 8, 9};
    m_iTexCoordSets = type;
    m_iVertexFormat = FORMATS[type - 1];
    m_iVertexStride = 28 + 8 * type;
}

// Replaces the mesh's contents with the chunk's. A null chunk or a limit below 1 leaves the old
// contents alone; after that they are gone even if reading fails, and what a failed read has built
// stays until the next Release.
bool QuadTreeMesh::Load(MemoryChunk* chunk, const char* textureFolder, int32_t levelLimit)
{
    if (!chunk || levelLimit <= 0)
        return false;
    Release();
    Reader reader(*this, ByteCursor::AtCursor(*chunk));
    if (!reader.ReadHeader(levelLimit, textureFolder))
        return false;
    if (m_iNodeCount == 0)
        return true;
    // The result is held back so that the totals below also cover a tree that was read partway.
    const bool read = reader.ReadTree();
    for (int32_t i = 0; i < m_iLevelCount; ++i) {
        Level& level = m_aLevels[i];
        for (int32_t r = 0; r < level.used; ++r) {
            level.triangles += level.records[r].triangleCount;
            level.vertices += level.records[r].vertexCount;
        }
    }
    return read;
}

// Opens the file, checks its outer chunk and hands the content to Load. The stream is closed on
// every path once it is open, and not before Load has finished with the content.
bool QuadTreeMesh::LoadFile(const char* path, const char* textureFolder, int32_t levelLimit)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    const uint8_t* content = stream->GetContent();
    const uint32_t size = stream->Size();
    bool loaded = false;
    uint32_t header[2] = {0, 0};
    if (content && size >= 8) {
        std::memcpy(header, content, 8);
        // The size test above comes first because size - 8 is unsigned and would wrap round for a
        // shorter file.
        if (header[0] == TERRAIN_MESH_TAG && header[1] <= size - 8) {
            MemoryChunk chunk;
            if (chunk.Attach(const_cast<uint8_t*>(content)))
                loaded = Load(&chunk, textureFolder, levelLimit);
        }
    }
    VFS_CloseFile(stream);
    return loaded;
}

void QuadTreeMesh::ReleaseRecord(QuadTreeLeafMesh& record)
{
    record.decals.ReleaseAll();
    record.storage.reset();
}

QuadTreeMesh::QuadTreeMesh() = default;

QuadTreeMesh::~QuadTreeMesh()
{
    Release();
}

// Returns the mesh to its empty state, and can be called again on an empty one. Load and the
// destructor both rely on it, since textures and decals need explicit release calls.
void QuadTreeMesh::Release()
{
    for (int32_t i = 0; i < m_iTextureCount; ++i)
        if (m_apTextures[i])
            m_apTextures[i]->Release();
    m_apTextures.reset();
    m_iTextureCount = 0;
    m_aMaterials.reset();
    m_iMaterialCount = 0;
    for (Level& level : m_aLevels) {
        // The record arrays hold m_iLeafCount entries whether used or not, so that count may be
        // cleared only after this loop.
        if (level.records)
            for (int32_t r = 0; r < m_iLeafCount; ++r)
                ReleaseRecord(level.records[r]);
        level = Level{};
    }
    m_iLevelCount = 0;
    m_aCollisionMeshes.reset();
    m_iCollisionMeshesUsed = 0;
    m_aNodes.reset();
    m_pRoot = nullptr;
    m_iNodesUsed = 0;
    m_iNodeCount = 0;
    m_iLeafCount = 0;
    m_aCells.reset();
    m_iColumns = 0;
    m_iRows = 0;
    m_iVertexFormat = TERRAIN_NO_FORMAT_OVERRIDE;
    m_iVertexStride = 0;
    m_iTexCoordSets = 0;
}

// The array has room for one record per leaf, but just the first GetLevelRecordCount of them were
// handed out. It belongs to the mesh and is freed by Release.
QuadTreeLeafMesh* QuadTreeMesh::GetLevelRecords(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_aLevels[level].records.get() : nullptr;
}

int32_t QuadTreeMesh::GetLevelRecordCount(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_aLevels[level].used : 0;
}

int32_t QuadTreeMesh::GetLevelTriangles(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_aLevels[level].triangles : 0;
}

int32_t QuadTreeMesh::GetLevelVertices(int32_t level) const
{
    return level >= 0 && level < m_iLevelCount ? m_aLevels[level].vertices : 0;
}

}  // namespace Vask
