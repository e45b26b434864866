/*
 * Splits a skinned mesh into groups that each use no more than a given number of bones, and
 * uploads the bone matrices of one group to the vertex shader. BuildWithD3DX leaves the split to
 * D3DX, while BuildPalettes walks the faces itself; both validate the mesh through Begin first and
 * end with palette k belonging to mesh group k. SetBoneConstants relies on that pairing to pick
 * the bones for a group. The matrices are assembled in one scratch buffer shared by all SkinInfo
 * objects, which their constructors and destructors keep alive by counting users.
 */
#include "MeshSystem/SkinInfo.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Base/Log.h"
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Vask {

namespace {

// Twelve floats per bone are three shader registers of four. Begin refuses more joints than
// PALETTE_MAX_BONES, so the palette of any group fits the buffer.
constexpr int32_t SCRATCH_FLOATS = PALETTE_MAX_BONES * 12;

std::unique_ptr<float[]> g_pSkinScratch;
int32_t g_iSkinScratchUsers = 0;

// Null when there is no render server or the format is not registered; callers give up in that
// case.
const D3DVERTEXELEMENT9* FormatElements(int32_t id)
{
    RenderServer* server = GetRenderServer();
    VertexFormat* format = server ? server->FindVertexFormat(id) : nullptr;
    return format ? format->GetElements() : nullptr;
}

// Releases a COM-style object when it goes out of scope.
template <class T>
struct Held {
    // The pointer is released once, by the destructor. Copying a Held would release the object
    // twice, so it is meant to stay a local.
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
    // Lets a Held be passed as the output argument of a create call. It does not release an object
    // already held, so use it once per Held.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// Offsets are in bytes from the start of the vertex. Copying through memcpy avoids any assumption
// about the alignment of the field.
inline void Put(uint8_t* vertex, int32_t offset, const void* data, size_t n)
{
    std::memcpy(vertex + offset, data, n);
}

inline void Get(const uint8_t* vertex, int32_t offset, void* data, size_t n)
{
    std::memcpy(data, vertex + offset, n);
}

// Moves one group's vertices into a new order: new vertex k takes old
// vertex remap[k] (k below count); the rest keep their places.
template <class T>
void Permute(T* array, int32_t perVertex, int32_t first, int32_t total, const DWORD* remap, int32_t count)
{
    if (!array)
        return;
    // The old order is copied first because entries are overwritten while later ones still need
    // them. With first 10 and remap {2, 0, 1}, entry 10 takes old 12, entry 11 takes old 10 and
    // entry 12 takes old 11.
    std::vector<T> old(array + static_cast<size_t>(first) * perVertex,
                       array + static_cast<size_t>(first + total) * perVertex);
    for (int32_t k = 0; k < count; ++k)
        std::memcpy(static_cast<void*>(array + static_cast<size_t>(first + k) * perVertex),
                    old.data() + static_cast<size_t>(remap[k]) * perVertex, sizeof(T) * perVertex);
}

}  // namespace

// --- Scratch and helpers -------------------------------------------------------

void AcquireSkinScratch()
{
    // The first user allocates. The floats stay uninitialised, which is fine because
    // SetBoneConstants writes each float it uploads.
    if (g_iSkinScratchUsers++ == 0)
        g_pSkinScratch = std::make_unique_for_overwrite<float[]>(SCRATCH_FLOATS);
}

void ReleaseSkinScratch()
{
    // The test for a positive count keeps a surplus release from driving the counter below zero,
    // which would make the next Acquire skip its allocation.
    if (g_iSkinScratchUsers > 0 && --g_iSkinScratchUsers == 0) {
        g_pSkinScratch.reset();
    }
}

float* GetSkinScratch()
{
    // Null while no SkinInfo or other user holds the scratch.
    return g_pSkinScratch.get();
}

int32_t MaxJointsForConstants(int32_t maxVertexShaderConst)
{
    // A bone takes three constants; what is subtracted stays free for other constants, and a
    // larger budget keeps more of them. 96 constants give (96 - 24) / 3 = 24 joints, and 256 give
    // (256 - 48) / 3 = 69. A tiny budget gives zero or less, which Begin refuses as a joint count.
    return maxVertexShaderConst < 256 ? (maxVertexShaderConst - 24) / 3 : (maxVertexShaderConst - 48) / 3;
}

void CollectVertexBones(int32_t bonesPerVertex, GrowArray<int32_t>& list, const SkinRecord& skin)
{
    // Adds to what the list already holds, so calling it for the three corners of a face yields
    // the distinct bones of that face. Weights are not looked at: a slot with zero weight still
    // claims its bone.
    for (int32_t j = 0; j < bonesPerVertex; ++j) {
        const int32_t bone = skin.bones[j];
        bool held = false;
        for (int32_t b : list)
            held = held || b == bone;
        if (!held)
            list.Add(bone);
    }
}

int32_t FindElementOffset(const D3DVERTEXELEMENT9* declaration, int32_t usage)
{
    // Returns the first element of that usage and ignores the usage index, so a texture coordinate
    // lookup finds the set declared first. The walk ends at the closing entry, whose type is
    // D3DDECLTYPE_UNUSED, or at the longest length a declaration may have.
    for (int32_t i = 0; declaration && i < static_cast<int32_t>(MAXD3DDECLLENGTH) &&
                        declaration[i].Type != D3DDECLTYPE_UNUSED;
         ++i)
        if (declaration[i].Usage == usage)
            return declaration[i].Offset;
    return -1;
}

void DumpLastOffset(const D3DVERTEXELEMENT9* declaration)
{
    // Stays -1 for a null or empty declaration. The value is the offset of the element listed
    // last, which need not be the largest one.
    int32_t last = -1;
    for (int32_t i = 0; declaration && i < static_cast<int32_t>(MAXD3DDECLLENGTH) &&
                        declaration[i].Type != D3DDECLTYPE_UNUSED;
         ++i)
        last = declaration[i].Offset;
    LogMessage("LastOffset: %d", last);
}

// --- BonePalette -------------------------------------------------------------------

BonePalette::BonePalette(int32_t maxBones_, int32_t firstFace_) : maxBones(maxBones_), firstFace(firstFace_) {}

// Adds the bones of one face as a whole or not at all. The caller depends on a refusal leaving the
// palette unchanged, since it then closes this palette in front of the face. The indices must be
// distinct, as CollectVertexBones makes them: a new bone listed twice would be counted twice.
bool BonePalette::AddBones(const int32_t* indices, int32_t count)
{
    int32_t fresh = 0;
    for (int32_t i = 0; i < count; ++i)
        fresh += inPalette[indices[i]] ? 0 : 1;
    // With room for 4 bones and 3 held, a face bringing 2 new ones is refused (3 + 2 > 4), while
    // one bringing a single new bone still fits.
    if (boneCount + fresh > maxBones)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t bone = indices[i];
        if (inPalette[bone])
            continue;
        inPalette[bone] = 1;
        // The reverse lookup of bones[]: PackIndices turns a skeleton bone into its palette slot
        // with it.
        paletteIndex[bone] = static_cast<uint8_t>(boneCount);
        bones[boneCount++] = bone;
    }
    return true;
}

uint32_t BonePalette::PackIndices(const SkinRecord& skin, int32_t bonesPerVertex) const
{
    // Unused influences point at slot 0. The bones of the vertex must have been added to this
    // palette before, because a missing bone is not detected here.
    uint32_t slot[4] = {};
    for (int32_t k = 0; k < bonesPerVertex && k < 4; ++k)
        slot[k] = paletteIndex[skin.bones[k]];
    return MeshGeometry::PackPalette(slot[0], slot[1], slot[2], slot[3]);
}

void BonePalette::Dump() const
{
    LogMessage("NumBonesInPalette: %d", boneCount);
    for (int32_t i = 0; i < boneCount; ++i)
        LogMessage("bone %d", bones[i]);
}

// --- SkinInfo --------------------------------------------------------------------

SkinInfo::SkinInfo()
{
    AcquireSkinScratch();
}

SkinInfo::~SkinInfo()
{
    ReleaseSkinScratch();
}

// Checks all that the two builders later index without tests, and only then stores the mesh, so a
// refusal changes neither the mesh nor this object. The mesh pointer is borrowed for the rest of
// the build.
bool SkinInfo::Begin(MeshGeometry* mesh, int32_t maxJoints, bool ownSplit)
{
    if (!mesh || !mesh->m_pSkeleton || mesh->m_pSkeleton->GetBoneCount() == 0 || mesh->m_iGroupCount <= 0)
        return false;
    const char* name = mesh->m_Name.c_str();
    if (maxJoints < 1 || maxJoints > PALETTE_MAX_BONES) {
        LogMessage("WARNING: SkinInfo: mesh <%s>: %d joints per group is outside 1 to %d", name, maxJoints,
                   PALETTE_MAX_BONES);
        return false;
    }
    const int32_t bpv = mesh->m_NumBonesPerVertex;
    if (!mesh->m_pSkin || !mesh->m_pPositions || bpv < 1 || bpv > 4) {
        LogMessage("WARNING: SkinInfo: mesh <%s> has no usable skin (%d bones per vertex)", name, bpv);
        return false;
    }
    // Skin indices come from files: each must name a bone of the skeleton
    // (and, for the own split, fit its byte-sized vertex-cache pass).
    const int32_t limit = ownSplit && mesh->m_pSkeleton->GetBoneCount() > PALETTE_MAX_BONES
                              ? PALETTE_MAX_BONES
                              : mesh->m_pSkeleton->GetBoneCount();
    for (int32_t v = 0; v < mesh->m_iVertexCount; ++v) {
        for (int32_t j = 0; j < bpv; ++j) {
            // Only the influences in use are checked, because slots past the bones per vertex may
            // hold anything.
            if (mesh->m_pSkin[v].bones[j] >= limit) {
                LogMessage("WARNING: SkinInfo: mesh <%s> vertex %d uses bone %d, beyond the %d it may", name, v,
                           mesh->m_pSkin[v].bones[j], limit);
                return false;
            }
        }
    }
    for (int32_t g = 0; g < mesh->m_iGroupCount; ++g) {
        const MeshGroup& group = mesh->m_pGroups[g];
        // The sums are taken in 64 bits so that two large counts cannot wrap round and pass the
        // test.
        bool ok = group.firstVertex >= 0 && group.vertexCount >= 0 &&
                  static_cast<int64_t>(group.firstVertex) + group.vertexCount <= mesh->m_iVertexCount &&
                  group.firstFace >= 0 && group.faceCount >= 0 &&
                  static_cast<int64_t>(group.firstFace) + group.faceCount <= mesh->m_iFaceCount;
        // Face indices count from the group's first vertex, hence the comparison with the group's
        // own vertex count. Testing ok in the loop condition keeps a bad face range from being
        // read.
        for (int32_t i = 3 * group.firstFace; ok && i < 3 * (group.firstFace + group.faceCount); ++i)
            ok = mesh->m_pFaces[i] < group.vertexCount;
        if (!ok) {
            LogMessage("WARNING: SkinInfo: mesh <%s> group %d does not fit its vertices and faces", name, g);
            return false;
        }
    }
    m_pMesh = mesh;
    m_pSkeleton = mesh->m_pSkeleton.Get();
    m_iMaxJoints = maxJoints;
    return true;
}

void SkinInfo::LogSplit(int32_t oldGroups, int32_t oldVertices) const
{
    // Call it after the mesh has been rebuilt: the new counts come from the mesh, the old ones
    // from the caller. Unchanged counts log nothing.
    if (oldGroups == m_pMesh->m_iGroupCount && oldVertices == m_pMesh->m_iVertexCount)
        return;
    LogMessage("SkinInfo: Mesh <%s> splited, max joints per group (%d)", m_pMesh->m_Name.c_str(), m_iMaxJoints);
    LogMessage("SkinInfo: MeshGroups : %d -> %d", oldGroups, m_pMesh->m_iGroupCount);
    LogMessage("SkinInfo: Vertices   : %d -> %d", oldVertices, m_pMesh->m_iVertexCount);
}

void SkinInfo::SetBoneConstants(uint32_t start, int32_t group, IDirect3DDevice9* device,
                                RenderSkeletonContext* renderContext)
{
    // An unchecked downcast: the context passed in must really be a SkeletonContext.
    auto* context = static_cast<SkeletonContext*>(renderContext);
    float* scratch = g_pSkinScratch.get();
    if (!device || !scratch || group < 0 || group >= m_iPaletteCount)
        return;
    // Without a pose the group is drawn in its bind pose: identity bones.
    const Matrix* matrices = context ? context->m_pBoneMatrices.get() : nullptr;
    const Palette& palette = m_aPalettes[group];
    // The limit comes from the skeleton of the context, not from the one the palettes were built
    // with, because the matrix array belongs to the context. The two may differ in size.
    const int32_t boneCount = context && context->m_pSkeleton ? context->m_pSkeleton->GetBoneCount() : 0;
    float* out = scratch;
    for (int32_t k = 0; k < palette.boneCount; ++k) {
        const int32_t bone = palette.bones[k];
        if (!matrices) {
            std::memset(out, 0, 12 * sizeof(float));
            out[0] = out[5] = out[10] = 1.0f;
        } else if (bone >= boneCount) {
            // A bone the posed skeleton lacks gets a zero matrix, so its influence adds nothing
            // and no matrix past the array is read.
            std::memset(out, 0, 12 * sizeof(float));
        } else {
            const float* m = matrices[bone].m;
            for (int32_t column = 0; column < 3; ++column) {
                // Each register receives one column of the matrix, whose translation lies in
                // elements 12 to 14. The fourth column is dropped. For a pure translation by 5
                // along x, the first register becomes (1, 0, 0, 5).
                out[4 * column + 0] = m[column];
                out[4 * column + 1] = m[4 + column];
                out[4 * column + 2] = m[8 + column];
                out[4 * column + 3] = m[12 + column];
            }
        }
        out += 12;
    }
    // The count is in registers of four floats: a palette of 20 bones sets 60 of them, beginning
    // at start, with bone k at start + 3k.
    device->SetVertexShaderConstantF(start, scratch, static_cast<UINT>(3 * palette.boneCount));
}

// --- The D3DX conversion ------------------------------------------------------------

bool SkinInfo::BuildWithD3DX(MeshGeometry* mesh, int32_t maxJoints)
{
    if (!Begin(mesh, maxJoints, false))
        return false;
    const int32_t V = mesh->m_iVertexCount;
    const int32_t F = mesh->m_iFaceCount;
    const int32_t bpv = mesh->m_NumBonesPerVertex;
    const int32_t boneCount = m_pSkeleton->GetBoneCount();
    const bool tangents = mesh->m_pTangents != nullptr;
    const D3DVERTEXELEMENT9* declaration = FormatElements(tangents ? 17 : 1);
    if (!declaration || V <= 0 || F <= 0)
        return false;

    Held<ID3DXSkinInfo> skin;
    if (FAILED(D3DXCreateSkinInfo(static_cast<DWORD>(V), declaration, static_cast<DWORD>(boneCount), &skin)))
        return false;
    {
        // Each vertex joins the list of every bone among its influences, in
        // vertex order, with the sum of its influences of that bone (a record
        // may name a bone twice, as files fill unused slots with bone 0 and
        // no weight; the processor's skinning adds them up too).
        std::vector<std::vector<DWORD>> vertices(static_cast<size_t>(boneCount));
        // Runs parallel to the vertex lists: entry i of both belongs to the same vertex, as
        // SetBoneInfluence expects.
        std::vector<std::vector<float>> weights(static_cast<size_t>(boneCount));
        for (int32_t v = 0; v < V; ++v) {
            const SkinRecord& record = mesh->m_pSkin[v];
            for (int32_t j = 0; j < bpv; ++j) {
                // A bone already met in an earlier slot had its whole weight summed there, so
                // listing the vertex again would count it twice.
                bool seen = false;
                for (int32_t i = 0; i < j; ++i)
                    seen = seen || record.bones[i] == record.bones[j];
                if (seen)
                    continue;
                // Earlier slots cannot hold this bone, so the sum may start at j. Bones {3, 0, 0,
                // 0} with weights {0.75, 0.25, 0, 0} give bone 3 the weight 0.75 and bone 0 a
                // single entry of 0.25.
                float weight = 0.0f;
                for (int32_t k = j; k < bpv; ++k)
                    weight += record.bones[k] == record.bones[j] ? record.weights[k] : 0.0f;
                vertices[record.bones[j]].push_back(static_cast<DWORD>(v));
                weights[record.bones[j]].push_back(weight);
            }
        }
        for (int32_t b = 0; b < boneCount; ++b) {
            const DWORD n = static_cast<DWORD>(vertices[b].size());
            if (FAILED(skin->SetBoneInfluence(static_cast<DWORD>(b), n, vertices[b].data(), weights[b].data())))
                LogMessage("WARNING: Failed to set influences for bone %d %d", b, static_cast<int>(n));
        }
    }

    Held<ID3DXMesh> source;
    // Created without the 32-bit index option, so its index buffer holds 16-bit values, which is
    // what the code below writes and reads.
    if (FAILED(D3DXCreateMesh(static_cast<DWORD>(F), static_cast<DWORD>(V), D3DXMESH_SYSTEMMEM, declaration,
                              GetRenderServer() ? GetRenderServer()->GetDevice() : nullptr, &source)))
        return false;
    {
        const int32_t stride = static_cast<int32_t>(source->GetNumBytesPerVertex());
        const int32_t position = FindElementOffset(declaration, D3DDECLUSAGE_POSITION);
        const int32_t normal = FindElementOffset(declaration, D3DDECLUSAGE_NORMAL);
        const int32_t uv = FindElementOffset(declaration, D3DDECLUSAGE_TEXCOORD);
        const int32_t tangent = FindElementOffset(declaration, D3DDECLUSAGE_TANGENT);
        uint8_t* vb = nullptr;
        uint16_t* ib = nullptr;
        DWORD* attributes = nullptr;
        if (FAILED(source->LockVertexBuffer(D3DLOCK_NOSYSLOCK, reinterpret_cast<void**>(&vb))) || !vb)
            return false;
        for (int32_t v = 0; v < V; ++v) {
            uint8_t* vertex = vb + static_cast<size_t>(v) * stride;
            Put(vertex, position, &mesh->m_pPositions[v], 12);
            if (mesh->m_pNormals)
                Put(vertex, normal, &mesh->m_pNormals[v], 12);
            if (mesh->m_apChannels[0])
                Put(vertex, uv, mesh->m_apChannels[0].get() + 2 * v, 8);
            if (tangents && tangent >= 0)
                Put(vertex, tangent, mesh->m_pTangents.get() + 4 * v, 16);
        }
        source->UnlockVertexBuffer();
        if (FAILED(source->LockIndexBuffer(0, reinterpret_cast<void**>(&ib))) || !ib)
            return false;
        if (FAILED(source->LockAttributeBuffer(0, &attributes)) || !attributes) {
            // The index buffer is still locked at this point and must be unlocked before leaving.
            source->UnlockIndexBuffer();
            return false;
        }
        for (int32_t g = 0; g < mesh->m_iGroupCount; ++g) {
            const MeshGroup& group = mesh->m_pGroups[g];
            for (int32_t f = group.firstFace; f < group.firstFace + group.faceCount; ++f) {
                // D3DX wants indices into the whole vertex buffer, while the mesh counts from each
                // group's first vertex: index 5 in a group starting at vertex 100 becomes 105.
                for (int32_t c = 0; c < 3; ++c)
                    ib[3 * f + c] = static_cast<uint16_t>(mesh->m_pFaces[3 * f + c] + group.firstVertex);
                // The material serves as the attribute, so D3DX never mixes materials in one
                // combination. Groups sharing a material look like one to it, and the old group
                // boundaries between them are lost.
                attributes[f] = static_cast<DWORD>(group.material);
            }
        }
        source->UnlockAttributeBuffer();
        source->UnlockIndexBuffer();
    }

    std::vector<DWORD> adjacency(static_cast<size_t>(3 * F));
    std::vector<DWORD> adjacencyOut(static_cast<size_t>(3 * F));
    // Without point representatives each vertex stands for itself, so faces count as neighbours
    // only where they share vertex indices, not merely equal positions.
    source->ConvertPointRepsToAdjacency(nullptr, adjacency.data());
    Held<ID3DXMesh> result;
    Held<ID3DXBuffer> combinationBuffer;
    DWORD maxInfluences = 0;
    DWORD combinationCount = 0;
    const HRESULT hr = skin->ConvertToIndexedBlendedMesh(
        source.p, 0, static_cast<DWORD>(maxJoints), adjacency.data(), adjacencyOut.data(), nullptr, nullptr,
        &maxInfluences, &combinationCount, &combinationBuffer, &result);
    if (FAILED(hr) || !result.p || !combinationBuffer.p) {
        LogMessage("WARNING: Failed to convert skin info to index mesh 0x%X", static_cast<unsigned>(hr));
        return false;
    }
    // Has to come before the buffers are read back, so that the mesh receives the reordered faces
    // and vertices.
    result->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacencyOut.data(), nullptr, nullptr, nullptr);

    D3DVERTEXELEMENT9 out[MAX_FVF_DECL_SIZE];
    // The conversion adds blend weights and indices to the vertex format, so offsets are looked up
    // in the declaration of the result instead of the one passed in.
    result->GetDeclaration(out);
    const int32_t oPosition = FindElementOffset(out, D3DDECLUSAGE_POSITION);
    const int32_t oWeight = FindElementOffset(out, D3DDECLUSAGE_BLENDWEIGHT);
    const int32_t oIndices = FindElementOffset(out, D3DDECLUSAGE_BLENDINDICES);
    const int32_t oNormal = FindElementOffset(out, D3DDECLUSAGE_NORMAL);
    const int32_t oUv = FindElementOffset(out, D3DDECLUSAGE_TEXCOORD);
    const int32_t oTangent = FindElementOffset(out, D3DDECLUSAGE_TANGENT);
    if (oPosition < 0 || oWeight < 0 || oIndices < 0 || oNormal < 0 || oUv < 0 || (tangents && oTangent < 0)) {
        LogMessage("WARNING: Invalide output vertex declaration for skin info");
        return false;
    }
    // The palettes live in an array of fixed size. The check stands before the first change to the
    // mesh.
    if (combinationCount > static_cast<DWORD>(SKIN_MAX_PALETTES)) {
        LogMessage("WARNING: SkinInfo: mesh <%s> needs %u palettes, more than %d", mesh->m_Name.c_str(),
                   static_cast<unsigned>(combinationCount), SKIN_MAX_PALETTES);
        return false;
    }
    const auto* combinations = static_cast<const D3DXBONECOMBINATION*>(combinationBuffer->GetBufferPointer());
    const int32_t newV = static_cast<int32_t>(result->GetNumVertices());
    const int32_t stride = static_cast<int32_t>(result->GetNumBytesPerVertex());
    const int32_t oldGroups = mesh->m_iGroupCount;
    const int32_t oldVertices = V;

    const uint8_t* vb = nullptr;
    const uint16_t* ib = nullptr;
    if (FAILED(result->LockVertexBuffer(D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY, (void**)&vb)) || !vb)
        return false;
    if (FAILED(result->LockIndexBuffer(D3DLOCK_READONLY, (void**)&ib)) || !ib) {
        result->UnlockVertexBuffer();
        return false;
    }
    // From here on the mesh is being changed and no failure path follows.
    if (newV != V)
        mesh->ResizeVertices(newV);
    for (int32_t v = 0; v < newV; ++v) {
        const uint8_t* vertex = vb + static_cast<size_t>(v) * stride;
        Get(vertex, oPosition, &mesh->m_pPositions[v], 12);
        if (mesh->m_pNormals)
            Get(vertex, oNormal, &mesh->m_pNormals[v], 12);
        if (mesh->m_apChannels[0])
            Get(vertex, oUv, mesh->m_apChannels[0].get() + 2 * v, 8);
        if (tangents)
            Get(vertex, oTangent, mesh->m_pTangents.get() + 4 * v, 16);
        uint8_t index[4];
        // For two or more influences the last weight is not read but follows from the weights
        // summing to one. With four influences, stored weights 0.5, 0.25 and 0.125 leave 0.125 for
        // the last.
        float stored[3];
        Get(vertex, oIndices, index, 4);
        Get(vertex, oWeight, stored, sizeof(stored));
        SkinRecord& record = mesh->m_pSkin[v];
        // For now these are palette slots, not skeleton bones. They can be translated only once
        // the palettes have been filled, near the end of the method.
        for (int32_t j = 0; j < bpv; ++j)
            record.bones[j] = index[j];
        float* w = record.weights;
        switch (bpv) {
        case 1:
            w[0] = stored[0];
            break;
        case 2:
            w[0] = stored[0];
            w[1] = 1.0f - stored[0];
            break;
        case 3:
            w[0] = stored[0];
            w[1] = stored[1];
            w[2] = 1.0f - (stored[0] + stored[1]);
            break;
        default:
            w[0] = stored[0];
            w[1] = stored[1];
            w[2] = stored[2];
            w[3] = 1.0f - (stored[0] + stored[1] + stored[2]);
            break;
        }
        record.palette = MeshGeometry::PackPalette(index[0], index[1], index[2], index[3]);
    }
    // One group per combination, keeping the centre of the first source
    // group of its material.
    std::vector<MeshGroup> sources(mesh->m_pGroups.get(), mesh->m_pGroups.get() + mesh->m_iGroupCount);
    mesh->ResizeGroups(static_cast<int32_t>(combinationCount));
    for (DWORD k = 0; k < combinationCount; ++k) {
        const D3DXBONECOMBINATION& combination = combinations[k];
        MeshGroup& group = mesh->m_pGroups[k];
        group.material = static_cast<int32_t>(combination.AttribId);
        for (const MeshGroup& source : sources) {
            if (source.material == group.material) {
                std::memcpy(group.centre, source.centre, sizeof(group.centre));
                break;
            }
        }
        group.firstVertex = static_cast<int32_t>(combination.VertexStart);
        group.vertexCount = static_cast<int32_t>(combination.VertexCount);
        group.firstFace = static_cast<int32_t>(combination.FaceStart);
        group.faceCount = static_cast<int32_t>(combination.FaceCount);
        // A buffer made for the old group does not match the new vertices and faces.
        group.buffer = nullptr;
        // The reverse of the shift made on the way in: global index 105 in a group starting at
        // vertex 100 becomes 5 again.
        for (DWORD f = combination.FaceStart; f < combination.FaceStart + combination.FaceCount; ++f)
            for (int32_t c = 0; c < 3; ++c)
                mesh->m_pFaces[3 * f + c] = static_cast<uint16_t>(ib[3 * f + c] - combination.VertexStart);
    }
    result->UnlockIndexBuffer();
    result->UnlockVertexBuffer();

    // Each palette gets maxJoints slots, whether it uses them or not, so palette 2 of a mesh with
    // 20 joints per group starts at slot 40. The bone lists are copied because the combination
    // buffer is released when the method returns.
    m_pPaletteStorage = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(maxJoints) * combinationCount);
    m_iPaletteCount = static_cast<int32_t>(combinationCount);
    for (int32_t k = 0; k < m_iPaletteCount; ++k) {
        Palette& palette = m_aPalettes[k];
        palette.bones = m_pPaletteStorage.get() + static_cast<size_t>(k) * maxJoints;
        palette.boneCount = 0;
        // D3DX marks unused slots with UINT_MAX, so the list ends at the first one or at the full
        // palette size.
        for (int32_t slot = 0; slot < maxJoints && combinations[k].BoneId[slot] != UINT_MAX; ++slot)
            palette.bones[palette.boneCount++] = static_cast<uint16_t>(combinations[k].BoneId[slot]);
    }
    // The skin records name skeleton bones again; the colour word keeps the
    // palette positions.
    for (int32_t g = 0; g < m_iPaletteCount; ++g) {
        const MeshGroup& group = mesh->m_pGroups[g];
        const Palette& palette = m_aPalettes[g];
        // With palette bones {7, 2, 9}, slot 2 becomes bone 9 while the packed word still says 2.
        // This must run once per vertex, since a second pass would take the bone number for a
        // slot.
        for (int32_t v = group.firstVertex; v < group.firstVertex + group.vertexCount; ++v)
            for (uint16_t& bone : mesh->m_pSkin[v].bones)
                if (bone < boneCount && bone < palette.boneCount)
                    bone = palette.bones[bone];
    }
    LogSplit(oldGroups, oldVertices);
    return true;
}

