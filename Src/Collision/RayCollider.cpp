#include "Collision/RayCollider.h"

#include "Collision/BoxTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Vask {

namespace {

RayCollider g_RayCollider;

constexpr uint32_t FLOAT_LARGEST_BITS = 0x7F7FFFFFu;

// Node boxes are grown per axis by this fraction of the size of the
// coordinates involved: well above the rounding of a box's corners, of its
// offset from the origin, of the distances along the ray and of the triangle
// test's frame, so that rounding never culls a box the ray grazes.
constexpr float NODE_SLACK = 1.0f / static_cast<float>(1 << 20);
// A direction component below this fraction of the largest one is taken as
// this fraction: the slab distances stay finite and the ray's drift across
// a box is far below the slack.
constexpr float DIRECTION_FLOOR = 1.0f / static_cast<float>(1ull << 40);
// A triangle is taken to have no area when its height is below this
// fraction of its longest edge (the square of the fraction, as squared
// lengths are compared).
constexpr double FLAT_TRIANGLE_SQUARED = 1.0 / static_cast<double>(1ull << 40);

// Narrows [tNear, tFar] to where the ray lies between one pair of box faces:
// the ray reaches the middle of the pair at tc and spends 2 th between them.
inline void ClipToSlab(float toCenter, float half, float inv, float absInv, float& tNear, float& tFar)
{
    const float tc = toCenter * inv;
    const float th = half * absInv;
    tNear = std::max(tNear, tc - th);
    tFar = std::min(tFar, tc + th);
}

// How a ray meets a triangle's plane, decided from the stored corners in
// double precision: flat when the corners lie on one line up to rounding,
// front when the ray runs against the normal (V1 - V0) x (V2 - V0). The
// corners moved into the ray's frame are rounded; a sliver thinner than that
// rounding can turn over there, so they never decide the facing.
enum class Facing { Flat, Front, Back };

Facing FacingOf(const float* p0, const float* p1, const float* p2, const Vec3& direction)
{
    const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    const double e3[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double longest = std::max({e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2],
                                     e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2],
                                     e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2]});
    if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] <= FLAT_TRIANGLE_SQUARED * longest * longest) {
        return Facing::Flat;
    }
    const double along = n[0] * direction.x + n[1] * direction.y + n[2] * direction.z;
    return along < 0.0 ? Facing::Front : Facing::Back;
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

void RayCollider::PrepareNodeTest(const Vec3& rootCenter, const Vec3& rootExtents)
{
    const float floor = DIRECTION_FLOOR * std::max({std::fabs(m_Dir.x), std::fabs(m_Dir.y), std::fabs(m_Dir.z)});
    const auto reciprocal = [floor](float d) {
        return std::fabs(d) > floor ? 1.0f / d : std::copysign(1.0f / floor, d);
    };
    m_InvDir = Vec3{reciprocal(m_Dir.x), reciprocal(m_Dir.y), reciprocal(m_Dir.z)};
    m_AbsInvDir = Vec3{std::fabs(m_InvDir.x), std::fabs(m_InvDir.y), std::fabs(m_InvDir.z)};
    m_BoxSlack = Vec3{NODE_SLACK * (std::fabs(rootCenter.x) + rootExtents.x + std::fabs(m_Origin.x)),
                      NODE_SLACK * (std::fabs(rootCenter.y) + rootExtents.y + std::fabs(m_Origin.y)),
                      NODE_SLACK * (std::fabs(rootCenter.z) + rootExtents.z + std::fabs(m_Origin.z))};
}

// The slab test: the ray crosses the (slightly grown) box when the three
// ranges along the ray in which it lies between each pair of faces meet inside
// [0, m_MaxDist] (a segment) or [0, infinity) (a ray).
template <bool Segment>
inline bool RayCollider::NodeHit(const Vec3& c, const Vec3& e)
{
    ++m_NbNodeTests;
    float tNear = 0.0f;
    float tFar = Segment ? m_MaxDist : std::numeric_limits<float>::infinity();
    ClipToSlab(c.x - m_Origin.x, e.x + m_BoxSlack.x, m_InvDir.x, m_AbsInvDir.x, tNear, tFar);
    ClipToSlab(c.y - m_Origin.y, e.y + m_BoxSlack.y, m_InvDir.y, m_AbsInvDir.y, tNear, tFar);
    ClipToSlab(c.z - m_Origin.z, e.z + m_BoxSlack.z, m_InvDir.z, m_AbsInvDir.z, tNear, tFar);
    return tNear <= tFar;
}

