// The test level's ray test of one brush mesh, apart from the level's
// header: the collision kernel's hit record shares its name with the world
// query's, which the level also sees.
#include "Collision/RayCollider.h"
#include "TestLevelRays.h"

namespace PhysicsTest {

bool NearestMeshHit(const Vask::Vec3& origin, const Vask::Vec3& direction, float length, Vask::CollisionMesh* mesh,
                    float& distance, int32_t& face)
{
    Vask::RayHit hit;
    if (!Vask::RayTestMesh(origin, direction, length, mesh, &hit) || hit.m_Distance > length)
        return false;
    distance = hit.m_Distance;
    face = hit.m_FaceId;
    return true;
}

}  // namespace PhysicsTest
