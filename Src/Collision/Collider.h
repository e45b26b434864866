#pragma once
// The tree colliders' shared base: which triangles of a collision mesh does a
// query volume touch? A collider walks the mesh's compact tree, prunes the
// nodes whose boxes miss the volume and writes the ids of the touched
// triangles into the caller's array. One static instance per collider class
// serves every query of the main thread.

#include "Collision/BoxTree.h"
#include "Collision/CollisionMesh.h"
#include "Core/BoundingBox.h"

#include <cstdint>
#include <cstring>

namespace Vask {

enum : uint32_t {
    // Descents over plain trees report every primitive of a reached leaf
    // without a primitive test.
    COLLIDER_SKIP_PRIM_TESTS = 0x10,
    // Reserved; cleared with COLLIDER_SKIP_PRIM_TESTS by the query entries.
    COLLIDER_RESERVED_FLAG = 0x2,
};

class Collider {
public:
    Collider() = default;
    virtual ~Collider() = default;
    Collider(const Collider&) = delete;
    Collider& operator=(const Collider&) = delete;

    int32_t ResetQuery(int32_t* ids, int32_t capacity);
    void GetStats(int32_t* outNodeTests, int32_t* outPrimTests) const;
    // Appends the primitive of every leaf under the node, without tests.
    void AddSubtree(const CollisionTreeNode* node);
    void AddSubtreeNoLeaf(const CollisionTreeNoLeafNode* node);

    // The query entries make their primitive tests whatever the flags say:
    // they clear COLLIDER_SKIP_PRIM_TESTS and the reserved bit first.
    void ClearEntryFlags() { m_Flags &= ~(COLLIDER_SKIP_PRIM_TESTS | COLLIDER_RESERVED_FLAG); }

    bool IsFull() const { return m_TouchedCount >= m_TouchedMax; }
    void Append(uint32_t id) { m_Touched[m_TouchedCount++] = static_cast<int32_t>(id); }

    // The leaves of a build-time box tree whose boxes pass nodeTest (centre,
    // half extents) into out, positive child first, until the count reaches
    // the capacity.
    template <class NodeTest>
    void CollectBoxTreeLeaves(const BoxTreeNode* node, const BoxTreeNode** out, NodeTest& nodeTest)
    {
        for (;;) {
            Vec3 c;
            Vec3 e;
            node->GetCenterExtents(c, e);
            if (!nodeTest(c, e)) {
                return;
            }
            if (node->IsLeaf()) {
                out[m_TouchedCount++] = node;
                return;
            }
            CollectBoxTreeLeaves(node->GetPos(), out, nodeTest);
            if (IsFull()) {
                return;
            }
            node = node->GetNeg();
        }
    }

    uint32_t m_Flags = 0;
    int32_t m_TouchedCount = 0;
    int32_t m_TouchedMax = 0;
    int32_t* m_Touched = nullptr;
    int32_t m_NodeTests = 0;
    int32_t m_PrimTests = 0;
};

namespace ColliderBits {

inline uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// |a| > r compared on the IEEE bit patterns of the two values; for a
// non-negative r this is the float comparison.
inline bool AbsGreater(float a, float r)
{
    return (Bits(a) & 0x7FFFFFFFu) > Bits(r);
}

}  // namespace ColliderBits

// The descent family shared by the box, oriented-box, sphere and capsule
// colliders. Derived supplies NodeOverlap (counts a node test), NodeInside and
// TriangleOverlap (counts a primitive test) for its volume.
template <class Derived>
class VolumeCollider : public Collider {
public:
    const uint16_t* m_LeafIds = nullptr;
    const uint32_t* m_LeafDescs = nullptr;

    // The descents over the two tree kinds (DescendNodes). Plain trees have
    // one triangle per leaf reference, tested or (NoTests) reported without a
    // test, and a node inside the volume reports its whole subtree. List trees
    // have a list per leaf reference; a node inside the volume has every list
    // under it tested.
    void DescendTree(const CollisionTreeNode* node) { Descend<LEAF_TEST, true>(node); }
    void DescendTreeNoTests(const CollisionTreeNode* node) { Descend<LEAF_ADD, true>(node); }
    void DescendNoLeaf(const CollisionTreeNoLeafNode* node) { Descend<LEAF_TEST, true>(node); }
    void DescendNoLeafNoTests(const CollisionTreeNoLeafNode* node) { Descend<LEAF_ADD, true>(node); }
    void DescendListTree(const CollisionTreeNode* node) { Descend<LEAF_LIST, true>(node); }
    void DescendListNoLeaf(const CollisionTreeNoLeafNode* node) { Descend<LEAF_LIST, true>(node); }

