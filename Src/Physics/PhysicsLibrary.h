#pragma once
// The game's layer over the ODE rigid-body library.
//
// The game asks more of its physics library than the library's published
// interface gives: worlds with a fixed pool of contact joints that live one
// sub-step, the old fast iterative stepper, bodies and joints that belong to
// their owners rather than to a world, and contact-mode bits numbered as its
// data stores them. This layer keeps those calls meaning what the game code
// expects, over the stock library:
//
// - A world (PhysicsWorld) is made with the game's defaults set explicitly
//   and holds 512 contact records to start with; a sub-step that needs more
//   gets another block of 512, kept for the sub-steps after, so no contact a
//   pass makes is ever lost. A contact pass takes a record, fills its
//   surface and geometry, and Attach creates the library's contact joint in
//   the world's joint group; ResetContactJoints empties the group. After the
//   first sub-steps the pool and the library reuse their memory, so a
//   sub-step allocates nothing.
// - StepFast1 has no counterpart in the library: it runs the exact stepper
//   (its one user, the ragdoll world, holds small islands that the
//   quick-step solver at the game's iteration count cannot keep together).
// - Contact modes are the game's bits (ContactMode), mapped to the library's
//   by name, never by number (the library numbers slip and approximation
//   bits differently).
// - Bodies (PhysicsBody) keep their state in their owner; the library's body
//   exists only while the owner is registered in a world, and a world that is
//   destroyed hands every body back to its owner first.
//
// The library's messages go to the log; its internal errors end the program
// through FatalError.
#include "Core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

struct dxWorld;
struct dxJointGroup;
struct dMass;

namespace Vask {

class PhysicsBody;
class PhysicsJoint;
class PhysicsWorld;
struct PhysicsMass;

// Initialises the library once per program (every world does it first).
void InitPhysicsLibrary();

void ToLibraryMass(const PhysicsMass& in, dMass& out);
void FromLibraryMass(const dMass& in, PhysicsMass& out);

// Contact-mode bits as the game's records and code name them.
enum ContactMode : uint32_t {
    CONTACT_MU2 = 0x1,
    CONTACT_FDIR1 = 0x2,
    CONTACT_BOUNCE = 0x4,
    CONTACT_SOFT_ERP = 0x8,
    CONTACT_SOFT_CFM = 0x10,
    CONTACT_MOTION1 = 0x20,
    CONTACT_MOTION2 = 0x40,
    CONTACT_SLIP1 = 0x80,
    CONTACT_SLIP2 = 0x100,
    CONTACT_APPROX1_1 = 0x1000,
    CONTACT_APPROX1_2 = 0x2000,
    CONTACT_APPROX1 = 0x3000,
};

// The library's mode word for a game mode word; bits without a name are
// dropped.
uint32_t ToLibraryContactMode(uint32_t mode);

// One contact of a world's pool. The caller fills the surface and the
// geometry, then Attach makes the library's joint between the two bodies.
struct ContactJoint {
    uint32_t mode;
    float mu;
    float mu2;
    float bounce;
    float bounceVel;
    float softErp;
    float softCfm;
    float motion1;
    float motion2;
    float slip1;
    float slip2;
    Vec3 position;
    Vec3 normal;
    float depth;
    Vec3 fdir1;

    // A body that is not in this contact's world counts as none; nothing is
    // made when neither is left, or when both are the same body.
    void Attach(PhysicsBody* a, PhysicsBody* b);

    PhysicsWorld* m_pWorld = nullptr;
};

class PhysicsWorld {
public:
    // The records a world starts with, and the size of each block the pool
    // grows by.
    static constexpr int32_t CONTACT_POOL_SIZE = 512;

    // Gravity 0, ERP 0.2, CFM 1e-5, 25 quick-step iterations, contact
    // correcting velocity unbounded (the largest float), surface layer 0.
    PhysicsWorld();
    // Unregisters every body and removes every joint still in the world,
    // then destroys the library's world.
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // The next record of the pool, cleared; the pool grows by a block when
    // every record it has was handed out since the last reset. A record
    // never moves.
    ContactJoint* AllocContactJoint();
    // Ends every contact joint made since the last reset.
    void ResetContactJoints();
    int32_t GetContactJointCount() const { return m_nContacts; }
    // The records the pool holds (handed out or not).
    int32_t GetContactPoolCapacity() const;
    // A record handed out since the last reset (index below the count).
    const ContactJoint& GetContactJoint(int32_t index) const
    {
        return m_aContactBlocks[index / CONTACT_POOL_SIZE][index % CONTACT_POOL_SIZE];
    }

    // The exact stepper.
    void Step(float dt);
    // The quick-step solver with this iteration count (kept by the world).
    void QuickStep(float dt, int32_t iterations);
    // The library has no fast-1 stepper: the exact one stands in (the
    // iteration count is not used).
    void StepFast1(float dt, int32_t iterations);

    void SetGravity(const Vec3& g);
    Vec3 GetGravity() const;
    void SetERP(float erp);
    float GetERP() const;
    void SetCFM(float cfm);
    float GetCFM() const;
    void SetContactSurfaceLayer(float depth);
    float GetContactSurfaceLayer() const;
    void SetContactMaxCorrectingVel(float velocity);
    float GetContactMaxCorrectingVel() const;
    int32_t GetQuickStepIterations() const;

    int32_t GetBodyCount() const { return m_nBodies; }
    PhysicsBody* GetFirstBody() const { return m_pFirstBody; }
    int32_t GetJointCount() const { return m_nJoints; }
    dxWorld* GetLibraryWorld() const { return m_pWorld; }

private:
    friend class PhysicsBody;
    friend class PhysicsJoint;
    friend struct ContactJoint;

    void GrowContactPool();

    dxWorld* m_pWorld = nullptr;
    dxJointGroup* m_pContactGroup = nullptr;
    int32_t m_nContacts = 0;
    PhysicsBody* m_pFirstBody = nullptr;
    int32_t m_nBodies = 0;
    PhysicsJoint* m_pFirstJoint = nullptr;
    int32_t m_nJoints = 0;
    std::vector<std::unique_ptr<ContactJoint[]>> m_aContactBlocks;
};

}  // namespace Vask
