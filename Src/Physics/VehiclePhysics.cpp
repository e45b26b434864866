// The vehicle's rigid-body model: set-up from the description, entering and
// leaving the vehicle world, the frames, the drive, the step's after-work
// and sleep.
#include "Physics/VehiclePhysics.h"

#include "Base/Log.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/VehicleMath.h"
#include "World/World.h"
#include "World/TerrainWorldServices.h"

#include <algorithm>
#include <cmath>
#include <ode/ode.h>

namespace Vask {

namespace {

// Steering margins in radians. The demand is kept pi/20 inside the steering limit and the joint
// stops sit pi/10 outside it, so the motor reaches its target before a stop does: with the limit
// 0.785 the target ends at 0.628 and the stops at 1.100.
constexpr float PI_20 = 0.15707963f;
constexpr float PI_10 = 0.31415927f;
constexpr float MAX_STEER_RATE = 2.3561945f;
// The largest finite float, used as a stop angle that a spinning wheel cannot reach.
constexpr float NO_LIMIT = 3.4028235e38f;

// A count from a description cut to the arrays, with a warning.
int32_t FitCount(int32_t count, int32_t room, const char* what)
{
    // The result lies in 0..room, so the callers can index their fixed arrays with it: 7 with room
    // 5 gives 5, and -1 gives 0 without a warning.
    if (count > room) {
        LogMessage("WARNING: Vehicle description has %d %s; the first %d are used", static_cast<int>(count), what,
                   static_cast<int>(room));
        return room;
    }
    return count < 0 ? 0 : count;
}

}  // namespace

// Both pointers start at objects inside this one, which is one reason the class cannot be copied.
// Only the addresses are taken here, so it does not matter that the two members are constructed
// later.
VehiclePhysics::VehiclePhysics() : m_pContactModel(&m_ContactModel), m_pDriver(&m_DefaultDriver)
{
    // VehiclePhysicsOf and VehicleChassisOf test this kind before they cast an attachment down to
    // this class.
    m_iKind = ATTACHMENT_VEHICLE_PHYSICS;
}

VehiclePhysics::~VehiclePhysics()
{
    // The joints go before the bodies they hold (members end in reverse).
    for (int32_t i = VEHICLE_MAX_WHEELS - 1; i >= 0; --i)
        m_aJoints[i].Remove();
}

// Fills in masses, shapes and wheel data only; no body or joint is touched. It has to run before
// AddToWorld, which hands these masses to the bodies and builds the joints from the wheel offsets
// and steering axes.
bool VehiclePhysics::Setup(const VehiclePhysicsDesc& desc)
{
    for (int i = 0; i < 6; ++i)
        m_afLocalBox[i] = desc.box[i];

    // The six inertia values are xx, yy, zz, xy, xz, yz. Each of the last three is written on both
    // sides of the diagonal to keep the tensor symmetric. They are entered for a mass of 1, and
    // MassAdjust then brings the whole to the described mass.
    PhysicsMass& m = m_ChassisMass;
    MassSetZero(m);
    m.mass = 1.0f;
    const float* I = desc.inertia;
    const float rows[3][3] = {{I[0], I[3], I[4]}, {I[3], I[1], I[5]}, {I[4], I[5], I[2]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.I[r * 4 + c] = rows[r][c];
    MassAdjust(m, desc.mass);

    m_nShapes = FitCount(desc.shapeCount, VEHICLE_MAX_SHAPES, "boxes");
    for (int32_t i = 0; i < m_nShapes; ++i) {
        m_aBoxes[i].shape.m_Sides = desc.shapes[i].sides;
        m_aBoxes[i].offset = desc.shapes[i].offset;
    }
    SetForward(desc.forward);

    m_nWheels = FitCount(desc.wheelCount, VEHICLE_MAX_WHEELS, "wheels");
    float radiusSum = 0.0f;
    float heightSum = 0.0f;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        const VehicleWheelDesc& d = desc.wheels[i];
        VehicleWheel& w = m_aWheels[i];
        w.shape.m_Axis = 0;
        w.shape.m_Radius = d.radius;
        w.shape.m_Length = d.depth;
        w.effectiveRadius = d.radius;
        w.offset = d.offset;
        // Translation only: a wheel has no rotation of its own relative to the chassis when
        // PlaceBodies sets it down.
        w.localMatrix = MATRIX_IDENTITY;
        w.localMatrix.m[12] = d.offset.x;
        w.localMatrix.m[13] = d.offset.y;
        w.localMatrix.m[14] = d.offset.z;
        // Starts from nothing, so the default WHEEL_BRAKE and a WHEEL_FAR_SIDE from an earlier
        // set-up are dropped. ConfigureWheelJoint finds the side again.
        w.flags = 0;
        if (d.motor)
            w.flags |= WHEEL_MOTOR;
        if (d.steer)
            w.flags |= WHEEL_STEER;
        if (d.brake)
            w.flags |= WHEEL_BRAKE;
        if (d.isVirtual)
            w.flags |= WHEEL_VIRTUAL;
        if (d.stabilizer > 1e-6f) {
            w.flags |= WHEEL_STABILIZER;
            w.stabilizer = d.stabilizer;
        }
        if (d.suspension)
            w.flags |= WHEEL_SUSPENSION;
        // The density of 1 has no lasting effect because MassAdjust sets the mass next; only the
        // proportions count. The size is taken at a tenth, so a radius of 4 enters as 0.4.
        MassSetCylinder(w.mass, 1.0f, 1, 0.1f * d.radius, 0.1f * d.depth);
        MassAdjust(w.mass, d.mass);
        w.steerAxis = d.steerPhysicsAxis;
        // Written as a negated comparison so that a length that is not a number also takes the
        // fallback.
        if (!(w.steerAxis.Length() > 1e-6f)) {
            // A joint needs a steering axis: the chassis's up axis stands in.
            LogMessage("WARNING: Vehicle wheel %d has no steering axis; the up axis is used", static_cast<int>(i));
            w.steerAxis = VEC3_UP;
        }
        w.traction = d.traction;
        radiusSum += d.radius;
        heightSum += std::fabs(d.offset.y);
    }
    m_fMeanWheelRadius = m_nWheels > 0 ? radiusSum / static_cast<float>(m_nWheels) : 0.0f;
    // The height of the chassis origin above the ground with the wheels at their described
    // offsets. Radii of 4 with offsets of -3 and -5 give 4 + (3 + 5) / 2 = 8.
    m_fRideHeight = m_nWheels > 0 ? m_fMeanWheelRadius + heightSum / static_cast<float>(m_nWheels) : 0.0f;

    // The list points into m_aBoxes, so it stays valid as long as this object does.
    m_nShapeList = m_nShapes;
    for (int32_t i = 0; i < m_nShapes; ++i)
        m_apShapes[i] = &m_aBoxes[i].shape;

    m_fWheelTraceAngle = desc.wheelTraceAngle;
    m_fStopErp = desc.stopErp;
    m_fSurfaceErp = desc.surfaceErp;
    m_fSlipCoeff = desc.slipCoeff;
    m_fSurfaceMu = desc.surfaceMu;
    m_fNoiseCoeff = desc.noiseCoeff;
    m_fSnowdriftCoeff = desc.snowdriftCoeff;
    m_fSteerLimit = desc.steerLimit;
    return true;
}

void VehiclePhysics::SetForward(const Vec3& forward)
{
    m_vForward = Normalized(forward);
    // For a forward of (0, 0, 1) the side is (-1, 0, 0). A vertical forward gives a zero side, for
    // which ConfigureWheelJoint has a fallback.
    m_vSide = m_vForward.Cross(VEC3_UP);
}

void VehiclePhysics::Refresh()
{
    // The zero step keeps PostStep from dividing by it, so the accelerations stay as they were
    // while poses and axes are read from the bodies.
    UpdateFrames();
    PostStep(0.0f);
    SyncTransforms(0.0f);
}

Matrix VehiclePhysics::NodeMatrix() const
{
    return m_pNode ? m_pNode->m_LocalMatrix : MATRIX_IDENTITY;
}

WorldQuery* VehiclePhysics::GetWorldQuery() const
{
    World* world = m_pNode ? m_pNode->GetWorld() : nullptr;
    return world ? world->GetWorldQuery() : nullptr;
}

void VehiclePhysics::PlaceBodies()
{
    m_ChassisMatrix = NodeMatrix();
    m_vChassisPosition = m_pNode ? m_pNode->m_vPosition : Vec3{0.0f, 0.0f, 0.0f};
    m_qChassisRotation = m_pNode ? m_pNode->m_qRotation : Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    m_ChassisBody.SetFromMatrix(m_ChassisMatrix);
    m_ChassisBody.SetPosition(m_vChassisPosition);
    m_ChassisBody.SetLinearVel(Vec3{0.0f, 0.0f, 0.0f});
    m_ChassisBody.SetAngularVel(Vec3{0.0f, 0.0f, 0.0f});
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        Matrix m;
        // The wheel's offset matrix is applied first and the chassis matrix second, which turns
        // and moves the offset with the vehicle.
        w.localMatrix.Multiply(m, m_ChassisMatrix);
        w.body.SetFromMatrix(m);
        w.body.SetLinearVel(Vec3{0.0f, 0.0f, 0.0f});
        w.body.SetAngularVel(Vec3{0.0f, 0.0f, 0.0f});
    }
}

void VehiclePhysics::AddToWorld(PhysicsWorld* world)
{
    if (!world)
        return;
    // Bodies from a save already hold their poses and velocities; PlaceBodies would reset them to
    // the node's place at rest. A vehicle that was not loaded starts from its node.
    const bool loaded = (m_dwStateFlags & VEHICLE_LOADED) != 0;
    if (!loaded)
        PlaceBodies();
    else
        m_ChassisBody.SetFlags(m_ChassisBody.GetFlags() | BODY_KEEP_ONCE);
    m_ChassisBody.Register(world);
    m_ChassisBody.SetGravityOff(false);
    m_ChassisBody.SetMass(m_ChassisMass);
    for (int32_t i = 0; i < m_nWheels; ++i) {
        PhysicsBody& body = m_aWheels[i].body;
        if (loaded)
            body.SetFlags(body.GetFlags() | BODY_KEEP_ONCE);
        body.Register(world);
        body.SetMass(m_aWheels[i].mass);
        body.SetGravityOff(false);
    }
    // Saved joint states are used all together or not at all: with 4 wheels and 3 saved states,
    // each joint is built anew from the description.
    const bool useLoaded = loaded && (m_dwStateFlags & VEHICLE_LOADED_JOINTS) && m_nLoadedJoints == m_nWheels;
    // Joint i belongs to wheel i. The bodies are registered above because a joint can only connect
    // bodies of its own world.
    m_nJoints = 0;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        PhysicsJoint& joint = m_aJoints[m_nJoints];
        joint.Create(world, PhysicsJoint::HINGE2);
        joint.Attach(&m_ChassisBody, &m_aWheels[i].body);
        ConfigureWheelJoint(joint, m_aWheels[i], useLoaded ? &m_aLoadedJoints[i] : nullptr);
        // Finite rotation keeps a fast-spinning body accurate in ODE, whose default update treats
        // the turn of a step as very small. UpdateWheelAxes supplies the axis.
        m_aWheels[i].body.SetFiniteRotationMode(1);
        ++m_nJoints;
    }
    DisableBodies();
    // The vehicle enters the world asleep and stays so until Wake. With VEHICLE_LOADED gone, a
    // later entry places the bodies from the node again.
    m_dwStateFlags &= ~(VEHICLE_AWAKE | VEHICLE_SLEEP_REFUSED | VEHICLE_LOADED);
    m_fMotorInput = 0.0f;
    m_fSteerInput = 0.0f;
}

