#include "Collision/SphereCollider.h"

#include "Collision/MeshPairs.h"

#include <cmath>

namespace Vask {

using namespace CollisionMath;

namespace {
SphereCollider g_SphereCollider;

constexpr int32_t SPHERE_MESH_MAX_CONTACTS = 16;

inline float DistanceSq(const Vec3& a, const Vec3& b)
{
    const Vec3 d = Sub(a, b);
    return Dot(d, d);
}
}  // namespace

SphereCollider& Colliders::GetSphereCollider()
{
    return g_SphereCollider;
}

float PointTriangleClosest(const Vec3& point, const Vec3& a, const Vec3& edge0, const Vec3& edge1, float& s,
                           float& t)
{
    const Vec3 diff = Sub(a, point);
    const float a00 = Dot(edge0, edge0);
    const float a01 = Dot(edge0, edge1);
    const float a11 = Dot(edge1, edge1);
    const float b0 = Dot(diff, edge0);
    const float b1 = Dot(diff, edge1);
    const float c = Dot(diff, diff);
    const float det = std::fabs(a00 * a11 - a01 * a01);
    s = a01 * b1 - a11 * b0;
    t = a01 * b0 - a00 * b1;
    float sqrDist;

    // The quadratic form at (s, t).
    const auto form = [&](float ss, float tt) {
        return ss * (a00 * ss + a01 * tt + 2.0f * b0) + tt * (a01 * ss + a11 * tt + 2.0f * b1) + c;
    };
    // Minimum along the edge s = 0 (t in [0, 1]).
    const auto edgeT = [&]() {
        s = 0.0f;
        if (b1 >= 0.0f) {
            t = 0.0f;
            return c;
        }
        if (-b1 >= a11) {
            t = 1.0f;
            return a11 + 2.0f * b1 + c;
        }
        t = -b1 / a11;
        return b1 * t + c;
    };
    // Minimum along the edge t = 0 (s in [0, 1]).
    const auto edgeS = [&]() {
        t = 0.0f;
        if (b0 >= 0.0f) {
            s = 0.0f;
            return c;
        }
        if (-b0 >= a00) {
            s = 1.0f;
            return a00 + 2.0f * b0 + c;
        }
        s = -b0 / a00;
        return b0 * s + c;
    };

    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) {
                // region 4
                if (b0 < 0.0f) {
                    sqrDist = edgeS();
                } else {
                    sqrDist = edgeT();
                }
            } else {
                // region 3
                sqrDist = edgeT();
            }
        } else if (t < 0.0f) {
            // region 5
            sqrDist = edgeS();
        } else {
            // region 0, the interior
            if (det == 0.0f) {
                s = 0.0f;
                t = 0.0f;
                return FLOAT_LARGEST;
            }
            const float invDet = 1.0f / det;
            s *= invDet;
            t *= invDet;
            sqrDist = form(s, t);
        }
    } else if (s < 0.0f) {
        // region 2
        const float tmp0 = a01 + b0;
        const float tmp1 = a11 + b1;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0;
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                sqrDist = a00 + 2.0f * b0 + c;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                sqrDist = form(s, t);
            }
        } else {
            s = 0.0f;
            if (tmp1 <= 0.0f) {
                t = 1.0f;
                sqrDist = a11 + 2.0f * b1 + c;
            } else if (b1 >= 0.0f) {
                t = 0.0f;
                sqrDist = c;
            } else {
                t = -b1 / a11;
                sqrDist = b1 * t + c;
            }
        }
    } else if (t < 0.0f) {
        // region 6
        const float tmp0 = a01 + b1;
        const float tmp1 = a00 + b0;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0;
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                t = 1.0f;
                s = 0.0f;
                sqrDist = a11 + 2.0f * b1 + c;
            } else {
                t = numer / denom;
                s = 1.0f - t;
                sqrDist = form(s, t);
            }
        } else {
            t = 0.0f;
            if (tmp1 <= 0.0f) {
                s = 1.0f;
                sqrDist = a00 + 2.0f * b0 + c;
            } else if (b0 >= 0.0f) {
                s = 0.0f;
                sqrDist = c;
            } else {
                s = -b0 / a00;
                sqrDist = b0 * s + c;
            }
        }
    } else {
        // region 1
        const float numer = a11 + b1 - a01 - b0;
        if (numer <= 0.0f) {
            s = 0.0f;
            t = 1.0f;
            sqrDist = a11 + 2.0f * b1 + c;
        } else {
            const float denom = a00 - 2.0f * a01 + a11;
            if (numer >= denom) {
                s = 1.0f;
                t = 0.0f;
                sqrDist = a00 + 2.0f * b0 + c;
            } else {
                s = numer / denom;
                t = 1.0f - s;
                sqrDist = form(s, t);
            }
        }
    }
    return std::fabs(sqrDist);
}

