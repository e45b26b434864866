/*
 * Keeps loaded models in 16 hashed lists, so that a repeated request for a name returns the object
 * already in memory. Load resolves the name, searches one list and otherwise has SmfLoader fill a
 * new model, whose render buffers and skins are settled before it is linked in; the destructor
 * takes it out again. The nodes of every level share one array, and parent links, plane trees and
 * collision meshes are tied to it by raw pointers. AllocateNodes therefore has to come before
 * whatever refers to nodes, and calling it again leaves such pointers dangling.
 */
#include "MeshSystem/Model.h"

#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "MeshSystem/NamedEffects.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/PlaneTree.h"
#include "MeshSystem/SmfLoader.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Ends of a doubly linked list threaded through the models' own m_pNext and m_pPrevious; both are
// null while the bucket is empty.
struct Bucket {
    Model* first = nullptr;
    Model* last = nullptr;
};

Bucket s_Buckets[MODEL_CACHE_BUCKETS];
// Shortcut for runs of requests for one name. It does not count as a holder, so the destructor has
// to clear it.
Model* s_pLastReturned = nullptr;

// Ignores case, which obliges BucketOf to fold case too; otherwise two spellings of a name would
// be looked for in different buckets.
bool SameName(const Model* model, const char* name)
{
    return strcasecmp(model->GetName(), name) == 0;
}

}  // namespace

// The fields are nulled after Release so that no pointer remains to arrays the caller still owns
// and may be about to free, as InitCollision does when a build fails. The parameter is the base
// type, so a ModelCollisionMesh keeps its m_iNode.
void ClearCollisionMesh(CollisionMesh& mesh)
{
    mesh.Release();
    mesh.m_Verts = nullptr;
    mesh.m_Indices = nullptr;
    mesh.m_NbVerts = 0;
    mesh.m_NbTris = 0;
    mesh.m_Materials = nullptr;
    mesh.m_Material = 0;
    mesh.m_MaterialTable = nullptr;
    mesh.m_RenderMesh = nullptr;
}

// Sums the upper-case characters weighted by their 1-based position, so order matters: "ab" gives
// 65*1 + 66*2 = 197, bucket 5, while "ba" gives 66*1 + 65*2 = 196, bucket 4. A null name lands in
// bucket 0.
int32_t Model::BucketOf(const char* name)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; name && name[i]; ++i)
        sum += (static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(name[i]))) & 0xFFu) * (i + 1);
    return static_cast<int32_t>(sum % MODEL_CACHE_BUCKETS);
}

Model::Model() = default;

Model::~Model()
{
    if (s_pLastReturned == this)
        s_pLastReturned = nullptr;
    // Points either at the built-in skin or into m_pOwnedSkins, so it is dropped before they are
    // freed and is never deleted itself.
    m_pSkins = nullptr;
    m_pOwnedSkins.reset();
    m_BuiltInSkin.Free();
    m_pNodes.reset();
    m_pOccluders.reset();
    m_pPlaneTrees.reset();
    m_ppCollisionMaterials.reset();
    for (int32_t s = 0; s < MODEL_COLLISION_SETS; ++s)
        FreeCollisionSet(s);
    m_pBoxMinTrack.Reset();
    m_pBoxMaxTrack.Reset();
    Unlink();
}

// A bucket index of -1 marks a model that is not in the cache, which covers one whose file failed
// to load as well as a second call.
void Model::Unlink()
{
    if (m_iBucket < 0)
        return;
    Bucket& bucket = s_Buckets[m_iBucket];
    if (m_pPrevious)
        m_pPrevious->m_pNext = m_pNext;
    else
        bucket.first = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrevious = m_pPrevious;
    else
        bucket.last = m_pPrevious;
    m_pNext = m_pPrevious = nullptr;
    m_iBucket = -1;
}

// ---------------------------------------------------------------------------
// The cache

