#pragma once
// Many copies of one small static model drawn with one draw call per
// material group. A BatchedMesh repeats each group's geometry a fixed number
// of times (its copies) in render buffers of its own, with a per-vertex copy
// number (0 to copies - 1) in the blend indices; the vertex shader picks
// per-copy data by that number. Batched meshes are shared and cached by
// model name like models.
//
// A BatchedMeshSet collects the 32-bit instance values one caller wants
// drawn with a batched mesh in a frame, in batches of up to copies values;
// its storage is kept from frame to frame and folded into one block when it
// is reset.
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class Mesh;
class Model;
class RenderableBuffer;
struct Vec3;

// Buffer flags of BatchedMeshPart::Init and CreateBuffers: static storage,
// and the client arrays freed after the upload.
constexpr uint32_t BATCH_STATIC_VERTICES = 0x1;
constexpr uint32_t BATCH_STATIC_INDICES = 0x2;
// Copies of one group share 16-bit indices: copies x vertices stays below
// this bound.
constexpr int32_t BATCH_INDEX_LIMIT = 65530;
// The copy number is one byte of the vertices' blend indices (formats 14 and
// 15): no more copies than it can number.
constexpr int32_t BATCH_MAX_COPIES = 256;
constexpr int32_t BATCH_NO_FORMAT = 0x7FFFFFFF;
constexpr int32_t BATCH_CACHE_BUCKETS = 16;
// Batch records (and value blocks) grow by this many batches.
constexpr int32_t BATCH_GROW = 8;

// One node's geometry repeated copies times, group by group.
class BatchedMeshPart {
public:
    BatchedMeshPart() = default;
    ~BatchedMeshPart();
    BatchedMeshPart(const BatchedMeshPart&) = delete;
    BatchedMeshPart& operator=(const BatchedMeshPart&) = delete;

    // Builds the part of a node: nothing for a node without groups; false
    // for one without vertices or faces, a skinned one (warned) or groups
    // outside its arrays.
    bool Init(Mesh* node, int32_t copies, uint32_t flags);
    // The repeated arrays and group records.
    void Build(int32_t copies);
    // One render buffer per group; a vertex layout other than position,
    // normal and one or two texture channels is fatal.
    bool CreateBuffers(uint32_t flags);
    void FreeArrays();
    // 14 for one texture channel, 15 for two, BATCH_NO_FORMAT otherwise
    // (normals are required).
    int32_t GetVertexFormat() const;

    Mesh* GetNode() const { return m_pNode; }
    int32_t GetGroupCount() const { return m_iGroupCount; }
    const MeshGroup& GetGroup(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iGroupCount);
        return m_pGroups[i];
    }
    const uint16_t* GetIndices() const { return m_pIndices.get(); }
    const Vec3* GetPositions() const { return m_pPositions.get(); }
    const uint32_t* GetCopyIndices() const { return m_pCopyIndices.get(); }
    const float* GetChannel(int32_t c) const { return m_apChannels[c].get(); }
    int32_t GetCopies() const { return m_iCopies; }

    // Two values of the caller's.
    int32_t m_aUserValues[2] = {0, 0};

private:
    void ReleaseBuffers();

    Mesh* m_pNode = nullptr;
    std::unique_ptr<uint16_t[]> m_pIndices;
    std::unique_ptr<Vec3[]> m_pPositions;
    std::unique_ptr<Vec3[]> m_pNormals;
    std::unique_ptr<float[]> m_apChannels[4];
    int32_t m_iGroupCount = 0;
    std::unique_ptr<MeshGroup[]> m_pGroups;
    std::unique_ptr<RenderableBuffer[]> m_pBuffers;
    std::unique_ptr<uint32_t[]> m_pCopyIndices;
    int32_t m_iCopies = 0;
};

