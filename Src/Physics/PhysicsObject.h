#pragma once
// The rigid body hung on a scene node (node attachment kind 2): one body in
// the node owner's storage, with the contact values every contact joint of
// the body takes, the sweep that guards a fast body against tunnelling, and
// the listener told when the body hits something. Items embed one; a level
// model with physics uses the terrain world's brush body, which derives from
// it.
//
// Also here: the shape measures shared by the physics passes, the angular
// clamp, the debug drawing of a shape and the body state record of saves.
#include "Core/Math.h"
#include "Physics/PhysicsBody.h"
#include "World/Node.h"
#include "World/Trigger.h"

#include <cstdint>

namespace Vask {

class EventListener;
class NodeFilter;
class RecordArchive;
class StreamReader;
class StreamWriter;
struct CollisionShape;
struct CollisionBox;
struct CollisionCapsule;
struct SurfaceMaterial;

// The contact values copied into each contact joint of a body.
struct ContactParams {
    uint32_t mode = 0;  // ContactMode bits
    float friction = 0.0f;
    float softErp = 0.0f;
    float bounce = 0.0f;
    float bounceVelocity = 0.0f;
};

// The sweep of a fast body.
struct SweepParams {
    bool enabled = false;
    float radius = 0.0f;
    float bounce = 0.0f;
    float velocitySquared = 0.0f;
};

// Listener flags.
constexpr uint32_t COLLISION_TELL_ABOVE_THRESHOLD = 0x1;
constexpr uint32_t COLLISION_TELL_ALWAYS = 0x2;
constexpr uint32_t COLLISION_KEEP_POINT = 0x4;
constexpr uint32_t COLLISION_SKIP_CONTACTS_ONCE = 0x8;

// Physics flags.
constexpr uint32_t PHYSICS_COLLISION_PLANE = 0x1;

// The key of a physics object's collision report.
constexpr uint32_t EVENT_COLLISION_PHYSICS = 0x434C5048;  // 'CLPH'

constexpr int8_t PHYSICS_RECORD_VERSION = 100;

class PhysicsObject : public NodeAttachment {
public:
    PhysicsObject();
    // Leaves the physics world first.
    ~PhysicsObject() override;
    PhysicsObject(const PhysicsObject&) = delete;
    PhysicsObject& operator=(const PhysicsObject&) = delete;

    // The object's record: contact and sweep settings, the collision
    // listener's save id, the masks and flags, then the body's switches and
    // motion. A reader finds the listener and keeps the body's place once.
    void Serialize(RecordArchive& archive) override;
    void SetTransform(const Matrix& m) override;
    void SetPosition(const Vec3& position) override;

    // A set COLLISION_SKIP_CONTACTS_ONCE survives.
    void SetCollisionListener(EventListener* listener, uint32_t flags, float threshold);

    PhysicsBody m_Body;
    ContactParams m_Contact;
    SweepParams m_Sweep;
    int32_t m_iCollisionMask = 0;
    EventListener* m_pListener = nullptr;
    float m_fListenerThreshold = 0.0f;  // a squared linear speed
    SurfaceMaterial* m_pToldSurface = nullptr;
    uint32_t m_dwListenerFlags = 0;
    Vec3 m_vToldPoint = {0.0f, 0.0f, 0.0f};
    NodeFilter* m_pFilter = nullptr;
    uint32_t m_dwPhysicsFlags = 0;
    // The world's collision-event stamp of the last report.
    uint32_t m_dwLastEventStamp = 0;
    // The kinds of area trigger the body enters (0: none), and the ones it
    // is inside. Its box is the shape's bounding sphere.
    uint32_t m_dwTriggerMask = 0;
    AreaTriggerSet m_Triggers;
};

// The node's physics object (attachment 0 of kind 2), or null.
inline PhysicsObject* PhysicsObjectOf(const Node* node)
{
    NodeAttachment* attachment = node->m_apAttachments[0];
    return attachment && attachment->m_iKind == ATTACHMENT_PHYSICS_OBJECT ? static_cast<PhysicsObject*>(attachment)
                                                                           : nullptr;
}

float ShapeBoundingRadius(const CollisionShape* shape);
float ShapeDragArea(const CollisionShape* shape);
// How much of the shape lies on the side of the plane the normal points to.
float ShapeFractionOnNormalSide(const CollisionShape* shape, const PhysicsBody& body, const Vec3& normal,
                                const Vec3& planePoint);
// Angular speed cut to 15, then -c times it added to the torque.
void ClampAngularVelocityAndDamp(PhysicsBody& body, float coefficient);
void DrawShape(const CollisionShape* shape, uint32_t colour);
// A cylinder of the length and radius along the matrix's X, Y or Z axis
// (axis 0, 1 or 2); false, drawing nothing, for another axis.
bool DrawCylinderAlong(const Matrix& m, uint32_t colour, int32_t axis, float length, float radius);
// The box takes the capsule's placement: 2 radius across, 0.9 length along.
void CapsuleToBox(CollisionBox* box, const CollisionCapsule* capsule);

// The 78-byte body state record: enabled, gravity, position, orientation
// (x, y, z, w), linear and angular velocity, force and torque.
void SerializeBodyState(RecordArchive& archive, PhysicsBody& body);

}  // namespace Vask
