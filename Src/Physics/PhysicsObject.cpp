#include "Physics/PhysicsObject.h"

#include "Collision/Collision.h"
#include "Core/EventListener.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vask {

bool WriteVec3(StreamWriter* stream, const Vec3& v)
{
    return stream->WriteFloat(v.x) && stream->WriteFloat(v.y) && stream->WriteFloat(v.z);
}

bool WriteQuaternion(StreamWriter* stream, const Quaternion& q)
{
    return stream->WriteFloat(q.x) && stream->WriteFloat(q.y) && stream->WriteFloat(q.z) && stream->WriteFloat(q.w);
}

bool WriteMatrix(StreamWriter* stream, const Matrix& m)
{
    for (float f : m.m)
        if (!stream->WriteFloat(f))
            return false;
    return true;
}

namespace {

// Reads the enabled and gravity bytes into the body's flags.
bool ReadBodySwitches(StreamReader* stream, PhysicsBody& body)
{
    bool enabled;
    if (!stream->ReadBool(enabled))
        return false;
    body.SetDisabled(!enabled);
    if (!enabled)
        body.m_fAutoDisableTime = 0.0f;
    bool gravity;
    if (!stream->ReadBool(gravity))
        return false;
    body.SetGravityOff(!gravity);
    return true;
}

// Reads the four motion vectors into the body, each as soon as it is read.
bool ReadBodyMotion(StreamReader* stream, PhysicsBody& body)
{
    Vec3 v;
    if (!ReadStreamVec3(stream, v))
        return false;
    body.SetLinearVel(v);
    if (!ReadStreamVec3(stream, v))
        return false;
    body.SetAngularVel(v);
    if (!ReadStreamVec3(stream, v))
        return false;
    body.SetForce(v);
    if (!ReadStreamVec3(stream, v))
        return false;
    body.SetTorque(v);
    return true;
}

bool WriteBodyMotion(StreamWriter* stream, const PhysicsBody& body)
{
    return WriteVec3(stream, body.GetLinearVel()) && WriteVec3(stream, body.GetAngularVel()) &&
           WriteVec3(stream, body.GetForce()) && WriteVec3(stream, body.GetTorque());
}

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
    m_Body.Unregister();
}

