// Decals on skinned models: the faces of the skinned mesh that touch the
// decal's box become a decal of their own, drawn with the model's bones.
// The texture is projected from a view along the decal's direction with a
// random roll; each vertex keeps its first two bones (as entries of the
// decal's bone palette) and their weights.
#include "TerrainWorld/DecalPass.h"

#include "Animation/SkeletonContext.h"
#include "MeshSystem/ModelInstance.h"

#include "Animation/MeshGeometry.h"
#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "Collision/Collider.h"
#include "Core/Clock.h"
#include "Core/Random.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Puts a decal on a skinned model by copying the mesh faces it touches in the current pose.
// ProjectSkinnedDecal checks the model, gathers the faces, makes room in the vertex budget and
// then hands over to AddSkinnedDecal, which extends a matching decal or starts a new one. The
// gather leaves its results in the pass's scratch arrays (posed positions, vertex renumbering,
// face indices), so nothing may gather again before AddSkinnedDecal has read them. A result of -1
// means no decal was added.
constexpr float DECAL_VIEW_HALF_ANGLE = 0.34906584f;

// The palette entry of a skeleton bone, added when new; -1 when the palette
// is full.
int32_t PaletteEntry(SkinnedDecal& decal, uint32_t bone)
{
    for (int32_t i = 0; i < decal.boneCount; ++i)
        if (decal.bones[i] == bone)
            return i;
    if (decal.boneCount >= SKINNED_DECAL_MAX_BONES)
        return -1;
    // The bone number fits a byte because ProjectSkinnedDecal turns away skeletons of more than
    // 255 bones.
    decal.bones[decal.boneCount] = static_cast<uint8_t>(bone);
    return decal.boneCount++;
}

}  // namespace

// Skins the whole mesh, then tests each triangle against the box. Returns the number of faces
// kept, with the number of distinct vertices they use in vertexCount; both are 0 when nothing is
// touched.
int32_t DecalPass::GatherSkinnedDecalFaces(const SkeletonContext& context, const Matrix& inverse,
                                              const BoundingBox& box, int32_t* vertexCount)
{
    const MeshGeometry* mesh = context.m_pMesh;
    *vertexCount = 0;
    const int32_t vertices = mesh->m_iVertexCount;
    if (m_aSkinScratch.size() < static_cast<size_t>(vertices + 16))
        m_aSkinScratch.resize(static_cast<size_t>(vertices + 16));
    if (m_awSkinRemap.size() < static_cast<size_t>(vertices))
        m_awSkinRemap.resize(static_cast<size_t>(vertices));
    const size_t indices = static_cast<size_t>(3 * mesh->m_iFaceCount + 2 * vertices + 16);
    if (m_awSkinFaces.size() < indices)
        m_awSkinFaces.resize(indices);
    context.SkinPositions(m_aSkinScratch.data());

    BoundingBox local;
    // The skinned positions are in the mesh node's space, so the box is brought there once instead
    // of taking every vertex to the world.
    TransformBox(box, inverse, local);
    const Vec3 centre = (local.min + local.max) * 0.5f;
    const Vec3 half = (local.max - local.min) * 0.5f;
    // 0xFFFF marks a mesh vertex that no kept face uses; AddSkinnedDecal skips those by the same
    // mark.
    std::fill(m_awSkinRemap.begin(), m_awSkinRemap.begin() + vertices, static_cast<uint16_t>(0xFFFF));

    int32_t faces = 0;
    int32_t used = 0;
    for (int32_t g = 0; g < mesh->m_iGroupCount; ++g) {
        const MeshGroup& group = mesh->m_pGroups[g];
        for (int32_t f = 0; f < group.faceCount; ++f) {
            const uint16_t* t = mesh->m_pFaces.get() + 3 * (group.firstFace + f);
            int32_t v[3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                // Face indices count from the group's first vertex: index 5 in a group starting at
                // 100 is mesh vertex 105.
                v[k] = group.firstVertex + t[k];
                inside = inside && v[k] >= 0 && v[k] < vertices;
            }
            // The range check comes first, since a bad index would read outside the scratch
            // positions.
            if (!inside || !TriangleBoxOverlap(m_aSkinScratch[v[0]], m_aSkinScratch[v[1]], m_aSkinScratch[v[2]],
                                               centre, half))
                continue;
            for (int k = 0; k < 3; ++k) {
                // Vertices are numbered in order of first use, so shared ones are stored once:
                // faces (7,9,12) and (9,7,20) become (0,1,2) and (1,0,3), with four vertices used.
                uint16_t& number = m_awSkinRemap[v[k]];
                if (number == 0xFFFF)
                    number = static_cast<uint16_t>(used++);
                m_awSkinFaces[3 * faces + k] = number;
            }
            ++faces;
        }
    }
    *vertexCount = used;
    return faces;
}

