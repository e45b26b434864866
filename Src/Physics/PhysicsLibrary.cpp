/*
 * Runs the game's physics worlds on ODE and turns the game's contact records into ODE contact
 * joints. A contact is taken from the world's pool, filled in by the caller and attached, which
 * creates a joint in the world's contact group. That joint acts in every following step until
 * ResetContactJoints empties the group and hands the pool slots out again. Stepping does not do
 * this by itself.
 */
#include "Physics/PhysicsLibrary.h"

#include "Base/Log.h"
#include "Physics/PhysicsBody.h"

#include <cfloat>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ode/ode.h>

namespace Vask {

namespace {

void FormatLibraryText(char* buffer, size_t size, int errnum, const char* msg, va_list ap)
{
    // snprintf returns the length it wanted to write, so a prefix that failed or was cut off
    // restarts at 0. This keeps size - n from wrapping around.
    int n = std::snprintf(buffer, size, "ODE %d: ", errnum);
    if (n < 0 || static_cast<size_t>(n) >= size)
        n = 0;
    std::vsnprintf(buffer + n, size - n, msg, ap);
}

void OnLibraryMessage(int errnum, const char* msg, va_list ap)
{
    char text[512];
    FormatLibraryText(text, sizeof(text), errnum, msg, ap);
    LogMessage("WARNING: %s", text);
}

// Serves as both the error and the debug handler. ODE does not expect either to return.
[[noreturn]] void OnLibraryError(int errnum, const char* msg, va_list ap)
{
    char text[512];
    FormatLibraryText(text, sizeof(text), errnum, msg, ap);
    FatalError("%s", text);
}

// The game's mode bits and the library's, by name.
struct ModeName {
    uint32_t game;
    uint32_t library;
};

constexpr ModeName MODE_NAMES[] = {
    {CONTACT_MU2, dContactMu2},
    {CONTACT_FDIR1, dContactFDir1},
    {CONTACT_BOUNCE, dContactBounce},
    {CONTACT_SOFT_ERP, dContactSoftERP},
    {CONTACT_SOFT_CFM, dContactSoftCFM},
    {CONTACT_MOTION1, dContactMotion1},
    {CONTACT_MOTION2, dContactMotion2},
    {CONTACT_SLIP1, dContactSlip1},
    {CONTACT_SLIP2, dContactSlip2},
    {CONTACT_APPROX1_1, dContactApprox1_1},
    {CONTACT_APPROX1_2, dContactApprox1_2},
};

}  // namespace

void InitPhysicsLibrary()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    // The handlers go in before dInitODE2 so that messages raised during initialisation already
    // reach the log.
    s_bDone = true;
    dSetMessageHandler(OnLibraryMessage);
    dSetErrorHandler(OnLibraryError);
    dSetDebugHandler(OnLibraryError);
    dInitODE2(0);
    dAllocateODEDataForThread(dAllocateMaskAll);
}

uint32_t ToLibraryContactMode(uint32_t mode)
{
    uint32_t library = 0;
    // Translates bit by bit, so the game's values need not equal ODE's. Bits missing from the
    // table are dropped.
    for (const ModeName& name : MODE_NAMES)
        if (mode & name.game)
            library |= name.library;
    // Both first-order approximations together are the library's full
    // approximation word.
    if ((mode & CONTACT_APPROX1) == CONTACT_APPROX1)
        library |= dContactApprox1;
    return library;
}

// Filters the bodies by world before the null test, so two bodies of other worlds create no joint.
// One remaining body is joined to the static environment.
void ContactJoint::Attach(PhysicsBody* a, PhysicsBody* b)
{
    if (a && a->GetWorld() != m_pWorld)
        a = nullptr;
    if (b && b->GetWorld() != m_pWorld)
        b = nullptr;
    if ((!a && !b) || a == b)
        return;
    dContact contact;
    // Fields of dContact not assigned below stay zero. ODE copies the struct into the joint, so a
    // local is enough.
    std::memset(&contact, 0, sizeof(contact));
    contact.surface.mode = static_cast<int>(ToLibraryContactMode(mode));
    contact.surface.mu = mu;
    contact.surface.mu2 = mu2;
    contact.surface.bounce = bounce;
    contact.surface.bounce_vel = bounceVel;
    contact.surface.soft_erp = softErp;
    contact.surface.soft_cfm = softCfm;
    contact.surface.motion1 = motion1;
    contact.surface.motion2 = motion2;
    contact.surface.slip1 = slip1;
    contact.surface.slip2 = slip2;
    contact.geom.pos[0] = position.x;
    contact.geom.pos[1] = position.y;
    contact.geom.pos[2] = position.z;
    contact.geom.normal[0] = normal.x;
    contact.geom.normal[1] = normal.y;
    contact.geom.normal[2] = normal.z;
    contact.geom.depth = depth;
    contact.fdir1[0] = fdir1.x;
    contact.fdir1[1] = fdir1.y;
    contact.fdir1[2] = fdir1.z;
    dJointID joint = dJointCreateContact(m_pWorld->m_pWorld, m_pWorld->m_pContactGroup, &contact);
    dJointAttach(joint, a ? a->GetLibraryBody() : nullptr, b ? b->GetLibraryBody() : nullptr);
}

