/*
 * Finds the pairs of triangles that meet between two meshes by walking both bounding trees at
 * once. A query needs BindMeshes first, then Collide or CollideNoLeaf, whose BeginQuery resets the
 * counters and derives the transforms between the mesh frames. Separated boxes prune their
 * subtrees; what survives ends in TriangleTriangleOverlap. Plain trees move B's vertices into A's
 * frame for each pair, while no-leaf trees cache one triangle in the other mesh's frame and run it
 * down a subtree. Hits go into the caller's array, and the descents check IsFull between steps.
 */
#include "Collision/TreeCollider.h"

#include "Collision/Collider.h"

#include <cmath>

namespace Vask {

namespace {

TreeCollider g_TreeCollider;

constexpr float TREE_AXIS_EPSILON = 1e-6f;

// The interval data of one triangle on the projection axis; false for a
// coplanar pair.
bool ComputeIntervals(float vp0, float vp1, float vp2, float d0, float d1, float d2, float d0d1, float d0d2,
                      float& a, float& b, float& c, float& x0, float& x1)
{
    // From the vertex alone on its side of the other triangle's plane (value
    // vp, distance d) and the two others.
    const auto from = [&](float vp, float d, float vpA, float dA, float vpB, float dB) {
        // The edges from the lone vertex cross the other plane at a + b / x0 and a + c / x1. The
        // divisions are left to the caller, which avoids them. With vp 0, d 2, vpA 4 and dA -2, b
        // is 8 and x0 is 4, so the crossing lies at 2, halfway along the edge.
        a = vp;
        b = (vpA - vp) * d;
        c = (vpB - vp) * d;
        x0 = d - dA;
        x1 = d - dB;
    };
    // A positive product means both vertices lie strictly on the same side, which leaves the third
    // one alone. The later branches sort out vertices lying exactly on the plane, and pick a lone
    // vertex with a nonzero distance so that neither x0 nor x1 becomes zero.
    if (d0d1 > 0.0f) {
        from(vp2, d2, vp0, d0, vp1, d1);
    } else if (d0d2 > 0.0f) {
        from(vp1, d1, vp0, d0, vp2, d2);
    } else if (d1 * d2 > 0.0f || d0 != 0.0f) {
        from(vp0, d0, vp1, d1, vp2, d2);
    } else if (d1 != 0.0f) {
        from(vp1, d1, vp0, d0, vp2, d2);
    } else if (d2 != 0.0f) {
        from(vp2, d2, vp0, d0, vp1, d1);
    } else {
        // All three distances are zero: the triangle lies in the other's plane and there is no
        // crossing line to project on.
        return false;
    }
    return true;
}

// Edge P-Q of the first triangle against the three edges of the second, in
// the projection plane (i0, i1).
bool EdgeAgainstTriangleEdges(const Vec3& p, const Vec3& q, const Vec3& u0, const Vec3& u1, const Vec3& u2, int i0,
                              int i1)
{
    const float ax = q[i0] - p[i0];
    const float ay = q[i1] - p[i1];
    const Vec3* edges[3][2] = {{&u0, &u1}, {&u1, &u2}, {&u2, &u0}};
    for (const auto& edge : edges) {
        const Vec3& r = *edge[0];
        const Vec3& s = *edge[1];
        const float bx = r[i0] - s[i0];
        const float by = r[i1] - s[i1];
        const float cx = p[i0] - r[i0];
        const float cy = p[i1] - r[i1];
        // The edges meet at the fraction d / f along P-Q and e / f along R-S. Comparing d and e
        // with f avoids dividing, but the comparisons turn round when f is negative; f = 0 means
        // parallel edges, which are skipped. For P (0,0), Q (2,0), R (1,-1), S (1,3): f = 8, d = 4
        // and e = 2, so they cross at 0.5 and 0.25.
        const float f = ay * bx - ax * by;
        const float d = by * cx - bx * cy;
        if ((f > 0.0f && d >= 0.0f && d <= f) || (f < 0.0f && d <= 0.0f && d >= f)) {
            const float e = ax * cy - ay * cx;
            if (f > 0.0f) {
                if (e >= 0.0f && e <= f) {
                    return true;
                }
            } else if (e <= 0.0f && e >= f) {
                return true;
            }
        }
    }
    return false;
}

// Whether point p lies inside the triangle u0, u1, u2 in the projection plane.
bool PointInTriangle(const Vec3& p, const Vec3& u0, const Vec3& u1, const Vec3& u2, int i0, int i1)
{
    const Vec3* edges[3][2] = {{&u0, &u1}, {&u1, &u2}, {&u2, &u0}};
    float d[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3& s0 = *edges[k][0];
        const Vec3& s1 = *edges[k][1];
        const float a = s1[i1] - s0[i1];
        const float b = -(s1[i0] - s0[i0]);
        const float c = -a * s0[i0] - b * s0[i1];
        // The sign tells on which side of edge k the point lies.
        d[k] = a * p[i0] + b * p[i1] + c;
    }
    // Three equal signs mean inside for either winding. A point exactly on an edge gives a zero
    // and does not count; touching is left to the edge tests that run before this.
    return d[0] * d[1] > 0.0f && d[0] * d[2] > 0.0f;
}

}  // namespace

TreeCollider& Colliders::GetTreeCollider()
{
    return g_TreeCollider;
}

// ---------------------------------------------------------------------------
// Triangle against triangle

bool CoplanarTriangleOverlap(const Vec3& n, const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& u0,
                             const Vec3& u1, const Vec3& u2)
{
    // Projects along the axis where the normal is largest, which keeps the triangles from
    // collapsing to a line. A normal of (0.2, -0.9, 0.4) drops y and keeps x and z.
    const float ax = std::fabs(n.x);
    const float ay = std::fabs(n.y);
    const float az = std::fabs(n.z);
    int i0;
    int i1;
    if (ax > ay) {
        if (ax > az) {
            i0 = 1;
            i1 = 2;
        } else {
            i0 = 0;
            i1 = 1;
        }
    } else if (az > ay) {
        i0 = 0;
        i1 = 1;
    } else {
        i0 = 0;
        i1 = 2;
    }
    if (EdgeAgainstTriangleEdges(v0, v1, u0, u1, u2, i0, i1) || EdgeAgainstTriangleEdges(v1, v2, u0, u1, u2, i0, i1) ||
        EdgeAgainstTriangleEdges(v2, v0, u0, u1, u2, i0, i1)) {
        return true;
    }
    // With no edges crossing, the triangles are either apart or one holds the other entirely, so
    // one vertex of each is enough to tell.
    return PointInTriangle(v0, u0, u1, u2, i0, i1) || PointInTriangle(u0, v0, v1, v2, i0, i1);
}

bool TriangleTriangleOverlap(const Vec3& v0, const Vec3& v1, const Vec3& v2, const Vec3& u0, const Vec3& u1,
                             const Vec3& u2)
{
    // The normal keeps its length: it scales the distances to this plane alike, and that factor
    // cancels in the interval ratios.
    const Vec3 n1 = (v1 - v0).Cross(v2 - v0);
    const float d1 = -n1.Dot(v0);
    const float du0 = n1.Dot(u0) + d1;
    const float du1 = n1.Dot(u1) + d1;
    const float du2 = n1.Dot(u2) + d1;
    const float du0du1 = du0 * du1;
    const float du0du2 = du0 * du2;
    // All of the second triangle lies strictly on one side of the first one's plane. A vertex on
    // the plane makes a product zero and goes on to the full test.
    if (du0du1 > 0.0f && du0du2 > 0.0f) {
        return false;
    }

    const Vec3 n2 = (u1 - u0).Cross(u2 - u0);
    const float d2 = -n2.Dot(u0);
    const float dv0 = n2.Dot(v0) + d2;
    const float dv1 = n2.Dot(v1) + d2;
    const float dv2 = n2.Dot(v2) + d2;
    const float dv0dv1 = dv0 * dv1;
    const float dv0dv2 = dv0 * dv2;
    if (dv0dv1 > 0.0f && dv0dv2 > 0.0f) {
        return false;
    }

    // Both triangles meet the line shared by the two planes in an interval, and they overlap when
    // the intervals do. Projecting on the largest component of its direction instead of on the
    // line itself keeps the order of the points and saves a dot product per vertex.
    const Vec3 dir = n1.Cross(n2);
    int index = 0;
    float largest = std::fabs(dir.x);
    if (std::fabs(dir.y) > largest) {
        largest = std::fabs(dir.y);
        index = 1;
    }
    if (std::fabs(dir.z) > largest) {
        index = 2;
    }
    const float vp0 = v0[index];
    const float vp1 = v1[index];
    const float vp2 = v2[index];
    const float up0 = u0[index];
    const float up1 = u1[index];
    const float up2 = u2[index];

    float a;
    float b;
    float c;
    float x0;
    float x1;
    if (!ComputeIntervals(vp0, vp1, vp2, dv0, dv1, dv2, dv0dv1, dv0dv2, a, b, c, x0, x1)) {
        return CoplanarTriangleOverlap(n1, v0, v1, v2, u0, u1, u2);
    }
    float d;
    float e;
    float f;
    float y0;
    float y1;
    if (!ComputeIntervals(up0, up1, up2, du0, du1, du2, du0du1, du0du2, d, e, f, y0, y1)) {
        return CoplanarTriangleOverlap(n1, v0, v1, v2, u0, u1, u2);
    }

    // All four interval ends are multiplied by x0 x1 y0 y1 to clear the denominators: a + b / x0
    // becomes a xxyy + b x1 yy. The factor is common to both intervals, so the comparison still
    // holds.
    const float xx = x0 * x1;
    const float yy = y0 * y1;
    const float xxyy = xx * yy;
    float tmp = a * xxyy;
    float i10 = tmp + b * x1 * yy;
    float i11 = tmp + c * x0 * yy;
    tmp = d * xxyy;
    float i20 = tmp + e * xx * y1;
    float i21 = tmp + f * xx * y0;
    if (i10 > i11) {
        const float t = i10;
        i10 = i11;
        i11 = t;
    }
    if (i20 > i21) {
        const float t = i20;
        i20 = i21;
        i21 = t;
    }
    // Intervals that share just an end point count as overlapping.
    return !(i11 < i20 || i21 < i10);
}

// ---------------------------------------------------------------------------
// Query start and box pairs

void TreeCollider::BindMeshes(const CollisionMesh& meshA, const CollisionMesh& meshB)
{
    // BeginQuery leaves these alone, so bind again whenever the next query is for other meshes.
    m_IndicesA = meshA.m_Indices;
    m_VertsA = meshA.m_Verts;
    m_IndicesB = meshB.m_Indices;
    m_VertsB = meshB.m_Verts;
}

void TreeCollider::GetStats(int32_t* nodeTests, int32_t* primTests, int32_t* nodePrimTests) const
{
    if (nodeTests) {
        *nodeTests = m_NodeTests;
    }
    if (primTests) {
        *primTests = m_PrimTests;
    }
    if (nodePrimTests) {
        *nodePrimTests = m_NodePrimTests;
    }
}

// A null world matrix stands for the identity. The others must be rigid, since they are inverted
// as such. The counters are reset here, ahead of the callers' checks for empty input, so GetStats
// reports zeros after a query that had nothing to do.
void TreeCollider::BeginQuery(const Matrix* worldA, const Matrix* worldB, TrianglePair* pairs, int32_t maxPairs)
{
    m_PairCount = 0;
    m_MaxPairs = maxPairs;
    m_NodeTests = 0;
    m_PrimTests = 0;
    m_NodePrimTests = 0;
    Matrix invA;
    Matrix invB;
    invA.SetIdentity();
    invB.SetIdentity();
    if (worldA) {
        worldA->GetInverseRigid(invA);
    }
    if (worldB) {
        worldB->GetInverseRigid(invB);
    }
    if (worldA) {
        worldA->Multiply(m_AToB, invB);
    } else {
        m_AToB = invB;
    }
    if (worldB) {
        worldB->Multiply(m_BToA, invA);
    } else {
        m_BToA = invA;
    }
    // Points are row vectors: the translation sits in elements 12 to 14, and row i of the rotation
    // is axis i of B seen from A.
    m_TransBToA = Vec3{m_BToA.m[12], m_BToA.m[13], m_BToA.m[14]};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The small addition widens the radii. Without it, nearly parallel box edges give a
            // cross axis close to zero, where rounding alone could report a separation.
            m_AbsBToA[i][j] = std::fabs(m_BToA.m[4 * i + j]) + TREE_AXIS_EPSILON;
        }
    }
    m_Pairs = pairs;
}

