// Cut-scene camera descriptions: camera files (a hand-made byte fixture,
// files written from their text form, refused and damaged files, tracks
// replaced by a second load), the start of a cut-scene and the per-frame
// animation of its camera.
#include "WorldTestSupport.h"
#include "World/CameraDesc.h"

#include "Animation/AnimationTestSupport.h"
#include "Animation/AnimationTrack.h"
#include "ByteFixture.h"
#include "CameraFileWriter.h"
#include "Core/ConVar.h"
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/TextScript.h"
#include "RenderSystem/RenderTestSupport.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Vask;
using VaskTest::Bytes;
using VaskTest::ScriptLines;

namespace {

constexpr float HALF_PI = 1.57079637f;

using WorldTest::ExpectVec;

// The fixed part of a camera file: header, look-at byte, field of view,
// position (1, 2, 3), target (4, 5, 6) and rotation (0, 0, 0, 1).
Bytes Head(uint8_t lookAt = 1, float fov = HALF_PI, uint32_t magic = CAMERA_FILE_MAGIC, uint32_t word = 7,
           uint32_t version = CAMERA_FILE_VERSION)
{
    return Bytes().U32(magic).U32(word).U32(version).U8(lookAt).F32(fov).Floats({1, 2, 3, 4, 5, 6, 0, 0, 0, 1});
}

// Track payloads laid down by hand.
Bytes LinearPoints()  // LINEAR POINT3: (10, 0, 0) at 0, (20, 0, 0) at 10
{
    return Bytes().U8(1).U8(2).U16(2).Floats({0, 10, 0, 0}).Floats({10, 20, 0, 0});
}
Bytes CubicFloat()  // CUBIC FLOAT in the stream layout: value 0.5, tangents 0.25 and 0.75
{
    return Bytes().U8(3).U8(1).U16(1).Floats({0, 0.5f, 0.25f, 0.75f});
}
Bytes LinearFloat(float a, float b)
{
    return Bytes().U8(1).U8(1).U16(2).Floats({0, a}).Floats({10, b});
}

// A camera file of the head and the five entries (empty bytes: no track).
Bytes File(const Bytes& head, const std::vector<Bytes>& entries)
{
    Bytes file = head;
    for (const Bytes& track : entries) {
        file.U8(track.Size() ? 1 : 0);
        file.Append(track);
    }
    return file;
}

class CameraFileTest : public ::testing::Test {
protected:
    std::string Write(const char* name, const Bytes& bytes)
    {
        const std::string path = folder.Path(name);
        VaskTest::WriteBytes(path, bytes.Str());
        return path;
    }

    VaskTest::VfsFolder folder;
    VaskTest::LogCapture log;
    CameraDesc desc;
};

TEST_F(CameraFileTest, ReadsAHandMadeFile)
{
    const std::string path =
        Write("hand.cam", File(Head(), {LinearPoints(), Bytes(), Bytes(), CubicFloat(), LinearFloat(0, 1)}));
    ASSERT_TRUE(desc.Load(path.c_str()));
    EXPECT_STREQ(desc.m_sName.c_str(), path.c_str());
    EXPECT_EQ(desc.m_dwFlags, CAMERA_DESC_LOOK_AT);
    EXPECT_FLOAT_EQ(desc.m_fFov, 90.0f);
    ExpectVec(desc.m_vPosition, 1, 2, 3, 0);
    ExpectVec(desc.m_vTarget, 4, 5, 6, 0);
    EXPECT_EQ(desc.m_qRotation.w, 1.0f);
    EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_ROTATION], nullptr);
    EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_TARGET], nullptr);
    ASSERT_NE(desc.m_apTracks[CAMERA_TRACK_POSITION], nullptr);
    EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_POSITION]->GetKey(1).vec3[0], 20.0f);
    // The field-of-view track's cubic key carries both tangents in this file.
    const AnimationTrack* fov = desc.m_apTracks[CAMERA_TRACK_FOV];
    ASSERT_NE(fov, nullptr);
    EXPECT_EQ(fov->GetKey(0).in1, 0.25f);
    EXPECT_EQ(fov->GetKey(0).out1, 0.75f);
    ASSERT_NE(desc.m_apTracks[CAMERA_TRACK_ROLL], nullptr);

    // A zero look-at byte loads in rotation mode and clears pinned values.
    desc.SetOverridePosition(&desc.m_vTarget);
    ASSERT_TRUE(desc.Load(Write("still.cam", File(Head(0), {Bytes(), Bytes(), Bytes(), Bytes(), Bytes()})).c_str()));
    EXPECT_EQ(desc.m_dwFlags, 0u);
}