Model* Model::Load(const char* name, uint32_t flags)
{
    String resolved;
    ResolvePathString(name ? name : "", &resolved);
    Model* model = nullptr;
    // Names are compared after resolving, so two aliases of one file meet in the same cached
    // model.
    if (s_pLastReturned && SameName(s_pLastReturned, resolved.c_str())) {
        model = s_pLastReturned;
    } else {
        for (Model* m = s_Buckets[BucketOf(resolved.c_str())].first; m && !model; m = m->m_pNext)
            if (SameName(m, resolved.c_str()))
                model = m;
    }
    if (model) {
        s_pLastReturned = model;
        ++model->m_iRefCount;
        // A model first loaded without buffers gets them at the first request that wants them.
        // Once they are built, the storage and bump flags of later requests have no effect here.
        if (!(model->m_dwFlags & MODEL_BUFFERS_BUILT) && !(flags & MODEL_LOAD_NO_BUFFERS))
            model->PrepareBuffers(flags);
        return model;
    }

    auto loaded = std::make_unique<Model>();
    LogMessage("Loading SMF: %s", resolved.c_str());
    if (!SmfLoader::Load(resolved.c_str(), loaded.get())) {
        LogMessage("WARNING: Failed to load model file <%s>", resolved.c_str());
        return nullptr;
    }
    // From here the cache holds the model until its last Release.
    model = loaded.release();
    if (!(flags & MODEL_LOAD_NO_BUFFERS))
        model->PrepareBuffers(flags);
    // Guarantees at least one skin, so GetSkin(0) is not null for a cached model even if its file
    // lists none.
    if (model->m_iSkinCount == 0)
        model->UseBuiltInSkin();
    model->m_Name = resolved;
    model->m_iBucket = BucketOf(resolved.c_str());
    Bucket& bucket = s_Buckets[model->m_iBucket];
    // New models go to the tail, so a bucket is searched in load order.
    model->m_pPrevious = bucket.last;
    if (bucket.last)
        bucket.last->m_pNext = model;
    else
        bucket.first = model;
    bucket.last = model;
    s_pLastReturned = model;
    return model;
}

// Drops holders until Release reports -1, however many remain, so model pointers kept elsewhere
// are dead afterwards. The outer loop advances because the destructor unlinks the head, which
// moves bucket.first on.
void Model::ReleaseAll()
{
    for (Bucket& bucket : s_Buckets)
        while (Model* head = bucket.first)
            while (head->Release() != -1) {
            }
}

// ---------------------------------------------------------------------------
// Building

void Model::AllocateNodes(int32_t n, int32_t levels)
{
    m_pNodes.reset();
    m_iNodeCount = n > 0 ? n : 0;
    m_iLevelCount = levels > 0 ? levels : 1;
    // One block, level after level: with 3 nodes and 2 levels there are 6 records, and node 1 of
    // level 1 is record 1*3 + 1 = 4. The first m_iNodeCount records are thus level 0, which the
    // loops over that count rely on.
    if (m_iNodeCount > 0)
        m_pNodes = std::make_unique<Mesh[]>(static_cast<size_t>(m_iNodeCount) * m_iLevelCount);
}

void Model::FinishLoad()
{
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        Mesh& node = m_pNodes[i];
        node.m_iIndex = i;
        // A parent index outside the level-0 nodes makes the node a root.
        node.m_pParent = node.m_iParent >= 0 && node.m_iParent < m_iNodeCount ? &m_pNodes[node.m_iParent] : nullptr;
    }
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        Mesh& node = m_pNodes[i];
        const char* link = node.m_szLink.get();
        // A link reads "node:bone". Splitting at the last colon lets the node name contain colons
        // itself.
        const char* colon = link ? std::strrchr(link, ':') : nullptr;
        if (!colon)
            continue;
        const size_t length = static_cast<size_t>(colon - link);
        int32_t skinned = 0;
        for (int32_t k = 0; k < m_iNodeCount; ++k) {
            const Mesh& target = m_pNodes[k];
            if (!target.m_pSkeleton)
                continue;
            const char* name = target.m_Name.c_str();
            // The length test is needed because strncasecmp alone would accept a longer name that
            // merely starts with the linked one, such as "armor" for "arm:hand".
            if (std::strlen(name) == length && strncasecmp(name, link, length) == 0) {
                const int32_t bone = target.m_pSkeleton->FindBone(colon + 1);
                if (bone >= 0) {
                    // The low 16 bits hold the target's rank among the nodes with a skeleton, the
                    // number GetSkinnedNodeSkeleton takes, and the bits above hold the bone. Rank
                    // 2 with bone 5 gives 2 + 5*65536 = 327682.
                    node.m_iBoneLink = skinned | (bone << 16);
                    node.SetModelSpace(false);
                }
                break;
            }
            ++skinned;
        }
    }
}

void Model::UseBuiltInSkin()
{
    m_pOwnedSkins.reset();
    m_pSkins = &m_BuiltInSkin;
    m_iSkinCount = 1;
}

