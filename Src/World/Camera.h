#pragma once
// The view of the world used by rendering, culling, sound placement and the
// camera controllers: a placement, the projection settings, the projection
// and view matrices (row vectors, as Direct3D) and the six frustum planes.
//
// Camera space: x to the right, y up, z forward. Setters only mark the camera
// dirty; UpdateProjection and Update rebuild what is dirty, and the
// visibility tests call Update themselves. Owners that change the fov, near,
// far, aspect or projection kind set both dirty flags.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class IFileStream;

// Planes in their order; each normal points into the frustum.
enum CameraPlane : int32_t {
    CAMERA_PLANE_NEAR = 0,
    CAMERA_PLANE_FAR = 1,
    CAMERA_PLANE_LEFT = 2,
    CAMERA_PLANE_RIGHT = 3,
    CAMERA_PLANE_TOP = 4,
    CAMERA_PLANE_BOTTOM = 5,
};

constexpr int32_t CAMERA_PROJECTION_PERSPECTIVE = 1;

// The bits of pi / 4, the default field of view.
constexpr float CAMERA_DEFAULT_FOV = 0.78539818525314331f;

class Camera {
public:
    Camera();

    // Aims at point: direction, target distance and target follow, the view
    // is marked dirty. Nothing when point equals the target bit for bit.
    void SetTarget(const Vec3& point);
    // Direction and target distance from the position towards the target
    // (a zero direction when they coincide); no dirty flag changes.
    void AimAtTarget();
    // The frame back to looking along +z with +y up; no dirty flag changes.
    void ResetOrientation();
    void UpdateProjection();
    void Update();
    // Takes the matrices as they are; with planes, the axes and planes come
    // from the view. Clears both dirty flags.
    void SetMatrices(const Matrix& view, const Matrix& projection, bool planes);
    // Everything of the other camera: its values, both matrices, what is
    // derived from them and the frustum planes.
    void CopyFrom(const Camera& other) { *this = other; }
    // A view at the position along forward (right = up x forward).
    void SetViewAxes(const Vec3& forward, const Vec3& up);

    // Each test reports the first plane (near, far, left, right, top,
    // bottom) that rejects, in plane when not null.
    bool ArePointsVisible(const Vec3* points, int32_t count, int32_t* plane);
    bool IsBoxVisible(const BoundingBox& box, int32_t* plane);
    bool IsSphereVisibleAt(const Vec3& centre, float radius, int32_t* plane);

    // The corners of the near rectangle in world space from the current view
    // (no update); returns topRight.
    Vec3* GetNearPlaneCorners(Vec3* topLeft, Vec3* topRight, Vec3* bottomRight, Vec3* bottomLeft) const;
    // A camera record of the level file; false when a read fails.
    bool Read(IFileStream* stream);

    // Distance of p from plane i (not below zero: inside).
    float PlaneDistance(int32_t i, const Vec3& p) const
    {
        const float* q = m_afPlanes[i];
        return q[0] * p.x + q[1] * p.y + q[2] * p.z + q[3];
    }

    float m_fFov;
    float m_fTargetDistance;
    int32_t m_iAxisMode;  // 1: the frame turned by angle changes; 0: yaw and pitch from the direction
    Vec3 m_vPosition;
    Vec3 m_vDirection;
    Vec3 m_vTarget;
    Vec3 m_vAngles;  // x pitch, y yaw, z roll (radians)
    Vec3 m_vLastAngles;
    Vec3 m_vUp;
    Vec3 m_vRight;
    float m_fFar;
    float m_fNear;
    float m_fAspect;  // height / width
    uint8_t m_bProjectionDirty;
    uint8_t m_bViewDirty;
    Matrix m_Projection;
    Matrix m_View;
    int32_t m_iProjectionKind;
    // Side-plane normals in camera space as (x or y, z) pairs: left, right,
    // top, bottom.
    float m_afSideNormals[8];
    float m_afPlanes[6][4];

private:
    void BuildViewFromAxes();
    void BuildViewFromAngles();
    void BuildPlanes();
};

}  // namespace Vask
