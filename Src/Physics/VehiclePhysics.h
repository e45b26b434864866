#pragma once
// The rigid-body model of a drivable vehicle (node attachment kind 4): one
// chassis body and up to five wheel bodies, each wheel held to the chassis
// by a hinge-2 joint whose first axis steers (and carries the suspension)
// and whose second axis spins the wheel. Up to five boxes give the chassis
// its collision shape; wheels meet the ground through fans of rays, not
// through shapes. The model lives in the terrain world's vehicle world and
// is stepped by the physics step's vehicle pass.
//
// The owning Vehicle embeds one, sets it up from its template's
// description, hands it its listeners, driver and callbacks, and reads
// speed, velocity and wheel contact back. It steers, drives and brakes
// through the joints' motors.
//
// Lengths are world units (tenths of a metre): GetSpeed reports metres per
// second (0.1 times the world speed). Angles are radians.
#include "Collision/Collision.h"
#include "Core/Math.h"
#include "Physics/NodeFilter.h"
#include "Physics/PhysicsBody.h"
#include "Physics/PhysicsMass.h"
#include "Physics/VehicleParts.h"
#include "Physics/VehiclePhysicsDesc.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;
class EventListener;
class PhysicsWorld;
class RecordArchive;
class RenderServer;
class StreamReader;
class StreamWriter;
class WorldQuery;
struct ContactJoint;
struct SurfaceMaterial;

// What a surface means to a vehicle.
struct VehicleSurfaceInfo {
    float friction = 1.0f;
    float slip = 1.0f;
    float noise = 0.0f;
    bool skip = false;
};

// What the owning vehicle gives its physics. As a NodeFilter it accepts or
// refuses the nodes of actor contacts; it blocks every node in a sweep.
class VehicleCallbacks : public NodeFilter {
public:
    bool TestSweep(Node* /*node*/, float /*radius*/, const Vec3& /*start*/, const Vec3& /*end*/,
                   bool* /*passes*/) override
    {
        return true;
    }
    // Moves the vehicle's node to the chassis transform (node matrix,
    // position and rotation), marked changed; the wheels and occupants follow.
    virtual void UpdateNode(float dt) = 0;
    // The surface's "PhysicsFriction", "PhysicsSlip", "PhysicsNoise" and
    // "VehicleSkip"; false when the surface is unknown.
    virtual bool QuerySurface(SurfaceMaterial* surface, VehicleSurfaceInfo& out) = 0;
    virtual bool HasDriver() = 0;
    // Whether an actor touching the vehicle is to be pushed aside.
    virtual bool TestActorContact(Node* node) = 0;
    // The actor's contacts with the vehicle; count -1 and no contacts: the
    // actor could not be pushed aside.
    virtual void OnActorContact(Node* node, const CollisionContact* contacts, int32_t count) = 0;

    // Receives the contact model's events.
    EventListener* m_pEventListener = nullptr;
};

// Wheel flags.
constexpr uint32_t WHEEL_STEER = 0x1;
constexpr uint32_t WHEEL_FAR_SIDE = 0x2;   // on the side the side vector points to
constexpr uint32_t WHEEL_MOTOR = 0x4;
constexpr uint32_t WHEEL_STABILIZER = 0x8;
constexpr uint32_t WHEEL_SUSPENSION = 0x10;
constexpr uint32_t WHEEL_BRAKE = 0x20;
constexpr uint32_t WHEEL_VIRTUAL = 0x40;
constexpr uint32_t WHEEL_ON_GROUND = 0x1000000;
constexpr uint32_t WHEEL_FRAMES_DONE = 0x2000000;
constexpr uint32_t WHEEL_CONTACT_ADDED = 0x4000000;
constexpr uint32_t WHEEL_AXES_READ = 0x8000000;  // also: the wheel contact carries road noise
constexpr uint32_t WHEEL_STEP_BITS = 0xFF000000;

