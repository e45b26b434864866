/*
 * Finds the mesh triangles closer than a radius to a segment, comparing squared distances in mesh
 * space. BeginQuery brings the segment there and either settles the query or leaves it to the tree
 * descent, which calls back the node and triangle tests. The query state lives in the collider,
 * and the free functions share one static instance, so each query overwrites the one before.
 */
#include "Collision/LSSCollider.h"

#include "Collision/BoxTree.h"

namespace Vask {

namespace {
LSSCollider g_LSSCollider;
}  // namespace

LSSCollider& Colliders::GetLSSCollider()
{
    return g_LSSCollider;
}

bool LSSCollider::TriangleOverlap(uint32_t tri)
{
    ++m_PrimTests;
    Vec3 v[3];
    FetchTriangle(m_Indices, m_Verts, tri, v);
    // The comparison is strict: with radius 0.5 a squared distance of exactly 0.25 does not count.
    return SegmentTriangleSqrDist(m_Segment, v[0], v[1], v[2]) < m_RadiusSq;
}

bool LSSCollider::BeginQuery(const CollisionMesh* mesh, const Segment& segment, float radius,
                             const Matrix* capsuleWorld, int32_t* ids, int32_t capacity)
{
    ResetQuery(ids, capacity);
    // With no room for ids there is nothing to search, and true keeps Collide from descending.
    if (capacity <= 0) {
        return true;
    }
    m_Indices = mesh->m_Indices;
    m_Verts = mesh->m_Verts;
    m_RadiusSq = radius * radius;
    m_Segment = segment;
    // The order matters: capsule space to world first, then world to mesh. The radius is not
    // transformed, so the matrices must preserve lengths.
    if (capsuleWorld) {
        m_Segment.m_P0 = capsuleWorld->TransformPoint(m_Segment.m_P0);
        m_Segment.m_P1 = capsuleWorld->TransformPoint(m_Segment.m_P1);
    }
    // Declared out here because the returned matrix may be this one.
    Matrix scratch;
    if (const Matrix* toMesh = MeshWorldToLocal(mesh, scratch)) {
        m_Segment.m_P0 = toMesh->TransformPoint(m_Segment.m_P0);
        m_Segment.m_P1 = toMesh->TransformPoint(m_Segment.m_P1);
    }
    if (mesh->m_Flags & MESH_NO_TREE) {
        TestMeshWithoutTree(mesh);
        return true;
    }
    return false;
}

int32_t LSSCollider::Collide(const Segment& segment, float radius, const Matrix* capsuleWorld,
                             const CollisionMesh* mesh, int32_t* ids, int32_t capacity)
{
    if (!BeginQuery(mesh, segment, radius, capsuleWorld, ids, capacity)) {
        DescendMesh(mesh);
    }
    return m_TouchedCount;
}

void LSSCollider::DescendBoxTree(const BoxTreeNode* node, const BoxTreeNode** out)
{
    // The same box test as in the mesh query, so it counts in m_NodeTests too.
    auto nodeTest = [this](const Vec3& c, const Vec3& e) { return NodeOverlap(c, e); };
    CollectBoxTreeLeaves(node, out, nodeTest);
}

int32_t LSSCollider::CollideBoxTree(const Segment& segment, float radius, const BoxTreeNode* root,
                                    const BoxTreeNode** out, int32_t capacity)
{
    if (!root) {
        return 0;
    }
    m_RadiusSq = radius * radius;
    // No matrix is applied: the segment must already be in the tree's space.
    m_Segment = segment;
    ResetQuery(nullptr, capacity);
    if (capacity > 0) {
        DescendBoxTree(root, out);
    }
    // Says only that there was a tree, even when no leaf was within reach.
    return 1;
}

int32_t CollideLSSMesh(const Segment& segment, const Matrix* capsuleWorld, float radius, const CollisionMesh* mesh,
                       int32_t* ids, int32_t capacity)
{
    LSSCollider& collider = g_LSSCollider;
    // The instance outlives the call, so its entry flags are cleared before each query.
    collider.ClearEntryFlags();
    return collider.Collide(segment, radius, capsuleWorld, mesh, ids, capacity);
}

Segment CapsuleShapeSegment(const CollisionShape* shape)
{
    const auto* capsule = static_cast<const CollisionCapsule*>(shape);
    // Length 4 along axis 1 gives the local ends (0, 2, 0) and (0, -2, 0). An axis other than 0 or
    // 1 is taken as z.
    const float h = capsule->m_Length * 0.5f;
    Vec3 end{0.0f, 0.0f, 0.0f};
    if (capsule->m_Axis == 0) {
        end.x = h;
    } else if (capsule->m_Axis == 1) {
        end.y = h;
    } else {
        end.z = h;
    }
    const Vec3 other{-end.x, -end.y, -end.z};
    const Matrix& m = *capsule->m_World;
    return Segment{m.TransformPoint(end), m.TransformPoint(other)};
}

int32_t CollideCapsuleShapeMesh(const CollisionShape* capsule, const CollisionShape* mesh, int32_t* ids,
                                int32_t capacity)
{
    const Segment segment = CapsuleShapeSegment(capsule);
    LSSCollider& collider = g_LSSCollider;
    collider.ClearEntryFlags();
    // The segment is already in world space, hence the null capsule matrix.
    return collider.Collide(segment, static_cast<const CollisionCapsule*>(capsule)->m_Radius, nullptr,
                            static_cast<const CollisionMesh*>(mesh), ids, capacity);
}

}  // namespace Vask
