/*
 * Turns a node's vertex and face arrays into one render buffer per material group, and builds what
 * else hangs on those arrays: bone palettes, shadow volume, material map and copies for collision.
 * CreateBuffers is the main path: it drops the old buffers, builds the palettes of a node with a
 * skeleton, picks a vertex format, fills vertices and indices, and leaves a pointer in each group
 * for DrawGroups to follow. Those pointers, the buffer array and the shared vertex range belong
 * together, so ReleaseBuffers takes them down as one. FinishLoad has to run once pose, tracks,
 * skeleton and flags are in place, because it derives the local matrix and two flags from them.
 */
#include "MeshSystem/Mesh.h"

#include "Animation/AnimationTrack.h"
#include "Animation/SkeletonContext.h"
#include "Base/Log.h"
#include "MeshSystem/ShadowVolume.h"
#include "MeshSystem/SkinInfo.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Index storage of NewRenderBufferEx: a static pool that may grow.
constexpr uint32_t BUFFER_STATIC_INDICES = 0x8;

// The noreturn mark matters to GetVertexFormat: its switch cases end in this call with no return
// or break after it.
[[noreturn]] void UnsupportedLayout()
{
    FatalError("Mesh::GetVertexFormat() -> Too many texture channels - NOT IMPLEMENTED");
}

// The client arrays of vertices from first on, by source slot.
void SetSources(const MeshGeometry& mesh, int32_t first, VertexSources& sources)
{
    // perVertex counts array elements, not bytes. With first = 10 the texture coordinates start at
    // element 20 and the tangents at element 40. A missing array gives null instead of an offset
    // from null.
    auto at = [first](const auto& array, int32_t perVertex) -> const void* {
        return array ? array.get() + static_cast<size_t>(first) * perVertex : nullptr;
    };
    sources.Set(SOURCE_POSITION, at(mesh.m_pPositions, 1));
    sources.Set(SOURCE_UV0, at(mesh.m_apChannels[0], 2));
    sources.Set(SOURCE_NORMAL, at(mesh.m_pNormals, 1));
    sources.Set(SOURCE_UV1, at(mesh.m_apChannels[1], 2));
    sources.Set(SOURCE_UV2, at(mesh.m_apChannels[2], 2));
    sources.Set(SOURCE_SKIN, at(mesh.m_pSkin, 1));
    sources.Set(SOURCE_TANGENT, at(mesh.m_pTangents, 4));
}

}  // namespace

Mesh::Mesh()
{
    m_Local.SetIdentity();
}

Mesh::~Mesh()
{
    Clear();
}

void Mesh::ReleaseTracks()
{
    m_pRotationTrack.Reset();
    m_pPositionTrack.Reset();
    m_pScaleTrack.Reset();
}

void Mesh::Clear()
{
    // What borrows the arrays goes before them.
    ReleaseBuffers();
    m_pShadowVolume.reset();
    m_bShadowBorrowsArrays = false;
    m_pSkinInfo.reset();
    m_pSkeletonCollision.reset();
    m_pMaterialMap.reset();
    ReleaseTracks();
    m_szLink.reset();
    // ReleaseBuffers walks the groups to clear their buffer pointers, so the geometry is freed
    // well after it.
    FreeGeometry();
    m_NumBonesPerVertex = 0;
    m_Name.Clear();
    m_pPlaneTree = nullptr;
    m_fBlendWeight = 0.0f;
    m_iPositionHint = m_iRotationHint = m_iScaleHint = -1;
    m_Position = Vec3{0.0f, 0.0f, 0.0f};
    m_Scale = Vec3{1.0f, 1.0f, 1.0f};
    m_Rotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    m_Local.SetIdentity();
    m_iBoneLink = -1;
    m_iParent = -1;
    m_pParent = nullptr;
    m_iIndex = 0;
    m_dwFlags = MESH_MODEL_SPACE;
}

void Mesh::ComposeLocal(const Vec3& position, const Vec3& scale, const Quaternion& rotation, Matrix& out)
{
    rotation.ToMatrix(out);
    const float s[3] = {scale.x, scale.y, scale.z};
    // Only the 3x3 part is scaled, before the translation is written. Scale (2, 1, 1) doubles
    // m[0], m[4] and m[8], so for row vectors the scale acts after the rotation, along the
    // parent's axes.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            out.m[4 * row + column] *= s[column];
    out.m[12] = position.x;
    out.m[13] = position.y;
    out.m[14] = position.z;
}

