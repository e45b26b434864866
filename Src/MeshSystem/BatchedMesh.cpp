/*
 * Builds, caches and feeds meshes whose geometry is repeated so that one draw can cover several
 * instances. BatchedMesh::Get searches the cache buckets first; on a miss it loads the model,
 * lowers the copy count to what 16-bit indices allow and builds one part per model record. A part
 * checks its node, lays out the repeated arrays, then uploads them group by group, and the later
 * steps rely on the checks made by the first. A set collects values into fixed-size batches
 * through Add, and resetting the queue empties its sets for the next round while keeping room for
 * as many batches.
 */
#include "MeshSystem/BatchedMesh.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Copies the count elements of width `width` of src (starting at element
// `from`) `copies` times into dst at element `to`.
template <class T>
void Repeat(T* dst, const T* src, int32_t from, int32_t count, int32_t width, int32_t copies, int32_t to)
{
    // A null side is normal here: Build passes absent normals and texture channels straight
    // through.
    if (!dst || !src)
        return;
    const size_t bytes = sizeof(T) * static_cast<size_t>(width) * static_cast<size_t>(count);
    // With from 4, count 2, width 2, copies 3 and to 12, the 4 values at src + 8 land at dst + 24,
    // + 28 and + 32.
    for (int32_t k = 0; k < copies; ++k)
        std::memcpy(dst + static_cast<size_t>(width) * (static_cast<size_t>(to) + static_cast<size_t>(k) * count),
                    src + static_cast<size_t>(width) * static_cast<size_t>(from), bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parts

BatchedMeshPart::~BatchedMeshPart()
{
    // The buffers point into the arrays: they go first.
    ReleaseBuffers();
}

void BatchedMeshPart::FreeArrays()
{
    m_pIndices.reset();
    m_pPositions.reset();
    m_pNormals.reset();
    m_pCopyIndices.reset();
    for (std::unique_ptr<float[]>& channel : m_apChannels)
        channel.reset();
}

// The groups hold raw pointers into m_pBuffers, so they are cleared along with it. It walks
// m_pGroups and must therefore run before the group array is dropped.
void BatchedMeshPart::ReleaseBuffers()
{
    m_pBuffers.reset();
    for (int32_t g = 0; g < m_iGroupCount; ++g)
        m_pGroups[g].buffer = nullptr;
}

int32_t BatchedMeshPart::GetVertexFormat() const
{
    if (!m_pNode || !m_pNode->m_pNormals)
        return BATCH_NO_FORMAT;
    if (m_pNode->m_iChannelCount == 1)
        return 14;
    if (m_pNode->m_iChannelCount == 2)
        return 15;
    return BATCH_NO_FORMAT;
}

bool BatchedMeshPart::Init(Mesh* node, int32_t copies, uint32_t flags)
{
    // Existing groups mean an earlier Init built this part; the old buffers go before the arrays
    // they point into.
    if (m_pGroups) {
        ReleaseBuffers();
        FreeArrays();
        m_pGroups.reset();
        m_iGroupCount = 0;
    }
    m_pNode = node;
    // A node without groups counts as success with an empty part, so it does not make BuildParts
    // fail for the whole model.
    if (node->m_iGroupCount <= 0)
        return true;
    if (node->m_iVertexCount <= 0 || node->m_iFaceCount <= 0 || !node->m_pPositions || !node->m_pFaces)
        return false;
    if (node->m_pSkeleton) {
        LogMessage("WARNING: BatchedMesh doesn't support skinned meshes");
        return false;
    }
    // Copies are laid out from each group's first vertex and face: a group
    // must lie within the node's arrays.
    for (int32_t g = 0; g < node->m_iGroupCount; ++g) {
        const MeshGroup& group = node->m_pGroups[g];
        // The count is subtracted from the total instead of added to the start, so a huge start
        // cannot overflow the sum. With 100 vertices and a count of 30, a start of 70 passes and
        // 71 fails.
        const bool vertices = group.firstVertex >= 0 && group.vertexCount >= 0 &&
                              group.firstVertex <= node->m_iVertexCount - group.vertexCount;
        const bool faces = group.firstFace >= 0 && group.faceCount >= 0 &&
                           group.firstFace <= node->m_iFaceCount - group.faceCount;
        if (!vertices || !faces) {
            LogMessage("WARNING: BatchedMesh: group %d of <%s> lies outside its mesh", g, node->m_Name.c_str());
            return false;
        }
    }
    Build(copies);
    return CreateBuffers(flags);
}

// Expects the ranges checked by Init and a copy count from LimitCopies; it tests neither again.
// All copies of one group lie next to each other, followed by all copies of the next group.
void BatchedMeshPart::Build(int32_t copies)
{
    const Mesh& node = *m_pNode;
    FreeArrays();
    m_iCopies = copies;
    const size_t vertices = static_cast<size_t>(copies) * static_cast<size_t>(node.m_iVertexCount);
    m_pIndices = std::make_unique<uint16_t[]>(3 * static_cast<size_t>(copies) * static_cast<size_t>(node.m_iFaceCount));
    m_pPositions = std::make_unique<Vec3[]>(vertices);
    if (node.m_pNormals)
        m_pNormals = std::make_unique<Vec3[]>(vertices);
    for (int32_t c = 0; c < node.m_iChannelCount && c < 4; ++c)
        if (node.m_apChannels[c])
            m_apChannels[c] = std::make_unique<float[]>(2 * vertices);
    m_pCopyIndices = std::make_unique<uint32_t[]>(vertices);

    m_iGroupCount = node.m_iGroupCount;
    m_pGroups = std::make_unique_for_overwrite<MeshGroup[]>(static_cast<size_t>(m_iGroupCount));
    for (int32_t g = 0; g < m_iGroupCount; ++g) {
        const MeshGroup& source = node.m_pGroups[g];
        MeshGroup& group = m_pGroups[g];
        // The vertex and face counts stay those of a single copy, and CreateBuffers multiplies
        // them. Only the starts are scaled: groups at vertices 0-3 and 4-9 with 3 copies take 0-11
        // and 12-29, so separate groups stay separate.
        group = source;
        group.firstVertex = copies * source.firstVertex;
        group.firstFace = copies * source.firstFace;
        group.buffer = nullptr;

        // Each copy's indices move on by one copy's vertices, staying
        // relative to the group's first vertex.
        const uint16_t* faces = node.m_pFaces.get() + 3 * static_cast<size_t>(source.firstFace);
        const size_t faceIndices = 3 * static_cast<size_t>(source.faceCount);
        uint16_t* out = m_pIndices.get() + 3 * static_cast<size_t>(group.firstFace);
        for (int32_t k = 0; k < copies; ++k) {
            // For a group of 4 vertices, index 2 becomes 2, 6 and 10 in copies 0, 1 and 2. The
            // narrowing to 16 bits below loses nothing as long as copies times vertices stays
            // within BATCH_INDEX_LIMIT.
            const uint32_t offset = static_cast<uint32_t>(k) * static_cast<uint32_t>(source.vertexCount);
            for (size_t i = 0; i < faceIndices; ++i)
                *out++ = static_cast<uint16_t>(faces[i] + offset);
        }

        Repeat(m_pPositions.get(), node.m_pPositions.get(), source.firstVertex, source.vertexCount, 1, copies,
               group.firstVertex);
        Repeat(m_pNormals.get(), node.m_pNormals.get(), source.firstVertex, source.vertexCount, 1, copies,
               group.firstVertex);
        for (int32_t c = 0; c < 4; ++c)
            Repeat(m_apChannels[c].get(), node.m_apChannels[c].get(), source.firstVertex, source.vertexCount, 2, copies,
                   group.firstVertex);
        // Every vertex of a copy gets the same number: 4 vertices and 3 copies give
        // 0,0,0,0,1,1,1,1,2,2,2,2.
        uint32_t* numbers = m_pCopyIndices.get() + group.firstVertex;
        for (int32_t k = 0; k < copies; ++k)
            for (int32_t v = 0; v < source.vertexCount; ++v)
                *numbers++ = static_cast<uint32_t>(k);
    }
}

bool BatchedMeshPart::CreateBuffers(uint32_t flags)
{
    ReleaseBuffers();
    if (m_iGroupCount <= 0)
        return false;
    const int32_t format = GetVertexFormat();
    if (format == BATCH_NO_FORMAT)
        FatalError("BatchedMesh: Approciate vertex format not found");

    // Static storage from the pools that grow.
    const uint32_t storage =
        ((flags & BATCH_STATIC_VERTICES) ? 0x4u : 0u) | ((flags & BATCH_STATIC_INDICES) ? 0x8u : 0u);
    // Sized for all groups at once and never resized, because each group keeps a pointer to its
    // element.
    m_pBuffers = std::make_unique<RenderableBuffer[]>(static_cast<size_t>(m_iGroupCount));
    for (int32_t g = 0; g < m_iGroupCount; ++g) {
        MeshGroup& group = m_pGroups[g];
        // An empty group draws nothing and keeps no buffer.
        if (group.vertexCount <= 0 || group.faceCount <= 0)
            continue;
        RenderableBuffer& buffer = m_pBuffers[g];
        const int32_t vertices = m_iCopies * group.vertexCount;
        // On failure the groups already done keep their buffers and the client arrays stay
        // allocated; ReleaseBuffers or the destructor cleans up.
        if (!NewRenderBufferEx(storage, format, vertices, 3 * m_iCopies * group.faceCount, &buffer, 1))
            return false;
        buffer.SetIndexArray(m_pIndices.get() + 3 * static_cast<size_t>(group.firstFace));
        // The arrays are handed over from the group's first vertex, matching indices that count
        // from there. Texture channels hold two floats per vertex, so a first vertex of 12 means
        // float 24.
        const size_t first = static_cast<size_t>(group.firstVertex);
        buffer.SetVertexArray(SOURCE_POSITION, m_pPositions.get() + first);
        buffer.SetVertexArray(SOURCE_UV0, m_apChannels[0] ? m_apChannels[0].get() + 2 * first : nullptr);
        buffer.SetVertexArray(SOURCE_BONE, m_pCopyIndices.get() + first);
        buffer.SetVertexArray(SOURCE_NORMAL, m_pNormals ? m_pNormals.get() + first : nullptr);
        buffer.SetVertexArray(SOURCE_UV1, m_apChannels[1] ? m_apChannels[1].get() + 2 * first : nullptr);
        buffer.SetVertexArray(SOURCE_UV2, m_apChannels[2] ? m_apChannels[2].get() + 2 * first : nullptr);
        buffer.m_primitiveType = D3DPT_TRIANGLELIST;
        // One copy; the drawer sets the count for the copies it draws.
        buffer.m_iPrimitiveCount = group.faceCount;
        buffer.m_iDrawVertexCount = vertices;
        buffer.Upload();
        group.buffer = &buffer;
    }
    // The arrays may go only after the loop, since every group's Upload works from pointers into
    // them.
    if (flags & BATCH_STATIC_INDICES)
        m_pIndices.reset();
    // FreeArrays drops the indices too, so they are moved aside and put back for the case where
    // only the vertices are static. With both flags set they are already null and stay so.
    if (flags & BATCH_STATIC_VERTICES) {
        std::unique_ptr<uint16_t[]> indices = std::move(m_pIndices);
        FreeArrays();
        m_pIndices = std::move(indices);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Batched meshes and their cache

BatchedMesh::Bucket BatchedMesh::s_Buckets[BATCH_CACHE_BUCKETS];

BatchedMesh::BatchedMesh(SharedRef<Model> model) : m_pModel(std::move(model)) {}

// The parts hold raw pointers to the model's nodes and are destroyed before the model reference is
// given up. A mesh that never reached the cache still has bucket -1 and leaves the lists alone.
BatchedMesh::~BatchedMesh()
{
    DestroyParts();
    m_pModel.Reset();
    if (m_iBucket >= 0)
        s_Buckets[m_iBucket].Remove(this);
    m_iBucket = -1;
}

void BatchedMesh::DestroyParts()
{
    m_pParts.reset();
}

// Null until BuildParts has run. With 5 nodes per level, node 3 of level 2 is part 2 * 5 + 3 = 13;
// the arguments are not range checked.
BatchedMeshPart* BatchedMesh::GetPart(int32_t level, int32_t node) const
{
    return m_pParts ? &m_pParts[level * m_pModel->GetNodeCount() + node] : nullptr;
}

int32_t BatchedMesh::LimitCopies(const Model& model, int32_t copies)
{
    copies = std::min(copies, BATCH_MAX_COPIES);
    // Every level is bounded, not only the first: a lower level of detail
    // with a larger group would wrap its indices.
    for (int32_t i = 0; i < model.GetRecordCount(); ++i) {
        const Mesh& node = *model.GetRecord(i);
        for (int32_t g = 0; g < node.m_iGroupCount; ++g) {
            const int64_t v = node.m_pGroups[g].vertexCount;
            // The product is 64-bit and cannot overflow. A request for 100 copies of a 1000-vertex
            // group drops to 65530 / 1000 = 65, and a group of 70000 gives 0. The lowered count
            // carries on to the following groups, so the tightest one decides.
            if (v > 0 && copies * v >= BATCH_INDEX_LIMIT)
                copies = static_cast<int32_t>(BATCH_INDEX_LIMIT / v);
        }
    }
    return copies;
}

bool BatchedMesh::BuildParts(int32_t copies)
{
    if (m_pParts) {
        if (copies == m_iCopies)
            return true;
        DestroyParts();
    }
    if (m_pModel->GetNodeCount() <= 0)
        return false;
    copies = LimitCopies(*m_pModel, copies);
    if (copies <= 0)
        return false;
    const int32_t count = m_pModel->GetRecordCount();
    m_pParts = std::make_unique<BatchedMeshPart[]>(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        if (!m_pParts[i].Init(m_pModel->GetRecord(i), copies, BATCH_STATIC_VERTICES | BATCH_STATIC_INDICES))
            return false;
    // Stored only once all parts succeeded, and it is the limited count, which may be lower than
    // the one asked for.
    m_iCopies = copies;
    return true;
}

void BatchedMesh::RefreshSkins()
{
    m_pModel->RefreshSkins();
}

void BatchedMesh::ApplySkin(int32_t index)
{
    if (Skin* skin = m_pModel->GetSkin(index))
        skin->BindTextures();
}

// A cached mesh comes back with the copy count it was first built with, whatever is asked for now,
// so callers must read GetCopies.
BatchedMesh* BatchedMesh::Get(const char* name, int32_t copies, uint32_t loadFlags)
{
    String resolved;
    ResolvePathString(name ? name : "", &resolved);
    const int32_t bucketIndex = Model::BucketOf(resolved.c_str());
    for (BatchedMesh* mesh = s_Buckets[bucketIndex].Head(); mesh; mesh = mesh->m_pNext)
        if (strcasecmp(mesh->m_pModel->GetName(), resolved.c_str()) == 0) {
            ++mesh->m_iRefCount;
            return mesh;
        }
    // Tested after the search, which lets a count of 0 ask for a cached mesh without loading
    // anything.
    if (copies <= 0)
        return nullptr;
    SharedRef<Model> model = SharedRef<Model>::Adopt(Model::Load(name, loadFlags));
    if (!model)
        return nullptr;
    // Owned locally until the parts are built, so a failure destroys the mesh and its model
    // reference before the cache has seen it.
    auto mesh = std::make_unique<BatchedMesh>(std::move(model));
    if (!mesh->BuildParts(copies)) {
        LogMessage("WARNING: Failed to create batch render buffers for <%s>", resolved.c_str());
        return nullptr;
    }
    // The cache holds the batched mesh until its last Release.
    mesh->m_iBucket = bucketIndex;
    s_Buckets[bucketIndex].PushBack(mesh.get());
    return mesh.release();
}

// Release is repeated until it reports -1. The destructor unlinks the mesh from its bucket, which
// is what moves Head on to the next one and ends the outer loop.
void BatchedMesh::ReleaseAll()
{
    for (Bucket& bucket : s_Buckets)
        while (BatchedMesh* head = bucket.Head())
            while (head->Release() != -1) {
            }
}

// ---------------------------------------------------------------------------
// Sets

void BatchedMeshSetQueue::Append(BatchedMeshSet* set)
{
    // Membership is read from the set itself, so repeated calls in a frame cost no search. A set
    // standing in a different queue is refused as well.
    if (set->m_pQueue)
        return;
    set->m_pNextInQueue = nullptr;
    if (tail)
        tail->m_pNextInQueue = set;
    else
        head = set;
    tail = set;
    set->m_pQueue = this;
}

bool BatchedMeshSet::Init(const char* name, int32_t copies, uint32_t loadFlags)
{
    Release();
    m_pMesh = SharedRef<BatchedMesh>::Adopt(BatchedMesh::Get(name, copies, loadFlags));
    if (!m_pMesh)
        return false;
    m_iCapacity = BATCH_GROW;
    m_pBatches = std::make_unique<BatchedMeshBatch[]>(static_cast<size_t>(m_iCapacity));
    // Uses the mesh's real copy count, not the argument: 50 copies give room for 8 * 50 = 400
    // values.
    m_iFirstBlockSize = m_pMesh->GetCopies() * BATCH_GROW;
    m_pFirstBlock = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(m_iFirstBlockSize));
    Reset();
    return true;
}

void BatchedMeshSet::Reset()
{
    if (!m_pMesh)
        return;
    const int32_t copies = m_pMesh->GetCopies();
    // Growth during the last round is folded into one block that covers the whole capacity. With
    // 50 copies and 16 batches it holds 800 values, so an equal load next time allocates nothing.
    if (!m_ExtraBlocks.empty()) {
        m_iFirstBlockSize = copies * m_iCapacity;
        m_pFirstBlock = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(m_iFirstBlockSize));
        m_ExtraBlocks.clear();
    }
    // One batch exists even when nothing was added, so readers must look at its count and not just
    // at the number of batches.
    m_iBatchCount = 1;
    m_iCurrent = 0;
    m_pBatches[0] = BatchedMeshBatch{0, m_pFirstBlock.get()};
    m_pCursor = m_pFirstBlock.get() + copies;
}

void BatchedMeshSet::Add(uint32_t value)
{
    if (!m_pMesh)
        return;
    const int32_t copies = m_pMesh->GetCopies();
    if (m_pBatches[m_iCurrent].count == copies) {
        // Records and value space run out together, as the blocks always hold capacity * copies
        // values in total. With 50 copies and capacity 8, the 401st value raises the capacity to
        // 16 and opens a block of 400.
        if (m_iBatchCount == m_iCapacity) {
            auto grown = std::make_unique<BatchedMeshBatch[]>(static_cast<size_t>(m_iCapacity + BATCH_GROW));
            // Copying the records keeps their value pointers good, because older blocks stay where
            // they are; only later batches use the new block.
            std::memcpy(grown.get(), m_pBatches.get(), sizeof(BatchedMeshBatch) * static_cast<size_t>(m_iCapacity));
            m_pBatches = std::move(grown);
            m_iCapacity += BATCH_GROW;
            m_pCursor = m_ExtraBlocks
                            .emplace_back(std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(copies) * BATCH_GROW))
                            .get();
        }
        m_iCurrent = m_iBatchCount++;
        m_pBatches[m_iCurrent] = BatchedMeshBatch{0, m_pCursor};
        m_pCursor += copies;
    }
    // Taken after any growth, which may have replaced the record array.
    BatchedMeshBatch& batch = m_pBatches[m_iCurrent];
    batch.values[batch.count++] = value;
}

void BatchedMeshSet::Release()
{
    m_pMesh.Reset();
    m_pBatches.reset();
    m_pFirstBlock.reset();
    m_iFirstBlockSize = 0;
    m_ExtraBlocks.clear();
    m_iBatchCount = m_iCapacity = m_iCurrent = 0;
    m_pCursor = nullptr;
}

void ResetBatchedMeshSets(BatchedMeshSetQueue& queue)
{
    BatchedMeshSet* set = queue.head;
    while (set) {
        // Read before the link is cleared below. Clearing m_pQueue is what allows the set to be
        // appended again.
        BatchedMeshSet* next = set->m_pNextInQueue;
        set->Reset();
        set->m_pQueue = nullptr;
        set->m_pNextInQueue = nullptr;
        set = next;
    }
    queue.head = queue.tail = nullptr;
}

}  // namespace Vask
