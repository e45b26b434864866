/*
 * Finds the triangles of a mesh that an axis-aligned box touches and writes their ids into the
 * caller's array. CollideAABBMesh points one static collider at the mesh's arrays and carries the
 * world box into mesh space. Collide then resets the counts, lets BeginQuery answer a mesh without
 * a tree, and otherwise walks the tree, where triangles that no node test settles go through the
 * separating-axis test. The index and vertex pointers must be set before Collide, which does not
 * set them, and a new query overwrites the state of the last.
 */
#include "Collision/Collider.h"

#include "Collision/BoxTree.h"

#include <cmath>

namespace Vask {

namespace {
AABBCollider g_AABBCollider;
}  // namespace

// This is the instance CollideAABBMesh uses, so GetStats on it describes the most recent query.
AABBCollider& Colliders::GetAABBCollider()
{
    return g_AABBCollider;
}

// The result may point at scratch, so scratch must outlive its use. Null means that mesh space
// already is world space.
const Matrix* MeshWorldToLocal(const CollisionShape* mesh, Matrix& scratch)
{
    if (!mesh->m_World) {
        return nullptr;
    }
    if (mesh->m_InverseWorld) {
        return mesh->m_InverseWorld;
    }
    mesh->m_World->GetInverseRigid(scratch);
    return &scratch;
}

// ---------------------------------------------------------------------------
// Collider base

int32_t Collider::ResetQuery(int32_t* ids, int32_t capacity)
{
    m_Touched = ids;
    m_TouchedMax = capacity;
    m_TouchedCount = 0;
    m_NodeTests = 0;
    m_PrimTests = 0;
    return 0;
}

void Collider::GetStats(int32_t* outNodeTests, int32_t* outPrimTests) const
{
    if (outNodeTests) {
        *outNodeTests = m_NodeTests;
    }
    if (outPrimTests) {
        *outPrimTests = m_PrimTests;
    }
}

namespace {

// Appends every primitive under a node, without tests.
struct AddAllVisitor {
    // Append has no bounds check; Stop reports when the caller's array is full.
    Collider& collider;