// Ties one wheel to the chassis, either from a saved state or from the node's present pose. The
// fresh path measures anchor and axes in world space, so the bodies must already stand where
// PlaceBodies put them.
void VehiclePhysics::ConfigureWheelJoint(PhysicsJoint& joint, VehicleWheel& wheel, const Hinge2State* loaded)
{
    wheel.joint = &joint;
    if (loaded) {
        ApplyHinge2State(joint, m_ChassisBody, wheel.body, *loaded);
        wheel.steerReference = Vec3{loaded->reference1[0], loaded->reference1[1], loaded->reference1[2]};
        return;
    }
    const Matrix M = NodeMatrix();
    const Vec3 anchor = M.TransformPoint(wheel.offset);
    Vec3 sideWorld = M.TransformVector(m_vSide);
    if (!(sideWorld.Length() > 1e-6f))
        sideWorld = M.GetRow(0);  // no "Forward": the chassis's X axis
    // The distance from the wheel to the chassis origin along the side vector. Its sign turns axis
    // 2 towards the chassis: with the side (-1, 0, 0), a wheel at x = 8 has g = 8 and keeps the
    // axis (-1, 0, 0), while one at x = -8 has g = -8, gets (1, 0, 0) and is marked
    // WHEEL_FAR_SIDE.
    const float g = (M.GetTranslation() - anchor).Dot(sideWorld);
    const float s = g > 0.0f ? 1.0f : -1.0f;
    const Vec3 axis1 = M.TransformVector(wheel.steerAxis);
    const Vec3 axis2 = sideWorld * s;
    joint.SetHinge2Anchor(anchor);
    joint.SetHinge2Axes(axis1, axis2);
    wheel.axle = axis2;
    if (g < 0.0f)
        wheel.flags |= WHEEL_FAR_SIDE;
    // Stored in chassis space so that the steering angle can be measured from it however the
    // vehicle stands.
    wheel.steerReference = RigidInverse(M).TransformVector(axis2);
    // ERP and CFM together act as a spring and damper. By ODE's relations 1 / CFM = h * kp + kd =
    // 5000 and kd = (1 - ERP) / CFM = 1500, so the spring's stiffness depends on the step h.
    // Changing either value changes both springing and damping.
    joint.SetHinge2Param(dParamSuspensionERP, 0.7f);
    joint.SetHinge2Param(dParamSuspensionCFM, 0.0002f);
    joint.SetHinge2Param(dParamStopCFM, 0.0007f);
    joint.SetHinge2Param(dParamStopERP, m_fStopErp);
    joint.SetHinge2Param(dParamCFM, 0.0009f);
    joint.SetHinge2Param(dParamBounce, 0.15f);
    // Equal stops at 0 and no motor force on either axis are the resting values; ApplyDrive sets
    // them afresh according to the wheel's flags and the inputs.
    joint.SetHinge2Param(dParamLoStop, 0.0f);
    joint.SetHinge2Param(dParamHiStop, 0.0f);
    joint.SetHinge2Param(dParamFMax, 0.0f);
    joint.SetHinge2Param(dParamLoStop2, 0.0f);
    joint.SetHinge2Param(dParamHiStop2, 0.0f);
    joint.SetHinge2Param(dParamFMax2, 0.0f);
    joint.SetHinge2Param(dParamFudgeFactor, 0.25f);
}