void Mesh::FinishLoad()
{
    // The animated flag is worked out afresh on each call, while the scaled flag is only added
    // here and stays if it was set before.
    m_dwFlags &= ~MESH_ANIMATED;
    // A node in model space or with a skeleton does not count as animated, even when it carries
    // tracks.
    if ((m_pRotationTrack || m_pPositionTrack || m_pScaleTrack) && !(m_dwFlags & MESH_MODEL_SPACE) && !m_pSkeleton)
        m_dwFlags |= MESH_ANIMATED;
    ComposeLocal(m_Position, m_Scale, m_Rotation, m_Local);
    // The margin of 0.0001 keeps rounding noise from marking a node as scaled: 1.00005 passes as
    // 1, 1.01 does not.
    for (float s : {m_Scale.x, m_Scale.y, m_Scale.z})
        if (s > 1.0001f || s < 0.9999f)
            m_dwFlags |= MESH_SCALED;
    // A scale track can move the scale away from a rest value of 1, so its presence alone is
    // enough.
    if (m_pScaleTrack)
        m_dwFlags |= MESH_SCALED;
}

void Mesh::SetBufferUsage(bool staticVertices, bool staticIndices)
{
    // All four bits are cleared first so that one of each pair remains. CreateBuffers falls back
    // to its own defaults when neither bit of a pair is set.
    m_dwFlags &= ~(MESH_STATIC_VERTICES | MESH_DYNAMIC_VERTICES | MESH_STATIC_INDICES | MESH_DYNAMIC_INDICES);
    m_dwFlags |= staticVertices ? MESH_STATIC_VERTICES : MESH_DYNAMIC_VERTICES;
    m_dwFlags |= staticIndices ? MESH_STATIC_INDICES : MESH_DYNAMIC_INDICES;
}

RenderSkinInfo* Mesh::GetSkinInfo() const
{
    return m_pSkinInfo.get();
}

// ---------------------------------------------------------------------------
// Vertex formats and buffers

int32_t Mesh::GetVertexFormat() const
{
    const bool normals = m_pNormals != nullptr;
    const bool skin = m_pSkin != nullptr;
    // The bump flag alone is not enough; without tangents the node gets the plain format.
    const bool bump = (m_dwFlags & MESH_BUMP) && m_pTangents;
    const int32_t B = m_NumBonesPerVertex;
    switch (m_iChannelCount) {
    case 0:
        return 10;
    case 1:
        if (!normals)
            return 2;
        if (!skin)
            return bump ? 17 : 1;
        // With skinning off in the shader server the vertices are handled as unskinned ones, so
        // the bone count and the bump flag no longer matter.
        if (ShaderServer::IsSkinningOff())
            return 1;
        if (bump) {
            if (B == 2)
                return 19;
            if (B == 3)
                return 21;
            // Skinned bump formats exist for two and three bones per vertex; other counts end
            // here.
            UnsupportedLayout();
        }
        if (B == 2)
            return 13;
        if (B == 3)
            return 12;
        if (B == 4)
            return 11;
        UnsupportedLayout();
    case 2:
        if (!normals)
            return 5;
        if (!skin)
            return bump ? 18 : 3;
        // Two texture channels cannot be combined with skin records.
        UnsupportedLayout();
    default:
        UnsupportedLayout();
    }
}

