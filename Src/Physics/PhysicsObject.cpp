/*
 * Sets up, saves and restores the physics side of a game object, and holds helpers that measure,
 * draw and convert collision shapes. PhysicsObject forwards placement to its own body. Its
 * Serialize and the free SerializeBodyState share BodyRecord, which copies the body's state,
 * passes it through the archive and, when reading, puts each part back after that part has been
 * read without error. The same calls run for saving and loading, so their order is the record
 * format. The shape helpers switch on the class id and need no PhysicsObject.
 */
#include "Physics/PhysicsObject.h"

#include "Collision/Collision.h"
#include "Core/EventListener.h"
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vask {

namespace {

// The parts of a body's record: its enabled and gravity switches, its
// place, and its motion (linear and angular velocity, force, torque). A
// writer takes them from the body; a reader puts them into it once its part
// is read whole.
struct BodyRecord {
    bool enabled = true;
    bool gravity = true;
    Vec3 position = {0.0f, 0.0f, 0.0f};
    Quaternion rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    // Linear velocity, angular velocity, force, torque: the constructor fills and Motion applies
    // them by this index.
    Vec3 motion[4] = {};

    explicit BodyRecord(const PhysicsBody& body)
        : enabled(!body.IsDisabled()),
          gravity(!body.IsGravityOff()),
          position(body.GetPosition()),
          rotation(body.GetRotation()),
          motion{body.GetLinearVel(), body.GetAngularVel(), body.GetForce(), body.GetTorque()}
    {
    }

    void Switches(RecordArchive& archive, PhysicsBody& body)
    {
        archive.Value(enabled);
        archive.Value(gravity);
        // Returning here leaves the body untouched when saving, and also when the read failed
        // partway through this part.
        if (!archive.IsReading() || !archive.Ok())
            return;
        // The record stores the positive sense of both switches and the body's setters take the
        // negative, hence the inversions.
        body.SetDisabled(!enabled);
        if (!enabled)
            body.m_fAutoDisableTime = 0.0f;
        body.SetGravityOff(!gravity);
    }

    // Only SerializeBodyState stores the place; PhysicsObject::Serialize leaves it out.
    void Place(RecordArchive& archive, PhysicsBody& body)
    {
        archive.Value(position);
        archive.Value(rotation);
        if (!archive.IsReading() || !archive.Ok())
            return;
        body.SetPosition(position);
        body.SetRotation(rotation);
        // The origin keeps the position just read while the rotation changes.
        body.SetPosition(position);
    }

    void Motion(RecordArchive& archive, PhysicsBody& body)
    {
        for (Vec3& v : motion)
            archive.Value(v);
        if (!archive.IsReading() || !archive.Ok())
            return;
        body.SetLinearVel(motion[0]);
        body.SetAngularVel(motion[1]);
        body.SetForce(motion[2]);
        body.SetTorque(motion[3]);
    }
};

}  // namespace

PhysicsObject::PhysicsObject()
{
    m_Contact.friction = std::numeric_limits<float>::infinity();
    m_Sweep.radius = 1.0f;
    m_Sweep.bounce = 0.3f;
    m_Sweep.velocitySquared = 100.0f;
    m_iKind = ATTACHMENT_PHYSICS_OBJECT;
}

PhysicsObject::~PhysicsObject()
{
    // A world keeps plain pointers to its bodies, so the body has to leave it before this object's
    // memory goes.
    m_Body.Unregister();
}

void PhysicsObject::SetCollisionListener(EventListener* listener, uint32_t flags, float threshold)
{
    m_pListener = listener;
    // A skip-once bit that is already set survives a change of listener; every other bit is
    // replaced by the caller's.
    m_dwListenerFlags = flags | (m_dwListenerFlags & COLLISION_SKIP_CONTACTS_ONCE);
    m_fListenerThreshold = threshold;
}

void PhysicsObject::SetTransform(const Matrix& m)
{
    m_Body.SetFromMatrix(m);
}

void PhysicsObject::SetPosition(const Vec3& position)
{
    m_Body.SetPosition(position);
}

void PhysicsObject::Serialize(RecordArchive& archive)
{
    const int8_t version = archive.Computed(PHYSICS_RECORD_VERSION);
    // A version mismatch stops here, before any field of the object has been changed.
    if (!archive.Check(version == PHYSICS_RECORD_VERSION))
        return;
    archive.Value(m_Contact.mode);
    archive.Raw(m_Contact.friction);
    archive.Raw(m_Contact.softErp);
    archive.Raw(m_Contact.bounce);
    archive.Raw(m_Contact.bounceVelocity);
    archive.Value(m_Sweep.enabled);
    archive.Raw(m_Sweep.radius);
    archive.Raw(m_Sweep.bounce);
    archive.Raw(m_Sweep.velocitySquared);
    // The listener is stored as an id. When reading, the id is kept until the rest of the record
    // is in and is then turned into a pointer below.
    const uint32_t listenerId = archive.SaveId(m_pListener);
    archive.Value(m_iCollisionMask);
    archive.Raw(m_fListenerThreshold);
    archive.Value(m_dwListenerFlags);
    archive.Value(m_vToldPoint);
    archive.Value(m_dwPhysicsFlags);
    BodyRecord body(m_Body);
    body.Switches(archive, m_Body);
    body.Motion(archive, m_Body);
    if (!archive.IsReading() || !archive.Ok())
        return;

    // With an id of 0, or one that cannot be found, m_pListener keeps its present value.
    if (listenerId != 0) {
        if (void* listener = FindLoadedPointer(listenerId))
            m_pListener = static_cast<EventListener*>(listener);
        else
            LogMessage("WARNING: Failed to find collision listener pointer 0x%X", listenerId);
    }
    m_Body.SetFlags(m_Body.GetFlags() | BODY_KEEP_ONCE);
}

float ShapeBoundingRadius(const CollisionShape* shape)
{
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE:
        return static_cast<const CollisionSphere*>(shape)->m_Radius;
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        // Half the diagonal of a square on the longest side: a longest side of 2 gives 1.414.
        return std::max({s.x, s.y, s.z}) * 0.5f * std::sqrt(2.0f);
    }
    case SHAPE_CAPSULE: {
        const auto* capsule = static_cast<const CollisionCapsule*>(shape);
        // This takes the full length, caps included, so it exceeds the half length that the tips
        // reach: radius 3 and length 8 give 8.54 against 4.
        return std::sqrt(capsule->m_Radius * capsule->m_Radius + capsule->m_Length * capsule->m_Length);
    }
    default:
        return 0.0f;
    }
}