// State flags.
constexpr uint32_t VEHICLE_AWAKE = 0x1;
constexpr uint32_t VEHICLE_SLEEP_REFUSED = 0x2;
constexpr uint32_t VEHICLE_NODE_UPDATED = 0x4;
constexpr uint32_t VEHICLE_LOADED = 0x8;
constexpr uint32_t VEHICLE_LOADED_JOINTS = 0x10;

// Flags of a contact's tag.
constexpr uint32_t VEHICLE_TAG_WHEEL = 0x1;
constexpr uint32_t VEHICLE_TAG_DIRECT = 0x4;
constexpr uint32_t VEHICLE_TAG_LEVEL = 0x8;
constexpr uint32_t VEHICLE_TAG_NOISE = 0x10;
constexpr uint32_t VEHICLE_TAG_SKIP = 0x20;

// Parts of GetMass.
constexpr int32_t VEHICLE_MASS_CHASSIS = 0x1;
constexpr int32_t VEHICLE_MASS_FIRST_WHEEL = 0x2;
constexpr int32_t VEHICLE_MASS_WHEELS = 0x4;

// Options of Wake and Sleep.
constexpr int32_t VEHICLE_CHECK = 1;
constexpr int32_t VEHICLE_CHECK_REMEMBER = 2;

constexpr int32_t VEHICLE_MAX_CONTACTS = 32;
constexpr uint32_t VEHICLE_ACTOR_MASK = 2;

struct VehicleWheel;

struct VehicleContactTag {
    uint32_t flags = 0;
    VehicleWheel* source = nullptr;
    SurfaceMaterial* surface = nullptr;
    Vec3 vector = {0.0f, 0.0f, 0.0f};
};

// One axis's limit and motor of a hinge-2 joint as saves keep it.
struct Hinge2LimitMotor {
    float velocity;
    float maxForce;
    float loStop;
    float hiStop;
    float fudgeFactor;
    float normalCfm;
    float stopErp;
    float stopCfm;
    float bounce;
    int32_t limitState;
    float limitError;
};

// A hinge-2 joint's state as saves keep it (200 bytes). The anchors and
// axes are relative to the chassis (1) and the wheel (2); reference vector
// 1 is the wheel's straight-ahead axle in the chassis, reference vector 2
// its axle in the wheel, so that the steering angle is the angle between
// them about axis 1.
struct Hinge2State {
    float anchor1[4];
    float anchor2[4];
    float axis1[4];
    float axis2[4];
    float reference1[4];
    float reference2[4];
    Hinge2LimitMotor limit1;
    Hinge2LimitMotor limit2;
    float cosInitial;
    float sinInitial;
    float suspensionErp;
    float suspensionCfm;
};

static_assert(sizeof(Hinge2State) == 200);

struct VehicleWheel {
    PhysicsBody body;
    PhysicsMass mass = {};
    CollisionCapsule shape{0.0f, 0.0f, 2};
    uint32_t flags = WHEEL_BRAKE;
    Vec3 offset = {0.0f, 0.0f, 0.0f};
    Matrix localMatrix = MATRIX_IDENTITY;
    Matrix worldMatrix = MATRIX_IDENTITY;
    Matrix inverseMatrix = MATRIX_IDENTITY;
    Quaternion relativeRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Quaternion steeringRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 rollingDirection = {0.0f, 0.0f, 1.0f};
    Vec3 steerAxis = {0.0f, 1.0f, 0.0f};
    Vec3 steerAxisWorld = {0.0f, 1.0f, 0.0f};
    float effectiveRadius = 0.0f;
    Matrix graphicMatrix = MATRIX_IDENTITY;
    Vec3 graphicPosition = {0.0f, 0.0f, 0.0f};  // the body's position with the graphic matrix
    float traction = 1.0f;
    SurfaceMaterial* groundSurface = nullptr;
    PhysicsJoint* joint = nullptr;
    Vec3 axle = {0.0f, 1.0f, 0.0f};
    Vec3 noiseDisplacement = {0.0f, 0.0f, 0.0f};
    Vec3 previousVelocity = {0.0f, 0.0f, 0.0f};
    Vec3 acceleration = {0.0f, 0.0f, 0.0f};
    float stabilizer = 0.0f;
    Vec3 groundNormal = {0.0f, 1.0f, 0.0f};
    // The straight-ahead axle in chassis space, the reference of the
    // steering angle.
    Vec3 steerReference = {0.0f, 0.0f, 0.0f};
};

