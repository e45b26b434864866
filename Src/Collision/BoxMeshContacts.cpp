// An oriented box against a collision mesh: contacts, the boolean test and
// the touched normals. The OBB collider gives the candidate triangles; each is
// tested against the box on 13 separating axes, and the axis of least
// penetration is turned into contacts.

#include "Collision/BoxMeshContacts.h"

#include "Collision/MeshContactHelpers.h"
#include "Collision/MeshPairs.h"
#include "Collision/OBBCollider.h"

#include <cfloat>
#include <cmath>

namespace Vask {

namespace {

// Room of the local touched lists.
constexpr int32_t BOX_MESH_MAX_TRIANGLES = 32;
// Room of the clipping buffers.
constexpr int32_t CLIP_POINTS = 9;

struct ClipPlane {
    Vec3 n;
    float d;
};

// One record shared by the functions below: CollideMeshBox fills in the box and output fields once
// per call, BoxTriangleSeparatingAxes rewrites the edges and best axis for each triangle, and
// BoxTriangleContacts reads both. Two calls must therefore not overlap.
BoxMeshScratch g_BoxMeshScratch;

// The box shape's half sizes, axes and centre (the identity and the origin
// without a matrix).
void ReadBox(const CollisionShape* boxShape, Vec3& half, Vec3 axes[3], Vec3& center)
{
    const auto* box = static_cast<const CollisionBox*>(boxShape);
    half = box->m_Sides * 0.5f;
    if (const Matrix* m = box->m_World) {
        for (int i = 0; i < 3; ++i) {
            // The matrix rows must have unit length: TestFaceAxis compares projections on them
            // directly with the half sizes and takes the result as a distance.
            axes[i] = Vec3{m->m[4 * i], m->m[4 * i + 1], m->m[4 * i + 2]};
        }
        center = Vec3{m->m[12], m->m[13], m->m[14]};
    } else {
        axes[0] = Vec3{1.0f, 0.0f, 0.0f};
        axes[1] = Vec3{0.0f, 1.0f, 0.0f};
        axes[2] = Vec3{0.0f, 0.0f, 1.0f};
        center = Vec3{0.0f, 0.0f, 0.0f};
    }
}

// The triangles of the mesh that the box touches, at most capacity of them.
int32_t QueryBox(const CollisionShape* boxShape, const CollisionMesh* mesh, int32_t* ids, int32_t capacity)
{
    const auto* box = static_cast<const CollisionBox*>(boxShape);
    const Vec3 half = box->m_Sides * 0.5f;
    OBBCollider& collider = Colliders::GetOBBCollider();
    collider.ClearEntryFlags();
    collider.m_Verts = mesh->m_Verts;
    collider.m_Indices = mesh->m_Indices;
    return collider.Collide(half, box->m_World, mesh, ids, capacity);
}

// Caps from above only: 100 becomes 32, while 0 and negative counts pass through, so the callers
// test for <= 0 afterwards.
int32_t ClampCount(int32_t count)
{
    return count > BOX_MESH_MAX_TRIANGLES ? BOX_MESH_MAX_TRIANGLES : count;
}

// The penetration on an axis on which the triangle spans [lo, hi] and the box
// reaches r either way: false when the axis separates them, otherwise the
// smaller of the two depths, the axis turned round when the far side is the
// shallower.
bool AxisDepth(Vec3& axis, float lo, float hi, float r, float& depth)
{
    // Both ranges are measured from the box centre. With r = 1 and a triangle on [0.5, 2], dmin is
    // 0.5 and dmax 3: depth 0.5, axis kept. On [-2, -0.5] the two swap and the axis is reversed,
    // so it ends up pointing from the box towards the triangle.
    const float dmin = r - lo;
    const float dmax = r + hi;
    if (dmin < 0.0f || dmax < 0.0f) {
        return false;
    }
    depth = dmin;
    if (dmin > dmax) {
        axis = -axis;
        depth = dmax;
    }
    return true;
}

// Offers an unnormalised axis and its depth: the depth per unit length,
// weighted, must beat the best so far. An axis of length 0 is passed over.
void OfferScaledAxis(const Vec3& axis, float depth, float weight, int32_t id)
{
    BoxMeshScratch& s = g_BoxMeshScratch;
    const float length = axis.Length();
    // A box axis parallel to an edge gives a zero cross product, which says nothing about
    // separation and cannot be normalised.
    if (length > 0.0f) {
        const float d = depth / length;
        // The weight counts in the comparison only. With weight 1.5 a depth of 0.4 competes as
        // 0.6: it loses to a best of 0.5 but beats 0.7, and then 0.4 is stored. Ties stay with the
        // axis offered earlier.
        if (d * weight < s.m_BestDepth) {
            s.m_BestAxis = id;
            s.m_BestDepth = d;
            s.m_BestNormal = axis * (1.0f / length);
        }
    }
}

}  // namespace

BoxMeshScratch& GetBoxMeshScratch()
{
    return g_BoxMeshScratch;
}

// ---------------------------------------------------------------------------
// Axis rules

bool TestNormalAxis(Vec3& axis, float p, float r, int32_t id)
{
    // p is the plane's offset from the box centre along the normal, r the box's reach. The test is
    // one-sided: with r = 2, p = -3 means the box lies wholly in front and is separated, p = -1.5
    // gives depth 0.5, and p = 3 gives 5, a box behind the plane being kept with a large depth.
    const float depth = p + r;
    if (depth < 0.0f) {
        return false;
    }
    // Negated so that the stored normal points from the box to the triangle, as on the other axes.
    OfferScaledAxis(-axis, depth, 1.0f, id);
    return true;
}

bool TestFaceAxis(Vec3& axis, float p0, float p1, float p2, float r, int32_t id)
{
    BoxMeshScratch& s = g_BoxMeshScratch;
    float lo;
    float hi;
    MinMax3(p0, p1, p2, lo, hi);
    float depth;
    if (!AxisDepth(axis, lo, hi, r, depth)) {
        return false;
    }
    if (depth < s.m_BestDepth) {
        s.m_BestAxis = id;
        s.m_BestDepth = depth;
        s.m_BestNormal = axis;
    }
    return true;
}

bool TestEdgeAxis(Vec3& axis, float p0, float p1, float r, int32_t id)
{
    const float lo = p0 < p1 ? p0 : p1;
    const float hi = p0 < p1 ? p1 : p0;
    float depth;
    if (!AxisDepth(axis, lo, hi, r, depth)) {
        return false;
    }
    // An edge axis wins only when half as deep again it would still be the
    // shallowest.
    OfferScaledAxis(axis, depth, 1.5f, id);
    return true;
}

bool BoxTriangleSeparatingAxes(const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    BoxMeshScratch& s = g_BoxMeshScratch;
    // Reset for each triangle, otherwise a shallow depth left by the previous one would hide this
    // triangle's axes.
    s.m_BestDepth = FLT_MAX;
    s.m_BestAxis = 0;
    s.m_Edge0 = v1 - v0;
    s.m_Edge1 = v2 - v0;
    s.m_Edge2 = s.m_Edge1 - s.m_Edge0;
    s.m_TriNormal = s.m_Edge0.Cross(s.m_Edge1);
    const Vec3 d = v0 - s.m_BoxCenter;
    const Vec3* a = s.m_BoxAxes;
    const float* h = s.m_HalfSize;
    const Vec3& n = s.m_TriNormal;
    const Vec3* e[3] = {&s.m_Edge0, &s.m_Edge1, &s.m_Edge2};

    // The triangle's normal.
    const float an[3] = {a[0].Dot(n), a[1].Dot(n), a[2].Dot(n)};
    Vec3 axis = n;
    if (!TestNormalAxis(axis, n.Dot(d), h[0] * std::fabs(an[0]) + h[1] * std::fabs(an[1]) + h[2] * std::fabs(an[2]),
                        1)) {
        return false;
    }

    // The box's faces.
    float ad[3];
    float ae[3][3];  // ae[i][k] = A_i . E_k
    for (int i = 0; i < 3; ++i) {
        ad[i] = a[i].Dot(d);
        for (int k = 0; k < 3; ++k) {
            ae[i][k] = a[i].Dot(*e[k]);
        }
    }
    for (int i = 0; i < 3; ++i) {
        axis = a[i];
        // v0 projects to ad[i]; adding the projected edges 0 and 1 gives v1 and v2. The call may
        // reverse the axis, hence the copy.
        if (!TestFaceAxis(axis, ad[i], ad[i] + ae[i][0], ad[i] + ae[i][1], h[i], 2 + i)) {
            return false;
        }
    }

    // Box axes crossed with the triangle's edges.
    for (int i = 0; i < 3; ++i) {
        const int j = i == 0 ? 1 : 0;  // the two other box axes, in order
        const int k = i == 2 ? 1 : 2;
        for (int edge = 0; edge < 3; ++edge) {
            axis = a[i].Cross(*e[edge]);
            const float ld = axis.Dot(d);
            // ld is v0's projection. For edge 0 the other value is v2's, ld + (A x E0) . E1 = ld +
            // A . N. For edge 1 it is v1's and for edge 2 that of v1 and v2 alike, and there the
            // triple product changes sign.
            const float second = edge == 0 ? ld + an[i] : ld - an[i];
            // Radius: the other two axes against the edge, each weighted by
            // the half size of the remaining one.
            const float r = h[j] * std::fabs(ae[k][edge]) + h[k] * std::fabs(ae[j][edge]);
            // Ids 5 to 13 encode the pair: box axis 1 with edge 2 gives 10, which
            // BoxTriangleContacts takes apart as (10 - 5) / 3 = 1 and (10 - 5) % 3 = 2.
            if (!TestEdgeAxis(axis, ld, second, r, 5 + 3 * i + edge)) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Contact generation

void ClipPolygonByPlane(int32_t inCount, const Vec3* in, int32_t& outCount, Vec3* out, const Vec3& planeNormal,
                        float planeDistance)
{
    // out must be a different array from in: one edge can write two points and would overwrite
    // input not yet read.
    outCount = 0;
    if (inCount <= 0) {
        return;
    }
    int32_t i0 = inCount - 1;
    for (int32_t i1 = 0; i1 < inCount; ++i1) {
        const Vec3& q0 = in[i0];
        const Vec3& q1 = in[i1];
        const float d0 = planeNormal.Dot(q0) + planeDistance;
        const float d1 = planeNormal.Dot(q1) + planeDistance;
        // Each edge emits its start point when that is on the kept side, then the crossing when
        // its ends lie strictly on opposite sides. A point exactly on the plane is thus emitted
        // once.
        if (d0 >= 0.0f && outCount < CLIP_POINTS) {
            out[outCount++] = q0;
        }
        if (((d0 > 0.0f && d1 < 0.0f) || (d0 < 0.0f && d1 > 0.0f)) && outCount < CLIP_POINTS) {
            out[outCount++] = PlaneCrossing(q0, q1, d0, d1);
        }
        i0 = i1;
    }
}

bool ClosestPointsOnTwoLines(const Vec3& pa, const Vec3& ua, const Vec3& pb, const Vec3& ub, float& s, float& t)
{
    const float g = ua.Dot(ub);
    const Vec3 w = pb - pa;
    // The squared sine of the angle between the lines, which holds only for unit directions. With
    // pa at the origin along x and pb = (3, 4, 1) along y, s = 3 and t = -4: the points (3, 0, 0)
    // and (3, 0, 1).
    const float den = 1.0f - g * g;
    if (den > 0.0f) {
        const float uaw = ua.Dot(w);
        const float ubw = ub.Dot(w);
        s = (uaw - g * ubw) / den;
        t = (g * uaw - ubw) / den;
        return true;
    }
    s = 0.0f;
    t = 0.0f;
    return false;
}

namespace {

// Does not check for room: the caller must know that m_ContactCount is below m_MaxContacts.
void AddContact(const Vec3& position, float depth)
{
    BoxMeshScratch& s = g_BoxMeshScratch;
    CollisionContact& c = s.m_Contacts[s.m_ContactCount++];
    c.position = position;
    c.normal = s.m_BestNormal;
    c.depth = depth;
    c.shapeA = s.m_MeshShape;
    c.shapeB = s.m_BoxShape;
}

// Clips the polygon through the planes in turn; false when nothing is left.
int32_t ClipThrough(Vec3* points, int32_t count, const ClipPlane* planes, int32_t planeCount)
{
    // points must have room for CLIP_POINTS entries. A plane adds at most one vertex to a convex
    // polygon, so 4 points through 4 planes, or 3 through 5, end with at most 8.
    Vec3 scratch[CLIP_POINTS];
    for (int32_t p = 0; p < planeCount && count > 0; ++p) {
        int32_t out = 0;
        ClipPolygonByPlane(count, points, out, scratch, planes[p].n, planes[p].d);
        for (int32_t i = 0; i < out; ++i) {
            points[i] = scratch[i];
        }
        count = out;
    }
    return count;
}

}  // namespace

void BoxTriangleContacts(const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    BoxMeshScratch& s = g_BoxMeshScratch;
    const Vec3* a = s.m_BoxAxes;
    const float* h = s.m_HalfSize;
    const int32_t axis = s.m_BestAxis;

    if (axis >= 5) {
        // Edge against edge.
        const int k = (axis - 5) / 3;
        // Goes from the centre to the corner farthest along the normal. The sign taken for a[k]
        // does not matter, as the normal is perpendicular to it and both corners lie on the same
        // box edge.
        Vec3 pa = s.m_BoxCenter;
        for (int i = 0; i < 3; ++i) {
            const float sign = s.m_BestNormal.Dot(a[i]) > 0.0f ? 1.0f : -1.0f;
            pa = pa + a[i] * (sign * h[i]);
        }
        Vec3 pb;
        Vec3 edge;
        switch ((axis - 5) % 3) {
        case 0:
            pb = v0;
            edge = s.m_Edge0;
            break;
        case 1:
            pb = v2;
            edge = s.m_Edge1;
            break;
        default:
            pb = v1;
            edge = s.m_Edge2;
            break;
        }
        const Vec3 ub = SafeNormalize(edge);
        float sa;
        float tb;
        ClosestPointsOnTwoLines(pa, a[k], pb, ub, sa, tb);
        const Vec3 onBox = pa + a[k] * sa;
        const Vec3 onTriangle = pb + ub * tb;
        AddContact((onBox + onTriangle) * 0.5f, s.m_BestDepth);
        return;
    }

    if (axis == 1) {
        // The triangle's face: a box face clipped to the triangle.
        const Vec3 u = -s.m_BestNormal;
        const float v[3] = {a[0].Dot(u), a[1].Dot(u), a[2].Dot(u)};
        int b0 = std::fabs(v[1]) > std::fabs(v[0]) ? 1 : 0;
        if (std::fabs(v[2]) >= std::fabs(v[b0])) {
            b0 = 2;
        }
        const int b1 = b0 == 0 ? 1 : 0;
        const int b2 = b0 == 2 ? 1 : 2;
        const Vec3 rel = s.m_BoxCenter - v0;
        // The centre of the box face that looks towards the triangle, relative to v0. u is the
        // triangle's unit normal, so with v[b0] > 0 that is the face on the negative side.
        const Vec3 c = v[b0] > 0.0f ? rel - a[b0] * h[b0] : rel + a[b0] * h[b0];
        const Vec3 s1 = a[b1] * h[b1];
        const Vec3 s2 = a[b2] * h[b2];
        // The corners must follow the rim of the face, since clipping takes neighbours in the
        // array as edges.
        Vec3 points[CLIP_POINTS] = {c + s1 - s2, c - s1 - s2, c - s1 + s2, c + s1 + s2};
        const Vec3& n = s.m_TriNormal;
        ClipPlane planes[4];
        // The first plane keeps what lies behind the triangle, the others what lies inside its
        // edges. Points are relative to v0, so only the edge from v1 to v2, which misses v0, needs
        // a distance.
        planes[0] = ClipPlane{SafeNormalize(-n), 0.0f};
        planes[1] = ClipPlane{SafeNormalize(n.Cross(v1 - v0)), 0.0f};
        planes[2].n = SafeNormalize(n.Cross(v2 - v1));
        planes[2].d = (v0 - v2).Dot(planes[2].n);
        planes[3] = ClipPlane{SafeNormalize(n.Cross(v0 - v2)), 0.0f};
        const int32_t count = ClipThrough(points, 4, planes, 4);
        for (int32_t i = 0; i < count && s.m_ContactCount < s.m_MaxContacts; ++i) {
            float depth = -u.Dot(points[i]);
            if (depth < 0.0f) {
                depth = 0.0f;
            }
            AddContact(points[i] + v0, depth);
        }
        return;
    }

    // A face of the box: the triangle clipped to it.
    const int a0 = axis - 2;
    const int a1 = a0 == 0 ? 1 : 0;
    const int a2 = a0 == 2 ? 1 : 2;
    Vec3 points[CLIP_POINTS] = {v0 - s.m_BoxCenter, v1 - s.m_BoxCenter, v2 - s.m_BoxCenter};
    // The best normal is this box axis, possibly reversed: the first plane keeps what lies below
    // the touched face, the other four bound it sideways. The opposite face is not among them, so
    // a point beyond it stays, with a depth above 2 * h[a0].
    const ClipPlane planes[5] = {
        {-s.m_BestNormal, h[a0]}, {a[a1], h[a1]}, {-a[a1], h[a1]}, {a[a2], h[a2]}, {-a[a2], h[a2]},
    };
    const int32_t count = ClipThrough(points, 3, planes, 5);
    for (int32_t i = 0; i < count && s.m_ContactCount < s.m_MaxContacts; ++i) {
        float depth = h[a0] - s.m_BestNormal.Dot(points[i]);
        if (depth < 0.0f) {
            depth = 0.0f;
        }
        AddContact(points[i] + s.m_BoxCenter, depth);
    }
}

void BoxTriangleCollide(const Vec3& v0, const Vec3& v1, const Vec3& v2)
{
    // m_BestAxis stays 0 when no depth compares below FLT_MAX, as NaN coordinates can cause.
    // BoxTriangleContacts would then take the box-face branch with a0 = -2.
    if (BoxTriangleSeparatingAxes(v0, v1, v2) && g_BoxMeshScratch.m_BestAxis != 0) {
        BoxTriangleContacts(v0, v1, v2);
    }
}

// ---------------------------------------------------------------------------
// Pair functions

int32_t CollideMeshBox(CollisionShape* meshShape, CollisionShape* boxShape, int32_t maxContacts,
                       CollisionContact* contacts)
{
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    // Cleared before the early returns, so that a call without contacts leaves an empty list.
    Collision::TouchedTriangles.Clear();
    maxContacts = ClampCount(maxContacts);
    if (maxContacts <= 0) {
        return 0;
    }
    int32_t ids[BOX_MESH_MAX_TRIANGLES];
    const int32_t touched = QueryBox(boxShape, mesh, ids, maxContacts);
    if (touched == 0) {
        return 0;
    }

    BoxMeshScratch& s = g_BoxMeshScratch;
    Vec3 half;
    ReadBox(boxShape, half, s.m_BoxAxes, s.m_BoxCenter);
    s.m_HalfSize[0] = half.x;
    s.m_HalfSize[1] = half.y;
    s.m_HalfSize[2] = half.z;
    s.m_MaxContacts = maxContacts;
    s.m_Contacts = contacts;
    s.m_MeshShape = meshShape;
    s.m_BoxShape = boxShape;
    s.m_ContactCount = 0;
    s.m_BestNormal = Vec3{0.0f, 0.0f, 0.0f};
    s.m_BestDepth = FLT_MAX;

    // Testing the count before each triangle guarantees the free slot that an edge contact takes
    // without a check of its own.
    for (int32_t i = 0; i < touched && s.m_ContactCount < s.m_MaxContacts; ++i) {
        Vec3 v[3];
        FetchWorldTriangle(mesh, static_cast<uint32_t>(ids[i]), v);
        const int32_t before = s.m_ContactCount;
        BoxTriangleCollide(v[0], v[1], v[2]);
        if (s.m_ContactCount > before) {
            Collision::TouchedTriangles.Append(ids[i]);
        }
    }
    return s.m_ContactCount;
}

bool TestBoxMesh(CollisionShape* boxShape, CollisionShape* meshShape)
{
    int32_t id;
    return QueryBox(boxShape, static_cast<const CollisionMesh*>(meshShape), &id, 1) != 0;
}

int32_t TouchedNormalsBoxMesh(CollisionShape* boxShape, CollisionShape* meshShape, int32_t maxNormals,
                              Vec3* normals)
{
    const auto* mesh = static_cast<const CollisionMesh*>(meshShape);
    maxNormals = ClampCount(maxNormals);
    if (maxNormals <= 0) {
        return 0;
    }
    int32_t ids[BOX_MESH_MAX_TRIANGLES];
    const int32_t touched = QueryBox(boxShape, mesh, ids, maxNormals);
    for (int32_t i = 0; i < touched; ++i) {
        Vec3 n;
        // Stored normals are only transformed, so their length is whatever the array and the
        // matrix give. A computed one follows the winding v0, v1, v2 and is normalised after the
        // transform.
        if (mesh->m_FaceNormals) {
            n = mesh->m_FaceNormals[ids[i]];
            if (mesh->m_World) {
                n = mesh->m_World->TransformVector(n);
            }
        } else {
            Vec3 v[3];
            FetchTriangle(mesh->m_Indices, mesh->m_Verts, static_cast<uint32_t>(ids[i]), v);
            n = (v[1] - v[0]).Cross(v[2] - v[0]);
            if (mesh->m_World) {
                n = mesh->m_World->TransformVector(n);
            }
            n.Normalize();
        }
        normals[i] = n;
    }
    return touched;
}

}  // namespace Vask
