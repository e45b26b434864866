#pragma once
// A rigid body that lives in its owner (an item's physics object, a ragdoll,
// a vehicle), with the game's own rest test.
//
// The owner's record holds the body's whole state: flags, mass, pose,
// velocities and force accumulators. While the body is registered in a
// PhysicsWorld the library's body carries that state and every accessor
// reads and writes it there; Unregister copies it back. So an owner never
// loses its body's state, whether it leaves the world or the world is
// destroyed under it.
//
// The pose is that of the body's own origin. A mass whose centre lies away
// from the origin is moved to its centre for the library (which accepts no
// other), and the offset is kept in body axes: the library's body sits at
// the centre of mass, and position and linear velocity are converted on the
// way in and out.
#include "Core/Math.h"
#include "Physics/PhysicsMass.h"

#include <cstdint>

struct dxBody;
struct dxJoint;

namespace Vask {

class PhysicsWorld;

// Body flags used by the game.
constexpr uint32_t BODY_DISABLED = 0x4;
constexpr uint32_t BODY_GRAVITY_OFF = 0x8;
// The next registration keeps flags, velocities and accumulators once (set
// when a body's state is read back from a save).
constexpr uint32_t BODY_KEEP_ONCE = 0x1000000;

constexpr int32_t BODY_REST_SAMPLES = 20;

// The last samples of one velocity for the rest test.
struct BodyRestRing {
    int32_t count = 0;
    int32_t next = 0;
    Vec3 samples[BODY_REST_SAMPLES] = {};
    Vec3 sum = {0.0f, 0.0f, 0.0f};
    Vec3 sumReset = {0.0f, 0.0f, 0.0f};

    void Clear()
    {
        count = 0;
        next = 0;
        sum = sumReset;
    }
    void Add(const Vec3& v);
};

class PhysicsBody {
public:
    PhysicsBody();
    // Leaves its world first.
    ~PhysicsBody();
    // A copy takes the state (read from the library while the source is
    // registered) and is itself in no world.
    PhysicsBody(const PhysicsBody& other);
    // Takes the other's state; a registered body stays registered and its
    // library body gets the new state.
    PhysicsBody& operator=(const PhysicsBody& other);

    // Thresholds 0.02, steps 15, timer 0, both rings empty; flags,
    // velocities and accumulators 0 unless BODY_KEEP_ONCE was set, which
    // alone is cleared then. A body already in a world leaves it first.
    void Register(PhysicsWorld* world);
    // Detaches every joint from the body and leaves the world; the state
    // stays in the record.
    void Unregister();
    bool IsRegistered() const { return m_pWorld != nullptr; }
    PhysicsWorld* GetWorld() const { return m_pWorld; }
    // The library's body while registered, else null.
    dxBody* GetLibraryBody() const { return m_pBody; }
    // The body that owns a library body (null for none).
    static PhysicsBody* FromLibraryBody(dxBody* body);

    // The rest test: true means at rest.
    bool AutoDisableTest(float dt);
    // The rest test; at rest the body is disabled.
    bool AutoDisable(float dt);

    // A mass the library cannot take (IsMassUsable) logs a warning and
    // becomes a unit mass. An off-centre mass keeps its centre in body axes.
    void SetMass(const PhysicsMass& mass);
    // The mass as set (centre included).
    const PhysicsMass& GetMass() const { return m_Mass; }
    // The centre of mass in body axes.
    Vec3 GetMassOffset() const { return m_vMassOffset; }

    uint32_t GetFlags() const;
    void SetFlags(uint32_t flags);
    bool IsDisabled() const { return (GetFlags() & BODY_DISABLED) != 0; }
    void SetDisabled(bool disabled);
    bool IsGravityOff() const { return (GetFlags() & BODY_GRAVITY_OFF) != 0; }
    void SetGravityOff(bool off);

    // Pose of the body origin; the rotation is a unit quaternion.
    Vec3 GetPosition() const;
    void SetPosition(const Vec3& p);
    Quaternion GetRotation() const;
    void SetRotation(const Quaternion& q);
    // The library's 3 x 4 row-major rotation (column vectors).
    void GetRotationMatrix(float R[12]) const;

    // Velocity of the body origin.
    Vec3 GetLinearVel() const;
    void SetLinearVel(const Vec3& v);
    // Keeps the velocity of the centre of mass.
    Vec3 GetAngularVel() const;
    void SetAngularVel(const Vec3& w);
    Vec3 GetForce() const;
    void SetForce(const Vec3& f);
    void AddForce(const Vec3& f);
    Vec3 GetTorque() const;
    void SetTorque(const Vec3& t);
    void AddTorque(const Vec3& t);
    void AddForceAtPos(const Vec3& f, const Vec3& at);
    // Velocity of a world point moving with the body.
    Vec3 GetPointVel(const Vec3& at) const;
    // The library's finite rotation (mode 1 about an axis, for spinning
    // wheels); only while registered, the record keeps neither.
    void SetFiniteRotationMode(int32_t mode);
    void SetFiniteRotationAxis(const Vec3& axis);
    // The joints (contacts included) attached to the body in its world.
    int32_t GetJointCount() const;