// A chassis box with its placement.
struct VehicleBox {
    CollisionBox shape;
    Vec3 offset = {0.0f, 0.0f, 0.0f};
    Matrix world = MATRIX_IDENTITY;
    Matrix inverse = MATRIX_IDENTITY;
};

struct VehicleContactJoint {
    ContactJoint* joint;
    PhysicsBody* body1;
    PhysicsBody* body2;
};

class VehiclePhysics : public NodeAttachment {
public:
    VehiclePhysics();
    ~VehiclePhysics() override;
    VehiclePhysics(const VehiclePhysics&) = delete;
    VehiclePhysics& operator=(const VehiclePhysics&) = delete;

    // The body record, listed once for the save and the load: the chassis
    // and wheel bodies, the wheels, the inputs, the frames, the joints'
    // states and the model's constants, between tags. The vehicle writes
    // it inside its own record. A reader refuses another tag, a newer
    // version, a number that is not finite or more joints than wheels, and
    // keeps the joints' states for the next set-up.
    void Serialize(RecordArchive& archive) override;
    // Moving the node does not move the bodies.
    void SetTransform(const Matrix& /*m*/) override {}
    void SetPosition(const Vec3& /*position*/) override {}

    // --- set-up and the world
    bool Setup(const VehiclePhysicsDesc& desc);
    void Refresh();
    void AddToWorld(PhysicsWorld* world);
    void RemoveFromWorld(PhysicsWorld* world);
    bool IsInWorld() const { return m_ChassisBody.IsRegistered(); }

    void SetMotor(float motor) { m_fMotorInput = motor; }
    void SetMotorForce(float factor) { m_fMotorForceFactor = factor; }
    void SetSteer(float steer) { m_fSteerInput = steer; }
    void SetSteerForce(float factor) { m_fSteerForceFactor = factor; }
    void SetDriveListener(VehicleController* listener) { m_pDriveListener = listener; }
    void SetPostStepListener(PostStepController* listener) { m_pPostStepListener = listener; }
    void SetDriver(VehicleDriverBase* driver) { m_pDriver = driver; }
    void SetCallbacks(VehicleCallbacks* callbacks) { m_pCallbacks = callbacks; }
    void SetActorContactMask(uint32_t mask) { m_dwActorContactMask = mask; }
    void SetContactModel(VehicleContactModel* model) { m_pContactModel = model; }
    // forward normalised; side = forward x up.
    void SetForward(const Vec3& forward);

    bool Wake(int32_t options);
    bool Sleep(int32_t options);
    bool IsAwake() const { return (m_dwStateFlags & VEHICLE_AWAKE) != 0; }

    // --- queries
    Vec3 GetLinearVelocity() const { return m_ChassisBody.GetLinearVel(); }
    // Metres per second, positive against the configured "Forward".
    float GetSpeed() const;
    Vec3 GetMotionDirection() const;
    float GetMass(int32_t parts) const;
    float GetDriveWheelSpinRate() const;
    // 4 asleep, 16 motor demand, 8 has a driver, 1 calm for 5 s, 0 may sleep.
    int32_t GetSleepStatus() const;
    bool NeedsNodeUpdate();
    // The chassis's up axis in world space.
    Vec3 GetUpAxis() const { return RotateByChassis(Vec3{0.0f, 1.0f, 0.0f}); }
    Vec3 RotateByChassis(const Vec3& v) const;