float ShapeDragArea(const CollisionShape* shape)
{
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE: {
        const float r = static_cast<const CollisionSphere*>(shape)->m_Radius;
        // Half the surface of a sphere; radius 1 gives 6.28. The capsule below uses the same
        // value, and its length plays no part.
        return MATH_TWO_PI * r * r;
    }
    case SHAPE_CAPSULE: {
        const float r = static_cast<const CollisionCapsule*>(shape)->m_Radius;
        return MATH_TWO_PI * r * r;
    }
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        // The largest of the three faces: sides 1, 2 and 3 give 6.
        return std::max({s.x * s.y, s.y * s.z, s.x * s.z});
    }
    default:
        return 0.0f;
    }
}

float ShapeFractionOnNormalSide(const CollisionShape* shape, const PhysicsBody& body, const Vec3& normal,
                                const Vec3& planePoint)
{
    const float r = ShapeBoundingRadius(shape);
    // Shapes without a radius here count as wholly on the normal side, which also keeps the
    // division below away from 0.
    if (r < 1e-6f)
        return 1.0f;
    Vec3 n = normal;
    n.Normalize();
    Vec3 toPlane = planePoint - body.GetPosition();
    // The signed distance from the body to the plane along the unit normal; it is positive when
    // the body is behind the plane.
    const float d = toPlane.Dot(n);
    if (d > r)
        return 0.0f;
    if (d < -r)
        return 1.0f;
    // A linear blend, not a true volume share. With r = 2 and d = 1 the result is 0.25, and at d =
    // r and d = -r it meets the 0 and 1 returned above.
    return 0.5f - d * (0.5f / r);
}

