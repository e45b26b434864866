#pragma once
// Which triangles of a collision mesh does a ray or a segment cross? Hits go
// into the caller's buffer: every hit up to its capacity, or the closest one.

#include "Collision/Collider.h"

#include <cstdint>

namespace Vask {

class BoxTreeNode;

// A hit: point = (1 - u - v) V0 + u V1 + v V2 of triangle m_FaceId, at
// origin + m_Distance x direction in the mesh's space.
struct RayHit {
    int32_t m_FaceId;
    float m_Distance;
    float m_U;
    float m_V;
};

// Keeps (true) or drops (false) a candidate hit; must not start a ray query.
using RayHitFilter = bool (*)(const CollisionMesh* mesh, const RayHit* hit, void* user);

// The maximum distance that means an infinite ray (FLT_MAX); +infinity is
// taken the same way.
inline constexpr float RAY_INFINITE = 3.4028235e38f;

class RayCollider : public Collider {
public:
    RayCollider() = default;

    // Prepares a query; true when it answered it at once (a one-triangle mesh
    // or no room for a hit).
    bool BeginQuery(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                    int32_t capacity);
    // The query with the current m_MaxDist, m_Culling and m_ClosestHit;
    // returns the number of hit records.
    int32_t Collide(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                    int32_t capacity);
    // The same, asking m_HitFilter before keeping each hit.
    int32_t CollideFiltered(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                            int32_t capacity);
    // The leaves of a build-time box tree that the ray crosses (unused).
    int32_t CollideBoxTree(const Vec3& origin, const Vec3& direction, const BoxTreeNode* root,
                           const BoxTreeNode** out, int32_t capacity);

    bool m_Culling = true;
    bool m_ClosestHit = false;
    float m_MaxDist = RAY_INFINITE;
    Vec3 m_Origin = {0.0f, 0.0f, 0.0f};
    Vec3 m_Dir = {0.0f, 0.0f, 0.0f};
    // The node test: 1 / direction per axis and its absolute value, and how
    // much every node box is grown per axis so that rounding never culls a
    // box the ray grazes.
    Vec3 m_InvDir = {0.0f, 0.0f, 0.0f};
    Vec3 m_AbsInvDir = {0.0f, 0.0f, 0.0f};
    Vec3 m_BoxSlack = {0.0f, 0.0f, 0.0f};
    // The triangle test works in the ray's own frame: m_AxisZ is the axis
    // along which the direction is largest, m_AxisX and m_AxisY the other two
    // in an order that keeps the frame's handedness; the shear brings the
    // direction onto m_AxisZ with length 1.
    int32_t m_AxisX = 0;
    int32_t m_AxisY = 1;
    int32_t m_AxisZ = 2;
    float m_ShearX = 0.0f;
    float m_ShearY = 0.0f;
    float m_ShearZ = 0.0f;
    // The origin's components along m_AxisX, m_AxisY and m_AxisZ.
    Vec3 m_FrameOrigin = {0.0f, 0.0f, 0.0f};
    int32_t m_NbNodeTests = 0;
    int32_t m_NbPrimTests = 0;
    int32_t m_NbIntersections = 0;
    RayHit m_StabbedFace = {0, 0.0f, 0.0f, 0.0f};
    float m_ClosestDist = RAY_INFINITE;
    RayHit* m_HitCursor = nullptr;
    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;
    const uint8_t* m_RayMask = nullptr;
    RayHitFilter m_HitFilter = nullptr;
    void* m_HitFilterData = nullptr;
    const CollisionMesh* m_Mesh = nullptr;

    // The descents, by tree, ray kind, mode and filter.
    void StabSegmentTree(const CollisionTreeNode* node);
    void StabSegmentTreeFiltered(const CollisionTreeNode* node);
    void StabSegmentTreeClosest(const CollisionTreeNode* node);
    void StabSegmentTreeClosestFiltered(const CollisionTreeNode* node);
    void StabSegmentNoLeaf(const CollisionTreeNoLeafNode* node);
    void StabSegmentNoLeafFiltered(const CollisionTreeNoLeafNode* node);
    void StabSegmentNoLeafClosest(const CollisionTreeNoLeafNode* node);
    void StabSegmentNoLeafClosestFiltered(const CollisionTreeNoLeafNode* node);
    void StabRayTree(const CollisionTreeNode* node);
    void StabRayTreeFiltered(const CollisionTreeNode* node);
    void StabRayTreeClosest(const CollisionTreeNode* node);
    void StabRayTreeClosestFiltered(const CollisionTreeNode* node);
    void StabRayNoLeaf(const CollisionTreeNoLeafNode* node);
    void StabRayNoLeafFiltered(const CollisionTreeNoLeafNode* node);
    void StabRayNoLeafClosest(const CollisionTreeNoLeafNode* node);
    void StabRayNoLeafClosestFiltered(const CollisionTreeNoLeafNode* node);

    // The ray-triangle test on triangle tri; on a hit within m_MaxDist fills
    // m_StabbedFace and returns true. A ray that crosses a closed mesh, also
    // through an edge or a vertex, hits one of the triangles there; a
    // triangle without area is never hit. With culling, the triangle's plane
    // (from its stored corners) says which side the ray meets: a culled ray
    // keeps exactly the hits of a two-sided one on front faces.
    bool TriangleHit(uint32_t tri);

    // The descent of one mode over either tree kind, with a triangle or
    // (Lists) a triangle list per leaf reference.
    template <bool Segment, bool Closest, bool Filtered, bool Lists, class Node>
    void Stab(const Node* node);

private:
    template <bool Segment, bool Closest, bool Filtered, bool Lists>
    struct StabVisitor;

    template <bool Filtered>
    int32_t Run(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                int32_t capacity);
    template <bool Segment, bool Closest, bool Filtered>
    void RunDescent(const CollisionMesh* mesh);
    template <bool Segment>
    bool NodeHit(const Vec3& c, const Vec3& e);
    // Sets up the node test for a tree whose boxes lie inside the root box.
    void PrepareNodeTest(const Vec3& rootCenter, const Vec3& rootExtents);
    // Sets up the triangle test for the ray in m_Origin and m_Dir.
    void PrepareTriangleTest();
    template <bool Closest, bool Filtered>
    void Record();
    template <bool Closest, bool Filtered>
    void TestTriangle(uint32_t tri);
    template <bool Closest, bool Filtered>
    void TestList(uint32_t list);
    template <bool Segment>
    void DescendBoxTree(const BoxTreeNode* node, const BoxTreeNode** out);
    bool IsInfiniteRay() const;

    const uint16_t* m_LeafIds = nullptr;
    const uint32_t* m_LeafDescs = nullptr;
};

// Installs a filter for the next RayCastMesh or RayTestMesh.
void SetRayHitFilter(RayHitFilter filter, void* user);

// Every hit in descent order up to capacity (back faces culled); returns the
// number of records written.
int32_t RayCastMesh(const Vec3& origin, const Vec3& direction, float maxDist, const CollisionMesh* mesh,
                    RayHit* hits, int32_t capacity);
// The closest hit (back faces culled); true when one was kept.
bool RayTestMesh(const Vec3& origin, const Vec3& direction, float maxDist, const CollisionMesh* mesh, RayHit* hit);

// Bit of a ray shape's flag word that turns back-face culling on for the
// kernel's ray-mesh functions.
inline constexpr uint32_t RAY_FLAG_CULL = 0x20000;
// Hits the kernel's ray-mesh functions can hold.
inline constexpr int32_t RAY_HIT_SCRATCH_SIZE = 32;

namespace Colliders {
RayCollider& GetRayCollider();
}

}  // namespace Vask
