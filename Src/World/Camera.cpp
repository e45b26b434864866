/*
 * Keeps a view matrix, a projection matrix and six world-space frustum planes, and tests points,
 * boxes and spheres against those planes. Setters and loading only raise dirty flags; the
 * visibility tests call Update when the view is stale, which builds the view, then the projection
 * if needed, then the planes from both. The view comes from either of two sources, picked by
 * m_iAxisMode: stored axes turned step by step, or a base direction with angle offsets.
 * SetMatrices and SetViewAxes bypass that path and leave the flags clear, so their matrices hold
 * until a flag is raised again.
 */
#include "World/Camera.h"

#include "Platform/Vfs/Vfs.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Multiplies a row vector by the upper 3x3 part, so the translation in m[12] to m[14] is left out;
// use it for directions and TimesMatrix for points.
Vec3 TimesRotation(const Vec3& v, const Matrix& r)
{
    const float* m = r.m;
    return Vec3{v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

Vec3 TimesMatrix(const Vec3& v, const Matrix& r)
{
    Vec3 out = TimesRotation(v, r);
    out.x += r.m[12];
    out.y += r.m[13];
    out.z += r.m[14];
    return out;
}

// The axis must have unit length, or the quaternion would not be a pure rotation.
Quaternion AxisRotation(const Vec3& axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return Quaternion{axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

Vec3 Combine(float a, const Vec3& u, float b, const Vec3& v)
{
    return Vec3{a * u.x + b * v.x, a * u.y + b * v.y, a * u.z + b * v.z};
}

}  // namespace

Camera::Camera()
    : m_fFov(CAMERA_DEFAULT_FOV),
      m_fTargetDistance(1.0f),
      m_iAxisMode(1),
      m_vPosition{0.0f, 0.0f, 0.0f},
      m_vDirection{0.0f, 0.0f, 1.0f},
      m_vTarget{0.0f, 0.0f, 1.0f},
      m_vAngles{0.0f, 0.0f, 0.0f},
      m_vLastAngles{0.0f, 0.0f, 0.0f},
      m_vUp{0.0f, 1.0f, 0.0f},
      m_vRight{1.0f, 0.0f, 0.0f},
      m_fFar(100000.0f),
      m_fNear(100.0f),
      m_fAspect(0.75f),
      m_bProjectionDirty(1),
      m_bViewDirty(1),
      m_iProjectionKind(CAMERA_PROJECTION_PERSPECTIVE),
      m_afSideNormals{},
      m_afPlanes{}
{
    m_Projection.SetIdentity();
    m_View.SetIdentity();
}

void Camera::SetTarget(const Vec3& point)
{
    if (std::memcmp(&point, &m_vTarget, sizeof(Vec3)) == 0)
        return;
    m_vTarget = point;
    AimAtTarget();
    m_bViewDirty = 1;
}

void Camera::AimAtTarget()
{
    m_vDirection = m_vTarget - m_vPosition;
    m_fTargetDistance = m_vDirection.Length();
    // With the target on the camera itself the direction stays zero, which avoids a division by
    // zero; BuildViewFromAngles then starts from +z, as atan2(0, 0) and asin(0) are both 0.
    if (m_fTargetDistance > 0.0f) {
        const float inv = 1.0f / m_fTargetDistance;
        m_vDirection = m_vDirection.MulScalar(inv);
    }
}

void Camera::ResetOrientation()
{
    m_vAngles = Vec3{0.0f, 0.0f, 0.0f};
    // Kept equal to m_vAngles so that the next BuildViewFromAxes finds no difference and does not
    // turn the fresh axes.
    m_vLastAngles = Vec3{0.0f, 0.0f, 0.0f};
    m_vUp = Vec3{0.0f, 1.0f, 0.0f};
    m_vRight = Vec3{1.0f, 0.0f, 0.0f};
    m_vDirection = Vec3{0.0f, 0.0f, 1.0f};
}

void Camera::UpdateProjection()
{
    // Update tests the view flag first, so a lens change must raise m_bViewDirty too if the planes
    // are to follow.
    if (!m_bProjectionDirty)
        return;
    const float half = m_fFov * 0.5f;
    float* p = m_Projection.m;
    for (int i = 0; i < 16; ++i)
        p[i] = 0.0f;
    float w;
    float h;
    if (m_iProjectionKind == CAMERA_PROJECTION_PERSPECTIVE) {
        const float tangent = std::tan(half);
        const float cotangent = 1.0f / tangent;
        // The aspect is height over width: 0.75 suits a 4:3 picture and narrows x against y.
        p[0] = m_fAspect * cotangent;
        p[5] = cotangent;
        p[10] = m_fFar / (m_fFar - m_fNear);
        p[11] = 1.0f;
        // With p[10] this maps view depth m_fNear to 0 and m_fFar to 1 after the divide by w,
        // which p[11] sets to the depth.
        p[14] = -m_fNear * m_fFar / (m_fFar - m_fNear);
        w = m_fNear * tangent / m_fAspect;
        h = m_fNear * tangent;
    } else {
        w = m_fNear * std::sin(half / m_fAspect);
        h = m_fNear * std::sin(half);
        p[0] = 1.0f / w;
        p[5] = 1.0f / h;
        p[10] = 1.0f / (m_fFar - m_fNear);
        p[14] = m_fNear / (m_fNear - m_fFar);
        p[15] = 1.0f;
    }
    const float lw = std::sqrt(m_fNear * m_fNear + w * w);
    const float lh = std::sqrt(m_fNear * m_fNear + h * h);
    float* n = m_afSideNormals;
    // Each pair weighs a sideways axis and the forward axis, giving a unit normal that points
    // inwards. The left edge point (-w, m_fNear) yields (-w * m_fNear + m_fNear * w) / lw = 0, so
    // it lies on the plane.
    n[0] = m_fNear / lw;   // left
    n[1] = w / lw;
    n[2] = -m_fNear / lw;  // right
    n[3] = w / lw;
    n[4] = -m_fNear / lh;  // top
    n[5] = h / lh;
    n[6] = m_fNear / lh;   // bottom
    n[7] = h / lh;
    m_bProjectionDirty = 0;
}

void Camera::BuildViewFromAxes()
{
    // Only the change since the last build is applied, about the camera's current axes:
    // m_vAngles.y going from 0.2 to 0.5 turns by 0.3. The order of the changes therefore matters.
    Vec3 delta = m_vAngles - m_vLastAngles;
    if (delta.x != 0.0f || delta.y != 0.0f || delta.z != 0.0f) {
        const Quaternion yaw = AxisRotation(m_vUp, delta.y);
        const Quaternion pitch = AxisRotation(m_vRight, delta.x);
        const Quaternion roll = AxisRotation(m_vDirection, delta.z);
        Quaternion turn;
        Quaternion::Multiply(turn, yaw, pitch);
        Quaternion::Multiply(turn, turn, roll);
        Matrix r;
        turn.ToMatrix(r);
        m_vRight = TimesRotation(m_vRight, r);
        m_vUp = TimesRotation(m_vUp, r);
        // Derived again from the other two so that rounding over many small turns cannot pull it
        // away from their perpendicular.
        m_vDirection = m_vRight.Cross(m_vUp);
        m_vRight.Normalize();
        m_vUp.Normalize();
        m_vDirection.Normalize();
        m_vLastAngles = m_vAngles;
    }
    m_View.SetViewFromAxes(m_vRight, m_vUp, m_vDirection, m_vPosition);
}

void Camera::BuildViewFromAngles()
{
    // m_vAngles are offsets on top of m_vDirection, which is not written back, so repeated builds
    // do not add up. The direction must be of unit length for asin. For direction (1, 0, 0) and no
    // offsets, yaw is -pi/2 and forward comes out as (1, 0, 0) again.
    const float yaw = -std::atan2(m_vDirection.x, m_vDirection.z) - m_vAngles.y;
    const float pitch = std::asin(m_vDirection.y) - m_vAngles.x;
    const float roll = m_vAngles.z;
    const float sy = std::sin(yaw), cy = std::cos(yaw);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sr = std::sin(roll), cr = std::cos(roll);
    m_vRight = Vec3{sr * sp * sy + cy * cr, sr * cp, sy * cr - sp * sr * cy};
    m_vUp = Vec3{cr * sp * sy - sr * cy, cr * cp, -sp * cy * cr - sy * sr};
    const Vec3 forward{-sy * cp, sp, cy * cp};
    m_View.SetViewFromAxes(m_vRight, m_vUp, forward, m_vPosition);
}

void Camera::BuildPlanes()
{
    const float* v = m_View.m;
    // The columns of the view's rotation part are the camera's axes in world space.
    const Vec3 right{v[0], v[4], v[8]};
    const Vec3 up{v[1], v[5], v[9]};
    const Vec3 forward{v[2], v[6], v[10]};
    const float along = m_vPosition.Dot(forward);
    const float* s = m_afSideNormals;
    auto set = [this](int i, const Vec3& n, float d) {
        m_afPlanes[i][0] = n.x;
        m_afPlanes[i][1] = n.y;
        m_afPlanes[i][2] = n.z;
        m_afPlanes[i][3] = d;
    };
    set(CAMERA_PLANE_NEAR, forward, -(along + m_fNear));
    set(CAMERA_PLANE_FAR, Vec3{-forward.x, -forward.y, -forward.z}, m_fFar + along);
    const Vec3 sides[4] = {Combine(s[0], right, s[1], forward), Combine(s[2], right, s[3], forward),
                           Combine(s[4], up, s[5], forward), Combine(s[6], up, s[7], forward)};
    // The side planes pass through the camera position; the order left, right, top, bottom must
    // match the plane constants.
    for (int i = 0; i < 4; ++i)
        set(CAMERA_PLANE_LEFT + i, sides[i], -m_vPosition.Dot(sides[i]));
}

void Camera::Update()
{
    if (!m_bViewDirty)
        return;
    if (m_iAxisMode != 0)
        BuildViewFromAxes();
    else
        BuildViewFromAngles();
    // Must come before BuildPlanes, which reads the side normals computed here.
    if (m_bProjectionDirty)
        UpdateProjection();
    BuildPlanes();
    m_bViewDirty = 0;
}

void Camera::SetMatrices(const Matrix& view, const Matrix& projection, bool planes)
{
    m_View = view;
    m_Projection = projection;
    if (planes) {
        const float* v = m_View.m;
        m_vRight = Vec3{v[0], v[4], v[8]};
        m_vUp = Vec3{v[1], v[5], v[9]};
        // Uses the stored m_vPosition and side normals, not values taken from the two matrices, so
        // these must already match.
        BuildPlanes();
    }
    m_bProjectionDirty = 0;
    m_bViewDirty = 0;
}

void Camera::SetViewAxes(const Vec3& forward, const Vec3& up)
{
    Vec3 right = up.Cross(forward);
    m_View.SetViewFromAxes(right, up, forward, m_vPosition);
    // Done first because SetMatrices clears the projection flag, which would otherwise leave an
    // old projection and old side normals in use.
    if (m_bProjectionDirty)
        UpdateProjection();
    const Matrix view = m_View;
    SetMatrices(view, m_Projection, true);
}

// Rejects only if all points lie outside one and the same plane, so points spread around the
// frustum can pass though none is inside. A count of 0 answers false with plane 0. The plane is
// written only on a false answer.
bool Camera::ArePointsVisible(const Vec3* points, int32_t count, int32_t* plane)
{
    if (m_bViewDirty)
        Update();
    for (int32_t i = 0; i < 6; ++i) {
        int32_t outside = 0;
        while (outside < count && PlaneDistance(i, points[outside]) < 0.0f)
            ++outside;
        if (outside == count) {
            if (plane)
                *plane = i;
            return false;
        }
    }
    return true;
}

bool Camera::IsBoxVisible(const BoundingBox& box, int32_t* plane)
{
    if (m_bViewDirty)
        Update();
    for (int32_t i = 0; i < 6; ++i) {
        // All eight corners lie outside exactly when the corner farthest
        // along the normal does.
        const float* q = m_afPlanes[i];
        // For normal (-1, 0, 0) and x from 2 to 5 this picks x = 2: with d = 3 the distance is 1
        // and the box stays, with d = 1 it is -1 and the box is rejected.
        const Vec3 far{q[0] >= 0.0f ? box.max.x : box.min.x, q[1] >= 0.0f ? box.max.y : box.min.y,
                       q[2] >= 0.0f ? box.max.z : box.min.z};
        if (PlaneDistance(i, far) < 0.0f) {
            if (plane)
                *plane = i;
            return false;
        }
    }
    return true;
}

bool Camera::IsSphereVisibleAt(const Vec3& centre, float radius, int32_t* plane)
{
    if (m_bViewDirty)
        Update();
    for (int32_t i = 0; i < 6; ++i) {
        // Relies on unit normals, since the distance is compared with a radius: at radius 5 a
        // centre 3 outside passes and one 6 outside fails.
        if (PlaneDistance(i, centre) < -radius) {
            if (plane)
                *plane = i;
            return false;
        }
    }
    return true;
}

// Being const, it cannot refresh a stale view, so call Update first. The corners are laid out in
// view space and carried to the world by the inverse view; the answer is the topRight pointer.
Vec3* Camera::GetNearPlaneCorners(Vec3* topLeft, Vec3* topRight, Vec3* bottomRight, Vec3* bottomLeft) const
{
    const float h = m_fNear * std::tan(m_fFov * 0.5f);
    const float w = h / m_fAspect;
    Matrix inverse;
    m_View.GetInverseRigid(inverse);
    *topLeft = TimesMatrix(Vec3{-w, h, m_fNear}, inverse);
    *topRight = TimesMatrix(Vec3{w, h, m_fNear}, inverse);
    *bottomRight = TimesMatrix(Vec3{w, -h, m_fNear}, inverse);
    *bottomLeft = TimesMatrix(Vec3{-w, -h, m_fNear}, inverse);
    return topRight;
}

bool Camera::Read(IFileStream* stream)
{
    // The order and sizes are the stored layout: 60 bytes here, then 24 more in axis mode or 16
    // otherwise. A failed read stops the rest but keeps the fields already filled.
    bool ok = stream->Read(&m_iAxisMode, 4) && stream->Read(&m_iProjectionKind, 4) &&
              stream->Read(&m_vPosition, 12) && stream->Read(&m_fFov, 4) && stream->Read(&m_fFar, 4) &&
              stream->Read(&m_fNear, 4) && stream->Read(&m_fAspect, 4) && stream->Read(&m_vAngles, 12) &&
              stream->Read(&m_vDirection, 12);
    if (ok) {
        if (m_iAxisMode != 0)
            ok = stream->Read(&m_vUp, 12) && stream->Read(&m_vRight, 12);
        else
            ok = stream->Read(&m_vTarget, 12) && stream->Read(&m_fTargetDistance, 4);
    }
    // The stored axes already contain these angles; without this the next build would turn them a
    // second time.
    m_vLastAngles = m_vAngles;
    m_bProjectionDirty = 1;
    m_bViewDirty = 1;
    return ok;
}

}  // namespace Vask
