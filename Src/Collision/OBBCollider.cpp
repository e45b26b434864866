/*
 * Lists the triangles of a mesh that a freely turned box touches, with tree nodes given in the
 * mesh's space and triangles moved into the box's. BeginQuery stores both transforms and the box's
 * projected radii, and the tree walk follows only if BeginQuery has not already answered. The node
 * and triangle tests read those stored values, so they hold only for the box and mesh of the last
 * query. CollideOBBMesh works on the single static collider, so queries through it must run one
 * after another.
 */
#include "Collision/OBBCollider.h"

#include <cmath>

namespace Vask {

namespace {
OBBCollider g_OBBCollider;

constexpr float OBB_AXIS_EPSILON = 1e-6f;

// Whether the matrix's 3x3 part keeps lengths (its rows of unit length and
// square to each other).
bool IsRigid(const Matrix& m)
{
    constexpr float TOLERANCE = 1e-4f;
    for (int i = 0; i < 3; ++i) {
        const Vec3 a{m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]};
        // The tolerance applies to the squared length: a scale of 1.01 gives about 1.02, off by
        // 0.02, and fails. A mirrored matrix passes, since only lengths and right angles are
        // checked.
        if (std::fabs(a.Dot(a) - 1.0f) > TOLERANCE)
            return false;
        for (int j = i + 1; j < 3; ++j) {
            const Vec3 b{m.m[4 * j], m.m[4 * j + 1], m.m[4 * j + 2]};
            if (std::fabs(a.Dot(b)) > TOLERANCE)
                return false;
        }
    }
    return true;
}

}  // namespace

OBBCollider& Colliders::GetOBBCollider()
{
    return g_OBBCollider;
}

