/*
 * Moves an ellipsoid through a list of triangles by scaling space so that it becomes a sphere of
 * radius one. The radii must be set first and the triangles then converted, after which moves take
 * and return world coordinates. Each step stores its velocity and base point in members, tests the
 * triangles against them and keeps the nearest hit in members too, so a collider handles one move
 * at a time. A move slides along what it hits by repeating the step with the remaining velocity,
 * while a sweep stops at the first contact.
 */
#include "WorldPhysics/EllipsoidCollider.h"

#include <bit>
#include <cmath>
#include <utility>

namespace Vask {

namespace {

// Displacements shorter than this (in ellipsoid space) do not move.
constexpr float MIN_MOVE = 0.000001f;
// How far a stopped ellipsoid keeps off what it touched.
constexpr float CLEARANCE = 0.0005f;
// A squared movement at or below this counts as none.
constexpr float NO_MOVEMENT_SQUARED = 9.999999e-9f;
// The depth starts at 0 and is compared with greater-than, so at most six steps run before the
// position reached is returned.
constexpr int32_t MAX_DEPTH = 5;

}  // namespace

void EllipsoidCollider::SetRadii(const Vec3& radii)
{
    // No radius may be zero, as each is inverted. Triangles already converted keep the old scale
    // when the radii change.
    m_vRadii = radii;
    m_vInvRadii = Vec3{1.0f / radii.x, 1.0f / radii.y, 1.0f / radii.z};
}

void EllipsoidCollider::SetRadius(float radius)
{
    SetRadii(Vec3{radius, radius, radius});
}

void EllipsoidCollider::ToEllipsoidSpace()
{
    // The vertices are overwritten, so this runs once per loaded list: a second call would scale
    // them again.
    for (int32_t i = 0; i < m_nTriangles; ++i) {
        CollisionTriangle& t = m_aTriangles[i];
        for (Vec3& v : t.vertex)
            v = ToEllipsoid(v);
        // Unequal radii tilt surfaces, so the normal is computed from the scaled vertices. The
        // winding of the vertices decides which side it faces. The plane constant makes n.Dot(x) +
        // planeConstant zero on the plane.
        Vec3 n = (t.vertex[1] - t.vertex[0]).Cross(t.vertex[2] - t.vertex[0]);
        n.Normalize();
        t.normal = n;
        t.planeConstant = -n.Dot(t.vertex[0]);
    }
}

bool EllipsoidCollider::LowestRoot(float a, float b, float c, float limit, float* root)
{
    const float d = b * b - 4.0f * a * c;
    // No real root, or no quadratic term to divide by. The output is left unwritten when false is
    // returned.
    if (d < 0.0f || a == 0.0f)
        return false;
    const float s = std::sqrt(d);
    float r1 = (-b - s) / (2.0f * a);
    float r2 = (-b + s) / (2.0f * a);
    // A negative a reverses the order of the two roots, and the edge test passes such values. For
    // a = -1, b = 5, c = -4 they come out as 4 and 1.
    if (r1 > r2)
        std::swap(r1, r2);
    // Both ends are excluded. With roots 1 and 4, a limit of 3 gives 1, while a limit of 1 gives
    // none.
    if (r1 > 0.0f && r1 < limit) {
        *root = r1;
        return true;
    }
    if (r2 > 0.0f && r2 < limit) {
        *root = r2;
        return true;
    }
    return false;
}

bool EllipsoidCollider::PointInTriangle(const Vec3& point, const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 e10 = p1 - p0;
    const Vec3 e20 = p2 - p0;
    const float a = e10.Dot(e10);
    const float b = e10.Dot(e20);
    const float c = e20.Dot(e20);
    // Barycentric coordinates scaled by this determinant, which spares the division. For corners
    // (0, 0, 0), (1, 0, 0), (0, 1, 0) and the point (0.25, 0.25, 0), x and y are 0.25 and z is
    // -0.5, so it is inside.
    const float acbb = a * c - b * b;
    const Vec3 vp = point - p0;
    const float d = vp.Dot(e10);
    const float e = vp.Dot(e20);
    const float x = d * c - e * b;
    const float y = e * a - d * b;
    const float z = x + y - acbb;
    // The sign bit survives only when z is negative and neither x nor y is. A point exactly on the
    // edge opposite p0 has z = 0 and counts as outside.
    const uint32_t bits = std::bit_cast<uint32_t>(z) & ~(std::bit_cast<uint32_t>(x) | std::bit_cast<uint32_t>(y));
    return (bits & 0x80000000u) != 0;
}

void EllipsoidCollider::CheckTriangle(int32_t index)
{
    const CollisionTriangle& tri = m_aTriangles[index];
    const Vec3& n = tri.normal;
    // A triangle whose normal points along the movement is being left or met from behind, and does
    // not stop it.
    if (n.Dot(m_vNormalizedVelocity) > 0.0f)
        return;
    const Vec3& B = m_vBasePoint;
    const Vec3& V = m_vVelocity;
    const float sd = n.Dot(B) + tri.planeConstant;
    const float nv = n.Dot(V);
    bool embedded = false;
    float t0 = 0.0f;
    if (nv == 0.0f) {
        // Moving parallel to the plane, the unit sphere either never reaches it or cuts it all the
        // way. In the second case no first moment on the face exists, so only corners and edges
        // are tested.
        if (std::fabs(sd) >= 1.0f)
            return;
        embedded = true;
    } else {
        // The times at which the sphere touches the plane on either side. A distance of 3 and nv =
        // -4 give 1 and 0.5, swapped to the span 0.5 to 1. A span wholly outside 0 to 1 misses
        // this move.
        t0 = (-1.0f - sd) / nv;
        float t1 = (1.0f - sd) / nv;
        if (t0 > t1)
            std::swap(t0, t1);
        if (t0 > 1.0f || t1 < 0.0f)
            return;
        t0 = std::fmin(std::fmax(t0, 0.0f), 1.0f);
    }

    float t = 1.0f;
    bool found = false;
    Vec3 touch{0.0f, 0.0f, 0.0f};
    const Vec3* p = tri.vertex;
    if (!embedded) {
        // The sphere's point nearest the plane, at the moment of first touch. If it lies in the
        // triangle, no corner or edge can be hit sooner, so their tests are skipped.
        const Vec3 s = B - n + V * t0;
        if (PointInTriangle(s, p[0], p[1], p[2])) {
            found = true;
            t = t0;
            touch = s;
        }
    }
    if (!found) {
        const float a = V.Dot(V);
        for (int k = 0; k < 3; ++k) {
            // Solves for the time at which the corner is exactly one unit from the centre. The
            // best time so far is the limit, so a later corner or edge counts only if it is hit
            // sooner.
            const float b = 2.0f * V.Dot(B - p[k]);
            const float c = (p[k] - B).LengthSquared() - 1.0f;
            float r;
            if (LowestRoot(a, b, c, t, &r)) {
                t = r;
                found = true;
                touch = p[k];
            }
        }
        for (int k = 0; k < 3; ++k) {
            const Vec3& K = p[k];
            const Vec3& L = p[(k + 1) % 3];
            const Vec3 e = L - K;
            const Vec3 w = K - B;
            const float ee = e.Dot(e);
            const float ev = e.Dot(V);
            const float ew = e.Dot(w);
            // The same question for the endless line through the edge. The root counts only if f,
            // the place along the edge, lies between 0 and 1, and t is lowered only then.
            const float ea = ee * -V.Dot(V) + ev * ev;
            const float eb = ee * (2.0f * V.Dot(w)) - 2.0f * ev * ew;
            const float ec = ee * (1.0f - w.Dot(w)) + ew * ew;
            float r;
            if (LowestRoot(ea, eb, ec, t, &r)) {
                const float f = (ev * r - ew) / ee;
                if (f >= 0.0f && f <= 1.0f) {
                    t = r;
                    found = true;
                    touch = K + e * f;
                }
            }
        }
    }
    if (!found)
        return;
    const float distance = t * m_fVelocityLength;
    // The flag is tested first, so the starting value of the distance does not matter for the
    // first hit. Of two equally near triangles the earlier one stays.
    if (!m_bFoundCollision || distance < m_fNearestDistance) {
        m_fNearestDistance = distance;
        m_vIntersectionPoint = touch;
        m_bFoundCollision = true;
        m_nHitTriangle = index;
    }
}

bool EllipsoidCollider::IsWall(const Vec3& position) const
{
    // The step height measured from the ellipsoid's lowest point, turned into a drop below its
    // centre. With a vertical radius of 0.9 and a step of 0.3 the limit is about 0.667, so a
    // corner only 0.5 below the centre makes the triangle a wall.
    const float limit = (m_vRadii.y - m_fStepHeight) * m_vInvRadii.y;
    for (const Vec3& w : m_aTriangles[m_nHitTriangle].vertex)
        if (position.y - w.y < limit)
            return true;
    return false;
}

Vec3 EllipsoidCollider::CollideWithWorld(const Vec3& position, const Vec3& velocity, bool gravityPass)
{
    if (m_nDepth > MAX_DEPTH)
        return position;
    m_vVelocity = velocity;
    m_fVelocityLength = velocity.Length();
    if (m_fVelocityLength < MIN_MOVE)
        return position;
    m_vNormalizedVelocity = velocity * (1.0f / m_fVelocityLength);
    m_vBasePoint = position;
    m_bFoundCollision = false;
    m_fNearestDistance = 1000000.0f;
    for (int32_t i = 0; i < m_nTriangles; ++i)
        CheckTriangle(i);
    if (!m_bFoundCollision)
        return position + velocity;

    const Vec3 destination = position + velocity;
    Vec3 newBase = m_vBasePoint + m_vNormalizedVelocity * m_fNearestDistance;
    // The slide plane's normal runs from the touch point to the centre, which also works for
    // corners and edges, where the triangle's normal would not fit.
    Vec3 n = newBase - m_vIntersectionPoint;
    n.Normalize();
    if (!gravityPass || m_bPushBack)
        newBase += n * CLEARANCE;
    // The touch point moves out with the centre, so the slide plane keeps the clearance. The
    // destination is then projected onto it: with n = (0, 1, 0), only its height changes.
    m_vIntersectionPoint += n * CLEARANCE;
    const Vec3 newDestination = destination - n * (n.Dot(destination) - n.Dot(m_vIntersectionPoint));
    Vec3 newVelocity = newDestination - m_vIntersectionPoint;
    if (!gravityPass && n.y < m_fWallLimit && IsWall(position)) {
        // Slide along the wall without climbing it.
        Vec3 side{n.z, 0.0f, -n.x};
        // The direction is level and at right angles to the normal, so the vertical part of the
        // remaining velocity is dropped. A normal of (-1, 0, 0) leaves only movement along z.
        side.Normalize();
        newVelocity = side * newVelocity.Dot(side);
    }
    // A fall that lands on ground flat enough ends here instead of sliding down the slope.
    if (newVelocity.LengthSquared() <= NO_MOVEMENT_SQUARED || (gravityPass && n.y > m_fGroundLimit))
        return newBase;
    ++m_nDepth;
    return CollideWithWorld(newBase, newVelocity, gravityPass);
}

bool EllipsoidCollider::MoveOnePass(const Vec3& position, Vec3& displacement, bool gravityPass)
{
    m_nDepth = 0;
    const Vec3 p = CollideWithWorld(ToEllipsoid(position), ToEllipsoid(displacement), gravityPass);
    // The flag belongs to the last step that tested the triangles, so a fall that slid off
    // something and ended free reports -1.
    if (gravityPass)
        m_nLastHitTriangle = m_bFoundCollision ? m_nHitTriangle : -1;
    displacement = ToWorld(p) - position;
    return displacement.LengthSquared() > NO_MOVEMENT_SQUARED;
}

bool EllipsoidCollider::MoveAndFall(const Vec3& position, Vec3& displacement, const Vec3& gravity)
{
    m_nDepth = 0;
    m_bFoundCollision = false;
    const Vec3 moved = CollideWithWorld(ToEllipsoid(position), ToEllipsoid(displacement), false);
    m_nDepth = 0;
    // Cleared because a step too short to move returns before clearing it, and a hit from the
    // sideways move would then pass for ground.
    m_bFoundCollision = false;
    // The fall starts from the sideways result, which is still in ellipsoid space and needs no
    // conversion.
    const Vec3 fallen = CollideWithWorld(moved, ToEllipsoid(gravity), true);
    m_nLastHitTriangle = m_bFoundCollision ? m_nHitTriangle : -1;
    displacement = ToWorld(fallen) - position;
    return displacement.LengthSquared() > NO_MOVEMENT_SQUARED;
}

bool EllipsoidCollider::Sweep(const Vec3& start, Vec3& end)
{
    m_vVelocity = ToEllipsoid(end - start);
    m_fVelocityLength = m_vVelocity.Length();
    if (m_fVelocityLength < MIN_MOVE) {
        end = start;
        return false;
    }
    m_vNormalizedVelocity = m_vVelocity * (1.0f / m_fVelocityLength);
    m_vBasePoint = ToEllipsoid(start);
    m_bFoundCollision = false;
    m_fNearestDistance = -1.0f;
    for (int32_t i = 0; i < m_nTriangles; ++i)
        CheckTriangle(i);
    // With a free path end keeps the caller's value.
    if (!m_bFoundCollision)
        return true;
    if (m_fNearestDistance < CLEARANCE) {
        // Touching at the start: it stays where it is.
        end = start;
        return false;
    }
    // Stops short of the contact by the clearance, measured back along the path and not along the
    // normal.
    m_vBasePoint += m_vNormalizedVelocity * (m_fNearestDistance - CLEARANCE);
    end = ToWorld(m_vBasePoint);
    // Exact comparison: false only when rounding brings the end back to the very start.
    return !(end.x == start.x && end.y == start.y && end.z == start.z);
}

}  // namespace Vask