    // Every list under the node, without node tests.
    void TestListSubtree(const CollisionTreeNode* node) { Descend<LEAF_LIST, false>(node); }
    void TestListSubtreeNoLeaf(const CollisionTreeNoLeafNode* node) { Descend<LEAF_LIST, false>(node); }

    // The triangles of one list in order; stops when the list is full.
    void TestList(uint32_t list)
    {
        ForEachListTriangle(m_LeafDescs, m_LeafIds, list, [this](uint32_t tri) {
            if (Self().TriangleOverlap(tri)) {
                Append(tri);
            }
            return !IsFull();
        });
    }

    // A mesh without a tree: with lists every triangle in index order,
    // otherwise triangle 0 alone.
    void TestMeshWithoutTree(const CollisionMesh* mesh)
    {
        if (mesh->m_Flags & MESH_LEAF_LISTS) {
            for (int32_t tri = 0; tri < mesh->m_NbTris; ++tri) {
                if (Self().TriangleOverlap(static_cast<uint32_t>(tri))) {
                    Append(static_cast<uint32_t>(tri));
                }
                if (IsFull()) {
                    return;
                }
            }
            return;
        }
        if (!(m_Flags & COLLIDER_SKIP_PRIM_TESTS) && Self().TriangleOverlap(0)) {
            Append(0);
        }
    }

    // The descent the mesh's flags and the collider flags choose, from the
    // tree's first node; a mesh whose tree has no node touches nothing.
    void DescendMesh(const CollisionMesh* mesh)
    {
        if (!mesh->HasTreeNodes()) {
            return;
        }
        const uint32_t flags = mesh->m_Flags;
        const bool noLeaf = (flags & MESH_NO_LEAF_TREE) != 0;
        if (flags & MESH_LEAF_LISTS) {
            m_LeafIds = mesh->m_LeafIds.get();
            m_LeafDescs = mesh->m_LeafDescs.get();
            if (noLeaf) {
                DescendListNoLeaf(mesh->GetNoLeafNodes());
            } else {
                DescendListTree(mesh->GetTreeNodes());
            }
            return;
        }
        const bool skip = (m_Flags & COLLIDER_SKIP_PRIM_TESTS) != 0;
        if (noLeaf) {
            skip ? DescendNoLeafNoTests(mesh->GetNoLeafNodes()) : DescendNoLeaf(mesh->GetNoLeafNodes());
        } else {
            skip ? DescendTreeNoTests(mesh->GetTreeNodes()) : DescendTree(mesh->GetTreeNodes());
        }
    }

private:
    // What a descent does with a leaf reference: test the triangle, report it
    // without a test, or test the triangles of the list.
    enum LeafRule { LEAF_TEST, LEAF_ADD, LEAF_LIST };

    template <LeafRule Rule, bool NodeTests>
    struct Visitor {
        VolumeCollider& collider;

        template <class Node>
        bool Enter(const Node* node)
        {
            return !NodeTests || collider.EnterNode(node, Rule == LEAF_LIST);
        }
        void Leaf(uint32_t primitive) { collider.template ReachLeaf<Rule>(primitive); }
        bool Stop() const { return collider.IsFull(); }
    };

    template <LeafRule Rule, bool NodeTests, class Node>
    void Descend(const Node* node)
    {
        Visitor<Rule, NodeTests> visitor{*this};
        DescendNodes(node, visitor);
    }

    // The node test; a node inside the volume is settled here.
    template <class Node>
    bool EnterNode(const Node* node, bool lists)
    {
        if (!Self().NodeOverlap(node->m_Center, node->m_Extents)) {
            return false;
        }
        if (Self().NodeInside(node->m_Center, node->m_Extents)) {
            ReportInside(node, lists);
            return false;
        }
        return true;
    }

    void ReportInside(const CollisionTreeNode* node, bool lists)
    {
        lists ? TestListSubtree(node) : AddSubtree(node);
    }
    void ReportInside(const CollisionTreeNoLeafNode* node, bool lists)
    {
        lists ? TestListSubtreeNoLeaf(node) : AddSubtreeNoLeaf(node);
    }