TEST_F(CameraFileTest, RefusedAndDamagedFilesLeaveTheDescriptionAsItWas)
{
    const std::string good = Write("good.cam", File(Head(), {LinearPoints(), Bytes(), Bytes(), Bytes(), Bytes()}));
    ASSERT_TRUE(desc.Load(good.c_str()));
    const AnimationTrack* kept = desc.m_apTracks[CAMERA_TRACK_POSITION];
    const Bytes none;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* warning;  // null: refused without a line of its own
    };
    const Case cases[] = {
        {"reversed", File(Head(0, 1.0f, 0x4D414353), {none, none, none, none, none}), nullptr},
        {"zero word", File(Head(0, 1.0f, CAMERA_FILE_MAGIC, 0), {none, none, none, none, none}), nullptr},
        {"version", File(Head(0, 1.0f, CAMERA_FILE_MAGIC, 7, 255), {none, none, none, none, none}), nullptr},
        {"header cut", Head(0, 1.0f).Cut(10), nullptr},
        {"settings cut", Head(0, 1.0f).Cut(30), "is cut short"},
        {"entries cut", File(Head(0, 1.0f), {none, none}), "is cut short before its Target track entry"},
        {"track cut", File(Head(0, 1.0f), {none, none, none, LinearFloat(0, 1).Cut(10), none}),
         "its Fov track is damaged"},
        {"key type 4", File(Head(0, 1.0f), {none, none, none, none, Bytes().U8(1).U8(4).U16(0)}),
         "its Roll track is damaged"},
        // A well-formed track in the wrong slot: a scalar where points belong.
        {"wrong type", File(Head(0, 1.0f), {LinearFloat(0, 1), none, none, none, none}),
         "its Position track has key type 1, 2 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        EXPECT_FALSE(desc.Load(Write("bad.cam", c.bytes).c_str()));
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning));
        }
        EXPECT_EQ(desc.m_dwFlags, CAMERA_DESC_LOOK_AT);
        EXPECT_FLOAT_EQ(desc.m_fFov, 90.0f);
        EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_POSITION], kept);
        EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_FOV], nullptr);
        EXPECT_STREQ(desc.m_sName.c_str(), good.c_str());
    }
    EXPECT_FALSE(desc.Load(folder.Path("missing.cam").c_str()));
}

int g_released = 0;
void CountRelease(AnimationTrack*)
{
    ++g_released;
}

TEST_F(CameraFileTest, ASecondLoadReleasesTheTracksItReplaces)
{
    ASSERT_TRUE(desc.Load(
        Write("a.cam", File(Head(), {LinearPoints(), Bytes(), LinearPoints(), Bytes(), Bytes()})).c_str()));
    desc.m_apTracks[CAMERA_TRACK_POSITION]->SetReleaseHook(CountRelease);
    const AnimationTrack* target = desc.m_apTracks[CAMERA_TRACK_TARGET];
    g_released = 0;
    // A track without keys counts as none.
    const Bytes empty = Bytes().U8(1).U8(2).U16(0);
    ASSERT_TRUE(desc.Load(Write("b.cam", File(Head(), {LinearPoints(), Bytes(), empty, Bytes(), Bytes()})).c_str()));
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(desc.m_apTracks[CAMERA_TRACK_TARGET], target);
}

// --- Written from the text form ------------------------------------------------

