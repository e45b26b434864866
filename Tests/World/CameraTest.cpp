// The camera: defaults, projection, view modes, frustum planes and the
// visibility tests, with worked numbers.
#include "World/Camera.h"

#include "Platform/Vfs/Vfs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Vask::BoundingBox;
using Vask::Camera;
using Vask::Vec3;

// Near distance of a default camera, as the Defaults test checks; the half sizes below belong to
// its near plane rectangle. The aspect 0.75 is height over width, so the width divides by it: 100
// * tan(fov / 2) = 41.42 for the height, 41.42 / 0.75 = 55.23 for the width.
constexpr float NEAR = 100.0f;
const float TAN_HALF = std::tan(Vask::CAMERA_DEFAULT_FOV * 0.5f);
const float HALF_H = NEAR * TAN_HALF;          // 41.42
const float HALF_W = NEAR * TAN_HALF / 0.75f;  // 55.23

void ExpectCameraVec(const Vec3& v, float x, float y, float z, float tolerance = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

void ExpectPlane(const Camera& camera, int i, float a, float b, float c, float d)
{
    SCOPED_TRACE(i);
    EXPECT_NEAR(camera.m_afPlanes[i][0], a, 1e-5f);
    EXPECT_NEAR(camera.m_afPlanes[i][1], b, 1e-5f);
    EXPECT_NEAR(camera.m_afPlanes[i][2], c, 1e-5f);
    EXPECT_NEAR(camera.m_afPlanes[i][3], d, 1e-2f);
}

TEST(CameraTest, Defaults)
{
    Camera camera;
    EXPECT_EQ(std::bit_cast<uint32_t>(camera.m_fFov), 0x3F490FDBu);
    EXPECT_EQ(camera.m_fTargetDistance, 1.0f);
    EXPECT_EQ(camera.m_iAxisMode, 1);
    ExpectCameraVec(camera.m_vDirection, 0, 0, 1);
    ExpectCameraVec(camera.m_vTarget, 0, 0, 1);
    ExpectCameraVec(camera.m_vUp, 0, 1, 0);
    ExpectCameraVec(camera.m_vRight, 1, 0, 0);
    EXPECT_EQ(camera.m_fFar, 100000.0f);
    EXPECT_EQ(camera.m_fNear, 100.0f);
    EXPECT_EQ(camera.m_fAspect, 0.75f);
    EXPECT_EQ(camera.m_iProjectionKind, 1);
    EXPECT_EQ(camera.m_bProjectionDirty, 1);
    EXPECT_EQ(camera.m_bViewDirty, 1);
}

TEST(CameraTest, PerspectiveAndOrthographicProjections)
{
    Camera camera;
    camera.UpdateProjection();
    const float* p = camera.m_Projection.m;
    const float cot = 1.0f / TAN_HALF;
    EXPECT_NEAR(p[0], 0.75f * cot, 1e-5f);
    EXPECT_NEAR(p[5], cot, 1e-5f);
    // Depth runs from 0 to 1 after the divide by w = z: at z = 100, 100 * 1.001001 - 100.1001 = 0,
    // and at z = 100000 the result equals w.
    EXPECT_NEAR(p[10], 100000.0f / 99900.0f, 1e-6f);
    EXPECT_EQ(p[11], 1.0f);
    EXPECT_NEAR(p[14], -100.0f * 100000.0f / 99900.0f, 1e-3f);
    EXPECT_EQ(p[15], 0.0f);
    // The side planes run through the eye and the near plane's edges, so their normals are (100,
    // 55.23) scaled by the length 114.24, about (0.875, 0.483) in x and z. The right plane mirrors
    // x, hence the negative third value.
    const float lw = std::sqrt(NEAR * NEAR + HALF_W * HALF_W);
    EXPECT_NEAR(camera.m_afSideNormals[0], NEAR / lw, 1e-6f);
    EXPECT_NEAR(camera.m_afSideNormals[1], HALF_W / lw, 1e-6f);
    EXPECT_NEAR(camera.m_afSideNormals[2], -NEAR / lw, 1e-6f);
    EXPECT_EQ(camera.m_bProjectionDirty, 0);

    camera.m_iProjectionKind = 0;
    camera.m_bProjectionDirty = 1;
    camera.UpdateProjection();
    const float half = Vask::CAMERA_DEFAULT_FOV * 0.5f;
    // The orthographic half extents use the sine of the half angles, not the tangent: half / 0.75
    // is pi / 6, so the half width is 100 * 0.5 = 50 and p[0] is 0.02.
    EXPECT_NEAR(p[0], 1.0f / (NEAR * std::sin(half / 0.75f)), 1e-7f);
    EXPECT_NEAR(p[5], 1.0f / (NEAR * std::sin(half)), 1e-7f);
    EXPECT_NEAR(p[10], 1.0f / 99900.0f, 1e-10f);
    EXPECT_NEAR(p[14], 100.0f / -99900.0f, 1e-7f);
    EXPECT_EQ(p[11], 0.0f);
    EXPECT_EQ(p[15], 1.0f);
}

TEST(CameraTest, FrustumPlanesOfTheDefaultCamera)
{
    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 0.0f, 10.0f};
    // No UpdateProjection call comes first: Update alone has to bring a new camera's side normals
    // and planes up to date.
    camera.Update();
    EXPECT_EQ(camera.m_bViewDirty, 0);
    const float lw = std::sqrt(NEAR * NEAR + HALF_W * HALF_W);
    const float lh = std::sqrt(NEAR * NEAR + HALF_H * HALF_H);
    ExpectPlane(camera, Vask::CAMERA_PLANE_NEAR, 0, 0, 1, -110.0f);
    ExpectPlane(camera, Vask::CAMERA_PLANE_FAR, 0, 0, -1, 100010.0f);
    // The four side planes pass through the eye, so d cancels the normal's z part there: 0.483 *
    // 10 - 4.83 = 0.
    ExpectPlane(camera, Vask::CAMERA_PLANE_LEFT, NEAR / lw, 0, HALF_W / lw, -10.0f * HALF_W / lw);
    ExpectPlane(camera, Vask::CAMERA_PLANE_RIGHT, -NEAR / lw, 0, HALF_W / lw, -10.0f * HALF_W / lw);
    ExpectPlane(camera, Vask::CAMERA_PLANE_TOP, 0, -NEAR / lh, HALF_H / lh, -10.0f * HALF_H / lh);
    ExpectPlane(camera, Vask::CAMERA_PLANE_BOTTOM, 0, NEAR / lh, HALF_H / lh, -10.0f * HALF_H / lh);
    // The view matrix: axes in the columns, the eye undone in the last row.
    EXPECT_EQ(camera.m_View.m[14], -10.0f);
    EXPECT_EQ(camera.m_View.m[10], 1.0f);
}