void ClampAngularVelocityAndDamp(PhysicsBody& body, float coefficient)
{
    Vec3 w = body.GetAngularVel();
    const float length = w.Length();
    // The clamp comes first so that the damping torque follows the limited spin. A spin of 30 with
    // coefficient 2 is cut to 15 and gets an opposing torque of 30.
    if (length > 15.0f) {
        w = w.MulScalar(15.0f / length);
        body.SetAngularVel(w);
    }
    body.AddTorque(w.MulScalar(-coefficient));
}

// A false result also tells DrawShape not to use the axis as a matrix row index.
bool DrawCylinderAlong(const Matrix& m, uint32_t colour, int32_t axis, float length, float radius)
{
    if (axis == 0)
        DebugDrawTransformedCylinderX(m, colour, length, radius);
    else if (axis == 1)
        DebugDrawTransformedCylinderY(m, colour, length, radius);
    else if (axis == 2)
        DebugDrawTransformedCylinderZ(m, colour, length, radius);
    else
        return false;
    return true;
}

void DrawShape(const CollisionShape* shape, uint32_t colour)
{
    if (!shape->m_World)
        return;
    const Matrix& m = *shape->m_World;
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE:
        DebugDrawTransformedSphere(m, colour, static_cast<const CollisionSphere*>(shape)->m_Radius);
        break;
    case SHAPE_BOX:
        DebugDrawTransformedBox(m, static_cast<const CollisionBox*>(shape)->m_Sides, colour);
        break;
    case SHAPE_CAPSULE: {
        const auto* capsule = static_cast<const CollisionCapsule*>(shape);
        const float r = capsule->m_Radius;
        // m_Length includes both caps. Radius 1 and length 6 give a cylinder of 4 with sphere
        // centres 2 either side of the middle, so the tips lie at 3.
        const float height = capsule->m_Length - 2.0f * r;
        const int32_t axis = capsule->m_Axis;
        if (!DrawCylinderAlong(m, colour, axis, height, r))
            break;
        const float reach = capsule->m_Length * 0.5f - r;
        // The matrix row numbered by the axis is the capsule's direction in the world, and
        // elements 12 to 14 are its centre.
        const Vec3 direction{m.m[axis * 4 + 0] * reach, m.m[axis * 4 + 1] * reach, m.m[axis * 4 + 2] * reach};
        const Vec3 centre{m.m[12], m.m[13], m.m[14]};
        DebugDrawSphere(centre + direction, colour, r);
        DebugDrawSphere(centre - direction, colour, r);
        break;
    }
    default:
        break;
    }
}

void CapsuleToBox(CollisionBox* box, const CollisionCapsule* capsule)
{
    // The box shares the capsule's world matrix by pointer, so that matrix must stay alive while
    // the box is in use.
    box->m_World = capsule->m_World;
    box->m_InverseWorld = capsule->m_InverseWorld;
    box->m_Spare = capsule->m_Spare;
    const float across = 2.0f * capsule->m_Radius;
    // The box is a tenth shorter than the capsule: radius 0.5 and length 2 along axis 2 give sides
    // 1, 1 and 1.8. An axis outside 0 to 2 leaves the sides unset here.
    const float along = 0.9f * capsule->m_Length;
    switch (capsule->m_Axis) {
    case 0:
        box->m_Sides = Vec3{along, across, across};
        break;
    case 1:
        box->m_Sides = Vec3{across, along, across};
        break;
    case 2:
        box->m_Sides = Vec3{across, across, along};
        break;
    default:
        break;
    }
}

// This record has no version number. Parts are applied one at a time, so if the motion fails to
// read, the switches and place already read stay in the body.
void SerializeBodyState(RecordArchive& archive, PhysicsBody& body)
{
    if (archive.IsReading())
        body.SetFlags(body.GetFlags() | BODY_KEEP_ONCE);
    BodyRecord record(body);
    record.Switches(archive, body);
    record.Place(archive, body);
    record.Motion(archive, body);
}

}  // namespace Vask
