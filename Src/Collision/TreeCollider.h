#pragma once
// Which triangles of one collision mesh overlap which triangles of another?
// The two trees are descended together; pairs of node boxes are rejected by
// a separating-axis test and pairs of triangles are tested exactly. Offered
// beside the kernel: no pair function of the kernel calls it.

#include "Collision/CollisionMesh.h"

#include <cstdint>

namespace Vask {

struct TrianglePair {
    uint32_t first;   // triangle of mesh A
    uint32_t second;  // triangle of mesh B
};

class TreeCollider {
public:
    TreeCollider() = default;
    virtual ~TreeCollider() = default;
    TreeCollider(const TreeCollider&) = delete;
    TreeCollider& operator=(const TreeCollider&) = delete;

    // Pairs of two plain trees; world matrices are rigid, null is the
    // identity. Returns the number of pairs written (at most maxPairs).
    int32_t Collide(const CollisionTree& treeA, const CollisionTree& treeB, const Matrix* worldA,
                    const Matrix* worldB, TrianglePair* pairs, int32_t maxPairs);
    // The same for two no-leaf trees.
    int32_t CollideNoLeaf(const CollisionTreeNoLeaf& treeA, const CollisionTreeNoLeaf& treeB,
                          const Matrix* worldA, const Matrix* worldB, TrianglePair* pairs, int32_t maxPairs);
    void GetStats(int32_t* nodeTests, int32_t* primTests, int32_t* nodePrimTests) const;
    // Binds the index and vertex arrays of the two meshes whose trees are
    // queried (mesh A first).
    void BindMeshes(const CollisionMesh& meshA, const CollisionMesh& meshB);

    uint32_t m_Flags = 0;
    int32_t m_PairCount = 0;
    int32_t m_MaxPairs = 0;
    float m_AbsBToA[3][3] = {};
    Matrix m_AToB = {};
    Matrix m_BToA = {};
    Vec3 m_TransBToA = {0.0f, 0.0f, 0.0f};
    Vec3 m_LeafVerts[3] = {};
    uint32_t m_LeafIndex = 0;
    const uint16_t* m_IndicesA = nullptr;
    const uint16_t* m_IndicesB = nullptr;
    const float* m_VertsA = nullptr;
    const float* m_VertsB = nullptr;
    TrianglePair* m_Pairs = nullptr;
    bool m_FullBoxTest = false;
    bool m_FullTriBoxTest = false;
    int32_t m_NodeTests = 0;
    int32_t m_PrimTests = 0;
    int32_t m_NodePrimTests = 0;

private:
    struct LeafVisitor;

    void BeginQuery(const Matrix* worldA, const Matrix* worldB, TrianglePair* pairs, int32_t maxPairs);
    bool BoxPairOverlap(const Vec3& centerA, const Vec3& extentsA, const Vec3& centerB, const Vec3& extentsB);
    void TestTrianglePair(uint32_t a, uint32_t b);
    void DescendTreePair(const CollisionTreeNode* a, const CollisionTreeNode* b);

    void CacheLeaf(bool meshA, uint32_t tri);
    void TestLeafTriangle(uint32_t tri);
    bool LeafBoxOverlap(const Vec3& center, const Vec3& extents);
    void DescendSubtreeA(const CollisionTreeNoLeafNode* node);
    void DescendSubtreeB(const CollisionTreeNoLeafNode* node);
    void DescendNoLeafPair(const CollisionTreeNoLeafNode* a, const CollisionTreeNoLeafNode* b);
    void HandleReferences(uintptr_t r, uintptr_t s);

    bool IsFull() const { return m_PairCount >= m_MaxPairs; }

    bool m_CacheHoldsA = true;  // the cached leaf is a triangle of mesh A
};

// Moller's interval-overlap test of two triangles in one frame.
bool TriangleTriangleOverlap(const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& u0, const Vec3& u1,
                             const Vec3& u2);
// The overlap of two coplanar triangles with the plane normal n.
bool CoplanarTriangleOverlap(const Vec3& n, const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& u0,
                             const Vec3& u1, const Vec3& u2);

namespace Colliders {
TreeCollider& GetTreeCollider();
}

}  // namespace Vask
