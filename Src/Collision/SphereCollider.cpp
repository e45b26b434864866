/*
 * Finds the mesh triangles a sphere touches and merges them into one contact. CollideSphereMesh
 * binds the mesh arrays to the shared collider, whose query moves the centre into the mesh's frame
 * and tests there. CollideSphereMeshContacts takes the resulting ids, fetches those triangles
 * again in world space, drops the ones the sphere meets from behind and combines the rest. One
 * collider object holds the query state, so each query overwrites the one before.
 */
#include "Collision/SphereCollider.h"

#include "Collision/MeshPairs.h"
#include "Collision/SegmentDistance.h"

#include <cmath>

namespace Vask {

namespace {
SphereCollider g_SphereCollider;

constexpr int32_t SPHERE_MESH_MAX_CONTACTS = 16;

}  // namespace

SphereCollider& Colliders::GetSphereCollider()
{
    return g_SphereCollider;
}

bool SphereTriangleContact(const Vec3& a, const Vec3& edgeCA, float& s, float& t, const Vec3& center, float radius,
                           const Vec3& edgeBA, float& depth)
{
    Vec3 n = edgeBA.Cross(edgeCA);
    n.Normalize();
    // The winding decides which side is the front: with A (0,0,0), B (1,0,0) and C (0,1,0) the
    // normal is +z, and a centre at z = -0.1 is refused however near it is.
    if (n.Dot(center) - n.Dot(a) < 0.0f) {
        return false;
    }
    const float sqrDist = PointTriangleSqrDistParams(center, a, edgeCA, edgeBA, s, t);
    const float distance = std::sqrt(std::fabs(sqrDist));
    // Equality passes, so a sphere that just touches yields a contact of depth 0. A zero-area
    // triangle that comes back as FLT_MAX fails here.
    if (radius < distance) {
        return false;
    }
    depth = radius - distance;
    return true;
}

// ---------------------------------------------------------------------------
// Collider

bool SphereCollider::NodeOverlap(const Vec3& c, const Vec3& e)
{
    ++m_NodeTests;
    float d = 0.0f;
    const float s[3] = {m_Center.x - c.x, m_Center.y - c.y, m_Center.z - c.z};
    const float ext[3] = {e.x, e.y, e.z};
    // Adds up the squared gap between centre and box; an axis whose slab holds the centre adds
    // nothing. With an offset of 3 and an extent of 1 the gap is 2 and adds 4. The sum only grows,
    // so the first axis that takes it past the squared radius settles the miss.
    for (int i = 0; i < 3; ++i) {
        if (s[i] + ext[i] < 0.0f) {
            const float q = s[i] + ext[i];
            d += q * q;
            if (d > m_RadiusSq) {
                return false;
            }
        } else if (s[i] - ext[i] > 0.0f) {
            const float q = s[i] - ext[i];
            d += q * q;
            if (d > m_RadiusSq) {
                return false;
            }
        }
    }
    return true;
}

bool SphereCollider::NodeInside(const Vec3& c, const Vec3& e) const
{
    // The farthest corner, axis by axis; all eight corners are inside
    // exactly when it is.
    const float center[3] = {m_Center.x, m_Center.y, m_Center.z};
    const float cc[3] = {c.x, c.y, c.z};
    const float ee[3] = {e.x, e.y, e.z};
    float d = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float hi = (cc[i] + ee[i]) - center[i];
        const float lo = (cc[i] - ee[i]) - center[i];
        const float hi2 = hi * hi;
        const float lo2 = lo * lo;
        // For a box from 1 to 3 and a centre at 0, hi is 3 and lo is 1, so this axis adds 9.
        d += hi2 > lo2 ? hi2 : lo2;
    }
    return d < m_RadiusSq;
}

bool SphereCollider::TriangleOverlap(uint32_t tri)
{
    Vec3 v[3];
    FetchTriangle(m_Indices, m_Verts, tri, v);
    return TriangleOverlap(v[0], v[1], v[2]);
}

bool SphereCollider::TriangleOverlap(const Vec3& a, const Vec3& b, const Vec3& c)
{
    ++m_PrimTests;
    // A vertex in or on the sphere settles the test cheaply. It also catches zero-area triangles,
    // for which the distance below can be FLT_MAX.
    if (DistanceSq(c, m_Center) <= m_RadiusSq || DistanceSq(b, m_Center) <= m_RadiusSq ||
        DistanceSq(a, m_Center) <= m_RadiusSq) {
        return true;
    }
    float s;
    float t;
    const float sqrDist = PointTriangleSqrDistParams(m_Center, a, b - a, c - a, s, t);
    return m_RadiusSq > sqrDist;
}

bool SphereCollider::BeginQuery(const CollisionMesh* mesh, const Vec3& center, float radius, int32_t* ids,
                                int32_t capacity)
{
    ResetQuery(ids, capacity);
    if (capacity <= 0) {
        return true;
    }
    // The radius is not rescaled for the mesh's frame, so the world-to-local matrix has to
    // preserve lengths.
    m_RadiusSq = radius * radius;
    m_Center = center;
    Matrix scratch;
    if (const Matrix* toMesh = MeshWorldToLocal(mesh, scratch)) {
        m_Center = toMesh->TransformPoint(center);
    }
    if (mesh->m_Flags & MESH_NO_TREE) {
        TestMeshWithoutTree(mesh);
        return true;
    }
    return false;
}