void PhysicsObject::SetCollisionListener(EventListener* listener, uint32_t flags, float threshold)
{
    m_pListener = listener;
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

bool PhysicsObject::Save(StreamWriter* stream)
{
    return stream->WriteInt8(PHYSICS_RECORD_VERSION) && stream->WriteUInt32(m_Contact.mode) &&
           stream->WriteFloat(m_Contact.friction) && stream->WriteFloat(m_Contact.softErp) &&
           stream->WriteFloat(m_Contact.bounce) && stream->WriteFloat(m_Contact.bounceVelocity) &&
           stream->WriteBool(m_Sweep.enabled) && stream->WriteFloat(m_Sweep.radius) &&
           stream->WriteFloat(m_Sweep.bounce) && stream->WriteFloat(m_Sweep.velocitySquared) &&
           stream->WriteUInt32(SaveIdOf(m_pListener)) && stream->WriteInt32(m_iCollisionMask) &&
           stream->WriteFloat(m_fListenerThreshold) && stream->WriteUInt32(m_dwListenerFlags) &&
           WriteVec3(stream, m_vToldPoint) && stream->WriteUInt32(m_dwPhysicsFlags) &&
           stream->WriteBool(!m_Body.IsDisabled()) && stream->WriteBool(!m_Body.IsGravityOff()) &&
           WriteBodyMotion(stream, m_Body);
}

bool PhysicsObject::Load(StreamReader* stream)
{
    int8_t version;
    if (!stream->ReadInt8(version) || version != PHYSICS_RECORD_VERSION)
        return false;
    uint32_t listenerId;
    if (!stream->ReadUInt32(m_Contact.mode) || !stream->ReadFloat(m_Contact.friction) ||
        !stream->ReadFloat(m_Contact.softErp) || !stream->ReadFloat(m_Contact.bounce) ||
        !stream->ReadFloat(m_Contact.bounceVelocity) || !stream->ReadBool(m_Sweep.enabled) ||
        !stream->ReadFloat(m_Sweep.radius) || !stream->ReadFloat(m_Sweep.bounce) ||
        !stream->ReadFloat(m_Sweep.velocitySquared) || !stream->ReadUInt32(listenerId))
        return false;
    if (listenerId != 0) {
        if (void* listener = FindLoadedPointer(listenerId))
            m_pListener = static_cast<EventListener*>(listener);
        else
            LogMessage("WARNING: Failed to find collision listener pointer 0x%X", listenerId);
    }
    if (!stream->ReadInt32(m_iCollisionMask) || !stream->ReadFloat(m_fListenerThreshold) ||
        !stream->ReadUInt32(m_dwListenerFlags) || !ReadStreamVec3(stream, m_vToldPoint) ||
        !stream->ReadUInt32(m_dwPhysicsFlags) || !ReadBodySwitches(stream, m_Body) ||
        !ReadBodyMotion(stream, m_Body))
        return false;
    m_Body.SetFlags(m_Body.GetFlags() | BODY_KEEP_ONCE);
    return true;
}

float ShapeBoundingRadius(const CollisionShape* shape)
{
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE:
        return static_cast<const CollisionSphere*>(shape)->m_Radius;
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        return std::max({s.x, s.y, s.z}) * 0.5f * std::sqrt(2.0f);
    }
    case SHAPE_CAPSULE: {
        const auto* capsule = static_cast<const CollisionCapsule*>(shape);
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
        return MATH_TWO_PI * r * r;
    }
    case SHAPE_CAPSULE: {
        const float r = static_cast<const CollisionCapsule*>(shape)->m_Radius;
        return MATH_TWO_PI * r * r;
    }
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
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
    if (r < 1e-6f)
        return 1.0f;
    Vec3 n = normal;
    n.Normalize();
    Vec3 toPlane = planePoint - body.GetPosition();
    const float d = toPlane.Dot(n);
    if (d > r)
        return 0.0f;
    if (d < -r)
        return 1.0f;
    return 0.5f - d * (0.5f / r);
}

void ClampAngularVelocityAndDamp(PhysicsBody& body, float coefficient)
{
    Vec3 w = body.GetAngularVel();
    const float length = w.Length();
    if (length > 15.0f) {
        w = w.MulScalar(15.0f / length);
        body.SetAngularVel(w);
    }
    body.AddTorque(w.MulScalar(-coefficient));
}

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
        const float height = capsule->m_Length - 2.0f * r;
        const int32_t axis = capsule->m_Axis;
        if (!DrawCylinderAlong(m, colour, axis, height, r))
            break;
        const float reach = capsule->m_Length * 0.5f - r;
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
    box->m_World = capsule->m_World;
    box->m_InverseWorld = capsule->m_InverseWorld;
    box->m_Spare = capsule->m_Spare;
    const float across = 2.0f * capsule->m_Radius;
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

bool WriteBodyState(const PhysicsBody& body, StreamWriter* stream)
{
    return stream->WriteBool(!body.IsDisabled()) && stream->WriteBool(!body.IsGravityOff()) &&
           WriteVec3(stream, body.GetPosition()) && WriteQuaternion(stream, body.GetRotation()) &&
           WriteBodyMotion(stream, body);
}

bool ReadBodyState(PhysicsBody& body, StreamReader* stream)
{
    body.SetFlags(body.GetFlags() | BODY_KEEP_ONCE);
    if (!ReadBodySwitches(stream, body))
        return false;
    Vec3 position;
    if (!ReadStreamVec3(stream, position))
        return false;
    body.SetPosition(position);
    Quaternion q;
    if (!ReadStreamQuaternion(stream, q))
        return false;
    body.SetRotation(q);
    // The origin keeps the position just read while the rotation changes.
    body.SetPosition(position);
    return ReadBodyMotion(stream, body);
}

}  // namespace Vask
