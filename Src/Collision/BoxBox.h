#pragma once
// Box against box: separating-axis contacts and test, and the routines they
// are built from.
//
// A 3x3 rotation here is nine floats, row-major, whose columns are the box's
// axes: axis c = (R[c], R[3 + c], R[6 + c]).

#include "Collision/Collision.h"

namespace Vask {

// Collide-table entry; reads both boxes with row axes. Up to eight contacts.
int32_t CollideBoxBox(CollisionShape* boxA, CollisionShape* boxB, int32_t maxContacts, CollisionContact* contacts);
// True unless one of the 15 axes separates the boxes (column axes).
bool TestBoxBox(CollisionShape* boxA, CollisionShape* boxB);

// Separating-axis contact generator. Writes positions and depths of up to
// maxContacts contacts and returns their number; the normal (from box 1
// towards box 2), the depth of the chosen axis and its code (1 to 15) come
// back through the out values.
int32_t BoxBoxContacts(const Vec3& centre1, const float* rotation1, const Vec3& sides1, const Vec3& centre2,
                       const float* rotation2, const Vec3& sides2, Vec3& outNormal, float& outDepth,
                       int32_t& outCode, int32_t maxContacts, CollisionContact* contacts);

// Clips a quad (4 points, x y pairs) by the rectangle |x| < h0, |y| < h1;
// writes up to 8 points (x y pairs) and returns their number.
int32_t ClipQuadByRectangle(float h0, float h1, const float* quad, float* output);

// Picks m of the n 2-D points (x y pairs), spread by angle around their
// centroid, starting with point first; writes their indices.
void CullContactPoints(int32_t n, const float* points, int32_t m, int32_t first, int32_t* outIndices);

// Closest approach of the lines pa + alpha ua and pb + beta ub (unit ua, ub).
void LineClosestApproach(const Vec3& pa, const Vec3& ua, const Vec3& pb, const Vec3& ub, float& alpha,
                         float& beta);

// Distance from the point to the nearest face: positive inside, negative
// outside (column axes).
float BoxPointDepth(const CollisionShape* box, const Vec3& point);

// The rotation of a placement read with row axes: its 3x3 part transposed.
inline void RotationFromRows(const Matrix& m, float* rotation)
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation[3 * r + c] = m.m[4 * c + r];
        }
    }
}

// Copies nine consecutive floats; returns the destination.
float* CopyRotation3x3(float* destination, const float* source);

}  // namespace Vask
