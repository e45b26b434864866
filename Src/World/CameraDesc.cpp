/*
 * Reads an authored camera from a binary file and drives a Camera with it. Load checks the header,
 * copies the fixed settings and takes over the animation tracks; ApplyToCamera then puts the
 * projection, the position and either a target or a rotation on the camera, and Animate moves it
 * along the tracks. Both write the camera's fields and dirty flags and leave the rebuilding of
 * matrices to the camera. ApplyToCamera has to come before Animate, because it sets the axis mode
 * and aspect that Animate reads and resets the key hints.
 */
#include "World/CameraDesc.h"

#include "Animation/AnimationTrack.h"
#include "Core/ConVar.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "World/Camera.h"

#include <cstring>

namespace Vask {

// Animate does not read this, so a new value reaches a camera with the next ApplyToCamera.
ConVar r_farclip("r_farclip", 4000.0f);

namespace {

constexpr float RADIANS_TO_DEGREES = 57.2957763671875f;

struct TrackSlot {
    const char* name;
    int32_t keyType;
};

// Indexed by the CAMERA_TRACK_ constants, so the order must match both them and the entries in the
// file.
constexpr TrackSlot TRACK_SLOTS[CAMERA_TRACK_COUNT] = {
    {"Position", TrackKeyType::POINT3}, {"Rotation", TrackKeyType::QUAT}, {"Target", TrackKeyType::POINT3},
    {"Fov", TrackKeyType::FLOAT},       {"Roll", TrackKeyType::FLOAT},
};

// The bytes between the version word and the first track entry.
constexpr uint32_t SETTINGS_SIZE = 1 + 4 + 12 + 12 + 16;

// Moves the camera to position when it is somewhere else; a camera that
// aims at its target turns to keep it.
void MoveCamera(Camera& camera, const Vec3& position)
{
    // The compare is on bytes, so 0.0 and -0.0 count as different positions; that costs no more
    // than a spare rebuild.
    if (std::memcmp(&position, &camera.m_vPosition, sizeof(Vec3)) == 0)
        return;
    camera.m_vPosition = position;
    // In look-at mode the direction depends on the position and has to be worked out again; in
    // rotation mode the axes stay as they are.
    if (camera.m_iAxisMode == 0)
        camera.AimAtTarget();
    camera.m_bViewDirty = 1;
}

// The camera's frame from a rotation in the file's frame (view along -y,
// z up).
void TurnCamera(Camera& camera, const Quaternion& rotation)
{
    Matrix r;
    rotation.ToMatrix(r);
    // With the identity rotation row 1 is (0, 1, 0), so the camera looks along (0, -1, 0) with up
    // (0, 0, 1) and right (1, 0, 0).
    const Vec3 back = r.GetRow(1);
    camera.m_vDirection = Vec3{-back.x, -back.y, -back.z};
    camera.m_vUp = r.GetRow(2);
    camera.m_vRight = r.GetRow(0);
}

template <class T>
void SetProjectionValue(Camera& camera, T& field, T value)
{
    if (field != value) {
        field = value;
        camera.m_bProjectionDirty = 1;
    }
}

void ReleaseTracks(AnimationTrack** tracks)
{
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        if (tracks[slot])
            tracks[slot]->Release();
        // An emptied slot keeps a second pass over the same array from releasing the track again.
        tracks[slot] = nullptr;
    }
}

// Reads the five track entries; false with a warning (and no track kept)
// when one is cut short, damaged or of the wrong key type. An entry whose
// track has no keys counts as no track.
bool ReadTracks(IFileStream* stream, const char* path, AnimationTrack** tracks)
{
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        uint8_t present = 0;
        if (!stream->Read(&present, 1)) {
            LogMessage("WARNING: Camera file <%s> is cut short before its %s track entry", path,
                       TRACK_SLOTS[slot].name);
            ReleaseTracks(tracks);
            return false;
        }
        if (!present)
            continue;
        auto* track = new AnimationTrack();
        const bool read = track->ReadStream(stream);
        if (!read)
            LogMessage("WARNING: Camera file <%s>: its %s track is damaged", path, TRACK_SLOTS[slot].name);
        else if (track->GetKeyType() != TRACK_SLOTS[slot].keyType)
            LogMessage("WARNING: Camera file <%s>: its %s track has key type %d, %d expected", path,
                       TRACK_SLOTS[slot].name, track->GetKeyType(), TRACK_SLOTS[slot].keyType);
        // The type is checked before the key count, so an empty track of the wrong type still
        // fails the whole file.
        if (!read || track->GetKeyType() != TRACK_SLOTS[slot].keyType) {
            track->Release();
            ReleaseTracks(tracks);
            return false;
        }
        // On success the caller owns the reference left in the slot. A slot left null makes Load
        // keep the track it already has there.
        if (track->GetKeyCount() == 0)
            track->Release();
        else
            tracks[slot] = track;
    }
    return true;
}

}  // namespace

