/*
 * Ties one skeleton context of a model instance to the collision parts of the mesh node it belongs
 * to, and passes ray and box tests on to those parts. Bind comes first; after a failed Bind the
 * tests return false and GetAttachId returns -1. Each test goes through PoseParts, which points
 * the part set at this collider's context and world matrix.
 */
#include "World/SkeletonCollider.h"

#include "Animation/SkeletonContext.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "World/ModelNode.h"

namespace Vask {

bool SkeletonCollider::Bind(ModelInstance* instance, int32_t index)
{
    // Cleared first, so that a Bind that fails halfway does not leave the parts of an earlier one
    // in use.
    m_pPartSet = nullptr;
    if (!instance || index < 0 || index >= instance->GetContextCount())
        return false;
    m_pInstance = instance;
    m_pContext = &instance->GetContext(index);
    m_iNodeIndex = m_pContext->m_iMeshIndex;
    if (m_iNodeIndex < 0 || m_iNodeIndex >= instance->GetNodeCount())
        return false;
    m_pPartSet = instance->GetLoadedModel()->GetNode(0, m_iNodeIndex)->m_pSkeletonCollision.get();
    return m_pPartSet != nullptr;
}

// The part set hangs on the loaded model, not on this collider, so another collider bound to the
// same set may have left its own pose there. Hence both pointers are written before every test.
bool SkeletonCollider::PoseParts()
{
    if (!m_pPartSet || !m_pInstance->GetLoadedModel())
        return false;
    m_pPartSet->m_pContext = m_pContext;
    m_pPartSet->m_pWorld = &m_pInstance->GetWorldMatrices()[m_iNodeIndex];
    return true;
}

bool SkeletonCollider::RayTest(const Vec3& origin, const Vec3& direction, float maxDistance)
{
    return PoseParts() && m_pPartSet->RayTest(origin, direction, maxDistance, nullptr, SKELETON_RAY_ANY);
}

namespace {

// hit may be null, and it is written only when the ray meets a part.
bool CastInto(SkeletonCollision& parts, const Vec3& origin, const Vec3& direction, float maxDistance,
              uint32_t flags, SkeletonColliderHit* hit)
{
    SkeletonHit found{};
    if (!parts.RayTest(origin, direction, maxDistance, &found, flags))
        return false;
    if (hit) {
        hit->position = found.point;
        hit->surface = nullptr;
        hit->part = found.id;
    }
    return true;
}

}  // namespace

bool SkeletonCollider::RayCast(const Vec3& origin, const Vec3& direction, float maxDistance,
                               SkeletonColliderHit* hit)
{
    return PoseParts() && CastInto(*m_pPartSet, origin, direction, maxDistance, 0, hit);
}

bool SkeletonCollider::RayCastClosest(const Vec3& origin, const Vec3& direction, float maxDistance,
                                      SkeletonColliderHit* hit)
{
    return PoseParts() && CastInto(*m_pPartSet, origin, direction, maxDistance, SKELETON_RAY_NEAREST, hit);
}

bool SkeletonCollider::OverlapBox(const Vec3* halfExtents, const Matrix* boxMatrix, int32_t* part)
{
    return PoseParts() && m_pPartSet->BoxTest(halfExtents, boxMatrix, part);
}

int32_t SkeletonCollider::GetAttachId(uint32_t key) const
{
    const int32_t bone = m_pPartSet ? m_pPartSet->FindBoneById(static_cast<int32_t>(key)) : -1;
    if (bone < 0)
        return -1;
    int32_t context = -1;
    // The context's index is found again by comparing addresses.
    for (int32_t k = 0; k < m_pInstance->GetContextCount(); ++k)
        if (&m_pInstance->GetContext(k) == m_pContext)
            context = k;
    return MakeSkeletonAttachId(context, bone);
}

bool SkeletonCollider::GetPartMatrix(uint32_t key, Matrix* out) const
{
    if (!m_pPartSet)
        return false;
    for (int32_t i = 0; i < m_pPartSet->m_iPartCount; ++i) {
        if (m_pPartSet->m_pParts[i].m_iId == static_cast<int32_t>(key)) {
            // The identity stands in place of the world matrix, and the context is passed
            // directly, so PoseParts is not needed.
            m_pPartSet->GetPartTransform(*m_pContext, MATRIX_IDENTITY, i, *out);
            return true;
        }
    }
    return false;
}

}  // namespace Vask
