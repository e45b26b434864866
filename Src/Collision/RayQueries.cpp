// Ray queries against one collision mesh, and the kernel's ray-mesh pair
// functions; all drive the one static ray collider.

#include "Collision/MeshPairs.h"
#include "Collision/RayCollider.h"

namespace Vask {

namespace {

// The hit buffer of the kernel's ray-mesh functions.
RayHit RayHitScratch[RAY_HIT_SCRATCH_SIZE];

// The mode fields (m_MaxDist, m_Culling, m_ClosestHit) must be set before this call, as the
// descent reads them from the shared collider. A pending filter picks the filtered path.
int32_t RunRayQuery(const Vec3& origin, const Vec3& direction, const CollisionMesh* mesh, RayHit* hits,
                    int32_t capacity)
{
    RayCollider& collider = Colliders::GetRayCollider();
    if (!collider.m_HitFilter) {
        return collider.Collide(origin, direction, mesh, hits, capacity);
    }
    const int32_t count = collider.CollideFiltered(origin, direction, mesh, hits, capacity);
    // An installed filter serves one query. It goes only after the descent, which calls it for
    // each candidate, and left in place it would also drop hits of later, unrelated queries.
    collider.m_HitFilter = nullptr;
    collider.m_HitFilterData = nullptr;
    return count;
}

struct ShapeRay {
    Vec3 origin;
    Vec3 direction;
};

// The shape's world matrix must exist here, while a mesh may have none. The direction keeps its
// stored length, so distances along the ray count in multiples of that length.
ShapeRay ReadRay(const CollisionShape* shape)
{
    const Matrix& m = *shape->m_World;
    return ShapeRay{{m.m[12], m.m[13], m.m[14]}, {m.m[2], m.m[6], m.m[10]}};
}

// Sets the collider up for a kernel function. The mode is fixed: these
// functions never depend on the query that ran before them.
RayCollider& PrepareKernelQuery(const CollisionShape* rayShape, bool closest)
{
    const auto* ray = static_cast<const CollisionRay*>(rayShape);
    RayCollider& collider = Colliders::GetRayCollider();
    // A hit needs a distance below this limit, so a triangle exactly at the ray's length is not
    // reported.
    collider.m_MaxDist = ray->m_Length;
    collider.m_Culling = (ray->m_RayFlags & RAY_FLAG_CULL) != 0;
    collider.m_ClosestHit = closest;
    return collider;
}

// Keeps the collider inside RayHitScratch: 50 becomes 32 and 8 stays 8. Zero or less passes
// through, and BeginQuery then ends the query before testing a triangle.
int32_t ClampToScratch(int32_t count)
{
    return count > RAY_HIT_SCRATCH_SIZE ? RAY_HIT_SCRATCH_SIZE : count;
}

// The world normal of a hit triangle: the stored face normal or the computed
// one, rotated by the mesh's world matrix.
Vec3 HitNormal(const CollisionMesh* mesh, const Vec3 v[3], int32_t face)
{
    Vec3 n;
    if (mesh->m_FaceNormals) {
        n = mesh->m_FaceNormals[face];
    } else {
        const Vec3 e1{v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
        const Vec3 e2{v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
        // The same winding as in FacingOf: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). The
        // normal is not turned towards the ray, so a back face hit without culling yields one
        // pointing along it.
        n = e1.Cross(e2);
        n.Normalize();
    }
    if (mesh->m_World) {
        n = mesh->m_World->TransformVector(n);
    }
    return n;
}

}  // namespace

// The filter waits for the next RunRayQuery, so user must stay valid until then. The kernel
// functions call Collide directly and neither use nor clear it.
void SetRayHitFilter(RayHitFilter filter, void* user)
{
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_HitFilter = filter;
    collider.m_HitFilterData = user;
}

int32_t RayCastMesh(const Vec3& origin, const Vec3& direction, float maxDist, const CollisionMesh* mesh,
                    RayHit* hits, int32_t capacity)
{
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_MaxDist = maxDist;
    collider.m_Culling = true;
    collider.m_ClosestHit = false;
    // The descent stops once the buffer is full, so with more hits than capacity the records kept
    // are the first ones met, not the nearest.
    return RunRayQuery(origin, direction, mesh, hits, capacity);
}

bool RayTestMesh(const Vec3& origin, const Vec3& direction, float maxDist, const CollisionMesh* mesh, RayHit* hit)
{
    RayCollider& collider = Colliders::GetRayCollider();
    collider.m_MaxDist = maxDist;
    collider.m_Culling = true;
    collider.m_ClosestHit = true;
    // One slot is enough: in closest mode Record overwrites the same slot whenever a nearer hit
    // turns up.
    return RunRayQuery(origin, direction, mesh, hit, 1) > 0;
}

bool TestRayMesh(CollisionShape* rayShape, CollisionShape* meshShape)
{
    // Any hit answers the test: the first one found ends the descent.
    RayCollider& collider = PrepareKernelQuery(rayShape, false);
    const ShapeRay ray = ReadRay(rayShape);
    return collider.Collide(ray.origin, ray.direction, static_cast<const CollisionMesh*>(meshShape), RayHitScratch,
                            1) != 0;
}

int32_t CollideRayMesh(CollisionShape* rayShape, CollisionShape* meshShape, int32_t maxContacts,
                       CollisionContact* contacts)
{
    // The nearest hit: the contact a ray meets first.
    RayCollider& collider = PrepareKernelQuery(rayShape, true);
    const ShapeRay ray = ReadRay(rayShape);
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    // Closest mode counts at most one hit, so the loop below writes at most contacts[0], however
    // large maxContacts is.
    const int32_t count =
        collider.Collide(ray.origin, ray.direction, mesh, RayHitScratch, ClampToScratch(maxContacts));
    const float length = static_cast<const CollisionRay*>(rayShape)->m_Length;
    for (int32_t i = 0; i < count; ++i) {
        const RayHit& hit = RayHitScratch[i];
        Vec3 v[3];
        FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(hit.m_FaceId), v);
        // V0's weight is what the other two leave: u = 0.25 and v = 0.5 give w = 0.25.
        const float w = 1.0f - hit.m_U - hit.m_V;
        Vec3 p{w * v[0].x + hit.m_U * v[1].x + hit.m_V * v[2].x, w * v[0].y + hit.m_U * v[1].y + hit.m_V * v[2].y,
               w * v[0].z + hit.m_U * v[1].z + hit.m_V * v[2].z};
        // The corners are in mesh space but the ray is in world space, so the point must move
        // before it is compared with ray.origin.
        if (mesh->m_World) {
            p = mesh->m_World->TransformPoint(p);
        }
        const Vec3 n = HitNormal(mesh, v, hit.m_FaceId);
        const Vec3 toPoint{p.x - ray.origin.x, p.y - ray.origin.y, p.z - ray.origin.z};
        CollisionContact& c = contacts[i];
        c.position = p;
        c.normal = n;
        // The quotient is the distance along the ray to the triangle's plane, and depth is the
        // length left beyond it. From z = 5 along (0,0,-1) onto z = 0 with normal (0,0,1), it is
        // -5 / -1 = 5, so length 10 gives depth 5. Flipping the normal changes nothing.
        c.depth = length - n.Dot(toPoint) / n.Dot(ray.direction);
        c.shapeA = rayShape;
        c.shapeB = meshShape;
    }
    return count;
}

int32_t TouchedNormalsRayMesh(CollisionShape* rayShape, CollisionShape* meshShape, int32_t maxNormals,
                              Vec3* normals)
{
    RayCollider& collider = PrepareKernelQuery(rayShape, true);
    const ShapeRay ray = ReadRay(rayShape);
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    // The scratch records last only until the next kernel query, so the normals are copied out
    // right away.
    const int32_t count = collider.Collide(ray.origin, ray.direction, mesh, RayHitScratch, ClampToScratch(maxNormals));
    for (int32_t i = 0; i < count; ++i) {
        Vec3 v[3];
        FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(RayHitScratch[i].m_FaceId), v);
        normals[i] = HitNormal(mesh, v, RayHitScratch[i].m_FaceId);
    }
    return count;
}

}  // namespace Vask