    // --- the step (the physics step's vehicle pass)
    bool CheckSleep(float step);
    void BeginStep();
    void UpdateFrames();
    void TraceWheels();
    void CreateContactJoints(PhysicsWorld* world, float step);
    void PostContacts(float step);
    void ApplyDrive(float step);
    void PushAwayFromWalls(float step);
    void PostStep(float step);
    void SyncTransforms(float dt);
    void UpdateWheelAxes();
    // Contacts of the vehicle's shape, stored as seen from it: the shape
    // first and the normal pointing towards it (a contact that names the
    // shape second is turned round).
    int32_t AddContacts(CollisionShape* shape, const VehicleContactTag& tag, int32_t count,
                        const CollisionContact* contacts);
    static CollisionContact FromVehicleSide(const CollisionContact& contact, const CollisionShape* shape);
    // The contacts of an actor's node with the chassis, the actor's shape
    // first (its normals point from the vehicle towards the actor).
    bool PushActorAside(Node* node, const CollisionContact* contacts, int32_t count, float step);
    // A ragdoll bone under the vehicle; nothing to do.
    void OnRagdollContact(void* /*ragdoll*/, PhysicsBody** /*bodies*/, int32_t /*count*/, float /*step*/) {}

    // --- the body record: one body's flags, place, rotation, motion and an
    // axis stored beside them.
    static void SerializeBody(RecordArchive& archive, PhysicsBody& body, Vec3& finiteAxis);

    // --- debug view: nothing for an asleep vehicle.
    void DrawDebug(RenderServer& render, DebugOverlay& overlay);

    // The world query of the world that holds the vehicle's node, or null.
    WorldQuery* GetWorldQuery() const;

    // --- state (read directly by the controllers, the driver and the vehicle)
    PhysicsBody m_ChassisBody;
    PhysicsMass m_ChassisMass = {};
    VehicleWheel m_aWheels[VEHICLE_MAX_WHEELS];
    PhysicsJoint m_aJoints[VEHICLE_MAX_WHEELS];
    Hinge2State m_aLoadedJoints[VEHICLE_MAX_WHEELS] = {};
    int32_t m_nLoadedJoints = 0;
    VehicleBox m_aBoxes[VEHICLE_MAX_SHAPES];
    int32_t m_nWheels = 0;
    int32_t m_nJoints = 0;
    int32_t m_nShapes = 0;
    int32_t m_nLevelContacts = 0;
    float m_fMotorInput = 0.0f;
    float m_fMotorForceFactor = 50.0f;
    float m_fSteerInput = 0.0f;
    float m_fSteerLimit = 0.7853982f;
    float m_fSteerForceFactor = 50.0f;
    VehicleController* m_pDriveListener = nullptr;
    PostStepController* m_pPostStepListener = nullptr;
    VehicleContactModel* m_pContactModel;
    VehicleDriverBase* m_pDriver;
    VehicleCallbacks* m_pCallbacks = nullptr;
    VehicleDriverBase m_DefaultDriver;
    VehicleContactModel m_ContactModel;
    uint32_t m_dwActorContactMask = 0;
    Matrix m_ChassisMatrix = MATRIX_IDENTITY;
    Quaternion m_qChassisRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Quaternion m_qInverseChassisRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 m_vChassisPosition = {0.0f, 0.0f, 0.0f};
    Matrix m_ChassisInverse = MATRIX_IDENTITY;
    Vec3 m_vForward = {0.0f, 0.0f, 0.0f};
    Vec3 m_vSide = {0.0f, 0.0f, 0.0f};
    Matrix m_NodeMatrix = MATRIX_IDENTITY;
    Vec3 m_vNodePosition = {0.0f, 0.0f, 0.0f};
    Quaternion m_qNodeRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    CollisionContact m_aContacts[VEHICLE_MAX_CONTACTS] = {};
    VehicleContactTag m_aContactTags[VEHICLE_MAX_CONTACTS];
    int32_t m_nContacts = 0;
    CollisionShape* m_apShapes[VEHICLE_MAX_SHAPES] = {};
    int32_t m_nShapeList = 0;
    VehicleContactJoint m_aContactJoints[VEHICLE_MAX_CONTACTS] = {};
    int32_t m_nContactJoints = 0;
    float m_fRideHeight = 0.0f;
    uint32_t m_dwCandidateMask = 0;
    float m_afLocalBox[6] = {};
    float m_afWorldBox[6] = {};
    float m_fMeanWheelRadius = 0.0f;
    float m_fWheelTraceAngle = 0.3926991f;
    float m_fStopErp = 0.1f;
    float m_fSurfaceErp = 0.25f;
    float m_fCalmTimer = 0.0f;
    uint32_t m_dwStateFlags = 0;
    float m_fSlipCoeff = 1.0f;
    Vec3 m_vChassisAcceleration = {0.0f, 0.0f, 0.0f};
    Vec3 m_vPreviousChassisVelocity = {0.0f, 0.0f, 0.0f};
    float m_fSurfaceMu = 1.0f;
    float m_fNoiseCoeff = 1.0f;
    float m_fSnowdriftCoeff = 0.85f;

private:
    void PlaceBodies();
    void ConfigureWheelJoint(PhysicsJoint& joint, VehicleWheel& wheel, const Hinge2State* loaded);
    void DisableBodies();
    // The node's local matrix, position and rotation (identity without a node).
    Matrix NodeMatrix() const;
    bool TraceWheelRay(CollisionContact& out, WorldQuery* query, CollisionShape* shape, float length,
                       const Vec3& direction, const Vec3& start, VehicleContactTag* tag, bool isVirtual);
    void ApplyRollOffset(Vec3& direction, const VehicleWheel& wheel, float& length) const;
    void TraceWheel(VehicleWheel& wheel, WorldQuery* query);
    void SetContactSurface(ContactJoint& joint, const CollisionContact& contact, const VehicleContactTag& tag,
                           float step);
    bool SurfaceOf(SurfaceMaterial* surface, VehicleSurfaceInfo& out) const;
    void ApplyStabilizers();
};

