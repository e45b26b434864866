#pragma once
// Writes camera files (read back by CameraDesc::Load) from their text form,
// a text script with CR LF line ends:
//
//   LookAt   = true;                  // look-at mode (default false)
//   Fov      = 1.0471976;             // horizontal field of view, radians
//   Position = <0, -12, 3>;
//   Target   = <0, 0, 1>;
//   Rotation = <0, 0, 0, 1>;          // quaternion x, y, z, w
//   PositionTrack
//   {
//       Interpolation = TCBSPLINE;    // an animation track in its text form
//       Type          = POINT3;
//       key  0 <0,-12,3>
//       key 50 <6,-10,3>
//   }
//
// Settings that are left out keep their defaults (field of view pi/4, zero
// vectors, the identity rotation). The track blocks are "PositionTrack"
// (POINT3), "RotationTrack" (QUAT), "TargetTrack" (POINT3), "FovTrack" and
// "RollTrack" (FLOAT, radians); each is optional and needs at least one key.
// The tracks go through the engine's own track parser and writer.
#include "Core/Math.h"
#include "World/CameraDesc.h"

#include <string>

namespace Vask {
class AnimationTrack;
class StreamWriter;
class TextScript;
}  // namespace Vask

namespace Vask::Tools {

struct CameraFileContent {
    CameraFileContent() = default;
    ~CameraFileContent();
    CameraFileContent(const CameraFileContent&) = delete;
    CameraFileContent& operator=(const CameraFileContent&) = delete;

    bool lookAt = false;
    float fov = 0.78539818525314331f;  // radians
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 target{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    // One per CAMERA_TRACK_ slot or null; released with the content.
    AnimationTrack* tracks[CAMERA_TRACK_COUNT] = {};
};

// False with error = "line N: what" (or the block at fault) on a fault.
bool ParseCameraText(TextScript& script, CameraFileContent& out, std::string& error);
// The whole file. False when a track is of the wrong key type, has no keys
// or cannot be stored, or when a write fails.
bool WriteCameraFile(const CameraFileContent& camera, StreamWriter& out, std::string& error);
// WriteCameraFile into a new file; a file whose write failed is deleted.
bool SaveCameraFile(const CameraFileContent& camera, const char* path, std::string& error);

}  // namespace Vask::Tools