bool Mesh::CreateBuffers()
{
    // A node without groups has nothing to draw, which counts as success even without a render
    // server.
    if (m_iGroupCount <= 0)
        return true;
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    ReleaseBuffers();
    // The palettes come before the format, the vertex count and the group ranges are read, because
    // the split rewrites the arrays.
    if (m_pSkeleton && !m_pSkinInfo)
        CreateSkinInfo();
    // True for a node without a skeleton as well; false only when a skeleton is present and no
    // palettes could be made.
    const bool hardwareReady = m_pSkinInfo || !m_pSkeleton;
    // A skinned node left without bone palettes is skinned on the processor
    // into buffers of format 1.
    const int32_t format = hardwareReady ? GetVertexFormat() : 1;
    // The static bit wins if both are set. With neither, vertices are static except on a node
    // skinned by the processor, whose vertices have to be rewritten.
    const bool staticVertices =
        (m_dwFlags & MESH_STATIC_VERTICES) || (hardwareReady && !(m_dwFlags & MESH_DYNAMIC_VERTICES));
    const bool staticIndices = !(m_dwFlags & MESH_DYNAMIC_INDICES) || (m_dwFlags & MESH_STATIC_INDICES);

    if (staticVertices) {
        VertexFormat* vertexFormat = server->FindVertexFormat(format);
        if (!vertexFormat) {
            LogMessage("WARNING: Failed to find vertex format <%d> for mesh <%s>", format, m_Name.c_str());
            return false;
        }
        // One range holds the vertices of the whole node, and each group's buffer addresses its
        // part from firstVertex. It is held by a raw pointer and handed back by
        // ReturnSharedVertices.
        m_pSharedVertices =
            server->AllocVertices(VertexRequest{POOL_STATIC, vertexFormat->GetStride(), m_iVertexCount});
        if (!m_pSharedVertices) {
            LogMessage("WARNING: Failed to create vertex buffer for mesh <%s>", m_Name.c_str());
            return false;
        }
        VertexSources sources;
        SetSources(*this, 0, sources);
        FillVertexRange(sources, m_pSharedVertices, format, m_iVertexCount);
    }

    // Empty groups get a slot too, so buffer g belongs to group g. The array is not resized
    // afterwards, which keeps the pointers stored in the groups valid.
    m_pBuffers = std::make_unique<RenderableBuffer[]>(m_iGroupCount);
    const uint32_t indexFlags = staticIndices ? BUFFER_STATIC_INDICES : 0;
    for (int32_t g = 0; g < m_iGroupCount; ++g) {
        MeshGroup& group = m_pGroups[g];
        // An empty group draws nothing and keeps no buffer.
        if (group.vertexCount <= 0 || group.faceCount <= 0)
            continue;
        RenderableBuffer& buffer = m_pBuffers[g];
        const int32_t indices = 3 * group.faceCount;
        if (m_pSharedVertices) {
            if (!NewRenderBufferEx(indexFlags, format, m_pSharedVertices, group.firstVertex, group.vertexCount, indices,
                                   &buffer, 1)) {
                LogMessage("WARNING: Failed to create render buffer %d, mesh <%s>", g, m_Name.c_str());
                return false;
            }
        } else if (!NewRenderBufferEx(indexFlags, format, group.vertexCount, indices, &buffer, 1)) {
            return false;
        }
        // Faces take three indices each, so a group with firstFace 20 starts at index 60.
        buffer.SetIndexArray(m_pFaces.get() + 3 * static_cast<size_t>(group.firstFace));
        VertexSources sources;
        SetSources(*this, group.firstVertex, sources);
        for (int slot = SOURCE_POSITION; slot < SOURCE_SLOTS; ++slot)
            buffer.SetVertexArray(slot, sources.Get(slot));
        buffer.m_primitiveType = D3DPT_TRIANGLELIST;
        buffer.m_iPrimitiveCount = group.faceCount;
        buffer.Upload();
        // Set last, after the upload, so a group whose buffer failed stays null and DrawGroups
        // passes it by.
        group.buffer = &buffer;
    }
    return true;
}

void Mesh::ReturnSharedVertices()
{
    if (m_pSharedVertices)
        m_pSharedVertices->Release();
    m_pSharedVertices = nullptr;
}

void Mesh::ReleaseBuffers()
{
    // The groups point into m_pBuffers, so their pointers are cleared before the array goes. The
    // shared range goes last because the buffers draw from it.
    for (int32_t g = 0; g < m_iGroupCount; ++g)
        m_pGroups[g].buffer = nullptr;
    m_pBuffers.reset();
    ReturnSharedVertices();
}

void Mesh::DrawGroups()
{
    for (int32_t g = 0; g < m_iGroupCount; ++g)
        if (m_pGroups[g].buffer)
            m_pGroups[g].buffer->Draw();
}

// ---------------------------------------------------------------------------
// Skinning data, shadow volume, material map

void Mesh::CreateSkinInfo()
{
    if (!m_pSkeleton || ShaderServer::IsSkinningOff())
        return;
    m_pSkinInfo = std::make_unique<SkinInfo>();
    const int32_t joints = ShaderServer::GetMaxBones();
    // The second builder runs only if the first one fails.
    if (!m_pSkinInfo->BuildWithD3DX(this, joints) && !m_pSkinInfo->BuildPalettes(this, joints)) {
        LogMessage("WARNING: Failed to create SkinInfo for <%s>", m_Name.c_str());
        // A null skin info is what tells CreateBuffers to use format 1 for this node.
        m_pSkinInfo.reset();
        return;
    }
    // The split rewrote the arrays a shadow volume built earlier points at.
    if (m_bShadowBorrowsArrays)
        CreateShadowVolume();
}