int32_t CameraTrackKeyType(int32_t slot)
{
    return slot >= 0 && slot < CAMERA_TRACK_COUNT ? TRACK_SLOTS[slot].keyType : 0;
}

const char* CameraTrackName(int32_t slot)
{
    return slot >= 0 && slot < CAMERA_TRACK_COUNT ? TRACK_SLOTS[slot].name : "";
}

CameraDesc::CameraDesc()
    : m_fFov(45.0f),
      m_dwFlags(0),
      m_vPosition{0.0f, 0.0f, 0.0f},
      m_vTarget{0.0f, 0.0f, 0.0f},
      m_qRotation{0.0f, 0.0f, 0.0f, 1.0f},
      m_apTracks{},
      m_afDof{-1.0f, 0.0f, 0.0f, 1.0f, 255.0f}
{
}

CameraDesc::~CameraDesc()
{
    ReleaseTracks(m_apTracks);
}

bool CameraDesc::Load(const char* path)
{
    IFileStream* stream = path ? VFS_OpenFile(ResolvePath(path), VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    // A header that does not match fails without a warning, unlike a file that is cut short
    // further on.
    uint32_t head[3] = {};
    if (!stream->Read(head, sizeof(head)) || head[0] != CAMERA_FILE_MAGIC || head[1] == 0 ||
        head[2] != CAMERA_FILE_VERSION) {
        VFS_CloseFile(stream);
        return false;
    }
    uint8_t settings[SETTINGS_SIZE];
    if (!stream->Read(settings, SETTINGS_SIZE)) {
        LogMessage("WARNING: Camera file <%s> is cut short", path);
        VFS_CloseFile(stream);
        return false;
    }
    // The tracks are gathered in a local array and the members are written only after the last
    // entry was read, so a failure leaves the description untouched.
    AnimationTrack* tracks[CAMERA_TRACK_COUNT] = {};
    const bool ok = ReadTracks(stream, path, tracks);
    VFS_CloseFile(stream);
    if (!ok)
        return false;

    float fov;
    std::memcpy(&fov, settings + 1, 4);
    // The whole flag word is replaced, so loading also clears both pin bits. The offsets below are
    // 1 for the fov, 5 for the position, 17 for the target and 29 for the rotation, which ends at
    // 45, the size of the block.
    m_dwFlags = settings[0] ? CAMERA_DESC_LOOK_AT : 0;
    m_fFov = fov * RADIANS_TO_DEGREES;
    std::memcpy(&m_vPosition, settings + 5, 12);
    std::memcpy(&m_vTarget, settings + 17, 12);
    std::memcpy(&m_qRotation, settings + 29, 16);
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        if (!tracks[slot])
            continue;
        if (m_apTracks[slot])
            m_apTracks[slot]->Release();
        // The reference moves from the local array to the member, so no Release follows for it
        // here.
        m_apTracks[slot] = tracks[slot];
    }
    m_sName = path;
    return true;
}

void CameraDesc::ApplyToCamera(Camera& camera, CameraTrackState& state) const
{
    const RenderServer* server = GetRenderServer();
    // Without a server or a height the aspect stays 0, which the other overload turns into 1.
    float aspect = 0.0f;
    if (server && server->GetHeight() > 0)
        aspect = static_cast<float>(server->GetWidth()) / static_cast<float>(server->GetHeight());
    ApplyToCamera(camera, state, aspect);
}

void CameraDesc::ApplyToCamera(Camera& camera, CameraTrackState& state, float screenAspect) const
{
    const float a = screenAspect < 0.00001f ? 1.0f : screenAspect;
    SetProjectionValue(camera, camera.m_fFar, r_farclip.GetFloat());
    MoveCamera(camera, m_vPosition);
    // The horizontal angle is scaled linearly by height over width: 90 degrees at 16:9 gives 90 /
    // 1.7778 = 50.6 degrees, or about 0.884 radians.
    const float fov = (1.0f / a) * m_fFov * MATH_DEGREES_TO_RADIANS;
    if (fov != camera.m_fFov) {
        camera.m_fFov = fov;
        camera.m_bProjectionDirty = 1;
        camera.m_bViewDirty = 1;
    }
    SetProjectionValue(camera, camera.m_fAspect, 1.0f / a);
    SetProjectionValue(camera, camera.m_iProjectionKind, CAMERA_PROJECTION_PERSPECTIVE);
    SetProjectionValue(camera, camera.m_fNear, 1.0f);
    if (m_dwFlags & CAMERA_DESC_LOOK_AT) {
        if (camera.m_iAxisMode != 0) {
            camera.m_iAxisMode = 0;
            camera.m_bViewDirty = 1;
        }
        camera.SetTarget(m_vTarget);
    } else {
        camera.m_iAxisMode = 1;
        TurnCamera(camera, m_qRotation);
        camera.m_bViewDirty = 1;
    }
    // Hints left from an earlier run belong to other times or tracks, so the state goes back to
    // its initial -1.
    for (int32_t& key : state.m_aiKeys)
        key = -1;
}

