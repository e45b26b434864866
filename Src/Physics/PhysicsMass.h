#pragma once
// The mass record of a rigid body as the game keeps and stores it: total
// mass, centre of mass and inertia tensor in single precision, 68 bytes, the
// layout that physics descriptions and saved records hold. The operations
// below compute through the physics library (which works in double
// precision) and convert field by field.
//
// The library accepts only masses that are positive, finite and centred on
// the body origin, with a positive definite inertia; IsMassUsable tells
// whether a record can become one (an off-centre record is moved to its
// centre by the body, PhysicsBody::SetMass). The set operations never hand
// the library an argument it would stop the program for: a non-positive
// density or size, or a bad axis, gives a zero mass, which IsMassUsable
// refuses.
#include <cstdint>

namespace Vask {

struct PhysicsMass {
    float mass;
    float c[4];   // centre of mass in body axes (the fourth is unused)
    float I[12];  // inertia tensor about the body origin: three rows of four (the fourth column unused)
};

static_assert(sizeof(PhysicsMass) == 68);

void MassSetZero(PhysicsMass& m);
// Mass 1, centre at the origin, identity inertia: what a body gets in place
// of a mass that cannot be used.
void MassSetUnit(PhysicsMass& m);
// A solid box of the density with full side lengths lx, ly, lz.
void MassSetBox(PhysicsMass& m, float density, float lx, float ly, float lz);
void MassSetSphere(PhysicsMass& m, float density, float radius);
// A capsule along direction 1 (X), 2 (Y) or 3 (Z); length is that of the
// cylinder between the two caps.
void MassSetCappedCylinder(PhysicsMass& m, float density, int32_t direction, float radius, float length);
// A flat-ended cylinder along direction 1, 2 or 3.
void MassSetCylinder(PhysicsMass& m, float density, int32_t direction, float radius, float length);
// Scales mass and inertia so that the total is total; a record without a
// positive mass, or a total that is not positive, is left as it is.
void MassAdjust(PhysicsMass& m, float total);
void MassTranslate(PhysicsMass& m, float x, float y, float z);
// Rotates by R, the library's 3 x 4 row-major rotation (column vectors).
void MassRotate(PhysicsMass& m, const float R[12]);

// Positive finite mass, finite centre, inertia about the centre symmetric
// and positive definite.
bool IsMassUsable(const PhysicsMass& m);

}  // namespace Vask
