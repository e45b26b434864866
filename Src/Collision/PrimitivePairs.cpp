/*
 * Works out contacts and yes-or-no tests for pairs of simple shapes by closed formulas. The
 * sphere-box, box-plane and ray pairs keep their geometry in file-local helpers, which a collide
 * function and its test share, so a change there reaches both. The ray-capsule pair solves the
 * cylinder itself and hands the rounded ends to RaySphereHit. Shapes are cast without a check, so
 * the caller must pass the right kinds in the right order. Ray directions and plane normals are
 * used as unit vectors and are not normalised here.
 */
#include "Collision/PrimitivePairs.h"

#include "Collision/CapsulePairs.h"

#include <cmath>

namespace Vask {

namespace {

// The sphere formula leaves out the direction's squared length, so the direction must be a unit
// vector; the t it yields is then a world distance that can be compared with length.
struct RayGeometry {
    Vec3 origin;
    Vec3 direction;
    float length;
};

RayGeometry RayOf(const CollisionShape* shape)
{
    const CollisionRay* ray = static_cast<const CollisionRay*>(shape);
    const Matrix& m = *ray->m_World;
    return RayGeometry{m.GetTranslation(), Vec3{m.m[2], m.m[6], m.m[10]}, ray->m_Length};
}

// A sphere against a box read with column axes: the sphere centre in the
// box's frame, clamped to the box.
struct SphereInBox {
    const Matrix& box;
    Vec3 centre;
    float radius;
    float half[3];
    float t[3];
    // Set when any coordinate was clamped, which means the sphere's centre lies outside the box; a
    // centre exactly on a face leaves it false.
    bool onBorder;