bool OBBCollider::BeginQuery(const CollisionMesh* mesh, const Vec3& halfExtents, const Matrix* boxWorld,
                             int32_t* ids, int32_t capacity)
{
    ResetQuery(ids, capacity);
    if (capacity <= 0) {
        return true;
    }
    m_BoxExtents = halfExtents;

    Matrix identity;
    identity.SetIdentity();
    const Matrix& wb = boxWorld ? *boxWorld : identity;
    Matrix ib = identity;
    if (boxWorld) {
        // The rigid inverse is right only for a rotation with a translation, so the box's
        // placement must carry no scale; its size belongs in the half extents.
        boxWorld->GetInverseRigid(ib);
    }
    if (mesh->m_World) {
        Matrix scratch;
        const Matrix* im = MeshWorldToLocal(mesh, scratch);
        mesh->m_World->Multiply(m_ModelToBox, ib);
        wb.Multiply(m_BoxToModel, *im);
    } else {
        m_ModelToBox = ib;
        m_BoxToModel = wb;
    }
    if (!IsRigid(m_BoxToModel)) {
        // A scaled mesh: the box is no box in the mesh's space. The query
        // takes the axis-aligned box around it there instead (the contacts
        // themselves are worked out in world space).
        float e[3];
        for (int j = 0; j < 3; ++j) {
            // Each mesh axis sums the reach of the three box axes along it. With rows (0.5, 0, 0),
            // (0, 0.5, 0) and (0, 0, 0.5), half extents of 2 become 1.
            e[j] = std::fabs(m_BoxToModel.m[j]) * m_BoxExtents.x + std::fabs(m_BoxToModel.m[4 + j]) * m_BoxExtents.y +
                   std::fabs(m_BoxToModel.m[8 + j]) * m_BoxExtents.z;
        }
        m_BoxExtents = Vec3{e[0], e[1], e[2]};
        const Vec3 centre{m_BoxToModel.m[12], m_BoxToModel.m[13], m_BoxToModel.m[14]};
        // Both matrices become plain shifts that undo each other. This must come before the
        // translations and radii below are taken from them.
        m_BoxToModel.SetIdentity();
        m_BoxToModel.m[12] = centre.x;
        m_BoxToModel.m[13] = centre.y;
        m_BoxToModel.m[14] = centre.z;
        m_ModelToBox.SetIdentity();
        m_ModelToBox.m[12] = -centre.x;
        m_ModelToBox.m[13] = -centre.y;
        m_ModelToBox.m[14] = -centre.z;
    }
    m_TModelToBox = Vec3{m_ModelToBox.m[12], m_ModelToBox.m[13], m_ModelToBox.m[14]};
    m_TBoxToModel = Vec3{m_BoxToModel.m[12], m_BoxToModel.m[13], m_BoxToModel.m[14]};

    if (mesh->m_Flags & MESH_NO_TREE) {
        TestMeshWithoutTree(mesh);
        return true;
    }

    const float* r = m_BoxToModel.m;
    float* a = m_AbsBoxToModel.m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The small addition only widens the radii, so that rounding on a nearly parallel edge
            // pair, whose cross axis is almost zero, does not reject a node that touches.
            a[4 * i + j] = std::fabs(r[4 * i + j]) + OBB_AXIS_EPSILON;
        }
    }
    const float h0 = m_BoxExtents.x;
    const float h1 = m_BoxExtents.y;
    const float h2 = m_BoxExtents.z;
    // The box's faces with the translation moved over, so that NodeInside need only rotate a
    // node's centre. With h0 = 2 and a translation of 5, the bounds are -3 and -7.
    m_InsideMax = Vec3{h0 - m_TModelToBox.x, h1 - m_TModelToBox.y, h2 - m_TModelToBox.z};
    m_InsideMin = Vec3{-h0 - m_TModelToBox.x, -h1 - m_TModelToBox.y, -h2 - m_TModelToBox.z};
    // These radii depend on the box and not on the node, so one computation serves the whole
    // query. Entry 3j + i of the cross radii belongs to mesh axis j and box axis i.
    for (int j = 0; j < 3; ++j) {
        m_BoxRadius[j] = h0 * a[j] + h1 * a[4 + j] + h2 * a[8 + j];
    }
    // A[i][j] is a[4i + j].
    m_CrossRadius[0] = h1 * a[8 + 0] + h2 * a[4 + 0];
    m_CrossRadius[1] = h0 * a[8 + 0] + h2 * a[0 + 0];
    m_CrossRadius[2] = h0 * a[4 + 0] + h1 * a[0 + 0];
    m_CrossRadius[3] = h1 * a[8 + 1] + h2 * a[4 + 1];
    m_CrossRadius[4] = h0 * a[8 + 1] + h2 * a[0 + 1];
    m_CrossRadius[5] = h0 * a[4 + 1] + h1 * a[0 + 1];
    m_CrossRadius[6] = h1 * a[8 + 2] + h2 * a[4 + 2];
    m_CrossRadius[7] = h0 * a[8 + 2] + h2 * a[0 + 2];
    m_CrossRadius[8] = h0 * a[4 + 2] + h1 * a[0 + 2];
    return false;
}

int32_t OBBCollider::Collide(const Vec3& halfExtents, const Matrix* boxWorld, const CollisionMesh* mesh,
                             int32_t* ids, int32_t capacity)
{
    if (!BeginQuery(mesh, halfExtents, boxWorld, ids, capacity)) {
        DescendMesh(mesh);
    }
    return m_TouchedCount;
}