// --- The own split -------------------------------------------------------------------

void SkinInfo::OptimizeGroup(int32_t g)
{
    MeshGeometry* mesh = m_pMesh;
    if (!mesh || g < 0 || g >= mesh->m_iGroupCount)
        return;
    const MeshGroup& group = mesh->m_pGroups[g];
    const bool tangents = mesh->m_pTangents != nullptr;
    const D3DVERTEXELEMENT9* declaration = FormatElements(tangents ? 19 : 11);
    if (!declaration || group.faceCount <= 0 || group.vertexCount <= 0)
        return;
    Held<ID3DXMesh> work;
    if (FAILED(D3DXCreateMesh(static_cast<DWORD>(group.faceCount), static_cast<DWORD>(group.vertexCount),
                              D3DXMESH_SYSTEMMEM, declaration, nullptr, &work)))
        return;
    const int32_t stride = static_cast<int32_t>(work->GetNumBytesPerVertex());
    const int32_t oPosition = FindElementOffset(declaration, D3DDECLUSAGE_POSITION);
    const int32_t oNormal = FindElementOffset(declaration, D3DDECLUSAGE_NORMAL);
    const int32_t oUv = FindElementOffset(declaration, D3DDECLUSAGE_TEXCOORD);
    const int32_t oTangent = FindElementOffset(declaration, D3DDECLUSAGE_TANGENT);
    const int32_t oIndices = FindElementOffset(declaration, D3DDECLUSAGE_BLENDINDICES);
    const int32_t oWeight = FindElementOffset(declaration, D3DDECLUSAGE_BLENDWEIGHT);
    uint8_t* vb = nullptr;
    uint16_t* ib = nullptr;
    if (FAILED(work->LockVertexBuffer(D3DLOCK_NOSYSLOCK, (void**)&vb)) || !vb)
        return;
    for (int32_t k = 0; k < group.vertexCount; ++k) {
        const int32_t v = group.firstVertex + k;
        uint8_t* vertex = vb + static_cast<size_t>(k) * stride;
        Put(vertex, oPosition, &mesh->m_pPositions[v], 12);
        if (mesh->m_pNormals)
            Put(vertex, oNormal, &mesh->m_pNormals[v], 12);
        if (mesh->m_apChannels[0])
            Put(vertex, oUv, mesh->m_apChannels[0].get() + 2 * v, 8);
        if (tangents)
            Put(vertex, oTangent, mesh->m_pTangents.get() + 4 * v, 16);
        const SkinRecord& record = mesh->m_pSkin[v];
        const uint8_t index[4] = {static_cast<uint8_t>(record.bones[0]), static_cast<uint8_t>(record.bones[1]),
                                  static_cast<uint8_t>(record.bones[2]), static_cast<uint8_t>(record.bones[3])};
        Put(vertex, oIndices, index, 4);
        // The format used with tangents takes two weights, the other one four. Nothing is lost by
        // that, as only the indices and the vertex remap are read back from the temporary mesh.
        Put(vertex, oWeight, record.weights, tangents ? 8 : 16);
    }
    work->UnlockVertexBuffer();
    if (FAILED(work->LockIndexBuffer(0, (void**)&ib)) || !ib)
        return;
    // No shift is needed here: vertex k of the temporary mesh is vertex k of the group, and the
    // faces already count from there.
    std::memcpy(ib, mesh->m_pFaces.get() + 3 * group.firstFace, sizeof(uint16_t) * 3 * group.faceCount);
    work->UnlockIndexBuffer();
    std::vector<DWORD> adjacency(static_cast<size_t>(3 * group.faceCount));
    work->ConvertPointRepsToAdjacency(nullptr, adjacency.data());
    Held<ID3DXBuffer> remapBuffer;
    if (FAILED(work->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_DONOTSPLIT, adjacency.data(), nullptr,
                                     nullptr, &remapBuffer)) ||
        !remapBuffer.p)
        return;
    if (FAILED(work->LockIndexBuffer(D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK, (void**)&ib)) || !ib)
        return;
    // From this line the faces use the new vertex order, so the permutations below must follow
    // before anyone reads the group.
    std::memcpy(mesh->m_pFaces.get() + 3 * group.firstFace, ib, sizeof(uint16_t) * 3 * group.faceCount);
    work->UnlockIndexBuffer();
    // The pass reorders vertices: every array of the vertex follows it (not
    // only what the pass's vertex format carries).
    const auto* remap = static_cast<const DWORD*>(remapBuffer->GetBufferPointer());
    // The remap holds one entry per vertex of the optimised mesh, so its length is taken from
    // there and not from the group.
    const int32_t count = static_cast<int32_t>(work->GetNumVertices());
    const int32_t first = group.firstVertex;
    const int32_t total = group.vertexCount;
    Permute(mesh->m_pPositions.get(), 1, first, total, remap, count);
    Permute(mesh->m_pNormals.get(), 1, first, total, remap, count);
    Permute(mesh->m_pTangents.get(), 4, first, total, remap, count);
    for (std::unique_ptr<float[]>& channel : mesh->m_apChannels)
        Permute(channel.get(), 2, first, total, remap, count);
    Permute(mesh->m_pSkin.get(), 1, first, total, remap, count);
}