// A hinge-2 joint's state between its chassis (body 1) and wheel (body 2);
// reference1 is the wheel's straight-ahead axle in chassis space. The
// library keeps the joint's reference frame to itself: Apply rebuilds it
// from the anchors, the axes and the steering angle between the reference
// vectors, so that the joint measures the angle it had. Both bodies must be
// in the joint's world and attached.
void CaptureHinge2State(const PhysicsJoint& joint, const PhysicsBody& body1, const PhysicsBody& body2,
                        const Vec3& reference1, Hinge2State& out);
void ApplyHinge2State(PhysicsJoint& joint, PhysicsBody& body1, PhysicsBody& body2, const Hinge2State& state);

// The vehicle physics of a node (attachment 0 of kind 4), or null.
inline VehiclePhysics* VehiclePhysicsOf(const Node* node)
{
    NodeAttachment* attachment = node->m_apAttachments[0];
    return attachment && attachment->m_iKind == ATTACHMENT_VEHICLE_PHYSICS ? static_cast<VehiclePhysics*>(attachment)
                                                                            : nullptr;
}

// The chassis body of a vehicle attachment (the moving ground of the body
// contacts).
PhysicsBody* VehicleChassisOf(NodeAttachment* attachment);

// The rows a, normalise(c x a) and -c, with c = normalise(a x b).
Matrix CompleteFrame(const Vec3& a, const Vec3& b);
// Sets the X (Y, Z) row of the 3 x 3 frame to the direction and rebuilds the
// other two rows from the current next row as the hint.
void FrameFromXAxis(Matrix& frame, const Vec3& direction);
void FrameFromYAxis(Matrix& frame, const Vec3& direction);
void FrameFromZAxis(Matrix& frame, const Vec3& direction);

// The energy of a body: 0x4 potential (mass x g x height + 100; none with
// gravity off), 0x1 linear and 0x2 angular kinetic. g is the world's
// gravity, or 98.1 without a world.
float BodyEnergy(const PhysicsBody& body, int32_t parts, const PhysicsWorld* world);

// Text lines of one body (energies, velocities, pose).
void DrawBodyInfo(const PhysicsBody& body, DebugOverlay& overlay);

// Console variables of the debug view.
class ConVar;
extern ConVar ph_draw_vehicle_shape;
extern ConVar ph_show_velocity;
extern ConVar ph_draw_road_noise;

}  // namespace Vask
