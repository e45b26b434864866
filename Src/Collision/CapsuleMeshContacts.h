#pragma once
// Steps of the capsule-against-mesh contacts (CollideMeshCapsule itself is
// declared in MeshPairs.h).

#include "Collision/Collision.h"

namespace Vask {

// Most contacts one call makes.
inline constexpr int32_t CAPSULE_MESH_MAX_CONTACTS = 16;

struct LocalContact {
    Vec3 position;
    Vec3 normal;
    float depth;
    int32_t kept;  // 1 kept, 0 dropped by merging
};

// The working record of one capsule-against-mesh call.
struct CapsuleMeshScratch {
    Vec3 m_CapsulePos = {0.0f, 0.0f, 0.0f};
    Vec3 m_CapsuleAxis = {0.0f, 0.0f, 0.0f};
    float m_CapsuleRadius = 0.0f;
    float m_CapsuleSize = 0.0f;  // total length, tip to tip
    Vec3 m_TriRel[3] = {};
    Vec3 m_Edges[3] = {};  // V1 - V0, V2 - V1, V0 - V2
    Vec3 m_TriNormal = {0.0f, 0.0f, 0.0f};
    Vec3 m_BestNormal = {0.0f, 0.0f, 0.0f};
    float m_BestDepth = 0.0f;
    float m_BestCenter = 0.0f;
    float m_BestTriRadius = 0.0f;
    int32_t m_BestAxis = 0;  // 1 to 19; 0 = none
    LocalContact m_LocalContacts[CAPSULE_MESH_MAX_CONTACTS] = {};
    int32_t m_NbLocalContacts = 0;
};

CapsuleMeshScratch& GetCapsuleMeshScratch();

// One averaged contact of a capsule against a mesh (unused by the program).
int32_t CollideMeshCapsuleAveraged(CollisionShape* mesh, CollisionShape* capsule, int32_t maxContacts,
                                   CollisionContact* contacts);

// The contacts of one world triangle (V0, V1, V2 in index order); true when
// it added any.
bool CapsuleTriangleContacts(const Vec3& v0, const Vec3& v1, const Vec3& v2);
// False when one of the 19 axes separates the capsule and the triangle.
bool CapsuleTriangleSeparatingAxes(const Vec3& v0, const Vec3& v1, const Vec3& v2);
bool CapsuleTriangleTestAxis(const Vec3& axis, int32_t id, bool mayFlip);
// ((a - b) x c) x d
Vec3 DoubleCrossAxis(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);
// Keeps the part of Q0-Q1 with n . q + w >= 0; false when nothing is left.
bool ClipSegmentToPlane(Vec3& q0, Vec3& q1, const Vec3& n, float w);
void MergeNearContacts();
bool AreContactsNear(const LocalContact& a, const LocalContact& b);

}  // namespace Vask