// Cuts each group greedily: faces join the open palette in order until one does not fit, and that
// face then opens the next palette. On failure the groups are not split, but those already
// optimised keep their new order.
bool SkinInfo::BuildPalettes(MeshGeometry* mesh, int32_t maxJoints)
{
    if (!Begin(mesh, maxJoints, true))
        return false;
    const int32_t groupCount = mesh->m_iGroupCount;
    const int32_t bpv = mesh->m_NumBonesPerVertex;
    const int32_t oldGroups = groupCount;
    const int32_t oldVertices = mesh->m_iVertexCount;
    std::vector<PaletteList> lists(static_cast<size_t>(groupCount));
    int32_t total = 0;
    bool ok = true;
    GrowArray<int32_t> faceBones(12);
    for (int32_t g = 0; ok && g < groupCount; ++g) {
        // Must precede the walk over the faces, since palettes record face ranges and a later
        // reordering would invalidate them.
        OptimizeGroup(g);
        const MeshGroup& group = mesh->m_pGroups[g];
        // Face ranges count from the group's first face and exclude endFace. A group without faces
        // still yields one empty palette, so it keeps its place among the groups.
        auto palette = std::make_unique<BonePalette>(maxJoints, 0);
        for (int32_t j = 0; j < group.faceCount; ++j) {
            faceBones.Reset();
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t v = group.firstVertex + mesh->m_pFaces[3 * (group.firstFace + j) + c];
                CollectVertexBones(bpv, faceBones, mesh->m_pSkin[v]);
            }
            if (palette->AddBones(faceBones.Data(), faceBones.Count()))
                continue;
            // With 4 joints and faces using bones {0, 1}, {1, 2, 3} and {4}, the first two faces
            // fill the palette. The third is refused, so this palette covers faces 0 to 2
            // exclusive and the next one starts at face 2.
            palette->endFace = j;
            lists[g].push_back(std::move(palette));
            palette = std::make_unique<BonePalette>(maxJoints, j);
            // A refusal by an empty palette means that the face alone needs too many bones, and no
            // split can help. Three corners with four influences each need at most 12.
            if (!palette->AddBones(faceBones.Data(), faceBones.Count())) {
                LogMessage("WARNING: SkinInfo: face %d of group %d of mesh <%s> needs %d bones, a palette holds %d",
                           j, g, mesh->m_Name.c_str(), faceBones.Count(), maxJoints);
                ok = false;
                break;
            }
        }
        palette->endFace = group.faceCount;
        lists[g].push_back(std::move(palette));
        total += static_cast<int32_t>(lists[g].size());
    }
    // Must be settled before CollectPalettes, which fills its fixed array without a bound check.
    if (ok && total > SKIN_MAX_PALETTES) {
        LogMessage("WARNING: SkinInfo: mesh <%s> needs %d palettes, more than %d", mesh->m_Name.c_str(), total,
                   SKIN_MAX_PALETTES);
        ok = false;
    }
    if (ok) {
        // Both calls walk the old groups and their lists in the same order, which is what pairs
        // palette k with new group k. This one must go first, because RebuildMesh changes the
        // group count that the walk depends on.
        CollectPalettes(lists.data());
        RebuildMesh(lists.data());
        LogSplit(oldGroups, oldVertices);
    }
    return ok;
}

