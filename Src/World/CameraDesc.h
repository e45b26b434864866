#pragma once
// An authored camera for cut-scenes and cinematic shots: a field of view, a
// position, a target, a rotation and up to five animation tracks that move
// them over time, read from a camera file. A running cut-scene applies it to
// its Camera when it starts and animates the camera from its tracks every
// frame; scripts can pin the position or the target, switch between look-at
// and rotation driving, and set the depth-of-field values the cut-scene hands
// to the world's post effects.
//
// The camera file, little-endian:
//   u32 magic, the bytes "MACS"; u32 that is not 0; u32 version 256;
//   u8 look-at (nonzero: look-at mode); f32 field of view in radians;
//   position (3 f32); target (3 f32); rotation quaternion x, y, z, w;
//   five track entries in the order of the CAMERA_TRACK_ slots below, each a
//   u8 (nonzero: a track follows) and then the track's payload in the layout
//   AnimationTrack::ReadStream reads. Nothing follows the last entry.
//
// The rotation's frame: with R its matrix (row vectors), the camera's right
// axis is row 0, its up axis row 2 and its view direction minus row 1 (the
// file's cameras look along their negative y axis with z up).
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class AnimationTrack;
class Camera;
class ConVar;

// The magic of a camera file: the bytes "MACS" as a little-endian word.
constexpr uint32_t CAMERA_FILE_MAGIC = 0x5343414D;
constexpr uint32_t CAMERA_FILE_VERSION = 256;

// Flag bits of CameraDesc::m_dwFlags.
constexpr uint32_t CAMERA_DESC_PIN_POSITION = 0x1;
constexpr uint32_t CAMERA_DESC_PIN_TARGET = 0x2;
constexpr uint32_t CAMERA_DESC_LOOK_AT = 0x4;

// Track slots, in file order.
constexpr int32_t CAMERA_TRACK_POSITION = 0;
constexpr int32_t CAMERA_TRACK_ROTATION = 1;
constexpr int32_t CAMERA_TRACK_TARGET = 2;
constexpr int32_t CAMERA_TRACK_FOV = 3;   // radians
constexpr int32_t CAMERA_TRACK_ROLL = 4;  // radians
constexpr int32_t CAMERA_TRACK_COUNT = 5;

// The key type each slot's track must have (TrackKeyType values).
int32_t CameraTrackKeyType(int32_t slot);
// The slot's name in messages and in the camera text ("Position" ...).
const char* CameraTrackName(int32_t slot);

// The far plane of the cameras that cut-scenes drive.
extern ConVar r_farclip;

// The key each track's evaluation returned last, the hint of its next one.
struct CameraTrackState {
    int32_t m_aiKeys[CAMERA_TRACK_COUNT] = {-1, -1, -1, -1, -1};
};

class CameraDesc {
public:
    CameraDesc();
    virtual ~CameraDesc();
    CameraDesc(const CameraDesc&) = delete;
    CameraDesc& operator=(const CameraDesc&) = delete;

    // Reads a camera file. False, with the description as it was, for a
    // missing file, a wrong magic, a zero second word, another version, a
    // file cut short, a damaged track or a track of the wrong key type. A
    // track read from the file replaces (releases) the one in its slot; a
    // slot the file leaves empty keeps its track.
    bool Load(const char* path);
    // Starts a cut-scene with this camera on the screen's aspect (the render
    // server's width over height).
    void ApplyToCamera(Camera& camera, CameraTrackState& state) const;
    // The same for a screen of the given width over height; below 0.00001 it
    // counts as 1.
    void ApplyToCamera(Camera& camera, CameraTrackState& state, float screenAspect) const;
    // Moves the camera along the tracks to time (frames).
    void Animate(Camera& camera, float time, CameraTrackState& state) const;

    // A point pins the position (or the target) there; null lets the track
    // drive it again.
    void SetOverridePosition(const Vec3* position);
    void SetOverrideTarget(const Vec3* target);
    void SetLookAtMode(bool lookAt);
    void SetDofParams(int32_t first, float second, float third, float fourth, float fifth);

    String m_sName;      // the path it was loaded from
    float m_fFov;        // degrees, taken horizontally
    uint32_t m_dwFlags;  // CAMERA_DESC_ bits
    Vec3 m_vPosition;
    Vec3 m_vTarget;
    Quaternion m_qRotation;
    AnimationTrack* m_apTracks[CAMERA_TRACK_COUNT];
    // Depth of field for the cut-scene; a first value below 0 means none.
    float m_afDof[5];

private:
    // Sets flag and field to value, or clears flag for null.
    void Pin(uint32_t flag, Vec3& field, const Vec3* value);
};

}  // namespace Vask