void VehiclePhysics::RemoveFromWorld(PhysicsWorld* /*world*/)
{
    // Joints go before the bodies they connect. Clearing the wheel's joint pointer makes
    // ApplyDrive, UpdateFrames and UpdateWheelAxes pass over the joint work until the next entry.
    for (int32_t i = 0; i < m_nJoints; ++i)
        m_aJoints[i].Remove();
    m_nJoints = 0;
    m_ChassisBody.Unregister();
    for (int32_t i = 0; i < m_nWheels; ++i) {
        m_aWheels[i].body.Unregister();
        m_aWheels[i].joint = nullptr;
    }
}

void VehiclePhysics::DisableBodies()
{
    m_ChassisBody.SetDisabled(true);
    m_ChassisBody.m_fAutoDisableTime = 0.0f;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        m_aWheels[i].body.SetDisabled(true);
        m_aWheels[i].body.m_fAutoDisableTime = 0.0f;
    }
}

Vec3 VehiclePhysics::RotateByChassis(const Vec3& v) const
{
    return RotateVector(m_qChassisRotation, v);
}

float VehiclePhysics::GetSpeed() const
{
    return -0.1f * m_ChassisBody.GetLinearVel().Dot(RotateByChassis(m_vForward));
}

Vec3 VehiclePhysics::GetMotionDirection() const
{
    const Vec3 v = m_ChassisBody.GetLinearVel();
    // The result is not of unit length: from about 3.2 units per second it is the velocity itself,
    // below that the chassis's Z axis, because the direction of a very small velocity means
    // little.
    return v.LengthSquared() >= 10.0f ? v : RotateByChassis(Vec3{0.0f, 0.0f, 1.0f});
}

