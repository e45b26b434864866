// The mesh pair functions come with the collision mesh and its tree colliders,
// which are not built yet. Until then a call ends the program with a clear
// message instead of answering "no contact". Delete this file when the real
// functions land.

#include "Collision/MeshPairs.h"
#include "Core/Log.h"

namespace Vask {

namespace {
[[noreturn]] void MeshPairMissing(const char* function)
{
    FatalError("%s: triangle-mesh collision is not built yet", function);
}
}  // namespace

int32_t CollideSphereMeshContacts(CollisionShape*, CollisionShape*, int32_t, CollisionContact*)
{
    MeshPairMissing("CollideSphereMeshContacts");
}

int32_t CollideMeshBox(CollisionShape*, CollisionShape*, int32_t, CollisionContact*)
{
    MeshPairMissing("CollideMeshBox");
}

int32_t CollideRayMesh(CollisionShape*, CollisionShape*, int32_t, CollisionContact*)
{
    MeshPairMissing("CollideRayMesh");
}

int32_t CollideMeshCapsule(CollisionShape*, CollisionShape*, int32_t, CollisionContact*)
{
    MeshPairMissing("CollideMeshCapsule");
}

bool TestBoxMesh(CollisionShape*, CollisionShape*) { MeshPairMissing("TestBoxMesh"); }

bool TestRayMesh(CollisionShape*, CollisionShape*) { MeshPairMissing("TestRayMesh"); }

int32_t TouchedNormalsBoxMesh(CollisionShape*, CollisionShape*, int32_t, Vec3*)
{
    MeshPairMissing("TouchedNormalsBoxMesh");
}

int32_t TouchedNormalsRayMesh(CollisionShape*, CollisionShape*, int32_t, Vec3*)
{
    MeshPairMissing("TouchedNormalsRayMesh");
}

}  // namespace Vask
