#pragma once
// The swept-ellipsoid collider: an axis-aligned ellipsoid moved through a
// soup of triangles. It finds where the ellipsoid, swept along a
// displacement, first touches a triangle, and either stops it just short of
// that point (Sweep) or lets it slide along what it touched (the move pass),
// with a second pass for gravity that ends on walkable ground.
//
// All sweeping runs in ellipsoid space, where each coordinate is divided by
// its radius so that the ellipsoid is the unit sphere; positions and
// displacements are converted on the way in and back on the way out.
//
// One query: set the radii (and the step height, the two limits and the
// push-back flag); set m_nTriangles to 0 and gather the triangles around the
// motion; ToEllipsoidSpace (which converts the buffer in place, so the
// triangles are gathered again for the next query); then MoveAndFall,
// MoveOnePass or Sweep. Only triangles whose front faces the motion are hit:
// the front is the side (P1 - P0) x (P2 - P0) points to.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

struct SurfaceMaterial;

struct CollisionTriangle {
    Vec3 vertex[3];
    Vec3 normal;
    float planeConstant;
    SurfaceMaterial* surface;
};

class EllipsoidCollider {
public:
    static constexpr int32_t MAX_TRIANGLES = 512;

    EllipsoidCollider() = default;
    EllipsoidCollider(const EllipsoidCollider&) = delete;
    EllipsoidCollider& operator=(const EllipsoidCollider&) = delete;

    // Radii must be positive.
    void SetRadii(const Vec3& radii);
    void SetRadius(float radius);
    // Converts the buffer's triangles to ellipsoid space and computes their
    // planes.
    void ToEllipsoidSpace();

    // The move pass, then the gravity pass (the whole fall of this step);
    // displacement becomes the total movement. True when the ellipsoid
    // moved. m_nLastHitTriangle names the ground triangle, or -1.
    bool MoveAndFall(const Vec3& position, Vec3& displacement, const Vec3& gravity);
    // One sliding pass; displacement becomes the movement made.
    bool MoveOnePass(const Vec3& position, Vec3& displacement, bool gravityPass);
    // A straight sweep without sliding: end becomes where the ellipsoid
    // stops, 0.0005 short of the first touch. False when it cannot move at
    // all (a displacement too short, or a touch at the start).
    bool Sweep(const Vec3& start, Vec3& end);

    // One sliding sweep in ellipsoid space (at most six levels deep).
    Vec3 CollideWithWorld(const Vec3& position, const Vec3& velocity, bool gravityPass);
    // Tests one triangle against the current sweep; keeps the nearest hit.
    void CheckTriangle(int32_t index);

    // The smallest root of a x^2 + b x + c strictly between 0 and limit.
    static bool LowestRoot(float a, float b, float c, float limit, float* root);
    // Whether the point lies in the triangle (edges included).
    static bool PointInTriangle(const Vec3& point, const Vec3& p0, const Vec3& p1, const Vec3& p2);

    CollisionTriangle m_aTriangles[MAX_TRIANGLES];
    int32_t m_nTriangles = 0;
    Vec3 m_vRadii = {1.0f, 1.0f, 1.0f};
    Vec3 m_vInvRadii = {1.0f, 1.0f, 1.0f};

    // The current sweep, in ellipsoid space.
    Vec3 m_vVelocity = {0.0f, 0.0f, 0.0f};
    float m_fVelocityLength = 0.0f;
    Vec3 m_vNormalizedVelocity = {0.0f, 0.0f, 0.0f};
    Vec3 m_vBasePoint = {0.0f, 0.0f, 0.0f};
    bool m_bFoundCollision = false;
    float m_fNearestDistance = 0.0f;
    Vec3 m_vIntersectionPoint = {0.0f, 0.0f, 0.0f};
    int32_t m_nHitTriangle = -1;
    int32_t m_nDepth = 0;

    // The user's parameters.
    // Move pass: a surface whose normal y is below this is a wall (unless it
    // stays under the step height).
    float m_fWallLimit = 0.8f;
    // Gravity pass: a surface whose normal y is above this is ground.
    float m_fGroundLimit = 0.95f;
    // Height (world units) of obstacles the move pass may climb.
    float m_fStepHeight = 0.0f;
    // Also push the resting point off the surface in the gravity pass.
    bool m_bPushBack = false;
    // The triangle the latest gravity pass ended on, -1 in free motion.
    int32_t m_nLastHitTriangle = -1;

private:
    Vec3 ToEllipsoid(const Vec3& v) const
    {
        return Vec3{v.x * m_vInvRadii.x, v.y * m_vInvRadii.y, v.z * m_vInvRadii.z};
    }
    Vec3 ToWorld(const Vec3& v) const { return Vec3{v.x * m_vRadii.x, v.y * m_vRadii.y, v.z * m_vRadii.z}; }
    // Whether the hit triangle reaches higher than the step height above the
    // bottom of the ellipsoid centred at position.
    bool IsWall(const Vec3& position) const;
};

}  // namespace Vask