// The parts add up independently, so asking for the first wheel and all wheels counts wheel 0
// twice. A chassis of 1000 with four wheels of 20 gives 1080 for 0x5 and 1100 for 0x7.
float VehiclePhysics::GetMass(int32_t parts) const
{
    float sum = 0.0f;
    if (parts & VEHICLE_MASS_CHASSIS)
        sum += m_ChassisMass.mass;
    if ((parts & VEHICLE_MASS_FIRST_WHEEL) && m_nWheels > 0)
        sum += m_aWheels[0].mass.mass;
    if (parts & VEHICLE_MASS_WHEELS)
        for (int32_t i = 0; i < m_nWheels; ++i)
            sum += m_aWheels[i].mass.mass;
    return sum;
}

float VehiclePhysics::GetDriveWheelSpinRate() const
{
    float sum = 0.0f;
    int32_t n = 0;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        const VehicleWheel& w = m_aWheels[i];
        // Driven wheels that also steer are left out, so a vehicle driven only by its steered
        // wheels reports 0.
        if (w.joint && (w.flags & WHEEL_MOTOR) && !(w.flags & WHEEL_STEER)) {
            // Axles on opposite sides point opposite ways, so equal rolling gives rates such as 30
            // and -30. Without the absolute value they would cancel.
            sum += std::fabs(w.joint->GetHinge2Angle2Rate());
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

// The first matching reason wins, so motor demand hides the presence of a driver. Only 0 lets a
// checked Sleep go ahead.
int32_t VehiclePhysics::GetSleepStatus() const
{
    if (!IsAwake())
        return 4;
    if (std::fabs(m_fMotorInput) > 0.01f)
        return 16;
    if (m_pCallbacks && m_pCallbacks->HasDriver())
        return 8;
    if (m_fCalmTimer > 5.0f)
        return 1;
    return 0;
}

bool VehiclePhysics::NeedsNodeUpdate()
{
    if (IsAwake())
        return true;
    // A sleeping vehicle answers true once, so that its node still receives the final pose. The
    // call uses up that answer; Wake makes it available again.
    if (m_dwStateFlags & VEHICLE_NODE_UPDATED)
        return false;
    m_dwStateFlags |= VEHICLE_NODE_UPDATED;
    return true;
}

bool VehiclePhysics::CheckSleep(float step)
{
    // The timer only counts while it is above 0, which nothing starts: a
    // vehicle without driver and motor demand sleeps at its next sub-step.
    float energy = BodyEnergy(m_ChassisBody, 0x3, nullptr);
    // 0x3 asks for linear and angular kinetic energy. Potential energy is left out, so no world is
    // needed for its gravity.
    for (int32_t i = 0; i < m_nWheels; ++i)
        energy += BodyEnergy(m_aWheels[i].body, 0x3, nullptr);
    if (energy >= 10.0f)
        m_fCalmTimer = -1.0f;
    else if (m_fCalmTimer > 0.0f)
        m_fCalmTimer += step;
    else
        m_fCalmTimer = 0.0f;
    if (GetSleepStatus() == 0) {
        Sleep(VEHICLE_CHECK);
        return true;
    }
    return false;
}

bool VehiclePhysics::Sleep(int32_t options)
{
    // Other option values put the vehicle to sleep whatever its status. With
    // VEHICLE_CHECK_REMEMBER a refusal is kept in the state flags until the vehicle next wakes,
    // sleeps or enters a world.
    if ((options == VEHICLE_CHECK || options == VEHICLE_CHECK_REMEMBER) && GetSleepStatus() != 0) {
        if (options == VEHICLE_CHECK_REMEMBER)
            m_dwStateFlags |= VEHICLE_SLEEP_REFUSED;
        return false;
    }
    DisableBodies();
    m_dwStateFlags &= ~(VEHICLE_AWAKE | VEHICLE_SLEEP_REFUSED);
    m_fMotorInput = 0.0f;
    m_fSteerInput = 0.0f;
    return true;
}

bool VehiclePhysics::Wake(int32_t options)
{
    // A checked wake needs a driver when there are callbacks to ask; without callbacks it goes
    // ahead. Other options wake without asking.
    if (options == VEHICLE_CHECK && (IsAwake() || (m_pCallbacks && !m_pCallbacks->HasDriver())))
        return false;
    m_ChassisBody.SetDisabled(false);
    for (int32_t i = 0; i < m_nWheels; ++i)
        m_aWheels[i].body.SetDisabled(false);
    m_dwStateFlags &= ~(VEHICLE_SLEEP_REFUSED | VEHICLE_NODE_UPDATED);
    m_dwStateFlags |= VEHICLE_AWAKE;
    // Inputs set before the wake are lost, so motor and steering have to be set after it.
    m_fMotorInput = 0.0f;
    m_fSteerInput = 0.0f;
    return true;
}

void VehiclePhysics::BeginStep()
{
    // Only the counts are reset; the arrays keep old entries, so nothing at or beyond a count may
    // be read.
    m_nLevelContacts = 0;
    m_nContactJoints = 0;
    m_nContacts = 0;
    UpdateFrames();
}

void VehiclePhysics::UpdateFrames()
{
    // The world box: the local box carried by the node matrix.
    const Matrix& N = m_NodeMatrix;
    // m_NodeMatrix holds the pose of the last SyncTransforms, whereas the collision boxes below
    // follow m_ChassisMatrix, which PostStep refreshes.
    const Vec3 lo = N.TransformPoint(Vec3{m_afLocalBox[0], m_afLocalBox[1], m_afLocalBox[2]});
    float wmin[3] = {lo.x, lo.y, lo.z};
    float wmax[3] = {lo.x, lo.y, lo.z};
    for (int i = 0; i < 3; ++i) {
        // Each local edge widens the box towards one side per world axis, which avoids
        // transforming all eight corners. With X from -1 to 2 and a first row of (0, 0, -1), the
        // corner starts at z = 1 and the edge adds -3, so z runs from -2 to 1.
        const float extent = m_afLocalBox[3 + i] - m_afLocalBox[i];
        for (int j = 0; j < 3; ++j) {
            const float d = extent * N.m[i * 4 + j];
            if (d > 0.0f)
                wmax[j] += d;
            else
                wmin[j] += d;
        }
    }
    for (int j = 0; j < 3; ++j) {
        m_afWorldBox[j] = wmin[j];
        m_afWorldBox[3 + j] = wmax[j];
    }

    m_ChassisInverse = RigidInverse(m_ChassisMatrix);
    for (int32_t i = 0; i < m_nShapes; ++i) {
        VehicleBox& box = m_aBoxes[i];
        // The body behind the shape. PostContacts casts this untyped pointer back to PhysicsBody,
        // so nothing else may be stored here.
        box.shape.m_Spare = &m_ChassisBody;
        box.world = m_ChassisMatrix;
        const Vec3 centre = m_ChassisMatrix.TransformPoint(box.offset);
        box.world.m[12] = centre.x;
        box.world.m[13] = centre.y;
        box.world.m[14] = centre.z;
        box.shape.m_World = &box.world;
        box.inverse = RigidInverse(box.world);
    }
    m_qInverseChassisRotation = InverseRotation(m_qChassisRotation);

    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        w.shape.m_Spare = &w.body;
        w.worldMatrix = w.body.GetMatrix();
        w.inverseMatrix = RigidInverse(w.worldMatrix);
        w.shape.m_World = &w.worldMatrix;
        w.shape.m_InverseWorld = &w.inverseMatrix;
        // Drops the previous step's results, among them WHEEL_ON_GROUND, which therefore has to be
        // found again in each step.
        w.flags &= ~WHEEL_STEP_BITS;
        w.relativeRotation = Product(m_qInverseChassisRotation, w.body.GetRotation());
        if (w.joint) {
            const Vec3 a1 = w.joint->GetHinge2Axis1();
            Vec3 a2 = w.joint->GetHinge2Axis2();
            // With a1 up and a2 = (-1, 0, 0) this gives (0, 0, 1). A far-side wheel has the
            // opposite a2, and the sign change below makes both sides agree on the rolling
            // direction and the axle.
            w.rollingDirection = a1.Cross(a2);
            if (w.flags & WHEEL_FAR_SIDE) {
                w.rollingDirection = -w.rollingDirection;
                a2 = -a2;
            }
            // The wheel's frame without its spin: X the axle, Y the steering axis.
            Matrix frame = MATRIX_IDENTITY;
            const Vec3 x = Normalized(a2);
            const Vec3 z = Normalized(x.Cross(a1));
            // Y is rebuilt from the other two, so the frame stays orthogonal even when the
            // steering axis is not square to the axle.
            const Vec3 y = z.Cross(x);
            for (int k = 0; k < 3; ++k) {
                frame.m[k] = (&x.x)[k];
                frame.m[4 + k] = (&y.x)[k];
                frame.m[8 + k] = (&z.x)[k];
            }
            Quaternion q;
            q.FromMatrix(frame);
            w.steeringRotation = Product(m_qInverseChassisRotation, q);
        } else {
            w.steeringRotation = w.relativeRotation;
            w.rollingDirection = Vec3{0.0f, 0.0f, 1.0f};
        }
        w.flags |= WHEEL_FRAMES_DONE;
    }
}

void VehiclePhysics::ApplyDrive(float step)
{
    // Runs before the inputs are read, so what the listener sets already counts in this step.
    if (m_pDriveListener)
        m_pDriveListener->Update(*this, step);
    const float L = m_fSteerLimit;
    // A limit below pi/20 leaves no room: the wheels are held straight.
    const float c = L > PI_20 ? std::clamp(m_fSteerInput, PI_20 - L, L - PI_20) : 0.0f;
    const float chassisMass = m_ChassisMass.mass;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        if (!w.joint)
            continue;
        PhysicsJoint& j = *w.joint;
        if (w.flags & WHEEL_STEER) {
            // The steering rate is proportional to the remaining angle and capped: 0.2 radians to
            // go asks for 0.5 radians per second, 1 radian would ask for 2.5 and gets 2.356.
            const float v = std::clamp(2.5f * (c - j.GetHinge2Angle1()), -MAX_STEER_RATE, MAX_STEER_RATE);
            if (m_pDriver)
                m_pDriver->SteerWheel(*this, step, i);
            // Written after the driver's SteerWheel call, so these lines override what it may have
            // set for the same parameters.
            j.SetHinge2Param(dParamFMax, m_fSteerForceFactor * 8.0f * chassisMass);
            j.SetHinge2Param(dParamVel, v);
            j.SetHinge2Param(dParamLoStop, -L - PI_10);
            j.SetHinge2Param(dParamHiStop, L + PI_10);
            j.SetHinge2Param(dParamLoStop2, -NO_LIMIT);
            j.SetHinge2Param(dParamHiStop2, NO_LIMIT);
        } else {
            // Equal stops at 0 keep a wheel that does not steer pointing straight ahead.
            j.SetHinge2Param(dParamLoStop, 0.0f);
            j.SetHinge2Param(dParamHiStop, 0.0f);
            j.SetHinge2Param(dParamVel, 0.0f);
            j.SetHinge2Param(dParamFMax, 0.0f);
        }
        if (std::fabs(m_fMotorInput) > 0.1f) {
            // Axis 2 points the opposite way on the far side, so the sign must differ for both
            // wheels to roll the same way: a motor input of 20 becomes -20 on one side and 20 on
            // the other.
            const float d = (w.flags & WHEEL_FAR_SIDE) ? 1.0f : -1.0f;
            j.SetHinge2Param(dParamLoStop2, -NO_LIMIT);
            j.SetHinge2Param(dParamHiStop2, NO_LIMIT);
            if (w.flags & WHEEL_MOTOR) {
                float k = 1.0f;
                if (w.flags & WHEEL_STEER) {
                    // Driven wheels that steer lose speed demand in fast turns, fading in between
                    // 5 and 30 km/h. At 5 metres per second (18 km/h) t is 0.52, and a steering
                    // input of 0.5 gives k = 0.74. Standing still or moving backwards leaves k at
                    // 1.
                    const float t = Clamp01((3.6f * GetSpeed() - 5.0f) / 25.0f);
                    k = Clamp01(1.0f - t * std::fabs(m_fSteerInput));
                }
                j.SetHinge2Param(dParamFMax2, m_fMotorForceFactor * chassisMass);
                j.SetHinge2Param(dParamVel2, m_fMotorInput * d * k);
            } else {
                j.SetHinge2Param(dParamFMax2, 0.0f);
                j.SetHinge2Param(dParamVel2, 0.0f);
            }
        } else if (w.flags & WHEEL_BRAKE) {
            // At a motor input of 0.1 or less the motor works as a brake, aiming at a rate of 0
            // with the same force that drives. An input of 0.05 therefore brakes, yet still counts
            // as demand in GetSleepStatus.
            j.SetHinge2Param(dParamLoStop2, 0.0f);
            j.SetHinge2Param(dParamHiStop2, 0.0f);
            j.SetHinge2Param(dParamFMax2, m_fMotorForceFactor * chassisMass);
            j.SetHinge2Param(dParamVel2, 0.0f);
        }
    }
}