    // Rows 0..2 are the body's axes in world space, row 3 the position.
    Matrix GetMatrix() const;
    void SetFromMatrix(const Matrix& m);

    // Rest-test state (owners set the first three after registering).
    int32_t m_iAutoDisableSteps = 15;
    float m_fLinearThreshold = 0.02f;
    float m_fAngularThreshold = 0.02f;
    float m_fAutoDisableTime = 0.0f;
    BodyRestRing m_LinearRing;
    BodyRestRing m_AngularRing;

    // Links in the world's body list.
    PhysicsBody* m_pNextInWorld = nullptr;
    PhysicsBody* m_pPrevInWorld = nullptr;

private:
    void CopyStateFrom(const PhysicsBody& other);
    void LoadIntoLibrary();
    void SaveFromLibrary();
    // World offset of the centre of mass from the origin for rotation R.
    Vec3 WorldMassOffset() const;

    PhysicsWorld* m_pWorld = nullptr;
    dxBody* m_pBody = nullptr;
    uint32_t m_dwFlags = 0;
    PhysicsMass m_Mass;
    Vec3 m_vMassOffset = {0.0f, 0.0f, 0.0f};
    Vec3 m_vPosition = {0.0f, 0.0f, 0.0f};
    Quaternion m_qRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 m_vLinearVel = {0.0f, 0.0f, 0.0f};
    Vec3 m_vAngularVel = {0.0f, 0.0f, 0.0f};
    Vec3 m_vForce = {0.0f, 0.0f, 0.0f};
    Vec3 m_vTorque = {0.0f, 0.0f, 0.0f};
};

// Whether two bodies are joined by a joint (contacts included).
bool AreBodiesConnected(const PhysicsBody* a, const PhysicsBody* b);

// A hinge, universal or hinge-2 joint held in its owner's storage. Create puts the
// library's joint into a world; Remove takes it out (detached from both
// bodies) without touching the owner's record. Anchors, axes and limits are
// set after Create and Attach, through the library's own setters here.
class PhysicsJoint {
public:
    enum Type : int32_t {
        NONE = 0,
        HINGE = 1,
        UNIVERSAL = 2,
        HINGE2 = 3,
    };

    PhysicsJoint() = default;
    ~PhysicsJoint() { Remove(); }
    PhysicsJoint(const PhysicsJoint&) = delete;
    PhysicsJoint& operator=(const PhysicsJoint&) = delete;

    // Removes the joint from any world first.
    void Create(PhysicsWorld* world, Type type);
    void Remove();
    bool IsCreated() const { return m_pJoint != nullptr; }
    Type GetType() const { return m_eType; }
    PhysicsWorld* GetWorld() const { return m_pWorld; }
    // Bodies of another world count as none.
    void Attach(PhysicsBody* a, PhysicsBody* b);

    // The library's parameter numbers (dParamLoStop and the others).
    void SetHingeAnchor(const Vec3& p);
    void SetHingeAxis(const Vec3& axis);
    void SetHingeParam(int32_t parameter, float value);
    // The anchor as each body sees it (they agree while the joint holds).
    Vec3 GetHingeAnchor() const;
    Vec3 GetHingeAnchor2() const;
    Vec3 GetHingeAxis() const;
    float GetHingeAngle() const;
    void SetUniversalAnchor(const Vec3& p);
    void SetUniversalAxis1(const Vec3& axis);
    void SetUniversalAxis2(const Vec3& axis);
    void SetUniversalParam(int32_t parameter, float value);
    Vec3 GetUniversalAnchor() const;
    Vec3 GetUniversalAnchor2() const;
    Vec3 GetUniversalAxis1() const;
    Vec3 GetUniversalAxis2() const;
    float GetUniversalAngle1() const;
    float GetUniversalAngle2() const;
    // Hinge-2: axis 1 steers (and carries the suspension), axis 2 spins.
    // The axes are set together; each must have a length and they must not
    // be parallel (the library stops the program otherwise), so a call with
    // such axes does nothing.
    void SetHinge2Anchor(const Vec3& p);
    void SetHinge2Axes(const Vec3& axis1, const Vec3& axis2);
    void SetHinge2Param(int32_t parameter, float value);
    float GetHinge2Param(int32_t parameter) const;
    Vec3 GetHinge2Anchor() const;
    Vec3 GetHinge2Anchor2() const;
    Vec3 GetHinge2Axis1() const;
    Vec3 GetHinge2Axis2() const;
    float GetHinge2Angle1() const;
    float GetHinge2Angle1Rate() const;
    float GetHinge2Angle2Rate() const;

    PhysicsJoint* m_pNextInWorld = nullptr;
    PhysicsJoint* m_pPrevInWorld = nullptr;

private:
    PhysicsWorld* m_pWorld = nullptr;
    dxJoint* m_pJoint = nullptr;
    Type m_eType = NONE;
};

}  // namespace Vask