// Without any "skin" child the current skins stay as they are, and Load later falls back to the
// built-in one if the count is still 0.
void Model::LoadSkins(const VScriptNode* root)
{
    const int count = root ? root->CountChildren("skin") : 0;
    if (count < 1)
        return;
    if (count == 1) {
        UseBuiltInSkin();
    } else {
        m_pOwnedSkins = std::make_unique<Skin[]>(count);
        m_pSkins = m_pOwnedSkins.get();
        m_iSkinCount = count;
    }
    VScriptIterator it;
    int32_t i = 0;
    for (const VScriptNode* skin = root->FindFirstChild("skin", it); skin && i < count; skin = root->FindNextChild(it))
        m_pSkins[i++].Load(skin);
}

void Model::RefreshSkins()
{
    // Both counters are read before the skins are refreshed, so a change made during the refresh
    // is noticed by the next call. The separate flag forces the first refresh even when the
    // counters equal their initial 0.
    const uintptr_t generation = GetSkinGeneration();
    const uint32_t revision = GetNamedEffectsRevision();
    if (m_bSkinsRefreshed && generation == m_SkinGeneration && revision == m_NamedEffectsRevision)
        return;
    for (int32_t i = 0; i < m_iSkinCount; ++i)
        m_pSkins[i].Refresh();
    m_SkinGeneration = generation;
    m_NamedEffectsRevision = revision;
    m_bSkinsRefreshed = true;
}

// Usage and bump choices have to reach the nodes before CreateBuffers runs. If both storage flags
// are set, static wins because it is applied last; with neither, each node keeps its own setting.
bool Model::PrepareBuffers(uint32_t flags)
{
    const int32_t records = GetRecordCount();
    for (int32_t i = 0; i < records; ++i) {
        Mesh& node = m_pNodes[i];
        if (flags & MODEL_LOAD_DYNAMIC)
            node.SetBufferUsage(false, false);
        if (flags & MODEL_LOAD_STATIC)
            node.SetBufferUsage(true, true);
        if (flags & MODEL_LOAD_BUMP)
            node.SetBump(true);
    }
    return CreateBuffers();
}

bool Model::CreateBuffers()
{
    if (m_dwFlags & MODEL_BUFFERS_BUILT)
        return true;
    const int32_t records = GetRecordCount();
    for (int32_t i = 0; i < records; ++i)
        m_pNodes[i].CreateBuffers();
    m_dwFlags |= MODEL_BUFFERS_BUILT;
    return true;
}

// Clearing the flag is what lets a later Load or CreateBuffers build the buffers again.
void Model::ReleaseBuffers()
{
    if (!(m_dwFlags & MODEL_BUFFERS_BUILT))
        return;
    const int32_t records = GetRecordCount();
    for (int32_t i = 0; i < records; ++i)
        m_pNodes[i].ReleaseBuffers();
    m_dwFlags &= ~MODEL_BUFFERS_BUILT;
}

// ---------------------------------------------------------------------------
// Queries

int32_t Model::CountSkinnedNodes() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        if (m_pNodes[i].m_pSkeleton)
            ++count;
    return count;
}

Skeleton* Model::GetSkinnedNodeSkeleton(int32_t n) const
{
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        if (m_pNodes[i].m_pSkeleton && n-- == 0)
            return m_pNodes[i].m_pSkeleton.Get();
    return nullptr;
}

void Model::BuildMaterialMaps()
{
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        m_pNodes[i].BuildMaterialMap();
}

void Model::GetBoundingBox(float time, BoundingBox& box, int32_t* hints) const
{
    // Both tracks are needed; with just one the static box is used and the hints stay untouched.
    if (!m_pBoxMinTrack || !m_pBoxMaxTrack) {
        box = m_Box;
        return;
    }
    const int32_t first = m_pBoxMinTrack->EvaluatePoint3(time, box.min, hints ? hints[0] : -1);
    const int32_t second = m_pBoxMaxTrack->EvaluatePoint3(time, box.max, hints ? hints[1] : -1);
    if (hints) {
        hints[0] = first;
        hints[1] = second;
    }
}

int32_t Model::FindNode(const char* name) const
{
    for (int32_t i = 0; i < m_iNodeCount; ++i)
        if (m_pNodes[i].m_Name.EqualsNoCase(name ? name : ""))
            return i;
    return -1;
}

RenderMesh* Model::GetMesh(int32_t lod, int32_t node) const
{
    // Checked here because GetNode only asserts its ranges in debug builds.
    if (lod < 0 || lod >= m_iLevelCount || node < 0 || node >= m_iNodeCount)
        return nullptr;
    return GetNode(lod, node);
}

