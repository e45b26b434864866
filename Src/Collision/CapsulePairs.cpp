/*
 * Finds the contacts of a capsule with a sphere, a box, another capsule or a plane. Except for the
 * plane, each pair is reduced to one point on the capsule's core segment and the nearest point on
 * the other shape, and SphereSphereContact turns these into a contact. Capsules with parallel axes
 * can give two contacts, one at each end of their overlap, and so can a capsule on a plane.
 * Normals point from the second shape towards the first. Slot 0 receives its shapes before the
 * test, so only the returned count tells whether it holds a contact.
 */
#include "Collision/CapsulePairs.h"

#include "Collision/BoxBox.h"

#include <cmath>

namespace Vask {

namespace {

// Parallel axes: 1 - k^2 below this.
constexpr float PARALLEL_AXES = 0.0001f;
// Segments at an angle whose squared sine is below this are treated with
// care by the closest-point routine.
constexpr float NEARLY_PARALLEL = 0.001f;

// The segment between the cap centres: centre, unit axis and half length.
struct CapsuleSegment {
    Vec3 centre;
    Vec3 axis;
    float half;
};

// The length field is the length tip to tip: the caps are taken off when it
// is longer than both of them.
CapsuleSegment SegmentOf(const CollisionCapsule* capsule)
{
    // A length of 3 with radius 0.5 leaves a segment of 2, so half is 1. The row used as the axis
    // is not normalised here, and the callers treat half as a distance along it.
    const Matrix& m = *capsule->m_World;
    const float caps = 2.0f * capsule->m_Radius;
    const float length = capsule->m_Length > caps ? capsule->m_Length - caps : capsule->m_Length;
    return CapsuleSegment{m.GetTranslation(), m.GetRow(capsule->m_Axis), length * 0.5f};
}

// The point of segment a-b closest to p.
Vec3 ClosestOnSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = b - a;
    const float l2 = ab.Dot(ab);
    // A segment of zero length would divide by zero below. The negated test also sends a NaN
    // length this way.
    if (!(l2 > 0.0f)) {
        return a;
    }
    float t = (p - a).Dot(ab) / l2;
    // Clamping keeps the foot of the perpendicular on the segment; beyond either end the end point
    // itself is nearest.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return a + ab * t;
}

// The closest of the pairs that join an end point of one segment to the
// other segment.
void ClosestEndPair(const Vec3& a1, const Vec3& a2, const Vec3& b1, const Vec3& b2, Vec3& outA, Vec3& outB)
{
    // Each row holds the point on A first and the point on B second, whichever of them is the end
    // point, so the outputs keep their sides.
    const Vec3 candidates[4][2] = {{a1, ClosestOnSegment(a1, b1, b2)},
                                   {a2, ClosestOnSegment(a2, b1, b2)},
                                   {ClosestOnSegment(b1, a1, a2), b1},
                                   {ClosestOnSegment(b2, a1, a2), b2}};
    int best = 0;
    float bestDistance = (candidates[0][0] - candidates[0][1]).LengthSquared();
    for (int i = 1; i < 4; ++i) {
        const float distance = (candidates[i][0] - candidates[i][1]).LengthSquared();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    outA = candidates[best][0];
    outB = candidates[best][1];
}

}  // namespace

// Leaves the shapes of the contact alone; callers set them. Spheres that just touch still count,
// with depth 0.
int32_t SphereSphereContact(const Vec3& centreA, const Vec3& centreB, float radiusA, float radiusB,
                            CollisionContact& contact)
{
    const Vec3 delta = centreA - centreB;
    const float d = delta.Length();
    if (d > radiusA + radiusB) {
        return 0;
    }
    // Coincident centres give no direction to divide out, so a fixed normal is used with the full
    // sum of the radii as depth.
    if (d <= 0.0f) {
        contact.position = centreA;
        contact.normal = Vec3{1.0f, 0.0f, 0.0f};
        contact.depth = radiusA + radiusB;
        return 1;
    }
    const Vec3 normal{delta.x / d, delta.y / d, delta.z / d};
    contact.normal = normal;
    // The middle of the overlap. With radii 1 and 0.5 and d = 1.2, A's surface lies at -1 along
    // the normal and B's at -0.7, and the factor is (0.5 - 1 - 1.2) / 2 = -0.85.
    contact.position = centreA + normal * ((radiusB - radiusA - d) * 0.5f);
    contact.depth = radiusA + radiusB - d;
    return 1;
}

int32_t CollideCapsuleSphere(CollisionShape* capsule, CollisionShape* sphere, int32_t maxContacts,
                             CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionCapsule* cap = static_cast<const CollisionCapsule*>(capsule);
    const CollisionSphere* ball = static_cast<const CollisionSphere*>(sphere);
    contacts[0].SetShapes(capsule, sphere);
    const CapsuleSegment seg = SegmentOf(cap);
    const Vec3 sphereCentre = ball->m_World->GetTranslation();
    // Distance of the sphere's centre along the axis, measured from the capsule's centre. Clamping
    // it to the half length picks the cap centre when the sphere lies past an end.
    float t = seg.axis.Dot(sphereCentre - seg.centre);
    if (t > seg.half) {
        t = seg.half;
    }
    if (t < -seg.half) {
        t = -seg.half;
    }
    return SphereSphereContact(seg.centre + seg.axis * t, sphereCentre, cap->m_Radius, ball->m_Radius, contacts[0]);
}

int32_t CollideCapsuleBox(CollisionShape* capsule, CollisionShape* box, int32_t maxContacts,
                          CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionCapsule* cap = static_cast<const CollisionCapsule*>(capsule);
    const CollisionBox* b = static_cast<const CollisionBox*>(box);
    contacts[0].SetShapes(capsule, box);
    const CapsuleSegment seg = SegmentOf(cap);
    const Vec3 p1 = seg.centre + seg.axis * seg.half;
    const Vec3 p2 = seg.centre + seg.axis * -seg.half;
    float rotation[9];
    RotationFromRows(*b->m_World, rotation);
    Vec3 onSegment;
    Vec3 onBox;
    SegmentBoxClosestPoints(p1, p2, b->m_World->GetTranslation(), rotation, b->m_Sides, onSegment, onBox);
    // The point on the box acts as a sphere of radius zero, so only the capsule's radius counts
    // towards the depth.
    return SphereSphereContact(onSegment, onBox, cap->m_Radius, 0.0f, contacts[0]);
}

int32_t CollideCapsuleCapsule(CollisionShape* capsuleA, CollisionShape* capsuleB, int32_t maxContacts,
                              CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionCapsule* capA = static_cast<const CollisionCapsule*>(capsuleA);
    const CollisionCapsule* capB = static_cast<const CollisionCapsule*>(capsuleB);
    contacts[0].SetShapes(capsuleA, capsuleB);
    const CapsuleSegment segA = SegmentOf(capA);
    CapsuleSegment segB = SegmentOf(capB);
    const float rA = capA->m_Radius;
    const float rB = capB->m_Radius;

    const float k = segA.axis.Dot(segB.axis);
    // 1 - k^2 is the squared sine of the angle between unit axes, so this admits a sine below
    // 0.01, a little over half a degree.
    if (1.0f - k * k < PARALLEL_AXES) {
        // Parallel axes: the overlap of the two segments along A's axis.
        if (k < 0.0f) {
            segB.axis = -segB.axis;
        }
        // A point at x along A lies at x + q along B. With both halves 1 and B's centre 0.5 ahead
        // of A's, q is -0.5, B covers -0.5 to 1.5 in A's coordinate, and the overlap runs from
        // -0.5 to 1.
        const float q = segA.axis.Dot(segA.centre - segB.centre);
        const float lowB = -segB.half - q;
        const float highB = segB.half - q;
        const float lo = -segA.half > lowB ? -segA.half : lowB;
        const float hi = segA.half < highB ? segA.half : highB;
        if (lo <= hi) {
            // Two contacts are reported only when both ends of the overlap touch. If either fails,
            // slot 0 is written again from the middle, so a half-finished pair does not get out.
            if (maxContacts > 1 && lo < hi) {
                if (SphereSphereContact(segA.centre + segA.axis * lo, segB.centre + segB.axis * (lo + q), rA, rB,
                                        contacts[0]) &&
                    SphereSphereContact(segA.centre + segA.axis * hi, segB.centre + segB.axis * (hi + q), rA, rB,
                                        contacts[1])) {
                    contacts[1].SetShapes(capsuleA, capsuleB);
                    return 2;
                }
            }
            const float mid = (lo + hi) * 0.5f;
            return SphereSphereContact(segA.centre + segA.axis * mid, segB.centre + segB.axis * (mid + q), rA, rB,
                                       contacts[0]);
        }
    }

    // Reached for axes at an angle, and for parallel segments with no common stretch, where the
    // nearest points are end points.
    Vec3 onA;
    Vec3 onB;
    SegmentClosestPoints(segA.centre + segA.axis * segA.half, segA.centre + segA.axis * -segA.half,
                         segB.centre + segB.axis * segB.half, segB.centre + segB.axis * -segB.half, onA, onB);
    return SphereSphereContact(onA, onB, rA, rB, contacts[0]);
}

int32_t CollideCapsulePlane(CollisionShape* capsule, CollisionShape* plane, int32_t maxContacts,
                            CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionCapsule* cap = static_cast<const CollisionCapsule*>(capsule);
    const CollisionPlane* p = static_cast<const CollisionPlane*>(plane);
    contacts[0].SetShapes(capsule, plane);
    const Matrix& m = *cap->m_World;
    const Vec3 centre = m.GetTranslation();
    const Vec3 axis = m.GetRow(cap->m_Axis);
    const float half = cap->m_Length * 0.5f;
    const Vec3& n = p->m_Normal;
    const float radius = cap->m_Radius;

    // The cap that lies lower along the normal first.
    const float sign = n.Dot(axis) > 0.0f ? -1.0f : 1.0f;
    const Vec3 e1 = centre + axis * (sign * half);
    // Depth of the cap's lowest point below the plane n . x = m_Distance. An end at height 0.3
    // over a plane at 0 with radius 0.5 gives 0.2, and the contact position is that lowest point,
    // at -0.2.
    const float depth1 = p->m_Distance - n.Dot(e1) + radius;
    if (depth1 < 0.0f) {
        return 0;
    }
    contacts[0].position = e1 + n * -radius;
    contacts[0].normal = n;
    contacts[0].depth = depth1;
    if (maxContacts < 2) {
        return 1;
    }
    const Vec3 e2 = centre + axis * (-sign * half);
    const float depth2 = p->m_Distance - n.Dot(e2) + radius;
    if (!(depth2 >= 0.0f)) {
        return 1;
    }
    contacts[1].SetShapes(capsule, plane);
    contacts[1].position = e2 + n * -radius;
    contacts[1].normal = n;
    contacts[1].depth = depth2;
    return 2;
}

// Tries the cases from simple to general: end against end, end against inside, then inside against
// inside. The dot products are shared between the stages, and the last formula relies on the
// earlier cases having returned.
void SegmentClosestPoints(const Vec3& a1, const Vec3& a2, const Vec3& b1, const Vec3& b2, Vec3& outA, Vec3& outB)
{
    const Vec3 a1a2 = a2 - a1;
    const Vec3 b1b2 = b2 - b1;
    const Vec3 a1b1 = b1 - a1;
    const float da1 = a1a2.Dot(a1b1);
    const float db1 = b1b2.Dot(a1b1);
    // Moving off a1 along A, or off b1 along B, does not bring the points closer, so this pair of
    // ends is the answer. The next three tests do the same for the other pairs, with signs turned
    // for the far ends.
    if (da1 <= 0.0f && db1 >= 0.0f) {
        outA = a1;
        outB = b1;
        return;
    }
    const Vec3 a1b2 = b2 - a1;
    const float da2 = a1a2.Dot(a1b2);
    const float db2 = b1b2.Dot(a1b2);
    if (da2 <= 0.0f && db2 <= 0.0f) {
        outA = a1;
        outB = b2;
        return;
    }
    const Vec3 a2b1 = b1 - a2;
    const float da3 = a1a2.Dot(a2b1);
    const float db3 = b1b2.Dot(a2b1);
    if (da3 >= 0.0f && db3 >= 0.0f) {
        outA = a2;
        outB = b1;
        return;
    }
    const Vec3 a2b2 = b2 - a2;
    const float da4 = a1a2.Dot(a2b2);
    const float db4 = b1b2.Dot(a2b2);
    if (da4 >= 0.0f && db4 <= 0.0f) {
        outA = a2;
        outB = b2;
        return;
    }

    // A vertex of one segment against the inside of the other.
    const float la = a1a2.Dot(a1a2);
    if (da1 >= 0.0f && da3 <= 0.0f) {
        // If A has zero length this is 0 / 0. The comparison with the resulting NaN is false, so
        // control moves on to the tests that project A's end on B.
        const float k = da1 / la;
        const Vec3 n = a1b1 - a1a2 * k;
        // n runs from the foot on A to b1. If B leads away from A along it, nothing else on B is
        // nearer than b1. The b2 test has the opposite sign, because B is left backwards from
        // there.
        if (b1b2.Dot(n) >= 0.0f) {
            outA = a1 + a1a2 * k;
            outB = b1;
            return;
        }
    }
    if (da2 >= 0.0f && da4 <= 0.0f) {
        const float k = da2 / la;
        const Vec3 n = a1b2 - a1a2 * k;
        if (b1b2.Dot(n) <= 0.0f) {
            outA = a1 + a1a2 * k;
            outB = b2;
            return;
        }
    }
    const float lb = b1b2.Dot(b1b2);
    if (db1 <= 0.0f && db2 >= 0.0f) {
        const float k = -db1 / lb;
        const Vec3 n = -a1b1 - b1b2 * k;
        if (a1a2.Dot(n) >= 0.0f) {
            outA = a1;
            outB = b1 + b1b2 * k;
            return;
        }
    }
    if (db3 <= 0.0f && db4 >= 0.0f) {
        const float k = -db3 / lb;
        const Vec3 n = -a2b1 - b1b2 * k;
        if (a1a2.Dot(n) <= 0.0f) {
            outA = a2;
            outB = b1 + b1b2 * k;
            return;
        }
    }

    // Edge against edge.
    const float k = a1a2.Dot(b1b2);
    // Equals la * lb times the squared sine of the angle between the segments, so it falls to zero
    // as they become parallel.
    const float det = la * lb - k * k;
    if (det <= 0.0f) {
        // Parallel: the closest pair has an end point of one segment (a1
        // and b1 need not be it).
        ClosestEndPair(a1, a2, b1, b2, outA, outB);
        return;
    }
    // Solves for the points whose connection is square to both segments. For A from (0,0,0) to
    // (2,0,0) and B from (1,-1,1) to (1,1,1), la = lb = 4, k = 0, da1 = 2 and db1 = -2, so alpha
    // and beta are both 8 / 16 = 0.5.
    const float alpha = (lb * da1 - k * db1) / det;
    const float beta = (k * da1 - la * db1) / det;
    outA = a1 + a1a2 * alpha;
    outB = b1 + b1b2 * beta;
    if (det >= NEARLY_PARALLEL * la * lb) {
        return;
    }
    // (Nearly) parallel segments that rounding let through the tests above:
    // alpha and beta are unreliable, while the closest pair of parallel
    // segments has an end point of one of them. Keep the closer answer.
    Vec3 endA;
    Vec3 endB;
    ClosestEndPair(a1, a2, b1, b2, endA, endB);
    const bool inside = alpha >= 0.0f && alpha <= 1.0f && beta >= 0.0f && beta <= 1.0f;
    // Parameters outside 0 to 1 name points off the segments, which may look closer than real
    // ones, so they lose without a distance comparison.
    if (!inside || (endA - endB).LengthSquared() < (outA - outB).LengthSquared()) {
        outA = endA;
        outB = endB;
    }
}

// The squared distance to the box is convex along the segment, so the walk starts at p1 and stops
// where its slope reaches zero, or at p2. The box axes are read from the columns of rotation, and
// sides holds full lengths.
void SegmentBoxClosestPoints(const Vec3& p1, const Vec3& p2, const Vec3& centre, const float* rotation,
                             const Vec3& sides, Vec3& outSegment, Vec3& outBox)
{
    // The segment in the box's frame, mirrored so that it runs towards +.
    const Vec3 axes[3] = {Vec3{rotation[0], rotation[3], rotation[6]}, Vec3{rotation[1], rotation[4], rotation[7]},
                          Vec3{rotation[2], rotation[5], rotation[8]}};
    const Vec3 start = p1 - centre;
    const Vec3 delta = p2 - p1;
    float s[3];
    float v[3];
    float sign[3];
    float h[3] = {sides.x * 0.5f, sides.y * 0.5f, sides.z * 0.5f};
    for (int i = 0; i < 3; ++i) {
        s[i] = axes[i].Dot(start);
        v[i] = axes[i].Dot(delta);
        // The box is symmetric, so mirroring an axis does not change distances. It leaves only
        // rising coordinates to handle, and sign undoes it for the box point at the end.
        sign[i] = 1.0f;
        if (v[i] < 0.0f) {
            s[i] = -s[i];
            v[i] = -v[i];
            sign[i] = -1.0f;
        }
    }

    // region: -1 below the slab, 0 inside, +1 above; tanchor: the next
    // parameter at which the region changes.
    int region[3];
    float tanchor[3];
    float v2[3];
    for (int i = 0; i < 3; ++i) {
        v2[i] = v[i] * v[i];
        if (v[i] > 0.0f) {
            if (s[i] < -h[i]) {
                region[i] = -1;
                // With h = 1, s = -3 and v = 4 the near face is reached at 0.5. Once that is
                // passed, the anchor becomes the far face, at 1. In region 1 the anchor stays at
                // the far face, already behind t, and is not picked again.
                tanchor[i] = (-h[i] - s[i]) / v[i];
            } else {
                region[i] = s[i] > h[i] ? 1 : 0;
                tanchor[i] = (h[i] - s[i]) / v[i];
            }
        } else {
            // The distance along this axis is constant, so it adds nothing to the slope; region 0
            // leaves it out of the sums.
            region[i] = 0;
            tanchor[i] = 2.0f;  // never reached
        }
    }

    // Walk along the segment while the squared distance still falls.
    float t = 0.0f;
    // Half the slope of the squared distance at t. Outside a slab the distance to the face is v *
    // (t - tanchor) up to sign, which gives v^2 * (t - tanchor) for each axis. If it is not
    // negative at the start, p1 is already nearest.
    float dd2dt = 0.0f;
    for (int i = 0; i < 3; ++i) {
        dd2dt -= (region[i] != 0 ? v2[i] : 0.0f) * tanchor[i];
    }
    if (dd2dt < 0.0f) {
        for (;;) {
            float nextT = 1.0f;
            for (int i = 0; i < 3; ++i) {
                if (tanchor[i] > t && tanchor[i] < 1.0f && tanchor[i] < nextT) {
                    nextT = tanchor[i];
                }
            }
            float nextDd2dt = 0.0f;
            for (int i = 0; i < 3; ++i) {
                nextDd2dt += (region[i] != 0 ? v2[i] : 0.0f) * (nextT - tanchor[i]);
            }
            if (nextDd2dt >= 0.0f) {
                // The slope is linear between two anchors, so its zero is found by interpolation.
                // The divisor is positive, since the old slope is below zero and the new one is
                // not.
                t = t - dd2dt * (nextT - t) / (nextDd2dt - dd2dt);
                break;
            }
            for (int i = 0; i < 3; ++i) {
                // Exact comparison works because nextT is a copy of an anchor, and axes that
                // change region at the same moment are all advanced together.
                if (tanchor[i] == nextT) {
                    tanchor[i] = (h[i] - s[i]) / v[i];
                    ++region[i];
                }
            }
            t = nextT;
            dd2dt = nextDd2dt;
            if (!(t < 1.0f)) {
                t = 1.0f;
                break;
            }
        }
    }

    outSegment = p1 + delta * t;
    float local[3];
    for (int i = 0; i < 3; ++i) {
        // Clamping the segment point to the half sizes gives the nearest box point; a point inside
        // the box stays where it is.
        float c = sign[i] * (s[i] + t * v[i]);
        if (c < -h[i]) {
            c = -h[i];
        } else if (c > h[i]) {
            c = h[i];
        }
        local[i] = c;
    }
    const Vec3 offset{axes[0].x * local[0] + axes[1].x * local[1] + axes[2].x * local[2],
                      axes[0].y * local[0] + axes[1].y * local[1] + axes[2].y * local[2],
                      axes[0].z * local[0] + axes[1].z * local[1] + axes[2].z * local[2]};
    outBox = offset + centre;
}

}  // namespace Vask