// m_Indices and m_Verts must already belong to this mesh: neither this method nor BeginQuery sets
// them, and TriangleOverlap by index reads them.
int32_t SphereCollider::Collide(const Vec3& center, float radius, const CollisionMesh* mesh, int32_t* ids,
                                int32_t capacity)
{
    if (capacity <= 0) {
        ResetQuery(ids, 0);
        return 0;
    }
    if (!BeginQuery(mesh, center, radius, ids, capacity)) {
        DescendMesh(mesh);
    }
    return m_TouchedCount;
}

int32_t CollideSphereMesh(const Vec3& center, const CollisionMesh* mesh, float radius, int32_t* ids,
                          int32_t capacity)
{
    SphereCollider& collider = g_SphereCollider;
    collider.ClearEntryFlags();
    collider.m_Indices = mesh->m_Indices;
    collider.m_Verts = mesh->m_Verts;
    return collider.Collide(center, radius, mesh, ids, capacity);
}

// ---------------------------------------------------------------------------
// Sphere against mesh contact

int32_t CollideSphereMeshContacts(CollisionShape* sphereShape, CollisionShape* meshShape, int32_t maxContacts,
                                  CollisionContact* contacts)
{
    const auto* sphere = static_cast<const CollisionSphere*>(sphereShape);
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    // The cap keeps ids, positions, normals and depths within their 16 entries.
    const int32_t k = maxContacts > SPHERE_MESH_MAX_CONTACTS ? SPHERE_MESH_MAX_CONTACTS : maxContacts;
    // Cleared before the first return, so a miss leaves no ids from an earlier call.
    Collision::TouchedTriangles.Clear();
    if (k <= 0) {
        return 0;
    }
    const Vec3 center{sphere->m_World->m[12], sphere->m_World->m[13], sphere->m_World->m[14]};
    const float radius = sphere->m_Radius;

    int32_t ids[SPHERE_MESH_MAX_CONTACTS];
    const int32_t touched = CollideSphereMesh(center, mesh, radius, ids, k);
    if (touched == 0) {
        return 0;
    }

    Vec3 positions[SPHERE_MESH_MAX_CONTACTS];
    Vec3 normals[SPHERE_MESH_MAX_CONTACTS];
    float depths[SPHERE_MESH_MAX_CONTACTS];
    int32_t made = 0;
    for (int32_t i = 0; i < touched && made < k; ++i) {
        Vec3 v[3];
        FetchWorldTriangle(mesh, static_cast<uint32_t>(ids[i]), v);
        const Vec3 edgeCA = v[2] - v[0];
        const Vec3 edgeBA = v[1] - v[0];
        float s;
        float t;
        float depth;
        if (!SphereTriangleContact(v[0], edgeCA, s, t, center, radius, edgeBA, depth)) {
            continue;
        }
        positions[made] = Vec3{v[0].x + s * edgeCA.x + t * edgeBA.x, v[0].y + s * edgeCA.y + t * edgeBA.y,
                               v[0].z + s * edgeCA.z + t * edgeBA.z};
        // The factors are swapped against SphereTriangleContact, so these normals point away from
        // the sphere's side. The negation at the end turns the merged one back towards the sphere.
        Vec3 n = edgeCA.Cross(edgeBA);
        n.Normalize();
        normals[made] = n;
        depths[made] = depth;
        ++made;
        Collision::TouchedTriangles.Append(ids[i]);
    }
    if (made == 0) {
        return 0;
    }

    CollisionContact& out = contacts[0];
    out.position = positions[0];
    out.normal = normals[0];
    out.depth = depths[0];
    if (made > 1) {
        Vec3 sum{0.0f, 0.0f, 0.0f};
        Vec3 w{0.0f, 0.0f, 0.0f};
        Vec3 faces{0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < made; ++i) {
            sum += positions[i];
            w += normals[i].MulScalar(depths[i]);
            faces += normals[i];
        }
        const float count = static_cast<float>(made);
        out.position = Vec3{sum.x / count, sum.y / count, sum.z / count};
        // Two parallel faces of depth 0.2 give a sum of length 0.4 and a depth of 0.4 / 1.414 =
        // 0.283; two perpendicular ones give 0.283 / 1.414 = 0.2.
        out.depth = w.Length() / std::sqrt(count);
        // Contacts that only just touch (depth 0) or press from opposite
        // sides leave the weighted sum without a direction, and a contact
        // without a normal makes the dynamics solver's system singular: the
        // faces' own normals give the direction then, or the first face's.
        constexpr float NO_DIRECTION = 0.000001f;  // what Normalize leaves as it is
        Vec3 normal = w;
        if (normal.Length() <= NO_DIRECTION)
            normal = faces;
        if (normal.Length() <= NO_DIRECTION)
            normal = normals[0];
        normal.Normalize();
        out.normal = normal;
    }
    out.normal = Vec3{-out.normal.x, -out.normal.y, -out.normal.z};
    out.shapeA = sphereShape;
    out.shapeB = meshShape;
    // maxContacts limits the triangles considered, not the output: only contacts[0] is filled.
    return 1;
}

}  // namespace Vask