void SkinInfo::CollectPalettes(PaletteList* lists)
{
    // The first pass only sums sizes, so that one block can hold the bones of all palettes.
    int32_t count = 0;
    int32_t bones = 0;
    for (int32_t g = 0; g < m_pMesh->m_iGroupCount; ++g) {
        count += static_cast<int32_t>(lists[g].size());
        for (const std::unique_ptr<BonePalette>& palette : lists[g])
            bones += palette->boneCount;
    }
    m_pPaletteStorage = bones > 0 ? std::make_unique_for_overwrite<uint16_t[]>(bones) : nullptr;
    m_iPaletteCount = count;
    int32_t k = 0;
    uint16_t* storage = m_pPaletteStorage.get();
    for (int32_t g = 0; g < m_pMesh->m_iGroupCount; ++g) {
        for (const std::unique_ptr<BonePalette>& palette : lists[g]) {
            m_aPalettes[k].boneCount = palette->boneCount;
            // Palettes are packed without gaps: after one of 3 bones the next starts at entry 3.
            // The pointers stay valid only as long as this storage block is kept.
            m_aPalettes[k].bones = storage;
            for (int32_t b = 0; b < palette->boneCount; ++b)
                *storage++ = static_cast<uint16_t>(palette->bones[b]);
            ++k;
        }
    }
}

