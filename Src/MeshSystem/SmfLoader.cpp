/*
 * Reads a model file into a Model: an eight-byte tag and size, one payload of nested tagged
 * chunks, and an optional value tree of skins behind it. Load checks the outer frame and brings
 * the payload into memory, then ReadModel takes its header, allocates the node records and hands
 * the top-level chunks, in file order, to their readers. The collision readers look their nodes up
 * by name, so they find only nodes read earlier in the payload. Damage in the nodes or the boxes
 * fails the whole load, while a bad collision shape, occluder, plane tree or shadow volume costs
 * only itself.
 */
#include "MeshSystem/SmfLoader.h"

#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Collision/Collision.h"
#include "Core/ByteCursor.h"
#include "Core/ChunkReader.h"
#include "Base/Log.h"
#include "Core/VScript.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/PlaneTree.h"
#include "MeshSystem/ShadowVolume.h"
#include "Platform/Vfs/Vfs.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Vask {

namespace {

// The tags of the chunk tree. SHDR at the top level and BINL inside a mesh are listed so that they
// pass without the unknown-chunk message; their contents are not read.
constexpr uint32_t TAG_BLOD = FileTag("BLOD");
constexpr uint32_t TAG_NODE = FileTag("NODE");
constexpr uint32_t TAG_MESH = FileTag("MESH");
constexpr uint32_t TAG_HLPR = FileTag("HLPR");
constexpr uint32_t TAG_BBOX = FileTag("BBOX");
constexpr uint32_t TAG_BBAM = FileTag("BBAM");
constexpr uint32_t TAG_SHDR = FileTag("SHDR");
constexpr uint32_t TAG_CLMS = FileTag("CLMS");
constexpr uint32_t TAG_CMAT = FileTag("CMAT");
constexpr uint32_t TAG_COLS = FileTag("COLS");
constexpr uint32_t TAG_CSHP = FileTag("CSHP");
constexpr uint32_t TAG_CSET = FileTag("CSET");
constexpr uint32_t TAG_CLSK = FileTag("CLSK");
constexpr uint32_t TAG_OCLS = FileTag("OCLS");
constexpr uint32_t TAG_OCLR = FileTag("OCLR");
constexpr uint32_t TAG_BSPS = FileTag("BSPS");
constexpr uint32_t TAG_BSPT = FileTag("BSPT");
constexpr uint32_t TAG_SVLS = FileTag("SVLS");
constexpr uint32_t TAG_SVOL = FileTag("SVOL");
constexpr uint32_t TAG_VRTS = FileTag("VRTS");
constexpr uint32_t TAG_NRML = FileTag("NRML");
constexpr uint32_t TAG_TANG = FileTag("TANG");
constexpr uint32_t TAG_TCNL = FileTag("TCNL");
constexpr uint32_t TAG_FACE = FileTag("FACE");
constexpr uint32_t TAG_MGRP = FileTag("MGRP");
constexpr uint32_t TAG_VSKN = FileTag("VSKN");
constexpr uint32_t TAG_ANIM = FileTag("ANIM");
constexpr uint32_t TAG_LANM = FileTag("LANM");
constexpr uint32_t TAG_BINL = FileTag("BINL");
// Marks the skin tree that may follow the payload, outside the chunk tree and its size.
constexpr uint32_t VALUE_TREE_MAGIC = FileTag("VKVS");

// The header before a model payload's chunks.
constexpr uint32_t MODEL_HEADER_SIZE = 16;
// A longer skeleton name is cut to this many characters by ReadName.
constexpr uint32_t SKELETON_NAME_SIZE = 256;
// Unlike the skeleton limit this one does not cut: a material whose length field exceeds it is
// looked up with an empty name and still takes its place in the table.
constexpr uint32_t COLLISION_MATERIAL_NAME_SIZE = 256;

// Returns false in every case, so a reader can log the damage and fail in one return statement.
bool Damaged(const char* what, const char* name)
{
    LogMessage("WARNING: Damaged model node <%s>: %s", name, what);
    return false;
}

// The sub-chunks of a tag at the chunk's cursor, counted without moving it.
int32_t CountChildren(const MemoryChunk& chunk, uint32_t tag)
{
    ByteCursor in = ByteCursor::AtCursor(chunk);
    int32_t count = 0;
    uint32_t header[2];
    // A child is two words, its tag and its payload size, followed by that payload. The count ends
    // at the first child whose header or payload cannot be taken whole, so a truncated last child
    // is left out.
    while (in.Read(header, sizeof(header)) && in.Skip(header[1]))
        if (header[0] == tag)
            ++count;
    return count;
}

// The count a list chunk declares at its cursor (read past), held to the
// sub-chunks of the tag that follow it.
int32_t DeclaredCount(MemoryChunk& chunk, uint32_t tag, uint32_t& declared)
{
    // Cleared first so that the caller gets a defined value when the chunk has no count to read.
    declared = 0;
    chunk.Read(&declared, 4);
    // Declared 5 with three matching children gives 3; declared 2 with three gives 2. The minimum
    // is taken unsigned, so a huge declared value cannot turn negative in the cast.
    return static_cast<int32_t>(std::min<uint32_t>(declared, static_cast<uint32_t>(CountChildren(chunk, tag))));
}

// The reader of a chunk's leading fields; moves the chunk's cursor past what
// it consumed when it goes.
class FieldReader {
public:
    explicit FieldReader(MemoryChunk& chunk) : m_chunk(chunk), m_in(ByteCursor::AtCursor(chunk)) {}
    // Runs on early returns too. Until it has run the chunk's own cursor still stands before the
    // fields, so sub-chunks may be walked only once the reader is gone; ReadNode does so after
    // ReadNodeHeader has returned.
    ~FieldReader() { m_chunk.Skip(static_cast<int32_t>(m_in.Position() - m_chunk.GetCursor())); }
    ByteCursor& operator*() { return m_in; }
    ByteCursor* operator->() { return &m_in; }

private:
    MemoryChunk& m_chunk;
    ByteCursor m_in;
};

// A copy of a field's text, cut to max characters; false when the text is
// not terminated within the field.
bool ReadName(ByteCursor& in, String& out, int32_t max)
{
    const char* text = in.ReadText();
    if (!text)
        return false;
    const size_t length = std::strlen(text);
    if (length <= static_cast<size_t>(max)) {
        out = text;
    } else {
        // With max 256, a text of 300 characters keeps its first 256. The temporary supplies the
        // terminator, which the source does not have at the point of the cut.
        std::string cut(text, static_cast<size_t>(max));
        out = cut.c_str();
    }
    return true;
}

// A name of length bytes that holds its terminator within them.
bool ReadSizedName(ByteCursor& in, uint32_t length, String& out)
{
    if (length == 0 || length > in.Left())
        return false;
    const auto* text = reinterpret_cast<const char*>(in.Position());
    // The assignment below copies up to the terminator, so one must be found inside the field or
    // the copy would run on into the bytes that follow.
    if (!std::memchr(text, 0, length))
        return false;
    out = text;
    // Moves over the whole declared length, not just the text: a length of 8 holding a
    // three-letter name still advances 8 bytes, which is where the next field starts.
    return in.Skip(length);
}

// Takes a track (and its reference) in place of the node's (null leaves the node's).
void ReplaceTrack(SharedRef<AnimationTrack>& slot, AnimationTrack* track)
{
    if (track)
        slot = SharedRef<AnimationTrack>::Adopt(track);
}

// The collision mesh takes copies of the node's faces and positions where
// its record carries none; false when they do not fit it.
bool CompleteFromNode(CollisionMesh& mesh, const Mesh& node)
{
    // A node's faces are numbered from the first vertex of their material group, as CheckFaces
    // shows. The collision mesh uses one vertex array for the whole node, so it needs the absolute
    // form.
    if (!mesh.m_Indices) {
        int32_t triangles = 0;
        std::unique_ptr<uint16_t[]> faces = node.CopyAbsoluteFaces(triangles);
        if (!faces)
            return false;
        mesh.AdoptIndices(std::move(faces), triangles);
    }
    if (!mesh.m_Verts) {
        std::unique_ptr<float[]> positions = node.CopyPositions();
        if (!positions)
            return false;
        mesh.AdoptVertices(std::move(positions), node.m_iVertexCount);
    }
    // Covers each mix of sources, including the record's own indices over the node's positions.
    // The bound is worked out in 64 bits so that three times the triangle count cannot overflow.
    for (int64_t i = 0; i < 3ll * mesh.m_NbTris; ++i)
        if (mesh.m_Indices[i] >= mesh.m_NbVerts)
            return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The file

bool SmfLoader::Load(const char* path, Model* model)
{
    IFileStream* stream = path && model ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    const uint32_t fileSize = stream->Size();
    uint32_t tag = stream->ReadU32();
    uint32_t size = stream->ReadU32();
    // A position other than 8 means the two words were not both read. That test comes first, so
    // fileSize - 8 is worked out only for a file of at least 8 bytes and cannot wrap. The
    // INT32_MAX limit is there because chunk sizes are signed from here on. A bad frame clears the
    // tag and leaves through the unknown-tag exit below.
    if (stream->Tell() != 8 || size > fileSize - 8 || size > static_cast<uint32_t>(INT32_MAX)) {
        tag = 0;
        size = 0;
    }
    if (tag != SMF_TAG) {
        LogMessage("SmfLoader:: Unknown data chunk <%s> %d", path, static_cast<int32_t>(tag));
        VFS_CloseFile(stream);
        return false;
    }
    if (size == 0) {
        LogMessage("SmfLoader:: Data chunk is zero sized <%s>", path);
        VFS_CloseFile(stream);
        return false;
    }
    MemoryChunk payload;
    SmfLoader loader(model, path);
    // The steps depend on each other from left to right: the buffer must exist before it is
    // filled, and must be filled before ReadModel walks it.
    bool ok = payload.Create(tag, static_cast<int32_t>(size), nullptr) && stream->Read(payload.GetData(), size) &&
              loader.ReadModel(payload);
    // Looks for the skins only if a full word is left. A file of 120 bytes with a payload of 100
    // has 120 - 8 - 100 = 12 bytes behind it, enough for the magic and the word read past below.
    if (ok && fileSize - 8 - size >= 4 && stream->ReadU32() == VALUE_TREE_MAGIC) {
        stream->ReadU32();
        VScript tree;
        // An unreadable skin tree is logged but leaves ok as it is, so the model still loads,
        // without these skins.
        if (tree.Read(stream, path))
            model->LoadSkins(tree.GetNode());
        else
            LogMessage("WARNING: Failed to load VScript in SMF <%s>", path);
    }
    VFS_CloseFile(stream);
    // The readers write straight into the model, so after a false result it may be partly filled.
    return ok;
}

bool SmfLoader::ReadModel(MemoryChunk& payload)
{
    uint32_t header[4];
    if (payload.Read(header, sizeof(header)) != MODEL_HEADER_SIZE)
        return false;
    // Kept for the rest of the load because ReadGroups takes its record size from it.
    m_dwVersion = header[0];
    if (m_dwVersion != SMF_VERSION_201 && m_dwVersion != SMF_VERSION_202) {
        LogMessage("WARNING: Unknown file version %d", static_cast<int32_t>(m_dwVersion));
        return false;
    }
    const auto nodes = static_cast<int32_t>(header[2]);
    const auto extra = static_cast<int32_t>(header[3]);
    if (nodes < 1) {
        LogMessage("WARNING: No nodes found in model");
        return false;
    }
    // A node record stored takes far more than 16 bytes; counts beyond what
    // the payload could hold are damage.
    const int64_t records = static_cast<int64_t>(nodes) * (static_cast<int64_t>(extra) + 1);
    // Three nodes with two extra levels make 3 * 3 = 9 records, so the payload must have at least
    // 144 bytes. The product is formed in 64 bits, and a negative extra is tested by itself
    // because it would make the product small enough to pass.
    if (extra < 0 || records > payload.GetSize() / 16) {
        LogMessage("WARNING: Damaged model <%s>: %d nodes and %d extra levels", m_szFile, nodes, extra);
        return false;
    }
    // The extra levels come on top of the base one, hence the + 1. This has to precede the chunk
    // loop, whose readers fill or look up these records.
    m_pModel->AllocateNodes(nodes, extra + 1);

    MemoryChunk chunk;
    while (payload.NextChild(chunk)) {
        bool ok = true;
        switch (chunk.GetId()) {
        case TAG_BLOD:
            ok = ReadBaseLod(chunk);
            break;
        case TAG_BBOX:
            ok = ReadBox(chunk);
            break;
        case TAG_BBAM:
            ok = ReadBoxAnimation(chunk);
            break;
        case TAG_SHDR:
            break;
        // From this case down to the shadow volumes the readers return nothing or their result is
        // dropped, so damage there does not reject the model.
        case TAG_CLMS:
            ReadCollisionMaterials(chunk);
            break;
        case TAG_COLS:
            ReadCollisionShapes(chunk, 0);
            m_pModel->m_iCollisionSetCount = 1;
            break;
        case TAG_CSET:
            ReadCollisionSets(chunk);
            break;
        case TAG_CLSK:
            ReadSkeletonCollision(chunk);
            break;
        case TAG_OCLS:
            ReadOccluders(chunk);
            break;
        case TAG_BSPS:
            ReadPlaneTrees(chunk);
            break;
        case TAG_SVLS:
            ReadShadowVolumes(chunk);
            break;
        default:
            LogMessage("WARNING: Unknown chunk 0x%X %d", chunk.GetId(), chunk.GetSize());
            break;
        }
        if (!ok)
            return false;
    }
    if (!payload.IsEnd())
        return false;  // a chunk runs past the payload
    // Reached only when the chunks have been walked to the exact end of the payload; a failed load
    // returns before it.
    m_pModel->FinishLoad();
    return true;
}

// ---------------------------------------------------------------------------
// Nodes

bool SmfLoader::ReadBaseLod(MemoryChunk& chunk)
{
    MemoryChunk node;
    int32_t record = 0;
    while (chunk.NextChild(node)) {
        // A foreign chunk among the node records goes to FatalError, where the top level only logs
        // one and moves on.
        if (node.GetId() != TAG_NODE)
            FatalError("Unknown chunk 0x%X %d in BaseLod", node.GetId(), node.GetSize());
        if (record >= m_pModel->GetRecordCount()) {
            LogMessage("WARNING: Model <%s> holds more than its %d node records", m_szFile, m_pModel->GetRecordCount());
            return false;
        }
        // The records hold the node list once per level, in the same node order. With four nodes,
        // record 6 is 6 % 4 = node 2 of the second level, and that index is what its parent index
        // is checked against.
        if (!ReadNode(node, *m_pModel->GetRecord(record), record % m_pModel->GetNodeCount()))
            return false;
        ++record;
    }
    return chunk.IsEnd();
}

// Reads the type word, then the fixed fields, then the sub-chunks, and last runs the checks that
// need the complete node.
bool SmfLoader::ReadNode(MemoryChunk& chunk, Mesh& node, int32_t index)
{
    uint32_t type = 0;
    if (chunk.Read(&type, 4) != 4 || (type != TAG_MESH && type != TAG_HLPR))
        return false;
    node.Clear();
    const bool mesh = type == TAG_MESH;
    if (!ReadNodeHeader(chunk, node, mesh, index))
        return false;

    MemoryChunk child;
    while (chunk.NextChild(child)) {
        const uint32_t tag = child.GetId();
        bool ok = true;
        // Tracks are taken for meshes and helpers alike. In a helper other chunks are passed over
        // in silence, since ok stays true.
        if (tag == TAG_ANIM)
            ok = ReadNodeAnimation(child, node);
        else if (tag == TAG_LANM)
            ok = ReadLinkedAnimation(child, node);
        else if (mesh)
            ok = ReadMeshChunk(child, node);
        if (!ok)
            return false;
    }
    if (!chunk.IsEnd())
        return false;
    if (mesh) {
        // Has to wait until the sub-chunks are done: the faces and the material groups they are
        // checked against arrive in separate chunks, in whichever order the file has them.
        if (!CheckFaces(node))
            return false;
    } else {
        // A helper has no flags word, so its model-space setting is derived: only a root without
        // tracks gets it. The tracks may come from ANIM or LANM chunks, so this too must follow
        // the loop.
        const bool tracks = node.m_pRotationTrack || node.m_pPositionTrack || node.m_pScaleTrack;
        node.SetModelSpace(!tracks && node.m_iParent == -1);
    }
    node.FinishLoad();
    return true;
}

// Reads the fields common to both node types and, for a mesh, the counts and flags. The arrays are
// sized here, so ReadMeshChunk can rely on the counts and on the position, channel and face arrays
// being there.
bool SmfLoader::ReadNodeHeader(MemoryChunk& chunk, Mesh& node, bool mesh, int32_t index)
{
    FieldReader in(chunk);
    int32_t parent = 0;
    uint32_t linkLength = 0;
    if (!ReadName(*in, node.m_Name, SMF_MAX_NODE_NAME) || !in->Get(parent) || !in->Get(linkLength))
        return Damaged("record cut short", node.m_Name.c_str());
    if (parent < -1 || parent >= m_pModel->GetNodeCount())
        return Damaged("parent index outside the model", node.m_Name.c_str());
    // The node matrices are worked out in node order, each from its
    // parent's: a parent at or after its child would be stale, or the
    // node's own transform compounded every frame.
    if (parent >= index)
        return Damaged("parent is not an earlier node", node.m_Name.c_str());
    // For node 3 the parents that get here are -1, 0, 1 and 2; node 0 can only be a root.
    node.m_iParent = parent;
    if (linkLength > SMF_MAX_LINK_TEXT || linkLength > in->Left())
        return Damaged("link text", node.m_Name.c_str());
    if (linkLength > 0) {
        const auto* text = reinterpret_cast<const char*>(in->Position());
        // The stored text need not be terminated, so the scan is bounded by the declared length
        // and the copy gets a terminator of its own. An empty text allocates nothing.
        const size_t length = strnlen(text, linkLength);
        if (length > 0) {
            node.m_szLink = std::make_unique_for_overwrite<char[]>(length + 1);
            std::memcpy(node.m_szLink.get(), text, length);
            node.m_szLink[length] = 0;
        }
        // Steps over the declared length even when the text ended sooner; the transform begins
        // after the full field.
        in->Skip(linkLength);
    }
    float transform[10];
    if (!in->Read(transform, sizeof(transform)))
        return Damaged("record cut short", node.m_Name.c_str());
    node.m_Position = Vec3{transform[0], transform[1], transform[2]};
    node.m_Scale = Vec3{transform[3], transform[4], transform[5]};
    node.m_Rotation = Quaternion{transform[6], transform[7], transform[8], transform[9]};
    if (!mesh)
        return true;

    int32_t counts[3];
    uint32_t flags = 0;
    if (!in->Read(counts, sizeof(counts)) || !in->Get(flags))
        return Damaged("record cut short", node.m_Name.c_str());
    const int32_t V = counts[0];
    const int32_t F = counts[1];
    const int32_t C = counts[2];
    // Counts beyond what the node's chunk could hold for them are damage.
    const auto room = static_cast<int64_t>(chunk.GetSize());
    // A position takes 12 bytes and a face three 16-bit indices, 6 bytes, so a chunk of 1200 bytes
    // can claim at most 100 vertices or 200 faces. This is a coarse limit to keep the allocations
    // in bounds; ReadMeshChunk tests the size of each array's own chunk. The products are 64-bit
    // so that large counts cannot wrap past the test.
    if (V < 0 || F < 0 || 12ll * V > room || 6ll * F > room)
        return Damaged("vertex or face count beyond the record", node.m_Name.c_str());
    if (C < 0 || C > SMF_MAX_TEXTURE_CHANNELS)
        return Damaged("texture channel count", node.m_Name.c_str());
    node.SetModelSpace(flags & 0x1);
    if (flags & 0x2)
        node.m_dwFlags |= MESH_FILE_FLAG;
    node.m_iVertexCount = V;
    node.m_iFaceCount = F;
    node.m_iChannelCount = C;
    // Without vertices no position or channel array exists, which is why the vertex cases in
    // ReadMeshChunk refuse a chunk when V is 0.
    if (V > 0) {
        node.m_pPositions = std::make_unique<Vec3[]>(V);
        for (int32_t c = 0; c < C; ++c)
            node.m_apChannels[c] = std::make_unique<float[]>(2 * static_cast<size_t>(V));
    }
    // Zero-filled, so CheckFaces reads defined values even when the mesh has no FACE chunk.
    node.m_pFaces = std::make_unique<uint16_t[]>(3 * static_cast<size_t>(F));
    return true;
}

// Copies one array into the node. The chunk must be at least as large as the header's counts
// require, and bytes beyond that are ignored.
bool SmfLoader::ReadMeshChunk(MemoryChunk& chunk, Mesh& node)
{
    const int32_t V = node.m_iVertexCount;
    const auto size = static_cast<uint64_t>(chunk.GetSize());
    const char* name = node.m_Name.c_str();
    switch (chunk.GetId()) {
    case TAG_VRTS:
        // 100 vertices need 1200 bytes. A shorter chunk is refused rather than copied in part.
        if (V == 0 || size < 12ull * V)
            return Damaged("positions", name);
        chunk.Read(node.m_pPositions.get(), 12u * V);
        return true;
    case TAG_NRML:
        if (V == 0 || size < 12ull * V)
            return Damaged("normals", name);
        // Normals and tangents are allocated when their chunk arrives, so null means the file has
        // none. A repeated chunk overwrites the first in place, as the vertex count is fixed by
        // then.
        if (!node.m_pNormals)
            node.m_pNormals = std::make_unique_for_overwrite<Vec3[]>(V);
        chunk.Read(node.m_pNormals.get(), 12u * V);
        return true;
    case TAG_TANG:
        if (V == 0 || size < 16ull * V)
            return Damaged("tangents", name);
        if (!node.m_pTangents)
            node.m_pTangents = std::make_unique_for_overwrite<float[]>(4 * static_cast<size_t>(V));
        chunk.Read(node.m_pTangents.get(), 16u * V);
        return true;
    case TAG_TCNL: {
        uint32_t channel = 0;
        // The channel number comes before the data, hence the extra 4 in the size: 804 bytes for
        // 100 vertices. A number below the channel count is sure to have an array, since V is not
        // 0 here.
        if (V == 0 || chunk.Read(&channel, 4) != 4 || channel >= static_cast<uint32_t>(node.m_iChannelCount) ||
            size < 4 + 8ull * V)
            return Damaged("texture channel", name);
        chunk.Read(node.m_apChannels[channel].get(), 8u * V);
        return true;
    }
    case TAG_FACE:
        if (size < 6ull * node.m_iFaceCount)
            return Damaged("faces", name);
        chunk.Read(node.m_pFaces.get(), 6u * node.m_iFaceCount);
        return true;
    case TAG_MGRP:
        return ReadGroups(chunk, node);
    case TAG_VSKN:
        // For a mesh with no vertices the skin chunk is passed over and no skeleton is loaded.
        return V == 0 || ReadSkinWeights(chunk, node);
    case TAG_BINL:
        return true;
    default:
        LogMessage("Unknown mesh chunk 0x%X %d", chunk.GetId(), chunk.GetSize());
        return true;
    }
}

bool SmfLoader::ReadGroups(MemoryChunk& chunk, Mesh& node)
{
    FieldReader in(chunk);
    uint32_t count = 0;
    // A group is a 16-bit material and two 32-bit counts, 2 + 8 = 10 bytes; version 202 adds 12
    // bytes of centre, which makes 22.
    const uint32_t record = m_dwVersion == SMF_VERSION_202 ? 22 : 10;
    // The whole list is measured here, which lets the loop read its fields without testing each
    // one.
    if (!in->Get(count) || count == 0 || !in->Fits(count, record))
        return Damaged("material groups", node.m_Name.c_str());
    node.ResizeGroups(static_cast<int32_t>(count));
    int64_t firstVertex = 0;
    int64_t firstFace = 0;
    for (uint32_t g = 0; g < count; ++g) {
        MeshGroup& group = node.m_pGroups[g];
        uint16_t material = 0;
        int32_t counts[2];
        in->Get(material);
        in->Read(counts, sizeof(counts));
        if (m_dwVersion == SMF_VERSION_202)
            in->Read(group.centre, sizeof(group.centre));
        // The file stores only counts. Groups follow one another without gaps, so each start is
        // the sum of the counts before it: groups of 40 and 60 vertices start at 0 and 40. The
        // sums are 64-bit so that they cannot wrap, and they may end short of the node's totals.
        if (counts[0] < 0 || counts[1] < 0 || firstVertex + counts[0] > node.m_iVertexCount ||
            firstFace + counts[1] > node.m_iFaceCount)
            return Damaged("material group beyond the vertices or faces", node.m_Name.c_str());
        group.material = material;
        group.firstVertex = static_cast<int32_t>(firstVertex);
        group.vertexCount = counts[0];
        group.firstFace = static_cast<int32_t>(firstFace);
        group.faceCount = counts[1];
        firstVertex += counts[0];
        firstFace += counts[1];
    }
    return true;
}

bool SmfLoader::ReadSkinWeights(MemoryChunk& chunk, Mesh& node)
{
    FieldReader in(chunk);
    String skeletonName;
    uint32_t bones = 0;
    if (!ReadName(*in, skeletonName, SKELETON_NAME_SIZE) || !in->Get(bones))
        return Damaged("skin weights", node.m_Name.c_str());
    if (bones > static_cast<uint32_t>(MAX_VERTEX_WEIGHTS))
        AssertionFailed("pDest->m_NumBonesPerVertex <= MAX_VERTEX_WEIGHTS", __FILE__, __LINE__);
    node.m_NumBonesPerVertex = static_cast<int32_t>(bones);
    const int32_t V = node.m_iVertexCount;
    // Each influence is a bone index and a weight, 6 bytes together, so 100 vertices with 4 bones
    // need 2400 bytes. The product is widened before it is formed.
    if (bones == 0 || !in->Fits(static_cast<uint64_t>(V) * bones, 6))
        return Damaged("skin weights", node.m_Name.c_str());
    node.m_pSkin = std::make_unique<SkinRecord[]>(V);
    for (int32_t v = 0; v < V; ++v) {
        for (uint32_t j = 0; j < bones; ++j) {
            in->Get(node.m_pSkin[v].bones[j]);
            in->Get(node.m_pSkin[v].weights[j]);
        }
    }
    // The weights are read before this, but their bone indices can be checked only now, against
    // the bone count of the loaded skeleton.
    node.m_pSkeleton = SharedRef<Skeleton>::Adopt(Skeleton::Load(skeletonName.c_str()));
    if (!node.m_pSkeleton) {
        // Without its skeleton the node is an ordinary mesh.
        node.m_pSkin.reset();
        node.m_NumBonesPerVertex = 0;
        return true;
    }
    const int32_t boneCount = node.m_pSkeleton->GetBoneCount();
    for (int32_t v = 0; v < V; ++v)
        for (uint32_t j = 0; j < bones; ++j)
            if (node.m_pSkin[v].bones[j] >= boneCount)
                return Damaged("bone index outside the skeleton", node.m_Name.c_str());
    return true;
}

bool SmfLoader::ReadNodeAnimation(MemoryChunk& chunk, Mesh& node)
{
    AnimationTrack* tracks[3] = {};
    if (!ReadNodeTracks(chunk, &tracks[0], &tracks[1], &tracks[2], nullptr, nullptr))
        return Damaged("animation tracks", node.m_Name.c_str());
    // A kind of track that the chunk lacks comes back null and leaves the node's track alone, so a
    // chunk with only a rotation replaces only the rotation.
    ReplaceTrack(node.m_pPositionTrack, tracks[0]);
    ReplaceTrack(node.m_pRotationTrack, tracks[1]);
    ReplaceTrack(node.m_pScaleTrack, tracks[2]);
    return true;
}

bool SmfLoader::ReadLinkedAnimation(MemoryChunk& chunk, Mesh& node)
{
    uint32_t length = 0;
    // The subtraction cannot wrap, because the first test has already read 4 bytes from the chunk.
    if (chunk.Read(&length, 4) != 4 || length > SMF_MAX_LINKED_ANIMATION_PATH || length == 0 ||
        length > static_cast<uint32_t>(chunk.GetSize()) - 4)
        return Damaged("animation file name", node.m_Name.c_str());
    const auto* text = reinterpret_cast<const char*>(chunk.GetCursor());
    // The path need not be terminated in the chunk. The cut is at most the length tested above, so
    // the terminator fits in the buffer's extra byte.
    const size_t cut = strnlen(text, length);
    char path[SMF_MAX_LINKED_ANIMATION_PATH + 1];
    std::memcpy(path, text, cut);
    path[cut] = 0;
    AnimationFile* file = AnimationFile::Get(path);
    // A linked file that cannot be had is no damage: the node keeps the tracks it has and the load
    // goes on.
    if (!file)
        return true;
    AnimationTrack* tracks[3] = {file->m_pPosition, file->m_pRotation, file->m_pScale};
    SharedRef<AnimationTrack>* slots[3] = {&node.m_pPositionTrack, &node.m_pRotationTrack, &node.m_pScaleTrack};
    // All three slots are replaced, even by null, so a track the linked file lacks is removed from
    // the node. ReadNodeAnimation, in contrast, keeps it.
    for (int i = 0; i < 3; ++i)
        *slots[i] = SharedRef<AnimationTrack>::Adopt(tracks[i]);
    return true;
}

bool SmfLoader::CheckFaces(const Mesh& node) const
{
    const uint16_t* faces = node.m_pFaces.get();
    int32_t covered = 0;
    for (int32_t g = 0; g < node.m_iGroupCount; ++g) {
        const MeshGroup& group = node.m_pGroups[g];
        const uint16_t* f = faces + 3 * static_cast<size_t>(group.firstFace);
        // Indices count from the group's first vertex: in a group of 60 vertices starting at 40,
        // index 59 is the highest allowed and means vertex 99. The face limit in ReadNodeHeader, 6
        // bytes a face, keeps three times the count within 32 bits.
        for (int32_t i = 0; i < 3 * group.faceCount; ++i)
            if (f[i] >= group.vertexCount)
                return Damaged("face index outside its material group", node.m_Name.c_str());
        // Groups are contiguous, so the end of the last one is the number of faces covered. With
        // no groups it stays 0 and the loop below checks every face.
        covered = group.firstFace + group.faceCount;
    }
    // Faces after the last group index the node's vertices.
    for (int32_t i = 3 * covered; i < 3 * node.m_iFaceCount; ++i)
        if (faces[i] >= node.m_iVertexCount)
            return Damaged("face index outside the vertices", node.m_Name.c_str());
    return true;
}

// ---------------------------------------------------------------------------
// The box

bool SmfLoader::ReadBox(MemoryChunk& chunk)
{
    float box[6];
    if (chunk.Read(box, sizeof(box)) != sizeof(box))
        return false;
    m_pModel->m_Box.min = Vec3{box[0], box[1], box[2]};
    m_pModel->m_Box.max = Vec3{box[3], box[4], box[5]};
    return true;
}

bool SmfLoader::ReadBoxAnimation(MemoryChunk& chunk)
{
    // References to the model's own slots, so resetting them on failure clears the model and
    // leaves no half-read pair behind.
    SharedRef<AnimationTrack>& minimum = m_pModel->m_pBoxMinTrack;
    SharedRef<AnimationTrack>& maximum = m_pModel->m_pBoxMaxTrack;
    minimum = SharedRef<AnimationTrack>::Adopt(new AnimationTrack());
    maximum = SharedRef<AnimationTrack>::Adopt(new AnimationTrack());
    const uint8_t* end = chunk.GetData() + chunk.GetSize();
    // The two tracks lie back to back: a successful read returns where the next begins, and null
    // stops the second from being tried.
    const uint8_t* next = minimum->ReadMemory(chunk.GetData(), static_cast<uint32_t>(chunk.GetSize()));
    const uint8_t* last = next ? maximum->ReadMemory(next, static_cast<uint32_t>(end - next)) : nullptr;
    if (!last || minimum->GetKeyType() != TrackKeyType::POINT3 || maximum->GetKeyType() != TrackKeyType::POINT3) {
        LogMessage("WARNING: Failed to read the box tracks of <%s>", m_szFile);
        minimum.Reset();
        maximum.Reset();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Collision

void SmfLoader::BindCollisionMaterials(CollisionMesh& mesh) const
{
    // Called for each shape as it loads, and again over the stored shapes when a material table is
    // read, since the mesh keeps a plain pointer to the model's table.
    const int32_t count = m_pModel->m_iCollisionMaterialCount;
    if (count <= 0) {
        // No table to index: the mesh refers to none.
        mesh.m_MaterialTable = nullptr;
        mesh.m_Material = 0;
        if (mesh.m_Materials && (mesh.m_Flags & MESH_OWNS_MATERIALS))
            std::memset(mesh.m_Materials, 0, static_cast<size_t>(mesh.m_NbTris));
        return;
    }
    mesh.m_MaterialTable = m_pModel->m_ppCollisionMaterials.get();
    if (mesh.m_Materials && (mesh.m_Flags & MESH_OWNS_MATERIALS)) {
        // An index past the table becomes the last entry: with 4 materials, 7 turns into 3. The
        // cast loses nothing, because a byte can reach count only when count is at most 255.
        for (int32_t t = 0; t < mesh.m_NbTris; ++t)
            if (mesh.m_Materials[t] >= count)
                mesh.m_Materials[t] = static_cast<uint8_t>(count - 1);
    } else if (mesh.m_Material >= count || mesh.m_Material < 0) {
        mesh.m_Material = count - 1;
    }
}

void SmfLoader::ReadCollisionMaterials(MemoryChunk& chunk)
{
    uint32_t header[2] = {};
    // A wrong version returns before the model is touched, so its present table and bindings stay.
    if (chunk.Read(header, sizeof(header)) != sizeof(header) || header[0] != COLLISION_MATERIALS_VERSION) {
        LogMessage("WARNING: Failed to load collision materials, wrong version");
        return;
    }
    const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(header[1], CountChildren(chunk, TAG_CMAT)));
    std::unique_ptr<SurfaceMaterial*[]> table;
    if (capacity > 0)
        table = std::make_unique<SurfaceMaterial*[]>(capacity);
    int32_t count = 0;
    MemoryChunk child;
    while (count < capacity && chunk.NextChild(child)) {
        if (child.GetId() != TAG_CMAT)
            continue;
        ByteCursor in = ByteCursor::AtCursor(child);
        uint16_t length = 0;
        String name;
        if (in.Get(length) && length <= COLLISION_MATERIAL_NAME_SIZE) {
            if (const char* text = in.ReadText())
                name = text;
        }
        // A surface that is not found still uses up its slot, as null. Shapes refer to materials
        // by position, so dropping the entry would shift each later one.
        table[count] = g_SurfaceLookup->FindSurface(name.c_str());
        if (!table[count])
            LogMessage("WARNING: Collision material not found (%s) in model (%s)", name.c_str(), m_szFile);
        ++count;
    }
    // Must come before the loop, because BindCollisionMaterials takes the table and its count from
    // the model.
    m_pModel->SetCollisionMaterials(std::move(table), count);
    // Shapes read before this table refer to it from now on.
    for (int32_t s = 0; s < MODEL_COLLISION_SETS; ++s) {
        const ModelCollisionSet& set = m_pModel->m_aCollisionSets[s];
        for (int32_t i = 0; i < set.count; ++i)
            BindCollisionMaterials(set.meshes[i]);
    }
}

// Fills one set. The result tells whether the chunk was walked to its end, not whether each shape
// loaded; ReadCollisionSets uses it to decide if the set counts.
bool SmfLoader::ReadCollisionShapes(MemoryChunk& chunk, int32_t set)
{
    uint32_t declared = 0;
    const int32_t capacity = DeclaredCount(chunk, TAG_CSHP, declared);
    ModelCollisionMesh* meshes = m_pModel->AllocateCollisionSet(set, capacity);
    if (declared == 0)
        return true;
    int32_t loaded = 0;
    MemoryChunk child;
    while (chunk.NextChild(child)) {
        if (child.GetId() != TAG_CSHP) {
            LogMessage("WARNING: Unknown collision chunk 0x%X %d", child.GetId(), child.GetSize());
            continue;
        }
        // Goes on instead of leaving the loop, so that the walk reaches the end of the chunk and
        // IsEnd below can judge it.
        if (loaded >= capacity)
            continue;
        // The slot number moves on only after success, so a failed shape's slot is cleared and
        // used by the next one. If the second of three fails, the third lands in slot 1 and the
        // count is 2.
        if (ReadCollisionShape(child, meshes[loaded])) {
            ++loaded;
        } else {
            ClearCollisionMesh(meshes[loaded]);
            LogMessage("WARNING: Failed to load collision shape %d", loaded);
        }
    }
    m_pModel->m_aCollisionSets[set].count = loaded;
    return chunk.IsEnd();
}

bool SmfLoader::ReadCollisionShape(MemoryChunk& chunk, ModelCollisionMesh& mesh)
{
    ByteCursor in = ByteCursor::AtCursor(chunk);
    uint32_t length = 0;
    String name;
    uint32_t type = 0;
    if (!in.Get(length) || !ReadSizedName(in, length, name) || !in.Get(type) || type != COLLISION_SHAPE_MESH)
        return false;
    const int32_t index = m_pModel->FindNode(name.c_str());
    if (index < 0) {
        LogMessage("WARNING: Failed to locate collision reference mesh <%s>", name.c_str());
        return false;
    }
    // What is left of the chunk after the type word is the collision record itself.
    if (!mesh.Load(in.Position(), static_cast<uint32_t>(in.Left())))
        return false;
    const Mesh& node = *m_pModel->GetNode(0, index);
    // Faces or positions missing from the record are filled in from the node, so the triangle
    // count is tested only afterwards; a shape without triangles is refused.
    if (!CompleteFromNode(mesh, node) || mesh.m_NbTris <= 0)
        return false;
    mesh.m_iNode = index;
    // Points at the model's own node, so the node records must stay where they are for as long as
    // the shape is used.
    mesh.m_RenderMesh = const_cast<Mesh*>(&node);
    BindCollisionMaterials(mesh);
    return true;
}

void SmfLoader::ReadCollisionSets(MemoryChunk& chunk)
{
    chunk.Skip(4);
    MemoryChunk child;
    int32_t set = 0;
    while (set < MODEL_COLLISION_SETS && chunk.NextChild(child)) {
        // A set that fails does not advance the number, so the next COLS chunk is read into the
        // same place and the sets stay contiguous.
        if (child.GetId() == TAG_COLS && ReadCollisionShapes(child, set))
            ++set;
    }
    // The count is only ever raised here, so a set from an earlier COLS chunk stays counted when
    // this list yields none.
    if (set > m_pModel->m_iCollisionSetCount)
        m_pModel->m_iCollisionSetCount = set;
}

void SmfLoader::ReadSkeletonCollision(MemoryChunk& chunk)
{
    ByteCursor in = ByteCursor::AtCursor(chunk);
    uint32_t length = 0;
    String name;
    uint32_t parts = 0;
    if (!in.Get(length) || !ReadSizedName(in, length, name) || !in.Get(parts) || parts == 0)
        return;
    // The fields were read through a separate cursor. The chunk's own must be moved past them
    // before CountChildren and NextChild, which would otherwise take the name for a chunk header.
    chunk.Skip(static_cast<int32_t>(in.Position() - chunk.GetCursor()));
    const int32_t index = m_pModel->FindNode(name.c_str());
    if (index < 0) {
        LogMessage("WARNING: Failed to find mesh <%s> for skeleton collision node", name.c_str());
        return;
    }
    Mesh& node = *m_pModel->GetNode(0, index);
    // The first collision read for a mesh stays; a later one for the same mesh is logged and
    // dropped.
    if (node.m_pSkeletonCollision) {
        LogMessage("WARNING: Skeleton collision node already exist for mesh <%s>", name.c_str());
        return;
    }
    // The skeleton is put in place by ReadSkinWeights, so the mesh must have been read, with its
    // skin, before this chunk.
    Skeleton* skeleton = node.m_pSkeleton.Get();
    if (!skeleton) {
        LogMessage("WARNING: Skeleton not found for skeleton collision node <%s>", name.c_str());
        return;
    }
    auto collision = std::make_unique<SkeletonCollision>();
    const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(parts, CountChildren(chunk, TAG_CSHP)));
    collision->AllocateParts(capacity);
    collision->m_pSkeleton = skeleton;
    int32_t loaded = 0;
    MemoryChunk child;
    while (loaded < capacity && chunk.NextChild(child)) {
        if (child.GetId() != TAG_CSHP) {
            LogMessage("WARNING: Unknown skeleton collision chunk 0x%X %d", child.GetId(), child.GetSize());
            continue;
        }
        ByteCursor part = ByteCursor::AtCursor(child);
        int32_t id = 0;
        uint32_t boneLength = 0;
        String bone;
        uint32_t type = 0;
        if (!part.Get(id) || !part.Get(boneLength) || !ReadSizedName(part, boneLength, bone) || !part.Get(type))
            continue;
        const int32_t b = skeleton->FindBone(bone.c_str());
        if (b < 0) {
            LogMessage("WARNING: Failed to find bone <%s> for collision node <%s>", bone.c_str(), name.c_str());
            continue;
        }
        if (type != COLLISION_SHAPE_MESH) {
            LogMessage("WARNING: Unsupported collision shape for collision node <%s,%s>", bone.c_str(), name.c_str());
            continue;
        }
        SkeletonCollisionPart& target = collision->m_pParts[loaded];
        CollisionMesh& mesh = target.m_Mesh;
        // A part carries its own bind-pose geometry.
        if (!mesh.Load(part.Position(), static_cast<uint32_t>(part.Left())) || !mesh.m_Verts || !mesh.m_Indices) {
            // The slot is emptied because the next part will be loaded into it. Nothing is
            // borrowed from the node here, so a part lacking vertices or indices is dropped.
            ClearCollisionMesh(mesh);
            continue;
        }
        target.m_iBone = b;
        target.m_pBone = &skeleton->GetBone(b);
        target.m_iId = id;
        // The mesh refers to the transform in its own part, so the parts must not be moved or
        // reallocated from now on. Handing the collision to the node below moves only the owning
        // pointer.
        mesh.m_World = &target.m_Transform;
        ++loaded;
    }
    // A collision without parts is thrown away and the node's pointer stays null, so a later chunk
    // for the same mesh can still supply one.
    if (loaded == 0) {
        LogMessage("WARNING: Failed to load skeleton collision <%s>, no bones loaded", name.c_str());
        return;
    }
    collision->m_iPartCount = loaded;
    node.m_pSkeletonCollision = std::move(collision);
}

// ---------------------------------------------------------------------------
// Occluders, plane trees, shadow volumes

void SmfLoader::ReadOccluders(MemoryChunk& chunk)
{
    uint32_t declared = 0;
    const int32_t capacity = DeclaredCount(chunk, TAG_OCLR, declared);
    std::unique_ptr<Occluder[]> occluders;
    if (capacity > 0)
        occluders = std::make_unique<Occluder[]>(capacity);
    int32_t loaded = 0;
    MemoryChunk child;
    // A failed occluder leaves the slot number as it was, so the next chunk is read into the same
    // slot and the loaded ones stay contiguous.
    while (loaded < capacity && chunk.NextChild(child))
        if (child.GetId() == TAG_OCLR && occluders[loaded].ReadMemory(child.GetData(), child.GetSize()))
            ++loaded;
    m_pModel->SetOccluders(std::move(occluders), loaded);
}

void SmfLoader::ReadPlaneTrees(MemoryChunk& chunk)
{
    uint32_t declared = 0;
    const int32_t capacity = DeclaredCount(chunk, TAG_BSPT, declared);
    std::unique_ptr<PlaneTree[]> trees;
    if (capacity > 0)
        trees = std::make_unique<PlaneTree[]>(capacity);
    int32_t loaded = 0;
    MemoryChunk child;
    while (loaded < capacity && chunk.NextChild(child)) {
        if (child.GetId() != TAG_BSPT) {
            LogMessage("WARNING: Unknown bsptree chunk 0x%X %d", child.GetId(), child.GetSize());
            continue;
        }
        uint32_t index = 0;
        // The index counts node records over all levels, not nodes within one level, so it is held
        // to the record count.
        const bool named = child.Read(&index, 4) == 4 && index < static_cast<uint32_t>(m_pModel->GetRecordCount());
        // The tree is read only if the index was good, which also means 4 bytes were taken, so the
        // size minus 4 cannot go negative.
        if (!named || !trees[loaded].Read(child.GetCursor(), static_cast<uint32_t>(child.GetSize() - 4))) {
            // Drops whatever a failed read left, since the same slot takes the next tree.
            trees[loaded].Free();
            LogMessage("WARNING: Failed to load bsptree %d", loaded);
            continue;
        }
        trees[loaded].m_iNodeIndex = static_cast<int32_t>(index);
        ++loaded;
    }
    m_pModel->SetPlaneTrees(std::move(trees), loaded);
}

void SmfLoader::ReadShadowVolumes(MemoryChunk& chunk)
{
    uint32_t declared = 0;
    if (chunk.Read(&declared, 4) != 4 || declared == 0)
        return;
    int32_t seen = 0;
    MemoryChunk child;
    while (seen < static_cast<int32_t>(std::min<uint32_t>(declared, INT32_MAX)) && chunk.NextChild(child)) {
        if (child.GetId() != TAG_SVOL) {
            LogMessage("WARNING: Unknown shadow volume chunk 0x%X %d", child.GetId(), child.GetSize());
            continue;
        }
        // Counts chunks seen, not volumes loaded, because the volumes go to their nodes and not
        // into an array. A damaged one uses up its place: with 2 declared and the first bad, at
        // most one is attached.
        ++seen;
        uint32_t index = 0;
        if (child.Read(&index, 4) != 4 || index >= static_cast<uint32_t>(m_pModel->GetRecordCount())) {
            LogMessage("WARNING: Failed to load shadow volume for mesh <%d>", static_cast<int32_t>(index));
            continue;
        }
        Mesh& node = *m_pModel->GetRecord(static_cast<int32_t>(index));
        // The first volume for a record stays; later ones are skipped without being read.
        if (node.m_pShadowVolume)
            continue;
        // Read into a separate object and attached only on success, so a failed read leaves the
        // node without a volume rather than with half of one.
        auto volume = std::make_unique<ShadowVolume>();
        if (!volume->Read(child)) {
            LogMessage("WARNING: Failed to load shadow volume for mesh <%d>", static_cast<int32_t>(index));
            continue;
        }
        node.m_pShadowVolume = std::move(volume);
    }
}

}  // namespace Vask
