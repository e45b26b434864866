// The vehicle body record of saves: the whole dynamic state of a vehicle's
// model, its bodies, wheels, frames and hinge-2 joints. Written inline into
// the vehicle's object record (tags between the fields, no length).
#include "Physics/VehiclePhysics.h"

#include "Base/Log.h"
#include "Core/Stream.h"
#include "Physics/VehicleMath.h"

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

// Raw little-endian fields: the types are plain values stored as they stand.
template <typename T>
bool Put(StreamWriter& s, const T& value)
{
    return s.Write(&value, static_cast<int32_t>(sizeof(T)));
}

template <typename T>
bool Get(StreamReader& s, T& value)
{
    return s.Read(&value, static_cast<int32_t>(sizeof(T)));
}

// The numbers of places, rotations, matrices and boxes must be finite: the
// body record goes to the physics library.
bool Get(StreamReader& s, Vec3& value) { return ReadStreamVec3(&s, value); }
bool Get(StreamReader& s, Quaternion& value) { return ReadStreamFinite(&s, &value.x, 4); }
bool Get(StreamReader& s, Matrix& value) { return ReadStreamMatrix(&s, value); }
template <size_t N>
bool Get(StreamReader& s, float (&values)[N])
{
    return ReadStreamFinite(&s, values, static_cast<int>(N));
}

// A vector of 16 bytes: x, y, z and a fourth float nothing reads.
bool PutVector4(StreamWriter& s, const Vec3& v)
{
    const float f[4] = {v.x, v.y, v.z, 0.0f};
    return s.Write(f, 16);
}