void CameraDesc::Animate(Camera& camera, float time, CameraTrackState& state) const
{
    int32_t* keys = state.m_aiKeys;
    if (m_dwFlags & CAMERA_DESC_PIN_POSITION) {
        MoveCamera(camera, m_vPosition);
    } else if (const AnimationTrack* track = m_apTracks[CAMERA_TRACK_POSITION]) {
        Vec3 position = camera.m_vPosition;
        keys[CAMERA_TRACK_POSITION] = track->EvaluatePoint3(time, position, keys[CAMERA_TRACK_POSITION]);
        MoveCamera(camera, position);
    }

    if (const AnimationTrack* track = m_apTracks[CAMERA_TRACK_FOV]) {
        float radians = 0.0f;
        keys[CAMERA_TRACK_FOV] = track->EvaluateFloat(time, radians, keys[CAMERA_TRACK_FOV]);
        // The track holds the horizontal angle in radians; m_fAspect is height over width, so this
        // is the same scaling as in ApplyToCamera.
        const float fov = radians * RADIANS_TO_DEGREES * camera.m_fAspect * MATH_DEGREES_TO_RADIANS;
        if (fov != camera.m_fFov) {
            camera.m_fFov = fov;
            camera.m_bProjectionDirty = 1;
            camera.m_bViewDirty = 1;
        }
    }

    // The branch follows the camera's axis mode, not the look-at flag of the description. Rotation
    // mode ignores the target and roll tracks.
    if (camera.m_iAxisMode == 1) {
        const AnimationTrack* track = m_apTracks[CAMERA_TRACK_ROTATION];
        if (!track)
            return;
        Quaternion rotation = m_qRotation;
        keys[CAMERA_TRACK_ROTATION] = track->EvaluateQuat(time, rotation, keys[CAMERA_TRACK_ROTATION]);
        TurnCamera(camera, rotation);
    } else if (camera.m_iAxisMode == 0) {
        if (m_dwFlags & CAMERA_DESC_PIN_TARGET) {
            camera.SetTarget(m_vTarget);
        } else if (const AnimationTrack* track = m_apTracks[CAMERA_TRACK_TARGET]) {
            Vec3 target = camera.m_vTarget;
            keys[CAMERA_TRACK_TARGET] = track->EvaluatePoint3(time, target, keys[CAMERA_TRACK_TARGET]);
            camera.SetTarget(target);
        }
        const AnimationTrack* roll = m_apTracks[CAMERA_TRACK_ROLL];
        if (!roll)
            return;
        float angle = camera.m_vAngles.z;
        keys[CAMERA_TRACK_ROLL] = roll->EvaluateFloat(time, angle, keys[CAMERA_TRACK_ROLL]);
        // In look-at mode pitch and yaw come from the direction, so only the roll is carried here.
        const Vec3 angles{0.0f, 0.0f, angle};
        if (angles.x == camera.m_vAngles.x && angles.y == camera.m_vAngles.y && angles.z == camera.m_vAngles.z)
            return;
        camera.m_vAngles = angles;
    }
    camera.m_bViewDirty = 1;
}

void CameraDesc::SetOverridePosition(const Vec3* position)
{
    Pin(CAMERA_DESC_PIN_POSITION, m_vPosition, position);
}

void CameraDesc::SetOverrideTarget(const Vec3* target)
{
    Pin(CAMERA_DESC_PIN_TARGET, m_vTarget, target);
}

void CameraDesc::SetLookAtMode(bool lookAt)
{
    // Only the flag changes here; the camera's axis mode follows at the next ApplyToCamera.
    m_dwFlags = lookAt ? m_dwFlags | CAMERA_DESC_LOOK_AT : m_dwFlags & ~CAMERA_DESC_LOOK_AT;
}

void CameraDesc::Pin(uint32_t flag, Vec3& field, const Vec3* value)
{
    if (value) {
        m_dwFlags |= flag;
        field = *value;
    } else {
        // The field keeps the pinned point after the pin is lifted, and a later ApplyToCamera
        // starts from it.
        m_dwFlags &= ~flag;
    }
}

void CameraDesc::SetDofParams(int32_t first, float second, float third, float fourth, float fifth)
{
    m_afDof[0] = static_cast<float>(first);
    m_afDof[1] = second;
    m_afDof[2] = third;
    m_afDof[3] = fourth;
    m_afDof[4] = fifth;
}

}  // namespace Vask