void Mesh::CreateShadowVolume()
{
    m_pShadowVolume = std::make_unique<ShadowVolume>();
    m_pShadowVolume->BuildFromMesh(*this);
    // Remembered so that CreateSkinInfo rebuilds the volume after the arrays have changed.
    m_bShadowBorrowsArrays = true;
}

void Mesh::BuildMaterialMap()
{
    // Dropping the old map first leaves null, not a stale map, when there are no faces or groups.
    m_pMaterialMap.reset();
    if (m_iFaceCount <= 0 || m_iGroupCount <= 0)
        return;
    m_pMaterialMap = std::make_unique_for_overwrite<uint8_t[]>(m_iFaceCount);
    std::memset(m_pMaterialMap.get(), MESH_NO_MATERIAL, static_cast<size_t>(m_iFaceCount));
    for (int32_t g = 0; g < m_iGroupCount; ++g) {
        const MeshGroup& group = m_pGroups[g];
        // Ranges are clipped to the face array. Where two groups overlap, the later one decides
        // the byte.
        for (int32_t f = group.firstFace; f < group.firstFace + group.faceCount && f < m_iFaceCount; ++f)
            if (f >= 0)
                m_pMaterialMap[f] = static_cast<uint8_t>(group.material & 0xFF);
    }
}

std::unique_ptr<uint16_t[]> Mesh::CopyAbsoluteFaces(int32_t& triangles) const
{
    triangles = 0;
    if (!m_pFaces)
        return nullptr;
    // The faces are counted first to size the copy, so the fill loop below needs no bounds check.
    for (int32_t g = 0; g < m_iGroupCount; ++g)
        triangles += m_pGroups[g].faceCount;
    if (triangles <= 0)
        return nullptr;
    auto faces = std::make_unique_for_overwrite<uint16_t[]>(3 * static_cast<size_t>(triangles));
    uint16_t* out = faces.get();
    int32_t offset = 0;
    for (int32_t g = 0; g < m_iGroupCount; ++g) {
        const MeshGroup& group = m_pGroups[g];
        const uint16_t* in = m_pFaces.get() + 3 * static_cast<size_t>(group.firstFace);
        for (int32_t i = 0; i < 3 * group.faceCount; ++i) {
            // Face indices count from the start of their group. With groups of 100 and 50
            // vertices, index 3 of the second becomes 103. The running sum equals firstVertex only
            // while the groups' vertices follow each other in group order from vertex 0.
            const int32_t index = offset + in[i];
            if (index > 0xFFFF) {
                // One index out of range discards the whole copy, and the count is zeroed to match
                // the null result.
                triangles = 0;
                return nullptr;
            }
            *out++ = static_cast<uint16_t>(index);
        }
        offset += group.vertexCount;
    }
    return faces;
}

std::unique_ptr<float[]> Mesh::CopyPositions() const
{
    if (!m_pPositions || m_iVertexCount <= 0)
        return nullptr;
    auto copy = std::make_unique_for_overwrite<float[]>(3 * static_cast<size_t>(m_iVertexCount));
    // The block copy relies on Vec3 being exactly three floats in a row.
    std::memcpy(copy.get(), m_pPositions.get(), sizeof(Vec3) * static_cast<size_t>(m_iVertexCount));
    return copy;
}

// ---------------------------------------------------------------------------

namespace {

template <int N>
int32_t CompareComponents(const float* a, const float* b, float tolerance)
{
    // Equality within a tolerance does not carry over: with 0.001, the values 0 and 0.0009 match,
    // 0.0009 and 0.0018 match, but 0 and 0.0018 do not. The result is therefore unfit as a sort
    // order.
    for (int i = 0; i < N; ++i)
        if (std::fabs(b[i] - a[i]) > tolerance)
            return b[i] > a[i] ? 1 : -1;
    return 0;
}

}  // namespace

int32_t CompareVec3(const float* a, const float* b, float tolerance)
{
    return CompareComponents<3>(a, b, tolerance);
}

int32_t CompareVec4(const float* a, const float* b, float tolerance)
{
    return CompareComponents<4>(a, b, tolerance);
}

}  // namespace Vask