bool GetVector4(StreamReader& s, Vec3& v)
{
    float f[4];
    if (!ReadStreamFinite(&s, f, 4))
        return false;
    v = Vec3{f[0], f[1], f[2]};
    return true;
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

bool VehiclePhysics::SaveBody(const PhysicsBody& body, const Vec3& finiteAxis, StreamWriter& s)
{
    const Quaternion q = body.GetRotation();
    const float orientation[4] = {q.w, q.x, q.y, q.z};
    float R[12];
    body.GetRotationMatrix(R);
    return s.WriteInt32(TAG_BODY) && s.WriteUInt32(body.GetFlags()) && PutVector4(s, body.GetPosition()) &&
           s.Write(orientation, 16) && s.Write(R, 48) && PutVector4(s, body.GetLinearVel()) &&
           PutVector4(s, body.GetAngularVel()) && PutVector4(s, body.GetForce()) && PutVector4(s, body.GetTorque()) &&
           PutVector4(s, finiteAxis);
}

bool VehiclePhysics::LoadBody(PhysicsBody& body, Vec3& finiteAxis, StreamReader& s)
{
    int32_t tag = 0;
    uint32_t flags = 0;
    if (!s.ReadInt32(tag) || tag != TAG_BODY || !s.ReadUInt32(flags))
        return false;
    body.SetFlags(flags);
    Vec3 v;
    float orientation[4];
    float R[12];
    if (!GetVector4(s, v) || !ReadStreamFinite(&s, orientation, 4) || !ReadStreamFinite(&s, R, 12))
        return false;
    const Quaternion rotation{orientation[1], orientation[2], orientation[3], orientation[0]};
    if (!CheckReadRotation(rotation))
        return false;
    body.SetPosition(v);
    // The quaternion is the pose; the matrix beside it is the same rotation.
    body.SetRotation(rotation);
    // The motion vectors, each set as soon as it is read.
    static void (PhysicsBody::*const MOTION[])(const Vec3&) = {&PhysicsBody::SetLinearVel, &PhysicsBody::SetAngularVel,
                                                              &PhysicsBody::SetForce, &PhysicsBody::SetTorque};
    for (auto set : MOTION) {
        if (!GetVector4(s, v))
            return false;
        (body.*set)(v);
    }
    return GetVector4(s, finiteAxis);
}

bool VehiclePhysics::SaveRecord(StreamWriter& s) const
{
    if (!s.WriteInt32(TAG_START) || !s.WriteInt16(static_cast<int16_t>(RECORD_VERSION)) || !s.WriteInt16(0) ||
        !SaveBody(m_ChassisBody, Vec3{0.0f, 0.0f, 0.0f}, s))
        return false;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        const VehicleWheel& w = m_aWheels[i];
        if (!s.WriteInt8(MARK_WHEEL) || !SaveBody(w.body, w.axle, s) || !s.WriteInt8(MARK_BODY_END) ||
            !s.WriteInt32(static_cast<int32_t>(w.flags)) || !Put(s, w.rollingDirection) ||
            !Put(s, w.steerAxisWorld) || !s.WriteFloat(w.effectiveRadius) || !Put(s, w.graphicMatrix) ||
            !Put(s, w.noiseDisplacement) || !Put(s, w.previousVelocity) || !Put(s, w.acceleration) ||
            !Put(s, w.groundNormal) || !Put(s, w.mass) || !Put(s, w.offset) || !Put(s, w.localMatrix) ||
            !Put(s, w.worldMatrix) || !Put(s, w.inverseMatrix) || !Put(s, w.relativeRotation) ||
            !Put(s, w.steeringRotation) || !Put(s, w.steerAxis) || !s.WriteFloat(w.traction) || !Put(s, w.axle) ||
            !s.WriteFloat(w.stabilizer))
            return false;
    }
    if (!s.WriteUInt32(static_cast<uint32_t>(m_nLevelContacts)) || !s.WriteFloat(m_fMotorInput) ||
        !s.WriteFloat(m_fMotorForceFactor) || !s.WriteFloat(m_fSteerInput) || !s.WriteFloat(m_fSteerLimit) ||
        !s.WriteFloat(m_fSteerForceFactor))
        return false;
    if (m_pContactModel && !m_pContactModel->Save(s))
        return false;
    if (!Put(s, m_ChassisMatrix) || !Put(s, m_qChassisRotation) || !Put(s, m_vChassisPosition) ||
        !Put(s, m_NodeMatrix) || !Put(s, m_vNodePosition) || !Put(s, m_qNodeRotation) ||
        !s.WriteFloat(m_fRideHeight) || !Put(s, m_afWorldBox) ||
        !s.WriteInt32(static_cast<int32_t>(m_dwStateFlags & ~VEHICLE_SLEEP_REFUSED)) ||
        !Put(s, m_vChassisAcceleration) || !Put(s, m_vPreviousChassisVelocity) ||
        !s.WriteUInt32(static_cast<uint32_t>(m_nJoints)))
        return false;
    for (int32_t i = 0; i < m_nJoints; ++i) {
        Hinge2State state;
        CaptureHinge2State(m_aJoints[i], m_ChassisBody, m_aWheels[i].body, m_aWheels[i].steerReference, state);
        if (!Put(s, state))
            return false;
    }
    return Put(s, m_ChassisMass) && Put(s, m_qInverseChassisRotation) && Put(s, m_ChassisInverse) &&
           Put(s, m_vForward) && Put(s, m_vSide) && Put(s, m_afLocalBox) && s.WriteFloat(m_fMeanWheelRadius) &&
           s.WriteFloat(m_fWheelTraceAngle) && s.WriteFloat(m_fStopErp) && s.WriteFloat(m_fSurfaceErp) &&
           s.WriteFloat(m_fSlipCoeff) && s.WriteFloat(m_fSurfaceMu) && s.WriteFloat(m_fNoiseCoeff) &&
           s.WriteInt32(TAG_END);
}