int32_t DecalPass::ProjectSkinnedDecal(const DecalDesc& desc, Node* node, const BoundingBox& box)
{
    ModelInstance& instance = static_cast<ModelNode*>(node)->m_Model;
    if (m_bDecalShadersMissing || r_maxdecalskinnedfaces.GetInt() == 0)
        return -1;
    const SkeletonContext& context = instance.GetContext(0);
    const MeshGeometry* mesh = context.m_pMesh;
    if (!mesh || !mesh->m_pSkin || !context.m_pBoneMatrices || !context.m_pSkeleton ||
        context.m_pSkeleton->GetBoneCount() > 255)
        return -1;
    const int32_t meshNode = context.m_iMeshIndex;
    if (meshNode < 0 || meshNode >= instance.GetNodeCount() || !instance.GetWorldMatrices())
        return -1;
    const Matrix& world = instance.GetWorldMatrices()[meshNode];
    Matrix inverse;
    if (instance.GetInverseMatrices())
        inverse = instance.GetInverseMatrices()[meshNode];
    else
        world.GetInverseRigid(inverse);

    int32_t newVertices = 0;
    const int32_t newFaces = GatherSkinnedDecalFaces(context, inverse, box, &newVertices);
    if (newFaces == 0 || newVertices == 0)
        return -1;
    if (!EnsureDecalShaders())
        return -1;
    // Old decals are reclaimed only when the new vertices would pass the world's limit, and the
    // total is tested again because reclaiming may not free enough.
    if (m_nSkinnedDecalVertices + newVertices > SKINNED_DECAL_MAX_WORLD_VERTICES) {
        ReclaimSkinnedDecals(newVertices, true);
        if (m_nSkinnedDecalVertices + newVertices > SKINNED_DECAL_MAX_WORLD_VERTICES)
            return -1;
    }
    return AddSkinnedDecal(desc, node, instance, context, world, inverse, newFaces, newVertices);
}