bool SphereTriangleContact(const Vec3& a, const Vec3& edgeCA, float& s, float& t, const Vec3& center, float radius,
                           const Vec3& edgeBA, float& depth)
{
    Vec3 n;
    edgeBA.Cross(n, edgeCA);
    n.Normalize();
    if (Dot(n, center) - Dot(n, a) < 0.0f) {
        return false;
    }
    const float sqrDist = PointTriangleClosest(center, a, edgeCA, edgeBA, s, t);
    const float distance = std::sqrt(std::fabs(sqrDist));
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
    if (DistanceSq(c, m_Center) <= m_RadiusSq || DistanceSq(b, m_Center) <= m_RadiusSq ||
        DistanceSq(a, m_Center) <= m_RadiusSq) {
        return true;
    }
    float s;
    float t;
    const float sqrDist = PointTriangleClosest(m_Center, a, Sub(b, a), Sub(c, a), s, t);
    return m_RadiusSq > sqrDist;
}

bool SphereCollider::BeginQuery(const CollisionMesh* mesh, const Vec3& center, float radius, int32_t* ids,
                                int32_t capacity)
{
    ResetQuery(ids, capacity);
    if (capacity <= 0) {
        return true;
    }
    m_RadiusSq = radius * radius;
    m_Center = center;
    Matrix scratch;
    if (const Matrix* toMesh = MeshWorldToLocal(mesh, scratch)) {
        m_Center = TransformPoint(*toMesh, center);
    }
    if (mesh->m_Flags & MESH_NO_TREE) {
        TestMeshWithoutTree(mesh);
        return true;
    }
    return false;
}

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
    const int32_t k = maxContacts > SPHERE_MESH_MAX_CONTACTS ? SPHERE_MESH_MAX_CONTACTS : maxContacts;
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
        const Vec3 edgeCA = Sub(v[2], v[0]);
        const Vec3 edgeBA = Sub(v[1], v[0]);
        float s;
        float t;
        float depth;
        if (!SphereTriangleContact(v[0], edgeCA, s, t, center, radius, edgeBA, depth)) {
            continue;
        }
        positions[made] = Vec3{v[0].x + s * edgeCA.x + t * edgeBA.x, v[0].y + s * edgeCA.y + t * edgeBA.y,
                               v[0].z + s * edgeCA.z + t * edgeBA.z};
        Vec3 n;
        edgeCA.Cross(n, edgeBA);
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
        for (int32_t i = 0; i < made; ++i) {
            sum += positions[i];
            w += normals[i].MulScalar(depths[i]);
        }
        const float count = static_cast<float>(made);
        out.position = Vec3{sum.x / count, sum.y / count, sum.z / count};
        out.depth = w.Length() / std::sqrt(count);
        w.Normalize();
        out.normal = w;
    }
    out.normal = Vec3{-out.normal.x, -out.normal.y, -out.normal.z};
    out.shapeA = sphereShape;
    out.shapeB = meshShape;
    return 1;
}

}  // namespace Vask