TEST(CameraTest, SpheresAndBoxesAreRejectedByTheFirstPlaneThatHasThemOutside)
{
    struct Sphere {
        Vec3 centre;
        float radius;
        bool visible;
        int32_t plane;
    };
    // A sphere is out when its centre lies further than its radius behind a plane. Centre z 50 is
    // 50 behind the near plane at 100, more than the radius 10; z 95 is 5 behind and still
    // visible.
    const Sphere spheres[] = {
        {{0, 0, 50}, 10, false, Vask::CAMERA_PLANE_NEAR},
        {{0, 0, 500}, 1, true, -1},
        {{0, 0, 95}, 10, true, -1},  // reaches over the near plane
        {{0, 0, 200000}, 1, false, Vask::CAMERA_PLANE_FAR},
        {{-10000, 0, 500}, 1, false, Vask::CAMERA_PLANE_LEFT},
        {{10000, 0, 500}, 1, false, Vask::CAMERA_PLANE_RIGHT},
        {{0, 10000, 500}, 1, false, Vask::CAMERA_PLANE_TOP},
        {{0, -10000, 500}, 1, false, Vask::CAMERA_PLANE_BOTTOM},
    };
    // Not updated by hand: the visibility tests have to refresh the planes of a dirty camera
    // themselves.
    Camera camera;
    for (const Sphere& s : spheres) {
        int32_t plane = -1;
        EXPECT_EQ(camera.IsSphereVisibleAt(s.centre, s.radius, &plane), s.visible) << s.centre.x << " " << s.centre.z;
        EXPECT_EQ(plane, s.plane);
    }

    struct Box {
        BoundingBox box;
        bool visible;
        int32_t plane;
    };
    // A box is out when it lies wholly outside one plane. The box from x -10000 to 9000 has its
    // corners beyond the left or right plane, yet neither plane has all of them outside, so it
    // counts as visible.
    const Box boxes[] = {
        {{{-1, -1, 50}, {1, 1, 150}}, true, -1},  // straddles the near plane
        {{{-1, -1, 10}, {1, 1, 99}}, false, Vask::CAMERA_PLANE_NEAR},
        {{{-10000, -1, 400}, {-9000, 1, 600}}, false, Vask::CAMERA_PLANE_LEFT},
        {{{-10000, -1, 400}, {9000, 1, 600}}, true, -1},  // spans the frustum
        {{{-1, -1, 100000.5f}, {1, 1, 100010}}, false, Vask::CAMERA_PLANE_FAR},
    };
    for (const Box& b : boxes) {
        int32_t plane = -1;
        EXPECT_EQ(camera.IsBoxVisible(b.box, &plane), b.visible) << b.box.min.x << " " << b.box.min.z;
        EXPECT_EQ(plane, b.plane);
    }
}