    SphereInBox(const CollisionShape* sphere, const CollisionShape* boxShape)
        : box(*boxShape->m_World),
          centre(sphere->m_World->GetTranslation()),
          radius(static_cast<const CollisionSphere*>(sphere)->m_Radius),
          onBorder(false)
    {
        const Vec3& sides = static_cast<const CollisionBox*>(boxShape)->m_Sides;
        half[0] = sides.x * 0.5f;
        half[1] = sides.y * 0.5f;
        half[2] = sides.z * 0.5f;
        const Vec3 p = centre - box.GetTranslation();
        for (int i = 0; i < 3; ++i) {
            // With halves of 1, a centre at (3, 0.5, 0) in the box's frame ends as t = (1, 0.5,
            // 0), the nearest point of the box.
            t[i] = p.Dot(box.GetColumn(i));
            if (t[i] < -half[i]) {
                t[i] = -half[i];
                onBorder = true;
            } else if (t[i] > half[i]) {
                t[i] = half[i];
                onBorder = true;
            }
        }
    }
};

// The clamped point mapped back to the world.
Vec3 BoxPoint(const Matrix& box, const float* t)
{
    const Vec3 a0 = box.GetColumn(0);
    const Vec3 a1 = box.GetColumn(1);
    const Vec3 a2 = box.GetColumn(2);
    const Vec3 offset{t[0] * a0.x + t[1] * a1.x + t[2] * a2.x, t[0] * a0.y + t[1] * a1.y + t[2] * a2.y,
                      t[0] * a0.z + t[1] * a1.z + t[2] * a2.z};
    return offset + box.GetTranslation();
}

// Steps 1 to 3 of the ray-sphere hit: the distance along the ray, or false.
bool RaySphereDistance(const RayGeometry& ray, const Vec3& centre, float radius, bool inside, float& outT,
                       float& outC)
{
    const Vec3 q = ray.origin - centre;
    const float b = q.Dot(ray.direction);
    // c is negative when the origin is inside the sphere. From 5 units before the centre of a
    // sphere of radius 1, b = -5, c = 24 and k = 25 - 24 = 1, so the roots are 4 and 6.
    const float c = q.Dot(q) - radius * radius;
    float k = b * b - c;
    if (k < 0.0f) {
        return false;
    }
    k = std::sqrt(k);
    float t;
    // The far root is where the ray leaves. Only an origin outside the sphere needs this branch;
    // from within, the near root is negative and the other branch goes on to the far one anyway.
    if (inside && c >= 0.0f) {
        t = -b + k;
        if (t < 0.0f) {
            return false;
        }
    } else {
        t = -b - k;
        if (t < 0.0f) {
            t = -b + k;
            if (t < 0.0f) {
                return false;
            }
        }
    }
    if (t > ray.length) {
        return false;
    }
    outT = t;
    outC = c;
    return true;
}

// The ray against a box read with row axes: distance, hit axis and its sign.
bool RayBoxDistance(const RayGeometry& ray, const CollisionBox* box, float& outT, int& outAxis, float& outSign)
{
    const Matrix& m = *box->m_World;
    const Vec3 rel = ray.origin - m.GetTranslation();
    const float h[3] = {box->m_Sides.x * 0.5f, box->m_Sides.y * 0.5f, box->m_Sides.z * 0.5f};
    float s[3];
    float v[3];
    float sign[3];
    for (int i = 0; i < 3; ++i) {
        const Vec3 axis = m.GetRow(i);
        s[i] = rel.Dot(axis);
        v[i] = ray.direction.Dot(axis);
        // Mirrors the axis where needed so that the ray does not run towards minus on it. The sign
        // remembers this, so that the axis times its sign points against the ray.
        if (v[i] < 0.0f) {
            s[i] = -s[i];
            v[i] = -v[i];
            sign[i] = 1.0f;
        } else {
            sign[i] = -1.0f;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // After the mirroring, an origin past the plus face cannot come back, and one short of the
        // minus face needs some movement along the axis to reach it.
        if ((s[i] < -h[i] && v[i] <= 0.0f) || s[i] > h[i]) {
            return false;
        }
    }
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) {
        return false;
    }
    float lo = -INFINITY;
    float hi = INFINITY;
    int nlo = 0;
    int nhi = 0;
    for (int i = 0; i < 3; ++i) {
        if (v[i] != 0.0f) {
            // lo ends as the last entry into a pair of faces and hi as the first exit. With h = 1,
            // s = -5 and v = 1 on one axis, the ray enters at 4 and leaves at 6.
            float k = (-h[i] - s[i]) / v[i];
            if (k > lo) {
                lo = k;
                nlo = i;
            }
            k = (h[i] - s[i]) / v[i];
            if (k < hi) {
                hi = k;
                nhi = i;
            }
        }
    }
    if (lo > hi) {
        return false;
    }
    float t;
    int axis;
    // A negative lo means that the origin lies within the box, so the hit is the exit face. The
    // sign is used unchanged there, so the normal points inwards.
    if (lo >= 0.0f) {
        t = lo;
        axis = nlo;
    } else {
        t = hi;
        axis = nhi;
    }
    if (t < 0.0f || t > ray.length) {
        return false;
    }
    outT = t;
    outAxis = axis;
    outSign = sign[axis];
    return true;
}

// The ray against a plane: distance and whether the origin lies behind it.
bool RayPlaneDistance(const RayGeometry& ray, const CollisionPlane* plane, float& outT, bool& outBehind)
{
    const float k = plane->m_Normal.Dot(ray.direction);
    // A ray parallel to the plane gets no hit, even when it lies in the plane.
    if (k == 0.0f) {
        return false;
    }
    // a is positive behind the plane. From height 3 above a floor at distance 0, looking straight
    // down, a = -3 and k = -1, so t = 3.
    const float a = plane->m_Distance - plane->m_Normal.Dot(ray.origin);
    const float t = a / k;
    if (t < 0.0f || t > ray.length) {
        return false;
    }
    outT = t;
    outBehind = a > 0.0f;
    return true;
}

// Projections of the box's sides on the plane normal (column axes).
struct BoxOnPlane {
    float a[3];
    float b[3];
    float depth;
};

BoxOnPlane ProjectBox(const CollisionBox* box, const CollisionPlane* plane)
{
    const Matrix& m = *box->m_World;
    const Vec3& n = plane->m_Normal;
    const float sides[3] = {box->m_Sides.x, box->m_Sides.y, box->m_Sides.z};
    BoxOnPlane r;
    for (int i = 0; i < 3; ++i) {
        // CollideBoxPlane reads the sign of this projected length to find the deepest corner and
        // its size to rank the edges.
        r.a[i] = sides[i] * n.Dot(m.GetColumn(i));
        r.b[i] = std::fabs(r.a[i]);
    }
    // Half the summed lengths is how far the box reaches from its centre towards the plane. An
    // upright cube of side 2, centred 0.5 above a floor at distance 0, gives 1 + 0 - 0.5 = 0.5.
    r.depth = (r.b[0] + r.b[1] + r.b[2]) * 0.5f + plane->m_Distance - n.Dot(m.GetTranslation());
    return r;
}

}  // namespace

int32_t CollideSphereSphere(CollisionShape* sphereA, CollisionShape* sphereB, int32_t maxContacts,
                            CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionSphere* a = static_cast<const CollisionSphere*>(sphereA);
    const CollisionSphere* b = static_cast<const CollisionSphere*>(sphereB);
    if (!SphereSphereContact(a->m_World->GetTranslation(), b->m_World->GetTranslation(), a->m_Radius, b->m_Radius,
                             contacts[0])) {
        return 0;
    }
    contacts[0].SetShapes(sphereA, sphereB);
    return 1;
}

bool TestSphereSphere(CollisionShape* sphereA, CollisionShape* sphereB)
{
    const CollisionSphere* a = static_cast<const CollisionSphere*>(sphereA);
    const CollisionSphere* b = static_cast<const CollisionSphere*>(sphereB);
    const float d = (a->m_World->GetTranslation() - b->m_World->GetTranslation()).Length();
    return d <= a->m_Radius + b->m_Radius;
}

int32_t CollideSphereBox(CollisionShape* sphere, CollisionShape* box, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const SphereInBox in(sphere, box);
    CollisionContact& contact = contacts[0];
    if (!in.onBorder) {
        // Centre inside: push out through the face of the axis with the
        // largest |t| (the first one wins a tie).
        int axis = 0;
        float largest = std::fabs(in.t[0]);
        for (int i = 1; i < 3; ++i) {
            if (std::fabs(in.t[i]) > largest) {
                largest = std::fabs(in.t[i]);
                axis = i;
            }
        }
        // With halves of 1, t = (0.2, -0.6, 0) and radius 0.5, axis 1 is chosen, the normal is
        // minus that column and the depth is 1 - 0.6 + 0.5 = 0.9.
        const Vec3 a = in.box.GetColumn(axis);
        contact.SetShapes(sphere, box);
        contact.position = in.centre;
        contact.normal = in.t[axis] > 0.0f ? a : -a;
        contact.depth = in.half[axis] - largest + in.radius;
        return 1;
    }
    const Vec3 q = BoxPoint(in.box, in.t);
    const Vec3 v = in.centre - q;
    const float depth = in.radius - v.Length();
    if (depth < 0.0f) {
        return 0;
    }
    contact.SetShapes(sphere, box);
    contact.position = q;
    // v runs from the box to the sphere. The fallback direction covers a centre that coincides
    // with q, where v has no direction.
    contact.normal = NormalizedOr(v, Vec3{1.0f, 0.0f, 0.0f});
    contact.depth = depth;
    return 1;
}

bool TestSphereBox(CollisionShape* sphere, CollisionShape* box)
{
    const SphereInBox in(sphere, box);
    if (!in.onBorder) {
        return true;
    }
    return in.radius * in.radius - (in.centre - BoxPoint(in.box, in.t)).LengthSquared() >= 0.0f;
}

int32_t CollideSpherePlane(CollisionShape* sphere, CollisionShape* plane, int32_t maxContacts,
                           CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionSphere* s = static_cast<const CollisionSphere*>(sphere);
    const CollisionPlane* p = static_cast<const CollisionPlane*>(plane);
    const Vec3 c = s->m_World->GetTranslation();
    const float depth = p->m_Distance - p->m_Normal.Dot(c) + s->m_Radius;
    // The negated form also turns away a NaN depth. The plane acts as a half-space: a sphere far
    // behind it still collides, with a larger depth.
    if (!(depth >= 0.0f)) {
        return 0;
    }
    CollisionContact& contact = contacts[0];
    contact.SetShapes(sphere, plane);
    contact.position = c + p->m_Normal * -s->m_Radius;
    contact.normal = p->m_Normal;
    contact.depth = depth;
    return 1;
}

bool TestSpherePlane(CollisionShape* sphere, CollisionShape* plane)
{
    const CollisionSphere* s = static_cast<const CollisionSphere*>(sphere);
    const CollisionPlane* p = static_cast<const CollisionPlane*>(plane);
    return p->m_Distance - p->m_Normal.Dot(s->m_World->GetTranslation()) + s->m_Radius >= 0.0f;
}

int32_t CollideBoxPlane(CollisionShape* box, CollisionShape* plane, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionBox* b = static_cast<const CollisionBox*>(box);
    const CollisionPlane* p = static_cast<const CollisionPlane*>(plane);
    const BoxOnPlane proj = ProjectBox(b, p);
    float depth = proj.depth;
    if (depth < 0.0f) {
        return 0;
    }
    const int32_t maxc = maxContacts > 3 ? 3 : maxContacts;
    const Matrix& m = *b->m_World;
    const Vec3 axes[3] = {m.GetColumn(0), m.GetColumn(1), m.GetColumn(2)};
    const float sides[3] = {b->m_Sides.x, b->m_Sides.y, b->m_Sides.z};

    // The deepest corner.
    Vec3 corner = m.GetTranslation();
    for (int i = 0; i < 3; ++i) {
        const float half = 0.5f * sides[i];
        // Each side is followed to the end that runs against the normal. A side square to the
        // normal has no deeper end and takes plus half.
        corner = corner + axes[i] * (proj.a[i] > 0.0f ? -half : half);
    }
    contacts[0].SetShapes(box, plane);
    contacts[0].position = corner;
    contacts[0].normal = p->m_Normal;
    contacts[0].depth = depth;
    if (maxc == 1) {
        return 1;
    }

    // Then along the edges from that corner with the smallest projected
    // lengths.
    const float* bl = proj.b;
    // Picks the two sides with the smallest projected lengths, smallest first, as their far
    // corners lose the least depth. Lengths (3, 1, 2) give axis 1, then axis 2.
    int edges[2];
    if (bl[0] < bl[1]) {
        edges[0] = bl[2] < bl[0] ? 2 : 0;
    } else {
        edges[0] = bl[2] < bl[1] ? 2 : 1;
    }
    if (edges[0] == 0) {
        edges[1] = bl[1] < bl[2] ? 1 : 2;
    } else if (edges[0] == 2) {
        edges[1] = bl[0] < bl[1] ? 0 : 1;
    } else {
        edges[1] = bl[0] < bl[2] ? 0 : 2;
    }
    int32_t count = 1;
    for (int k = 0; k < maxc - 1; ++k) {
        const int i = edges[k];
        depth -= bl[i];
        if (depth < 0.0f) {
            break;
        }
        CollisionContact& contact = contacts[count];
        contact.SetShapes(box, plane);
        // The corner sits at minus half where a is positive, so a full side the other way reaches
        // the far end of that edge.
        contact.position = corner + axes[i] * (proj.a[i] > 0.0f ? sides[i] : -sides[i]);
        contact.normal = p->m_Normal;
        contact.depth = depth;
        ++count;
    }
    return count;
}

bool TestBoxPlane(CollisionShape* box, CollisionShape* plane)
{
    return ProjectBox(static_cast<const CollisionBox*>(box), static_cast<const CollisionPlane*>(plane)).depth >= 0.0f;
}

int32_t RaySphereHit(const CollisionShape* ray, const Vec3& centre, float radius, bool inside,
                     CollisionContact& contact)
{
    const RayGeometry r = RayOf(ray);
    float t;
    float c;
    if (!RaySphereDistance(r, centre, radius, inside, t, c)) {
        return 0;
    }
    contact.position = r.origin + r.direction * t;
    Vec3 normal = contact.position - centre;
    if (c < 0.0f || inside) {
        normal = -normal;
    }
    const float length = normal.Length();
    // A sphere of almost no radius gives a normal too short to scale, which is left as it is
    // rather than divided by nearly zero.
    if (length > 1e-6f) {
        normal = normal * (1.0f / length);
    }
    contact.normal = normal;
    contact.depth = t;
    return 1;
}

int32_t CollideRaySphere(CollisionShape* ray, CollisionShape* sphere, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionSphere* s = static_cast<const CollisionSphere*>(sphere);
    if (!RaySphereHit(ray, s->m_World->GetTranslation(), s->m_Radius, false, contacts[0])) {
        return 0;
    }
    contacts[0].SetShapes(ray, sphere);
    return 1;
}

bool TestRaySphere(CollisionShape* ray, CollisionShape* sphere)
{
    const CollisionSphere* s = static_cast<const CollisionSphere*>(sphere);
    float t;
    float c;
    return RaySphereDistance(RayOf(ray), s->m_World->GetTranslation(), s->m_Radius, false, t, c);
}

int32_t CollideRayBox(CollisionShape* ray, CollisionShape* box, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionBox* b = static_cast<const CollisionBox*>(box);
    const RayGeometry r = RayOf(ray);
    float t;
    int axis;
    float sign;
    if (!RayBoxDistance(r, b, t, axis, sign)) {
        return 0;
    }
    CollisionContact& contact = contacts[0];
    contact.SetShapes(ray, box);
    contact.position = r.origin + r.direction * t;
    // RayBoxDistance took the rows as axes, so the normal must come from a row too and not from a
    // column.
    contact.normal = b->m_World->GetRow(axis) * sign;
    contact.depth = t;
    return 1;
}

bool TestRayBox(CollisionShape* ray, CollisionShape* box)
{
    float t;
    int axis;
    float sign;
    return RayBoxDistance(RayOf(ray), static_cast<const CollisionBox*>(box), t, axis, sign);
}

int32_t CollideRayPlane(CollisionShape* ray, CollisionShape* plane, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionPlane* p = static_cast<const CollisionPlane*>(plane);
    const RayGeometry r = RayOf(ray);
    float t;
    bool behind;
    if (!RayPlaneDistance(r, p, t, behind)) {
        return 0;
    }
    CollisionContact& contact = contacts[0];
    contact.SetShapes(ray, plane);
    contact.position = r.origin + r.direction * t;
    // Turned to the side the ray starts on; an origin exactly on the plane keeps the plane's own
    // normal.
    contact.normal = behind ? -p->m_Normal : p->m_Normal;
    contact.depth = t;
    return 1;
}

bool TestRayPlane(CollisionShape* ray, CollisionShape* plane)
{
    float t;
    bool behind;
    return RayPlaneDistance(RayOf(ray), static_cast<const CollisionPlane*>(plane), t, behind);
}

int32_t CollideRayCapsule(CollisionShape* ray, CollisionShape* capsule, int32_t maxContacts,
                          CollisionContact* contacts)
{
    if (maxContacts < 1) {
        return 0;
    }
    const CollisionCapsule* cap = static_cast<const CollisionCapsule*>(capsule);
    const RayGeometry r = RayOf(ray);
    const Matrix& m = *cap->m_World;
    const Vec3 c = m.GetTranslation();
    const Vec3 a = m.GetRow(cap->m_Axis);
    const float radius = cap->m_Radius;
    const float h = cap->m_Length * 0.5f;
    CollisionContact& contact = contacts[0];

    // C < 0: the origin lies inside the infinite cylinder.
    const Vec3 cs = r.origin - c;
    // k is the origin's position along the axis, and q the offset from the origin straight to the
    // axis.
    float k = a.Dot(cs);
    const Vec3 q = a * k - cs;
    const float cc = q.Dot(q) - radius * radius;
    bool inside = false;
    if (cc < 0.0f) {
        if (k < -h) {
            k = -h;
        } else if (k > h) {
            k = h;
        }
        // The clamped k marks the segment's nearest point, so lying within the radius of it means
        // inside the capsule itself, rounded ends included. The clamping keeps the sign of k for
        // the choice of cap below.
        inside = (r.origin - (c + a * k)).LengthSquared() < radius * radius;
    }

    float capK;
    if (cc < 0.0f && !inside) {
        // Inside the infinite cylinder beyond an end: only a cap can be hit.
        capK = k < 0.0f ? -h : h;
    } else {
        // Solves for the t at which q + w * t is as long as the radius. For radius 1 and a ray
        // that starts 5 off the axis and runs straight at it, aa = 1, bb = -10 and cc = 24, so
        // disc = 4 and t = (10 - 2) / 2 = 4.
        const float uv = a.Dot(r.direction);
        const Vec3 w = a * uv - r.direction;
        const float aa = w.Dot(w);
        const float bb = 2.0f * q.Dot(w);
        const float disc = bb * bb - 4.0f * aa * cc;
        // A ray parallel to the axis (aa = 0) never meets the cylinder's side.
        if (disc < 0.0f || aa == 0.0f) {
            if (!inside) {
                return 0;
            }
            // A parallel ray that starts inside leaves through the cap it points at.
            capK = uv < 0.0f ? -h : h;
        } else {
            const float e = std::sqrt(disc);
            float t = (-bb - e) / (2.0f * aa);
            if (t < 0.0f) {
                t = (e - bb) / (2.0f * aa);
                if (t < 0.0f) {
                    return 0;
                }
            }
            if (t > r.length) {
                return 0;
            }
            const Vec3 p = r.origin + r.direction * t;
            const float kk = a.Dot(p - c);
            // The infinite cylinder is the capsule's side only between the two end centres; beyond
            // them the sphere at that end decides.
            if (kk >= -h && kk <= h) {
                Vec3 normal = p - (c + a * kk);
                if (inside) {
                    normal = -normal;
                }
                contact.SetShapes(ray, capsule);
                contact.position = p;
                contact.normal = NormalizedOr(normal, Vec3{1.0f, 0.0f, 0.0f});
                contact.depth = t;
                return 1;
            }
            capK = kk < 0.0f ? -h : h;
        }
    }

    // With inside set the sphere reports its far root. From the centre of a capsule with h = 2 and
    // radius 1, along the axis, the cap's roots are 1 and 3, and only 3 lies on the capsule's
    // surface.
    if (!RaySphereHit(ray, c + a * capK, radius, inside, contact)) {
        return 0;
    }
    contact.SetShapes(ray, capsule);
    return 1;
}

float SpherePointDepth(const CollisionShape* sphere, const Vec3& point)
{
    const CollisionSphere* s = static_cast<const CollisionSphere*>(sphere);
    return s->m_Radius - (point - s->m_World->GetTranslation()).Length();
}

}  // namespace Vask
