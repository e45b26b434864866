/*
 * Wraps the bodies and joints of the ODE library for the engine. A body has two homes for its
 * state: its own members while it is in no world, and the library body between Register and
 * Unregister, with LoadIntoLibrary and SaveFromLibrary carrying the state across. The library
 * places a body by its centre of mass, while callers here work with the body's origin, so
 * positions and linear velocities are converted by the rotated mass offset on the way in and out.
 * Bodies and joints also link themselves into lists of their world. Joints forward to the library
 * only when they exist and have the right type.
 */
#include "Physics/PhysicsBody.h"

#include "Base/Log.h"
#include "Physics/PhysicsLibrary.h"

#include <algorithm>
#include <ode/ode.h>

namespace Vask {

namespace {

// The physics library's checks end the program on a place, turn or motion
// that is not a number. What reaches a body from play in that state is
// refused here, logged once, and the body keeps what it had.
bool g_bBodyRefusedLogged = false;

// Passes the test result through, so a setter can log and leave early in one condition.
bool BodyTakes(bool usable)
{
    if (!usable)
        LogOnce(g_bBodyRefusedLogged, "WARNING: A physics body refused a place, turn or motion that is not finite");
    return usable;
}

bool BodyTakes(const Vec3& v) { return BodyTakes(IsFinite(v)); }

}  // namespace


namespace {

// Library vectors have four elements, of which the last is padding; the values are narrowed to
// float.
Vec3 ToVec3(const dReal* v)
{
    return Vec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// An exact test, used to skip the rotation and cross product for bodies whose centre of mass is
// their origin.
bool IsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// R (3 x 4, column vectors) of a unit quaternion.
void RotationOf(const Quaternion& q, float R[12])
{
    Matrix m;
    q.ToMatrix(m);
    // The matrix holds the rotated axes in its rows; R holds them in columns.
    for (int i = 0; i < 3; ++i) {
        // Swaps rows and columns, for instance R[1] comes from m[4]; the fourth element of each
        // row is padding.
        for (int j = 0; j < 3; ++j)
            R[i * 4 + j] = m.m[j * 4 + i];
        R[i * 4 + 3] = 0.0f;
    }
}

Vec3 Rotate(const float R[12], const Vec3& v)
{
    return Vec3{R[0] * v.x + R[1] * v.y + R[2] * v.z, R[4] * v.x + R[5] * v.y + R[6] * v.z,
                R[8] * v.x + R[9] * v.y + R[10] * v.z};
}

}  // namespace

// Keeps the sum in step with the stored samples, so that a mean needs no loop. Until the ring is
// full the samples are appended; after that next marks the oldest one, whose value leaves the sum
// before it is overwritten.
void BodyRestRing::Add(const Vec3& v)
{
    if (count < BODY_REST_SAMPLES) {
        samples[count++] = v;
    } else {
        sum -= samples[next];
        samples[next] = v;
        if (++next == BODY_REST_SAMPLES)
            next = 0;
    }
    sum += v;
}

// The unit mass makes the body fit for Register before anyone calls SetMass.
PhysicsBody::PhysicsBody()
{
    MassSetUnit(m_Mass);
}

// Takes the body out of its world's list, which would otherwise keep a pointer to a dead object.
// The world must therefore still exist when a registered body is destroyed.
PhysicsBody::~PhysicsBody()
{
    Unregister();
}

// The copy takes the state but joins no world, even if the other body is in one.
PhysicsBody::PhysicsBody(const PhysicsBody& other)
{
    MassSetUnit(m_Mass);
    CopyStateFrom(other);
}

// The target stays in its own world, or in none; only its state is replaced.
PhysicsBody& PhysicsBody::operator=(const PhysicsBody& other)
{
    if (this != &other)
        CopyStateFrom(other);
    return *this;
}

// Reads the other body through its getters, which give the live library values if it is registered
// and its members if not. The world, the library body and the list links are not copied. A
// registered target then has to pass the new members on to its library body, since its getters do
// not look at the members.
void PhysicsBody::CopyStateFrom(const PhysicsBody& other)
{
    m_iAutoDisableSteps = other.m_iAutoDisableSteps;
    m_fLinearThreshold = other.m_fLinearThreshold;
    m_fAngularThreshold = other.m_fAngularThreshold;
    m_fAutoDisableTime = other.m_fAutoDisableTime;
    m_LinearRing = other.m_LinearRing;
    m_AngularRing = other.m_AngularRing;
    m_dwFlags = other.GetFlags();
    m_Mass = other.m_Mass;
    m_vMassOffset = other.m_vMassOffset;
    m_vPosition = other.GetPosition();
    m_qRotation = other.GetRotation();
    m_vLinearVel = other.GetLinearVel();
    m_vAngularVel = other.GetAngularVel();
    m_vForce = other.GetForce();
    m_vTorque = other.GetTorque();
    if (m_pBody)
        LoadIntoLibrary();
}

// Works through the pointer that Register stores in the library body, so a registered PhysicsBody
// must stay at its address.
PhysicsBody* PhysicsBody::FromLibraryBody(dxBody* body)
{
    return body ? static_cast<PhysicsBody*>(dBodyGetData(body)) : nullptr;
}

// Leaves the old world first, which saves the pose so that it carries over into the new one. Rest
// detection starts afresh with default thresholds. Flags, velocities, force and torque are reset
// as well, unless BODY_KEEP_ONCE is set; that bit is used up here, so it protects one registration
// only. Passing null just takes the body out of its world.
void PhysicsBody::Register(PhysicsWorld* world)
{
    Unregister();
    if (!world)
        return;
    m_fLinearThreshold = 0.02f;
    m_fAngularThreshold = 0.02f;
    m_iAutoDisableSteps = 15;
    m_fAutoDisableTime = 0.0f;
    m_LinearRing.Clear();
    m_AngularRing.Clear();
    if (m_dwFlags & BODY_KEEP_ONCE) {
        m_dwFlags &= ~BODY_KEEP_ONCE;
    } else {
        m_dwFlags = 0;
        m_vLinearVel = m_vAngularVel = m_vForce = m_vTorque = Vec3{0.0f, 0.0f, 0.0f};
    }
    m_pWorld = world;
    m_pBody = dBodyCreate(world->m_pWorld);
    // Lets FromLibraryBody find the way back from a library body to this object.
    dBodySetData(m_pBody, this);
    // Rest is decided by AutoDisableTest, so the library's own test is switched off.
    dBodySetAutoDisableFlag(m_pBody, 0);
    dBodySetFiniteRotationMode(m_pBody, 0);
    LoadIntoLibrary();
    m_pPrevInWorld = nullptr;
    m_pNextInWorld = world->m_pFirstBody;
    if (world->m_pFirstBody)
        world->m_pFirstBody->m_pPrevInWorld = this;
    world->m_pFirstBody = this;
    ++world->m_nBodies;
}

// The state is saved before the library body is destroyed, because the getters read from it. Once
// m_pBody is null the same getters answer from the saved members, so callers see no change in pose
// or motion.
void PhysicsBody::Unregister()
{
    if (!m_pWorld)
        return;
    SaveFromLibrary();
    dBodyDestroy(m_pBody);
    m_pBody = nullptr;
    if (m_pPrevInWorld)
        m_pPrevInWorld->m_pNextInWorld = m_pNextInWorld;
    else
        m_pWorld->m_pFirstBody = m_pNextInWorld;
    if (m_pNextInWorld)
        m_pNextInWorld->m_pPrevInWorld = m_pPrevInWorld;
    m_pNextInWorld = m_pPrevInWorld = nullptr;
    --m_pWorld->m_nBodies;
    m_pWorld = nullptr;
}

// Pushes all members into the library body, so they must be current: for a body already in a world
// SaveFromLibrary or a full copy has to come first.
void PhysicsBody::LoadIntoLibrary()
{
    // The library wants the centre of mass at the body's own origin, so the inertia is moved there
    // and the offset is kept on this side.
    PhysicsMass centred = m_Mass;
    MassTranslate(centred, -m_vMassOffset.x, -m_vMassOffset.y, -m_vMassOffset.z);
    // Rounding may leave a few ulps of centre behind.
    centred.c[0] = centred.c[1] = centred.c[2] = 0.0f;
    dMass lib;
    ToLibraryMass(centred, lib);
    dBodySetMass(m_pBody, &lib);
    // The library puts w first, the engine puts it last.
    const dQuaternion q = {m_qRotation.w, m_qRotation.x, m_qRotation.y, m_qRotation.z};
    dBodySetQuaternion(m_pBody, q);
    // Needs the rotation set just above, since the offset is turned by the library body's current
    // rotation.
    const Vec3 offset = WorldMassOffset();
    const Vec3 centre = m_vPosition + offset;
    dBodySetPosition(m_pBody, centre.x, centre.y, centre.z);
    // The centre moves with the origin plus the spin about it: an offset of (0, 2, 0) and a turn
    // rate of (0, 0, 1) add (-2, 0, 0).
    const Vec3 centreVel = m_vLinearVel + m_vAngularVel.Cross(offset);
    dBodySetLinearVel(m_pBody, centreVel.x, centreVel.y, centreVel.z);
    dBodySetAngularVel(m_pBody, m_vAngularVel.x, m_vAngularVel.y, m_vAngularVel.z);
    dBodySetForce(m_pBody, m_vForce.x, m_vForce.y, m_vForce.z);
    dBodySetTorque(m_pBody, m_vTorque.x, m_vTorque.y, m_vTorque.z);
    if (m_dwFlags & BODY_DISABLED)
        dBodyDisable(m_pBody);
    else
        dBodyEnable(m_pBody);
    dBodySetGravityMode(m_pBody, (m_dwFlags & BODY_GRAVITY_OFF) ? 0 : 1);
}

// Brings the members up to date with the library body. The mass and its offset are not read back,
// since the members hold the authoritative values.
void PhysicsBody::SaveFromLibrary()
{
    m_dwFlags = GetFlags();
    m_vPosition = GetPosition();
    m_qRotation = GetRotation();
    m_vLinearVel = GetLinearVel();
    m_vAngularVel = GetAngularVel();
    m_vForce = GetForce();
    m_vTorque = GetTorque();
}

// The vector from the origin to the centre of mass in world axes, for the rotation the body has at
// this moment. Its value changes with every turn, so it must not be kept across a rotation.
Vec3 PhysicsBody::WorldMassOffset() const
{
    if (IsZero(m_vMassOffset))
        return m_vMassOffset;
    float R[12];
    GetRotationMatrix(R);
    return Rotate(R, m_vMassOffset);
}

// Decides whether the body counts as resting, by the mean of its recent velocities rather than by
// one sample, so that jitter back and forth cancels out. A sample that is too fast empties its own
// ring, which then has to fill again before the means are used.
bool PhysicsBody::AutoDisableTest(float dt)
{
    m_fAutoDisableTime += dt;
    // The time runs on through fast motion and starts again only at rest or on Register. Past 300
    // the body is reported as resting whatever its speed.
    if (m_fAutoDisableTime > 300.0f) {
        m_fAutoDisableTime = 0.0f;
        return true;
    }
    const Vec3 linear = GetLinearVel();
    // The limit grows with the step: with a dt of 0.01 a speed above 1 counts as moving.
    const float limit = 100.0f * dt;
    if (linear.LengthSquared() > limit * limit) {
        m_LinearRing.Clear();
        return false;
    }
    const Vec3 angular = GetAngularVel();
    // The squared rate is compared with the threshold itself, so 0.05 stands for a rate of about
    // 0.22.
    if (angular.LengthSquared() > std::max(m_fAngularThreshold, 0.05f)) {
        m_AngularRing.Clear();
        return false;
    }
    m_LinearRing.Add(linear);
    m_AngularRing.Add(angular);
    if (m_LinearRing.count < BODY_REST_SAMPLES || m_AngularRing.count < BODY_REST_SAMPLES)
        return false;
    // The thresholds loosen with time: the factor is 1 up to 60, 2 at 120 and 5 at 300. With a
    // threshold of 0.02 the mean speed must be below about 0.14 at first and below 0.2 at 120.
    const float f = 1.0f + std::max(0.0f, (m_fAutoDisableTime - 60.0f) / 60.0f);
    const float scale = 1.0f / BODY_REST_SAMPLES;
    if (m_LinearRing.sum.MulScalar(scale).LengthSquared() < m_fLinearThreshold * f &&
        m_AngularRing.sum.MulScalar(scale).LengthSquared() < m_fAngularThreshold * f) {
        m_fAutoDisableTime = 0.0f;
        return true;
    }
    return false;
}

// Disables the body on the step in which the test succeeds and tells the caller so.
bool PhysicsBody::AutoDisable(float dt)
{
    const bool rest = AutoDisableTest(dt);
    if (rest)
        SetDisabled(true);
    return rest;
}

// The centre stored in the mass becomes the offset between origin and centre of mass. A mass that
// fails the check is replaced by a unit mass with a warning, so the body never holds an unusable
// one.
void PhysicsBody::SetMass(const PhysicsMass& mass)
{
    if (IsMassUsable(mass)) {
        m_Mass = mass;
    } else {
        LogMessage("WARNING: Unusable body mass (%g), a unit mass is used instead", static_cast<double>(mass.mass));
        MassSetUnit(m_Mass);
    }
    if (m_pBody) {
        // The origin keeps its pose and velocity while the centre moves.
        SaveFromLibrary();
        // Must follow the save, which still needs the old offset. With the centre at (10, 2, 0)
        // and an old offset of (0, 2, 0) the origin is (10, 0, 0); a new offset of (0, 3, 0) then
        // puts the centre at (10, 3, 0).
        m_vMassOffset = Vec3{m_Mass.c[0], m_Mass.c[1], m_Mass.c[2]};
        LoadIntoLibrary();
    } else {
        m_vMassOffset = Vec3{m_Mass.c[0], m_Mass.c[1], m_Mass.c[2]};
    }
}

uint32_t PhysicsBody::GetFlags() const
{
    if (!m_pBody)
        return m_dwFlags;
    // The library can wake a body by itself while stepping, so these two bits are taken from it
    // and the stored ones are ignored; the other bits exist only in the member.
    uint32_t flags = m_dwFlags & ~(BODY_DISABLED | BODY_GRAVITY_OFF);
    if (!dBodyIsEnabled(m_pBody))
        flags |= BODY_DISABLED;
    if (!dBodyGetGravityMode(m_pBody))
        flags |= BODY_GRAVITY_OFF;
    return flags;
}

// Replaces the whole set. To change one bit start from GetFlags, as SetDisabled and SetGravityOff
// do, or a stale stored bit could wake or stop the body.
void PhysicsBody::SetFlags(uint32_t flags)
{
    m_dwFlags = flags;
    if (m_pBody) {
        if (flags & BODY_DISABLED)
            dBodyDisable(m_pBody);
        else
            dBodyEnable(m_pBody);
        dBodySetGravityMode(m_pBody, (flags & BODY_GRAVITY_OFF) ? 0 : 1);
    }
}

void PhysicsBody::SetDisabled(bool disabled)
{
    const uint32_t flags = GetFlags();
    SetFlags(disabled ? (flags | BODY_DISABLED) : (flags & ~BODY_DISABLED));
}

void PhysicsBody::SetGravityOff(bool off)
{
    const uint32_t flags = GetFlags();
    SetFlags(off ? (flags | BODY_GRAVITY_OFF) : (flags & ~BODY_GRAVITY_OFF));
}

Vec3 PhysicsBody::GetPosition() const
{
    if (!m_pBody)
        return m_vPosition;
    return ToVec3(dBodyGetPosition(m_pBody)) - WorldMassOffset();
}

// Uses the current rotation to find the centre, so when both change the rotation must be set first
// or through SetRotation, which restores the origin.
void PhysicsBody::SetPosition(const Vec3& p)
{
    if (!BodyTakes(p))
        return;
    if (!m_pBody) {
        m_vPosition = p;
        return;
    }
    const Vec3 centre = p + WorldMassOffset();
    dBodySetPosition(m_pBody, centre.x, centre.y, centre.z);
}

Quaternion PhysicsBody::GetRotation() const
{
    if (!m_pBody)
        return m_qRotation;
    const dReal* q = dBodyGetQuaternion(m_pBody);
    return Quaternion{static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
                      static_cast<float>(q[0])};
}

// Turns the body about its origin, although the library turns it about the centre of mass.
void PhysicsBody::SetRotation(const Quaternion& q)
{
    if (!BodyTakes(IsFinite(q)))
        return;
    if (!m_pBody) {
        m_qRotation = q;
        return;
    }
    // The origin is read before the turn and put back after it. With the origin at 0 and an offset
    // of (2, 0, 0), a quarter turn about z makes the offset (0, 2, 0); without the last step the
    // origin would end up at (2, -2, 0).
    const Vec3 origin = GetPosition();
    const dQuaternion library = {q.w, q.x, q.y, q.z};
    dBodySetQuaternion(m_pBody, library);
    SetPosition(origin);
}

// Gives three rows of four for column vectors, the library's own layout, whether or not the body
// is in a world.
void PhysicsBody::GetRotationMatrix(float R[12]) const
{
    if (!m_pBody) {
        RotationOf(m_qRotation, R);
        return;
    }
    const dReal* r = dBodyGetRotation(m_pBody);
    for (int i = 0; i < 12; ++i)
        R[i] = static_cast<float>(r[i]);
}

// The velocity of the origin: the library's value belongs to the centre of mass, so the part that
// comes from the spin is taken off.
Vec3 PhysicsBody::GetLinearVel() const
{
    if (!m_pBody)
        return m_vLinearVel;
    const Vec3 v = ToVec3(dBodyGetLinearVel(m_pBody));
    if (IsZero(m_vMassOffset))
        return v;
    return v - GetAngularVel().Cross(WorldMassOffset());
}

// Adds the spin's part for the current turn rate, so the angular velocity should be set first when
// both change.
void PhysicsBody::SetLinearVel(const Vec3& v)
{
    if (!BodyTakes(v))
        return;
    if (!m_pBody) {
        m_vLinearVel = v;
        return;
    }
    const Vec3 centre = IsZero(m_vMassOffset) ? v : v + GetAngularVel().Cross(WorldMassOffset());
    dBodySetLinearVel(m_pBody, centre.x, centre.y, centre.z);
}

Vec3 PhysicsBody::GetAngularVel() const
{
    return m_pBody ? ToVec3(dBodyGetAngularVel(m_pBody)) : m_vAngularVel;
}

// Leaves the velocity of the centre as it is, so with a mass offset the origin's velocity changes.
// With an offset of (0, 2, 0) and a centre moving at (5, 0, 0), a rate of (0, 0, 1) makes
// GetLinearVel return (7, 0, 0).
void PhysicsBody::SetAngularVel(const Vec3& w)
{
    if (!BodyTakes(w))
        return;
    if (!m_pBody) {
        m_vAngularVel = w;
        return;
    }
    dBodySetAngularVel(m_pBody, w.x, w.y, w.z);
}

Vec3 PhysicsBody::GetForce() const
{
    return m_pBody ? ToVec3(dBodyGetForce(m_pBody)) : m_vForce;
}

void PhysicsBody::SetForce(const Vec3& f)
{
    if (!BodyTakes(f))
        return;
    if (m_pBody)
        dBodySetForce(m_pBody, f.x, f.y, f.z);
    else
        m_vForce = f;
}

// Acts on the centre of mass and so adds no torque; AddForceAtPos is the call for a force that
// also turns the body.
void PhysicsBody::AddForce(const Vec3& f)
{
    if (!BodyTakes(f))
        return;
    if (m_pBody)
        dBodyAddForce(m_pBody, f.x, f.y, f.z);
    else
        m_vForce += f;
}

Vec3 PhysicsBody::GetTorque() const
{
    return m_pBody ? ToVec3(dBodyGetTorque(m_pBody)) : m_vTorque;
}

void PhysicsBody::SetTorque(const Vec3& t)
{
    if (!BodyTakes(t))
        return;
    if (m_pBody)
        dBodySetTorque(m_pBody, t.x, t.y, t.z);
    else
        m_vTorque = t;
}

void PhysicsBody::AddTorque(const Vec3& t)
{
    if (!BodyTakes(t))
        return;
    if (m_pBody)
        dBodyAddTorque(m_pBody, t.x, t.y, t.z);
    else
        m_vTorque += t;
}

// The force and the point are in world coordinates. They are checked together, so a bad point
// cannot leave the force applied without its torque.
void PhysicsBody::AddForceAtPos(const Vec3& f, const Vec3& at)
{
    if (!BodyTakes(IsFinite(f) && IsFinite(at)))
        return;
    if (m_pBody) {
        dBodyAddForceAtPos(m_pBody, f.x, f.y, f.z, at.x, at.y, at.z);
        return;
    }
    // Out of a world: the force acts on the centre of mass and turns the
    // body about it.
    const Vec3 centre = m_vPosition + WorldMassOffset();
    m_vForce += f;
    // A force of (0, 3, 0) acting at (1, 0, 0) from the centre gives a torque of (0, 0, 3).
    m_vTorque += (at - centre).Cross(f);
}

Vec3 PhysicsBody::GetPointVel(const Vec3& at) const
{
    if (m_pBody) {
        dVector3 v;
        dBodyGetPointVel(m_pBody, at.x, at.y, at.z, v);
        return ToVec3(v);
    }
    // Measured from the origin, because the member holds the origin's velocity; for a rigid body
    // this gives the same result as measuring from the centre.
    return m_vLinearVel + m_vAngularVel.Cross(at - m_vPosition);
}

int32_t PhysicsBody::GetJointCount() const
{
    return m_pBody ? dBodyGetNumJoints(m_pBody) : 0;
}

// Writes the columns of R into the rows of the matrix and the origin, not the centre of mass, into
// its last row. SetFromMatrix reads the same layout back.
Matrix PhysicsBody::GetMatrix() const
{
    float R[12];
    GetRotationMatrix(R);
    const Vec3 p = GetPosition();
    Matrix m;
    for (int i = 0; i < 3; ++i) {
        m.m[i * 4 + 0] = R[0 + i];
        m.m[i * 4 + 1] = R[4 + i];
        m.m[i * 4 + 2] = R[8 + i];
        m.m[i * 4 + 3] = 0.0f;
    }
    m.m[12] = p.x;
    m.m[13] = p.y;
    m.m[14] = p.z;
    m.m[15] = 1.0f;
    return m;
}

// The upper part must be a plain rotation, since scale is not taken out before the conversion to a
// quaternion. The whole matrix is checked first, so a refused one changes neither turn nor place.
void PhysicsBody::SetFromMatrix(const Matrix& m)
{
    if (!BodyTakes(IsFinite(m)))
        return;
    dMatrix3 R;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            R[i * 4 + j] = m.m[j * 4 + i];
        R[i * 4 + 3] = 0.0;
    }
    dQuaternion q;
    dRtoQ(R, q);
    // The rotation goes first, so that SetPosition works with the new direction of the mass
    // offset.
    SetRotation(Quaternion{static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
                           static_cast<float>(q[0])});
    SetPosition(Vec3{m.m[12], m.m[13], m.m[14]});
}

// Has an effect only while the body is in a world and is not remembered: Register sets the mode
// back to 0.
void PhysicsBody::SetFiniteRotationMode(int32_t mode)
{
    if (m_pBody)
        dBodySetFiniteRotationMode(m_pBody, mode);
}

void PhysicsBody::SetFiniteRotationAxis(const Vec3& axis)
{
    if (m_pBody)
        dBodySetFiniteRotationAxis(m_pBody, axis.x, axis.y, axis.z);
}

// A body that is null or in no world has no library joints, so the answer is false.
bool AreBodiesConnected(const PhysicsBody* a, const PhysicsBody* b)
{
    if (!a || !b || !a->GetLibraryBody() || !b->GetLibraryBody())
        return false;
    return dAreConnected(a->GetLibraryBody(), b->GetLibraryBody()) != 0;
}

// Removes the joint held so far before it looks at the arguments, so a null world or an unknown
// type leaves the object without a joint. A new joint holds no bodies until Attach is called.
void PhysicsJoint::Create(PhysicsWorld* world, Type type)
{
    Remove();
    if (!world || (type != HINGE && type != UNIVERSAL && type != HINGE2))
        return;
    m_pWorld = world;
    m_eType = type;
    if (type == HINGE)
        m_pJoint = dJointCreateHinge(world->m_pWorld, nullptr);
    else if (type == UNIVERSAL)
        m_pJoint = dJointCreateUniversal(world->m_pWorld, nullptr);
    else
        m_pJoint = dJointCreateHinge2(world->m_pWorld, nullptr);
    m_pPrevInWorld = nullptr;
    m_pNextInWorld = world->m_pFirstJoint;
    if (world->m_pFirstJoint)
        world->m_pFirstJoint->m_pPrevInWorld = this;
    world->m_pFirstJoint = this;
    ++world->m_nJoints;
}

// Can be called repeatedly. The joint unlinks itself while m_pWorld is still set, because the list
// head and the count belong to the world; afterwards the setters do nothing and the getters return
// zeros.
void PhysicsJoint::Remove()
{
    if (!m_pJoint)
        return;
    dJointDestroy(m_pJoint);
    m_pJoint = nullptr;
    if (m_pPrevInWorld)
        m_pPrevInWorld->m_pNextInWorld = m_pNextInWorld;
    else
        m_pWorld->m_pFirstJoint = m_pNextInWorld;
    if (m_pNextInWorld)
        m_pNextInWorld->m_pPrevInWorld = m_pPrevInWorld;
    m_pNextInWorld = m_pPrevInWorld = nullptr;
    --m_pWorld->m_nJoints;
    m_pWorld = nullptr;
}

// A body that is null or not in the joint's world is passed as null, which ties the other one to
// the fixed surroundings.
void PhysicsJoint::Attach(PhysicsBody* a, PhysicsBody* b)
{
    if (!m_pJoint)
        return;
    dxBody* first = a && a->GetWorld() == m_pWorld ? a->GetLibraryBody() : nullptr;
    dxBody* second = b && b->GetWorld() == m_pWorld ? b->GetLibraryBody() : nullptr;
    // The library does not accept the same body on both sides of a joint.
    if (first && first == second)
        second = nullptr;
    dJointAttach(m_pJoint, first, second);
}

// The library stops the program for a call on a joint of another type, so
// each call checks the type first.
#define VASK_JOINT_SET3(Name, JointType, Call)    \
    void PhysicsJoint::Name(const Vec3& v)        \
    {                                             \
        if (m_pJoint && m_eType == JointType)     \
            Call(m_pJoint, v.x, v.y, v.z);        \
    }
// The result starts at zero, so a missing joint or one of another type gives a zero vector. The
// fourth element is the library's padding.
#define VASK_JOINT_GET3(Name, JointType, Call)    \
    Vec3 PhysicsJoint::Name() const               \
    {                                             \
        dVector3 v = {0.0, 0.0, 0.0, 0.0};        \
        if (m_pJoint && m_eType == JointType)     \
            Call(m_pJoint, v);                    \
        return ToVec3(v);                         \
    }

// The library keeps anchors and axes relative to the attached bodies, so Attach should come before
// these setters.
VASK_JOINT_SET3(SetHingeAnchor, HINGE, dJointSetHingeAnchor)
VASK_JOINT_SET3(SetHingeAxis, HINGE, dJointSetHingeAxis)
VASK_JOINT_GET3(GetHingeAnchor, HINGE, dJointGetHingeAnchor)
VASK_JOINT_GET3(GetHingeAnchor2, HINGE, dJointGetHingeAnchor2)
VASK_JOINT_GET3(GetHingeAxis, HINGE, dJointGetHingeAxis)
VASK_JOINT_SET3(SetUniversalAnchor, UNIVERSAL, dJointSetUniversalAnchor)
VASK_JOINT_SET3(SetUniversalAxis1, UNIVERSAL, dJointSetUniversalAxis1)
VASK_JOINT_SET3(SetUniversalAxis2, UNIVERSAL, dJointSetUniversalAxis2)
VASK_JOINT_GET3(GetUniversalAnchor, UNIVERSAL, dJointGetUniversalAnchor)
VASK_JOINT_GET3(GetUniversalAnchor2, UNIVERSAL, dJointGetUniversalAnchor2)
VASK_JOINT_GET3(GetUniversalAxis1, UNIVERSAL, dJointGetUniversalAxis1)
VASK_JOINT_GET3(GetUniversalAxis2, UNIVERSAL, dJointGetUniversalAxis2)
VASK_JOINT_SET3(SetHinge2Anchor, HINGE2, dJointSetHinge2Anchor)
VASK_JOINT_GET3(GetHinge2Anchor, HINGE2, dJointGetHinge2Anchor)
VASK_JOINT_GET3(GetHinge2Anchor2, HINGE2, dJointGetHinge2Anchor2)
VASK_JOINT_GET3(GetHinge2Axis1, HINGE2, dJointGetHinge2Axis1)
VASK_JOINT_GET3(GetHinge2Axis2, HINGE2, dJointGetHinge2Axis2)

#undef VASK_JOINT_SET3
#undef VASK_JOINT_GET3

void PhysicsJoint::SetHingeParam(int32_t parameter, float value)
{
    // The parameter is a library parameter code and is passed on unchanged.
    if (m_pJoint && m_eType == HINGE)
        dJointSetHingeParam(m_pJoint, parameter, value);
}

float PhysicsJoint::GetHingeAngle() const
{
    // An angle in radians; the 0 for a missing joint cannot be told from a real angle of 0.
    return m_pJoint && m_eType == HINGE ? static_cast<float>(dJointGetHingeAngle(m_pJoint)) : 0.0f;
}

float PhysicsJoint::GetUniversalAngle1() const
{
    return m_pJoint && m_eType == UNIVERSAL ? static_cast<float>(dJointGetUniversalAngle1(m_pJoint)) : 0.0f;
}

float PhysicsJoint::GetUniversalAngle2() const
{
    return m_pJoint && m_eType == UNIVERSAL ? static_cast<float>(dJointGetUniversalAngle2(m_pJoint)) : 0.0f;
}

// Takes both axes in one call because they are only valid as a pair; a refused pair leaves the
// joint's axes as they were.
void PhysicsJoint::SetHinge2Axes(const Vec3& axis1, const Vec3& axis2)
{
    if (!m_pJoint || m_eType != HINGE2)
        return;
    const float l1 = axis1.Length();
    const float l2 = axis2.Length();
    // The cross product's length is l1 * l2 times the sine of the angle, so the last test asks for
    // a sine above 0.0001 at any axis length. (0, 1, 0) with (0, 2, 0) gives 0 and is refused. The
    // negated comparisons also turn away values that are not numbers.
    if (!(l1 > 1e-6f) || !(l2 > 1e-6f) || !(axis1.Cross(axis2).Length() > 1e-4f * l1 * l2))
        return;
    const dReal a1[4] = {axis1.x, axis1.y, axis1.z, 0.0};
    const dReal a2[4] = {axis2.x, axis2.y, axis2.z, 0.0};
    dJointSetHinge2Axes(m_pJoint, a1, a2);
}

void PhysicsJoint::SetHinge2Param(int32_t parameter, float value)
{
    if (m_pJoint && m_eType == HINGE2)
        dJointSetHinge2Param(m_pJoint, parameter, value);
}

float PhysicsJoint::GetHinge2Param(int32_t parameter) const
{
    return m_pJoint && m_eType == HINGE2 ? static_cast<float>(dJointGetHinge2Param(m_pJoint, parameter)) : 0.0f;
}

float PhysicsJoint::GetHinge2Angle1() const
{
    return m_pJoint && m_eType == HINGE2 ? static_cast<float>(dJointGetHinge2Angle1(m_pJoint)) : 0.0f;
}

// The rate is in radians per unit of simulated time, as is that of the second axis.
float PhysicsJoint::GetHinge2Angle1Rate() const
{
    return m_pJoint && m_eType == HINGE2 ? static_cast<float>(dJointGetHinge2Angle1Rate(m_pJoint)) : 0.0f;
}

float PhysicsJoint::GetHinge2Angle2Rate() const
{
    return m_pJoint && m_eType == HINGE2 ? static_cast<float>(dJointGetHinge2Angle2Rate(m_pJoint)) : 0.0f;
}

void PhysicsJoint::SetUniversalParam(int32_t parameter, float value)
{
    if (m_pJoint && m_eType == UNIVERSAL)
        dJointSetUniversalParam(m_pJoint, parameter, value);
}

}  // namespace Vask