PhysicsWorld::PhysicsWorld()
{
    InitPhysicsLibrary();
    m_pWorld = dWorldCreate();
    m_pContactGroup = dJointGroupCreate(0);
    dWorldSetGravity(m_pWorld, 0.0, 0.0, 0.0);
    dWorldSetERP(m_pWorld, 0.2);
    dWorldSetCFM(m_pWorld, 1e-5);
    dWorldSetQuickStepNumIterations(m_pWorld, 25);
    dWorldSetContactMaxCorrectingVel(m_pWorld, FLT_MAX);
    dWorldSetContactSurfaceLayer(m_pWorld, 0.0);
    // The game runs its own rest test.
    dWorldSetAutoDisableFlag(m_pWorld, 0);
    GrowContactPool();
}

// Appends one block. Growing the vector moves only the block pointers, so contacts already handed
// out keep their addresses.
void PhysicsWorld::GrowContactPool()
{
    m_aContactBlocks.push_back(std::make_unique<ContactJoint[]>(CONTACT_POOL_SIZE));
    ContactJoint* block = m_aContactBlocks.back().get();
    for (int32_t i = 0; i < CONTACT_POOL_SIZE; ++i)
        block[i].m_pWorld = this;
}

int32_t PhysicsWorld::GetContactPoolCapacity() const
{
    return static_cast<int32_t>(m_aContactBlocks.size()) * CONTACT_POOL_SIZE;
}

// The order matters: contacts go first, then bodies save their state and joints let go while the
// ODE world still exists. Each loop ends only because Unregister and Remove take the head off its
// list.
PhysicsWorld::~PhysicsWorld()
{
    ResetContactJoints();
    while (m_pFirstBody)
        m_pFirstBody->Unregister();
    while (m_pFirstJoint)
        m_pFirstJoint->Remove();
    dJointGroupDestroy(m_pContactGroup);
    dWorldDestroy(m_pWorld);
}

ContactJoint* PhysicsWorld::AllocContactJoint()
{
    if (m_nContacts >= GetContactPoolCapacity())
        GrowContactPool();
    // Slots are numbered across the blocks: contact number CONTACT_POOL_SIZE is slot 0 of block 1.
    // The count rises by one per call, so one new block is always enough.
    ContactJoint* contact = &m_aContactBlocks[m_nContacts / CONTACT_POOL_SIZE][m_nContacts % CONTACT_POOL_SIZE];
    ++m_nContacts;
    // Clears what the slot's last user left but stops short of m_pWorld, which is set only when
    // the block is made. Members to be reset must therefore be declared before m_pWorld.
    std::memset(static_cast<void*>(contact), 0, offsetof(ContactJoint, m_pWorld));
    return contact;
}

// Destroys the ODE joints but keeps the blocks for reuse. Contact pointers handed out earlier must
// not be used afterwards, as the next allocations return the same slots.
void PhysicsWorld::ResetContactJoints()
{
    dJointGroupEmpty(m_pContactGroup);
    m_nContacts = 0;
}

void PhysicsWorld::Step(float dt)
{
    dWorldStep(m_pWorld, dt);
}

void PhysicsWorld::QuickStep(float dt, int32_t iterations)
{
    // A count of 0 or -3 becomes 1. The value stays set in the world after the step.
    dWorldSetQuickStepNumIterations(m_pWorld, iterations > 0 ? iterations : 1);
    dWorldQuickStep(m_pWorld, dt);
}

void PhysicsWorld::StepFast1(float dt, int32_t /*iterations*/)
{
    // Its one user is the ragdoll world, whose islands are single ragdolls
    // (ten bodies, nine joints and their contacts): the exact solver is
    // cheap there, and the quick-step solver at the game's iteration count
    // lets their joints drift apart and their limbs jitter without rest.
    dWorldStep(m_pWorld, dt);
}

void PhysicsWorld::SetGravity(const Vec3& g)
{
    dWorldSetGravity(m_pWorld, g.x, g.y, g.z);
}

Vec3 PhysicsWorld::GetGravity() const
{
    // dReal may be float or double depending on the ODE build, hence the casts here and in the
    // other getters.
    dVector3 g;
    dWorldGetGravity(m_pWorld, g);
    return Vec3{static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
}

void PhysicsWorld::SetERP(float erp)
{
    dWorldSetERP(m_pWorld, erp);
}

float PhysicsWorld::GetERP() const
{
    return static_cast<float>(dWorldGetERP(m_pWorld));
}

void PhysicsWorld::SetCFM(float cfm)
{
    dWorldSetCFM(m_pWorld, cfm);
}

float PhysicsWorld::GetCFM() const
{
    return static_cast<float>(dWorldGetCFM(m_pWorld));
}

void PhysicsWorld::SetContactSurfaceLayer(float depth)
{
    dWorldSetContactSurfaceLayer(m_pWorld, depth);
}

float PhysicsWorld::GetContactSurfaceLayer() const
{
    return static_cast<float>(dWorldGetContactSurfaceLayer(m_pWorld));
}

void PhysicsWorld::SetContactMaxCorrectingVel(float velocity)
{
    dWorldSetContactMaxCorrectingVel(m_pWorld, velocity);
}

float PhysicsWorld::GetContactMaxCorrectingVel() const
{
    return static_cast<float>(dWorldGetContactMaxCorrectingVel(m_pWorld));
}

// Gives 25 until the first QuickStep, then the count that call used after raising it to at least
// 1. The other step methods leave it alone.
int32_t PhysicsWorld::GetQuickStepIterations() const
{
    return dWorldGetQuickStepNumIterations(m_pWorld);
}

}  // namespace Vask
