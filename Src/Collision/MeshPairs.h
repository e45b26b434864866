#pragma once
// Pair functions of the triangle-mesh shape (class 5). The kernel's tables
// hold them in the sphere-, box-, ray- and capsule-against-mesh cells.

#include "Collision/Collision.h"

namespace Vask {

// One merged contact of a sphere against the mesh triangles it touches.
int32_t CollideSphereMeshContacts(CollisionShape* sphere, CollisionShape* mesh, int32_t maxContacts,
                                  CollisionContact* contacts);
// Contacts of an oriented box against a mesh (mesh first).
int32_t CollideMeshBox(CollisionShape* mesh, CollisionShape* box, int32_t maxContacts, CollisionContact* contacts);
// Ray hits on a mesh as contacts.
int32_t CollideRayMesh(CollisionShape* ray, CollisionShape* mesh, int32_t maxContacts, CollisionContact* contacts);
// Up to sixteen contacts of a capsule against a mesh (mesh first).
int32_t CollideMeshCapsule(CollisionShape* mesh, CollisionShape* capsule, int32_t maxContacts,
                           CollisionContact* contacts);

bool TestBoxMesh(CollisionShape* box, CollisionShape* mesh);
bool TestRayMesh(CollisionShape* ray, CollisionShape* mesh);

// World normals of the triangles a box or a ray touches.
int32_t TouchedNormalsBoxMesh(CollisionShape* box, CollisionShape* mesh, int32_t maxNormals, Vec3* normals);
int32_t TouchedNormalsRayMesh(CollisionShape* ray, CollisionShape* mesh, int32_t maxNormals, Vec3* normals);

}  // namespace Vask