int32_t DecalPass::AddSkinnedDecal(const DecalDesc& desc, Node* node, ModelInstance& instance,
                                      const SkeletonContext& context,
                                      const Matrix& world, const Matrix& inverse, int32_t newFaces,
                                      int32_t newVertices)
{
    const MeshGeometry* mesh = context.m_pMesh;
    const int32_t meshNode = context.m_iMeshIndex;
    // The matrix's address, not its value, identifies the mesh node, so a decal is found again
    // after the model has moved.
    const Matrix* transform = &instance.GetWorldMatrices()[meshNode];

    SkinnedDecal* decal = nullptr;
    for (DecalManager* m = instance.GetDecalManagers().GetFirst(); m; m = m->Next)
        if (m->ownerKind == SKINNED_DECAL_TAG && m->texture == desc.texture && m->Transform == transform) {
            // The manager is a member of SkinnedDecal, so stepping back by its offset gives the
            // record. The ownerKind test must come first, as the step is valid only for managers
            // held in a SkinnedDecal.
            decal = reinterpret_cast<SkinnedDecal*>(reinterpret_cast<char*>(m) - offsetof(SkinnedDecal, manager));
            break;
        }
    const bool fresh = decal == nullptr;
    if (decal) {
        // The comparison below is "at least", so the extra 1 lets a decal reach exactly
        // SKINNED_DECAL_MAX_FACES when the setting is higher; a lower setting of 100 stops it at
        // 99.
        const int32_t maxFaces = std::min(r_maxdecalskinnedfaces.GetInt(), SKINNED_DECAL_MAX_FACES + 1);
        if (decal->faceCount + newFaces >= maxFaces ||
            decal->vertexCount + newVertices >= 2 * mesh->m_iVertexCount ||
            decal->vertexCount + newVertices > SKINNED_DECAL_MAX_VERTICES)
            return -1;
    } else {
        // The manager counts faces and vertices in 16 bits.
        if (newFaces > SKINNED_DECAL_MAX_FACES || newVertices > SKINNED_DECAL_MAX_VERTICES)
            return -1;
        decal = TakeSkinnedDecal();
        if (!decal)
            return -1;
        decal->manager.texture = desc.texture;
        decal->manager.Transform = transform;
        decal->manager.ownerIndex = static_cast<uint16_t>(meshNode);
        decal->node = node;
        decal->meshIndex = static_cast<uint16_t>(meshNode);
        decal->check = SkinnedDecalCheck(mesh, meshNode);
        instance.GetDecalManagers().Add(&decal->manager);
        m_lSkinnedDecals.PushBack(decal);
        decal->linked = true;
        decal->counted = true;
    }

    // What this call adds, so that a decal that cannot be finished leaves
    // the record, the world's total and the pool as they were.
    const int32_t oldFaces = decal->faceCount;
    const int32_t oldVertices = decal->vertexCount;
    const int32_t oldBones = decal->boneCount;
    // Restores absolute counts, so it works whichever later step failed. They go back before
    // Release, which therefore sees the record without the unfinished addition.
    auto rollBack = [&]() {
        decal->faceCount = oldFaces;
        decal->vertexCount = oldVertices;
        decal->boneCount = oldBones;
        m_nSkinnedDecalVertices -= newVertices;
        if (fresh) {
            decal->manager.Release();
        } else {
            decal->manager.NumFaces = static_cast<uint16_t>(oldFaces);
            decal->manager.NumVertices = static_cast<uint16_t>(oldVertices);
        }
        return -1;
    };
    m_nSkinnedDecalVertices += newVertices;
    uint16_t* faces = decal->AddFaces(newFaces);
    if (!faces)
        return rollBack();
    SkinnedDecalVertex* vertices = decal->AddVertices(newVertices);
    if (!vertices)
        return rollBack();
    // One start time, lifetime and set of flags serves the whole decal, so adding faces also
    // renews the earlier ones.
    decal->start = GetTime();
    decal->lifetime = desc.lifetime;
    decal->flags = desc.flags;
    // Gathered numbers start at 0 and are moved past the vertices already there: with 40 old
    // vertices, number 3 becomes 43.
    for (int32_t i = 0; i < 3 * newFaces; ++i)
        faces[i] = static_cast<uint16_t>(m_awSkinFaces[i] + oldVertices);

    // The view along the decal's direction, rolled at random.
    const Vec3& d = desc.direction;
    const float a1 = -std::atan2(d.x, d.z);
    // The clamp keeps rounding in a unit direction, such as 1.0000001, from making asin return
    // NaN.
    const float a2 = std::asin(std::clamp(d.y, -1.0f, 1.0f));
    const float a3 = static_cast<float>(Random()) / 32767.0f * MATH_TWO_PI * 3.0f;
    const float c1 = std::cos(a1), s1 = std::sin(a1);
    const float c2 = std::cos(a2), s2 = std::sin(a2);
    const float c3 = std::cos(a3), s3 = std::sin(a3);
    // The third column is the decal's direction when that has unit length; the first two are the
    // texture's axes, turned by the roll. Direction (0,0,1) with no roll gives the identity.
    const float r[3][3] = {{c1 * c3 + s1 * s2 * s3, s1 * s2 * c3 - c1 * s3, -s1 * c2},
                           {c2 * s3, c2 * c3, s2},
                           {s1 * c3 - c1 * s2 * s3, -s1 * s3 - c1 * s2 * c3, c1 * c2}};
    // Offsets of tan(half angle) times width reach the texture's edge: at width 10 the scale is
    // about 0.275, so an offset of 3.64 maps to 1.
    const float scale = 1.0f / (std::tan(DECAL_VIEW_HALF_ANGLE) * desc.width);
    const Vec3 towards = inverse.TransformVector(-d);
    const int32_t bonesPerVertex = std::clamp(mesh->m_NumBonesPerVertex, 1, 4);

    for (int32_t v = 0; v < mesh->m_iVertexCount; ++v) {
        const uint16_t number = m_awSkinRemap[v];
        if (number == 0xFFFF)
            continue;
        SkinnedDecalVertex& out = vertices[number];
        // The unskinned position is stored, for the bones to move when drawing, while the texture
        // is projected from the posed one.
        const Vec3& p = mesh->m_pPositions[v];
        const Vec3 q = world.TransformPoint(m_aSkinScratch[v]) - desc.position;
        float view[2];
        for (int j = 0; j < 2; ++j)
            view[j] = (q.x * r[0][j] + q.y * r[1][j] + q.z * r[2][j]) * scale;
        const SkinRecord& skin = mesh->m_pSkin[v];
        float shade = 255.0f;
        if (mesh->m_pNormals) {
            Vec3 n{0.0f, 0.0f, 0.0f};
            for (int32_t k = 0; k < bonesPerVertex; ++k)
                n = n + context.m_pBoneMatrices[skin.bones[k]].TransformVector(mesh->m_pNormals[v]) * skin.weights[k];
            // Full strength from a cosine of 0.25 upwards, fading to nothing for surfaces side-on
            // or turned away: 0.1 gives 102.
            shade = std::clamp(255.0f * 4.0f * n.Dot(towards), 0.0f, 255.0f);
        }
        const int32_t first = PaletteEntry(*decal, skin.bones[0]);
        // With one bone per vertex the second entry repeats the first and its weight is 0.
        const int32_t second = bonesPerVertex > 1 ? PaletteEntry(*decal, skin.bones[1]) : first;
        // A full palette refuses the whole addition; vertices already written lie beyond the
        // restored count.
        if (first < 0 || second < 0)
            return rollBack();
        out.x = p.x;
        out.y = p.y;
        out.z = p.z;
        // View -1 to 1 becomes 0 to 1, with v flipped so that the top of the view is 0.
        out.u = view[0] * 0.5f + 0.5f;
        out.v = 0.5f - view[1] * 0.5f;
        // Shade is in the top byte, then the two palette entries, with the low byte 0: shade 255
        // with entries 2 and 5 packs to 0xFF020500.
        out.packed = static_cast<uint32_t>(shade) << 24 | static_cast<uint32_t>(first) << 16 |
                     static_cast<uint32_t>(second) << 8;
        out.weights[0] = skin.weights[0];
        out.weights[1] = bonesPerVertex > 1 ? skin.weights[1] : 0.0f;
    }
    // The manager's counts are raised only now, once every vertex has been written.
    decal->manager.NumFaces = static_cast<uint16_t>(decal->faceCount);
    decal->manager.NumVertices = static_cast<uint16_t>(decal->vertexCount);
    return static_cast<int32_t>(decal->handle);
}

}  // namespace Vask
