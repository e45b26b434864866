#pragma once
#include "Collision/CollisionMesh.h"
#include "Core/Math.h"

namespace PhysicsTest {

// The nearest front-facing triangle of the mesh along the unit direction
// within length: its distance and index.
bool NearestMeshHit(const Vask::Vec3& origin, const Vask::Vec3& direction, float length, Vask::CollisionMesh* mesh,
                    float& distance, int32_t& face);

}  // namespace PhysicsTest