void VehiclePhysics::PostContacts(float step)
{
    if (m_pContactModel) {
        CollisionContact boxes[VEHICLE_MAX_CONTACTS];
        CollisionContact wheels[VEHICLE_MAX_CONTACTS];
        int32_t nBoxes = 0;
        int32_t nWheels = 0;
        for (int32_t k = 0; k < m_nContacts; ++k) {
            const uint32_t flags = m_aContactTags[k].flags;
            const CollisionContact& c = m_aContacts[k];
            if (flags & VEHICLE_TAG_SKIP)
                continue;
            if (flags & VEHICLE_TAG_LEVEL) {
                boxes[nBoxes++] = c;
            } else if (flags & VEHICLE_TAG_WHEEL) {
                const auto* body = c.shapeA ? static_cast<const PhysicsBody*>(c.shapeA->m_Spare) : nullptr;
                // Only a wheel moving into the surface faster than 10 units per second (1 metre
                // per second) is reported, which leaves out ordinary rolling. The normal points
                // towards the vehicle, hence the minus sign.
                if (body && -body->GetLinearVel().Dot(c.normal) > 10.0f)
                    wheels[nWheels++] = c;
            }
        }
        if (nBoxes > 0)
            m_pContactModel->OnContacts(*this, boxes, nBoxes, step, CONTACT_KIND_BOXES);
        if (nWheels > 0)
            m_pContactModel->OnContacts(*this, wheels, nWheels, step, CONTACT_KIND_WHEELS);
        m_pContactModel->Advance(step);
    }
    ApplyStabilizers();
    // Kept for PostStep, which divides the velocity change since this point by the step to get the
    // accelerations.
    m_vPreviousChassisVelocity = m_ChassisBody.GetLinearVel();
    for (int32_t i = 0; i < m_nWheels; ++i)
        m_aWheels[i].previousVelocity = m_aWheels[i].body.GetLinearVel();
}