void RayCollider::PrepareTriangleTest()
{
    const float ax = std::fabs(m_Dir.x);
    const float ay = std::fabs(m_Dir.y);
    const float az = std::fabs(m_Dir.z);
    m_AxisZ = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
    m_AxisX = (m_AxisZ + 1) % 3;
    m_AxisY = (m_AxisX + 1) % 3;
    const float dz = m_Dir[m_AxisZ];
    if (dz < 0.0f) {
        std::swap(m_AxisX, m_AxisY);
    }
    m_ShearX = m_Dir[m_AxisX] / dz;
    m_ShearY = m_Dir[m_AxisY] / dz;
    m_ShearZ = 1.0f / dz;
    m_FrameOrigin = Vec3{m_Origin[m_AxisX], m_Origin[m_AxisY], m_Origin[m_AxisZ]};
}

// The corners are taken relative to the origin and sheared so that the ray
// becomes the point (0, 0) of the plane. Each corner is moved the same way in
// every triangle that holds it, and the three edge functions are exact (the
// products of two floats are exact in double), so two triangles that share an
// edge agree on the side of it the ray passes: nothing slips between them.
bool RayCollider::TriangleHit(uint32_t tri)
{
    const uint16_t* corners = m_Indices + 3u * tri;
    const float* p0 = m_Verts + 3u * corners[0];
    const float* p1 = m_Verts + 3u * corners[1];
    const float* p2 = m_Verts + 3u * corners[2];
    const float az = p0[m_AxisZ] - m_FrameOrigin.z;
    const float bz = p1[m_AxisZ] - m_FrameOrigin.z;
    const float cz = p2[m_AxisZ] - m_FrameOrigin.z;
    const float ax = (p0[m_AxisX] - m_FrameOrigin.x) - m_ShearX * az;
    const float ay = (p0[m_AxisY] - m_FrameOrigin.y) - m_ShearY * az;
    const float bx = (p1[m_AxisX] - m_FrameOrigin.x) - m_ShearX * bz;
    const float by = (p1[m_AxisY] - m_FrameOrigin.y) - m_ShearY * bz;
    const float cx = (p2[m_AxisX] - m_FrameOrigin.x) - m_ShearX * cz;
    const float cy = (p2[m_AxisY] - m_FrameOrigin.y) - m_ShearY * cz;
    // The weights of the three corners, times twice the projected area.
    const double w0 = double(cx) * by - double(cy) * bx;
    const double w1 = double(ax) * cy - double(ay) * cx;
    const double w2 = double(bx) * ay - double(by) * ax;
    // Weights of both signs: the ray passes beside the triangle. (They are
    // positive when the ray runs against the normal, negative when it runs
    // along it, but only the plane decides the facing below.)
    if ((w0 < 0.0 || w1 < 0.0 || w2 < 0.0) && (w0 > 0.0 || w1 > 0.0 || w2 > 0.0)) {
        return false;
    }
    const double det = w0 + w1 + w2;
    if (det == 0.0) {
        return false;  // seen edge-on
    }
    const float t = static_cast<float>((w0 * az + w1 * bz + w2 * cz) * m_ShearZ / det);
    if (!(t >= 0.0f && t < m_MaxDist)) {
        return false;
    }
    const Facing facing = FacingOf(p0, p1, p2, m_Dir);
    if (facing == Facing::Flat || (m_Culling && facing == Facing::Back)) {
        return false;
    }
    // t and the weights are 0 or positive; fabs turns a -0 into 0.
    m_StabbedFace = RayHit{static_cast<int32_t>(tri), std::fabs(t), std::fabs(static_cast<float>(w1 / det)),
                           std::fabs(static_cast<float>(w2 / det))};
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
        m_Origin = toMesh->TransformPoint(origin);
        m_Dir = toMesh->TransformVector(direction);
    } else {
        m_Origin = origin;
        m_Dir = direction;
    }
    PrepareTriangleTest();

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
    if (noLeaf) {
        PrepareNodeTest(mesh->GetNoLeafNodes()->m_Center, mesh->GetNoLeafNodes()->m_Extents);
    } else {
        PrepareNodeTest(mesh->GetTreeNodes()->m_Center, mesh->GetTreeNodes()->m_Extents);
    }
    if (flags & MESH_LEAF_LISTS) {
        m_LeafIds = mesh->m_LeafIds.get();
        m_LeafDescs = mesh->m_LeafDescs.get();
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
    Vec3 rootCenter;
    Vec3 rootExtents;
    root->GetCenterExtents(rootCenter, rootExtents);
    PrepareNodeTest(rootCenter, rootExtents);
    const bool segment = !IsInfiniteRay();
    ResetQuery(nullptr, capacity);
    m_NbNodeTests = 0;
    if (capacity <= 0) {
        return 0;
    }
    segment ? DescendBoxTree<true>(root, out) : DescendBoxTree<false>(root, out);
    return m_TouchedCount;
}

}  // namespace Vask
