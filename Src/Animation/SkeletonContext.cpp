/*
 * Turns bone positions and rotations into bone matrices, then uses those matrices to skin
 * vertices, draw collision meshes and answer ray and box queries. Control starts with SetSkeleton,
 * goes on to one of the posing calls, and only then to skinning or queries, which read whatever
 * the last posing call left in m_pBoneMatrices. The working transforms, m_Current, live in the
 * Skeleton's own bones, so two contexts bound to one skeleton overwrite each other's; only the
 * bone matrices belong to a context. The collision half reads a context's matrices and places each
 * part anew for every query.
 */
#include "Animation/SkeletonContext.h"

#include "Animation/Skeleton.h"
#include "Collision/OBBCollider.h"
#include "Collision/RayCollider.h"
#include "Base/Log.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"

#include <cstring>

namespace Vask {

namespace {

// Row vector with translation times m.
inline Vec3 TransformPoint(const Vec3& p, const Matrix& m)
{
    // m[12] to m[14] hold the translation, since points are row vectors. Products therefore read
    // left to right: the transform applied first stands on the left.
    return Vec3{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// Row vector times the 3x3 part of m.
inline Vec3 TransformNormal(const Vec3& n, const Matrix& m)
{
    // The translation is left out because a normal is a direction: moving a bone must not change
    // it.
    return Vec3{n.x * m.m[0] + n.y * m.m[4] + n.z * m.m[8], n.x * m.m[1] + n.y * m.m[5] + n.z * m.m[9],
                n.x * m.m[2] + n.y * m.m[6] + n.z * m.m[10]};
}

// The local transform of a bone's pose.
inline void LocalTransform(const Bone& bone, Matrix& out)
{
    out = BoneLocalTransform(bone.m_Position, bone.m_Rotation);
}

// The skinned vertex layout of vertex format 1.
struct SkinnedVertex {
    Vec3 position;
    Vec3 normal;
    float u, v;
};
// Eight floats of 4 bytes make 32. SkinGroup lays this struct straight over the locked vertex
// memory, so any padding would shift every vertex after the first.
static_assert(sizeof(SkinnedVertex) == 32);

}  // namespace

// --- SkeletonContext -----------------------------------------------------------

void SkeletonContext::SetSkeleton(Skeleton* skeleton)
{
    // The old binding goes first, so InitContext starts from a context whose m_pSkeleton is null.
    Free();
    VASK_ASSERT(skeleton != nullptr);
    skeleton->InitContext(*this);
}

void SkeletonContext::Free()
{
    m_pSkeleton = nullptr;
}

// The weights sit in the skeleton's bones, not in the context, so this clears them for every
// context bound to the same skeleton.
void SkeletonContext::ResetBlendWeights()
{
    if (!m_pSkeleton)
        return;
    Bone* bones = m_pSkeleton->GetBones();
    for (int32_t i = 0; i < m_pSkeleton->GetBoneCount(); ++i)
        bones[i].m_fBlendWeight = 0.0f;
}

// Both update methods share this loop; the template flag settles at compile time whether the
// animated test is made. It needs a skeleton and its matrices and does nothing without them.
template <bool AnimatedOnly>
void SkeletonContext::Pose()
{
    if (!m_pSkeleton || !m_pBoneMatrices)
        return;
    Bone* bones = m_pSkeleton->GetBones();
    const int32_t count = m_pSkeleton->GetBoneCount();
    for (int32_t i = 0; i < count; ++i) {
        Bone& bone = bones[i];
        // A skipped bone keeps its m_Current and its bone matrix from an earlier pose, and
        // animated children still compose with that kept m_Current.
        if (AnimatedOnly && bone.m_iAnimated == 0)
            continue;
        LocalTransform(bone, bone.m_Current);
        // Local times parent gives the bone's transform in model space. The parent's m_Current
        // must already be this pose's, so parents have to stand before their children in the bone
        // array; a later parent would lend its previous pose.
        if (bone.m_pParent)
            bone.m_Current.MultiplyAffineBy(bone.m_pParent->m_Current);
        // The inverse bind takes a bind-pose vertex into the bone's space and m_Current carries it
        // out to the posed place, so one matrix does both for skinning.
        Matrix::MultiplyAffine(m_pBoneMatrices[i], bone.m_InverseBind, bone.m_Current);
    }
}

void SkeletonContext::UpdatePose()
{
    Pose<false>();
}

void SkeletonContext::UpdateAnimatedPose()
{
    Pose<true>();
}

// Each track writes straight into the bone's position or rotation; a bone with only one track
// keeps the other value as it was. With null hints every search starts from -1, which FindSegment
// treats as no hint.
void SkeletonContext::EvaluateKeysWithHints(float time, uint16_t* hints)
{
    if (!m_pSkeleton || !m_pBoneMatrices)
        return;
    Bone* bones = m_pSkeleton->GetBones();
    const int32_t count = m_pSkeleton->GetBoneCount();
    // Counts tracks, not bones. If bone 0 has both tracks, bone 1 none and bone 2 only a rotation,
    // they use hints 0 and 1, nothing, and hint 2. The caller's array must have room for every
    // existing track, and its order holds only while the set of tracks stays the same.
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        Bone& bone = bones[i];
        const bool hasTrack = bone.m_pPositionTrack || bone.m_pRotationTrack;
        if (bone.m_pPositionTrack) {
            const int32_t hint = hints ? hints[next] : -1;
            const int32_t result = bone.m_pPositionTrack->EvaluatePoint3(time, bone.m_Position, hint);
            if (hints)
                hints[next++] = static_cast<uint16_t>(result);
        }
        if (bone.m_pRotationTrack) {
            const int32_t hint = hints ? hints[next] : -1;
            const int32_t result = bone.m_pRotationTrack->EvaluateQuat(time, bone.m_Rotation, hint);
            if (hints)
                hints[next++] = static_cast<uint16_t>(result);
        }
        if (hasTrack) {
            LocalTransform(bone, bone.m_Current);
            if (bone.m_pParent)
                bone.m_Current.MultiplyAffineBy(bone.m_pParent->m_Current);
            bone.m_InverseBind.Multiply(m_pBoneMatrices[i], bone.m_Current);
        } else if (bone.m_pParent) {
            bone.m_InverseBind.Multiply(m_pBoneMatrices[i], bone.m_pParent->m_Current);
        } else {
            m_pBoneMatrices[i] = bone.m_InverseBind;
        }
    }
}

void SkeletonContext::EvaluateKeys(float time)
{
    EvaluateKeysWithHints(time, nullptr);
}

// Blends the point as moved by each bone, weighted by w. With weights 0.75 and 0.25 the result is
// three quarters of the first bone's point plus a quarter of the second's. Weights are not
// rescaled, so they should sum to 1, and a skipped bone's share is simply absent. Without a
// skeleton boneCount is 0 and the result is the origin. bonesPerVertex must not exceed the
// record's entries; SkinPositions limits it to 4.
Vec3 SkeletonContext::SkinPoint(const Vec3& position, const SkinRecord& skin, int32_t bonesPerVertex) const
{
    const int32_t boneCount = m_pSkeleton ? m_pSkeleton->GetBoneCount() : 0;
    Vec3 sum{0.0f, 0.0f, 0.0f};
    for (int32_t j = 0; j < bonesPerVertex; ++j) {
        // Written as !(w > 0) below so that a NaN weight is skipped along with zero and negative
        // ones.
        const float w = skin.weights[j];
        // An index beyond the skeleton (a damaged file) has no matrix.
        if (!(w > 0.0f) || skin.bones[j] >= boneCount)
            continue;
        sum += TransformPoint(position, m_pBoneMatrices[skin.bones[j]]).MulScalar(w);
    }
    return sum;
}

// Writes the group's vertices from the start of the buffer: out[k] comes from mesh vertex
// firstVertex + k. A wrong format is fatal, while a missing mesh, skin or matrix array, or a group
// out of range, leaves the buffer untouched.
void SkeletonContext::SkinGroup(RenderableBuffer* buffer, int32_t group)
{
    VASK_ASSERT(buffer && buffer->m_iFormatId == 1);
    const MeshGeometry* mesh = m_pMesh;
    if (!mesh || !m_pBoneMatrices || !mesh->m_pSkin || group < 0 || group >= mesh->m_iGroupCount)
        return;
    const MeshGroup& g = mesh->m_pGroups[group];
    int32_t count = buffer->m_iVertexCount;
    // The smaller of the two counts wins. A group of 50 vertices starting at 100 with a buffer of
    // 40 skins mesh vertices 100 to 139.
    if (count > g.vertexCount)
        count = g.vertexCount;
    // Checked before the lock, so that a group reaching past the mesh's arrays returns with
    // nothing to unlock.
    if (g.firstVertex < 0 || count <= 0 || g.firstVertex + count > mesh->m_iVertexCount)
        return;
    auto* out = static_cast<SkinnedVertex*>(buffer->LockVertices(buffer->m_iVertexCount));
    if (!out)
        return;
    const int32_t bonesPerVertex = mesh->m_NumBonesPerVertex > 4 ? 4 : mesh->m_NumBonesPerVertex;
    const int32_t boneCount = m_pSkeleton->GetBoneCount();
    // Channel 0 holds two floats per mesh vertex, so vertex 3 reads uv[6] and uv[7]. Without the
    // channel both coordinates are 0.
    const float* uv = mesh->m_apChannels[0].get();
    for (int32_t k = 0; k < count; ++k) {
        const int32_t v = g.firstVertex + k;
        const SkinRecord& skin = mesh->m_pSkin[v];
        const Vec3& p = mesh->m_pPositions[v];
        const Vec3 n = mesh->m_pNormals ? mesh->m_pNormals[v] : Vec3{0.0f, 0.0f, 0.0f};
        Vec3 position{0.0f, 0.0f, 0.0f};
        Vec3 normal{0.0f, 0.0f, 0.0f};
        for (int32_t j = 0; j < bonesPerVertex; ++j) {
            const float w = skin.weights[j];
            if (!(w > 0.0f) || skin.bones[j] >= boneCount)
                continue;
            const Matrix& m = m_pBoneMatrices[skin.bones[j]];
            position += TransformPoint(p, m).MulScalar(w);
            normal += TransformNormal(n, m).MulScalar(w);
        }
        SkinnedVertex& vertex = out[k];
        vertex.position = position;
        vertex.normal = normal.MulScalar(5.5f);
        vertex.u = uv ? uv[2 * v] : 0.0f;
        vertex.v = uv ? uv[2 * v + 1] : 0.0f;
    }
    buffer->UnlockVertices();
}

// out needs room for m_iVertexCount points, in mesh vertex order. If something needed is missing,
// out is left as it was.
void SkeletonContext::SkinPositions(Vec3* out) const
{
    const MeshGeometry* mesh = m_pMesh;
    if (!mesh || !out || !m_pBoneMatrices || !mesh->m_pSkin)
        return;
    const int32_t bonesPerVertex = mesh->m_NumBonesPerVertex > 4 ? 4 : mesh->m_NumBonesPerVertex;
    for (int32_t v = 0; v < mesh->m_iVertexCount; ++v)
        out[v] = SkinPoint(mesh->m_pPositions[v], mesh->m_pSkin[v], bonesPerVertex);
}

// --- SkeletonCollision ---------------------------------------------------------

void SkeletonCollision::AllocateParts(int32_t count)
{
    // The old parts are released first, so a count of zero or less leaves the object empty.
    Release();
    if (count > 0) {
        m_pParts = std::make_unique<SkeletonCollisionPart[]>(count);
        m_iPartCount = count;
    }
}

// Each mesh is released while its part still exists. The count drops to 0 with the array, so a
// second call, such as the destructor's, finds nothing to do.
void SkeletonCollision::Release()
{
    for (int32_t i = 0; i < m_iPartCount; ++i)
        m_pParts[i].m_Mesh.Release();
    m_pParts.reset();
    m_iPartCount = 0;
}

// The bone matrix moves the part from bind pose to the posed model, then world puts it in the
// scene. With no pose or a bone index out of range the part stays at its bind-pose place under
// world. The part index itself is not checked.
void SkeletonCollision::GetPartTransform(const SkeletonContext& context, const Matrix& world, int32_t part,
                                         Matrix& out) const
{
    const int32_t bone = m_pParts[part].m_iBone;
    const Skeleton* skeleton = context.m_pSkeleton;
    if (!context.m_pBoneMatrices || !skeleton || bone < 0 || bone >= skeleton->GetBoneCount()) {
        out = world;
        return;
    }
    Matrix::MultiplyAffine(out, context.m_pBoneMatrices[bone], world);
}

// Must run before a part's mesh is tested or HitPoint is called, because the pose or the world
// matrix may have changed since the last query. m_pContext and m_pWorld must both be set,
// otherwise queries count the part as missed.
bool SkeletonCollision::Place(int32_t i)
{
    if (!m_pContext || !m_pWorld)
        return false;
    SkeletonCollisionPart& part = m_pParts[i];
    GetPartTransform(*m_pContext, *m_pWorld, i, part.m_Transform);
    // The mesh points into its own part, which stays put until AllocateParts or Release replaces
    // the array. An inverse kept from an earlier placement would not match the new transform, so
    // it is cleared.
    part.m_Mesh.m_World = &part.m_Transform;
    part.m_Mesh.m_InverseWorld = nullptr;
    return true;
}

// Blends the triangle's corners: u weighs the second, v the third, and the rest goes to the first.
// With u 0.25 and v 0.5 the first gets 0.25. Face 2 uses indices 6 to 8. The point is found in
// bind-pose space and then moved by m_Transform, so Place must have run for this part.
Vec3 SkeletonCollision::HitPoint(const SkeletonCollisionPart& part, int32_t face, float u, float v) const
{
    const CollisionMesh& mesh = part.m_Mesh;
    const uint16_t* tri = mesh.m_Indices + 3 * face;
    const float* a = mesh.m_Verts + 3 * tri[0];
    const float* b = mesh.m_Verts + 3 * tri[1];
    const float* c = mesh.m_Verts + 3 * tri[2];
    const float w = 1.0f - u - v;
    const Vec3 local{w * a[0] + u * b[0] + v * c[0], w * a[1] + u * b[1] + v * c[1], w * a[2] + u * b[2] + v * c[2]};
    return TransformPoint(local, part.m_Transform);
}

bool SkeletonCollision::RayTest(const Vec3& origin, const Vec3& direction, float maxDist, SkeletonHit* hit,
                                uint32_t flags)
{
    // Stands in for a null hit, so the code below can fill the record without testing the pointer.
    SkeletonHit local{};
    if (!hit)
        hit = &local;
    RayHit rayHit{};
    // Tested before SKELETON_RAY_NEAREST, so this flag wins if both are set. The hit record is
    // left untouched, which saves working out the point.
    if (flags & SKELETON_RAY_ANY) {
        for (int32_t i = 0; i < m_iPartCount; ++i)
            if (Place(i) && RayCastMesh(origin, direction, maxDist, &m_pParts[i].m_Mesh, &rayHit, 1) > 0)
                return true;
        return false;
    }
    if (flags & SKELETON_RAY_NEAREST) {
        // An id of -1 means no hit so far; on a miss the caller's record keeps it.
        hit->id = -1;
        float best = 0.0f;
        for (int32_t i = 0; i < m_iPartCount; ++i) {
            // Bound before Place runs, but as a reference, so HitPoint sees the transform Place
            // has just written.
            const SkeletonCollisionPart& part = m_pParts[i];
            if (!Place(i) || !RayTestMesh(origin, direction, maxDist, &part.m_Mesh, &rayHit))
                continue;
            const Vec3 point = HitPoint(part, rayHit.m_FaceId, rayHit.m_U, rayHit.m_V);
            // Squared distances order the hits just as true distances would, without a square
            // root. Both points are in world space, so parts on different bones compare fairly.
            const float distance = DistanceSq(point, origin);
            if (hit->id == -1 || distance < best) {
                best = distance;
                hit->point = point;
                hit->id = part.m_iId;
            }
        }
        return hit->id != -1;
    }
    // With neither flag the first part hit in array order is reported, which need not be the
    // nearest. On a miss the record is not written.
    for (int32_t i = 0; i < m_iPartCount; ++i) {
        const SkeletonCollisionPart& part = m_pParts[i];
        if (Place(i) && RayCastMesh(origin, direction, maxDist, &part.m_Mesh, &rayHit, 1) > 0) {
            hit->point = HitPoint(part, rayHit.m_FaceId, rayHit.m_U, rayHit.m_V);
            hit->id = part.m_iId;
            return true;
        }
    }
    return false;
}

bool SkeletonCollision::BoxTest(const Vec3* halfExtents, const Matrix* boxWorld, int32_t* id)
{
    for (int32_t i = 0; i < m_iPartCount; ++i) {
        // Room for one face is enough, since only whether the box touches the part matters. On a
        // miss *id is left alone.
        int32_t touched[1];
        if (Place(i) && CollideOBBMesh(halfExtents, boxWorld, &m_pParts[i].m_Mesh, touched, 1) != 0) {
            if (id)
                *id = m_pParts[i].m_iId;
            return true;
        }
    }
    return false;
}

int32_t SkeletonCollision::FindBoneById(int32_t id) const
{
    for (int32_t i = 0; i < m_iPartCount; ++i)
        if (m_pParts[i].m_iId == id)
            return m_pParts[i].m_iBone;
    return -1;
}

void SkeletonCollision::Draw(const SkeletonContext& context, const Matrix& world, uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    // The vertices below are transformed to world space here on the processor, so no world matrix
    // is given to the server.
    server->SetTransform(D3DTS_WORLD, nullptr);
    for (int32_t i = 0; i < m_iPartCount; ++i) {
        const CollisionMesh& mesh = m_pParts[i].m_Mesh;
        if (mesh.m_NbTris <= 0 || !mesh.m_Indices || !mesh.m_Verts)
            continue;
        // A local matrix, so that drawing leaves the m_Transform set by queries unchanged.
        Matrix transform;
        GetPartTransform(context, world, i, transform);
        // Indices are expanded into a plain list: 12 triangles send 36 vertices, shared corners
        // repeated.
        server->BeginPrimitive(D3DPT_TRIANGLELIST, 3 * mesh.m_NbTris);
        for (int32_t k = 0; k < 3 * mesh.m_NbTris; ++k) {
            const float* v = mesh.m_Verts + 3 * mesh.m_Indices[k];
            const Vec3 p = TransformPoint(Vec3{v[0], v[1], v[2]}, transform);
            server->AddVertex(p.x, p.y, p.z, colour, 0.0f, 0.0f);
        }
        server->EndPrimitive(-1);
    }
}

}  // namespace Vask