bool OBBCollider::NodeOverlap(const Vec3& c, const Vec3& e)
{
    using ColliderBits::AbsGreater;
    ++m_NodeTests;
    const float* R = m_BoxToModel.m;
    const float* A = m_AbsBoxToModel.m;
    const float tx = m_TBoxToModel.x - c.x;
    const float ty = m_TBoxToModel.y - c.y;
    const float tz = m_TBoxToModel.z - c.z;

    // Mesh axes.
    if (AbsGreater(tx, e.x + m_BoxRadius[0]) || AbsGreater(ty, e.y + m_BoxRadius[1]) ||
        AbsGreater(tz, e.z + m_BoxRadius[2])) {
        return false;
    }
    // Box axes.
    const float h[3] = {m_BoxExtents.x, m_BoxExtents.y, m_BoxExtents.z};
    for (int i = 0; i < 3; ++i) {
        const float* r = R + 4 * i;
        const float* a = A + 4 * i;
        const float t = tx * r[0] + ty * r[1] + tz * r[2];
        if (AbsGreater(t, e.x * a[0] + e.y * a[1] + e.z * a[2] + h[i])) {
            return false;
        }
    }
    // Skipping the cross axes can only let a separated node through, never drop a touching one.
    // The counter was raised above, so the first node counted still gets the full test.
    if (!m_FullBoxTest && m_NodeTests != 1) {
        return true;
    }
    // Cross axes: mesh axis j times box axis i.
    for (int i = 0; i < 3; ++i) {
        const float* r = R + 4 * i;
        const float* a = A + 4 * i;
        if (AbsGreater(tz * r[1] - ty * r[2], e.y * a[2] + e.z * a[1] + m_CrossRadius[i])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const float* r = R + 4 * i;
        const float* a = A + 4 * i;
        if (AbsGreater(tx * r[2] - tz * r[0], e.x * a[2] + e.z * a[0] + m_CrossRadius[3 + i])) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const float* r = R + 4 * i;
        const float* a = A + 4 * i;
        if (AbsGreater(ty * r[0] - tx * r[1], e.x * a[1] + e.y * a[0] + m_CrossRadius[6 + i])) {
            return false;
        }
    }
    return true;
}

bool OBBCollider::NodeInside(const Vec3& c, const Vec3& e) const
{
    const float* M = m_ModelToBox.m;
    const float insideMax[3] = {m_InsideMax.x, m_InsideMax.y, m_InsideMax.z};
    const float insideMin[3] = {m_InsideMin.x, m_InsideMin.y, m_InsideMin.z};
    for (int i = 0; i < 3; ++i) {
        const float cc = c.x * M[i] + c.y * M[4 + i] + c.z * M[8 + i];
        const float rr = std::fabs(M[i] * e.x) + std::fabs(M[4 + i] * e.y) + std::fabs(M[8 + i] * e.z);
        // The whole node must lie within the box on all three box axes; a node flush with a face
        // still counts as inside.
        if (cc + rr > insideMax[i] || insideMin[i] > cc - rr) {
            return false;
        }
    }
    return true;
}

bool OBBCollider::TriangleOverlap(uint32_t tri)
{
    Vec3 v[3];
    FetchTriangle(m_Indices, m_Verts, tri, v);
    for (int k = 0; k < 3; ++k) {
        // In its own space the box is centred on the origin with its sides along the axes, so the
        // overlap test needs only its half extents.
        m_TriVerts[k] = m_ModelToBox.TransformPoint(v[k]);
    }
    ++m_PrimTests;
    const Vec3& v0 = m_TriVerts[0];
    const Vec3& v2 = m_TriVerts[2];
    const Vec3 e2{v0.x - v2.x, v0.y - v2.y, v0.z - v2.z};
    return TriangleBoxOverlapMoved(m_TriVerts[0], m_TriVerts[1], m_TriVerts[2], e2, m_BoxExtents);
}

int32_t CollideOBBMesh(const Vec3* halfExtents, const Matrix* boxWorld, const CollisionMesh* mesh, int32_t* ids,
                       int32_t capacity)
{
    OBBCollider& collider = g_OBBCollider;
    collider.ClearEntryFlags();
    collider.m_Verts = mesh->m_Verts;
    collider.m_Indices = mesh->m_Indices;
    // Set on each call because the shared collider keeps its fields from one query to the next.
    collider.m_FullBoxTest = false;
    return collider.Collide(*halfExtents, boxWorld, mesh, ids, capacity);
}

}  // namespace Vask