TEST(CameraFileWriter, TextRoundTripsThroughTheFile)
{
    ScriptLines text({
        "LookAt   = false;",
        "Fov      = 1.0471976;   // radians",
        "Position = <0, 2, -10>;",
        "Target   = <0, 1, 0>;",
        "Rotation = <-0.70710677, 0, 0, 0.70710677>;",
        "PositionTrack",
        "{",
        "    Interpolation = TCBSPLINE;",
        "    Type          = POINT3;",
        "    key   0 <0,2,-10>",
        "    key  50 <8.66,2,5> <0.2,0.1,0.5,0,0>",
        "    key 100 <0,2,-10>",
        "}",
        "RotationTrack",
        "{",
        "    Type = QUAT;",
        "    key   0 <-90,1,0,0>",
        "    key 100 <90,0,1,0>",
        "}",
        "FovTrack",
        "{",
        "    Interpolation = CUBIC;",
        "    Type          = FLOAT;",
        "    key   0 <1.0>",
        "    key  40 <1.4>",
        "    key 100 <0.9>",
        "}",
    });
    Tools::CameraFileContent content;
    std::string error;
    ASSERT_TRUE(Tools::ParseCameraText(text.script, content, error)) << error;
    EXPECT_EQ(content.tracks[CAMERA_TRACK_TARGET], nullptr);
    EXPECT_EQ(content.tracks[CAMERA_TRACK_ROLL], nullptr);

    VaskTest::VfsFolder folder;
    const std::string path = folder.Path("round.cam");
    ASSERT_TRUE(Tools::SaveCameraFile(content, path.c_str(), error)) << error;
    CameraDesc desc;
    ASSERT_TRUE(desc.Load(path.c_str()));
    EXPECT_EQ(desc.m_dwFlags, 0u);
    EXPECT_FLOAT_EQ(desc.m_fFov, 60.0f);
    ExpectVec(desc.m_vPosition, 0, 2, -10, 0);
    ExpectVec(desc.m_vTarget, 0, 1, 0, 0);
    EXPECT_EQ(desc.m_qRotation.x, -0.70710677f);
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        ASSERT_EQ(desc.m_apTracks[slot] != nullptr, content.tracks[slot] != nullptr) << slot;
        if (content.tracks[slot])
            VaskTest::ExpectSameKeys(*desc.m_apTracks[slot], *content.tracks[slot], 0.0f, CameraTrackName(slot));
    }
}

TEST(CameraFileWriter, RefusesBadTexts)
{
    struct Case {
        std::vector<const char*> lines;
        const char* error;
    };
    const Case cases[] = {
        {{"// a camera", "Position = <1, 2>;"}, "line 2: Position needs 3 numbers"},
        {{"Rotation = <0, 0, 0, x>;"}, "line 1: Rotation needs 4 numbers"},
        {{"Fov = wide;"}, "line 1: Fov needs a number"},
        {{"RollTrack", "{", "  Type = POINT3;", "  key 0 <1,2,3>", "}"}, "RollTrack: key type POINT3, FLOAT expected"},
        {{"TargetTrack", "{", "  Type = POINT3;", "}"}, "TargetTrack: no keys"},
        {{"FovTrack", "{", "  key 0 <1>", "}"}, "FovTrack: no track type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        VaskTest::LogCapture log;
        ScriptLines text(c.lines);
        Tools::CameraFileContent content;
        std::string error;
        EXPECT_FALSE(Tools::ParseCameraText(text.script, content, error));
        EXPECT_EQ(error, c.error);
    }

    // Tracks set in memory are checked the same way before anything is written.
    Tools::CameraFileContent content;
    content.tracks[CAMERA_TRACK_ROTATION] = new AnimationTrack();
    content.tracks[CAMERA_TRACK_ROTATION]->AddKey(0.0f)->scalar = 1.0f;
    MemoryStreamWriter out;
    std::string error;
    EXPECT_FALSE(Tools::WriteCameraFile(content, out, error));
    EXPECT_EQ(error, "RotationTrack: key type FLOAT, QUAT expected");
    EXPECT_TRUE(out.GetData().empty());
}

// --- Cut-scene start and animation ------------------------------------------------

class CameraDescAnimateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
        camera.m_vTarget = Vec3{0.0f, 0.0f, 10.0f};
    }

    // Gives slot a linear track of two keys, a at time 0 and b at time 10,
    // in the fields of the key type (the absolute rotation of QUAT keys).
    void AddTrack(int32_t slot, int32_t type, std::initializer_list<float> a, std::initializer_list<float> b)
    {
        auto* track = new AnimationTrack();
        track->SetKeyType(type);
        const std::initializer_list<float>* values[2] = {&a, &b};
        for (int32_t k = 0; k < 2; ++k) {
            TrackKey* key = track->AddKey(10.0f * static_cast<float>(k));
            *key = TrackKey{};
            key->time = 10.0f * static_cast<float>(k);
            float* field = type == TrackKeyType::FLOAT ? &key->scalar
                           : type == TrackKeyType::POINT3 ? key->vec3
                                                          : key->vec4;
            std::copy(values[k]->begin(), values[k]->end(), field);
        }
        desc.m_apTracks[slot] = track;
    }

    void Clean()
    {
        camera.m_bViewDirty = 0;
        camera.m_bProjectionDirty = 0;
    }

    CameraDesc desc;
    Camera camera;
    CameraTrackState state;
};