bool VehiclePhysics::LoadRecord(StreamReader& s)
{
    int32_t tag = 0;
    int16_t version = 0;
    int16_t reserved = 0;
    if (!s.ReadInt32(tag) || tag != TAG_START || !s.ReadInt16(version) ||
        static_cast<uint16_t>(version) > RECORD_VERSION || !s.ReadInt16(reserved))
        return false;
    Vec3 unused;
    if (!LoadBody(m_ChassisBody, unused, s))
        return false;
    for (int32_t i = 0; i < m_nWheels; ++i) {
        VehicleWheel& w = m_aWheels[i];
        int8_t mark = 0;
        if (!s.ReadInt8(mark) || mark != MARK_WHEEL || !LoadBody(w.body, unused, s) || !s.ReadInt8(mark) ||
            mark != MARK_BODY_END)
            return false;
        int32_t flags = 0;
        if (!s.ReadInt32(flags) || !Get(s, w.rollingDirection) || !Get(s, w.steerAxisWorld) ||
            !s.ReadFloat(w.effectiveRadius) || !Get(s, w.graphicMatrix))
            return false;
        w.flags = static_cast<uint32_t>(flags);
        w.groundSurface = nullptr;
        if (!Get(s, w.noiseDisplacement) || !Get(s, w.previousVelocity) || !Get(s, w.acceleration) ||
            !Get(s, w.groundNormal) || !Get(s, w.mass) || !Get(s, w.offset) || !Get(s, w.localMatrix) ||
            !Get(s, w.worldMatrix) || !Get(s, w.inverseMatrix) || !Get(s, w.relativeRotation) ||
            !Get(s, w.steeringRotation) || !Get(s, w.steerAxis) || !s.ReadFloat(w.traction) || !Get(s, w.axle) ||
            !s.ReadFloat(w.stabilizer))
            return false;
    }
    uint32_t levelContacts = 0;
    if (!s.ReadUInt32(levelContacts) || !s.ReadFloat(m_fMotorInput) || !s.ReadFloat(m_fMotorForceFactor) ||
        !s.ReadFloat(m_fSteerInput) || !s.ReadFloat(m_fSteerLimit) || !s.ReadFloat(m_fSteerForceFactor))
        return false;
    m_nLevelContacts = static_cast<int32_t>(std::min<uint32_t>(levelContacts, VEHICLE_MAX_CONTACTS));
    if (m_pContactModel && !m_pContactModel->Load(s))
        return false;
    int32_t flags = 0;
    if (!Get(s, m_ChassisMatrix) || !Get(s, m_qChassisRotation) || !Get(s, m_vChassisPosition) ||
        !Get(s, m_NodeMatrix) || !Get(s, m_vNodePosition) || !Get(s, m_qNodeRotation) ||
        !s.ReadFloat(m_fRideHeight) || !Get(s, m_afWorldBox) || !s.ReadInt32(flags))
        return false;
    m_dwStateFlags = static_cast<uint32_t>(flags);
    if (!Get(s, m_vChassisAcceleration) || !Get(s, m_vPreviousChassisVelocity))
        return false;
    m_fCalmTimer = 0.0f;
    uint32_t joints = 0;
    if (!s.ReadUInt32(joints))
        return false;
    if (joints > static_cast<uint32_t>(VEHICLE_MAX_WHEELS)) {
        LogMessage("WARNING: Vehicle record holds %u joints; at most %d fit", joints, VEHICLE_MAX_WHEELS);
        return false;
    }
    m_nLoadedJoints = static_cast<int32_t>(joints);
    if (m_nLoadedJoints > 0)
        m_dwStateFlags |= VEHICLE_LOADED_JOINTS;
    for (int32_t i = 0; i < m_nLoadedJoints; ++i)
        if (!Get(s, m_aLoadedJoints[i]))
            return false;
    if (!Get(s, m_ChassisMass) || !Get(s, m_qInverseChassisRotation) || !Get(s, m_ChassisInverse) ||
        !Get(s, m_vForward) || !Get(s, m_vSide) || !Get(s, m_afLocalBox) || !s.ReadFloat(m_fMeanWheelRadius) ||
        !s.ReadFloat(m_fWheelTraceAngle) || !s.ReadFloat(m_fStopErp) || !s.ReadFloat(m_fSurfaceErp) ||
        !s.ReadFloat(m_fSlipCoeff) || !s.ReadFloat(m_fSurfaceMu) || !s.ReadFloat(m_fNoiseCoeff) ||
        !s.ReadInt32(tag) || tag != TAG_END)
        return false;
    m_dwStateFlags &= ~VEHICLE_NODE_UPDATED;
    m_dwStateFlags |= VEHICLE_LOADED;
    return true;
}

}  // namespace Vask
