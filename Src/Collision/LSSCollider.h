#pragma once
// Which triangles of a collision mesh lie within a radius of a segment (the
// triangles a capsule touches)?

#include "Collision/Collider.h"
#include "Collision/SegmentDistance.h"

namespace Vask {

class BoxTreeNode;

class LSSCollider : public VolumeCollider<LSSCollider> {
public:
    // Prepares the query (the segment into mesh space through the capsule's
    // matrix, which may be null); true when it answered the query itself.
    bool BeginQuery(const CollisionMesh* mesh, const Segment& segment, float radius, const Matrix* capsuleWorld,
                    int32_t* ids, int32_t capacity);
    // Returns the number of triangle ids written.
    int32_t Collide(const Segment& segment, float radius, const Matrix* capsuleWorld, const CollisionMesh* mesh,
                    int32_t* ids, int32_t capacity);
    // The leaves of a build-time box tree within the radius (unused); 0 for a
    // null root, else 1.
    int32_t CollideBoxTree(const Segment& segment, float radius, const BoxTreeNode* root, const BoxTreeNode** out,
                           int32_t capacity);

    bool NodeOverlap(const Vec3& c, const Vec3& e)
    {
        ++m_NodeTests;
        return SegmentBoxSqrDist(m_Segment, c, e) < m_RadiusSq;
    }
    bool NodeInside(const Vec3&, const Vec3&) const { return false; }
    bool TriangleOverlap(uint32_t tri);

    Segment m_Segment = {};  // m_SegP0 and m_SegP1, in mesh space
    float m_RadiusSq = 0.0f;
    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;

private:
    void DescendBoxTree(const BoxTreeNode* node, const BoxTreeNode** out);
};

// The query on the static instance (unused by the program).
int32_t CollideLSSMesh(const Segment& segment, const Matrix* capsuleWorld, float radius, const CollisionMesh* mesh,
                       int32_t* ids, int32_t capacity);
// The triangles a capsule shape touches, its segment running tip to tip.
int32_t CollideCapsuleShapeMesh(const CollisionShape* capsule, const CollisionShape* mesh, int32_t* ids,
                                int32_t capacity);
// The world segment of a capsule shape: -L/2 to +L/2 along its axis row.
Segment CapsuleShapeSegment(const CollisionShape* capsule);

namespace Colliders {
LSSCollider& GetLSSCollider();
}

}  // namespace Vask