class BatchedMesh : public RefObject {
public:
    // The cached batched mesh of the model name with one more holder, else
    // the model loaded and its parts built for up to copies copies (fewer
    // when a group's indices would not fit in 16 bits); null when copies is
    // 0 and none is cached, or when the model or a part cannot be made.
    static BatchedMesh* Get(const char* name, int32_t copies, uint32_t loadFlags);
    // Destroys every cached batched mesh whatever its holders (program
    // exit; before the models are let go).
    static void ReleaseAll();
    // The copies that fit every group of the model's nodes (and that the
    // copy number can tell apart), 0 when one group alone does not fit.
    static int32_t LimitCopies(const Model& model, int32_t copies);

    explicit BatchedMesh(SharedRef<Model> model);
    ~BatchedMesh() override;

    bool BuildParts(int32_t copies);
    void RefreshSkins();
    void ApplySkin(int32_t index);

    int32_t GetCopies() const { return m_iCopies; }
    Model* GetModel() const { return m_pModel.Get(); }
    // The part of a node at a level of detail (level-major, as the model).
    BatchedMeshPart* GetPart(int32_t level, int32_t node) const;
    int32_t GetCacheBucket() const { return m_iBucket; }

private:
    void DestroyParts();

    int32_t m_iCopies = 0;
    SharedRef<Model> m_pModel;
    std::unique_ptr<BatchedMeshPart[]> m_pParts;
    BatchedMesh* m_pNext = nullptr;
    BatchedMesh* m_pPrevious = nullptr;
    int32_t m_iBucket = -1;

    // The cache: its buckets hold their batched meshes oldest first.
    using Bucket = IntrusiveList<BatchedMesh, &BatchedMesh::m_pNext, &BatchedMesh::m_pPrevious>;
    static Bucket s_Buckets[BATCH_CACHE_BUCKETS];
};

struct BatchedMeshBatch {
    int32_t count = 0;
    uint32_t* values = nullptr;
};

class BatchedMeshSet;

// Sets that have values this frame, each once.
struct BatchedMeshSetQueue {
    BatchedMeshSet* head = nullptr;
    BatchedMeshSet* tail = nullptr;

    // Appends the set unless it stands in a queue already.
    void Append(BatchedMeshSet* set);
};

class BatchedMeshSet {
public:
    BatchedMeshSet() = default;
    ~BatchedMeshSet() { Release(); }
    BatchedMeshSet(const BatchedMeshSet&) = delete;
    BatchedMeshSet& operator=(const BatchedMeshSet&) = delete;

    // The batched mesh of the name and room for 8 batches; false when the
    // batched mesh cannot be had.
    bool Init(const char* name, int32_t copies, uint32_t loadFlags);
    // One empty batch; the value storage folded into one block.
    void Reset();
    void Add(uint32_t value);
    // Lets go of the batched mesh and the storage.
    void Release();

    BatchedMesh* GetMesh() const { return m_pMesh.Get(); }
    int32_t GetBatchCount() const { return m_iBatchCount; }
    const BatchedMeshBatch& GetBatch(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iBatchCount);
        return m_pBatches[i];
    }
    int32_t GetCapacity() const { return m_iCapacity; }
    // Value blocks beyond the first.
    int32_t GetExtraBlockCount() const { return static_cast<int32_t>(m_ExtraBlocks.size()); }
    int32_t GetFirstBlockSize() const { return m_iFirstBlockSize; }

private:
    friend struct BatchedMeshSetQueue;
    friend void ResetBatchedMeshSets(BatchedMeshSetQueue& queue);

    SharedRef<BatchedMesh> m_pMesh;
    int32_t m_iBatchCount = 0;
    std::unique_ptr<BatchedMeshBatch[]> m_pBatches;
    BatchedMeshSet* m_pNextInQueue = nullptr;
    BatchedMeshSetQueue* m_pQueue = nullptr;
    int32_t m_iCapacity = 0;
    int32_t m_iCurrent = 0;
    std::unique_ptr<uint32_t[]> m_pFirstBlock;
    int32_t m_iFirstBlockSize = 0;
    uint32_t* m_pCursor = nullptr;
    std::vector<std::unique_ptr<uint32_t[]>> m_ExtraBlocks;
};

// Resets every set of the queue, takes them out and empties it.
void ResetBatchedMeshSets(BatchedMeshSetQueue& queue);

}  // namespace Vask