TEST(CameraTest, PointsAreRejectedOnlyWhenAllLieOutsideOnePlane)
{
    Camera camera;
    int32_t plane = -1;
    // An empty set counts as not visible, and the plane is written as 0, replacing the -1 set
    // above.
    EXPECT_FALSE(camera.ArePointsVisible(nullptr, 0, &plane));
    EXPECT_EQ(plane, 0);

    const Vec3 behind[5] = {{0, 0, 10}, {5, 0, 20}, {0, 5, 30}, {-5, 0, 40}, {0, 0, 99}};
    plane = -1;
    EXPECT_FALSE(camera.ArePointsVisible(behind, 5, &plane));
    EXPECT_EQ(plane, Vask::CAMERA_PLANE_NEAR);

    const Vec3 mixed[5] = {{0, 0, 10}, {5, 0, 20}, {0, 5, 30}, {-5, 0, 40}, {0, 0, 500}};
    EXPECT_TRUE(camera.ArePointsVisible(mixed, 5, nullptr));
    // Each point is out of view, but by a different plane, so the set passes. The test is
    // conservative: true means not rejected, not that a point is in view.
    const Vec3 leftAndRight[2] = {{-10000, 0, 500}, {10000, 0, 500}};
    EXPECT_TRUE(camera.ArePointsVisible(leftAndRight, 2, nullptr));
}

TEST(CameraTest, AxesModeTurnsTheFrameByAngleChangesOnly)
{
    Camera camera;
    camera.Update();
    camera.m_vAngles.y = 0.1f;
    camera.m_bViewDirty = 1;
    camera.Update();
    // Turned by 0.1 rad about the old up axis.
    ExpectCameraVec(camera.m_vRight, std::cos(0.1f), 0.0f, -std::sin(0.1f), 1e-6f);
    ExpectCameraVec(camera.m_vUp, 0.0f, 1.0f, 0.0f, 1e-6f);
    ExpectCameraVec(camera.m_vDirection, std::sin(0.1f), 0.0f, std::cos(0.1f), 1e-6f);
    EXPECT_EQ(camera.m_vLastAngles.y, 0.1f);

    // With the angles unchanged the turn must not be applied again, or the camera would spin by
    // 0.1 on each refresh. The bytes are compared, so even rounding drift in the right axis fails.
    const Vec3 right = camera.m_vRight;
    camera.m_bViewDirty = 1;
    camera.Update();
    EXPECT_EQ(std::memcmp(&right, &camera.m_vRight, sizeof(Vec3)), 0);
    EXPECT_NEAR(camera.m_View.m[2], std::sin(0.1f), 1e-6f);
}