// Writes the faces out palette by palette and emits each vertex on its first use within a palette.
// Vertices that no group's face uses are dropped, and a vertex used by several palettes is
// duplicated.
void SkinInfo::RebuildMesh(PaletteList* lists)
{
    MeshGeometry* mesh = m_pMesh;
    const int32_t V = mesh->m_iVertexCount;
    const int32_t bpv = mesh->m_NumBonesPerVertex;
    // Emitted vertices as old vertex numbers and their packed words.
    std::vector<int32_t> emitted;
    // Runs parallel to emitted, with one packed word for each new vertex.
    std::vector<uint32_t> packed;
    emitted.reserve(static_cast<size_t>(V));
    std::vector<int32_t> newIndex(static_cast<size_t>(V));
    auto faces = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(3) * mesh->m_iFaceCount);
    std::vector<MeshGroup> groups;
    int32_t facesWritten = 0;
    for (int32_t g = 0; g < mesh->m_iGroupCount; ++g) {
        const MeshGroup& source = mesh->m_pGroups[g];
        for (const std::unique_ptr<BonePalette>& palette : lists[g]) {
            // Forgetting the earlier numbers for each palette is what forces the duplicates. A
            // shared vertex may find its bone in slot 0 of one palette and slot 3 of the next, and
            // a single packed word cannot say both.
            std::fill(newIndex.begin(), newIndex.end(), -1);
            const int32_t firstVertex = static_cast<int32_t>(emitted.size());
            for (int32_t f = palette->firstFace; f < palette->endFace; ++f) {
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t v = source.firstVertex + mesh->m_pFaces[3 * (source.firstFace + f) + c];
                    if (newIndex[v] < 0) {
                        // Numbers start at 0 in each new group, matching how faces index vertices
                        // throughout the mesh.
                        newIndex[v] = static_cast<int32_t>(emitted.size()) - firstVertex;
                        emitted.push_back(v);
                        packed.push_back(palette->PackIndices(mesh->m_pSkin[v], bpv));
                    }
                    faces[3 * facesWritten + c] = static_cast<uint16_t>(newIndex[v]);
                }
                ++facesWritten;
            }
            // Starting from a copy carries over the material, the centre and whatever else the
            // group holds; only the ranges and the buffer are replaced.
            MeshGroup group = source;
            group.firstVertex = firstVertex;
            group.vertexCount = static_cast<int32_t>(emitted.size()) - firstVertex;
            // The faces have already been counted by now, so the start is found by going back.
            // After palettes of 10 and 6 faces the counter is 16 and the second group starts at
            // 10.
            group.firstFace = facesWritten - (palette->endFace - palette->firstFace);
            group.faceCount = palette->endFace - palette->firstFace;
            group.buffer = nullptr;
            groups.push_back(group);
        }
    }
    // Faces no group covers keep their place past the groups' faces.
    for (int32_t i = 3 * facesWritten; i < 3 * mesh->m_iFaceCount; ++i)
        faces[i] = mesh->m_pFaces[i];
    // Possible only now, because the loops above read the old faces.
    mesh->m_pFaces = std::move(faces);

    const int32_t count = static_cast<int32_t>(emitted.size());
    // Rebuilds one vertex array in the emitted order, with perVertex elements for each vertex. An
    // array the mesh lacks is skipped, and with no emitted vertices the array ends up null.
    auto gather = [&](auto& array, int32_t perVertex) {
        using T = std::remove_reference_t<decltype(array[0])>;
        if (!array)
            return;
        std::unique_ptr<T[]> fresh;
        if (count > 0)
            fresh = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(count) * perVertex);
        for (int32_t k = 0; k < count; ++k)
            std::memcpy(static_cast<void*>(fresh.get() + static_cast<size_t>(k) * perVertex),
                        array.get() + static_cast<size_t>(emitted[k]) * perVertex, sizeof(T) * perVertex);
        array = std::move(fresh);
    };
    gather(mesh->m_pPositions, 1);
    gather(mesh->m_pNormals, 1);
    gather(mesh->m_pTangents, 4);
    for (std::unique_ptr<float[]>& channel : mesh->m_apChannels)
        gather(channel, 2);
    gather(mesh->m_pSkin, 1);
    // Has to follow the gathering of the skin records, which copies the old packed words along.
    // The bone numbers themselves remain skeleton bones.
    for (int32_t k = 0; k < count; ++k)
        mesh->m_pSkin[k].palette = packed[k];
    // Set once the arrays have their new size, so that count and arrays agree again.
    mesh->m_iVertexCount = count;

    if (static_cast<int32_t>(groups.size()) != mesh->m_iGroupCount)
        mesh->ResizeGroups(static_cast<int32_t>(groups.size()));
    // The new groups were collected in a separate list, so resizing the mesh's own array cannot
    // harm them.
    for (size_t g = 0; g < groups.size(); ++g)
        mesh->m_pGroups[g] = groups[g];
}

}  // namespace Vask