void VehiclePhysics::ApplyStabilizers()
{
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        // Both bits must be set: the wheel has a stabilizer and touches the ground in this step.
        if ((w.flags & (WHEEL_STABILIZER | WHEEL_ON_GROUND)) != (WHEEL_STABILIZER | WHEEL_ON_GROUND))
            continue;
        int32_t k = 0;
        while (k < m_nContacts && !((m_aContactTags[k].flags & VEHICLE_TAG_WHEEL) && m_aContactTags[k].source == &w))
            ++k;
        if (k == m_nContacts)
            continue;
        // An upward force of 90 per unit of mass, about 92 percent of the weight at a gravity of
        // 98.1.
        const Vec3 F{0.0f, 90.0f * m_ChassisBody.GetMass().mass, 0.0f};
        const Vec3 d = m_vChassisPosition - m_aContacts[k].position;
        const Vec3& r = w.rollingDirection;
        // Removing the part along the rolling direction from arm and force leaves a torque about
        // that direction only, so the chassis is rolled but not pitched. Its sense opposes the
        // roll that an upward push at the contact would cause.
        const Vec3 dp = d - r * d.Dot(r);
        const Vec3 Fp = F - r * F.Dot(r);
        if (w.axle.x * dp.x + w.axle.z * dp.z > 0.0f)
            m_ChassisBody.AddTorque(dp.Cross(Fp) * w.stabilizer);
    }
}

