#pragma once
// Which triangles of a collision mesh does an oriented box touch?

#include "Collision/Collider.h"

namespace Vask {

class OBBCollider : public VolumeCollider<OBBCollider> {
public:
    // Starts the query (matrices, radii) and answers meshes without a tree;
    // true when the query is already answered.
    bool BeginQuery(const CollisionMesh* mesh, const Vec3& halfExtents, const Matrix* boxWorld, int32_t* ids,
                    int32_t capacity);
    // The query; the caller binds m_Verts and m_Indices first. Returns the
    // number of triangle ids written.
    int32_t Collide(const Vec3& halfExtents, const Matrix* boxWorld, const CollisionMesh* mesh, int32_t* ids,
                    int32_t capacity);

    bool NodeOverlap(const Vec3& c, const Vec3& e);
    bool NodeInside(const Vec3& c, const Vec3& e) const;
    bool TriangleOverlap(uint32_t tri);

    Matrix m_AbsBoxToModel = {};  // 3x3 part: |rotation of m_BoxToModel| + 1e-6
    Matrix m_ModelToBox = {};
    Matrix m_BoxToModel = {};
    Vec3 m_TModelToBox = {0.0f, 0.0f, 0.0f};
    Vec3 m_TBoxToModel = {0.0f, 0.0f, 0.0f};
    Vec3 m_BoxExtents = {0.0f, 0.0f, 0.0f};
    Vec3 m_InsideMax = {0.0f, 0.0f, 0.0f};
    Vec3 m_InsideMin = {0.0f, 0.0f, 0.0f};
    float m_BoxRadius[3] = {};
    float m_CrossRadius[9] = {};
    bool m_FullBoxTest = false;  // test the nine cross axes at every node
    Vec3 m_TriVerts[3] = {};
    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;
};

// The triangles of the mesh that the box (half extents, placement; null is
// the identity) touches; returns the number of ids written.
int32_t CollideOBBMesh(const Vec3* halfExtents, const Matrix* boxWorld, const CollisionMesh* mesh, int32_t* ids,
                       int32_t capacity);

namespace Colliders {
OBBCollider& GetOBBCollider();
}

}  // namespace Vask
