#pragma once
// Writes "FNAS" animation files: the node tracks of one model node that
// model files link to by name, from tracks built in memory or read from
// their text form.
#include <cstdint>
#include <string>
#include <vector>

namespace Vask {
class AnimationTrack;
}

namespace Vask::Tools {

// The whole file from up to three tracks (null: absent). A rotation track
// must hold quaternion keys, position and scale tracks 3-vector keys; a
// track the reader would refuse is refused with the reason in error.
bool WriteAnimationFile(AnimationTrack* position, AnimationTrack* rotation, AnimationTrack* scale,
                        std::vector<uint8_t>& out, std::string& error);

// The description form ("#" starts a comment), one line per track, paths
// relative to the description's folder:
//   rotation <track text>
//   position <track text>
//   scale <track text>
// Reads the track texts (CR LF, the engine's track text form) and writes the
// file.
bool WriteAnimationFileFromText(const std::string& text, const std::string& folder, std::vector<uint8_t>& out,
                                std::string& error);

// The absolute path of a source file named relative to a folder (or
// absolute), its folder made readable through the virtual file system.
std::string ResolveSource(const std::string& folder, const std::string& file);

// Writes bytes to a plain file; a file whose write failed is removed.
bool SaveBytes(const char* path, const std::vector<uint8_t>& bytes);

}  // namespace Vask::Tools