int32_t Model::GetSkinMaterialCount(int32_t skin) const
{
    const Skin* s = GetSkin(skin);
    return s ? s->GetMaterialCount() : 0;
}

RenderMaterial* Model::GetSkinMaterial(int32_t skin, int32_t i) const
{
    const Skin* s = GetSkin(skin);
    return s ? s->GetMaterial(i) : nullptr;
}

// ---------------------------------------------------------------------------
// Collision, occluders, plane trees

ModelCollisionMesh* Model::AllocateCollisionSet(int32_t set, int32_t count)
{
    FreeCollisionSet(set);
    ModelCollisionSet& target = m_aCollisionSets[set];
    if (count > 0) {
        target.meshes = std::make_unique<ModelCollisionMesh[]>(count);
        target.count = count;
    }
    return target.meshes.get();
}

// m_iCollisionSetCount is not lowered, so a set below that count may be empty.
void Model::FreeCollisionSet(int32_t set)
{
    ModelCollisionSet& target = m_aCollisionSets[set];
    target.meshes.reset();
    target.count = 0;
}

// Takes over the pointer array only; the materials it points to are not freed with it.
void Model::SetCollisionMaterials(std::unique_ptr<SurfaceMaterial*[]> table, int32_t count)
{
    m_ppCollisionMaterials = std::move(table);
    m_iCollisionMaterialCount = count;
}

void Model::SetOccluders(std::unique_ptr<Occluder[]> occluders, int32_t count)
{
    m_pOccluders = std::move(occluders);
    m_iOccluderCount = count;
}

void Model::SetPlaneTrees(std::unique_ptr<PlaneTree[]> trees, int32_t count)
{
    const int32_t records = GetRecordCount();
    // Pointers into the old trees are cleared in every level before those trees are destroyed by
    // the assignment below.
    for (int32_t i = 0; i < records; ++i)
        m_pNodes[i].m_pPlaneTree = nullptr;
    m_pPlaneTrees = std::move(trees);
    m_iPlaneTreeCount = count;
    // m_iNodeIndex counts records across all levels and must be below GetRecordCount(). If two
    // trees name the same record, the later one stays.
    for (int32_t k = 0; k < count; ++k)
        m_pNodes[m_pPlaneTrees[k].m_iNodeIndex].m_pPlaneTree = &m_pPlaneTrees[k];
}

void Model::InitCollision(int32_t set)
{
    if (set < 0 || set >= MODEL_COLLISION_SETS)
        return;
    int32_t count = 0;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        const Mesh& node = m_pNodes[i];
        if (node.m_iGroupCount > 0 && node.m_iFaceCount > 0 && node.m_iVertexCount > 0)
            ++count;
    }
    // With no usable node the set keeps its earlier contents.
    if (count == 0)
        return;
    ModelCollisionMesh* meshes = AllocateCollisionSet(set, count);
    // This is the highest set built plus one, not a tally: building only set 2 makes it 3 while
    // sets 0 and 1 may be empty.
    if (m_iCollisionSetCount < set + 1)
        m_iCollisionSetCount = set + 1;
    int32_t k = 0;
    for (int32_t i = 0; i < m_iNodeCount; ++i) {
        Mesh& node = m_pNodes[i];
        // Has to mirror the counting test above exactly, or k would run past the allocated meshes.
        if (node.m_iGroupCount <= 0 || node.m_iFaceCount <= 0 || node.m_iVertexCount <= 0)
            continue;
        ModelCollisionMesh& mesh = meshes[k++];
        mesh.m_iNode = i;
        int32_t triangles = 0;
        std::unique_ptr<uint16_t[]> faces = node.CopyAbsoluteFaces(triangles);
        std::unique_ptr<float[]> positions = node.CopyPositions();
        if (!faces || !positions ||
            !mesh.Build(triangles, faces.get(), node.m_iVertexCount, positions.get(), false, false, 0)) {
            // The copied arrays die at the end of this pass, so the mesh must forget them. It
            // stays in the set as an empty entry that still names its node.
            ClearCollisionMesh(mesh);
            LogMessage("WARNING: Failed to initialize collision mesh for <%s,%s>", node.m_Name.c_str(), m_Name.c_str());
            continue;
        }
        // Build was given bare pointers; handing the arrays over afterwards keeps them alive as
        // long as the mesh.
        mesh.AdoptIndices(std::move(faces), triangles);
        mesh.AdoptVertices(std::move(positions), node.m_iVertexCount);
        mesh.BuildFaceNormals();
        mesh.m_RenderMesh = &node;
    }
}

}  // namespace Vask