void VehiclePhysics::PushAwayFromWalls(float step)
{
    const int32_t n = m_nLevelContacts;
    if (n <= 0)
        return;
    bool grounded = false;
    for (int32_t i = 0; i < m_nWheels; ++i)
        grounded = grounded || (m_aWheels[i].flags & WHEEL_ON_GROUND);
    WorldQuery* query = GetWorldQuery();
    if (!grounded || !query)
        return;
    for (int32_t k = 0; k < m_nContacts; ++k) {
        if (!(m_aContactTags[k].flags & VEHICLE_TAG_LEVEL))
            continue;
        const Vec3 u = RotateByChassis(VEC3_UP);
        // Fades the push with tilt: 0.8 when upright or upside down, and 0 once the up axis is
        // within 0.2 of horizontal.
        const float a = Clamp01(std::fabs(u.Dot(VEC3_UP)) - 0.2f);
        const Vec3& normal = m_aContacts[k].normal;
        const Vec3 h = Normalized(Vec3{normal.x, 0.0f, normal.z});
        // Dividing by the number of level contacts shares the push among them, and the 0.01 keeps
        // some push at zero depth. With a step of 0.01, a = 0.8, a depth of 0.5 and two contacts,
        // the move is 0.01 * 0.8 * 1.01 * 40 = 0.32 units.
        const Vec3 p = h * (step * a) * (2.0f * m_aContacts[k].depth + 0.01f) * (80.0f / static_cast<float>(n));
        const Vec3 start = m_vChassisPosition;
        const Vec3 end = start + p;
        Vec3 out;
        if (!query->SweepSphere(5.0f, &start, &end, &out, 1, nullptr))
            continue;
        // Chassis and wheels move by the same amount, so the joints between them are not strained.
        m_ChassisBody.SetPosition(m_ChassisBody.GetPosition() + p);
        for (int32_t i = 0; i < m_nWheels; ++i)
            m_aWheels[i].body.SetPosition(m_aWheels[i].body.GetPosition() + p);
    }
}