TEST_F(CameraDescAnimateTest, StartSetsProjectionFrameAndHints)
{
    desc.m_fFov = 90.0f;
    desc.m_vPosition = Vec3{0.0f, 0.0f, -5.0f};
    desc.m_vTarget = Vec3{0.0f, 0.0f, 5.0f};
    // The file's frame turned a quarter about x: it looks along +z with y up.
    desc.m_qRotation = Quaternion{-0.70710677f, 0.0f, 0.0f, 0.70710677f};
    r_farclip.SetFloat(2500.0f);
    struct Case {
        float aspect;
        bool lookAt;
        float fov;
    };
    const Case cases[] = {
        {4.0f / 3.0f, false, 0.75f * HALF_PI},
        {4.0f / 3.0f, true, 0.75f * HALF_PI},
        {0.0f, false, HALF_PI},  // a degenerate screen counts as square
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookAt);
        Camera fresh;
        fresh.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
        fresh.m_bViewDirty = 0;
        fresh.m_bProjectionDirty = 0;
        state.m_aiKeys[2] = 4;
        desc.SetLookAtMode(c.lookAt);
        desc.ApplyToCamera(fresh, state, c.aspect);
        EXPECT_FLOAT_EQ(fresh.m_fFov, c.fov);
        EXPECT_FLOAT_EQ(fresh.m_fAspect, c.aspect > 0.0f ? 0.75f : 1.0f);
        EXPECT_EQ(fresh.m_fNear, 1.0f);
        EXPECT_EQ(fresh.m_fFar, 2500.0f);
        EXPECT_EQ(fresh.m_bProjectionDirty, 1);
        EXPECT_EQ(fresh.m_bViewDirty, 1);
        EXPECT_EQ(fresh.m_iAxisMode, c.lookAt ? 0 : 1);
        ExpectVec(fresh.m_vPosition, 0, 0, -5, 0);
        ExpectVec(fresh.m_vDirection, 0, 0, 1);
        if (!c.lookAt) {
            ExpectVec(fresh.m_vUp, 0, 1, 0);
            ExpectVec(fresh.m_vRight, 1, 0, 0);
        } else {
            EXPECT_FLOAT_EQ(fresh.m_fTargetDistance, 10.0f);
        }
        for (int32_t key : state.m_aiKeys)
            EXPECT_EQ(key, -1);
    }
    r_farclip.SetFloat(4000.0f);
}

TEST_F(CameraDescAnimateTest, NoTracksLeaveTheCameraAlone)
{
    desc.ApplyToCamera(camera, state, 1.0f);
    const Camera before = camera;
    Clean();
    desc.Animate(camera, 5.0f, state);
    EXPECT_EQ(camera.m_bViewDirty, 0);
    EXPECT_EQ(std::memcmp(&camera.m_vPosition, &before.m_vPosition, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&camera.m_vDirection, &before.m_vDirection, sizeof(Vec3)), 0);
}

TEST_F(CameraDescAnimateTest, RotationModeFollowsPositionFovAndRotationTracks)
{
    AddTrack(CAMERA_TRACK_POSITION, TrackKeyType::POINT3, {0, 0, 0}, {10, 0, 0});
    AddTrack(CAMERA_TRACK_FOV, TrackKeyType::FLOAT, {1}, {2});
    // From looking along +z to looking along -y (the file's own frame).
    AddTrack(CAMERA_TRACK_ROTATION, TrackKeyType::QUAT, {-0.70710677f, 0, 0, 0.70710677f}, {0, 0, 0, 1});
    desc.ApplyToCamera(camera, state, 1.0f);
    camera.m_fAspect = 0.75f;
    Clean();
    desc.Animate(camera, 10.0f, state);
    ExpectVec(camera.m_vPosition, 10, 0, 0);
    EXPECT_NEAR(camera.m_fFov, 2.0f * 0.75f, 1e-6f);
    EXPECT_EQ(camera.m_bProjectionDirty, 1);
    EXPECT_EQ(camera.m_bViewDirty, 1);
    ExpectVec(camera.m_vDirection, 0, -1, 0);
    ExpectVec(camera.m_vUp, 0, 0, 1);
    // Each evaluation keeps its hint; the last key gives 0.
    desc.Animate(camera, 5.0f, state);
    EXPECT_EQ(state.m_aiKeys[CAMERA_TRACK_POSITION], 0);
    ExpectVec(camera.m_vPosition, 5, 0, 0);

    // A pinned position wins over the track.
    const Vec3 pin{1.0f, 2.0f, 3.0f};
    desc.SetOverridePosition(&pin);
    desc.Animate(camera, 7.0f, state);
    ExpectVec(camera.m_vPosition, 1, 2, 3, 0);
    desc.SetOverridePosition(nullptr);
    desc.Animate(camera, 7.0f, state);
    ExpectVec(camera.m_vPosition, 7, 0, 0);
}