    template <class Node>
    bool Enter(const Node*)
    {
        return true;
    }
    void Leaf(uint32_t primitive) { collider.Append(primitive); }
    bool Stop() const { return collider.IsFull(); }
};

}  // namespace

void Collider::AddSubtree(const CollisionTreeNode* node)
{
    AddAllVisitor visitor{*this};
    DescendNodes(node, visitor);
}

void Collider::AddSubtreeNoLeaf(const CollisionTreeNoLeafNode* node)
{
    AddAllVisitor visitor{*this};
    DescendNodes(node, visitor);
}

// ---------------------------------------------------------------------------
// Triangle against box

namespace {

struct Projection {
    float lo;
    float hi;
};

inline Projection Span(float a, float b)
{
    return a < b ? Projection{a, b} : Projection{b, a};
}

inline bool Outside(const Projection& p, float r)
{
    // The box projects to [-r, r] on an axis through its centre. Mere touching, such as lo == r,
    // is not outside.
    return p.lo > r || p.hi < -r;
}

}  // namespace

// Each step looks for an axis on which triangle and box do not meet. One such axis proves a miss,
// so the cheap box axes go first and true is returned only when no tested axis separates them.
bool TriangleBoxOverlapMoved(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& e2, const Vec3& h)
{
    // Box axes.
    {
        const float lo = std::fmin(std::fmin(p0.x, p1.x), p2.x);
        const float hi = std::fmax(std::fmax(p0.x, p1.x), p2.x);
        if (lo > h.x || hi < -h.x) {
            return false;
        }
    }
    {
        const float lo = std::fmin(std::fmin(p0.y, p1.y), p2.y);
        const float hi = std::fmax(std::fmax(p0.y, p1.y), p2.y);
        if (lo > h.y || hi < -h.y) {
            return false;
        }
    }
    {
        const float lo = std::fmin(std::fmin(p0.z, p1.z), p2.z);
        const float hi = std::fmax(std::fmax(p0.z, p1.z), p2.z);
        if (lo > h.z || hi < -h.z) {
            return false;
        }
    }

    // The triangle's plane, one side only.
    const Vec3 e0{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Vec3 e1{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    const Vec3 n{e0.y * e1.z - e0.z * e1.y, e0.z * e1.x - e0.x * e1.z, e0.x * e1.y - e0.y * e1.x};
    const float d = -(n.x * p0.x + n.y * p0.y + n.z * p0.z);
    // vmax is the box corner farthest along n; if even it lies behind the plane, the whole box
    // does. With n = (0, 0, 1), p0.z = 2 and h.z = 1, d is -2 and the sum 1 - 2 = -1 rejects. A
    // zero-area triangle with n = 0 passes this step.
    const Vec3 vmax{n.x > 0.0f ? h.x : -h.x, n.y > 0.0f ? h.y : -h.y, n.z > 0.0f ? h.z : -h.z};
    if (n.x * vmax.x + n.y * vmax.y + n.z * vmax.z + d < 0.0f) {
        return false;
    }

    // Nine edge axes.
    const auto axisX = [&h](const Vec3& e, const Vec3& a, const Vec3& b) {
        const float r = std::fabs(e.z) * h.y + std::fabs(e.y) * h.z;
        return Outside(Span(e.z * a.y - e.y * a.z, e.z * b.y - e.y * b.z), r);
    };
    const auto axisY = [&h](const Vec3& e, const Vec3& a, const Vec3& b) {
        const float r = std::fabs(e.z) * h.x + std::fabs(e.x) * h.z;
        return Outside(Span(-e.z * a.x + e.x * a.z, -e.z * b.x + e.x * b.z), r);
    };
    const auto axisZ = [&h](const Vec3& e, const Vec3& a, const Vec3& b) {
        const float r = std::fabs(e.y) * h.x + std::fabs(e.x) * h.y;
        return Outside(Span(e.y * a.x - e.x * a.y, e.y * b.x - e.x * b.y), r);
    };
    // These axes catch triangles that pass a box corner diagonally. For h = (1, 1, 1) and vertices
    // (0, 3, 0), (3, 0, 0), (3, 3, 0), the box axes and the plane all pass, but axisZ with e0 =
    // (3, -3, 0) gives the span [-18, -9] against r = 6, a miss.
    if (axisX(e0, p0, p2) || axisY(e0, p0, p2) || axisZ(e0, p1, p2)) {
        return false;
    }
    if (axisX(e1, p0, p2) || axisY(e1, p0, p2) || axisZ(e1, p0, p1)) {
        return false;
    }
    if (axisX(e2, p0, p1) || axisY(e2, p0, p1) || axisZ(e2, p1, p2)) {
        return false;
    }
    return true;
}

bool TriangleBoxOverlap(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& center, const Vec3& halfExtents)
{
    const Vec3 p0{a.x - center.x, a.y - center.y, a.z - center.z};
    const Vec3 p1{b.x - center.x, b.y - center.y, b.z - center.z};
    const Vec3 p2{c.x - center.x, c.y - center.y, c.z - center.z};
    // Taken from the unmoved vertices, since subtracting the centre from both ends would not
    // change the edge.
    const Vec3 e2{a.x - c.x, a.y - c.y, a.z - c.z};
    return TriangleBoxOverlapMoved(p0, p1, p2, e2, halfExtents);
}

// ---------------------------------------------------------------------------
// AABB collider

bool AABBCollider::TriangleOverlap(uint32_t tri)
{
    FetchTriangle(m_Indices, m_Verts, tri, m_TriVerts);
    ++m_PrimTests;
    return TriangleBoxOverlap(m_TriVerts[0], m_TriVerts[1], m_TriVerts[2], m_Center, m_Extents);
}

bool AABBCollider::BeginQuery(const CollisionMesh* mesh, const BoundingBox& box, int32_t* ids, int32_t capacity)
{
    ResetQuery(ids, capacity);
    // The path without a tree appends before it checks for room, so a capacity of zero or less
    // must end here, with the count already reset to 0.
    if (capacity <= 0) {
        return true;
    }
    m_Center = Vec3{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f};
    m_Extents =
        Vec3{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f, (box.max.z - box.min.z) * 0.5f};
    if (mesh->m_Flags & MESH_NO_TREE) {
        TestMeshWithoutTree(mesh);
        return true;
    }
    // Only NodeInside reads the corners, so they are set just for queries that go on to a tree.
    m_Min = box.min;
    m_Max = box.max;
    return false;
}

int32_t AABBCollider::Collide(const BoundingBox& box, const CollisionMesh* mesh, int32_t* ids, int32_t capacity)
{
    if (!BeginQuery(mesh, box, ids, capacity)) {
        DescendMesh(mesh);
    }
    return m_TouchedCount;
}

void AABBCollider::DescendBoxTree(const BoxTreeNode* node)
{
    for (;;) {
        Vec3 c;
        Vec3 e;
        node->GetCenterExtents(c, e);
        if (!NodeOverlap(c, e)) {
            return;
        }
        // A leaf's primitives are appended without a triangle test, and so is the whole run of a
        // node that lies inside the box.
        if (node->IsLeaf() || NodeInside(c, e)) {
            for (uint32_t i = 0; i < node->m_NbPrims && !IsFull(); ++i) {
                Append(node->m_Prims[i]);
            }
            return;
        }
        // Recursion takes the positive child and the loop takes the negative one, so only positive
        // steps deepen the stack.
        DescendBoxTree(node->GetPos());
        if (IsFull()) {
            return;
        }
        node = node->GetNeg();
    }
}

int32_t CollideAABBMesh(const BoundingBox& box, const CollisionMesh* mesh, int32_t* ids, int32_t capacity)
{
    AABBCollider& collider = g_AABBCollider;
    collider.ClearEntryFlags();
    collider.m_Indices = mesh->m_Indices;
    collider.m_Verts = mesh->m_Verts;

    Matrix scratch;
    const Matrix* toMesh = MeshWorldToLocal(mesh, scratch);
    if (!toMesh) {
        return collider.Collide(box, mesh, ids, capacity);
    }
    // The smallest axis-aligned box around the carried box.
    const Matrix& m = *toMesh;
    // Starts at one carried corner and adds the three carried box edges: negative components widen
    // lo, the others hi. With rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), size (2, 4, 1) and origin 0,
    // x becomes [-4, 0], y [0, 2] and z [0, 1]. Triangles are tested against this enclosing box,
    // so under a rotation some reported ones may miss the original box.
    const Vec3 origin = m.TransformPoint(box.min);
    float lo[3] = {origin.x, origin.y, origin.z};
    float hi[3] = {origin.x, origin.y, origin.z};
    const float size[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const float d = size[i] * m.m[4 * i + j];
            if (std::signbit(d)) {
                lo[j] += d;
            } else {
                hi[j] += d;
            }
        }
    }
    const BoundingBox carried{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
    return collider.Collide(carried, mesh, ids, capacity);
}

}  // namespace Vask
