#pragma once
// A capsule against a sphere, a box, another capsule and a plane, and the
// closest-point routines they share.

#include "Collision/Collision.h"

namespace Vask {

// 0 or 1 contact.
int32_t CollideCapsuleSphere(CollisionShape* capsule, CollisionShape* sphere, int32_t maxContacts,
                             CollisionContact* contacts);
// 0 or 1 contact; the box is read with row axes.
int32_t CollideCapsuleBox(CollisionShape* capsule, CollisionShape* box, int32_t maxContacts,
                          CollisionContact* contacts);
// 0, 1 or 2 contacts.
int32_t CollideCapsuleCapsule(CollisionShape* capsuleA, CollisionShape* capsuleB, int32_t maxContacts,
                              CollisionContact* contacts);
// 0, 1 or 2 contacts; the segment is the length field itself, caps not taken
// off.
int32_t CollideCapsulePlane(CollisionShape* capsule, CollisionShape* plane, int32_t maxContacts,
                            CollisionContact* contacts);

// Contact of two spheres: returns 1 and fills position, normal and depth, or
// returns 0. The shape fields are left to the caller.
int32_t SphereSphereContact(const Vec3& centreA, const Vec3& centreB, float radiusA, float radiusB,
                            CollisionContact& contact);

// Closest points of the segments a1-a2 and b1-b2.
void SegmentClosestPoints(const Vec3& a1, const Vec3& a2, const Vec3& b1, const Vec3& b2, Vec3& outA, Vec3& outB);

// Closest points of the segment p1-p2 and a box (centre, rotation whose
// columns are the box axes as nine row-major floats, full sides).
void SegmentBoxClosestPoints(const Vec3& p1, const Vec3& p2, const Vec3& centre, const float* rotation,
                             const Vec3& sides, Vec3& outSegment, Vec3& outBox);

}  // namespace Vask
