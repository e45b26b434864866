// The vehicle's contacts: the contact table, the wheels' ground rays, the
// contact joints with their tyre and chassis surfaces, and the push that
// moves an actor out of the vehicle's way.
#include "Physics/VehiclePhysics.h"

#include "Physics/PhysicsLibrary.h"
#include "Physics/RoadNoise.h"
#include "Physics/VehicleMath.h"
#include "World/WorldQuery.h"

#include <cmath>
#include <limits>

namespace Vask {

namespace {

constexpr float FAN_LIMIT = 1.4137167f;  // 0.45 pi
constexpr float PI_3 = 1.0471976f;
// The largest finite float, used as a friction coefficient that in practice never lets the contact
// slide.
constexpr float NO_SLIDING = 3.4028235e38f;
// Rays of one fan at most, whatever small trace angle a description gives.
constexpr int32_t MAX_FAN_RAYS = 64;

}  // namespace

// The contact read from the vehicle's side: the vehicle's shape first, the
// normal pointing towards it. A candidate collided with a chassis box comes
// the other way round (candidate first, the normal pointing into it).
CollisionContact VehiclePhysics::FromVehicleSide(const CollisionContact& contact, const CollisionShape* shape)
{
    // A contact that already has the shape first, or does not involve it at all, passes through
    // unchanged, so applying this twice does no harm.
    if (!shape || contact.shapeA == shape || contact.shapeB != shape)
        return contact;
    CollisionContact c = contact;
    c.shapeA = contact.shapeB;
    c.shapeB = contact.shapeA;
    c.normal = -contact.normal;
    return c;
}

// Returns false for a null surface or when no callbacks are set, so callers read out only after a
// true result.
bool VehiclePhysics::SurfaceOf(SurfaceMaterial* surface, VehicleSurfaceInfo& out) const
{
    return surface && m_pCallbacks && m_pCallbacks->QuerySurface(surface, out);
}

// Direct contacts are appended one by one. The others are first merged with near entries from the
// same call, which keeps a cluster of close points from becoming many joints. The result is not
// the number stored: it is 1 for direct contacts and count otherwise, even if the table was full.
int32_t VehiclePhysics::AddContacts(CollisionShape* shape, const VehicleContactTag& tag, int32_t count,
                                    const CollisionContact* contacts)
{
    uint32_t extra = 0;
    VehicleSurfaceInfo info;
    if (SurfaceOf(tag.surface, info) && info.skip)
        extra = VEHICLE_TAG_SKIP;
    const auto append = [&](const CollisionContact& c) {
        // A full table drops what comes on top.
        if (m_nContacts >= VEHICLE_MAX_CONTACTS)
            return false;
        m_aContacts[m_nContacts] = FromVehicleSide(c, shape);
        m_aContactTags[m_nContacts] = tag;
        m_aContactTags[m_nContacts].flags |= extra;
        ++m_nContacts;
        return true;
    };
    if (tag.flags & VEHICLE_TAG_DIRECT) {
        for (int32_t i = 0; i < count; ++i)
            append(contacts[i]);
        return 1;
    }
    // Merging looks no further back than this index, so contacts added by earlier calls are never
    // blended with these.
    const int32_t start = m_nContacts;
    for (int32_t i = 0; i < count; ++i) {
        const CollisionContact c = FromVehicleSide(contacts[i], shape);
        bool merged = false;
        for (int32_t k = start; k < m_nContacts; ++k) {
            CollisionContact& e = m_aContacts[k];
            // The limit is a squared distance, about 3.16 units: points 3 apart (9) merge, points
            // 4 apart (16) stay separate.
            if ((e.position - c.position).LengthSquared() > 10.0f)
                continue;
            e.position = (e.position + c.position) * 0.5f;
            // Normals on the same side are averaged. Opposed ones could cancel to nearly zero, so
            // there the deeper contact decides both normal and depth. The loop goes on after a
            // match, so one contact can adjust several entries.
            if (e.normal.Dot(c.normal) > 0.0f) {
                e.normal = Normalized((e.normal + c.normal) * 0.5f);
                e.depth = (e.depth + c.depth) * 0.5f;
            } else if (c.depth > e.depth) {
                e.normal = c.normal;
                e.depth = c.depth;
            }
            merged = true;
        }
        // Only the first eight contacts may open a new entry, while later ones can still merge.
        // append comes before the flag test so that a contact dropped by a full table is not
        // counted as level.
        if (!merged && i < 8 && append(c) && (tag.flags & VEHICLE_TAG_LEVEL))
            ++m_nLevelContacts;
    }
    return count;
}

// Leans a wheel ray sideways along the chassis x axis in proportion to the roll, and lengthens it
// to match. With x.y = -0.5 the angle is 0.5236, t is 0.5, and a shape length of 20 gives D = 10;
// a ray of length 30 at right angles to x grows to about 31.6.
void VehiclePhysics::ApplyRollOffset(Vec3& direction, const VehicleWheel& wheel, float& length) const
{
    Vec3 x = RotateByChassis(Vec3{1.0f, 0.0f, 0.0f});
    if (wheel.flags & WHEEL_FAR_SIDE)
        x = -x;
    float A = -x.y;
    if (std::fabs(A) < 1e-6f)
        return;
    // Below 0.1 the sine is close enough to its angle to be used directly. The clamp keeps a
    // rounding excess from turning asin into NaN.
    if (std::fabs(A) >= 0.1f)
        A = std::asin(std::clamp(A, -1.0f, 1.0f));
    const float t = std::min(A / PI_3, 1.0f);
    const float D = wheel.shape.m_Length * t;
    direction = Normalized(direction * length + x * D);
    length = std::sqrt(length * length + D * D);
}

// Casts one ray and turns the hit into a contact for a capsule shape; the cast below requires that
// type. out may be partly written when the result is false, so it is valid only after true.
bool VehiclePhysics::TraceWheelRay(CollisionContact& out, WorldQuery* query, CollisionShape* shape, float length,
                                   const Vec3& direction, const Vec3& start, VehicleContactTag* tag, bool isVirtual)
{
    const uint32_t options = query->m_dwOptions;
    if (isVirtual)
        query->m_dwOptions &= ~QUERY_OPTION_OBJECTS;
    Vec3 normal{0.0f, 1.0f, 0.0f};
    WorldRayHit hit;
    hit.normal = &normal;
    // The ray reaches past its length by the noise maximum, so ground just out of reach is still
    // found where a bump raises it. The query's options are restored right after, before any
    // return, because the query object is used for other rays too.
    const bool found = query->RayTest(&start, &direction, length + std::fabs(g_RoadNoise.GetMaximum()), 1, &hit);
    if (isVirtual)
        query->m_dwOptions = options;
    if (!found)
        return false;
    float n = 0.0f;
    VehicleSurfaceInfo info;
    if (SurfaceOf(hit.surface, info) && info.noise > 1e-6f)
        n = g_RoadNoise.Sample(start.x, start.z) * m_fNoiseCoeff * info.noise;
    const Vec3 P = hit.position + normal * n;
    if (tag && n > 0.0f) {
        tag->flags |= VEHICLE_TAG_NOISE;
        tag->vector = normal * n;
    }
    // Depth is the radius less the distance from the ray's start to the raised point: radius 30
    // and distance 28 give 2. The negated test also rejects NaN.
    const float depth = static_cast<const CollisionCapsule*>(shape)->m_Radius - (P - start).Length();
    if (!(depth >= 0.0f))
        return false;
    out.depth = depth;
    out.normal = normal;
    // Ground met from its front gives a negative dot product; a surface facing along the ray is
    // refused.
    if (normal.Dot(direction) > 0.1f)
        return false;
    out.shapeA = shape;
    out.shapeB = nullptr;
    out.position = P - direction * depth;
    if (tag)
        tag->surface = hit.surface;
    return true;
}

void VehiclePhysics::TraceWheels()
{
    WorldQuery* query = GetWorldQuery();
    if (!query)
        return;
    for (int32_t i = 0; i < m_nWheels; ++i)
        TraceWheel(m_aWheels[i], query);
}

// Casts a fan of rays around the wheel's downward direction, keeps one hit and adds it as a single
// contact. If even the fallback ray finds nothing, the wheel is left as it was.
void VehiclePhysics::TraceWheel(VehicleWheel& wheel, WorldQuery* query)
{
    Quaternion q = Product(m_qChassisRotation, wheel.steeringRotation);
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = n > 0.0f ? Quaternion{q.x / n, q.y / n, q.z / n, q.w / n} : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    // Angle 0 points straight down in the wheel's frame, and positive angles swing towards +z.
    const auto dirOf = [&](float a) { return RotateVector(q, Vec3{0.0f, -std::cos(a), std::sin(a)}); };

    VehicleContactTag tag;
    float best = -std::numeric_limits<float>::infinity();
    bool found = false;
    uint32_t extra = 0;
    Vec3 recordedNormal{0.0f, 1.0f, 0.0f};
    Vec3 recordedNoise{0.0f, 0.0f, 0.0f};
    SurfaceMaterial* recordedSurface = nullptr;
    CollisionContact contact{};
    CollisionContact ray{};
    const Vec3 start = wheel.body.GetPosition();
    const bool isVirtual = (wheel.flags & WHEEL_VIRTUAL) != 0;
    // The normal kept for the wheel is the reversed ray direction, while the contact itself keeps
    // the surface normal.
    const auto record = [&](const Vec3& dir) {
        contact = ray;
        best = ray.depth;
        found = true;
        if (tag.flags & VEHICLE_TAG_NOISE) {
            recordedNoise = tag.vector;
            extra = WHEEL_AXES_READ;
        }
        recordedNormal = -dir;
        recordedSurface = tag.surface;
    };
    const auto cast = [&](const Vec3& direction, float length, Vec3& dir) {
        dir = direction;
        ApplyRollOffset(dir, wheel, length);
        return TraceWheelRay(ray, query, &wheel.shape, length, dir, start, &tag, isVirtual);
    };

    // A trace angle that is not above 0 would never end the fans: they are
    // left out, and the straight ray and the fallback remain. A tiny angle
    // casts at most MAX_FAN_RAYS rays a fan.
    const float w = m_fWheelTraceAngle;
    const bool fans = w > 0.0f && std::isfinite(w);
    Vec3 dir;
    // With a trace angle of 0.3, k runs from 1 to 4 (1.2), since 1.5 exceeds the limit. Both fans
    // and the straight ray then make nine casts.
    for (int32_t k = 1; fans && k <= MAX_FAN_RAYS && k * w <= FAN_LIMIT; ++k)
        if (cast(dirOf(k * w), wheel.effectiveRadius, dir) && ray.depth > best)
            record(dir);
    // Below speed 1 the straight ray replaces a deeper hit of the first fan. It has to stay
    // between the fans: the second one can still win, but only by being deeper.
    if (cast(dirOf(0.0f), wheel.effectiveRadius, dir) && (ray.depth > best || std::fabs(GetSpeed()) < 1.0f))
        record(dir);
    for (int32_t k = 1; fans && k <= MAX_FAN_RAYS && -k * w > -FAN_LIMIT; ++k)
        if (cast(dirOf(-k * w), wheel.effectiveRadius, dir) && ray.depth > best)
            record(dir);
    // The fallback looks diagonally down and forward along a line through the wheel's centre,
    // starting one length behind it and ending one length beyond. The direction is normalised
    // again because ApplyRollOffset returns early, leaving it unscaled, when there is hardly any
    // roll.
    if (!found) {
        dir = RotateVector(q, Vec3{0.0f, -1.0f, 1.0f});
        float length = wheel.shape.m_Radius;
        ApplyRollOffset(dir, wheel, length);
        dir = Normalized(dir);
        const Vec3 from = start - dir * length;
        if (!TraceWheelRay(ray, query, &wheel.shape, 2.0f * length, dir, from, &tag, isVirtual))
            return;
        record(dir);
    }
    // Assigning the flags drops the noise mark left by the rays, and the direct flag makes
    // AddContacts store the contact without merging.
    tag.flags = VEHICLE_TAG_WHEEL | VEHICLE_TAG_DIRECT;
    tag.source = &wheel;
    AddContacts(&wheel.shape, tag, 1, &contact);
    wheel.flags |= extra | WHEEL_ON_GROUND | WHEEL_CONTACT_ADDED;
    wheel.groundNormal = recordedNormal;
    if (extra)
        wheel.noiseDisplacement = recordedNoise;
    wheel.groundSurface = recordedSurface;
}

// Makes one joint per table entry, so joint k belongs to contact k and tag k. A null world leaves
// the joint count at 0.
void VehiclePhysics::CreateContactJoints(PhysicsWorld* world, float step)
{
    m_nContactJoints = 0;
    // A shape carries its body in m_Spare. A missing body, or one from another world, becomes
    // null, so the joint never ties bodies of two worlds together.
    const auto bodyOf = [world](const CollisionShape* shape) {
        auto* body = shape ? static_cast<PhysicsBody*>(shape->m_Spare) : nullptr;
        return body && body->GetWorld() == world ? body : nullptr;
    };
    for (int32_t k = 0; k < m_nContacts && world; ++k) {
        ContactJoint* joint = world->AllocContactJoint();
        const CollisionContact& c = m_aContacts[k];
        joint->position = c.position;
        joint->normal = Normalized(c.normal);
        joint->depth = c.depth;
        SetContactSurface(*joint, c, m_aContactTags[k], step);
        m_aContactJoints[m_nContactJoints++] = VehicleContactJoint{joint, bodyOf(c.shapeA), bodyOf(c.shapeB)};
    }
}

// Chooses friction, softness and bounce by kind of contact: chassis contacts depend on sliding
// speed, wheel contacts on the ground surface and the wheel's motion. The skip flag replaces
// either set with values of low or no friction.
void VehiclePhysics::SetContactSurface(ContactJoint& joint, const CollisionContact& contact,
                                       const VehicleContactTag& tag, float /*step*/)
{
    const bool skip = (tag.flags & VEHICLE_TAG_SKIP) != 0;
    const Vec3& n = contact.normal;
    if (!(tag.flags & VEHICLE_TAG_WHEEL)) {
        if (skip) {
            joint.mode = CONTACT_SOFT_ERP | CONTACT_SOFT_CFM;
            joint.softErp = 0.25f;
            joint.softCfm = 0.001f;
            joint.mu = 0.0f;
            joint.bounce = 0.0f;
            joint.bounceVel = 0.0f;
            return;
        }
        joint.mode = CONTACT_APPROX1 | CONTACT_SOFT_CFM | CONTACT_SOFT_ERP | CONTACT_BOUNCE;
        joint.softErp = 0.5f;
        joint.softCfm = 0.0005f;
        const Vec3 v = m_ChassisBody.GetPointVel(contact.position);
        const Vec3 vt = v - n * v.Dot(n);
        // A sliding speed of 125 gives s = 40, so bounce is 0.5, t is 2 and mu is 0.45: the faster
        // the scrape, the lower the friction. Under about 19.4, t falls below 0.1 and sliding is
        // ruled out, which also avoids dividing by zero.
        const float s = vt.Length() * 0.1f * 3.6f - 5.0f;
        joint.bounce = Clamp01(s / 80.0f);
        joint.bounceVel = 10.0f;
        const float t = 2.0f * Clamp01(s / 40.0f);
        joint.mu = t < 0.1f ? NO_SLIDING : 0.9f / t;
        return;
    }
    VehicleWheel* wheel = tag.source;
    joint.mode = CONTACT_APPROX1 | CONTACT_SLIP2 | CONTACT_SLIP1 | CONTACT_SOFT_CFM | CONTACT_SOFT_ERP |
                 CONTACT_BOUNCE | CONTACT_MU2;
    // The first friction direction follows the rolling direction, so mu and slip1 act along the
    // wheel's travel and mu2 and slip2 across it.
    if (wheel) {
        joint.mode |= CONTACT_FDIR1;
        joint.fdir1 = -wheel->rollingDirection;
    }
    joint.softErp = m_fSurfaceErp;
    joint.softCfm = 0.0004f;
    const float f = m_fSurfaceMu;
    const float k = m_fSlipCoeff;
    // These defaults hold when the surface gives no information. They equal what a surface with
    // friction 0.3 and slip 1 would produce below.
    joint.mu = 0.3f * f;
    joint.mu2 = 0.6f * f;
    float s1 = 0.00005f * k;
    float s2 = 0.0001f * k;
    VehicleSurfaceInfo info;
    if (skip) {
        joint.mode &= ~CONTACT_BOUNCE;
        joint.mu = joint.mu2 = 0.1f;
        s1 = s2 = 0.0f;
    } else if (SurfaceOf(tag.surface, info)) {
        joint.mu = f * info.friction;
        joint.mu2 = 2.0f * f * info.friction;
        s1 = 0.00005f * k * info.slip;
        s2 = 0.0001f * k * info.slip;
    }
    if (m_pDriveListener && (m_pDriveListener->m_dwInputFlags & VEHICLE_INPUT_HAND_BRAKE)) {
        s1 *= 10.0f;
        s2 *= 10.0f;
    }
    // Slip grows with the wheel's speed over the ground, split into rolling and sideways parts.
    // With k = 1 and the default s1 halved to 0.000025, 400 units per second along the rolling
    // direction give slip1 = 0.01.
    if (wheel) {
        s1 *= 0.5f;
        s2 *= 0.5f;
        const Vec3 v = wheel->body.GetLinearVel();
        const Vec3 vt = v - n * v.Dot(n);
        const Vec3& r = wheel->rollingDirection;
        const float along = vt.Dot(r);
        joint.slip1 = s1 * std::fabs(along);
        joint.slip2 = s2 * (vt - r * along).Length();
    } else {
        joint.slip1 = joint.slip2 = 0.0f;
    }
    // Comes last because the skip case must overwrite the softness set earlier for wheels.
    if (!skip) {
        joint.bounce = 0.5f;
        joint.bounceVel = 2.0f;
    } else {
        joint.softErp = 0.05f;
        joint.softCfm = 0.0008f;
        joint.bounce = 0.0f;
        joint.bounceVel = 0.0f;
    }
}

// Moves an actor out along the horizontal part of its deepest contact. Returns true when there is
// nothing to push or the way is clear, and false when the sweep fails or stops well short.
bool VehiclePhysics::PushActorAside(Node* node, const CollisionContact* contacts, int32_t count, float step)
{
    NodeAttachment* attachment = node ? node->m_apAttachments[0] : nullptr;
    if (!attachment || attachment->m_iKind != ATTACHMENT_ACTOR_PHYSICS)
        return true;
    const CollisionContact* deepest = nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (contacts[i].depth > 0.0f && (!deepest || contacts[i].depth > deepest->depth))
            deepest = &contacts[i];
    WorldQuery* query = GetWorldQuery();
    if (!deepest || !query)
        return true;
    // The actor's shape is the contact's first: its normal points from the
    // vehicle towards the actor, the way the actor is to move.
    const Vec3 p = Vec3{deepest->normal.x, 0.0f, deepest->normal.z} * (deepest->depth * 0.95f);
    // The sweep runs 5 units above the node's position, and the same lift is taken off again
    // before the move is computed.
    const Vec3 lift{0.0f, 5.0f, 0.0f};
    const Vec3 start = node->m_vPosition + lift;
    const Vec3 wanted = start + p;
    Vec3 out;
    if (!query->SweepSphere(5.0f, &start, &wanted, &out, 1, nullptr))
        return false;
    Vec3 m = (out - lift) - node->m_vPosition;
    // Movement is capped at 30 units per second: a step of 0.02 allows 0.6, so a push of 2 is
    // scaled by 0.3 and later calls must do the rest.
    const float limit = 30.0f * step;
    const float length = m.Length();
    if (length > limit && length > 0.0f)
        m = m * (limit / length);
    node->m_vPosition = node->m_vPosition + m;
    // The node's matrix is rebuilt from the new position before the update.
    node->BuildLocalMatrixParts(NODE_MATRIX_TRANSLATION);
    node->Update(3);
    node->m_dwFlags |= NODE_CHANGED;
    // Compares the sweep's end with the wanted point, not the capped move, so a slow push over
    // free ground still counts as success.
    return (out - wanted).Length() <= 1.5f;
}

}  // namespace Vask
