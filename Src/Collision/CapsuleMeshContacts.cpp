// A capsule against a collision mesh: candidates from the capsule collider,
// a separating-axis test per triangle, and the capsule's deepest line clipped
// to the triangle.

#include "Collision/CapsuleMeshContacts.h"

#include "Collision/LSSCollider.h"
#include "Collision/MeshContactHelpers.h"
#include "Collision/MeshPairs.h"

#include <cfloat>
#include <cmath>

namespace Vask {

namespace {

// This is a squared length, so it stands for a length of 1e-3. That is stricter than
// AXIS_MIN_LENGTH, which therefore matters only for axes handed to CapsuleTriangleTestAxis
// directly, such as the face normal.
constexpr float AXIS_MIN_LENGTH_SQ = 1e-6f;
constexpr float AXIS_MIN_LENGTH = 1e-5f;
constexpr float EDGE_WIDENING = 1e-5f;
constexpr float NEAR_CONTACT = 1e-4f;

// Every step below reads and writes this one record, so calls must not overlap. Order matters too:
// the capsule fields come first, then the edges and normal of a triangle, then the best axis that
// the contact step reads.
CapsuleMeshScratch g_CapsuleMeshScratch;

// Copies the capsule into the scratch record. The matrix row picked by m_Axis is used as the axis
// without normalising, so the projections later on rely on it having unit length.
void ReadCapsule(const CollisionShape* shape)
{
    const auto* capsule = static_cast<const CollisionCapsule*>(shape);
    const Matrix& m = *capsule->m_World;
    const int k = capsule->m_Axis;
    g_CapsuleMeshScratch.m_CapsulePos = Vec3{m.m[12], m.m[13], m.m[14]};
    g_CapsuleMeshScratch.m_CapsuleAxis = Vec3{m.m[4 * k], m.m[4 * k + 1], m.m[4 * k + 2]};
    g_CapsuleMeshScratch.m_CapsuleRadius = capsule->m_Radius;
    g_CapsuleMeshScratch.m_CapsuleSize = capsule->m_Length;
}

}  // namespace

CapsuleMeshScratch& GetCapsuleMeshScratch()
{
    return g_CapsuleMeshScratch;
}

// With c equal to d, this gives the part of a - b perpendicular to c, scaled by -|c|^2. For a - b
// = (1, 1, 0) and c = d = (1, 0, 0) the result is (0, -1, 0). The sign is irrelevant where the
// caller allows flipping.
Vec3 DoubleCrossAxis(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
{
    return (a - b).Cross(c).Cross(d);
}

// Projects both shapes on the axis, with the capsule centre as origin: the capsule covers -rc to
// rc, the triangle c - rt to c + rt. False means a gap. Otherwise the axis is recorded if it has
// the least penetration so far.
bool CapsuleTriangleTestAxis(const Vec3& axisIn, int32_t id, bool mayFlip)
{
    CapsuleMeshScratch& s = g_CapsuleMeshScratch;
    if (axisIn.Length() < AXIS_MIN_LENGTH) {
        return true;
    }
    const Vec3 v = SafeNormalize(axisIn);
    const float halfSegment = s.m_CapsuleSize * 0.5f - s.m_CapsuleRadius;
    const float rc = s.m_CapsuleRadius + std::fabs(s.m_CapsuleAxis.Dot(v)) * halfSegment;
    const float p0 = s.m_TriRel[0].Dot(v);
    const float p1 = s.m_TriRel[1].Dot(v);
    const float p2 = s.m_TriRel[2].Dot(v);
    float lo;
    float hi;
    MinMax3(p0, p1, p2, lo, hi);
    const float c = (lo + hi) * 0.5f;
    const float rt = (hi - lo) * 0.5f;
    if (std::fabs(c) > rc + rt) {
        return false;
    }
    // Overlap is zero or negative here, and the largest value is the shallowest penetration. With
    // rc = 1 and a triangle from 0.5 to 1.5, c is 1, rt is 0.5 and overlap is -0.5. On a tie the
    // earlier axis stays.
    const float overlap = std::fabs(c) - (rc + rt);
    if (overlap > s.m_BestDepth) {
        s.m_BestDepth = overlap;
        s.m_BestNormal = v;
        s.m_BestCenter = c;
        s.m_BestTriRadius = rt;
        s.m_BestAxis = id;
        // The normal is kept pointing from the capsule towards the triangle. The centre changes
        // sign with it, because the depth calculation uses the two together.
        if (c < 0.0f && mayFlip) {
            s.m_BestNormal = -v;
            s.m_BestCenter = -c;
        }
    }
    return true;
}

// Needs m_Edges and m_TriNormal of this same triangle, which CapsuleTriangleContacts fills
// beforehand. The first separating axis ends the search, and the best-axis fields are then only
// partly worked out.
bool CapsuleTriangleSeparatingAxes(const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    CapsuleMeshScratch& s = g_CapsuleMeshScratch;
    const Vec3& a = s.m_CapsuleAxis;
    const Vec3 offset = a * (s.m_CapsuleSize * 0.5f - s.m_CapsuleRadius);
    const Vec3 cp0 = s.m_CapsulePos + offset;
    const Vec3 cp1 = s.m_CapsulePos - offset;
    s.m_BestAxis = 0;
    s.m_BestDepth = -FLT_MAX;
    const Vec3 v[3] = {v0, v1, v2};
    for (int i = 0; i < 3; ++i) {
        s.m_TriRel[i] = v[i] - s.m_CapsulePos;
    }

    // The face normal needs no flip: the caller has already rejected triangles whose front side
    // does not face the capsule centre, so the projected centre is not negative along
    // -m_TriNormal.
    if (!CapsuleTriangleTestAxis(-s.m_TriNormal, 1, false)) {
        return false;
    }
    const auto test = [](const Vec3& axis, int32_t id) {
        // A vanishing axis, such as the cross product of a capsule axis parallel to an edge, has
        // no direction to test and must not count as a separation.
        if (axis.Dot(axis) <= AXIS_MIN_LENGTH_SQ) {
            return true;
        }
        return CapsuleTriangleTestAxis(axis, id, true);
    };
    for (int i = 0; i < 3; ++i) {
        if (!test(a.Cross(s.m_Edges[i]), 2 + i)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Direction from the edge's line square to the cap centre: cap sphere against edge.
        if (!test(DoubleCrossAxis(cp0, v[i], s.m_Edges[i], s.m_Edges[i]), 5 + i)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!test(DoubleCrossAxis(cp1, v[i], s.m_Edges[i], s.m_Edges[i]), 8 + i)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Direction from the capsule's axis line square to the vertex: cylinder side against
        // vertex.
        if (!test(DoubleCrossAxis(v[i], cp0, a, a), 11 + i)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!test(v[i] - cp0, 14 + i)) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!test(v[i] - cp1, 17 + i)) {
            return false;
        }
    }
    return true;
}

bool ClipSegmentToPlane(Vec3& q0, Vec3& q1, const Vec3& n, float w)
{
    const float d0 = n.Dot(q0) + w;
    const float d1 = n.Dot(q1) + w;
    if (d0 < 0.0f && d1 < 0.0f) {
        return false;
    }
    if ((d0 > 0.0f && d1 < 0.0f) || (d0 < 0.0f && d1 > 0.0f)) {
        const Vec3 crossing = PlaneCrossing(q0, q1, d0, d1);
        if (d0 < 0.0f) {
            q0 = crossing;
        } else {
            q1 = crossing;
        }
    }
    return true;
}

bool CapsuleTriangleContacts(const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    CapsuleMeshScratch& s = g_CapsuleMeshScratch;
    s.m_Edges[0] = v1 - v0;
    s.m_Edges[1] = v2 - v1;
    s.m_Edges[2] = v0 - v2;
    // The normal follows the winding: V0 = (0,0,0), V1 = (1,0,0), V2 = (0,1,0) gives (0,0,1).
    // Swapping two vertices turns the triangle's solid side round.
    s.m_TriNormal = SafeNormalize(s.m_Edges[1].Cross(v0 - v1));

    // Triangles collide from the front only, judged by the capsule's centre and not by its nearest
    // cap.
    if (s.m_TriNormal.Dot(s.m_CapsulePos - v0) < 0.0f) {
        return false;
    }
    if (!CapsuleTriangleSeparatingAxes(v0, v1, v2) || s.m_BestAxis == 0) {
        return false;
    }

    const float halfSegment = s.m_CapsuleSize * 0.5f - s.m_CapsuleRadius;
    // The core segment is moved by one radius along the best normal, which makes it the line on
    // the capsule's surface deepest towards the triangle. It is held relative to V0 for the
    // clipping.
    const Vec3 center = s.m_CapsulePos + s.m_BestNormal * s.m_CapsuleRadius;
    Vec3 q0 = center + s.m_CapsuleAxis * halfSegment - v0;
    Vec3 q1 = center - s.m_CapsuleAxis * halfSegment - v0;

    const Vec3& n = s.m_TriNormal;
    const Vec3 n1 = n.Cross(s.m_Edges[1]);
    // The first plane keeps what has reached or passed the triangle's face. The other three are
    // the sides, with n x edge pointing inwards. The sides of edges 0 and 2 pass through V0, the
    // origin here, while that of edge 1 passes through V1 and needs an offset.
    if (!ClipSegmentToPlane(q0, q1, -n, 0.0f) || !ClipSegmentToPlane(q0, q1, n.Cross(s.m_Edges[0]), EDGE_WIDENING) ||
        !ClipSegmentToPlane(q0, q1, n1, -(n1.Dot(s.m_Edges[0]) - EDGE_WIDENING)) ||
        !ClipSegmentToPlane(q0, q1, n.Cross(s.m_Edges[2]), EDGE_WIDENING)) {
        return false;
    }
    q0 = q0 + v0;
    q1 = q1 + v0;
    // The near end of the triangle's projection. For a capsule of radius 1 lying flat 0.75 above a
    // face, base is 0.75, the deepest line projects to 1, and the depth is 0.25.
    const float base = s.m_BestCenter - s.m_BestTriRadius;
    float d0 = (q0 - s.m_CapsulePos).Dot(s.m_BestNormal) - base;
    float d1 = (q1 - s.m_CapsulePos).Dot(s.m_BestNormal) - base;
    if (d0 < 0.0f) {
        d0 = 0.0f;
    }
    if (d1 < 0.0f) {
        d1 = 0.0f;
    }
    // A full list drops further contacts silently, so the result compares counts instead of
    // assuming that both points were stored.
    const int32_t before = s.m_NbLocalContacts;
    if (s.m_NbLocalContacts < CAPSULE_MESH_MAX_CONTACTS) {
        s.m_LocalContacts[s.m_NbLocalContacts++] = LocalContact{q0, s.m_BestNormal, d0, 1};
    }
    if (s.m_NbLocalContacts < CAPSULE_MESH_MAX_CONTACTS) {
        s.m_LocalContacts[s.m_NbLocalContacts++] = LocalContact{q1, s.m_BestNormal, d1, 1};
    }
    return s.m_NbLocalContacts > before;
}

bool AreContactsNear(const LocalContact& a, const LocalContact& b)
{
    return std::fabs(a.position.x - b.position.x) < NEAR_CONTACT &&
           std::fabs(a.position.y - b.position.y) < NEAR_CONTACT &&
           std::fabs(a.position.z - b.position.z) < NEAR_CONTACT &&
           std::fabs(a.normal.x - b.normal.x) < NEAR_CONTACT && std::fabs(a.normal.y - b.normal.y) < NEAR_CONTACT &&
           std::fabs(a.normal.z - b.normal.z) < NEAR_CONTACT;
}

// Only marks duplicates; CollideMeshCapsule skips them when writing. Of two near contacts the
// deeper stays, and on equal depth the earlier, so the first of the deepest contacts survives.
void MergeNearContacts()
{
    CapsuleMeshScratch& s = g_CapsuleMeshScratch;
    for (int32_t i = 0; i < s.m_NbLocalContacts; ++i) {
        for (int32_t j = i + 1; j < s.m_NbLocalContacts; ++j) {
            LocalContact& a = s.m_LocalContacts[i];
            LocalContact& b = s.m_LocalContacts[j];
            if (AreContactsNear(a, b)) {
                if (b.depth > a.depth) {
                    a.kept = 0;
                } else {
                    b.kept = 0;
                }
            }
        }
    }
}

int32_t CollideMeshCapsule(CollisionShape* meshShape, CollisionShape* capsuleShape, int32_t maxContacts,
                           CollisionContact* contacts)
{
    CapsuleMeshScratch& s = g_CapsuleMeshScratch;
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    ReadCapsule(capsuleShape);
    if (maxContacts > CAPSULE_MESH_MAX_CONTACTS) {
        maxContacts = CAPSULE_MESH_MAX_CONTACTS;
    }
    // Cleared ahead of the early returns, so that a call without contacts does not leave the
    // triangles of the previous one behind.
    Collision::TouchedTriangles.Clear();
    if (maxContacts <= 0) {
        return 0;
    }
    int32_t ids[CAPSULE_MESH_MAX_CONTACTS];
    const int32_t candidates = CollideCapsuleShapeMesh(capsuleShape, meshShape, ids, maxContacts);
    if (candidates == 0) {
        return 0;
    }

    s.m_BestNormal = Vec3{0.0f, 0.0f, 0.0f};
    s.m_BestCenter = 0.0f;
    s.m_BestTriRadius = 0.0f;
    s.m_NbLocalContacts = 0;
    // One triangle can add two contacts, so the list may pass maxContacts by one: with a limit of
    // 3, two triangles can leave 4. The copy loop below therefore checks the limit again.
    for (int32_t i = 0; i < candidates && s.m_NbLocalContacts < maxContacts; ++i) {
        Vec3 v[3];
        FetchWorldTriangle(mesh, static_cast<uint32_t>(ids[i]), v);
        if (CapsuleTriangleContacts(v[0], v[1], v[2])) {
            // Recorded before merging, so a triangle can be listed even when its contacts are
            // dropped later.
            Collision::TouchedTriangles.Append(ids[i]);
        }
    }
    if (s.m_NbLocalContacts == 0) {
        return 0;
    }
    if (s.m_NbLocalContacts > 1) {
        MergeNearContacts();
    }
    int32_t written = 0;
    for (int32_t i = 0; i < s.m_NbLocalContacts && written < maxContacts; ++i) {
        const LocalContact& local = s.m_LocalContacts[i];
        if (!local.kept) {
            continue;
        }
        CollisionContact& c = contacts[written++];
        c.position = local.position;
        c.normal = local.normal;
        c.depth = local.depth;
        c.shapeA = meshShape;
        c.shapeB = capsuleShape;
    }
    return written;
}

int32_t CollideMeshCapsuleAveraged(CollisionShape* meshShape, CollisionShape* capsuleShape, int32_t maxContacts,
                                   CollisionContact* contacts)
{
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    ReadCapsule(capsuleShape);
    if (maxContacts > CAPSULE_MESH_MAX_CONTACTS) {
        maxContacts = CAPSULE_MESH_MAX_CONTACTS;
    }
    if (maxContacts <= 0) {
        return 0;
    }
    CollisionContact& out = contacts[0];
    // Slot 0 is reset before anything is tested, so it changes even when the result is 0.
    out = CollisionContact{};
    int32_t ids[CAPSULE_MESH_MAX_CONTACTS];
    const int32_t candidates = CollideCapsuleShapeMesh(capsuleShape, meshShape, ids, maxContacts);

    const Segment segment = CapsuleShapeSegment(capsuleShape);
    const float radius = g_CapsuleMeshScratch.m_CapsuleRadius;
    Vec3 normalSum{0.0f, 0.0f, 0.0f};
    Vec3 positionSum{0.0f, 0.0f, 0.0f};
    int32_t count = 0;
    for (int32_t i = 0; i < candidates; ++i) {
        Vec3 v[3];
        FetchWorldTriangle(mesh, static_cast<uint32_t>(ids[i]), v);
        const Vec3 e0 = v[1] - v[0];
        const Vec3 e1 = v[2] - v[0];
        float r;
        float st;
        float tt;
        const float sqrDist = SegmentTriangleSqrDistParams(segment.m_P0, segment.m_P1, v[0], e0, e1, r, st, tt);
        if (sqrDist > radius * radius) {
            continue;
        }
        // The cross product is taken in reverse order, so this points through the triangle to its
        // back, the same sense as the normals of CollideMeshCapsule.
        Vec3 back = e1.Cross(e0);
        back.Normalize();
        const Vec3 onSegment = segment.m_P0 + (segment.m_P1 - segment.m_P0) * r;
        const Vec3 onTriangle = v[0] * (1.0f - st - tt) + v[1] * st + v[2] * tt;
        const float height = (onTriangle - onSegment).Dot(back);
        const float penetration = radius - height;
        if (penetration < 0.0f) {
            continue;
        }
        const Vec3 sum = normalSum + back * penetration;
        // The running sum must stay longer than 0.01. A first penetration of 0.005 gives 0.000025
        // and is left out of the count as well. This also keeps the final Normalize away from a
        // zero vector.
        if (sum.Dot(sum) > 1e-4f) {
            normalSum = sum;
            ++count;
            positionSum = positionSum + onTriangle;
        }
    }
    if (count == 0) {
        return 0;
    }
    const float k = static_cast<float>(count);
    out.position = Vec3{positionSum.x / k, positionSum.y / k, positionSum.z / k};
    // Length of the summed vector over the count, so differing normals shorten it: two
    // perpendicular ones of 0.2 each give about 0.14.
    out.depth = normalSum.Length() / k;
    normalSum.Normalize();
    out.normal = normalSum;
    out.shapeA = meshShape;
    out.shapeB = capsuleShape;
    return 1;
}

}  // namespace Vask
