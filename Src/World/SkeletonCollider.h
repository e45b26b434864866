#pragma once
// An actor's hit geometry as a node attachment (kind 6): bound to one
// skeleton context of a model instance, it tests rays and boxes against the
// collision parts of that skeleton (the body parts bullets hit), each part
// riding its bone in the context's pose, and it turns a part's key into the
// skeleton attach id that ModelNode::GetAttachMatrix understands.
//
// Part keys are the body-part codes of the actors' hit handling ('HEAD',
// 'NECK', 'RHIP', 'LHND' ...), the part ids of the model file.
#include "Core/Math.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class ModelInstance;
class SkeletonCollision;
class SkeletonContext;
struct SurfaceMaterial;

// What a ray cast reports, laid out as the head of the world query's hit
// record that the query hands in.
struct SkeletonColliderHit {
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Vec3* normal = nullptr;              // in: the caller's normal; left as it is
    SurfaceMaterial* surface = nullptr;  // set to null: parts have no surface
    int32_t part = -1;                   // the key of the part hit
};

class SkeletonCollider : public NodeAttachment {
public:
    SkeletonCollider() { m_iKind = ATTACHMENT_SKELETON_COLLIDER; }

    // Binds context index of the instance and the part set of its model
    // node. False for an index outside the instance's contexts, a context
    // whose node is not in the model, or a node without collision parts.
    bool Bind(ModelInstance* instance, int32_t index);

    // Each query poses the parts by the context and the model node's matrix;
    // false without a part set. Any part hit:
    virtual bool RayTest(const Vec3& origin, const Vec3& direction, float maxDistance);
    // The first part hit, in part order:
    virtual bool RayCast(const Vec3& origin, const Vec3& direction, float maxDistance, SkeletonColliderHit* hit);
    // The hit nearest the origin:
    virtual bool RayCastClosest(const Vec3& origin, const Vec3& direction, float maxDistance,
                                SkeletonColliderHit* hit);
    // The first part an oriented box (half extents, placement) touches; its
    // key goes to part when given.
    virtual bool OverlapBox(const Vec3* halfExtents, const Matrix* boxMatrix, int32_t* part);
    // The skeleton attach id of the bone of the part with that key (the
    // context byte 0xFF when the context is not the instance's); -1 when no
    // part has the key.
    virtual int32_t GetAttachId(uint32_t key) const;
    // The part's frame in model space in the bound context's pose; false
    // when no part has the key.
    virtual bool GetPartMatrix(uint32_t key, Matrix* out) const;

    ModelInstance* m_pInstance = nullptr;
    SkeletonContext* m_pContext = nullptr;
    SkeletonCollision* m_pPartSet = nullptr;  // the model node's, borrowed
    int32_t m_iNodeIndex = -1;

private:
    // Hands the part set the context and the node matrix; false without a
    // part set or without the instance's model.
    bool PoseParts();
};

}  // namespace Vask
