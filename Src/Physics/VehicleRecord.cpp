// The vehicle body record of saves: the whole dynamic state of a vehicle's
// model, its bodies, wheels, frames and hinge-2 joints. Written inline into
// the vehicle's object record (tags between the fields, no length).
#include "Physics/VehiclePhysics.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "Physics/VehicleMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ode/ode.h>

namespace Vask {

namespace {

constexpr int32_t TAG_START = 0x5443564E;  // 'TCVN'
constexpr int32_t TAG_BODY = 0x50484244;   // 'PHBD'
constexpr int32_t TAG_END = 0x4E454856;    // 'NEHV'
constexpr uint16_t RECORD_VERSION = 0x1001;
constexpr int8_t MARK_WHEEL = 0x77;        // 'w'
constexpr int8_t MARK_BODY_END = 0x6D;     // 'm'

// Reads of a field: the numbers of places, rotations, matrices and boxes
// must be finite, as the body record goes to the physics library; other
// types are plain values stored as they stand.
template <typename T>
void Checked(RecordArchive& archive, T& value)
{
    archive.Bytes(&value, static_cast<int32_t>(sizeof(T)));
}
void Checked(RecordArchive& archive, Vec3& value) { archive.Value(value); }
void Checked(RecordArchive& archive, Quaternion& value) { archive.Values(&value.x, 4); }
void Checked(RecordArchive& archive, Matrix& value) { archive.Value(value); }
template <size_t N>
void Checked(RecordArchive& archive, float (&values)[N])
{
    archive.Values(values, static_cast<int>(N));
}

// A field of the record: written as its little-endian bytes, read back
// through the checked read of its type.
template <typename T>
void Field(RecordArchive& archive, T& value)
{
    if (archive.IsWriting())
        archive.Bytes(&value, static_cast<int32_t>(sizeof(T)));
    else
        Checked(archive, value);
}

// A vector of 16 bytes: x, y, z and a fourth float nothing reads.
void Vector4(RecordArchive& archive, Vec3& v)
{
    float f[4] = {v.x, v.y, v.z, 0.0f};
    archive.Values(f, 4);
    if (archive.IsReading() && archive.Ok())
        v = Vec3{f[0], f[1], f[2]};
}

// A tag or a mark between the fields: a reader refuses another.
template <typename T>
void Tag(RecordArchive& archive, T tag)
{
    archive.Check(archive.Computed(tag) == tag);
}

void SetVector4(float out[4], const Vec3& v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = 0.0f;
}

Vec3 VectorOf(const float in[4])
{
    return Vec3{in[0], in[1], in[2]};
}

void CaptureLimitMotor(const PhysicsJoint& joint, int32_t group, Hinge2LimitMotor& out)
{
    out.velocity = joint.GetHinge2Param(dParamVel + group);
    out.maxForce = joint.GetHinge2Param(dParamFMax + group);
    out.loStop = joint.GetHinge2Param(dParamLoStop + group);
    out.hiStop = joint.GetHinge2Param(dParamHiStop + group);
    out.fudgeFactor = joint.GetHinge2Param(dParamFudgeFactor + group);
    out.normalCfm = joint.GetHinge2Param(dParamCFM + group);
    out.stopErp = joint.GetHinge2Param(dParamStopERP + group);
    out.stopCfm = joint.GetHinge2Param(dParamStopCFM + group);
    out.bounce = joint.GetHinge2Param(dParamBounce + group);
    // The library works the limit out at every step.
    out.limitState = 0;
    out.limitError = 0.0f;
}

void ApplyLimitMotor(PhysicsJoint& joint, int32_t group, const Hinge2LimitMotor& in)
{
    joint.SetHinge2Param(dParamLoStop + group, in.loStop);
    joint.SetHinge2Param(dParamHiStop + group, in.hiStop);
    joint.SetHinge2Param(dParamVel + group, in.velocity);
    joint.SetHinge2Param(dParamFMax + group, in.maxForce);
    joint.SetHinge2Param(dParamFudgeFactor + group, in.fudgeFactor);
    joint.SetHinge2Param(dParamCFM + group, in.normalCfm);
    joint.SetHinge2Param(dParamStopERP + group, in.stopErp);
    joint.SetHinge2Param(dParamStopCFM + group, in.stopCfm);
    joint.SetHinge2Param(dParamBounce + group, in.bounce);
}

// The part of a vector across the axis.
Vec3 Across(const Vec3& v, const Vec3& axis)
{
    return v - axis * v.Dot(axis);
}

}  // namespace

void CaptureHinge2State(const PhysicsJoint& joint, const PhysicsBody& body1, const PhysicsBody& body2,
                        const Vec3& reference1, Hinge2State& out)
{
    std::memset(&out, 0, sizeof(out));
    const Matrix inverse1 = RigidInverse(body1.GetMatrix());
    const Matrix inverse2 = RigidInverse(body2.GetMatrix());
    const Vec3 a1 = joint.GetHinge2Axis1();
    const Vec3 a2 = joint.GetHinge2Axis2();
    SetVector4(out.anchor1, inverse1.TransformPoint(joint.GetHinge2Anchor()));
    SetVector4(out.anchor2, inverse2.TransformPoint(joint.GetHinge2Anchor2()));
    SetVector4(out.axis1, inverse1.TransformVector(a1));
    SetVector4(out.axis2, inverse2.TransformVector(a2));
    SetVector4(out.reference1, reference1);
    SetVector4(out.reference2, inverse2.TransformVector(a2));
    CaptureLimitMotor(joint, 0, out.limit1);
    CaptureLimitMotor(joint, dParamGroup, out.limit2);
    out.cosInitial = a1.Dot(a2);
    out.sinInitial = a1.Cross(a2).Length();
    out.suspensionErp = joint.GetHinge2Param(dParamSuspensionERP);
    out.suspensionCfm = joint.GetHinge2Param(dParamSuspensionCFM);
}

void ApplyHinge2State(PhysicsJoint& joint, PhysicsBody& body1, PhysicsBody& body2, const Hinge2State& state)
{
    const Matrix m1 = body1.GetMatrix();
    const Matrix m2 = body2.GetMatrix();
    joint.SetHinge2Anchor(m1.TransformPoint(VectorOf(state.anchor1)));
    const Vec3 a1 = Normalized(m1.TransformVector(VectorOf(state.axis1)));
    const Vec3 a2 = m2.TransformVector(VectorOf(state.axis2));
    // The steering angle from the straight-ahead axle to the axle.
    const Vec3 straight = Across(m1.TransformVector(VectorOf(state.reference1)), a1);
    const Vec3 axle = Across(a2, a1);
    float angle = 0.0f;
    if (straight.Length() > 1e-6f && axle.Length() > 1e-6f)
        angle = std::atan2(a1.Dot(straight.Cross(axle)), straight.Dot(axle));
    // The library measures the angle from the pose the axes are set in: set
    // them with the wheel turned back to straight, then turn it again.
    const Quaternion rotation = body2.GetRotation();
    Quaternion back;
    back.FromAxisAngle(-angle, a1);
    body2.SetRotation(Product(back, rotation));
    joint.SetHinge2Axes(a1, RotateVector(back, a2));
    body2.SetRotation(rotation);
    ApplyLimitMotor(joint, 0, state.limit1);
    ApplyLimitMotor(joint, dParamGroup, state.limit2);
    joint.SetHinge2Param(dParamSuspensionERP, state.suspensionErp);
    joint.SetHinge2Param(dParamSuspensionCFM, state.suspensionCfm);
}

void VehiclePhysics::SerializeBody(RecordArchive& archive, PhysicsBody& body, Vec3& finiteAxis)
{
    Tag(archive, TAG_BODY);
    const uint32_t flags = archive.Computed(body.GetFlags());
    Vec3 position = body.GetPosition();
    Vector4(archive, position);
    const Quaternion q = body.GetRotation();
    float orientation[4] = {q.w, q.x, q.y, q.z};
    archive.Values(orientation, 4);
    // The quaternion is the pose; the matrix beside it is the same rotation.
    float R[12];
    body.GetRotationMatrix(R);
    archive.Values(R, 12);
    const Quaternion rotation{orientation[1], orientation[2], orientation[3], orientation[0]};
    if (archive.IsReading() && archive.Ok())
        archive.Check(CheckReadRotation(rotation));
    Vec3 motion[4] = {body.GetLinearVel(), body.GetAngularVel(), body.GetForce(), body.GetTorque()};
    for (Vec3& v : motion)
        Vector4(archive, v);
    Vector4(archive, finiteAxis);
    if (!archive.IsReading() || !archive.Ok())
        return;

    body.SetFlags(flags);
    body.SetPosition(position);
    body.SetRotation(rotation);
    body.SetLinearVel(motion[0]);
    body.SetAngularVel(motion[1]);
    body.SetForce(motion[2]);
    body.SetTorque(motion[3]);
}

void VehiclePhysics::Serialize(RecordArchive& archive)
{
    Tag(archive, TAG_START);
    const int16_t version = archive.Computed(static_cast<int16_t>(RECORD_VERSION));
    archive.Check(static_cast<uint16_t>(version) <= RECORD_VERSION);
    archive.Computed(int16_t{0});
    Vec3 chassisAxis = {0.0f, 0.0f, 0.0f};
    SerializeBody(archive, m_ChassisBody, chassisAxis);
    for (int32_t i = 0; i < m_nWheels && archive.Ok(); ++i) {
        VehicleWheel& w = m_aWheels[i];
        Tag(archive, MARK_WHEEL);
        // The axle is stored twice: the body's finite axis is not read back.
        Vec3 axis = w.axle;
        SerializeBody(archive, w.body, axis);
        Tag(archive, MARK_BODY_END);
        archive.ValueAs<int32_t>(w.flags);
        Field(archive, w.rollingDirection);
        Field(archive, w.steerAxisWorld);
        archive.Raw(w.effectiveRadius);
        Field(archive, w.graphicMatrix);
        Field(archive, w.noiseDisplacement);
        Field(archive, w.previousVelocity);
        Field(archive, w.acceleration);
        Field(archive, w.groundNormal);
        Field(archive, w.mass);
        Field(archive, w.offset);
        Field(archive, w.localMatrix);
        Field(archive, w.worldMatrix);
        Field(archive, w.inverseMatrix);
        Field(archive, w.relativeRotation);
        Field(archive, w.steeringRotation);
        Field(archive, w.steerAxis);
        archive.Raw(w.traction);
        Field(archive, w.axle);
        archive.Raw(w.stabilizer);
        if (archive.IsReading())
            w.groundSurface = nullptr;
    }
    const uint32_t levelContacts = archive.Computed(static_cast<uint32_t>(m_nLevelContacts));
    archive.Raw(m_fMotorInput);
    archive.Raw(m_fMotorForceFactor);
    archive.Raw(m_fSteerInput);
    archive.Raw(m_fSteerLimit);
    archive.Raw(m_fSteerForceFactor);
    if (m_pContactModel)
        m_pContactModel->Serialize(archive);
    Field(archive, m_ChassisMatrix);
    Field(archive, m_qChassisRotation);
    Field(archive, m_vChassisPosition);
    Field(archive, m_NodeMatrix);
    Field(archive, m_vNodePosition);
    Field(archive, m_qNodeRotation);
    archive.Raw(m_fRideHeight);
    Field(archive, m_afWorldBox);
    const int32_t stateFlags = archive.Computed(static_cast<int32_t>(m_dwStateFlags & ~VEHICLE_SLEEP_REFUSED));
    Field(archive, m_vChassisAcceleration);
    Field(archive, m_vPreviousChassisVelocity);
    const uint32_t joints = archive.Computed(static_cast<uint32_t>(m_nJoints));
    if (archive.IsReading() && archive.Ok() && joints > static_cast<uint32_t>(VEHICLE_MAX_WHEELS)) {
        LogMessage("WARNING: Vehicle record holds %u joints; at most %d fit", joints, VEHICLE_MAX_WHEELS);
        archive.Fail();
    }
    // A writer stores each joint's state as it is now; a reader keeps the
    // states for the joints the next set-up makes.
    for (uint32_t i = 0; i < joints && archive.Ok(); ++i) {
        Hinge2State captured;
        if (archive.IsWriting())
            CaptureHinge2State(m_aJoints[i], m_ChassisBody, m_aWheels[i].body, m_aWheels[i].steerReference, captured);
        Field(archive, archive.IsWriting() ? captured : m_aLoadedJoints[i]);
    }
    Field(archive, m_ChassisMass);
    Field(archive, m_qInverseChassisRotation);
    Field(archive, m_ChassisInverse);
    Field(archive, m_vForward);
    Field(archive, m_vSide);
    Field(archive, m_afLocalBox);
    archive.Raw(m_fMeanWheelRadius);
    archive.Raw(m_fWheelTraceAngle);
    archive.Raw(m_fStopErp);
    archive.Raw(m_fSurfaceErp);
    archive.Raw(m_fSlipCoeff);
    archive.Raw(m_fSurfaceMu);
    archive.Raw(m_fNoiseCoeff);
    Tag(archive, TAG_END);
    if (!archive.IsReading() || !archive.Ok())
        return;

    m_nLevelContacts = static_cast<int32_t>(std::min<uint32_t>(levelContacts, VEHICLE_MAX_CONTACTS));
    m_dwStateFlags = static_cast<uint32_t>(stateFlags);
    m_fCalmTimer = 0.0f;
    m_nLoadedJoints = static_cast<int32_t>(joints);
    if (m_nLoadedJoints > 0)
        m_dwStateFlags |= VEHICLE_LOADED_JOINTS;
    m_dwStateFlags &= ~VEHICLE_NODE_UPDATED;
    m_dwStateFlags |= VEHICLE_LOADED;
}

}  // namespace Vask