TEST_F(CameraDescAnimateTest, LookAtModeFollowsTargetAndRoll)
{
    AddTrack(CAMERA_TRACK_TARGET, TrackKeyType::POINT3, {0, 0, 10}, {10, 0, 0});
    AddTrack(CAMERA_TRACK_ROLL, TrackKeyType::FLOAT, {0}, {0.5f});
    desc.SetLookAtMode(true);
    desc.m_vTarget = Vec3{0.0f, 0.0f, 10.0f};
    desc.ApplyToCamera(camera, state, 1.0f);
    Clean();
    desc.Animate(camera, 10.0f, state);
    ExpectVec(camera.m_vDirection, 1, 0, 0);
    ExpectVec(camera.m_vAngles, 0, 0, 0.5f, 0);
    EXPECT_EQ(camera.m_bViewDirty, 1);

    // The same roll again changes nothing.
    Clean();
    desc.Animate(camera, 10.0f, state);
    EXPECT_EQ(camera.m_bViewDirty, 0);

    // A pinned target wins over the track.
    const Vec3 pin{0.0f, 10.0f, 0.0f};
    desc.SetOverrideTarget(&pin);
    desc.Animate(camera, 10.0f, state);
    ExpectVec(camera.m_vDirection, 0, 1, 0);

    // A camera that aims at its target turns when it moves.
    const Vec3 away{0.0f, 0.0f, -4.0f};
    desc.SetOverridePosition(&away);
    desc.Animate(camera, 10.0f, state);
    const float distance = std::sqrt(116.0f);
    EXPECT_FLOAT_EQ(camera.m_fTargetDistance, distance);
    ExpectVec(camera.m_vDirection, 0, 10.0f / distance, 4.0f / distance);
    desc.SetOverridePosition(nullptr);
    desc.SetOverrideTarget(nullptr);
    EXPECT_EQ(desc.m_dwFlags, CAMERA_DESC_LOOK_AT);
}

TEST(CameraDesc, Defaults)
{
    CameraDesc desc;
    EXPECT_EQ(desc.m_fFov, 45.0f);
    EXPECT_EQ(desc.m_dwFlags, 0u);
    const float dof[5] = {-1.0f, 0.0f, 0.0f, 1.0f, 255.0f};
    EXPECT_EQ(std::memcmp(desc.m_afDof, dof, sizeof(dof)), 0);
    desc.SetDofParams(3, 0.5f, 2.0f, 4.0f, 128.0f);
    EXPECT_EQ(desc.m_afDof[0], 3.0f);
    EXPECT_EQ(desc.m_afDof[4], 128.0f);
}

// --- With the game's data and device ---------------------------------------------

class CameraDescDeviceTest : public RenderTest::RenderServerTest {};

TEST_F(CameraDescDeviceTest, TheDemoCameraLoadsThroughAnAliasAndStartsOnTheScreensAspect)
{
    const std::string bin = VASK_TEST_BIN_DIR;
    VFS_AddUserFolder(bin.c_str());
    root->SetPathAlias("cameras", (bin + "/Cameras/").c_str());
    CameraDesc desc;
    ASSERT_TRUE(desc.Load("cameras:intro.cam"));
    EXPECT_EQ(desc.m_dwFlags, CAMERA_DESC_LOOK_AT);
    EXPECT_NEAR(desc.m_fFov, 60.0f, 1e-4f);
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot)
        EXPECT_NE(desc.m_apTracks[slot], nullptr) << CameraTrackName(slot);

    // A 4:3 window.
    DisplayMode mode;
    mode.width = 64;
    mode.height = 48;
    mode.bitsPerPixel = 32;
    ASSERT_TRUE(OpenDevice(nullptr, mode, DISPLAY_WINDOWED | DISPLAY_VSYNC_OFF));
    Camera camera;
    camera.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
    CameraTrackState state;
    desc.ApplyToCamera(camera, state);
    EXPECT_FLOAT_EQ(camera.m_fAspect, 0.75f);
    EXPECT_NEAR(camera.m_fFov, 0.75f * 60.0f * 0.017453292f, 1e-6f);

    // Along its path it keeps its eyes on the rising point.
    desc.Animate(camera, 75.0f, state);
    EXPECT_NEAR(camera.m_vTarget.y, 12.5f, 1e-4f);
    EXPECT_TRUE(camera.IsSphereVisibleAt(camera.m_vTarget, 1.0f, nullptr));
}

}  // namespace
