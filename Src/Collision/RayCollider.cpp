#include "Collision/RayCollider.h"

#include "Collision/BoxTree.h"

#include <cmath>

namespace Vask {

using namespace CollisionMath;

namespace {

RayCollider g_RayCollider;

// 1e-6, bits 0x358637BD.
constexpr float RAY_EPSILON = 1e-6f;
constexpr uint32_t FLOAT_LARGEST_BITS = 0x7F7FFFFFu;

inline Vec3 Abs(const Vec3& v)
{
    return Vec3{std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

}  // namespace

RayCollider& Colliders::GetRayCollider()
{
    return g_RayCollider;
}

bool RayCollider::IsInfiniteRay() const
{
    return ColliderBits::Bits(m_MaxDist) == FLOAT_LARGEST_BITS || std::isinf(m_MaxDist);
}

// ---------------------------------------------------------------------------
// Tests

template <bool Segment>
bool RayCollider::NodeHit(const Vec3& c, const Vec3& e)
{
    ++m_NbNodeTests;
    const Vec3& d = Segment ? m_SegHalf : m_Dir;
    const Vec3& fd = m_FDir;
    Vec3 D;
    if (Segment) {
        D = Sub(m_SegCenter, c);
        if (std::fabs(D.x) > e.x + fd.x || std::fabs(D.y) > e.y + fd.y || std::fabs(D.z) > e.z + fd.z) {
            return false;
        }
    } else {
        D = Sub(m_Origin, c);
        using ColliderBits::AbsGreater;
        if (AbsGreater(D.x, e.x) && D.x * d.x >= 0.0f) {
            return false;
        }
        if (AbsGreater(D.y, e.y) && D.y * d.y >= 0.0f) {
            return false;
        }
        if (AbsGreater(D.z, e.z) && D.z * d.z >= 0.0f) {
            return false;
        }
    }
    if (std::fabs(d.y * D.z - d.z * D.y) > e.y * fd.z + e.z * fd.y) {
        return false;
    }
    if (std::fabs(d.z * D.x - d.x * D.z) > e.x * fd.z + e.z * fd.x) {
        return false;
    }
    if (std::fabs(d.x * D.y - d.y * D.x) > e.x * fd.y + e.y * fd.x) {
        return false;
    }
    return true;
}

bool RayCollider::TriangleHit(uint32_t tri)
{
    Vec3 v[3];
    FetchTriangle(m_Indices, m_Verts, tri, v);
    const Vec3 e1 = Sub(v[1], v[0]);
    const Vec3 e2 = Sub(v[2], v[0]);
    const Vec3 p = Cross(m_Dir, e2);
    const float det = Dot(e1, p);
    float t;
    float u;
    float w;
    if (m_Culling) {
        if (det < RAY_EPSILON) {
            return false;
        }
        const Vec3 tv = Sub(m_Origin, v[0]);
        u = Dot(tv, p);
        if (std::signbit(u) || u > det) {
            return false;
        }
        const Vec3 q = Cross(tv, e1);
        w = Dot(m_Dir, q);
        if (std::signbit(w) || u + w > det) {
            return false;
        }
        t = Dot(e2, q);
        if (std::signbit(t)) {
            return false;
        }
        const float inv = 1.0f / det;
        t *= inv;
        u *= inv;
        w *= inv;
    } else {
        if (det > -RAY_EPSILON && det < RAY_EPSILON) {
            return false;
        }
        const float inv = 1.0f / det;
        const Vec3 tv = Sub(m_Origin, v[0]);
        u = Dot(tv, p) * inv;
        if (std::signbit(u) || u > 1.0f) {
            return false;
        }
        const Vec3 q = Cross(tv, e1);
        w = Dot(m_Dir, q) * inv;
        if (std::signbit(w) || u + w > 1.0f) {
            return false;
        }
        t = Dot(e2, q) * inv;
        if (std::signbit(t)) {
            return false;
        }
    }
    if (ColliderBits::Bits(t) >= ColliderBits::Bits(m_MaxDist)) {
        return false;
    }
    m_StabbedFace = RayHit{static_cast<int32_t>(tri), t, u, w};
    return true;
}

template <bool Closest, bool Filtered>
void RayCollider::Record()
{
    ++m_NbIntersections;
    if (!Closest) {
        *m_HitCursor = m_StabbedFace;
        if (Filtered && !m_HitFilter(m_Mesh, m_HitCursor, m_HitFilterData)) {
            return;  // the slot stays free
        }
        ++m_HitCursor;
        ++m_TouchedCount;
        return;
    }
    if (Filtered && !m_HitFilter(m_Mesh, &m_StabbedFace, m_HitFilterData)) {
        return;
    }
    if (m_StabbedFace.m_Distance < m_ClosestDist) {
        *m_HitCursor = m_StabbedFace;
        m_ClosestDist = m_StabbedFace.m_Distance;
    }
    m_TouchedCount = 1;
}

template <bool Closest, bool Filtered>
void RayCollider::TestTriangle(uint32_t tri)
{
    if (m_RayMask && m_RayMask[tri] == 0) {
        return;
    }
    ++m_NbPrimTests;
    if (TriangleHit(tri)) {
        Record<Closest, Filtered>();
    }
}

template <bool Closest, bool Filtered>
void RayCollider::TestList(uint32_t list)
{
    ForEachListTriangle(m_LeafDescs, m_LeafIds, list, [this](uint32_t tri) {
        TestTriangle<Closest, Filtered>(tri);
        return Closest || !IsFull();
    });
}

// ---------------------------------------------------------------------------
// Descents

template <bool Segment, bool Closest, bool Filtered, bool Lists>
struct RayCollider::StabVisitor {
    RayCollider& ray;

    template <class Node>
    bool Enter(const Node* node)
    {
        return ray.NodeHit<Segment>(node->m_Center, node->m_Extents);
    }
    void Leaf(uint32_t primitive)
    {
        if constexpr (Lists) {
            ray.TestList<Closest, Filtered>(primitive);
        } else {
            ray.TestTriangle<Closest, Filtered>(primitive);
        }
    }
    // The closest hit needs the whole reach of the ray.
    bool Stop() const { return !Closest && ray.IsFull(); }
};

template <bool Segment, bool Closest, bool Filtered, bool Lists, class Node>
void RayCollider::Stab(const Node* node)
{
    StabVisitor<Segment, Closest, Filtered, Lists> visitor{*this};
    DescendNodes(node, visitor);
}

void RayCollider::StabSegmentTree(const CollisionTreeNode* n) { Stab<true, false, false, false>(n); }
void RayCollider::StabSegmentTreeFiltered(const CollisionTreeNode* n) { Stab<true, false, true, false>(n); }
void RayCollider::StabSegmentTreeClosest(const CollisionTreeNode* n) { Stab<true, true, false, false>(n); }
void RayCollider::StabSegmentTreeClosestFiltered(const CollisionTreeNode* n) { Stab<true, true, true, false>(n); }
void RayCollider::StabSegmentNoLeaf(const CollisionTreeNoLeafNode* n) { Stab<true, false, false, false>(n); }
void RayCollider::StabSegmentNoLeafFiltered(const CollisionTreeNoLeafNode* n) { Stab<true, false, true, false>(n); }
void RayCollider::StabSegmentNoLeafClosest(const CollisionTreeNoLeafNode* n) { Stab<true, true, false, false>(n); }
void RayCollider::StabSegmentNoLeafClosestFiltered(const CollisionTreeNoLeafNode* n)
{
    Stab<true, true, true, false>(n);
}
void RayCollider::StabRayTree(const CollisionTreeNode* n) { Stab<false, false, false, false>(n); }
void RayCollider::StabRayTreeFiltered(const CollisionTreeNode* n) { Stab<false, false, true, false>(n); }
void RayCollider::StabRayTreeClosest(const CollisionTreeNode* n) { Stab<false, true, false, false>(n); }
void RayCollider::StabRayTreeClosestFiltered(const CollisionTreeNode* n) { Stab<false, true, true, false>(n); }
void RayCollider::StabRayNoLeaf(const CollisionTreeNoLeafNode* n) { Stab<false, false, false, false>(n); }
void RayCollider::StabRayNoLeafFiltered(const CollisionTreeNoLeafNode* n) { Stab<false, false, true, false>(n); }
void RayCollider::StabRayNoLeafClosest(const CollisionTreeNoLeafNode* n) { Stab<false, true, false, false>(n); }
void RayCollider::StabRayNoLeafClosestFiltered(const CollisionTreeNoLeafNode* n) { Stab<false, true, true, false>(n); }

// ---------------------------------------------------------------------------
// Queries

bool RayCollider::BeginQuery(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                             int32_t capacity)
{
    ResetQuery(reinterpret_cast<int32_t*>(hits), capacity);
    m_HitCursor = hits;
    m_NbNodeTests = 0;
    m_NbPrimTests = 0;
    m_NbIntersections = 0;
    m_ClosestDist = RAY_INFINITE;
    m_Indices = mesh->m_Indices;
    m_Verts = mesh->m_Verts;
    m_RayMask = mesh->m_RayMask;
    m_Mesh = mesh;
    if (capacity <= 0) {
        return true;
    }

    Matrix scratch;
    if (const Matrix* toMesh = MeshWorldToLocal(mesh, scratch)) {
        m_Origin = TransformPoint(*toMesh, origin);
        m_Dir = TransformVector(*toMesh, direction);
    } else {
        m_Origin = origin;
        m_Dir = direction;
    }

    if ((mesh->m_Flags & (MESH_NO_TREE | MESH_LEAF_LISTS)) == MESH_NO_TREE &&
        !(m_Flags & COLLIDER_SKIP_PRIM_TESTS)) {
        ++m_NbPrimTests;
        if (TriangleHit(0)) {
            ++m_NbIntersections;
            *m_HitCursor++ = m_StabbedFace;
            ++m_TouchedCount;
        }
        return true;
    }

    if (IsInfiniteRay()) {
        m_FDir = Abs(m_Dir);
    } else {
        const float half = 0.5f * m_MaxDist;
        m_SegHalf = Vec3{m_Dir.x * half, m_Dir.y * half, m_Dir.z * half};
        m_SegCenter = Vec3{m_Origin.x + m_SegHalf.x, m_Origin.y + m_SegHalf.y, m_Origin.z + m_SegHalf.z};
        m_FDir = Abs(m_SegHalf);
    }
    return false;
}

template <bool Segment, bool Closest, bool Filtered>
void RayCollider::RunDescent(const CollisionMesh* mesh)
{
    const uint32_t flags = mesh->m_Flags;
    if (flags & MESH_NO_TREE) {
        // A list mesh without a tree: every triangle in index order.
        if (flags & MESH_LEAF_LISTS) {
            for (int32_t tri = 0; tri < mesh->m_NbTris; ++tri) {
                TestTriangle<Closest, Filtered>(static_cast<uint32_t>(tri));
                if (!Closest && IsFull()) {
                    return;
                }
            }
        }
        return;
    }
    if (!mesh->HasTreeNodes()) {
        return;
    }
    const bool noLeaf = (flags & MESH_NO_LEAF_TREE) != 0;
    if (flags & MESH_LEAF_LISTS) {
        m_LeafIds = mesh->m_LeafIds;
        m_LeafDescs = mesh->m_LeafDescs;
        if (noLeaf) {
            Stab<Segment, Closest, Filtered, true>(mesh->GetNoLeafNodes());
        } else {
            Stab<Segment, Closest, Filtered, true>(mesh->GetTreeNodes());
        }
        return;
    }
    if (noLeaf) {
        Stab<Segment, Closest, Filtered, false>(mesh->GetNoLeafNodes());
    } else {
        Stab<Segment, Closest, Filtered, false>(mesh->GetTreeNodes());
    }
}

template <bool Filtered>
int32_t RayCollider::Run(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                         int32_t capacity)
{
    if (BeginQuery(origin, direction, mesh, hits, capacity)) {
        return m_TouchedCount;
    }
    const bool segment = !IsInfiniteRay();
    if (segment) {
        m_ClosestHit ? RunDescent<true, true, Filtered>(mesh) : RunDescent<true, false, Filtered>(mesh);
    } else {
        m_ClosestHit ? RunDescent<false, true, Filtered>(mesh) : RunDescent<false, false, Filtered>(mesh);
    }
    return m_TouchedCount;
}

int32_t RayCollider::Collide(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                             int32_t capacity)
{
    return Run<false>(origin, direction, mesh, hits, capacity);
}

int32_t RayCollider::CollideFiltered(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh,
                                     RayHit* hits, int32_t capacity)
{
    if (!m_HitFilter) {
        return Run<false>(origin, direction, mesh, hits, capacity);
    }
    return Run<true>(origin, direction, mesh, hits, capacity);
}

template <bool Segment>
void RayCollider::DescendBoxTree(const BoxTreeNode* node, const BoxTreeNode** out)
{
    auto nodeTest = [this](const Vec3& c, const Vec3& e) { return NodeHit<Segment>(c, e); };
    CollectBoxTreeLeaves(node, out, nodeTest);
}

int32_t RayCollider::CollideBoxTree(const Vec3& origin, const Vec3& direction, const BoxTreeNode* root,
                                    const BoxTreeNode** out, int32_t capacity)
{
    if (!root) {
        return 0;
    }
    m_Origin = origin;
    m_Dir = direction;
    const bool segment = !IsInfiniteRay();
    if (segment) {
        const float half = 0.5f * m_MaxDist;
        m_SegHalf = Vec3{m_Dir.x * half, m_Dir.y * half, m_Dir.z * half};
        m_SegCenter = Vec3{m_Origin.x + m_SegHalf.x, m_Origin.y + m_SegHalf.y, m_Origin.z + m_SegHalf.z};
        m_FDir = Abs(m_SegHalf);
    } else {
        m_FDir = Abs(m_Dir);
    }
    ResetQuery(nullptr, capacity);
    m_NbNodeTests = 0;
    if (capacity <= 0) {
        return 0;
    }
    segment ? DescendBoxTree<true>(root, out) : DescendBoxTree<false>(root, out);
    return m_TouchedCount;
}

}  // namespace Vask
