#pragma once
// Contacts and tests among spheres, boxes, planes, rays and capsules that are
// neither box against box nor capsule against a solid.
//
// A ray's origin is its matrix translation, its direction (m[2], m[6], m[10]);
// the depth of a ray contact is the distance from the origin to the hit.

#include "Collision/Collision.h"

namespace Vask {

int32_t CollideSphereSphere(CollisionShape* sphereA, CollisionShape* sphereB, int32_t maxContacts,
                            CollisionContact* contacts);
// The box is read with column axes.
int32_t CollideSphereBox(CollisionShape* sphere, CollisionShape* box, int32_t maxContacts, CollisionContact* contacts);
int32_t CollideSpherePlane(CollisionShape* sphere, CollisionShape* plane, int32_t maxContacts,
                           CollisionContact* contacts);
// Up to three contacts; the box is read with column axes.
int32_t CollideBoxPlane(CollisionShape* box, CollisionShape* plane, int32_t maxContacts, CollisionContact* contacts);
int32_t CollideRaySphere(CollisionShape* ray, CollisionShape* sphere, int32_t maxContacts, CollisionContact* contacts);
// The box is read with row axes.
int32_t CollideRayBox(CollisionShape* ray, CollisionShape* box, int32_t maxContacts, CollisionContact* contacts);
int32_t CollideRayPlane(CollisionShape* ray, CollisionShape* plane, int32_t maxContacts, CollisionContact* contacts);
// The capsule's segment is its length field itself.
int32_t CollideRayCapsule(CollisionShape* ray, CollisionShape* capsule, int32_t maxContacts,
                          CollisionContact* contacts);

bool TestSphereSphere(CollisionShape* sphereA, CollisionShape* sphereB);
bool TestSphereBox(CollisionShape* sphere, CollisionShape* box);
bool TestSpherePlane(CollisionShape* sphere, CollisionShape* plane);
bool TestBoxPlane(CollisionShape* box, CollisionShape* plane);
bool TestRaySphere(CollisionShape* ray, CollisionShape* sphere);
bool TestRayBox(CollisionShape* ray, CollisionShape* box);
bool TestRayPlane(CollisionShape* ray, CollisionShape* plane);

// Where the ray meets the sphere (centre, radius): returns 1 and writes
// position, normal and depth, or returns 0. With inside set, a ray starting
// outside the sphere reports where it leaves it and the normal points inwards.
int32_t RaySphereHit(const CollisionShape* ray, const Vec3& centre, float radius, bool inside,
                     CollisionContact& contact);

// radius - distance from the centre to the point (positive inside).
float SpherePointDepth(const CollisionShape* sphere, const Vec3& point);

}  // namespace Vask