TEST(CameraTest, AnglesModeTakesYawAndPitchFromTheDirection)
{
    Camera camera;
    camera.m_iAxisMode = 0;
    camera.m_vDirection = Vec3{1.0f, 0.0f, 0.0f};
    camera.Update();
    // Yaw -pi/2: forward along +x, right along -z.
    EXPECT_NEAR(camera.m_View.m[2], 1.0f, 1e-6f);
    EXPECT_NEAR(camera.m_View.m[6], 0.0f, 1e-6f);
    EXPECT_NEAR(camera.m_View.m[10], 0.0f, 1e-6f);
    ExpectCameraVec(camera.m_vRight, 0.0f, 0.0f, -1.0f, 1e-6f);
    ExpectCameraVec(camera.m_vDirection, 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(camera.IsSphereVisibleAt(Vec3{500, 0, 0}, 1, nullptr));
    EXPECT_FALSE(camera.IsSphereVisibleAt(Vec3{0, 0, 500}, 1, nullptr));

    // The angles offset the orientation: a yaw offset of -pi/2 turns back.
    camera.m_vAngles.y = -Vask::MATH_PI * 0.5f;
    camera.m_bViewDirty = 1;
    camera.Update();
    EXPECT_NEAR(camera.m_View.m[10], 1.0f, 1e-6f);
}

TEST(CameraTest, Targets)
{
    Camera camera;
    camera.m_vPosition = Vec3{1.0f, 0.0f, 0.0f};
    camera.Update();
    // The aim is (4, 0, 4) - (1, 0, 0) = (3, 0, 4), of length 5, so the unit direction is (0.6, 0,
    // 0.8).
    camera.SetTarget(Vec3{4.0f, 0.0f, 4.0f});
    ExpectCameraVec(camera.m_vDirection, 0.6f, 0.0f, 0.8f, 1e-6f);
    EXPECT_EQ(camera.m_fTargetDistance, 5.0f);
    EXPECT_EQ(camera.m_bViewDirty, 1);

    // The point already aimed at changes nothing.
    camera.Update();
    camera.SetTarget(Vec3{4.0f, 0.0f, 4.0f});
    EXPECT_EQ(camera.m_bViewDirty, 0);

    // A zero-length aim: zero direction, distance 0.
    camera.SetTarget(Vec3{1.0f, 0.0f, 0.0f});
    ExpectCameraVec(camera.m_vDirection, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(camera.m_fTargetDistance, 0.0f);
}

TEST(CameraTest, ViewAxesAndNearPlaneCorners)
{
    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
    // Takes the direction, then the up axis, and applies them at once, so the view flag is down
    // afterwards. The right axis is up cross direction: (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
    camera.SetViewAxes(Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f});
    EXPECT_EQ(camera.m_bViewDirty, 0);
    ExpectCameraVec(camera.m_vRight, 0.0f, 0.0f, -1.0f, 0.0f);
    EXPECT_TRUE(camera.IsSphereVisibleAt(Vec3{500, 0, 0}, 1, nullptr));
    int32_t plane = -1;
    EXPECT_FALSE(camera.IsSphereVisibleAt(Vec3{-500, 0, 0}, 1, &plane));
    EXPECT_EQ(plane, Vask::CAMERA_PLANE_NEAR);

    Vec3 tl, tr, br, bl;
    // The return value is the address of the second argument, the top right corner, not the first.
    EXPECT_EQ(camera.GetNearPlaneCorners(&tl, &tr, &br, &bl), &tr);
    ExpectCameraVec(tl, NEAR, HALF_H, HALF_W);
    ExpectCameraVec(tr, NEAR, HALF_H, -HALF_W);
    ExpectCameraVec(br, NEAR, -HALF_H, -HALF_W);
    ExpectCameraVec(bl, NEAR, -HALF_H, HALF_W);
}

TEST(CameraTest, MatricesTakenAsTheyAre)
{
    Camera source;
    source.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
    source.SetViewAxes(Vec3{0.0f, 0.0f, -1.0f}, Vec3{0.0f, 1.0f, 0.0f});

    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
    camera.UpdateProjection();
    camera.SetMatrices(source.m_View, source.m_Projection, false);
    EXPECT_EQ(camera.m_bViewDirty, 0);
    // Without planes the old (zero) planes stay.
    EXPECT_EQ(camera.m_afPlanes[0][2], 0.0f);
    camera.SetMatrices(source.m_View, source.m_Projection, true);
    ExpectCameraVec(camera.m_vRight, -1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(camera.IsSphereVisibleAt(Vec3{0, 0, -500}, 1, nullptr));
    EXPECT_FALSE(camera.IsSphereVisibleAt(Vec3{0, 0, 500}, 1, nullptr));
}

// A stream over bytes in memory.
class MemoryStream : public Vask::IFileStream {
public:
    explicit MemoryStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    // A read past the end copies nothing and leaves the position alone, so a short record ends in
    // a failed read, not in partial data.
    bool Read(void* buffer, uint32_t count) override
    {
        if (m_position + count > m_bytes.size())
            return false;
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return true;
    }
    bool Seek(int64_t, int) override { return false; }
    uint32_t Tell() const override { return m_position; }
    uint32_t Size() const override { return static_cast<uint32_t>(m_bytes.size()); }
    uint8_t ReadU8() override { return 0; }
    uint16_t ReadU16() override { return 0; }
    uint32_t ReadU32() override { return 0; }
    const uint8_t* GetContent() override { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }

private:
    std::string m_bytes;
    uint32_t m_position = 0;
};

// Copies the raw bytes of the value, so the argument's type fixes the field's width. The f on the
// float literals matters: a double would add 8 bytes instead of 4 and shift the rest of the
// record.
template <typename T>
std::string Bytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

TEST(CameraTest, CameraRecordsOfTheLevelFile)
{
    // The part both modes share, after the leading axis mode: projection kind, position, field of
    // view, far before near, aspect, angles and one more vector. The checked values differ from
    // the camera's defaults, so a field that was not read shows up.
    const std::string common = Bytes(int32_t{0}) + Bytes(Vec3{1, 2, 3}) + Bytes(0.5f) + Bytes(5000.0f) +
                               Bytes(2.0f) + Bytes(0.6f) + Bytes(Vec3{0.1f, 0.2f, 0.3f}) + Bytes(Vec3{0, 0, 1});
    // Angles mode: target and distance.
    {
        MemoryStream stream(Bytes(int32_t{0}) + common + Bytes(Vec3{7, 8, 9}) + Bytes(4.0f));
        Camera camera;
        camera.m_bViewDirty = 0;
        ASSERT_TRUE(camera.Read(&stream));
        EXPECT_EQ(stream.Tell(), stream.Size());
        EXPECT_EQ(camera.m_iAxisMode, 0);
        EXPECT_EQ(camera.m_iProjectionKind, 0);
        ExpectCameraVec(camera.m_vPosition, 1, 2, 3, 0);
        EXPECT_EQ(camera.m_fFov, 0.5f);
        EXPECT_EQ(camera.m_fFar, 5000.0f);
        EXPECT_EQ(camera.m_fNear, 2.0f);
        EXPECT_EQ(camera.m_fAspect, 0.6f);
        ExpectCameraVec(camera.m_vTarget, 7, 8, 9, 0);
        EXPECT_EQ(camera.m_fTargetDistance, 4.0f);
        ExpectCameraVec(camera.m_vLastAngles, 0.1f, 0.2f, 0.3f, 0);
        EXPECT_EQ(camera.m_bViewDirty, 1);
        EXPECT_EQ(camera.m_bProjectionDirty, 1);
    }
    // Axes mode: up and right.
    const std::string axes = Bytes(int32_t{1}) + common + Bytes(Vec3{0, 1, 0}) + Bytes(Vec3{-1, 0, 0});
    {
        MemoryStream stream(axes);
        Camera camera;
        ASSERT_TRUE(camera.Read(&stream));
        EXPECT_EQ(stream.Tell(), stream.Size());
        // The default camera's right axis is +x, so -x can come only from the record.
        ExpectCameraVec(camera.m_vRight, -1, 0, 0, 0);
    }
    // A short record fails.
    MemoryStream shortStream(axes.substr(0, axes.size() - 1));
    Camera camera;
    // One byte is missing from the last vector, the right axis, so its read fails and Read reports
    // it.
    EXPECT_FALSE(camera.Read(&shortStream));
}

}  // namespace