    template <LeafRule Rule>
    void ReachLeaf(uint32_t primitive)
    {
        if constexpr (Rule == LEAF_TEST) {
            if (Self().TriangleOverlap(primitive)) {
                Append(primitive);
            }
        } else if constexpr (Rule == LEAF_ADD) {
            Append(primitive);
        } else {
            TestList(primitive);
        }
    }

    Derived& Self() { return static_cast<Derived&>(*this); }
};

// ---------------------------------------------------------------------------
// Axis-aligned box collider

class AABBCollider : public VolumeCollider<AABBCollider> {
public:
    // Resets, sets up the query box (mesh space) and answers meshes without a
    // tree; true when the query is already answered.
    bool BeginQuery(const CollisionMesh* mesh, const BoundingBox& box, int32_t* ids, int32_t capacity);
    // The query on a box in mesh space; returns the number of ids written.
    int32_t Collide(const BoundingBox& box, const CollisionMesh* mesh, int32_t* ids, int32_t capacity);
    // Unused descent over a build-time box tree: appends the primitive runs of
    // the leaves (or contained nodes) the box reaches.
    void DescendBoxTree(const BoxTreeNode* node);

    bool NodeOverlap(const Vec3& c, const Vec3& e)
    {
        using ColliderBits::AbsGreater;
        ++m_NodeTests;
        if (AbsGreater(m_Center.x - c.x, m_Extents.x + e.x)) {
            return false;
        }
        if (AbsGreater(m_Center.y - c.y, m_Extents.y + e.y)) {
            return false;
        }
        return !AbsGreater(m_Center.z - c.z, m_Extents.z + e.z);
    }
    bool NodeInside(const Vec3& c, const Vec3& e) const
    {
        return m_Min.x <= c.x - e.x && m_Min.y <= c.y - e.y && m_Min.z <= c.z - e.z && c.x + e.x <= m_Max.x &&
               c.y + e.y <= m_Max.y && c.z + e.z <= m_Max.z;
    }
    bool TriangleOverlap(uint32_t tri);

    Vec3 m_Center = {0.0f, 0.0f, 0.0f};
    Vec3 m_Extents = {0.0f, 0.0f, 0.0f};
    Vec3 m_Min = {0.0f, 0.0f, 0.0f};
    Vec3 m_Max = {0.0f, 0.0f, 0.0f};
    Vec3 m_TriVerts[3] = {};
    const uint16_t* m_Indices = nullptr;
    const float* m_Verts = nullptr;
};

// The separating-axis test of one triangle against a box (centre, half
// extents): the three box axes, the triangle's plane (one side only) and the
// nine edge axes.
bool TriangleBoxOverlap(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& center, const Vec3& halfExtents);

// The same test on a triangle already moved so that the box centre is the
// origin; e2 is V0 - V2 of the unmoved vertices.
bool TriangleBoxOverlapMoved(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& e2, const Vec3& h);

// The triangles of the mesh that the world-space box touches; returns the
// number of ids written (at most capacity).
int32_t CollideAABBMesh(const BoundingBox& box, const CollisionMesh* mesh, int32_t* ids, int32_t capacity);

namespace Colliders {
AABBCollider& GetAABBCollider();
}

// Loads triangle tri of the arrays into three vectors.
inline void FetchTriangle(const uint16_t* indices, const float* verts, uint32_t tri, Vec3 out[3])
{
    const uint16_t* t = indices + 3u * tri;
    for (int k = 0; k < 3; ++k) {
        const float* v = verts + 3u * t[k];
        out[k] = Vec3{v[0], v[1], v[2]};
    }
}

// Loads triangle tri of the mesh into three vectors in world space (through
// the mesh's world matrix when it has one).
inline void FetchWorldTriangle(const CollisionMesh* mesh, uint32_t tri, Vec3 out[3])
{
    FetchTriangle(mesh->m_Indices, mesh->m_Verts, tri, out);
    if (mesh->m_World) {
        for (int k = 0; k < 3; ++k) {
            out[k] = mesh->m_World->TransformPoint(out[k]);
        }
    }
}

// The matrix that carries world points into the mesh's space: its stored
// inverse, else the rigid inverse of its world matrix written into scratch;
// null for a mesh without a world matrix.
const Matrix* MeshWorldToLocal(const CollisionShape* mesh, Matrix& scratch);

}  // namespace Vask
