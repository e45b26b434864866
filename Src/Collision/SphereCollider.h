#pragma once
// Which triangles of a collision mesh does a sphere touch? And the kernel's
// sphere-against-mesh contact, one merged contact from those triangles.

#include "Collision/Collider.h"

namespace Vask {

class SphereCollider : public VolumeCollider<SphereCollider> {
public:
    // Returns the number of triangle ids written (at most capacity).
    int32_t Collide(const Vec3& center, float radius, const CollisionMesh* mesh, int32_t* ids, int32_t capacity);
    // True when it answered the query itself (a mesh without a tree).
    bool BeginQuery(const CollisionMesh* mesh, const Vec3& center, float radius, int32_t* ids, int32_t capacity);

    bool NodeOverlap(const Vec3& c, const Vec3& e);
    bool NodeInside(const Vec3& c, const Vec3& e) const;
    bool TriangleOverlap(uint32_t tri);
    // The test on three vertices; counts one primitive test.
    bool TriangleOverlap(const Vec3& a, const Vec3& b, const Vec3& c);

    Vec3 m_Center = {0.0f, 0.0f, 0.0f};  // in the mesh's frame
    float m_RadiusSq = 0.0f;
    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;
};

// The triangles of the mesh that the sphere (world centre) touches.
int32_t CollideSphereMesh(const Vec3& center, const CollisionMesh* mesh, float radius, int32_t* ids,
                          int32_t capacity);

// Sphere (centre, radius) against a triangle given as A, edge C - A and edge
// B - A: false when the centre lies behind the triangle or farther than the
// radius; otherwise the closest point's s (along C - A), t (along B - A) and
// the depth.
bool SphereTriangleContact(const Vec3& a, const Vec3& edgeCA, float& s, float& t, const Vec3& center, float radius,
                           const Vec3& edgeBA, float& depth);

namespace Colliders {
SphereCollider& GetSphereCollider();
}

}  // namespace Vask