void VehiclePhysics::PostStep(float step)
{
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        const float radius = w.shape.m_Radius;
        if (w.flags & WHEEL_ON_GROUND)
            w.effectiveRadius = std::min(w.effectiveRadius + 0.1f * step, radius + 0.3f * w.traction);
        else
            w.effectiveRadius = std::max(w.effectiveRadius - 0.1f * step, radius);
    }
    // Takes over the solved pose first, because UpdateWheelAxes turns its vectors with
    // m_qChassisRotation.
    m_ChassisMatrix = m_ChassisBody.GetMatrix();
    m_vChassisPosition = m_ChassisBody.GetPosition();
    m_qChassisRotation = m_ChassisBody.GetRotation();
    UpdateWheelAxes();
    if (m_pPostStepListener) {
        // Cleared before the listener runs, so an excitation from an earlier step does not carry
        // over.
        m_pPostStepListener->SetExcitation(0.0f);
        m_pPostStepListener->Update(step, *this);
    }
    if (step > 1e-6f) {
        const float inv = 1.0f / step;
        m_vChassisAcceleration = (m_ChassisBody.GetLinearVel() - m_vPreviousChassisVelocity) * inv;
        for (int32_t i = 0; i < m_nWheels; ++i) {
            VehicleWheel& w = m_aWheels[i];
            w.acceleration = (w.body.GetLinearVel() - w.previousVelocity) * inv;
        }
    }
}

void VehiclePhysics::UpdateWheelAxes()
{
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        if (!w.joint)
            continue;
        w.steerAxisWorld = w.joint->GetHinge2Axis1();
        w.flags |= WHEEL_AXES_READ;
        Vec3 e;
        if (w.flags & WHEEL_STEER) {
            const Vec3 a2 = w.joint->GetHinge2Axis2();
            const Vec3 s = RotateByChassis(w.steerAxis);
            // Takes out the part along the chassis's steering axis, leaving the axle square to it.
            e = a2 - s * a2.Dot(s);
        } else {
            e = RotateByChassis(Vec3{1.0f, 0.0f, 0.0f});
            if (w.flags & WHEEL_FAR_SIDE)
                e = -e;
        }
        w.axle = Normalized(e);
        w.body.SetFiniteRotationAxis(w.axle);
    }
}

void VehiclePhysics::SyncTransforms(float dt)
{
    // Copies the poses out for the node and the graphics without moving the node itself; that is
    // left to VehicleCallbacks::UpdateNode.
    m_vNodePosition = m_ChassisBody.GetPosition();
    m_qNodeRotation = m_ChassisBody.GetRotation();
    m_NodeMatrix = m_ChassisBody.GetMatrix();
    for (int32_t i = 0; i < m_nWheels; ++i) {
        m_aWheels[i].graphicMatrix = m_aWheels[i].body.GetMatrix();
        m_aWheels[i].graphicPosition = m_aWheels[i].graphicMatrix.GetTranslation();
    }
    if (m_pDriver)
        m_pDriver->Update(*this, dt);
}

PhysicsBody* VehicleChassisOf(NodeAttachment* attachment)
{
    return attachment && attachment->m_iKind == ATTACHMENT_VEHICLE_PHYSICS
               ? &static_cast<VehiclePhysics*>(attachment)->m_ChassisBody
               : nullptr;
}

Matrix CompleteFrame(const Vec3& a, const Vec3& b)
{
    // The two vectors must not be parallel, or the cross product vanishes. For a = X and b = Y the
    // rows are X, Y and -Z, a frame of the opposite handedness to the identity.
    const Vec3 c = Normalized(a.Cross(b));
    const Vec3 y = Normalized(c.Cross(a));
    Matrix m = MATRIX_IDENTITY;
    const Vec3 rows[3] = {a, y, -c};
    for (int r = 0; r < 3; ++r) {
        m.m[r * 4 + 0] = rows[r].x;
        m.m[r * 4 + 1] = rows[r].y;
        m.m[r * 4 + 2] = rows[r].z;
    }
    return m;
}

namespace {

void SetRow(Matrix& m, int r, const Vec3& v)
{
    m.m[r * 4 + 0] = v.x;
    m.m[r * 4 + 1] = v.y;
    m.m[r * 4 + 2] = v.z;
}

// Row a takes the direction; row c = normalise(a x b_old), row b = normalise(c x a).
void FrameFromRow(Matrix& frame, int a, const Vec3& direction)
{
    // The row numbers wrap round, so row 1 uses row 2 as its hint and rebuilds row 0. This order
    // keeps the frame right-handed for each choice of a.
    const int b = (a + 1) % 3;
    const int c = (a + 2) % 3;
    // Read before any row is overwritten. The direction should have unit length, since it is
    // stored as given, and must not be parallel to this row.
    const Vec3 hint = frame.GetRow(b);
    const Vec3 rc = Normalized(direction.Cross(hint));
    const Vec3 rb = Normalized(rc.Cross(direction));
    SetRow(frame, a, direction);
    SetRow(frame, b, rb);
    SetRow(frame, c, rc);
}

}  // namespace

void FrameFromXAxis(Matrix& frame, const Vec3& direction)
{
    FrameFromRow(frame, 0, direction);
}

void FrameFromYAxis(Matrix& frame, const Vec3& direction)
{
    FrameFromRow(frame, 1, direction);
}

void FrameFromZAxis(Matrix& frame, const Vec3& direction)
{
    // Here the hint is the current X row: on an identity frame, the direction (0, 0, 1) gives back
    // the identity.
    FrameFromRow(frame, 2, direction);
}

}  // namespace Vask