bool TreeCollider::BoxPairOverlap(const Vec3& centerA, const Vec3& extentsA, const Vec3& centerB,
                                  const Vec3& extentsB)
{
    using ColliderBits::AbsGreater;
    // Counted before the tests, because the root pair is recognised further down by a count of 1.
    ++m_NodeTests;
    const float* R = m_BToA.m;
    const auto r = [R](int i, int j) { return R[4 * i + j]; };
    const float(&A)[3][3] = m_AbsBToA;
    const float cA[3] = {centerA.x, centerA.y, centerA.z};
    const float eA[3] = {extentsA.x, extentsA.y, extentsA.z};
    const float eB[3] = {extentsB.x, extentsB.y, extentsB.z};
    const float trans[3] = {m_TransBToA.x, m_TransBToA.y, m_TransBToA.z};
    float t[3];
    for (int k = 0; k < 3; ++k) {
        // The centre of box B in A's frame, relative to the centre of box A.
        t[k] = centerB.x * r(0, k) + centerB.y * r(1, k) + centerB.z * r(2, k) + trans[k] - cA[k];
    }
    for (int k = 0; k < 3; ++k) {
        if (AbsGreater(t[k], eA[k] + eB[0] * A[0][k] + eB[1] * A[1][k] + eB[2] * A[2][k])) {
            return false;
        }
    }
    // Axes of B: its own half extent plus the extents of A projected on that axis.
    for (int i = 0; i < 3; ++i) {
        const float projection = t[0] * r(i, 0) + t[1] * r(i, 1) + t[2] * r(i, 2);
        if (AbsGreater(projection, eB[i] + eA[0] * A[i][0] + eA[1] * A[i][1] + eA[2] * A[i][2])) {
            return false;
        }
    }
    // The nine edge axes are tested for the root pair, and for the rest only on request. Leaving
    // them out can let separated boxes through, which costs further tests but loses no pair.
    if (!m_FullBoxTest && m_NodeTests != 1) {
        return true;
    }
    for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3;
        const int j2 = (j + 2) % 3;
        for (int i = 0; i < 3; ++i) {
            const int i1 = (i + 1) % 3;
            const int i2 = (i + 2) % 3;
            // The offset projected on the cross product of A's axis j and B's axis i. For j = 0
            // that axis is (0, -r(i,2), r(i,1)), which gives t[2] r(i,1) - t[1] r(i,2).
            const float projection = t[j2] * r(i, j1) - t[j1] * r(i, j2);
            const float radius = eA[j1] * A[i][j2] + eA[j2] * A[i][j1] + eB[i1] * A[i2][j] + eB[i2] * A[i1][j];
            if (AbsGreater(projection, radius)) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Plain trees

void TreeCollider::TestTrianglePair(uint32_t a, uint32_t b)
{
    ++m_PrimTests;
    Vec3 v[3];
    Vec3 u[3];
    FetchTriangle(m_IndicesA, m_VertsA, a, v);
    FetchTriangle(m_IndicesB, m_VertsB, b, u);
    for (Vec3& p : u) {
        p = m_BToA.TransformPoint(p);
    }
    if (TriangleTriangleOverlap(v[0], v[1], v[2], u[0], u[1], u[2])) {
        // The write itself checks no limit. Room is guaranteed by refusing a maxPairs of zero or
        // less and by asking IsFull before the walk goes on.
        m_Pairs[m_PairCount++] = TrianglePair{a, b};
    }
}

// Recurses into all child pairs but the last, which the loop takes over to save a call. When only
// one side is a leaf it stays put while the other side is opened.
void TreeCollider::DescendTreePair(const CollisionTreeNode* a, const CollisionTreeNode* b)
{
    for (;;) {
        if (!BoxPairOverlap(a->m_Center, a->m_Extents, b->m_Center, b->m_Extents)) {
            return;
        }
        const bool leafA = a->IsLeaf();
        const bool leafB = b->IsLeaf();
        if (leafA && leafB) {
            TestTrianglePair(a->GetPrimitive(), b->GetPrimitive());
            return;
        }
        if (leafA) {
            DescendTreePair(a, b->GetNeg());
            if (IsFull()) {
                return;
            }
            b = b->GetPos();
            continue;
        }
        if (leafB) {
            DescendTreePair(a->GetNeg(), b);
            if (IsFull()) {
                return;
            }
            a = a->GetPos();
            continue;
        }
        DescendTreePair(a->GetNeg(), b->GetNeg());
        if (IsFull()) {
            return;
        }
        DescendTreePair(a->GetNeg(), b->GetPos());
        if (IsFull()) {
            return;
        }
        DescendTreePair(a->GetPos(), b->GetNeg());
        if (IsFull()) {
            return;
        }
        a = a->GetPos();
        b = b->GetPos();
    }
}

int32_t TreeCollider::Collide(const CollisionTree& treeA, const CollisionTree& treeB, const Matrix* worldA,
                              const Matrix* worldB, TrianglePair* pairs, int32_t maxPairs)
{
    BeginQuery(worldA, worldB, pairs, maxPairs);
    // An empty tree has no root to read, so it is turned away before the descent.
    if (maxPairs <= 0 || treeA.m_NbNodes <= 0 || treeB.m_NbNodes <= 0) {
        return 0;
    }
    DescendTreePair(treeA.m_Nodes.get(), treeB.m_Nodes.get());
    return m_PairCount;
}

// ---------------------------------------------------------------------------
// No-leaf trees

void TreeCollider::CacheLeaf(bool meshA, uint32_t tri)
{
    // Stores the triangle in the other mesh's frame, so that one transform serves all the boxes
    // and triangles it is then compared with. The flag records whose triangle it is;
    // TestLeafTriangle relies on it to fetch from the opposite mesh.
    m_CacheHoldsA = meshA;
    m_LeafIndex = tri;
    Vec3 v[3];
    if (meshA) {
        FetchTriangle(m_IndicesA, m_VertsA, tri, v);
        for (int k = 0; k < 3; ++k) {
            m_LeafVerts[k] = m_AToB.TransformPoint(v[k]);
        }
    } else {
        FetchTriangle(m_IndicesB, m_VertsB, tri, v);
        for (int k = 0; k < 3; ++k) {
            m_LeafVerts[k] = m_BToA.TransformPoint(v[k]);
        }
    }
}

void TreeCollider::TestLeafTriangle(uint32_t tri)
{
    ++m_PrimTests;
    Vec3 u[3];
    if (m_CacheHoldsA) {
        FetchTriangle(m_IndicesB, m_VertsB, tri, u);
    } else {
        FetchTriangle(m_IndicesA, m_VertsA, tri, u);
    }
    if (TriangleTriangleOverlap(m_LeafVerts[0], m_LeafVerts[1], m_LeafVerts[2], u[0], u[1], u[2])) {
        // The pair is written with A's triangle first whichever side is cached.
        m_Pairs[m_PairCount++] = m_CacheHoldsA ? TrianglePair{m_LeafIndex, tri} : TrianglePair{tri, m_LeafIndex};
    }
}

bool TreeCollider::LeafBoxOverlap(const Vec3& center, const Vec3& h)
{
    ++m_NodePrimTests;
    // Moving the box centre to the origin turns the box into the range -h to h on each axis.
    const Vec3 q0 = m_LeafVerts[0] - center;
    const Vec3 q1 = m_LeafVerts[1] - center;
    const Vec3 q2 = m_LeafVerts[2] - center;
    const Vec3* q[3] = {&q0, &q1, &q2};
    const float he[3] = {h.x, h.y, h.z};
    for (int axis = 0; axis < 3; ++axis) {
        float lo = (*q[0])[axis];
        float hi = lo;
        for (int k = 1; k < 3; ++k) {
            const float p = (*q[k])[axis];
            if (p < lo) {
                lo = p;
            }
            if (p > hi) {
                hi = p;
            }
        }
        if (lo > he[axis] || hi < -he[axis]) {
            return false;
        }
    }
    const Vec3 e0 = q1 - q0;
    const Vec3 e1 = q2 - q1;
    const Vec3 n = e0.Cross(e1);
    const float d = -n.Dot(q0);
    // The box corner farthest along n. If even that one lies behind the triangle's plane, the box
    // is apart from it: with n (1,1,0), h (1,1,1) and q0 (3,0,0), 2 - 3 is negative.
    const Vec3 m{n.x > 0.0f ? h.x : -h.x, n.y > 0.0f ? h.y : -h.y, n.z > 0.0f ? h.z : -h.z};
    if (n.Dot(m) + d < 0.0f) {
        return false;
    }
    // Stopping here may accept a box that the edge axes would reject, at the cost of more tests
    // but never of a missed pair.
    if (!m_FullTriBoxTest) {
        return true;
    }
    const Vec3 e2 = m_LeafVerts[0] - m_LeafVerts[2];
    // The edge axes share the box collider's test (box axes and plane again
    // decide nothing new).
    return TriangleBoxOverlapMoved(q0, q1, q2, e2, h);
}

// The cached triangle against the nodes and triangles of a subtree.
struct TreeCollider::LeafVisitor {
    TreeCollider& collider;

    // The node's box goes in untransformed, because the cached triangle is already in this tree's
    // frame.
    bool Enter(const CollisionTreeNoLeafNode* node) { return collider.LeafBoxOverlap(node->m_Center, node->m_Extents); }
    void Leaf(uint32_t tri) { collider.TestLeafTriangle(tri); }
    bool Stop() const { return collider.IsFull(); }
};

void TreeCollider::DescendSubtreeB(const CollisionTreeNoLeafNode* node)
{
    LeafVisitor visitor{*this};
    DescendNodes(node, visitor);
}

void TreeCollider::DescendSubtreeA(const CollisionTreeNoLeafNode* node)
{
    // The same walk over tree A with a triangle of mesh B cached.
    DescendSubtreeB(node);
}

// r comes from tree A and s from tree B. An odd value is a triangle, its index shifted up by one
// (13 is triangle 6), and an even one is a node's address. If r is a triangle, the caller must
// have cached it already: its index is not read here.
void TreeCollider::HandleReferences(uintptr_t r, uintptr_t s)
{
    const bool triangleR = (r & 1) != 0;
    const bool triangleS = (s & 1) != 0;
    if (triangleR) {
        if (triangleS) {
            TestLeafTriangle(static_cast<uint32_t>(s >> 1));
        } else {
            DescendSubtreeB(reinterpret_cast<const CollisionTreeNoLeafNode*>(s));
        }
        return;
    }
    if (triangleS) {
        // Overwrites the cache, so a triangle of A that is needed later has to be cached after
        // this call.
        CacheLeaf(false, static_cast<uint32_t>(s >> 1));
        DescendSubtreeA(reinterpret_cast<const CollisionTreeNoLeafNode*>(r));
        return;
    }
    DescendNoLeafPair(reinterpret_cast<const CollisionTreeNoLeafNode*>(r),
                      reinterpret_cast<const CollisionTreeNoLeafNode*>(s));
}

void TreeCollider::DescendNoLeafPair(const CollisionTreeNoLeafNode* a, const CollisionTreeNoLeafNode* b)
{
    for (;;) {
        if (!BoxPairOverlap(a->m_Center, a->m_Extents, b->m_Center, b->m_Extents)) {
            return;
        }
        if (a->HasPosLeaf()) {
            CacheLeaf(true, a->GetPosPrimitive());
        }
        HandleReferences(a->m_PosData, b->m_PosData);
        if (IsFull()) {
            return;
        }
        // A triangle of mesh A stays cached: nothing in between replaces it.
        HandleReferences(a->m_PosData, b->m_NegData);
        if (IsFull()) {
            return;
        }
        // Cached only now: the two calls above either still needed A's other triangle or, if that
        // child is a node, may have replaced the cache themselves.
        if (a->HasNegLeaf()) {
            CacheLeaf(true, a->GetNegPrimitive());
        }
        HandleReferences(a->m_NegData, b->m_PosData);
        if (IsFull()) {
            return;
        }
        // The loop can go on only with two nodes, so a last pair that includes a triangle is
        // handed over instead.
        if (a->HasNegLeaf() || b->HasNegLeaf()) {
            HandleReferences(a->m_NegData, b->m_NegData);
            return;
        }
        const CollisionTreeNoLeafNode* nextA = a->GetNeg();
        b = b->GetNeg();
        a = nextA;
    }
}

// Follows the same rules as Collide: meshes bound beforehand, and an empty tree or no room for
// pairs gives 0.
int32_t TreeCollider::CollideNoLeaf(const CollisionTreeNoLeaf& treeA, const CollisionTreeNoLeaf& treeB,
                                    const Matrix* worldA, const Matrix* worldB, TrianglePair* pairs,
                                    int32_t maxPairs)
{
    BeginQuery(worldA, worldB, pairs, maxPairs);
    if (maxPairs <= 0 || treeA.m_NbNodes <= 0 || treeB.m_NbNodes <= 0) {
        return 0;
    }
    DescendNoLeafPair(treeA.m_Nodes.get(), treeB.m_Nodes.get());
    return m_PairCount;
}

}  // namespace Vask
